#pragma once
// The operating-system side of HidapiController: listing HID devices, opening
// one, reading and writing its reports. MakeHidapiBackend() is the real one
// (hidapi); MemoryHidBackend (memory_backend.h) stands in for tests and
// benchmarks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvad_hid {

// One HID device as the system lists it. Texts are UTF-8.
struct HidDeviceInfo {
  std::string path;  // the key: "/dev/hidraw3" on Linux, the device interface path on Windows
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string product;
  std::string serial;
};

// Report layout from the device's report descriptor.
constexpr int kDefaultOutputReportLength = 65;
struct ReportLayout {
  // Longest output report including the report ID byte; 0 when the device
  // takes no output reports.
  int output_report_length = kDefaultOutputReportLength;
  // Reports carry an ID: input reports arrive with it as their first byte.
  bool numbered_reports = false;
  bool operator==(const ReportLayout&) const = default;
};

struct OpenError {
  std::string reason;
  bool permission = false;  // the user may not open the device
};

// An opened device. Read and Write may run at the same time on two threads;
// the handle is destroyed (closed) only when neither runs.
class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // One input report: its length, 0 after `timeout_ms` without one (0: do not
  // wait), -1 on an error (the device left).
  virtual int Read(uint8_t* buffer, size_t size, int timeout_ms) = 0;
  // One output report (byte 0 is the report ID): bytes written, -1 on an error.
  virtual int Write(const uint8_t* report, size_t length) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every HID device present; a path may appear more than once.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;
  // nullptr and the reason when the device cannot be opened.
  virtual std::unique_ptr<HidHandle> Open(const std::string& path, OpenError& error) = 0;
  // Layout of the device at `path`; the default layout when it cannot be read.
  virtual ReportLayout Layout(const std::string& path) = 0;
};

// hidapi: hidraw on Linux (layout from sysfs), the native back end elsewhere
// (layout from the HID capabilities on Windows, the default layout on others).
std::shared_ptr<HidBackend> MakeHidapiBackend();

// UTF-8 of a wide text (UTF-32, or UTF-16 where wchar_t has 16 bits); empty
// for nullptr.
std::string WideToUtf8(const wchar_t* text);

}  // namespace kvad_hid
