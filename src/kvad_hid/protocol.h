#pragma once
// The HID text protocol: checksums, hexadecimal fields, command lines and
// their values, output report packing and input report unpacking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kvad_hid/hid_device.h"
#include "kvad_hid/records.h"

namespace kvad_hid {

// Sum of the byte values modulo 256 as two upper-case hex digits ("26" for "abc").
std::string CheckSum(std::string_view text);
// The two received characters equal CheckSum(text) exactly, letter case included.
bool CheckSumOK(std::string_view text, std::string_view received);
// 0-15 for a hexadecimal digit of either letter case, -1 for anything else.
int HexDigitValue(char c);
// Upper-cased, one trailing "H" dropped; any non-hex character gives 0; the
// digits wrap in 32 bits, so eight digits read as a signed value.
int32_t HexToInt(std::string_view text);

// name + sign + 8 digits, `decimals` of them after the implied point
// ("OSETX-00125000" for -12.5 with 4 decimals); no CR.
std::string Com_Value(std::string_view name, long double value, int decimals);
// "ADCFLT" + 5 digits + CR; empty when the arguments cannot be encoded.
std::string ADCFLT_Command(int32_t Frequency, int32_t Filtr);
// "ADCTYP" + 4 code characters + "00" + CR; empty when not encodable.
std::string ADCTYP_Command(int32_t ACP_StateWorking, int32_t SensorMode, int32_t RangeCount,
                           int32_t Model);

// Rounds to the nearest integer, ties to even, whatever the rounding mode.
long double RoundHalfEven(long double value);

// ---- Output ----------------------------------------------------------------

// Most text characters carried by one output report.
constexpr int kReportTextMax = 60;
// Most output reports one text is written in.
constexpr int kReportCountMax = 5000;

// Writes a text in output reports. The first character is the report ID (its
// value as a hex digit, 0 when it is none) and is not sent. Each report
// carries up to 60 characters in bytes 1.. of the device's output report
// length, zero padded. A character outside ASCII is sent as "?". Nothing is
// written without a device or with a report length below 2. A failed write
// loses its characters; the remaining reports are still written.
void HidWriteText(HidDevice* device, std::string_view text);

// Znak + Adres + Comanda + Volue [+ checksum] [+ CR], sent with report ID 0.
void HidComandWrite(HidDevice* device, const DataComWrite& command, bool with_checksum,
                    bool with_CR);

// The command senders; nullptr sends nothing.
void Com_ADC(HidDevice* device);          // "#0001E4"
void Com_WEIGHT(HidDevice* device);       // "$00WEIGHT4C"
void Com_ZERO(HidDevice* device);         // "$00ZEROC4"
void Com_GOJOY(HidDevice* device);        // "$00GOJOY0C"
void Com_RDSERDATA(HidDevice* device);    // "$00RDSERDATA1E"
void Com_VERS(HidDevice* device);         // "$00VERSC4"
void Com_MOMDIV(HidDevice* device, long double value);  // "MOMDIV" + 8 digits
void Com_OSETX(HidDevice* device, long double value);   // 4 decimals
void Com_OSETY(HidDevice* device, long double value);
void Com_SENSX(HidDevice* device, long double value);   // 2 decimals
void Com_SENSY(HidDevice* device, long double value);
void Com_SENSOSETREAD(HidDevice* device);
void Com_SENSOSETSAVE(HidDevice* device);
void Com_SENSOSETREST(HidDevice* device);
void Com_PAIRRead(HidDevice* device);                 // "PAIR ?"
void Com_PAIRWrite(HidDevice* device, int32_t PAIR);  // "PAIR n "

// The value part of the MOMDIV line: two integer and six fraction digits of
// |value| rounded to 6 decimals.
std::string MOMDIV_Value(long double value);

// ---- Input -----------------------------------------------------------------

// One input report (data bytes only) split into its parts.
struct HidInputReport {
  TJoystickDataBuf_ Joystick;  // bytes 0-8 (0 when missing) and byte 63
  std::string PlatformText;    // non-zero bytes among 9 .. size-2
  std::string ReceiverText;    // non-zero bytes among 0 .. size-1
};

HidInputReport SplitInputReport(const uint8_t* data, size_t size);

}  // namespace kvad_hid
