/*
 * A dialog that runs the calibration check on one device. Start validates the weight text and the
 * settings, builds a TCalibrationCheck and takes a stream hold on the device. A 100 ms timer
 * (Tick) then places weights on simulated plates, sends the zero request and waits for it, and
 * copies new load samples from the data thread list into the check. ShowState turns the check's
 * phase, live load and results into the prompt, step list and table after each action. A 250 ms
 * guard keeps Start disabled while another holder records from the device, and SaveReport writes
 * the finished results as a PDF and a PNG.
 */
#include "diagnostics_unit/form_check.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPageSize>
#include <QPainter>
#include <QBuffer>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "diagnostics/format.h"
#include "diagnostics/sim_link.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/stream_hold.h"
#include "languages_unit/language_array.h"
#include "sistem_my/output_file.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"

namespace diagnostics_unit {
namespace {

// The clock counts in days, so a difference of clock values times this gives milliseconds.
constexpr double kMsPerDay = 86400000.0;
// The zero request is answered (or given up by the worker thread) by then.
constexpr double kZeroWaitMs = 700;
// No load sample for this long: ask for the load stream again.
constexpr double kQuietMs = 1000;

// Catalogue numbers of the calibration check's texts, by what they say.
enum TTextId : int {
  kTextTitle = 820,                // "Calibration check"
  kTextWeightKg = 821,
  kTextStart = 822,
  kTextCancel = 823,
  kTextSaveReport = 824,
  kTextEmptyThePlatform = 825,
  kTextPlaceTheWeight = 826,       // "Place the weight: "
  kTextCentre = 827,               // 827-831: the positions
  kTextFront = 828,
  kTextBack = 829,
  kTextLeft = 830,
  kTextRight = 831,
  kTextLoad = 832,                 // "Load: "
  kTextPosition = 833,             // "Position: "
  kTextReady = 834,
  kTextColumnPosition = 835,       // 835-840: the results' columns
  kTextColumnLoad = 836,
  kTextColumnErrorKg = 837,
  kTextColumnErrorPct = 838,
  kTextColumnErrorMm = 839,
  kTextColumnResult = 840,
  kTextPass = 841,
  kTextFail = 842,
  kTextVerdict = 843,              // "Verdict: "
  kTextDevice = 844,               // 844-849: the report's head
  kTextSerial = 845,
  kTextFirmware = 846,
  kTextDate = 847,
  kTextWeight = 848,
  kTextTolerances = 849,
  kTextEmpty = 850,
  kTextNotPlaced = 851,            // "The weight was not placed or did not lie still"
  kTextReportSaved = 852,
  kTextReportNotSaved = 853,
  kTextLoadWithin = 854,
  kTextPositionWithin = 855,
  kTextTimeoutBelowAverage = 856,  // PlaceTimeoutSeconds < AverageSeconds
  kTextTimeoutBelowSettle = 857,   // PlaceTimeoutSeconds < 1 s
  kTextNotEmpty = 1330,  // the plate is not empty: %1 kg, limit %2 kg
  kTextBelowZero = 1331,  // the plate reads %1 kg: zeroed under a load
  kTextZeroing = 1332,
  kTextSimPlaces = 1333,  // the simulation places the weight
  kTextCancelledStep = 1334,
  kTextCancelled = 1335,
  kTextNotTried = 1336,
  kTextBeforeZero = 1337,  // before the zero the empty plate read
  kTextEmptyLimit = 1338,  // empty: within +-%1 kg and still
  kTextWaitEmpty = 1339,  // waits for an empty plate, zeroes only then
  kTextStreamHeld = 1350,  // Not while "%1" records from this platform
};

QString Text(int n) { return QString::fromStdString(languages_unit::language_text(n)); }

QString Num(double v, int decimals) { return QString::fromStdString(diagnostics::Fixed(v, decimals)); }

// Unknown names are shown as they stand.
QString PositionText(const std::string& name) {
  static const std::pair<const char*, int> kNames[] = {
      {"centre", kTextCentre}, {"front", kTextFront}, {"back", kTextBack},
      {"left", kTextLeft},     {"right", kTextRight}, {"empty", kTextEmpty}};
  for (const auto& [n, t] : kNames) {
    if (name == n) return Text(t);
  }
  return QString::fromStdString(name);
}

// Draws the report's lines into `page`: title, then the lines in a fixed
// font sized to fit the page width.
void PaintReport(QPainter& p, const QRect& page, const QStringList& lines) {
  p.fillRect(page, Qt::white);
  p.setPen(Qt::black);
  // For the 1240 px wide image the margin is 88 px.
  const int margin = page.width() / 14;
  QFont title = p.font();
  title.setBold(true);
  // For 1240 px the title is 34 px high, and never under 8 px.
  title.setPixelSize(std::max(8, page.width() / 36));
  p.setFont(title);
  int y = page.top() + margin;
  p.drawText(QRect(page.left() + margin, y, page.width() - 2 * margin, title.pixelSize() * 2), Qt::AlignLeft,
             Text(kTextTitle));
  y += title.pixelSize() * 2;
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  int longest = 1;
  for (const QString& l : lines) longest = std::max<int>(longest, static_cast<int>(l.size()));
  // Takes the smaller of width/60 and the size at which the longest line fills the inner width,
  // with a glyph about 0.6 of the pixel size wide. For example, 1240 px with an 80-character line
  // gives min(20, 10640/480 = 22) = 20 px, and never under 6 px.
  mono.setPixelSize(std::max(6, std::min(page.width() / 60, (page.width() - 2 * margin) * 10 / (6 * longest))));
  p.setFont(mono);
  // Lines are 1.5 times the font size apart, all on one page.
  const int step = mono.pixelSize() * 3 / 2;
  for (const QString& l : lines) {
    // A point passed to drawText is the baseline, so adding the pixel size puts the line's top
    // near y.
    p.drawText(page.left() + margin, y + mono.pixelSize(), l);
    y += step;
  }
}

}  // namespace

// zero and load_stream may be empty; every call site checks them first.
TForm_check::TForm_check(std::string device, std::function<void()> zero, std::function<void()> load_stream,
                         QWidget* parent)
    : QDialog(parent), device_(std::move(device)), zero_(std::move(zero)), load_stream_(std::move(load_stream)) {
  setObjectName("Form_check");
  setWindowTitle(Text(kTextTitle));
  resize(720, 600);
  auto* layout = new QVBoxLayout(this);
  Label_device = new QLabel(QString::fromStdString(device_), this);
  Label_device->setObjectName("Label_device");
  layout->addWidget(Label_device);

  auto* row = new QHBoxLayout();
  Label_weight = new QLabel(Text(kTextWeightKg), this);
  Label_weight->setObjectName("Label_weight");
  Edit_weight = new QLineEdit(QStringLiteral("10"), this);
  Edit_weight->setObjectName("Edit_weight");
  Edit_weight->setMaxLength(12);
  Button_start = new QPushButton(Text(kTextStart), this);
  Button_start->setObjectName("Button_start");
  row->addWidget(Label_weight);
  row->addWidget(Edit_weight);
  row->addWidget(Button_start);
  row->addStretch();
  layout->addLayout(row);

  auto* middle = new QHBoxLayout();
  List_steps = new QListWidget(this);
  List_steps->setObjectName("List_steps");
  List_steps->setMaximumWidth(160);
  // The steps to come, before the check starts.
  for (const char* step : {"empty", "centre", "front", "back", "left", "right"}) List_steps->addItem(PositionText(step));
  middle->addWidget(List_steps);
  auto* right = new QVBoxLayout();
  Label_prompt = new QLabel(this);
  Label_prompt->setObjectName("Label_prompt");
  QFont big = Label_prompt->font();
  big.setPointSize(big.pointSize() + 3);
  big.setBold(true);
  Label_prompt->setFont(big);
  Label_prompt->setWordWrap(true);
  // Room for the longest prompt (the plate not empty, and why) in either language.
  Label_prompt->setMinimumHeight(QFontMetrics(big).lineSpacing() * 4 + 4);
  Label_prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label_live = new QLabel(this);
  Label_live->setObjectName("Label_live");
  Progress = new QProgressBar(this);
  Progress->setObjectName("Progress");
  // ShowState sets the value to 1000 times the check's progress fraction, so this range gives
  // steps of 0.1 %.
  Progress->setRange(0, 1000);
  Progress->setValue(0);
  Button_ready = new QPushButton(Text(kTextReady), this);
  Button_ready->setObjectName("Button_ready");
  // Only ShowState enables it, in the ask phase of a plate that is not simulated.
  Button_ready->setEnabled(false);
  right->addWidget(Label_prompt);
  right->addWidget(Label_live);
  right->addWidget(Progress);
  right->addWidget(Button_ready);
  right->addStretch();
  middle->addLayout(right);
  layout->addLayout(middle);

  // The six column headers are in the same order as the cells built in ShowState and ReportLines.
  Table_results = new QTableWidget(0, 6, this);
  Table_results->setObjectName("Table_results");
  Table_results->setHorizontalHeaderLabels({Text(kTextColumnPosition), Text(kTextColumnLoad), Text(kTextColumnErrorKg), Text(kTextColumnErrorPct), Text(kTextColumnErrorMm), Text(kTextColumnResult)});
  Table_results->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  Table_results->verticalHeader()->hide();
  Table_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(Table_results, 1);

  auto* buttons = new QHBoxLayout();
  Button_report = new QPushButton(Text(kTextSaveReport), this);
  Button_report->setObjectName("Button_report");
  Button_report->setEnabled(false);
  Button_cancel = new QPushButton(Text(kTextCancel), this);
  Button_cancel->setObjectName("Button_cancel");
  buttons->addStretch();
  buttons->addWidget(Button_report);
  buttons->addWidget(Button_cancel);
  layout->addLayout(buttons);

  Timer_check = new QTimer(this);
  Timer_check->setObjectName("Timer_check");
  Timer_check->setInterval(100);
  connect(Timer_check, &QTimer::timeout, this, &TForm_check::Tick);
  Timer_guard = new QTimer(this);
  Timer_guard->setObjectName("Timer_guard");
  Timer_guard->setInterval(250);
  connect(Timer_guard, &QTimer::timeout, this, &TForm_check::Guard);
  // Guard runs from construction but returns at once while a check is running.
  Timer_guard->start();
  connect(Button_start, &QPushButton::clicked, this, [this] { Start(); });
  connect(Button_ready, &QPushButton::clicked, this, &TForm_check::Ready);
  // The same button aborts a running check, or otherwise closes the dialog.
  connect(Button_cancel, &QPushButton::clicked, this, [this] {
    if (Running()) Cancel();
    else reject();
  });
  connect(Button_report, &QPushButton::clicked, this, &TForm_check::ReportClick);
}

void TForm_check::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Fitting happens only for shows the program triggers, not for window-system ones such as a
  // restore.
  if (!event->spontaneous()) sistem_my::FitToScreen(this);
}

TForm_check::~TForm_check() {
  // Closing mid-check takes any simulated weight off the plate.
  if (Running()) diagnostics::PlaceWeight(device_, std::nullopt);
}

// Milliseconds since Start, on the same origin as the sample times in Tick.
double TForm_check::NowMs() const { return (sistem_my::clock().now() - start_date_) * kMsPerDay; }

bool TForm_check::Finished() const {
  return check_ && check_->CurrentPhase() == diagnostics::TCalibrationCheck::Phase::kDone;
}

QString TForm_check::StepName(size_t step) const {
  // Step 0 is the empty step, and step i is position i-1. Out-of-range steps also read as empty.
  if (step == 0 || !check_ || step > check_->Options().positions.size()) return Text(kTextEmpty);
  return PositionText(check_->Options().positions[step - 1].name);
}

// Returns false without any change when a check is running, the stream is held, the weight is
// outside (0, 1000] kg or the timeout settings conflict.
bool TForm_check::Start() {
  if (Running()) return false;
  double kg = 0;
  try {
    // A text that does not parse throws and is treated as 0, which the range test below rejects.
    kg = static_cast<double>(sistem_my::StrToFloat_MY(Edit_weight->text().toStdString()));
  } catch (...) {
    sistem_my::Caught();
    kg = 0;
  }
  // A held stream is reported through Guard, which refreshes the start button and its tooltip.
  if (!kvad_hid::StreamHolder(device_).empty()) {
    Guard();
    return false;
  }
  // Written with !(kg > 0), so NaN is rejected too.
  if (!(kg > 0) || kg > 1000) {
    Edit_weight->setFocus();
    return false;
  }
  diagnostics::THealthThresholds th;
  diagnostics::TCheckOptions o;
  // Settings are reread at every start, so edits to the INI file apply to the next check.
  diagnostics::LoadDiagnosticsSettings(th, o.settings);
  switch (diagnostics::CheckSettingsFault(o.settings)) {
    case diagnostics::TCheckSettingsFault::kTimeoutBelowStill:
      Label_prompt->setText(Text(kTextTimeoutBelowSettle) + Num(o.settings.PlaceTimeoutSeconds, 1));
      return false;
    case diagnostics::TCheckSettingsFault::kTimeoutBelowAverage:
      Label_prompt->setText(Text(kTextTimeoutBelowAverage) + Num(o.settings.PlaceTimeoutSeconds, 1) + " < " + Num(o.settings.AverageSeconds, 1));
      return false;
    case diagnostics::TCheckSettingsFault::kNone:
      break;
  }
  o.weight_kg = kg;
  // The operator sees the load and can cancel: the wait for an empty plate
  // has no time limit here.
  o.bounded_empty_wait = false;
  std::string error;
  // The five position names and OffsetMm go to ParsePositions, which fills o.positions before the
  // check is built from o.
  diagnostics::ParsePositions("centre,front,back,left,right", o.settings.OffsetMm, o.positions, error);
  check_ = std::make_unique<diagnostics::TCalibrationCheck>(o);
  // start_date_ is the time origin for both NowMs and the sample times fed in Tick.
  start_date_ = sistem_my::clock().now();
  date_ = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
  // -1 means no zero has been sent in the current zero phase.
  zero_at_ = -1;
  quiet_since_ = 0;
  shown_results_ = 0;
  // Starts at the newest sample number already recorded, so samples from before Start are never
  // fed to the check.
  last_N_ = 0;
  if (kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list) {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
    for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
      if (t != nullptr && t->Name_KVAD == device_ && !t->WXY.empty()) last_N_ = t->WXY.back().N;
    }
  }
  List_steps->clear();
  for (size_t i = 0; i < check_->StepCount(); ++i) List_steps->addItem(StepName(i));
  Table_results->setRowCount(0);
  Edit_weight->setEnabled(false);
  Button_start->setEnabled(false);
  Button_report->setEnabled(false);
  // Other windows see this hold through StreamHolder until it is released on finish or cancel.
  hold_ = kvad_hid::StreamHold(device_, Text(kTextTitle).toStdString());
  if (load_stream_) load_stream_();
  Timer_check->start();
  ShowState();
  return true;
}

void TForm_check::Ready() {
  // Only in the ask phase; simulated plates are confirmed by Tick instead.
  if (!Running() || check_->CurrentPhase() != diagnostics::TCalibrationCheck::Phase::kAsk) return;
  check_->Confirm(NowMs());
  ShowState();
}

void TForm_check::Cancel() {
  if (!Running()) return;
  // The check is aborted before the weight is removed and the hold released, so it is already done
  // when ShowState runs.
  check_->Abort(Text(kTextCancelledStep).toStdString());
  diagnostics::PlaceWeight(device_, std::nullopt);
  hold_.Release();
  ShowState();
}

void TForm_check::Tick() {
  if (!Running()) return;
  try {
    using Phase = diagnostics::TCalibrationCheck::Phase;
    const double now = NowMs();
    // With a simulated plate, the ask phase is answered at once. The weight goes to the current
    // position, or nullopt for the empty step, which takes it off.
    if (check_->CurrentPhase() == Phase::kAsk && diagnostics::CanPlaceWeight(device_)) {
      const diagnostics::TCheckPosition* p = check_->Position();
      std::optional<kvad_hid::sim::SimWeight> w;
      if (p != nullptr) w = kvad_hid::sim::SimWeight{check_->Options().weight_kg, p->x, p->y};
      diagnostics::PlaceWeight(device_, w);
      check_->Confirm(now);
    }
    if (check_->CurrentPhase() == Phase::kZero) {
      // The first tick of a zero phase sends the zero and notes the time. A later tick past
      // kZeroWaitMs asks for the load stream again and reports the zero as done.
      if (zero_at_ < 0) {
        if (zero_) zero_();
        zero_at_ = now;
      } else if (now - zero_at_ >= kZeroWaitMs) {
        zero_at_ = -1;
        if (load_stream_) load_stream_();
        check_->ZeroDone(now);
      }
    }
    // New load samples, copied under the thread list lock.
    std::vector<std::pair<kvad_hid::Tdate_kvad_wxy, double>> fresh;
    if (kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list) {
      std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
      for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
        if (t == nullptr || t->Name_KVAD != device_) continue;
        const auto& h = t->WXY;
        size_t first = h.size();
        while (first > 0 && h[first - 1].N > last_N_) --first;
        // Each sample's own time is converted to ms on the NowMs origin.
        for (size_t i = first; i < h.size(); ++i) fresh.emplace_back(h[i], (h[i].t - start_date_) * kMsPerDay);
        if (!h.empty()) last_N_ = h.back().N;
        // Only the first thread carrying this device name is read.
        break;
      }
    }
    // Samples are fed after the lock is released, so the check's work never holds up the thread
    // list.
    for (const auto& [s, t] : fresh) check_->Feed(s, t);
    if (!fresh.empty()) quiet_since_ = now;
    else if (now - quiet_since_ > kQuietMs && check_->CurrentPhase() != Phase::kZero) {
      quiet_since_ = now;
      if (load_stream_) load_stream_();
    }
    // Runs after feeding, so any phase change sees the newest samples.
    check_->Update(now);
    if (Finished()) {
      // Once finished, the weight comes off, the timer stops and the hold is released.
      diagnostics::PlaceWeight(device_, std::nullopt);
      Timer_check->stop();
      hold_.Release();
    }
  } catch (...) {
    sistem_my::Caught();
  }
  // The display is refreshed even after an exception.
  ShowState();
}

void TForm_check::Guard() {
  if (Running()) return;
  const std::string holder = kvad_hid::StreamHolder(device_);
  Button_start->setEnabled(holder.empty());
  Button_start->setToolTip(holder.empty() ? QString() : Text(kTextStreamHeld).arg(QString::fromStdString(holder)));
}

void TForm_check::ShowState() {
  if (!check_) return;
  using Phase = diagnostics::TCalibrationCheck::Phase;
  const Phase phase = check_->CurrentPhase();
  for (int i = 0; i < List_steps->count(); ++i) {
    QFont f = List_steps->item(i)->font();
    // The current step is bold, and no step is bold once the check is done.
    f.setBold(static_cast<size_t>(i) == check_->Step() && phase != Phase::kDone);
    List_steps->item(i)->setFont(f);
  }
  const bool simulated = diagnostics::CanPlaceWeight(device_);
  const auto live = check_->Live();
  const double limit = check_->Options().settings.EmptyLimitKg;
  if (phase == Phase::kDone) {
    Label_prompt->setText(check_->Stopped() ? Text(kTextCancelled) : Text(kTextVerdict) + Text(check_->Passed() ? kTextPass : kTextFail));
  } else if (check_->Position() == nullptr) {
    QString prompt = Text(kTextEmptyThePlatform);
    // Before the zero and after it (somebody stepping on before the empty
    // plate is measured), the operator learns why the check does not go on.
    const bool waiting = phase != Phase::kAsk && phase != Phase::kZero;
    if (phase == Phase::kZero) {
      prompt = Text(kTextZeroing);
    } else if (phase == Phase::kEmpty && live && static_cast<double>(live->w) < -limit) {
      prompt = Text(kTextBelowZero).arg(Num(static_cast<double>(live->w), 2));
    } else if (waiting && live && !check_->LoadEmpty(static_cast<double>(live->w))) {
      prompt = Text(kTextNotEmpty).arg(Num(static_cast<double>(live->w), 2), Num(limit, 2));
    } else {
      prompt += QStringLiteral("\n") + Text(kTextWaitEmpty).arg(Num(limit, 2));
    }
    Label_prompt->setText(prompt);
  } else {
    const diagnostics::TCheckPosition* p = check_->Position();
    Label_prompt->setText(Text(kTextPlaceTheWeight) + Num(check_->Options().weight_kg, 3) + " kg, " + PositionText(p->name) +
                          " (" + Num(p->x, 0) + ", " + Num(p->y, 0) + " mm)" +
                          (simulated ? QStringLiteral("\n") + Text(kTextSimPlaces) : QString()));
  }
  // Simulated plates are confirmed by Tick, so Ready stays off for them.
  Button_ready->setEnabled(phase == Phase::kAsk && !simulated);
  if (live) {
    Label_live->setText(Text(kTextLoad) + Num(static_cast<double>(live->w), 3) + " kg    " + Text(kTextPosition) +
                        Num(static_cast<double>(live->x), 1) + ", " + Num(static_cast<double>(live->y), 1) + " mm");
  }
  Progress->setValue(static_cast<int>(1000 * check_->Progress(NowMs())));
  const auto& results = check_->Results();
  // shown_results_ counts rows already added, so each result gets one row and older rows are never
  // rebuilt.
  for (; shown_results_ < results.size(); ++shown_results_) {
    const diagnostics::TCheckResult& r = results[shown_results_];
    const int row = Table_results->rowCount();
    Table_results->insertRow(row);
    const QStringList cells = {PositionText(r.name),
                               r.measured ? Num(r.w, 3) : QStringLiteral("-"),
                               r.measured ? Num(r.load_error_kg, 3) : QStringLiteral("-"),
                               r.measured && !r.empty ? Num(r.load_error_pct, 2) : QStringLiteral("-"),
                               r.measured && !r.empty ? Num(r.position_error_mm, 1) : QStringLiteral("-"),
                               Text(!r.tried ? kTextNotTried : r.pass ? kTextPass : kTextFail)};
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      // Tooltip order: an untried step's message, then a measured step's message or "not placed",
      // then the empty plate's reading before the zero.
      if (!r.tried) item->setToolTip(QString::fromStdString(r.message));
      else if (!r.message.empty()) item->setToolTip(r.measured ? QString::fromStdString(r.message) : Text(kTextNotPlaced));
      else if (r.empty && r.empty_found) item->setToolTip(Text(kTextBeforeZero) + Num(r.before_zero_kg, 3) + " kg");
      if (c == 5) item->setForeground(!r.tried ? QColor(96, 96, 96) : r.pass ? QColor(0, 128, 0) : QColor(200, 0, 0));
      Table_results->setItem(row, c, item);
    }
  }
  if (phase == Phase::kDone) {
    // A cancelled check has no report.
    Button_report->setEnabled(!check_->Stopped());
    Button_start->setEnabled(true);
    Edit_weight->setEnabled(true);
  }
}

// Builds the header, a fixed-width table of the results, any before-zero readings and the verdict.
// These lines are painted into both report files.
QStringList TForm_check::ReportLines() const {
  QStringList lines;
  if (!check_) return lines;
  std::string serial, firmware;
  if (kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list) {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
    for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
      if (t == nullptr || t->Name_KVAD != device_) continue;
      serial = t->parameter.Serial;
      // The firmware text is the version, plus " R" and the revision and the date in brackets,
      // each only when not empty.
      firmware = t->parameter.version + (t->parameter.revision.empty() ? "" : " R" + t->parameter.revision) +
                 (t->parameter.podate.empty() ? "" : " (" + t->parameter.podate + ")");
      break;
    }
  }
  const diagnostics::TCheckOptions& o = check_->Options();
  lines << Text(kTextDevice) + QString::fromStdString(device_) << Text(kTextSerial) + QString::fromStdString(serial)
        << Text(kTextFirmware) + QString::fromStdString(firmware) << Text(kTextDate) + QString::fromStdString(date_)
        << Text(kTextWeight) + Num(o.weight_kg, 3) + " kg"
        << Text(kTextTolerances) + Text(kTextLoadWithin) + Num(check_->LoadTolerance(), 3) + " kg" + Text(kTextPositionWithin) +
               Num(o.settings.PositionToleranceMm, 1) + " mm"
        << Text(kTextEmptyLimit).arg(Num(o.settings.EmptyLimitKg, 2)) << QString();
  // cell pads or cuts a text to w characters and adds one space, so the columns line up in the
  // fixed-width font.
  const auto cell = [](const QString& s, int w) { return s.leftJustified(w, ' ', true) + ' '; };
  lines << cell(Text(kTextColumnPosition), 12) + cell(Text(kTextColumnLoad), 12) + cell(Text(kTextColumnErrorKg), 11) + cell(Text(kTextColumnErrorPct), 10) +
               cell(Text(kTextColumnErrorMm), 11) + Text(kTextColumnResult);
  for (const diagnostics::TCheckResult& r : check_->Results()) {
    lines << cell(PositionText(r.name), 12) + cell(r.measured ? Num(r.w, 3) : "-", 12) +
                 cell(r.measured ? Num(r.load_error_kg, 3) : "-", 11) +
                 cell(r.measured && !r.empty ? Num(r.load_error_pct, 2) : "-", 10) +
                 cell(r.measured && !r.empty ? Num(r.position_error_mm, 1) : "-", 11) +
                 Text(!r.tried ? kTextNotTried : r.pass ? kTextPass : kTextFail);
  }
  for (const diagnostics::TCheckResult& r : check_->Results()) {
    // Each empty step that found a before-zero reading adds its own line.
    if (r.empty && r.empty_found) lines << QString() << Text(kTextBeforeZero) + Num(r.before_zero_kg, 3) + " kg";
  }
  lines << QString() << Text(kTextVerdict) + Text(check_->Passed() ? kTextPass : kTextFail);
  return lines;
}

bool TForm_check::SaveReport(const QString& pdf_path, QString& error) {
  // An unfinished or cancelled check has no report.
  if (!Finished() || check_->Stopped()) return false;
  const QStringList lines = ReportLines();
  QByteArray pdf_bytes;
  {
    QBuffer buffer(&pdf_bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // At 150 dpi an A4 page is 1240 x 1754 pixels, the same size as the PNG below, so both show
    // the same layout.
    pdf.setResolution(150);
    pdf.setTitle(Text(kTextTitle));
    QPainter p;
    if (!p.begin(&pdf)) {
      error = Text(kTextReportNotSaved) + pdf_path;
      return false;
    }
    PaintReport(p, QRect(0, 0, pdf.width(), pdf.height()), lines);
    p.end();
  }
  QImage image(1240, 1754, QImage::Format_RGB32);
  {
    QPainter p(&image);
    PaintReport(p, image.rect(), lines);
  }
  QByteArray png_bytes;
  {
    QBuffer buffer(&png_bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  const QFileInfo info(pdf_path);
  // The PNG goes beside the PDF with the same base name, so /r/check.pdf gives /r/check.png.
  const QString png = info.path() + '/' + info.completeBaseName() + ".png";
  // An empty buffer means painting or encoding failed, and that file is named in the error.
  if (pdf_bytes.isEmpty() || png_bytes.isEmpty()) {
    error = Text(kTextReportNotSaved) + (pdf_bytes.isEmpty() ? pdf_path : png);
    return false;
  }
  std::string reason;
  // Both files are handed over in one call.
  if (!sistem_my::WriteOutputFiles({{pdf_path.toStdString(), pdf_bytes.toStdString()}, {png.toStdString(), png_bytes.toStdString()}},
                                   reason)) {
    error = Text(kTextReportNotSaved) + QString::fromStdString(reason);
    return false;
  }
  return true;
}

void TForm_check::ReportClick() {
  // check.pdf is the name suggested in the dialog, and a cancelled dialog gives an empty path.
  const QString path = QFileDialog::getSaveFileName(this, Text(kTextSaveReport), QStringLiteral("check.pdf"),
                                                    QStringLiteral("PDF (*.pdf)"));
  if (path.isEmpty()) return;
  QString error;
  if (!SaveReport(path, error)) Label_prompt->setText(error);
  else Label_prompt->setText(Text(kTextReportSaved) + path);
}

}  // namespace diagnostics_unit
