// Measures of a trial, the protocol summaries, and the noise of a measure
// with the verdict on a change.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "clinic/history.h"
#include "clinic/measures.h"
#include "clinic_test.h"
#include "kvad_hid/sim/sway.h"

namespace {

using namespace clinic;

TEST(Noise, SemIsThePooledWithinSessionSpreadAndMdcFollows) {
  struct Case {
    std::vector<std::vector<double>> sessions;
    double sem;
    size_t dof;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      // (1, 2, 3): SS 2, dof 2; (2, 4): SS 2, dof 1 → √(4/3).
      {{{1, 2, 3}, {2, 4}}, std::sqrt(4.0 / 3.0), 3},
      // Single attempts add nothing; non-finite values are left out.
      {{{5}, {10, 12}, {7, nan}}, std::sqrt(2.0), 1},
      // Identical attempts: no noise at all.
      {{{3, 3}, {4, 4, 4}}, 0, 3},
  };
  for (const Case& c : cases) {
    const Noise n = NoiseOf(c.sessions);
    EXPECT_NEAR(n.sem, c.sem, 1e-12);
    EXPECT_EQ(n.dof, c.dof);
    EXPECT_NEAR(n.mdc95, 1.96 * std::sqrt(2.0) * c.sem, 1e-12);
  }
  const Noise none = NoiseOf({{1}, {2}});
  EXPECT_TRUE(std::isnan(none.sem));
  EXPECT_EQ(Judge(1, 100, none), Change::kUnknown);
}

TEST(Noise, AChangeBeyondTheMdcIsReal) {
  Noise n;
  n.sem = 1;
  n.mdc95 = Mdc95(1);  // 2.772
  const struct {
    double before, after;
    Change want;
  } cases[] = {{10, 12.7, Change::kWithinNoise}, {10, 12.8, Change::kReal}, {10, 7.2, Change::kReal},
               {10, 10, Change::kWithinNoise},   {std::nan(""), 3, Change::kUnknown}};
  for (const auto& c : cases) EXPECT_EQ(Judge(c.before, c.after, n), c.want) << c.before << " -> " << c.after;
  EXPECT_STREQ(ChangeWord(Change::kReal), "real");
  EXPECT_STREQ(ChangeWord(Change::kWithinNoise), "within-noise");
}

TEST(Symmetry, LoadSharesFromTheSensorLayout) {
  TrialContext ctx;
  ctx.Xmin = -200;
  ctx.Xmax = 200;
  ctx.Ymin = -150;
  ctx.Ymax = 150;
  // 40 mm right of the centre: the right pair carries (40 + 200) / 400 = 60 %;
  // 30 mm back: the front pair (−30 + 150) / 300 = 40 %.
  MeasureMap m = TrialMeasures(balance::ToSamples(clinic_test::Sway(10, 0, 40, -30)), ctx);
  EXPECT_NEAR(m["load_right"], 60, 1e-9);
  EXPECT_NEAR(m["load_left"], 40, 1e-9);
  EXPECT_NEAR(m["load_front"], 40, 1e-9);
  EXPECT_NEAR(m["load_back"], 60, 1e-9);
  // Load-weighted: a heavier half at the left counts more.
  std::vector<balance::Sample> s = {{0, 10, -200, 0}, {10, 30, 200, 0}, {20, 30, 200, 0}};
  m = TrialMeasures(s, ctx);
  EXPECT_NEAR(m["load_right"], 100.0 * 60 / 70, 1e-9);
  // Unknown layout: no shares.
  EXPECT_EQ(TrialMeasures(s, TrialContext()).count("load_left"), 0u);
}

// A lean toward target d starting `rt` s after it shows, along a
// minimum-jerk path of 1 s to `reach` × the distance, with a sideways bow of
// `bow` mm; the person stands still otherwise.
std::vector<balance::Sample> Leans(const std::vector<LosTarget>& targets, double rt, double reach, double bow) {
  std::vector<balance::Sample> out;
  const double end = targets.back().hidden_ms + 2000;
  for (double t = 0; t < end; t += 10) {
    double x = 0, y = 0;
    const int k = TargetAt(targets, t);
    if (k >= 0) {
      const LosTarget& g = targets[static_cast<size_t>(k)];
      const double tau = std::clamp((t - g.shown_ms - rt * 1000) / 1000, 0.0, 1.0);
      const double s = tau * tau * tau * (10 - 15 * tau + 6 * tau * tau);
      const double d = std::hypot(g.x_mm, g.y_mm);
      const double side = bow * std::sin(std::numbers::pi * s);
      x = g.x_mm * reach * s + side * (-g.y_mm / d);
      y = g.y_mm * reach * s + side * (g.x_mm / d);
    }
    out.push_back({t, 70, x, y});
  }
  return out;
}

TEST(LimitsOfStability, MeasuresOfKnownLeans) {
  Condition c;
  c.task = Task::kLos;
  const std::vector<LosTarget> targets = LosSchedule(c);
  ASSERT_EQ(targets.size(), 8u);
  EXPECT_NEAR(targets[0].y_mm, 80, 1e-9);   // forward
  EXPECT_NEAR(targets[2].x_mm, 100, 1e-9);  // right
  EXPECT_NEAR(targets[6].x_mm, -100, 1e-9); // left
  EXPECT_EQ(targets[1].shown_ms, 2000 + 9000);

  const std::vector<LosDirection> d = AnalyzeLos(Leans(targets, 0.3, 0.9, 0), targets);
  ASSERT_EQ(d.size(), 8u);
  for (size_t i = 0; i < d.size(); ++i) {
    const LosDirection& v = d[i];
    const double D = std::hypot(targets[i].x_mm, targets[i].y_mm);
    // Onset where the speed toward the target starts its sustained rise:
    // the lean's own start, less what the 0.1 s smoothing spreads ahead.
    EXPECT_NEAR(v.reaction_time_s, 0.3, 0.06);
    // The primary movement ends where its speed falls below a tenth of the
    // peak: τ ≈ 0.914 of the minimum-jerk path, s(τ) ≈ 0.992.
    EXPECT_NEAR(v.endpoint_excursion_pct, 90 * 0.992, 0.5);
    EXPECT_NEAR(v.max_excursion_pct, 90, 0.5);
    EXPECT_NEAR(v.directional_control_pct, 100, 0.5);
    // 0.9·p_end over the time between 5 % and 95 % of it: τ 0.19 → 0.81.
    EXPECT_NEAR(v.movement_velocity_mm_s, 0.9 * 0.9 * 0.992 * D / 0.62, 0.03 * v.movement_velocity_mm_s) << i;
  }
  // A bow across the line costs directional control: off = 2 × bow.
  const std::vector<LosDirection> bowed = AnalyzeLos(Leans(targets, 0.3, 1.0, 8), targets);
  EXPECT_NEAR(bowed[2].directional_control_pct, 100 * (100 - 16) / 100.0, 2);
  // Nobody moves: no onset, no reaction time.
  const std::vector<LosDirection> still = AnalyzeLos(Leans(targets, 100, 1, 0), targets);
  EXPECT_TRUE(std::isnan(still[0].reaction_time_s));
  EXPECT_NEAR(still[0].max_excursion_pct, 0, 1e-9);
}

TEST(Summary, EveryShippedKindRombergMctsibSymmetryAndLos) {
  Protocol romberg;
  romberg.summary = "romberg";
  romberg.conditions.resize(2);
  romberg.conditions[0].name = "eo";
  romberg.conditions[1].name = "ec";
  romberg.conditions[1].eyes_closed = true;
  const std::vector<AttemptMeasures> a = {
      {"eo", 1, {{"ellipse_area", 100}, {"mean_velocity", 8}, {"rms", 4}}},
      {"eo", 2, {{"ellipse_area", 140}, {"mean_velocity", 12}, {"rms", 6}}},
      {"ec", 1, {{"ellipse_area", 300}, {"mean_velocity", 15}, {"rms", 7.5}}},
  };
  const std::vector<SummaryItem> r = Summarize(romberg, a);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].key, "romberg.ellipse_area");
  EXPECT_NEAR(r[0].value, 300 / 120.0, 1e-12);  // quotient of the condition means
  EXPECT_NEAR(r[1].value, 1.5, 1e-12);
  EXPECT_NEAR(r[2].value, 1.5, 1e-12);

  Protocol mctsib = romberg;
  mctsib.summary = "mctsib";
  const std::vector<SummaryItem> m = Summarize(mctsib, a);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0].key, "mctsib.eo.mean_velocity");
  EXPECT_NEAR(m[0].value, 10, 1e-12);
  EXPECT_EQ(m[2].key, "mctsib.composite.mean_velocity");
  EXPECT_NEAR(m[2].value, 12.5, 1e-12);  // the mean of the condition means (10 + 15) / 2

  // Symmetry: each share averaged over the conditions' means.
  Protocol symmetry = romberg;
  symmetry.summary = "symmetry";
  const std::vector<AttemptMeasures> loads = {
      {"eo", 1, {{"load_left", 40}, {"load_right", 60}, {"load_front", 55}, {"load_back", 45}}},
      {"eo", 2, {{"load_left", 44}, {"load_right", 56}, {"load_front", 51}, {"load_back", 49}}},
      {"ec", 1, {{"load_left", 50}, {"load_right", 50}, {"load_front", 47}, {"load_back", 53}}},
  };
  const std::vector<SummaryItem> y = Summarize(symmetry, loads);
  ASSERT_EQ(y.size(), 4u);
  EXPECT_EQ(y[0].key, "symmetry.load_left");
  EXPECT_NEAR(y[0].value, (42 + 50) / 2.0, 1e-12);  // eo mean 42, ec 50
  EXPECT_EQ(y[3].key, "symmetry.load_back");
  EXPECT_NEAR(y[3].value, (47 + 53) / 2.0, 1e-12);

  // Limits of stability: per direction and the composite, over the los
  // conditions only (a sway condition among them is left out).
  Protocol los;
  los.summary = "los";
  los.conditions.resize(2);
  los.conditions[0].name = "los";
  los.conditions[0].task = Task::kLos;
  los.conditions[1].name = "quiet";
  MeasureMap first, second;
  for (const char* dir : kLosDirectionNames) {
    first[std::string("max_excursion.") + dir] = 80;
    second[std::string("max_excursion.") + dir] = 90;
  }
  first["max_excursion"] = 80;
  second["max_excursion"] = 90;
  const std::vector<SummaryItem> l =
      Summarize(los, {{"los", 1, first}, {"los", 2, second}, {"quiet", 1, {{"max_excursion", 10}}}});
  const auto item = [&](const std::string& key) {
    for (const SummaryItem& i : l) {
      if (i.key == key) return i.value;
    }
    ADD_FAILURE() << key;
    return 0.0;
  };
  EXPECT_NEAR(item("los.forward.max_excursion"), 85, 1e-12);
  EXPECT_NEAR(item("los.composite.max_excursion"), 85, 1e-12);
  EXPECT_TRUE(std::isnan(item("los.forward.reaction_time")));  // no attempt measured it
}

TEST(Summary, AValueOverConditionsIsIncompleteWhileOneHasNoAttempt) {
  // Four mCTSIB-like conditions; the hardest skipped for fear of falling.
  Protocol p;
  for (const char* name : {"firm-eo", "firm-ec", "foam-eo", "foam-ec"}) {
    Condition c;
    c.name = name;
    c.eyes_closed = std::string(name).ends_with("ec");
    c.foam = std::string(name).starts_with("foam");
    p.conditions.push_back(c);
  }
  std::vector<AttemptMeasures> a;
  for (const Condition& c : p.conditions) {
    if (c.name != "foam-ec") a.push_back({c.name, 1, {{"mean_velocity", 10}, {"ellipse_area", 100}, {"load_left", 50}}});
  }
  const SkipReasons skipped = {{"foam-ec", "fear of falling"}};
  const struct {
    const char* summary;
    const char* key;
    bool complete;
  } cases[] = {
      {"mctsib", "mctsib.composite.mean_velocity", false},
      {"mctsib", "mctsib.composite.ellipse_area", false},
      {"mctsib", "mctsib.firm-eo.mean_velocity", true},  // one condition's own value
      {"symmetry", "symmetry.load_left", false},
      {"romberg", "romberg.mean_velocity", true},  // firm eyes open and closed were kept
  };
  for (const auto& c : cases) {
    p.summary = c.summary;
    const std::vector<SummaryItem> items = Summarize(p, a, skipped);
    const auto it = std::find_if(items.begin(), items.end(), [&](const SummaryItem& i) { return i.key == c.key; });
    ASSERT_NE(it, items.end()) << c.key;
    if (c.complete) {
      EXPECT_TRUE(it->missing.empty()) << c.key;
      EXPECT_TRUE(std::isfinite(it->value)) << c.key;
    } else {
      // Not the mean of the easier three (10): no value, the condition named.
      EXPECT_TRUE(std::isnan(it->value)) << c.key;
      EXPECT_EQ(it->missing, "foam-ec") << c.key;
      EXPECT_EQ(it->missing_reason, "fear of falling") << c.key;
    }
  }
  // A condition with no attempt that was not skipped (a session ended early).
  p.summary = "mctsib";
  a.erase(a.begin() + 1);  // firm-ec
  const std::vector<SummaryItem> items = Summarize(p, a, skipped);
  EXPECT_EQ(items[4].key, "mctsib.composite.mean_velocity");
  EXPECT_EQ(items[4].missing, "firm-ec");
  EXPECT_EQ(items[4].missing_reason, "");
  // Romberg on a foam pair that lacks its eyes-closed attempt.
  p.summary = "romberg";
  p.conditions.erase(p.conditions.begin(), p.conditions.begin() + 2);
  const std::vector<SummaryItem> r = Summarize(p, a, skipped);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].missing, "foam-ec");
}

TEST(History, ASessionsVerdictUsesWhatWasKnownAtThatSession) {
  // Two steady sessions a real step apart, then a third with a wide spread:
  // pooled over all three, the SEM would grow and turn the second verdict.
  HistorySeries s;
  for (const std::vector<double>& v : std::vector<std::vector<double>>{{10, 10.1, 9.9}, {11, 11.1, 10.9}}) {
    HistoryPoint p;
    p.values = v;
    s.points.push_back(p);
  }
  JudgeSeries(s);
  ASSERT_EQ(s.points[1].verdict, Change::kReal);
  const Noise second = s.points[1].noise;
  EXPECT_NEAR(second.sem, 0.1, 1e-12);
  HistoryPoint wide;
  wide.values = {5, 15, 10};
  s.points.push_back(wide);
  JudgeSeries(s);
  // The second session keeps its verdict and the noise it was judged by.
  EXPECT_EQ(s.points[1].verdict, Change::kReal);
  EXPECT_DOUBLE_EQ(s.points[1].noise.sem, second.sem);
  EXPECT_EQ(s.points[1].noise.sessions, 2u);
  // The third is judged with all three; the series' noise is the latest.
  EXPECT_EQ(s.points[2].noise.sessions, 3u);
  EXPECT_GT(s.points[2].noise.mdc95, std::fabs(s.points[2].change));
  EXPECT_EQ(s.points[2].verdict, Change::kWithinNoise);
  EXPECT_DOUBLE_EQ(s.noise.sem, s.points[2].noise.sem);
  EXPECT_EQ(s.points[0].verdict, Change::kUnknown);
  EXPECT_EQ(s.points[0].noise.sessions, 1u);
}

// The swaying person leaning toward each target in turn and back to the
// centre, read as a platform would sample them (100 Hz); `truth` gets each
// target's drawn reaction time.
std::vector<balance::Sample> SimulatedLeans(uint64_t seed, const std::vector<LosTarget>& targets,
                                            std::vector<double>* truth = nullptr) {
  kvad_hid::sim::SwayModel m(seed);
  std::vector<balance::Sample> s;
  if (truth != nullptr) truth->assign(targets.size(), 0);
  int shown = -2;
  for (double t = 0; t < targets.back().hidden_ms + 1000; t += 10) {
    const int k = TargetAt(targets, t);
    if (k != shown) {
      shown = k;
      if (k >= 0) m.SetTarget(kvad_hid::sim::SwayModel::Point{targets[size_t(k)].x_mm, targets[size_t(k)].y_mm});
      else m.SetTarget(std::nullopt);
    }
    const auto p = m.At(t / 1000);
    if (truth != nullptr && k >= 0 && m.ReactionSeconds()) (*truth)[size_t(k)] = *m.ReactionSeconds();
    s.push_back({t, 70, p.x, p.y});
  }
  return s;
}

TEST(SimulatedPerson, FoamSwaysTwiceAndLeansReachTheTargetWithOvershoot) {
  const auto rms = [](bool closed, bool foam) {
    kvad_hid::sim::SwayModel m(7);
    m.SetEyesClosed(closed);
    m.SetFoam(foam);
    std::vector<balance::Sample> s;
    for (int i = 0; i < 60 * 100; ++i) {
      const auto p = m.At(i / 100.0);
      s.push_back({i * 10.0, 70, p.x, p.y});
    }
    return balance::Analyze(s).rms_mm.total;
  };
  EXPECT_NEAR(rms(true, true) / rms(true, false), 2.0, 0.3);
  EXPECT_NEAR(rms(false, true) / rms(false, false), 2.0, 0.3);

  // The lean as seen in the centre of pressure, through AnalyzeLos.
  Condition c;
  c.task = Task::kLos;
  const std::vector<LosTarget> targets = LosSchedule(c);
  for (const LosDirection& d : AnalyzeLos(SimulatedLeans(11, targets), targets)) {
    EXPECT_GT(d.reaction_time_s, 0.25);
    EXPECT_LT(d.reaction_time_s, 0.9);
    EXPECT_GT(d.max_excursion_pct, 97);  // with the overshoot, less the sway
    EXPECT_LT(d.max_excursion_pct, 135);
    EXPECT_GT(d.directional_control_pct, 50);
    // The primary movement reaches the target (with its overshoot), though
    // the person sways on.
    EXPECT_GT(d.endpoint_excursion_pct, 85);
    EXPECT_LT(d.endpoint_excursion_pct, 130);
    EXPECT_GT(d.movement_velocity_mm_s, 40);
  }
}

TEST(SimulatedPerson, ReactionTimeWithin60msOfTheTruthOnAverageOver20Attempts) {
  // Twenty targets, each followed by the return to the centre.
  Condition c;
  c.task = Task::kLos;
  double worst = 0, sum = 0, sum_abs = 0;
  int n = 0;
  for (uint64_t seed : {3u, 14u, 5u}) {
    const std::vector<LosTarget> targets = LosSchedule(c);
    std::vector<double> truth;
    const std::vector<LosDirection> d = AnalyzeLos(SimulatedLeans(seed, targets, &truth), targets);
    for (size_t i = 0; i < d.size() && n < 20; ++i, ++n) {
      ASSERT_GE(truth[i], 0.25);
      ASSERT_LE(truth[i], 0.40);
      const double error = d[i].reaction_time_s - truth[i];
      // One attempt may be off by more where the sway itself speeds up
      // toward the target as it shows.
      EXPECT_LT(std::fabs(error), 0.100) << "seed " << seed << " target " << i << " true " << truth[i];
      worst = std::max(worst, std::fabs(error));
      sum += error;
      sum_abs += std::fabs(error);
    }
  }
  ASSERT_EQ(n, 20);
  EXPECT_LT(sum_abs / n, 0.060);
  EXPECT_LT(std::fabs(sum / n), 0.030);  // no bias either way
  std::printf("reaction time: worst error %.0f ms, mean error %.0f ms, mean absolute error %.0f ms\n", worst * 1000,
              sum / n * 1000, sum_abs / n * 1000);
}

}  // namespace
