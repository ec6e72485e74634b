// Every device command against the simulated devices, run in-process with
// real worker threads. The process clock runs a few times faster than real
// time (KVADCTL_TEST_SCALE, default 4), so the device's waits and kvadctl's
// bounded waits keep their proportions while the suite stays short; times
// below are on that clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "kvad_hid/sim/sim.h"
#include "kvadctl_test.h"

namespace {

using namespace kvadctl_test;
using kvad_hid::sim::SimController;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Devices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One clock serves the whole suite through static state; TearDownTestSuite clears it from
    // sistem_my before deleting it.
    clock_ = new ScaledClock(TestScale());
    sistem_my::SetClock(clock_);
  }
  static void TearDownTestSuite() {
    sistem_my::SetClock(nullptr);
    delete clock_;
  }
  void SetUp() override { dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

  // kvadctl with the simulated devices and this test's settings folder.
  Result Sim(std::vector<std::string> args, const kvadctl::Hooks& hooks = {}) {
    // Each call gets the simulation and this test's settings folder ahead of the command's own
    // arguments.
    args.insert(args.begin(), {"--simulate", "--config-dir", dir_});
    return Kvadctl(args, hooks);
  }
  Result Replay(const std::string& capture, std::vector<std::string> args) {
    // The capture is played as the device instead of the simulation; no hooks are passed.
    args.insert(args.begin(), {"--replay", capture, "--config-dir", dir_});
    return Kvadctl(args);
  }
  // Hooks that plug the devices `plug` gives into the simulation and keep
  // the controller for on_ready.
  kvadctl::Hooks Plug(std::function<void(SimController&)> plug, std::function<void(SimController&)> ready = {}) {
    kvadctl::Hooks h;
    // sim_ is set when kvadctl builds its simulation and is read later by on_ready; it points at a
    // controller that lives only during that Kvadctl call.
    h.simulate = [this, plug](SimController& sim) {
      sim_ = &sim;
      plug(sim);
    };
    // on_ready is left empty unless a ready function is given.
    if (ready) h.on_ready = [this, ready] { ready(*sim_); };
    return h;
  }
  static kvad_hid::sim::PlatformConfig Rate(int hz) {
    kvad_hid::sim::PlatformConfig c;
    c.rate_hz = hz;
    return c;
  }

  static ScaledClock* clock_;
  std::string dir_;
  SimController* sim_ = nullptr;
};

ScaledClock* Devices::clock_ = nullptr;

// ---- list, info, selection -------------------------------------------------

TEST_F(Devices, ListShowsTheSlotsThenTheDevicesNotOpenedWithTheReason) {
  const auto hooks = Plug([](SimController& sim) {
    // Six platforms and one bridge. Five slots take platforms 1 to 5, the sixth is listed as "no
    // free slot" and the bridge as a disabled entry, giving seven lines.
    for (int i = 0; i < 6; ++i) sim.PlugPlatform();
    sim.PlugBridge();
  });
  Result r = Sim({"list"}, hooks);
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "1\tKVAD\t10000001\tTovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000001)");
  EXPECT_THAT(lines[4], StartsWith("5\tKVAD\t10000005\t"));
  EXPECT_EQ(lines[5], "-\tKVAD\t10000006\tTovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000006)"
                      "\tnot opened: no free slot");
  EXPECT_EQ(lines[6], "-\tBridge\t30000001\tUSB-RS232 Bridge (VID=1A2B PID=000E Serial=30000001)"
                      "\tnot opened: disabled entry");

  // The known-device table comes from Parametrs.ini, as in the GUI.
  WriteFile(dir_ + "/Parametrs.ini", "[NameHIDScales]\r\nEnabled3=1\r\n");
  r = Sim({"list"}, Plug([](SimController& sim) { sim.PlugBridge(); }));
  EXPECT_EQ(r.out, "1\tBridge\t30000001\tUSB-RS232 Bridge (VID=1A2B PID=000E Serial=30000001)\n");
}

TEST_F(Devices, InfoOfAPlatformAndAReceiver) {
  // Without hooks the default simulation is used: here slot 1 holds the platform and slot 2 the
  // receiver.
  Result r = Sim({"info"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"slot: 1", "kind: KVAD", "serial: 10000001", "version: 02.15", "revision: 3",
                           "date: 15.03.2024", "configuration: BF10000", "adc: bipolar", "sensors: forward",
                           "ranges: 1", "limits: X -200 .. 200 mm, Y -150 .. 150 mm", "calibration packets: 8",
                           "OSETX: 0", "SENSY: 100", "dropped reports: 0", "caught errors: "}) {
    // A line ending in a space, "caught errors: ", is matched without a newline, since text may
    // follow it.
    EXPECT_THAT(r.out, HasSubstr(std::string(line) + (std::string_view(line).ends_with(' ') ? "" : "\n")));
  }
  r = Sim({"info", "--json"});
  EXPECT_THAT(r.out, HasSubstr("{\"slot\":1,\"kind\":\"platform\",\"name\":"));
  EXPECT_THAT(r.out, HasSubstr("\"version\":\"02.15\",\"revision\":\"3\""));
  EXPECT_THAT(r.out, HasSubstr("\"Xmin\":-200,\"Xmax\":200,\"Ymin\":-150,\"Ymax\":150,\"calibration_packets\":8"));
  r = Sim({"info", "2", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\"slot\":2,\"kind\":\"receiver\",\"name\":\"ToviKEY (VID=1A2B PID=000D Serial=20000001)\","
                   "\"serial\":\"20000001\",\"channel\":3,\"dropped_reports\":0}\n");
}

TEST_F(Devices, DeviceIsASlotASerialOrANamePrefix) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;  // in standard output for 0, else in the error line
  };
  // Serials and slots must match exactly, while names match as a case-insensitive prefix. "tovi"
  // fits both devices and exits with 2; unknown slots or names and a device of the wrong kind exit
  // with 3.
  const Case cases[] = {
      {{"info"}, 0, "kind: KVAD"},
      {{"info", "2"}, 0, "kind: ToviKEY"},
      {{"info", "20000001"}, 0, "kind: ToviKEY"},
      {{"info", "TOVI kvad"}, 0, "kind: KVAD"},
      {{"info", "tovikey"}, 0, "kind: ToviKEY"},
      {{"info", "tovi"}, 2, "matches 2 devices"},
      {{"info", "4"}, 3, "slot 4 holds no device"},
      {{"info", "nothing"}, 3, "no such device: nothing"},
      {{"zero", "2"}, 3, "holds a ToviKEY device, not a platform"},
      {{"pair", "1"}, 3, "not a receiver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Sim(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(c.code == 0 ? r.out : r.err, HasSubstr(c.text));
  }
  // A hook that plugs nothing leaves no platform for zero.
  const Result r = Sim({"zero"}, Plug([](SimController&) {}));
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "kvadctl: no platform found\n");
}

TEST_F(Devices, SilentAndVanishingDevicesEndWithinTheBoundedWaits) {
  // A silent platform finishes its start-up after its retries (about 11 s).
  Result r = Sim({"info"}, Plug([](SimController& sim) { sim.SetFaults(sim.PlugPlatform(), {.silent = true}); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("version: \n"));
  EXPECT_EQ(r.err, "kvadctl: the platform did not report its firmware\n");
  // The silent platform's start-up ends after its retries, about 11 s on the scaled clock, and the
  // run must end within 14 s.
  EXPECT_LT(r.ms, 13000u + 1000u);

  r = Sim({"info"}, Plug([](SimController& sim) {
    const auto id = sim.PlugPlatform();
    sim.SetFaults(id, {.silent = true});  // a start-up of 11 s
    // Unplugged 500 ms into an 11 s start-up; the run ends with the unplug error rather than the
    // firmware error.
    sim.UnplugAfter(id, 500);
  }));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kvadctl: device unplugged during its start-up\n");

  // Falls silent after the start-up: no acknowledgement of the zero request.
  r = Sim({"zero"}, Plug([](SimController& sim) { sim.PlugPlatform(); },
                         [](SimController& sim) { sim.SetFaults(1, {.silent = true}); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kvadctl: no acknowledgement of the zero request\n");
  EXPECT_LT(r.ms, 1500u + 2500u);
}

TEST_F(Devices, ZeroIsAcknowledgedOrRefused) {
  Result r = Sim({"zero"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "zero acknowledged\n");
  r = Sim({"zero"}, Plug([](SimController& sim) { sim.PlugPlatform(); },
                         [](SimController& sim) { sim.SetFaults(1, {.refuse_commands = true}); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kvadctl: the platform refused the zero request\n");
}

// ---- stream ----------------------------------------------------------------

TEST_F(Devices, StreamOfTwoSecondsAt250LinesPerSecondIsValidCsvWithConsecutiveN) {
  const std::string csv = dir_ + "/load.csv";
  const Result r = Sim({"stream", "--seconds", "2", "--csv", csv},
                       Plug([](SimController& sim) { sim.PlugPlatform(Rate(250)); }));
  ASSERT_EQ(r.code, 0) << r.err;
  // With --csv the rows go to the file, so stdout is empty.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("stream: "));
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(ReadFile(csv), rows));
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::vector<std::string>({"t_ms", "N", "w", "x", "y", "Wf", "Stabl_int", "host_ms"}));
  const size_t samples = rows.size() - 1;
  // 2 s at 250 Hz is 500 samples; 470 to 510 allows for the timing of start and stop.
  EXPECT_GE(samples, 470u);
  EXPECT_LE(samples, 510u);
  // The platform's clock: 4 ms apart, each sample placed about when it came
  // (a stream decides each time a fraction of a second later, so it may
  // place a sample up to a few milliseconds after its arrival).
  for (size_t i = 2; i < rows.size(); ++i) {
    ASSERT_EQ(std::stoll(rows[i][1]), std::stoll(rows[i - 1][1]) + 1) << "row " << i;
    ASSERT_NEAR(std::stod(rows[i][0]) - std::stod(rows[i - 1][0]), 4, 1e-6) << "row " << i;
    // Column 0 is t_ms and column 7 is host_ms: a sample time may be at most 10 ms after its
    // arrival.
    ASSERT_LE(std::stod(rows[i][0]), std::stod(rows[i][7]) + 10) << "row " << i;
  }
  // The stream's times start near zero, so the last one stays close to 2000 ms.
  EXPECT_LE(std::stoll(rows.back()[0]), 2100);
  EXPECT_NO_THROW(std::stod(rows.back()[2]));
}

TEST_F(Devices, StreamOfTheAdcAndOfTheJoystick) {
  Result r = Sim({"stream", "--adc", "--seconds", "0.5"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(r.out, rows));
  EXPECT_EQ(rows[0], std::vector<std::string>({"t_ms", "N", "D1", "D2", "D3", "D4"}));
  EXPECT_GT(rows.size(), 20u);

  r = Sim({"stream", "--joystick", "--seconds", "0.5"},
          Plug([](SimController& sim) { sim.Platform(sim.PlugPlatform())->SetButtons(0x11); }));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(ParseCsv(r.out, rows));
  EXPECT_EQ(rows[0], std::vector<std::string>({"t_ms", "N", "X", "Y", "buttons"}));
  ASSERT_GT(rows.size(), 20u);
  EXPECT_EQ(rows.back()[4], "17");  // buttons 0 and 4
}

TEST_F(Devices, StreamEndsCleanlyAtCtrlCWithEveryRowWritten) {
  std::thread raiser;
  kvadctl::Hooks hooks;
  hooks.on_ready = [&] {
    // The sleep is real time, not on the scaled clock. kvadctl treats the SIGINT as a stop and
    // still exits with 0.
    raiser = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::raise(SIGINT);
    });
  };
  const Result r = Sim({"stream"}, hooks);
  raiser.join();
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(r.out, rows));
  EXPECT_GT(rows.size(), 10u);
  // The header row is not counted as a sample.
  EXPECT_THAT(r.err, StartsWith("stream: " + std::to_string(rows.size() - 1) + " samples in "));
}

TEST_F(Devices, StreamOfAPlatformThatLeavesOrFallsSilent) {
  // The platform leaves 600 ms after plugging. The exit code is 1, but the rows written before
  // that still form valid CSV.
  Result r = Sim({"stream"}, Plug([](SimController& sim) { sim.UnplugAfter(sim.PlugPlatform(), 600); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("kvadctl: device unplugged during the stream\n"));
  std::vector<std::vector<std::string>> rows;
  EXPECT_TRUE(ParseCsv(r.out, rows));
  EXPECT_GT(rows.size(), 10u);

  r = Sim({"stream"}, Plug([](SimController& sim) { sim.PlugPlatform(); },
                           [](SimController& sim) { sim.SetFaults(1, {.silent = true}); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("kvadctl: the platform sends no data\n"));
  // Silence begins after start-up; "sends no data" must come within 8 s.
  EXPECT_LT(r.ms, 5 * 1000u + 3000u);
}

// ---- set, config, pair -----------------------------------------------------

TEST_F(Devices, SetSendsReadsBackSavesAndRestores) {
  std::shared_ptr<kvad_hid::sim::SimPlatform> platform;
  const auto keep = [&](SimController& sim) { platform = sim.Platform(sim.PlugPlatform()); };
  // A lower-case name and a decimal comma are both accepted, and --save stores the values on the
  // platform.
  Result r = Sim({"set", "OSETX=12.5", "sensy=150,5", "--save"}, Plug(keep));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OSETX=12.5\nOSETY=0\nSENSX=100\nSENSY=150.5\n");
  // Saved values are scaled integers: OSET by 10000 (12.5 gives 125000) and SENS by 100 (150.5
  // gives 15050).
  EXPECT_EQ(platform->SavedSettings().osetx, 125000);
  EXPECT_EQ(platform->SavedSettings().sensy, 15050);

  kvad_hid::sim::PlatformConfig stored;
  stored.saved_osety = -2500;
  // --restore brings back the saved values: saved_osety -2500 reads as -0.25.
  r = Sim({"set", "--restore"}, Plug([&](SimController& sim) { sim.PlugPlatform(stored); }));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "OSETX=0\nOSETY=-0.25\nSENSX=100\nSENSY=100\n");

  r = Sim({"set", "OSETX=1"}, Plug([](SimController& sim) { sim.PlugPlatform(); },
                                   [](SimController& sim) { sim.SetFaults(1, {.silent = true}); }));
  EXPECT_EQ(r.code, 1);
  // Silent after start-up, so the read-back after sending gets no reply.
  EXPECT_EQ(r.err, "kvadctl: no reply to the read-back (SENSOSETREAD)\n");
}

TEST_F(Devices, ConfigSendsRateAndFilterAndVerifiesTheSetUpAfterTheRestart) {
  std::shared_ptr<kvad_hid::sim::SimPlatform> platform;
  Result r = Sim({"config", "--rate", "250", "--filter", "off", "--model", "11", "--ranges", "3"},
                 Plug([&](SimController& sim) { platform = sim.Platform(sim.PlugPlatform()); }));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(platform->RateHz(), 250);
  // --filter off is stored in the platform's configuration as filter 2.
  EXPECT_EQ(platform->Config().filter, 2);
  // The messages are the GUI's own Russian texts, and the configuration code reflects the options
  // sent.
  EXPECT_THAT(r.out, StartsWith("Передано\nconfiguration: BF3B000\n"));
  EXPECT_THAT(r.out, HasSubstr("model: 11 ("));
  EXPECT_THAT(r.out, HasSubstr("\nУстановленно\n"));

  // Firmware without a configuration code refuses: no restart, no confirmation.
  kvad_hid::sim::PlatformConfig old;
  // A configuration code the tool reads as firmware without a configuration.
  old.config_code = "EVISION";
  const auto plug_old = Plug([&](SimController& sim) { sim.PlugPlatform(old); });
  // With only --model, the command is refused at once.
  r = Sim({"config", "--model", "3"}, plug_old);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("the platform reports no configuration"));
  r = Sim({"config", "--adc", "polar", "--sensors", "inverse", "--ranges", "2", "--model", "3"}, plug_old);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kvadctl: Не удалось получить подтверждения выполнения команды\n");
  // With these options the command is sent, then a confirmation is awaited for about 7 s and never
  // comes; the run must end within 9.5 s.
  EXPECT_GE(r.ms, 7000u);
  EXPECT_LT(r.ms, 7000u + 2500u);
}

TEST_F(Devices, PairReadsAndWritesTheChannelInTheWordsOfTheGui) {
  using kvad_hid::sim::PairMode;
  // Builds hooks that plug a single receiver answering pairing in the given mode.
  const auto receiver = [this](PairMode mode) {
    return Plug([mode](SimController& sim) {
      kvad_hid::sim::ReceiverConfig c;
      c.mode = mode;
      sim.PlugReceiver(c);
    });
  };
  // Without a channel, pair reads the default receiver's channel, 3.
  Result r = Sim({"pair"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");

  const std::string err = "Ошибка";
  const std::string none = "Не удалось связать устройства. Проверьте что они включены, находятся рядом друг с "
                           "другом и к устройству не подключена стабилоплатформа.";
  struct Case {
    PairMode mode;
    std::string channel;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {PairMode::kAccept, "5", 0, "Устройства связаны между собой. Подключите стабилоплатформу к устройству.\n"},
      {PairMode::kChannelOne, "7", 1,
       "kvadctl: " + err + ". Был установлен первый канал вместо указанного. Возможно вы указали номер канала "
       "вне допустимого диапазона (1-14) изменений.\n"},
      {PairMode::kOtherChannel, "5", 1,
       "kvadctl: " + err + ". Возможно не удалось связать устройства, рекомендуется повторить операцию.\n"},
      {PairMode::kErr, "5", 1, "kvadctl: " + err + " - ERR. " + none + "\n"},
      {PairMode::kFalse, "5", 1, "kvadctl: " + err + ". " + none + "\n"},
      {PairMode::kSecondOnly, "5", 0, "Устройства связаны"},
  };
  // Each mode must give the GUI's message: to stdout with code 0 on success, otherwise to stderr
  // with code 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    r = Sim({"pair", "ToviKEY", c.channel}, receiver(c.mode));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(c.code == 0 ? r.out : r.err, StartsWith(c.text));
  }

  // A receiver that answers nothing: its start-up ends after its retries.
  r = Sim({"pair", "1", "5"}, receiver(PairMode::kSilent));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kvadctl: " + err + " - нет ответа. " + none + "\n");
  // A receiver that never answers fails after its start-up retries, within 10 s.
  EXPECT_LT(r.ms, 4500u + 4500u + 1000u);
  r = Sim({"pair"}, receiver(PairMode::kSilent));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "kvadctl: " + err + " - нет ответа\n");
}

// ---- record, decode, replay ------------------------------------------------

TEST_F(Devices, RecordThenDecodeAndReplayTheCapture) {
  const std::string capture = dir_ + "/platform.cap";
  // One second of a 250 Hz platform recorded to a capture file.
  Result r = Sim({"record", capture, "--seconds", "1"}, Plug([](SimController& sim) { sim.PlugPlatform(Rate(250)); }));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("record: "));
  const std::string text = ReadFile(capture);
  EXPECT_THAT(text, StartsWith("# kvadctl capture 1\n# name: Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000001)\n"));
  EXPECT_THAT(text, HasSubstr("\n# kind: platform\n"));
  // Output reports are recorded with their text, a CR written as \r.
  EXPECT_THAT(text, HasSubstr("  $00VERSC4\\r\n"));  // an output report, with its text
  EXPECT_THAT(text, HasSubstr("\n# end at "));

  r = Kvadctl({"decode", capture});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(Param("version", "\"02.15\"")));
  EXPECT_THAT(r.out, HasSubstr(Param("Xmax", "200")));
  EXPECT_THAT(r.out, HasSubstr(Stamped("SENSY", 1, "100")));
  int64_t last = 0;
  int wxy = 0;
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("{\"type\":\"wxy\",\"N\":", 0) != 0) continue;
    // The prefix {"type":"wxy","N": is 18 characters long, so N is read from there; the samples
    // must run consecutively from 1.
    const int64_t N = std::stoll(line.substr(18));
    ASSERT_EQ(N, last + 1);
    last = N;
    ++wxy;
  }
  // More than 150 of the roughly 250 samples of 1 s are required.
  EXPECT_GT(wxy, 150);

  // The capture played as the device: its start-up and its stream.
  r = Replay(capture, {"info"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("version: 02.15\n"));
  EXPECT_THAT(r.out, HasSubstr("calibration packets: 8\n"));
  // The replay ends at the end of the capture long before 30 s, still with code 0 and within 3 s.
  r = Replay(capture, {"stream", "--seconds", "30"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("kvadctl: end of the capture "));
  EXPECT_LT(r.ms, 3000u);
}

TEST_F(Devices, RecordKeepsTheCaptureWhenTheDeviceLeavesOrAtCtrlC) {
  const std::string capture = dir_ + "/left.cap";
  // "1" selects slot 1 before the path. The platform leaves after 400 ms, and the capture is kept
  // with an end line that decode still reads.
  Result r = Sim({"record", "1", capture}, Plug([](SimController& sim) { sim.UnplugAfter(sim.PlugPlatform(), 400); }));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("kvadctl: device unplugged during the recording; the capture is kept\n"));
  EXPECT_THAT(ReadFile(capture), HasSubstr("\n# end: the device left at "));
  EXPECT_EQ(Kvadctl({"decode", capture}).code, 0);

  // Record waits for no start-up; the stop comes as from the signal handler.
  std::thread stopper;
  kvadctl::Hooks hooks;
  // The default simulation plus a thread that requests a stop after 200 ms of real time, as the
  // signal handler would.
  hooks.simulate = [&](SimController& sim) {
    kvad_hid::sim::PlugDefaultSimulation(sim);
    stopper = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kvadctl::RequestStop();
    });
  };
  r = Sim({"record", "tovikey", capture}, hooks);
  stopper.join();
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string text = ReadFile(capture);
  EXPECT_THAT(text, HasSubstr("# kind: receiver\n"));
  EXPECT_THAT(text, HasSubstr("\n# end at "));
  r = Kvadctl({"decode", capture});
  // The receiver capture decodes to its PAIR value 3.
  EXPECT_THAT(r.out, HasSubstr(Stamped("PAIR", 1, "3")));
}

TEST_F(Devices, SetFailsWhenThePlatformReportsOtherValues) {
  // A capture whose platform answers every read-back with SENSX 99.
  const std::string capture = dir_ + "/other.cap";
  Result r = Sim({"record", capture, "--seconds", "0.3"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string text = ReadFile(capture);
  // Appends a platform line every 40 ms from 400 to 4000 ms, answering each read-back with the
  // values the expected output below shows, SENSX 99.
  for (int t = 400; t <= 4000; t += 40) {
    text += PlatformLine(t, "SENSX+00009900Y+00015000 SETX+00000000Y+00000000\r");
  }
  WriteFile(capture, text);
  r = Replay(capture, {"set", "SENSX=150", "SENSY=150"});
  EXPECT_EQ(r.code, 1);
  // The printed values are those the platform reported, not those sent, and the mismatch gives
  // code 1.
  EXPECT_EQ(r.out, "OSETX=0\nOSETY=0\nSENSX=99\nSENSY=150\n");
  EXPECT_EQ(r.err, "kvadctl: the platform reports other values: SENSX=99 (sent 150)\n");
}

}  // namespace
