#include "kvad_hid/sim/sway.h"

#include <algorithm>
#include <cmath>

namespace kvad_hid::sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

SwayModel::SwayModel(uint64_t seed)
    : rng_(seed * 0x9E3779B97F4A7C15ull + 0x5851F42D4C957F2Dull),
      lean_rng_(seed * 0xD1B54A32D192ED03ull + 0x2545F4914F6CDD1Dull),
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
    const double q = o.sd_mm * std::sqrt(4 * o.zeta * w * w * w) * gain_ * surface_gain_;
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
    now_s_ = t_s;
    if (lean_pending_) {
      lean_pending_ = false;
      lean_ = Movement{Lean(t_s), pending_to_, t_s, lean_rng_.Range(0.25, 0.40), lean_rng_.Range(0.8, 1.2),
                       lean_rng_.Range(1.05, 1.15)};
    }
  }
  const Point lean = Lean(now_s_);
  return {osc_[0].x + osc_[1].x + lean.x, osc_[2].x + osc_[3].x + lean.y};
}

std::optional<double> SwayModel::ReactionSeconds() const {
  return lean_ ? std::optional<double>(lean_->reaction_s) : std::nullopt;
}

void SwayModel::SetTarget(std::optional<Point> target) {
  lean_pending_ = true;
  pending_to_ = target.value_or(Point{});
}

SwayModel::Point SwayModel::Lean(double t_s) const {
  if (!lean_) return {};
  const Movement& m = *lean_;
  const double start = m.shown_s + m.reaction_s;
  if (t_s <= start) return m.from;
  // The end of the primary movement lies past the target by the overshoot.
  const Point end{m.from.x + (m.to.x - m.from.x) * m.overshoot, m.from.y + (m.to.y - m.from.y) * m.overshoot};
  const double tau = (t_s - start) / m.move_s;
  if (tau < 1) {
    const double s = tau * tau * tau * (10 - 15 * tau + 6 * tau * tau);  // minimum jerk
    return {m.from.x + (end.x - m.from.x) * s, m.from.y + (end.y - m.from.y) * s};
  }
  const double k = std::exp(-(t_s - start - m.move_s) / 0.4);
  return {m.to.x + (end.x - m.to.x) * k, m.to.y + (end.y - m.to.y) * k};
}

}  // namespace kvad_hid::sim
