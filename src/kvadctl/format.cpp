/*
 * Formats kvadctl's output text. Numbers go through to_chars, so no locale can change the decimal
 * point. JSON strings are left to sistem_my. Device texts are made fit for a terminal by escaping
 * their control bytes.
 */
#include "kvadctl/format.h"

#include <charconv>
#include <cmath>

#include "sistem_my/utf8.h"

namespace kvadctl {

void AppendNumber(std::string& out, long double value) {
  const double v = static_cast<double>(value);
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Both 0 and -0 compare equal to 0, so either one prints as "0".
  if (v == 0) {  // no "-0"
    out += '0';
    return;
  }
  char buf[32];
  // 32 bytes hold any double in general format with 15 significant digits, sign and exponent.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  out.append(buf, r.ptr);
}

std::string Number(long double value) {
  std::string s;
  AppendNumber(s, value);
  return s;
}

void AppendInt(std::string& out, int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendJsonString(std::string& out, std::string_view text) { sistem_my::AppendJsonString(out, text); }

std::string JsonString(std::string_view text) {
  std::string s;
  AppendJsonString(s, text);
  return s;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
#ifdef _WIN32
      case '\\': out += '\\'; break;  // the folder separator of every path
#else
      case '\\': out += "\\\\"; break;
#endif
      default:
        // Other control bytes and DEL become \x and two hex digits: byte 0x1B gives "\x1B".
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace kvadctl
