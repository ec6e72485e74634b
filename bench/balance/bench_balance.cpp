// Balance analysis: kvadctl analyze of a one-hour recording at 250 samples/s
// (900,000 samples, about 40 MB of CSV in a temporary file) including
// reading the CSV, and the live update of one 100 ms tick of the window.
// Targets: analyze <= 0.5 s on one core; a live tick <= 1 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "balance/balance.h"
#include "kvad_hid/sim/sway.h"
#include "kvadctl/kvadctl.h"

namespace {

constexpr int kRate = 250;
constexpr int kSamples = 3600 * kRate;

// Sway of the simulated person with stamps in whole milliseconds as kvadctl
// stream writes them (arrival times: 4 ms ± 1 ms), load and noise.
std::vector<balance::StreamRow> Recording(int samples, int rate) {
  kvad_hid::sim::SwayModel sway(42);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> jitter(-1, 1);
  std::normal_distribution<double> noise(0, 0.1);
  std::vector<balance::StreamRow> rows;
  rows.reserve(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double t = std::round(i * 1000.0 / rate) + (i > 0 ? jitter(rng) : 0);
    const kvad_hid::sim::SwayModel::Point p = sway.At(t / 1000);
    const double w = std::round((72.5 + noise(rng)) * 1000) / 1000;
    rows.push_back({t, i + 1, w, std::round((12 + p.x + noise(rng)) * 1000) / 1000,
                    std::round((-20 + p.y + noise(rng)) * 1000) / 1000, w, 1});
  }
  return rows;
}

struct TempCsv {
  std::string path;
  ~TempCsv() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

const std::string& HourCsv() {
  static const TempCsv csv{[] {
    const char* dir = std::getenv("PLATECONF_TEST_TMP");
    std::filesystem::path p = dir != nullptr ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(p);
    p /= "bench_balance_hour.csv";
    std::ofstream file(p, std::ios::binary | std::ios::trunc);
    file << balance::StreamCsv(Recording(kSamples, kRate));
    return p.string();
  }()};
  return csv.path;
}

// kvadctl analyze --json FILE, in-process: read, resample, filter, metrics,
// ellipse, spectrum, flags, output.
void BM_KvadctlAnalyzeHour(benchmark::State& state) {
  const std::string& path = HourCsv();
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  const char* argv[] = {"kvadctl", "analyze", "--json", path.c_str()};
  for (auto _ : state) {
    std::ostringstream out, err;
    const int code = kvadctl::kvadctl_main(4, argv, out, err);
    if (code != 0) state.SkipWithError(err.str().c_str());
    benchmark::DoNotOptimize(out.str());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_KvadctlAnalyzeHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same split in its parts: reading the CSV, and the analysis alone.
void BM_ReadHourCsv(benchmark::State& state) {
  const std::string& path = HourCsv();
  for (auto _ : state) {
    std::vector<balance::StreamRow> rows;
    balance::ReadError e;
    if (!balance::ReadStreamCsv(path, rows, e)) state.SkipWithError(e.message.c_str());
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_ReadHourCsv)->Unit(benchmark::kMillisecond);

void BM_AnalyzeHourSamples(benchmark::State& state) {
  const std::vector<balance::Sample> samples = balance::ToSamples(Recording(kSamples, kRate));
  for (auto _ : state) benchmark::DoNotOptimize(balance::Analyze(samples));
}
BENCHMARK(BM_AnalyzeHourSamples)->Unit(benchmark::kMillisecond);

// One tick of the window at the rate given: the samples of 100 ms added
// (causal filter), then the metrics and ellipse over the 30 s window.
void BM_LiveTick(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int per_tick = rate / 10;
  const std::vector<balance::Sample> samples = balance::ToSamples(Recording(rate * 120, rate));
  balance::LiveAnalysis live;
  size_t next = 0;
  for (; next < static_cast<size_t>(rate * 30); ++next) live.Add(samples[next]);
  for (auto _ : state) {
    for (int i = 0; i < per_tick; ++i) {
      if (next == samples.size()) {  // start again, later in time
        state.PauseTiming();
        live.Reset();
        for (next = 0; next < static_cast<size_t>(rate * 30); ++next) live.Add(samples[next]);
        state.ResumeTiming();
      }
      live.Add(samples[next++]);
    }
    benchmark::DoNotOptimize(live.Current());
  }
}
BENCHMARK(BM_LiveTick)->Arg(100)->Arg(250)->Unit(benchmark::kMicrosecond);

}  // namespace
