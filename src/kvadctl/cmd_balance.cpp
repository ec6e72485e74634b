// analyze and trial: balance analysis of recordings and recorded trials.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "balance/balance.h"
#include "general_var/general_var.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/commands.h"
#include "kvadctl/decoder.h"
#include "kvadctl/format.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// The main loop collects samples this often.
constexpr uint32_t kCollectMs = 5;
// Capture decoding hands its output on in pieces of about this size.
constexpr size_t kDecodeChunk = 1 << 16;
// The longest trial: its samples are held in memory until it is written.
constexpr double kMaxTrialSeconds = 3600;
// Turns a date difference in days into milliseconds.
constexpr double kMsPerDay = 86400000.0;

// A time in seconds at or above 0 (either decimal mark).
bool ParseTime(const std::string& text, double& v) {
  // Commas become points, so "1,5" reads as 1.5.
  std::string s = text;
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  // The whole string must parse: "2s" fails at p != end, while inf and negatives fail the last
  // tests.
  return !s.empty() && ec == std::errc() && p == end && std::isfinite(v) && v >= 0;
}

// The number after "key": in a decoder JSON line; false when absent or null.
bool JsonNumber(std::string_view line, std::string_view key, double& v) {
  // Takes the first occurrence of the key; the number must follow the colon directly, so a null
  // value or a blank after the colon fails.
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  const char* b = line.data() + at + key.size();
  const char* e = line.data() + line.size();
  const auto [p, ec] = std::from_chars(b, e, v);
  return ec == std::errc() && p != b && std::isfinite(v);
}

// The load / centre samples of the decoded JSON lines in `text`, with the
// sample clock's counter and the time the capture received them.
void TakeWxy(std::string& text, std::vector<balance::StreamRow>& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    // Only lines that begin with the wxy type are kept; every other line is skipped.
    if (line.rfind("{\"type\":\"wxy\"", 0) != 0) continue;
    balance::StreamRow r;
    double n = 0;
    // A row is added only when all five fields read as numbers.
    if (JsonNumber(line, "\"frame_N\":", n) && JsonNumber(line, "\"t_ms\":", r.host_ms) && JsonNumber(line, "\"w\":", r.w) &&
        JsonNumber(line, "\"x\":", r.x) && JsonNumber(line, "\"y\":", r.y)) {
      r.N = static_cast<int64_t>(n);
      out.push_back(r);
    }
  }
  // Clears the decoder's buffer so the next chunk does not reread these lines.
  text.clear();
}

// Reads a capture file through the decoder; false with the error. The
// capture knows when reports arrived: the samples' times come from the
// platform's sample clock over them.
bool ReadCapture(const std::string& path, std::vector<balance::Sample>& samples, balance::ReadError& error,
                 const std::function<bool()>& cancelled) {
  std::ifstream file(sistem_my::PathFromUtf8(path), std::ios::binary);
  if (!file) {
    error = {0, "cannot open the file"};
    return false;
  }
  sim::CaptureReader reader(file);
  std::unique_ptr<Decoder> decoder;
  int64_t t = 0;
  std::vector<uint8_t> data;
  std::vector<balance::StreamRow> rows;
  uint64_t reports = 0;
  while (reader.Next(t, data)) {
    // The cancel callback runs once per 4096 reports.
    if (++reports % 4096 == 0 && cancelled && cancelled()) {
      error = {0, "interrupted"};
      return false;
    }
    // The decoder is made on the first report, from the header's kind.
    if (!decoder) {
      TTypeHIDScales kind = reader.Header().kind;
      // A capture with no kind is read as a KVAD platform.
      if (kind == TypeHIDNone) kind = TypeHIDKVAD;
      if (kind != TypeHIDKVAD) {
        error = {0, "a capture of a " + sim::CaptureKindWord(kind) + " carries no load samples"};
        return false;
      }
      decoder = std::make_unique<Decoder>(kind);
    }
    decoder->Feed(t, data.data(), data.size());
    // Drains at about 64 KiB so the decoded text does not pile up for the whole file.
    if (decoder->Output().size() >= kDecodeChunk) TakeWxy(decoder->Output(), rows);
  }
  if (!reader.Error().empty()) {
    error = {static_cast<size_t>(reader.LineNumber()), reader.Error()};
    // "line N: what": keep only what.
    if (const size_t colon = error.message.find(": "); error.message.rfind("line ", 0) == 0 && colon != std::string::npos) {
      error.message = error.message.substr(colon + 2);
    }
    return false;
  }
  if (file.bad()) {
    error = {0, "read error"};
    return false;
  }
  if (decoder) {
    // Finish flushes what the decoder still holds before the last drain.
    decoder->Finish();
    TakeWxy(decoder->Output(), rows);
  }
  if (rows.empty()) {
    error = {0, "the capture holds no load and centre-of-pressure samples"};
    return false;
  }
  // The rows carry frame_N and the host arrival time; ReconstructTimes sets their times before
  // ToSamples converts them.
  balance::ReconstructTimes(rows);
  samples = balance::ToSamples(rows);
  return true;
}

// A stream CSV (first line "t_ms,...") or else a capture file.
bool ReadRecording(const std::string& path, std::vector<balance::Sample>& samples, balance::ReadError& error,
                   const std::function<bool()>& cancelled) {
  samples.clear();
  std::ifstream probe(sistem_my::PathFromUtf8(path), std::ios::binary);
  if (!probe) {
    error = {0, "cannot open the file"};
    return false;
  }
  char head[8] = {};
  // Reads up to eight bytes; a shorter file gives a shorter start.
  probe.read(head, sizeof head);
  std::string_view start(head, static_cast<size_t>(probe.gcount()));
  probe.close();
  // A UTF-8 byte order mark is skipped before looking for "t_ms".
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
  std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Either the header or a .csv extension in any letter case picks the CSV reader; everything else
  // is read as a capture.
  if (start.rfind("t_ms", 0) == 0 || ext == ".csv") {
    // size_t{2} << 30 is 2 GiB, passed as the reader's limit.
    return balance::ReadStreamCsvSamples(path, samples, error, size_t{2} << 30, cancelled);
  }
  return ReadCapture(path, samples, error, cancelled);
}

std::string Fixed(double v, int decimals) {
  // Non-finite values show as "-" in the table.
  if (!std::isfinite(v)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The result as an aligned table: name, value, unit.
std::string ResultTable(const balance::Result& r, const std::string& file) {
  std::ostringstream o;
  const auto row = [&](const char* name, const std::string& value, const char* unit) {
    char buf[160];
    // The name is left-aligned in 28 columns and the value right-aligned in 14.
    std::snprintf(buf, sizeof buf, "  %-28s %14s  %s\n", name, value.c_str(), unit);
    o << buf;
  };
  o << Printable(file) << '\n';
  row("samples", std::to_string(r.n), "");
  row("rate", Fixed(r.fs_hz, 3), "Hz");
  row("duration", Fixed(r.duration_s, 3), "s");
  row("filter", r.filter == balance::Filter::kLowpass ? "lowpass" : "none",
      r.filter == balance::Filter::kLowpass ? "Butterworth 4th order 10 Hz, zero phase" : "");
  row("resampled", r.resampled ? "yes" : "no", r.resampled ? "linear, onto the rate's grid" : "");
  row("segments", std::to_string(r.segments), r.segments > 1 ? "split at gaps and clock resets" : "");
  if (!r.gaps.empty()) {
    // Picks the longest gap by duration to show beside the count.
    const auto longest = std::max_element(r.gaps.begin(), r.gaps.end(),
                                          [](const balance::Gap& a, const balance::Gap& b) { return a.duration_s < b.duration_s; });
    row("gaps", std::to_string(r.gaps.size()),
        ("longest " + Fixed(longest->duration_s, 3) + " s after " + Fixed(longest->at_s, 3) + " s").c_str());
  }
  row("path length", Fixed(r.path_length_mm.total, 2), "mm");
  row("path length ML", Fixed(r.path_length_mm.ml, 2), "mm");
  row("path length AP", Fixed(r.path_length_mm.ap, 2), "mm");
  row("mean velocity", Fixed(r.mean_velocity_mm_s.total, 3), "mm/s");
  row("mean velocity ML", Fixed(r.mean_velocity_mm_s.ml, 3), "mm/s");
  row("mean velocity AP", Fixed(r.mean_velocity_mm_s.ap, 3), "mm/s");
  row("RMS distance", Fixed(r.rms_mm.total, 3), "mm");
  row("RMS ML", Fixed(r.rms_mm.ml, 3), "mm");
  row("RMS AP", Fixed(r.rms_mm.ap, 3), "mm");
  row("mean distance", Fixed(r.mean_distance_mm, 3), "mm");
  row("range ML", Fixed(r.range_mm.ml, 3), "mm");
  row("range AP", Fixed(r.range_mm.ap, 3), "mm");
  row("sway area per second", Fixed(r.sway_area_per_second_mm2_s, 3), "mm2/s");
  row("mean frequency", Fixed(r.mean_frequency_hz, 3), "Hz");
  row("F50 ML", Fixed(r.f50_hz.ml, 3), "Hz");
  row("F50 AP", Fixed(r.f50_hz.ap, 3), "Hz");
  row("F95 ML", Fixed(r.f95_hz.ml, 3), "Hz");
  row("F95 AP", Fixed(r.f95_hz.ap, 3), "Hz");
  const std::string method = balance::EllipseMethodName(r.ellipse.method);
  row(("95% ellipse area (" + method + ")").c_str(), Fixed(r.ellipse.area_mm2, 2), "mm2");
  row("ellipse k", Fixed(r.ellipse.k, 4), "");
  row("ellipse semi-axes",
      Fixed(r.ellipse.semi_axes_mm[0], 3) + " " + Fixed(r.ellipse.semi_axes_mm[1], 3), "mm");
  row("ellipse angle", Fixed(r.ellipse.angle_deg, 2), "deg from ML toward AP");
  row("load mean", Fixed(r.load_mean_kg, 2), "kg");
  row("load SD", Fixed(r.load_sd_kg, 3), "kg");
  std::string flags;
  for (const std::string& f : r.flags) flags += (flags.empty() ? "" : " ") + f;
  row("flags", flags.empty() ? "none" : flags, r.HasFlag(balance::flag::kTooFewSamples) ? "too short to analyse" : "");
  return o.str();
}

// Days since 1899-12-30 (local) as "YYYY-MM-DDTHH:MM:SS".
std::string IsoLocal(double ole_date) {
  const int64_t ms = sistem_my::DateTimeToMs(ole_date);
  // Floor division keeps the time of day non-negative: ms = -1 gives day -1 and rest 86399 s, i.e.
  // 23:59:59.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = (ms - days * 86400000) / 1000;
  days -= 25569;  // to 1970-01-01
  // Civil date from days (proleptic Gregorian).
  days += 719468;
  // Shifting by 719468 moves the epoch to 0000-03-01, so leap days fall at the end of a counted
  // year; eras are 400-year cycles of 146097 days.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Year of era from day of era, correcting for the 4-, 100- and 400-year leap rules.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March (0) to February (11).
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Worked example: day 25569 (1970-01-01) gives era 4, doe 135080, yoe 369, doy 306, mp 10, d 1,
  // m 1 and y 1970.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year, since the count starts in March.
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

}  // namespace

int RunAnalyze(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  balance::Options options;
  if (const std::string* v = args.Value("--filter"); v && !balance::ParseFilter(*v, options.filter)) {
    return UsageError(err, "--filter must be lowpass or none");
  }
  if (const std::string* v = args.Value("--ellipse"); v && !balance::ParseEllipseMethod(*v, options.ellipse)) {
    return UsageError(err, "--ellipse must be prediction, chi2 or prieto");
  }
  if (const std::string* v = args.Value("--from"); v && !ParseTime(*v, options.from_s)) {
    return UsageError(err, "--from needs a number of seconds, 0 or more");
  }
  if (const std::string* v = args.Value("--to"); v && !ParseTime(*v, options.to_s)) {
    return UsageError(err, "--to needs a number of seconds, 0 or more");
  }
  // The order is checked only when neither bound is NaN; equal bounds fail too.
  if (!std::isnan(options.from_s) && !std::isnan(options.to_s) && !(options.from_s < options.to_s)) {
    return UsageError(err, "--from must be before --to");
  }
  const bool romberg = args.Has("--romberg");
  if (romberg && args.positional.size() != 2) {
    return UsageError(err, "--romberg needs two files: eyes open, then eyes closed");
  }
  if (args.positional.empty()) return UsageError(err, "analyze needs at least one FILE");
  const bool json = args.Has("--json");

  int code = kExitOk;
  // Keeps the first failure, except that a usage error replaces a refusal: refused then usage
  // gives usage, while usage then refused stays usage.
  const auto worse = [&code](int c) {
    if (code == kExitOk || (c == kExitUsage && code == kExitRefused)) code = c;
  };
  // Passed to the readers so that a long file can be interrupted.
  const std::function<bool()> cancelled = [] { return StopRequested(); };
  std::vector<balance::Result> results;
  for (const std::string& path : args.positional) {
    if (StopRequested()) break;
    const std::string shown = Printable(path);
    std::string why;
    // A file that fails the check is reported and skipped; the other files are still analysed.
    if (!sistem_my::CheckInputFile(path, why)) {
      worse(Error(err, kExitUsage, shown + ": " + why));
      continue;
    }
    try {
      std::vector<balance::Sample> samples;
      balance::ReadError e;
      if (!ReadRecording(path, samples, e, cancelled)) {
        // A read that failed because of a stop ends the loop without a per-file message; the
        // interrupted exit follows.
        if (StopRequested()) break;
        worse(Error(err, kExitUsage, shown + (e.line > 0 ? ": line " + std::to_string(e.line) : "") + ": " + e.message));
        continue;
      }
      balance::Result r = balance::Analyze(samples, options);
      // Frees the samples before the next file.
      samples = {};
      if (json) out << balance::ResultJson(r, path) << '\n';
      else out << (results.empty() ? "" : "\n") << ResultTable(r, path);
      out.flush();
      results.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
      // A file too large to analyse is refused, and the loop goes on to the next one.
      worse(Error(err, kExitRefused, shown + ": not enough memory to analyse this file"));
    }
  }
  if (StopRequested()) return Error(err, kExitInterrupted, "interrupted");
  // Runs only when both files gave results, with results[0] as eyes open and results[1] as eyes
  // closed; a failed file leaves no quotients, but the exit code was already set.
  if (romberg && results.size() == 2) {
    const balance::Romberg q = balance::RombergQuotients(results[0], results[1]);
    if (json) {
      out << balance::RombergJson(q, args.positional[0], args.positional[1]) << '\n';
    } else {
      out << "\nRomberg quotients (eyes closed / eyes open)\n";
      out << "  ellipse area     " << Fixed(q.area, 3) << "\n  mean velocity    " << Fixed(q.velocity, 3)
          << "\n  RMS distance     " << Fixed(q.rms, 3) << '\n';
      for (const std::string& f : q.flags) out << "  " << f << '\n';
    }
    // Flags mean a quotient could not be computed; the exit becomes refused unless an earlier
    // error stands.
    if (!q.flags.empty()) worse(Error(err, kExitRefused, "no Romberg quotients: a trial has no result"));
  }
  if (!out) return Error(err, kExitRefused, "cannot write the output");
  return code;
}

int RunTrial(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "trial takes at most one DEVICE");
  double seconds = 30;
  if (const std::string* v = args.Value("--seconds"); v && !ParseSeconds(*v, seconds)) {
    return UsageError(err, "--seconds needs a number of seconds above 0, at most 30 days");
  }
  // ParseSeconds accepts up to 30 days, and trials get the tighter 3600 s cap.
  if (seconds > kMaxTrialSeconds) {
    return UsageError(err, "--seconds: a trial lasts at most 3600 s (kvadctl stream --csv records longer)");
  }
  const std::string* csv = args.Value("--csv");
  if (csv == nullptr || csv->empty()) return UsageError(err, "trial needs --csv FILE");
  const std::string condition = args.Value("--condition") ? *args.Value("--condition") : std::string();
  const bool json = args.Has("--json");
  // Refuse a place that cannot take both files before the person stands on
  // the plate, without touching what is there.
  for (const std::string& path : {*csv, balance::SidecarPath(*csv)}) {
    std::string why;
    if (!sistem_my::CheckOutputPath(path, why)) return Error(err, kExitUsage, "cannot write " + path + ": " + why);
  }

  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;

  sistem_my::Clock& clock = sistem_my::clock();
  const double start_date = clock.now();
  const uint32_t start = clock.ticks();
  // Rounded to the nearest millisecond: 30 s gives 30000.
  const auto limit_ms = static_cast<uint32_t>(seconds * 1000 + 0.5);
  // Silence longer than this, at least 100 ms, triggers a new request.
  const uint32_t period = static_cast<uint32_t>(std::max(100, general_var::get_wxy_TimeRepetition));
  int requests = 0;
  uint32_t quiet_since = start;
  // Each request counts toward the limit of five and restarts the quiet timer.
  const auto request = [&] {
    ++requests;
    quiet_since = clock.ticks();
    s.Manager().get_wxy(t.name);
  };
  int64_t last = 0;
  // Takes the newest frame number already held, so samples from before the trial are not recorded.
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
    if (!th.WXY.empty()) last = th.WXY.back().N;
  });
  request();

  std::vector<balance::StreamRow> rows;
  int64_t lost = 0;
  int32_t device_rate = 0;
  int64_t shown = -1;
  int code = kExitOk;
  for (;;) {
    const Session::Wait w = s.RunFor(kCollectMs);
    const uint32_t elapsed = sistem_my::TickDiff(clock.ticks(), start);
    const size_t before = rows.size();
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
      device_rate = th.parameter.pos_v_sek;
      const auto& h = th.WXY;
      // Nothing newer than last means no rows this round.
      if (h.empty() || h.back().N <= last) return;
      const size_t first = h.FirstAfter(last);
      // A jump in N counts the skipped frames as lost: last 10 and first new 13 give 2.
      if (h[first].N > last + 1) lost += h[first].N - last - 1;
      for (size_t i = first; i < h.size(); ++i) {
        const Tdate_kvad_wxy& d = h[i];
        // The host time is in ms since the trial started: the day-fraction difference times
        // 86400000.
        rows.push_back({0, d.frame_N, static_cast<double>(d.w), static_cast<double>(d.x), static_cast<double>(d.y),
                        static_cast<double>(d.Wf), int64_t{d.Stabl_int}, (d.t - start_date) * kMsPerDay});
      }
      // Later rounds continue after the newest frame taken.
      last = h.back().N;
    });
    // Any new row restarts the quiet timer.
    if (rows.size() != before) quiet_since = clock.ticks();
    // Whole seconds left, rounded up: a 30000 ms limit with 1 ms elapsed gives 30; each value is
    // printed only once.
    const int64_t left = (static_cast<int64_t>(limit_ms) - elapsed + 999) / 1000;
    if (left != shown && left >= 0) {
      err << "trial: " << left << " s\n";
      err.flush();
      shown = left;
    }
    // A stop is checked before the time limit, so a stop in the last round still writes nothing.
    if (w == Session::Wait::kStopped) {
      code = Error(err, kExitRefused, "trial stopped before its end; nothing written");
      break;
    }
    if (elapsed >= limit_ms) break;
    if (!s.Present(t)) {
      code = s.Gone("during the trial");
      break;
    }
    // The initial request counts, so at most four repeats are made over the whole trial before
    // giving up; the count is not reset when data resumes.
    if (sistem_my::TickDiff(clock.ticks(), quiet_since) > period) {
      if (requests < 5) {
        request();
      } else {
        code = Error(err, kExitRefused, "the platform sends no data");
        break;
      }
    }
  }
  if (code != kExitOk) return code;

  const Tdate_kvad_parameter p = s.Parameter(t);
  // The pauses found while rebuilding the times are reported after writing.
  const std::vector<balance::Pause> pauses = balance::ReconstructTimes(rows, device_rate);
  // Analysed with default options, unlike analyze, which takes --filter and --ellipse.
  const balance::Result r = balance::Analyze(balance::ToSamples(rows));
  balance::TrialInfo info;
  info.device = t.name;
  info.serial = p.Serial;
  info.firmware = p.version;
  info.rate_hz = r.fs_hz;  // the recording's median rate
  info.condition = condition;
  info.start_time = IsoLocal(start_date);
  info.seconds = seconds;
  std::string error;
  // Both files are written only after the whole trial has succeeded.
  if (!balance::WriteTrial(*csv, rows, info, r, error)) return Error(err, kExitRefused, error);
  if (json) out << balance::ResultJson(r, *csv) << '\n';
  else out << ResultTable(r, *csv);
  err << "trial: " << rows.size() << " samples written to " << Printable(*csv) << " and "
      << Printable(balance::SidecarPath(*csv));
  if (lost > 0) err << ", " << lost << " samples lost";
  if (device_rate > 0) err << ", the platform counts " << device_rate << " lines/s";
  err << '\n';
  for (const balance::Pause& pause : pauses) {
    // Pause times are held in ms and shown in seconds.
    err << "trial: no samples for " << Fixed(pause.length_ms / 1000, 3) << " s after " << Fixed(pause.at_ms / 1000, 3)
        << " s\n";
  }
  return kExitOk;
}

}  // namespace kvadctl
