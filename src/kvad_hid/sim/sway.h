#pragma once
// The sway of a person standing quietly: per axis two noise-driven damped
// oscillators (a slow one near 0.3 Hz, a fast one near 1.2 Hz), the
// centre of pressure their sum. Seeded, so a seed gives the same sway.
//
// Quiet standing, eyes open, over 60 s: RMS distance about 5 mm, mean
// velocity about 9 mm/s, mean frequency about 0.35 Hz. Eyes closed drives
// the oscillators half as hard again, so the sway grows by about half within
// a second of the change. A foam surface drives them twice as hard, so
// every linear measure about doubles (on foam with eyes closed, twice the
// firm-surface value with eyes closed).
//
// A target to lean toward (the limits-of-stability display): after a
// reaction time of 0.25-0.40 s the mean position moves there along a
// minimum-jerk path of 0.8-1.2 s, overshoots by 5-15 % of the movement and
// settles back onto the target (time constant 0.4 s); without a target it
// returns to the centre the same way. Drawn from the seed per movement.
#include <array>
#include <cstdint>
#include <optional>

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
  void SetFoam(bool foam) { surface_gain_ = foam ? kFoamGain : 1.0; }
  bool Foam() const { return surface_gain_ != 1.0; }
  // The target (mm from the mean position) shows from the next At() on;
  // nullopt: back to the centre.
  void SetTarget(std::optional<Point> target);

  // The offset from the person's mean position at time t (s). Time moves
  // forward in fixed steps, so the path does not depend on how often it is
  // read; an earlier t gives the last point.
  Point At(double t_s);
  // The reaction time (s) drawn for the latest movement toward or away from
  // a target: the lean starts that long after the target showed; nullopt
  // before any (the truth a reaction-time measure is checked against).
  std::optional<double> ReactionSeconds() const;

  static constexpr double kEyesClosedGain = 1.5;
  static constexpr double kFoamGain = 2.0;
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
  Point Lean(double t_s) const;

  // A lean from `from` toward `to`, starting when the target showed.
  struct Movement {
    Point from;
    Point to;
    double shown_s = 0;
    double reaction_s = 0;
    double move_s = 1;
    double overshoot = 1;
  };
  Rng rng_;
  Rng lean_rng_;
  std::optional<Movement> lean_;
  bool lean_pending_ = false;
  Point pending_to_;
  double now_s_ = 0;
  double surface_gain_ = 1.0;
  std::array<Oscillator, 4> osc_;  // ML slow, ML fast, AP slow, AP fast
  double gain_ = 1.0;
  int64_t steps_ = 0;  // steps done since time 0
  bool started_ = false;
};

}  // namespace kvad_hid::sim
