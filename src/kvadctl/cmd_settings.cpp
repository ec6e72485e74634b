// set, config and pair: the offset and sensitivity editor, the configuration
// panel and the radio pairing panel of the main window, from the command line.
#include <cmath>

#include "kvad_hid/protocol.h"
#include "kvadctl/commands.h"
#include "kvadctl/value_limits.h"
#include "kvadctl/format.h"
#include "languages_unit/language_array.h"
#include "sistem_my/sistem_my.h"

namespace kvadctl {

using namespace kvad_hid;
using languages_unit::language_text;

namespace {

// Waits of the main window: after a change before its read-back; of a
// read-back; after a restore; of a save's answer; of a platform that comes
// back after a save; of the configuration read-back; of the channel
// read and write.
constexpr uint32_t kChangeSettleMs = 100;
constexpr uint32_t kReadBackMs = 1000;
constexpr uint32_t kRestoreMs = 400;
constexpr uint32_t kSaveAnswerMs = 1000;
constexpr uint32_t kSaveReturnMs = 10000;
constexpr uint32_t kConfigMs = 7000;
constexpr uint32_t kCommandTakenMs = 1000;
constexpr uint32_t kPairReadMs = 1000;
constexpr uint32_t kPairWriteMs = 4500;
// Length of one Poll slice. AskRepeatedly decides whether to resend only between slices, so a
// repeated request goes out at most this much late.
constexpr uint32_t kPollMs = 50;

// kNoReply means the time ran out while the target was still present. kGone means the target was
// no longer present, and in Poll that wins over an answer.
enum class Outcome { kOk, kNoReply, kGone, kStopped };

uint32_t Since(uint32_t start) { return sistem_my::TickDiff(sistem_my::clock().ticks(), start); }

// Runs the main loop for up to kPollMs, until `done`; kGone when the target
// left, kStopped at Ctrl+C.
template <class Done>
Outcome Poll(Session& s, const Target& t, Done done) {
  // The wait also ends when the target disappears, so a device that has left does not hold the
  // loop for the whole slice.
  const Session::Wait w = s.RunUntil([&] { return done() || !s.Present(t); }, kPollMs);
  if (w == Session::Wait::kStopped) return Outcome::kStopped;
  // Presence is checked before `done`, so a target that answered and then left within the same
  // slice still reports kGone.
  if (!s.Present(t)) return Outcome::kGone;
  return done() ? Outcome::kOk : Outcome::kNoReply;
}

// Repeats a request each time the elapsed time, divided by `every` and
// rounded, changes (so at once and after half of `every`), until `answered`
// or `limit_ms` passed.
template <class Request, class Answered>
Outcome AskRepeatedly(Session& s, const Target& t, uint32_t limit_ms, uint32_t every, Request request,
                      Answered answered) {
  const uint32_t start = sistem_my::clock().ticks();
  // -1 matches no rounded count, so the first pass always sends the request.
  long long last = -1;
  while (!answered() && Since(start) < limit_ms) {
    // Example with `every` 1000 and limit 1000: elapsed 0 to 499 ms rounds to 0 and 500 ms onwards
    // rounds to 1. The request therefore goes out at the start and once more near 500 ms. With
    // `every` 5000 and limit 4500, the second send is near 2500 ms.
    const long long n = std::llround(static_cast<double>(Since(start)) / every);
    if (n != last) {
      last = n;
      request();
    }
    // Only kGone and kStopped end early; a kNoReply from one slice just continues the loop.
    const Outcome o = Poll(s, t, answered);
    if (o == Outcome::kGone || o == Outcome::kStopped) return o;
  }
  return answered() ? Outcome::kOk : Outcome::kNoReply;
}

// Maps a failed Outcome to an exit code and message. kNoReply becomes "no reply " followed by
// `what`, so callers pass a phrase that reads after it.
int OutcomeError(Session& s, Outcome o, const std::string& what) {
  if (o == Outcome::kStopped) return Error(s.err, kExitRefused, "interrupted");
  if (o == Outcome::kGone) return s.Gone(what);
  return Error(s.err, kExitRefused, "no reply " + what);
}

// ---- set -------------------------------------------------------------------

struct SetValue {
  const char* key;
  // `given` marks keys named on the command line; only those are sent and compared.
  int decimals;  // the device's resolution
  bool given = false;
  long double value = 0;
};

// The offsets and sensitivities as the device reported them last.
struct DeviceValues {
  // Kept in the order OSETX, OSETY, SENSX, SENSY, the same as the keys array in RunSet, which
  // indexes both with the same i.
  long double v[4] = {0, 0, 0, 0};
};

DeviceValues ValuesOf(const Tdate_kvad_parameter& p) {
  return {{p.OSETX.Value, p.OSETY.Value, p.SENSX.Value, p.SENSY.Value}};
}

// Moves the value to whole units of the last kept decimal before rounding, so two values compare
// equal when they agree at that resolution: at 4 decimals, 1.00004 and 1.0 both become 10000.
long double Scaled(long double v, int decimals) { return RoundHalfEven(v * std::pow(10.0L, decimals)); }

// The read-back of the editor: SENSOSETREAD at once and after half a second,
// until the change stamp of SENSY moves.
Outcome ReadBack(Session& s, const Target& t, DeviceValues& values) {
  // Stays -1 if WithThread finds no thread for the name.
  int64_t N0 = -1;
  s.WithThread(t.name, [&](const TKVAD_data_Thread& th) { N0 = th.parameter.SENSY.N; });
  const auto answered = [&] {
    int64_t N = N0;
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) { N = th.parameter.SENSY.N; });
    // Only the SENSY change stamp is watched; once it moves, all four values are taken from
    // s.Parameter.
    return N != N0;
  };
  const Outcome o = AskRepeatedly(s, t, kReadBackMs, 1000, [&] { s.Manager().SENSOSETREAD_Set(t.name); }, answered);
  if (o == Outcome::kOk) values = ValuesOf(s.Parameter(t));
  return o;
}

// A request answered by a short reply: '!', '?', or 0 for none in time.
template <class Request>
char ShortAnswer(Session& s, const Target& t, uint32_t limit_ms, Request request, Outcome& o) {
  // The reply counter before sending: any new reply after this counts as the answer, whatever its
  // kind.
  const uint64_t before = s.Replies().Count();
  request();
  const Session::Wait w =
      s.RunUntil([&] { return s.Replies().Count() != before || !s.Present(t); }, limit_ms);
  // A timeout with the target present still yields kOk; callers tell that case apart by the
  // returned 0.
  o = w == Session::Wait::kStopped ? Outcome::kStopped : !s.Present(t) ? Outcome::kGone : Outcome::kOk;
  return s.Replies().Count() != before ? s.Replies().Last() : 0;
}

std::string ValuesText(const SetValue (&keys)[4], const DeviceValues& d) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += std::string(keys[i].key) + "=" + Number(d.v[i]) + "\n";
  return out;
}

}  // namespace

// Returns the localized titles of the fields the platform took differently from what was sent,
// joined by ", " in a fixed order. For example, RangeCount and Model differing give the titles 127
// then 399. The result is empty when all four match.
std::string DifferingFields(const AdctypChoice& sent, const Tkvadpodata& got) {
  std::string out;
  const auto add = [&](bool differs, int title) {
    if (!differs) return;
    if (!out.empty()) out += ", ";
    out += language_text(title);
  };
  add(got.ACP_StateWorking != sent.ACP_StateWorking, 117);
  add(got.SensorMode != sent.SensorMode, 122);
  add(got.RangeCount != sent.RangeCount, 127);
  add(got.Model != sent.Model, 399);
  return out;
}

int RunSet(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  // Offsets keep 4 decimals and sensitivities 2; these drive both the range check and the
  // comparison after the read-back.
  SetValue keys[4] = {{"OSETX", 4}, {"OSETY", 4}, {"SENSX", 2}, {"SENSY", 2}};
  std::string which;
  bool any = false;
  for (const std::string& arg : args.positional) {
    const size_t eq = arg.find('=');
    // An argument without '=' is the device; a second such argument is refused.
    if (eq == std::string::npos) {
      if (!which.empty()) return UsageError(err, "set takes one DEVICE; values are KEY=V");
      which = arg;
      continue;
    }
    // Keys match case-insensitively after upper-casing, and a key given twice keeps its last
    // value.
    const std::string key = sistem_my::UpperCase_RusLat(arg.substr(0, eq));
    SetValue* target = nullptr;
    for (SetValue& k : keys) {
      if (key == k.key) target = &k;
    }
    if (target == nullptr) return UsageError(err, "unknown value " + arg.substr(0, eq) + " (OSETX, OSETY, SENSX, SENSY)");
    long double v = 0;
    try {
      v = sistem_my::StrToFloat_MY(arg.substr(eq + 1));
    } catch (...) {
      sistem_my::Caught();
      return UsageError(err, arg + ": not a number");
    }
    // The line carries 8 digits, `decimals` of them after the point.
    if (!FitsEightDigits(v, target->decimals)) {
      // With 4 decimals at most 4 digits may stand before the point, and with 2 at most 6, as the
      // message computes.
      return UsageError(err, arg + ": out of range (at most " + std::to_string(8 - target->decimals) +
                                 " digits before the point)");
    }
    target->given = true;
    target->value = v;
    any = true;
  }
  const bool save = args.Has("--save");
  const bool restore = args.Has("--restore");
  if (save && restore) return UsageError(err, "--save and --restore exclude each other");
  if (restore && any) return UsageError(err, "--restore brings back the stored values; give no values with it");

  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(which, Need::kPlatform, t)) return code;
  TForm_kvad_hid& m = s.Manager();

  Outcome o = Outcome::kOk;
  // All given values are sent first, followed by a single settle pause before any restore or
  // read-back.
  if (any) {
    if (keys[0].given) m.OSETX_Set(t.name, keys[0].value);
    if (keys[1].given) m.OSETY_Set(t.name, keys[1].value);
    if (keys[2].given) m.SENSX_Set(t.name, keys[2].value);
    if (keys[3].given) m.SENSY_Set(t.name, keys[3].value);
    // An interrupt goes through OutcomeError with kStopped, so the empty text is never shown.
    if (s.RunFor(kChangeSettleMs) == Session::Wait::kStopped) return OutcomeError(s, Outcome::kStopped, "");
  }
  if (restore) {
    // A missing reply (0) is not an error here; only '?' refuses, and the read-back below then
    // shows what the platform holds.
    const char answer = ShortAnswer(s, t, kRestoreMs, [&] { m.SENSOSETREST_Set(t.name); }, o);
    if (o != Outcome::kOk) return OutcomeError(s, o, "while restoring");
    if (answer == '?') return Error(err, kExitRefused, "the platform refused to restore its stored values");
  }
  DeviceValues device;
  o = ReadBack(s, t, device);
  if (o != Outcome::kOk) return OutcomeError(s, o, "to the read-back (SENSOSETREAD)");

  // Compared at the device's resolution.
  const auto differences = [&](const DeviceValues& d) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
      if (!keys[i].given || Scaled(keys[i].value, keys[i].decimals) == Scaled(d.v[i], keys[i].decimals)) continue;
      if (!text.empty()) text += ", ";
      text += std::string(keys[i].key) + "=" + Number(d.v[i]) + " (sent " + Number(keys[i].value) + ")";
    }
    return text;
  };
  // On a mismatch the device's values are still printed to `out` before the error.
  if (const std::string diff = differences(device); !diff.empty()) {
    out << ValuesText(keys, device);
    return Error(err, kExitRefused, "the platform reports other values: " + diff);
  }
  if (save) {
    // Taken before the save, so a restart can be recognised by the ready count moving.
    const uint64_t ready = s.ReadyCount(t.slot);
    const char answer = ShortAnswer(s, t, kSaveAnswerMs, [&] { m.SENSOSETSAVE_Set(t.name); }, o);
    if (o == Outcome::kStopped) return OutcomeError(s, o, "");
    if (answer == '?') return Error(err, kExitRefused, "the platform refused to save the values");
    // Checked after '?', so a refusal that arrived before the platform left is still reported as a
    // refusal.
    if (o == Outcome::kGone) {
      // A platform that restarts after a save: its start-up reads the values.
      const Session::Wait w = s.RunUntil([&] { return s.ReadyCount(t.slot) != ready; }, kSaveReturnMs);
      if (w == Session::Wait::kStopped) return OutcomeError(s, Outcome::kStopped, "");
      if (w == Session::Wait::kTimeout) return s.Gone("after the save and did not come back");
      // The name is read again from the slot, because later calls address the device by name. Its
      // values come from the slot's parameters filled at start-up instead of a new read-back.
      t.name = KVAD_conectArr[static_cast<size_t>(t.slot)].Name_KVAD_conect;
      device = ValuesOf(KVAD_conectArr[static_cast<size_t>(t.slot)].parameter);
    } else {
      o = ReadBack(s, t, device);
      if (o != Outcome::kOk) return OutcomeError(s, o, "to the read-back after the save");
    }
    if (const std::string diff = differences(device); !diff.empty()) {
      out << ValuesText(keys, device);
      return Error(err, kExitRefused, "after the save the platform reports other values: " + diff);
    }
  }
  out << ValuesText(keys, device);
  return kExitOk;
}

int RunConfig(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  // At most one positional argument: the device.
  if (args.positional.size() > 1) return UsageError(err, "config takes at most one DEVICE");
  AdcfltChoice adcflt;
  AdctypChoice adctyp;
  bool has_adcflt = false;
  bool has_adctyp = false;
  std::string error;
  if (!ParseConfigOptions(args, adcflt, has_adcflt, adctyp, has_adctyp, error)) return UsageError(err, error);

  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;
  TForm_kvad_hid& m = s.Manager();
  // A lambda rather than a reference, so each call looks the slot up again, including after the
  // restart.
  const auto slot = [&]() -> TKVAD_conect& { return KVAD_conectArr[static_cast<size_t>(t.slot)]; };

  // With no options, the command only prints the current configuration.
  if (!has_adcflt && !has_adctyp) {
    out << ConfigurationText(slot().parameter);
    return kExitOk;
  }
  if (has_adcflt) {
    // language_text(135) is the message for every set call refused and for a command not taken.
    if (!m.ADCFLT_set(t.name, adcflt.Frequency, adcflt.Filtr)) return Error(err, kExitRefused, language_text(135));
    // One prepared command at a time: the next waits until this one is taken.
    bool taken = false;
    s.RunUntil([&] {
      // HidComand_Set clears once the device thread has taken the prepared command.
      s.WithThread(t.name, [&](const TKVAD_data_Thread& th) { taken = !th.commands.HidComand_Set; });
      return taken || !s.Present(t);
    }, kCommandTakenMs);
    // `taken` also stays false when the target left before taking the command.
    if (!taken) return Error(err, kExitRefused, language_text(135));
    out << language_text(394) << '\n';
  }
  if (!has_adctyp) return kExitOk;

  // Fields not given keep the platform's current values.
  const Tdate_kvad_parameter& now = slot().parameter;
  // Negative values mark fields not given on the command line.
  if (adctyp.ACP_StateWorking < 0 || adctyp.SensorMode < 0 || adctyp.RangeCount < 0 || adctyp.Model < 0) {
    // Without a reported configuration, there is nothing to fill the missing fields from.
    if (now.poconfig.empty()) {
      return Error(err, kExitRefused, "the platform reports no configuration: give --adc, --sensors, "
                                      "--ranges and --model");
    }
    if (adctyp.ACP_StateWorking < 0) adctyp.ACP_StateWorking = now.podata.ACP_StateWorking;
    if (adctyp.SensorMode < 0) adctyp.SensorMode = now.podata.SensorMode;
    if (adctyp.RangeCount < 0) adctyp.RangeCount = now.podata.RangeCount;
    if (adctyp.Model < 0) adctyp.Model = now.podata.Model;
  }
  // The same restart detection as after a save in RunSet: the ready count must move within
  // kConfigMs.
  const uint64_t ready = s.ReadyCount(t.slot);
  if (!m.ADCTYP_set(t.name, adctyp.ACP_StateWorking, adctyp.SensorMode, adctyp.RangeCount, adctyp.Model)) {
    return Error(err, kExitRefused, language_text(135));
  }
  // The platform restarts and comes back with the configuration it took.
  const Session::Wait w = s.RunUntil([&] { return s.ReadyCount(t.slot) != ready; }, kConfigMs);
  if (w == Session::Wait::kStopped) return Error(err, kExitRefused, "interrupted");
  if (w == Session::Wait::kTimeout) return Error(err, kExitRefused, language_text(397));
  // Read after the restart, so it holds what the platform reports now, not what was sent.
  const Tdate_kvad_parameter& back = slot().parameter;
  out << ConfigurationText(back);
  // The configuration is printed before this check, so it shows even when fields differ.
  if (const std::string diff = DifferingFields(adctyp, back.podata); !diff.empty()) {
    return Error(err, kExitRefused, language_text(396) + diff);
  }
  out << language_text(395) << '\n';
  return kExitOk;
}

int RunPair(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  // positional[0] is the device and positional[1] the channel; giving a channel turns the read
  // into a write.
  if (args.positional.size() > 2) return UsageError(err, "pair takes DEVICE and CHANNEL at most");
  const std::string which = args.Device();
  int64_t channel = 0;
  const bool write = args.positional.size() == 2;
  if (write && !ParseInt(args.positional[1], kChannelMin, kChannelMax, channel)) {
    return UsageError(err, "CHANNEL must be a whole number from 1 to 14");
  }
  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(which, Need::kReceiver, t)) return code;
  TForm_kvad_hid& m = s.Manager();

  // A copy; refresh updates only PAIR and PAIRWriteErr in it from the device thread.
  Tdate_kvad_parameter p = s.Parameter(t);
  // Start stamps: an answer is any change of these, so a reply carrying the same value as before
  // still counts.
  const int64_t P_start = p.PAIR.N;
  const int64_t E_start = p.PAIRWriteErr.N;
  const auto refresh = [&] {
    s.WithThread(t.name, [&](const TKVAD_data_Thread& th) {
      p.PAIR = th.parameter.PAIR;
      p.PAIRWriteErr = th.parameter.PAIRWriteErr;
    });
  };
  const std::string error = language_text(450);
  if (!write) {
    const Outcome o = AskRepeatedly(s, t, kPairReadMs, 1000, [&] { m.PAIRRead_Set(t.name); }, [&] {
      refresh();
      return p.PAIR.N != P_start;
    });
    // Time running out is reported with the pairing error text rather than through OutcomeError.
    if (o == Outcome::kNoReply) return Error(err, kExitRefused, error + " - " + language_text(454));
    if (o != Outcome::kOk) return OutcomeError(s, o, "");
    out << p.PAIR.Value << '\n';
    return kExitOk;
  }

  const auto ch = static_cast<int32_t>(channel);
  // Answered by either a new channel or a new write result.
  const Outcome o = AskRepeatedly(s, t, kPairWriteMs, 5000, [&] { m.PAIRWrite_Set(t.name, ch); }, [&] {
    refresh();
    return p.PAIR.N != P_start || p.PAIRWriteErr.N != E_start;
  });
  if (o == Outcome::kGone || o == Outcome::kStopped) return OutcomeError(s, o, "");
  // When the channel arrived first, one more poll slice gives a write result that follows it time
  // to arrive before the checks below.
  if (p.PAIR.N != P_start) {
    s.RunFor(kPollMs);
    refresh();
  }
  const bool P_new = p.PAIR.N != P_start;
  const bool E_new = p.PAIRWriteErr.N != E_start;
  const std::string E = Printable(p.PAIRWriteErr.Value);
  // Success needs both a new channel equal to the one sent and a new write result of "ok".
  if (P_new && p.PAIR.Value == ch && E_new && p.PAIRWriteErr.Value == "ok") {
    out << language_text(452) << '\n';
    return kExitOk;
  }
  std::string message;
  // The chain runs in this order. A new non-"ok" result with a new channel shows the result
  // through Printable. A new channel of 1 other than the one sent gets text 455. Any other new
  // channel gets 453. A new result of "FALSE" alone gets 451, and any other new result alone is
  // shown with 451. With neither, the no-answer text 454 is used.
  if (P_new && E_new && p.PAIRWriteErr.Value != "ok") message = error + " - " + E + ". " + language_text(453);
  else if (P_new && p.PAIR.Value != ch && p.PAIR.Value == 1) message = error + ". " + language_text(455);
  else if (P_new) message = error + ". " + language_text(453);
  else if (E_new && p.PAIRWriteErr.Value == "FALSE") message = error + ". " + language_text(451);
  else if (E_new) message = error + " - " + E + ". " + language_text(451);
  else message = error + " - " + language_text(454) + ". " + language_text(451);
  return Error(err, kExitRefused, message);
}

}  // namespace kvadctl
