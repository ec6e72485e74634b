/*
 * Each test starts from reset global manager state, the default name table and a simulator pumped
 * in real time, and a test then builds the form that fills the global device list, the
 * worker-thread list and the slot array. The helpers read those globals directly and take each
 * list's own lock for the thread and device lists, so they can run while workers are live.
 * Teardown destroys the form before the controller and drains once more before the final reset.
 * `ui` is declared first, so it is destroyed after the controller and form built on it.
 */
#pragma once
// The device manager over a real-time SimController with real worker
// threads; the test thread is the user-interface thread and drains the
// dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvad_hid/data_thread.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/sim/sim.h"
#include "ui_loop.h"

namespace manager_test {

using namespace kvad_hid;
using sim::DeviceId;

// Records each slot index reported as disconnected, in call order, so a test can compare the whole
// sequence.
struct RecordingListener : TForm_kvad_hid_Listener {
  void disconect_KVAD(int32_t slot) override { slots.push_back(slot); }
  std::vector<int32_t> slots;
};

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KVAD_hid_Reset();
    // Tests may edit the name table before starting, such as enabling entry 3, so every test
    // starts from a fresh default copy.
    NameHIDScalesArr = NameHIDScalesDefault();
    controller = std::make_unique<sim::SimController>(ui, sistem_my::clock(), sim::PumpMode::kRealTime);
  }
  void TearDown() override {
    // The form goes first because it was built on the controller; the drain then runs whatever was
    // posted during shutdown before the globals are cleared.
    form.reset();
    controller.reset();
    ui.drain();
    KVAD_hid_Reset();
  }

  // Creates and starts the manager; its first pass runs.
  void StartManager() {
    form = std::make_unique<TForm_kvad_hid>(*controller, &listener);
    form->Start();
    ui.drain();
  }

  // Runs the UI thread until `done` holds; false after `limit_ms`.
  template <class Done>
  bool RunUntil(Done done, int limit_ms = 30000) {
    return ui_loop::RunUntil(ui, done, limit_ms);
  }
  void RunFor(int ms) {
    // A condition that never holds makes RunUntil pump the UI queue for the whole `ms`.
    RunUntil([] { return false; }, ms);
  }

  std::string Name(DeviceId id) {
    auto d = controller->Device(id);
    // Empty when the controller no longer knows the id.
    return d ? HidDeviceName(*d) : std::string();
  }

  static std::vector<TKVAD_data_Thread*> Threads() {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    // Returns a copy of the pointer vector taken under the lock.
    return KVAD_data_Thread_list->Items;
  }
  static TKVAD_data_Thread* ThreadOf(const std::string& name) {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    for (TKVAD_data_Thread* th : KVAD_data_Thread_list->Items) {
      if (th->Name_KVAD == name) return th;
    }
    return nullptr;
  }
  // False both for an unknown name and for an inactive thread; with repeated names the first
  // listed thread decides.
  static bool IsActive(const std::string& name) {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    for (TKVAD_data_Thread* th : KVAD_data_Thread_list->Items) {
      if (th->Name_KVAD == name) return th->Active;
    }
    return false;
  }
  bool WaitActive(const std::vector<std::string>& names) {
    return RunUntil([&] {
      for (const auto& n : names) {
        if (!IsActive(n)) return false;
      }
      return true;
    });
  }
  static std::vector<std::string> SlotNames() {
    std::vector<std::string> names;
    for (const TKVAD_conect& s : KVAD_conectArr) names.push_back(s.Name_KVAD_conect);
    return names;
  }
  // Raw pointers only; the list keeps ownership through its smart pointers.
  static std::vector<HidDevice*> ListedDevices() {
    std::lock_guard<THidDevice_list> lock(*HidDevice_list);
    std::vector<HidDevice*> out;
    for (const auto& d : HidDevice_list->Items) out.push_back(d.get());
    return out;
  }

  QueueDispatcher ui;
  std::unique_ptr<sim::SimController> controller;
  RecordingListener listener;
  std::unique_ptr<TForm_kvad_hid> form;
};

}  // namespace manager_test
