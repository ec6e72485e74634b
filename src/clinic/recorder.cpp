/*
 * Keeps one process-wide set of recording rules behind a mutex, and implements the two steps of an
 * attempt. StandingGate first turns a stream of platform loads into "nobody", "someone else",
 * "standing but moving" or "settled". TrialRecorder then collects one attempt's rows between Begin
 * and Finish, Abort or TakeRows, caps their number, and turns silence or a missing platform into
 * kNoData. Its static helpers decide which analysis flags hold an attempt back and drop a repeated
 * attempt's old results.
 */
#include "clinic/recorder.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sistem_my/clock.h"

namespace clinic {

namespace {
std::mutex g_rules_mu;
RecordingRules g_rules;
// The length below which the analysis flags short_trial.
constexpr double kShortTrialSeconds = 20;
}  // namespace

// Returns a copy taken under the lock, so a caller works with one consistent set even if SetRules
// runs meanwhile.
RecordingRules Rules() {
  std::lock_guard<std::mutex> lock(g_rules_mu);
  return g_rules;
}

void SetRules(const RecordingRules& rules) {
  std::lock_guard<std::mutex> lock(g_rules_mu);
  g_rules = rules;
}

// ---- someone standing ----------------------------------------------------------------

void StandingGate::Reset(double body_mass_kg) {
  // A non-finite or non-positive mass becomes 0, meaning unknown: Standing then uses only
  // stand_min_kg.
  mass_kg_ = std::isfinite(body_mass_kg) && body_mass_kg > 0 ? body_mass_kg : 0;
  recent_.clear();
  state_ = State::kEmpty;
}

double StandingGate::LastLoad() const { return recent_.empty() ? std::nan("") : recent_.back().w; }

bool StandingGate::Standing(double w) const {
  if (!std::isfinite(w)) return false;
  const RecordingRules rules = Rules();
  // Known mass 70 kg with fraction 0.20: loads from 56 to 84 kg count as standing.
  if (mass_kg_ > 0) return std::fabs(w - mass_kg_) <= rules.stand_mass_fraction * mass_kg_;
  return w >= rules.stand_min_kg;
}

StandingGate::State StandingGate::Feed(const std::vector<balance::StreamRow>& rows) {
  const RecordingRules rules = Rules();
  for (const balance::StreamRow& r : rows) {
    if (!std::isfinite(r.host_ms)) continue;
    // An earlier arrival time: a new origin; start over.
    if (!recent_.empty() && r.host_ms < recent_.back().t_ms) recent_.clear();
    recent_.push_back({r.host_ms, r.w});
    // Kept: the loads of the settle time and the last one before it.
    while (recent_.size() > 1 && recent_[1].t_ms <= r.host_ms - rules.settle_ms) recent_.pop_front();
  }
  // An empty call with earlier loads kept is judged again on those loads.
  if (recent_.empty()) return state_ = State::kEmpty;
  if (const double w = recent_.back().w; !Standing(w)) {
    // Another person is reported only when the mass is known; without it, a load that is not
    // standing is below stand_min_kg and means empty.
    const bool someone = mass_kg_ > 0 && std::isfinite(w) && w >= rules.stand_min_kg;
    return state_ = someone ? State::kNotSubject : State::kEmpty;
  }
  double sum = 0;
  for (const Load& l : recent_) sum += l.w;
  const double mean = sum / static_cast<double>(recent_.size());
  // A window shorter than settle_ms is never settled, however steady; e.g. loads around a 70 kg
  // mean must also stay within ±2.1 kg at 0.03.
  bool still = recent_.back().t_ms - recent_.front().t_ms >= rules.settle_ms;
  for (const Load& l : recent_) still = still && Standing(l.w) && std::fabs(l.w - mean) <= rules.settle_fraction * mean;
  return state_ = still ? State::kSettled : State::kUnsettled;
}

// ---- recording ----------------------------------------------------------------------

size_t TrialRecorder::MaxRows(double seconds) {
  // 30 s at 1000 rows per second gives 31000; a negative length gives only the one spare second.
  const size_t per_second = Rules().max_rows_per_second;
  // A second beyond the length: the end is seen a tick late.
  return static_cast<size_t>(std::max(0.0, seconds) * static_cast<double>(per_second)) + per_second;
}

void TrialRecorder::Begin(uint32_t now_ms, double seconds, std::vector<LosTarget> targets, bool keep_after_end) {
  status_ = Status::kRecording;
  start_ms_ = now_ms;
  // Silence is counted from the start, not from the last sample before it.
  last_sample_ms_ = now_ms;
  seconds_ = seconds;
  keep_after_end_ = keep_after_end;
  max_rows_ = MaxRows(seconds);
  rows_.clear();
  targets_ = std::move(targets);
  target_ = -1;
}

TrialRecorder::Status TrialRecorder::Feed(uint32_t now_ms, const std::vector<balance::StreamRow>& rows, bool active) {
  if (status_ != Status::kRecording) return status_;
  // Any batch, even rows dropped below, resets the silence clock.
  if (!rows.empty()) last_sample_ms_ = now_ms;
  const double limit_ms = seconds_ * 1000;
  for (const balance::StreamRow& r : rows) {
    // Negative host_ms is from before the start; rows beyond max_rows_ are dropped, not kept in
    // place of earlier ones.
    if (r.host_ms < 0 || rows_.size() >= max_rows_) continue;
    if (!keep_after_end_ && r.host_ms > limit_ms) continue;
    rows_.push_back(r);
  }
  // kNoData keeps the rows gathered so far, and later Feed calls return it without adding rows.
  if (!active || sistem_my::TickDiff(now_ms, last_sample_ms_) > Rules().silence_ms) status_ = Status::kNoData;
  return status_;
}

TrialRecorder::Status TrialRecorder::Finish() {
  if (status_ != Status::kRecording) return status_;
  // With min_rows 3, two rows end as kNoData.
  status_ = rows_.size() >= Rules().min_rows ? Status::kComplete : Status::kNoData;
  return status_;
}

void TrialRecorder::Abort() {
  status_ = Status::kIdle;
  rows_.clear();
  target_ = -1;
}

std::vector<balance::StreamRow> TrialRecorder::TakeRows() {
  status_ = Status::kIdle;
  std::vector<balance::StreamRow> out = std::move(rows_);
  // The moved-from vector is cleared so the recorder is surely empty for the next Begin.
  rows_.clear();
  return out;
}

std::optional<int> TrialRecorder::TargetChange(uint32_t now_ms) {
  if (status_ != Status::kRecording || targets_.empty()) return std::nullopt;
  const int k = TargetAt(targets_, sistem_my::TickDiff(now_ms, start_ms_));
  // Reports only changes; target_ starts at -1, so a schedule beginning at the centre reports
  // nothing until its first target.
  if (k == target_) return std::nullopt;
  target_ = k;
  return k;
}

bool TrialRecorder::Origin(double& x, double& y) const {
  double mx = 0, my = 0;
  size_t n = 0;
  for (const balance::StreamRow& r : rows_) {
    // Stops at the first row after one second, so it relies on rows arriving in host_ms order; a
    // first row later than 1000 ms also gives false.
    if (r.host_ms > 1000) break;
    mx += r.x;
    my += r.y;
    ++n;
  }
  if (n == 0) return false;
  x = mx / static_cast<double>(n);
  y = my / static_cast<double>(n);
  return true;
}

std::vector<std::string> TrialRecorder::HeldFlags(const balance::Result& result, double seconds) {
  std::vector<std::string> held;
  for (const std::string& f : result.flags) {
    // A 10 s condition drops short_trial; a 30 s condition keeps it as a held flag.
    if (f == balance::flag::kShortTrial && seconds < kShortTrialSeconds) continue;
    held.push_back(f);
  }
  return held;
}

void TrialRecorder::DropRepeated(std::vector<AttemptMeasures>& results, const std::string& condition, int attempt) {
  results.erase(std::remove_if(results.begin(), results.end(),
                               [&](const AttemptMeasures& a) { return a.condition == condition && a.attempt == attempt; }),
                results.end());
}

}  // namespace clinic
