#pragma once
// The measures of a protocol's trials, its summary, and the noise of a
// measure with the verdict on a change between two sessions.
//
// Sway measures come from balance::Analyze. Weight-bearing symmetry: the
// load share of each side from the four sensors; with the sensors at the
// corners of the platform's limits, the left pair carries
//   w·(Xmax − x)/(Xmax − Xmin)
// of a sample's load w at centre of pressure x, so
//   load_left = 100·Σ w·(Xmax − x)/(Xmax − Xmin) / Σ w  (load-weighted, %)
// and alike right, front (y toward Ymax) and back.
// Limits of stability: see AnalyzeLos.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "balance/balance.h"
#include "clinic/protocol.h"

namespace clinic {

inline constexpr int kLosDirections = 8;
// Clockwise from forward: forward, forward-right, right, back-right, back,
// back-left, left, forward-left.
extern const char* const kLosDirectionNames[kLosDirections];

struct MeasureInfo {
  const char* name;
  const char* unit;  // "mm", "mm2", "mm/s", "Hz", "%", "s"
  int decimals;
  bool los;          // also per direction, as "name.direction"
};
const std::vector<MeasureInfo>& Measures();
// A measure by name; a los measure also as "name.direction". nullptr when unknown.
const MeasureInfo* FindMeasure(std::string_view name);

// One target of a limits-of-stability trial: where (mm from the centre) and
// when (ms from the trial's start) it shows.
struct LosTarget {
  int direction = 0;
  double x_mm = 0;
  double y_mm = 0;
  double shown_ms = 0;
  double hidden_ms = 0;
};
// The targets of a los condition, in the order they show.
std::vector<LosTarget> LosSchedule(const Condition& c);
// The target showing at t (ms from the start); -1: none (the centre).
int TargetAt(const std::vector<LosTarget>& targets, double t_ms);

// What a trial's measures depend on beside its samples.
struct TrialContext {
  Task task = Task::kSway;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;  // sensor layout, mm
  std::vector<LosTarget> targets;                  // los
  balance::Options options;                        // the analysis settings
};

using MeasureMap = std::map<std::string, double>;

// One direction of a limits-of-stability trial. With the centre of pressure
// c(t) smoothed by a centred 0.1 s moving average, the baseline b its mean
// over the 250 ms before the target shows, u the unit vector toward the
// target at distance D and p(t) = (c(t) − b)·u, q(t) across it:
// - speed toward the target v(t): dp/dt as a central difference over 40 ms;
//   its baseline mean μ and deviation σ over the same 250 ms;
// - movement onset: the first sustained movement toward the target: the
//   first run of samples with v ≥ v₀ + r lasting 100 ms, v₀ = max(μ, 0),
//   r = max(3σ, 20 mm/s); placed before the run's start t₁ by 0.8·(t₄ − t₁),
//   t₄ where v first reaches v₀ + 4r (a movement from rest speeds up about
//   as the square of its time), never before the target shows;
// - reaction time: onset − the target's appearance (s);
// - end point: the end of the primary movement, the first sample after the
//   peak speed toward the target (dp/dt over 40 ms) where that speed falls
//   below 10 % of the peak; end-point excursion = 100·p(end)/D (%);
// - maximum excursion: 100·max p/D while the target shows (%);
// - movement velocity: 0.9·p(end) over the time from p = 5 % to 95 % of
//   p(end) (mm/s);
// - directional control: 100·(on − off)/on, on = p(end), off = Σ|Δq| from
//   onset to end (%).
// NaN where the person did not move (no onset).
struct LosDirection {
  double reaction_time_s = 0;
  double movement_velocity_mm_s = 0;
  double endpoint_excursion_pct = 0;
  double max_excursion_pct = 0;
  double directional_control_pct = 0;
  double max_x_mm = 0;  // the point of maximum excursion, from the baseline
  double max_y_mm = 0;
};
std::vector<LosDirection> AnalyzeLos(const std::vector<balance::Sample>& samples, const std::vector<LosTarget>& targets);

// Every measure of a trial: sway measures always, symmetry shares when the
// layout is known, los measures (per direction and their mean over the
// directions) for a los trial. `result` gets the sway analysis, `los` the
// los trial's directions.
MeasureMap TrialMeasures(const std::vector<balance::Sample>& samples, const TrialContext& ctx,
                         balance::Result* result = nullptr, std::vector<LosDirection>* los = nullptr);

// ---- Summary ------------------------------------------------------------------

// One attempt of a condition as the summary sees it.
struct AttemptMeasures {
  std::string condition;
  int attempt = 0;
  MeasureMap values;
};
// One line of a protocol's summary: key is stable ("romberg.ellipse_area",
// "mctsib.firm-eyes-open.mean_velocity", "mctsib.composite.mean_velocity",
// "symmetry.load_left", "los.forward.max_excursion", "los.composite.reaction_time").
struct SummaryItem {
  std::string key;
  std::string condition;  // empty for the whole protocol
  std::string measure;
  double value = 0;
  // A value over several conditions is incomplete (value NaN) while one of
  // them has no kept attempt: the first such condition, and why (its skip
  // reason; empty when it was not skipped).
  std::string missing;
  std::string missing_reason;
};
// Conditions skipped in a session and the reason given.
using SkipReasons = std::map<std::string, std::string>;
// A condition's value of a measure: the mean of its attempts (NaN when none).
double ConditionMean(const std::vector<AttemptMeasures>& attempts, std::string_view condition, std::string_view measure);
// romberg: eyes-closed / eyes-open quotients of the condition means of
// ellipse area, mean velocity and RMS (the conditions whose eyes differ, on
// the same surface); mctsib: each condition's mean velocity and ellipse area
// and the composite (mean of the conditions); symmetry: the mean shares;
// los: per direction and composite. A value over several conditions (the
// quotients, composites, symmetry shares and los directions) is given only
// when every one of them has a kept attempt in `attempts`; otherwise it is
// NaN and names the first condition missing (SummaryItem::missing).
std::vector<SummaryItem> Summarize(const Protocol& p, const std::vector<AttemptMeasures>& attempts,
                                   const SkipReasons& skipped = {});

// ---- Noise and change ---------------------------------------------------------------

// The standard error of measurement from the within-session spread of
// repeated attempts: SEM = √(Σ_sessions Σ_attempts (x − x̄_session)² /
// Σ_sessions (n − 1)), the root of the pooled within-session variance;
// sessions with fewer than two finite values add nothing.
// MDC95 = 1.96·√2·SEM.
struct Noise {
  double sem = 0;    // NaN without any repeated attempts
  double mdc95 = 0;  // NaN likewise
  size_t sessions = 0;  // sessions that added to it
  size_t dof = 0;       // Σ (n − 1)
};
Noise NoiseOf(const std::vector<std::vector<double>>& sessions);
// The same one session at a time: the noise of the sessions added so far.
class NoiseSum {
 public:
  void Add(const std::vector<double>& session);
  Noise Get() const;

 private:
  double ss_ = 0;
  size_t dof_ = 0;
  size_t sessions_ = 0;
};
double Mdc95(double sem);

enum class Change { kReal, kWithinNoise, kUnknown };
// |after − before| > MDC95: real; otherwise within noise; unknown without
// an MDC or a value.
Change Judge(double before, double after, const Noise& noise);
const char* ChangeWord(Change c);  // "real", "within-noise", "unknown"

double Mean(const std::vector<double>& v);  // of the finite values; NaN when none

}  // namespace clinic
