/*
 * Runs the device manager's device-change pass and its request operations over three shared
 * globals: HidDevice_list, KVAD_conectArr and the worker-thread list. A pass releases devices that
 * were unplugged or are no longer accepted, takes new accepted devices from the controller, lets
 * go of slots that lost their device, then puts devices into free slots and opens them, which
 * installs HidDataReceive and starts a worker thread. A device's worker thread is always destroyed
 * before the device is released. Requests only set command fields and a flag on active worker
 * threads under the thread-list lock and wake them; the threads do the writing.
 */
#include "kvad_hid/form_kvad_hid.h"
#include "sistem_my/caught.h"

#include <algorithm>
#include <cmath>

#include "kvad_hid/data_thread.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/protocol.h"
#include "sistem_my/utf8.h"

namespace kvad_hid {

// Set by HidDevice_list_Create to its function-local static list on the first call; null before
// that.
THidDevice_list* HidDevice_list = nullptr;
TForm_kvad_hid* Form_kvad_hid = nullptr;

namespace {

// Most devices taken from the controller in one pass; the rest come next pass.
constexpr int kCheckOutMax = 4096;
// The divisor must fit two integer digits.
constexpr long double kDivisorLimit = 100;
// Input and overlapped buffer count that HidDevice_Open gives each device.
constexpr int32_t kBuffers = 512;

THidDevice_list& HidDevice_list_Create() {
  static THidDevice_list list;
  // Every call returns the same static object, so repeated calls from KVAD_hid_Init and elsewhere
  // never create a second list.
  if (HidDevice_list == nullptr) HidDevice_list = &list;
  return list;
}

// Sets a request on every active thread of the device (name ignoring letter
// case): N_itap and N_pop first, then `set` stores the value and raises the
// flag. Returns how many threads were addressed.
template <class Set>
int Request(const std::string& name, Set set) {
  int addressed = 0;
  try {
    TKVAD_data_Thread_list* list = KVAD_data_Thread_list;
    if (list == nullptr) return 0;
    // Holding the list lock keeps the rule that thread fields change only under it, and keeps
    // Items fixed for the loop.
    std::lock_guard<TKVAD_data_Thread_list> lock(*list);
    for (TKVAD_data_Thread* th : list->Items) {
      // Threads still in their start-up sequence are skipped, so a request made then is dropped
      // and counts zero.
      if (th == nullptr || !th->Active || !sistem_my::SameTextRusLat(th->Name_KVAD, name)) continue;
      // The reset comes before `set`, so a setter may still give these fields other values.
      th->commands.N_itap = 0;
      th->commands.N_pop = 0;
      set(th->commands);
      th->Wake();  // never blocks; the thread cannot leave the list while we hold the lock
      ++addressed;
    }
  } catch (...) {
    sistem_my::Caught();
  }
  return addressed;
}

void FreeSlot(TKVAD_conect& slot) {
  // Name_KVAD_conect is kept, so KVAD_conect_Release later in the pass sees a named slot that is
  // not found, stops its threads and tells the listener.
  slot.find_KVAD = false;
  slot.Active = false;
}

}  // namespace

void KVAD_hid_Init() {
  NameHIDScalesArr_FillDefault();
  HidDevice_list_Create();
  KVAD_data_Thread_list_Create();
}

void KVAD_hid_Reset() {
  // Threads are stopped first, while the devices they write to are still listed.
  kvad_hid::KVAD_data_Thread_destroy("");
  if (HidDevice_list != nullptr) {
    std::lock_guard<THidDevice_list> lock(*HidDevice_list);
    HidDevice_list->Items.clear();
  }
  // The slots are removed entirely; the next manager's constructor creates KVAD_conect_count fresh
  // ones.
  KVAD_conectArr.clear();
  NameHIDScalesArr.clear();
}

bool SensitivityDivisor(long double sensitivity, long double& divisor) {
  if (!std::isfinite(sensitivity) || !(sensitivity > 0)) return false;
  // Example: sensitivity 0.3 gives 1 / 0.3 * 1e6 = 3333333.33, rounded to 3333333, so the divisor
  // is 3.333333. Sensitivity 0.01 gives exactly 100, which fails the limit; 1e7 gives 0.1 before
  // division, which rounds to 0 and fails.
  const long double d = RoundHalfEven(1.0L / sensitivity * 1e6L) / 1e6L;
  if (!(d > 0) || !(d < kDivisorLimit)) return false;
  divisor = d;
  return true;
}

// ---- Start and end ---------------------------------------------------------

TForm_kvad_hid::TForm_kvad_hid(HidController& controller, TForm_kvad_hid_Listener* listener)
    : JvHidDeviceController1(controller), listener_(listener) {
  KVAD_hid_Init();
  // Slots are created only when none exist, so slots and their Name_KVAD_last history survive as
  // long as the vector is not emptied.
  if (KVAD_conectArr.empty()) KVAD_conectArr.assign(KVAD_conect_count, TKVAD_conect{});
  controller.SetDevThreadSleepTime(1);
  // The handlers capture this; the destructor detaches them before anything else.
  controller.SetOnDeviceChange([this] { JvHidDeviceController1DeviceChange(); });
  controller.SetOnDeviceUnplug([this](HidDevice& device) { JvHidDeviceController1DeviceUnplug(device); });
  Form_kvad_hid = this;
}

TForm_kvad_hid::~TForm_kvad_hid() {
  try {
    // No controller event can reach the manager while it is being torn down.
    JvHidDeviceController1.SetOnDeviceChange({});
    JvHidDeviceController1.SetOnDeviceUnplug({});
  } catch (...) {
    sistem_my::Caught();
  }
  // Every worker thread first: none may write to a device released below.
  kvad_hid::KVAD_data_Thread_destroy("");
  try {
    // The list is emptied under its lock and the devices are released only after the lock is let
    // go.
    std::vector<std::shared_ptr<HidDevice>> devices;
    {
      std::lock_guard<THidDevice_list> lock(HidDevice_list_Create());
      devices.swap(HidDevice_list->Items);
    }
    for (const auto& device : devices) ReleaseDevice(device);
  } catch (...) {
    sistem_my::Caught();
  }
  opened_.clear();
  unplugged_.clear();
  // Slots come back free with no names or history.
  KVAD_conectArr.assign(KVAD_conect_count, TKVAD_conect{});
  if (Form_kvad_hid == this) Form_kvad_hid = nullptr;
}

void TForm_kvad_hid::Start() {
  try {
    JvHidDeviceController1.Start();
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_kvad_hid::zero_parameter(Tdate_kvad_parameter& parameter) {
  kvad_hid::zero_parameter(parameter);
}

// ---- Controller events -----------------------------------------------------

void TForm_kvad_hid::JvHidDeviceController1DeviceUnplug(HidDevice& device) {
  try {
    // The name is recorded even for a device that was never kept; the object is remembered only
    // when HidDevice_list holds it.
    delete_hid_nashe.push_back(HidDeviceName(device));
    std::lock_guard<THidDevice_list> lock(HidDevice_list_Create());
    for (const auto& d : HidDevice_list->Items) {
      if (d.get() == &device) unplugged_.push_back(d);
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_kvad_hid::JvHidDeviceController1DeviceChange() {
  // A pass that is already running is not nested; the flag makes the running pass loop once more.
  if (in_pass_) {  // re-entered through event processing: run again afterwards
    pass_again_ = true;
    return;
  }
  in_pass_ = true;
  do {
    pass_again_ = false;
    DeviceChangePass();
  } while (pass_again_);
  in_pass_ = false;
}

void TForm_kvad_hid::DeviceChangePass() {
  try {
    // Each step has its own handler, so a failure in one step still lets the later steps run.
    ReleaseGoneDevices();
  } catch (...) {
    sistem_my::Caught();
  }
  // The unplug reports are cleared even when releasing failed, so each report is acted on in one
  // pass at most.
  delete_hid_nashe.clear();
  unplugged_.clear();
  try {
    TakeNewDevices();
  } catch (...) {
    sistem_my::Caught();
  }
  try {
    KVAD_conect_Release();
  } catch (...) {
    sistem_my::Caught();
  }
  try {
    KVAD_conect_Assign();
  } catch (...) {
    sistem_my::Caught();
  }
}

bool TForm_kvad_hid::ReportedUnplugged(const HidDevice* device) const {
  return std::any_of(unplugged_.begin(), unplugged_.end(),
                     [device](const std::weak_ptr<HidDevice>& w) { return w.lock().get() == device; });
}

bool TForm_kvad_hid::IsOpened(const HidDevice* device) const {
  return std::find(opened_.begin(), opened_.end(), device) != opened_.end();
}

// Releases the devices that were reported unplugged and those the known-device
// table no longer accepts. A device's worker thread is stopped before the
// device is released, and the slot it held loses it.
void TForm_kvad_hid::ReleaseGoneDevices() {
  THidDevice_list& devices = HidDevice_list_Create();
  std::lock_guard<THidDevice_list> lock(devices);
  // The index moves on only when a device is kept, because erasing shifts the next device into the
  // same place.
  for (size_t i = 0; i < devices.Items.size();) {
    const std::shared_ptr<HidDevice> device = devices.Items[i];
    // The name is taken before the device is released, for the report list and the slot match.
    const std::string name = HidDeviceName(*device);
    const bool gone = ReportedUnplugged(device.get());
    // A device stays when it was not reported unplugged and an enabled table entry still accepts
    // its name.
    if (!gone && NameHIDScales_Known(name, true)) {
      ++i;
      continue;
    }
    // Every report of this name is dropped, as it is handled here.
    if (gone) std::erase(delete_hid_nashe, name);
    // The device's worker threads end before the device is released.
    kvad_hid::KVAD_data_Thread_destroy(device.get());
    // A device that waited unopened holds no slot; a twin of the same name
    // may hold it.
    if (IsOpened(device.get())) {
      for (TKVAD_conect& slot : KVAD_conectArr) {
        if (slot.Name_KVAD_conect == name) FreeSlot(slot);
      }
    }
    // The local shared_ptr keeps the device alive after it leaves the list, until ReleaseDevice is
    // done with it.
    devices.Items.erase(devices.Items.begin() + static_cast<std::ptrdiff_t>(i));
    ReleaseDevice(device);
  }
}

void TForm_kvad_hid::TakeNewDevices() {
  // The cap bounds one pass; devices still waiting are taken in the next pass.
  for (int n = 0; n < kCheckOutMax; ++n) {
    std::shared_ptr<HidDevice> device = JvHidDeviceController1.CheckOut();
    if (!device) return;
    if (!NameHIDScales_Known(HidDeviceName(*device), true)) continue;  // not kept
    std::lock_guard<THidDevice_list> lock(HidDevice_list_Create());
    HidDevice_list->Items.push_back(std::move(device));
  }
}

void TForm_kvad_hid::ReleaseDevice(const std::shared_ptr<HidDevice>& device) {
  // It leaves opened_ first, so IsOpened no longer reports it.
  std::erase(opened_, device.get());
  try {
    // The input handler is removed before the controller gets the device back.
    device->SetOnData({});
  } catch (...) {
    sistem_my::Caught();
  }
  try {
    JvHidDeviceController1.Release(device);
  } catch (...) {
    sistem_my::Caught();
  }
}

// ---- Slots -----------------------------------------------------------------

void TForm_kvad_hid::KVAD_conect_Release() {
  for (size_t i = 0; i < KVAD_conectArr.size(); ++i) {
    // Only slots with a name that no longer have a device are handled: those FreeSlot freed.
    if (KVAD_conectArr[i].Name_KVAD_conect.empty() || KVAD_conectArr[i].find_KVAD) continue;
    const std::string name = KVAD_conectArr[i].Name_KVAD_conect;
    // The name is cleared before the threads stop and before the listener is told, as the listener
    // contract says.
    KVAD_conectArr[i].Name_KVAD_conect.clear();
    KVAD_data_Thread_destroy(name);
    try {
      if (listener_ != nullptr) listener_->disconect_KVAD(static_cast<int32_t>(i));
    } catch (...) {
      sistem_my::Caught();
    }
    Caption = "Устройства - " + name + " отключилась от ПК";
    // The bound is checked again because the listener call ran in between.
    if (i < KVAD_conectArr.size()) NameHIDScales_Clear(KVAD_conectArr[i].NameHIDScales);
  }
}

void TForm_kvad_hid::KVAD_conect_Assign() {
  std::vector<TKVAD_conect>& slots = KVAD_conectArr;
  // Every slot holds a device, so there is nowhere to put another.
  if (std::all_of(slots.begin(), slots.end(), [](const TKVAD_conect& s) { return s.find_KVAD; })) {
    return;
  }
  for (TKVAD_conect& slot : slots) {
    if (slot.find_KVAD) continue;
    // Unheld slots lose their current name but keep Name_KVAD_last, the history the first pass
    // below matches on.
    slot.Name_KVAD_conect.clear();
    NameHIDScales_Clear(slot.NameHIDScales);
  }
  const auto take = [](TKVAD_conect& slot, const std::string& name) {
    slot.Name_KVAD_conect = name;
    slot.Name_KVAD_last = name;
    slot.NameHIDScales = NameHIDScales_Find(name);
    slot.find_KVAD = true;
  };
  // A slot is free when it holds no device and has no current name.
  const auto free = [](const TKVAD_conect& slot) { return !slot.find_KVAD && slot.Name_KVAD_conect.empty(); };
  THidDevice_list& devices = HidDevice_list_Create();
  std::lock_guard<THidDevice_list> lock(devices);
  // First every device back to the slot it held last, so that a new device
  // listed before it cannot take that slot; then the new devices.
  for (const bool returning : {true, false}) {
    for (size_t d = 0; d < devices.Items.size(); ++d) {
      const std::shared_ptr<HidDevice> device = devices.Items[d];
      const std::string name = HidDeviceName(*device);
      if (!NameHIDScales_Known(name, true)) continue;
      // A device already in a slot under this exact name gets no second one.
      const bool held = std::any_of(slots.begin(), slots.end(), [&](const TKVAD_conect& s) {
        return s.find_KVAD && s.Name_KVAD_conect == name;
      });
      if (held) continue;
      bool got = false;
      if (returning) {
        for (TKVAD_conect& slot : slots) {
          if (free(slot) && !slot.Name_KVAD_last.empty() && sistem_my::SameTextRusLat(slot.Name_KVAD_last, name)) {
            take(slot, name);
            got = true;
          }
        }
      } else {
        // The lowest slot that never held a device, else the lowest free one.
        auto it = std::find_if(slots.begin(), slots.end(),
                               [&](const TKVAD_conect& s) { return free(s) && s.Name_KVAD_last.empty(); });
        if (it == slots.end()) it = std::find_if(slots.begin(), slots.end(), free);
        if (it != slots.end()) {
          take(*it, name);
          got = true;
        }
      }
      // Only a device that got a slot in this pass is opened.
      if (got) HidDevice_Open(*device);
    }
  }
}

// ---- Devices and threads ---------------------------------------------------

void TForm_kvad_hid::HidDevice_Open(HidDevice& device) {
  try {
    if (!IsOpened(&device)) opened_.push_back(&device);
    // Any earlier handler is removed before the buffer counts change and HidDataReceive goes in.
    device.SetOnData({});
    device.SetNumInputBuffers(kBuffers);
    device.SetNumOverlappedBuffers(kBuffers);
    device.SetOnData(HidDataReceive);
    // Nothing new is started when the device already has a worker thread.
    KVAD_data_Thread_Start(&device);
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_kvad_hid::KVAD_data_Thread_destroy(const std::string& name) {
  kvad_hid::KVAD_data_Thread_destroy(name);
}

// ---- Requests --------------------------------------------------------------

void TForm_kvad_hid::read_data_start(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.read_data_start = true; });
}

void TForm_kvad_hid::get_wxy(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.get_wxy = true; });
}

void TForm_kvad_hid::get_ADC(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.get_ADC = true; });
}

void TForm_kvad_hid::get_joystick(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.get_joystick = true; });
}

void TForm_kvad_hid::set_zero(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.set_zero = true; });
}

bool TForm_kvad_hid::set_sensitivity(const std::string& name, long double sensitivity) {
  long double divisor = 0;
  // An unusable sensitivity returns false before any thread is addressed.
  if (!SensitivityDivisor(sensitivity, divisor)) return false;
  return Request(name, [divisor](TKVAD_data_Thread_commands& c) {
           c.sensitivity = divisor;
           c.set_sensitivity = true;
         }) > 0;
}

void TForm_kvad_hid::OSETX_Set(const std::string& name, long double value) {
  Request(name, [value](TKVAD_data_Thread_commands& c) {
    c.OSETX = value;
    c.OSETX_Set = true;
  });
}

void TForm_kvad_hid::OSETY_Set(const std::string& name, long double value) {
  Request(name, [value](TKVAD_data_Thread_commands& c) {
    c.OSETY = value;
    c.OSETY_Set = true;
  });
}

void TForm_kvad_hid::SENSX_Set(const std::string& name, long double value) {
  Request(name, [value](TKVAD_data_Thread_commands& c) {
    c.SENSX = value;
    c.SENSX_Set = true;
  });
}

void TForm_kvad_hid::SENSY_Set(const std::string& name, long double value) {
  Request(name, [value](TKVAD_data_Thread_commands& c) {
    c.SENSY = value;
    c.SENSY_Set = true;
  });
}

void TForm_kvad_hid::SENSOSETREAD_Set(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.SENSOSETREAD_Set = true; });
}

void TForm_kvad_hid::SENSOSETSAVE_Set(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.SENSOSETSAVE_Set = true; });
}

void TForm_kvad_hid::SENSOSETREST_Set(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.SENSOSETREST_Set = true; });
}

void TForm_kvad_hid::PAIRRead_Set(const std::string& name) {
  Request(name, [](TKVAD_data_Thread_commands& c) { c.PAIRRead_Set = true; });
}

void TForm_kvad_hid::PAIRWrite_Set(const std::string& name, int32_t PAIR) {
  Request(name, [PAIR](TKVAD_data_Thread_commands& c) {
    c.PAIR = PAIR;
    c.PAIRWrite_Set = true;
  });
}

bool TForm_kvad_hid::HidComandSend(const std::string& name, const std::string& command) {
  // The command is captured by reference; Request calls the setter before returning, while the
  // argument is still alive.
  return Request(name, [&command](TKVAD_data_Thread_commands& c) {
           c.HidComand = command;
           c.HidComand_Set = true;
         }) > 0;
}

bool TForm_kvad_hid::ADCFLT_set(const std::string& name, int32_t Frequency, int32_t Filtr) {
  try {
    const std::string command = ADCFLT_Command(Frequency, Filtr);
    // An empty command means the arguments gave no line to send; then nothing is requested.
    return !command.empty() && HidComandSend(name, command);
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

bool TForm_kvad_hid::ADCTYP_set(const std::string& name, int32_t ACP_StateWorking,
                                int32_t SensorMode, int32_t RangeCount, int32_t Model) {
  try {
    const std::string command = ADCTYP_Command(ACP_StateWorking, SensorMode, RangeCount, Model);
    return !command.empty() && HidComandSend(name, command);
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

}  // namespace kvad_hid
