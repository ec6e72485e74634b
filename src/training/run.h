#pragma once
// One training run: the cursor the patient sees, the targets, and the
// scores.
//
// The cursor is the centre of pressure through the live balance form's
// low-pass (balance::LiveAnalysis: 4th-order Butterworth at 10 Hz, causal,
// designed at the rate the first samples show), stepped as each sample
// arrives, relative to the centre: the mean cursor over the quiet lead
// (lead_seconds) before the task. The scores take the same filtered values,
// each at its time on the platform's sample clock (balance::SampleClock,
// decided SampleClock::kLookAheadMs after arrival), so what the patient
// sees is what is scored.
//
// Scores weigh each sample by the time to the next one (at most the sample
// clock's pause bound, max(2.5 periods, 15 ms): time without samples is not
// scored), over the task's `seconds` after the lead:
// - hold: inside_pct, % of the time with |cursor| ≤ target_mm;
//   mean_distance_mm, the time-weighted mean |cursor|.
// - reach: out-targets and the centre in turn, the first out-target at the
//   task's start. A target is reached when the cursor comes within target_mm
//   of it; the next one shows kReachDwellS later (or at once when
//   reach_seconds passed unreached). targets_shown counts out-targets reached
//   or timed out, targets_reached the reached ones; time_to_reach_s the mean
//   time from a target's showing to its reaching; path_efficiency the mean
//   over reached out-targets of |p(reached) − p(shown)| / the cursor's path
//   length between (targets reached without a path are left out).
//   Distances: los_pct % of the subject's limit of stability in that direction
//   when one is known (Setup::los_mm), else distance_mm; random targets at
//   40–100 % of that, in a uniform direction; never beyond the screen.
// - track: the target moves on its path from the task's start; rms_error_mm
//   = √(time-weighted mean |cursor − target|²), within_pct the % of the time
//   with |cursor − target| ≤ target_mm.
// - symmetry: the share of the load on the right, 100·(x − Xmin)/(Xmax −
//   Xmin) of the filtered centre (front: y toward Ymax), the clinic's
//   load_right of one sample; within_pct the % of the time with the share within band_pct
//   of right_pct (and the front share of front_pct when both axes);
//   right_pct / front_pct their time-weighted means.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "balance/balance.h"
#include "training/task.h"

namespace training {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A reached target stays lit this long before the next one shows, s.
inline constexpr double kReachDwellS = 0.5;
inline constexpr int kDirections = 8;

// What a run needs to know of the platform and the subject.
struct Setup {
  double rate_hz = 0;  // the platform's configured rate; 0: from the samples
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;  // sensor layout, mm (symmetry)
  // The subject's limits of stability, mm from the centre, clockwise from
  // forward (8 directions); empty: not known.
  std::vector<double> los_mm;
};

struct Scores {
  double scored_s = 0;  // task time covered by samples
  double inside_pct = kNaN;
  double mean_distance_mm = kNaN;
  int targets_shown = 0;
  int targets_reached = 0;
  double time_to_reach_s = kNaN;
  double path_efficiency = kNaN;
  double rms_error_mm = kNaN;
  double within_pct = kNaN;
  double right_pct = kNaN;
  double front_pct = kNaN;
};

// A task's scores by stable name, in the order they are shown.
struct ScoreItem {
  const char* name;  // "inside_pct", "mean_distance_mm", ...
  const char* unit;  // "%", "mm", "s", ""
  double value;
};
std::vector<ScoreItem> ScoreItems(Kind kind, const Scores& s);

// The track target at task time t_s, mm from the centre.
struct Point {
  double x = 0;
  double y = 0;
};
Point TrackTarget(const Task& task, const Level& level, double t_s);

// Scores a task from the cursor's path: samples in time order, t_s from the
// task's start (before 0: the lead, not scored), x/y the filtered centre of
// pressure in the device's coordinates (mm), centre the lead's mean.
class Scorer {
 public:
  Scorer(const Task& task, const Level& level, const Setup& setup);
  void SetCentre(Point centre) { centre_ = centre; }
  Point Centre() const { return centre_; }
  // The longest step between samples that counts as scored time, s.
  void SetGapLimit(double s) { gap_limit_s_ = s; }
  void Add(double t_s, double x, double y);
  // The last sample holds until the end of the task (or gap limit).
  void Finish();
  // A sample at or after the task's end has come.
  bool Done() const { return done_; }
  const Scores& Current() const { return scores_; }
  double EndS() const { return level_.seconds; }

  // Reach: the target showing at task time t_s (false: none yet), where and
  // whether it is reached.
  struct ReachTarget {
    Point at;
    bool home = false;
    bool reached = false;
  };
  bool ReachTargetAt(double t_s, ReachTarget& out) const;

 private:
  struct Prev {
    double t = 0;
    bool inside = false;
    double distance = 0;  // hold, track: mm
    double right = 0, front = 0;
  };
  void Evaluate(double t, Point p, Point abs, Prev& state);
  void StepReach(double t, Point p);
  Point NextReachTarget(bool home);
  void Accumulate(const Prev& s, double from, double to);

  Task task_;
  Level level_;
  Setup setup_;
  Point centre_;
  double gap_limit_s_ = 0.015;
  bool have_prev_ = false;
  Prev prev_;
  bool done_ = false;
  Scores scores_;
  // Sums.
  double time_ = 0, inside_time_ = 0, distance_time_ = 0, square_time_ = 0, right_time_ = 0, front_time_ = 0;
  // Reach.
  struct Shown {
    double onset = 0;
    double reached_at = -1;  // task time; -1: not reached
    Point at;
    bool home = false;
  };
  std::vector<Shown> shown_;  // the current one last
  Shown pending_;             // the next one
  bool started_target_ = false;
  Point onset_p_, last_p_;
  double path_ = 0;
  int out_count_ = 0;
  double reach_time_sum_ = 0, efficiency_sum_ = 0;
  int efficiency_n_ = 0;
  std::mt19937 rng_;
};

// What the patient view draws at a moment.
struct View {
  enum class Phase { kLead, kTask, kDone } phase = Phase::kLead;
  Point cursor;  // mm from the centre
  bool has_target = false;
  Point target;  // mm from the centre
  double target_mm = 0;
  bool reached = false;  // reach: the target is lit
  bool home = false;     // reach: the target is the centre
  double right_pct = 50, front_pct = 50;  // symmetry: the cursor's shares
  double progress = 0;                    // 0–1 of the task's time
};

class Run {
 public:
  Run(const Task& task, const Level& level, const Setup& setup);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Task& GetTask() const { return task_; }
  const Level& GetLevel() const { return level_; }
  // A sample as it arrived: N its counter, host_ms its arrival (ms, on the
  // clock of Tick's now_ms), w, x, y as the platform gave them.
  void Arrive(const balance::StreamRow& row);
  // Host time now_ms: samples whose times the sample clock has decided are
  // scored.
  void Tick(double now_ms);
  // The operator's stop, Esc or the stream's end: what is held is scored and
  // the run ends.
  void Finish();
  bool Done() const { return done_; }
  // Ended by its length, not by a stop.
  bool Complete() const { return complete_; }
  View ViewAt(double now_ms) const;
  const Scores& Current() const { return scorer_.Current(); }
  // The run's samples on the sample clock up to the task's end.
  const std::vector<balance::StreamRow>& Rows() const { return rows_; }
  size_t Arrived() const { return arrived_; }
  Point Cursor() const { return cursor_; }  // the newest filtered sample, device mm

 private:
  void Score(const std::vector<balance::StreamRow>& timed);

  Task task_;
  Level level_;
  Setup setup_;
  Scorer scorer_;
  balance::LiveAnalysis filter_;
  balance::SampleClock clock_;
  std::deque<Point> filtered_;  // per arrived sample not yet decided
  std::vector<balance::StreamRow> rows_;
  std::vector<balance::StreamRow> timed_;
  size_t max_rows_ = 0;
  size_t arrived_ = 0;
  double period_ms_ = 10;
  double filter_t_ = 0;
  int64_t last_N_ = 0;
  double first_host_ = 0;
  bool have_first_ = false;
  double first_t_ = 0;
  bool have_t0_ = false;
  Point cursor_;
  double lead_sx_ = 0, lead_sy_ = 0;
  size_t lead_n_ = 0;
  bool centre_fixed_ = false;
  bool done_ = false;
  bool complete_ = false;
};

}  // namespace training
