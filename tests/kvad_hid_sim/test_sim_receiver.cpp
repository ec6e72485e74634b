// The simulated receiver and bridge on a fake clock: channel query and
// setting in every pairing mode, presence reports, text-only reports.
#include <gtest/gtest.h>

#include <memory>

#include "kvad_hid/sim/sim_receiver.h"
#include "sim_test_util.h"

namespace {

using kvad_hid::sim::BridgeConfig;
using kvad_hid::sim::PairMode;
using kvad_hid::sim::ReceiverConfig;
using kvad_hid::sim::SimBridge;
using kvad_hid::sim::SimDevice;
using kvad_hid::sim::SimReceiver;
using simtest::Host;
using Lines = std::vector<std::string>;

// Fixture holding the device through the SimDevice base; tests cast to SimReceiver for the channel
// and the platform switch.
class ReceiverTest : public ::testing::Test {
 protected:
  void Make(ReceiverConfig config) {
    device = std::make_unique<SimReceiver>(std::move(config), clock);
    device->SetOnData(host.Handler());
  }

  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.advance(1);
      device->Poll();
    }
  }

  Lines Ask(const std::string& text, int ms = 30) {
    host.Clear();
    EXPECT_TRUE(simtest::Send(*device, text));
    Run(ms);
    return host.lines;
  }

  sistem_my::FakeClock clock;
  Host host{false};
  std::unique_ptr<SimDevice> device;
};

TEST_F(ReceiverTest, AnswersQueryAndSettingByPairingMode) {
  struct Case {
    PairMode mode;
    const char* setting;
    Lines query_answer, setting_answer;
    int channel_after;
  };
  // The channel starts at 3; out-of-range values 20 and 0 fall back to 1, and kOtherChannel
  // answers with the next channel (5 to 6, 14 to 13); the trailing space is optional.
  const Case cases[] = {
      {PairMode::kAccept, "PAIR 5 \r", {"PAIR 3"}, {"ok", "PAIR 5"}, 5},
      {PairMode::kAccept, "PAIR 14\r", {"PAIR 3"}, {"ok", "PAIR 14"}, 14},
      {PairMode::kAccept, "PAIR 20 \r", {"PAIR 3"}, {"ok", "PAIR 1"}, 1},
      {PairMode::kAccept, "PAIR 0 \r", {"PAIR 3"}, {"ok", "PAIR 1"}, 1},
      {PairMode::kAccept, "PAIR x \r", {"PAIR 3"}, {"PAIR ERR"}, 3},
      {PairMode::kChannelOne, "PAIR 5 \r", {"PAIR 3"}, {"ok", "PAIR 1"}, 1},
      {PairMode::kOtherChannel, "PAIR 5 \r", {"PAIR 3"}, {"ok", "PAIR 6"}, 6},
      {PairMode::kOtherChannel, "PAIR 14 \r", {"PAIR 3"}, {"ok", "PAIR 13"}, 13},
      {PairMode::kErr, "PAIR 5 \r", {"PAIR 3"}, {"PAIR ERR"}, 3},
      {PairMode::kFalse, "PAIR 5 \r", {"PAIR 3"}, {"PAIR FALSE"}, 3},
      {PairMode::kSilent, "PAIR 5 \r", {}, {}, 3},
  };
  for (const Case& c : cases) {
    Make({.mode = c.mode});
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(Ask("PAIR ?\r"), c.query_answer);
    EXPECT_EQ(Ask(c.setting), c.setting_answer);
    EXPECT_EQ(static_cast<SimReceiver&>(*device).Channel(), c.channel_after);
    // The receiver ignores a platform command.
    EXPECT_EQ(Ask("ADCTYPBF1000\r"), Lines{});  // not a receiver command
  }
}

TEST_F(ReceiverTest, SecondOnlyModeAnswersALaterRepeatOfTheSetting) {
  Make({.mode = PairMode::kSecondOnly});
  // Requests go out at 0 ms, 1000 ms and 2500 ms; only the third, which follows the first by 2.5
  // s, is answered.
  EXPECT_EQ(Ask("PAIR 7 \r", 1000), Lines{});
  EXPECT_EQ(Ask("PAIR 7 \r", 1500), Lines{});  // 1 s after the first: still ignored
  EXPECT_EQ(Ask("PAIR 7 \r"), (Lines{"ok", "PAIR 7"}));  // 2.5 s after the first
  EXPECT_EQ(Ask("PAIR ?\r"), Lines{"PAIR 7"});
}

TEST_F(ReceiverTest, ReportsPresenceWhileItsPlatformIsOn) {
  Make({.paired_platform_on = true});
  Run(5000);
  // At one presence line about every 500 ms, 5000 ms gives 10 or 11 lines.
  ASSERT_GE(host.lines.size(), 10u);
  EXPECT_LE(host.lines.size(), 11u);
  for (const std::string& l : host.lines) EXPECT_EQ(l, "Im here 1");
  // Text-only reports: the text starts at byte 0.
  EXPECT_EQ(host.raw.substr(0, 10), "Im here 1\r");
  // Each report holds exactly one line.
  EXPECT_EQ(host.reports, host.lines.size());

  auto& receiver = static_cast<SimReceiver&>(*device);
  receiver.SetPairedPlatformOn(false);
  host.Clear();
  Run(3000);
  EXPECT_EQ(host.reports, 0u);
  receiver.SetPairedPlatformOn(true);
  Run(10);
  // Turning the platform back on sends a presence line within 10 ms.
  EXPECT_EQ(host.lines, Lines{"Im here 1"});
}

TEST_F(ReceiverTest, FaultsApplyToReceiverLines) {
  Make({.paired_platform_on = true});
  device->SetFaults({.silent = true});
  EXPECT_EQ(Ask("PAIR ?\r", 2000), Lines{});
  EXPECT_EQ(host.reports, 0u);
  device->SetFaults({.missing_cr = 1});
  EXPECT_EQ(Ask("PAIR ?\r"), Lines{});
  // With missing_cr the reply text arrives in the raw bytes but is never split into a line.
  EXPECT_NE(host.raw.find("PAIR 3"), std::string::npos);
}

TEST(Bridge, AnswersTheChannelQueryOrNothing) {
  for (bool answers : {true, false}) {
    sistem_my::FakeClock clock;
    SimBridge bridge({.answers_query = answers}, clock);
    EXPECT_EQ(bridge.ProductName(), "USB-RS232 Bridge");
    Host host(false);
    bridge.SetOnData(host.Handler());
    simtest::Send(bridge, "PAIR ?\r");
    simtest::Send(bridge, "$00VERSC4\r");
    for (int i = 0; i < 30; ++i) {
      clock.advance(1);
      bridge.Poll();
    }
    // The bridge answers the channel query with "PAIR 1" or not at all, and never answers the
    // version command.
    EXPECT_EQ(host.lines, answers ? Lines{"PAIR 1"} : Lines{});
  }
}

}  // namespace
