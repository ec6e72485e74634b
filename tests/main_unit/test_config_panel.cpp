// The platform configuration panel against simulated platforms: rate and
// filter, the configuration command with its check, and copying the
// platform's configuration into the lists.
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "general_var/general_var.h"
#include "main_window_fixture.h"
#include "sistem_my/show_my_dialog.h"

namespace mwtest {
namespace {

// The button mask of a dialog with OK alone, compared against Dialog::buttons.
constexpr uint32_t kOK = 1u << sistem_my::mbOK;

class ConfigPanelTest : public MainWindowTest {
 protected:
  // Sets Convis before Start, waits for slot 0 to be active and the window enabled, then clicks
  // the button that shows the configuration panel.
  void StartWithPlatform(sim::PlatformConfig config = {}) {
    general_var::Convis = true;
    Start();
    id = PlugPlatform(std::move(config));
    ASSERT_TRUE(WaitSlotActive(0));
    ASSERT_TRUE(WaitUntil([&] { return F().isEnabled(); }, 2000));
    QTest::mouseClick(F().Button_config_set_visible, Qt::LeftButton);
  }
  // Selects the items of mode, sensors, ranges and model.
  void Choose(int acp, int sensor, int ranges, int model) {
    F().ComboBox_ADCTYP_ACP_StateWorking->setCurrentIndex(acp);
    F().ComboBox_ADCTYP_SensorMode->setCurrentIndex(sensor);
    F().ComboBox_ADCTYP_RangeCount->setCurrentIndex(ranges);
    F().ComboBox_ADCTYP_Model->setCurrentIndex(model);
  }
  // Expects exactly one dialog, whose caption follows from its kind and whose only button is OK.
  // Clearing the list lets the next check see only new dialogs.
  void ExpectOneDialog(const std::string& text, int kind) {
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, text);
    EXPECT_EQ(dialogs[0].kind, kind);
    EXPECT_EQ(dialogs[0].caption, kind == sistem_my::mtError ? "Ошибка" : "Информация");
    EXPECT_EQ(dialogs[0].buttons, kOK);
    dialogs.clear();
  }
  // Clicks the configuration button; returns the milliseconds it took.
  qint64 SendConfiguration() {
    bool disabled_meanwhile = false;
    QObject scope;  // the check dies with this call
    QTimer::singleShot(300, &scope, [&] { disabled_meanwhile = !F().isEnabled(); });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(F().Button_ADCTYP_set, Qt::LeftButton);
    const qint64 took = clock.elapsed();
    if (took > 400) {
      EXPECT_TRUE(disabled_meanwhile);
    }
    EXPECT_TRUE(F().isEnabled());
    // Afterward the window must be enabled again and the check record cleared.
    EXPECT_EQ(main_unit::KVAD_CheckWriteData.Active, 0);
    EXPECT_EQ(main_unit::KVAD_CheckWriteData.Name_KVAD_conect, "");
    return took;
  }

  sim::DeviceId id = 0;
};

TEST_F(ConfigPanelTest, RateAndFilterArePassedWithoutConfirmation) {
  StartWithPlatform();
  // Rate index 0 reaches the platform as 75 Hz, sent together with filter index 2.
  F().ComboBox_ADCFLT_Frequency->setCurrentIndex(0);
  F().ComboBox_ADCFLT_Filtr->setCurrentIndex(2);
  QTest::mouseClick(F().Button_ADCFLT_set, Qt::LeftButton);
  ExpectOneDialog("Передано", sistem_my::mtInformation);
  EXPECT_TRUE(WaitUntil([&] { return simc->Platform(id)->RateHz() == 75; }, 1000));
  // The panel never stores its selections.
  EXPECT_EQ(SettingsValue("Settings", "ADCFLT_Frequency"), "2");

  // With no filter chosen, the command fails.
  F().ComboBox_ADCFLT_Filtr->setCurrentIndex(-1);
  QTest::mouseClick(F().Button_ADCFLT_set, Qt::LeftButton);
  ExpectOneDialog("Не удалось выполнить команду", sistem_my::mtError);
}

TEST_F(ConfigPanelTest, PlatformComingBackWithTheConfigurationSentIsConfirmedAtTheEndOfThatSecond) {
  StartWithPlatform();
  Choose(1, 0, 2, 11);  // polar, forward, 3 ranges, model 11
  // Choose(1, 0, 2, 11) yields the code PF3B000.
  const qint64 took = SendConfiguration();
  ExpectOneDialog("Установленно", sistem_my::mtInformation);
  EXPECT_EQ(simc->Platform(id)->ConfigCode(), "PF3B000");
  // The platform is back after about 1.5 s; the wait that saw it ends at 2 s.
  EXPECT_GE(took, 1950);
  EXPECT_LT(took, 3500);
  // Once confirmed, the slot stores the new code and the label names model 11.
  EXPECT_EQ(Slot(0).parameter.poconfig, "PF3B000");
  EXPECT_EQ(F().Label_ADCTYP_Model->text().toStdString(), "Модель (11)");
}

// Each replacement differs from PF3B000. PF3A000 differs only in its fourth character, and the
// message names only the model; BF3A000 also differs in its first character, and the ADC mode is
// named too.
TEST_F(ConfigPanelTest, PlatformComingBackWithAnotherConfigurationNamesWhatDiffers) {
  StartWithPlatform();
  const struct {
    const char* comes_back_with;
    const char* message;
  } cases[] = {{"PF3A000", "Не удалось установить: \nМодель"},
               {"BF3A000", "Не удалось установить: \nРежим работы АЦП\nМодель"}};
  for (const auto& c : cases) {
    Choose(1, 0, 2, 11);
    // Another platform of the same name takes the place of the one configured.
    QObject scope;
    // 60 ms into the command, the platform is unplugged and one with serial 10000001 is plugged;
    // id is reassigned so later checks address the new device.
    QTimer::singleShot(60, &scope, [&] {
      simc->Unplug(id);
      sim::PlatformConfig other;
      other.serial = "10000001";
      other.config_code = c.comes_back_with;
      id = PlugPlatform(other);
    });
    SendConfiguration();
    ExpectOneDialog(c.message, sistem_my::mtError);
    // Waits for the slot to be active and the window enabled again before the next case.
    ASSERT_TRUE(WaitUntil([&] { return Slot(0).Active && F().isEnabled(); }, 3000));
  }
}

TEST_F(ConfigPanelTest, PlatformThatNeverComesBackGivesNoConfirmationAfterSevenSeconds) {
  StartWithPlatform();
  sim::FaultConfig refuse;
  refuse.refuse_commands = true;
  // The platform refuses commands, so the whole seven-second wait runs: took lands between 6950
  // and 8500 ms.
  simc->SetFaults(id, refuse);
  Choose(0, 0, 0, 0);
  const qint64 took = SendConfiguration();
  ExpectOneDialog("Не удалось получить подтверждения выполнения команды", sistem_my::mtError);
  EXPECT_GE(took, 6950);
  EXPECT_LT(took, 8500);
}

TEST_F(ConfigPanelTest, EmptySlotFailsAtOnce) {
  general_var::Convis = true;
  Start();
  // Slot 3 has no device; messages number slots from 1, so it is reported as 4.
  Select(3);
  QTest::mouseClick(F().Button_ADCFLT_set, Qt::LeftButton);
  ExpectOneDialog("Не удалось выполнить команду", sistem_my::mtError);
  // Each command fails without waiting, in under 300 ms.
  EXPECT_LT(SendConfiguration(), 300);
  ExpectOneDialog("Не удалось выполнить команду", sistem_my::mtError);
  QTest::mouseClick(F().Button_ComboBox_ADCTYP_set, Qt::LeftButton);
  ExpectOneDialog("Устройства 4 не подключено", sistem_my::mtError);
}

TEST_F(ConfigPanelTest, ModelListWithoutSelectionSendsNothing) {
  StartWithPlatform();
  // With model index -1, the command fails before anything is sent, as the zero count of
  // "$00ADCTYP" lines shows.
  Choose(0, 0, 0, -1);
  EXPECT_LT(SendConfiguration(), 300);
  ExpectOneDialog("Не удалось выполнить команду", sistem_my::mtError);
  EXPECT_EQ(Received(id, "$00ADCTYP"), 0u);
}

TEST_F(ConfigPanelTest, ArrowCopiesThePlatformConfigurationIntoTheLists) {
  sim::PlatformConfig config;
  config.config_code = "PF3B000";  // polar, forward, 3 ranges, model 11
  StartWithPlatform(config);
  // The lists are first set to other values so the copy is visible; rate index 1 is left untouched
  // by the arrow.
  Choose(0, 1, 0, 2);
  F().ComboBox_ADCFLT_Frequency->setCurrentIndex(1);
  QTest::mouseClick(F().Button_ComboBox_ADCTYP_set, Qt::LeftButton);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(F().ComboBox_ADCTYP_ACP_StateWorking->currentText().toStdString(), "полярный");
  EXPECT_EQ(F().ComboBox_ADCTYP_SensorMode->currentText().toStdString(), "прямое");
  EXPECT_EQ(F().ComboBox_ADCTYP_RangeCount->currentText().toStdString(), "3");
  EXPECT_EQ(F().ComboBox_ADCTYP_Model->currentIndex(), 11);
  EXPECT_EQ(F().ComboBox_ADCFLT_Frequency->currentIndex(), 1);
  EXPECT_EQ(F().Label_ADCTYP_ACP_StateWorking->text().toStdString(), "Режим работы АЦП (полярный)");
  EXPECT_EQ(F().Label_ADCTYP_RangeCount->text().toStdString(), "Количество диапазонов (3)");

  // A selection outside the slots names that number and touches no slot.
  const auto before = kvad_hid::KVAD_conectArr[0].parameter;
  // Index 9 lies beyond the five slots. The message names 10, and neither the array's size, slot
  // 0's parameter nor the lists change.
  F().device_N_select = 9;
  QTest::mouseClick(F().Button_ComboBox_ADCTYP_set, Qt::LeftButton);
  ExpectOneDialog("Устройства 10 не подключено", sistem_my::mtError);
  EXPECT_EQ(kvad_hid::KVAD_conectArr.size(), 5u);
  EXPECT_EQ(kvad_hid::KVAD_conectArr[0].parameter, before);
  EXPECT_EQ(F().ComboBox_ADCTYP_Model->currentIndex(), 11);
}

// A code without configuration leaves the captions plain, with no status hint and no mention of
// "конфиг", and the arrow refuses with the slot number 1.
TEST_F(ConfigPanelTest, PlatformWithoutConfigurationShowsPlainCaptions) {
  sim::PlatformConfig config;
  config.config_code = "EVISION";
  StartWithPlatform(config);
  EXPECT_EQ(F().Label_ADCTYP_ACP_StateWorking->text().toStdString(), "Режим работы АЦП");
  EXPECT_EQ(F().Label_ADCTYP_Model->text().toStdString(), "Модель");
  EXPECT_EQ(StatusHint(), "");
  EXPECT_EQ(Status().find("конфиг"), std::string::npos);
  QTest::mouseClick(F().Button_ComboBox_ADCTYP_set, Qt::LeftButton);
  ExpectOneDialog("Устройства 1 не подключено", sistem_my::mtError);
}

}  // namespace
}  // namespace mwtest
