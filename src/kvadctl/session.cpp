/*
 * Opens the device link for one command and waits on it. Start picks a back end (a capture replay,
 * a simulation or the hidapi USB controller), wraps it in a TapController whose listener is the
 * session, and starts the device manager. RunUntil then pumps the UI queue and Refresh until a
 * condition holds, Ctrl+C arrives or a time runs out. Select maps the command's device word to a
 * slot of KVAD_conectArr, and WaitReady waits for that slot's start-up. Start must come before
 * Select, and Select before WaitReady; Open runs them in that order.
 */
#include "kvadctl/session.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <thread>

#include "kvad_hid/device_names.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/replay.h"
#include "kvad_hid/sim/sim.h"
#include "kvadctl/format.h"
#include "kvadctl/stub_device.h"
#include "languages_unit/language_array.h"
#include "sistem_my/sistem_my.h"
#include "sistem_my/utf8.h"
#if KVADCTL_HAVE_HIDAPI
#include "kvad_hid/hidapi/hidapi_controller.h"
#endif

namespace kvadctl {

using namespace kvad_hid;

namespace {

// How long the first device-change pass may take, and how long a device
// named on the command line may take to appear after it.
constexpr uint32_t kFirstPassMs = 2000;
// Select retries for up to this long, and only when nothing matched and no slot of the wrong kind
// was found.
constexpr uint32_t kAppearMs = 500;
// Text of a short reply kept while no CR came.
constexpr size_t kShortLineMax = 256;

// Wraps raw descriptor fields in a StubDevice so that list entries and capture headers get the
// same display name the library gives live devices.
std::string NameOf(std::string product, std::string serial, uint16_t vid, uint16_t pid) {
  StubDevice d(std::move(product), std::move(serial), vid, pid);
  return HidDeviceName(d);
}

// Compares after upper-casing both strings with the Russian/Latin helper. An empty prefix always
// matches; a text shorter than the prefix fails because compare sees only the shorter remainder.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  const std::string t = sistem_my::UpperCase_RusLat(text);
  const std::string p = sistem_my::UpperCase_RusLat(prefix);
  return t.compare(0, p.size(), p) == 0;
}

const char* NeedWord(Need need) {
  switch (need) {
    case Need::kPlatform: return "platform";
    case Need::kReceiver: return "receiver";
    default: return "device";
  }
}

// Any need other than platform or receiver accepts every device kind.
bool Fits(Need need, TTypeHIDScales kind) {
  switch (need) {
    case Need::kPlatform: return kind == TypeHIDKVAD;
    case Need::kReceiver: return kind == TypeHIDToviKEY;
    default: return true;
  }
}

#if KVADCTL_HAVE_HIDAPI
// The hidapi back end with a memory of what it listed and what it could not
// open, for `list` and for clear errors.
class WatchedBackend final : public HidBackend {
 public:
  explicit WatchedBackend(std::shared_ptr<HidBackend> inner) : inner_(std::move(inner)) {}
  // Keeps a copy of the latest listing under the mutex, so Seen reports exactly what the last
  // enumeration returned.
  std::vector<HidDeviceInfo> Enumerate() override {
    std::vector<HidDeviceInfo> list = inner_->Enumerate();
    std::lock_guard<std::mutex> lock(mu_);
    listed_ = list;
    return list;
  }
  // Remembers only the latest open error per path; a later successful open of that path forgets
  // it.
  std::unique_ptr<HidHandle> Open(const std::string& path, OpenError& error) override {
    std::unique_ptr<HidHandle> handle = inner_->Open(path, error);
    std::lock_guard<std::mutex> lock(mu_);
    if (handle) failed_.erase(path);
    else failed_[path] = error;
    return handle;
  }
  ReportLayout Layout(const std::string& path) override { return inner_->Layout(path); }

  // Builds one entry per distinct path of the last listing, in listing order, skipping repeats of
  // a path. A path whose last open failed carries that reason (a generic text when the reason is
  // empty) and its permission flag.
  std::vector<SeenDevice> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<SeenDevice> out;
    std::vector<std::string> paths;
    for (const HidDeviceInfo& info : listed_) {
      if (std::find(paths.begin(), paths.end(), info.path) != paths.end()) continue;
      paths.push_back(info.path);
      SeenDevice seen;
      seen.name = NameOf(info.product, info.serial, info.vendor_id, info.product_id);
      if (const auto it = failed_.find(info.path); it != failed_.end()) {
        seen.open_error = it->second.reason.empty() ? "cannot be opened" : it->second.reason;
        seen.permission = it->second.permission;
      }
      out.push_back(std::move(seen));
    }
    return out;
  }

 private:
  std::shared_ptr<HidBackend> inner_;
  std::mutex mu_;
  std::vector<HidDeviceInfo> listed_;
  std::map<std::string, OpenError> failed_;
};
#endif

}  // namespace

// Holds whichever back end Start created. controller points into one of them and is the object
// TapController wraps.
struct Session::Backend {
  std::unique_ptr<sim::SimController> sim;
  std::unique_ptr<sim::ReplayController> replay;
#if KVADCTL_HAVE_HIDAPI
  std::shared_ptr<WatchedBackend> watched;
  std::unique_ptr<HidapiController> hidapi;
#endif
  HidController* controller = nullptr;
};

// ---- Short replies ---------------------------------------------------------

void ShortReplies::Feed(const std::string& text) {
  for (char c : text) {
    if (c != '\r') {
      line_ += c;
      // A line that grows past kShortLineMax without a CR is cut to its last 8 characters, which
      // still hold any 5-character frame that ends it.
      if (line_.size() > kShortLineMax) line_.erase(0, line_.size() - 8);
      continue;
    }
    // The frame the reply parser tests first: the last 5 characters.
    if (line_.size() >= 5) {
      // The frame is a '!' or '?' marker, two more characters, then a two-character checksum over
      // those first three. Only frames that pass are counted, and every CR starts a new line
      // whether or not the frame passed.
      const std::string_view f = std::string_view(line_).substr(line_.size() - 5);
      if ((f[0] == '!' || f[0] == '?') && CheckSumOK(f.substr(0, 3), f.substr(3, 2))) {
        ++count_;
        last_ = f[0];
      }
    }
    line_.clear();
  }
}

// ---- Session ---------------------------------------------------------------

int Error(std::ostream& err, int code, const std::string& message) {
  // Flushes at once so the message comes before any later output, and returns the code so callers
  // can return it directly.
  err << "kvadctl: " << message << '\n';
  err.flush();
  return code;
}

int UsageError(std::ostream& err, const std::string& message) {
  err << "kvadctl: " << message << " (see kvadctl --help)\n";
  err.flush();
  return kExitUsage;
}

// Language-table texts name the three known kinds; any other kind prints as None.
std::string DeviceKindName(TTypeHIDScales kind) {
  switch (kind) {
    case TypeHIDKVAD: return languages_unit::language_text(147);
    case TypeHIDToviKEY: return languages_unit::language_text(148);
    case TypeHIDUSB_RS232_Bridge: return languages_unit::language_text(149);
    default: return "None";
  }
}

// Takes the text after the last " Serial=" up to, but not including, a closing parenthesis. For a
// name ending " Serial=AB12)", at+8 skips the marker and the length drops the ')', giving "AB12".
// Names without the marker or the parenthesis give an empty serial.
std::string SerialOfName(const std::string& name) {
  const size_t at = name.rfind(" Serial=");
  if (at == std::string::npos || name.empty() || name.back() != ')') return {};
  return name.substr(at + 8, name.size() - at - 9);
}

Session::Session(const GlobalOptions& options, const Hooks& hooks, std::ostream& error_stream)
    : err(error_stream), options_(options), hooks_(hooks), backend_(std::make_unique<Backend>()) {}

Session::~Session() {
  // Clears the weight placer that Start builds from the simulator, before that simulator goes away
  // with backend_.
  diagnostics::SetWeightPlacer({});
  // The manager first: it stops the worker threads and releases the devices.
  manager_.reset();
  tap_.reset();
  backend_.reset();
  ui_.drain();  // closures of the controllers; they do nothing now
}

int Session::Fail(int code, const std::string& message) { return Error(err, code, message); }

int Session::Start(TapListener* also) {
  // also receives every report after the session has seen it.
  also_ = also;
  Backend& b = *backend_;
  // Back-end priority: a replay file first, then --simulate, then the USB devices.
  if (!options_.replay.empty()) {
    std::string error;
    b.replay = sim::ReplayController::Open(ui_, options_.replay, error);
    if (!b.replay) return Fail(kExitUsage, error);
    b.controller = b.replay.get();
  } else if (options_.simulate) {
    b.sim = std::make_unique<sim::SimController>(ui_, sistem_my::clock(), sim::PumpMode::kRealTime);
    // A hook replaces the default set of simulated devices. SimSeed makes the default set
    // repeatable when a seed is given.
    if (hooks_.simulate) hooks_.simulate(*b.sim);
    else sim::PlugDefaultSimulation(*b.sim, SimSeed(options_));
    diagnostics::ApplySimOptions(*b.sim, options_.sim);
    diagnostics::SetWeightPlacer(diagnostics::MakeSimPlacer(*b.sim, options_.sim));
    b.controller = b.sim.get();
  } else {
#if KVADCTL_HAVE_HIDAPI
    try {
      b.watched = std::make_shared<WatchedBackend>(MakeHidapiBackend());
      HidapiControllerOptions o;
      o.backend = b.watched;
      o.warn = [](const std::string&) {};  // reasons are shown by list and the errors
      b.hidapi = std::make_unique<HidapiController>(ui_, std::move(o));
    } catch (const std::exception& e) {
      return Fail(kExitNoDevice, std::string("cannot reach the USB devices: ") + e.what());
    }
    b.controller = b.hidapi.get();
#else
    return Fail(kExitNoDevice, "built without USB device support; use --simulate or --replay FILE");
#endif
  }
  tap_ = std::make_unique<TapController>(*b.controller, this);
  manager_ = std::make_unique<TForm_kvad_hid>(*tap_);
  // One readiness counter per slot, sized before the manager starts so that Refresh can index it.
  ready_.assign(KVAD_conectArr.size(), 0);
  manager_->Start();
  // Waits for the first device-change pass so that Select sees devices already plugged in. A
  // timeout still succeeds; only Ctrl+C fails here.
  if (RunUntil([this] { return tap_->ChangeCount() > 0; }, kFirstPassMs) == Wait::kStopped) {
    return Fail(kExitRefused, "interrupted");
  }
  return kExitOk;
}

// Each pass runs the queued controller closures on this thread, then Refresh, then tests done
// before the stop flag, so a condition met in the same pass wins over Ctrl+C. The limit is
// measured from entry as a tick difference.
Session::Wait Session::RunUntil(const std::function<bool()>& done, uint32_t limit_ms) {
  const uint32_t start = sistem_my::clock().ticks();
  for (;;) {
    ui_.drain();
    Refresh();
    if (done()) return Wait::kDone;
    if (StopRequested()) return Wait::kStopped;
    if (sistem_my::TickDiff(sistem_my::clock().ticks(), start) >= limit_ms) return Wait::kTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Marks a found but inactive slot Active once an active data thread carries the same name, copying
// that thread's descriptor and parameters into the slot. Returns how many slots became active in
// this pass.
int Session::Refresh() {
  int fresh = 0;
  TKVAD_data_Thread_list* list = KVAD_data_Thread_list;
  if (list == nullptr) return 0;
  // The slot array can grow after Start; new slots start at zero.
  if (ready_.size() < KVAD_conectArr.size()) ready_.resize(KVAD_conectArr.size(), 0);
  // The thread list stays locked for the whole scan, so threads cannot change while slots copy
  // from them.
  std::lock_guard<TKVAD_data_Thread_list> lock(*list);
  for (size_t i = 0; i < KVAD_conectArr.size(); ++i) {
    TKVAD_conect& slot = KVAD_conectArr[i];
    if (!slot.find_KVAD || slot.Active) continue;
    for (TKVAD_data_Thread* th : list->Items) {
      if (th == nullptr || th->Name_KVAD != slot.Name_KVAD_conect || !th->Active) continue;
      slot.Active = true;
      slot.NameHIDScales = th->NameHIDScales;
      slot.parameter = th->parameter;
      ++ready_[i];
      ++fresh;
      break;
    }
  }
  return fresh;
}

uint64_t Session::ReadyCount(int slot) const {
  // An out-of-range slot reads as zero.
  return slot >= 0 && static_cast<size_t>(slot) < ready_.size() ? ready_[static_cast<size_t>(slot)] : 0;
}

bool Session::Present(const Target& target) const {
  if (target.slot < 0 || static_cast<size_t>(target.slot) >= KVAD_conectArr.size()) return false;
  const TKVAD_conect& slot = KVAD_conectArr[static_cast<size_t>(target.slot)];
  // A slot counts as present only while it is still found and still holds the same name, so a
  // different device that reuses the slot reads as absent.
  return slot.find_KVAD && slot.Name_KVAD_conect == target.name;
}

std::string Session::NoDeviceHint() {
  for (const SeenDevice& s : Seen()) {
    // Only the first device refused for lack of permission is named; otherwise the hint is empty.
    if (s.permission) {
      return "; " + Printable(s.name) + " is present but cannot be opened (no permission: install "
             "the udev rules or run with access to the device)";
    }
  }
  return "";
}

// An empty word picks the first found slot that fits need. A single digit from 1 to
// KVAD_conect_count names a slot. Any other word first looks for a serial equal to it,
// case-insensitively, and otherwise for a name prefix of the right kind. With two platforms
// sharing a name prefix, that prefix is a usage error, while their slot number or serial picks
// one.
int Session::Select(const std::string& which, Need need, Target& target) {
  std::string error;
  int code = kExitNoDevice;
  bool wrong_kind = false;  // found, but of another kind
  const auto resolve = [&]() -> bool {
    error.clear();
    code = kExitNoDevice;
    wrong_kind = false;
    std::vector<int> found;
    for (size_t i = 0; i < KVAD_conectArr.size(); ++i) {
      const TKVAD_conect& slot = KVAD_conectArr[i];
      if (!slot.find_KVAD) continue;
      const TTypeHIDScales kind = slot.NameHIDScales.TypeHID;
      if (which.empty()) {
        if (Fits(need, kind)) found.push_back(static_cast<int>(i));
      } else if (which.size() == 1 && which[0] >= '1' && which[0] <= '0' + KVAD_conect_count) {
        if (static_cast<int>(i) == which[0] - '1') found.push_back(static_cast<int>(i));
      } else if (sistem_my::SameTextRusLat(SerialOfName(slot.Name_KVAD_conect), which)) {
        // Inserted at the front so that found[0] is the serial match even when earlier slots
        // matched by name.
        found.insert(found.begin(), static_cast<int>(i));  // a serial beats a name
      } else if (StartsWithNoCase(slot.Name_KVAD_conect, which) && Fits(need, kind)) {
        found.push_back(static_cast<int>(i));
      }
    }
    if (found.empty()) {
      if (which.empty()) error = std::string("no ") + NeedWord(need) + " found";
      else if (which.size() == 1 && which[0] >= '1' && which[0] <= '0' + KVAD_conect_count) error = "slot " + which + " holds no device";
      else error = "no such device: " + which;
      return false;
    }
    const TKVAD_conect& slot = KVAD_conectArr[static_cast<size_t>(found[0])];
    const bool by_serial = !which.empty() && sistem_my::SameTextRusLat(SerialOfName(slot.Name_KVAD_conect), which);
    // Several matches are an error only for a name word. With no word the first fitting slot is
    // taken, and a serial match overrides name matches.
    if (found.size() > 1 && !which.empty() && !by_serial) {
      error = "device '" + which + "' matches " + std::to_string(found.size()) +
              " devices; name it by its slot or serial (see kvadctl list)";
      code = kExitUsage;
      return false;
    }
    // A wrong kind can reach this point only through a slot number or a serial, since the other
    // paths already filter by kind.
    if (!Fits(need, slot.NameHIDScales.TypeHID)) {
      error = "slot " + std::to_string(found[0] + 1) + " holds a " +
              DeviceKindName(slot.NameHIDScales.TypeHID) + " device, not a " + NeedWord(need);
      wrong_kind = true;
      return false;
    }
    target.slot = found[0];
    target.name = slot.Name_KVAD_conect;
    target.kind = slot.NameHIDScales.TypeHID;
    return true;
  };
  if (!resolve()) {
    // A device may come a moment after the first pass.
    if (code == kExitNoDevice && !wrong_kind) RunUntil([&] { return resolve(); }, kAppearMs);
    // Only a successful resolve writes target.slot, so a negative slot here means the retry also
    // failed.
    if (target.slot < 0) {
      if (code == kExitNoDevice) error += NoDeviceHint();
      return Fail(code, error);
    }
  }
  // The device object, for its short replies and its time.
  if (HidDevice_list != nullptr) {
    std::lock_guard<THidDevice_list> lock(*HidDevice_list);
    for (const auto& d : HidDevice_list->Items) {
      // Matches by display name under the list lock. target.device stays null when the matching
      // device is not a TapDevice or is not listed.
      if (HidDeviceName(*d) == target.name) {
        target.device = std::dynamic_pointer_cast<TapDevice>(d);
        break;
      }
    }
  }
  // Input compares each report's device against this raw pointer, so that only the selected
  // platform feeds ShortReplies.
  target_device_ = target.device.get();
  target_platform_ = target.kind == TypeHIDKVAD;
  return kExitOk;
}

// Returns the first non-zero code of Start, then Select, then WaitReady when ready is set.
int Session::Open(const std::string& which, Need need, Target& target, bool ready, TapListener* also) {
  if (const int code = Start(also)) return code;
  if (const int code = Select(which, need, target)) return code;
  return ready ? WaitReady(target) : kExitOk;
}

int Session::WaitReady(const Target& target) {
  const uint32_t limit = target.kind == TypeHIDKVAD ? kPlatformReadyMs : kReceiverReadyMs;
  // Ready means the slot became Active or the device vanished; the Present check afterwards tells
  // the two cases apart.
  const auto ready = [&] {
    return !Present(target) || KVAD_conectArr[static_cast<size_t>(target.slot)].Active;
  };
  switch (RunUntil(ready, limit)) {
    case Wait::kStopped: return Fail(kExitRefused, "interrupted");
    case Wait::kTimeout:
      return Fail(kExitRefused, "the device did not finish its start-up within " +
                                    std::to_string(limit / 1000) + " s");
    case Wait::kDone: break;
  }
  if (!Present(target)) return Gone("during its start-up");
  if (hooks_.on_ready) hooks_.on_ready();
  return kExitOk;
}

int Session::Gone(const std::string& what) {
  // When a replay capture has run out, a vanished device is the normal end, so the command
  // succeeds.
  if (ReplayFinished()) {
    err << "kvadctl: end of the capture " << options_.replay << '\n';
    return kExitOk;
  }
  return Fail(kExitRefused, "device unplugged " + what);
}

bool Session::ReplayFinished() const { return backend_->replay && backend_->replay->Finished(); }

Tdate_kvad_parameter Session::Parameter(const Target& target) {
  Tdate_kvad_parameter p;
  // p keeps its default value if WithThread finds no data thread with the target's name.
  WithThread(target.name, [&](const TKVAD_data_Thread& th) { p = th.parameter; });
  return p;
}

std::vector<SeenDevice> Session::Seen() {
  std::vector<SeenDevice> out;
  const Backend& b = *backend_;
  if (b.sim) {
    for (sim::DeviceId id : b.sim->Devices()) {
      if (auto d = b.sim->Device(id)) out.push_back({HidDeviceName(*d), "", false});
    }
  } else if (b.replay) {
    const sim::CaptureHeader& h = b.replay->Header();
    if (!b.replay->Finished()) {
      out.push_back({NameOf(h.product, h.serial, h.vendor_id, h.product_id), "", false});
    }
  }
#if KVADCTL_HAVE_HIDAPI
  // For the USB back end, the watched listing replaces the list, including names that could not be
  // opened.
  if (b.watched) out = b.watched->Seen();
#endif
  // Drops names the library does not recognise as a known scale device.
  std::erase_if(out, [](const SeenDevice& s) { return !NameHIDScales_Known(s.name, false); });
  return out;
}

void Session::Input(TapDevice& device, const uint8_t* data, size_t size) {
  // Only text from the selected platform is parsed for short replies; every report is still
  // forwarded to also_.
  if (&device == target_device_ && target_platform_) {
    replies_.Feed(SplitInputReport(data, size).PlatformText);
  }
  if (also_ != nullptr) also_->Input(device, data, size);
}

void Session::Output(TapDevice& device, const uint8_t* report, size_t length) {
  if (also_ != nullptr) also_->Output(device, report, length);
}

uint64_t SimSeed(const GlobalOptions& options) {
  // Zero means no seed was given, so a time-based seed is used instead.
  return options.sim_seed != 0 ? options.sim_seed : sim::SeedFromTime();
}

bool ParseSimSeed(const std::string& text, uint64_t& seed) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, seed);
  // Accepts only a whole, non-empty decimal that fits in 64 bits and is not zero. "42" gives 42,
  // while "42x", "-1" and "0" fail. Zero is refused because SimSeed treats it as "no seed".
  return !text.empty() && ec == std::errc() && p == end && seed != 0;
}

}  // namespace kvadctl
