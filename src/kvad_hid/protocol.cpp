/*
 * Builds the ASCII command lines sent to the device, cuts them into HID output reports, and splits
 * input reports into joystick bytes and text. Each Com_ function fills a DataComWrite.
 * HidComandWrite joins its fields, appends a checksum and CR when asked and puts a NUL in front,
 * and HidWriteText turns that first character into the report ID and sends the rest in fixed-size
 * reports. Numbers go through Com_Value or MOMDIV_Value, which print the last eight digits of the
 * value rounded half to even at a fixed number of decimals.
 */
#include "kvad_hid/protocol.h"
#include "sistem_my/caught.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>

namespace kvad_hid {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The last `width` decimal digits of a non-negative integral value, zero padded.
std::string LastDigits(long double integral, int width) {
  std::string out(static_cast<size_t>(width), '0');
  // Digits are taken from the right until rest reaches 0, and higher places keep their '0'
  // padding: 123456789 at width 8 gives "23456789", and 42 gives "00000042".
  long double rest = std::fmod(integral, std::pow(10.0L, width));
  for (int i = width - 1; i >= 0 && rest > 0; --i) {
    const long double digit = std::fmod(rest, 10.0L);
    out[static_cast<size_t>(i)] = static_cast<char>('0' + static_cast<int>(digit));
    rest = (rest - digit) / 10.0L;
  }
  return out;
}

// The last 8 digits of |value| rounded to `decimals` places, read as an
// integer of 8 digits with the decimals at the end.
std::string EightDigits(long double value, int decimals) {
  long double scaled = 0;
  // The sign is dropped here. NaN, infinity or a scaling that overflows prints as "00000000".
  if (std::isfinite(value)) scaled = RoundHalfEven(std::fabs(value) * std::pow(10.0L, decimals));
  if (!std::isfinite(scaled)) scaled = 0;
  return LastDigits(scaled, 8);
}

// ASCII bytes stay; every UTF-8 encoded character outside ASCII (and every
// stray byte of a broken sequence) becomes one "?".
std::string ToAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '?';
    size_t follow = 0;
    // The lead byte says how many continuation bytes follow, and each is skipped only while it has
    // the 10xxxxxx form. So C3 A9 gives one "?", and a lone 0x80 gives its own "?".
    if (c >= 0xC0 && c <= 0xDF) follow = 1;
    else if (c >= 0xE0 && c <= 0xEF) follow = 2;
    else if (c >= 0xF0 && c <= 0xF7) follow = 3;
    ++i;
    while (follow > 0 && i < text.size() &&
           (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
      --follow;
    }
  }
  return out;
}

void SendChecked(HidDevice* device, const char* znak, const char* comanda) {
  // Checked commands carry address "00", no value, then a checksum and CR: Com_WEIGHT sends
  // "$00WEIGHT", two checksum digits and '\r'.
  HidComandWrite(device, DataComWrite{znak, "00", comanda, ""}, true, true);
}

void SendPlain(HidDevice* device, std::string comanda, std::string volue = {}) {
  HidComandWrite(device, DataComWrite{"", "", std::move(comanda), std::move(volue)}, false, true);
}

}  // namespace

long double RoundHalfEven(long double value) {
  const int saved = std::fegetround();
  // Rounds to nearest with ties to even under whatever mode was active, then restores it: 2.5
  // gives 2 and 3.5 gives 4.
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyint(value);
  std::fesetround(saved);
  return r;
}

std::string CheckSum(std::string_view text) {
  unsigned sum = 0;
  // The byte sum modulo 256 as two uppercase hex digits: "AB" is 65 + 66 = 131 = 0x83, so "83".
  for (unsigned char c : text) sum += c;
  sum &= 0xFF;
  return {kHexDigits[sum >> 4], kHexDigits[sum & 0xF]};
}

bool CheckSumOK(std::string_view text, std::string_view received) {
  // The comparison is exact, so lowercase hex in a reply fails.
  return received == CheckSum(text);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int32_t HexToInt(std::string_view text) {
  // One trailing H or h is dropped. Any other non-hex character makes the result 0, as does empty
  // text. Unsigned arithmetic wraps past eight digits, and "FFFFFFFF" comes back as -1.
  if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return 0;
    value = value * 16u + static_cast<unsigned>(digit);
  }
  return static_cast<int32_t>(value);
}

std::string Com_Value(std::string_view name, long double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 8) decimals = 8;
  std::string line(name);
  // Zero gets '-', because only a strictly positive value gets '+'. OSETX with 12.5 at 4 decimals
  // gives "OSETX+00125000".
  line += value > 0 ? '+' : '-';
  // The integer digits keep only their last 8 - decimals; with the decimals
  // that is the last 8 digits of the scaled value.
  line += EightDigits(value, decimals);
  return line;
}

std::string ADCFLT_Command(int32_t Frequency, int32_t Filtr) {
  // Both values fit one byte, so v is at most 65535 and fills five digits after padding: 10 and 3
  // give 2563, so "ADCFLT02563\r".
  if (Frequency < 0 || Frequency > 255 || Filtr < 0 || Filtr > 255) return {};
  const int32_t v = Frequency * 256 + Filtr;
  std::string digits = std::to_string(v);
  if (digits.size() > 5) return {};
  digits.insert(0, 5 - digits.size(), '0');
  return "ADCFLT" + digits + '\r';
}

std::string ADCTYP_Command(int32_t ACP_StateWorking, int32_t SensorMode, int32_t RangeCount,
                           int32_t Model) {
  // Encodes the four characters poconfig_Decode reads: 1, 1, 2, 11 give "BF2B", so
  // "ADCTYPBF2B00\r". A value outside the accepted ranges gives an empty string.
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

void HidWriteText(HidDevice* device, std::string_view text) {
  if (device == nullptr || text.empty()) return;
  try {
    const std::string ascii = ToAscii(text);
    // The first character is the report ID when it is a hex digit, else ID 0. HidComandWrite puts
    // a NUL there, so its lines go out under ID 0 and the NUL itself is never sent as text.
    const int id = std::max(HexDigitValue(ascii[0]), 0);
    std::string_view rest = std::string_view(ascii).substr(1);
    const int length = device->OutputReportByteLength();
    if (length < 2) return;  // a report without room for a character
    std::vector<uint8_t> report(static_cast<size_t>(length));
    // Each report holds the ID byte and up to per_report characters, zero-filled after them; if
    // per_report is 8, 20 characters go out as 8, 8 and 4. Text beyond kReportCountMax reports is
    // dropped without notice.
    const size_t per_report = static_cast<size_t>(std::min(length - 1, kReportTextMax));
    for (int n = 0; n < kReportCountMax && !rest.empty(); ++n) {
      std::fill(report.begin(), report.end(), uint8_t{0});
      report[0] = static_cast<uint8_t>(id);
      const size_t take = std::min(per_report, rest.size());
      std::copy_n(rest.begin(), take, report.begin() + 1);
      rest.remove_prefix(take);
      device->WriteFile(report.data(), report.size());  // a failed write is not retried
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

void HidComandWrite(HidDevice* device, const DataComWrite& command, bool with_checksum,
                    bool with_CR) {
  try {
    std::string line = command.Znak + command.Adres + command.Comanda + command.Volue;
    // The checksum covers only the joined fields, not the CR or the NUL added after it.
    if (with_checksum) line += CheckSum(line);
    if (with_CR) line += '\r';
    line.insert(line.begin(), '\0');
    HidWriteText(device, line);
  } catch (...) {
    sistem_my::Caught();
  }
}

// Com_ADC sends "#0001" with its checksum, while the others use "$" and a word.
void Com_ADC(HidDevice* device) { SendChecked(device, "#", "01"); }
void Com_WEIGHT(HidDevice* device) { SendChecked(device, "$", "WEIGHT"); }
void Com_ZERO(HidDevice* device) { SendChecked(device, "$", "ZERO"); }
void Com_GOJOY(HidDevice* device) { SendChecked(device, "$", "GOJOY"); }
void Com_RDSERDATA(HidDevice* device) { SendChecked(device, "$", "RDSERDATA"); }
void Com_VERS(HidDevice* device) { SendChecked(device, "$", "VERS"); }

// Six decimals, with no sign and no name: 1.5 gives "01500000".
std::string MOMDIV_Value(long double value) { return EightDigits(value, 6); }

void Com_MOMDIV(HidDevice* device, long double value) {
  SendPlain(device, "MOMDIV", MOMDIV_Value(value));
}

void Com_OSETX(HidDevice* device, long double value) { SendPlain(device, Com_Value("OSETX", value, 4)); }
void Com_OSETY(HidDevice* device, long double value) { SendPlain(device, Com_Value("OSETY", value, 4)); }
void Com_SENSX(HidDevice* device, long double value) { SendPlain(device, Com_Value("SENSX", value, 2)); }
void Com_SENSY(HidDevice* device, long double value) { SendPlain(device, Com_Value("SENSY", value, 2)); }
void Com_SENSOSETREAD(HidDevice* device) { SendPlain(device, "SENSOSETREAD"); }
void Com_SENSOSETSAVE(HidDevice* device) { SendPlain(device, "SENSOSETSAVE"); }
void Com_SENSOSETREST(HidDevice* device) { SendPlain(device, "SENSOSETREST"); }
void Com_PAIRRead(HidDevice* device) { SendPlain(device, "PAIR ?"); }
void Com_PAIRWrite(HidDevice* device, int32_t PAIR) {
  // The number is framed by spaces: 7 sends "PAIR 7 " followed by CR.
  SendPlain(device, "PAIR ", std::to_string(PAIR) + " ");
}

HidInputReport SplitInputReport(const uint8_t* data, size_t size) {
  HidInputReport r;
  if (data == nullptr) size = 0;
  // Bytes beyond size keep their defaults, and a null data pointer gives an empty result.
  for (size_t i = 0; i < r.Joystick.DataBuf.size() && i < size; ++i) r.Joystick.DataBuf[i] = data[i];
  // ButtonBuf is read only from a report of at least 64 bytes, at index 63.
  if (size >= 64) r.Joystick.ButtonBuf = data[63];
  // Platform text skips bytes 0 to 8 and the last byte and drops every NUL. Receiver text keeps
  // every nonzero byte of the whole report.
  for (size_t i = 9; i + 1 < size; ++i) {
    if (data[i] != 0) r.PlatformText += static_cast<char>(data[i]);
  }
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) r.ReceiverText += static_cast<char>(data[i]);
  }
  return r;
}

}  // namespace kvad_hid
