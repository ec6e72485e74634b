// Balance analysis: kvadctl analyze of a one-hour recording at 250 samples/s
// (900,000 samples) including reading the CSV, in both forms of the file:
// the earlier 7 columns (t_ms the arrival times in whole milliseconds, placed
// on the sample clock when read; about 40 MB) and the 8 columns of today (t_ms
// on the sample clock, host_ms the arrival); and the live update of one
// 100 ms tick of the window. Targets: analyze <= 0.2 s for either form;
// a live tick at 250 samples/s <= 0.5 ms.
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

// Sway of the simulated person, load and noise. Earlier form: stamps in
// whole milliseconds as kvadctl stream wrote them (arrival times: reports come
// every 4 ms ± 1 ms), no host_ms. Today's form: t_ms on the sample clock, the
// arrival in host_ms.
std::vector<balance::StreamRow> Recording(int samples, int rate, bool host_column = false) {
  kvad_hid::sim::SwayModel sway(42);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> jitter(-1, 1);
  std::normal_distribution<double> noise(0, 0.1);
  std::vector<balance::StreamRow> rows;
  rows.reserve(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double sample_t = i * 1000.0 / rate;
    const double arrival = std::round(sample_t) + (i > 0 ? jitter(rng) : 0);
    const double t = host_column ? sample_t : arrival;
    const kvad_hid::sim::SwayModel::Point p = sway.At(sample_t / 1000);
    const double w = std::round((72.5 + noise(rng)) * 1000) / 1000;
    balance::StreamRow r{t, i + 1, w, std::round((12 + p.x + noise(rng)) * 1000) / 1000,
                         std::round((-20 + p.y + noise(rng)) * 1000) / 1000, w, 1};
    if (host_column) r.host_ms = arrival + 2;
    rows.push_back(r);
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

const std::string& HourCsv(bool host_column) {
  static const auto make = [](bool host) {
    const char* dir = std::getenv("PLATECONF_TEST_TMP");
    std::filesystem::path p = dir != nullptr ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(p);
    p /= host ? "bench_balance_hour8.csv" : "bench_balance_hour7.csv";
    std::ofstream file(p, std::ios::binary | std::ios::trunc);
    file << balance::StreamCsv(Recording(kSamples, kRate, host));
    return p.string();
  };
  static const TempCsv seven{make(false)};
  static const TempCsv eight{make(true)};
  return host_column ? eight.path : seven.path;
}

// kvadctl analyze --json FILE, in-process: read (and for the earlier form
// the sample clock), resample, filter, metrics, ellipse, spectrum, flags,
// output. Argument: 7 or 8 columns.
void BM_KvadctlAnalyzeHour(benchmark::State& state) {
  const std::string& path = HourCsv(state.range(0) == 8);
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
BENCHMARK(BM_KvadctlAnalyzeHour)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same split in its parts: reading the CSV, and the analysis alone.
void BM_ReadHourCsv(benchmark::State& state) {
  const std::string& path = HourCsv(state.range(0) == 8);
  for (auto _ : state) {
    std::vector<balance::StreamRow> rows;
    balance::ReadError e;
    if (!balance::ReadStreamCsv(path, rows, e)) state.SkipWithError(e.message.c_str());
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_ReadHourCsv)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);

// Reading into samples as analyze does: the earlier form through the clock.
void BM_ReadHourSamples(benchmark::State& state) {
  const std::string& path = HourCsv(state.range(0) == 8);
  for (auto _ : state) {
    std::vector<balance::Sample> samples;
    balance::ReadError e;
    if (!balance::ReadStreamCsvSamples(path, samples, e)) state.SkipWithError(e.message.c_str());
    benchmark::DoNotOptimize(samples.data());
  }
}
BENCHMARK(BM_ReadHourSamples)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);

// The sample clock over an hour of arrivals.
void BM_SampleClockHour(benchmark::State& state) {
  std::vector<balance::StreamRow> rows = Recording(kSamples, kRate);
  for (balance::StreamRow& r : rows) r.host_ms = r.t_ms;
  for (auto _ : state) {
    std::vector<balance::StreamRow> copy = rows;
    benchmark::DoNotOptimize(balance::ReconstructTimes(copy));
  }
}
BENCHMARK(BM_SampleClockHour)->Unit(benchmark::kMillisecond);

void BM_AnalyzeHourSamples(benchmark::State& state) {
  const std::vector<balance::Sample> samples = balance::ToSamples(Recording(kSamples, kRate, true));
  for (auto _ : state) benchmark::DoNotOptimize(balance::Analyze(samples));
}
BENCHMARK(BM_AnalyzeHourSamples)->Unit(benchmark::kMillisecond);

// One tick of the window at the rate given: the samples of 100 ms added
// (causal filter), then the metrics and ellipse over the 30 s window.
void BM_LiveTick(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int per_tick = rate / 10;
  // Times on the sample clock, as the window gives them.
  const std::vector<balance::Sample> samples = balance::ToSamples(Recording(rate * 120, rate, true));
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
