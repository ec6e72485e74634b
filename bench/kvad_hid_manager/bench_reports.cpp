// Input reports through HidapiController (over in-memory devices with
// hidraw's 64-report queue), the UI thread, HidDataReceive and the worker
// thread into its history:
// - BM_ReportToHistory: from a report entering the device queue to its load
//   sample being in the thread's WXY history.
// - BM_NoLoss: two platforms sending 1,000 reports/s each for a minute
//   (PLATECONF_NOLOSS_SECONDS overrides); every report carries a sequence
//   number, checked every 20 ms like the refresh pass: lost, duplicated.
// Setting up waits for the worker threads to end their start-up sequence
// (the in-memory devices do not answer: about 11 s).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "bench_util.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/hidapi/hidapi_controller.h"
#include "kvad_hid/hidapi/memory_backend.h"
#include "kvad_hid/protocol.h"

namespace {

using namespace kvad_hid;
using bench_util::Clock;

// A user-interface thread: runs posted closures in order.
class UiThread final : public UiDispatcher {
 public:
  UiThread() : thread_([this] { Loop(); }) {}
  ~UiThread() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  // Runs fn on the UI thread and waits for it.
  void Call(const std::function<void()>& fn) {
    std::promise<void> done;
    post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// A platform report whose load line carries `seq` thousandths.
std::array<uint8_t, 64> LoadReport(uint32_t seq) {
  std::string line = "W:" + Hex8(seq) + "X:" + Hex8(0) + "Y:" + Hex8(0);
  line += CheckSum(line) + "\r";
  std::array<uint8_t, 64> r{};
  std::copy(line.begin(), line.end(), r.begin() + 9);
  return r;
}

// Platforms behind the controller, the device manager on a UI thread, every
// worker thread Active.
struct Rig {
  explicit Rig(int platforms) {
    KVAD_hid_Reset();
    NameHIDScalesArr = NameHIDScalesDefault();
    for (int i = 0; i < platforms; ++i) {
      const std::string serial = std::to_string(i + 1);
      paths.push_back("/dev/hidraw" + serial);
      names.push_back("Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=" + serial + ")");
      backend->Plug(HidDeviceInfo{paths.back(), 0x1A2B, 0x000C, "Tovi KVAD_01 HID", serial});
    }
    ui.Call([this] {
      HidapiControllerOptions o;
      o.backend = backend;
      o.hotplug = HidHotplug::kManual;
      controller = std::make_unique<HidapiController>(ui, o);
      form = std::make_unique<TForm_kvad_hid>(*controller);
      form->Start();
    });
    for (const auto& name : names) {
      while (!bench_util::IsActive(name)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Rig() {
    ui.Call([this] {
      form.reset();
      controller.reset();
    });
    KVAD_hid_Reset();
  }

  std::shared_ptr<MemoryHidBackend> backend = std::make_shared<MemoryHidBackend>();
  std::vector<std::string> paths;
  std::vector<std::string> names;
  UiThread ui;
  std::unique_ptr<HidapiController> controller;
  std::unique_ptr<TForm_kvad_hid> form;
};

void BM_ReportToHistory(benchmark::State& state) {
  Rig rig(1);
  int64_t base = 0;
  bench_util::WithThread(rig.names[0], [&](TKVAD_data_Thread& th) { base = th.var_.inc_wxy; });
  std::vector<double> samples;
  uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    const auto report = LoadReport(seq);
    const auto t0 = Clock::now();
    rig.backend->Push(rig.paths[0], report.data(), report.size());
    bool done = false;
    while (!done) {
      bench_util::WithThread(rig.names[0], [&](TKVAD_data_Thread& th) {
        done = th.var_.inc_wxy == base + seq &&
               static_cast<uint32_t>(th.WXY.back().w * 1000 + 0.5L) == seq;
      });
      if (!done) std::this_thread::yield();
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    samples.push_back(bench_util::Ms(t1 - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a platform's pace
  }
  bench_util::Percentiles(state, samples);
}
BENCHMARK(BM_ReportToHistory)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_NoLoss(benchmark::State& state) {
  const char* env = std::getenv("PLATECONF_NOLOSS_SECONDS");
  const int seconds = env != nullptr ? std::max(1, std::atoi(env)) : 60;
  const uint32_t per_device = static_cast<uint32_t>(seconds) * 1000;
  Rig rig(2);
  struct Seen {
    int64_t n = 0;          // history counter already checked
    uint32_t last = 0;      // last sequence number seen
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    int64_t base = 0;
    int64_t joystick_base = 0;
    int64_t joystick = 0;
  };
  std::vector<Seen> seen(2);
  for (size_t d = 0; d < 2; ++d) {
    bench_util::WithThread(rig.names[d], [&](TKVAD_data_Thread& th) {
      seen[d].n = seen[d].base = th.var_.inc_wxy;
      seen[d].joystick_base = th.var_.inc_button;
    });
  }
  // Checks the samples that arrived since the last look.
  const auto check = [&](size_t d) {
    bench_util::WithThread(rig.names[d], [&](TKVAD_data_Thread& th) {
      Seen& s = seen[d];
      for (const Tdate_kvad_wxy& w : th.WXY) {
        if (w.N <= s.n) continue;
        if (w.N != s.n + 1) s.lost += static_cast<uint64_t>(w.N - s.n - 1);  // fell out of the history
        const auto v = static_cast<uint32_t>(w.w * 1000 + 0.5L);
        if (v <= s.last) ++s.duplicated;
        else s.lost += v - s.last - 1;
        s.last = std::max(s.last, v);
        s.n = w.N;
      }
      s.joystick = th.var_.inc_button - s.joystick_base;
    });
  };
  for (auto _ : state) {
    std::atomic<int> running{2};
    std::vector<std::thread> producers;
    for (size_t d = 0; d < 2; ++d) {
      producers.emplace_back([&, d] {
        auto next = Clock::now();
        for (uint32_t seq = 1; seq <= per_device; ++seq) {
          const auto report = LoadReport(seq);
          rig.backend->Push(rig.paths[d], report.data(), report.size());
          next += std::chrono::milliseconds(1);
          std::this_thread::sleep_until(next);
        }
        --running;
      });
    }
    while (running > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (size_t d = 0; d < 2; ++d) check(d);
    }
    for (auto& p : producers) p.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t d = 0; d < 2; ++d) check(d);
  }
  uint64_t lost = 0, duplicated = 0, delivered = 0, joystick = 0, queue_drops = 0;
  for (size_t d = 0; d < 2; ++d) {
    seen[d].lost += per_device - seen[d].last;  // missing at the end
    lost += seen[d].lost;
    duplicated += seen[d].duplicated;
    delivered += static_cast<uint64_t>(seen[d].n - seen[d].base);
    joystick += static_cast<uint64_t>(seen[d].joystick);
    queue_drops += rig.backend->Dropped(rig.paths[d]);
  }
  state.counters["sent"] = 2.0 * per_device;
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["joystick_samples"] = static_cast<double>(joystick);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["duplicated"] = static_cast<double>(duplicated);
  state.counters["queue_drops"] = static_cast<double>(queue_drops);
}
BENCHMARK(BM_NoLoss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
