#pragma once
// The worker thread of one opened device, the locked list of worker threads
// and the input-report handler that feeds them.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kvad_hid/hid_device.h"
#include "kvad_hid/records.h"
#include "sistem_my/clock.h"

namespace kvad_hid {

// Buffer limits of a worker thread.
constexpr size_t kStrbufUSB_Max = 33000;          // before an append
constexpr size_t kStrbufUSB_Drop = 1000;          // oldest characters dropped
constexpr size_t kStrbufUSB_KeepAfterParse = 5000;
constexpr size_t kStrbufUSB_Joystick_Max = 11000;  // before an append
constexpr size_t kStrbufUSB_Joystick_Drop = 1000;

class TKVAD_data_Thread_list;

// The worker thread of one device. Every field below is guarded by the lock
// of KVAD_data_Thread_list: read and write them only while holding it. The
// thread takes the lock while it takes its input, handles request flags and
// publishes results, never while it writes to the device or sleeps.
class TKVAD_data_Thread {
 public:
  // Fills the fields for the device (nullptr: no device, names empty). The
  // loop does not run until Start(); tests call Pass() by hand instead.
  explicit TKVAD_data_Thread(HidDevice* device = nullptr,
                             sistem_my::Clock& clock = sistem_my::clock());
  // Terminates and joins a started loop.
  ~TKVAD_data_Thread();
  TKVAD_data_Thread(const TKVAD_data_Thread&) = delete;
  TKVAD_data_Thread& operator=(const TKVAD_data_Thread&) = delete;

  bool StrbufUSB_add = false;  // input arrived since the last parse pass
  std::string StrbufUSB;       // received text not yet parsed
  std::vector<TJoystickDataBuf_> StrbufUSB_Joystick;  // reports not yet converted
  TKVAD_data_Thread_commands commands;
  Tkvad_var_vn var_;
  bool Active = false;  // the start-up sequence has finished
  HidDevice* Dev = nullptr;  // owned by the device manager
  TNameHIDScales NameHIDScales;
  std::string Name_KVAD;        // full device name
  std::string Name_KVAD_short;  // HID product name
  THistory<Tdate_kvad_wxy> WXY;
  THistory<Tdate_kvad_ACP> ACP;
  TJoystickDataArr JoystickDataArr;
  Tdate_kvad_parameter parameter;
  // state_data saved when a start-up sequence or a zero request began.
  int32_t resume_mode = 0;
  // PAIR.N when the receiver sequence sent its channel request.
  int64_t PAIR_N_reference = 0;
  // SENSY.N when the platform sequence sent its offsets request.
  int64_t SENSY_N_reference = 0;

  // One loop pass: parse new input, then one step of the start-up sequence
  // or the first pending request. Takes the lock itself.
  void Pass();
  // One parse pass over the input buffers. Takes the lock itself.
  void DataParse();
  // The loop: Pass() and a pause until Terminate().
  void Execute();

  // Appends input under the buffer limits; the caller holds the lock.
  void AppendText(std::string_view text);
  void AppendJoystick(const TJoystickDataBuf_& report);

  // True while a step, a request or input is waiting; the caller holds the lock.
  bool Pending() const;

  // Runs Execute() on a new thread one step below normal priority.
  void Start();
  // Asks the loop to end after its current pass.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until the loop has ended; returns at once when it never started.
  void WaitFor();
  // Ends the current pause early; call after raising a request flag or
  // delivering input. Safe from any thread.
  void Wake();

  // Pause lengths of the loop.
  static constexpr int kPauseBusyMs = 1;
  static constexpr int kPauseIdleMs = 100;

  // Item of a parse pass: one recognised reply line. Offsets point into the
  // pass's work buffer.
  struct ParseItem {
    enum Kind : uint8_t { Short, Version, ADC, WXY, Calibration, SerialData, SensOset, ImHere, Ack, Pair };
    Kind kind = Short;
    bool CHK = false;
    char Znak = 0;
    uint32_t pos = 0;  // frame (or text) start in the work buffer
    uint32_t len = 0;  // text length (receiver channel text)
    // A load line's values: the slots 0-6 of the reply record's DataStream.
    struct LoadSlots {
      long double w = 0;       // slot 0: load, kg
      long double x = 0;       // slot 1: centre X, mm
      long double y = 0;       // slot 2: centre Y, mm
      bool filtered = false;   // slot 3 = 1.0: a filtered-load line came with it
      long double Wf = 0;      // slot 4: filtered load, kg
      int32_t stabl_code = 0;  // slot 5: StablCode's code
      bool stabl = false;      // slot 6 = 1.0: StablCode's flag
    };
    LoadSlots DataStream;
    std::array<int32_t, 4> DataACP{};         // ADC channels; SensOset values
    std::array<bool, 4> valid{};              // SensOset: value read as integer
  };

  // One command to write after the lock is released.
  struct Outgoing {
    enum Kind : uint8_t {
      None, ADC, WEIGHT, ZERO, GOJOY, RDSERDATA, VERS, MOMDIV, OSETX, OSETY, SENSX, SENSY,
      SENSOSETREAD, SENSOSETSAVE, SENSOSETREST, PAIRRead, PAIRWrite, Text
    };
    Kind kind = None;
    long double value = 0;
    int32_t number = 0;
    std::string text;
  };

 private:
  void StartupStepPlatform(std::array<Outgoing, 2>& out);
  void StartupStepReceiver(std::array<Outgoing, 2>& out);
  void RequestStep(std::array<Outgoing, 2>& out);
  void FinishSequence();
  void Send(const Outgoing& command);
  void ClearInput();

  void ScanPlatform();
  void ScanReceiver();
  void PublishPlatform(uint32_t now_ticks, double now_time);
  void PublishReceiver(double now_time);
  void PublishRemainder();
  void ApplyCalibration(const char* frame);
  void DeriveLimits();
  void UpdateRate(uint32_t now_ticks);

  sistem_my::Clock& clock_;
  TKVAD_data_Thread_list& list_;

  // Parse pass state, touched by the worker only.
  std::string work_;
  std::vector<TJoystickDataBuf_> joystick_work_;
  std::vector<ParseItem> items_;
  size_t consumed_ = 0;
  bool recognised_ = false;

  // The pending zero request: its command went out; a stream request taken
  // meanwhile chose the stream it resumes.
  bool zero_sent_ = false;
  bool zero_resume_asked_ = false;

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool wake_ = false;
};

// The locked list of worker threads. Its re-entrant lock guards every field
// of every thread; lock it as a BasicLockable (std::lock_guard).
class TKVAD_data_Thread_list {
 public:
  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  bool try_lock() { return mu_.try_lock(); }

  // The running threads; owned by the device manager.
  std::vector<TKVAD_data_Thread*> Items;

 private:
  std::recursive_mutex mu_;
};

// nullptr until KVAD_data_Thread_list_Create().
extern TKVAD_data_Thread_list* KVAD_data_Thread_list;
// Creates the list once (on the user-interface thread) and returns it.
TKVAD_data_Thread_list& KVAD_data_Thread_list_Create();

// The input-report handler: the report's data bytes only. Appends the text
// (and, for a platform, the joystick report) to every thread of the device
// and wakes it.
void HidDataReceive(HidDevice& device, const uint8_t* data, size_t size);

// Creates, starts and lists the worker thread of a device unless one exists.
void KVAD_data_Thread_Start(HidDevice* device);

// Takes every thread whose Name_KVAD equals the name (every thread when the
// name is empty) out of the list, then, with the lock released, terminates,
// waits for and deletes each.
void KVAD_data_Thread_destroy(std::string_view name);
// The same for every thread of one device object.
void KVAD_data_Thread_destroy(const HidDevice* device);

}  // namespace kvad_hid
