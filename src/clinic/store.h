#pragma once
// The clinic's store: the trial files (the record, trial_files.h) and an
// index of subjects, sessions, trials and their measures kept by an engine
// behind this interface (SQLite in the data folder: store_sqlite.cpp).
//
//   <data>/plateconf.db                        the SQLite engine's index (WAL)
//   <data>/protocols/*.protocol                the user's own protocols
//   <data>/trials/...                          the trial files
//
// The store keeps what it is given: an attempt reaches it finished
// (attempt.h). Every write is one transaction of the index around the
// files it writes: a failed write leaves neither a row nor a file, a crash
// between the files and the commit leaves files that `Rebuild` indexes.
// Sessions are found by their uid, which a rebuild keeps (ids it may not).
// Every query is parameterised. A busy index is waited for, never reported;
// an attempt that meets an index locked for longer is kept in its files and
// indexed once the index is free (kPending).
//
// Each open store holds a shared lock on <data>/plateconf.lock and names
// its program in <data>/.users; a rebuild takes the lock alone and is
// refused, naming the programs, while any store is open. The data folder
// and everything in it are private to the user (0700/0600), an older store
// tightened at its next open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "balance/balance.h"
#include "clinic/attempt.h"
#include "clinic/measures.h"
#include "clinic/protocol.h"
#include "clinic/store_types.h"
#include "clinic/trial_files.h"

namespace clinic {

inline constexpr int kSchemaVersion = 2;
inline constexpr const char* kDatabaseName = "plateconf.db";
// How long a writer waits for another one (ms).
inline constexpr int kBusyTimeoutMs = 10000;

// What went wrong, for callers that act on it; the text says it to people.
enum class StoreError {
  kNone,
  kNewer,     // the index is of a newer program: left unchanged
  kDamaged,   // the index cannot be read: a rebuild restores it
  kCannot,    // the folder or the index cannot be used
  kExists,    // the subject code is taken
  kInvalid,   // a code, name or value was refused
  kNotFound,  // no such session or attempt
  kUnindexed, // the index is empty while trial files exist: a rebuild indexes them
  kInUse,     // a rebuild was refused: another program has the store open
  kBusy,      // another program held the index longer than the wait
  kPending,   // not a failure: the attempt was kept in its files, not yet indexed
  kReadOnly,  // the store was opened for reading, or its media takes no writes
  kFull,      // the disk is full
};

// How a store is opened: for reading (history, export, check) nothing is
// created, migrated or written, and a store on read-only media can be read.
enum class StoreAccess { kWrite, kRead };

class Store {
 public:
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  using OpenError = StoreError;
  // Opens the local store (creating the folder and the index when missing)
  // and migrates forward. nullptr with one line in `error`: a newer schema
  // (the index is left untouched), a damaged index (rebuild restores it), or
  // a folder that cannot be used.
  // A foreign database, or one whose tables are not the store's, is
  // damaged; an empty index while trial files exist is kUnindexed.
  static std::unique_ptr<Store> Open(const std::string& data_dir, std::string& error, StoreError* why = nullptr,
                                     StoreAccess access = StoreAccess::kWrite);
  // Recreates the index from the files, refused (kInUse, naming them) while
  // other programs have the store open. Unfinished writes are finished or
  // removed, files that cannot be taken are set aside, every measure is
  // computed from its CSV. A damaged index is moved aside first (kept as
  // plateconf.db.damaged-N); a newer one is refused.
  static bool Rebuild(const std::string& data_dir, RebuildReport& report, std::string& error,
                      StoreError* why = nullptr);

  const std::string& DataDir() const { return dir_; }
  std::string Path(std::string_view relative) const;
  // The kind of the last failure (kPending after an attempt kept unindexed).
  StoreError LastError() const { return last_error_; }
  bool ReadOnly() const { return read_only_; }
  // How long a write waits for another program's (ms).
  virtual void SetBusyWait(int ms) = 0;

  // ---- subjects
  // The row and subject.json together; kExists for a code taken in any
  // letters.
  virtual bool AddSubject(Subject& s, std::string& error) = 0;
  virtual std::vector<Subject> Subjects(std::string& error) = 0;
  virtual std::optional<Subject> FindSubject(std::string_view code, std::string& error) = 0;

  // ---- sessions
  // The session's folder, its session.json and its row, together.
  virtual bool BeginSession(const Subject& s, const Protocol& p, const std::string& protocol_text,
                            const std::string& started, SessionRow& out, std::string& error) = 0;
  virtual std::vector<SessionRow> Sessions(int64_t subject_id, std::string& error) = 0;
  virtual std::optional<SessionRow> FindSession(std::string_view uid, std::string& error) = 0;
  virtual std::vector<TrialRow> Trials(int64_t session_id, std::string& error) = 0;

  // Keeps a finished attempt as the session's next one (its number taken
  // inside the write): its files and its row with the measures. `row` gets
  // what was stored. When the index stays locked by another program beyond
  // the wait, the files are kept all the same: true, LastError() kPending,
  // row.id 0 and `error` saying so; the index takes the attempt at the next
  // write or the next start.
  virtual bool SaveAttempt(const SessionRow& session, const FinishedAttempt& attempt, TrialRow& row,
                           std::string& error) = 0;
  // The latest recorded trial (done, flagged or kept) of the condition and
  // attempt becomes "repeated", in its sidecar and its row; kNotFound when
  // there is none.
  virtual bool MarkRepeated(const SessionRow& session, const std::string& condition, int attempt,
                            std::string& error) = 0;
  // The latest flagged trial of the condition and attempt becomes "kept"
  // (it counts in the results from now on), in its sidecar and its row;
  // kNotFound when there is none.
  virtual bool MarkKept(const SessionRow& session, const std::string& condition, int attempt,
                        std::string& error) = 0;
  // The condition's attempts from `attempt` on are skipped for `reason`.
  virtual bool SkipCondition(const SessionRow& session, const std::string& condition, int attempt,
                             const std::string& reason, std::string& error) = 0;

  // ---- history
  // Per session of the subject (oldest first) the done and kept attempts'
  // values of one measure in one protocol and condition (never a flagged
  // one).
  struct HistoryPoint {
    SessionRow session;
    std::vector<double> values;  // by attempt
  };
  virtual std::vector<HistoryPoint> History(int64_t subject_id, std::string_view protocol, std::string_view condition,
                                            std::string_view measure, std::string& error) = 0;
  // Every done and kept attempt's value of one measure, all protocols and
  // conditions, oldest session first and in recording order within it.
  struct HistoryRow {
    int64_t session_id = 0;
    std::string uid, protocol, protocol_title, started, folder;
    std::string condition;
    int attempt = 0;
    double value = 0;
  };
  virtual std::vector<HistoryRow> HistoryRows(int64_t subject_id, std::string_view measure, std::string& error) = 0;
  // The subject's protocols (in the order of their first session) with the
  // text of each one's latest session.
  virtual std::vector<std::pair<std::string, std::string>> SubjectProtocols(int64_t subject_id,
                                                                            std::string& error) = 0;
  // The conditions the subject's sessions of the protocol have measures for.
  virtual std::vector<std::string> HistoryConditions(int64_t subject_id, std::string_view protocol,
                                                     std::string& error) = 0;

  // ---- files against the index
  // Each file that differs from the index and each thing the index does not
  // know (CheckTrialFiles).
  std::vector<CheckProblem> Check(std::string& error);
  // Reads a stored trial's samples and what its sidecar recorded.
  bool ReadTrial(const TrialRow& trial, std::vector<balance::Sample>& samples, TrialConditions& conditions,
                 std::string& error) const;

 protected:
  explicit Store(std::string data_dir) : dir_(std::move(data_dir)) {}
  // What the index holds, for Check.
  virtual bool Indexed(IndexedStore& out, std::string& error) = 0;
  // Replaces the whole index by what the files tell, in one transaction;
  // every row that cannot be added is named in the report.
  virtual bool ReplaceIndex(const std::vector<TreeSubject>& tree, RebuildReport& report,
                            std::string& error) = 0;
  bool Failed(StoreError kind) {
    last_error_ = kind;
    return false;
  }

  std::string dir_;
  StoreError last_error_ = StoreError::kNone;
  bool read_only_ = false;

 private:
  std::shared_ptr<class StoreUse> use_;  // the shared lock while open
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

// The local engine (store_sqlite.cpp). `rebuilding`: opened by a rebuild,
// which may find the index empty.
std::unique_ptr<Store> OpenSqliteStore(const std::string& data_dir, std::string& error, StoreError* why,
                                       StoreAccess access, bool rebuilding);
// Moves a damaged index aside; its new name (empty when there was none).
bool MoveSqliteIndexAside(const std::string& data_dir, std::string& moved_to, std::string& error);

}  // namespace clinic
