// The balance window offscreen against a simulated platform with a person
// standing on it, opened from the main window as the user does.
#include <gtest/gtest.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "balance/balance.h"
#include "balance_unit/form_balance.h"
#include "balance_unit/statokinesigram.h"
#include "balance_unit/texts.h"
#include "general_var/general_var.h"
#include "main_window_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sim = kvad_hid::sim;
using balance_unit::TForm_balance;
using mwtest::WaitUntil;

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class BalanceWindowTest : public mwtest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    window = std::make_unique<TForm_balance>();
  }

  void TearDown() override {
    window.reset();
    MainWindowTest::TearDown();
  }

  // A person standing on a platform, the main window, and the balance window
  // opened by its button once samples flow.
  void Open() {
    sim::PlatformConfig config;
    config.scenario = sim::Scenario::kStanding;
    config.rate_hz = 100;
    platform = PlugPlatform(config);
    Start();
    ASSERT_TRUE(WaitSlotActive(0));
    QTest::mouseClick(F().Button_balance, Qt::LeftButton);
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return window->Live().Count() > 50; }, 5000)) << "no samples reach the window";
  }

  // One trial to its end; false when it did not end in time.
  bool RunTrial(int condition, int seconds, const QString& text = {}) {
    window->ComboBox_condition->setCurrentIndex(condition);
    window->Edit_condition->setText(text);
    window->SpinEdit_duration->setValue(seconds);
    QTest::mouseClick(window->Button_start, Qt::LeftButton);
    const int limit = window->countdown_ms + seconds * 1000 + 5000;
    return WaitUntil([&] { return window->State() == TForm_balance::TState::Idle; }, limit);
  }

  QString Cell(int row, int column) const { return window->Grid_metrics->item(row, column)->text(); }

  fs::path File(const std::string& name) const { return fs::path(dir) / name; }

  std::unique_ptr<TForm_balance> window;
  sim::DeviceId platform{};
};

// On a screen lower than the window would be with every row of the measures
// (the offscreen screen is 800 pixels high), the measures scroll and the
// window fits with its title bar, its lowest button on it.
TEST_F(BalanceWindowTest, FitsALowScreenWithItsLowestButtonOnIt) {
  Open();
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_LE(window->height() + window->style()->pixelMetric(QStyle::PM_TitleBarHeight), screen.height());
  const QPoint bottom = window->Button_sessions->mapTo(window.get(), QPoint(0, window->Button_sessions->height()));
  EXPECT_LE(bottom.y(), window->height());
  EXPECT_TRUE(window->Button_sessions->isVisible());
  EXPECT_TRUE(WaitUntil([&] { return window->Grid_metrics->verticalScrollBar()->maximum() > 0; }, 2000))
      << "the measures do not scroll";
}

TEST_F(BalanceWindowTest, OpensFromTheMainWindowOnTheSelectedPlatformsLoadStream) {
  Open();
  EXPECT_EQ(window->Name_KVAD, Slot(0).Name_KVAD_conect);
  // The frame is the platform's limits from its calibration.
  const balance_unit::TScene& scene = window->Image_statokinesigram->Scene();
  EXPECT_DOUBLE_EQ(scene.Xmin, -simc->Platform(platform)->HalfWidth());
  EXPECT_DOUBLE_EQ(scene.Xmax, simc->Platform(platform)->HalfWidth());
  EXPECT_DOUBLE_EQ(scene.Ymin, -simc->Platform(platform)->HalfDepth());
  EXPECT_DOUBLE_EQ(scene.Ymax, simc->Platform(platform)->HalfDepth());
  // The live measures and the ellipse follow the trail.
  ASSERT_TRUE(WaitUntil([&] { return window->LiveResult().n > 100; }, 3000));
  EXPECT_TRUE(scene.has_ellipse);
  EXPECT_GT(window->LiveResult().ellipse.area_mm2, 0);
  EXPECT_EQ(Cell(0, TForm_balance::kColumnNow), balance_unit::MetricValues(window->LiveResult())[0]);
  EXPECT_EQ(Cell(0, TForm_balance::kColumnTrial), QStringLiteral("—"));
  EXPECT_TRUE(window->Label_status->text().isEmpty()) << window->Label_status->text().toStdString();
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("balance_window_live.png").string())));

  // In the ADC view no load samples come; opening the window asks for them again.
  window->close();
  F().sButton3Click();
  ASSERT_TRUE(WaitUntil([&] { return Slot(0).parameter.state_data == 2; }, 3000));
  QTest::mouseClick(F().Button_balance, Qt::LeftButton);
  const size_t before = window->Live().Count();
  EXPECT_TRUE(WaitUntil([&] { return window->Live().Count() > before + 50; }, 4000));
  EXPECT_EQ(F().data_mode, 1);
}

TEST_F(BalanceWindowTest, TrialCountsDownStopsByItselfAndItsSavedCsvGivesTheShownMeasures) {
  Open();
  window->SpinEdit_duration->setValue(3);
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(window->State(), TForm_balance::TState::Countdown);
  EXPECT_EQ(window->Label_countdown->text(), balance_unit::Tf(balance_unit::kTextStartingIn, {"3"}));
  ASSERT_TRUE(WaitUntil([&] { return window->State() == TForm_balance::TState::Recording; }, 5000));
  EXPECT_GE(clock.elapsed(), 2900) << "the count-down lasts three seconds";
  ASSERT_TRUE(WaitUntil([&] { return window->State() == TForm_balance::TState::Idle; }, 8000))
      << "the trial does not stop by itself";

  ASSERT_EQ(window->Trials().size(), 1u);
  const balance_unit::TTrial& trial = window->Trials()[0];
  EXPECT_FALSE(trial.interrupted);
  EXPECT_EQ(trial.condition, "eyes-open");
  ASSERT_GT(trial.rows.size(), 200u);  // 3 s at 100 samples/s
  // Times on the platform's clock: the first sample arrived after the start,
  // it may have been taken a little before.
  EXPECT_GE(trial.rows.front().host_ms, 0);
  EXPECT_GE(trial.rows.front().t_ms, -10);
  EXPECT_LE(trial.rows.back().t_ms, 3000);
  EXPECT_GE(trial.rows.back().t_ms, 2500);
  EXPECT_EQ(window->ListBox_trials->count(), 1);
  EXPECT_EQ(window->SelectedTrial(), 0);
  EXPECT_EQ(window->ProgressBar_trial->value(), window->ProgressBar_trial->maximum());
  // A healthy stream: the platform's rate, nothing left out, no gap; only
  // the trial's shortness is flagged.
  EXPECT_EQ(trial.result.fs_hz, 100);
  EXPECT_EQ(trial.result.flags, std::vector<std::string>{balance::flag::kShortTrial});
  // The live column says how it differs from the trial's.
  EXPECT_TRUE(window->Label_provenance->text().contains(balance_unit::T(balance_unit::kTextCausal)))
      << window->Label_provenance->text().toStdString();

  // The saved CSV analysed as kvadctl analyze does gives what the window shows.
  const fs::path csv = File("trial 1.csv");
  std::string error;
  ASSERT_TRUE(window->SaveTrial(0, csv.string(), error)) << error;
  std::vector<balance::StreamRow> rows;
  balance::ReadError read_error;
  ASSERT_TRUE(balance::ReadStreamCsv(csv.string(), rows, read_error)) << read_error.message;
  const balance::Result from_file = balance::Analyze(balance::ToSamples(rows));
  EXPECT_EQ(balance::ResultJson(from_file, "trial"), balance::ResultJson(trial.result, "trial"));
  const std::vector<QString> values = balance_unit::MetricValues(from_file);
  ASSERT_EQ(values.size(), static_cast<size_t>(TForm_balance::kMetricRows));
  for (int row = 0; row < TForm_balance::kMetricRows; ++row)
    EXPECT_EQ(Cell(row, TForm_balance::kColumnTrial), values[static_cast<size_t>(row)]) << "row " << row;
  EXPECT_NE(values[0], QStringLiteral("—"));
  EXPECT_TRUE(values[0].contains(QLatin1Char(','))) << "the locale's decimal mark";

  const std::string sidecar = ReadFile(File("trial 1.json"));
  EXPECT_NE(sidecar.find("\"condition\":\"eyes-open\""), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find("\"metrics\":" + balance::ResultJson(from_file, "trial 1.csv")), std::string::npos)
      << sidecar;
  EXPECT_NE(sidecar.find("\"device\":\"" + Slot(0).Name_KVAD_conect + "\""), std::string::npos) << sidecar;

  // A folder that does not exist: refused with the file named.
  error.clear();
  EXPECT_FALSE(window->SaveTrial(0, File("missing/trial.csv").string(), error));
  EXPECT_NE(error.find("trial.csv"), std::string::npos) << error;
  EXPECT_FALSE(window->SaveTrial(5, File("other.csv").string(), error));
  EXPECT_TRUE(window->grab().save(QString::fromStdString(File("balance_window_trial.png").string())));
}

TEST_F(BalanceWindowTest, RombergQuotientsComeFromTheLatestEyesOpenAndEyesClosedTrials) {
  Open();
  window->countdown_ms = 0;
  ASSERT_TRUE(RunTrial(0, 2));
  EXPECT_TRUE(window->Label_romberg->text().isEmpty());
  ASSERT_TRUE(RunTrial(2, 1, QStringLiteral("  on\tfoam ")));
  EXPECT_EQ(window->Trials().back().condition, "on foam");
  EXPECT_TRUE(window->Label_romberg->text().isEmpty());
  ASSERT_TRUE(RunTrial(1, 2));

  ASSERT_EQ(window->Trials().size(), 3u);
  const balance::Romberg q =
      balance::RombergQuotients(window->Trials()[0].result, window->Trials()[2].result);
  EXPECT_GT(q.area, 0);
  EXPECT_EQ(window->Label_romberg->text(),
            balance_unit::Tf(balance_unit::kTextRomberg,
                             {balance_unit::Num(q.area, 2), balance_unit::Num(q.velocity, 2), balance_unit::Num(q.rms, 2)}));
  // Picking another trial shows it in the trial column.
  window->ListBox_trials->setCurrentRow(0);
  EXPECT_EQ(Cell(0, TForm_balance::kColumnTrial), balance_unit::MetricValues(window->Trials()[0].result)[0]);
}

TEST_F(BalanceWindowTest, ReportIsAOnePagePdfAndAPngWithTheEllipse) {
  Open();
  window->countdown_ms = 0;
  ASSERT_TRUE(RunTrial(1, 2));
  const fs::path pdf = File("report.pdf");
  const fs::path png = File("report.png");
  std::string error;
  ASSERT_TRUE(window->ExportReport(0, pdf.string(), png.string(), error)) << error;

  const std::string bytes = ReadFile(pdf);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  EXPECT_NE(bytes.find("/Count 1"), std::string::npos) << "one page";
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png.string())));
  EXPECT_EQ(image.size(), QSize(1240, 1754));  // A4 at 150 dpi
  int ellipse = 0;
  int dark = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 90 && c.green() < 150 && c.blue() < 60) ++ellipse;
      if (c.lightness() < 80) ++dark;
    }
  }
  EXPECT_GT(ellipse, 50) << "the ellipse is drawn";
  EXPECT_GT(dark, 2000) << "text and trail are drawn";

  EXPECT_FALSE(window->ExportReport(0, File("missing/report.pdf").string(), {}, error));
  EXPECT_NE(error.find("report.pdf"), std::string::npos) << error;
  EXPECT_FALSE(window->ExportReport(0, {}, File("missing/report.png").string(), error));
  EXPECT_NE(error.find("report.png"), std::string::npos) << error;
}

TEST_F(BalanceWindowTest, ASilentPlatformEndsTheRecordingWithWhatItHolds) {
  Open();
  // Stop during the count-down calls the trial off.
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  QTest::mouseClick(window->Button_stop, Qt::LeftButton);
  EXPECT_EQ(window->State(), TForm_balance::TState::Idle);
  EXPECT_TRUE(window->Trials().empty());

  window->countdown_ms = 0;
  window->SpinEdit_duration->setValue(60);
  QTest::mouseClick(window->Button_start, Qt::LeftButton);
  ASSERT_EQ(window->State(), TForm_balance::TState::Recording);
  mwtest::Pump(1000);
  Silence(platform);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitUntil([&] { return window->State() == TForm_balance::TState::Idle; }, 10000))
      << "the recording waits for a silent platform";
  ASSERT_EQ(window->Trials().size(), 1u);
  const balance_unit::TTrial& trial = window->Trials()[0];
  EXPECT_TRUE(trial.interrupted);
  EXPECT_GT(trial.rows.size(), 50u);
  EXPECT_TRUE(trial.result.HasFlag(balance::flag::kShortTrial));
  EXPECT_EQ(window->Label_status->text(), balance_unit::T(balance_unit::kTextNoData));
}

// A fixed clinical scale keeps its half side whatever the sway, so a wider
// sway looks wider; the fitted view grows with the sway instead.
TEST(Statokinesigram, AFixedScaleShowsALargerSwayLarger) {
  const auto circle = [](double r, double cx) {
    std::vector<balance::Sample> trail;
    for (int i = 0; i < 200; ++i) {
      const double a = i * 0.0314159 * 2;
      trail.push_back({i * 10.0, 70, cx + r * std::cos(a), r * std::sin(a)});
    }
    return trail;
  };
  balance_unit::TScene fitted, fixed;
  fixed.fixed_half_mm = 25;
  const struct {
    double r;
    double cx;
  } cases[] = {{2, 0}, {10, 0}, {4, 31}};
  std::vector<double> fitted_half;
  for (const auto& c : cases) {
    const balance_unit::TViewRange f = balance_unit::FitRange(circle(c.r, c.cx), fixed, nullptr);
    EXPECT_EQ(f.half, 25) << c.r;
    // Centred on the trail, on the grid of a fifth of the half side.
    EXPECT_NEAR(f.cx, c.cx, 2.5) << c.r;
    EXPECT_NEAR(std::remainder(f.cx, 5), 0, 1e-9) << f.cx;
    fitted_half.push_back(balance_unit::FitRange(circle(c.r, c.cx), fitted, nullptr).half);
  }
  EXPECT_LT(fitted_half[0], fitted_half[1]);
  // A view already holding the trail stays put; one the trail left moves.
  const balance_unit::TViewRange previous{5, 0, 25};
  EXPECT_EQ(balance_unit::FitRange(circle(2, 1), fixed, &previous), previous);
  EXPECT_EQ(balance_unit::FitRange(circle(2, 40), fixed, &previous).cx, 40);
}

}  // namespace
