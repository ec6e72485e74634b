#include "clinic_unit/form_session.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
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
#include <QLineEdit>
#include <QLineSeries>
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
#include "kvad_hid/data_thread.h"
#include "languages_unit/language_array.h"
#include "sistem_my/clock.h"
#include "sistem_my/sistem_my.h"

namespace clinic_unit {

TForm_session* Form_session = nullptr;
std::string TForm_session::DataDir;

namespace {

constexpr int kTickMs = 100;
// The live trail keeps this much (s).
constexpr double kLiveWindowS = 10;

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

void SetCell(QTableWidget* g, int row, int column, const QString& text, bool right = false) {
  auto* item = new QTableWidgetItem(text);
  if (right) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  g->setItem(row, column, item);
}

QDateTime DateOf(const std::string& iso) { return QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate); }

// What the wait before an attempt tells the person on the plate.
QString StandingText(clinic::StandingGate::State state) {
  return T(state == clinic::StandingGate::State::kEmpty ? kTextStepOn : kTextStandStill);
}

}  // namespace

// ---- the subject dialog ------------------------------------------------------------------

TSubjectDialog::TSubjectDialog(QWidget* parent) : QDialog(parent) {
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
  connect(Button_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TSubjectDialog::Take(clinic::Subject& s) {
  s = clinic::Subject();
  s.code = Edit_code->text().trimmed().toStdString();
  s.birth_year = SpinEdit_birthYear->value() >= 1900 ? SpinEdit_birthYear->value() : 0;
  static const char* const kSex[] = {"", "female", "male", "other"};
  s.sex = kSex[std::clamp(ComboBox_sex->currentIndex(), 0, 3)];
  s.height_cm = SpinEdit_height->value() >= 40 ? SpinEdit_height->value() : 0;
  s.mass_kg = SpinEdit_mass->value() >= 10 ? SpinEdit_mass->value() : 0;
  std::string why;
  if (!clinic::ValidSubjectCode(s.code, &why) || !clinic::ValidSubjectFields(s, &why)) {
    ShowError(QString::fromStdString(why));
    return false;
  }
  return true;
}

void TSubjectDialog::ShowError(const QString& text) { Label_error->setText(text); }

// ---- the window -------------------------------------------------------------------------------

TForm_session::TForm_session(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Form_session");
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(1180, 800);
  live_.SetOptions({kLiveWindowS, balance::Filter::kLowpass, balance::EllipseMethod::kPrediction});

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  auto* session_page = new QWidget(PageControl);
  auto* history_page = new QWidget(PageControl);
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
  auto* top = new QHBoxLayout();
  top->addWidget(Label_subject);
  top->addWidget(ComboBox_subject);
  top->addWidget(Button_addSubject);
  top->addSpacing(20);
  top->addWidget(Label_protocol);
  top->addWidget(ComboBox_protocol);
  top->addWidget(Button_begin);
  top->addStretch(1);

  // The display: statokinesigram, or the targets of a los condition.
  Stack_display = new QStackedWidget(session_page);
  Stack_display->setObjectName("Stack_display");
  Image_statokinesigram = new balance_unit::TStatokinesigram(Stack_display);
  Image_statokinesigram->setObjectName("Image_statokinesigram");
  Image_statokinesigram->SetTrail(&live_.Trail());
  Image_targets = new TTargetView(Stack_display);
  Image_targets->setObjectName("Image_targets");
  Stack_display->addWidget(Image_statokinesigram);
  Stack_display->addWidget(Image_targets);

  // The step.
  Label_step = NewLabel("Label_step", session_page);
  Label_step->setWordWrap(true);
  QFont bold = Label_step->font();
  bold.setBold(true);
  Label_step->setFont(bold);
  Label_countdown = NewLabel("Label_countdown", session_page);
  QFont big = Label_countdown->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.5);
  Label_countdown->setFont(big);
  ProgressBar_step = new QProgressBar(session_page);
  ProgressBar_step->setObjectName("ProgressBar_step");
  ProgressBar_step->setRange(0, 1000);
  ProgressBar_step->setTextVisible(false);
  ProgressBar_step->setMaximumHeight(10);
  Button_start = NewButton("Button_start", session_page);
  Button_repeat = NewButton("Button_repeat", session_page);
  Edit_skipReason = new QLineEdit(session_page);
  Edit_skipReason->setObjectName("Edit_skipReason");
  Edit_skipReason->setMaxLength(200);
  Button_skip = NewButton("Button_skip", session_page);
  Button_end = NewButton("Button_end", session_page);
  Label_remark = NewLabel("Label_remark", session_page);
  Edit_remark = new QLineEdit(session_page);
  Edit_remark->setObjectName("Edit_remark");
  Edit_remark->setMaxLength(200);
  GroupBox_results = new QGroupBox(session_page);
  GroupBox_results->setObjectName("GroupBox_results");
  Grid_results = NewGrid("Grid_results", 4, GroupBox_results);
  Label_summary = NewLabel("Label_summary", GroupBox_results);
  Label_summary->setWordWrap(true);
  Label_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* results_layout = new QVBoxLayout(GroupBox_results);
  results_layout->addWidget(Grid_results, 1);
  results_layout->addWidget(Label_summary);
  Label_status = NewLabel("Label_status", session_page);
  Label_status->setWordWrap(true);

  auto* steps = new QGridLayout();
  steps->addWidget(Label_step, 0, 0, 1, 3);
  steps->addWidget(Label_countdown, 1, 0, 1, 3);
  steps->addWidget(ProgressBar_step, 2, 0, 1, 3);
  steps->addWidget(Button_start, 3, 0);
  steps->addWidget(Button_repeat, 3, 1);
  steps->addWidget(Button_end, 3, 2);
  steps->addWidget(Edit_skipReason, 4, 0, 1, 2);
  steps->addWidget(Button_skip, 4, 2);
  steps->addWidget(Label_remark, 5, 0);
  steps->addWidget(Edit_remark, 5, 1, 1, 2);
  auto* right = new QVBoxLayout();
  right->addLayout(steps);
  right->addWidget(GroupBox_results, 1);
  auto* panel = new QWidget(session_page);
  panel->setLayout(right);
  panel->setFixedWidth(500);
  right->setContentsMargins(0, 0, 0, 0);
  auto* middle = new QHBoxLayout();
  middle->addWidget(Stack_display, 1);
  middle->addWidget(panel);
  auto* session_layout = new QVBoxLayout(session_page);
  session_layout->addLayout(top);
  session_layout->addLayout(middle, 1);
  session_layout->addWidget(Label_status);

  // History.
  Grid_sessions = NewGrid("Grid_sessions", 4, history_page);
  Grid_sessions->setMaximumHeight(170);
  Label_measure = NewLabel("Label_measure", history_page);
  ComboBox_measure = new QComboBox(history_page);
  ComboBox_measure->setObjectName("ComboBox_measure");
  Label_condition = NewLabel("Label_condition", history_page);
  ComboBox_condition = new QComboBox(history_page);
  ComboBox_condition->setObjectName("ComboBox_condition");
  ComboBox_condition->setMinimumWidth(260);
  Button_report = NewButton("Button_report", history_page);
  Chart_history = new QChartView(new QChart(), history_page);
  Chart_history->setObjectName("Chart_history");
  Chart_history->setRenderHint(QPainter::Antialiasing, true);
  Chart_history->setMinimumHeight(300);
  Grid_history = NewGrid("Grid_history", 6, history_page);
  Grid_history->setMaximumHeight(180);
  Label_formula = NewLabel("Label_formula", history_page);
  Label_formula->setWordWrap(true);
  auto* choose = new QHBoxLayout();
  choose->addWidget(Label_measure);
  choose->addWidget(ComboBox_measure);
  choose->addSpacing(16);
  choose->addWidget(Label_condition);
  choose->addWidget(ComboBox_condition);
  choose->addStretch(1);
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
  connect(Timer1, &QTimer::timeout, this, &TForm_session::Timer1Timer);
  connect(Button_addSubject, &QPushButton::clicked, this, &TForm_session::Button_addSubjectClick);
  connect(Button_begin, &QPushButton::clicked, this, &TForm_session::Button_beginClick);
  connect(Button_start, &QPushButton::clicked, this, &TForm_session::Button_startClick);
  connect(Button_repeat, &QPushButton::clicked, this, &TForm_session::Button_repeatClick);
  connect(Button_skip, &QPushButton::clicked, this, &TForm_session::Button_skipClick);
  connect(Button_end, &QPushButton::clicked, this, &TForm_session::Button_endClick);
  connect(Button_report, &QPushButton::clicked, this, &TForm_session::Button_reportClick);
  connect(ComboBox_subject, &QComboBox::currentIndexChanged, this, &TForm_session::ComboBox_subjectChange);
  connect(ComboBox_measure, &QComboBox::currentIndexChanged, this, &TForm_session::ComboBox_measureChange);
  connect(ComboBox_condition, &QComboBox::currentIndexChanged, this, [this] { ShowChart(); });
  connect(Edit_skipReason, &QLineEdit::textChanged, this, [this] { ShowStep(); });

  for (const clinic::MeasureInfo& m : clinic::Measures()) ComboBox_measure->addItem(QString(), QString(m.name));
  ApplyTexts();
  ShowStep();
  if (Form_session == nullptr) Form_session = this;
}

TForm_session::~TForm_session() {
  if (Form_session == this) Form_session = nullptr;
}

void TForm_session::ApplyTexts() {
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
  Button_skip->setText(T(kTextSkip));
  Edit_skipReason->setPlaceholderText(T(kTextSkipReason));
  Button_end->setText(T(kTextEnd));
  Label_remark->setText(T(kTextRemark));
  GroupBox_results->setTitle(T(kTextResults));
  Grid_results->setHorizontalHeaderLabels({T(kTextCondition), T(kTextAttempt), T(kTextVerdict), T(kTextMeasure)});
  Grid_results->horizontalHeaderItem(2)->setText(QString());
  Grid_sessions->setHorizontalHeaderLabels({T(kTextDate), T(kTextProtocol), T(kTextAttempts), T(kTextSession)});
  Grid_history->setHorizontalHeaderLabels(
      {T(kTextDate), T(kTextAttempts), T(kTextAttemptMean), T(kTextMean), T(kTextChange), T(kTextVerdict)});
  Label_measure->setText(T(kTextMeasure));
  Label_condition->setText(T(kTextCondition));
  Button_report->setText(T(kTextReport));
  for (int i = 0; i < ComboBox_measure->count(); ++i) {
    ComboBox_measure->setItemText(i, MeasureName(ComboBox_measure->itemData(i).toString().toStdString()));
  }
}

void TForm_session::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm_session::closeEvent(QCloseEvent* event) {
  // A running attempt is called off; the saved ones stay.
  if (runner_) runner_->Abort();
  clinic::SimTarget(Name_KVAD, std::nullopt);
  Timer1->stop();
  ShowStep();
  event->accept();
}

void TForm_session::FormShow() {
  ApplyTexts();
  if (!store_ && OpenStore()) {
    LoadProtocols();
    LoadSubjects();
  }
  Timer1->start();
  Timer1Timer();
}

bool TForm_session::OpenStore() {
  const std::string dir = clinic::ChooseDataFolder(clinic::DataFolderInputOf(DataDir));
  std::string error;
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
  protocols_ = clinic::LoadProtocols(clinic::ProtocolFolders(store_->DataDir()), &problems);
  ComboBox_protocol->clear();
  for (const clinic::Protocol& p : protocols_) {
    ComboBox_protocol->addItem(QString::fromStdString(p.title), QString::fromStdString(p.name));
  }
  if (!problems.empty()) SetStatus(QString::fromStdString(problems.front()));
}

void TForm_session::LoadSubjects(const std::string& select) {
  if (!store_) return;
  std::string error;
  const std::vector<clinic::Subject> all = store_->Subjects(error);
  const QString keep = select.empty() ? ComboBox_subject->currentData().toString() : QString::fromStdString(select);
  ComboBox_subject->blockSignals(true);
  ComboBox_subject->clear();
  for (const clinic::Subject& s : all) {
    QString text = QString::fromStdString(s.code);
    if (s.birth_year) text += QStringLiteral(" (") + QString::number(s.birth_year) + QStringLiteral(")");
    ComboBox_subject->addItem(text, QString::fromStdString(s.code));
  }
  const int at = ComboBox_subject->findData(keep);
  ComboBox_subject->setCurrentIndex(at >= 0 ? at : (ComboBox_subject->count() ? 0 : -1));
  ComboBox_subject->blockSignals(false);
  if (!error.empty()) SetStatus(QString::fromStdString(error));
  ComboBox_subjectChange();
}

std::optional<clinic::Subject> TForm_session::Subject() const {
  if (!store_ || ComboBox_subject->currentIndex() < 0) return std::nullopt;
  std::string error;
  return store_->FindSubject(ComboBox_subject->currentData().toString().toStdString(), error);
}

bool TForm_session::Choose(const std::string& code, const std::string& protocol) {
  const int s = ComboBox_subject->findData(QString::fromStdString(code));
  const int p = ComboBox_protocol->findData(QString::fromStdString(protocol));
  if (s < 0 || p < 0) return false;
  ComboBox_subject->setCurrentIndex(s);
  ComboBox_protocol->setCurrentIndex(p);
  return true;
}

void TForm_session::SetStatus(const QString& text) {
  if (Label_status->text() != text) Label_status->setText(text);
}

// ---- subjects ---------------------------------------------------------------------------------

void TForm_session::Button_addSubjectClick() {
  if (!store_) return;
  delete SubjectDialog;
  SubjectDialog = new TSubjectDialog(this);
  SubjectDialog->setWindowModality(Qt::WindowModal);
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
  ShowSessions();
  ShowHistory();
  ShowStep();
}

// ---- the course of the session ---------------------------------------------------------------------

void TForm_session::Button_beginClick() {
  if (!store_) return;
  const std::optional<clinic::Subject> s = Subject();
  if (!s) {
    SetStatus(T(kTextChooseSubject));
    return;
  }
  const clinic::Protocol* p = clinic::FindProtocol(protocols_, ComboBox_protocol->currentData().toString().toStdString());
  if (p == nullptr) return;
  std::string text, error;
  if (!clinic::ReadSmallFile(p->file, clinic::kProtocolMaxBytes, text, error)) text.clear();
  clinic::SessionRow row;
  if (!store_->BeginSession(*s, *p, text, sistem_my::IsoLocalTime(sistem_my::clock().now()), row, error)) {
    SetStatus(QString::fromStdString(error));
    return;
  }
  session_ = row;
  runner_ = std::make_unique<clinic::SessionRunner>(*p, static_cast<uint32_t>(std::max(0, countdown_ms)), s->mass_kg);
  clinic::SimCondition(Name_KVAD, p->conditions.front().eyes_closed, p->conditions.front().foam);
  results_.clear();
  skipped_.clear();
  Grid_results->setRowCount(0);
  Label_summary->clear();
  // Columns: condition, attempt, status, then the protocol's measures.
  std::vector<std::string> measures;
  for (const clinic::Condition& c : p->conditions) {
    for (const std::string& m : c.measures) {
      if (std::find(measures.begin(), measures.end(), m) == measures.end()) measures.push_back(m);
    }
  }
  Grid_results->setColumnCount(3 + static_cast<int>(std::min<size_t>(measures.size(), 5)));
  QStringList headers{T(kTextCondition), T(kTextAttempt), QString()};
  for (size_t i = 0; i < measures.size() && i < 5; ++i) {
    // A long name over two lines, the unit below.
    QString name = MeasureName(measures[i]);
    if (name.size() > 12) {
      const qsizetype middle = name.size() / 2;
      qsizetype cut = name.lastIndexOf(QLatin1Char(' '), middle);
      if (cut < 0) cut = name.indexOf(QLatin1Char(' '), middle);
      if (cut > 0) name[cut] = QLatin1Char('\n');
    }
    // A word too long for a column is hyphenated in its middle, never cut.
    QStringList lines = name.split(QLatin1Char('\n'));
    for (QString& line : lines) {
      if (line.size() > 14 && !line.contains(QLatin1Char(' '))) line.insert(line.size() / 2, QStringLiteral("-\n"));
    }
    name = lines.join(QLatin1Char('\n'));
    headers << name + QStringLiteral(",\n") + UnitText(measures[i]);
    Grid_results->horizontalHeader()->setSectionResizeMode(static_cast<int>(3 + i), QHeaderView::Stretch);
  }
  Grid_results->setHorizontalHeaderLabels(headers);
  Grid_results->horizontalHeader()->setStretchLastSection(false);
  for (int i = 0; i < 3; ++i) Grid_results->horizontalHeader()->setSectionResizeMode(i, QHeaderView::ResizeToContents);
  Grid_results->setProperty("measures", [&] {
    QStringList l;
    for (const std::string& m : measures) l << QString::fromStdString(m);
    return l;
  }());
  ShowSessions();
  ShowStep();
}

void TForm_session::ShowStep() {
  const bool open = runner_ && runner_->GetPhase() != clinic::SessionRunner::Phase::kDone;
  const auto phase = runner_ ? runner_->GetPhase() : clinic::SessionRunner::Phase::kDone;
  const bool idle = open && (phase == clinic::SessionRunner::Phase::kWaiting || phase == clinic::SessionRunner::Phase::kRest);
  Button_begin->setEnabled(!open && store_ != nullptr && ComboBox_subject->currentIndex() >= 0);
  ComboBox_subject->setEnabled(!open);
  ComboBox_protocol->setEnabled(!open);
  Button_addSubject->setEnabled(!open && store_ != nullptr);
  Button_start->setEnabled(idle);
  Button_repeat->setEnabled(runner_ && runner_->CanRepeat() && phase != clinic::SessionRunner::Phase::kCountdown &&
                            phase != clinic::SessionRunner::Phase::kRecording);
  // A condition may also be skipped while its attempt waits for the person.
  Button_skip->setEnabled((idle || phase == clinic::SessionRunner::Phase::kStanding) &&
                          !Edit_skipReason->text().trimmed().isEmpty());
  Button_end->setEnabled(open);
  if (!runner_) {
    Label_step->setText(store_ && ComboBox_subject->count() == 0 ? T(kTextChooseSubject) : QString());
    return;
  }
  if (phase == clinic::SessionRunner::Phase::kDone) {
    Label_step->setText(T(kTextFinished));
    return;
  }
  const clinic::Condition& c = runner_->CurrentCondition();
  Label_step->setText(Tf(kTextStep, {QString::number(runner_->ConditionIndex() + 1),
                                     QString::number(runner_->GetProtocol().conditions.size()),
                                     QString::fromStdString(c.title) + QStringLiteral(" (") + ConditionLine(c) +
                                         QStringLiteral(")"),
                                     QString::number(runner_->Attempt()), QString::number(c.attempts)}));
  Stack_display->setCurrentIndex(c.task == clinic::Task::kLos ? 1 : 0);
}

void TForm_session::Button_startClick() {
  if (!runner_) return;
  const clinic::Condition& c = runner_->CurrentCondition();
  clinic::SimCondition(Name_KVAD, c.eyes_closed, c.foam);
  if (c.task == clinic::Task::kLos) {
    TTargetScene scene;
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
  if (!next.Repeat(condition, attempt)) return;
  if (!store_->MarkRepeated(*session_, condition, attempt, error)) {
    SetStatus(T(kTextRepeatNotSaved) + QString::fromStdString(error));
    return;
  }
  *runner_ = std::move(next);
  for (int row = Grid_results->rowCount(); row-- > 0;) {
    if (Grid_results->item(row, 0)->text().toStdString() == condition &&
        Grid_results->item(row, 1)->text() == QString::number(attempt) && Grid_results->item(row, 2)->text().isEmpty()) {
      Grid_results->item(row, 2)->setText(T(kTextRepeated));
      break;
    }
  }
  clinic::TrialRecorder::DropRepeated(results_, condition, attempt);
  ShowStep();
}

void TForm_session::Button_skipClick() {
  if (!runner_ || !session_) return;
  const std::string reason = Edit_skipReason->text().simplified().toStdString();
  if (reason.empty()) return;
  std::string condition, error;
  int attempt = 0;
  clinic::SessionRunner next = *runner_;
  if (!next.Skip(condition, attempt)) return;
  if (!store_->SkipCondition(*session_, condition, attempt, reason, error)) {
    SetStatus(T(kTextSkipNotSaved) + QString::fromStdString(error));
    return;
  }
  *runner_ = std::move(next);
  skipped_[condition] = reason;
  AddResultRow(condition, attempt, Tf(kTextSkipped, {QString::fromStdString(reason)}), {});
  Edit_skipReason->clear();
  if (runner_->GetPhase() == clinic::SessionRunner::Phase::kDone) ShowSummary();
  ShowStep();
}

void TForm_session::Button_endClick() {
  if (!runner_) return;
  runner_->Abort();
  recorder_.Abort();
  clinic::SimTarget(Name_KVAD, std::nullopt);
  ShowSummary();
  runner_.reset();
  Label_countdown->clear();
  ProgressBar_step->setValue(0);
  ShowSessions();
  ShowHistory();
  ShowStep();
  Label_step->setText(T(kTextFinished));
}

bool TForm_session::TakeSamples() {
  live_rows_.clear();
  rec_rows_.clear();
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (list == nullptr || Name_KVAD.empty()) return false;
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  const kvad_hid::TKVAD_data_Thread* th = nullptr;
  for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
    if (t != nullptr && t->Name_KVAD == Name_KVAD && t->Active) th = t;
  }
  if (th == nullptr) return false;
  param_ = th->parameter;
  if (!live_cursor_.positioned) clinic::PositionCursor(*th, live_cursor_, sistem_my::clock().now());
  clinic::TakeSamples(*th, live_cursor_, live_rows_, 100000);
  if (recorder_.Recording()) {
    if (!rec_cursor_.positioned) clinic::PositionCursor(*th, rec_cursor_, rec_start_date_);
    clinic::TakeSamples(*th, rec_cursor_, rec_rows_, clinic::TrialRecorder::MaxRows(recorder_.Seconds()));
  }
  return true;
}

void TForm_session::Timer1Timer() {
  if (busy_) return;
  busy_ = true;
  if (languages_unit::language_text(kTextCaption) != texts_language_) ApplyTexts();
  const uint32_t now = sistem_my::clock().ticks();
  const bool active = TakeSamples();
  if (!live_rows_.empty()) {
    last_sample_ticks_ = now;
    newest_ = live_rows_.back();
  }
  for (const balance::StreamRow& r : live_rows_) live_clock_.Push(r);
  live_timed_.clear();
  live_clock_.Take(live_timed_, (sistem_my::clock().now() - live_cursor_.start_date) * 86400000.0);
  for (const balance::StreamRow& r : live_timed_) live_.Add({r.t_ms, r.w, r.x, r.y});
  balance_unit::TScene scene = Image_statokinesigram->Scene();
  scene.Xmin = static_cast<double>(param_.Xmin);
  scene.Xmax = static_cast<double>(param_.Xmax);
  scene.Ymin = static_cast<double>(param_.Ymin);
  scene.Ymax = static_cast<double>(param_.Ymax);
  scene.fade_s = kLiveWindowS;
  scene.caption_x = T(kTextAxisX);
  scene.caption_y = T(kTextAxisY);
  Image_statokinesigram->SetScene(scene);
  if (!active && !runner_) SetStatus(T(kTextNoPlatform));

  if (runner_) {
    // Before the count-down: someone standing still on the plate.
    runner_->Observe(now, live_rows_);
    const clinic::SessionRunner::Event e = runner_->Update(now);
    using Phase = clinic::SessionRunner::Phase;
    if (e == clinic::SessionRunner::Event::kRecordingStarted) {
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
    const double left = runner_->SecondsLeft(now);
    const QString secs = QString::number(static_cast<int64_t>(std::ceil(left)));
    if (phase == Phase::kStanding) {
      Label_countdown->setText(StandingText(runner_->Standing()));
    } else if (phase == Phase::kCountdown) {
      Label_countdown->setText(Tf(kTextStartingIn, {secs}));
    } else if (phase == Phase::kRecording) {
      Label_countdown->setText(Tf(kTextRecording, {secs}));
      ProgressBar_step->setValue(static_cast<int>(1000 * (1 - left / std::max(0.001, runner_->RecordingSeconds()))));
      if (runner_->CurrentCondition().task == clinic::Task::kLos) {
        TTargetScene ts = Image_targets->Scene();
        if (const std::optional<int> k = recorder_.TargetChange(now)) {
          if (*k >= 0) clinic::SimTarget(Name_KVAD, recorder_.Targets()[static_cast<size_t>(*k)]);
          else clinic::SimTarget(Name_KVAD, std::nullopt);
        }
        ts.active = runner_->TargetIndex(now);
        // The dot from the mean of the first second of the recording.
        double mx = 0, my = 0;
        if (newest_ && recorder_.Origin(mx, my)) {
          ts.has_point = true;
          ts.point = QPointF(newest_->x - mx, newest_->y - my);
        }
        Image_targets->SetScene(ts);
      }
    } else if (phase == Phase::kRest) {
      Label_countdown->setText(Tf(kTextRest, {secs}));
    } else if (!Label_countdown->text().isEmpty()) {
      Label_countdown->clear();
    }
    if (e == clinic::SessionRunner::Event::kRecordingDone && recorder_.Recording()) {
      SaveAttempt();
      Label_countdown->clear();
    }
    ShowStep();
  }
  busy_ = false;
}

void TForm_session::SaveAttempt() {
  clinic::SimTarget(Name_KVAD, std::nullopt);
  if (recorder_.Finish() != clinic::TrialRecorder::Status::kComplete) {
    runner_->Abort();
    recorder_.Abort();
    SetStatus(T(kTextNoData));
    return;
  }
  const clinic::Condition& c = runner_->CurrentCondition();
  const clinic::FinishedAttempt attempt = clinic::FinishAttempt(
      clinic::MakeTrialConditions(*runner_, param_, Name_KVAD, rec_start_date_,
                                  Edit_remark->text().simplified().toStdString()),
      recorder_.TakeRows());
  clinic::TrialRow row;
  std::string error;
  if (!store_->SaveAttempt(*session_, attempt, row, error)) {
    runner_->Abort();
    SetStatus(T(kTextNotSaved) + QString::fromStdString(error));
    return;
  }
  results_.push_back({c.name, attempt.conditions.attempt, row.measures});
  AddResultRow(c.name, attempt.conditions.attempt, QString(), row.measures);
  Edit_remark->clear();
  if (c.task == clinic::Task::kLos) {
    // What was stored: the directions of the samples on the sample clock.
    TTargetScene ts = Image_targets->Scene();
    ts.active = -1;
    ts.polygon.clear();
    for (const clinic::LosDirection& d : attempt.los) ts.polygon.emplace_back(d.max_x_mm, d.max_y_mm);
    Image_targets->SetScene(ts);
  }
  runner_->Saved(sistem_my::clock().ticks());
  ProgressBar_step->setValue(0);
  if (runner_->GetPhase() == clinic::SessionRunner::Phase::kDone) {
    ShowSummary();
    ShowSessions();
    ShowHistory();
  }
}

void TForm_session::AddResultRow(const std::string& condition, int attempt, const QString& status,
                                 const clinic::MeasureMap& m) {
  const int row = Grid_results->rowCount();
  Grid_results->insertRow(row);
  SetCell(Grid_results, row, 0, QString::fromStdString(condition));
  SetCell(Grid_results, row, 1, QString::number(attempt), true);
  SetCell(Grid_results, row, 2, status);
  const QStringList measures = Grid_results->property("measures").toStringList();
  for (int i = 0; i < measures.size() && 3 + i < Grid_results->columnCount(); ++i) {
    const std::string name = measures[i].toStdString();
    const auto it = m.find(name);
    SetCell(Grid_results, row, 3 + i, it == m.end() ? QString() : ValueText(it->second, name), true);
  }
  Grid_results->scrollToBottom();
}

void TForm_session::ShowSummary() {
  if (!runner_) return;
  QString text = T(kTextSummary) + QStringLiteral(":");
  for (const clinic::SummaryItem& i : clinic::Summarize(runner_->GetProtocol(), results_, skipped_)) {
    if (i.key.rfind("los.", 0) == 0 && i.key.find(".composite.") == std::string::npos) continue;
    text += QStringLiteral("\n") + SummaryName(i) + QStringLiteral(": ") + SummaryValue(i);
  }
  Label_summary->setText(text);
}

// ---- history ------------------------------------------------------------------------------------------

void TForm_session::ShowSessions() {
  Grid_sessions->setRowCount(0);
  const std::optional<clinic::Subject> s = Subject();
  if (!s) return;
  std::string error;
  const std::vector<clinic::SessionRow> sessions = store_->Sessions(s->id, error);
  for (size_t i = sessions.size(); i-- > 0;) {  // newest first
    const clinic::SessionRow& x = sessions[i];
    int done = 0, skipped = 0;
    for (const clinic::TrialRow& t : store_->Trials(x.id, error)) {
      done += t.status == "done";
      skipped += t.status == "skipped";
    }
    const int row = Grid_sessions->rowCount();
    Grid_sessions->insertRow(row);
    SetCell(Grid_sessions, row, 0, DateOf(x.started).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    SetCell(Grid_sessions, row, 1, QString::fromStdString(x.protocol_title));
    SetCell(Grid_sessions, row, 2,
            QString::number(done) + (skipped ? QStringLiteral(" (") + Tf(kTextSkipped, {QString::number(skipped)}) +
                                                   QStringLiteral(")")
                                             : QString()),
            true);
    SetCell(Grid_sessions, row, 3, QString::fromStdString(x.uid));
  }
  Grid_sessions->resizeColumnsToContents();
  if (Grid_sessions->rowCount() > 0) Grid_sessions->selectRow(0);
}

void TForm_session::ComboBox_measureChange() { ShowHistory(); }

void TForm_session::ShowHistory() {
  series_.clear();
  const std::optional<clinic::Subject> s = Subject();
  if (s) {
    std::string error;
    const std::string measure = ComboBox_measure->currentData().toString().toStdString();
    series_ = clinic::BuildHistory(*store_, *s, measure, "", error);
    if (!error.empty()) SetStatus(QString::fromStdString(error));
  }
  const QString keep = ComboBox_condition->currentData().toString();
  ComboBox_condition->blockSignals(true);
  ComboBox_condition->clear();
  for (size_t i = 0; i < series_.size(); ++i) {
    ComboBox_condition->addItem(QString::fromStdString(series_[i].protocol + " — " + series_[i].condition),
                                QString::fromStdString(series_[i].protocol + "/" + series_[i].condition));
  }
  const int at = ComboBox_condition->findData(keep);
  ComboBox_condition->setCurrentIndex(at >= 0 ? at : (series_.empty() ? -1 : 0));
  ComboBox_condition->blockSignals(false);
  ShowChart();
}

void TForm_session::ShowChart() {
  QChart* chart = Chart_history->chart();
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
  chart->setTitle(MeasureName(h.measure) + QStringLiteral(", ") + unit + QStringLiteral(" — ") +
                  QString::fromStdString(h.condition));
  Label_formula->setText(T(kTextFormula) + QStringLiteral("\n") +
                         Tf(kTextNoise, {ValueText(h.noise.sem, h.measure), ValueText(h.noise.mdc95, h.measure), unit,
                                         QString::number(h.noise.dof)}) +
                         QStringLiteral("\n") + T(kTextVerdictsKnown));

  auto* attempts = new QScatterSeries();
  attempts->setName(T(kTextAttempts));
  attempts->setMarkerSize(7);
  attempts->setColor(QColor(150, 160, 175));
  attempts->setBorderColor(QColor(150, 160, 175));
  auto* means = new QLineSeries();
  means->setName(T(kTextMean));
  means->setPen(QPen(QColor(30, 90, 170), 2));
  auto* real = new QScatterSeries();
  real->setName(T(kTextReal));
  real->setMarkerSize(13);
  real->setColor(QColor(200, 40, 40));
  auto* noise = new QScatterSeries();
  noise->setName(T(kTextWithinNoise));
  noise->setMarkerSize(11);
  noise->setColor(QColor(60, 150, 80));
  double lo = 1e300, hi = -1e300;
  qint64 t0 = 0, t1 = 0;
  for (size_t i = 0; i < h.points.size(); ++i) {
    const clinic::HistoryPoint& p = h.points[i];
    const qint64 t = DateOf(p.session.started).toMSecsSinceEpoch();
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
      if (p.verdict == clinic::Change::kReal) real->append(static_cast<qreal>(t), p.mean);
      if (p.verdict == clinic::Change::kWithinNoise) noise->append(static_cast<qreal>(t), p.mean);
    }
    const int row = Grid_history->rowCount();
    Grid_history->insertRow(row);
    SetCell(Grid_history, row, 0, DateOf(p.session.started).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    SetCell(Grid_history, row, 1, QString::number(p.values.size()), true);
    QStringList values;
    for (double v : p.values) values << ValueText(v, h.measure);
    SetCell(Grid_history, row, 2, values.join(QStringLiteral("; ")));
    SetCell(Grid_history, row, 3, ValueText(p.mean, h.measure), true);
    SetCell(Grid_history, row, 4, i ? (p.change > 0 ? QStringLiteral("+") : QString()) + ValueText(p.change, h.measure) : QString(), true);
    SetCell(Grid_history, row, 5, i ? VerdictText(p.verdict) : QString());
    if (i && p.verdict == clinic::Change::kReal) Grid_history->item(row, 5)->setForeground(QColor(200, 40, 40));
  }
  if (t1 == t0) {
    t0 -= 86400000;
    t1 += 86400000;
  }
  const qint64 pad = (t1 - t0) / 10 + 3600000;
  // The MDC band around the first session's mean.
  QAreaSeries* band = nullptr;
  if (!h.points.empty() && std::isfinite(h.points.front().mean) && std::isfinite(h.noise.mdc95)) {
    auto* upper = new QLineSeries();
    auto* lower = new QLineSeries();
    const double m = h.points.front().mean;
    upper->append({QPointF(static_cast<qreal>(t0 - pad), m + h.noise.mdc95), QPointF(static_cast<qreal>(t1 + pad), m + h.noise.mdc95)});
    lower->append({QPointF(static_cast<qreal>(t0 - pad), m - h.noise.mdc95), QPointF(static_cast<qreal>(t1 + pad), m - h.noise.mdc95)});
    band = new QAreaSeries(upper, lower);
    // The area does not own its edges.
    upper->setParent(band);
    lower->setParent(band);
    band->setName(T(kTextBand));
    band->setColor(QColor(60, 150, 80, 45));
    band->setBorderColor(QColor(60, 150, 80, 120));
    lo = std::min(lo, m - h.noise.mdc95);
    hi = std::max(hi, m + h.noise.mdc95);
    chart->addSeries(band);
  }
  chart->addSeries(attempts);
  chart->addSeries(means);
  chart->addSeries(noise);
  chart->addSeries(real);
  auto* x = new QDateTimeAxis();
  x->setFormat(t1 - t0 < 3 * 86400000 ? QStringLiteral("yyyy-MM-dd HH:mm") : QStringLiteral("yyyy-MM-dd"));
  x->setRange(QDateTime::fromMSecsSinceEpoch(t0 - pad), QDateTime::fromMSecsSinceEpoch(t1 + pad));
  x->setTickCount(std::clamp(static_cast<int>(h.points.size()) + 1, 2, 7));
  auto* y = new QValueAxis();
  y->setTitleText(unit);
  if (lo <= hi) {
    const double margin = std::max((hi - lo) * 0.1, 1e-3);
    y->setRange(std::max(0.0, lo - margin), hi + margin);
  }
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (QAbstractSeries* s : chart->series()) {
    s->attachAxis(x);
    s->attachAxis(y);
  }
  Grid_history->resizeColumnsToContents();
}

bool TForm_session::ExportReport(const std::string& session_uid, const std::string& pdf, const std::string& png,
                                 std::string& error) {
  if (!store_) {
    error = "no store";
    return false;
  }
  clinic::ReportData data;
  if (!clinic::GatherReport(*store_, session_uid, data, error)) return false;
  if (!pdf.empty() && !WriteSessionReportPdf(data, pdf, error)) return false;
  if (!png.empty() && !WriteSessionReportPng(data, png, error)) return false;
  return true;
}

void TForm_session::Button_reportClick() {
  const int row = Grid_sessions->currentRow();
  if (row < 0 || Grid_sessions->item(row, 3) == nullptr) return;
  const std::string uid = Grid_sessions->item(row, 3)->text().toStdString();
  const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/") +
                        QString::fromStdString(uid) + QStringLiteral(".pdf");
  const QString file = QFileDialog::getSaveFileName(this, T(kTextReport), start, T(kTextPdfFilter));
  if (file.isEmpty()) return;
  QString png = file;
  if (png.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) png.chop(4);
  png += QStringLiteral(".png");
  std::string error;
  if (ExportReport(uid, file.toStdString(), png.toStdString(), error)) SetStatus(T(kTextReportSaved) + file);
  else SetStatus(T(kTextReportNotSaved) + QString::fromStdString(error));
}

}  // namespace clinic_unit
