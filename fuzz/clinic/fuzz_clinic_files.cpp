// The files a session store reads back: protocol files and the JSON of
// sidecars, session and subject files. Nothing may crash, hang or grow
// without bound; what parses must keep its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clinic/json.h"
#include "clinic/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  clinic::Protocol p;
  std::string error;
  if (clinic::ParseProtocol(text, p, error)) {
    if (!clinic::ValidName(p.name) || p.conditions.empty() || p.conditions.size() > clinic::kProtocolMaxConditions) {
      std::abort();
    }
    for (const clinic::Condition& c : p.conditions) {
      if (!clinic::ValidName(c.name) || c.attempts < 1 || c.attempts > 10 || !(clinic::TrialSeconds(c) > 0)) std::abort();
    }
  }
  clinic::JsonValue v;
  if (clinic::ParseJson(text, v, error)) {
    // Walk it: members, items, numbers.
    double sum = 0;
    for (const auto& [k, m] : v.Members()) sum += m.Number(0) + static_cast<double>(k.size());
    for (const clinic::JsonValue& i : v.Items()) sum += i.Number(0);
    (void)v["clinic"]["measures"].Members().size();
    (void)sum;
  }
  return 0;
}
