#pragma once
// Small shared helpers: wrap-tolerant ticks, date-time differences, number
// parsing that accepts either decimal mark, number formatting with a chosen
// mark, Latin/Russian upper case, hexadecimal text, UTF-16 file creation.
// Texts are UTF-8; the decimal mark comes from sistem_my/locale.h and never
// from the C/C++ global locale.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sistem_my/caught.h"

namespace sistem_my {

// 26 small Latin letters, then the 26 capitals in the same order.
inline constexpr std::string_view Alphabet_Latin =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// 33 small Russian letters (ё after е), then the 33 capitals in the same order.
inline constexpr std::string_view Alphabet_Russian =
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";

// ---- ticks -----------------------------------------------------------------

// Widens the 32-bit clock tick to 64 bits, adding 2^32 per wrap seen since
// `last`; stores the result in `last` and returns it.
int64_t GetTickCount64MY(int64_t& last);

// The process-wide tick state object (one lives in GetTickCount64MY_list).
class TGetTickCount64MY_save_last {
 public:
  int64_t& Last() { return GetTickCount64MY_save_last; }

 private:
  int64_t GetTickCount64MY_save_last = 0;
};

struct TGetTickCount64MY_list_t {
  std::mutex lock;
  std::vector<std::unique_ptr<TGetTickCount64MY_save_last>> items;
};
// Created by sistem_my_Start with its one object, freed by sistem_my_Stop.
extern std::unique_ptr<TGetTickCount64MY_list_t> GetTickCount64MY_list;

// Unit start-up and shut-down (call Start before the settings and language
// units start, Stop at the very end).
void sistem_my_Start();
void sistem_my_Stop();

// ---- dates, numbers, texts -------------------------------------------------

// Days → milliseconds, rounded to nearest, ties to even; 0 for NaN, clamped to
// the int64 range.
int64_t DateTimeToMs(double value);
// Days since 1899-12-30 (local time) as ISO 8601 "2026-12-17T10:30:00".
std::string IsoLocalTime(double ole_date);

// Parses a number with either decimal mark (only the first "." or "," is a
// mark), optional sign and exponent. Throws std::invalid_argument on text
// that is no number.
long double StrToFloat_MY(std::string_view text);
// The same, giving `Default` for invalid or empty text.
long double StrToFloatDef_MY(std::string_view text, long double Default);
// Trimmed signed 32-bit decimal integer ("$" or "0x" prefix: hexadecimal);
// `Default` when it does not convert.
int32_t StrToIntDef_MY(std::string_view text, int32_t Default);
// Hexadecimal text, optional trailing "H"; 0 for any other character.
int32_t HexToInt_MY(std::string_view text);
// Upper case of the Latin and Russian letters (ё → Ё); other characters and
// malformed UTF-8 bytes stay as they are.
std::string UpperCase_RusLat(std::string_view text);

// General format with up to 15 significant digits and the given decimal mark
// ("0,5", "1E20", "1,5E-7", "INF", "NAN"); without a mark argument the
// locale's mark is used.
std::string FloatToStr_MY(long double value, char mark);
std::string FloatToStr_MY(long double value);
// The same without exponent notation ("0,000015", "-100000000000000000000").
std::string FloatToStr_NoExp(long double value);
// Rounded (Digits ≤ 0) and padded number text; see the unit's documentation
// in the header of sistem_my.cpp.
std::string FloatToStr_Format(int32_t Digits, int32_t Width, char Mark, long double value);

// Text without leading and trailing characters ≤ ' '.
std::string_view Trim(std::string_view text);

// ---- files -----------------------------------------------------------------

// Path from / to a UTF-8 file name (works with wide paths on Windows).
std::filesystem::path PathFromUtf8(std::string_view name);
std::string PathToUtf8(const std::filesystem::path& path);

// Opens a new file for binary writing; null when it exists or cannot be made.
std::FILE* OpenNewFile(const std::filesystem::path& path);

// A file that can be read without waiting: an existing regular file (or a
// link to one). False with the reason: missing, a folder, or a pipe, device
// or socket, which a read could wait on for ever.
bool CheckInputFile(const std::string& path_utf8, std::string& reason);

// Creates a file holding only the UTF-16LE byte-order mark when it does not
// exist and its folder does; true only when this call created it.
bool CreateFile_Unicode(const std::string& FileName);

// ---- INI access for ReadFloat_MY -------------------------------------------

// What ReadFloat_MY needs of an INI file object (general_var implements it).
class TIniReader {
 public:
  virtual ~TIniReader() = default;
  virtual std::string ReadString(std::string_view Section, std::string_view Ident,
                                 std::string_view Default) = 0;
};

// Reads a key as a number written with either decimal mark; `Default` when
// missing, empty or garbled.
double ReadFloat_MY(TIniReader& ini, std::string_view Section, std::string_view Ident,
                    double Default);

}  // namespace sistem_my
