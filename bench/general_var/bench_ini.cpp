// The INI engine on large and hostile files: reading, look-ups, additions,
// and a program start with a language file of 650,000 section headers.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "kvad_hid/records.h"
#include "languages_unit/languages_unit.h"

namespace {
namespace fs = std::filesystem;
using general_var::TIniDocument;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("bench_ini_" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path / "language"); }
  ~Folder() { fs::remove_all(path); }
};

// `sections` sections of `keys` keys each.
std::string Generated(int sections, int keys) {
  std::string text;
  for (int s = 0; s < sections; ++s) {
    text += "[section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < keys; ++k) text += "key" + std::to_string(k) + "=/value " + std::to_string(k) + "/\r\n";
  }
  return text;
}

void BM_LoadAndLookUp(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const int keys = static_cast<int>(state.range(1));
  const std::string text = Generated(sections, keys);
  for (auto _ : state) {
    TIniDocument doc;
    doc.Load(text);
    // As many look-ups as a language start makes, spread over the file.
    for (int i = 0; i < 1000; ++i)
      benchmark::DoNotOptimize(doc.Find("section" + std::to_string(i * 7919 % sections),
                                        "key" + std::to_string(i * 104729 % keys)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadAndLookUp)
    ->Args({10, 1000})
    ->Args({9999, 10})
    ->Args({1, 400000})
    ->Unit(benchmark::kMillisecond);

void BM_AddKeysToAHugeSection(benchmark::State& state) {
  const std::string text = Generated(1, 400000) + std::string(100000, '\n');
  for (auto _ : state) {
    state.PauseTiming();
    TIniDocument doc;
    doc.Load(text);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) doc.Set("section0", "new" + std::to_string(i), "x");
  }
}
BENCHMARK(BM_AddKeysToAHugeSection)->Unit(benchmark::kMillisecond);

// The whole start (settings, language choice, texts) with a 7 MB language
// file of 650,000 section headers as the default file.
void BM_StartWithHostileLanguageFile(benchmark::State& state) {
  Folder f;
  std::string hostile;
  for (int i = 0; i < 650000; ++i) hostile += "[s" + std::to_string(i) + "]\r\n";
  std::ofstream(f.path / "language" / "language_RUS.ini", std::ios::binary) << hostile;
  for (auto _ : state) {
    languages_unit::languages_unit_Stop();
    kvad_hid::NameHIDScalesArr.clear();
    general_var::Dir_prog = f.path.string() + "/";
    general_var::general_var_Start();
    languages_unit::languages_unit_Start();
  }
  state.SetLabel(std::to_string(hostile.size() >> 20) + " MiB");
}
BENCHMARK(BM_StartWithHostileLanguageFile)->Unit(benchmark::kMillisecond);

}  // namespace
