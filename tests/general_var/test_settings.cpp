// The settings file: first start, reading under either decimal mark, garbled
// values, the known-device table rules, single-group writes, re-entry and the
// mend of a missing file.
#include <gtest/gtest.h>

#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "kvad_hid/records.h"
#include "sistem_my/locale.h"
#include "first_start.h"
#include "temp_folder.h"

namespace {
using namespace general_var;
using test_util::kFirstStart;
using test_util::ReadBytes;
using test_util::TempFolder;
using test_util::Utf16LE;
using test_util::WriteBytes;

// Each test runs in its own empty temporary folder as Dir_prog, under a comma decimal mark, with
// an empty device table and Parametrs_busy cleared. TearDown puts back the locale and the default
// values, so the globals one test changes never reach the next.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetLocale changes the whole process, so the locale found here is put back in TearDown.
    saved_locale_ = sistem_my::Locale();
    SetMark(',');
    Dir_prog = dir_.dir();
    kvad_hid::NameHIDScalesArr.clear();
    // A flag left set by an earlier test would make every Parametrs_LoadSave call here do nothing
    // (see ACallWhileBusyDoesNothing).
    Parametrs_busy = false;
  }
  void TearDown() override {
    sistem_my::SetLocale(saved_locale_);
    kvad_hid::NameHIDScalesArr.clear();
    // The table is emptied on both sides of Parametrs_Default, so the next test starts empty
    // whatever that call leaves in it.
    Parametrs_Default();
    kvad_hid::NameHIDScalesArr.clear();
  }
  // Only the decimal mark is set. Numbers are written with it ("0,5" under ',') and read under
  // either mark.
  static void SetMark(char mark) {
    sistem_my::LocaleInfo info;
    info.decimal_mark = mark;
    sistem_my::SetLocale(info);
  }
  // A fresh run: the table empty again, then the start-up read.
  void StartUp() {
    // The start-up read fills the table, so it is emptied first; otherwise a second StartUp would
    // begin from what the first one loaded.
    kvad_hid::NameHIDScalesArr.clear();
    general_var_Start();
  }
  std::string File() const { return dir_.file("Parametrs.ini"); }
  // Stored as UTF-16LE, the same encoding the first start writes (compare Utf16LE(kFirstStart)
  // below).
  void WriteFile(std::u16string_view text) { WriteBytes(File(), Utf16LE(text)); }

  TempFolder dir_;
  sistem_my::LocaleInfo saved_locale_;
};

// The second start reloads SENSX as 100 over the 1 set in memory. Equal bytes and an equal
// modification time show that it did not rewrite the file.
TEST_F(Settings, FirstStartWritesEveryDefaultAndASecondStartWritesNothing) {
  StartUp();
  EXPECT_EQ(ReadBytes(File()), Utf16LE(kFirstStart));
  ASSERT_EQ(kvad_hid::NameHIDScalesArr.size(), 4u);
  // Equal bytes alone could come from rewriting the same text, so the time stamp is checked as
  // well.
  const auto stamp = std::filesystem::last_write_time(sistem_my::PathFromUtf8(File()));
  SENSX = 1;
  StartUp();
  EXPECT_EQ(SENSX, 100);
  EXPECT_EQ(ReadBytes(File()), Utf16LE(kFirstStart));
  EXPECT_EQ(std::filesystem::last_write_time(sistem_my::PathFromUtf8(File())), stamp);
}

// Under both marks: "55,5" reads 55.5 and "2E1" reads 20. Garbled values end as defaults: "abc"
// gives SENSY 100, "12x" gives DataKVADRefresh 100, "no" gives FiltrWvisible true. An empty OSETY
// gives 0, "$10" ends as 16 and the spaces around WebSite are trimmed.
TEST_F(Settings, ReadsEitherDecimalMarkAndKeepsDefaultsForGarbledValues) {
  for (const char mark : {'.', ','}) {
    SetMark(mark);
    WriteFile(u"[Main]\r\nSENSX=55,5\r\nSENSY=abc\r\nOSETX=-1.25\r\nOSETY=\r\nSensitivity=2E1\r\n"
              u"[Settings]\r\nDataKVADRefresh=12x\r\nget_wxy_TimeRepetition=$10\r\nConvis=5\r\n"
              u"FiltrWvisible=no\r\nADCTYP_Model=7\r\nWebSite= https://example.org/x \r\n");
    StartUp();
    EXPECT_EQ(SENSX, 55.5L) << mark;
    EXPECT_EQ(SENSY, 100) << mark;
    EXPECT_EQ(OSETX, -1.25L) << mark;
    EXPECT_EQ(OSETY, 0) << mark;
    EXPECT_EQ(Sensitivity, 20) << mark;
    EXPECT_EQ(DataKVADRefresh, 100) << mark;
    EXPECT_EQ(get_wxy_TimeRepetition, 16) << mark;
    EXPECT_TRUE(Convis) << mark;
    EXPECT_TRUE(FiltrWvisible) << mark;
    EXPECT_EQ(ADCTYP_Model, 7) << mark;
    EXPECT_EQ(WebSite, "https://example.org/x") << mark;
  }
}

// A name in the file replaces only the name of the built-in entry. A blank name cuts the table.
// Names past the built-in four add entries until the first missing index. A TypeHID it cannot read
// becomes TypeHIDNone, and an added entry is enabled only by its own EnabledN.
TEST_F(Settings, KnownDeviceTableIsOverriddenExtendedAndCut) {
  using kvad_hid::NameHIDScalesArr;
  const auto builtin = kvad_hid::NameHIDScalesDefault();

  WriteFile(u"[NameHIDScales]\r\nNameHID0=Other\r\n");
  StartUp();
  ASSERT_EQ(NameHIDScalesArr.size(), 4u);
  EXPECT_EQ(NameHIDScalesArr[0].NameHID, "Other");
  EXPECT_EQ(NameHIDScalesArr[0].TypeHID, builtin[0].TypeHID);
  EXPECT_EQ(NameHIDScalesArr[0].Enabled, builtin[0].Enabled);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(NameHIDScalesArr[i], builtin[i]);

  WriteFile(u"[NameHIDScales]\r\nNameHID2=  \r\n");
  StartUp();
  // A blank NameHID2 leaves entries 0 and 1, both still built-in.
  ASSERT_EQ(NameHIDScalesArr.size(), 2u);
  EXPECT_EQ(NameHIDScalesArr[1], builtin[1]);

  WriteFile(u"[NameHIDScales]\r\nNameHID0=\r\n");
  StartUp();
  // An empty NameHID0 still leaves one entry.
  EXPECT_EQ(NameHIDScalesArr.size(), 1u);

  WriteFile(u"[NameHIDScales]\r\nNameHID0=A\r\nNameHID1=B\r\nNameHID2=C\r\nNameHID3=D\r\n"
            u"NameHID4= E \r\nTypeHID4=typehidtovikey\r\nNameHID5=F\r\nEnabled5=1\r\n"
            u"TypeHID1=garbled\r\nNameHID7=unreached\r\n");
  StartUp();
  // NameHID6 is absent, so the table ends at six entries and NameHID7 is never read.
  ASSERT_EQ(NameHIDScalesArr.size(), 6u);
  EXPECT_EQ(NameHIDScalesArr[1].TypeHID, kvad_hid::TypeHIDNone);
  EXPECT_EQ(NameHIDScalesArr[4].NameHID, "E");
  // The type name is matched regardless of letter case.
  EXPECT_EQ(NameHIDScalesArr[4].TypeHID, kvad_hid::TypeHIDToviKEY);
  EXPECT_FALSE(NameHIDScalesArr[4].Enabled);
  EXPECT_EQ(NameHIDScalesArr[5].TypeHID, kvad_hid::TypeHIDNone);
  EXPECT_TRUE(NameHIDScalesArr[5].Enabled);

  // 25 names: the table stops at 21 entries.
  std::u16string many = u"[NameHIDScales]\r\n";
  for (int i = 0; i < 25; ++i) {
    const std::string line = "NameHID" + std::to_string(i) + "=N\r\n";
    many += std::u16string(line.begin(), line.end());
  }
  WriteFile(many);
  StartUp();
  EXPECT_EQ(NameHIDScalesArr.size(), kvad_hid::NameHIDScalesArr_MaxCount);
}

// A mode-0 save with the full built-in table in memory keeps the file's own NameHID0 and adds no
// other device names.
TEST_F(Settings, DeviceNamesInTheFileAreNeverOverwritten) {
  WriteFile(u"[NameHIDScales]\r\nNameHID0=Mine\r\n");
  const std::string before = ReadBytes(File());
  kvad_hid::NameHIDScalesArr = kvad_hid::NameHIDScalesDefault();
  Parametrs_LoadSave(0, false, "");
  TIniFile ini(File());
  EXPECT_EQ(ini.ReadString("NameHIDScales", "NameHID0", ""), "Mine");
  EXPECT_FALSE(ini.ValueExists("NameHIDScales", "NameHID1"));
}

// with() makes the expected file from the first-start text with one key replaced, so each equality
// proves a save changed exactly that key. Convis changes in memory but never reaches the file,
// because mode 3 writes only its own group. Each key is saved back before the next mode, so
// changes don't pile up.
TEST_F(Settings, SingleGroupWritesTouchOnlyTheirKeys) {
  StartUp();
  const std::u16string first(kFirstStart);
  const auto with = [&](std::u16string from, std::u16string to) {
    std::u16string t = first;
    t.replace(t.find(from), from.size(), to);
    return Utf16LE(t);
  };
  FiltrWvisible = false;
  Convis = true;  // not part of group 3
  Parametrs_LoadSave(3, false, "");
  EXPECT_EQ(ReadBytes(File()), with(u"FiltrWvisible=1", u"FiltrWvisible=0"));
  FiltrWvisible = true;
  Parametrs_LoadSave(3, false, "");
  SENSXY_synchron = false;
  Parametrs_LoadSave(2, false, "");
  EXPECT_EQ(ReadBytes(File()), with(u"SENSXY_synchron=1", u"SENSXY_synchron=0"));
  SENSXY_synchron = true;
  Parametrs_LoadSave(2, false, "");
  OSETX = 0.5L;
  SENSY = 123.456789012345678L;
  Parametrs_LoadSave(1, false, "");
  std::u16string t = first;
  t.replace(t.find(u"OSETX=0"), 7, u"OSETX=0,5");
  // 7 and 9 are the lengths of "OSETX=0" and "SENSY=100". SENSY is written with 15 significant
  // digits, the last one rounded.
  t.replace(t.find(u"SENSY=100"), 9, u"SENSY=123,456789012346");
  EXPECT_EQ(ReadBytes(File()), Utf16LE(t));
  // Other modes write nothing.
  Parametrs_LoadSave(4, false, "");
  EXPECT_EQ(ReadBytes(File()), Utf16LE(t));
  // The values read back under a point locale.
  SetMark('.');
  StartUp();
  EXPECT_EQ(OSETX, 0.5L);
  // The 15 written digits don't give back the long double exactly, so only nearness is checked.
  EXPECT_NEAR(static_cast<double>(SENSY), 123.456789012346, 1e-9);
}

// While the flag is set, the call creates no file and leaves the flag set. Once it is cleared, the
// same call writes the file and leaves the flag cleared.
TEST_F(Settings, ACallWhileBusyDoesNothing) {
  Parametrs_busy = true;
  Parametrs_LoadSave(0, true, "");
  EXPECT_FALSE(std::filesystem::exists(sistem_my::PathFromUtf8(File())));
  EXPECT_TRUE(Parametrs_busy);
  Parametrs_busy = false;
  Parametrs_LoadSave(0, true, "");
  EXPECT_TRUE(std::filesystem::exists(sistem_my::PathFromUtf8(File())));
  EXPECT_FALSE(Parametrs_busy);
}

// A mode-1 (Main) save that finds no file writes every group from memory. Convis from Settings and
// NameHID3 from the table appear, and the new file starts with the UTF-16LE byte-order mark. OSETX
// stays 12.5, so memory was not reloaded.
TEST_F(Settings, AWriteThatFindsTheFileMissingWritesEveryGroupFromMemory) {
  StartUp();
  std::filesystem::remove(sistem_my::PathFromUtf8(File()));
  Convis = true;
  OSETX = 12.5L;
  Parametrs_LoadSave(1, false, "");
  EXPECT_EQ(OSETX, 12.5L);
  TIniFile ini(File());
  EXPECT_EQ(ini.ReadString("Main", "OSETX", ""), "12,5");
  EXPECT_EQ(ini.ReadString("Settings", "Convis", ""), "1");
  EXPECT_EQ(ini.ReadString("NameHIDScales", "NameHID3", ""), "USB-RS232 Bridge");
  EXPECT_EQ(ReadBytes(File()).substr(0, 2), "\xFF\xFE");
}

// An empty name gives Parametrs.ini in the program folder, a relative name is joined to that
// folder, and an absolute path is kept as given.
TEST_F(Settings, FileNamesResolveAgainstTheProgramFolder) {
  EXPECT_EQ(Parametrs_FileName(""), dir_.file("Parametrs.ini"));
  EXPECT_EQ(Parametrs_FileName("other.ini"), dir_.file("other.ini"));
  EXPECT_EQ(Parametrs_FileName("/abs/x.ini"), "/abs/x.ini");
  Parametrs_LoadSave(0, true, "other.ini");
  EXPECT_TRUE(std::filesystem::exists(sistem_my::PathFromUtf8(dir_.file("other.ini"))));
}

// Order of choice: --config-dir (as two words or joined with '='), then PLATECONF_DIR, then the
// folder of the program file. A folder named by the option is created.
TEST_F(Settings, ProgramFolderComesFromOptionEnvironmentOrProgramFile) {
  const std::string option = dir_.file("opt");
  const std::string env = dir_.file("env");
#ifdef _WIN32
  _putenv_s("PLATECONF_DIR", env.c_str());
#else
  ::setenv("PLATECONF_DIR", env.c_str(), 1);
#endif
  const char* with_option[] = {"plateconf", "--simulate", "--config-dir", option.c_str()};
  // A named folder is settled absolute, with a trailing separator.
  const auto settled = [](const std::string& folder) {
    return sistem_my::PathToUtf8((std::filesystem::absolute(sistem_my::PathFromUtf8(folder)) / "").lexically_normal());
  };
  EXPECT_EQ(Dir_prog_Settle(4, with_option), settled(option));
  EXPECT_TRUE(std::filesystem::is_directory(sistem_my::PathFromUtf8(option)));
  const std::string joined = "--config-dir=" + option + "2";
  const char* with_joined[] = {"plateconf", joined.c_str()};
  EXPECT_EQ(Dir_prog_Settle(2, with_joined), settled(option + "2"));
  const char* plain[] = {"plateconf"};
  EXPECT_EQ(Dir_prog_Settle(1, plain), settled(env));
#ifdef _WIN32
  _putenv_s("PLATECONF_DIR", "");  // removes it
#else
  ::unsetenv("PLATECONF_DIR");
#endif
  EXPECT_EQ(Dir_prog_Settle(1, plain), ProgramFileFolder());
  // The program file here is the test executable itself.
  EXPECT_EQ(ProgramFileTitle(), "test_general_var");
  Dir_prog = dir_.dir();
}

}  // namespace
