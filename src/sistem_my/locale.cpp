#include "sistem_my/locale.h"

#include <mutex>

namespace sistem_my {
namespace {
std::mutex g_mu;
LocaleInfo g_locale;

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
  const std::string fmt = Locale().short_date_format;
  std::string out;
  for (size_t i = 0; i < fmt.size();) {
    const char c = fmt[i];
    size_t run = 1;
    while (i + run < fmt.size() && fmt[i + run] == c) ++run;
    if (c == 'd' || c == 'M') {
      AppendNumber(out, c == 'd' ? day : month, run >= 2 ? 2 : 1);
    } else if (c == 'y') {
      if (run >= 3) AppendNumber(out, year, 4);
      else AppendNumber(out, year % 100, 2);
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace sistem_my
