/*
 * Shows a force platform's live sway and records timed trials in one window. Timer1 ticks every
 * 100 ms. Each tick copies the new samples from the device's thread under its lock
 * (TakeNewSamples) and gives them a host time in ms from an origin date. The live SampleClock then
 * places them on the platform's clock, and the placed rows feed live_, whose current result fills
 * the "now" column and the statokinesigram. A trial runs Idle → Countdown → Recording → Idle.
 * While it records, its rows go to recorder_, timed from the trial's start date. FinishTrial then
 * reconstructs the times of all of them at once, analyzes them, and lists the trial for the trial
 * column, the Romberg line, saving and the report.
 */
#include "balance_unit/form_balance.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "balance_unit/report.h"
#include "balance_unit/texts.h"
#include "kvad_hid/data_thread.h"
#include "languages_unit/language_array.h"
#include "sistem_my/clock.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace balance_unit {

// Only the first form constructed registers itself here, and the destructor clears it only when it
// is that form.
TForm_balance* Form_balance = nullptr;
// Empty hooks make the Sessions and Training buttons do nothing.
std::function<void(const std::string&)> TForm_balance::SessionsHook;
std::function<void(const std::string&)> TForm_balance::TrainingHook;

namespace {

constexpr int kClientWidth = 1100;
constexpr int kClientHeight = 820;
constexpr int kPanelWidth = 460;
// Fixed row height of the measures grid; FitGrid also uses it to work out the grid's full and
// minimum heights.
constexpr int kGridRowHeight = 17;
// Timer interval: new samples, the countdown and the live view are updated no more often than
// this.
constexpr int kTickMs = 100;
// A trial keeps at most this many samples per second of its length.
// The device is silent when no sample came for this long (ms).
constexpr uint32_t kNoDataMs = 1000;
// Dates are counted in days, so a date difference times this gives ms: a difference of 0.5 days is
// 43,200,000 ms.
constexpr double kMsPerDay = 86400000.0;
// Longest typed condition kept.
constexpr qsizetype kMaxConditionLength = 100;

QLabel* NewLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

QPushButton* NewButton(const char* name, const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

// Called on every tick; an unchanged text is not set again.
void SetText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

}  // namespace

TForm_balance::TForm_balance(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Form_balance");
  setWindowTitle(QStringLiteral("Анализ баланса"));
  // Like any secondary window, this one does not keep the program running.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(kClientWidth, kClientHeight);

  Image_statokinesigram = new TStatokinesigram(this);
  Image_statokinesigram->setObjectName("Image_statokinesigram");
  Image_statokinesigram->SetTrail(&live_.Trail());
  Label_provenance = NewLabel("Label_provenance", QString(), this);
  Label_provenance->setWordWrap(true);
  QFont small = Label_provenance->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  Label_provenance->setFont(small);
  // Room for four lines of the smaller font plus 4 px, whatever the wrapped text currently holds.
  Label_provenance->setMinimumHeight(QFontMetrics(small).lineSpacing() * 4 + 4);
  Label_provenance->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label_status = NewLabel("Label_status", QString(), this);
  Label_status->setWordWrap(true);
  Label_status->setMinimumHeight(QFontMetrics(Label_status->font()).height() * 2 + 4);

  // Measures.
  GroupBox_metrics = new QGroupBox(QStringLiteral("Показатели"), this);
  GroupBox_metrics->setObjectName("GroupBox_metrics");
  // The four columns are the measure's name, its live value, the selected trial's value and the
  // unit, in the order of ApplyTexts' header labels.
  Grid_metrics = new QTableWidget(kMetricRows, 4, GroupBox_metrics);
  Grid_metrics->setObjectName("Grid_metrics");
  Grid_metrics->verticalHeader()->hide();
  Grid_metrics->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
  Grid_metrics->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid_metrics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_metrics->setSelectionMode(QAbstractItemView::NoSelection);
  Grid_metrics->setFocusPolicy(Qt::NoFocus);
  Grid_metrics->setWordWrap(false);
  Grid_metrics->setAlternatingRowColors(true);
  QHeaderView* header = Grid_metrics->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  header->setSectionResizeMode(2, QHeaderView::Fixed);
  header->setSectionResizeMode(3, QHeaderView::Fixed);
  header->resizeSection(1, 92);
  header->resizeSection(2, 92);
  header->resizeSection(3, 52);
  // Every cell gets its item here because ApplyTexts, ShowLive and ShowTrialColumn call item(row,
  // column)->setText with no null check.
  for (int row = 0; row < kMetricRows; ++row) {
    for (int column = 0; column < 4; ++column) {
      auto* item = new QTableWidgetItem(column == kColumnNow || column == kColumnTrial ? QStringLiteral("—")
                                                                                        : QString());
      if (column == kColumnNow || column == kColumnTrial) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      Grid_metrics->setItem(row, column, item);
    }
  }
  // The form has no layout yet at this point, so FitGrid only sets the grid's minimum height;
  // FormShow runs it again in full.
  FitGrid();
  Grid_metrics->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Grid_metrics->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* metrics_layout = new QVBoxLayout(GroupBox_metrics);
  metrics_layout->addWidget(Grid_metrics, 1);

  // Trials.
  GroupBox_trial = new QGroupBox(QStringLiteral("Проба"), this);
  GroupBox_trial->setObjectName("GroupBox_trial");
  Label_duration = NewLabel("Label_duration", QStringLiteral("Длительность, с"), GroupBox_trial);
  SpinEdit_duration = new QSpinBox(GroupBox_trial);
  SpinEdit_duration->setObjectName("SpinEdit_duration");
  // Trial length in whole seconds, 1 to 600, with 30 as the default.
  SpinEdit_duration->setRange(1, 600);
  SpinEdit_duration->setValue(30);
  Label_condition = NewLabel("Label_condition", QStringLiteral("Условие"), GroupBox_trial);
  ComboBox_condition = new QComboBox(GroupBox_trial);
  ComboBox_condition->setObjectName("ComboBox_condition");
  // The item order matters: ConditionWord maps index 0 and 1 to fixed words, and index 2 is the
  // one that enables the typed text.
  ComboBox_condition->addItems({QStringLiteral("глаза открыты"), QStringLiteral("глаза закрыты"),
                                QStringLiteral("другое:")});
  Edit_condition = new QLineEdit(GroupBox_trial);
  Edit_condition->setObjectName("Edit_condition");
  Edit_condition->setMaxLength(static_cast<int>(kMaxConditionLength));
  // Enabled only while "other" is chosen and the combo box is enabled (ComboBox_conditionChange).
  Edit_condition->setEnabled(false);
  Button_start = NewButton("Button_start", QStringLiteral("Старт"), GroupBox_trial);
  Button_stop = NewButton("Button_stop", QStringLiteral("Стоп"), GroupBox_trial);
  Button_stop->setEnabled(false);
  Label_countdown = NewLabel("Label_countdown", QString(), GroupBox_trial);
  QFont big = Label_countdown->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.2);
  Label_countdown->setFont(big);
  ProgressBar_trial = new QProgressBar(GroupBox_trial);
  ProgressBar_trial->setObjectName("ProgressBar_trial");
  // The bar counts per mille of the trial's elapsed time, so 12 s of a 30 s trial shows 400.
  ProgressBar_trial->setRange(0, 1000);
  ProgressBar_trial->setValue(0);
  ProgressBar_trial->setTextVisible(false);
  Label_trials = NewLabel("Label_trials", QStringLiteral("Пробы"), GroupBox_trial);
  ListBox_trials = new QListWidget(GroupBox_trial);
  ListBox_trials->setObjectName("ListBox_trials");
  ListBox_trials->setMinimumHeight(80);
  Label_romberg = NewLabel("Label_romberg", QString(), GroupBox_trial);
  Label_romberg->setWordWrap(true);
  Button_save = NewButton("Button_save", QStringLiteral("Сохранить пробу…"), GroupBox_trial);
  Button_report = NewButton("Button_report", QStringLiteral("Отчёт…"), GroupBox_trial);
  Button_save->setEnabled(false);
  Button_report->setEnabled(false);
  Button_sessions = NewButton("Button_sessions", QStringLiteral("Сеансы…"), GroupBox_trial);
  Button_training = NewButton("Button_training", QStringLiteral("Тренировка…"), GroupBox_trial);

  auto* trial_layout = new QGridLayout(GroupBox_trial);
  trial_layout->addWidget(Label_duration, 0, 0);
  trial_layout->addWidget(SpinEdit_duration, 0, 1);
  trial_layout->addWidget(Label_condition, 1, 0);
  trial_layout->addWidget(ComboBox_condition, 1, 1);
  trial_layout->addWidget(Edit_condition, 1, 2);
  trial_layout->addWidget(Button_start, 2, 0);
  trial_layout->addWidget(Button_stop, 2, 1);
  trial_layout->addWidget(Label_countdown, 2, 2);
  trial_layout->addWidget(ProgressBar_trial, 3, 0, 1, 3);
  trial_layout->addWidget(Label_trials, 4, 0, 1, 3);
  trial_layout->addWidget(ListBox_trials, 5, 0, 1, 3);
  trial_layout->addWidget(Label_romberg, 6, 0, 1, 3);
  trial_layout->addWidget(Button_save, 7, 0, 1, 2);
  trial_layout->addWidget(Button_report, 7, 2);
  trial_layout->addWidget(Button_sessions, 8, 0, 1, 2);
  trial_layout->addWidget(Button_training, 8, 2);
  trial_layout->setColumnStretch(2, 1);
  trial_layout->setRowStretch(5, 1);

  auto* left = new QVBoxLayout();
  left->addWidget(Image_statokinesigram, 1);
  left->addWidget(Label_provenance);
  left->addWidget(Label_status);
  auto* right = new QVBoxLayout();
  right->addWidget(GroupBox_metrics, 0);
  right->addWidget(GroupBox_trial, 1);
  auto* panel = new QWidget(this);
  panel->setLayout(right);
  panel->setFixedWidth(kPanelWidth);
  right->setContentsMargins(0, 0, 0, 0);
  auto* form_layout = new QHBoxLayout(this);
  form_layout->addLayout(left, 1);
  form_layout->addWidget(panel);

  // Started in FormShow and stopped in FormClose, so ticks run only while the window is shown.
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTickMs);

  connect(Timer1, &QTimer::timeout, this, &TForm_balance::Timer1Timer);
  connect(Button_start, &QPushButton::clicked, this, &TForm_balance::Button_startClick);
  connect(Button_stop, &QPushButton::clicked, this, &TForm_balance::Button_stopClick);
  connect(Button_save, &QPushButton::clicked, this, &TForm_balance::Button_saveClick);
  connect(Button_report, &QPushButton::clicked, this, &TForm_balance::Button_reportClick);
  connect(Button_sessions, &QPushButton::clicked, this, &TForm_balance::Button_sessionsClick);
  connect(Button_training, &QPushButton::clicked, this, &TForm_balance::Button_trainingClick);
  connect(ComboBox_condition, &QComboBox::currentIndexChanged, this, &TForm_balance::ComboBox_conditionChange);
  connect(ListBox_trials, &QListWidget::currentRowChanged, this, &TForm_balance::ListBox_trialsClick);

  ApplyTexts();
  // A second form leaves the global pointing at the first.
  if (Form_balance == nullptr) Form_balance = this;
}

TForm_balance::~TForm_balance() {
  if (Form_balance == this) Form_balance = nullptr;
}

// ---- texts ---------------------------------------------------------------------

void TForm_balance::ApplyTexts() {
  // Remembering the language lets Timer1Timer call ApplyTexts again only when the language has
  // changed.
  texts_language_ = languages_unit::language_text(kTextPath);
  Grid_metrics->setHorizontalHeaderLabels({T(kTextMeasure), T(kTextNow), T(kTextTrial), T(kTextUnit)});
  const std::vector<TMetricRow> rows = MetricRows();
  // The grid has kMetricRows rows; the bound on rows.size() keeps a shorter list from indexing
  // past its end.
  for (int row = 0; row < kMetricRows && static_cast<size_t>(row) < rows.size(); ++row) {
    Grid_metrics->item(row, 0)->setText(rows[static_cast<size_t>(row)].name);
    Grid_metrics->item(row, 3)->setText(rows[static_cast<size_t>(row)].unit);
  }
  // List items follow trials_ index for index, because AddTrialItem appends to both in the same
  // order.
  for (int i = 0; i < ListBox_trials->count() && static_cast<size_t>(i) < trials_.size(); ++i)
    ListBox_trials->item(i)->setText(TrialItemText(trials_[static_cast<size_t>(i)]));
  TScene scene = Image_statokinesigram->Scene();
  scene.caption_x = T(kTextAxisX);
  scene.caption_y = T(kTextAxisY);
  Image_statokinesigram->SetScene(scene);
  ShowTrialColumn();
  ShowRomberg();
}

QString TForm_balance::ConditionText(const std::string& word) { return balance_unit::ConditionText(word); }

std::string TForm_balance::ConditionWord() const {
  // These two words are what Romberg and DefaultName compare against, so they must stay as
  // written.
  switch (ComboBox_condition->currentIndex()) {
    case 0:
      return "eyes-open";
    case 1:
      return "eyes-closed";
    default:
      break;
  }
  // Typed text with control characters as blanks; "other" when none is left.
  QString text = Edit_condition->text().left(kMaxConditionLength);
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char(' ');
  text = text.simplified();
  return text.isEmpty() ? std::string("other") : text.toStdString();
}

QString TForm_balance::TrialItemText(const TTrial& trial) const {
  const balance::Result& r = trial.result;
  // Built as the trial's number and condition, an interrupted mark, then the ellipse area to 1
  // decimal and the total mean velocity to 2 decimals.
  QString text = Tf(kTextTrialN, {QString::number(trial.number)}) + QStringLiteral(": ") + ConditionText(trial.condition);
  if (trial.interrupted) text += QStringLiteral(" (") + T(kTextInterrupted) + QStringLiteral(")");
  text += QStringLiteral(" — ") + Num(r.ellipse.area_mm2, 1) + QStringLiteral(" ") + T(kTextMm2) +
          QStringLiteral(", ") + Num(r.mean_velocity_mm_s.total, 2) + QStringLiteral(" ") + T(kTextMmS);
  // Flags are named in the tool tip.
  if (!r.flags.empty()) text += QStringLiteral(" ⚠");
  return text;
}

std::vector<QString> TForm_balance::MetricTexts(const balance::Result& r) { return MetricValues(r); }

// ---- show and close ---------------------------------------------------------------

void TForm_balance::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as restoring a minimized window;
  // only a show the program asks for runs FormShow.
  if (!event->spontaneous()) FormShow();
}

void TForm_balance::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();  // hides the window; it lives on
}

// Every row of the measures shows without scrolling, unless the window would
// then be taller than the screen (1366x768): then the measures scroll and
// the window fits, its lower buttons on the screen.
void TForm_balance::FitGrid() {
  QHeaderView* header = Grid_metrics->horizontalHeader();
  const int header_height = std::max(header->height(), header->sizeHint().height());
  // The larger of the actual row heights and the nominal count × height, so rows taller than set
  // are still covered.
  const int rows = std::max(Grid_metrics->verticalHeader()->length(), kMetricRows * kGridRowHeight);
  // Header, both frame edges and 2 px more, so every row shows with no scroll bar.
  const int full = rows + header_height + 2 * Grid_metrics->frameWidth() + 2;
  Grid_metrics->setMinimumHeight(full);
  const QScreen* shown_on = screen();
  // With no screen or no layout yet, only the grid's minimum height is set.
  if (shown_on == nullptr || layout() == nullptr) return;
  // The title bar and frame, as the window system has them once shown.
  const int frame = std::max(frameGeometry().height() - geometry().height(),
                             style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8);
  // Example: 728 px of available height and a 31 px frame leave 697 px for the client area.
  const int room = shown_on->availableGeometry().height() - frame;
  layout()->invalidate();
  // Example: a 900 px minimum layout height against 697 px of room gives an excess of 203, so the
  // grid gives up 203 px of its height.
  const int excess = layout()->totalMinimumSize().height() - room;
  if (excess > 0) {
    // Even when shrunk, the grid keeps its header and at least six rows.
    Grid_metrics->setMinimumHeight(std::max(full - excess, header_height + 6 * kGridRowHeight));
    // The nested layouts, then the window's minimum height, follow now, not
    // at the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    layout()->activate();
  }
  // Only a window taller than the room is resized; a shorter one keeps its height.
  if (height() > room) resize(width(), room);
  // Once more after what the window system still has queued (a size it
  // took from the layout before the measures shrank).
  QTimer::singleShot(0, this, [this, room] {
    // The room captured here is the one worked out on this call; the lambda is tied to this form's
    // lifetime through the context object.
    if (height() > room) resize(width(), room);
  });
}

void TForm_balance::FormShow() {
  // Texts go first so the header height FitGrid measures belongs to the current language.
  ApplyTexts();
  FitGrid();
  Timer1->start();
  // One tick right away, so the view is filled without waiting for the first interval.
  Timer1Timer();
}

void TForm_balance::FormClose() {
  // A count-down is called off; a recording ends with what it holds.
  if (state_ == TState::Recording) FinishTrial(true);
  // After FinishTrial the state is already Idle; from Countdown this line is what cancels it.
  state_ = TState::Idle;
  Label_countdown->clear();
  Button_start->setEnabled(true);
  Button_stop->setEnabled(false);
  Timer1->stop();
}

// ---- samples --------------------------------------------------------------------

bool TForm_balance::TakeNewSamples() {
  // taken_ is cleared before any return, so a tick that finds no device or no new sample feeds
  // nothing.
  taken_.clear();
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (list == nullptr) return false;
  // Only the copying happens under the lock.
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  // A different device name starts everything over: the sample numbering, the live view, the
  // clock, the origin and the device info.
  if (name_last_ != Name_KVAD) {
    name_last_ = Name_KVAD;
    last_N_ = 0;
    live_.Reset();
    clock_.Reset();
    have_origin_ = false;
    have_samples_ = false;
    device_ = {};
  }
  const kvad_hid::TKVAD_data_Thread* th = nullptr;
  for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
    if (t != nullptr && t->Name_KVAD == Name_KVAD && t->Active) {
      th = t;
      break;
    }
  }
  // Returning false marks the device as inactive, which Timer1Timer treats as silence.
  if (th == nullptr || Name_KVAD.empty()) return false;
  const kvad_hid::Tdate_kvad_parameter& p = th->parameter;
  device_.name = th->Name_KVAD;
  device_.serial = p.Serial;
  device_.firmware = p.version;
  device_.rate_hz = p.pos_v_sek;
  device_.Xmin = static_cast<double>(p.Xmin);
  device_.Xmax = static_cast<double>(p.Xmax);
  device_.Ymin = static_cast<double>(p.Ymin);
  device_.Ymax = static_cast<double>(p.Ymax);

  const kvad_hid::THistory<kvad_hid::Tdate_kvad_wxy>& h = th->WXY;
  // No new sample since the last tick: active, with nothing taken.
  if (h.empty() || h.back().N == last_N_) return true;
  // The samples after the one numbered last_N_; the whole history when it
  // is no longer there (or the numbering started again).
  size_t start = 0;
  // The search runs from the newest sample back; if last_N_ is not found, start stays 0.
  for (size_t i = h.size(); i-- > 0;) {
    if (h[i].N == last_N_) {
      start = i + 1;
      break;
    }
  }
  taken_.reserve(h.size() - start);
  for (size_t i = start; i < h.size(); ++i) {
    const kvad_hid::Tdate_kvad_wxy& d = h[i];
    // Each taken sample keeps its number and date beside the row; the row's host time is filled in
    // later, relative to the origin the use needs (live view or trial).
    taken_.push_back({d.N, d.t,
                      balance::StreamRow{0, d.frame_N, static_cast<double>(d.w), static_cast<double>(d.x),
                                         static_cast<double>(d.y), static_cast<double>(d.Wf), int64_t{d.Stabl_int}}});
  }
  // The next tick takes only samples numbered after this one.
  last_N_ = h.back().N;
  return true;
}

// ---- the tick ---------------------------------------------------------------------

void TForm_balance::Timer1Timer() {
  // Keeps a tick from running while another one is still in progress.
  if (timer_busy_) return;
  timer_busy_ = true;
  try {
    if (languages_unit::language_text(kTextPath) != texts_language_) ApplyTexts();
    device_active_ = TakeNewSamples();
    sistem_my::Clock& clock = sistem_my::clock();
    const uint32_t now = clock.ticks();
    if (!taken_.empty()) {
      // Set only when samples came, so silence is measured from the last tick that brought any.
      last_sample_ticks_ = now;
      have_samples_ = true;
    }
    // The live view: samples on the platform's clock, each once its time is
    // decided (a few tenths of a second after it came).
    for (const Taken& s : taken_) {
      // The first sample after a reset fixes the origin, and every host time is ms from it.
      if (!have_origin_) {
        origin_date_ = s.date;
        have_origin_ = true;
      }
      balance::StreamRow row = s.row;
      // Example: a sample 0.25 s after the origin has a date difference of about 2.89e-6 days,
      // which gives 250 ms.
      row.host_ms = (s.date - origin_date_) * kMsPerDay;
      clock_.Push(row);
    }
    if (have_origin_) {
      clock_.SetRateHint(device_.rate_hz);
      timed_.clear();
      // Passing now on the same ms scale lets Take decide samples whose look-ahead window has
      // passed even on a tick that brought no new sample.
      clock_.Take(timed_, (clock.now() - origin_date_) * kMsPerDay);
      for (const balance::StreamRow& r : timed_) live_.Add({r.t_ms, r.w, r.x, r.y});
    }
    // Silent when the device has no active thread, nothing has come since the last reset, or more
    // than kNoDataMs has passed since the last sample.
    const bool silent = !device_active_ || !have_samples_ || sistem_my::TickDiff(now, last_sample_ticks_) > kNoDataMs;

    if (state_ == TState::Countdown) {
      // Example: a 3000 ms countdown with 1200 ms gone leaves 1800, shown as (1800 + 999) / 1000 =
      // 2 seconds.
      const int64_t left = int64_t{countdown_ms} - sistem_my::TickDiff(now, countdown_start_);
      if (left <= 0) {
        StartRecording();
      } else {
        SetText(Label_countdown, Tf(kTextStartingIn, {QString::number((left + 999) / 1000)}));
      }
    } else if (state_ == TState::Recording) {
      const double limit_ms = seconds_ * 1000;
      rec_rows_.clear();
      // Trial rows are timed from start_date_, not from the live view's origin, so the two
      // timelines stay separate.
      for (const Taken& s : taken_) {
        balance::StreamRow row = s.row;
        row.host_ms = (s.date - start_date_) * kMsPerDay;
        rec_rows_.push_back(row);
      }
      const clinic::TrialRecorder::Status status = recorder_.Feed(now, rec_rows_, device_active_);
      const uint32_t elapsed = sistem_my::TickDiff(now, start_ticks_);
      // The length is checked before the no-data status, so a trial that has reached its length is
      // kept as finished, not interrupted.
      if (elapsed >= limit_ms) {
        FinishTrial(false);
      } else if (status == clinic::TrialRecorder::Status::kNoData) {
        FinishTrial(true);
        SetStatus(T(kTextNoData));
      } else {
        ProgressBar_trial->setValue(static_cast<int>(1000.0 * elapsed / limit_ms));
        // Remaining seconds, rounded up: a 30,000 ms limit with 12,345 ms gone shows (17,655 +
        // 999) / 1000 = 18.
        SetText(Label_countdown, Tf(kTextRecording, {QString::number((static_cast<int64_t>(limit_ms) - elapsed + 999) / 1000)}));
      }
    }
    // Outside a recording, the status line shows no-device or no-data; a clear only removes those
    // two texts, so other messages such as saved paths stay.
    if (state_ != TState::Recording) {
      if (Name_KVAD.empty()) SetStatus(T(kTextNoDevice));
      else if (silent) SetStatus(T(kTextNoData));
      else if (Label_status->text() == T(kTextNoDevice) || Label_status->text() == T(kTextNoData)) SetStatus({});
    }
    ShowLive();
  } catch (...) {
    // Any exception goes to Caught, and timer_busy_ is still cleared after it, so later ticks run.
    sistem_my::Caught();
  }
  timer_busy_ = false;
}

TScene TForm_balance::SceneFor(const TDeviceInfo& device) const {
  // The current scene's other settings, such as the axis captions, are kept; only the axis ranges
  // come from the device.
  TScene scene = Image_statokinesigram->Scene();
  scene.Xmin = device.Xmin;
  scene.Xmax = device.Xmax;
  scene.Ymin = device.Ymin;
  scene.Ymax = device.Ymax;
  return scene;
}

void TForm_balance::ShowLive() {
  live_result_ = live_.Current();
  const std::vector<QString> values = MetricValues(live_result_);
  // Fewer than 3 samples, or the too-few-samples flag, shows dashes and hides the ellipse.
  const bool enough = live_result_.n >= 3 && !live_result_.HasFlag(balance::flag::kTooFewSamples);
  for (int row = 0; row < kMetricRows && static_cast<size_t>(row) < values.size(); ++row) {
    QTableWidgetItem* item = Grid_metrics->item(row, kColumnNow);
    const QString& text = enough ? values[static_cast<size_t>(row)] : QStringLiteral("—");
    if (item->text() != text) item->setText(text);
  }
  TScene scene = SceneFor(device_);
  scene.has_ellipse = enough;
  scene.ellipse = live_result_.ellipse;
  Image_statokinesigram->SetScene(scene);

  QString provenance;
  if (enough) {
    provenance = T(kTextNow) + QStringLiteral(": ") + ProvenanceText(live_result_);
    if (live_result_.filter == balance::Filter::kLowpass) provenance += QStringLiteral(", ") + T(kTextCausal);
    provenance += QStringLiteral("; ") + FlagsText(live_result_);
  }
  // A second line describes the selected trial, whether or not the live part is present.
  const int selected = SelectedTrial();
  if (selected >= 0) {
    const balance::Result& r = trials_[static_cast<size_t>(selected)].result;
    if (!provenance.isEmpty()) provenance += QStringLiteral("\n");
    provenance += T(kTextTrial) + QStringLiteral(": ") + ProvenanceText(r) +
                  QStringLiteral("; ") + FlagsText(r);
  }
  SetText(Label_provenance, provenance);
}

void TForm_balance::ShowTrialColumn() {
  const int selected = SelectedTrial();
  std::vector<QString> values;
  // With no trial selected, values stays empty and every row shows a dash.
  if (selected >= 0) values = MetricValues(trials_[static_cast<size_t>(selected)].result);
  for (int row = 0; row < kMetricRows; ++row) {
    QTableWidgetItem* item = Grid_metrics->item(row, kColumnTrial);
    const QString text = static_cast<size_t>(row) < values.size() ? values[static_cast<size_t>(row)] : QStringLiteral("—");
    if (item->text() != text) item->setText(text);
  }
  // Save and Report act on the selected trial, so they are enabled only while one is selected.
  Button_save->setEnabled(selected >= 0);
  Button_report->setEnabled(selected >= 0);
}

void TForm_balance::SetStatus(const QString& text) { SetText(Label_status, text); }

void TForm_balance::Button_sessionsClick() {
  if (SessionsHook) SessionsHook(Name_KVAD);
}

void TForm_balance::Button_trainingClick() {
  if (TrainingHook) TrainingHook(Name_KVAD);
}

int TForm_balance::SelectedTrial() const {
  const int row = ListBox_trials->currentRow();
  // -1 stands for no selection, whether the list has none or its row has no matching trial.
  return row >= 0 && static_cast<size_t>(row) < trials_.size() ? row : -1;
}

// ---- trials -----------------------------------------------------------------------

void TForm_balance::Button_startClick() {
  // Starts only from Idle, so clicks during a countdown or a recording are ignored.
  if (state_ != TState::Idle) return;
  if (Name_KVAD.empty()) {
    SetStatus(T(kTextNoDevice));
    return;
  }
  // Duration and condition are read once here; changing the controls later does not touch this
  // trial, and they stay disabled until it ends.
  seconds_ = SpinEdit_duration->value();
  condition_ = ConditionWord();
  state_ = TState::Countdown;
  countdown_start_ = sistem_my::clock().ticks();
  ProgressBar_trial->setValue(0);
  Button_start->setEnabled(false);
  Button_stop->setEnabled(true);
  SpinEdit_duration->setEnabled(false);
  ComboBox_condition->setEnabled(false);
  Edit_condition->setEnabled(false);
  SetStatus({});
  SetText(Label_countdown, Tf(kTextStartingIn, {QString::number((countdown_ms + 999) / 1000)}));
  // A countdown of 0 or less records at once, with no tick in between.
  if (countdown_ms <= 0) StartRecording();
}

void TForm_balance::Button_stopClick() {
  if (state_ == TState::Recording) {
    FinishTrial(true);
    return;
  }
  // Cancelling a countdown records nothing and enables the settings again;
  // ComboBox_conditionChange decides whether the typed condition is editable.
  if (state_ == TState::Countdown) {
    state_ = TState::Idle;
    Label_countdown->clear();
    Button_start->setEnabled(true);
    Button_stop->setEnabled(false);
    SpinEdit_duration->setEnabled(true);
    ComboBox_condition->setEnabled(true);
    ComboBox_conditionChange();
  }
}

void TForm_balance::StartRecording() {
  sistem_my::Clock& clock = sistem_my::clock();
  state_ = TState::Recording;
  start_date_ = clock.now();
  start_ticks_ = clock.ticks();
  // Silence is counted from the start, not from the last sample before it.
  last_sample_ticks_ = start_ticks_;
  // Rows after the trial's length are left out: it ends at the first tick past it.
  recorder_.Begin(start_ticks_, seconds_, {}, false);
  // The live view starts again with the trial.
  live_.Reset();
  clock_.Reset();
  have_origin_ = false;
  SetText(Label_countdown,
          Tf(kTextRecording, {QString::number(static_cast<int64_t>(std::ceil(seconds_)))}));
}

void TForm_balance::FinishTrial(bool interrupted) {
  TTrial trial;
  // Numbers continue from the last trial in the list, starting at 1.
  trial.number = trials_.empty() ? 1 : trials_.back().number + 1;
  trial.condition = condition_;
  trial.start_date = start_date_;
  trial.seconds = seconds_;
  trial.interrupted = interrupted;
  trial.device = device_;
  trial.rows = recorder_.TakeRows();
  // Recorded rows get their times on the platform's clock all at once, with the device's nominal
  // rate as the hint for the period.
  balance::ReconstructTimes(trial.rows, device_.rate_hz);
  trial.result = balance::Analyze(balance::ToSamples(trial.rows));
  trials_.push_back(std::move(trial));

  state_ = TState::Idle;
  Label_countdown->clear();
  // A completed trial fills the bar; an interrupted one keeps the point it reached.
  ProgressBar_trial->setValue(interrupted ? ProgressBar_trial->value() : ProgressBar_trial->maximum());
  Button_start->setEnabled(true);
  Button_stop->setEnabled(false);
  SpinEdit_duration->setEnabled(true);
  ComboBox_condition->setEnabled(true);
  ComboBox_conditionChange();
  AddTrialItem(trials_.back());
}

void TForm_balance::AddTrialItem(const TTrial& trial) {
  auto* item = new QListWidgetItem(TrialItemText(trial));
  item->setToolTip(ProvenanceText(trial.result) + QStringLiteral("\n") + FlagsText(trial.result));
  ListBox_trials->addItem(item);
  ListBox_trials->setCurrentRow(ListBox_trials->count() - 1);  // shows it in the trial column
  ShowTrialColumn();
  ShowRomberg();
}

void TForm_balance::ComboBox_conditionChange() {
  // Editable only for "other", and never while the combo box is disabled during a trial.
  Edit_condition->setEnabled(ComboBox_condition->isEnabled() && ComboBox_condition->currentIndex() == 2);
}

void TForm_balance::ListBox_trialsClick() { ShowTrialColumn(); }

bool TForm_balance::Romberg(balance::Romberg& q) const {
  const TTrial* open = nullptr;
  const TTrial* closed = nullptr;
  // Each match overwrites the last, so the latest eyes-open and eyes-closed trials are compared.
  for (const TTrial& t : trials_) {
    if (t.condition == "eyes-open") open = &t;
    if (t.condition == "eyes-closed") closed = &t;
  }
  if (!open || !closed) return false;
  q = balance::RombergQuotients(open->result, closed->result);
  return true;
}

void TForm_balance::ShowRomberg() {
  balance::Romberg q;
  // Without both conditions the Romberg line is left empty.
  SetText(Label_romberg, Romberg(q) ? Tf(kTextRomberg, {Num(q.area, 2), Num(q.velocity, 2), Num(q.rms, 2)})
                                    : QString());
}

// ---- files ------------------------------------------------------------------------

bool TForm_balance::SaveTrial(int index, const std::string& csv_path, std::string& error) {
  // An index outside trials_ gives the no-trial text as the error.
  if (index < 0 || static_cast<size_t>(index) >= trials_.size()) {
    error = T(kTextNoTrial).toStdString();
    return false;
  }
  const TTrial& t = trials_[static_cast<size_t>(index)];
  balance::TrialInfo info;
  info.device = t.device.name;
  info.serial = t.device.serial;
  info.firmware = t.device.firmware;
  info.rate_hz = t.result.fs_hz;  // the recording's median rate, as kvadctl trial writes it
  info.condition = t.condition;
  // The start time is written as an ISO date taken from the trial's start date.
  info.start_time = IsoDate(t.start_date);
  info.seconds = t.seconds;
  return balance::WriteTrial(csv_path, t.rows, info, t.result, error);
}

bool TForm_balance::ExportReport(int index, const std::string& pdf_path, const std::string& png_path,
                                 std::string& error) {
  if (index < 0 || static_cast<size_t>(index) >= trials_.size()) {
    error = T(kTextNoTrial).toStdString();
    return false;
  }
  const TTrial& t = trials_[static_cast<size_t>(index)];
  std::vector<sistem_my::TOutputPiece> files;
  QByteArray bytes;
  // An empty path skips that file, and the same byte buffer is reused for each one.
  if (!pdf_path.empty()) {
    if (!ReportPdf(t, bytes)) {
      error = Tf(kTextNotSaved, {QString::fromStdString(pdf_path)}).toStdString();
      return false;
    }
    files.push_back({pdf_path, bytes.toStdString()});
  }
  if (!png_path.empty()) {
    if (!ReportPng(t, bytes)) {
      error = Tf(kTextNotSaved, {QString::fromStdString(png_path)}).toStdString();
      return false;
    }
    files.push_back({png_path, bytes.toStdString()});
  }
  std::string reason;
  // Both files are handed over together, and only after both were rendered, so a failed render
  // writes neither.
  if (!sistem_my::WriteOutputFiles(files, reason)) {
    error = Tf(kTextNotSaved, {QString::fromStdString(reason)}).toStdString();
    return false;
  }
  return true;
}

namespace {

// A file name for a trial: its number, condition word (when it is one of
// the two) and start time; never anything typed.
QString DefaultName(const TTrial& t, const char* extension) {
  QString name = QStringLiteral("trial_%1").arg(t.number);
  if (t.condition == "eyes-open" || t.condition == "eyes-closed") name += QStringLiteral("_") + QString::fromStdString(t.condition);
  // The start date's text has its spaces turned into underscores and its colons and dashes
  // removed.
  name += QStringLiteral("_") + DateText(t.start_date).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(':')).remove(QLatin1Char('-'));
  return name + QLatin1String(extension);
}

QString WithSuffix(const QString& path, const char* suffix) {
  // A suffix is added only when the name has none: "a" becomes "a.csv", while "a.txt" stays as it
  // is.
  return QFileInfo(path).suffix().isEmpty() ? path + QLatin1String(suffix) : path;
}

}  // namespace

void TForm_balance::Button_saveClick() {
  const int index = SelectedTrial();
  if (index < 0) {
    SetStatus(T(kTextNoTrial));
    return;
  }
  // The first dialog opens in the user's documents folder; after that, in the folder last chosen.
  if (folder_.isEmpty()) folder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString suggested = QDir(folder_).filePath(DefaultName(trials_[static_cast<size_t>(index)], ".csv"));
  QString path = QFileDialog::getSaveFileName(this, Button_save->text(), suggested, T(kTextCsvFilter));
  if (path.isEmpty()) return;
  path = WithSuffix(path, ".csv");
  folder_ = QFileInfo(path).absolutePath();
  std::string error;
  if (SaveTrial(index, path.toStdString(), error)) {
    // The status names both the CSV and the sidecar file that goes with it.
    SetStatus(Tf(kTextSaved, {QDir::toNativeSeparators(path) + QStringLiteral(", ") +
                                  QDir::toNativeSeparators(QString::fromStdString(balance::SidecarPath(path.toStdString())))}));
  } else {
    SetStatus(Tf(kTextNotSaved, {QString::fromStdString(error)}));
  }
}

void TForm_balance::Button_reportClick() {
  const int index = SelectedTrial();
  if (index < 0) {
    SetStatus(T(kTextNoTrial));
    return;
  }
  if (folder_.isEmpty()) folder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString suggested = QDir(folder_).filePath(DefaultName(trials_[static_cast<size_t>(index)], ".pdf"));
  QString pdf = QFileDialog::getSaveFileName(this, Button_report->text(), suggested, T(kTextPdfFilter));
  if (pdf.isEmpty()) return;
  pdf = WithSuffix(pdf, ".pdf");
  folder_ = QFileInfo(pdf).absolutePath();
  const QFileInfo info(pdf);
  // The PNG goes next to the PDF with the same base name: "x.pdf" gives "x.png" and "a.b.pdf"
  // gives "a.b.png".
  const QString png = info.dir().filePath(info.completeBaseName() + QStringLiteral(".png"));
  std::string error;
  if (ExportReport(index, pdf.toStdString(), png.toStdString(), error)) {
    SetStatus(Tf(kTextSaved, {QDir::toNativeSeparators(pdf) + QStringLiteral(", ") + QDir::toNativeSeparators(png)}));
  } else {
    SetStatus(QString::fromStdString(error));
  }
}

}  // namespace balance_unit
