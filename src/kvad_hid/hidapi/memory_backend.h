#pragma once
// In-memory HID devices behind the HidBackend interface, for tests and
// benchmarks of HidapiController without hardware. Each open handle has its
// own input queue of at most 64 reports, like a hidraw file: a report that
// finds the queue full is dropped and counted, as the kernel drops it.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvad_hid/hidapi/hid_backend.h"

namespace kvad_hid {

class MemoryHidBackend final : public HidBackend {
 public:
  static constexpr size_t kQueueReports = 64;

  // Adds a device at info.path, replacing one still plugged there. It is
  // listed `listings` times (a device with several top-level collections).
  // Opening fails as without permission when `openable` is false.
  void Plug(const HidDeviceInfo& info, ReportLayout layout = {}, bool openable = true,
            int listings = 1);
  // The device leaves: no longer listed; reads and writes fail at once.
  void Unplug(const std::string& path);
  // Queues an input report (the bytes as read, report ID first when
  // numbered) on every open handle of the device; false when no handle took it.
  bool Push(const std::string& path, const uint8_t* data, size_t size);
  // Reports dropped because a handle's queue was full.
  uint64_t Dropped(const std::string& path) const;
  // Output reports written to the device, oldest first.
  std::vector<std::vector<uint8_t>> Written(const std::string& path) const;
  int OpenHandles(const std::string& path) const;
  // While set, writes wait until the device leaves (and then fail).
  void SetWritesBlock(const std::string& path, bool block);
  // Blocks until a write is waiting on a blocked device.
  void WaitForBlockedWrite(const std::string& path);

  std::vector<HidDeviceInfo> Enumerate() override;
  std::unique_ptr<HidHandle> Open(const std::string& path, OpenError& error) override;
  ReportLayout Layout(const std::string& path) override;

 private:
  struct Queue;
  struct Device;
  class Handle;

  std::shared_ptr<Device> Find(const std::string& path) const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Device>> devices_;  // plugged, in plug order
};

}  // namespace kvad_hid
