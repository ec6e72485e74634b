#pragma once
// Small widgets of the main window: framed shapes (cells, bars, markers), the
// pictures drawn in code (logo, presence indicator) and a track bar that
// tells user changes apart from changes made by the program.
#include <QColor>
#include <QIcon>
#include <QSlider>
#include <QWidget>

namespace main_unit {

// A filled rectangle or ellipse with an optional outline. Carries the dynamic
// property shape = true, so the language system gives it a hint only.
class TShape : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
  Q_PROPERTY(QColor penColor READ penColor WRITE setPenColor)
  Q_PROPERTY(bool penVisible READ penVisible WRITE setPenVisible)
  Q_PROPERTY(ShapeType shapeType READ shapeType WRITE setShapeType)

 public:
  enum ShapeType { Rectangle, Ellipse };
  Q_ENUM(ShapeType)

  explicit TShape(QWidget* parent = nullptr);

  QColor brushColor() const { return brush_; }
  void setBrushColor(const QColor& color);
  QColor penColor() const { return pen_; }
  void setPenColor(const QColor& color);
  bool penVisible() const { return pen_visible_; }
  void setPenVisible(bool visible);
  ShapeType shapeType() const { return type_; }
  void setShapeType(ShapeType type);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_ = Qt::white;
  QColor pen_ = Qt::black;
  bool pen_visible_ = true;
  ShapeType type_ = Rectangle;
};

// A picture painted in code; a double-click emits doubleClicked().
class TImage : public QWidget {
  Q_OBJECT
  Q_PROPERTY(Picture picture READ picture WRITE setPicture)

 public:
  enum Picture { Logo, Presence };
  Q_ENUM(Picture)

  explicit TImage(QWidget* parent = nullptr);

  Picture picture() const { return picture_; }
  void setPicture(Picture picture);

 signals:
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  Picture picture_ = Logo;
};

// A slider that emits userChanged() only for changes the user makes (mouse,
// keyboard, wheel), never for setValue() from code.
class TTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TTrackBar(QWidget* parent = nullptr);

 signals:
  void userChanged(int value);

 private:
  bool user_action_ = false;
};

// The program's icon: the logo at a few sizes.
QIcon LogoIcon();

}  // namespace main_unit

// The .ui file names the classes without namespace.
using main_unit::TImage;
using main_unit::TShape;
using main_unit::TTrackBar;
