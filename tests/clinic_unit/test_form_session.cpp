// The session window offscreen against a simulated person: a subject added
// through its dialog, two sessions led through their conditions and
// attempts (repeat, skip), the results and summary, the history with the
// MDC band and the real-change marks, and the session report.
#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "balance_unit/form_balance.h"
#include "clinic/recorder.h"
#include "clinic/runner.h"
#include "clinic/measures.h"
#include "clinic/store.h"
#include "clinic_unit/form_session.h"
#include "clinic_unit/target_view.h"
#include "clinic_unit/texts.h"
#include "kvad_hid/sim/sim_subject.h"
#include "kvadctl_test.h"
#include "main_window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sim = kvad_hid::sim;
using clinic_unit::TForm_session;
using mwtest::WaitUntil;
using Phase = clinic::SessionRunner::Phase;

class SessionWindowTest : public mwtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    fs::create_directories(fs::path(dir) / "data" / "protocols");
    std::ofstream(fs::path(dir) / "data" / "protocols" / "quick.protocol")
        << "[protocol]\nname = quick\ntitle = Quick Romberg\nsummary = romberg\nmain = mean_velocity, rms\n"
           "[condition]\nname = eyes-open\ntitle = Eyes open\nseconds = 2\nattempts = 2\n"
           "[condition]\nname = eyes-closed\ntitle = Eyes closed\neyes = closed\nseconds = 2\nattempts = 2\n";
    TForm_session::DataDir = (fs::path(dir) / "data").string();
    balance = std::make_unique<balance_unit::TForm_balance>();
    window = std::make_unique<TForm_session>();
    window->countdown_ms = 300;
    balance_unit::TForm_balance::SessionsHook = [this](const std::string& name) {
      window->Name_KVAD = name;
      window->show();
    };
    sim::PlatformConfig config;
    config.scenario = sim::Scenario::kPeople;  // the session makes the person stand
    platform = PlugPlatform(config);
    Start();
    const sim::SimPersonHooks person = sim::MakeSimPerson(*simc);
    clinic::SetSimSubject({person.condition, person.lean});
  }
  void TearDown() override {
    clinic::SetSimSubject({});
    balance_unit::TForm_balance::SessionsHook = nullptr;
    window.reset();
    balance.reset();
    MainWindowTest::TearDown();
  }

  // The balance window's button opens the session window on its platform.
  void Open() {
    ASSERT_TRUE(WaitSlotActive(0));
    QTest::mouseClick(F().Button_balance, Qt::LeftButton);
    QTest::mouseClick(balance->Button_sessions, Qt::LeftButton);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->Name_KVAD, Slot(0).Name_KVAD_conect);
  }

  void AddSubject(const QString& code) {
    QTest::mouseClick(window->Button_addSubject, Qt::LeftButton);
    ASSERT_NE(window->SubjectDialog, nullptr);
    window->SubjectDialog->Edit_code->setText(code);
    window->SubjectDialog->SpinEdit_birthYear->setValue(1951);
    window->SubjectDialog->ComboBox_sex->setCurrentIndex(1);
    QTest::mouseClick(window->SubjectDialog->Button_ok, Qt::LeftButton);
  }

  // Presses Start and waits for the attempt to be saved (or the phase to
  // leave the recording).
  bool Attempt() {
    if (!window->Button_start->isEnabled()) return false;
    const int before = window->Grid_results->rowCount();
    QTest::mouseClick(window->Button_start, Qt::LeftButton);
    return WaitUntil([&] { return window->Grid_results->rowCount() > before; }, 8000);
  }

  fs::path File(const std::string& name) const { return fs::path(dir) / name; }

  std::unique_ptr<balance_unit::TForm_balance> balance;
  std::unique_ptr<TForm_session> window;
  sim::DeviceId platform{};
};

TEST_F(SessionWindowTest, ARombergSessionTwiceThenHistoryAndReport) {
  Open();
  // A hostile code is refused in the dialog, which stays open.
  AddSubject(QStringLiteral("../P1"));
  ASSERT_NE(window->SubjectDialog, nullptr);
  EXPECT_TRUE(window->SubjectDialog->isVisible());
  EXPECT_FALSE(window->SubjectDialog->Label_error->text().isEmpty());
  window->SubjectDialog->reject();
  AddSubject(QStringLiteral("P1"));
  ASSERT_EQ(window->ComboBox_subject->count(), 1);
  ASSERT_TRUE(window->Choose("P1", "quick"));
  EXPECT_TRUE(window->Button_begin->isEnabled());

  // First session: two attempts eyes open, the second one again, then the
  // eyes-closed condition skipped with a reason.
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  ASSERT_NE(window->Runner(), nullptr);
  QTest::qWait(2500);  // the simulated person steps on and settles
  EXPECT_EQ(window->Label_step->text(),
            clinic_unit::Tf(clinic_unit::kTextStep, {"1", "2", "Eyes open (" + clinic_unit::ConditionLine(window->Runner()->CurrentCondition()) + ")", "1", "2"}));
  EXPECT_FALSE(window->Button_skip->isEnabled());  // no reason typed yet
  window->Edit_remark->setText(QStringLiteral("swayed at the start"));
  ASSERT_TRUE(Attempt());
  EXPECT_TRUE(window->Button_repeat->isEnabled());
  ASSERT_TRUE(Attempt());
  QTest::mouseClick(window->Button_repeat, Qt::LeftButton);
  EXPECT_EQ(window->Grid_results->item(1, 2)->text(), clinic_unit::T(clinic_unit::kTextRepeated));
  ASSERT_TRUE(Attempt());
  EXPECT_EQ(window->Runner()->CurrentCondition().name, "eyes-closed");
  window->Edit_skipReason->setText(QStringLiteral("dizzy"));
  ASSERT_TRUE(window->Button_skip->isEnabled());
  QTest::mouseClick(window->Button_skip, Qt::LeftButton);
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kDone);
  EXPECT_EQ(window->Grid_results->rowCount(), 4);
  EXPECT_EQ(window->Grid_results->item(3, 2)->text(), clinic_unit::Tf(clinic_unit::kTextSkipped, {"dizzy"}));
  EXPECT_TRUE(window->Label_summary->text().startsWith(clinic_unit::T(clinic_unit::kTextSummary)));
  // No quotient from one condition: it names the skipped one and why.
  EXPECT_NE(window->Label_summary->text().indexOf(clinic_unit::Tf(
                clinic_unit::kTextIncomplete,
                {"eyes-closed", clinic_unit::Tf(clinic_unit::kTextSkipped, {"dizzy"})})),
            -1)
      << window->Label_summary->text().toStdString();
  const std::string first = window->CurrentSession()->uid;

  // Second session, all four attempts: the summary has the Romberg quotients.
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Attempt()) << i;
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kDone);
  ASSERT_EQ(window->Results().size(), 4u);
  EXPECT_NE(window->Label_summary->text().indexOf(clinic_unit::T(clinic_unit::kTextRombergQuotients)), -1);
  // The simulated person swayed more with the eyes closed.
  const double eo = clinic::ConditionMean(window->Results(), "eyes-open", "mean_velocity");
  const double ec = clinic::ConditionMean(window->Results(), "eyes-closed", "mean_velocity");
  EXPECT_GT(ec, eo);
  QTest::qWait(200);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_window.png").string())));

  // History: both sessions side by side, the band and the verdict.
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  window->PageControl->setCurrentIndex(1);
  EXPECT_EQ(window->Grid_sessions->rowCount(), 2);
  window->ComboBox_measure->setCurrentIndex(window->ComboBox_measure->findData(QStringLiteral("mean_velocity")));
  ASSERT_GE(window->ComboBox_condition->count(), 1);
  window->ComboBox_condition->setCurrentIndex(0);  // eyes-open: in both sessions
  ASSERT_FALSE(window->Series().empty());
  const clinic::HistorySeries& h = window->Series()[0];
  ASSERT_EQ(h.points.size(), 2u);
  EXPECT_GT(h.noise.dof, 0u);
  ASSERT_EQ(window->Grid_history->rowCount(), 2);
  EXPECT_EQ(window->Grid_history->item(1, 5)->text(), clinic_unit::VerdictText(h.points[1].verdict));
  EXPECT_TRUE(window->Label_formula->text().startsWith(clinic_unit::T(clinic_unit::kTextFormula)));
  bool has_band = false;
  for (QAbstractSeries* s : window->Chart_history->chart()->series()) has_band = has_band || qobject_cast<QAreaSeries*>(s);
  EXPECT_TRUE(has_band);
  QTest::qWait(300);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_history.png").string())));

  // The report of the first session as PDF and PNG.
  std::string error;
  ASSERT_TRUE(window->ExportReport(first, File("report.pdf").string(), File("report.png").string(), error)) << error;
  EXPECT_GT(fs::file_size(File("report.pdf")), 5000u);
  QImage png(QString::fromStdString(File("report.png").string()));
  EXPECT_GE(png.height(), 3 * png.width());  // three pages: table, trails, trend
}

TEST_F(SessionWindowTest, AnAttemptWaitsForThePersonToStandStill) {
  Open();
  AddSubject(QStringLiteral("P3"));
  ASSERT_TRUE(window->Choose("P3", "quick"));
  // The session makes the person step on; Start at once: no count-down
  // until they have stood still for a second.
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  const QString step_on = clinic_unit::T(clinic_unit::kTextStepOn);
  const QString still = clinic_unit::T(clinic_unit::kTextStandStill);
  ASSERT_TRUE(WaitUntil([&] { return !window->Label_countdown->text().isEmpty(); }, 2000));
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kStanding);
  EXPECT_TRUE(window->Label_countdown->text() == step_on || window->Label_countdown->text() == still)
      << window->Label_countdown->text().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return window->Label_countdown->text() == still; }, 5000));
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_stand_still.png").string())));
  ASSERT_TRUE(WaitUntil([&] { return window->Runner()->GetPhase() == Phase::kRecording; }, 8000));
  ASSERT_TRUE(WaitUntil([&] { return window->Grid_results->rowCount() == 1; }, 8000));
}

TEST_F(SessionWindowTest, ABadStoreIsSaidAndNothingRuns) {
  // A database of a newer program: said in the window, nothing changed.
  fs::create_directories(fs::path(dir) / "data");
  {
    std::string error;
    auto store = clinic::Store::Open((fs::path(dir) / "data").string(), error);
    ASSERT_TRUE(store);
  }
  std::ofstream(fs::path(dir) / "data" / "plateconf.db", std::ios::binary | std::ios::trunc) << std::string(2048, 'z');
  fs::remove(fs::path(dir) / "data" / "plateconf.db-wal");
  fs::remove(fs::path(dir) / "data" / "plateconf.db-shm");
  Open();
  EXPECT_NE(window->Label_status->text().indexOf(QStringLiteral("damaged")), -1) << window->Label_status->text().toStdString();
  EXPECT_FALSE(window->Button_begin->isEnabled());
  EXPECT_FALSE(window->Button_addSubject->isEnabled());
}

TEST_F(SessionWindowTest, TheWindowAndKvadctlRecordByOnePolicy) {
  // One rule changed in one place: an attempt now needs more rows than any
  // 2 s recording has. Both front ends then refuse the attempt as no data.
  const clinic::RecordingRules saved = clinic::Rules();
  struct Restore {
    clinic::RecordingRules rules;
    ~Restore() { clinic::SetRules(rules); }
  } restore{saved};
  clinic::RecordingRules strict = saved;
  strict.min_rows = 1000000;
  clinic::SetRules(strict);

  Open();
  AddSubject(QStringLiteral("P2"));
  ASSERT_TRUE(window->Choose("P2", "quick"));
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  QTest::qWait(2500);  // the simulated person steps on and settles
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return window->Label_status->text() == clinic_unit::T(clinic_unit::kTextNoData); }, 8000))
      << window->Label_status->text().toStdString();
  EXPECT_EQ(window->Grid_results->rowCount(), 0);
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kWaiting);  // the same attempt waits again
  EXPECT_EQ(window->Runner()->Attempt(), 1);

  // kvadctl on the same store, once the window's devices are gone.
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  window.reset();
  balance.reset();
  clinic::SetSimSubject({});
  MainWindowTest::TearDown();
  const auto kvadctl = [&] {
    kvadctl::Hooks h;
    h.simulate = [](sim::SimController& sim) {
      sim::PlatformConfig c;
      c.scenario = sim::Scenario::kStanding;
      sim.PlugPlatform(c);
    };
    return kvadctl_test::Kvadctl({"--simulate", "--config-dir", dir, "--data-dir", (fs::path(dir) / "data").string(),
                                  "session", "run", "P2", "--protocol", "quick", "--auto", "--countdown", "0"},
                                 h);
  };
  const kvadctl_test::Result refused = kvadctl();
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_NE(refused.err.find("no data from the platform"), std::string::npos) << refused.err;
  // The rule as it ships: kvadctl records the whole session.
  clinic::SetRules(saved);
  const kvadctl_test::Result recorded = kvadctl();
  EXPECT_EQ(recorded.code, 0) << recorded.err;
  EXPECT_NE(recorded.out.find("summary (quick)"), std::string::npos) << recorded.out;
}

TEST_F(SessionWindowTest, AFailedSkipOrRepeatLeavesTheSessionWhereItWas) {
  Open();
  AddSubject(QStringLiteral("P3"));
  ASSERT_TRUE(window->Choose("P3", "quick"));
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  QTest::qWait(2500);
  ASSERT_TRUE(Attempt());
  // The session's file cannot be replaced: the store refuses both.
  const fs::path session_json =
      fs::path(dir) / "data" / window->CurrentSession()->folder / "session.json";
  fs::remove(session_json);
  fs::create_directory(session_json);
  QTest::mouseClick(window->Button_repeat, Qt::LeftButton);
  EXPECT_TRUE(window->Label_status->text().startsWith(clinic_unit::T(clinic_unit::kTextRepeatNotSaved)));
  EXPECT_EQ(window->Runner()->Attempt(), 2);  // not back to attempt 1
  EXPECT_EQ(window->Results().size(), 1u);
  EXPECT_EQ(window->Grid_results->item(0, 2)->text(), QString());
  window->Edit_skipReason->setText(QStringLiteral("dizzy"));
  QTest::mouseClick(window->Button_skip, Qt::LeftButton);
  EXPECT_TRUE(window->Label_status->text().startsWith(clinic_unit::T(clinic_unit::kTextSkipNotSaved)));
  EXPECT_EQ(window->Runner()->CurrentCondition().name, "eyes-open");
  EXPECT_EQ(window->Runner()->Attempt(), 2);
  EXPECT_EQ(window->Grid_results->rowCount(), 1);
  EXPECT_EQ(window->Edit_skipReason->text(), QStringLiteral("dizzy"));  // kept for another try
}

TEST_F(SessionWindowTest, TheLosPolygonIsWhatWasStored) {
  std::ofstream(fs::path(dir) / "data" / "protocols" / "reach.protocol")
      << "[protocol]\nname = reach\ntitle = Reach\nsummary = los\nmain = max_excursion\n"
         "[condition]\nname = los\ntitle = Eight targets\nstance = feet-apart\ntask = los\nattempts = 1\n"
         "target_ml_mm = 100\ntarget_ap_mm = 80\ntarget_seconds = 1\nreturn_seconds = 0\nlead_seconds = 1\n"
         "measures = max_excursion\n";
  Open();
  AddSubject(QStringLiteral("P4"));
  ASSERT_TRUE(window->Choose("P4", "reach"));
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  QTest::qWait(2500);
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return window->Grid_results->rowCount() == 1; }, 20000));
  const clinic_unit::TTargetScene scene = window->Image_targets->Scene();
  ASSERT_EQ(scene.targets.size(), size_t{clinic::kLosDirections});
  ASSERT_EQ(scene.polygon.size(), scene.targets.size());

  // Each corner's reach along its target, as a percentage of the target's
  // distance, is the maximum excursion the store holds for that direction.
  std::string error;
  auto store = clinic::Store::Open((fs::path(dir) / "data").string(), error);
  ASSERT_TRUE(store) << error;
  const std::vector<clinic::TrialRow> trials = store->Trials(window->CurrentSession()->id, error);
  ASSERT_EQ(trials.size(), 1u) << error;
  int moved = 0;
  for (size_t i = 0; i < scene.targets.size(); ++i) {
    const clinic::LosTarget& t = scene.targets[i];
    const double d = std::hypot(t.x_mm, t.y_mm);
    const double reach = 100 * (scene.polygon[i].x() * t.x_mm + scene.polygon[i].y() * t.y_mm) / (d * d);
    const std::string key = std::string("max_excursion.") + clinic::kLosDirectionNames[t.direction];
    ASSERT_EQ(trials[0].measures.count(key), 1u) << key;
    EXPECT_NEAR(reach, trials[0].measures.at(key), 1e-6 * std::max(1.0, std::abs(reach))) << key;
    if (reach > 10) ++moved;
  }
  EXPECT_GE(moved, 4);  // the simulated person leaned toward the targets
}

}  // namespace
