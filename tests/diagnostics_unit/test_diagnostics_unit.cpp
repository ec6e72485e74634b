// The calibration-check dialog against a simulated platform, and the health
// badges of the charts window's ADC view, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "debug_unit/form_debug.h"
#include "diagnostics/sim_link.h"
#include "diagnostics_unit/form_check.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/protocol.h"
#include "kvad_hid/sim/sim.h"
#include "languages_unit/language_array.h"
#include "sistem_my/sistem_my.h"

namespace {

const std::string kDev = "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000001)";

std::string OutDir() {
  const char* base = std::getenv("PLATECONF_TEST_TMP");
  const QString dir = QString::fromUtf8(base != nullptr ? base : "/tmp") + "/diagnostics_unit";
  QDir().mkpath(dir);
  return dir.toStdString();
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    languages_unit::language_array_Default();
    sistem_my::SetClock(&clock_);
    list_ = &kvad_hid::KVAD_data_Thread_list_Create();
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list_);
    thread_.Name_KVAD = kDev;
    thread_.Active = true;
    thread_.parameter.Serial = "10000001";
    thread_.parameter.version = "02.15";
    list_->Items.push_back(&thread_);
  }
  void TearDown() override {
    diagnostics::SetWeightPlacer({});
    {
      std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list_);
      list_->Items.clear();
    }
    sistem_my::SetClock(nullptr);
  }

  sistem_my::FakeClock clock_;
  kvad_hid::TKVAD_data_Thread_list* list_ = nullptr;
  kvad_hid::TKVAD_data_Thread thread_;
};

// A simulated platform whose load lines become the thread's load samples,
// as the worker thread would store them.
class PlateFeed {
 public:
  PlateFeed(sistem_my::Clock& clock, kvad_hid::TKVAD_data_Thread& th, kvad_hid::sim::PlatformConfig cfg)
      : clock_(clock), th_(th), plate_(cfg, clock) {
    plate_.SetOnData([this](kvad_hid::HidDevice&, const uint8_t* data, size_t size) {
      for (size_t i = 9; i + 1 < size && i < 63; ++i) {
        if (data[i] != 0) text_ += static_cast<char>(data[i]);
      }
    });
  }
  void Send(const std::string& body) {
    const std::string line = body + kvad_hid::CheckSum(body) + "\r";
    uint8_t report[65] = {0};
    std::memcpy(report + 1, line.data(), line.size());
    plate_.WriteFile(report, sizeof report);
  }
  void Poll() {
    plate_.Poll();
    size_t cr;
    while ((cr = text_.find('\r')) != std::string::npos) {
      const std::string l = text_.substr(0, cr);
      text_.erase(0, cr + 1);
      if (l.size() == 32 && l.compare(0, 2, "W:") == 0) {
        pending_ = kvad_hid::Tdate_kvad_wxy{};
        pending_.w = sistem_my::HexToInt_MY(l.substr(2, 8)) / 1000.0L;
        pending_.x = sistem_my::HexToInt_MY(l.substr(12, 8)) / 1000.0L;
        pending_.y = sistem_my::HexToInt_MY(l.substr(22, 8)) / 1000.0L;
      } else if (l.size() == 13 && l.compare(0, 2, "w:") == 0) {
        pending_.Wf_Enabled = true;
        pending_.Wf = sistem_my::HexToInt_MY(l.substr(2, 8)) / 1000.0L;
        pending_.Stabl = std::strchr("SsZzo", l[10]) != nullptr;
        std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*kvad_hid::KVAD_data_Thread_list);
        pending_.N = th_.WXY.empty() ? 1 : th_.WXY.back().N + 1;
        pending_.t = clock_.now();
        th_.WXY.push_back(pending_);
      }
    }
  }
  kvad_hid::sim::SimPlatform& plate() { return plate_; }

 private:
  sistem_my::Clock& clock_;
  kvad_hid::TKVAD_data_Thread& th_;
  kvad_hid::sim::SimPlatform plate_;
  std::string text_;
  kvad_hid::Tdate_kvad_wxy pending_;
};

// Runs the dialog's procedure on the fake clock until it ends.
void RunToEnd(diagnostics_unit::TForm_check& form, sistem_my::FakeClock& clock, PlateFeed& feed) {
  for (int ms = 0; ms < 400000 && !form.Finished(); ms += 10) {
    clock.advance(10);
    feed.Poll();
    if (ms % 100 == 0) form.Tick();
  }
}

kvad_hid::sim::PlatformConfig EmptyPlate() {
  kvad_hid::sim::PlatformConfig c;
  c.scenario = kvad_hid::sim::Scenario::kEmpty;
  return c;
}

void Placer(PlateFeed& feed) {
  diagnostics::TWeightPlacer p;
  p.handles = [](const std::string& d) { return d == kDev; };
  p.place = [&feed](const std::string&, const std::optional<kvad_hid::sim::SimWeight>& w) {
    feed.plate().SetWeight(w ? *w : kvad_hid::sim::SimWeight{});
  };
  diagnostics::SetWeightPlacer(p);
}

TEST_F(Fixture, CheckDialogRunsToTheEndAndWritesItsReport) {
  PlateFeed feed(clock_, thread_, EmptyPlate());
  Placer(feed);
  feed.plate().SetWeight(kvad_hid::sim::SimWeight{});
  diagnostics_unit::TForm_check form(kDev, [&] { feed.Send("$00ZERO"); }, [&] { feed.Send("$00WEIGHT"); });
  form.show();
  form.Edit_weight->setText("10");
  ASSERT_TRUE(form.Start());
  RunToEnd(form, clock_, feed);
  ASSERT_TRUE(form.Finished());
  EXPECT_TRUE(form.Check()->Passed());
  EXPECT_EQ(form.Table_results->rowCount(), 6);
  EXPECT_EQ(form.Table_results->item(5, 5)->text(), QString::fromStdString(languages_unit::language_text(841)));
  EXPECT_TRUE(form.Button_report->isEnabled());
  const QString pdf = QString::fromStdString(OutDir()) + "/check_ok.pdf";
  QString error;
  ASSERT_TRUE(form.SaveReport(pdf, error)) << error.toStdString();
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.read(5) == "%PDF-");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(OutDir()) + "/check_ok.png"));
  form.grab().save(QString::fromStdString(OutDir()) + "/dialog_ok.png");
}

TEST_F(Fixture, CheckDialogFailsOnAFaultySensor) {
  kvad_hid::sim::PlatformConfig c = EmptyPlate();
  c.sensors.faults[1].gain = 1.05;
  PlateFeed feed(clock_, thread_, c);
  Placer(feed);
  diagnostics_unit::TForm_check form(kDev, [&] { feed.Send("$00ZERO"); }, [&] { feed.Send("$00WEIGHT"); });
  form.show();
  ASSERT_TRUE(form.Start());
  RunToEnd(form, clock_, feed);
  ASSERT_TRUE(form.Finished());
  EXPECT_FALSE(form.Check()->Passed());
  QString error;
  EXPECT_TRUE(form.SaveReport(QString::fromStdString(OutDir()) + "/check_fault.pdf", error));
  form.grab().save(QString::fromStdString(OutDir()) + "/dialog_fault.png");
}

// The simulation's hand as the programs set it: nullopt takes the weight
// off, and whoever the scenario puts on the plate is back.
void SimPlacer(PlateFeed& feed) {
  diagnostics::TWeightPlacer p;
  p.handles = [](const std::string& d) { return d == kDev; };
  p.place = [&feed](const std::string&, const std::optional<kvad_hid::sim::SimWeight>& w) { feed.plate().SetWeight(w); };
  diagnostics::SetWeightPlacer(p);
}

kvad_hid::sim::PlatformConfig PersonStanding() {
  kvad_hid::sim::PlatformConfig c;
  c.scenario = kvad_hid::sim::Scenario::kStanding;
  return c;
}

// Runs the dialog for `ms` on the fake clock.
void RunFor(diagnostics_unit::TForm_check& form, sistem_my::FakeClock& clock, PlateFeed& feed, int ms) {
  for (int t = 0; t < ms && !form.Finished(); t += 10) {
    clock.advance(10);
    feed.Poll();
    if (t % 100 == 0) form.Tick();
  }
}

double LastLoad(kvad_hid::TKVAD_data_Thread& th) {
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*kvad_hid::KVAD_data_Thread_list);
  return th.WXY.empty() ? NAN : static_cast<double>(th.WXY.back().w);
}

// With a person on the simulated plate the check waits and never zeroes;
// once the person steps off it zeroes the empty plate, the simulation places
// and removes the weight, and the check passes. The person who steps on
// afterwards weighs what they weigh: the plate was not zeroed under them.
TEST_F(Fixture, CheckWaitsForAnEmptyPlateAndNeverZeroesAPerson) {
  PlateFeed feed(clock_, thread_, PersonStanding());
  SimPlacer(feed);
  int zeros = 0;
  diagnostics_unit::TForm_check form(kDev, [&] { ++zeros; feed.Send("$00ZERO"); }, [&] { feed.Send("$00WEIGHT"); });
  form.show();
  feed.Send("$00WEIGHT");
  RunFor(form, clock_, feed, 3000);  // the person has settled
  const double person = LastLoad(thread_);
  ASSERT_GT(person, 40);
  form.Edit_weight->setText("10");
  ASSERT_TRUE(form.Start());
  RunFor(form, clock_, feed, 60000);  // longer than the steps' time-out: the wait for an empty plate has none
  EXPECT_FALSE(form.Finished());
  EXPECT_EQ(form.Check()->CurrentPhase(), diagnostics::TCalibrationCheck::Phase::kEmpty);
  EXPECT_EQ(zeros, 0);
  EXPECT_NEAR(LastLoad(thread_), person, 5);
  EXPECT_FALSE(feed.plate().Sensors().weight.has_value());  // no weight placed on a person
  const QString waiting = form.Label_prompt->text();
  EXPECT_TRUE(waiting.contains(QString::fromStdString(languages_unit::language_text(1330)).left(10))) << waiting.toStdString();
  form.grab().save(QString::fromStdString(OutDir()) + "/dialog_waits_for_empty.png");

  feed.plate().SetScenario(kvad_hid::sim::Scenario::kEmpty);  // the person steps off
  RunToEnd(form, clock_, feed);
  ASSERT_TRUE(form.Finished());
  EXPECT_TRUE(form.Check()->Passed()) << diagnostics::CheckReportText(*form.Check(), {});
  EXPECT_EQ(zeros, 1);
  const diagnostics::TCheckResult& empty = form.Check()->Results().front();
  EXPECT_TRUE(empty.empty_found);
  EXPECT_LT(std::fabs(empty.before_zero_kg), 0.5);
  EXPECT_EQ(form.Table_results->rowCount(), 6);
  EXPECT_TRUE(form.Button_report->isEnabled());
  EXPECT_FALSE(feed.plate().Sensors().weight.has_value());  // the weight is taken off at the end
  form.grab().save(QString::fromStdString(OutDir()) + "/dialog_after_person.png");

  feed.plate().SetScenario(kvad_hid::sim::Scenario::kStanding);  // somebody steps on
  for (int t = 0; t < 4000; t += 10) {
    clock_.advance(10);
    feed.Poll();
  }
  EXPECT_GT(LastLoad(thread_), 40);
}

// Cancel: the check reads "cancelled", the steps not done are "not tried"
// and no report is offered.
TEST_F(Fixture, CancelledCheckOffersNoReport) {
  PlateFeed feed(clock_, thread_, PersonStanding());
  SimPlacer(feed);
  diagnostics_unit::TForm_check form(kDev, [&] { feed.Send("$00ZERO"); }, [&] { feed.Send("$00WEIGHT"); });
  form.show();
  ASSERT_TRUE(form.Start());
  RunFor(form, clock_, feed, 5000);
  form.Button_cancel->click();
  ASSERT_TRUE(form.Finished());
  EXPECT_TRUE(form.Check()->Stopped());
  EXPECT_EQ(form.Label_prompt->text(), QString::fromStdString(languages_unit::language_text(1335)));
  ASSERT_EQ(form.Table_results->rowCount(), 6);
  for (int row = 0; row < 6; ++row) {
    EXPECT_EQ(form.Table_results->item(row, 5)->text(), QString::fromStdString(languages_unit::language_text(1336)));
  }
  EXPECT_FALSE(form.Button_report->isEnabled());
  QString error;
  EXPECT_FALSE(form.SaveReport(QString::fromStdString(OutDir()) + "/cancelled.pdf", error));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(OutDir()) + "/cancelled.pdf"));
  form.grab().save(QString::fromStdString(OutDir()) + "/dialog_cancelled.png");
}

// 10 s of ADC samples (counts of sample i) in the thread, the charts window
// in its ADC view with the health worked out.
void ShowAdc(debug_unit::TForm_debug& form, kvad_hid::TKVAD_data_Thread& thread,
             const std::function<std::array<int32_t, 4>(int)>& counts) {
  form.Name_KVAD = kDev;
  {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*kvad_hid::KVAD_data_Thread_list);
    for (int i = 0; i < 1000; ++i) {
      const std::array<int32_t, 4> d = counts(i);
      kvad_hid::Tdate_kvad_ACP a;
      a.N = i + 1;
      a.t = 46000.5 + i * 0.01 / 86400.0;
      a.D1 = d[0];
      a.D2 = d[1];
      a.D3 = d[2];
      a.D4 = d[3];
      thread.ACP.push_back(a);
    }
  }
  form.resize(812, 719);
  form.show();
  form.ADCorWXYvisible(true);
  form.HealthUpdate();
}

TEST_F(Fixture, ChartsBadgesShowEachChannelsVerdict) {
  debug_unit::TForm_debug form;
  kvad_hid::sim::Rng rng(7);
  ShowAdc(form, thread_, [&rng](int) {
    const auto noise = [&rng](double sd) { return static_cast<int32_t>(std::lround(sd * rng.Noise())); };
    // Channel 2 noisy, channel 3 stuck: faults.
    return std::array<int32_t, 4>{1500 + noise(2), 1700 + noise(40), 1600, 1400 + noise(2)};
  });
  ASSERT_TRUE(form.health_valid);
  const char* colours[] = {"#2e9e44", "#d02020", "#d02020", "#2e9e44"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(form.Label_Health[i]->isVisible()) << i;
    EXPECT_TRUE(form.Label_Health[i]->styleSheet().contains(colours[i])) << i;
  }
  EXPECT_TRUE(form.Label_Health[1]->toolTip().contains("noise"));
  EXPECT_TRUE(form.Label_Health[2]->toolTip().contains("stuck"));
  // Beside its gating box.
  EXPECT_LT(form.Label_Health[2]->geometry().right(), form.CheckBox7->geometry().left());
  EXPECT_LT(std::abs(form.Label_Health[2]->geometry().center().y() - form.CheckBox7->geometry().center().y()), 3);
  form.grab().save(QString::fromStdString(OutDir()) + "/charts_adc_health.png");
  // The load view has no badges.
  form.ADCorWXYvisible(false);
  for (QLabel* badge : form.Label_Health) EXPECT_FALSE(badge->isVisible());
}

// A person on the plate: the channels move together and creep with the
// load, so drift is not judged. The badge says so instead of OK, and every
// figure shows the limits it is judged by.
TEST_F(Fixture, ChartsBadgeSaysDriftIsNotJudgedWhileTheLoadMoves) {
  debug_unit::TForm_debug form;
  kvad_hid::sim::Rng rng(11);
  ShowAdc(form, thread_, [&rng](int i) {
    const double s = i * 0.01;
    // Sway of 0.4 Hz shared between the channels, and a creep of 600 counts/min.
    const double load = 300 * std::sin(2 * 3.141592653589793 * 0.4 * s) + 600 * s / 60;
    std::array<int32_t, 4> d{1500, 1700, 1600, 1400};
    for (int32_t& c : d) c += static_cast<int32_t>(std::lround(load + 2 * rng.Noise()));
    return d;
  });
  ASSERT_TRUE(form.health_valid);
  ASSERT_TRUE(form.health.load_moving);
  const QString not_judged = QString::fromStdString(languages_unit::language_text(1340));
  const QString noise_limits = QString::fromStdString(languages_unit::language_text(1341)).arg("8", "30");
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_GT(std::fabs(form.health.channels[i].drift), 120) << i;
    const QString tip = form.Label_Health[i]->toolTip();
    EXPECT_TRUE(tip.section('\n', 0, 0).endsWith(not_judged)) << tip.toStdString();
    EXPECT_FALSE(tip.section('\n', 0, 0).contains(QString::fromStdString(languages_unit::language_text(800))));
    EXPECT_TRUE(tip.contains(noise_limits)) << tip.toStdString();
    EXPECT_FALSE(form.Label_Health[i]->styleSheet().contains("#2e9e44")) << i;
  }
  form.grab().save(QString::fromStdString(OutDir()) + "/charts_adc_moving.png");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
