#pragma once
// The limits-of-stability display: the eight targets around the centre, the
// one to lean toward highlighted, the centre of pressure as a dot, and
// afterwards the polygon of the maximum excursions.
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "clinic/measures.h"

class QPainter;

namespace clinic_unit {

struct TTargetScene {
  std::vector<clinic::LosTarget> targets;
  int active = -1;            // the target showing; -1: the centre
  bool has_point = false;
  QPointF point;              // the centre of pressure from the centre, mm
  std::vector<QPointF> polygon;  // maximum excursions, mm (empty: none)
};

void PaintTargets(QPainter& p, const QRectF& area, const TTargetScene& scene);

class TTargetView : public QWidget {
  Q_OBJECT

 public:
  explicit TTargetView(QWidget* parent = nullptr);
  void SetScene(const TTargetScene& scene);
  const TTargetScene& Scene() const { return scene_; }
  QSize sizeHint() const override { return {480, 480}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TTargetScene scene_;
};

}  // namespace clinic_unit
