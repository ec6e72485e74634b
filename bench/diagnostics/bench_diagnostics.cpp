// The UI thread's cost of one health update (a full ADC history, 1251
// samples) and of feeding a check one refresh's samples.
#include <benchmark/benchmark.h>

#include <cmath>

#include "diagnostics/check.h"
#include "diagnostics/health.h"

namespace {

std::vector<kvad_hid::Tdate_kvad_ACP> History() {
  std::vector<kvad_hid::Tdate_kvad_ACP> h(1251);
  for (size_t i = 0; i < h.size(); ++i) {
    h[i].N = static_cast<int64_t>(i + 1);
    h[i].t = 46000.5 + static_cast<double>(i) * 0.01 / 86400.0;
    h[i].D1 = 1510 + static_cast<int32_t>(3 * std::sin(i * 0.7));
    h[i].D2 = 1730 + static_cast<int32_t>(i % 5);
    h[i].D3 = 1620 + static_cast<int32_t>(i / 100);
    h[i].D4 = 1480;
  }
  return h;
}

void BM_HealthUpdate(benchmark::State& state) {
  const auto history = History();
  const diagnostics::THealthThresholds th;
  for (auto _ : state) {
    const diagnostics::THealthReport r = diagnostics::AnalyzeChannels(diagnostics::AdcPoints(history), th);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HealthUpdate)->Unit(benchmark::kMicrosecond);

void BM_CheckFeed(benchmark::State& state) {
  diagnostics::TCheckOptions o;
  o.weight_kg = 10;
  o.positions = {{"centre", 0, 0}};
  o.settings.AverageSeconds = 1e6;  // keeps averaging
  diagnostics::TCalibrationCheck c(o);
  c.Confirm(0);
  c.ZeroDone(0);
  double t = 0;
  kvad_hid::Tdate_kvad_wxy s;
  for (auto _ : state) {
    for (int i = 0; i < 25; ++i) {  // 100 ms at 250 samples per second
      s.w = 0.001 * (i % 3);
      c.Feed(s, t += 4);
    }
    c.Update(t);
  }
}
BENCHMARK(BM_CheckFeed)->Unit(benchmark::kMicrosecond);

}  // namespace
