#pragma once
// A fresh folder per test under the build's test folder, removed afterwards,
// and small file helpers.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sistem_my/sistem_my.h"

namespace test_util {

class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("PLATECONF_TEST_TMP");
    path_ = (base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
            ("t" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The folder as UTF-8 with a trailing separator, as Dir_prog holds it.
  std::string dir() const { return sistem_my::PathToUtf8(path_) + "/"; }
  std::string file(const std::string& name) const { return dir() + name; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& name) {
  std::ifstream in(sistem_my::PathFromUtf8(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(sistem_my::PathFromUtf8(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names of the entries of `folder` other than those in `keep`.
inline std::vector<std::string> OtherFiles(const std::filesystem::path& folder, std::initializer_list<std::string> keep) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
  }
  return out;
}

// UTF-16 text as little-endian bytes with the byte-order mark.
inline std::string Utf16LE(std::u16string_view text, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (const char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

inline std::string Utf16BE(std::u16string_view text) {
  std::string out = "\xFE\xFF";
  for (const char16_t c : text) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

// Windows-1251 bytes of ASCII and Russian letters.
inline std::string Cp1251(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c >= 0x410 && c <= 0x44F) out += static_cast<char>(0xC0 + (c - 0x410));
    else if (c == 0x451) out += '\xB8';
    else if (c == 0x401) out += '\xA8';
    else out += '?';
  }
  return out;
}

}  // namespace test_util
