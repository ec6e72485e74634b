// The course of a session: the wait for someone standing still, count-down,
// recording and its automatic stop, rest, repeat and skip.
#include <gtest/gtest.h>

#include "clinic/runner.h"

namespace {

using namespace clinic;
using Phase = SessionRunner::Phase;
using Event = SessionRunner::Event;

Protocol TwoByTwo() {
  Protocol p;
  p.name = "p";
  for (const char* name : {"a", "b"}) {
    Condition c;
    c.name = name;
    c.seconds = 10;
    c.attempts = 2;
    c.rest_s = 5;
    p.conditions.push_back(c);
  }
  return p;
}

// A person of `kg` standing still on the plate over [from, from + ms].
std::vector<balance::StreamRow> Standing(double from, double ms, double kg = 70) {
  std::vector<balance::StreamRow> rows;
  for (double t = from; t <= from + ms; t += 10) rows.push_back({t, 0, kg, 0, 0, kg, 1, t});
  return rows;
}

// Started attempts count down once someone stands still (a second).
void StandOn(SessionRunner& r, uint32_t& t) {
  r.Observe(t + 1000, Standing(t, 1000));
  t += 1000;
  ASSERT_NE(r.Update(t), Event::kNone);
}

TEST(Runner, LeadsThroughConditionsAndAttempts) {
  SessionRunner r(TwoByTwo(), 3000);
  EXPECT_EQ(r.TotalAttempts(), 4);
  uint32_t t = 1000;
  std::vector<std::string> done;
  for (int guard = 0; guard < 100 && r.GetPhase() != Phase::kDone; ++guard) {
    if (r.GetPhase() == Phase::kWaiting) {
      ASSERT_TRUE(r.Start(t));
    }
    ASSERT_EQ(r.GetPhase(), Phase::kStanding);
    StandOn(r, t);
    ASSERT_EQ(r.GetPhase(), Phase::kCountdown);
    EXPECT_EQ(r.Update(t + 2999), Event::kNone);
    EXPECT_EQ(r.Update(t + 3000), Event::kRecordingStarted);
    t += 3000;
    EXPECT_NEAR(r.SecondsLeft(t + 4000), 6, 1e-9);
    EXPECT_EQ(r.Update(t + 9999), Event::kNone);
    EXPECT_EQ(r.Update(t + 10000), Event::kRecordingDone);
    t += 10000;
    done.push_back(r.CurrentCondition().name + std::to_string(r.Attempt()));
    r.Saved(t);
    if (done.size() == 1 || done.size() == 3) {
      // Rest between attempts of a condition, none between conditions.
      EXPECT_EQ(r.GetPhase(), Phase::kRest);
      EXPECT_EQ(r.Update(t + 5000), Event::kRestOver);
      t += 5000;
    }
  }
  EXPECT_EQ(done, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_EQ(r.Position(), 4);
}

TEST(Runner, RepeatSkipAndAbort) {
  SessionRunner r(TwoByTwo(), 0);
  uint32_t t = 0;
  const auto record = [&] {
    r.Start(t);
    StandOn(r, t);
    r.Saved(t += 10000);
  };
  record();  // a1
  std::string condition;
  int attempt = 0;
  ASSERT_TRUE(r.CanRepeat());
  ASSERT_TRUE(r.Repeat(condition, attempt));
  EXPECT_EQ(condition, "a");
  EXPECT_EQ(attempt, 1);
  EXPECT_FALSE(r.CanRepeat());  // one step back only
  record();                     // a1 again
  EXPECT_EQ(r.Attempt(), 2);
  // Aborted recording: the same attempt waits again.
  r.Start(t);
  StandOn(r, t);
  EXPECT_EQ(r.GetPhase(), Phase::kRecording);
  r.Abort();
  EXPECT_EQ(r.GetPhase(), Phase::kWaiting);
  EXPECT_EQ(r.Attempt(), 2);
  // Skipping the rest of "a" goes on with "b".
  ASSERT_TRUE(r.Skip(condition, attempt));
  EXPECT_EQ(condition, "a");
  EXPECT_EQ(attempt, 2);
  EXPECT_EQ(r.CurrentCondition().name, "b");
  EXPECT_EQ(r.Attempt(), 1);
  ASSERT_TRUE(r.Skip(condition, attempt));
  EXPECT_EQ(r.GetPhase(), Phase::kDone);
  EXPECT_EQ(r.Position(), 4);
  EXPECT_FALSE(r.Start(t));
}

TEST(Runner, ALosRecordingShowsItsTargetsInTurn) {
  Protocol p;
  p.name = "los";
  Condition c;
  c.name = "los";
  c.task = Task::kLos;
  p.conditions.push_back(c);
  SessionRunner r(p, 0);
  r.Start(0);
  r.Observe(1000, Standing(0, 1000));
  ASSERT_EQ(r.Update(1000), Event::kRecordingStarted);
  EXPECT_EQ(r.RecordingSeconds(), 74);
  EXPECT_EQ(r.TargetIndex(2999), -1);
  EXPECT_EQ(r.TargetIndex(3000), 0);
  EXPECT_EQ(r.TargetIndex(9000), -1);  // back at the centre
  EXPECT_EQ(r.TargetIndex(12000), 1);
  EXPECT_EQ(r.Update(75000), Event::kRecordingDone);
}

TEST(Runner, CountsDownOnlyWithSomeoneStandingStill) {
  SessionRunner r(TwoByTwo(), 3000, 70);
  ASSERT_TRUE(r.Start(0));
  // Nobody on the plate for a minute: no count-down, no recording.
  r.Observe(60000, Standing(0, 60000, 0.4));
  EXPECT_EQ(r.Update(60000), Event::kNone);
  EXPECT_EQ(r.GetPhase(), Phase::kStanding);
  EXPECT_EQ(r.Standing(), StandingGate::State::kEmpty);
  EXPECT_EQ(r.StandingMs(60000), 60000u);
  // Someone else than the subject (40 kg against 70): still waiting.
  r.Observe(62000, Standing(60010, 2000, 40));
  EXPECT_EQ(r.Update(62000), Event::kNone);
  // The subject steps on: standing, not yet settled.
  r.Observe(62500, Standing(62010, 500));
  EXPECT_EQ(r.Update(62500), Event::kNone);
  EXPECT_EQ(r.Standing(), StandingGate::State::kUnsettled);
  // A second still: the count-down begins.
  r.Observe(63010, Standing(62510, 500));
  EXPECT_EQ(r.Update(63010), Event::kCountdownStarted);
  EXPECT_EQ(r.GetPhase(), Phase::kCountdown);
  // Stepping off during it: back to the wait, the count-down starts over.
  r.Observe(64000, Standing(63020, 980, 0.4));
  EXPECT_EQ(r.Update(66010), Event::kNone);
  EXPECT_EQ(r.GetPhase(), Phase::kStanding);
  r.Observe(67010, Standing(66010, 1000));
  EXPECT_EQ(r.Update(67010), Event::kCountdownStarted);
  EXPECT_EQ(r.Update(70009), Event::kNone);
  EXPECT_EQ(r.Update(70010), Event::kRecordingStarted);
  // The wait can be called off and the condition skipped.
  r.Abort();
  ASSERT_TRUE(r.Start(71000));
  std::string condition;
  int attempt = 0;
  EXPECT_TRUE(r.Skip(condition, attempt));
  EXPECT_EQ(r.CurrentCondition().name, "b");
}

TEST(Runner, AFlaggedAttemptWaitsForRepeatOrKeep) {
  // After a flagged a1 or a2: what the operator does and where the course
  // then stands (a rest follows a1 only: a2 is the condition's last).
  const struct {
    int attempt;  // the flagged one
    bool keep;
    Phase phase;
    const char* next;
  } cases[] = {
      {1, true, Phase::kRest, "a2"},
      {1, false, Phase::kWaiting, "a1"},
      {2, true, Phase::kWaiting, "b1"},
      {2, false, Phase::kWaiting, "a2"},
  };
  for (const auto& c : cases) {
    SessionRunner r(TwoByTwo(), 0);
    uint32_t t = 0;
    std::string condition;
    int attempt = 0;
    for (int a = 1; a <= c.attempt; ++a) {
      if (r.GetPhase() == Phase::kRest) {
        ASSERT_EQ(r.Update(t += 5000), Event::kRestOver);
      }
      ASSERT_TRUE(r.Start(t));
      StandOn(r, t);
      ASSERT_EQ(r.GetPhase(), Phase::kRecording);
      r.Saved(t += 10000, a == c.attempt);
    }
    // The course waits: no next attempt, no skip, nothing from the clock.
    ASSERT_EQ(r.GetPhase(), Phase::kDecide) << c.attempt;
    EXPECT_FALSE(r.Start(t));
    EXPECT_FALSE(r.Skip(condition, attempt));
    EXPECT_EQ(r.Update(t + 600000), Event::kNone);
    EXPECT_EQ(r.GetPhase(), Phase::kDecide);
    EXPECT_EQ(r.Position(), c.attempt);
    EXPECT_TRUE(r.CanRepeat());
    if (c.keep) {
      EXPECT_TRUE(r.Keep(t));
      EXPECT_FALSE(r.Keep(t));  // once
      EXPECT_TRUE(r.CanRepeat());
    } else {
      ASSERT_TRUE(r.Repeat(condition, attempt));
      EXPECT_EQ(condition + std::to_string(attempt), std::string("a") + std::to_string(c.attempt));
    }
    EXPECT_EQ(r.GetPhase(), c.phase) << c.attempt << c.keep;
    EXPECT_EQ(r.CurrentCondition().name + std::to_string(r.Attempt()), c.next) << c.attempt << c.keep;
    EXPECT_EQ(r.Position(), c.keep ? c.attempt : c.attempt - 1);
  }
  // The last attempt of the session flagged: done only once kept.
  Protocol one;
  one.name = "one";
  one.conditions.push_back(TwoByTwo().conditions[0]);
  one.conditions[0].attempts = 1;
  SessionRunner r(one, 0);
  uint32_t t = 0;
  r.Start(t);
  StandOn(r, t);
  r.Saved(t += 10000, true);
  EXPECT_EQ(r.GetPhase(), Phase::kDecide);
  EXPECT_TRUE(r.Keep(t));
  EXPECT_EQ(r.GetPhase(), Phase::kDone);
}

TEST(Runner, TheFlagsThatHoldAnAttemptBack) {
  namespace f = balance::flag;
  const struct {
    std::vector<std::string> flags;
    double seconds;
    std::vector<std::string> held;
  } cases[] = {
      {{}, 30, {}},
      {{f::kSteppedOff, f::kJump}, 30, {f::kSteppedOff, f::kJump}},
      {{f::kGap, f::kDroppedSamples}, 30, {f::kGap, f::kDroppedSamples}},
      {{f::kNoSway}, 30, {f::kNoSway}},
      {{f::kLowLoad, f::kLowRate, f::kClockReset}, 30, {f::kLowLoad, f::kLowRate, f::kClockReset}},
      // A 30 s attempt that came out short is held; a 10 s one asked for is not.
      {{f::kShortTrial}, 30, {f::kShortTrial}},
      {{f::kShortTrial}, 10, {}},
      {{f::kShortTrial, f::kJump}, 10, {f::kJump}},
      {{"a_flag_of_a_later_version"}, 30, {"a_flag_of_a_later_version"}},
  };
  for (const auto& c : cases) {
    balance::Result r;
    r.flags = c.flags;
    EXPECT_EQ(TrialRecorder::HeldFlags(r, c.seconds), c.held) << c.flags.size() << " " << c.seconds;
  }
}

}  // namespace
