/*
 * Decodes and encodes UTF-8, maps Latin and Russian letters to upper case, compares texts ignoring
 * that case and writes JSON strings. Utf8Next is the stepper the other functions share. Callers
 * move forward by the length it returns, and that length is 1 on a malformed byte, so every loop
 * makes progress and bad bytes are handled one at a time.
 */
#include "sistem_my/utf8.h"

namespace sistem_my {

bool Utf8Next(std::string_view s, size_t pos, uint32_t& cp, size_t& len) {
  // The caller must ensure pos < s.size(), since s[pos] is read without a check.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  len = 1;
  cp = b0;
  if (b0 < 0x80) return true;
  size_t need;
  uint32_t min;
  // C0, C1 and F5..FF are rejected as lead bytes: the first two only begin overlong forms, and the
  // rest would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    min = 0x80;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    min = 0x800;
    cp = b0 & 0x0Fu;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    min = 0x10000;
    cp = b0 & 0x07u;
  } else {
    return false;
  }
  if (s.size() - pos <= need) {  // truncated sequence
    cp = b0;
    return false;
  }
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0u) != 0x80u) {
      cp = b0;
      return false;
    }
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Overlong forms and surrogates fail here; for example E0 80 80 decodes to 0, which is below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = b0;
    return false;
  }
  len = need + 1;
  return true;
}

void Utf8Append(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: Ё, U+0401, becomes D0 81.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint32_t UpperRusLat(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  // а..я are U+0430..U+044F, and their capitals lie 0x20 lower.
  if (cp >= 0x0430 && cp <= 0x044F) return cp - 0x20;  // а..я
  if (cp == 0x0451) return 0x0401;                      // ё
  return cp;
}

bool SameTextRusLat(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t ca, cb;
    size_t la, lb;
    const bool va = Utf8Next(a, i, ca, la);
    const bool vb = Utf8Next(b, j, cb, lb);
    // A valid character never equals a malformed byte.
    if (va != vb) return false;
    if (va ? UpperRusLat(ca) != UpperRusLat(cb) : ca != cb) return false;
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = 1;
    if (!Utf8Next(text, i, cp, len)) {
      out += "\xEF\xBF\xBD";
      i += len;
      continue;
    }
    // Multibyte characters need no escaping and are copied unchanged.
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace sistem_my
