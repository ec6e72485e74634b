// Cost of the balance window's live update on the UI thread, per 100 ms tick.
//   BM_LiveTick: a shown window whose live trail holds 30 s of samples; one
//           tick takes `new` samples (a tick's worth at 100 or 250 samples/s),
//           runs the causal filter, the incremental measures over the window,
//           the ellipse and the table, then the statokinesigram repaints
//           (rendered into an image). Time: CPU time of the UI thread for the
//           tick and the repaint together (the budget is 1 ms).
//   BM_Current: the library's live measures over the window alone.
//   BM_Paint: the repaint alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "balance_unit/form_balance.h"
#include "kvad_hid/data_thread.h"
#include "languages_unit/language_array.h"

namespace {

using kvad_hid::TKVAD_data_Thread;
using kvad_hid::TKVAD_data_Thread_list;

void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char arg0[] = "bench_balance_unit";
  static char* argv[] = {arg0, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
  languages_unit::language_array_Default();
}

TKVAD_data_Thread_list& List() { return kvad_hid::KVAD_data_Thread_list_Create(); }

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Uniform noise in [-1, 1), the same on every run.
double Noise() {
  static uint64_t state = 88172645463325252ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<double>(state >> 11) * 0x1p-52 - 1;
}

// A person swaying: two slow waves and noise, time stamped at the rate.
void PushWxy(TKVAD_data_Thread& th, int count, int rate) {
  std::lock_guard<TKVAD_data_Thread_list> lock(List());
  for (int i = 0; i < count; ++i) {
    kvad_hid::Tdate_kvad_wxy s;
    s.N = th.WXY.empty() ? 1 : th.WXY.back().N + 1;
    const double t = static_cast<double>(s.N) / rate;
    s.t = 46000 + t / 86400;
    s.w = 78 + 0.05 * Noise();
    s.Wf_Enabled = true;
    s.Wf = 78;
    s.x = 5 + 4 * std::sin(t * 1.9) + 2 * std::sin(t * 0.37) + 0.3 * Noise();
    s.y = -15 + 6 * std::sin(t * 1.3 + 1) + 0.3 * Noise();
    th.WXY.push_back(s);
  }
}

// A shown window with a full 30 s trail, fed by a hand-filled thread.
struct LiveWindow {
  explicit LiveWindow(int rate) : rate(rate) {
    EnsureApp();
    th = std::make_unique<TKVAD_data_Thread>();
    {
      std::lock_guard<TKVAD_data_Thread_list> lock(List());
      th->Name_KVAD = "bench";
      th->Active = true;
      th->parameter.Xmin = -200;
      th->parameter.Xmax = 200;
      th->parameter.Ymin = -150;
      th->parameter.Ymax = 150;
      List().Items.push_back(th.get());
    }
    form = std::make_unique<balance_unit::TForm_balance>();
    form->Name_KVAD = "bench";
    form->show();
    form->Timer1->stop();  // ticks come from the benchmark
    while (form->Live().Count() < static_cast<size_t>(31 * rate)) {
      PushWxy(*th, rate / 2, rate);
      form->Timer1Timer();
    }
    QApplication::processEvents();
    image = QImage(form->Image_statokinesigram->size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~LiveWindow() {
    form.reset();
    std::lock_guard<TKVAD_data_Thread_list> lock(List());
    std::erase(List().Items, th.get());
  }
  void Paint() {
    QPainter p(&image);
    form->Image_statokinesigram->render(&p);
  }
  int rate;
  std::unique_ptr<TKVAD_data_Thread> th;
  std::unique_ptr<balance_unit::TForm_balance> form;
  QImage image;
};

void BM_LiveTick(benchmark::State& state) {
  const auto rate = static_cast<int>(state.range(0));
  LiveWindow w(rate);
  const int per_tick = rate / 10;
  for (auto _ : state) {
    state.PauseTiming();
    PushWxy(*w.th, per_tick, rate);
    QApplication::processEvents();  // the table's own repaint, not part of the live update
    state.ResumeTiming();
    const double cpu0 = ThreadCpuSeconds();
    w.form->Timer1Timer();
    w.Paint();
    state.SetIterationTime(ThreadCpuSeconds() - cpu0);
  }
  state.counters["trail"] = static_cast<double>(w.form->Live().Trail().size());
}

void BM_Paint(benchmark::State& state) {
  const auto rate = static_cast<int>(state.range(0));
  LiveWindow w(rate);
  for (auto _ : state) {
    const double cpu0 = ThreadCpuSeconds();
    w.Paint();
    state.SetIterationTime(ThreadCpuSeconds() - cpu0);
  }
}

// The library's live measures over the full window alone (part of the tick).
void BM_Current(benchmark::State& state) {
  const auto rate = static_cast<int>(state.range(0));
  LiveWindow w(rate);
  for (auto _ : state) {
    const double cpu0 = ThreadCpuSeconds();
    benchmark::DoNotOptimize(w.form->Live().Current());
    state.SetIterationTime(ThreadCpuSeconds() - cpu0);
  }
}

// The fastest of several runs (--benchmark_repetitions=5): on a shared
// machine other load only ever adds.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_LiveTick)
    ->Arg(100)
    ->Arg(250)
    ->ArgName("rate")
    ->UseManualTime()
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Current)->Arg(100)->Arg(250)->ArgName("rate")->UseManualTime()->ComputeStatistics("min", Fastest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->Arg(250)->ArgName("rate")->UseManualTime()->ComputeStatistics("min", Fastest)->Unit(benchmark::kMillisecond);

}  // namespace
