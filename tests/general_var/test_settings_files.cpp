// The settings and language files against hostile surroundings: read-only
// files and folders, links, non-regular files, a full disk, several programs
// starting at once and oversized language files.
#include <gtest/gtest.h>

#ifdef _WIN32
// On Windows this file has only this skipped test.
TEST(SettingsFileWrites, PosixOnly) {
  GTEST_SKIP() << "file modes, owners, links, fifos, fork and file-size limits are POSIX; tests/windows covers the Windows side";
}
#else
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "kvad_hid/records.h"
#include "languages_unit/languages_unit.h"
#include "sistem_my/clock.h"
#include "../languages_unit/language_fixture.h"
#include "temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace general_var;
using test_util::ReadBytes;
using test_util::Utf16LE;
using test_util::WriteBytes;

// The user and group the child writer drops to, and that HandOver gives files to.
constexpr uid_t kNobody = 65534;

// A folder under the system's temporary folder, which every user may reach.
class OpenTempFolder {
 public:
  // The random suffix keeps separate runs apart. The folder sits under the system temporary folder
  // so the unprivileged child can reach it.
  OpenTempFolder() : path_(fs::temp_directory_path() / ("pc" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~OpenTempFolder() {
    std::error_code ec;
    // Tests leave folders at 0555, which would stop remove_all from deleting what is in them. So
    // owner rights are added back to each real folder first, not to links. The error_code forms
    // keep the destructor from throwing.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Who writes: this process, or (when it runs as root) a child process that
// has given up every privilege and owns the test folder, so that permission
// bits mean what they mean for a user.
struct Outcome {
  bool written = false;
  int failures = 0;
};

// Runs one WriteString in a forked child, dropping to kNobody when running as root; a failed drop
// exits with 3, which the parent flags. SIGXFSZ is ignored, so going past the file-size limit
// fails the write instead of killing the child. The child sends two bytes over the pipe: whether
// it wrote, and how many failures with a reason it was told of for this file. A failed pipe gives
// an empty Outcome.
Outcome WriteAsUser(const fs::path& file, const std::string& value, rlim_t size_limit = RLIM_INFINITY) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{size_limit, size_limit};
    // Soft and hard limits are both set, so the child cannot raise the limit again.
    if (size_limit != RLIM_INFINITY) ::setrlimit(RLIMIT_FSIZE, &limit);
    int failures = 0;
    SetSaveFailureHandler([&](const SaveFailure& f) {
      failures += !f.reason.empty() && f.file == sistem_my::PathToUtf8(file);
    });
    TIniFile ini(sistem_my::PathToUtf8(file));
    const char result[2] = {static_cast<char>(ini.WriteString("S", "k", value) ? 1 : 0),
                            static_cast<char>(failures)};
    (void)!::write(fds[1], result, 2);
    ::_exit(0);
  }
  ::close(fds[1]);
  char result[2] = {0, 0};
  // If the child dies before sending, result stays {0, 0}: not written and no failures, and the
  // expectation below flags it.
  const bool got = ::read(fds[0], result, 2) == 2;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return {result[0] != 0, result[1]};
}

// Gives the writing user the folder (and what is in it) when it is not us.
void HandOver(const fs::path& folder) {
  // Without root the writer is this process, which already owns the folder. lchown changes links
  // themselves, not their targets.
  if (::geteuid() != 0) return;
  (void)!::lchown(folder.c_str(), kNobody, kNobody);
  for (const auto& e : fs::recursive_directory_iterator(folder))
    (void)!::lchown(e.path().c_str(), kNobody, kNobody);
}

// Device and inode tell whether the same file object is still there: unchanged means rewritten in
// place, not replaced by a rename. The owner shows whether ownership was kept.
struct FileId {
  dev_t dev;
  ino_t ino;
  uid_t uid;
  bool operator==(const FileId&) const = default;
};
FileId IdOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {st.st_dev, st.st_ino, st.st_uid};
}

const std::string kOld = Utf16LE(u"[S]\r\nk=old\r\n");
// In UTF-16 kNew is 38 bytes longer than kOld (31 against 12 characters). A limit of kOld.size() +
// 4 therefore lets neither a temporary copy nor an in-place rewrite finish.
const std::string kNew = Utf16LE(u"[S]\r\nk=a new and longer value\r\n");

// Each case starts from a 0755 folder holding a 0644 file with kOld, handed to the writer, then
// changes it. The write must succeed exactly when expected, and a refusal is reported exactly
// once.
TEST(SettingsFileWrites, EachHostileSurroundingIsRefusedOrHandledAndReported) {
  struct Case {
    const char* what;
    // Prepares folder/Parametrs.ini; returns what must be checked afterwards.
    std::function<void(const fs::path& folder, const fs::path& file)> setup;
    bool written;
    std::function<void(const fs::path& folder, const fs::path& file)> check;
    // Byte limit for the child's RLIMIT_FSIZE.
    rlim_t size_limit = RLIM_INFINITY;
  };
  const auto unchanged = [](const fs::path&, const fs::path& file) { EXPECT_EQ(ReadBytes(file), kOld); };
  const Case cases[] = {
      {"a read-only file is not replaced",
       [](const fs::path&, const fs::path& file) { fs::permissions(file, fs::perms(0444)); }, false, unchanged},
      {"a folder that may not be written: the file is rewritten in place",
       [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms(0555)); }, true,
       [](const fs::path&, const fs::path& file) { EXPECT_EQ(ReadBytes(file), kNew); }},
      {"a full disk while rewriting in place: the old content comes back",
       [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms(0555)); }, false,
       unchanged, kOld.size() + 4},
      {"a full disk while writing the temporary file: the old file stays",
       [](const fs::path&, const fs::path&) {}, false, unchanged, kOld.size() + 4},
      {"a folder in place of the file",
       [](const fs::path&, const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       false, [](const fs::path&, const fs::path& file) { EXPECT_TRUE(fs::is_directory(file)); }},
      {"a link to a fifo",
       [](const fs::path& folder, const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0666), 0);
         // The relative target resolves inside the folder, so the link points at the fifo next to
         // it.
         fs::create_symlink("fifo", file);
       },
       false,
       [](const fs::path& folder, const fs::path& file) {
         EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
         EXPECT_TRUE(fs::is_symlink(file));
       }},
      {"a link to a folder",
       [](const fs::path& folder, const fs::path& file) {
         fs::remove(file);
         fs::create_directory(folder / "sub");
         // A write through this link would put a file inside sub, so the check is that sub stays
         // empty.
         fs::create_symlink("sub", file);
       },
       false, [](const fs::path& folder, const fs::path&) { EXPECT_TRUE(fs::is_empty(folder / "sub")); }},
      {"a link planted in a folder that others may write",
       [](const fs::path& folder, const fs::path& file) {
         fs::rename(file, folder / "target.ini");
         fs::create_symlink("target.ini", file);
         // Anyone may now write the folder, so a link found there is not followed and the target
         // keeps kOld.
         fs::permissions(folder, fs::perms(0777));
       },
       false, [](const fs::path& folder, const fs::path&) { EXPECT_EQ(ReadBytes(folder / "target.ini"), kOld); }},
      {"a link in a private folder is followed",
       [](const fs::path& folder, const fs::path& file) {
         fs::rename(file, folder / "target.ini");
         // Same link, but the folder stays 0755 and belongs to the writer: it is followed, the
         // target gets kNew and the link stays a link.
         fs::create_symlink("target.ini", file);
       },
       true,
       [](const fs::path& folder, const fs::path& file) {
         EXPECT_EQ(ReadBytes(folder / "target.ini"), kNew);
         EXPECT_TRUE(fs::is_symlink(file));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenTempFolder top;
    const fs::path folder = top.path() / "prog";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    const fs::path file = folder / "Parametrs.ini";
    WriteBytes(file.string(), kOld);
    fs::permissions(file, fs::perms(0644));
    HandOver(folder);
    c.setup(folder, file);
    const Outcome o = WriteAsUser(file, "a new and longer value", c.size_limit);
    EXPECT_EQ(o.written, c.written);
    // A refusal is reported once, and a success not at all.
    EXPECT_EQ(o.failures, c.written ? 0 : 1);
    c.check(folder, file);
  }
}

// First part: nobody rewrites a 0666 file owned by uid 1, and device, inode and owner stay the
// same. Second part: root writing through a link in its private folder to a file outside it is
// refused once, and the target keeps kOld.
TEST(SettingsFileWrites, AFileOfAnotherUserKeepsItsOwnerAndAsRootNoLinkLeavesTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  OpenTempFolder top;
  const fs::path folder = top.path() / "prog";
  fs::create_directory(folder);
  const fs::path file = folder / "Parametrs.ini";
  WriteBytes(file.string(), kOld);
  fs::permissions(file, fs::perms(0666));
  HandOver(folder);
  ASSERT_EQ(::lchown(file.c_str(), 1, 1), 0);  // another user's file that everyone may write
  const FileId before = IdOf(file);
  EXPECT_TRUE(WriteAsUser(file, "a new and longer value").written);
  EXPECT_EQ(ReadBytes(file), kNew);
  EXPECT_EQ(IdOf(file), before);

  // Root, private folder, a link to a file elsewhere: refused.
  const fs::path own = top.path() / "own";
  fs::create_directory(own);
  fs::permissions(own, fs::perms(0700));
  const fs::path elsewhere = top.path() / "elsewhere.ini";
  WriteBytes(elsewhere.string(), kOld);
  fs::create_symlink(elsewhere, own / "Parametrs.ini");
  int failures = 0;
  SetSaveFailureHandler([&](const SaveFailure&) { ++failures; });
  EXPECT_FALSE(TIniFile((own / "Parametrs.ini").string()).WriteString("S", "k", "x"));
  SetSaveFailureHandler({});
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(ReadBytes(elsewhere.string()), kOld);
}

// ---- several programs at once ------------------------------------------------

// Section -> keys of an INI file.
std::map<std::string, std::set<std::string>> KeysOf(const std::string& file) {
  // Only which keys exist is compared, not their values or order.
  std::map<std::string, std::set<std::string>> out;
  TMemIniFile ini(file);
  for (const std::string& s : ini.ReadSections())
    for (const std::string& k : ini.ReadSection(s)) out[s].insert(k);
  return out;
}

void StartProgram(const std::string& dir) {
  Dir_prog = dir;
  kvad_hid::NameHIDScalesArr.clear();
  general_var_Start();
  languages_unit::languages_unit_Start();
}

// A program's whole run: start-up, then the shut-down that writes what the
// save queue holds.
void RunProgram(const std::string& dir) {
  StartProgram(dir);
  languages_unit::languages_unit_Stop();
}

// A single run in a forked child gives the reference key sets without touching this process's
// globals. Then, 50 times over, six children start at once on a fresh folder. Each time both files
// must start with the byte-order mark and hold the same keys as the reference.
TEST(SettingsFileWrites, SixProgramsStartingTogetherOnANewFolderLoseNoKey) {
  const std::string saved = Dir_prog;
  test_util::TempFolder reference;
  const pid_t solo = ::fork();
  if (solo == 0) {
    RunProgram(reference.dir());
    ::_exit(0);
  }
  ::waitpid(solo, nullptr, 0);
  const auto settings_keys = KeysOf(reference.file("Parametrs.ini"));
  const auto language_keys = KeysOf(reference.file("language/language_RUS.ini"));
  ASSERT_GT(settings_keys.size(), 2u);
  ASSERT_GT(language_keys.size(), 2u);
  for (int run = 0; run < 50; ++run) {
    test_util::TempFolder dir;
    pid_t pids[6];
    for (pid_t& pid : pids) {
      pid = ::fork();
      if (pid == 0) {
        RunProgram(dir.dir());
        ::_exit(0);
      }
    }
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    const std::string settings = ReadBytes(dir.file("Parametrs.ini"));
    const std::string language = ReadBytes(dir.file("language/language_RUS.ini"));
    // A file with no mark at its start would be one left half-written or clobbered by another
    // starter.
    ASSERT_EQ(settings.substr(0, 2), "\xFF\xFE") << "run " << run;
    ASSERT_EQ(language.substr(0, 2), "\xFF\xFE") << "run " << run;
    ASSERT_EQ(KeysOf(dir.file("Parametrs.ini")), settings_keys) << "run " << run;
    ASSERT_EQ(KeysOf(dir.file("language/language_RUS.ini")), language_keys) << "run " << run;
  }
  Dir_prog = saved;
}

// ---- coalesced saves ----------------------------------------------------------

class CoalescedSaves : public ::testing::Test {
 protected:
  // The fake clock makes save timing depend only on advance(). The full mode-0 save and the flush
  // leave the file written and nothing pending.
  void SetUp() override {
    saved_ = Dir_prog;
    Dir_prog = dir_.dir();
    sistem_my::SetClock(&clock_);
    Parametrs_LoadSave(0, true, "");
    Parametrs_SaveFlush();
  }
  void TearDown() override {
    // Anything still pending is written before the fake clock is removed.
    Parametrs_SaveFlush();
    sistem_my::SetClock(nullptr);
    kvad_hid::NameHIDScalesArr.clear();
    Dir_prog = saved_;
  }
  std::string OnDisk() { return TIniFile(dir_.file("Parametrs.ini")).ReadString("Main", "OSETX", "?"); }
  // One keystroke: the value in memory changes and the editor saves.
  void Change(int value) {
    OSETX = value;
    // Group 1 holds OSETX. After a quiet interval it is written at once (see the first test);
    // otherwise it waits until Parametrs_SaveDue finds it due, or a flush.
    Parametrs_SaveLater(1);
  }

  test_util::TempFolder dir_;
  sistem_my::FakeClock clock_;
  std::string saved_;
};

// 100 changes 10 ms apart fill one second of fake time, with SaveDue every fifth change (every 50
// ms). Each change gives a new value, so each change of the file's value is one write, and 3 to 6
// writes show the saves were coalesced. Up to 20 more 50 ms ticks must then bring the last value,
// 101.
TEST_F(CoalescedSaves, ABurstIsWrittenAFewTimesPerSecondAndTheLastValueWithinASecond) {
  clock_.advance(kSaveIntervalMs);
  Change(1);
  EXPECT_EQ(OnDisk(), "1");  // after a quiet time: at once
  int writes = 1;
  std::string last = OnDisk();
  // 100 keystrokes in a second, the caller's 50 ms timer ticking meanwhile.
  for (int i = 2; i <= 101; ++i) {
    clock_.advance(10);
    Change(i);
    if (i % 5 == 0) Parametrs_SaveDue();
    // Reading the file again after each step catches writes made inside Change as well as inside
    // SaveDue.
    if (OnDisk() != last) {
      ++writes;
      last = OnDisk();
    }
  }
  EXPECT_LE(writes, 6);
  EXPECT_GE(writes, 3);
  for (int tick = 0; tick < 20 && OnDisk() != "101"; ++tick) {
    clock_.advance(50);
    Parametrs_SaveDue();
  }
  EXPECT_EQ(OnDisk(), "101");
  EXPECT_FALSE(Parametrs_SavePending());
}

TEST_F(CoalescedSaves, NothingIsWrittenWhileADeferralLastsAndItsEndWrites) {
  // While the deferral lives, not even a due SaveDue writes; its destructor writes the change.
  clock_.advance(10 * kSaveIntervalMs);
  {
    const TSaveDeferral deferral;  // the refresh pass holding the thread-list lock
    Change(7);
    Parametrs_SaveDue();
    // "0" is the value SetUp's save wrote.
    EXPECT_EQ(OnDisk(), "0");
  }
  EXPECT_EQ(OnDisk(), "7");
}

// In the child, 42 arrives too soon after 3 to be written, and std::exit runs the exit-time
// handlers that _exit would skip. The parent then finds 42 on disk, so the exit wrote it.
TEST_F(CoalescedSaves, APendingChangeIsWrittenAtExit) {
  Change(3);
  const pid_t pid = ::fork();
  if (pid == 0) {
    Change(42);  // not yet due
    std::exit(OnDisk() == "3" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(OnDisk(), "42");
}

TEST_F(CoalescedSaves, TheUnitsStopWritesAPendingChange) {
  // The end of a run (a close, or SIGTERM / SIGHUP in plateconf) writes what
  // waits for its due time.
  clock_.advance(10 * kSaveIntervalMs);
  Change(3);
  Change(42);  // not yet due
  EXPECT_EQ(OnDisk(), "3");
  // Stop writes the pending change at once, without waiting for it to become due.
  general_var_Stop();
  EXPECT_EQ(OnDisk(), "42");
  EXPECT_FALSE(Parametrs_SavePending());
}

// ---- language files ------------------------------------------------------------

using languages_unit::Info_prog;
using languages_unit::language_text;
using languages_unit::Leng_WriteMode;

class LanguageFiles : public test_util::LanguageFixture {};

// Each language value that leads out of the language folder (up a level, with either separator,
// into a subfolder, an absolute path, or "..") falls back to language_RUS.ini. Text 114 stays
// built-in and the setting is rewritten. Neither outside file changes.
TEST_F(LanguageFiles, ALanguageNameThatLeavesTheFolderReadsAsMissing) {
  Run();
  const std::string evil = "[version]\r\ncaption_leng=/Evil/\r\nExt_leng_0=/RUS/\r\n"
                           "[language_array]\r\nlangarr114=/EVIL/\r\n";
  WriteBytes(dir_.file("evil.ini"), evil);
  fs::create_directories(dir_.path() / "language" / "sub");
  WriteBytes(LangFile("sub/evil.ini"), evil);
  for (const std::string& value :
       std::vector<std::string>{"../evil.ini", "..\\evil.ini", "sub/evil.ini", dir_.file("evil.ini"), ".."}) {
    SetSetting("language", value);
    SetSetting("language_dir_last", "0");
    Run();
    EXPECT_EQ(Info_prog.FileName_leng, "language_RUS.ini") << value;
    EXPECT_EQ(language_text(114), "не подключено") << value;
    EXPECT_EQ(Setting("language"), "language_RUS.ini") << value;
  }
  EXPECT_EQ(ReadBytes(dir_.file("evil.ini")), evil);
  EXPECT_EQ(ReadBytes(LangFile("sub/evil.ini")), evil);
}

// An empty file, a file holding only the mark, or one with keys missing is filled out to the full
// key set on the next run, and values already in the file are kept. A complete file leaves
// Leng_WriteMode at 0 and its bytes unchanged.
TEST_F(LanguageFiles, AnIncompleteDefaultFileIsCompletedOnTheNextStart) {
  Run();
  const auto complete = KeysOf(LangFile("language_RUS.ini"));
  struct Case { const char* what; std::string bytes; };
  const Case cases[] = {
      {"only the mark (a start on a full disk)", "\xFF\xFE"},
      {"empty", ""},
      {"a catalogue entry and the dialog texts missing",
       Utf16LE(u"[version]\r\ncaption_leng=/Русский/\r\nExt_leng_0=/RUS/\r\n"
               u"[language_array]\r\nlangarr114=/Отключено/\r\n")},
  };
  for (const Case& c : cases) {
    WriteBytes(LangFile("language_RUS.ini"), c.bytes);
    Run();
    EXPECT_EQ(KeysOf(LangFile("language_RUS.ini")), complete) << c.what;
    EXPECT_EQ(ReadBytes(LangFile("language_RUS.ini")).substr(0, 2), "\xFF\xFE") << c.what;
  }
  // What the file held stays.
  EXPECT_EQ(LangValue("language_RUS.ini", "language_array", "langarr114"), "/Отключено/");
  // The slashes around the stored value are not part of the text.
  EXPECT_EQ(language_text(114), "Отключено");
  // A complete file is left alone.
  const std::string before = ReadBytes(LangFile("language_RUS.ini"));
  Run();
  EXPECT_EQ(Leng_WriteMode, 0);
  EXPECT_EQ(ReadBytes(LangFile("language_RUS.ini")), before);
}

TEST(LanguageFileSize, AFileWithHundredsOfThousandsOfSectionsStartsAtOnce) {
  // 650,000 section headers, 7 MB: refused by the section limit, so the
  // built-in texts are used and the file is left as it is.
  test_util::TempFolder dir;
  fs::create_directories(dir.path() / "language");
  std::string hostile;
  hostile.reserve(7u << 20);
  // Each header is "[sN]" with CRLF, for N from 0 to 649,999.
  for (int i = 0; i < 650'000; ++i) hostile += "[s" + std::to_string(i) + "]\r\n";
  WriteBytes(dir.file("language/language_RUS.ini"), hostile);
  const std::string saved = Dir_prog;
  StartProgram(dir.dir());
  EXPECT_EQ(languages_unit::language_text(114), "не подключено");
  EXPECT_EQ(ReadBytes(dir.file("language/language_RUS.ini")), hostile);
  languages_unit::languages_unit_Stop();
  kvad_hid::NameHIDScalesArr.clear();
  Dir_prog = saved;
}

// Section and key names are matched regardless of case ("LANGUAGE_ARRAY", "LangArr" find
// "language_array", "langarr"). Look-ups go from the last key backwards. Each new key reports
// Changed, and the section ends with 400,000 + 1,000 keys.
TEST(LanguageFileSize, LookUpsInAHugeSectionDoNotScanIt) {
  // 400,000 keys in one section (within every limit) and 20,000 look-ups and
  // 1,000 new keys: a scan per look-up would take hours.
  std::string text = "[language_array]\r\n";
  for (int i = 0; i < 400'000; ++i) text += "langarr" + std::to_string(i) + "=/" + std::to_string(i) + "/\r\n";
  TIniDocument doc;
  ASSERT_TRUE(doc.Load(text));
  for (int i = 0; i < 20'000; ++i) {
    const int n = 399'999 - i;
    ASSERT_EQ(doc.Find("LANGUAGE_ARRAY", "LangArr" + std::to_string(n)), "/" + std::to_string(n) + "/");
  }
  for (int i = 0; i < 1'000; ++i)
    ASSERT_EQ(doc.Set("language_array", "new" + std::to_string(i), "x"), TIniDocument::SetResult::Changed);
  EXPECT_EQ(doc.Find("language_array", "new999"), "x");
  EXPECT_EQ(doc.Keys("language_array").size(), 401'000u);
}

}  // namespace
#endif  // _WIN32
