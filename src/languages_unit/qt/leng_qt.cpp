/*
 * Connects Qt windows to the language system. QtApplication lists the main window and the named
 * top-level widgets, and wraps each one as a QtForm. A QtForm takes a snapshot of its window's
 * named descendants when it is built, then reads and writes their captions, tool tips and combo
 * box items by index in that snapshot. All texts pass through Q and S, which convert between UTF-8
 * std::string and QString and swap the CR line breaks of the language texts for Qt's LF and back.
 * Leng_QtKind decides which kind of text each object carries.
 */
#include "languages_unit/qt/leng_qt.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <algorithm>

#include "sistem_my/qt/sistem_my_qt.h"

namespace languages_unit {
namespace {

// A line break is a CR in the language texts and an LF in Qt widgets.
QString Q(const std::string& s) {
  QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  // CRLF is replaced before lone CR, so "a\r\nb" becomes "a\nb" and not "a\n\nb".
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}
std::string S(QString text) {
  // Same order as in Q: a CRLF pair first collapses to one CR, then each remaining LF becomes CR,
  // so "a\nb" gives "a\rb".
  text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
  text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  return text.toStdString();
}

// The QPointer turns null by itself when the registered window is destroyed, and Leng_MainForm
// then falls back to its search by name.
QPointer<QWidget> g_main_form;

// The QTabWidget holding `w` as a page, and its index there.
QTabWidget* TabOf(const QWidget* w, int& index) {
  // A tab page's parent is the QTabWidget's internal QStackedWidget, so the tab widget is the
  // grandparent. `index` is -1 and the result is null when `w` is not a page; `w` must not be
  // null.
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  index = tabs ? tabs->indexOf(const_cast<QWidget*>(w)) : -1;
  return index >= 0 ? tabs : nullptr;
}

bool IsShape(const QObject* o) {
  return o->property("shape").toBool() || QString::fromLatin1(o->metaObject()->className()).contains(QLatin1String("Shape"));
}

// An action's tool tip unless Qt derived it from the text.
QString ActionHint(const QAction* a) {
  QString derived = a->text();
  derived.remove(QLatin1Char('&'));
  // For example, text "&Open..." gives "Open". A tool tip equal to that counts as Qt's derived one
  // and yields an empty hint, so the caption is not stored a second time as a hint.
  if (derived.endsWith(QLatin1String("..."))) derived.chop(3);
  return a->toolTip() == derived ? QString() : a->toolTip();
}

class QtForm final : public TLengForm {
 public:
  explicit QtForm(QWidget* w) : w_(w) {
    // The list is taken once. Every index passed to the methods below refers to this snapshot, so
    // objects created later are not included.
    for (QObject* o : w->findChildren<QObject*>()) {
      if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_")))
        components_.push_back(o);
    }
  }
  std::string Name() const override { return S(w_->objectName()); }
  // Same integer as Leng_FormHandle, which Leng_ApplyForm passes to Leng_Apply, so both name the
  // window the same way.
  int64_t Handle() const override { return Leng_FormHandle(w_); }
  bool IsMainForm() const override { return w_ == Leng_MainForm(); }
  std::string Caption() const override { return S(w_->windowTitle()); }
  void SetCaption(const std::string& t) override { w_->setWindowTitle(Q(t)); }
  std::string Hint() const override { return S(w_->toolTip()); }
  void SetHint(const std::string& t) override { w_->setToolTip(Q(t)); }

  int ComponentCount() const override { return static_cast<int>(components_.size()); }
  std::string ComponentName(int i) const override { return S(at(i)->objectName()); }
  TLengKind ComponentKind(int i) const override { return Leng_QtKind(at(i)); }

  std::string ComponentCaption(int i) const override {
    QObject* o = at(i);
    // The first matching class wins, so a QLabel used as a tab page reports its label text, not
    // the tab text. A combo box's caption is its placeholder text, and any other object falls back
    // to the dynamic property "caption".
    if (auto* a = qobject_cast<QAction*>(o)) return S(a->text());
    if (auto* b = qobject_cast<QAbstractButton*>(o)) return S(b->text());
    if (auto* l = qobject_cast<QLabel*>(o)) return S(l->text());
    if (auto* g = qobject_cast<QGroupBox*>(o)) return S(g->title());
    if (auto* c = qobject_cast<QComboBox*>(o)) return S(c->placeholderText());
    int index;
    if (auto* w = qobject_cast<QWidget*>(o); w && TabOf(w, index)) return S(TabOf(w, index)->tabText(index));
    return S(o->property("caption").toString());
  }
  void SetComponentCaption(int i, const std::string& t) override {
    QObject* o = at(i);
    int index;
    // Tests the classes in the same order as ComponentCaption, so a caption that is read and then
    // written back lands on the same text.
    if (auto* a = qobject_cast<QAction*>(o)) a->setText(Q(t));
    else if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(Q(t));
    else if (auto* l = qobject_cast<QLabel*>(o)) l->setText(Q(t));
    else if (auto* g = qobject_cast<QGroupBox*>(o)) g->setTitle(Q(t));
    else if (auto* c = qobject_cast<QComboBox*>(o)) c->setPlaceholderText(Q(t));
    else if (auto* w = qobject_cast<QWidget*>(o); w && TabOf(w, index)) TabOf(w, index)->setTabText(index, Q(t));
    else o->setProperty("caption", Q(t));
  }
  std::string ComponentHint(int i) const override {
    QObject* o = at(i);
    if (auto* a = qobject_cast<QAction*>(o)) return S(ActionHint(a));
    int index;
    if (auto* w = qobject_cast<QWidget*>(o)) {
      if (QTabWidget* tabs = TabOf(w, index)) return S(tabs->tabToolTip(index));
      return S(w->toolTip());
    }
    return {};
  }
  void SetComponentHint(int i, const std::string& t) override {
    QObject* o = at(i);
    int index;
    if (auto* a = qobject_cast<QAction*>(o)) {
      // An empty hint is not written to an action that still shows its derived tool tip, which
      // leaves that tool tip as it is.
      if (!t.empty() || !ActionHint(a).isEmpty()) a->setToolTip(Q(t));
    } else if (auto* w = qobject_cast<QWidget*>(o)) {
      if (QTabWidget* tabs = TabOf(w, index)) tabs->setTabToolTip(index, Q(t));
      else w->setToolTip(Q(t));
    }
  }
  bool ComponentShowHint(int i) const override { return at(i)->property("showHint").toBool(); }
  bool ComponentVisible(int i) const override {
    QObject* o = at(i);
    if (auto* a = qobject_cast<QAction*>(o)) return a->isVisible();
    // isHidden reports only explicit hiding, so a widget in a window not yet shown still counts as
    // visible. Objects that are neither actions nor widgets always count as visible.
    if (auto* w = qobject_cast<QWidget*>(o)) return !w->isHidden();
    return true;
  }
  int ItemCount(int i) const override {
    auto* c = qobject_cast<QComboBox*>(at(i));
    // Only combo boxes have items; for other components ItemCount is 0 and ItemIndex is -1.
    return c ? c->count() : 0;
  }
  std::string ItemText(int i, int j) const override {
    auto* c = qobject_cast<QComboBox*>(at(i));
    return c ? S(c->itemText(j)) : std::string();
  }
  void SetItemText(int i, int j, const std::string& t) override {
    if (auto* c = qobject_cast<QComboBox*>(at(i))) c->setItemText(j, Q(t));
  }
  int ItemIndex(int i) const override {
    auto* c = qobject_cast<QComboBox*>(at(i));
    return c ? c->currentIndex() : -1;
  }
  void SetItemIndex(int i, int index) override {
    if (auto* c = qobject_cast<QComboBox*>(at(i))) c->setCurrentIndex(index);
  }

  bool SkinActive() const override {
    const int i = FindComponent("sSkinManager1");
    if (i < 0) return false;
    const QVariant active = at(i)->property("active");
    // A component without an "active" property counts as active. Without the component, the skin
    // is inactive.
    return !active.isValid() || active.toBool();
  }
  void SetTitleBarItems(const std::string& left, const std::string& centre) override {
    const int i = FindComponent("TitleBar1");
    auto* bar = i >= 0 ? qobject_cast<QWidget*>(at(i)) : nullptr;
    if (!bar) return;
    // The first two direct QLabel children of "TitleBar1" hold the left and centre texts; missing
    // labels are created.
    QList<QLabel*> items = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (items.size() < 2) {
      auto* layout = qobject_cast<QHBoxLayout*>(bar->layout());
      // A layout is created only when the bar has none. If the bar has a layout of another kind,
      // new labels are added to no layout.
      if (!layout && !bar->layout()) layout = new QHBoxLayout(bar);
      while (items.size() < 2) {
        auto* label = new QLabel(bar);
        label->setAlignment(items.empty() ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
        label->setEnabled(false);
        // The second label gets stretch 1, so it takes the spare width and its centred text sits
        // in the middle of the bar.
        if (layout) layout->addWidget(label, items.empty() ? 0 : 1);
        items.push_back(label);
      }
    }
    items[0]->setText(Q(left));
    items[1]->setText(Q(centre));
  }

 private:
  // No range check: `i` must lie in 0..ComponentCount()-1.
  QObject* at(int i) const { return components_[static_cast<size_t>(i)]; }
  QWidget* w_;
  std::vector<QObject*> components_;
};

class QtApplication final : public TLengApplication {
 public:
  std::vector<std::unique_ptr<TLengForm>> Forms() override {
    QWidget* main = Leng_MainForm();
    QList<QWidget*> windows;
    // Unnamed top-level windows are left out, but the main window is kept even without a name.
    // Each call builds new QtForm objects, so their snapshots reflect the windows at call time.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != main && !w->objectName().isEmpty()) windows.push_back(w);
    std::sort(windows.begin(), windows.end(),
              [](QWidget* a, QWidget* b) { return a->objectName() < b->objectName(); });
    if (main) windows.prepend(main);
    std::vector<std::unique_ptr<TLengForm>> forms;
    for (QWidget* w : windows) forms.push_back(std::make_unique<QtForm>(w));
    return forms;
  }
  void SetTitle(const std::string& text) override {
    Application_Title = text;
    // The title is also stored as a dynamic property on the application object, but only when one
    // exists.
    if (QCoreApplication* app = QCoreApplication::instance()) app->setProperty("Application_Title", Q(text));
  }
};

// The one instance that Leng_QtInstall registers and Leng_QtUninstall compares against.
QtApplication g_qt_app;

}  // namespace

TLengKind Leng_QtKind(QObject* o) {
  // Tests run in order and the first match wins. Tab pages are checked before their class, so a
  // QScrollArea used as a page counts as Caption.
  if (auto* a = qobject_cast<QAction*>(o)) return a->isSeparator() ? TLengKind::None : TLengKind::MenuItem;
  auto* w = qobject_cast<QWidget*>(o);
  if (!w || w->isWindow()) return TLengKind::None;
  if (IsShape(w)) return TLengKind::Hint;
  int index;
  if (TabOf(w, index)) return TLengKind::Caption;
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w))
    return TLengKind::Caption;
  if (qobject_cast<QLineEdit*>(w)) return TLengKind::Edit;
  if (qobject_cast<QComboBox*>(w)) return TLengKind::ComboBox;
  if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
      qobject_cast<QToolBar*>(w) || qobject_cast<QAbstractScrollArea*>(w))
    return TLengKind::Hint;
  // A splitter is a frame to Qt but a non-text control to the language files.
  if (qobject_cast<QSplitter*>(w)) return TLengKind::None;
  // Comes after the more specific tests because QLabel, QAbstractScrollArea and QSplitter are all
  // QFrames; a QLabel has already returned Caption by this point.
  if (auto* f = qobject_cast<QFrame*>(w)) {
    const QFrame::Shape shape = f->frameShape();
    return shape == QFrame::HLine || shape == QFrame::VLine ? TLengKind::Hint : TLengKind::Caption;
  }
  return TLengKind::None;
}

void Leng_QtInstall() {
  Leng_SetApplication(&g_qt_app);
  sistem_my::InstallMyDialogTranslator();
}

void Leng_QtUninstall() {
  // Unregisters only while this adapter is still the current application, so one registered later
  // stays in place.
  if (Leng_Application() == &g_qt_app) Leng_SetApplication(nullptr);
  g_main_form = nullptr;
}

void Leng_SetMainForm(QWidget* window) { g_main_form = window; }

QWidget* Leng_MainForm() {
  // An explicitly registered window takes precedence over the search for "Form_main".
  if (g_main_form) return g_main_form;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("Form_main")) return w;
  return nullptr;
}

int64_t Leng_FormHandle(const QWidget* window) { return reinterpret_cast<intptr_t>(window); }

void Leng_ApplyForm(QWidget* window) {
  // A null window is ignored.
  if (window) Leng_Apply(Leng_FormHandle(window));
}

}  // namespace languages_unit
