// The store: subjects, sessions and attempts on disk and in the index, and
// what it does with a newer, damaged or changed store and with two writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../general_var/temp_folder.h"
#include "clinic/history.h"
#include "clinic/json.h"
#include "clinic/store.h"
#include "sistem_my/sistem_my.h"
#include "clinic_test.h"

namespace {

using namespace clinic;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(dir(), error);
    ASSERT_TRUE(store_) << error;
    std::string text;
    ASSERT_TRUE(ReadProtocolFile(std::string(PLATECONF_PROTOCOLS) + "/romberg.protocol", romberg_, error)) << error;
  }
  std::string dir() const { return sistem_my::PathToUtf8(tmp_.path()); }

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
  TrialConditions Conditions(const std::string& condition, int attempt) {
    TrialConditions c;
    c.condition = condition;
    c.attempt = attempt;
    c.stance = "feet-together";
    c.device = "Tovi KVAD_01 HID";
    c.serial = "10000001";
    c.firmware = "02.15";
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
    SessionRow session;
    std::string error;
    EXPECT_TRUE(store.BeginSession(s, romberg_, "protocol text", started, session, error)) << error;
    for (const char* condition : {"eyes-open", "eyes-closed"}) {
      for (int a = 1; a <= attempts; ++a) {
        TrialRow row;
        EXPECT_TRUE(store.SaveAttempt(
            session, FinishAttempt(Conditions(condition, a), clinic_test::Sway(10, 3 + a + more, 10, 0)), row, error))
            << error;
      }
    }
    return session;
  }

  test_util::TempFolder tmp_;
  std::unique_ptr<Store> store_;
  Protocol romberg_;
};

TEST_F(StoreTest, HostileSubjectCodesAreRefusedAndNothingIsCreated) {
  const std::string cases[] = {"",          "../x",      "a/b",       "a\\b",        "C:x",          "it's",
                               "a\"b",      "a b",       "x\nDROP",   "-rf",         ".hidden",      "..",
                               "nul\x01",   "код",       std::string(41, 'a'),        std::string(10000, 'x')};
  for (const std::string& code : cases) {
    Subject s;
    s.code = code;
    std::string error;
    EXPECT_FALSE(store_->AddSubject(s, error)) << code.substr(0, 50);
    EXPECT_THAT(error, HasSubstr("subject code")) << code.substr(0, 50);
  }
  std::string error;
  EXPECT_TRUE(store_->Subjects(error).empty());
  EXPECT_FALSE(fs::exists(tmp_.path() / "trials"));
  // A good one; the same code in other letters is the same subject.
  AddSubject("P-001_a.b");
  Subject again;
  again.code = "p-001_A.B";
  EXPECT_FALSE(store_->AddSubject(again, error));
  EXPECT_THAT(error, HasSubstr("exists already"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "trials" / "subject-P-001_a.b" / "subject.json"));
  // Fields out of range.
  Subject bad;
  bad.code = "Q1";
  bad.birth_year = 1800;
  EXPECT_FALSE(store_->AddSubject(bad, error));
  bad.birth_year = 0;
  bad.sex = "unknown";
  EXPECT_FALSE(store_->AddSubject(bad, error));
}

TEST_F(StoreTest, AttemptsAreFilesAndRowsAndReanalyseToTheSameMeasures) {
  const Subject s = AddSubject("S1");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  const std::vector<TrialRow> trials = store_->Trials(session.id, error);
  ASSERT_EQ(trials.size(), 4u) << error;
  const TrialRow& t = trials[0];
  EXPECT_EQ(t.status, "done");
  EXPECT_EQ(t.seq, 1);
  EXPECT_EQ(t.remark, "'); DROP TABLE trial; --");  // stored as text, never run
  EXPECT_EQ(t.csv, session.folder + "/eyes-open-a1-1.csv");
  EXPECT_TRUE(fs::exists(store_->Path(t.csv)));
  // The sidecar read as JSON: what it holds, whatever the order of its keys.
  JsonValue sidecar;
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
  EXPECT_EQ(k["program"].String().rfind("plateconf ", 0), 0u);
  EXPECT_EQ(k["csv_hash"].String(), t.csv_hash);
  for (const auto& [name, value] : t.measures) EXPECT_DOUBLE_EQ(k["measures"][name].Number(-1), value) << name;
  // No temporary folder left behind.
  for (const auto& e : fs::directory_iterator(sistem_my::PathFromUtf8(store_->Path(session.folder)))) {
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);
  }
  balance::Result r;
  MeasureMap m;
  std::vector<balance::Sample> samples;
  TrialConditions c;
  ASSERT_TRUE(Reanalyze(*store_, t, r, m, samples, c, error)) << error;
  EXPECT_EQ(c.condition, "eyes-open");
  EXPECT_EQ(c.Xmax, 200);
  ASSERT_EQ(m.size(), t.measures.size());
  for (const auto& [name, value] : t.measures) EXPECT_DOUBLE_EQ(m[name], value) << name;
  // The centre at x = 10 mm of a plate from -200 to 200 mm: the right
  // sensors carry (10 - (-200)) / 400 = 52.5 % of the load.
  EXPECT_NEAR(t.measures.at("load_right"), 52.5, 1e-9);
}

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
  EXPECT_LT(h[0].values[0], h[0].values[2]);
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
  EXPECT_EQ(p[0].verdict, Change::kUnknown);  // nothing before it
  EXPECT_DOUBLE_EQ(p[1].change, 0);
  EXPECT_EQ(p[1].verdict, Change::kWithinNoise);
  EXPECT_GT(p[2].change, series[0].noise.mdc95);
  EXPECT_EQ(p[2].verdict, Change::kReal);
}

TEST_F(StoreTest, ANewerDatabaseIsRefusedInOneLineAndLeftUnchanged) {
  AddSubject("S3");
  store_.reset();
  const fs::path db = tmp_.path() / kDatabaseName;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(sistem_my::PathToUtf8(db).c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode=DELETE; PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  const std::string before = Read(db);
  std::string error;
  Store::OpenError why = Store::OpenError::kNone;
  EXPECT_FALSE(Store::Open(dir(), error, &why));
  EXPECT_EQ(why, Store::OpenError::kNewer);
  EXPECT_THAT(error, HasSubstr("newer plateconf (schema 7"));
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(Read(db), before);
  EXPECT_FALSE(fs::exists(tmp_.path() / "plateconf.db-wal"));
  RebuildReport report;
  EXPECT_FALSE(Store::Rebuild(dir(), report, error));
  EXPECT_EQ(Read(db), before);
}

TEST_F(StoreTest, ADamagedDatabaseIsSaidPlainlyAndRebuildRestoresTheIndex) {
  const Subject s = AddSubject("S4");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  ASSERT_TRUE(store_->SkipCondition(session, "eyes-closed", 3, "dizzy", error)) << error;
  ASSERT_TRUE(store_->MarkRepeated(session, "eyes-open", 2, error)) << error;
  const std::vector<TrialRow> before = store_->Trials(session.id, error);
  store_.reset();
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
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.subjects, 1u);
  EXPECT_EQ(report.sessions, 1u);
  EXPECT_EQ(report.trials, 4u);
  EXPECT_EQ(Read(report.moved_aside), std::string(4096, 'x'));  // kept, not deleted
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  const auto subject = store_->FindSubject("S4", error);
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->birth_year, 1950);
  EXPECT_EQ(subject->height_cm, 165);
  const auto again = store_->FindSession(session.uid, error);
  ASSERT_TRUE(again);
  const std::vector<TrialRow> after = store_->Trials(again->id, error);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].condition, before[i].condition);
    EXPECT_EQ(after[i].attempt, before[i].attempt);
    EXPECT_EQ(after[i].status, before[i].status) << i;
    EXPECT_EQ(after[i].csv, before[i].csv);
    EXPECT_EQ(after[i].csv_hash, before[i].csv_hash);
    EXPECT_EQ(after[i].skip_reason, before[i].skip_reason);
    for (const auto& [name, value] : before[i].measures) EXPECT_DOUBLE_EQ(after[i].measures.at(name), value);
  }
  EXPECT_TRUE(store_->Check(error).empty());
}

TEST_F(StoreTest, CheckNamesAMissingOrChangedTrialFileAndOneNotIndexed) {
  const Subject s = AddSubject("S5");
  const SessionRow session = Session(*store_, s, 2, "2026-12-17T10:00:00");
  std::string error;
  EXPECT_TRUE(store_->Check(error).empty()) << error;
  const std::string folder = store_->Path(session.folder);
  fs::remove(sistem_my::PathFromUtf8(folder + "/eyes-open-a1-1.csv"));
  {
    // One digit changed, the size kept.
    std::string text = Read(sistem_my::PathFromUtf8(folder + "/eyes-open-a2-2.csv"));
    const size_t at = text.rfind(",70,");
    text[at + 1] = '8';
    std::ofstream f(sistem_my::PathFromUtf8(folder + "/eyes-open-a2-2.csv"), std::ios::binary | std::ios::trunc);
    f << text;
  }
  { std::ofstream f(sistem_my::PathFromUtf8(folder + "/eyes-closed-a1-3.json"), std::ios::app); f << " "; }
  fs::copy_file(sistem_my::PathFromUtf8(folder + "/eyes-closed-a2-4.csv"), sistem_my::PathFromUtf8(folder + "/stray.csv"));
  const std::vector<CheckProblem> p = store_->Check(error);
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
  EXPECT_EQ(report.trials, 2u);
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_THAT(report.problems[0], HasSubstr("eyes-open-a1-1.csv: missing"));
  EXPECT_THAT(report.problems[1], HasSubstr("eyes-open-a2-2.csv: changed"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "set-aside" / "rebuild-1" / sistem_my::PathFromUtf8(session.folder) / "stray.csv"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "set-aside" / "rebuild-1" / sistem_my::PathFromUtf8(session.folder) /
                         "eyes-open-a2-2.csv"));
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_) << error;
  EXPECT_TRUE(store_->Check(error).empty());
}

TEST_F(StoreTest, TwoWritersAtOnceLoseNothingAndShowNoBusyError) {
  const Subject a = AddSubject("W1");
  const Subject b = AddSubject("W2");
  std::string errors[2];
  const auto writer = [&](const Subject& s, std::string& error) {
    std::unique_ptr<Store> store = Store::Open(dir(), error);
    if (!store) return;
    for (int k = 0; k < 4 && error.empty(); ++k) {
      SessionRow session;
      if (!store->BeginSession(s, romberg_, "text", "2026-12-17T1" + std::to_string(k) + ":00:00", session, error)) return;
      for (int i = 1; i <= 3 && error.empty(); ++i) {
        TrialRow row;
        store->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", i), clinic_test::Sway(5, i)), row, error);
      }
    }
  };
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

TEST_F(StoreTest, TwoWritersOnTheSameSessionTakeTurnsAndNumberEveryAttemptOnce) {
  const Subject s = AddSubject("W3");
  SessionRow session;
  std::string error;
  ASSERT_TRUE(store_->BeginSession(s, romberg_, "text", "2026-12-17T10:00:00", session, error)) << error;
  std::string errors[2];
  const auto writer = [&](const char* condition, std::string& e) {
    std::unique_ptr<Store> store = Store::Open(dir(), e);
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
    EXPECT_EQ(trials[i].seq, static_cast<int>(i) + 1);  // each number once, none skipped
    EXPECT_TRUE(fs::exists(store_->Path(trials[i].csv))) << trials[i].csv;
  }
  EXPECT_TRUE(store_->Check(error).empty()) << error;
  for (const auto& e : fs::directory_iterator(sistem_my::PathFromUtf8(store_->Path(session.folder)))) {
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos);
  }
}

TEST_F(StoreTest, AFailedWriteLeavesNeitherRowNorFileAndSaysWhat) {
  const Subject s = AddSubject("F1");
  const SessionRow session = Session(*store_, s, 1, "2026-12-17T10:00:00");
  std::string error;
  const std::vector<TrialRow> before = store_->Trials(session.id, error);
  const fs::path session_json = sistem_my::PathFromUtf8(store_->Path(session.folder + "/session.json"));
  const std::string session_text = Read(session_json);
  // session.json cannot be replaced (a folder in its place): a skip or a
  // repeat is not recorded, in the index or the files.
  fs::remove(session_json);
  fs::create_directory(session_json);
  EXPECT_FALSE(store_->SkipCondition(session, "eyes-closed", 2, "dizzy", error));
  EXPECT_EQ(store_->LastError(), StoreError::kCannot);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(store_->MarkRepeated(session, "eyes-open", 1, error));
  EXPECT_EQ(store_->LastError(), StoreError::kCannot);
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
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON trial BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  TrialRow row;
  EXPECT_FALSE(store_->SaveAttempt(session, FinishAttempt(Conditions("eyes-open", 2), clinic_test::Sway(3, 1)), row,
                                   error));
  EXPECT_THAT(error, HasSubstr("refused"));
  EXPECT_FALSE(fs::exists(store_->Path(session.folder + "/eyes-open-a2-3.csv")));
  EXPECT_FALSE(fs::exists(store_->Path(session.folder + "/eyes-open-a2-3.json")));
  EXPECT_TRUE(store_->Check(error).empty());
  // A session whose row cannot be added leaves no folder.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_->Path(kDatabaseName).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TRIGGER refuse_session BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT,"
                               " 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  SessionRow other;
  EXPECT_FALSE(store_->BeginSession(s, romberg_, "text", "2026-12-18T10:00:00", other, error));
  EXPECT_FALSE(fs::exists(store_->Path(SessionFolder(s.code, other.uid))));
  EXPECT_EQ(store_->Sessions(s.id, error).size(), 1u);
}

TEST_F(StoreTest, RebuildNamesEveryRowItCouldNotAdd) {
  const Subject s = AddSubject("R1");
  Session(*store_, s, 2, "2026-12-17T10:00:00");
  store_.reset();
  {
    // An index that refuses one measure: its trial is left out and named,
    // never kept without it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp_.path() / kDatabaseName).string().c_str(), &db), SQLITE_OK);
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
  EXPECT_EQ(report.trials, 3u);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_THAT(report.problems[0], HasSubstr("eyes-closed-a2-4.json: refused"));
  store_ = Store::Open(dir(), error);
  ASSERT_TRUE(store_);
  const auto session = store_->Sessions(s.id, error);
  ASSERT_EQ(session.size(), 1u);
  for (const TrialRow& t : store_->Trials(session[0].id, error)) EXPECT_FALSE(t.measures.empty()) << t.csv;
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
  for (const auto& c : cases) EXPECT_EQ(ChooseDataFolder(c.in), c.want);
  DataFolderInput w{"", "", "/home/u", "/lad", true};
  EXPECT_EQ(fs::path(ChooseDataFolder(w)), fs::path("/lad") / "plateconf");
}

}  // namespace
