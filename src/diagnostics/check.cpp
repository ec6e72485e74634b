/*
 * Runs the known-weight calibration check as a state machine that its caller drives, and renders
 * the outcome. Confirm, ZeroDone, Feed and Update move each step through its phases. Step 0 must
 * see the unzeroed plate empty and still before it asks for the zero. Each parsed position then
 * waits for stillness, averages, and judges the load and the centre against the tolerances. Feed
 * keeps a one-second window for the stillness test and a separate buffer for the average. Finish
 * stores one result per step, so Results() is indexed by step, and the report functions turn those
 * results and the options into text or one JSON object.
 */
#include "diagnostics/check.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/format.h"
#include "sistem_my/sistem_my.h"

namespace diagnostics {
namespace {

// A weight counts as placed from this share of the nominal weight on.
constexpr double kPlacedShare = 0.5;
// While averaging, a load moving this many times the stillness bound starts
// the settling again.
constexpr double kDisturbedFactor = 4;

// Lowercases ASCII only: bytes outside 'A'..'Z', including those of UTF-8 sequences, are left as
// they are, so just the plain position words match without regard to case.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Splits on every comma, so an empty entry (empty text, ",,", a trailing comma) is an unknown word
// and fails. Duplicates are kept and each becomes its own step. Example: "Front,LEFT" with offset
// 150 gives front (0, 150) and left (-150, 0).
bool ParsePositions(const std::string& text, double offset_mm, std::vector<TCheckPosition>& out,
                    std::string& error) {
  out.clear();
  size_t start = 0;
  // The `<=` makes the text after the last comma, or the whole text when there is no comma, a
  // final entry; the npos from find is clamped to the size.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    std::string word = Lower(std::string(sistem_my::Trim(text.substr(start, comma - start))));
    TCheckPosition p;
    p.name = word;
    if (word == "centre" || word == "center") {
      p.name = "centre";
    } else if (word == "front") {
      p.y = offset_mm;
    } else if (word == "back") {
      p.y = -offset_mm;
    } else if (word == "left") {
      p.x = -offset_mm;
    } else if (word == "right") {
      p.x = offset_mm;
    } else {
      // On any failure `out` is emptied, so the caller never sees a partial list.
      error = "--positions takes centre, front, back, left and right separated by commas: " + text;
      out.clear();
      return false;
    }
    // This test runs before the push, so the 21st entry is rejected and at most 20 are accepted.
    if (out.size() >= 20) {
      error = "--positions: at most 20 positions";
      out.clear();
      return false;
    }
    out.push_back(p);
    start = comma + 1;
  }
  return !out.empty();
}

TCheckSettingsFault CheckSettingsFault(const TCheckSettings& settings) {
  // Written as `!(a >= b)` so that a NaN time-out also fails. The one-second stillness limit is
  // tested first, so a 0.5 s time-out with AverageSeconds 3 reports kTimeoutBelowStill.
  if (!(settings.PlaceTimeoutSeconds >= kStillWindowMs / 1000)) return TCheckSettingsFault::kTimeoutBelowStill;
  if (!(settings.PlaceTimeoutSeconds >= settings.AverageSeconds)) return TCheckSettingsFault::kTimeoutBelowAverage;
  return TCheckSettingsFault::kNone;
}

bool CheckSettingsUsable(const TCheckSettings& settings, std::string& error) {
  const std::string timeout = "the time-out (" + Fixed(settings.PlaceTimeoutSeconds, 1) + " s)";
  switch (CheckSettingsFault(settings)) {
    case TCheckSettingsFault::kTimeoutBelowStill:
      error = timeout + " must be at least " + Fixed(kStillWindowMs / 1000, 0) +
              " s, the time it takes to see a weight lie still";
      return false;
    case TCheckSettingsFault::kTimeoutBelowAverage:
      error = timeout + " must be at least the averaging time AverageSeconds (" + Fixed(settings.AverageSeconds, 1) +
              " s)";
      return false;
    case TCheckSettingsFault::kNone:
      break;
  }
  return true;
}

TCalibrationCheck::TCalibrationCheck(TCheckOptions options) : options_(std::move(options)) {}

const TCheckPosition* TCalibrationCheck::Position() const {
  // Step 0 is the empty step, and a step_ past the last position means done; neither has a
  // position.
  if (step_ == 0 || step_ > options_.positions.size()) return nullptr;
  return &options_.positions[step_ - 1];
}

double TCalibrationCheck::LoadTolerance() const {
  // Takes the larger of an absolute and a relative tolerance. Example: 0.05 kg against 0.1 % of 20
  // kg (0.02 kg) gives 0.05 kg.
  return std::max(options_.settings.LoadToleranceKg, options_.settings.LoadTolerancePercent / 100 * options_.weight_kg);
}

// Each step is an equal share of the whole, and its phase adds a fixed fraction. Averaging fills
// 0.3..1.0 with its elapsed time, and kAsk adds nothing. Example: with 5 positions (6 steps), step
// 2 halfway through averaging gives (2 + 0.3 + 0.35) / 6 ≈ 0.44.
double TCalibrationCheck::Progress(double now_ms) const {
  if (phase_ == Phase::kDone) return 1;
  double part = 0;
  if (phase_ == Phase::kEmpty) part = 0.05;
  if (phase_ == Phase::kZero) part = 0.1;
  if (phase_ == Phase::kSettle) part = 0.2;
  if (phase_ == Phase::kAverage) {
    const double avg_ms = options_.settings.AverageSeconds * 1000;
    part = 0.3 + 0.7 * std::clamp((now_ms - average_start_) / avg_ms, 0.0, 1.0);
  }
  return (static_cast<double>(step_) + part) / static_cast<double>(StepCount());
}

void TCalibrationCheck::Confirm(double now_ms) {
  // Only an outstanding prompt is confirmed; calls in any other phase are ignored.
  if (phase_ != Phase::kAsk) return;
  window_.clear();
  average_.clear();
  settled_ms_ = 0;
  // phase_start_ makes Feed drop samples older than the confirmation. settle_start_ and
  // settled_ms_ restart the time-out budget for the new step.
  settle_start_ = phase_start_ = now_ms;
  if (step_ == 0) {
    // Only the empty step resets what it found, so Finish reports just this step's reading.
    empty_found_ = false;
    before_zero_kg_ = 0;
  }
  phase_ = step_ == 0 ? Phase::kEmpty : Phase::kSettle;
}

bool TCalibrationCheck::LoadEmpty(double w) const { return std::fabs(w) <= options_.settings.EmptyLimitKg; }

void TCalibrationCheck::ZeroDone(double now_ms) {
  if (phase_ != Phase::kZero) return;
  window_.clear();
  // Clearing the window keeps samples from before the zero from making the load look still. The
  // time-out for the wait after the zero starts at this call.
  settled_ms_ = 0;
  settle_start_ = phase_start_ = now_ms;
  phase_ = Phase::kSettle;
}

bool TCalibrationCheck::Still() const {
  if (window_.empty()) return false;
  const Sample& last = window_.back();
  // A placed weight must reach half the nominal load; below that the plate counts as unloaded
  // however steady it reads.
  if (step_ > 0 && last.w < kPlacedShare * options_.weight_kg) return false;
  if (step_ == 0) {
    // Empty: a whole second within the limit, whatever the stability mark.
    if (last.t - window_.front().t < 0.9 * kStillWindowMs) return false;
    if (!std::all_of(window_.begin(), window_.end(), [this](const Sample& s) { return LoadEmpty(s.w); })) {
      return false;
    }
  }
  // The device's mark (Wf_Enabled and Stabl, see Feed) accepts a placed weight at once. For the
  // empty step it counts only after the second-long all-empty test above.
  if (last.stable) return true;
  if (last.t - window_.front().t < 0.9 * kStillWindowMs) return false;
  // Without the mark, the peak-to-peak spread over the last second must stay below StableSpreadKg.
  // Example: readings from 19.98 to 20.01 spread 0.03 kg, which fails a 0.02 kg bound.
  double lo = last.w, hi = last.w;
  for (const Sample& s : window_) {
    lo = std::min(lo, s.w);
    hi = std::max(hi, s.w);
  }
  return hi - lo < options_.settings.StableSpreadKg;
}

void TCalibrationCheck::Feed(const kvad_hid::Tdate_kvad_wxy& s, double t_ms) {
  // live_ is updated in every phase, so WaitTimedOut and Live() show the latest reading even while
  // a prompt is open.
  live_ = s;
  if (phase_ != Phase::kEmpty && phase_ != Phase::kSettle && phase_ != Phase::kAverage) return;
  // Samples from before the step began (the weight still elsewhere) do not count.
  if (t_ms < phase_start_) return;
  const Sample x{t_ms, static_cast<double>(s.w), static_cast<double>(s.x), static_cast<double>(s.y),
                 s.Wf_Enabled && s.Stabl};
  window_.push_back(x);
  while (!window_.empty() && window_.front().t < t_ms - kStillWindowMs) window_.pop_front();
  if (phase_ == Phase::kEmpty) {
    // Judged on the load as the platform reports it before this check's
    // zero; only an empty, still plate is zeroed.
    if (Still()) {
      // The mean of the still, empty second becomes before_zero_kg_. The window is cleared so the
      // settle after the zero cannot reuse these readings, and kZero then waits for the caller to
      // zero the platform and call ZeroDone.
      double sum = 0;
      for (const Sample& w : window_) sum += w.w;
      before_zero_kg_ = sum / static_cast<double>(window_.size());
      empty_found_ = true;
      window_.clear();
      phase_ = Phase::kZero;
    }
    return;
  }
  if (phase_ == Phase::kSettle) {
    if (Still()) {
      phase_ = Phase::kAverage;
      // settled_ms_ adds up every wait of this step, so a load that is disturbed while averaging
      // and sent back to settle gets no fresh time-out.
      settled_ms_ += t_ms - settle_start_;
      average_start_ = t_ms;
      average_.clear();
      // The sample that completed the stillness is both the reference for the disturbance tests
      // and the first value averaged.
      average_.push_back(x);
    }
    return;
  }
  // Averaging: a load that changes, leaves or slides (its centre moving by
  // more than the position tolerance) starts the settling again.
  const Sample& first = average_.front();
  // Each sample is compared with the first averaged one, not the previous one, so a slow creep is
  // caught too. Example: StableSpreadKg 0.02 allows 0.08 kg, and the 1e-9 keeps a difference of
  // exactly that bound from failing through rounding.
  if (std::fabs(x.w - first.w) > kDisturbedFactor * options_.settings.StableSpreadKg + 1e-9 ||
      (step_ == 0 && !LoadEmpty(x.w)) ||
      (step_ > 0 && x.w < kPlacedShare * options_.weight_kg) ||
      (step_ > 0 && std::hypot(x.x - first.x, x.y - first.y) > options_.settings.PositionToleranceMm)) {
    // Only the average restarts; window_ is kept, and the next Still() decides when averaging
    // begins again.
    phase_ = Phase::kSettle;
    settle_start_ = t_ms;
    average_.clear();
    return;
  }
  average_.push_back(x);
  // Averaging ends at the first sample at or after AverageSeconds, and the result is the plain
  // mean of all samples since average_start_.
  if (t_ms - average_start_ >= options_.settings.AverageSeconds * 1000) {
    TCheckResult r = Blank();
    r.measured = true;
    for (const Sample& a : average_) {
      r.w += a.w;
      r.x += a.x;
      r.y += a.y;
    }
    const double n = static_cast<double>(average_.size());
    r.w /= n;
    r.x /= n;
    r.y /= n;
    r.load_error_kg = r.w - r.nominal_kg;
    // The empty step's nominal load is 0 (see Blank), so its error is the load itself. It is
    // judged against LoadToleranceKg alone and has no percentage or position.
    if (r.empty) {
      r.load_ok = std::fabs(r.load_error_kg) <= options_.settings.LoadToleranceKg;
      r.position_ok = true;
    } else {
      // Example: a nominal 20 kg read as 20.03 kg gives 0.03 kg and 0.15 %. A nominal front (0,
      // 150) read at (3, 146) gives dx 3, dy -4 and 5 mm.
      r.load_error_pct = 100 * r.load_error_kg / r.nominal_kg;
      r.load_ok = std::fabs(r.load_error_kg) <= LoadTolerance();
      r.dx = r.x - r.nominal_x;
      r.dy = r.y - r.nominal_y;
      r.position_error_mm = std::hypot(r.dx, r.dy);
      r.position_ok = r.position_error_mm <= options_.settings.PositionToleranceMm;
    }
    r.pass = r.load_ok && r.position_ok;
    Finish(std::move(r));
  }
}

void TCalibrationCheck::Update(double now_ms) {
  // Only the wait for stillness (or for an empty plate) counts, never the
  // averaging.
  if (phase_ != Phase::kSettle && phase_ != Phase::kEmpty) return;
  // With an unbounded empty wait, step 0 never times out, either before or after its zero.
  if (step_ == 0 && !options_.bounded_empty_wait) return;
  // The budget is the earlier waits plus the current one. Example: with a 30 s time-out, 12 s
  // spent before a disturbance and 18 s since, the step ends now.
  if (settled_ms_ + now_ms - settle_start_ < options_.settings.PlaceTimeoutSeconds * 1000) return;
  WaitTimedOut();
}

void TCalibrationCheck::WaitTimedOut() {
  TCheckResult r = Blank();
  // Before any sample has arrived, the reading is taken as 0 kg.
  const double w = live_ ? static_cast<double>(live_->w) : 0;
  const std::string secs = Fixed(options_.settings.PlaceTimeoutSeconds, 0);
  const std::string limit = Fixed(options_.settings.EmptyLimitKg, 2);
  if (r.empty && phase_ == Phase::kEmpty) {
    r.message = "the platform was not empty and still within " + secs + " s: it reads " + Fixed(w, 2) +
                " kg (empty: within +-" + limit + " kg); it was not zeroed";
    if (w < -options_.settings.EmptyLimitKg) {
      r.message += ". A load below zero: the platform was zeroed with a load on it; restart it (unplug it) to clear "
                   "that zero";
    }
  } else if (r.empty) {
    r.message = "after the zero the load did not lie within +-" + limit + " kg and still for " + secs +
                " s (it reads " + Fixed(w, 2) + " kg)";
  } else if (w < kPlacedShare * options_.weight_kg) {
    r.message = "no weight on the platform: the load stayed at " + Fixed(w, 2) + " kg (expected " +
                Fixed(options_.weight_kg, 2) + " kg) for " + secs + " s";
  } else {
    r.message = "the load did not lie still within " + secs + " s (it reads " + Fixed(w, 2) + " kg)";
  }
  // The reading is stored, but measured stays false, so the reports print "-" for its figures.
  r.w = w;
  const bool never_empty = r.empty && phase_ == Phase::kEmpty;
  Finish(std::move(r));
  // Without the zero of an empty plate no weight can be judged.
  while (never_empty && phase_ != Phase::kDone) {
    TCheckResult rest = Blank();
    rest.tried = false;
    rest.message = "the platform was not zeroed: it was never found empty";
    Finish(std::move(rest));
  }
}

void TCalibrationCheck::Abort(const std::string& why) {
  // A finished check is not marked stopped, so Stopped() reports only an interrupted run.
  if (phase_ == Phase::kDone) return;
  stopped_ = true;
  // Fills the current step and every later one, so Results() then holds StepCount() entries.
  while (phase_ != Phase::kDone) {
    TCheckResult r = Blank();
    r.tried = false;
    r.message = why;
    Finish(std::move(r));
  }
}

TCheckResult TCalibrationCheck::Blank() const {
  TCheckResult r;
  // Position() is null for step 0, which gets the name "empty" and zero nominal values.
  if (const TCheckPosition* p = Position()) {
    r.name = p->name;
    r.nominal_kg = options_.weight_kg;
    r.nominal_x = p->x;
    r.nominal_y = p->y;
  } else {
    r.name = "empty";
    r.empty = true;
  }
  return r;
}

void TCalibrationCheck::Finish(TCheckResult r) {
  // Only the empty step carries the reading from before the zero; when the plate was never found
  // empty it reports 0.
  if (r.empty) {
    r.empty_found = empty_found_;
    r.before_zero_kg = empty_found_ ? before_zero_kg_ : 0;
  }
  results_.push_back(std::move(r));
  window_.clear();
  average_.clear();
  // Advancing after each push keeps results_[i] the result of step i. After the last step the
  // phase is kDone.
  ++step_;
  phase_ = step_ >= StepCount() ? Phase::kDone : Phase::kAsk;
}

bool TCalibrationCheck::Passed() const {
  // A stopped check fails, because its steps that were not tried keep pass false.
  return phase_ == Phase::kDone && results_.size() == StepCount() &&
         std::all_of(results_.begin(), results_.end(), [](const TCheckResult& r) { return r.pass; });
}

std::string CheckReportText(const TCalibrationCheck& check, const TCheckHeader& h) {
  const TCheckOptions& o = check.Options();
  std::string s = "Calibration check\n";
  s += "Device:     " + h.device + "\n";
  s += "Serial:     " + h.serial + "\n";
  s += "Firmware:   " + h.firmware + "\n";
  s += "Date:       " + h.date + "\n";
  s += "Weight:     " + Fixed(o.weight_kg, 3) + " kg\n";
  s += "Tolerances: load within max(" + Fixed(o.settings.LoadToleranceKg, 3) + " kg, " +
       Fixed(o.settings.LoadTolerancePercent, 2) + " %) = " + Fixed(check.LoadTolerance(), 3) +
       " kg, position within " + Fixed(o.settings.PositionToleranceMm, 1) + " mm\n";
  s += "Empty:      within +-" + Fixed(o.settings.EmptyLimitKg, 2) + " kg and still before the zero\n\n";
  s += Pad("POSITION", 10) + Pad("NOMINAL mm", 14) + Pad("LOAD kg", 10) + Pad("ERR kg", 9) + Pad("ERR %", 8) +
       Pad("X mm", 9) + Pad("Y mm", 9) + Pad("ERR mm", 8) + "RESULT\n";
  for (const TCheckResult& r : check.Results()) {
    std::string line = Pad(r.name, 10);
    line += Pad(r.empty ? "-" : Fixed(r.nominal_x, 0) + "," + Fixed(r.nominal_y, 0), 14);
    if (r.measured) {
      line += Pad(Fixed(r.w, 3), 10) + Pad(Fixed(r.load_error_kg, 3), 9) +
              Pad(r.empty ? "-" : Fixed(r.load_error_pct, 2), 8) + Pad(r.empty ? "-" : Fixed(r.x, 1), 9) +
              Pad(r.empty ? "-" : Fixed(r.y, 1), 9) + Pad(r.empty ? "-" : Fixed(r.position_error_mm, 1), 8);
    } else {
      line += Pad("-", 10) + Pad("-", 9) + Pad("-", 8) + Pad("-", 9) + Pad("-", 9) + Pad("-", 8);
    }
    // "not tried" takes precedence. A measured failure then names the test that failed, and a
    // failure without a measurement gives its reason in the message.
    line += !r.tried ? "not tried" : r.pass ? "pass" : "FAIL";
    if (r.measured && !r.pass) {
      // measured && !pass means at least one test failed, so the last branch is reached only when
      // the position failed.
      line += !r.load_ok && !r.position_ok ? " (load, position)" : !r.load_ok ? " (load)" : " (position)";
    }
    if (!r.message.empty()) line += ": " + r.message;
    s += line + "\n";
  }
  for (const TCheckResult& r : check.Results()) {
    if (r.empty && r.empty_found) s += "\nBefore the zero the empty platform read " + Fixed(r.before_zero_kg, 3) + " kg\n";
  }
  // An aborted run reads "FAIL (not finished)", while a completed failing run reads plain FAIL.
  s += std::string("\nVerdict: ") + (check.Passed() ? "PASS" : check.Stopped() ? "FAIL (not finished)" : "FAIL") + "\n";
  return s;
}

std::string CheckReportJson(const TCalibrationCheck& check, const TCheckHeader& h) {
  const TCheckOptions& o = check.Options();
  // Built by hand: numbers go through JsonNumber (null for NaN or infinity) and text through
  // JsonString. Per step, before_zero_kg appears only for an empty step that found the plate
  // empty, and the measurement fields only for measured steps.
  std::string s = "{\"device\":" + JsonString(h.device) + ",\"serial\":" + JsonString(h.serial) +
                  ",\"firmware\":" + JsonString(h.firmware) + ",\"date\":" + JsonString(h.date) +
                  ",\"weight_kg\":" + JsonNumber(o.weight_kg) +
                  ",\"tolerance_kg\":" + JsonNumber(check.LoadTolerance()) +
                  ",\"tolerance_mm\":" + JsonNumber(o.settings.PositionToleranceMm) +
                  ",\"empty_limit_kg\":" + JsonNumber(o.settings.EmptyLimitKg) +
                  ",\"pass\":" + (check.Passed() ? "true" : "false") +
                  ",\"stopped\":" + (check.Stopped() ? "true" : "false") + ",\"steps\":[";
  bool first = true;
  for (const TCheckResult& r : check.Results()) {
    if (!first) s += ',';
    first = false;
    s += "{\"position\":" + JsonString(r.name) + ",\"nominal_x\":" + JsonNumber(r.nominal_x) +
         ",\"nominal_y\":" + JsonNumber(r.nominal_y) + ",\"tried\":" + (r.tried ? "true" : "false") +
         ",\"measured\":" + (r.measured ? "true" : "false");
    if (r.empty && r.empty_found) s += ",\"before_zero_kg\":" + JsonNumber(r.before_zero_kg);
    if (r.measured) {
      s += ",\"load_kg\":" + JsonNumber(r.w) + ",\"load_error_kg\":" + JsonNumber(r.load_error_kg) +
           ",\"load_error_pct\":" + JsonNumber(r.load_error_pct) + ",\"x\":" + JsonNumber(r.x) +
           ",\"y\":" + JsonNumber(r.y) + ",\"position_error_mm\":" + JsonNumber(r.position_error_mm) +
           ",\"load_ok\":" + (r.load_ok ? "true" : "false") + ",\"position_ok\":" + (r.position_ok ? "true" : "false");
    }
    s += ",\"pass\":" + std::string(r.pass ? "true" : "false") + ",\"message\":" + JsonString(r.message) + "}";
  }
  return s + "]}\n";
}

}  // namespace diagnostics
