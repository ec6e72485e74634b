// Radio pairing against simulated receivers: reading and writing the
// channel, every row of the message table, the looks of the channel edit and
// the presence picture.
#include <QElapsedTimer>
#include <QTest>

#include "main_window_fixture.h"
#include "sistem_my/show_my_dialog.h"

namespace mwtest {
namespace {

using main_unit::GetLook;
using main_unit::TEditLook;

// Tail shared by the ERR, FALSE and no-answer outcomes below, each with its own prefix.
const std::string kNotPaired =
    "Не удалось связать устройства. Проверьте что они включены, находятся рядом друг с другом и к устройству "
    "не подключена стабилоплатформа.";
// Tail of the outcome where the receiver reports a channel other than the one written.
const std::string kMaybeNot = "Возможно не удалось связать устройства, рекомендуется повторить операцию.";

// Drives the main window through the fixture, with a simulated receiver plugged into slot 0 and
// held in id for the test's lifetime.
class PairingTest : public MainWindowTest {
 protected:
  // A receiver in slot 0, selected, that has reported its channel.
  void StartWithReceiver(sim::ReceiverConfig config = {}) {
    // The window must be started before a receiver is plugged in, because PlugReceiver and
    // WaitSlotActive act on the running fixture.
    Start();
    id = PlugReceiver(std::move(config));
    ASSERT_TRUE(WaitSlotActive(0));
    // The Panel_ToviKey panel appearing is what shows the slot has been handled, so later clicks
    // find the edit filled from the receiver's report.
    ASSERT_TRUE(WaitUntil([&] { return !F().Panel_ToviKey->isHidden(); }, 1000));
  }
  // Looked up afresh on each call through simc, keyed by id, so it always matches the receiver
  // plugged last.
  std::shared_ptr<sim::SimReceiver> Receiver() { return simc->Receiver(id); }

  sim::DeviceId id = 0;
};

// Typing a channel before reading leaves the look Unconfirmed, because 9 differs from the reported
// 3; reading then overwrites the text and the look becomes Confirmed.
TEST_F(PairingTest, ReadFillsTheEditConfirmedAndASilentReceiverLeavesItUnconfirmed) {
  sim::ReceiverConfig config;
  config.channel = 3;
  StartWithReceiver(config);
  F().Edit_PAIR->setText("9");
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Unconfirmed);
  QTest::mouseClick(F().Button_PAIR_Read, Qt::LeftButton);
  EXPECT_EQ(F().Edit_PAIR->text(), "3");
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Confirmed);
  EXPECT_TRUE(F().isEnabled());

  Receiver()->SetPairMode(sim::PairMode::kSilent);
  F().Edit_PAIR->setText("9");
  // Clears the log first, so Received counts only the queries sent by this click.
  simc->Device(id)->ClearReceivedLines();
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(F().Button_PAIR_Read, Qt::LeftButton);
  // The click blocks until the read gives up: two queries half a second apart, then about another
  // half second, so roughly 1 s in all.
  EXPECT_GE(clock.elapsed(), 950);
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(Received(id, "PAIR ?"), 2u);  // at once and after half a second
  // A read with no answer leaves the typed text alone and raises no dialog.
  EXPECT_EQ(F().Edit_PAIR->text(), "9");
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Unconfirmed);
  EXPECT_TRUE(dialogs.empty());
}

// Each row sets how the simulated receiver answers, writes a channel, and checks the one OK-only
// dialog that results; 20 with an accepting receiver gives the same error as kChannelOne, since it
// is outside 1-14.
TEST_F(PairingTest, WriteReportsEveryOutcomeOfTheMessageTable) {
  StartWithReceiver();
  const struct {
    sim::PairMode mode;
    const char* channel;
    std::string message;
    int kind;
  } cases[] = {
      {sim::PairMode::kAccept, "5", "Устройства связаны между собой. Подключите стабилоплатформу к устройству.",
       sistem_my::mtInformation},
      {sim::PairMode::kChannelOne, "5",
       "Ошибка. Был установлен первый канал вместо указанного. Возможно вы указали номер канала вне допустимого "
       "диапазона (1-14) изменений.",
       sistem_my::mtError},
      {sim::PairMode::kAccept, "20",
       "Ошибка. Был установлен первый канал вместо указанного. Возможно вы указали номер канала вне допустимого "
       "диапазона (1-14) изменений.",
       sistem_my::mtError},
      {sim::PairMode::kOtherChannel, "5", "Ошибка. " + kMaybeNot, sistem_my::mtError},
      {sim::PairMode::kErr, "5", "Ошибка - ERR. " + kNotPaired, sistem_my::mtError},
      {sim::PairMode::kFalse, "5", "Ошибка. " + kNotPaired, sistem_my::mtError},
  };
  for (const auto& c : cases) {
    Receiver()->SetPairMode(c.mode);
    F().Edit_PAIR->setText(QString::fromUtf8(c.channel));
    dialogs.clear();
    QTest::mouseClick(F().Button_PAIR_Write, Qt::LeftButton);
    // The streamed channel names the failing row; ASSERT stops before dialogs[0] could be read out
    // of range.
    ASSERT_EQ(dialogs.size(), 1u) << c.channel;
    EXPECT_EQ(dialogs[0].text, c.message);
    EXPECT_EQ(dialogs[0].kind, c.kind);
    EXPECT_EQ(dialogs[0].buttons, 1u << sistem_my::mbOK);
    EXPECT_TRUE(F().isEnabled());
    // The window stays enabled after each outcome, and PAIR_updating is checked to be back to
    // false.
    EXPECT_FALSE(F().PAIR_updating);
  }
  // After the last accepted write the edit shows whether the receiver reports
  // the typed channel.
  Receiver()->SetPairMode(sim::PairMode::kAccept);
  // 4 is accepted and then reported back by the receiver, so the edit matches the reported
  // channel.
  F().Edit_PAIR->setText("4");
  QTest::mouseClick(F().Button_PAIR_Write, Qt::LeftButton);
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Confirmed);
}

// kSecondOnly ignores the first PAIR 6 and answers the resend at about 2.5 s; kSilent ignores
// both, so failure comes after a second 2.5 s wait, about 5 s. Both send exactly two lines.
TEST_F(PairingTest, UnansweredSettingIsSentAgainAfterTwoAndAHalfSeconds) {
  StartWithReceiver();
  const struct {
    sim::PairMode mode;
    qint64 min_ms, max_ms;
    std::string message;
    int kind;
  } cases[] = {
      {sim::PairMode::kSecondOnly, 2450, 4000,
       "Устройства связаны между собой. Подключите стабилоплатформу к устройству.", sistem_my::mtInformation},
      {sim::PairMode::kSilent, 4450, 6000, "Ошибка - нет ответа. " + kNotPaired, sistem_my::mtError},
  };
  for (const auto& c : cases) {
    Receiver()->SetPairMode(c.mode);
    F().Edit_PAIR->setText("6");
    simc->Device(id)->ClearReceivedLines();
    dialogs.clear();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(F().Button_PAIR_Write, Qt::LeftButton);
    EXPECT_GE(clock.elapsed(), c.min_ms);
    EXPECT_LT(clock.elapsed(), c.max_ms);
    EXPECT_EQ(Received(id, "PAIR 6"), 2u);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, c.message);
    EXPECT_EQ(dialogs[0].kind, c.kind);
  }
}

// Empty text, letters, and a number with trailing letters are all refused before anything is sent;
// "7a" is refused rather than read as 7.
TEST_F(PairingTest, WriteWithoutANumberDoesNothingVisible) {
  StartWithReceiver();
  for (const char* text : {"", "abc", "7a"}) {
    F().Edit_PAIR->setText(QString::fromUtf8(text));
    QTest::mouseClick(F().Button_PAIR_Write, Qt::LeftButton);
    EXPECT_TRUE(F().isEnabled());
  }
  // Lets queued events run, so a late dialog or a late line would still be caught.
  Pump(50);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(Received(id, "PAIR 7"), 0u);
}

// Comparison is with channel 7 as reported: surrounding spaces are ignored, so " 7 " confirms,
// while "" and "7a" are not numbers and look Rejected.
TEST_F(PairingTest, EditLookComparesWithTheReportedChannel) {
  sim::ReceiverConfig config;
  config.channel = 7;
  StartWithReceiver(config);
  const struct {
    const char* text;
    TEditLook look;
  } cases[] = {{"7a", TEditLook::Rejected},
               {"7", TEditLook::Confirmed},
               {"8", TEditLook::Unconfirmed},
               {" 7 ", TEditLook::Confirmed},
               {"", TEditLook::Rejected}};
  for (const auto& c : cases) {
    F().Edit_PAIR->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(GetLook(F().Edit_PAIR), c.look) << c.text;
  }
}

// A receiver that never answers PAIR ? still becomes active, but the edit stays empty and the
// window keeps its height_key height.
TEST_F(PairingTest, ReceiverThatNeverReportedAChannelShowsAnEmptyEditAndKeepsTheLook) {
  sim::ReceiverConfig config;
  config.mode = sim::PairMode::kSilent;
  Start();
  id = PlugReceiver(config);
  ASSERT_TRUE(WaitSlotActive(0, 5000));  // three unanswered queries first
  EXPECT_EQ(F().Edit_PAIR->text(), "");
  EXPECT_EQ(F().height(), F().height_key);
  // With no reported channel there is nothing to compare against, so a look set by hand survives
  // new text.
  main_unit::SetLook(F().Edit_PAIR, TEditLook::Unconfirmed);
  F().Edit_PAIR->setText("4");
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Unconfirmed);
}

// Reports come every 200 ms; once they stop, the picture hides 1 s after the last one. That report
// came at most 200 ms before the switch, so at least 800 ms pass; 750 leaves slack.
TEST_F(PairingTest, PresencePictureShowsWithReportsAndHidesASecondAfterThey) {
  sim::ReceiverConfig config;
  config.paired_platform_on = true;
  config.presence_period_ms = 200;
  StartWithReceiver(config);
  ASSERT_TRUE(WaitUntil([&] { return !F().Image_Im_here->isHidden(); }, 1000));
  Receiver()->SetPairedPlatformOn(false);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitUntil([&] { return F().Image_Im_here->isHidden(); }, 2000));
  EXPECT_GE(clock.elapsed(), 750);  // 1 s after the last report, at most 200 ms before the switch
  Receiver()->SetPairedPlatformOn(true);
  EXPECT_TRUE(WaitUntil([&] { return !F().Image_Im_here->isHidden(); }, 1000));

  // The receiver leaves: the picture goes and the edit is no longer confirmed.
  simc->Unplug(id);
  // Unplugging hides the picture as well, and the edit loses its Confirmed look.
  ASSERT_TRUE(WaitUntil([&] { return F().Image_Im_here->isHidden(); }, 2000));
  EXPECT_EQ(GetLook(F().Edit_PAIR), TEditLook::Unconfirmed);
}

// The presence picture times out on the tick counter, not on the time
// stamps of the reports: a clock set back an hour still hides it.
TEST_F(PairingTest, PresencePictureHidesWhenTheClockIsSetBackAnHour) {
  // Kept alive for the whole test so its clock can be stepped back further down.
  const Stepped stepped;
  sim::ReceiverConfig config;
  config.paired_platform_on = true;
  config.presence_period_ms = 200;
  StartWithReceiver(config);
  ASSERT_TRUE(WaitUntil([&] { return !F().Image_Im_here->isHidden(); }, 1000));
  Receiver()->SetPairedPlatformOn(false);
  // Stepped back after the reports stop, so that an hour-old time stamp could never make the
  // timeout fire early.
  stepped.clock.StepBack(kOneHour);
  EXPECT_TRUE(WaitUntil([&] { return F().Image_Im_here->isHidden(); }, 2500));
}

}  // namespace
}  // namespace mwtest
