#pragma once
// Qt windows in the language system. Kinds of components:
//   QAction (not a separator)                         menu item
//   widget with dynamic property shape = true, or
//   whose class name contains "Shape"                 hint only
//   page of a QTabWidget                              caption = tab text
//   QAbstractButton, QLabel, QGroupBox (title)        caption
//   QLineEdit                                         edit (property showHint)
//   QComboBox                                         list items
//   QAbstractSlider, QAbstractSpinBox, QToolBar,
//   QAbstractScrollArea, line-shaped QFrame           hint only
//   other QFrame (panels; caption = property caption) caption
//   anything else (timers, layouts, menus, plain
//   QWidget containers, status bars, windows)        not translated
// Captions are texts or titles, hints are tool tips. Components are the
// window's named descendants in QObject::findChildren order (depth first, each
// object before its children, siblings in creation order); names beginning
// with "qt_" belong to Qt's own internals and are left out.
// Windows: the main window first, then the other named top-level widgets by
// object name, then the registered virtual windows. A window's handle for
// Leng_Apply is its QWidget pointer as an integer (Leng_FormHandle).
#include <cstdint>

#include "languages_unit/languages_unit.h"

class QObject;
class QWidget;

namespace languages_unit {

// Makes the Qt application's windows take part and installs the translator of
// Qt's standard button texts. Call once the QApplication exists.
void Leng_QtInstall();
void Leng_QtUninstall();
// The main window (Application.MainForm); without one, the top-level widget
// named "Form_main".
void Leng_SetMainForm(QWidget* window);
QWidget* Leng_MainForm();

int64_t Leng_FormHandle(const QWidget* window);
TLengKind Leng_QtKind(QObject* object);
// Translates one window with the texts of the current language file.
void Leng_ApplyForm(QWidget* window);

}  // namespace languages_unit
