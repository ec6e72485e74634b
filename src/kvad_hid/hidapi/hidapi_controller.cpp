/*
 * Lists HID devices through the backend, hands each one out once, and carries their input reports
 * to the UI thread. A watcher thread (a udev monitor on Linux, otherwise a timed loop) calls Scan.
 * Scan compares a fresh listing with entries_ by path and posts unplug and change closures to the
 * dispatcher. CheckOut claims an entry under mu_, opens its HidapiDevice without the lock, then
 * looks the entry up again by id. Each opened device runs a reader thread that drains reports into
 * a bounded inbox and keeps at most one Deliver posted at a time. Read errors call RequestRescan,
 * and Scan marks removed devices gone so their readers end.
 */
#include "kvad_hid/hidapi/hidapi_controller.h"
#include "sistem_my/caught.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include "kvad_hid/device_names.h"

#if defined(__linux__)
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kvad_hid {
namespace {

// A reader wakes at least this often to see whether it must stop.
constexpr int kReadTimeoutMs = 20;
// Pause after a failed read before trying again.
constexpr int kErrorPauseMs = 100;
// Largest input report read (hidraw reports are at most 16 KiB).
constexpr size_t kReadBufferSize = 16384;
// Reports read in one go before they are handed on.
constexpr size_t kDrainMax = 256;
#if defined(__linux__)
// udev events are gathered until none came for kSettleMs, at most kSettleMaxMs.
constexpr int kSettleMs = 20;
constexpr int kSettleMaxMs = 200;
#endif

// Device texts come from the device: control characters would reach the
// terminal as they stand.
std::string Printable(std::string text) {
  // Only single bytes below 0x20 and 0x7F become '?', so "a\nb" gives "a?b"; bytes from 0x80 up
  // pass through, which keeps UTF-8 names intact.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace

// One handed-out device. Opened, it owns a handle and a reader thread.
class HidapiDevice final : public HidDevice, public std::enable_shared_from_this<HidapiDevice> {
 public:
  // The layout is read from the backend here, so unopened devices get it too; on_read_error is
  // called on the reader thread.
  HidapiDevice(HidDeviceInfo info, std::shared_ptr<HidBackend> backend, UiDispatcher& ui,
               std::function<void()> on_read_error)
      : info_(std::move(info)),
        backend_(std::move(backend)),
        ui_(ui),
        on_read_error_(std::move(on_read_error)),
        layout_(backend_->Layout(info_.path)) {}
  // A second Close finds the reader not joinable and the handle already reset, so a Release
  // followed by destruction does nothing twice.
  ~HidapiDevice() override { Close(); }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  std::string ProductName() override { return info_.product; }
  std::string SerialNumber() override { return info_.serial; }
  uint16_t VendorID() override { return info_.vendor_id; }
  uint16_t ProductID() override { return info_.product_id; }
  int OutputReportByteLength() override { return layout_.output_report_length; }
  // The kernel's queue has a fixed size; the reader drains it instead.
  void SetNumInputBuffers(int) override {}
  void SetNumOverlappedBuffers(int) override {}

  // The unlocked checks fail fast, and released_ is checked again under io_mu_ because Close may
  // have set it while waiting for this lock. Only a complete write succeeds: a return of 64 for a
  // 65-byte report gives false.
  bool WriteFile(const uint8_t* report, size_t length) override {
    if (report == nullptr || length == 0 || released_ || gone_) return false;
    std::lock_guard<std::mutex> lock(io_mu_);
    if (!handle_ || released_) return false;
    const int written = handle_->Write(report, length);
    return written >= 0 && static_cast<size_t>(written) >= length;
  }

  // A handler replaced during a Deliver still receives the rest of that batch unless the device is
  // released, because Deliver works on a copy.
  void SetOnData(HidDataHandler handler) override {
    std::lock_guard<std::mutex> lock(handler_mu_);
    handler_ = std::move(handler);
  }

  const std::string& Path() const { return info_.path; }
  bool Released() const { return released_; }
  void MarkGone() { gone_ = true; }

  // Opens the device and starts its reader.
  bool Open(OpenError& error) {
    // The reader gets the raw handle, which stays valid because Close joins the reader before it
    // resets handle_.
    std::unique_ptr<HidHandle> handle = backend_->Open(info_.path, error);
    if (!handle) return false;
    std::lock_guard<std::mutex> lock(io_mu_);
    handle_ = std::move(handle);
    reader_ = std::thread([this, h = handle_.get()] { ReadLoop(*h); });
    return true;
  }

  // Stops the reader, waits for a busy write and closes the device; queued
  // and later reports are dropped. Never called on the reader thread.
  void Close() {
    // released_ is set first so Deliver and WriteFile stop at once. stop_ is set under stop_mu_ so
    // the reader's error-pause wait cannot miss the notify. A blocked read returns within
    // kReadTimeoutMs (20 ms).
    released_ = true;
    {
      std::lock_guard<std::mutex> lock(stop_mu_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    if (reader_.joinable()) reader_.join();
    {
      // Resetting under io_mu_ waits for a write in progress and then closes both hidapi handles.
      std::lock_guard<std::mutex> lock(io_mu_);
      handle_.reset();
    }
    // Queued reports are discarded, and a Deliver already posted finds an empty inbox.
    std::lock_guard<std::mutex> lock(inbox_mu_);
    inbox_.clear();
    inbox_bytes_ = 0;
  }

  uint64_t InputDropped() override { return dropped_.load(std::memory_order_relaxed); }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(stop_mu_);
    return stop_;
  }

  void ReadLoop(HidHandle& handle) {
    std::vector<uint8_t> buffer(kReadBufferSize);
    std::vector<std::vector<uint8_t>> batch;
    while (!Stopping()) {
      int n = handle.Read(buffer.data(), buffer.size(), kReadTimeoutMs);
      // If Scan has marked the device gone, the thread ends. Otherwise it asks for a new listing
      // and pauses kErrorPauseMs (100 ms), a pause that Close cuts short.
      if (n < 0) {
        if (gone_) return;
        on_read_error_();  // the device may have left: have the list checked
        std::unique_lock<std::mutex> lock(stop_mu_);
        stop_cv_.wait_for(lock, std::chrono::milliseconds(kErrorPauseMs), [this] { return stop_; });
        continue;
      }
      // Everything the kernel queued, without waiting.
      while (n > 0) {
        // With numbered reports, byte 0 is the report ID and is dropped: a 9-byte read yields 8
        // data bytes, and a 1-byte read yields nothing.
        const size_t skip = layout_.numbered_reports ? 1 : 0;  // the report ID
        const auto size = static_cast<size_t>(n);
        if (size > skip) {
          batch.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(skip), buffer.begin() + n);
        }
        // At kDrainMax (256) reports the batch is handed on even when more are queued; those are
        // read on the next pass.
        if (batch.size() >= kDrainMax) break;
        n = handle.Read(buffer.data(), buffer.size(), 0);
      }
      if (!batch.empty()) Enqueue(batch);
    }
  }

  // Before each report goes in, the oldest reports are dropped until both limits hold. With 16384
  // reports waiting, each new arrival pushes one out. A report bigger than kInboxBytes still goes
  // in, because the loop stops once the inbox is empty.
  void Enqueue(std::vector<std::vector<uint8_t>>& batch) {
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(inbox_mu_);
      for (auto& report : batch) {
        while (!inbox_.empty() && (inbox_.size() >= HidapiController::kInboxReports ||
                                   inbox_bytes_ + report.size() > HidapiController::kInboxBytes)) {
          inbox_bytes_ -= inbox_.front().size();
          inbox_.pop_front();
          dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        inbox_bytes_ += report.size();
        inbox_.push_back(std::move(report));
      }
      // One UI post covers every report queued until Deliver runs, and Deliver clears posted_
      // under the same lock.
      post = !posted_;
      posted_ = true;
    }
    batch.clear();
    if (post) {
      // The weak pointer makes a device destroyed before the UI thread runs the closure get
      // skipped.
      ui_.post([weak = weak_from_this()] {
        if (auto device = weak.lock()) device->Deliver();
      });
    }
  }

  // On the UI thread: hands every waiting report to the handler.
  void Deliver() {
    // The inbox is swapped out whole so the reader can keep queuing while the handlers run without
    // inbox_mu_.
    std::deque<std::vector<uint8_t>> reports;
    {
      std::lock_guard<std::mutex> lock(inbox_mu_);
      reports.swap(inbox_);
      inbox_bytes_ = 0;
      posted_ = false;
    }
    HidDataHandler handler;
    {
      std::lock_guard<std::mutex> lock(handler_mu_);
      handler = handler_;
    }
    for (const auto& report : reports) {
      // This is checked before each report, so a Release made from inside a handler stops the rest
      // of the batch.
      if (released_ || !handler) return;
      // A handler that throws is reported through sistem_my::Caught, and the next report is still
      // delivered.
      try {
        handler(*this, report.data(), report.size());
      } catch (...) {
        sistem_my::Caught();
      }
    }
  }

  const HidDeviceInfo info_;
  const std::shared_ptr<HidBackend> backend_;
  UiDispatcher& ui_;
  const std::function<void()> on_read_error_;
  const ReportLayout layout_;

  // These are read without a lock by the reader, by writers and by the UI thread. gone_ is set by
  // Scan when the path leaves the listing; after that, a read error ends the reader instead of
  // asking for another scan.
  std::atomic<bool> released_{false};
  std::atomic<bool> gone_{false};

  std::mutex io_mu_;  // handle_ and the writes
  std::unique_ptr<HidHandle> handle_;
  std::thread reader_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;

  std::mutex handler_mu_;
  HidDataHandler handler_;

  std::mutex inbox_mu_;
  std::deque<std::vector<uint8_t>> inbox_;
  size_t inbox_bytes_ = 0;  // data bytes in inbox_
  bool posted_ = false;  // a delivery is queued on the UI thread
  std::atomic<uint64_t> dropped_{0};  // reports the full inbox dropped
};

// ---- Controller ------------------------------------------------------------

HidapiController::HidapiController(UiDispatcher& ui, HidapiControllerOptions options)
    : ui_(ui), options_(std::move(options)) {
  // Once constructed, options_.backend is never null.
  if (!options_.backend) options_.backend = MakeHidapiBackend();
}

// Stop joins the watcher first so no Scan runs during teardown. Resetting alive_ turns closures
// that are already posted into no-ops.
HidapiController::~HidapiController() {
  Stop();
  alive_.reset();
  // devices_ holds only wanted, opened devices; the live ones are collected under mu_ and closed
  // after mu_ is released.
  std::vector<std::shared_ptr<HidapiDevice>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& weak : devices_) {
      if (auto device = weak.lock()) open.push_back(std::move(device));
    }
    devices_.clear();
    entries_.clear();
  }
  for (const auto& device : open) device->Close();
#if defined(__linux__)
  // The pipe is closed last, after the watcher that polled it has been joined.
  std::lock_guard<std::mutex> lock(watch_mu_);
  for (int& fd : wake_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
#endif
}

// A second call returns at once. In kManual mode, watching starts true, so no thread is made. In
// kAuto mode on Linux, a udev watcher that fails to start falls back to the periodic watcher, as
// in kPeriodic.
void HidapiController::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return;
    started_ = true;
  }
  bool watching = options_.hotplug == HidHotplug::kManual;
#if defined(__linux__)
  // The monitor listens before the first listing, so no change falls between.
  if (!watching && options_.hotplug == HidHotplug::kAuto) watching = StartUdevWatcher();
#endif
  // This scan is forced so that OnDeviceChange is posted even with no devices. It runs on the
  // calling thread and may overlap the udev watcher, so scan_mu_ makes them take turns.
  Scan({}, true);
  if (!watching) watcher_ = std::thread([this] { WatchPeriodic(); });
}

// Stop may be called more than once. Setting stop_ under watch_mu_ and waking both the condition
// variable and the pipe reaches either kind of watcher.
void HidapiController::Stop() {
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    stop_ = true;
    WakeWatcherLocked();
  }
  if (watcher_.joinable()) watcher_.join();
}

void HidapiController::WakeWatcherLocked() {
#if defined(__linux__)
  if (wake_pipe_[1] >= 0) {
    const char c = 'w';
    const ssize_t r = write(wake_pipe_[1], &c, 1);  // never blocks; a full pipe wakes it anyway
    (void)r;
  }
#endif
  watch_cv_.notify_all();
}

void HidapiController::SetDevThreadSleepTime(int /*ms*/) {}

void HidapiController::Rescan() { Scan({}, false); }

// This is called from reader threads; it only sets a flag, so the listing runs on the watcher
// thread instead of the reader.
void HidapiController::RequestRescan() {
  std::lock_guard<std::mutex> lock(watch_mu_);
  rescan_ = true;
  WakeWatcherLocked();
}

// events holds the udev actions per node path since the last scan. force_change posts
// OnDeviceChange even when nothing differs.
void HidapiController::Scan(const std::map<std::string, NodeEvent>& events, bool force_change) {
  std::lock_guard<std::mutex> scan_lock(scan_mu_);
  std::vector<HidDeviceInfo> listed;
  try {
    listed = options_.backend->Enumerate();
  } catch (...) {
    sistem_my::Caught();
    // When forced, the scan goes on with an empty listing so that the change event is still
    // posted.
    if (!force_change) return;  // try again with the next change
  }
  std::vector<std::function<void()>> posts;
  bool changed = force_change;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Entry> next;
    std::vector<bool> kept(entries_.size(), false);
    for (HidDeviceInfo& info : listed) {
      if (std::any_of(next.begin(), next.end(), [&](const Entry& e) { return e.info.path == info.path; })) {
        continue;  // another collection of a device already listed
      }
      const auto event = events.find(info.path);
      // An add or remove for the path means the device was replugged. Its old entry is not kept,
      // and a new entry with a fresh id can be handed out again. A change event keeps the entry.
      const bool replaced = event != events.end() && event->second != NodeEvent::kChange;
      const auto old = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.info.path == info.path; });
      if (old != entries_.end() && !replaced) {
        kept[static_cast<size_t>(old - entries_.begin())] = true;
        Entry entry = *old;
        // Any event for the path, even a change, clears failed, so the next CheckOut tries the
        // device again.
        if (event != events.end() && entry.failed) {  // e.g. new access rules: try again
          entry.failed = false;
          changed = true;
        }
        next.push_back(std::move(entry));
        continue;
      }
      Entry entry;
      entry.id = ++next_id_;
      entry.info = std::move(info);
      next.push_back(std::move(entry));
      changed = true;
    }
    // An entry left unmatched has gone. Its device is marked gone so its reader ends, and an
    // unplug closure is posted unless the device was released. The closure checks Released again
    // when it runs, because a Release may come in between.
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (kept[i]) continue;
      changed = true;
      const std::shared_ptr<HidapiDevice> device = entries_[i].device.lock();
      if (!device) continue;
      device->MarkGone();
      if (device->Released()) continue;
      posts.push_back([alive = std::weak_ptr<char>(alive_), this,
                       weak = std::weak_ptr<HidapiDevice>(device)] {
        const auto d = weak.lock();
        if (!alive.lock() || !d || d->Released()) return;
        if (on_device_unplug_) on_device_unplug_(*d);
      });
    }
    entries_ = std::move(next);
  }
  // Unplug posts go out before the change post, in the order the interface promises, and only
  // after mu_ is released.
  for (auto& post : posts) ui_.post(std::move(post));
  if (changed) ui_.post(ChangeEvent());
}

// The entry is claimed under mu_ but opened without the lock, so scans are not held up by a slow
// open. It is then found again by id, because a Scan may have replaced entries_ meanwhile. Ids
// come from next_id_ and are never reused.
std::shared_ptr<HidDevice> HidapiController::CheckOut() {
  for (;;) {
    uint64_t id = 0;
    HidDeviceInfo info;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [](const Entry& e) { return !e.handed_out && !e.failed; });
      if (it == entries_.end()) return nullptr;
      it->handed_out = true;
      id = it->id;
      info = it->info;
    }
    auto device = std::make_shared<HidapiDevice>(info, options_.backend, ui_, [this] { RequestRescan(); });
    OpenError error;
    const bool wanted = Wanted(*device);
    // An unwanted device counts as opened without a handle: it is handed out for its identity
    // only, gets no reader, and is not kept in devices_.
    const bool opened = !wanted || device->Open(error);
    bool present = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [id](const Entry& e) { return e.id == id; });
      present = it != entries_.end();
      // A failed entry is skipped by later CheckOuts until an event for its path clears the flag.
      // Its warning is printed only while the device is still listed.
      if (present && !opened) it->failed = true;
      if (present && opened) {
        it->device = device;
        // Expired weak pointers are pruned on each checkout, so devices_ does not keep growing.
        std::erase_if(devices_, [](const std::weak_ptr<HidapiDevice>& w) { return w.expired(); });
        if (wanted) devices_.push_back(device);
      }
    }
    if (!opened) {
      if (present) Warn(*device, info.path, error);
      continue;
    }
    if (!present) {  // it left while it was being opened
      device->Close();
      continue;
    }
    return device;
  }
}

// Devices of any other type are ignored. The handler is detached before Close, so later deliveries
// find no handler.
void HidapiController::Release(const std::shared_ptr<HidDevice>& device) {
  auto* d = dynamic_cast<HidapiDevice*>(device.get());
  if (d == nullptr) return;
  d->SetOnData({});
  d->Close();
}

// The name comes from HidDeviceName of the still unopened device. A wanted option replaces the
// NameHIDScales_Known check entirely.
bool HidapiController::Wanted(HidDevice& device) const {
  const std::string name = HidDeviceName(device);
  if (options_.wanted) return options_.wanted(name);
  return NameHIDScales_Known(name, true);
}

// The device name, path and reason all pass through Printable. On Linux, a permission failure adds
// the steps for installing the udev rules.
void HidapiController::Warn(HidDevice& device, const std::string& path, const OpenError& error) const {
  std::string line = "plateconf: cannot open HID device \"" + Printable(HidDeviceName(device)) +
                     "\" (" + Printable(path) + "): " + Printable(error.reason);
#if defined(__linux__)
  if (error.permission) {
    line += "; to give your user access, copy packaging/udev/60-plateconf.rules to "
            "/etc/udev/rules.d, run \"udevadm control --reload\" and \"udevadm trigger\", "
            "then replug the device";
  }
#endif
  if (options_.warn) {
    options_.warn(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// The loop wakes every rescan_ms, clamped to at least 1 ms, or earlier on rescan_ or stop_.
// watch_mu_ is released during Scan, so Stop and RequestRescan do not wait for a listing. A
// rescan_ set during a Scan triggers another scan right after. WatchUdev also falls back to this
// loop.
void HidapiController::WatchPeriodic() {
  std::unique_lock<std::mutex> lock(watch_mu_);
  while (!stop_) {
    watch_cv_.wait_for(lock, std::chrono::milliseconds(std::max(1, options_.rescan_ms)),
                       [this] { return stop_ || rescan_; });
    if (stop_) return;
    rescan_ = false;
    lock.unlock();
    Scan({}, false);
    lock.lock();
  }
}

#if defined(__linux__)

// The monitor is already receiving before Start's first Scan, so arrivals between the listing and
// the watching are queued. On any failure, whatever was created is released and false is returned.
bool HidapiController::StartUdevWatcher() {
  // Without a udev daemon the monitor would never hear of a change.
  if (access("/run/udev/control", F_OK) != 0) return false;
  udev* u = udev_new();
  if (u == nullptr) return false;
  udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
  if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    udev_unref(u);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    // The pipe is made under watch_mu_ because Stop and WakeWatcherLocked read wake_pipe_.
    // Non-blocking mode keeps both the wake write and the drain loop from blocking.
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_pipe_[0] = wake_pipe_[1] = -1;
      udev_monitor_unref(monitor);
      udev_unref(u);
      return false;
    }
  }
  // The thread owns the udev context and the monitor and frees both once WatchUdev returns.
  watcher_ = std::thread([this, u, monitor] {
    WatchUdev(monitor);
    udev_monitor_unref(monitor);
    udev_unref(u);
  });
  return true;
}

void HidapiController::WatchUdev(void* monitor_ptr) {
  auto* monitor = static_cast<udev_monitor*>(monitor_ptr);
  const int monitor_fd = udev_monitor_get_fd(monitor);
  int wake_fd;
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    wake_fd = wake_pipe_[0];
  }
  using Clock = std::chrono::steady_clock;
  // Events are merged per node: the first is kept, a later add or remove overwrites it, and a
  // later change does not. Remove then add gives add; add then change gives add.
  std::map<std::string, NodeEvent> events;
  bool pending = false;
  Clock::time_point first{};
  for (;;) {
    // With nothing pending, the poll blocks until an event or a wake. While events are pending, it
    // waits at most kSettleMs, and never past kSettleMaxMs after the first event: at 50 ms the
    // timeout is 20, at 190 it is 10, at 250 it is 0.
    int timeout = -1;
    if (pending) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
      timeout = std::clamp(kSettleMaxMs - static_cast<int>(waited.count()), 0, kSettleMs);
    }
    pollfd fds[2] = {{monitor_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    const short broken = POLLERR | POLLHUP | POLLNVAL;
    // A poll failure other than EINTR, or an error flag on either descriptor, hands over to
    // periodic listing for the rest of the thread's life.
    if ((ready < 0 && errno != EINTR) || (ready > 0 && ((fds[0].revents | fds[1].revents) & broken) != 0)) {
      WatchPeriodic();  // the monitor broke: list periodically
      return;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      // Draining the wake bytes keeps the pipe from reading as ready on the next poll.
      char drain[64];
      while (read(wake_fd, drain, sizeof drain) > 0) {
      }
    }
    bool now = false;
    {
      std::lock_guard<std::mutex> lock(watch_mu_);
      if (stop_) return;
      now = rescan_;
      rescan_ = false;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      // Every queued event is taken. The devnode is the same key Scan compares with
      // HidDeviceInfo::path.
      while (udev_device* d = udev_monitor_receive_device(monitor)) {
        const char* node = udev_device_get_devnode(d);
        const char* action = udev_device_get_action(d);
        if (node != nullptr && action != nullptr) {
          const std::string a = action;
          const NodeEvent event = a == "add" ? NodeEvent::kAdd : a == "remove" ? NodeEvent::kRemove : NodeEvent::kChange;
          const auto it = events.find(node);
          if (it == events.end()) events.emplace(node, event);
          else if (event != NodeEvent::kChange) it->second = event;
        }
        udev_device_unref(d);
      }
      if (!pending) first = Clock::now();
      pending = true;
    }
    // Events are settled when a poll timed out with no new event or kSettleMaxMs has passed since
    // the first one, so a burst of udev events yields one Scan. A requested rescan scans at once
    // with whatever has gathered.
    const bool settled =
        pending && (ready == 0 || Clock::now() - first >= std::chrono::milliseconds(kSettleMaxMs));
    if (now || settled) {
      Scan(events, false);
      events.clear();
      pending = false;
    }
  }
}

#endif

}  // namespace kvad_hid
