// stream and record.
#include <cstdio>
#include <fstream>
#include <mutex>

#include "general_var/general_var.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/commands.h"
#include "kvadctl/format.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// The main loop collects samples this often.
constexpr uint32_t kCollectMs = 5;
// Lines kept per device while record has not chosen its device yet.
constexpr size_t kPendingMax = 100000;

enum class StreamKind { kWxy, kAdc, kJoystick };

// Rows of the samples whose N is above `last`, oldest first; counts the
// samples that left the history before they were read.
template <class History, class Row>
void Collect(const History& history, int64_t& last, int64_t& rows, int64_t& lost, Row&& row) {
  if (history.empty() || history.back().N <= last) return;
  const auto count = static_cast<size_t>(history.back().N - last);
  const size_t first = history.size() - std::min(count, history.size());
  if (history[first].N > last + 1) lost += history[first].N - last - 1;
  for (size_t i = first; i < history.size(); ++i) row(history[i]);
  rows += static_cast<int64_t>(history.size() - first);
  last = history.back().N;
}

}  // namespace

int RunStream(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "stream takes at most one DEVICE");
  if (args.Has("--adc") && args.Has("--joystick")) return UsageError(err, "--adc and --joystick exclude each other");
  const StreamKind kind = args.Has("--adc") ? StreamKind::kAdc
                          : args.Has("--joystick") ? StreamKind::kJoystick
                                                   : StreamKind::kWxy;
  double seconds = 0;
  if (const std::string* v = args.Value("--seconds"); v && !ParseSeconds(*v, seconds)) {
    return UsageError(err, "--seconds needs a number of seconds above 0, at most 30 days");
  }
  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;

  std::ofstream file;
  if (const std::string* path = args.Value("--csv")) {
    file.open(sistem_my::PathFromUtf8(*path), std::ios::binary | std::ios::trunc);
    if (!file) return Error(err, kExitUsage, "cannot write " + *path);
  }
  std::ostream& dst = file.is_open() ? static_cast<std::ostream&>(file) : out;
  static constexpr const char* kHeaders[] = {"t_ms,N,w,x,y,Wf,Stabl_int\r\n", "t_ms,N,D1,D2,D3,D4\r\n",
                                             "t_ms,N,X,Y,buttons\r\n"};
  dst << kHeaders[static_cast<int>(kind)];

  sistem_my::Clock& clock = sistem_my::clock();
  const double start_date = clock.now();
  const uint32_t start = clock.ticks();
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

  int64_t last = 0;
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
    if (kind == StreamKind::kWxy && !th.WXY.empty()) last = th.WXY.back().N;
    if (kind == StreamKind::kAdc && !th.ACP.empty()) last = th.ACP.back().N;
    if (kind == StreamKind::kJoystick && !th.JoystickDataArr.empty()) last = th.JoystickDataArr.back().N;
  });
  request();

  int64_t rows = 0;
  int64_t lost = 0;
  int32_t device_rate = 0;
  std::string text;
  const auto row_start = [&](int64_t N, double t) {
    AppendInt(text, sistem_my::DateTimeToMs(t - start_date));
    text += ',';
    AppendInt(text, N);
  };
  const auto col = [&](auto v) {
    text += ',';
    if constexpr (std::is_integral_v<decltype(v)>) AppendInt(text, v);
    else AppendNumber(text, v);
  };
  int code = kExitOk;
  bool running = true;
  while (running) {
    const Session::Wait w = s.RunFor(kCollectMs);
    const bool deadline = limit_ms > 0 && sistem_my::TickDiff(clock.ticks(), start) >= limit_ms;
    text.clear();
    const int64_t before = rows;
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
      device_rate = th.parameter.pos_v_sek;
      if (kind == StreamKind::kWxy) {
        Collect(th.WXY, last, rows, lost, [&](const Tdate_kvad_wxy& d) {
          row_start(d.N, d.t);
          col(d.w);
          col(d.x);
          col(d.y);
          col(d.Wf);
          col(int64_t{d.Stabl_int});
          text += "\r\n";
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
          for (size_t b = 0; b < d.Button.size(); ++b) buttons |= int64_t{d.Button[b]} << b;
          row_start(d.N, d.t);
          col(int64_t{d.X});
          col(int64_t{d.Y});
          col(buttons);
          text += "\r\n";
        });
      }
    });
    if (!text.empty()) {
      dst << text;
      dst.flush();
    }
    if (rows != before) quiet_since = clock.ticks();
    if (!dst) {
      code = Error(err, kExitRefused, "cannot write the samples");
      break;
    }
    if (w == Session::Wait::kStopped || deadline) break;
    if (!s.Present(t)) {
      code = s.Gone("during the stream");
      break;
    }
    if (sistem_my::TickDiff(clock.ticks(), quiet_since) > period) {
      if (requests < max_requests) {
        request();
      } else {
        code = Error(err, kExitRefused, "the platform sends no data");
        running = false;
      }
    }
  }
  dst.flush();
  const double elapsed = sistem_my::TickDiff(clock.ticks(), start) / 1000.0;
  char summary[200];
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
  // Opens the file and writes the header and the device's lines so far.
  bool Choose(TapDevice* device, const sim::CaptureHeader& header, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    file_.open(sistem_my::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!file_) return false;
    file_ << sim::CaptureHeaderText(header);
    for (const Pending& p : pending_) {
      if (p.device == device) file_ << p.line;
    }
    pending_.clear();
    chosen_ = device;
    return static_cast<bool>(file_);
  }

  void Input(TapDevice& device, const uint8_t* data, size_t size) override {
    std::string line;
    sim::AppendCaptureReport(line, device.Elapsed(), data, size);
    Put(device, line, true);
  }

  void Output(TapDevice& device, const uint8_t* report, size_t length) override {
    std::string line;
    sim::AppendCaptureOutput(line, device.Elapsed(), report, length);
    line.pop_back();
    std::string text;  // the characters the report carries
    for (size_t i = 1; i < length; ++i) {
      if (report[i] != 0) text += static_cast<char>(report[i]);
    }
    line += "  " + Printable(text) + "\n";
    Put(device, line, false);
  }

  // Writes a comment line and flushes; false after a write error.
  bool Finish(const std::string& comment) {
    std::lock_guard<std::mutex> lock(mu_);
    chosen_ = nullptr;
    if (!file_.is_open()) return true;
    file_ << "# " << comment << '\n';
    file_.flush();
    return static_cast<bool>(file_);
  }

  uint64_t Reports() const { return reports_; }
  bool Good() {
    std::lock_guard<std::mutex> lock(mu_);
    return !file_.is_open() || static_cast<bool>(file_);
  }

 private:
  struct Pending {
    TapDevice* device;
    std::string line;
  };

  void Put(TapDevice& device, const std::string& line, bool report) {
    std::lock_guard<std::mutex> lock(mu_);
    if (chosen_ == nullptr) {
      if (!file_.is_open() && pending_.size() < kPendingMax) pending_.push_back({&device, line});
      return;
    }
    if (&device != chosen_) return;
    file_ << line;
    if (report) ++reports_;
  }

  std::mutex mu_;
  std::ofstream file_;
  std::vector<Pending> pending_;
  TapDevice* chosen_ = nullptr;
  std::atomic<uint64_t> reports_{0};
};

}  // namespace

int RunRecord(const Args& args, std::ostream&, std::ostream& err, const Hooks& hooks) {
  if (args.positional.empty() || args.positional.size() > 2) {
    return UsageError(err, "record needs FILE, and at most one DEVICE before it");
  }
  const std::string path = args.positional.back();
  const std::string which = args.positional.size() == 2 ? args.positional[0] : "";
  double seconds = 0;
  if (const std::string* v = args.Value("--seconds"); v && !ParseSeconds(*v, seconds)) {
    return UsageError(err, "--seconds needs a number of seconds above 0, at most 30 days");
  }
  Recorder recorder;
  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(which, Need::kAny, t, false, &recorder)) return code;
  if (!t.device) return Error(err, kExitRefused, "the device is not open");
  if (!recorder.Choose(t.device.get(), sim::CaptureHeaderOf(*t.device, t.kind), path)) {
    return Error(err, kExitUsage, "cannot write " + path);
  }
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
    if (!recorder.Good()) break;
  }
  const int64_t elapsed = t.device->Elapsed();
  if (!recorder.Finish(end + " at " + std::to_string(elapsed) + " ms")) {
    return Error(err, kExitRefused, "cannot write " + path);
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, "record: %llu reports in %.2f s",
                static_cast<unsigned long long>(recorder.Reports()), elapsed / 1000.0);
  err << summary << " to " << path << '\n';
  return code;
}

}  // namespace kvadctl
