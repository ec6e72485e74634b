// kvadctl subject, session, history, export and db: a session against the
// simulated person on a clock running faster than real time, the same
// numbers as the store's history, and a real kvadctl killed mid-session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "clinic/history.h"
#include "clinic/store.h"
#include "kvad_hid/sim/sim.h"
#include "kvadctl_test.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace {

using namespace kvadctl_test;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A two-condition protocol: eyes-open has two attempts of 2 s with a 1 s rest, and eyes-closed has
// two attempts of 2 s. The session tests match its names, the "attempt 1 of 2, 2 s" and "rest: 1
// s" lines, and the romberg summary against it.
const char kQuick[] =
    "[protocol]\nname = quick\ntitle = Quick Romberg\nsummary = romberg\nmain = mean_velocity\n"
    "[condition]\nname = eyes-open\nseconds = 2\nattempts = 2\nrest = 1\n"
    "[condition]\nname = eyes-closed\neyes = closed\nseconds = 2\nattempts = 2\n";

// Each test gets a data folder of its own, holding the quick protocol, and runs kvadctl in process
// through Run; a session command is also given the simulated platform with the scenario the test
// chose.
class SessionCli : public ::testing::Test {
 protected:
  // One ScaledClock(4) is installed for the whole suite, so every session in these tests runs on
  // the same scaled time.
  static void SetUpTestSuite() {
    clock_ = new ScaledClock(4);
    sistem_my::SetClock(clock_);
  }
  // The clock is unset before it is deleted, so kvadctl is never left pointing at freed memory
  // between suites.
  static void TearDownTestSuite() {
    sistem_my::SetClock(nullptr);
    delete clock_;
  }
  // The folder is named after the running test, so no two tests share a store, a protocol or a
  // config.
  void SetUp() override {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ + "/data/protocols");
    WriteFile(dir_ + "/data/protocols/quick.protocol", kQuick);
  }
  // The arguments are taken by value, so the inserted flags stay local. --data-dir always goes
  // first; any command with an argument exactly equal to "session" also gets --simulate and
  // --config-dir, put in front of it.
  Result Run(std::vector<std::string> args, std::istream* input = nullptr) {
    args.insert(args.begin(), {"--data-dir", dir_ + "/data"});
    kvadctl::Hooks h;
    h.input = input;
    if (std::find(args.begin(), args.end(), "session") != args.end()) {
      args.insert(args.begin(), {"--simulate", "--config-dir", dir_});
      // The hook captures this and reads scenario_ only when kvadctl calls it, so a test must set
      // scenario_ before it calls Run.
      h.simulate = [this](kvad_hid::sim::SimController& sim) {
        kvad_hid::sim::PlatformConfig c;
        c.scenario = scenario_;
        sim.PlugPlatform(c);
      };
    }
    return Kvadctl(args, h);
  }
  // The clock is static inline so the suite hooks can own it without a definition outside the
  // class.
  static inline ScaledClock* clock_ = nullptr;
  std::string dir_;
  // Standing is the default; the waiting and Romberg tests switch to kPeople, where people step on
  // and off.
  kvad_hid::sim::Scenario scenario_ = kvad_hid::sim::Scenario::kStanding;
};

// The height is given with a decimal comma, "162,5", and the JSON list later shows 162.5.
TEST_F(SessionCli, SubjectsAreChecked) {
  EXPECT_EQ(Run({"subject", "add", "P-01", "--birth-year", "1948", "--sex", "female", "--height", "162,5"}).code, 0);
  const struct {
    std::vector<std::string> args;
    int code;
    const char* error;
  } cases[] = {
      {{"subject", "add", "../../etc"}, 2, "only letters"},
      {{"subject", "add", "a'b"}, 2, "only letters"},
      {{"subject", "add", std::string(10000, 'x')}, 2, "longer than 40"},
      {{"subject", "add", "p-01"}, 2, "exists already"},
      {{"subject", "add", "X", "--sex", "yes"}, 2, "sex must be"},
      {{"subject", "add", "X", "--height", "2000"}, 2, "--height must be"},
      {{"subject", "show", "nobody"}, 2, "no subject with the code nobody"},
      {{"subject", "remove", "X"}, 2, "add, list or show"},
      {{"session", "run", "P-01", "--protocol", "nope"}, 2, "no protocol nope (known: "},
      {{"history", "P-01", "--measure", "speed"}, 2, "unknown measure speed"},
  };
  // Each refusal must give code 2 and its own text. c.args[1] names the subcommand in a failure
  // message.
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.args[1];
  }
  // The created value is cut from the output itself: "created" is 7 characters and the quote,
  // colon and quote after it are 3 more, hence +10, and the 19 characters that follow are taken.
  // Everything around it must then match exactly.
  const Result list = Run({"subject", "list", "--json"});
  EXPECT_EQ(list.out, "{\"code\":\"P-01\",\"birth_year\":1948,\"sex\":\"female\",\"height_cm\":162.5,"
                      "\"mass_kg\":null,\"created\":\"" +
                          list.out.substr(list.out.find("created") + 10, 19) + "\"}\n");
  // One line only: none of the refused adds above left a subject behind.
  EXPECT_EQ(Lines(Run({"subject", "list"}).out).size(), 1u);
}

// The store is filled by three sessions: the scripted first one, one that ends at once, and an
// --auto one. History, export and db check are then run against it.
TEST_F(SessionCli, ASessionWithRepeatAndSkipThenHistoryExportAndCheck) {
  ASSERT_EQ(Run({"subject", "add", "S1"}).code, 0);
  // Start, start; record attempt 2 again; start; skip the closed eyes.
  std::istringstream first("\n\nr\n\ns felt dizzy\n");
  // The input stream plays the operator's answers; --countdown 1 keeps each start short.
  const Result a = Run({"session", "run", "S1", "--protocol", "quick", "--countdown", "1", "--remark", "first"}, &first);
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_THAT(a.err, HasSubstr("condition eyes-open (eyes-open; eyes open, firm, feet-together): attempt 1 of 2, 2 s"));
  EXPECT_THAT(a.err, HasSubstr("rest: 1 s"));
  EXPECT_THAT(a.err, HasSubstr("condition eyes-closed skipped from attempt 1"));
  EXPECT_THAT(a.out, HasSubstr("eyes-open 1: ellipse_area "));
  // Three recordings; no quotient without the eyes-closed condition.
  std::string names;
  // Each line is cut before ": ellipse_area ". Summary lines lack that text, so find gives npos
  // and substr keeps the whole line.
  for (const std::string& line : Lines(a.out)) names += line.substr(0, line.find(": ellipse_area ")) + "\n";
  // "eyes-open 2" comes twice: once for the recording that was repeated and once for its
  // replacement.
  EXPECT_EQ(names,
            "eyes-open 1\neyes-open 2\neyes-open 2\nsummary (quick)\n"
            "  romberg.ellipse_area  incomplete: eyes-closed (skipped: felt dizzy)\n"
            "  romberg.mean_velocity  incomplete: eyes-closed (skipped: felt dizzy)\n"
            "  romberg.rms  incomplete: eyes-closed (skipped: felt dizzy)\n");

  std::istringstream second("");  // no input: the session ends before it starts
  // With no answers at all the session still succeeds, but it records nothing. This is why
  // eyes-open has two history points, not three.
  EXPECT_EQ(Run({"session", "run", "S1", "--protocol", "quick"}, &second).code, 0);
  // --auto runs every attempt without input, so both conditions exist and the summary has real
  // quotients.
  const Result b = Run({"session", "run", "S1", "--protocol", "quick", "--auto", "--countdown", "1"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_THAT(b.out, HasSubstr("summary (quick)\n  romberg.ellipse_area  "));

  // show lists the first session's trials with their statuses: the repeated recording, its
  // replacement and the skip with its reason.
  const Result show = Run({"subject", "show", "S1"});
  EXPECT_THAT(show.out, HasSubstr("    eyes-open 2  repeated\n    eyes-open 2  done\n    eyes-closed 1  skipped (felt dizzy)\n"));

  // The history's numbers are the store's.
  const Result h = Run({"history", "S1", "--condition", "eyes-open", "--json"});
  ASSERT_EQ(h.code, 0) << h.err;
  std::string error;
  // The store is opened directly, so the CLI's history can be compared with the library's own.
  auto store = clinic::Store::Open(dir_ + "/data", error);
  ASSERT_TRUE(store) << error;
  const auto subject = store->FindSubject("S1", error);
  const auto series = clinic::BuildHistory(*store, *subject, "", "eyes-open", error);
  // One eyes-open series, with points from the first and third sessions only.
  ASSERT_EQ(series.size(), 1u);
  ASSERT_EQ(series[0].points.size(), 2u);  // the session without attempts has no point
  // Equality with HistoryJson plus a newline means the CLI adds nothing to the library's JSON and
  // takes nothing from it.
  EXPECT_EQ(h.out, clinic::HistoryJson(series[0], "S1") + "\n");
  EXPECT_THAT(h.out, HasSubstr("\"verdict\":\""));
  // Without --condition the text history also covers eyes-closed, as the header line checked below
  // shows.
  const Result text = Run({"history", "S1", "--measure", "rms"});
  EXPECT_THAT(text.out, HasSubstr("MDC95 = 1.96 × √2 × SEM"));
  EXPECT_THAT(text.out, HasSubstr("S1  quick  eyes-closed  rms (mm)"));

  const Result e = Run({"export", "S1", "--csv", dir_ + "/out"});
  ASSERT_EQ(e.code, 0) << e.err;
  const std::string csv = ReadFile(dir_ + "/out/S1-measures.csv");
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(csv, rows));
  EXPECT_EQ(rows[0][0], "session");
  EXPECT_GT(rows.size(), 50u);
  // Seven trials were recorded, three in the first session and four in the third. With one CSV and
  // one JSON sidecar each, that makes the 14 files.
  EXPECT_THAT(e.err, HasSubstr("export: 14 trial files copied"));

  // A first check passes; one CSV is then deleted, so that the second check must find it.
  EXPECT_EQ(Run({"db", "check"}).code, 0);
  const auto sessions = store->Sessions(subject->id, error);
  // The stored path is relative and UTF-8; Store::Path and PathFromUtf8 turn it into a file system
  // path.
  fs::remove(sistem_my::PathFromUtf8(store->Path(store->Trials(sessions[0].id, error)[0].csv)));
  const Result check = Run({"db", "check"});
  EXPECT_EQ(check.code, 1);
  // The problem line is "missing", a tab, then the session folder and the file of attempt 1's
  // first recording.
  EXPECT_THAT(check.out, HasSubstr("missing\t" + sessions[0].folder + "/eyes-open-a1-1.csv"));
}

// The kPeople scenario makes people come and go. The session has to prompt in the order step on,
// stand still, recording, and no kept sidecar may show the stepping.
TEST_F(SessionCli, EachAttemptWaitsForTheSubjectStandingStill) {
  // People step on and off the plate; the session makes one step on and
  // stay, and records only once they stand still.
  scenario_ = kvad_hid::sim::Scenario::kPeople;
  ASSERT_EQ(Run({"subject", "add", "W1"}).code, 0);
  const Result a = Run({"session", "run", "W1", "--protocol", "quick", "--auto", "--countdown", "0"});
  ASSERT_EQ(a.code, 0) << a.err;
  // Only the first place of each message is compared, which is enough to prove the order.
  const size_t step_on = a.err.find("session: step on the platform\n");
  const size_t still = a.err.find("session: stand still\n");
  const size_t recording = a.err.find("session: recording\n");
  ASSERT_NE(step_on, std::string::npos) << a.err;
  ASSERT_NE(still, std::string::npos) << a.err;
  EXPECT_LT(step_on, still);
  EXPECT_LT(still, recording);
  // Once per wait: settling is still "stand still".
  EXPECT_EQ(a.err.find("session: stand still\nsession: stand still\n"), std::string::npos) << a.err;
  // No attempt holds the stepping on.
  std::string error;
  auto store = clinic::Store::Open(dir_ + "/data", error);
  ASSERT_TRUE(store) << error;
  const auto subject = store->FindSubject("W1", error);
  const auto sessions = store->Sessions(subject->id, error);
  ASSERT_EQ(sessions.size(), 1u);
  const auto trials = store->Trials(sessions[0].id, error);
  // Four trials: two conditions of two attempts each, with none repeated.
  ASSERT_EQ(trials.size(), 4u);
  for (const clinic::TrialRow& t : trials) {
    // The sidecar's path is the CSV's, with ".csv" (4 characters) replaced by ".json".
    const std::string sidecar = ReadFile(dir_ + "/data/" + t.csv.substr(0, t.csv.size() - 4) + ".json");
    EXPECT_THAT(sidecar, Not(HasSubstr("stepped_off"))) << t.csv;
    EXPECT_THAT(sidecar, Not(HasSubstr("\"jump\""))) << t.csv;
  }

  // A known body mass the load on the plate (70 kg) is not: said with both
  // numbers; --auto waits, then ends the session plainly.
  ASSERT_EQ(Run({"subject", "add", "W2", "--mass", "300"}).code, 0);
  // The simulated load of 70 kg disagrees with the stored 300 kg, and --stand-timeout 2 bounds the
  // wait.
  const Result b =
      Run({"--sim-weight", "70", "session", "run", "W2", "--protocol", "quick", "--auto", "--stand-timeout", "2"});
  // Exit code 1 and no recording: the session ends after the timeout with nothing kept.
  EXPECT_EQ(b.code, 1);
  EXPECT_THAT(b.err, HasSubstr("session: the load is 70 kg, not the subject's 300 kg: is the subject on the platform?\n"));
  EXPECT_THAT(b.err, HasSubstr("nobody stood still on the platform for 2 s; session ended, 0 attempts kept"));
  EXPECT_THAT(b.err, Not(HasSubstr("session: recording")));
  // A stand timeout of 0 is refused as a usage error, code 2.
  EXPECT_EQ(Run({"session", "run", "W2", "--protocol", "quick", "--stand-timeout", "0"}).code, 2);
}

TEST_F(SessionCli, ASimulatedRombergSessionSwaysMoreWithTheEyesClosed) {
  // The person steps on when the session begins (people come and go on
  // the plate); each condition reaches them, and no attempt holds the
  // stepping on, so every quotient is above 1 (about 2.25 for the area,
  // 1.5 for velocity and RMS).
  scenario_ = kvad_hid::sim::Scenario::kPeople;
  // Conditions of 10 s give each quotient enough samples to clear 1.1.
  WriteFile(dir_ + "/data/protocols/eyes.protocol",
            "[protocol]\nname = eyes\nsummary = romberg\n"
            "[condition]\nname = open\nseconds = 10\nattempts = 2\n"
            "[condition]\nname = closed\neyes = closed\nseconds = 10\nattempts = 2\n");
  ASSERT_EQ(Run({"subject", "add", "R1"}).code, 0);
  // A fractional countdown of 0.5 s is accepted.
  const Result a = Run({"session", "run", "R1", "--protocol", "eyes", "--auto", "--countdown", "0.5"});
  ASSERT_EQ(a.code, 0) << a.err;
  // For each measure the number after "  romberg.<measure>  " is parsed with stod, which stops at
  // the first character that is not part of a number.
  for (const char* m : {"ellipse_area", "mean_velocity", "rms"}) {
    const std::string key = std::string("  romberg.") + m + "  ";
    const size_t at = a.out.find(key);
    ASSERT_NE(at, std::string::npos) << a.out;
    EXPECT_GT(std::stod(a.out.substr(at + key.size())), 1.1) << m << "\n" << a.out;
  }
}

// Each of the four attempts in --auto mode is flagged, recorded again once, flagged again and then
// kept. By hand the operator chooses what happens, and a flagged attempt that is not kept stays
// out of the history.
TEST_F(SessionCli, AFlaggedAttemptIsLeftOutUntilKeptAndAutoRecordsItAgainOnce) {
  ASSERT_EQ(Run({"subject", "add", "F1"}).code, 0);
  // A sandbag of 70 kg on noiseless sensors: settled on the plate, no sway at
  // all (no_sway).
  const std::vector<std::string> sandbag = {"--sim-weight", "70@5,3",         "--sim-fault", "1:noise:0", "--sim-fault",
                                            "2:noise:0",    "--sim-fault",    "3:noise:0",   "--sim-fault", "4:noise:0"};
  // Every run in this test gets the sandbag weight and four noiseless sensors before its own
  // arguments.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), sandbag.begin(), sandbag.end());
    return args;
  };
  const Result a = Run(with({"session", "run", "F1", "--protocol", "quick", "--auto", "--countdown", "0"}));
  ASSERT_EQ(a.code, 0) << a.err;
  // The search moves on by one character after each hit, so overlapping hits are counted too.
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Each attempt recorded again once by itself; the second one kept, saying
  // so. (A slow machine may add a gap to the flags.)
  EXPECT_EQ(count(a.err, "session: attempt eyes-open 1 is flagged ("), 2u) << a.err;
  // Four, because two conditions of two attempts each give four attempts, and each is redone once.
  EXPECT_EQ(count(a.err, "no_sway); recorded again\n"), 4u) << a.err;
  EXPECT_EQ(count(a.err, "no_sway) again; kept with its flags\n"), 4u) << a.err;
  // Eight flagged result lines: each of the four attempts is printed for its first recording and
  // for its second.
  EXPECT_EQ(count(a.out, "  [flagged: "), 8u) << a.out;
  EXPECT_EQ(count(a.out, "no_sway]\n"), 8u) << a.out;
  EXPECT_THAT(a.out, HasSubstr("eyes-closed 2: kept with flags: "));
  EXPECT_THAT(a.out, HasSubstr("no_sway\nsummary (quick)\n"));
  EXPECT_THAT(Run({"subject", "show", "F1"}).out,
              HasSubstr("    eyes-open 1  repeated\n    eyes-open 1  kept\n    eyes-open 2  repeated\n    eyes-open 2  kept\n"
                        "    eyes-closed 1  repeated\n    eyes-closed 1  kept\n"));

  // By hand: start; record it again; start; keep it; start; end (left out).
  std::istringstream input("\nr\n\nk\n\nq\n");
  // The answers are start, r, start, k, start and q. The first recording of eyes-open 1 is redone,
  // the second is kept, and eyes-open 2 is flagged and then ended.
  const Result b = Run(with({"session", "run", "F1", "--protocol", "quick", "--countdown", "0"}), &input);
  ASSERT_EQ(b.code, 0) << b.err;
  // Three prompts: both recordings of eyes-open 1, then eyes-open 2.
  EXPECT_EQ(count(b.err, "and left out of the results; r: record it again, k: keep it, q: end\n"), 3u) << b.err;
  EXPECT_THAT(b.err, HasSubstr("session ended by the operator; 1 attempts kept, eyes-open 2 left out\n"));
  EXPECT_THAT(b.out, HasSubstr("eyes-open 1: kept with flags: "));
  std::string error;
  auto store = clinic::Store::Open(dir_ + "/data", error);
  ASSERT_TRUE(store) << error;
  const auto subject = store->FindSubject("F1", error);
  const auto sessions = store->Sessions(subject->id, error);
  // Two sessions: the --auto one, then the one run by hand.
  ASSERT_EQ(sessions.size(), 2u);
  std::string statuses;
  for (const clinic::TrialRow& t : store->Trials(sessions[1].id, error)) {
    statuses += t.condition + std::to_string(t.attempt) + " " + t.status + "\n";
  }
  // Only three rows: the repeated and kept eyes-open 1, and eyes-open 2 still "flagged", since the
  // session ended before any eyes-closed attempt.
  EXPECT_EQ(statuses, "eyes-open1 repeated\neyes-open1 kept\neyes-open2 flagged\n");
  // The history takes the kept attempt, never the flagged one.
  const auto h = store->History(subject->id, "quick", "eyes-open", "mean_velocity", error);
  // One entry per session. The first has two values, from both kept eyes-open attempts; the second
  // has one, because the flagged attempt is not counted.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].values.size(), 2u);
  EXPECT_EQ(h[1].values.size(), 1u);
}

// The test makes the index fail only the two status changes and checks that the session neither
// records them nor moves past them.
TEST_F(SessionCli, ARefusedRepeatOrSkipLeavesTheSessionWhereItWas) {
  ASSERT_EQ(Run({"subject", "add", "S1"}).code, 0);
  {
    // The index refuses exactly the repeat and the skip.
    sqlite3* db = nullptr;
    // A raw SQLite connection adds the triggers to the store's database file. It is closed before
    // kvadctl runs.
    ASSERT_EQ(sqlite3_open((dir_ + "/data/" + clinic::kDatabaseName).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_repeat BEFORE UPDATE OF status ON trial WHEN NEW.status = 'repeated'"
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                           "CREATE TRIGGER refuse_skip BEFORE INSERT ON trial WHEN NEW.status = 'skipped'"
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Start; repeat (refused); start; skip the closed eyes (refused); end.
  std::istringstream input("\nr\n\ns felt dizzy\nq\n");
  // The refused r answers the prompt for attempt 2, which is then asked again. The refused skip
  // answers the eyes-closed prompt, which is also asked again before q ends the session.
  const Result a = Run({"session", "run", "S1", "--protocol", "quick", "--countdown", "1"}, &input);
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_THAT(a.err, HasSubstr("kvadctl: the repeat was not recorded, the session goes on where it was: "));
  EXPECT_THAT(a.err, HasSubstr("kvadctl: the skip was not recorded, the session goes on where it was: "));
  EXPECT_THAT(a.err, Not(HasSubstr("skipped from attempt")));
  // The course did not move: attempt 2 is asked for twice, the closed eyes' attempt 1 twice.
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = a.err.find(what); at != std::string::npos; at = a.err.find(what, at + 1)) ++n;
    return n;
  };
  // Each prompt counted twice proves that the refusal left the course where it was.
  EXPECT_EQ(count("): attempt 2 of 2, 2 s"), 2u) << a.err;
  EXPECT_EQ(count("condition eyes-closed ("), 2u) << a.err;
  // Both eyes-open attempts were still recorded.
  EXPECT_THAT(a.err, HasSubstr("session ended by the operator; 2 attempts kept"));
  const Result show = Run({"subject", "show", "S1"});
  EXPECT_THAT(show.out, HasSubstr("    eyes-open 1  done\n    eyes-open 2  done\n"));
  EXPECT_THAT(show.out, Not(HasSubstr("repeated")));
  EXPECT_THAT(show.out, Not(HasSubstr("skipped")));
}

TEST_F(SessionCli, ANewerOrDamagedDatabaseIsOneLine) {
  ASSERT_EQ(Run({"subject", "add", "S1"}).code, 0);
  std::string error;
  {
    // A newer program's mark, through a connection of its own.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/data/" + clinic::kDatabaseName).c_str(), &db), SQLITE_OK);
    // The schema mark is raised to 9 to stand for a database written by a newer program.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const Result r = Run({"subject", "list"});
  EXPECT_EQ(r.code, 1);
  // The refusal is a single line of error output, not a chain of follow-on errors.
  EXPECT_EQ(Lines(r.err).size(), 1u);
  EXPECT_THAT(r.err, HasSubstr("newer plateconf"));
  // Rebuild is refused as well, so it never writes over the newer database.
  EXPECT_EQ(Run({"db", "rebuild"}).code, 1);
}

TEST_F(SessionCli, ExportGoesThroughTheOutputWriterAndNeverIntoTheStore) {
  ASSERT_EQ(Run({"subject", "add", "S1"}).code, 0);
  ASSERT_EQ(Run({"session", "run", "S1", "--protocol", "quick", "--auto", "--countdown", "1"}).code, 0);
  const Result first = Run({"export", "S1", "--csv", dir_ + "/out"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string measures = dir_ + "/out/S1-measures.csv";
  const std::string before = ReadFile(measures);
  // Into the data folder, or a folder inside it: refused, nothing written.
  for (const std::string& into : {dir_ + "/data", dir_ + "/data/trials/x", dir_ + "/data/./"}) {
    const Result r = Run({"export", "S1", "--csv", into});
    EXPECT_EQ(r.code, 2) << into;
    EXPECT_THAT(r.err, HasSubstr("cannot export into the data folder")) << into;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/data/S1-measures.csv"));
  // The refused subfolder was not even created.
  EXPECT_FALSE(fs::exists(dir_ + "/data/trials/x"));
#ifndef _WIN32
  // A link planted where the table goes, then a FIFO: refused (no wait on
  // the FIFO), the file linked to untouched.
  WriteFile(dir_ + "/victim", "mine");
  fs::remove(measures);
  // The measures file is replaced by a link to a file outside the export.
  fs::create_symlink(dir_ + "/victim", measures);
  Result r = Run({"export", "S1", "--csv", dir_ + "/out"});
  // Refused with code 1 and a message naming the link; the target keeps its content.
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("link"));
  EXPECT_EQ(ReadFile(dir_ + "/victim"), "mine");
  fs::remove(measures);
  // A FIFO with no reader would block a plain open for writing. The run returning at all shows
  // that it is refused without opening it that way.
  ASSERT_EQ(::mkfifo(measures.c_str(), 0600), 0);
  r = Run({"export", "S1", "--csv", dir_ + "/out"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("S1-measures.csv"));
  fs::remove(measures);
#endif
  // The copies and the table are whole files, no writer's leftovers beside them.
  const Result again = Run({"export", "S1", "--csv", dir_ + "/out"});
  ASSERT_EQ(again.code, 0) << again.err;
  // A clean export after the refusals writes the same table as the first one.
  EXPECT_EQ(ReadFile(measures), before);
  // No name below the export folder is one of the writer's temporary names.
  for (const auto& e : fs::recursive_directory_iterator(dir_ + "/out")) {
    EXPECT_FALSE(sistem_my::IsWriterTemporary(sistem_my::PathToUtf8(e.path().filename()))) << e.path();
  }
}

// This test process holds the store open. Rebuild must refuse, name this process id on one line,
// and succeed once the store is released.
TEST_F(SessionCli, RebuildIsRefusedNamingTheProgramThatHasTheStoreOpen) {
  ASSERT_EQ(Run({"subject", "add", "S1"}).code, 0);
  std::string error;
  auto store = clinic::Store::Open(dir_ + "/data", error);
  ASSERT_TRUE(store) << error;
  const Result r = Run({"db", "rebuild"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.err).size(), 1u);
  EXPECT_THAT(r.err, HasSubstr("(process " + std::to_string(sistem_my::CurrentProcessId()) + ")"));
  store.reset();
  const Result ok = Run({"db", "rebuild"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("rebuilt: 1 subjects"));
}

#ifndef _WIN32  // fork, pipes and signals
// ---- a real kvadctl killed mid-session ----------------------------------------------------

TEST(SessionKill, KillNineLosesAtMostTheAttemptBeingRecorded) {
  // Ten attempts of 1 s give the session enough time to be killed in the middle.
  const std::string dir = TempDir("SessionKill");
  fs::create_directories(dir + "/data/protocols");
  WriteFile(dir + "/data/protocols/quick.protocol",
            "[protocol]\nname = quick\n[condition]\nname = a\nseconds = 1\nattempts = 10\n");
  // The subject is added in process, before the fork, so the child only runs the session.
  ASSERT_EQ(Kvadctl({"--data-dir", dir + "/data", "subject", "add", "K1"}).code, 0);
  // Result lines come back through the pipe, and standard error is sent to /dev/null.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
    const std::string data = dir + "/data";
    execl(KVADCTL_PROGRAM, "kvadctl", "--simulate", "--config-dir", dir.c_str(), "--data-dir", data.c_str(), "session",
          "run", "K1", "--protocol", "quick", "--auto", "--countdown", "0.2", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the forked copy of the test process without
    // running its exit handlers.
    _exit(127);
  }
  close(out[1]);
  // Kill it while the fourth attempt records: after three result lines.
  std::string printed;
  char buf[256];
  // Reading stops at three newlines or at end of file. One read may bring more than one line, so
  // the count can go past 3.
  while (std::count(printed.begin(), printed.end(), '\n') < 3) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
  }
  usleep(500 * 1000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  // The child must have died from the signal, not have finished on its own.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;

  std::string error;
  // The store must open after the kill, with no repair step.
  auto store = clinic::Store::Open(dir + "/data", error);
  ASSERT_TRUE(store) << error;
  const auto subject = store->FindSubject("K1", error);
  ASSERT_TRUE(subject);
  const auto sessions = store->Sessions(subject->id, error);
  ASSERT_EQ(sessions.size(), 1u);
  const auto trials = store->Trials(sessions[0].id, error);
  // Every attempt printed is there, with its files; at most the one being
  // recorded is missing.
  const size_t printed_n = static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n'));
  // Every attempt printed before the kill has a row.
  EXPECT_GE(trials.size(), printed_n);
  for (size_t i = 0; i < trials.size(); ++i) {
    // Attempts are numbered 1, 2, … without a gap and are all "done", so no row is half written.
    EXPECT_EQ(trials[i].attempt, static_cast<int>(i + 1));
    EXPECT_EQ(trials[i].status, "done");
  }
  // No trial row points to a file that is missing.
  for (const auto& p : store->Check(error)) EXPECT_NE(p.what, "missing") << p.file;
}

TEST(SessionProcesses, TwoKvadctlsWritingAtOnceShowNoBusyErrorAndLoseNothing) {
  const std::string dir = TempDir("SessionProcesses");
  fs::create_directories(dir + "/data/protocols");
  WriteFile(dir + "/data/protocols/quick.protocol",
            "[protocol]\nname = quick\n[condition]\nname = a\nseconds = 1\nattempts = 4\n");
  const std::string data = dir + "/data";
  // Both subjects are added in process before the two sessions start at once.
  for (const char* code : {"A1", "A2"}) ASSERT_EQ(Kvadctl({"--data-dir", data, "subject", "add", code}).code, 0);
  pid_t pids[2];
  for (int k = 0; k < 2; ++k) {
    const std::string code = k == 0 ? "A1" : "A2";
    const std::string err = dir + "/err" + std::to_string(k);
    pids[k] = fork();
    ASSERT_GE(pids[k], 0);
    if (pids[k] == 0) {
      // Each child writes its standard error to its own file, which is read only after that child
      // has exited.
      if (FILE* f = std::fopen(err.c_str(), "w")) dup2(fileno(f), 2);
      if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
      execl(KVADCTL_PROGRAM, "kvadctl", "--simulate", "--config-dir", dir.c_str(), "--data-dir", data.c_str(),
            "session", "run", code.c_str(), "--protocol", "quick", "--auto", "--countdown", "0",
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    waitpid(pids[k], &status, 0);
    const std::string err = ReadFile(dir + "/err" + std::to_string(k));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    // Neither process may report a locked or busy database.
    EXPECT_EQ(err.find("locked"), std::string::npos) << err;
    EXPECT_EQ(err.find("busy"), std::string::npos) << err;
  }
  std::string error;
  auto store = clinic::Store::Open(data, error);
  ASSERT_TRUE(store) << error;
  for (const char* code : {"A1", "A2"}) {
    const auto subject = store->FindSubject(code, error);
    ASSERT_TRUE(subject);
    const auto sessions = store->Sessions(subject->id, error);
    ASSERT_EQ(sessions.size(), 1u);
    // Each subject has all four attempts of its protocol.
    EXPECT_EQ(store->Trials(sessions[0].id, error).size(), 4u) << code;
  }
  // An empty check means no problem of any kind: no missing file and no stray one.
  EXPECT_TRUE(store->Check(error).empty());
}
#endif

}  // namespace
