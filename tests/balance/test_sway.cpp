// The simulated person's sway: quiet-standing metrics in the ranges of real
// people, eyes closed swaying about half as much again, through the sway
// model alone and through the simulated platform's load lines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "balance/balance.h"
#include "kvad_hid/sim/sim_platform.h"
#include "kvad_hid/sim/sway.h"
#include "sim_test_util.h"

namespace {

using kvad_hid::sim::PlatformConfig;
using kvad_hid::sim::Scenario;
using kvad_hid::sim::SimPlatform;
using kvad_hid::sim::SwayModel;

void ExpectQuietStanding(const balance::Result& r) {
  EXPECT_GE(r.rms_mm.total, 3);
  EXPECT_LE(r.rms_mm.total, 8);
  EXPECT_GE(r.mean_velocity_mm_s.total, 6);
  EXPECT_LE(r.mean_velocity_mm_s.total, 15);
  EXPECT_GE(r.mean_frequency_hz, 0.2);
  EXPECT_LE(r.mean_frequency_hz, 0.6);
}

balance::Result SwayTrial(uint64_t seed, bool closed) {
  SwayModel m(seed);
  m.SetEyesClosed(closed);
  std::vector<balance::Sample> s;
  for (int i = 0; i <= 6000; ++i) {
    const SwayModel::Point p = m.At(i / 100.0);
    s.push_back({i * 10.0, 70, p.x, p.y});
  }
  return balance::Analyze(s);
}

TEST(Sway, SixtySecondsOfQuietStandingLookLikeAPerson) {
  double open = 0;
  double closed = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const balance::Result r = SwayTrial(seed, false);
    ExpectQuietStanding(r);
    EXPECT_TRUE(r.flags.empty());
    open += r.rms_mm.total;
    closed += SwayTrial(seed, true).rms_mm.total;
  }
  EXPECT_NEAR(closed / open, 1.5, 0.1);
}

TEST(Sway, SeededAndIndependentOfHowOftenItIsRead) {
  SwayModel a(5);
  SwayModel b(5);
  SwayModel c(6);
  for (int i = 1; i <= 1000; ++i) a.At(i / 1000.0);  // read every millisecond
  const SwayModel::Point pa = a.At(1.0);
  const SwayModel::Point pb = b.At(0.0), pb1 = b.At(1.0);  // the same time, read twice
  (void)pb;
  EXPECT_DOUBLE_EQ(pa.x, pb1.x);
  EXPECT_DOUBLE_EQ(pa.y, pb1.y);
  c.At(0.0);
  EXPECT_NE(c.At(1.0).x, pa.x);
  // Backwards time keeps the last point; a jump far ahead is bounded work.
  EXPECT_DOUBLE_EQ(a.At(0.5).x, pa.x);
  const SwayModel::Point far = a.At(1e12);
  EXPECT_TRUE(std::isfinite(far.x) && std::isfinite(far.y));
}

// 60 s of the simulated platform's load lines at 100/s on a fake clock.
std::vector<balance::Sample> PlatformTrial(PlatformConfig config) {
  sistem_my::FakeClock clock;
  simtest::Host host;
  SimPlatform plate(std::move(config), clock);
  plate.SetOnData(host.Handler());
  EXPECT_TRUE(simtest::Send(plate, simtest::Cmd("$00WEIGHT")));
  std::vector<balance::Sample> out;
  size_t seen = 0;
  for (int ms = 0; ms < 62000; ++ms) {
    clock.advance(1);
    plate.Poll();
    for (; seen < host.lines.size(); ++seen) {
      const std::string& l = host.lines[seen];
      if (l.size() != 32 || l.compare(0, 2, "W:") != 0 || ms < 2000) continue;
      out.push_back({static_cast<double>(ms), simtest::Hex(l.substr(2, 8)) / 1000.0,
                     simtest::Hex(l.substr(12, 8)) / 1000.0, simtest::Hex(l.substr(22, 8)) / 1000.0});
    }
  }
  return out;
}

TEST(Sway, TheSimulatedPlatformReportsItAndTheEyesClosedMode) {
  PlatformConfig config;
  config.scenario = Scenario::kStanding;
  config.seed = 11;
  const std::vector<balance::Sample> open = PlatformTrial(config);
  ASSERT_GT(open.size(), 5900u);
  const balance::Result r = balance::Analyze(open);
  ExpectQuietStanding(r);
  EXPECT_GT(r.load_mean_kg, 55);
  EXPECT_NEAR(r.fs_hz, 100, 1);

  config.eyes_closed = true;
  const balance::Result c = balance::Analyze(PlatformTrial(config));
  EXPECT_NEAR(c.rms_mm.total / r.rms_mm.total, 1.5, 0.1);
  EXPECT_GT(c.mean_velocity_mm_s.total, 1.3 * r.mean_velocity_mm_s.total);

  // Alternating every 30 s (the same person): as eyes open for the first
  // half, half as much again in the second.
  config.eyes_closed = false;
  config.eyes_switch_s = 30;
  const std::vector<balance::Sample> both = PlatformTrial(config);
  balance::Options first, second;
  first.to_s = 27;
  second.from_s = 30;
  EXPECT_NEAR(balance::Analyze(both, first).rms_mm.total, balance::Analyze(open, first).rms_mm.total, 1e-9);
  EXPECT_NEAR(balance::Analyze(both, second).rms_mm.total / balance::Analyze(open, second).rms_mm.total, 1.5, 0.1);
}

}  // namespace

// ---- Frequencies that do not jump ---------------------------------------------

// 30 s of the simulated person at `rate`, t_ms on the platform's grid, with
// `spoil` applied to the samples (in order).
std::vector<balance::Sample> Person(double rate, uint64_t seed,
                                    const std::function<void(std::vector<balance::Sample>&)>& spoil) {
  SwayModel m(seed);
  std::vector<balance::Sample> s;
  const double period = 1000 / rate;
  for (int i = 0; i <= static_cast<int>(30 * rate); ++i) {
    const SwayModel::Point p = m.At(i * period / 1000);
    s.push_back({i * period, 70, p.x, p.y});
  }
  spoil(s);
  return s;
}

TEST(SwayFrequencies, OneSampleOrMillisecondMoreAtThePauseLimitMovesNoFrequencyByThreePercent) {
  // At each rate a hole in the middle just short of the pause limit against
  // one just past it: the recording is whole in the one and split in two in
  // the other, and the frequencies must barely notice.
  for (const double rate : balance::kPlatformRatesHz) {
    const double period = 1000 / rate;
    const double limit = balance::PauseLimitMs(period);
    // Whole samples that may be missing without a pause, and the hole's place.
    const auto lost_max = static_cast<size_t>(std::floor(limit / period + 1e-9));
    const auto middle = static_cast<size_t>(15 * rate);
    const auto lose = [=](size_t count) {
      return [=](std::vector<balance::Sample>& s) {
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(middle),
                s.begin() + static_cast<std::ptrdiff_t>(middle + count));
      };
    };
    // Time passes without samples: everything after the middle is later.
    const auto pause = [=](double ms) {
      return [=](std::vector<balance::Sample>& s) {
        for (size_t i = middle; i < s.size(); ++i) s[i].t_ms += ms;
      };
    };
    const struct {
      const char* name;
      std::function<void(std::vector<balance::Sample>&)> whole, split;
    } cases[] = {
        {"one more lost sample", lose(lost_max), lose(lost_max + 1)},
        {"a pause 1 ms longer", pause(limit - 0.5), pause(limit + 0.5)},
        {"one stamp a period later",
         [=](std::vector<balance::Sample>& s) { pause(limit - 0.5)(s); },
         [=](std::vector<balance::Sample>& s) {
           pause(limit - 0.5)(s);
           s[middle].t_ms += period;  // now on its successor's stamp: left out
         }},
    };
    for (const auto& c : cases) {
      for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(testing::Message() << rate << " samples/s, " << c.name << ", seed " << seed);
        const balance::Result whole = balance::Analyze(Person(rate, seed, c.whole));
        const balance::Result split = balance::Analyze(Person(rate, seed, c.split));
        ASSERT_FALSE(whole.HasFlag(balance::flag::kGap));
        ASSERT_TRUE(split.HasFlag(balance::flag::kGap));
        ASSERT_EQ(split.segments, 2u);
        const std::pair<double, double> values[] = {
            {whole.f50_hz.ml, split.f50_hz.ml}, {whole.f50_hz.ap, split.f50_hz.ap},
            {whole.f95_hz.ml, split.f95_hz.ml}, {whole.f95_hz.ap, split.f95_hz.ap},
            {whole.mean_frequency_hz, split.mean_frequency_hz}};
        for (const auto& [a, b] : values) {
          EXPECT_GT(a, 0);
          EXPECT_LT(std::abs(b - a), 0.03 * a) << a << " against " << b;
        }
      }
    }
  }
}
