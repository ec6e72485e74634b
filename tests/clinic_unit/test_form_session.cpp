// The session window offscreen against a simulated person: a subject added
// through its dialog, two sessions led through their conditions and
// attempts (repeat, skip), the results and summary, the history with the
// MDC band and the real-change marks, and the session report.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScatterSeries>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QValueAxis>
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
#include "diagnostics_unit/form_check.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/stream_hold.h"
#include "languages_unit/language_array.h"
#include "kvad_hid/sim/sim_subject.h"
#include "kvadctl_test.h"
#include "main_window_fixture.h"
#include "session_attempt.h"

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
    // Repeat and End ask; the test answers.
    window->Ask = [this](const QString& question) {
      questions << question;
      return answer;
    };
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

  bool Attempt() { return RecordAttempt(*window); }

  fs::path File(const std::string& name) const { return fs::path(dir) / name; }

  std::unique_ptr<balance_unit::TForm_balance> balance;
  std::unique_ptr<TForm_session> window;
  sim::DeviceId platform{};
  QStringList questions;
  bool answer = true;
};

TEST_F(SessionWindowTest, ARombergSessionTwiceThenHistoryAndReport) {
  Open();
  // A hostile code is refused in the dialog, which stays open.
  AddSubject(QStringLiteral("../P1"));
  ASSERT_NE(window->SubjectDialog, nullptr);
  EXPECT_TRUE(window->SubjectDialog->isVisible());
  // Said in the window's language.
  EXPECT_EQ(window->SubjectDialog->Label_error->text(), clinic_unit::CodeFaultText(clinic::CodeFault::kCharacters));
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
  const int quality = window->QualityColumn();
  // The remark shows in its own column; typing does not land in the skip
  // reason.
  EXPECT_EQ(window->Grid_results->item(0, quality + 1)->text(), QStringLiteral("swayed at the start"));
  EXPECT_FALSE(window->Edit_skipReason->hasFocus());
  EXPECT_EQ(window->Edit_skipReason->focusPolicy(), Qt::ClickFocus);
  EXPECT_TRUE(window->Button_repeat->isEnabled());
  // Repeat asks once; "no" leaves everything as it was.
  answer = false;
  QTest::mouseClick(window->Button_repeat, Qt::LeftButton);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_NE(questions[0].indexOf(QStringLiteral("Eyes open")), -1) << questions[0].toStdString();
  EXPECT_EQ(window->Runner()->Attempt(), 2);
  EXPECT_FALSE(window->Grid_results->item(0, quality)->text().startsWith(clinic_unit::T(clinic_unit::kTextRepeated)));
  answer = true;
  QTest::mouseClick(window->Button_repeat, Qt::LeftButton);
  EXPECT_EQ(questions.size(), 2);
  EXPECT_EQ(window->Runner()->Attempt(), 1);
  EXPECT_TRUE(window->Grid_results->item(0, quality)->text().startsWith(clinic_unit::T(clinic_unit::kTextRepeated)));
  EXPECT_FALSE(window->Button_repeat->isEnabled());  // the repeated one is gone
  ASSERT_TRUE(Attempt());
  ASSERT_TRUE(Attempt());
  // The condition is over: Repeat never goes back to it.
  EXPECT_EQ(window->Runner()->CurrentCondition().name, "eyes-closed");
  EXPECT_FALSE(window->Button_repeat->isEnabled());
  QTest::mouseClick(window->Button_repeat, Qt::LeftButton);
  EXPECT_EQ(window->Runner()->CurrentCondition().name, "eyes-closed");
  EXPECT_EQ(questions.size(), 2);
  window->Edit_skipReason->setText(QStringLiteral("dizzy"));
  ASSERT_TRUE(window->Button_skip->isEnabled());
  QTest::mouseClick(window->Button_skip, Qt::LeftButton);
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kDone);
  EXPECT_EQ(window->Grid_results->rowCount(), 4);
  EXPECT_EQ(window->Grid_results->item(3, 2)->text(), clinic_unit::Tf(clinic_unit::kTextSkipped, {"dizzy"}));
  EXPECT_TRUE(window->Label_summary->text().startsWith(clinic_unit::T(clinic_unit::kTextSummary)));
  // No quotient from one condition: it names the skipped one by its title, and why.
  EXPECT_NE(window->Label_summary->text().indexOf(clinic_unit::Tf(
                clinic_unit::kTextIncomplete,
                {QStringLiteral("Eyes closed"), clinic_unit::Tf(clinic_unit::kTextSkipped, {"dizzy"})})),
            -1)
      << window->Label_summary->text().toStdString();
  const std::string first = window->CurrentSession()->uid;

  // Second session, all four attempts: the summary has the Romberg quotients.
  // A finished session ends without a question.
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  EXPECT_EQ(questions.size(), 2);
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Attempt()) << i << " " << window->Button_start->isEnabled() << " " << window->Label_status->text().toStdString()
                           << " " << (window->Runner() ? static_cast<int>(window->Runner()->GetPhase()) : -1);
  }
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kDone);
  ASSERT_EQ(window->Results().size(), 4u);
  EXPECT_NE(window->Label_summary->text().indexOf(clinic_unit::T(clinic_unit::kTextRombergQuotients)), -1);
  // The simulated person swayed more with the eyes closed.
  const double eo = clinic::ConditionMean(window->Results(), "eyes-open", "mean_velocity");
  const double ec = clinic::ConditionMean(window->Results(), "eyes-closed", "mean_velocity");
  EXPECT_GT(ec, eo);
  QTest::qWait(200);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_window.png").string())));

  // A session ended before its first attempt (asked, then ended) is no
  // session in History.
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  answer = false;
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  EXPECT_EQ(questions.size(), 3);
  EXPECT_NE(window->Runner()->GetPhase(), Phase::kDone);  // "no": it goes on
  answer = true;
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  EXPECT_EQ(questions.size(), 4);

  // History: both sessions side by side, the band and the verdict.
  window->PageControl->setCurrentIndex(1);
  EXPECT_EQ(window->Grid_sessions->rowCount(), 2);
  // Named by date and protocol, the skipped attempt said as such.
  EXPECT_EQ(window->Grid_sessions->item(1, 1)->text(), QStringLiteral("Quick Romberg"));
  EXPECT_EQ(window->Grid_sessions->item(1, 2)->text(), clinic_unit::Tf(clinic_unit::kTextDoneSkipped, {"2", "1"}));
  window->ComboBox_measure->setCurrentIndex(window->ComboBox_measure->findData(QStringLiteral("mean_velocity")));
  ASSERT_GE(window->ComboBox_condition->count(), 1);
  window->ComboBox_condition->setCurrentIndex(0);  // eyes-open: in both sessions
  ASSERT_FALSE(window->Series().empty());
  const clinic::HistorySeries& h = window->Series()[0];
  ASSERT_EQ(h.points.size(), 2u);
  EXPECT_GT(h.noise.dof, 0u);
  ASSERT_EQ(window->Grid_history->rowCount(), 2);
  EXPECT_EQ(window->Grid_history->item(1, 5)->text(),
            clinic_unit::VerdictGlyph(h.points[1].verdict) + " " + clinic_unit::VerdictText(h.points[1].verdict));
  EXPECT_EQ(window->Grid_history->item(0, 5)->text(), clinic_unit::T(clinic_unit::kTextFirstSession));
  EXPECT_EQ(window->Grid_history->item(0, 6)->text(), QStringLiteral("swayed at the start"));
  EXPECT_NE(window->Label_formula->text().indexOf(clinic_unit::T(clinic_unit::kTextFormula)), -1);
  EXPECT_NE(window->Label_formula->text().indexOf(clinic_unit::T(clinic_unit::kTextBandRule)), -1);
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
  EXPECT_GE(png.height(), 3 * png.width());  // summary, details, trails, trend
  // The offered file name: subject code and date.
  EXPECT_TRUE(window->ReportFileName(first).startsWith(QStringLiteral("P1_20"))) << window->ReportFileName(first).toStdString();
  EXPECT_TRUE(window->ReportFileName(first).endsWith(QStringLiteral(".pdf")));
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

TEST_F(SessionWindowTest, ALoadThatIsNotTheSubjectsMassIsSaidWithBothNumbers) {
  Open();
  QTest::mouseClick(window->Button_addSubject, Qt::LeftButton);
  ASSERT_NE(window->SubjectDialog, nullptr);
  window->SubjectDialog->Edit_code->setText(QStringLiteral("M1"));
  window->SubjectDialog->SpinEdit_birthYear->setValue(1951);
  window->SubjectDialog->ComboBox_sex->setCurrentIndex(1);
  window->SubjectDialog->SpinEdit_mass->setValue(40);
  QTest::mouseClick(window->SubjectDialog->Button_ok, Qt::LeftButton);
  ASSERT_TRUE(window->Choose("M1", "quick"));
  // A 70 kg load stands on the plate of a 40 kg subject: no attempt starts.
  simc->Platform(platform)->SetWeight(sim::SimWeight{70, 5, 3});
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  const QString said = clinic_unit::Tf(clinic_unit::kTextNotSubject, {clinic_unit::Num(70, 0), clinic_unit::Num(40, 0)});
  ASSERT_TRUE(WaitUntil([&] { return window->Label_countdown->text() == said; }, 5000))
      << window->Label_countdown->text().toStdString();
  QTest::qWait(1500);
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kStanding);
}

TEST_F(SessionWindowTest, AFlaggedAttemptIsShownAtOnceAndCountsOnlyOnceKept) {
  Open();
  AddSubject(QStringLiteral("F1"));
  ASSERT_TRUE(window->Choose("F1", "quick"));
  // A sandbag of 70 kg on noiseless sensors: settled, and no sway at all
  // (no_sway).
  simc->Platform(platform)->SetWeight(sim::SimWeight{70, 5, 3});
  sim::SensorFault quiet;
  quiet.noise = 0;
  for (int channel = 1; channel <= 4; ++channel) simc->Platform(platform)->SetSensorFault(channel, quiet);
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  ASSERT_TRUE(Attempt());
  const int quality = window->QualityColumn();
  const QString no_sway = clinic_unit::FlagText(balance::flag::kNoSway);
  // Said at once, left out, and the course waits for Repeat or Keep.
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kDecide);
  EXPECT_TRUE(window->Grid_results->item(0, quality)->text().startsWith(
      clinic_unit::Tf(clinic_unit::kTextFlaggedLeftOut, {QString()})))
      << window->Grid_results->item(0, quality)->text().toStdString();
  EXPECT_NE(window->Grid_results->item(0, quality)->text().indexOf(no_sway), -1);
  // (A slow machine may add a gap to the flags.)
  const QString ask = clinic_unit::T(clinic_unit::kTextAttemptFlagged);
  const QString ask_end = ask.mid(ask.indexOf(QStringLiteral("%1")) + 2);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QString text = window->Label_countdown->text();
        return text.indexOf(no_sway) != -1 && text.endsWith(ask_end);
      },
      2000))
      << window->Label_countdown->text().toStdString();
  EXPECT_TRUE(window->Results().empty());
  EXPECT_FALSE(window->Button_start->isEnabled());
  EXPECT_TRUE(window->Button_repeat->isEnabled());
  EXPECT_TRUE(window->Button_keep->isEnabled());
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_flagged.png").string())));
  // Repeat: the same attempt again.
  QTest::mouseClick(window->Button_repeat, Qt::LeftButton);
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kWaiting);
  EXPECT_EQ(window->Runner()->Attempt(), 1);
  EXPECT_FALSE(window->Button_keep->isEnabled());
  ASSERT_TRUE(Attempt());
  ASSERT_EQ(window->Runner()->GetPhase(), Phase::kDecide);
  // Keep: in the results, and the row says with what.
  QTest::mouseClick(window->Button_keep, Qt::LeftButton);
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kWaiting);
  EXPECT_EQ(window->Runner()->Attempt(), 2);
  ASSERT_EQ(window->Results().size(), 1u);
  EXPECT_TRUE(window->Grid_results->item(1, quality)->text().startsWith(
      clinic_unit::Tf(clinic_unit::kTextKeptWithFlags, {QString()})));
  EXPECT_NE(window->Grid_results->item(1, quality)->text().indexOf(no_sway), -1);
  EXPECT_FALSE(window->Button_keep->isEnabled());
  EXPECT_TRUE(window->Button_start->isEnabled());
  // The index and the files say the same.
  std::string error;
  auto store = clinic::Store::Open((fs::path(dir) / "data").string(), error);
  ASSERT_TRUE(store) << error;
  const auto session = store->FindSession(window->CurrentSession()->uid, error);
  ASSERT_TRUE(session);
  std::string statuses;
  for (const clinic::TrialRow& t : store->Trials(session->id, error)) statuses += t.status + " ";
  EXPECT_EQ(statuses, "repeated kept ");
  EXPECT_TRUE(store->Check(error).empty());
  store.reset();
  // The next attempt flagged too, and the session ended: it stays left out.
  ASSERT_TRUE(Attempt());
  EXPECT_EQ(window->Runner()->GetPhase(), Phase::kDecide);
  const std::string uid = window->CurrentSession()->uid;
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  ASSERT_TRUE(window->ExportReport(uid, File("report_flagged.pdf").string(), File("report_flagged.png").string(), error))
      << error;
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
  EXPECT_FALSE(window->Grid_results->item(0, window->QualityColumn())->text().startsWith(clinic_unit::T(clinic_unit::kTextRepeated)));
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

TEST_F(SessionWindowTest, WhileASessionRecordsNoOtherWindowChangesTheStream) {
  Open();
  AddSubject(QStringLiteral("P4"));
  ASSERT_TRUE(window->Choose("P4", "quick"));
  const std::string name = Slot(0).Name_KVAD_conect;
  diagnostics_unit::TForm_check check(name, [] {}, [] {});
  check.show();
  EXPECT_TRUE(check.Button_start->isEnabled());
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  ASSERT_NE(window->Runner(), nullptr);
  EXPECT_EQ(kvad_hid::StreamHolder(name), clinic_unit::T(clinic_unit::kTextCaption).toStdString());
  // The main window's stream controls and the check's Start say why they
  // are off.
  const QString why = clinic_unit::Tf(clinic_unit::kTextStreamHeld, {clinic_unit::T(clinic_unit::kTextCaption)});
  ASSERT_TRUE(WaitUntil([&] { return !F().sButton3->isEnabled(); }, 2000));
  for (QWidget* control : F().StreamControls()) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(control->toolTip(), why) << control->objectName().toStdString();
  }
  ASSERT_TRUE(WaitUntil([&] { return !check.Button_start->isEnabled(); }, 2000));
  EXPECT_EQ(check.Button_start->toolTip(), why);
  EXPECT_FALSE(check.Start());
  // A second session window on the same platform cannot begin.
  TForm_session other;
  other.Name_KVAD = name;
  other.Ask = [](const QString&) { return true; };
  other.show();
  ASSERT_TRUE(other.Choose("P4", "quick"));
  EXPECT_FALSE(other.Button_begin->isEnabled());
  EXPECT_EQ(other.Button_begin->toolTip(), clinic_unit::Tf(clinic_unit::kTextOtherRecords, {clinic_unit::T(clinic_unit::kTextCaption)}));
  other.close();

  // Something still switches the platform to ADC between attempts: the
  // session asks for the load stream again, and the attempt records.
  QTest::qWait(2500);  // the simulated person steps on and settles
  // (The ADC stream may last a single pump of the events: what is waited
  // for is the session's ask and the load stream back.)
  const int asks = window->LoadStreamAsks();
  kvad_hid::Form_kvad_hid->get_ADC(name);
  ASSERT_TRUE(WaitUntil([&] { return window->LoadStreamAsks() > asks && Slot(0).parameter.state_data == 1; }, 5000));
  QTest::qWait(500);
  ASSERT_TRUE(Attempt()) << window->Label_status->text().toStdString();
  EXPECT_EQ(window->Results().size(), 1u);

  // Ended: every control is back.
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  EXPECT_EQ(kvad_hid::StreamHolder(name), "");
  ASSERT_TRUE(WaitUntil([&] { return F().sButton3->isEnabled() && check.Button_start->isEnabled(); }, 2000));
  for (QWidget* control : F().StreamControls()) EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_TRUE(check.Button_start->toolTip().isEmpty());
}

TEST_F(SessionWindowTest, TheProtocolsPlanShowsBeforeBeginAndItsInstructionWhileRecording) {
  // A protocol with words in both languages and an instruction.
  std::ofstream(fs::path(dir) / "data" / "protocols" / "told.protocol")
      << "[protocol]\nname = told\ntitle = Told test\ntitle.ru = \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82\n"
         "instruction = Say it twice\n[condition]\nname = foam-eo\ntitle = On foam\nsurface = foam\nseconds = 2\n"
         "instruction = Place the foam pad\ninstruction.ru = \xD0\x9F\xD0\xB5\xD0\xBD\xD0\xB0\n";
  Open();
  AddSubject(QStringLiteral("P5"));
  // The Romberg test comes first when shipped; here the list holds the
  // folder's protocols in their own words.
  const int told = window->ComboBox_protocol->findData(QStringLiteral("told"));
  ASSERT_GE(told, 0);
  const int romberg = window->ComboBox_protocol->findData(QStringLiteral("romberg"));
  if (romberg >= 0) {
    EXPECT_EQ(romberg, 0);
    EXPECT_EQ(window->ComboBox_protocol->currentIndex(), 0);
  }
  ASSERT_TRUE(window->Choose("P5", "told"));
  const bool russian = clinic_unit::T(clinic_unit::kTextLanguageCode) == QStringLiteral("ru");
  const QString title = russian ? QString::fromUtf8("\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82") : QStringLiteral("Told test");
  const QString instruction = russian ? QString::fromUtf8("\xD0\x9F\xD0\xB5\xD0\xBD\xD0\xB0") : QStringLiteral("Place the foam pad");
  EXPECT_EQ(window->ComboBox_protocol->currentText(), title);
  const QString plan = window->Label_plan->text();
  EXPECT_TRUE(window->Label_plan->isVisibleTo(window.get()));
  EXPECT_NE(plan.indexOf(QStringLiteral("On foam")), -1) << plan.toStdString();
  EXPECT_NE(plan.indexOf(instruction.toHtmlEscaped()), -1) << plan.toStdString();
  EXPECT_NE(plan.indexOf(QStringLiteral("Say it twice")), -1) << plan.toStdString();
  // While the session runs: the current condition's instruction.
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  ASSERT_NE(window->Runner(), nullptr);
  EXPECT_FALSE(window->Label_plan->isVisibleTo(window.get()));
  EXPECT_EQ(window->Label_instruction->text(), clinic_unit::Tf(clinic_unit::kTextInstruction, {instruction}));
  QTest::qWait(2500);
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return window->Runner()->GetPhase() == Phase::kRecording; }, 3000));
  EXPECT_EQ(window->Label_instruction->text(), clinic_unit::Tf(clinic_unit::kTextInstruction, {instruction}));
  EXPECT_TRUE(window->Label_instruction->isVisible());
}

TEST_F(SessionWindowTest, TheMainWindowOpensTheSessionsOnItsPlatform) {
  ASSERT_TRUE(WaitSlotActive(0));
  EXPECT_FALSE(F().Button_sessions->text().isEmpty());
  EXPECT_TRUE(QRect(QPoint(0, 0), F().size()).contains(F().Button_sessions->geometry()));
  QTest::mouseClick(F().Button_sessions, Qt::LeftButton);
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->Name_KVAD, Slot(0).Name_KVAD_conect);
  // Not a stream control: it stays usable while the session records.
  EXPECT_FALSE(F().StreamControls().contains(F().Button_sessions));
  // The operator's name is a setting: the next window starts with it.
  window->Edit_operator->setText(QStringLiteral("  Dr  Ivanova "));
  emit window->Edit_operator->editingFinished();
  TForm_session next;
  next.show();
  EXPECT_EQ(next.Edit_operator->text(), QStringLiteral("Dr Ivanova"));
  next.close();
}

// The window opens within its screen and needs no more than a 1366x768
// screen less a task bar, on both pages, with the plan shown.
TEST_F(SessionWindowTest, FitsA1366By768Screen) {
  Open();
  AddSubject(QStringLiteral("P6"));
  const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_LE(window->height() + title, screen.height());
  for (int page = 0; page < 2; ++page) {
    window->PageControl->setCurrentIndex(page);
    const QSize need = window->minimumSizeHint();
    EXPECT_LE(need.width(), 1366) << page;
    EXPECT_LE(need.height() + title, 768 - 48) << page;
  }
  window->PageControl->setCurrentIndex(0);
  const QPoint bottom = window->Edit_remark->mapTo(window.get(), QPoint(0, window->Edit_remark->height()));
  EXPECT_LE(bottom.y(), window->height());
  window->resize(1366, 768 - 48 - title);
  QTest::qWait(100);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_plan_1366.png").string())));
  window->resize(1920, 1080 - 48 - title);
  QTest::qWait(100);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_plan_1920.png").string())));
}

// With the shipped English catalogue, no Russian is left in the session
// window or its report (the protocol's words come from its file).
TEST_F(SessionWindowTest, InEnglishNoRussianIsLeft) {
  struct Restore {
    std::vector<std::string> texts = languages_unit::language_array;
    ~Restore() { languages_unit::language_array = texts; }
  } restore;
  if (languages_unit::language_array.empty()) languages_unit::language_array_Default();
  std::ifstream in(PLATECONF_LANGUAGE_SOURCE "/language_ENG.ini");
  ASSERT_TRUE(in);
  std::string line;
  int read = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("langarr", 0) != 0) continue;
    const size_t eq = line.find('=');
    const std::string key = line.substr(7, eq - 7);
    if (eq == std::string::npos || key.empty() || key.find_first_not_of("0123456789") != std::string::npos) continue;
    const size_t n = std::stoul(key);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '/' && value.back() == '/') value = value.substr(1, value.size() - 2);
    if (n < languages_unit::language_array.size() && !value.empty()) {
      languages_unit::language_array[n] = value;
      ++read;
    }
  }
  ASSERT_GT(read, 400);
  const auto russian = [](const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
  };
  Open();
  window->FormShow();
  AddSubject(QStringLiteral("E1"));
  ASSERT_TRUE(window->Choose("E1", "quick"));
  QTest::mouseClick(window->Button_begin, Qt::LeftButton);
  QTest::qWait(2500);
  ASSERT_TRUE(Attempt());
  QStringList seen;
  for (const QLabel* l : window->findChildren<QLabel*>()) seen << l->text() << l->toolTip();
  for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) seen << b->text() << b->toolTip();
  for (const QLineEdit* e : window->findChildren<QLineEdit*>()) seen << e->placeholderText();
  for (int c = 0; c < window->Grid_results->columnCount(); ++c) {
    if (const QTableWidgetItem* h = window->Grid_results->horizontalHeaderItem(c)) seen << h->text() << h->toolTip();
    if (const QTableWidgetItem* i = window->Grid_results->item(0, c)) seen << i->text();
  }
  for (const QString& t : seen) EXPECT_FALSE(russian(t)) << t.toStdString();
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("session_en.png").string())));
  const std::string uid = window->CurrentSession()->uid;
  QTest::mouseClick(window->Button_end, Qt::LeftButton);
  window->Edit_operator->setText(QStringLiteral("A. Smith"));
  std::string error;
  ASSERT_TRUE(window->ExportReport(uid, File("report_en.pdf").string(), File("report_en.png").string(), error)) << error;
  window->PageControl->setCurrentIndex(1);
  QTest::qWait(200);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("history_en.png").string())));
  // One session: its value on an axis of distinct values at the measure's
  // decimals (not 48.98011 ... 48.98211).
  ASSERT_EQ(window->Series().size(), 1u);
  const clinic::HistorySeries& h = window->Series()[0];
  ASSERT_EQ(h.points.size(), 1u);
  const auto* y = qobject_cast<QValueAxis*>(window->Chart_history->chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  const clinic::MeasureInfo* info = clinic::FindMeasure(h.measure);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(y->labelFormat(), QStringLiteral("%.%1f").arg(info->decimals));
  EXPECT_LT(y->min(), h.points[0].mean);
  EXPECT_GT(y->max(), h.points[0].mean);
  EXPECT_GE((y->max() - y->min()) / (y->tickCount() - 1), std::pow(10.0, -info->decimals));
}

TEST(SessionTexts, FlagsInWordsWithTheirTime) {
  namespace f = balance::flag;
  for (const char* flag : {f::kTooFewSamples, f::kLowLoad, f::kSteppedOff, f::kGap, f::kLowRate, f::kShortTrial, f::kJump,
                           f::kDroppedSamples, f::kClockReset, f::kNoSway, f::kOverflow}) {
    const QString text = clinic_unit::FlagText(flag);
    EXPECT_FALSE(text.isEmpty()) << flag;
    EXPECT_EQ(text.indexOf(QString::fromLatin1(flag)), -1) << flag;  // words, not the code
  }
  // A time where the analysis gives one.
  EXPECT_NE(clinic_unit::FlagText(f::kSteppedOff, 12.4).indexOf(QStringLiteral("12")), -1);
  EXPECT_NE(clinic_unit::FlagText(f::kSteppedOff, 12.4), clinic_unit::FlagText(f::kSteppedOff));
  // A result's gap with its time.
  balance::Result r;
  r.flags = {f::kLowLoad, f::kGap};
  r.gaps.push_back({7.2, 3});
  EXPECT_EQ(clinic_unit::FlagsText(r), clinic_unit::FlagText(f::kLowLoad) + "; " + clinic_unit::FlagText(f::kGap, 7.2));
  EXPECT_NE(clinic_unit::FlagsText(r).indexOf(QStringLiteral("7")), -1);
  // An unknown flag is still shown, as itself.
  EXPECT_NE(clinic_unit::FlagText("odd_flag").indexOf(QStringLiteral("odd_flag")), -1);
}

}  // namespace
