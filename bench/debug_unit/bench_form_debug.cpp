// Cost of the charts window's drawing tick and of drawing at 10 Hz.
//   BM_Tick: one tick that trims and appends `new` samples into four series
//           of 5,100 points (window shown, rendering excluded); time is the
//           UI thread's CPU time. points: data per series; shown: points a
//           series draws, reduced to the plot's pixel columns, so the cost
//           grows with the window's width (812 by design).
//   BM_Draw10Hz: a 250 lines/s simulated platform and a running worker
//           thread, the window shown with four full series, a tick and a
//           render (grab) of the window every 100 ms for 5 s;
//           ui_busy_pct = CPU time of the UI thread / wall time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineSeries>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "debug_unit/form_debug.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/sim/sim.h"
#include "languages_unit/language_array.h"

namespace {

using kvad_hid::TKVAD_data_Thread;
using kvad_hid::TKVAD_data_Thread_list;

void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char arg0[] = "bench_debug_unit";
  static char* argv[] = {arg0, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
  languages_unit::language_array_Default();
}

TKVAD_data_Thread_list& List() { return kvad_hid::KVAD_data_Thread_list_Create(); }

// Uniform noise in [-1, 1), the same on every run.
double Noise() {
  static uint64_t state = 88172645463325252ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<double>(state >> 11) * 0x1p-52 - 1;
}

// Load samples like a person standing: a noisy load, a steadier filtered
// load, a swaying centre of pressure. With all_noisy every value is noisy,
// the dearest case for drawing.
bool all_noisy = false;
void PushWxy(TKVAD_data_Thread& th, int count) {
  std::lock_guard<TKVAD_data_Thread_list> lock(List());
  for (int i = 0; i < count; ++i) {
    kvad_hid::Tdate_kvad_wxy s;
    s.N = th.WXY.empty() ? 1 : th.WXY.back().N + 1;
    const double t = static_cast<double>(s.N) / 250;
    const double sway = all_noisy ? 10 * Noise() : 10 * std::sin(t * 1.3) + 0.3 * Noise();
    s.w = 78 + 0.05 * Noise();
    s.Wf_Enabled = true;
    s.Wf = 78 + (all_noisy ? 0.05 : 0.005) * Noise();
    s.x = 5 + sway;
    s.y = -15 + sway * 0.8;
    th.WXY.push_back(s);
  }
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A shown window whose four load-view series hold 5,100 points each, fed by
// a hand-filled thread.
struct FullWindow {
  explicit FullWindow(int width = 812) {
    EnsureApp();
    th = std::make_unique<TKVAD_data_Thread>();
    {
      std::lock_guard<TKVAD_data_Thread_list> lock(List());
      th->Name_KVAD = "bench";
      th->Active = true;
      List().Items.push_back(th.get());
    }
    form = std::make_unique<debug_unit::TForm_debug>();
    form->Name_KVAD = "bench";
    form->resize(width, form->height());
    form->show();
    form->ADCorWXYvisible(false);
    while (form->DataCount(form->Series1) < 5100) {
      PushWxy(*th, 1000);
      form->Timer1Timer();
    }
    QApplication::processEvents();
  }
  // Data and drawn points of the four series.
  void Count(benchmark::State& state) const {
    double data = 0;
    double shown = 0;
    for (const QLineSeries* s : {form->Series1, form->Series4, form->Series2, form->Series3}) {
      data += static_cast<double>(form->DataCount(s));
      shown += static_cast<double>(debug_unit::TForm_debug::DisplayCount(s));
    }
    state.counters["points"] = data / 4;
    state.counters["shown"] = shown / 4;
  }
  ~FullWindow() {
    form.reset();
    std::lock_guard<TKVAD_data_Thread_list> lock(List());
    std::erase(List().Items, th.get());
  }
  std::unique_ptr<TKVAD_data_Thread> th;
  std::unique_ptr<debug_unit::TForm_debug> form;
};

void BM_Tick(benchmark::State& state) {
  all_noisy = state.range(1) != 0;
  FullWindow w(static_cast<int>(state.range(2)));
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    PushWxy(*w.th, n);
    QApplication::processEvents();  // rendering of the last tick, not counted
    state.ResumeTiming();
    const double cpu0 = ThreadCpuSeconds();
    w.form->Timer1Timer();
    state.SetIterationTime(ThreadCpuSeconds() - cpu0);
  }
  w.Count(state);
  all_noisy = false;
}
// The fastest of several runs (--benchmark_repetitions=5): on a shared
// machine other load only ever adds.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Manual time: CPU time of the UI thread.
BENCHMARK(BM_Tick)
    ->ArgsProduct({{1, 25, 250}, {0, 1}, {812}})
    ->Args({25, 1, 1600})
    ->ArgNames({"new", "all_noisy", "width"})
    ->UseManualTime()
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

void BM_Draw10Hz(benchmark::State& state) {
  FullWindow w;
  kvad_hid::NameHIDScalesArr_FillDefault();
  kvad_hid::sim::PlatformConfig config;
  config.rate_hz = 250;
  config.scenario = kvad_hid::sim::Scenario::kStanding;
  kvad_hid::sim::SimPlatform plate(config);
  plate.SetOnData([](kvad_hid::HidDevice& d, const uint8_t* data, size_t size) {
    kvad_hid::HidDataReceive(d, data, size);
  });
  auto worker = std::make_unique<TKVAD_data_Thread>(&plate);
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(List());
    List().Items.push_back(worker.get());
    worker->Start();
  }
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      plate.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Wait for the platform's start-up, then draw it over the full series.
  for (bool active = false; !active;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<TKVAD_data_Thread_list> lock(List());
    active = worker->Active;
  }
  w.form->Name_KVAD = kvad_hid::HidDeviceName(plate);

  double tick_s = 0;
  double grab_s = 0;
  int ticks = 0;
  QObject::disconnect(w.form->Timer1, nullptr, w.form.get(), nullptr);
  QObject::connect(w.form->Timer1, &QTimer::timeout, [&] {
    QElapsedTimer t;
    t.start();
    w.form->Timer1Timer();
    tick_s += static_cast<double>(t.nsecsElapsed()) * 1e-9;
    t.restart();
    const QPixmap picture = w.form->grab();
    benchmark::DoNotOptimize(picture.cacheKey());
    grab_s += static_cast<double>(t.nsecsElapsed()) * 1e-9;
    ++ticks;
  });
  int y_moves = 0;
  for (QChartView* view : {w.form->Chart2, w.form->Chart1}) {
    QObject::connect(qobject_cast<QValueAxis*>(view->chart()->axes(Qt::Vertical).value(0)),
                     &QValueAxis::rangeChanged, [&] { ++y_moves; });
  }
  w.form->Timer1->start();
  QApplication::processEvents();
  for (auto _ : state) {
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = ThreadCpuSeconds();
    tick_s = grab_s = 0;
    ticks = 0;
    y_moves = 0;
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    state.SetIterationTime(seconds);
    state.counters["ui_busy_pct"] = 100.0 * cpu / seconds;
    state.counters["ticks"] = ticks;
    state.counters["y_moves"] = y_moves;  // ticks that redraw a chart twice
    state.counters["tick_ms"] = 1000.0 * tick_s / std::max(ticks, 1);
    state.counters["render_ms"] = 1000.0 * grab_s / std::max(ticks, 1);
    w.Count(state);
  }
  w.form->Timer1->stop();
  stop = true;
  reader.join();
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(List());
    std::erase(List().Items, worker.get());
  }
  worker->Terminate();
  worker->WaitFor();
}
BENCHMARK(BM_Draw10Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
