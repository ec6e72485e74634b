// The Qt side: the event-processing wait, the message box, the texts of
// Qt's own standard buttons and windows kept on their screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <string>

#include "sistem_my/qt/sistem_my_qt.h"

namespace {
using namespace sistem_my;

// Clicks the button with the given text in the active modal message box.
void ClickLater(const QString& text) {
  // Posted with a zero timeout, so it runs once the modal box's own event loop is turning. If no
  // message box is active yet it reposts itself. If no button text matches it rejects the box, so
  // ShowMyDialog still returns.
  QTimer::singleShot(0, [text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return ClickLater(text);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == text) return b->click();
    box->reject();
  });
}

// Non-positive waits return true at once; 50 ms leaves room for a slow machine.
TEST(Delay, ZeroAndNegativeReturnAtOnce) {
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(Delay_ProcessMessages(0));
  EXPECT_TRUE(Delay_ProcessMessages(-5));
  EXPECT_LT(t.elapsed(), 50);
}

// A 5 ms timer must fire several times within the 120 ms wait, so the wait keeps processing
// events.
TEST(Delay, TimersRunDuringTheWait) {
  int fired = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
  timer.start(5);
  EXPECT_TRUE(Delay_ProcessMessages(120));
  EXPECT_GT(fired, 3);
}

// The wait is started from inside exec(), so quit() has a running loop to end. The quit 30 ms in
// must make Delay_ProcessMessages return false long before its 10 s.
TEST(Delay, QuitRequestEndsTheWaitWithFalse) {
  bool result = true;
  qint64 waited = -1;
  QTimer::singleShot(0, [&] {
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(30, qApp, &QCoreApplication::quit);
    result = Delay_ProcessMessages(10000);
    waited = t.elapsed();
  });
  // exec() returns once the quit is processed, after the nested wait has stored its result and
  // time.
  QApplication::exec();
  EXPECT_FALSE(result);
  EXPECT_GE(waited, 0);
  EXPECT_LT(waited, 5000);
}

// Every test starts and ends with default texts and no handler, so no handler left set can answer
// another test's dialog.
class Box : public ::testing::Test {
 protected:
  void SetUp() override { ShowMyDialog_Clear(); }
  void TearDown() override {
    SetShowMyDialogHandler({});
    ShowMyDialog_Clear();
  }
};

TEST_F(Box, HandlerAnswersWithoutShowingAnything) {
  SetMyDialogCaptions("", "", "", "Подтверждение", "");
  std::string seen_caption, seen_text;
  int seen_kind = -1;
  ButtonSet seen_buttons;
  // The handler receives the caption, text, kind and buttons, and its return value becomes
  // ShowMyDialog's result. No box is shown.
  SetShowMyDialogHandler([&](const std::string& c, const std::string& t, int k, ButtonSet b) {
    seen_caption = c;
    seen_text = t;
    seen_kind = k;
    seen_buttons = b;
    return idNo;
  });
  EXPECT_EQ(ShowMyDialog(nullptr, "Удалить?", mtConfirmation, {mbYes, mbNo}, 0), idNo);
  EXPECT_EQ(seen_caption, "Подтверждение");
  EXPECT_EQ(seen_text, "Удалить?");
  EXPECT_EQ(seen_kind, mtConfirmation);
  EXPECT_EQ(seen_buttons, (ButtonSet{mbYes, mbNo}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  seen_kind = -1;
  // OK with Help has no layout, so idFailed comes back without the handler being called.
  EXPECT_EQ(ShowMyDialog(nullptr, "x", mtInformation, {mbOK, mbHelp}, 0), idFailed);
  EXPECT_EQ(seen_kind, -1);  // an unsupported set reaches nobody
}

// With no handler a real QMessageBox opens. The empty caption keeps "Error", mtError gives the
// Critical icon, and the clicked text maps back to its id.
TEST_F(Box, RealBoxShowsLoadedTextsAndReturnsThePressedButton) {
  SetMyDialogCaptions("", "", "", "", "");
  SetMyDialogButtons("Да", "Нет", "ОК", "Отменить", "Отказ", "Повторить", "Пропустить", "", "", "",
                     "", "");
  QString caption;
  QStringList texts;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Records the box's title, icon and button texts while it is showing.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      caption = box->windowTitle();
      icon = box->icon();
      for (QAbstractButton* b : box->buttons()) texts << b->text();
    }
  });
  ClickLater(QString::fromUtf8("Нет"));
  EXPECT_EQ(ShowMyDialog(nullptr, "?", mtError, {mbYes, mbNo, mbCancel}, 0), idNo);
  EXPECT_EQ(caption, QStringLiteral("Error"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Да")) && texts.contains(QString::fromUtf8("Отменить")));

  struct Case { ButtonSet set; const char* press; int result; };
  const Case cases[] = {{{mbOK}, "ОК", idOK}, {{mbOK, mbCancel}, "Отменить", idCancel},
                        {{mbAbort, mbRetry, mbIgnore}, "Отказ", idAbort},
                        {{mbAbort, mbRetry, mbIgnore}, "Пропустить", idIgnore},
                        {{mbRetry, mbCancel}, "Повторить", idRetry}, {{mbYes, mbNo}, "Да", idYes}};
  // Each case clicks one loaded text and expects the matching id, over the remaining button sets.
  for (const Case& c : cases) {
    ClickLater(QString::fromUtf8(c.press));
    EXPECT_EQ(ShowMyDialog(nullptr, "t", mtWarning, c.set, 0), c.result) << c.press;
  }
}

TEST_F(Box, QtStandardButtonsTakeTheLoadedTextsWithoutAccelerators) {
  // The translator gives Qt's own standard buttons the texts from SetMyDialogButtons. Before any
  // are loaded, Qt's "&Yes" with its ampersand stays. Loaded texts appear without an ampersand.
  InstallMyDialogTranslator();
  QDialogButtonBox before(QDialogButtonBox::Yes | QDialogButtonBox::No);
  EXPECT_EQ(before.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Yes"));
  SetMyDialogButtons("Да", "Нет", "Хорошо", "Отменить", "", "", "", "", "", "", "", "Закрыть");
  QDialogButtonBox after(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Ok |
                         QDialogButtonBox::Cancel | QDialogButtonBox::Close);
  EXPECT_EQ(after.button(QDialogButtonBox::Yes)->text(), QString::fromUtf8("Да"));
  EXPECT_EQ(after.button(QDialogButtonBox::No)->text(), QString::fromUtf8("Нет"));
  EXPECT_EQ(after.button(QDialogButtonBox::Ok)->text(), QString::fromUtf8("Хорошо"));
  EXPECT_EQ(after.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("Отменить"));
  EXPECT_EQ(after.button(QDialogButtonBox::Close)->text(), QString::fromUtf8("Закрыть"));

  // A platform confirmation box (standard buttons) shows them too.
  QStringList texts;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      for (QAbstractButton* b : box->buttons()) texts << b->text();
      box->button(QMessageBox::No)->click();
    }
  });
  // QMessageBox::question builds standard buttons, so the translator reaches them too. The timer
  // clicks No so the call returns.
  EXPECT_EQ(QMessageBox::question(nullptr, "q", "q?", QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Да")));
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Нет")));
}

// LocaleFromQt reads QLocale's default for the decimal mark, the three-letter code and the short
// date format.
TEST(LocaleQt, ReadsMarkDateAndCode) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  LocaleInfo ru = LocaleFromQt();
  EXPECT_EQ(ru.decimal_mark, ',');
  EXPECT_EQ(ru.language_code, "RUS");
  EXPECT_EQ(ru.short_date_format, "dd.MM.yyyy");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(LocaleFromQt().decimal_mark, '.');
  EXPECT_EQ(LocaleFromQt().language_code, "ENU");
  EXPECT_EQ(LocaleFromQt().short_date_format, "M/d/yy");
  // The C locale writes month names: the numeric default stays.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(LocaleFromQt().short_date_format, "dd.MM.yyyy");
  // Returns Qt to the system locale for later tests.
  QLocale::setDefault(QLocale::system());
}

}  // namespace

// A window opens within its screen's available area (a frame allowed for
// before it is shown): smaller down to its minimum size, moved so that its
// title bar lies on the screen; one that fits stays as it is.
TEST(FitToScreen, WindowsKeptWithinTheScreen) {
  // Available geometry leaves out panels and taskbars.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QSize size, minimum;
    QPoint at;
  } cases[] = {
      {"fits", {300, 200}, {0, 0}, area.topLeft() + QPoint(50, 40)},
      {"too tall", {300, area.height() + 200}, {0, 0}, area.topLeft()},
      {"too wide, off to the left", {area.width() + 100, 200}, {0, 0}, area.topLeft() - QPoint(500, 0)},
      {"off the bottom right", {300, 200}, {0, 0}, area.bottomRight()},
      {"above the top", {300, 200}, {0, 0}, area.topLeft() - QPoint(0, 300)},
      {"its minimum larger than the screen", {area.width() + 50, 200}, {area.width() + 20, 100}, area.topLeft()},
  };
  for (const auto& k : cases) {
    QWidget w;
    w.setMinimumSize(k.minimum);
    w.resize(k.size);
    w.move(k.at);
    sistem_my::FitToScreen(&w);
    // Before a window is shown it has no frame, so 16 px across and 40 px down are set aside for
    // one. Size is cut to that room but never below the minimum; for example, "too tall" ends at
    // area.height() - 40.
    const int room_w = area.width() - 16, room_h = area.height() - 40;
    EXPECT_EQ(w.width(), std::max(std::min(k.size.width(), room_w), k.minimum.width())) << k.name;
    EXPECT_EQ(w.height(), std::max(std::min(k.size.height(), room_h), k.minimum.height())) << k.name;
    // The title bar's corner on the screen, and all of it that fits.
    EXPECT_GE(w.x(), area.left()) << k.name;
    EXPECT_GE(w.y(), area.top()) << k.name;
    // The far edges are checked only when the window fits. A minimum wider than the screen may
    // hang past the right edge, while its top-left corner stays on screen.
    if (w.width() <= room_w) {
      // QRect's right() and bottom() are the last pixels inside, hence the +1.
      EXPECT_LE(w.x() + w.width() + 16, area.right() + 1) << k.name;
    }
    if (w.height() <= room_h) {
      EXPECT_LE(w.y() + w.height() + 40, area.bottom() + 1) << k.name;
    }
    if (std::string(k.name) == "fits") {
      EXPECT_EQ(w.pos(), k.at);
    }
  }
  // A null widget must be accepted and left alone.
  sistem_my::FitToScreen(nullptr);  // nothing to do
}

int main(int argc, char** argv) {
  // The QApplication is built before any test runs and lasts the whole run, as the widgets, timers
  // and exec() above need it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
