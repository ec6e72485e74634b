#pragma once
// The calibration-check dialog "Проверка калибровки": the procedure of
// diagnostics::TCalibrationCheck on a platform in load mode, with a step
// list, the live load and position, progress, a result table and a
// one-page report (PDF and PNG).
#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "diagnostics/check.h"
#include "kvad_hid/stream_hold.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QTableWidget;
class QTimer;

namespace diagnostics_unit {

class TForm_check : public QDialog {
  Q_OBJECT

 public:
  // `device`: full name of the platform; `zero` and `load_stream` ask the
  // device manager for a zero and for the load stream.
  TForm_check(std::string device, std::function<void()> zero, std::function<void()> load_stream,
              QWidget* parent = nullptr);
  ~TForm_check() override;

  // Starts the procedure with the weight in Edit_weight; false when that is
  // not a weight above 0.
  bool Start();
  // The operator's "Ready" for the current step.
  void Ready();
  // Stops a running procedure.
  void Cancel();
  bool Running() const { return check_ && !Finished(); }
  bool Finished() const;
  const diagnostics::TCalibrationCheck* Check() const { return check_.get(); }
  // Writes the report as PDF to `pdf_path` and as PNG beside it (same name,
  // .png). False with `error`.
  bool SaveReport(const QString& pdf_path, QString& error);
  // The report's lines in the current language.
  QStringList ReportLines() const;
  // One tick of Timer_check: places a simulated weight, zeroes, feeds the
  // new load samples, shows the state.
  void Tick();

  QLabel* Label_device = nullptr;
  QLabel* Label_weight = nullptr;
  QLineEdit* Edit_weight = nullptr;
  QListWidget* List_steps = nullptr;
  QLabel* Label_prompt = nullptr;
  QLabel* Label_live = nullptr;
  QProgressBar* Progress = nullptr;
  QTableWidget* Table_results = nullptr;
  QPushButton* Button_start = nullptr;
  QPushButton* Button_ready = nullptr;
  QPushButton* Button_cancel = nullptr;
  QPushButton* Button_report = nullptr;
  QTimer* Timer_check = nullptr;
  // Keeps Start disabled while another window records from the platform.
  QTimer* Timer_guard = nullptr;

 protected:
  // Opens on the screen, within its available area.
  void showEvent(QShowEvent* event) override;

 private:
  void ShowState();
  void Guard();
  void ReportClick();
  QString StepName(size_t step) const;
  double NowMs() const;

  std::string device_;
  std::function<void()> zero_;
  std::function<void()> load_stream_;
  std::unique_ptr<diagnostics::TCalibrationCheck> check_;
  // Taken while the check runs: it zeroes the platform and asks for its stream.
  kvad_hid::StreamHold hold_;
  int64_t last_N_ = 0;
  double start_date_ = 0;
  double zero_at_ = -1;
  double quiet_since_ = 0;
  size_t shown_results_ = 0;
  std::string date_;
};

}  // namespace diagnostics_unit
