#pragma once
// The statokinesigram: the centre of pressure seen from above, x (ML) to the
// right, y (AP, forward) up, millimetres. The last seconds as a trail fading
// with age, the current point, the 95 % ellipse and the platform's limits as
// a frame; a small map in the corner shows the whole platform.
#include <deque>
#include <vector>

#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "balance/balance.h"

class QPainter;

namespace balance_unit {

// What is drawn besides the trail, device coordinates.
struct TScene {
  // Platform limits from the calibration (mm); no frame while a max is not
  // above its min.
  double Xmin = 0;
  double Xmax = 0;
  double Ymin = 0;
  double Ymax = 0;
  bool has_ellipse = false;
  balance::Ellipse ellipse;
  // Age (s) at which the trail is at its faintest.
  double fade_s = 30;
  bool show_current = true;
  // Axis captions ("ML, mm", "AP, mm").
  QString caption_x;
  QString caption_y;
  // Above 0: a fixed clinical scale, this half side (mm) around the trail's
  // centre, so that a larger sway looks larger; 0: fitted to the trail.
  double fixed_half_mm = 0;

  bool HasLimits() const { return Xmax > Xmin && Ymax > Ymin; }
};

// The square the plot shows: centre and half side (mm).
struct TViewRange {
  double cx = 0;
  double cy = 0;
  double half = 10;
  bool operator==(const TViewRange&) const = default;
};

// A range holding the points (and the ellipse) with a margin, its half side
// a 1-2-5 step;
// `previous` is kept while the points fill it well enough, so that the view
// does not jump with every tick.
// Without points: the platform when its limits are known, else +-10 mm
// around 0.
TViewRange FitRange(const std::deque<balance::Sample>& trail, const TScene& scene, const TViewRange* previous);
TViewRange FitRange(const std::vector<balance::Sample>& trail, const TScene& scene, const TViewRange* previous);

// Paints the plot into `area` (the largest centred square of it, margins for
// the axis labels inside).
void PaintStatokinesigram(QPainter& painter, const QRectF& area, const TScene& scene,
                          const TViewRange& range, const std::deque<balance::Sample>& trail);
void PaintStatokinesigram(QPainter& painter, const QRectF& area, const TScene& scene,
                          const TViewRange& range, const std::vector<balance::Sample>& trail);

class TStatokinesigram : public QWidget {
  Q_OBJECT

 public:
  explicit TStatokinesigram(QWidget* parent = nullptr);

  // The trail to draw; the widget keeps the pointer (nullptr: none) and
  // reads it when it paints.
  void SetTrail(const std::deque<balance::Sample>* trail);
  // Takes the scene and refits the range to the trail; repaints.
  void SetScene(const TScene& scene);
  const TScene& Scene() const { return scene_; }
  const TViewRange& Range() const { return range_; }

  QSize sizeHint() const override { return {560, 560}; }
  QSize minimumSizeHint() const override { return {240, 240}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const std::deque<balance::Sample>* trail_ = nullptr;
  TScene scene_;
  TViewRange range_;
  bool fitted_ = false;
  // The still part of the picture and what it was drawn for.
  QPixmap ground_;
  TScene ground_scene_;
  TViewRange ground_range_;
};

}  // namespace balance_unit
