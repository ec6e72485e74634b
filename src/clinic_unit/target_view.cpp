/*
 * Paints a limits-of-stability scene into the largest square centred in an area: a white field,
 * two faint axes through the centre, a ring at the centre, every target as a circle with the
 * active one larger and orange, the excursion polygon when it has at least three corners, and the
 * centre-of-pressure dot last, on top. TTargetView keeps its own copy of the scene and repaints it
 * through PaintTargets whenever SetScene asks for an update.
 */
#include "clinic_unit/target_view.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace clinic_unit {

void PaintTargets(QPainter& p, const QRectF& area, const TTargetScene& s) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(area, Qt::white);
  // The scale covers at least 50 mm and grows to the largest |x| or |y| of any target or polygon
  // corner. A 25 % margin follows: a target at 120 mm gives a reach of 150 mm.
  double reach = 50;
  for (const clinic::LosTarget& t : s.targets) reach = std::max({reach, std::fabs(t.x_mm), std::fabs(t.y_mm)});
  for (const QPointF& q : s.polygon) reach = std::max({reach, std::fabs(q.x()), std::fabs(q.y())});
  reach *= 1.25;
  const double side = std::min(area.width(), area.height());
  const QPointF c = area.center();
  // Pixels per mm, so that the reach fills half the shorter side: a side of 480 with a reach of
  // 62.5 mm gives 3.84.
  const double k = side / 2 / reach;
  // Screen y grows downward, so y is negated to put forward at the top.
  const auto at = [&](double x, double y) { return QPointF(c.x() + x * k, c.y() - y * k); };
  p.setPen(QPen(QColor(210, 215, 222), 1));
  p.drawLine(at(-reach, 0), at(reach, 0));
  p.drawLine(at(0, -reach), at(0, reach));
  // Marker radius scales with the square but never drops below 6 units.
  const double r = std::max(6.0, side / 28);
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(at(0, 0), r * 0.8, r * 0.8);
  for (size_t i = 0; i < s.targets.size(); ++i) {
    const clinic::LosTarget& t = s.targets[i];
    // An active index of -1, or any index past the last target, highlights nothing.
    const bool on = static_cast<int>(i) == s.active;
    p.setBrush(on ? QColor(230, 120, 20) : QColor(235, 238, 242));
    p.setPen(QPen(on ? QColor(160, 70, 0) : QColor(120, 128, 140), on ? 2.5 : 1.2));
    p.drawEllipse(at(t.x_mm, t.y_mm), on ? r * 1.3 : r, on ? r * 1.3 : r);
  }
  if (s.polygon.size() >= 3) {
    QPolygonF poly;
    for (const QPointF& q : s.polygon) poly << at(q.x(), q.y());
    p.setBrush(QColor(40, 110, 200, 50));
    p.setPen(QPen(QColor(40, 110, 200), 2));
    p.drawPolygon(poly);
  }
  if (s.has_point) {
    p.setBrush(QColor(200, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(at(s.point.x(), s.point.y()), r * 0.45, r * 0.45);
  }
  p.restore();
}

TTargetView::TTargetView(QWidget* parent) : QWidget(parent) { setMinimumSize(240, 240); }

void TTargetView::SetScene(const TTargetScene& scene) {
  scene_ = scene;
  update();
}

void TTargetView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTargets(p, QRectF(rect()), scene_);
}

}  // namespace clinic_unit
