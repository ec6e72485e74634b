// Readers of command-line values shared by several commands.
#include <cmath>

#include "kvadctl/commands.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {
namespace {

// The process clock's millisecond ticks wrap after 49 days.
constexpr double kMaxSeconds = 30.0 * 24 * 3600;

// Lowers ASCII letters only; other bytes pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The code of a word in a list of (word, code); false for another word.
bool Choose(const std::string& text, std::initializer_list<std::pair<const char*, int32_t>> list,
            int32_t& code) {
  // Trimmed and lowercased first, so " FAST " matches "fast"; on no match, code keeps its old
  // value.
  const std::string word = Lower(std::string(sistem_my::Trim(text)));
  for (const auto& [w, c] : list) {
    if (word == w) {
      code = c;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseSeconds(const std::string& text, double& seconds) {
  try {
    const long double v = sistem_my::StrToFloat_MY(text);
    // The negated tests also reject NaN; 0, negatives and anything above 30 days fail.
    if (!(v > 0) || !(v <= kMaxSeconds)) return false;
    seconds = static_cast<double>(v);
    return true;
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t& value) {
  const std::string_view s = sistem_my::Trim(text);
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  // A lone sign or empty text fails; at most 18 digits keep v below 10^18, inside int64_t.
  if (i == s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  // Example: "-5" with lo 0 fails here, and value is left untouched.
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

bool ParseConfigOptions(const Args& args, AdcfltChoice& adcflt, bool& has_adcflt,
                        AdctypChoice& adctyp, bool& has_adctyp, std::string& error) {
  const std::string* rate = args.Value("--rate");
  const std::string* filter = args.Value("--filter");
  // Set before validation, so on a false return has_adcflt may still be true.
  has_adcflt = rate != nullptr || filter != nullptr;
  if (has_adcflt) {
    if (rate == nullptr || filter == nullptr) {
      error = "--rate and --filter go together";
      return false;
    }
    // The codes of the configuration panel's lists.
    if (!Choose(*rate, {{"75", 0x80}, {"150", 0x40}, {"250", 0x20}}, adcflt.Frequency)) {
      error = "--rate must be 75, 150 or 250";
      return false;
    }
    if (!Choose(*filter, {{"22step", 0}, {"fast", 1}, {"off", 2}}, adcflt.Filtr)) {
      error = "--filter must be 22step, fast or off";
      return false;
    }
  }
  // Any one of --adc, --sensors, --ranges or --model sets it; fields not given keep whatever the
  // caller put in adctyp.
  has_adctyp = false;
  if (const std::string* v = args.Value("--adc")) {
    has_adctyp = true;
    if (!Choose(*v, {{"bipolar", 1}, {"polar", 2}}, adctyp.ACP_StateWorking)) {
      error = "--adc must be bipolar or polar";
      return false;
    }
  }
  if (const std::string* v = args.Value("--sensors")) {
    has_adctyp = true;
    if (!Choose(*v, {{"forward", 1}, {"inverse", 2}}, adctyp.SensorMode)) {
      error = "--sensors must be forward or inverse";
      return false;
    }
  }
  if (const std::string* v = args.Value("--ranges")) {
    has_adctyp = true;
    if (!Choose(*v, {{"1", 1}, {"2", 2}, {"3", 3}}, adctyp.RangeCount)) {
      error = "--ranges must be 1, 2 or 3";
      return false;
    }
  }
  if (const std::string* v = args.Value("--model")) {
    has_adctyp = true;
    int64_t model = 0;
    if (!ParseInt(*v, 0, 24, model)) {
      error = "--model must be a number from 0 to 24";
      return false;
    }
    adctyp.Model = static_cast<int32_t>(model);
  }
  return true;
}

}  // namespace kvadctl
