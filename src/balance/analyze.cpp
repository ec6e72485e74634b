// The offline chain, the Romberg quotients and the live form.
#include <algorithm>
#include <cmath>
#include <span>

#include "balance/balance.h"
#include "balance/dsp.h"

namespace balance {

namespace {

// Live: steps (ms) averaged before the filter is designed; cap on the window;
// the spectral edges are worked out again after this much new time (ms).
constexpr size_t kLiveRateSteps = 16;
constexpr double kLiveMaxRateHz = 1000;
constexpr double kLiveSpectrumMs = kLiveSpectrumS * 1000;
// Rounding of the sample times must not cut the window's oldest sample.
constexpr double kLiveWindowSlackMs = 1e-6;

// Stamps that break the order: at most this many in a row are taken for
// outliers; more is a clock that started again.
constexpr size_t kMaxOutlierRun = 4;
// Steps from kShortStep to kRegularStep median steps measure the rate.
constexpr double kRegularStep = 1.5;
constexpr double kShortStep = 0.5;
// A hole between stretches counts as at most this many periods on the
// recording's grid (only its being longer than a spectrum window matters).
constexpr double kMaxHolePeriods = 1e9;
// The steps that tell the period beside a sample at either end.
constexpr size_t kEndSteps = 16;

bool Finite(const Sample& s) {
  return std::isfinite(s.t_ms) && std::isfinite(s.w) && std::isfinite(s.x) && std::isfinite(s.y);
}

// The upper median; `v` is reordered.
double MedianOf(std::vector<double>& v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

// The samples in the order of their stamps.
struct Ordered {
  std::vector<Sample> kept;       // increasing stamps (shifted after a clock reset)
  std::vector<size_t> resets;     // indices into kept where a reset starts a stretch
  std::vector<double> dropped;    // stamps (on kept's time line) beside which rows were left out
};

// Puts the stamps in order: a row with a non-finite value or a repeated
// stamp is left out; a short run of stamps that breaks the order (too late
// before an earlier one, or too early before the order goes on) is left out;
// a longer one is a clock that started again: what follows is kept, shifted
// to go on one step after the last stamp, as a new stretch.
Ordered PutInOrder(const std::vector<Sample>& s) {
  Ordered o;
  o.kept.reserve(s.size());
  AdviseHugePages(o.kept.data(), s.size() * sizeof(Sample));
  double offset = 0;
  size_t stretch_begin = 0;  // first kept index of the current stretch
  const auto last = [&] { return o.kept.back().t_ms; };
  const auto drop_here = [&] { o.dropped.push_back(o.kept.empty() ? -INFINITY : last()); };
  for (size_t i = 0; i < s.size();) {
    if (!Finite(s[i])) {
      drop_here();
      ++i;
      continue;
    }
    Sample c = s[i];
    c.t_ms += offset;
    if (o.kept.empty() || c.t_ms > last()) {
      o.kept.push_back(c);
      ++i;
      continue;
    }
    if (c.t_ms == last()) {
      drop_here();
      ++i;
      continue;
    }
    // Too early: do the stamps go on after the last one within a few rows?
    size_t run = 0;
    for (size_t r = 1; r <= kMaxOutlierRun && i + r < s.size(); ++r) {
      if (Finite(s[i + r]) && s[i + r].t_ms + offset > last()) {
        run = r;
        break;
      }
    }
    if (run > 0) {
      for (size_t r = 0; r < run; ++r) drop_here();
      i += run;
      continue;
    }
    // Or were the last few kept stamps too late?
    size_t late = 0;
    for (size_t r = 1; r <= kMaxOutlierRun && r + stretch_begin < o.kept.size(); ++r) {
      if (o.kept[o.kept.size() - 1 - r].t_ms < c.t_ms) {
        late = r;
        break;
      }
    }
    // At the very start, the few stamps kept so far may all be the outliers.
    if (late == 0 && o.resets.empty() && o.kept.size() <= kMaxOutlierRun) late = o.kept.size();
    if (late > 0) {
      o.kept.resize(o.kept.size() - late);
      for (size_t r = 0; r < late; ++r) drop_here();
      o.kept.push_back(c);
      ++i;
      continue;
    }
    // A clock that started again.
    const size_t k = o.kept.size();
    const double step = k - stretch_begin >= 2 ? o.kept[k - 1].t_ms - o.kept[k - 2].t_ms : 1;
    offset += last() + step - c.t_ms;
    c.t_ms = last() + step;
    stretch_begin = k;
    o.resets.push_back(k);
    o.kept.push_back(c);
    ++i;
  }
  return o;
}

// True when the stamps are finite and strictly increasing: nothing to put
// in order.
bool InOrder(const std::vector<Sample>& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!Finite(s[i]) || (i > 0 && !(s[i].t_ms > s[i - 1].t_ms))) return false;
  }
  return true;
}

// A rate that differs from a round value by rounding only is that value.
double RoundRate(double hz) {
  const double r = std::round(hz * 1e6) / 1e6;
  return std::abs(hz - r) <= 1e-9 * hz ? r : hz;
}

// The rate of `count` regular steps lasting `sum_ms` in all, in `runs`
// unbroken runs of steps. A platform rate that stamps in whole milliseconds
// cannot tell from it (each run's length off by less than 1 ms) is that
// rate.
double StepRate(double sum_ms, size_t count, size_t runs) {
  if (count == 0 || !(sum_ms > 0)) return 0;
  const double steps = static_cast<double>(count);
  double best = 0;
  double best_error = static_cast<double>(std::max<size_t>(runs, 1)) * kStampResolutionMs;
  for (const double rate : kPlatformRatesHz) {
    const double error = std::abs(sum_ms - steps * 1000 / rate);
    if (error < best_error) {
      best_error = error;
      best = rate;
    }
  }
  return best > 0 ? best : RoundRate(1000 * steps / sum_ms);
}

// A sample at either end cut off from the rest (by a clock reset or a gap
// judged by the period of the steps beside it) is an outlier: true when the
// sample at `end` (0: the first, else the last) of s[0, n) is one.
bool LoneEnd(const Sample* s, size_t n, bool last, const std::vector<size_t>& resets) {
  if (n < 3) return false;
  if (!last && std::find(resets.begin(), resets.end(), size_t{1}) != resets.end()) return true;
  if (last && !resets.empty() && resets.back() == n - 1) return true;
  const size_t m = std::min(kEndSteps, n - 2);
  std::vector<double> steps;
  steps.reserve(m);
  for (size_t k = 0; k < m; ++k) {
    const size_t i = last ? n - 2 - k : 1 + k;  // steps i → i + 1 beside the end
    steps.push_back(s[i + 1].t_ms - s[i].t_ms);
  }
  const double period = MedianOf(steps);
  const double step = last ? s[n - 1].t_ms - s[n - 2].t_ms : s[1].t_ms - s[0].t_ms;
  return period > 0 && IsGapStep(step, period);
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

  // Stamps in order, then the cut; the input itself when it needs neither.
  const bool cut = !std::isnan(options.from_s) || !std::isnan(options.to_s);
  Ordered ordered;
  const std::vector<Sample>* source = &samples;
  if (!InOrder(samples)) {
    ordered = PutInOrder(samples);
    source = &ordered.kept;
  }
  // A lone sample at either end is left out (one bad stamp costs one sample).
  size_t begin = 0;
  size_t end = source->size();
  for (const bool last : {false, true}) {
    if (!LoneEnd(source->data() + begin, end - begin, last, ordered.resets)) continue;
    if (last) {
      --end;
      if (!ordered.resets.empty() && ordered.resets.back() == end) ordered.resets.pop_back();
      ordered.dropped.push_back((*source)[end - 1].t_ms);
    } else {
      ++begin;
      ordered.dropped.push_back(-INFINITY);
      if (!ordered.resets.empty() && ordered.resets.front() == 1) ordered.resets.erase(ordered.resets.begin());
      for (size_t& k : ordered.resets) --k;
    }
  }
  std::span<const Sample> raw(source->data() + begin, end - begin);
  size_t dropped = ordered.dropped.size();
  size_t resets_kept = ordered.resets.size();
  if (cut && !raw.empty()) {
    std::vector<Sample>& kept = ordered.kept;
    if (source == &kept) {
      kept.resize(end);
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(begin));
    } else {
      kept.assign(raw.begin(), raw.end());
    }
    const double t0 = kept.front().t_ms;
    const double from = std::isnan(options.from_s) ? -INFINITY : options.from_s * 1000;
    const double to = std::isnan(options.to_s) ? INFINITY : options.to_s * 1000;
    const auto inside = [&](double t) { return !(t - t0 < from) && !(t - t0 > to); };
    // Rows left out before the first kept one count with it.
    dropped = static_cast<size_t>(std::count_if(ordered.dropped.begin(), ordered.dropped.end(),
                                                [&](double t) { return inside(std::max(t, t0)); }));
    std::vector<size_t> resets;
    size_t out = 0;
    size_t next_reset = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      const bool reset = next_reset < ordered.resets.size() && ordered.resets[next_reset] == i;
      if (reset) ++next_reset;
      if (!inside(kept[i].t_ms)) continue;
      if (reset && out > 0) resets.push_back(out);
      kept[out++] = kept[i];
    }
    kept.resize(out);
    ordered.resets = std::move(resets);
    resets_kept = ordered.resets.size();
    raw = std::span<const Sample>(kept);
  }
  const auto finish_flags = [&] {
    if (dropped > 0) r.flags.emplace_back(flag::kDroppedSamples);
    if (resets_kept > 0) r.flags.emplace_back(flag::kClockReset);
  };

  // The stretches between clock resets; the rate from their steps: the
  // mean of the regular steps, those from 0.5 to 1.5 median steps (a missing
  // sample, a gap or two stamps of nearly one time are no step of the clock).
  std::vector<size_t> bounds;  // stretch starts, then raw.size()
  bounds.push_back(0);
  for (const size_t k : ordered.resets) bounds.push_back(k);
  bounds.push_back(raw.size());
  double period = 0;
  {
    std::vector<double> steps;
    steps.reserve(raw.size());
    AdviseHugePages(steps.data(), raw.size() * sizeof(double));
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      for (size_t i = bounds[k] + 1; i < bounds[k + 1]; ++i) steps.push_back(raw[i].t_ms - raw[i - 1].t_ms);
    }
    std::vector<double> sorted_steps = steps;
    const double median = MedianOf(sorted_steps);
    double sum = 0;
    size_t count = 0;
    size_t runs = 0;
    bool in_run = false;
    size_t at = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      in_run = false;
      for (size_t i = bounds[k] + 1; i < bounds[k + 1]; ++i) {
        const double d = steps[at++];
        if (d >= kShortStep * median && d <= kRegularStep * median) {
          sum += d;
          ++count;
          if (!in_run) ++runs;
          in_run = true;
        } else {
          in_run = false;
        }
      }
    }
    r.fs_hz = StepRate(sum, count, runs);
    if (r.fs_hz > 0) period = 1000 / r.fs_hz;
  }
  if (raw.size() < 3 || !(period > 0) || !std::isfinite(period)) {
    r.n = raw.size();
    if (!std::isfinite(r.fs_hz)) r.fs_hz = 0;
    r.flags.emplace_back(flag::kTooFewSamples);
    finish_flags();
    return r;
  }

  // Segments: split at gaps and resets; each resampled onto its own grid at
  // the rate where its stamps are not uniform.
  const double t_first = raw.front().t_ms;
  std::vector<size_t> seg;  // segment starts in raw
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    seg.push_back(bounds[k]);
    for (size_t i = bounds[k] + 1; i < bounds[k + 1]; ++i) {
      const double step = raw[i].t_ms - raw[i - 1].t_ms;
      if (IsGapStep(step, period)) {
        seg.push_back(i);
        r.gaps.push_back({(raw[i - 1].t_ms - t_first) / 1000, (step - period) / 1000});
      }
    }
  }
  seg.push_back(raw.size());

  std::vector<double> x, y, w;
  std::vector<size_t> starts;  // stretch starts in x, y, w
  std::vector<size_t> grid;    // and on the recording's grid of periods
  {
    const auto reserve = [&](size_t count) {
      for (std::vector<double>* v : {&x, &y, &w}) {
        v->reserve(count);
        AdviseHugePages(v->data(), count * sizeof(double));
      }
    };
    const auto uniform = [&](size_t a, size_t b) {
      for (size_t i = a + 1; i < b; ++i) {
        if (std::abs(raw[i].t_ms - raw[i - 1].t_ms - period) > 1e-6 * period) return false;
      }
      return true;
    };
    std::vector<char> is_uniform(seg.size() - 1);
    size_t total = 0;
    bool any_resample = false;
    for (size_t k = 0; k + 1 < seg.size(); ++k) {
      const size_t a = seg[k], b = seg[k + 1];
      is_uniform[k] = uniform(a, b);
      if (is_uniform[k]) {
        total += b - a;
      } else {
        any_resample = true;
        total += static_cast<size_t>(std::floor((raw[b - 1].t_ms - raw[a].t_ms) / period * (1 + 1e-12))) + 1;
      }
    }
    reserve(total);
    std::vector<Sample> piece;
    std::vector<double> px, py, pw;
    for (size_t k = 0; k + 1 < seg.size(); ++k) {
      const size_t a = seg[k], b = seg[k + 1];
      // Its place on the recording's grid: after the one before and the
      // sample periods of the hole between.
      if (k == 0) {
        grid.push_back(0);
      } else {
        const double hole = std::round((raw[a].t_ms - raw[a - 1].t_ms) / period) - 1;
        grid.push_back(grid.back() + (x.size() - starts.back()) +
                       static_cast<size_t>(std::clamp(hole, 0.0, kMaxHolePeriods)));
      }
      starts.push_back(x.size());
      if (is_uniform[k]) {
        for (size_t i = a; i < b; ++i) {
          x.push_back(raw[i].x);
          y.push_back(raw[i].y);
          w.push_back(raw[i].w);
        }
        continue;
      }
      piece.assign(raw.begin() + static_cast<std::ptrdiff_t>(a), raw.begin() + static_cast<std::ptrdiff_t>(b));
      ResampleColumns(piece, period, px, py, pw);
      x.insert(x.end(), px.begin(), px.end());
      y.insert(y.end(), py.begin(), py.end());
      w.insert(w.end(), pw.begin(), pw.end());
    }
    r.resampled = any_resample;
  }
  const size_t n = x.size();
  r.segments = starts.size();

  r.filter = Filter::kNone;
  if (options.filter == Filter::kLowpass) {
    const std::vector<Biquad> lp = ButterworthLowpass(kOrder, kCutoffHz, r.fs_hz);
    if (!lp.empty()) {
      for (size_t k = 0; k < starts.size(); ++k) {
        const size_t stop = k + 1 < starts.size() ? starts[k + 1] : n;
        FilterZeroPhase(lp, x.data() + starts[k], stop - starts[k]);
        FilterZeroPhase(lp, y.data() + starts[k], stop - starts[k]);
      }
      r.filter = Filter::kLowpass;
    }
  }
  r.n = n;
  r.duration_s = static_cast<double>(n - starts.size()) / r.fs_hz;
  if (starts.size() > 1) ComputeMetrics(x, y, w, r.fs_hz, options.ellipse, r, true, starts, grid);
  else ComputeMetrics(x, y, w, r.fs_hz, options.ellipse, r, true);
  AddQualityFlags(raw, period, r);
  finish_flags();
  CheckMetrics(r);
  return r;
}

Romberg RombergQuotients(const Result& eyes_open, const Result& eyes_closed) {
  const auto q = [](double ec, double eo) { return eo != 0 ? ec / eo : std::numeric_limits<double>::quiet_NaN(); };
  Romberg r{q(eyes_closed.ellipse.area_mm2, eyes_open.ellipse.area_mm2),
            q(eyes_closed.mean_velocity_mm_s.total, eyes_open.mean_velocity_mm_s.total),
            q(eyes_closed.rms_mm.total, eyes_open.rms_mm.total),
            {}};
  const auto unusable = [](const Result& x) { return x.HasFlag(flag::kTooFewSamples) || x.HasFlag(flag::kOverflow); };
  if (unusable(eyes_open)) r.flags.emplace_back("eyes_open_unusable");
  if (unusable(eyes_closed)) r.flags.emplace_back("eyes_closed_unusable");
  if (!r.flags.empty()) r.area = r.velocity = r.rms = std::numeric_limits<double>::quiet_NaN();
  return r;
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
  mutable std::vector<double> scratch_steps, scratch_sorted, scratch_x, scratch_y, scratch_w;
  mutable std::vector<size_t> scratch_starts, scratch_grid;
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
  // The window holds the samples of the last window_s seconds, both ends
  // included: on the sample clock's grid exactly that duration.
  const double window_ms = std::max(0.0, st.options.window_s) * 1000;
  const double oldest = s.t_ms - window_ms - kLiveWindowSlackMs;
  const auto cap = static_cast<size_t>(std::max(0.0, st.options.window_s) * kLiveMaxRateHz) + 2;
  while (!st.trail.empty() && (st.trail.front().t_ms < oldest || st.trail.size() > cap)) {
    st.trail.pop_front();
    st.raw.pop_front();
  }
}

Result LiveAnalysis::Current() const {
  const State& st = *state_;
  Result r;
  r.ellipse.method = st.options.ellipse;
  r.filter = st.filtering ? Filter::kLowpass : Filter::kNone;
  const std::deque<Sample>& trail = st.trail;
  const size_t count = trail.size();
  // The rate as offline: the mean of the regular steps. Steps within 1.5
  // times the shortest are all regular; otherwise those from 0.5 to 1.5
  // median steps count.
  double period = 0;
  // steps[i - 1]: from trail[i - 1] to trail[i] (scratch kept between ticks).
  std::vector<double>& steps = st.scratch_steps;
  steps.clear();
  if (count >= 2) {
    double lo = INFINITY, hi = -INFINITY;
    double before = trail.front().t_ms;
    for (auto it = std::next(trail.begin()); it != trail.end(); ++it) {
      const double d = it->t_ms - before;
      before = it->t_ms;
      steps.push_back(d);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    double low = lo, high = kRegularStep * lo;
    if (!(lo > 0 && hi <= high)) {
      std::vector<double>& sorted = st.scratch_sorted;
      sorted.assign(steps.begin(), steps.end());
      const double median = MedianOf(sorted);
      low = kShortStep * median;
      high = kRegularStep * median;
    }
    double sum = 0;
    size_t regular = 0, runs = 0;
    bool in_run = false;
    for (const double d : steps) {
      const bool ok = d > 0 && d >= low && d <= high;
      if (ok) {
        sum += d;
        ++regular;
        if (!in_run) ++runs;
      }
      in_run = ok;
    }
    r.fs_hz = StepRate(sum, regular, runs);
    if (r.fs_hz > 0) period = 1000 / r.fs_hz;
  }
  if (count < 3 || !(period > 0)) {
    r.n = count;
    r.flags.emplace_back(flag::kTooFewSamples);
    return r;
  }
  // The window on the grid of the period, as offline: a missing sample or a
  // short hole filled in linearly, a pause starts a stretch.
  std::vector<double>& x = st.scratch_x;
  std::vector<double>& y = st.scratch_y;
  std::vector<double>& w = st.scratch_w;
  std::vector<size_t>& starts = st.scratch_starts;
  std::vector<size_t>& grid = st.scratch_grid;
  x.clear();
  y.clear();
  w.clear();
  starts.assign(1, 0);
  grid.assign(1, 0);
  const double pause = PauseLimitMs(period);  // IsGapStep's limit
  const Sample* a = &trail.front();
  x.push_back(a->x);
  y.push_back(a->y);
  w.push_back(a->w);
  size_t i = 0;
  for (auto it = std::next(trail.begin()); it != trail.end(); ++it, ++i) {
    const Sample& b = *it;
    const double d = steps[i];
    const double q = d / period;
    if (d - period > pause) {
      const double hole = std::round(q) - 1;
      grid.push_back(grid.back() + (x.size() - starts.back()) + static_cast<size_t>(std::clamp(hole, 0.0, kMaxHolePeriods)));
      starts.push_back(x.size());
    } else if (q >= 1.5) {  // below, the nearest whole number of periods is 1
      const auto k = static_cast<size_t>(std::round(q));
      for (size_t j = 1; j < k; ++j) {
        const double u = static_cast<double>(j) / static_cast<double>(k);
        x.push_back(a->x + u * (b.x - a->x));
        y.push_back(a->y + u * (b.y - a->y));
        w.push_back(a->w + u * (b.w - a->w));
      }
    }
    x.push_back(b.x);
    y.push_back(b.y);
    w.push_back(b.w);
    a = &b;
  }
  const size_t n = x.size();
  r.n = n;
  r.segments = starts.size();
  r.resampled = n != count;
  r.duration_s = static_cast<double>(n - starts.size()) / r.fs_hz;
  // The spectrum needs seconds of data to change: once a second is enough.
  const double newest = trail.back().t_ms;
  const bool spectrum = !(newest - st.spectrum_t < kLiveSpectrumMs) || newest < st.spectrum_t;
  if (starts.size() > 1) ComputeMetrics(x, y, w, r.fs_hz, st.options.ellipse, r, spectrum, starts, grid);
  else ComputeMetrics(x, y, w, r.fs_hz, st.options.ellipse, r, spectrum);
  if (spectrum) {
    st.f50 = r.f50_hz;
    st.f95 = r.f95_hz;
    st.spectrum_t = newest;
  } else {
    r.f50_hz = st.f50;
    r.f95_hz = st.f95;
  }
  AddQualityFlags(st.raw, period, r);
  CheckMetrics(r);
  return r;
}

const std::deque<Sample>& LiveAnalysis::Trail() const { return state_->trail; }

size_t LiveAnalysis::Count() const { return state_->count; }

}  // namespace balance
