#pragma once
// A program folder of its own per test, a chosen locale, and "runs" of the
// program's start-up: settings, then the language system.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "../general_var/first_start.h"
#include "../general_var/temp_folder.h"
#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "kvad_hid/records.h"
#include "languages_unit/languages_unit.h"
#include "sistem_my/locale.h"
#include "sistem_my/show_my_dialog.h"

namespace test_util {

struct IniKey {
  const char* section;
  const char* key;
  std::string value;
};

class LanguageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_locale_ = sistem_my::Locale();
    SetCode("RUS");
    general_var::Dir_prog = dir_.dir();
  }
  void TearDown() override {
    languages_unit::languages_unit_Stop();
    kvad_hid::NameHIDScalesArr.clear();
    sistem_my::SetLocale(saved_locale_);
  }
  static void SetCode(const std::string& code) {
    sistem_my::LocaleInfo info;
    info.decimal_mark = ',';
    info.language_code = code;
    sistem_my::SetLocale(info);
  }
  // The unit start-ups of one program run (a fresh run: write mode undecided).
  void Run() {
    languages_unit::languages_unit_Stop();
    kvad_hid::NameHIDScalesArr.clear();
    general_var::general_var_Start();
    languages_unit::languages_unit_Start();
  }
  // An empty program folder again.
  void Fresh() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(e.path());
  }
  std::string LangFile(const std::string& name) const { return dir_.file("language/" + name); }
  std::string Settings() const { return dir_.file("Parametrs.ini"); }
  // A UTF-16 language file with the given keys.
  void MakeLanguageFile(const std::string& name, std::initializer_list<IniKey> keys) {
    std::filesystem::create_directories(dir_.path() / "language");
    general_var::TMemIniFile ini(LangFile(name));
    for (const IniKey& k : keys) ini.WriteString(k.section, k.key, k.value);
    ini.UpdateFile();
  }
  void SetSetting(const char* key, const std::string& value) {
    general_var::TIniFile(Settings()).WriteString("Settings", key, value);
  }
  std::string Setting(const char* key) {
    return general_var::TIniFile(Settings()).ReadString("Settings", key, "<missing>");
  }
  std::string LangValue(const std::string& file, const char* section, const std::string& key) {
    return general_var::TMemIniFile(LangFile(file)).ReadString(section, key, "<missing>");
  }
  // Parametrs.ini of a first run: the defaults plus the language keys.
  std::string FirstRunSettings(const std::string& language) const {
    std::u16string text = kFirstStart;
    const std::string dir = dir_.dir();
    const std::string keys = "language=" + language + "\r\nlanguage_dir_last=" + dir +
                             "\r\nLang_Create_if_not_file=1\r\n";
    const std::u16string after = kLanguageKeysAfter;
    text.insert(text.find(after) + after.size(), std::u16string(keys.begin(), keys.end()));
    return Utf16LE(text);
  }

  TempFolder dir_;
  sistem_my::LocaleInfo saved_locale_;
};

}  // namespace test_util
