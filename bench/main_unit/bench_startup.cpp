// Start to the first shown main window: plateconf --simulate is started
// (offscreen, a fresh settings folder each time) and timed from the start of
// the process to the moment it reports its first paint; the program then
// closes itself. Also reported: the program's own figure from main() on.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs plateconf once; false when it did not report a shown window.
bool StartOnce(const std::string& config_dir, double& wall_ms, double& own_ms) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env_text = {"QT_QPA_PLATFORM=offscreen", "PLATECONF_EXIT_AFTER_MS=0",
                                       "PLATECONF_STARTUP_REPORT=1"};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "PLATECONF_", 10) != 0)
      env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string binary = PLATECONF_BINARY;
  std::string a1 = "--simulate", a2 = "--config-dir", a3 = config_dir;
  char* argv[] = {binary.data(), a1.data(), a2.data(), a3.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  std::string text;
  char buffer[256];
  bool shown = false;
  while (!shown) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) shown = true;
  }
  wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const size_t at = text.find("shown after ");
  own_ms = at == std::string::npos ? 0 : std::atof(text.c_str() + at + 12);
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown && at != std::string::npos;
}

void BM_StartToFirstShownWindow(benchmark::State& state) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "plateconf_bench_startup";
  const bool first_run = state.range(0) == 1;
  double own_total = 0;
  int run = 0;
  for (auto _ : state) {
    const std::filesystem::path folder = base / (first_run ? "run" + std::to_string(run) : "kept");
    if (first_run) std::filesystem::remove_all(folder);
    ++run;
    double wall = 0;
    double own = 0;
    if (!StartOnce(folder.string(), wall, own)) {
      state.SkipWithError("plateconf did not show its window");
      break;
    }
    state.SetIterationTime(wall / 1000);
    own_total += own;
  }
  state.counters["from_main_ms"] = run > 0 ? own_total / run : 0;
  std::filesystem::remove_all(base);
}
// 1: a first run (settings and language file created), 0: a later run.
BENCHMARK(BM_StartToFirstShownWindow)->Arg(1)->Arg(0)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
