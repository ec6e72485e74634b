/*
 * Runs a balance examination session in a window of two tabs. On the session tab the operator
 * picks a subject and a protocol, Begin opens a session in the store and builds a SessionRunner,
 * and Timer1 polls every 100 ms: it copies new rows from the platform's data thread into the live
 * trail and, while an attempt records, into the recorder, then advances the runner and reacts to
 * its events. A finished recording goes through SaveAttempt into the store and the results grid.
 * Repeat, Keep and Skip change the runner only after the store has accepted the mark. runner_,
 * session_, held_, results_, skipped_ and last_saved_condition_ carry the session between these
 * handlers. The history tab charts one measure per protocol condition across the subject's
 * sessions, with the MDC band the verdicts compare against.
 */
#include "clinic_unit/form_session.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "clinic/files.h"
#include "clinic_unit/report.h"
#include "clinic_unit/texts.h"
#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/form_kvad_hid.h"
#include "languages_unit/language_array.h"
#include "sistem_my/clock.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"

namespace clinic_unit {

// The window that registers itself here is the first one constructed while this is null; its
// destructor clears it only if it is still the registered one.
TForm_session* Form_session = nullptr;
// Goes through DataFolderInputOf to ChooseDataFolder each time OpenStore runs, so it must be set
// before the first show that opens the store.
std::string TForm_session::DataDir;

namespace {

// One Timer1 pass per tick, so ten sample pulls, runner updates and redraws a second.
constexpr int kTickMs = 100;
// The live trail keeps this much (s).
constexpr double kLiveWindowS = 10;

// The parent takes ownership under Qt's parent rule, so nothing here is deleted by hand; the
// object name lets the widget be found by name.
QLabel* NewLabel(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  return l;
}

QPushButton* NewButton(const char* name, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  return b;
}

// Grids start with no rows, cannot be edited, select whole rows one at a time, hide the row
// numbers and draw 20 px rows.
QTableWidget* NewGrid(const char* name, int columns, QWidget* parent) {
  auto* g = new QTableWidget(0, columns, parent);
  g->setObjectName(name);
  g->verticalHeader()->hide();
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setAlternatingRowColors(true);
  g->horizontalHeader()->setStretchLastSection(true);
  g->verticalHeader()->setDefaultSectionSize(20);
  return g;
}

// The grid takes ownership of the new item and replaces any item already in that cell; right
// alignment is used for numbers.
void SetCell(QTableWidget* g, int row, int column, const QString& text, bool right = false) {
  auto* item = new QTableWidgetItem(text);
  if (right) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  g->setItem(row, column, item);
}

// Parses the store's ISO date texts; every date shown or charted on the history tab goes through
// here.
QDateTime DateOf(const std::string& iso) { return QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate); }

// The operator's name as the settings file gives it ([Clinic] Operator).
QString OperatorSetting() {
  // Read fresh from the settings file on each call; any exception is passed to Caught and gives an
  // empty name. The cut to 80 characters matches Edit_operator's maximum length.
  try {
    general_var::TIniFile ini(general_var::Parametrs_FileName(""));
    return QString::fromStdString(ini.ReadString("Clinic", "Operator", "")).left(80);
  } catch (...) {
    sistem_my::Caught();
    return {};
  }
}

// Writes only when the value differs from what is stored, so an editingFinished with an unchanged
// name touches no file.
void SaveOperatorSetting(const QString& name) {
  try {
    general_var::TIniFile ini(general_var::Parametrs_FileName(""));
    if (QString::fromStdString(ini.ReadString("Clinic", "Operator", "")) != name)
      ini.WriteString("Clinic", "Operator", name.toStdString());  // a failure is said by the save queue
  } catch (...) {
    sistem_my::Caught();
  }
}

// What the wait before an attempt tells the person on the plate.
QString StandingText(const clinic::SessionRunner& runner) {
  // For kNotSubject the load on the plate and the subject's body mass are both shown rounded to
  // whole numbers, so the operator sees why the wait goes on; every other state reads as a request
  // to stand still.
  switch (runner.Standing()) {
    case clinic::StandingGate::State::kEmpty: return T(kTextStepOn);
    case clinic::StandingGate::State::kNotSubject:
      return Tf(kTextNotSubject, {Num(runner.StandingLoad(), 0), Num(runner.BodyMass(), 0)});
    default: return T(kTextStandStill);
  }
}

}  // namespace

// ---- the subject dialog ------------------------------------------------------------------

TSubjectDialog::TSubjectDialog(QWidget* parent) : QDialog(parent) {
  // The spin boxes' minimums (1899, 39, 9) each sit one step below the valid range and show as
  // "not given"; Take turns a value below 1900, 40 or 10 into 0.
  setObjectName("Form_subject");
  setWindowTitle(T(kTextNewSubject));
  Edit_code = new QLineEdit(this);
  Edit_code->setObjectName("Edit_code");
  Edit_code->setMaxLength(40);
  SpinEdit_birthYear = new QSpinBox(this);
  SpinEdit_birthYear->setObjectName("SpinEdit_birthYear");
  SpinEdit_birthYear->setRange(1899, 2100);
  SpinEdit_birthYear->setSpecialValueText(T(kTextNotGiven));
  SpinEdit_birthYear->setValue(1899);
  ComboBox_sex = new QComboBox(this);
  ComboBox_sex->setObjectName("ComboBox_sex");
  // The order of these items must match kSex in Take: index 0 "not given", then female, male,
  // other.
  ComboBox_sex->addItems({T(kTextNotGiven), T(kTextFemale), T(kTextMale), T(kTextOther)});
  SpinEdit_height = new QDoubleSpinBox(this);
  SpinEdit_height->setObjectName("SpinEdit_height");
  SpinEdit_height->setRange(39, 250);
  SpinEdit_height->setDecimals(1);
  SpinEdit_height->setSpecialValueText(T(kTextNotGiven));
  SpinEdit_height->setValue(39);
  SpinEdit_mass = new QDoubleSpinBox(this);
  SpinEdit_mass->setObjectName("SpinEdit_mass");
  SpinEdit_mass->setRange(9, 400);
  SpinEdit_mass->setDecimals(1);
  SpinEdit_mass->setSpecialValueText(T(kTextNotGiven));
  SpinEdit_mass->setValue(9);
  Label_error = NewLabel("Label_error", this);
  Label_error->setStyleSheet(QStringLiteral("color: #b00020"));
  Label_error->setWordWrap(true);
  Button_ok = NewButton("Button_ok", this);
  Button_ok->setText(QStringLiteral("OK"));
  Button_ok->setDefault(true);
  Button_cancel = NewButton("Button_cancel", this);
  Button_cancel->setText(T(kTextCancel));
  auto* form = new QFormLayout();
  form->addRow(T(kTextCode), Edit_code);
  form->addRow(T(kTextBirthYear), SpinEdit_birthYear);
  form->addRow(T(kTextSex), ComboBox_sex);
  form->addRow(T(kTextHeight), SpinEdit_height);
  form->addRow(T(kTextMass), SpinEdit_mass);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(Button_ok);
  buttons->addWidget(Button_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Label_error);
  layout->addLayout(buttons);
  // OK only accepts; the check happens in the accepted handler that Button_addSubjectClick
  // connects, which calls Take and reopens the dialog when it refuses.
  connect(Button_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TSubjectDialog::Take(clinic::Subject& s) {
  // Reset first, so no field of an earlier subject survives a second call.
  s = clinic::Subject();
  s.code = Edit_code->text().trimmed().toStdString();
  // The "not given" value 1899 becomes 0; 1950 is kept as it is.
  s.birth_year = SpinEdit_birthYear->value() >= 1900 ? SpinEdit_birthYear->value() : 0;
  static const char* const kSex[] = {"", "female", "male", "other"};
  // The clamp maps a missing selection (-1) to index 0, the empty text.
  s.sex = kSex[std::clamp(ComboBox_sex->currentIndex(), 0, 3)];
  // A height left at 39 (not given) becomes 0; 175.5 is kept.
  s.height_cm = SpinEdit_height->value() >= 40 ? SpinEdit_height->value() : 0;
  s.mass_kg = SpinEdit_mass->value() >= 10 ? SpinEdit_mass->value() : 0;
  std::string why;
  // The code is checked before the other fields; only the first fault found is shown in
  // Label_error, and false keeps the dialog's input for another try.
  if (const clinic::CodeFault fault = clinic::SubjectCodeFault(s.code); fault != clinic::CodeFault::kNone) {
    ShowError(CodeFaultText(fault));
    return false;
  }
  if (!clinic::ValidSubjectFields(s, &why)) {
    ShowError(QString::fromStdString(why));
    return false;
  }
  return true;
}

void TSubjectDialog::ShowError(const QString& text) { Label_error->setText(text); }

// ---- the window -------------------------------------------------------------------------------

TForm_session::TForm_session(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Form_session");
  // Closing this window does not end the application when other windows are closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(1240, 700);
  // The questions of Repeat and End go through Ask; they test it before calling, so an empty Ask
  // lets both go on without asking.
  Ask = [this](const QString& question) {
    return QMessageBox::question(this, T(kTextCaption), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  // The live trail keeps kLiveWindowS seconds, low-pass filtered, with the prediction ellipse
  // method.
  live_.SetOptions({kLiveWindowS, balance::Filter::kLowpass, balance::EllipseMethod::kPrediction});

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  auto* session_page = new QWidget(PageControl);
  auto* history_page = new QWidget(PageControl);
  // Tab texts are left empty here and set by ApplyTexts.
  PageControl->addTab(session_page, QString());
  PageControl->addTab(history_page, QString());

  // Subject and protocol.
  Label_subject = NewLabel("Label_subject", session_page);
  ComboBox_subject = new QComboBox(session_page);
  ComboBox_subject->setObjectName("ComboBox_subject");
  ComboBox_subject->setMinimumWidth(160);
  Button_addSubject = NewButton("Button_addSubject", session_page);
  Label_protocol = NewLabel("Label_protocol", session_page);
  ComboBox_protocol = new QComboBox(session_page);
  ComboBox_protocol->setObjectName("ComboBox_protocol");
  ComboBox_protocol->setMinimumWidth(200);
  Button_begin = NewButton("Button_begin", session_page);
  Label_operator = NewLabel("Label_operator", session_page);
  Edit_operator = new QLineEdit(session_page);
  Edit_operator->setObjectName("Edit_operator");
  Edit_operator->setMaxLength(80);
  Edit_operator->setMinimumWidth(140);
  auto* top = new QHBoxLayout();
  top->addWidget(Label_subject);
  top->addWidget(ComboBox_subject);
  top->addWidget(Button_addSubject);
  top->addSpacing(20);
  top->addWidget(Label_protocol);
  top->addWidget(ComboBox_protocol);
  top->addWidget(Button_begin);
  top->addStretch(1);
  top->addWidget(Label_operator);
  top->addWidget(Edit_operator);

  // The display: statokinesigram, or the targets of a los condition.
  Stack_display = new QStackedWidget(session_page);
  Stack_display->setObjectName("Stack_display");
  Image_statokinesigram = new balance_unit::TStatokinesigram(Stack_display);
  Image_statokinesigram->setObjectName("Image_statokinesigram");
  // The statokinesigram draws live_'s trail directly; Timer1Timer only feeds live_ and sets the
  // scene.
  Image_statokinesigram->SetTrail(&live_.Trail());
  Image_targets = new TTargetView(Stack_display);
  Image_targets->setObjectName("Image_targets");
  // Page 0 is the statokinesigram, page 1 the targets; ShowStep switches to 1 for a los condition.
  Stack_display->addWidget(Image_statokinesigram);
  Stack_display->addWidget(Image_targets);
  CheckBox_fixedScale = new QCheckBox(session_page);
  CheckBox_fixedScale->setObjectName("CheckBox_fixedScale");
  // Checked by default; Timer1Timer passes kFixedHalfMm to the scene while it is checked and 0
  // otherwise.
  CheckBox_fixedScale->setChecked(true);

  // The step.
  Label_step = NewLabel("Label_step", session_page);
  Label_step->setWordWrap(true);
  QFont bold = Label_step->font();
  bold.setBold(true);
  Label_step->setFont(bold);
  Label_instruction = NewLabel("Label_instruction", session_page);
  Label_instruction->setWordWrap(true);
  Label_plan = NewLabel("Label_plan", session_page);
  Label_plan->setWordWrap(true);
  Label_plan->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label_plan->setTextFormat(Qt::RichText);
  Label_countdown = NewLabel("Label_countdown", session_page);
  QFont big = Label_countdown->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.5);
  Label_countdown->setFont(big);
  // A flagged attempt's flags are said there: they wrap, never widen the panel.
  Label_countdown->setWordWrap(true);
  ProgressBar_step = new QProgressBar(session_page);
  ProgressBar_step->setObjectName("ProgressBar_step");
  // Per mille: Timer1Timer sets it from the share of the recording already done, and it is reset
  // to 0 after a save or an end.
  ProgressBar_step->setRange(0, 1000);
  ProgressBar_step->setTextVisible(false);
  ProgressBar_step->setMaximumHeight(10);
  Button_start = NewButton("Button_start", session_page);
  Button_repeat = NewButton("Button_repeat", session_page);
  Button_keep = NewButton("Button_keep", session_page);
  Edit_skipReason = new QLineEdit(session_page);
  Edit_skipReason->setObjectName("Edit_skipReason");
  Edit_skipReason->setMaxLength(200);
  // Typing goes there only when the operator means to skip.
  Edit_skipReason->setFocusPolicy(Qt::ClickFocus);
  Button_skip = NewButton("Button_skip", session_page);
  Button_end = NewButton("Button_end", session_page);
  Label_remark = NewLabel("Label_remark", session_page);
  Edit_remark = new QLineEdit(session_page);
  Edit_remark->setObjectName("Edit_remark");
  Edit_remark->setMaxLength(200);
  GroupBox_results = new QGroupBox(session_page);
  GroupBox_results->setObjectName("GroupBox_results");
  // Four columns until Begin, which rebuilds them as condition, attempt, up to five measures,
  // quality and remark.
  Grid_results = NewGrid("Grid_results", 4, GroupBox_results);
  Grid_results->setWordWrap(false);
  Grid_results->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  Label_summary = NewLabel("Label_summary", GroupBox_results);
  Label_summary->setWordWrap(true);
  Label_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* results_layout = new QVBoxLayout(GroupBox_results);
  results_layout->addWidget(Grid_results, 1);
  results_layout->addWidget(Label_summary);
  Label_status = NewLabel("Label_status", session_page);
  Label_status->setWordWrap(true);

  auto* steps = new QGridLayout();
  steps->addWidget(Label_step, 0, 0, 1, 4);
  steps->addWidget(Label_instruction, 1, 0, 1, 4);
  steps->addWidget(Label_countdown, 2, 0, 1, 4);
  steps->addWidget(ProgressBar_step, 3, 0, 1, 4);
  steps->addWidget(Button_start, 4, 0);
  steps->addWidget(Button_repeat, 4, 1);
  steps->addWidget(Button_keep, 4, 2);
  steps->addWidget(Button_end, 4, 3);
  steps->addWidget(Edit_skipReason, 5, 0, 1, 3);
  steps->addWidget(Button_skip, 5, 3);
  steps->addWidget(Label_remark, 6, 0);
  steps->addWidget(Edit_remark, 6, 1, 1, 3);
  auto* right = new QVBoxLayout();
  right->addLayout(steps);
  right->addWidget(Label_plan);
  right->addWidget(GroupBox_results, 1);
  auto* panel = new QWidget(session_page);
  panel->setLayout(right);
  // The step panel keeps a fixed width so long texts wrap instead of squeezing the display.
  panel->setFixedWidth(560);
  right->setContentsMargins(0, 0, 0, 0);
  auto* display = new QVBoxLayout();
  display->addWidget(Stack_display, 1);
  display->addWidget(CheckBox_fixedScale);
  auto* middle = new QHBoxLayout();
  middle->addLayout(display, 1);
  middle->addWidget(panel);
  auto* session_layout = new QVBoxLayout(session_page);
  session_layout->addLayout(top);
  session_layout->addLayout(middle, 1);
  session_layout->addWidget(Label_status);

  // History.
  Grid_sessions = NewGrid("Grid_sessions", 3, history_page);
  Grid_sessions->setMaximumHeight(150);
  Label_measure = NewLabel("Label_measure", history_page);
  ComboBox_measure = new QComboBox(history_page);
  ComboBox_measure->setObjectName("ComboBox_measure");
  Label_condition = NewLabel("Label_condition", history_page);
  ComboBox_condition = new QComboBox(history_page);
  ComboBox_condition->setObjectName("ComboBox_condition");
  ComboBox_condition->setMinimumWidth(260);
  Button_report = NewButton("Button_report", history_page);
  // The view takes the new chart; ShowChart reuses that same chart and replaces only its series
  // and axes.
  Chart_history = new QChartView(new QChart(), history_page);
  Chart_history->setObjectName("Chart_history");
  Chart_history->setRenderHint(QPainter::Antialiasing, true);
  Chart_history->setMinimumHeight(240);
  // Seven columns, matching the header labels set in ApplyTexts and the cells ShowChart fills.
  Grid_history = NewGrid("Grid_history", 7, history_page);
  Grid_history->setMaximumHeight(150);
  Edit_comment = new QLineEdit(history_page);
  Edit_comment->setObjectName("Edit_comment");
  Edit_comment->setMaxLength(300);
  Edit_comment->setMinimumWidth(220);
  Label_formula = NewLabel("Label_formula", history_page);
  Label_formula->setWordWrap(true);
  auto* choose = new QHBoxLayout();
  choose->addWidget(Label_measure);
  choose->addWidget(ComboBox_measure);
  choose->addSpacing(16);
  choose->addWidget(Label_condition);
  choose->addWidget(ComboBox_condition);
  choose->addStretch(1);
  choose->addWidget(Edit_comment);
  choose->addWidget(Button_report);
  auto* history_layout = new QVBoxLayout(history_page);
  history_layout->addWidget(Grid_sessions);
  history_layout->addLayout(choose);
  history_layout->addWidget(Chart_history, 1);
  history_layout->addWidget(Label_formula);
  history_layout->addWidget(Grid_history);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTickMs);
  // Started in FormShow and stopped in closeEvent; Timer1Timer is also called directly from
  // FormShow and on a scale toggle.
  connect(Timer1, &QTimer::timeout, this, &TForm_session::Timer1Timer);
  connect(Button_addSubject, &QPushButton::clicked, this, &TForm_session::Button_addSubjectClick);
  connect(Button_begin, &QPushButton::clicked, this, &TForm_session::Button_beginClick);
  connect(Button_start, &QPushButton::clicked, this, &TForm_session::Button_startClick);
  connect(Button_repeat, &QPushButton::clicked, this, &TForm_session::Button_repeatClick);
  connect(Button_keep, &QPushButton::clicked, this, &TForm_session::Button_keepClick);
  connect(Button_skip, &QPushButton::clicked, this, &TForm_session::Button_skipClick);
  connect(Button_end, &QPushButton::clicked, this, &TForm_session::Button_endClick);
  connect(Button_report, &QPushButton::clicked, this, &TForm_session::Button_reportClick);
  // LoadSubjects refills this box with its signals blocked and then calls ComboBox_subjectChange
  // itself, so a reload refreshes once.
  connect(ComboBox_subject, &QComboBox::currentIndexChanged, this, &TForm_session::ComboBox_subjectChange);
  connect(ComboBox_measure, &QComboBox::currentIndexChanged, this, &TForm_session::ComboBox_measureChange);
  connect(ComboBox_condition, &QComboBox::currentIndexChanged, this, [this] { ShowChart(); });
  connect(ComboBox_protocol, &QComboBox::currentIndexChanged, this, [this] { ShowPlan(); });
  // A scale toggle redraws at once instead of waiting for the next tick.
  connect(CheckBox_fixedScale, &QCheckBox::toggled, this, [this] { Timer1Timer(); });
  // Each keystroke in the reason re-runs ShowStep, which enables Skip only for a non-blank reason.
  connect(Edit_skipReason, &QLineEdit::textChanged, this, [this] { ShowStep(); });
  // The name is saved with its spaces collapsed, once editing ends.
  connect(Edit_operator, &QLineEdit::editingFinished, this, [this] { SaveOperatorSetting(Edit_operator->text().simplified()); });

  // Each item keeps the measure's name as its data; ApplyTexts gives it the shown text and tool
  // tip.
  for (const clinic::MeasureInfo& m : clinic::Measures()) ComboBox_measure->addItem(QString(), QString(m.name));
  ApplyTexts();
  ShowStep();
  // ApplyTexts and ShowStep run before the first show, so the buttons start labelled and disabled.
  if (Form_session == nullptr) Form_session = this;
}

TForm_session::~TForm_session() {
  if (Form_session == this) Form_session = nullptr;
}

void TForm_session::ApplyTexts() {
  // Remembers the caption in the current language; Timer1Timer compares it on each tick and
  // reapplies all texts when the language has changed.
  texts_language_ = languages_unit::language_text(kTextCaption);
  setWindowTitle(T(kTextCaption));
  PageControl->setTabText(0, T(kTextSession));
  PageControl->setTabText(1, T(kTextHistory));
  Label_subject->setText(T(kTextSubject));
  Button_addSubject->setText(T(kTextAdd));
  Label_protocol->setText(T(kTextProtocol));
  Button_begin->setText(T(kTextBegin));
  Button_start->setText(T(kTextStart));
  Button_repeat->setText(T(kTextRepeat));
  Button_keep->setText(T(kTextKeep));
  Button_skip->setText(T(kTextSkip));
  Edit_skipReason->setPlaceholderText(T(kTextSkipReason));
  Button_end->setText(T(kTextEnd));
  Label_remark->setText(T(kTextRemark));
  Label_operator->setText(T(kTextOperator));
  CheckBox_fixedScale->setText(Tf(kTextFixedScale, {Num(kFixedHalfMm, 0)}));
  Edit_comment->setPlaceholderText(T(kTextSessionComment));
  GroupBox_results->setTitle(T(kTextResults));
  // Only the four starting columns are named here; once Begin has added measure columns they keep
  // their own headers.
  if (Grid_results->columnCount() == 4) {
    Grid_results->setHorizontalHeaderLabels({T(kTextCondition), T(kTextAttempt), T(kTextQuality), T(kTextRemarkColumn)});
  }
  Grid_sessions->setHorizontalHeaderLabels({T(kTextDate), T(kTextProtocol), T(kTextAttempts)});
  Grid_history->setHorizontalHeaderLabels({T(kTextDate), T(kTextAttempts), T(kTextValues), T(kTextMean), T(kTextChange),
                                           T(kTextVerdict), T(kTextRemarks)});
  Label_measure->setText(T(kTextMeasure));
  Label_condition->setText(T(kTextCondition));
  Button_report->setText(T(kTextReport));
  // Names and tool tips come from each item's measure name, so they follow the language without
  // rebuilding the list.
  for (int i = 0; i < ComboBox_measure->count(); ++i) {
    const std::string m = ComboBox_measure->itemData(i).toString().toStdString();
    ComboBox_measure->setItemText(i, MeasureName(m));
    ComboBox_measure->setItemData(i, MeasureReading(m), Qt::ToolTipRole);
  }
  // Protocols no longer found in protocols_ keep their earlier text.
  for (int i = 0; i < ComboBox_protocol->count(); ++i) {
    if (const clinic::Protocol* p = clinic::FindProtocol(protocols_, ComboBox_protocol->itemData(i).toString().toStdString()))
      ComboBox_protocol->setItemText(i, TitleOf(*p));
  }
  ShowPlan();
}

void TForm_session::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only non-spontaneous shows run FormShow, so a show that comes from the window system does not
  // reopen or reload anything.
  if (!event->spontaneous()) FormShow();
}

void TForm_session::closeEvent(QCloseEvent* event) {
  // A running attempt is called off; the saved ones stay.
  if (runner_) runner_->Abort();
  recorder_.Abort();
  clinic::SimTarget(Name_KVAD, std::nullopt);
  hold_.Release();
  Timer1->stop();
  ShowStep();
  event->accept();
}

void TForm_session::FormShow() {
  sistem_my::FitToScreen(this);
  // Filled from the settings only while empty, so a name typed earlier survives hiding and showing
  // the window.
  if (Edit_operator->text().isEmpty()) Edit_operator->setText(OperatorSetting());
  ApplyTexts();
  // The store is opened on the first show that succeeds; after a failure store_ stays null, the
  // error is in the status line, and the next show tries again.
  if (!store_ && OpenStore()) {
    LoadProtocols();
    LoadSubjects();
  }
  Timer1->start();
  // One pass at once, so the display is filled before the first 100 ms tick.
  Timer1Timer();
}

bool TForm_session::OpenStore() {
  const std::string dir = clinic::ChooseDataFolder(clinic::DataFolderInputOf(DataDir));
  std::string error;
  // A null store means failure, with error telling why.
  store_ = clinic::Store::Open(dir, error);
  if (!store_) {
    SetStatus(QString::fromStdString(error));
    return false;
  }
  SetStatus(Tf(kTextDataFolder, {QString::fromStdString(dir)}));
  return true;
}

void TForm_session::LoadProtocols() {
  std::vector<std::string> problems;
  // Every problem met while loading is collected, but only the first one reaches the status line.
  protocols_ = clinic::LoadProtocols(clinic::ProtocolFolders(store_->DataDir()), &problems);
  // The Romberg test first: the one a clinic runs most.
  std::stable_partition(protocols_.begin(), protocols_.end(), [](const clinic::Protocol& p) { return p.name == "romberg"; });
  // Signals are blocked so ShowPlan runs once after the refill, not once per item.
  ComboBox_protocol->blockSignals(true);
  ComboBox_protocol->clear();
  for (const clinic::Protocol& p : protocols_) ComboBox_protocol->addItem(TitleOf(p), QString::fromStdString(p.name));
  ComboBox_protocol->blockSignals(false);
  ShowPlan();
  if (!problems.empty()) SetStatus(QString::fromStdString(problems.front()));
}

void TForm_session::LoadSubjects(const std::string& select) {
  if (!store_) return;
  std::string error;
  const std::vector<clinic::Subject> all = store_->Subjects(error);
  // An empty select keeps the current subject; otherwise the given code is chosen, as after adding
  // a subject.
  const QString keep = select.empty() ? ComboBox_subject->currentData().toString() : QString::fromStdString(select);
  ComboBox_subject->blockSignals(true);
  ComboBox_subject->clear();
  for (const clinic::Subject& s : all) {
    QString text = QString::fromStdString(s.code);
    if (s.birth_year) text += QStringLiteral(" (") + QString::number(s.birth_year) + QStringLiteral(")");
    ComboBox_subject->addItem(text, QString::fromStdString(s.code));
  }
  const int at = ComboBox_subject->findData(keep);
  // When the kept code is gone, the first subject is chosen; with no subjects the box has no
  // selection (-1).
  ComboBox_subject->setCurrentIndex(at >= 0 ? at : (ComboBox_subject->count() ? 0 : -1));
  ComboBox_subject->blockSignals(false);
  if (!error.empty()) SetStatus(QString::fromStdString(error));
  // Called by hand because the signals were blocked during the refill.
  ComboBox_subjectChange();
}

// Looked up in the store on each call by the code stored as the item's data; no store or no
// selection gives nullopt.
std::optional<clinic::Subject> TForm_session::Subject() const {
  if (!store_ || ComboBox_subject->currentIndex() < 0) return std::nullopt;
  std::string error;
  return store_->FindSubject(ComboBox_subject->currentData().toString().toStdString(), error);
}

// Both items are found before either box moves, so a missing subject or protocol changes neither;
// setting the indexes fires the usual change handlers.
bool TForm_session::Choose(const std::string& code, const std::string& protocol) {
  const int s = ComboBox_subject->findData(QString::fromStdString(code));
  const int p = ComboBox_protocol->findData(QString::fromStdString(protocol));
  if (s < 0 || p < 0) return false;
  ComboBox_subject->setCurrentIndex(s);
  ComboBox_protocol->setCurrentIndex(p);
  return true;
}

void TForm_session::SetStatus(const QString& text) {
  // Setting only changed text avoids needless relayout, since Timer1Timer calls this on each tick
  // without a platform.
  if (Label_status->text() != text) Label_status->setText(text);
}

// ---- subjects ---------------------------------------------------------------------------------

void TForm_session::Button_addSubjectClick() {
  if (!store_) return;
  // Only one dialog exists at a time; the previous one is deleted before a new one is made.
  delete SubjectDialog;
  SubjectDialog = new TSubjectDialog(this);
  SubjectDialog->setWindowModality(Qt::WindowModal);
  // The same dialog stays open on failure, so the typed values remain: a refused Take shows its
  // fault, a refused AddSubject the store's error. On success the creation time is stamped and the
  // subject list reloads with the new code selected.
  connect(SubjectDialog, &QDialog::accepted, this, [this] {
    clinic::Subject s;
    std::string error;
    if (!SubjectDialog->Take(s)) {
      SubjectDialog->open();
      return;
    }
    s.created = sistem_my::IsoLocalTime(sistem_my::clock().now());
    if (!store_->AddSubject(s, error)) {
      SubjectDialog->ShowError(QString::fromStdString(error));
      SubjectDialog->open();
      return;
    }
    LoadSubjects(s.code);
  });
  SubjectDialog->open();
}

void TForm_session::ComboBox_subjectChange() {
  // A new subject refreshes the sessions, the history and the buttons, in that order.
  ShowSessions();
  ShowHistory();
  ShowStep();
}

// ---- the course of the session ---------------------------------------------------------------------

void TForm_session::Button_beginClick() {
  // The checks run in order: an open store, a chosen subject, a known protocol, a platform stream
  // no one else holds; only then does the store begin the session.
  if (!store_) return;
  const std::optional<clinic::Subject> s = Subject();
  if (!s) {
    SetStatus(T(kTextChooseSubject));
    return;
  }
  const clinic::Protocol* p = clinic::FindProtocol(protocols_, ComboBox_protocol->currentData().toString().toStdString());
  if (p == nullptr) return;
  // A non-empty holder is the name of whoever holds the stream, shown so the operator knows who to
  // wait for.
  if (const std::string holder = kvad_hid::StreamHolder(Name_KVAD); !holder.empty()) {
    SetStatus(Tf(kTextOtherRecords, {QString::fromStdString(holder)}));
    return;
  }
  std::string text, error;
  // The protocol's text is read up to kProtocolMaxBytes; a failed read only empties it and the
  // session still begins. An empty text makes ProtocolOf fall back to today's loaded file for this
  // session.
  if (!clinic::ReadSmallFile(p->file, clinic::kProtocolMaxBytes, text, error)) text.clear();
  clinic::SessionRow row;
  if (!store_->BeginSession(*s, *p, text, sistem_my::IsoLocalTime(sistem_my::clock().now()), row, error)) {
    SetStatus(QString::fromStdString(error));
    return;
  }
  // State changes only after the store accepted the session: the platform is held, any repeat or
  // flagged attempt of an earlier session is forgotten, and a negative countdown_ms counts as 0.
  session_ = row;
  hold_ = kvad_hid::StreamHold(Name_KVAD, T(kTextCaption).toStdString());
  last_saved_condition_.clear();
  held_.reset();
  runner_ = std::make_unique<clinic::SessionRunner>(*p, static_cast<uint32_t>(std::max(0, countdown_ms)), s->mass_kg);
  clinic::SimCondition(Name_KVAD, p->conditions.front().eyes_closed, p->conditions.front().foam, s->mass_kg);
  results_.clear();
  skipped_.clear();
  Grid_results->setRowCount(0);
  Label_summary->clear();
  // Columns: condition, attempt, the protocol's measures (name over its
  // unit, the plain reading as the tool tip), quality, remark.
  std::vector<std::string> measures;
  // The union of all conditions' measures in first-seen order, cut to five: conditions with [a, b]
  // and [b, c] give a, b, c.
  for (const clinic::Condition& c : p->conditions) {
    for (const std::string& m : c.measures) {
      if (std::find(measures.begin(), measures.end(), m) == measures.end()) measures.push_back(m);
    }
  }
  if (measures.size() > 5) measures.resize(5);
  const int n = static_cast<int>(measures.size());
  Grid_results->setColumnCount(4 + n);
  Grid_results->setHorizontalHeaderItem(0, new QTableWidgetItem(T(kTextCondition)));
  Grid_results->setHorizontalHeaderItem(1, new QTableWidgetItem(T(kTextAttempt)));
  QStringList names;
  for (int i = 0; i < n; ++i) {
    const std::string& m = measures[static_cast<size_t>(i)];
    // Words on lines of their own, so a narrow column never cuts a word.
    QString name = MeasureName(m);
    QStringList lines;
    // Words share a line while it stays within 12 characters: "Sway path length" gives "Sway path"
    // (9), then "length" on its own, since 9 + 1 + 6 = 16.
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (!lines.isEmpty() && lines.back().size() + 1 + word.size() <= 12) lines.back() += QLatin1Char(' ') + word;
      else lines << word;
    }
    auto* header = new QTableWidgetItem(lines.join(QLatin1Char('\n')) + QStringLiteral(",\n") + UnitText(m));
    header->setToolTip(MeasureName(m) + QStringLiteral(": ") + MeasureReading(m));
    Grid_results->setHorizontalHeaderItem(2 + i, header);
    names << QString::fromStdString(m);
  }
  Grid_results->setHorizontalHeaderItem(2 + n, new QTableWidgetItem(T(kTextQuality)));
  Grid_results->setHorizontalHeaderItem(3 + n, new QTableWidgetItem(T(kTextRemarkColumn)));
  Grid_results->horizontalHeader()->setStretchLastSection(true);
  Grid_results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Grid_results->horizontalHeader()->setSectionResizeMode(3 + n, QHeaderView::Stretch);
  // QualityColumn and AddResultRow read this list, so the quality and remark columns follow this
  // session's measure count.
  Grid_results->setProperty("measures", names);
  // The plan stays hidden while the session runs; Button_endClick shows it again.
  Label_plan->hide();
  KeepLoadStream(sistem_my::clock().ticks());
  Button_start->setFocus();
  ShowSessions();
  ShowStep();
}

void TForm_session::ShowStep() {
  // open means a runner that is not done; idle means it waits for Start or rests between attempts.
  const bool open = runner_ && runner_->GetPhase() != clinic::SessionRunner::Phase::kDone;
  const auto phase = runner_ ? runner_->GetPhase() : clinic::SessionRunner::Phase::kDone;
  const bool idle = open && (phase == clinic::SessionRunner::Phase::kWaiting || phase == clinic::SessionRunner::Phase::kRest);
  // A finished session lets go of the platform at once.
  if (!open) hold_.Release();
  // The holder is asked only with no session open, as during one the stream is this window's own.
  const std::string holder = open ? std::string() : kvad_hid::StreamHolder(Name_KVAD);
  Button_begin->setEnabled(!open && store_ != nullptr && ComboBox_subject->currentIndex() >= 0 && holder.empty());
  Button_begin->setToolTip(holder.empty() ? QString() : Tf(kTextOtherRecords, {QString::fromStdString(holder)}));
  ComboBox_subject->setEnabled(!open);
  ComboBox_protocol->setEnabled(!open);
  Button_addSubject->setEnabled(!open && store_ != nullptr);
  Button_start->setEnabled(idle);
  // Only the last attempt of the condition under way: never back to an
  // earlier condition, never into a finished session.
  // A flagged attempt waits for Repeat or Keep.
  const bool decide = open && phase == clinic::SessionRunner::Phase::kDecide;
  // last_saved_condition_ is set by each save and cleared by Repeat, Skip and End, so Repeat needs
  // a fresh save of the current condition and the runner's leave.
  Button_repeat->setEnabled((idle || decide) && runner_->CanRepeat() && !last_saved_condition_.empty() &&
                            last_saved_condition_ == runner_->CurrentCondition().name);
  Button_keep->setEnabled(decide);
  // A condition may also be skipped while its attempt waits for the person.
  Button_skip->setEnabled((idle || phase == clinic::SessionRunner::Phase::kStanding) &&
                          !Edit_skipReason->text().trimmed().isEmpty());
  Button_end->setEnabled(open);
  if (!runner_) {
    // Prompts only when a store is open and holds no subjects.
    Label_step->setText(store_ && ComboBox_subject->count() == 0 ? T(kTextChooseSubject) : QString());
    Label_instruction->clear();
    return;
  }
  if (phase == clinic::SessionRunner::Phase::kDone) {
    Label_step->setText(T(kTextFinished));
    Label_instruction->clear();
    return;
  }
  const clinic::Condition& c = runner_->CurrentCondition();
  // Placeholders in order: condition number, condition count, title with its line, attempt number,
  // attempts planned; the third of three conditions at attempt 1 of 2 gives 3, 3, 1, 2.
  Label_step->setText(Tf(kTextStep, {QString::number(runner_->ConditionIndex() + 1),
                                     QString::number(runner_->GetProtocol().conditions.size()),
                                     TitleOf(c) + QStringLiteral(" (") + ConditionLine(c) + QStringLiteral(")"),
                                     QString::number(runner_->Attempt()), QString::number(c.attempts)}));
  const QString instruction = InstructionOf(c);
  const QString shown = instruction.isEmpty() ? QString() : Tf(kTextInstruction, {instruction});
  // Set only on change, as this runs on every tick.
  if (Label_instruction->text() != shown) Label_instruction->setText(shown);
  Stack_display->setCurrentIndex(c.task == clinic::Task::kLos ? 1 : 0);
}

// Sets the simulated platform to the current condition's eyes and foam before starting.
void TForm_session::Button_startClick() {
  if (!runner_) return;
  const clinic::Condition& c = runner_->CurrentCondition();
  clinic::SimCondition(Name_KVAD, c.eyes_closed, c.foam, runner_->BodyMass());
  // 0 means never asked, so KeepLoadStream asks at once for this attempt.
  load_asked_ms_ = 0;
  KeepLoadStream(sistem_my::clock().ticks());
  if (c.task == clinic::Task::kLos) {
    TTargetScene scene;
    // A los condition's targets are laid out before the runner starts, so the view already shows
    // them.
    scene.targets = clinic::LosSchedule(c);
    Image_targets->SetScene(scene);
  }
  runner_->Start(sistem_my::clock().ticks());
  ShowStep();
}

void TForm_session::Button_repeatClick() {
  if (!runner_ || !session_) return;
  std::string condition, error;
  int attempt = 0;
  // The course moves on only once the store has kept the repeat.
  clinic::SessionRunner next = *runner_;
  // The enabled test makes a direct call obey the same rules as the button.
  if (!Button_repeat->isEnabled() || !next.Repeat(condition, attempt)) return;
  if (Ask && !Ask(Tf(kTextAskRepeat, {QString::number(attempt), ConditionTitle(runner_->GetProtocol(), condition)}))) return;
  if (!store_->MarkRepeated(*session_, condition, attempt, error)) {
    SetStatus(T(kTextRepeatNotSaved) + QString::fromStdString(error));
    return;
  }
  *runner_ = std::move(next);
  last_saved_condition_.clear();
  // UserRole true on the quality cell marks the row repeated, so ResultRow never picks it again;
  // it is greyed and its text gets a "repeated" prefix.
  if (const int row = ResultRow(condition, attempt); row >= 0) {
    QTableWidgetItem* item = Grid_results->item(row, QualityColumn());
    item->setData(Qt::UserRole, true);
    item->setText(T(kTextRepeated) + (item->text().isEmpty() ? QString() : QStringLiteral("; ") + item->text()));
    for (int column = 0; column < Grid_results->columnCount(); ++column) {
      if (QTableWidgetItem* cell = Grid_results->item(row, column)) cell->setForeground(QColor(128, 128, 128));
    }
  }
  // Removing it from results_ keeps the summary from counting the repeated attempt.
  clinic::TrialRecorder::DropRepeated(results_, condition, attempt);
  // A flagged attempt that is repeated is dropped rather than kept.
  held_.reset();
  ShowStep();
}

void TForm_session::Button_keepClick() {
  // Needs a flagged attempt held and an enabled button; the store's mark comes first, and on
  // failure nothing changes.
  if (!runner_ || !session_ || !held_ || !Button_keep->isEnabled()) return;
  std::string error;
  if (!store_->MarkKept(*session_, held_->measures.condition, held_->measures.attempt, error)) {
    SetStatus(T(kTextKeepNotSaved) + QString::fromStdString(error));
    return;
  }
  runner_->Keep(sistem_my::clock().ticks());
  // Only now does the flagged attempt count in results_ and the summary.
  results_.push_back(held_->measures);
  // The row says it is in the results now, with what it carries.
  if (const int row = ResultRow(held_->measures.condition, held_->measures.attempt); row >= 0) {
    QTableWidgetItem* item = Grid_results->item(row, QualityColumn());
    item->setText(Tf(kTextKeptWithFlags, {held_->flags}));
    item->setToolTip(item->text());
  }
  held_.reset();
  Label_countdown->clear();
  // AfterSaved shows the summary and history if that keep ended the session.
  AfterSaved();
  ShowStep();
}

void TForm_session::Button_skipClick() {
  if (!runner_ || !session_) return;
  // The reason is stored with its spaces collapsed; an all-blank one is refused here too.
  const std::string reason = Edit_skipReason->text().simplified().toStdString();
  if (reason.empty()) return;
  std::string condition, error;
  int attempt = 0;
  // Same copy-then-commit as Repeat, but without asking.
  clinic::SessionRunner next = *runner_;
  if (!next.Skip(condition, attempt)) return;
  if (!store_->SkipCondition(*session_, condition, attempt, reason, error)) {
    SetStatus(T(kTextSkipNotSaved) + QString::fromStdString(error));
    return;
  }
  *runner_ = std::move(next);
  last_saved_condition_.clear();
  // Keyed by condition: a second skip of the same condition replaces the reason the summary uses.
  skipped_[condition] = reason;
  AddSkipRow(condition, attempt, QString::fromStdString(reason));
  Edit_skipReason->clear();
  // A skip that ends the course shows the summary here, as saves do through AfterSaved.
  if (runner_->GetPhase() == clinic::SessionRunner::Phase::kDone) ShowSummary();
  ShowStep();
}

void TForm_session::Button_endClick() {
  if (!runner_) return;
  // Only an unfinished session asks first; a finished one ends at once.
  if (runner_->GetPhase() != clinic::SessionRunner::Phase::kDone && Ask && !Ask(T(kTextAskEnd))) return;
  hold_.Release();
  last_saved_condition_.clear();
  runner_->Abort();
  recorder_.Abort();
  clinic::SimTarget(Name_KVAD, std::nullopt);
  // The summary is drawn before runner_ is reset, since ShowSummary does nothing without a runner.
  ShowSummary();
  runner_.reset();
  Label_countdown->clear();
  ProgressBar_step->setValue(0);
  ShowSessions();
  ShowHistory();
  ShowStep();
  // Set after ShowStep, whose no-runner branch would otherwise leave the step empty or prompting.
  Label_step->setText(T(kTextFinished));
  Label_plan->show();
}

// Both row lists are emptied first, so a pass without a platform never replays old rows; false
// means no list, no device name or no active thread for it.
bool TForm_session::TakeSamples() {
  live_rows_.clear();
  rec_rows_.clear();
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (list == nullptr || Name_KVAD.empty()) return false;
  // The list stays locked while the parameter is copied and the rows taken.
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  const kvad_hid::TKVAD_data_Thread* th = nullptr;
  // The loop does not stop at a match, so of several active threads with this name the last one is
  // used.
  for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
    if (t != nullptr && t->Name_KVAD == Name_KVAD && t->Active) th = t;
  }
  if (th == nullptr) return false;
  param_ = th->parameter;
  // The live cursor is placed once, at the current time, so old rows in the thread are not
  // replayed.
  if (!live_cursor_.positioned) clinic::PositionCursor(*th, live_cursor_, sistem_my::clock().now());
  clinic::TakeSamples(*th, live_cursor_, live_rows_, 100000);
  if (recorder_.Recording()) {
    if (!rec_cursor_.positioned) clinic::PositionCursor(*th, rec_cursor_, rec_start_date_);
    // The recording cursor is placed at rec_start_date_, and at most as many rows as the
    // recorder's length allows are taken.
    clinic::TakeSamples(*th, rec_cursor_, rec_rows_, clinic::TrialRecorder::MaxRows(recorder_.Seconds()));
  }
  return true;
}

void TForm_session::Timer1Timer() {
  // busy_ stops a pass from starting inside another, as when a handler of this pass calls
  // Timer1Timer directly.
  if (busy_) return;
  busy_ = true;
  if (languages_unit::language_text(kTextCaption) != texts_language_) ApplyTexts();
  const uint32_t now = sistem_my::clock().ticks();
  const bool active = TakeSamples();
  if (!live_rows_.empty()) {
    // Updated only when rows arrived, so newest_ keeps the last sample through a pass with none.
    last_sample_ticks_ = now;
    newest_ = live_rows_.back();
  }
  for (const balance::StreamRow& r : live_rows_) live_clock_.Push(r);
  live_timed_.clear();
  // Dates count in days, so the product is milliseconds since the live cursor's start: 0.5 s later
  // gives 500.
  live_clock_.Take(live_timed_, (sistem_my::clock().now() - live_cursor_.start_date) * 86400000.0);
  for (const balance::StreamRow& r : live_timed_) live_.Add({r.t_ms, r.w, r.x, r.y});
  balance_unit::TScene scene = Image_statokinesigram->Scene();
  // The display's limits come from the platform's parameter as last read by TakeSamples.
  scene.Xmin = static_cast<double>(param_.Xmin);
  scene.Xmax = static_cast<double>(param_.Xmax);
  scene.Ymin = static_cast<double>(param_.Ymin);
  scene.Ymax = static_cast<double>(param_.Ymax);
  scene.fade_s = kLiveWindowS;
  scene.caption_x = T(kTextAxisX);
  scene.caption_y = T(kTextAxisY);
  scene.fixed_half_mm = CheckBox_fixedScale->isChecked() ? kFixedHalfMm : 0;
  Image_statokinesigram->SetScene(scene);
  // The no-platform message is shown only outside a session; during one the runner's texts take
  // the line.
  if (!active && !runner_) SetStatus(T(kTextNoPlatform));

  if (runner_) {
    // Before the count-down: someone standing still on the plate.
    runner_->Observe(now, live_rows_);
    const clinic::SessionRunner::Event e = runner_->Update(now);
    using Phase = clinic::SessionRunner::Phase;
    if (e == clinic::SessionRunner::Event::kRecordingStarted) {
      // A fresh cursor makes TakeSamples place it at rec_start_date_ on the next pass.
      rec_cursor_ = clinic::SampleCursor();
      rec_start_date_ = sistem_my::clock().now();
      last_sample_ticks_ = now;
      recorder_.Begin(now, runner_->RecordingSeconds(), runner_->Targets());
    } else if (recorder_.Recording() &&
               recorder_.Feed(now, rec_rows_, active) == clinic::TrialRecorder::Status::kNoData) {
      runner_->Abort();
      recorder_.Abort();
      clinic::SimTarget(Name_KVAD, std::nullopt);
      SetStatus(T(kTextNoData));
    }
    const Phase phase = runner_->GetPhase();
    // The load stream is kept asked for in these phases; during recording it is not asked for.
    if (phase == Phase::kWaiting || phase == Phase::kStanding || phase == Phase::kRest || phase == Phase::kCountdown ||
        phase == Phase::kDecide)
      KeepLoadStream(now);
    if (phase == Phase::kDone) hold_.Release();
    const double left = runner_->SecondsLeft(now);
    // Seconds left are rounded up: 2.1 shows as 3.
    const QString secs = QString::number(static_cast<int64_t>(std::ceil(left)));
    if (phase == Phase::kStanding) {
      Label_countdown->setText(StandingText(*runner_));
    } else if (phase == Phase::kCountdown) {
      Label_countdown->setText(Tf(kTextStartingIn, {secs}));
    } else if (phase == Phase::kRecording) {
      Label_countdown->setText(Tf(kTextRecording, {secs}));
      // A 30 s recording with 12 s left gives 1000 × (1 − 12/30) = 600; the 0.001 floor keeps a
      // zero length from dividing by zero.
      ProgressBar_step->setValue(static_cast<int>(1000 * (1 - left / std::max(0.001, runner_->RecordingSeconds()))));
      if (runner_->CurrentCondition().task == clinic::Task::kLos) {
        TTargetScene ts = Image_targets->Scene();
        // A change of target moves the simulated target; a negative index clears it.
        if (const std::optional<int> k = recorder_.TargetChange(now)) {
          if (*k >= 0) clinic::SimTarget(Name_KVAD, recorder_.Targets()[static_cast<size_t>(*k)]);
          else clinic::SimTarget(Name_KVAD, std::nullopt);
        }
        ts.active = runner_->TargetIndex(now);
        // The dot from the mean of the first second of the recording.
        double mx = 0, my = 0;
        // The dot shows only once the recorder has an origin and a sample has arrived, placed
        // relative to that origin.
        if (newest_ && recorder_.Origin(mx, my)) {
          ts.has_point = true;
          ts.point = QPointF(newest_->x - mx, newest_->y - my);
        }
        Image_targets->SetScene(ts);
      }
    } else if (phase == Phase::kRest) {
      Label_countdown->setText(Tf(kTextRest, {secs}));
    } else if (phase == Phase::kDecide && held_) {
      const QString ask = Tf(kTextAttemptFlagged, {held_->flags});
      if (Label_countdown->text() != ask) Label_countdown->setText(ask);
    } else if (!Label_countdown->text().isEmpty()) {
      Label_countdown->clear();
    }
    // Saved only while the recorder still records, so an attempt already called off for no data is
    // not saved.
    if (e == clinic::SessionRunner::Event::kRecordingDone && recorder_.Recording()) {
      SaveAttempt();
      Label_countdown->clear();
    }
    ShowStep();
  }
  busy_ = false;
}

void TForm_session::SaveAttempt() {
  // The simulated target is cleared first; an incomplete recording calls the attempt off with
  // nothing stored.
  clinic::SimTarget(Name_KVAD, std::nullopt);
  if (recorder_.Finish() != clinic::TrialRecorder::Status::kComplete) {
    runner_->Abort();
    recorder_.Abort();
    SetStatus(T(kTextNoData));
    return;
  }
  const clinic::Condition& c = runner_->CurrentCondition();
  // The conditions come from the runner, the platform's parameter and the recording's start date,
  // with the remark's spaces collapsed; the recorder hands over its rows.
  const clinic::FinishedAttempt attempt = clinic::FinishAttempt(
      clinic::MakeTrialConditions(*runner_, param_, Name_KVAD, rec_start_date_,
                                  Edit_remark->text().simplified().toStdString()),
      recorder_.TakeRows());
  clinic::TrialRow row;
  std::string error;
  // A refused save stops the runner and leaves results_, the grid and held_ as they were.
  if (!store_->SaveAttempt(*session_, attempt, row, error)) {
    runner_->Abort();
    SetStatus(T(kTextNotSaved) + QString::fromStdString(error));
    return;
  }
  // A flagged attempt counts only once kept: shown with its flags at once.
  const bool flagged = !attempt.held.empty();
  QString quality = FlagsText(attempt.result);
  if (flagged) {
    held_ = Held{{c.name, attempt.conditions.attempt, row.measures}, FlagsText(attempt.held), attempt.held};
    quality = Tf(kTextFlaggedLeftOut, {quality});
  } else {
    held_.reset();
    results_.push_back({c.name, attempt.conditions.attempt, row.measures});
  }
  AddResultRow(c.name, attempt.conditions.attempt, row.measures, quality, QString::fromStdString(row.remark));
  // This enables Repeat for the condition just saved.
  last_saved_condition_ = c.name;
  Edit_remark->clear();
  if (c.task == clinic::Task::kLos) {
    // What was stored: the directions of the samples on the sample clock.
    TTargetScene ts = Image_targets->Scene();
    ts.active = -1;
    ts.polygon.clear();
    // The polygon shows each stored direction's furthest point, and no target is active.
    for (const clinic::LosDirection& d : attempt.los) ts.polygon.emplace_back(d.max_x_mm, d.max_y_mm);
    Image_targets->SetScene(ts);
  }
  runner_->Saved(sistem_my::clock().ticks(), flagged);
  // Kept in the files while the index was held: said, not hidden; gone
  // once a save indexed it.
  if (store_->LastError() == clinic::StoreError::kPending) SetStatus(T(kTextSavedPending));
  else if (Label_status->text() == T(kTextSavedPending)) SetStatus(QString());
  ProgressBar_step->setValue(0);
  AfterSaved();
}

void TForm_session::AfterSaved() {
  // Once the course is done the summary, sessions and history show the finished session.
  if (runner_->GetPhase() == clinic::SessionRunner::Phase::kDone) {
    ShowSummary();
    ShowSessions();
    ShowHistory();
  }
}

int TForm_session::ResultRow(const std::string& condition, int attempt) const {
  const int quality = QualityColumn();
  // Searched from the bottom, so the newest row wins; rows marked repeated are passed over, so a
  // later attempt with the same number is found.
  for (int row = Grid_results->rowCount(); row-- > 0;) {
    const QTableWidgetItem* item = Grid_results->item(row, quality);
    if (Grid_results->item(row, 0)->data(Qt::UserRole).toString().toStdString() == condition &&
        Grid_results->item(row, 1)->text() == QString::number(attempt) && item != nullptr &&
        !item->data(Qt::UserRole).toBool()) {
      return row;
    }
  }
  return -1;
}

// Two fixed columns plus the session's measures; before any Begin the list is empty and the
// quality column is 2, matching the four starting columns.
int TForm_session::QualityColumn() const { return 2 + static_cast<int>(Grid_results->property("measures").toStringList().size()); }

void TForm_session::AddResultRow(const std::string& condition, int attempt, const clinic::MeasureMap& m,
                                 const QString& quality, const QString& remark) {
  const int row = Grid_results->rowCount();
  Grid_results->insertRow(row);
  // Without a runner the raw condition name is shown.
  const QString title = runner_ ? ConditionTitle(runner_->GetProtocol(), condition) : QString::fromStdString(condition);
  SetCell(Grid_results, row, 0, title);
  // ResultRow matches on this raw name, not on the shown title.
  Grid_results->item(row, 0)->setData(Qt::UserRole, QString::fromStdString(condition));
  Grid_results->item(row, 0)->setToolTip(title);
  SetCell(Grid_results, row, 1, QString::number(attempt), true);
  const QStringList measures = Grid_results->property("measures").toStringList();
  // A measure without a value gets an empty cell; the column bound keeps writing inside the grid.
  for (int i = 0; i < measures.size() && 2 + i < Grid_results->columnCount(); ++i) {
    const std::string name = measures[i].toStdString();
    const auto it = m.find(name);
    SetCell(Grid_results, row, 2 + i, it == m.end() ? QString() : ValueText(it->second, name), true);
  }
  const int q = QualityColumn();
  if (q < Grid_results->columnCount()) {
    SetCell(Grid_results, row, q, quality);
    Grid_results->item(row, q)->setToolTip(quality);
    // Any quality text is a warning, shown red.
    if (!quality.isEmpty()) Grid_results->item(row, q)->setForeground(QColor(176, 0, 32));
  }
  if (q + 1 < Grid_results->columnCount()) {
    SetCell(Grid_results, row, q + 1, remark);
    Grid_results->item(row, q + 1)->setToolTip(remark);
  }
  Grid_results->scrollToBottom();
}

void TForm_session::AddSkipRow(const std::string& condition, int attempt, const QString& reason) {
  const int row = Grid_results->rowCount();
  AddResultRow(condition, attempt, {}, QString(), QString());
  // The reason on its own across the measures: it never squeezes them.
  const int span = Grid_results->columnCount() - 2;
  SetCell(Grid_results, row, 2, Tf(kTextSkipped, {reason}));
  Grid_results->item(row, 2)->setToolTip(Tf(kTextSkipped, {reason}));
  Grid_results->item(row, 2)->setForeground(QColor(96, 96, 96));
  if (span > 1) Grid_results->setSpan(row, 2, 1, span);
}

void TForm_session::ShowPlan() {
  const clinic::Protocol* p = clinic::FindProtocol(protocols_, ComboBox_protocol->currentData().toString().toStdString());
  if (p == nullptr) {
    Label_plan->clear();
    return;
  }
  // Every text from the protocol or the texts is HTML-escaped before going into the label's rich
  // text.
  QString html = QStringLiteral("<b>") + T(kTextConditions).toHtmlEscaped() + QStringLiteral("</b>");
  const QString about = InstructionOf(*p);
  if (!about.isEmpty()) html += QStringLiteral("<br>") + about.toHtmlEscaped();
  html += QStringLiteral("<ol style=\"margin-left:-20px\">");
  for (const clinic::Condition& c : p->conditions) {
    // Placeholders in order: the condition's bold title and line, its trial seconds, its attempts
    // and its rest seconds, the seconds rounded to whole numbers.
    html += QStringLiteral("<li>") +
            Tf(kTextConditionPlan, {QStringLiteral("<b>") + TitleOf(c).toHtmlEscaped() + QStringLiteral("</b> (") +
                                        ConditionLine(c).toHtmlEscaped() + QStringLiteral(")"),
                                    Num(clinic::TrialSeconds(c), 0), QString::number(c.attempts), Num(c.rest_s, 0)});
    const QString instruction = InstructionOf(c);
    if (!instruction.isEmpty()) html += QStringLiteral("<br><i>") + instruction.toHtmlEscaped() + QStringLiteral("</i>");
    html += QStringLiteral("</li>");
  }
  html += QStringLiteral("</ol>");
  Label_plan->setText(html);
}

void TForm_session::KeepLoadStream(uint32_t now) {
  // Asked at most once a second; the answer shows in the parameter.
  if (param_.state_data == 1 || kvad_hid::Form_kvad_hid == nullptr || Name_KVAD.empty()) return;
  if (load_asked_ms_ != 0 && now - load_asked_ms_ < 1000) return;
  // Stores 1 for a time of 0, since 0 means never asked; load_asks_ counts the requests sent.
  load_asked_ms_ = now == 0 ? 1 : now;
  ++load_asks_;
  kvad_hid::Form_kvad_hid->get_wxy(Name_KVAD);
}

void TForm_session::ShowSummary() {
  if (!runner_) return;
  QString text = T(kTextSummary) + QStringLiteral(":");
  QString readings;
  // los items are left out except the composite ones; Romberg and composite items show their
  // reading after the value, and every shown item's reading goes into the tool tip.
  for (const clinic::SummaryItem& i : clinic::Summarize(runner_->GetProtocol(), results_, skipped_)) {
    if (i.key.rfind("los.", 0) == 0 && i.key.find(".composite.") == std::string::npos) continue;
    text += QStringLiteral("\n") + SummaryName(i, &runner_->GetProtocol()) + QStringLiteral(": ") + SummaryValue(i, &runner_->GetProtocol());
    const QString reading = SummaryReading(i);
    if (i.key.rfind("romberg.", 0) == 0 || i.key.find(".composite.") != std::string::npos) text += QStringLiteral(" — ") + reading;
    readings += SummaryName(i, &runner_->GetProtocol()) + QStringLiteral(": ") + reading + QStringLiteral("\n");
  }
  Label_summary->setText(text);
  Label_summary->setToolTip(readings.trimmed());
}

// ---- history ------------------------------------------------------------------------------------------

void TForm_session::ShowSessions() {
  // The grid is cleared first, so with no subject it stays empty.
  Grid_sessions->setRowCount(0);
  const std::optional<clinic::Subject> s = Subject();
  if (!s) return;
  std::string error;
  const std::vector<clinic::SessionRow> sessions = store_->Sessions(s->id, error);
  for (size_t i = sessions.size(); i-- > 0;) {  // newest first
    const clinic::SessionRow& x = sessions[i];
    const clinic::TrialCounts n = clinic::CountTrials(store_->Trials(x.id, error));
    // A session ended before any attempt is no session to read; the one
    // under way shows from its start.
    if (n.done + n.skipped + n.flagged == 0 && !(session_ && session_->uid == x.uid && runner_)) continue;
    const int row = Grid_sessions->rowCount();
    Grid_sessions->insertRow(row);
    SetCell(Grid_sessions, row, 0, DateOf(x.started).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    Grid_sessions->item(row, 0)->setData(Qt::UserRole, QString::fromStdString(x.uid));
    SetCell(Grid_sessions, row, 1, TitleOf(ProtocolOf(x)));
    SetCell(Grid_sessions, row, 2,
            n.skipped ? Tf(kTextDoneSkipped, {QString::number(n.done), QString::number(n.skipped)}) : QString::number(n.done),
            true);
  }
  Grid_sessions->resizeColumnsToContents();
  // Selecting the top row makes Report act on the newest session by default.
  if (Grid_sessions->rowCount() > 0) Grid_sessions->selectRow(0);
}

clinic::Protocol TForm_session::ProtocolOf(const clinic::SessionRow& s) const {
  clinic::Protocol p;
  std::string error;
  const clinic::Protocol* loaded = clinic::FindProtocol(protocols_, s.protocol);
  // The text stored with the session wins when it parses; today's file fills only texts it lacks,
  // matched by condition name, and a condition with its own texts is left alone.
  if (!s.protocol_text.empty() && clinic::ParseProtocol(s.protocol_text, p, error)) {
    // A session of an older file: the words of today's file where it has them.
    if (loaded != nullptr) {
      if (p.texts.empty()) p.texts = loaded->texts;
      for (clinic::Condition& c : p.conditions) {
        for (const clinic::Condition& l : loaded->conditions) {
          if (l.name != c.name || !c.texts.empty()) continue;
          c.texts = l.texts;
          if (c.instruction.empty()) c.instruction = l.instruction;
        }
      }
    }
    return p;
  }
  // Without a usable stored text, today's loaded protocol is used, and failing that a bare
  // protocol with only the stored name and title.
  if (loaded != nullptr) return *loaded;
  p = clinic::Protocol();
  p.name = s.protocol;
  p.title = s.protocol_title.empty() ? s.protocol : s.protocol_title;
  return p;
}

void TForm_session::ComboBox_measureChange() { ShowHistory(); }

void TForm_session::ShowHistory() {
  series_.clear();
  const std::optional<clinic::Subject> s = Subject();
  if (s) {
    std::string error;
    const std::string measure = ComboBox_measure->currentData().toString().toStdString();
    // One series per protocol and condition for the chosen measure; an error reaches the status
    // line, and with no subject the series stay empty.
    series_ = clinic::BuildHistory(*store_, *s, measure, "", error);
    if (!error.empty()) SetStatus(QString::fromStdString(error));
  }
  // The chosen series is kept across a refill by its protocol/condition key.
  const QString keep = ComboBox_condition->currentData().toString();
  ComboBox_condition->blockSignals(true);
  ComboBox_condition->clear();
  for (size_t i = 0; i < series_.size(); ++i) {
    const clinic::HistorySeries& h = series_[i];
    QString protocol = QString::fromStdString(h.protocol), condition = QString::fromStdString(h.condition);
    if (!h.points.empty()) {
      // Titles come from the protocol of the series' last session.
      const clinic::Protocol p = ProtocolOf(h.points.back().session);
      protocol = TitleOf(p);
      condition = ConditionTitle(p, h.condition);
    }
    ComboBox_condition->addItem(protocol + QStringLiteral(" — ") + condition,
                                QString::fromStdString(h.protocol + "/" + h.condition));
  }
  const int at = ComboBox_condition->findData(keep);
  // A kept key that is gone falls back to the first series, or no selection.
  ComboBox_condition->setCurrentIndex(at >= 0 ? at : (series_.empty() ? -1 : 0));
  ComboBox_condition->blockSignals(false);
  ShowChart();
}

void TForm_session::ShowChart() {
  QChart* chart = Chart_history->chart();
  // removeAllSeries deletes the series; removed axes pass to the caller, hence the delete.
  chart->removeAllSeries();
  for (QAbstractAxis* a : chart->axes()) {
    chart->removeAxis(a);
    delete a;
  }
  Grid_history->setRowCount(0);
  const int k = ComboBox_condition->currentIndex();
  Label_formula->setText(T(kTextFormula));
  if (k < 0 || static_cast<size_t>(k) >= series_.size()) {
    chart->setTitle(QString());
    return;
  }
  const clinic::HistorySeries& h = series_[static_cast<size_t>(k)];
  const QString unit = UnitText(h.measure);
  chart->setTitle(MeasureName(h.measure) + QStringLiteral(", ") + unit + QStringLiteral(" — ") + ComboBox_condition->currentText());
  // The band rule gets a one-session note when the series has fewer than two points, then the
  // noise line with SEM, MDC95, unit and degrees of freedom.
  Label_formula->setText(MeasureName(h.measure) + QStringLiteral(": ") + MeasureReading(h.measure) + QStringLiteral("\n") +
                         T(kTextBandRule) + (h.points.size() < 2 ? QStringLiteral(" ") + T(kTextOneSession) : QString()) +
                         QStringLiteral("\n") + T(kTextFormula) + QStringLiteral(" ") +
                         Tf(kTextNoise, {ValueText(h.noise.sem, h.measure), ValueText(h.noise.mdc95, h.measure), unit,
                                         QString::number(h.noise.dof)}) +
                         QStringLiteral("\n") + T(kTextVerdictsKnown));

  // Every series in its colour and shape; the shapes tell the verdicts
  // apart in grey too.
  const auto scatter = [](const QString& name, QScatterSeries::MarkerShape shape, double size, const QColor& colour) {
    auto* s = new QScatterSeries();
    s->setName(name);
    s->setMarkerShape(shape);
    s->setMarkerSize(size);
    s->setColor(colour);
    s->setBorderColor(colour.darker(130));
    return s;
  };
  auto* attempts = scatter(T(kTextValues), QScatterSeries::MarkerShapeCircle, 6, QColor(150, 160, 175));
  auto* means = new QLineSeries();
  means->setName(T(kTextMean));
  means->setPen(QPen(QColor(30, 90, 170), 2));
  auto* first = scatter(T(kTextFirstSession), QScatterSeries::MarkerShapeRectangle, 11, QColor(30, 90, 170));
  auto* real = scatter(VerdictGlyph(clinic::Change::kReal) + QStringLiteral(" ") + T(kTextReal),
                       QScatterSeries::MarkerShapeTriangle, 14, QColor(200, 40, 40));
  auto* noise = scatter(VerdictGlyph(clinic::Change::kWithinNoise) + QStringLiteral(" ") + T(kTextWithinNoise),
                        QScatterSeries::MarkerShapeCircle, 11, QColor(60, 150, 80));
  // The range starts inverted, so the first finite value sets it; with no finite value lo stays
  // above hi and the y range is left alone.
  double lo = 1e300, hi = -1e300;
  qint64 t0 = 0, t1 = 0;
  for (size_t i = 0; i < h.points.size(); ++i) {
    const clinic::HistoryPoint& p = h.points[i];
    const qint64 t = DateOf(p.session.started).toMSecsSinceEpoch();
    // t0 is the first point's date and t1 the last's.
    if (i == 0) t0 = t;
    t1 = t;
    for (double v : p.values) {
      if (!std::isfinite(v)) continue;
      attempts->append(static_cast<qreal>(t), v);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (std::isfinite(p.mean)) {
      means->append(static_cast<qreal>(t), p.mean);
      // The first session's mean is a square; later ones are marked by their verdict, and means
      // with any other verdict stay on the line only.
      if (i == 0) first->append(static_cast<qreal>(t), p.mean);
      else if (p.verdict == clinic::Change::kReal) real->append(static_cast<qreal>(t), p.mean);
      else if (p.verdict == clinic::Change::kWithinNoise) noise->append(static_cast<qreal>(t), p.mean);
    }
    const int row = Grid_history->rowCount();
    Grid_history->insertRow(row);
    SetCell(Grid_history, row, 0, DateOf(p.session.started).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    SetCell(Grid_history, row, 1, QString::number(p.values.size()), true);
    QStringList values;
    for (double v : p.values) values << ValueText(v, h.measure);
    SetCell(Grid_history, row, 2, values.join(QStringLiteral("; ")));
    SetCell(Grid_history, row, 3, ValueText(p.mean, h.measure), true);
    // The first row has no change; a positive change gets a + sign.
    SetCell(Grid_history, row, 4, i ? (p.change > 0 ? QStringLiteral("+") : QString()) + ValueText(p.change, h.measure) : QString(), true);
    SetCell(Grid_history, row, 5, i ? VerdictGlyph(p.verdict) + QStringLiteral(" ") + VerdictText(p.verdict) : T(kTextFirstSession));
    if (i && p.verdict == clinic::Change::kReal) Grid_history->item(row, 5)->setForeground(QColor(200, 40, 40));
    // The operator's remarks on this condition's attempts.
    QStringList remarks;
    std::string error;
    // Remarks of this condition's attempts in that session, fetched from the store row by row.
    for (const clinic::TrialRow& t : store_->Trials(p.session.id, error)) {
      if (t.condition == h.condition && !t.remark.empty()) remarks << QString::fromStdString(t.remark);
    }
    SetCell(Grid_history, row, 6, remarks.join(QStringLiteral("; ")));
    Grid_history->item(row, 6)->setToolTip(remarks.join(QStringLiteral("\n")));
  }
  // One session, or all at one time, would give a zero span: one day is added on each side.
  if (t1 == t0) {
    t0 -= 86400000;
    t1 += 86400000;
  }
  // A tenth of the span plus one hour: sessions 10 days apart give a pad of 1 day and 1 hour.
  const qint64 pad = (t1 - t0) / 10 + 3600000;
  // The MDC band where the verdict compares: around each session's mean up
  // to the next session, which is judged against it (after the last: what
  // the next session will be judged against).
  if (std::isfinite(h.noise.mdc95)) {
    auto* upper = new QLineSeries();
    auto* lower = new QLineSeries();
    for (size_t i = 0; i < h.points.size(); ++i) {
      const double m = h.points[i].mean;
      if (!std::isfinite(m)) continue;
      // Each segment runs from its session to the next, the first from the padded start and the
      // last to the padded end; a mean of 20 with an MDC95 of 3 gives a band from 17 to 23.
      const qint64 from = i == 0 ? t0 - pad : DateOf(h.points[i].session.started).toMSecsSinceEpoch();
      const qint64 to = i + 1 < h.points.size() ? DateOf(h.points[i + 1].session.started).toMSecsSinceEpoch() : t1 + pad;
      upper->append({QPointF(static_cast<qreal>(from), m + h.noise.mdc95), QPointF(static_cast<qreal>(to), m + h.noise.mdc95)});
      lower->append({QPointF(static_cast<qreal>(from), m - h.noise.mdc95), QPointF(static_cast<qreal>(to), m - h.noise.mdc95)});
      lo = std::min(lo, m - h.noise.mdc95);
      hi = std::max(hi, m + h.noise.mdc95);
    }
    if (upper->count() > 0) {
      auto* band = new QAreaSeries(upper, lower);
      // The area does not own its edges.
      upper->setParent(band);
      lower->setParent(band);
      band->setName(T(kTextBand));
      band->setColor(QColor(60, 150, 80, 45));
      band->setBorderColor(QColor(60, 150, 80, 120));
      chart->addSeries(band);
    } else {
      // With no finite mean the edges were never handed to an area and are deleted here.
      delete upper;
      delete lower;
    }
  }
  chart->addSeries(attempts);
  chart->addSeries(means);
  chart->addSeries(first);
  chart->addSeries(noise);
  chart->addSeries(real);
  // The legend's glyphs in the series' own shapes.
  chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
  auto* x = new QDateTimeAxis();
  // Spans under three days show the time as well as the date.
  x->setFormat(t1 - t0 < 3 * 86400000 ? QStringLiteral("yyyy-MM-dd HH:mm") : QStringLiteral("yyyy-MM-dd"));
  x->setRange(QDateTime::fromMSecsSinceEpoch(t0 - pad), QDateTime::fromMSecsSinceEpoch(t1 + pad));
  // One tick per session plus one, kept between 2 and 7.
  x->setTickCount(std::clamp(static_cast<int>(h.points.size()) + 1, 2, 7));
  auto* y = new QValueAxis();
  y->setTitleText(unit);
  if (lo <= hi) {
    // The value range passes through TrendAxisRange before it is set.
    TrendAxisRange(h, lo, hi);
    y->setRange(lo, hi);
    y->applyNiceNumbers();
    // Labels at the measure's decimals: a flat series reads as one value.
    const clinic::MeasureInfo* info = clinic::FindMeasure(h.measure);
    // The measure's own decimals, 2 when the measure is unknown.
    y->setLabelFormat(QStringLiteral("%.") + QString::number(info ? info->decimals : 2) + QStringLiteral("f"));
  }
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // Every series, band included, is attached to both axes.
  for (QAbstractSeries* s : chart->series()) {
    s->attachAxis(x);
    s->attachAxis(y);
  }
  Grid_history->resizeColumnsToContents();
}

QString TForm_session::ReportFileName(const std::string& session_uid) const {
  std::string error;
  const std::optional<clinic::Subject> s = Subject();
  QString date;
  if (s) {
    // The date of the session with this uid; when none matches, the name is the code, an
    // underscore and ".pdf".
    for (const clinic::SessionRow& x : store_->Sessions(s->id, error)) {
      if (x.uid == session_uid) date = DateOf(x.started).toString(QStringLiteral("yyyy-MM-dd_HHmm"));
    }
  }
  return (s ? QString::fromStdString(s->code) : QString()) + QStringLiteral("_") + date + QStringLiteral(".pdf");
}

bool TForm_session::ExportReport(const std::string& session_uid, const std::string& pdf, const std::string& png,
                                 std::string& error) {
  if (!store_) {
    error = "no store";
    return false;
  }
  clinic::ReportData data;
  // The report data comes from the store alone; the operator, the comment, today's texts for the
  // protocol and the attempts are added as extras.
  if (!clinic::GatherReport(*store_, session_uid, data, error)) return false;
  ReportExtras extras;
  extras.operator_name = Edit_operator->text().simplified();
  extras.comment = Edit_comment->text().simplified();
  if (const clinic::Protocol* loaded = clinic::FindProtocol(protocols_, data.protocol.name)) extras.texts_of = *loaded;
  extras.attempts = GatherAttempts(*store_, data);
  // The PDF is written before the PNG, each only for a non-empty path; the first failure stops
  // with its error.
  if (!pdf.empty() && !WriteSessionReportPdf(data, pdf, error, extras)) return false;
  if (!png.empty() && !WriteSessionReportPng(data, png, error, extras)) return false;
  return true;
}

void TForm_session::Button_reportClick() {
  const int row = Grid_sessions->currentRow();
  // Needs a selected session row; the uid sits in column 0's data.
  if (row < 0 || Grid_sessions->item(row, 0) == nullptr) return;
  const std::string uid = Grid_sessions->item(row, 0)->data(Qt::UserRole).toString().toStdString();
  const QString start =
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/") + ReportFileName(uid);
  const QString file = QFileDialog::getSaveFileName(this, T(kTextReport), start, T(kTextPdfFilter));
  if (file.isEmpty()) return;
  QString png = file;
  // The PNG goes beside the PDF: "a.pdf" and "a.PDF" give "a.png", and a name without ".pdf" only
  // gains ".png".
  if (png.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) png.chop(4);
  png += QStringLiteral(".png");
  std::string error;
  if (ExportReport(uid, file.toStdString(), png.toStdString(), error)) SetStatus(T(kTextReportSaved) + file);
  else SetStatus(T(kTextReportNotSaved) + QString::fromStdString(error));
}

}  // namespace clinic_unit
