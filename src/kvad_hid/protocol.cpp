#include "kvad_hid/protocol.h"

#include <cfenv>
#include <cmath>

namespace kvad_hid {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Round to nearest, ties to even, whatever the current rounding mode is.
long double RoundHalfEven(long double v) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyint(v);
  std::fesetround(saved);
  return r;
}

// The last `width` decimal digits of a non-negative integral value, zero padded.
std::string LastDigits(long double integral, int width) {
  std::string out(static_cast<size_t>(width), '0');
  long double rest = std::fmod(integral, std::pow(10.0L, width));
  for (int i = width - 1; i >= 0 && rest > 0; --i) {
    const long double digit = std::fmod(rest, 10.0L);
    out[static_cast<size_t>(i)] = static_cast<char>('0' + static_cast<int>(digit));
    rest = (rest - digit) / 10.0L;
  }
  return out;
}

}  // namespace

std::string CheckSum(std::string_view text) {
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  sum &= 0xFF;
  return {kHexDigits[sum >> 4], kHexDigits[sum & 0xF]};
}

bool CheckSumOK(std::string_view text, std::string_view received) {
  return received == CheckSum(text);
}

int32_t HexToInt(std::string_view text) {
  if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  uint32_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return 0;
    value = value * 16u + digit;
  }
  return static_cast<int32_t>(value);
}

std::string Com_Value(std::string_view name, long double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 8) decimals = 8;
  std::string line(name);
  line += value > 0 ? '+' : '-';
  long double scaled = 0;
  if (std::isfinite(value)) scaled = RoundHalfEven(std::fabs(value) * std::pow(10.0L, decimals));
  if (!std::isfinite(scaled)) scaled = 0;
  // The integer digits keep only their last 8 - decimals; with the decimals
  // that is the last 8 digits of the scaled value.
  line += LastDigits(scaled, 8);
  return line;
}

std::string ADCFLT_Command(int32_t Frequency, int32_t Filtr) {
  if (Frequency < 0 || Frequency > 255 || Filtr < 0 || Filtr > 255) return {};
  const int32_t v = Frequency * 256 + Filtr;
  std::string digits = std::to_string(v);
  if (digits.size() > 5) return {};
  digits.insert(0, 5 - digits.size(), '0');
  return "ADCFLT" + digits + '\r';
}

std::string ADCTYP_Command(int32_t ACP_StateWorking, int32_t SensorMode, int32_t RangeCount,
                           int32_t Model) {
  std::string code;
  switch (ACP_StateWorking) {
    case 1: code += 'B'; break;
    case 2: code += 'P'; break;
    default: return {};
  }
  switch (SensorMode) {
    case 1: code += 'F'; break;
    case 2: code += 'I'; break;
    default: return {};
  }
  if (RangeCount < 1 || RangeCount > 3) return {};
  code += static_cast<char>('0' + RangeCount);
  if (Model >= 0 && Model <= 9) code += static_cast<char>('0' + Model);
  else if (Model >= 10 && Model <= 35) code += static_cast<char>('A' + Model - 10);
  else return {};
  return "ADCTYP" + code + "00\r";
}

}  // namespace kvad_hid
