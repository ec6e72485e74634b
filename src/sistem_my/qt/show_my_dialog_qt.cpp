/*
 * Shows the shared message box through Qt and lets Qt's own dialog buttons show the loaded texts.
 * ShowMyDialog takes the layout, caption, icon and button texts from the show_my_dialog functions,
 * passes the call to an installed handler if one is set, and otherwise runs a QMessageBox whose
 * clicked button is mapped back to a result id. The translator reads the loaded texts at every
 * lookup, so texts set after it is installed apply to the next dialog Qt builds.
 */
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <map>

#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/caught.h"

namespace sistem_my {
namespace {

// Converts with an explicit length, so the whole std::string is taken, embedded NUL bytes
// included.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QMessageBox::Icon IconOf(int Kind) {
  switch (ShowMyDialog_IconKind(Kind)) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::Information;
  }
}

// QMessageBox places buttons by role; Ignore and every button not listed here get ActionRole.
QMessageBox::ButtonRole RoleOf(TMsgDlgBtn b) {
  switch (b) {
    case mbOK: case mbYes: case mbRetry: return QMessageBox::AcceptRole;
    case mbNo: return QMessageBox::NoRole;
    case mbCancel: case mbAbort: return QMessageBox::RejectRole;
    default: return QMessageBox::ActionRole;
  }
}

// Answers Qt's standard button texts with the loaded ones. Qt asks in the
// context of its platform theme: "QPlatformTheme" everywhere, "QGnomeTheme"
// for the GNOME theme's own wording.
class MyDialogTranslator final : public QTranslator {
 public:
  // Reports texts as present although no translation file is loaded, because the answers come from
  // ShowMyDialog_var.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    (void)disambiguation;
    (void)n;
    // An empty answer makes Qt keep its source text, so Qt's own words stay while mbOK_s is empty.
    if (!context || !source || ShowMyDialog_var.mbOK_s.empty()) return {};
    const std::string ctx = context;
    if (ctx != "QPlatformTheme" && ctx != "QGnomeTheme") return {};
    static const std::map<std::string, TMsgDlgBtn> kTexts = {
        {"OK", mbOK}, {"&OK", mbOK}, {"Cancel", mbCancel}, {"&Cancel", mbCancel},
        {"&Yes", mbYes}, {"&No", mbNo}, {"Yes to &All", mbYesToAll}, {"N&o to All", mbNoToAll},
        {"Abort", mbAbort}, {"Retry", mbRetry}, {"Ignore", mbIgnore}, {"Close", mbClose},
        {"&Close", mbClose}, {"Help", mbHelp}};
    // Looks up the exact source, mnemonic '&' included: "&Yes" matches, but a plain "Yes" does not
    // and keeps Qt's text.
    const auto it = kTexts.find(source);
    if (it == kTexts.end()) return {};
    return Q(ShowMyDialog_ButtonText(it->second));
  }
};

}  // namespace

int ShowMyDialog(QWidget* Owner, const std::string& Text, int Kind, ButtonSet Buttons,
                 int HelpContext) {
  (void)HelpContext;
  try {
    // Only the exact sets accepted by ShowMyDialog_Layout are shown; for example, OK with Help
    // gives -1 before the handler is consulted.
    const int layout = ShowMyDialog_Layout(Buttons);
    if (layout < 0) return idFailed;
    const std::string caption = ShowMyDialog_Caption(Kind);
    // The handler is asked before the application check, so it answers even where no QApplication
    // exists.
    if (const TShowMyDialogHandler& handler = ShowMyDialogHandler())
      return handler(caption, Text, Kind, Buttons);
    if (!QApplication::instance()) return idFailed;
    if (Owner) {
      Owner->raise();
      Owner->activateWindow();
    }
    QMessageBox box(IconOf(Kind), Q(caption), Q(Text), QMessageBox::NoButton, Owner);
    // Plain text, so any '<' or '&' in Text is shown as written and never read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Owner ? Qt::WindowModal : Qt::ApplicationModal);
    std::map<QAbstractButton*, int> results;
    QAbstractButton* escape = nullptr;
    for (const TMsgDlgBtn b : ShowMyDialog_LayoutButtons(layout)) {
      QPushButton* button = box.addButton(Q(ShowMyDialog_ButtonText(b)), RoleOf(b));
      results[button] = ShowMyDialog_Result(b);
      // Escape clicks Cancel, or OK when OK is the only button; the Yes/No and Abort/Retry/Ignore
      // sets get no escape button from here.
      if (b == mbCancel || (layout == 0 && b == mbOK)) escape = button;
    }
    if (escape) box.setEscapeButton(escape);
    box.exec();
    // A box closed with no mapped button clicked (clickedButton null) returns idFailed.
    const auto it = results.find(box.clickedButton());
    return it == results.end() ? idFailed : it->second;
  } catch (...) {
    sistem_my::Caught();
    return idFailed;
  }
}

void InstallMyDialogTranslator() {
  // The static guard allows one translator per process; its parent is the application, so it is
  // deleted with that object.
  static MyDialogTranslator* installed = nullptr;
  if (installed || !QCoreApplication::instance()) return;
  installed = new MyDialogTranslator();
  installed->setParent(QCoreApplication::instance());
  QCoreApplication::installTranslator(installed);
}

LocaleInfo LocaleFromQt() {
  const QLocale loc;
  LocaleInfo info;
  const QString point = loc.decimalPoint();
  // Only a single ASCII character is kept as the mark; a longer or non-ASCII mark falls back to
  // '.'.
  info.decimal_mark = (point.size() == 1 && point[0].unicode() < 128) ? static_cast<char>(point[0].unicode()) : '.';
  // Qt's pattern minus quoted literals; letters other than d, M, y are copied.
  const QString pattern = loc.dateFormat(QLocale::ShortFormat);
  std::string fmt;
  bool quoted = false;
  // Apostrophes are dropped and non-ASCII characters skipped; for example, "dd.MM.yyyy" is copied
  // unchanged.
  for (const QChar c : pattern) {
    if (c == QLatin1Char('\'')) {
      quoted = !quoted;
      continue;
    }
    if (c.unicode() < 128) fmt += static_cast<char>(c.unicode());
  }
  // Short dates are numeric; a pattern with month or day names (the C locale's
  // "d MMM yyyy") keeps the numeric default.
  if (!fmt.empty() && fmt.find("MMM") == std::string::npos && fmt.find("ddd") == std::string::npos)
    info.short_date_format = fmt;
#ifdef _WIN32
  // The language follows the Windows display language, not the formats.
  info.language_code = LanguageCodeFromLocaleName(SystemLocaleName());
#else
  info.language_code = LanguageCodeFromLocaleName(loc.name().toStdString());
#endif
  return info;
}

}  // namespace sistem_my
