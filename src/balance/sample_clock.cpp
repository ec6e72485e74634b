// The platform's sample clock: times from the sample counter and the
// platform's period, anchored to the host's arrival times.
//
// For each sample k, with the period P and the time t of the last sample
// placed, the predicted time is pred = t + (N_k - N)·P and its lag is
// host_k - pred. The floor of the lags over the samples that arrived within
// kLookAheadMs of sample k is what the platform's clock says about k: a late
// delivery raises single lags but not the floor of what came right after it;
// time that passed without samples raises the floor for good. A floor that
// jumps by more than the bound is a pause: the clock moves on by the jump.
//
// The period comes from the arrivals: a first estimate from the lower
// envelope of the first second, then the minimum lag of each second (block)
// is kept, and while every segment's block minima lie within half the bound
// of a line with the platform's nominal period, that period is used; once
// they do not, the least-squares slope of the block minima (one slope for
// all segments) is.
#include <algorithm>
#include <cmath>
#include <vector>

#include "balance/balance.h"

namespace balance {

namespace {

constexpr double kSnapTolerance = 0.02;
constexpr double kEstimateSpanMs = 1000;
constexpr double kBlockMs = 1000;
constexpr double kFallbackPeriodMs = 10;
// At most this many later samples are looked at for one sample's time (a
// burst of arrivals in one instant must not make the placing quadratic).
constexpr size_t kMaxWindowRows = 4096;

// A jump of the lag floor above this is a pause.
double BoundMs(double period_ms) { return PauseLimitMs(period_ms); }

// to - from as a double: counters from a file may be any 64-bit numbers.
double Span(int64_t from, int64_t to) { return static_cast<double>(to) - static_cast<double>(from); }

double NearestPlatformRate(double hz) {
  double best = kPlatformRatesHz[0];
  for (const double r : kPlatformRatesHz) {
    if (std::abs(r - hz) < std::abs(best - hz)) best = r;
  }
  return best;
}

// Sums of the block minima of one segment, relative to its first block.
struct SegmentFit {
  size_t blocks = 0;
  double n0 = 0, h0 = 0;
  double sn = 0, sh = 0, snn = 0, snh = 0;
  double nominal_lag_min = 0, nominal_lag_max = 0;

  void Add(double n, double h, double nominal_period) {
    if (blocks == 0) {
      n0 = n;
      h0 = h;
    }
    const double dn = n - n0;
    const double dh = h - h0;
    ++blocks;
    sn += dn;
    sh += dh;
    snn += dn * dn;
    snh += dn * dh;
    const double lag = dh - dn * nominal_period;
    if (blocks == 1) {
      nominal_lag_min = nominal_lag_max = lag;
    } else {
      nominal_lag_min = std::min(nominal_lag_min, lag);
      nominal_lag_max = std::max(nominal_lag_max, lag);
    }
  }
  double Sxx() const { return blocks > 0 ? snn - sn * sn / static_cast<double>(blocks) : 0; }
  double Sxy() const { return blocks > 0 ? snh - sn * sh / static_cast<double>(blocks) : 0; }
};

// A queue read from its front: a vector and the index of the front, so that
// any held element is one index away, and a pass over all of them can be
// taken back (Rewind) without a copy. Popped elements are let go when the
// popped part is at least half the vector.
template <class T>
class FrontQueue {
 public:
  bool empty() const { return head_ == v_.size(); }
  size_t size() const { return v_.size() - head_; }
  const T& front() const { return v_[head_]; }
  const T& back() const { return v_.back(); }
  const T& operator[](size_t i) const { return v_[head_ + i]; }
  // The element popped last; valid until the next push_back.
  T& popped() { return v_[head_ - 1]; }
  void push_back(const T& x) {
    if (head_ >= kCompactAt && 2 * head_ >= v_.size()) {
      v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    v_.push_back(x);
  }
  void pop_front() { ++head_; }
  void pop_back() { v_.pop_back(); }
  void clear() {
    v_.clear();
    head_ = 0;
  }
  // Every element at once (the queue empty before).
  void Adopt(std::vector<T>&& v) {
    v_ = std::move(v);
    head_ = 0;
  }
  // Every element, popped or not; the queue is left empty.
  std::vector<T> Release() {
    head_ = 0;
    return std::move(v_);
  }
  size_t head() const { return head_; }
  // The front back at `head`, a value head() gave with nothing pushed since.
  void Rewind(size_t head) { head_ = head; }

 private:
  static constexpr size_t kCompactAt = 1024;
  std::vector<T> v_;
  size_t head_ = 0;
};

}  // namespace

double PauseLimitMs(double period_ms) { return std::max(2.5 * period_ms, 15.0); }

double PlatformRate(double measured_hz) {
  if (!(measured_hz > 0) || !std::isfinite(measured_hz)) return measured_hz;
  const double r = NearestPlatformRate(measured_hz);
  return std::abs(measured_hz - r) <= kSnapTolerance * r ? r : measured_hz;
}

struct SampleClock::State {
  double hint_hz = 0;
  FrontQueue<StreamRow> held;
  bool any_taken = false;

  // The period.
  double period = 0;  // ms; 0 while not known
  double nominal = 0;  // the platform's period the estimate snapped to; 0: none
  bool nominal_fits = false;
  bool refine = true;

  // The last sample placed, and the one times are counted from (moved when
  // a segment starts or the period changes), so that times do not gather
  // rounding errors sample by sample.
  bool have_last = false;
  double last_t = 0;
  int64_t last_N = 0;
  double anchor_t = 0;
  int64_t anchor_N = 0;
  double floor = 0;  // lag floor at the last sample

  // The current block and the fits.
  double block_end = 0;
  double block_lag = INFINITY;
  double block_n = 0, block_h = 0;
  SegmentFit segment;
  double closed_sxx = 0, closed_sxy = 0;
  size_t closed_blocks = 0;

  // The look-ahead window of the sample being placed: the held rows up to
  // the absolute index window_end (exclusive; held.front() is index base),
  // their values host − (N − ref_N)·period in a queue that keeps the least
  // one at its front (a sliding minimum: placing stays linear however many
  // samples a window holds).
  size_t base = 0;
  size_t window_end = 0;
  int64_t ref_N = 0;
  double ref_period = 0;
  FrontQueue<std::pair<size_t, double>> least;

  std::vector<Pause> pauses;
  // The held indices (counted as base is) where segments began (offline
  // placing only).
  bool track_segments = false;
  std::vector<size_t> segment_starts;

  void EstimatePeriod();
  // Moves each segment placed from out[first] on so that no sample is placed
  // after it arrived, and says the pauses between them anew.
  void LowerSegments(std::vector<StreamRow>& out, size_t first);
  void CloseBlock();
  void NewSegment();
  // Places the first held sample and pops it: held.popped() is the sample
  // with its time.
  void Place();
  // How many held samples, from the first, form one counter run.
  size_t RunLength() const;
};

size_t SampleClock::State::RunLength() const {
  size_t m = held.empty() ? 0 : 1;
  while (m < held.size() && held[m].N > held[m - 1].N) ++m;
  return m;
}

void SampleClock::State::EstimatePeriod() {
  const size_t m = RunLength();
  double p = 0;
  if (m >= 2) {
    const StreamRow& a = held.front();
    const StreamRow& b = held[m - 1];
    if (b.host_ms > a.host_ms) p = (b.host_ms - a.host_ms) / Span(a.N, b.N);
    // The lower envelope: the least lags of the first and the last third.
    for (int pass = 0; pass < 3 && p > 0 && m >= 6; ++pass) {
      const size_t third = m / 3;
      const auto lag = [&](size_t i) { return held[i].host_ms - static_cast<double>(held[i].N) * p; };
      // The first index of the least lag in [from, to).
      const auto least_lag = [&](size_t from, size_t to) {
        size_t at = from;
        double low = lag(from);
        for (size_t i = from + 1; i < to; ++i) {
          const double l = lag(i);
          if (l < low) {
            low = l;
            at = i;
          }
        }
        return at;
      };
      const size_t ia = least_lag(0, third), ib = least_lag(m - third, m);
      const double dh = held[ib].host_ms - held[ia].host_ms;
      const auto dn = Span(held[ia].N, held[ib].N);
      if (dn > 0 && dh > 0) p = dh / dn;
    }
  }
  if (!(p > 0) || !std::isfinite(p)) p = hint_hz > 0 ? 1000 / PlatformRate(hint_hz) : kFallbackPeriodMs;
  const double rate = 1000 / p;
  const double nearest = NearestPlatformRate(rate);
  // Within the tolerance of a platform's rate, that one exactly included.
  nominal_fits = PlatformRate(rate) == nearest;
  nominal = nominal_fits ? 1000 / nearest : 0;
  period = nominal_fits ? nominal : p;
}

void SampleClock::State::CloseBlock() {
  if (!std::isfinite(block_lag)) return;
  segment.Add(block_n, block_h, nominal > 0 ? nominal : period);
  block_lag = INFINITY;
  if (!refine) return;
  if (nominal_fits && segment.nominal_lag_max - segment.nominal_lag_min >= BoundMs(nominal) / 2) {
    nominal_fits = false;
  }
  if (nominal_fits) return;
  const double sxx = closed_sxx + segment.Sxx();
  const double sxy = closed_sxy + segment.Sxy();
  if (closed_blocks + segment.blocks >= 3 && sxx > 0 && sxy > 0 && sxy / sxx != period) {
    period = sxy / sxx;
    anchor_t = last_t;
    anchor_N = last_N;
  }
}

void SampleClock::State::NewSegment() {
  CloseBlock();
  closed_sxx += segment.Sxx();
  closed_sxy += segment.Sxy();
  closed_blocks += segment.blocks;
  segment = SegmentFit{};
}

void SampleClock::State::Place() {
  const StreamRow& row = held.front();
  // The earliest time of this sample that every arrival of its look-ahead
  // window allows: min over the window of host_j − (N_j − N)·period.
  if (window_end <= base || ref_period != period) {
    least.clear();
    window_end = base;
    ref_N = row.N;
    ref_period = period;
  }
  while (!least.empty() && least.front().first < base) least.pop_front();
  for (;;) {
    const size_t j = window_end - base;
    if (j >= held.size() || j >= kMaxWindowRows) break;
    const StreamRow& r = held[j];
    if (j > 0 && (r.N <= held[j - 1].N || r.host_ms > row.host_ms + kLookAheadMs)) break;
    const double v = r.host_ms - Span(ref_N, r.N) * period;
    while (!least.empty() && !(least.back().second < v)) least.pop_back();
    least.push_back({window_end, v});
    ++window_end;
  }
  const double earliest = std::min(row.host_ms, least.front().second + Span(ref_N, row.N) * period);
  double t = 0;
  bool new_segment = true;
  if (!have_last || row.N <= last_N) {
    // A new counter: anchored at the arrivals, keeping the lag floor.
    t = earliest - floor;
    if (have_last) {
      NewSegment();
      if (!(t > last_t + 1.5 * period)) t = last_t + period;
      else pauses.push_back({last_t, t - last_t - period});
    }
  } else {
    const double pred = anchor_t + Span(anchor_N, row.N) * period;
    const double lag_floor = earliest - pred;
    if (lag_floor - floor > BoundMs(period)) {
      t = pred + (lag_floor - floor);
      pauses.push_back({last_t, t - last_t - period});
      NewSegment();
    } else {
      t = pred;
      floor = lag_floor;
      new_segment = false;
    }
  }
  if (new_segment) {
    anchor_t = t;
    anchor_N = row.N;
    if (track_segments) segment_starts.push_back(base);
  }
  const int64_t n = row.N;
  const double host = row.host_ms;
  held.pop_front();
  held.popped().t_ms = t;
  ++base;
  have_last = true;
  last_t = t;
  last_N = n;
  // The second's least lag, for the period.
  if (t >= block_end) {
    CloseBlock();
    block_end = t + kBlockMs;
  }
  const double lag = host - t;
  if (lag < block_lag) {
    block_lag = lag;
    block_n = static_cast<double>(n);
    block_h = host;
  }
}

void SampleClock::State::LowerSegments(std::vector<StreamRow>& out, size_t first) {
  std::vector<size_t> starts = segment_starts;
  if (starts.empty() || starts.front() != first) starts.insert(starts.begin(), first);
  starts.push_back(out.size());
  double before = 0;  // the time of the sample before the segment, moved (order not yet kept)
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const size_t a = starts[k], b = starts[k + 1];
    // The earliest arrival relative to its place: below 0, the segment was
    // anchored late (its first samples came later than the ones after).
    double lowest = INFINITY;
    for (size_t i = a; i < b; ++i) lowest = std::min(lowest, out[i].host_ms - out[i].t_ms);
    const bool move = lowest < 0;
    double shift = lowest;
    if (move && a > first) shift = std::max(shift, before + period - out[a].t_ms);
    for (size_t i = a; i < b; ++i) {
      double t = out[i].t_ms;
      if (move) t += shift;
      before = t;
      // Rounding of absurdly large times must not turn the order around.
      out[i].t_ms = i > first ? std::max(t, out[i - 1].t_ms) : t;
    }
  }
  pauses.clear();  // offline: every pause is between these segments
  for (size_t k = 1; k + 1 < starts.size(); ++k) {
    const double before = out[starts[k] - 1].t_ms;
    const double length = out[starts[k]].t_ms - before - period;
    if (length > 0.5 * period) pauses.push_back({before, length});
  }
  last_t = out.empty() ? last_t : out.back().t_ms;
  anchor_t = last_t;
  anchor_N = last_N;
}

SampleClock::SampleClock() : state_(std::make_unique<State>()) {}
SampleClock::~SampleClock() = default;

void SampleClock::Reset() {
  const double hint = state_->hint_hz;
  *state_ = State{};
  state_->hint_hz = hint;
}

void SampleClock::SetRateHint(double hz) { state_->hint_hz = std::isfinite(hz) && hz > 0 ? hz : 0; }

void SampleClock::Push(const StreamRow& row) {
  if (!std::isfinite(row.host_ms)) return;
  state_->held.push_back(row);
}

bool SampleClock::PushAll(std::vector<StreamRow>&& rows) {
  if (!std::all_of(rows.begin(), rows.end(), [](const StreamRow& r) { return std::isfinite(r.host_ms); })) return false;
  State& st = *state_;
  if (st.held.empty()) {
    st.held.Adopt(std::move(rows));
  } else {
    for (const StreamRow& r : rows) st.held.push_back(r);
  }
  rows.clear();
  return true;
}

void SampleClock::Take(std::vector<StreamRow>& out, double now_ms) {
  State& st = *state_;
  if (st.held.empty()) return;
  if (!(st.period > 0)) {
    const double first = st.held.front().host_ms;
    const double span = st.held[st.RunLength() - 1].host_ms - first;
    if (span < kEstimateSpanMs && !(now_ms > first + kEstimateSpanMs + kLookAheadMs)) return;
    st.EstimatePeriod();
  }
  while (!st.held.empty()) {
    const double h = st.held.front().host_ms;
    // Decided once its look-ahead window has passed.
    if (!(now_ms > h + kLookAheadMs) && !(st.held.back().host_ms > h + kLookAheadMs)) break;
    st.Place();
    out.push_back(st.held.popped());
    st.any_taken = true;
  }
}

void SampleClock::Flush(std::vector<StreamRow>& out) {
  State& st = *state_;
  if (st.held.empty()) return;
  if (!st.any_taken) {
    // The whole recording is here: a first pass finds the segments and the
    // period, the second places every sample with that one period. Samples
    // are placed where they are held, then handed over whole.
    st.EstimatePeriod();
    const size_t head = st.held.head();
    const size_t first = out.size();
    const size_t first_base = st.base;
    State probe;
    std::swap(probe.held, st.held);
    probe.period = st.period;
    probe.nominal = st.nominal;
    probe.nominal_fits = st.nominal_fits;
    probe.track_segments = true;
    while (!probe.held.empty()) probe.Place();
    probe.NewSegment();
    if (probe.nominal_fits) {
      // The platform's period held throughout, so the probe never changed
      // it: it placed every sample as the second pass would.
      probe.hint_hz = st.hint_hz;
      st = std::move(probe);
    } else {
      std::swap(probe.held, st.held);
      st.held.Rewind(head);
      if (probe.closed_blocks >= 3 && probe.closed_sxx > 0 && probe.closed_sxy > 0) {
        st.period = probe.closed_sxy / probe.closed_sxx;
      }
      st.track_segments = true;
      st.segment_starts.clear();
      st.refine = false;
      while (!st.held.empty()) st.Place();
    }
    st.refine = false;
    st.track_segments = false;
    for (size_t& k : st.segment_starts) k = first + (k - first_base);
    std::vector<StreamRow> placed = st.held.Release();
    placed.erase(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(head));
    if (out.empty()) out = std::move(placed);
    else out.insert(out.end(), placed.begin(), placed.end());
    st.LowerSegments(out, first);
    st.any_taken = true;
    return;
  }
  if (!(st.period > 0)) st.EstimatePeriod();
  while (!st.held.empty()) {
    st.Place();
    out.push_back(st.held.popped());
  }
  st.any_taken = true;
}

double SampleClock::RateHz() const { return state_->period > 0 ? 1000 / state_->period : 0; }

size_t SampleClock::Held() const { return state_->held.size(); }

const std::vector<Pause>& SampleClock::Pauses() const { return state_->pauses; }

std::vector<Pause> ReconstructTimes(std::vector<StreamRow>& rows, double rate_hint_hz) {
  SampleClock clock;
  clock.SetRateHint(rate_hint_hz);
  std::vector<StreamRow> kept;
  // Rows without their arrival (read from a file without it) keep their times.
  if (!clock.PushAll(std::move(rows))) return {};
  clock.Flush(kept);
  rows = std::move(kept);
  return clock.Pauses();
}

}  // namespace balance
