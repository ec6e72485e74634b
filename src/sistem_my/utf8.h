#pragma once
// UTF-8 stepping and the Latin/Russian case mapping shared by the text helpers
// and the INI engine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sistem_my {

// Decodes the sequence at `pos`. On a well-formed sequence stores the code
// point and its byte length and returns true; on a malformed one stores the
// single byte as `len` = 1 and returns false.
bool Utf8Next(std::string_view s, size_t pos, uint32_t& cp, size_t& len);

// Appends the UTF-8 form of a code point (U+FFFD for invalid values).
void Utf8Append(std::string& out, uint32_t cp);

// Upper case of a code point for the Latin and Russian alphabets only
// (а..я → А..Я, ё → Ё); every other code point is returned unchanged.
uint32_t UpperRusLat(uint32_t cp);

// Equality ignoring the Latin/Russian letter case; malformed bytes compare
// as themselves.
bool SameTextRusLat(std::string_view a, std::string_view b);

// Appends `text` as a JSON string with its quotes: '"' and '\\' escaped,
// \n \r \t by name, other control characters and 0x7F as \u00XX, each
// malformed UTF-8 byte replaced by U+FFFD, so the result is valid JSON
// whatever the bytes.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace sistem_my
