#pragma once
// The clinic's store: one SQLite database (the index and the results) in the
// data folder, and the files that are the record beside it:
//
//   <data>/plateconf.db                        the index (WAL)
//   <data>/protocols/*.protocol                the user's own protocols
//   <data>/trials/subject-<code>/subject.json  a subject
//   <data>/trials/subject-<code>/<session>/session.json
//   <data>/trials/subject-<code>/<session>/<condition>-a<attempt>-<seq>.csv/.json
//
// A trial's CSV and sidecar are written to a temporary folder, synced and
// renamed into place before its row is committed, so a crash loses at most
// the attempt being recorded and `Rebuild` finds every finished one.
// Every query is parameterised; file names come from validated codes and
// names only. A busy database is waited for (busy_timeout), never reported.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "balance/balance.h"
#include "clinic/measures.h"
#include "clinic/protocol.h"

struct sqlite3;

namespace clinic {

inline constexpr int kSchemaVersion = 1;
inline constexpr const char* kDatabaseName = "plateconf.db";
// How long a writer waits for another one (ms).
inline constexpr int kBusyTimeoutMs = 10000;

// A subject code: 1-40 of A-Z, a-z, 0-9, '-', '_', '.', not starting with
// '-' or '.'; unique without regard to case. False with the reason.
bool ValidSubjectCode(std::string_view code, std::string* why = nullptr);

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
  int64_t id = 0;
  std::string uid;  // also the session's folder name
  int64_t subject_id = 0;
  std::string subject_code;
  std::string protocol;
  std::string protocol_title;
  std::string protocol_text;  // the protocol file as it ran
  std::string started;        // ISO 8601 local time
  std::string folder;         // relative to the data folder, '/' separated
};

struct TrialRow {
  int64_t id = 0;
  int64_t session_id = 0;
  std::string condition;
  int attempt = 0;
  int seq = 0;               // order within the session
  std::string status;        // "done", "repeated" (recorded again), "skipped"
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

// Everything recorded about a trial besides its samples.
struct TrialConditions {
  std::string condition;
  int attempt = 0;
  std::string stance;
  bool foam = false;
  bool eyes_closed = false;
  double fixation_m = 0;
  std::string remark;
  std::string device;
  std::string serial;
  std::string firmware;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;  // the platform's limits, mm
  std::string start_time;                         // ISO 8601 local time
  double seconds = 0;                             // length asked for
  balance::Options options;                       // the analysis settings
  Task task = Task::kSway;
  std::vector<LosTarget> targets;
};

// A problem `Check` found.
struct CheckProblem {
  std::string file;  // relative to the data folder
  std::string what;  // "missing", "changed", "not in the index"
};

struct RebuildReport {
  size_t subjects = 0;
  size_t sessions = 0;
  size_t trials = 0;
  std::vector<std::string> problems;  // files left out, and why
  std::string moved_aside;            // a damaged database kept under this name
};

// The program's version as recorded in trials.
std::string ProgramVersion();
// The CSV hash as stored: 16 lower-case hex digits of FNV-1a 64.
std::string HashText(std::string_view bytes);

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  enum class OpenError { kNone, kNewer, kDamaged, kCannot };
  // Opens (creating the folder and the database when missing) and migrates
  // forward. nullptr with one line in `error`: a newer schema (the database
  // is left untouched), a damaged database (rebuild restores it), or a
  // folder that cannot be used.
  static std::unique_ptr<Store> Open(const std::string& data_dir, std::string& error, OpenError* why = nullptr);
  // Recreates the index from the files. A damaged database is moved aside
  // first (kept as plateconf.db.damaged-N); a newer one is refused.
  static bool Rebuild(const std::string& data_dir, RebuildReport& report, std::string& error);

  const std::string& DataDir() const { return dir_; }
  std::string Path(std::string_view relative) const;

  // ---- subjects
  bool AddSubject(Subject& s, std::string& error);
  std::vector<Subject> Subjects(std::string& error);
  std::optional<Subject> FindSubject(std::string_view code, std::string& error);

  // ---- sessions
  // Creates the session's folder, its session.json and its row.
  bool BeginSession(const Subject& s, const Protocol& p, const std::string& protocol_text, const std::string& started,
                    SessionRow& out, std::string& error);
  std::vector<SessionRow> Sessions(int64_t subject_id, std::string& error);
  std::optional<SessionRow> FindSession(std::string_view uid, std::string& error);
  std::vector<TrialRow> Trials(int64_t session_id, std::string& error);

  // Analyses the samples, writes the trial's files and commits its row and
  // measures. `row` gets what was stored, `result` the sway analysis.
  bool SaveAttempt(const SessionRow& session, const TrialConditions& c, const std::vector<balance::StreamRow>& rows,
                   TrialRow& row, balance::Result* result, std::string& error);
  // The latest done trial of the condition and attempt becomes "repeated".
  bool MarkRepeated(const SessionRow& session, const std::string& condition, int attempt, std::string& error);
  // The condition's attempts from `attempt` on are skipped for `reason`.
  bool SkipCondition(const SessionRow& session, const std::string& condition, int attempt, const std::string& reason,
                     std::string& error);

  // ---- history
  // Per session of the subject (oldest first) the done attempts' values of
  // one measure in one protocol and condition.
  struct HistoryPoint {
    SessionRow session;
    std::vector<double> values;  // by attempt
  };
  std::vector<HistoryPoint> History(int64_t subject_id, std::string_view protocol, std::string_view condition,
                                    std::string_view measure, std::string& error);
  // Every done attempt's value of one measure, all protocols and
  // conditions, oldest session first and in recording order within it.
  struct HistoryRow {
    int64_t session_id = 0;
    std::string uid, protocol, protocol_title, started, folder;
    std::string condition;
    int attempt = 0;
    double value = 0;
  };
  std::vector<HistoryRow> HistoryRows(int64_t subject_id, std::string_view measure, std::string& error);
  // The subject's protocols (in the order of their first session) with the
  // text of each one's latest session.
  std::vector<std::pair<std::string, std::string>> SubjectProtocols(int64_t subject_id, std::string& error);
  // The conditions the subject's sessions of the protocol have measures for.
  std::vector<std::string> HistoryConditions(int64_t subject_id, std::string_view protocol, std::string& error);

  // ---- files against the index
  std::vector<CheckProblem> Check(std::string& error);
  // Re-reads a trial's CSV and analyses it with the settings its sidecar
  // recorded.
  bool Reanalyze(const TrialRow& trial, balance::Result& result, MeasureMap& measures,
                 std::vector<balance::Sample>& samples, TrialConditions& conditions, std::string& error);

  sqlite3* Handle() const { return db_; }

 private:
  Store() = default;
  bool Exec(const char* sql, std::string& error);
  bool Fail(std::string& error, std::string_view what) const;
  bool WriteSessionFile(const SessionRow& s, std::string& error);

  sqlite3* db_ = nullptr;
  std::string dir_;
};

// ---- data folder -------------------------------------------------------------------

// The clinic's data folder: --data-dir when given, else on Windows
// %LOCALAPPDATA%\plateconf, else $XDG_DATA_HOME/plateconf when that is
// absolute, else ~/.local/share/plateconf.
struct DataFolderInput {
  std::string option;         // --data-dir
  std::string xdg_data_home;  // XDG_DATA_HOME
  std::string home;
  std::string localappdata;   // Windows: LOCALAPPDATA
  bool windows = false;
};
DataFolderInput DataFolderInputOf(const std::string& option);
std::string ChooseDataFolder(const DataFolderInput& in);

// The folders protocols are read from: the shipped ones (share/plateconf/
// protocols beside an installed program's bin folder, or protocols/ beside
// the program) first, then <data>/protocols.
std::vector<std::string> ProtocolFolders(const std::string& data_dir);
std::string ShippedProtocolFolder(const std::string& program_folder);

}  // namespace clinic
