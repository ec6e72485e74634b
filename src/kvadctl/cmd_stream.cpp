// stream and record.
#include <cstdio>
#include <mutex>

#include "balance/balance.h"
#include "general_var/general_var.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/commands.h"
#include "kvadctl/format.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// The main loop collects samples this often.
constexpr uint32_t kCollectMs = 5;
// Lines kept per device while record has not chosen its device yet.
constexpr size_t kPendingMax = 100000;
// Sample stamps and clock.now() are dates counted in days; multiplying a difference of two dates
// by this gives milliseconds, so half a day becomes 43200000 ms.
constexpr double kMsPerDay = 86400000.0;

// RunStream indexes kHeaders by the enumerator's value: kAdc (1) and kJoystick (2) pick their CSV
// headers, and kWxy (0) maps to the empty entry, which is never written.
enum class StreamKind { kWxy, kAdc, kJoystick };

// Rows of the samples whose N is above `last`, oldest first; counts the
// samples that left the history before they were read.
template <class History, class Row>
void Collect(const History& history, int64_t& last, int64_t& rows, int64_t& lost, Row&& row) {
  // Nothing happens for an empty history, or when its newest N is not above last; last, rows and
  // lost stay as they were, and FirstAfter is never asked about an empty history.
  if (history.empty() || history.back().N <= last) return;
  const size_t first = history.FirstAfter(last);
  // A gap between last and the oldest newer sample still held counts as lost. With last 10 and
  // that sample's N 14, samples 11, 12 and 13 were dropped, so lost grows by 3.
  if (history[first].N > last + 1) lost += history[first].N - last - 1;
  for (size_t i = first; i < history.size(); ++i) row(history[i]);
  rows += static_cast<int64_t>(history.size() - first);
  // last moves to the newest N, so the next call starts after it.
  last = history.back().N;
}

}  // namespace

// Opens a platform and asks it for one stream, then polls every 5 ms. New samples become CSV text,
// written after each pass to standard output or to the temporary file committed at the end.
// Returns kExitOk or an error code.
int RunStream(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "stream takes at most one DEVICE");
  if (args.Has("--adc") && args.Has("--joystick")) return UsageError(err, "--adc and --joystick exclude each other");
  const StreamKind kind = args.Has("--adc") ? StreamKind::kAdc
                          : args.Has("--joystick") ? StreamKind::kJoystick
                                                   : StreamKind::kWxy;
  // Zero means no time limit: limit_ms stays 0, and only a stop, a failed write, a departed device
  // or lasting silence ends the stream.
  double seconds = 0;
  if (const std::string* v = args.Value("--seconds"); v && !ParseSeconds(*v, seconds)) {
    return UsageError(err, "--seconds needs a number of seconds above 0, at most 30 days");
  }
  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;

  // A file is written whole: into a temporary file beside it, renamed into
  // place when the stream ends.
  sistem_my::TOutputFile file;
  const std::string* csv = args.Value("--csv");
  if (csv != nullptr) {
    std::string why;
    if (!file.Open(*csv, why)) return Error(err, kExitUsage, "cannot write " + *csv + ": " + why);
  }
  // Standard output is flushed after each chunk so that a reader on a pipe sees rows as they come;
  // returns false when the file write or the stream fails.
  const auto emit = [&](const std::string& text) -> bool {
    if (file.IsOpen()) return file.Write(text);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  };
  static constexpr const char* kHeaders[] = {"", "t_ms,N,D1,D2,D3,D4\r\n", "t_ms,N,X,Y,buttons\r\n"};
  // The wxy header comes from balance and matches the timed rows written below; the other kinds
  // take their fixed header from kHeaders.
  bool good = emit(kind == StreamKind::kWxy ? balance::StreamCsvHeader(true) : std::string(kHeaders[static_cast<int>(kind)]));

  sistem_my::Clock& clock = sistem_my::clock();
  const double start_date = clock.now();
  const uint32_t start = clock.ticks();
  // Rounded to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5, which is 1235 ms.
  const uint32_t limit_ms = seconds > 0 ? static_cast<uint32_t>(seconds * 1000 + 0.5) : 0;
  // The requests of the live display: repeated while nothing comes, at most
  // 5 times for load and centre, twice for the ADC; joystick mode once.
  const uint32_t period = static_cast<uint32_t>(std::max(100, general_var::get_wxy_TimeRepetition));
  const int max_requests = kind == StreamKind::kWxy ? 5 : kind == StreamKind::kAdc ? 2 : 1;
  int requests = 0;
  uint32_t quiet_since = start;
  const auto request = [&] {
    ++requests;
    quiet_since = clock.ticks();
    if (kind == StreamKind::kWxy) s.Manager().get_wxy(t.name);
    else if (kind == StreamKind::kAdc) s.Manager().get_ADC(t.name);
    else s.Manager().get_joystick(t.name);
  };

  // Starts at the newest N already in the history, so samples from before this command's request
  // are not written.
  int64_t last = 0;
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
    if (kind == StreamKind::kWxy && !th.WXY.empty()) last = th.WXY.back().N;
    if (kind == StreamKind::kAdc && !th.ACP.empty()) last = th.ACP.back().N;
    if (kind == StreamKind::kJoystick && !th.JoystickDataArr.empty()) last = th.JoystickDataArr.back().N;
  });
  // The first request counts toward max_requests and starts the quiet timer.
  request();

  int64_t rows = 0;
  int64_t lost = 0;
  int32_t device_rate = 0;
  std::string text;
  // Load and centre of pressure: times on the platform's sample clock.
  balance::SampleClock sample_clock;
  std::vector<balance::StreamRow> timed;
  // With all true, every row the sample clock holds comes out (end of stream); with false, only
  // rows whose time has been reached by the host time since start. Rows are appended to text as
  // CSV.
  const auto take_timed = [&](bool all) {
    sample_clock.SetRateHint(device_rate);
    timed.clear();
    if (all) sample_clock.Flush(timed);
    else sample_clock.Take(timed, (clock.now() - start_date) * kMsPerDay);
    for (const balance::StreamRow& r : timed) balance::AppendStreamCsvRow(text, r, true);
  };
  // t_ms is the sample's date minus the start date, in milliseconds.
  const auto row_start = [&](int64_t N, double t) {
    AppendInt(text, sistem_my::DateTimeToMs(t - start_date));
    text += ',';
    AppendInt(text, N);
  };
  // Integral values are written through AppendInt, other values through AppendNumber.
  const auto col = [&](auto v) {
    text += ',';
    if constexpr (std::is_integral_v<decltype(v)>) AppendInt(text, v);
    else AppendNumber(text, v);
  };
  int code = kExitOk;
  bool running = good;
  // When writing to standard output, a failed header is reported here; an open file gives its
  // reason at Commit. Either way running is false, so the loop is skipped.
  if (!good && !file.IsOpen()) code = Error(err, kExitRefused, "cannot write the samples");
  while (running) {
    // Lets the session work for up to 5 ms; kStopped means a stop was asked for.
    const Session::Wait w = s.RunFor(kCollectMs);
    const bool deadline = limit_ms > 0 && sistem_my::TickDiff(clock.ticks(), start) >= limit_ms;
    text.clear();
    // Compared with rows after collecting, to tell whether any sample arrived in this pass.
    const int64_t before = rows;
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
      // The platform's own rate: a hint for the sample clock and a figure in the summary.
      device_rate = th.parameter.pos_v_sek;
      if (kind == StreamKind::kWxy) {
        Collect(th.WXY, last, rows, lost, [&](const Tdate_kvad_wxy& d) {
          // wxy samples are not written at once: they go to the sample clock, which times them on
          // the platform's clock and gives them back through take_timed.
          sample_clock.Push({0, d.frame_N, static_cast<double>(d.w), static_cast<double>(d.x), static_cast<double>(d.y),
                             static_cast<double>(d.Wf), int64_t{d.Stabl_int}, (d.t - start_date) * kMsPerDay});
        });
      } else if (kind == StreamKind::kAdc) {
        Collect(th.ACP, last, rows, lost, [&](const Tdate_kvad_ACP& d) {
          row_start(d.N, d.t);
          col(int64_t{d.D1});
          col(int64_t{d.D2});
          col(int64_t{d.D3});
          col(int64_t{d.D4});
          text += "\r\n";
        });
      } else {
        Collect(th.JoystickDataArr, last, rows, lost, [&](const TJoystickData& d) {
          int64_t buttons = 0;
          // Button b sets bit b: buttons {1, 0, 1} give 1 + 4 = 5.
          for (size_t b = 0; b < d.Button.size(); ++b) buttons |= int64_t{d.Button[b]} << b;
          row_start(d.N, d.t);
          col(int64_t{d.X});
          col(int64_t{d.Y});
          col(buttons);
          text += "\r\n";
        });
      }
    });
    // On the last pass the sample clock is flushed, so every timed row is written before the loop
    // ends.
    const bool end = w == Session::Wait::kStopped || deadline;
    if (kind == StreamKind::kWxy) take_timed(end);
    // A failed write ends the stream; for a file, the reason comes when Commit is tried after the
    // loop.
    if (!text.empty() && !emit(text)) {
      // A file says why when it is committed.
      if (!file.IsOpen()) code = Error(err, kExitRefused, "cannot write the samples");
      break;
    }
    // New rows restart the quiet timer, so a request is repeated only after more than period ms
    // with nothing arriving.
    if (rows != before) quiet_since = clock.ticks();
    if (end) break;
    // Before the departure is reported, rows still held by the sample clock are written.
    if (!s.Present(t)) {
      text.clear();
      if (kind == StreamKind::kWxy) take_timed(true);
      if (!text.empty()) emit(text);
      code = s.Gone("during the stream");
      break;
    }
    // The first request counts toward the limit, so wxy allows 5 requests, ADC 2 and joystick 1.
    // In joystick mode, the first silence longer than period ends the stream with an error.
    if (sistem_my::TickDiff(clock.ticks(), quiet_since) > period) {
      if (requests < max_requests) {
        request();
      } else {
        code = Error(err, kExitRefused, "the platform sends no data");
        running = false;
      }
    }
  }
  // Commit runs after the loop whatever ended it, so rows written before an error are kept in the
  // file.
  if (file.IsOpen()) {
    std::string why;
    if (!file.Commit(why)) code = Error(err, kExitRefused, "cannot write " + *csv + ": " + why);
  } else {
    out.flush();
  }
  const double elapsed = sistem_my::TickDiff(clock.ticks(), start) / 1000.0;
  char summary[200];
  // For example, 1500 rows in 10.00 s print "1500 samples in 10.00 s (150.0 per second)"; an
  // elapsed time of 0 prints a rate of 0.
  std::snprintf(summary, sizeof summary, "stream: %lld samples in %.2f s (%.1f per second)",
                static_cast<long long>(rows), elapsed, elapsed > 0 ? rows / elapsed : 0.0);
  err << summary;
  if (kind == StreamKind::kWxy && device_rate > 0) err << ", the platform counts " << device_rate << " lines/s";
  if (lost > 0) err << ", " << lost << " samples lost";
  err << '\n';
  return code;
}

// ---- record ----------------------------------------------------------------

namespace {

// Writes the chosen device's reports to the capture file. Until the device
// is chosen, every device's lines wait in memory.
class Recorder final : public TapListener {
 public:
  // Opens the file (a temporary one until Finish) and writes the header and
  // the device's lines so far; false with the reason.
  bool Choose(TapDevice* device, const sim::CaptureHeader& header, const std::string& path, std::string& why) {
    // Put takes the same mutex, so no report can slip in between the buffered lines and the live
    // ones.
    std::lock_guard<std::mutex> lock(mu_);
    if (!file_.Open(path, why)) return false;
    // good_ stays false once any write fails; the file stays open, and Finish still commits it.
    good_ = file_.Write(sim::CaptureHeaderText(header));
    // Only the chosen device's buffered lines are written, in arrival order; other devices' lines
    // go with the clear below.
    for (const Pending& p : pending_) {
      if (p.device == device) good_ = good_ && file_.Write(p.line);
    }
    pending_.clear();
    chosen_ = device;
    return true;
  }

  void Input(TapDevice& device, const uint8_t* data, size_t size) override {
    std::string line;
    sim::AppendCaptureReport(line, device.Elapsed(), data, size);
    Put(device, line, true);
  }

  void Output(TapDevice& device, const uint8_t* report, size_t length) override {
    std::string line;
    sim::AppendCaptureOutput(line, device.Elapsed(), report, length);
    // The last character of the capture line is removed so that the printable text can follow on
    // the same line, before its own line feed.
    line.pop_back();
    std::string text;  // the characters the report carries
    // Starts at byte 1, so the first byte is skipped, and zero bytes are left out, so a report's
    // padding adds nothing to the text.
    for (size_t i = 1; i < length; ++i) {
      if (report[i] != 0) text += static_cast<char>(report[i]);
    }
    line += "  " + Printable(text) + "\n";
    Put(device, line, false);
  }

  // Writes a comment line and puts the file in place; false with the reason.
  bool Finish(const std::string& comment, std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    // Clearing chosen_ first makes Put drop every later line: the file is open, so nothing is
    // buffered any more either.
    chosen_ = nullptr;
    // Without an open file there is nothing to commit, and the call succeeds.
    if (!file_.IsOpen()) return true;
    file_.Write("# " + comment + "\n");
    return file_.Commit(why);
  }

  // reports_ is atomic, so it is read without taking the mutex.
  uint64_t Reports() const { return reports_; }
  bool Good() {
    std::lock_guard<std::mutex> lock(mu_);
    return good_;
  }

 private:
  struct Pending {
    TapDevice* device;
    std::string line;
  };

  // report is true for input reports, which alone count in reports_; output lines are written but
  // not counted.
  void Put(TapDevice& device, const std::string& line, bool report) {
    std::lock_guard<std::mutex> lock(mu_);
    if (chosen_ == nullptr) {
      // pending_ holds at most kPendingMax lines across all devices; lines beyond that are not
      // kept.
      if (!file_.IsOpen() && pending_.size() < kPendingMax) pending_.push_back({&device, line});
      return;
    }
    // Once a device is chosen, lines from any other device the session opened are ignored.
    if (&device != chosen_) return;
    good_ = good_ && file_.Write(line);
    if (report) ++reports_;
  }

  std::mutex mu_;
  sistem_my::TOutputFile file_;
  bool good_ = true;
  std::vector<Pending> pending_;
  TapDevice* chosen_ = nullptr;
  std::atomic<uint64_t> reports_{0};
};

}  // namespace

// Opens a device of any kind with the recorder listening from the start, then chooses it. It then
// polls every 5 ms until a stop, the time limit, the device's departure or a failed write, and
// closes the file with a comment line.
int RunRecord(const Args& args, std::ostream&, std::ostream& err, const Hooks& hooks) {
  if (args.positional.empty() || args.positional.size() > 2) {
    return UsageError(err, "record needs FILE, and at most one DEVICE before it");
  }
  // FILE is the last positional argument; with two arguments the first names the device, otherwise
  // "" lets Open pick one.
  const std::string path = args.positional.back();
  const std::string which = args.positional.size() == 2 ? args.positional[0] : "";
  double seconds = 0;
  if (const std::string* v = args.Value("--seconds"); v && !ParseSeconds(*v, seconds)) {
    return UsageError(err, "--seconds needs a number of seconds above 0, at most 30 days");
  }
  Recorder recorder;
  Session s(args.global, hooks, err);
  Target t;
  // The recorder is passed in so that reports arriving from the moment of opening are buffered
  // before Choose knows the device.
  if (const int code = s.Open(which, Need::kAny, t, false, &recorder)) return code;
  if (!t.device) return Error(err, kExitRefused, "the device is not open");
  std::string why;
  if (!recorder.Choose(t.device.get(), sim::CaptureHeaderOf(*t.device, t.kind), path, why)) {
    return Error(err, kExitUsage, "cannot write " + path + ": " + why);
  }
  // Zero without --seconds, meaning no limit; 2.5 s gives a limit of 2500 ms, measured on the
  // device's own elapsed time.
  const auto limit_ms = static_cast<int64_t>(seconds * 1000 + 0.5);
  int code = kExitOk;
  std::string end = "end";
  for (;;) {
    const Session::Wait w = s.RunFor(kCollectMs);
    if (w == Session::Wait::kStopped) break;
    if (limit_ms > 0 && t.device->Elapsed() >= limit_ms) break;
    if (!s.Present(t)) {
      end = "end: the device left";
      code = s.Gone("during the recording; the capture is kept");
      break;
    }
    // A failed write ends the recording; the file is still finished and committed below.
    if (!recorder.Good()) break;
  }
  const int64_t elapsed = t.device->Elapsed();
  // The closing comment reads, for example, "end at 2503 ms" or "end: the device left at 2503 ms".
  if (!recorder.Finish(end + " at " + std::to_string(elapsed) + " ms", why)) {
    return Error(err, kExitRefused, "cannot write " + path + ": " + why);
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, "record: %llu reports in %.2f s",
                static_cast<unsigned long long>(recorder.Reports()), elapsed / 1000.0);
  err << summary << " to " << path << '\n';
  return code;
}

}  // namespace kvadctl
