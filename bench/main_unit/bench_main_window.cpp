// UI-thread time of one refresh pass (TimerHid_Timer) while five simulated
// platforms stream 250 load lines per second each, offscreen. Between passes
// the event loop runs for 20 ms, as Timer1 would let it; only the pass itself
// is timed.
//   BM_RefreshPass/100: labels refreshed every 100 ms (the default)
//   BM_RefreshPass/0:   labels refreshed on every pass (the worst case)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>

#include "app/qt_ui_dispatcher.h"
#include "general_var/general_var.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/sim/sim.h"
#include "languages_unit/language_array.h"
#include "main_unit/form_main.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"

namespace {

namespace sim = kvad_hid::sim;

constexpr int kPlatforms = 5;

// True only when the first kPlatforms entries of KVAD_conectArr are all Active.
bool AllActive() {
  for (int i = 0; i < kPlatforms; ++i)
    if (!kvad_hid::KVAD_conectArr[static_cast<size_t>(i)].Active) return false;
  return true;
}

void BM_RefreshPass(benchmark::State& state) {
  general_var::DataKVADRefresh = static_cast<int32_t>(state.range(0));
  // Cleared so entries left by an earlier run cannot satisfy AllActive.
  kvad_hid::KVAD_conectArr.clear();
  app::QtUiDispatcher ui;
  sim::SimController controller(ui, sistem_my::clock(), sim::PumpMode::kRealTime);
  auto form = std::make_unique<main_unit::TForm_main>();
  form->show();
  auto hid = std::make_unique<kvad_hid::TForm_kvad_hid>(controller, form.get());
  for (int i = 0; i < kPlatforms; ++i) {
    sim::PlatformConfig config;
    config.rate_hz = 250;
    config.scenario = sim::Scenario::kStanding;
    controller.PlugPlatform(config);
  }
  hid->Start();
  // Waits at most 10 s, processing events in 500 steps of 20 ms.
  for (int waited = 0; waited < 10000 && !AllActive(); waited += 20) sistem_my::Delay_ProcessMessages(20);
  if (!AllActive()) {
    state.SkipWithError("platforms did not start");
    return;
  }
  sistem_my::Delay_ProcessMessages(1500);  // streams running
  // Timer1 is stopped so the pass runs only from the loop below, never from the timer as well.
  form->Timer1->stop();

  double total_ms = 0;
  for (auto _ : state) {
    // Events run for 20 ms before the pass; with manual time this wait is not counted.
    sistem_my::Delay_ProcessMessages(20);
    const auto start = std::chrono::steady_clock::now();
    form->Timer1Timer();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    total_ms += took.count() * 1000;
  }
  state.counters["pass_ms"] = total_ms / static_cast<double>(state.iterations());
  // Pass time as a share of the 20 ms gap: a 0.5 ms pass gives 2.5%.
  state.counters["ui_share_%"] = total_ms / static_cast<double>(state.iterations()) / 20.0 * 100;
  form->FormDestroy();
  hid.reset();
  controller.Stop();
}
BENCHMARK(BM_RefreshPass)->Arg(100)->Arg(0)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

// QApplication and the settings must exist before any benchmark creates widgets, hence this main
// instead of the library's.
int main(int argc, char** argv) {
  // Set only when the variable is empty, so a platform chosen in the environment is kept and runs
  // need no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  sistem_my::sistem_my_Start();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "plateconf_bench_main_window";
  std::filesystem::create_directories(folder);
  general_var::Dir_prog = folder.string() + "/";
  general_var::Parametrs_Default();
  languages_unit::language_array_Default();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sistem_my::sistem_my_Stop();
  return 0;
}
