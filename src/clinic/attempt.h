#pragma once
// A finished attempt: its samples placed on the platform's sample clock and
// analysed once, by the course of the session, before the store keeps it.
// The store writes what it is given and never analyses.
#include <string>
#include <vector>

#include "balance/balance.h"
#include "clinic/measures.h"
#include "clinic/protocol.h"

namespace clinic {

// Everything recorded about a trial besides its samples.
struct TrialConditions {
  std::string condition;
  int attempt = 0;
  std::string stance;
  bool foam = false;
  bool eyes_closed = false;
  double fixation_m = 0;
  std::string remark;
  std::string device;
  std::string serial;
  std::string firmware;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;  // the platform's limits, mm
  std::string start_time;                         // ISO 8601 local time
  double seconds = 0;                             // length asked for
  balance::Options options;                       // the analysis settings
  Task task = Task::kSway;
  std::vector<LosTarget> targets;
};

// What a trial's measures depend on besides its samples.
TrialContext ContextOf(const TrialConditions& c);

// Longest remark and skip reason kept (bytes).
inline constexpr size_t kMaxRemark = 200;
// Control characters to spaces, cut at `max` bytes.
std::string CleanText(std::string_view text, size_t max);

struct FinishedAttempt {
  TrialConditions conditions;            // the remark cleaned
  std::vector<balance::StreamRow> rows;  // t_ms on the platform's sample clock
  balance::Result result;                // the sway analysis
  MeasureMap measures;
  std::vector<LosDirection> los;         // a limits-of-stability attempt, per target
  // The quality flags that hold it back from the results until the
  // operator keeps it (TrialRecorder::HeldFlags); empty: done.
  std::vector<std::string> held;
};

// Places the recorded rows (host_ms: arrival from the start) on the sample
// clock and analyses them with the conditions' settings; names the flags
// that hold it back.
FinishedAttempt FinishAttempt(TrialConditions conditions, std::vector<balance::StreamRow> rows);

class Store;
struct TrialRow;
// Re-reads a stored trial's files and analyses them with the settings its
// sidecar recorded.
bool Reanalyze(Store& store, const TrialRow& trial, balance::Result& result, MeasureMap& measures,
               std::vector<balance::Sample>& samples, TrialConditions& conditions, std::string& error);

}  // namespace clinic
