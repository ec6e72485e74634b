/*
 * Parses the --sim-fault and --sim-weight texts into a SensorSetup and simulates the four load
 * sensors of one platform. Sample splits the true load, or the setup's fixed weight, between the
 * sensors with RigidPlateShares. It turns each share into ADC counts through the calibration
 * coefficients and applies that channel's faults. It then recomputes the load and centre from the
 * counts as the platform would. SensorBench carries per-channel state from one sample to the next
 * (drift start, held stuck value, running zero), so Zero and Restart act on the samples that
 * follow them.
 */
#include "kvad_hid/sim/sensor_faults.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kvad_hid/sim/sim_platform.h"

namespace kvad_hid::sim {
namespace {

constexpr double kNoLoadKg = 2;       // below it the centre of pressure reads 0
constexpr double kBaseNoise = 2;      // counts, as the healthy channels
// After Zero(), the 20th sample turns the summed counts into each channel's zero.
constexpr int kZeroSamples = 20;      // averaged by a zero
constexpr double kMaxWeightKg = 1000;
constexpr double kMaxPositionMm = 2000;

std::string Lower(std::string s) {
  for (char& c : s) {
    // Only ASCII A-Z change, which makes KIND case-insensitive.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A finite number, either decimal mark, the whole text.
bool Number(std::string text, double& v) {
  std::replace(text.begin(), text.end(), ',', '.');
  if (text.empty() || text.size() > 40) return false;
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // Trailing text such as "5kg" fails, and so do inf and nan; strtod still skips leading blanks.
  return end == text.c_str() + text.size() && std::isfinite(v);
}

int32_t ToInt32(double v) {
  if (!std::isfinite(v)) return 0;
  // The value is clamped before the cast because converting an out-of-range double to int32 is
  // undefined; a non-finite value gives 0.
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

}  // namespace

bool ParseSimFault(const std::string& text, SensorSetup& setup, std::string& error) {
  const size_t c1 = text.find(':');
  const std::string ch = text.substr(0, c1);
  // CH must be the single digit before the first colon, so "12:gain", "5:gain" and text with no
  // colon all fail.
  if (c1 == std::string::npos || ch.size() != 1 || ch[0] < '1' || ch[0] > '4') {
    error = "--sim-fault needs CH:KIND[:VALUE] with CH 1-4: " + text;
    return false;
  }
  const size_t c2 = text.find(':', c1 + 1);
  // Without a second colon KIND runs to the end and has_value is false; "1:gain:" has an empty
  // VALUE, which Number rejects.
  const std::string kind = Lower(text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
  const bool has_value = c2 != std::string::npos;
  double v = 0;
  if (has_value && !Number(text.substr(c2 + 1), v)) {
    error = "--sim-fault: not a number: " + text.substr(c2 + 1);
    return false;
  }
  // Options add up per channel: "1:gain:2" then "1:offset:5" sets both, and a repeated KIND
  // overwrites only its own field.
  SensorFault& f = setup.faults[static_cast<size_t>(ch[0] - '1')];
  // Fails when the value is missing or outside [lo, hi]; both bounds are allowed.
  const auto need = [&](double lo, double hi, const char* what) {
    if (!has_value || v < lo || v > hi) {
      error = std::string("--sim-fault ") + kind + " needs " + what + ": " + text;
      return false;
    }
    return true;
  };
  if (kind == "gain") {
    if (!need(0.01, 100, "a factor from 0.01 to 100")) return false;
    f.gain = v;
  } else if (kind == "offset") {
    if (!need(-1e7, 1e7, "counts within +-10000000")) return false;
    f.offset = v;
  } else if (kind == "noise") {
    if (!need(0, 1e4, "a factor from 0 to 10000")) return false;
    f.noise = v;
  } else if (kind == "drift") {
    if (!need(-1e7, 1e7, "counts per minute within +-10000000")) return false;
    f.drift = v;
  } else if (kind == "stuck") {
    // Without a value, stuck holds whatever the channel read when it first sampled stuck (see
    // held_ in Sample).
    if (has_value && !need(-2147483648.0, 2147483647.0, "a count")) return false;
    f.stuck = true;
    if (has_value) f.stuck_value = ToInt32(v);
  } else if (kind == "saturated") {
    if (has_value && !need(-2147483648.0, 2147483647.0, "a count")) return false;
    f.saturated = true;
    f.saturation = has_value ? ToInt32(v) : kAdcFullScale;
  } else {
    error = "--sim-fault: KIND must be gain, offset, noise, drift, stuck or saturated: " + text;
    return false;
  }
  return true;
}

bool ParseSimWeight(const std::string& text, SimWeight& weight, std::string& error) {
  const size_t at = text.find('@');
  SimWeight w;
  // With no '@', substr takes the whole text; KG may be 0 to 1000 inclusive.
  if (!Number(text.substr(0, at), w.kg) || w.kg < 0 || w.kg > kMaxWeightKg) {
    error = "--sim-weight needs KG[@X,Y] with KG from 0 to 1000: " + text;
    return false;
  }
  if (at != std::string::npos) {
    // X,Y: the comma between them, so decimal points only.
    const std::string pos = text.substr(at + 1);
    const size_t comma = pos.find(',');
    // Exactly one comma and each coordinate within 2000 mm; "10@100,-50" gives 10 kg at (100,
    // -50).
    if (comma == std::string::npos || pos.find(',', comma + 1) != std::string::npos ||
        !Number(pos.substr(0, comma), w.x) || !Number(pos.substr(comma + 1), w.y) ||
        std::fabs(w.x) > kMaxPositionMm || std::fabs(w.y) > kMaxPositionMm) {
      error = "--sim-weight: the position must be X,Y in mm (decimal point), e.g. 10@100,-50: " + text;
      return false;
    }
  }
  weight = w;
  return true;
}

std::array<double, 4> RigidPlateShares(const std::array<double, 4>& px, const std::array<double, 4>& py,
                                       double x, double y) {
  // Shares p = A^T l with (A A^T) l = (1, x, y), A the rows 1, px, py.
  double g[3][3] = {};
  for (size_t i = 0; i < 4; ++i) {
    const double r[3] = {1, px[i], py[i]};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) g[a][b] += r[a] * r[b];
  }
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                     g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  std::array<double, 4> p{0.25, 0.25, 0.25, 0.25};
  // Sensors all on one line, or all m zero (every position 0), make g singular, and then the
  // shares stay equal.
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return p;
  const double rhs[3] = {1, x, y};
  double l[3];
  // Column k of g is replaced by the right-hand side.
  for (int k = 0; k < 3; ++k) {  // Cramer's rule
    double m[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m[a][b] = b == k ? rhs[a] : g[a][b];
    l[k] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
           det;
  }
  for (size_t i = 0; i < 4; ++i) p[i] = l[0] + l[1] * px[i] + l[2] * py[i];
  return p;
}

double SensorBench::Noise() {
  // splitmix64, four uniforms summed: about normal with deviation 1.
  double s = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t z = (seed_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits are scaled into [0, 1).
    s += static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  // Four uniforms sum to mean 2 with variance 1/3, so scaling by sqrt(3) gives variance 1.
  return (s - 2.0) * std::sqrt(3.0);
}

void SensorBench::Restart(int channel) {
  if (channel < 0 || channel > 3) return;
  drift_start_[static_cast<size_t>(channel)].reset();
  held_[static_cast<size_t>(channel)].reset();
}

SensorBench::Reading SensorBench::Sample(const SensorSetup& setup, const Calibration& cal,
                                         const std::array<int32_t, 4>& tare, int64_t t, double w_true, double x,
                                         double y) {
  if (setup.weight) {
    w_true = setup.weight->kg;
    x = setup.weight->x;
    y = setup.weight->y;
  }
  std::array<double, 4> px{}, py{};
  for (size_t i = 0; i < 4; ++i) {
    px[i] = cal.m[i] != 0 ? cal.x[i] / cal.m[i] : 0;
    py[i] = cal.m[i] != 0 ? cal.y[i] / cal.m[i] : 0;
  }
  const std::array<double, 4> share = RigidPlateShares(px, py, x, y);
  Reading r;
  double w = 0, mx = 0, my = 0;
  for (size_t i = 0; i < 4; ++i) {
    const SensorFault& f = setup.faults[i];
    // m is kg per count: 80 kg with share 0.25 and m 0.001 gives 20000 counts.
    double counts = cal.m[i] != 0 ? w_true * share[i] / cal.m[i] : 0;
    counts = counts * f.gain + f.offset + kBaseNoise * f.noise * Noise();
    if (f.drift != 0) {
      // Drift counts from the first sample with drift on. Drift 60 at 30000 ms later adds 30
      // counts, and switching drift off clears the start.
      if (!drift_start_[i]) drift_start_[i] = t;
      counts += f.drift * static_cast<double>(t - *drift_start_[i]) / 60000.0;
    } else {
      drift_start_[i].reset();
    }
    int32_t adc = ToInt32(tare[i] + counts);
    if (f.stuck) {
      // The held value is kept until stuck is cleared or Restart runs; saturation below overrides
      // it.
      if (!held_[i]) held_[i] = f.stuck_value ? *f.stuck_value : adc;
      adc = *held_[i];
    } else {
      held_[i].reset();
    }
    if (f.saturated) adc = f.saturation;
    r.adc[i] = adc;
    // What the platform computes from its channels.
    const double raw = static_cast<double>(adc) - tare[i];
    // Zeroing sums raw counts, while the old zero_ is still subtracted until the 20 samples are
    // in.
    if (zeroing_) zero_sum_[i] += raw;
    const double c = raw - zero_[i];
    w += cal.m[i] * c;
    mx += cal.x[i] * c;
    my += cal.y[i] * c;
  }
  if (zeroing_ && ++zero_count_ >= kZeroSamples) {
    for (size_t i = 0; i < 4; ++i) zero_[i] = zero_sum_[i] / zero_count_;
    zeroing_ = false;
  }
  r.w = w;
  // At or below 2 kg, x and y stay 0, which avoids dividing by a tiny or negative load.
  if (w > kNoLoadKg) {
    r.x = mx / w;
    r.y = my / w;
  }
  return r;
}

}  // namespace kvad_hid::sim
