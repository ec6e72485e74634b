// Start-up cost of the settings and the language system: a first run that
// writes both files, and a later run that only reads them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "general_var/general_var.h"
#include "kvad_hid/records.h"
#include "languages_unit/languages_unit.h"

namespace {
namespace fs = std::filesystem;

// The folder name carries a random number. The folder is created on construction and removed with
// all its contents on destruction.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("bench_lang_" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// Stops the language system and clears the scale names so each call starts over. Dir_prog is
// pointed at the folder, and settings start before languages.
void StartUp(const Folder& f) {
  languages_unit::languages_unit_Stop();
  kvad_hid::NameHIDScalesArr.clear();
  general_var::Dir_prog = f.path.string() + "/";
  general_var::general_var_Start();
  languages_unit::languages_unit_Start();
}

// Folder creation is untimed; each timed start-up meets an empty folder and writes both files.
void BM_FirstRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Folder f;
    state.ResumeTiming();
    StartUp(f);
  }
}
BENCHMARK(BM_FirstRun)->Unit(benchmark::kMillisecond);

// The untimed first call writes the files, so every timed call only reads them.
void BM_LaterRun(benchmark::State& state) {
  Folder f;
  StartUp(f);
  for (auto _ : state) StartUp(f);
}
BENCHMARK(BM_LaterRun)->Unit(benchmark::kMillisecond);

void BM_SaveEditorGroup(benchmark::State& state) {
  Folder f;
  StartUp(f);
  for (auto _ : state) {
    // Changing OSETX by one gives each timed save a new value.
    general_var::OSETX += 1;
    general_var::Parametrs_LoadSave(1, false, "");
  }
}
BENCHMARK(BM_SaveEditorGroup)->Unit(benchmark::kMillisecond);

}  // namespace
