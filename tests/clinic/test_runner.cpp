// The course of a session: count-down, recording and its automatic stop,
// rest, repeat and skip.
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

TEST(Runner, LeadsThroughConditionsAndAttempts) {
  SessionRunner r(TwoByTwo(), 3000);
  EXPECT_EQ(r.TotalAttempts(), 4);
  uint32_t t = 1000;
  std::vector<std::string> done;
  for (int guard = 0; guard < 100 && r.GetPhase() != Phase::kDone; ++guard) {
    if (r.GetPhase() == Phase::kWaiting) {
      ASSERT_TRUE(r.Start(t));
    }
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
    r.Update(t);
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
  r.Update(t);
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
  ASSERT_EQ(r.Update(0), Event::kRecordingStarted);
  EXPECT_EQ(r.RecordingSeconds(), 74);
  EXPECT_EQ(r.TargetIndex(1999), -1);
  EXPECT_EQ(r.TargetIndex(2000), 0);
  EXPECT_EQ(r.TargetIndex(8000), -1);  // back at the centre
  EXPECT_EQ(r.TargetIndex(11000), 1);
  EXPECT_EQ(r.Update(74000), Event::kRecordingDone);
}

}  // namespace
