#pragma once
// A HidController decorator between the real, simulated or replayed devices
// and the device manager: it sees every input and output report of the
// devices it hands out, with their time since the device was opened.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kvad_hid/hid_controller.h"
#include "sistem_my/clock.h"

namespace kvadctl {

class TapDevice;

class TapListener {
 public:
  virtual ~TapListener() = default;
  // An input report (data bytes only), on the user-interface thread.
  virtual void Input(TapDevice& device, const uint8_t* data, size_t size) = 0;
  // An output report (report ID first), on the worker thread that wrote it.
  virtual void Output(TapDevice& device, const uint8_t* report, size_t length) = 0;
};

class TapDevice final : public kvad_hid::HidDevice, public std::enable_shared_from_this<TapDevice> {
 public:
  TapDevice(std::shared_ptr<kvad_hid::HidDevice> inner, TapListener* listener);

  std::string ProductName() override { return inner_->ProductName(); }
  std::string SerialNumber() override { return inner_->SerialNumber(); }
  uint16_t VendorID() override { return inner_->VendorID(); }
  uint16_t ProductID() override { return inner_->ProductID(); }
  int OutputReportByteLength() override { return inner_->OutputReportByteLength(); }
  bool WriteFile(const uint8_t* report, size_t length) override;
  void SetNumInputBuffers(int count) override { inner_->SetNumInputBuffers(count); }
  void SetNumOverlappedBuffers(int count) override { inner_->SetNumOverlappedBuffers(count); }
  void SetOnData(kvad_hid::HidDataHandler handler) override;
  uint64_t InputDropped() override { return inner_->InputDropped(); }

  const std::shared_ptr<kvad_hid::HidDevice>& Inner() const { return inner_; }
  // Milliseconds since the input handler was first installed; 0 before.
  int64_t Elapsed() const;

 private:
  const std::shared_ptr<kvad_hid::HidDevice> inner_;
  TapListener* const listener_;
  std::atomic<bool> opened_{false};
  std::atomic<uint32_t> opened_at_{0};
};

class TapController final : public kvad_hid::HidController {
 public:
  // The listener (may be null) must outlive the controller.
  TapController(kvad_hid::HidController& inner, TapListener* listener);
  ~TapController() override;
  TapController(const TapController&) = delete;
  TapController& operator=(const TapController&) = delete;

  void Start() override { inner_.Start(); }
  std::shared_ptr<kvad_hid::HidDevice> CheckOut() override;
  void Release(const std::shared_ptr<kvad_hid::HidDevice>& device) override;
  void SetDevThreadSleepTime(int ms) override { inner_.SetDevThreadSleepTime(ms); }

  // Device-change events passed on so far.
  uint64_t ChangeCount() const { return changes_; }

 private:
  std::shared_ptr<TapDevice> Find(const kvad_hid::HidDevice* inner);

  kvad_hid::HidController& inner_;
  TapListener* const listener_;
  std::mutex mu_;
  std::vector<std::shared_ptr<TapDevice>> devices_;  // handed out, not released
  uint64_t changes_ = 0;  // user-interface thread only
};

}  // namespace kvadctl
