// subject, session, history, export and db: clinical sessions on the
// command line, over the same store and code as the session window.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clinic/history.h"
#include "clinic/recorder.h"
#include "clinic/runner.h"
#include "clinic/sim_hook.h"
#include "clinic/store.h"
#include "clinic/files.h"
#include "clinic/trial_files.h"
#include "general_var/general_var.h"
#include "kvad_hid/sim/sim_controller.h"
#include "kvad_hid/sim/sim_subject.h"
#include "kvadctl/commands.h"
#include "kvadctl/format.h"
#include "kvadctl/line_source.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

namespace fs = std::filesystem;

// A trial file larger than this is no file of a session (export reads each whole).
constexpr size_t kMaxTrialFileBytes = size_t{512} << 20;

// The main loop collects samples this often.
constexpr uint32_t kCollectMs = 5;

// Finds the data folder from the global data-dir setting, the same way for every command here.
std::string DataDir(const Args& args) {
  return clinic::ChooseDataFolder(clinic::DataFolderInputOf(args.global.data_dir));
}

// The store, or null after the error line (exit code in `code`). Commands
// that only read open it for reading, so a store on read-only media serves.
std::unique_ptr<clinic::Store> OpenStore(const Args& args, std::ostream& err, int& code,
                                         clinic::StoreAccess access = clinic::StoreAccess::kWrite) {
  std::string error;
  // Without an access argument the store opens for writing. history and export pass kRead.
  std::unique_ptr<clinic::Store> store = clinic::Store::Open(DataDir(args), error, nullptr, access);
  if (!store) code = Error(err, kExitRefused, error);
  return store;
}

// A store error exits with kExitRefused and an unknown code with kExitUsage. The code is cut to 60
// characters in the message.
std::optional<clinic::Subject> FindSubject(clinic::Store& store, const std::string& code, std::ostream& err, int& exit) {
  std::string error;
  std::optional<clinic::Subject> s = store.FindSubject(code, error);
  if (!error.empty()) exit = Error(err, kExitRefused, error);
  else if (!s) exit = Error(err, kExitUsage, "no subject with the code " + Printable(code.substr(0, 60)));
  return s;
}

// A comma counts as the decimal point, so "1,5" reads as 1.5. The whole text must be used: for
// "70kg" `used` is 2, not 4, so it fails. Both bounds are inclusive.
bool ParseNumber(const std::string& text, double lo, double hi, double& v) {
  std::string s = text;
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  try {
    size_t used = 0;
    v = std::stod(s, &used);
    return used == s.size() && std::isfinite(v) && v >= lo && v <= hi;
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

std::string Num(double v) {
  std::string o;
  balance::AppendNumber(o, v);
  return o;
}

// An unset birth_year, sex, height or mass (zero or empty) is written as null. The "show" verb
// relies on the object ending in '}', which it removes.
std::string SubjectOutputJson(const clinic::Subject& s) {
  std::string o = "{\"code\":";
  balance::AppendJsonString(o, s.code);
  o += ",\"birth_year\":" + (s.birth_year ? std::to_string(s.birth_year) : std::string("null"));
  o += ",\"sex\":";
  if (s.sex.empty()) o += "null";
  else balance::AppendJsonString(o, s.sex);
  o += ",\"height_cm\":" + (s.height_cm ? Num(s.height_cm) : std::string("null"));
  o += ",\"mass_kg\":" + (s.mass_kg ? Num(s.mass_kg) : std::string("null"));
  o += ",\"created\":";
  balance::AppendJsonString(o, s.created);
  o += "}";
  return o;
}

// Fields are separated by tabs, with "-" for each one that is unset.
std::string SubjectLine(const clinic::Subject& s) {
  std::string o = s.code;
  o += '\t' + (s.birth_year ? std::to_string(s.birth_year) : std::string("-"));
  o += '\t' + (s.sex.empty() ? std::string("-") : s.sex);
  o += '\t' + (s.height_cm ? Num(s.height_cm) + " cm" : std::string("-"));
  o += '\t' + (s.mass_kg ? Num(s.mass_kg) + " kg" : std::string("-"));
  return o;
}

// "mean_velocity 9.87 mm/s, ellipse_area 123.4 mm2"
std::string MeasuresText(const clinic::MeasureMap& m, const std::vector<std::string>& names) {
  // Names follow the order of `names`. Measures missing from the map are left out without a gap.
  std::string o;
  for (const std::string& name : names) {
    const auto it = m.find(name);
    if (it == m.end()) continue;
    if (!o.empty()) o += ", ";
    o += name + " " + clinic::FormatValue(it->second, name) + " " + clinic::UnitOf(name);
  }
  return o;
}

// ---- the session's loop -------------------------------------------------------------

class SessionRun {
 public:
  // The operator's lines come from hooks.input through LineSource.
  SessionRun(Session& s, Target& t, clinic::Store& store, clinic::SessionRow session, clinic::SessionRunner& runner,
             std::ostream& out, const Args& args, const Hooks& hooks, uint32_t stand_timeout_ms)
      : s_(s), t_(t), store_(store), session_(std::move(session)), runner_(runner), out_(out), args_(args),
        lines_(hooks.input), stand_timeout_ms_(stand_timeout_ms) {}

  int Run();

 private:
  // The stream is asked for again while it is quiet; false when it stays so.
  bool KeepStreaming(uint32_t now);
  void Request();
  int Record();
  bool Ask(std::string& line, int& code);
  void Summary();
  // The attempt just saved carries flags: recorded again, kept or left out.
  // False when the session ends (code set; 0: the operator ended it).
  bool Decide(int& code);
  bool RepeatLast();

  Session& s_;
  Target& t_;
  clinic::Store& store_;
  clinic::SessionRow session_;
  clinic::SessionRunner& runner_;
  std::ostream& out_;
  const Args& args_;
  LineSource lines_;
  // The stand timeout is in milliseconds.
  uint32_t stand_timeout_ms_;
  // The tick of the last new sample or of the last request.
  uint32_t quiet_since_ = 0;
  // Requests sent since the stream last moved. KeepStreaming gives up after 5.
  int requests_ = 0;
  // The N of the newest WXY sample seen so far. 0 means no sample has been seen yet.
  int64_t seen_N_ = 0;
  // Saved attempts, flagged ones included, less any that were recorded again.
  int saved_ = 0;
  // Only the attempts that count in the summary: unflagged ones, and flagged ones once kept.
  std::vector<clinic::AttemptMeasures> results_;
  clinic::SkipReasons skipped_;
  // The flagged attempt waiting for the operator, and what held it back.
  clinic::AttemptMeasures held_;
  std::vector<std::string> held_flags_;
  // --auto: the attempt already recorded again once for its flags.
  std::string auto_repeated_;
};

std::string FlagList(const std::vector<std::string>& flags) {
  std::string o;
  for (const std::string& f : flags) o += (o.empty() ? "" : ", ") + f;
  return o;
}

// Restarts the quiet timer and asks the device manager for the WXY stream of this target.
void SessionRun::Request() {
  ++requests_;
  quiet_since_ = sistem_my::clock().ticks();
  s_.Manager().get_wxy(t_.name);
}

// Any change in the newest N counts as the stream moving. Otherwise the stream is asked for again
// each time a period passes. The period is get_wxy_TimeRepetition, but never less than 100 ms. For
// example, with 100 ms the stream is asked for about every 100 ms, and the sixth quiet period
// gives false.
bool SessionRun::KeepStreaming(uint32_t now) {
  int64_t newest = 0;
  s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) {
    if (!th.WXY.empty()) newest = th.WXY.back().N;
  });
  if (newest != seen_N_) {
    seen_N_ = newest;
    quiet_since_ = now;
    requests_ = 0;
    return true;
  }
  const auto period = static_cast<uint32_t>(std::max(100, general_var::get_wxy_TimeRepetition));
  if (sistem_my::TickDiff(now, quiet_since_) <= period) return true;
  if (requests_ >= 5) return false;
  Request();
  return true;
}

// Waits for the operator's line; false when the session ends (code set).
bool SessionRun::Ask(std::string& line, int& code) {
  for (;;) {
    switch (lines_.Poll(&line)) {
      case LineSource::Got::kLine: return true;
      // The end of input works like "q", so a closed input ends the session normally.
      case LineSource::Got::kEnd: line = "q"; return true;
      case LineSource::Got::kNone: break;
    }
    if (s_.RunFor(20) == Session::Wait::kStopped) {
      code = Error(s_.err, kExitRefused, "session stopped; " + std::to_string(saved_) + " attempts kept");
      return false;
    }
    if (!s_.Present(t_)) {
      code = s_.Gone("during the session");
      return false;
    }
    KeepStreaming(sistem_my::clock().ticks());
  }
}

// Runs one attempt. It returns kExitOk once the attempt is saved, -1 when the attempt must be
// started again, and a positive exit code when the session must end. Run acts on each of these
// three results.
int SessionRun::Record() {
  sistem_my::Clock& clock = sistem_my::clock();
  const clinic::Condition& c = runner_.CurrentCondition();
  // The simulated person is set to this condition's eyes, foam and body mass before the runner
  // starts.
  clinic::SimCondition(t_.name, c.eyes_closed, c.foam, runner_.BodyMass());
  runner_.Start(clock.ticks());
  int64_t shown = -1;
  clinic::TrialRecorder recorder;
  std::vector<balance::StreamRow> fresh;
  clinic::SampleCursor cursor;
  double start_date = 0;
  // The load from the start on, for the wait for someone standing still.
  clinic::SampleCursor standing;
  int told = -1;  // the state last said, -1: none
  // The standing cursor starts at the current time, so only the load from now on is weighed.
  s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) { clinic::PositionCursor(th, standing, clock.now()); });
  // Undoes the attempt and clears the simulated target. -1 lets Run offer the same attempt again.
  const auto no_data = [&] {
    runner_.Abort();
    recorder.Abort();
    clinic::SimTarget(t_.name, std::nullopt);
    s_.err << "session: no data from the platform; the attempt waits to be recorded again\n";
    return -1;
  };
  for (;;) {
    const Session::Wait w = s_.RunFor(kCollectMs);
    const uint32_t now = clock.ticks();
    const clinic::SessionRunner::Phase before = runner_.GetPhase();
    // Load samples go to the runner only while it is waiting for someone to stand still or
    // counting down.
    if (before == clinic::SessionRunner::Phase::kStanding || before == clinic::SessionRunner::Phase::kCountdown) {
      fresh.clear();
      s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) {
        clinic::TakeSamples(th, standing, fresh, clinic::TrialRecorder::MaxRows(1));
      });
      runner_.Observe(now, fresh);
    }
    if (runner_.GetPhase() == clinic::SessionRunner::Phase::kStanding) {
      // Settled is still "stand still" (the count-down begins next): said once.
      const clinic::StandingGate::State state = runner_.Standing() == clinic::StandingGate::State::kSettled
                                                    ? clinic::StandingGate::State::kUnsettled
                                                    : runner_.Standing();
      // `told` makes each state be said once rather than on every 5 ms pass. Setting `shown` to -1
      // makes the seconds left print again afterwards.
      if (told != static_cast<int>(state)) {
        told = static_cast<int>(state);
        s_.err << "session: ";
        switch (state) {
          case clinic::StandingGate::State::kEmpty: s_.err << "step on the platform"; break;
          case clinic::StandingGate::State::kNotSubject:
            s_.err << "the load is " << Num(std::round(runner_.StandingLoad())) << " kg, not the subject's "
                   << Num(std::round(runner_.BodyMass())) << " kg: is the subject on the platform?";
            break;
          default: s_.err << "stand still";
        }
        s_.err << '\n';
        s_.err.flush();
        shown = -1;
      }
      // With --auto, the stand timeout ends the whole session. Interactively, -1 sends control
      // back to Run, which waits for the next line.
      if (runner_.StandingMs(now) >= stand_timeout_ms_) {
        runner_.Abort();
        const std::string what = "nobody stood still on the platform for " + Num(stand_timeout_ms_ / 1000.0) + " s";
        if (args_.Has("--auto")) {
          return Error(s_.err, kExitRefused, what + "; session ended, " + std::to_string(saved_) + " attempts kept");
        }
        s_.err << "session: " << what << "; the attempt waits to be started again\n";
        return -1;
      }
    }
    const clinic::SessionRunner::Event e = runner_.Update(now);
    // Starting the countdown clears `told`, so if the person moves and the runner goes back to
    // standing, the standing message is said again.
    if (e == clinic::SessionRunner::Event::kCountdownStarted) told = -1;
    // The recording cursor starts at the wall-clock time of this moment, so the rows begin where
    // the recording begins.
    if (e == clinic::SessionRunner::Event::kRecordingStarted) {
      start_date = clock.now();
      s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) { clinic::PositionCursor(th, cursor, start_date); });
      recorder.Begin(now, runner_.RecordingSeconds(), runner_.Targets());
      shown = -1;
      s_.err << "session: recording\n";
    } else if (recorder.Recording()) {
      fresh.clear();
      s_.WithThread(t_.name, [&](const TKVAD_data_Thread& th) {
        clinic::TakeSamples(th, cursor, fresh, clinic::TrialRecorder::MaxRows(recorder.Seconds()));
      });
      // The platform's presence is checked below, where its loss ends the session.
      if (recorder.Feed(now, fresh, true) == clinic::TrialRecorder::Status::kNoData) return no_data();
      // A non-negative index is a target to lean towards, and the simulated person is steered to
      // it. A negative index means back to the centre.
      if (const std::optional<int> k = recorder.TargetChange(now)) {
        if (*k >= 0) {
          const clinic::LosTarget& g = recorder.Targets()[static_cast<size_t>(*k)];
          s_.err << "target: " << clinic::kLosDirectionNames[g.direction] << " (" << Num(g.x_mm) << ", "
                 << Num(g.y_mm) << ") mm\n";
          clinic::SimTarget(t_.name, g);
        } else {
          s_.err << "target: centre\n";
          clinic::SimTarget(t_.name, std::nullopt);
        }
      }
    }
    // Rounded up: 2.1 s left shows as 3. The value is only printed when it changes.
    const auto left = static_cast<int64_t>(std::ceil(runner_.SecondsLeft(now)));
    if (runner_.GetPhase() != clinic::SessionRunner::Phase::kStanding && left != shown) {
      s_.err << "session: " << left << " s\n";
      s_.err.flush();
      shown = left;
    }
    // A stop is acted on only after this pass's samples and events have been handled, and the
    // attempt under way is dropped.
    if (w == Session::Wait::kStopped) {
      runner_.Abort();
      clinic::SimTarget(t_.name, std::nullopt);
      return Error(s_.err, kExitRefused,
                   "session stopped; the attempt being recorded is lost, " + std::to_string(saved_) + " attempts kept");
    }
    if (!s_.Present(t_)) return s_.Gone("during the session");
    if (!KeepStreaming(now)) return Error(s_.err, kExitRefused, "the platform sends no data");
    // Only a complete recording leaves the loop to be saved. Anything else is treated like missing
    // data.
    if (e == clinic::SessionRunner::Event::kRecordingDone) {
      if (recorder.Finish() == clinic::TrialRecorder::Status::kComplete) break;
      return no_data();
    }
  }
  clinic::SimTarget(t_.name, std::nullopt);

  // The conditions come from the runner, the device parameters and --remark, and are saved
  // together with the recorded rows.
  const clinic::FinishedAttempt attempt = clinic::FinishAttempt(
      clinic::MakeTrialConditions(runner_, s_.Parameter(t_), t_.name, start_date,
                                  args_.Value("--remark") ? *args_.Value("--remark") : std::string()),
      recorder.TakeRows());
  clinic::TrialRow row;
  std::string error;
  if (!store_.SaveAttempt(session_, attempt, row, error)) return Error(s_.err, kExitRefused, error);
  // Kept in its files while another program held the database: said, not fatal.
  if (store_.LastError() == clinic::StoreError::kPending) s_.err << "kvadctl: " << Printable(error) << '\n';
  ++saved_;
  // At most one flagged attempt is held at a time. Decide works on held_ and held_flags_.
  const bool flagged = !attempt.held.empty();
  // A flagged attempt counts only once kept.
  if (flagged) {
    held_ = {c.name, attempt.conditions.attempt, row.measures};
    held_flags_ = attempt.held;
  } else {
    results_.push_back({c.name, attempt.conditions.attempt, row.measures});
  }
  out_ << c.name << " " << attempt.conditions.attempt << ": " << MeasuresText(row.measures, c.measures);
  if (flagged) out_ << "  [flagged: " << FlagList(attempt.held) << "]";
  out_ << '\n';
  out_.flush();
  // The runner learns the save tick and whether the attempt was flagged.
  runner_.Saved(clock.ticks(), flagged);
  return kExitOk;
}

void SessionRun::Summary() {
  // Summarize works only from the counted results and the skip reasons.
  const std::vector<clinic::SummaryItem> items = clinic::Summarize(runner_.GetProtocol(), results_, skipped_);
  if (items.empty()) return;
  out_ << "summary (" << runner_.GetProtocol().name << ")\n";
  for (const clinic::SummaryItem& i : items) {
    // Keys starting with "romberg." are ratios. They are formatted the way mean_frequency is, with
    // no unit.
    const bool quotient = i.key.rfind("romberg.", 0) == 0;
    if (!i.missing.empty()) {
      out_ << "  " << i.key << "  incomplete: " << i.missing << " ("
           << (i.missing_reason.empty() ? std::string("no attempt") : "skipped: " + Printable(i.missing_reason)) << ")\n";
      continue;
    }
    out_ << "  " << i.key << "  " << (quotient ? clinic::FormatValue(i.value, "mean_frequency") : clinic::FormatValue(i.value, i.measure))
         << (quotient ? "" : " " + clinic::UnitOf(i.measure)) << '\n';
  }
}

// The repeat is tried on a copy of the runner and is stored before the copy replaces the runner.
// If either step fails, the runner, results_ and saved_ stay as they were, so the course and the
// store still match.
bool SessionRun::RepeatLast() {
  std::string condition, error;
  int attempt = 0;
  // The course moves on only once the store has kept the repeat.
  clinic::SessionRunner next = runner_;
  if (!next.Repeat(condition, attempt)) {
    s_.err << "nothing to record again\n";
    return false;
  }
  if (!store_.MarkRepeated(session_, condition, attempt, error)) {
    s_.err << "kvadctl: the repeat was not recorded, the session goes on where it was: " << error << '\n';
    return false;
  }
  runner_ = std::move(next);
  // The repeated attempt is taken out of the results and out of the saved count.
  clinic::TrialRecorder::DropRepeated(results_, condition, attempt);
  --saved_;
  return true;
}

// Returns true when the session goes on. With --auto, a flagged attempt is recorded once more; if
// the same condition and attempt number is flagged again, it is kept. Interactively, "r" records
// it again, "k" keeps it and "q" ends the session with code 0. Any other line returns true, and
// the question is asked again.
bool SessionRun::Decide(int& code) {
  const std::string which = held_.condition + " " + std::to_string(held_.attempt);
  const std::string what = "attempt " + which + " is flagged (" + FlagList(held_flags_) + ")";
  if (args_.Has("--auto")) {
    // Recorded again once; the second one is kept whatever it shows, so that
    // the session ends with every condition measured, its flags in the report.
    if (auto_repeated_ != which) {
      s_.err << "session: " << what << "; recorded again\n";
      if (RepeatLast()) {
        auto_repeated_ = which;
        return true;
      }
      code = Error(s_.err, kExitRefused, "the flagged attempt could not be recorded again");
      return false;
    }
    s_.err << "session: " << what << " again; kept with its flags\n";
  } else {
    s_.err << "session: " << what << " and left out of the results; r: record it again, k: keep it, q: end\n";
    s_.err.flush();
    std::string line;
    if (!Ask(line, code)) return false;
    if (line == "q") {
      // The held attempt was counted in saved_ but is left out, so the message gives one fewer.
      s_.err << "session ended by the operator; " << saved_ - 1 << " attempts kept, " << which << " left out\n";
      code = 0;
      return false;
    }
    if (line == "r") {
      // If the repeat fails, the runner still waits for a decision, so the operator is asked
      // again.
      RepeatLast();
      return true;
    }
    if (line != "k") return true;  // asked again
  }
  std::string error;
  // The store marks the attempt kept before the runner moves on. If that fails, --auto stops the
  // session, and interactively the decision waits for another line.
  if (!store_.MarkKept(session_, held_.condition, held_.attempt, error)) {
    s_.err << "kvadctl: the attempt was not kept, the session stays where it was: " << error << '\n';
    if (args_.Has("--auto")) {
      code = Error(s_.err, kExitRefused, error);
      return false;
    }
    return true;
  }
  runner_.Keep(sistem_my::clock().ticks());
  results_.push_back(held_);
  out_ << held_.condition << " " << held_.attempt << ": kept with flags: " << FlagList(held_flags_) << '\n';
  out_.flush();
  return true;
}

int SessionRun::Run() {
  // The first request is sent, and then the session waits up to 3000 for a first sample. It goes
  // on even if none arrives, and Record's own check later ends a silent stream.
  Request();
  // The first attempt starts with the stream running.
  s_.RunUntil(
      [&] {
        KeepStreaming(sistem_my::clock().ticks());
        return seen_N_ != 0;
      },
      3000);
  const clinic::Protocol& p = runner_.GetProtocol();
  const bool automatic = args_.Has("--auto");
  s_.err << "session " << session_.uid << ": " << p.name << " for " << session_.subject_code << ", "
         << runner_.TotalAttempts() << " attempts";
  if (!automatic) s_.err << "; a line starts each attempt (r: the last one again, s REASON: skip the condition, q: end)";
  s_.err << '\n';
  sistem_my::Clock& clock = sistem_my::clock();
  int code = kExitOk;
  while (runner_.GetPhase() != clinic::SessionRunner::Phase::kDone) {
    if (runner_.GetPhase() == clinic::SessionRunner::Phase::kDecide) {
      // Decide returning false with code 0 means the operator ended the session; the loop is left
      // so the summary still prints.
      if (Decide(code)) continue;
      if (code != 0) return code;
      break;
    }
    // Rest is waited out in 20 ms steps until the runner reports kRestOver, with the same stop and
    // presence checks as an attempt.
    if (runner_.GetPhase() == clinic::SessionRunner::Phase::kRest) {
      s_.err << "rest: " << static_cast<int64_t>(std::ceil(runner_.SecondsLeft(clock.ticks()))) << " s\n";
      while (runner_.Update(clock.ticks()) != clinic::SessionRunner::Event::kRestOver) {
        if (s_.RunFor(20) == Session::Wait::kStopped) {
          return Error(s_.err, kExitRefused, "session stopped; " + std::to_string(saved_) + " attempts kept");
        }
        if (!s_.Present(t_)) return s_.Gone("during the session");
        KeepStreaming(clock.ticks());
      }
    }
    const clinic::Condition& c = runner_.CurrentCondition();
    s_.err << "condition " << c.name << " (" << c.title << "; eyes " << (c.eyes_closed ? "closed" : "open") << ", "
           << (c.foam ? "foam" : "firm") << ", " << c.stance << "): attempt " << runner_.Attempt() << " of "
           << c.attempts << ", " << runner_.RecordingSeconds() << " s\n";
    s_.err.flush();
    // Interactively, any line other than q, r or s starts the next attempt.
    if (!automatic) {
      std::string line;
      if (!Ask(line, code)) return code;
      if (line == "q") {
        s_.err << "session ended by the operator; " << saved_ << " attempts kept\n";
        break;
      }
      if (line == "r") {
        RepeatLast();
        continue;
      }
      // "s dizzy" gives the reason "dizzy", and a bare "s" gives "not given". The skip is applied
      // to a copy first and takes effect only once the store has recorded it; a skip the runner
      // refuses is passed over without a message.
      if (line == "s" || line.rfind("s ", 0) == 0) {
        std::string condition, error;
        int attempt = 0;
        const std::string reason = line.size() > 2 ? line.substr(2) : std::string("not given");
        clinic::SessionRunner next = runner_;
        if (!next.Skip(condition, attempt)) continue;
        if (!store_.SkipCondition(session_, condition, attempt, reason, error)) {
          s_.err << "kvadctl: the skip was not recorded, the session goes on where it was: " << error << '\n';
          continue;
        }
        runner_ = std::move(next);
        skipped_[condition] = reason;
        s_.err << "condition " << condition << " skipped from attempt " << attempt << '\n';
        continue;
      }
    }
    // -1 with --auto ends the session. Interactively, -1 loops back to wait for the next line and
    // the same attempt.
    code = Record();
    if (code > 0) return code;
    if (code < 0 && automatic) return Error(s_.err, kExitRefused, "the platform sends no data");
  }
  // The summary also prints when the operator ended the session with "q".
  Summary();
  s_.err << "session " << session_.uid << ": " << saved_ << " attempts saved in " << store_.DataDir() << '\n';
  return kExitOk;
}

}  // namespace

// ---- commands ---------------------------------------------------------------------------

int RunSubject(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  // list takes no CODE; add and show each take exactly one.
  const std::string verb = args.positional.empty() ? std::string() : args.positional[0];
  if (verb != "add" && verb != "list" && verb != "show") return UsageError(err, "subject needs add, list or show");
  if (verb == "list" ? args.positional.size() != 1 : args.positional.size() != 2) {
    return UsageError(err, verb == "list" ? "subject list takes no CODE" : "subject " + verb + " needs one CODE");
  }
  clinic::Subject s;
  if (verb == "add") {
    s.code = args.positional[1];
    std::string why;
    // The code is checked before any field, so a bad code is reported first.
    if (!clinic::ValidSubjectCode(s.code, &why)) return Error(err, kExitUsage, why);
    double v = 0;
    if (const std::string* y = args.Value("--birth-year")) {
      // The year must be a whole number: "1985.5" parses but fails the floor check.
      if (!ParseNumber(*y, 1900, 2100, v) || v != std::floor(v)) return UsageError(err, "--birth-year must be 1900-2100");
      s.birth_year = static_cast<int>(v);
    }
    if (const std::string* x = args.Value("--sex")) s.sex = *x;
    if (const std::string* h = args.Value("--height")) {
      if (!ParseNumber(*h, 40, 250, s.height_cm)) return UsageError(err, "--height must be 40-250 cm");
    }
    if (const std::string* m = args.Value("--mass")) {
      if (!ParseNumber(*m, 10, 400, s.mass_kg)) return UsageError(err, "--mass must be 10-400 kg");
    }
    if (!clinic::ValidSubjectFields(s, &why)) return UsageError(err, why);
    // The time of creation is only set for a new subject, as local ISO time.
    s.created = sistem_my::IsoLocalTime(sistem_my::clock().now());
  } else if (args.values.count("--birth-year") || args.values.count("--sex") || args.values.count("--height") ||
             args.values.count("--mass")) {
    return UsageError(err, "subject " + verb + " takes no subject fields");
  }
  int code = kExitOk;
  std::unique_ptr<clinic::Store> store = OpenStore(args, err, code);
  if (!store) return code;
  std::string error;
  const bool json = args.Has("--json");
  if (verb == "add") {
    if (!store->AddSubject(s, error)) {
      // An existing code is the user's error (kExitUsage). Other failures are the store's
      // (kExitRefused).
      return Error(err, store->LastError() == clinic::StoreError::kExists ? kExitUsage : kExitRefused, error);
    }
    out << (json ? SubjectOutputJson(s) : SubjectLine(s)) << '\n';
    return kExitOk;
  }
  if (verb == "list") {
    const std::vector<clinic::Subject> all = store->Subjects(error);
    if (!error.empty()) return Error(err, kExitRefused, error);
    for (const clinic::Subject& x : all) out << (json ? SubjectOutputJson(x) : SubjectLine(x)) << '\n';
    return kExitOk;
  }
  const std::optional<clinic::Subject> found = FindSubject(*store, args.positional[1], err, code);
  if (!found) return code;
  const std::vector<clinic::SessionRow> sessions = store->Sessions(found->id, error);
  if (!error.empty()) return Error(err, kExitRefused, error);
  if (json) {
    std::string o = SubjectOutputJson(*found);
    // The closing '}' is removed so the sessions array can be added inside the same object.
    o.pop_back();
    o += ",\"sessions\":[";
    for (size_t i = 0; i < sessions.size(); ++i) {
      const clinic::SessionRow& x = sessions[i];
      // Each session lists how many attempts were done, skipped and flagged.
      const clinic::TrialCounts n = clinic::CountTrials(store->Trials(x.id, error));
      o += i ? ",{\"session\":" : "{\"session\":";
      balance::AppendJsonString(o, x.uid);
      o += ",\"protocol\":";
      balance::AppendJsonString(o, x.protocol);
      o += ",\"started\":";
      balance::AppendJsonString(o, x.started);
      o += ",\"attempts\":" + std::to_string(n.done) + ",\"skipped\":" + std::to_string(n.skipped) +
           ",\"flagged\":" + std::to_string(n.flagged) + "}";
    }
    out << o << "]}\n";
    return kExitOk;
  }
  out << SubjectLine(*found) << '\n';
  for (const clinic::SessionRow& x : sessions) {
    out << "  " << x.started << "  " << x.protocol << "  " << x.uid << '\n';
    for (const clinic::TrialRow& t : store->Trials(x.id, error)) {
      out << "    " << t.condition << " " << t.attempt << "  " << t.status;
      // Skipped attempts show their reason after the status.
      if (t.status == "skipped") out << " (" << Printable(t.skip_reason) << ")";
      out << '\n';
    }
  }
  return kExitOk;
}

// Runs a clinical session for SUBJECT on the platform. DEVICE is optional. --countdown defaults to
// 3 s and --stand-timeout to 60 s.
int RunSession(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.empty() || args.positional[0] != "run") return UsageError(err, "session needs run");
  if (args.positional.size() < 2 || args.positional.size() > 3) {
    return UsageError(err, "session run needs SUBJECT and at most one DEVICE");
  }
  const std::string* name = args.Value("--protocol");
  if (name == nullptr || name->empty()) return UsageError(err, "session run needs --protocol NAME");
  double countdown = 3;
  if (const std::string* v = args.Value("--countdown"); v && !ParseNumber(*v, 0, 60, countdown)) {
    return UsageError(err, "--countdown must be 0-60 seconds");
  }
  double stand_timeout = 60;
  if (const std::string* v = args.Value("--stand-timeout"); v && !ParseNumber(*v, 1, 3600, stand_timeout)) {
    return UsageError(err, "--stand-timeout must be 1-3600 seconds");
  }
  int code = kExitOk;
  std::unique_ptr<clinic::Store> store = OpenStore(args, err, code);
  if (!store) return code;
  const std::optional<clinic::Subject> subject = FindSubject(*store, args.positional[1], err, code);
  if (!subject) return code;
  std::vector<std::string> problems;
  // Protocol files that cannot be loaded are reported and left out; they do not stop the run.
  const std::vector<clinic::Protocol> protocols = clinic::LoadProtocols(clinic::ProtocolFolders(store->DataDir()), &problems);
  for (const std::string& p : problems) err << "kvadctl: protocol file left out: " << Printable(p) << '\n';
  const clinic::Protocol* protocol = clinic::FindProtocol(protocols, *name);
  if (protocol == nullptr) {
    std::string known;
    for (const clinic::Protocol& p : protocols) known += (known.empty() ? "" : ", ") + p.name;
    return UsageError(err, "no protocol " + Printable(name->substr(0, 60)) + (known.empty() ? "" : " (known: " + known + ")"));
  }
  std::string text, error;
  {
    // The protocol text is read here and given to BeginSession, cut to kProtocolMaxBytes.
    std::ifstream f(sistem_my::PathFromUtf8(protocol->file), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str().substr(0, clinic::kProtocolMaxBytes);
  }

  // The simulated person follows the protocol.
  Hooks h = hooks;
  // Sets up the caller's simulation, or the default one seeded from the global options, and then
  // gives the simulated person's condition and lean to clinic. That is what SimCondition and
  // SimTarget in Record act on.
  h.simulate = [&hooks, &args](sim::SimController& sim) {
    if (hooks.simulate) hooks.simulate(sim);
    else sim::PlugDefaultSimulation(sim, SimSeed(args.global));
    const sim::SimPersonHooks person = sim::MakeSimPerson(sim);
    clinic::SetSimSubject({person.condition, person.lean});
  };
  // Clears the simulated subject on every return from here on, early returns included.
  struct Unhook {
    ~Unhook() { clinic::SetSimSubject({}); }
  } unhook;
  Session s(args.global, h, err);
  Target t;
  if (const int c = s.Open(args.positional.size() > 2 ? args.positional[2] : std::string(), Need::kPlatform, t)) return c;

  clinic::SessionRow session;
  // The session row is begun only once the platform is open, so a failed open leaves no empty
  // session in the store.
  if (!store->BeginSession(*subject, *protocol, text, sistem_my::IsoLocalTime(sistem_my::clock().now()), session, error)) {
    return Error(err, kExitRefused, error);
  }
  // Seconds become milliseconds, rounded: 2.5 gives 2500.
  clinic::SessionRunner runner(*protocol, static_cast<uint32_t>(countdown * 1000 + 0.5), subject->mass_kg);
  SessionRun run(s, t, *store, session, runner, out, args, h, static_cast<uint32_t>(stand_timeout * 1000 + 0.5));
  return run.Run();
}

int RunHistory(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  if (args.positional.size() != 1) return UsageError(err, "history needs one SUBJECT");
  const std::string measure = args.Value("--measure") ? *args.Value("--measure") : std::string();
  // An unknown measure is answered with the list of known measure names.
  if (!measure.empty() && clinic::FindMeasure(measure) == nullptr) {
    std::string known;
    for (const clinic::MeasureInfo& m : clinic::Measures()) known += (known.empty() ? "" : ", ") + std::string(m.name);
    return UsageError(err, "unknown measure " + Printable(measure.substr(0, 60)) + " (known: " + known + ")");
  }
  const std::string condition = args.Value("--condition") ? *args.Value("--condition") : std::string();
  if (!condition.empty() && !clinic::ValidName(condition)) return UsageError(err, "no condition " + Printable(condition.substr(0, 60)));
  int code = kExitOk;
  // History only reads, so it opens the store with kRead.
  std::unique_ptr<clinic::Store> store = OpenStore(args, err, code, clinic::StoreAccess::kRead);
  if (!store) return code;
  const std::optional<clinic::Subject> subject = FindSubject(*store, args.positional[0], err, code);
  if (!subject) return code;
  std::string error;
  const std::vector<clinic::HistorySeries> all = clinic::BuildHistory(*store, *subject, measure, condition, error);
  if (!error.empty()) return Error(err, kExitRefused, error);
  if (args.Has("--json")) {
    // With --json, each series is one JSON line, and an empty result prints nothing.
    for (const clinic::HistorySeries& h : all) out << clinic::HistoryJson(h, subject->code) << '\n';
    return kExitOk;
  }
  if (all.empty()) {
    out << subject->code << ": no results\n";
    return kExitOk;
  }
  out << clinic::MdcFormulaText() << '\n';
  for (const clinic::HistorySeries& h : all) {
    const std::string unit = clinic::UnitOf(h.measure);
    out << '\n' << subject->code << "  " << h.protocol << "  " << h.condition << "  " << h.measure << " (" << unit << ")\n";
    out << "  SEM " << clinic::FormatValue(h.noise.sem, h.measure) << ", MDC95 " << clinic::FormatValue(h.noise.mdc95, h.measure)
        << " " << unit << " (" << h.noise.dof << " degrees of freedom from " << h.noise.sessions
        << " sessions; each verdict from the sessions up to it)\n";
    char line[256];
    // The first point has no earlier session to compare with, so its change and verdict columns
    // stay blank.
    std::snprintf(line, sizeof line, "  %-19s  %-32s  %2s  %10s  %10s  %s\n", "started", "session", "n", "mean", "change", "verdict");
    out << line;
    for (size_t i = 0; i < h.points.size(); ++i) {
      const clinic::HistoryPoint& p = h.points[i];
      std::string change = i ? clinic::FormatValue(p.change, h.measure) : std::string();
      // Positive finite changes get a '+' sign, so rises and falls are told apart at a glance.
      if (i && std::isfinite(p.change) && p.change > 0) change = "+" + change;
      const std::string verdict = i == 0 ? "" : p.verdict == clinic::Change::kReal ? "real"
                                               : p.verdict == clinic::Change::kWithinNoise ? "within noise" : "unknown";
      std::snprintf(line, sizeof line, "  %-19s  %-32s  %2zu  %10s  %10s  %s\n", p.session.started.c_str(),
                    p.session.uid.c_str(), p.values.size(), clinic::FormatValue(p.mean, h.measure).c_str(),
                    change.c_str(), verdict.c_str());
      out << line;
    }
  }
  return kExitOk;
}

int RunExport(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  if (args.positional.size() != 1) return UsageError(err, "export needs one SUBJECT");
  const std::string* dir = args.Value("--csv");
  if (dir == nullptr || dir->empty()) return UsageError(err, "export needs --csv DIR");
  int code = kExitOk;
  std::unique_ptr<clinic::Store> store = OpenStore(args, err, code, clinic::StoreAccess::kRead);
  if (!store) return code;
  const std::optional<clinic::Subject> subject = FindSubject(*store, args.positional[0], err, code);
  if (!subject) return code;
  std::error_code ec;
  const fs::path target = sistem_my::PathFromUtf8(*dir);
  {
    // Never into the store itself: its check would find the copies.
    const fs::path data = fs::weakly_canonical(sistem_my::PathFromUtf8(store->DataDir()), ec);
    const fs::path to = fs::weakly_canonical(fs::absolute(target, ec), ec);
    // Paths are compared one component at a time. With data /d/store, a target of /d/store/x is
    // refused, but /d/store2 is allowed. An empty data path, left when canonicalisation failed,
    // skips the check.
    const auto [d, t] = std::mismatch(data.begin(), data.end(), to.begin(), to.end());
    if (!data.empty() && d == data.end()) {
      return Error(err, kExitUsage, "cannot export into the data folder " + store->DataDir() + "; choose another folder");
    }
  }
  // Every file through the output writer: a session's trial files as one
  // set, the measures table last.
  std::string error;
  // Lines end in CRLF, one row per trial and measure.
  std::string csv = "session,started,protocol,condition,attempt,status,measure,value,unit\r\n";
  size_t files = 0;
  for (const clinic::SessionRow& x : store->Sessions(subject->id, error)) {
    std::vector<sistem_my::TOutputPiece> copies;
    for (const clinic::TrialRow& t : store->Trials(x.id, error)) {
      const std::string head = x.uid + "," + x.started + "," + x.protocol + "," + t.condition + "," +
                               std::to_string(t.attempt) + "," + t.status + ",";
      // A trial without measures still gets a row, with the measure, value and unit left empty.
      if (t.measures.empty()) csv += head + ",,\r\n";
      for (const auto& [name, value] : t.measures) {
        csv += head + name + "," + (std::isfinite(value) ? Num(value) : std::string()) + "," + clinic::UnitOf(name) + "\r\n";
      }
      if (t.csv.empty()) continue;
      // Both the trial file and its sidecar are read whole, up to kMaxTrialFileBytes. A file that
      // cannot be read is reported and the export carries on, but the final exit code becomes
      // kExitRefused.
      for (const std::string& rel : {t.csv, clinic::SidecarOf(t.csv)}) {
        sistem_my::TOutputPiece piece;
        std::string why;
        if (!clinic::ReadSmallFile(store->Path(rel), kMaxTrialFileBytes, piece.bytes, why)) {
          err << "kvadctl: cannot copy " << Printable(rel) << ": " << Printable(why) << '\n';
          code = kExitRefused;
          continue;
        }
        piece.path = sistem_my::PathToUtf8(target / subject->code / x.uid / sistem_my::PathFromUtf8(rel).filename());
        copies.push_back(std::move(piece));
      }
    }
    // A session with nothing to copy creates no folder.
    if (copies.empty()) continue;
    fs::create_directories(target / subject->code / x.uid, ec);
    std::string why;
    if (ec) {
      return Error(err, kExitRefused, "cannot create " + sistem_my::PathToUtf8(target / subject->code / x.uid) + ": " +
                                          ec.message());
    }
    // All the copies of one session are written by a single writer call.
    if (!sistem_my::WriteOutputFiles(copies, why)) return Error(err, kExitRefused, why);
    files += copies.size();
  }
  // Errors from listing sessions or trials are checked only after all sessions have been copied.
  if (!error.empty()) return Error(err, kExitRefused, error);
  const std::string name = sistem_my::PathToUtf8(target / (subject->code + "-measures.csv"));
  std::string why;
  // The measures table is written last and its path is printed. The exit code may still be
  // kExitRefused if a copy failed.
  if (!sistem_my::WriteOutputFile(name, csv, why)) return Error(err, kExitRefused, why);
  out << name << '\n';
  err << "export: " << files << " trial files copied to " << sistem_my::PathToUtf8(target / subject->code) << '\n';
  return code;
}

int RunDb(const Args& args, std::ostream& out, std::ostream& err, const Hooks&) {
  if (args.positional.size() != 1 || (args.positional[0] != "check" && args.positional[0] != "rebuild")) {
    return UsageError(err, "db needs check or rebuild");
  }
  const std::string dir = DataDir(args);
  std::string error;
  // rebuild never opens the store; Store::Rebuild works on the folder itself. Leftover problems
  // make the exit code kExitRefused even when the rebuild succeeded.
  if (args.positional[0] == "rebuild") {
    clinic::RebuildReport r;
    const bool ok = clinic::Store::Rebuild(dir, r, error);
    if (!r.moved_aside.empty()) err << "kvadctl: the damaged database was kept as " << r.moved_aside << '\n';
    for (const std::string& t : r.tidied) err << "kvadctl: " << Printable(t) << '\n';
    for (const std::string& p : r.problems) err << "kvadctl: " << Printable(p) << '\n';
    if (!ok) return Error(err, kExitRefused, error);
    out << "rebuilt: " << r.subjects << " subjects, " << r.sessions << " sessions, " << r.trials << " trials\n";
    return r.problems.empty() ? kExitOk : kExitRefused;
  }
  int code = kExitOk;
  // check opens the store with the default access, kWrite.
  std::unique_ptr<clinic::Store> store = OpenStore(args, err, code);
  if (!store) return code;
  const std::vector<clinic::CheckProblem> problems = store->Check(error);
  if (!error.empty()) return Error(err, kExitRefused, error);
  for (const clinic::CheckProblem& p : problems) out << p.what << '\t' << Printable(p.file) << '\n';
  if (problems.empty()) out << "all trial files match the database\n";
  // Any mismatch between the trial files and the database makes the exit code kExitRefused.
  return problems.empty() ? kExitOk : kExitRefused;
}

}  // namespace kvadctl
