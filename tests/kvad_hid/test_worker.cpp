// The worker thread driven pass by pass on a fake clock against a scripted
// fake device: start-up sequences, retries, requests and the zero request.
#include <gtest/gtest.h>

#include "kvad_test_support.h"

namespace kvad_test {
namespace {

// Each constant is the exact line the worker sends, as the fake device records it, so the tests
// compare dev.Lines() against them directly.
const std::string kRdSerData = "$00RDSERDATA1E";
const std::string kVers = "$00VERSC4";
const std::string kWeight = "$00WEIGHT4C";
const std::string kAdc = "#0001E4";
const std::string kZero = "$00ZEROC4";
const std::string kGoJoy = "$00GOJOY0C";

// A platform that answers the start-up requests (and zero, when asked to).
std::function<std::string(const std::string&)> Platform(bool answer_zero = true,
                                                        bool only_four_packets = false) {
  // The flags are captured by value, so each responder keeps the behaviour it was made with; any
  // line not matched below gets an empty string back.
  return [=](const std::string& line) -> std::string {
    if (line == kRdSerData) {
      const std::string all = CalibrationPackets();
      // With only_four_packets the calibration answer is cut after the fourth '\r'. The loop
      // leaves at one past that terminator, so substr keeps four whole packets and the worker sees
      // its calibration data incomplete.
      if (!only_four_packets) return all;
      size_t at = 0;
      for (int i = 0; i < 4; ++i) at = all.find('\r', at) + 1;
      return all.substr(0, at);
    }
    if (line == kVers) return VersionLine("010223", "1.234", "BF1B000", '2');
    if (line == "SENSOSETREAD") return SensOsetLine(15000, 12500, -125000, 5000);
    // The zero request is acknowledged with a single '!' only when answer_zero is set; otherwise
    // it goes unanswered, like every unknown line.
    if (line == kZero && answer_zero) return ShortReply('!');
    return "";
  };
}

// Adds helpers on top of WorkerFixture's fake clock, fake device and worker thread th.
class Worker : public WorkerFixture {
 protected:
  // An active platform whose start-up lines are forgotten.
  void ActivePlatform(bool answer_zero = true) {
    Make();
    dev.responder = Platform(answer_zero);
    RunUntilActive();
    ASSERT_TRUE(th->Active);
    // The start-up lines are cleared so later expectations on dev.Lines() hold only what the test
    // itself caused.
    dev.ClearLines();
  }
  void SetState(int32_t state) {
    // state_data is written under the thread list's lock, the same guard the tests take elsewhere
    // before touching shared thread data.
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    th->parameter.state_data = state;
  }
};

TEST_F(Worker, PlatformStartUp) {
  Make();
  dev.responder = Platform();
  // Before any pass, Serial holds the serial from the HID listing; after start-up it is replaced
  // by the one in the calibration data (checked below as "00001234").
  EXPECT_EQ(th->parameter.Serial, "0042");
  EXPECT_EQ(th->Name_KVAD, "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=0042)");
  EXPECT_EQ(th->Name_KVAD_short, "Tovi KVAD_01 HID");
  EXPECT_EQ(th->NameHIDScales.TypeHID, TypeHIDKVAD);
  const uint32_t elapsed = RunUntilActive();
  EXPECT_LT(elapsed, 200u);  // every answer came at once: no retries
  // A platform that answers everything runs calibration, version and sensitivity/offset reads once
  // each, and the sequence ends with two load requests.
  EXPECT_EQ(dev.Lines(), (std::vector<std::string>{kRdSerData, kVers, "SENSOSETREAD", kWeight, kWeight}));
  const Tdate_kvad_parameter& p = th->parameter;
  EXPECT_EQ(p.chislo_pacetov, 8);
  EXPECT_EQ(p.Xmax, 120);
  EXPECT_EQ(p.Ymin, -113);
  EXPECT_EQ(p.Serial, "00001234");
  EXPECT_EQ(p.version, "1.234");
  EXPECT_EQ(p.revision, "2");
  EXPECT_EQ(p.podata.Model, 11);
  EXPECT_FALSE(p.podata.OP_old);
  EXPECT_EQ(p.SENSX.Value, 150);
  EXPECT_EQ(p.SENSY.N, 1);
  EXPECT_EQ(p.OSETX.Value, -12.5L);
  // N_itap back at 0 and read_data_start cleared show that the sequence has finished, not merely
  // paused.
  EXPECT_EQ(th->commands.N_itap, 0);
  EXPECT_FALSE(th->commands.read_data_start);
}

// With no answers, the calibration and version reads are tried four times each and the
// sensitivity/offset read three times. The whole sequence lasts about 11 s, and the parameters
// fall back to the ±500 limits, an empty version and OP_old set.
TEST_F(Worker, SilentPlatformGivesUpAfterRetries) {
  Make();
  const uint32_t elapsed = RunUntilActive();
  EXPECT_GE(elapsed, 10500u);
  EXPECT_LE(elapsed, 11500u);
  EXPECT_EQ(dev.Count(kRdSerData), 4u);
  EXPECT_EQ(dev.Count(kVers), 4u);
  EXPECT_EQ(dev.Count("SENSOSETREAD"), 3u);
  EXPECT_EQ(dev.Lines().back(), kWeight);
  EXPECT_EQ(dev.Count(kWeight), 2u);
  const Tdate_kvad_parameter& p = th->parameter;
  EXPECT_EQ(p.Xmin, -500);
  EXPECT_EQ(p.Xmax, 500);
  EXPECT_EQ(p.Ymin, -500);
  EXPECT_EQ(p.Ymax, 500);
  EXPECT_EQ(p.version, "");
  EXPECT_EQ(p.chislo_pacetov, 0);
  EXPECT_TRUE(p.podata.OP_old);
}

// Four packets of eight are not enough, so calibration is asked for four times. The version is
// answered on the first try, and Xmax keeps its fallback of 500 because the calibration never
// completed.
TEST_F(Worker, IncompleteCalibrationIsRequestedFourTimes) {
  Make();
  dev.responder = Platform(true, true);
  RunUntilActive();
  EXPECT_EQ(dev.Count(kRdSerData), 4u);
  EXPECT_EQ(dev.Count(kVers), 1u);
  EXPECT_EQ(th->parameter.version, "1.234");
  EXPECT_EQ(th->parameter.Xmax, 500);
}

TEST_F(Worker, StartUpResumesTheAdcStream) {
  ActivePlatform();
  // An ADC line arriving while active switches state_data to 2. When the start-up sequence runs
  // again, it ends with the ADC request instead of a second load request and sets resume_mode to
  // 2.
  DeliverPlatform(dev, AdcLine(1, 2, 3, 4));
  Step();
  ASSERT_EQ(th->parameter.state_data, 2);
  Request([](auto& c) { c.read_data_start = true; });
  RunUntilActive();  // still Active: the sequence runs to its end
  while (th->commands.read_data_start) Step();
  EXPECT_EQ(dev.Lines(), (std::vector<std::string>{kRdSerData, kVers, "SENSOSETREAD", kWeight, kAdc}));
  EXPECT_EQ(th->resume_mode, 2);
}

// Every request flag is raised at once, and each pass sends exactly one command, highest priority
// first: load, ADC, joystick, sensitivity, offsets, sensitivities, offset read/save/restore,
// pairing read then write, the raw command, and zero last.
TEST_F(Worker, RequestsOnePerPassInPriorityOrder) {
  ActivePlatform();
  Request([](TKVAD_data_Thread_commands& c) {
    c.set_zero = true;
    c.HidComand = "ADCFLT08193\r";
    c.HidComand_Set = true;
    c.PAIR = 7;
    c.PAIRWrite_Set = true;
    c.PAIRRead_Set = true;
    c.SENSOSETREST_Set = true;
    c.SENSOSETSAVE_Set = true;
    c.SENSOSETREAD_Set = true;
    c.SENSY = 99.999L;
    c.SENSY_Set = true;
    c.SENSX = 150;
    c.SENSX_Set = true;
    c.OSETY = 1;
    c.OSETY_Set = true;
    c.OSETX = -12.5L;
    c.OSETX_Set = true;
    c.sensitivity = 0.5L;
    c.set_sensitivity = true;
    c.get_joystick = true;
    c.get_ADC = true;
    c.get_wxy = true;
  });
  // Number formatting, traced: SENSX 150 goes out as +00015000 and OSETX -12.5 as -00125000, the
  // same scales the start-up SensOsetLine arguments use. SENSY 99.999 times 100 is 9999.9, which
  // rounds to +00010000. The raw command is recorded without its trailing '\r'.
  const std::vector<std::string> expected = {
      kWeight,          kAdc,           kGoJoy,         "MOMDIV00500000", "OSETX-00125000",
      "OSETY+00010000", "SENSX+00015000", "SENSY+00010000", "SENSOSETREAD",   "SENSOSETSAVE",
      "SENSOSETREST",   "PAIR ?",       "PAIR 7 ",      "ADCFLT08193",    kZero};
  for (size_t i = 0; i < expected.size(); ++i) {
    Step();
    ASSERT_EQ(dev.Lines().size(), i + 1) << "one command per pass";
    // This platform never answers pairing commands, so the read leaves PAIRWriteErr at "Read" and
    // the write leaves it at "Error". Its N stays 0 (checked after the loop).
    if (expected[i] == "PAIR ?") {
      EXPECT_EQ(th->parameter.PAIRWriteErr.Value, "Read");
    }
    if (expected[i] == "PAIR 7 ") {
      EXPECT_EQ(th->parameter.PAIRWriteErr.Value, "Error");
    }
  }
  EXPECT_EQ(dev.Lines(), expected);
  EXPECT_EQ(th->parameter.PAIRWriteErr.N, 0);
  Step();  // the "!" to the zero command arrives: no stream ran, so joystick mode
  EXPECT_EQ(dev.Lines().back(), kGoJoy);
  EXPECT_FALSE(th->commands.set_zero);
  // Once the queue is empty, five more passes send nothing.
  Steps(5);
  EXPECT_EQ(dev.Lines().size(), expected.size() + 1);
}

TEST_F(Worker, ZeroRequestResumesThePreviousStream) {
  struct Case {
    const char* name;
    bool answered;
    int32_t state;
    std::string resumed;
  };
  // An answered zero finishes on the next pass. An unanswered one waits just over 400 ms. Either
  // way the worker then resumes the stream state_data held before the zero: load for 1, ADC for 2,
  // joystick for 0.
  const std::vector<Case> cases = {
      {"answered, load stream", true, 1, kWeight},
      {"unanswered, ADC stream", false, 2, kAdc},
      {"unanswered, no stream", false, 0, kGoJoy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivePlatform(c.answered);
    SetState(c.state);
    Request([](auto& cmd) { cmd.set_zero = true; });
    Step();
    ASSERT_EQ(dev.Lines(), std::vector<std::string>{kZero});
    // Sending the zero clears state_data at once; the stream to resume is kept elsewhere.
    EXPECT_EQ(th->parameter.state_data, 0);
    if (c.answered) {
      Step();  // the acknowledgement arrives with this pass
    } else {
      Step(400);  // 400 ms are not yet enough
      EXPECT_EQ(dev.Lines().size(), 1u);
      Step(1);
    }
    EXPECT_EQ(dev.Lines(), (std::vector<std::string>{kZero, c.resumed}));
    EXPECT_FALSE(th->commands.set_zero);
    // OK_or_not ends at -1 in all three cases, whether or not the '!' came.
    EXPECT_EQ(th->var_.OK_or_not, -1);
  }
}

// A request taken while a zero waits for its answer neither zeroes again nor
// loses the stream: the zero resumes the stream the interrupting request
// asked for, or the one the user was in.
TEST_F(Worker, RequestDuringZeroZeroesOnceAndKeepsTheStream) {
  // The zero is left unanswered so it is still waiting when the second request is taken 100 ms
  // later. The extra 300 ms then runs out the zero's wait, and the worker sends the stream to
  // resume.
  struct Case {
    const char* name;
    int32_t state;
    void (*interrupt)(TKVAD_data_Thread_commands&);
    // The line the interrupting request sends while the zero waits.
    std::string sent;  // by the interrupting request
    // The line sent when the zero's wait ends. A stream request replaces the stream to resume,
    // while the offset read leaves the ADC stream the user was in.
    std::string resumed;
  };
  const std::vector<Case> cases = {
      {"ADC asked in a load stream", 1, [](auto& c) { c.get_ADC = true; }, kAdc, kAdc},
      {"load asked in a load stream", 1, [](auto& c) { c.get_wxy = true; }, kWeight, kWeight},
      {"joystick asked in an ADC stream", 2, [](auto& c) { c.get_joystick = true; }, kGoJoy, kGoJoy},
      {"offsets read in an ADC stream", 2, [](auto& c) { c.SENSOSETREAD_Set = true; }, "SENSOSETREAD", kAdc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivePlatform(false);
    SetState(c.state);
    Request([](auto& cmd) { cmd.set_zero = true; });
    Step();
    Step(100);
    Request(c.interrupt);
    Step();
    Steps(5);
    EXPECT_EQ(dev.Lines(), (std::vector<std::string>{kZero, c.sent}));
    EXPECT_TRUE(th->commands.set_zero);
    Step(300);
    EXPECT_EQ(dev.Lines(), (std::vector<std::string>{kZero, c.sent, c.resumed}));
    EXPECT_FALSE(th->commands.set_zero);
    // The next press zeroes again.
    Request([](auto& cmd) { cmd.set_zero = true; });
    Step();
    EXPECT_EQ(dev.Lines().back(), kZero);
    // 401 ms is just past the unanswered zero's wait, which clears set_zero for the second press
    // as well.
    Step(401);
    EXPECT_FALSE(th->commands.set_zero);
  }
}

// A start-up sequence run again keeps the change stamps counting, so a reader
// that saw a value before sees the next one as new.
TEST_F(Worker, StartUpAgainKeepsChangeStampsCounting) {
  // For both device kinds the start-up sequence is run twice, and each change stamp N must reach 2
  // rather than restart at 1.
  for (const bool receiver : {false, true}) {
    SCOPED_TRACE(receiver ? "receiver" : "platform");
    // The product name passed to Make decides which start-up sequence the worker runs.
    Make(receiver ? "ToviKEY" : "Tovi KVAD_01 HID");
    if (receiver) {
      dev.responder = [](const std::string& line) {
        return line == "PAIR ?" ? std::string("PAIR 7\r") : std::string();
      };
    } else {
      dev.responder = Platform();
    }
    RunUntilActive();
    ASSERT_TRUE(th->Active);
    Request([](auto& c) { c.read_data_start = true; });
    while (th->commands.read_data_start) Step();
    const Tdate_kvad_parameter& p = th->parameter;
    if (receiver) {
      EXPECT_EQ(p.PAIR.N, 2);
      EXPECT_EQ(p.PAIR.Value, 7);
      EXPECT_EQ(dev.Count("PAIR ?"), 2u);
    } else {
      EXPECT_EQ(p.SENSX.N, 2);
      EXPECT_EQ(p.SENSY.N, 2);
      EXPECT_EQ(dev.Count("SENSOSETREAD"), 2u);  // answered at once, not retried
    }
  }
}

// A receiver's start-up is one pairing read. Answered at once, it finishes in under 100 ms and
// leaves N at 1 and OK_or_not at -1.
TEST_F(Worker, ReceiverStartUp) {
  Make("ToviKEY");
  ASSERT_EQ(th->NameHIDScales.TypeHID, TypeHIDToviKEY);
  dev.responder = [](const std::string& line) {
    return line == "PAIR ?" ? std::string("PAIR 7\r") : std::string();
  };
  EXPECT_LT(RunUntilActive(), 100u);
  EXPECT_EQ(dev.Lines(), std::vector<std::string>{"PAIR ?"});
  EXPECT_EQ(th->parameter.PAIR.Value, 7);
  EXPECT_EQ(th->parameter.PAIR.N, 1);
  EXPECT_EQ(th->var_.OK_or_not, -1);

  // A channel change: acknowledged, then reported.
  dev.ClearLines();
  dev.responder = [](const std::string& line) {
    // The write's answer is two lines, the acknowledgement and the new channel. It takes two
    // passes, and it sets PAIRWriteErr to "ok", PAIR to 5 and OK_or_not to 1.
    return line == "PAIR 5 " ? std::string("ok\rPAIR 5\r") : std::string();
  };
  Request([](auto& c) {
    c.PAIR = 5;
    c.PAIRWrite_Set = true;
  });
  Steps(2);
  EXPECT_EQ(dev.Lines(), std::vector<std::string>{"PAIR 5 "});
  EXPECT_EQ(th->parameter.PAIR.Value, 5);
  EXPECT_EQ(th->parameter.PAIRWriteErr.Value, "ok");
  EXPECT_EQ(th->parameter.PAIRWriteErr.N, 1);
  EXPECT_EQ(th->var_.OK_or_not, 1);
}

// A bridge runs the same pairing read as a receiver; unanswered, it is tried three times over
// about 3 s, and PAIR.N stays 0.
TEST_F(Worker, SilentReceiverAndBridgeGiveUp) {
  for (const char* product : {"ToviKEY", "USB-RS232 Bridge"}) {
    Make(product);
    const uint32_t elapsed = RunUntilActive();
    EXPECT_GE(elapsed, 3000u) << product;
    EXPECT_LE(elapsed, 3200u) << product;
    EXPECT_EQ(dev.Count("PAIR ?"), 3u) << product;
    EXPECT_EQ(th->parameter.PAIR.N, 0);
    dev.ClearLines();
  }
}

// A product name missing from the name table leaves NameHIDScales at its default and falls back to
// the platform sequence, shown here by its four calibration attempts.
TEST_F(Worker, UnknownDeviceRunsThePlatformSequence) {
  Make("Something else");
  EXPECT_EQ(th->NameHIDScales, TNameHIDScales{});
  RunUntilActive();
  EXPECT_EQ(dev.Count(kRdSerData), 4u);
}

TEST_F(Worker, TickWrapDoesNotStallASequence) {
  // The tick counter starts 300 ticks before the 32-bit wrap. The silent sequence must still end
  // within the same bound as the unwrapped one, so elapsed-time checks have to work across the
  // wrap.
  clock.set_ticks(0xFFFFFFFFu - 300);
  Make();
  const uint32_t elapsed = RunUntilActive();
  EXPECT_LE(elapsed, 11500u);
}

}  // namespace
}  // namespace kvad_test
