// Saves while another program holds the settings lock: the saving thread
// never waits for it and never writes without it; the change stays in use,
// lands once the lock is free and is said when it never is. The keys of one
// change go in one write; temporary files of killed writers go at the next
// save.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "general_var/save_queue.h"
#include "kvad_hid/records.h"
#include "languages_unit/languages_unit.h"
#include "lock_holder.h"
#include "temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace general_var;
using test_util::ReadBytes;
using test_util::TLockHolder;
using test_util::WriteBytes;

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SaveQueue : public ::testing::Test {
 public:  // the cases of a table use it too
  void SetUp() override {
    saved_dir_ = Dir_prog;
    saved_timings_ = SaveQueue_Timings();
    Dir_prog = dir_.dir();
    kvad_hid::NameHIDScalesArr.clear();
    general_var_Start();
    SetSaveFailureHandler([this](const SaveFailure& f) {
      const std::lock_guard lock(mu_);
      failures_.push_back(f);
    });
  }
  void TearDown() override {
    SaveQueue_WriteOut(5000);
    SetSaveFailureHandler({});
    SaveQueue_SetTimings(saved_timings_);
    Parametrs_Default();
    kvad_hid::NameHIDScalesArr.clear();
    Dir_prog = saved_dir_;
  }
  std::string File() const { return dir_.file("Parametrs.ini"); }
  // What the file holds, read past this program's queued changes.
  std::string OnDisk(const char* section, const char* key) const {
    TIniDocument doc;
    doc.Load(ReadBytes(File()));
    return doc.Find(section, key).value_or("<missing>");
  }
  // What this program reads.
  std::string InUse(const char* section, const char* key) const {
    return TIniFile(File()).ReadString(section, key, "<missing>");
  }
  size_t Said(SaveFailureKind kind) {
    const std::lock_guard lock(mu_);
    size_t n = 0;
    for (const SaveFailure& f : failures_) n += f.kind == kind;
    return n;
  }
  std::vector<SaveFailure> Failures() {
    const std::lock_guard lock(mu_);
    return failures_;
  }
  void SaveFiltr(bool value) {
    FiltrWvisible = value;
    Parametrs_LoadSave(3, false, "");
  }

  test_util::TempFolder dir_;
  std::string saved_dir_;
  TSaveQueueTimings saved_timings_;
  std::mutex mu_;
  std::vector<SaveFailure> failures_;
};

TEST_F(SaveQueue, AChangeMadeWhileAnotherProgramHoldsTheLockStaysInUseAndLandsWhenItIsFree) {
  TLockHolder holder(File());
  ASSERT_TRUE(holder.Locked());
  const std::string before = ReadBytes(File());
  // The window's saves return while the other program still holds the lock
  // (it holds it until released below), and nothing is written without it.
  SaveFiltr(false);
  SENSX = 160;
  Parametrs_LoadSave(1, false, "");
  EXPECT_EQ(ReadBytes(File()), before);
  EXPECT_TRUE(Parametrs_SavePending());
  EXPECT_EQ(InUse("Settings", "FiltrWvisible"), "0");
  EXPECT_EQ(InUse("Main", "SENSX"), "160");

  holder.Release();
  ASSERT_TRUE(WaitFor([] { return !Parametrs_SavePending(); }, 10000));
  EXPECT_EQ(OnDisk("Settings", "FiltrWvisible"), "0");
  EXPECT_EQ(OnDisk("Main", "SENSX"), "160");
  EXPECT_EQ(OnDisk("Main", "SENSY"), "100");
  EXPECT_TRUE(Failures().empty());
}

TEST_F(SaveQueue, HostileAndFailureCases) {
  struct Case {
    const char* what;
    std::function<void(SaveQueue& t)> run;
  };
  const Case cases[] = {
      {"a lock held for good: said once while it lasts and again at the end, never written",
       [](SaveQueue& t) {
         SaveQueue_SetTimings({10, 100, 3000});
         TLockHolder holder(t.File());
         ASSERT_TRUE(holder.Locked());
         const std::string before = ReadBytes(t.File());
         t.SaveFiltr(false);
         ASSERT_TRUE(WaitFor([&] { return t.Said(SaveFailureKind::kLockBusy) > 0; }, 5000));
         t.SaveFiltr(true);
         t.SaveFiltr(false);
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         EXPECT_EQ(t.Said(SaveFailureKind::kLockBusy), 1u);
         EXPECT_FALSE(SaveQueue_WriteOut(200));
         EXPECT_EQ(t.Said(SaveFailureKind::kLockNeverFree), 1u);
         EXPECT_EQ(t.Failures().back().file, t.File());
         EXPECT_FALSE(SaveQueue_Pending());
         holder.Release();
         EXPECT_EQ(ReadBytes(t.File()), before);
       }},
      {"changes queued behind a busy lock land in the order they were made",
       [](SaveQueue& t) {
         TLockHolder holder(t.File());
         ASSERT_TRUE(holder.Locked());
         t.SaveFiltr(false);
         SENSXY_synchron = false;
         Parametrs_LoadSave(2, false, "");
         t.SaveFiltr(true);
         holder.Release();
         ASSERT_TRUE(SaveQueue_WriteOut(10000));
         EXPECT_EQ(t.OnDisk("Settings", "FiltrWvisible"), "1");
         EXPECT_EQ(t.OnDisk("Settings", "SENSXY_synchron"), "0");
         EXPECT_TRUE(t.Failures().empty());
       }},
      {"a lock busy while the user keeps changing: the queue holds each key once",
       [](SaveQueue& t) {
         TLockHolder holder(t.File());
         ASSERT_TRUE(holder.Locked());
         for (int i = 1; i <= 2000; ++i) {
           SENSX = i;
           Parametrs_LoadSave(1, false, "");
         }
         EXPECT_EQ(SaveQueue_Waiting(), 1u);  // SENSX: the other keys kept their values
         EXPECT_EQ(t.InUse("Main", "SENSX"), "2000");
         holder.Release();
         ASSERT_TRUE(SaveQueue_WriteOut(10000));
         EXPECT_EQ(t.OnDisk("Main", "SENSX"), "2000");
       }},
      {"a queued change that cannot be written once the lock is free is said",
       [](SaveQueue& t) {
         TLockHolder holder(t.File());
         ASSERT_TRUE(holder.Locked());
         t.SaveFiltr(false);
         fs::remove(t.File());
         fs::create_directory(t.File());
         holder.Release();
         ASSERT_TRUE(SaveQueue_WriteOut(10000));
         const std::vector<SaveFailure> failures = t.Failures();
         ASSERT_EQ(failures.size(), 1u);
         EXPECT_EQ(failures[0].kind, SaveFailureKind::kWrite);
         EXPECT_EQ(failures[0].reason, "a folder stands in place of the file");
         EXPECT_TRUE(fs::is_empty(t.File()));
       }},
      {"temporary files killed writers of this user left go at the next save, nothing else",
       [](SaveQueue& t) {
         const fs::path folder = t.dir_.path();
         const std::vector<std::string> stale = {"Parametrs.ini.tmp4242424242", "Parametrs.ini.tmp1"};
         const std::vector<std::string> kept = {"Parametrs.ini.tmp", "Parametrs.ini.tmp12x", "Parametrs.ini.tmp1.bak",
                                                "Parametrs.ini.tmp123456789012345678901", "other.ini.tmp7",
                                                "Parametrs.ini.tmp55", "Parametrs.ini.tmp66", "Parametrs.ini.tmp88"};
         for (const std::string& name : stale) WriteBytes((folder / name).string(), "half");
         for (const std::string& name : kept) WriteBytes((folder / name).string(), "keep");
         fs::remove(folder / "Parametrs.ini.tmp55");
         fs::create_directory(folder / "Parametrs.ini.tmp55");  // a folder
         fs::remove(folder / "Parametrs.ini.tmp66");
         WriteBytes((folder / "elsewhere").string(), "keep");
         fs::create_symlink(folder / "elsewhere", folder / "Parametrs.ini.tmp66");  // a link
         // Another user's file (when we may give it away).
         const bool foreign = ::geteuid() == 0 && ::chown((folder / "Parametrs.ini.tmp88").c_str(), 65534, 65534) == 0;
         if (!foreign) fs::remove(folder / "Parametrs.ini.tmp88");
         t.SaveFiltr(false);
         EXPECT_EQ(t.OnDisk("Settings", "FiltrWvisible"), "0");
         for (const std::string& name : stale) EXPECT_FALSE(fs::exists(folder / name)) << name;
         for (const std::string& name : kept) {
           if (name == "Parametrs.ini.tmp88" && !foreign) continue;
           EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
         }
         EXPECT_EQ(ReadBytes((folder / "elsewhere").string()), "keep");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    {
      const std::lock_guard lock(mu_);
      failures_.clear();
    }
    SetUp();
    c.run(*this);
  }
}

TEST(IsTemporaryOf, TheWritersOwnNamesOnly) {
  const fs::path file = "/x/Parametrs.ini";
  EXPECT_TRUE(IsTemporaryOf(file, "/x/Parametrs.ini.tmp0"));
  EXPECT_TRUE(IsTemporaryOf(file, "Parametrs.ini.tmp18446744073709551615"));
  for (const char* other : {"Parametrs.ini", "Parametrs.ini.tmp", "Parametrs.ini.tmp-1", "Parametrs.ini.tmp1a",
                            "Parametrs.ini.tmp123456789012345678901", "parametrs.ini.tmp1", "XParametrs.ini.tmp1",
                            "Parametrs.ini.lock"})
    EXPECT_FALSE(IsTemporaryOf(file, other)) << other;
}

// Writes of one file of a folder while `body` runs: each replacing write of
// the INI engine renames a temporary file of its own name into place (the
// kernel merges repeated events of one name, so the temporary names count).
int WritesOf(const fs::path& folder, const std::string& name, const std::function<void()>& body) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_FROM) < 0) return -1;
  body();
  int writes = 0;
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0 && IsTemporaryOf(folder / name, e->name)) ++writes;
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(fd);
  return writes;
}

TEST(SettingsWrites, TheFirstStartsLanguageKeysGoInOneWrite) {
  test_util::TempFolder dir;
  const std::string saved = Dir_prog;
  Dir_prog = dir.dir();
  kvad_hid::NameHIDScalesArr.clear();
  general_var_Start();
  // language, language_dir_last and Lang_Create_if_not_file.
  EXPECT_EQ(WritesOf(dir.path(), "Parametrs.ini", [] { languages_unit::languages_unit_Start(); }), 1);
  EXPECT_EQ(TIniFile(dir.file("Parametrs.ini")).ReadString("Settings", "language_dir_last", ""), dir.dir());
  languages_unit::languages_unit_Stop();
  kvad_hid::NameHIDScalesArr.clear();
  Dir_prog = saved;
}

}  // namespace

namespace {

// One start and end of the program in the current Dir_prog, as both programs
// do it, with the failures it said.
std::vector<SaveFailure> StartAndStop() {
  std::vector<SaveFailure> said;
  std::mutex mu;
  SetSaveFailureHandler([&](const SaveFailure& f) {
    const std::lock_guard lock(mu);
    said.push_back(f);
  });
  Parametrs_Default();
  kvad_hid::NameHIDScalesArr.clear();
  general_var_Start();
  languages_unit::languages_unit_Start();
  languages_unit::languages_unit_Stop();
  SetSaveFailureHandler({});
  kvad_hid::NameHIDScalesArr.clear();
  return said;
}

// Every key of a settings file but the folder it was written in.
std::map<std::string, std::string> KeysOf(const std::string& file) {
  TIniDocument doc;
  doc.Load(ReadBytes(file));
  std::map<std::string, std::string> keys;
  TIniFile ini(file);
  for (const std::string& section : ini.ReadSections())
    for (const std::string& key : ini.ReadSection(section))
      if (key != "language_dir_last") keys[section + "/" + key] = doc.Find(section, key).value_or("");
  return keys;
}

}  // namespace

// A start that finds the settings lock held creates no file without it and
// says what it could not write; a file it or an older version left holding
// no key is taken for a missing one, and the next start writes every default.
TEST(SettingsWrites, AFirstStartThatCouldNotWriteLeavesNothingAndTheNextWritesEveryDefault) {
  const std::string saved = Dir_prog;
  const TSaveQueueTimings saved_timings = SaveQueue_Timings();
  TSaveQueueTimings quick = saved_timings;
  quick.exit_wait_ms = 200;
  SaveQueue_SetTimings(quick);

  test_util::TempFolder normal;
  Dir_prog = normal.dir();
  ASSERT_TRUE(StartAndStop().empty());
  const std::map<std::string, std::string> defaults = KeysOf(normal.file("Parametrs.ini"));
  ASSERT_GT(defaults.size(), 20u);

  struct Case {
    const char* what;
    const char* left;  // bytes an earlier start left, or nullptr
    bool lock_held;
  };
  const Case cases[] = {
      {"lock held at the first start", nullptr, true},
      {"a byte-order mark alone", "\xFF\xFE", false},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_util::TempFolder dir;
    Dir_prog = dir.dir();
    const std::string file = dir.file("Parametrs.ini");
    if (c.left) WriteBytes(file, c.left);
    if (c.lock_held) {
      TLockHolder holder(file);
      ASSERT_TRUE(holder.Locked());
      const std::vector<SaveFailure> said = StartAndStop();
      EXPECT_FALSE(fs::exists(file));
      ASSERT_FALSE(said.empty());
      EXPECT_EQ(said.back().kind, SaveFailureKind::kLockNeverFree);
    }
    EXPECT_TRUE(StartAndStop().empty());
    EXPECT_EQ(KeysOf(file), defaults);
  }
  SaveQueue_SetTimings(saved_timings);
  Dir_prog = saved;
}
