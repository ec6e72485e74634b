#pragma once
// HidController for real devices, on hidapi (hidraw on Linux).
//
// - Start() lists the devices present and posts the first OnDeviceChange.
//   From then on a watcher thread lists them again after every change: on
//   Linux when the udev monitor of the hidraw subsystem reports one (udev
//   running), elsewhere every rescan_ms. A handed-out, unreleased device that
//   left gets OnDeviceUnplug, then OnDeviceChange follows; arrivals give
//   OnDeviceChange.
// - CheckOut() hands out every device once (keyed by its path). Devices the
//   `wanted` filter accepts are opened first; one that cannot be opened is
//   skipped, and one line on the warning sink says which device and how to
//   allow access (once per plug of the device). The others are handed out
//   unopened: identity only, writes fail.
// - An opened device has an input reader thread that blocks in the read and,
//   on every wake-up, drains all queued reports (the kernel keeps only 64 per
//   open device). Reports reach the input handler on the UI thread through
//   the dispatcher, data bytes only; reports of a released device are
//   dropped. While the UI thread lags, up to kInboxReports reports and
//   kInboxBytes data bytes wait per device; beyond that the oldest are
//   dropped and counted (InputDropped()).
// - Release() detaches the handler, stops the reader and closes the device.
//   A write that is busy meanwhile ends first; later writes fail.
// Destroy the controller on the UI thread, after the device manager; it
// closes every device still open.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvad_hid/hid_controller.h"
#include "kvad_hid/hidapi/hid_backend.h"
#include "kvad_hid/ui_dispatcher.h"

namespace kvad_hid {

class HidapiDevice;

enum class HidHotplug {
  kAuto,      // the udev monitor where udev runs, periodic listing elsewhere
  kPeriodic,  // list the devices every rescan_ms
  kManual,    // only Start() and Rescan() list them (tests)
};

struct HidapiControllerOptions {
  std::shared_ptr<HidBackend> backend;  // nullptr: MakeHidapiBackend()
  HidHotplug hotplug = HidHotplug::kAuto;
#ifdef _WIN32
  int rescan_ms = 500;  // periodic listing: a device is seen within a second
#else
  int rescan_ms = 1000;
#endif
  // Decides by the full device name which devices are opened when handed
  // out; nullptr: those NameHIDScales_Known(name, true) accepts.
  std::function<bool(const std::string& full_name)> wanted;
  // Receives the warning lines; nullptr: standard error.
  std::function<void(const std::string& line)> warn;
};

class HidapiController final : public HidController {
 public:
  static constexpr size_t kInboxReports = 16384;
  static constexpr size_t kInboxBytes = 4u << 20;

  explicit HidapiController(UiDispatcher& ui, HidapiControllerOptions options = {});
  ~HidapiController() override;
  HidapiController(const HidapiController&) = delete;
  HidapiController& operator=(const HidapiController&) = delete;

  void Start() override;
  std::shared_ptr<HidDevice> CheckOut() override;
  void Release(const std::shared_ptr<HidDevice>& device) override;
  // The readers block in the read, so they need no pause; kept for the interface.
  void SetDevThreadSleepTime(int ms) override;

  // Lists the devices now (on the calling thread); events follow through the
  // dispatcher.
  void Rescan();
  // Ends the watcher thread (also done by the destructor).
  void Stop();

 private:
  struct Entry {
    uint64_t id = 0;
    HidDeviceInfo info;
    bool handed_out = false;
    bool failed = false;  // could not be opened; not tried again while present
    std::weak_ptr<HidapiDevice> device;
  };
  // What the udev monitor said about a device node since the last listing.
  enum class NodeEvent { kAdd, kRemove, kChange };

  void Scan(const std::map<std::string, NodeEvent>& events, bool force_change);
  void RequestRescan();
  // Wakes the watcher thread; called with watch_mu_ held.
  void WakeWatcherLocked();
  void WatchPeriodic();
#if defined(__linux__)
  bool StartUdevWatcher();
  void WatchUdev(void* monitor);
#endif
  bool Wanted(HidDevice& device) const;
  void Warn(HidDevice& device, const std::string& path, const OpenError& error) const;

  UiDispatcher& ui_;
  HidapiControllerOptions options_;

  std::mutex scan_mu_;  // one listing at a time
  std::mutex mu_;       // entries_, devices_, next_id_, started_
  std::vector<Entry> entries_;
  std::vector<std::weak_ptr<HidapiDevice>> devices_;  // every device handed out opened
  uint64_t next_id_ = 0;
  bool started_ = false;

  std::mutex watch_mu_;
  std::condition_variable watch_cv_;
  bool stop_ = false;
  bool rescan_ = false;
  std::thread watcher_;
  int wake_pipe_[2] = {-1, -1};
};

}  // namespace kvad_hid
