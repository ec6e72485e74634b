// Arbitrary capture files through the capture reader and the decoder, from
// memory and from a real file: kvadctl decode and the player (plateconf
// --replay, kvadctl --replay) open and read it as a user's file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kvad_hid/sim/replay.h"
#include "kvad_hid/ui_dispatcher.h"
#include "kvadctl/decoder.h"
#include "kvadctl/commands.h"
#include "sistem_my/clock.h"

namespace {

// One file per fuzzing process, written for an input and removed after it.
const std::string& CapturePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_capture_" +
           std::to_string(static_cast<long>(::getpid())) + ".cap";
  }();
  return path;
}

bool WriteCapture(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(CapturePath().c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void FromMemory(kvad_hid::TTypeHIDScales kind, const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  kvad_hid::sim::CaptureReader reader(in);
  kvadctl::Decoder decoder(kind);
  int64_t t_ms = 0;
  std::vector<uint8_t> report;
  while (reader.Next(t_ms, report)) {
    decoder.Feed(t_ms, report.data(), report.size());
    decoder.Output().clear();
  }
  decoder.Finish();
}

// kvadctl decode on the file, its output thrown away.
void Decode() {
  kvadctl::Args args;
  args.command = "decode";
  args.positional = {CapturePath()};
  std::ostringstream out;
  std::ostringstream err;
  kvadctl::RunDecode(args, out, err, kvadctl::Hooks{});
}

// The player on a fake clock: the capture is checked, then played to its end
// (bounded: a capture may hold hours of reports).
void Play() {
  sistem_my::FakeClock clock;
  kvad_hid::QueueDispatcher ui;
  std::string error;
  auto replay = kvad_hid::sim::ReplayController::Open(ui, CapturePath(), error, clock,
                                                      kvad_hid::sim::PumpMode::kManual);
  if (!replay) return;
  replay->Start();
  auto device = replay->CheckOut();
  if (!device) return;
  size_t delivered = 0;
  device->SetOnData([&delivered](kvad_hid::HidDevice&, const uint8_t*, size_t) { ++delivered; });
  for (int step = 0; step < 2000 && !replay->Finished(); ++step) {
    clock.advance(50);
    replay->Pump();
    ui.drain();
  }
  device->SetOnData({});
  replay->Release(device);
  ui.drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = (data[0] & 1) ? kvad_hid::TypeHIDToviKEY : kvad_hid::TypeHIDKVAD;
  FromMemory(kind, data + 1, size - 1);
  if (WriteCapture(data + 1, size - 1)) {
    if (data[0] & 2) Play();
    else Decode();
  }
  std::remove(CapturePath().c_str());
  return 0;
}
