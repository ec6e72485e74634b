// Parser throughput: load lines with their filtered-load lines, and parse
// time against buffer length.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "kvad_hid/data_thread.h"

namespace {

using namespace kvad_hid;
using namespace kvad_bench;

// Load/centre lines with filtered-load lines until `chars` characters.
std::string LoadText(size_t chars, size_t& lines) {
  std::string text;
  lines = 0;
  for (int32_t i = 0; text.size() < chars; ++i) {
    const std::string pair = LoadPair(i);
    if (text.size() + pair.size() > chars) break;
    text += pair;
    ++lines;
  }
  return text;
}

struct ParserThread {
  ParserThread() : thread(nullptr, clock) { thread.NameHIDScales.TypeHID = TypeHIDKVAD; }
  sistem_my::FakeClock clock;
  TKVAD_data_Thread thread;
};

// One parse pass over a buffer of the given length.
void BM_ParseBuffer(benchmark::State& state) {
  ParserThread p;
  size_t lines = 0;
  const std::string text = LoadText(static_cast<size_t>(state.range(0)), lines);
  for (auto _ : state) {
    p.thread.StrbufUSB.assign(text);
    p.thread.DataParse();
    p.clock.advance(4);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["load_lines"] = static_cast<double>(lines);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseBuffer)->RangeMultiplier(2)->Range(1024, 32768)->Arg(33000)->Complexity(benchmark::oN);

// The same text arriving as 64-byte input reports, one pass per report.
void BM_ReportsThenPass(benchmark::State& state) {
  ParserThread p;
  SinkDevice dev;
  p.thread.Dev = &dev;
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    KVAD_data_Thread_list->Items.push_back(&p.thread);
  }
  const std::string pair = LoadPair(0);
  uint8_t report[64] = {};
  std::copy(pair.begin(), pair.end(), report + 9);
  for (auto _ : state) {
    HidDataReceive(dev, report, sizeof report);
    p.thread.DataParse();
    p.clock.advance(4);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
  KVAD_data_Thread_list->Items.clear();
}
BENCHMARK(BM_ReportsThenPass);

}  // namespace
