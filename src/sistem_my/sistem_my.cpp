// FloatToStr_Format (Digits, Width, Mark, value):
//   Digits ≤ 0 rounds to a multiple of 10^Digits (ties to even); the plain
//   decimal text then gets Mark ("." or ",", anything else keeps the locale's
//   mark), zeros up to |Digits| decimals, and zeros after the sign up to Width
//   integer digits.
#include "sistem_my/paths.h"
#include "sistem_my/sistem_my.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "sistem_my/clock.h"
#include "sistem_my/locale.h"
#include "sistem_my/utf8.h"

#ifdef _WIN32
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#endif

namespace sistem_my {

std::unique_ptr<TGetTickCount64MY_list_t> GetTickCount64MY_list;

int64_t GetTickCount64MY(int64_t& last) {
  const uint64_t tick = clock().ticks();
  const uint64_t prev = static_cast<uint64_t>(last);
  // Keep the wraps counted so far; one more when the tick went backwards.
  uint64_t value = (prev & ~uint64_t{0xFFFFFFFF}) | tick;
  // The new tick replaces the low 32 bits of `last`, and a result below `last` means the counter
  // wrapped. Example: last 0x1FFFFFFF0 and tick 0x10 give 0x100000010, which is smaller, so 2^32
  // is added to reach 0x200000010.
  if (value < prev) value += uint64_t{1} << 32;
  last = static_cast<int64_t>(value);
  return last;
}

void sistem_my_Start() {
  // A second call keeps the existing list and its stored tick state.
  if (GetTickCount64MY_list) return;
  GetTickCount64MY_list = std::make_unique<TGetTickCount64MY_list_t>();
  GetTickCount64MY_list->items.push_back(std::make_unique<TGetTickCount64MY_save_last>());
}

void sistem_my_Stop() {
  if (!GetTickCount64MY_list) return;
  {
    std::lock_guard<std::mutex> lock(GetTickCount64MY_list->lock);
    GetTickCount64MY_list->items.clear();
  }
  // The mutex lives inside the list object, so the lock must end with the block above before the
  // list and its mutex are destroyed.
  GetTickCount64MY_list.reset();
}

int64_t DateTimeToMs(double value) {
  if (std::isnan(value)) return 0;
  // Example: 0.5 days gives 43200000 ms. nearbyint follows the current rounding mode, which is
  // ties to even by default.
  const long double ms = std::nearbyint(static_cast<long double>(value) * 86400000.0L);
  // 9.2233720368547758e18 is 2^63. Values at or past either bound are clamped rather than
  // converted.
  if (ms >= 9.2233720368547758e18L) return std::numeric_limits<int64_t>::max();
  if (ms <= -9.2233720368547758e18L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

std::string IsoLocalTime(double ole_date) {
  using namespace std::chrono;
  // Example: 25569.5 becomes 2209204800000 ms. Taking away 25569 days leaves 12 hours, so the text
  // is 1970-01-01T12:00:00.
  const int64_t ms = DateTimeToMs(ole_date);
  const auto t = sys_time<milliseconds>(milliseconds(ms)) - days(25569);  // 1899-12-30 → 1970-01-01
  // Using floor, not truncation, keeps the time of day non-negative before 1970. For instance
  // -0.25 (1899-12-29 18:00) floors to the previous day with 18 hours left. No time zone is
  // applied; the value is formatted as given.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(floor<seconds>(t - day));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string_view Trim(std::string_view text) {
  // Spaces and every control byte count as blank. The bytes of multibyte UTF-8 sequences are 0x80
  // or above, so they are never trimmed.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses a trimmed number: [sign] digits [mark digits] [E [sign] digits], the
// first "." or "," (or the locale's own mark) being the decimal mark.
bool ParseFloat(std::string_view text, long double& out) {
  text = Trim(text);
  // Empty text is no number, and the length cap bounds the copy built below.
  if (text.empty() || text.size() > 4096) return false;
  const char locale_mark = DecimalMark();
  std::string norm;
  norm.reserve(text.size());
  size_t i = 0;
  // A '-' is copied but a '+' is dropped, because from_chars accepts no leading plus sign.
  if (text[i] == '+' || text[i] == '-') {
    if (text[i] == '-') norm += '-';
    ++i;
  }
  size_t mantissa_digits = 0;
  bool mark_seen = false;
  // Only the first mark counts. A second one ends the loop and the check below rejects it, so
  // "1.2.3" and "1,000.5" both fail.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      norm += c;
      ++mantissa_digits;
    } else if (!mark_seen && (c == '.' || c == ',' || c == locale_mark)) {
      norm += '.';
      mark_seen = true;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    norm += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) norm += text[i++];
    size_t exp_digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exp_digits) norm += text[i];
    // The exponent needs at least one digit and must end the text, so "1e", "1e+" and "1e5x" all
    // fail.
    if (exp_digits == 0 || i != text.size()) return false;
  }
  long double value = 0;
#ifdef _WIN32
  // MinGW's from_chars rounds long doubles to double precision; strtold is
  // exact but reads the C run time's decimal mark.
  const char* crt_mark = std::localeconv()->decimal_point;
  // The normalized '.' is swapped for the run time's mark, but only when that mark is a single
  // character.
  if (crt_mark && crt_mark[0] && !crt_mark[1]) std::replace(norm.begin(), norm.end(), '.', crt_mark[0]);
  char* end = nullptr;
  errno = 0;
  value = std::strtold(norm.c_str(), &end);
  if (errno == ERANGE || end != norm.c_str() + norm.size()) return false;
#else
  const auto res = std::from_chars(norm.data(), norm.data() + norm.size(), value);
  if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) return false;
#endif
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

// 15 significant digits of a finite non-zero value: the digits without
// trailing zeros and the decimal exponent of the first one.
void Digits15(long double value, std::string& digits, int& exponent) {
  char buf[64];
  // Precision 14 in scientific form gives 15 significant digits. For example 1234.5 yields
  // "1.23450000000000e+03", which becomes digits "12345" and exponent 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = s.find('e');
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (IsDigit(s[i])) digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  exponent = 0;
  // from_chars accepts no '+', so a plus after 'e' is skipped, while a minus stays part of the
  // number read.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
}

// Any mark other than ',' pairs with ','.
char OtherMark(char mark) { return mark == ',' ? '.' : ','; }

}  // namespace

long double StrToFloat_MY(std::string_view text) {
  long double value = 0;
  // The message quotes at most the first 64 characters of the text.
  if (!ParseFloat(text, value))
    throw std::invalid_argument("'" + std::string(text.substr(0, 64)) + "' is not a valid number");
  return value;
}

long double StrToFloatDef_MY(std::string_view text, long double Default) {
  long double value = 0;
  return ParseFloat(text, value) ? value : Default;
}

int32_t StrToIntDef_MY(std::string_view text, int32_t Default) {
  text = Trim(text);
  size_t i = 0;
  bool negative = false;
  // Only one sign is taken. A second one reaches from_chars, which reads no sign for unsigned
  // values, so "--5" gives Default.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // Example: "-$10" reads 0x10 and returns -16.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, or a bare "$" or "0x", has no digits and gives Default.
  if (i >= text.size()) return Default;
  uint64_t value = 0;
  const auto res = std::from_chars(text.data() + i, text.data() + text.size(), value, base);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return Default;
  if (base == 16) {
    // Hexadecimal covers the whole 32-bit pattern ($FFFFFFFF is -1).
    if (value > 0xFFFFFFFFu) return Default;
    const auto bits = static_cast<uint32_t>(value);
    // The negation is done on the unsigned pattern, so "-$1" becomes 0xFFFFFFFF, which is -1.
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  if (negative) {
    // The negative bound is one larger than the positive one: "-2147483648" is accepted, while
    // "2147483648" gives Default.
    if (value > uint64_t{1} << 31) return Default;
    return static_cast<int32_t>(-static_cast<int64_t>(value));
  }
  if (value > 0x7FFFFFFFu) return Default;
  return static_cast<int32_t>(value);
}

int32_t HexToInt_MY(std::string_view text) {
  // Upper-casing first lets lower-case digits and a trailing 'h' through. The suffix is removed
  // once only, and empty text or the suffix alone yields 0.
  std::string s = UpperCase_RusLat(text);
  if (!s.empty() && s.back() == 'H') s.pop_back();
  uint32_t result = 0;
  for (const char c : s) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return 0;
    // Unsigned arithmetic wraps, so with more than eight digits only the last eight count.
    // "FFFFFFFF" returns -1.
    result = result * 16u + digit;
  }
  return static_cast<int32_t>(result);
}

std::string UpperCase_RusLat(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len;
    // A malformed byte comes back with length 1 and is copied unchanged, as is any character the
    // mapping leaves alone.
    if (Utf8Next(text, i, cp, len) && UpperRusLat(cp) != cp) Utf8Append(out, UpperRusLat(cp));
    else out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string FloatToStr_MY(long double value, char mark) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Both zeros give "0", since -0 compares equal to 0.
  if (value == 0) return "0";
  std::string digits;
  int e = 0;
  Digits15(value, digits, e);
  std::string out = value < 0 ? "-" : "";
  // Exponent form is used outside the range from 1e-5 up to below 1e15. For example 1e20 gives
  // "1E20", and 1.5e-7 gives "1,5E-7" with a comma mark.
  if (e >= 15 || e < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += mark;
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(e);
  } else if (e >= 0) {
    const size_t int_len = static_cast<size_t>(e) + 1;
    // Whole numbers are padded with zeros: 100 has digits "1" and exponent 2, so int_len 3 yields
    // "100".
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      // 1234.5 has int_len 4, so the text is "1234", then the mark, then "5".
      out.append(digits, 0, int_len);
      out += mark;
      out.append(digits, int_len);
    }
  } else {
    // Example: 0.00015 has digits "15" and exponent -4, giving "0", the mark, three zeros, then
    // "15".
    out += '0';
    out += mark;
    out.append(static_cast<size_t>(-e - 1), '0');
    out += digits;
  }
  return out;
}

std::string FloatToStr_MY(long double value) { return FloatToStr_MY(value, DecimalMark()); }

std::string FloatToStr_NoExp(long double value) {
  const std::string general = FloatToStr_MY(value);
  const size_t epos = general.find('E');
  if (epos == std::string::npos) return general;
  try {
  // Rewrite "d[,ddd]E±n" without the exponent.
  std::string text = general;
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t ep = text.find('E');
  std::string mantissa = text.substr(0, ep);
  // If stoi throws, the catch below returns the general text.
  const int n = std::stoi(text.substr(ep + 1));
  const size_t mark_pos = mantissa.find_first_of(".,");
  // A single-digit mantissa has no mark, so the locale's mark is used for the zeros-after-point
  // form.
  const char mark = mark_pos == std::string::npos ? DecimalMark() : mantissa[mark_pos];
  const size_t before = mark_pos == std::string::npos ? mantissa.size() : mark_pos;
  const size_t after = mark_pos == std::string::npos ? 0 : mantissa.size() - mark_pos - 1;
  if (mark_pos != std::string::npos) mantissa.erase(mark_pos, 1);
  std::string out;
  if (n < 0) {
    out = "0";
    out += mark;
    // The general form has one digit before the mark and uses exponents only below -5, so -n
    // always exceeds `before`. Example: "1,5E-7" gives "0,", six zeros and "15".
    out.append(static_cast<size_t>(-n) - before, '0');
    out += mantissa;
  } else {
    out = mantissa;
    // Exponent form starts at 15, with at most 14 digits after the mark, so the zero count stays
    // positive. Example: "1,5E20" gives "15" followed by 19 zeros.
    out.append(static_cast<size_t>(n) - after, '0');
  }
  return negative ? "-" + out : out;
  } catch (...) {
    sistem_my::Caught();
    return general;
  }
}

std::string FloatToStr_Format(int32_t Digits, int32_t Width, char Mark, long double value) {
  // Beyond these bounds the request is nonsense; fall back to the plain text.
  if (Digits < -60 || Digits > 60 || Width > 1000) return FloatToStr_NoExp(value);
  long double rounded = value;
  if (Digits <= 0 && std::isfinite(value)) {
    // Example: Digits -1 with 0.25 gives scale 10. Then 2.5 rounds to 2 under default
    // ties-to-even, so the value becomes 0.2.
    const long double scale = std::pow(10.0L, static_cast<long double>(-Digits));
    const long double scaled = std::nearbyint(value * scale);
    rounded = scaled / scale;
    // If the scale or the product overflows, the text of the unrounded value is returned.
    if (!std::isfinite(rounded)) return FloatToStr_NoExp(value);
  }
  std::string s = FloatToStr_NoExp(rounded);
  // "INF" and "NAN" get no padding.
  if (!std::isfinite(rounded)) return s;
  const char locale_mark = DecimalMark();
  size_t p = s.find(locale_mark);
  if (p == std::string::npos) p = s.find(OtherMark(locale_mark));
  // p = 0 stands for no mark. The text starts with a digit or '-', so a mark is never at position
  // 0.
  if (p == std::string::npos) p = 0;
  const bool mark_given = Mark == '.' || Mark == ',';
  // An explicit '.' or ',' replaces whichever mark was found; any other Mark leaves it as it is.
  if (p > 0 && mark_given) s[p] = Mark;
  const size_t sign = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const size_t decimals = static_cast<size_t>(Digits < 0 ? -Digits : Digits);
  if (p > 0) {
    const size_t have = s.size() - p - 1;
    // Example: Digits -3 and 1.5 give "1,5", which has one decimal, so "00" is appended to make
    // "1,500".
    if (have < decimals) s.append(decimals - have, '0');
  } else if (Digits < 0) {
    // A whole result gains a mark and the zeros: Digits -2 with 2 gives "2,00" when the chosen
    // mark is ','.
    s += mark_given ? Mark : locale_mark;
    s.append(decimals, '0');
  }
  const size_t int_digits = (p > 0 ? p : s.size()) - sign;
  // Zeros go in after the sign: "-1,500" with Width 4 becomes "-0001,500".
  if (Width > 0 && int_digits < static_cast<size_t>(Width))
    s.insert(sign, static_cast<size_t>(Width) - int_digits, '0');
  return s;
}

std::filesystem::path PathFromUtf8(std::string_view name) {
  // The char8_t constructor reads the bytes as UTF-8, whatever the narrow code page is.
  std::filesystem::path p(std::u8string(name.begin(), name.end()));
#ifdef _WIN32
  // On Windows, forward slashes become backslashes.
  p.make_preferred();
#endif
  return p;
}

bool IsVerbatimPath(std::string_view name) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Matches the "\\?\" and "\\.\" prefixes, with either kind of slash in each place.
  return name.size() >= 4 && sep(name[0]) && sep(name[1]) && (name[2] == '?' || name[2] == '.') && sep(name[3]);
}

std::filesystem::path AbsoluteFolder(std::string_view name) {
  const std::filesystem::path named = PathFromUtf8(name);
  // Paths with these prefixes are returned as named, neither made absolute nor normalized.
  if (IsVerbatimPath(name)) return named;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(named, ec);
  // If absolute() fails, the name is still normalized: "a/./b/../c" becomes "a/c".
  return (ec ? named : folder).lexically_normal();
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::string SqliteFileUri(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = !path.empty() && path.front() == '/' ? "file://" : "file:";
  for (const unsigned char c : path) {
    // Every other byte is percent-encoded, including '?', '#', '%', spaces, backslashes and each
    // byte of multibyte UTF-8. So "é" becomes "%C3%A9", and SQLite never reads a query part from
    // the name.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '-' || c == '_' || c == ':';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::FILE* OpenNewFile(const std::filesystem::path& path) {
  // Exclusive creation: never truncates a file that appeared meanwhile.
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wbx");
#else
  // The "x" flag makes fopen fail when the file already exists.
  return std::fopen(path.c_str(), "wbx");
#endif
}

bool CheckInputFile(const std::string& path_utf8, std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(PathFromUtf8(path_utf8), ec);
  // status follows links, so a dangling link fails here as missing, and so does any error.
  if (ec || !fs::exists(st)) {
    reason = "cannot open the file";
    return false;
  }
  if (fs::is_directory(st)) {
    reason = "a folder, not a file";
    return false;
  }
  if (!fs::is_regular_file(st)) {
    reason = "not a regular file (a pipe, a device or a socket)";
    return false;
  }
  return true;
}

bool CreateFile_Unicode(const std::string& FileName) {
  try {
    namespace fs = std::filesystem;
    if (FileName.empty()) return false;
    const fs::path path = PathFromUtf8(FileName);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present. An error also
    // gives a type other than not_found, which refuses too.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return false;
    // A bare name is checked against the current folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) return false;
    std::FILE* f = OpenNewFile(path);
    if (!f) return false;
    const unsigned char bom[2] = {0xFF, 0xFE};
    const bool written = std::fwrite(bom, 1, 2, f) == 2;
    // Both results are checked because a buffered write error may show only at fclose. On failure
    // the file is removed so no partial file remains.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
      fs::remove(path, ec);
      return false;
    }
    return fs::exists(path, ec);
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

double ReadFloat_MY(TIniReader& ini, std::string_view Section, std::string_view Ident,
                    double Default) {
  try {
    // A missing key reads as empty text, and the parse turns that into Default.
    const std::string text = ini.ReadString(Section, Ident, "");
    return static_cast<double>(StrToFloatDef_MY(Trim(text), Default));
  } catch (...) {
    sistem_my::Caught();
    return Default;
  }
}

}  // namespace sistem_my
