/*
 * Connects the platform's data thread to the recording and steps a session through its protocol's
 * conditions and attempts. TakeSamples turns the thread's numbered sample history into rows timed
 * from a session start, using a cursor that remembers the last sample taken and counts gaps.
 * SessionRunner is a phase machine driven by the caller's clock: Start, Observe and Update lead
 * from standing through count-down to recording, and Saved, Keep, Repeat and Skip move on
 * afterwards. MakeTrialConditions snapshots the current condition and the device's parameters for
 * the trial's sidecar.
 */
#include "clinic/runner.h"

#include <algorithm>

#include "kvad_hid/data_thread.h"
#include "sistem_my/sistem_my.h"

namespace clinic {

// ---- samples ---------------------------------------------------------------------------

void PositionCursor(const kvad_hid::TKVAD_data_Thread& th, SampleCursor& cursor, double start_date) {
  cursor.start_date = start_date;
  // Only samples numbered after the newest one now held will be taken.
  cursor.last_N = th.WXY.empty() ? 0 : th.WXY.back().N;
  cursor.positioned = true;
}

int64_t TakeSamples(const kvad_hid::TKVAD_data_Thread& th, SampleCursor& cursor, std::vector<balance::StreamRow>& rows,
                    size_t max_rows) {
  // Sample times and start_date are in days, hence the scale to milliseconds.
  constexpr double kMsPerDay = 86400000.0;
  const auto& h = th.WXY;
  if (h.empty() || h.back().N <= cursor.last_N) {
    // A restarted numbering (the platform came back) starts afresh.
    if (!h.empty() && h.back().N < cursor.last_N) cursor.last_N = 0;
    return 0;
  }
  const size_t first = h.FirstAfter(cursor.last_N);
  // Lost samples are counted only once positioned; last_N 100 and first new N 104 give 3 lost.
  const int64_t lost = cursor.positioned && h[first].N > cursor.last_N + 1 ? h[first].N - cursor.last_N - 1 : 0;
  for (size_t i = first; i < h.size(); ++i) {
    const kvad_hid::Tdate_kvad_wxy& d = h[i];
    const double host_ms = (d.t - cursor.start_date) * kMsPerDay;
    // Rows before the start or beyond max_rows are skipped, yet the cursor still passes them, so
    // they are never taken later.
    if (host_ms < 0 || rows.size() >= max_rows) continue;
    rows.push_back({host_ms, d.frame_N, static_cast<double>(d.w), static_cast<double>(d.x), static_cast<double>(d.y),
                    static_cast<double>(d.Wf), int64_t{d.Stabl_int}, host_ms});
  }
  cursor.last_N = h.back().N;
  cursor.positioned = true;
  return lost;
}

// ---- the course of a session ------------------------------------------------------------------

SessionRunner::SessionRunner(Protocol protocol, uint32_t countdown_ms, double body_mass_kg)
    : protocol_(std::move(protocol)), countdown_ms_(countdown_ms), body_mass_kg_(body_mass_kg) {
  // A protocol without conditions is done at once.
  if (protocol_.conditions.empty()) phase_ = Phase::kDone;
}

const Condition& SessionRunner::CurrentCondition() const {
  // Past the last condition, a default condition is returned so callers need not check the index.
  static const Condition kNone;
  return condition_ < protocol_.conditions.size() ? protocol_.conditions[condition_] : kNone;
}

int SessionRunner::TotalAttempts() const {
  int n = 0;
  for (const Condition& c : protocol_.conditions) n += c.attempts;
  return n;
}

int SessionRunner::Position() const { return done_; }

bool SessionRunner::Start(uint32_t now_ms) {
  // Starting from kRest cuts the rest short.
  if (phase_ != Phase::kWaiting && phase_ != Phase::kRest) return false;
  phase_ = Phase::kStanding;
  phase_start_ = now_ms;
  gate_.Reset(body_mass_kg_);
  return true;
}

void SessionRunner::Observe(uint32_t now_ms, const std::vector<balance::StreamRow>& rows) {
  if (phase_ != Phase::kStanding && phase_ != Phase::kCountdown) return;
  // Leaving the plate during the count-down: wait for the person again.
  const StandingGate::State s = gate_.Feed(rows);
  // Only leaving the plate restarts the standing phase; an unsettled load during the count-down
  // does not.
  if ((s == StandingGate::State::kEmpty || s == StandingGate::State::kNotSubject) && phase_ == Phase::kCountdown) {
    phase_ = Phase::kStanding;
    phase_start_ = now_ms;
  }
}

StandingGate::State SessionRunner::Standing() const {
  return phase_ == Phase::kStanding || phase_ == Phase::kCountdown ? gate_.GetState() : StandingGate::State::kEmpty;
}

uint32_t SessionRunner::StandingMs(uint32_t now_ms) const {
  return phase_ == Phase::kStanding ? sistem_my::TickDiff(now_ms, phase_start_) : 0;
}

SessionRunner::Event SessionRunner::Update(uint32_t now_ms) {
  const uint32_t elapsed = sistem_my::TickDiff(now_ms, phase_start_);
  switch (phase_) {
    case Phase::kStanding:
      if (gate_.GetState() == StandingGate::State::kSettled) {
        phase_ = Phase::kCountdown;
        phase_start_ = now_ms;
        // The nested call lets a zero count-down start recording within the same Update.
        return Update(now_ms) == Event::kRecordingStarted ? Event::kRecordingStarted : Event::kCountdownStarted;
      }
      break;
    case Phase::kCountdown:
      if (elapsed >= countdown_ms_) {
        phase_ = Phase::kRecording;
        phase_start_ = now_ms;
        targets_ = CurrentCondition().task == Task::kLos ? LosSchedule(CurrentCondition()) : std::vector<LosTarget>();
        return Event::kRecordingStarted;
      }
      break;
    case Phase::kRecording:
      // Returned on every call once the length is reached; the phase stays kRecording until Saved
      // or Abort.
      if (elapsed >= RecordingSeconds() * 1000) return Event::kRecordingDone;
      break;
    case Phase::kRest:
      if (elapsed >= rest_ms_) {
        phase_ = Phase::kWaiting;
        // The runner then waits for Start rather than starting by itself.
        return Event::kRestOver;
      }
      break;
    default:
      break;
  }
  return Event::kNone;
}

void SessionRunner::Abort() {
  // The same condition and attempt are recorded again at the next Start.
  if (phase_ == Phase::kStanding || phase_ == Phase::kCountdown || phase_ == Phase::kRecording) phase_ = Phase::kWaiting;
}

void SessionRunner::Next() {
  ++attempt_;
  if (attempt_ > CurrentCondition().attempts) {
    ++condition_;
    attempt_ = 1;
  }
  if (condition_ >= protocol_.conditions.size()) phase_ = Phase::kDone;
}

void SessionRunner::Saved(uint32_t now_ms, bool flagged) {
  if (phase_ != Phase::kRecording) return;
  has_last_ = true;
  last_condition_ = condition_;
  last_attempt_ = attempt_;
  ++done_;
  if (flagged) {
    phase_ = Phase::kDecide;
    return;
  }
  // A flagged attempt waits in kDecide until Keep, Repeat or Skip.
  GoOn(now_ms);
}

bool SessionRunner::Keep(uint32_t now_ms) {
  if (phase_ != Phase::kDecide) return false;
  GoOn(now_ms);
  return true;
}

void SessionRunner::GoOn(uint32_t now_ms) {
  const size_t before = condition_;
  // The rest is read from the condition just recorded, before Next moves on.
  const double rest = CurrentCondition().rest_s;
  phase_ = Phase::kWaiting;
  Next();
  // A rest is taken only between attempts of one condition: with 3 attempts and rest 10 s,
  // attempts 1 and 2 are followed by a 10000 ms rest, attempt 3 by none.
  if (phase_ != Phase::kDone && condition_ == before && rest > 0) {
    phase_ = Phase::kRest;
    phase_start_ = now_ms;
    rest_ms_ = rest * 1000;
  }
}

bool SessionRunner::CanRepeat() const {
  return has_last_ && (phase_ == Phase::kWaiting || phase_ == Phase::kStanding || phase_ == Phase::kRest ||
                       phase_ == Phase::kDecide || phase_ == Phase::kDone);
}

bool SessionRunner::Repeat(std::string& condition, int& attempt) {
  if (!CanRepeat()) return false;
  condition_ = last_condition_;
  attempt_ = last_attempt_;
  condition = CurrentCondition().name;
  attempt = attempt_;
  // Clearing has_last_ allows one repeat per saved attempt, and done_ gives back that attempt's
  // count.
  has_last_ = false;
  --done_;
  phase_ = Phase::kWaiting;
  return true;
}

bool SessionRunner::Skip(std::string& condition, int& attempt) {
  // Also while waiting for a person who does not step on.
  if (phase_ != Phase::kWaiting && phase_ != Phase::kStanding && phase_ != Phase::kRest) return false;
  condition = CurrentCondition().name;
  attempt = attempt_;
  // The current attempt and those after it count as done: 3 attempts at attempt 2 add 2.
  done_ += CurrentCondition().attempts - attempt_ + 1;
  has_last_ = false;
  ++condition_;
  attempt_ = 1;
  phase_ = condition_ >= protocol_.conditions.size() ? Phase::kDone : Phase::kWaiting;
  return true;
}

double SessionRunner::RecordingSeconds() const { return TrialSeconds(CurrentCondition()); }

double SessionRunner::SecondsLeft(uint32_t now_ms) const {
  const double elapsed = sistem_my::TickDiff(now_ms, phase_start_) / 1000.0;
  switch (phase_) {
    case Phase::kCountdown: return std::max(0.0, countdown_ms_ / 1000.0 - elapsed);
    case Phase::kRecording: return std::max(0.0, RecordingSeconds() - elapsed);
    case Phase::kRest: return std::max(0.0, rest_ms_ / 1000 - elapsed);
    default: return 0;
  }
}

double SessionRunner::RecordingMs(uint32_t now_ms) const {
  return phase_ == Phase::kRecording ? sistem_my::TickDiff(now_ms, phase_start_) : 0;
}

int SessionRunner::TargetIndex(uint32_t now_ms) const {
  if (phase_ != Phase::kRecording) return -1;
  return TargetAt(targets_, RecordingMs(now_ms));
}

TrialConditions MakeTrialConditions(const SessionRunner& runner, const kvad_hid::Tdate_kvad_parameter& p,
                                    const std::string& device, double start_date, const std::string& remark) {
  // Reads the runner's current condition and attempt, so it must be called before Saved, which may
  // move the runner on.
  const Condition& c = runner.CurrentCondition();
  TrialConditions tc;
  tc.condition = c.name;
  tc.attempt = runner.Attempt();
  tc.stance = c.stance;
  tc.foam = c.foam;
  tc.eyes_closed = c.eyes_closed;
  tc.fixation_m = c.fixation_m;
  tc.remark = remark;
  tc.device = device;
  tc.serial = p.Serial;
  tc.firmware = p.version;
  tc.Xmin = static_cast<double>(p.Xmin);
  tc.Xmax = static_cast<double>(p.Xmax);
  tc.Ymin = static_cast<double>(p.Ymin);
  tc.Ymax = static_cast<double>(p.Ymax);
  tc.start_time = sistem_my::IsoLocalTime(start_date);
  tc.seconds = runner.RecordingSeconds();
  tc.task = c.task;
  tc.targets = runner.Targets();
  return tc;
}

}  // namespace clinic
