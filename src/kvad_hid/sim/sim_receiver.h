#pragma once
// Simulated ToviKEY receiver and USB-RS232 bridge. Their input reports are
// text only (every non-zero byte of the 64 is text) and go out only while
// text is waiting, one per millisecond.
//
// Receiver lines:
// - "PAIR ?" is answered "PAIR n" (its channel).
// - "PAIR n " (trailing blank optional) is answered, by the pairing mode:
//   kAccept "ok" then "PAIR n" (channel 1 when n lies outside 1-14);
//   kChannelOne "ok" then "PAIR 1"; kOtherChannel "ok" then "PAIR n+1"
//   (n-1 for 14; 2 when n lies outside 1-14); kErr "PAIR ERR"; kFalse
//   "PAIR FALSE"; kSecondOnly ignores a setting and answers (as kAccept)
//   only a later one that comes at least second_setting_after_ms after it;
//   kSilent answers neither queries nor settings. A setting that is not a
//   number is answered "PAIR ERR".
// - While the paired platform is on, "Im here 1" every presence_period_ms.
// - Any other line is ignored.
#include <string>

#include "kvad_hid/sim/sim_device.h"

namespace kvad_hid::sim {

enum class PairMode { kAccept, kChannelOne, kOtherChannel, kErr, kFalse, kSecondOnly, kSilent };

struct ReceiverConfig {
  std::string product_name = "ToviKEY";
  uint16_t vendor_id = 0x1A2B;
  uint16_t product_id = 0x000D;
  std::string serial{};  // empty: "00000001" (a SimController numbers them)
  int output_report_length = 65;
  int channel = 3;
  PairMode mode = PairMode::kAccept;
  bool paired_platform_on = false;
  int presence_period_ms = 500;
  int second_setting_after_ms = 2000;
  int reply_delay_ms = 3;
  uint64_t seed = 1;
};

class SimReceiver final : public SimDevice {
 public:
  explicit SimReceiver(ReceiverConfig config = {}, sistem_my::Clock& clock = sistem_my::clock());

  ReceiverConfig Config() const;
  int Channel() const;
  void SetPairMode(PairMode mode);
  // The switch of the paired platform: presence reports while it is on.
  void SetPairedPlatformOn(bool on);

 protected:
  void OnLine(const std::string& line, int64_t t) override;
  int64_t NextTick() const override;
  bool Tick(int64_t t) override;
  void FillReport(int64_t t, InputReport& report) override;
  void Resync(int64_t t) override;

 private:
  ReceiverConfig cfg_;
  int64_t next_presence_;
  int64_t ignored_setting_at_ = kNever;  // kSecondOnly: time of the ignored setting
};

// The bridge answers "PAIR ?" with "PAIR n" when answers_query is set and
// says nothing else.
struct BridgeConfig {
  std::string product_name = "USB-RS232 Bridge";
  uint16_t vendor_id = 0x1A2B;
  uint16_t product_id = 0x000E;
  std::string serial{};  // empty: "00000001" (a SimController numbers them)
  int output_report_length = 65;
  bool answers_query = true;
  int channel = 1;
  int reply_delay_ms = 3;
};

class SimBridge final : public SimDevice {
 public:
  explicit SimBridge(BridgeConfig config = {}, sistem_my::Clock& clock = sistem_my::clock());

  BridgeConfig Config() const;

 protected:
  void OnLine(const std::string& line, int64_t t) override;
  int64_t NextTick() const override { return kNever; }
  bool Tick(int64_t) override { return false; }
  void FillReport(int64_t, InputReport& report) override { FillTextReport(report); }
  void Resync(int64_t) override {}

 private:
  BridgeConfig cfg_;
};

}  // namespace kvad_hid::sim
