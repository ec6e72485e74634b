#pragma once
// HidController over simulated devices: platforms, receivers and bridges are
// plugged and unplugged at run time, several of a kind with distinct serials.
//
// - Start() posts the first OnDeviceChange; every plug and unplug after it
//   posts another. Unplugging a handed-out, unreleased device posts
//   OnDeviceUnplug(device) first.
// - CheckOut() hands out each plugged device object once, in plug order. A
//   re-plugged device is a new object carrying the old one's memory, like a
//   re-enumerated real device.
// - Release() detaches the input handler and closes the device object.
// - Input reports reach the input handler on the UI thread through the
//   dispatcher; reports of a device that was released or destroyed meanwhile
//   are dropped.
// - Pumping: PumpMode::kRealTime runs a pump thread with a 1 ms period from
//   Start() to Stop(); PumpMode::kManual leaves Pump() to the caller (tests on
//   a FakeClock).
// - A platform that takes a new configuration unplugs and re-plugs itself
//   through the controller (see sim_platform.h).
// Destroy the controller on the UI thread; closures it posted and that run
// later do nothing.
#include <memory>
#include <mutex>
#include <vector>

#include "kvad_hid/hid_controller.h"
#include "kvad_hid/sim/pump.h"
#include "kvad_hid/sim/sim_platform.h"
#include "kvad_hid/sim/sim_receiver.h"
#include "kvad_hid/ui_dispatcher.h"

namespace kvad_hid::sim {

// Names a simulated device across its re-plugs.
using DeviceId = int;

class SimController final : public HidController {
 public:
  explicit SimController(UiDispatcher& ui, sistem_my::Clock& clock = sistem_my::clock(),
                         PumpMode mode = PumpMode::kManual);
  ~SimController() override;
  SimController(const SimController&) = delete;
  SimController& operator=(const SimController&) = delete;

  void Start() override;
  std::shared_ptr<HidDevice> CheckOut() override;
  void Release(const std::shared_ptr<HidDevice>& device) override;
  // Ends the pump thread (also done by the destructor).
  void Stop();

  // A device with an empty serial gets the next of its kind: platforms
  // "10000001", "10000002", ..., receivers "20000001", ..., bridges "30000001", ...
  DeviceId PlugPlatform(PlatformConfig config = {});
  DeviceId PlugReceiver(ReceiverConfig config = {});
  DeviceId PlugBridge(BridgeConfig config = {});
  // The device leaves the bus; false when it is not plugged.
  bool Unplug(DeviceId id);
  // Plugs an unplugged device again as a new object; false when it is plugged
  // or unknown.
  bool Replug(DeviceId id);
  // Unplugs the device once `delay_ms` have passed on the clock (checked by
  // the pump).
  void UnplugAfter(DeviceId id, int delay_ms);
  bool IsPlugged(DeviceId id) const;
  std::vector<DeviceId> Devices() const;

  // The device's current object; nullptr while unplugged or of another kind.
  std::shared_ptr<SimDevice> Device(DeviceId id) const;
  std::shared_ptr<SimPlatform> Platform(DeviceId id) const;
  std::shared_ptr<SimReceiver> Receiver(DeviceId id) const;
  std::shared_ptr<SimBridge> Bridge(DeviceId id) const;
  // Faults of the device, kept for its later objects too.
  void SetFaults(DeviceId id, const FaultConfig& faults);

  // Runs due unplug/re-plug steps, then collects every device's due input
  // reports and posts them to the UI thread. Returns how many reports.
  size_t Pump();

 private:
  struct Entry {
    DeviceId id;
    std::shared_ptr<SimDevice> device;  // current object
    bool plugged = true;
  };
  struct Timer {
    int64_t due;
    DeviceId id;
    bool replug;
  };

  Entry* Find(DeviceId id);
  const Entry* Find(DeviceId id) const;
  template <class Device, class Config>
  DeviceId Plug(int kind, Config config);
  DeviceId Add(std::shared_ptr<SimDevice> device);
  bool SetPlugged(DeviceId id, bool plugged);
  // Called with mu_ held; returns the events to post.
  std::vector<std::function<void()>> UnplugLocked(Entry& e);
  std::vector<std::function<void()>> ReplugLocked(Entry& e);
  void PostAll(std::vector<std::function<void()>> events);

  UiDispatcher& ui_;
  sistem_my::Clock& clock_;
  const PumpMode mode_;

  mutable std::mutex mu_;
  TickTracker ticks_;
  bool started_ = false;
  std::vector<Entry> entries_;
  std::vector<Timer> timers_;
  int serials_[3] = {0, 0, 0};

  std::mutex pump_mu_;  // one Pump at a time

  PumpThread pump_;  // last: stops before the rest goes
};

// The simulation of `plateconf --simulate`: one platform (people stepping on
// and off, eyes open and closed by turns each minute) and one receiver whose
// paired platform is on. `seed` draws the people and their sway: a run of
// the programs takes --sim-seed or SeedFromTime(); 0 gives every run the
// same (drawn from the platform's serial), for tests.
struct DefaultSimulation {
  DeviceId platform;
  DeviceId receiver;
};
DefaultSimulation PlugDefaultSimulation(SimController& controller, uint64_t seed = 0);
// A seed of its own for each run, from the clock; never 0.
uint64_t SeedFromTime();

}  // namespace kvad_hid::sim
