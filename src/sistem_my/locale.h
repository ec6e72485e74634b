#pragma once
// The regional settings the program reads: decimal mark, short date format and
// the three-letter language code. The program fills them from the system at
// start (QLocale); tests set them explicitly.
#include <string>
#include <string_view>

namespace sistem_my {

struct LocaleInfo {
  char decimal_mark = '.';
  // Date pattern: d, dd, M, MM, yy, yyyy; every other character is copied.
  std::string short_date_format = "dd.MM.yyyy";
  // Three-letter code of the user's language ("RUS", "ENU", "DEU"); empty
  // when the locale has none.
  std::string language_code;
};

// A copy of the current settings; safe from any thread.
LocaleInfo Locale();
void SetLocale(const LocaleInfo& info);

// The decimal mark of the current settings.
char DecimalMark();

// A calendar date written with the short date format.
std::string FormatShortDate(int year, int month, int day);

// The three-letter language code the system gives a locale ("ru_RU" → "RUS",
// "en_US" → "ENU", "en_GB" → "ENG", "de_DE" → "DEU"). Accepts "_" or "-"
// and ignores ".codeset" and "@modifier"; a bare language ("ru") gives the
// code of its main country. A locale outside the table gives "".
std::string LanguageCodeFromLocaleName(std::string_view name);

// The user's locale name as the environment gives it (LC_ALL, LC_MESSAGES,
// LANG; the Windows display language on Windows); "" when none is set.
std::string SystemLocaleName();

}  // namespace sistem_my
