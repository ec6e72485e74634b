#pragma once
// The trial files: the record of the clinic's store, the same whatever
// engine keeps the index.
//
//   <data>/trials/subject-<code>/subject.json  a subject
//   <data>/trials/subject-<code>/<session>/session.json
//   <data>/trials/subject-<code>/<session>/<condition>-a<attempt>-<seq>.csv/.json
//
//   <data>/pending/<csv path>.txt              an attempt kept while the index was busy
//   <data>/set-aside/rebuild-<n>/...           what a rebuild could not take
//
// A trial's CSV and sidecar are written to a temporary folder (.partial-<seq>),
// synced and renamed into place, the sidecar last: a sidecar in place names a
// whole pair (it records the CSV's size and hash, and every reader checks
// them). A rebuild finishes a pair stopped between its renames. The sidecar
// also holds the trial's status, so the files alone tell what the index does.
// Paths come from validated codes and names only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clinic/attempt.h"
#include "clinic/json.h"
#include "clinic/store_types.h"

namespace clinic {

// Files above this are no sidecar of ours.
inline constexpr size_t kMaxSidecarBytes = size_t{1} << 20;
inline constexpr const char* kPendingFolder = "pending";

// A JSON number that is a whole number in [lo, hi]; false otherwise (1e300,
// 2.5, a text).
bool WholeNumber(const JsonValue& v, int64_t lo, int64_t hi, int64_t& out);

// The program's version as recorded in trials.
std::string ProgramVersion();
// The CSV hash as stored: 16 lower-case hex digits of FNV-1a 64.
std::string HashText(std::string_view bytes);

bool ValidUid(std::string_view uid);
// A new session uid from its start and protocol, with a random tail.
std::string NewUid(const std::string& started, const std::string& protocol);
// "trials/subject-<code>/<uid>[/<file>]"
std::string SessionFolder(const std::string& subject_code, const std::string& uid, const std::string& file = {});
std::string SubjectFile(const std::string& subject_code);

std::string SubjectJson(const Subject& s);
bool SubjectFromJson(const JsonValue& v, Subject& s);

// session.json: the session, and its skips and repeats, which have no
// sidecar of their own.
struct SessionMarks {
  struct Skip {
    std::string condition;
    int64_t attempt = 0;
    std::string reason;
  };
  std::vector<Skip> skipped;
  std::vector<std::string> repeated;  // CSV file names
};
std::string SessionJson(const SessionRow& s, const SessionMarks& marks);

// What a sidecar's "clinic" member and the rest of it tell.
bool ConditionsFromSidecar(const JsonValue& root, TrialConditions& c);

// The highest trial number the session's folder holds on disk (files and
// partial folders, indexed or not); 0 for none.
int LastSeqOnDisk(const std::string& data_dir, const std::string& session_folder);

// Writes a finished attempt's CSV and sidecar into the session's folder as
// number `seq` of the session (refused when that number's files exist); `row` gets the files' names (relative to the
// data folder), sizes and hashes and the attempt's measures. Nothing is left
// behind on failure.
bool WriteTrialFiles(const std::string& data_dir, const SessionRow& session, const FinishedAttempt& a, int seq,
                     TrialRow& row, std::string& error);
// Removes a trial's files (its row could not be committed).
void RemoveTrialFiles(const std::string& data_dir, const std::string& csv_relative);
// The sidecar of a trial CSV (relative names).
std::string SidecarOf(const std::string& csv_relative);
// Sets the status in a trial's sidecar; `former` gets the sidecar as it
// was (to put back when the index refuses), json_size/json_hash the new one.
bool SetSidecarStatus(const std::string& data_dir, const std::string& csv_relative, TrialStatus status,
                      std::string& former, int64_t& json_size, std::string& json_hash, std::string& error);
// Reads a trial's samples and what its sidecar recorded; a CSV that is not
// the one its sidecar names (size, hash) is refused.
bool ReadTrialFiles(const std::string& data_dir, const std::string& csv_relative, std::vector<balance::Sample>& samples,
                    TrialConditions& c, std::string& error);

// One indexed trial's files as the index has them.
struct IndexedTrial {
  std::string csv;
  int64_t csv_size = 0;
  std::string csv_hash;
  int64_t json_size = 0;
  std::string json_hash;
};
// What the index holds, for Check.
struct IndexedStore {
  std::vector<std::string> subjects;  // codes
  std::vector<std::string> sessions;  // folders
  std::vector<IndexedTrial> trials;
};
// Each indexed file missing or changed, then in the order of the folders:
// trial files, sessions and subjects the index does not know, partial
// folders, writers' temporary files and session folders without
// session.json.
std::vector<CheckProblem> CheckTrialFiles(const std::string& data_dir, const IndexedStore& indexed);

// One trial from its sidecar (relative name) in the session `uid`: the CSV
// must be the one the sidecar names, its numbers in range. With `recompute`
// the measures are computed from the CSV, each one that differs from the
// sidecar's named in `changed`. False with the problem.
bool TrialFromSidecar(const std::string& data_dir, const std::string& json_relative, const std::string& uid,
                      bool recompute, TrialRow& row, std::string& problem, std::vector<std::string>* changed);

// What a rebuild did besides the index.
struct TidyReport {
  std::vector<std::string> tidied;
  std::vector<std::string> problems;
  std::string batch;  // set-aside/rebuild-<n>, once something was set aside
};
// Before a rebuild reads the files: attempts stopped between their renames
// finished, other partial folders and writers' temporary files removed,
// empty session folders without session.json removed, session folders
// with files but without session.json and CSVs without sidecar set aside.
void TidyTrialTree(const std::string& data_dir, TidyReport& report);
// Sets aside the files a rebuild left out (relative names; missing ones skipped).
void SetAsideLeftOut(const std::string& data_dir, const std::vector<std::string>& files, TidyReport& report);

// Everything the files tell, for a rebuild of the index: each subject
// folder's subject, its sessions and their trials (sidecars whose CSV is
// the one they name; measures computed from the CSV) and skips. What is
// left out or changed is named in `problems`, the files left out listed in
// `left_out`.
struct TreeSession {
  SessionRow session;
  std::vector<TrialRow> trials;  // done, repeated and skipped, by seq
};
struct TreeSubject {
  Subject subject;
  std::vector<TreeSession> sessions;
};
std::vector<TreeSubject> ReadTrialTree(const std::string& data_dir, std::vector<std::string>& problems,
                                       std::vector<std::string>& left_out);

// Attempts whose files were kept while the index stayed busy: each one's
// CSV (relative name) noted in <data>/pending until the index has it.
std::vector<std::string> PendingTrials(const std::string& data_dir);
bool AddPending(const std::string& data_dir, const std::string& csv_relative, std::string& error);
void RemovePending(const std::string& data_dir, const std::string& csv_relative);

}  // namespace clinic
