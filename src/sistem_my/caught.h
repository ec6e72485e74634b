#pragma once
// Exceptions caught and not passed on. Every `catch (...)` that ends an
// exception's way calls Caught(): the place is counted (CaughtCounts, shown
// by the debug window and `kvadctl info`) and said in the debug log, at
// most once a second per place with the count since the last line.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sistem_my {

// Call inside the catch block; the defaults name the calling place (the
// compiler built-ins, which both GCC and Clang offer where
// <source_location> is missing).
void Caught(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
            const char* function = __builtin_FUNCTION()) noexcept;

struct CaughtCount {
  std::string where;  // "file.cpp:line"
  std::string what;   // the last exception's text
  uint64_t count = 0;
};
// Every place that caught something, in the order first seen.
std::vector<CaughtCount> CaughtCounts();
uint64_t CaughtTotal();
// Forgets the counts (tests).
void ResetCaught();

// Where debug log lines go; empty: nowhere. Until a program sets one, lines
// go to standard error when the environment variable PLATECONF_DEBUG is set.
void SetDebugLog(std::function<void(std::string_view line)> sink);

}  // namespace sistem_my
