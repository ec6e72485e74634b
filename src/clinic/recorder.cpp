#include "clinic/recorder.h"

#include <algorithm>
#include <mutex>

#include "sistem_my/clock.h"

namespace clinic {

namespace {
std::mutex g_rules_mu;
RecordingRules g_rules;
}  // namespace

RecordingRules Rules() {
  std::lock_guard<std::mutex> lock(g_rules_mu);
  return g_rules;
}

void SetRules(const RecordingRules& rules) {
  std::lock_guard<std::mutex> lock(g_rules_mu);
  g_rules = rules;
}

size_t TrialRecorder::MaxRows(double seconds) {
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
  if (!rows.empty()) last_sample_ms_ = now_ms;
  const double limit_ms = seconds_ * 1000;
  for (const balance::StreamRow& r : rows) {
    if (r.host_ms < 0 || rows_.size() >= max_rows_) continue;
    if (!keep_after_end_ && r.host_ms > limit_ms) continue;
    rows_.push_back(r);
  }
  if (!active || sistem_my::TickDiff(now_ms, last_sample_ms_) > Rules().silence_ms) status_ = Status::kNoData;
  return status_;
}

TrialRecorder::Status TrialRecorder::Finish() {
  if (status_ != Status::kRecording) return status_;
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
  rows_.clear();
  return out;
}

std::optional<int> TrialRecorder::TargetChange(uint32_t now_ms) {
  if (status_ != Status::kRecording || targets_.empty()) return std::nullopt;
  const int k = TargetAt(targets_, sistem_my::TickDiff(now_ms, start_ms_));
  if (k == target_) return std::nullopt;
  target_ = k;
  return k;
}

bool TrialRecorder::Origin(double& x, double& y) const {
  double mx = 0, my = 0;
  size_t n = 0;
  for (const balance::StreamRow& r : rows_) {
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

void TrialRecorder::DropRepeated(std::vector<AttemptMeasures>& results, const std::string& condition, int attempt) {
  results.erase(std::remove_if(results.begin(), results.end(),
                               [&](const AttemptMeasures& a) { return a.condition == condition && a.attempt == attempt; }),
                results.end());
}

}  // namespace clinic
