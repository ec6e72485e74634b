#include "kvad_hid/sim/sway.h"

#include <algorithm>
#include <cmath>

namespace kvad_hid::sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

SwayModel::SwayModel(uint64_t seed)
    : rng_(seed * 0x9E3779B97F4A7C15ull + 0x5851F42D4C957F2Dull),
      osc_{{{0.32, 0.7, 2.8}, {1.3, 0.5, 0.45}, {0.28, 0.7, 3.8}, {1.2, 0.5, 0.5}}} {
  // Start in the stationary state: x ~ N(0, sd²), v ~ N(0, (ω·sd)²).
  for (Oscillator& o : osc_) {
    o.x = o.sd_mm * rng_.Noise();
    o.v = 2 * kPi * o.f_hz * o.sd_mm * rng_.Noise();
  }
}

void SwayModel::Step() {
  // Semi-implicit Euler: v += (−2ζωv − ω²x + q·ξ)·dt, x += v·dt, with
  // q = sd·√(4ζω³)·gain so that the stationary deviation of x is sd·gain.
  const double sqrt_dt = std::sqrt(kStepS);
  for (Oscillator& o : osc_) {
    const double w = 2 * kPi * o.f_hz;
    const double q = o.sd_mm * std::sqrt(4 * o.zeta * w * w * w) * gain_;
    o.v += (-2 * o.zeta * w * o.v - w * w * o.x) * kStepS + q * sqrt_dt * rng_.Noise();
    o.x += o.v * kStepS;
  }
}

SwayModel::Point SwayModel::At(double t_s) {
  if (std::isfinite(t_s) && t_s >= 0 && t_s < 1e12) {
    // Steps on the grid k·kStepS from time 0, up to t.
    const auto target = static_cast<int64_t>(std::floor(t_s / kStepS + 1e-9));
    const auto max_steps = static_cast<int64_t>(kMaxCatchUpS / kStepS);
    if (!started_ || target - steps_ > max_steps) steps_ = std::max<int64_t>(target - (started_ ? max_steps : 0), 0);
    started_ = true;
    for (; steps_ < target; ++steps_) Step();
  }
  return {osc_[0].x + osc_[1].x, osc_[2].x + osc_[3].x};
}

}  // namespace kvad_hid::sim
