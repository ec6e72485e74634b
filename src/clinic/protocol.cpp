/*
 * Reads protocol files: a [protocol] section followed by [condition] sections of "key = value"
 * lines, parsed into a Protocol. ParseProtocol checks each line as it goes, using the text_rules
 * helpers for single values, then runs a second pass over the conditions for checks that need the
 * whole file and fills in defaults. ReadProtocolFile loads one file under the size limit and
 * records its path. LoadProtocols lists each folder's ".protocol" files with FilesOf and keeps the
 * first protocol of each name. Every file it rejects, and every file whose extension differs only
 * in case, goes into `problems` with a reason.
 */
#include "clinic/protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "clinic/measures.h"
#include "sistem_my/sistem_my.h"
#include "sistem_my/utf8.h"

namespace clinic {

namespace text_rules {

// Counted in bytes, not characters, so a UTF-8 title made of multibyte letters holds fewer than 80
// letters.
constexpr size_t kMaxTitle = 80;
// Quiet standing a limits-of-stability condition needs before its first
// target: the reaction time's 250 ms baseline and a margin.
constexpr double kLosMinLeadSeconds = 0.5;

// Strips spaces and tabs at both ends and a trailing carriage return, so files with CRLF line
// endings still match "[protocol]" and the keys exactly.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A decimal comma is accepted by turning ',' into '.', so "2,5" reads as 2.5. The whole text must
// be consumed ("2.5s" fails because p != end), and the value must be finite and within [lo, hi]
// inclusive. Empty text fails.
bool Number(std::string_view text, double lo, double hi, double& v) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  return !s.empty() && ec == std::errc() && p == end && std::isfinite(v) && v >= lo && v <= hi;
}

// Printable text without control characters, at most kMaxTitle bytes.
bool Title(std::string_view text) {
  // Only bytes below 0x20 and 0x7F are refused; bytes of 0x80 and above pass here, because
  // ParseProtocol checks the UTF-8 encoding of every line.
  if (text.empty() || text.size() > kMaxTitle) return false;
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Unlike ValidName, this accepts capitals and spaces: 1-40 ASCII letters, digits, '-' or ' '.
bool Stance(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
  });
}

// Splits on commas, trims each item and drops empty ones, so "a, ,b," gives {"a", "b"}. Empty text
// gives an empty list.
std::vector<std::string> List(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace text_rules

using namespace text_rules;

// Only lowercase letters are accepted, and a leading '-' or '_' is refused.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  const auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
  return std::all_of(name.begin(), name.end(), ok) && name.front() != '-' && name.front() != '_';
}

// The lead time plus eight rounds of target and return time. For example, lead 2 s, target 4 s and
// return 2 s give 2 + 8·6 = 50 s.
double LosSeconds(const Condition& c) {
  return c.lead_seconds + 8 * (c.target_seconds + c.return_seconds);
}

// A los trial's length comes only from its schedule; its `seconds` value is ignored.
double TrialSeconds(const Condition& c) { return c.task == Task::kLos ? LosSeconds(c) : c.seconds; }

// On failure, `error` starts with "line N: ", and p may still hold the fields parsed before the
// failing line.
bool ParseProtocol(std::string_view text, Protocol& p, std::string& error) {
  p = Protocol();
  if (text.size() > kProtocolMaxBytes) {
    error = "the file is larger than 64 KiB";
    return false;
  }
  // Skips a UTF-8 byte order mark so that files saved with one still match "[protocol]" on the
  // first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum class Section { kNone, kProtocol, kCondition } section = Section::kNone;
  std::set<std::string> seen;  // keys of the current section
  std::vector<size_t> lead_lines;  // each condition's lead_seconds line (0: default)
  size_t line_no = 0;
  const auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    // Blank and comment lines are counted as well, so each reported number is the line in the file
    // as an editor shows it.
    ++line_no;
    const size_t nl = text.find('\n');
    const std::string_view line = Trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // One encoding for every text the file gives (titles are shown and stored).
    for (size_t at = 0, len = 0; at < line.size(); at += len) {
      uint32_t cp = 0;
      // Runs before the comment test, so invalid bytes even in a comment line reject the file.
      if (!sistem_my::Utf8Next(line, at, cp, len)) return fail("not UTF-8 text; save the file as UTF-8");
    }
    // A comment starts only at the beginning of a trimmed line; a '#' after a value belongs to the
    // value.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line == "[protocol]") {
      // Allowed only while no section has been seen, which makes [protocol] first and single.
      if (section != Section::kNone) return fail("[protocol] must come first, once");
      section = Section::kProtocol;
      seen.clear();
      continue;
    }
    if (line == "[condition]") {
      if (section == Section::kNone) return fail("[protocol] must come first");
      if (p.conditions.size() >= kProtocolMaxConditions) return fail("more than 16 conditions");
      section = Section::kCondition;
      p.conditions.emplace_back();
      lead_lines.push_back(0);
      // Keys are tracked per section: conditions may share keys with each other, but a key
      // repeated within one section fails.
      seen.clear();
      continue;
    }
    if (line.front() == '[') return fail("unknown section " + std::string(line.substr(0, 40)));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    // The split is at the first '=', so a value may itself contain '='. Keys are compared exactly
    // and are case-sensitive.
    const std::string key(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (section == Section::kNone) return fail("[protocol] must come first");
    if (!seen.insert(key).second) return fail("repeated key " + key.substr(0, 40));
    const auto bad = [&]() { return fail("bad value for " + key); };
    if (section == Section::kProtocol) {
      if (key == "name") {
        if (!ValidName(value)) return fail("a name is 1-40 of a-z, 0-9, '-', '_'");
        p.name = value;
      } else if (key == "title") {
        if (!Title(value)) return bad();
        p.title = value;
      } else if (key == "summary") {
        if (value != "romberg" && value != "mctsib" && value != "symmetry" && value != "los" && value != "none") {
          return fail("summary must be romberg, mctsib, symmetry, los or none");
        }
        p.summary = value;
      } else if (key == "main") {
        // FindMeasure also accepts "name.direction" for los measures, so entries such as
        // "max_excursion.forward" pass.
        p.main = List(value);
        for (const std::string& m : p.main) {
          if (FindMeasure(m) == nullptr) return fail("unknown measure " + m.substr(0, 40));
        }
      } else {
        return fail("unknown key " + key.substr(0, 40));
      }
      continue;
    }
    Condition& c = p.conditions.back();
    double v = 0;
    if (key == "name") {
      if (!ValidName(value)) return fail("a name is 1-40 of a-z, 0-9, '-', '_'");
      c.name = value;
    } else if (key == "title") {
      if (!Title(value)) return bad();
      c.title = value;
    } else if (key == "eyes") {
      if (value != "open" && value != "closed") return fail("eyes must be open or closed");
      c.eyes_closed = value == "closed";
    } else if (key == "surface") {
      if (value != "firm" && value != "foam") return fail("surface must be firm or foam");
      c.foam = value == "foam";
    } else if (key == "stance") {
      if (!Stance(value)) return bad();
      c.stance = value;
    } else if (key == "fixation_m") {
      if (!Number(value, 0, 100, c.fixation_m)) return bad();
    } else if (key == "task") {
      if (value != "sway" && value != "los") return fail("task must be sway or los");
      c.task = value == "los" ? Task::kLos : Task::kSway;
    } else if (key == "seconds") {
      if (!Number(value, 1, 600, c.seconds)) return fail("seconds must be 1-600");
    } else if (key == "attempts") {
      // "2.5" parses as a number but fails the whole-number test.
      if (!Number(value, 1, 10, v) || v != std::floor(v)) return fail("attempts must be a whole number 1-10");
      c.attempts = static_cast<int>(v);
    } else if (key == "rest") {
      if (!Number(value, 0, 600, c.rest_s)) return fail("rest must be 0-600 seconds");
    } else if (key == "measures") {
      c.measures = List(value);
      for (const std::string& m : c.measures) {
        if (FindMeasure(m) == nullptr) return fail("unknown measure " + m.substr(0, 40));
      }
    } else if (key == "target_ml_mm") {
      if (!Number(value, 10, 300, c.target_ml_mm)) return bad();
    } else if (key == "target_ap_mm") {
      if (!Number(value, 10, 300, c.target_ap_mm)) return bad();
    } else if (key == "target_seconds") {
      if (!Number(value, 1, 60, c.target_seconds)) return bad();
    } else if (key == "return_seconds") {
      if (!Number(value, 0, 60, c.return_seconds)) return bad();
    } else if (key == "lead_seconds") {
      if (!Number(value, 0, 60, c.lead_seconds)) return bad();
      lead_lines.back() = line_no;
    } else {
      return fail("unknown key " + key.substr(0, 40));
    }
  }
  line_no = 0;
  if (p.name.empty()) return fail("the protocol has no name");
  if (p.conditions.empty()) return fail("the protocol has no condition");
  if (p.title.empty()) p.title = p.name;
  std::set<std::string> names;
  for (size_t i = 0; i < p.conditions.size(); ++i) {
    Condition& c = p.conditions[i];
    if (c.name.empty()) return fail("a condition has no name");
    // A reaction is timed against the quiet standing before the first
    // target (the measures' 250 ms baseline).
    if (c.task == Task::kLos && c.lead_seconds < kLosMinLeadSeconds) {
      // Checked only after every line is read, because task and lead_seconds may appear in either
      // order within a condition.
      line_no = lead_lines[i];
      return fail("lead_seconds of a limits-of-stability condition must be at least 0.5 (the reaction time needs"
                  " quiet standing before the first target)");
    }
    if (!names.insert(c.name).second) return fail("two conditions are named " + c.name);
    if (c.title.empty()) c.title = c.name;
    // The default measures depend on the task: the five los measures, or ellipse area, mean
    // velocity and RMS for sway.
    if (c.measures.empty()) {
      c.measures = c.task == Task::kLos
                       ? std::vector<std::string>{"reaction_time", "movement_velocity", "endpoint_excursion",
                                                  "max_excursion", "directional_control"}
                       : std::vector<std::string>{"ellipse_area", "mean_velocity", "rms"};
    }
  }
  // The condition measures are never empty here, since they were filled in above, so front()
  // always has a value.
  if (p.main.empty()) p.main = {p.conditions.front().measures.front()};
  error.clear();
  return true;
}

bool ReadProtocolFile(const std::string& path, Protocol& p, std::string& error) {
  std::error_code ec;
  const std::filesystem::path fp = sistem_my::PathFromUtf8(path);
  // The size is checked from the filesystem before reading, so an oversized file is never loaded;
  // ParseProtocol checks the size again on the text.
  if (!std::filesystem::is_regular_file(fp, ec)) {
    error = "not a regular file";
    return false;
  }
  const auto size = std::filesystem::file_size(fp, ec);
  if (ec || size > kProtocolMaxBytes) {
    error = ec ? "cannot read the file" : "the file is larger than 64 KiB";
    return false;
  }
  std::ifstream f(fp, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  // The buffer has the size reported earlier, so a file that became shorter in between makes the
  // read fail.
  if (!f.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    error = "cannot read the file";
    return false;
  }
  if (!ParseProtocol(text, p, error)) return false;
  p.file = path;
  return true;
}

std::vector<std::string> FilesOf(const std::string& folder, std::string_view extension,
                                 std::vector<std::string>* other_case) {
  // An empty folder string gives no files rather than listing the current directory.
  if (folder.empty()) return {};
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(sistem_my::PathFromUtf8(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string ext = sistem_my::PathToUtf8(it->path().extension());
    // The match is exact and case-sensitive. A file whose extension differs only in case goes into
    // other_case (at most 100 of them) so the caller can report it.
    if (ext == extension) {
      files.push_back(it->path());
    } else if (other_case != nullptr && other_case->size() < 100 && ext.size() == extension.size() &&
               std::equal(ext.begin(), ext.end(), extension.begin(), [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               })) {
      other_case->push_back(sistem_my::PathToUtf8(it->path()));
    }
    // Stops once 1001 matching files are collected.
    if (files.size() > 1000) break;
  }
  // Sorting by path gives a fixed order, which decides which file wins when two protocols share a
  // name.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(sistem_my::PathToUtf8(f));
  return out;
}

std::vector<Protocol> LoadProtocols(const std::vector<std::string>& folders, std::vector<std::string>* problems) {
  std::vector<Protocol> out;
  for (const std::string& folder : folders) {
    std::vector<std::string> other_case;
    for (const std::string& path : FilesOf(folder, ".protocol", &other_case)) {
      Protocol p;
      std::string error;
      if (!ReadProtocolFile(path, p, error)) {
        if (problems != nullptr) problems->push_back(path + ": " + error);
        continue;
      }
      // Folders are read in the given order and files in sorted order; a later protocol with a
      // name already loaded is skipped and reported.
      if (const Protocol* first = FindProtocol(out, p.name)) {
        if (problems != nullptr) {
          problems->push_back(path + ": not used, the protocol " + p.name + " comes from " + first->file);
        }
        continue;
      }
      out.push_back(std::move(p));
    }
    if (problems != nullptr) {
      for (const std::string& path : other_case) {
        problems->push_back(path + ": not read, a protocol file's name ends in .protocol (small letters)");
      }
    }
  }
  return out;
}

// Returns the first exact match or nullptr. The pointer points into `all` and stays usable only
// while that vector is not resized.
const Protocol* FindProtocol(const std::vector<Protocol>& all, std::string_view name) {
  for (const Protocol& p : all) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace clinic
