// The catalogue and the language system without windows: first run, choosing
// the file, value decoding, catalogue length, dialog texts, exclusion list,
// a window-less participant.
#include <gtest/gtest.h>

#include <regex>

#include "language_fixture.h"
#include "languages_unit/language_array.h"

namespace {
using namespace languages_unit;
using test_util::ReadBytes;

// Each test gets its own empty program folder and the RUS locale; TearDown stops the language unit
// and restores the saved locale.
class Language : public test_util::LanguageFixture {};

TEST(Catalogue, BuiltInTexts) {
  // Fills the built-in Russian catalogue. Indices that are negative, past the end, or have no text
  // read as the empty string.
  language_array_Default();
  EXPECT_EQ(language_array.size(), static_cast<size_t>(language_array_DefaultCount));
  EXPECT_EQ(language_text(114), "не подключено");
  EXPECT_EQ(language_text(106), " ver: ");
  EXPECT_EQ(language_text(400), "0  Не определена");
  EXPECT_EQ(language_text(0), "");
  EXPECT_EQ(language_text(425), "");
  EXPECT_EQ(language_text(435), "");  // models up to 35 may be reported
  EXPECT_EQ(language_text(500), "");
  EXPECT_EQ(language_text(-1), "");
  EXPECT_EQ(FileHelps.size(), 1u);
  EXPECT_EQ(leng_dll, "Russian.frc");
  // Model names: number, blanks to the fourth position, a name, the size.
  const char* sizes[25] = {nullptr, "310 × 300", "410 × 315", "400 × 500", "500 × 500",
                           "1100 × 1200", "2200 × 900", "500 × 810", "310 × 300", "310 × 300",
                           "310 × 300", "410 × 315", "400 × 500", nullptr, "410 × 315",
                           "400 × 500", "500 × 500", "310 × 300", "410 × 315", "400 × 500",
                           "500 × 500", "310 × 300", "410 × 315", "400 × 500", "500 × 500"};
  // Each model name starts with its number padded to three characters, then a non-blank at the
  // fourth position. For example, m=7 gives "7  " and m=12 gives "12 ". A nullptr in sizes (models
  // 0 and 13) means no "(" may appear at all.
  for (int m = 1; m <= 24; ++m) {
    const std::string& t = language_text(400 + m);
    const std::string number = std::to_string(m);
    EXPECT_EQ(t.substr(0, 3), number + std::string(3 - number.size(), ' ')) << m;
    EXPECT_NE(t[3], ' ') << m;
    if (sizes[m]) {
      EXPECT_TRUE(t.ends_with(std::string(" (") + sizes[m] + ")")) << t;
    } else {
      EXPECT_EQ(t.find('('), std::string::npos) << t;
    }
  }
}

TEST(Values, EncodeAndDecode) {
  struct Case { const char* stored; const char* text; };
  // Slashes around a stored value keep its outer blanks, while an unquoted value is trimmed. A
  // lone "/" stays as it is, and "//" is empty. " / x / " is first trimmed to "/ x /", then
  // unwrapped to " x ". "a/" keeps its slash because only one end has one. #13 becomes a carriage
  // return.
  const Case decode[] = {{"/  ver: /", "  ver: "}, {"/a#13b/", "a\rb"}, {"  plain  ", "plain"},
                         {"/", "/"}, {"//", ""}, {" / x / ", " x "}, {"a/", "a/"}, {"#13#13", "\r\r"}};
  for (const Case& c : decode) EXPECT_EQ(Leng_Decode(c.stored), c.text) << c.stored;
  // Encoding turns "\r\n" into a single #13 and drops \x1E, then wraps the value in slashes so a
  // round trip keeps the blanks.
  EXPECT_EQ(Leng_Encode("a\r\nb\x1E"), "/a#13b/");
  EXPECT_EQ(Leng_Encode(" ver: "), "/ ver: /");
  EXPECT_EQ(Leng_Decode(Leng_Encode(" x\ry ")), " x\ry ");
}

TEST_F(Language, FirstRunCreatesCompleteFilesAndASecondRunWritesNothing) {
  // A first run in an empty folder writes Parametrs.ini and a complete Russian file in UTF-16 LE,
  // as the FF FE mark shows. The catalogue holds langarrcount plus langarr0 to langarr1799, 1801
  // keys in all.
  Run();
  EXPECT_EQ(Leng_WriteMode, 1);
  EXPECT_EQ(ReadBytes(Settings()), FirstRunSettings("language_RUS.ini"));
  EXPECT_EQ(Info_prog.FileName_leng, "language_RUS.ini");
  EXPECT_FALSE(Info_prog.FileReadOnly);

  const std::string file = "language_RUS.ini";
  general_var::TMemIniFile ini(LangFile(file));
  EXPECT_EQ(ini.ReadSections(),
            (std::vector<std::string>{"version", "obshii", "ShowMyDialog", "language_array"}));
  EXPECT_EQ(ini.ReadSection("version"),
            (std::vector<std::string>{"ver_leng", "nomer_leng", "name_leng", "caption_leng", "Ext_leng_0"}));
  EXPECT_EQ(ini.ReadString("version", "ver_leng", ""), "/1.00.3000/");
  EXPECT_EQ(ini.ReadString("version", "nomer_leng", ""), "/0/");
  EXPECT_EQ(ini.ReadString("version", "name_leng", ""), "/russian/");
  EXPECT_EQ(ini.ReadString("version", "caption_leng", ""), "/Русский/");
  EXPECT_EQ(ini.ReadString("version", "Ext_leng_0", ""), "/RUS/");
  EXPECT_EQ(ini.ReadString("obshii", "leng_dll", ""), "/Russian.frc/");
  EXPECT_EQ(ini.ReadString("obshii", "FileHelps_count", ""), "/1/");
  EXPECT_EQ(ini.ReadString("obshii", "FileHelps_0_label_caption", ""), "/Руководство/");
  EXPECT_EQ(ini.ReadString("obshii", "FileHelps_0_short_file_path", ""), "/help\\RUS\\manual_rus.pdf/");
  const std::vector<std::string> dialog = ini.ReadSection("ShowMyDialog");
  ASSERT_EQ(dialog.size(), 17u);
  EXPECT_EQ(dialog.front(), "Warning");
  EXPECT_EQ(dialog.back(), "mbClose");
  EXPECT_EQ(ini.ReadString("ShowMyDialog", "mbOK", ""), "/ОК/");
  EXPECT_EQ(ini.ReadString("ShowMyDialog", "mbYesToAll", ""), "/Да Ко Всем/");
  const std::vector<std::string> catalogue = ini.ReadSection("language_array");
  ASSERT_EQ(catalogue.size(), 1801u);
  EXPECT_EQ(catalogue[0], "langarrcount");
  EXPECT_EQ(catalogue[1800], "langarr1799");
  EXPECT_EQ(ini.ReadString("language_array", "langarrcount", ""), "/1800/");
  EXPECT_EQ(ini.ReadString("language_array", "langarr0", ""), "//");
  EXPECT_EQ(ini.ReadString("language_array", "langarr106", ""), "/ ver: /");
  EXPECT_EQ(ini.ReadString("language_array", "langarr424", ""), "/" + language_text(424) + "/");
  EXPECT_EQ(ReadBytes(LangFile(file)).substr(0, 2), "\xFF\xFE");

  const std::string settings_before = ReadBytes(Settings());
  const std::string language_before = ReadBytes(LangFile(file));
  // The time stamp catches a rewrite even when it writes identical bytes.
  const auto stamp = std::filesystem::last_write_time(sistem_my::PathFromUtf8(LangFile(file)));
  // The second run must write nothing: write mode 0, unchanged bytes and time stamp, and still the
  // Russian texts.
  Run();
  EXPECT_EQ(Leng_WriteMode, 0);
  EXPECT_EQ(ReadBytes(Settings()), settings_before);
  EXPECT_EQ(ReadBytes(LangFile(file)), language_before);
  EXPECT_EQ(std::filesystem::last_write_time(sistem_my::PathFromUtf8(LangFile(file))), stamp);
  EXPECT_EQ(language_text(114), "не подключено");
  EXPECT_EQ(sistem_my::ShowMyDialog_var.mbOK_s, "ОК");
}

TEST_F(Language, TheLocaleChoosesTheFileWithTheEnglishFallBack) {
  const auto english = {test_util::IniKey{"version", "caption_leng", "/English/"},
                        test_util::IniKey{"version", "Ext_leng_0", "/ENG/"},
                        test_util::IniKey{"version", "Ext_leng_1", "/enu/"},
                        test_util::IniKey{"language_array", "langarr114", "/Not connected/"}};
  struct Case { const char* code; const char* chosen; };
  const Case cases[] = {{"ENU", "language_ENG.ini"}, {"DEU", "language_ENG.ini"},
                        {"", "language_ENG.ini"}, {"UKR", "language_UKR.ini"}};
  // Each case starts from a fresh folder. ENU, DEU and the empty code all end at the English file;
  // UKR finds its own. nocaption.ini has no caption_leng and is left out of names_leng even though
  // it lists DEU, so only two languages are listed. nomer_leng is -1 when a file has none.
  for (const Case& c : cases) {
    Fresh();
    MakeLanguageFile("language_ENG.ini", english);
    MakeLanguageFile("language_UKR.ini", {{"version", "caption_leng", "/Українська/"},
                                          {"version", "Ext_leng_0", "/UKR/"}});
    MakeLanguageFile("nocaption.ini", {{"version", "Ext_leng_0", "/ENU/"}, {"version", "Ext_leng_1", "/DEU/"}});
    SetCode(c.code);
    Run();
    EXPECT_EQ(Setting("language"), c.chosen) << c.code;
    EXPECT_EQ(Info_prog.FileName_leng, c.chosen) << c.code;
    EXPECT_EQ(Leng_WriteMode, 0) << c.code;
    ASSERT_EQ(Info_prog.names_leng.size(), 2u);
    EXPECT_EQ(Info_prog.names_leng[0].FileName_leng, "language_ENG.ini");
    EXPECT_EQ(Info_prog.names_leng[0].Ext_leng, (std::vector<std::string>{"ENG", "enu"}));
    EXPECT_EQ(Info_prog.names_leng[0].nomer_leng, -1);
  }
  // The Ukrainian file has no catalogue: the built-in texts stay.
  EXPECT_EQ(language_text(114), "не подключено");
}

// The first run chooses English under ENU. A different recorded folder means the program moved, so
// the RUS locale decides again; with no RUS file it falls back to English and records the current
// folder.
TEST_F(Language, AMovedFolderChoosesAgainAndZeroKeepsTheRecordedFile) {
  MakeLanguageFile("language_ENG.ini", {{"version", "caption_leng", "/English/"},
                                        {"version", "Ext_leng_0", "/ENU/"},
                                        {"version", "Ext_leng_1", "/ENG/"},
                                        {"language_array", "langarr114", "/Not connected/"}});
  SetCode("ENU");
  Run();
  EXPECT_EQ(language_text(114), "Not connected");
  // Recorded in another folder: the program moved, the locale decides again.
  SetSetting("language_dir_last", "/elsewhere/");
  SetSetting("language", "gone.ini");
  SetCode("RUS");
  Run();
  EXPECT_EQ(Setting("language"), "language_ENG.ini");  // no RUS file: ENG fall-back
  EXPECT_EQ(Setting("language_dir_last"), dir_.dir());
  // "0" keeps the recorded file whatever the locale and records the folder.
  SetSetting("language_dir_last", "0");
  SetSetting("language", "language_RUS.ini");
  MakeLanguageFile("language_RUS.ini", {{"version", "caption_leng", "/Русский/"},
                                        {"version", "Ext_leng_0", "/RUS/"}});
  SetCode("ENU");
  Run();
  EXPECT_EQ(Setting("language"), "language_RUS.ini");
  EXPECT_EQ(Setting("language_dir_last"), dir_.dir());
  EXPECT_EQ(language_text(114), "не подключено");
}

TEST_F(Language, AMissingRecordedFileFallsBackToTheDefault) {
  // The first run writes the Russian default, which is then replaced by a partial one. langarr114
  // keeps its own text, while langarr113, stored empty, is completed with the built-in text and
  // written back.
  Run();
  // Recorded file gone, no file matches the locale: the default file is
  // chosen; what it lacks is completed (also an entry an earlier version
  // wrote empty, before it had a text), what it holds stays.
  SetSetting("language", "gone.ini");
  std::filesystem::remove(sistem_my::PathFromUtf8(LangFile("language_RUS.ini")));
  MakeLanguageFile("language_RUS.ini",
                   {{"language_array", "langarr114", "/Отключено/"}, {"language_array", "langarr113", "//"}});
  Run();
  EXPECT_EQ(Setting("language"), "language_RUS.ini");
  EXPECT_EQ(Info_prog.FileName_leng, "language_RUS.ini");
  EXPECT_EQ(Leng_WriteMode, 1);
  EXPECT_EQ(language_text(114), "Отключено");
  EXPECT_EQ(language_text(113), "Устройства");
  EXPECT_EQ(LangValue("language_RUS.ini", "language_array", "langarr113"), "/Устройства/");

  // Default file missing as well: it is created and completed.
  SetSetting("language", "gone.ini");
  std::filesystem::remove(sistem_my::PathFromUtf8(LangFile("language_RUS.ini")));
  Run();
  EXPECT_EQ(Leng_WriteMode, 1);
  EXPECT_EQ(LangValue("language_RUS.ini", "language_array", "langarr113"), "/Устройства/");

  // Without creation allowed nothing is made and nothing is written.
  SetSetting("language", "gone.ini");
  // With Lang_Create_if_not_file at 0, no folder is created, nothing is written, and the built-in
  // texts stay.
  SetSetting("Lang_Create_if_not_file", "0");
  std::filesystem::remove_all(dir_.path() / "language");
  Run();
  EXPECT_EQ(Leng_WriteMode, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "language"));
  EXPECT_EQ(language_text(114), "не подключено");
}

TEST_F(Language, CatalogueLengthFollowsTheFileWithinBounds) {
  struct Case { const char* count; size_t length; };
  // langarrcount sets the catalogue length. 600 keeps langarr550 from the file, and 114 keeps its
  // built-in text. 10 makes both empty. 0 and -5 give 0, "abc" gives the default of 1800, and a
  // huge value is limited to kMaxLangArrCount. FileHelps_count 99999 is limited to
  // kMaxFileHelpsCount.
  const Case cases[] = {{"/600/", 600}, {"/10/", 10}, {"/0/", 0}, {"/-5/", 0}, {"/abc/", 1800},
                        {"/2000000000/", static_cast<size_t>(kMaxLangArrCount)}};
  for (const Case& c : cases) {
    MakeLanguageFile("language_RUS.ini", {{"version", "caption_leng", "/Русский/"},
                                          {"version", "Ext_leng_0", "/RUS/"},
                                          {"obshii", "FileHelps_count", "/99999/"},
                                          {"language_array", "langarrcount", c.count},
                                          {"language_array", "langarr550", "/пятьсот пятьдесят/"}});
    Run();
    EXPECT_EQ(language_array.size(), c.length) << c.count;
    EXPECT_EQ(language_text(550), c.length > 550 ? "пятьсот пятьдесят" : "") << c.count;
    EXPECT_EQ(language_text(114), c.length > 114 ? "не подключено" : "") << c.count;
    EXPECT_EQ(language_text(560), "") << c.count;
    EXPECT_EQ(FileHelps.size(), static_cast<size_t>(kMaxFileHelpsCount)) << c.count;
  }
}

TEST_F(Language, DialogTextsAndTheirFallBacks) {
  // A file without section ShowMyDialog, read only (not the default file,
  // which would be completed): the built-in texts of the system language,
  // English unless the code is RUS or missing.
  MakeLanguageFile("language_TST.ini", {{"version", "caption_leng", "/Русский/"},
                                        {"version", "Ext_leng_0", "/RUS/"}});
  SetSetting("language", "language_TST.ini");
  struct Case { const char* code; const char* error; };
  for (const Case& c : {Case{"RUS", "Ошибка"}, Case{"", "Ошибка"}, Case{"ENU", "Error"}}) {
    // The locale is set after Run and before Leng_Apply(-1), so the dialog fall-back follows the
    // code at apply time. The empty code counts as Russian.
    Run();
    SetCode(c.code);
    Leng_Apply(-1);
    EXPECT_EQ(Leng_WriteMode, 0);
    EXPECT_EQ(sistem_my::ShowMyDialog_Caption(sistem_my::mtError), c.error) << c.code;
  }
  // An empty text takes the English fall-back of the dialog.
  MakeLanguageFile("language_TST.ini", {{"ShowMyDialog", "Error", "//"},
                                        {"ShowMyDialog", "mbNo", "/Nope/"}});
  SetCode("RUS");
  Run();
  // An empty stored text falls back to English even under RUS. A missing key keeps the Russian
  // built-in text, and mbNo takes the file's text.
  EXPECT_EQ(sistem_my::ShowMyDialog_Caption(sistem_my::mtError), "Error");
  EXPECT_EQ(sistem_my::ShowMyDialog_var.Warning_s, "Предупреждение");
  EXPECT_EQ(sistem_my::ShowMyDialog_var.mbNo_s, "Nope");
}

TEST_F(Language, ExclusionList) {
  IgnorComponents.clear();
  // Form_debug gets no default entries, and calling the default for Form_main twice still leaves
  // one list.
  IgnorComponents_Default("Form_debug");
  EXPECT_TRUE(IgnorComponents.empty());
  IgnorComponents_Default("Form_main");
  IgnorComponents_Default("Form_main");
  ASSERT_EQ(IgnorComponents.size(), 1u);
  IgnorComponents_Select("Form_main");
  // A match needs the exact name, with case mattering, and the same flag it was added with.
  EXPECT_TRUE(IgnorComponents_Find("Button_FiltrWvisible", true));
  EXPECT_TRUE(IgnorComponents_Find("ComboBox_ADCTYP_Model", true));
  EXPECT_FALSE(IgnorComponents_Find("ComboBox_ADCTYP_Model", false));
  EXPECT_FALSE(IgnorComponents_Find("button_filtrwvisible", true));  // case matters
  // Adding to the selected form's list does not add a list; selecting Form_debug and adding
  // creates a second list.
  IgnorComponents_Add("ComboBox_X", false);
  EXPECT_EQ(IgnorComponents.size(), 1u);
  EXPECT_TRUE(IgnorComponents_Find("ComboBox_X", false));
  EXPECT_FALSE(IgnorComponents_Find("ComboBox_X", true));
  IgnorComponents_Select("Form_debug");
  EXPECT_FALSE(IgnorComponents_Find("Button_FiltrWvisible", true));
  IgnorComponents_Add("Label_1", true);
  EXPECT_EQ(IgnorComponents.size(), 2u);
  EXPECT_TRUE(IgnorComponents_Find("Label_1", true));
}

TEST_F(Language, AWindowlessObjectTakesPartByName) {
  std::string caption = "Устройства";
  std::string hint;
  // The section and key follow the registered name: section Form_kvad_hid, key
  // Form_kvad_hid_Caption.
  MakeLanguageFile("language_RUS.ini", {{"Form_kvad_hid", "Form_kvad_hid_Caption", "/Devices/"}});
  Run();
  const int64_t handle = Leng_RegisterVirtualForm(
      "Form_kvad_hid", [&] { return caption; }, [&](const std::string& t) { caption = t; },
      [&] { return hint; }, [&](const std::string& t) { hint = t; });
  // Applying by handle sets this one participant's caption through its setter, replacing the
  // Russian text.
  Leng_Apply(handle);
  EXPECT_EQ(caption, "Devices");
  Leng_UnregisterVirtualForm(handle);
}

}  // namespace
