#pragma once
// The regional settings the program reads: decimal mark, short date format and
// the three-letter language code. The program fills them from the system at
// start (QLocale); tests set them explicitly.
#include <string>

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

}  // namespace sistem_my
