// kvadctl decode of a one-hour capture of a platform streaming 250 load
// lines per second (900,000 reports), written to a temporary file first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/kvadctl.h"

namespace {

// One hour at 250 reports per second: 3600 × 250 = 900,000.
constexpr int kReports = 3600 * 250;
// 1000 ms / 250 = 4 ms between report timestamps.
constexpr int kPeriodMs = 4;

std::string WithCheckSum(const std::string& s) { return s + kvad_hid::CheckSum(s) + "\r"; }

// Writes the 32-bit pattern of v as eight upper-case hex digits, so -1 gives FFFFFFFF; the ninth
// byte holds snprintf's terminator.
std::string Hex8(int32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", static_cast<uint32_t>(v));
  return b;
}

// A platform report as the platform sends it at 250 lines/s: joystick
// bytes, a load line with its filtered-load line, the button byte.
void Report(int i, uint8_t (&data)[64]) {
  // Bytes 1 and 2 cycle with i. For i = 7, byte 1 is -93 stored as 163, the load is 70007, X is
  // -7, and the filtered-load line ends in O because 7 % 7 == 0. Byte 63 is 0x10 on every third
  // report.
  std::fill(std::begin(data), std::end(data), uint8_t{0});
  data[1] = static_cast<uint8_t>(i % 200 - 100);
  data[2] = static_cast<uint8_t>(i % 120);
  const std::string text = WithCheckSum("W:" + Hex8(70000 + i % 5000) + "X:" + Hex8(-(i % 1500)) +
                                        "Y:" + Hex8(i % 900)) +
                           WithCheckSum("w:" + Hex8(70000) + (i % 7 == 0 ? "O" : "S"));
  std::copy(text.begin(), text.end(), data + 9);
  data[63] = static_cast<uint8_t>(i % 3 == 0 ? 0x10 : 0);
}

// The capture file, removed when the program ends.
struct TempCapture {
  std::string path;
  // The error_code overload keeps a failed removal from throwing at program exit.
  ~TempCapture() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// The static local builds the file once, on the first call. PLATECONF_TEST_TMP replaces the
// temporary folder. The header is written first, then each report stamped i × 4 ms.
const std::string& CapturePath() {
  static const TempCapture capture{[] {
    const char* dir = std::getenv("PLATECONF_TEST_TMP");
    std::filesystem::path p = dir != nullptr ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(p);
    p /= "bench_kvadctl_hour.cap";
    std::ofstream file(p, std::ios::binary | std::ios::trunc);
    kvad_hid::sim::CaptureHeader header;
    header.name = "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000001)";
    header.kind = kvad_hid::TypeHIDKVAD;
    file << kvad_hid::sim::CaptureHeaderText(header);
    std::string lines;
    uint8_t data[64];
    for (int i = 0; i < kReports; ++i) {
      Report(i, data);
      kvad_hid::sim::AppendCaptureReport(lines, int64_t{i} * kPeriodMs, data, sizeof data);
      // Text is written out once it passes 1 MiB (1,048,576 bytes), so the buffer never holds the
      // whole hour.
      if (lines.size() > (1 << 20)) {
        file << lines;
        lines.clear();
      }
    }
    file << lines;
    // The ofstream closes when the lambda returns, so the file is complete before decode opens it.
    return p.string();
  }()};
  return capture.path;
}

// Counts what is written and keeps nothing.
class CountingBuf final : public std::streambuf {
 public:
  uint64_t bytes = 0;

 protected:
  // Returning n tells the stream every character was accepted, so it never enters a failed state.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<uint64_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

void BM_DecodeOneHour(benchmark::State& state) {
  // Called before the timed loop, so writing the capture on first use is not measured.
  const std::string& path = CapturePath();
  uint64_t bytes = 0;
  for (auto _ : state) {
    CountingBuf sink;
    std::ostream out(&sink);
    std::ostringstream err;
    const char* argv[] = {"kvadctl", "decode", path.c_str()};
    const int code = kvadctl::kvadctl_main(3, argv, out, err);
    if (code != 0) state.SkipWithError(err.str().c_str());
    // Only the last iteration's byte count is kept; each pass decodes the same file.
    bytes = sink.bytes;
  }
  state.counters["reports"] = kReports;
  // Counts bytes written to the stream, in millions.
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_DecodeOneHour)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
