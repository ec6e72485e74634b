#pragma once
// The balance window "Анализ баланса": the selected platform's centre of pressure as
// a live statokinesigram with its 95 % ellipse and sway measures, and trials
// of a set length and condition, saved as CSV + JSON and reported as PDF and
// PNG.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "balance/balance.h"
#include "balance_unit/statokinesigram.h"
#include "clinic/recorder.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace balance_unit {

// What the window knows of the platform it shows.
struct TDeviceInfo {
  std::string name;      // HID product name
  std::string serial;
  std::string firmware;  // version and revision
  int32_t rate_hz = 0;   // load/centre samples per second the link counts
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;  // limits from the calibration
};

// One finished trial.
struct TTrial {
  int number = 0;
  // "eyes-open", "eyes-closed" or the typed text.
  std::string condition;
  double start_date = 0;  // days since 1899-12-30, local time
  double seconds = 0;     // length asked for
  bool interrupted = false;  // stopped by hand or by the stream's end
  TDeviceInfo device;
  std::vector<balance::StreamRow> rows;
  balance::Result result;  // the offline analysis of rows
};

class TForm_balance : public QWidget {
  Q_OBJECT

 public:
  enum class TState { Idle, Countdown, Recording };

  explicit TForm_balance(QWidget* parent = nullptr);
  ~TForm_balance() override;

  // Full device name of the platform to show; set by the main window.
  std::string Name_KVAD;
  // Opens the session window for the platform; set by the program.
  static std::function<void(const std::string& name)> SessionsHook;
  // Opens the training window for the platform; set by the program.
  static std::function<void(const std::string& name)> TrainingHook;

  // Length of the count-down before a recording, ms.
  int32_t countdown_ms = 3000;
  // A recording ends when no sample came for this long, ms.

  TState State() const { return state_; }
  const std::vector<TTrial>& Trials() const { return trials_; }
  // The live measures shown in the "now" column.
  const balance::Result& LiveResult() const { return live_result_; }
  const balance::LiveAnalysis& Live() const { return live_; }
  const TDeviceInfo& Device() const { return device_; }
  // The trial shown in the trial column; -1: none.
  int SelectedTrial() const;

  // Eyes-closed / eyes-open quotients of the latest trial of each; false
  // while one of them is missing.
  bool Romberg(balance::Romberg& q) const;

  // The texts of the measures' rows for a result, in table order.
  static std::vector<QString> MetricTexts(const balance::Result& r);
  // Condition words of the list: "eyes-open", "eyes-closed" or the text.
  std::string ConditionWord() const;
  // The condition as the user reads it.
  static QString ConditionText(const std::string& word);

  // Writes the trial's CSV and its JSON sidecar beside it; false with a
  // message naming the file.
  bool SaveTrial(int index, const std::string& csv_path, std::string& error);
  // Writes the one-page report as PDF and as PNG (either path may be empty).
  bool ExportReport(int index, const std::string& pdf_path, const std::string& png_path, std::string& error);

  // Event handlers.
  void FormShow();
  void FormClose();
  void Timer1Timer();
  void Button_startClick();
  void Button_stopClick();
  void Button_saveClick();
  void Button_reportClick();
  void Button_sessionsClick();
  void Button_trainingClick();
  void ComboBox_conditionChange();
  void ListBox_trialsClick();

  // Controls, named as the language files know them.
  TStatokinesigram* Image_statokinesigram = nullptr;
  QGroupBox* GroupBox_metrics = nullptr;
  QTableWidget* Grid_metrics = nullptr;
  QLabel* Label_provenance = nullptr;
  QGroupBox* GroupBox_trial = nullptr;
  QLabel* Label_duration = nullptr;
  QSpinBox* SpinEdit_duration = nullptr;
  QLabel* Label_condition = nullptr;
  QComboBox* ComboBox_condition = nullptr;
  QLineEdit* Edit_condition = nullptr;
  QPushButton* Button_start = nullptr;
  QPushButton* Button_stop = nullptr;
  QLabel* Label_countdown = nullptr;
  QProgressBar* ProgressBar_trial = nullptr;
  QLabel* Label_trials = nullptr;
  QListWidget* ListBox_trials = nullptr;
  QLabel* Label_romberg = nullptr;
  QPushButton* Button_save = nullptr;
  QPushButton* Button_report = nullptr;
  QPushButton* Button_sessions = nullptr;
  QPushButton* Button_training = nullptr;
  QLabel* Label_status = nullptr;
  QTimer* Timer1 = nullptr;

  // Rows of the measures table.
  static constexpr int kMetricRows = 23;
  // Columns: measure, now, trial, unit.
  static constexpr int kColumnNow = 1;
  static constexpr int kColumnTrial = 2;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Copies the new samples and the device's information out under the
  // thread list lock; false when the device has no active thread.
  bool TakeNewSamples();
  void StartRecording();
  void FinishTrial(bool interrupted);
  void ShowLive();
  void ShowTrialColumn();
  void ShowRomberg();
  void FitGrid();
  void SetStatus(const QString& text);
  // The catalogue texts of the table, the list and the labels; again when
  // the language changed.
  void ApplyTexts();
  void AddTrialItem(const TTrial& trial);
  QString TrialItemText(const TTrial& trial) const;
  TScene SceneFor(const TDeviceInfo& device) const;

  TState state_ = TState::Idle;
  balance::LiveAnalysis live_;
  // Times of the live samples on the platform's clock.
  balance::SampleClock clock_;
  std::vector<balance::StreamRow> timed_;
  balance::Result live_result_;
  TDeviceInfo device_;
  bool device_active_ = false;
  std::string name_last_;
  int64_t last_N_ = 0;
  double origin_date_ = 0;  // time 0 of the live samples
  bool have_origin_ = false;
  uint32_t last_sample_ticks_ = 0;
  bool have_samples_ = false;
  // The samples taken in the last tick, N and stamp date.
  struct Taken {
    int64_t N;
    double date;
    balance::StreamRow row;
  };
  std::vector<Taken> taken_;

  // The count-down and the recording.
  uint32_t countdown_start_ = 0;
  double start_date_ = 0;
  uint32_t start_ticks_ = 0;
  int64_t start_N_ = 0;
  double seconds_ = 0;
  std::string condition_;
  // The trial being recorded (the recording rules every recorder follows),
  // and the rows since the last tick for it.
  clinic::TrialRecorder recorder_;
  std::vector<balance::StreamRow> rec_rows_;
  bool timer_busy_ = false;

  std::vector<TTrial> trials_;
  std::string texts_language_;  // language_text(750) when the texts were applied
  QString folder_;              // last folder of a save dialog
};

// The one balance window; nullptr while none exists.
extern TForm_balance* Form_balance;

}  // namespace balance_unit
