/*
 * Judges the four ADC channels from timed count samples and, given a loaded run and calibration
 * coefficients, how they share a load. AdcPoints turns recorded samples into points timed in
 * milliseconds. AnalyzeChannels first decides whether at least two channels move, which suppresses
 * drift judging. It then derives each channel's mean, drift per minute, noise, stuck runs and
 * saturation, and sets a verdict through Judge and Decide. AnalyzeLoad later redecides the
 * unloaded report's verdicts with per-channel kg, shares and a known weight's expected split from
 * PlateShares, and HealthTable, HealthJson and ChannelSummary render the result.
 */
#include "diagnostics/health.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/format.h"

namespace diagnostics {
namespace {

// Recorded sample times count days; AdcPoints multiplies by this to get milliseconds.
constexpr double kMsPerDay = 86400000.0;
constexpr double kDriftSignificance = 4;
// A channel moves when its smoothed, detrended counts vary this many times
// more than its noise allows (plus a count for the rounding).
constexpr double kMoveFactor = 5;
constexpr double kSmoothSeconds = 0.2;
// Channels that must move together for the load to count as moving.
constexpr int kMovingChannels = 2;

double MedianOf(std::vector<double> v) {
  // Takes a copy so that nth_element can reorder it. An even count yields the upper of the two
  // middle values, and an empty vector yields 0.
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

// White noise of a channel from its second differences, whose spread is
// sqrt(6) times the noise's; the median absolute value keeps a load step or
// spike from counting, and a slow movement hardly reaches them.
double FastNoise(const std::vector<TAdcPoint>& pts, size_t ch) {
  // Fewer than three points give no second difference, so the noise is 0.
  if (pts.size() < 3) return 0;
  std::vector<double> d2;
  d2.reserve(pts.size() - 2);
  for (size_t i = 2; i < pts.size(); ++i) {
    d2.push_back(std::fabs(static_cast<double>(pts[i].d[ch]) - 2.0 * pts[i - 1].d[ch] + pts[i - 2].d[ch]));
  }
  const double mad = MedianOf(d2);
  // 1.4826 turns the median absolute value of a zero-mean normal variable into its standard
  // deviation.
  if (mad > 0) return 1.4826 * mad / std::sqrt(6.0);
  // Mostly equal values: the mean absolute difference of a normal spread.
  double sum = 0;
  for (const double v : d2) sum += v;
  // For a normal variable the mean absolute value is sigma·sqrt(2/pi), so multiplying by
  // sqrt(pi/2) recovers sigma. Counts that are all equal give 0.
  return sum / static_cast<double>(d2.size()) * std::sqrt(3.14159265358979 / 2) / std::sqrt(6.0);
}

// The channel's counts smoothed over about kSmoothSeconds vary, after a
// straight line is taken out, more than its noise explains.
bool ChannelMoves(const std::vector<TAdcPoint>& pts, size_t ch, double noise) {
  const size_t n = pts.size();
  // Fewer than 8 points are never called moving.
  if (n < 8) return false;
  const double span_ms = pts.back().t_ms - pts.front().t_ms;
  const double rate = span_ms > 0 ? 1000.0 * static_cast<double>(n - 1) / span_ms : 0;
  // k is the number of samples in kSmoothSeconds, kept between 3 and half the points. At 100
  // samples/s k is 20, but with 30 points it is capped at 15. When all points share one time, the
  // rate is 0 and k is 3.
  const auto k = std::clamp<size_t>(static_cast<size_t>(std::lround(kSmoothSeconds * rate)), 3, n / 2);
  std::vector<double> smooth;
  smooth.reserve(n - k + 1);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += pts[i].d[ch];
    if (i >= k) sum -= pts[i - k].d[ch];
    // A running sum gives the k-point moving average, so n points yield n − k + 1 averages.
    if (i + 1 >= k) smooth.push_back(sum / static_cast<double>(k));
  }
  const double m = static_cast<double>(smooth.size());
  double si = 0, sv = 0;
  for (size_t i = 0; i < smooth.size(); ++i) {
    si += static_cast<double>(i);
    sv += smooth[i];
  }
  const double mi = si / m, mv = sv / m;
  double sii = 0, siv = 0;
  for (size_t i = 0; i < smooth.size(); ++i) {
    sii += (static_cast<double>(i) - mi) * (static_cast<double>(i) - mi);
    siv += (static_cast<double>(i) - mi) * (smooth[i] - mv);
  }
  // A straight line is fitted over the averages' indices, and only the scatter around it counts,
  // so a steady ramp such as drift is not movement.
  const double slope = sii > 0 ? siv / sii : 0;
  double ss = 0;
  for (size_t i = 0; i < smooth.size(); ++i) {
    const double r = smooth[i] - mv - slope * (static_cast<double>(i) - mi);
    ss += r * r;
  }
  // Averaging k samples divides white noise by sqrt(k). Example: noise 2 with k 16 allows an RMS
  // of 5·2/4 + 1 = 3.5 counts.
  return std::sqrt(ss / m) > kMoveFactor * noise / std::sqrt(static_cast<double>(k)) + 1;
}

struct Check {
  TVerdict level;
  std::string text;
};

// The worst of the checks decides; among equals the first.
void Decide(TChannelHealth& c, const std::vector<Check>& checks) {
  // An empty list leaves the channel Ok with no reason, and the strict > keeps the first of
  // equally severe checks.
  c.verdict = TVerdict::Ok;
  c.decided_by.clear();
  for (const Check& k : checks) {
    if (k.level > c.verdict) {
      c.verdict = k.level;
      c.decided_by = k.text;
    }
  }
}

// Warning/fault of a figure against its two thresholds, with the text.
void Judge(std::vector<Check>& checks, const char* what, double value, double warning, double fault,
           int decimals, const char* unit) {
  // Judged by magnitude, so a negative drift counts like a positive one, and a NaN compares false
  // and adds nothing. Example: noise 3.2 with thresholds 2 and 5 adds the warning "noise 3.2 >
  // 2.0".
  const double a = std::fabs(value);
  if (!(a > warning) && !(a > fault)) return;
  const bool is_fault = a > fault;
  checks.push_back({is_fault ? TVerdict::Fault : TVerdict::Warning,
                    std::string(what) + " " + Fixed(value, decimals) + unit + " > " +
                        Fixed(is_fault ? fault : warning, decimals) + unit});
}

TChannelHealth AnalyzeOne(const std::vector<TAdcPoint>& pts, size_t ch, const THealthThresholds& th,
                          bool load_moving) {
  TChannelHealth c;
  // Channels are numbered from 1 in the reports.
  c.channel = static_cast<int>(ch) + 1;
  c.samples = pts.size();
  const size_t n = pts.size();
  if (n == 0) {
    c.verdict = TVerdict::Fault;
    c.decided_by = "no samples";
    return c;
  }
  // Least-squares line of the counts over time (minutes).
  double st = 0, sv = 0;
  for (const TAdcPoint& p : pts) {
    st += p.t_ms;
    sv += p.d[ch];
  }
  const double mt = st / static_cast<double>(n), mv = sv / static_cast<double>(n);
  double stt = 0, stv = 0;
  for (const TAdcPoint& p : pts) {
    // Times are centred on their mean and expressed in minutes, so the slope is in counts per
    // minute: a rise of 30 counts over 2 minutes gives 15.
    const double dt = (p.t_ms - mt) / 60000.0;
    stt += dt * dt;
    stv += dt * (p.d[ch] - mv);
  }
  const double slope = stt > 0 ? stv / stt : 0;
  double ss = 0;
  for (const TAdcPoint& p : pts) {
    const double r = p.d[ch] - mv - slope * (p.t_ms - mt) / 60000.0;
    ss += r * r;
  }
  c.mean = mv;
  c.drift = slope;
  c.noise = FastNoise(pts, ch);
  // A slope within 4 standard errors of 0 (by the spread about the line) is
  // noise, not drift; a moving load's slope is no drift at all.
  const double spread = n > 2 ? std::sqrt(ss / static_cast<double>(n - 2)) : 0;
  const double slope_error = stt > 0 ? spread / std::sqrt(stt) : 0;
  const bool drift_significant = !load_moving && std::fabs(slope) > kDriftSignificance * slope_error;

  // Longest run of one value, in time, and the most frequent value's share.
  int32_t lo = pts[0].d[ch], hi = lo;
  size_t run_start = 0;
  // Running to i == n closes the last run. A run's length is the time from its first sample to its
  // last, so a single sample counts as 0 s.
  for (size_t i = 1; i <= n; ++i) {
    if (i == n || pts[i].d[ch] != pts[run_start].d[ch]) {
      c.stuck_s = std::max(c.stuck_s, (pts[i - 1].t_ms - pts[run_start].t_ms) / 1000.0);
      run_start = i;
    }
    if (i < n) {
      lo = std::min(lo, pts[i].d[ch]);
      hi = std::max(hi, pts[i].d[ch]);
    }
  }
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = pts[i].d[ch];
  std::sort(v.begin(), v.end());
  size_t best = 0;
  // In the sorted copy equal values are adjacent, so each j − i is one value's count, and best is
  // the count of the most common value wherever it occurs.
  for (size_t i = 0, j = 0; i < n; i = j) {
    while (j < n && v[j] == v[i]) ++j;
    best = std::max(best, j - i);
  }
  c.stuck_share = 100.0 * static_cast<double>(best) / static_cast<double>(n);

  // Saturation: at an end of the signed range, or piled up at an extreme of
  // a channel that moves.
  size_t at_end = 0, at_hi = 0, at_lo = 0;
  for (const int32_t x : v) {
    // These are the exact ends of the two's-complement range that FullScale sets: +FullScale and
    // −FullScale − 1.
    if (x >= th.FullScale || x <= -th.FullScale - 1) ++at_end;
    if (x == hi) ++at_hi;
    if (x == lo) ++at_lo;
  }
  const double pct = 100.0 / static_cast<double>(n);
  c.saturated_share = at_end * pct;
  // Values piled at the observed extremes count only when the channel spans at least
  // SaturatedSpan. Otherwise a quiet channel sitting near one level would show most of its samples
  // at hi or lo.
  if (static_cast<double>(hi) - lo >= th.SaturatedSpan) {
    c.saturated_share = std::max(c.saturated_share, std::max(at_hi, at_lo) * pct);
  }
  c.saturated = c.saturated_share > th.SaturatedShare;
  // A saturated channel is not also called stuck, since clipped counts repeat one value.
  c.stuck = !c.saturated && (c.stuck_s >= th.StuckSeconds || c.stuck_share >= th.StuckShare);

  std::vector<Check> checks;
  if (c.saturated) {
    checks.push_back({TVerdict::Fault, "saturated " + Fixed(c.saturated_share, 1) + " % > " +
                                           Fixed(th.SaturatedShare, 1) + " %"});
  }
  if (c.stuck) {
    checks.push_back({TVerdict::Fault, c.stuck_s >= th.StuckSeconds
                                           ? "stuck " + Fixed(c.stuck_s, 1) + " s >= " + Fixed(th.StuckSeconds, 1) + " s"
                                           : "stuck " + Fixed(c.stuck_share, 0) + " % >= " +
                                                 Fixed(th.StuckShare, 0) + " %"});
  }
  // Noise and drift are judged only on a channel with neither fault.
  if (!c.saturated && !c.stuck) {
    Judge(checks, "noise", c.noise, th.NoiseWarning, th.NoiseFault, 1, "");
    if (drift_significant) Judge(checks, "drift", c.drift, th.DriftWarning, th.DriftFault, 1, "/min");
  }
  Decide(c, checks);
  return c;
}

}  // namespace

const char* VerdictWord(TVerdict v) {
  switch (v) {
    case TVerdict::Ok: return "OK";
    case TVerdict::Warning: return "warning";
    // Any verdict other than Ok and Warning reads "fault".
    default: return "fault";
  }
}

bool THealthReport::AllOk() const {
  return std::all_of(channels.begin(), channels.end(),
                     [](const TChannelHealth& c) { return c.verdict == TVerdict::Ok; });
}

std::vector<TAdcPoint> AdcPoints(const std::vector<kvad_hid::Tdate_kvad_ACP>& history) {
  std::vector<TAdcPoint> out;
  out.reserve(history.size());
  if (history.empty()) return out;
  const double t0 = history.front().t;
  // Times become milliseconds from the first sample: a.t counts days, so 1/86400 of a day is 1000
  // ms.
  for (const kvad_hid::Tdate_kvad_ACP& a : history) out.push_back({(a.t - t0) * kMsPerDay, {a.D1, a.D2, a.D3, a.D4}});
  return out;
}

THealthReport AnalyzeChannels(const std::vector<TAdcPoint>& points, const THealthThresholds& th) {
  THealthReport r;
  r.samples = points.size();
  if (points.size() > 1) r.seconds = (points.back().t_ms - points.front().t_ms) / 1000.0;
  int moving = 0;
  // Movement is decided from all four channels first, so every channel's drift verdict uses the
  // same load_moving.
  for (size_t ch = 0; ch < 4; ++ch) moving += ChannelMoves(points, ch, FastNoise(points, ch)) ? 1 : 0;
  r.load_moving = moving >= kMovingChannels;
  for (size_t ch = 0; ch < 4; ++ch) r.channels[ch] = AnalyzeOne(points, ch, th, r.load_moving);
  return r;
}

TCalibrationCoefficients CoefficientsOf(const kvad_hid::Tdate_kvad_parameter& p) {
  TCalibrationCoefficients c;
  c.m = {static_cast<double>(p.Koeff_1m), static_cast<double>(p.Koeff_2m), static_cast<double>(p.Koeff_3m),
         static_cast<double>(p.Koeff_4m)};
  c.x = {static_cast<double>(p.Koeff_1x), static_cast<double>(p.Koeff_2x), static_cast<double>(p.Koeff_3x),
         static_cast<double>(p.Koeff_4x)};
  c.y = {static_cast<double>(p.Koeff_1y), static_cast<double>(p.Koeff_2y), static_cast<double>(p.Koeff_3y),
         static_cast<double>(p.Koeff_4y)};
  return c;
}

// The shares sum to 1, place the centre at (x, y) and have the smallest sum of squares; l comes
// from Cramer's rule. Example: sensors at (±1, ±1) with x = 0.5, y = 0 give g = diag(4, 4, 4) and
// l = (0.25, 0.125, 0), so each right sensor takes 0.375 and each left one 0.125. Shares go
// negative when (x, y) lies outside the sensors.
std::array<double, 4> PlateShares(const std::array<double, 4>& px, const std::array<double, 4>& py, double x,
                                  double y) {
  // Shares linear in the sensor positions: p = A^T l, (A A^T) l = (1, x, y).
  double g[3][3] = {};
  for (size_t i = 0; i < 4; ++i) {
    const double r[3] = {1, px[i], py[i]};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) g[a][b] += r[a] * r[b];
  }
  const auto det3 = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  std::array<double, 4> p{0.25, 0.25, 0.25, 0.25};
  const double det = det3(g);
  // A singular matrix, for example when all sensor positions lie on one line or are all zero,
  // falls back to equal quarters.
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return p;
  const double rhs[3] = {1, x, y};
  double l[3];
  for (int k = 0; k < 3; ++k) {
    double m[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m[a][b] = b == k ? rhs[a] : g[a][b];
    l[k] = det3(m) / det;
  }
  for (size_t i = 0; i < 4; ++i) p[i] = l[0] + l[1] * px[i] + l[2] * py[i];
  return p;
}

void AnalyzeLoad(THealthReport& report, const THealthReport& loaded, const TCalibrationCoefficients& cal,
                 double cop_x, double cop_y, std::optional<double> known_kg, double wx, double wy,
                 const THealthThresholds& th) {
  std::array<double, 4> px{}, py{};
  for (size_t i = 0; i < 4; ++i) {
    // Each sensor's position is the ratio of its channel's x and y coefficients to its m
    // coefficient; a zero m puts the sensor at 0.
    px[i] = cal.m[i] != 0 ? cal.x[i] / cal.m[i] : 0;
    py[i] = cal.m[i] != 0 ? cal.y[i] / cal.m[i] : 0;
  }
  double total = 0;
  std::array<double, 4> kg{};
  for (size_t i = 0; i < 4; ++i) {
    // report holds the unloaded run and loaded the run with the weight. Each channel's kg is its m
    // coefficient times the rise of its mean count.
    kg[i] = cal.m[i] * (loaded.channels[i].mean - report.channels[i].mean);
    total += kg[i];
  }
  const std::array<double, 4> cop = PlateShares(px, py, cop_x, cop_y);
  const std::array<double, 4> known = PlateShares(px, py, wx, wy);
  for (size_t i = 0; i < 4; ++i) {
    TChannelHealth& c = report.channels[i];
    const TChannelHealth& l = loaded.channels[i];
    c.load_kg = kg[i];
    // share stays absent when the channels sum to exactly 0.
    if (total != 0) c.share = kg[i] / total;
    c.cop_share = cop[i];
    // The loaded channel's own faults count too.
    std::vector<Check> checks;
    // The unloaded verdict and its reason come in as checks, so the new verdict is never milder
    // than either run's.
    if (c.verdict != TVerdict::Ok) checks.push_back({c.verdict, c.decided_by});
    if (l.verdict != TVerdict::Ok) checks.push_back({l.verdict, "loaded: " + l.decided_by});
    if (known_kg && *known_kg > 0) {
      // Example: 20 kg at a point where a channel's share is 0.25 expects 5 kg, and 5.2 kg
      // measured gives +4 %.
      c.expected_kg = *known_kg * known[i];
      if (std::fabs(*c.expected_kg) > 1e-9) {
        c.load_error_pct = 100.0 * (kg[i] - *c.expected_kg) / *c.expected_kg;
        Judge(checks, "load", *c.load_error_pct, th.ShareWarning, th.ShareFault, 1, " %");
      }
    }
    Decide(c, checks);
  }
}

std::string HealthTable(const THealthReport& r) {
  // Channel 0 decides the optional columns, since AnalyzeLoad fills all four channels alike.
  const bool load = r.channels[0].load_kg.has_value();
  const bool known = r.channels[0].expected_kg.has_value();
  std::string s = Pad("CH", 4) + Pad("MEAN", 12) + Pad("NOISE", 8) + Pad("DRIFT/MIN", 11) + Pad("STUCK", 7) +
                  Pad("SAT", 5);
  if (load) s += Pad("LOAD KG", 9) + Pad("SHARE %", 9) + Pad("COP %", 8);
  if (known) s += Pad("EXPECT KG", 11) + Pad("ERR %", 8);
  s += Pad("VERDICT", 9) + "DECIDED BY\n";
  for (const TChannelHealth& c : r.channels) {
    s += Pad(std::to_string(c.channel), 4) + Pad(Fixed(c.mean, 1), 12) + Pad(Fixed(c.noise, 2), 8) +
         Pad(Fixed(c.drift, 1), 11) + Pad(c.stuck ? "yes" : "no", 7) + Pad(c.saturated ? "yes" : "no", 5);
    if (load) {
      // Missing values become NaN, which Fixed prints as "-".
      s += Pad(Fixed(c.load_kg.value_or(NAN), 3), 9) + Pad(c.share ? Fixed(*c.share * 100, 1) : "-", 9) +
           Pad(c.cop_share ? Fixed(*c.cop_share * 100, 1) : "-", 8);
    }
    if (known) {
      s += Pad(Fixed(c.expected_kg.value_or(NAN), 3), 11) + Pad(Fixed(c.load_error_pct.value_or(NAN), 2), 8);
    }
    s += Pad(VerdictWord(c.verdict), 9) + c.decided_by;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += '\n';
  }
  if (r.load_moving) s += "The load moved: the slopes are its movement, drift was not judged.\n";
  return s;
}

std::string HealthJson(const THealthReport& r, const std::string& device) {
  std::string s = "{\"device\":" + JsonString(device) + ",\"samples\":" + std::to_string(r.samples) +
                  ",\"seconds\":" + JsonNumber(r.seconds) + ",\"ok\":" + (r.AllOk() ? "true" : "false") +
                  ",\"load_moving\":" + (r.load_moving ? "true" : "false") + ",\"channels\":[";
  // Absent optional figures are written as null.
  const auto opt = [](const std::optional<double>& v) { return v ? JsonNumber(*v) : std::string("null"); };
  for (size_t i = 0; i < 4; ++i) {
    const TChannelHealth& c = r.channels[i];
    if (i > 0) s += ',';
    s += "{\"channel\":" + std::to_string(c.channel) + ",\"mean\":" + JsonNumber(c.mean) +
         ",\"noise\":" + JsonNumber(c.noise) + ",\"drift_per_min\":" + JsonNumber(c.drift) +
         ",\"stuck\":" + (c.stuck ? "true" : "false") + ",\"stuck_s\":" + JsonNumber(c.stuck_s) +
         ",\"saturated\":" + (c.saturated ? "true" : "false") +
         ",\"saturated_share\":" + JsonNumber(c.saturated_share) + ",\"load_kg\":" + opt(c.load_kg) +
         ",\"share\":" + opt(c.share) + ",\"cop_share\":" + opt(c.cop_share) +
         ",\"expected_kg\":" + opt(c.expected_kg) + ",\"load_error_pct\":" + opt(c.load_error_pct) +
         ",\"verdict\":" + JsonString(VerdictWord(c.verdict)) + ",\"decided_by\":" + JsonString(c.decided_by) + "}";
  }
  return s + "]}\n";
}

std::string ChannelSummary(const TChannelHealth& c) {
  std::string s = "mean " + Fixed(c.mean, 1) + "\nnoise " + Fixed(c.noise, 2) + "\ndrift " + Fixed(c.drift, 1) +
                  "/min\nstuck " + Fixed(c.stuck_s, 1) + " s\nsaturated " + Fixed(c.saturated_share, 1) + " %";
  // The reason is appended only when one was recorded.
  if (!c.decided_by.empty()) s += "\n" + c.decided_by;
  return s;
}

}  // namespace diagnostics
