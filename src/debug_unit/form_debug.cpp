#include "debug_unit/form_debug.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "kvad_hid/data_thread.h"
#include "languages_unit/language_array.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"

namespace debug_unit {

TForm_debug* Form_debug = nullptr;
std::function<void(bool)> TForm_debug::DeviceSyncHook;

namespace {

// Design size of the client area and of the lower chart.
constexpr int kClientWidth = 812;
constexpr int kClientHeight = 719;
constexpr int kChart1Height = 297;

// The control column in the lower right corner of each chart.
constexpr int kColumnWidth = 118;
constexpr int kColumnMargin = 8;
constexpr int kRowHeight = 24;
constexpr int kRowGap = 3;
// Room the plot leaves on the right for the column.
constexpr int kChartRightMargin = kColumnWidth + 2 * kColumnMargin;

// A colour value in BGR order, 0x00BBGGRR, as the design gives it.
QColor FromTColor(uint32_t tcolor) {
  return QColor(static_cast<int>(tcolor & 0xFF), static_cast<int>((tcolor >> 8) & 0xFF),
                static_cast<int>((tcolor >> 16) & 0xFF));
}

QString Text(int n) { return QString::fromStdString(languages_unit::language_text(n)); }
// Catalogue numbers of the charts window's texts, by what they say.
enum TTextId : int {
  kTextSensorData = 200,     // "Sensor data": the ADC view's title
  kTextAdc1 = 201,           // "ADC1" .. "ADC4": its series
  kTextAdc2 = 202,
  kTextAdc3 = 203,
  kTextAdc4 = 204,
  kTextLoadKg = 205,         // "Load, kg": the load view's title
  kTextLoad = 206,
  kTextFilteredLoad = 207,
  kTextXyMm = 208,           // "X, Y, mm": the centre view's title
  kTextX = 209,
  kTextY = 210,
  kTextVerdict0 = 800,       // 800-802: a sensor's health verdict
  kTextSensor = 803,         // the health badge's tool tip: "Sensor", "Mean:", ...
  kTextMean = 804,
  kTextNoise = 805,
  kTextDrift = 806,          // "Drift, counts/min:"
  kTextStuck = 807,          // "Stuck, s:"
  kTextSaturated = 808,      // "Saturated, %:"
  kTextHealthWindow = 809,   // "From the last 10 s; the platform must be empty."
  kTextNoHealthData = 810,   // "No data"
  kTextCaughtErrors = 1102,  // "Errors caught: %1"
  kTextDriftUnjudged = 1340, // "drift not judged while the load moves"
  kTextLimits = 1341,        // " (warning from %1, fault from %2)"
  kTextFaultLimit = 1342,    // " (fault from %1)"
};

// Index of a series in traces_.
enum SeriesIndex { kSeries1, kSeries4, kSeries7, kSeries8, kSeries2, kSeries3 };

}  // namespace

TForm_debug::TForm_debug(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Form_debug");
  setWindowTitle(QStringLiteral("Графики"));
  // Like any secondary window, this one does not keep the program running.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(kClientWidth, kClientHeight);

  Panel2 = new QFrame(this);
  Panel2->setObjectName("Panel2");
  Panel2->setProperty("caption", QString());
  auto* form_layout = new QVBoxLayout(this);
  form_layout->setContentsMargins(0, 0, 0, 0);
  form_layout->addWidget(Panel2);

  Splitter1 = new QSplitter(Qt::Vertical, Panel2);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  auto* panel_layout = new QVBoxLayout(Panel2);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  panel_layout->addWidget(Splitter1);

  Chart2 = NewChart("Chart2", "weight");
  Chart1 = NewChart("Chart1", "X,Y");
  Splitter1->addWidget(Chart2);
  Splitter1->addWidget(Chart1);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  Splitter1->setSizes({kClientHeight - kChart1Height - Splitter1->handleWidth(), kChart1Height});

  QChart* chart2 = Chart2->chart();
  QChart* chart1 = Chart1->chart();
  axis_x2_ = qobject_cast<QValueAxis*>(chart2->axes(Qt::Horizontal).value(0));
  axis_y2_ = qobject_cast<QValueAxis*>(chart2->axes(Qt::Vertical).value(0));
  axis_x1_ = qobject_cast<QValueAxis*>(chart1->axes(Qt::Horizontal).value(0));
  axis_y1_ = qobject_cast<QValueAxis*>(chart1->axes(Qt::Vertical).value(0));

  // Red and green as a chart's first two default colours.
  Series1 = NewSeries(chart2, "Series1", "W1", QColor(255, 0, 0));
  Series4 = NewSeries(chart2, "Series4", "W2", QColor(0, 128, 0));
  Series7 = NewSeries(chart2, "Series7", "-", FromTColor(16719872));
  Series8 = NewSeries(chart2, "Series8", "-", QColor(0, 0, 0));
  Series2 = NewSeries(chart1, "Series2", "X1", QColor(255, 0, 0));
  Series3 = NewSeries(chart1, "Series3", "Y1", QColor(0, 128, 0));

  CheckBox1 = NewCheckBox(Chart2, "CheckBox1", "W1");
  CheckBox4 = NewCheckBox(Chart2, "CheckBox4", "W2");
  CheckBox7 = NewCheckBox(Chart2, "CheckBox7", "-");
  CheckBox8 = NewCheckBox(Chart2, "CheckBox8", "-");
  CheckBox1_1 = NewCheckBox(Chart2, "CheckBox1_1", "W1");
  CheckBox4_4 = NewCheckBox(Chart2, "CheckBox4_4", "W2");
  CheckBox2 = NewCheckBox(Chart1, "CheckBox2", "X1");
  CheckBox3 = NewCheckBox(Chart1, "CheckBox3", "Y1");

  Edit1 = new QLineEdit(QStringLiteral("20"), Chart2);
  Edit1->setObjectName("Edit1");
  Button2 = new QPushButton(QStringLiteral("Очистить"), Chart2);
  Button2->setObjectName("Button2");
  Button4 = new QPushButton(QStringLiteral("Стоп / Старт"), Chart2);
  Button4->setObjectName("Button4");

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(100);

  connect(Timer1, &QTimer::timeout, this, &TForm_debug::Timer1Timer);
  for (size_t i = 0; i < Label_Health.size(); ++i) {
    Label_Health[i] = new QLabel(Chart2);
    // No object name: the badges carry no text of their own to translate.
    Label_Health[i]->setAlignment(Qt::AlignCenter);
    Label_Health[i]->hide();
  }
  TimerHealth = new QTimer(this);
  TimerHealth->setObjectName("TimerHealth");
  TimerHealth->setInterval(1000);
  connect(TimerHealth, &QTimer::timeout, this, &TForm_debug::HealthUpdate);
  // No object name: its text comes from the catalogue at each refresh.
  Label_caught = new QLabel(this);
  Label_caught->setContentsMargins(4, 0, 4, 2);
  form_layout->addWidget(Label_caught);
  connect(TimerHealth, &QTimer::timeout, this, &TForm_debug::CaughtUpdate);
  CaughtUpdate();
  connect(Button2, &QPushButton::clicked, this, &TForm_debug::Button2Click);
  connect(Button4, &QPushButton::clicked, this, &TForm_debug::Button4Click);
  connect(Edit1, &QLineEdit::textChanged, this, &TForm_debug::Edit1Change);
  Chart2->installEventFilter(this);
  Chart1->installEventFilter(this);

  // A resize or a splitter move changes the pixel columns the series are
  // reduced to.
  connect(chart2, &QChart::plotAreaChanged, this, [this] { PlotAreaChanged(Chart2); });
  connect(chart1, &QChart::plotAreaChanged, this, [this] { PlotAreaChanged(Chart1); });

  Edit1Change();
  PlaceControls();
  UpdateAxes();
  if (Form_debug == nullptr) Form_debug = this;
}

TForm_debug::~TForm_debug() {
  // The charts outlive the traces.
  Chart2->chart()->disconnect(this);
  Chart1->chart()->disconnect(this);
  if (Form_debug == this) Form_debug = nullptr;
}

QChartView* TForm_debug::NewChart(const char* name, const char* title) {
  auto* chart = new QChart();
  chart->setTitle(QString::fromUtf8(title));
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(4, 4, kChartRightMargin, 4));
  chart->legend()->setAlignment(Qt::AlignTop);
  auto* x = new QValueAxis(chart);
  auto* y = new QValueAxis(chart);
  x->setLabelFormat("%g");
  y->setLabelFormat("%g");
  for (QValueAxis* axis : {x, y}) {
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
  }
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  auto* view = new QChartView(chart, Splitter1);  // owns the chart
  view->setObjectName(name);
  view->setFrameShape(QFrame::NoFrame);
  return view;
}

QLineSeries* TForm_debug::NewSeries(QChart* chart, const char* name, const char* title,
                                    const QColor& color) {
  auto* series = new QLineSeries();
  series->setObjectName(name);
  series->setName(QString::fromUtf8(title));
  QPen pen(color);
  pen.setWidth(1);
  series->setPen(pen);
  chart->addSeries(series);
  for (QAbstractAxis* axis : chart->axes()) series->attachAxis(axis);
  return series;
}

QCheckBox* TForm_debug::NewCheckBox(QWidget* chart, const char* name, const char* caption) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), chart);
  box->setObjectName(name);
  box->setChecked(true);
  return box;
}

// Puts the check boxes and buttons in the lower right corner of their chart.
void TForm_debug::PlaceControls() {
  const auto row = [](QWidget* chart, int from_bottom) {
    const int x = chart->width() - kColumnMargin - kColumnWidth;
    const int y = chart->height() - kColumnMargin - (from_bottom + 1) * kRowHeight -
                  from_bottom * kRowGap;
    return QRect(x, y, kColumnWidth, kRowHeight);
  };
  Button4->setGeometry(row(Chart2, 0));
  Button2->setGeometry(row(Chart2, 1));
  Edit1->setGeometry(row(Chart2, 2));
  CheckBox8->setGeometry(row(Chart2, 3));
  CheckBox7->setGeometry(row(Chart2, 4));
  CheckBox4->setGeometry(row(Chart2, 5));
  CheckBox1->setGeometry(row(Chart2, 6));
  // In the load view these take the places of CheckBox7 and CheckBox8.
  CheckBox1_1->setGeometry(CheckBox7->geometry());
  CheckBox4_4->setGeometry(CheckBox8->geometry());
  CheckBox3->setGeometry(row(Chart1, 0));
  CheckBox2->setGeometry(row(Chart1, 1));
  // Health badges left of the ADC view's boxes.
  const std::array<QCheckBox*, 4> adc_boxes{CheckBox1, CheckBox4, CheckBox7, CheckBox8};
  for (size_t i = 0; i < Label_Health.size(); ++i) {
    const QRect r = adc_boxes[i]->geometry();
    Label_Health[i]->setGeometry(r.x() - kRowHeight - 2, r.y() + 2, kRowHeight - 4, kRowHeight - 4);
  }
}

bool TForm_debug::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == Chart2 || watched == Chart1)) PlaceControls();
  return QWidget::eventFilter(watched, event);
}

void TForm_debug::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm_debug::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();  // hides the window; it lives on
}

void TForm_debug::FormShow() {
  sistem_my::FitToScreen(this);
  try {
    if (DeviceSyncHook) DeviceSyncHook(true);
  } catch (...) {
    sistem_my::Caught();
  }
  Timer1->start();
  TimerHealth->start();
}

void TForm_debug::FormClose() {
  Timer1->stop();
  TimerHealth->stop();
}

void TForm_debug::Edit1Change() {
  const std::string text = Edit1->text().toStdString();
  int32_t len = kDefaultWindowLen;
  if (text != "0") len = sistem_my::StrToIntDef_MY(text, kDefaultWindowLen);
  // Bounded both ways, so the series stay bounded.
  if (len < 1) len = kDefaultWindowLen;
  if (len > kMaxWindowLen) len = kMaxWindowLen;
  window_len = len;
}

void TForm_debug::Button2Click() {
  for (QLineSeries* series : {Series1, Series4, Series7, Series8, Series2, Series3}) series->clear();
  for (Trace& t : traces_) {
    t.data.clear();
    for (QList<QPointF>& shown : t.shown) shown.clear();
  }
  sample_count = 0;
  UpdateAxes();
}

void TForm_debug::Button4Click() { paused = !paused; }

void TForm_debug::ADCorWXYvisible(bool ADCvisible) {
  Edit1Change();
  QChart* chart2 = Chart2->chart();
  QChart* chart1 = Chart1->chart();
  if (ADCvisible) {
    chart2->setTitle(Text(kTextSensorData));
    Series1->setName(Text(kTextAdc1));
    Series4->setName(Text(kTextAdc2));
    Series7->setName(Text(kTextAdc3));
    Series8->setName(Text(kTextAdc4));
    CheckBox1_1->hide();
    CheckBox4_4->hide();
    CheckBox1->show();
    CheckBox4->show();
    Series7->setVisible(true);
    Series8->setVisible(true);
    CheckBox7->show();
    CheckBox8->show();
    Chart1->hide();
    chart1->setTitle(QStringLiteral("    "));
    Series2->setName(QString());
    Series3->setName(QString());
    axis_y2_->setLabelFormat("%.0f");
    get_adc_ = true;
  } else {
    chart2->setTitle(Text(kTextLoadKg));
    Series1->setName(Text(kTextLoad));
    Series4->setName(Text(kTextFilteredLoad));
    Series7->setName(QStringLiteral("  "));
    Series8->setName(QStringLiteral("  "));
    Series7->setVisible(false);
    Series8->setVisible(false);
    CheckBox7->hide();
    CheckBox8->hide();
    Chart1->show();
    chart1->setTitle(Text(kTextXyMm));
    Series2->setName(Text(kTextX));
    Series3->setName(Text(kTextY));
    CheckBox1_1->move(CheckBox7->pos());
    CheckBox4_4->move(CheckBox8->pos());
    CheckBox1_1->show();
    CheckBox4_4->show();
    CheckBox1->hide();
    CheckBox4->hide();
    axis_y2_->setLabelFormat("%g");
    get_adc_ = false;
  }
  // Each visible box carries its series' title.
  const std::array<std::pair<QCheckBox*, QLineSeries*>, 8> captions{{{CheckBox1_1, Series1},
                                                                     {CheckBox4_4, Series4},
                                                                     {CheckBox1, Series1},
                                                                     {CheckBox4, Series4},
                                                                     {CheckBox7, Series7},
                                                                     {CheckBox8, Series8},
                                                                     {CheckBox2, Series2},
                                                                     {CheckBox3, Series3}}};
  for (const auto& [box, series] : captions) {
    if (box->isVisibleTo(this)) box->setText(series->name());
  }

  try {
    if (kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list) {
      std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
      for (const kvad_hid::TKVAD_data_Thread* th : list->Items) {
        last_wxy_N = 0;
        if (th == nullptr || th->Name_KVAD != Name_KVAD || !th->Active) continue;
        if (!th->WXY.empty()) last_wxy_N = th->WXY.back().N;
        if (!th->ACP.empty()) last_ACP_N = th->ACP.back().N;
        break;
      }
    }
  } catch (...) {
    sistem_my::Caught();
  }
  Button2Click();
  paused = false;
  HealthUpdate();
}

std::array<QLineSeries*, 4> TForm_debug::ViewSeries() const {
  if (get_adc_) return {Series1, Series4, Series7, Series8};
  return {Series1, Series4, Series2, Series3};
}

std::array<QCheckBox*, 4> TForm_debug::ViewBoxes() const {
  if (get_adc_) return {CheckBox1, CheckBox4, CheckBox7, CheckBox8};
  return {CheckBox1_1, CheckBox4_4, CheckBox2, CheckBox3};
}

size_t TForm_debug::TraceIndex(const QLineSeries* series) const {
  if (series == Series1) return kSeries1;
  if (series == Series4) return kSeries4;
  if (series == Series7) return kSeries7;
  if (series == Series8) return kSeries8;
  if (series == Series2) return kSeries2;
  return kSeries3;
}

const QList<QPointF>& TForm_debug::DataPoints(const QLineSeries* series) const {
  return traces_[TraceIndex(series)].data;
}

qsizetype TForm_debug::DisplayCount(const QLineSeries* series) { return series->count(); }

// The device pixel columns of the series' plot for the X range [x0, x1];
// none while the plot has no width.
TForm_debug::Columns TForm_debug::PlotColumns(const QLineSeries* series, double x0,
                                              double x1) const {
  Columns c;
  c.x0 = x0;
  QChartView* view = series->chart() == Chart2->chart() ? Chart2 : Chart1;
  const QRectF plot = view->chart()->plotArea();
  const double ratio = view->devicePixelRatioF();
  const double left = plot.left() * ratio;
  const double width = plot.width() * ratio;
  if (!(width >= 1 && width < 1e6 && x1 > x0)) return c;
  c.first = left - std::floor(left);
  c.scale = width / (x1 - x0);
  c.count = static_cast<int>(std::ceil(c.first + width));
  return c;
}

// Appends to `out` the points of `data` (X ascending) that draw the same
// picture over the pixel columns: the last point left of the plot, which
// draws the line into it, then per column its lowest and its highest point
// in their order.
void TForm_debug::ReduceToColumns(const QList<QPointF>& data, const Columns& columns,
                                  QList<QPointF>& out) {
  const double last_column = columns.count - 1;
  const QPointF* const begin = data.constData();
  const QPointF* const end = begin + data.size();
  const QPointF* p = std::lower_bound(begin, end, columns.x0,
                                      [](const QPointF& a, double x) { return a.x() < x; });
  if (p != begin) out.append(p[-1]);
  const QPointF* lo = nullptr;
  const QPointF* hi = nullptr;
  const auto flush = [&] {
    if (lo == nullptr) return;
    out.append(*std::min(lo, hi));
    if (lo != hi) out.append(*std::max(lo, hi));
  };
  int column = -1;
  for (; p != end; ++p) {
    const double at = columns.first + (p->x() - columns.x0) * columns.scale;
    const int c = static_cast<int>(std::min(at, last_column));
    if (c != column) {
      flush();
      column = c;
      lo = hi = p;
    } else if (p->y() < lo->y()) {
      lo = p;
    } else if (p->y() > hi->y()) {
      hi = p;
    }
  }
  flush();
}

void TForm_debug::Display(QLineSeries* series, const Columns& columns, bool quiet) {
  Trace& t = traces_[TraceIndex(series)];
  QList<QPointF>& shown = t.shown[t.next];
  t.next ^= 1;
  shown.clear();
  if (columns.count > 0 && t.data.size() > 2 * qsizetype{columns.count}) {
    ReduceToColumns(t.data, columns, shown);
  } else {
    shown.append(t.data);
  }
  t.reduced = columns;
  if (quiet) {
    const QSignalBlocker blocker(series);
    series->replace(shown);
  } else {
    series->replace(shown);
  }
}

void TForm_debug::PlotAreaChanged(QChartView* view) {
  const QValueAxis* axis_x = view == Chart2 ? axis_x2_ : axis_x1_;
  for (QLineSeries* series : {Series1, Series4, Series7, Series8, Series2, Series3}) {
    if (series->chart() != view->chart()) continue;
    const Columns columns = PlotColumns(series, axis_x->min(), axis_x->max());
    if (columns != traces_[TraceIndex(series)].reduced) Display(series, columns, false);
  }
}

void TForm_debug::Timer1Timer() {
  if (timer_busy) return;
  timer_busy = true;
  try {
    batch_.clear();
    if (TakeNewSamples(batch_)) Draw(batch_);
  } catch (...) {
    sistem_my::Caught();
  }
  timer_busy = false;
}

namespace {

// Appends to the batch the samples of a history after the one numbered
// `last` (the whole history when none is numbered so, searching from the
// newest backwards), unless paused; then `last` := the newest number.
template <class T, class Batch, class Convert>
void TakeAfter(const kvad_hid::THistory<T>& h, int64_t& last, bool paused, Batch& batch,
               Convert convert) {
  if (h.empty() || h.back().N == last) return;
  if (!paused) {
    size_t start = 0;
    for (size_t i = h.size(); i-- > 0;) {
      if (h[i].N == last) {
        start = i + 1;
        break;
      }
    }
    batch.reserve(h.size() - start);
    for (size_t i = start; i < h.size(); ++i) batch.push_back(convert(h[i]));
  }
  last = h.back().N;
}

}  // namespace

bool TForm_debug::TakeNewSamples(std::vector<NewSample>& batch) {
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (list == nullptr) return false;
  // Only the copying happens under the lock; drawing comes after it.
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  if (Name_KVAD_last != Name_KVAD) {
    last_wxy_N = 0;
    last_ACP_N = 0;
    Name_KVAD_last = Name_KVAD;
  }
  const kvad_hid::TKVAD_data_Thread* th = nullptr;
  for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
    if (t != nullptr && t->Name_KVAD == Name_KVAD && t->Active) {
      th = t;
      break;
    }
  }
  if (th == nullptr) return false;

  if (get_adc_) {
    TakeAfter(th->ACP, last_ACP_N, paused, batch, [](const kvad_hid::Tdate_kvad_ACP& e) {
      return NewSample{{static_cast<double>(e.D1), static_cast<double>(e.D2),
                        static_cast<double>(e.D3), static_cast<double>(e.D4)},
                       true};
    });
  } else {
    TakeAfter(th->WXY, last_wxy_N, paused, batch, [](const kvad_hid::Tdate_kvad_wxy& e) {
      return NewSample{{static_cast<double>(e.w), static_cast<double>(e.Wf),
                        static_cast<double>(e.x), static_cast<double>(e.y)},
                       e.Wf_Enabled};
    });
  }
  return !batch.empty();
}

void TForm_debug::Draw(const std::vector<NewSample>& batch) {
  const std::array<QLineSeries*, 4> series = ViewSeries();
  const std::array<QCheckBox*, 4> boxes = ViewBoxes();
  std::array<QList<QPointF>*, 4> points{};
  std::array<bool, 4> gate{};
  std::array<bool, 4> changed{};
  const auto n = static_cast<int64_t>(batch.size());
  const int64_t keep = WindowLimit() - n;
  for (size_t i = 0; i < 4; ++i) {
    points[i] = &traces_[TraceIndex(series[i])].data;
    gate[i] = boxes[i]->isChecked();
    // The oldest points go first; a batch as large as the window is
    // appended whole and trimmed by the next tick. Removing from the front
    // moves no point.
    if (keep > 0 && points[i]->size() > keep) {
      points[i]->remove(0, points[i]->size() - keep);
      changed[i] = true;
    }
  }
  const bool wf_gated = !get_adc_;  // Series4 shows Wf only when it is enabled
  for (const NewSample& s : batch) {
    ++sample_count;
    const double x = static_cast<double>(sample_count) / kPointsPerUnit;
    for (size_t i = 0; i < 4; ++i) {
      if (!gate[i] || (i == 1 && wf_gated && !s.Wf_Enabled)) continue;
      points[i]->append(QPointF(x, s.v[i]));
      changed[i] = true;
    }
  }
  // Each series redraws once per tick: its display copy, reduced to the X
  // range the axes are about to show, goes in silently and the move of the
  // axes redraws every series of the chart; a chart whose axes stay put
  // redraws its changed series by a second, signalled replace.
  const std::pair<double, double> x_range = XRange();
  std::array<bool, 4> shown{};
  for (size_t i = 0; i < 4; ++i) {
    const Columns columns = PlotColumns(series[i], x_range.first, x_range.second);
    if (!changed[i] && columns == traces_[TraceIndex(series[i])].reduced) continue;
    Display(series[i], columns, true);
    shown[i] = true;
  }
  const std::array<bool, 2> moved = UpdateAxes();
  for (size_t i = 0; i < 4; ++i) {
    const bool on_chart2 = series[i]->chart() == Chart2->chart();
    if (shown[i] && !moved[on_chart2 ? 0 : 1]) series[i]->replace(series[i]->points());
  }
}

namespace {

// Sets the ranges that differ; true when any did (which redrew the chart's
// series).
bool SetRanges(QValueAxis* ax, QValueAxis* ay, double x0, double x1, double y0, double y1) {
  bool moved = false;
  if (ax->min() != x0 || ax->max() != x1) {
    ax->setRange(x0, x1);
    moved = true;
  }
  if (ay->min() != y0 || ay->max() != y1) {
    ay->setRange(y0, y1);
    moved = true;
  }
  return moved;
}

// A tick interval of 1, 2 or 5 times a power of ten giving about `ticks`
// intervals over the span.
double NiceInterval(double span, int ticks) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / ticks;
  const double unit = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * unit >= raw) return m * unit;
  }
  return 10 * unit;
}

void SetTicks(QValueAxis* axis, double span, int ticks) {
  const double interval = NiceInterval(span, ticks);
  if (axis->tickInterval() != interval) axis->setTickInterval(interval);
}

}  // namespace

// X shows the window ending at the newest sample. Y holds the points inside
// it with a margin, in whole ticks; it stays put while they fit and fill at
// least 40 % of it, so that a steady stream moves only X and each series
// redraws once per tick. Returns for Chart2 and Chart1 whether the axes
// moved.
std::pair<double, double> TForm_debug::XRange() const {
  const double x_max =
      std::max(static_cast<double>(sample_count) / kPointsPerUnit, static_cast<double>(window_len));
  return {x_max - window_len, x_max};
}

std::array<bool, 2> TForm_debug::UpdateAxes() {
  const std::pair<double, double> x_range = XRange();
  const double x_min = x_range.first;
  const double x_max = x_range.second;
  const auto fit = [&](QValueAxis* axis_x, QValueAxis* axis_y,
                       std::initializer_list<SeriesIndex> shown) {
    double lo = 0;
    double hi = 0;
    bool any = false;
    for (SeriesIndex idx : shown) {
      const QList<QPointF>& p = traces_[idx].data;
      auto it = std::lower_bound(p.cbegin(), p.cend(), x_min,
                                 [](const QPointF& a, double x) { return a.x() < x; });
      for (; it != p.cend(); ++it) {
        const double y = it->y();
        if (!any) {
          lo = hi = y;
          any = true;
        } else if (y < lo) {
          lo = y;
        } else if (y > hi) {
          hi = y;
        }
      }
    }
    double y0 = axis_y->min();
    double y1 = axis_y->max();
    const bool fits = y0 < lo && hi < y1 && (y1 - y0) * 0.4 <= hi - lo;
    if (any && !fits && std::isfinite(lo) && std::isfinite(hi)) {
      const double margin = hi > lo ? (hi - lo) * 0.1 : std::max(1.0, std::abs(hi) * 0.05);
      const double step = NiceInterval(hi - lo + 2 * margin, 6);
      y0 = std::floor((lo - margin) / step) * step;
      y1 = std::ceil((hi + margin) / step) * step;
    }
    // ADC counts are whole numbers: an empty ADC view gets whole-number ticks.
    if (!any && get_adc_ && y1 - y0 < 5) {
      y0 = 0;
      y1 = 5;
    }
    SetTicks(axis_x, window_len, 8);
    SetTicks(axis_y, y1 - y0, 6);
    return SetRanges(axis_x, axis_y, x_min, x_max, y0, y1);
  };
  if (get_adc_) return {fit(axis_x2_, axis_y2_, {kSeries1, kSeries4, kSeries7, kSeries8}), false};
  return {fit(axis_x2_, axis_y2_, {kSeries1, kSeries4}), fit(axis_x1_, axis_y1_, {kSeries2, kSeries3})};
}

namespace {

// Health figures over this much of the newest ADC samples.
constexpr double kHealthWindowDays = 10.0 / 86400.0;
constexpr size_t kHealthMinSamples = 20;

}  // namespace

void TForm_debug::CaughtUpdate() {
  const std::vector<sistem_my::CaughtCount> counts = sistem_my::CaughtCounts();
  QString tip;
  for (const sistem_my::CaughtCount& c : counts) {
    tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(c.where) + QStringLiteral(": ") +
           QString::number(c.count) + QStringLiteral(" (") + QString::fromStdString(c.what) + QStringLiteral(")");
  }
  Label_caught->setText(Text(kTextCaughtErrors).replace(QStringLiteral("%1"), QString::number(sistem_my::CaughtTotal())));
  Label_caught->setToolTip(tip);
}

void TForm_debug::HealthUpdate() {
  try {
    static diagnostics::THealthThresholds thresholds;
    static bool loaded = false;
    if (!loaded) {
      diagnostics::TCheckSettings unused;
      diagnostics::LoadDiagnosticsSettings(thresholds, unused);
      loaded = true;
    }
    std::vector<diagnostics::TAdcPoint> points;
    if (get_adc_) {
      kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
      if (list != nullptr) {
        std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
        for (const kvad_hid::TKVAD_data_Thread* t : list->Items) {
          if (t == nullptr || t->Name_KVAD != Name_KVAD || !t->Active) continue;
          const auto& h = t->ACP;
          if (!h.empty()) {
            const double newest = h.back().t;
            size_t first = h.size();
            while (first > 0 && h[first - 1].t >= newest - kHealthWindowDays) --first;
            points.reserve(h.size() - first);
            for (size_t i = first; i < h.size(); ++i) {
              points.push_back({(h[i].t - newest) * 86400000.0, {h[i].D1, h[i].D2, h[i].D3, h[i].D4}});
            }
          }
          break;
        }
      }
    }
    health_valid = get_adc_ && points.size() >= kHealthMinSamples;
    if (health_valid) health = diagnostics::AnalyzeChannels(points, thresholds);
    for (size_t i = 0; i < Label_Health.size(); ++i) {
      QLabel* badge = Label_Health[i];
      if (!get_adc_) {
        badge->hide();
        continue;
      }
      if (!health_valid) {
        badge->setStyleSheet(QStringLiteral("background:#c0c0c0;border:1px solid #808080;"));
        badge->setToolTip(Text(kTextNoHealthData));
        badge->show();
        continue;
      }
      const diagnostics::TChannelHealth& c = health.channels[i];
      const int verdict = static_cast<int>(c.verdict);
      // A moving load (a person) carries the channels along: drift is then
      // not judged, and a drift beyond its limit is said so, not called OK.
      const bool drift_unjudged = health.load_moving && std::fabs(c.drift) >= thresholds.DriftWarning &&
                                  c.verdict == diagnostics::TVerdict::Ok;
      static const char* const kColours[] = {"#2e9e44", "#e0a000", "#d02020"};
      badge->setStyleSheet(QStringLiteral("background:%1;border:1px solid #404040;")
                               .arg(drift_unjudged ? "#7aa6d6" : kColours[verdict]));
      const auto limits = [](double warning, double fault) {
        return Text(kTextLimits).arg(QString::number(warning, 'g', 6), QString::number(fault, 'g', 6));
      };
      const auto fault_limit = [](double fault) { return Text(kTextFaultLimit).arg(QString::number(fault, 'g', 6)); };
      QString tip = Text(kTextSensor) + QStringLiteral(" %1: ").arg(c.channel) +
                    (drift_unjudged ? Text(kTextDriftUnjudged) : Text(kTextVerdict0 + verdict)) + '\n' +
                    Text(kTextMean) + QStringLiteral(" %1\n").arg(c.mean, 0, 'f', 1) + Text(kTextNoise) +
                    QStringLiteral(" %1").arg(c.noise, 0, 'f', 2) + limits(thresholds.NoiseWarning, thresholds.NoiseFault) +
                    '\n' + Text(kTextDrift) + QStringLiteral(" %1").arg(c.drift, 0, 'f', 1) +
                    (health.load_moving ? QStringLiteral(" (") + Text(kTextDriftUnjudged) + ')'
                                        : limits(thresholds.DriftWarning, thresholds.DriftFault)) +
                    '\n' + Text(kTextStuck) + QStringLiteral(" %1").arg(c.stuck_s, 0, 'f', 1) +
                    fault_limit(thresholds.StuckSeconds) + '\n' + Text(kTextSaturated) +
                    QStringLiteral(" %1").arg(c.saturated_share, 0, 'f', 1) + fault_limit(thresholds.SaturatedShare);
      if (!c.decided_by.empty()) tip += '\n' + QString::fromStdString(c.decided_by);
      tip += '\n' + Text(kTextHealthWindow);
      badge->setToolTip(tip);
      badge->show();
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

}  // namespace debug_unit
