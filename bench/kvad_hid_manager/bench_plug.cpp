// Time from plugging a simulated platform that answers at once to its slot's
// worker thread being Active (the start-up sequence itself waits 50 + 100 ms).
#include <thread>

#include "bench_util.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/sim/sim.h"

namespace {

using namespace kvad_hid;
using bench_util::Clock;

// Each iteration times one Replug until the slot's worker thread reads Active; the thread list is
// searched by device name.
void BM_PlugToActive(benchmark::State& state) {
  KVAD_hid_Reset();
  NameHIDScalesArr = NameHIDScalesDefault();
  QueueDispatcher ui;
  sim::SimController controller(ui, sistem_my::clock(), sim::PumpMode::kRealTime);
  const sim::DeviceId id = controller.PlugPlatform();
  // The name comes from one plug made before the form exists.
  const std::string name = HidDeviceName(*controller.Device(id));
  // Unplugged again so the form starts with no device and every Replug is a new arrival.
  controller.Unplug(id);
  std::vector<double> samples;
  {
    TForm_kvad_hid form(controller);
    form.Start();
    ui.drain();
    for (auto _ : state) {
      const auto t0 = Clock::now();
      controller.Replug(id);
      // Draining the UI queue lets the posted plug handling run; the 100 µs sleep sets the polling
      // step.
      while (!bench_util::IsActive(name)) {
        ui.drain();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      const auto t1 = Clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      samples.push_back(bench_util::Ms(t1 - t0));
      // Unplug and drain so each iteration starts from the same unplugged state.
      controller.Unplug(id);
      ui.drain();
    }
  }
  // The controller stops only after the form has left its scope; the reset then clears global
  // state for later benchmarks.
  controller.Stop();
  ui.drain();
  KVAD_hid_Reset();
  bench_util::Percentiles(state, samples);
}
BENCHMARK(BM_PlugToActive)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
