// Cost of the simulator's pump: five platforms streaming at 250 lines/s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/sim.h"

namespace {

using namespace kvad_hid;

// Byte 0 of the 65-byte output report stays zero and the text fills bytes 1 to 64; anything past
// 64 characters is dropped.
void Send(HidDevice& device, const std::string& text) {
  uint8_t report[65] = {0};
  for (size_t i = 0; i < text.size() && i < 64; ++i) report[1 + i] = static_cast<uint8_t>(text[i]);
  device.WriteFile(report, sizeof report);
}

// Plugs `count` platforms at 250 Hz, starts the simulator, then takes every device it hands out.
// Each device gets a handler that counts its input reports into `reports` and is sent the
// $00WEIGHT command with its checksum and a carriage return.
void PlugStreaming(sim::SimController& sim, std::vector<std::shared_ptr<HidDevice>>& devices,
                   size_t& reports, int count) {
  for (int i = 0; i < count; ++i) {
    sim::PlatformConfig config;
    config.rate_hz = 250;
    sim.PlugPlatform(config);
  }
  sim.Start();
  // CheckOut is called until it yields no device.
  while (auto device = sim.CheckOut()) {
    device->SetOnData([&reports](HidDevice&, const uint8_t*, size_t) { ++reports; });
    Send(*device, "$00WEIGHT" + CheckSum("$00WEIGHT") + "\r");
    devices.push_back(device);
  }
}

// User plus system CPU time of the whole process, in seconds; the microsecond parts are summed
// before dividing by 1e6.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One simulated millisecond: pump and deliver on the UI side.
void BM_PumpFivePlatforms250(benchmark::State& state) {
  // The fake clock moves only through advance(), so each iteration is exactly one simulated
  // millisecond.
  sistem_my::FakeClock clock;
  QueueDispatcher ui;
  sim::SimController sim(ui, clock);
  std::vector<std::shared_ptr<HidDevice>> devices;
  size_t reports = 0;
  PlugStreaming(sim, devices, reports, 5);
  for (auto _ : state) {
    clock.advance(1);
    sim.Pump();
    ui.drain();
  }
  // Five platforms at 250 lines/s send 1,250 lines/s, so about 1.25 reports per simulated
  // millisecond are expected.
  state.counters["reports_per_ms"] =
      benchmark::Counter(static_cast<double>(reports) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PumpFivePlatforms250);

// A pump with nothing due.
void BM_PumpIdle(benchmark::State& state) {
  sistem_my::FakeClock clock;
  QueueDispatcher ui;
  sim::SimController sim(ui, clock);
  std::vector<std::shared_ptr<HidDevice>> devices;
  size_t reports = 0;
  PlugStreaming(sim, devices, reports, 5);
  // The clock never advances here, so every pump finds nothing new due.
  for (auto _ : state) sim.Pump();
}
BENCHMARK(BM_PumpIdle);

// The real-time pump thread over 3 s of wall time: process CPU share.
void BM_RealTimePumpCpu(benchmark::State& state) {
  for (auto _ : state) {
    QueueDispatcher ui;
    sim::SimController sim(ui, sistem_my::clock(), sim::PumpMode::kRealTime);
    std::vector<std::shared_ptr<HidDevice>> devices;
    size_t reports = 0;
    const double cpu_before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    PlugStreaming(sim, devices, reports, 5);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      ui.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sim.Stop();
    ui.drain();
    // CPU covers every thread of the process, plugging included, over 3 s of wall time: 0.06 s of
    // CPU gives 2%.
    state.counters["cpu_percent"] = (CpuSeconds() - cpu_before) / 3.0 * 100.0;
    state.counters["reports_per_s"] = static_cast<double>(reports) / 3.0;
  }
}
BENCHMARK(BM_RealTimePumpCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
