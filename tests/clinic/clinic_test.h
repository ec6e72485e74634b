#pragma once
// Recordings made up for the clinic's tests.
#include <cmath>
#include <numbers>
#include <vector>

#include "balance/balance.h"

namespace clinic_test {

// n seconds at 100 Hz of a person at (x0, y0) mm swaying with amplitude a mm.
inline std::vector<balance::StreamRow> Sway(double seconds, double a, double x0 = 0, double y0 = 0, double w = 70) {
  std::vector<balance::StreamRow> rows;
  const int n = static_cast<int>(seconds * 100);
  for (int i = 0; i < n; ++i) {
    const double t = i / 100.0;
    rows.push_back({i * 10.0, i + 1, w, x0 + a * std::sin(2 * std::numbers::pi * 0.3 * t),
                    y0 + a * std::cos(2 * std::numbers::pi * 0.21 * t), w, 1});
  }
  return rows;
}

}  // namespace clinic_test
