/*
 * Keeps the process's regional settings in one mutex-guarded LocaleInfo that readers receive as a
 * copy. It also formats dates from the short date pattern and maps locale names to three-letter
 * language codes. FormatShortDate walks the pattern in runs of equal characters: a run of d or M
 * becomes the day or month, a run of y becomes the year in two or four digits, and any other run
 * is copied unchanged. LanguageCodeFromLocaleName normalises a name to the table's form and
 * searches the table. SystemLocaleName only reads a name from the system and leaves the stored
 * settings alone.
 */
#include "sistem_my/locale.h"

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif
#include <mutex>

namespace sistem_my {
namespace {
std::mutex g_mu;
LocaleInfo g_locale;

// Pads the absolute value with leading zeros to the given width and puts the sign before the
// padding: (7, 2) gives "07" and (-7, 2) gives "-07". A longer number is never cut.
void AppendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  if (value < 0) out += '-';
  out += digits;
}
}  // namespace

LocaleInfo Locale() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_locale;
}

void SetLocale(const LocaleInfo& info) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_locale = info;
}

char DecimalMark() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_locale.decimal_mark;
}

std::string FormatShortDate(int year, int month, int day) {
  // The pattern is copied once, so a SetLocale on another thread cannot change it partway through.
  const std::string fmt = Locale().short_date_format;
  std::string out;
  for (size_t i = 0; i < fmt.size();) {
    const char c = fmt[i];
    size_t run = 1;
    while (i + run < fmt.size() && fmt[i + run] == c) ++run;
    if (c == 'd' || c == 'M') {
      // One letter means no padding and two or more mean two digits: day 5 and month 3 give "5.3"
      // under "d.M" and "05.03" under "dd.MM".
      AppendNumber(out, c == 'd' ? day : month, run >= 2 ? 2 : 1);
    } else if (c == 'y') {
      // A run of three or more y gives four digits; a run of one or two gives year % 100 padded to
      // two digits.
      if (run >= 3) AppendNumber(out, year, 4);
      else AppendNumber(out, year % 100, 2);
    } else {
      // Runs of any other character, letters included, are copied whole, so "dd.MM.yyyy" puts a
      // single "." between the fields.
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace sistem_my

namespace sistem_my {
namespace {

struct LangCode {
  const char* locale;
  const char* code;
};

// Locale → Windows language abbreviation. Bare languages map to their main
// country.
constexpr LangCode kLangCodes[] = {
    {"ru_RU", "RUS"}, {"ru", "RUS"}, {"ru_MD", "RUM"},
    {"en_US", "ENU"}, {"en", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"},
    {"en_NZ", "ENZ"}, {"en_IE", "ENI"}, {"en_ZA", "ENS"}, {"en_IN", "ENN"}, {"en_SG", "ENE"},
    {"en_PH", "ENP"}, {"en_JM", "ENJ"}, {"en_MY", "ENM"},
    {"de_DE", "DEU"}, {"de", "DEU"}, {"de_AT", "DEA"}, {"de_CH", "DES"}, {"de_LU", "DEL"},
    {"de_LI", "DEC"},
    {"fr_FR", "FRA"}, {"fr", "FRA"}, {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"},
    {"fr_LU", "FRL"}, {"fr_MC", "FRM"},
    {"es_ES", "ESN"}, {"es", "ESN"}, {"es_MX", "ESM"}, {"es_AR", "ESS"}, {"es_CL", "ESL"},
    {"es_CO", "ESO"}, {"es_PE", "ESR"}, {"es_VE", "ESV"}, {"es_US", "EST"},
    {"it_IT", "ITA"}, {"it", "ITA"}, {"it_CH", "ITS"},
    {"pt_BR", "PTB"}, {"pt_PT", "PTG"}, {"pt", "PTG"},
    {"nl_NL", "NLD"}, {"nl", "NLD"}, {"nl_BE", "NLB"},
    {"uk_UA", "UKR"}, {"uk", "UKR"}, {"be_BY", "BEL"}, {"be", "BEL"},
    {"kk_KZ", "KKZ"}, {"kk", "KKZ"}, {"uz_UZ", "UZB"}, {"uz", "UZB"}, {"ky_KG", "KYR"},
    {"ky", "KYR"}, {"tg_TJ", "TAJ"}, {"tg", "TAJ"}, {"tk_TM", "TUK"}, {"tk", "TUK"},
    {"az_AZ", "AZE"}, {"az", "AZE"}, {"hy_AM", "HYE"}, {"hy", "HYE"}, {"ka_GE", "KAT"},
    {"ka", "KAT"}, {"mn_MN", "MNN"}, {"mn", "MNN"},
    {"pl_PL", "PLK"}, {"pl", "PLK"}, {"cs_CZ", "CSY"}, {"cs", "CSY"}, {"sk_SK", "SKY"},
    {"sk", "SKY"}, {"sl_SI", "SLV"}, {"sl", "SLV"}, {"hr_HR", "HRV"}, {"hr", "HRV"},
    {"sr_RS", "SRM"}, {"sr", "SRM"}, {"bg_BG", "BGR"}, {"bg", "BGR"}, {"ro_RO", "ROM"},
    {"ro", "ROM"}, {"hu_HU", "HUN"}, {"hu", "HUN"},
    {"lt_LT", "LTH"}, {"lt", "LTH"}, {"lv_LV", "LVI"}, {"lv", "LVI"}, {"et_EE", "ETI"},
    {"et", "ETI"},
    {"sv_SE", "SVE"}, {"sv", "SVE"}, {"sv_FI", "SVF"}, {"fi_FI", "FIN"}, {"fi", "FIN"},
    {"nb_NO", "NOR"}, {"nb", "NOR"}, {"no_NO", "NOR"}, {"no", "NOR"}, {"nn_NO", "NON"},
    {"nn", "NON"}, {"da_DK", "DAN"}, {"da", "DAN"}, {"is_IS", "ISL"}, {"is", "ISL"},
    {"el_GR", "ELL"}, {"el", "ELL"}, {"tr_TR", "TRK"}, {"tr", "TRK"},
    {"he_IL", "HEB"}, {"he", "HEB"}, {"ar_SA", "ARA"}, {"ar", "ARA"}, {"ar_EG", "ARE"},
    {"fa_IR", "FAR"}, {"fa", "FAR"}, {"hi_IN", "HIN"}, {"hi", "HIN"},
    {"ja_JP", "JPN"}, {"ja", "JPN"}, {"ko_KR", "KOR"}, {"ko", "KOR"},
    {"zh_CN", "CHS"}, {"zh", "CHS"}, {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"zh_SG", "ZHI"},
    {"zh_MO", "ZHM"},
    {"th_TH", "THA"}, {"th", "THA"}, {"vi_VN", "VIT"}, {"vi", "VIT"}, {"id_ID", "IND"},
    {"id", "IND"}, {"ms_MY", "MSL"}, {"ms", "MSL"},
};

}  // namespace

std::string LanguageCodeFromLocaleName(std::string_view name) {
  // Cut ".codeset" and "@modifier"; accept "-" for "_".
  const size_t cut = name.find_first_of(".@");
  // Everything from the first "." or "@" on is dropped: "ru_RU.UTF-8@euro" becomes "ru_RU".
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  std::string key(name);
  for (char& c : key)
    if (c == '-') c = '_';
  // For a bare language sep is npos, so every character counts as part of the language and the
  // upper-casing test never applies.
  const size_t sep = key.find('_');
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    // The language part goes to lower case and the country part to upper case, with the separator
    // left as it is: "EN-gb" becomes "en_GB".
    if (i < sep && c >= 'A' && c <= 'Z') key[i] = static_cast<char>(c + 32);
    if (i > sep && c >= 'a' && c <= 'z') key[i] = static_cast<char>(c - 32);
  }
  // The first exact match wins. A name missing from the table gives an empty string, even when its
  // bare language is listed: "en_XX" gives "".
  for (const LangCode& e : kLangCodes)
    if (key == e.locale) return e.code;
  return {};
}

std::string SystemLocaleName() {
#ifdef _WIN32
  // The display language the user chose, such as "ru-RU".
  wchar_t buf[LOCALE_NAME_MAX_LENGTH] = {};
  // The UI language id is turned into a locale name with the default sort order; if that fails,
  // the environment is read as on other systems.
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), buf, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
    std::string out;
    // Each wide character outside ASCII becomes "?", so the result is always ASCII.
    for (const wchar_t* p = buf; *p; ++p) out += static_cast<char>(*p < 128 ? *p : '?');
    return out;
  }
#endif
  // LC_ALL takes precedence over LC_MESSAGES, which takes precedence over LANG; a variable that is
  // set but empty is skipped.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace sistem_my
