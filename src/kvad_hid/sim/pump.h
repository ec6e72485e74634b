#pragma once
// The pump of the simulated controllers: who calls their Pump().
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kvad_hid::sim {

// kRealTime: a PumpThread calls Pump() about every millisecond from Start()
// to Stop(); kManual: the caller does (tests on a FakeClock).
enum class PumpMode { kManual, kRealTime };

// A thread that calls a function about every millisecond until Stop().
class PumpThread {
 public:
  ~PumpThread() { Stop(); }
  // Starts the thread unless it runs.
  void Start(std::function<void()> pump);
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kvad_hid::sim
