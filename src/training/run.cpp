/*
 * Turns the platform's sample stream into a training run's cursor, targets and scores. Run::Arrive
 * filters each sample as it arrives, moves the cursor and, during the lead, the centre, and queues
 * the filtered point. Tick and Finish take the rows the sample clock has decided, pair them in
 * order with the queued points, and hand them to Scorer::Add. Scorer holds each sample until the
 * next one, bounded by the gap limit, keeps time-weighted sums and reach state, and rebuilds the
 * current scores at every step. ViewAt reads the same state on host time for drawing.
 */
#include "training/run.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace training {

namespace {

constexpr double kPi = std::numbers::pi;

double Norm(Point p) { return std::hypot(p.x, p.y); }
Point Minus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// A uniform number in [0, 1) from the generator, the same on every platform
// (the standard distributions are not).
double Uniform(std::mt19937& rng) { return static_cast<double>(rng() >> 8) * (1.0 / 16777216.0); }

// The figure eight x = A·sin θ, y = A/2·sin 2θ: its length over one turn
// per unit of A.
double EightLength() {
  // Sums 4096 chords of the unit-amplitude curve over θ in [0, 2π). As a function-local static it
  // is computed once, on first use.
  static const double length = [] {
    double sum = 0;
    constexpr int kSteps = 4096;
    for (int i = 0; i < kSteps; ++i) {
      const double a = 2 * kPi * i / kSteps, b = 2 * kPi * (i + 1) / kSteps;
      sum += std::hypot(std::sin(b) - std::sin(a), 0.5 * (std::sin(2 * b) - std::sin(2 * a)));
    }
    return sum;
  }();
  return length;
}

}  // namespace

// Reach counts are converted to double so every item shares one value type. A kind outside the
// switch gets an empty list.
std::vector<ScoreItem> ScoreItems(Kind kind, const Scores& s) {
  switch (kind) {
    case Kind::kHold: return {{"inside_pct", "%", s.inside_pct}, {"mean_distance_mm", "mm", s.mean_distance_mm}};
    case Kind::kReach:
      return {{"targets_reached", "", static_cast<double>(s.targets_reached)},
              {"targets_shown", "", static_cast<double>(s.targets_shown)},
              {"time_to_reach_s", "s", s.time_to_reach_s},
              {"path_efficiency", "", s.path_efficiency}};
    case Kind::kTrack: return {{"rms_error_mm", "mm", s.rms_error_mm}, {"within_pct", "%", s.within_pct}};
    case Kind::kSymmetry:
      return {{"within_pct", "%", s.within_pct}, {"right_pct", "%", s.right_pct}, {"front_pct", "%", s.front_pct}};
  }
  return {};
}

// Circle: clockwise from forward, θ = v·t/A, starting in front. Eight: x =
// A·sin θ, y = A/2·sin 2θ from the centre, θ at the rate that makes the mean
// speed v. Random: two sines per axis (amplitudes 0.6 A and 0.4 A) with
// frequencies 0.5–1.5 times v/A and phases from the seed; its mean speed is
// about 0.7 v.
Point TrackTarget(const Task& task, const Level& level, double t_s) {
  const double a = task.amplitude_mm;
  const double v = level.speed_mm_s;
  switch (task.path) {
    case TrackPath::kCircle: {
      // θ = v·t/A makes the arc speed A·dθ/dt equal v. At t = 0 the point is (0, A), straight
      // ahead, and the rising sine on x turns it to the right.
      const double th = v * t_s / a;
      return {a * std::sin(th), a * std::cos(th)};
    }
    case TrackPath::kEight: {
      // One turn is A·EightLength() mm long, so θ gains 2π every A·EightLength()/v s. For example,
      // A = 100 mm and v = 50 mm/s give a turn of 2·EightLength() s.
      const double th = 2 * kPi * v * t_s / (a * EightLength());
      return {a * std::sin(th), 0.5 * a * std::sin(2 * th)};
    }
    case TrackPath::kRandom: {
      // Reseeded on every call, so one seed gives the same frequencies and phases at every t. The
      // draws alternate frequency and phase, so reordering them changes the path for a given seed.
      std::mt19937 rng(task.seed);
      double f[4], ph[4];
      for (int i = 0; i < 4; ++i) {
        f[i] = 0.5 + Uniform(rng);
        ph[i] = 2 * kPi * Uniform(rng);
      }
      const double th = v * t_s / a;
      // Starts at the centre: each sine less its value at t = 0.
      const auto wave = [&](int i, double amp) { return amp * (std::sin(f[i] * th + ph[i]) - std::sin(ph[i])) / 2; };
      return {wave(0, 0.6 * a) + wave(1, 0.4 * a), wave(2, 0.6 * a) + wave(3, 0.4 * a)};
    }
  }
  return {};
}

// ---- Scorer ---------------------------------------------------------------------

Scorer::Scorer(const Task& task, const Level& level, const Setup& setup)
    : task_(task), level_(level), setup_(setup), rng_(task.seed) {
  // Only reach keeps target state. Other kinds leave shown_ empty, which ReachTargetAt reads as no
  // target.
  if (task_.kind != Kind::kReach) return;
  // The first target shows at the task's start, the centre after it; the
  // next one is known before it shows, for the patient view.
  shown_.push_back({0, -1, NextReachTarget(false), false});
  // Point{} is the centre, as NextReachTarget(true) returns. It shows at the first target's
  // timeout unless reaching that target moves the onset earlier.
  pending_ = {task_.reach_seconds, -1, Point{}, true};
}

// Fills the per-sample state that Accumulate later weighs by its duration. Fields a kind does not
// set keep their last values, so reach samples add no distance and are never inside.
void Scorer::Evaluate(double t, Point p, Point abs, Prev& s) {
  s.t = t;
  switch (task_.kind) {
    case Kind::kHold:
      s.distance = Norm(p);
      s.inside = s.distance <= level_.target_mm;
      break;
    case Kind::kTrack:
      // Before the task starts, the distance is measured to the path's starting point.
      s.distance = Norm(Minus(p, TrackTarget(task_, level_, std::max(t, 0.0))));
      s.inside = s.distance <= level_.target_mm;
      break;
    case Kind::kSymmetry: {
      const double wx = setup_.Xmax - setup_.Xmin, wy = setup_.Ymax - setup_.Ymin;
      // Shares use absolute device coordinates, not the centred point. A zero-width layout gives
      // NaN, and a NaN right share fails the band test, so the sample is outside.
      s.right = wx > 0 ? 100 * (abs.x - setup_.Xmin) / wx : kNaN;
      s.front = wy > 0 ? 100 * (abs.y - setup_.Ymin) / wy : kNaN;
      s.inside = std::abs(s.right - task_.right_pct) <= level_.band_pct &&
                 (!task_.front_back || std::abs(s.front - task_.front_pct) <= level_.band_pct);
      break;
    }
    case Kind::kReach: break;
  }
}

void Scorer::Accumulate(const Prev& s, double from, double to) {
  from = std::max(from, 0.0);
  to = std::min({to, level_.seconds, s.t + gap_limit_s_});
  const double dt = to - from;
  // Also rejects NaN and empty or reversed spans, so time_ is positive before the divisions below.
  if (!(dt > 0)) return;
  time_ += dt;
  if (s.inside) inside_time_ += dt;
  distance_time_ += s.distance * dt;
  square_time_ += s.distance * s.distance * dt;
  right_time_ += s.right * dt;
  front_time_ += s.front * dt;
  scores_.scored_s = time_;
  // The scores are rebuilt from the sums on each call, so Current reflects every span added so
  // far.
  const double pct = 100 * inside_time_ / time_;
  switch (task_.kind) {
    case Kind::kHold:
      scores_.inside_pct = pct;
      scores_.mean_distance_mm = distance_time_ / time_;
      break;
    case Kind::kTrack:
      scores_.within_pct = pct;
      scores_.rms_error_mm = std::sqrt(square_time_ / time_);
      break;
    case Kind::kSymmetry:
      scores_.within_pct = pct;
      scores_.right_pct = right_time_ / time_;
      scores_.front_pct = front_time_ / time_;
      break;
    case Kind::kReach: break;
  }
}

// An out-target call takes the next direction (or random draws) and advances out_count_. A home
// call takes nothing.
Point Scorer::NextReachTarget(bool home) {
  if (home) return {};
  double angle = 0;
  if (task_.targets == ReachTargets::kDirections) {
    // Directions step by 45° clockwise from forward, since y = d·cos and x = d·sin below.
    angle = 2 * kPi * (out_count_ % kDirections) / kDirections;
  } else {
    angle = 2 * kPi * Uniform(rng_);
  }
  double limit = task_.distance_mm;
  if (setup_.los_mm.size() == kDirections) {
    // Between the two measured directions by the angle.
    const double at = angle / (2 * kPi / kDirections);
    const auto i = static_cast<size_t>(std::floor(at)) % kDirections;
    const double frac = at - std::floor(at);
    const double los = setup_.los_mm[i] * (1 - frac) + setup_.los_mm[(i + 1) % kDirections] * frac;
    // A zero, negative or non-finite interpolated limit falls back to distance_mm.
    if (los > 0 && std::isfinite(los)) limit = task_.los_pct / 100 * los;
  }
  double d = limit;
  // This is the second random draw, after the angle. The order of the draws fixes the sequence for
  // a given seed.
  if (task_.targets == ReachTargets::kRandom) d = limit * (0.4 + 0.6 * Uniform(rng_));
  // Keeps the whole target circle within half the view's width at this gain.
  d = std::min(d, level_.gain_mm * kViewUnits / 2 - level_.target_mm);
  ++out_count_;
  return {d * std::sin(angle), d * std::cos(angle)};
}

void Scorer::StepReach(double t, Point p) {
  // Lead samples do not touch reach state. The first task sample starts the path measure.
  if (t < 0) return;
  if (!started_target_) {
    started_target_ = true;
    onset_p_ = last_p_ = p;
  }
  // This is a loop because a gap in samples can pass more than one onset. An out-target that
  // leaves unreached is counted as shown but not reached.
  while (t >= pending_.onset) {
    if (!shown_.back().home && shown_.back().reached_at < 0) ++scores_.targets_shown;  // timed out
    shown_.push_back(pending_);
    pending_.home = !pending_.home;
    pending_.at = NextReachTarget(pending_.home);
    // The new target's timeout, counted from its own onset. Reaching the target moves this to the
    // end of the dwell.
    pending_.onset = shown_.back().onset + task_.reach_seconds;
    onset_p_ = last_p_ = p;
    // The path length restarts at each onset, so efficiency covers one target only.
    path_ = 0;
  }
  Shown& s = shown_.back();
  // A reached target waits out its dwell without adding path or scores.
  if (s.reached_at >= 0) return;
  path_ += Norm(Minus(p, last_p_));
  last_p_ = p;
  if (Norm(Minus(p, s.at)) > level_.target_mm) return;
  s.reached_at = t;
  // The next target now shows after the dwell instead of at the timeout.
  pending_.onset = t + kReachDwellS;
  // Reaching the centre only starts the dwell and adds nothing to the scores.
  if (s.home) return;
  ++scores_.targets_shown;
  ++scores_.targets_reached;
  reach_time_sum_ += t - s.onset;
  scores_.time_to_reach_s = reach_time_sum_ / scores_.targets_reached;
  // A cursor already inside at the onset has no path. It is left out of efficiency but still
  // counts toward time to reach.
  if (path_ > 0) {
    efficiency_sum_ += Norm(Minus(p, onset_p_)) / path_;
    ++efficiency_n_;
    scores_.path_efficiency = efficiency_sum_ / efficiency_n_;
  }
}

// Times must rise strictly, so equal or earlier samples are dropped. Each new sample closes the
// previous one's span, which means scores trail the newest sample.
void Scorer::Add(double t_s, double x, double y) {
  if (done_ || !std::isfinite(t_s)) return;
  if (have_prev_ && !(t_s > prev_.t)) return;
  if (have_prev_) Accumulate(prev_, prev_.t, t_s);
  // The sample at or past the end only closes the last span and is never evaluated.
  if (t_s >= level_.seconds) {
    done_ = true;
    // A target still waiting at the end was not shown in full.
    return;
  }
  const Point abs{x, y};
  const Point p = Minus(abs, centre_);
  // StepReach runs before Evaluate, and both get the centred point.
  if (task_.kind == Kind::kReach) StepReach(t_s, p);
  Evaluate(t_s, p, abs, prev_);
  have_prev_ = true;
}

// Holds the last sample to the task's end, still clipped by the gap limit in Accumulate. Calling
// it again, or after Done, does nothing.
void Scorer::Finish() {
  if (done_) return;
  done_ = true;
  if (have_prev_) Accumulate(prev_, prev_.t, level_.seconds);
}

bool Scorer::ReachTargetAt(double t_s, ReachTarget& out) const {
  // ViewAt may ask for times the scorer has not reached yet. The next target is already known
  // then, and it answers once its onset has passed.
  if (!shown_.empty() && t_s >= pending_.onset) {
    out.at = pending_.at;
    out.home = pending_.home;
    out.reached = false;
    return true;
  }
  // Walks backwards to find the latest target showing at t_s. The target counts as reached only if
  // reaching came at or before t_s.
  for (size_t i = shown_.size(); i-- > 0;) {
    if (shown_[i].onset <= t_s) {
      out.at = shown_[i].at;
      out.home = shown_[i].home;
      out.reached = shown_[i].reached_at >= 0 && shown_[i].reached_at <= t_s;
      return true;
    }
  }
  return false;
}

// ---- Run ------------------------------------------------------------------------

Run::Run(const Task& task, const Level& level, const Setup& setup)
    : task_(task), level_(level), setup_(setup), scorer_(task, level, setup), filter_(balance::LiveOptions{0}) {
  // Without a configured rate, period_ms_ keeps its 10 ms default and the clock gets a hint of 0.
  const double rate = setup.rate_hz > 0 ? balance::PlatformRate(setup.rate_hz) : 0;
  if (rate > 0 && std::isfinite(rate)) period_ms_ = 1000 / rate;
  clock_.SetRateHint(rate);
  // For example, a 10 ms period gives 25 ms, and periods under 6 ms give the 15 ms floor. The
  // result is converted to seconds.
  scorer_.SetGapLimit(std::max(2.5 * period_ms_, 15.0) / 1000);
  // As the session recorder: at most 1000 rows a second.
  max_rows_ = static_cast<size_t>((task.lead_seconds + level.seconds) * 1000) + 1000;
}

Run::~Run() = default;

void Run::Arrive(const balance::StreamRow& row) {
  // Rows with a non-finite time or position reach neither the filter nor the clock.
  if (done_ || !std::isfinite(row.host_ms) || !std::isfinite(row.x) || !std::isfinite(row.y)) return;
  if (!have_first_) {
    have_first_ = true;
    first_host_ = row.host_ms;
  } else {
    // The filter steps on the counter's time: arrivals come in bunches.
    const double steps = row.N > last_N_ ? std::min(static_cast<double>(row.N - last_N_), 1e6) : 1;
    filter_t_ += steps * period_ms_;
  }
  last_N_ = row.N;
  filter_.Add({filter_t_, row.w, row.x, row.y});
  // Until the filter has output, the cursor keeps its last value, {0, 0} at first.
  if (!filter_.Trail().empty()) cursor_ = {filter_.Trail().back().x, filter_.Trail().back().y};
  ++arrived_;
  // One point is queued per arrival. Score pairs them, in order, with the rows the clock releases.
  filtered_.push_back(cursor_);
  clock_.Push(row);
  if (!centre_fixed_) {
    // The centre is the running mean of the cursor over arrivals within lead_seconds of the first
    // one, by host time. The first later arrival freezes it.
    if (row.host_ms - first_host_ < task_.lead_seconds * 1000) {
      lead_sx_ += cursor_.x;
      lead_sy_ += cursor_.y;
      ++lead_n_;
      scorer_.SetCentre({lead_sx_ / static_cast<double>(lead_n_), lead_sy_ / static_cast<double>(lead_n_)});
    } else {
      centre_fixed_ = true;
    }
  }
}

void Run::Score(const std::vector<balance::StreamRow>& timed) {
  for (const balance::StreamRow& r : timed) {
    // Pairing stops when no filtered point is left.
    if (filtered_.empty()) break;
    const Point f = filtered_.front();
    filtered_.pop_front();
    if (done_) continue;
    if (!have_t0_) {
      have_t0_ = true;
      first_t_ = r.t_ms;
    }
    // The first decided row starts the lead, so t runs from -lead_seconds. For example, with a 3 s
    // lead, a row 4.5 s after the first gives t = 1.5 s.
    const double t = (r.t_ms - first_t_) / 1000 - task_.lead_seconds;
    scorer_.Add(t, f.x, f.y);
    // The row at or past the end closes the run as complete and is not stored.
    if (scorer_.Done()) {
      done_ = true;
      complete_ = true;
      break;
    }
    // Rows past max_rows_ are still scored but not kept.
    if (rows_.size() < max_rows_) rows_.push_back(r);
  }
}

void Run::Tick(double now_ms) {
  if (done_) return;
  // Cleared and reused each call, and it holds only the rows the clock has decided by now_ms.
  timed_.clear();
  clock_.Take(timed_, now_ms);
  Score(timed_);
}

// Freezes the centre, scores every row still held, and holds the last sample to the end. complete_
// stays false unless the flushed rows reached the task's end.
void Run::Finish() {
  if (done_) return;
  centre_fixed_ = true;
  timed_.clear();
  clock_.Flush(timed_);
  Score(timed_);
  if (!done_) scorer_.Finish();
  done_ = true;
}

View Run::ViewAt(double now_ms) const {
  View v;
  const Point centre = scorer_.Centre();
  v.cursor = Minus(cursor_, centre);
  // Uses host time since the first arrival, so phase and progress advance between Ticks and can
  // run ahead of the scores.
  const double t = have_first_ ? (now_ms - first_host_) / 1000 - task_.lead_seconds : -task_.lead_seconds;
  v.phase = done_ ? View::Phase::kDone : t < 0 ? View::Phase::kLead : View::Phase::kTask;
  v.progress = std::clamp(t / level_.seconds, 0.0, 1.0);
  v.target_mm = level_.target_mm;
  const double wx = setup_.Xmax - setup_.Xmin, wy = setup_.Ymax - setup_.Ymin;
  // Shares come from the absolute filtered cursor. A zero-width layout leaves the default of 50.
  if (wx > 0) v.right_pct = 100 * (cursor_.x - setup_.Xmin) / wx;
  if (wy > 0) v.front_pct = 100 * (cursor_.y - setup_.Ymin) / wy;
  if (v.phase != View::Phase::kTask) {
    // The lead: the centre to stand on (hold, reach, track).
    v.has_target = task_.kind == Kind::kHold;
    return v;
  }
  switch (task_.kind) {
    case Kind::kHold: v.has_target = true; break;
    case Kind::kTrack:
      v.has_target = true;
      v.target = TrackTarget(task_, level_, t);
      break;
    case Kind::kReach: {
      Scorer::ReachTarget rt;
      if (scorer_.ReachTargetAt(t, rt)) {
        v.has_target = true;
        v.target = rt.at;
        v.reached = rt.reached;
        v.home = rt.home;
      }
      break;
    }
    case Kind::kSymmetry: break;
  }
  return v;
}

}  // namespace training
