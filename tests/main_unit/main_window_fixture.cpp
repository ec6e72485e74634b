/*
 * Prepares and clears a main window test. Each test gets a folder named after its suite and test,
 * reset settings, cleared device globals, a dialog handler that records instead of showing, and a
 * real-time simulator driven through a Qt dispatcher. Start then builds the main window and the
 * device manager over that simulator, and TearDown destroys them dependents first. The waiting
 * helpers pump the event loop instead of sleeping, so queued window work runs meanwhile. main runs
 * all tests offscreen with a Russian locale and the translation installed once.
 */
#include "main_window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTest>
#include <filesystem>

#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "languages_unit/languages_unit.h"
#include "languages_unit/qt/leng_qt.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"

namespace fs = std::filesystem;

namespace mwtest {

namespace {

// The folder comes from PLATECONF_TEST_TMP when it is set and non-empty, and from the system temp
// folder otherwise. The application name keeps separate test programs apart.
std::string TempBase() {
  const char* env = std::getenv("PLATECONF_TEST_TMP");
  fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path() / "plateconf_main_unit";
  base /= QCoreApplication::applicationName().toStdString();
  fs::create_directories(base);
  return base.string();
}

}  // namespace

// done is tested before the clock, so a condition that is already true returns at once. Otherwise
// the loop pumps events in 5 ms steps and gives false once more than ms have passed.
bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    sistem_my::Delay_ProcessMessages(5);
  }
  return true;
}

void Pump(int ms) { sistem_my::Delay_ProcessMessages(ms); }

QString Text(const QLabel* label) { return label->text(); }

std::string SettingsValue(const std::string& section, const std::string& key) {
  // The editor's saves are coalesced: on disk within a second.
  WaitUntil([] { return !general_var::Parametrs_SavePending(); }, 1000);
  general_var::TIniFile ini(general_var::Dir_prog + "Parametrs.ini");
  return ini.ReadString(section, key, "");
}

void MainWindowTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::path(TempBase()) / (std::string(info->test_suite_name()) + "." + info->name());
  std::error_code ec;
  // Removing the folder first means no test sees files of an earlier run; the error code keeps a
  // failed removal from throwing.
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  dir = folder.string() + "/";
  // Dir_prog must be set before the defaults are loaded and saved, so the settings land in this
  // test's folder.
  general_var::Dir_prog = dir;
  general_var::Parametrs_Default();
  general_var::Parametrs_LoadSave(0, true, "");
  // The slot array and the check record are globals, cleared so that one test's devices do not
  // carry into the next.
  kvad_hid::KVAD_conectArr.clear();
  main_unit::KVAD_CheckWriteData = {};
  sistem_my::SetShowMyDialogHandler(
      [this](const std::string& caption, const std::string& text, int kind, sistem_my::ButtonSet buttons) {
        dialogs.push_back({caption, text, kind, buttons.bits()});
        return dialog_answer;
      });
  ui = std::make_unique<app::QtUiDispatcher>();
  // simc holds a reference to *ui, so ui must outlive it.
  simc = std::make_unique<sim::SimController>(*ui, sistem_my::clock(), sim::PumpMode::kRealTime);
}

void MainWindowTest::TearDown() {
  // FormDestroy runs only when Start was called. hid goes first because it was built on *simc and
  // form; simc and form follow, and ui goes last.
  if (form) form->FormDestroy();
  hid.reset();
  simc.reset();
  form.reset();
  ui.reset();
  sistem_my::SetShowMyDialogHandler({});
}

void MainWindowTest::Start() {
  form = std::make_unique<main_unit::TForm_main>();
  form->show();
  hid = std::make_unique<kvad_hid::TForm_kvad_hid>(*simc, form.get());
  hid->Start();
}

sim::DeviceId MainWindowTest::PlugPlatform(sim::PlatformConfig config) { return simc->PlugPlatform(std::move(config)); }

sim::DeviceId MainWindowTest::PlugReceiver(sim::ReceiverConfig config) { return simc->PlugReceiver(std::move(config)); }

bool MainWindowTest::WaitSlotActive(int slot, int ms) {
  // The size is checked first, so Slot's at() never throws while the slot is still missing.
  return WaitUntil([&] { return kvad_hid::KVAD_conectArr.size() > static_cast<size_t>(slot) && Slot(slot).Active; },
                   ms);
}

kvad_hid::TKVAD_conect& MainWindowTest::Slot(int slot) {
  return kvad_hid::KVAD_conectArr.at(static_cast<size_t>(slot));
}

std::string MainWindowTest::Item(int i) const { return form->ComboBox_connect_plotform->itemText(i).toStdString(); }

std::string MainWindowTest::Status() const {
  const auto labels = form->StatusBar1->findChildren<QLabel*>();
  // Returns the first label in the status bar, or "" when the bar has none.
  return labels.isEmpty() ? std::string() : labels.first()->text().toStdString();
}

std::string MainWindowTest::StatusHint() const { return form->StatusBar1->toolTip().toStdString(); }

size_t MainWindowTest::Received(sim::DeviceId id, const std::string& prefix) const {
  const std::shared_ptr<sim::SimDevice> device = simc->Device(id);
  // A device no longer present counts as zero lines.
  if (!device) return 0;
  size_t n = 0;
  for (const std::string& line : device->ReceivedLines())
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

void MainWindowTest::Silence(sim::DeviceId id) {
  sim::FaultConfig silent;
  silent.silent = true;
  simc->SetFaults(id, silent);
}

void MainWindowTest::Select(int slot) {
  form->ComboBox_connect_plotform->setCurrentIndex(slot);
  // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the same
  // handler a user's choice would.
  emit form->ComboBox_connect_plotform->activated(slot);
}

}  // namespace mwtest

int main(int argc, char** argv) {
  // Runs offscreen unless a platform is already chosen, so the tests need no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  sistem_my::sistem_my_Start();
  sistem_my::LocaleInfo locale;
  locale.decimal_mark = ',';
  locale.short_date_format = "dd.MM.yyyy";
  locale.language_code = "RUS";
  sistem_my::SetLocale(locale);
  // Dir_prog points at the base folder during start-up; SetUp moves it to each test's folder.
  general_var::Dir_prog = mwtest::TempBase() + "/";
  general_var::general_var_Start();
  languages_unit::languages_unit_Start();
  languages_unit::Leng_QtInstall();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  languages_unit::Leng_QtUninstall();
  languages_unit::languages_unit_Stop();
  sistem_my::sistem_my_Stop();
  return result;
}
