// list, info and zero.
#include <algorithm>
#include <mutex>

#include "kvad_hid/device_names.h"
#include "kvad_hid/sim/replay.h"
#include "kvadctl/commands.h"
#include "kvadctl/format.h"
#include "languages_unit/language_array.h"
#include "sistem_my/caught.h"

namespace kvadctl {

using namespace kvad_hid;

namespace {

// A zero request is acknowledged within this time (the worker thread waits
// 400 ms, then resumes the stream).
constexpr uint32_t kZeroAckMs = 1500;

// Models 0 through 99 read the language text at index 400 plus the model, so model 7 reads text
// 407. Any other value, including a negative one, gives an empty string, and ConfigurationText
// then leaves out the name in parentheses.
std::string ModelText(int32_t model) {
  return model >= 0 && model <= 99 ? languages_unit::language_text(400 + model) : std::string();
}

// The four values OSETX, OSETY, SENSX and SENSY are shown, or marked as not reported, together.
// Whether they count as reported is decided by SENSY alone: it must have been received at least
// once (N above zero).
bool OffsetsKnown(const Tdate_kvad_parameter& p) { return p.SENSY.N > 0; }

// Input reports of the named device dropped because too many waited.
uint64_t DroppedReports(const std::string& name) {
  // Without a device list there is nothing to count, so zero is reported rather than an error.
  if (HidDevice_list == nullptr) return 0;
  // The list stays locked for the whole search so items cannot change while names are compared.
  // The first device whose name matches supplies the count.
  std::lock_guard<THidDevice_list> lock(*HidDevice_list);
  for (const auto& device : HidDevice_list->Items) {
    if (device && HidDeviceName(*device) == name) return device->InputDropped();
  }
  return 0;
}

// Exceptions this run caught and did not pass on: "0", or the count and
// where ("3 (data_thread.cpp:372 2, protocol.cpp:167 1)").
std::string CaughtText() {
  const uint64_t total = sistem_my::CaughtTotal();
  std::string s = std::to_string(total);
  if (total == 0) return s;
  std::string where;
  for (const sistem_my::CaughtCount& c : sistem_my::CaughtCounts()) {
    where += (where.empty() ? "" : ", ") + c.where + " " + std::to_string(c.count);
  }
  // If the per-place list is empty while the total is not zero, the bare number is returned
  // without empty parentheses.
  return where.empty() ? s : s + " (" + where + ")";
}

// Builds the text form for a platform, one "key: value" line each. The slot is shown one-based, so
// internal slot 0 prints as 1, and the configuration lines from ConfigurationText sit between the
// date and the limits.
std::string PlatformText(const Target& t, const Tdate_kvad_parameter& p) {
  std::string s;
  const auto line = [&](const char* key, const std::string& value) {
    s += key;
    s += ": ";
    s += value;
    s += '\n';
  };
  // Strings reported by the device pass through Printable here, whereas the JSON form writes them
  // unchanged and leaves escaping to AppendJsonString.
  line("name", Printable(t.name));
  line("slot", std::to_string(t.slot + 1));
  line("kind", DeviceKindName(t.kind));
  line("serial", Printable(p.Serial));
  line("version", Printable(p.version));
  line("revision", Printable(p.revision));
  line("date", Printable(p.podate));
  s += ConfigurationText(p);
  line("limits", "X " + Number(p.Xmin) + " .. " + Number(p.Xmax) + " mm, Y " + Number(p.Ymin) +
                     " .. " + Number(p.Ymax) + " mm");
  line("calibration packets", std::to_string(p.chislo_pacetov));
  const bool known = OffsetsKnown(p);
  line("OSETX", known ? Number(p.OSETX.Value) : "not reported");
  line("OSETY", known ? Number(p.OSETY.Value) : "not reported");
  line("SENSX", known ? Number(p.SENSX.Value) : "not reported");
  line("SENSY", known ? Number(p.SENSY.Value) : "not reported");
  line("dropped reports", std::to_string(DroppedReports(t.name)));
  line("caught errors", CaughtText());
  return s;
}

// Each later field is appended with a leading comma, which is valid because the object always
// opens with slot. Unlike the text form, no caught-errors field is written.
std::string PlatformJson(const Target& t, const Tdate_kvad_parameter& p) {
  std::string s = "{\"slot\":" + std::to_string(t.slot + 1);
  const auto text = [&](const char* key, const std::string& value) {
    s += ",\"";
    s += key;
    s += "\":";
    AppendJsonString(s, value);
  };
  // The value is appended unquoted, so callers must pass valid JSON: a number, true, false, null,
  // or a string built by JsonString.
  const auto raw = [&](const char* key, const std::string& value) {
    s += ",\"";
    s += key;
    s += "\":";
    s += value;
  };
  text("kind", kvad_hid::sim::CaptureKindWord(t.kind));
  text("name", t.name);
  text("serial", p.Serial);
  text("version", p.version);
  text("revision", p.revision);
  text("date", p.podate);
  text("configuration", p.poconfig);
  const bool config = !p.poconfig.empty();
  const std::string adc = AdcWord(p.podata.ACP_StateWorking);
  const std::string sensors = SensorsWord(p.podata.SensorMode);
  // adc and sensors become null both when no configuration was reported and when their code is
  // neither 1 nor 2, since the word is then empty.
  raw("adc", config && !adc.empty() ? JsonString(adc) : "null");
  raw("sensors", config && !sensors.empty() ? JsonString(sensors) : "null");
  raw("ranges", config && p.podata.RangeCount != RangeCountNone ? std::to_string(p.podata.RangeCount) : "null");
  raw("model", config ? std::to_string(p.podata.Model) : "null");
  raw("model_name", config ? JsonString(ModelText(p.podata.Model)) : "null");
  // old_firmware is always written as a boolean, even when poconfig is empty.
  raw("old_firmware", p.podata.OP_old ? "true" : "false");
  raw("Xmin", Number(p.Xmin));
  raw("Xmax", Number(p.Xmax));
  raw("Ymin", Number(p.Ymin));
  raw("Ymax", Number(p.Ymax));
  raw("calibration_packets", std::to_string(p.chislo_pacetov));
  const bool known = OffsetsKnown(p);
  raw("OSETX", known ? Number(p.OSETX.Value) : "null");
  raw("OSETY", known ? Number(p.OSETY.Value) : "null");
  raw("SENSX", known ? Number(p.SENSX.Value) : "null");
  raw("SENSY", known ? Number(p.SENSY.Value) : "null");
  raw("dropped_reports", std::to_string(DroppedReports(t.name)));
  return s + "}\n";
}

// Receivers show only identity, channel and drop count. The channel counts as reported once PAIR
// has been received (N above zero); otherwise it is null in JSON or "not reported" in text.
std::string ReceiverText(const Target& t, const Tdate_kvad_parameter& p, bool json) {
  const std::string channel = p.PAIR.N > 0 ? std::to_string(p.PAIR.Value) : "";
  if (json) {
    return "{\"slot\":" + std::to_string(t.slot + 1) + ",\"kind\":" + JsonString(kvad_hid::sim::CaptureKindWord(t.kind)) +
           ",\"name\":" + JsonString(t.name) + ",\"serial\":" + JsonString(p.Serial) +
           ",\"channel\":" + (channel.empty() ? "null" : channel) +
           ",\"dropped_reports\":" + std::to_string(DroppedReports(t.name)) + "}\n";
  }
  return "name: " + Printable(t.name) + "\nslot: " + std::to_string(t.slot + 1) +
         "\nkind: " + DeviceKindName(t.kind) + "\nserial: " + Printable(p.Serial) +
         "\nchannel: " + (channel.empty() ? "not reported" : channel) +
         "\ndropped reports: " + std::to_string(DroppedReports(t.name)) + "\ncaught errors: " + CaughtText() + "\n";
}

}  // namespace

// Only codes 1 and 2 have words; any other code gives an empty word, which the text form prints as
// a blank field and the JSON form as null.
std::string AdcWord(int32_t v) { return v == 1 ? "bipolar" : v == 2 ? "polar" : ""; }
std::string SensorsWord(int32_t v) { return v == 1 ? "forward" : v == 2 ? "inverse" : ""; }

// With an empty poconfig a single line says the configuration was not reported, and no podata
// field is printed.
std::string ConfigurationText(const Tdate_kvad_parameter& p) {
  if (p.poconfig.empty()) return "configuration: not reported\n";
  const Tkvadpodata& d = p.podata;
  std::string s = "configuration: " + Printable(p.poconfig) + "\n";
  s += "adc: " + AdcWord(d.ACP_StateWorking) + "\n";
  s += "sensors: " + SensorsWord(d.SensorMode) + "\n";
  // A RangeCount equal to RangeCountNone leaves the field blank instead of printing the number.
  s += "ranges: " + (d.RangeCount != RangeCountNone ? std::to_string(d.RangeCount) : std::string()) + "\n";
  s += "model: " + std::to_string(d.Model);
  // The model number is always printed; its name follows in parentheses only when ModelText finds
  // one.
  if (const std::string name = ModelText(d.Model); !name.empty()) s += " (" + name + ")";
  s += "\nold firmware: ";
  s += d.OP_old ? "yes\n" : "no\n";
  return s;
}

// Lists the occupied slots first, then every device the session saw but does not hold, each with
// the reason it was not opened. Columns are tab-separated and slot numbers are one-based.
int RunList(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (!args.positional.empty()) return UsageError(err, "list takes no arguments");
  Session s(args.global, hooks, err);
  if (const int code = s.Start()) return code;
  std::string text;
  // Names of devices listed from slots, so that the matching seen entry below is skipped instead
  // of being printed a second time.
  std::vector<std::string> held;
  for (size_t i = 0; i < KVAD_conectArr.size(); ++i) {
    const TKVAD_conect& slot = KVAD_conectArr[i];
    if (!slot.find_KVAD) continue;
    held.push_back(slot.Name_KVAD_conect);
    text += std::to_string(i + 1) + "\t" + DeviceKindName(slot.NameHIDScales.TypeHID) + "\t" +
            Printable(SerialOfName(slot.Name_KVAD_conect)) + "\t" + Printable(slot.Name_KVAD_conect);
    // Only when the program could not keep up with the device.
    if (const uint64_t dropped = DroppedReports(slot.Name_KVAD_conect); dropped > 0) {
      text += "\tdropped " + std::to_string(dropped) + " reports";
    }
    text += "\n";
  }
  for (const SeenDevice& seen : s.Seen()) {
    // Each held name is removed once matched, so only one seen entry per held name is skipped.
    if (const auto it = std::find(held.begin(), held.end(), seen.name); it != held.end()) {
      held.erase(it);  // the device in the slot
      continue;
    }
    const TNameHIDScales entry = NameHIDScales_Find(seen.name);
    // Reasons are tested in order: a disabled entry wins over a permission problem, which wins
    // over an open error. With none of these, the device is taken to have found no free slot.
    std::string reason = "no free slot";
    if (!entry.Enabled) reason = "disabled entry";
    else if (seen.permission) reason = "no permission";
    else if (!seen.open_error.empty()) reason = Printable(seen.open_error);
    text += "-\t" + DeviceKindName(entry.TypeHID) + "\t" + Printable(SerialOfName(seen.name)) + "\t" +
            Printable(seen.name) + "\tnot opened: " + reason + "\n";
  }
  // Finding nothing still exits with kExitOk; only a notice goes to err.
  if (text.empty()) err << "kvadctl: no devices found\n";
  out << text;
  return kExitOk;
}

// The parameters are printed even when the command then exits with kExitRefused. A platform
// without a firmware version, or a receiver without a channel, still shows what it did report.
int RunInfo(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "info takes at most one DEVICE");
  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kAny, t)) return code;
  const Tdate_kvad_parameter p = s.Parameter(t);
  const bool json = args.Has("--json");
  if (t.kind == TypeHIDKVAD) {
    out << (json ? PlatformJson(t, p) : PlatformText(t, p));
    if (p.version.empty()) return Error(err, kExitRefused, "the platform did not report its firmware");
  } else {
    out << ReceiverText(t, p, json);
    if (p.PAIR.N == 0) return Error(err, kExitRefused, "the device did not report its channel");
  }
  return kExitOk;
}

int RunZero(const Args& args, std::ostream& out, std::ostream& err, const Hooks& hooks) {
  if (args.positional.size() > 1) return UsageError(err, "zero takes at most one DEVICE");
  Session s(args.global, hooks, err);
  Target t;
  if (const int code = s.Open(args.Device(), Need::kPlatform, t)) return code;
  // The reply count is read before sending, so only a reply that arrives after set_zero counts as
  // the answer.
  const uint64_t before = s.Replies().Count();
  s.Manager().set_zero(t.name);
  const Session::Wait w =
      s.RunUntil([&] { return s.Replies().Count() != before || !s.Present(t); }, kZeroAckMs);
  // The checks run in order: interruption, then unplugging (which also ends the wait early), then
  // timeout, then the reply itself. A last reply character other than '!' is taken as a refusal.
  if (w == Session::Wait::kStopped) return Error(err, kExitRefused, "interrupted");
  if (!s.Present(t)) return s.Gone("before it acknowledged the zero request");
  if (w == Session::Wait::kTimeout) return Error(err, kExitRefused, "no acknowledgement of the zero request");
  if (s.Replies().Last() != '!') return Error(err, kExitRefused, "the platform refused the zero request");
  out << "zero acknowledged\n";
  return kExitOk;
}

}  // namespace kvadctl
