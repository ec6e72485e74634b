#pragma once
// Sensor health from the four raw ADC channels of a platform: mean, noise,
// drift, stuck and saturated channels, and with a known load each channel's
// share of it, each channel judged OK / warning / fault by documented
// thresholds (section [Diagnostics] of Parametrs.ini, read only).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvad_hid/records.h"

namespace diagnostics {

// Thresholds of the health verdicts; keys of section [Diagnostics].
struct THealthThresholds {
  double NoiseWarning = 8;      // counts, standard deviation about the drift line
  double NoiseFault = 30;
  double DriftWarning = 30;     // counts per minute, either sign
  double DriftFault = 120;
  double StuckSeconds = 1;      // one value held this long: fault
  double StuckShare = 90;       // % of the samples at one value: fault
  double SaturatedShare = 5;    // % of the samples at the range's end, or at an extreme of a moving channel
  double SaturatedSpan = 50;    // counts: a channel moving this much can show clipping at its extremes
  double FullScale = 8388607;   // counts: end of the signed range (24-bit ADC)
  double ShareWarning = 2;      // % deviation of a channel's kg from the kg the load implies
  double ShareFault = 4;
};

// Thresholds of the calibration check; keys of section [Diagnostics] too.
struct TCheckSettings {
  double LoadToleranceKg = 0.1;       // load within max(LoadToleranceKg, LoadTolerancePercent)
  double LoadTolerancePercent = 0.5;
  double PositionToleranceMm = 3;
  double StableSpreadKg = 0.05;       // load spread over 1 s that counts as still
  double AverageSeconds = 3;
  double PlaceTimeoutSeconds = 30;    // a weight not lying still by then ends the step
  double OffsetMm = 100;
  // The empty step zeroes only a plate whose load, before that zero, lies
  // within +-EmptyLimitKg and still.
  double EmptyLimitKg = 2;
};

// Reads section [Diagnostics] of the settings file (general_var's INI API; an
// empty name: Parametrs.ini in the settings folder). Missing keys and values
// that are not numbers in their range keep the defaults. Nothing is written.
void LoadDiagnosticsSettings(THealthThresholds& health, TCheckSettings& check, const std::string& FileName = "");

enum class TVerdict { Ok, Warning, Fault };
const char* VerdictWord(TVerdict v);  // "OK", "warning", "fault"

// One ADC sample with its time in ms.
struct TAdcPoint {
  double t_ms = 0;
  std::array<int32_t, 4> d{};
};
std::vector<TAdcPoint> AdcPoints(const std::vector<kvad_hid::Tdate_kvad_ACP>& history);

struct TChannelHealth {
  int channel = 0;  // 1-4
  size_t samples = 0;
  double mean = 0;
  // Counts: the channel's own fast noise, from its second differences
  // (median-based), which a moving load or a load step hardly touch.
  double noise = 0;
  double drift = 0;        // counts per minute (least-squares slope)
  double stuck_s = 0;      // longest time one value was held
  double stuck_share = 0;  // % of the samples at the most frequent value
  double saturated_share = 0;  // % of the samples at the range end or a clipped extreme
  bool stuck = false;
  bool saturated = false;
  // With a load: the channel's change in kg (m coefficient x counts), its
  // share of the total change, and what the load implies.
  std::optional<double> load_kg;
  std::optional<double> share;           // of the sum of the four, 0-1
  std::optional<double> cop_share;       // implied by the reported centre of pressure
  std::optional<double> expected_kg;     // implied by the known weight at its position
  std::optional<double> load_error_pct;  // (load_kg - expected_kg) / expected_kg
  TVerdict verdict = TVerdict::Ok;
  std::string decided_by;  // "noise 21.3 > 8" or empty when OK
};

struct THealthReport {
  std::array<TChannelHealth, 4> channels{};
  size_t samples = 0;
  double seconds = 0;
  // Two channels or more moved together beyond their noise (a person, a load
  // going on or off): a channel's slope is then the load's, not a drift, and
  // drift is not judged.
  bool load_moving = false;
  bool AllOk() const;
};

// The figures of the four channels (empty input: every channel a fault "no
// samples"). Each channel is judged on what the load's movement does not
// explain: noise always; drift only while the load lies still.
THealthReport AnalyzeChannels(const std::vector<TAdcPoint>& points, const THealthThresholds& th);

// The loaded part: `loaded` samples with the load on, `empty` the report of
// the platform without it; m, x, y the calibration coefficients; the centre
// of pressure (mm) the platform reported; a known weight (kg) at (wx, wy) mm
// when there is one. Adds the shares to `report` and judges them.
struct TCalibrationCoefficients {
  std::array<double, 4> m{}, x{}, y{};
};
TCalibrationCoefficients CoefficientsOf(const kvad_hid::Tdate_kvad_parameter& p);
void AnalyzeLoad(THealthReport& report, const THealthReport& loaded, const TCalibrationCoefficients& cal,
                 double cop_x, double cop_y, std::optional<double> known_kg, double wx, double wy,
                 const THealthThresholds& th);

// Shares of a load at (x, y) mm between sensors at (px, py) on a rigid plate.
std::array<double, 4> PlateShares(const std::array<double, 4>& px, const std::array<double, 4>& py, double x,
                                  double y);

// The report as a table (one line per channel) and as one JSON object.
std::string HealthTable(const THealthReport& r);
std::string HealthJson(const THealthReport& r, const std::string& device);
// The figures of one channel as lines for a tool tip.
std::string ChannelSummary(const TChannelHealth& c);

}  // namespace diagnostics
