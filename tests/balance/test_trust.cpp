// Numbers that must be what they claim: sample times from the platform's
// clock, stamps that break the order, recordings that are mostly gaps, the
// rate, a centre of pressure that does not move, results that overflow,
// flags of the analysed window, rows with non-finite values, and the live
// form against the offline analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>

#include "balance/balance.h"

namespace {

using namespace balance;
constexpr double kPi = std::numbers::pi;

// A swaying centre of pressure: two sines per axis, mm.
double SwayX(double t) { return 4 * std::sin(2 * kPi * 0.3 * t) + 1.5 * std::sin(2 * kPi * 1.1 * t + 1); }
double SwayY(double t) { return 5 * std::sin(2 * kPi * 0.25 * t + 0.5) + 1 * std::sin(2 * kPi * 0.9 * t); }

// What a host sees of a platform sampling at rate_hz for `seconds`: each
// sample's counter and the time its report came in. Reports come in bursts
// (a parse pass takes what has arrived, so several samples share a stamp),
// the host stalls now and then, and the platform's clock may run off the
// nominal rate by `clock_error`.
struct Arrivals {
  double rate_hz = 100;
  double seconds = 40;
  double clock_error = 0;                  // relative: 0.001 runs 0.1 % fast
  std::vector<std::pair<double, double>> stalls{{5.0, 44}, {17.0, 102}};  // at s, for ms
  std::vector<std::pair<double, double>> lost;  // at s, for ms: samples never delivered
  uint32_t seed = 7;
};

std::vector<StreamRow> Host(const Arrivals& a) {
  std::mt19937 rng(a.seed);
  std::uniform_real_distribution<double> latency(0.3, 3.0);
  std::vector<StreamRow> rows;
  const double period = 1000 / (a.rate_hz * (1 + a.clock_error));
  const auto n = static_cast<int64_t>(a.seconds * a.rate_hz);
  double pass = 0;  // the host's parse passes every 5 ms
  int64_t received = 0;
  for (int64_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) * period;
    bool gone = false;
    for (const auto& [at, ms] : a.lost) gone = gone || (t >= at * 1000 && t < at * 1000 + ms);
    if (gone) continue;
    double arrive = t + latency(rng);
    for (const auto& [at, ms] : a.stalls) {
      if (arrive >= at * 1000 && arrive < at * 1000 + ms) arrive = at * 1000 + ms;
    }
    pass = std::max(pass, std::ceil(arrive / 5) * 5);
    StreamRow r;
    r.N = ++received;  // the host counts what it got
    r.w = 70;
    r.x = SwayX(t / 1000);
    r.y = SwayY(t / 1000);
    r.Wf = 70;
    r.host_ms = pass;
    rows.push_back(r);
  }
  return rows;
}

// The arrivals of `seconds` at `rate`, as Host makes them.
Arrivals AtRate(double rate, double seconds) {
  Arrivals a;
  a.rate_hz = rate;
  a.seconds = seconds;
  return a;
}

// ---- The sample clock ------------------------------------------------------

TEST(SampleClock, AHealthyStreamAtAnyPlatformRateHasUniformTimesAndNoFlags) {
  for (const double rate : kPlatformRatesHz) {
    SCOPED_TRACE(rate);
    Arrivals a;
    a.rate_hz = rate;
    std::vector<StreamRow> rows = Host(a);
    const size_t n = rows.size();
    EXPECT_TRUE(ReconstructTimes(rows).empty());
    ASSERT_EQ(rows.size(), n);
    for (size_t i = 1; i < rows.size(); ++i) ASSERT_NEAR(rows[i].t_ms - rows[i - 1].t_ms, 1000 / rate, 1e-6) << i;
    // No sample is placed after it arrived.
    for (const StreamRow& r : rows) ASSERT_LE(r.t_ms, r.host_ms + 1e-6);
    const Result res = Analyze(ToSamples(rows));
    EXPECT_EQ(res.fs_hz, rate);
    EXPECT_EQ(res.n, n);
    EXPECT_FALSE(res.resampled);
    EXPECT_EQ(res.segments, 1u);
    EXPECT_FALSE(res.HasFlag(flag::kGap));
    EXPECT_FALSE(res.HasFlag(flag::kDroppedSamples));
  }
}

TEST(SampleClock, ArrivalsThatShowThePlatformsPeriodExactlyKeepIt) {
  // Whole-millisecond arrivals a millisecond early, on time or late: the
  // lower envelope of the first and last third is the platform's period to
  // the last bit, and that is the period every sample is placed with.
  for (const double rate : kPlatformRatesHz) {
    SCOPED_TRACE(rate);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> jitter(-1, 1);
    std::vector<StreamRow> rows;
    for (int64_t k = 0; k < static_cast<int64_t>(60 * rate); ++k) {
      StreamRow r;
      r.N = k + 1;
      r.host_ms = std::round(static_cast<double>(k) * 1000 / rate) + jitter(rng) + 10;
      rows.push_back(r);
    }
    SampleClock clock;
    for (const StreamRow& r : rows) clock.Push(r);
    std::vector<StreamRow> placed;
    clock.Flush(placed);
    EXPECT_EQ(clock.RateHz(), rate);
    ASSERT_EQ(placed.size(), rows.size());
    for (size_t k = 0; k < placed.size(); ++k) {
      ASSERT_NEAR(placed[k].t_ms - placed[0].t_ms, static_cast<double>(k) * (1000 / rate), 1e-9) << k;
    }
  }
}

TEST(SampleClock, LiveTimesAreTheOfflineTimes) {
  Arrivals a;
  a.rate_hz = 150;
  a.seconds = 20;
  const std::vector<StreamRow> rows = Host(a);
  std::vector<StreamRow> offline = rows;
  ReconstructTimes(offline);
  SampleClock clock;
  std::vector<StreamRow> live;
  for (const StreamRow& r : rows) {
    clock.Push(r);
    clock.Take(live, r.host_ms);
    // Nothing waits much longer than the look-ahead.
    if (!live.empty()) {
      ASSERT_LT(r.host_ms - live.back().host_ms, SampleClock::kLookAheadMs + 150);
    }
  }
  clock.Flush(live);
  ASSERT_EQ(live.size(), offline.size());
  for (size_t i = 0; i < live.size(); ++i) ASSERT_NEAR(live[i].t_ms - live[0].t_ms, offline[i].t_ms - offline[0].t_ms, 1e-6);
  EXPECT_EQ(clock.RateHz(), 150);
}

TEST(SampleClock, LostDataIsAPauseWhereAndAsLongAsItWas) {
  Arrivals a;
  a.lost = {{12.0, 700}};
  std::vector<StreamRow> rows = Host(a);
  const std::vector<Pause> pauses = ReconstructTimes(rows);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_NEAR(pauses[0].at_ms - rows.front().t_ms, 11990, 15);
  EXPECT_NEAR(pauses[0].length_ms, 700, 15);
  const Result res = Analyze(ToSamples(rows));
  EXPECT_TRUE(res.HasFlag(flag::kGap));
  EXPECT_EQ(res.segments, 2u);
  ASSERT_EQ(res.gaps.size(), 1u);
  EXPECT_NEAR(res.gaps[0].at_s, 11.99, 0.015);
  EXPECT_NEAR(res.gaps[0].duration_s, 0.7, 0.015);
  EXPECT_EQ(res.fs_hz, 100);
}

TEST(SampleClock, UsedUpNumbersKeepTheSamplesInPlace) {
  // Lines with a wrong checksum use up their numbers.
  Arrivals a;
  std::vector<StreamRow> rows = Host(a);
  std::vector<StreamRow> kept;
  for (const StreamRow& r : rows) {
    if (r.N % 97 != 0) kept.push_back(r);
  }
  ReconstructTimes(kept);
  for (size_t i = 1; i < kept.size(); ++i) {
    ASSERT_NEAR(kept[i].t_ms - kept[i - 1].t_ms, 10.0 * static_cast<double>(kept[i].N - kept[i - 1].N), 1e-6);
  }
}

TEST(SampleClock, AClockOffItsNominalRateIsFollowedWithoutFalsePauses) {
  for (const double error : {0.0004, -0.006, 0.03}) {
    SCOPED_TRACE(error);
    Arrivals a;
    a.seconds = 300;
    a.clock_error = error;
    a.stalls.clear();
    std::vector<StreamRow> rows = Host(a);
    EXPECT_TRUE(ReconstructTimes(rows).empty());
    const double rate = 1000 * static_cast<double>(rows.size() - 1) / (rows.back().t_ms - rows.front().t_ms);
    EXPECT_NEAR(rate, 100 * (1 + error), 100 * 3e-4);
    // The live clock too.
    SampleClock clock;
    std::vector<StreamRow> live;
    for (const StreamRow& r : Host(a)) {
      clock.Push(r);
      clock.Take(live, r.host_ms);
    }
    clock.Flush(live);
    EXPECT_TRUE(clock.Pauses().empty());
  }
}

TEST(SampleClock, ANewCounterStartsAgainAfterTheTimeThatPassed) {
  Arrivals a;
  a.seconds = 10;
  std::vector<StreamRow> rows = Host(a);
  std::vector<StreamRow> second = Host(a);
  for (StreamRow& r : second) r.host_ms += 12000;  // replugged 2 s after the end
  rows.insert(rows.end(), second.begin(), second.end());
  const std::vector<Pause> pauses = ReconstructTimes(rows);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_NEAR(pauses[0].length_ms, 2000, 20);
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_GT(rows[i].t_ms, rows[i - 1].t_ms);
}

// ---- Stamps that break the order ---------------------------------------------

std::vector<Sample> Uniform(double fs, size_t n) {
  std::vector<Sample> s;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / fs;
    s.push_back({t * 1000, 70, SwayX(t), SwayY(t)});
  }
  return s;
}

TEST(BalanceStamps, ABadStampIsOneBadSample) {
  const Result clean = Analyze(Uniform(100, 3000));
  const struct {
    const char* name;
    std::function<void(std::vector<Sample>&)> spoil;
    bool reset;
  } cases[] = {
      {"absurdly late", [](std::vector<Sample>& s) { s[100].t_ms = 999999999; }, false},
      {"absurdly early", [](std::vector<Sample>& s) { s[100].t_ms = -5; }, false},
      {"two late in a row", [](std::vector<Sample>& s) { s[100].t_ms = s[101].t_ms = 5e8; s[101].t_ms += 1; }, false},
      {"repeated", [](std::vector<Sample>& s) { s[100].t_ms = s[99].t_ms; }, false},
      {"clock reset", [](std::vector<Sample>& s) { for (size_t i = 1500; i < s.size(); ++i) s[i].t_ms -= 15000; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sample> s = Uniform(100, 3000);
    c.spoil(s);
    const Result r = Analyze(s);
    // What was left out is filled in on the grid; a reset starts a stretch.
    EXPECT_EQ(r.n, 3000u);
    EXPECT_EQ(r.resampled, !c.reset);
    EXPECT_EQ(r.segments, c.reset ? 2u : 1u);
    EXPECT_EQ(r.fs_hz, 100);
    EXPECT_EQ(r.HasFlag(flag::kDroppedSamples), !c.reset);
    EXPECT_EQ(r.HasFlag(flag::kClockReset), c.reset);
    EXPECT_FALSE(r.HasFlag(flag::kGap));
    EXPECT_NEAR(r.rms_mm.total, clean.rms_mm.total, 0.01 * clean.rms_mm.total);
    EXPECT_NEAR(r.mean_velocity_mm_s.total, clean.mean_velocity_mm_s.total, 0.02 * clean.mean_velocity_mm_s.total);
  }
}

TEST(BalanceStamps, AnAbsurdStampInTheFirstOrLastRowCostsThatOneSample) {
  const Result clean = Analyze(Uniform(100, 3000));
  const struct {
    const char* name;
    std::function<void(std::vector<Sample>&)> spoil;
  } cases[] = {
      {"first absurdly late", [](std::vector<Sample>& s) { s.front().t_ms = 1e15; }},
      {"first absurdly early", [](std::vector<Sample>& s) { s.front().t_ms = -1e15; }},
      {"last absurdly late", [](std::vector<Sample>& s) { s.back().t_ms = 1e15; }},
      {"last absurdly early", [](std::vector<Sample>& s) { s.back().t_ms = -1e15; }},
      {"first a day late", [](std::vector<Sample>& s) { s.front().t_ms = 86400000; }},
      {"last a minute early", [](std::vector<Sample>& s) { s.back().t_ms -= 60000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sample> s = Uniform(100, 3000);
    c.spoil(s);
    const Result r = Analyze(s);
    EXPECT_EQ(r.n, 2999u);
    EXPECT_EQ(r.segments, 1u);
    EXPECT_FALSE(r.resampled);
    EXPECT_EQ(r.fs_hz, 100);
    EXPECT_NEAR(r.duration_s, 29.98, 1e-9);
    EXPECT_TRUE(r.gaps.empty());
    EXPECT_EQ(r.flags, std::vector<std::string>{flag::kDroppedSamples});
    EXPECT_NEAR(r.rms_mm.total, clean.rms_mm.total, 0.01 * clean.rms_mm.total);
    // A cut counts from the first sample kept.
    Options o;
    o.to_s = 10;
    EXPECT_NEAR(Analyze(s, o).duration_s, 10, 0.011);
  }
}

// ---- One pause rule --------------------------------------------------------------

TEST(BalancePauses, TheSampleClockAndTheAnalysisSeeTheSamePauses) {
  // Samples never delivered leave time without samples; below the pause
  // limit both bridge it, above it the clock says a pause and the analysis
  // splits there, at every rate (at 250 samples/s 12-15 ms is below it).
  for (const double rate : kPlatformRatesHz) {
    const double period = 1000 / rate;
    const double limit = PauseLimitMs(period);
    const auto below = static_cast<int>(std::floor(limit / period));
    int above = below + 1;
    while (above * period - limit < 3) ++above;  // clear of the arrivals' jitter
    for (const int lost : {below, above}) {
      SCOPED_TRACE(testing::Message() << rate << " samples/s, " << lost << " samples lost");
      Arrivals a = AtRate(rate, 30);
      a.lost = {{20.0, (lost - 0.5) * period}};
      a.lost.front().first = std::ceil(20 * rate) / rate;  // on a sample
      std::vector<StreamRow> rows = Host(a);
      const std::vector<Pause> pauses = ReconstructTimes(rows);
      const Result r = Analyze(ToSamples(rows));
      const bool pause = lost * period > limit;
      EXPECT_EQ(pauses.size(), pause ? 1u : 0u);
      EXPECT_EQ(r.HasFlag(flag::kGap), pause);
      EXPECT_EQ(r.segments, pause ? 2u : 1u);
      // The same samples on exact times, analysed without the clock.
      std::vector<Sample> exact = Uniform(rate, static_cast<size_t>(30 * rate));
      const auto at = static_cast<size_t>(std::ceil(20 * rate));
      exact.erase(exact.begin() + static_cast<std::ptrdiff_t>(at),
                  exact.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(lost)));
      EXPECT_EQ(Analyze(exact).HasFlag(flag::kGap), pause);
    }
  }
}

// ---- Gaps ----------------------------------------------------------------------

TEST(BalanceGaps, AMostlyGapRecordingIsAnalysedTheSameOnEitherSideOfAnyLength) {
  // 20 stretches of 2 s of data at 100 Hz with ever longer pauses between:
  // the measures must change smoothly with the pause, never jump.
  // The same movement in every case; only the pauses between differ.
  const auto recording = [](double pause_s) {
    std::vector<Sample> s;
    double t0 = 0;
    for (int k = 0; k < 20; ++k) {
      for (int i = 0; i < 200; ++i) {
        const double t = 2 * k + i / 100.0;
        s.push_back({(t0 + i / 100.0) * 1000, 70, SwayX(t), SwayY(t)});
      }
      t0 += 2 + pause_s;
    }
    return s;
  };
  double last_velocity = 0;
  for (const double pause : {0.5, 1.0, 5.0, 30.0, 31.0, 120.0, 1000.0}) {
    SCOPED_TRACE(pause);
    const Result r = Analyze(recording(pause), Options{Filter::kNone});
    EXPECT_EQ(r.fs_hz, 100);
    EXPECT_EQ(r.segments, 20u);
    EXPECT_EQ(r.gaps.size(), 19u);
    EXPECT_TRUE(r.HasFlag(flag::kGap));
    EXPECT_EQ(r.n, 4000u);
    EXPECT_NEAR(r.duration_s, 20 * 1.99, 1e-9);
    if (last_velocity > 0) {
      EXPECT_NEAR(r.mean_velocity_mm_s.total, last_velocity, 1e-9 * last_velocity);
    }
    last_velocity = r.mean_velocity_mm_s.total;
  }
}

TEST(BalanceRate, APlatformRateIsReportedAsItIsAlsoFromWholeMillisecondStamps) {
  // 150 samples/s in whole milliseconds: steps of 6 and 7 ms whose mean over
  // a window that is no whole number of 20 ms cycles is not 20/3 ms.
  for (const double rate : kPlatformRatesHz) {
    for (const auto& [name, whole] : std::initializer_list<std::pair<const char*, double (*)(double)>>{
             {"floor", [](double t) { return std::floor(t); }}, {"round", [](double t) { return std::round(t); }}}) {
      // 30 s and a sample or two more: spans of whole cycles and not.
      for (const size_t extra : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << rate << " " << name << ", " << extra);
        std::vector<Sample> s = Uniform(rate, static_cast<size_t>(rate * 30) + extra);
        for (Sample& x : s) x.t_ms = whole(x.t_ms);
        for (const double from : {0.0, 1.0}) {
          Options o;
          o.from_s = from;
          const Result r = Analyze(s, o);
          EXPECT_EQ(r.fs_hz, rate);
          EXPECT_FALSE(r.HasFlag(flag::kGap));
          EXPECT_FALSE(r.HasFlag(flag::kDroppedSamples));
        }
        // The live form too.
        LiveAnalysis live;
        for (const Sample& x : s) live.Add(x);
        EXPECT_EQ(live.Current().fs_hz, rate);
      }
    }
  }
  // A clock off its rate by more than the stamps' millisecond says is not
  // taken for the platform's: 0.1 % fast over 30 s is 30 ms.
  std::vector<Sample> fast = Uniform(100 * 1.001, 3001);
  EXPECT_NEAR(Analyze(fast).fs_hz, 100.1, 1e-6);
}

// ---- Results that are no numbers -----------------------------------------------

TEST(BalanceMetrics, ACentreOfPressureThatDoesNotMoveHasNoFrequencies) {
  std::vector<Sample> still = Uniform(100, 3000);
  for (size_t i = 0; i < still.size(); ++i) {
    still[i].x = 12.345 + (i % 7 == 0 ? 0.001 : 0);  // one step of the resolution now and then
    still[i].y = -3.2;
  }
  const Result r = Analyze(still);
  EXPECT_TRUE(r.HasFlag(flag::kNoSway));
  EXPECT_EQ(r.f50_hz.ml, 0);
  EXPECT_EQ(r.f50_hz.ap, 0);
  EXPECT_EQ(r.f95_hz.ml, 0);
  EXPECT_EQ(r.f95_hz.ap, 0);
  EXPECT_EQ(r.mean_frequency_hz, 0);
  EXPECT_EQ(r.ellipse.angle_deg, 0);
  EXPECT_FALSE(Analyze(Uniform(100, 3000)).HasFlag(flag::kNoSway));
}

TEST(BalanceMetrics, AResultThatIsNotFiniteIsNullThroughout) {
  std::vector<Sample> s = Uniform(100, 3000);
  for (size_t i = 0; i < s.size(); ++i) s[i].x = i % 2 ? 1e308 : -1e308;
  const Result r = Analyze(s);
  EXPECT_TRUE(r.HasFlag(flag::kOverflow));
  const std::string json = ResultJson(r, "f");
  for (const char* key : {"\"area_mm2\":null", "\"total\":null", "\"f50_hz\":{\"ml\":null", "\"mean_frequency_hz\":null",
                          "\"load_kg\":{\"mean\":null"}) {
    EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
  }
  EXPECT_NE(json.find("\"fs_hz\":100"), std::string::npos);
}

// ---- Flags of the analysed window -------------------------------------------------

TEST(BalanceWindow, FlagsJudgeOnlyTheWindow) {
  std::vector<Sample> s = Uniform(100, 6000);
  s[500].x = NAN;               // at 5 s
  s[4000].t_ms = s[3999].t_ms;  // at 40 s
  Options late;
  late.from_s = 10;
  late.to_s = 35;
  const Result r = Analyze(s, late);
  EXPECT_FALSE(r.HasFlag(flag::kDroppedSamples));
  EXPECT_NEAR(r.duration_s, 25, 0.011);
  Options early;
  early.to_s = 20;
  EXPECT_TRUE(Analyze(s, early).HasFlag(flag::kDroppedSamples));
}

TEST(BalanceCsv, NonFiniteRowsAreReadLeftOutAndWrittenSoTheyReadBack) {
  std::vector<StreamRow> rows;
  for (int i = 0; i < 3000; ++i) {
    const double t = i / 100.0;
    rows.push_back({t * 1000, i + 1, 70, SwayX(t), SwayY(t), 70, 83, t * 1000 + 2});
  }
  rows[10].x = NAN;
  rows[20].w = INFINITY;
  rows[30].y = -INFINITY;
  const std::string text = StreamCsv(rows);
  EXPECT_EQ(text.substr(0, text.find('\r')), "t_ms,N,w,x,y,Wf,Stabl_int,host_ms");
  std::vector<StreamRow> back;
  ReadError e;
  ASSERT_TRUE(ParseStreamCsv(text, back, e)) << e.line << ": " << e.message;
  ASSERT_EQ(back.size(), rows.size());
  EXPECT_TRUE(std::isnan(back[10].x));
  EXPECT_EQ(back[20].w, INFINITY);
  EXPECT_EQ(back[30].y, -INFINITY);
  EXPECT_EQ(back[100].host_ms, rows[100].host_ms);
  const Result r = Analyze(ToSamples(back));
  EXPECT_EQ(r.n, 3000u);
  EXPECT_TRUE(r.resampled);
  EXPECT_TRUE(r.HasFlag(flag::kDroppedSamples));
  // Without the arrival column the file reads as before.
  const std::string old = "t_ms,N,w,x,y,Wf,Stabl_int\r\n0,1,70,1,2,70,83\r\n10,2,70,1,2,70,83\r\n";
  ASSERT_TRUE(ParseStreamCsv(old, back, e));
  EXPECT_EQ(back.size(), 2u);
  EXPECT_TRUE(std::isnan(back[0].host_ms));
  EXPECT_EQ(StreamCsv(back), old);
}

// ---- Files of the earlier format ---------------------------------------------------

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("PLATECONF_TEST_TMP");
  std::filesystem::path p = dir != nullptr ? dir : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(p);
  p /= "balance_trust_" + name;
  return p.string();
}

std::vector<Sample> ReadBack(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::vector<Sample> samples;
  ReadError e;
  EXPECT_TRUE(ReadStreamCsvSamples(path, samples, e)) << e.message;
  std::filesystem::remove(path);
  return samples;
}

TEST(BalanceCsv, AFileOfTheEarlierFormatIsReadThroughTheSampleClock) {
  for (const double rate : kPlatformRatesHz) {
    SCOPED_TRACE(rate);
    // Written before host_ms existed: t_ms the arrivals (whole ms), N the counter.
    std::vector<StreamRow> rows = Host(AtRate(rate, 30));
    for (StreamRow& r : rows) {
      r.t_ms = std::round(r.host_ms);
      r.host_ms = std::numeric_limits<double>::quiet_NaN();
    }
    const std::string text = StreamCsv(rows);
    ASSERT_EQ(text.substr(0, text.find('\r')), "t_ms,N,w,x,y,Wf,Stabl_int");
    const Result r = Analyze(ReadBack("earlier.csv", text));
    // A healthy recording whose reports came in bursts and stalls.
    EXPECT_TRUE(r.flags.empty()) << testing::PrintToString(r.flags);
    EXPECT_EQ(r.fs_hz, rate);
    EXPECT_EQ(r.segments, 1u);
    EXPECT_FALSE(r.resampled);
    // The same samples on their true times.
    std::vector<Sample> truth;
    for (size_t k = 0; k < rows.size(); ++k) {
      const double t = static_cast<double>(k) * 1000 / rate;
      truth.push_back({t, 70, SwayX(t / 1000), SwayY(t / 1000)});
    }
    const Result want = Analyze(truth);
    EXPECT_EQ(r.n, want.n);
    EXPECT_NEAR(r.mean_velocity_mm_s.total, want.mean_velocity_mm_s.total, 1e-9 * want.mean_velocity_mm_s.total);
    EXPECT_NEAR(r.f50_hz.ml, want.f50_hz.ml, 1e-9);
  }
}

TEST(BalanceCsv, AFileOfTheEarlierFormatWithSampleTimesComesOutTheSame) {
  // t_ms already on the platform's clock: the clock's lag is constant, so
  // every time stays where it was.
  for (const double rate : kPlatformRatesHz) {
    SCOPED_TRACE(rate);
    std::vector<StreamRow> rows;
    const std::vector<Sample> s = Uniform(rate, static_cast<size_t>(rate * 25));
    for (size_t k = 0; k < s.size(); ++k) {
      StreamRow r;
      r.t_ms = 5000 + s[k].t_ms;
      r.N = static_cast<int64_t>(k) + 17;
      r.w = s[k].w;
      r.x = s[k].x;
      r.y = s[k].y;
      rows.push_back(r);
    }
    const std::vector<Sample> back = ReadBack("sample_times.csv", StreamCsv(rows));
    ASSERT_EQ(back.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) ASSERT_NEAR(back[k].t_ms, rows[k].t_ms, 1e-6) << k;
    const Result a = Analyze(back);
    const Result b = Analyze(ToSamples(rows));
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_NEAR(a.ellipse.area_mm2, b.ellipse.area_mm2, 1e-9 * b.ellipse.area_mm2);
    EXPECT_NEAR(a.f95_hz.ap, b.f95_hz.ap, 1e-9);
  }
  // A file whose N is no counter keeps its times.
  const std::vector<Sample> odd =
      ReadBack("no_counter.csv", "t_ms,N,w,x,y,Wf,Stabl_int\r\n0,5,70,1,2,70,0\r\n13,5,70,1,2,70,0\r\n20,5,70,1,2,70,0\r\n");
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[1].t_ms, 13);
  // With host_ms the times are taken as they stand.
  const std::vector<Sample> host = ReadBack(
      "host.csv", "t_ms,N,w,x,y,Wf,Stabl_int,host_ms\r\n0,1,70,1,2,70,0,3\r\n13,2,70,1,2,70,0,14\r\n20,3,70,1,2,70,0,22\r\n");
  ASSERT_EQ(host.size(), 3u);
  EXPECT_EQ(host[1].t_ms, 13);
}

// ---- Live against offline -----------------------------------------------------------

TEST(BalanceLive, TheWindowHoldsExactlyItsDurationAtEveryRate) {
  for (const double rate : kPlatformRatesHz) {
    for (const double window : {10.0, 30.0}) {
      SCOPED_TRACE(testing::Message() << rate << " samples/s, " << window << " s");
      // Times as the sample clock gives them: anchor + N · period.
      const double period = 1000 / rate;
      LiveOptions lo;
      lo.window_s = window;
      LiveAnalysis live(lo);
      for (int64_t k = 0; k < static_cast<int64_t>(45 * rate); ++k) {
        if (k % 97 == 50) continue;  // a sample lost now and then
        const double t = 1234.5 + static_cast<double>(k) * period;
        live.Add({t, 70, SwayX(t / 1000), SwayY(t / 1000)});
      }
      const Result r = live.Current();
      EXPECT_EQ(r.fs_hz, rate);
      EXPECT_EQ(r.n, static_cast<size_t>(std::llround(window * rate)) + 1);
      EXPECT_NEAR(r.duration_s, window, 1e-9);
      EXPECT_EQ(r.segments, 1u);
      EXPECT_FALSE(r.HasFlag(flag::kShortTrial) && window >= 20);
    }
  }
}


TEST(BalanceLive, TheLiveFormAgreesWithTheOfflineAnalysisAtEveryPlatformRate) {
  for (const double rate : kPlatformRatesHz) {
    SCOPED_TRACE(rate);
    Arrivals a;
    a.rate_hz = rate;
    a.seconds = 45;
    std::vector<StreamRow> rows = Host(a);
    SampleClock clock;
    LiveOptions lo;
    lo.filter = Filter::kNone;
    LiveAnalysis live(lo);
    std::vector<StreamRow> timed;
    for (const StreamRow& r : rows) {
      clock.Push(r);
      timed.clear();
      clock.Take(timed, r.host_ms);
      for (const StreamRow& t : timed) live.Add({t.t_ms, t.w, t.x, t.y});
    }
    timed.clear();
    clock.Flush(timed);
    for (const StreamRow& t : timed) live.Add({t.t_ms, t.w, t.x, t.y});
    const Result now = live.Current();
    // The same 30 s offline.
    ReconstructTimes(rows);
    Options o;
    o.filter = Filter::kNone;
    o.from_s = (rows.back().t_ms - rows.front().t_ms) / 1000 - 30;
    const Result off = Analyze(ToSamples(rows), o);
    EXPECT_EQ(now.fs_hz, rate);
    EXPECT_EQ(off.fs_hz, rate);
    EXPECT_NEAR(static_cast<double>(now.n), static_cast<double>(off.n), 1);
    EXPECT_NEAR(now.duration_s, off.duration_s, 0.01 * off.duration_s);
    const std::pair<double, double> pairs[] = {
        {now.path_length_mm.total, off.path_length_mm.total}, {now.mean_velocity_mm_s.total, off.mean_velocity_mm_s.total},
        {now.rms_mm.total, off.rms_mm.total},                 {now.ellipse.area_mm2, off.ellipse.area_mm2},
        {now.mean_frequency_hz, off.mean_frequency_hz},       {now.sway_area_per_second_mm2_s, off.sway_area_per_second_mm2_s}};
    for (const auto& [l, o2] : pairs) EXPECT_NEAR(l, o2, 0.01 * std::abs(o2));
  }
}

}  // namespace
