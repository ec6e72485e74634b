#pragma once
// The HID text protocol: checksums, hexadecimal fields, command lines and
// their values.
#include <cstdint>
#include <string>
#include <string_view>

namespace kvad_hid {

// Sum of the byte values modulo 256 as two upper-case hex digits ("26" for "abc").
std::string CheckSum(std::string_view text);
// The two received characters equal CheckSum(text) exactly, letter case included.
bool CheckSumOK(std::string_view text, std::string_view received);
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

}  // namespace kvad_hid
