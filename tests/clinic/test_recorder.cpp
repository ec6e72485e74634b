// The recording policy on a clock given by the test: the row cap, the
// silence rule, too few rows, targets, what a repeat drops, and the
// analysis an attempt gets once before the store sees it.
#include <gtest/gtest.h>

#include <cmath>

#include "clinic/attempt.h"
#include "clinic/recorder.h"
#include "clinic_test.h"

namespace {

using namespace clinic;
using Status = TrialRecorder::Status;

// n rows of a 100 Hz stream starting at host_ms `from`.
std::vector<balance::StreamRow> Rows(int n, double from = 0) {
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < n; ++i) {
    const double t = from + i * 10.0;
    rows.push_back({t, static_cast<int64_t>(t / 10) + 1, 70, 1, 2, 70, 1, t});
  }
  return rows;
}

// Restores the process's rules after a test changed them.
struct RulesKept {
  RecordingRules saved = Rules();
  ~RulesKept() { SetRules(saved); }
};

TEST(Recorder, KeepsAtMostTheCapAndNothingFromBeforeItsStart) {
  TrialRecorder r;
  r.Begin(1000, 2);
  // 2 s at 1000 rows per second of the length, and a second more:
  // 2 * 1000 + 1000 = 3000 rows.
  EXPECT_EQ(TrialRecorder::MaxRows(2), 3000u);
  std::vector<balance::StreamRow> early = Rows(5, -50);  // -50 .. -10 ms: before the start
  EXPECT_EQ(r.Feed(1010, early, true), Status::kRecording);
  EXPECT_TRUE(r.Rows().empty());
  for (int k = 0; k < 10; ++k) r.Feed(1020 + k, Rows(500, k * 5000.0), true);
  EXPECT_EQ(r.Rows().size(), 3000u);
  EXPECT_EQ(r.Finish(), Status::kComplete);
  EXPECT_EQ(r.TakeRows().size(), 3000u);
  EXPECT_EQ(r.GetStatus(), Status::kIdle);
}

TEST(Recorder, RowsAfterTheLengthOnlyWhenAsked) {
  TrialRecorder keep, cut;
  keep.Begin(0, 1);
  cut.Begin(0, 1, {}, false);
  const std::vector<balance::StreamRow> rows = Rows(150);  // 0 .. 1490 ms
  keep.Feed(10, rows, true);
  cut.Feed(10, rows, true);
  EXPECT_EQ(keep.Rows().size(), 150u);
  EXPECT_EQ(cut.Rows().size(), 101u);  // 0 .. 1000 ms
}

TEST(Recorder, SilenceTheMissingPlatformAndTooFewRowsAreNoData) {
  const RecordingRules rules = Rules();
  const struct {
    const char* what;
    uint32_t last_feed_ms;  // after a start at 0 and rows at 100 ms
    bool active;
    int rows;
    Status fed, finished;
  } cases[] = {
      {"rows coming", 100 + rules.silence_ms, true, 10, Status::kRecording, Status::kComplete},
      {"silence one ms too long", 100 + rules.silence_ms + 1, true, 10, Status::kNoData, Status::kNoData},
      {"the platform gone", 200, false, 10, Status::kNoData, Status::kNoData},
      {"too few rows", 200, true, static_cast<int>(rules.min_rows) - 1, Status::kRecording, Status::kNoData},
      {"just enough rows", 200, true, static_cast<int>(rules.min_rows), Status::kRecording, Status::kComplete},
  };
  for (const auto& c : cases) {
    TrialRecorder r;
    r.Begin(0, 10);
    r.Feed(100, Rows(c.rows), true);
    EXPECT_EQ(r.Feed(c.last_feed_ms, {}, c.active), c.fed) << c.what;
    EXPECT_EQ(r.Finish(), c.finished) << c.what;
  }
  // Silence is counted from the start, not from a sample before it.
  TrialRecorder r;
  r.Begin(5000, 10);
  EXPECT_EQ(r.Feed(5000 + rules.silence_ms, {}, true), Status::kRecording);
  EXPECT_EQ(r.Feed(5001 + rules.silence_ms, {}, true), Status::kNoData);
}

TEST(Recorder, ARuleChangedInOnePlaceHoldsForEveryRecording) {
  RulesKept kept;
  RecordingRules strict = Rules();
  strict.min_rows = 50;
  strict.silence_ms = 100;
  strict.max_rows_per_second = 10;
  SetRules(strict);
  TrialRecorder r;
  r.Begin(0, 2);
  r.Feed(50, Rows(40), true);
  EXPECT_EQ(r.Rows().size(), 30u);  // 2 s * 10 + 10
  EXPECT_EQ(r.Finish(), Status::kNoData);  // 30 < 50
  r.Begin(0, 2);
  EXPECT_EQ(r.Feed(101, {}, true), Status::kNoData);
}

TEST(Recorder, TellsEachTargetOnceAndTheCentreBetween) {
  Condition c;
  c.task = Task::kLos;
  c.seconds = 0;
  const std::vector<LosTarget> targets = LosSchedule(c);
  ASSERT_GE(targets.size(), 2u);
  TrialRecorder r;
  r.Begin(100, TrialSeconds(c), targets);
  std::vector<int> told;
  for (uint32_t t = 100; t < 100 + TrialSeconds(c) * 1000; t += 5) {
    if (const std::optional<int> k = r.TargetChange(t)) told.push_back(*k);
  }
  // Every target once, each followed by the centre (-1).
  ASSERT_EQ(told.size(), 2 * targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(told[2 * i], static_cast<int>(i));
    EXPECT_EQ(told[2 * i + 1], -1);
  }
}

// Loads at 100 Hz from host_ms `from` for `ms`, given by a function of the
// time since `from` (ms).
template <typename Load>
std::vector<balance::StreamRow> Loads(double from, double ms, Load load) {
  std::vector<balance::StreamRow> rows;
  for (double t = 0; t <= ms; t += 10) rows.push_back({from + t, 0, load(t), 0, 0, 0, 1, from + t});
  return rows;
}

TEST(StandingGate, WaitsForSomeoneStandingStillForTheSettleTime) {
  const RecordingRules rules = Rules();
  const auto still = [](double kg) { return [kg](double) { return kg; }; };
  const struct {
    const char* what;
    double mass_kg;  // the subject's known mass; 0: not known
    std::vector<balance::StreamRow> rows;
    StandingGate::State state;
  } cases[] = {
      {"an empty plate", 0, Loads(0, 2000, still(0.3)), StandingGate::State::kEmpty},
      {"a bag below the threshold", 0, Loads(0, 2000, still(rules.stand_min_kg - 1)), StandingGate::State::kEmpty},
      {"someone still for the settle time", 0, Loads(0, rules.settle_ms, still(70)), StandingGate::State::kSettled},
      {"still, a tick short of it", 0, Loads(0, rules.settle_ms - 10, still(70)), StandingGate::State::kUnsettled},
      {"the subject, 15 % light", 70, Loads(0, 1500, still(59.5)), StandingGate::State::kSettled},
      {"not the subject: 25 % heavy", 70, Loads(0, 1500, still(87.5)), StandingGate::State::kNotSubject},
      {"a child on the subject's plate", 70, Loads(0, 1500, still(30)), StandingGate::State::kNotSubject},
      {"a bag below the threshold, mass known", 70, Loads(0, 1500, still(rules.stand_min_kg - 1)),
       StandingGate::State::kEmpty},
      {"rocking by 5 %", 0, Loads(0, 3000, [](double t) { return 70 * (1 + 0.05 * std::sin(t / 100)); }),
       StandingGate::State::kUnsettled},
      // Stepping on over 0.8 s, then still: settled 1 s after the last step.
      {"stepping on, still for 0.9 s", 0,
       Loads(0, 1700, [](double t) { return t < 800 ? 70 * t / 800 : 70.0; }), StandingGate::State::kUnsettled},
      {"stepping on, still for 1.2 s", 0,
       Loads(0, 2000, [](double t) { return t < 800 ? 70 * t / 800 : 70.0; }), StandingGate::State::kSettled},
      // Stepping off at the end: the wait starts over.
      {"stepped off", 0, Loads(0, 3000, [](double t) { return t < 2900 ? 70.0 : 0.5; }), StandingGate::State::kEmpty},
  };
  for (const auto& c : cases) {
    StandingGate g;
    g.Reset(c.mass_kg);
    // In pieces, as the rows come.
    for (size_t i = 0; i < c.rows.size(); i += 7) {
      g.Feed({c.rows.begin() + static_cast<std::ptrdiff_t>(i),
              c.rows.begin() + static_cast<std::ptrdiff_t>(std::min(i + 7, c.rows.size()))});
    }
    EXPECT_EQ(g.GetState(), c.state) << c.what;
    EXPECT_EQ(g.LastLoad(), c.rows.back().w) << c.what;
  }
  // Untrusted loads are nobody standing.
  StandingGate g;
  EXPECT_EQ(g.Feed(Loads(0, 1500, [](double) { return std::nan(""); })), StandingGate::State::kEmpty);
  g.Reset(std::nan(""));  // an unknown mass, not a crash
  EXPECT_EQ(g.Feed(Loads(0, 1500, still(70))), StandingGate::State::kSettled);
}

TEST(Recorder, ARepeatDropsOnlyThatAttemptsResults) {
  std::vector<AttemptMeasures> results = {{"a", 1, {}}, {"a", 2, {}}, {"b", 1, {}}};
  TrialRecorder::DropRepeated(results, "a", 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].attempt, 1);
  EXPECT_EQ(results[1].condition, "b");
}

TEST(Attempt, IsPlacedOnTheSampleClockAndAnalysedOnce) {
  TrialConditions c;
  c.condition = "eyes-open";
  c.attempt = 1;
  c.Xmin = -200;
  c.Xmax = 200;
  c.Ymin = -150;
  c.Ymax = 150;
  c.remark = "a\nb";
  std::vector<balance::StreamRow> rows = clinic_test::Sway(10, 5);
  // Arrivals in bursts of five, as reports come: the sample clock spreads
  // them back to 10 ms apart.
  for (balance::StreamRow& r : rows) r.host_ms = r.t_ms = std::floor(r.t_ms / 50) * 50 + 40;
  const FinishedAttempt a = FinishAttempt(c, rows);
  ASSERT_EQ(a.rows.size(), rows.size());
  EXPECT_NEAR(a.rows[1].t_ms - a.rows[0].t_ms, 10, 0.5);
  EXPECT_EQ(a.conditions.remark, "a b");
  const MeasureMap again = TrialMeasures(balance::ToSamples(a.rows), ContextOf(a.conditions));
  ASSERT_EQ(a.measures.size(), again.size());
  for (const auto& [name, value] : again) {
    if (std::isnan(value)) EXPECT_TRUE(std::isnan(a.measures.at(name))) << name;
    else EXPECT_DOUBLE_EQ(a.measures.at(name), value) << name;
  }
  EXPECT_TRUE(a.los.empty());
  // A limits-of-stability attempt carries its directions, as its measures saw them.
  Condition los;
  los.task = Task::kLos;
  c.task = Task::kLos;
  c.targets = LosSchedule(los);
  const FinishedAttempt l = FinishAttempt(c, clinic_test::Sway(TrialSeconds(los), 5));
  EXPECT_EQ(l.los.size(), c.targets.size());
}

}  // namespace
