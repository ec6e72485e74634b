// Arbitrary capture files through the capture reader and the decoder.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kvad_hid/sim/replay.h"
#include "kvadctl/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto kind = (data[0] & 1) ? kvad_hid::TypeHIDToviKEY : kvad_hid::TypeHIDKVAD;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  kvad_hid::sim::CaptureReader reader(in);
  kvadctl::Decoder decoder(kind);
  int64_t t_ms = 0;
  std::vector<uint8_t> report;
  while (reader.Next(t_ms, report)) {
    decoder.Feed(t_ms, report.data(), report.size());
    decoder.Output().clear();
  }
  decoder.Finish();
  return 0;
}
