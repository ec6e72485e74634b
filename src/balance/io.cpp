// Text forms and files: JSON results, the stream CSV, trial sidecars.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "balance/balance.h"
#include "balance/dsp.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"
#include "sistem_my/utf8.h"

namespace balance {

namespace {

constexpr std::string_view kCsvHeader = "t_ms,N,w,x,y,Wf,Stabl_int";
constexpr std::string_view kHostColumn = ",host_ms";
constexpr size_t kCsvFields = 8;
// The gaps a JSON result lists (the first ones); "gap_count" tells all.
constexpr size_t kListedGaps = 100;
// A file of the earlier format is read through the sample clock when its N
// is a counter: at most one restart per this many rows (and one more).
constexpr size_t kCounterRowsPerRestart = 100;

void Key(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void NumberField(std::string& out, const char* key, double v) {
  Key(out, key);
  AppendNumber(out, v);
  out += ',';
}

void TotalMlApField(std::string& out, const char* key, const TotalMlAp& v) {
  Key(out, key);
  out += '{';
  NumberField(out, "total", v.total);
  NumberField(out, "ml", v.ml);
  Key(out, "ap");
  AppendNumber(out, v.ap);
  out += "},";
}

void MlApField(std::string& out, const char* key, const MlAp& v) {
  Key(out, key);
  out += '{';
  NumberField(out, "ml", v.ml);
  Key(out, "ap");
  AppendNumber(out, v.ap);
  out += "},";
}

// Powers of ten exactly representable as doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The quick reading of a field as the programs write it: "[-]digits" for an
// integer, "[-]digits[.digits]" with at most 15 digits in all for a floating
// value, ended by a comma, or by the line's end e when it is the `last`.
// Returns where it ended, or nullptr for any other form (ParseField then
// reads it; the value is the same, the exact digits over an exact power of
// ten rounding correctly).
bool Ends(const char* p, const char* e, bool last) { return last ? p == e : p != e && *p == ','; }

// The digits from p on added to m (m·10 + digit each; wraps for more than
// 19, which the callers refuse); returns where they end.
const char* Digits(const char* p, const char* e, uint64_t& m) {
  while (p != e && static_cast<unsigned char>(*p - '0') < 10) m = m * 10 + static_cast<unsigned>(*p++ - '0');
  return p;
}

template <class T>
const char* QuickField(const char* p, const char* e, bool last, T& v) {
  constexpr bool kFloating = std::is_floating_point_v<T>;
  const bool negative = p != e && *p == '-';
  p += negative ? 1 : 0;
  const char* const first = p;
  uint64_t m = 0;
  p = Digits(p, e, m);
  size_t decimals = 0;
  if (kFloating && p != e && *p == '.') {
    const char* const point = ++p;
    p = Digits(p, e, m);
    decimals = static_cast<size_t>(p - point);
    if (decimals == 0) return nullptr;
  }
  const auto digits = static_cast<size_t>(p - first) - (decimals > 0 ? 1 : 0);
  if (digits == 0 || digits > (kFloating ? 15 : 18) || !Ends(p, e, last)) return nullptr;
  if constexpr (kFloating) {
    v = static_cast<double>(m) / kPow10[decimals];
    if (negative) v = -v;
  } else {
    v = negative ? -static_cast<T>(m) : static_cast<T>(m);
  }
  return p;
}

// A number; for a floating-point field also "nan", "inf" and "-inf" (a row
// that the analysis leaves out).
template <class T>
bool ParseField(std::string_view f, T& v) {
  if (f.empty()) return false;
  const char* end = f.data() + f.size();
  const auto [p, ec] = std::from_chars(f.data(), end, v);
  return ec == std::errc() && p == end;
}

// A floating-point value as the stream CSV writes it: the shortest
// round-trip form, "nan", "inf" or "-inf".
void AppendCsvNumber(std::string& out, double v) {
  if (std::isnan(v)) out += "nan";
  else if (std::isinf(v)) out += v > 0 ? "inf" : "-inf";
  else AppendNumber(out, v);
}

}  // namespace

void AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) v = 0;  // no "-0"
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendJsonString(std::string& out, std::string_view text) { sistem_my::AppendJsonString(out, text); }

std::string ResultJson(const Result& r, std::string_view file) {
  std::string o;
  o.reserve(1024);
  o += '{';
  Key(o, "file");
  AppendJsonString(o, file);
  o += ',';
  NumberField(o, "n", static_cast<double>(r.n));
  NumberField(o, "fs_hz", r.fs_hz);
  NumberField(o, "duration_s", r.duration_s);
  Key(o, "filter");
  AppendJsonString(o, FilterName(r.filter));
  o += ',';
  Key(o, "resampled");
  o += r.resampled ? "true," : "false,";
  NumberField(o, "segments", static_cast<double>(r.segments));
  NumberField(o, "gap_count", static_cast<double>(r.gaps.size()));
  Key(o, "gaps");
  o += '[';
  for (size_t i = 0; i < r.gaps.size() && i < kListedGaps; ++i) {
    if (i > 0) o += ',';
    o += '{';
    NumberField(o, "at_s", r.gaps[i].at_s);
    Key(o, "duration_s");
    AppendNumber(o, r.gaps[i].duration_s);
    o += '}';
  }
  o += "],";
  TotalMlApField(o, "path_length_mm", r.path_length_mm);
  TotalMlApField(o, "mean_velocity_mm_s", r.mean_velocity_mm_s);
  TotalMlApField(o, "rms_mm", r.rms_mm);
  NumberField(o, "mean_distance_mm", r.mean_distance_mm);
  MlApField(o, "range_mm", r.range_mm);
  NumberField(o, "sway_area_per_second_mm2_s", r.sway_area_per_second_mm2_s);
  NumberField(o, "mean_frequency_hz", r.mean_frequency_hz);
  MlApField(o, "f50_hz", r.f50_hz);
  MlApField(o, "f95_hz", r.f95_hz);
  Key(o, "ellipse");
  o += '{';
  Key(o, "method");
  AppendJsonString(o, EllipseMethodName(r.ellipse.method));
  o += ',';
  NumberField(o, "k", r.ellipse.k);
  NumberField(o, "area_mm2", r.ellipse.area_mm2);
  Key(o, "semi_axes_mm");
  o += '[';
  AppendNumber(o, r.ellipse.semi_axes_mm[0]);
  o += ',';
  AppendNumber(o, r.ellipse.semi_axes_mm[1]);
  o += "],";
  Key(o, "angle_deg");
  AppendNumber(o, r.ellipse.angle_deg);
  o += "},";
  Key(o, "load_kg");
  o += '{';
  NumberField(o, "mean", r.load_mean_kg);
  Key(o, "sd");
  AppendNumber(o, r.load_sd_kg);
  o += "},";
  Key(o, "flags");
  o += '[';
  for (size_t i = 0; i < r.flags.size(); ++i) {
    if (i > 0) o += ',';
    AppendJsonString(o, r.flags[i]);
  }
  o += "]}";
  return o;
}

std::string RombergJson(const Romberg& q, std::string_view eyes_open_file, std::string_view eyes_closed_file) {
  std::string o = "{";
  Key(o, "eyes_open");
  AppendJsonString(o, eyes_open_file);
  o += ',';
  Key(o, "eyes_closed");
  AppendJsonString(o, eyes_closed_file);
  o += ',';
  NumberField(o, "area", q.area);
  NumberField(o, "velocity", q.velocity);
  NumberField(o, "rms", q.rms);
  Key(o, "flags");
  o += '[';
  for (size_t i = 0; i < q.flags.size(); ++i) {
    if (i > 0) o += ',';
    AppendJsonString(o, q.flags[i]);
  }
  o += "]}";
  return o;
}

// ---- Stream CSV --------------------------------------------------------------

namespace {

// The stream CSV parsed line by line; emit(row) for every data line. Feed()
// takes whole lines only and returns how many bytes it used.
class CsvParser {
 public:
  template <class Emit>
  bool Feed(std::string_view text, bool last, size_t& used, ReadError& error, Emit&& emit) {
    size_t pos = 0;
    if (line_no_ == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size()) {
      const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
      if (hit == nullptr && !last) break;
      const size_t end = hit == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      std::string_view line = text.substr(pos, end - pos);
      pos = hit == nullptr ? text.size() : end + 1;
      ++line_no_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!header_) {
        if (line == kCsvHeader) {
          fields_ = kCsvFields - 1;
        } else if (line.size() == kCsvHeader.size() + kHostColumn.size() && line.substr(0, kCsvHeader.size()) == kCsvHeader &&
                   line.substr(kCsvHeader.size()) == kHostColumn) {
          fields_ = kCsvFields;
        } else {
          error = {line_no_, "expected the header " + std::string(kCsvHeader) + " (and " +
                                 std::string(kHostColumn.substr(1)) + ")"};
          return false;
        }
        header_ = true;
        if (on_header) on_header(fields_ == kCsvFields);
        continue;
      }
      if (line.empty()) continue;
      StreamRow r;
      if (!QuickLine(line, r) && !ParseLine(line, r, error)) return false;
      emit(r);
    }
    used = pos;
    return true;
  }

  // Told whether the file has the column host_ms, once its header is read.
  std::function<void(bool)> on_header;

  bool Finish(ReadError& error) const {
    if (header_) return true;
    error = {line_no_, "empty file: expected the header " + std::string(kCsvHeader)};
    return false;
  }

 private:
  // A line of plain numbers read in one pass; false for anything else, which
  // ParseLine then reads (or names the fault of).
  bool QuickLine(std::string_view line, StreamRow& r) const {
    const char* p = line.data();
    const char* const e = p + line.size();
    const bool host = fields_ == kCsvFields;
    const auto field = [&](auto& value, bool last) {
      p = QuickField(p, e, last, value);
      if (p == nullptr) return false;
      if (!last) ++p;  // past the comma
      return true;
    };
    return field(r.t_ms, false) && field(r.N, false) && field(r.w, false) && field(r.x, false) &&
           field(r.y, false) && field(r.Wf, false) && field(r.Stabl_int, !host) && (!host || field(r.host_ms, true));
  }

  bool ParseLine(std::string_view line, StreamRow& r, ReadError& error) const {
    static constexpr const char* kNames[kCsvFields] = {"t_ms", "N", "w", "x", "y", "Wf", "Stabl_int", "host_ms"};
    std::string_view fields[kCsvFields];
    size_t count = 0;
    const char* p = line.data();
    const char* const e = p + line.size();
    for (;;) {
      const char* fe = p;
      while (fe != e && *fe != ',') ++fe;
      if (count == fields_) {
        count = fields_ + 1;
        break;
      }
      fields[count++] = std::string_view(p, static_cast<size_t>(fe - p));
      if (fe == e) break;
      p = fe + 1;
    }
    if (count != fields_) {
      error = {line_no_, fields_ == kCsvFields ? "expected 8 fields (t_ms,N,w,x,y,Wf,Stabl_int,host_ms)"
                                               : "expected 7 fields (t_ms,N,w,x,y,Wf,Stabl_int)"};
      return false;
    }
    const bool ok[kCsvFields] = {ParseField(fields[0], r.t_ms), ParseField(fields[1], r.N),
                                 ParseField(fields[2], r.w),    ParseField(fields[3], r.x),
                                 ParseField(fields[4], r.y),    ParseField(fields[5], r.Wf),
                                 ParseField(fields[6], r.Stabl_int),
                                 fields_ < kCsvFields || ParseField(fields[7], r.host_ms)};
    for (size_t i = 0; i < fields_; ++i) {
      if (!ok[i]) {
        error = {line_no_, std::string("bad ") + kNames[i] + " value \"" + std::string(fields[i].substr(0, 40)) + "\""};
        return false;
      }
    }
    return true;
  }

  size_t line_no_ = 0;
  bool header_ = false;
  size_t fields_ = kCsvFields - 1;
};

// Reads the file in pieces (memory stays small whatever its size) through
// the parser.
template <class Emit>
bool ReadCsvFile(const std::string& path, ReadError& error, size_t max_bytes, Emit&& emit,
                 const std::function<bool()>& cancelled = {}, const std::function<void(bool)>& on_header = {}) {
  error = {};
  std::ifstream f(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!f) {
    error = {0, "cannot open the file"};
    return false;
  }
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<char[]> buf(new char[2 * kPiece]);
  size_t total = 0;
  size_t keep = 0;  // bytes of an unfinished line at the start of buf
  CsvParser parser;
  parser.on_header = on_header;
  for (;;) {
    if (cancelled && cancelled()) {
      error = {0, "interrupted"};
      return false;
    }
    f.read(buf.get() + keep, static_cast<std::streamsize>(kPiece));
    const auto got = static_cast<size_t>(f.gcount());
    if (f.bad()) {
      error = {0, "read error"};
      return false;
    }
    total += got;
    if (total > max_bytes) {
      error = {0, "the file is too large"};
      return false;
    }
    const bool last = got < kPiece;
    size_t used = 0;
    if (!parser.Feed(std::string_view(buf.get(), keep + got), last, used, error, emit)) return false;
    keep = keep + got - used;
    if (last) break;
    if (keep > kPiece) {  // a line longer than a piece is no stream line
      error = {0, "a line is too long"};
      return false;
    }
    std::memmove(buf.get(), buf.get() + used, keep);
  }
  return parser.Finish(error);
}

}  // namespace

bool ParseStreamCsv(std::string_view text, std::vector<StreamRow>& rows, ReadError& error) {
  rows.clear();
  error = {};
  rows.reserve(text.size() / 40 + 1);
  CsvParser parser;
  size_t used = 0;
  return parser.Feed(text, true, used, error, [&](const StreamRow& r) { rows.push_back(r); }) &&
         parser.Finish(error);
}

bool ReadStreamCsv(const std::string& path, std::vector<StreamRow>& rows, ReadError& error, size_t max_bytes) {
  rows.clear();
  return ReadCsvFile(path, error, max_bytes, [&](const StreamRow& r) { rows.push_back(r); });
}

namespace {

// A file of the earlier format (no host_ms): its t_ms were arrival times and
// its N the platform's counter, so its samples are placed on the sample
// clock as a capture's are; rows whose N is no counter keep their t_ms.
// `rows` come with host_ms = t_ms; `breaks` is how often N did not grow.
void PlaceEarlierFormat(std::vector<StreamRow>& rows, size_t breaks) {
  // N must be a counter: it grows but for a restart now and then.
  if (rows.size() < 2 || breaks > 1 + rows.size() / kCounterRowsPerRestart) return;
  ReconstructTimes(rows);
}

}  // namespace

bool ReadStreamCsvSamples(const std::string& path, std::vector<Sample>& samples, ReadError& error,
                          size_t max_bytes, const std::function<bool()>& cancelled) {
  samples.clear();
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  const size_t expected = !ec && size < max_bytes ? static_cast<size_t>(size / 44 + 16) : 0;
  // Rows of the earlier format wait for the sample clock; the others go
  // straight into samples.
  std::vector<StreamRow> earlier;
  size_t breaks = 0;
  bool host = false;
  samples.reserve(expected);
  AdviseHugePages(samples.data(), samples.capacity() * sizeof(Sample));
  const bool ok = ReadCsvFile(
      path, error, max_bytes,
      [&](const StreamRow& r) {
        if (host) {
          samples.push_back({r.t_ms, r.w, r.x, r.y});
        } else {
          if (earlier.empty()) {
            earlier.reserve(expected);
            AdviseHugePages(earlier.data(), earlier.capacity() * sizeof(StreamRow));
          }
          breaks += !earlier.empty() && !(r.N > earlier.back().N) ? 1 : 0;
          earlier.push_back(r);
          earlier.back().host_ms = r.t_ms;
        }
      },
      cancelled, [&](bool host_column) { host = host_column; });
  if (!ok || host) return ok;
  PlaceEarlierFormat(earlier, breaks);
  samples.clear();
  for (const StreamRow& r : earlier) samples.push_back({r.t_ms, r.w, r.x, r.y});
  return true;
}

std::vector<Sample> ToSamples(const std::vector<StreamRow>& rows) {
  std::vector<Sample> out;
  out.reserve(rows.size());
  for (const StreamRow& r : rows) out.push_back({r.t_ms, r.w, r.x, r.y});
  return out;
}

std::string StreamCsvHeader(bool host) {
  std::string o(kCsvHeader);
  if (host) o += kHostColumn;
  o += "\r\n";
  return o;
}

void AppendStreamCsvRow(std::string& o, const StreamRow& r, bool host) {
  char buf[32];
  const auto integer = [&](int64_t v) {
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    o.append(buf, res.ptr);
  };
  AppendCsvNumber(o, r.t_ms);
  o += ',';
  integer(r.N);
  o += ',';
  AppendCsvNumber(o, r.w);
  o += ',';
  AppendCsvNumber(o, r.x);
  o += ',';
  AppendCsvNumber(o, r.y);
  o += ',';
  AppendCsvNumber(o, r.Wf);
  o += ',';
  integer(r.Stabl_int);
  if (host) {
    o += ',';
    AppendCsvNumber(o, r.host_ms);
  }
  o += "\r\n";
}

std::string StreamCsv(const std::vector<StreamRow>& rows) {
  const bool host = std::any_of(rows.begin(), rows.end(), [](const StreamRow& r) { return std::isfinite(r.host_ms); });
  std::string o = StreamCsvHeader(host);
  o.reserve(rows.size() * (host ? 64 : 48) + 32);
  for (const StreamRow& r : rows) AppendStreamCsvRow(o, r, host);
  return o;
}

// ---- Trials ----------------------------------------------------------------

std::string SidecarPath(const std::string& csv_path) {
  const size_t slash = csv_path.find_last_of("/\\");
  const size_t dot = csv_path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && csv_path.size() - dot == 4) {
    std::string ext = csv_path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".csv") return csv_path.substr(0, dot) + ".json";
  }
  return csv_path + ".json";
}

std::string SidecarJson(const TrialInfo& info, const Result& r, std::string_view csv_name) {
  std::string o = "{";
  const auto text = [&](const char* key, std::string_view v) {
    Key(o, key);
    AppendJsonString(o, v);
    o += ',';
  };
  text("device", info.device);
  text("serial", info.serial);
  text("firmware", info.firmware);
  NumberField(o, "rate_hz", info.rate_hz);
  text("condition", info.condition);
  text("start_time", info.start_time);
  NumberField(o, "seconds", info.seconds);
  text("csv", csv_name);
  Key(o, "metrics");
  o += ResultJson(r, csv_name);
  if (!info.extra.empty()) o += "," + info.extra;
  o += "}\n";
  return o;
}

bool WriteTrial(const std::string& csv_path, const std::vector<StreamRow>& rows, const TrialInfo& info,
                const Result& r, std::string& error) {
  const std::string name = sistem_my::PathToUtf8(sistem_my::PathFromUtf8(csv_path).filename());
  return sistem_my::WriteOutputFiles(
      {{csv_path, StreamCsv(rows)}, {SidecarPath(csv_path), SidecarJson(info, r, name)}}, error);
}

}  // namespace balance
