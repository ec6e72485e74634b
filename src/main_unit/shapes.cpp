/*
 * Paints the main window's small code-drawn widgets and reports input from them. TShape and TImage
 * keep their look in a few fields whose setters store the value and call update(), so the next
 * paintEvent draws from those fields alone. TImage picks one of two painting routines, and
 * LogoIcon reuses the logo routine to fill pixmaps for an icon. TTrackBar pairs two slider signals
 * through a flag: actionTriggered raises it, the following valueChanged consumes it and only then
 * emits userChanged, and a zero-delay timer clears a flag that no value change consumed.
 */
#include "main_unit/shapes.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

namespace main_unit {

// ---- TShape ----------------------------------------------------------------

TShape::TShape(QWidget* parent) : QWidget(parent) {
  setProperty("shape", true);
  // Mouse events pass through to the widget beneath, so a shape laid over a control does not take
  // its clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Each setter stores its value and schedules a repaint; nothing is drawn until paintEvent runs.
void TShape::setBrushColor(const QColor& color) {
  brush_ = color;
  update();
}

void TShape::setPenColor(const QColor& color) {
  pen_ = color;
  update();
}

void TShape::setPenVisible(bool visible) {
  pen_visible_ = visible;
  update();
}

void TShape::setShapeType(ShapeType type) {
  type_ = type;
  update();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setBrush(brush_);
  // Only ellipses are antialiased; the rectangle path below stays aliased so its 1-pixel edges
  // land on whole pixels.
  if (type_ == Ellipse) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(pen_visible_ ? QPen(pen_, 1.5) : QPen(Qt::NoPen));
    // The one-pixel inset keeps the 1.5-pixel pen, centred on the edge, inside the widget: a 20×10
    // widget gets an 18×8 ellipse starting at (1,1).
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    return;
  }
  // Without an outline the whole widget is filled and no pen is drawn.
  if (!pen_visible_) {
    p.fillRect(rect(), brush_);
    return;
  }
  p.setPen(QPen(pen_, 1));
  // drawRect with a 1-pixel pen covers one pixel past the right and bottom edges, so shrinking by
  // one keeps the frame inside: a 10×10 widget is framed from (0,0) to (9,9).
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- TImage ----------------------------------------------------------------

namespace {

// A force plate seen from above: a rounded deck, a sensor at each corner and
// the centre of pressure in the middle.
void PaintLogo(QPainter& p, const QRectF& r) {
  // Every size scales with the shorter side s, so the picture stays square and centred: for a
  // 100×60 rect s is 60 and the deck is 55.2 wide.
  const qreal s = std::min(r.width(), r.height());
  const QRectF deck(r.center().x() - s * 0.46, r.center().y() - s * 0.46, s * 0.92, s * 0.92);
  QLinearGradient fill(deck.topLeft(), deck.bottomRight());
  fill.setColorAt(0, QColor(86, 156, 214));
  fill.setColorAt(1, QColor(24, 64, 112));
  p.setPen(QPen(QColor(12, 36, 66), s * 0.04));
  p.setBrush(fill);
  p.drawRoundedRect(deck, s * 0.16, s * 0.16);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(235, 242, 250));
  // Each corner sensor has diameter d, and its centre is inset by `in` from both deck edges.
  const qreal d = s * 0.14;
  const qreal in = s * 0.11;
  for (const QPointF c : {deck.topLeft() + QPointF(in, in), deck.topRight() + QPointF(-in, in),
                          deck.bottomLeft() + QPointF(in, -in), deck.bottomRight() + QPointF(-in, -in)})
    p.drawEllipse(c, d / 2, d / 2);

  p.setPen(QPen(QColor(235, 242, 250, 170), s * 0.03, Qt::DashLine));
  // The dashed cross stops 0.22·s short of each deck edge, clear of the corner sensors.
  p.drawLine(QPointF(deck.center().x(), deck.top() + s * 0.22), QPointF(deck.center().x(), deck.bottom() - s * 0.22));
  p.drawLine(QPointF(deck.left() + s * 0.22, deck.center().y()), QPointF(deck.right() - s * 0.22, deck.center().y()));
  p.setPen(QPen(QColor(0, 90, 0), s * 0.03));
  p.setBrush(QColor(60, 230, 60));
  // The centre of pressure sits 0.06·s right of and 0.05·s above the deck centre.
  p.drawEllipse(deck.center() + QPointF(s * 0.06, -s * 0.05), s * 0.1, s * 0.1);
}

// A platform that reports itself: a green dot with radio waves.
void PaintPresence(QPainter& p, const QRectF& r) {
  const qreal s = std::min(r.width(), r.height());
  // The dot sits 0.3·s in from the left and bottom edges, leaving room for the arcs above and to
  // its right.
  const QPointF c(r.left() + s * 0.3, r.bottom() - s * 0.3);
  p.setPen(QPen(QColor(0, 80, 0), s * 0.05));
  p.setBrush(QColor(70, 230, 70));
  p.drawEllipse(c, s * 0.16, s * 0.16);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255), s * 0.09, Qt::SolidLine, Qt::RoundCap));
  for (const qreal radius : {s * 0.38, s * 0.6}) {
    const QRectF arc(c.x() - radius, c.y() - radius, radius * 2, radius * 2);
    // Qt angles count in sixteenths of a degree, anticlockwise from three o'clock, so each arc
    // spans 5° to 85°, toward the upper right of the dot.
    p.drawArc(arc, 5 * 16, 80 * 16);
  }
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(Picture picture) {
  picture_ = picture;
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Any value other than Logo draws the presence picture.
  if (picture_ == Logo)
    PaintLogo(p, QRectF(rect()));
  else
    PaintPresence(p, QRectF(rect()));
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
  // An accepted event is not passed on to the parent widget.
  event->accept();
  emit doubleClicked();
}

QIcon LogoIcon() {
  QIcon icon;
  // One pixmap per size lets the icon use a drawing made for the size it needs instead of scaling
  // a single picture.
  for (const int size : {16, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, and the logo leaves its corners unpainted.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    PaintLogo(p, QRectF(0, 0, size, size));
    // The painter is ended so that the drawing is complete before the pixmap is handed to the
    // icon.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// ---- TTrackBar -------------------------------------------------------------

TTrackBar::TTrackBar(QWidget* parent) : QSlider(parent) {
  // A user action (drag, click, key, wheel) is announced by actionTriggered
  // right before the slider applies the new value.
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
    // The flag marks the value change that follows. The zero-delay timer clears it on the next
    // event-loop pass in case the action changed nothing, such as a step at the end of the range.
    user_action_ = true;
    QTimer::singleShot(0, this, [this] { user_action_ = false; });
  });
  connect(this, &QAbstractSlider::valueChanged, this, [this](int value) {
    // Reading and clearing the flag before emitting means only the first valueChanged after an
    // action counts as the user's. A setValue() made from a slot of userChanged therefore does not
    // look like a user change.
    const bool user = user_action_;
    user_action_ = false;
    if (user) emit userChanged(value);
  });
}

}  // namespace main_unit
