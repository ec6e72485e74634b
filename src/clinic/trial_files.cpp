/*
 * Reads and writes the trial files of a clinic store: each recorded attempt is a CSV plus a JSON
 * sidecar under trials/subject-<code>/<uid>/, next to that subject's subject.json and that
 * session's session.json. WriteTrialFiles stages a pair in a .partial-<seq> folder and renames the
 * CSV, then the sidecar, into place. TidyTrialTree finishes or removes what an interrupted write
 * leaves, and ReadTrialTree rebuilds subjects, sessions and trials from the files alone,
 * recomputing measures from each CSV. CheckTrialFiles compares the tree with an index's sizes and
 * hashes, and a sidecar ties itself to its CSV by size and HashText. SetSidecarStatus edits the
 * status in place, so it depends on ClinicJson writing the status first.
 */
#include "clinic/trial_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "clinic/files.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

#ifndef PLATECONF_VERSION_TEXT
// Used when the build defines no version text, so ProgramVersion still yields the program name
// followed by "unknown".
#define PLATECONF_VERSION_TEXT "unknown"
#endif

namespace clinic {

namespace fs = std::filesystem;

namespace {

// The default for numbers a sidecar lacks where 0 would be a real value, such as the analysis
// window bounds and recomputed-measure comparisons.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Any task other than kLos is written as "sway"; ConditionsFromSidecar maps back the same way,
// treating every word but "los" as sway.
const char* TaskWord(Task t) { return t == Task::kLos ? "los" : "sway"; }

// Formats a number the way sidecars hold it, for the recomputed-measure messages in
// TrialFromSidecar.
std::string FormatNumber(double v) {
  std::string o;
  balance::AppendNumber(o, v);
  return o;
}

// Joins a '/'-separated relative path onto the data folder through the path conversions, so the
// result uses the platform's separators and UTF-8 names survive.
std::string Under(const std::string& data_dir, std::string_view relative) {
  return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(data_dir) / sistem_my::PathFromUtf8(relative));
}

// The "clinic" member of a trial's sidecar.
std::string ClinicJson(const SessionRow& session, const TrialConditions& c, int seq, const MeasureMap& m,
                       size_t csv_size, const std::string& csv_hash, TrialStatus status) {
  // The status must stay the first member right after the opening brace: SetSidecarStatus finds it
  // by exactly these bytes. The text is a member without surrounding braces, passed to
  // balance::WriteTrial as info.extra.
  std::string o = "\"clinic\":{\"status\":\"";
  o += StatusName(status);
  o += "\",\"subject\":";
  balance::AppendJsonString(o, session.subject_code);
  o += ",\"session\":";
  balance::AppendJsonString(o, session.uid);
  o += ",\"protocol\":";
  balance::AppendJsonString(o, session.protocol);
  o += ",\"condition\":";
  balance::AppendJsonString(o, c.condition);
  // The seq written here is what ReadTrialTree and TrialFromSidecar later take as the trial's
  // order, checked against 1-1000000.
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
  // The analysis options are written by name, so ConditionsFromSidecar can parse them back and
  // fall back to lowpass and prediction for unknown names.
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
  // One object per target, in the conditions' order; the reader keeps at most 64 and turns a
  // direction outside -1..7 into -1.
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
  // The CSV's size and hash are what ReadMatchingCsv later checks the file against.
  o += "],\"csv_size\":" + std::to_string(csv_size) + ",\"csv_hash\":\"" + csv_hash + "\",\"measures\":{";
  bool first = true;
  // Measures come out in the map's iteration order.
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

}  // namespace

std::string ProgramVersion() { return std::string("plateconf ") + PLATECONF_VERSION_TEXT; }

// FNV-1a 64 (xor each byte, then multiply), printed as 16 lowercase hex digits padded with zeros;
// this is the csv_hash and json_hash format the index holds.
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

// Keeps only the digits of the start time, pads with '0' or cuts to exactly 14, and splits them 8
// then 6. With digits d1..d14, the result is "d1..d8-d9..d14-<protocol>-xxxx", where xxxx is 16
// random bits in lowercase hex. ValidUid accepts it only when the protocol name also uses just
// lowercase letters, digits, '-' and '_'.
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

// A uid becomes a folder name, so it must be 1-80 characters of a-z, 0-9, '-' or '_' and must not
// start with '-'. Upper case is refused.
bool ValidUid(std::string_view uid) {
  if (uid.empty() || uid.size() > 80) return false;
  return std::all_of(uid.begin(), uid.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         }) && uid.front() != '-';
}

std::string SessionFolder(const std::string& subject_code, const std::string& uid, const std::string& file) {
  std::string r = "trials/subject-" + subject_code + "/" + uid;
  if (!file.empty()) r += "/" + file;
  return r;
}

std::string SubjectFile(const std::string& subject_code) { return "trials/subject-" + subject_code + "/subject.json"; }

// Replaces the last four characters, the ".csv" extension, with ".json": "a/b-a1-3.csv" gives
// "a/b-a1-3.json".
std::string SidecarOf(const std::string& csv_relative) {
  return csv_relative.substr(0, csv_relative.size() - 4) + ".json";
}

// Missing fields are written as their "not given" values (0 or ""), and the file ends with a
// newline.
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

// Absent numbers read as 0, which the Subject fields take to mean "not given". The code is checked
// with StoredSubjectCode rather than ValidSubjectCode so that older stores with codes Windows
// would refuse still load; the other fields must pass ValidSubjectFields.
bool SubjectFromJson(const JsonValue& v, Subject& s) {
  s.code = v["code"].String();
  s.birth_year = static_cast<int>(v["birth_year"].Number(0));
  s.sex = v["sex"].String();
  s.height_cm = v["height_cm"].Number(0);
  s.mass_kg = v["mass_kg"].Number(0);
  s.created = CleanText(v["created"].String(), 40);
  return StoredSubjectCode(s.code) && ValidSubjectFields(s);
}

// The skipped and repeated lists are the session's own record of skips and recorded-again
// attempts; ReadTrialTree rebuilds skipped rows only from here and marks a trial repeated when its
// CSV is listed.
std::string SessionJson(const SessionRow& s, const SessionMarks& marks) {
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
  o += ",\"skipped\":[";
  bool first = true;
  for (const SessionMarks::Skip& k : marks.skipped) {
    o += first ? "{\"condition\":" : ",{\"condition\":";
    first = false;
    balance::AppendJsonString(o, k.condition);
    o += ",\"attempt\":" + std::to_string(k.attempt) + ",\"reason\":";
    balance::AppendJsonString(o, k.reason);
    o += "}";
  }
  o += "],\"repeated\":[";
  first = true;
  for (const std::string& csv : marks.repeated) {
    o += first ? "" : ",";
    first = false;
    balance::AppendJsonString(o, csv);
  }
  o += "]}\n";
  return o;
}

// Fills the conditions from a sidecar: the "clinic" member and the top-level device members. It
// returns false when there is no clinic object, when the attempt is not a whole number from 1 to
// 1000, or when the condition is not a ValidName. The conditions may be partly filled on a false
// return.
bool ConditionsFromSidecar(const JsonValue& root, TrialConditions& c) {
  const JsonValue& k = root["clinic"];
  if (!k.IsObject()) return false;
  c.condition = k["condition"].String();
  int64_t attempt = 0;
  if (!WholeNumber(k["attempt"], 1, 1000, attempt)) return false;
  c.attempt = static_cast<int>(attempt);
  c.stance = CleanText(k["stance"].String(), 40);
  c.foam = k["surface"].String() == "foam";
  c.eyes_closed = k["eyes"].String() == "closed";
  c.fixation_m = k["fixation_m"].Number(0);
  c.remark = CleanText(k["remark"].String(), kMaxRemark);
  // Device, serial, firmware, start time and seconds are read from the sidecar's top level, not
  // from the clinic member, and each text is cut by CleanText to its bound.
  c.device = CleanText(root["device"].String(), 200);
  c.serial = CleanText(root["serial"].String(), 64);
  c.firmware = CleanText(root["firmware"].String(), 64);
  c.start_time = CleanText(root["start_time"].String(), 40);
  c.seconds = root["seconds"].Number(0);
  const JsonValue& a = k["analysis"];
  // An unknown or absent name falls back to lowpass and prediction, so a sidecar written with
  // other options still loads.
  if (!balance::ParseFilter(a["filter"].String("lowpass"), c.options.filter)) c.options.filter = balance::Filter::kLowpass;
  if (!balance::ParseEllipseMethod(a["ellipse"].String("prediction"), c.options.ellipse)) {
    c.options.ellipse = balance::EllipseMethod::kPrediction;
  }
  // Absent window bounds stay NaN rather than 0, which would name a real second.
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
    // At most 64 targets are kept; any beyond that are dropped.
    if (c.targets.size() >= 64) break;
    LosTarget target;
    int64_t direction = -1;
    // A direction that is absent, fractional or outside -1..7 becomes -1.
    target.direction = WholeNumber(t["direction"], -1, 7, direction) ? static_cast<int>(direction) : -1;
    target.x_mm = t["x_mm"].Number(0);
    target.y_mm = t["y_mm"].Number(0);
    target.shown_ms = t["shown_ms"].Number(0);
    target.hidden_ms = t["hidden_ms"].Number(0);
    c.targets.push_back(target);
  }
  // The condition is checked last because it becomes part of the trial's file names.
  return ValidName(c.condition);
}

// True only for a whole number from lo to hi. An absent value reads as NaN, and the negated
// comparison fails for it, so NaN is refused. 3.0 passes; 3.5 fails on the floor test.
bool WholeNumber(const JsonValue& v, int64_t lo, int64_t hi, int64_t& out) {
  const double d = v.Number(kNaN);
  if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) || d != std::floor(d)) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// Takes the digits after the last '-' before the last '.'. For "c-a2-17.csv" the stem is "c-a2-17"
// and the result is 17. It gives 0 when there is no dash, nothing after it, a non-digit, or more
// than 7 digits; a name with no '.' is taken whole.
int SeqOfName(std::string_view name) {
  // "<condition>-a<attempt>-<seq>.csv" / ".json" / ".partial-<seq>"
  const size_t dot = name.rfind('.');
  const std::string_view stem = name.substr(0, dot);
  const size_t dash = stem.rfind('-');
  // stem.size() - dash counts the dash too, so more than 8 means more than 7 digits, which also
  // keeps seq within int.
  if (dash == std::string_view::npos || dash + 1 >= stem.size() || stem.size() - dash > 8) return 0;
  int seq = 0;
  for (char c : stem.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
    seq = seq * 10 + (c - '0');
  }
  return seq;
}

// Returns the highest seq used by any file or partial folder in the session folder, so a new
// attempt can be numbered above it. Returns 0 when the folder is empty or cannot be listed.
int LastSeqOnDisk(const std::string& data_dir, const std::string& session_folder) {
  int last = 0;
  std::error_code ec;
  for (fs::directory_iterator it(sistem_my::PathFromUtf8(Under(data_dir, session_folder)), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = sistem_my::PathToUtf8(it->path().filename());
    if (name == "session.json") continue;
    // ".partial-12".substr(8) is "-12", so the name tested is "x-12.x", whose stem "x-12" yields
    // 12.
    if (name.rfind(".partial-", 0) == 0) last = std::max(last, SeqOfName("x" + name.substr(8) + ".x"));
    else last = std::max(last, SeqOfName(name));
  }
  return last;
}

// Writes one attempt as <condition>-a<attempt>-<seq>.csv and .json in the session folder and fills
// row for the index, leaving row.id 0. It fails, with the partial folder removed, if the names are
// invalid, a write or sync fails, or a file with this seq already exists. Either both files end in
// place or neither does.
bool WriteTrialFiles(const std::string& data_dir, const SessionRow& session, const FinishedAttempt& a, int seq,
                     TrialRow& row, std::string& error) {
  const TrialConditions& c = a.conditions;
  if (!ValidName(c.condition) || c.attempt < 1 || !ValidUid(session.uid) || !StoredSubjectCode(session.subject_code)) {
    error = "invalid condition, attempt or session";
    return false;
  }
  // seq makes the name unique even when the same condition and attempt are recorded again.
  const std::string base = c.condition + "-a" + std::to_string(c.attempt) + "-" + std::to_string(seq);
  const std::string csv_text = balance::StreamCsv(a.rows);
  // The hash of the exact bytes written, so that ReadMatchingCsv can later recognise the file.
  const std::string csv_hash = HashText(csv_text);
  balance::TrialInfo info;
  info.device = c.device;
  info.serial = c.serial;
  info.firmware = c.firmware;
  info.rate_hz = a.result.fs_hz;
  info.condition = c.condition;
  info.start_time = c.start_time;
  info.seconds = c.seconds;
  // Flagged: left out of the results until the operator keeps it.
  const TrialStatus status = a.held.empty() ? TrialStatus::kDone : TrialStatus::kFlagged;
  info.extra = ClinicJson(session, c, seq, a.measures, csv_text.size(), csv_hash, status);

  const std::string folder = Under(data_dir, session.folder);
  const std::string partial = folder + "/.partial-" + std::to_string(seq);
  std::error_code ec;
  // Clears a partial folder left by an earlier write with the same seq before staging into it.
  fs::remove_all(sistem_my::PathFromUtf8(partial), ec);
  if (!CreatePrivateFolders(partial, error)) return false;
  // Removes the partial folder and returns false, so each failure path can be written as return
  // clean().
  const auto clean = [&] {
    std::error_code e;
    fs::remove_all(sistem_my::PathFromUtf8(partial), e);
    return false;
  };
  const std::string tmp_csv = partial + "/" + base + ".csv";
  const std::string tmp_json = partial + "/" + base + ".json";
  if (!balance::WriteTrial(tmp_csv, a.rows, info, a.result, error)) return clean();
  std::string sidecar;
  // Reads the sidecar back because the index records its size and hash, and only the file shows
  // the exact bytes balance::WriteTrial produced.
  if (!ReadSmallFile(tmp_json, kMaxSidecarBytes, sidecar, error)) return clean();
  // Both files are synced before either rename, so a rename never puts in place a file whose
  // contents are not yet on disk.
  if (!SyncFile(tmp_csv, error) || !SyncFile(tmp_json, error)) return clean();
  sistem_my::CrashPoint();
  // The CSV first: a sidecar in place names a whole pair. A stop between the
  // two renames leaves the sidecar in the partial folder, which a rebuild
  // moves into place.
  const std::string csv_final = folder + "/" + base + ".csv";
  const std::string json_final = folder + "/" + base + ".json";
  // Refuses to overwrite: an existing pair with this seq belongs to another attempt.
  if (fs::exists(sistem_my::PathFromUtf8(csv_final), ec) || fs::exists(sistem_my::PathFromUtf8(json_final), ec)) {
    error = "a trial numbered " + std::to_string(seq) + " exists already in " + folder;
    return clean();
  }
  fs::rename(sistem_my::PathFromUtf8(tmp_csv), sistem_my::PathFromUtf8(csv_final), ec);
  if (!ec) sistem_my::CrashPoint();
  // The second rename runs only if the first succeeded; the shared error code carries either
  // failure to the check below.
  if (!ec) fs::rename(sistem_my::PathFromUtf8(tmp_json), sistem_my::PathFromUtf8(json_final), ec);
  if (ec) {
    error = "cannot move the trial into " + folder + ": " + ec.message();
    std::error_code e;
    // After a failed sidecar rename, the CSV already moved is removed so that no CSV stays in
    // place without its sidecar.
    fs::remove(sistem_my::PathFromUtf8(csv_final), e);
    return clean();
  }
  sistem_my::CrashPoint();
  // The partial folder is empty by now, or holds nothing needed, and is removed.
  clean();
  // Syncs the folder so the renames themselves are made durable.
  SyncFolder(folder);
  sistem_my::CrashPoint();

  row = TrialRow();
  row.session_id = session.id;
  row.condition = c.condition;
  row.attempt = c.attempt;
  row.seq = seq;
  row.status = StatusName(status);
  // Relative to the data folder, not the absolute folder the files were written to.
  row.csv = session.folder + "/" + base + ".csv";
  row.csv_size = static_cast<int64_t>(csv_text.size());
  row.csv_hash = csv_hash;
  row.json_size = static_cast<int64_t>(sidecar.size());
  row.json_hash = HashText(sidecar);
  row.started = c.start_time;
  row.remark = c.remark;
  row.measures = a.measures;
  return true;
}

// Both removals ignore errors, so a file that is already gone is not a failure.
void RemoveTrialFiles(const std::string& data_dir, const std::string& csv_relative) {
  std::error_code ec;
  // The sidecar first: without it a rebuild would not take the CSV.
  fs::remove(sistem_my::PathFromUtf8(Under(data_dir, SidecarOf(csv_relative))), ec);
  fs::remove(sistem_my::PathFromUtf8(Under(data_dir, csv_relative)), ec);
}

// Sets the status inside a trial's sidecar. former receives the sidecar as it was, and json_size
// and json_hash describe the new text for the index. False if the file cannot be read, has no
// clinic member, or cannot be written.
bool SetSidecarStatus(const std::string& data_dir, const std::string& csv_relative, TrialStatus status,
                      std::string& former, int64_t& json_size, std::string& json_hash, std::string& error) {
  const std::string path = Under(data_dir, SidecarOf(csv_relative));
  if (!ReadSmallFile(path, kMaxSidecarBytes, former, error)) return false;
  // Names are written unescaped only by the writer: a quote inside a text
  // value is always escaped, so the member is found by its bytes.
  std::string text = former;
  const std::string key = "\"clinic\":{\"status\":\"";
  // rfind takes the last occurrence, which is the clinic member balance::WriteTrial places in the
  // sidecar.
  const size_t at = text.rfind(key);
  const std::string name = StatusName(status);
  if (at != std::string::npos) {
    const size_t from = at + key.size();
    const size_t to = text.find('"', from);
    if (to == std::string::npos) {
      error = SidecarOf(csv_relative) + ": not a trial sidecar of a session";
      return false;
    }
    // Replaces the old status word up to its closing quote, so "flagged" becomes "kept" with the
    // rest of the file unchanged.
    text.replace(from, to - from, name);
  } else {
    // A sidecar of an older program: the status joins its clinic member.
    const size_t clinic = text.rfind("\"clinic\":{");
    if (clinic == std::string::npos) {
      error = SidecarOf(csv_relative) + ": not a trial sidecar of a session";
      return false;
    }
    // The offset 10 is the length of "clinic":{ (quote, six letters, quote, colon, brace), so the
    // status becomes the member's first entry, where the branch above finds it next time.
    text.insert(clinic + 10, "\"status\":\"" + name + "\",");
  }
  // Written atomically, so a stop leaves either the old sidecar or the new one.
  if (!WriteFileAtomic(path, text, error)) return false;
  json_size = static_cast<int64_t>(text.size());
  json_hash = HashText(text);
  return true;
}

namespace {

// The CSV's bytes, checked against what its sidecar recorded.
bool ReadMatchingCsv(const std::string& data_dir, const std::string& csv_relative, const JsonValue& clinic,
                     std::string& bytes, std::string& problem) {
  // Size is checked before reading: the sidecar's csv_size must be a whole number from 0 to 2^40.
  int64_t size = 0;
  std::string e;
  if (!WholeNumber(clinic["csv_size"], 0, int64_t{1} << 40, size)) {
    problem = SidecarOf(csv_relative) + ": csv_size out of range";
    return false;
  }
  // A CSV that cannot be read, including one over 2^31 bytes, is reported as missing.
  if (!ReadSmallFile(Under(data_dir, csv_relative), size_t{1} << 31, bytes, e)) {
    problem = csv_relative + ": missing";
    return false;
  }
  // Both size and hash must match; either alone differing counts as changed.
  if (static_cast<int64_t>(bytes.size()) != size || HashText(bytes) != clinic["csv_hash"].String()) {
    problem = csv_relative + ": changed (not the CSV its sidecar names)";
    return false;
  }
  return true;
}

}  // namespace

// Loads a trial's samples and conditions through its sidecar. The sidecar is read first because
// its size and hash decide whether the CSV is the one it names. Fails for a skipped trial, which
// has no files.
bool ReadTrialFiles(const std::string& data_dir, const std::string& csv_relative, std::vector<balance::Sample>& samples,
                    TrialConditions& c, std::string& error) {
  if (csv_relative.empty()) {
    error = "the trial has no files";
    return false;
  }
  const std::string json_rel = SidecarOf(csv_relative);
  std::string text;
  if (!ReadSmallFile(Under(data_dir, json_rel), kMaxSidecarBytes, text, error)) return false;
  JsonValue root;
  if (!ParseJson(text, root, error) || !ConditionsFromSidecar(root, c)) {
    error = json_rel + ": not a trial sidecar of a session";
    return false;
  }
  std::string bytes;
  if (!ReadMatchingCsv(data_dir, csv_relative, root["clinic"], bytes, error)) return false;
  std::vector<balance::StreamRow> rows;
  balance::ReadError e;
  if (!balance::ParseStreamCsv(bytes, rows, e)) {
    // The line number is named only when the parser gives one.
    error = csv_relative + (e.line ? ": line " + std::to_string(e.line) : std::string()) + ": " + e.message;
    return false;
  }
  samples = balance::ToSamples(rows);
  return true;
}

// Builds an index row from one sidecar of the session uid. It refuses a sidecar that is
// unreadable, names another session, has a seq outside 1-1000000 or an unknown or skipped status,
// or whose CSV does not match. With recompute, the measures become those computed from the CSV,
// and each difference from the recorded ones is added to changed if given.
bool TrialFromSidecar(const std::string& data_dir, const std::string& json_relative, const std::string& uid,
                      bool recompute, TrialRow& row, std::string& problem, std::vector<std::string>* changed) {
  std::string text, pe;
  JsonValue t;
  TrialConditions c;
  if (!ReadSmallFile(Under(data_dir, json_relative), kMaxSidecarBytes, text, pe) || !ParseJson(text, t, pe) ||
      !ConditionsFromSidecar(t, c) || t["clinic"]["session"].String() != uid) {
    // A read or parse error is reported as it came; a valid JSON file that fails the other checks
    // is reported as not a trial of this session.
    problem = json_relative + ": " + (pe.empty() ? "not a trial of this session" : pe);
    return false;
  }
  const JsonValue& k = t["clinic"];
  row = TrialRow();
  int64_t seq = 0;
  if (!WholeNumber(k["seq"], 1, 1000000, seq)) {
    problem = json_relative + ": seq out of range";
    return false;
  }
  TrialStatus status = TrialStatus::kDone;
  // An absent status reads as done; only a status the sidecar writes can be taken.
  const std::string status_name = k["status"].String(StatusName(TrialStatus::kDone));
  // Skipped attempts live only in session.json and have no files, so a sidecar saying skipped is
  // refused.
  if (!ParseStatus(status_name, status) || status == TrialStatus::kSkipped) {
    problem = json_relative + ": unknown status " + CleanText(status_name, 20);
    return false;
  }
  // Drops ".json" (5 characters) and adds ".csv", giving the name the writer pairs with the
  // sidecar.
  const std::string csv = json_relative.substr(0, json_relative.size() - 5) + ".csv";
  std::string bytes;
  if (!ReadMatchingCsv(data_dir, csv, k, bytes, problem)) return false;
  row.condition = c.condition;
  row.attempt = c.attempt;
  row.seq = static_cast<int>(seq);
  row.status = StatusName(status);
  row.csv = csv;
  row.csv_size = static_cast<int64_t>(bytes.size());
  row.csv_hash = HashText(bytes);
  row.json_size = static_cast<int64_t>(text.size());
  row.json_hash = HashText(text);
  row.started = c.start_time;
  row.remark = c.remark;
  // Only measures FindMeasure knows are kept; a value that is not a number becomes NaN.
  for (const auto& [name, v] : k["measures"].Members()) {
    if (FindMeasure(name) != nullptr) row.measures[name] = v.Number(kNaN);
  }
  if (!recompute) return true;
  // The CSV is the record: the measures as computed from it.
  std::vector<balance::StreamRow> rows;
  balance::ReadError e;
  if (!balance::ParseStreamCsv(bytes, rows, e)) {
    problem = csv + ": line " + std::to_string(e.line) + ": " + e.message;
    return false;
  }
  const MeasureMap computed = TrialMeasures(balance::ToSamples(rows), ContextOf(c));
  for (const auto& [name, value] : computed) {
    const auto it = row.measures.find(name);
    // Two NaNs count as the same. Otherwise the tolerance is relative with a floor of 1: for a
    // value of 250 it is 2.5e-7, and for 0.01 it is 1e-9.
    const bool same = it != row.measures.end() &&
                      ((std::isnan(value) && std::isnan(it->second)) ||
                       std::fabs(value - it->second) <= 1e-9 * std::max(1.0, std::fabs(value)));
    if (!same && changed != nullptr) {
      changed->push_back(json_relative + ": " + name + " was " +
                         (it == row.measures.end() ? std::string("not recorded") : FormatNumber(it->second)) +
                         ", the CSV gives " + FormatNumber(value) + "; the computed value is kept");
    }
  }
  // The whole map is replaced, so recorded measures that the computation does not give are
  // dropped.
  row.measures = computed;
  return true;
}

// ---- what lies in the trials folder ------------------------------------------------------

namespace {

// How an entry of the trials tree is treated, judged by its name and its depth below trials/.
enum class Entry { kSubject, kSession, kPartial, kTemporary, kOther };

Entry KindOf(const fs::directory_entry& e, int depth) {
  std::error_code ec;
  const std::string name = sistem_my::PathToUtf8(e.path().filename());
  // A symbolic link to a folder is not taken as a folder, so the tree walks never follow links.
  const bool dir = e.is_directory(ec) && !e.is_symlink(ec);
  if (!dir && sistem_my::IsWriterTemporary(name)) return Entry::kTemporary;
  if (dir && depth == 0 && name.rfind("subject-", 0) == 0) return Entry::kSubject;
  // At depth 1, any folder whose name does not start with '.' is a session folder; partial folders
  // only occur one level deeper.
  if (dir && depth == 1 && !name.empty() && name.front() != '.') return Entry::kSession;
  if (dir && depth == 2 && name.rfind(".partial-", 0) == 0) return Entry::kPartial;
  return Entry::kOther;
}

std::string Relative(const fs::path& p, const fs::path& root) {
  // Backslashes become '/', so paths compare equal to the index's '/'-separated names on every
  // platform.
  std::string r = sistem_my::PathToUtf8(p.lexically_relative(root));
  std::replace(r.begin(), r.end(), '\\', '/');
  return r;
}

// The entries sorted by path, so that checks, reports and tidying run in the same order every
// time. A folder that cannot be listed gives what was read before the error, or nothing.
std::vector<fs::directory_entry> Listing(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  return out;
}

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Reports index entries whose files are missing or differ in size or hash, and files in the tree
// the index does not name: subjects, sessions, CSVs and sidecars, plus temporary files and partial
// folders. Nothing on disk is changed.
std::vector<CheckProblem> CheckTrialFiles(const std::string& data_dir, const IndexedStore& indexed) {
  std::vector<CheckProblem> out;
  // Every file the index names, both CSV and sidecar, so the walk below can tell unknown files
  // from known ones.
  std::set<std::string> known;
  for (const IndexedTrial& t : indexed.trials) {
    known.insert(t.csv);
    known.insert(SidecarOf(t.csv));
    const struct {
      std::string file;
      int64_t size;
      const std::string& hash;
    } files[] = {{t.csv, t.csv_size, t.csv_hash}, {SidecarOf(t.csv), t.json_size, t.json_hash}};
    for (const auto& f : files) {
      std::string bytes, e;
      std::error_code ec;
      const fs::path path = sistem_my::PathFromUtf8(Under(data_dir, f.file));
      if (!fs::exists(path, ec)) {
        out.push_back({f.file, "missing"});
        continue;
      }
      const auto size = fs::file_size(path, ec);
      // Size is compared first, so most changed files are found without reading them.
      if (ec || static_cast<int64_t>(size) != f.size ||
          !ReadSmallFile(Under(data_dir, f.file), size_t{1} << 31, bytes, e) || HashText(bytes) != f.hash) {
        out.push_back({f.file, "changed"});
      }
    }
  }
  // What the index does not know, and what writes left unfinished.
  const std::set<std::string> subjects(indexed.subjects.begin(), indexed.subjects.end());
  const std::set<std::string> sessions(indexed.sessions.begin(), indexed.sessions.end());
  const fs::path root = sistem_my::PathFromUtf8(data_dir);
  for (const fs::directory_entry& sd : Listing(root / "trials")) {
    const std::string rel_subject = Relative(sd.path(), root);
    const Entry kind = KindOf(sd, 0);
    if (kind == Entry::kTemporary) out.push_back({rel_subject, "temporary file"});
    if (kind != Entry::kSubject) continue;
    // substr(8) drops "subject-", leaving the code as the index holds it.
    const std::string code = sistem_my::PathToUtf8(sd.path().filename()).substr(8);
    std::error_code ec;
    if (!subjects.count(code) && fs::exists(sd.path() / "subject.json", ec)) {
      out.push_back({rel_subject + "/subject.json", "subject not in the index"});
    }
    for (const fs::directory_entry& x : Listing(sd.path())) {
      const std::string rel = Relative(x.path(), root);
      const Entry k = KindOf(x, 1);
      if (k == Entry::kTemporary) out.push_back({rel, "temporary file"});
      if (k != Entry::kSession) continue;
      if (!fs::exists(x.path() / "session.json", ec)) out.push_back({rel, "no session.json"});
      else if (!sessions.count(rel)) out.push_back({rel + "/session.json", "session not in the index"});
      for (const fs::directory_entry& f : Listing(x.path())) {
        const std::string name = Relative(f.path(), root);
        const Entry fk = KindOf(f, 2);
        if (fk == Entry::kTemporary) out.push_back({name, "temporary file"});
        else if (fk == Entry::kPartial) out.push_back({name, "unfinished attempt"});
        else if ((EndsWith(name, ".csv") || (EndsWith(name, ".json") && !EndsWith(name, "/session.json"))) &&
                 !known.count(name)) {
          out.push_back({name, "not in the index"});
        }
      }
    }
  }
  return out;
}

// ---- rebuild: finishing what was left, setting aside what cannot be taken ---------------------

namespace {

// Moves a file or folder under <data>/set-aside/rebuild-<n>/, keeping its
// relative path; the new relative name, or empty when it could not move.
std::string SetAside(const std::string& data_dir, const std::string& relative, std::string& batch) {
  std::error_code ec;
  const fs::path root = sistem_my::PathFromUtf8(data_dir);
  if (batch.empty()) {
    for (int n = 1; n < 100000; ++n) {
      const std::string candidate = "set-aside/rebuild-" + std::to_string(n);
      if (!fs::exists(root / sistem_my::PathFromUtf8(candidate), ec)) {
        batch = candidate;
        break;
      }
    }
  }
  const std::string to = batch + "/" + relative;
  std::string e;
  // The parent folders of the destination are made first, since rename does not create them.
  if (!CreatePrivateFolders(Under(data_dir, to.substr(0, to.rfind('/'))), e)) return {};
  fs::rename(root / sistem_my::PathFromUtf8(relative), root / sistem_my::PathFromUtf8(to), ec);
  return ec ? std::string() : to;
}

// Sets a file aside and records the outcome: tidied when it moved, a problem when it could not.
void Aside(const std::string& data_dir, const std::string& relative, const std::string& why, TidyReport& r) {
  const std::string to = SetAside(data_dir, relative, r.batch);
  if (to.empty()) r.problems.push_back(relative + ": " + why + "; could not be set aside");
  else r.tidied.push_back(relative + ": " + why + "; set aside as " + to);
}

// A partial folder: a whole pair is moved into place (what remains of a
// write stopped between its renames), anything else removed.
void FinishPartial(const std::string& data_dir, const fs::path& partial, const std::string& uid, TidyReport& r) {
  const fs::path root = sistem_my::PathFromUtf8(data_dir);
  const std::string rel = Relative(partial, root);
  const fs::path session = partial.parent_path();
  std::error_code ec;
  for (const fs::directory_entry& f : Listing(partial)) {
    const std::string name = sistem_my::PathToUtf8(f.path().filename());
    if (!EndsWith(name, ".json") || sistem_my::IsWriterTemporary(name)) continue;
    const std::string csv_name = name.substr(0, name.size() - 5) + ".csv";
    const fs::path csv_final = session / sistem_my::PathFromUtf8(csv_name);
    const fs::path json_final = session / sistem_my::PathFromUtf8(name);
    // A sidecar already in place means this pair was finished before.
    if (fs::exists(json_final, ec)) continue;
    // The CSV from the partial folder when it is still there.
    const bool moved_csv = !fs::exists(partial / sistem_my::PathFromUtf8(csv_name), ec);
    const std::string csv_rel = Relative(moved_csv ? csv_final : partial / sistem_my::PathFromUtf8(csv_name), root);
    const std::string json_rel = Relative(f.path(), root);
    TrialRow row;
    std::string problem;
    // Checked where it lies: the sidecar names the CSV's size and hash.
    std::string text, pe;
    JsonValue t;
    std::string bytes;
    if (!ReadSmallFile(Under(data_dir, json_rel), kMaxSidecarBytes, text, pe) || !ParseJson(text, t, pe) ||
        t["clinic"]["session"].String() != uid || !ReadMatchingCsv(data_dir, csv_rel, t["clinic"], bytes, problem) ||
        (!moved_csv && fs::exists(csv_final, ec))) {
      continue;
    }
    // The same order as WriteTrialFiles: CSV first, then the sidecar that names it.
    if (!moved_csv) fs::rename(partial / sistem_my::PathFromUtf8(csv_name), csv_final, ec);
    if (!ec) fs::rename(f.path(), json_final, ec);
    if (ec) r.problems.push_back(rel + ": cannot finish the attempt: " + ec.message());
    else r.tidied.push_back(Relative(json_final, root) + ": an attempt stopped before its end was finished");
  }
  fs::remove_all(partial, ec);
  r.tidied.push_back(rel + ": unfinished attempt removed");
}

}  // namespace

// Cleans the tree before a rebuild: removes temporary files, finishes or removes partial folders,
// sets aside CSVs without sidecars and session folders without session.json, and removes empty
// session folders. Each action is reported in r.
void TidyTrialTree(const std::string& data_dir, TidyReport& r) {
  const fs::path root = sistem_my::PathFromUtf8(data_dir);
  std::error_code ec;
  // Records a removal in the report.
  const auto remove = [&](const fs::path& p) {
    fs::remove(p, ec);
    r.tidied.push_back(Relative(p, root) + ": temporary file removed");
  };
  for (const fs::directory_entry& sd : Listing(root / "trials")) {
    const Entry kind = KindOf(sd, 0);
    if (kind == Entry::kTemporary) remove(sd.path());
    if (kind != Entry::kSubject) continue;
    for (const fs::directory_entry& x : Listing(sd.path())) {
      const Entry k = KindOf(x, 1);
      if (k == Entry::kTemporary) remove(x.path());
      if (k != Entry::kSession) continue;
      const std::string uid = sistem_my::PathToUtf8(x.path().filename());
      for (const fs::directory_entry& f : Listing(x.path())) {
        const Entry fk = KindOf(f, 2);
        if (fk == Entry::kTemporary) remove(f.path());
        // Partial folders are finished before the orphan-CSV scan below, so a CSV moved by a
        // stopped write gets its sidecar back and is not set aside.
        if (fk == Entry::kPartial) FinishPartial(data_dir, f.path(), uid, r);
      }
      if (fs::exists(x.path() / "session.json", ec)) {
        // A CSV without its sidecar: nothing tells what it was.
        for (const fs::directory_entry& f : Listing(x.path())) {
          const std::string name = sistem_my::PathToUtf8(f.path().filename());
          // The sidecar is looked for under the same name with ".json" in place of ".csv", in the
          // same folder.
          if (EndsWith(name, ".csv") && !fs::exists(x.path() / sistem_my::PathFromUtf8(SidecarOf(name)), ec)) {
            Aside(data_dir, Relative(f.path(), root), "a CSV without its sidecar", r);
          }
        }
        continue;
      }
      // A session folder without session.json: a start that was stopped.
      if (fs::is_empty(x.path(), ec)) {
        fs::remove(x.path(), ec);
        r.tidied.push_back(Relative(x.path(), root) + ": empty session folder removed");
      } else {
        Aside(data_dir, Relative(x.path(), root), "a session folder without session.json", r);
      }
    }
  }
}

// Moves aside the files a rebuild left out. Paths that do not exist are skipped, since left_out
// may name a CSV that was never there.
void SetAsideLeftOut(const std::string& data_dir, const std::vector<std::string>& files, TidyReport& r) {
  std::error_code ec;
  for (const std::string& rel : files) {
    if (fs::exists(sistem_my::PathFromUtf8(Under(data_dir, rel)), ec)) Aside(data_dir, rel, "left out", r);
  }
}

// Rebuilds subjects, sessions and trials from the files alone, sorted by path. Problems are
// reported and the unusable files listed in left_out for SetAsideLeftOut. A bad subject.json still
// keeps the subject with its code; a bad session.json leaves out the whole session. session.id and
// subject_id are left 0.
std::vector<TreeSubject> ReadTrialTree(const std::string& data_dir, std::vector<std::string>& problems,
                                       std::vector<std::string>& left_out) {
  std::vector<TreeSubject> out;
  const fs::path root = sistem_my::PathFromUtf8(data_dir) / "trials";
  std::vector<fs::path> subject_dirs;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && it->path().filename().string().rfind("subject-", 0) == 0) subject_dirs.push_back(it->path());
  }
  std::sort(subject_dirs.begin(), subject_dirs.end());
  for (const fs::path& sd : subject_dirs) {
    const std::string code = sd.filename().string().substr(8);
    const std::string rel_subject = "trials/" + sd.filename().string();
    // The code comes from the folder name and must be one an existing store may hold.
    if (!StoredSubjectCode(code)) {
      problems.push_back(rel_subject + ": not a subject folder");
      continue;
    }
    TreeSubject ts;
    std::string text, pe;
    JsonValue v;
    if (!ReadSmallFile(sistem_my::PathToUtf8(sd / "subject.json"), kMaxSidecarBytes, text, pe) ||
        !ParseJson(text, v, pe) || !SubjectFromJson(v, ts.subject) || ts.subject.code != code) {
      problems.push_back(rel_subject + "/subject.json: " + (pe.empty() ? "not a subject of this folder" : pe) +
                         "; the subject is kept with its code only");
      ts.subject = Subject();
      ts.subject.code = code;
    }
    std::vector<fs::path> session_dirs;
    for (fs::directory_iterator it(sd, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && it->path().filename().string().front() != '.') session_dirs.push_back(it->path());
    }
    std::sort(session_dirs.begin(), session_dirs.end());
    for (const fs::path& dir : session_dirs) {
      const std::string uid = dir.filename().string();
      const std::string rel = rel_subject + "/" + uid;
      pe.clear();
      // session.json also holds the protocol text, so its read limit is larger than a sidecar's.
      if (!ReadSmallFile(sistem_my::PathToUtf8(dir / "session.json"), kMaxSidecarBytes + kProtocolMaxBytes * 7, text,
                         pe) ||
          !ParseJson(text, v, pe) || v["uid"].String() != uid || !ValidUid(uid)) {
        problems.push_back(rel + "/session.json: " + (pe.empty() ? "not the session of this folder" : pe));
        left_out.push_back(rel);
        continue;
      }
      TreeSession session;
      SessionRow& s = session.session;
      s.uid = uid;
      s.subject_code = code;
      s.protocol = v["protocol"].String();
      s.protocol_title = CleanText(v["protocol_title"].String(), 80);
      // The protocol text is cut to kProtocolMaxBytes; the title and start time are cut by
      // CleanText.
      s.protocol_text = v["protocol_text"].String().substr(0, kProtocolMaxBytes);
      s.started = CleanText(v["started"].String(), 40);
      s.folder = rel;
      // The protocol name is checked because NewUid and the protocol lookups use it.
      if (!ValidName(s.protocol)) {
        problems.push_back(rel + "/session.json: bad protocol name");
        left_out.push_back(rel);
        continue;
      }
      std::set<std::string> repeated;
      // The names of CSVs that session.json lists as recorded again.
      for (const JsonValue& r : v["repeated"].Items()) repeated.insert(r.String());
      int max_seq = 0;
      std::vector<fs::path> sidecars;
      // Only regular files ending in .json other than session.json are taken as sidecars.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json" && it->path().filename() != "session.json" && it->is_regular_file(ec)) {
          sidecars.push_back(it->path());
        }
      }
      std::sort(sidecars.begin(), sidecars.end());
      std::set<int> seqs;
      for (const fs::path& sc : sidecars) {
        const std::string name = sc.filename().string();
        const std::string rel_json = rel + "/" + name;
        TrialRow row;
        std::string problem;
        // Recompute is on, and the problems list receives the measure differences, so a rebuild
        // always keeps measures computed from the CSVs.
        if (!TrialFromSidecar(data_dir, rel_json, uid, true, row, problem, &problems)) {
          problems.push_back(problem + "; the trial is left out");
          left_out.push_back(rel_json);
          left_out.push_back(rel_json.substr(0, rel_json.size() - 5) + ".csv");
          continue;
        }
        // Sidecars are taken in sorted name order, so of two with the same seq the first by name
        // is kept.
        if (!seqs.insert(row.seq).second) {
          problems.push_back(rel_json + ": seq " + std::to_string(row.seq) + " taken twice; the trial is left out");
          left_out.push_back(rel_json);
          left_out.push_back(row.csv);
          continue;
        }
        max_seq = std::max(max_seq, row.seq);
        // Repeated when either record says so: the sidecar or session.json.
        if (repeated.count(name.substr(0, name.size() - 5) + ".csv")) row.status = StatusName(TrialStatus::kRepeated);
        session.trials.push_back(std::move(row));
      }
      // Recorded trials are ordered by seq before skips are added.
      std::sort(session.trials.begin(), session.trials.end(),
                [](const TrialRow& a, const TrialRow& b) { return a.seq < b.seq; });
      for (const JsonValue& k : v["skipped"].Items()) {
        TrialRow row;
        row.condition = k["condition"].String();
        int64_t attempt = 0;
        if (!ValidName(row.condition) || !WholeNumber(k["attempt"], 1, 1000, attempt)) {
          problems.push_back(rel + "/session.json: a skip out of range is left out");
          continue;
        }
        row.attempt = static_cast<int>(attempt);
        // Skips get the seqs after the highest recorded one, in session.json's order: with trials
        // 1, 2 and 5, two skips become 6 and 7.
        row.seq = ++max_seq;
        row.status = StatusName(TrialStatus::kSkipped);
        row.skip_reason = CleanText(k["reason"].String(), kMaxRemark);
        session.trials.push_back(std::move(row));
      }
      ts.sessions.push_back(std::move(session));
    }
    out.push_back(std::move(ts));
  }
  return out;
}

// ---- attempts kept while the index was busy ---------------------------------------------------

std::vector<std::string> PendingTrials(const std::string& data_dir) {
  std::vector<std::string> out;
  // Each note in the pending folder holds one CSV's relative path. Temporary writer files and
  // unreadable notes are skipped, and a note may hold at most 4096 bytes.
  for (const fs::directory_entry& e : Listing(sistem_my::PathFromUtf8(data_dir) / kPendingFolder)) {
    std::string text, error;
    if (sistem_my::IsWriterTemporary(sistem_my::PathToUtf8(e.path().filename()))) continue;
    if (ReadSmallFile(sistem_my::PathToUtf8(e.path()), 4096, text, error)) {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      out.push_back(text);
    }
  }
  return out;
}

// Flattens the CSV's path into one file name: "trials/subject-A1/u/c-a1-3.csv" gives "<pending
// folder>/trials+subject-A1+u+c-a1-3.csv.txt".
std::string PendingNote(const std::string& csv_relative) {
  std::string name = csv_relative;
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '+';
  }
  return std::string(kPendingFolder) + "/" + name + ".txt";
}

bool AddPending(const std::string& data_dir, const std::string& csv_relative, std::string& error) {
  // Written atomically with a trailing newline; a second call for the same CSV replaces the same
  // note.
  return WriteFileAtomic(Under(data_dir, PendingNote(csv_relative)), csv_relative + "\n", error);
}

void RemovePending(const std::string& data_dir, const std::string& csv_relative) {
  std::error_code ec;
  // Errors are ignored, so removing a note that is not there does nothing.
  fs::remove(sistem_my::PathFromUtf8(Under(data_dir, PendingNote(csv_relative))), ec);
}

}  // namespace clinic
