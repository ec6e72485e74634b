/*
 * Wraps each device that the inner HID controller hands out, so a listener sees every output
 * report before it is written and every input report before the manager's handler. TapController
 * keeps the wrappers it handed out in a mutex-guarded list and maps the inner controller's unplug
 * events back to them. On Release it detaches the input handler before it gives the inner device
 * back.
 */
#include "kvadctl/tap.h"

#include <algorithm>

namespace kvadctl {

using kvad_hid::HidDataHandler;
using kvad_hid::HidDevice;

TapDevice::TapDevice(std::shared_ptr<HidDevice> inner, TapListener* listener)
    : inner_(std::move(inner)), listener_(listener) {}

bool TapDevice::WriteFile(const uint8_t* report, size_t length) {
  // The listener sees the report even when the inner write then fails; a null report skips the
  // listener but still goes to the inner device.
  if (listener_ != nullptr && report != nullptr) listener_->Output(*this, report, length);
  return inner_->WriteFile(report, length);
}

void TapDevice::SetOnData(HidDataHandler handler) {
  // Clearing the handler leaves the open time as it was, so Elapsed keeps counting from the first
  // install.
  if (!handler) {
    inner_->SetOnData({});
    return;
  }
  if (!opened_.exchange(true)) opened_at_ = sistem_my::clock().ticks();
  // Capturing only a weak pointer lets input that arrives after the tap is destroyed be dropped
  // instead of reaching a dead wrapper.
  inner_->SetOnData([weak = weak_from_this(), handler = std::move(handler)](
                        HidDevice&, const uint8_t* data, size_t size) {
    const std::shared_ptr<TapDevice> self = weak.lock();
    if (!self) return;
    if (self->listener_ != nullptr) self->listener_->Input(*self, data, size);
    handler(*self, data, size);
  });
}

int64_t TapDevice::Elapsed() const {
  if (!opened_) return 0;
  return sistem_my::TickDiff(sistem_my::clock().ticks(), opened_at_.load());
}

TapController::TapController(kvad_hid::HidController& inner, TapListener* listener)
    : inner_(inner), listener_(listener) {
  inner_.SetOnDeviceChange([this] {
    ++changes_;
    if (on_device_change_) on_device_change_();
  });
  inner_.SetOnDeviceUnplug([this](HidDevice& device) {
    // Unplugs of devices not handed out through this controller, or already released, find no tap
    // and are not passed on.
    const std::shared_ptr<TapDevice> tap = Find(&device);
    if (tap && on_device_unplug_) on_device_unplug_(*tap);
  });
}

// Both callbacks capture this, so they must be removed before the controller goes away.
TapController::~TapController() {
  inner_.SetOnDeviceChange({});
  inner_.SetOnDeviceUnplug({});
}

std::shared_ptr<TapDevice> TapController::Find(const HidDevice* inner) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& d : devices_) {
    if (d->Inner().get() == inner) return d;
  }
  return nullptr;
}

std::shared_ptr<HidDevice> TapController::CheckOut() {
  std::shared_ptr<HidDevice> inner = inner_.CheckOut();
  if (!inner) return nullptr;
  auto tap = std::make_shared<TapDevice>(std::move(inner), listener_);
  std::lock_guard<std::mutex> lock(mu_);
  devices_.push_back(tap);
  return tap;
}

void TapController::Release(const std::shared_ptr<HidDevice>& device) {
  std::shared_ptr<TapDevice> tap;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it == devices_.end()) return;
    tap = *it;
    devices_.erase(it);
  }
  // The handler is cleared outside the lock and before the inner release, so the inner device no
  // longer calls into this tap once it leaves the list.
  tap->SetOnData({});
  inner_.Release(tap->Inner());
}

}  // namespace kvadctl
