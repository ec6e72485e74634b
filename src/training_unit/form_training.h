#pragma once
// The training window for the operator: subject, task and level, start and
// stop, the live scores and what the patient sees; the patient screen
// full-screen on a second monitor when there is one (else the view in this
// window is the patient's). Esc or Stop ends a run at once.
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "clinic/runner.h"
#include "kvad_hid/stream_hold.h"
#include "training/run.h"
#include "training/task.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScreen;
class QTableWidget;
class QTimer;

namespace training_unit {

class TPatientScreen;
class TPatientView;

class TForm_training : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_training(QWidget* parent = nullptr);
  ~TForm_training() override;

  // The data folder (subjects, the user's own tasks in "training"); set by
  // the program.
  static std::string DataDir;
  // Full device name of the platform; set by the balance window's button.
  std::string Name_KVAD;
  // A run ends when no sample came for this long, ms.
  int silence_ms = 2000;

  // The tasks read and their problems; subjects listed again.
  void Reload();
  // Chooses a task and level by name as the operator does; false when
  // missing.
  bool Choose(const std::string& task, const std::string& level);
  bool Running() const { return run_ != nullptr && !run_->Done(); }
  // The run now or the last one; nullptr before the first.
  const training::Run* LastRun() const { return run_.get(); }
  // The patient screen while a run shows it on another monitor.
  TPatientScreen* PatientScreen() const { return screen_.get(); }
  // The monitor the patient screen goes to: another than this window's;
  // nullptr when there is only one.
  QScreen* PatientMonitor() const;

  void Button_startClick();
  void Button_stopClick();
  void Timer1Timer();

  QComboBox* ComboBox_subject = nullptr;
  QComboBox* ComboBox_task = nullptr;
  QComboBox* ComboBox_level = nullptr;
  QLabel* Label_subject = nullptr;
  QLabel* Label_task = nullptr;
  QLabel* Label_level = nullptr;
  QLabel* Label_levelLine = nullptr;
  QLabel* Label_screen = nullptr;
  QPushButton* Button_start = nullptr;
  QPushButton* Button_stop = nullptr;
  QLabel* Label_phase = nullptr;
  QProgressBar* ProgressBar_run = nullptr;
  QTableWidget* Grid_scores = nullptr;
  QLabel* Label_status = nullptr;
  TPatientView* View_patient = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyTexts();
  void FillLevels();
  void ShowLevel();
  void ShowScores();
  void EndRun(const QString& why);
  void SetStatus(const QString& text);
  const training::Task* CurrentTask() const;
  const training::Level* CurrentLevel() const;

  std::vector<training::Task> tasks_;
  std::unique_ptr<training::Run> run_;
  std::unique_ptr<TPatientScreen> screen_;
  // Taken for a run: no other window changes the platform's stream under it.
  kvad_hid::StreamHold hold_;
  clinic::SampleCursor cursor_;
  std::vector<balance::StreamRow> taken_;
  uint32_t last_sample_ticks_ = 0;
  uint32_t scores_ticks_ = 0;
  bool timer_busy_ = false;
  QString texts_language_;
};

}  // namespace training_unit
