#include "clinic/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "clinic/files.h"
#include "clinic/json.h"
#include "general_var/general_var.h"
#include "general_var/settings_folder.h"
#include "sistem_my/sistem_my.h"

#ifndef PLATECONF_VERSION_TEXT
#define PLATECONF_VERSION_TEXT "unknown"
#endif

namespace clinic {

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Longest remark and skip reason kept (bytes).
constexpr size_t kMaxRemark = 200;
// Files above this are no sidecar of ours.
constexpr size_t kMaxSidecarBytes = size_t{1} << 20;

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
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

// A prepared statement, finalised at the end of its scope.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool Ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }
  int Code() const { return rc_; }
  Stmt& Bind(int i, int64_t v) {
    if (Ok()) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, double v) {
    if (Ok()) rc_ = std::isfinite(v) ? sqlite3_bind_double(s_, i, v) : sqlite3_bind_null(s_, i);
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    if (Ok()) rc_ = sqlite3_bind_text(s_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindOptional(int i, double v) {  // 0: NULL
    if (Ok()) rc_ = v != 0 && std::isfinite(v) ? sqlite3_bind_double(s_, i, v) : sqlite3_bind_null(s_, i);
    return *this;
  }
  // True while there is a row; Ok() tells an error from the end.
  bool Step() {
    if (!Ok() || s_ == nullptr) return false;
    rc_ = sqlite3_step(s_);
    return rc_ == SQLITE_ROW;
  }
  bool Run() {
    Step();
    return rc_ == SQLITE_DONE || rc_ == SQLITE_ROW;
  }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    rc_ = SQLITE_OK;
  }
  int64_t Int(int c) const { return sqlite3_column_int64(s_, c); }
  double Real(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL ? kNaN : sqlite3_column_double(s_, c); }
  double RealOr0(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL ? 0 : sqlite3_column_double(s_, c); }
  std::string Text(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_OK;
};

bool IsDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string DamagedText(const std::string& path, const char* why) {
  return "the database " + path + " is damaged (" + why +
         "); 'kvadctl db rebuild' recreates it from the trial files";
}

std::string Clean(std::string_view text, size_t max) {
  std::string out;
  for (char c : text.substr(0, max)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  return out;
}

std::string NewUid(const std::string& started, const std::string& protocol) {
  std::string stamp;
  for (char c : started) {
    if (c >= '0' && c <= '9') stamp += c;
  }
  stamp.resize(14, '0');
  std::random_device rd;
  char tail[8];
  std::snprintf(tail, sizeof tail, "%04x", static_cast<unsigned>(rd() & 0xFFFF));
  return stamp.substr(0, 8) + "-" + stamp.substr(8) + "-" + protocol + "-" + tail;
}

bool ValidUid(std::string_view uid) {
  if (uid.empty() || uid.size() > 80) return false;
  return std::all_of(uid.begin(), uid.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         }) && uid.front() != '-';
}

std::string SubjectJson(const Subject& s) {
  std::string o = "{\"format\":\"plateconf-subject\",\"code\":";
  balance::AppendJsonString(o, s.code);
  o += ",\"birth_year\":";
  balance::AppendNumber(o, s.birth_year);
  o += ",\"sex\":";
  balance::AppendJsonString(o, s.sex);
  o += ",\"height_cm\":";
  balance::AppendNumber(o, s.height_cm);
  o += ",\"mass_kg\":";
  balance::AppendNumber(o, s.mass_kg);
  o += ",\"created\":";
  balance::AppendJsonString(o, s.created);
  o += "}\n";
  return o;
}

bool SubjectFromJson(const JsonValue& v, Subject& s) {
  s.code = v["code"].String();
  s.birth_year = static_cast<int>(v["birth_year"].Number(0));
  s.sex = v["sex"].String();
  s.height_cm = v["height_cm"].Number(0);
  s.mass_kg = v["mass_kg"].Number(0);
  s.created = Clean(v["created"].String(), 40);
  return ValidSubjectCode(s.code) && ValidSubjectFields(s);
}

const char* TaskWord(Task t) { return t == Task::kLos ? "los" : "sway"; }

// The row of a subject or a session; the new id is set. False on a database
// error (sqlite3_errmsg tells).
bool InsertSubject(sqlite3* db, Subject& s) {
  Stmt q(db, "INSERT INTO subject(code, birth_year, sex, height_cm, mass_kg, created) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  q.Bind(1, s.code).BindOptional(2, s.birth_year).Bind(3, s.sex).BindOptional(4, s.height_cm)
      .BindOptional(5, s.mass_kg).Bind(6, s.created);
  if (!q.Run()) return false;
  s.id = sqlite3_last_insert_rowid(db);
  return true;
}

bool InsertSession(sqlite3* db, SessionRow& s) {
  Stmt q(db,
         "INSERT INTO session(uid, subject_id, protocol, protocol_title, protocol_text, started, folder)"
         " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  q.Bind(1, s.uid).Bind(2, s.subject_id).Bind(3, s.protocol).Bind(4, s.protocol_title).Bind(5, s.protocol_text)
      .Bind(6, s.started).Bind(7, s.folder);
  if (!q.Run()) return false;
  s.id = sqlite3_last_insert_rowid(db);
  return true;
}

TrialContext ContextOf(const TrialConditions& c) {
  TrialContext ctx;
  ctx.task = c.task;
  ctx.Xmin = c.Xmin;
  ctx.Xmax = c.Xmax;
  ctx.Ymin = c.Ymin;
  ctx.Ymax = c.Ymax;
  ctx.targets = c.targets;
  ctx.options = c.options;
  return ctx;
}

// The "clinic" member of a trial's sidecar.
std::string ClinicJson(const SessionRow& session, const TrialConditions& c, int seq, const MeasureMap& m,
                       size_t csv_size, const std::string& csv_hash) {
  std::string o = "\"clinic\":{\"subject\":";
  balance::AppendJsonString(o, session.subject_code);
  o += ",\"session\":";
  balance::AppendJsonString(o, session.uid);
  o += ",\"protocol\":";
  balance::AppendJsonString(o, session.protocol);
  o += ",\"condition\":";
  balance::AppendJsonString(o, c.condition);
  o += ",\"attempt\":" + std::to_string(c.attempt) + ",\"seq\":" + std::to_string(seq);
  o += ",\"task\":\"" + std::string(TaskWord(c.task)) + "\",\"stance\":";
  balance::AppendJsonString(o, c.stance);
  o += std::string(",\"surface\":\"") + (c.foam ? "foam" : "firm") + "\",\"eyes\":\"" +
       (c.eyes_closed ? "closed" : "open") + "\",\"fixation_m\":";
  balance::AppendNumber(o, c.fixation_m);
  o += ",\"remark\":";
  balance::AppendJsonString(o, c.remark);
  o += ",\"program\":";
  balance::AppendJsonString(o, ProgramVersion());
  o += ",\"analysis\":{\"filter\":\"" + std::string(balance::FilterName(c.options.filter)) + "\",\"ellipse\":\"" +
       balance::EllipseMethodName(c.options.ellipse) + "\",\"from_s\":";
  balance::AppendNumber(o, c.options.from_s);
  o += ",\"to_s\":";
  balance::AppendNumber(o, c.options.to_s);
  o += "},\"layout\":{\"Xmin\":";
  balance::AppendNumber(o, c.Xmin);
  o += ",\"Xmax\":";
  balance::AppendNumber(o, c.Xmax);
  o += ",\"Ymin\":";
  balance::AppendNumber(o, c.Ymin);
  o += ",\"Ymax\":";
  balance::AppendNumber(o, c.Ymax);
  o += "},\"targets\":[";
  for (size_t i = 0; i < c.targets.size(); ++i) {
    const LosTarget& t = c.targets[i];
    o += i ? "," : "";
    o += "{\"direction\":" + std::to_string(t.direction) + ",\"x_mm\":";
    balance::AppendNumber(o, t.x_mm);
    o += ",\"y_mm\":";
    balance::AppendNumber(o, t.y_mm);
    o += ",\"shown_ms\":";
    balance::AppendNumber(o, t.shown_ms);
    o += ",\"hidden_ms\":";
    balance::AppendNumber(o, t.hidden_ms);
    o += "}";
  }
  o += "],\"csv_size\":" + std::to_string(csv_size) + ",\"csv_hash\":\"" + csv_hash + "\",\"measures\":{";
  bool first = true;
  for (const auto& [name, value] : m) {
    o += first ? "" : ",";
    first = false;
    balance::AppendJsonString(o, name);
    o += ':';
    balance::AppendNumber(o, value);
  }
  o += "}}";
  return o;
}

// What a sidecar's "clinic" member and the rest of it tell.
bool ConditionsFromSidecar(const JsonValue& root, TrialConditions& c) {
  const JsonValue& k = root["clinic"];
  if (!k.IsObject()) return false;
  c.condition = k["condition"].String();
  c.attempt = static_cast<int>(k["attempt"].Number(0));
  c.stance = Clean(k["stance"].String(), 40);
  c.foam = k["surface"].String() == "foam";
  c.eyes_closed = k["eyes"].String() == "closed";
  c.fixation_m = k["fixation_m"].Number(0);
  c.remark = Clean(k["remark"].String(), kMaxRemark);
  c.device = Clean(root["device"].String(), 200);
  c.serial = Clean(root["serial"].String(), 64);
  c.firmware = Clean(root["firmware"].String(), 64);
  c.start_time = Clean(root["start_time"].String(), 40);
  c.seconds = root["seconds"].Number(0);
  const JsonValue& a = k["analysis"];
  if (!balance::ParseFilter(a["filter"].String("lowpass"), c.options.filter)) c.options.filter = balance::Filter::kLowpass;
  if (!balance::ParseEllipseMethod(a["ellipse"].String("prediction"), c.options.ellipse)) {
    c.options.ellipse = balance::EllipseMethod::kPrediction;
  }
  c.options.from_s = a["from_s"].Number(kNaN);
  c.options.to_s = a["to_s"].Number(kNaN);
  const JsonValue& l = k["layout"];
  c.Xmin = l["Xmin"].Number(0);
  c.Xmax = l["Xmax"].Number(0);
  c.Ymin = l["Ymin"].Number(0);
  c.Ymax = l["Ymax"].Number(0);
  c.task = k["task"].String() == "los" ? Task::kLos : Task::kSway;
  c.targets.clear();
  for (const JsonValue& t : k["targets"].Items()) {
    if (c.targets.size() >= 64) break;
    LosTarget target;
    target.direction = static_cast<int>(t["direction"].Number(-1));
    target.x_mm = t["x_mm"].Number(0);
    target.y_mm = t["y_mm"].Number(0);
    target.shown_ms = t["shown_ms"].Number(0);
    target.hidden_ms = t["hidden_ms"].Number(0);
    c.targets.push_back(target);
  }
  return ValidName(c.condition) && c.attempt >= 1 && c.attempt <= 1000;
}

std::string Relative(const std::string& subject_code, const std::string& uid, const std::string& file = {}) {
  std::string r = "trials/subject-" + subject_code + "/" + uid;
  if (!file.empty()) r += "/" + file;
  return r;
}

}  // namespace

// ---- free functions -----------------------------------------------------------------

std::string ProgramVersion() { return std::string("plateconf ") + PLATECONF_VERSION_TEXT; }

std::string HashText(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool ValidSubjectCode(std::string_view code, std::string* why) {
  const auto no = [&](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (code.empty()) return no("the subject code is empty");
  if (code.size() > 40) return no("the subject code is longer than 40 characters");
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return no("a subject code holds only letters A-Z, digits, '-', '_' and '.'");
  }
  if (code.front() == '-' || code.front() == '.') return no("a subject code starts with a letter, a digit or '_'");
  return true;
}

bool ValidSubjectFields(const Subject& s, std::string* why) {
  const auto no = [&](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (s.birth_year != 0 && (s.birth_year < 1900 || s.birth_year > 2100)) return no("year of birth must be 1900-2100");
  if (!s.sex.empty() && s.sex != "female" && s.sex != "male" && s.sex != "other") {
    return no("sex must be female, male or other");
  }
  if (s.height_cm != 0 && !(s.height_cm >= 40 && s.height_cm <= 250)) return no("height must be 40-250 cm");
  if (s.mass_kg != 0 && !(s.mass_kg >= 10 && s.mass_kg <= 400)) return no("body mass must be 10-400 kg");
  return true;
}

DataFolderInput DataFolderInputOf(const std::string& option) {
  DataFolderInput in;
  in.option = option;
  const general_var::TSettingsFolderInput s = general_var::SettingsFolderInput(0, nullptr);
  in.home = s.home;
#ifdef _WIN32
  in.windows = true;
  if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA")) in.localappdata = sistem_my::PathToUtf8(fs::path(v));
#else
  if (const char* v = std::getenv("XDG_DATA_HOME")) in.xdg_data_home = v;
#endif
  return in;
}

std::string ChooseDataFolder(const DataFolderInput& in) {
  if (!in.option.empty()) return in.option;
  if (in.windows) {
    if (!in.localappdata.empty()) return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(in.localappdata) / "plateconf");
    return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(in.home) / "AppData" / "Local" / "plateconf");
  }
  if (!in.xdg_data_home.empty() && in.xdg_data_home.front() == '/') return in.xdg_data_home + "/plateconf";
  return in.home + "/.local/share/plateconf";
}

std::string ShippedProtocolFolder(const std::string& program_folder) {
  const fs::path folder = sistem_my::PathFromUtf8(program_folder).lexically_normal();
  const fs::path bin = folder.has_filename() ? folder : folder.parent_path();
  std::error_code ec;
  const fs::path installed = bin.parent_path() / "share" / "plateconf" / "protocols";
  if (bin.filename() == "bin" && fs::is_directory(installed, ec)) return sistem_my::PathToUtf8(installed);
  const fs::path beside = bin / "protocols";
  if (fs::is_directory(beside, ec)) return sistem_my::PathToUtf8(beside);
  return {};
}

std::vector<std::string> ProtocolFolders(const std::string& data_dir) {
  return {ShippedProtocolFolder(general_var::ProgramFileFolder()),
          sistem_my::PathToUtf8(sistem_my::PathFromUtf8(data_dir) / "protocols")};
}

// ---- opening -----------------------------------------------------------------------------

Store::~Store() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::string Store::Path(std::string_view relative) const {
  return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(dir_) / sistem_my::PathFromUtf8(relative));
}

bool Store::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  const std::string path = Path(kDatabaseName);
  error = IsDamage(rc) ? DamagedText(path, message ? message : "unreadable")
                       : std::string("database error: ") + (message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return false;
}

bool Store::Fail(std::string& error, std::string_view what) const {
  const int rc = sqlite3_extended_errcode(db_);
  if (IsDamage(rc)) error = DamagedText(Path(kDatabaseName), sqlite3_errmsg(db_));
  else error = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

std::unique_ptr<Store> Store::Open(const std::string& data_dir, std::string& error, OpenError* why) {
  const auto fail = [&](OpenError e, std::string text) -> std::unique_ptr<Store> {
    if (why != nullptr) *why = e;
    error = std::move(text);
    return nullptr;
  };
  if (why != nullptr) *why = OpenError::kNone;
  if (data_dir.empty()) return fail(OpenError::kCannot, "no data folder");
  std::error_code ec;
  const fs::path dir = sistem_my::PathFromUtf8(data_dir);
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return fail(OpenError::kCannot, "cannot create the data folder " + data_dir);
  std::unique_ptr<Store> s(new Store());
  s->dir_ = data_dir;
  const std::string path = s->Path(kDatabaseName);
  int rc = sqlite3_open_v2(path.c_str(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    return fail(IsDamage(rc) ? OpenError::kDamaged : OpenError::kCannot,
                "cannot open the database " + path + ": " + sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(s->db_, 1);
  sqlite3_busy_timeout(s->db_, kBusyTimeoutMs);
  // The version first, before anything may write to the file.
  int64_t version = 0;
  {
    Stmt q(s->db_, "PRAGMA user_version");
    if (q.Step()) version = q.Int(0);
    if (!q.Ok()) {
      rc = sqlite3_extended_errcode(s->db_);
      if (IsDamage(rc)) return fail(OpenError::kDamaged, DamagedText(path, sqlite3_errmsg(s->db_)));
      return fail(OpenError::kCannot, "cannot read the database " + path + ": " + sqlite3_errmsg(s->db_));
    }
  }
  if (version > kSchemaVersion) {
    return fail(OpenError::kNewer, "the database " + path + " is of a newer plateconf (schema " +
                                       std::to_string(version) + ", this one knows " + std::to_string(kSchemaVersion) +
                                       "); left unchanged");
  }
  std::string e;
  // WAL, synced at checkpoints; a page cache that holds a subject's history.
  if (!s->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
               " PRAGMA cache_size=-32768;",
               e)) {
    return fail(e.find("damaged") != std::string::npos ? OpenError::kDamaged : OpenError::kCannot, e);
  }
  if (version < kSchemaVersion) {
    if (!s->Exec("BEGIN IMMEDIATE", e)) return fail(OpenError::kCannot, e);
    // Another process may have migrated meanwhile.
    {
      Stmt q(s->db_, "PRAGMA user_version");
      version = q.Step() ? q.Int(0) : version;
    }
    for (int64_t v = version; v < kSchemaVersion; ++v) {
      if (!s->Exec(kMigrations[v], e)) {
        s->Exec("ROLLBACK", error);
        return fail(e.find("damaged") != std::string::npos ? OpenError::kDamaged : OpenError::kCannot, e);
      }
    }
    const std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    if (!s->Exec(set.c_str(), e) || !s->Exec("COMMIT", e)) {
      s->Exec("ROLLBACK", error);
      return fail(OpenError::kCannot, e);
    }
  }
  // A damaged file shows at its first real read.
  {
    Stmt q(s->db_, "SELECT count(*) FROM subject");
    q.Step();
    if (!q.Ok()) {
      rc = sqlite3_extended_errcode(s->db_);
      return fail(IsDamage(rc) ? OpenError::kDamaged : OpenError::kCannot,
                  IsDamage(rc) ? DamagedText(path, sqlite3_errmsg(s->db_))
                               : "cannot read the database " + path + ": " + sqlite3_errmsg(s->db_));
    }
  }
  return s;
}

// ---- subjects -------------------------------------------------------------------------------

bool Store::AddSubject(Subject& s, std::string& error) {
  std::string why;
  if (!ValidSubjectCode(s.code, &why) || !ValidSubjectFields(s, &why)) {
    error = why;
    return false;
  }
  std::string e;
  if (FindSubject(s.code, e)) {
    error = "a subject with the code " + s.code + " exists already";
    return false;
  }
  if (!e.empty()) {
    error = e;
    return false;
  }
  // The row and the file in one transaction: a code another process took
  // meanwhile is refused before its file could be overwritten; a crash
  // after the file leaves it for Rebuild.
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  if (!InsertSubject(db_, s)) {
    const bool taken = (sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_CONSTRAINT;
    if (!taken) Fail(error, "cannot add the subject");
    Exec("ROLLBACK", e);
    if (taken) error = "a subject with the code " + s.code + " exists already";
    return false;
  }
  if (!WriteFileAtomic(Path("trials/subject-" + s.code + "/subject.json"), SubjectJson(s), error) ||
      !Exec("COMMIT", error)) {
    Exec("ROLLBACK", e);
    s.id = 0;
    return false;
  }
  return true;
}

namespace {
const char kSubjectColumns[] = "SELECT id, code, birth_year, sex, height_cm, mass_kg, created FROM subject";
Subject SubjectOf(const Stmt& q) {
  Subject s;
  s.id = q.Int(0);
  s.code = q.Text(1);
  s.birth_year = static_cast<int>(q.Int(2));
  s.sex = q.Text(3);
  s.height_cm = q.RealOr0(4);
  s.mass_kg = q.RealOr0(5);
  s.created = q.Text(6);
  return s;
}
}  // namespace

std::vector<Subject> Store::Subjects(std::string& error) {
  std::vector<Subject> out;
  Stmt q(db_, (std::string(kSubjectColumns) + " ORDER BY code").c_str());
  while (q.Step()) out.push_back(SubjectOf(q));
  if (!q.Ok()) Fail(error, "cannot list the subjects");
  return out;
}

std::optional<Subject> Store::FindSubject(std::string_view code, std::string& error) {
  Stmt q(db_, (std::string(kSubjectColumns) + " WHERE code = ?1").c_str());
  q.Bind(1, code);
  if (q.Step()) return SubjectOf(q);
  if (!q.Ok()) Fail(error, "cannot read the subjects");
  return std::nullopt;
}

// ---- sessions ----------------------------------------------------------------------------------

bool Store::WriteSessionFile(const SessionRow& s, std::string& error) {
  std::string o = "{\"format\":\"plateconf-session\",\"uid\":";
  balance::AppendJsonString(o, s.uid);
  o += ",\"subject\":";
  balance::AppendJsonString(o, s.subject_code);
  o += ",\"protocol\":";
  balance::AppendJsonString(o, s.protocol);
  o += ",\"protocol_title\":";
  balance::AppendJsonString(o, s.protocol_title);
  o += ",\"started\":";
  balance::AppendJsonString(o, s.started);
  o += ",\"program\":";
  balance::AppendJsonString(o, ProgramVersion());
  o += ",\"protocol_text\":";
  balance::AppendJsonString(o, s.protocol_text);
  // Skips and repeats, which have no sidecar of their own.
  o += ",\"skipped\":[";
  bool first = true;
  {
    Stmt q(db_, "SELECT condition, attempt, skip_reason FROM trial WHERE session_id = ?1 AND status = 'skipped'"
                " ORDER BY seq");
    q.Bind(1, s.id);
    while (q.Step()) {
      o += first ? "{\"condition\":" : ",{\"condition\":";
      first = false;
      balance::AppendJsonString(o, q.Text(0));
      o += ",\"attempt\":" + std::to_string(q.Int(1)) + ",\"reason\":";
      balance::AppendJsonString(o, q.Text(2));
      o += "}";
    }
    if (!q.Ok()) return Fail(error, "cannot read the session");
  }
  o += "],\"repeated\":[";
  first = true;
  {
    Stmt q(db_, "SELECT csv FROM trial WHERE session_id = ?1 AND status = 'repeated' ORDER BY seq");
    q.Bind(1, s.id);
    while (q.Step()) {
      o += first ? "" : ",";
      first = false;
      const std::string csv = q.Text(0);
      balance::AppendJsonString(o, csv.substr(csv.rfind('/') + 1));
    }
    if (!q.Ok()) return Fail(error, "cannot read the session");
  }
  o += "]}\n";
  return WriteFileAtomic(Path(s.folder + "/session.json"), o, error);
}

bool Store::BeginSession(const Subject& subject, const Protocol& p, const std::string& protocol_text,
                         const std::string& started, SessionRow& out, std::string& error) {
  if (!ValidSubjectCode(subject.code) || !ValidName(p.name)) {
    error = "invalid subject code or protocol name";
    return false;
  }
  out = SessionRow();
  out.subject_id = subject.id;
  out.subject_code = subject.code;
  out.protocol = p.name;
  out.protocol_title = p.title;
  out.protocol_text = protocol_text.substr(0, kProtocolMaxBytes);
  out.started = Clean(started, 40);
  for (int tries = 0; tries < 20; ++tries) {
    out.uid = NewUid(out.started, p.name);
    out.folder = Relative(subject.code, out.uid);
    std::error_code ec;
    if (!fs::exists(sistem_my::PathFromUtf8(Path(out.folder)), ec)) break;
  }
  std::error_code ec;
  fs::create_directories(sistem_my::PathFromUtf8(Path(out.folder)), ec);
  if (ec) {
    error = "cannot create " + Path(out.folder) + ": " + ec.message();
    return false;
  }
  if (!InsertSession(db_, out)) return Fail(error, "cannot add the session");
  return WriteSessionFile(out, error);
}

namespace {
const char kSessionColumns[] =
    "SELECT s.id, s.uid, s.subject_id, j.code, s.protocol, s.protocol_title, s.protocol_text, s.started, s.folder"
    " FROM session s JOIN subject j ON j.id = s.subject_id";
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
}  // namespace

std::vector<SessionRow> Store::Sessions(int64_t subject_id, std::string& error) {
  std::vector<SessionRow> out;
  Stmt q(db_, (std::string(kSessionColumns) + " WHERE s.subject_id = ?1 ORDER BY s.started, s.id").c_str());
  q.Bind(1, subject_id);
  while (q.Step()) out.push_back(SessionOf(q));
  if (!q.Ok()) Fail(error, "cannot list the sessions");
  return out;
}

std::optional<SessionRow> Store::FindSession(std::string_view uid, std::string& error) {
  Stmt q(db_, (std::string(kSessionColumns) + " WHERE s.uid = ?1").c_str());
  q.Bind(1, uid);
  if (q.Step()) return SessionOf(q);
  if (!q.Ok()) Fail(error, "cannot read the sessions");
  return std::nullopt;
}

std::vector<TrialRow> Store::Trials(int64_t session_id, std::string& error) {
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
      break;
    }
  }
  return out;
}

// ---- an attempt ----------------------------------------------------------------------------------

bool Store::SaveAttempt(const SessionRow& session, const TrialConditions& c, const std::vector<balance::StreamRow>& rows,
                        TrialRow& row, balance::Result* result_out, std::string& error) {
  if (!ValidName(c.condition) || c.attempt < 1 || !ValidUid(session.uid) || !ValidSubjectCode(session.subject_code)) {
    error = "invalid condition, attempt or session";
    return false;
  }
  int seq = 1;
  {
    Stmt q(db_, "SELECT coalesce(max(seq), 0) FROM trial WHERE session_id = ?1");
    q.Bind(1, session.id);
    if (q.Step()) seq = static_cast<int>(q.Int(0)) + 1;
    if (!q.Ok()) return Fail(error, "cannot read the session");
  }
  TrialConditions cond = c;
  cond.remark = Clean(c.remark, kMaxRemark);
  const TrialContext ctx = ContextOf(c);
  // The samples as the platform took them: on its sample clock.
  std::vector<balance::StreamRow> placed = rows;
  balance::ReconstructTimes(placed);
  balance::Result result;
  const MeasureMap measures = TrialMeasures(balance::ToSamples(placed), ctx, &result);

  const std::string base = c.condition + "-a" + std::to_string(c.attempt) + "-" + std::to_string(seq);
  const std::string csv_text = balance::StreamCsv(placed);
  const std::string csv_hash = HashText(csv_text);
  balance::TrialInfo info;
  info.device = c.device;
  info.serial = c.serial;
  info.firmware = c.firmware;
  info.rate_hz = result.fs_hz;
  info.condition = c.condition;
  info.start_time = c.start_time;
  info.seconds = c.seconds;
  info.extra = ClinicJson(session, cond, seq, measures, csv_text.size(), csv_hash);

  // Written aside, synced, then renamed into place: the sidecar last, as it
  // is what Rebuild looks for.
  const std::string folder = Path(session.folder);
  const std::string partial = folder + "/.partial-" + std::to_string(seq);
  std::error_code ec;
  fs::remove_all(sistem_my::PathFromUtf8(partial), ec);
  fs::create_directories(sistem_my::PathFromUtf8(partial), ec);
  if (ec) {
    error = "cannot create " + partial + ": " + ec.message();
    return false;
  }
  const std::string tmp_csv = partial + "/" + base + ".csv";
  const std::string tmp_json = partial + "/" + base + ".json";
  if (!balance::WriteTrial(tmp_csv, placed, info, result, error)) return false;
  std::string sidecar;
  if (!ReadSmallFile(tmp_json, kMaxSidecarBytes, sidecar, error)) return false;
  if (!SyncFile(tmp_csv, error) || !SyncFile(tmp_json, error)) return false;
  const std::string csv_final = folder + "/" + base + ".csv";
  const std::string json_final = folder + "/" + base + ".json";
  fs::rename(sistem_my::PathFromUtf8(tmp_csv), sistem_my::PathFromUtf8(csv_final), ec);
  if (!ec) fs::rename(sistem_my::PathFromUtf8(tmp_json), sistem_my::PathFromUtf8(json_final), ec);
  if (ec) {
    error = "cannot move the trial into " + folder + ": " + ec.message();
    return false;
  }
  fs::remove_all(sistem_my::PathFromUtf8(partial), ec);
  SyncFolder(folder);

  row = TrialRow();
  row.session_id = session.id;
  row.condition = c.condition;
  row.attempt = c.attempt;
  row.seq = seq;
  row.status = "done";
  row.csv = session.folder + "/" + base + ".csv";
  row.csv_size = static_cast<int64_t>(csv_text.size());
  row.csv_hash = csv_hash;
  row.json_size = static_cast<int64_t>(sidecar.size());
  row.json_hash = HashText(sidecar);
  row.started = c.start_time;
  row.remark = cond.remark;
  row.measures = measures;

  std::string e;
  if (!Exec("BEGIN IMMEDIATE", e)) {
    error = e;
    return false;
  }
  bool ok = true;
  {
    Stmt q(db_,
           "INSERT INTO trial(session_id, condition, attempt, seq, status, csv, csv_size, csv_hash, json_size,"
           " json_hash, started, remark) VALUES(?1, ?2, ?3, ?4, 'done', ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    q.Bind(1, session.id).Bind(2, row.condition).Bind(3, int64_t{row.attempt}).Bind(4, int64_t{seq}).Bind(5, row.csv)
        .Bind(6, row.csv_size).Bind(7, row.csv_hash).Bind(8, row.json_size).Bind(9, row.json_hash)
        .Bind(10, row.started).Bind(11, row.remark);
    ok = q.Run();
    row.id = sqlite3_last_insert_rowid(db_);
  }
  if (ok) {
    Stmt m(db_, "INSERT INTO measure(trial_id, name, value) VALUES(?1, ?2, ?3)");
    for (const auto& [name, value] : measures) {
      m.Reset();
      m.Bind(1, row.id).Bind(2, name).Bind(3, value);
      if (!m.Run()) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    Fail(error, "cannot add the trial");
    Exec("ROLLBACK", e);
    return false;
  }
  if (!Exec("COMMIT", error)) {
    Exec("ROLLBACK", e);
    return false;
  }
  if (result_out != nullptr) *result_out = result;
  return true;
}

bool Store::MarkRepeated(const SessionRow& session, const std::string& condition, int attempt, std::string& error) {
  Stmt q(db_,
         "UPDATE trial SET status = 'repeated' WHERE id = (SELECT id FROM trial WHERE session_id = ?1 AND"
         " condition = ?2 AND attempt = ?3 AND status = 'done' ORDER BY seq DESC LIMIT 1)");
  q.Bind(1, session.id).Bind(2, condition).Bind(3, int64_t{attempt});
  if (!q.Run()) return Fail(error, "cannot mark the attempt");
  return WriteSessionFile(session, error);
}

bool Store::SkipCondition(const SessionRow& session, const std::string& condition, int attempt,
                          const std::string& reason, std::string& error) {
  int seq = 1;
  {
    Stmt q(db_, "SELECT coalesce(max(seq), 0) FROM trial WHERE session_id = ?1");
    q.Bind(1, session.id);
    if (q.Step()) seq = static_cast<int>(q.Int(0)) + 1;
  }
  Stmt q(db_,
         "INSERT INTO trial(session_id, condition, attempt, seq, status, skip_reason) VALUES(?1, ?2, ?3, ?4,"
         " 'skipped', ?5)");
  q.Bind(1, session.id).Bind(2, condition).Bind(3, int64_t{attempt}).Bind(4, int64_t{seq})
      .Bind(5, Clean(reason, kMaxRemark));
  if (!q.Run()) return Fail(error, "cannot record the skip");
  return WriteSessionFile(session, error);
}

// ---- history ---------------------------------------------------------------------------------------

std::vector<Store::HistoryPoint> Store::History(int64_t subject_id, std::string_view protocol,
                                                std::string_view condition, std::string_view measure,
                                                std::string& error) {
  std::vector<HistoryPoint> out;
  Stmt q(db_,
         "SELECT s.id, s.uid, s.protocol, s.protocol_title, s.started, s.folder, m.value, t.attempt"
         " FROM session s"
         " JOIN trial t ON t.session_id = s.id AND t.condition = ?3 AND t.status = 'done'"
         " JOIN measure m ON m.trial_id = t.id AND m.name = ?4"
         " WHERE s.subject_id = ?1 AND s.protocol = ?2"
         " ORDER BY s.started, s.id, t.attempt, t.seq");
  q.Bind(1, subject_id).Bind(2, protocol).Bind(3, condition).Bind(4, measure);
  while (q.Step()) {
    const int64_t id = q.Int(0);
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
    out.back().values.push_back(q.Real(6));
  }
  if (!q.Ok()) Fail(error, "cannot read the history");
  return out;
}

std::vector<Store::HistoryRow> Store::HistoryRows(int64_t subject_id, std::string_view measure, std::string& error) {
  std::vector<HistoryRow> out;
  Stmt q(db_,
         "SELECT s.id, s.uid, s.protocol, s.protocol_title, s.started, s.folder, t.condition, t.attempt, m.value"
         " FROM session s"
         " JOIN trial t ON t.session_id = s.id AND t.status = 'done'"
         " JOIN measure m ON m.trial_id = t.id AND m.name = ?2"
         " WHERE s.subject_id = ?1"
         " ORDER BY s.started, s.id, t.seq");
  q.Bind(1, subject_id).Bind(2, measure);
  while (q.Step()) {
    HistoryRow r;
    r.session_id = q.Int(0);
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

std::vector<std::pair<std::string, std::string>> Store::SubjectProtocols(int64_t subject_id, std::string& error) {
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

std::vector<std::string> Store::HistoryConditions(int64_t subject_id, std::string_view protocol, std::string& error) {
  std::vector<std::string> out;
  Stmt q(db_,
         "SELECT t.condition, min(t.seq) FROM session s JOIN trial t ON t.session_id = s.id AND t.status = 'done'"
         " WHERE s.subject_id = ?1 AND s.protocol = ?2 GROUP BY t.condition ORDER BY min(t.seq), t.condition");
  q.Bind(1, subject_id).Bind(2, protocol);
  while (q.Step()) out.push_back(q.Text(0));
  if (!q.Ok()) Fail(error, "cannot read the history");
  return out;
}

// ---- check, re-analysis, rebuild --------------------------------------------------------------------

std::vector<CheckProblem> Store::Check(std::string& error) {
  std::vector<CheckProblem> out;
  std::set<std::string> indexed;
  Stmt q(db_, "SELECT csv, csv_size, csv_hash, json_size, json_hash FROM trial WHERE csv IS NOT NULL ORDER BY id");
  while (q.Step()) {
    const std::string csv = q.Text(0);
    indexed.insert(csv);
    const std::string json = csv.substr(0, csv.size() - 4) + ".json";
    const struct {
      const std::string& file;
      int64_t size;
      std::string hash;
    } files[] = {{csv, q.Int(1), q.Text(2)}, {json, q.Int(3), q.Text(4)}};
    for (const auto& f : files) {
      std::string bytes, e;
      std::error_code ec;
      const fs::path path = sistem_my::PathFromUtf8(Path(f.file));
      if (!fs::exists(path, ec)) {
        out.push_back({f.file, "missing"});
        continue;
      }
      const auto size = fs::file_size(path, ec);
      if (ec || static_cast<int64_t>(size) != f.size || !ReadSmallFile(Path(f.file), size_t{1} << 31, bytes, e) ||
          HashText(bytes) != f.hash) {
        out.push_back({f.file, "changed"});
      }
    }
  }
  if (!q.Ok()) {
    Fail(error, "cannot read the trials");
    return out;
  }
  // Trial files the index does not know.
  std::error_code ec;
  const fs::path trials = sistem_my::PathFromUtf8(Path("trials"));
  for (fs::recursive_directory_iterator it(trials, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it.depth() > 2) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() != ".csv" || !it->is_regular_file(ec)) continue;
    std::string generic = sistem_my::PathToUtf8(it->path().lexically_relative(sistem_my::PathFromUtf8(dir_)));
    std::replace(generic.begin(), generic.end(), '\\', '/');
    if (generic.find("/.partial-") != std::string::npos) continue;
    if (!indexed.count(generic)) out.push_back({generic, "not in the index"});
  }
  return out;
}

bool Store::Reanalyze(const TrialRow& trial, balance::Result& result, MeasureMap& measures,
                      std::vector<balance::Sample>& samples, TrialConditions& c, std::string& error) {
  if (trial.csv.empty()) {
    error = "the trial has no files";
    return false;
  }
  const std::string json_rel = trial.csv.substr(0, trial.csv.size() - 4) + ".json";
  std::string text;
  if (!ReadSmallFile(Path(json_rel), kMaxSidecarBytes, text, error)) return false;
  JsonValue root;
  if (!ParseJson(text, root, error) || !ConditionsFromSidecar(root, c)) {
    error = json_rel + ": not a trial sidecar of a session";
    return false;
  }
  balance::ReadError e;
  if (!balance::ReadStreamCsvSamples(Path(trial.csv), samples, e)) {
    error = trial.csv + (e.line ? ": line " + std::to_string(e.line) : std::string()) + ": " + e.message;
    return false;
  }
  const TrialContext ctx = ContextOf(c);
  measures = TrialMeasures(samples, ctx, &result);
  return true;
}

bool Store::Rebuild(const std::string& data_dir, RebuildReport& report, std::string& error) {
  report = RebuildReport();
  OpenError why = OpenError::kNone;
  std::unique_ptr<Store> s = Open(data_dir, error, &why);
  if (!s && why == OpenError::kDamaged) {
    // Keep the damaged file (and its journal) under another name.
    const fs::path db = sistem_my::PathFromUtf8(data_dir) / kDatabaseName;
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
      fs::path aside = db;
      aside += ".damaged-" + std::to_string(n);
      if (fs::exists(aside, ec)) continue;
      fs::rename(db, aside, ec);
      if (ec) {
        error = "cannot move the damaged database aside: " + ec.message();
        return false;
      }
      for (const char* tail : {"-wal", "-shm"}) {
        fs::path j = db, ja = aside;
        j += tail;
        ja += tail;
        if (fs::exists(j, ec)) fs::rename(j, ja, ec);
      }
      report.moved_aside = sistem_my::PathToUtf8(aside);
      break;
    }
    s = Open(data_dir, error, &why);
  }
  if (!s) return false;
  std::string e;
  if (!s->Exec("BEGIN IMMEDIATE", error)) return false;
  const auto rollback = [&]() {
    s->Exec("ROLLBACK", e);
    return false;
  };
  if (!s->Exec("DELETE FROM measure; DELETE FROM trial; DELETE FROM session; DELETE FROM subject;", error)) {
    return rollback();
  }
  const fs::path root = sistem_my::PathFromUtf8(data_dir) / "trials";
  std::vector<fs::path> subject_dirs;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && it->path().filename().string().rfind("subject-", 0) == 0) subject_dirs.push_back(it->path());
  }
  std::sort(subject_dirs.begin(), subject_dirs.end());
  Stmt add_trial(s->db_,
                 "INSERT INTO trial(session_id, condition, attempt, seq, status, csv, csv_size, csv_hash, json_size,"
                 " json_hash, started, remark, skip_reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
                 " ?13)");
  Stmt add_measure(s->db_, "INSERT INTO measure(trial_id, name, value) VALUES(?1, ?2, ?3)");
  for (const fs::path& sd : subject_dirs) {
    const std::string code = sd.filename().string().substr(8);
    const std::string rel_subject = "trials/" + sd.filename().string();
    if (!ValidSubjectCode(code)) {
      report.problems.push_back(rel_subject + ": not a subject folder");
      continue;
    }
    Subject subject;
    std::string text, pe;
    JsonValue v;
    if (!ReadSmallFile(sistem_my::PathToUtf8(sd / "subject.json"), kMaxSidecarBytes, text, pe) ||
        !ParseJson(text, v, pe) || !SubjectFromJson(v, subject) || subject.code != code) {
      report.problems.push_back(rel_subject + "/subject.json: " + (pe.empty() ? "not a subject of this folder" : pe) +
                                "; the subject is kept with its code only");
      subject = Subject();
      subject.code = code;
    }
    if (!InsertSubject(s->db_, subject)) {
      report.problems.push_back(rel_subject + ": " + sqlite3_errmsg(s->db_));
      continue;
    }
    ++report.subjects;
    std::vector<fs::path> session_dirs;
    for (fs::directory_iterator it(sd, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && it->path().filename().string().front() != '.') session_dirs.push_back(it->path());
    }
    std::sort(session_dirs.begin(), session_dirs.end());
    for (const fs::path& dir : session_dirs) {
      const std::string uid = dir.filename().string();
      const std::string rel = rel_subject + "/" + uid;
      if (!ReadSmallFile(sistem_my::PathToUtf8(dir / "session.json"), kMaxSidecarBytes + kProtocolMaxBytes * 7, text,
                         pe) ||
          !ParseJson(text, v, pe) || v["uid"].String() != uid || !ValidUid(uid)) {
        report.problems.push_back(rel + "/session.json: " + (pe.empty() ? "not the session of this folder" : pe));
        continue;
      }
      SessionRow session;
      session.uid = uid;
      session.subject_id = subject.id;
      session.subject_code = code;
      session.protocol = v["protocol"].String();
      session.protocol_title = Clean(v["protocol_title"].String(), 80);
      session.protocol_text = v["protocol_text"].String().substr(0, kProtocolMaxBytes);
      session.started = Clean(v["started"].String(), 40);
      session.folder = rel;
      if (!ValidName(session.protocol)) {
        report.problems.push_back(rel + "/session.json: bad protocol name");
        continue;
      }
      if (!InsertSession(s->db_, session)) {
        report.problems.push_back(rel + ": " + sqlite3_errmsg(s->db_));
        continue;
      }
      ++report.sessions;
      std::set<std::string> repeated;
      for (const JsonValue& r : v["repeated"].Items()) repeated.insert(r.String());
      int max_seq = 0;
      std::vector<fs::path> sidecars;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json" && it->path().filename() != "session.json" && it->is_regular_file(ec)) {
          sidecars.push_back(it->path());
        }
      }
      std::sort(sidecars.begin(), sidecars.end());
      for (const fs::path& sc : sidecars) {
        const std::string name = sc.filename().string();
        const std::string rel_json = rel + "/" + name;
        JsonValue t;
        TrialConditions c;
        if (!ReadSmallFile(sistem_my::PathToUtf8(sc), kMaxSidecarBytes, text, pe) || !ParseJson(text, t, pe) ||
            !ConditionsFromSidecar(t, c) || t["clinic"]["session"].String() != uid) {
          report.problems.push_back(rel_json + ": " + (pe.empty() ? "not a trial of this session" : pe));
          continue;
        }
        const std::string csv_name = name.substr(0, name.size() - 5) + ".csv";
        const int64_t csv_size = static_cast<int64_t>(t["clinic"]["csv_size"].Number(-1));
        const auto actual = fs::file_size(dir / csv_name, ec);
        if (ec || static_cast<int64_t>(actual) != csv_size) {
          report.problems.push_back(rel + "/" + csv_name + (ec ? ": missing" : ": changed") + "; the trial is left out");
          ec.clear();
          continue;
        }
        const int seq = static_cast<int>(t["clinic"]["seq"].Number(0));
        max_seq = std::max(max_seq, seq);
        add_trial.Reset();
        add_trial.Bind(1, session.id).Bind(2, c.condition).Bind(3, int64_t{c.attempt}).Bind(4, int64_t{seq})
            .Bind(5, std::string_view(repeated.count(csv_name) ? "repeated" : "done")).Bind(6, rel + "/" + csv_name)
            .Bind(7, csv_size).Bind(8, t["clinic"]["csv_hash"].String()).Bind(9, static_cast<int64_t>(text.size()))
            .Bind(10, HashText(text)).Bind(11, c.start_time).Bind(12, c.remark).Bind(13, std::string_view());
        if (!add_trial.Run()) {
          report.problems.push_back(rel_json + ": " + sqlite3_errmsg(s->db_));
          continue;
        }
        const int64_t id = sqlite3_last_insert_rowid(s->db_);
        for (const auto& [mname, mv] : t["clinic"]["measures"].Members()) {
          if (FindMeasure(mname) == nullptr) continue;
          add_measure.Reset();
          add_measure.Bind(1, id).Bind(2, mname).Bind(3, mv.Number(kNaN));
          add_measure.Run();
        }
        ++report.trials;
      }
      for (const JsonValue& k : v["skipped"].Items()) {
        const std::string condition = k["condition"].String();
        if (!ValidName(condition)) continue;
        add_trial.Reset();
        add_trial.Bind(1, session.id).Bind(2, condition).Bind(3, static_cast<int64_t>(k["attempt"].Number(1)))
            .Bind(4, int64_t{++max_seq}).Bind(5, std::string_view("skipped"));
        // csv, sizes and hashes stay NULL.
        add_trial.Bind(11, std::string_view()).Bind(12, std::string_view()).Bind(13, Clean(k["reason"].String(), kMaxRemark));
        add_trial.Run();
      }
    }
  }
  if (!s->Exec("COMMIT", error)) return rollback();
  return true;
}

}  // namespace clinic
