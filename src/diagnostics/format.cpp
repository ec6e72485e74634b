/*
 * Locale-independent formatting of numbers and padded columns for the diagnostics reports.
 */
#include "diagnostics/format.h"

#include <charconv>
#include <cmath>

#include "sistem_my/utf8.h"

namespace diagnostics {

std::string Fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "-";
  // A value that would round to zero prints as zero: -0.04 with 1 decimal is below 0.05 and
  // becomes "0.0".
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // no "-0.0"
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "-";
  return std::string(buf, r.ptr);
}

// Example: 1.5 formats as "1.500000" and is trimmed to "1.5"; 2 becomes "2".
std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  std::string s = Fixed(v, 6);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

std::string JsonString(std::string_view s) {
  std::string out;
  sistem_my::AppendJsonString(out, s);
  return out;
}

std::string Pad(const std::string& s, size_t width) {
  size_t chars = 0;
  for (const char c : s) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), that is, code points. A
    // string at or beyond the width still gets one blank after it.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return chars >= width ? s + " " : s + std::string(width - chars, ' ');
}

}  // namespace diagnostics
