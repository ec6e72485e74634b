#pragma once
// Who is recording a device's stream. A window that records (a clinical
// session, a training run) takes a hold on the platform for as long as its
// recording must not be disturbed; every window that could change that
// device's stream (ask for ADC or joystick data, zero it, configure it)
// asks StreamHolder first and leaves its controls disabled while another
// holds the device. Within one program; kvadctl's processes are separate.
//
//   kvad_hid::StreamHold hold_ = kvad_hid::StreamHold(name, "Clinical sessions");
#include <cstdint>
#include <string>

namespace kvad_hid {

class StreamHold {
 public:
  StreamHold() = default;
  // Takes a hold on `device` (a full device name) for `who`, the holder's
  // name as the user reads it. Several holds on one device may stand.
  StreamHold(std::string device, std::string who);
  ~StreamHold();
  StreamHold(StreamHold&& other) noexcept;
  StreamHold& operator=(StreamHold&& other) noexcept;
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;

  void Release();
  bool Held() const { return id_ != 0; }
  const std::string& Device() const { return device_; }

 private:
  uint64_t id_ = 0;
  std::string device_;
};

// The name of whoever holds `device` (the earliest hold still standing); ""
// when nobody does. An empty `device` asks about any device.
std::string StreamHolder(const std::string& device);
// Counts every hold taken or released, for windows that refresh on change.
uint64_t StreamHoldsChanged();

}  // namespace kvad_hid
