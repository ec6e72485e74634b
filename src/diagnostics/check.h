#pragma once
// The calibration check with a known weight: an empty step, then the weight
// at each position in turn. The empty step waits until the load the platform
// reports lies within +-EmptyLimitKg and still, and only then has the
// platform zeroed: a plate with somebody on it is never zeroed. Per step the
// load must lie still (the platform's stability mark, or a load spread over
// 1 s below a bound), is averaged for a few seconds and compared with the
// nominal load and position. A step whose weight never lies still ends after
// a bounded wait. The caller feeds load samples and the time and does what
// the phase asks (prompt, zero); nothing here waits or talks to a device.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/health.h"
#include "kvad_hid/records.h"

namespace diagnostics {

struct TCheckPosition {
  std::string name;  // "centre", "front", "back", "left", "right"
  double x = 0;      // mm, on the device's axes
  double y = 0;
};

// "centre,front,back,left,right" (any subset, in the order given) at
// +-offset: front (0, +offset), back (0, -offset), left (-offset, 0), right
// (+offset, 0). False with an error text.
bool ParsePositions(const std::string& text, double offset_mm, std::vector<TCheckPosition>& out,
                    std::string& error);

// The time it takes at least to see a weight lie still, ms.
inline constexpr double kStillWindowMs = 1000;

// Settings with which a step could never pass: a time-out shorter than it
// takes to see a weight lie still, or than the averaging time.
enum class TCheckSettingsFault { kNone, kTimeoutBelowStill, kTimeoutBelowAverage };
TCheckSettingsFault CheckSettingsFault(const TCheckSettings& settings);
// False with a message naming the limit for such settings.
bool CheckSettingsUsable(const TCheckSettings& settings, std::string& error);

struct TCheckOptions {
  double weight_kg = 0;
  std::vector<TCheckPosition> positions;
  TCheckSettings settings;
  // The wait for an empty plate ends after PlaceTimeoutSeconds (a script);
  // false: it lasts until the plate is empty or the check is stopped (a
  // window, where the operator sees the load and can cancel).
  bool bounded_empty_wait = true;
};

struct TCheckResult {
  std::string name;        // "empty" for the empty step
  bool empty = false;
  double nominal_kg = 0;
  double nominal_x = 0, nominal_y = 0;
  bool measured = false;   // averaged; false when the step ended without
  bool tried = true;       // false: the check stopped before the step ended
  // Empty step: the load before the zero (mean of the still second that
  // showed the plate empty), kg; `empty_found` false when it never was.
  bool empty_found = false;
  double before_zero_kg = 0;
  double w = 0, x = 0, y = 0;
  double load_error_kg = 0;
  double load_error_pct = 0;
  double dx = 0, dy = 0, position_error_mm = 0;
  bool load_ok = false;
  bool position_ok = false;
  bool pass = false;
  std::string message;     // why the step failed without a measurement
};

class TCalibrationCheck {
 public:
  enum class Phase {
    kAsk,        // the operator must empty the platform / place the weight, then Confirm()
    kEmpty,      // empty step: waiting until the unzeroed load lies within the limit and still
    kZero,       // the caller sends a zero request, then ZeroDone()
    kSettle,     // waiting until the load lies still
    kAverage,    // averaging
    kDone,
  };

  explicit TCalibrationCheck(TCheckOptions options);

  const TCheckOptions& Options() const { return options_; }
  // Step 0 is the empty step, steps 1..n the positions.
  size_t StepCount() const { return options_.positions.size() + 1; }
  size_t Step() const { return step_; }
  Phase CurrentPhase() const { return phase_; }
  // The current step's position (nullptr for the empty step or when done).
  const TCheckPosition* Position() const;
  // 0..1 over the whole procedure.
  double Progress(double now_ms) const;

  void Confirm(double now_ms);
  void ZeroDone(double now_ms);
  // A new sample with its time (ms, same clock as now_ms); oldest first.
  void Feed(const kvad_hid::Tdate_kvad_wxy& s, double t_ms);
  // Advances on time: ends a settling that took too long, an average that is
  // complete.
  void Update(double now_ms);
  // Stops the procedure (Cancel, Ctrl+C, a device gone): the step under way
  // and the later ones are "not tried", with `why`.
  void Abort(const std::string& why);
  // The procedure was stopped before its end.
  bool Stopped() const { return stopped_; }
  // The plate the empty step waits for: load within +-EmptyLimitKg.
  bool LoadEmpty(double w) const;

  // Last sample fed.
  std::optional<kvad_hid::Tdate_kvad_wxy> Live() const { return live_; }
  const std::vector<TCheckResult>& Results() const { return results_; }
  bool Passed() const;
  // Load tolerance in kg for the options' weight.
  double LoadTolerance() const;

 private:
  struct Sample {
    double t;
    double w, x, y;
    bool stable;
  };
  bool Still() const;
  void WaitTimedOut();
  void Finish(TCheckResult r);
  TCheckResult Blank() const;

  TCheckOptions options_;
  size_t step_ = 0;
  Phase phase_ = Phase::kAsk;
  double phase_start_ = 0;
  double settle_start_ = 0;
  double settled_ms_ = 0;  // time this step waited for stillness before the current wait
  double average_start_ = 0;
  std::deque<Sample> window_;   // the last second
  std::vector<Sample> average_;
  std::optional<kvad_hid::Tdate_kvad_wxy> live_;
  std::vector<TCheckResult> results_;
  bool empty_found_ = false;
  double before_zero_kg_ = 0;
  bool stopped_ = false;
};

// The report as text, and as one JSON object.
struct TCheckHeader {
  std::string device;
  std::string serial;
  std::string firmware;
  std::string date;
};
std::string CheckReportText(const TCalibrationCheck& check, const TCheckHeader& h);
std::string CheckReportJson(const TCalibrationCheck& check, const TCheckHeader& h);

}  // namespace diagnostics
