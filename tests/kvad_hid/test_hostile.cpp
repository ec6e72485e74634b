// Hostile input: random bytes, text without CR, endless bursts. Nothing may
// crash and every buffer stays within its limits.
#include <gtest/gtest.h>

#include <random>

#include "kvad_test_support.h"

namespace kvad_test {
namespace {

// Adds a second thread, for a device named "ToviKEY", next to the platform thread from Make(), so
// every hostile report goes through both the platform and the receiver parsing.
class Hostile : public WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    receiver_dev.product = "ToviKEY";
    // The receiver shares the fixture's fake clock, so one clock.advance moves time for both
    // threads.
    receiver = std::make_unique<TKVAD_data_Thread>(&receiver_dev, clock);
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    // Listing the thread is what lets HidDataReceive on receiver_dev reach it; the append happens
    // under the list's own lock.
    KVAD_data_Thread_list->Items.push_back(receiver.get());
  }
  // The receiver is unlisted before it is destroyed, so the list never holds a pointer to a freed
  // thread; the base TearDown then drops th the same way.
  void TearDown() override {
    {
      std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
      auto& items = KVAD_data_Thread_list->Items;
      items.erase(std::remove(items.begin(), items.end(), receiver.get()), items.end());
    }
    receiver.reset();
    WorkerFixture::TearDown();
  }

  // Limits checked after every pass: the input text may exceed its maximum by at most one 64-byte
  // report, the joystick buffer by one entry, each history by nothing beyond 1251 entries, and the
  // packet-order string by nothing beyond 16 characters.
  static void ExpectBounded(const TKVAD_data_Thread& t) {
    EXPECT_LE(t.StrbufUSB.size(), kStrbufUSB_Max + 64);
    EXPECT_LE(t.StrbufUSB_Joystick.size(), kStrbufUSB_Joystick_Max + 1);
    EXPECT_LE(t.WXY.size(), 1251u);
    EXPECT_LE(t.ACP.size(), 1251u);
    EXPECT_LE(t.JoystickDataArr.size(), 1251u);
    EXPECT_LE(t.var_.chislo_pacetov_str.size(), 16u);
  }

  FakeDevice receiver_dev;
  std::unique_ptr<TKVAD_data_Thread> receiver;
};

TEST_F(Hostile, RandomReportsOfRandomSizes) {
  Make();
  // A fixed seed makes every run feed the same bytes.
  std::mt19937 rng(12345);
  // Random bytes, now and then well-formed lines and CRs, so that frames
  // are recognised in between.
  const std::vector<std::string> valid = {
      LoadLine(1, 2, 3) + FilteredLine(1, 'S'), AdcLine(1, 2, 3, 4), ShortReply('!'),
      CalibrationPackets(), VersionLine("010223", "1.234", "BF19000"),
      SensOsetLine(1, 2, 3, 4), "PAIR 3\r", "Im here 1\r", "ok\r"};
  size_t sent = 0;
  uint8_t report[100];
  // 4u << 20 is 4,194,304 bytes in all, sent to each device.
  while (sent < 4u << 20) {
    // Sizes run from 0 to 99, so empty reports are sent too.
    const size_t size = rng() % 100;
    for (size_t i = 0; i < size; ++i) {
      // About one byte in 64 becomes a CR, so lines end often enough for frames to be tried.
      const unsigned r = rng() % 64;
      report[i] = r == 0 ? '\r' : static_cast<uint8_t>(rng());
    }
    // One report in eight, and only one longer than 20 bytes, gets a valid line copied in from a
    // random offset, cut off at the report's end.
    if (rng() % 8 == 0 && size > 20) {
      const std::string& v = valid[rng() % valid.size()];
      const size_t at = rng() % size;
      for (size_t i = 0; i < v.size() && at + i < size; ++i) report[at + i] = static_cast<uint8_t>(v[i]);
    }
    HidDataReceive(dev, report, size);
    HidDataReceive(receiver_dev, report, size);
    sent += size;
    // About one report in sixteen, time moves on by 0 to 299 ms and each thread runs one pass.
    if (rng() % 16 == 0) {
      clock.advance(rng() % 300);
      th->Pass();
      receiver->Pass();
      ExpectBounded(*th);
      ExpectBounded(*receiver);
      EXPECT_LE(th->StrbufUSB.size(), 5000u + 100 * 16);
    }
  }
  EXPECT_GT(th->var_.inc_button, 0);
}

TEST_F(Hostile, EndlessBurstWithoutPasses) {
  Make();
  std::string lines;
  // Forty load lines, each followed by its filtered line.
  for (int i = 0; i < 40; ++i) lines += LoadLine(i, i, i) + FilteredLine(i, 'S');
  for (int i = 0; i < 2000; ++i) DeliverPlatform(dev, lines);  // about 4 MB
  ExpectBounded(*th);
  // Both buffers stay above Max minus Drop, so an overflow drops a chunk of the oldest text rather
  // than the whole buffer.
  EXPECT_GT(th->StrbufUSB.size(), kStrbufUSB_Max - kStrbufUSB_Drop);
  EXPECT_GT(th->StrbufUSB_Joystick.size(), kStrbufUSB_Joystick_Max - kStrbufUSB_Joystick_Drop);
  th->DataParse();
  ExpectBounded(*th);
  // The buffer kept the newest 33000 characters: about 700 line pairs.
  EXPECT_GE(th->WXY.size(), 690u);
  // The newest load line was still paired with its filtered line after the trimming.
  EXPECT_TRUE(th->WXY.back().Wf_Enabled);
  EXPECT_LE(th->StrbufUSB.size(), 100u);
}

TEST_F(Hostile, TextWithoutCR) {
  Make();
  // 54 characters fill exactly the text area of one platform report.
  const std::string a(54, 'A');
  for (int i = 0; i < 20000; ++i) {  // about 1 MB
    DeliverPlatform(dev, a);
    if (i % 10 == 0) {
      th->DataParse();
      EXPECT_LE(th->StrbufUSB.size(), 5000u);
    }
  }
  th->DataParse();
  // The load line follows a long run of 'A's on the same line.
  DeliverPlatform(dev, LoadLine(1000, 0, 0));
  th->DataParse();
  EXPECT_EQ(th->WXY.size(), 1u);  // a frame is read from the end of its line
}

TEST_F(Hostile, CalibrationFlood) {
  Make();
  const std::string all = CalibrationPackets();
  for (int i = 0; i < 200; ++i) {
    DeliverPlatform(dev, all);
    th->DataParse();
  }
  ExpectBounded(*th);
  // Later rounds repeat the same eight packets and leave the count at 8.
  EXPECT_EQ(th->parameter.chislo_pacetov, 8);  // set by the first round
}

}  // namespace
}  // namespace kvad_test
