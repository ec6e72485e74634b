/*
 * Holds the machinery shared by simulated devices. WriteFile assembles CR-ended command lines from
 * output reports and queues them with a reply delay. CollectDue walks device time from done_ to
 * now, stepping to the earliest of a due reply, the subclass's NextTick and queued text, and makes
 * at most one report per millisecond. The subclass hooks run inside that loop with mu_ held.
 * QueueLine applies the line faults as text enters out_, and TakeText drains that text into
 * reports. Rng provides seeded, repeatable draws, and TickTracker turns the wrapping tick count
 * into continuous milliseconds.
 */
#include "kvad_hid/sim/sim_device.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "kvad_hid/protocol.h"

namespace kvad_hid::sim {
namespace {

constexpr size_t kMaxLine = 256;          // longest command line a device takes
constexpr size_t kMaxPending = 64;        // command lines waiting for their reply
constexpr size_t kMaxReceived = 1000;     // received-lines log
constexpr size_t kMaxQueuedText = 16384;  // device-made text waiting to go out
constexpr int64_t kMaxCatchUpMs = 60000;  // owed reports beyond a minute are lost

}  // namespace

uint64_t Rng::Next() {
  // The state advances by a fixed increment and is then mixed, so the seed alone fixes the whole
  // sequence.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits are scaled by 2^-53, giving a double in [0, 1) that is a multiple of 2^-53.
double Rng::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

double Rng::Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

double Rng::Noise() {
  // Sum of four uniforms, scaled to unit deviation.
  double s = 0;
  for (int i = 0; i < 4; ++i) s += Uniform();
  // Four uniforms sum to mean 2 with variance 4/12 = 1/3. Subtracting 2 and multiplying by √3
  // gives mean 0, variance 1 and range ±2√3 ≈ ±3.46.
  return (s - 2.0) * std::sqrt(3.0);
}

bool Rng::Chance(double p) {
  // The negated test also catches NaN. Neither p <= 0 nor p >= 1 draws a number, so fault shares
  // of 0 or 1 leave the generator's sequence untouched.
  if (!(p > 0)) return false;
  if (p >= 1) return true;
  return Uniform() < p;
}

TickTracker::TickTracker(sistem_my::Clock& clock) : clock_(clock), last_(clock.ticks()) {}

int64_t TickTracker::Now() {
  const uint32_t t = clock_.ticks();
  const uint32_t diff = sistem_my::TickDiff(t, last_);
  // When a step is rejected, last_ is kept as well, so later readings are still measured against
  // it.
  if (diff < 0x80000000u) {  // a larger step means the clock was set back
    now_ += diff;
    last_ = t;
  }
  return now_;
}

// done_ starts at 0 and last_report_ at -1, so a report at device time 0 passes the t >
// last_report_ test.
SimDevice::SimDevice(Identity identity, sistem_my::Clock& clock, uint64_t seed,
                     int reply_delay_ms)
    : identity_(std::move(identity)),
      fault_rng_(seed ^ 0x5DEECE66Dull),
      ticks_(clock),
      reply_delay_ms_(std::max(0, reply_delay_ms)),
      done_(0),
      last_report_(-1) {}

bool SimDevice::WriteFile(const uint8_t* report, size_t length) {
  if (report == nullptr || length < 1) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || !attached_ || down_) return false;
  // The length includes the report-ID byte: with the default output length of 65, a 65-byte report
  // is accepted. A non-positive length setting counts as 1.
  if (length > static_cast<size_t>(std::max(1, identity_.output_report_length))) return false;
  const int64_t now = ticks_.Now();
  // Byte 0 is skipped as the report ID. NUL and LF are dropped. A line longer than 256 characters
  // is marked overflowed and discarded whole at its CR, and an empty line is neither logged nor
  // answered.
  for (size_t i = 1; i < length; ++i) {
    const char c = static_cast<char>(report[i]);
    if (c == '\0' || c == '\n') continue;
    if (c != '\r') {
      if (in_line_.size() < kMaxLine) in_line_ += c;
      else in_overflow_ = true;
      continue;
    }
    if (!in_overflow_ && !in_line_.empty()) {
      if (received_.size() >= kMaxReceived) received_.pop_front();
      received_.push_back(in_line_);
      // Each reply falls due at receipt plus the reply delay. Beyond 64 waiting lines, further
      // lines are logged but never answered.
      if (pending_.size() < kMaxPending) pending_.push_back({now + reply_delay_ms_, in_line_});
    }
    in_line_.clear();
    in_overflow_ = false;
  }
  return true;
}

void SimDevice::SetOnData(HidDataHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

size_t SimDevice::Poll() {
  std::vector<InputReport> reports;
  CollectDue(reports);
  DeliverBatch(reports);
  return reports.size();
}

void SimDevice::CollectDue(std::vector<InputReport>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = ticks_.Now();
  // A closed or unplugged device only moves done_ forward, so nothing is owed once it can send
  // again.
  if (closed_ || !attached_) {
    done_ = now;
    return;
  }
  // Example: with done_ 0 and now 90000, done_ becomes 30000 and last_report_ at most 29999.
  // Pending replies due earlier move to 30000, and Resync restarts the subclass's schedule there.
  if (now - done_ > kMaxCatchUpMs) {
    done_ = now - kMaxCatchUpMs;
    last_report_ = std::min(last_report_, done_ - 1);
    for (PendingLine& p : pending_) p.ready = std::max(p.ready, done_);
    Resync(done_);
  }
  for (;;) {
    const int64_t t_line = pending_.empty() ? kNever : pending_.front().ready;
    const int64_t t_tick = NextTick();
    const int64_t t_text = QueuedText() > 0 ? std::max(last_report_ + 1, done_) : kNever;
    // t never falls below done_, so an event whose time has already passed is handled at done_.
    const int64_t t = std::max(done_, std::min({t_line, t_tick, t_text}));
    if (t > now) break;
    done_ = t;
    while (!pending_.empty() && pending_.front().ready <= t) {
      const std::string line = std::move(pending_.front().line);
      pending_.pop_front();
      OnLine(line, t);
    }
    // The && makes Tick run only when its time has come; otherwise must stays false.
    const bool must = t_tick <= t && Tick(t);
    // While the device is down or no_reports is set, the text queued in this step is discarded
    // rather than held, and no report is made.
    if (down_ || faults_.no_reports) {
      ClearText();
      continue;
    }
    // The t > last_report_ test keeps output to one report per millisecond. Text left over goes
    // out at t_text, the following millisecond.
    if ((must || QueuedText() > 0) && t > last_report_) {
      InputReport report;
      FillReport(t, report);
      out.push_back(report);
      last_report_ = t;
      ++reports_sent_;
    }
  }
  // done_ reaches now even when the loop stopped at a future event.
  done_ = now;
}

void SimDevice::DeliverBatch(const std::vector<InputReport>& reports) {
  if (reports.empty()) return;
  HidDataHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The handler is copied under mu_ and called without it, so a handler may call WriteFile or
    // SetOnData. Checking closed_ before each report lets a Release inside the handler stop the
    // rest of the batch.
    handler = handler_;
  }
  if (!handler) return;
  for (const InputReport& r : reports) {
    if (closed_) return;
    handler(*this, r.data.data(), r.size);
  }
}

void SimDevice::SetFaults(const FaultConfig& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
}

FaultConfig SimDevice::Faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_;
}

void SimDevice::InjectGarbage(size_t bytes, bool with_cr) {
  std::lock_guard<std::mutex> lock(mu_);
  out_.reserve(out_.size() + bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // Bytes range over 1..255, so no NUL is made; CR is replaced by '#' when with_cr is false.
    char c = static_cast<char>(1 + fault_rng_.Next() % 255);
    if (c == '\r' && !with_cr) c = '#';
    out_ += c;
  }
}

std::vector<std::string> SimDevice::ReceivedLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {received_.begin(), received_.end()};
}

void SimDevice::ClearReceivedLines() {
  std::lock_guard<std::mutex> lock(mu_);
  received_.clear();
}

void SimDevice::QueueLine(std::string_view body, bool with_checksum) {
  // Called from the hooks with mu_ held. The draws come in a fixed order (burst, drop, checksum,
  // corruption, CR), so one seed repeats the same faults.
  if (faults_.silent) return;
  // The burst is queued even when the line itself is dropped next.
  if (fault_rng_.Chance(faults_.garbage_bursts) && QueuedText() < kMaxQueuedText) {
    const size_t n = 20 + fault_rng_.Next() % 100;
    for (size_t i = 0; i < n; ++i) out_ += static_cast<char>(1 + fault_rng_.Next() % 255);
  }
  if (fault_rng_.Chance(faults_.drop_lines)) return;
  // A line that would not fit with 3 bytes to spare under the 16384-byte limit is dropped whole,
  // never cut short.
  if (QueuedText() + body.size() + 3 > kMaxQueuedText) return;
  std::string text(body);
  if (with_checksum) {
    std::string cs = CheckSum(body);
    if (fault_rng_.Chance(faults_.wrong_checksum)) {
      // The checksum of the body with one more byte of value 1: always off by one.
      cs = CheckSum(std::string(body) + '\x01');
    }
    if (faults_.lowercase_checksum) {
      for (char& c : cs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    text += cs;
  }
  if (!text.empty() && fault_rng_.Chance(faults_.corrupt_lines)) {
    const size_t pos = fault_rng_.Next() % text.size();
    char c;
    do {
      // The replacement is a printable character from 0x21 to 0x7E that differs from the original,
      // so the line really changes. The changed position may fall in the checksum.
      c = static_cast<char>(0x21 + fault_rng_.Next() % 0x5E);
    } while (c == text[pos]);
    text[pos] = c;
  }
  if (!fault_rng_.Chance(faults_.missing_cr)) text += '\r';
  out_ += text;
}

size_t SimDevice::TakeText(uint8_t* dst, size_t max) {
  const size_t n = std::min(max, QueuedText());
  std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(out_pos_), n, dst);
  out_pos_ += n;
  // Consumed text is kept until out_pos_ passes 4096 and is then erased in one go, so taking 64
  // bytes per report rarely shifts the buffer.
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > 4096) {
    out_.erase(0, out_pos_);
    out_pos_ = 0;
  }
  return n;
}

void SimDevice::FillTextReport(InputReport& report) {
  // The size is always the full 64 bytes. Bytes past the queued text stay as they were, which is
  // zero for a freshly made report.
  report.size = report.data.size();
  TakeText(report.data.data(), report.data.size());
}

void SimDevice::ClearText() {
  out_.clear();
  out_pos_ = 0;
}

}  // namespace kvad_hid::sim
