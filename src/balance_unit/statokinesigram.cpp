#include "balance_unit/statokinesigram.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>

namespace balance_unit {

namespace {

// Room for the tick labels left of and below the square.
constexpr double kMarginLeft = 44;
constexpr double kMarginBottom = 34;
constexpr double kMarginTop = 8;
constexpr double kMarginRight = 8;
// Age buckets of the fading trail.
constexpr int kBuckets = 8;
// Trail points closer than this to the last drawn one (pixels, |dx| + |dy|)
// are left out.
constexpr double kMinStep = 2.5;

const QColor kTrail(31, 78, 121);
const QColor kCurrent(204, 0, 0);
const QColor kEllipse(230, 120, 0);
const QColor kFrame(90, 90, 90);
const QColor kGrid(225, 225, 225);

// The smallest 1-2-5 step at least `v`.
double NiceAtLeast(double v) {
  if (!(v > 0) || !std::isfinite(v)) return 1;
  const double unit = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * unit >= v * (1 - 1e-12)) return m * unit;
  }
  return 10 * unit;
}

struct Box {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool any = false;
  void Add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!any) {
      x0 = x1 = x;
      y0 = y1 = y;
      any = true;
      return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

bool Inside(const Box& b, const TViewRange& r, double margin) {
  const double h = r.half * (1 - margin);
  return b.x0 >= r.cx - h && b.x1 <= r.cx + h && b.y0 >= r.cy - h && b.y1 <= r.cy + h;
}

template <class Trail>
TViewRange Fit(const Trail& trail, const TScene& scene, const TViewRange* previous) {
  Box box;
  for (const balance::Sample& s : trail) box.Add(s.x, s.y);
  if (!box.any) {
    if (scene.HasLimits()) {
      const double half = std::max(scene.Xmax - scene.Xmin, scene.Ymax - scene.Ymin) / 2;
      return {(scene.Xmin + scene.Xmax) / 2, (scene.Ymin + scene.Ymax) / 2, NiceAtLeast(half * 1.05)};
    }
    return previous ? *previous : TViewRange{};
  }
  if (scene.has_ellipse) {
    const balance::Ellipse& e = scene.ellipse;
    const double a = e.semi_axes_mm[0];
    if (std::isfinite(a) && a > 0 && a < 1e6) {
      box.Add(e.centre_x - a, e.centre_y - a);
      box.Add(e.centre_x + a, e.centre_y + a);
    }
  }
  if (scene.fixed_half_mm > 0) {
    // The half side stays; the centre moves by whole grid steps, and only
    // when the points leave the view.
    TViewRange r{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2, scene.fixed_half_mm};
    if (previous && previous->half == r.half && Inside(box, *previous, 0.04)) return *previous;
    const double grid = r.half / 5;
    r.cx = std::round(r.cx / grid) * grid;
    r.cy = std::round(r.cy / grid) * grid;
    return r;
  }
  const double need = std::max(box.x1 - box.x0, box.y1 - box.y0) / 2;
  if (previous && Inside(box, *previous, 0.04) && need >= previous->half * 0.25) return *previous;
  TViewRange r;
  r.half = NiceAtLeast(std::max(need * 1.2, 2.0));
  r.cx = (box.x0 + box.x1) / 2;
  r.cy = (box.y0 + box.y1) / 2;
  // A centre on a grid of a fifth of the half side moves less; kept only
  // when the points still fit.
  const double grid = r.half / 5;
  TViewRange rounded = r;
  rounded.cx = std::round(r.cx / grid) * grid;
  rounded.cy = std::round(r.cy / grid) * grid;
  return Inside(box, rounded, 0.02) ? rounded : r;
}

// Device millimetres to the plot's pixels.
struct Mapping {
  QRectF plot;
  double scale = 1;  // pixels per mm
  double x0 = 0;     // mm at the left edge
  double y0 = 0;     // mm at the bottom edge
  QPointF At(double x, double y) const {
    return {plot.left() + (x - x0) * scale, plot.bottom() - (y - y0) * scale};
  }
};

QString Number(double v) {
  if (std::abs(v) < 1e-9) v = 0;
  return QString::number(v, 'g', 6);
}

void PaintGrid(QPainter& p, const Mapping& m, const TViewRange& r) {
  const double step = NiceAtLeast(2 * r.half / 6);
  QPen grid(kGrid);
  grid.setWidthF(1);
  const QFontMetricsF fm(p.font());
  const double first_x = std::ceil((r.cx - r.half) / step) * step;
  const double first_y = std::ceil((r.cy - r.half) / step) * step;
  for (double v = first_x; v <= r.cx + r.half + step * 1e-9; v += step) {
    const double x = m.At(v, 0).x();
    p.setPen(grid);
    p.drawLine(QPointF(x, m.plot.top()), QPointF(x, m.plot.bottom()));
    p.setPen(Qt::black);
    const QString text = Number(v);
    p.drawText(QPointF(x - fm.horizontalAdvance(text) / 2, m.plot.bottom() + fm.ascent() + 3), text);
  }
  for (double v = first_y; v <= r.cy + r.half + step * 1e-9; v += step) {
    const double y = m.At(0, v).y();
    p.setPen(grid);
    p.drawLine(QPointF(m.plot.left(), y), QPointF(m.plot.right(), y));
    p.setPen(Qt::black);
    const QString text = Number(v);
    p.drawText(QPointF(m.plot.left() - fm.horizontalAdvance(text) - 4, y + fm.ascent() / 2 - 1), text);
  }
}

// The ellipse `width` pixels wide as that many one-pixel outlines side by
// side: the painter draws one-pixel lines much faster than wide ones.
void PaintEllipse(QPainter& p, const Mapping& m, const balance::Ellipse& e, int width) {
  const double a = e.semi_axes_mm[0] * m.scale;
  const double b = e.semi_axes_mm[1] * m.scale;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(e.angle_deg) || a > 1e6) return;
  QPen pen(kEllipse);
  pen.setWidth(0);
  pen.setCosmetic(true);
  p.save();
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.translate(m.At(e.centre_x, e.centre_y));
  p.rotate(-e.angle_deg);  // y grows downwards on the screen
  for (int k = 0; k < width; ++k) {
    const double d = k - (width - 1) / 2.0;
    if (b < 0.5) {
      p.drawLine(QPointF(-a, d), QPointF(a, d));  // a degenerate trail: a line
    } else {
      p.drawEllipse(QPointF(0, 0), a + d, std::max(0.0, b + d));
    }
  }
  p.restore();
}

// The trail in age buckets, newest darkest, each bucket one polyline of the
// points at least a pixel apart.
template <class Trail>
void PaintTrail(QPainter& p, const Mapping& m, const Trail& trail, double fade_s) {
  if (trail.empty()) return;
  const double newest = trail.back().t_ms;
  const double bucket_ms = std::max(fade_s, 0.1) * 1000 / kBuckets;
  QPolygonF line;
  line.reserve(static_cast<qsizetype>(std::min<size_t>(trail.size(), 4096)));
  int bucket = -1;
  QPointF last;
  const auto flush = [&] {
    if (line.size() < 2 || bucket < 0) return;
    // Faded toward white, opaque: blending every pixel would cost more
    // than the whole rest of the picture.
    const double fade = 0.85 * bucket / (kBuckets - 1);
    const auto mix = [fade](int v) { return static_cast<int>(v + (255 - v) * fade + 0.5); };
    QPen pen(QColor(mix(kTrail.red()), mix(kTrail.green()), mix(kTrail.blue())));
    pen.setWidth(0);  // cosmetic: the raster engine's fast line path
    p.setPen(pen);
    p.drawPolyline(line);
  };
  for (const balance::Sample& s : trail) {
    if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
    const int b = std::clamp(static_cast<int>((newest - s.t_ms) / bucket_ms), 0, kBuckets - 1);
    const QPointF at = m.At(s.x, s.y);
    if (b != bucket) {
      flush();
      const bool joined = bucket >= 0;
      line.clear();
      if (joined) line.append(last);  // buckets meet without a gap
      line.append(at);
      bucket = b;
      last = at;
      continue;
    }
    if (std::abs(at.x() - last.x()) + std::abs(at.y() - last.y()) < kMinStep && &s != &trail.back()) continue;
    line.append(at);
    last = at;
  }
  flush();
}

void PaintMap(QPainter& p, const QRectF& plot, const TScene& scene, const TViewRange& r,
              const balance::Sample* current) {
  const double w = scene.Xmax - scene.Xmin;
  const double h = scene.Ymax - scene.Ymin;
  const double side = std::min(96.0, plot.width() * 0.22);
  const double scale = side / std::max(w, h);
  const QRectF map(plot.right() - 6 - w * scale, plot.top() + 6, w * scale, h * scale);
  const auto at = [&](double x, double y) {
    return QPointF(map.left() + (x - scene.Xmin) * scale, map.bottom() - (y - scene.Ymin) * scale);
  };
  p.save();
  p.setPen(QPen(kFrame, 1.5));
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawRect(map);
  p.setClipRect(map);
  p.setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(at(r.cx - r.half, r.cy + r.half), at(r.cx + r.half, r.cy - r.half)).normalized());
  if (current && std::isfinite(current->x) && std::isfinite(current->y)) {
    p.setPen(Qt::NoPen);
    p.setBrush(kCurrent);
    p.drawEllipse(at(current->x, current->y), 2.5, 2.5);
  }
  p.restore();
}

// The square of the plot inside `area` and its mapping for `range`.
Mapping MapFor(const QRectF& area, const TViewRange& range) {
  const double side = std::max(
      10.0, std::min(area.width() - kMarginLeft - kMarginRight, area.height() - kMarginTop - kMarginBottom));
  Mapping m;
  m.plot = QRectF(area.left() + (area.width() - kMarginLeft - kMarginRight - side) / 2 + kMarginLeft,
                  area.top() + (area.height() - kMarginTop - kMarginBottom - side) / 2 + kMarginTop, side, side);
  const double half = range.half > 0 && std::isfinite(range.half) ? range.half : 10;
  m.scale = side / (2 * half);
  m.x0 = range.cx - half;
  m.y0 = range.cy - half;
  return m;
}

// What changes only with the range, the limits and the size: the plot's
// ground, grid, labels, platform frame and border.
void PaintStatic(QPainter& p, const QRectF& area, const TScene& scene, const TViewRange& range) {
  const Mapping m = MapFor(area, range);
  const QRectF& plot = m.plot;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(plot, Qt::white);
  PaintGrid(p, m, {range.cx, range.cy, (m.plot.width() / m.scale) / 2});
  const QFontMetricsF fm(p.font());
  p.setPen(Qt::black);
  p.drawText(QPointF(plot.right() - fm.horizontalAdvance(scene.caption_x), plot.bottom() + 2 * fm.height() + 2),
             scene.caption_x);
  p.save();
  p.translate(plot.left() - kMarginLeft + fm.ascent(), plot.top() + fm.horizontalAdvance(scene.caption_y));
  p.rotate(-90);
  p.drawText(QPointF(0, 0), scene.caption_y);
  p.restore();
  p.setClipRect(plot);
  if (scene.HasLimits()) {
    p.setPen(QPen(kFrame, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(m.At(scene.Xmin, scene.Ymax), m.At(scene.Xmax, scene.Ymin)));
  }
  p.setClipping(false);
  p.setPen(QPen(kFrame, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(plot);
  p.restore();
}

// What moves: the trail, the ellipse, the current point and the map.
template <class Trail>
void PaintMoving(QPainter& p, const QRectF& area, const TScene& scene, const TViewRange& range, const Trail& trail) {
  const Mapping m = MapFor(area, range);
  p.save();
  p.setClipRect(m.plot.adjusted(1, 1, -1, -1));
  // The trail without antialiasing: thousands of short segments.
  p.setRenderHint(QPainter::Antialiasing, false);
  PaintTrail(p, m, trail, scene.fade_s);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (scene.has_ellipse) PaintEllipse(p, m, scene.ellipse, 2);
  const balance::Sample* current = trail.empty() ? nullptr : &trail.back();
  if (scene.show_current && current && std::isfinite(current->x) && std::isfinite(current->y)) {
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(kCurrent);
    p.drawEllipse(m.At(current->x, current->y), 5, 5);
  }
  p.setClipping(false);
  if (scene.HasLimits())
    PaintMap(p, m.plot, scene, {range.cx, range.cy, (m.plot.width() / m.scale) / 2},
             scene.show_current ? current : nullptr);
  p.restore();
}

}  // namespace

TViewRange FitRange(const std::deque<balance::Sample>& trail, const TScene& scene, const TViewRange* previous) {
  return Fit(trail, scene, previous);
}

TViewRange FitRange(const std::vector<balance::Sample>& trail, const TScene& scene, const TViewRange* previous) {
  return Fit(trail, scene, previous);
}

void PaintStatokinesigram(QPainter& painter, const QRectF& area, const TScene& scene, const TViewRange& range,
                          const std::deque<balance::Sample>& trail) {
  PaintStatic(painter, area, scene, range);
  PaintMoving(painter, area, scene, range, trail);
}

void PaintStatokinesigram(QPainter& painter, const QRectF& area, const TScene& scene, const TViewRange& range,
                          const std::vector<balance::Sample>& trail) {
  PaintStatic(painter, area, scene, range);
  PaintMoving(painter, area, scene, range, trail);
}

TStatokinesigram::TStatokinesigram(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TStatokinesigram::SetTrail(const std::deque<balance::Sample>* trail) {
  trail_ = trail;
  fitted_ = false;
  update();
}

void TStatokinesigram::SetScene(const TScene& scene) {
  scene_ = scene;
  static const std::deque<balance::Sample> kNone;
  const TViewRange next = FitRange(trail_ ? *trail_ : kNone, scene_, fitted_ ? &range_ : nullptr);
  fitted_ = trail_ && !trail_->empty();
  range_ = next;
  update();
}

void TStatokinesigram::paintEvent(QPaintEvent*) {
  // The still part is drawn again only when the range, the limits, the
  // captions or the size changed.
  const qreal ratio = devicePixelRatioF();
  const bool same = !ground_.isNull() && ground_.size() == size() * ratio && ground_range_ == range_ &&
                    ground_scene_.Xmin == scene_.Xmin && ground_scene_.Xmax == scene_.Xmax &&
                    ground_scene_.Ymin == scene_.Ymin && ground_scene_.Ymax == scene_.Ymax &&
                    ground_scene_.caption_x == scene_.caption_x && ground_scene_.caption_y == scene_.caption_y;
  if (!same) {
    ground_ = QPixmap(size() * ratio);
    ground_.setDevicePixelRatio(ratio);
    ground_.fill(palette().color(QPalette::Window));
    QPainter g(&ground_);
    g.setFont(font());
    PaintStatic(g, QRectF(rect()), scene_, range_);
    ground_range_ = range_;
    ground_scene_ = scene_;
  }
  QPainter p(this);
  p.drawPixmap(0, 0, ground_);
  static const std::deque<balance::Sample> kNone;
  PaintMoving(p, QRectF(rect()), scene_, range_, trail_ ? *trail_ : kNone);
}

}  // namespace balance_unit
