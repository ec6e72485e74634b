// Text forms and files: JSON results, the stream CSV, trial sidecars.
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

namespace balance {

namespace {

constexpr std::string_view kCsvHeader = "t_ms,N,w,x,y,Wf,Stabl_int";
constexpr size_t kCsvFields = 7;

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

// Length of the UTF-8 sequence at s[i] when well formed, else 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return len;
}

// Powers of ten exactly representable as doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "[-]digits[.digits]" with at most 15 significant digits: the digits as an
// integer (exact) divided by an exact power of ten, which rounds correctly,
// so the value equals what from_chars gives. False for any other form.
bool ParseSimpleDecimal(std::string_view f, double& v) {
  size_t i = 0;
  const bool negative = !f.empty() && f[0] == '-';
  if (negative) ++i;
  uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  bool point = false;
  bool any = false;
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (mantissa == 0 && c == '0') {
        if (point) ++decimals;
        continue;
      }
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any || decimals > 22 || (point && f.back() == '.')) return false;
  v = static_cast<double>(mantissa) / kPow10[decimals];
  if (negative) v = -v;
  return true;
}

template <class T>
bool ParseField(std::string_view f, T& v) {
  if (f.empty()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (ParseSimpleDecimal(f, v)) return true;
  }
  const char* end = f.data() + f.size();
  const auto [p, ec] = std::from_chars(f.data(), end, v);
  if (ec != std::errc() || p != end) return false;
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(v);
  return true;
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

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t len = Utf8Length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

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
  Key(o, "rms");
  AppendNumber(o, q.rms);
  o += '}';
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
        if (line != kCsvHeader) {
          error = {line_no_, "expected the header " + std::string(kCsvHeader)};
          return false;
        }
        header_ = true;
        continue;
      }
      if (line.empty()) continue;
      StreamRow r;
      if (!ParseLine(line, r, error)) return false;
      emit(r);
    }
    used = pos;
    return true;
  }

  bool Finish(ReadError& error) const {
    if (header_) return true;
    error = {line_no_, "empty file: expected the header " + std::string(kCsvHeader)};
    return false;
  }

 private:
  bool ParseLine(std::string_view line, StreamRow& r, ReadError& error) const {
    static constexpr const char* kNames[kCsvFields] = {"t_ms", "N", "w", "x", "y", "Wf", "Stabl_int"};
    std::string_view fields[kCsvFields];
    size_t count = 0;
    const char* p = line.data();
    const char* const e = p + line.size();
    for (;;) {
      const char* fe = p;
      while (fe != e && *fe != ',') ++fe;
      if (count == kCsvFields) {
        count = kCsvFields + 1;
        break;
      }
      fields[count++] = std::string_view(p, static_cast<size_t>(fe - p));
      if (fe == e) break;
      p = fe + 1;
    }
    if (count != kCsvFields) {
      error = {line_no_, "expected 7 fields (t_ms,N,w,x,y,Wf,Stabl_int)"};
      return false;
    }
    const bool ok[kCsvFields] = {ParseField(fields[0], r.t_ms), ParseField(fields[1], r.N),
                                 ParseField(fields[2], r.w),    ParseField(fields[3], r.x),
                                 ParseField(fields[4], r.y),    ParseField(fields[5], r.Wf),
                                 ParseField(fields[6], r.Stabl_int)};
    for (size_t i = 0; i < kCsvFields; ++i) {
      if (!ok[i]) {
        error = {line_no_, std::string("bad ") + kNames[i] + " value \"" + std::string(fields[i].substr(0, 40)) + "\""};
        return false;
      }
    }
    return true;
  }

  size_t line_no_ = 0;
  bool header_ = false;
};

// Reads the file in pieces (memory stays small whatever its size) through
// the parser.
template <class Emit>
bool ReadCsvFile(const std::string& path, ReadError& error, size_t max_bytes, Emit&& emit) {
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
  for (;;) {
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

bool ReadStreamCsvSamples(const std::string& path, std::vector<Sample>& samples, ReadError& error,
                          size_t max_bytes) {
  samples.clear();
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  if (!ec && size < max_bytes) {
    samples.reserve(static_cast<size_t>(size / 44 + 16));
    AdviseHugePages(samples.data(), samples.capacity() * sizeof(Sample));
  }
  return ReadCsvFile(path, error, max_bytes, [&](const StreamRow& r) { samples.push_back({r.t_ms, r.w, r.x, r.y}); });
}

std::vector<Sample> ToSamples(const std::vector<StreamRow>& rows) {
  std::vector<Sample> out;
  out.reserve(rows.size());
  for (const StreamRow& r : rows) out.push_back({r.t_ms, r.w, r.x, r.y});
  return out;
}

std::string StreamCsv(const std::vector<StreamRow>& rows) {
  std::string o;
  o.reserve(rows.size() * 48 + 32);
  o += kCsvHeader;
  o += "\r\n";
  char buf[32];
  const auto integer = [&](int64_t v) {
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    o.append(buf, res.ptr);
  };
  for (const StreamRow& r : rows) {
    AppendNumber(o, r.t_ms);
    o += ',';
    integer(r.N);
    o += ',';
    AppendNumber(o, r.w);
    o += ',';
    AppendNumber(o, r.x);
    o += ',';
    AppendNumber(o, r.y);
    o += ',';
    AppendNumber(o, r.Wf);
    o += ',';
    integer(r.Stabl_int);
    o += "\r\n";
  }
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
  const auto write = [&](const std::string& path, const std::string& text) {
    std::ofstream f(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary | std::ios::trunc);
    if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (f) f.close();
    if (!f) {
      error = "cannot write " + path;
      return false;
    }
    return true;
  };
  const std::string name = std::filesystem::path(std::u8string(csv_path.begin(), csv_path.end())).filename().string();
  return write(csv_path, StreamCsv(rows)) && write(SidecarPath(csv_path), SidecarJson(info, r, name));
}

}  // namespace balance
