#pragma once
// Pure helpers of the reply parser.
#include <cstdint>
#include <string>
#include <string_view>

#include "kvad_hid/records.h"

namespace kvad_hid {

// Stability character of a filtered-load line: "S"/"s" 1 and true, "O" 2 and
// false, "Z"/"z" 3 and true, "o" 4 and true, anything else 0 and false.
void StablCode(char c, int32_t& code, bool& flag);

// The text with as many "0" appended as the digit says; unchanged for a
// character that is not a digit.
std::string AppendZeros(char digit, std::string_view text);

// 0-9 or line feed.
bool IsDigitOrLF(char c);

// Firmware date DDMMYY: sets podate (short date of the locale, or the raw
// text when it is no number, empty for "ERSION" or an impossible date) and
// podata.DateFirmware (0 when there is none).
void podate_Decode(std::string_view text, Tdate_kvad_parameter& parameter);

// 7-character configuration code: sets poconfig and podata (modes, Model,
// OP_old); "EVISION" leaves OP_old as it was.
void poconfig_Decode(std::string_view text, Tdate_kvad_parameter& parameter);

// A joystick sample from a queued report; N and t are left 0.
TJoystickData JoystickDataFromBuf(const TJoystickDataBuf_& report);

// A signed decimal 32-bit integer: leading blanks, an optional sign, digits
// and nothing else. False when the text is no such number or out of range.
bool StrToInt32(std::string_view text, int32_t& value);

// The text with every byte outside ASCII replaced by "?", so device texts
// stay valid UTF-8.
std::string AsciiText(std::string_view text);

// OLE date (days since 1899-12-30) of a calendar date; false when the date
// does not exist.
bool EncodeDate(int year, int month, int day, double& date);

}  // namespace kvad_hid
