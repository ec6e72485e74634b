#pragma once
// Protocols as data: a text file of sections.
//
//   # comment
//   [protocol]
//   name = mctsib              (a–z, 0–9, '-', '_'; at most 40)
//   title = Modified CTSIB
//   summary = mctsib           romberg | mctsib | symmetry | los | none
//   main = mean_velocity, ellipse_area    measures of the report's trend
//   [condition]                one section per condition, in order
//   name = foam-eyes-closed
//   title = Foam, eyes closed
//   eyes = closed              open | closed
//   surface = foam             firm | foam
//   stance = feet-together     free text (letters, digits, '-', ' ')
//   fixation_m = 1             fixation distance in metres (0: none)
//   task = sway                sway | los
//   seconds = 30               1–600 (los: worked out from its targets)
//   attempts = 3               1–10
//   rest = 10                  seconds between attempts, 0–600
//   measures = mean_velocity, ellipse_area
//   target_ml_mm = 100         los: target distance to the sides
//   target_ap_mm = 80          los: target distance forward and back
//   target_seconds = 6         los: how long each target shows
//   return_seconds = 3         los: back at the centre between targets
//   lead_seconds = 2           los: quiet standing before the first target
#include <string>
#include <string_view>
#include <vector>

namespace clinic {

enum class Task { kSway, kLos };

struct Condition {
  std::string name;
  std::string title;
  bool eyes_closed = false;
  bool foam = false;
  std::string stance = "feet-together";
  double fixation_m = 1;
  Task task = Task::kSway;
  double seconds = 30;
  int attempts = 1;
  double rest_s = 0;
  std::vector<std::string> measures;
  double target_ml_mm = 100;
  double target_ap_mm = 80;
  double target_seconds = 6;
  double return_seconds = 3;
  double lead_seconds = 2;
};

struct Protocol {
  std::string name;
  std::string title;
  std::string summary = "none";
  std::vector<std::string> main;
  std::vector<Condition> conditions;
  std::string file;  // where it was read from
};

inline constexpr size_t kProtocolMaxBytes = 64 * 1024;
inline constexpr size_t kProtocolMaxConditions = 16;

// Reads a protocol's text; false with "line N: what" in `error`.
bool ParseProtocol(std::string_view text, Protocol& p, std::string& error);
// Reads a protocol file (at most kProtocolMaxBytes).
bool ReadProtocolFile(const std::string& path, Protocol& p, std::string& error);

// The reading rules of protocol files, for other files of the same form:
// blanks trimmed; a number with '.' or ',' within [lo, hi]; a title of
// printable text (at most 80 bytes); stance words; a comma-separated list.
namespace text_rules {
std::string_view Trim(std::string_view s);
bool Number(std::string_view text, double lo, double hi, double& v);
bool Title(std::string_view text);
bool Stance(std::string_view text);
std::vector<std::string> List(std::string_view text);
}  // namespace text_rules

// A protocol or condition name: 1–40 of a–z, 0–9, '-', '_', starting with a
// letter or digit.
bool ValidName(std::string_view name);

// The files of a folder with that extension (".protocol"), sorted, at most
// 1001; none when it cannot be read.
// `other_case` (optional) gets the files whose extension differs only in
// letter case, which are not read.
std::vector<std::string> FilesOf(const std::string& folder, std::string_view extension,
                                 std::vector<std::string>* other_case = nullptr);

// The protocols of the folders, first folder first; a later protocol of the
// same name is left out. Files that cannot be read, files left out for a
// name already taken and files whose extension is in other letters
// (".PROTOCOL") are named in `problems`.
std::vector<Protocol> LoadProtocols(const std::vector<std::string>& folders, std::vector<std::string>* problems = nullptr);
// The protocol of that name; nullptr when none.
const Protocol* FindProtocol(const std::vector<Protocol>& all, std::string_view name);

// A los condition's trial length: lead plus each target and its return.
double LosSeconds(const Condition& c);
double TrialSeconds(const Condition& c);

}  // namespace clinic
