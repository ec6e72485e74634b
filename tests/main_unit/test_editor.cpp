// The offset and sensitivity editor against a simulated platform: sending,
// reading back, the looks, track bars, save/restore and the overall
// sensitivity.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "general_var/general_var.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

using main_unit::GetLook;
using main_unit::TEditLook;

class EditorTest : public MainWindowTest {
 protected:
  // A platform in slot 0 whose start-up read-back has finished.
  void StartWithPlatform(sim::PlatformConfig config = {}) {
    Start();
    id = PlugPlatform(std::move(config));
    ASSERT_TRUE(WaitSlotActive(0));
    ASSERT_TRUE(WaitUntil([&] { return F().isEnabled() && GetLook(F().Edit_SENSY) == TEditLook::Confirmed; }, 2000));
  }
  sim::SimPlatform::Settings Device() { return simc->Platform(id)->CurrentSettings(); }
  // Sets the text as a paste does and waits until the read-back is over.
  void Type(QLineEdit* edit, const char* text) {
    edit->setText(QString::fromUtf8(text));
    WaitUntil([&] { return F().isEnabled(); }, 3000);
  }

  sim::DeviceId id = 0;
};

TEST_F(EditorTest, TypedOffsetIsSentReadBackConfirmedStoredAndMarked) {
  StartWithPlatform();
  Type(F().Edit_OSETX, "25");
  EXPECT_EQ(Device().osetx, 250000);
  EXPECT_EQ(Received(id, "OSETX"), 1u);
  EXPECT_EQ(F().Edit_OSETX->text(), "25");
  EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Confirmed);
  EXPECT_EQ(SettingsValue("Main", "OSETX"), "25");
  // The marker shows the device's offset: a quarter of a cell right of the centre.
  const QRect cell = F().ShapeСell1->geometry();
  EXPECT_EQ(F().Shape_mark_OSETXY->x(), cell.left() + 63 - F().Shape_mark_OSETXY->width() / 2);

  Type(F().Edit_OSETY, "-250");
  EXPECT_EQ(Device().osety, -2500000);
  EXPECT_EQ(F().Shape_mark_OSETXY->y(), cell.top() - F().Shape_mark_OSETXY->height() / 2 + cell.height());
}

TEST_F(EditorTest, TypingKeyByKeySendsEachValueAndKeepsTheFocus) {
  StartWithPlatform();
  F().activateWindow();
  F().Edit_OSETY->setFocus();
  F().Edit_OSETY->selectAll();
  QTest::keyClicks(F().Edit_OSETY, "-12");
  WaitUntil([&] { return F().isEnabled(); }, 3000);
  EXPECT_EQ(F().Edit_OSETY->text(), "-12");
  EXPECT_EQ(F().focusWidget(), F().Edit_OSETY);
  EXPECT_EQ(Device().osety, -120000);
  EXPECT_EQ(Received(id, "OSETY"), 2u);  // "-" is no number: "-1", then "-12"
  EXPECT_EQ(GetLook(F().Edit_OSETY), TEditLook::Confirmed);
}

TEST_F(EditorTest, TextsThatAreNoNumbersAreRejectedAndNotSent) {
  StartWithPlatform();
  for (const char* text : {"abc", "5.", ".5", ",5", "5,", "1,2,3", ""}) {
    F().Edit_OSETX->setText(QString::fromUtf8(text));
    EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Rejected) << text;
    EXPECT_TRUE(F().isEnabled()) << text;
  }
  Pump(100);
  EXPECT_EQ(Received(id, "OSETX"), 0u);
  EXPECT_EQ(SettingsValue("Main", "OSETX"), "0");

  // While one edit holds no number, another sends nothing either.
  F().Edit_OSETY->setText("7");
  Pump(150);
  EXPECT_EQ(Received(id, "OSETY"), 0u);
  // Corrected, everything works again.
  Type(F().Edit_OSETX, "5,5");
  EXPECT_EQ(Device().osetx, 55000);
  EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Confirmed);
  Type(F().Edit_OSETY, "5.5");  // the other decimal mark is taken too
  EXPECT_EQ(Device().osety, 55000);
  // The device's value comes back written with the locale's mark: the same number.
  EXPECT_EQ(F().Edit_OSETY->text(), "5,5");
  EXPECT_EQ(GetLook(F().Edit_OSETY), TEditLook::Confirmed);
}

// The read-back compares numbers: a value the device took is confirmed
// however it was written.
TEST_F(EditorTest, ValueTheDeviceTookIsConfirmedHoweverItWasWritten) {
  StartWithPlatform();
  const struct {
    const char* typed;
    const char* shown;
    int32_t device;
  } cases[] = {{"5.5", "5,5", 55000}, {"050", "50", 500000}, {"50.0", "50", 500000}, {"-0,50", "-0,5", -5000}};
  for (const auto& c : cases) {
    Type(F().Edit_OSETX, "1");
    Type(F().Edit_OSETX, c.typed);
    EXPECT_EQ(Device().osetx, c.device) << c.typed;
    EXPECT_EQ(F().Edit_OSETX->text().toStdString(), c.shown) << c.typed;
    EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Confirmed) << c.typed;
  }
}

TEST_F(EditorTest, ValueTheDeviceKeepsDifferentlyComesBackRejected) {
  StartWithPlatform();
  Type(F().Edit_OSETX, "12,34567");
  EXPECT_EQ(F().Edit_OSETX->text(), "12,3457");
  EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Rejected);
  EXPECT_EQ(GetLook(F().Edit_OSETY), TEditLook::Confirmed);
}

TEST_F(EditorTest, SynchronisedSensitivitiesFollowEachOther) {
  StartWithPlatform();
  ASSERT_TRUE(F().CheckBox_SENSXY_synchron->isChecked());
  Type(F().Edit_SENSX, "150");
  EXPECT_EQ(F().Edit_SENSY->text(), "150");
  EXPECT_EQ(Device().sensx, 15000);
  EXPECT_EQ(Device().sensy, 15000);
  EXPECT_EQ(F().TrackBar_SENSX->value(), 150);
  EXPECT_EQ(F().TrackBar_SENSY->value(), 150);

  QTest::mouseClick(F().CheckBox_SENSXY_synchron, Qt::LeftButton);
  EXPECT_FALSE(general_var::SENSXY_synchron);
  EXPECT_EQ(SettingsValue("Settings", "SENSXY_synchron"), "0");
  simc->Device(id)->ClearReceivedLines();
  Type(F().Edit_SENSX, "120");
  EXPECT_EQ(F().Edit_SENSY->text(), "150");
  EXPECT_EQ(Device().sensx, 12000);
  EXPECT_EQ(Device().sensy, 15000);
  EXPECT_EQ(Received(id, "SENSY"), 0u);
}

TEST_F(EditorTest, TrackBarsAndEditsMoveEachOtherTheVerticalOneInverted) {
  general_var::SENSXY_synchron = false;
  StartWithPlatform();
  // The user drags the vertical bar to its top: the largest sensitivity.
  F().TrackBar_SENSY->setFocus();
  QTest::keyClick(F().TrackBar_SENSY, Qt::Key_Home);
  WaitUntil([&] { return F().isEnabled(); }, 3000);
  EXPECT_EQ(F().TrackBar_SENSY->value(), 0);
  EXPECT_EQ(F().Edit_SENSY->text(), "300");
  EXPECT_EQ(Device().sensy, 30000);
  QTest::keyClick(F().TrackBar_SENSX, Qt::Key_End);
  WaitUntil([&] { return F().isEnabled(); }, 3000);
  EXPECT_EQ(F().Edit_SENSX->text(), "300");
  EXPECT_EQ(Device().sensx, 30000);

  const struct {
    const char* text;
    int y_position;
  } cases[] = {{"400", 0}, {"-5", 300}, {"250", 50}, {"0", 300}};
  for (const auto& c : cases) {
    Type(F().Edit_SENSY, c.text);
    EXPECT_EQ(F().TrackBar_SENSY->value(), c.y_position) << c.text;
  }
  // Sent as typed, not limited.
  EXPECT_EQ(Received(id, "SENSY+00040000"), 1u);
  // Setting a bar from code sends nothing.
  simc->Device(id)->ClearReceivedLines();
  F().TrackBar_SENSX->setValue(10);
  Pump(150);
  EXPECT_EQ(Received(id, "SENSX"), 0u);
}

TEST_F(EditorTest, ReadBackWithoutReplyLeavesTheEditsUnconfirmedAndTheWindowUsableAgain) {
  StartWithPlatform();
  Silence(id);
  simc->Device(id)->ClearReceivedLines();
  bool disabled_meanwhile = false;
  QObject scope;
  QTimer::singleShot(600, &scope, [&] { disabled_meanwhile = !F().isEnabled(); });
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(F().Button_SENSOSETREAD, Qt::LeftButton);
  const qint64 took = clock.elapsed();
  EXPECT_TRUE(disabled_meanwhile);
  EXPECT_TRUE(F().isEnabled());
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 2000);
  EXPECT_EQ(Received(id, "SENSOSETREAD"), 2u);  // at once and after half a second
  for (QLineEdit* edit : {F().Edit_OSETX, F().Edit_OSETY, F().Edit_SENSX, F().Edit_SENSY}) {
    EXPECT_EQ(GetLook(edit), TEditLook::Unconfirmed);
  }
  EXPECT_EQ(F().Edit_SENSX->text(), "100");
}

TEST_F(EditorTest, ReadButtonConfirmsWhatTheDeviceReports) {
  StartWithPlatform();
  F().Display_Clear(4);
  QTest::mouseClick(F().Button_SENSOSETREAD, Qt::LeftButton);
  for (QLineEdit* edit : {F().Edit_OSETX, F().Edit_OSETY, F().Edit_SENSX, F().Edit_SENSY})
    EXPECT_EQ(GetLook(edit), TEditLook::Confirmed);
  EXPECT_TRUE(F().isEnabled());
}

TEST_F(EditorTest, RestoreBringsBackTheSavedValuesConfirmed) {
  StartWithPlatform();
  Type(F().Edit_OSETX, "30");
  ASSERT_EQ(Device().osetx, 300000);
  QTest::mouseClick(F().Button_SENSOSETREST, Qt::LeftButton);
  EXPECT_EQ(Received(id, "SENSOSETREST"), 1u);
  EXPECT_EQ(Device().osetx, 0);
  EXPECT_EQ(F().Edit_OSETX->text(), "0");
  EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Confirmed);
  EXPECT_EQ(SettingsValue("Main", "OSETX"), "0");
}

TEST_F(EditorTest, PlatformComingBackAfterASaveIsReadBackAndCompared) {
  StartWithPlatform();
  Type(F().Edit_SENSX, "140");
  QTest::mouseClick(F().Button_SENSOSETSAVE, Qt::LeftButton);
  EXPECT_EQ(F().SENSOSETSAVE_wait_ms, 10000);
  ASSERT_TRUE(WaitUntil([&] { return simc->Platform(id)->SavedSettings().sensx == 14000; }, 1000));
  EXPECT_EQ(Received(id, "SENSOSETSAVE"), 1u);

  // The platform restarts (as after a save on real hardware) within the wait.
  ASSERT_TRUE(simc->Unplug(id));
  ASSERT_TRUE(WaitUntil([&] { return !Slot(0).find_KVAD; }, 2000));
  ASSERT_TRUE(simc->Replug(id));
  ASSERT_TRUE(WaitSlotActive(0));
  // Its start-up read and the window's own read-back with the save's wait.
  EXPECT_TRUE(WaitUntil([&] { return Received(id, "SENSOSETREAD") >= 2 && F().isEnabled(); }, 3000));
  EXPECT_EQ(F().SENSOSETSAVE_wait_ms, 0);
  EXPECT_EQ(F().Edit_SENSX->text(), "140");
  EXPECT_EQ(GetLook(F().Edit_SENSX), TEditLook::Confirmed);
}

TEST_F(EditorTest, OverallSensitivityMapsBothWaysAndIsSentOnlyByItsButton) {
  StartWithPlatform();
  const struct {
    const char* text;
    int position;
  } texts[] = {{"2", 30}, {"3", 40}, {"5", 40}, {"1", 20}, {"0,5", 10}, {"0.25", 0}, {"0", 0}, {"-1", 0}, {"1,5", 25}};
  for (const auto& c : texts) {
    F().Edit_sensitivity->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(F().TrackBar_sensitivity->value(), c.position) << c.text;
  }
  const struct {
    int position;
    const char* text;
  } positions[] = {{5, "0,4"}, {15, "0,67"}, {0, "0,33"}, {40, "3"}, {25, "1,5"}, {20, "1"}};
  for (const auto& c : positions) {
    F().TrackBar_sensitivity->setValue(c.position);
    EXPECT_EQ(F().Edit_sensitivity->text().toStdString(), c.text) << c.position;
  }
  F().Edit_sensitivity->setText("2");
  EXPECT_EQ(SettingsValue("Main", "Sensitivity"), "2");
  Pump(100);
  EXPECT_EQ(Received(id, "MOMDIV"), 0u);

  QTest::mouseClick(F().Button_sensitivity, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return std::abs(Device().divisor - 0.5) < 1e-9; }, 1000)) << Device().divisor;
  EXPECT_EQ(GetLook(F().Edit_sensitivity), TEditLook::Confirmed);

  // A text that is no number: marked, nothing sent, no crash.
  simc->Device(id)->ClearReceivedLines();
  F().Edit_sensitivity->setText("abc");
  QTest::mouseClick(F().Button_sensitivity, Qt::LeftButton);
  EXPECT_EQ(GetLook(F().Edit_sensitivity), TEditLook::Rejected);
  Pump(100);
  EXPECT_EQ(Received(id, "MOMDIV"), 0u);
  F().Edit_sensitivity->setText("1");
  EXPECT_EQ(GetLook(F().Edit_sensitivity), TEditLook::Confirmed);

  // Numbers the device cannot take (no divisor below 100): marked, nothing sent.
  for (const char* text : {"0", "-1", "0,001"}) {
    F().Edit_sensitivity->setText(QString::fromUtf8(text));
    QTest::mouseClick(F().Button_sensitivity, Qt::LeftButton);
    EXPECT_EQ(GetLook(F().Edit_sensitivity), TEditLook::Rejected) << text;
  }
  Pump(100);
  EXPECT_EQ(Received(id, "MOMDIV"), 0u);
}

// Quitting while a read-back waits for a silent platform ends the wait at
// once: no second request, the window enabled again.
TEST_F(EditorTest, QuittingDuringAReadBackEndsTheWaitAtOnce) {
  StartWithPlatform();
  Silence(id);
  simc->Device(id)->ClearReceivedLines();
  QObject scope;
  QTimer::singleShot(200, &scope, [] { QCoreApplication::exit(0); });
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(F().Button_SENSOSETREAD, Qt::LeftButton);
  const qint64 took = clock.elapsed();
  // The quit request stays with the thread until an application loop ends:
  // run one, so the tests after this one wait normally again.
  QTimer::singleShot(0, &scope, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_LT(took, 700);
  EXPECT_EQ(Received(id, "SENSOSETREAD"), 1u);
  EXPECT_TRUE(F().isEnabled());
  QElapsedTimer pause;
  pause.start();
  Pump(50);
  EXPECT_GE(pause.elapsed(), 45);  // waits work again
}

}  // namespace
}  // namespace mwtest
