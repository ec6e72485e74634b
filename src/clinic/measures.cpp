/*
 * Derives the clinic's measures from a trial's samples and combines them across attempts and
 * sessions. TrialMeasures runs the sway analysis and adds the load split from the platform's
 * limits. For a limits-of-stability trial it also runs AnalyzeLos on each target. Summarize
 * combines per-condition attempt means into a protocol's summary items. NoiseSum, Mdc95 and Judge
 * turn repeated attempts into SEM and MDC95 and classify a change between sessions. kMeasures
 * gives each measure's unit, decimals and whether it is a limits-of-stability measure; FindMeasure
 * and Summarize read it.
 */
#include "clinic/measures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace clinic {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
// Smoothing of the los trajectory and the window of its baseline (ms).
constexpr double kSmoothMs = 100;
constexpr double kBaselineMs = 250;
// Movement onset from the speed toward the target (see AnalyzeLos in
// measures.h): the threshold over the baseline speed's mean in its standard
// deviations, at least kOnsetMinSpeed; held for kOnsetHoldMs.
constexpr double kOnsetSd = 3;
// A floor for the onset rise, so a very still baseline with a tiny deviation does not trigger on
// noise.
constexpr double kOnsetMinSpeed = 20;  // mm/s
constexpr double kOnsetHoldMs = 100;
constexpr double kOnsetBackFraction = 0.8;
// Speed toward the target over this span (ms); the primary movement ends
// where it falls below this fraction of its peak.
constexpr double kSpeedMs = 40;
constexpr double kEndSpeedFraction = 0.1;

// Each entry is a name, a unit, a number of decimals and the los flag. Los measures also exist per
// direction as "name.direction".
const std::vector<MeasureInfo> kMeasures = {
    {"ellipse_area", "mm2", 1, false},
    {"mean_velocity", "mm/s", 2, false},
    {"mean_velocity_ml", "mm/s", 2, false},
    {"mean_velocity_ap", "mm/s", 2, false},
    {"rms", "mm", 2, false},
    {"rms_ml", "mm", 2, false},
    {"rms_ap", "mm", 2, false},
    {"path_length", "mm", 1, false},
    {"mean_distance", "mm", 2, false},
    {"sway_area_per_second", "mm2/s", 2, false},
    {"mean_frequency", "Hz", 3, false},
    {"load_left", "%", 1, false},
    {"load_right", "%", 1, false},
    {"load_front", "%", 1, false},
    {"load_back", "%", 1, false},
    {"reaction_time", "s", 2, true},
    {"movement_velocity", "mm/s", 1, true},
    {"endpoint_excursion", "%", 1, true},
    {"max_excursion", "%", 1, true},
    {"directional_control", "%", 1, true},
};

}  // namespace

// Indexed by a target's direction: LosSchedule places direction d at d × 360 / kLosDirections
// degrees clockwise from forward.
const char* const kLosDirectionNames[kLosDirections] = {"forward", "forward-right", "right", "back-right",
                                                        "back",    "back-left",     "left",  "forward-left"};

const std::vector<MeasureInfo>& Measures() { return kMeasures; }

// A dotted name is a base and a direction. "max_excursion.left" finds max_excursion, while
// "rms.left" gives null because rms is not a los measure. An unknown direction also gives null.
const MeasureInfo* FindMeasure(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  for (const MeasureInfo& m : kMeasures) {
    if (base != m.name) continue;
    if (dot == std::string_view::npos) return &m;
    if (!m.los) return nullptr;
    const std::string_view dir = name.substr(dot + 1);
    for (const char* d : kLosDirectionNames) {
      if (dir == d) return &m;
    }
    return nullptr;
  }
  return nullptr;
}

// ---- limits of stability ---------------------------------------------------------

std::vector<LosTarget> LosSchedule(const Condition& c) {
  std::vector<LosTarget> out;
  // Targets follow a fixed timeline: the lead, then for each direction the shown time and a return
  // pause. Example: lead 2 s, target 5 s, return 3 s gives shown/hidden at 2000/7000 ms, then
  // 10000/15000 ms.
  double t = c.lead_seconds * 1000;
  for (int d = 0; d < kLosDirections; ++d) {
    const double angle = d * 2 * kPi / kLosDirections;  // clockwise from forward
    LosTarget target;
    target.direction = d;
    // x (mediolateral) uses sin and y (anteroposterior) uses cos. Direction 0 sits at (0,
    // target_ap_mm) and direction 2, at 90 degrees, at (target_ml_mm, 0). Unequal distances place
    // the targets on an ellipse.
    target.x_mm = c.target_ml_mm * std::sin(angle);
    target.y_mm = c.target_ap_mm * std::cos(angle);
    // sin(π) and cos(π/2) are not exactly zero in floating point, so tiny residues are snapped to
    // 0.
    if (std::fabs(target.x_mm) < 1e-9) target.x_mm = 0;
    if (std::fabs(target.y_mm) < 1e-9) target.y_mm = 0;
    target.shown_ms = t;
    t += c.target_seconds * 1000;
    target.hidden_ms = t;
    t += c.return_seconds * 1000;
    out.push_back(target);
  }
  return out;
}

int TargetAt(const std::vector<LosTarget>& targets, double t_ms) {
  for (size_t i = 0; i < targets.size(); ++i) {
    // Each window is half-open, [shown_ms, hidden_ms). The result is -1 between targets or outside
    // all of them.
    if (t_ms >= targets[i].shown_ms && t_ms < targets[i].hidden_ms) return static_cast<int>(i);
  }
  return -1;
}

std::vector<LosDirection> AnalyzeLos(const std::vector<balance::Sample>& samples, const std::vector<LosTarget>& targets) {
  // The samples in time order with finite values.
  std::vector<balance::Sample> s;
  s.reserve(samples.size());
  for (const balance::Sample& v : samples) {
    // Samples that go back in time or repeat a time are dropped, not sorted. This leaves s
    // strictly increasing, which the lower_bound searches and the sliding windows rely on.
    if (std::isfinite(v.t_ms) && std::isfinite(v.x) && std::isfinite(v.y) && (s.empty() || v.t_ms > s.back().t_ms)) {
      s.push_back(v);
    }
  }
  // Centred moving average over kSmoothMs (two pointers, O(n)).
  std::vector<double> sx(s.size()), sy(s.size());
  {
    size_t lo = 0, hi = 0;
    double ax = 0, ay = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      // The window is every sample within ±50 ms of sample i. Both bounds only move forward as i
      // grows, and sample i is always inside, so n is at least 1.
      while (hi < s.size() && s[hi].t_ms <= s[i].t_ms + kSmoothMs / 2) {
        ax += s[hi].x;
        ay += s[hi].y;
        ++hi;
      }
      while (s[lo].t_ms < s[i].t_ms - kSmoothMs / 2) {
        ax -= s[lo].x;
        ay -= s[lo].y;
        ++lo;
      }
      const double n = static_cast<double>(hi - lo);
      sx[i] = ax / n;
      sy[i] = ay / n;
    }
  }
  std::vector<LosDirection> out;
  for (const LosTarget& target : targets) {
    LosDirection d;
    d.reaction_time_s = d.movement_velocity_mm_s = d.endpoint_excursion_pct = d.max_excursion_pct =
        d.directional_control_pct = kNaN;
    const double D = std::hypot(target.x_mm, target.y_mm);
    const auto first = std::lower_bound(s.begin(), s.end(), target.shown_ms,
                                        [](const balance::Sample& a, double t) { return a.t_ms < t; });
    const auto last = std::lower_bound(first, s.end(), target.hidden_ms,
                                       [](const balance::Sample& a, double t) { return a.t_ms < t; });
    const size_t i0 = static_cast<size_t>(first - s.begin());
    const size_t i1 = static_cast<size_t>(last - s.begin());
    // A target at the centre (D zero or NaN), or one with no samples while it is shown, keeps
    // every measure NaN.
    if (!(D > 0) || i0 >= i1) {
      out.push_back(d);
      continue;
    }
    // Baseline: the mean over the 250 ms before the target; the first
    // sample of its time when there is none.
    double bx = 0, by = 0;
    size_t nb = 0;
    for (size_t i = i0; i-- > 0 && s[i].t_ms >= target.shown_ms - kBaselineMs;) {
      bx += sx[i];
      by += sy[i];
      ++nb;
    }
    if (nb > 0) {
      bx /= static_cast<double>(nb);
      by /= static_cast<double>(nb);
    } else {
      bx = sx[i0];
      by = sy[i0];
    }
    // (ux, uy) is the unit vector toward the target. along is the displacement from the baseline
    // projected onto it, and across is the signed perpendicular. Example: a target at (0, 100)
    // gives u = (0, 1), so along is the forward shift and across is minus the sideways shift.
    const double ux = target.x_mm / D, uy = target.y_mm / D;
    const auto along = [&](size_t i) { return (sx[i] - bx) * ux + (sy[i] - by) * uy; };
    const auto across = [&](size_t i) { return -(sx[i] - bx) * uy + (sy[i] - by) * ux; };

    double max_p = -std::numeric_limits<double>::infinity();
    for (size_t i = i0; i < i1; ++i) {
      const double p = along(i);
      if (p > max_p) {
        max_p = p;
        d.max_x_mm = sx[i] - bx;
        d.max_y_mm = sy[i] - by;
      }
    }
    // Example: a peak projection of 80 mm toward a 100 mm target gives 80%. The value can exceed
    // 100 or be negative.
    d.max_excursion_pct = 100 * max_p / D;

    // Speed toward the target, a central difference over kSpeedMs.
    const auto centred_speed = [&](size_t i) {
      size_t a = i, b = i;
      while (a > 0 && s[a].t_ms > s[i].t_ms - kSpeedMs / 2) --a;
      while (b + 1 < s.size() && s[b].t_ms < s[i].t_ms + kSpeedMs / 2) ++b;
      // The difference between the samples nearest ±20 ms of i, in mm/s, since the ms gap is
      // divided by 1000. It is 0 when i has no neighbour on either side.
      return b > a ? (along(b) - along(a)) / ((s[b].t_ms - s[a].t_ms) / 1000) : 0.0;
    };
    // The baseline speed: mean and deviation over the baseline window.
    double mu = 0, sd = 0;
    {
      std::vector<double> base;
      // Baseline speeds come from the same 250 ms before the target as the position baseline.
      for (size_t i = i0; i-- > 0 && s[i].t_ms >= target.shown_ms - kBaselineMs;) base.push_back(centred_speed(i));
      if (!base.empty()) {
        for (double v : base) mu += v;
        mu /= static_cast<double>(base.size());
        for (double v : base) sd += (v - mu) * (v - mu);
        sd = std::sqrt(sd / static_cast<double>(base.size()));
      }
    }
    const double base = std::max(mu, 0.0);
    // The threshold is max(mean, 0) + max(3 SD, 20 mm/s). Example: mean 4 mm/s with SD 5 gives 4 +
    // 20 = 24 mm/s; with SD 10 it gives 4 + 30 = 34.
    const double rise = std::max(kOnsetSd * sd, kOnsetMinSpeed);
    // The first sample from which the speed stays above the threshold for
    // the hold time.
    size_t onset = i1;
    // run marks the first sample of the current stretch above the threshold, and any dip moves it
    // past the dip. The onset is taken once a sample lies at least 100 ms after s[run] with every
    // sample between above the threshold.
    for (size_t i = i0, run = i0; i < i1; ++i) {
      if (centred_speed(i) < base + rise) {
        run = i + 1;
        continue;
      }
      if (s[i].t_ms - s[run].t_ms >= kOnsetHoldMs) {
        onset = run;
        break;
      }
    }
    // With no sustained movement only the maximum excursion is set; the other measures stay NaN.
    if (onset == i1) {
      out.push_back(d);
      continue;
    }
    // A movement from rest speeds up about as the square of its time, so
    // the threshold is crossed late: the onset lies before the crossing by
    // kOnsetBackFraction of the time the speed takes from there to four
    // times the rise (1 for a pure square; less with the sway's own speed
    // and the smoothing, which bring the crossing forward).
    double onset_ms = s[onset].t_ms;
    for (size_t i = onset; i < i1; ++i) {
      if (centred_speed(i) >= base + 4 * rise) {
        // Example: a crossing at 600 ms, with four times the rise reached at 700 ms, gives 600 −
        // 0.8 × 100 = 520 ms, never earlier than the target's appearance. If four times the rise
        // is never reached, the crossing time itself is kept.
        onset_ms = std::max(s[onset].t_ms - kOnsetBackFraction * (s[i].t_ms - s[onset].t_ms), target.shown_ms);
        break;
      }
    }
    d.reaction_time_s = (onset_ms - target.shown_ms) / 1000;
    // The end of the primary movement: after its peak speed toward the
    // target, the first sample where that speed falls below a tenth of it.
    const auto speed = [&](size_t i) {
      // A forward difference over 40 ms that stops at the target window's last sample, so that
      // last sample's speed is 0.
      size_t j = i;
      while (j + 1 < i1 && s[j].t_ms < s[i].t_ms + kSpeedMs) ++j;
      return j > i ? (along(j) - along(i)) / ((s[j].t_ms - s[i].t_ms) / 1000) : 0.0;
    };
    size_t peak = onset;
    // peak_speed starts at 0, so with no positive speed the peak stays at the onset. The end is
    // then the first sample from the onset with a speed of 0 or less.
    double peak_speed = 0;
    std::vector<double> v(i1 - onset);
    for (size_t i = onset; i < i1; ++i) {
      v[i - onset] = speed(i);
      if (v[i - onset] > peak_speed) {
        peak_speed = v[i - onset];
        peak = i;
      }
    }
    // If the speed never falls to a tenth of its peak, the movement ends at the last sample while
    // the target is shown.
    size_t end = i1 - 1;
    for (size_t i = peak; i < i1; ++i) {
      if (v[i - onset] <= kEndSpeedFraction * peak_speed) {
        end = i;
        break;
      }
    }
    const double pe = along(end);
    d.endpoint_excursion_pct = 100 * pe / D;
    if (pe > 0) {
      double off = 0;
      for (size_t i = onset + 1; i <= end; ++i) off += std::fabs(across(i) - across(i - 1));
      // This is forward progress minus the total sideways path, over the progress. Example: an
      // endpoint of 90 mm with 9 mm of sideways path gives 90%. With pe of 0 or less, directional
      // control and movement velocity stay NaN.
      d.directional_control_pct = 100 * (pe - off) / pe;
      size_t i5 = end, i95 = end;
      // The 5% crossing is searched from the target's first sample, not from the onset, and the
      // 95% crossing from there. Either one defaults to end when it is not found.
      for (size_t i = i0; i <= end; ++i) {
        if (along(i) >= 0.05 * pe) {
          i5 = i;
          break;
        }
      }
      for (size_t i = i5; i <= end; ++i) {
        if (along(i) >= 0.95 * pe) {
          i95 = i;
          break;
        }
      }
      const double dt = (s[i95].t_ms - s[i5].t_ms) / 1000;
      // The 90% of pe between the crossings, per second. Example: pe 100 mm crossed at 1.2 s and
      // 1.7 s gives 90 / 0.5 = 180 mm/s. When both crossings fall on one sample, dt is 0 and the
      // velocity stays NaN.
      if (dt > 0) d.movement_velocity_mm_s = 0.9 * pe / dt;
    }
    out.push_back(d);
  }
  return out;
}

// ---- one trial -------------------------------------------------------------------------

MeasureMap TrialMeasures(const std::vector<balance::Sample>& samples, const TrialContext& ctx, balance::Result* result,
                         std::vector<LosDirection>* los) {
  MeasureMap m;
  // The sway analysis gets every sample as given; only AnalyzeLos drops out-of-order or non-finite
  // ones.
  const balance::Result r = balance::Analyze(samples, ctx.options);
  m["ellipse_area"] = r.ellipse.area_mm2;
  m["mean_velocity"] = r.mean_velocity_mm_s.total;
  m["mean_velocity_ml"] = r.mean_velocity_mm_s.ml;
  m["mean_velocity_ap"] = r.mean_velocity_mm_s.ap;
  m["rms"] = r.rms_mm.total;
  m["rms_ml"] = r.rms_mm.ml;
  m["rms_ap"] = r.rms_mm.ap;
  m["path_length"] = r.path_length_mm.total;
  m["mean_distance"] = r.mean_distance_mm;
  m["sway_area_per_second"] = r.sway_area_per_second_mm2_s;
  m["mean_frequency"] = r.mean_frequency_hz;

  const double width = ctx.Xmax - ctx.Xmin;
  const double depth = ctx.Ymax - ctx.Ymin;
  // The load keys are set only when both platform spans are positive and finite and some sample
  // has positive weight; otherwise they are absent from the map.
  if (std::isfinite(width) && std::isfinite(depth) && width > 0 && depth > 0) {
    double sw = 0, right = 0, front = 0;
    for (const balance::Sample& s : samples) {
      if (!(std::isfinite(s.w) && std::isfinite(s.x) && std::isfinite(s.y)) || s.w <= 0) continue;
      sw += s.w;
      // Each sample adds its weight times its relative position between the limits. Example: Xmin
      // −200, Xmax 200 and x = 40 give 240 / 400 = 0.6, so with every sample there, load_right is
      // 60% and load_left 40%.
      right += s.w * (s.x - ctx.Xmin) / width;
      front += s.w * (s.y - ctx.Ymin) / depth;
    }
    if (sw > 0) {
      m["load_right"] = 100 * right / sw;
      m["load_left"] = 100 - m["load_right"];
      m["load_front"] = 100 * front / sw;
      m["load_back"] = 100 - m["load_front"];
    }
  }

  if (ctx.task == Task::kLos) {
    const std::vector<LosDirection> dirs = AnalyzeLos(samples, ctx.targets);
    static const char* const kNames[] = {"reaction_time", "movement_velocity", "endpoint_excursion", "max_excursion",
                                         "directional_control"};
    // AnalyzeLos returns one entry per target in the same order, so ctx.targets[i] is the target
    // of dirs[i]. Keys look like "reaction_time.left", and the plain key is the mean over
    // directions, ignoring NaN.
    for (size_t k = 0; k < 5; ++k) {
      std::vector<double> all;
      for (size_t i = 0; i < dirs.size(); ++i) {
        const LosDirection& d = dirs[i];
        const double v = k == 0 ? d.reaction_time_s
                         : k == 1 ? d.movement_velocity_mm_s
                         : k == 2 ? d.endpoint_excursion_pct
                         : k == 3 ? d.max_excursion_pct
                                  : d.directional_control_pct;
        const int dir = ctx.targets[i].direction;
        // Two targets with the same direction write the same key, and the later one's value is
        // kept.
        if (dir >= 0 && dir < kLosDirections) m[std::string(kNames[k]) + "." + kLosDirectionNames[dir]] = v;
        all.push_back(v);
      }
      m[kNames[k]] = Mean(all);
    }
    if (los != nullptr) *los = dirs;
  }
  // result is filled whenever given; los is filled only for a limits-of-stability task.
  if (result != nullptr) *result = r;
  return m;
}

// ---- summary -----------------------------------------------------------------------------

double Mean(const std::vector<double>& v) {
  double sum = 0;
  size_t n = 0;
  for (double x : v) {
    // Non-finite values are ignored, so an empty or all-NaN list gives NaN.
    if (std::isfinite(x)) {
      sum += x;
      ++n;
    }
  }
  return n > 0 ? sum / static_cast<double>(n) : kNaN;
}

// Attempts of the condition that lack the measure are skipped, not counted as NaN.
double ConditionMean(const std::vector<AttemptMeasures>& attempts, std::string_view condition, std::string_view measure) {
  std::vector<double> v;
  for (const AttemptMeasures& a : attempts) {
    if (a.condition != condition) continue;
    const auto it = a.values.find(std::string(measure));
    if (it != a.values.end()) v.push_back(it->second);
  }
  return Mean(v);
}

namespace {

double Quotient(double closed, double open) {
  // Example: a closed mean of 300 over an open mean of 200 gives 1.5. An open mean of 0 gives NaN.
  return std::isfinite(closed) && std::isfinite(open) && open != 0 ? closed / open : kNaN;
}

}  // namespace

std::vector<SummaryItem> Summarize(const Protocol& p, const std::vector<AttemptMeasures>& attempts,
                                   const SkipReasons& skipped) {
  std::vector<SummaryItem> out;
  const auto add = [&](std::string key, std::string condition, std::string measure, double v) {
    out.push_back({std::move(key), std::move(condition), std::move(measure), v, {}, {}});
  };
  // A value over these conditions: incomplete while one has no attempt.
  const auto over = [&](std::string key, std::string measure, double v, const std::vector<const Condition*>& of) {
    // The item has no condition. The first listed condition with no attempt at all makes the value
    // NaN and is recorded with its skip reason, if one is known; later missing conditions are not
    // recorded.
    add(std::move(key), {}, std::move(measure), v);
    for (const Condition* c : of) {
      const bool kept = std::any_of(attempts.begin(), attempts.end(),
                                    [&](const AttemptMeasures& a) { return a.condition == c->name; });
      if (kept) continue;
      SummaryItem& i = out.back();
      i.value = std::numeric_limits<double>::quiet_NaN();
      i.missing = c->name;
      const auto it = skipped.find(c->name);
      if (it != skipped.end()) i.missing_reason = it->second;
      break;
    }
  };
  std::vector<const Condition*> all, los;
  for (const Condition& c : p.conditions) {
    all.push_back(&c);
    if (c.task == Task::kLos) los.push_back(&c);
  }
  if (p.summary == "romberg") {
    // The first eyes-open and eyes-closed conditions on the same surface.
    const Condition* open = nullptr;
    const Condition* closed = nullptr;
    for (const Condition& c : p.conditions) {
      // The Romberg pair is the first eyes-open condition and the first eyes-closed one on the
      // same surface. Example: [firm open, foam open, firm closed] pairs firm open with firm
      // closed. Without both, no Romberg items are added.
      if (!c.eyes_closed && open == nullptr) open = &c;
    }
    for (const Condition& c : p.conditions) {
      if (c.eyes_closed && closed == nullptr && open != nullptr && c.foam == open->foam) closed = &c;
    }
    if (open != nullptr && closed != nullptr) {
      for (const char* m : {"ellipse_area", "mean_velocity", "rms"}) {
        over(std::string("romberg.") + m, m,
             Quotient(ConditionMean(attempts, closed->name, m), ConditionMean(attempts, open->name, m)), {open, closed});
      }
    }
  } else if (p.summary == "mctsib") {
    // One item per condition, then a composite that is the mean of the condition means. The
    // composite is NaN while any condition has no attempt.
    for (const char* m : {"mean_velocity", "ellipse_area"}) {
      std::vector<double> means;
      for (const Condition& c : p.conditions) {
        const double v = ConditionMean(attempts, c.name, m);
        add("mctsib." + c.name + "." + m, c.name, m, v);
        means.push_back(v);
      }
      over(std::string("mctsib.composite.") + m, m, Mean(means), all);
    }
  } else if (p.summary == "symmetry") {
    // The mean over conditions of each condition's mean load.
    for (const char* m : {"load_left", "load_right", "load_front", "load_back"}) {
      std::vector<double> v;
      for (const Condition& c : p.conditions) v.push_back(ConditionMean(attempts, c.name, m));
      over(std::string("symmetry.") + m, m, Mean(v), all);
    }
  } else if (p.summary == "los") {
    // For each los measure, one item per direction and a composite. Keys read
    // "los.left.reaction_time", while the measure read is "reaction_time.left". A summary name not
    // handled here yields no items.
    for (const MeasureInfo& info : Measures()) {
      if (!info.los) continue;
      for (const char* dir : kLosDirectionNames) {
        std::vector<double> v;
        for (const Condition& c : p.conditions) {
          if (c.task == Task::kLos) v.push_back(ConditionMean(attempts, c.name, std::string(info.name) + "." + dir));
        }
        over(std::string("los.") + dir + "." + info.name, std::string(info.name) + "." + dir, Mean(v), los);
      }
      std::vector<double> v;
      for (const Condition& c : p.conditions) {
        if (c.task == Task::kLos) v.push_back(ConditionMean(attempts, c.name, info.name));
      }
      over(std::string("los.composite.") + info.name, info.name, Mean(v), los);
    }
  }
  return out;
}

// ---- noise and change ----------------------------------------------------------------------

double Mdc95(double sem) { return 1.96 * std::sqrt(2.0) * sem; }

// Non-finite values are dropped, and a session with fewer than two left adds nothing. Each kept
// session adds its squared deviations from its own mean and n − 1 degrees of freedom. Example:
// attempts 10, 12, 14 give a mean of 12, a sum of 8 and 2 degrees of freedom.
void NoiseSum::Add(const std::vector<double>& values) {
  std::vector<double> v;
  for (double x : values) {
    if (std::isfinite(x)) v.push_back(x);
  }
  if (v.size() < 2) return;
  const double mean = Mean(v);
  for (double x : v) ss_ += (x - mean) * (x - mean);
  dof_ += v.size() - 1;
  ++sessions_;
}

Noise NoiseSum::Get() const {
  Noise n;
  n.dof = dof_;
  n.sessions = sessions_;
  // The SEM is the square root of the pooled sum over the degrees of freedom. Example: 8 over 2
  // gives an SEM of 2, and MDC95 = 1.96 × √2 × 2 ≈ 5.54. Without any degrees of freedom both are
  // NaN, which makes Judge return unknown.
  n.sem = dof_ > 0 ? std::sqrt(ss_ / static_cast<double>(dof_)) : kNaN;
  n.mdc95 = Mdc95(n.sem);
  return n;
}

Noise NoiseOf(const std::vector<std::vector<double>>& sessions) {
  NoiseSum sum;
  for (const std::vector<double>& values : sessions) sum.Add(values);
  return sum.Get();
}

Change Judge(double before, double after, const Noise& noise) {
  if (!std::isfinite(before) || !std::isfinite(after) || !std::isfinite(noise.mdc95)) return Change::kUnknown;
  // The comparison is strict, so a change exactly equal to the MDC95 is within noise.
  return std::fabs(after - before) > noise.mdc95 ? Change::kReal : Change::kWithinNoise;
}

const char* ChangeWord(Change c) {
  switch (c) {
    case Change::kReal: return "real";
    case Change::kWithinNoise: return "within-noise";
    default: return "unknown";
  }
}

}  // namespace clinic
