#pragma once
// The sway of a person standing quietly: per axis two noise-driven damped
// oscillators (a slow one near 0.3 Hz, a fast one near 1.2 Hz), the
// centre of pressure their sum. Seeded, so a seed gives the same sway.
//
// Quiet standing, eyes open, over 60 s: RMS distance about 5 mm, mean
// velocity about 9 mm/s, mean frequency about 0.35 Hz. Eyes closed drives
// the oscillators half as hard again, so the sway grows by about half within
// a second of the change.
#include <array>
#include <cstdint>

#include "kvad_hid/sim/sim_device.h"

namespace kvad_hid::sim {

class SwayModel {
 public:
  struct Point {
    double x = 0;  // medio-lateral, mm
    double y = 0;  // antero-posterior, mm
  };

  explicit SwayModel(uint64_t seed);

  void SetEyesClosed(bool closed) { gain_ = closed ? kEyesClosedGain : 1.0; }
  bool EyesClosed() const { return gain_ != 1.0; }

  // The offset from the person's mean position at time t (s). Time moves
  // forward in fixed steps, so the path does not depend on how often it is
  // read; an earlier t gives the last point.
  Point At(double t_s);

  static constexpr double kEyesClosedGain = 1.5;
  static constexpr double kStepS = 0.002;
  // Longest stretch integrated at once: the oscillators forget their past
  // within a few seconds, so a longer jump starts that far before t.
  static constexpr double kMaxCatchUpS = 10;

 private:
  // x'' + 2ζω x' + ω² x = q·ξ(t), q set for a stationary deviation sd_mm.
  struct Oscillator {
    double f_hz;
    double zeta;
    double sd_mm;
    double x = 0;
    double v = 0;
  };
  void Step();

  Rng rng_;
  std::array<Oscillator, 4> osc_;  // ML slow, ML fast, AP slow, AP fast
  double gain_ = 1.0;
  int64_t steps_ = 0;  // steps done since time 0
  bool started_ = false;
};

}  // namespace kvad_hid::sim
