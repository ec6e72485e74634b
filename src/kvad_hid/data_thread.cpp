/*
 * Runs one worker thread per HID device, fed by the input callback and driven by flags the other
 * threads set. HidDataReceive appends a device's text and joystick reports to that thread's
 * buffers under the shared list lock, sets StrbufUSB_add and wakes it. Each loop pass first parses
 * the buffered input when that flag was set. Then, under the lock, it advances either a startup
 * sequence or one queued request, and it sends the resulting commands only after releasing the
 * lock. The sequence state lives in commands: N_itap is the step, N_pop the retry count, and
 * t_start and t_r measure time since the last send. Sequence steps move on when parsing publishes
 * version, calibration, sens/offset or channel results. Threads live in the process-wide list from
 * KVAD_data_Thread_Start until DestroyThreads removes and joins them.
 */
#include "kvad_hid/data_thread.h"

#include <chrono>
#include <memory>

#include "kvad_hid/device_names.h"
#include "kvad_hid/protocol.h"
#include "sistem_my/sistem_my.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kvad_hid {
namespace {

// One step below normal priority, best effort.
void LowerThreadPriority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // Priority is set per thread, through the kernel thread id.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  // getpriority can legitimately return -1, so errno is what tells an error apart. A higher nice
  // value means a lower priority.
  errno = 0;
  const int nice_value = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, nice_value + 1);
#endif
}

using Out = TKVAD_data_Thread::Outgoing;

}  // namespace

TKVAD_data_Thread::TKVAD_data_Thread(HidDevice* device, sistem_my::Clock& clock)
    : clock_(clock), list_(KVAD_data_Thread_list_Create()) {
  Dev = device;
  if (device != nullptr) {
    // A failing name lookup is caught, and construction goes on with the names set so far. The
    // type lookup below runs either way.
    try {
      Name_KVAD = HidDeviceName(*device);
      Name_KVAD_short = device->ProductName();
      parameter.Serial = std::string(sistem_my::Trim(device->SerialNumber()));
    } catch (...) {
      sistem_my::Caught();
    }
  }
  NameHIDScales = NameHIDScales_Find(Name_KVAD);
}

TKVAD_data_Thread::~TKVAD_data_Thread() {
  // The destructor blocks until Execute has returned.
  Terminate();
  WaitFor();
}

// ---- Input -----------------------------------------------------------------

void TKVAD_data_Thread::AppendText(std::string_view text) {
  if (text.empty()) return;
  // When no pass consumes the input, the oldest characters are dropped before appending, which
  // keeps the buffer bounded. Callers hold the list lock.
  if (StrbufUSB.size() > kStrbufUSB_Max) StrbufUSB.erase(0, kStrbufUSB_Drop);
  StrbufUSB.append(text);
}

void TKVAD_data_Thread::AppendJoystick(const TJoystickDataBuf_& report) {
  // Joystick reports are bounded the same way.
  if (StrbufUSB_Joystick.size() > kStrbufUSB_Joystick_Max) {
    StrbufUSB_Joystick.erase(StrbufUSB_Joystick.begin(),
                             StrbufUSB_Joystick.begin() + kStrbufUSB_Joystick_Drop);
  }
  StrbufUSB_Joystick.push_back(report);
}

void TKVAD_data_Thread::ClearInput() {
  // Startup steps clear the input so that replies to earlier commands cannot pass for the awaited
  // answer.
  StrbufUSB.clear();
  StrbufUSB_Joystick.clear();
}

// ---- One loop pass ---------------------------------------------------------

void TKVAD_data_Thread::Pass() {
  bool parse = false;
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(list_);
    // The flag is read and cleared under the lock. Input arriving later sets it again, so that
    // input is parsed in a later pass.
    parse = StrbufUSB_add;
    StrbufUSB_add = false;
  }
  if (parse) DataParse();

  // Up to two commands per pass. The platform startup's last step uses both.
  std::array<Outgoing, 2> out;
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(list_);
    commands.t = clock_.ticks();
    // Every waiting step compares t_r, the ticks since the last send.
    commands.t_r = sistem_my::TickDiff(commands.t, commands.t_start);
    if (commands.read_data_start) {
      const TTypeHIDScales type = NameHIDScales.TypeHID;
      if (type == TypeHIDToviKEY || type == TypeHIDUSB_RS232_Bridge) StartupStepReceiver(out);
      else StartupStepPlatform(out);
    } else {
      RequestStep(out);
    }
  }
  // The device is written with the lock released.
  for (const Outgoing& command : out) {
    if (command.kind != Out::None) Send(command);
  }
}

namespace {

// A waiting step: goes on to `next` once more than `ms` passed since t_start.
void WaitThen(TKVAD_data_Thread_commands& c, int64_t ms, int32_t next) {
  // The comparison is strict. With ms = 50, a t_r of exactly 50 waits another pass.
  if (c.t_r > ms) {
    c.N_pop = 0;
    c.N_itap = next;
  }
}

// Resend (one more retry, back to the sending step) or give up (next step).
void RetryOrGiveUp(TKVAD_data_Thread_commands& c, int32_t max_retries, int32_t send_step,
                   int32_t next_step) {
  // With max_retries 3, a command is sent at most 4 times before the sequence moves on.
  if (c.N_pop < max_retries) {
    ++c.N_pop;
    c.N_itap = send_step;
  } else {
    c.N_pop = 0;
    c.N_itap = next_step;
  }
}

// A step that waits for an answer: with it, on to `next`; without one after
// a second, resend (back to `send_step`) up to `max_retries` times, then give
// up. True when the answer came.
bool AwaitAnswer(TKVAD_data_Thread_commands& c, bool answered, int32_t max_retries,
                 int32_t send_step, int32_t next) {
  // On an answer the timer is not reset here. Callers that need it reset t_start themselves.
  if (answered) {
    c.N_pop = 0;
    c.N_itap = next;
    return true;
  }
  if (c.t_r > 1000) RetryOrGiveUp(c, max_retries, send_step, next);
  return false;
}

}  // namespace

void TKVAD_data_Thread::FinishSequence() {
  // Clearing read_data_start hands later passes to RequestStep.
  commands.N_pop = 0;
  commands.N_itap = PlatformStepWait;
  parameter.state_data = StreamNone;
  Active = true;
  commands.read_data_start = false;
}

void TKVAD_data_Thread::StartupStepPlatform(std::array<Outgoing, 2>& out) {
  TKVAD_data_Thread_commands& c = commands;
  Tdate_kvad_parameter& p = parameter;
  switch (c.N_itap) {
    case PlatformStepAskCalibration:
      // The limits return to ±500, so a limit that DeriveLimits cannot compute keeps this value.
      // The packet count and its record start afresh.
      p.Xmin = -500;
      p.Xmax = 500;
      p.Ymin = -500;
      p.Ymax = 500;
      p.chislo_pacetov = 0;
      var_.chislo_pacetov_str.clear();
      ClearInput();
      // This is the stream in use before startup, restored at its end.
      resume_mode = p.state_data;
      p.state_data = StreamNone;
      out[0].kind = Out::RDSERDATA;
      c.t_start = c.t;
      c.N_itap = PlatformStepAwaitCalibration;
      break;
    case PlatformStepAwaitCalibration:
      // If the step gives up instead, t_start still holds the last send, more than 1000 ticks ago,
      // so the 100-tick pause is already over.
      if (AwaitAnswer(c, p.chislo_pacetov >= 5, 3, PlatformStepAskCalibration, PlatformStepPause)) c.t_start = c.t;
      break;
    case PlatformStepPause:
      WaitThen(c, 100, PlatformStepAskVersion);
      break;
    case PlatformStepAskVersion:
      p.version.clear();
      p.revision.clear();
      p.podate.clear();
      p.poconfig.clear();
      kvadpodata_Clear(p.podata);
      ClearInput();
      p.state_data = StreamNone;
      out[0].kind = Out::VERS;
      c.t_start = c.t;
      c.N_itap = PlatformStepAwaitVersion;
      break;
    case PlatformStepAwaitVersion:
      AwaitAnswer(c, !p.version.empty(), 3, PlatformStepAskVersion, PlatformStepAskOffsets);
      break;
    case PlatformStepAskOffsets:
      // Any new SENSY update after this point counts as the answer.
      SENSY_N_reference = p.SENSY.N;
      ClearInput();
      p.state_data = StreamNone;
      out[0].kind = Out::SENSOSETREAD;
      c.t_start = c.t;
      c.N_itap = PlatformStepAwaitOffsets;
      break;
    case PlatformStepAwaitOffsets:
      AwaitAnswer(c, p.SENSY.N != SENSY_N_reference, 2, PlatformStepAskOffsets, PlatformStepStartStream);
      break;
    case PlatformStepStartStream:
      out[0].kind = Out::WEIGHT;
      // WEIGHT goes first. The second command is ADC only when the stream before startup was ADC.
      out[1].kind = resume_mode == StreamADC ? Out::ADC : Out::WEIGHT;
      FinishSequence();
      break;
    default:  // the first step, or a step out of range
      c.N_itap = PlatformStepWait;
      WaitThen(c, 50, PlatformStepAskCalibration);
      break;
  }
}

void TKVAD_data_Thread::StartupStepReceiver(std::array<Outgoing, 2>& out) {
  TKVAD_data_Thread_commands& c = commands;
  Tdate_kvad_parameter& p = parameter;
  switch (c.N_itap) {
    case ReceiverStepAskChannel:
      // The change stamps keep counting: readers wait on them.
      p.PAIRWriteErr.Value.clear();
      // Any new channel update after this point counts as the answer.
      PAIR_N_reference = p.PAIR.N;
      StrbufUSB.clear();
      p.state_data = StreamNone;
      // -1 means no acknowledgement has been seen yet.
      var_.OK_or_not = -1;
      out[0].kind = Out::PAIRRead;
      c.t_start = c.t;
      c.N_itap = ReceiverStepAwaitChannel;
      break;
    case ReceiverStepAwaitChannel:
      AwaitAnswer(c, p.PAIR.N != PAIR_N_reference, 2, ReceiverStepAskChannel, ReceiverStepDone);
      break;
    case ReceiverStepDone:
      var_.OK_or_not = -1;
      FinishSequence();
      break;
    default:  // the first step, or a step out of range
      c.N_itap = ReceiverStepWait;
      WaitThen(c, 50, ReceiverStepAskChannel);
      break;
  }
}

void TKVAD_data_Thread::RequestStep(std::array<Outgoing, 2>& out) {
  TKVAD_data_Thread_commands& c = commands;
  Tdate_kvad_parameter& p = parameter;
  Outgoing& o = out[0];
  if (!c.set_zero) {
    // With no zero pending, the zero phases start over at the next request.
    zero_sent_ = false;
    zero_resume_asked_ = false;
  }
  // Takes the request: clears its flag and the sequencing state. A stream
  // request taken while a zero is pending is the stream the zero resumes.
  const auto take = [&](bool& flag, Out::Kind kind) {
    flag = false;
    c.N_pop = 0;
    c.N_itap = PlatformStepWait;
    p.state_data = StreamNone;
    o.kind = kind;
    if (c.set_zero && (kind == Out::WEIGHT || kind == Out::ADC || kind == Out::GOJOY)) {
      // GOJOY maps to StreamNone, which phase 2 turns back into GOJOY.
      resume_mode = kind == Out::WEIGHT ? StreamWXY : kind == Out::ADC ? StreamADC : StreamNone;
      zero_resume_asked_ = true;
    }
  };
  // Only the first flag set in this chain is taken per pass. The others wait, and Pending keeps
  // the loop on the short pause meanwhile.
  if (c.get_wxy) {
    take(c.get_wxy, Out::WEIGHT);
  } else if (c.get_ADC) {
    take(c.get_ADC, Out::ADC);
  } else if (c.get_joystick) {
    take(c.get_joystick, Out::GOJOY);
  } else if (c.set_sensitivity) {
    take(c.set_sensitivity, Out::MOMDIV);
    o.value = c.sensitivity;
  } else if (c.OSETX_Set) {
    take(c.OSETX_Set, Out::OSETX);
    o.value = c.OSETX;
  } else if (c.OSETY_Set) {
    take(c.OSETY_Set, Out::OSETY);
    o.value = c.OSETY;
  } else if (c.SENSX_Set) {
    take(c.SENSX_Set, Out::SENSX);
    o.value = c.SENSX;
  } else if (c.SENSY_Set) {
    take(c.SENSY_Set, Out::SENSY);
    o.value = c.SENSY;
  } else if (c.SENSOSETREAD_Set) {
    take(c.SENSOSETREAD_Set, Out::SENSOSETREAD);
  } else if (c.SENSOSETSAVE_Set) {
    take(c.SENSOSETSAVE_Set, Out::SENSOSETSAVE);
  } else if (c.SENSOSETREST_Set) {
    take(c.SENSOSETREST_Set, Out::SENSOSETREST);
  } else if (c.PAIRRead_Set) {
    take(c.PAIRRead_Set, Out::PAIRRead);
    var_.OK_or_not = -1;
    // PublishReceiver compares this status against its replies.
    p.PAIRWriteErr.Value = "Read";
  } else if (c.PAIRWrite_Set) {
    take(c.PAIRWrite_Set, Out::PAIRWrite);
    var_.OK_or_not = -1;
    p.PAIRWriteErr.Value = "Error";
    o.number = c.PAIR;
  } else if (c.HidComand_Set) {
    take(c.HidComand_Set, Out::Text);
    o.text = c.HidComand;
  } else if (c.set_zero) {
    // Zero once per request: a request taken in between does not restart it.
    if (!zero_sent_) {  // phase 1: send the zero command
      c.N_pop = 0;
      c.N_itap = ZeroStepSent;
      var_.OK_or_not = -1;
      // A stream request taken while this zero was pending decides the resume. Otherwise the
      // current stream does.
      if (!zero_resume_asked_) resume_mode = p.state_data;
      p.state_data = StreamNone;
      c.t_start = c.t;
      zero_sent_ = true;
      o.kind = Out::ZERO;
    } else if (var_.OK_or_not != -1 || c.t_r > 400) {  // phase 2: resume the stream
      c.set_zero = false;
      c.N_itap = PlatformStepWait;
      c.N_pop = 0;
      var_.OK_or_not = -1;
      p.state_data = StreamNone;
      zero_sent_ = false;
      zero_resume_asked_ = false;
      o.kind = resume_mode == StreamWXY ? Out::WEIGHT : resume_mode == StreamADC ? Out::ADC : Out::GOJOY;
    }
  }
}

void TKVAD_data_Thread::Send(const Outgoing& command) {
  // Runs without the lock, with Dev read once.
  HidDevice* d = Dev;
  switch (command.kind) {
    case Out::None: break;
    case Out::ADC: Com_ADC(d); break;
    case Out::WEIGHT: Com_WEIGHT(d); break;
    case Out::ZERO: Com_ZERO(d); break;
    case Out::GOJOY: Com_GOJOY(d); break;
    case Out::RDSERDATA: Com_RDSERDATA(d); break;
    case Out::VERS: Com_VERS(d); break;
    case Out::MOMDIV: Com_MOMDIV(d, command.value); break;
    case Out::OSETX: Com_OSETX(d, command.value); break;
    case Out::OSETY: Com_OSETY(d, command.value); break;
    case Out::SENSX: Com_SENSX(d, command.value); break;
    case Out::SENSY: Com_SENSY(d, command.value); break;
    case Out::SENSOSETREAD: Com_SENSOSETREAD(d); break;
    case Out::SENSOSETSAVE: Com_SENSOSETSAVE(d); break;
    case Out::SENSOSETREST: Com_SENSOSETREST(d); break;
    case Out::PAIRRead: Com_PAIRRead(d); break;
    case Out::PAIRWrite: Com_PAIRWrite(d, command.number); break;
    // The text goes out with one NUL byte in front.
    case Out::Text: HidWriteText(d, std::string(1, '\0') + command.text); break;
  }
}

bool TKVAD_data_Thread::Pending() const {
  const TKVAD_data_Thread_commands& c = commands;
  // Callers hold the list lock.
  return StrbufUSB_add || c.read_data_start || c.get_wxy || c.get_ADC || c.get_joystick ||
         c.set_zero || c.set_sensitivity || c.HidComand_Set || c.OSETX_Set || c.OSETY_Set ||
         c.SENSX_Set || c.SENSY_Set || c.SENSOSETREAD_Set || c.SENSOSETSAVE_Set ||
         c.SENSOSETREST_Set || c.PAIRRead_Set || c.PAIRWrite_Set;
}

// ---- The loop --------------------------------------------------------------

void TKVAD_data_Thread::Execute() {
  LowerThreadPriority();
  while (!Terminated()) {
    // Starting true means an exception in the pass leads to the short pause.
    bool pending = true;
    try {
      Pass();
      std::lock_guard<TKVAD_data_Thread_list> lock(list_);
      pending = Pending();
    } catch (...) {
      sistem_my::Caught();
    }
    std::unique_lock<std::mutex> lock(wake_mu_);
    // Wake or Terminate ends the wait early. A wake that came during the pass has already set
    // wake_, so the next wait returns at once.
    wake_cv_.wait_for(lock, std::chrono::milliseconds(pending ? kPauseBusyMs : kPauseIdleMs),
                      [this] { return wake_ || Terminated(); });
    wake_ = false;
  }
}

void TKVAD_data_Thread::Start() {
  // A second Start is ignored.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void TKVAD_data_Thread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  // Wake keeps the loop from sleeping through the rest of its pause.
  Wake();
}

void TKVAD_data_Thread::WaitFor() {
  // A thread cannot join itself, so the join is skipped when called from the worker.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TKVAD_data_Thread::Wake() {
  {
    std::lock_guard<std::mutex> lock(wake_mu_);
    // Setting wake_ under the mutex keeps the waiting thread from missing it between its check and
    // its sleep.
    wake_ = true;
  }
  wake_cv_.notify_one();
}

// ---- The thread list and the input handler ---------------------------------

TKVAD_data_Thread_list* KVAD_data_Thread_list = nullptr;

TKVAD_data_Thread_list& KVAD_data_Thread_list_Create() {
  // The list is created once. The global pointer is set on first use, and until then
  // HidDataReceive drops all input.
  static TKVAD_data_Thread_list list;
  if (KVAD_data_Thread_list == nullptr) KVAD_data_Thread_list = &list;
  return list;
}

void HidDataReceive(HidDevice& device, const uint8_t* data, size_t size) {
  try {
    TKVAD_data_Thread_list* list = KVAD_data_Thread_list;
    if (list == nullptr) return;
    // The report is split before the lock is taken.
    const HidInputReport report = SplitInputReport(data, size);
    std::lock_guard<TKVAD_data_Thread_list> lock(*list);
    for (TKVAD_data_Thread* th : list->Items) {
      if (th == nullptr || th->Dev != &device) continue;
      switch (th->NameHIDScales.TypeHID) {
        case TypeHIDKVAD:
          th->AppendText(report.PlatformText);
          th->AppendJoystick(report.Joystick);
          break;
        case TypeHIDToviKEY:
          th->AppendText(report.ReceiverText);
          break;
        default:
          // Other device types get neither the flag nor a wake.
          continue;
      }
      th->StrbufUSB_add = true;
      th->Wake();
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

void KVAD_data_Thread_Start(HidDevice* device) {
  try {
    if (device == nullptr) return;
    TKVAD_data_Thread_list& list = KVAD_data_Thread_list_Create();
    std::lock_guard<TKVAD_data_Thread_list> lock(list);
    for (TKVAD_data_Thread* th : list.Items) {
      // At most one thread is created per device.
      if (th != nullptr && th->Dev == device) return;
    }
    auto th = std::make_unique<TKVAD_data_Thread>(device);
    list.Items.reserve(list.Items.size() + 1);  // the append below cannot fail
    // Until the append succeeds, unique_ptr still owns the thread. Its first pass locks this list,
    // so it waits until this function returns.
    th->Start();
    list.Items.push_back(th.release());
  } catch (...) {
    sistem_my::Caught();
  }
}

namespace {

// Takes every thread that `match` selects out of the list, then, with the
// lock released so that each thread can finish its pass, terminates, waits
// for and deletes each.
template <class Match>
void DestroyThreads(Match match) {
  std::vector<TKVAD_data_Thread*> removed;
  try {
    TKVAD_data_Thread_list* list = KVAD_data_Thread_list;
    if (list == nullptr) return;
    std::lock_guard<TKVAD_data_Thread_list> lock(*list);
    removed.reserve(list->Items.size());  // nothing below can fail
    // Removal happens under the lock, so HidDataReceive no longer finds these threads.
    std::erase_if(list->Items, [&](TKVAD_data_Thread* th) {
      if (th == nullptr || !match(*th)) return false;
      removed.push_back(th);
      return true;
    });
  } catch (...) {
    sistem_my::Caught();
  }
  // All threads are told to stop first, so they finish in parallel. The lock is already released,
  // since each thread's pass takes it.
  for (TKVAD_data_Thread* th : removed) th->Terminate();
  for (TKVAD_data_Thread* th : removed) delete th;  // waits for the loop
}

}  // namespace

void KVAD_data_Thread_destroy(std::string_view name) {
  // An empty name matches every thread.
  DestroyThreads([name](const TKVAD_data_Thread& th) { return name.empty() || th.Name_KVAD == name; });
}

void KVAD_data_Thread_destroy(const HidDevice* device) {
  // Every thread of that device is destroyed.
  DestroyThreads([device](const TKVAD_data_Thread& th) { return th.Dev == device; });
}

}  // namespace kvad_hid
