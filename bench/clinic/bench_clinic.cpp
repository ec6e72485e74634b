// The clinic's store. Targets: saving an attempt (30 s at 100 samples/s:
// analysis, CSV + sidecar written and synced, the row committed) <= 20 ms;
// a subject's history with 1,000 sessions <= 50 ms; db rebuild of 10,000
// trials <= 30 s; opening a store of 100,000 trials <= 100 ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "clinic/history.h"
#include "clinic/store.h"
#include "kvad_hid/sim/sway.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("bench_clinic_" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Builds a recording at 100 samples/s with t_ms on a 10 ms grid, a fixed 72.5 load and the sway
// rounded to three decimals. For example, 30 s gives 3000 rows with t_ms from 0 to 29990, and the
// seed picks the sway.
std::vector<balance::StreamRow> Trial(double seconds, uint64_t seed) {
  kvad_hid::sim::SwayModel sway(seed);
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
    const auto p = sway.At(i / 100.0);
    rows.push_back({i * 10.0, i + 1, 72.5, std::round(p.x * 1000) / 1000, std::round(p.y * 1000) / 1000, 72.5, 1});
  }
  return rows;
}

// The protocol text has two conditions of three attempts each, which matches the six trials per
// session that FillIndex writes. The parse error is not looked at.
clinic::Protocol Romberg() {
  clinic::Protocol p;
  std::string error;
  clinic::ParseProtocol("[protocol]\nname = romberg\nsummary = romberg\nmain = mean_velocity\n"
                        "[condition]\nname = eyes-open\nattempts = 3\n[condition]\nname = eyes-closed\neyes = closed\nattempts = 3\n",
                        p, error);
  return p;
}

// Only the condition and the attempt number vary between calls; the stance, the device, the plate
// limits, the start and the length stay the same.
clinic::TrialConditions Conditions(const std::string& condition, int attempt) {
  clinic::TrialConditions c;
  c.condition = condition;
  c.attempt = attempt;
  c.stance = "feet-together";
  c.device = "Tovi KVAD_01 HID";
  c.Xmin = -200;
  c.Xmax = 200;
  c.Ymin = -150;
  c.Ymax = 150;
  c.start_time = "2026-12-17T10:00:00";
  c.seconds = 30;
  return c;
}

// Any failing statement prints SQLite's message and aborts the whole run rather than letting a
// benchmark time a half-filled index.
void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", message ? message : "sqlite error");
    std::abort();
  }
}

// Rows straight into the index (a connection of its own to the store's
// database): `sessions` sessions of one subject, each with `trials` trials
// and the sway measures.
void FillIndex(const fs::path& dir, int sessions, int trials) {
  sqlite3* db = nullptr;
  // Opens the database file directly, so the store must already have been opened on `dir` to
  // create the tables; an open failure aborts.
  if (sqlite3_open((dir / clinic::kDatabaseName).string().c_str(), &db) != SQLITE_OK) std::abort();
  // The store's own connection may still be open on the same file, so this connection waits for
  // locks instead of failing at once.
  sqlite3_busy_timeout(db, clinic::kBusyTimeoutMs);
  // All the inserts go in one transaction, which is committed once at the end.
  Exec(db, "BEGIN");
  Exec(db, "INSERT INTO subject(code, created) VALUES('B1', '2020-01-01T00:00:00')");
  const int64_t subject = sqlite3_last_insert_rowid(db);
  sqlite3_stmt* s = nullptr;
  sqlite3_stmt* t = nullptr;
  sqlite3_stmt* m = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO session(uid, subject_id, protocol, protocol_title, protocol_text, started, folder)"
                         " VALUES(?1, ?2, 'romberg', 'Romberg', ?3, ?4, ?5)", -1, &s, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO trial(session_id, condition, attempt, seq, status, csv, csv_size, csv_hash)"
                         " VALUES(?1, ?2, ?3, ?4, 'done', ?5, 1, '0')", -1, &t, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO measure(trial_id, name, value) VALUES(?1, ?2, ?3)", -1, &m, nullptr);
  const std::string text = "[protocol]\nname = romberg\nmain = mean_velocity\n[condition]\nname = eyes-open\n";
  std::mt19937 rng(3);
  std::normal_distribution<double> v(10, 1);
  // Fifteen measures per trial, so 1000 sessions of 6 trials give 6000 trial rows and 90,000
  // measure rows.
  const char* const names[] = {"ellipse_area", "mean_velocity", "mean_velocity_ml", "mean_velocity_ap", "rms",
                               "rms_ml", "rms_ap", "path_length", "mean_distance", "sway_area_per_second",
                               "mean_frequency", "load_left", "load_right", "load_front", "load_back"};
  for (int i = 0; i < sessions; ++i) {
    char uid[64], started[32];
    std::snprintf(uid, sizeof uid, "s%07d", i);
    // The time comes from `i` and the suffix repeats `i`, so every session's start differs; for
    // example, i = 61 gives "2020-01-01T00:01:01+0000061".
    std::snprintf(started, sizeof started, "2020-01-01T00:%02d:%02d+%07d", i / 60 % 60, i % 60, i);
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, uid, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, subject);
    sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, started, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, uid, -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    const int64_t session = sqlite3_last_insert_rowid(db);
    for (int k = 0; k < trials; ++k) {
      const std::string csv = std::string(uid) + "/" + std::to_string(k) + ".csv";
      sqlite3_reset(t);
      sqlite3_bind_int64(t, 1, session);
      // Even `k` is eyes-open and odd `k` is eyes-closed, and k / 2 + 1 numbers the attempts. With
      // 6 trials, k = 0 to 5 gives attempts 1, 1, 2, 2, 3, 3.
      sqlite3_bind_text(t, 2, k % 2 ? "eyes-closed" : "eyes-open", -1, SQLITE_STATIC);
      sqlite3_bind_int(t, 3, k / 2 + 1);
      sqlite3_bind_int(t, 4, k + 1);
      sqlite3_bind_text(t, 5, csv.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(t);
      const int64_t trial = sqlite3_last_insert_rowid(db);
      for (const char* name : names) {
        sqlite3_reset(m);
        sqlite3_bind_int64(m, 1, trial);
        sqlite3_bind_text(m, 2, name, -1, SQLITE_STATIC);
        sqlite3_bind_double(m, 3, v(rng));
        sqlite3_step(m);
      }
    }
  }
  sqlite3_finalize(s);
  sqlite3_finalize(t);
  sqlite3_finalize(m);
  Exec(db, "COMMIT");
  // Writes the WAL back into the database file and empties it, so later opens of the store start
  // without a pending log.
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// Each iteration times the analysis and the save together, so the target covers both. Wall time is
// used because syncing the files waits on the disk.
void BM_SaveAttempt(benchmark::State& state) {
  const fs::path dir = Folder("save");
  std::string error;
  auto store = clinic::Store::Open(dir.string(), error);
  clinic::Subject s;
  s.code = "B1";
  store->AddSubject(s, error);
  clinic::SessionRow session;
  store->BeginSession(s, Romberg(), "text", "2026-12-17T10:00:00", session, error);
  const std::vector<balance::StreamRow> rows = Trial(30, 7);
  int attempt = 0;
  for (auto _ : state) {
    clinic::TrialRow row;
    // The attempt as the session's course hands it over: analysed, then kept.
    const clinic::FinishedAttempt a = clinic::FinishAttempt(Conditions("eyes-open", ++attempt), rows);
    if (!store->SaveAttempt(session, a, row, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  store.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaveAttempt)->Unit(benchmark::kMillisecond)->UseRealTime();

// The index is filled behind the open store's back, and the store is then asked for the subject by
// code.
void BM_History1000Sessions(benchmark::State& state) {
  const fs::path dir = Folder("history");
  std::string error;
  auto store = clinic::Store::Open(dir.string(), error);
  FillIndex(dir, 1000, 6);
  const auto subject = store->FindSubject("B1", error);
  for (auto _ : state) {
    const std::vector<clinic::HistorySeries> h = clinic::BuildHistory(*store, *subject, "", "", error);
    // Two series (one per condition) are expected, the first holding one point for each of the
    // 1000 sessions; anything else marks the run as failed.
    if (h.size() != 2 || h[0].points.size() != 1000) state.SkipWithError("wrong history");
    benchmark::DoNotOptimize(h);
  }
  store.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_History1000Sessions)->Unit(benchmark::kMillisecond)->UseRealTime();


// 10,000 trials: 100 sessions of 100, their sidecars real, their CSV files
// of the recorded size (sparse: rebuild reads the sidecars and checks the
// CSV sizes).
void BM_Rebuild10000Trials(benchmark::State& state) {
  const fs::path dir = Folder("rebuild");
  std::string error;
  {
    // The store lives only inside this block, so it is closed before Rebuild works on the folder.
    auto store = clinic::Store::Open(dir.string(), error);
    clinic::Subject s;
    s.code = "B1";
    store->AddSubject(s, error);
    clinic::SessionRow first;
    store->BeginSession(s, Romberg(), "text", "2026-12-17T10:00:00", first, error);
    clinic::TrialRow row;
    // One real attempt gives the sidecar text, the session file and the CSV size that the copies
    // below reuse.
    store->SaveAttempt(first, clinic::FinishAttempt(Conditions("eyes-open", 1), Trial(30, 9)), row, error);
    std::ifstream in(store->Path(first.folder + "/eyes-open-a1-1.json"));
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string sidecar = ss.str();
    const std::string session_json = [&] {
      std::ifstream f(store->Path(first.folder + "/session.json"));
      std::stringstream t;
      t << f.rdbuf();
      return t.str();
    }();
    const fs::path subject_dir = fs::path(store->Path(first.folder)).parent_path();
    for (int i = 1; i < 100; ++i) {
      // Keeps the first uid except its last four characters and appends 1000 + i, so i = 1 ends in
      // "1001" and each copied session gets its own folder name.
      const std::string uid = first.uid.substr(0, first.uid.size() - 4) + std::to_string(1000 + i);
      fs::create_directories(subject_dir / uid);
      std::string sj = session_json;
      // Only the first occurrence of the uid in the text is replaced, both here and in each
      // sidecar.
      sj.replace(sj.find(first.uid), first.uid.size(), uid);
      std::ofstream(subject_dir / uid / "session.json") << sj;
      for (int k = 1; k <= 100; ++k) {
        std::string j = sidecar;
        j.replace(j.find(first.uid), first.uid.size(), uid);
        const std::string name = "eyes-open-a" + std::to_string(k) + "-" + std::to_string(k);
        std::ofstream(subject_dir / uid / (name + ".json")) << j;
        // The CSV is created empty and then resized to the recorded size, so it holds no samples
        // but passes the size check.
        std::ofstream(subject_dir / uid / (name + ".csv")).close();
        fs::resize_file(subject_dir / uid / (name + ".csv"), static_cast<uintmax_t>(row.csv_size));
      }
    }
  }
  for (auto _ : state) {
    clinic::RebuildReport report;
    // 9901 trials are expected: the one real attempt plus 99 copied sessions of 100 trials each.
    if (!clinic::Store::Rebuild(dir.string(), report, error) || report.trials != 9901) {
      state.SkipWithError(("rebuild: " + error + " " + std::to_string(report.trials)).c_str());
    }
  }
  fs::remove_all(dir);
}
// A single iteration, since building the folders and rebuilding 10,000 trials both take seconds.
BENCHMARK(BM_Rebuild10000Trials)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Open100000Trials(benchmark::State& state) {
  const fs::path dir = Folder("open");
  std::string error;
  {
    auto store = clinic::Store::Open(dir.string(), error);
    // 10,000 sessions of 10 trials give 100,000 trial rows and 1.5 million measure rows. The block
    // closes the setup store before the timed opens.
    FillIndex(dir, 10000, 10);
  }
  for (auto _ : state) {
    // Each iteration opens a new store and destroys it at the end of that iteration.
    auto store = clinic::Store::Open(dir.string(), error);
    if (!store) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(store);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Open100000Trials)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
