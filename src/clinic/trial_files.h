#pragma once
// The trial files: the record of the clinic's store, the same whatever
// engine keeps the index.
//
//   <data>/trials/subject-<code>/subject.json  a subject
//   <data>/trials/subject-<code>/<session>/session.json
//   <data>/trials/subject-<code>/<session>/<condition>-a<attempt>-<seq>.csv/.json
//
// A trial's CSV and sidecar are written to a temporary folder, synced and
// renamed into place (the sidecar last: it is what a rebuild looks for).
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

// Writes a finished attempt's CSV and sidecar into the session's folder as
// number `seq` of the session; `row` gets the files' names (relative to the
// data folder), sizes and hashes and the attempt's measures. Nothing is left
// behind on failure.
bool WriteTrialFiles(const std::string& data_dir, const SessionRow& session, const FinishedAttempt& a, int seq,
                     TrialRow& row, std::string& error);
// Removes a trial's files (its row could not be committed).
void RemoveTrialFiles(const std::string& data_dir, const std::string& csv_relative);
// The sidecar of a trial CSV (relative names).
std::string SidecarOf(const std::string& csv_relative);
// Reads a trial's samples and what its sidecar recorded.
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
// Each indexed file missing or changed, then each trial CSV the index does
// not know.
std::vector<CheckProblem> CheckTrialFiles(const std::string& data_dir, const std::vector<IndexedTrial>& indexed);

// Everything the files tell, for a rebuild of the index: each subject
// folder's subject, its sessions and their trials (sidecars whose CSV is
// there with its recorded size; measures as recorded) and skips. What is
// left out is named in `problems`.
struct TreeSession {
  SessionRow session;
  std::vector<TrialRow> trials;  // done, repeated and skipped, by seq
};
struct TreeSubject {
  Subject subject;
  std::vector<TreeSession> sessions;
};
std::vector<TreeSubject> ReadTrialTree(const std::string& data_dir, std::vector<std::string>& problems);

}  // namespace clinic
