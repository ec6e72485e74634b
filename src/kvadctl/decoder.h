#pragma once
// Decoding a capture: its input reports go through a worker thread's input
// handler and parse passes at the recorded times (a FakeClock, no thread
// started), and every new sample and every changed field of the device's
// parameter record becomes one JSON line.
#include <cstdint>
#include <memory>
#include <string>

#include "kvad_hid/records.h"
#include "sistem_my/clock.h"

namespace kvad_hid {
class TKVAD_data_Thread;
}

namespace kvadctl {

class StubDevice;

class Decoder {
 public:
  // kind: TypeHIDKVAD or TypeHIDToviKEY.
  explicit Decoder(kvad_hid::TTypeHIDScales kind);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // One input report at its time (never earlier than the one before). The
  // reports of one millisecond are parsed together, as the worker thread
  // would, when the time moves on.
  void Feed(int64_t t_ms, const uint8_t* data, size_t size);
  // Parses what is still waiting.
  void Finish();
  // The JSON lines so far, each ending with a line feed; the caller empties it.
  std::string& Output() { return out_; }

 private:
  void Pass(int64_t t_ms);
  void EmitSamples(int64_t t_ms);
  void EmitParameters();

  sistem_my::FakeClock clock_;
  std::unique_ptr<StubDevice> device_;  // never written: only parse passes run
  std::unique_ptr<kvad_hid::TKVAD_data_Thread> thread_;
  kvad_hid::Tdate_kvad_parameter shown_;  // the values printed last
  int64_t wxy_N_ = 0;
  int64_t acp_N_ = 0;
  int64_t joystick_N_ = 0;
  bool waiting_ = false;  // reports fed but not parsed yet
  int64_t waiting_t_ = 0;
  std::string out_;
};

}  // namespace kvadctl
