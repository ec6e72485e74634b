#pragma once
// How an attempt is recorded, for every front end that records one (the
// session window, `kvadctl session`, the balance window's trial; training
// later): the samples it keeps (at most kMaxRowsPerSecond per second of its
// length, none from before its start), when it ends for want of data (no
// sample for the silence limit, the platform gone, fewer than kMinRows rows
// at its end), which limits-of-stability target shows, and which results a
// repeat drops. Qt-free; the time comes in as an argument.
//
// Before an attempt, StandingGate waits for a person standing on the plate
// with a settled load (the count-down starts only once it holds).
//
// An attempt whose analysis carries a quality flag (HeldFlags) is stored
// "flagged" and left out of every result until the operator keeps it or
// records it again; kvadctl --auto records it again once by itself.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "balance/balance.h"
#include "clinic/measures.h"

namespace clinic {

// The rules every recording follows. One set for the process; tests change it
// to show that every front end follows it.
struct RecordingRules {
  size_t max_rows_per_second = 1000;  // rows kept per second of the attempt's length
  uint32_t silence_ms = 2000;         // no sample for this long: no data
  size_t min_rows = 3;                // fewer rows at the end: no data
  // Someone stands on the plate: the load is at least stand_min_kg, or,
  // when the subject's body mass is known, within ±stand_mass_fraction of
  // it; settled: every load of the last settle_ms lies within
  // ±settle_fraction of their mean.
  double stand_min_kg = 20;
  double stand_mass_fraction = 0.20;
  uint32_t settle_ms = 1000;
  double settle_fraction = 0.03;
};
RecordingRules Rules();
void SetRules(const RecordingRules& rules);

// Waits for a person standing still on the plate. Fed the platform's rows
// (host_ms: arrival, from any fixed origin) while an attempt waits and
// counts down.
class StandingGate {
 public:
  enum class State {
    kEmpty,      // nobody on the plate: "step on the platform"
    kNotSubject, // a load, but not the subject's known body mass
    kUnsettled,  // standing, the load still moving: "stand still"
    kSettled,    // standing with a settled load for the settle time
  };
  // Starts waiting; `body_mass_kg` > 0: the subject's known mass.
  void Reset(double body_mass_kg = 0);
  State Feed(const std::vector<balance::StreamRow>& rows);
  State GetState() const { return state_; }
  // The last load fed (kg); NaN before any.
  double LastLoad() const;
  // The load counts as someone standing.
  bool Standing(double w) const;

 private:
  struct Load {
    double t_ms;
    double w;
  };
  double mass_kg_ = 0;
  std::deque<Load> recent_;  // the loads of the last settle time and one before
  State state_ = State::kEmpty;
};

class TrialRecorder {
 public:
  enum class Status {
    kIdle,       // nothing recorded yet
    kRecording,  // going on
    kComplete,   // the attempt reached its length with enough rows
    kNoData,     // silence, the platform gone, or too few rows
  };

  // Begins an attempt of `seconds` at `now_ms` (ticks); the rows fed carry
  // host_ms from the attempt's start. `targets`: a limits-of-stability
  // attempt's schedule. `keep_after_end`: rows after the length are kept
  // (the session's attempt ends by its course, which may be a tick late).
  void Begin(uint32_t now_ms, double seconds, std::vector<LosTarget> targets = {}, bool keep_after_end = true);
  // New rows since the last call; `active`: the platform is there. kNoData
  // once the silence rule is broken (the rows are kept for a caller that
  // keeps interrupted trials).
  Status Feed(uint32_t now_ms, const std::vector<balance::StreamRow>& rows, bool active);
  // The attempt reached its length: kComplete, or kNoData with too few rows.
  Status Finish();
  // Called off: nothing kept.
  void Abort();

  Status GetStatus() const { return status_; }
  bool Recording() const { return status_ == Status::kRecording; }
  double Seconds() const { return seconds_; }
  // Most rows an attempt of `seconds` keeps.
  static size_t MaxRows(double seconds);
  const std::vector<balance::StreamRow>& Rows() const { return rows_; }
  // The rows, moved out (the recorder is then idle).
  std::vector<balance::StreamRow> TakeRows();

  // The limits-of-stability target showing at now_ms (-1: the centre), when
  // it differs from the one last told; nullopt while it stays.
  std::optional<int> TargetChange(uint32_t now_ms);
  const std::vector<LosTarget>& Targets() const { return targets_; }
  // Mean centre of the first second of the recording (the LOS display's
  // origin); false before any row.
  bool Origin(double& x, double& y) const;

  // The flags of an attempt's analysis that hold it back from the results
  // until the operator keeps it: every flag but short_trial when the
  // attempt was asked to be that short (`seconds` below the flag's 20 s),
  // which every attempt of such a condition would carry.
  static std::vector<std::string> HeldFlags(const balance::Result& result, double seconds);

  // A repeated attempt's results leave the session's results.
  static void DropRepeated(std::vector<AttemptMeasures>& results, const std::string& condition, int attempt);

 private:
  Status status_ = Status::kIdle;
  uint32_t start_ms_ = 0;
  uint32_t last_sample_ms_ = 0;
  double seconds_ = 0;
  bool keep_after_end_ = true;
  size_t max_rows_ = 0;
  std::vector<balance::StreamRow> rows_;
  std::vector<LosTarget> targets_;
  int target_ = -1;
};

}  // namespace clinic
