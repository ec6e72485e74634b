#pragma once
// Base of the simulated HID devices: the HidDevice operations, the command
// line assembly from output reports, the outgoing text queue, the report
// timing on a Clock and the fault injection shared by every simulated device.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvad_hid/hid_device.h"
#include "sistem_my/clock.h"

namespace kvad_hid::sim {

// Small deterministic generator (splitmix64): one seed gives the same numbers
// with every compiler and standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed = 1) : state_(seed) {}
  uint64_t Next();
  double Uniform();                     // [0, 1)
  double Range(double lo, double hi);   // [lo, hi)
  double Noise();                       // about normal, mean 0, deviation 1
  bool Chance(double p);                // true with probability p (no draw when p <= 0)

 private:
  uint64_t state_;
};

// Continuous milliseconds from the wrapping 32-bit tick count. A clock set
// backwards does not move it. Not thread-safe; the owner locks.
class TickTracker {
 public:
  explicit TickTracker(sistem_my::Clock& clock);
  int64_t Now();

 private:
  sistem_my::Clock& clock_;
  uint32_t last_;
  int64_t now_ = 0;
};

// Faults a device can be told to show, changeable at run time. Shares are
// probabilities per sent line, drawn from the device's seeded generator.
struct FaultConfig {
  bool silent = false;              // sends no text: answers nothing, streams nothing
  bool no_reports = false;          // sends no input reports at all
  bool refuse_commands = false;     // platform: every command line is answered "?"
  double drop_lines = 0;            // share of lines left out
  double corrupt_lines = 0;         // share of lines with one character changed
  double wrong_checksum = 0;        // share of checksummed lines with a wrong checksum
  bool lowercase_checksum = false;  // checksums in lower-case hexadecimal digits
  double missing_cr = 0;            // share of lines sent without their CR
  double garbage_bursts = 0;        // share of lines preceded by a burst of random bytes
};

// One input report as the device sends it: data bytes only, no report ID.
struct InputReport {
  std::array<uint8_t, 64> data{};
  size_t size = 0;
};

class SimDevice : public HidDevice {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  ~SimDevice() override = default;
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  std::string ProductName() override { return identity_.product; }
  std::string SerialNumber() override { return identity_.serial; }
  uint16_t VendorID() override { return identity_.vendor_id; }
  uint16_t ProductID() override { return identity_.product_id; }
  int OutputReportByteLength() override { return identity_.output_report_length; }
  // Takes one output report: byte 0 is the report ID, the non-zero bytes after
  // it are text, a CR ends a command line. False when the device is closed,
  // unplugged or rebooting, or the report is longer than the output length.
  bool WriteFile(const uint8_t* report, size_t length) override;
  void SetNumInputBuffers(int count) override { input_buffers_ = count; }
  void SetNumOverlappedBuffers(int count) override { overlapped_buffers_ = count; }
  void SetOnData(HidDataHandler handler) override;

  // Produces every input report due by the clock's current time, in order,
  // and hands each to the input handler on the calling thread. Returns how
  // many reports were produced (also when no handler is installed).
  size_t Poll();
  // The same without delivering: appends the due reports to `out`.
  void CollectDue(std::vector<InputReport>& out);
  // Hands reports to the input handler, stopping when the device is closed.
  void DeliverBatch(const std::vector<InputReport>& reports);

  // A closed (released) device takes no writes and delivers nothing.
  void Close() { closed_ = true; }
  bool IsClosed() const { return closed_; }
  // Set by the controller when the device leaves the bus; it then sends and
  // takes nothing.
  void MarkUnplugged() { attached_ = false; }
  bool IsAttached() const { return attached_; }
  // Set by the controller when it hands the device out.
  void MarkHandedOut() { handed_out_ = true; }
  bool IsHandedOut() const { return handed_out_; }

  void SetFaults(const FaultConfig& faults);
  FaultConfig Faults() const;
  // Queues `bytes` random non-zero bytes (some of them CR when with_cr) to go
  // out in the next reports, bypassing the line faults.
  void InjectGarbage(size_t bytes, bool with_cr = true);

  // Command lines received (without their CR), oldest first; the newest 1000
  // are kept.
  std::vector<std::string> ReceivedLines() const;
  void ClearReceivedLines();
  uint64_t ReportsSent() const { return reports_sent_; }
  int NumInputBuffers() const { return input_buffers_; }
  int NumOverlappedBuffers() const { return overlapped_buffers_; }

 protected:
  struct Identity {
    std::string product;
    std::string serial;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    int output_report_length = 65;
  };

  SimDevice(Identity identity, sistem_my::Clock& clock, uint64_t seed, int reply_delay_ms);

  // Hooks, all called with mu_ held, in time order.
  // A command line, at the time its reply is due (receipt + reply delay).
  virtual void OnLine(const std::string& line, int64_t t) = 0;
  // Time of the device's next own event (a sample, a presence report, a
  // reboot step), kNever for none.
  virtual int64_t NextTick() const = 0;
  // Handles every own event due at or before t; true when a report must go
  // out at t even without text.
  virtual bool Tick(int64_t t) = 0;
  // Fills a report sent at t (taking its text with TakeText).
  virtual void FillReport(int64_t t, InputReport& report) = 0;
  // Called when more than a minute of reports is owed (the clock jumped or
  // nobody polled): the device resumes at t as if it had just been polled.
  virtual void Resync(int64_t t) = 0;

  // Queues one line, with its checksum when asked and its CR, through the
  // line faults.
  void QueueLine(std::string_view body, bool with_checksum);
  // Moves up to `max` queued text bytes into dst; returns how many.
  size_t TakeText(uint8_t* dst, size_t max);
  // Fills every byte of a text-only report with queued text.
  void FillTextReport(InputReport& report);
  void ClearText();
  void ClearPendingLines() { pending_.clear(); }
  const FaultConfig& faults() const { return faults_; }
  // Runs f with mu_ held and returns its result.
  template <class F>
  auto Locked(F f) const {
    std::lock_guard<std::mutex> lock(mu_);
    return f();
  }
  // Device time: milliseconds since the object was made.
  int64_t NowLocked() { return ticks_.Now(); }

  mutable std::mutex mu_;
  Identity identity_;
  Rng fault_rng_;
  // Rebooting: no reports, writes refused.
  bool down_ = false;

 private:
  struct PendingLine {
    int64_t ready;
    std::string line;
  };

  size_t QueuedText() const { return out_.size() - out_pos_; }

  TickTracker ticks_;
  const int reply_delay_ms_;
  HidDataHandler handler_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> attached_{true};
  std::atomic<bool> handed_out_{false};
  std::atomic<int> input_buffers_{0};
  std::atomic<int> overlapped_buffers_{0};
  std::atomic<uint64_t> reports_sent_{0};
  FaultConfig faults_;
  std::string in_line_;
  bool in_overflow_ = false;
  std::deque<PendingLine> pending_;
  std::deque<std::string> received_;
  std::string out_;
  size_t out_pos_ = 0;
  int64_t done_;         // events up to this time are handled
  int64_t last_report_;  // time of the last report
};

}  // namespace kvad_hid::sim
