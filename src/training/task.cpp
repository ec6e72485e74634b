/*
 * Reads training task files made of one [task] section followed by [level] sections of key = value
 * lines. ParseTask checks each key against its section's table and each value against its range.
 * Because the kind may come after the keys that depend on it, each key is recorded with its line
 * and checked against the kind at the end, together with names, level uniqueness and the screen
 * fit. ReadTaskFile and LoadTasks read files from disk, TaskFolders lists where they live, and
 * FindTask and FindLevel look them up.
 */
#include "training/task.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "balance/balance.h"
#include "clinic/files.h"
#include "clinic/protocol.h"
#include "clinic/store.h"
#include "general_var/general_var.h"
#include "sistem_my/sistem_my.h"

namespace training {

namespace {

using clinic::text_rules::Number;
using clinic::text_rules::Title;
using clinic::text_rules::Trim;

// Formats a number with balance::AppendNumber, for error messages.
std::string Text(double v) {
  std::string out;
  balance::AppendNumber(out, v);
  return out;
}

// One bit per kind, so a key's allowed kinds form a mask, and kAll is all four together.
constexpr unsigned kHold = 1, kReach = 2, kTrack = 4, kSymmetry = 8, kAll = 15;

unsigned Bit(Kind k) {
  switch (k) {
    case Kind::kHold: return kHold;
    case Kind::kReach: return kReach;
    case Kind::kTrack: return kTrack;
    case Kind::kSymmetry: return kSymmetry;
  }
  // An unknown kind maps to 0, so every recorded key would then fail the kind check.
  return 0;
}

// The keys a task's kind takes, and where they were given (checked once the
// kind is known: it may come after them).
struct KeyUse {
  const char* key;
  unsigned kinds;
};
// Keys valid in [task], each with the mask of kinds that may use it. seed serves both random reach
// targets and the random track path.
constexpr KeyUse kTaskKeys[] = {
    {"name", kAll},           {"title", kAll},      {"task", kAll},        {"lead_seconds", kAll},
    {"targets", kReach},      {"distance_mm", kReach}, {"los_pct", kReach}, {"reach_seconds", kReach},
    {"path", kTrack},         {"amplitude_mm", kTrack}, {"seed", kReach | kTrack},
    {"axes", kSymmetry},      {"right_pct", kSymmetry}, {"front_pct", kSymmetry},
};
// Keys valid in each [level].
constexpr KeyUse kLevelKeys[] = {
    {"name", kAll},        {"title", kAll},  {"seconds", kAll}, {"target_mm", kHold | kReach | kTrack},
    {"band_pct", kSymmetry}, {"speed_mm_s", kTrack}, {"gain_mm", kHold | kReach | kTrack},
};

template <size_t N>
const KeyUse* FindKey(const KeyUse (&table)[N], std::string_view key) {
  // An exact, case-sensitive match, scanned in table order.
  for (const KeyUse& k : table) {
    if (key == k.key) return &k;
  }
  return nullptr;
}

// How far from the centre a level's targets reach, mm (0: nothing on the
// field to check).
double FarthestMm(const Task& t, const Level& l) {
  // Hold reaches the rim of the target circle, and directions reach the distance plus the target's
  // radius. Random reach gives 0 because its targets are capped as they are drawn, and symmetry
  // draws no target.
  switch (t.kind) {
    case Kind::kHold: return l.target_mm;
    case Kind::kReach: return t.targets == ReachTargets::kDirections ? t.distance_mm + l.target_mm : 0;
    case Kind::kTrack: return t.amplitude_mm + l.target_mm;
    case Kind::kSymmetry: return 0;
  }
  return 0;
}

}  // namespace

// These words are also what ParseKind accepts for task =. A kind outside the switch gives an empty
// string.
const char* KindWord(Kind k) {
  switch (k) {
    case Kind::kHold: return "training-hold";
    case Kind::kReach: return "training-reach";
    case Kind::kTrack: return "training-track";
    case Kind::kSymmetry: return "training-symmetry";
  }
  return "";
}

bool ParseKind(std::string_view word, Kind& k) {
  for (const Kind c : {Kind::kHold, Kind::kReach, Kind::kTrack, Kind::kSymmetry}) {
    if (word == KindWord(c)) {
      k = c;
      return true;
    }
  }
  return false;
}

bool ParseTask(std::string_view text, Task& t, std::string& error) {
  // t is reset first, so after a failure it holds a partly read task. The error reads "line N:
  // ...", where N = 0 for faults of the whole file.
  t = Task();
  // The size is checked before any parsing.
  if (text.size() > kTaskMaxBytes) {
    error = "the file is larger than 64 KiB";
    return false;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum class Section { kNone, kTask, kLevel } section = Section::kNone;
  std::set<std::string> seen;
  // Keys given, with their line, to check against the kind at the end.
  std::vector<std::pair<size_t, const KeyUse*>> used;
  size_t line_no = 0;
  const auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  bool have_kind = false;
  while (!text.empty()) {
    ++line_no;
    const size_t nl = text.find('\n');
    const std::string_view line = Trim(text.substr(0, nl));
    // A last line without '\n' is taken whole and empties the view, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line == "[task]" || line == "[level]") {
      // Fails when [task] appears after any section has begun, or [level] appears before [task].
      // That leaves exactly one [task] followed by levels.
      if ((line == "[task]") != (section == Section::kNone)) {
        return fail("[task] must come first, once, then the [level] sections");
      }
      if (line == "[level]") {
        if (t.levels.size() >= kTaskMaxLevels) return fail("more than 10 levels");
        t.levels.emplace_back();
        // Each level remembers its header line for the checks after the loop.
        t.levels.back().line = line_no;
      }
      section = line == "[task]" ? Section::kTask : Section::kLevel;
      // Repeats are tracked per section, so each level may set the same keys once.
      seen.clear();
      continue;
    }
    if (line.front() == '[') return fail("unknown section " + std::string(line.substr(0, 40)));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    if (section == Section::kNone) return fail("[task] must come first");
    const std::string key(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    // Only the current section's table is searched, so a level key inside [task] counts as
    // unknown.
    const KeyUse* use = section == Section::kTask ? FindKey(kTaskKeys, key) : FindKey(kLevelKeys, key);
    if (use == nullptr) return fail("unknown key " + key.substr(0, 40));
    if (!seen.insert(key).second) return fail("repeated key " + key);
    // Kept with its line, since task = may come later in the file.
    used.emplace_back(line_no, use);
    // Reads the value into v when Number accepts it within lo to hi. Otherwise it fails with the
    // range in the message.
    const auto range = [&](double lo, double hi, double& v) {
      return Number(value, lo, hi, v) ? true : fail(key + " must be a number " + Text(lo) + "-" +
                                                    Text(hi));
    };
    double v = 0;
    if (key == "name") {
      if (!clinic::ValidName(value)) return fail("a name is 1-40 of a-z, 0-9, '-', '_'");
      (section == Section::kTask ? t.name : t.levels.back().name) = value;
    } else if (key == "title") {
      if (!Title(value)) return fail("bad value for title");
      (section == Section::kTask ? t.title : t.levels.back().title) = value;
    } else if (section == Section::kTask) {
      if (key == "task") {
        if (!ParseKind(value, t.kind)) {
          return fail("task must be training-hold, training-reach, training-track or training-symmetry");
        }
        have_kind = true;
      } else if (key == "lead_seconds") {
        if (!range(0.5, 10, t.lead_seconds)) return false;
      } else if (key == "targets") {
        if (value != "directions" && value != "random") return fail("targets must be directions or random");
        t.targets = value == "random" ? ReachTargets::kRandom : ReachTargets::kDirections;
      } else if (key == "distance_mm") {
        if (!range(10, 300, t.distance_mm)) return false;
      } else if (key == "los_pct") {
        if (!range(10, 150, t.los_pct)) return false;
      } else if (key == "reach_seconds") {
        if (!range(1, 60, t.reach_seconds)) return false;
      } else if (key == "path") {
        if (value == "circle") t.path = TrackPath::kCircle;
        else if (value == "eight") t.path = TrackPath::kEight;
        else if (value == "random") t.path = TrackPath::kRandom;
        else return fail("path must be circle, eight or random");
      } else if (key == "amplitude_mm") {
        if (!range(5, 300, t.amplitude_mm)) return false;
      } else if (key == "seed") {
        // The value must also be whole, so 1.5 fails. The upper bound is the largest uint32_t, so
        // the cast keeps the value.
        if (!Number(value, 0, 4294967295.0, v) || v != std::floor(v)) return fail("seed must be a whole number 0-4294967295");
        t.seed = static_cast<uint32_t>(v);
      } else if (key == "axes") {
        if (value != "left-right" && value != "both") return fail("axes must be left-right or both");
        t.front_back = value == "both";
      } else if (key == "right_pct") {
        if (!range(10, 90, t.right_pct)) return false;
      } else if (key == "front_pct") {
        if (!range(10, 90, t.front_pct)) return false;
      }
    } else {
      Level& l = t.levels.back();
      if (key == "seconds") {
        if (!range(5, 600, l.seconds)) return false;
      } else if (key == "target_mm") {
        if (!range(2, 150, l.target_mm)) return false;
      } else if (key == "band_pct") {
        if (!range(1, 40, l.band_pct)) return false;
      } else if (key == "speed_mm_s") {
        if (!range(1, 300, l.speed_mm_s)) return false;
      } else if (key == "gain_mm") {
        if (!range(0.1, 10, l.gain_mm)) return false;
      }
    }
  }
  line_no = 0;
  if (t.name.empty()) return fail("the task has no name");
  if (!have_kind) return fail("the task has no task = training-...");
  if (t.levels.empty()) return fail("the task has no level");
  // Reports the first key, in file order, that the kind does not use, at that key's own line.
  for (const auto& [at, use] : used) {
    if ((use->kinds & Bit(t.kind)) == 0) {
      line_no = at;
      return fail(std::string(use->key) + " is not used by " + KindWord(t.kind));
    }
  }
  // A missing title falls back to the name, for the task and for each level.
  if (t.title.empty()) t.title = t.name;
  std::set<std::string> names;
  for (Level& l : t.levels) {
    line_no = l.line;
    if (l.name.empty()) return fail("the level has no name");
    if (!names.insert(l.name).second) return fail("two levels are named " + l.name);
    if (l.title.empty()) l.title = l.name;
    // Each level's farthest target must fit within half the view at its gain. For example, a track
    // with amplitude 100 and target 20 needs gain_mm·kViewUnits/2 of at least 120.
    if (FarthestMm(t, l) > l.gain_mm * kViewUnits / 2) {
      return fail("the level's targets reach " + Text(FarthestMm(t, l)) +
                  " mm, beyond the screen's " + Text(l.gain_mm * kViewUnits / 2) +
                  " mm at gain_mm " + Text(l.gain_mm));
    }
  }
  // error is cleared only on success, so a failure keeps its message.
  error.clear();
  return true;
}

bool ReadTaskFile(const std::string& path, Task& t, std::string& error) {
  std::string text;
  // The same byte limit applies when reading. t.file is set only after parsing succeeds.
  if (!clinic::ReadSmallFile(path, kTaskMaxBytes, text, error)) return false;
  if (!ParseTask(text, t, error)) return false;
  t.file = path;
  return true;
}

// Folders are read in order and the first task with a given name wins, so later duplicates are
// dropped silently. Unreadable or invalid files are skipped and reported in problems when it is
// given.
std::vector<Task> LoadTasks(const std::vector<std::string>& folders, std::vector<std::string>* problems) {
  std::vector<Task> out;
  for (const std::string& folder : folders) {
    for (const std::string& path : clinic::FilesOf(folder, ".task")) {
      Task t;
      std::string error;
      if (!ReadTaskFile(path, t, error)) {
        if (problems != nullptr) problems->push_back(path + ": " + error);
        continue;
      }
      if (FindTask(out, t.name) == nullptr) out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> TaskFolders(const std::string& data_dir) {
  std::vector<std::string> out;
  const std::string protocols = clinic::ShippedProtocolFolder(general_var::ProgramFileFolder());
  if (!protocols.empty()) {
    // The folder beside the shipped protocols comes first, when that folder is found. With
    // LoadTasks, its tasks then win over same-named ones in the data folder.
    out.push_back(sistem_my::PathToUtf8(sistem_my::PathFromUtf8(protocols).parent_path() / "training"));
  }
  out.push_back(sistem_my::PathToUtf8(sistem_my::PathFromUtf8(data_dir) / "training"));
  return out;
}

const Task* FindTask(const std::vector<Task>& all, std::string_view name) {
  for (const Task& t : all) {
    // The first task with the name is returned.
    if (t.name == name) return &t;
  }
  return nullptr;
}

// A name match wins over a number, so a level named "2" is found by its name. Otherwise the text
// must be a 1-based level number in digits only, which refuses "1.0" and "+1".
const Level* FindLevel(const Task& t, std::string_view name_or_number) {
  for (const Level& l : t.levels) {
    if (l.name == name_or_number) return &l;
  }
  double n = 0;
  if (Number(name_or_number, 1, static_cast<double>(t.levels.size()), n) && n == std::floor(n) &&
      name_or_number.find_first_not_of("0123456789") == std::string_view::npos) {
    return &t.levels[static_cast<size_t>(n) - 1];
  }
  return nullptr;
}

}  // namespace training
