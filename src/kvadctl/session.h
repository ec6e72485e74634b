#pragma once
// What a device command works with: the HID controller (real, simulated or
// replayed devices) behind a tap, the device manager, and the main loop that
// stands in for the user-interface thread: it drains the dispatcher about
// every millisecond, and every wait in it is bounded.
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/sim_link.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/ui_dispatcher.h"
#include "kvadctl/kvadctl.h"
#include "kvadctl/tap.h"

namespace kvad_hid::sim {
class SimController;
class ReplayController;
}  // namespace kvad_hid::sim

namespace kvadctl {

struct GlobalOptions {
  bool simulate = false;
  std::string replay;      // capture to play as a device
  std::string config_dir;  // folder of Parametrs.ini and the language files
  std::string data_dir;    // the clinic's data folder (--data-dir)
  diagnostics::TSimOptions sim;  // --sim-fault, --sim-weight (imply simulate)
  uint64_t sim_seed = 0;         // --sim-seed N (implies simulate); 0: a seed from the time
};

// The seed of the simulated person for this run: --sim-seed, else one from
// the time.
uint64_t SimSeed(const GlobalOptions& options);
// Reads the value of --sim-seed: a whole number from 1 to 2^64 - 1.
bool ParseSimSeed(const std::string& text, uint64_t& seed);

// The kind of device a command needs.
enum class Need { kAny, kPlatform, kReceiver };

// The device a command works on.
struct Target {
  int slot = -1;  // index into KVAD_conectArr
  std::string name;
  kvad_hid::TTypeHIDScales kind = kvad_hid::TypeHIDNone;
  std::shared_ptr<TapDevice> device;
};

// A device seen on the bus that the known-device table names.
struct SeenDevice {
  std::string name;
  std::string open_error;  // why it could not be opened; empty when it was
  bool permission = false; // the open failed for lack of permission
};

// Short replies ("!" acknowledgement, "?" refusal) of the target platform,
// read from its input reports on the user-interface thread.
class ShortReplies {
 public:
  void Feed(const std::string& text);
  uint64_t Count() const { return count_; }
  char Last() const { return last_; }

 private:
  std::string line_;
  uint64_t count_ = 0;
  char last_ = 0;
};

class Session final : public TapListener {
 public:
  // Limits of the start-up sequence: a silent platform ends it after about
  // 11 s, a silent receiver after about 3 s.
  static constexpr uint32_t kPlatformReadyMs = 13000;
  static constexpr uint32_t kReceiverReadyMs = 4500;

  Session(const GlobalOptions& options, const Hooks& hooks, std::ostream& err);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Builds the controller and the device manager and runs the first
  // device-change pass. 0, or the exit code after the error line.
  int Start(TapListener* also = nullptr);

  enum class Wait { kDone, kTimeout, kStopped };
  // Drains the dispatcher about every millisecond until done() holds, the
  // limit (ms on the process clock) passes or Ctrl+C came.
  Wait RunUntil(const std::function<bool()>& done, uint32_t limit_ms);
  Wait RunFor(uint32_t ms) { return RunUntil([] { return false; }, ms); }

  // Resolves DEVICE (a slot 1-5, a serial, or a case-insensitive prefix of
  // the full name; empty: the first device of the kind). 0, or the exit code
  // after the error line.
  int Select(const std::string& which, Need need, Target& target);
  // Start(), Select() and, when `ready`, WaitReady(): what every command on
  // one device begins with. 0, or the exit code after the error line.
  int Open(const std::string& which, Need need, Target& target, bool ready = true,
           TapListener* also = nullptr);
  // The target still holds its slot.
  bool Present(const Target& target) const;
  // Waits until the target's worker thread has finished its start-up
  // sequence (the slot becomes Active). 0, or the exit code after the error.
  int WaitReady(const Target& target);
  // The refresh pass's step for newly ready devices: a slot whose worker
  // thread became active gets Active, its kind and a copy of the parameter
  // record. Returns how many slots became ready.
  int Refresh();
  // Slots that became ready so far, counted per slot.
  uint64_t ReadyCount(int slot) const;

  // Runs f on the first worker thread of the name while holding the lock of
  // the thread list; false when there is none.
  template <class F>
  bool WithThread(const std::string& name, F&& f) {
    kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
    if (list == nullptr) return false;
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
    for (kvad_hid::TKVAD_data_Thread* th : list->Items) {
      if (th != nullptr && th->Name_KVAD == name) {
        f(*th);
        return true;
      }
    }
    return false;
  }
  // A copy of the worker thread's parameter record (empty when none).
  kvad_hid::Tdate_kvad_parameter Parameter(const Target& target);

  kvad_hid::TForm_kvad_hid& Manager() { return *manager_; }
  ShortReplies& Replies() { return replies_; }
  // Every device on the bus that the known-device table names.
  std::vector<SeenDevice> Seen();
  // With --replay: the capture played to its end and the device left.
  bool ReplayFinished() const;
  // The error line for a target that left: "device unplugged", or the end
  // of the played capture. Returns the exit code (1, or 0 at the end of a
  // capture).
  int Gone(const std::string& what);

  std::ostream& err;

  // TapListener: short replies of the target; the extra listener (record).
  void Input(TapDevice& device, const uint8_t* data, size_t size) override;
  void Output(TapDevice& device, const uint8_t* report, size_t length) override;

 private:
  struct Backend;
  int Fail(int code, const std::string& message);
  std::string NoDeviceHint();

  GlobalOptions options_;
  const Hooks& hooks_;
  kvad_hid::QueueDispatcher ui_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<TapController> tap_;
  std::unique_ptr<kvad_hid::TForm_kvad_hid> manager_;
  TapListener* also_ = nullptr;
  TapDevice* target_device_ = nullptr;  // whose short replies are read
  bool target_platform_ = false;
  ShortReplies replies_;
  std::vector<uint64_t> ready_;
};

// "KVAD", "ToviKEY", "Bridge" (catalogue texts), "None".
std::string DeviceKindName(kvad_hid::TTypeHIDScales kind);
// The serial part of a full device name; empty when it has none.
std::string SerialOfName(const std::string& name);
// Writes "kvadctl: message" as one line and returns the code.
int Error(std::ostream& err, int code, const std::string& message);
// The same for a usage error, with a pointer to the help; returns 2.
int UsageError(std::ostream& err, const std::string& message);

}  // namespace kvadctl
