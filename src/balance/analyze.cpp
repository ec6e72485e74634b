// The offline chain, the Romberg quotients and the live form.
#include <algorithm>
#include <cmath>

#include "balance/balance.h"
#include "balance/dsp.h"

namespace balance {

namespace {

// A resampled series may hold at most this many samples per input sample
// (plus a margin) before the recording is taken as mostly gaps and analysed
// at its own stamps.
constexpr size_t kResampleGrowth = 8;
constexpr size_t kResampleMargin = 1000;

// Live: steps (ms) averaged before the filter is designed; cap on the window;
// the spectral edges are worked out again after this much new time (ms).
constexpr size_t kLiveRateSteps = 16;
constexpr double kLiveMaxRateHz = 1000;
constexpr double kLiveSpectrumMs = 1000;

bool Finite(const Sample& s) {
  return std::isfinite(s.t_ms) && std::isfinite(s.w) && std::isfinite(s.x) && std::isfinite(s.y);
}

double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

}  // namespace

const char* FilterName(Filter f) { return f == Filter::kNone ? "none" : "lowpass"; }

const char* EllipseMethodName(EllipseMethod m) {
  switch (m) {
    case EllipseMethod::kChi2:
      return "chi2";
    case EllipseMethod::kPrieto:
      return "prieto";
    case EllipseMethod::kPrediction:
      break;
  }
  return "prediction";
}

bool ParseFilter(std::string_view word, Filter& f) {
  if (word == "lowpass") f = Filter::kLowpass;
  else if (word == "none") f = Filter::kNone;
  else return false;
  return true;
}

bool ParseEllipseMethod(std::string_view word, EllipseMethod& m) {
  if (word == "prediction") m = EllipseMethod::kPrediction;
  else if (word == "chi2") m = EllipseMethod::kChi2;
  else if (word == "prieto") m = EllipseMethod::kPrieto;
  else return false;
  return true;
}

bool Result::HasFlag(std::string_view f) const {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

Result Analyze(const std::vector<Sample>& samples, const Options& options) {
  Result r;
  r.filter = options.filter;
  r.ellipse.method = options.ellipse;

  // Finite samples with increasing stamps, then the cut; the input itself
  // when it needs neither.
  const bool cut = !std::isnan(options.from_s) || !std::isnan(options.to_s);
  bool dropped = false;
  for (size_t i = 0; i < samples.size() && !dropped; ++i) {
    dropped = !Finite(samples[i]) || (i > 0 && !(samples[i].t_ms > samples[i - 1].t_ms));
  }
  std::vector<Sample> kept;
  const std::vector<Sample>* raw_ptr = &samples;
  if (dropped || cut) {
    kept.reserve(samples.size());
    for (const Sample& s : samples) {
      if (!Finite(s) || (!kept.empty() && !(s.t_ms > kept.back().t_ms))) continue;
      kept.push_back(s);
    }
    if (cut && !kept.empty()) {
      const double t0 = kept.front().t_ms;
      const double from = std::isnan(options.from_s) ? -INFINITY : options.from_s * 1000;
      const double to = std::isnan(options.to_s) ? INFINITY : options.to_s * 1000;
      std::erase_if(kept, [&](const Sample& s) { return s.t_ms - t0 < from || s.t_ms - t0 > to; });
    }
    raw_ptr = &kept;
  }
  const std::vector<Sample>& raw = *raw_ptr;

  const double step = MedianStepMs(raw);
  r.fs_hz = step > 0 ? 1000 / step : 0;
  if (raw.size() < 3 || !(step > 0)) {
    r.n = raw.size();
    r.flags.emplace_back(flag::kTooFewSamples);
    if (dropped) r.flags.emplace_back(flag::kDroppedSamples);
    return r;
  }

  std::vector<double> x, y, w;
  if (!UniformSteps(raw, step)) {
    // A recording that is mostly gaps is analysed at its own stamps (and
    // flagged) rather than blown up onto a grid.
    const double span = raw.back().t_ms - raw.front().t_ms;
    if (span / step < static_cast<double>(kResampleGrowth * raw.size() + kResampleMargin)) {
      ResampleColumns(raw, step, x, y, w);
      r.resampled = true;
    }
  }
  if (!r.resampled) {
    for (std::vector<double>* v : {&x, &y, &w}) {
      v->reserve(raw.size());
      AdviseHugePages(v->data(), raw.size() * sizeof(double));
    }
    for (const Sample& s : raw) {
      x.push_back(s.x);
      y.push_back(s.y);
      w.push_back(s.w);
    }
  }
  const size_t n = x.size();

  r.filter = Filter::kNone;
  if (options.filter == Filter::kLowpass) {
    const std::vector<Biquad> lp = ButterworthLowpass(kOrder, kCutoffHz, r.fs_hz);
    if (!lp.empty()) {
      FilterZeroPhase(lp, x);
      FilterZeroPhase(lp, y);
      r.filter = Filter::kLowpass;
    }
  }
  r.n = n;
  r.duration_s = static_cast<double>(n - 1) / r.fs_hz;
  ComputeMetrics(x, y, w, r.fs_hz, options.ellipse, r);
  AddQualityFlags(raw, step, r);
  if (dropped) r.flags.emplace_back(flag::kDroppedSamples);
  return r;
}

Romberg RombergQuotients(const Result& eyes_open, const Result& eyes_closed) {
  const auto q = [](double ec, double eo) { return eo != 0 ? ec / eo : std::numeric_limits<double>::quiet_NaN(); };
  return {q(eyes_closed.ellipse.area_mm2, eyes_open.ellipse.area_mm2),
          q(eyes_closed.mean_velocity_mm_s.total, eyes_open.mean_velocity_mm_s.total),
          q(eyes_closed.rms_mm.total, eyes_open.rms_mm.total)};
}

// ---- Live ------------------------------------------------------------------

struct LiveAnalysis::State {
  LiveOptions options;
  CausalFilter fx;
  CausalFilter fy;
  bool designed = false;
  bool filtering = false;
  std::vector<double> steps;  // first steps, for the rate
  double last_t = -INFINITY;
  size_t count = 0;
  std::deque<Sample> trail;  // filtered
  std::deque<Sample> raw;    // as added, for the flags
  // F50/F95 of the window as last worked out, and the newest stamp then.
  mutable MlAp f50;
  mutable MlAp f95;
  mutable double spectrum_t = -INFINITY;
};

LiveAnalysis::LiveAnalysis(const LiveOptions& options) : state_(std::make_unique<State>()) {
  state_->options = options;
}

LiveAnalysis::~LiveAnalysis() = default;

void LiveAnalysis::Reset() {
  const LiveOptions options = state_->options;
  *state_ = State{};
  state_->options = options;
}

void LiveAnalysis::SetOptions(const LiveOptions& options) {
  state_->options = options;
  Reset();
}

void LiveAnalysis::Add(const Sample& s) {
  State& st = *state_;
  if (!Finite(s) || !(s.t_ms > st.last_t)) return;
  if (st.count > 0 && !st.designed) {
    st.steps.push_back(s.t_ms - st.last_t);
    if (st.steps.size() >= kLiveRateSteps) {
      const double fs = 1000 / MedianOf(st.steps);
      if (st.options.filter == Filter::kLowpass) {
        std::vector<Biquad> lp = ButterworthLowpass(kOrder, kCutoffHz, fs);
        st.filtering = !lp.empty();
        st.fx = CausalFilter(lp);
        st.fy = CausalFilter(std::move(lp));
      }
      st.designed = true;
      st.steps.clear();
      st.steps.shrink_to_fit();
    }
  }
  st.last_t = s.t_ms;
  ++st.count;
  Sample f = s;
  if (st.filtering) {
    f.x = st.fx.Step(s.x);
    f.y = st.fy.Step(s.y);
  }
  st.trail.push_back(f);
  st.raw.push_back(s);
  const double window_ms = std::max(0.0, st.options.window_s) * 1000;
  const auto cap = static_cast<size_t>(std::max(0.0, st.options.window_s) * kLiveMaxRateHz) + 2;
  while (!st.trail.empty() && (st.trail.front().t_ms < s.t_ms - window_ms || st.trail.size() > cap)) {
    st.trail.pop_front();
    st.raw.pop_front();
  }
}

Result LiveAnalysis::Current() const {
  const State& st = *state_;
  Result r;
  r.ellipse.method = st.options.ellipse;
  r.filter = st.filtering ? Filter::kLowpass : Filter::kNone;
  const size_t n = st.trail.size();
  std::vector<double> steps;
  steps.reserve(n);
  for (size_t i = 1; i < n; ++i) steps.push_back(st.trail[i].t_ms - st.trail[i - 1].t_ms);
  const double step = MedianOf(std::move(steps));
  r.fs_hz = step > 0 ? 1000 / step : 0;
  r.n = n;
  if (n < 3 || !(step > 0)) {
    r.flags.emplace_back(flag::kTooFewSamples);
    return r;
  }
  std::vector<double> x(n), y(n), w(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = st.trail[i].x;
    y[i] = st.trail[i].y;
    w[i] = st.trail[i].w;
  }
  r.duration_s = static_cast<double>(n - 1) / r.fs_hz;
  // The spectrum needs seconds of data to change: once a second is enough.
  const double newest = st.trail.back().t_ms;
  const bool spectrum = !(newest - st.spectrum_t < kLiveSpectrumMs) || newest < st.spectrum_t;
  ComputeMetrics(x, y, w, r.fs_hz, st.options.ellipse, r, spectrum);
  if (spectrum) {
    st.f50 = r.f50_hz;
    st.f95 = r.f95_hz;
    st.spectrum_t = newest;
  } else {
    r.f50_hz = st.f50;
    r.f95_hz = st.f95;
  }
  AddQualityFlags(std::vector<Sample>(st.raw.begin(), st.raw.end()), step, r);
  return r;
}

const std::deque<Sample>& LiveAnalysis::Trail() const { return state_->trail; }

size_t LiveAnalysis::Count() const { return state_->count; }

}  // namespace balance
