#pragma once
// The session window "Сеансы": choose or add a subject, choose a protocol,
// and be led through its conditions and attempts (count-down, automatic
// stop, repeat an attempt, skip a condition with a reason), each result as
// it comes and the protocol's summary at the end; the subject's history (a
// table of sessions, a measure over time per condition with the MDC band
// and the real-change marks) and the session report.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "balance/balance.h"
#include "balance_unit/statokinesigram.h"
#include "clinic/history.h"
#include "clinic/recorder.h"
#include "clinic/runner.h"
#include "clinic/store.h"
#include "clinic_unit/target_view.h"
#include "kvad_hid/records.h"
#include "kvad_hid/stream_hold.h"

class QComboBox;
class QChart;
class QChartView;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace clinic_unit {

// The dialog of a new subject; fields named as the language files know them.
class TSubjectDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSubjectDialog(QWidget* parent);
  // The subject the fields describe; false with the reason shown.
  bool Take(clinic::Subject& s);
  void ShowError(const QString& text);

  QLineEdit* Edit_code = nullptr;
  QSpinBox* SpinEdit_birthYear = nullptr;  // 0: not given
  QComboBox* ComboBox_sex = nullptr;
  QDoubleSpinBox* SpinEdit_height = nullptr;
  QDoubleSpinBox* SpinEdit_mass = nullptr;
  QLabel* Label_error = nullptr;
  QPushButton* Button_ok = nullptr;
  QPushButton* Button_cancel = nullptr;
};

class TForm_session : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_session(QWidget* parent = nullptr);
  ~TForm_session() override;

  // The data folder (--data-dir, else the per-user folder); set before the
  // window is shown.
  static std::string DataDir;

  // Full device name of the platform; set by the window that opens this one.
  std::string Name_KVAD;
  int32_t countdown_ms = 3000;
  // Half side (mm) of the statokinesigram's fixed clinical scale.
  static constexpr double kFixedHalfMm = 25;
  // Asks the operator a yes/no question (Repeat, End session); a message box
  // unless replaced (tests answer it themselves).
  std::function<bool(const QString&)> Ask;

  clinic::Store* StoreOf() const { return store_.get(); }
  const std::vector<clinic::Protocol>& Protocols() const { return protocols_; }
  const clinic::SessionRunner* Runner() const { return runner_.get(); }
  // The flags of the attempt that waits for Repeat or Keep; empty: none.
  std::vector<std::string> HeldFlags() const { return held_ ? held_->names : std::vector<std::string>(); }
  const std::optional<clinic::SessionRow>& CurrentSession() const { return session_; }
  // How often the session has asked its platform for the load stream back.
  int LoadStreamAsks() const { return load_asks_; }
  const std::vector<clinic::AttemptMeasures>& Results() const { return results_; }
  const std::vector<clinic::HistorySeries>& Series() const { return series_; }
  // The subject chosen; nullopt when none.
  std::optional<clinic::Subject> Subject() const;

  // Chooses the subject and the protocol by code and name; false when
  // unknown.
  bool Choose(const std::string& code, const std::string& protocol);
  // The history of the chosen subject for the chosen measure.
  void ShowHistory();
  // Writes the report of a session as PDF and PNG (either may be empty).
  bool ExportReport(const std::string& session_uid, const std::string& pdf, const std::string& png, std::string& error);
  // The report's file name offered: subject code and the session's date.
  QString ReportFileName(const std::string& session_uid) const;
  // The results table's columns after the measures.
  int QualityColumn() const;
  // The latest results row of the attempt not marked repeated; -1 for none.
  int ResultRow(const std::string& condition, int attempt) const;

  void FormShow();
  void Timer1Timer();
  void Button_addSubjectClick();
  void Button_beginClick();
  void Button_startClick();
  void Button_repeatClick();
  void Button_keepClick();
  void Button_skipClick();
  void Button_endClick();
  void Button_reportClick();
  void ComboBox_subjectChange();
  void ComboBox_measureChange();

  QTabWidget* PageControl = nullptr;
  QLabel* Label_subject = nullptr;
  QComboBox* ComboBox_subject = nullptr;
  QPushButton* Button_addSubject = nullptr;
  QLabel* Label_protocol = nullptr;
  QComboBox* ComboBox_protocol = nullptr;
  QPushButton* Button_begin = nullptr;
  QLabel* Label_step = nullptr;
  QLabel* Label_countdown = nullptr;
  QProgressBar* ProgressBar_step = nullptr;
  QPushButton* Button_start = nullptr;
  QPushButton* Button_repeat = nullptr;
  QPushButton* Button_keep = nullptr;
  QLineEdit* Edit_skipReason = nullptr;
  QPushButton* Button_skip = nullptr;
  QPushButton* Button_end = nullptr;
  QLabel* Label_remark = nullptr;
  QLineEdit* Edit_remark = nullptr;
  QStackedWidget* Stack_display = nullptr;
  balance_unit::TStatokinesigram* Image_statokinesigram = nullptr;
  TTargetView* Image_targets = nullptr;
  QGroupBox* GroupBox_results = nullptr;
  QTableWidget* Grid_results = nullptr;
  QLabel* Label_summary = nullptr;
  QLabel* Label_status = nullptr;
  // The protocol's conditions before Begin; the current condition's
  // instruction while it runs.
  QLabel* Label_plan = nullptr;
  QLabel* Label_instruction = nullptr;
  QCheckBox* CheckBox_fixedScale = nullptr;
  QLabel* Label_operator = nullptr;
  QLineEdit* Edit_operator = nullptr;  // the report's operator; from the setting [Clinic] Operator
  // History.
  QTableWidget* Grid_sessions = nullptr;
  QLabel* Label_measure = nullptr;
  QComboBox* ComboBox_measure = nullptr;
  QLabel* Label_condition = nullptr;
  QComboBox* ComboBox_condition = nullptr;
  QChartView* Chart_history = nullptr;
  QTableWidget* Grid_history = nullptr;
  QLabel* Label_formula = nullptr;
  QPushButton* Button_report = nullptr;
  QLineEdit* Edit_comment = nullptr;  // printed in the report
  TSubjectDialog* SubjectDialog = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool OpenStore();
  void LoadSubjects(const std::string& select = {});
  void LoadProtocols();
  void ApplyTexts();
  void ShowStep();
  void SetStatus(const QString& text);
  void SaveAttempt();
  // After an attempt saved or kept: a finished session's summary and lists.
  void AfterSaved();
  void AddResultRow(const std::string& condition, int attempt, const clinic::MeasureMap& m, const QString& quality,
                    const QString& remark);
  void AddSkipRow(const std::string& condition, int attempt, const QString& reason);
  void ShowPlan();
  // Between attempts the platform is asked for its load stream again
  // whenever it sends another (a window changed it, or a restart).
  void KeepLoadStream(uint32_t now);
  // The protocol of a stored session: as it ran, else the loaded one.
  clinic::Protocol ProtocolOf(const clinic::SessionRow& s) const;
  void ShowSummary();
  void ShowSessions();
  void ShowChart();
  // Samples of the platform since the last tick; false without an active
  // platform.
  bool TakeSamples();

  std::unique_ptr<clinic::Store> store_;
  std::vector<clinic::Protocol> protocols_;
  std::unique_ptr<clinic::SessionRunner> runner_;
  std::optional<clinic::SessionRow> session_;
  std::vector<clinic::AttemptMeasures> results_;
  clinic::SkipReasons skipped_;  // the session's skipped conditions and why
  std::vector<clinic::HistorySeries> series_;

  balance::LiveAnalysis live_;
  // Times of the live samples on the platform's clock; the newest sample as
  // it came, for the dot of the limits-of-stability display.
  balance::SampleClock live_clock_;
  std::vector<balance::StreamRow> live_timed_;
  std::optional<balance::StreamRow> newest_;
  clinic::SampleCursor live_cursor_;
  clinic::SampleCursor rec_cursor_;
  std::vector<balance::StreamRow> live_rows_;
  // The attempt being recorded, and the rows of the platform since the last
  // tick for it.
  clinic::TrialRecorder recorder_;
  std::vector<balance::StreamRow> rec_rows_;
  double rec_start_date_ = 0;
  uint32_t last_sample_ticks_ = 0;
  kvad_hid::Tdate_kvad_parameter param_;  // of the platform, as last seen
  bool busy_ = false;
  std::string texts_language_;
  // Held from Begin to the end of the session: no other window changes the
  // platform's stream meanwhile.
  kvad_hid::StreamHold hold_;
  uint32_t load_asked_ms_ = 0;
  int load_asks_ = 0;
  // The condition of the last saved attempt, while it is the current one:
  // Repeat never goes back to an earlier condition.
  std::string last_saved_condition_;
  // The flagged attempt waiting for Repeat or Keep, and its flags in words.
  struct Held {
    clinic::AttemptMeasures measures;
    QString flags;
    std::vector<std::string> names;  // the flags that hold it back
  };
  std::optional<Held> held_;
};

// The one session window; nullptr while none exists.
extern TForm_session* Form_session;

}  // namespace clinic_unit
