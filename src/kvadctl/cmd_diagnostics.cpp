// health and check.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "diagnostics/check.h"
#include "diagnostics/format.h"
#include "diagnostics/health.h"
#include "diagnostics/pdf.h"
#include "diagnostics/sim_link.h"
#include "general_var/general_var.h"
#include "kvadctl/commands.h"
#include "kvadctl/line_source.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// Clock dates are in days, so a difference times this factor gives milliseconds; for example,
// 0.00001 day is 864 ms.
constexpr double kMsPerDay = 86400000.0;
constexpr double kMaxHealthSeconds = 600;
// After a stream switch the first samples may still be of the old setting.
constexpr uint32_t kSwitchSettleMs = 300;
// How long the stream that ran before may take to be requested again.
constexpr uint32_t kRestoreMs = 3000;
// How long the StreamGuard constructor waits for the current stream state to become nonzero.
constexpr uint32_t kStreamKnownMs = 500;
constexpr uint32_t kZeroAckMs = 1500;
// A loaded measurement waits this long after the weight was placed.
constexpr uint32_t kLoadSettleMs = 2000;
// How long AverageCop collects load samples after its settle pause.
constexpr uint32_t kCopAverageMs = 1000;

// Puts back the stream that ran before, however the command ends.
class StreamGuard {
 public:
  // Polls the worker's state_data until it is nonzero or kStreamKnownMs has passed. If it stays 0,
  // the destructor falls back to the joystick request.
  StreamGuard(Session& s, const Target& t) : s_(s), t_(t) {
    // Right after its start-up the platform's stream may not be recognised
    // yet: give it a moment.
    s_.RunUntil(
        [&] {
          s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) { previous_ = th.parameter.state_data; });
          return previous_ != 0;
        },
        kStreamKnownMs);
  }
  // Does nothing once the device has gone. Otherwise it notes the newest WXY and ACP sequence
  // numbers, requests the previous stream again (1 load, 2 ADC, any other value joystick) and
  // waits for that stream to return.
  ~StreamGuard() {
    if (!s_.Present(t_)) return;
    // -1 stands for an empty buffer, so any sample that arrives after the request differs from it
    // and counts as new.
    int64_t wxy_n = -1;
    int64_t acp_n = -1;
    s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) {
      if (!th.WXY.empty()) wxy_n = th.WXY.back().N;
      if (!th.ACP.empty()) acp_n = th.ACP.back().N;
    });
    if (previous_ == 1) s_.Manager().get_wxy(t_.name);
    else if (previous_ == 2) s_.Manager().get_ADC(t_.name);
    else s_.Manager().get_joystick(t_.name);
    // Back when the worker has taken the request and, for a data stream,
    // the first new sample of that stream has arrived (also after Ctrl+C);
    // at most kRestoreMs.
    const auto back_again = [&] {
      bool back = true;
      if (!s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) {
            // While any stream request is still pending in the worker's commands, the stream is
            // not back. For the joystick state, the request being taken is enough.
            if (th.commands.get_wxy || th.commands.get_ADC || th.commands.get_joystick) back = false;
            else if (previous_ == 1) back = !th.WXY.empty() && th.WXY.back().N != wxy_n;
            else if (previous_ == 2) back = !th.ACP.empty() && th.ACP.back().N != acp_n;
          })) {
        return true;  // the device left
      }
      return back;
    };
    // RunUntil gives up at once after Ctrl+C: ask it one step at a time.
    const uint32_t start = sistem_my::clock().ticks();
    // The loop ends when RunUntil reports kDone or once kRestoreMs ticks have passed since start,
    // whichever comes first.
    while (s_.RunUntil(back_again, 1) != Session::Wait::kDone &&
           sistem_my::TickDiff(sistem_my::clock().ticks(), start) < kRestoreMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int Previous() const { return previous_; }

 private:
  // Both are references, so the guard must not outlive its Session and Target. The command
  // functions declare it after them, so it is destroyed first.
  Session& s_;
  const Target& t_;
  int previous_ = 0;
};

// Milliseconds since start_date, on the same clock and scale as the sample timestamps, so the
// check's phase times and sample times can be compared directly.
double NowMs(double start_date) { return (sistem_my::clock().now() - start_date) * kMsPerDay; }

// Collects `ms` of ADC samples, asking for the stream again while none come.
// False when interrupted or nothing came.
bool CollectAdc(Session& s, const Target& t, uint32_t ms, std::vector<diagnostics::TAdcPoint>& out,
                std::string& error) {
  out.clear();
  const double start_date = sistem_my::clock().now();
  int64_t last = 0;
  // The newest sequence number before the request, so only samples that arrive afterwards are
  // collected.
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) { last = th.ACP.empty() ? 0 : th.ACP.back().N; });
  s.Manager().get_ADC(t.name);
  // Samples are requested again after the configured repetition time of silence, but never sooner
  // than every 100 ms.
  const uint32_t period = static_cast<uint32_t>(std::max(100, general_var::get_wxy_TimeRepetition));
  uint32_t quiet = sistem_my::clock().ticks();
  int requests = 1;
  double first_ms = -1;
  for (;;) {
    const Session::Wait w = s.RunFor(5);
    if (w == Session::Wait::kStopped) {
      error = "interrupted";
      return false;
    }
    if (!s.Present(t)) {
      error = "device unplugged during the measurement";
      return false;
    }
    bool fresh = false;
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
      // Nothing newer than last has arrived, so fresh stays false and the silence timer keeps
      // running.
      if (th.ACP.empty() || th.ACP.back().N <= last) return;
      for (size_t i = th.ACP.FirstAfter(last); i < th.ACP.size(); ++i) {
        const Tdate_kvad_ACP& a = th.ACP[i];
        const double t_ms = (a.t - start_date) * kMsPerDay;
        if (first_ms < 0) first_ms = t_ms;
        // Samples in the first kSwitchSettleMs after the first new one are dropped. For example,
        // with the first sample at 1000 ms, everything before 1300 ms is skipped.
        if (t_ms - first_ms < kSwitchSettleMs) continue;
        out.push_back({t_ms, {a.D1, a.D2, a.D3, a.D4}});
      }
      last = th.ACP.back().N;
      fresh = true;
    });
    if (fresh) quiet = sistem_my::clock().ticks();
    // Collection ends once a kept sample reaches ms past the settle window. With ms 5000 and the
    // first sample at 1000, a sample at 6300 ms or later ends it.
    if (first_ms >= 0 && !out.empty() && out.back().t_ms - first_ms >= kSwitchSettleMs + ms) return true;
    // After a whole period without new samples the ADC stream is requested again. When the third
    // request also goes a whole period unanswered, the measurement fails.
    if (sistem_my::TickDiff(sistem_my::clock().ticks(), quiet) >= period) {
      if (requests >= 3) {
        error = "the platform sends no ADC samples";
        return false;
      }
      ++requests;
      quiet = sistem_my::clock().ticks();
      s.Manager().get_ADC(t.name);
    }
  }
}

// The mean centre of pressure over `ms` of load samples.
bool AverageCop(Session& s, const Target& t, double& x, double& y, std::string& error) {
  // Switches to the load stream and lets it settle before taking the baseline, so samples of the
  // previous setting are left out.
  s.Manager().get_wxy(t.name);
  if (s.RunFor(kSwitchSettleMs) == Session::Wait::kStopped) {
    error = "interrupted";
    return false;
  }
  int64_t last = 0;
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) { last = th.WXY.empty() ? 0 : th.WXY.back().N; });
  if (s.RunFor(kCopAverageMs) == Session::Wait::kStopped) {
    error = "interrupted";
    return false;
  }
  double sx = 0, sy = 0;
  int n = 0;
  // Averages every WXY sample newer than the baseline that the buffer still holds. Getting none is
  // reported as an error instead of dividing by zero.
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
    for (const Tdate_kvad_wxy& d : th.WXY) {
      if (d.N <= last) continue;
      sx += static_cast<double>(d.x);
      sy += static_cast<double>(d.y);
      ++n;
    }
  });
  if (n == 0) {
    error = "the platform sends no load samples";
    return false;
  }
  x = sx / n;
  y = sy / n;
  return true;
}

// Waits for the operator's line (or places the simulated weight). False
// when interrupted or the input ended.
bool AskOperator(Session& s, const Target& t, LineSource& lines, const std::string& prompt,
                 const std::optional<kvad_hid::sim::SimWeight>& weight, std::string& error) {
  // When PlaceWeight takes over the step, no input is read, but the prompt is still shown with a
  // note.
  if (diagnostics::PlaceWeight(t.name, weight)) {
    s.err << prompt << " (done by the simulation)\n";
    return true;
  }
  // The prompt goes to err and is flushed before waiting. The Enter hint is added only when input
  // comes from a terminal.
  s.err << prompt << (LineSource::Terminal() ? " and press Enter" : "") << '\n';
  s.err.flush();
  for (;;) {
    switch (lines.Poll()) {
      case LineSource::Got::kLine: return true;
      case LineSource::Got::kEnd: error = "standard input ended"; return false;
      case LineSource::Got::kNone: break;
    }
    // Polls for a line every 20 ms of session time, so the device keeps being serviced and an
    // interrupt or unplugging is noticed while the operator is busy.
    if (s.RunFor(20) == Session::Wait::kStopped) {
      error = "interrupted";
      return false;
    }
    if (!s.Present(t)) {
      error = "device unplugged";
      return false;
    }
  }
}

bool ParseKg(const std::string& text, double& kg) {
  try {
    const long double v = sistem_my::StrToFloat_MY(text);
    // The negated comparisons also reject NaN. Accepted weights lie above 0 and at most 1000 kg.
    if (!(v > 0) || !(v <= 1000)) return false;
    kg = static_cast<double>(v);
    return true;
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

// Accepts values from 0 to hi inclusive, rejecting NaN; parse exceptions are handled as in
// ParseKg.
bool ParseNonNegative(const std::string& text, double hi, double& value) {
  try {
    const long double v = sistem_my::StrToFloat_MY(text);
    if (!(v >= 0) || !(v <= hi)) return false;
    value = static_cast<double>(v);
    return true;
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

// Gives a string such as version, " R" and revision, then the date in parentheses. It is "-" when
// the version is empty, and revision and date are added only when present.
std::string FirmwareText(const Tdate_kvad_parameter& p) {
  std::string s = p.version.empty() ? std::string("-") : p.version;
  if (!p.revision.empty()) s += " R" + p.revision;
  if (!p.podate.empty()) s += " (" + p.podate + ")";
  return s;
}

// Local time to the minute, using each platform's reentrant localtime function.
std::string DateText() {
  const std::time_t now = std::time(nullptr);
  char buf[32];
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

int RunHealth(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "health takes at most one DEVICE");
  // Five seconds by default. --seconds must parse and lie from 1 to kMaxHealthSeconds.
  double seconds = 5;
  if (const std::string* v = args.Value("--seconds");
      v && (!ParseSeconds(*v, seconds) || seconds < 1 || seconds > kMaxHealthSeconds)) {
    return UsageError(err, "--seconds needs a number of seconds from 1 to 600");
  }
  std::optional<kvad_hid::sim::SimWeight> weight;
  if (const std::string* v = args.Value("--weight")) {
    kvad_hid::sim::SimWeight w;
    std::string error;
    // !(w.kg > 0) also rejects a NaN weight.
    if (!kvad_hid::sim::ParseSimWeight(*v, w, error) || !(w.kg > 0)) {
      return UsageError(err, "--weight needs KG[@X,Y] with KG above 0: " + *v);
    }
    weight = w;
  }
  diagnostics::THealthThresholds th;
  diagnostics::TCheckSettings cs;
  diagnostics::LoadDiagnosticsSettings(th, cs);

  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;
  // Declared after Session and Target, so the previous stream is put back on every return below
  // before they are destroyed.
  StreamGuard guard(s, t);
  LineSource lines(hooks.input);
  // Rounded to the nearest millisecond, so 2.5 s becomes 2500 ms.
  const uint32_t ms = static_cast<uint32_t>(seconds * 1000 + 0.5);
  std::vector<diagnostics::TAdcPoint> points;
  std::string error;
  if (weight) {
    // Only a loaded test first asks for an empty platform. No weight is passed here, so this step
    // is never done by the simulation.
    if (!AskOperator(s, t, lines, "Empty the platform", std::nullopt, error)) return Error(err, kExitRefused, error);
  }
  if (!CollectAdc(s, t, ms, points, error)) return Error(err, kExitRefused, error);
  diagnostics::THealthReport report = diagnostics::AnalyzeChannels(points, th);
  if (weight) {
    if (!AskOperator(s, t, lines,
                     "Place the " + diagnostics::Fixed(weight->kg, 3) + " kg weight at " +
                         diagnostics::Fixed(weight->x, 0) + "," + diagnostics::Fixed(weight->y, 0) + " mm",
                     weight, error)) {
      return Error(err, kExitRefused, error);
    }
    if (s.RunFor(kLoadSettleMs) == Session::Wait::kStopped) return Error(err, kExitRefused, "interrupted");
    std::vector<diagnostics::TAdcPoint> loaded_points;
    if (!CollectAdc(s, t, ms, loaded_points, error)) return Error(err, kExitRefused, error);
    const diagnostics::THealthReport loaded = diagnostics::AnalyzeChannels(loaded_points, th);
    double cx = 0, cy = 0;
    if (!AverageCop(s, t, cx, cy, error)) return Error(err, kExitRefused, error);
    // The empty and loaded reports, the platform coefficients and the measured centre of pressure
    // are compared with the expected weight and position, and the results go into report.
    diagnostics::AnalyzeLoad(report, loaded, diagnostics::CoefficientsOf(s.Parameter(t)), cx, cy, weight->kg,
                             weight->x, weight->y, th);
    diagnostics::PlaceWeight(t.name, std::nullopt);
  }
  if (args.Has("--json")) out << diagnostics::HealthJson(report, t.name);
  else out << diagnostics::HealthTable(report);
  // The report is printed first; any failed item then makes the exit code kExitRefused.
  return report.AllOk() ? kExitOk : kExitRefused;
}

int RunCheck(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "check takes at most one DEVICE");
  diagnostics::THealthThresholds th;
  diagnostics::TCheckOptions o;
  diagnostics::LoadDiagnosticsSettings(th, o.settings);
  // Unlike health, check requires --weight, and it must be above 0 and at most 1000 kg.
  const std::string* kg = args.Value("--weight");
  if (kg == nullptr) return UsageError(err, "check needs --weight KG");
  if (!ParseKg(*kg, o.weight_kg)) return UsageError(err, "--weight needs a weight above 0, at most 1000 kg");
  double offset = o.settings.OffsetMm;
  // The offset defaults to the stored OffsetMm setting; a value given on the command line must lie
  // from 1 to 1000 mm.
  if (const std::string* v = args.Value("--offset"); v && (!ParseNonNegative(*v, 1000, offset) || offset < 1)) {
    return UsageError(err, "--offset needs millimetres from 1 to 1000");
  }
  const struct {
    const char* name;
    double hi;
    double* value;
  } tolerances[] = {{"--tolerance-kg", 1000, &o.settings.LoadToleranceKg},
                    {"--tolerance-percent", 100, &o.settings.LoadTolerancePercent},
                    {"--tolerance-mm", 1000, &o.settings.PositionToleranceMm},
                    {"--timeout", 600, &o.settings.PlaceTimeoutSeconds}};
  // Each flag writes straight into the settings through its pointer, within its own upper bound.
  // The first bad value stops with a usage error.
  for (const auto& tol : tolerances) {
    if (const std::string* v = args.Value(tol.name); v && !ParseNonNegative(*v, tol.hi, *tol.value)) {
      return UsageError(err, std::string(tol.name) + " needs a number from 0 to " + diagnostics::Fixed(tol.hi, 0));
    }
  }
  std::string error;
  if (!diagnostics::CheckSettingsUsable(o.settings, error)) return UsageError(err, error);
  // Without --positions, five named positions are used, placed with the chosen offset.
  if (!diagnostics::ParsePositions(args.Value("--positions") ? *args.Value("--positions")
                                                              : std::string("centre,front,back,left,right"),
                                   offset, o.positions, error)) {
    return UsageError(err, error);
  }
  const std::string* report_path = args.Value("--report");
  // The report path is tested before the device is opened, so a bad path fails before the operator
  // does any work.
  if (report_path != nullptr && !sistem_my::CheckOutputPath(*report_path, error)) {
    return Error(err, kExitUsage, "cannot write " + *report_path + ": " + error);
  }

  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;
  StreamGuard guard(s, t);
  LineSource lines(hooks.input);
  diagnostics::TCalibrationCheck check(o);
  const double start_date = sistem_my::clock().now();
  int64_t last = 0;
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) { last = th.WXY.empty() ? 0 : th.WXY.back().N; });
  s.Manager().get_wxy(t.name);
  uint32_t quiet = sistem_my::clock().ticks();
  const uint32_t period = static_cast<uint32_t>(std::max(100, general_var::get_wxy_TimeRepetition));
  size_t shown = 0;
  bool interrupted = false;
  bool said_loaded = false;

  // The check's phase drives the loop. kAsk prompts the operator, kZero zeroes the platform, and
  // every other phase feeds new load samples. The loop leaves through kDone or through a break
  // after Abort.
  while (check.CurrentPhase() != diagnostics::TCalibrationCheck::Phase::kDone) {
    const auto phase = check.CurrentPhase();
    if (phase == diagnostics::TCalibrationCheck::Phase::kAsk) {
      const diagnostics::TCheckPosition* p = check.Position();
      // A null position marks the empty step; every later step names a position and places the
      // simulated weight there.
      const std::string prompt =
          p == nullptr ? "Step 1: empty the platform (it is zeroed once its load lies within +-" +
                             diagnostics::Fixed(o.settings.EmptyLimitKg, 2) + " kg and still)"
                       : "Step " + std::to_string(check.Step() + 1) + ": place the " +
                             diagnostics::Fixed(o.weight_kg, 3) + " kg weight at " + p->name + " (" +
                             diagnostics::Fixed(p->x, 0) + ", " + diagnostics::Fixed(p->y, 0) +
                             " mm); it must lie still";
      std::optional<kvad_hid::sim::SimWeight> w;
      if (p != nullptr) w = kvad_hid::sim::SimWeight{o.weight_kg, p->x, p->y};
      if (!AskOperator(s, t, lines, prompt, w, error)) {
        // Only a stop request counts as an interruption. Input that ends aborts the check but
        // still prints its report.
        interrupted = StopRequested();
        check.Abort(error);
        break;
      }
      check.Confirm(NowMs(start_date));
      continue;
    }
    if (phase == diagnostics::TCalibrationCheck::Phase::kZero) {
      const uint64_t before = s.Replies().Count();
      s.Manager().set_zero(t.name);
      const Session::Wait w =
          s.RunUntil([&] { return s.Replies().Count() != before || !s.Present(t); }, kZeroAckMs);
      if (w == Session::Wait::kStopped) {
        interrupted = true;
        check.Abort("interrupted");
        break;
      }
      // A missing or refused acknowledgement only warns; the load stream is requested again and
      // the check goes on.
      if (s.Replies().Count() == before || s.Replies().Last() != '!') err << "kvadctl: the zero request was not acknowledged\n";
      s.Manager().get_wxy(t.name);
      check.ZeroDone(NowMs(start_date));
      continue;
    }
    if (s.RunFor(5) == Session::Wait::kStopped) {
      interrupted = true;
      check.Abort("interrupted");
      break;
    }
    if (!s.Present(t)) {
      // Unplugging aborts the check without setting interrupted, so the partial report is still
      // printed and written.
      check.Abort("device unplugged");
      break;
    }
    bool fresh = false;
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
      if (th.WXY.empty() || th.WXY.back().N <= last) return;
      for (size_t i = th.WXY.FirstAfter(last); i < th.WXY.size(); ++i) {
        check.Feed(th.WXY[i], (th.WXY[i].t - start_date) * kMsPerDay);
      }
      last = th.WXY.back().N;
      fresh = true;
    });
    if (fresh) quiet = sistem_my::clock().ticks();
    else if (sistem_my::TickDiff(sistem_my::clock().ticks(), quiet) >= period) {
      quiet = sistem_my::clock().ticks();
      s.Manager().get_wxy(t.name);
    }
    // Called on every pass, even without new samples, so the check can act on elapsed time.
    check.Update(NowMs(start_date));
    // The operator learns once why the empty step does not go on.
    const auto live = check.Live();
    if (!said_loaded && check.CurrentPhase() == diagnostics::TCalibrationCheck::Phase::kEmpty && live &&
        !check.LoadEmpty(static_cast<double>(live->w))) {
      said_loaded = true;
      err << "  the platform reads " << diagnostics::Fixed(static_cast<double>(live->w), 2)
          << " kg: waiting until it is empty and still\n";
    }
    // shown counts the results already printed, so each result is printed once, as soon as it
    // appears.
    for (; shown < check.Results().size(); ++shown) {
      const diagnostics::TCheckResult& r = check.Results()[shown];
      err << "  " << r.name << ": " << (!r.tried ? "not tried" : r.pass ? "pass" : "FAIL");
      if (!r.message.empty()) err << " (" << r.message << ")";
      err << '\n';
    }
  }
  diagnostics::PlaceWeight(t.name, std::nullopt);
  // An interrupted check returns before any output or PDF is written.
  if (interrupted) return Error(err, kExitRefused, "check interrupted; nothing written");

  const Tdate_kvad_parameter p = s.Parameter(t);
  const diagnostics::TCheckHeader header{t.name, p.Serial, FirmwareText(p), DateText()};
  const std::string text = diagnostics::CheckReportText(check, header);
  if (args.Has("--json")) out << diagnostics::CheckReportJson(check, header);
  else out << text;
  if (report_path != nullptr) {
    std::vector<std::string> report_lines;
    // If the text has no newline, npos + 1 wraps to 0 and the whole text is kept.
    size_t start = text.find('\n') + 1;  // the title goes above
    while (start < text.size()) {
      const size_t nl = text.find('\n', start);
      report_lines.push_back(text.substr(start, nl - start));
      // When no further newline exists, substr takes the rest of the text and start moves to the
      // end, which ends the loop.
      start = nl == std::string::npos ? text.size() : nl + 1;
    }
    if (!diagnostics::WritePdf(*report_path, "Calibration check", report_lines, error)) {
      return Error(err, kExitUsage, error);
    }
  }
  // The exit code follows the check's overall verdict, after the output has been written.
  return check.Passed() ? kExitOk : kExitRefused;
}

}  // namespace kvadctl
