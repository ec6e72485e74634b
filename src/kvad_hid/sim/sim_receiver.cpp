/*
 * Simulates two serial-over-HID devices on top of SimDevice: a receiver that answers PAIR queries
 * and settings according to its pairing mode, and a bridge that only answers queries. While the
 * receiver's paired platform is on, it also queues a presence line each period. Both parse a text
 * line in OnLine, queue replies with QueueLine and hand them out through FillTextReport. The
 * receiver keeps its schedule in next_presence_: NextTick exposes it, Tick advances it and Resync
 * pulls it forward, and kNever there means no presence is due. The public setters take mu_
 * themselves.
 */
#include "kvad_hid/sim/sim_receiver.h"

#include <algorithm>
#include <optional>

namespace kvad_hid::sim {
namespace {

// Strips blanks only, not tabs; an empty or all-blank view gives an empty string.
std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// The argument of a "PAIR" line: "?" for a query, otherwise the text after
// "PAIR " without blanks; nullopt for a line that is no PAIR line.
std::optional<std::string> PairArgument(const std::string& line) {
  // A bare "PAIR" without the blank is no PAIR line, since all five leading characters must match.
  if (line.compare(0, 5, "PAIR ") != 0) return std::nullopt;
  return Trim(std::string_view(line).substr(5));
}

// A decimal number with an optional sign; nullopt when the text is not one.
std::optional<long long> Number(const std::string& s) {
  size_t i = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // A lone sign or empty text fails here, and at most 12 digits keep v far below the long long
  // limit.
  if (i == s.size() || s.size() - i > 12) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

std::string ChannelLine(int channel) { return "PAIR " + std::to_string(channel); }

}  // namespace

SimReceiver::SimReceiver(ReceiverConfig config, sistem_my::Clock& clock)
    : SimDevice(Identity{config.product_name, config.serial.empty() ? "00000001" : config.serial,
                         config.vendor_id, config.product_id, config.output_report_length},
                clock, config.seed, config.reply_delay_ms),
      cfg_(std::move(config)),
      next_presence_(cfg_.paired_platform_on ? 0 : kNever) {
  // The identity already got the default serial in the initializer list; this keeps Config()
  // reporting the same serial.
  if (cfg_.serial.empty()) cfg_.serial = "00000001";
  // A period of at least 1 ms means Tick always schedules the next presence after the tick's own
  // time.
  cfg_.presence_period_ms = std::max(1, cfg_.presence_period_ms);
}

ReceiverConfig SimReceiver::Config() const { return Locked([&] { return cfg_; }); }

int SimReceiver::Channel() const { return Locked([&] { return cfg_.channel; }); }

void SimReceiver::SetPairMode(PairMode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  cfg_.mode = mode;
  // Drops any pending kSecondOnly wait, so the next setting under the new mode starts fresh.
  ignored_setting_at_ = kNever;
}

void SimReceiver::SetPairedPlatformOn(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (on == cfg_.paired_platform_on) return;
  cfg_.paired_platform_on = on;
  // Turning on makes a presence due at once; turning off parks the schedule at kNever, which
  // Resync leaves alone.
  next_presence_ = on ? NowLocked() : kNever;
}

void SimReceiver::OnLine(const std::string& line, int64_t t) {
  const std::optional<std::string> arg = PairArgument(line);
  // kSilent drops queries as well as settings.
  if (!arg || cfg_.mode == PairMode::kSilent) return;
  if (*arg == "?") return QueueLine(ChannelLine(cfg_.channel), false);

  PairMode mode = cfg_.mode;
  if (mode == PairMode::kSecondOnly) {
    if (ignored_setting_at_ == kNever) {
      ignored_setting_at_ = t;
      return;
    }
    // A second setting that comes too early is ignored without restarting the wait: with the
    // default 2000 ms, a setting at 100 is ignored, one at 1500 is ignored, one at 2100 is
    // accepted.
    if (t - ignored_setting_at_ < cfg_.second_setting_after_ms) return;
    ignored_setting_at_ = kNever;
    mode = PairMode::kAccept;
  }
  const std::optional<long long> n = Number(*arg);
  // The number check comes before the mode, so a non-number gets PAIR ERR even under kFalse or
  // kAccept.
  if (!n || mode == PairMode::kErr) return QueueLine("PAIR ERR", false);
  if (mode == PairMode::kFalse) return QueueLine("PAIR FALSE", false);
  const bool in_range = *n >= 1 && *n <= 14;
  // A number outside 1-14 falls back to channel 1, e.g. 0 or 99 both give 1.
  int channel = in_range ? static_cast<int>(*n) : 1;
  if (mode == PairMode::kChannelOne) channel = 1;
  // Examples: 5 gives 6, 14 gives 13, and 0 or 20 give 2.
  if (mode == PairMode::kOtherChannel) channel = !in_range ? 2 : *n == 14 ? 13 : static_cast<int>(*n) + 1;
  cfg_.channel = channel;
  QueueLine("ok", false);
  QueueLine(ChannelLine(channel), false);
}

int64_t SimReceiver::NextTick() const { return next_presence_; }

bool SimReceiver::Tick(int64_t t) {
  if (next_presence_ <= t) {
    QueueLine("Im here 1", false);
    // Scheduled from the tick time rather than the old due time, so a late tick queues one
    // presence, not a catch-up burst.
    next_presence_ = t + cfg_.presence_period_ms;
  }
  return false;
}

void SimReceiver::FillReport(int64_t, InputReport& report) { FillTextReport(report); }

void SimReceiver::Resync(int64_t t) {
  // A presence left in the past becomes due at t instead of at its stale time; kNever stays, so an
  // off platform stays silent.
  if (next_presence_ != kNever && next_presence_ < t) next_presence_ = t;
}

SimBridge::SimBridge(BridgeConfig config, sistem_my::Clock& clock)
    : SimDevice(Identity{config.product_name, config.serial.empty() ? "00000001" : config.serial,
                         config.vendor_id, config.product_id, config.output_report_length},
                clock, 1, config.reply_delay_ms),
      cfg_(std::move(config)) {
  if (cfg_.serial.empty()) cfg_.serial = "00000001";
}

BridgeConfig SimBridge::Config() const { return Locked([&] { return cfg_; }); }

void SimBridge::OnLine(const std::string& line, int64_t) {
  const std::optional<std::string> arg = PairArgument(line);
  // Only a query is answered; settings and every other line get no reply.
  if (cfg_.answers_query && arg && *arg == "?") QueueLine(ChannelLine(cfg_.channel), false);
}

}  // namespace kvad_hid::sim
