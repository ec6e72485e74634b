// The store: subjects, sessions and attempts on disk and in the index, and
// what it does with a newer, damaged or changed store and with two writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "../general_var/temp_folder.h"
#include "clinic/files.h"
#include "clinic/history.h"
#include "clinic/json.h"
#include "clinic/report_data.h"
#include "clinic/store.h"
#include "clinic/trial_files.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"
#include "clinic_test.h"

namespace {

using namespace clinic;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Returns the file's bytes exactly as stored, read in binary mode so line endings are not
// translated. A file that cannot be opened gives an empty string, which the before-and-after
// comparisons below treat as a file with no content.
std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test gets a fresh temporary folder opened as a writable store, plus the Romberg protocol
// read from the protocols folder set at build time. SetUp asserts on both, so no test body runs
// against a fixture that is only half made.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Opening an empty folder creates the index there. The tests then find the database file
    // directly under dir(), and the trials folder next to it once a subject exists.
    store_ = Store::Open(dir(), error);
    ASSERT_TRUE(store_) << error;
    std::string text;
    // romberg_ is the protocol every BeginSession below receives. The condition names the helpers
    // record under, "eyes-open" and "eyes-closed", are the ones the history and summary calls
    // later look up in it.
    ASSERT_TRUE(ReadProtocolFile(std::string(PLATECONF_PROTOCOLS) + "/romberg.protocol", romberg_, error)) << error;
  }
  // The store is addressed by UTF-8 path text, so the temporary folder's filesystem path is
  // converted before it is handed over.
  std::string dir() const { return sistem_my::PathToUtf8(tmp_.path()); }

  // Adds a subject with fixed, accepted field values and returns it. Tests pass the returned
  // subject's id on to History and Sessions. EXPECT is used rather than ASSERT because gtest's
  // ASSERT macros can only appear in functions that return void.
  Subject AddSubject(const std::string& code) {
    Subject s;
    s.code = code;
    s.birth_year = 1950;
    s.sex = "female";
    s.height_cm = 165;
    s.created = "2026-12-17T10:00:00";
    std::string error;
    EXPECT_TRUE(store_->AddSubject(s, error)) << error;
    return s;
  }
  // One attempt's conditions on a plate spanning x from -200 to 200 and y from -150 to 150,
  // lasting 10 seconds. The remark is SQL text on purpose; the attempts test checks that it comes
  // back as plain stored text.
  TrialConditions Conditions(const std::string& condition, int attempt) {
    TrialConditions c;
    c.condition = condition;
    c.attempt = attempt;
    c.stance = "feet-together";
    c.device = "Tovi KVAD_01 HID";
    c.serial = "10000001";
    c.firmware = "02.15";
    // The 400-wide x span is what the load_right figure depends on: a centre at x = 10 gives (10 +
    // 200) / 400 = 52.5 %.
    c.Xmin = -200;
    c.Xmax = 200;
    c.Ymin = -150;
    c.Ymax = 150;
    c.start_time = "2026-12-17T10:01:00";
    c.seconds = 10;
    c.remark = "'); DROP TABLE trial; --";
    return c;
  }
  // A Romberg session with `attempts` attempts of each condition, amplitude
  // growing with the attempt.
  SessionRow Session(Store& store, const Subject& s, int attempts, const std::string& started, double more = 0) {
    // Records all eyes-open attempts first, then all eyes-closed ones. With attempts = 2 the
    // session numbers run 1 to 4, which gives the file names eyes-open-a1-1, eyes-open-a2-2,
    // eyes-closed-a1-3 and eyes-closed-a2-4 that later tests edit by name.
    SessionRow session;
    std::string error;
    EXPECT_TRUE(store.BeginSession(s, romberg_, "protocol text", started, session, error)) << error;
    for (const char* condition : {"eyes-open", "eyes-closed"}) {
      // The second Sway argument is 3 + a + more. Attempts 1, 2 and 3 get 4, 5 and 6; with more =
      // 20 they get 24, 25 and 26.
      for (int a = 1; a <= attempts; ++a) {
        TrialRow row;
        EXPECT_TRUE(store.SaveAttempt(
            session, FinishAttempt(Conditions(condition, a), clinic_test::Sway(10, 3 + a + more, 10, 0)), row, error))
            << error;
      }
    }
    // The row BeginSession filled in is returned. Its id, uid and folder are what Trials,
    // FindSession and Path need later.
    return session;
  }

  // Members are destroyed in reverse order of declaration, so store_ is closed before tmp_ is
  // destroyed.
  test_util::TempFolder tmp_;
  std::unique_ptr<Store> store_;
  Protocol romberg_;
  std::string error_;
};

// Each case must be refused with a message about the subject code. None may create the trials
// folder. The cases cover an empty code, separators of both systems, a drive prefix, quotes, a
// space, a newline, a leading dash or dot, "..", a control character, non-ASCII letters, a
// 41-character code and a very long one.
TEST_F(StoreTest, HostileSubjectCodesAreRefusedAndNothingIsCreated) {
  const std::string cases[] = {"",          "../x",      "a/b",       "a\\b",        "C:x",          "it's",
                               "a\"b",      "a b",       "x\nDROP",   "-rf",         ".hidden",      "..",
                               "nul\x01",   "код",       std::string(41, 'a'),        std::string(10000, 'x')};
  for (const std::string& code : cases) {
    Subject s;
    s.code = code;
    std::string error;
    // Only the first 50 characters go into the failure message, so the 10000-character case does
    // not flood the log.
    EXPECT_FALSE(store_->AddSubject(s, error)) << code.substr(0, 50);
    EXPECT_THAT(error, HasSubstr("subject code")) << code.substr(0, 50);
  }
  std::string error;
  EXPECT_TRUE(store_->Subjects(error).empty());
  // The trials folder appears only once a subject is accepted. Its absence shows that no refused
  // code reached the disk.
  EXPECT_FALSE(fs::exists(tmp_.path() / "trials"));
  // A good one; the same code in other letters is the same subject.
  AddSubject("P-001_a.b");
  Subject again;
  again.code = "p-001_A.B";
  // The same code in other letter case counts as the same subject, so it is refused as existing.
  // The first subject's subject.json stays where it was.
  EXPECT_FALSE(store_->AddSubject(again, error));
  EXPECT_THAT(error, HasSubstr("exists already"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "trials" / "subject-P-001_a.b" / "subject.json"));
  // Fields out of range.
  Subject bad;
  bad.code = "Q1";
  // A birth year of 1800 is refused. With the year set to 0, the sex value "unknown" is refused as
  // well.
  bad.birth_year = 1800;
  EXPECT_FALSE(store_->AddSubject(bad, error));
  bad.birth_year = 0;
  bad.sex = "unknown";
  EXPECT_FALSE(store_->AddSubject(bad, error));
}

// A saved attempt becomes a CSV and a JSON sidecar in the session folder, plus rows in the index.
// The sidecar's "clinic" block repeats what the index holds. Analysing the stored CSV again must
// give the stored measures to the last bit.
TEST_F(StoreTest, AttemptsAreFilesAndRowsAndReanalyseToTheSameMeasures) {
  const Subject s = AddSubject("S1");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  const std::vector<TrialRow> trials = store_->Trials(session.id, error);
  // Two attempts of each of the two conditions make four rows.
  ASSERT_EQ(trials.size(), 4u) << error;
  const TrialRow& t = trials[0];
  EXPECT_EQ(t.status, "done");
  // Numbers count across the whole session rather than per condition, so the first eyes-open
  // attempt is 1 and eyes-closed starts at 3.
  EXPECT_EQ(t.seq, 1);
  EXPECT_EQ(t.remark, "'); DROP TABLE trial; --");  // stored as text, never run
  // The CSV name is built from the condition, the attempt and the session number, under the
  // session's folder.
  EXPECT_EQ(t.csv, session.folder + "/eyes-open-a1-1.csv");
  EXPECT_TRUE(fs::exists(store_->Path(t.csv)));
  // The sidecar read as JSON: what it holds, whatever the order of its keys.
  JsonValue sidecar;
  // The sidecar has the CSV's name with .json in place of .csv. It is parsed as JSON, so the
  // checks hold whatever order its keys are written in.
  ASSERT_TRUE(ParseJson(Read(sistem_my::PathFromUtf8(store_->Path(session.folder + "/eyes-open-a1-1.json"))), sidecar,
                        error))
      << error;
  EXPECT_TRUE(sidecar["metrics"].IsObject());
  const JsonValue& k = sidecar["clinic"];
  EXPECT_EQ(k["subject"].String(), "S1");
  EXPECT_EQ(k["session"].String(), session.uid);
  EXPECT_EQ(k["protocol"].String(), "romberg");
  EXPECT_EQ(k["condition"].String(), "eyes-open");
  EXPECT_EQ(k["attempt"].Number(0), 1);
  EXPECT_EQ(k["seq"].Number(0), 1);
  EXPECT_EQ(k["analysis"]["filter"].String(), "lowpass");
  EXPECT_EQ(k["analysis"]["ellipse"].String(), "prediction");
  // rfind with start position 0 can only match at the very beginning, so this checks that the
  // program field starts with the program's name and a space.
  EXPECT_EQ(k["program"].String().rfind("plateconf ", 0), 0u);
  // The sidecar's csv_hash equals the index's, which lets Check and Rebuild compare a CSV against
  // either source.
  EXPECT_EQ(k["csv_hash"].String(), t.csv_hash);
  // Every measure in the index must appear in the sidecar with an equal value.
  for (const auto& [name, value] : t.measures) EXPECT_DOUBLE_EQ(k["measures"][name].Number(-1), value) << name;
  // No temporary folder left behind.
  for (const auto& e : fs::directory_iterator(sistem_my::PathFromUtf8(store_->Path(session.folder)))) {
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);
  }
  balance::Result r;
  MeasureMap m;
  std::vector<balance::Sample> samples;
  TrialConditions c;
  // Reanalyze reads the stored CSV back and fills the result, the measures, the samples and the
  // attempt's conditions. Those conditions include the plate span saved at the time.
  ASSERT_TRUE(Reanalyze(*store_, t, r, m, samples, c, error)) << error;
  EXPECT_EQ(c.condition, "eyes-open");
  EXPECT_EQ(c.Xmax, 200);
  ASSERT_EQ(m.size(), t.measures.size());
  // DOUBLE_EQ allows only a few units in the last place. The CSV must therefore hold enough digits
  // to reproduce each stored measure exactly.
  for (const auto& [name, value] : t.measures) EXPECT_DOUBLE_EQ(m[name], value) << name;
  // The centre at x = 10 mm of a plate from -200 to 200 mm: the right
  // sensors carry (10 - (-200)) / 400 = 52.5 % of the load.
  EXPECT_NEAR(t.measures.at("load_right"), 52.5, 1e-9);
}

// Three sessions of identical recordings followed by one 20 larger. Against the noise pooled
// across sessions, the second session's change is within noise and the third is a real change.
TEST_F(StoreTest, HistoryNoiseAndTheRealChange) {
  const Subject s = AddSubject("S2");
  // Attempts of amplitude 4, 5 and 6 mm in each session: the same
  // recordings again are within noise; 20 mm more is a real change.
  Session(*store_, s, 3, "2026-12-01T10:00:00");
  Session(*store_, s, 3, "2026-12-15T10:00:00");
  Session(*store_, s, 3, "2026-12-29T10:00:00", 20);
  std::string error;
  const auto h = store_->History(s.id, "romberg", "eyes-open", "rms", error);
  ASSERT_EQ(h.size(), 3u) << error;
  ASSERT_EQ(h[0].values.size(), 3u);
  // A session's values are in attempt order, and amplitude grows 4, 5, 6 with the attempt, so the
  // first value is below the third.
  EXPECT_LT(h[0].values[0], h[0].values[2]);
  // Conditions come back eyes-open before eyes-closed, which is the order they were recorded in
  // and not alphabetical order.
  EXPECT_EQ(store_->HistoryConditions(s.id, "romberg", error),
            (std::vector<std::string>{"eyes-open", "eyes-closed"}));
  // 3 sessions of 3 attempts: 3 * (3 - 1) degrees of freedom.
  const Noise n = NoiseOf({h[0].values, h[1].values, h[2].values});
  EXPECT_EQ(n.dof, 6u);
  EXPECT_GT(n.sem, 0);
  const std::vector<HistorySeries> series = BuildHistory(*store_, s, "rms", "eyes-open", error);
  ASSERT_EQ(series.size(), 1u) << error;
  const std::vector<HistoryPoint>& p = series[0].points;
  ASSERT_EQ(p.size(), 3u);
  // The first session has no earlier point to compare with, so its verdict is unknown.
  EXPECT_EQ(p[0].verdict, Change::kUnknown);  // nothing before it
  // The second session repeats the first exactly, so its change is exactly 0.
  EXPECT_DOUBLE_EQ(p[1].change, 0);
  EXPECT_EQ(p[1].verdict, Change::kWithinNoise);
  // The third session's 20 extra amplitude must exceed mdc95, the smallest change the pooled noise
  // lets count as real.
  EXPECT_GT(p[2].change, series[0].noise.mdc95);
  EXPECT_EQ(p[2].verdict, Change::kReal);
}

// A database carrying a higher schema number than the code knows must be refused by Open and by
// Rebuild. The file must keep every byte and gain no WAL file beside it, and the message must be
// one line naming the schema number found.
TEST_F(StoreTest, ANewerDatabaseIsRefusedInOneLineAndLeftUnchanged) {
  AddSubject("S3");
  // The store is closed first, so the test's own connection is the only one on the file.
  store_.reset();
  const fs::path db = tmp_.path() / kDatabaseName;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(sistem_my::PathToUtf8(db).c_str(), &h), SQLITE_OK);
    // Switching to DELETE journal mode leaves the database as a single self-contained file. A -wal
    // file seen afterwards could therefore only have come from Open.
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode=DELETE; PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  // The bytes before the attempt to open, compared after Open and again after Rebuild.
  const std::string before = Read(db);
  std::string error;
  Store::OpenError why = Store::OpenError::kNone;
  EXPECT_FALSE(Store::Open(dir(), error, &why));
  EXPECT_EQ(why, Store::OpenError::kNewer);
  EXPECT_THAT(error, HasSubstr("newer plateconf (schema 7"));
  // No newline anywhere in the message: the reason fits on one line.
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(Read(db), before);
  EXPECT_FALSE(fs::exists(tmp_.path() / "plateconf.db-wal"));
  RebuildReport report;
  EXPECT_FALSE(Store::Rebuild(dir(), report, error));
  EXPECT_EQ(Read(db), before);
}

// An index overwritten with junk must be reported as damaged, with a pointer to the rebuild
// command. Rebuild must then restore every row from the trial files alone, including a skip with
// its reason and an attempt marked repeated.
TEST_F(StoreTest, ADamagedDatabaseIsSaidPlainlyAndRebuildRestoresTheIndex) {
  const Subject s = AddSubject("S4");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  // Attempt 3 of eyes-closed was never recorded. Skipping it adds a skipped row with the reason
  // "dizzy", which has to come back after the rebuild.
  ASSERT_TRUE(store_->SkipCondition(session, "eyes-closed", 3, "dizzy", error)) << error;
  ASSERT_TRUE(store_->MarkRepeated(session, "eyes-open", 2, error)) << error;
  const std::vector<TrialRow> before = store_->Trials(session.id, error);
  store_.reset();
  // The WAL and shared-memory files are deleted so nothing of the old index can be recovered from
  // them. The file is then replaced by 4096 'x' bytes, which SQLite cannot read as a database.
  for (const char* tail : {"-wal", "-shm"}) fs::remove(tmp_.path() / (std::string(kDatabaseName) + tail));
  {
    std::ofstream f(tmp_.path() / kDatabaseName, std::ios::binary | std::ios::trunc);
    f << std::string(4096, 'x');
  }
  Store::OpenError why = Store::OpenError::kNone;
  EXPECT_FALSE(Store::Open(dir(), error, &why));
  EXPECT_EQ(why, Store::OpenError::kDamaged);
  EXPECT_THAT(error, HasSubstr("is damaged"));
  EXPECT_THAT(error, HasSubstr("db rebuild"));

  RebuildReport report;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  // The streamed message is evaluated only when the check fails, so front() runs only when there
  // is a problem to show.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.subjects, 1u);
  EXPECT_EQ(report.sessions, 1u);
  EXPECT_EQ(report.trials, 4u);
  // The damaged file is moved aside rather than deleted, and the report gives the path it was
  // moved to.
  EXPECT_EQ(Read(report.moved_aside), std::string(4096, 'x'));  // kept, not deleted
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const auto subject = store_->FindSubject("S4", error);
  ASSERT_TRUE(subject);
  // The birth year and height can only come from subject.json, since the old index was unreadable.
  EXPECT_EQ(subject->birth_year, 1950);
  EXPECT_EQ(subject->height_cm, 165);
  const auto again = store_->FindSession(session.uid, error);
  ASSERT_TRUE(again);
  const std::vector<TrialRow> after = store_->Trials(again->id, error);
  ASSERT_EQ(after.size(), before.size());
  // Row by row against the rows read before the damage. This relies on Trials returning the same
  // order each time.
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].condition, before[i].condition);
    EXPECT_EQ(after[i].attempt, before[i].attempt);
    EXPECT_EQ(after[i].status, before[i].status) << i;
    EXPECT_EQ(after[i].csv, before[i].csv);
    EXPECT_EQ(after[i].csv_hash, before[i].csv_hash);
    EXPECT_EQ(after[i].skip_reason, before[i].skip_reason);
    for (const auto& [name, value] : before[i].measures) EXPECT_DOUBLE_EQ(after[i].measures.at(name), value);
  }
  // After a rebuild the files and the new index agree fully.
  EXPECT_TRUE(store_->Check(error).empty());
}

// Check compares the files on disk with the index. It must name a missing CSV, a CSV and a sidecar
// whose bytes changed, and a CSV the index does not know.
TEST_F(StoreTest, CheckNamesAMissingOrChangedTrialFileAndOneNotIndexed) {
  const Subject s = AddSubject("S5");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  EXPECT_TRUE(store_->Check(error).empty()) << error;
  const std::string folder = store_->Path(session.folder);
  // Removing the first attempt's CSV must be reported as "missing".
  fs::remove(sistem_my::PathFromUtf8(folder + "/eyes-open-a1-1.csv"));
  {
    // One digit changed, the size kept.
    std::string text = Read(sistem_my::PathFromUtf8(folder + "/eyes-open-a2-2.csv"));
    // The last ",70," in the file has the digit after its comma changed. The size stays the same,
    // so only a comparison of content can notice the change.
    const size_t at = text.rfind(",70,");
    text[at + 1] = '8';
    std::ofstream f(sistem_my::PathFromUtf8(folder + "/eyes-open-a2-2.csv"), std::ios::binary | std::ios::trunc);
    f << text;
  }
  { std::ofstream f(sistem_my::PathFromUtf8(folder + "/eyes-closed-a1-3.json"), std::ios::app); f << " "; }
  // A copy under a new name has valid content but no row, so it is reported as "not in the index".
  fs::copy_file(sistem_my::PathFromUtf8(folder + "/eyes-closed-a2-4.csv"), sistem_my::PathFromUtf8(folder + "/stray.csv"));
  const std::vector<CheckProblem> p = store_->Check(error);
  // The problems come in this order: the indexed files in session order, then the stray file.
  ASSERT_EQ(p.size(), 4u) << error;
  EXPECT_EQ(p[0].file, session.folder + "/eyes-open-a1-1.csv");
  EXPECT_EQ(p[0].what, "missing");
  EXPECT_EQ(p[1].file, session.folder + "/eyes-open-a2-2.csv");
  EXPECT_EQ(p[1].what, "changed");
  EXPECT_EQ(p[2].file, session.folder + "/eyes-closed-a1-3.json");
  EXPECT_EQ(p[2].what, "changed");
  EXPECT_EQ(p[3].file, session.folder + "/stray.csv");
  EXPECT_EQ(p[3].what, "not in the index");
  // Rebuild leaves out the trial whose CSV is gone and the one whose CSV is
  // not the one its sidecar names, says so, and sets their files aside with
  // the stray CSV; the edited sidecar's trial stays (its measures come from
  // its CSV). Check then passes.
  store_.reset();
  RebuildReport report;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  // Of the four trials, the one with the missing CSV and the one with the changed CSV are left
  // out, leaving 2.
  EXPECT_EQ(report.trials, 2u);
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_THAT(report.problems[0], HasSubstr("eyes-open-a1-1.csv: missing"));
  EXPECT_THAT(report.problems[1], HasSubstr("eyes-open-a2-2.csv: changed"));
  // Set-aside files go under set-aside/rebuild-1, keeping their path relative to the data folder.
  EXPECT_TRUE(fs::exists(tmp_.path() / "set-aside" / "rebuild-1" / sistem_my::PathFromUtf8(session.folder) / "stray.csv"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "set-aside" / "rebuild-1" / sistem_my::PathFromUtf8(session.folder) /
                         "eyes-open-a2-2.csv"));
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  EXPECT_TRUE(store_->Check(error).empty());
}

// Two threads each open their own Store on the same folder and write four sessions of three
// attempts, each for its own subject. Neither may get any error, busy included, and the fixture's
// store, open all along, must then see every row.
TEST_F(StoreTest, TwoWritersAtOnceLoseNothingAndShowNoBusyError) {
  const Subject a = AddSubject("W1");
  const Subject b = AddSubject("W2");
  std::string errors[2];
  const auto writer = [&](const Subject& s, std::string& error) {
    std::unique_ptr<Store> store = Store::Open(dir(), error);
    if (!store) return;
    // Each loop stops at the first error, so an error message holds the first failure.
    for (int k = 0; k < 4 && error.empty(); ++k) {
      SessionRow session;
      // Session start times are one hour apart, k hours after the first.
      if (!store->BeginSession(s, romberg_, "text", "2026-12-17T1" + std::to_string(k) + ":00:00", session, error)) return;
      for (int i = 1; i <= 3 && error.empty(); ++i) {
        TrialRow row;
        store->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", i), clinic_test::Sway(5, i)), row, error);
      }
    }
  };
  // std::thread copies its arguments. Without std::cref and std::ref, each writer would fill a
  // copy of its error string, and the checks below would always see an empty one.
  std::thread one(writer, std::cref(a), std::ref(errors[0]));
  std::thread two(writer, std::cref(b), std::ref(errors[1]));
  one.join();
  two.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  std::string error;
  for (const Subject* s : {&a, &b}) {
    const auto sessions = store_->Sessions(s->id, error);
    ASSERT_EQ(sessions.size(), 4u);
    for (const SessionRow& session : sessions) EXPECT_EQ(store_->Trials(session.id, error).size(), 3u);
  }
}

// Two stores write into one session at once, one condition each. The ten attempts must get session
// numbers 1 to 10, each exactly once, and every CSV must exist.
TEST_F(StoreTest, TwoWritersOnTheSameSessionTakeTurnsAndNumberEveryAttemptOnce) {
  const Subject s = AddSubject("W3");
  SessionRow session;
  std::string error;
  ASSERT_TRUE(store_->BeginSession(s, romberg_, "text", "2026-12-17T10:00:00", session, error)) << error;
  std::string errors[2];
  const auto writer = [&](const char* condition, std::string& e) {
    std::unique_ptr<Store> store = Store::Open(dir(), e);
    // When Open fails, `store` is null, the loop never runs, and e keeps Open's message for the
    // check below.
    for (int i = 1; store && i <= 5 && e.empty(); ++i) {
      TrialRow row;
      store->SaveAttempt(session, FinishAttempt(Conditions(condition, i), clinic_test::Sway(3, i)), row, e);
    }
  };
  std::thread one(writer, "eyes-open", std::ref(errors[0]));
  std::thread two(writer, "eyes-closed", std::ref(errors[1]));
  one.join();
  two.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  const std::vector<TrialRow> trials = store_->Trials(session.id, error);
  ASSERT_EQ(trials.size(), 10u) << error;
  for (size_t i = 0; i < trials.size(); ++i) {
    // A number equal to the row's position shows that the rows come back in number order with no
    // gap and no number used twice.
    EXPECT_EQ(trials[i].seq, static_cast<int>(i) + 1);  // each number once, none skipped
    EXPECT_TRUE(fs::exists(store_->Path(trials[i].csv))) << trials[i].csv;
  }
  EXPECT_TRUE(store_->Check(error).empty()) << error;
  // Even with two writers taking turns, no ".partial" folder may be left behind.
  for (const auto& e : fs::directory_iterator(sistem_my::PathFromUtf8(store_->Path(session.folder)))) {
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);
  }
}

// A write that fails partway must leave neither the index row nor the files, and must say what
// kind of failure it was. Covered here: session.json cannot be replaced, a trial insert is
// refused, and a session insert is refused.
TEST_F(StoreTest, AFailedWriteLeavesNeitherRowNorFileAndSaysWhat) {
  const Subject s = AddSubject("F1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  std::string error;
  const std::vector<TrialRow> before = store_->Trials(session.id, error);
  const fs::path session_json = sistem_my::PathFromUtf8(store_->Path(session.folder + "/session.json"));
  // The text is kept so session.json can be put back once the failing calls are done.
  const std::string session_text = Read(session_json);
  // session.json cannot be replaced (a folder in its place): a skip or a
  // repeat is not recorded, in the index or the files.
  fs::remove(session_json);
  // A folder where session.json was makes every attempt to replace the file fail.
  fs::create_directory(session_json);
  EXPECT_FALSE(store_->SkipCondition(session, "eyes-closed", 2, "dizzy", error));
  EXPECT_EQ(store_->LastError(), StoreError::kCannot);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(store_->MarkRepeated(session, "eyes-open", 1, error));
  EXPECT_EQ(store_->LastError(), StoreError::kCannot);
  // With session.json restored, the statuses must equal the earlier ones, so neither the skip nor
  // the repeat reached the index.
  fs::remove(session_json);
  std::ofstream(session_json, std::ios::binary) << session_text;
  const std::vector<TrialRow> after = store_->Trials(session.id, error);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].status, before[i].status);
  // Nothing to repeat: said as such.
  EXPECT_FALSE(store_->MarkRepeated(session, "eyes-open", 7, error));
  EXPECT_EQ(store_->LastError(), StoreError::kNotFound);
  // A trial row the index refuses: the attempt's files go too.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_->Path(kDatabaseName).c_str(), &db), SQLITE_OK);
    // A trigger that aborts every insert into trial. SaveAttempt must fail with the trigger's
    // message, and neither of the attempt's two files may remain.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON trial BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TrialRow row;
  EXPECT_FALSE(store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 2), clinic_test::Sway(3, 1)), row,
                                   error));
  EXPECT_THAT(error, HasSubstr("refused"));
  // The session already holds numbers 1 and 2, so this attempt would have been number 3.
  EXPECT_FALSE(fs::exists(store_->Path(session.folder + "/eyes-open-a2-3.csv")));
  EXPECT_FALSE(fs::exists(store_->Path(session.folder + "/eyes-open-a2-3.json")));
  // An empty Check shows that no stray file or row remains.
  EXPECT_TRUE(store_->Check(error).empty());
  // A session whose row cannot be added leaves no folder.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_->Path(kDatabaseName).c_str(), &db), SQLITE_OK);
    // The same for session inserts: BeginSession must fail, and the new session's folder must not
    // exist.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse_session BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT,"
                               " 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  SessionRow other;
  EXPECT_FALSE(store_->BeginSession(s, romberg_, "text", "2026-12-18T10:00:00", other, error));
  EXPECT_FALSE(fs::exists(store_->Path(SessionFolder(s.code, other.uid))));
  // The subject still has exactly the one session made at the start of this test.
  EXPECT_EQ(store_->Sessions(s.id, error).size(), 1u);
}

// During a rebuild, an index that refuses one trial's measures must leave that trial out and name
// it in the report, never keep the trial without its measures.
TEST_F(StoreTest, RebuildNamesEveryRowItCouldNotAdd) {
  const Subject s = AddSubject("R1");
  Session(*store_, s, 2, "2026-12-17T10:00:00");
  store_.reset();
  {
    // An index that refuses one measure: its trial is left out and named,
    // never kept without it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp_.path() / kDatabaseName).string().c_str(), &db), SQLITE_OK);
    // The WHEN clause finds the trial by its CSV name. It can only match if the trial row is
    // already inserted when its measures go in, so the trial row has to be dropped along with
    // them.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON measure WHEN NEW.trial_id IN (SELECT id FROM trial"
                           " WHERE csv LIKE '%eyes-closed-a2-%') BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  RebuildReport report;
  std::string error;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  // Four trials less the refused one give 3, and only that one trial's sidecar is named.
  EXPECT_EQ(report.trials, 3u);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_THAT(report.problems[0], HasSubstr("eyes-closed-a2-4.json: refused"));
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_);
  const auto session = store_->Sessions(s.id, error);
  ASSERT_EQ(session.size(), 1u);
  // Every trial that remains has its measures.
  for (const TrialRow& t : store_->Trials(session[0].id, error)) EXPECT_FALSE(t.measures.empty()) << t.csv;
}

// ---- the store under faults ----------------------------------------------------------

// Runs SQL on the index from outside the store.
void RunSql(const fs::path& db, const char* sql) {
  // Opens a separate connection on the index. Any SQLite error text is shown in the failure
  // message and then freed.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(sistem_my::PathToUtf8(db).c_str(), &h), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(h);
}

// Codes that Windows could not keep apart as folder names are refused on every system: a trailing
// dot, and the device names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case
// and with any extension. COM0, COM10, LPT, NULL and names merely containing them are accepted.
TEST(SubjectCodes, NamesWindowsCannotKeepApartAreRefusedOnEverySystem) {
  const struct {
    const char* code;
    bool ok;
  } cases[] = {{"A.", false},     {"A..", false},    {"CON", false},   {"con", false},   {"Nul", false},
               {"AUX", false},    {"PRN", false},    {"COM1", false},  {"com9", false},  {"LPT1", false},
               {"lpt9", false},   {"NUL.txt", false}, {"CON.csv.x", false}, {"Aux.1", false},
               {"A", true},       {"A.b", true},     {"CONX", true},   {"COM0", true},   {"COM10", true},
               {"LPT", true},     {"NULL", true},    {"XCON", true},   {"P-001_a.b", true}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(ValidSubjectCode(c.code, &why), c.ok) << c.code;
    if (!c.ok) {
      EXPECT_THAT(why, HasSubstr("subject code")) << c.code;
      // Codes an older store on another system holds are still read.
      EXPECT_TRUE(StoredSubjectCode(c.code)) << c.code;
    }
  }
  // A device name as a file, whatever its letters, extension or trailing dots and spaces.
  for (const char* name : {"NUL", "nul.csv", "Con.", "CON .txt", "com3.json", "LPT2 ", "aux.tar.gz"}) {
    EXPECT_TRUE(sistem_my::IsWindowsDeviceName(name)) << name;
  }
  for (const char* name : {"NULL", "console", "COM", "COM0.csv", "LPT10", "x.NUL", "subject-CONX"}) {
    EXPECT_FALSE(sistem_my::IsWindowsDeviceName(name)) << name;
  }
}

// On Windows, trailing dots are dropped from file names, so "A." would land in subject-A's folder.
// The code is refused as invalid, and A's subject.json keeps every byte.
TEST_F(StoreTest, ASubjectCodeEndingInADotDoesNotShareAnotherSubjectsFolder) {
  AddSubject("A");
  const std::string before = Read(tmp_.path() / "trials" / "subject-A" / "subject.json");
  Subject dot;
  dot.code = "A.";
  std::string error;
  EXPECT_FALSE(store_->AddSubject(dot, error));
  EXPECT_EQ(store_->LastError(), StoreError::kInvalid);
  EXPECT_EQ(Read(tmp_.path() / "trials" / "subject-A" / "subject.json"), before);
}

// While a Store is open in this process, Rebuild must refuse with kInUse and one line naming this
// process's id. The running session must meanwhile keep saving, and a rebuild after the store
// closes must bring back all three attempts.
TEST_F(StoreTest, RebuildIsRefusedWhileAProgramHasTheStoreOpen) {
  const Subject s = AddSubject("K1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  RebuildReport report;
  std::string error;
  StoreError why = StoreError::kNone;
  EXPECT_FALSE(Store::Rebuild(dir(), report, error, &why));
  EXPECT_EQ(why, StoreError::kInUse);
  EXPECT_THAT(error, HasSubstr("(process " + std::to_string(sistem_my::CurrentProcessId()) + ")"));
  EXPECT_EQ(error.find('\n'), std::string::npos);
  // The running session goes on under its own subject.
  TrialRow row;
  // One attempt of each condition plus this one makes the three trials counted after the rebuild.
  ASSERT_TRUE(store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 2), clinic_test::Sway(3, 2)), row,
                                  error))
      << error;
  store_.reset();
  ASSERT_TRUE(Store::Rebuild(dir(), report, error, &why)) << error;
  // While a rebuild runs nothing opens the store; after it, rows are found by
  // the session's uid.
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const auto again = store_->FindSession(session.uid, error);
  ASSERT_TRUE(again);
  // The rebuilt session must belong to the rebuilt subject with code K1.
  EXPECT_EQ(store_->FindSubject("K1", error)->id, again->subject_id);
  EXPECT_EQ(store_->Trials(again->id, error).size(), 3u);
  EXPECT_TRUE(store_->Check(error).empty());
}

// Each case first rebuilds a clean index, then spoils it in its own way. Open must then fail with
// the expected kind and text on one line. A second rebuild must bring back both trials, and the
// subject's files may never be rewritten.
TEST_F(StoreTest, DatabasesThatAreNotTheStoresAreDamagedEmptyOnesBesideTrialFilesSaySo) {
  const Subject s = AddSubject("D1");
  Session(*store_, s, 1, "2026-12-17T10:00:00");
  store_.reset();
  const fs::path db = tmp_.path() / kDatabaseName;
  const fs::path subject_json = tmp_.path() / "trials" / "subject-D1" / "subject.json";
  const std::string subject_text = Read(subject_json);
  // Removes the database with its WAL and shared-memory files, so the case starts with no index at
  // all.
  const auto fresh = [&] {
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(tmp_.path() / (std::string(kDatabaseName) + tail));
  };
  const struct {
    const char* name;
    std::function<void()> make;
    StoreError want;
    const char* says;
  } cases[] = {
      {"a table with other columns",
       [&] { RunSql(db, "ALTER TABLE trial ADD COLUMN other TEXT"); }, StoreError::kDamaged, "other columns"},
      {"a table missing", [&] { RunSql(db, "DROP TABLE measure"); }, StoreError::kDamaged, "measure is missing"},
      {"a foreign database",
       [&] {
         fresh();
         RunSql(db, "CREATE TABLE notes(x)");
       },
       StoreError::kDamaged, "not a plateconf database"},
      {"an empty file",
       [&] {
         fresh();
         // The temporary stream creates an empty file and closes it at the end of the statement.
         std::ofstream(db, std::ios::binary);
       },
       StoreError::kUnindexed, "db rebuild"},
      {"no file", [&] { fresh(); }, StoreError::kUnindexed, "db rebuild"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RebuildReport report;
    std::string error;
    ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
    c.make();
    StoreError why = StoreError::kNone;
    EXPECT_FALSE(Store::Open(dir(), error, &why));
    EXPECT_EQ(why, c.want);
    EXPECT_THAT(error, HasSubstr(c.says));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // Rebuild keeps a damaged index aside and builds a new one.
    ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
    EXPECT_EQ(report.trials, 2u);
    // Something is moved aside only when the index was damaged. An empty or missing index has
    // nothing worth keeping.
    EXPECT_EQ(!report.moved_aside.empty(), c.want == StoreError::kDamaged);
    store_ = Store::Open(dir(), error);
    ASSERT_TRUE(store_) << error;
    EXPECT_TRUE(store_->Check(error).empty());
    store_.reset();
    EXPECT_EQ(Read(subject_json), subject_text);
  }
  // A subject's files without its row are never written over.
  store_ = Store::Open(dir(), error_);
  ASSERT_TRUE(store_) << error_;
  AddSubject("D2");
  store_.reset();
  RunSql(db, "DELETE FROM measure; DELETE FROM trial; DELETE FROM session; DELETE FROM subject WHERE code = 'D1'");
  store_ = Store::Open(dir(), error_);
  ASSERT_TRUE(store_) << error_;
  Subject other;
  other.code = "d1";
  other.birth_year = 1990;
  EXPECT_FALSE(store_->AddSubject(other, error_));
  EXPECT_EQ(store_->LastError(), StoreError::kExists);
  EXPECT_THAT(error_, HasSubstr("db rebuild"));
  EXPECT_EQ(Read(subject_json), subject_text);
}

// Marking an attempt repeated also writes the status into its sidecar. A rebuild with no index
// left at all must therefore bring the status back.
TEST_F(StoreTest, ARepeatedAttemptStaysRepeatedThroughARebuildFromTheFilesAlone) {
  const Subject s = AddSubject("M1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  std::string error;
  ASSERT_TRUE(store_->MarkRepeated(session, "eyes-open", 1, error)) << error;
  JsonValue sidecar;
  ASSERT_TRUE(ParseJson(Read(sistem_my::PathFromUtf8(store_->Path(session.folder + "/eyes-open-a1-1.json"))), sidecar,
                        error));
  EXPECT_EQ(sidecar["clinic"]["status"].String(), "repeated");
  EXPECT_TRUE(store_->Check(error).empty());
  store_.reset();
  // The database and its WAL and shared-memory files all go, so the rebuild has only the trial
  // files to work from.
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(tmp_.path() / (std::string(kDatabaseName) + tail));
  RebuildReport report;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const auto again = store_->FindSession(session.uid, error);
  ASSERT_TRUE(again);
  const std::vector<TrialRow> trials = store_->Trials(again->id, error);
  ASSERT_EQ(trials.size(), 2u);
  // The first eyes-open attempt was marked repeated; the eyes-closed one stays done.
  EXPECT_EQ(trials[0].status, "repeated");
  EXPECT_EQ(trials[1].status, "done");
}

// An attempt flagged for a jump is left out of the history, the noise, the summary and the done
// count until it is kept. Once kept it counts everywhere, also after a rebuild from the files.
// Marking it repeated afterwards takes it out again.
TEST_F(StoreTest, AFlaggedAttemptCountsOnlyOnceKeptInSummaryHistoryAndAfterARebuild) {
  const Subject s = AddSubject("F1");
  // The earlier session gives three eyes-open attempts, the first history point of the `counted`
  // checks.
  Session(*store_, s, 3, "2026-12-01T10:00:00");
  SessionRow session;
  std::string error;
  // The protocol's text as it ran: the report's summary comes from it.
  const std::string text = Read(std::string(PLATECONF_PROTOCOLS) + "/romberg.protocol");
  ASSERT_TRUE(store_->BeginSession(s, romberg_, text, "2026-12-15T10:00:00", session, error)) << error;
  for (const char* condition : {"eyes-open", "eyes-closed"}) {
    for (int a = 1; a <= 2; ++a) {
      TrialRow row;
      ASSERT_TRUE(store_->SaveAttempt(session, FinishAttempt(Conditions(condition, a), clinic_test::Sway(10, 4 + a, 10, 0)),
                                      row, error));
      EXPECT_EQ(row.status, "done");
    }
  }
  // The third eyes-open attempt steps 60 mm halfway: a jump, its sway far larger.
  std::vector<balance::StreamRow> rows = clinic_test::Sway(10, 6, 10, 0);
  // Shifting x by 60 from the middle of the recording to its end is what FinishAttempt flags as a
  // jump.
  for (size_t i = rows.size() / 2; i < rows.size(); ++i) rows[i].x += 60;
  const FinishedAttempt flagged = FinishAttempt(Conditions("eyes-open", 3), rows);
  // Only the jump flag holds this attempt back, so SaveAttempt stores it as flagged.
  ASSERT_EQ(flagged.held, (std::vector<std::string>{balance::flag::kJump}));
  TrialRow row;
  ASSERT_TRUE(store_->SaveAttempt(session, flagged, row, error)) << error;
  EXPECT_EQ(row.status, "flagged");
  const fs::path sidecar_path = sistem_my::PathFromUtf8(store_->Path(SidecarOf(row.csv)));
  const auto sidecar_status = [&] {
    JsonValue v;
    std::string e;
    EXPECT_TRUE(ParseJson(Read(sidecar_path), v, e)) << e;
    return v["clinic"]["status"].String();
  };
  EXPECT_EQ(sidecar_status(), "flagged");

  // What counts, as the store, the history, the noise and the report see it.
  const auto counted = [&](size_t values, const char* why) {
    std::string e;
    const auto h = store_->History(s.id, "romberg", "eyes-open", "mean_velocity", e);
    ASSERT_EQ(h.size(), 2u) << why << e;
    EXPECT_EQ(h[1].values.size(), values) << why;
    const std::vector<HistorySeries> series = BuildHistory(*store_, s, "mean_velocity", "eyes-open", e);
    ASSERT_EQ(series.size(), 1u) << why << e;
    // The first session gives 3 - 1 = 2 degrees of freedom and the second values - 1. For example,
    // while flagged: 2 + 2 - 1 = 3.
    EXPECT_EQ(series[0].noise.dof, 2 + values - 1) << why;  // (3 - 1) + (values - 1)
    EXPECT_EQ(series[0].noise.sem, NoiseOf({h[0].values, h[1].values}).sem) << why;
    ReportData d;
    ASSERT_TRUE(GatherReport(*store_, session.uid, d, e)) << why << e;
    std::vector<AttemptMeasures> attempts;
    for (const TrialRow& t : d.trials) {
      if (t.status == "done" || (values == 3 && t.status == "kept")) attempts.push_back({t.condition, t.attempt, t.measures});
    }
    ASSERT_FALSE(d.summary.empty());
    const std::vector<SummaryItem> want = Summarize(romberg_, attempts, {});
    ASSERT_EQ(d.summary.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(d.summary[i].value, want[i].value) << why << want[i].key;
    ASSERT_EQ(d.flags.size(), d.trials.size());
    // The report still shows the jump flag on the last trial, even once it is kept.
    EXPECT_EQ(d.flags.back(), (std::vector<std::string>{balance::flag::kJump})) << why;
    const TrialCounts n = CountTrials(d.trials);
    // A kept attempt is counted with the done ones: 4 done, or 5 once the flagged attempt is kept.
    EXPECT_EQ(n.done, values == 3 ? 5u : 4u) << why;
    EXPECT_EQ(n.flagged, values == 3 ? 0u : 1u) << why;
  };
  counted(2, "flagged");
  // Only a flagged attempt is kept; the index and the sidecar say the same.
  EXPECT_FALSE(store_->MarkKept(session, "eyes-open", 1, error));
  EXPECT_EQ(store_->LastError(), StoreError::kNotFound);
  ASSERT_TRUE(store_->MarkKept(session, "eyes-open", 3, error)) << error;
  EXPECT_EQ(sidecar_status(), "kept");
  EXPECT_TRUE(store_->Check(error).empty());
  counted(3, "kept");

  // The files alone give the same answer.
  store_.reset();
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(tmp_.path() / (std::string(kDatabaseName) + tail));
  RebuildReport report;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  EXPECT_TRUE(report.problems.empty());
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  EXPECT_TRUE(store_->Check(error).empty());
  counted(3, "rebuilt");
  // A kept attempt may still be recorded again: it leaves the results.
  const auto again = store_->FindSession(session.uid, error);
  ASSERT_TRUE(again);
  // A kept attempt can still be marked repeated. Its sidecar says so, and the second session's
  // history drops back to 2 values.
  ASSERT_TRUE(store_->MarkRepeated(*again, "eyes-open", 3, error)) << error;
  EXPECT_EQ(sidecar_status(), "repeated");
  EXPECT_EQ(store_->History(s.id, "romberg", "eyes-open", "mean_velocity", error)[1].values.size(), 2u);
}

// An index whose version number is set to 1 must open with all its attempts counted as done and in
// the history. Afterwards its version number must read kSchemaVersion.
TEST_F(StoreTest, AStoreOfTheFirstSchemaOpensWithItsAttemptsAsTheyWere) {
  const Subject s = AddSubject("V1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  store_.reset();
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(sistem_my::PathToUtf8(tmp_.path() / kDatabaseName).c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  std::string error;
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const std::vector<TrialRow> trials = store_->Trials(store_->FindSession(session.uid, error)->id, error);
  ASSERT_EQ(trials.size(), 2u);
  for (const TrialRow& t : trials) EXPECT_EQ(t.status, "done");
  EXPECT_EQ(store_->History(s.id, "romberg", "eyes-open", "rms", error).size(), 1u);
  store_.reset();
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(sistem_my::PathToUtf8(tmp_.path() / kDatabaseName).c_str(), &h), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA user_version", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), kSchemaVersion);
  sqlite3_finalize(q);
  sqlite3_close(h);
}

// A rebuild takes measures from the CSV, not the sidecar. It names a sidecar whose measure
// differs, and leaves out a trial whose number is out of range.
TEST_F(StoreTest, RebuildComputesMeasuresFromTheCsvAndRefusesNumbersOutOfRange) {
  const Subject s = AddSubject("E1");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  const std::vector<TrialRow> before = store_->Trials(session.id, error);
  store_.reset();
  // Replaces the first occurrence of `from` in a session file and writes the file back whole. The
  // assert stops the test when the text to replace is absent.
  const auto edit = [&](const std::string& file, const std::string& from, const std::string& to) {
    const fs::path p = sistem_my::PathFromUtf8(dir() + "/" + session.folder + "/" + file);
    std::string text = Read(p);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << " " << from;
    text.replace(at, from.size(), to);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  };
  // An edited measure: the CSV's value is stored, the change named.
  edit("eyes-open-a1-1.json", "\"ellipse_area\":", "\"ellipse_area\":1e6,\"x\":");
  // Numbers out of range: the trial is left out and named.
  edit("eyes-open-a2-2.json", "\"seq\":2", "\"seq\":1e300");
  edit("eyes-closed-a1-3.json", "\"seq\":3", "\"seq\":-3");
  RebuildReport report;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  // Four trials less the two with an out-of-range seq (1e300 and -3) leave 2.
  EXPECT_EQ(report.trials, 2u);
  std::string all;
  for (const std::string& p : report.problems) all += p + "\n";
  EXPECT_THAT(all, HasSubstr("eyes-open-a1-1.json"));
  EXPECT_THAT(all, HasSubstr("ellipse_area"));
  EXPECT_THAT(all, HasSubstr("eyes-open-a2-2.json: seq out of range"));
  EXPECT_THAT(all, HasSubstr("eyes-closed-a1-3.json: seq out of range"));
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const auto again = store_->FindSession(session.uid, error);
  ASSERT_TRUE(again);
  const std::vector<TrialRow> after = store_->Trials(again->id, error);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].csv, before[0].csv);
  for (const auto& [name, value] : before[0].measures) EXPECT_NEAR(after[0].measures.at(name), value, 1e-9) << name;
  // Every trial left has a positive number.
  for (const TrialRow& t : after) EXPECT_GT(t.seq, 0);
}

// Check must name each kind of leftover: unfinished .partial folders, a session folder without
// session.json, a subject the index lacks, and writers' temporary files. Rebuild must tidy them so
// that Check passes afterwards.
TEST_F(StoreTest, DebrisIsNamedByCheckAndTidiedByRebuild) {
  const Subject s = AddSubject("T1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  const fs::path folder = sistem_my::PathFromUtf8(store_->Path(session.folder));
  const fs::path trials = tmp_.path() / "trials";
  // A pair stopped between its renames, an empty partial folder, a session
  // folder without session.json, a subject the index does not hold, the
  // writer's temporary files of a program that ended.
  fs::create_directories(folder / ".partial-7");
  // The CSV copy inside .partial-7 stands for a pair whose renames into the session folder never
  // finished.
  fs::copy_file(folder / "eyes-open-a1-1.csv", folder / ".partial-7" / "eyes-open-a1-7.csv");
  fs::create_directories(folder / ".partial-8");
  fs::create_directories(trials / "subject-T1" / "no-session-json");
  fs::create_directories(trials / "subject-Z9");
  // A subject folder with its own subject.json but no row in the index.
  std::ofstream(trials / "subject-Z9" / "subject.json") << R"({"code":"Z9"})";
  std::ofstream(folder / "session.json.tmp999999999-1") << "x";
  std::ofstream(folder / "eyes-open-a1-1.json.old999999999-2") << "x";
  std::string error;
  const std::vector<CheckProblem> p = store_->Check(error);
  std::string all;
  for (const CheckProblem& c : p) all += c.what + "\t" + c.file + "\n";
  EXPECT_THAT(all, HasSubstr("unfinished attempt\t" + session.folder + "/.partial-7"));
  EXPECT_THAT(all, HasSubstr("unfinished attempt\t" + session.folder + "/.partial-8"));
  EXPECT_THAT(all, HasSubstr("no session.json\ttrials/subject-T1/no-session-json"));
  EXPECT_THAT(all, HasSubstr("subject not in the index\ttrials/subject-Z9"));
  EXPECT_THAT(all, HasSubstr("temporary file\t" + session.folder + "/session.json.tmp999999999-1"));
  EXPECT_THAT(all, HasSubstr("temporary file\t" + session.folder + "/eyes-open-a1-1.json.old999999999-2"));
  store_.reset();
  RebuildReport report;
  ASSERT_TRUE(Store::Rebuild(dir(), report, error)) << error;
  EXPECT_FALSE(report.tidied.empty());
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const std::vector<CheckProblem> after = store_->Check(error);
  EXPECT_TRUE(after.empty()) << after.front().what << " " << after.front().file;
  // The empty partial folder and the temporary file are gone after the rebuild.
  EXPECT_FALSE(fs::exists(folder / ".partial-8"));
  EXPECT_FALSE(fs::exists(folder / "session.json.tmp999999999-1"));
}

// While another connection holds the write lock, SaveAttempt still keeps the attempt's files. It
// reports kPending with the full path, and the attempt is indexed once the lock is free: either at
// the session's next save or at the next Open.
TEST_F(StoreTest, AnAttemptMeetingALockedIndexIsKeptAndIndexedWhenTheIndexIsFree) {
  // When the index is free again: the session's next attempt, or the next start.
  for (const bool next_start : {false, true}) {
    SCOPED_TRACE(next_start ? "the next start" : "the next attempt");
    const Subject s = AddSubject(next_start ? "L2" : "L1");
    const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
    store_->SetBusyWait(200);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store_->Path(kDatabaseName).c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the database's write lock at once and holds it until the ROLLBACK
    // below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    TrialRow row;
    std::string error;
    EXPECT_TRUE(store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 2), clinic_test::Sway(3, 2)), row,
                                    error));
    EXPECT_EQ(store_->LastError(), StoreError::kPending);
    EXPECT_THAT(error, HasSubstr("locked"));
    // The path in the message is the one Path gives, so it uses the system's separators.
    EXPECT_THAT(error, HasSubstr(store_->Path(row.csv)));  // with the system's separators
    EXPECT_TRUE(fs::exists(store_->Path(row.csv)));
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Two trials from Session plus the pending one make 3. Saving another attempt makes 4.
    size_t want = 3;
    if (next_start) {
      store_.reset();
      store_ = Store::Open(dir(), error);
      ASSERT_TRUE(store_) << error;
    } else {
      TrialRow next;
      ASSERT_TRUE(store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 3), clinic_test::Sway(3, 2)),
                                      next, error))
          << error;
      EXPECT_EQ(store_->LastError(), StoreError::kNone);
      want = 4;
    }
    const std::vector<TrialRow> trials = store_->Trials(session.id, error);
    ASSERT_EQ(trials.size(), want);
    EXPECT_EQ(trials[2].csv, row.csv);
    if (want == 4) {
      // The new attempt's number follows directly on the one that waited for the index.
      EXPECT_EQ(trials[3].seq, trials[2].seq + 1);
    }
    EXPECT_TRUE(store_->Check(error).empty());
    // No attempt is left waiting for the index.
    EXPECT_TRUE(PendingTrials(dir()).empty());
  }
}

#ifndef _WIN32
// On POSIX systems the data folder, every folder in it and every file must be readable only by
// their owner. A store whose permissions were loosened is tightened again when it is opened.
TEST_F(StoreTest, TheDataFolderAndEverythingInItArePrivateOlderStoresTightenedAtOpen) {
  const Subject s = AddSubject("P1");
  Session(*store_, s, 1, "2026-12-17T10:00:00");
  // lstat reports on a link itself rather than its target, and only the permission bits are kept.
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // Checks the folder and everything under it, skipping links, and returns the number of regular
  // files seen.
  const auto all_private = [&] {
    EXPECT_EQ(mode(tmp_.path()), 0700u);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
      if (e.is_symlink()) continue;
      EXPECT_EQ(mode(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
      files += e.is_regular_file();
    }
    return files;
  };
  // The WAL and shared-memory files exist while the store is open, so their modes are checked too.
  EXPECT_TRUE(fs::exists(tmp_.path() / (std::string(kDatabaseName) + "-wal")));
  EXPECT_TRUE(fs::exists(tmp_.path() / (std::string(kDatabaseName) + "-shm")));
  EXPECT_GE(all_private(), 7u);
  store_.reset();
  // An older store left readable by everyone.
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) {
    // Loosens every entry, and then the root folder, to modes any user can read.
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
  }
  fs::permissions(tmp_.path(), fs::perms(0755), fs::perm_options::replace);
  std::string error;
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  all_private();
}
#endif

TEST_F(StoreTest, AStoreOpenedForReadingWritesNothingAndRefusesWrites) {
  const Subject s = AddSubject("O1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  store_.reset();
  // Closing the store leaves no WAL or shared-memory file, so the index is one file again.
  for (const char* tail : {"-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(tmp_.path() / (std::string(kDatabaseName) + tail))) << tail;
  }
  std::string error;
  // Opened for reading, the store must allow reads and Check but refuse writes with kReadOnly.
  store_ = Store::Open(dir(), error, nullptr, StoreAccess::kRead);
  ASSERT_TRUE(store_) << error;
  EXPECT_TRUE(store_->ReadOnly());
  EXPECT_EQ(store_->Trials(session.id, error).size(), 2u);
  EXPECT_TRUE(store_->Check(error).empty());
  Subject other;
  other.code = "O2";
  EXPECT_FALSE(store_->AddSubject(other, error));
  EXPECT_EQ(store_->LastError(), StoreError::kReadOnly);
  // A refused AddSubject leaves no subject folder behind.
  EXPECT_FALSE(fs::exists(tmp_.path() / "trials" / "subject-O2"));
  // Nothing to read is said, not created.
  test_util::TempFolder empty;
  // Opening an empty folder for reading fails and creates no database there.
  EXPECT_FALSE(Store::Open(sistem_my::PathToUtf8(empty.path()), error, nullptr, StoreAccess::kRead));
  EXPECT_FALSE(fs::exists(empty.path() / kDatabaseName));
}

#ifndef _WIN32
// Runs `body` in a child process with mounts of its own, made by `mount_`
// there (they go with the child); what `body` says, or nullopt when this
// system permits no such mount.
std::optional<std::string> WithOwnMounts(const std::function<bool()>& mount_,
                                         const std::function<std::string()>& body) {
  // The pipe carries the child's report back to the parent, the only thing that passes between
  // them.
  int fds[2];
  if (::pipe(fds) != 0) return std::string("no pipe");
  // The child gets its own mount namespace and makes every mount under / private, so mounts made
  // there never show in the parent's namespace. If any of these steps fails, or `mount_` does, the
  // child exits with 77.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !mount_()) {
      ::_exit(77);
    }
    // `body` runs on the child's copy of the process. Anything it changes, store_ and gtest
    // failure counts included, stays in the child, and only its returned text reaches the parent.
    const std::string said = body();
    // _exit ends the child without running destructors or exit handlers, so the child's copy of
    // the fixture never tears down the temporary folder.
    const bool written = ::write(fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string said;
  char buf[4096];
  // Reads until end of file, which comes when the child exits and its write end closes. The
  // parent's own write end was closed just before, or the read would never end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 77 means the mounts could not be made, so the caller skips the test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  // A signal or any other exit code comes back as a text describing the status. That text holds no
  // step lines, so the caller's step lookups fail.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
  return said;
}

// One line per step: "<step>\t<ok 0/1>\t<StoreError>\t<message>".
std::string Step(const char* step, bool ok, StoreError kind, const std::string& error) {
  // The error kind is written as its integer, so Steps can turn it back. A newline inside `error`
  // would split the line, which is one more reason the store's messages must stay on one line.
  return std::string(step) + "\t" + (ok ? "1" : "0") + "\t" + std::to_string(static_cast<int>(kind)) + "\t" + error +
         "\n";
}

struct SaidStep {
  bool ok = false;
  StoreError kind = StoreError::kNone;
  std::string error;
};
// Turns the child's report back into one entry per step name. A repeated name keeps its last line,
// and the message is the rest of the line after the third tab.
std::map<std::string, SaidStep> Steps(const std::string& said) {
  std::map<std::string, SaidStep> out;
  std::istringstream in(said);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string step, ok, kind, error;
    std::getline(f, step, '\t');
    std::getline(f, ok, '\t');
    std::getline(f, kind, '\t');
    std::getline(f, error);
    out[step] = {ok == "1", static_cast<StoreError>(std::atoi(kind.c_str())), error};
  }
  return out;
}

// A store on a small disk that fills up: every write says the disk is
// full (never that the database cannot be read), nothing half-written
// stays, and once there is room again the store goes on where it was.
TEST_F(StoreTest, AFullDiskSaysSoAndLosesNothing) {
  // The store is made in a subfolder, and the child mounts a 1 MiB tmpfs over it, so filling it
  // does not fill the real disk.
  const fs::path media = tmp_.path() / "media";
  fs::create_directory(media);
  const std::string dir = sistem_my::PathToUtf8(media);
  const std::optional<std::string> said = WithOwnMounts(
      [&] { return ::mount("tmpfs", media.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0; },
      [&] {
        std::string out, error;
        // This is the child's copy of store_ and of the fixture's helpers. Their EXPECT failures
        // never reach the parent, so each outcome is sent back as a step.
        store_ = Store::Open(dir, error);
        if (!store_) return Step("open", false, StoreError::kCannot, error);
        const Subject s = AddSubject("D1");
        SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
        // The rest of the disk taken.
        {
          std::ofstream filler(media / "filler", std::ios::binary);
          const std::string block(4096, 'f');
          // Each block is flushed, so the first write that finds no room fails here, and the loop
          // ends with the disk full.
          while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
          }
        }
        Subject other;
        other.code = "D2";
        bool ok = store_->AddSubject(other, error);
        out += Step("add subject", ok, store_->LastError(), error);
        TrialRow row;
        ok = store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 2), clinic_test::Sway(10, 2)), row,
                                 error);
        out += Step("save attempt", ok, store_->LastError(), error);
        SessionRow next;
        ok = store_->BeginSession(s, romberg_, "protocol text", "2026-12-18T10:00:00", next, error);
        out += Step("begin session", ok, store_->LastError(), error);
        store_.reset();
        StoreError why = StoreError::kNone;
        // Reopening an existing store needs no new room, so it must succeed.
        ok = Store::Open(dir, error, &why) != nullptr;
        out += Step("open again", ok, why, error);
        // Creating a new store in a subfolder needs room, so it must fail as a full disk.
        ok = Store::Open(sistem_my::PathToUtf8(media / "new"), error, &why) != nullptr;
        out += Step("new store", ok, why, error);
        std::unique_ptr<Store> reader = Store::Open(dir, error, &why, StoreAccess::kRead);
        out += Step("open for reading", reader != nullptr, why, error);
        // The session's two attempts can still be read from the full disk.
        if (reader) out += Step("read", reader->Trials(session.id, error).size() == 2, StoreError::kNone, error);
        reader.reset();
        // Room again.
        fs::remove(media / "filler");
        store_ = Store::Open(dir, error);
        if (!store_) return out + Step("room again", false, StoreError::kCannot, error);
        ok = store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 2), clinic_test::Sway(10, 2)), row,
                                 error);
        const StoreError kind = store_->LastError();
        const std::vector<TrialRow> trials = store_->Trials(session.id, error);
        const bool checked = store_->Check(error).empty();
        // Once there is room again, the same attempt saves as number 3 and Check is clean. D2,
        // refused while the disk was full, must not exist.
        out += Step("room again", ok && trials.size() == 3 && checked && !store_->FindSubject("D2", error), kind, error);
        store_.reset();
        return out;
      });
  // nullopt means the child could not mount tmpfs, which usually takes root.
  if (!said) GTEST_SKIP() << "this system permits no tmpfs mount (run as root with mount rights to test a full disk)";
  const std::map<std::string, SaidStep> steps = Steps(*said);
  const struct {
    const char* step;
    bool ok;
  } want[] = {{"add subject", false}, {"save attempt", false},    {"begin session", false}, {"open again", true},
              {"new store", false},   {"open for reading", true}, {"read", true},           {"room again", true}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.step);
    ASSERT_EQ(steps.count(w.step), 1u) << *said;
    const SaidStep& got = steps.at(w.step);
    EXPECT_EQ(got.ok, w.ok) << got.error;
    // Every refused step must say the disk is full, never that the database cannot be read.
    if (!w.ok) {
      EXPECT_EQ(got.kind, StoreError::kFull) << got.error;
      EXPECT_THAT(got.error, HasSubstr("disk is full"));
      EXPECT_THAT(got.error, ::testing::Not(HasSubstr("cannot read")));
    }
  }
}

// A store on read-only media (a read-only mount: as the administrator a
// mode does not stop writes) is read as history and export read it, and a
// write says the media takes none.
TEST_F(StoreTest, AStoreOnReadOnlyMediaCanBeRead) {
  // Two sessions of two attempts each give two history points and 2 * 4 = 8 trials, each with a
  // CSV and a sidecar.
  const Subject s = AddSubject("R1");
  Session(*store_, s, 2, "2026-12-17T10:00:00");
  Session(*store_, s, 2, "2026-12-18T10:00:00", 1);
  store_.reset();
  const std::string root = dir();
  const std::optional<std::string> said = WithOwnMounts(
      [&] {
        // The folder is bound onto itself and the bind is then remounted read-only, so even root
        // cannot write through it.
        return ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
      },
      [&] {
        std::string out, error;
        // If a test file can still be created, the mount is not read-only. The report then holds
        // only that step, and the parent stops on it.
        if (std::ofstream(tmp_.path() / "probe")) return Step("read-only", false, StoreError::kNone, "writable");
        StoreError why = StoreError::kNone;
        // Opening for writing must fail as read-only, with a message naming history and export as
        // what still works.
        const bool opened = Store::Open(root, error, &why) != nullptr;
        out += Step("open for writing", opened, why, error);
        std::unique_ptr<Store> reader = Store::Open(root, error, &why, StoreAccess::kRead);
        out += Step("open for reading", reader != nullptr, why, error);
        if (!reader) return out;
        const std::optional<Subject> subject = reader->FindSubject("R1", error);
        if (!subject) return out + Step("subject", false, reader->LastError(), error);
        error.clear();
        const std::vector<HistorySeries> history = BuildHistory(*reader, *subject, "mean_velocity", "eyes-open", error);
        out += Step("history", history.size() == 1 && history[0].points.size() == 2, reader->LastError(), error);
        // What export copies: every attempt's files.
        size_t copied = 0;
        for (const SessionRow& x : reader->Sessions(subject->id, error)) {
          for (const TrialRow& t : reader->Trials(x.id, error)) {
            for (const std::string& rel : {t.csv, SidecarOf(t.csv)}) {
              std::string bytes, why_not;
              // Reads each file up to 16 MiB; a file counts when it is read and not empty.
              if (ReadSmallFile(reader->Path(rel), 1 << 24, bytes, why_not) && !bytes.empty()) ++copied;
            }
          }
        }
        // 16 files: both sessions' four trials, each with its CSV and its sidecar.
        out += Step("export", copied == 16, reader->LastError(), error);
        out += Step("check", reader->Check(error).empty(), reader->LastError(), error);
        return out;
      });
  if (!said) GTEST_SKIP() << "this system permits no read-only bind mount (run as root with mount rights)";
  const std::map<std::string, SaidStep> steps = Steps(*said);
  ASSERT_EQ(steps.count("read-only"), 0u) << "the mount took writes";
  const struct {
    const char* step;
    bool ok;
  } want[] = {{"open for writing", false}, {"open for reading", true}, {"history", true}, {"export", true}, {"check", true}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.step);
    ASSERT_EQ(steps.count(w.step), 1u) << *said;
    EXPECT_EQ(steps.at(w.step).ok, w.ok) << steps.at(w.step).error;
  }
  // The refusal must be kReadOnly, not kCannot or kFull.
  EXPECT_EQ(steps.at("open for writing").kind, StoreError::kReadOnly);
  EXPECT_THAT(steps.at("open for writing").error, HasSubstr("(history, export)"));
}
#endif

#ifndef _WIN32
// A session stopped as kill -9 stops it at each point where the store
// writes, renames or syncs, in turn: afterwards the store passes its check,
// after at most one rebuild, and holds every attempt the session was told
// was kept, once, with the status it was given.
TEST_F(StoreTest, ASessionKilledAtAnyWritePointLosesAndDuplicatesNothing) {
  // The runs below use folders of their own, so the fixture's store is closed.
  store_.reset();
  // What the child has been told was done, one byte per step, through a pipe.
  const auto session = [&](const std::string& folder, int fd) {
    // The return value of write is deliberately ignored. Each byte sent means the step before it
    // returned success: 'b' for begin, 's' for save, 'r' for repeat and 'k' for skip.
    const auto told = [fd](char c) { (void)!::write(fd, &c, 1); };
    std::string error;
    std::unique_ptr<Store> s = Store::Open(folder, error);
    if (!s) return;
    const std::optional<Subject> subject = s->FindSubject("K", error);
    SessionRow row;
    if (!subject || !s->BeginSession(*subject, romberg_, "protocol text", "2026-12-17T10:00:00", row, error)) return;
    told('b');
    const auto save = [&](const char* condition, int attempt) {
      TrialRow t;
      return s->SaveAttempt(row, FinishAttempt(Conditions(condition, attempt), clinic_test::Sway(2, 1 + attempt)), t,
                            error);
    };
    if (!save("eyes-open", 1)) return;
    told('s');
    if (!save("eyes-open", 2)) return;
    told('s');
    // Attempt 2 of eyes-open is marked repeated and then recorded again as number 3.
    if (!s->MarkRepeated(row, "eyes-open", 2, error)) return;
    told('r');
    if (!save("eyes-open", 2)) return;
    told('s');
    if (!s->SkipCondition(row, "eyes-closed", 1, "dizzy", error)) return;
    told('k');
  };
  // Makes a new store holding only subject K, so each run starts from the same state.
  const auto fresh = [&](test_util::TempFolder& folder) {
    std::string error;
    std::unique_ptr<Store> s = Store::Open(sistem_my::PathToUtf8(folder.path()), error);
    ASSERT_TRUE(s) << error;
    Subject k;
    k.code = "K";
    ASSERT_TRUE(s->AddSubject(k, error)) << error;
  };
  // How many points a whole session passes.
  int points = 0;
  {
    test_util::TempFolder folder;
    fresh(folder);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Crash point 0 lets the session run to its end in this process, counting the points it
    // passes.
    sistem_my::SetCrashPoint(0);
    session(sistem_my::PathToUtf8(folder.path()), fds[1]);
    points = sistem_my::CrashPointsPassed();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // More than 20 points means the writes, renames and syncs really are counted, not just one or
  // two.
  ASSERT_GT(points, 20);
  int rebuilt = 0;
  for (int n = 1; n <= points; ++n) {
    SCOPED_TRACE("stopped at point " + std::to_string(n) + " of " + std::to_string(points));
    test_util::TempFolder folder;
    fresh(folder);
    const std::string dir = sistem_my::PathToUtf8(folder.path());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child runs the session with crash point n set. It must die by SIGKILL at that point; an
    // _exit(0) would fail the check below.
    if (child == 0) {
      ::close(fds[0]);
      sistem_my::SetCrashPoint(n);
      session(dir, fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string told;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1) told += c;
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    std::string error;
    // A store that does not open, or fails its check, is rebuilt once and must then pass its
    // check.
    std::unique_ptr<Store> s = Store::Open(dir, error);
    if (!s || !s->Check(error).empty()) {
      s.reset();
      RebuildReport report;
      ASSERT_TRUE(Store::Rebuild(dir, report, error)) << error;
      ++rebuilt;
      s = Store::Open(dir, error);
      ASSERT_TRUE(s) << error;
      const std::vector<CheckProblem> p = s->Check(error);
      EXPECT_TRUE(p.empty()) << p.front().what << " " << p.front().file;
    }
    const std::optional<Subject> k = s->FindSubject("K", error);
    ASSERT_TRUE(k);
    const std::vector<SessionRow> sessions = s->Sessions(k->id, error);
    // With nothing reported, the kill may have come before or after the session row was committed.
    if (told.empty()) {
      ASSERT_LE(sessions.size(), 1u);
    } else {
      ASSERT_EQ(sessions.size(), 1u);
    }
    if (sessions.empty()) continue;
    const std::vector<TrialRow> trials = s->Trials(sessions[0].id, error);
    // Each 's' was sent after SaveAttempt returned success, so that many non-skipped rows must
    // exist. The attempt being saved at the kill may add one more.
    const size_t saved = static_cast<size_t>(std::count(told.begin(), told.end(), 's'));
    size_t recorded = 0;
    std::set<int> seqs;
    std::set<std::pair<std::string, int>> done;
    for (const TrialRow& t : trials) {
      // No session number may appear twice, and no condition and attempt pair may be done twice.
      EXPECT_TRUE(seqs.insert(t.seq).second) << "seq " << t.seq << " twice";
      if (t.status == "skipped") continue;
      ++recorded;
      if (t.status == "done") {
        EXPECT_TRUE(done.insert({t.condition, t.attempt}).second) << t.condition << t.attempt;
      }
    }
    // Every attempt it was told of, and at most the one it was saving.
    EXPECT_GE(recorded, saved);
    EXPECT_LE(recorded, saved + 1);
    // Once 'r' was sent, the first eyes-open attempt 2, the second row, must stay repeated.
    if (told.find('r') != std::string::npos) {
      ASSERT_GE(trials.size(), 2u);
      EXPECT_EQ(trials[1].status, "repeated");
    }
  }
  // One rebuild at most per run; most stops need none.
  EXPECT_LT(rebuilt, points);
}
#endif

// The store opens (for writing and, through a URI name, for reading) in
// folders whose names hold the URI's own characters, and on Windows in a
// verbatim ("\\?\") folder, whose prefix every path of the store keeps.
TEST(DataFolder, AnyFolderNameOpensForWritingAndReading) {
  // The folder names include a space, ?, #, %, a backslash and non-ASCII UTF-8. Opening for
  // reading goes through a URI, where these characters mean something, so they must reach the file
  // system unchanged. On Windows the folders include "\\?\" paths.
  test_util::TempFolder tmp;
  std::vector<std::string> dirs;
#ifdef _WIN32
  const std::string base = sistem_my::PathToUtf8(fs::absolute(tmp.path()).make_preferred());
  dirs = {R"(\\?\)" + base + R"(\verbatim)", R"(\\?\)" + base + R"(\a b #%)", base + R"(\plain)"};
#else
  for (const char* name : {"a b", "q?x=1", "h#x", "p%41", "back\\slash", "\xd0\x94\xd0\xb0"}) {
    dirs.push_back(sistem_my::PathToUtf8(tmp.path() / name));
  }
#endif
  for (const std::string& dir : dirs) {
    SCOPED_TRACE(dir);
    std::string error;
    {
      std::unique_ptr<Store> s = Store::Open(dir, error);
      ASSERT_TRUE(s) << error;
      // DataDir gives the folder exactly as given, and every path built from it starts with it,
      // the verbatim prefix included.
      EXPECT_EQ(s->DataDir(), dir);
      EXPECT_EQ(s->Path(kDatabaseName).rfind(dir, 0), 0u) << s->Path(kDatabaseName);
      Subject k;
      k.code = "K";
      ASSERT_TRUE(s->AddSubject(k, error)) << error;
      EXPECT_TRUE(fs::exists(sistem_my::PathFromUtf8(s->Path("trials/subject-K/subject.json"))));
    }
    // The same folder opened for reading must find the subject just written and pass Check.
    std::unique_ptr<Store> r = Store::Open(dir, error, nullptr, StoreAccess::kRead);
    ASSERT_TRUE(r) << error;
    EXPECT_TRUE(r->FindSubject("K", error)) << error;
    EXPECT_TRUE(r->Check(error).empty()) << error;
  }
}

TEST(DataFolder, TheRule) {
  const struct {
    DataFolderInput in;
    std::string want;
  } cases[] = {
      {{"/opt/d", "/x", "/home/u", "", false}, "/opt/d"},
      {{"", "/x/data", "/home/u", "", false}, "/x/data/plateconf"},
      {{"", "relative", "/home/u", "", false}, "/home/u/.local/share/plateconf"},
      {{"", "", "/home/u", "", false}, "/home/u/.local/share/plateconf"},
  };
  // The first field, when set, is used as it is. Otherwise an absolute second field gets the
  // program's folder name appended. A relative or empty one falls back to .local/share under the
  // third field.
  for (const auto& c : cases) EXPECT_EQ(ChooseDataFolder(c.in), c.want);
  DataFolderInput w{"", "", "/home/u", "/lad", true};
  // With the last field true, the fourth field is the base. The results are compared as paths, so
  // the separator between them does not matter.
  EXPECT_EQ(fs::path(ChooseDataFolder(w)), fs::path("/lad") / "plateconf");
}

}  // namespace
