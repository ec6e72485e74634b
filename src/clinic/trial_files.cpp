#include "clinic/trial_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "clinic/files.h"
#include "sistem_my/sistem_my.h"

#ifndef PLATECONF_VERSION_TEXT
#define PLATECONF_VERSION_TEXT "unknown"
#endif

namespace clinic {

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* TaskWord(Task t) { return t == Task::kLos ? "los" : "sway"; }

std::string Under(const std::string& data_dir, std::string_view relative) {
  return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(data_dir) / sistem_my::PathFromUtf8(relative));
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

}  // namespace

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

std::string SessionFolder(const std::string& subject_code, const std::string& uid, const std::string& file) {
  std::string r = "trials/subject-" + subject_code + "/" + uid;
  if (!file.empty()) r += "/" + file;
  return r;
}

std::string SubjectFile(const std::string& subject_code) { return "trials/subject-" + subject_code + "/subject.json"; }

std::string SidecarOf(const std::string& csv_relative) {
  return csv_relative.substr(0, csv_relative.size() - 4) + ".json";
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
  s.created = CleanText(v["created"].String(), 40);
  return ValidSubjectCode(s.code) && ValidSubjectFields(s);
}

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

bool ConditionsFromSidecar(const JsonValue& root, TrialConditions& c) {
  const JsonValue& k = root["clinic"];
  if (!k.IsObject()) return false;
  c.condition = k["condition"].String();
  c.attempt = static_cast<int>(k["attempt"].Number(0));
  c.stance = CleanText(k["stance"].String(), 40);
  c.foam = k["surface"].String() == "foam";
  c.eyes_closed = k["eyes"].String() == "closed";
  c.fixation_m = k["fixation_m"].Number(0);
  c.remark = CleanText(k["remark"].String(), kMaxRemark);
  c.device = CleanText(root["device"].String(), 200);
  c.serial = CleanText(root["serial"].String(), 64);
  c.firmware = CleanText(root["firmware"].String(), 64);
  c.start_time = CleanText(root["start_time"].String(), 40);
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

bool WriteTrialFiles(const std::string& data_dir, const SessionRow& session, const FinishedAttempt& a, int seq,
                     TrialRow& row, std::string& error) {
  const TrialConditions& c = a.conditions;
  if (!ValidName(c.condition) || c.attempt < 1 || !ValidUid(session.uid) || !ValidSubjectCode(session.subject_code)) {
    error = "invalid condition, attempt or session";
    return false;
  }
  const std::string base = c.condition + "-a" + std::to_string(c.attempt) + "-" + std::to_string(seq);
  const std::string csv_text = balance::StreamCsv(a.rows);
  const std::string csv_hash = HashText(csv_text);
  balance::TrialInfo info;
  info.device = c.device;
  info.serial = c.serial;
  info.firmware = c.firmware;
  info.rate_hz = a.result.fs_hz;
  info.condition = c.condition;
  info.start_time = c.start_time;
  info.seconds = c.seconds;
  info.extra = ClinicJson(session, c, seq, a.measures, csv_text.size(), csv_hash);

  const std::string folder = Under(data_dir, session.folder);
  const std::string partial = folder + "/.partial-" + std::to_string(seq);
  std::error_code ec;
  fs::remove_all(sistem_my::PathFromUtf8(partial), ec);
  fs::create_directories(sistem_my::PathFromUtf8(partial), ec);
  if (ec) {
    error = "cannot create " + partial + ": " + ec.message();
    return false;
  }
  const auto clean = [&] {
    std::error_code e;
    fs::remove_all(sistem_my::PathFromUtf8(partial), e);
    return false;
  };
  const std::string tmp_csv = partial + "/" + base + ".csv";
  const std::string tmp_json = partial + "/" + base + ".json";
  if (!balance::WriteTrial(tmp_csv, a.rows, info, a.result, error)) return clean();
  std::string sidecar;
  if (!ReadSmallFile(tmp_json, kMaxSidecarBytes, sidecar, error)) return clean();
  if (!SyncFile(tmp_csv, error) || !SyncFile(tmp_json, error)) return clean();
  const std::string csv_final = folder + "/" + base + ".csv";
  const std::string json_final = folder + "/" + base + ".json";
  fs::rename(sistem_my::PathFromUtf8(tmp_csv), sistem_my::PathFromUtf8(csv_final), ec);
  if (!ec) fs::rename(sistem_my::PathFromUtf8(tmp_json), sistem_my::PathFromUtf8(json_final), ec);
  if (ec) {
    error = "cannot move the trial into " + folder + ": " + ec.message();
    std::error_code e;
    fs::remove(sistem_my::PathFromUtf8(csv_final), e);
    return clean();
  }
  clean();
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
  row.remark = c.remark;
  row.measures = a.measures;
  return true;
}

void RemoveTrialFiles(const std::string& data_dir, const std::string& csv_relative) {
  std::error_code ec;
  // The sidecar first: without it a rebuild would not take the CSV.
  fs::remove(sistem_my::PathFromUtf8(Under(data_dir, SidecarOf(csv_relative))), ec);
  fs::remove(sistem_my::PathFromUtf8(Under(data_dir, csv_relative)), ec);
}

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
  balance::ReadError e;
  if (!balance::ReadStreamCsvSamples(Under(data_dir, csv_relative), samples, e)) {
    error = csv_relative + (e.line ? ": line " + std::to_string(e.line) : std::string()) + ": " + e.message;
    return false;
  }
  return true;
}

std::vector<CheckProblem> CheckTrialFiles(const std::string& data_dir, const std::vector<IndexedTrial>& indexed) {
  std::vector<CheckProblem> out;
  std::set<std::string> known;
  for (const IndexedTrial& t : indexed) {
    known.insert(t.csv);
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
      if (ec || static_cast<int64_t>(size) != f.size ||
          !ReadSmallFile(Under(data_dir, f.file), size_t{1} << 31, bytes, e) || HashText(bytes) != f.hash) {
        out.push_back({f.file, "changed"});
      }
    }
  }
  // Trial files the index does not know.
  std::error_code ec;
  const fs::path trials = sistem_my::PathFromUtf8(Under(data_dir, "trials"));
  const fs::path root = sistem_my::PathFromUtf8(data_dir);
  for (fs::recursive_directory_iterator it(trials, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it.depth() > 2) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() != ".csv" || !it->is_regular_file(ec)) continue;
    std::string generic = sistem_my::PathToUtf8(it->path().lexically_relative(root));
    std::replace(generic.begin(), generic.end(), '\\', '/');
    if (generic.find("/.partial-") != std::string::npos) continue;
    if (!known.count(generic)) out.push_back({generic, "not in the index"});
  }
  return out;
}

std::vector<TreeSubject> ReadTrialTree(const std::string& data_dir, std::vector<std::string>& problems) {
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
    if (!ValidSubjectCode(code)) {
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
      if (!ReadSmallFile(sistem_my::PathToUtf8(dir / "session.json"), kMaxSidecarBytes + kProtocolMaxBytes * 7, text,
                         pe) ||
          !ParseJson(text, v, pe) || v["uid"].String() != uid || !ValidUid(uid)) {
        problems.push_back(rel + "/session.json: " + (pe.empty() ? "not the session of this folder" : pe));
        continue;
      }
      TreeSession session;
      SessionRow& s = session.session;
      s.uid = uid;
      s.subject_code = code;
      s.protocol = v["protocol"].String();
      s.protocol_title = CleanText(v["protocol_title"].String(), 80);
      s.protocol_text = v["protocol_text"].String().substr(0, kProtocolMaxBytes);
      s.started = CleanText(v["started"].String(), 40);
      s.folder = rel;
      if (!ValidName(s.protocol)) {
        problems.push_back(rel + "/session.json: bad protocol name");
        continue;
      }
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
        pe.clear();
        if (!ReadSmallFile(sistem_my::PathToUtf8(sc), kMaxSidecarBytes, text, pe) || !ParseJson(text, t, pe) ||
            !ConditionsFromSidecar(t, c) || t["clinic"]["session"].String() != uid) {
          problems.push_back(rel_json + ": " + (pe.empty() ? "not a trial of this session" : pe));
          continue;
        }
        const std::string csv_name = name.substr(0, name.size() - 5) + ".csv";
        const int64_t csv_size = static_cast<int64_t>(t["clinic"]["csv_size"].Number(-1));
        const auto actual = fs::file_size(dir / csv_name, ec);
        if (ec || static_cast<int64_t>(actual) != csv_size) {
          problems.push_back(rel + "/" + csv_name + (ec ? ": missing" : ": changed") + "; the trial is left out");
          ec.clear();
          continue;
        }
        TrialRow row;
        row.condition = c.condition;
        row.attempt = c.attempt;
        row.seq = static_cast<int>(t["clinic"]["seq"].Number(0));
        max_seq = std::max(max_seq, row.seq);
        row.status = repeated.count(csv_name) ? "repeated" : "done";
        row.csv = rel + "/" + csv_name;
        row.csv_size = csv_size;
        row.csv_hash = t["clinic"]["csv_hash"].String();
        row.json_size = static_cast<int64_t>(text.size());
        row.json_hash = HashText(text);
        row.started = c.start_time;
        row.remark = c.remark;
        for (const auto& [mname, mv] : t["clinic"]["measures"].Members()) {
          if (FindMeasure(mname) != nullptr) row.measures[mname] = mv.Number(kNaN);
        }
        session.trials.push_back(std::move(row));
      }
      for (const JsonValue& k : v["skipped"].Items()) {
        TrialRow row;
        row.condition = k["condition"].String();
        if (!ValidName(row.condition)) continue;
        row.attempt = static_cast<int>(k["attempt"].Number(1));
        row.seq = ++max_seq;
        row.status = "skipped";
        row.skip_reason = CleanText(k["reason"].String(), kMaxRemark);
        session.trials.push_back(std::move(row));
      }
      ts.sessions.push_back(std::move(session));
    }
    out.push_back(std::move(ts));
  }
  return out;
}

}  // namespace clinic
