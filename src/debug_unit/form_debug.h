#pragma once
// The charts window "Графики": live charts of the selected device's load and
// centre of pressure, or of its four ADC channels.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QPointF>
#include <QWidget>

#include "diagnostics/health.h"

class QChart;
class QChartView;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QSplitter;
class QTimer;
class QValueAxis;

namespace debug_unit {

class TForm_debug : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_debug(QWidget* parent = nullptr);
  ~TForm_debug() override;

  // Full device name of the device to show; set by the main window.
  std::string Name_KVAD;
  // The device name the drawing tick last worked with.
  std::string Name_KVAD_last;
  // True in the ADC view, false in the load view.
  bool get_adc_ = false;

  // Running number of drawn samples; a point's X is sample_count / 255.
  int64_t sample_count = 0;
  // Window length from Edit1, 1 to 1000; a series keeps at most
  // window_len * 255 points (a batch larger than that is trimmed a tick later).
  int32_t window_len = 20;
  bool paused = false;
  bool timer_busy = false;
  // Sample numbers N of the last load and ADC samples handled.
  int64_t last_wxy_N = 0;
  int64_t last_ACP_N = 0;

  // Switches between the ADC view and the load view and restarts the charts.
  void ADCorWXYvisible(bool ADCvisible);

  // Called by FormShow with true: the main window's Debug_DeviceSync, which
  // sets Name_KVAD and the view. Installed by the main window.
  static std::function<void(bool)> DeviceSyncHook;

  // Event handlers.
  void FormShow();
  void FormClose();
  // One drawing tick: takes the samples that arrived since the last tick.
  void Timer1Timer();
  void Button2Click();  // "Очистить"
  void Button4Click();  // "Стоп / Старт"
  void Edit1Change();

  // Points per series at most, before a batch: window_len * 255.
  int64_t WindowLimit() const { return int64_t{window_len} * kPointsPerUnit; }
  static constexpr int kPointsPerUnit = 255;
  static constexpr int kMaxWindowLen = 1000;
  static constexpr int kDefaultWindowLen = 20;

  // The points a series keeps, X ascending: its sliding window of samples,
  // at most WindowLimit() before a batch.
  const QList<QPointF>& DataPoints(const QLineSeries* series) const;
  qsizetype DataCount(const QLineSeries* series) const { return DataPoints(series).size(); }
  // The points a series draws: its data while that has at most two points per
  // pixel column of the plot, else per column its lowest and highest point.
  static qsizetype DisplayCount(const QLineSeries* series);

  // Controls, named as the language files know them.
  QFrame* Panel2 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QChartView* Chart2 = nullptr;  // upper chart
  QChartView* Chart1 = nullptr;  // lower chart
  QLineSeries* Series1 = nullptr;
  QLineSeries* Series4 = nullptr;
  QLineSeries* Series7 = nullptr;
  QLineSeries* Series8 = nullptr;
  QLineSeries* Series2 = nullptr;
  QLineSeries* Series3 = nullptr;
  QCheckBox* CheckBox1_1 = nullptr;
  QCheckBox* CheckBox4_4 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox4 = nullptr;
  QCheckBox* CheckBox7 = nullptr;
  QCheckBox* CheckBox8 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QTimer* Timer1 = nullptr;
  // Sensor health in the ADC view: one badge beside each gating box (colour
  // and a tool tip with the figures), from the last 10 s, every second.
  std::array<QLabel*, 4> Label_Health{};
  QTimer* TimerHealth = nullptr;
  // Exceptions the program caught and did not pass on (sistem_my::Caught):
  // the count, each place in the tool tip; refreshed with the badges.
  QLabel* Label_caught = nullptr;
  void CaughtUpdate();
  diagnostics::THealthReport health;
  bool health_valid = false;
  void HealthUpdate();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The four values one sample gives the four series of the current view.
  struct NewSample {
    std::array<double, 4> v{};
    bool Wf_Enabled = false;
  };

  QChartView* NewChart(const char* name, const char* title);
  QLineSeries* NewSeries(QChart* chart, const char* name, const char* title, const QColor& color);
  QCheckBox* NewCheckBox(QWidget* chart, const char* name, const char* caption);
  void PlaceControls();
  // Copies the new samples out under the thread list lock; false when there
  // is nothing to draw.
  bool TakeNewSamples(std::vector<NewSample>& batch);
  void Draw(const std::vector<NewSample>& batch);
  std::array<bool, 2> UpdateAxes();
  // The X range the axes show: the window ending at the newest sample.
  std::pair<double, double> XRange() const;
  std::array<QLineSeries*, 4> ViewSeries() const;
  std::array<QCheckBox*, 4> ViewBoxes() const;

  // The device pixel columns of a plot over its X range: the column of X is
  // floor(first + (X - x0) * scale), of count columns; none while count is 0.
  struct Columns {
    double x0 = 0;
    double first = 0;  // fraction of a pixel the plot starts at
    double scale = 0;  // pixels per unit of X
    int count = 0;
    bool operator==(const Columns&) const = default;
  };
  // A series' data and the copies it is given to draw.
  struct Trace {
    QList<QPointF> data;
    // Filled in turn, so the one the series holds is never the one refilled.
    std::array<QList<QPointF>, 2> shown;
    int next = 0;
    Columns reduced;  // of the copy the series holds
  };
  size_t TraceIndex(const QLineSeries* series) const;
  static void ReduceToColumns(const QList<QPointF>& data, const Columns& columns,
                              QList<QPointF>& out);
  Columns PlotColumns(const QLineSeries* series, double x0, double x1) const;
  // Gives the series its data reduced to `columns`, silently when `quiet`.
  void Display(QLineSeries* series, const Columns& columns, bool quiet);
  // Redisplays a chart's series after its plot area changed.
  void PlotAreaChanged(QChartView* view);

  QValueAxis* axis_x2_ = nullptr;
  QValueAxis* axis_y2_ = nullptr;
  QValueAxis* axis_x1_ = nullptr;
  QValueAxis* axis_y1_ = nullptr;
  // Series1, Series4, Series7, Series8, Series2, Series3.
  std::array<Trace, 6> traces_;
  std::vector<NewSample> batch_;
};

// The one charts window; nullptr while none exists.
extern TForm_debug* Form_debug;

}  // namespace debug_unit
