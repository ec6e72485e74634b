#pragma once
// Text forms of kvadctl's output: numbers with a point as decimal mark
// whatever the locale, JSON strings, and device texts made safe for a
// terminal.
#include <cstdint>
#include <string>
#include <string_view>

namespace kvadctl {

// Up to 15 significant digits, trailing zeros dropped, "." as mark (like
// printf "%.15g"); "null" for NaN and infinities.
void AppendNumber(std::string& out, long double value);
std::string Number(long double value);
void AppendInt(std::string& out, int64_t value);

// A JSON string with its quotes; control characters escaped, malformed UTF-8
// replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

// A device text or a path for the terminal: control characters as \r, \n,
// \t or \xNN, a backslash doubled (kept on Windows, where it separates
// folders).
std::string Printable(std::string_view text);

}  // namespace kvadctl
