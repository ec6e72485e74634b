#pragma once
// The device manager: recognises KVAD devices among the HID devices, keeps the
// opened devices and the worker threads, assigns devices to the five slots of
// KVAD_conectArr and offers the request operations through which the windows
// ask a device for data or send it settings. Everything here runs on the
// user-interface thread. It never shows a window; its hidden caption is text.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvad_hid/hid_controller.h"
#include "kvad_hid/records.h"

namespace kvad_hid {

// How the main window learns that a slot lost its device.
class TForm_kvad_hid_Listener {
 public:
  virtual ~TForm_kvad_hid_Listener() = default;
  // Called after the slot's name was cleared and its worker thread stopped.
  virtual void disconect_KVAD(int32_t device_N_disconect) = 0;
};

// The locked list of opened HID devices (user-interface thread only).
class THidDevice_list {
 public:
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  std::vector<std::shared_ptr<HidDevice>> Items;

 private:
  std::recursive_mutex mu_;
};

// nullptr until KVAD_hid_Init() created it.
extern THidDevice_list* HidDevice_list;

// Fills an empty NameHIDScalesArr with the built-in entries and creates
// HidDevice_list and KVAD_data_Thread_list when they do not exist.
void KVAD_hid_Init();

// Puts the device-link globals back in their program-start state: stops every
// worker thread, empties HidDevice_list (without releasing the devices
// through a controller), KVAD_conectArr and NameHIDScalesArr. For tests, with
// no device manager alive.
void KVAD_hid_Reset();

// The divisor that set_sensitivity sends for a sensitivity: 1 / sensitivity
// rounded to 6 decimals. False when there is none the device can take: the
// sensitivity is not a positive finite number, or the divisor rounds to 0 or
// needs more than the 2 integer digits of the MOMDIV line.
bool SensitivityDivisor(long double sensitivity, long double& divisor);

class TForm_kvad_hid {
 public:
  // FormCreate: KVAD_hid_Init, the five slots, the controller's handlers. The
  // controller must outlive the manager.
  explicit TForm_kvad_hid(HidController& controller, TForm_kvad_hid_Listener* listener = nullptr);
  // FormDestroy: detaches the controller's handlers, stops every worker
  // thread, then releases every device and empties HidDevice_list. The slots
  // are left free (KVAD_conect_count slots without names or history), so the
  // globals are clean for the next manager.
  ~TForm_kvad_hid();
  TForm_kvad_hid(const TForm_kvad_hid&) = delete;
  TForm_kvad_hid& operator=(const TForm_kvad_hid&) = delete;

  // Starts the controller; its first device-change event follows.
  void Start();
  void SetListener(TForm_kvad_hid_Listener* listener) { listener_ = listener; }

  // The window that is never shown: name, caption and hint for the language
  // files (section Form_kvad_hid).
  std::string Name = "Form_kvad_hid";
  std::string Caption;
  std::string Hint;

  HidController& JvHidDeviceController1;
  // Full names of devices reported unplugged since the last device-change pass.
  std::vector<std::string> delete_hid_nashe;

  // The device-change pass. A device-change event that arrives while a pass
  // runs (through event processing in the listener) runs another pass after it.
  void JvHidDeviceController1DeviceChange();
  // The unplug report: remembers the device (its name and the object itself)
  // for the next device-change pass.
  void JvHidDeviceController1DeviceUnplug(HidDevice& device);
  void KVAD_conect_Release();
  void KVAD_conect_Assign();
  void KVAD_data_Thread_destroy(const std::string& name);
  // Detaches any input handler, sets 512 input and overlapped buffers,
  // installs HidDataReceive and starts the device's worker thread.
  void HidDevice_Open(HidDevice& device);
  void zero_parameter(Tdate_kvad_parameter& parameter);

  // Request operations: each addresses every active worker thread whose
  // Name_KVAD equals the name ignoring letter case.
  void read_data_start(const std::string& name);
  void get_wxy(const std::string& name);
  void get_ADC(const std::string& name);
  void get_joystick(const std::string& name);
  void set_zero(const std::string& name);
  // Nothing is recorded or sent when SensitivityDivisor() has no divisor.
  // True when the value was taken (recorded for at least one thread).
  bool set_sensitivity(const std::string& name, long double sensitivity);
  void OSETX_Set(const std::string& name, long double value);
  void OSETY_Set(const std::string& name, long double value);
  void SENSX_Set(const std::string& name, long double value);
  void SENSY_Set(const std::string& name, long double value);
  void SENSOSETREAD_Set(const std::string& name);
  void SENSOSETSAVE_Set(const std::string& name);
  void SENSOSETREST_Set(const std::string& name);
  void PAIRRead_Set(const std::string& name);
  void PAIRWrite_Set(const std::string& name, int32_t PAIR);
  // True when at least one thread was addressed.
  bool HidComandSend(const std::string& name, const std::string& command);
  bool ADCFLT_set(const std::string& name, int32_t Frequency, int32_t Filtr);
  bool ADCTYP_set(const std::string& name, int32_t ACP_StateWorking, int32_t SensorMode,
                  int32_t RangeCount, int32_t Model);

 private:
  void DeviceChangePass();
  void ReleaseGoneDevices();
  void TakeNewDevices();
  bool ReportedUnplugged(const HidDevice* device) const;
  bool IsOpened(const HidDevice* device) const;
  void ReleaseDevice(const std::shared_ptr<HidDevice>& device);

  TForm_kvad_hid_Listener* listener_;
  // The objects of the unplug reports since the last pass; weak, so that an
  // object released meanwhile is never mistaken for a new one.
  std::vector<std::weak_ptr<HidDevice>> unplugged_;
  // Devices of HidDevice_list that HidDevice_Open opened (they hold a slot).
  std::vector<const HidDevice*> opened_;
  bool in_pass_ = false;
  bool pass_again_ = false;
};

// The one device manager of the program; nullptr while none exists.
extern TForm_kvad_hid* Form_kvad_hid;

}  // namespace kvad_hid
