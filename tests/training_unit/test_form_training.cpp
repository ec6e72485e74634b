// The training window offscreen against a simulated person standing on the
// platform: opened from the balance window, a whole Hold and a whole Track
// run with their scores checked against the run's own samples, Esc ending a
// run at once, and the patient screen on a second virtual screen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "balance_unit/form_balance.h"
#include "clinic/store.h"
#include "main_window_fixture.h"
#include "kvad_hid/stream_hold.h"
#include "training/run.h"
#include "training_unit/form_training.h"
#include "training_unit/patient_view.h"
#include "training_unit/texts.h"

namespace {

namespace fs = std::filesystem;
namespace sim = kvad_hid::sim;
using mwtest::WaitUntil;
using training_unit::TForm_training;

class TrainingWindowTest : public mwtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const fs::path data = fs::path(dir) / "data";
    fs::create_directories(data / "training");
    std::ofstream(data / "training" / "hold.task")
        << "[task]\nname = quick-hold\ntitle = Quick hold\ntask = training-hold\nlead_seconds = 1\n"
           "[level]\nname = wide\nseconds = 5\ntarget_mm = 30\n[level]\nname = narrow\nseconds = 5\ntarget_mm = 2\n";
    std::ofstream(data / "training" / "track.task")
        << "[task]\nname = quick-track\ntask = training-track\nlead_seconds = 1\npath = circle\namplitude_mm = 30\n"
           "[level]\nname = slow\nseconds = 5\ntarget_mm = 10\nspeed_mm_s = 20\n";
    std::string error;
    auto store = clinic::Store::Open(data.string(), error);
    ASSERT_NE(store, nullptr) << error;
    clinic::Subject s;
    s.code = "P7";
    ASSERT_TRUE(store->AddSubject(s, error)) << error;
    store.reset();
    TForm_training::DataDir = data.string();
    balance = std::make_unique<balance_unit::TForm_balance>();
    window = std::make_unique<TForm_training>();
    balance_unit::TForm_balance::TrainingHook = [this](const std::string& name) {
      window->Name_KVAD = name;
      window->show();
    };
    sim::PlatformConfig config;
    config.scenario = sim::Scenario::kStanding;
    PlugPlatform(config);
    Start();
  }
  void TearDown() override {
    balance_unit::TForm_balance::TrainingHook = nullptr;
    window.reset();
    balance.reset();
    MainWindowTest::TearDown();
  }

  void Open() {
    ASSERT_TRUE(WaitSlotActive(0));
    QTest::mouseClick(F().Button_balance, Qt::LeftButton);
    QTest::mouseClick(balance->Button_training, Qt::LeftButton);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->Name_KVAD, Slot(0).Name_KVAD_conect);
  }

  // Starts a run and waits for its end.
  const training::Run* RunToEnd(const std::string& task, const std::string& level) {
    EXPECT_TRUE(window->Choose(task, level));
    QTest::mouseClick(window->Button_start, Qt::LeftButton);
    EXPECT_TRUE(window->Running()) << window->Label_status->text().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !window->Running(); }, 15000));
    return window->LastRun();
  }

  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = window->Grid_scores->item(row, column);
    return item == nullptr ? QString() : item->text();
  }

  std::unique_ptr<balance_unit::TForm_balance> balance;
  std::unique_ptr<TForm_training> window;
};

// The run's samples on the sample clock, unfiltered: the lead's mean and
// each task sample's time (s from the task's start).
struct Replay {
  training::Point centre;
  std::vector<std::pair<double, training::Point>> task;
};
Replay Split(const training::Run& run) {
  Replay r;
  const auto& rows = run.Rows();
  const double lead = run.GetTask().lead_seconds;
  size_t n = 0;
  for (const balance::StreamRow& row : rows) {
    const double t = (row.t_ms - rows.front().t_ms) / 1000 - lead;
    if (t < 0) {
      r.centre.x += row.x;
      r.centre.y += row.y;
      ++n;
    } else {
      r.task.push_back({t, {row.x, row.y}});
    }
  }
  r.centre.x /= static_cast<double>(std::max<size_t>(n, 1));
  r.centre.y /= static_cast<double>(std::max<size_t>(n, 1));
  return r;
}

TEST_F(TrainingWindowTest, AHoldAndATrackRunCompleteWithScoresOnTheSimulator) {
  Open();
  ASSERT_EQ(window->ComboBox_task->count(), 2);
  ASSERT_EQ(window->ComboBox_subject->count(), 2);
  EXPECT_EQ(window->ComboBox_subject->itemText(1), QStringLiteral("P7"));
  // One screen: the patient looks at the view in this window.
  EXPECT_EQ(window->PatientMonitor(), nullptr);
  EXPECT_TRUE(window->Label_screen->text().contains(training_unit::T(training_unit::kTextInWindow)));

  const training::Run* hold = RunToEnd("quick-hold", "wide");
  ASSERT_NE(hold, nullptr);
  EXPECT_TRUE(hold->Complete());
  EXPECT_EQ(window->Label_phase->text(), training_unit::T(training_unit::kTextDone));
  const training::Scores hs = hold->Current();
  EXPECT_NEAR(hs.scored_s, 5, 0.05);
  // The simulated person sways a few millimetres: inside a 30 mm circle.
  EXPECT_EQ(hs.inside_pct, 100);
  // The mean distance again from the stored samples, without the filter
  // (it smooths sway well below its 10 Hz): within 10 %.
  const Replay hr = Split(*hold);
  ASSERT_GT(hr.task.size(), 200u);
  double sum = 0;
  for (const auto& [t, p] : hr.task) sum += std::hypot(p.x - hr.centre.x, p.y - hr.centre.y);
  const double mean = sum / static_cast<double>(hr.task.size());
  EXPECT_GT(hs.mean_distance_mm, 0.1);
  EXPECT_NEAR(hs.mean_distance_mm, mean, 0.1 * mean + 0.05);
  // The table shows the scores as the run has them.
  ASSERT_EQ(window->Grid_scores->rowCount(), 2);
  EXPECT_EQ(Cell(0, 1), training_unit::Num(hs.inside_pct, 1));
  EXPECT_EQ(Cell(1, 1), training_unit::Num(hs.mean_distance_mm, 1));

  const training::Run* track = RunToEnd("quick-track", "slow");
  ASSERT_NE(track, nullptr);
  EXPECT_TRUE(track->Complete());
  const training::Scores ts = track->Current();
  EXPECT_NEAR(ts.scored_s, 5, 0.05);
  // A person who stays at the centre is about the path's 30 mm from it.
  const Replay tr = Split(*track);
  double square = 0;
  for (const auto& [t, p] : tr.task) {
    const training::Point target = training::TrackTarget(track->GetTask(), track->GetLevel(), t);
    square += std::pow(std::hypot(p.x - tr.centre.x - target.x, p.y - tr.centre.y - target.y), 2);
  }
  const double rms = std::sqrt(square / static_cast<double>(tr.task.size()));
  EXPECT_NEAR(ts.rms_error_mm, rms, 0.05 * rms);
  EXPECT_NEAR(ts.rms_error_mm, 30, 6);
  EXPECT_EQ(ts.within_pct, 0);
}

TEST_F(TrainingWindowTest, EscEndsARunAtOnceAndSilenceEndsItWithAWord) {
  Open();
  ASSERT_TRUE(window->Choose("quick-hold", "narrow"));
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_TRUE(window->Running());
  QTest::qWait(1500);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(window->Running());
  EXPECT_FALSE(window->LastRun()->Complete());
  EXPECT_EQ(window->Label_phase->text(), training_unit::T(training_unit::kTextStopped));
  EXPECT_TRUE(window->Button_start->isEnabled());
  EXPECT_FALSE(window->Button_stop->isEnabled());
  // Scored up to the stop: past the 1 s lead, less than the 5 s task.
  EXPECT_GT(window->LastRun()->Current().scored_s, 0.1);
  EXPECT_LT(window->LastRun()->Current().scored_s, 2);

  // No platform: nothing starts and the window says why.
  window->Name_KVAD = "nothing";
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  EXPECT_FALSE(window->Running());
  EXPECT_EQ(window->Label_status->text(), training_unit::T(training_unit::kTextNoPlatform));
}

TEST_F(TrainingWindowTest, ARunHoldsThePlatformsStreamAndAnotherHoldStopsAStart) {
  Open();
  ASSERT_TRUE(window->Choose("quick-hold", "wide"));
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_TRUE(window->Running());
  const std::string caption = training_unit::T(training_unit::kTextCaption).toStdString();
  EXPECT_EQ(kvad_hid::StreamHolder(window->Name_KVAD), caption);
  // The main window's stream controls wait for the run's end.
  EXPECT_TRUE(WaitUntil([&] { return !F().sButton3->isEnabled(); }, 2000));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_EQ(kvad_hid::StreamHolder(window->Name_KVAD), "");
  EXPECT_TRUE(WaitUntil([&] { return F().sButton3->isEnabled(); }, 2000));

  // Another window records from the platform: no run starts, and the
  // window names it.
  const kvad_hid::StreamHold session(window->Name_KVAD, "Clinical sessions");
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  EXPECT_FALSE(window->Running());
  EXPECT_EQ(window->Label_status->text(),
            training_unit::Tf(training_unit::kTextOtherRecords, {QStringLiteral("Clinical sessions")}));
}

TEST_F(TrainingWindowTest, ThePatientScreenOpensOnTheSecondScreen) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() < 2) GTEST_SKIP() << "one screen: run with two (test_training_unit_two_screens)";
  Open();
  ASSERT_EQ(window->screen(), screens[0]);
  EXPECT_EQ(window->PatientMonitor(), screens[1]);
  ASSERT_TRUE(window->Choose("quick-track", "slow"));
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_TRUE(window->Running());
  training_unit::TPatientScreen* screen = window->PatientScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_TRUE(screen->isFullScreen());
  EXPECT_EQ(screen->screen(), screens[1]);
  EXPECT_EQ(screen->geometry(), screens[1]->geometry());
  // It follows the run: the target moves once the lead is over.
  ASSERT_TRUE(WaitUntil([&] { return screen->View()->CurrentView().phase == training::View::Phase::kTask; }, 4000));
  const training::Point a = screen->View()->CurrentView().target;
  QTest::qWait(500);
  const training::Point b = screen->View()->CurrentView().target;
  EXPECT_GT(std::hypot(a.x - b.x, a.y - b.y), 5);
  // Esc on the patient's screen ends the run at once and closes it.
  QTest::keyClick(screen, Qt::Key_Escape);
  EXPECT_FALSE(window->Running());
  EXPECT_EQ(window->PatientScreen(), nullptr);
}

}  // namespace
