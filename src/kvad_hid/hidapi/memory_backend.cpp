/*
 * Simulates HID devices in memory: Plug and Unplug keep a list of Device records keyed by path,
 * Open wraps one in a Handle that registers its own Queue on it, Push copies an input report into
 * every registered queue, and Handle::Read and Handle::Write drain queues and record output
 * reports. The one mutex mu_ guards every device, queue and counter, and cv_ wakes readers,
 * blocked writers and WaitForBlockedWrite whenever plug state, queues or the write block change.
 * Handles hold a shared_ptr to their Device, so they keep working on a record already removed from
 * devices_. Handles also lock the backend's mutex in their destructor, so the backend must outlive
 * them.
 */
#include "kvad_hid/hidapi/memory_backend.h"

#include <algorithm>
#include <chrono>
#include <deque>

namespace kvad_hid {

struct MemoryHidBackend::Queue {
  std::deque<std::vector<uint8_t>> reports;
};

struct MemoryHidBackend::Device {
  HidDeviceInfo info;
  ReportLayout layout;
  bool openable = true;
  // Number of times Enumerate lists this device.
  int listings = 1;
  bool plugged = true;
  bool block_writes = false;
  int blocked_writes = 0;
  // Counted over all handles, one per handle whose queue was full.
  uint64_t dropped = 0;
  std::vector<std::vector<uint8_t>> written;
  std::vector<std::shared_ptr<Queue>> queues;  // one per open handle
};

class MemoryHidBackend::Handle final : public HidHandle {
 public:
  // Runs only inside Open, which holds mu_, so registering the queue needs no lock of its own.
  Handle(MemoryHidBackend& backend, std::shared_ptr<Device> device)
      : backend_(backend), device_(std::move(device)), queue_(std::make_shared<Queue>()) {
    device_->queues.push_back(queue_);
  }
  ~Handle() override {
    std::lock_guard<std::mutex> lock(backend_.mu_);
    std::erase(device_->queues, queue_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // A timeout of zero or less only polls. Returns -1 once the device has left, even with reports
  // still queued, and 0 when nothing is queued. Otherwise it returns the bytes copied, and a
  // longer report is cut: a 10-byte report read into 4 bytes returns 4 and the other 6 are lost.
  int Read(uint8_t* buffer, size_t size, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(backend_.mu_);
    const auto ready = [this] { return !device_->plugged || !queue_->reports.empty(); };
    if (timeout_ms > 0) {
      backend_.cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    }
    if (!device_->plugged) return -1;
    if (queue_->reports.empty()) return 0;
    const std::vector<uint8_t> report = std::move(queue_->reports.front());
    queue_->reports.pop_front();
    const size_t n = std::min(size, report.size());
    std::copy_n(report.begin(), n, buffer);
    return static_cast<int>(n);
  }

  int Write(const uint8_t* report, size_t length) override {
    std::unique_lock<std::mutex> lock(backend_.mu_);
    // Counts itself as blocked and wakes WaitForBlockedWrite before sleeping. It resumes when
    // SetWritesBlock clears the block or the device stops being plugged.
    if (device_->block_writes) {
      ++device_->blocked_writes;
      backend_.cv_.notify_all();
      backend_.cv_.wait(lock, [this] { return !device_->plugged || !device_->block_writes; });
      --device_->blocked_writes;
    }
    // Checked after the wait, so a write released by unplugging fails and records nothing.
    if (!device_->plugged) return -1;
    device_->written.emplace_back(report, report + length);
    return static_cast<int>(length);
  }

 private:
  MemoryHidBackend& backend_;
  std::shared_ptr<Device> device_;
  std::shared_ptr<Queue> queue_;
};

// Callers hold mu_. Only plugged devices are in devices_.
std::shared_ptr<MemoryHidBackend::Device> MemoryHidBackend::Find(const std::string& path) const {
  for (const auto& d : devices_) {
    if (d->info.path == path) return d;
  }
  return nullptr;
}

void MemoryHidBackend::Plug(const HidDeviceInfo& info, ReportLayout layout, bool openable,
                            int listings) {
  auto device = std::make_shared<Device>();
  device->info = info;
  device->layout = layout;
  device->openable = openable;
  // A listings of zero or below still lists the device once.
  device->listings = std::max(1, listings);
  std::lock_guard<std::mutex> lock(mu_);
  // The old device is marked unplugged so handles opened on it fail their next read or write
  // instead of reaching the new one. Its Written and Dropped history goes with it.
  if (auto old = Find(info.path)) {
    old->plugged = false;
    std::erase(devices_, old);
  }
  devices_.push_back(std::move(device));
  cv_.notify_all();
}

void MemoryHidBackend::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto d = Find(path)) {
    d->plugged = false;
    std::erase(devices_, d);
  }
  cv_.notify_all();
}

bool MemoryHidBackend::Push(const std::string& path, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto d = Find(path);
  if (!d) return false;
  bool taken = false;
  // A full queue loses the report for that handle only. With two handles, one of them full, the
  // report is taken once, dropped is counted once, and Push returns true. With no handles Push
  // returns false and counts nothing.
  for (const auto& q : d->queues) {
    if (q->reports.size() >= kQueueReports) {
      ++d->dropped;
      continue;
    }
    q->reports.emplace_back(data, data + size);
    taken = true;
  }
  cv_.notify_all();
  return taken;
}

uint64_t MemoryHidBackend::Dropped(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto d = Find(path);
  return d ? d->dropped : 0;
}

std::vector<std::vector<uint8_t>> MemoryHidBackend::Written(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto d = Find(path);
  return d ? d->written : std::vector<std::vector<uint8_t>>{};
}

int MemoryHidBackend::OpenHandles(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto d = Find(path);
  return d ? static_cast<int>(d->queues.size()) : 0;
}

void MemoryHidBackend::SetWritesBlock(const std::string& path, bool block) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto d = Find(path)) d->block_writes = block;
  cv_.notify_all();
}

void MemoryHidBackend::WaitForBlockedWrite(const std::string& path) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto d = Find(path);
  if (!d) return;
  // The captured shared_ptr keeps the record alive. A replacing Plug also ends the wait, since it
  // clears plugged.
  cv_.wait(lock, [&d] { return d->blocked_writes > 0 || !d->plugged; });
}

std::vector<HidDeviceInfo> MemoryHidBackend::Enumerate() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<HidDeviceInfo> list;
  for (const auto& d : devices_) {
    // With listings 3 the same info appears three times, and every entry opens the same Device.
    for (int i = 0; i < d->listings; ++i) list.push_back(d->info);
  }
  return list;
}

std::unique_ptr<HidHandle> MemoryHidBackend::Open(const std::string& path, OpenError& error) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto d = Find(path);
  if (!d) {
    error.reason = "No such device";
    return nullptr;
  }
  if (!d->openable) {
    error.reason = "Permission denied";
    error.permission = true;
    return nullptr;
  }
  // Each handle starts with an empty queue, so reports pushed before it opened are never seen by
  // it.
  return std::make_unique<Handle>(*this, d);
}

ReportLayout MemoryHidBackend::Layout(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto d = Find(path);
  return d ? d->layout : ReportLayout{};
}

}  // namespace kvad_hid
