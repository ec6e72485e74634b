// The store's SQLite engine: the index in <data>/plateconf.db (WAL).
// Each write is one BEGIN IMMEDIATE transaction that also covers the files
// it writes, so two writers (processes or connections) take turns.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>

#include "clinic/files.h"
#include "clinic/store.h"
#include "sistem_my/output_file.h"
#include "sistem_my/paths.h"
#include "sistem_my/sistem_my.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace clinic {

namespace fs = std::filesystem;

namespace {

// Implements the store's interface over one SQLite index file, next to the trial, subject and
// session files that the same operations write. Every change goes through Write: BEGIN IMMEDIATE,
// then an optional pass over pending attempts, then the body, which inserts rows and writes the
// files they describe, then COMMIT; any failure rolls back, and the caller removes the files its
// body made. Stmt wraps one prepared statement and carries its first error through chained binds,
// so a failed prepare or bind makes every later Step or Run return false. SQLite result codes
// become a StoreError kind and readable text through ErrorCode, KindOf and Plainly, with a full
// disk reported as such. OpenIndex must succeed before any other method; when the index stays
// locked, SaveAttempt keeps an attempt as files plus a pending note, which IndexPending takes into
// the index at a later write or open.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The schema, one step per version: step i takes user_version i to i + 1.
const char* const kMigrations[] = {
    "CREATE TABLE subject(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " birth_year INTEGER, sex TEXT NOT NULL DEFAULT '', height_cm REAL, mass_kg REAL, created TEXT NOT NULL);"
    "CREATE TABLE session(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE,"
    " subject_id INTEGER NOT NULL REFERENCES subject(id), protocol TEXT NOT NULL, protocol_title TEXT NOT NULL,"
    " protocol_text TEXT NOT NULL, started TEXT NOT NULL, folder TEXT NOT NULL);"
    "CREATE INDEX session_by_subject ON session(subject_id, started);"
    "CREATE TABLE trial(id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES session(id),"
    " condition TEXT NOT NULL, attempt INTEGER NOT NULL, seq INTEGER NOT NULL, status TEXT NOT NULL,"
    " csv TEXT UNIQUE, csv_size INTEGER, csv_hash TEXT, json_size INTEGER, json_hash TEXT, started TEXT,"
    " remark TEXT NOT NULL DEFAULT '', skip_reason TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX trial_by_session ON trial(session_id, status, seq, condition, attempt);"
    "CREATE TABLE measure(trial_id INTEGER NOT NULL REFERENCES trial(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, value REAL, PRIMARY KEY(trial_id, name)) WITHOUT ROWID;",
    // 2: a trial's status may also be 'flagged' (left out of every result)
    // or 'kept' (flagged, kept by the operator). No table changes; the
    // version keeps an older program, which would count neither, away.
    "",
};
// OpenIndex runs kMigrations[v] for every v from the file's version up to kSchemaVersion, so the
// array needs exactly kSchemaVersion steps; a new version without its step fails to compile. The
// empty second step executes nothing but still lets the migration raise user_version to 2.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

// Each table's columns at the current version, in order: a database whose
// tables have others is not the store's. A migration that adds a column
// adds it here.
const struct {
  const char* table;
  std::vector<const char*> columns;
} kTables[] = {
    {"subject", {"id", "code", "birth_year", "sex", "height_cm", "mass_kg", "created"}},
    {"session", {"id", "uid", "subject_id", "protocol", "protocol_title", "protocol_text", "started", "folder"}},
    {"trial",
     {"id", "session_id", "condition", "attempt", "seq", "status", "csv", "csv_size", "csv_hash", "json_size",
      "json_hash", "started", "remark", "skip_reason"}},
    {"measure", {"trial_id", "name", "value"}},
};

// A prepared statement, finalised at the end of its scope.
class Stmt {
 public:
  // On a failed prepare, rc_ keeps the error code and s_ stays null, so Ok() is false from the
  // start and no later call steps.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  // Finalising a null statement does nothing in SQLite, so a failed prepare needs no special case
  // here.
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // ROW and DONE also count as success, so a statement can be stepped to its end and then asked
  // whether that end was an error.
  bool Ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  int Code() const { return rc_; }
  // Each Bind only acts while Ok(): after a failed bind, the later binds in a chain leave rc_
  // untouched, and the first error is the one reported.
  Stmt& Bind(int i, int64_t v) {
    if (Ok()) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, double v) {
    // NaN and infinities are stored as NULL, which Real turns back into NaN; a finite 0 stays 0
    // here, unlike BindOptional.
    if (Ok()) rc_ = std::isfinite(v) ? sqlite3_bind_double(s_, i, v) : sqlite3_bind_null(s_, i);
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    // An empty view's data() may be null; passing "" stores an empty text rather than NULL.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before Step.
    if (Ok()) rc_ = sqlite3_bind_text(s_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Zero and non-finite values both become NULL. Integer fields pass through double here:
  // birth_year 0 is stored as NULL, and Int() reads that NULL back as 0, so 0 means no value both
  // ways.
  Stmt& BindOptional(int i, double v) {  // 0: NULL
    if (Ok()) rc_ = v != 0 && std::isfinite(v) ? sqlite3_bind_double(s_, i, v) : sqlite3_bind_null(s_, i);
    return *this;
  }
  // Skips bind csv through this: the csv column is UNIQUE, and SQLite lets many rows hold NULL
  // there, while a second empty text would clash.
  Stmt& BindTextOrNull(int i, std::string_view v) {  // empty: NULL
    if (!v.empty()) return Bind(i, v);
    if (Ok()) rc_ = sqlite3_bind_null(s_, i);
    return *this;
  }
  // True while there is a row; Ok() tells an error from the end.
  bool Step() {
    // Without stepping, false is returned and rc_ keeps the earlier error, so the caller's Ok()
    // check reports it; a null statement with rc_ still OK just ends with no rows.
    if (!Ok() || s_ == nullptr) return false;
    rc_ = sqlite3_step(s_);
    return rc_ == SQLITE_ROW;
  }
  // For statements that return no rows: a single step, true if it ended normally.
  bool Run() {
    Step();
    return rc_ == SQLITE_DONE || rc_ == SQLITE_ROW;
  }
  // Lets one prepared statement serve a loop: old bindings are cleared so nothing from the
  // previous row is reused, and rc_ goes back to OK so the DONE of the last run does not end the
  // next.
  void Reset() {
    if (s_ == nullptr) return;  // its prepare failed: Ok() stays false
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    rc_ = SQLITE_OK;
  }
  // A NULL column reads as 0.
  int64_t Int(int c) const { return sqlite3_column_int64(s_, c); }
  // NULL becomes NaN, so a measure without a value stays apart from a measured 0.
  double Real(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL ? kNaN : sqlite3_column_double(s_, c); }
  // For fields that BindOptional stored as NULL for 0, such as height and mass, so the round trip
  // gives 0 again.
  double RealOr0(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL ? 0 : sqlite3_column_double(s_, c); }
  // The length comes from sqlite3_column_bytes, so text with embedded zero bytes is kept whole;
  // NULL gives an empty string.
  std::string Text(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  // Owned: prepared in the constructor and finalised in the destructor only.
  sqlite3_stmt* s_ = nullptr;
  // The last result code, from the prepare, a bind or a step.
  int rc_ = SQLITE_OK;
};

// The connection's last error, a write that failed for a full disk (an
// I/O error whose system error says so: the -wal or -shm growing, a file
// not created) taken as SQLITE_FULL.
int ErrorCode(sqlite3* db) {
  // sqlite3_extended_errcode gives the detailed code, for example an I/O error of a particular
  // write, not just its class.
  const int rc = sqlite3_extended_errcode(db);
  // The low byte of an extended code is its primary code, so every I/O variant falls under
  // SQLITE_IOERR here.
  const int primary = rc & 0xFF;
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) &&
      sistem_my::IsDiskFullSystemError(sqlite3_system_errno(db))) {
    // KindOf then answers kFull and Plainly says the disk is full, the same as for a write SQLite
    // itself found full.
    return SQLITE_FULL;
  }
  return rc;
}

// A file write's failure: a full disk said as such.
StoreError FileFailure(const std::string& error) {
  // The text comes from the file helpers, so only their words tell a full disk from another
  // failure.
  return sistem_my::SaysDiskFull(error) ? StoreError::kFull : StoreError::kCannot;
}

// SQLITE_CORRUPT and SQLITE_NOTADB, with any extended variant, are the codes for a file whose
// pages or header cannot be read; only these lead to the rebuild advice in DamagedText.
bool IsDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The kind of a failure other than damage.
StoreError KindOf(int rc) {
  // Keyed on the primary code, so every extended busy or read-only variant maps like its primary;
  // damage is checked last, in the default branch.
  switch (rc & 0xFF) {
    case SQLITE_FULL: return StoreError::kFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreError::kBusy;
    case SQLITE_READONLY: return StoreError::kReadOnly;
    default: return IsDamage(rc) ? StoreError::kDamaged : StoreError::kCannot;
  }
}

// What a failure says besides SQLite's own words.
std::string Plainly(int rc, const std::string& message) {
  // Only full, busy, locked and read-only get words of their own; every other code passes SQLite's
  // message through unchanged.
  switch (rc & 0xFF) {
    case SQLITE_FULL: return "the disk is full (" + message + ")";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the database is locked by another program (" + message + ")";
    case SQLITE_READONLY: return "the store is read-only (" + message + ")";
    default: return message;
  }
}

// The text for every damaged-index case, naming the file and pointing to a rebuild from the trial
// files.
std::string DamagedText(const std::string& path, const char* why) {
  return "the database " + path + " is damaged (" + why +
         "); 'kvadctl db rebuild' recreates it from the trial files";
}

// An index that could not be read: damaged, on a full disk, or why not.
std::string UnreadableText(const std::string& path, int rc, const char* message) {
  // Damage is tested first, so a corrupt file gets the rebuild advice rather than a generic read
  // failure.
  if (IsDamage(rc)) return DamagedText(path, message);
  if ((rc & 0xFF) == SQLITE_FULL) return "cannot open the database " + path + ": " + Plainly(rc, message);
  return "cannot read the database " + path + ": " + Plainly(rc, message);
}

// The column order fixes the indexes SubjectOf reads; callers append their own WHERE or ORDER BY.
const char kSubjectColumns[] = "SELECT id, code, birth_year, sex, height_cm, mass_kg, created FROM subject";
// Every nullable column reads as 0 or an empty string when NULL, matching what AddSubject stores
// for absent values.
Subject SubjectOf(const Stmt& q) {
  Subject s;
  s.id = q.Int(0);
  s.code = q.Text(1);
  // A NULL birth year (stored for 0) reads back as 0.
  s.birth_year = static_cast<int>(q.Int(2));
  s.sex = q.Text(3);
  s.height_cm = q.RealOr0(4);
  s.mass_kg = q.RealOr0(5);
  s.created = q.Text(6);
  return s;
}

// The join supplies the subject's code, which the session table does not hold; SessionOf reads the
// columns by these positions.
const char kSessionColumns[] =
    "SELECT s.id, s.uid, s.subject_id, j.code, s.protocol, s.protocol_title, s.protocol_text, s.started, s.folder"
    " FROM session s JOIN subject j ON j.id = s.subject_id";
// Fills every SessionRow field from one row of kSessionColumns, in that order.
SessionRow SessionOf(const Stmt& q) {
  SessionRow s;
  s.id = q.Int(0);
  s.uid = q.Text(1);
  s.subject_id = q.Int(2);
  s.subject_code = q.Text(3);
  s.protocol = q.Text(4);
  s.protocol_title = q.Text(5);
  s.protocol_text = q.Text(6);
  s.started = q.Text(7);
  s.folder = q.Text(8);
  return s;
}

// The single Store engine of this file; one object owns one connection, opened by OpenIndex and
// closed in the destructor.
class SqliteStore final : public Store {
 public:
  // No database is opened here; OpenSqliteStore calls OpenIndex right after, and the object is
  // dropped if that fails.
  explicit SqliteStore(const std::string& dir) : Store(dir) {}
  ~SqliteStore() override {
    // sqlite3_close_v2 defers the close while prepared statements are still alive, so it works
    // even if a statement has not been finalised yet.
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }

  // Opens or creates the index, checks its version and tables, and migrates; why and last_error_
  // both get the kind of a failure.
  bool OpenIndex(std::string& error, StoreError* why, StoreAccess access, bool rebuilding);
  // Kept in busy_ms_ so a later open uses it, and applied to the open connection at once.
  void SetBusyWait(int ms) override {
    busy_ms_ = ms;
    if (db_ != nullptr) sqlite3_busy_timeout(db_, ms);
  }

  bool AddSubject(Subject& s, std::string& error) override;
  std::vector<Subject> Subjects(std::string& error) override;
  std::optional<Subject> FindSubject(std::string_view code, std::string& error) override;
  bool BeginSession(const Subject& s, const Protocol& p, const std::string& protocol_text, const std::string& started,
                    SessionRow& out, std::string& error) override;
  std::vector<SessionRow> Sessions(int64_t subject_id, std::string& error) override;
  std::optional<SessionRow> FindSession(std::string_view uid, std::string& error) override;
  std::vector<TrialRow> Trials(int64_t session_id, std::string& error) override;
  bool SaveAttempt(const SessionRow& session, const FinishedAttempt& attempt, TrialRow& row,
                   std::string& error) override;
  bool MarkRepeated(const SessionRow& session, const std::string& condition, int attempt, std::string& error) override;
  bool MarkKept(const SessionRow& session, const std::string& condition, int attempt, std::string& error) override;
  bool SkipCondition(const SessionRow& session, const std::string& condition, int attempt, const std::string& reason,
                     std::string& error) override;
  std::vector<HistoryPoint> History(int64_t subject_id, std::string_view protocol, std::string_view condition,
                                    std::string_view measure, std::string& error) override;
  std::vector<HistoryRow> HistoryRows(int64_t subject_id, std::string_view measure, std::string& error) override;
  std::vector<std::pair<std::string, std::string>> SubjectProtocols(int64_t subject_id, std::string& error) override;
  std::vector<std::string> HistoryConditions(int64_t subject_id, std::string_view protocol,
                                             std::string& error) override;

 protected:
  bool Indexed(IndexedStore& out, std::string& error) override;
  bool ReplaceIndex(const std::vector<TreeSubject>& tree, RebuildReport& report, std::string& error) override;

 private:
  bool Exec(const char* sql, std::string& error);
  // The error of the last statement, in words and as a kind.
  bool Fail(std::string& error, std::string_view what);
  // A write: BEGIN IMMEDIATE, then `body`, then COMMIT; a failure anywhere
  // rolls back and runs `undo` (the files the body wrote).
  template <typename Body>
  bool Write(std::string& error, Body body);
  // The index's id of a session by its uid, inside a write.
  bool SessionId(const SessionRow& s, int64_t& id, std::string& error);
  // The sequence number the next attempt or skip of the session takes; 0 on failure, which callers
  // test.
  int NextSeq(int64_t session_id, std::string& error);
  // Rewrites the session's file from the rows: its skips and repeated attempts as the index holds
  // them.
  bool WriteSessionFile(const SessionRow& s, int64_t session_id, std::string& error);
  // The latest attempt of the condition and attempt (kept: a flagged one)
  // takes the status `to`, in its sidecar and its row.
  bool MarkTrial(const SessionRow& session, const std::string& condition, int attempt, TrialStatus to,
                 std::string& error);
  // Keeps why the last statement failed (its message is gone once the
  // statement is finalised); false.
  bool Refused() {
    refused_code_ = ErrorCode(db_);
    refused_ = sqlite3_errmsg(db_);
    return false;
  }
  // The error of a refused insert, in words and as a kind.
  bool FailInsert(std::string& error, std::string_view what);
  bool InsertSubject(Subject& s);
  bool InsertSession(SessionRow& s);
  bool InsertTrial(int64_t session_id, TrialRow& t);
  // Inside a write: the attempts kept while the index was busy; `indexed`
  // gets those now in it, whose notes go after the commit.
  void IndexPending(std::vector<std::string>& indexed);
  // The tables are the store's; false with the damage said.
  bool SchemaIsOurs(std::string& error);
  // The attempt's files without the index, which stayed busy.
  bool SaveUnindexed(const SessionRow& session, const FinishedAttempt& a, TrialRow& row, std::string& error);

  // The one connection; null until OpenIndex opens it.
  sqlite3* db_ = nullptr;
  // How long SQLite waits for a lock before answering busy; Write also uses it for its locked
  // message.
  int busy_ms_ = kBusyTimeoutMs;
  // True while pending notes may exist; it makes every Write try IndexPending first, and becomes
  // false after a commit that took notes in, once no note is left.
  bool maybe_pending_ = false;
  // Filled by Refused and read by FailInsert and by callers that test for a constraint failure.
  int refused_code_ = SQLITE_OK;
  // The message that goes with refused_code_; ReplaceIndex also writes it into its report.
  std::string refused_;
};

// sqlite3_exec runs every statement in sql in turn and stops at the first error; its message is
// allocated by SQLite and freed here.
bool SqliteStore::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  const std::string path = Path(kDatabaseName);
  const int code = ErrorCode(db_);
  // The kind goes into last_error_ directly; Write and OpenIndex read it right after a failed Exec
  // to choose their answer.
  last_error_ = KindOf(code);
  // With no message from SQLite, a damaged file is called unreadable and other errors use the
  // generic text for the code.
  error = IsDamage(code) ? DamagedText(path, message ? message : "unreadable")
                         : "database error: " + Plainly(code, message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return false;
}

// Reads the connection's current error, so it must run before any other statement replaces it.
bool SqliteStore::Fail(std::string& error, std::string_view what) {
  const int rc = ErrorCode(db_);
  if (IsDamage(rc)) {
    error = DamagedText(Path(kDatabaseName), sqlite3_errmsg(db_));
    return Failed(StoreError::kDamaged);
  }
  error = std::string(what) + ": " + Plainly(rc, sqlite3_errmsg(db_));
  return Failed(KindOf(rc));
}

// Uses the error Refused saved, since the failing statement is already finalised by the time this
// runs.
bool SqliteStore::FailInsert(std::string& error, std::string_view what) {
  if (IsDamage(refused_code_)) {
    error = DamagedText(Path(kDatabaseName), refused_.c_str());
    return Failed(StoreError::kDamaged);
  }
  error = std::string(what) + ": " + Plainly(refused_code_, refused_);
  return Failed(KindOf(refused_code_));
}

template <typename Body>
bool SqliteStore::Write(std::string& error, Body body) {
  // Cleared first, so a write that succeeds leaves kNone whatever failed before.
  last_error_ = StoreError::kNone;
  if (read_only_) {
    error = "the store in " + dir_ + " is open for reading only";
    return Failed(StoreError::kReadOnly);
  }
  // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout, so two writers
  // never both read and then try to write.
  if (!Exec("BEGIN IMMEDIATE", error)) {
    if (last_error_ == StoreError::kBusy) {
      // The wait in whole seconds: a busy timeout of 5000 ms reads as 5 s.
      error = "the database " + Path(kDatabaseName) + " stayed locked by another program for more than " +
              std::to_string(busy_ms_ / 1000) + " s";
    }
    return false;
  }
  std::string e;
  std::vector<std::string> indexed;
  // Pending attempts go in the same transaction as the body, so their rows commit or roll back
  // together with it.
  if (maybe_pending_) IndexPending(indexed);
  // A rollback failure is ignored: the body's error is the one reported.
  if (!body(error)) {
    Exec("ROLLBACK", e);
    return false;
  }
  sistem_my::CrashPoint();
  // A failed COMMIT, for a full disk for example, leaves the transaction open, hence the rollback.
  if (!Exec("COMMIT", error)) {
    Exec("ROLLBACK", e);
    return false;
  }
  sistem_my::CrashPoint();
  // Notes are removed only after the commit; if the process stops in between, the next
  // IndexPending finds their rows already there and only drops the notes.
  for (const std::string& csv : indexed) RemovePending(dir_, csv);
  // Checked again only when some note was taken in, since a busy index may have left others
  // behind.
  if (!indexed.empty()) maybe_pending_ = !PendingTrials(dir_).empty();
  return true;
}

// Runs inside Write's transaction; a note whose session is unknown, whose path has fewer than two
// slashes or whose sidecar cannot be read is passed over and stays for a later write.
void SqliteStore::IndexPending(std::vector<std::string>& indexed) {
  for (const std::string& csv : PendingTrials(dir_)) {
    std::string problem;
    // Already indexed, for example when a commit went through but its notes were not removed: the
    // note only needs to go.
    Stmt known(db_, "SELECT 1 FROM trial WHERE csv = ?1");
    known.Bind(1, csv);
    if (known.Step()) {
      indexed.push_back(csv);
      continue;
    }
    // "trials/subject-<code>/<uid>/<file>.csv"
    const size_t slash = csv.rfind('/');
    // For "trials/subject-A1/U7/t.csv", slash is the last '/' and before the one ahead of it, so
    // uid becomes "U7".
    const size_t before = slash == std::string::npos ? std::string::npos : csv.rfind('/', slash - 1);
    if (before == std::string::npos) continue;
    const std::string uid = csv.substr(before + 1, slash - before - 1);
    Stmt q(db_, "SELECT id FROM session WHERE uid = ?1");
    q.Bind(1, uid);
    if (!q.Step()) continue;
    const int64_t session_id = q.Int(0);
    TrialRow row;
    if (!TrialFromSidecar(dir_, SidecarOf(csv), uid, false, row, problem, nullptr)) continue;
    std::string e;
    // A savepoint per attempt: a failed insert undoes only that attempt's partial rows, its trial
    // row or some of its measures, not the caller's transaction. If even the savepoint fails, the
    // pass ends and the rest waits.
    if (!Exec("SAVEPOINT pending", e)) return;
    if (InsertTrial(session_id, row)) {
      Exec("RELEASE pending", e);
      indexed.push_back(csv);
    } else {
      Exec("ROLLBACK TO pending", e);
      Exec("RELEASE pending", e);
    }
  }
}

bool SqliteStore::SchemaIsOurs(std::string& error) {
  const std::string path = Path(kDatabaseName);
  for (const auto& t : kTables) {
    Stmt q(db_, (std::string("PRAGMA table_info(") + t.table + ")").c_str());
    std::vector<std::string> have;
    while (q.Step()) have.push_back(q.Text(1));
    if (!q.Ok()) return Fail(error, "cannot check the database's tables");
    bool same = have.size() == t.columns.size();
    // Names are compared position by position, so a renamed, reordered, extra or missing column
    // all count as other columns.
    for (size_t i = 0; same && i < have.size(); ++i) same = have[i] == t.columns[i];
    if (!same) {
      error = DamagedText(path, (std::string("its table ") + t.table +
                                 (have.empty() ? " is missing" : " has other columns than this program's")).c_str());
      return Failed(StoreError::kDamaged);
    }
  }
  return true;
}

bool SqliteStore::OpenIndex(std::string& error, StoreError* why, StoreAccess access, bool rebuilding) {
  // Each failure of the open sets the caller's why, last_error_ and the text together.
  const auto fail = [&](StoreError e, std::string text) {
    if (why != nullptr) *why = e;
    last_error_ = e;
    error = std::move(text);
    return false;
  };
  const std::string path = Path(kDatabaseName);
  // A store opened for reading refuses every write in Write, before any lock is taken.
  read_only_ = access == StoreAccess::kRead;
  int rc = SQLITE_OK;
  if (read_only_) {
    // Read-only media take no -shm file: the database is then read as it
    // lies (immutable), without the journal.
    std::error_code ec;
    // No file means no store: a read-only open must not create one.
    if (!fs::is_regular_file(sistem_my::PathFromUtf8(path), ec)) {
      return fail(StoreError::kCannot, "no store in " + dir_ + " (no " + kDatabaseName + ")");
    }
    std::string reason;
    // Whether the data folder takes a new file, as the path check judges it; if not, the database
    // is opened immutable, so SQLite needs no -shm file there.
    const bool writable = sistem_my::CheckOutputPath(Path(".probe"), reason);
    std::string uri = sistem_my::SqliteFileUri(path);
    uri += writable ? "?mode=ro" : "?mode=ro&immutable=1";
    rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  } else {
    // CREATE makes an empty file on first use; version 0 and no tables below take it as a new
    // store.
    rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even on failure; its error, refined by ErrorCode, is more
    // precise than the bare code. The destructor closes that handle.
    if (db_ != nullptr) rc = ErrorCode(db_);
    return fail(KindOf(rc), "cannot open the database " + path + ": " + Plainly(rc, sqlite3_errstr(rc)));
  }
  // Extended codes, so ErrorCode sees I/O variants and the system error beside them.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_ms_);
  // A file opened for writing can still be read-only, through permissions or media, and SQLite
  // then reports it here rather than failing the open.
  if (!read_only_ && sqlite3_db_readonly(db_, "main") == 1) {
    return fail(StoreError::kReadOnly, "the store in " + dir_ +
                                           " takes no writes (read-only media or no permission); it can be read"
                                           " (history, export)");
  }
  // The version first, before anything may write to the file.
  int64_t version = 0;
  {
    Stmt q(db_, "PRAGMA user_version");
    if (q.Step()) version = q.Int(0);
    if (!q.Ok()) {
      rc = ErrorCode(db_);
      return fail(KindOf(rc), UnreadableText(path, rc, sqlite3_errmsg(db_)));
    }
  }
  // A newer schema is left untouched, not migrated back or checked against this program's tables.
  if (version > kSchemaVersion) {
    return fail(StoreError::kNewer, "the database " + path + " is of a newer plateconf (schema " +
                                        std::to_string(version) + ", this one knows " +
                                        std::to_string(kSchemaVersion) + "); left unchanged");
  }
  // Version 0 is both a new, empty file and any database without the store's version.
  if (version == 0) {
    // A database another program made is not taken over.
    Stmt q(db_, "SELECT count(*) FROM sqlite_master");
    const int64_t things = q.Step() ? q.Int(0) : 0;
    if (!q.Ok()) {
      rc = ErrorCode(db_);
      return fail(KindOf(rc), UnreadableText(path, rc, sqlite3_errmsg(db_)));
    }
    if (things > 0) return fail(StoreError::kDamaged, DamagedText(path, "it is not a plateconf database"));
    // A read-only open has nothing to read and cannot create the tables.
    if (read_only_) return fail(StoreError::kCannot, "no store in " + dir_ + " (the database is empty)");
  }
  std::string e;
  // WAL, synced at checkpoints; a page cache that holds a subject's history.
  if (!read_only_ && !Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
                           " PRAGMA cache_size=-32768;",
                           e)) {
    return fail(last_error_, e);
  }
  if (version < kSchemaVersion) {
    // The write lock serialises migrations: two programs opening an old file at once do not both
    // run the steps.
    if (!Exec("BEGIN IMMEDIATE", e)) return fail(last_error_, e);
    // Another process may have migrated meanwhile.
    {
      Stmt q(db_, "PRAGMA user_version");
      version = q.Step() ? q.Int(0) : version;
    }
    // From version 0 this runs steps 0 and 1, creating the tables; from version 1 only the empty
    // step.
    for (int64_t v = version; v < kSchemaVersion; ++v) {
      if (!Exec(kMigrations[v], e)) {
        const StoreError kind = last_error_;
        std::string r;
        Exec("ROLLBACK", r);
        return fail(kind, e);
      }
    }
    const std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    // The new version commits in the same transaction as the steps, so the file never holds new
    // tables under an old version or the reverse.
    if (!Exec(set.c_str(), e) || !Exec("COMMIT", e)) {
      const StoreError kind = last_error_;
      std::string r;
      Exec("ROLLBACK", r);
      return fail(kind, e);
    }
  }
  // Runs on every open, after any migration, so a file with the right version but other tables is
  // still refused.
  if (!SchemaIsOurs(e)) return fail(last_error_, e);
  // A damaged file shows at its first real read.
  bool empty = false;
  {
    Stmt q(db_, "SELECT NOT EXISTS(SELECT 1 FROM subject)");
    empty = q.Step() && q.Int(0) != 0;
    if (!q.Ok()) {
      rc = ErrorCode(db_);
      return fail(KindOf(rc), UnreadableText(path, rc, sqlite3_errmsg(db_)));
    }
  }
  // During a rebuild an empty index is expected, so the folder is not looked at.
  if (empty && !rebuilding) {
    // An index that lost everything (a new, empty or replaced file) while
    // the trial files are there is not an empty store.
    std::error_code ec;
    // An unreadable or missing trials folder ends the loop with no error: the store then opens as
    // empty.
    for (fs::directory_iterator it(sistem_my::PathFromUtf8(Path("trials")), ec), end; !ec && it != end;
         it.increment(ec)) {
      if (sistem_my::PathToUtf8(it->path().filename()).rfind("subject-", 0) == 0) {
        return fail(StoreError::kUnindexed, "the database " + path + " holds no subject while " + Path("trials") +
                                                " holds trial files; 'kvadctl db rebuild' indexes them");
      }
    }
  }
  // Left-over kinds from the checks above must not look like a failure of this open.
  last_error_ = StoreError::kNone;
  if (!read_only_ && !rebuilding && !PendingTrials(dir_).empty()) {
    // Attempts kept while the index was busy: taken now, or at the next
    // write when the index is still busy.
    maybe_pending_ = true;
    const int wait = busy_ms_;
    // The wait is capped so a locked index does not hold up the open: with 5000 ms the pass waits
    // at most 500 ms, then the old value comes back.
    SetBusyWait(std::min(wait, 500));
    std::string pending_error;
    // An empty body: Write itself runs IndexPending before it. A failure is forgotten;
    // maybe_pending_ stays true, so the next write tries again.
    if (!Write(pending_error, [](std::string&) { return true; })) last_error_ = StoreError::kNone;
    SetBusyWait(wait);
  }
  return true;
}

// ---- rows ---------------------------------------------------------------------------------------

bool SqliteStore::InsertSubject(Subject& s) {
  // Returns false through Refused with the error kept, so the caller can test refused_code_ for a
  // constraint failure.
  Stmt q(db_, "INSERT INTO subject(code, birth_year, sex, height_cm, mass_kg, created) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  // birth_year, height and mass of 0 are stored as NULL by BindOptional.
  q.Bind(1, s.code).BindOptional(2, s.birth_year).Bind(3, s.sex).BindOptional(4, s.height_cm)
      .BindOptional(5, s.mass_kg).Bind(6, s.created);
  if (!q.Run()) return Refused();
  // The new row's id, which the caller's Subject keeps.
  s.id = sqlite3_last_insert_rowid(db_);
  return true;
}

bool SqliteStore::InsertSession(SessionRow& s) {
  Stmt q(db_,
         "INSERT INTO session(uid, subject_id, protocol, protocol_title, protocol_text, started, folder)"
         " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  // The row's uid is UNIQUE, so a uid already indexed fails here as a constraint error.
  q.Bind(1, s.uid).Bind(2, s.subject_id).Bind(3, s.protocol).Bind(4, s.protocol_title).Bind(5, s.protocol_text)
      .Bind(6, s.started).Bind(7, s.folder);
  if (!q.Run()) return Refused();
  // The caller's session gets its new id.
  s.id = sqlite3_last_insert_rowid(db_);
  return true;
}

// A trial and its measures; false at the first statement that fails.
bool SqliteStore::InsertTrial(int64_t session_id, TrialRow& t) {
  // On failure this returns false with the rows already inserted still in place; only the caller's
  // rollback or savepoint removes them.
  Stmt q(db_,
         "INSERT INTO trial(session_id, condition, attempt, seq, status, csv, csv_size, csv_hash, json_size,"
         " json_hash, started, remark, skip_reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  // attempt and seq are widened to int64_t because an int fits both the int64_t and the double
  // overload, which would not compile.
  q.Bind(1, session_id).Bind(2, t.condition).Bind(3, int64_t{t.attempt}).Bind(4, int64_t{t.seq}).Bind(5, t.status);
  if (t.csv.empty()) {
    // A skip: no files, sizes or hashes.
    q.BindTextOrNull(6, {}).BindTextOrNull(7, {}).BindTextOrNull(8, {}).BindTextOrNull(9, {}).BindTextOrNull(10, {});
    q.BindTextOrNull(11, {});
  } else {
    q.Bind(6, t.csv).Bind(7, t.csv_size).Bind(8, t.csv_hash).Bind(9, t.json_size).Bind(10, t.json_hash)
        .Bind(11, t.started);
  }
  // Remark and skip reason are always texts, empty when absent, matching their NOT NULL columns.
  q.Bind(12, t.remark).Bind(13, t.skip_reason);
  if (!q.Run()) return Refused();
  // The trial's id, which every measure row refers to.
  t.id = sqlite3_last_insert_rowid(db_);
  t.session_id = session_id;
  // One statement for every measure, reset between rows.
  Stmt m(db_, "INSERT INTO measure(trial_id, name, value) VALUES(?1, ?2, ?3)");
  for (const auto& [name, value] : t.measures) {
    m.Reset();
    m.Bind(1, t.id).Bind(2, name).Bind(3, value);
    // The first measure that fails ends the insert; the trial row and earlier measures stay until
    // the caller rolls back.
    if (!m.Run()) return Refused();
  }
  return true;
}

// Looked up by uid, since a caller's SessionRow may hold no id or one from another index.
bool SqliteStore::SessionId(const SessionRow& s, int64_t& id, std::string& error) {
  Stmt q(db_, "SELECT id FROM session WHERE uid = ?1");
  q.Bind(1, s.uid);
  if (q.Step()) {
    id = q.Int(0);
    return true;
  }
  if (!q.Ok()) return Fail(error, "cannot read the session");
  error = "no session " + s.uid + " in the database";
  // A missing row is kNotFound, told apart from a read error by Ok().
  return Failed(StoreError::kNotFound);
}

// Both uses of ?1 share one binding. As an aggregate, the query yields one row even for a session
// with no trials, and coalesce makes that 0.
int SqliteStore::NextSeq(int64_t session_id, std::string& error) {
  // Also past the files of attempts the index does not have yet.
  Stmt q(db_, "SELECT coalesce(max(seq), 0), (SELECT folder FROM session WHERE id = ?1) FROM trial WHERE session_id = ?1");
  q.Bind(1, session_id);
  // With an index maximum of 3 and a last file numbered 5 in the folder, the next is 6; with
  // neither, 1.
  if (q.Step()) return std::max(static_cast<int>(q.Int(0)), LastSeqOnDisk(dir_, q.Text(1))) + 1;
  Fail(error, "cannot read the session");
  // 0 marks a failure, as real numbers start at 1.
  return 0;
}

// ---- subjects ------------------------------------------------------------------------------------

bool SqliteStore::AddSubject(Subject& s, std::string& error) {
  std::string why;
  // Checked before any lock is taken, so invalid input never waits on the database.
  if (!ValidSubjectCode(s.code, &why) || !ValidSubjectFields(s, &why)) {
    error = why;
    return Failed(StoreError::kInvalid);
  }
  // The row and the file in one transaction: a code another process took
  // is refused before its file could be overwritten; a crash after the file
  // leaves it for Rebuild.
  const bool ok = Write(error, [&](std::string& err) {
    // The row goes first: the code column is UNIQUE without regard to case, so a code another
    // process already took is refused before any file is written.
    if (InsertSubject(s)) {
      // A subject folder of the code in any letters, indexed or not, is never
      // written over.
      std::error_code ec;
      for (fs::directory_iterator it(sistem_my::PathFromUtf8(Path("trials")), ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::string name = sistem_my::PathToUtf8(it->path().filename());
        // The folder's name is "subject-" (8 characters) plus the code: code "ab1" matches folder
        // "subject-AB1", as 11 equals 3 plus 8 and letters are compared without case.
        if (name.size() == s.code.size() + 8 && name.rfind("subject-", 0) == 0 &&
            std::equal(s.code.begin(), s.code.end(), name.begin() + 8,
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); })) {
          // Returning false rolls back the row just inserted, so the index stays as it was.
          err = "the files of a subject " + name.substr(8) + " exist already in " + Path("trials") +
                " without their row; 'kvadctl db rebuild' indexes them";
          return Failed(StoreError::kExists);
        }
      }
      // The subject's file is written inside the transaction; if it fails, the row rolls back and
      // the error says whether the disk was full.
      return WriteFileAtomic(Path(SubjectFile(s.code)), SubjectJson(s), err) || Failed(FileFailure(err));
    }
    // A constraint failure is taken as the UNIQUE code already being in the index.
    if ((refused_code_ & 0xFF) == SQLITE_CONSTRAINT) {
      err = "a subject with the code " + s.code + " exists already";
      return Failed(StoreError::kExists);
    }
    return FailInsert(err, "cannot add the subject");
  });
  // The insert rolled back, so the id it set means nothing.
  if (!ok) s.id = 0;
  return ok;
}

std::vector<Subject> SqliteStore::Subjects(std::string& error) {
  std::vector<Subject> out;
  // ORDER BY uses the code column's collation, so codes sort without regard to case.
  Stmt q(db_, (std::string(kSubjectColumns) + " ORDER BY code").c_str());
  while (q.Step()) out.push_back(SubjectOf(q));
  if (!q.Ok()) Fail(error, "cannot list the subjects");
  return out;
}

std::optional<Subject> SqliteStore::FindSubject(std::string_view code, std::string& error) {
  // The comparison uses the column's case-blind collation, so "ab1" finds the subject "AB1".
  Stmt q(db_, (std::string(kSubjectColumns) + " WHERE code = ?1").c_str());
  q.Bind(1, code);
  if (q.Step()) return SubjectOf(q);
  // error is set only for a failed read; an unknown code just gives nullopt.
  if (!q.Ok()) Fail(error, "cannot read the subjects");
  return std::nullopt;
}

// ---- sessions ------------------------------------------------------------------------------------

bool SqliteStore::WriteSessionFile(const SessionRow& s, int64_t session_id, std::string& error) {
  SessionMarks marks;
  {
    // Skipped rows keep condition, attempt and reason, in the order of their sequence numbers.
    Stmt q(db_, "SELECT condition, attempt, skip_reason FROM trial WHERE session_id = ?1 AND status = 'skipped'"
                " ORDER BY seq");
    q.Bind(1, session_id);
    while (q.Step()) marks.skipped.push_back({q.Text(0), q.Int(1), q.Text(2)});
    if (!q.Ok()) return Fail(error, "cannot read the session");
  }
  {
    Stmt q(db_, "SELECT csv FROM trial WHERE session_id = ?1 AND status = 'repeated' ORDER BY seq");
    q.Bind(1, session_id);
    while (q.Step()) {
      const std::string csv = q.Text(0);
      // Only the file name after the last '/': "trials/subject-A/U/x.csv" gives "x.csv".
      marks.repeated.push_back(csv.substr(csv.rfind('/') + 1));
    }
    if (!q.Ok()) return Fail(error, "cannot read the session");
  }
  // Runs inside the caller's transaction, so a failed write rolls back the row change it
  // describes.
  if (!WriteFileAtomic(Path(s.folder + "/session.json"), SessionJson(s, marks), error)) {
    return Failed(FileFailure(error));
  }
  return true;
}

bool SqliteStore::BeginSession(const Subject& subject, const Protocol& p, const std::string& protocol_text,
                               const std::string& started, SessionRow& out, std::string& error) {
  // Both go into the folder name and uid, so they are checked before anything is made.
  if (!ValidSubjectCode(subject.code) || !ValidName(p.name)) {
    error = "invalid subject code or protocol name";
    return Failed(StoreError::kInvalid);
  }
  out = SessionRow();
  out.subject_id = subject.id;
  out.subject_code = subject.code;
  out.protocol = p.name;
  out.protocol_title = p.title;
  // The protocol text is cut at kProtocolMaxBytes bytes.
  out.protocol_text = protocol_text.substr(0, kProtocolMaxBytes);
  out.started = CleanText(started, 40);
  std::error_code ec;
  // A new uid until its folder does not exist yet, at most 20 tries; after that the last uid
  // stands.
  for (int tries = 0; tries < 20; ++tries) {
    out.uid = NewUid(out.started, p.name);
    out.folder = SessionFolder(subject.code, out.uid);
    if (!fs::exists(sistem_my::PathFromUtf8(Path(out.folder)), ec)) break;
  }
  const fs::path folder = sistem_my::PathFromUtf8(Path(out.folder));
  // The folder comes first, then the row, then session.json from the row, all inside the one
  // transaction.
  const bool ok = Write(error, [&](std::string& err) {
    if (!CreatePrivateFolders(Path(out.folder), err)) return Failed(FileFailure(err));
    sistem_my::CrashPoint();
    // The uid column is UNIQUE, so a uid another process just indexed fails here.
    if (!InsertSession(out)) return FailInsert(err, "cannot add the session");
    return WriteSessionFile(out, out.id, err);
  });
  if (!ok) {
    // Neither the row nor the folder stays.
    fs::remove_all(folder, ec);
    out.id = 0;
  }
  return ok;
}

std::vector<SessionRow> SqliteStore::Sessions(int64_t subject_id, std::string& error) {
  std::vector<SessionRow> out;
  // Ordered by the start text, with the id deciding between sessions of the same start.
  Stmt q(db_, (std::string(kSessionColumns) + " WHERE s.subject_id = ?1 ORDER BY s.started, s.id").c_str());
  q.Bind(1, subject_id);
  while (q.Step()) out.push_back(SessionOf(q));
  if (!q.Ok()) Fail(error, "cannot list the sessions");
  return out;
}

std::optional<SessionRow> SqliteStore::FindSession(std::string_view uid, std::string& error) {
  // One session by its uid; nullopt with error untouched when there is none.
  Stmt q(db_, (std::string(kSessionColumns) + " WHERE s.uid = ?1").c_str());
  q.Bind(1, uid);
  if (q.Step()) return SessionOf(q);
  if (!q.Ok()) Fail(error, "cannot read the sessions");
  return std::nullopt;
}

// Two passes: every trial row first, then the measures of each with one reused statement.
std::vector<TrialRow> SqliteStore::Trials(int64_t session_id, std::string& error) {
  std::vector<TrialRow> out;
  Stmt q(db_,
         "SELECT id, session_id, condition, attempt, seq, status, csv, csv_size, csv_hash, json_size, json_hash,"
         " started, remark, skip_reason FROM trial WHERE session_id = ?1 ORDER BY seq");
  q.Bind(1, session_id);
  while (q.Step()) {
    TrialRow t;
    t.id = q.Int(0);
    t.session_id = q.Int(1);
    t.condition = q.Text(2);
    t.attempt = static_cast<int>(q.Int(3));
    t.seq = static_cast<int>(q.Int(4));
    t.status = q.Text(5);
    t.csv = q.Text(6);
    t.csv_size = q.Int(7);
    t.csv_hash = q.Text(8);
    t.json_size = q.Int(9);
    t.json_hash = q.Text(10);
    t.started = q.Text(11);
    t.remark = q.Text(12);
    t.skip_reason = q.Text(13);
    out.push_back(std::move(t));
  }
  // On a read error the trials read so far are returned, without their measures.
  if (!q.Ok()) {
    Fail(error, "cannot list the trials");
    return out;
  }
  Stmt m(db_, "SELECT name, value FROM measure WHERE trial_id = ?1");
  for (TrialRow& t : out) {
    m.Reset();
    m.Bind(1, t.id);
    while (m.Step()) t.measures[m.Text(0)] = m.Real(1);
    if (!m.Ok()) {
      Fail(error, "cannot read the measures");
      // The first measure error ends the pass; later trials are returned without measures, with
      // error set.
      break;
    }
  }
  return out;
}

// ---- an attempt, a repeat, a skip -------------------------------------------------------------------

bool SqliteStore::SaveAttempt(const SessionRow& session, const FinishedAttempt& a, TrialRow& row, std::string& error) {
  // Checked before any lock is taken, so invalid input neither waits nor writes.
  if (!ValidName(a.conditions.condition) || a.conditions.attempt < 1 || !ValidUid(session.uid) ||
      !ValidSubjectCode(session.subject_code)) {
    error = "invalid condition, attempt or session";
    return Failed(StoreError::kInvalid);
  }
  // Whether trial files were written, which decides below between removing them and keeping the
  // attempt unindexed.
  bool files = false;
  const bool ok = Write(error, [&](std::string& err) {
    int64_t id = 0;
    if (!SessionId(session, id, err)) return false;
    // 0 means the read failed and err is already set.
    const int seq = NextSeq(id, err);
    if (seq == 0) return false;
    SessionRow s = session;
    s.id = id;
    // The files are written with the session's index id, and they fill row with the paths, sizes
    // and hashes the insert needs.
    if (!WriteTrialFiles(dir_, s, a, seq, row, err)) return Failed(FileFailure(err));
    files = true;
    return InsertTrial(id, row) || FailInsert(err, "cannot add the trial");
  });
  // The transaction rolled back, so the files it wrote would have no row; they go too.
  if (!ok && files) RemoveTrialFiles(dir_, row.csv);
  // Only a busy failure before any file was written, at BEGIN IMMEDIATE or the session lookup,
  // keeps the attempt as files; once files exist, they were already removed above.
  if (!ok && !files && last_error_ == StoreError::kBusy) return SaveUnindexed(session, a, row, error);
  return ok;
}

bool SqliteStore::SaveUnindexed(const SessionRow& session, const FinishedAttempt& a, TrialRow& row,
                                std::string& error) {
  // The lock message is kept as the start of whatever this returns.
  const std::string busy = error;
  std::string err;
  // The number past every one the index or the folder has; the folder's
  // files are what the next writer looks at too.
  int seq = LastSeqOnDisk(dir_, session.folder) + 1;
  {
    // A read outside any transaction, which WAL serves while another writer holds the lock; if it
    // fails, the folder's number stands.
    Stmt q(db_, "SELECT coalesce(max(t.seq), 0) FROM trial t JOIN session s ON s.id = t.session_id WHERE s.uid = ?1");
    q.Bind(1, session.uid);
    // A session with seq up to 4 in the index and 6 on disk gives 7.
    if (q.Step()) seq = std::max(seq, static_cast<int>(q.Int(0)) + 1);
  }
  // Files and note both, or neither: if either fails, the files that were written are removed.
  if (!WriteTrialFiles(dir_, session, a, seq, row, err) || !AddPending(dir_, row.csv, err)) {
    if (!row.csv.empty()) RemoveTrialFiles(dir_, row.csv);
    error = busy + "; the attempt could not be kept either: " + err;
    return Failed(StoreError::kBusy);
  }
  // id 0 tells the caller the row is not in the index yet.
  row.id = 0;
  maybe_pending_ = true;
  error = busy + ": the attempt is kept in " + Path(row.csv) +
          " and goes into the database when it is free (at the next attempt or the next start; 'kvadctl db"
          " rebuild' also takes it)";
  // A success with the kind kPending, so callers can tell the attempt waits for the index.
  last_error_ = StoreError::kPending;
  return true;
}

bool SqliteStore::MarkRepeated(const SessionRow& session, const std::string& condition, int attempt,
                               std::string& error) {
  // Same path as MarkKept; only the selected rows and the new status differ.
  return MarkTrial(session, condition, attempt, TrialStatus::kRepeated, error);
}

bool SqliteStore::MarkKept(const SessionRow& session, const std::string& condition, int attempt, std::string& error) {
  // Only an attempt whose status is flagged can become kept.
  return MarkTrial(session, condition, attempt, TrialStatus::kKept, error);
}

bool SqliteStore::MarkTrial(const SessionRow& session, const std::string& condition, int attempt, TrialStatus to,
                            std::string& error) {
  // Kept selects a flagged attempt; any other status selects a recorded one.
  const bool keep = to == TrialStatus::kKept;
  // csv is the chosen trial's file; former holds the sidecar as it was before the change, for
  // restoring it if the transaction fails.
  std::string csv, former;
  const bool ok = Write(error, [&](std::string& err) {
    int64_t id = 0;
    if (!SessionId(session, id, err)) return false;
    int64_t trial = 0;
    {
      // Kept: a flagged attempt; repeated: any recorded one.
      Stmt q(db_, keep ? "SELECT id, csv FROM trial WHERE session_id = ?1 AND condition = ?2 AND attempt = ?3"
                         " AND status = 'flagged' ORDER BY seq DESC LIMIT 1"
                       : "SELECT id, csv FROM trial WHERE session_id = ?1 AND condition = ?2 AND attempt = ?3"
                         " AND status IN ('done', 'flagged', 'kept') ORDER BY seq DESC LIMIT 1");
      // Binding the attempt as int64_t selects the integer overload.
      q.Bind(1, id).Bind(2, condition).Bind(3, int64_t{attempt});
      if (!q.Step()) {
        if (!q.Ok()) return Fail(err, "cannot read the session");
        err = "no " + std::string(keep ? "flagged" : "recorded") + " attempt " + std::to_string(attempt) + " of " +
              condition + (keep ? " to keep" : " to repeat");
        return Failed(StoreError::kNotFound);
      }
      // Only the latest attempt by sequence is changed, as the query's LIMIT 1 chooses it.
      trial = q.Int(0);
      csv = q.Text(1);
    }
    // The sidecar says it too, so the files alone give the same answer.
    int64_t json_size = 0;
    std::string json_hash;
    // The sidecar changes first and gives back its new size and hash, which the row below must
    // match.
    if (!SetSidecarStatus(dir_, csv, to, former, json_size, json_hash, err)) {
      // The sidecar was not rewritten, so there is nothing to restore.
      former.clear();
      return Failed(FileFailure(err));
    }
    sistem_my::CrashPoint();
    // Size and hash change together with the status, so the row still describes the rewritten
    // sidecar.
    Stmt u(db_, "UPDATE trial SET status = ?2, json_size = ?3, json_hash = ?4 WHERE id = ?1");
    u.Bind(1, trial).Bind(2, std::string_view(StatusName(to))).Bind(3, json_size).Bind(4, json_hash);
    if (!u.Run()) return Fail(err, "cannot mark the attempt");
    // The session's file lists repeated attempts, so it is rewritten after the status changes.
    return WriteSessionFile(session, id, err);
  });
  if (!ok && !former.empty()) {
    // The row stayed as it was: so does the sidecar.
    std::string e;
    // A restore failure is ignored: the transaction's error is what the caller gets.
    WriteFileAtomic(Path(SidecarOf(csv)), former, e);
  }
  return ok;
}

bool SqliteStore::SkipCondition(const SessionRow& session, const std::string& condition, int attempt,
                                const std::string& reason, std::string& error) {
  if (!ValidName(condition) || attempt < 1) {
    error = "invalid condition or attempt";
    return Failed(StoreError::kInvalid);
  }
  // The skip takes the next sequence number like a real attempt, so it has its place among the
  // attempts in order.
  return Write(error, [&](std::string& err) {
    int64_t id = 0;
    if (!SessionId(session, id, err)) return false;
    TrialRow t;
    t.condition = condition;
    t.attempt = attempt;
    t.seq = NextSeq(id, err);
    if (t.seq == 0) return false;
    t.status = StatusName(TrialStatus::kSkipped);
    // The reason is shortened to kMaxRemark.
    t.skip_reason = CleanText(reason, kMaxRemark);
    // A skip has no csv, so InsertTrial stores NULL for its files, sizes and hashes.
    if (!InsertTrial(id, t)) return FailInsert(err, "cannot record the skip");
    // The session's file lists skips, so it is rewritten in the same transaction.
    return WriteSessionFile(session, id, err);
  });
}

// ---- history ---------------------------------------------------------------------------------------
std::vector<Store::HistoryPoint> SqliteStore::History(int64_t subject_id, std::string_view protocol,
                                                std::string_view condition, std::string_view measure,
                                                std::string& error) {
  // One point per session, holding the measure of each of its counted attempts in attempt order.
  std::vector<HistoryPoint> out;
  // Only done and kept attempts count; flagged, repeated and skipped ones are never part of a
  // history.
  Stmt q(db_,
         "SELECT s.id, s.uid, s.protocol, s.protocol_title, s.started, s.folder, m.value, t.attempt"
         " FROM session s"
         " JOIN trial t ON t.session_id = s.id AND t.condition = ?3 AND t.status IN ('done', 'kept')"
         " JOIN measure m ON m.trial_id = t.id AND m.name = ?4"
         " WHERE s.subject_id = ?1 AND s.protocol = ?2"
         " ORDER BY s.started, s.id, t.attempt, t.seq");
  q.Bind(1, subject_id).Bind(2, protocol).Bind(3, condition).Bind(4, measure);
  while (q.Step()) {
    const int64_t id = q.Int(0);
    // Rows arrive ordered by session, so a new point starts whenever the id changes: session 7
    // with attempts 1 and 2 gives one point with two values.
    if (out.empty() || out.back().session.id != id) {
      HistoryPoint p;
      p.session.id = id;
      p.session.uid = q.Text(1);
      p.session.subject_id = subject_id;
      p.session.protocol = q.Text(2);
      p.session.protocol_title = q.Text(3);
      p.session.started = q.Text(4);
      p.session.folder = q.Text(5);
      out.push_back(std::move(p));
    }
    // A NULL value becomes NaN, so the point keeps a place for that attempt.
    out.back().values.push_back(q.Real(6));
  }
  if (!q.Ok()) Fail(error, "cannot read the history");
  return out;
}

// One row per counted attempt across all the subject's protocols and conditions, in sequence order
// within each session.
std::vector<Store::HistoryRow> SqliteStore::HistoryRows(int64_t subject_id, std::string_view measure, std::string& error) {
  std::vector<HistoryRow> out;
  Stmt q(db_,
         "SELECT s.id, s.uid, s.protocol, s.protocol_title, s.started, s.folder, t.condition, t.attempt, m.value"
         " FROM session s"
         " JOIN trial t ON t.session_id = s.id AND t.status IN ('done', 'kept')"
         " JOIN measure m ON m.trial_id = t.id AND m.name = ?2"
         " WHERE s.subject_id = ?1"
         " ORDER BY s.started, s.id, t.seq");
  q.Bind(1, subject_id).Bind(2, measure);
  while (q.Step()) {
    HistoryRow r;
    r.session_id = q.Int(0);
    // Rows of one session arrive together, so its texts are copied from the row before rather than
    // read again.
    if (!out.empty() && out.back().session_id == r.session_id) {
      // Same session: share its texts.
      r.uid = out.back().uid;
      r.protocol = out.back().protocol;
      r.protocol_title = out.back().protocol_title;
      r.started = out.back().started;
      r.folder = out.back().folder;
    } else {
      r.uid = q.Text(1);
      r.protocol = q.Text(2);
      r.protocol_title = q.Text(3);
      r.started = q.Text(4);
      r.folder = q.Text(5);
    }
    r.condition = q.Text(6);
    r.attempt = static_cast<int>(q.Int(7));
    r.value = q.Real(8);
    out.push_back(std::move(r));
  }
  if (!q.Ok()) Fail(error, "cannot read the history");
  return out;
}

// One pair per protocol the subject used: its name and the text of its latest session, by start
// and then id. Protocols come in the order of their first session, then by name.
std::vector<std::pair<std::string, std::string>> SqliteStore::SubjectProtocols(int64_t subject_id, std::string& error) {
  std::vector<std::pair<std::string, std::string>> out;
  Stmt q(db_,
         "SELECT s.protocol, s.protocol_text FROM session s WHERE s.subject_id = ?1 AND s.id ="
         " (SELECT x.id FROM session x WHERE x.subject_id = ?1 AND x.protocol = s.protocol ORDER BY x.started DESC,"
         " x.id DESC LIMIT 1)"
         " ORDER BY (SELECT min(y.started) FROM session y WHERE y.subject_id = ?1 AND y.protocol = s.protocol), s.protocol");
  q.Bind(1, subject_id);
  while (q.Step()) out.emplace_back(q.Text(0), q.Text(1));
  if (!q.Ok()) Fail(error, "cannot read the sessions");
  return out;
}

// Conditions with counted attempts in the subject's sessions of the protocol. The order is by the
// smallest sequence number seen across all those sessions, then name: one first recorded at seq 1
// comes before one whose earliest is 3.
std::vector<std::string> SqliteStore::HistoryConditions(int64_t subject_id, std::string_view protocol, std::string& error) {
  std::vector<std::string> out;
  Stmt q(db_,
         "SELECT t.condition, min(t.seq) FROM session s JOIN trial t ON t.session_id = s.id"
         " AND t.status IN ('done', 'kept')"
         " WHERE s.subject_id = ?1 AND s.protocol = ?2 GROUP BY t.condition ORDER BY min(t.seq), t.condition");
  q.Bind(1, subject_id).Bind(2, protocol);
  while (q.Step()) out.push_back(q.Text(0));
  if (!q.Ok()) Fail(error, "cannot read the history");
  return out;
}


// ---- check and rebuild ---------------------------------------------------------------------------

bool SqliteStore::Indexed(IndexedStore& out, std::string& error) {
  {
    // Each list is sorted, as the comparison with the files expects.
    Stmt q(db_, "SELECT code FROM subject ORDER BY code");
    while (q.Step()) out.subjects.push_back(q.Text(0));
    if (!q.Ok()) return Fail(error, "cannot read the subjects");
  }
  {
    Stmt q(db_, "SELECT folder FROM session ORDER BY folder");
    while (q.Step()) out.sessions.push_back(q.Text(0));
    if (!q.Ok()) return Fail(error, "cannot read the sessions");
  }
  // Skips have no csv and are left out: they have no files to compare.
  Stmt q(db_, "SELECT csv, csv_size, csv_hash, json_size, json_hash FROM trial WHERE csv IS NOT NULL ORDER BY id");
  while (q.Step()) out.trials.push_back({q.Text(0), q.Int(1), q.Text(2), q.Int(3), q.Text(4)});
  if (!q.Ok()) return Fail(error, "cannot read the trials");
  return true;
}

// Inside one Write, so any failure before the commit leaves the old index whole.
bool SqliteStore::ReplaceIndex(const std::vector<TreeSubject>& tree, RebuildReport& report, std::string& error) {
  return Write(error, [&](std::string& err) {
    // Deleted children first, so the foreign keys never see a row whose parent is gone.
    if (!Exec("DELETE FROM measure; DELETE FROM trial; DELETE FROM session; DELETE FROM subject;", err)) return false;
    for (const TreeSubject& ts : tree) {
      Subject subject = ts.subject;
      const std::string rel_subject = "trials/subject-" + subject.code;
      // A refused subject is reported and its sessions are not indexed at all.
      if (!InsertSubject(subject)) {
        report.problems.push_back(rel_subject + ": " + refused_);
        continue;
      }
      ++report.subjects;
      for (const TreeSession& tss : ts.sessions) {
        SessionRow session = tss.session;
        session.subject_id = subject.id;
        // A refused session is reported and its trials are left out.
        if (!InsertSession(session)) {
          report.problems.push_back(session.folder + ": " + refused_);
          continue;
        }
        ++report.sessions;
        // A copy, since InsertTrial sets its id and session.
        for (TrialRow t : tss.trials) {
          // One trial all or nothing: its row and every measure.
          std::string e;
          // A failed savepoint, rollback or release ends the whole rebuild, which Write then rolls
          // back.
          if (!Exec("SAVEPOINT trial", e)) return false;
          if (!InsertTrial(session.id, t)) {
            report.problems.push_back((t.csv.empty() ? session.folder + " (skip of " + t.condition + ")" : SidecarOf(t.csv)) +
                                      ": " + refused_ + "; left out");
            if (!Exec("ROLLBACK TO trial", e) || !Exec("RELEASE trial", e)) return false;
            continue;
          }
          if (!Exec("RELEASE trial", e)) return false;
          // Skips are inserted but not counted as trials.
          if (t.status != StatusName(TrialStatus::kSkipped)) ++report.trials;
        }
      }
    }
    return true;
  });
}

}  // namespace

// ---- opening ------------------------------------------------------------------------------------

std::unique_ptr<Store> OpenSqliteStore(const std::string& data_dir, std::string& error, StoreError* why,
                                       StoreAccess access, bool rebuilding) {
  // Cleared first, so a caller sees kNone on success.
  if (why != nullptr) *why = StoreError::kNone;
  // Failures found here are always kCannot; OpenIndex sets why on its own.
  const auto fail = [&](std::string text) -> std::unique_ptr<Store> {
    if (why != nullptr) *why = StoreError::kCannot;
    error = std::move(text);
    return nullptr;
  };
  if (data_dir.empty()) return fail("no data folder");
  std::error_code ec;
  const fs::path dir = sistem_my::PathFromUtf8(data_dir);
  if (access == StoreAccess::kWrite) {
    // A writer makes the data folder when it is missing; a reader never does.
    if (!CreatePrivateFolders(data_dir, error)) return fail(error);
#ifndef _WIN32
    // Health data: the folder and everything in it private to the user; an
    // older store is tightened once, at its first open by this program.
    struct stat st {};
    // Any group or other permission bit (077) makes the whole tree private again.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) MakePrivateTree(data_dir);
    // SQLite makes its -wal and -shm files with the database's mode.
    const fs::path db = dir / kDatabaseName;
    // The database file is created with mode 0600 before SQLite opens it, so the journal files it
    // makes take that mode too; an existing file keeps its mode.
    const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    // Tightens the database and any existing journals left from before.
    for (const char* tail : {"", "-wal", "-shm"}) {
      fs::path f = db;
      f += tail;
      if (::stat(f.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(f.c_str(), 0600);
    }
#endif
  }
  // Checked after any creation, so a reader with no folder fails here.
  if (!fs::is_directory(dir, ec)) return fail("no data folder " + data_dir);
  auto s = std::make_unique<SqliteStore>(data_dir);
  // OpenIndex has already set error and why; the store is destroyed, closing any handle it opened.
  if (!s->OpenIndex(error, why, access, rebuilding)) return nullptr;
  return s;
}

// Renames the index to the first free name of the form <db>.damaged-N, with N from 1 to 999, so a
// rebuild can make a new one.
bool MoveSqliteIndexAside(const std::string& data_dir, std::string& moved_to, std::string& error) {
  // Keep the damaged file (and its journal) under another name.
  const fs::path db = sistem_my::PathFromUtf8(data_dir) / kDatabaseName;
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = db;
    aside += ".damaged-" + std::to_string(n);
    if (fs::exists(aside, ec)) continue;
    // The journals move only after the database did, so a failure here leaves them beside the
    // original.
    fs::rename(db, aside, ec);
    if (ec) {
      error = "cannot move the damaged database aside: " + ec.message();
      return false;
    }
    for (const char* tail : {"-wal", "-shm"}) {
      fs::path j = db, ja = aside;
      j += tail;
      ja += tail;
      // Journal renames are not checked: moved_to only names the database.
      if (fs::exists(j, ec)) fs::rename(j, ja, ec);
    }
    moved_to = sistem_my::PathToUtf8(aside);
    return true;
  }
  // Every name up to 999 is taken.
  error = "cannot move the damaged database aside: too many kept already";
  return false;
}

}  // namespace clinic
