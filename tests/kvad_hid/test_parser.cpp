// Parse passes of platform and receiver threads: reply lines into samples
// and device parameters.
#include <gtest/gtest.h>

#include "kvad_hid/parser.h"
#include "kvad_test_support.h"
#include "sistem_my/locale.h"

namespace kvad_test {
namespace {

// Each test starts with a platform thread from Make(); cases that need a fresh state call Make()
// again.
class Parser : public WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    Make();
  }
  // Text straight into the input buffer, then one parse pass.
  void Parse(const std::string& text) {
    {
      // Appends under the list lock, the same lock Request holds while it changes a thread's
      // commands.
      std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
      th->StrbufUSB += text;
    }
    th->DataParse();
  }
  Tdate_kvad_parameter& P() { return th->parameter; }
};

// '!' gives 1 and '?' gives 0; a wrong checksum, a missing checksum or lower-case hex gives -1,
// the value a fresh thread holds.
TEST_F(Parser, ShortReplies) {
  struct Case {
    std::string text;
    int32_t ok;
  };
  const std::vector<Case> cases = {
      {"!0081\r", 1},        {"?009F\r", 0},   {"!0082\r", -1},  // wrong checksum
      {"junk!0081\r", 1},    {"!00\r", -1},    {"?009f\r", -1},  // lower case
      {ShortReply('?') + ShortReply('!'), 1},
  };
  // A new thread per case starts OK_or_not again at -1; in the last case the later of two replies
  // in one pass decides.
  for (const auto& c : cases) {
    Make();
    Parse(c.text);
    EXPECT_EQ(th->var_.OK_or_not, c.ok) << c.text;
    EXPECT_TRUE(th->StrbufUSB.empty());
  }
}

// Values arrive in thousandths: 72500 becomes 72.5, and -67890 becomes -67.89. Without a valid
// filtered line, Wf equals w.
TEST_F(Parser, LoadLines) {
  struct Case {
    const char* name;
    std::string text;
    size_t samples;
    long double w, x, y;
    bool wf_enabled;
    long double wf;
    bool stabl;
    int32_t stabl_int;
    std::string left;  // text left in the buffer
  };
  const std::string load = LoadLine(1000, -1000, 0);
  const std::string filtered = FilteredLine(1000, 'S');
  // The right shape of a filtered line, but with "00" in place of its checksum.
  const std::string bad_filtered = "w:000003E8S00\r";
  // Stability marks as the table shows them: 'S' gives 1, 'O' gives 2, 'z' gives 3 and 'o' gives
  // 4; '#' gives 0 and leaves the sample unstable.
  const std::vector<Case> cases = {
      {"plain", load, 1, 1, -1, 0, false, 1, false, 0, ""},
      {"filtered", load + filtered, 1, 1, -1, 0, true, 1, true, 1, ""},
      {"filtered after LF", load + "\n" + FilteredLine(2500, 'o'), 1, 1, -1, 0, true, 2.5L, true, 4, ""},
      {"filtered unstable", load + FilteredLine(-500, 'O'), 1, 1, -1, 0, true, -0.5L, false, 2, ""},
      {"filtered unknown mark", load + FilteredLine(7, '#'), 1, 1, -1, 0, true, 0.007L, false, 0, ""},
      {"filtered bad checksum", load + bad_filtered, 1, 1, -1, 0, false, 1, false, 0, ""},
      {"filtered incomplete", load + "w:000003E8S", 1, 1, -1, 0, false, 1, false, 0, "w:000003E8S"},
      {"junk before", "#$%" + LoadLine(72500, 12345, -67890), 1, 72.5L, 12.345L, -67.89L, false, 72.5L, false, 0, ""},
      {"bad checksum", "W:000003E8X:FFFFFC18Y:0000000000\r", 0, 0, 0, 0, false, 0, false, 0, ""},
      {"two with one filtered", load + LoadLine(2000, 0, 0) + FilteredLine(1900, 'z'), 2, 2, 0, 0, true, 1.9L, true, 3, ""},
  };
  for (const auto& c : cases) {
    Make();
    Parse(c.text);
    SCOPED_TRACE(c.name);
    // Even the case whose load line has a bad checksum leaves state_data at 1.
    EXPECT_EQ(P().state_data, 1);
    EXPECT_EQ(th->StrbufUSB, c.left);
    ASSERT_EQ(th->WXY.size(), c.samples);
    if (c.samples == 0) continue;
    const Tdate_kvad_wxy& s = th->WXY.back();
    // N is the sample's number in the history; with a fresh thread it equals the count of samples.
    EXPECT_EQ(s.N, static_cast<int64_t>(c.samples));
    EXPECT_EQ(s.t, clock.now());
    EXPECT_DOUBLE_EQ(static_cast<double>(s.w), static_cast<double>(c.w));
    EXPECT_DOUBLE_EQ(static_cast<double>(s.x), static_cast<double>(c.x));
    EXPECT_DOUBLE_EQ(static_cast<double>(s.y), static_cast<double>(c.y));
    EXPECT_EQ(s.Wf_Enabled, c.wf_enabled);
    EXPECT_DOUBLE_EQ(static_cast<double>(s.Wf), static_cast<double>(c.wf));
    EXPECT_EQ(s.Stabl, c.stabl);
    EXPECT_EQ(s.Stabl_int, c.stabl_int);
  }
}

TEST_F(Parser, AdcLines) {
  Parse(AdcLine(1, -2, 300, -400000));
  ASSERT_EQ(th->ACP.size(), 1u);
  // The record holds the sample number, the time stamp and the four ADC values in order.
  EXPECT_EQ(th->ACP.back(), (Tdate_kvad_ACP{1, clock.now(), 1, -2, 300, -400000}));
  EXPECT_EQ(P().state_data, 2);

  std::string bad = AdcLine(5, 5, 5, 5);
  // Changing the last checksum character is enough to spoil the line.
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  Parse(bad);
  EXPECT_EQ(th->ACP.size(), 1u);
  EXPECT_EQ(P().state_data, 0);  // items, but none of a stream
}

TEST_F(Parser, VersionReplyConfiguration) {
  struct Case {
    std::string config;
    TKVAD_ACPStateWorking acp;
    TKVAD_SensorMode sensor;
    TKVAD_RangeCount range;
    int32_t model;
    bool op_old;
    std::string poconfig;
  };
  const std::vector<Case> cases = {
      {"PI3Z000", ACPStatePolar, SensorModeInverse, RangeCount3, 35, false, "PI3Z000"},
      {"BF19000", ACPStateBipolar, SensorModeForward, RangeCount1, 9, false, "BF19000"},
      {"BF1S000", ACPStateBipolar, SensorModeForward, RangeCount1, 0, true, "BF1S000"},
      {"BF2A000", ACPStateBipolar, SensorModeForward, RangeCount2, 10, false, "BF2A000"},
      {"XY40000", ACPStateNone, SensorModeNone, RangeCountNone, 0, false, "XY40000"},
      {"BF1#000", ACPStateBipolar, SensorModeForward, RangeCount1, 0, true, "BF1#000"},
      {"EVISION", ACPStateNone, SensorModeNone, RangeCountNone, 0, true, ""},
  };
  for (const auto& c : cases) {
    Make();
    Parse(VersionLine("010223", "1.234", c.config, '7'));
    SCOPED_TRACE(c.config);
    EXPECT_EQ(P().version, "1.234");
    EXPECT_EQ(P().revision, "7");
    EXPECT_EQ(P().poconfig, c.poconfig);
    EXPECT_EQ(P().podata.ACP_StateWorking, c.acp);
    EXPECT_EQ(P().podata.SensorMode, c.sensor);
    EXPECT_EQ(P().podata.RangeCount, c.range);
    EXPECT_EQ(P().podata.Model, c.model);
    EXPECT_EQ(P().podata.OP_old, c.op_old);
  }
  Make();
  std::string bad = VersionLine("010223", "1.234", "BF19000");
  // A changed date digit is enough for the whole reply to be dropped.
  bad[3] = '9';  // checksum no longer matches
  Parse(bad);
  EXPECT_EQ(P().version, "");
}

TEST_F(Parser, VersionReplyDate) {
  // The locale is global; it is restored at the end so later tests see the usual date format.
  const sistem_my::LocaleInfo saved = sistem_my::Locale();
  struct Case {
    std::string date6;
    std::string format;
    std::string podate;
    double firmware;
  };
  // DateFirmware is a day number: 29.02.2024 lies 393 days after 01.02.2023, and 45351 − 44958 =
  // 393.
  const std::vector<Case> cases = {
      {"010223", "dd.MM.yyyy", "01.02.2023", 44958},
      {"010223", "M/d/yy", "2/1/23", 44958},
      {"290224", "dd.MM.yyyy", "29.02.2024", 45351},
      {"290223", "dd.MM.yyyy", "", 0},  // no such day
      {"011323", "dd.MM.yyyy", "", 0},
      {"ERSION", "dd.MM.yyyy", "", 0},
      {"12AB56", "dd.MM.yyyy", "12AB56", 0},
      {"1\xC2\xB0" "456", "dd.MM.yyyy", "1??456", 0},  // no number: shown as ASCII
  };
  for (const auto& c : cases) {
    sistem_my::LocaleInfo l = saved;
    l.short_date_format = c.format;
    // The locale is set before Make(), so the new thread formats podate in that short date format.
    sistem_my::SetLocale(l);
    Make();
    Parse(VersionLine(c.date6, "2.000", "BF19000"));
    EXPECT_EQ(P().podate, c.podate) << c.date6;
    EXPECT_EQ(P().podata.DateFirmware, c.firmware) << c.date6;
  }
  sistem_my::SetLocale(saved);
}

TEST_F(Parser, OffsetsAndSensitivities) {
  // state_data is preset so the test can show that this line leaves it alone.
  P().state_data = 1;
  clock.advance(5);
  // Sensitivities are in hundredths, so 15000 gives 150 and -250 gives -2.5; offsets are in
  // ten-thousandths, so -125000 gives -12.5 and 7 gives 0.0007. This line carries no checksum.
  Parse(SensOsetLine(15000, -250, -125000, 7));
  EXPECT_EQ(P().SENSX, (TDateKvadParameterExtended{1, clock.now(), 150}));
  EXPECT_EQ(P().SENSY, (TDateKvadParameterExtended{1, clock.now(), -2.5L}));
  EXPECT_DOUBLE_EQ(static_cast<double>(P().OSETX.Value), -12.5);
  EXPECT_DOUBLE_EQ(static_cast<double>(P().OSETY.Value), 0.0007);
  EXPECT_EQ(P().OSETY.N, 1);
  EXPECT_EQ(P().state_data, 1);  // applied at once, not an item of the pass

  // A field that is no number leaves its record alone.
  std::string line = SensOsetLine(100, 200, 300, 400);
  // Overwrites the nine characters after "SENSX" with a value that is not a number.
  line.replace(5, 9, "+0001x000");
  Parse(line);
  EXPECT_EQ(P().SENSX.N, 1);
  // The other three fields are still stored, each with N now 2; 200 hundredths gives 2.
  EXPECT_EQ(P().SENSY, (TDateKvadParameterExtended{2, clock.now(), 2}));
  EXPECT_EQ(P().OSETY.N, 2);
}

TEST_F(Parser, CalibrationPacketsInOrder) {
  // Preset so the test can show that packet 8 replaces it with 11.
  P().kvad_model = 3;
  const std::string all = CalibrationPackets(11);
  size_t at = 0;
  int packet = 0;
  while (at < all.size()) {
    const size_t cr = all.find('\r', at);
    Parse(all.substr(at, cr + 1 - at));
    at = cr + 1;
    ++packet;
    // Each packet gets its own pass. The count stays 0 through packet 4, becomes 5 with packet 5,
    // stays 5 through packet 7 and becomes 8 with packet 8.
    EXPECT_EQ(P().chislo_pacetov, packet < 5 ? 0 : packet < 8 ? 5 : 8) << packet;
    if (packet == 5) {
      // The limits are the ratio of a sensor's position coefficient to its m: 5.6367049 /
      // 0.0469725 gives 120, and 5.3078971 / 0.0469725 gives 113.
      EXPECT_EQ(P().Xmax, 120);
      EXPECT_EQ(P().Xmin, -120);
      EXPECT_EQ(P().Ymin, -113);
      EXPECT_EQ(P().Ymax, 113);
    }
  }
  // The string records the packet numbers in the order they arrived.
  EXPECT_EQ(th->var_.chislo_pacetov_str, "12345678");
  EXPECT_EQ(P().kvad_model, 11);
  // The eighth packet's third group, 11, is scaled by 10^-7 like the other groups, giving
  // 0.0000011, while kvad_model takes it as the integer 11.
  EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_1xparam), 0.0000011);
  EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_4m), 0.0469725);
  EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_3x), -5.6367049);
  EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_4y), 5.3078971);
  EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_2l), 1);
  EXPECT_EQ(P().PID, "000C");
  EXPECT_EQ(P().DATAw, "120324");
  EXPECT_EQ(P().Serial, "00001234");
}

TEST_F(Parser, CalibrationOutOfOrderCountsNothing) {
  const std::string all = CalibrationPackets();
  std::string picked;
  for (size_t at = 0; at < all.size();) {
    const size_t cr = all.find('\r', at);
    // The packet number sits right after "!00RD", at offset 5 of each packet.
    const char k = all[at + 5];
    if (k == '1' || k == '2' || k == '3' || k == '5') picked += all.substr(at, cr + 1 - at);
    at = cr + 1;
  }
  P().Xmax = 500;
  Parse(picked);
  EXPECT_EQ(P().chislo_pacetov, 0);
  // Without packet 4 no count is set and the limits keep their earlier values.
  EXPECT_EQ(P().Xmax, 500);
  EXPECT_EQ(th->var_.chislo_pacetov_str, "1235");
}

// Any malformed packet resets the count to 0 and loads one fixed set of defaults: m 0.0469725, x
// -5.6367049, y 5.3078971, l 1, and PID, date and serial "1234", "123456" and "12345678".
// kvad_model keeps its value.
TEST_F(Parser, CalibrationFallsBackOnBadNumbers) {
  const std::string m = Group(469725);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"overflow", CalibrationPacket('1', "+1234567892", m, m)},
      {"negative overflow", CalibrationPacket('2', m, m, "-9999999993")},
      {"packet number", CalibrationPacket('x', m, m, m)},
      {"blank in digits", CalibrationPacket('3', m, "+12345678 0", m)},
      {"model overflow", CalibrationPacket('8', m, m, "+9999999999")},
  };
  for (const auto& [name, packet] : cases) {
    Make();
    P().kvad_model = 42;
    // Preset to show that the defaults replace it.
    P().Koeff_1m = 7;
    P().chislo_pacetov = 5;
    Parse(packet);
    SCOPED_TRACE(name);
    EXPECT_EQ(P().chislo_pacetov, 0);
    EXPECT_EQ(P().kvad_model, 42);
    EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_1m), 0.0469725);
    EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_3x), -5.6367049);
    EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_2y), 5.3078971);
    EXPECT_DOUBLE_EQ(static_cast<double>(P().Koeff_1l), 1);
    EXPECT_EQ(P().PID, "1234");
    EXPECT_EQ(P().DATAw, "123456");
    EXPECT_EQ(P().Serial, "12345678");
  }
  // A packet with a wrong checksum is dropped before any of this.
  Make();
  std::string bad = CalibrationPacket('1', "+1234567892", m, m);
  // Changes the last checksum character, so the packet is dropped before any parsing.
  bad[bad.size() - 2] = bad[bad.size() - 2] == 'A' ? 'B' : 'A';
  Parse(bad);
  // No defaults are loaded, so the fresh thread's zero and empty values remain.
  EXPECT_EQ(P().Koeff_1m, 0);
  EXPECT_EQ(P().PID, "");
}

// Sensor 1 has m = 0, so the limits it sets are skipped and keep their preset values. The load
// line, ADC line and short reply that follow are still handled in the same pass.
TEST_F(Parser, ZeroDivisorKeepsLimitAndPassGoesOn) {
  const int64_t m = 469725, x = 56367049, y = 53078971;
  const std::string packets = CalibrationPacket('1', Group(0), Group(m), Group(m)) +
                              CalibrationPacket('2', Group(m), Group(x), Group(x)) +
                              CalibrationPacket('3', Group(-x), Group(-x), Group(-y)) +
                              CalibrationPacket('4', Group(y), Group(-y), Group(y)) +
                              CalibrationPacket5("000C", "120324", "00001234") +
                              LoadLine(1000, 0, 0) + AdcLine(1, 2, 3, 4) + ShortReply('!');
  P().Xmin = P().Ymin = -500;
  P().Xmax = P().Ymax = 500;
  Parse(packets);
  EXPECT_EQ(P().chislo_pacetov, 5);
  EXPECT_EQ(P().Xmax, 500);   // sensor 1 has m = 0
  EXPECT_EQ(P().Xmin, -120);  // from sensor 3
  EXPECT_EQ(P().Ymin, -500);
  EXPECT_EQ(P().Ymax, 113);   // from sensor 2
  // The items after the packet were applied too.
  EXPECT_EQ(th->WXY.size(), 1u);
  EXPECT_EQ(th->ACP.size(), 1u);
  EXPECT_EQ(th->var_.OK_or_not, 1);
  // The ADC line came after the load line, so the stream state ends at 2.
  EXPECT_EQ(P().state_data, 2);
}

TEST_F(Parser, SerialDataLineIsRecognised) {
  P().state_data = 1;
  th->var_.Joystick_N = 40;
  // A line of this shape counts as recognised text: it resets the joystick report count and sets
  // state_data to 0.
  Parse("SEaR:1234567DATA:abcdefg\r");
  EXPECT_EQ(th->var_.Joystick_N, 0);
  EXPECT_EQ(P().state_data, 0);
  EXPECT_TRUE(th->StrbufUSB.empty());
}

TEST_F(Parser, JoystickReportsAndStreamState) {
  P().state_data = 1;
  // Fifteen reports with no text: the X byte 255 reads back as -1 and the Y byte 128 as 128; the
  // button byte 0x11 sets buttons 0 and 4.
  for (int i = 0; i < 15; ++i) DeliverPlatform(dev, "", 255, 128, 0x11);
  th->DataParse();
  EXPECT_EQ(th->var_.Joystick_N, 15);
  EXPECT_EQ(P().state_data, 1);
  ASSERT_EQ(th->JoystickDataArr.size(), 15u);
  const TJoystickData& j = th->JoystickDataArr.back();
  EXPECT_EQ(j.N, 15);
  EXPECT_EQ(j.t, clock.now());
  EXPECT_EQ(j.X, -1);
  EXPECT_EQ(j.Y, 128);
  EXPECT_TRUE(j.Button[0] && j.Button[4] && !j.Button[1]);

  DeliverPlatform(dev, "");
  th->DataParse();
  EXPECT_EQ(th->var_.Joystick_N, 16);
  EXPECT_EQ(P().state_data, 0);  // no text for more than 15 reports

  P().state_data = 2;
  // Joystick_N counts the reports since the last recognised text, so an unrecognised line does not
  // reset it.
  DeliverPlatform(dev, "garbage line\r");  // unrecognised: no item, count goes on
  th->DataParse();
  EXPECT_EQ(th->var_.Joystick_N, 17);
  DeliverPlatform(dev, ShortReply('!'));
  th->DataParse();
  EXPECT_EQ(th->var_.Joystick_N, 0);
  // inc_button counts every platform report, 18 here, recognised text or not.
  EXPECT_EQ(th->var_.inc_button, 18);
}

TEST_F(Parser, TextWithoutCR) {
  Parse("W:000003E8X:FFFF");
  EXPECT_EQ(th->StrbufUSB, "W:000003E8X:FFFF");
  // The first 16 characters of this load line were sent above; the rest completes it.
  const std::string rest = LoadLine(1000, -1000, 0).substr(16);
  Parse(rest);
  EXPECT_EQ(th->WXY.size(), 1u);
  EXPECT_TRUE(th->StrbufUSB.empty());

  // Exactly 5000 characters are kept until the next pass.
  Parse(std::string(5000, 'a'));
  EXPECT_EQ(th->StrbufUSB.size(), 5000u);
  Parse("b");
  EXPECT_TRUE(th->StrbufUSB.empty());  // more than 5000 left after a pass
  // After the line ends at the CR, 5001 characters are left, more than 5000, so they are dropped.
  Parse("x\r" + std::string(5001, 'c'));
  EXPECT_TRUE(th->StrbufUSB.empty());
}

TEST_F(Parser, AWrongChecksumAddsNoSampleAndNoNumberButTheFrameCounts) {
  // Every third line spoiled: the samples are numbered 1, 2, 3, ... as they
  // were added; the sample clock's counter numbers every load frame.
  std::string text;
  for (int i = 1; i <= 9; ++i) {
    std::string line = LoadLine(1000 * i, 0, 0);
    if (i % 3 == 0) line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
    text += line;
  }
  Parse(text);
  ASSERT_EQ(th->WXY.size(), 6u);
  const int64_t frames[] = {1, 2, 4, 5, 7, 8};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(th->WXY[i].N, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(th->WXY[i].frame_N, frames[i]);
  }
  EXPECT_EQ(th->var_.inc_wxy, 6);
  EXPECT_EQ(th->var_.inc_frame, 9);
  EXPECT_EQ(P().state_data, StreamWXY);
}

TEST_F(Parser, HistoryKeepsNewestSamples) {
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += LoadLine(i, 0, 0);
  // 20 passes of 100 lines give 2000 samples; the history of 1251 keeps numbers 750 to 2000.
  for (int i = 0; i < 20; ++i) Parse(batch);
  ASSERT_EQ(th->WXY.size(), 1251u);
  EXPECT_EQ(th->WXY.front().N, 750);
  EXPECT_EQ(th->WXY.back().N, 2000);
  EXPECT_EQ(th->var_.inc_wxy, 2000);
}

// ---- Sample rate ----------------------------------------------------------------

class SampleRate : public Parser {
 protected:
  // One load line every `period` ms for `ms` ms; returns the rate seen at
  // each line.
  std::vector<int32_t> Stream(uint32_t period, uint32_t ms, bool good_checksum = true) {
    std::vector<int32_t> seen;
    std::string line = LoadLine(1000, 0, 0);
    // Flipping the lowest bit of the last checksum character spoils every line.
    if (!good_checksum) line[line.size() - 2] ^= 1;
    for (uint32_t t = 0; t < ms; t += period) {
      // Time moves on before each line, so the lines are spaced exactly period ms apart.
      clock.advance(period);
      Parse(line);
      seen.push_back(P().pos_v_sek);
    }
    return seen;
  }
  // Index of the first value different from the first one.
  static size_t FirstChange(const std::vector<int32_t>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] != v[0]) return i;
    }
    return v.size();
  }
};

TEST_F(SampleRate, SettlingSecondThenCountingSecond) {
  const auto seen = Stream(10, 5000);
  const size_t first = FirstChange(seen);
  // Line 0 starts the run, lines up to 101 settle, 102 .. 202 are counted.
  EXPECT_EQ(first, 202u);
  // One line every 10 ms gives 100 lines per second.
  EXPECT_EQ(seen[first], 100);
  EXPECT_EQ(seen.back(), 100);
}

TEST_F(SampleRate, GapStartsSettlingAgainAndRateFollows) {
  Stream(10, 3000);
  ASSERT_EQ(P().pos_v_sek, 100);
  // This 200 ms gap is more than the 160 ms that restarts settling.
  clock.advance(200);  // more than 160 ms without a line
  const auto seen = Stream(20, 4000);
  const size_t change = FirstChange(seen);
  // The old value holds through the settling second and one counting second.
  EXPECT_EQ(seen[0], 100);
  EXPECT_GE(change * 20, 2000u);
  EXPECT_LE(change * 20, 2100u);
  // One line every 20 ms gives 50 per second.
  EXPECT_EQ(seen.back(), 50);
}

TEST_F(SampleRate, TickWrapDoesNotStall) {
  clock.set_ticks(0xFFFFFFFFu - 1500);
  const auto seen = Stream(10, 5000);
  EXPECT_EQ(FirstChange(seen), 202u);
  EXPECT_EQ(seen.back(), 100);
}

TEST_F(SampleRate, LinesWithWrongChecksumCount) {
  const auto seen = Stream(10, 3000, false);
  // Lines with a bad checksum still count toward the rate, but they add no sample.
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(th->WXY.empty());
}

TEST_F(SampleRate, BurstsWithinOnePass) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += LoadLine(i, 0, 0);
  // Ten lines in each pass, one pass every 100 ms, give 100 per second: the rate counts lines, not
  // passes.
  for (int i = 0; i < 40; ++i) {
    clock.advance(100);
    Parse(ten);
  }
  EXPECT_EQ(P().pos_v_sek, 100);
}

// ---- Receiver ---------------------------------------------------------------------

TEST_F(Parser, ReceiverLines) {
  struct Case {
    std::string err_before;
    std::string text;
    int32_t pair;
    int64_t pair_n;
    std::string err;
    int64_t err_n;
    int32_t ok;
    int64_t im_here_n;
  };
  // A PAIR reply sets PAIRWriteErr from "Error" to "ok", or to the unreadable value text; any
  // other earlier text stays. "PAIR" may appear anywhere in the line, but needs a value after it.
  // Only the first match in a line is used.
  const std::vector<Case> cases = {
      {"", "PAIR 12\r", 12, 1, "", 0, -1, 0},
      {"Error", "PAIR 5\r", 5, 1, "ok", 1, -1, 0},
      {"Error", "PAIR ?\r", 0, 0, "?", 1, -1, 0},
      {"Read", "PAIR ?\r", 0, 0, "Read", 0, -1, 0},
      {"", "ok\r", 0, 0, "", 0, 1, 0},
      {"", "k\r", 0, 0, "", 0, 1, 0},
      {"", "PAIRok\r", 0, 0, "", 0, 1, 0},  // first match only
      {"", "Im here 1\r", 0, 0, "", 0, -1, 1},
      {"", "xxIm here Z\r", 0, 0, "", 0, -1, 1},
      {"", "Im here\r", 0, 0, "", 0, -1, 0},
      {"", "xPAIR\r", 0, 0, "", 0, -1, 0},  // too short
      {"", "PAIR 7\r\nPAIR 8\r\n", 8, 2, "", 0, -1, 0},
      {"Error", "PAIR 99999999999\r", 0, 0, "99999999999", 1, -1, 0},
      {"", "ch PAIR=3\r", 3, 1, "", 0, -1, 0},
  };
  // Each case gets a new receiver thread, so the counters start from 0.
  for (const auto& c : cases) {
    Make("ToviKEY");
    P().PAIRWriteErr.Value = c.err_before;
    Parse(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(P().PAIR.Value, c.pair);
    EXPECT_EQ(P().PAIR.N, c.pair_n);
    EXPECT_EQ(P().PAIRWriteErr.Value, c.err);
    EXPECT_EQ(P().PAIRWriteErr.N, c.err_n);
    EXPECT_EQ(th->var_.OK_or_not, c.ok);
    EXPECT_EQ(P().Im_here.N, c.im_here_n);
    EXPECT_TRUE(th->StrbufUSB.empty());
  }
}

TEST_F(Parser, ReceiverBufferAndStamps) {
  Make("ToviKEY");
  clock.advance(7);
  Parse("Im here x\rPAIR 4");
  // "Im here" followed by any character stores the value 1, stamped with the time of the pass.
  EXPECT_EQ(P().Im_here, (TDateKvadParameterInteger{1, clock.now(), 1}));
  // Text after the last CR waits in the buffer until its CR arrives.
  EXPECT_EQ(th->StrbufUSB, "PAIR 4");
  Parse("\r");
  EXPECT_EQ(P().PAIR, (TDateKvadParameterInteger{1, clock.now(), 4}));
  Parse(std::string(5001, 'z'));
  EXPECT_TRUE(th->StrbufUSB.empty());
}

TEST_F(Parser, OtherKindsAreNotParsed) {
  // This product name gets no parsing, so the reply stays in the buffer untouched.
  Make("USB-RS232 Bridge");
  Parse(ShortReply('!'));
  EXPECT_EQ(th->var_.OK_or_not, -1);
  EXPECT_EQ(th->StrbufUSB, ShortReply('!'));
}

}  // namespace
}  // namespace kvad_test
