/*
 * Runs training sessions from the operator's window. Reload fills the task, level and subject
 * lists; changing the task refills the levels, and changing the level updates the level line and
 * the patient view. Start finds the active platform thread named by Name_KVAD, takes the
 * platform's stream hold, builds a training::Run and, when there is another monitor, opens a
 * patient screen there. It then starts a 16 ms timer. Each tick feeds the new samples to the run,
 * advances it and sends its frame to both views. EndRun undoes all of this but keeps run_, so the
 * last scores and frame stay visible.
 */
#include "training_unit/form_training.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "clinic/store.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/stream_hold.h"
#include "sistem_my/clock.h"
#include "training_unit/patient_view.h"
#include "training_unit/texts.h"

namespace training_unit {

namespace {

// Differences of clock().now() values are multiplied by this to give milliseconds; for example,
// 0.0001 of a day is 8640 ms.
constexpr double kMsPerDay = 86400000.0;
// One frame at 60 frames/s.
constexpr int kFrameMs = 16;
// The scores table is written again this often, ms.
constexpr uint32_t kScoresMs = 250;
// The operator panel keeps this width in pixels, and the patient view takes the rest of the window
// through its stretch of 1.
constexpr int kPanelWidth = 340;

}  // namespace

// Reload uses this both for the task folders and for the clinic store, so it must be set before
// the window is first shown.
std::string TForm_training::DataDir;

// Builds every widget before ApplyTexts runs at the end, because that call writes into all of them
// and into the scores table.
TForm_training::TForm_training(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Form_training"));
  resize(1100, 700);
  const auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    return l;
  };
  Label_subject = label("Label_subject");
  Label_task = label("Label_task");
  Label_level = label("Label_level");
  Label_levelLine = label("Label_levelLine");
  Label_levelLine->setWordWrap(true);
  Label_screen = label("Label_screen");
  Label_screen->setWordWrap(true);
  Label_phase = label("Label_phase");
  Label_status = label("Label_status");
  Label_status->setWordWrap(true);
  ComboBox_subject = new QComboBox(this);
  ComboBox_subject->setObjectName(QStringLiteral("ComboBox_subject"));
  ComboBox_task = new QComboBox(this);
  ComboBox_task->setObjectName(QStringLiteral("ComboBox_task"));
  ComboBox_level = new QComboBox(this);
  ComboBox_level->setObjectName(QStringLiteral("ComboBox_level"));
  Button_start = new QPushButton(this);
  Button_start->setObjectName(QStringLiteral("Button_start"));
  Button_stop = new QPushButton(this);
  Button_stop->setObjectName(QStringLiteral("Button_stop"));
  Button_stop->setEnabled(false);
  ProgressBar_run = new QProgressBar(this);
  ProgressBar_run->setObjectName(QStringLiteral("ProgressBar_run"));
  // The range 0–1000 lets Timer1Timer set 1000 × view.progress, so the bar moves in steps of a
  // tenth of a percent.
  ProgressBar_run->setRange(0, 1000);
  ProgressBar_run->setTextVisible(false);
  // The three columns are score name, value and unit, in the order ShowScores fills them.
  Grid_scores = new QTableWidget(0, 3, this);
  Grid_scores->setObjectName(QStringLiteral("Grid_scores"));
  Grid_scores->verticalHeader()->hide();
  Grid_scores->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid_scores->setSelectionMode(QAbstractItemView::NoSelection);
  Grid_scores->setFocusPolicy(Qt::NoFocus);
  Grid_scores->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  Grid_scores->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  Grid_scores->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  View_patient = new TPatientView(this);
  View_patient->setObjectName(QStringLiteral("View_patient"));

  auto* grid = new QGridLayout();
  grid->addWidget(Label_subject, 0, 0);
  grid->addWidget(ComboBox_subject, 0, 1);
  grid->addWidget(Label_task, 1, 0);
  grid->addWidget(ComboBox_task, 1, 1);
  grid->addWidget(Label_level, 2, 0);
  grid->addWidget(ComboBox_level, 2, 1);
  grid->addWidget(Label_levelLine, 3, 0, 1, 2);
  grid->addWidget(Button_start, 4, 0);
  grid->addWidget(Button_stop, 4, 1);
  grid->addWidget(Label_phase, 5, 0, 1, 2);
  grid->addWidget(ProgressBar_run, 6, 0, 1, 2);
  grid->addWidget(Grid_scores, 7, 0, 1, 2);
  grid->addWidget(Label_screen, 8, 0, 1, 2);
  grid->addWidget(Label_status, 9, 0, 1, 2);
  // Row 7, the scores table, takes any extra height in the panel.
  grid->setRowStretch(7, 1);
  grid->setColumnStretch(1, 1);
  auto* panel = new QWidget(this);
  panel->setLayout(grid);
  panel->setFixedWidth(kPanelWidth);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(View_patient, 1);
  layout->addWidget(panel);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // A precise timer keeps ticks close to kFrameMs; every timeout runs Timer1Timer.
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(kFrameMs);
  connect(Timer1, &QTimer::timeout, this, &TForm_training::Timer1Timer);
  connect(Button_start, &QPushButton::clicked, this, &TForm_training::Button_startClick);
  connect(Button_stop, &QPushButton::clicked, this, &TForm_training::Button_stopClick);
  // FillLevels ends with ShowLevel, so a task change also refreshes the level line, the scores and
  // the patient view.
  connect(ComboBox_task, &QComboBox::currentIndexChanged, this, [this] { FillLevels(); });
  connect(ComboBox_level, &QComboBox::currentIndexChanged, this, [this] { ShowLevel(); });
  ApplyTexts();
}

TForm_training::~TForm_training() = default;

void TForm_training::ApplyTexts() {
  // texts_language_ keeps the caption as it read when the texts were last applied.
  texts_language_ = T(kTextCaption);
  setWindowTitle(T(kTextCaption));
  Label_subject->setText(T(kTextSubject));
  Label_task->setText(T(kTextTask));
  Label_level->setText(T(kTextLevel));
  Button_start->setText(T(kTextStart));
  Button_stop->setText(T(kTextStop));
  Grid_scores->setHorizontalHeaderLabels({T(kTextScores), T(kTextValue), T(kTextUnit)});
  // Only item 0 is relabelled because Reload always puts the no-subject entry first; the other
  // items are subject codes.
  if (ComboBox_subject->count() > 0) ComboBox_subject->setItemText(0, T(kTextNoSubject));
  ShowLevel();
  ShowScores();
  QScreen* other = PatientMonitor();
  // The monitor is named by its 1-based place in QGuiApplication::screens() and its name; with one
  // screen the in-window text is shown instead.
  Label_screen->setText(Tf(kTextPatientScreen, {other == nullptr ? T(kTextInWindow)
                                                                 : Tf(kTextOnScreen, {QString::number(QGuiApplication::screens().indexOf(other) + 1),
                                                                                      other->name()})}));
}

void TForm_training::Reload() {
  // Does nothing during a run, so the lists and tasks_ stay as they were when the run began.
  if (Running()) return;
  std::vector<std::string> problems;
  tasks_ = training::LoadTasks(training::TaskFolders(DataDir), &problems);
  const QString chosen = ComboBox_task->currentData().toString();
  // Signals are blocked so clearing and refilling does not call FillLevels for each intermediate
  // index; FillLevels then runs once.
  ComboBox_task->blockSignals(true);
  ComboBox_task->clear();
  for (const training::Task& t : tasks_) {
    ComboBox_task->addItem(QString::fromStdString(t.title), QString::fromStdString(t.name));
  }
  // The earlier task is kept when a task with the same name was loaded again; otherwise the first
  // task is chosen.
  const int again = ComboBox_task->findData(chosen);
  ComboBox_task->setCurrentIndex(again >= 0 ? again : 0);
  ComboBox_task->blockSignals(false);
  FillLevels();

  const QString subject = ComboBox_subject->currentData().toString();
  ComboBox_subject->clear();
  ComboBox_subject->addItem(T(kTextNoSubject), QString());
  std::string error;
  QString status;
  // Failing to open the store and failing to list subjects both leave text in `error`; in either
  // case only the no-subject entry remains.
  if (std::unique_ptr<clinic::Store> store = clinic::Store::Open(DataDir, error)) {
    for (const clinic::Subject& s : store->Subjects(error)) {
      ComboBox_subject->addItem(QString::fromStdString(s.code), QString::fromStdString(s.code));
    }
  }
  if (!error.empty()) status = Tf(kTextNoStore, {QString::fromStdString(error)});
  const int s = ComboBox_subject->findData(subject);
  ComboBox_subject->setCurrentIndex(s >= 0 ? s : 0);

  // The no-tasks message replaces any store message, and the file problems are added on a new line
  // after either one.
  if (tasks_.empty()) {
    const std::vector<std::string> folders = training::TaskFolders(DataDir);
    QStringList names;
    for (const std::string& f : folders) names << QString::fromStdString(f);
    status = Tf(kTextNoTasks, {names.join(QStringLiteral(", "))});
  }
  if (!problems.empty()) {
    QStringList lines;
    for (const std::string& p : problems) lines << QString::fromStdString(p);
    status += (status.isEmpty() ? QString() : QStringLiteral("\n")) + Tf(kTextBadTasks, {lines.join(QStringLiteral("; "))});
  }
  SetStatus(status);
  Button_start->setEnabled(!tasks_.empty());
}

// Setting the task index fires the task combo's signal, so FillLevels has already put that task's
// levels in place before the level is looked up. A missing level returns false but leaves the new
// task chosen.
bool TForm_training::Choose(const std::string& task, const std::string& level) {
  const int t = ComboBox_task->findData(QString::fromStdString(task));
  if (t < 0) return false;
  ComboBox_task->setCurrentIndex(t);
  const int l = ComboBox_level->findData(QString::fromStdString(level));
  if (l < 0) return false;
  ComboBox_level->setCurrentIndex(l);
  return true;
}

const training::Task* TForm_training::CurrentTask() const {
  // Looks the task up by the name kept as item data; nullptr when the combo is empty or no loaded
  // task has that name.
  return training::FindTask(tasks_, ComboBox_task->currentData().toString().toStdString());
}

const training::Level* TForm_training::CurrentLevel() const {
  const training::Task* t = CurrentTask();
  return t == nullptr ? nullptr : training::FindLevel(*t, ComboBox_level->currentData().toString().toStdString());
}

void TForm_training::FillLevels() {
  const training::Task* t = CurrentTask();
  ComboBox_level->blockSignals(true);
  ComboBox_level->clear();
  if (t != nullptr) {
    for (const training::Level& l : t->levels) {
      ComboBox_level->addItem(QString::fromStdString(l.title), QString::fromStdString(l.name));
    }
  }
  ComboBox_level->blockSignals(false);
  ShowLevel();
}

void TForm_training::ShowLevel() {
  const training::Task* t = CurrentTask();
  const training::Level* l = CurrentLevel();
  Label_levelLine->setText(t != nullptr && l != nullptr ? LevelLine(*t, *l) : QString());
  // During a run the patient view is not reset, so it keeps the run's frames.
  if (t != nullptr && l != nullptr && !Running()) View_patient->SetTask(*t, *l);
  ShowScores();
}

void TForm_training::ShowScores() {
  // Uses the run's task while a run exists, even after it ends, so the last results stay visible;
  // before the first run the chosen task's score names are shown with dashes.
  const training::Task* t = run_ != nullptr ? &run_->GetTask() : CurrentTask();
  if (t == nullptr) {
    Grid_scores->setRowCount(0);
    return;
  }
  const std::vector<training::ScoreItem> items =
      training::ScoreItems(t->kind, run_ != nullptr ? run_->Current() : training::Scores{});
  Grid_scores->setRowCount(static_cast<int>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const int row = static_cast<int>(i);
    const QString cells[] = {ScoreName(t->kind, items[i].name),
                             run_ != nullptr ? ScoreValue(items[i]) : QStringLiteral("—"), ScoreUnit(items[i].unit)};
    for (int c = 0; c < 3; ++c) {
      // Items are reused and their text is set only when it changes, so the 250 ms refresh does
      // not rebuild the table.
      QTableWidgetItem* item = Grid_scores->item(row, c);
      if (item == nullptr) {
        item = new QTableWidgetItem();
        Grid_scores->setItem(row, c, item);
      }
      if (item->text() != cells[c]) item->setText(cells[c]);
    }
  }
}

QScreen* TForm_training::PatientMonitor() const {
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Returns the first screen other than this window's, and only when there are at least two
  // screens.
  if (screens.size() < 2) return nullptr;
  QScreen* mine = screen();
  for (QScreen* s : screens) {
    if (s != mine) return s;
  }
  return nullptr;
}

void TForm_training::SetStatus(const QString& text) {
  // Comparing first avoids relaying out the word-wrapped label on every tick.
  if (Label_status->text() != text) Label_status->setText(text);
}

void TForm_training::Button_startClick() {
  if (Running()) return;
  const training::Task* task = CurrentTask();
  const training::Level* level = CurrentLevel();
  if (task == nullptr || level == nullptr) return;
  // A session (or another run) records from this platform: its stream is not
  // to be changed under it.
  if (const std::string holder = kvad_hid::StreamHolder(Name_KVAD); !holder.empty()) {
    SetStatus(Tf(kTextOtherRecords, {QString::fromStdString(holder)}));
    return;
  }
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  training::Setup setup;
  bool found = false;
  const double start_date = sistem_my::clock().now();
  if (list != nullptr && !Name_KVAD.empty()) {
    // The list itself is the lock, so its Items and the thread's fields are read while no other
    // thread changes them.
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
    for (const kvad_hid::TKVAD_data_Thread* th : list->Items) {
      if (th == nullptr || th->Name_KVAD != Name_KVAD || !th->Active) continue;
      const kvad_hid::Tdate_kvad_parameter& p = th->parameter;
      setup.rate_hz = p.pos_v_sek;
      setup.Xmin = static_cast<double>(p.Xmin);
      setup.Xmax = static_cast<double>(p.Xmax);
      setup.Ymin = static_cast<double>(p.Ymin);
      setup.Ymax = static_cast<double>(p.Ymax);
      // cursor_ is cleared and positioned at start_date on this thread. Timer1Timer later takes
      // samples from it and measures time from cursor_.start_date.
      cursor_ = {};
      clinic::PositionCursor(*th, cursor_, start_date);
      found = true;
      break;
    }
  }
  if (!found) {
    SetStatus(T(kTextNoPlatform));
    return;
  }
  // Symmetry needs real plate extents; zero-width or inverted limits stop the start.
  if (task->kind == training::Kind::kSymmetry && !(setup.Xmax > setup.Xmin && setup.Ymax > setup.Ymin)) {
    SetStatus(T(kTextNoLimits));
    return;
  }
  run_ = std::make_unique<training::Run>(*task, *level, setup);
  // The hold carries the window caption, so another window's StreamHolder check can name who
  // records.
  hold_ = kvad_hid::StreamHold(Name_KVAD, T(kTextCaption).toStdString());
  View_patient->SetTask(*task, *level);
  if (QScreen* other = PatientMonitor()) {
    screen_ = std::make_unique<TPatientScreen>();
    screen_->View()->SetTask(*task, *level);
    connect(screen_.get(), &TPatientScreen::StopRequested, this, &TForm_training::Button_stopClick);
    screen_->ShowOn(other);
  }
  // Both tick marks start now, so the silence limit and the scores refresh count from the start.
  last_sample_ticks_ = sistem_my::clock().ticks();
  scores_ticks_ = last_sample_ticks_;
  Button_start->setEnabled(false);
  Button_stop->setEnabled(true);
  ComboBox_task->setEnabled(false);
  ComboBox_level->setEnabled(false);
  ComboBox_subject->setEnabled(false);
  SetStatus({});
  ShowScores();
  Timer1->start();
  // Draws the first frame at once instead of one frame period later.
  Timer1Timer();
}

void TForm_training::Button_stopClick() {
  if (Running()) EndRun(T(kTextStopped));
}

void TForm_training::EndRun(const QString& why) {
  // Finish, the hold release and the timer stop come before the widget updates, so no tick arrives
  // after the stream is freed.
  if (run_ != nullptr) run_->Finish();
  hold_.Release();
  Timer1->stop();
  if (screen_ != nullptr) {
    // Closed after this event: the screen may be what asked to stop.
    screen_->disconnect(this);
    // The screen is disconnected and deleted later by the event loop, because StopRequested may
    // have come from inside its own key or close handler.
    screen_.release()->deleteLater();
  }
  Button_start->setEnabled(!tasks_.empty());
  Button_stop->setEnabled(false);
  ComboBox_task->setEnabled(true);
  ComboBox_level->setEnabled(true);
  ComboBox_subject->setEnabled(true);
  if (run_ != nullptr) {
    // The final frame is built at time 0 and marked done; its progress shows full only when the
    // run completed.
    training::View v = run_->ViewAt(0);
    v.phase = training::View::Phase::kDone;
    v.progress = run_->Complete() ? 1 : v.progress;
    View_patient->SetView(v);
  }
  Label_phase->setText(why);
  ShowScores();
}

void TForm_training::Timer1Timer() {
  // timer_busy_ keeps a tick from starting while another one is still running; ticks after the run
  // is done do nothing.
  if (timer_busy_ || run_ == nullptr || run_->Done()) return;
  timer_busy_ = true;
  taken_.clear();
  bool active = false;
  if (kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list) {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
    for (const kvad_hid::TKVAD_data_Thread* th : list->Items) {
      if (th == nullptr || th->Name_KVAD != Name_KVAD || !th->Active) continue;
      // Takes at most 100000 rows per tick from the thread that Start used.
      clinic::TakeSamples(*th, cursor_, taken_, 100000);
      active = true;
      break;
    }
  }
  sistem_my::Clock& clock = sistem_my::clock();
  const uint32_t ticks = clock.ticks();
  if (!taken_.empty()) last_sample_ticks_ = ticks;
  for (const balance::StreamRow& r : taken_) run_->Arrive(r);
  // Milliseconds since cursor_.start_date. In the lead, with lead_seconds 2 and now_ms 500, the
  // label shows ceil(1.5) = 2.
  const double now_ms = (clock.now() - cursor_.start_date) * kMsPerDay;
  run_->Tick(now_ms);
  const training::View view = run_->ViewAt(now_ms);
  View_patient->SetView(view);
  if (screen_ != nullptr) screen_->View()->SetView(view);
  ProgressBar_run->setValue(static_cast<int>(1000 * view.progress));
  // Seconds left come from progress; for example, progress 0.75 of a 30 s level leaves 7.5, shown
  // as 8.
  const double left = (1 - view.progress) * run_->GetLevel().seconds;
  if (view.phase == training::View::Phase::kLead) {
    Label_phase->setText(Tf(kTextLead, {QString::number(static_cast<int>(std::ceil(-now_ms / 1000 + run_->GetTask().lead_seconds)))}));
  } else {
    Label_phase->setText(Tf(kTextRunning, {QString::number(static_cast<int>(std::ceil(std::max(0.0, left))))}));
  }
  // The scores are rewritten only every kScoresMs, not every 16 ms frame.
  if (sistem_my::TickDiff(ticks, scores_ticks_) >= kScoresMs) {
    scores_ticks_ = ticks;
    ShowScores();
  }
  if (run_->Done()) {
    EndRun(T(kTextDone));
  } else if (!active || sistem_my::TickDiff(ticks, last_sample_ticks_) > static_cast<uint32_t>(silence_ms)) {
    EndRun(T(kTextStopped));
    SetStatus(T(kTextNoData));
  }
  timer_busy_ = false;
}

void TForm_training::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The lists are read again each time the window is shown, but not during a run; ApplyTexts then
  // relabels the window and reports which monitor the patient screen uses.
  if (!Running()) Reload();
  ApplyTexts();
}

void TForm_training::closeEvent(QCloseEvent* event) {
  // Closing the window ends a run so the stream hold is released.
  if (Running()) EndRun(T(kTextStopped));
  event->accept();
}

void TForm_training::keyPressEvent(QKeyEvent* event) {
  // Esc is used only during a run; otherwise it goes on to QWidget.
  if (event->key() == Qt::Key_Escape && Running()) {
    EndRun(T(kTextStopped));
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace training_unit
