#pragma once
// Helpers of the device-link benchmarks: a device that takes every report
// and well-formed load lines.
#include <cstdio>
#include <string>

#include "kvad_hid/hid_device.h"
#include "kvad_hid/protocol.h"

namespace kvad_bench {

class SinkDevice final : public kvad_hid::HidDevice {
 public:
  std::string ProductName() override { return "Tovi KVAD_01 HID"; }
  std::string SerialNumber() override { return ""; }
  uint16_t VendorID() override { return 0; }
  uint16_t ProductID() override { return 0; }
  int OutputReportByteLength() override { return 65; }
  bool WriteFile(const uint8_t*, size_t) override { return true; }
  void SetNumInputBuffers(int) override {}
  void SetNumOverlappedBuffers(int) override {}
  void SetOnData(kvad_hid::HidDataHandler) override {}
};

inline std::string WithCheckSum(const std::string& s) { return s + kvad_hid::CheckSum(s) + "\r"; }

inline std::string Hex8(int32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", static_cast<uint32_t>(v));
  return b;
}

// One load line with its filtered-load line.
inline std::string LoadPair(int32_t i) {
  return WithCheckSum("W:" + Hex8(70000 + i) + "X:" + Hex8(-i) + "Y:" + Hex8(i * 3)) +
         WithCheckSum("w:" + Hex8(70000) + "S");
}

}  // namespace kvad_bench
