#pragma once
// What the clinic's store holds, as every engine and the trial files see it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clinic/measures.h"

namespace clinic {

// What is wrong with a subject code, for windows that say it in their own words.
enum class CodeFault { kNone, kEmpty, kTooLong, kCharacters, kStart, kEndsWithDot, kDeviceName };
CodeFault SubjectCodeFault(std::string_view code);
// A new subject code: 1-40 of A-Z, a-z, 0-9, '-', '_', '.', not starting
// with '-' or '.', not ending with '.', and no name Windows keeps for a
// device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension), so
// that a store moves between systems; unique without regard to case. False
// with the reason.
bool ValidSubjectCode(std::string_view code, std::string* why = nullptr);
// A code an existing store may hold: the characters of a new code, without
// the Windows rules (older stores on other systems may hold such codes).
bool StoredSubjectCode(std::string_view code);

struct Subject {
  int64_t id = 0;
  std::string code;
  int birth_year = 0;       // 0: not given
  std::string sex;          // "female", "male", "other" or "" (not given)
  double height_cm = 0;     // 0: not given
  double mass_kg = 0;       // 0: not given
  std::string created;      // ISO 8601 local time
};
// Checks the fields other than the code; false with the reason.
bool ValidSubjectFields(const Subject& s, std::string* why = nullptr);

struct SessionRow {
  int64_t id = 0;   // the index's number; a rebuild may change it
  std::string uid;  // stable: also the session's folder name
  int64_t subject_id = 0;
  std::string subject_code;
  std::string protocol;
  std::string protocol_title;
  std::string protocol_text;  // the protocol file as it ran
  std::string started;        // ISO 8601 local time
  std::string folder;         // relative to the data folder, '/' separated
};

// What became of an attempt; its name is what the sidecar and the index
// hold ("done", "repeated", "skipped", "flagged", "kept"). A flagged
// attempt carries quality flags and waits for the operator: left out of
// every result until kept (then "kept"), or recorded again ("repeated").
enum class TrialStatus { kDone, kRepeated, kSkipped, kFlagged, kKept };
const char* StatusName(TrialStatus s);
// False for a name no status has.
bool ParseStatus(std::string_view name, TrialStatus& s);
// The attempt's measures count in summaries, history means and SEM: done
// or kept, never flagged, repeated or skipped.
bool CountsInResults(std::string_view status);
// The attempt was recorded and its files are there (done, flagged or kept).
bool Recorded(std::string_view status);

struct TrialRow {
  int64_t id = 0;
  int64_t session_id = 0;
  std::string condition;
  int attempt = 0;
  int seq = 0;               // order within the session
  std::string status;        // StatusName: "done", "repeated" (recorded again), "skipped", "flagged", "kept"
  std::string csv;           // relative to the data folder; empty when skipped
  int64_t csv_size = 0;
  std::string csv_hash;      // 16 hex digits, FNV-1a 64
  int64_t json_size = 0;
  std::string json_hash;
  std::string started;
  std::string remark;        // the operator's remark about the trial
  std::string skip_reason;
  MeasureMap measures;
};

// How many of a session's trials were done (kept ones too) and how many
// skipped, and how many flagged ones were left out.
struct TrialCounts {
  size_t done = 0;
  size_t skipped = 0;
  size_t flagged = 0;
};
TrialCounts CountTrials(const std::vector<TrialRow>& trials);

// A problem `Check` found.
struct CheckProblem {
  std::string file;  // relative to the data folder
  // "missing", "changed", "not in the index", "unfinished attempt",
  // "temporary file", "no session.json", "subject not in the index",
  // "session not in the index"
  std::string what;
};

struct RebuildReport {
  size_t subjects = 0;
  size_t sessions = 0;
  size_t trials = 0;
  std::vector<std::string> problems;  // files left out or changed, and why
  std::vector<std::string> tidied;    // unfinished writes finished or removed, files set aside
  std::string moved_aside;            // a damaged database kept under this name
};

}  // namespace clinic
