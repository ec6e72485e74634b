// A run as the window drives it: samples arrive in bunches on the host's
// clock, the cursor moves at once, the scores come from the same filtered
// values on the platform's sample clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "training/run.h"
#include "training_test.h"

namespace {

using namespace training;
using training_test::Plate;

// 100 samples/s, delivered four at a time every 40 ms (3 ms late each time).
// `cursor` gives the centre of pressure at host time t (s from the first).
struct Stream {
  std::function<Point(double)> cursor;
  int64_t n = 1000;
  int k = 0;

  // Delivers the samples due by host time t_ms; false when none was due.
  void Until(Run& run, double t_ms) {
    while (true) {
      const double arrive = (k / 4 + 1) * 40.0 + 3;
      if (arrive > t_ms) return;
      const Point p = cursor(k / 100.0);
      run.Arrive({0, n++, 70, p.x, p.y, 70, 1, arrive});
      ++k;
    }
  }
};

Task HoldTask() {
  Task t;
  t.name = "hold";
  t.kind = Kind::kHold;
  t.lead_seconds = 2;
  Level l;
  l.name = "l";
  l.seconds = 10;
  l.target_mm = 10;
  t.levels.push_back(l);
  return t;
}


TEST(Run, AHoldRunIsScoredOnTheSampleClockFromTheLeadsCentre) {
  const Task task = HoldTask();
  training::Run run(task, task.levels[0], Plate());
  // Standing at (40, −10) through the lead, then 6 mm to the right.
  Stream s{[](double t) { return t < 2.5 ? Point{40, -10} : Point{46, -10}; }};
  double now = 0;
  for (; now < 20000 && !run.Done(); now += 16) {
    s.Until(run, now);
    run.Tick(now);
    const View v = run.ViewAt(now);
    if (now > 1000 && now < 1900) {
      EXPECT_EQ(v.phase, View::Phase::kLead);
      EXPECT_NEAR(v.cursor.x, 0, 1e-6);
    }
    if (now > 3000 && now < 11000) {
      EXPECT_EQ(v.phase, View::Phase::kTask) << now;
    }
  }
  ASSERT_TRUE(run.Done());
  EXPECT_TRUE(run.Complete());
  // It ended once the samples up to 12 s were placed, 200 ms after they came.
  EXPECT_NEAR(now, 12000 + balance::SampleClock::kLookAheadMs + 50, 60);
  const Scores& sc = run.Current();
  EXPECT_NEAR(sc.scored_s, 10, 0.02);
  EXPECT_EQ(sc.inside_pct, 100);
  // 6 mm for 9.5 of the 10 s (0 before); the filter's step takes ~0.1 s.
  EXPECT_NEAR(sc.mean_distance_mm, 6 * 9.5 / 10, 0.1);
  // The rows on the sample clock: 10 ms apart, from the lead's first sample.
  ASSERT_GE(run.Rows().size(), 1199u);
  EXPECT_NEAR(run.Rows()[1].t_ms - run.Rows()[0].t_ms, 10, 1e-9);
  EXPECT_NEAR(run.Rows().back().t_ms - run.Rows()[0].t_ms, 11990, 1e-6);
}

TEST(Run, TheCursorMovesAtOnceAndTheTrackTargetSharesTheScoresClock) {
  Task task = HoldTask();
  task.kind = Kind::kTrack;
  task.path = TrackPath::kEight;  // from the centre: no jump at the start
  task.amplitude_mm = 40;
  task.levels[0].speed_mm_s = 20;
  training::Run run(task, task.levels[0], Plate());
  // A person exactly on the target as the screen shows it at each moment.
  const Point c{40, -10};
  Stream s{[&](double t) {
    if (t < 2) return c;
    const Point p = TrackTarget(task, task.levels[0], t - 2);
    return Point{c.x + p.x, c.y + p.y};
  }};
  double now = 0;
  double worst_lag = 0;
  for (; now < 20000 && !run.Done(); now += 16) {
    s.Until(run, now);
    run.Tick(now);
    const View v = run.ViewAt(now);
    if (v.phase == View::Phase::kTask && now > 4000) {
      // The cursor is the newest sample's filtered value: within the
      // filter's delay (~42 ms at 20 mm/s: under 1 mm) plus the 40 ms of a
      // delivery of the target on screen.
      worst_lag = std::max(worst_lag, std::hypot(v.cursor.x - v.target.x, v.cursor.y - v.target.y));
    }
  }
  ASSERT_TRUE(run.Complete());
  EXPECT_LT(worst_lag, 2.5);
  // Scored at each sample's own time: only the filter's delay is left.
  EXPECT_LT(run.Current().rms_error_mm, 1.2);
  EXPECT_EQ(run.Current().within_pct, 100);
}

TEST(Run, StopEndsAtOnceWithWhatCameAndBadSamplesAreLeftOut) {
  const Task task = HoldTask();
  training::Run run(task, task.levels[0], Plate());
  Stream s{[](double) { return Point{0, 0}; }};
  for (double now = 0; now < 5000; now += 16) {
    s.Until(run, now);
    run.Tick(now);
  }
  run.Arrive({0, 99999, 70, NAN, 0, 70, 1, 5000});
  run.Arrive({0, 99999, 70, 0, 0, 70, 1, NAN});
  const size_t arrived = run.Arrived();
  run.Finish();
  EXPECT_TRUE(run.Done());
  EXPECT_FALSE(run.Complete());
  EXPECT_EQ(arrived, static_cast<size_t>(s.k));
  // 5 s of samples less the 2 s lead, the newest of them held up to 40 ms.
  EXPECT_NEAR(run.Current().scored_s, 3, 0.06);
  EXPECT_EQ(run.Current().inside_pct, 100);
  // After the end nothing more is taken.
  run.Arrive({0, s.n, 70, 0, 0, 70, 1, 6000});
  EXPECT_EQ(run.Arrived(), arrived);
}

}  // namespace
