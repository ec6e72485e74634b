#pragma once
// The operations the device link needs from one opened HID device. Back ends:
// hidapi (real devices) and the simulated devices.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kvad_hid {

class HidDevice;

// Input-report handler: the report's data bytes only (no report ID), called on
// the user-interface thread.
using HidDataHandler = std::function<void(HidDevice& device, const uint8_t* data, size_t size)>;

class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Texts are UTF-8.
  virtual std::string ProductName() = 0;
  virtual std::string SerialNumber() = 0;
  virtual uint16_t VendorID() = 0;
  virtual uint16_t ProductID() = 0;
  // Output report length including the report ID byte.
  virtual int OutputReportByteLength() = 0;
  // Writes one output report; report[0] is the report ID. Called from the
  // device's worker thread.
  virtual bool WriteFile(const uint8_t* report, size_t length) = 0;
  virtual void SetNumInputBuffers(int count) = 0;
  virtual void SetNumOverlappedBuffers(int count) = 0;
  // Installs the input-report handler; an empty handler detaches it.
  virtual void SetOnData(HidDataHandler handler) = 0;
  // Input reports dropped because too many waited for the handler.
  virtual uint64_t InputDropped() { return 0; }
};

}  // namespace kvad_hid
