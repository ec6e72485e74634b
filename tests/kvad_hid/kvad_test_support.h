#pragma once
// Test helpers of the device link: a recording (and optionally answering)
// fake HID device, builders of well-formed reply lines, report delivery and
// a fixture that drives one worker thread by hand on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvad_hid/data_thread.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/records.h"
#include "sistem_my/clock.h"

namespace kvad_test {

using namespace kvad_hid;

// Records every output report and reassembles the command lines (without
// CR). A responder may answer a line with reply text, queued until taken.
class FakeDevice : public HidDevice {
 public:
  std::string product = "Tovi KVAD_01 HID";
  std::string serial = " 0042 ";
  uint16_t vendor = 0x1A2B;
  uint16_t product_id = 0x000C;
  int report_length = 65;
  bool fail_writes = false;
  std::function<std::string(const std::string& line)> responder;

  std::string ProductName() override { return product; }
  std::string SerialNumber() override { return serial; }
  uint16_t VendorID() override { return vendor; }
  uint16_t ProductID() override { return product_id; }
  int OutputReportByteLength() override { return report_length; }
  void SetNumInputBuffers(int) override {}
  void SetNumOverlappedBuffers(int) override {}
  void SetOnData(HidDataHandler) override {}

  bool WriteFile(const uint8_t* report, size_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.emplace_back(report, report + length);
    for (size_t i = 1; i < length; ++i) {
      if (report[i] == 0) continue;
      if (report[i] != '\r') {
        partial_ += static_cast<char>(report[i]);
        continue;
      }
      lines_.push_back(partial_);
      if (responder) replies_ += responder(partial_);
      partial_.clear();
    }
    return !fail_writes;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<std::vector<uint8_t>> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  std::string TakeReplies() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string r;
    r.swap(replies_);
    return r;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
    reports_.clear();
    partial_.clear();
  }
  size_t Count(const std::string& line) {
    const auto l = Lines();
    return static_cast<size_t>(std::count(l.begin(), l.end(), line));
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> reports_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string replies_;
};

// ---- Reply lines -------------------------------------------------------------

inline std::string Hex8(int32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", static_cast<uint32_t>(v));
  return b;
}

inline std::string WithCheckSum(const std::string& s) { return s + CheckSum(s) + "\r"; }

inline std::string ShortReply(char znak = '!') { return WithCheckSum(std::string(1, znak) + "00"); }

// Load and centre in thousandths.
inline std::string LoadLine(int32_t w, int32_t x, int32_t y) {
  return WithCheckSum("W:" + Hex8(w) + "X:" + Hex8(x) + "Y:" + Hex8(y));
}

inline std::string FilteredLine(int32_t wf, char stability) {
  return WithCheckSum("w:" + Hex8(wf) + std::string(1, stability));
}

inline std::string AdcLine(int32_t d1, int32_t d2, int32_t d3, int32_t d4) {
  return WithCheckSum(">" + Hex8(d1) + Hex8(d2) + Hex8(d3) + Hex8(d4));
}

// Body: "V" + date(6) + ":" + " " + version(5) + " " + "R" + config(7) + ":" + " " + revision.
inline std::string VersionLine(const std::string& date6, const std::string& version5,
                               const std::string& config7, char revision = '3') {
  return WithCheckSum("VV" + date6 + ": " + version5 + " R" + config7 + ": " +
                      std::string(1, revision));
}

inline std::string Signed9(int32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%+09d", v);
  return b;
}

// Sensitivities in hundredths, offsets in ten-thousandths.
inline std::string SensOsetLine(int32_t sx, int32_t sy, int32_t ox, int32_t oy) {
  return "SENSX" + Signed9(sx) + "Y" + Signed9(sy) + "OSETX" + Signed9(ox) + "Y" + Signed9(oy) +
         "\r";
}

// One 11-character calibration group of an integer: sign, 9 digits, exponent 0.
inline std::string Group(int64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%c%09lld0", v < 0 ? '-' : '+', static_cast<long long>(v < 0 ? -v : v));
  return b;
}

inline std::string CalibrationPacket(char k, const std::string& g1, const std::string& g2,
                                     const std::string& g3) {
  return WithCheckSum("!00RD" + std::string(1, k) + g1 + g2 + g3);
}

// Packet 5: PID, date and serial at their places inside the three groups.
inline std::string CalibrationPacket5(const std::string& pid4, const std::string& date6,
                                      const std::string& serial8) {
  const std::string g1 = "+00000" + pid4 + "0";    // frame 13-16
  const std::string g2 = "+000" + date6 + "0";     // frame 22-27
  const std::string g3 = "+0" + serial8 + "0";     // frame 31-38
  return CalibrationPacket('5', g1, g2, g3);
}

// The eight packets of a platform whose sensors sit at +-120 mm (x) and
// +-113 mm (y) with m = 0.0469725 each.
inline std::string CalibrationPackets(int32_t model = 11) {
  const int64_t m = 469725;     // 0.0469725 * 10^7
  const int64_t x = 56367049;   // 5.6367049 * 10^7
  const int64_t y = 53078971;
  return CalibrationPacket('1', Group(m), Group(m), Group(m)) +
         CalibrationPacket('2', Group(m), Group(x), Group(x)) +
         CalibrationPacket('3', Group(-x), Group(-x), Group(-y)) +
         CalibrationPacket('4', Group(y), Group(-y), Group(y)) +
         CalibrationPacket5("000C", "120324", "00001234") +
         CalibrationPacket('6', Group(10000000), Group(10000000), Group(10000000)) +
         CalibrationPacket('7', Group(10000000), Group(0), Group(0)) +
         CalibrationPacket('8', Group(0), Group(0), Group(model));
}

// ---- Input reports -------------------------------------------------------------

// Text in 64-byte platform reports: joystick bytes 0-8, text 9-62, buttons 63.
inline void DeliverPlatform(HidDevice& device, const std::string& text, uint8_t x = 0,
                            uint8_t y = 0, uint8_t buttons = 0) {
  size_t at = 0;
  do {
    uint8_t r[64] = {};
    r[1] = x;
    r[2] = y;
    r[63] = buttons;
    const size_t take = std::min<size_t>(54, text.size() - at);
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), take, r + 9);
    at += take;
    HidDataReceive(device, r, sizeof r);
  } while (at < text.size());
}

// Text in 64-byte receiver reports.
inline void DeliverReceiver(HidDevice& device, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += 64) {
    uint8_t r[64] = {};
    const size_t take = std::min<size_t>(64, text.size() - at);
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(at), take, r);
    HidDataReceive(device, r, sizeof r);
  }
}

// ---- A worker thread driven by hand ------------------------------------------------

class WorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    NameHIDScalesArr = NameHIDScalesDefault();
    KVAD_data_Thread_list_Create();
  }
  void TearDown() override { Drop(); }

  // A thread for the fake device, listed so that HidDataReceive reaches it.
  TKVAD_data_Thread& Make(const std::string& product = "Tovi KVAD_01 HID") {
    dev.product = product;
    return Attach(dev);
  }
  TKVAD_data_Thread& Attach(HidDevice& device) {
    Drop();
    th = std::make_unique<TKVAD_data_Thread>(&device, clock);
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    KVAD_data_Thread_list->Items.push_back(th.get());
    return *th;
  }
  void Drop() {
    if (!th) return;
    {
      std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
      auto& items = KVAD_data_Thread_list->Items;
      items.erase(std::remove(items.begin(), items.end(), th.get()), items.end());
    }
    th.reset();
  }

  bool IsReceiver() const { return th->NameHIDScales.TypeHID == TypeHIDToviKEY; }

  // The device's pending replies arrive.
  virtual void Deliver() {
    const std::string replies = dev.TakeReplies();
    if (replies.empty()) return;
    if (IsReceiver()) DeliverReceiver(dev, replies);
    else DeliverPlatform(dev, replies);
  }
  // Time moves on, input arrives, one pass runs.
  void Step(uint32_t ms = 1) {
    clock.advance(ms);
    Deliver();
    th->Pass();
  }
  void Steps(int n, uint32_t ms = 1) {
    for (int i = 0; i < n; ++i) Step(ms);
  }
  // Passes until the start-up sequence ends (or the fake-time limit).
  uint32_t RunUntilActive(uint32_t limit_ms = 60000, uint32_t ms = 1) {
    uint32_t elapsed = 0;
    while (!th->Active && elapsed < limit_ms) {
      Step(ms);
      elapsed += ms;
    }
    return elapsed;
  }
  // Raises a request as the device manager does.
  template <class F>
  void Request(F set) {
    {
      std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
      th->commands.N_itap = 0;
      th->commands.N_pop = 0;
      set(th->commands);
    }
    th->Wake();
  }

  sistem_my::FakeClock clock;
  FakeDevice dev;
  std::unique_ptr<TKVAD_data_Thread> th;
};

}  // namespace kvad_test
