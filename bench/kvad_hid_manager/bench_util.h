#pragma once
// Shared by the device-link benchmarks: latency percentiles and the worker
// threads seen under the list lock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kvad_hid/data_thread.h"

namespace bench_util {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// p50, p99 and the largest of the samples (ms) as counters.
inline void Percentiles(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
}

// Runs `fn` on the thread of the device named `name` under the list lock;
// false when there is none.
template <class Fn>
bool WithThread(const std::string& name, Fn fn) {
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (list == nullptr) return false;
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  for (kvad_hid::TKVAD_data_Thread* th : list->Items) {
    if (th->Name_KVAD == name) {
      fn(*th);
      return true;
    }
  }
  return false;
}

inline bool IsActive(const std::string& name) {
  bool active = false;
  WithThread(name, [&](kvad_hid::TKVAD_data_Thread& th) { active = th.Active; });
  return active;
}

}  // namespace bench_util
