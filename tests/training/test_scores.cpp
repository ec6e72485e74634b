// Scores of every task from made-up centre paths whose answers are known by
// hand: a table of path × expected score, 100 samples/s.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "training/run.h"
#include "training_test.h"

namespace {

using namespace training;
using training_test::Plate;

constexpr double kDt = 0.01;

Task MakeTask(Kind kind) {
  Task t;
  t.name = "t";
  t.kind = kind;
  t.levels.push_back(Level{});
  t.levels[0].name = "l";
  t.levels[0].seconds = 20;
  t.levels[0].target_mm = 10;
  return t;
}


// Feeds the scorer from the lead (−1 s) to past the end; the path gives the
// cursor (mm from a centre at (30, −20)) at task time t and may look at the
// scorer (a person who sees the targets).
Scores Score(const Task& task, const std::function<Point(double, const Scorer&)>& path, Setup setup = Plate()) {
  Scorer s(task, task.levels[0], setup);
  const Point centre{30, -20};
  s.SetCentre(centre);
  s.SetGapLimit(0.025);
  for (int i = -100; !s.Done(); ++i) {
    const double t = i * kDt;
    const Point p = path(t, s);
    s.Add(t, centre.x + p.x, centre.y + p.y);
  }
  return s.Current();
}

struct Case {
  const char* path;
  Kind kind;
  std::function<void(Task&)> adjust;
  std::function<Point(double, const Scorer&)> cursor;
  std::vector<std::pair<const char*, double>> expected;
};

double Item(Kind kind, const Scores& s, const std::string& name) {
  for (const ScoreItem& i : ScoreItems(kind, s)) {
    if (name == i.name) return i.value;
  }
  ADD_FAILURE() << "no score " << name;
  return NAN;
}

// A person who moves at `speed` mm/s straight toward the target showing,
// until it is reached, and all the way back to the centre.
std::function<Point(double, const Scorer&)> Reacher(double speed) {
  auto p = std::make_shared<Point>();
  return [p, speed](double t, const Scorer& s) {
    Scorer::ReachTarget rt;
    if (t >= 0 && s.ReachTargetAt(t, rt) && (!rt.reached || rt.home)) {
      const double dx = rt.at.x - p->x, dy = rt.at.y - p->y, d = std::hypot(dx, dy);
      const double step = std::min(d, speed * kDt);
      if (d > 0) *p = {p->x + dx / d * step, p->y + dy / d * step};
    }
    return *p;
  };
}

TEST(Scores, MadeUpPathsGiveTheKnownScores) {
  const auto still = [](double x, double y) { return [x, y](double, const Scorer&) { return Point{x, y}; }; };
  const auto symmetric = [](Task& t) { t.levels[0].band_pct = 5; };
  const Case cases[] = {
      // Hold, target 10 mm.
      {"still 5 mm off", Kind::kHold, {}, still(3, 4), {{"inside_pct", 100}, {"mean_distance_mm", 5}}},
      {"still 15 mm off", Kind::kHold, {}, still(0, 15), {{"inside_pct", 0}, {"mean_distance_mm", 15}}},
      {"15 mm off for the first half, then centred", Kind::kHold, {},
       [](double t, const Scorer&) { return Point{t < 10 ? 15.0 : 0.0, 0}; },
       {{"inside_pct", 50}, {"mean_distance_mm", 7.5}}},
      {"a circle of 8 mm", Kind::kHold, {},
       [](double t, const Scorer&) { return Point{8 * std::sin(t), 8 * std::cos(t)}; },
       {{"inside_pct", 100}, {"mean_distance_mm", 8}}},
      // Track, circle of 40 mm at 20 mm/s, tolerance 10 mm.
      {"on the target", Kind::kTrack, [](Task& t) { t.amplitude_mm = 40; },
       [](double t, const Scorer&) {
         Task task = MakeTask(Kind::kTrack);
         task.amplitude_mm = 40;
         return TrackTarget(task, task.levels[0], t);
       },
       {{"rms_error_mm", 0}, {"within_pct", 100}}},
      {"3, 4 mm beside the target", Kind::kTrack, [](Task& t) { t.amplitude_mm = 40; },
       [](double t, const Scorer&) {
         Task task = MakeTask(Kind::kTrack);
         task.amplitude_mm = 40;
         const Point p = TrackTarget(task, task.levels[0], t);
         return Point{p.x + 3, p.y + 4};
       },
       {{"rms_error_mm", 5}, {"within_pct", 100}}},
      {"standing at the centre of a 40 mm circle", Kind::kTrack, [](Task& t) { t.amplitude_mm = 40; }, still(0, 0),
       {{"rms_error_mm", 40}, {"within_pct", 0}}},
      // Symmetry, x −200…200: the share on the right is (x + 200)/4 %,
      // counted from the platform, not from the centre at x = 30.
      {"even (x = 0)", Kind::kSymmetry, symmetric, still(-30, 0), {{"within_pct", 100}, {"right_pct", 50}}},
      {"60 % on the right (x = 40)", Kind::kSymmetry, symmetric, still(10, 0), {{"within_pct", 0}, {"right_pct", 60}}},
      {"54 % then 40 % on the right", Kind::kSymmetry, symmetric,
       [](double t, const Scorer&) { return Point{t < 5 ? -14.0 : -70.0, 0}; },
       // 5 s at 54 % inside the band, 15 s at 40 % out: 25 %, mean 43.5 %.
       {{"within_pct", 25}, {"right_pct", 43.5}}},
      {"even left-right, 60 % in front", Kind::kSymmetry,
       [](Task& t) {
         t.levels[0].band_pct = 5;
         t.front_back = true;
       },
       // y = 30: (30 + 150)/300 = 60 % in front.
       still(-30, 50), {{"within_pct", 0}, {"right_pct", 50}, {"front_pct", 60}}},
      // Reach, 8 directions at 60 mm, target 20 mm, 5 s to reach, 15 s.
      // At 100 mm/s a target is reached after (60 − 20)/100 = 0.4 s, straight
      // (efficiency 1); lit 0.5 s; back to within 20 mm of the centre 0.2 s
      // (and on to the centre while it is lit 0.5 s): one out-target every
      // 1.6 s, the tenth at 14.4 s.
      {"straight to each target at 100 mm/s", Kind::kReach,
       [](Task& t) {
         t.distance_mm = 60;
         t.levels[0].target_mm = 20;
         t.levels[0].seconds = 15;
       },
       Reacher(100), {{"targets_reached", 10}, {"targets_shown", 10}, {"time_to_reach_s", 0.4}, {"path_efficiency", 1}}},
      // Standing still: the target times out after 5 s, the centre is reached
      // at once and lit 0.5 s; the third out-target (11 s) is cut by the end.
      {"standing still", Kind::kReach,
       [](Task& t) {
         t.distance_mm = 60;
         t.levels[0].seconds = 15;
       },
       still(0, 0), {{"targets_reached", 0}, {"targets_shown", 2}}},
      // The first target (forward, 60 mm): 20 mm back in 0.2 s, then forward
      // to 40 mm in 0.6 s: reached at 0.8 s; straight 40 mm over a path of
      // 80 mm. The centre is 40 mm away and not reached before the end.
      {"back first, then forward", Kind::kReach,
       [](Task& t) {
         t.distance_mm = 60;
         t.levels[0].target_mm = 20;
         t.levels[0].seconds = 5;
       },
       [](double t, const Scorer&) {
         if (t < 0) return Point{};
         if (t < 0.2) return Point{0, -100 * t};
         return Point{0, std::min(-20 + 100 * (t - 0.2), 40.0)};
       },
       {{"targets_reached", 1}, {"targets_shown", 1}, {"time_to_reach_s", 0.8}, {"path_efficiency", 0.5}}},
  };
  for (const Case& c : cases) {
    Task task = MakeTask(c.kind);
    if (c.adjust) c.adjust(task);
    const Scores s = Score(task, c.cursor);
    EXPECT_NEAR(s.scored_s, task.levels[0].seconds, 1e-9) << c.path;
    for (const auto& [name, value] : c.expected) {
      EXPECT_NEAR(Item(c.kind, s, name), value, 0.02) << c.path << ": " << name;
    }
  }
}

TEST(Scores, TimeWithoutSamplesIsNotScoredAndALateSampleIsNotCountedTwice) {
  Task task = MakeTask(Kind::kHold);
  Scorer s(task, task.levels[0], Plate());
  s.SetGapLimit(0.025);
  // Inside for 0–5 s, then nothing until 10 s, then outside until the end.
  for (double t = 0; t < 5; t += kDt) s.Add(t, 0, 0);
  s.Add(4, 50, 50);  // out of order: left out
  for (double t = 10; t < 21; t += kDt) s.Add(t, 50, 0);
  ASSERT_TRUE(s.Done());
  EXPECT_NEAR(s.Current().scored_s, 15, 0.03);
  EXPECT_NEAR(s.Current().inside_pct, 100.0 * 5 / 15, 0.2);
  // Stopped early: scored up to the last sample's share.
  Scorer early(task, task.levels[0], Plate());
  early.SetGapLimit(0.025);
  for (double t = 0; t < 5; t += kDt) early.Add(t, 0, 0);
  early.Finish();
  EXPECT_NEAR(early.Current().scored_s, 5, 0.03);
  EXPECT_EQ(early.Current().inside_pct, 100);
}

TEST(Scores, ThePathsStartWhereTheySayAndKeepTheirSpeed) {
  Task task = MakeTask(Kind::kTrack);
  task.amplitude_mm = 50;
  task.levels[0].speed_mm_s = 25;
  const Level& level = task.levels[0];
  for (const TrackPath path : {TrackPath::kCircle, TrackPath::kEight, TrackPath::kRandom}) {
    task.path = path;
    const Point start = TrackTarget(task, level, 0);
    if (path == TrackPath::kCircle) {
      EXPECT_NEAR(start.y, 50, 1e-9);
    } else {
      EXPECT_NEAR(std::hypot(start.x, start.y), 0, 1e-9);
    }
    double length = 0, far = 0;
    Point p = start;
    for (double t = kDt; t <= 60; t += kDt) {
      const Point q = TrackTarget(task, level, t);
      length += std::hypot(q.x - p.x, q.y - p.y);
      far = std::max(far, std::hypot(q.x, q.y));
      p = q;
    }
    EXPECT_LE(far, 50 * std::sqrt(2.0) + 1e-9);
    if (path != TrackPath::kRandom) {
      EXPECT_NEAR(length / 60, 25, 0.5) << static_cast<int>(path);
    } else {
      EXPECT_GT(length / 60, 5);
    }
  }
  // The same seed, the same path; another, another.
  task.path = TrackPath::kRandom;
  const Point a = TrackTarget(task, level, 7.3);
  EXPECT_EQ(a.x, TrackTarget(task, level, 7.3).x);
  task.seed = 99;
  EXPECT_NE(a.x, TrackTarget(task, level, 7.3).x);
}

TEST(Scores, ReachTargetsFollowTheLimitsOfStabilityAndStayOnTheScreen) {
  Task task = MakeTask(Kind::kReach);
  task.distance_mm = 60;
  task.los_pct = 50;
  task.levels[0].gain_mm = 1;  // the screen reaches 100 mm
  training::Setup setup = Plate();
  // Forward 160, forward-right 100, right 80 ... : at 50 %, 80, 50, 40, ...
  setup.los_mm = {160, 100, 80, 60, 90, 60, 80, 100};
  Scorer s(task, task.levels[0], setup);
  Scorer::ReachTarget rt;
  ASSERT_TRUE(s.ReachTargetAt(0, rt));
  EXPECT_NEAR(rt.at.y, 80, 1e-9);  // 50 % of 160 mm, within 100 − 10 mm of screen
  // Reached at once by a cursor on it, then the centre, then forward-right.
  s.Add(0, rt.at.x, rt.at.y);
  s.Add(kReachDwellS, 0, 0);
  ASSERT_TRUE(s.ReachTargetAt(kReachDwellS, rt));
  EXPECT_TRUE(rt.home);
  s.Add(2 * kReachDwellS, 0, 0);
  ASSERT_TRUE(s.ReachTargetAt(2 * kReachDwellS, rt));
  EXPECT_FALSE(rt.home);
  EXPECT_NEAR(std::hypot(rt.at.x, rt.at.y), 50, 1e-9);
  EXPECT_NEAR(rt.at.x, rt.at.y, 1e-9);
  // Without a result: distance_mm; cut to the screen at a small gain.
  task.levels[0].gain_mm = 0.5;
  Scorer small(task, task.levels[0], Plate());
  ASSERT_TRUE(small.ReachTargetAt(0, rt));
  EXPECT_NEAR(rt.at.y, 50 - 10, 1e-9);
}

}  // namespace
