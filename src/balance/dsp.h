#pragma once
// The signal processing pieces behind Analyze: resampling, the Butterworth
// low-pass, the Welch spectrum and the ellipse. Public for tests and for
// callers that need one piece.
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "balance/balance.h"

namespace balance {

// Low-pass cut-off of the pre-processing (Hz) and its order.
inline constexpr double kCutoffHz = 10.0;
inline constexpr int kOrder = 4;

// One second-order section, direct form II transposed:
// y = b0·x + z1; z1 = b1·x − a1·y + z2; z2 = b2·x − a2·y.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Butterworth low-pass of even `order` at cutoff_hz for rate fs_hz (bilinear
// transform with pre-warping, cut-off at −3 dB): order/2 sections. Empty when
// cutoff_hz is not below fs_hz/2.
std::vector<Biquad> ButterworthLowpass(int order, double cutoff_hz, double fs_hz);
// |H(e^{iω})| of the cascade in dB at frequency f_hz (Hz) for rate fs_hz.
double GainDb(const std::vector<Biquad>& sections, double f_hz, double fs_hz);

// The cascade run sample by sample, its state started at the steady state of
// the first value (no start-up transient for a constant signal).
class CausalFilter {
 public:
  CausalFilter() = default;
  explicit CausalFilter(std::vector<Biquad> sections);
  bool Empty() const { return sections_.empty(); }
  void Reset();
  // y[i] from x[i] (same units as x); the identity when there are no sections.
  double Step(double x);

 private:
  std::vector<Biquad> sections_;
  std::vector<double> z_;  // two states per section
  bool started_ = false;
};

// One causal pass over x in place, state started at the steady state of x[0].
void FilterCausal(const std::vector<Biquad>& sections, std::vector<double>& x);
// Forward and backward pass (zero phase, squared magnitude) over x in place;
// the ends are extended by odd reflection about the end samples over
// 3·(2·sections + 1) samples (at most n − 1) and both passes start at the
// steady state of their first value, as scipy's filtfilt does.
void FilterZeroPhase(const std::vector<Biquad>& sections, std::vector<double>& x);
void FilterZeroPhase(const std::vector<Biquad>& sections, double* x, size_t n);

// Asks the system to back [p, p + bytes) with huge pages where it can (Linux
// transparent huge pages; nothing elsewhere). Call before the memory is first
// written: an hour's recording then costs a few hundred page faults instead
// of tens of thousands.
void AdviseHugePages(const void* p, size_t bytes);

// Median of the positive differences of successive time stamps (ms); 0 when
// there is none.
double MedianStepMs(const std::vector<Sample>& s);
// True when every step differs from `step_ms` by at most 1e-6 of it.
bool UniformSteps(const std::vector<Sample>& s, double step_ms);
// Linear interpolation of w, x, y onto t0 + i·step_ms, i = 0 … while
// within the last stamp (samples must have increasing stamps).
std::vector<Sample> Resample(const std::vector<Sample>& s, double step_ms);
// The same into columns x, y, w (replaced).
void ResampleColumns(const std::vector<Sample>& s, double step_ms, std::vector<double>& x, std::vector<double>& y,
                     std::vector<double>& w);

// One-sided power spectral density (unit²/Hz) by Welch's method: windows of
// `segment` samples (Hann, periodic), 50 % overlap, each linearly detrended
// and scaled by its own window power; `df` the bin width fs/segment.
struct Spectrum {
  std::vector<double> psd;
  double df = 0;       // fs / segment (Hz)
  double fs_hz = 0;
  size_t segment = 0;
  // Frequency of bin b (Hz): b·fs/segment.
  double Frequency(size_t b) const { return static_cast<double>(b) * fs_hz / static_cast<double>(segment); }
};
// The spectrum's window, seconds: one length for a whole recording, whatever
// its stretches.
inline constexpr double kWelchWindowS = 20;
// A window adds to the spectrum from this many samples on.
inline constexpr size_t kWelchMinSamples = 4;
// Welch window length for rate fs: round(20 s · fs), at least 2; 0 for a
// rate that is not positive.
size_t WelchSegment(double fs_hz);
// `starts`: where the stretches of a split series begin in x (empty: one
// stretch); `grid`: where each begins on the recording's grid of sample
// periods from its first sample (empty or short: right after the one
// before). The windows lie on that grid: one every half window and one more
// ending at the recording's end, or one centred on a recording shorter than
// a window. A window takes the samples of every stretch inside it; the
// samples a pause lacks are absent (0 after the linear detrend over the
// samples present), and the periodograms are scaled by the window power of
// the samples present (a whole window: standard Welch). Windows with fewer
// than kWelchMinSamples samples are left out; empty when none is left.
Spectrum Welch(const std::vector<double>& x, double fs_hz, size_t segment, const std::vector<size_t>& starts = {},
               const std::vector<size_t>& grid = {});
// The frequency (Hz) of [lo_hz, hi_hz] below which `fraction` of that
// band's power lies, each bin's power spread evenly over its width (linear
// interpolation of the cumulative power inside the bin); 0 for a band
// without power.
double SpectralEdge(const Spectrum& s, double fraction, double lo_hz = 0.15, double hi_hz = 5.0);

// Upper 5 % point of F(2, d): (d/2)·(0.05^(−2/d) − 1); 0 for d <= 0.
double F95(double d);
// The 95 % ellipse of the points (x, y) (mm) by `method`; area 0 for fewer
// than 3 points or points on a line.
Ellipse ComputeEllipse(const double* x, const double* y, size_t n, EllipseMethod method);

// Metrics of an evenly sampled, already filtered series (x, y mm; w kg) at
// fs_hz into r (its provenance fields untouched); the mean of x and y is
// removed here, in place. Without `spectrum` the F50/F95 fields of r are left
// as they are. `starts`: where the stretches of a split series begin (empty:
// one stretch): path and sway area are summed within stretches, time is the
// sum of the stretches' (n_s − 1) / fs.
void ComputeMetrics(std::vector<double>& x, std::vector<double>& y, const std::vector<double>& w, double fs_hz,
                    EllipseMethod method, Result& r, bool spectrum = true, const std::vector<size_t>& starts = {},
                    const std::vector<size_t>& grid = {});
// Quality flags of the raw samples (time-ordered) at sample period step_ms.
void AddQualityFlags(std::span<const Sample> raw, double step_ms, Result& r);
void AddQualityFlags(const std::deque<Sample>& raw, double step_ms, Result& r);
// Last word on the metrics: a centre of pressure that does not move (RMS
// below kResolutionMm) has no frequencies and no angle: 0 and `no_sway`; a
// metric that is not finite makes every metric null (NaN) and `overflow`.
void CheckMetrics(Result& r);

}  // namespace balance
