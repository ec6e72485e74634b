#pragma once
// What the patient sees: the cursor and the targets of a training run on a
// black field, large shapes in high contrast and no text. TPatientView
// paints one frame of a training::View; TPatientScreen is the frameless
// full-screen window on a second monitor that holds one.
#include <QWidget>

#include "training/run.h"

class QScreen;

namespace training_unit {

class TPatientView : public QWidget {
  Q_OBJECT

 public:
  explicit TPatientView(QWidget* parent = nullptr);

  // The task (its kind, gain and symmetry targets) and the frame to show.
  void SetTask(const training::Task& task, const training::Level& level);
  void SetView(const training::View& view);
  const training::View& CurrentView() const { return view_; }
  // Draws the frame into `p` over `area` (the widget's paint and the
  // benchmark).
  void PaintFrame(QPainter& p, const QRect& area) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  training::Kind kind_ = training::Kind::kHold;
  double gain_mm_ = 1;
  bool front_back_ = false;
  double right_pct_ = 50, front_pct_ = 50, band_pct_ = 5;
  training::View view_;
};

class TPatientScreen : public QWidget {
  Q_OBJECT

 public:
  explicit TPatientScreen(QWidget* parent = nullptr);
  TPatientView* View() const { return view_; }
  // Full screen on `screen`.
  void ShowOn(QScreen* screen);

 signals:
  void StopRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TPatientView* view_ = nullptr;
};

}  // namespace training_unit
