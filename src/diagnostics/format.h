#pragma once
// Number and text formatting of the diagnostics: locale-independent.
#include <string>
#include <string_view>

namespace diagnostics {

// Fixed notation with `decimals` digits after a point; "-" for NaN/inf.
std::string Fixed(double v, int decimals);
// A JSON number (up to 6 decimals, trailing zeros dropped) or null.
std::string JsonNumber(double v);
// A JSON string literal.
std::string JsonString(std::string_view s);
// `s` padded with blanks to `width` characters (UTF-8 aware).
std::string Pad(const std::string& s, size_t width);

}  // namespace diagnostics
