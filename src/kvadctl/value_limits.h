#pragma once
// What the command lines of set, encode and pair can carry.
#include <cmath>
#include <cstdint>

#include "kvad_hid/protocol.h"

namespace kvadctl {

// The value rounded to `decimals` places fits the 8 digits of its command
// line (OSETX/OSETY 4 decimals, SENSX/SENSY 2, MOMDIV 6).
inline bool FitsEightDigits(long double value, int decimals) {
  return std::isfinite(value) &&
         std::fabs(kvad_hid::RoundHalfEven(value * std::pow(10.0L, decimals))) < 1e8L;
}

// Radio channels of the receiver.
constexpr int64_t kChannelMin = 1;
constexpr int64_t kChannelMax = 14;

}  // namespace kvadctl
