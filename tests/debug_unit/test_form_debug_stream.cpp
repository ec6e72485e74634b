// The charts window against a real worker thread fed by a simulated platform.
#include <QChartView>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "charts_fixture.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/sim/sim.h"

namespace charts_test {
namespace {

using kvad_hid::sim::PlatformConfig;
using kvad_hid::sim::SimPlatform;

// Standing scenario at 250 lines per second; the window-limit test sizes its run from that rate.
PlatformConfig Config250() {
  PlatformConfig c;
  c.rate_hz = 250;
  c.scenario = kvad_hid::sim::Scenario::kStanding;
  return c;
}

// Adapts the platform's data callback to HidDataReceive, so every report the platform emits during
// Poll is handed on to the device's receive path.
void Deliver(kvad_hid::HidDevice& device, const uint8_t* data, size_t size) {
  kvad_hid::HidDataReceive(device, data, size);
}

// A platform streaming into a listed worker thread, both driven by hand on a
// fake clock.
class SimRig {
 public:
  // The names table is filled before the platform and worker exist, and the worker shares the
  // platform's fake clock. It is added to the shared list while that list's lock is held.
  SimRig() {
    kvad_hid::NameHIDScalesArr_FillDefault();
    plate_ = std::make_unique<SimPlatform>(Config250(), clock_);
    plate_->SetOnData(Deliver);
    worker_ = std::make_unique<kvad_hid::TKVAD_data_Thread>(plate_.get(), clock_);
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(List());
    List().Items.push_back(worker_.get());
  }
  // The destructor body runs before the unique_ptr members are destroyed. The worker's pointer
  // therefore leaves the list while the worker still exists, and the list never holds a freed
  // pointer.
  ~SimRig() {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(List());
    std::erase(List().Items, worker_.get());
  }
  SimRig(const SimRig&) = delete;
  SimRig& operator=(const SimRig&) = delete;

  // Each call returns a reference from KVAD_data_Thread_list_Create. That list also serves as the
  // mutex for std::lock_guard throughout these tests.
  static kvad_hid::TKVAD_data_Thread_list& List() { return kvad_hid::KVAD_data_Thread_list_Create(); }
  const std::string& Name() const { return worker_->Name_KVAD; }
  kvad_hid::TKVAD_data_Thread& Worker() { return *worker_; }

  // `ms` milliseconds of device and worker time, with a drawing tick every
  // 100 ms when a window is given.
  void Run(int ms, debug_unit::TForm_debug* form = nullptr) {
    // Each pass is one fake millisecond: the clock moves, the platform emits whatever is due, and
    // the worker processes it. elapsed_ is bumped only when a form is given (short-circuit) and
    // persists across calls. Run(50) then Run(50) with a form therefore ticks once, at the end of
    // the second call.
    for (int i = 0; i < ms; ++i) {
      clock_.advance(1);
      plate_->Poll();
      worker_->Pass();
      if (form != nullptr && ++elapsed_ % 100 == 0) form->Timer1Timer();
    }
  }
  // Gives up after 100 rounds of 100 ms, i.e. 10 s of fake time. Active is read under the list
  // lock.
  bool RunUntilActive() {
    for (int i = 0; i < 100; ++i) {
      Run(100);
      std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(List());
      if (worker_->Active) return true;
    }
    return false;
  }

 private:
  sistem_my::FakeClock clock_;
  std::unique_ptr<SimPlatform> plate_;
  std::unique_ptr<kvad_hid::TKVAD_data_Thread> worker_;
  int64_t elapsed_ = 0;
};

TEST_F(ChartsTest, SimStreamSettlesAtWindowLimit) {
  // Each pair is the window's text and the expected number of points. At 250 lines/s, limit*4 ms
  // yields exactly limit lines, and the extra 2000 ms adds 500 more so the series is full. For
  // example, 5100 gives 22400 ms and 5600 lines.
  for (const auto& [text, limit] : {std::pair{"1", 255}, std::pair{"20", 5100}}) {
    SCOPED_TRACE(text);
    SimRig rig;
    ASSERT_TRUE(rig.RunUntilActive());
    form->Name_KVAD = rig.Name();
    form->Edit1->setText(text);
    form->ADCorWXYvisible(false);
    rig.Run(limit * 4 + 2000, form.get());  // 250 lines/s
    // 255*4+2000 = 3020 ms ends 20 ms after the last 100 ms tick. This extra tick draws those
    // remaining lines so the newest point matches the worker's newest sample.
    form->Timer1Timer();
    for (QLineSeries* s : {form->Series1, form->Series4, form->Series2, form->Series3}) {
      EXPECT_EQ(form->DataCount(s), limit) << s->objectName().toStdString();
      EXPECT_TRUE(Contiguous(*form, s));
    }
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(SimRig::List());
    // The worker's WXY is read under the same list lock used everywhere else in these tests.
    const kvad_hid::Tdate_kvad_wxy& newest = rig.Worker().WXY.back();
    EXPECT_EQ(form->last_wxy_N, newest.N);
    EXPECT_DOUBLE_EQ(form->DataPoints(form->Series1).back().y(), static_cast<double>(newest.w));
    EXPECT_DOUBLE_EQ(form->DataPoints(form->Series3).back().y(), static_cast<double>(newest.y));
    EXPECT_GT(form->DataPoints(form->Series1).back().y(), 40.0);  // somebody stands on it
  }
}

TEST_F(ChartsTest, SimAdcStreamInAdcView) {
  SimRig rig;
  ASSERT_TRUE(rig.RunUntilActive());
  {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(SimRig::List());
    // Set under the list lock, then 300 ms pass so ADC samples are already flowing before the form
    // takes the device.
    rig.Worker().commands.get_ADC = true;
  }
  rig.Run(300);
  form->Name_KVAD = rig.Name();
  form->Timer1Timer();  // takes the device
  form->ADCorWXYvisible(true);
  rig.Run(2000, form.get());
  EXPECT_TRUE(form->Chart1->isHidden());
  const qsizetype drawn = form->DataCount(form->Series1);
  // 2000 ms of ADC data should give about 500 points, within 30.
  EXPECT_NEAR(static_cast<double>(drawn), 500.0, 30.0);
  EXPECT_EQ(drawn, form->sample_count);
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(SimRig::List());
  const kvad_hid::Tdate_kvad_ACP& newest = rig.Worker().ACP.back();
  const std::pair<QLineSeries*, int32_t> last[] = {{form->Series1, newest.D1},
                                                   {form->Series4, newest.D2},
                                                   {form->Series7, newest.D3},
                                                   {form->Series8, newest.D4}};
  for (const auto& [s, d] : last) {
    EXPECT_EQ(form->DataCount(s), drawn) << s->objectName().toStdString();
    EXPECT_DOUBLE_EQ(form->DataPoints(s).back().y(), d) << s->objectName().toStdString();
  }
  // In the ADC view nothing goes to Series2.
  EXPECT_EQ(form->DataCount(form->Series2), 0);
}

// Pixels of exactly this colour in the image.
int CountColour(const QImage& image, QColor colour) {
  // Exact colour comparison. The callers convert to Format_RGB32 first, so every pixel is opaque.
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour ? 1 : 0;
  }
  return n;
}

// The window as a user sees it in both views; the pictures go to the test's
// temporary folder.
TEST_F(ChartsTest, RendersBothViewsWithLiveData) {
  SimRig rig;
  ASSERT_TRUE(rig.RunUntilActive());
  form->Name_KVAD = rig.Name();
  form->show();
  form->ADCorWXYvisible(false);
  rig.Run(25000, form.get());
  const char* tmp = std::getenv("PLATECONF_TEST_TMP");
  // PLATECONF_TEST_TMP, when set, chooses the output folder; otherwise the system temporary folder
  // is used. mkpath creates it if absent.
  const QString dir = tmp != nullptr ? QString::fromLocal8Bit(tmp) : QDir::tempPath();
  QDir().mkpath(dir);
  QApplication::processEvents();  // the legend follows the titles on the next layout
  QImage load = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(load.isNull());
  load.save(dir + "/form_debug_load.png");
  EXPECT_GT(CountColour(load, QColor(255, 0, 0)), 400);  // load and X lines
  {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(SimRig::List());
    rig.Worker().commands.get_ADC = true;
  }
  form->ADCorWXYvisible(true);
  rig.Run(10000, form.get());
  QApplication::processEvents();
  QImage adc = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
  adc.save(dir + "/form_debug_adc.png");
  EXPECT_GT(CountColour(adc, QColor(0, 32, 255)), 200);  // ADC channel 3
}

// Real time: the worker thread runs on its own, a reader thread polls the
// platform, the window's timer draws on the event loop.
TEST_F(ChartsTest, RealTimeStreamWithRunningWorker) {
  kvad_hid::NameHIDScalesArr_FillDefault();
  SimPlatform plate(Config250());
  plate.SetOnData(Deliver);
  // This worker is built without the fake clock and runs on its own thread. It is pushed into the
  // list and started within one lock scope.
  auto* worker = new kvad_hid::TKVAD_data_Thread(&plate);
  {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(SimRig::List());
    SimRig::List().Items.push_back(worker);
    worker->Start();
  }
  std::atomic<bool> stop{false};
  // The platform is polled about once a millisecond in real time until stop is set.
  std::thread reader([&] {
    while (!stop) {
      plate.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  form->Name_KVAD = kvad_hid::HidDeviceName(plate);
  form->show();
  form->ADCorWXYvisible(false);
  // qWaitFor keeps the event loop running, so the form's own timer draws. It waits up to 10 s for
  // 300 points.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->DataCount(form->Series1) >= 300; }, 10000));
  form->close();
  EXPECT_GE(form->DataCount(form->Series1), 300);
  EXPECT_TRUE(Contiguous(*form, form->Series1));
  EXPECT_TRUE(Contiguous(*form, form->Series3));

  // Teardown order matters: the reader stops first so Poll delivers nothing more. The worker then
  // leaves the list before it is terminated, waited for and deleted, so the list never points at a
  // deleted worker.
  stop = true;
  reader.join();
  {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(SimRig::List());
    std::erase(SimRig::List().Items, worker);
  }
  worker->Terminate();
  worker->WaitFor();
  delete worker;
}

}  // namespace
}  // namespace charts_test
