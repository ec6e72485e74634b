// The simulated platform at the report level, on a fake clock: every command
// answered with the right frame, streams and their rates, joystick bytes,
// realistic data, the reboot after a new configuration, faults, hostile writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <memory>

#include "kvad_hid/sim/sim_platform.h"
#include "sim_test_util.h"

namespace {

using kvad_hid::sim::FaultConfig;
using kvad_hid::sim::PlatformConfig;
using kvad_hid::sim::Scenario;
using kvad_hid::sim::SimPlatform;
using simtest::Cmd;
using simtest::Hex;
using simtest::Host;

constexpr const char* kAck = "!0081";     // "!00" + its checksum
constexpr const char* kRefuse = "?009F";  // "?00" + its checksum

// Fixture that builds a fresh SimPlatform through Make; the same Host is kept and Make does not
// clear it, so tests that remake the platform in a loop call host.Clear themselves.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }

  void Make(PlatformConfig config) {
    plate = std::make_unique<SimPlatform>(std::move(config), clock);
    plate->SetOnData(host.Handler());
  }

  // Polls at 1 ms steps; Poll hands reports straight to the host handler, with no dispatcher in
  // between.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.advance(1);
      plate->Poll();
    }
  }

  // Sends a text and returns the lines that come back within `ms`.
  std::vector<std::string> Ask(const std::string& text, int ms = 30) {
    // Clearing first makes the result only the replies that came within `ms`, 30 by default.
    host.Clear();
    EXPECT_TRUE(simtest::Send(*plate, text));
    Run(ms);
    return host.lines;
  }

  sistem_my::FakeClock clock;
  Host host;
  std::unique_ptr<SimPlatform> plate;
};

// Value of one calibration group: sign, 9 digits, exponent digit of zeros.
long long Group(const std::string& g) {
  std::string t = g[0] == '-' ? "-" : "";
  // A first character other than '-' counts as positive; for example "+1234567892" gives
  // "1234567890" followed by two zeros, i.e. 123456789000.
  t += g.substr(1, 9) + std::string(static_cast<size_t>(g[10] - '0'), '0');
  return std::stoll(t);
}

TEST_F(PlatformTest, ShortRepliesAcknowledgeOrRefuse) {
  // Ties kAck to CheckSum, so the constant cannot drift from what the platform computes.
  ASSERT_EQ(std::string("!00") + kvad_hid::CheckSum("!00"), kAck);
  struct Case {
    std::string sent;
    std::vector<std::string> expected;
  };
  // Every case runs against the same platform made in SetUp, so settings changed by earlier cases
  // remain; an empty list means no reply at all.
  const Case cases[] = {
      {Cmd("$00ZERO"), {kAck}},
      {"$00ZERO00\r", {kRefuse}},               // wrong checksum
      {"$00ZEROc4\r", {kRefuse}},               // lower-case checksum
      {Cmd("$01ZERO"), {}},                     // another address
      {Cmd("#0002"), {kRefuse}},
      {Cmd("$00FOO"), {kRefuse}},
      {"SENSOSETSAVE\r", {kAck}},
      {"SENSOSETREST\r", {kAck}},
      {"MOMDIV00500000\r", {kAck}},
      {"MOMDIV00000000\r", {kRefuse}},          // a divisor of 0
      {"OSETX-00125000\r", {kAck}},
      {"SENSY+00015000\r", {kAck}},
      {"OSETX+0012500\r", {kRefuse}},           // 7 digits
      {"SENSY*00010000\r", {kRefuse}},
      {kvad_hid::ADCFLT_Command(0x20, 1), {}},  // valid: no answer
      {"ADCFLT04097\r", {kRefuse}},             // frequency code 0x10
      {"ADCFLT32771\r", {kRefuse}},             // filter 3
      {"ADCTYPBF1B01\r", {kRefuse}},
      {"ADCTYPXF1000\r", {kRefuse}},
      {"PAIR ?\r", {kRefuse}},
      {"\r", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(c.sent), c.expected) << c.sent;
  }
}

TEST_F(PlatformTest, CalibrationPacketsGiveTheCalibratedLimits) {
  // The calibration request is answered within 60 ms by nine lines: an SE header and eight
  // packets.
  const auto lines = Ask(Cmd("$00RDSERDATA"), 60);
  ASSERT_EQ(lines.size(), 9u);
  const std::string& sd = lines[0];
  ASSERT_EQ(sd.size(), 24u);
  EXPECT_EQ(sd.substr(0, 2), "SE");
  EXPECT_EQ(sd.substr(3, 2), "R:");
  EXPECT_EQ(sd.substr(12, 5), "DATA:");

  // v[k][j] is group j of packet k; row 0 is unused, and packet 5 is skipped because it holds
  // identity fields rather than groups.
  long long v[9][3] = {};
  for (int k = 1; k <= 8; ++k) {
    const std::string& p = lines[static_cast<size_t>(k)];
    ASSERT_EQ(p.size(), 41u) << p;
    EXPECT_EQ(p.substr(0, 5), "!00RD");
    EXPECT_EQ(p[5], '0' + k);
    // The groups are 11 characters long and start at 6, 17 and 28, so positions 16, 27 and 38 are
    // their exponent digits.
    for (size_t pos : {16u, 27u, 38u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(p[pos]))) << p;
    EXPECT_TRUE(simtest::ChecksumOk(p)) << p;
    if (k == 5) continue;
    for (size_t j = 0; j < 3; ++j) {
      v[k][j] = Group(p.substr(6 + 11 * j, 11));
      // Each decoded group fits a signed 32-bit integer.
      EXPECT_LE(std::llabs(v[k][j]), 2147483647LL);
    }
  }
  const std::string& p5 = lines[5];
  EXPECT_EQ(p5.substr(12, 4), "000C");      // PID
  EXPECT_EQ(p5.substr(21, 6), "120324");    // DATAw
  EXPECT_EQ(p5.substr(30, 8), "00000001");  // serial
  // m1..m4, x1..x4, y1..y4 in packet order; the limits as the host derives them.
  const long long m[4] = {v[1][0], v[1][1], v[1][2], v[2][0]};
  const long long x[4] = {v[2][1], v[2][2], v[3][0], v[3][1]};
  const long long y[4] = {v[3][2], v[4][0], v[4][1], v[4][2]};
  ASSERT_GT(x[0], 0);
  // The host takes each limit as an x or y coefficient over an m coefficient; the configured plate
  // gives +-200 in X and +-150 in Y.
  EXPECT_EQ(std::lround(static_cast<double>(x[0]) / static_cast<double>(m[0])), 200);
  ASSERT_LT(x[2], 0);
  ASSERT_GT(x[1], 0);
  EXPECT_EQ(std::lround(static_cast<double>(x[2]) / static_cast<double>(m[2])), -200);
  ASSERT_LT(y[0], 0);
  ASSERT_GT(y[1], 0);
  EXPECT_EQ(std::lround(static_cast<double>(y[0]) / static_cast<double>(m[0])), -150);
  EXPECT_EQ(std::lround(static_cast<double>(y[1]) / static_cast<double>(m[1])), 150);
  EXPECT_EQ(v[6][0], 10000000);  // l coefficients 1.0
  EXPECT_EQ(v[8][2], 0);         // model
}

TEST_F(PlatformTest, VersionLineCarriesDateVersionCodeAndRevision) {
  struct Case {
    std::string date, code, expected_body;
  };
  const Case cases[] = {
      {"150324", "BF10000", "VV150324: 02.15 RBF10000: 3"},
      {"ERSION", "EVISION", "VVERSION: 02.15 REVISION: 3"},  // firmware without date and code
  };
  for (const Case& c : cases) {
    PlatformConfig config;
    config.firmware_date = c.date;
    config.config_code = c.code;
    Make(config);
    const auto lines = Ask(Cmd("$00VERS"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    // 27 characters of body plus two checksum characters.
    ASSERT_EQ(l.size(), 29u);
    for (size_t pos : {0u, 1u}) EXPECT_EQ(l[pos], 'V');
    EXPECT_EQ(l[8], ':');
    EXPECT_EQ(l[16], 'R');
    EXPECT_EQ(l[24], ':');
    EXPECT_EQ(l.substr(0, 27), c.expected_body);
    EXPECT_TRUE(simtest::ChecksumOk(l)) << l;
  }
}

TEST_F(PlatformTest, OffsetsAndSensitivitiesAreStoredSavedAndRestored) {
  const auto read = [&] {
    const auto lines = Ask("SENSOSETREAD\r");
    EXPECT_EQ(lines.size(), 1u);
    // Returns an empty string instead of indexing an empty vector when no line came back.
    return lines.empty() ? std::string() : lines[0];
  };
  // Defaults: both sensitivities at 10000, both offsets zero.
  EXPECT_EQ(read(), "SENSX+00010000Y+00010000OSETX+00000000Y+00000000");
  Ask("OSETX-00125000\r");
  Ask("SENSY+00015000\r");
  const std::string changed = read();
  ASSERT_EQ(changed.size(), 48u);
  EXPECT_EQ(changed.substr(0, 5), "SENSX");
  EXPECT_EQ(changed[14], 'Y');
  EXPECT_EQ(changed.substr(25, 4), "SETX");
  EXPECT_EQ(changed[38], 'Y');
  // Characters 15-23 hold the signed Y sensitivity and 29-37 the signed X offset.
  EXPECT_EQ(std::stoi(changed.substr(15, 9)), 15000);
  EXPECT_EQ(std::stoi(changed.substr(29, 9)), -125000);

  Ask("SENSOSETSAVE\r");
  Ask("OSETX+00000001\r");
  EXPECT_EQ(read().substr(29, 9), "+00000001");
  // Restoring goes back to the values saved above, which drops the later X offset of +1.
  EXPECT_EQ(Ask("SENSOSETREST\r"), std::vector<std::string>{kAck});
  EXPECT_EQ(read(), changed);
}

TEST_F(PlatformTest, LoadStreamKeepsItsRateOnTheFakeClock) {
  struct Case {
    int frequency;  // ADCFLT code, 0: the default rate
    int rate;
  };
  // Frequency codes are sent with filter 1; code 0 leaves the platform at its default rate.
  for (const Case c : {Case{0, 100}, Case{0x80, 75}, Case{0x40, 150}, Case{0x20, 250}}) {
    Make({});
    if (c.frequency != 0) simtest::Send(*plate, kvad_hid::ADCFLT_Command(c.frequency, 1));
    simtest::Send(*plate, Cmd("$00WEIGHT"));
    // 100 ms of warm-up is discarded so the count covers a steady 10 s: rate*10 frames, plus or
    // minus one.
    Run(100);
    host.Clear();
    Run(10000);
    EXPECT_EQ(plate->RateHz(), c.rate);
    const auto loads = host.Frames("W:", 32);
    const auto filtered = host.Frames("w:", 13);
    EXPECT_NEAR(static_cast<double>(loads.size()), c.rate * 10, 1) << c.rate;
    EXPECT_EQ(filtered.size(), loads.size());
    EXPECT_NEAR(static_cast<double>(host.reports), c.rate * 10, 1);  // one report per sample
    // Each load line is followed by its filtered-load line.
    for (size_t i = 0; i + 1 < host.lines.size(); i += 2) {
      ASSERT_EQ(host.lines[i].substr(0, 2), "W:");
      ASSERT_EQ(host.lines[i + 1].substr(0, 2), "w:");
    }
    for (const std::string& l : loads) {
      EXPECT_EQ(l.substr(10, 2), "X:");
      EXPECT_EQ(l.substr(20, 2), "Y:");
      EXPECT_TRUE(simtest::ChecksumOk(l)) << l;
    }
    for (const std::string& l : filtered) {
      // The stability mark at position 10 must be one of the listed characters.
      EXPECT_NE(std::string("SsOZzo ").find(l[10]), std::string::npos) << l;
      EXPECT_TRUE(simtest::ChecksumOk(l)) << l;
    }
  }
}

TEST_F(PlatformTest, AdcChannelsAgreeWithTheLoad) {
  // Fixes the load at 80 kg centred at X 50, Y -30; "#0001" starts the '>' ADC stream.
  plate->SetFixedLoad({80, 50, -30, 0});
  simtest::Send(*plate, Cmd("#0001"));
  Run(400);
  const auto adc = host.Frames(">", 35);
  ASSERT_GT(adc.size(), 30u);
  const std::string& a = adc.back();
  EXPECT_TRUE(simtest::ChecksumOk(a)) << a;
  const PlatformConfig config = plate->Config();
  double w = 0, xw = 0, yw = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Each channel is 8 hex characters after the '>'; tare is subtracted before the calibration
    // coefficients are applied.
    const double counts = Hex(a.substr(1 + 8 * i, 8)) - config.tare_counts[i];
    w += config.calibration.m[i] * counts;
    xw += config.calibration.x[i] * counts;
    yw += config.calibration.y[i] * counts;
  }
  // The weighted sum of counts gives the load, and the x and y moments over the load give the
  // centre.
  EXPECT_NEAR(w, 80, 0.02);
  EXPECT_NEAR(xw / w, 50, 0.2);
  EXPECT_NEAR(yw / w, -30, 0.2);

  // The load line carries the same values exactly, and the plate is stable.
  const auto lines = Ask(Cmd("$00WEIGHT"), 50);
  ASSERT_GE(lines.size(), 2u);
  // Values are sent in thousandths: 80 kg is 80000 and -30 is -30000.
  EXPECT_EQ(lines[0].substr(0, 30), "W:" + simtest::Hex8(80000) + "X:" + simtest::Hex8(50000) + "Y:" +
                                        simtest::Hex8(-30000));
  EXPECT_EQ(lines[1].substr(0, 11), "w:" + simtest::Hex8(80000) + "S");
}

TEST_F(PlatformTest, JoystickBytesFollowTheCentreAndTheSettings) {
  struct Case {
    const char* name;
    double w, x, y;
    std::vector<std::string> commands;
    int8_t byte_x, byte_y;  // byte 2 is minus the joystick Y
  };
  const Case cases[] = {
      {"plain", 80, 40, 60, {}, 25, -51},  // 20 % and 40 % of the limits
      {"x offset 10 %", 80, 40, 60, {"OSETX+00100000\r"}, 13, -51},
      {"x sensitivity 200 %", 80, 40, 60, {"SENSX+00020000\r"}, 51, -51},
      {"divisor 0.5", 80, 40, 60, {"MOMDIV00500000\r"}, 51, -102},
      {"clamped", 80, 250, -200, {}, 127, 127},
      {"too light", 5, 40, 60, {}, 0, 0},
  };
  for (const Case& c : cases) {
    Make({});
    for (const std::string& cmd : c.commands) simtest::Send(*plate, cmd);
    plate->SetFixedLoad({c.w, c.x, c.y, 0});
    // The button byte passes through as set.
    plate->SetButtons(0x11);
    Run(50);
    ASSERT_FALSE(host.joy_x.empty());
    EXPECT_EQ(host.joy_x.back(), c.byte_x) << c.name;
    EXPECT_EQ(host.joy_y.back(), c.byte_y) << c.name;
    EXPECT_EQ(host.buttons.back(), 0x11) << c.name;
  }
}

TEST_F(PlatformTest, JoystickModeSendsReportsWithoutText) {
  simtest::Send(*plate, Cmd("$00WEIGHT"));
  Run(100);
  simtest::Send(*plate, Cmd("$00GOJOY"));
  Run(20);
  host.Clear();
  Run(1000);
  // In joystick mode reports keep coming at 100 Hz with no text, and every report is 64 bytes.
  EXPECT_NEAR(static_cast<double>(host.reports), 100, 1);
  EXPECT_TRUE(host.raw.empty());
  for (size_t size : host.sizes) EXPECT_EQ(size, 64u);
}

TEST_F(PlatformTest, ACommandStopsTheStreamUnlessConfiguredOtherwise) {
  for (bool stops : {true, false}) {
    PlatformConfig config;
    config.commands_stop_stream = stops;
    Make(config);
    simtest::Send(*plate, Cmd("$00WEIGHT"));
    Run(100);
    simtest::Send(*plate, "SENSOSETREAD\r");
    Run(20);
    host.Clear();
    Run(200);
    // With commands_stop_stream set, a command ends the load stream; otherwise frames keep coming.
    EXPECT_EQ(host.Frames("W:", 32).empty(), stops);
  }
}

// One person: the load settles at 60-90 kg, the stability marks follow the
// settling, the centre stays within the limits and the joystick follows it.
TEST_F(PlatformTest, PeopleStepOnSettleSwayAndStepOff) {
  simtest::Send(*plate, Cmd("$00WEIGHT"));
  Run(60000);
  struct Sample {
    double w, x, y, wf;
    char st;
  };
  std::vector<Sample> s;
  for (size_t i = 0; i + 1 < host.lines.size(); i += 2) {
    const std::string& l = host.lines[i];
    const std::string& f = host.lines[i + 1];
    ASSERT_TRUE(l.size() == 32 && f.size() == 13);
    // Each W line and its w line form one sample; values are in thousandths, so dividing by 1000
    // gives kg and the centre coordinates.
    s.push_back({Hex(l.substr(2, 8)) / 1000.0, Hex(l.substr(12, 8)) / 1000.0,
                 Hex(l.substr(22, 8)) / 1000.0, Hex(f.substr(2, 8)) / 1000.0, f[10]});
  }
  ASSERT_GT(s.size(), 5900u);
  // Empty plate first: zero and stable.
  for (size_t i = 50; i < 200; ++i) {
    EXPECT_NEAR(s[i].w, 0, 0.2);
    EXPECT_EQ(s[i].st, 'Z');
  }
  double max_w = 0;
  for (const Sample& v : s) {
    max_w = std::max(max_w, v.wf);
    EXPECT_LE(std::fabs(v.x), 200);
    EXPECT_LE(std::fabs(v.y), 150);
  }
  EXPECT_GE(max_w, 58);
  EXPECT_LE(max_w, 95);
  // Z, then unstable while stepping on, then S, then Z again after stepping off.
  const auto find = [&](char c, size_t from) {
    for (size_t i = from; i < s.size(); ++i) {
      if (s[i].st == c) return i;
    }
    // Returns s.size() if the mark never appears; the assertions below catch that.
    return s.size();
  };
  const size_t moving = find(' ', 200);
  const size_t stable = find('S', moving);
  const size_t empty = find('Z', stable);
  ASSERT_LT(moving, s.size());
  ASSERT_LT(stable, s.size());
  ASSERT_LT(empty, s.size());
  // At 100 Hz, 100 samples is one second.
  EXPECT_GT(stable - moving, 100u);  // at least a second of settling
  EXPECT_GT(s[stable + 100].w, 55);
  // While standing, the centre sways and the joystick X has its sign.
  double x_min = 1e9, x_max = -1e9;
  size_t agree = 0, checked = 0;
  for (size_t i = stable; i < empty; ++i) {
    x_min = std::min(x_min, s[i].x);
    x_max = std::max(x_max, s[i].x);
  }
  // report_texts and joy_x have one entry per report, so r pairs a report's text with its joystick
  // byte; samples under 50 kg or within 5 of centre are skipped, where the sign is unclear.
  for (size_t r = 0; r < host.report_texts.size(); ++r) {
    const std::string& t = host.report_texts[r];
    if (t.size() < 32 || t.compare(0, 2, "W:") != 0) continue;
    const double w = Hex(t.substr(2, 8)) / 1000.0, x = Hex(t.substr(12, 8)) / 1000.0;
    if (w < 50 || std::fabs(x) < 5) continue;
    ++checked;
    agree += (x > 0) == (host.joy_x[r] > 0) ? 1 : 0;
  }
  EXPECT_GT(x_max - x_min, 2);
  EXPECT_GT(checked, 100u);
  EXPECT_EQ(agree, checked);
}

// A session asks for its subject: whoever stands there (someone of another
// weight, nobody, or the subject already) ends as the subject, who stays.
TEST_F(PlatformTest, StandingStillWithAMassEndsWithThatPersonOnThePlate) {
  const struct {
    Scenario scenario;
    int after_ms;  // when the session asks
    double mass_kg;
  } cases[] = {
      {Scenario::kStanding, 3000, 52},   // the power-on person (60-90 kg) steps off first
      {Scenario::kEmpty, 1000, 70},
      {Scenario::kPeople, 500, 105},     // before anyone stepped on
      {Scenario::kPeople, 10000, 60.5},  // someone stands there
  };
  for (const auto& c : cases) {
    PlatformConfig config;
    config.scenario = c.scenario;
    Make(config);
    simtest::Send(*plate, Cmd("$00WEIGHT"));
    Run(c.after_ms);
    plate->StandStill(c.mass_kg);
    host.Clear();
    Run(60000);
    std::vector<double> w;
    for (size_t i = 0; i < host.lines.size(); i += 2)
      if (host.lines[i].size() == 32) w.push_back(Hex(host.lines[i].substr(2, 8)) / 1000.0);
    ASSERT_GT(w.size(), 5000u);
    // From 10 s on: the subject, swaying, and nobody else.
    for (size_t i = 1000; i < w.size(); ++i) ASSERT_NEAR(w[i], c.mass_kg, 0.02 * c.mass_kg) << c.mass_kg << " at " << i;
  }
}

TEST_F(PlatformTest, DataIsDeterministicForASeedAndDiffersBetweenSerials) {
  const auto record = [&](const std::string& serial) {
    PlatformConfig config;
    config.serial = serial;
    config.scenario = Scenario::kStanding;
    Make(config);
    simtest::Send(*plate, Cmd("$00WEIGHT"));
    Run(2000);
    // The serial alone differs between recordings, so it decides the data that is drawn.
    return host.raw;
  };
  const std::string a = record("10000001");
  // Needed because Make keeps the same Host.
  host.Clear();
  EXPECT_EQ(record("10000001"), a);
  host.Clear();
  EXPECT_NE(record("10000002"), a);
}

TEST_F(PlatformTest, ZeroTakesTheStandingLoadAway) {
  PlatformConfig config;
  config.scenario = Scenario::kStanding;
  Make(config);
  simtest::Send(*plate, Cmd("$00WEIGHT"));
  Run(1000);
  // Over 55000 thousandths, i.e. above 55 kg, while the person stands.
  ASSERT_GT(Hex(host.Frames("W:", 32).back().substr(2, 8)), 55000);
  EXPECT_EQ(Ask(Cmd("$00ZERO"), 10), std::vector<std::string>{kAck});
  simtest::Send(*plate, Cmd("$00WEIGHT"));
  Run(1000);
  const std::string last = host.Frames("W:", 32).back();
  // Within 200 thousandths (0.2 kg) of zero, and marked as empty.
  EXPECT_NEAR(Hex(last.substr(2, 8)), 0, 200);
  EXPECT_EQ(host.Frames("w:", 13).back()[10], 'Z');
}

TEST_F(PlatformTest, NewConfigurationRebootsAndComesBackWithIt) {
  simtest::Send(*plate, "OSETX+00200000\r");  // not saved: lost in the reboot
  Run(20);
  const std::string command = kvad_hid::ADCTYP_Command(2, 2, 3, 35);
  // Pins the command text that ADCTYP_Command builds for these arguments.
  ASSERT_EQ(command, "ADCTYPPI3Z00\r");
  EXPECT_EQ(Ask(command, 20), std::vector<std::string>{kAck});
  Run(300);
  // 320 ms after the command the platform is down and refuses writes.
  EXPECT_TRUE(plate->IsDown());
  const size_t reports = host.reports;
  EXPECT_FALSE(simtest::Send(*plate, Cmd("$00VERS")));
  Run(500);
  EXPECT_EQ(host.reports, reports);  // quiet while down
  // 1420 ms after the command it is back with the new code.
  Run(600);
  ASSERT_FALSE(plate->IsDown());
  const auto version = Ask(Cmd("$00VERS"));
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].substr(17, 7), "PI3Z000");
  EXPECT_EQ(plate->Config().config_code, "PI3Z000");
  // The unsaved X offset from before the reboot is gone.
  EXPECT_EQ(Ask("SENSOSETREAD\r")[0].substr(29, 9), "+00000000");

  // Firmware without a configuration code refuses a new one.
  PlatformConfig old;
  old.config_code = "EVISION";
  Make(old);
  // A platform whose configuration code is "EVISION" refuses the command.
  EXPECT_EQ(Ask(command), std::vector<std::string>{kRefuse});
}

TEST_F(PlatformTest, FaultsShowInWhatTheHostReceives) {
  struct Case {
    const char* name;
    FaultConfig faults;
    std::function<void(const Host&)> check;
  };
  const auto valid = [](const Host& h) {
    // Counts only the W frames whose checksum is correct.
    size_t n = 0;
    for (const std::string& l : h.Frames("W:", 32)) n += simtest::ChecksumOk(l) ? 1 : 0;
    return n;
  };
  const Case cases[] = {
      {"silent", {.silent = true},
       [](const Host& h) {
         EXPECT_TRUE(h.raw.empty());
         EXPECT_NEAR(static_cast<double>(h.reports), 100, 1);  // joystick reports go on
       }},
      {"no reports", {.no_reports = true}, [](const Host& h) { EXPECT_EQ(h.reports, 0u); }},
      {"drop all", {.drop_lines = 1}, [](const Host& h) { EXPECT_TRUE(h.lines.empty()); }},
      {"drop half", {.drop_lines = 0.5},
       [](const Host& h) {
         EXPECT_GT(h.Frames("W:", 32).size(), 20u);
         EXPECT_LT(h.Frames("W:", 32).size(), 80u);
       }},
      {"corrupt", {.corrupt_lines = 1}, [&](const Host& h) { EXPECT_EQ(valid(h), 0u); }},
      {"wrong checksum", {.wrong_checksum = 1},
       [&](const Host& h) {
         EXPECT_GT(h.Frames("W:", 32).size(), 90u);
         EXPECT_EQ(valid(h), 0u);
       }},
      {"lower-case checksum", {.lowercase_checksum = true},
       [](const Host& h) {
         size_t letters = 0;
         for (const std::string& l : h.Frames("W:", 32)) {
           // The checksum over the first 30 characters, lower-cased, must match; counting letters
           // shows at least one checksum really had a letter to lower.
           std::string cs = kvad_hid::CheckSum(l.substr(0, 30));
           for (char& c : cs) c = static_cast<char>(std::tolower(c));
           EXPECT_EQ(l.substr(30), cs);
           if (std::isalpha(static_cast<unsigned char>(cs[0])) || std::isalpha(static_cast<unsigned char>(cs[1]))) {
             ++letters;
           }
         }
         EXPECT_GT(letters, 0u);
       }},
      {"no CR", {.missing_cr = 1},
       [](const Host& h) {
         EXPECT_TRUE(h.lines.empty());
         // Bytes still arrive (a W and a w line are 45 characters per sample, about 4500 in 1 s),
         // but with no CR no line is split out.
         EXPECT_GT(h.raw.size(), 4000u);
       }},
      {"garbage", {.garbage_bursts = 1},
       [](const Host& h) {
         EXPECT_TRUE(std::any_of(h.raw.begin(), h.raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
       }},
  };
  for (const Case& c : cases) {
    Make({});
    simtest::Send(*plate, Cmd("$00WEIGHT"));
    // Faults are set after 100 ms of normal streaming and judged on the next 1000 ms.
    Run(100);
    plate->SetFaults(c.faults);
    host.Clear();
    Run(1000);
    SCOPED_TRACE(c.name);
    c.check(host);
  }
  Make({});
  // With refuse_commands set, even a valid command gets the refusal.
  plate->SetFaults({.refuse_commands = true});
  EXPECT_EQ(Ask(Cmd("$00VERS")), std::vector<std::string>{kRefuse});
}

TEST_F(PlatformTest, InjectedGarbageGoesOutAsIs) {
  plate->InjectGarbage(5000, false);
  Run(200);
  // Exactly the 5000 injected bytes arrive within 200 ms, and none form a line.
  EXPECT_EQ(host.raw.size(), 5000u);
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(PlatformTest, HostileWritesAreRefusedOrBounded) {
  uint8_t big[66] = {0};
  EXPECT_FALSE(plate->WriteFile(nullptr, 65));
  EXPECT_FALSE(plate->WriteFile(big, 0));
  // A null buffer and a zero length are refused as well.
  EXPECT_FALSE(plate->WriteFile(big, sizeof big));  // longer than the output report
  // An endless line is dropped; the next command is still understood.
  const auto lines = Ask(std::string(10000, 'A') + "\r" + Cmd("$00VERS"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 29u);
  // A flood of commands: answers and memory stay bounded.
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += Cmd("$00RDSERDATA");
  simtest::Send(*plate, flood);
  Run(5000);
  // 2000 requests of nine lines each would be 18000 lines; at most 64 of them are answered, and
  // the received-line record holds exactly 1000 entries.
  EXPECT_LE(host.lines.size(), 64u * 9u);
  EXPECT_EQ(plate->ReceivedLines().size(), 1000u);
}

TEST_F(PlatformTest, AClockJumpOwesAtMostAMinuteOfReports) {
  clock.advance(10 * 60 * 1000);
  // A 10-minute jump is settled by one Poll with about 6000 reports, which is 60 s at 100 Hz.
  const size_t n = plate->Poll();
  EXPECT_GE(n, 5990u);
  EXPECT_LE(n, 6010u);
}

}  // namespace
