/*
 * Keeps one entry per DeviceId, holding the device's current SimDevice object and whether it is
 * plugged, plus a list of timers for delayed unplugs and re-plugs. Plug, unplug and re-plug steps
 * change these lists under mu_ and gather the UI events they cause; PostAll posts those events
 * only after the lock is released. Pump runs one call at a time under pump_mu_. It first runs the
 * due timers, then copies the plugged entries, and outside mu_ collects each device's due reports
 * and posts them to the UI thread. A platform's reboot request becomes an immediate unplug plus a
 * re-plug timer.
 */
#include "kvad_hid/sim/sim_controller.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>

namespace kvad_hid::sim {
namespace {

// The serial is 10000000 × (kind + 1) plus the pre-incremented counter for that kind. The first
// platform (kind 0) gets "10000001" and the second receiver (kind 1) gets "20000002". The caller
// holds mu_ because the counters are shared.
std::string NextSerial(int kind, int& counter) {
  return std::to_string(10000000 * (kind + 1) + ++counter);
}

// A new object for a device that comes back, with the old one's memory.
std::shared_ptr<SimDevice> Reborn(const std::shared_ptr<SimDevice>& old, sistem_my::Clock& clock) {
  std::shared_ptr<SimDevice> fresh;
  // Each concrete kind is tried in turn. An object of any other type yields nullptr, and
  // ReplugLocked then leaves the entry unplugged.
  if (auto p = std::dynamic_pointer_cast<SimPlatform>(old)) {
    auto platform = std::make_shared<SimPlatform>(p->Config(), clock);
    // This matches what Plug does for a newly made platform.
    platform->SetManaged(true);
    fresh = platform;
  } else if (auto r = std::dynamic_pointer_cast<SimReceiver>(old)) {
    fresh = std::make_shared<SimReceiver>(r->Config(), clock);
  } else if (auto b = std::dynamic_pointer_cast<SimBridge>(old)) {
    fresh = std::make_shared<SimBridge>(b->Config(), clock);
  }
  // Only the config and the faults pass to the new object. It starts with no handler and not
  // handed out, so CheckOut can hand it out again.
  if (fresh) fresh->SetFaults(old->Faults());
  return fresh;
}

}  // namespace

// ticks_ counts from construction, so timer due times are milliseconds on the controller's own
// scale.
SimController::SimController(UiDispatcher& ui, sistem_my::Clock& clock, PumpMode mode)
    : ui_(ui), clock_(clock), mode_(mode), ticks_(clock) {}

SimController::~SimController() {
  // Ends the pump thread before the members it uses are torn down.
  Stop();
  alive_.reset();
}

void SimController::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first call has an effect. Plugs before Start post nothing because started_ is still
    // false, and the single change event posted here covers them.
    if (started_) return;
    started_ = true;
  }
  ui_.post(ChangeEvent());
  if (mode_ == PumpMode::kRealTime) pump_.Start([this] { Pump(); });
}

void SimController::Stop() { pump_.Stop(); }

std::shared_ptr<HidDevice> SimController::CheckOut() {
  std::lock_guard<std::mutex> lock(mu_);
  // entries_ only grows by appending, so this is plug order. Once every plugged device is handed
  // out, the result is nullptr.
  for (Entry& e : entries_) {
    if (e.plugged && !e.device->IsHandedOut()) {
      e.device->MarkHandedOut();
      return e.device;
    }
  }
  return nullptr;
}

void SimController::Release(const std::shared_ptr<HidDevice>& device) {
  // Devices the simulation did not make are ignored. The entry stays plugged and in the list.
  // Clearing the handler and closing makes a batch posted earlier find no handler, or stop at its
  // closed_ check.
  auto* sim = dynamic_cast<SimDevice*>(device.get());
  if (sim == nullptr) return;
  sim->SetOnData({});
  sim->Close();
}

template <class Device, class Config>
DeviceId SimController::Plug(int kind, Config config) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The serial is assigned under mu_ because serials_ is shared. The device object itself is
    // built outside the lock.
    if (config.serial.empty()) config.serial = NextSerial(kind, serials_[kind]);
  }
  auto device = std::make_shared<Device>(std::move(config), clock_);
  if constexpr (std::is_same_v<Device, SimPlatform>) device->SetManaged(true);
  return Add(std::move(device));
}

DeviceId SimController::PlugPlatform(PlatformConfig c) { return Plug<SimPlatform>(0, std::move(c)); }
DeviceId SimController::PlugReceiver(ReceiverConfig c) { return Plug<SimReceiver>(1, std::move(c)); }
DeviceId SimController::PlugBridge(BridgeConfig c) { return Plug<SimBridge>(2, std::move(c)); }

DeviceId SimController::Add(std::shared_ptr<SimDevice> device) {
  std::vector<std::function<void()>> events;
  DeviceId id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Entries are never removed, so ids only grow and are never reused: the first plug gets 1, the
    // next 2.
    id = entries_.empty() ? 1 : entries_.back().id + 1;
    entries_.push_back(Entry{id, std::move(device), true});
    if (started_) events.push_back(ChangeEvent());
  }
  PostAll(std::move(events));
  return id;
}

bool SimController::Unplug(DeviceId id) { return SetPlugged(id, false); }
bool SimController::Replug(DeviceId id) { return SetPlugged(id, true); }

bool SimController::SetPlugged(DeviceId id, bool plugged) {
  std::vector<std::function<void()>> events;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Entry* e = Find(id);
    // An unknown id, or a device already in the requested state, returns false with no events, so
    // a second Unplug posts nothing.
    if (e == nullptr || e->plugged == plugged) return false;
    events = plugged ? ReplugLocked(*e) : UnplugLocked(*e);
  }
  PostAll(std::move(events));
  return true;
}

void SimController::UnplugAfter(DeviceId id, int delay_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // Negative delays clamp to 0, which means the first Pump after this call. Only Pump checks
  // timers, so in kManual mode nothing happens until the caller pumps.
  timers_.push_back(Timer{ticks_.Now() + std::max(0, delay_ms), id, false});
}

bool SimController::IsPlugged(DeviceId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Entry* e = Find(id);
  return e != nullptr && e->plugged;
}

std::vector<DeviceId> SimController::Devices() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<DeviceId> ids;
  for (const Entry& e : entries_) ids.push_back(e.id);
  return ids;
}

std::shared_ptr<SimDevice> SimController::Device(DeviceId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Entry* e = Find(id);
  return e != nullptr && e->plugged ? e->device : nullptr;
}

std::shared_ptr<SimPlatform> SimController::Platform(DeviceId id) const {
  return std::dynamic_pointer_cast<SimPlatform>(Device(id));
}

std::shared_ptr<SimReceiver> SimController::Receiver(DeviceId id) const {
  return std::dynamic_pointer_cast<SimReceiver>(Device(id));
}

std::shared_ptr<SimBridge> SimController::Bridge(DeviceId id) const {
  return std::dynamic_pointer_cast<SimBridge>(Device(id));
}

void SimController::SetFaults(DeviceId id, const FaultConfig& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Entry* e = Find(id)) e->device->SetFaults(faults);
}

size_t SimController::Pump() {
  std::lock_guard<std::mutex> pump_lock(pump_mu_);
  std::vector<std::function<void()>> events;
  std::vector<Entry> live;
  int64_t now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    now = ticks_.Now();
    // Due timers are erased as they run. After an erase, i stays put because the next timer has
    // moved into slot i.
    for (size_t i = 0; i < timers_.size();) {
      if (timers_[i].due > now) {
        ++i;
        continue;
      }
      const Timer timer = timers_[i];
      timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
      Entry* e = Find(timer.id);
      // A timer is skipped when its device is unknown or already in the wanted state, for example
      // when a manual Replug came before a reboot's re-plug timer.
      if (e == nullptr || e->plugged == timer.replug) continue;
      auto step = timer.replug ? ReplugLocked(*e) : UnplugLocked(*e);
      for (auto& ev : step) events.push_back(std::move(ev));
    }
    // The copies hold shared_ptrs, so devices can be collected without mu_ while other threads
    // plug and unplug.
    for (const Entry& e : entries_) {
      if (e.plugged) live.push_back(e);
    }
  }
  // Plug and unplug events are posted ahead of this pass's report batches.
  PostAll(std::move(events));

  size_t total = 0;
  for (const Entry& e : live) {
    std::vector<InputReport> reports;
    e.device->CollectDue(reports);
    if (!reports.empty()) {
      total += reports.size();
      // The closure holds a weak_ptr. If the entry's object is replaced and dropped before the UI
      // runs it, the batch is discarded.
      ui_.post([device = std::weak_ptr<SimDevice>(e.device), batch = std::move(reports)] {
        if (auto d = device.lock()) d->DeliverBatch(batch);
      });
    }
    auto* platform = dynamic_cast<SimPlatform*>(e.device.get());
    // Only platforms can ask for a reboot; other devices stop here.
    if (platform == nullptr || !platform->TakeRebootRequest()) continue;
    const int delay = platform->RebootReplugDelay();
    std::vector<std::function<void()>> step;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Entry* cur = Find(e.id);
      // The entry is checked again because mu_ was released. If it was unplugged or replaced
      // meanwhile, the reboot request is dropped.
      if (cur == nullptr || cur->device != e.device || !cur->plugged) continue;
      step = UnplugLocked(*cur);
      // The re-plug is due `delay` ms after this pass's now. With now 1000 and delay 500, the new
      // object appears on the first Pump at or after 1500.
      timers_.push_back(Timer{now + delay, e.id, true});
    }
    PostAll(std::move(step));
  }
  return total;
}

// Linear search over entries_; the caller holds mu_.
SimController::Entry* SimController::Find(DeviceId id) {
  for (Entry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

const SimController::Entry* SimController::Find(DeviceId id) const {
  return const_cast<SimController*>(this)->Find(id);
}

// The device is marked unplugged even before Start, so it refuses writes at once; only the events
// wait on started_.
std::vector<std::function<void()>> SimController::UnplugLocked(Entry& e) {
  std::vector<std::function<void()>> events;
  e.plugged = false;
  e.device->MarkUnplugged();
  if (!started_) return events;
  // OnDeviceUnplug goes only to a holder that has not released the device, and it is posted ahead
  // of the change event.
  if (e.device->IsHandedOut() && !e.device->IsClosed()) events.push_back(UnplugEvent(e.device));
  events.push_back(ChangeEvent());
  return events;
}

// The old object stays detached and unplugged for anyone still holding it. If Reborn fails, the
// entry stays unplugged and no event is posted.
std::vector<std::function<void()>> SimController::ReplugLocked(Entry& e) {
  std::vector<std::function<void()>> events;
  std::shared_ptr<SimDevice> fresh = Reborn(e.device, clock_);
  if (!fresh) return events;
  e.device = std::move(fresh);
  e.plugged = true;
  if (started_) events.push_back(ChangeEvent());
  return events;
}

void SimController::PostAll(std::vector<std::function<void()>> events) {
  for (auto& ev : events) ui_.post(std::move(ev));
}

DefaultSimulation PlugDefaultSimulation(SimController& controller, uint64_t seed) {
  DefaultSimulation sim{};
  PlatformConfig platform;
  platform.eyes_switch_s = 60;  // a demo shows both eye conditions
  platform.seed = seed;
  // The platform is plugged first, so on an empty controller the platform gets id 1 and the
  // receiver id 2.
  sim.platform = controller.PlugPlatform(platform);
  ReceiverConfig receiver;
  receiver.paired_platform_on = true;
  sim.receiver = controller.PlugReceiver(receiver);
  return sim;
}

uint64_t SeedFromTime() {
  // The wall clock's nanoseconds, mixed (splitmix64) so that runs a moment
  // apart get unrelated seeds.
  uint64_t z = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) +
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
               0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // 0 is mapped to 1 because a seed of 0 selects the fixed per-serial seed described for
  // PlugDefaultSimulation.
  return z != 0 ? z : 1;
}

}  // namespace kvad_hid::sim
