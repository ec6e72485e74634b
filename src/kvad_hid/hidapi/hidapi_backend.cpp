// The hidapi back end. hidapi keeps a process-wide error text that
// hid_enumerate and hid_open_path rewrite, and a per-device one that
// hid_read and hid_write rewrite; so the process-wide calls are serialised
// here and each opened device gets two handles, one only read and one only
// written, which lets a reader and a writer run at the same time.
#include <hidapi.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kvad_hid/hidapi/hid_backend.h"
#include "kvad_hid/hidapi/report_descriptor.h"
#include "sistem_my/utf8.h"

#if defined(__APPLE__)
#include <hidapi_darwin.h>
#endif

namespace kvad_hid {
namespace {

// A function-local static that serialises hid_init, hid_enumerate, hid_open_path and hid_close,
// the calls that touch hidapi's process-wide state.
std::mutex& GlobalMutex() {
  static std::mutex mu;
  return mu;
}

class HidapiHandle final : public HidHandle {
 public:
  HidapiHandle(hid_device* reader, hid_device* writer) : reader_(reader), writer_(writer) {}
  // Both handles are closed under the global mutex, so a close never overlaps an enumeration or an
  // open on another thread.
  ~HidapiHandle() override {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    hid_close(reader_);
    hid_close(writer_);
  }
  HidapiHandle(const HidapiHandle&) = delete;
  HidapiHandle& operator=(const HidapiHandle&) = delete;

  int Read(uint8_t* buffer, size_t size, int timeout_ms) override {
    return hid_read_timeout(reader_, buffer, size, timeout_ms);
  }
  int Write(const uint8_t* report, size_t length) override { return hid_write(writer_, report, length); }

 private:
  hid_device* reader_;
  hid_device* writer_;
};

class HidapiBackend final : public HidBackend {
 public:
  HidapiBackend() {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    hid_init();
#if defined(__APPLE__)
    hid_darwin_set_open_exclusive(0);  // the second handle of a device
#endif
  }

  std::vector<HidDeviceInfo> Enumerate() override {
    std::vector<HidDeviceInfo> devices;
    std::lock_guard<std::mutex> lock(GlobalMutex());
    // Zero vendor and product IDs make hid_enumerate list every HID device.
    hid_device_info* list = hid_enumerate(0, 0);
    // Copying may throw during allocation or UTF-8 conversion; the list is freed on both the
    // throwing and the normal path.
    try {
      for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        // An entry without a path could not be opened later, so it is skipped.
        if (d->path == nullptr) continue;
        HidDeviceInfo info;
        info.path = d->path;
        info.vendor_id = d->vendor_id;
        info.product_id = d->product_id;
        info.product = WideToUtf8(d->product_string);
        info.serial = WideToUtf8(d->serial_number);
        devices.push_back(std::move(info));
      }
    } catch (...) {
      hid_free_enumeration(list);
      throw;
    }
    hid_free_enumeration(list);
    return devices;
  }

  std::unique_ptr<HidHandle> Open(const std::string& path, OpenError& error) override {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    hid_device* reader = OpenOne(path, error);
    if (reader == nullptr) return nullptr;
    // If the writer cannot be opened, the reader that is already open is closed, and error holds
    // the writer's failure.
    hid_device* writer = OpenOne(path, error);
    if (writer == nullptr) {
      hid_close(reader);
      return nullptr;
    }
    // The reader is made blocking so hid_read_timeout honours its timeout; the writer is left as
    // opened.
    hid_set_nonblocking(reader, 0);
    return std::make_unique<HidapiHandle>(reader, writer);
  }

  ReportLayout Layout(const std::string& path) override {
#if defined(__linux__)
    return HidrawReportLayout(path);
#elif defined(_WIN32)
    return WindowsReportLayout(path);
#else
    (void)path;
    // Other systems get the default layout: 65-byte output reports and no report IDs.
    return {};
#endif
  }

 private:
  // Called with the global mutex held.
  static hid_device* OpenOne(const std::string& path, OpenError& error) {
    // errno is cleared first and saved right after the call, so only this open's failure counts.
    // EACCES or EPERM marks a permission failure. Without errno, the reason is hidapi's error
    // text, or a fixed text when that is empty.
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    const int err = errno;
    if (device != nullptr) return device;
    error.permission = err == EACCES || err == EPERM;
    if (err != 0) {
      error.reason = std::strerror(err);
    } else {
      error.reason = WideToUtf8(hid_error(nullptr));
      if (error.reason.empty()) error.reason = "the device could not be opened";
    }
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<HidBackend> MakeHidapiBackend() { return std::make_shared<HidapiBackend>(); }

// With a 16-bit wchar_t, a high surrogate followed by a low one is joined: 0xD83D 0xDE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Reading text[i + 1] stays in bounds because text[i] is
// not the terminator. The 0xFFFF mask keeps a signed wchar_t from sign-extending.
std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t cp = static_cast<uint32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      cp &= 0xFFFF;
      const uint32_t next = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
      if (cp >= 0xD800 && cp < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    sistem_my::Utf8Append(out, cp);
  }
  return out;
}

}  // namespace kvad_hid
