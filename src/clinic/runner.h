#pragma once
// The course of a session, for the window and for kvadctl alike: which
// condition and attempt come next, the wait for the person standing still
// on the plate, the count-down, the recording and its
// automatic stop, the rest between attempts, repeating an attempt and
// skipping a condition; and the samples taken from the platform's stream.
// How an attempt is recorded is recorder.h's; the simulated person who
// follows the protocol is told through sim_hook.h.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "balance/balance.h"
#include "clinic/measures.h"
#include "clinic/protocol.h"
#include "clinic/recorder.h"
#include "clinic/store.h"
#include "clinic/sim_hook.h"

namespace kvad_hid {
class TKVAD_data_Thread;
struct Tdate_kvad_parameter;
}

namespace clinic {

// Where the next samples of a platform's load/centre stream begin.
struct SampleCursor {
  int64_t last_N = 0;       // the number of the last sample taken
  double start_date = 0;    // time 0 of the trial (days since 1899-12-30)
  bool positioned = false;  // last_N has been set
};
// Puts the cursor after the newest sample: what comes later belongs to the
// trial starting at `start_date`. Call with the thread list locked.
void PositionCursor(const kvad_hid::TKVAD_data_Thread& th, SampleCursor& cursor, double start_date);
// Appends the samples after the cursor (arrival host_ms from its start date,
// t_ms the same until the recording is placed on the platform's sample
// clock with balance::ReconstructTimes; samples before it left out) and
// moves it; at most max_rows rows are kept. Returns the number of samples
// lost in a gap of the numbering. Call with the thread list locked.
int64_t TakeSamples(const kvad_hid::TKVAD_data_Thread& th, SampleCursor& cursor,
                    std::vector<balance::StreamRow>& rows, size_t max_rows);

class SessionRunner {
 public:
  // kStanding: started, waiting for someone standing still on the plate
  // (StandingGate); the count-down begins once they do, and goes back to
  // this wait when the plate is left during it. kDecide: the attempt just
  // saved carries quality flags; the course waits for the operator to
  // repeat it (Repeat) or keep it (Keep).
  enum class Phase { kWaiting, kStanding, kCountdown, kRecording, kRest, kDecide, kDone };
  enum class Event { kNone, kCountdownStarted, kRecordingStarted, kRecordingDone, kRestOver };

  // `body_mass_kg` > 0: the subject's known mass, which the standing load
  // must match.
  explicit SessionRunner(Protocol protocol, uint32_t countdown_ms = 3000, double body_mass_kg = 0);

  const Protocol& GetProtocol() const { return protocol_; }
  double BodyMass() const { return body_mass_kg_; }
  Phase GetPhase() const { return phase_; }
  size_t ConditionIndex() const { return condition_; }
  int Attempt() const { return attempt_; }
  const Condition& CurrentCondition() const;
  // Attempts of all conditions, and how many have been done or skipped.
  int TotalAttempts() const;
  int Position() const;

  // Waiting or resting: the current attempt waits for the person standing.
  bool Start(uint32_t now_ms);
  // The platform's rows since the last call (host_ms from any fixed origin)
  // while the attempt waits for the person or counts down.
  void Observe(uint32_t now_ms, const std::vector<balance::StreamRow>& rows);
  // What the wait sees (kEmpty outside it).
  StandingGate::State Standing() const;
  // The last load the wait saw (kg); NaN before any.
  double StandingLoad() const { return gate_.LastLoad(); }
  // Milliseconds the current wait for the person has lasted (0 outside it).
  uint32_t StandingMs(uint32_t now_ms) const;
  // Moves the clock on; tells when the count-down began, when the recording
  // began, when it reached its length (the caller saves it, then calls
  // Saved) and when a rest is over.
  Event Update(uint32_t now_ms);
  // The wait, count-down or recording is called off: the same attempt waits
  // again.
  void Abort();
  // The attempt was saved: on to the next one (after the rest) or the next
  // condition; `flagged`: it carries quality flags, and the course waits
  // (kDecide) until it is repeated or kept.
  void Saved(uint32_t now_ms, bool flagged = false);
  // The flagged attempt is kept: the course goes on as after Saved.
  bool Keep(uint32_t now_ms);
  // The last saved attempt is recorded again.
  bool CanRepeat() const;
  bool Repeat(std::string& condition, int& attempt);
  // The rest of the current condition is skipped: `attempt` gets the first
  // attempt left out.
  bool Skip(std::string& condition, int& attempt);

  // Seconds left of the count-down, recording or rest.
  double SecondsLeft(uint32_t now_ms) const;
  // Milliseconds since the recording began.
  double RecordingMs(uint32_t now_ms) const;
  double RecordingSeconds() const;  // the current attempt's length
  // A los recording: the targets and the one showing now (-1: the centre).
  const std::vector<LosTarget>& Targets() const { return targets_; }
  int TargetIndex(uint32_t now_ms) const;

 private:
  void Next();
  // After a saved (or kept) attempt: the rest, the next attempt or condition.
  void GoOn(uint32_t now_ms);

  Protocol protocol_;
  uint32_t countdown_ms_;
  double body_mass_kg_ = 0;
  StandingGate gate_;
  Phase phase_ = Phase::kWaiting;
  size_t condition_ = 0;
  int attempt_ = 1;
  uint32_t phase_start_ = 0;
  double rest_ms_ = 0;
  int done_ = 0;
  bool has_last_ = false;
  size_t last_condition_ = 0;
  int last_attempt_ = 0;
  std::vector<LosTarget> targets_;
};

// What the current attempt's trial records: its condition and attempt, the
// platform (name, serial, firmware, limits), when it started and the
// operator's remark.
TrialConditions MakeTrialConditions(const SessionRunner& runner, const kvad_hid::Tdate_kvad_parameter& p,
                                    const std::string& device, double start_date, const std::string& remark);

}  // namespace clinic
