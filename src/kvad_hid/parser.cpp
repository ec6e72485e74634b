/*
 * Decodes fields of device replies into kvad_hid records: stability characters, signed integers,
 * the firmware date and configuration codes, and joystick reports. podate_Decode builds on
 * StrToInt32 and EncodeDate, and both string decoders store text through AsciiText. All of them
 * are free functions with no shared state.
 */
#include "kvad_hid/parser.h"

#include <limits>

#include "sistem_my/locale.h"

namespace kvad_hid {

void StablCode(char c, int32_t& code, bool& flag) {
  switch (c) {
    case 'S': case 's': code = 1; flag = true; break;
    case 'O': code = 2; flag = false; break;
    case 'Z': case 'z': code = 3; flag = true; break;
    case 'o': code = 4; flag = true; break;
    default: code = 0; flag = false; break;
  }
}

std::string AppendZeros(char digit, std::string_view text) {
  std::string out(text);
  // Digit '3' with text "12" gives "12000"; '0' leaves the text unchanged.
  if (digit >= '0' && digit <= '9') out.append(static_cast<size_t>(digit - '0'), '0');
  return out;
}

bool IsDigitOrLF(char c) { return (c >= '0' && c <= '9') || c == '\n'; }

bool StrToInt32(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text, blanks only or a lone sign fail here.
  if (i >= text.size()) return false;
  int64_t v = 0;
  // The negative limit is 2147483648 so INT32_MIN parses: "-2147483648" passes and "2147483648"
  // fails. v is checked after every digit, so it stays far inside int64.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > limit) return false;
  }
  value = static_cast<int32_t>(negative ? -v : v);
  return true;
}

std::string AsciiText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

bool EncodeDate(int year, int month, int day, double& date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Days from 1970-01-01 of the proleptic Gregorian calendar.
  const int y = month <= 2 ? year - 1 : year;
  // Counts years from March, so a leap day falls at the end of its year. An era is a 400-year
  // cycle of 146097 days, doy is the day in the March-based year, doe the day in the era, and
  // 719468 shifts the count to the code's starting day. For that day: y 1969, era 4, yoe 369, doy
  // 306, doe 135080, days 0.
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  // Adding 25569 gives the OLE date, so the starting day yields 25569.0.
  date = static_cast<double>(days + 25569);
  return true;
}

void podate_Decode(std::string_view text, Tdate_kvad_parameter& parameter) {
  parameter.podate.clear();
  parameter.podata.DateFirmware = 0;
  if (text == "ERSION") return;
  int32_t whole = 0;
  // Text that is no number is kept as it is, with DateFirmware left 0.
  if (!StrToInt32(text, whole)) {
    parameter.podate = AsciiText(text);
    return;
  }
  int32_t day = 0;
  int32_t month = 0;
  int32_t year = 0;
  // Numeric text shorter than six characters leaves podate empty. Characters after the sixth are
  // ignored.
  if (text.size() < 6 || !StrToInt32(text.substr(0, 2), day) ||
      !StrToInt32(text.substr(2, 2), month) || !StrToInt32(text.substr(4, 2), year)) {
    return;
  }
  double date = 0;
  // YY is read as 20YY, and an impossible month or day leaves both fields cleared.
  if (year < 0 || !EncodeDate(2000 + year, month, day, date)) return;
  parameter.podata.DateFirmware = date;
  parameter.podate = sistem_my::FormatShortDate(2000 + year, month, day);
}

void poconfig_Decode(std::string_view text, Tdate_kvad_parameter& parameter) {
  Tkvadpodata& p = parameter.podata;
  parameter.poconfig.clear();
  p.ACP_StateWorking = ACPStateNone;
  p.SensorMode = SensorModeNone;
  p.RangeCount = RangeCountNone;
  p.Model = 0;
  if (text == "EVISION") return;
  parameter.poconfig = AsciiText(text);
  // Positions past the end read as NUL, which no case matches, so a short code keeps the None
  // values set above.
  const auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  switch (at(0)) {
    case 'B': p.ACP_StateWorking = ACPStateBipolar; break;
    case 'P': p.ACP_StateWorking = ACPStatePolar; break;
    default: break;
  }
  switch (at(1)) {
    case 'F': p.SensorMode = SensorModeForward; break;
    case 'I': p.SensorMode = SensorModeInverse; break;
    default: break;
  }
  switch (at(2)) {
    case '1': p.RangeCount = RangeCount1; break;
    case '2': p.RangeCount = RangeCount2; break;
    case '3': p.RangeCount = RangeCount3; break;
    default: break;
  }
  p.OP_old = false;
  const char m = at(3);
  if (m == '0') {
    p.Model = 0;
  } else if (m == 'S') {
    p.Model = 0;
    p.OP_old = true;
  } else if (m >= '1' && m <= '9') {
    p.Model = m - '0';
  } else if (m >= 'A' && m <= 'Z') {
    p.Model = m - 'A' + 10;
  } else {
    // Any other character, including a missing one or a lowercase letter, gives model 0 with
    // OP_old set.
    p.OP_old = true;
  }
}

TJoystickData JoystickDataFromBuf(const TJoystickDataBuf_& report) {
  TJoystickData d;
  d.X = static_cast<int8_t>(report.DataBuf[1]);
  // Y is inverted. Widening to int32 first turns -(-128) into 128.
  d.Y = -static_cast<int32_t>(static_cast<int8_t>(report.DataBuf[2]));
  for (int i = 0; i < 4; ++i) {
    // The high nibble of ButtonBuf fills Button[0..3] and the low nibble Button[4..7], so 0x12
    // sets Button[0] and Button[5].
    d.Button[static_cast<size_t>(i)] = (report.ButtonBuf >> (4 + i)) & 1;
    d.Button[static_cast<size_t>(i + 4)] = (report.ButtonBuf >> i) & 1;
  }
  return d;
}

}  // namespace kvad_hid
