#pragma once
// The main window against simulated devices, offscreen and in real time:
// each test gets its own settings folder, a SimController pumping on its own
// thread, the window and the device manager. Dialogs are answered by a
// recording handler.
#include <gtest/gtest.h>

#include <QLabel>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt_ui_dispatcher.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/sim/sim.h"
#include "main_unit/form_main.h"
#include "sistem_my/clock.h"

namespace mwtest {

namespace sim = kvad_hid::sim;

struct Dialog {
  std::string caption;
  std::string text;
  int kind = -1;
  uint32_t buttons = 0;
};

// Runs the event loop until `done` or `ms` milliseconds passed; true when done.
bool WaitUntil(const std::function<bool()>& done, int ms);
// Runs the event loop for `ms` milliseconds.
void Pump(int ms);

QString Text(const QLabel* label);
// A key of the test's Parametrs.ini ("" when missing).
std::string SettingsValue(const std::string& section, const std::string& key);

// The system clock whose date-time a test steps by hand (a daylight-saving
// change or a clock set back); the tick counter runs on. Installed for the
// life of a Stepped object; the clock itself lives on for the threads that
// took it.
class SteppedClock final : public sistem_my::Clock {
 public:
  uint32_t ticks() override { return system_.ticks(); }
  double now() override { return system_.now() + offset_.load(); }
  void StepBack(double days) { offset_.store(offset_.load() - days); }

  static SteppedClock& Instance() {
    static SteppedClock clock;
    return clock;
  }

 private:
  sistem_my::SystemClock system_;
  std::atomic<double> offset_{0};
};

struct Stepped {
  Stepped() { sistem_my::SetClock(&SteppedClock::Instance()); }
  ~Stepped() { sistem_my::SetClock(nullptr); }
  Stepped(const Stepped&) = delete;
  Stepped& operator=(const Stepped&) = delete;
  SteppedClock& clock = SteppedClock::Instance();
};

constexpr double kOneHour = 1.0 / 24;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The window and the device manager; the settings may be changed before.
  void Start();
  sim::DeviceId PlugPlatform(sim::PlatformConfig config = {});
  sim::DeviceId PlugReceiver(sim::ReceiverConfig config = {});
  // The slot's record is Active (the refresh pass saw its thread ready).
  bool WaitSlotActive(int slot, int ms = 4000);
  kvad_hid::TKVAD_conect& Slot(int slot);
  std::string Item(int i) const;
  std::string Status() const;
  std::string StatusHint() const;
  // Lines the simulated device received that start with `prefix`.
  size_t Received(sim::DeviceId id, const std::string& prefix) const;
  // The device stops sending text (joystick reports go on).
  void Silence(sim::DeviceId id);
  // Sets the window's selection as the user does.
  void Select(int slot);

  main_unit::TForm_main& F() { return *form; }

  std::string dir;
  std::unique_ptr<app::QtUiDispatcher> ui;
  std::unique_ptr<sim::SimController> simc;
  std::unique_ptr<main_unit::TForm_main> form;
  std::unique_ptr<kvad_hid::TForm_kvad_hid> hid;
  std::vector<Dialog> dialogs;
  // The answer of the dialog handler.
  int dialog_answer = 1;
};

}  // namespace mwtest
