#pragma once
// Faults of the four load sensors of a simulated platform, and a known weight
// lying on it instead of a person.
//
// While a weight lies on the plate or a sensor is faulty, the platform works
// as a real one: the true load is shared between the four sensors as on a
// rigid plate on four equal supports, each sensor turns its share into ADC
// counts through its m calibration coefficient (kg per count), the faults act
// on those counts, and the load and centre of pressure the platform reports
// are computed back from the counts through the coefficients it reports
// (load = sum m[i] * counts[i], X = sum x[i] * counts[i] / load, Y alike).
// So a sensor with +5 % gain shows as a load error and a shifted centre.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kvad_hid::sim {

struct Calibration;

// Top of a 24-bit signed ADC: where a saturated channel sits by default.
inline constexpr int32_t kAdcFullScale = 8388607;

struct SensorFault {
  double gain = 1;       // factor on the counts the load causes
  double offset = 0;     // counts added
  double noise = 1;      // factor on the channel's noise (2 counts)
  double drift = 0;      // counts per minute, from the moment the fault is set
  bool stuck = false;    // the channel keeps one value: stuck_value, or the one it had
  std::optional<int32_t> stuck_value;
  bool saturated = false;  // the channel reads saturation (overdriven)
  int32_t saturation = kAdcFullScale;
  bool Any() const {
    return gain != 1 || offset != 0 || noise != 1 || drift != 0 || stuck || saturated;
  }
};

// A weight of `kg` whose centre lies at (x, y) mm.
struct SimWeight {
  double kg = 0;
  double x = 0;
  double y = 0;
};

struct SensorSetup {
  std::array<SensorFault, 4> faults{};
  std::optional<SimWeight> weight;
  bool Active() const {
    if (weight) return true;
    for (const SensorFault& f : faults) {
      if (f.Any()) return true;
    }
    return false;
  }
};

// "CH:KIND[:VALUE]" (CH 1-4; KIND gain (factor), offset (counts), noise
// (factor), drift (counts per minute), stuck [value], saturated [value]) added
// to `setup`. False with an error text.
bool ParseSimFault(const std::string& text, SensorSetup& setup, std::string& error);
// "KG[@X,Y]" (X, Y in mm, default the centre). False with an error text.
bool ParseSimWeight(const std::string& text, SimWeight& weight, std::string& error);

// Shares of a load at (x, y) mm carried by four sensors at (px[i], py[i]) on a
// rigid plate: the shares that are linear in the sensor positions (sum 1,
// centre of the shares at (x, y)). Equal shares when the layout is degenerate.
std::array<double, 4> RigidPlateShares(const std::array<double, 4>& px, const std::array<double, 4>& py,
                                       double x, double y);

// The sensors of one platform: turns the true load into faulty counts and the
// counts back into the load and centre the platform reports.
class SensorBench {
 public:
  struct Reading {
    std::array<int32_t, 4> adc{};
    double w = 0;  // reported load, kg (zero applied)
    double x = 0;  // mm; 0 below the no-load bound
    double y = 0;
  };
  explicit SensorBench(uint64_t seed) : seed_(seed | 1) {}

  // One sample at t (ms): the true load w_true at (x, y), or the setup's
  // weight when it has one.
  Reading Sample(const SensorSetup& setup, const Calibration& cal, const std::array<int32_t, 4>& tare,
                 int64_t t, double w_true, double x, double y);
  // ZERO: the mean counts of the next samples (0.2 s at 100 samples/s)
  // become the zero of each channel, as a platform averages when it zeroes.
  void Zero() {
    zero_sum_ = {};
    zero_count_ = 0;
    zeroing_ = true;
  }
  // A fault set anew starts its drift and its stuck value afresh.
  void Restart(int channel);

 private:
  double Noise();
  uint64_t seed_;
  std::array<double, 4> zero_{};
  std::array<double, 4> zero_sum_{};
  int zero_count_ = 0;
  bool zeroing_ = false;
  std::array<std::optional<int64_t>, 4> drift_start_{};
  std::array<std::optional<int32_t>, 4> held_{};
};

}  // namespace kvad_hid::sim
