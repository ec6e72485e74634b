#pragma once
// The HID controller: hands out devices and reports arrivals and removals.
// Back ends: HidapiController (real devices) and SimController (simulated).
#include <functional>
#include <memory>

#include "kvad_hid/hid_device.h"

namespace kvad_hid {

class HidController {
 public:
  virtual ~HidController() = default;

  // Both events are raised on the user-interface thread. OnDeviceChange comes
  // once right after Start() and again after every arrival or removal;
  // OnDeviceUnplug comes for a handed-out device that left, before the
  // device-change event that follows.
  void SetOnDeviceChange(std::function<void()> handler) { on_device_change_ = std::move(handler); }
  void SetOnDeviceUnplug(std::function<void(HidDevice&)> handler) {
    on_device_unplug_ = std::move(handler);
  }

  // Starts watching for devices.
  virtual void Start() = 0;
  // Hands out the next device not handed out before; nullptr when none is left.
  virtual std::shared_ptr<HidDevice> CheckOut() = 0;
  // Releases a handed-out device: detaches its handler and closes it.
  virtual void Release(const std::shared_ptr<HidDevice>& device) = 0;
  // Pause of each device's input reader in ms.
  virtual void SetDevThreadSleepTime(int /*ms*/) {}

 protected:
  // Closures raising the events, for a back end to post to the user-interface
  // thread. They do nothing once alive_ is reset, which a back end's
  // destructor does first.
  std::function<void()> ChangeEvent() {
    return [alive = std::weak_ptr<char>(alive_), this] {
      if (alive.lock() && on_device_change_) on_device_change_();
    };
  }
  std::function<void()> UnplugEvent(std::shared_ptr<HidDevice> device) {
    return [alive = std::weak_ptr<char>(alive_), this, device = std::move(device)] {
      if (alive.lock() && on_device_unplug_) on_device_unplug_(*device);
    };
  }

  std::function<void()> on_device_change_;
  std::function<void(HidDevice&)> on_device_unplug_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace kvad_hid
