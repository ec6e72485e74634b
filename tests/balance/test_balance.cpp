// Balance analysis: known answers, the filter, the spectrum, the ellipses,
// the CSV reader, the JSON shape, the live form and trial files.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <span>
#include <sstream>

#include "balance/balance.h"
#include "balance/dsp.h"

namespace {

using namespace balance;
constexpr double kPi = std::numbers::pi;

// n samples at rate fs of the trajectory f(t) -> (x, y), load 70 kg.
template <class F>
std::vector<Sample> Trace(double fs, size_t n, F&& f) {
  std::vector<Sample> s;
  for (size_t i = 0; i < n; ++i) {
    // A sample's stamp comes from its index: at fs = 100, i = 3 gives 30 ms, and f is called with
    // 0.03 s. Each sample carries the fixed 70 kg load in its second field.
    const double t_ms = static_cast<double>(i) * 1000 / fs;
    const auto [x, y] = f(t_ms / 1000);
    s.push_back({t_ms, 70, x, y});
  }
  return s;
}

// Every listed scalar of the result must be finite. The JSON form must also hold no "null", which
// catches values that are not in the list, such as the Romberg form's NaN, which RombergJson
// writes as null.
bool AllFinite(const Result& r) {
  const double v[] = {r.fs_hz, r.duration_s, r.path_length_mm.total, r.path_length_mm.ml, r.path_length_mm.ap,
                      r.mean_velocity_mm_s.total, r.mean_velocity_mm_s.ml, r.mean_velocity_mm_s.ap, r.rms_mm.total,
                      r.rms_mm.ml, r.rms_mm.ap, r.mean_distance_mm, r.range_mm.ml, r.range_mm.ap,
                      r.sway_area_per_second_mm2_s, r.mean_frequency_hz, r.f50_hz.ml, r.f50_hz.ap, r.f95_hz.ml,
                      r.f95_hz.ap, r.ellipse.k, r.ellipse.area_mm2, r.ellipse.semi_axes_mm[0],
                      r.ellipse.semi_axes_mm[1], r.ellipse.angle_deg, r.load_mean_kg, r.load_sd_kg};
  for (const double d : v) {
    if (!std::isfinite(d)) return false;
  }
  return ResultJson(r, "f").find("null") == std::string::npos;
}

// Without the filter, step and point values reach the metrics unchanged, so hand-computed answers
// can be compared almost exactly.
Options NoFilter() {
  Options o;
  o.filter = Filter::kNone;
  return o;
}

// ---- Known answers ---------------------------------------------------------

TEST(BalanceKnownAnswers, CircleAtConstantSpeed) {
  // r = 10 mm, 0.5 turns/s, 30 s at 100 Hz: 15 whole turns.
  const double r = 10;
  const double f0 = 0.5;
  const auto circle = [&](double t) { return std::pair{r * std::cos(2 * kPi * f0 * t), r * std::sin(2 * kPi * f0 * t)}; };
  for (const Filter filter : {Filter::kNone, Filter::kLowpass}) {
    SCOPED_TRACE(FilterName(filter));
    Options o;
    o.filter = filter;
    // 3001 samples at 100 Hz span exactly 0 to 30 s, which is 15 turns at 0.5 turns/s, for a path
    // of 2π·10·15 ≈ 942.5 mm.
    const Result res = Analyze(Trace(100, 3001, circle), o);
    EXPECT_EQ(res.n, 3001u);
    EXPECT_DOUBLE_EQ(res.fs_hz, 100);
    EXPECT_DOUBLE_EQ(res.duration_s, 30);
    EXPECT_FALSE(res.resampled);
    EXPECT_EQ(res.filter, filter);
    const double path = 2 * kPi * r * 15;
    EXPECT_NEAR(res.path_length_mm.total, path, path * 1e-3);
    EXPECT_NEAR(res.mean_velocity_mm_s.total, path / 30, path / 30 * 1e-3);
    EXPECT_NEAR(res.rms_mm.total, r, 1e-3 * r);
    // For cos and sin of equal radius, each axis carries half the variance, so the RMS per axis is
    // r/√2 ≈ 7.07 mm.
    EXPECT_NEAR(res.rms_mm.ml, r / std::sqrt(2), 1e-3 * r);
    EXPECT_NEAR(res.rms_mm.ap, r / std::sqrt(2), 1e-3 * r);
    EXPECT_NEAR(res.mean_distance_mm, r, 1e-3 * r);
    EXPECT_NEAR(res.mean_frequency_hz, f0, 1e-3);
    // The radius from the mean sweeps πr² once per turn, so the area per second is π·100·0.5 ≈ 157
    // mm²/s.
    EXPECT_NEAR(res.sway_area_per_second_mm2_s, kPi * r * r * f0, 0.2);
    EXPECT_NEAR(res.range_mm.ml, 2 * r, 1e-2);
    // The tolerance is one spectrum bin: 20 s windows give 0.05 Hz bins.
    EXPECT_NEAR(res.f50_hz.ml, f0, 0.05 + 1e-9);
    // A circle has equal variance on every axis: area from the full covariance.
    EXPECT_NEAR(res.ellipse.semi_axes_mm[0], res.ellipse.semi_axes_mm[1], 1e-2);
    EXPECT_TRUE(AllFinite(res));
  }
}

TEST(BalanceKnownAnswers, BackAndForthLineHasNoArea) {
  // x = 10 sin(ωt), y = x / 2: every point on one line through the mean.
  const auto line = [](double t) {
    const double x = 10 * std::sin(2 * kPi * 0.4 * t);
    return std::pair{x, x / 2};
  };
  for (const EllipseMethod m : {EllipseMethod::kPrediction, EllipseMethod::kChi2, EllipseMethod::kPrieto}) {
    SCOPED_TRACE(EllipseMethodName(m));
    Options o;
    o.ellipse = m;
    // Every point lies on one line through the mean, so the covariance has rank one. Each ellipse
    // method must then give a zero minor axis and zero area, not a tiny or negative one.
    const Result res = Analyze(Trace(100, 2501, line), o);
    EXPECT_EQ(res.ellipse.area_mm2, 0);
    EXPECT_EQ(res.ellipse.semi_axes_mm[1], 0);
    EXPECT_GT(res.ellipse.semi_axes_mm[0], 0);
    // With y = x/2 the major axis lies at atan(0.5) ≈ 26.57°.
    EXPECT_NEAR(res.ellipse.angle_deg, std::atan(0.5) * 180 / kPi, 1e-6);
    EXPECT_NEAR(res.sway_area_per_second_mm2_s, 0, 1e-9);
    EXPECT_TRUE(AllFinite(res));
  }
}

TEST(BalanceKnownAnswers, ThreeFourFiveStep) {
  // 10 s at (0, 0), then 10 s at (3, 4): one step of 5 mm.
  std::vector<Sample> s;
  for (int i = 0; i < 2000; ++i) s.push_back({i * 10.0, 60, i < 1000 ? 0.0 : 3.0, i < 1000 ? 0.0 : 4.0});
  // There is one step of hypot(3, 4) = 5 mm, with 3 mm on the ML axis and 4 mm on the AP axis. The
  // duration is 1999 steps of 10 ms, which is 19.99 s.
  const Result r = Analyze(s, NoFilter());
  EXPECT_DOUBLE_EQ(r.path_length_mm.total, 5);
  EXPECT_DOUBLE_EQ(r.path_length_mm.ml, 3);
  EXPECT_DOUBLE_EQ(r.path_length_mm.ap, 4);
  EXPECT_DOUBLE_EQ(r.duration_s, 19.99);
  EXPECT_NEAR(r.mean_velocity_mm_s.total, 5 / 19.99, 1e-12);
  // The mean is (1.5, 2). Every sample lies 2.5 mm from it, half on each side, so the RMS and the
  // mean distance are both 2.5 mm.
  EXPECT_NEAR(r.rms_mm.total, 2.5, 1e-12);
  EXPECT_NEAR(r.rms_mm.ml, 1.5, 1e-12);
  EXPECT_NEAR(r.rms_mm.ap, 2, 1e-12);
  EXPECT_NEAR(r.mean_distance_mm, 2.5, 1e-12);
  EXPECT_DOUBLE_EQ(r.range_mm.ml, 3);
  EXPECT_DOUBLE_EQ(r.range_mm.ap, 4);
  EXPECT_EQ(r.ellipse.area_mm2, 0);
  // The mean frequency is the mean velocity over 2π times the mean distance: (5 / 19.99) /
  // (2π·2.5) ≈ 0.0159 Hz.
  EXPECT_NEAR(r.mean_frequency_hz, (5 / 19.99) / (2 * kPi * 2.5), 1e-12);
  EXPECT_TRUE(r.HasFlag(flag::kShortTrial));
  // A 5 mm step is not flagged as a jump; the quality test uses a 25 mm spike for that.
  EXPECT_FALSE(r.HasFlag(flag::kJump));
  EXPECT_TRUE(AllFinite(r));
}

TEST(BalanceKnownAnswers, ConstantSignalIsAllZero) {
  std::vector<Sample> s;
  for (int i = 0; i < 3000; ++i) s.push_back({i * 10.0, 70, 12.5, -3.25});
  for (const Filter f : {Filter::kNone, Filter::kLowpass}) {
    Options o;
    o.filter = f;
    const Result r = Analyze(s, o);
    EXPECT_TRUE(AllFinite(r));
    EXPECT_EQ(r.path_length_mm.total, 0);
    EXPECT_NEAR(r.rms_mm.total, 0, 1e-12);
    EXPECT_NEAR(r.mean_distance_mm, 0, 1e-12);
    EXPECT_EQ(r.mean_frequency_hz, 0);
    EXPECT_EQ(r.f50_hz.ml, 0);
    EXPECT_EQ(r.f95_hz.ap, 0);
    EXPECT_EQ(r.ellipse.area_mm2, 0);
    // With no sway, the ellipse still sits on the constant point.
    EXPECT_NEAR(r.ellipse.centre_x, 12.5, 1e-12);
    EXPECT_NEAR(r.ellipse.centre_y, -3.25, 1e-12);
    EXPECT_DOUBLE_EQ(r.load_mean_kg, 70);
    EXPECT_EQ(r.load_sd_kg, 0);
    // The no-sway flag must be the only flag.
    EXPECT_EQ(r.flags, std::vector<std::string>{flag::kNoSway}) << ResultJson(r, "");
  }
}

TEST(BalanceKnownAnswers, TooFewSamplesGiveAClearResult) {
  // The cases are no samples, one sample, two samples, and three samples that share a single
  // stamp. Each must be flagged as too few and must still give finite values.
  const std::vector<std::vector<Sample>> cases = {
      {},
      {{0, 70, 1, 2}},
      {{0, 70, 1, 2}, {10, 70, 2, 3}},
      {{0, 70, 1, 2}, {0, 70, 2, 3}, {0, 70, 3, 4}},  // one stamp
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Result r = Analyze(cases[i]);
    EXPECT_TRUE(r.HasFlag(flag::kTooFewSamples));
    EXPECT_TRUE(AllFinite(r));
    EXPECT_EQ(r.ellipse.area_mm2, 0);
  }
}

// Stamps far apart make the spectrum's bins minute: the band edges must not
// overflow when they are turned into bin numbers (found by fuzzing).
TEST(BalanceKnownAnswers, HugeTimeStampsGiveAFiniteResult) {
  // Samples 3.1e66 ms apart make the bins so narrow that band edges in bins would exceed any
  // integer type.
  const std::vector<Sample> samples = {
      {0, 72.6, 1.7, -2.0}, {20, 72.4, 1.2, -2.5}, {3.1e66, 72.25, 1.0, -2.6}, {6.2e66, 72.5, 1.1, -2.4}};
  for (const Filter f : {Filter::kLowpass, Filter::kNone}) {
    Options options;
    options.filter = f;
    const Result r = Analyze(samples, options);
    EXPECT_TRUE(AllFinite(r));
    // No finite median frequency can come from such a spectrum, so f50 reads 0.
    EXPECT_EQ(r.f50_hz.ml, 0);
  }
}

TEST(BalanceKnownAnswers, CutByTimeStamp) {
  // 0-10 s still, 10-20 s a circle: --from 10 sees only the circle.
  std::vector<Sample> s = Trace(100, 2001, [](double t) {
    // After 10 s the trajectory is a circle of radius 5 centred at (-5, 0), which starts at the
    // still point (0, 0).
    return t < 10 ? std::pair{0.0, 0.0} : std::pair{5 * std::cos(2 * kPi * (t - 10)) - 5, 5 * std::sin(2 * kPi * (t - 10))};
  });
  for (Sample& v : s) v.t_ms += 5000;  // stamps need not start at 0
  Options o = NoFilter();
  o.from_s = 10;
  o.to_s = 20;
  const Result r = Analyze(s, o);
  // The stamps start at 5000 ms, yet from_s = 10 selects the circle, so the cut is measured from
  // the first stamp. Both ends are kept: 10 s to 20 s at 100 Hz gives 1001 samples.
  EXPECT_EQ(r.n, 1001u);
  EXPECT_NEAR(r.rms_mm.total, 5, 1e-3);
}

TEST(BalanceKnownAnswers, QualityFlags) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Sample>&)> change;
    std::vector<std::string> flags;
  };
  // Each case changes a clean 25 s trace at 100 Hz in one way and must raise exactly its own
  // flags, in order. For example, erasing four samples leaves a 50 ms step, and tripling the
  // stamps gives about 33 Hz.
  const std::vector<Case> cases = {
      {"clean", [](std::vector<Sample>&) {}, {}},
      {"light", [](std::vector<Sample>& s) { for (Sample& v : s) v.w = 15; }, {flag::kLowLoad}},
      {"stepped off",
       [](std::vector<Sample>& s) { for (size_t i = s.size() - 200; i < s.size(); ++i) s[i].w = 5; },
       {flag::kSteppedOff}},
      {"gap", [](std::vector<Sample>& s) { s.erase(s.begin() + 1000, s.begin() + 1004); }, {flag::kGap}},
      {"slow", [](std::vector<Sample>& s) { for (Sample& v : s) v.t_ms *= 3; }, {flag::kLowRate}},
      {"short", [](std::vector<Sample>& s) { s.resize(1500); }, {flag::kShortTrial}},
      {"jump", [](std::vector<Sample>& s) { s[1200].x += 25; }, {flag::kJump}},
      {"disorder", [](std::vector<Sample>& s) { s[700].t_ms = s[699].t_ms; }, {flag::kDroppedSamples}},
      {"nan", [](std::vector<Sample>& s) { s[700].x = NAN; }, {flag::kDroppedSamples}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sample> s = Trace(100, 2500, [](double t) { return std::pair{3 * std::sin(t), 2 * std::cos(0.7 * t)}; });
    c.change(s);
    const Result r = Analyze(s);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_TRUE(AllFinite(r));
  }
}

// ---- The filter ------------------------------------------------------------

// Amplitude ratio in dB of a sine at f through `run`, measured away from the
// ends.
template <class Run>
double MeasuredGainDb(double fs, double f, Run&& run) {
  // The sine lasts 20 s and is filtered in place. The amplitude is then taken over 10 s starting 5
  // s in, away from the filter's start-up and end effects.
  const size_t n = static_cast<size_t>(fs * 20);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::sin(2 * kPi * f * static_cast<double>(i) / fs);
  run(x);
  // Amplitude by projection on sine and cosine over whole periods of the middle.
  double s = 0;
  double c = 0;
  const size_t m = static_cast<size_t>(fs * 10);
  for (size_t i = n / 4; i < n / 4 + m; ++i) {
    const double ph = 2 * kPi * f * static_cast<double>(i) / fs;
    s += x[i] * std::sin(ph);
    c += x[i] * std::cos(ph);
  }
  // For an unchanged unit sine, s ≈ m/2 and c ≈ 0, so 2·hypot(s, c)/m ≈ 1, which is 0 dB.
  return 20 * std::log10(2 * std::hypot(s, c) / static_cast<double>(m));
}

TEST(BalanceFilter, GainAtCutoff) {
  for (const double fs : {75.0, 100.0, 250.0}) {
    SCOPED_TRACE(fs);
    const std::vector<Biquad> lp = ButterworthLowpass(kOrder, kCutoffHz, fs);
    // The low-pass comes as two second-order sections.
    ASSERT_EQ(lp.size(), 2u);
    EXPECT_NEAR(GainDb(lp, kCutoffHz, fs), -3.0103, 0.01);
    EXPECT_NEAR(GainDb(lp, 0, fs), 0, 1e-9);
    EXPECT_NEAR(MeasuredGainDb(fs, kCutoffHz, [&](std::vector<double>& x) { FilterCausal(lp, x); }), -3.01, 0.3);
    // The zero-phase filter applies the response twice, so the -3.01 dB at the cut-off doubles to
    // -6.02 dB.
    EXPECT_NEAR(MeasuredGainDb(fs, kCutoffHz, [&](std::vector<double>& x) { FilterZeroPhase(lp, x); }), -6.02, 0.3);
    // Sway frequencies pass, fourth-order roll-off above the cut-off.
    EXPECT_NEAR(MeasuredGainDb(fs, 1, [&](std::vector<double>& x) { FilterZeroPhase(lp, x); }), 0, 0.05);
    // An analogue fourth-order Butterworth at twice its cut-off gives 10·log10(1 + 2⁸) ≈ 24.1 dB
    // of loss. The bound allows the digital design a little less.
    EXPECT_LT(GainDb(lp, 2 * kCutoffHz, fs), -23);
  }
  // At 20 Hz sampling, the design returns no sections instead of a filter it cannot build.
  EXPECT_TRUE(ButterworthLowpass(kOrder, kCutoffHz, 20).empty());  // no cut-off below Nyquist
}

TEST(BalanceFilter, ZeroPhaseKeepsASymmetricPulseSymmetric) {
  const size_t n = 1001;
  // The pulse is Gaussian with a width of about 3 samples.
  const size_t c = 400;  // off centre: the ends differ
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double d = (static_cast<double>(i) - static_cast<double>(c)) / 3;
    x[i] = std::exp(-d * d);
  }
  const std::vector<Biquad> lp = ButterworthLowpass(kOrder, kCutoffHz, 100);
  std::vector<double> zero = x;
  FilterZeroPhase(lp, zero);
  // A zero-phase result must be symmetric about the pulse and keep its peak at the same index.
  for (size_t k = 1; k < 100; ++k) EXPECT_NEAR(zero[c - k], zero[c + k], 1e-9) << k;
  EXPECT_EQ(std::max_element(zero.begin(), zero.end()) - zero.begin(), static_cast<std::ptrdiff_t>(c));
  std::vector<double> causal = x;
  FilterCausal(lp, causal);
  // The causal filter delays the peak past c.
  EXPECT_GT(std::max_element(causal.begin(), causal.end()) - causal.begin(), static_cast<std::ptrdiff_t>(c));
}

TEST(BalanceFilter, SameMetricsAtAnyRateWithJitter) {
  // A smooth sway-like trajectory, sampled at 75, 100 and 250 /s with
  // stamps rounded to whole milliseconds and ±1 ms of jitter.
  const auto path = [](double t) {
    return std::pair{4 * std::sin(2 * kPi * 0.23 * t) + 1.5 * std::sin(2 * kPi * 0.71 * t + 1) + 0.6 * std::sin(2 * kPi * 1.9 * t),
                     5 * std::sin(2 * kPi * 0.17 * t + 2) + 2 * std::sin(2 * kPi * 0.53 * t) + 0.5 * std::sin(2 * kPi * 2.3 * t)};
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> jitter(-1, 1);
  std::vector<Result> results;
  for (const double fs : {100.0, 75.0, 250.0}) {
    std::vector<Sample> s;
    for (size_t i = 0; i < static_cast<size_t>(fs * 40); ++i) {
      // At 75 Hz the true step is 13.33 ms. Rounding to whole milliseconds gives steps of 13 or 14
      // ms, and the jitter widens that further, so every rate needs resampling. The first stamp
      // stays at 0.
      const double t_ms = std::round(static_cast<double>(i) * 1000 / fs) + (i > 0 ? jitter(rng) : 0);
      const auto [x, y] = path(t_ms / 1000);
      s.push_back({t_ms, 70, x, y});
    }
    results.push_back(Analyze(s));
    EXPECT_TRUE(results.back().resampled);
    EXPECT_NEAR(results.back().fs_hz, fs, fs * 0.05);  // median of whole-ms steps
  }
  // Each rate's metrics must lie within 2 % of the 100 Hz result.
  for (size_t i = 1; i < results.size(); ++i) {
    const Result& a = results[0];
    const Result& b = results[i];
    const auto near2 = [](double u, double v, const char* what) { EXPECT_NEAR(v, u, 0.02 * std::abs(u)) << what; };
    near2(a.mean_velocity_mm_s.total, b.mean_velocity_mm_s.total, "velocity");
    near2(a.mean_velocity_mm_s.ml, b.mean_velocity_mm_s.ml, "velocity ml");
    near2(a.rms_mm.total, b.rms_mm.total, "rms");
    near2(a.mean_distance_mm, b.mean_distance_mm, "mean distance");
    near2(a.sway_area_per_second_mm2_s, b.sway_area_per_second_mm2_s, "sway area");
    near2(a.mean_frequency_hz, b.mean_frequency_hz, "mean frequency");
    near2(a.ellipse.area_mm2, b.ellipse.area_mm2, "ellipse");
  }
}

// ---- The spectrum ----------------------------------------------------------

TEST(BalanceSpectrum, EdgesOfAPureSineLieWhereItsPowerLies) {
  // A sine on a bin of the 20 s window: the Hann window puts 1/6, 2/3 and
  // 1/6 of its power in the bins below, at and above it. Each bin's power is
  // spread over its width, so half the power lies below f itself, and 95 %
  // below f + 1 bin + ((0.95 − 5/6) / (1/6) − 0.5) bins = f + 1.2 bins.
  for (const double f : {0.3, 0.5, 1.0, 2.3, 4.1}) {
    for (const double fs : {100.0, 250.0}) {
      SCOPED_TRACE(testing::Message() << f << " Hz at " << fs);
      // A 60 s trace gives several 20 s segments. Every f listed is a whole multiple of 0.05 Hz,
      // so the sine falls on a bin.
      const Result r = Analyze(Trace(fs, static_cast<size_t>(fs * 60), [&](double t) {
                                 return std::pair{3 * std::sin(2 * kPi * f * t), 2 * std::cos(2 * kPi * f * t)};
                               }));
      const double bin = 1 / 20.0;  // 20 s windows
      EXPECT_NEAR(r.f50_hz.ml, f, 1e-3 * bin);
      EXPECT_NEAR(r.f95_hz.ml, f + 1.2 * bin, 1e-2 * bin);
      EXPECT_NEAR(r.f50_hz.ap, f, 1e-3 * bin);
      EXPECT_NEAR(r.f95_hz.ap, f + 1.2 * bin, 1e-2 * bin);
    }
  }
}

TEST(BalanceSpectrum, WelchKeepsThePowerOfASine) {
  // A sine of amplitude A carries A²/2 of power: the PSD integrates to it.
  const double fs = 100;
  std::vector<double> x(6000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 3 * std::sin(2 * kPi * 1.25 * static_cast<double>(i) / fs);
  const Spectrum s = Welch(x, fs, WelchSegment(fs));
  // A 2000-sample (20 s) segment at 100 Hz gives 2000/2 + 1 = 1001 one-sided bins.
  ASSERT_EQ(s.psd.size(), 1001u);
  double power = 0;
  for (const double p : s.psd) power += p * s.df;
  // Power is A²/2 = 9/2 = 4.5.
  EXPECT_NEAR(power, 4.5, 0.05);
  // Many segment lengths (more than the planner keeps) all give the power.
  for (size_t seg = 1000; seg < 1080; ++seg) {
    const Spectrum t = Welch(x, fs, seg);
    double p = 0;
    for (const double v : t.psd) p += v * t.df;
    EXPECT_NEAR(p, 4.5, 0.1) << seg;
  }
}

// ---- The ellipses ----------------------------------------------------------

TEST(BalanceEllipse, FQuantileMatchesTheTable) {
  // Upper 5 % points of F(2, d) from printed tables.
  const std::pair<double, double> table[] = {{1, 199.5}, {3, 9.5521}, {8, 4.4590}, {20, 3.4928}, {120, 3.0718}};
  for (const auto& [d, f] : table) EXPECT_NEAR(F95(d), f, f * 1e-4) << d;
  // With no degrees of freedom there is no quantile, and F95 gives 0.
  EXPECT_EQ(F95(0), 0);
}

TEST(BalanceEllipse, ThreeMethodsAgainstHandValues) {
  // Five points with mean (0, 0): Σx² = 18, Σy² = 14, Σxy = 5.
  const double x[] = {-2, 1, 3, 0, -2};
  const double y[] = {-1, 3, 0, -2, 0};
  const double F = 9.5521;  // F(2, 3) from the table
  const double angle = 0.5 * std::atan2(2.5, 1.0) * 180 / kPi;
  struct Case {
    EllipseMethod method;
    double k;
    double det;  // of S
    double l1, l2;
  };
  // Over N−1 = 4, S is [4.5 1.25; 1.25 3.5], with det = 15.75 − 1.5625 = 14.1875. Its eigenvalues
  // are 4 ± √(0.5² + 1.25²) = 4 ± √1.8125.
  const double l_n1[] = {4 + std::sqrt(1.8125), 4 - std::sqrt(1.8125)};  // S = [4.5 1.25; 1.25 3.5]
  // Over N = 5, det = 3.6·2.8 − 1 = 9.08, and the eigenvalues are 3.2 ± √(0.4² + 1) = 3.2 ± √1.16.
  const double l_n[] = {3.2 + std::sqrt(1.16), 3.2 - std::sqrt(1.16)};   // S = [3.6 1; 1 2.8]
  // The prediction scale is 2(n−1)(n+1)/(n(n−2))·F, which gives 2·4·6/(5·3)·F for n = 5. The
  // chi-square scale is the 95 % point with two degrees of freedom, −2·ln 0.05. The Prieto scale
  // is 2F.
  const Case cases[] = {
      {EllipseMethod::kPrediction, 2.0 * 4 * 6 / (5 * 3) * F, 14.1875, l_n1[0], l_n1[1]},
      {EllipseMethod::kChi2, 5.991464547107979, 14.1875, l_n1[0], l_n1[1]},
      {EllipseMethod::kPrieto, 2 * F, 9.08, l_n[0], l_n[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EllipseMethodName(c.method));
    const Ellipse e = ComputeEllipse(x, y, 5, c.method);
    EXPECT_NEAR(e.k, c.k, c.k * 1e-4);
    // Area is π·k·√det(S), and each semi-axis is √(k·λ). The angle, 0.5·atan2(2·sxy, sxx − syy) =
    // 0.5·atan2(2.5, 1), is the same under both divisors.
    EXPECT_NEAR(e.area_mm2, kPi * c.k * std::sqrt(c.det), e.area_mm2 * 1e-4);
    EXPECT_NEAR(e.semi_axes_mm[0], std::sqrt(c.k * c.l1), 1e-3);
    EXPECT_NEAR(e.semi_axes_mm[1], std::sqrt(c.k * c.l2), 1e-3);
    EXPECT_NEAR(e.angle_deg, angle, 1e-9);
  }
  // Prieto's own form: 2πF·√(s_ML² s_AP² − s_MLAP²) with moments over N.
  EXPECT_NEAR(ComputeEllipse(x, y, 5, EllipseMethod::kPrieto).area_mm2, 2 * kPi * F * std::sqrt(3.6 * 2.8 - 1), 0.01);
}

TEST(BalanceEllipse, AngleOfTheMajorAxis) {
  // Points spread along a direction: the angle follows it in (-90, 90].
  for (const double deg : {0.0, 30.0, 89.0, 90.0, -45.0, -80.0}) {
    std::vector<double> x, y;
    for (int i = -10; i <= 10; ++i) {
      const double a = deg * kPi / 180;
      // Alternating ±0.1 mm offsets across the line give the points some width, so the ellipse has
      // area and a defined direction.
      x.push_back(i * std::cos(a) + (i % 2 ? 0.1 : -0.1) * -std::sin(a));
      y.push_back(i * std::sin(a) + (i % 2 ? 0.1 : -0.1) * std::cos(a));
    }
    const Ellipse e = ComputeEllipse(x.data(), y.data(), x.size(), EllipseMethod::kChi2);
    // 90° must stay 90°, not become −90°.
    EXPECT_NEAR(e.angle_deg, deg, 0.1) << deg;
    EXPECT_GT(e.area_mm2, 0);
  }
}

// ---- Files and text forms --------------------------------------------------

TEST(BalanceCsv, ReadsTheStreamFormat) {
  std::vector<StreamRow> rows;
  ReadError e;
  // CRLF line ends are accepted, and the empty line at the end adds no row.
  ASSERT_TRUE(ParseStreamCsv("t_ms,N,w,x,y,Wf,Stabl_int\r\n0,1,70.5,-1.25,2,70.4,1\r\n10,2,70,1e-3,3,70,0\r\n\r\n", rows, e))
      << e.message;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].t_ms, 10);
  EXPECT_EQ(rows[1].N, 2);
  EXPECT_EQ(rows[0].x, -1.25);
  EXPECT_EQ(rows[1].x, 1e-3);
  EXPECT_EQ(rows[0].Stabl_int, 1);
  // LF only and a byte-order mark.
  ASSERT_TRUE(ParseStreamCsv("\xEF\xBB\xBFt_ms,N,w,x,y,Wf,Stabl_int\n5,1,1,2,3,4,5", rows, e));
  EXPECT_EQ(rows.size(), 1u);
  // Round trip through the writer.
  const std::vector<StreamRow> written = {{0, 1, 70.25, -0.1, 1.0 / 3, 70, 1}, {4, 2, 1e-7, 5, 6, 7, 0}};
  // The written file must read back bit for bit, including 1/3 and 1e-7, so the writer prints
  // enough digits.
  ASSERT_TRUE(ParseStreamCsv(StreamCsv(written), rows, e));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].y, 1.0 / 3);
  EXPECT_EQ(rows[1].w, 1e-7);
}

TEST(BalanceCsv, ErrorsNameTheLine) {
  const std::string h = "t_ms,N,w,x,y,Wf,Stabl_int\n";
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"t,N,w,x,y\n0,1,2,3,4\n", 1},
      {"t_ms,N,D1,D2,D3,D4\n", 1},
      {h + "0,1,70,1,2,70,1\n10,2,70,1,2,70\n", 3},
      {h + "0,1,70,1,2,70,1,9\n", 2},
      {h + "0,1,70,1x,2,70,1\n", 2},
      {h + "0,1,70,,2,70,1\n", 2},
      {h + "0,1.5,70,1,2,70,1\n", 2},
      {h + "0,1,70,1,2,70,1\n\n\n0;1;70;1;2;70;1\n", 5},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    std::vector<StreamRow> rows;
    ReadError e;
    EXPECT_FALSE(ParseStreamCsv(text, rows, e));
    EXPECT_EQ(e.line, line);
    EXPECT_FALSE(e.message.empty());
  }
  std::vector<StreamRow> rows;
  ReadError e;
  EXPECT_FALSE(ReadStreamCsv("/nonexistent/dir/file.csv", rows, e));
  // A file that cannot be opened has no line, so e.line is 0.
  EXPECT_EQ(e.line, 0u);
}

TEST(BalanceCsv, EveryFormOfANumberReadsAsFromCharsSaysInEveryColumn) {
  // Plain decimals take a quicker way than the rest: the values and the
  // faults must be the same as std::from_chars gives either way.
  const char* floats[] = {"0",       "-0",    "0.1",  "-0.25",  "007.50", "72.445", "123456789012345",
                          "1234567890.12345",   "1234567890123456", "12345678901234567.5", "0.30000000000000004",
                          "9007199254740993",   "1e3",  ".5",     "-.5",    "5.",     "-",      "+5",
                          "1.2.3",  "5 ",     " 5",   "0x10",   "nan",    "-inf",   ""};
  const char* integers[] = {"0", "-12", "0012", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
                            "123456789012345678", "1.0", "-", "+3", "3 ", ""};
  const auto expect = [](const std::string& line, size_t column, const std::string& field, bool integer) {
    SCOPED_TRACE(line);
    std::vector<StreamRow> rows;
    ReadError e;
    // Eight fields mean the optional host_ms column, so the matching header is used.
    const bool host = std::count(line.begin(), line.end(), ',') == 7;
    const std::string header = host ? "t_ms,N,w,x,y,Wf,Stabl_int,host_ms\n" : "t_ms,N,w,x,y,Wf,Stabl_int\n";
    const bool read = ParseStreamCsv(header + line + "\n", rows, e);
    double d = 0;
    int64_t n = 0;
    const char* end = field.data() + field.size();
    bool ok = false;
    if (integer) {
      const auto [p, ec] = std::from_chars(field.data(), end, n);
      ok = !field.empty() && ec == std::errc() && p == end;
    } else {
      const auto [p, ec] = std::from_chars(field.data(), end, d);
      ok = !field.empty() && ec == std::errc() && p == end;
    }
    ASSERT_EQ(read, ok) << e.message;
    if (!ok) {
      EXPECT_EQ(e.line, 2u);
      return;
    }
    ASSERT_EQ(rows.size(), 1u);
    const StreamRow& r = rows[0];
    // This maps a column index to its value, with zeros at the two integer columns, N and
    // Stabl_int.
    const double doubles[] = {r.t_ms, 0, r.w, r.x, r.y, r.Wf, 0, r.host_ms};
    if (integer) {
      EXPECT_EQ(column == 1 ? r.N : r.Stabl_int, n);
    } else if (std::isnan(d)) {
      EXPECT_TRUE(std::isnan(doubles[column]));
    } else {
      EXPECT_EQ(doubles[column], d);
      // The sign bit is compared as well, so "-0" must stay negative zero.
      EXPECT_EQ(std::signbit(doubles[column]), std::signbit(d));
    }
  };
  for (const bool host : {false, true}) {
    const size_t columns = host ? 8 : 7;
    for (size_t column = 0; column < columns; ++column) {
      const bool integer = column == 1 || column == 6;
      for (const char* field : integer ? std::span<const char* const>(integers) : std::span<const char* const>(floats)) {
        std::string line;
        for (size_t c = 0; c < columns; ++c) {
          if (c > 0) line += ',';
          line += c == column ? std::string(field) : std::to_string(c + 1);
        }
        expect(line, column, field, integer);
      }
    }
  }
  // Random fields of the characters numbers are made of, digits mostly, in
  // every column and at every length (the quick way reads eight at a time).
  std::mt19937 rng(5);
  const std::string alphabet = "01234567890123456789012345678901234567890123456789.-e";
  for (int k = 0; k < 20000; ++k) {
    std::string field;
    // Fields are 0 to 21 characters long.
    for (size_t i = rng() % 22; i > 0; --i) field += alphabet[rng() % alphabet.size()];
    const size_t column = rng() % 8;
    const bool integer = column == 1 || column == 6;
    std::string line;
    for (size_t c = 0; c < 8; ++c) {
      if (c > 0) line += ',';
      line += c == column ? field : std::to_string(c + 1);
    }
    expect(line, column, field, integer);
    // The first failure stops the loop, so a fault is reported once, not thousands of times.
    if (testing::Test::HasFailure()) return;
  }
}

TEST(BalanceJson, ShapeAndShortestNumbers) {
  Result r;
  r.n = 3;
  r.fs_hz = 100;
  r.duration_s = 0.02;
  r.resampled = true;
  r.path_length_mm = {5, 3, 4};
  r.mean_velocity_mm_s = {250, 150, 200};
  r.rms_mm = {0.1, 1.0 / 3, 2};
  r.mean_distance_mm = 1e-7;
  r.range_mm = {3, 4};
  r.sway_area_per_second_mm2_s = 12.5;
  r.mean_frequency_hz = 0.25;
  r.f50_hz = {0.3, 0.35};
  r.f95_hz = {1.2, 1.25};
  r.ellipse.method = EllipseMethod::kPrieto;
  r.ellipse.k = 19.1042;
  r.ellipse.area_mm2 = -0.0;
  r.ellipse.semi_axes_mm[0] = 2;
  r.ellipse.angle_deg = -45;
  r.load_mean_kg = 70.5;
  r.load_sd_kg = 0.5;
  r.flags = {"short_trial", "low_rate"};
  // Numbers are written in their shortest round-trip form (0.3333333333333333, 1e-07), negative
  // zero is written as 0, quotes in the file name are escaped, and the unset second semi-axis
  // shows as 0.
  EXPECT_EQ(ResultJson(r, "a \"b\".csv"),
            "{\"file\":\"a \\\"b\\\".csv\",\"n\":3,\"fs_hz\":100,\"duration_s\":0.02,\"filter\":\"lowpass\","
            "\"resampled\":true,\"segments\":0,\"gap_count\":0,\"gaps\":[],\"path_length_mm\":{\"total\":5,\"ml\":3,\"ap\":4},"
            "\"mean_velocity_mm_s\":{\"total\":250,\"ml\":150,\"ap\":200},"
            "\"rms_mm\":{\"total\":0.1,\"ml\":0.3333333333333333,\"ap\":2},\"mean_distance_mm\":1e-07,"
            "\"range_mm\":{\"ml\":3,\"ap\":4},\"sway_area_per_second_mm2_s\":12.5,\"mean_frequency_hz\":0.25,"
            "\"f50_hz\":{\"ml\":0.3,\"ap\":0.35},\"f95_hz\":{\"ml\":1.2,\"ap\":1.25},"
            "\"ellipse\":{\"method\":\"prieto\",\"k\":19.1042,\"area_mm2\":0,\"semi_axes_mm\":[2,0],\"angle_deg\":-45},"
            "\"load_kg\":{\"mean\":70.5,\"sd\":0.5},\"flags\":[\"short_trial\",\"low_rate\"]}");
  std::string s;
  AppendJsonString(s, std::string("\x01\xff\xc3\xa9", 4));
  // The expected bytes pin how control bytes and non-ASCII bytes are written into a JSON string.
  EXPECT_EQ(s, "\"\\u0001\xEF\xBF\xBD\xC3\xA9\"");
  EXPECT_EQ(RombergJson({1.5, 2, NAN, {"eyes_open_unusable"}}, "eo.csv", "ec.csv"),
            "{\"eyes_open\":\"eo.csv\",\"eyes_closed\":\"ec.csv\",\"area\":1.5,\"velocity\":2,\"rms\":null,"
            "\"flags\":[\"eyes_open_unusable\"]}");
}

TEST(BalanceRomberg, QuotientsOfClosedOverOpen) {
  Result eo, ec;
  eo.ellipse.area_mm2 = 100;
  ec.ellipse.area_mm2 = 180;
  eo.mean_velocity_mm_s.total = 8;
  ec.mean_velocity_mm_s.total = 12;
  eo.rms_mm.total = 0;
  ec.rms_mm.total = 5;
  const Romberg q = RombergQuotients(eo, ec);
  // The quotients are eyes closed over eyes open: 180/100 = 1.8 and 12/8 = 1.5.
  EXPECT_DOUBLE_EQ(q.area, 1.8);
  EXPECT_DOUBLE_EQ(q.velocity, 1.5);
  // An eyes-open RMS of zero gives NaN, not infinity.
  EXPECT_TRUE(std::isnan(q.rms));
}

TEST(BalanceTrial, SidecarNaming) {
  const std::pair<std::string, std::string> cases[] = {
      {"trial.csv", "trial.json"},         {"dir/Trial.CSV", "dir/Trial.json"}, {"a.b/trial", "a.b/trial.json"},
      {"t.txt", "t.txt.json"},             {"t.json", "t.json.json"},           {".csv", ".json"},
  };
  // A .csv extension is replaced in any letter case; any other name gets .json appended. A dot in
  // the folder name is not taken as an extension.
  for (const auto& [csv, json] : cases) EXPECT_EQ(SidecarPath(csv), json) << csv;
}

TEST(BalanceTrial, WritesCsvAndSidecar) {
  const char* base = std::getenv("PLATECONF_TEST_TMP");
  std::filesystem::path dir = base != nullptr ? base : std::filesystem::temp_directory_path();
  dir /= "balance_trial";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<StreamRow> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({i * 10.0, i + 1, 70, 3 * std::sin(i / 50.0), std::cos(i / 70.0), 70, 1});
  const Result r = Analyze(ToSamples(rows));
  // The fields appear in the order the sidecar writes them: device, serial, firmware, rate,
  // condition, start time and seconds.
  TrialInfo info{"Tovi KVAD_01 HID", "00000001", "02.15", 100, "eyes-closed", "2026-12-16T20:31:00", 30};
  std::string error;
  const std::string csv = (dir / "trial.csv").string();
  ASSERT_TRUE(WriteTrial(csv, rows, info, r, error)) << error;
  std::vector<StreamRow> back;
  ReadError e;
  ASSERT_TRUE(ReadStreamCsv(csv, back, e)) << e.message;
  ASSERT_EQ(back.size(), rows.size());
  // The analysis of the rows read back must give JSON identical to the analysis of the rows
  // written.
  EXPECT_EQ(ResultJson(Analyze(ToSamples(back)), "trial.csv"), ResultJson(r, "trial.csv"));
  std::ifstream f(dir / "trial.json");
  std::stringstream json;
  json << f.rdbuf();
  EXPECT_EQ(json.str(), SidecarJson(info, r, "trial.csv"));
  // The sidecar must begin with the trial's details, followed by the metrics object.
  EXPECT_EQ(json.str().rfind("{\"device\":\"Tovi KVAD_01 HID\",\"serial\":\"00000001\",\"firmware\":\"02.15\","
                             "\"rate_hz\":100,\"condition\":\"eyes-closed\",\"start_time\":\"2026-12-16T20:31:00\","
                             "\"seconds\":30,\"csv\":\"trial.csv\",\"metrics\":{\"file\":\"trial.csv\",",
                             0),
            0u);
  // A folder that does not exist makes the write fail, and the error names the file.
  EXPECT_FALSE(WriteTrial((dir / "missing" / "t.csv").string(), rows, info, r, error));
  EXPECT_NE(error.find("t.csv"), std::string::npos);
}

// ---- Live ------------------------------------------------------------------

TEST(BalanceLive, WindowFollowsTheOfflineResult) {
  const auto sway = [](double t) {
    return std::pair{4 * std::sin(2 * kPi * 0.3 * t) + std::sin(2 * kPi * 1.1 * t),
                     3 * std::cos(2 * kPi * 0.2 * t) + 0.5 * std::sin(2 * kPi * 0.9 * t)};
  };
  const std::vector<Sample> s = Trace(100, 6000, sway);
  LiveAnalysis live;
  EXPECT_TRUE(live.Current().HasFlag(flag::kTooFewSamples));
  // Ten ticks a second: while the window is shorter than a spectrum segment
  // every spectrum has a new length.
  for (size_t i = 0; i < s.size(); ++i) {
    live.Add(s[i]);
    // Only the first 2500 samples are checked, once every ten samples. Each check must count every
    // sample so far.
    if (i % 10 == 9 && i < 2500) {
      const Result tick = live.Current();
      ASSERT_TRUE(AllFinite(tick)) << i;
      EXPECT_EQ(tick.n, i + 1);
    }
  }
  // A sample older than the last one is not added.
  live.Add(s[10]);  // out of order: ignored
  EXPECT_EQ(live.Count(), s.size());
  ASSERT_FALSE(live.Trail().empty());
  // The trail keeps at most 30 s, and at 100 Hz that is at least 2999 samples.
  EXPECT_LE(live.Trail().back().t_ms - live.Trail().front().t_ms, 30000);
  EXPECT_GE(live.Trail().size(), 2999u);
  const Result now = live.Current();
  // The offline reference is the same last samples that the trail holds.
  const Result offline = Analyze(std::vector<Sample>(s.end() - static_cast<std::ptrdiff_t>(live.Trail().size()), s.end()));
  EXPECT_EQ(now.filter, Filter::kLowpass);
  EXPECT_NEAR(now.fs_hz, 100, 1e-9);
  EXPECT_NEAR(now.rms_mm.total, offline.rms_mm.total, 0.02 * offline.rms_mm.total);
  EXPECT_NEAR(now.mean_velocity_mm_s.total, offline.mean_velocity_mm_s.total, 0.02 * offline.mean_velocity_mm_s.total);
  EXPECT_NEAR(now.ellipse.area_mm2, offline.ellipse.area_mm2, 0.03 * offline.ellipse.area_mm2);
  // Reset empties both the count and the trail.
  live.Reset();
  EXPECT_EQ(live.Count(), 0u);
  EXPECT_TRUE(live.Trail().empty());
}

}  // namespace
