// The charts window driven tick by tick against hand-filled histories.
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

#include "charts_fixture.h"

namespace charts_test {
namespace {

using debug_unit::TForm_debug;

QString Title(QChartView* view) { return view->chart()->title(); }

TEST_F(ChartsTest, DesignNamesTextsAndColours) {
  EXPECT_EQ(debug_unit::Form_debug, form.get());
  EXPECT_EQ(form->objectName(), "Form_debug");
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Графики"));
  EXPECT_EQ(form->size(), QSize(812, 719));
  // The language files find every control by these names.
  for (const char* name : {"Panel2", "Splitter1", "Chart2", "Chart1", "CheckBox1_1", "CheckBox4_4",
                           "CheckBox1", "CheckBox4", "CheckBox7", "CheckBox8", "CheckBox2",
                           "CheckBox3", "Button4", "Button2", "Edit1"}) {
    EXPECT_NE(form->findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_NE(form->findChild<QTimer*>("Timer1"), nullptr);
  EXPECT_EQ(Title(form->Chart2), "weight");
  EXPECT_EQ(Title(form->Chart1), "X,Y");
  EXPECT_EQ(form->Button4->text(), QStringLiteral("Стоп / Старт"));
  EXPECT_EQ(form->Button2->text(), QStringLiteral("Очистить"));
  EXPECT_EQ(form->Edit1->text(), "20");
  EXPECT_EQ(form->window_len, 20);
  EXPECT_EQ(form->Timer1->interval(), 100);
  EXPECT_FALSE(form->Timer1->isActive());

  struct Row {
    QLineSeries* series;
    const char* name;
    const char* title;
    QChartView* chart;
    QColor colour;
  };
  const Row rows[] = {
      {form->Series1, "Series1", "W1", form->Chart2, QColor(255, 0, 0)},
      {form->Series4, "Series4", "W2", form->Chart2, QColor(0, 128, 0)},
      {form->Series7, "Series7", "-", form->Chart2, QColor(0, 32, 255)},  // TColor 16719872
      {form->Series8, "Series8", "-", form->Chart2, QColor(0, 0, 0)},
      {form->Series2, "Series2", "X1", form->Chart1, QColor(255, 0, 0)},
      {form->Series3, "Series3", "Y1", form->Chart1, QColor(0, 128, 0)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.series->objectName(), r.name);
    EXPECT_EQ(r.series->name(), r.title) << r.name;
    EXPECT_EQ(r.series->chart(), r.chart->chart()) << r.name;
    EXPECT_EQ(r.series->pen().color(), r.colour) << r.name;
  }
  for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
    EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
  }

  form->show();
  QApplication::processEvents();
  EXPECT_EQ(form->Chart1->height(), 297);
  EXPECT_EQ(form->Chart1->y(), form->Splitter1->height() - 297);
}

// Which boxes and series each view shows, with texts from the catalogue.
TEST_F(ChartsTest, ViewTableFollowsCatalogue) {
  languages_unit::language_array[201] = "ADC-one";
  languages_unit::language_array[209] = "X-axis";
  struct Row {
    bool adc;
    const char* chart2;
    std::array<const char*, 6> titles;  // Series1, 4, 7, 8, 2, 3
    bool chart1_shown;
    const char* chart1;
    std::vector<QCheckBox*> shown, hidden;
  };
  const Row rows[] = {
      {true,
       "Данные с датчиков",
       {"ADC-one", "АЦП2", "АЦП3", "АЦП4", "", ""},
       false,
       "    ",
       {form->CheckBox1, form->CheckBox4, form->CheckBox7, form->CheckBox8},
       {form->CheckBox1_1, form->CheckBox4_4}},
      {false,
       "Нагрузка, кг",
       {"Вес", "Вес 2", "  ", "  ", "X-axis", "Y"},
       true,
       "X, Y, мм",
       {form->CheckBox1_1, form->CheckBox4_4, form->CheckBox2, form->CheckBox3},
       {form->CheckBox1, form->CheckBox4, form->CheckBox7, form->CheckBox8}},
  };
  const std::array<QLineSeries*, 6> series = {form->Series1, form->Series4, form->Series7,
                                              form->Series8, form->Series2, form->Series3};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.adc ? "ADC view" : "load view");
    form->ADCorWXYvisible(r.adc);
    EXPECT_EQ(form->get_adc_, r.adc);
    EXPECT_EQ(Title(form->Chart2), QString::fromUtf8(r.chart2));
    EXPECT_EQ(Title(form->Chart1), QString::fromUtf8(r.chart1));
    EXPECT_EQ(form->Chart1->isHidden(), !r.chart1_shown);
    for (size_t i = 0; i < series.size(); ++i) {
      EXPECT_EQ(series[i]->name(), QString::fromUtf8(r.titles[i])) << i;
    }
    EXPECT_EQ(form->Series7->isVisible(), r.adc);
    EXPECT_EQ(form->Series8->isVisible(), r.adc);
    for (QCheckBox* box : r.shown) {
      EXPECT_FALSE(box->isHidden()) << box->objectName().toStdString();
    }
    for (QCheckBox* box : r.hidden) {
      EXPECT_TRUE(box->isHidden()) << box->objectName().toStdString();
    }
  }
  // A shown box carries its series' title; the load boxes sit where 7 and 8 were.
  EXPECT_EQ(form->CheckBox1_1->text(), QStringLiteral("Вес"));
  EXPECT_EQ(form->CheckBox2->text(), "X-axis");
  EXPECT_EQ(form->CheckBox1_1->geometry(), form->CheckBox7->geometry());
  EXPECT_EQ(form->CheckBox4_4->geometry(), form->CheckBox8->geometry());
  form->ADCorWXYvisible(true);
  EXPECT_EQ(form->CheckBox1->text(), "ADC-one");
  EXPECT_EQ(form->CheckBox8->text(), QStringLiteral("АЦП4"));
  EXPECT_EQ(form->CheckBox2->text(), "X-axis");  // hidden with its chart: kept
  // An empty ADC view labels its counts with whole numbers.
  const auto* y = qobject_cast<QValueAxis*>(form->Chart2->chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->min(), 0.0);
  EXPECT_EQ(y->max(), 5.0);
}

TEST_F(ChartsTest, WindowLengthFromEdit) {
  const std::pair<const char*, int> cases[] = {
      {"20", 20}, {"1", 1},     {" 7 ", 7},   {"1000", 1000}, {"abc", 20},        {"0", 20},
      {"00", 20}, {"-5", 20},   {"5000", 1000}, {"", 20},     {"99999999999", 20}, {"$10", 16},
  };
  for (const auto& [text, expected] : cases) {
    form->Edit1->setText("3");
    form->Edit1->setText(text);
    EXPECT_EQ(form->window_len, expected) << '"' << text << '"';
  }
}

// With a steady stream every series settles at window_len * 255 points.
TEST_F(ChartsTest, SeriesSettleAtWindowLimit) {
  for (const auto& [text, limit] : {std::pair{"1", 255}, std::pair{"20", 5100}}) {
    SCOPED_TRACE(text);
    form->Name_KVAD = std::string(kDevA) + text;
    auto* th = AddThread(form->Name_KVAD);
    form->Edit1->setText(text);
    form->ADCorWXYvisible(false);
    for (int tick = 0; tick < limit / 25 + 8; ++tick) {
      Stream(th, 1, 25);
      ASSERT_LE(form->DataCount(form->Series1), limit);
    }
    for (QLineSeries* s : {form->Series1, form->Series4, form->Series2, form->Series3}) {
      EXPECT_EQ(form->DataCount(s), limit) << s->objectName().toStdString();
      EXPECT_TRUE(Contiguous(*form, s));
      EXPECT_DOUBLE_EQ(form->DataPoints(s).back().x(), XOf(form->sample_count));
    }
    // The newest point is the newest sample.
    EXPECT_DOUBLE_EQ(form->DataPoints(form->Series3).back().y(),
                     2.0 * static_cast<double>(th->WXY.back().N));
    // The axes show the window ending at the newest sample and the span of its points.
    auto* ax = qobject_cast<QValueAxis*>(form->Chart2->chart()->axes(Qt::Horizontal).value(0));
    auto* ay = qobject_cast<QValueAxis*>(form->Chart1->chart()->axes(Qt::Vertical).value(0));
    EXPECT_DOUBLE_EQ(ax->max(), XOf(form->sample_count));
    EXPECT_DOUBLE_EQ(ax->min(), ax->max() - form->window_len);
    const double y_lo = form->DataPoints(form->Series2).back().y();  // x = -N falls
    const double y_hi = form->DataPoints(form->Series3).back().y();  // y = 2N rises
    EXPECT_LT(ay->min(), y_lo);
    EXPECT_GT(ay->max(), y_hi);
    EXPECT_LE(ay->max() - ay->min(), (y_hi - y_lo) * 2.5);
  }
}

TEST_F(ChartsTest, PauseSkipsSamplesAndXGoesOn) {
  auto* th = AddThread(kDevA);
  form->ADCorWXYvisible(false);
  Stream(th, 1, 10);
  form->Button4->click();
  EXPECT_TRUE(form->paused);
  Stream(th, 3, 10);
  EXPECT_EQ(form->DataCount(form->Series1), 10);
  form->Button4->click();
  Stream(th, 1, 5);
  const QList<QPointF> p = form->DataPoints(form->Series1);
  ASSERT_EQ(p.size(), 15);
  EXPECT_TRUE(Contiguous(*form, form->Series1));
  // Samples 41-45 follow sample 10 at the next X; 11-40 are never drawn.
  EXPECT_DOUBLE_EQ(p[10].x(), XOf(11));
  EXPECT_DOUBLE_EQ(p[10].y(), 41.0);
}

TEST_F(ChartsTest, ClearRestartsX) {
  auto* th = AddThread(kDevA);
  form->ADCorWXYvisible(false);
  Stream(th, 4, 25);
  form->Button2->click();
  EXPECT_EQ(form->sample_count, 0);
  for (QLineSeries* s : {form->Series1, form->Series4, form->Series7, form->Series8, form->Series2,
                         form->Series3}) {
    EXPECT_EQ(form->DataCount(s), 0) << s->objectName().toStdString();
    EXPECT_EQ(TForm_debug::DisplayCount(s), 0) << s->objectName().toStdString();
  }
  Stream(th, 1, 3);
  ASSERT_EQ(form->DataCount(form->Series1), 3);
  EXPECT_DOUBLE_EQ(form->DataPoints(form->Series1).front().x(), XOf(1));
  EXPECT_DOUBLE_EQ(form->DataPoints(form->Series1).front().y(), 101.0);
}

// An unticked box stops new points of its series only; its old points stay
// until the window trims them.
TEST_F(ChartsTest, GatingBoxesStopTheirSeries) {
  struct Row {
    bool adc;
    QCheckBox* box;
    QLineSeries* gated;
    QLineSeries* other;
  };
  const Row rows[] = {
      {false, form->CheckBox2, form->Series2, form->Series3},
      {false, form->CheckBox1_1, form->Series1, form->Series4},
      {true, form->CheckBox7, form->Series7, form->Series8},
      {true, form->CheckBox4, form->Series4, form->Series1},
  };
  auto* th = AddThread(kDevA);
  form->Edit1->setText("1");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.gated->objectName().toStdString());
    form->ADCorWXYvisible(r.adc);
    const auto feed = [&](int n) {
      if (r.adc) PushAcp(th, n);
      else PushWxy(th, n);
      form->Timer1Timer();
    };
    feed(100);
    r.box->setChecked(false);
    feed(50);
    EXPECT_EQ(form->DataCount(r.gated), 100);
    EXPECT_EQ(form->DataCount(r.other), 150);
    feed(150);  // limit 255: trimmed to 105 before the batch
    EXPECT_EQ(form->DataCount(r.gated), 100);
    EXPECT_EQ(form->DataCount(r.other), 255);
    feed(200);
    EXPECT_EQ(form->DataCount(r.gated), 55);
    r.box->setChecked(true);
    feed(10);
    EXPECT_EQ(form->DataCount(r.gated), 65);
    EXPECT_DOUBLE_EQ(form->DataPoints(r.gated).back().x(), form->DataPoints(r.other).back().x());
  }
}

TEST_F(ChartsTest, SecondLoadOnlyWhenEnabled) {
  auto* th = AddThread(kDevA);
  form->ADCorWXYvisible(false);
  PushWxy(th, 3, true);
  PushWxy(th, 4, false);
  PushWxy(th, 2, true);
  form->Timer1Timer();
  EXPECT_EQ(form->DataCount(form->Series1), 9);
  const QList<QPointF> p = form->DataPoints(form->Series4);
  ASSERT_EQ(p.size(), 5);
  EXPECT_DOUBLE_EQ(p[2].y(), 3.5);
  EXPECT_DOUBLE_EQ(p[3].x(), XOf(8));
  EXPECT_DOUBLE_EQ(p[3].y(), 8.5);
}

// A view switch starts empty at the samples that arrive afterwards, and each
// view plots its own history.
TEST_F(ChartsTest, ViewSwitchDrawsItsHistory) {
  auto* th = AddThread(kDevA);
  form->ADCorWXYvisible(false);
  Stream(th, 2, 10);
  PushAcp(th, 30);
  form->ADCorWXYvisible(true);
  EXPECT_EQ(form->last_ACP_N, 30);
  EXPECT_EQ(form->DataCount(form->Series1), 0);
  EXPECT_EQ(form->sample_count, 0);
  PushWxy(th, 5);  // load samples are not drawn in the ADC view
  form->Timer1Timer();
  EXPECT_EQ(form->DataCount(form->Series1), 0);
  PushAcp(th, 4);
  form->Timer1Timer();
  const std::pair<QLineSeries*, double> newest[] = {
      {form->Series1, 34}, {form->Series4, 340}, {form->Series7, 3400}, {form->Series8, 34000}};
  for (const auto& [s, y] : newest) {
    ASSERT_EQ(form->DataCount(s), 4) << s->objectName().toStdString();
    EXPECT_DOUBLE_EQ(form->DataPoints(s).back().y(), y) << s->objectName().toStdString();
  }
  form->ADCorWXYvisible(false);
  EXPECT_EQ(form->last_wxy_N, 25);
  EXPECT_EQ(form->DataCount(form->Series7), 0);
  Stream(th, 1, 2);
  EXPECT_EQ(form->DataCount(form->Series2), 2);
  EXPECT_DOUBLE_EQ(form->DataPoints(form->Series2).back().y(), -27.0);
  EXPECT_EQ(form->DataCount(form->Series7), 0);
}

// After the device changes, the first tick draws the new device's whole
// history after the points already shown.
TEST_F(ChartsTest, DeviceChangeDrawsNewHistory) {
  auto* a = AddThread(kDevA);
  AddThread(kDevB, false);  // not active yet: skipped
  auto* b = AddThread(kDevB);
  PushWxy(b, 1300);  // the history keeps the newest 1251
  form->ADCorWXYvisible(false);
  Stream(a, 4, 25);
  form->Name_KVAD = kDevB;
  form->Timer1Timer();
  EXPECT_EQ(form->Name_KVAD_last, kDevB);
  const QList<QPointF> p = form->DataPoints(form->Series1);
  ASSERT_EQ(p.size(), 100 + 1251);
  EXPECT_DOUBLE_EQ(p[100].y(), 50.0);
  EXPECT_DOUBLE_EQ(p.back().y(), 1300.0);
  EXPECT_TRUE(Contiguous(*form, form->Series1));
  // A device with no active thread draws nothing.
  form->Name_KVAD = "Tovi KVAD_01 HID (VID=1A2B PID=000C)";
  form->Timer1Timer();
  EXPECT_EQ(form->DataCount(form->Series1), 1351);
}

// A batch at least as large as the limit is appended whole; the next tick
// trims back to the window.
TEST_F(ChartsTest, LargeBatchTrimmedNextTick) {
  auto* th = AddThread(kDevA);
  form->Edit1->setText("1");
  form->ADCorWXYvisible(false);
  Stream(th, 11, 25);
  ASSERT_EQ(form->DataCount(form->Series1), 255);
  PushWxy(th, 255);
  form->Timer1Timer();
  EXPECT_EQ(form->DataCount(form->Series1), 510);
  PushWxy(th, 300);
  form->Timer1Timer();
  EXPECT_EQ(form->DataCount(form->Series1), 810);
  Stream(th, 1, 10);
  EXPECT_EQ(form->DataCount(form->Series3), 255);
  EXPECT_TRUE(Contiguous(*form, form->Series3));
  EXPECT_DOUBLE_EQ(form->DataPoints(form->Series3).back().y(), 2.0 * th->WXY.back().N);
  // A longer window lets the series grow again.
  form->Edit1->setText("20");
  Stream(th, 1, 25);
  EXPECT_EQ(form->DataCount(form->Series1), 280);
}

// Checks what a series draws against its data: points of the data in their
// order, at most two per pixel column of the plot besides the one the line
// comes in from (the last left of the plot), and in every column the data's
// lowest and highest value.
::testing::AssertionResult DrawnAtPixelResolution(const TForm_debug& form, QLineSeries* series) {
  const std::string name = series->objectName().toStdString();
  const QList<QPointF>& data = form.DataPoints(series);
  const QList<QPointF> shown = series->points();
  QChart* chart = series->chart();
  const QRectF plot = chart->plotArea();
  qsizetype at = 0;
  for (const QPointF& p : shown) {
    while (at < data.size() && data[at] != p) ++at;
    if (at++ == data.size()) {
      return ::testing::AssertionFailure() << name << " draws a point not of its data";
    }
  }
  const auto left_of_plot = [&](const QPointF& p) {
    return chart->mapToPosition(p, series).x() < plot.left();
  };
  const auto outside = std::find_if_not(data.cbegin(), data.cend(), left_of_plot);
  if (outside != data.cbegin() && (shown.isEmpty() || shown.front() != outside[-1])) {
    return ::testing::AssertionFailure() << name << " loses the line into the plot";
  }
  const auto columns = static_cast<qsizetype>(std::ceil(plot.right()) - std::floor(plot.left()));
  if (shown.size() > 2 * columns + 1) {
    return ::testing::AssertionFailure() << name << " draws " << shown.size() << " points over "
                                         << columns << " columns";
  }
  // Lowest and highest value per pixel column; the right edge belongs to the
  // last column.
  using Extremes = std::map<int, std::pair<double, double>>;
  const auto extremes = [&](const QList<QPointF>& points) {
    Extremes m;
    for (const QPointF& p : points) {
      const double x = chart->mapToPosition(p, series).x();
      if (x < plot.left()) continue;
      const int c = static_cast<int>(std::min(std::floor(x), std::ceil(plot.right()) - 1));
      auto& [lo, hi] = m.try_emplace(c, p.y(), p.y()).first->second;
      lo = std::min(lo, p.y());
      hi = std::max(hi, p.y());
    }
    return m;
  };
  const Extremes want = extremes(data);
  const Extremes got = extremes(shown);
  if (want.size() != got.size()) {
    return ::testing::AssertionFailure() << name << " fills " << got.size() << " columns of "
                                         << want.size();
  }
  for (const auto& [column, range] : want) {
    if (got.at(column) != range) {
      return ::testing::AssertionFailure()
             << name << " column " << column << " shows " << got.at(column).first << ".."
             << got.at(column).second << " of " << range.first << ".." << range.second;
    }
  }
  return ::testing::AssertionSuccess();
}

// Four full series draw at the plot's pixel resolution, keep a spike of one
// sample, and follow a resize without a tick; a series whose box is unticked
// is redrawn as the X range moves on.
TEST_F(ChartsTest, FullSeriesDrawnAtPixelResolution) {
  constexpr int64_t kSpikeUp = 4321;
  constexpr int64_t kSpikeDown = 4700;
  const auto load = [](int64_t n) {
    if (n == kSpikeUp) return 500.0;
    if (n == kSpikeDown) return -500.0;
    return static_cast<double>((n * 7919) % 97);  // noise
  };
  auto* th = AddThread(kDevA);
  form->show();
  form->ADCorWXYvisible(false);
  const auto feed = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      PushWxy(th, 250, true, load);
      form->Timer1Timer();
      QApplication::processEvents();
    }
  };
  feed(18);
  form->CheckBox4_4->setChecked(false);
  feed(4);
  const std::array<QLineSeries*, 4> series = {form->Series1, form->Series4, form->Series2,
                                              form->Series3};
  for (QLineSeries* s : series) {
    EXPECT_EQ(form->DataCount(s), s == form->Series4 ? 4500 : 5100);
    EXPECT_LT(TForm_debug::DisplayCount(s), form->DataCount(s) / 3);
    EXPECT_TRUE(DrawnAtPixelResolution(*form, s));
  }
  const QList<QPointF> shown = form->Series1->points();
  for (int64_t n : {kSpikeUp, kSpikeDown}) {
    const int64_t drawn = n - (th->WXY.back().N - form->sample_count);  // sample_count of n
    EXPECT_TRUE(shown.contains(QPointF(XOf(drawn), load(n)))) << n;
  }
  for (QSize size : {QSize(500, 400), QSize(1400, 900)}) {
    const qsizetype before = TForm_debug::DisplayCount(form->Series1);
    form->resize(size);
    QApplication::processEvents();
    SCOPED_TRACE(size.width());
    if (size.width() < 812) EXPECT_LT(TForm_debug::DisplayCount(form->Series1), before);
    else EXPECT_GT(TForm_debug::DisplayCount(form->Series1), before);
    for (QLineSeries* s : series) EXPECT_TRUE(DrawnAtPixelResolution(*form, s));
  }
  // A batch larger than a short window lies mostly left of the plot.
  form->Edit1->setText("4");
  PushWxy(th, 1251, true, load);
  form->Timer1Timer();
  QApplication::processEvents();
  EXPECT_EQ(form->DataCount(form->Series1), 5100 + 1251);
  for (QLineSeries* s : series) EXPECT_TRUE(DrawnAtPixelResolution(*form, s));
}

// While a series has at most two points per pixel column, it draws its data
// as it is.
TEST_F(ChartsTest, ShortSeriesDrawnWhole) {
  auto* th = AddThread(kDevA);
  form->show();
  for (const auto& [text, samples] : {std::pair{"1", 600}, std::pair{"20", 1000}}) {
    SCOPED_TRACE(text);
    form->Edit1->setText(text);
    form->ADCorWXYvisible(false);
    Stream(th, samples / 100, 100);
    QApplication::processEvents();
    for (QLineSeries* s : {form->Series1, form->Series4, form->Series2, form->Series3}) {
      EXPECT_EQ(s->points(), form->DataPoints(s)) << s->objectName().toStdString();
      EXPECT_EQ(TForm_debug::DisplayCount(s), std::min(samples, 255 * form->window_len));
    }
  }
}

TEST_F(ChartsTest, ShowSyncsAndStartsTimerCloseOnlyHides) {
  auto* th = AddThread(kDevB);
  PushAcp(th, 40);
  std::vector<bool> calls;
  TForm_debug::DeviceSyncHook = [&](bool with_mode) {
    calls.push_back(with_mode);
    EXPECT_TRUE(debug_unit::Form_debug->isVisible());  // the main window checks this
    debug_unit::Form_debug->Name_KVAD = kDevB;
    if (with_mode) debug_unit::Form_debug->ADCorWXYvisible(true);
  };
  form->show();
  EXPECT_EQ(calls, std::vector<bool>{true});
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_TRUE(form->get_adc_);
  EXPECT_EQ(form->last_ACP_N, 40);
  form->close();
  EXPECT_FALSE(form->Timer1->isActive());
  EXPECT_TRUE(form->isHidden());
  EXPECT_EQ(debug_unit::Form_debug, form.get());
  EXPECT_FALSE(form->testAttribute(Qt::WA_DeleteOnClose));
  // The timer drives the tick while shown. The first tick meets a new device
  // name and draws the device's history.
  TForm_debug::DeviceSyncHook = nullptr;
  form->show();
  PushAcp(th, 5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->DataCount(form->Series1) > 0; }, 5000));
  EXPECT_EQ(form->DataCount(form->Series1), 45);
}

// The controls sit in the lower right corner, outside the plot, and move
// with their chart.
TEST_F(ChartsTest, ControlsInLowerRightCornerOutsidePlot) {
  form->show();
  const std::vector<QWidget*> controls = {
      form->Button4,   form->Button2,   form->Edit1,     form->CheckBox1_1, form->CheckBox4_4,
      form->CheckBox1, form->CheckBox4, form->CheckBox7, form->CheckBox8,   form->CheckBox2,
      form->CheckBox3};
  for (bool adc : {false, true}) {
    form->ADCorWXYvisible(adc);
    for (QSize size : {QSize(812, 719), QSize(1200, 900), QSize(600, 500)}) {
      form->resize(size);
      QApplication::processEvents();
      for (QWidget* w : controls) {
        if (!w->isVisibleTo(form.get())) continue;
        auto* view = qobject_cast<QChartView*>(w->parentWidget());
        ASSERT_NE(view, nullptr);
        const QRect plot = view->chart()->plotArea().toAlignedRect();
        const QRect g = w->geometry();
        const std::string where = w->objectName().toStdString() + " at width " +
                                  std::to_string(size.width());
        EXPECT_FALSE(g.intersects(plot)) << where;
        EXPECT_LE(g.right(), view->width()) << where;
        EXPECT_LE(g.bottom(), view->height()) << where;
        EXPECT_GT(g.left(), view->width() / 2) << where;
      }
    }
  }
}

}  // namespace
}  // namespace charts_test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
