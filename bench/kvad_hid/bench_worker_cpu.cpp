// CPU cost of one worker thread running its real loop: idle, and while it
// receives 250 load lines per second. The worker's share is the process CPU
// time minus that of the measuring and feeding threads, over wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "bench_support.h"
#include "kvad_hid/data_thread.h"

namespace {

using namespace kvad_hid;
using namespace kvad_bench;
using namespace std::chrono_literals;

int64_t CpuNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs for `seconds` of wall time; lines_per_second 0 feeds nothing. With
// `with_worker` false only the feeder runs (its share is what the handler
// costs on the user-interface thread).
void Measure(benchmark::State& state, int lines_per_second, bool with_worker) {
  NameHIDScalesArr = NameHIDScalesDefault();
  TKVAD_data_Thread_list& list = KVAD_data_Thread_list_Create();
  SinkDevice dev;
  TKVAD_data_Thread* worker = nullptr;
  if (with_worker) {
    worker = new TKVAD_data_Thread(&dev);
    worker->commands.read_data_start = false;  // past its start-up
    worker->Active = true;
    std::lock_guard<TKVAD_data_Thread_list> lock(list);
    list.Items.push_back(worker);
    worker->Start();
  }
  const std::string text = LoadPair(100);
  uint8_t report[64] = {};
  std::copy(text.begin(), text.end(), report + 9);

  std::this_thread::sleep_for(300ms);  // settle
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> feeder_cpu{0};
    std::thread feeder([&] {
      if (lines_per_second > 0) {
        const auto period = std::chrono::microseconds(1000000 / lines_per_second);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
          HidDataReceive(dev, report, sizeof report);
          next += period;
          std::this_thread::sleep_until(next);
        }
      }
      feeder_cpu = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    });
    const int64_t process0 = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t main0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    stop = true;
    feeder.join();
    const int64_t wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall0).count();
    const int64_t main = CpuNs(CLOCK_THREAD_CPUTIME_ID) - main0;
    const int64_t process = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - process0;
    const int64_t rest = process - main - feeder_cpu.load();
    state.counters["worker_cpu_pct"] = with_worker ? 100.0 * static_cast<double>(rest) / static_cast<double>(wall) : 0;
    state.counters["feeder_cpu_pct"] = 100.0 * static_cast<double>(feeder_cpu.load()) / static_cast<double>(wall);
    if (worker != nullptr) {
      std::lock_guard<TKVAD_data_Thread_list> lock(list);
      state.counters["samples"] = static_cast<double>(worker->var_.inc_wxy);
    }
  }
  if (worker != nullptr) {
    {
      std::lock_guard<TKVAD_data_Thread_list> lock(list);
      list.Items.clear();
    }
    delete worker;
  }
}

void BM_WorkerIdle(benchmark::State& state) { Measure(state, 0, true); }
void BM_Worker250LinesPerSecond(benchmark::State& state) { Measure(state, 250, true); }
void BM_Worker1000ReportsPerSecond(benchmark::State& state) { Measure(state, 1000, true); }

BENCHMARK(BM_WorkerIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Worker250LinesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Worker1000ReportsPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
