// Resampling, Butterworth filters, Welch spectrum, ellipse and metrics.
#include "balance/dsp.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#include <numbers>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace balance {

namespace {

constexpr double kPi = std::numbers::pi;

// Steady-state states of one section for a constant input v: the output is
// the DC gain g times v.
void SteadyState(const Biquad& s, double v, double& z1, double& z2) {
  // With a constant input v a section settles at output g·v, g being its DC gain, and these two
  // states are what the transposed recurrences hold at that point, so the first output equals g·v
  // rather than rising from zero. A zero denominator is a pole at z = 1 and gets gain 0. For a
  // section from ButterworthLowpass b0+b1+b2 and 1+a1+a2 both equal 4K²·norm, so g is 1.
  const double den = 1 + s.a1 + s.a2;
  const double g = den != 0 ? (s.b0 + s.b1 + s.b2) / den : 0;
  const double y = g * v;
  z2 = s.b2 * v - s.a2 * y;
  z1 = s.b1 * v - s.a1 * y + z2;
}

// Runs the cascade over x in place, started at the steady state of x[0].
void RunCascade(const std::vector<Biquad>& sections, double* x, size_t n) {
  if (n == 0) return;
  // `level` is the constant input each section sees: x[0] for the first, then the previous
  // section's DC output.
  double level = x[0];
  for (const Biquad& s : sections) {
    double z1 = 0;
    double z2 = 0;
    SteadyState(s, level, z1, z2);
    const double den = 1 + s.a1 + s.a2;
    level *= den != 0 ? (s.b0 + s.b1 + s.b2) / den : 0;
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    // Sections run one after another over the whole array, so each one reads what the one before
    // wrote in place.
    for (size_t i = 0; i < n; ++i) {
      const double in = x[i];
      const double y = b0 * in + z1;
      z1 = b1 * in - a1 * y + z2;
      z2 = b2 * in - a2 * y;
      x[i] = y;
    }
  }
}

// The median; `v` is reordered.
double Median(std::vector<double>& v) {
  // An empty vector gives 0, which callers read as "no step" or "no load".
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  // nth_element leaves the upper middle at `mid` with nothing larger before it, so for an even
  // size the lower middle is the largest of the first half. Example {4,1,3,2}: mid = 2, upper 3,
  // lower 2, median 2.5.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  const double upper = v[mid];
  if (v.size() % 2 != 0) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2;
}

// FFTW's planner is not thread-safe: plans are made and destroyed under a
// lock; executing a plan on new arrays is safe from any thread. The plans of
// the lengths used last are kept (a live window meets a new length every
// second while it fills, then keeps one); a plan put out of the cache lives
// on until its last user is done with it.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// At most this many plans stay cached; the least recently used one leaves first.
constexpr size_t kKeptPlans = 32;

using Plan = std::shared_ptr<fftw_plan_s>;

struct KeptPlan {
  Plan plan;
  // The cache clock's value at the last lookup of this length; the smallest is the oldest.
  uint64_t used = 0;
};

// The kept plans, destroyed with FFTW's own planner data at exit.
struct KeptPlans {
  std::map<int, KeptPlan> plans;
  uint64_t clock = 0;
  // Clearing first runs each plan's deleter, which takes the lock itself, so the lock is taken
  // only afterwards for fftw_cleanup.
  ~KeptPlans() {
    plans.clear();  // each plan takes the lock to go
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftw_cleanup();
  }
};

Plan PlanFor(int n) {
  std::mutex& mutex = PlannerMutex();  // made first, so it outlives `kept`
  static KeptPlans kept;
  Plan evicted;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(mutex);
  // A hit refreshes the stamp and hands out a shared copy; no planning happens.
  const auto it = kept.plans.find(n);
  if (it != kept.plans.end()) {
    it->second.used = ++kept.clock;
    return it->second.plan;
  }
  // The plan is made with scratch arrays freed at once and is only run through
  // fftw_execute_dft_r2c on other buffers; Welch allocates those with the same fftw_alloc_* calls,
  // so they have the alignment the plan was made for.
  double* in = fftw_alloc_real(static_cast<size_t>(n));
  fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
  // The deleter locks the planner mutex, so a plan may be dropped from any thread, including after
  // it has left the cache.
  Plan plan(fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE), [](fftw_plan p) {
    std::lock_guard<std::mutex> destroy_lock(PlannerMutex());
    fftw_destroy_plan(p);
  });
  fftw_free(in);
  fftw_free(out);
  // A linear scan over at most kKeptPlans entries finds the smallest `used` stamp.
  if (kept.plans.size() >= kKeptPlans) {
    auto oldest = kept.plans.begin();
    for (auto k = kept.plans.begin(); k != kept.plans.end(); ++k) {
      if (k->second.used < oldest->second.used) oldest = k;
    }
    // Moved into `evicted`, declared before the lock, so its deleter runs after the lock is
    // released; std::mutex is not recursive and the deleter takes it too.
    evicted = std::move(oldest->second.plan);
    kept.plans.erase(oldest);
  }
  kept.plans.emplace(n, KeptPlan{plan, ++kept.clock});
  return plan;
}

// Means of x[0..n) and y[0..n) (n > 0), in their units.
template <typename V>
void Means(const V& x, const V& y, size_t n, double& mx, double& my) {
  // The sums are added to mx and my as passed in, so callers start them at 0.
  for (size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};

}  // namespace

// ---- Filters -------------------------------------------------------------

std::vector<Biquad> ButterworthLowpass(int order, double cutoff_hz, double fs_hz) {
  std::vector<Biquad> sections;
  // Odd or small orders, a non-positive rate or cutoff and a cutoff at or above Nyquist give no
  // sections; FilterZeroPhase then leaves the data as is and CausalFilter passes it through.
  if (order < 2 || order % 2 != 0 || !(fs_hz > 0) || !(cutoff_hz > 0) || !(cutoff_hz < fs_hz / 2)) {
    return sections;
  }
  // Analog prototype s² + 2ζs + 1 per pole pair, ζ = sin((2k−1)π/(2·order));
  // bilinear transform with K = tan(π·fc/fs).
  const double K = std::tan(kPi * cutoff_hz / fs_hz);
  const double K2 = K * K;
  for (int k = 1; k <= order / 2; ++k) {
    // a is 2ζ of pole pair k; for order 4 it is 2·sin(π/8) ≈ 0.765 and 2·sin(3π/8) ≈ 1.848.
    const double a = 2 * std::sin((2 * k - 1) * kPi / (2.0 * order));
    const double norm = 1 / (1 + a * K + K2);
    Biquad s;
    // The numerator K²(1 + 2z⁻¹ + z⁻²) puts a double zero at Nyquist; with the denominator the DC
    // gain is 1.
    s.b0 = K2 * norm;
    s.b1 = 2 * s.b0;
    s.b2 = s.b0;
    s.a1 = 2 * (K2 - 1) * norm;
    s.a2 = (1 - a * K + K2) * norm;
    sections.push_back(s);
  }
  return sections;
}

double GainDb(const std::vector<Biquad>& sections, double f_hz, double fs_hz) {
  // H is evaluated on the unit circle at z = e^{jω}, the product of every section; an empty
  // cascade gives 0 dB.
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f_hz / fs_hz);  // z^-1
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1;
  for (const Biquad& s : sections) h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
  return 20 * std::log10(std::abs(h));
}

CausalFilter::CausalFilter(std::vector<Biquad> sections)
    : sections_(std::move(sections)), z_(2 * sections_.size(), 0.0) {}

void CausalFilter::Reset() {
  // Clearing `started_` makes the next Step seed the states again from that sample.
  std::fill(z_.begin(), z_.end(), 0.0);
  started_ = false;
}

double CausalFilter::Step(double x) {
  // The first sample seeds every section at its level x, the input each section sees when the
  // section gains are 1 as in ButterworthLowpass, so a constant signal passes unchanged from the
  // start.
  if (!started_) {
    started_ = true;
    double level = x;
    for (size_t i = 0; i < sections_.size(); ++i) {
      SteadyState(sections_[i], level, z_[2 * i], z_[2 * i + 1]);
    }
    (void)level;
  }
  double v = x;
  // One sample goes through all sections in turn; the states carry the history between calls.
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Biquad& s = sections_[i];
    double& z1 = z_[2 * i];
    double& z2 = z_[2 * i + 1];
    const double y = s.b0 * v + z1;
    z1 = s.b1 * v - s.a1 * y + z2;
    z2 = s.b2 * v - s.a2 * y;
    v = y;
  }
  return v;
}

void FilterCausal(const std::vector<Biquad>& sections, std::vector<double>& x) {
  // One forward pass, seeded at x[0]; its delay grows with frequency, unlike FilterZeroPhase.
  RunCascade(sections, x.data(), x.size());
}

void FilterZeroPhase(const std::vector<Biquad>& sections, std::vector<double>& x) {
  FilterZeroPhase(sections, x.data(), x.size());
}

void FilterZeroPhase(const std::vector<Biquad>& sections, double* x, size_t n) {
  // Fewer than two samples leave nothing to reflect, so the data is returned untouched.
  if (sections.empty() || n < 2) return;
  // Three times the cascade's length in states plus one: 15 samples for an order-4 filter, capped
  // at n - 1 so that every reflected index stays inside x.
  const size_t pad = std::min(3 * (2 * sections.size() + 1), n - 1);
  // The extended signal [front, x, back] in three pieces, x filtered in place.
  std::vector<double> front(pad), back(pad);
  // Odd reflection about x[0]: value and slope continue through the edge, which keeps the start-up
  // transient out of x. Example x = {1,2,4}, pad 2: front = {2-4, 2-2} = {-2, 0}.
  for (size_t i = 0; i < pad; ++i) front[i] = 2 * x[0] - x[pad - i];
  // The same about the last sample: back[0] = 2·x[n-1] - x[n-2], moving outward.
  for (size_t i = 0; i < pad; ++i) back[i] = 2 * x[n - 1] - x[n - 2 - i];
  double* pieces[3] = {front.data(), x, back.data()};
  const size_t sizes[3] = {pad, n, pad};
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 runs forward over front, x, back; pass 1 backward over back, x, front.
    const auto piece = [&](int k) { return pass == 0 ? k : 2 - k; };
    // The first sample a pass meets seeds the steady state: front[0] going forward, back[pad-1]
    // going back.
    const double first = pass == 0 ? (pad > 0 ? front[0] : x[0]) : (pad > 0 ? back[pad - 1] : x[n - 1]);
    double level = first;
    // Each section runs over the whole padded signal before the next; with the backward pass the
    // magnitude response is squared and the phase cancels. The padded ends are filtered but not
    // returned.
    for (const Biquad& s : sections) {
      double z1 = 0;
      double z2 = 0;
      SteadyState(s, level, z1, z2);
      const double den = 1 + s.a1 + s.a2;
      level *= den != 0 ? (s.b0 + s.b1 + s.b2) / den : 0;
      const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
      for (int k = 0; k < 3; ++k) {
        double* d = pieces[piece(k)];
        const size_t m = sizes[piece(k)];
        for (size_t j = 0; j < m; ++j) {
          // Pass 1 walks each piece from its end, with the pieces in reverse order.
          const size_t i = pass == 0 ? j : m - 1 - j;
          const double in = d[i];
          const double y = b0 * in + z1;
          z1 = b1 * in - a1 * y + z2;
          z2 = b2 * in - a2 * y;
          d[i] = y;
        }
      }
    }
  }
}

// ---- Resampling ----------------------------------------------------------

void AdviseHugePages(const void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole 2 MiB pages inside the range are advised: the start is rounded up and the end
  // rounded down, and a range smaller than one page gives no call. The advice is a hint and its
  // result is not checked.
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

double MedianStepMs(const std::vector<Sample>& s) {
  std::vector<double> steps;
  steps.reserve(s.size());
  // The advice covers the reserved capacity before anything is pushed into it.
  AdviseHugePages(steps.data(), s.size() * sizeof(double));
  for (size_t i = 1; i < s.size(); ++i) {
    const double d = s[i].t_ms - s[i - 1].t_ms;
    // Zero and negative steps (repeated or backward stamps) do not count; with none left the
    // median is 0.
    if (d > 0) steps.push_back(d);
  }
  return Median(steps);
}

bool UniformSteps(const std::vector<Sample>& s, double step_ms) {
  // The tolerance is relative: 10 ns for a 10 ms step.
  const double tol = 1e-6 * step_ms;
  for (size_t i = 1; i < s.size(); ++i) {
    if (std::abs(s[i].t_ms - s[i - 1].t_ms - step_ms) > tol) return false;
  }
  return true;
}

std::vector<Sample> Resample(const std::vector<Sample>& s, double step_ms) {
  std::vector<Sample> out;
  if (s.empty() || !(step_ms > 0)) return out;
  const double t0 = s.front().t_ms;
  const double span = s.back().t_ms - t0;
  // Grid points from the first stamp to the last; the 1 + 1e-12 factor keeps the last point when
  // rounding puts span/step just below a whole number. Example: span 1000 ms, step 10 ms gives 101
  // samples.
  const auto count = static_cast<size_t>(std::floor(span / step_ms * (1 + 1e-12))) + 1;
  out.reserve(count);
  size_t j = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = t0 + static_cast<double>(i) * step_ms;
    while (j + 2 < s.size() && s[j + 1].t_ms < t) ++j;
    Sample r;
    r.t_ms = t;
    // Reached only when s holds a single sample; it is repeated.
    if (j + 1 >= s.size()) {
      r.w = s[j].w;
      r.x = s[j].x;
      r.y = s[j].y;
    } else {
      const Sample& a = s[j];
      const Sample& b = s[j + 1];
      // Clamping holds values between the two neighbours when t lies outside them, as at the first
      // grid point or a last one past the final stamp through rounding.
      const double u = std::clamp((t - a.t_ms) / (b.t_ms - a.t_ms), 0.0, 1.0);
      r.w = a.w + u * (b.w - a.w);
      r.x = a.x + u * (b.x - a.x);
      r.y = a.y + u * (b.y - a.y);
    }
    out.push_back(r);
  }
  return out;
}

void ResampleColumns(const std::vector<Sample>& s, double step_ms, std::vector<double>& x, std::vector<double>& y,
                     std::vector<double>& w) {
  x.clear();
  y.clear();
  w.clear();
  if (s.empty() || !(step_ms > 0)) return;
  const double t0 = s.front().t_ms;
  const double span = s.back().t_ms - t0;
  const auto count = static_cast<size_t>(std::floor(span / step_ms * (1 + 1e-12))) + 1;
  for (std::vector<double>* v : {&x, &y, &w}) {
    v->reserve(count);
    AdviseHugePages(v->data(), count * sizeof(double));
  }
  size_t j = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = t0 + static_cast<double>(i) * step_ms;
    while (j + 2 < s.size() && s[j + 1].t_ms < t) ++j;
    if (j + 1 >= s.size()) {
      x.push_back(s[j].x);
      y.push_back(s[j].y);
      w.push_back(s[j].w);
      continue;
    }
    const Sample& a = s[j];
    const Sample& b = s[j + 1];
    const double u = std::clamp((t - a.t_ms) / (b.t_ms - a.t_ms), 0.0, 1.0);
    x.push_back(a.x + u * (b.x - a.x));
    y.push_back(a.y + u * (b.y - a.y));
    w.push_back(a.w + u * (b.w - a.w));
  }
}

// ---- Spectrum --------------------------------------------------------------

size_t WelchSegment(double fs_hz) {
  // A non-positive or non-finite rate gives 0, which Welch refuses.
  if (!(fs_hz > 0) || !std::isfinite(fs_hz)) return 0;
  const double want = std::round(kWelchWindowS * fs_hz);
  // Lengths are capped at 2^30, the largest Welch accepts, and floored at 2.
  if (!(want < static_cast<double>(size_t{1} << 30))) return size_t{1} << 30;
  return std::max<size_t>(2, static_cast<size_t>(want));
}

namespace {

// Removes the linear trend of the `count` samples present in buf[0, n)
// against the centred index and applies the window; absent samples become 0.
// Returns the window power of the samples present; buf is left as it was when
// that is not positive.
template <class Present>
double DetrendWindowed(double* buf, size_t n, size_t count, const std::vector<double>& window, Present present) {
  // The first pass gives the mean index and mean value over present samples only; `count` must be
  // their number.
  double si = 0, sx = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!present(i)) continue;
    si += static_cast<double>(i);
    sx += buf[i];
  }
  const double cnt = static_cast<double>(count);
  const double ci = si / cnt, mean = sx / cnt;
  double sii = 0, six = 0, psum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!present(i)) continue;
    const double d = static_cast<double>(i) - ci;
    sii += d * d;
    six += d * (buf[i] - mean);
    // psum sums the squared window over present samples only, so absent ones do not count in the
    // later scaling.
    psum += window[i] * window[i];
  }
  if (!(psum > 0)) return psum;
  // The least-squares slope against the centred index; a single present index gives sii 0 and no
  // slope.
  const double slope = sii > 0 ? six / sii : 0;
  for (size_t i = 0; i < n; ++i) {
    // Absent positions become 0 so they add nothing to the transform.
    buf[i] = present(i) ? (buf[i] - mean - slope * (static_cast<double>(i) - ci)) * window[i] : 0.0;
  }
  return psum;
}

}  // namespace

Spectrum Welch(const std::vector<double>& x, double fs_hz, size_t segment, const std::vector<size_t>& starts,
                const std::vector<size_t>& grid) {
  Spectrum out;
  const size_t n = x.size();
  if (segment < 2 || !(fs_hz > 0) || segment > (size_t{1} << 30) || n == 0) return out;
  // The stretches: [first, first + length) of x at grid position `at`.
  struct Stretch {
    size_t first, length, at;
  };
  std::vector<Stretch> stretches;
  // Without starts the whole of x is one stretch at grid position 0.
  if (starts.empty()) {
    stretches.push_back({0, n, 0});
  } else {
    size_t at = 0;        // where the next stretch may begin
    size_t grid_end = 0;  // the same on the caller's grid
    for (size_t i = 0; i < starts.size(); ++i) {
      // Starts past the end are clamped and empty stretches skipped.
      const size_t first = std::min(starts[i], n);
      const size_t stop = std::min(i + 1 < starts.size() ? starts[i + 1] : n, n);
      if (stop <= first) continue;
      // The hole before it; one longer than a window counts as one window
      // long (no window straddles it either way).
      const size_t wanted = i < grid.size() ? grid[i] : grid_end;
      // A missing grid entry means no hole. Example: window 500, a first stretch of 1000 samples,
      // the next at grid 3000: hole 2000, shortened to 500, so the next stretch sits at 1500.
      const size_t hole = stretches.empty() ? 0 : (wanted > grid_end ? wanted - grid_end : 0);
      at += std::min(hole, segment);
      stretches.push_back({first, stop - first, at});
      at += stop - first;
      grid_end = std::max(wanted, grid_end) + (stop - first);
    }
  }
  if (stretches.empty()) return out;
  const size_t span = stretches.back().at + stretches.back().length;
  // The windows on the grid: every half window and one ending at the end;
  // one centred window when the recording is shorter than a window.
  const size_t step = segment - segment / 2;
  std::vector<int64_t> begins;
  const auto seg = static_cast<int64_t>(segment);
  if (span <= segment) {
    // The begin is negative when the span is short: span 300, window 500 gives -100, and positions
    // outside the span go through the per-sample path as absent.
    begins.push_back((static_cast<int64_t>(span) - seg) / 2);
  } else {
    int64_t last_end = 0;
    for (const Stretch& s : stretches) {
      // The windows of the regular tiling that reach into this stretch.
      const auto lo = static_cast<int64_t>(s.at);
      const auto hi = static_cast<int64_t>(s.at + s.length);
      const auto st = static_cast<int64_t>(step);
      // The first window of the tiling whose end reaches past `lo`.
      int64_t j = lo >= seg ? (lo - seg) / st + 1 : 0;
      // Windows must end inside the span; the check on `begins.back()` keeps a window shared by
      // two stretches once.
      for (; j * st < hi && j * st + seg <= static_cast<int64_t>(span); ++j) {
        if (begins.empty() || begins.back() < j * st) begins.push_back(j * st);
        last_end = j * st + seg;
      }
    }
    // A last window aligned to the end covers a tail the tiling left out.
    if (last_end < static_cast<int64_t>(span)) begins.push_back(static_cast<int64_t>(span) - seg);
  }
  const size_t bins = segment / 2 + 1;
  out.df = fs_hz / static_cast<double>(segment);
  out.fs_hz = fs_hz;
  out.segment = segment;
  out.psd.assign(bins, 0.0);

  // The window of the last length, kept: a live window asks for the same
  // length again and again.
  thread_local std::vector<double> window;
  if (window.size() != segment) {
    window.resize(segment);
    for (size_t i = 0; i < segment; ++i) {
      window[i] = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(segment));
    }
  }
  // The shared plan is held for the whole loop even if another thread evicts it from the cache.
  const Plan planned = PlanFor(static_cast<int>(segment));
  const fftw_plan plan = planned.get();
  std::unique_ptr<double, FftwFree> in(fftw_alloc_real(segment));
  std::unique_ptr<fftw_complex, FftwFree> bins_out(fftw_alloc_complex(bins));
  double* buf = in.get();
  std::vector<char> present(segment);
  double power = 0;  // window power of the samples present, over all windows
  size_t k = 0;      // first stretch that may reach into the window
  for (const int64_t begin : begins) {
    while (k < stretches.size() && static_cast<int64_t>(stretches[k].at + stretches[k].length) <= begin) ++k;
    // The samples of the window, in place; absent ones 0. Most windows lie
    // inside one stretch and need no marks.
    const bool full = k < stretches.size() && static_cast<int64_t>(stretches[k].at) <= begin &&
                      static_cast<int64_t>(stretches[k].at + stretches[k].length) >= begin + seg;
    size_t count = 0;
    if (full) {
      const Stretch& s = stretches[k];
      std::copy_n(x.data() + s.first + static_cast<size_t>(begin - static_cast<int64_t>(s.at)), segment, buf);
      count = segment;
    } else {
      std::fill(buf, buf + segment, 0.0);
      std::fill(present.begin(), present.end(), 0);
      for (size_t q = k; q < stretches.size() && static_cast<int64_t>(stretches[q].at) < begin + seg; ++q) {
        const Stretch& s = stretches[q];
        const int64_t from = std::max(begin, static_cast<int64_t>(s.at));
        const int64_t to = std::min(begin + seg, static_cast<int64_t>(s.at + s.length));
        for (int64_t g = from; g < to; ++g) {
          const auto i = static_cast<size_t>(g - begin);
          buf[i] = x[s.first + static_cast<size_t>(g - static_cast<int64_t>(s.at))];
          present[i] = 1;
        }
        count += static_cast<size_t>(std::max<int64_t>(0, to - from));
      }
    }
    // Windows with fewer than kWelchMinSamples present samples add nothing.
    if (count < kWelchMinSamples) continue;
    const double psum = full ? DetrendWindowed(buf, segment, count, window, [](size_t) { return true; })
                             : DetrendWindowed(buf, segment, count, window, [&](size_t i) { return present[i] != 0; });
    if (!(psum > 0)) continue;
    fftw_execute_dft_r2c(plan, buf, bins_out.get());
    const fftw_complex* z = bins_out.get();
    for (size_t b = 0; b < bins; ++b) out.psd[b] += z[b][0] * z[b][0] + z[b][1] * z[b][1];
    power += psum;
  }
  // No usable window leaves an empty spectrum, from which SpectralEdge returns 0.
  if (!(power > 0)) return Spectrum{};
  // Power summed over windows, divided by fs times the window power of all windows used, gives a
  // one-sided density in mm²/Hz. DC, and Nyquist for an even length, have no mirror bin and are
  // not doubled.
  const double scale = 1 / (fs_hz * power);
  for (size_t b = 0; b < bins; ++b) {
    const bool single = b == 0 || (segment % 2 == 0 && b == bins - 1);
    out.psd[b] *= single ? scale : 2 * scale;
  }
  return out;
}

double SpectralEdge(const Spectrum& s, double fraction, double lo_hz, double hi_hz) {
  if (s.psd.empty() || !(s.df > 0)) return 0;
  // Bin bounds clamped as doubles first: a very low rate makes them huge.
  const auto top = static_cast<double>(s.psd.size() - 1);
  // The 1e-9 slack keeps a bin whose frequency lies exactly on a bound.
  const double first_bin = std::max(0.0, std::ceil(lo_hz / s.df - 1e-9));
  const double last_bin = std::min(top, std::floor(hi_hz / s.df + 1e-9));
  if (!(first_bin <= last_bin)) return 0;
  const auto first = static_cast<size_t>(first_bin);
  const auto last = static_cast<size_t>(last_bin);
  double total = 0;
  for (size_t b = first; b <= last; ++b) total += s.psd[b];
  if (!(total > 0)) return 0;
  // Each bin's power spread evenly over its width, [f_b − df/2, f_b + df/2]:
  // the edge is where the cumulative power crosses the fraction, inside the
  // bin that holds it.
  const double target = fraction * total;
  double cum = 0;
  // Fallback when rounding keeps the running sum below the target: the last bin.
  double f = s.Frequency(last);
  for (size_t b = first; b <= last; ++b) {
    const double p = s.psd[b];
    if (p > 0 && cum + p >= target) {
      const double u = std::clamp((target - cum) / p, 0.0, 1.0);
      // Linear inside the bin. Example: df 0.1 Hz, bin at 0.5 Hz, target - cum = 0.3·p: u 0.3, f =
      // 0.5 + (0.3 - 0.5)·0.1 = 0.48 Hz.
      f = s.Frequency(b) + (u - 0.5) * s.df;
      break;
    }
    cum += p;
  }
  return std::clamp(f, std::max(lo_hz, 0.0), hi_hz);
}

// ---- Ellipse -------------------------------------------------------------

double F95(double d) {
  // The 95 % quantile of F(2, d) in closed form, from 1 - (1 + 2x/d)^(-d/2) = 0.95; as d grows it
  // tends to -ln 0.05 ≈ 3.0, so 2·F tends to the chi-square value 5.99.
  if (!(d > 0)) return 0;
  return d / 2 * (std::pow(0.05, -2 / d) - 1);
}

Ellipse ComputeEllipse(const double* x, const double* y, size_t n, EllipseMethod method) {
  Ellipse e;
  e.method = method;
  // No samples: zero ellipse centred at 0; fewer than three: the centre only, since n - 2 degrees
  // of freedom are needed.
  if (n == 0) return e;
  const double nd = static_cast<double>(n);
  double mx = 0;
  double my = 0;
  Means(x, y, n, mx, my);
  e.centre_x = mx;
  e.centre_y = my;
  if (n < 3) return e;
  double sxx = 0;
  double syy = 0;
  double sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = x[i] - mx;
    const double dy = y[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // Prieto's form uses the population covariance, the others the sample covariance.
  const double div = method == EllipseMethod::kPrieto ? nd : nd - 1;
  sxx /= div;
  syy /= div;
  sxy /= div;
  const double F = F95(nd - 2);
  switch (method) {
    case EllipseMethod::kPrediction:
      // Prediction interval for a new point; for n = 3000 the factor is close to 2·F ≈ 5.99.
      e.k = 2 * (nd - 1) * (nd + 1) / (nd * (nd - 2)) * F;
      break;
    case EllipseMethod::kChi2:
      // The chi-square quantile with 2 degrees of freedom at 95 %, about 5.99, whatever n is.
      e.k = -2 * std::log(0.05);
      break;
    case EllipseMethod::kPrieto:
      e.k = 2 * F;
      break;
  }
  // Eigenvalues of S and the direction of the major axis.
  const double half_tr = (sxx + syy) / 2;
  const double r = std::hypot((sxx - syy) / 2, sxy);
  const double l1 = half_tr + r;
  double l2 = half_tr - r;
  double det = sxx * syy - sxy * sxy;
  const double scale = (sxx + syy) * (sxx + syy);
  // A determinant below 1e-12 of the squared trace, or negative from rounding, counts as 0: a
  // trail along a line gets area 0 and minor axis 0.
  if (!(det > 1e-12 * scale)) {
    det = 0;
    l2 = 0;
  }
  if (!std::isfinite(det) || !std::isfinite(l1)) return e;
  // π·k·√det equals π times the product of the semi-axes, since k·√(l1·l2) = √(k·l1)·√(k·l2).
  e.area_mm2 = kPi * e.k * std::sqrt(det);
  e.semi_axes_mm[0] = std::sqrt(e.k * std::max(l1, 0.0));
  e.semi_axes_mm[1] = std::sqrt(e.k * std::max(l2, 0.0));
  if (r > 0) {
    // atan2 lies in (-180°, 180°], so half of it lies in (-90°, 90°]; -90 is moved to 90. With sxx
    // = syy and sxy > 0 the angle is 45°; a circle (r = 0) keeps 0.
    e.angle_deg = 0.5 * std::atan2(2 * sxy, sxx - syy) * 180 / kPi;
    if (e.angle_deg <= -90) e.angle_deg += 180;
  }
  return e;
}

// ---- Metrics -------------------------------------------------------------

void ComputeMetrics(std::vector<double>& x, std::vector<double>& y, const std::vector<double>& w, double fs_hz,
                    EllipseMethod method, Result& r, bool spectrum, const std::vector<size_t>& starts,
                    const std::vector<size_t>& grid) {
  const size_t n = std::min(x.size(), y.size());
  r.ellipse = Ellipse{};
  r.ellipse.method = method;
  if (n == 0) return;
  const double nd = static_cast<double>(n);
  double mx = 0;
  double my = 0;
  // The caller's x and y are centred in place and stay centred.
  Means(x, y, n, mx, my);
  for (size_t i = 0; i < n; ++i) {
    x[i] -= mx;
    y[i] -= my;
  }
  const std::vector<double>& xc = x;
  const std::vector<double>& yc = y;
  double path = 0, path_ml = 0, path_ap = 0, area2 = 0;
  double sxx = 0, syy = 0, dist = 0;
  double xmin = xc[0], xmax = xc[0], ymin = yc[0], ymax = yc[0];
  // Path and sway area within each stretch, never from one into the next.
  const size_t stretches = starts.empty() ? 1 : starts.size();
  for (size_t k = 0; k < stretches; ++k) {
    const size_t begin = starts.empty() ? 0 : std::min(starts[k], n);
    const size_t end = k + 1 < stretches ? std::min(starts[k + 1], n) : n;
    for (size_t i = begin; i < end; ++i) {
      sxx += xc[i] * xc[i];
      syy += yc[i] * yc[i];
      dist += std::sqrt(xc[i] * xc[i] + yc[i] * yc[i]);
      xmin = std::min(xmin, xc[i]);
      xmax = std::max(xmax, xc[i]);
      ymin = std::min(ymin, yc[i]);
      ymax = std::max(ymax, yc[i]);
      if (i + 1 < end) {
        const double dx = xc[i + 1] - xc[i];
        const double dy = yc[i + 1] - yc[i];
        path += std::sqrt(dx * dx + dy * dy);
        path_ml += std::abs(dx);
        path_ap += std::abs(dy);
        // |x₂y₁ - x₁y₂| is twice the triangle between the origin and two consecutive points;
        // halved over T it gives swept area per second.
        area2 += std::abs(xc[i + 1] * yc[i] - xc[i] * yc[i + 1]);
      }
    }
  }
  // Each stretch of n_s samples spans (n_s - 1)/fs, so the sum is (n - stretches)/fs. Example: two
  // stretches of 1001 samples at 100 Hz give 20 s.
  const double T = n > stretches && fs_hz > 0 ? (nd - static_cast<double>(stretches)) / fs_hz : 0;
  r.path_length_mm = {path, path_ml, path_ap};
  if (T > 0) r.mean_velocity_mm_s = {path / T, path_ml / T, path_ap / T};
  r.rms_mm = {std::sqrt((sxx + syy) / nd), std::sqrt(sxx / nd), std::sqrt(syy / nd)};
  r.mean_distance_mm = dist / nd;
  r.range_mm = {xmax - xmin, ymax - ymin};
  r.sway_area_per_second_mm2_s = T > 0 ? area2 / (2 * T) : 0;
  // The frequency at which a circle with the mean distance as radius is run round at the mean
  // velocity.
  r.mean_frequency_hz =
      r.mean_distance_mm > 0 ? r.mean_velocity_mm_s.total / (2 * std::numbers::pi * r.mean_distance_mm) : 0;

  // Without the spectrum the F50/F95 already in r stay, which lets the live form repeat them
  // between updates.
  if (spectrum) {
    const size_t segment = WelchSegment(fs_hz);
    const Spectrum sx = Welch(xc, fs_hz, segment, starts, grid);
    const Spectrum sy = Welch(yc, fs_hz, segment, starts, grid);
    r.f50_hz = {SpectralEdge(sx, 0.5), SpectralEdge(sy, 0.5)};
    r.f95_hz = {SpectralEdge(sx, 0.95), SpectralEdge(sy, 0.95)};
  }

  // The ellipse sees centred data; its centre is set back to the means removed above, for drawing.
  r.ellipse = ComputeEllipse(xc.data(), yc.data(), n, method);
  r.ellipse.centre_x = mx;
  r.ellipse.centre_y = my;

  // Load mean and population SD over every w given, independent of the stretches.
  if (!w.empty()) {
    double sw = 0;
    for (const double v : w) sw += v;
    const double mw = sw / static_cast<double>(w.size());
    double sd = 0;
    for (const double v : w) sd += (v - mw) * (v - mw);
    r.load_mean_kg = mw;
    r.load_sd_kg = std::sqrt(sd / static_cast<double>(w.size()));
  }
}

namespace {

template <class Samples>
void QualityFlags(const Samples& raw, double step_ms, Result& r) {
  bool low_load = false, stepped_off = false, gap = false, jump = false;
  if (!raw.empty()) {
    double sum = 0;
    double lowest = raw.begin()->w;
    double highest = lowest;
    // A pointer to the previous element works for a span and a deque alike, as neither changes
    // while it is walked.
    const Sample* before = nullptr;
    for (const Sample& v : raw) {
      sum += v.w;
      lowest = std::min(lowest, v.w);
      highest = std::max(highest, v.w);
      if (before != nullptr) {
        // A step_ms of 0 or less switches the gap test off.
        if (step_ms > 0 && IsGapStep(v.t_ms - before->t_ms, step_ms)) gap = true;
        const double dx = v.x - before->x;
        const double dy = v.y - before->y;
        // Squared step against 20²: a step above 20 mm.
        if (dx * dx + dy * dy > 20 * 20) jump = true;
      }
      before = &v;
    }
    low_load = sum / static_cast<double>(raw.size()) < 20;
    // The median lies at most at the highest load: with the lowest at least
    // half of that, nothing is below half the median.
    if (lowest < highest / 2) {
      std::vector<double> loads;
      loads.reserve(raw.size());
      AdviseHugePages(loads.data(), raw.size() * sizeof(double));
      for (const Sample& v : raw) loads.push_back(v.w);
      const double median = Median(loads);
      // The median is taken only when the cheap test above could be true.
      stepped_off = median > 0 && lowest < median / 2;
    }
  }
  // Flags go out in the order of the flag namespace; low_rate and short_trial read r.fs_hz and
  // r.duration_s, which the caller sets before this call.
  if (low_load) r.flags.emplace_back(flag::kLowLoad);
  if (stepped_off) r.flags.emplace_back(flag::kSteppedOff);
  if (gap) r.flags.emplace_back(flag::kGap);
  if (r.fs_hz < 50) r.flags.emplace_back(flag::kLowRate);
  if (r.duration_s < 20) r.flags.emplace_back(flag::kShortTrial);
  if (jump) r.flags.emplace_back(flag::kJump);
}

}  // namespace

// Both overloads run the same template, one for contiguous samples and one for the live window's
// deque.
void AddQualityFlags(std::span<const Sample> raw, double step_ms, Result& r) { QualityFlags(raw, step_ms, r); }

void AddQualityFlags(const std::deque<Sample>& raw, double step_ms, Result& r) { QualityFlags(raw, step_ms, r); }

void CheckMetrics(Result& r) {
  const double values[] = {r.path_length_mm.total, r.path_length_mm.ml, r.path_length_mm.ap,
                           r.mean_velocity_mm_s.total, r.mean_velocity_mm_s.ml, r.mean_velocity_mm_s.ap,
                           r.rms_mm.total, r.rms_mm.ml, r.rms_mm.ap, r.mean_distance_mm, r.range_mm.ml, r.range_mm.ap,
                           r.sway_area_per_second_mm2_s, r.mean_frequency_hz, r.f50_hz.ml, r.f50_hz.ap,
                           r.f95_hz.ml, r.f95_hz.ap, r.ellipse.k, r.ellipse.area_mm2, r.ellipse.semi_axes_mm[0],
                           r.ellipse.semi_axes_mm[1], r.ellipse.angle_deg, r.ellipse.centre_x, r.ellipse.centre_y,
                           r.load_mean_kg, r.load_sd_kg, r.fs_hz, r.duration_s};
  // One non-finite value empties every metric to NaN (null in JSON) and adds `overflow`; the
  // ellipse method is kept.
  if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); })) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const EllipseMethod method = r.ellipse.method;
    r.path_length_mm = r.mean_velocity_mm_s = r.rms_mm = {nan, nan, nan};
    r.mean_distance_mm = r.sway_area_per_second_mm2_s = r.mean_frequency_hz = nan;
    r.range_mm = r.f50_hz = r.f95_hz = {nan, nan};
    r.ellipse = Ellipse{};
    r.ellipse.method = method;
    r.ellipse.k = r.ellipse.area_mm2 = r.ellipse.angle_deg = nan;
    r.ellipse.semi_axes_mm[0] = r.ellipse.semi_axes_mm[1] = nan;
    r.ellipse.centre_x = r.ellipse.centre_y = nan;
    r.load_mean_kg = r.load_sd_kg = nan;
    // Rate and duration keep their values when finite, as they say what was analysed.
    if (!std::isfinite(r.fs_hz)) r.fs_hz = nan;
    if (!std::isfinite(r.duration_s)) r.duration_s = nan;
    r.flags.emplace_back(flag::kOverflow);
    return;
  }
  // Below the platform's resolution the spectrum and angle come from noise, so they are set to 0
  // with `no_sway`; fewer than three samples are left to too_few_samples.
  if (r.n >= 3 && r.rms_mm.total < kResolutionMm) {
    r.f50_hz = r.f95_hz = {0, 0};
    r.mean_frequency_hz = 0;
    r.ellipse.angle_deg = 0;
    r.flags.emplace_back(flag::kNoSway);
  }
}

}  // namespace balance
