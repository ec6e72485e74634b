#pragma once
// The host side as the sim tests see it, written apart from the simulator:
// output reports from a text, input reports split into lines and joystick
// bytes, frame helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kvad_hid/hid_device.h"
#include "kvad_hid/protocol.h"

namespace simtest {

// Writes a text as the host does: report ID 0, up to 60 characters per
// 65-byte report. False when a write fails.
inline bool Send(kvad_hid::HidDevice& dev, const std::string& text) {
  size_t pos = 0;
  do {
    uint8_t report[65] = {0};
    for (size_t i = 1; i <= 60 && pos < text.size(); ++i) report[i] = static_cast<uint8_t>(text[pos++]);
    if (!dev.WriteFile(report, sizeof report)) return false;
  } while (pos < text.size());
  return true;
}

// A line with its checksum (for "$"/"#" commands) and CR.
inline std::string Cmd(const std::string& line) { return line + kvad_hid::CheckSum(line) + "\r"; }

// Collects what a device sends.
struct Host {
  explicit Host(bool platform = true) : platform(platform) {}

  kvad_hid::HidDataHandler Handler() {
    return [this](kvad_hid::HidDevice&, const uint8_t* d, size_t n) { Take(d, n); };
  }

  void Take(const uint8_t* d, size_t n) {
    ++reports;
    sizes.push_back(n);
    if (platform) {
      joy_x.push_back(static_cast<int8_t>(n > 1 ? d[1] : 0));
      joy_y.push_back(static_cast<int8_t>(n > 2 ? d[2] : 0));
      buttons.push_back(n >= 64 ? d[63] : 0);
    }
    std::string text;
    const size_t end = platform ? (n > 0 ? n - 1 : 0) : n;
    for (size_t i = platform ? 9 : 0; i < end; ++i) {
      if (d[i] != 0) text += static_cast<char>(d[i]);
    }
    text_reports += text.empty() ? 0 : 1;
    report_texts.push_back(text);
    raw += text;
    for (char c : text) {
      if (c == '\r') {
        lines.push_back(partial);
        partial.clear();
      } else {
        partial += c;
      }
    }
  }

  // Lines of a given length whose first characters are `prefix`.
  std::vector<std::string> Frames(const std::string& prefix, size_t length) const {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.size() == length && l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
  }

  void Clear() { *this = Host(platform); }

  bool platform;
  size_t reports = 0;
  size_t text_reports = 0;
  std::vector<size_t> sizes;
  std::vector<int8_t> joy_x, joy_y;
  std::vector<uint8_t> buttons;
  std::vector<std::string> report_texts;
  std::string raw;
  std::string partial;
  std::vector<std::string> lines;
};

// True when the last two characters are the checksum of everything before.
inline bool ChecksumOk(const std::string& frame) {
  if (frame.size() < 3) return false;
  return frame.substr(frame.size() - 2) == kvad_hid::CheckSum(frame.substr(0, frame.size() - 2));
}

// An 8-digit two's-complement hex field.
inline int32_t Hex(const std::string& s) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::stoul(s, nullptr, 16)));
}

inline std::string Hex8(int32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace simtest
