// Training: the path of a sample to the patient's cursor, and the patient
// screen's frame at 1920×1080.
//
// Latency from a sample reaching the program to its cursor being painted:
//   the wait for the window's next frame tick (16 ms: 8 ms on average, 16 ms
//   at worst)
// + the tick's work for the newest samples (Arrive, Tick, ViewAt:
//   BM_SampleToView)
// + painting the frame (BM_PatientFrame)
// + the low-pass's group delay (the live balance form's 4th-order
//   Butterworth at 10 Hz; counter filter_delay_ms, at 1 Hz where sway lives).
// BM_SampleToCursor sums them as counters (latency_mean_ms, latency_worst_ms)
// from the measured work; the monitor's own refresh comes on top.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "balance/dsp.h"
#include "languages_unit/language_array.h"
#include "training/run.h"
#include "training_unit/patient_view.h"

namespace {

constexpr double kFrameMs = 16;

void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char arg0[] = "bench_training";
  static char* argv[] = {arg0, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
  languages_unit::language_array_Default();
}

training::Task MakeTask(training::Kind kind) {
  training::Task t;
  t.name = "bench";
  t.kind = kind;
  t.front_back = true;
  t.path = training::TrackPath::kEight;
  t.levels.push_back(training::Level{});
  t.levels[0].name = "l";
  t.levels[0].seconds = 600;
  return t;
}

training::Setup Plate() {
  training::Setup s;
  s.rate_hz = 100;
  s.Xmin = -200;
  s.Xmax = 200;
  s.Ymin = -150;
  s.Ymax = 150;
  return s;
}

// −dφ/dω of the cascade at f_hz, ms.
double GroupDelayMs(const std::vector<balance::Biquad>& sections, double f_hz, double fs_hz) {
  const auto phase = [&](double f) {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f / fs_hz);
    std::complex<double> h = 1;
    for (const balance::Biquad& b : sections) h *= (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
    return std::arg(h);
  };
  const double df = 1e-3;
  return -(phase(f_hz + df) - phase(f_hz - df)) / (2 * std::numbers::pi * 2 * df) * 1000;
}

// A run in its task phase fed at 100 samples/s, two samples a frame; a new
// run (lead included) once one has ended.
struct Feed {
  const training::Task& task;
  std::unique_ptr<training::Run> run;
  int64_t n = 1;
  double host = 0;
  explicit Feed(const training::Task& t) : task(t) {
    for (int i = 0; i < 400; ++i) Step(1);
  }
  training::View Step(int samples) {
    if (run == nullptr || run->Done()) run = std::make_unique<training::Run>(task, task.levels[0], Plate());
    for (int i = 0; i < samples; ++i) {
      host += 10;
      run->Arrive({0, n, 70, 5 * std::sin(host / 700), 3 * std::cos(host / 900), 70, 1, host});
      ++n;
    }
    run->Tick(host);
    return run->ViewAt(host);
  }
};

double PaintMs(training_unit::TPatientView& view, QImage& image) {
  const auto t0 = std::chrono::steady_clock::now();
  QPainter p(&image);
  view.PaintFrame(p, image.rect());
  p.end();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SampleToView(benchmark::State& state) {
  const training::Task task = MakeTask(training::Kind::kTrack);
  Feed feed(task);
  for (auto _ : state) benchmark::DoNotOptimize(feed.Step(2));
}
BENCHMARK(BM_SampleToView);

void BM_PatientFrame(benchmark::State& state) {
  EnsureApp();
  const auto kind = static_cast<training::Kind>(state.range(0));
  const training::Task task = MakeTask(kind);
  training_unit::TPatientView view;
  view.resize(1920, 1080);
  view.SetTask(task, task.levels[0]);
  Feed feed(task);
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.SetView(feed.Step(2));
    benchmark::DoNotOptimize(PaintMs(view, image));
  }
  state.SetLabel(training::KindWord(kind));
}
BENCHMARK(BM_PatientFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_SampleToCursor(benchmark::State& state) {
  EnsureApp();
  const training::Task task = MakeTask(training::Kind::kTrack);
  training_unit::TPatientView view;
  view.resize(1920, 1080);
  view.SetTask(task, task.levels[0]);
  Feed feed(task);
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  double work_ms = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    view.SetView(feed.Step(2));
    QPainter p(&image);
    view.PaintFrame(p, image.rect());
    p.end();
    work_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++frames;
  }
  const double work = frames > 0 ? work_ms / static_cast<double>(frames) : 0;
  const double filter = GroupDelayMs(balance::ButterworthLowpass(balance::kOrder, balance::kCutoffHz, 100), 1, 100);
  state.counters["work_ms"] = work;
  state.counters["filter_delay_ms"] = filter;
  state.counters["latency_mean_ms"] = kFrameMs / 2 + work + filter;
  state.counters["latency_worst_ms"] = kFrameMs + work + filter;
  state.counters["latency_without_filter_worst_ms"] = kFrameMs + work;
}
BENCHMARK(BM_SampleToCursor)->Unit(benchmark::kMillisecond);

}  // namespace
