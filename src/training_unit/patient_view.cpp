/*
 * Paints the patient's view of a training run from two inputs: the task settings given by SetTask
 * and the latest frame given by SetView. PaintFrame turns millimetres into pixels. Symmetry tasks
 * get a box of load shares with a band to stay in; the other kinds get a centre cross, a target
 * circle and the cursor disc. TPatientScreen holds one view in a frameless full-screen window with
 * no mouse pointer, and emits StopRequested on Esc or on close.
 */
#include "training_unit/patient_view.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace training_unit {

namespace {

const QColor kField(0, 0, 0);
const QColor kCursor(255, 255, 255);
const QColor kTarget(255, 214, 0);    // yellow
const QColor kReached(0, 220, 90);    // green
const QColor kGuide(90, 90, 90);      // the centre, the band's frame
const QColor kProgress(0, 150, 255);  // blue

}  // namespace

TPatientView::TPatientView(QWidget* parent) : QWidget(parent) {
  // PaintFrame fills the whole area first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);
}

void TPatientView::SetTask(const training::Task& task, const training::Level& level) {
  kind_ = task.kind;
  gain_mm_ = level.gain_mm;
  front_back_ = task.front_back;
  right_pct_ = task.right_pct;
  front_pct_ = task.front_pct;
  band_pct_ = level.band_pct;
  // The frame is reset so an earlier run's frame is not drawn at the new task's scale.
  view_ = training::View{};
  update();
}

void TPatientView::SetView(const training::View& view) {
  view_ = view;
  update();
}

void TPatientView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintFrame(p, rect());
}

void TPatientView::PaintFrame(QPainter& p, const QRect& area) const {
  p.fillRect(area, kField);
  p.setRenderHint(QPainter::Antialiasing, true);
  // For a 1200×800 area, side is 800 and unit is 4 px. With gain 2, px_per_mm is 2, so a point at
  // x = 10 mm lies 20 px right of the middle; y is negated so positive y points up.
  const double side = std::min(area.width(), area.height());
  const QPointF mid = QRectF(area).center();
  // The progress of the task along the bottom edge.
  const double bar_h = std::max(6.0, side / 60);
  if (view_.phase != training::View::Phase::kLead) {
    p.fillRect(QRectF(area.left(), area.bottom() + 1 - bar_h, area.width() * view_.progress, bar_h), kProgress);
  }
  const double unit = side / training::kViewUnits;  // pixels per screen unit
  const double px_per_mm = unit / gain_mm_;
  const auto at = [&](training::Point q) { return QPointF(mid.x() + q.x * px_per_mm, mid.y() - q.y * px_per_mm); };
  // The cursor radius is at least 8 px, which is 20 px at side 800.
  const double cursor_r = std::max(8.0, side / 40);

  if (kind_ == training::Kind::kSymmetry) {
    // A box of the load's shares: left–right across, front–back up when
    // both; the band to stay in and the load's place as a bar or a disc.
    const double w = side * 0.9, h = front_back_ ? side * 0.7 : side / 6;
    const QRectF box(mid.x() - w / 2, mid.y() - h / 2, w, h);
    // Shares are clamped to 0–100; for example, 60 % right lies 432 px from the box's left edge
    // when w is 720.
    const auto x_of = [&](double pct) { return box.left() + w * std::clamp(pct, 0.0, 100.0) / 100; };
    const auto y_of = [&](double pct) { return box.bottom() - h * std::clamp(pct, 0.0, 100.0) / 100; };
    // With a centre of 50 and a band of 5, a right share of 53 is inside and 56 is not; front–back
    // counts only when both axes are used.
    const bool inside = std::abs(view_.right_pct - right_pct_) <= band_pct_ &&
                        (!front_back_ || std::abs(view_.front_pct - front_pct_) <= band_pct_);
    const bool task = view_.phase == training::View::Phase::kTask;
    QRectF band(x_of(right_pct_ - band_pct_), box.top(), x_of(right_pct_ + band_pct_) - x_of(right_pct_ - band_pct_), h);
    // Top uses the higher share because y_of grows upward on screen.
    if (front_back_) band.setTop(y_of(front_pct_ + band_pct_)), band.setBottom(y_of(front_pct_ - band_pct_));
    p.setPen(QPen(kGuide, std::max(2.0, side / 300)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    p.drawLine(QPointF(x_of(50), box.top()), QPointF(x_of(50), box.bottom()));
    // The band shows only in the task phase: green while the load is inside it, yellow otherwise.
    if (task) p.fillRect(band, inside ? kReached : kTarget);
    const double x = x_of(view_.right_pct);
    p.setPen(Qt::NoPen);
    p.setBrush(kCursor);
    if (front_back_) {
      p.drawEllipse(QPointF(x, y_of(view_.front_pct)), cursor_r, cursor_r);
    } else {
      // With one axis the load is a bar spanning the box height plus cursor_r above and below.
      p.drawRect(QRectF(x - cursor_r / 2, box.top() - cursor_r, cursor_r, h + 2 * cursor_r));
    }
    return;
  }

  // The centre.
  p.setPen(QPen(kGuide, std::max(2.0, side / 300)));
  const double cross = side / 30;
  p.drawLine(QPointF(mid.x() - cross, mid.y()), QPointF(mid.x() + cross, mid.y()));
  p.drawLine(QPointF(mid.x(), mid.y() - cross), QPointF(mid.x(), mid.y() + cross));
  if (view_.has_target) {
    const double r = view_.target_mm * px_per_mm;
    const QPointF c = at(view_.target);
    // Reach targets light up only when the run reports them reached; the other kinds light up
    // while the cursor is within target_mm of the target, in millimetres.
    const bool lit = view_.reached || (kind_ != training::Kind::kReach &&
                                       std::hypot(view_.cursor.x - view_.target.x, view_.cursor.y - view_.target.y) <=
                                           view_.target_mm);
    // In the lead the target is a grey outline, a home target not yet reached is a yellow outline,
    // and otherwise it is filled.
    if (view_.phase == training::View::Phase::kLead) {
      p.setPen(QPen(kGuide, std::max(3.0, side / 150)));
      p.setBrush(Qt::NoBrush);
    } else if (view_.home && !view_.reached) {
      p.setPen(QPen(kTarget, std::max(3.0, side / 150)));
      p.setBrush(Qt::NoBrush);
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(lit ? kReached : kTarget);
    }
    p.drawEllipse(c, r, r);
  }
  // The cursor is drawn last so it stays on top, with a black rim that sets it apart from the
  // target.
  p.setPen(QPen(kField, std::max(2.0, cursor_r / 4)));
  p.setBrush(kCursor);
  p.drawEllipse(at(view_.cursor), cursor_r, cursor_r);
}

TPatientScreen::TPatientScreen(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("PatientScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new TPatientView(this);
  layout->addWidget(view_);
  setCursor(Qt::BlankCursor);
}

void TPatientScreen::ShowOn(QScreen* screen) {
  if (screen != nullptr) {
    // The screen is set before the geometry so full screen opens on that monitor; with nullptr it
    // opens wherever the window already is.
    setScreen(screen);
    setGeometry(screen->geometry());
  }
  showFullScreen();
}

void TPatientScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // The training form connects this signal to its stop button's handler.
    emit StopRequested();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPatientScreen::closeEvent(QCloseEvent* event) {
  emit StopRequested();
  event->accept();
}

}  // namespace training_unit
