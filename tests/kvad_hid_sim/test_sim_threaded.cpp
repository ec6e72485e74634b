// SimController with its real-time pump thread: live data on the UI thread,
// and unplugging while a worker thread writes and reports are queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "kvad_hid/sim/sim_controller.h"
#include "sim_test_util.h"

namespace {

using kvad_hid::HidDevice;
using kvad_hid::QueueDispatcher;
using kvad_hid::sim::DeviceId;
using kvad_hid::sim::PumpMode;
using kvad_hid::sim::SimController;
using kvad_hid::sim::SimDevice;
using simtest::Cmd;
using simtest::Host;
using namespace std::chrono_literals;

TEST(SimRealTime, PumpThreadDeliversLiveDataOnTheUiThread) {
  QueueDispatcher ui;
  // In real-time mode the controller runs its own pump thread after Start, but reports reach the
  // handlers only when the test calls ui.drain() on this thread.
  SimController sim(ui, sistem_my::clock(), PumpMode::kRealTime);
  kvad_hid::sim::PlugDefaultSimulation(sim);
  sim.Start();
  // The first device checked out is used as the platform and the second as the receiver; only the
  // second is checked for null.
  auto platform = sim.CheckOut();
  auto receiver = sim.CheckOut();
  ASSERT_NE(receiver, nullptr);
  Host p, r(false);
  const auto ui_thread = std::this_thread::get_id();
  bool elsewhere = false;
  platform->SetOnData([&](HidDevice&, const uint8_t* data, size_t size) {
    // Records whether any data callback ran on a thread other than the test thread; the final
    // EXPECT_FALSE requires ui.drain() to be the only delivery path.
    elsewhere |= std::this_thread::get_id() != ui_thread;
    p.Take(data, size);
  });
  receiver->SetOnData(r.Handler());
  // The command is written from a separate thread, which is joined before polling starts, so a
  // write from outside the UI thread still produces data on it.
  std::thread worker([&] { simtest::Send(*platform, Cmd("$00WEIGHT")); });
  worker.join();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls until 60 platform lines and at least one receiver line have arrived, or 10 s pass; each
  // drain runs the handlers that the pump has queued so far.
  while ((p.lines.size() < 60 || r.lines.empty()) && std::chrono::steady_clock::now() < deadline) {
    ui.drain();
    std::this_thread::sleep_for(2ms);
  }
  sim.Stop();
  // A last drain after Stop delivers reports that were queued before the pump ended.
  ui.drain();
  EXPECT_GE(p.Frames("W:", 32).size(), 30u);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0], "Im here 1");
  EXPECT_FALSE(elsewhere);
}

TEST(SimRealTime, UnplugWhileAWorkerWritesAndReportsAreQueued) {
  QueueDispatcher ui;
  SimController sim(ui, sistem_my::clock(), PumpMode::kRealTime);
  // Two platforms, unplugged alternately by round % 2, so one stays attached while the other is
  // unplugged and replugged.
  const DeviceId ids[2] = {sim.PlugPlatform(), sim.PlugPlatform()};
  sim.Start();
  std::mutex mu;
  std::vector<std::shared_ptr<HidDevice>> devices;
  std::atomic<bool> stop{false};
  // Only handlers run by ui.drain() on the main thread increment this, so it is a plain counter.
  size_t reports = 0;
  std::thread worker([&] {
    while (!stop) {
      std::vector<std::shared_ptr<HidDevice>> copy;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The worker copies the list under the lock and sends without holding it, so the main
        // thread can erase entries meanwhile; a copied device may already be unplugged when it is
        // written to.
        copy = devices;
      }
      for (auto& d : copy) {
        simtest::Send(*d, "SENSOSETREAD\r");
        simtest::Send(*d, Cmd("$00WEIGHT"));
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 40; ++round) {
    // Checks out every device now waiting, including the one replugged in the previous round,
    // until CheckOut returns null.
    while (auto d = sim.CheckOut()) {
      d->SetOnData([&](HidDevice&, const uint8_t*, size_t) { ++reports; });
      std::lock_guard<std::mutex> lock(mu);
      devices.push_back(d);
    }
    ui.drain();
    std::this_thread::sleep_for(5ms);
    const DeviceId id = ids[round % 2];
    sim.Unplug(id);
    {
      std::lock_guard<std::mutex> lock(mu);
      for (size_t i = 0; i < devices.size();) {
        // A device that is no longer attached is the one just unplugged: it is released and
        // dropped, while reports for it may still sit in the UI queue.
        if (static_cast<SimDevice&>(*devices[i]).IsAttached()) {
          ++i;
        } else {
          sim.Release(devices[i]);
          devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    ui.drain();
    // Replugging makes the device available to CheckOut at the start of the next round.
    sim.Replug(id);
  }
  stop = true;
  worker.join();
  sim.Stop();
  ui.drain();
  EXPECT_GT(reports, 0u);
}

}  // namespace
