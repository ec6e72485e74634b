// The main window: start-up state, heights, a platform arriving and leaving,
// the live display, request pacing, panels, a receiver, the logo, the charts
// window and a screenshot.
#include <QAbstractSlider>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <cstring>
#include <filesystem>

#include "debug_unit/form_debug.h"
#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "languages_unit/language_array.h"
#include "languages_unit/languages_unit.h"
#include "main_window_fixture.h"

namespace mwtest {
namespace {

using main_unit::GetLook;
using main_unit::TEditLook;

// Builds the text an empty slot's entry is expected to carry, counting slots from 1, so slot index
// i is compared with EmptyItem(i + 1).
std::string EmptyItem(int n) { return "Устройства " + std::to_string(n) + " не подключено"; }

const char kPlatformName[] = "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000001)";

// "-------" is the placeholder a label shows before data arrives, after an unplug or after
// unanswered requests. Any other text counts as showing a number, the bars shown for code 'O'
// included.
bool ShowsNumber(const QLabel* label) { return label->text() != QString::fromUtf8("-------"); }

// The globals are set before Start so that the window builds its editor from them. A device is
// never plugged in, so every value checked here comes from the settings alone.
TEST_F(MainWindowTest, StartsCompactWithFiveEmptySlotsAndTheSettingsInTheEditor) {
  general_var::OSETX = 12.5;
  general_var::OSETY = -3;
  general_var::SENSX = 150;
  general_var::SENSY = 80;
  general_var::Sensitivity = 2;
  general_var::SENSXY_synchron = false;
  general_var::FiltrWvisible = false;
  general_var::ADCFLT_Frequency = 0;
  general_var::ADCTYP_Model = 7;
  Start();

  // There is always one entry per slot, five in all, and none is selected until a device arrives.
  ASSERT_EQ(F().ComboBox_connect_plotform->count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Item(i), EmptyItem(i + 1));
  EXPECT_EQ(F().ComboBox_connect_plotform->currentIndex(), -1);

  // The window opens at the compact height, and its width is fixed at 610.
  EXPECT_EQ(F().height(), F().height_compact);
  EXPECT_EQ(F().width(), 610);
  // QRect::bottom() is inclusive, hence the + 1. The compact height ends under the load panel and
  // the full height ends under the sensitivity button, each with the status bar added.
  EXPECT_EQ(F().height_compact, F().Panel_WXY->geometry().bottom() + 1 + F().StatusBar1->height());
  EXPECT_EQ(F().height_full, F().Button_sensitivity->geometry().bottom() + 1 + F().StatusBar1->height());
  EXPECT_LT(F().height_key, F().height_compact);

  // The offset is written with the locale's decimal comma: 12.5 shows as "12,5".
  EXPECT_EQ(F().Edit_OSETX->text(), "12,5");
  EXPECT_EQ(F().Edit_OSETY->text(), "-3");
  EXPECT_EQ(F().Edit_SENSX->text(), "150");
  EXPECT_EQ(F().Edit_SENSY->text(), "80");
  EXPECT_EQ(F().TrackBar_SENSX->value(), 150);
  // The vertical bar runs inverted over 0..300, as the editor tests show ("250" gives 50). SENSY
  // 80 therefore sits at 300 − 80 = 220.
  EXPECT_EQ(F().TrackBar_SENSY->value(), 220);
  EXPECT_EQ(F().Edit_sensitivity->text(), "2");
  // An overall sensitivity of 2 sits at position 30, the same mapping the editor's sensitivity
  // table checks.
  EXPECT_EQ(F().TrackBar_sensitivity->value(), 30);
  EXPECT_FALSE(F().CheckBox_SENSXY_synchron->isChecked());
  EXPECT_EQ(F().Button_FiltrWvisible->text(), "WXY");
  EXPECT_EQ(F().ComboBox_ADCFLT_Frequency->currentIndex(), 0);
  EXPECT_EQ(F().ComboBox_ADCTYP_Model->currentIndex(), 7);
  // With no device yet, the values from the settings still look confirmed. Unplugging a device is
  // what turns them unconfirmed.
  for (QLineEdit* edit : {F().Edit_OSETX, F().Edit_OSETY, F().Edit_SENSX, F().Edit_SENSY})
    EXPECT_EQ(GetLook(edit), TEditLook::Confirmed);
  // Shown, not stored.
  EXPECT_EQ(SettingsValue("Main", "OSETX"), "0");

  // The ADC panel takes the load panel's place, and the two panels are never shown together.
  EXPECT_EQ(F().Panel_ADC->pos(), F().Panel_WXY->pos());
  EXPECT_TRUE(F().Panel_ADC->isHidden());
  EXPECT_TRUE(F().Panel_ToviKey->isHidden());
  EXPECT_TRUE(F().Panel_config_set->isHidden());
  // The receiver panel spans from the vertical sensitivity edit to the zero button's right edge,
  // starts at Shape1's top and is 73 pixels high.
  const QRect key = F().Panel_ToviKey->geometry();
  EXPECT_EQ(key.left(), F().Edit_SENSY->x());
  EXPECT_EQ(key.top(), F().Shape1->y());
  EXPECT_EQ(key.right(), F().Button_set_zero->geometry().right());
  EXPECT_EQ(key.height(), 73);
  // Without the configuration button the restore button spans both columns.
  EXPECT_TRUE(F().Button_config_set_visible->isHidden());
  EXPECT_EQ(F().Button_SENSOSETREST->geometry().right(), F().Button_SENSOSETSAVE->geometry().right());
  // Both the load and the rate start as placeholders.
  EXPECT_EQ(F().Label_WXY_W->text(), "-------");
  EXPECT_EQ(F().Label_FPS->text(), "---");
}

// With Convis set, the configuration button shows and the restore button keeps its designed width.
TEST_F(MainWindowTest, ConfigurationButtonKeepsTheRestoreButtonNarrowAndMarksTheTitle) {
  general_var::Convis = true;
  Start();
  // The width is read before the language is applied, so the check below proves that Leng_Apply
  // does not stretch the button.
  const int design_width = F().Button_SENSOSETREST->width();
  EXPECT_FALSE(F().Button_config_set_visible->isHidden());
  EXPECT_LT(F().Button_SENSOSETREST->geometry().right(), F().Button_config_set_visible->x());

  // Applying the language again rebuilds the title, which carries the configuration marker while
  // Convis is set.
  languages_unit::Leng_Apply(0);
  EXPECT_EQ(F().windowTitle().toStdString(), "Настройка KVAD Joystick с конфигурацией v1.00.3000");
  EXPECT_EQ(F().Button_SENSOSETREST->width(), design_width);

  // The button toggles the panel each time it is clicked, and the panel's own close button hides
  // it too.
  QTest::mouseClick(F().Button_config_set_visible, Qt::LeftButton);
  EXPECT_FALSE(F().Panel_config_set->isHidden());
  QTest::mouseClick(F().Button_config_set_visible, Qt::LeftButton);
  EXPECT_TRUE(F().Panel_config_set->isHidden());
  QTest::mouseClick(F().Button_config_set_visible, Qt::LeftButton);
  QTest::mouseClick(F().SpeedButton_config_set_close, Qt::LeftButton);
  EXPECT_TRUE(F().Panel_config_set->isHidden());
}

// Only Ctrl+Alt+Shift+F2 toggles between the compact and full heights. Ctrl+Alt+F2 and F3 change
// nothing.
TEST_F(MainWindowTest, HiddenKeyTogglesCompactAndFullHeightExceptAtTheKeyHeight) {
  Start();
  const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  QTest::keyClick(F().Edit_OSETX, Qt::Key_F2, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(F().height(), F().height_compact);
  QTest::keyClick(F().Edit_OSETX, Qt::Key_F3, all);
  EXPECT_EQ(F().height(), F().height_compact);
  QTest::keyClick(F().Edit_OSETX, Qt::Key_F2, all);  // seen before the edit gets it
  EXPECT_EQ(F().height(), F().height_full);
  // The same key sent to the window itself toggles back to the compact height.
  QTest::keyClick(&F(), Qt::Key_F2, all);
  EXPECT_EQ(F().height(), F().height_compact);
  // While the receiver panel sets the key height, the hidden key is ignored. Hiding the panel goes
  // back to compact.
  F().Panel_ToviKeyVisible(true);
  EXPECT_EQ(F().height(), F().height_key);
  QTest::keyClick(&F(), Qt::Key_F2, all);
  EXPECT_EQ(F().height(), F().height_key);
  F().Panel_ToviKeyVisible(false);
  EXPECT_EQ(F().height(), F().height_compact);
  // The width stays fixed because minimum and maximum are equal.
  EXPECT_EQ(F().minimumWidth(), 610);
  EXPECT_EQ(F().maximumWidth(), 610);
}

// The fixed load is given as W, X, Y and a stability code.
TEST_F(MainWindowTest, PlatformArrivesInSlotZeroWithInformationAndLiveData) {
  Start();
  const sim::DeviceId id = PlugPlatform();
  simc->Platform(id)->SetFixedLoad({72.3, -12.6, 40.4, 'S'});
  ASSERT_TRUE(WaitSlotActive(0));
  // W shows three decimals with a comma (72.3 shows as "72,300"), while X and Y are rounded to
  // whole numbers (−12.6 shows as "-13").
  ASSERT_TRUE(WaitUntil([&] { return F().Label_WXY_W->text() == "72,300"; }, 3000))
      << Text(F().Label_WXY_W).toStdString();

  // The slot's entry is named by the serial number found in the device name.
  EXPECT_EQ(Item(0), "KVAD №10000001");
  for (int i = 1; i < 5; ++i) EXPECT_EQ(Item(i), EmptyItem(i + 1));
  EXPECT_EQ(F().ComboBox_connect_plotform->currentIndex(), 0);
  EXPECT_EQ(Status(), std::string(kPlatformName) + " ver: 02.15; rev: 3; от: 15.03.2024; конфиг: BF10000");
  // rfind(prefix, 0) == 0 is a starts-with test. The hint begins with the ADC mode and names the
  // model further on.
  EXPECT_EQ(StatusHint().rfind("Режим работы АЦП: ", 0), 0u) << StatusHint();
  EXPECT_NE(StatusHint().find("; Модель: "), std::string::npos) << StatusHint();
  // The ranges come from the device and also scale the joystick values in a later test.
  EXPECT_EQ(F().Label_max_min->text().toStdString(), "MinX: -200; MaxX: 200; MinY: -150; MaxY: 150");
  EXPECT_EQ(F().Label_WXY_X->text(), "-13");
  EXPECT_EQ(F().Label_WXY_Y->text(), "40");
  // Code 'S' shows "><", and the filtered-load indicator shows "W".
  EXPECT_EQ(F().Label_WXY_Stable->text(), "><");
  EXPECT_EQ(F().Label_FiltrWvisible->text(), "W");
  EXPECT_TRUE(F().Panel_ADC->isHidden());
  // The device's values replace the settings in the editor and are stored.
  EXPECT_EQ(F().Edit_SENSX->text(), "100");
  EXPECT_EQ(GetLook(F().Edit_SENSX), TEditLook::Confirmed);
  EXPECT_EQ(SettingsValue("Main", "SENSX"), "100");

  // The rate settles after about two seconds.
  EXPECT_TRUE(WaitUntil([&] { return std::abs(F().Label_FPS->text().toInt() - 100) <= 10; }, 5000))
      << F().Label_FPS->text().toStdString();
}

// Elapsed times come from the tick counter: a clock set back an hour does
// not freeze the live display.
TEST_F(MainWindowTest, LiveDisplayGoesOnWhenTheClockIsSetBackAnHour) {
  // stepped.clock is moved back by kOneHour only once the first value shows. The load is then
  // changed, so only a fresh reading can pass the wait.
  const Stepped stepped;
  Start();
  const sim::DeviceId id = PlugPlatform();
  simc->Platform(id)->SetFixedLoad({10, 0, 0, 'S'});
  ASSERT_TRUE(WaitSlotActive(0));
  ASSERT_TRUE(WaitUntil([&] { return F().Label_WXY_W->text() == "10,000"; }, 3000));
  stepped.clock.StepBack(kOneHour);
  simc->Platform(id)->SetFixedLoad({20, 0, 0, 'S'});
  EXPECT_TRUE(WaitUntil([&] { return F().Label_WXY_W->text() == "20,000"; }, 2000))
      << Text(F().Label_WXY_W).toStdString();
}

// A bridge slot (its entry enabled) gets neither the live display nor the
// information display: no stream requests, placeholders stay, no status.
TEST_F(MainWindowTest, BridgeSlotGetsNoLiveDisplayAndNoInformation) {
  Start();
  // The loop takes each entry by reference, so enabling the bridge type changes the shared table
  // the window uses to recognise devices.
  for (kvad_hid::TNameHIDScales& entry : kvad_hid::NameHIDScalesArr) {
    if (entry.TypeHID == kvad_hid::TypeHIDUSB_RS232_Bridge) entry.Enabled = true;
  }
  const sim::DeviceId id = simc->PlugBridge();
  ASSERT_TRUE(WaitSlotActive(0));
  ASSERT_EQ(Slot(0).NameHIDScales.TypeHID, kvad_hid::TypeHIDUSB_RS232_Bridge);
  // The slot is selected explicitly, and the pump then leaves 1.5 s for any request the window
  // might send.
  Select(0);
  Pump(1500);
  // Neither the load request nor "#0001", the request the ADC button repeats, reaches the bridge.
  // get_wxy_count also stays at 0.
  EXPECT_EQ(Received(id, "$00WEIGHT"), 0u);
  EXPECT_EQ(Received(id, "#0001"), 0u);
  EXPECT_EQ(F().get_wxy_count, 0);
  for (const QLabel* label : {F().Label_WXY_W, F().Label_WXY_X, F().Label_ADC1})
    EXPECT_FALSE(ShowsNumber(label)) << label->objectName().toStdString() << ": " << Text(label).toStdString();
  // The status line does not name the bridge, and neither panel opens for it.
  EXPECT_EQ(Status().find("USB-RS232"), std::string::npos) << Status();
  EXPECT_TRUE(F().Panel_ToviKey->isHidden());
  EXPECT_TRUE(F().Panel_ADC->isHidden());
  EXPECT_TRUE(F().isEnabled());
}

// The cases are read case by case: ' ' shows arrows, 'S' shows "><" and 'Z' shows ">0<" beside the
// number. 'O' replaces the number with overlines and 'o' with underscores.
TEST_F(MainWindowTest, LoadLabelsFollowTheStabilityCode) {
  Start();
  const sim::DeviceId id = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  const struct {
    char code;
    const char* load;
    const char* glyph;
  } cases[] = {{' ', "5,250", "⇅"},
               {'S', "5,250", "><"},
               {'O', "‾‾‾‾‾‾‾", "‾‾‾‾‾‾"},
               {'Z', "5,250", ">0<"},
               {'o', "_____", "____"}};
  for (const auto& c : cases) {
    simc->Platform(id)->SetFixedLoad({5.25, 0, 0, c.code});
    // The glyph and the load text must both match within the same 2 s wait.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return F().Label_WXY_Stable->text() == QString::fromUtf8(c.glyph) &&
                 F().Label_WXY_W->text() == QString::fromUtf8(c.load);
        },
        2000))
        << "code '" << c.code << "': " << F().Label_WXY_W->text().toStdString() << " "
        << F().Label_WXY_Stable->text().toStdString();
  }
  // Without the filtered load the plain load shows, whatever the code.
  QTest::mouseClick(F().Button_FiltrWvisible, Qt::LeftButton);
  // Clicking the button turns the filtered load off, stores "0" in the settings and relabels the
  // button "WXY".
  EXPECT_FALSE(general_var::FiltrWvisible);
  EXPECT_EQ(F().Button_FiltrWvisible->text(), "WXY");
  EXPECT_EQ(SettingsValue("Settings", "FiltrWvisible"), "0");
  // With the filtered load off, even code 'O' shows the plain number.
  simc->Platform(id)->SetFixedLoad({5.25, 0, 0, 'O'});
  EXPECT_TRUE(WaitUntil([&] { return F().Label_WXY_W->text() == "5,250"; }, 2000));
}

// The joystick value is the position scaled by the device's range to ±127, rounded away from zero.
// For example, −100 of MaxX 200 gives −63.5, which rounds to −64.
TEST_F(MainWindowTest, JoystickMarkerFollowsTheReportedPosition) {
  Start();
  const sim::DeviceId id = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  // The corner of cell 1 is the centre of the grid, and the union with cell 3 gives the whole
  // grid.
  const QRect cell = F().ShapeСell1->geometry();  // its top-left corner is the grid centre
  const QRect grid = F().ShapeСell3->geometry().united(F().ShapeСell1->geometry());
  const int w = F().Shape_mark->width();
  const int h = F().Shape_mark->height();
  const struct {
    double x, y;
    int jx, jy;
  } cases[] = {{0, 0, 0, 0}, {200, 150, 127, 127}, {-200, -150, -127, -127}, {-100, 75, -64, 64}};
  for (const auto& c : cases) {
    simc->Platform(id)->SetFixedLoad({60, c.x, c.y, 'S'});
    ASSERT_TRUE(WaitUntil(
        [&] { return F().Label_Joystick_X->text().toInt() == c.jx && F().Label_Joystick_Y->text().toInt() == c.jy; },
        2000))
        << F().Label_Joystick_X->text().toStdString() << " " << F().Label_Joystick_Y->text().toStdString();
    const QRect mark = F().Shape_mark->geometry();
    // At zero the marker's centre lies on the grid centre.
    if (c.jx == 0 && c.jy == 0) {
      EXPECT_EQ(mark.topLeft(), cell.topLeft() - QPoint(w / 2, h / 2));
    } else if (c.jx == 127) {
      EXPECT_EQ(mark.right(), grid.right());  // outer edges meet
      EXPECT_EQ(mark.top(), grid.top());
    } else if (c.jx == -127) {
      EXPECT_EQ(mark.left(), grid.left());
      EXPECT_EQ(mark.bottom(), grid.bottom());
    } else {
      // For (−64, 64) the marker sits left of and above the centre, so a positive joystick Y moves
      // it up the screen.
      EXPECT_LT(mark.center().x(), cell.left());  // left and up of the centre
      EXPECT_LT(mark.center().y(), cell.top());
    }
  }
}

// Each platform takes the next free slot, so a goes to 0 and b goes to 1.
TEST_F(MainWindowTest, UnplugAndReplugResetOnlyTheSlotConcerned) {
  Start();
  const sim::DeviceId a = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  const sim::DeviceId b = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(1));
  ASSERT_TRUE(WaitUntil([&] { return ShowsNumber(F().Label_WXY_W); }, 3000));
  EXPECT_EQ(Item(1), "KVAD №10000002");
  const std::string status = Status();

  // Unplugging the unselected slot clears only its entry. The selection, the status line and the
  // live display all carry on.
  ASSERT_TRUE(simc->Unplug(b));
  ASSERT_TRUE(WaitUntil([&] { return Item(1) == EmptyItem(2); }, 3000));
  EXPECT_EQ(Item(0), "KVAD №10000001");
  EXPECT_EQ(F().ComboBox_connect_plotform->currentIndex(), 0);
  EXPECT_EQ(Status(), status);
  Pump(150);
  EXPECT_TRUE(ShowsNumber(F().Label_WXY_W));

  // Unplugging the selected slot clears the status and the display, and turns the editor values
  // unconfirmed.
  ASSERT_TRUE(simc->Unplug(a));
  ASSERT_TRUE(WaitUntil([&] { return Item(0) == EmptyItem(1); }, 3000));
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(F().Label_WXY_W->text(), "-------");
  EXPECT_EQ(F().Label_FPS->text(), "---");
  EXPECT_EQ(GetLook(F().Edit_OSETX), TEditLook::Unconfirmed);

  // The same device replugged takes slot 0 again, under the same name and status.
  ASSERT_TRUE(simc->Replug(a));
  ASSERT_TRUE(WaitSlotActive(0));
  EXPECT_TRUE(WaitUntil([&] { return Item(0) == "KVAD №10000001" && ShowsNumber(F().Label_WXY_W); }, 3000));
  EXPECT_EQ(Status(), status);
  EXPECT_EQ(Item(1), EmptyItem(2));
}

TEST_F(MainWindowTest, SilentPlatformGetsExactlyFiveLoadRequestsAndPlaceholdersAfterTheFourth) {
  // The repeat interval is 200 ms. The spacing check below allows 20 ms less for timer jitter.
  general_var::get_wxy_TimeRepetition = 200;
  Start();
  const sim::DeviceId id = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  ASSERT_TRUE(WaitUntil([&] { return ShowsNumber(F().Label_WXY_W); }, 3000));
  Silence(id);
  simc->Device(id)->ClearReceivedLines();

  std::vector<qint64> request_times;
  int count_at_placeholder = -1;
  QElapsedTimer clock;
  clock.start();
  // The predicate always returns false, so the wait runs the full 2 s, sampling the counter as it
  // goes. One time is recorded per sample in which the count grew.
  WaitUntil(
      [&] {
        if (F().get_wxy_count > static_cast<int>(request_times.size())) request_times.push_back(clock.elapsed());
        if (count_at_placeholder < 0 && !ShowsNumber(F().Label_WXY_W)) count_at_placeholder = F().get_wxy_count;
        return false;
      },
      2000);
  // Exactly five requests go out and then stop. The placeholder appears once the fourth request
  // has gone unanswered.
  EXPECT_EQ(Received(id, "$00WEIGHT"), 5u);
  EXPECT_EQ(F().get_wxy_count, 5);
  EXPECT_EQ(count_at_placeholder, 4);
  ASSERT_EQ(request_times.size(), 5u);
  for (size_t i = 1; i < request_times.size(); ++i)
    EXPECT_GE(request_times[i] - request_times[i - 1], 180) << "request " << i;
  EXPECT_TRUE(F().Panel_ADC->isHidden());

  // A data-mode button restarts the pacing; the joystick mode asks for nothing.
  QTest::mouseClick(F().sButton4, Qt::LeftButton);
  EXPECT_EQ(F().data_mode, 0);
  Pump(600);
  EXPECT_EQ(Received(id, "$00WEIGHT"), 5u);
  EXPECT_EQ(Received(id, "$00GOJOY"), 1u);
}

TEST_F(MainWindowTest, AdcButtonShowsTheAdcPanelAndASilentAdcFallsBackToTheLoadPanel) {
  general_var::get_wxy_TimeRepetition = 200;
  Start();
  const sim::DeviceId id = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  ASSERT_TRUE(WaitUntil([&] { return ShowsNumber(F().Label_WXY_W); }, 3000));

  // sButton3 selects data mode 2 and swaps in the ADC panel at the same position. Each ADC label
  // must parse as an integer.
  QTest::mouseClick(F().sButton3, Qt::LeftButton);
  EXPECT_EQ(F().data_mode, 2);
  ASSERT_TRUE(WaitUntil([&] { return !F().Panel_ADC->isHidden() && ShowsNumber(F().Label_ADC1); }, 3000));
  EXPECT_TRUE(F().Panel_WXY->isHidden());
  EXPECT_EQ(F().Panel_ADC->pos(), F().Panel_WXY->pos());
  for (QLabel* label : {F().Label_ADC2, F().Label_ADC3, F().Label_ADC4}) {
    bool number = false;
    label->text().toInt(&number);
    EXPECT_TRUE(number) << label->text().toStdString();
  }

  // sButton2 swaps the load panel back in.
  QTest::mouseClick(F().sButton2, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return !F().Panel_WXY->isHidden() && ShowsNumber(F().Label_WXY_W); }, 3000));
  EXPECT_TRUE(F().Panel_ADC->isHidden());

  // The pump lets pending replies drain before the lines are cleared, so that only requests sent
  // after the click are counted.
  Silence(id);
  Pump(300);
  simc->Device(id)->ClearReceivedLines();
  QTest::mouseClick(F().sButton3, Qt::LeftButton);
  // After two unanswered ADC requests the window falls back to the load panel and its placeholder.
  // The button's request plus two repeats make three.
  EXPECT_TRUE(WaitUntil([&] { return F().get_ADC_count == 2; }, 2000));
  Pump(150);
  EXPECT_FALSE(F().Panel_WXY->isHidden());
  EXPECT_EQ(F().Label_WXY_W->text(), "-------");
  Pump(400);
  EXPECT_EQ(Received(id, "#0001"), 3u);  // the button's and two repeats
}

TEST_F(MainWindowTest, ButtonsWithoutASelectedDeviceChangeNothing) {
  Start();
  // Slot 7 is outside the five slots. The buttons, the timer and disconect_KVAD with 7 or −1 must
  // then leave data mode 1, the last selection and the dialogs as they were.
  F().device_N_select = 7;
  QTest::mouseClick(F().sButton3, Qt::LeftButton);
  QTest::mouseClick(F().Button_set_zero, Qt::LeftButton);
  EXPECT_EQ(F().data_mode, 1);
  F().Timer1Timer();
  F().disconect_KVAD(7);
  F().disconect_KVAD(-1);
  EXPECT_EQ(F().device_N_select_last, 7);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(MainWindowTest, ZeroButtonSendsTheZeroCommand) {
  Start();
  const sim::DeviceId id = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  QTest::mouseClick(F().Button_set_zero, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return Received(id, "$00ZERO") == 1; }, 1000));
}

TEST_F(MainWindowTest, SelectingAReceiverShowsTheKeyHeightAndItsChannel) {
  Start();
  PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  // The receiver reports channel 7, which should appear in Edit_PAIR once it is selected.
  sim::ReceiverConfig receiver;
  receiver.channel = 7;
  PlugReceiver(receiver);
  ASSERT_TRUE(WaitSlotActive(1));
  EXPECT_EQ(Item(1), "ToviKEY №20000001");
  // A receiver in an unselected slot only adds its entry, and the height stays compact.
  EXPECT_EQ(F().height(), F().height_compact);  // another slot: its item only

  // Selecting the receiver opens its panel at the key height and shows its status without a hint.
  Select(1);
  EXPECT_EQ(F().height(), F().height_key);
  EXPECT_FALSE(F().Panel_ToviKey->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return F().Edit_PAIR->text() == "7"; }, 1000));
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Confirmed);
  EXPECT_EQ(Status(), "ToviKEY (VID=1A2B PID=000D Serial=20000001)");
  EXPECT_EQ(StatusHint(), "");

  // Selecting the platform again returns to compact and restores the platform's status.
  Select(0);
  EXPECT_EQ(F().height(), F().height_compact);
  EXPECT_TRUE(F().Panel_ToviKey->isHidden());
  EXPECT_TRUE(WaitUntil([&] { return Status().rfind(kPlatformName, 0) == 0; }, 1000));
}

// QDesktopServices routes openUrl for a scheme to a slot named by string, so "open" must be a real
// slot. That is why Q_OBJECT is needed, along with the moc include at the end of the file.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// Handlers for all six schemes catch every address the logo tries to open, so nothing reaches a
// real application.
TEST_F(MainWindowTest, LogoOpensOnlyWebAddresses) {
  Start();
  UrlCatcher catcher;
  for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "mailto"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
  // Per the cases, the setting is trimmed and its scheme lowercased. Only http and https addresses
  // with a host are opened, and everything else opens nothing.
  const struct {
    const char* setting;
    const char* opened;
  } cases[] = {{"", nullptr},
               {"https://plateconf.example/kvad", "https://plateconf.example/kvad"},
               {"  http://plateconf.example  ", "http://plateconf.example"},
               {"HTTPS://plateconf.example/", "https://plateconf.example/"},
               {"file:///etc/passwd", nullptr},
               {"ftp://plateconf.example", nullptr},
               {"javascript:alert(1)", nullptr},
               {"mailto:someone@plateconf.example", nullptr},
               {"https://", nullptr},
               {"not an address", nullptr}};
  for (const auto& c : cases) {
    catcher.urls.clear();
    general_var::WebSite = c.setting;
    QTest::mouseDClick(F().Image1, Qt::LeftButton);
    if (c.opened) {
      ASSERT_EQ(catcher.urls.size(), 1) << c.setting;
      EXPECT_EQ(catcher.urls.first().toString().toStdString(), c.opened);
    } else {
      EXPECT_TRUE(catcher.urls.isEmpty()) << c.setting;
    }
  }
  general_var::WebSite = "https://plateconf.example/";
  catcher.urls.clear();
  // The second image opens the same address.
  QTest::mouseDClick(F().Image_Im_here, Qt::LeftButton);
  EXPECT_EQ(catcher.urls.size(), 1);
  // The handlers are removed so later tests use the normal routing.
  for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "mailto"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST_F(MainWindowTest, ChartsWindowFollowsTheSelectedDeviceAndTheDataMode) {
  // DeviceSyncHook is static, so it is set before Start and cleared at the end so that later tests
  // do not call into this window.
  debug_unit::TForm_debug debug;
  debug_unit::TForm_debug::DeviceSyncHook = main_unit::Debug_DeviceSync;
  Start();
  PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  // Double-clicking the rate title opens the charts window for the selected platform in load mode.
  QTest::mouseDClick(F().Label_FPS_title, Qt::LeftButton);
  EXPECT_TRUE(debug.isVisible());
  EXPECT_EQ(debug.Name_KVAD, kPlatformName);
  EXPECT_FALSE(debug.get_adc_);

  // get_adc_ follows the data mode: it is set by the ADC button and cleared by the load button.
  QTest::mouseClick(F().sButton3, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return debug.get_adc_; }, 3000));
  QTest::mouseClick(F().sButton2, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return !debug.get_adc_; }, 3000));

  // Selecting an empty slot clears the name the charts window holds.
  Select(3);  // an empty slot: the charts window is told the view, not a device
  EXPECT_EQ(debug.Name_KVAD, "");
  debug.hide();
  debug_unit::TForm_debug::DeviceSyncHook = nullptr;
}

// Saves a picture of the window beside the test's files; it must not be blank.
void Shoot(QWidget& window, const char* name) {
  // Every third pixel is sampled in each direction, and more than 50 distinct colours count as not
  // blank.
  const QImage image = window.grab().toImage();
  ASSERT_EQ(image.size(), window.size());
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 50) << name;
  // Pictures go to PLATECONF_TEST_TMP when it is set and not empty, and to the system temporary
  // directory otherwise.
  const char* tmp = std::getenv("PLATECONF_TEST_TMP");
  const std::filesystem::path out =
      std::filesystem::path(tmp && *tmp ? tmp : std::filesystem::temp_directory_path().string()) / name;
  EXPECT_TRUE(image.save(QString::fromStdString(out.string()), "PNG")) << out;
}

// A control carries words of its own when its text holds a word of four
// letters or more ("Сохранить", "Configuration"); "100", "W", "WXY", ">0<",
// "X, мм" do not.
bool HasWords(const QString& text) { return text.contains(QRegularExpression(QStringLiteral("\\p{L}{4,}"))); }

// Every control of the main window without words of its own has a tool tip
// from the catalogue; the stability glyph's tip says what the glyph on show
// means; a tip set on the control itself (why it is disabled) wins; the load
// says its unit.
TEST_F(MainWindowTest, HintsNameEveryControlWithoutWordsOfItsOwn) {
  Start();
  const sim::DeviceId id = PlugPlatform();
  ASSERT_TRUE(WaitSlotActive(0));
  // These are frames, titles and the stability glyph, whose tip is checked code by code below.
  const QSet<QString> decorations = {"Shape_zagolovok", "Shape1", "Shape2", "Shape_max_min", "Shape_config_set_title",
                                     "Label_max_min", "TitleBar1", "Label_WXY_Stable"};
  int checked = 0;
  for (QWidget* w : F().findChildren<QWidget*>()) {
    const QString name = w->objectName();
    // Unnamed widgets and Qt's own "qt_" children are not controls of the form.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || decorations.contains(name)) continue;
    const char* cls = w->metaObject()->className();
    QString text;
    bool wordless = false;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = button->text();
      wordless = !HasWords(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      text = label->text();
      wordless = !HasWords(text);
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w) ||
               std::strcmp(cls, "main_unit::TImage") == 0 || std::strcmp(cls, "main_unit::TShape") == 0) {
      wordless = true;
    }
    if (!wordless) continue;
    ++checked;
    // Edits beside a label of their own (offsets) may do without.
    if (w == F().Edit_OSETX || w == F().Edit_OSETY) continue;
    EXPECT_FALSE(F().HintOf(w).isEmpty()) << name.toStdString() << " \"" << text.toStdString() << "\"";
    // A non-zero catalogue number must lie in 1300–1349, the same range the file check below
    // walks.
    const int n = F().HintText(w);
    if (n != 0) {
      EXPECT_TRUE(n >= 1300 && n < 1350) << name.toStdString();
    }
  }
  // The count guards against the loop silently skipping every widget.
  EXPECT_GT(checked, 30);
  // The load's title carries its unit.
  EXPECT_TRUE(F().Label_WXY_W_title->text().contains(QStringLiteral("кг")));

  // The glyph's meaning, code by code.
  const struct {
    // Each stability code has its own catalogue text, 1310 to 1314 in code order.
    char code;
    int hint;
  } glyphs[] = {{' ', 1310}, {'S', 1311}, {'O', 1312}, {'Z', 1313}, {'o', 1314}};
  for (const auto& g : glyphs) {
    simc->Platform(id)->SetFixedLoad({5.25, 0, 0, g.code});
    EXPECT_TRUE(WaitUntil([&] { return F().HintText(F().Label_WXY_Stable) == g.hint; }, 2000)) << g.code;
  }

  // A real tool-tip event shows the catalogue text; a tip of the control's
  // own (a disabled stream control says why) wins, and goes with it.
  const auto tip_of = [](QWidget* w) {
    // A real tool-tip event is sent at (2, 2), and the text Qt then shows is read back.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &help);
    return QToolTip::text();
  };
  EXPECT_EQ(tip_of(F().Button_set_zero), QString::fromStdString(languages_unit::language_text(1303)));
  // QTipLabel is the class of Qt's tool-tip window. A picture of it is saved when it is visible.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && std::strcmp(top->metaObject()->className(), "QTipLabel") == 0) {
      const char* tmp = std::getenv("PLATECONF_TEST_TMP");
      const std::filesystem::path out =
          std::filesystem::path(tmp && *tmp ? tmp : std::filesystem::temp_directory_path().string()) / "form_main_tip.png";
      top->grab().save(QString::fromStdString(out.string()), "PNG");
    }
  }
  // Disabling the stream controls with a reason makes that reason their tip. Enabling them again
  // brings back the catalogue text, 1318 for sButton3.
  F().StreamControlsEnable(false, QStringLiteral("a session records"));
  EXPECT_FALSE(F().Button_set_zero->isEnabled());
  EXPECT_FALSE(F().sButton3->isEnabled());
  EXPECT_EQ(F().HintOf(F().Button_set_zero), QStringLiteral("a session records"));
  EXPECT_EQ(tip_of(F().sButton3), QStringLiteral("a session records"));
  F().StreamControlsEnable(true);
  EXPECT_TRUE(F().Button_set_zero->isEnabled());
  EXPECT_EQ(tip_of(F().sButton3), QString::fromStdString(languages_unit::language_text(1318)));
  QToolTip::hideText();

  // The shipped files hold each hint: Russian as built in, English without a
  // Russian letter; with the English catalogue the tips are English at once.
  general_var::TIniFile eng(PLATECONF_LANGUAGE_SOURCE "/language_ENG.ini");
  general_var::TIniFile rus(PLATECONF_LANGUAGE_SOURCE "/language_RUS.ini");
  // This range covers the Cyrillic block U+0400–U+04FF.
  const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
  // For each hint number, the Russian file must equal the built-in text, and the English file must
  // be empty exactly where the built-in text is empty and hold no Cyrillic letter.
  for (int n = 1300; n < 1350; ++n) {
    const std::string key = "langarr" + std::to_string(n);
    const std::string built_in = languages_unit::language_text(n);
    const std::string en = languages_unit::Leng_Decode(eng.ReadString("language_array", key, "<missing>"));
    EXPECT_EQ(languages_unit::Leng_Decode(rus.ReadString("language_array", key, "<missing>")), built_in) << key;
    EXPECT_EQ(en.empty(), built_in.empty()) << key;
    EXPECT_FALSE(QString::fromStdString(en).contains(cyrillic)) << key << " " << en;
    // The English text is written into the shared array within its bounds, so the tips switch
    // without a restart.
    if (static_cast<size_t>(n) < languages_unit::language_array.size()) languages_unit::language_array[static_cast<size_t>(n)] = en;
  }
  EXPECT_EQ(F().HintOf(F().Button_set_zero).toStdString(), "Zero the load (the platform must be empty)");
  // The defaults are restored so later tests see the Russian texts again.
  languages_unit::language_array_Default();
}

TEST_F(MainWindowTest, ScreenshotOfAStreamingPlatformIsNotBlank) {
  // The lambda's name hides the free function, hence the qualified call.
  const auto Shoot = [this](const char* name) { mwtest::Shoot(F(), name); };
  Start();
  const sim::DeviceId id = PlugPlatform();
  // The load 64.125 is shown as "64,125", which the wait below looks for before the first picture.
  simc->Platform(id)->SetFixedLoad({64.125, 35.5, -20.25, 'S'});
  ASSERT_TRUE(WaitSlotActive(0));
  ASSERT_TRUE(WaitUntil([&] { return F().Label_WXY_W->text() == "64,125"; }, 3000));
  Shoot("form_main.png");
  // The full height with the configuration panel open, and the key height.
  QTest::keyClick(&F(), Qt::Key_F2, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  F().Panel_config_set->show();
  Shoot("form_main_full_config.png");
  F().Panel_config_set->hide();
  sim::ReceiverConfig receiver;
  // The receiver is set up as paired with an active platform. The wait for Image_Im_here makes
  // sure the key picture shows that state.
  receiver.paired_platform_on = true;
  PlugReceiver(receiver);
  ASSERT_TRUE(WaitSlotActive(1));
  Select(1);
  ASSERT_TRUE(WaitUntil([&] { return !F().Image_Im_here->isHidden(); }, 2000));
  Shoot("form_main_key.png");
}

}  // namespace
}  // namespace mwtest

#include "test_main_window.moc"
