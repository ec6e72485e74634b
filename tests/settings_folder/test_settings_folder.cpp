// The settings-folder rule against real folders (read-only ones checked as an
// unprivileged user when the tests run as root, since root may write
// anywhere), the language files found in the settings folder and in the
// shipped folder, and failed saves said once.
#include <gtest/gtest.h>

#ifdef _WIN32
// On Windows the whole suite collapses into this one skipped test.
TEST(SettingsFolder, PosixOnly) {
  GTEST_SKIP() << "file modes, fork and setuid are POSIX; tests/windows covers the Windows rule";
}
#else

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../general_var/lock_holder.h"
#include "../general_var/temp_folder.h"
#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "general_var/settings_folder.h"
#include "kvad_hid/records.h"
#include "languages_unit/language_array.h"
#include "languages_unit/languages_unit.h"
#include "languages_unit/save_failure_report.h"
#include "sistem_my/locale.h"
#include "sistem_my/sistem_my.h"

namespace {
namespace fs = std::filesystem;
using general_var::TSettingsFolder;
using general_var::TSettingsFolderInput;
using general_var::TSettingsFolderWhy;

// Used as both the group and the user id the forked child switches to in ChooseAll.
constexpr uid_t kNobody = 65534;

// A folder tree under /tmp that an unprivileged user can walk through.
class OpenTree {
 public:
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string. Mode 0755
  // lets the unprivileged child reach the folders made below.
  OpenTree() {
    std::string pattern = (fs::temp_directory_path() / "plateconf-sf-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  // Gives the owner full rights on every entry first, so read-only folders can be emptied. The
  // error_code overloads keep the destructor from throwing.
  ~OpenTree() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // A folder with the given permissions (0777: anyone may write).
  std::string Make(const std::string& rel, fs::perms perms = fs::perms::all) const {
    // Creates the folder and then sets its mode. The trailing slash matches the form in which the
    // rule returns folders, so results compare as plain strings.
    const fs::path p = root_ / rel;
    fs::create_directories(p);
    fs::permissions(p, perms);
    return p.string() + "/";
  }
  // Only builds the path and creates nothing, for folders such as home and xdg that the rule is
  // given but need not exist.
  std::string Path(const std::string& rel) const { return (root_ / rel).string() + "/"; }

 private:
  fs::path root_;
};

// 0555: anyone may enter and list, but no one may write.
const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// Runs the rule for every input as the user would: as root, in a child that
// became "nobody" (root writes anywhere, so a read-only folder would not be).
std::vector<TSettingsFolder> ChooseAll(const std::vector<TSettingsFolderInput>& inputs) {
  // As a normal user the rule already sees real permissions, so it runs here in the process.
  if (geteuid() != 0) {
    std::vector<TSettingsFolder> out;
    for (const auto& in : inputs) out.push_back(general_var::ChooseSettingsFolder(in));
    return out;
  }
  // The child sends its results through this pipe, since it cannot return them directly. A failed
  // pipe yields an empty vector, which the caller's size check catches.
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // setgid goes first: once setuid has dropped root, changing the group would be refused. Exit
    // code 3 marks that failure.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    std::string text;
    for (const auto& in : inputs) {
      const TSettingsFolder f = general_var::ChooseSettingsFolder(in);
      // One line per input: the folder, a tab, then the reason as its integer value, parsed back
      // below in the same order.
      text += f.dir + "\t" + std::to_string(static_cast<int>(f.why)) + "\n";
    }
    const ssize_t n = write(fds[1], text.data(), text.size());
    // A short write exits with 4, so the parent sees a nonzero status instead of silently losing
    // lines.
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  // The parent closes its write end, so read returns 0 once the child has exited and the loop
  // ends.
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed child is reported, but whatever lines arrived are still parsed; missing lines then
  // fail the caller's size check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<TSettingsFolder> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    // A folder holding no tab would break this split; the rule's folders are paths, which contain
    // none.
    out.push_back({line.substr(0, tab), static_cast<TSettingsFolderWhy>(std::stoi(line.substr(tab + 1)))});
  }
  return out;
}

// Rows are listed in the rule's order of precedence, and each row's expected reason pins down
// which step chose the folder.
TEST(SettingsFolder, TheRuleInOrder) {
  OpenTree t;
  const std::string rw = t.Make("portable");
  const std::string ro = t.Make("readonly", kReadOnly);
  // Writable, yet usr/share/plateconf beside it makes it count as installed, so settings go under
  // home instead.
  const std::string bin = t.Make("usr/bin");  // writable, yet installed
  t.Make("usr/share/plateconf");
  const std::string home = t.Path("home");
  const std::string xdg = t.Path("xdg");
  const std::string cwd = fs::current_path().string() + "/";

  struct Case {
    const char* what;
    TSettingsFolderInput in;
    std::string dir;
    TSettingsFolderWhy why;
  };
  // Arguments follow TSettingsFolderInput's order: program folder, --config-dir, PLATECONF_DIR,
  // XDG_CONFIG_HOME, home; empty means not given.
  const auto in = [&](std::string program, std::string config_dir = "", std::string env = "",
                      std::string xdg_home = "", std::string home_dir = "") {
    TSettingsFolderInput i;
    i.program_folder = std::move(program);
    i.config_dir = std::move(config_dir);
    i.env_dir = std::move(env);
    i.xdg_config_home = std::move(xdg_home);
    i.home = std::move(home_dir);
    return i;
  };
  // Worked examples: a relative --config-dir becomes cwd + "rel/dir/", and "env/x/../" is
  // normalised to "env/"; with no home or XDG, the read-only program folder is still used.
  const Case cases[] = {
      {"writable program folder", in(rw, "", "", xdg, home), rw, TSettingsFolderWhy::ProgramFolder},
      {"read-only program folder, XDG set", in(ro, "", "", xdg, home), xdg + "plateconf/",
       TSettingsFolderWhy::NotWritable},
      {"read-only program folder, XDG unset", in(ro, "", "", "", home), home + ".config/plateconf/",
       TSettingsFolderWhy::NotWritable},
      {"relative XDG is ignored", in(ro, "", "", "rel/xdg", home), home + ".config/plateconf/",
       TSettingsFolderWhy::NotWritable},
      {"installed program, writable bin", in(bin, "", "", "", home), home + ".config/plateconf/",
       TSettingsFolderWhy::Installed},
      {"no home at all", in(ro), ro, TSettingsFolderWhy::NoHome},
      {"--config-dir wins over all", in(ro, t.Path("named"), t.Path("env"), xdg, home), t.Path("named"),
       TSettingsFolderWhy::ConfigDirOption},
      {"--config-dir relative", in(rw, "rel/dir"), cwd + "rel/dir/", TSettingsFolderWhy::ConfigDirOption},
      {"PLATECONF_DIR before the program folder", in(rw, "", t.Path("env") + "x/../", xdg, home),
       t.Path("env"), TSettingsFolderWhy::Environment},
  };
  // All inputs go through one ChooseAll call, so root forks only once.
  std::vector<TSettingsFolderInput> inputs;
  for (const Case& c : cases) inputs.push_back(c.in);
  const std::vector<TSettingsFolder> got = ChooseAll(inputs);
  // ASSERT, because the loop below indexes got by position.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].dir, cases[i].dir) << cases[i].what;
    EXPECT_EQ(got[i].why, cases[i].why) << cases[i].what;
    EXPECT_FALSE(general_var::SettingsFolderWhyText(got[i].why).empty());
  }
}

// Of two --config-dir forms the later, "=/b", wins over "/a", and the trailing "list" is not taken
// as a value.
TEST(SettingsFolder, CommandLineAndEnvironmentAreRead) {
  setenv("PLATECONF_DIR", "/from/env", 1);
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  const char* argv1[] = {"kvadctl", "--config-dir", "/a", "--config-dir=/b", "list"};
  const TSettingsFolderInput a = general_var::SettingsFolderInput(5, argv1);
  EXPECT_EQ(a.config_dir, "/b");
  EXPECT_EQ(a.env_dir, "/from/env");
  EXPECT_EQ(a.xdg_config_home, "/xdg");
  EXPECT_EQ(a.program_folder, general_var::ProgramFileFolder());
  // A final --config-dir with nothing after it names no folder.
  const char* argv2[] = {"plateconf", "--config-dir"};  // no value: not named
  EXPECT_EQ(general_var::SettingsFolderInput(2, argv2).config_dir, "");
  // Removed again so later tests in this process do not see the values.
  unsetenv("PLATECONF_DIR");
  unsetenv("XDG_CONFIG_HOME");
}

// A per-user folder is created with mode 0700.
TEST(SettingsFolder, APerUserFolderIsCreatedPrivate) {
  test_util::TempFolder t;
  const TSettingsFolder user{t.dir() + "cfg/plateconf/", TSettingsFolderWhy::Installed};
  ASSERT_TRUE(general_var::CreateSettingsFolder(user));
  EXPECT_EQ(fs::status(t.path() / "cfg/plateconf").permissions() & fs::perms::all, fs::perms::owner_all);
  // A file in the way cannot become the folder: said, not thrown.
  test_util::WriteBytes(t.file("file"), "x");
  std::string error;
  // A path through a regular file cannot be created: the function returns false and fills error
  // instead of throwing.
  EXPECT_FALSE(general_var::CreateSettingsFolder({t.dir() + "file/sub/", TSettingsFolderWhy::ConfigDirOption}, &error));
  EXPECT_FALSE(error.empty());
}

// An installed bin folder maps to share/plateconf/language two levels up; a build folder uses
// language beside itself; a folder with neither gets an empty string.
TEST(SettingsFolder, ShippedLanguageFolderBesideTheProgram) {
  test_util::TempFolder t;
  fs::create_directories(t.path() / "usr/bin");
  fs::create_directories(t.path() / "usr/share/plateconf/language");
  fs::create_directories(t.path() / "build/src/app/language");
  fs::create_directories(t.path() / "bare");
  EXPECT_EQ(general_var::ShippedLanguageFolder(t.dir() + "usr/bin/"), t.dir() + "usr/share/plateconf/language/");
  EXPECT_TRUE(general_var::IsInstalledProgramFolder(t.dir() + "usr/bin/"));
  EXPECT_EQ(general_var::ShippedLanguageFolder(t.dir() + "build/src/app/"), t.dir() + "build/src/app/language/");
  EXPECT_FALSE(general_var::IsInstalledProgramFolder(t.dir() + "build/src/app/"));
  EXPECT_EQ(general_var::ShippedLanguageFolder(t.dir() + "bare/"), "");
}

// ---- language files: the settings folder first, then the shipped folder ------

class ShippedLanguages : public ::testing::Test {
 protected:
  // The locale is saved so TearDown can restore it. Dir_prog points at an empty temporary settings
  // folder, and the shipped folder gets an English and a Russian file.
  void SetUp() override {
    saved_ = sistem_my::Locale();
    general_var::Dir_prog = settings_.dir();
    fs::create_directories(shipped_.path());
    languages_unit::Leng_SetShippedFolder(shipped_.dir());
    Ship("language_ENG.ini", "/English/", "/ENG/", "/not connected/");
    Ship("language_RUS.ini", "/Русский/", "/RUS/", "/не подключено/");
  }
  // Undoes SetUp's globals in reverse, so that the next test starts with no shipped folder and
  // with the locale it had before.
  void TearDown() override {
    languages_unit::languages_unit_Stop();
    languages_unit::Leng_SetShippedFolder(std::nullopt);
    kvad_hid::NameHIDScalesArr.clear();
    sistem_my::SetLocale(saved_);
  }
  // Values are written wrapped in slashes; reading strips them, so "/not connected/" is seen as
  // "not connected" in the tests below.
  void Ship(const std::string& name, const char* caption, const char* code, const char* text) {
    general_var::TMemIniFile ini(shipped_.file(name));
    ini.WriteString("version", "caption_leng", caption);
    ini.WriteString("version", "Ext_leng_0", code);
    ini.WriteString("language_array", "langarr114", text);
    ASSERT_TRUE(ini.UpdateFile());
  }
  // The same sequence as a program start with the given language code: the old state is stopped
  // and cleared first, and general_var starts before languages_unit.
  void Run(const std::string& code) {
    sistem_my::LocaleInfo locale;
    locale.language_code = code;
    sistem_my::SetLocale(locale);
    languages_unit::languages_unit_Stop();
    kvad_hid::NameHIDScalesArr.clear();
    general_var::general_var_Start();
    languages_unit::languages_unit_Start();
  }
  std::string Setting(const char* key) {
    // "<missing>" tells an absent key apart from an empty value.
    return general_var::TIniFile(settings_.file("Parametrs.ini")).ReadString("Settings", key, "<missing>");
  }
  // Every shipped file's bytes.
  std::string ShippedBytes() {
    // File names and contents together, so that any new, removed or changed shipped file alters
    // the result.
    std::string all;
    for (const auto& e : fs::directory_iterator(shipped_.path()))
      all += e.path().filename().string() + test_util::ReadBytes(e.path().string());
    return all;
  }

  test_util::TempFolder settings_;
  test_util::TempFolder shipped_;
  sistem_my::LocaleInfo saved_;
};

TEST_F(ShippedLanguages, AnEnglishUserGetsTheShippedEnglishFileAndNothingShippedIsWritten) {
  const std::string before = ShippedBytes();
  // The C locale counts as English; an English locale finds ENG through its
  // fallback.
  for (const char* locale : {"C", "C.UTF-8", "POSIX", "", "en_US.UTF-8"}) {
    // Removing the language folder and Parametrs.ini makes each locale a first start.
    fs::remove_all(settings_.path() / "language");
    fs::remove(settings_.path() / "Parametrs.ini");
    Run(languages_unit::Leng_LocaleCode(locale));
    EXPECT_EQ(Setting("language"), "language_ENG.ini") << locale;
    EXPECT_EQ(languages_unit::language_text(114), "not connected") << locale;
    EXPECT_EQ(languages_unit::Leng_WriteMode, 0) << locale;
  }
  // A Russian user gets the shipped Russian file, used as it is.
  fs::remove(settings_.path() / "Parametrs.ini");
  Run("RUS");
  EXPECT_EQ(Setting("language"), "language_RUS.ini");
  EXPECT_EQ(languages_unit::language_text(114), "не подключено");
  // The shipped Russian file is read in place, not copied into the settings folder.
  EXPECT_FALSE(fs::exists(settings_.path() / "language" / "language_RUS.ini"));
  // A recorded file found nowhere falls back to the shipped default: read,
  // never completed.
  general_var::TIniFile(settings_.file("Parametrs.ini")).WriteString("Settings", "language", "gone.ini");
  Run("RUS");
  EXPECT_EQ(languages_unit::Info_prog.FileName_leng, "language_RUS.ini");
  EXPECT_EQ(languages_unit::Leng_WriteMode, 0);
  // None of the runs above changed any shipped file.
  EXPECT_EQ(ShippedBytes(), before);
}

TEST_F(ShippedLanguages, TheUsersOwnFileOfTheSameNameWins) {
  fs::create_directories(settings_.path() / "language");
  // Same file name as the shipped English one, but with different text, so the text read shows
  // which copy won.
  general_var::TMemIniFile own(settings_.file("language/language_ENG.ini"));
  own.WriteString("version", "caption_leng", "/My English/");
  own.WriteString("version", "Ext_leng_0", "/ENG/");
  own.WriteString("language_array", "langarr114", "/unplugged/");
  ASSERT_TRUE(own.UpdateFile());
  Run("ENU");
  EXPECT_EQ(languages_unit::language_text(114), "unplugged");
  // Listed once, from the settings folder; the shipped Russian file is listed too.
  ASSERT_EQ(languages_unit::Info_prog.names_leng.size(), 2u);
  EXPECT_EQ(languages_unit::Info_prog.names_leng[0].caption_leng, "My English");
  EXPECT_EQ(languages_unit::Info_prog.names_leng[1].FileName_leng, "language_RUS.ini");
  EXPECT_EQ(languages_unit::Leng_FilePath("language_RUS.ini"), shipped_.file("language_RUS.ini"));
}

TEST_F(ShippedLanguages, TheLanguageChosenAtTheFirstStartStaysInUseWhenTheSettingsCannotBeSaved) {
  // A window translated later, after the choice: its caption in both files.
  for (const auto& [name, caption] : {std::pair{"language_ENG.ini", "/Devices/"}, std::pair{"language_RUS.ini", "/Устройства/"}}) {
    general_var::TMemIniFile ini(shipped_.file(name));
    ini.WriteString("Form_later", "Form_later_Caption", caption);
    ASSERT_TRUE(ini.UpdateFile());
  }
  // Each case makes saving Parametrs.ini impossible in its own way; the lock holder, when there is
  // one, is kept until the case ends.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<test_util::TLockHolder>(const std::string& file)> spoil;
  };
  const Case cases[] = {
      {"Parametrs.ini replaced by a folder",
       [](const std::string& file) {
         fs::create_directory(file);
         return nullptr;
       }},
      {"another program holds the settings lock throughout",
       [](const std::string& file) {
         auto holder = std::make_unique<test_util::TLockHolder>(file);
         EXPECT_TRUE(holder->Locked());
         return holder;
       }},
  };
  for (const Case& c : cases) {
    // Stopped before the cleanup; remove_all also removes the folder the first case leaves behind.
    languages_unit::languages_unit_Stop();
    fs::remove_all(settings_.path() / "Parametrs.ini");
    std::unique_ptr<test_util::TLockHolder> holder = c.spoil(settings_.file("Parametrs.ini"));
    Run("ENU");
    EXPECT_EQ(languages_unit::Info_prog.FileName_leng, "language_ENG.ini") << c.what;
    EXPECT_EQ(languages_unit::language_text(114), "not connected") << c.what;
    // Starts with the Russian caption, so a change to "Devices" proves the English choice was
    // still applied after the failed save.
    std::string caption = "Устройства";
    const int64_t later = languages_unit::Leng_RegisterVirtualForm(
        "Form_later", [&] { return caption; }, [&](const std::string& t) { caption = t; });
    languages_unit::Leng_Apply(later);
    EXPECT_EQ(caption, "Devices") << c.what;
    languages_unit::Leng_UnregisterVirtualForm(later);
    // Released so the next case, or the next test, does not find the settings locked.
    if (holder) holder->Release();
  }
}

// With no shipped file for the user's language, a default Russian file is written to the settings
// folder and completed with the built-in texts (write mode 1). The shipped folder gains nothing.
TEST_F(ShippedLanguages, WithoutAShippedDefaultItIsCreatedAndCompletedInTheSettingsFolder) {
  // Only a German file is shipped: a Russian user gets the default file.
  fs::remove(shipped_.path() / "language_RUS.ini");
  fs::remove(shipped_.path() / "language_ENG.ini");
  Ship("language_DEU.ini", "/Deutsch/", "/DEU/", "/nicht verbunden/");
  Run("RUS");
  EXPECT_EQ(Setting("language"), "language_RUS.ini");
  EXPECT_EQ(languages_unit::Leng_WriteMode, 1);
  EXPECT_EQ(general_var::TMemIniFile(settings_.file("language/language_RUS.ini"))
                .ReadString("language_array", "langarr113", "<missing>"),
            "/Устройства/");
  EXPECT_FALSE(fs::exists(shipped_.path() / "language_RUS.ini"));
}

// ---- failed saves ---------------------------------------------------------------

TEST(SaveFailureReport, EachFailureIsSaidOnceAndEarlyOnesWaitForTheCatalogue) {
  // Loads the default catalogue, from which the expected Russian save-failure line below is built.
  languages_unit::language_array_Default();
  std::vector<std::string> printed, shown;
  {
    languages_unit::TSaveFailureReport report("kvadctl", [&](const std::string& l) { printed.push_back(l); });
    // Before Ready, failures are held. The identical second one is not counted again, so Ready
    // prints exactly one line.
    general_var::ReportSaveFailure("/x/Parametrs.ini", "Permission denied");
    EXPECT_TRUE(printed.empty());  // waits for Ready
    general_var::ReportSaveFailure("/x/Parametrs.ini", "Permission denied");
    report.Ready();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "kvadctl: Не удалось сохранить /x/Parametrs.ini: Permission denied");
    report.SetWindow([&](const std::string& text) { shown.push_back(text); });
    // Attaching a window shows the latest held failure at once.
    ASSERT_EQ(shown.size(), 1u);  // the latest, at once
    // Every keystroke fails again: nothing new is said.
    for (int i = 0; i < 5; ++i) general_var::ReportSaveFailure("/x/Parametrs.ini", "Permission denied");
    // Another thread, another file.
    std::thread([] { general_var::ReportSaveFailure("/x/language/a.ini", "No space left on device"); }).join();
    // The five repeats added nothing, while the other file's failure, even from another thread,
    // reached both the printer and the window.
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(report.Count(), 2u);
  }
  // The handler goes with the report.
  general_var::ReportSaveFailure("/x/Parametrs.ini", "again");
  EXPECT_EQ(printed.size(), 2u);
  // Emptied so tests that follow do not inherit the default catalogue.
  languages_unit::language_array.clear();
}

TEST(SaveFailureReport, ABusyLockIsSaidInTheUsersLanguage) {
  languages_unit::language_array_Default();
  std::vector<std::string> printed;
  {
    languages_unit::TSaveFailureReport report("plateconf", [&](const std::string& l) { printed.push_back(l); });
    report.Ready();
    // Lock failures print catalogue entries 690 and 691 in place of the reason passed in, so
    // "held" and "never free" never appear in the output.
    general_var::ReportSaveFailure("/x/Parametrs.ini", "held", general_var::SaveFailureKind::kLockBusy);
    general_var::ReportSaveFailure("/x/Parametrs.ini", "never free", general_var::SaveFailureKind::kLockNeverFree);
  }
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], "plateconf: Не удалось сохранить /x/Parametrs.ini: " + languages_unit::language_text(690));
  EXPECT_EQ(printed[1], "plateconf: Не удалось сохранить /x/Parametrs.ini: " + languages_unit::language_text(691));
  // Checks that entry 690 is the Russian catalogue text and not an empty fallback.
  EXPECT_NE(languages_unit::language_text(690).find("заблокирован"), std::string::npos);
  languages_unit::language_array.clear();
}

}  // namespace
#endif  // _WIN32
