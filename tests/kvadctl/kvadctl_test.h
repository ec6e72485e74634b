/*
 * These helpers are shared by the kvadctl suites. Kvadctl runs kvadctl_main in-process with string
 * streams and times it on the process clock. TempDir gives each test an emptied folder, and
 * ParseCsv checks output strictly against RFC 4180. The remaining functions build capture lines
 * and the expected JSON lines of decode. ScaledClock can be installed as the process clock, so
 * waits counted in its ticks pass faster than real time.
 */
#pragma once
// Running kvadctl in-process, temporary folders, a strict CSV reader and
// builders of capture lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/kvadctl.h"
#include "sistem_my/clock.h"

namespace kvadctl_test {

// Milliseconds that pass `scale` times faster than real ones.
class ScaledClock final : public sistem_my::Clock {
 public:
  explicit ScaledClock(int scale) : scale_(scale), start_(std::chrono::steady_clock::now()) {}
  // Ticks start at 1000 and advance in scaled whole milliseconds.
  uint32_t ticks() override { return static_cast<uint32_t>(1000 + Elapsed()); }
  // Reads in days: 46000.5 plus elapsed milliseconds over 86400000 per day, so 43200000 scaled ms
  // later it reads 46001.0.
  double now() override { return 46000.5 + static_cast<double>(Elapsed()) / 86400000.0; }

 private:
  int64_t Elapsed() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    // Real microseconds times the scale, divided by 1000, give scaled milliseconds: at scale 4,
    // 2500 µs real gives 10 ms.
    return us.count() * scale_ / 1000;
  }
  const int scale_;
  const std::chrono::steady_clock::time_point start_;
};


// How many times faster than real time the suites' clock runs:
// KVADCTL_TEST_SCALE (1-20), default 4.
inline int TestScale() {
  const char* s = std::getenv("KVADCTL_TEST_SCALE");
  const int v = s != nullptr ? std::atoi(s) : 4;
  // atoi gives 0 for text that is not a number, so that case and any value outside 1 to 20 fall
  // back to 4.
  return v >= 1 && v <= 20 ? v : 4;
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
  // Measured with sistem_my::clock(), so it is in scaled milliseconds while a ScaledClock is
  // installed.
  uint32_t ms = 0;  // on the process clock
};

inline Result Kvadctl(std::vector<std::string> args, const kvadctl::Hooks& hooks = {}) {
  // argv[0] is "kvadctl". The pointers collected below point into the strings of args, which stays
  // alive until kvadctl_main returns.
  args.insert(args.begin(), "kvadctl");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  std::ostringstream err;
  Result r;
  const uint32_t start = sistem_my::clock().ticks();
  r.code = kvadctl::kvadctl_main(static_cast<int>(argv.size()), argv.data(), out, err, hooks);
  // Elapsed ticks between start and end of the run.
  r.ms = sistem_my::TickDiff(sistem_my::clock().ticks(), start);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh folder below the test's temporary folder.
inline std::string TempDir(const std::string& name) {
  const char* base = std::getenv("PLATECONF_TEST_TMP");
  std::filesystem::path p = base != nullptr ? base : std::filesystem::temp_directory_path();
  p /= "kvadctl_" + name;
  // The folder is emptied first, so files left by an earlier run of a test with the same name
  // cannot affect this one.
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// RFC 4180, strictly: records end with CRLF, fields are plain or quoted
// with doubled quotes inside. False on anything else.
inline bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& rows) {
  rows.clear();
  size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      // A quoted field runs to its closing quote. A doubled quote adds one quote, and text that
      // ends inside the quotes fails.
      if (i < text.size() && text[i] == '"') {
        for (++i;; ++i) {
          if (i >= text.size()) return false;
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              ++i;
            } else {
              ++i;
              break;
            }
          } else {
            field += text[i];
          }
        }
      } else {
        // An unquoted field stops at a comma, CR, quote or LF; a quote or a bare LF there fails,
        // so a"b and LF-only line ends are rejected.
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '"' && text[i] != '\n') {
          field += text[i++];
        }
        if (i < text.size() && (text[i] == '"' || text[i] == '\n')) return false;
      }
      row.push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      // After a field only a comma or CRLF may follow: "a,b\r\n" yields one row {"a","b"}, while
      // "a,b" without CRLF reaches the return false below.
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
        i += 2;
        break;
      }
      return false;  // a record must end with CRLF
    }
    // Every row must have as many fields as the first. Empty text gives no rows and true.
    if (!rows.empty() && row.size() != rows.front().size()) return false;
    rows.push_back(std::move(row));
  }
  return true;
}

// ---- Capture lines ---------------------------------------------------------

inline std::string Checked(const std::string& body) { return body + kvad_hid::CheckSum(body) + "\r"; }

inline std::string Hex8(int32_t v) {
  char b[9];
  // The cast keeps the two's-complement bits, so -1 prints as FFFFFFFF; b holds the eight digits
  // plus the terminating NUL.
  std::snprintf(b, sizeof b, "%08X", static_cast<uint32_t>(v));
  return b;
}

// One platform report (64 data bytes) carrying `text` in bytes 9 to 62.
inline std::string PlatformLine(int64_t t, const std::string& text, uint8_t x = 0, uint8_t y = 0,
                                uint8_t buttons = 0) {
  // Byte 0 and bytes 3 to 8 stay zero; x and y go in bytes 1 and 2, and the buttons in byte 63.
  uint8_t data[64] = {0};
  data[1] = x;
  data[2] = y;
  // Text longer than 54 bytes is cut at byte 62.
  for (size_t i = 0; i < text.size() && i < 54; ++i) data[9 + i] = static_cast<uint8_t>(text[i]);
  data[63] = buttons;
  std::string line;
  kvad_hid::sim::AppendCaptureReport(line, t, data, sizeof data);
  return line;
}

// One receiver report: text from byte 0, zero padded to 64 bytes.
inline std::string ReceiverLine(int64_t t, const std::string& text) {
  uint8_t data[64] = {0};
  // Text longer than 64 bytes is cut.
  for (size_t i = 0; i < text.size() && i < 64; ++i) data[i] = static_cast<uint8_t>(text[i]);
  std::string line;
  kvad_hid::sim::AppendCaptureReport(line, t, data, sizeof data);
  return line;
}

// ---- Expected JSON lines of decode ------------------------------------------

inline constexpr const char* kNoButtons = "[false,false,false,false,false,false,false,false]";

inline std::string Joystick(int N, int t, int X = 0, int Y = 0, const std::string& buttons = kNoButtons) {
  // Values are concatenated without JSON escaping, and the result is compared verbatim with
  // decode's lines, so field order and spacing must match exactly.
  return "{\"type\":\"joystick\",\"N\":" + std::to_string(N) + ",\"t_ms\":" + std::to_string(t) +
         ",\"X\":" + std::to_string(X) + ",\"Y\":" + std::to_string(Y) + ",\"Button\":" + buttons + "}";
}

inline std::string Param(const std::string& name, const std::string& value) {
  // value is inserted raw, so a string value must be passed already quoted, as in Param("version",
  // "\"02.15\"").
  return "{\"type\":\"parameter\",\"name\":\"" + name + "\",\"value\":" + value + "}";
}

inline std::string Stamped(const std::string& name, int N, const std::string& value) {
  return "{\"type\":\"parameter\",\"name\":\"" + name + "\",\"N\":" + std::to_string(N) + ",\"value\":" + value + "}";
}

}  // namespace kvadctl_test
