// Arbitrary bytes as a stream CSV: parse, analyse with every option, write
// the JSON result and feed the live form; a parsed file must write back to
// CSV that parses to the same number of rows. The rows' arrival times (or
// their stamps) also go through the sample clock, offline and live, whose
// times must come out in order.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "balance/balance.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<balance::StreamRow> rows;
  balance::ReadError error;
  if (!balance::ParseStreamCsv(text, rows, error)) {
    Check(!error.message.empty());
    return 0;
  }
  std::vector<balance::StreamRow> again;
  balance::ReadError error2;
  Check(balance::ParseStreamCsv(balance::StreamCsv(rows), again, error2));
  Check(again.size() == rows.size());

  const std::vector<balance::Sample> samples = balance::ToSamples(rows);
  balance::Options options;
  options.filter = size % 2 == 0 ? balance::Filter::kLowpass : balance::Filter::kNone;
  options.ellipse = static_cast<balance::EllipseMethod>(size % 3);
  if (size % 5 == 0) {
    options.from_s = 0.5;
    options.to_s = 20;
  }
  const balance::Result r = balance::Analyze(samples, options);
  const std::string json = balance::ResultJson(r, "fuzz.csv");
  Check(!json.empty() && json.front() == '{' && json.back() == '}');

  balance::LiveAnalysis live;
  for (const balance::Sample& s : samples) live.Add(s);
  (void)live.Current();

  std::vector<balance::StreamRow> arrivals = rows;
  for (balance::StreamRow& a : arrivals) {
    if (!std::isfinite(a.host_ms)) a.host_ms = a.t_ms;
  }
  std::vector<balance::StreamRow> timed = arrivals;
  balance::ReconstructTimes(timed, static_cast<double>(size % 300));
  for (size_t i = 1; i < timed.size(); ++i) Check(!(timed[i].t_ms < timed[i - 1].t_ms));
  balance::SampleClock clock;
  std::vector<balance::StreamRow> out;
  for (const balance::StreamRow& a : arrivals) {
    clock.Push(a);
    clock.Take(out, a.host_ms);
  }
  clock.Flush(out);
  for (size_t i = 1; i < out.size(); ++i) Check(!(out[i].t_ms < out[i - 1].t_ms));
  return 0;
}
