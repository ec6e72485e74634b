// kvadctl without devices: decode, encode, the capture format, playback on a
// fake clock, and the command line's usage errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvad_hid/device_names.h"
#include "kvadctl/commands.h"
#include "kvadctl_test.h"
#include "languages_unit/language_array.h"
#include "sistem_my/locale.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

namespace {

using namespace kvadctl_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The hex fields scale by 1000: 0x3E8 is 1000, giving w 1, and FFFFFC18 read as a signed 32-bit
// value is -1000, giving x -1. The decode cases expect exactly these numbers.
const std::string kLoad = Checked("W:000003E8X:FFFFFC18Y:00000000");  // w 1, x -1, y 0

// Each test gets a fixed locale and its own temporary directory named after the test, so files
// written by one test never meet another's.
class Offline : public ::testing::Test {
 protected:
  // The locale is reset before every test because decode prints the firmware date (podate) in the
  // locale's format, and the expected strings depend on it.
  void SetUp() override {
    sistem_my::SetLocale(sistem_my::LocaleInfo{});  // dates as dd.MM.yyyy
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Writes text to a file in the test's directory and returns its path. The same name is
  // overwritten, so loops can reuse one file per case.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, text);
    return path;
  }
  std::string dir_;
};

// ---- decode ----------------------------------------------------------------

struct DecodeCase {
  // Shown by SCOPED_TRACE, so a failing case is named in the output.
  const char* name;
  std::string capture;
  // Extra decode options, inserted before the capture path.
  std::vector<std::string> options;
  // Every stdout line, in order. An extra or missing line fails the case.
  std::vector<std::string> expected;
};

// Each case decodes one capture and compares the whole output. In the filtered case, w:000005DC is
// 1500, giving Wf 1.5 with Wf_Enabled true, and the trailing S sets Stabl. In the wrong-checksum
// case, N counts only samples (1, then 2), while frame_N and the joystick count every report (1,
// 2, 3).
TEST_F(Offline, DecodeTurnsReportsIntoSamplesAndParameterChanges) {
  // The version line also carries the date and configuration. They come out as podate in
  // dd.MM.yyyy and as the podata fields listed in the expectation.
  const std::string version = Checked("VV150324: 02.15 RPI3Z000: 3");
  // Four signed 32-bit readings, including a negative one and the largest positive value, to show
  // that sign and range survive decoding.
  const std::string adc = Checked(">" + Hex8(100) + Hex8(-2) + Hex8(300) + Hex8(0x7FFFFFFF));
  const DecodeCase cases[] = {
      {"load line",
       PlatformLine(10, kLoad),
       {},
       {"{\"type\":\"wxy\",\"N\":1,\"t_ms\":10,\"frame_N\":1,\"w\":1,\"x\":-1,\"y\":0,\"Wf_Enabled\":false,\"Wf\":1,"
        "\"Stabl\":false,\"Stabl_int\":0}",
        Joystick(1, 10), Param("state_data", "1")}},
      {"load line with its filtered load",
       PlatformLine(10, kLoad + Checked("w:000005DCS")),
       {},
       {"{\"type\":\"wxy\",\"N\":1,\"t_ms\":10,\"frame_N\":1,\"w\":1,\"x\":-1,\"y\":0,\"Wf_Enabled\":true,\"Wf\":1.5,"
        "\"Stabl\":true,\"Stabl_int\":1}",
        Joystick(1, 10), Param("state_data", "1")}},
      {"a load line with a wrong checksum adds no sample and no number, only a frame",
       PlatformLine(10, kLoad) + PlatformLine(20, "W:000003E8X:FFFFFC18Y:0000000000\r") + PlatformLine(30, kLoad),
       {},
       {"{\"type\":\"wxy\",\"N\":1,\"t_ms\":10,\"frame_N\":1,\"w\":1,\"x\":-1,\"y\":0,\"Wf_Enabled\":false,\"Wf\":1,"
        "\"Stabl\":false,\"Stabl_int\":0}",
        Joystick(1, 10), Param("state_data", "1"), Joystick(2, 20),
        "{\"type\":\"wxy\",\"N\":2,\"t_ms\":30,\"frame_N\":3,\"w\":1,\"x\":-1,\"y\":0,\"Wf_Enabled\":false,\"Wf\":1,"
        "\"Stabl\":false,\"Stabl_int\":0}",
        Joystick(3, 30)}},
      {"ADC line",
       PlatformLine(3, adc),
       {},
       {"{\"type\":\"acp\",\"N\":1,\"t_ms\":3,\"D1\":100,\"D2\":-2,\"D3\":300,\"D4\":2147483647}",
        Joystick(1, 3), Param("state_data", "2")}},
      {"joystick bytes and buttons",
       PlatformLine(0, "", 255, 128, 0x11),
       {},
       {Joystick(1, 0, -1, 128, "[true,false,false,false,true,false,false,false]")}},
      {"version with configuration",
       PlatformLine(7, version),
       {},
       {Joystick(1, 7), Param("version", "\"02.15\""), Param("revision", "\"3\""),
        Param("podate", "\"15.03.2024\""), Param("poconfig", "\"PI3Z000\""),
        Param("podata.ACP_StateWorking", "2"), Param("podata.SensorMode", "2"),
        Param("podata.RangeCount", "3"), Param("podata.Model", "35"), Param("podata.OP_old", "false"),
        Param("podata.DateFirmware", "45366")}},
      {"a line split over two reports of one millisecond is one pass",
       PlatformLine(5, kLoad.substr(0, 20)) + PlatformLine(5, kLoad.substr(20)),
       {},
       {"{\"type\":\"wxy\",\"N\":1,\"t_ms\":5,\"frame_N\":1,\"w\":1,\"x\":-1,\"y\":0,\"Wf_Enabled\":false,\"Wf\":1,"
        "\"Stabl\":false,\"Stabl_int\":0}",
        Joystick(1, 5), Joystick(2, 5), Param("state_data", "1")}},
      {"offsets and sensitivities with their change stamps",
       PlatformLine(1, "SENSX+00015000Y-00000005 SETX+00125000Y-00000001\r") +
           PlatformLine(2, "SENSX+00015000Y-00000005 SETX+00125000Y-00000001\r"),
       {},
       {Joystick(1, 1), Stamped("OSETX", 1, "12.5"), Stamped("OSETY", 1, "-0.0001"),
        Stamped("SENSX", 1, "150"), Stamped("SENSY", 1, "-0.05"), Joystick(2, 2),
        Stamped("OSETX", 2, "12.5"), Stamped("OSETY", 2, "-0.0001"), Stamped("SENSX", 2, "150"),
        Stamped("SENSY", 2, "-0.05")}},
      {"receiver by the capture's header",
       "# kind: receiver\n" + ReceiverLine(4, "PAIR 7\r") + ReceiverLine(600, "Im here 1\r"),
       {},
       {Stamped("PAIR", 1, "7"), Stamped("Im_here", 1, "1")}},
      {"receiver by --kind over the header",
       "# kind: platform\n" + ReceiverLine(4, "PAIR 12\r"),
       {"--kind", "receiver"},
       {Stamped("PAIR", 1, "12")}},
      {"comments, blank lines, CRLF and blanks between bytes",
       "# a comment\r\n\r\n   \n12 00 00 00 00 00 00 00 00 00\r\n",
       {},
       {Joystick(1, 12)}},
  };
  // All cases write to the same capture.txt, so each case overwrites the previous one.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"decode"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(File("capture.txt", c.capture));
    const Result r = Kvadctl(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // A bad checksum is not an error. It only drops the sample, so stderr stays empty in every
    // case.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), c.expected);
  }
}

// Decoding stops at the first malformed line, exits 2 and names the line. Output for earlier lines
// has already been written.
TEST_F(Offline, DecodeStopsAtAMalformedLineWithItsNumber) {
  // One report at 1 ms with no text, which decodes to exactly one joystick line, Joystick(1, 1).
  const std::string good = PlatformLine(1, "");
  struct Case {
    std::string capture;
    std::string error;
  };
  const Case cases[] = {
      {good + "abc 00\n", "line 2: expected a time in milliseconds, a comment (#) or a blank line"},
      {good + "5 0G\n", "line 2: bad hex digit at column 4"},
      {good + "5 000\n", "line 2: odd number of hex digits at column 5"},
      {good + "5x 00\n", "line 2: expected a blank after the time"},
      {good + "5   \n", "line 2: no report bytes after the time"},
      {"10 00\n\n9 00\n", "line 3: time goes backwards (9 after 10)"},
      {"1234567890123456 00\n", "line 1: time too large"},
      {"0 " + std::string(9000, 'A') + "\n", "line 1: longer than 8192 characters"},
      {"0 " + std::string(2 * 1025, '0') + "\n", "line 1: report longer than 1024 bytes"},
      {good + std::string(1 << 20, 'x'), "line 2: longer than 8192 characters"},
      {"# kind: toaster\n" + good, "line 1: kind must be platform, receiver or bridge"},
      {"# vid: 12345\n" + good, "line 1: vid must be 1 to 4 hex digits"},
      {std::string("\x00\xff\x01 00\n", 7), "line 1: expected a time in milliseconds, a comment (#) or a blank line"},
  };
  // The message, not the path, is traced, because the path is the same for every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string path = File("bad.txt", c.capture);
    const Result r = Kvadctl({"decode", path});
    EXPECT_EQ(r.code, 2);
    // The format is "kvadctl: <path>: line N: message" on one line.
    EXPECT_EQ(r.err, "kvadctl: " + path + ": " + c.error + "\n");
    // What came before the bad line was decoded.
    if (c.capture.rfind(good, 0) == 0) {
      EXPECT_EQ(r.out, Joystick(1, 1) + "\n");
    }
  }
}

// An empty capture decodes to nothing with exit 0. A missing file or a bridge capture exits 2 with
// a message.
TEST_F(Offline, DecodeOfAnEmptyMissingOrBridgeCapture) {
  Result r = Kvadctl({"decode", File("empty.txt", "")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  r = Kvadctl({"decode", dir_ + "/missing.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("cannot open the file"));
  r = Kvadctl({"decode", File("bridge.txt", "# kind: bridge\n" + ReceiverLine(0, "PAIR 1\r"))});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("carries nothing to decode"));
}

// ---- encode ----------------------------------------------------------------

TEST_F(Offline, EncodeShowsTheLineAndTheReportsOfEachCommand) {
  // reports is how many HID reports the line splits into. The output has that many lines plus the
  // "line:" line.
  struct Case {
    std::vector<std::string> args;
    std::string line;
    size_t reports;
  };
  // Scales follow from the digits: OSET keeps four decimals (-12.5 gives -00125000), SENS keeps
  // two (0,05 gives 00000005, with a comma accepted as the decimal point), and MOMDIV keeps six
  // (99.5 gives 99500000). The -9999.9999 and 999999.99 cases are the largest values that fit in
  // eight digits. PAIR 7 and PAIR 14 gain a trailing blank.
  const Case cases[] = {
      {{"VERS"}, "$00VERSC4\\r", 1},
      {{"adc"}, "#0001E4\\r", 1},
      {{"OSETX", "-12.5"}, "OSETX-00125000\\r", 1},
      {{"SENSY", "0,05"}, "SENSY+00000005\\r", 1},
      {{"SENSITIVITY", "2"}, "MOMDIV00500000\\r", 1},
      {{"PAIR"}, "PAIR ?\\r", 1},
      {{"PAIR", "7"}, "PAIR 7 \\r", 1},
      {{"PAIR", "14"}, "PAIR 14 \\r", 1},
      {{"OSETY", "-9999.9999"}, "OSETY-99999999\\r", 1},
      {{"SENSX", "999999.99"}, "SENSX+99999999\\r", 1},
      {{"MOMDIV", "99.5"}, "MOMDIV99500000\\r", 1},
      {{"ADCFLT", "--rate", "250", "--filter", "fast"}, "ADCFLT08193\\r", 1},
      {{"ADCTYP", "--adc", "bipolar", "--sensors", "forward", "--ranges", "1", "--model", "11"},
       "ADCTYPBF1B00\\r",
       1},
      {{"RDSERDATA", "--report-length", "8"}, "$00RDSERDATA1E\\r", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args{"encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Kvadctl(args);
    // An encode failure stops this case before the line checks index into the output.
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.reports + 1);
    EXPECT_EQ(lines[0], "line: " + c.line);
    // Every report starts with a zero byte, the report ID.
    EXPECT_THAT(lines[1], StartsWith("report 1: 00 "));
  }
  // A full-length VERS report is 65 bytes. The ID and the ten characters of $00VERSC4\r fill 11 of
  // them, and 54 zero bytes pad the rest.
  const Result r = Kvadctl({"encode", "VERS"});
  EXPECT_EQ(Lines(r.out)[1],
            "report 1: 00 24 30 30 56 45 52 53 43 34 0D" + [] {
              std::string zeros;
              for (int i = 0; i < 65 - 11; ++i) zeros += " 00";
              return zeros;
            }());
  // With reports of 8 bytes, each carries the ID plus 7 characters. The 15-character RDSERDATA
  // line needs 7 + 7 + 1, so three reports, with the last padded with zeros.
  const auto short_reports = Lines(Kvadctl({"encode", "RDSERDATA", "--report-length", "8"}).out);
  EXPECT_EQ(short_reports[2], "report 2: 00 52 44 41 54 41 31 45");  // 7 characters a report
  EXPECT_EQ(short_reports[3], "report 3: 00 0D 00 00 00 00 00 00");
}

// ---- Usage errors ----------------------------------------------------------

TEST_F(Offline, UsageErrorsAreOneLineAndExitTwo) {
  // set, stream and similar commands get the test's own directory as their configuration folder.
  const std::string cfg = dir_;
  // Every case must fail as a usage error. Several mark limits accepted elsewhere: --report-length
  // 66 is one over 65, PAIR 0 and 15 lie outside the 1 to 14 that pair accepts, MOMDIV 100 passes
  // 99.5, and the seed 18446744073709551616 is 2^64, one past the unsigned 64-bit range.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"list", "--json"},
      {"--simulate", "decode", "x"},
      {"--simulate", "--replay", "x", "list"},
      {"--sim-seed", "0", "list"},
      {"--sim-seed", "seven", "list"},
      {"--sim-seed", "18446744073709551616", "list"},
      {"--sim-seed", "7", "decode", "x"},
      {"decode"},
      {"decode", "--kind", "bridge", "x"},
      {"encode", "OSETX"},
      {"encode", "VERS", "1"},
      {"encode", "NOPE"},
      {"encode", "VERS", "--report-length", "66"},
      {"encode", "ADCTYP", "--adc", "bipolar"},
      {"--config-dir", cfg, "set", "OSETX=abc"},
      {"--config-dir", cfg, "set", "OSETX=12345"},
      {"--config-dir", cfg, "set", "SENSX=1000000"},
      {"--config-dir", cfg, "set", "FOO=1"},
      {"--config-dir", cfg, "set", "1", "2"},
      {"--config-dir", cfg, "set", "OSETX=1", "--restore"},
      {"--config-dir", cfg, "set", "--save", "--restore"},
      {"--config-dir", cfg, "stream", "--seconds", "0"},
      {"--config-dir", cfg, "stream", "--adc", "--joystick"},
      {"--config-dir", cfg, "stream", "--seconds", "3000000"},
      {"--config-dir", cfg, "config", "--rate", "100", "--filter", "fast"},
      {"--config-dir", cfg, "config", "--rate", "75"},
      {"--config-dir", cfg, "config", "--model", "25"},
      {"--config-dir", cfg, "pair", "1", "seven"},
      {"--config-dir", cfg, "--simulate", "pair", "2", "-1"},
      {"--config-dir", cfg, "--simulate", "pair", "2", "0"},
      {"--config-dir", cfg, "--simulate", "pair", "2", "15"},
      {"encode", "OSETX", "1e300"},
      {"encode", "OSETX", "99999"},
      {"encode", "SENSY", "1000000"},
      {"encode", "MOMDIV", "100"},
      {"encode", "MOMDIV", "-1"},
      {"encode", "MOMDIV", "0"},
      {"encode", "PAIR", "0"},
      {"encode", "PAIR", "15"},
      {"--config-dir", cfg, "pair", "1", "2", "3"},
      {"--config-dir", cfg, "record"},
      {"--config-dir", cfg, "record", "--seconds"},
      {"--config-dir", cfg, "--replay", dir_ + "/missing.cap", "info"},
  };
  // The joined arguments name the failing case in the trace.
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = Kvadctl(args);
    // For each case, the exit code is 2, stderr is exactly one line starting "kvadctl: ", and
    // stdout is empty.
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, StartsWith("kvadctl: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Offline, HelpForTheProgramAndEachCommand) {
  EXPECT_THAT(Kvadctl({"--help"}).out, HasSubstr("Exit codes: 0 success"));
  EXPECT_THAT(Kvadctl({"stream", "--help"}).out, HasSubstr("t_ms,N,w,x,y,Wf,Stabl_int"));
  EXPECT_THAT(Kvadctl({"help", "pair"}).out, HasSubstr("Usage: kvadctl pair"));
  // The -h form of each command exits 0 and starts with that command's usage line.
  for (const char* command : {"list", "info", "set", "zero", "config", "record", "decode", "encode"}) {
    const Result r = Kvadctl({command, "-h"});
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, StartsWith(std::string("Usage: kvadctl ") + command));
  }
}

// DifferingFields compares the ADCTYP choice that was sent with the configuration the device
// reported, and returns the labels of the fields that differ.
TEST_F(Offline, DifferingConfigurationFieldsAreNamedInOrder) {
  // The field labels come from the default language array, so it must be loaded before the
  // comparison.
  languages_unit::language_array_Default();
  kvadctl::AdctypChoice sent{1, 1, 3, 11};
  kvad_hid::Tkvadpodata got;
  got.ACP_StateWorking = kvad_hid::ACPStateBipolar;
  got.SensorMode = kvad_hid::SensorModeForward;
  got.RangeCount = kvad_hid::RangeCount3;
  got.Model = 11;
  // Reported values that match the choice give an empty string.
  EXPECT_EQ(kvadctl::DifferingFields(sent, got), "");
  got.Model = 12;
  EXPECT_EQ(kvadctl::DifferingFields(sent, got), "Модель");
  got.ACP_StateWorking = kvad_hid::ACPStatePolar;
  got.RangeCount = kvad_hid::RangeCount1;
  // Labels are joined with ", " in field order, not in the order the fields were changed.
  EXPECT_EQ(kvadctl::DifferingFields(sent, got), "Режим работы АЦП, Количество диапазонов, Модель");
}

// ---- Playback on a fake clock ------------------------------------------------

TEST_F(Offline, ReplayPlaysAtTheRecordedPaceFromTheOpenWaitsAtSyncPointsThenLeaves) {
  // The "# out" lines record writes to the device at 5 and 20 ms. They are sync points, not
  // reports, so only the four data lines count.
  const std::string path =
      File("play.cap", "# name: Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=42)\n# kind: platform\n"
                       "0 01\n# out 5 00AA  text\n10 02\n10 03\n# out 20 00BB\n30 04\n");
  // A fake clock and manual pumping let the test decide exactly when time passes and when the
  // player runs.
  sistem_my::FakeClock clock;
  kvad_hid::QueueDispatcher ui;
  std::string error;
  auto replay = kvad_hid::sim::ReplayController::Open(ui, path, error, clock, kvad_hid::sim::PumpMode::kManual);
  ASSERT_TRUE(replay) << error;
  EXPECT_EQ(replay->ReportCount(), 4u);
  std::vector<std::string> events;
  replay->SetOnDeviceChange([&] { events.push_back("change"); });
  replay->SetOnDeviceUnplug([&](kvad_hid::HidDevice&) { events.push_back("unplug"); });
  // Start posts the plug event to the UI queue, and draining it makes the device ready to check
  // out.
  replay->Start();
  ui.drain();
  auto device = replay->CheckOut();
  ASSERT_TRUE(device);
  // The replayed device can be checked out only once.
  EXPECT_EQ(replay->CheckOut(), nullptr);
  EXPECT_EQ(kvad_hid::HidDeviceName(*device), "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=42)");

  std::vector<int> got;
  // Playback time starts when the device is opened, so time passing before SetOnData plays
  // nothing.
  clock.advance(1000);  // nothing plays before the device is opened
  EXPECT_EQ(replay->Pump(), 0u);
  device->SetOnData([&](kvad_hid::HidDevice&, const uint8_t* data, size_t) { got.push_back(data[0]); });
  // Each step advances the clock, lets the player queue what is due and delivers it on the UI
  // queue.
  const auto step = [&](uint32_t ms) {
    clock.advance(ms);
    replay->Pump();
    ui.drain();
  };
  step(0);
  EXPECT_EQ(got, std::vector<int>({1}));
  // At 9 and 14 ms the player still waits for the write recorded at 5 ms, so report 02 at 10 ms is
  // held back.
  step(9);  // waits at the sync point of 5 ms
  step(5);
  EXPECT_EQ(got.size(), 1u);
  const uint8_t aa[2] = {0x00, 0xAA};
  // Writing the recorded bytes 00 AA releases the first sync point.
  ASSERT_TRUE(device->WriteFile(aa, sizeof aa));
  step(1);
  EXPECT_EQ(got.size(), 1u);
  // Capture time resumes at 5 ms from the write: +1 ms reaches 6 and plays nothing, and +4 more
  // reaches 10 and plays 02 and 03.
  step(4);  // the capture's time went on from 5 ms
  EXPECT_EQ(got, std::vector<int>({1, 2, 3}));
  step(10);  // the second sync point never comes: playback goes on after the wait
  // The write recorded at 20 ms never comes. After kSyncWaitMs the player stops waiting and goes
  // on.
  step(kvad_hid::sim::ReplayController::kSyncWaitMs);
  EXPECT_EQ(got.size(), 3u);
  step(10);
  EXPECT_EQ(got, std::vector<int>({1, 2, 3, 4}));
  EXPECT_FALSE(replay->Finished());
  // After the last report, the device leaves once kLeaveAfterMs has passed, giving change, unplug
  // and change events. Writes then fail.
  step(kvad_hid::sim::ReplayController::kLeaveAfterMs);
  EXPECT_TRUE(replay->Finished());
  EXPECT_EQ(events, std::vector<std::string>({"change", "unplug", "change"}));
  EXPECT_FALSE(device->WriteFile(aa, sizeof aa));  // gone from the bus
}

// Whatever the time stamps, the player reads ahead only a bounded window of
// reports that wait for the UI thread; every report still plays once, in order.
TEST_F(Offline, ReplayReadsAheadABoundedWindowWhateverTheTimeStamps) {
  // 150000 reports all stamped 0 ms. Each is three bytes holding its index low byte first, so
  // order and completeness can be checked.
  constexpr uint32_t kReports = 150000;
  std::string text = "# kind: platform\n";
  text.reserve(kReports * 16);
  char line[32];
  for (uint32_t i = 0; i < kReports; ++i) {
    std::snprintf(line, sizeof line, "0 %02X%02X%02X\n", i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF);
    text += line;
  }
  const std::string path = File("same_time.cap", text);
  sistem_my::FakeClock clock;
  kvad_hid::QueueDispatcher ui;
  std::string error;
  auto replay = kvad_hid::sim::ReplayController::Open(ui, path, error, clock, kvad_hid::sim::PumpMode::kManual);
  ASSERT_TRUE(replay) << error;
  replay->Start();
  ui.drain();
  auto device = replay->CheckOut();
  ASSERT_TRUE(device);
  uint32_t next = 0;
  bool in_order = true;
  device->SetOnData([&](kvad_hid::HidDevice&, const uint8_t* data, size_t size) {
    // in_order stays true only while every report has three bytes and carries the next expected
    // index.
    in_order = in_order && size == 3 && (data[0] | data[1] << 8 | data[2] << 16) == static_cast<int>(next);
    ++next;
  });
  // Each report is three bytes, so the window holds at most this many reports.
  constexpr size_t kMost = kvad_hid::sim::ReplayController::kWindowBytes / 3;
  const size_t first = replay->Pump();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, kReports / 2);  // not the whole capture at once
  EXPECT_LE(first, kMost);
  // A full window does not empty until the UI thread takes reports, and a later clock tick does
  // not empty it either.
  EXPECT_EQ(replay->Pump(), 0u);  // the UI thread took nothing yet
  clock.advance(1);
  EXPECT_EQ(replay->Pump(), 0u);
  // Each drain frees the window for the next Pump. The 1000-round cap keeps a stalled player from
  // looping forever.
  for (int rounds = 0; rounds < 1000 && next < kReports; ++rounds) {
    ui.drain();
    EXPECT_LE(replay->Pump(), kMost);
  }
  ui.drain();
  EXPECT_EQ(next, kReports);
  EXPECT_TRUE(in_order);
}

// A capture that is no regular file is refused with one line by every path
// that opens one: the player (plateconf --replay, kvadctl --replay) and
// kvadctl decode; nothing blocks on a fifo or aborts on a folder.
TEST_F(Offline, CapturesThatAreNoRegularFileAreRefusedWithOneLine) {
#ifndef _WIN32  // no fifos, and no file modes (a read-only file could not be cleaned up)
  // A fifo and a file with no permissions cover the paths that are not a readable regular file on
  // POSIX.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = File("locked.cap", "0 01\n");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
#endif
  struct Case {
    std::string path;
    std::string error;
  };
  // A directory, /dev/null and a fifo fail the regular-file check. A missing or unreadable file
  // fails when opened.
  std::vector<Case> cases = {
      {dir_, "not a regular file"},
#ifndef _WIN32
      {"/dev/null", "not a regular file"},
      {fifo, "not a regular file"},
#endif
      {dir_ + "/missing.cap", "cannot open the file"},
  };
#ifndef _WIN32
  if (::geteuid() != 0) cases.push_back({locked, "cannot open the file"});  // root reads it anyway
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kvad_hid::QueueDispatcher ui;
    std::string error;
    EXPECT_FALSE(kvad_hid::sim::ReplayController::Open(ui, c.path, error));
    // The player's error is the path, a colon and the reason, with no "kvadctl:" prefix.
    EXPECT_EQ(error, c.path + ": " + c.error);
    // Both decode and --replay must refuse the same path with the same single line and exit 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", c.path}, {"--config-dir", dir_, "--replay", c.path, "list"}}) {
      const Result r = Kvadctl(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, "kvadctl: " + c.path + ": " + c.error + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
}

// A malformed line anywhere in a capture makes Open fail before any playback, with the same
// message decode gives.
TEST_F(Offline, ReplayRefusesAMalformedCaptureUpFront) {
  kvad_hid::QueueDispatcher ui;
  std::string error;
  const std::string path = File("bad.cap", "0 00\nx\n");
  EXPECT_FALSE(kvad_hid::sim::ReplayController::Open(ui, path, error));
  EXPECT_EQ(error, path + ": line 2: expected a time in milliseconds, a comment (#) or a blank line");
}

}  // namespace
