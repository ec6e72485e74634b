// HidapiController without hardware: hidapi itself on a machine without HID
// devices, and the controller over in-memory devices (hand-out, open
// failures, readers, hot-plug, unplugging while busy, the device manager).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvad_hid/data_thread.h"
#include "kvad_hid/device_names.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/hidapi/hidapi_controller.h"
#include "kvad_hid/hidapi/memory_backend.h"
#include "../kvad_hid_manager/ui_loop.h"

namespace {

using namespace kvad_hid;
using Bytes = std::vector<uint8_t>;

// The VID, PID and default serial here match the "(VID=1A2B PID=000C Serial=0042)" suffix the
// tests expect in device names.
HidDeviceInfo Info(const std::string& path, const std::string& product, const std::string& serial = "0042") {
  return HidDeviceInfo{path, 0x1A2B, 0x000C, product, serial};
}

// The controller's events, in order: "change" or "unplug <name>".
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Globals such as the name table, the connection slots and the thread list outlive a test, so
    // they are reset before and after each one.
    KVAD_hid_Reset();
    NameHIDScalesArr = NameHIDScalesDefault();
    backend = std::make_shared<MemoryHidBackend>();
  }
  void TearDown() override {
    // The controller is destroyed first so its threads stop posting. The dispatcher is drained
    // next so no queued task runs against reset globals.
    controller.reset();
    ui.drain();
    KVAD_hid_Reset();
  }

  // Each call replaces the previous controller, which is how the loops below start every case with
  // a fresh one. Warnings and events are collected in the fixture for later checks.
  HidapiController& Make(HidHotplug hotplug = HidHotplug::kManual, int rescan_ms = 1000,
                         std::shared_ptr<HidBackend> b = nullptr) {
    HidapiControllerOptions o;
    o.backend = b ? b : backend;
    o.hotplug = hotplug;
    o.rescan_ms = rescan_ms;
    o.warn = [this](const std::string& line) { warnings.push_back(line); };
    controller = std::make_unique<HidapiController>(ui, o);
    controller->SetOnDeviceChange([this] { events.push_back("change"); });
    controller->SetOnDeviceUnplug([this](HidDevice& d) { events.push_back("unplug " + HidDeviceName(d)); });
    return *controller;
  }
  std::vector<std::string> TakeEvents() {
    // The change and unplug callbacks run through the UI dispatcher, so it is drained before the
    // collected events are taken.
    ui.drain();
    std::vector<std::string> e;
    e.swap(events);
    return e;
  }
  template <class Done>
  bool RunUntil(Done done, int limit_ms = 10000) {
    return ui_loop::RunUntil(ui, done, limit_ms);
  }

  QueueDispatcher ui;
  std::shared_ptr<MemoryHidBackend> backend;
  std::unique_ptr<HidapiController> controller;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
};

// Records the reports a device delivers and the thread they arrive on.
struct Recorder {
  HidDataHandler Handler() {
    // The bytes are copied, because the pointer is only given for the duration of the call; the
    // thread id lets tests check which thread delivered them.
    return [this](HidDevice&, const uint8_t* data, size_t size) {
      reports.emplace_back(data, data + size);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<Bytes> reports;
  std::vector<std::thread::id> threads;
};

// ---- hidapi itself -----------------------------------------------------------

TEST_F(Fixture, HidapiOnAMachineWithoutHidDevicesReportsOneChangeAndHandsOutNothing) {
  auto hidapi = MakeHidapiBackend();
  // The test needs a machine with no HID devices, so it is skipped when the real listing finds
  // any.
  if (!hidapi->Enumerate().empty()) GTEST_SKIP() << "this machine has HID devices";
  HidapiController& c = Make(HidHotplug::kAuto, 50, hidapi);
  c.Start();
  // The first listing always reports one change, even with nothing found.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"change"});
  EXPECT_EQ(c.CheckOut(), nullptr);
  // At 50 ms per listing, about two more listings run here, and an unchanged empty listing must
  // raise no event.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a few periodic listings
  EXPECT_TRUE(TakeEvents().empty());
  controller.reset();  // the watcher stops at once
}

// A path that does not exist and a directory must both fail to open, and both must say why.
TEST_F(Fixture, HidapiCannotOpenAMissingDeviceOrAFolder) {
  auto hidapi = MakeHidapiBackend();
  for (const std::string& path :
       {std::string("/nonexistent/hidraw99"), std::filesystem::temp_directory_path().string()}) {
    SCOPED_TRACE(path);
    OpenError error;
    EXPECT_EQ(hidapi->Open(path, error), nullptr);
    EXPECT_FALSE(error.reason.empty());
  }
}

// The real back end's Open behind a listing that names a missing device.
struct ListedButMissing final : HidBackend {
  std::shared_ptr<HidBackend> real = MakeHidapiBackend();
  std::vector<HidDeviceInfo> Enumerate() override {
    // The listing names a known product, so the controller tries to open it, and the real Open
    // then fails on the missing path.
    return {Info("/nonexistent/hidraw99", "Tovi KVAD_01 HID")};
  }
  std::unique_ptr<HidHandle> Open(const std::string& path, OpenError& e) override {
    return real->Open(path, e);
  }
  ReportLayout Layout(const std::string& path) override { return real->Layout(path); }
};

TEST_F(Fixture, ADeviceThatCannotBeOpenedIsSkippedWithOneWarning) {
  struct Case {
    const char* what;
    std::shared_ptr<HidBackend> backend;
    std::string path;
    // Whether the warning should point to the udev rules file; only a permission denial on Linux
    // does.
    bool hint;  // the udev rule is named
  };
  auto denied = std::make_shared<MemoryHidBackend>();
  denied->Plug(Info("/dev/hidraw7", "ToviKEY"), {}, /*openable=*/false);
  const Case cases[] = {
      {"missing", std::make_shared<ListedButMissing>(), "/nonexistent/hidraw99", false},
#ifdef __linux__
      {"no permission", denied, "/dev/hidraw7", true},
#else  // the udev rule is a Linux matter
      {"no permission", denied, "/dev/hidraw7", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    warnings.clear();
    HidapiController& ctl = Make(HidHotplug::kManual, 1000, c.backend);
    ctl.Start();
    // The failed device is never handed out, and the Rescan after Start must not warn about it a
    // second time: exactly one warning, on one line, naming the path and the device.
    EXPECT_EQ(ctl.CheckOut(), nullptr);
    ctl.Rescan();
    EXPECT_EQ(ctl.CheckOut(), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(c.path), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("VID=1A2B PID=000C Serial=0042)"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("60-plateconf.rules") != std::string::npos, c.hint) << warnings[0];
    EXPECT_EQ(warnings[0].find('\n'), std::string::npos);
  }
}

// ---- Hand-out ----------------------------------------------------------------

TEST_F(Fixture, HandsOutEveryDeviceOnceAndOpensOnlyKnownOnes) {
  // The serial " 17 " shows up as "17" in the device name, and the layout of 33 bytes becomes the
  // handle's output report length.
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID", " 17 "), ReportLayout{33, false}, true,
                /*listings=*/2);
  backend->Plug(Info("/dev/hidraw1", "ToviKEY"));
  backend->Plug(Info("/dev/hidraw2", "Optical Mouse"));
  HidapiController& c = Make();
  c.Start();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"change"});

  // Every listed device is handed out once, unknown products included. Only names found in the
  // name table are opened, so the mouse has no open handle and its writes fail.
  const auto platform = c.CheckOut();
  const auto receiver = c.CheckOut();
  const auto mouse = c.CheckOut();
  ASSERT_TRUE(platform && receiver && mouse);
  EXPECT_EQ(c.CheckOut(), nullptr);
  EXPECT_EQ(HidDeviceName(*platform), "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=17)");
  EXPECT_EQ(platform->OutputReportByteLength(), 33);
  EXPECT_EQ(receiver->ProductName(), "ToviKEY");
  EXPECT_EQ(backend->OpenHandles("/dev/hidraw0"), 1);
  EXPECT_EQ(backend->OpenHandles("/dev/hidraw1"), 1);
  EXPECT_EQ(backend->OpenHandles("/dev/hidraw2"), 0);
  const uint8_t report[3] = {0, 'A', '\r'};
  // Bytes written to an opened device reach the in-memory back end unchanged.
  EXPECT_TRUE(platform->WriteFile(report, sizeof report));
  EXPECT_FALSE(mouse->WriteFile(report, sizeof report));
  EXPECT_EQ(backend->Written("/dev/hidraw0"), std::vector<Bytes>{Bytes(report, report + 3)});

  // A rescan over the same listing neither reports a change nor hands anything out again.
  c.Rescan();  // nothing changed
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(c.CheckOut(), nullptr);
  EXPECT_TRUE(warnings.empty());
}

// ---- Input -------------------------------------------------------------------

TEST_F(Fixture, ReaderDrainsTheQueueAndDeliversDataBytesOnTheUiThread) {
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID"));
  // The receiver uses numbered reports, so its first byte is a report ID that the controller
  // removes before delivery. The platform's reports arrive whole.
  backend->Plug(Info("/dev/hidraw1", "ToviKEY"), ReportLayout{65, /*numbered=*/true});
  HidapiController& c = Make();
  c.Start();
  const auto platform = c.CheckOut();
  const auto receiver = c.CheckOut();
  Recorder plain, numbered;
  platform->SetOnData(plain.Handler());
  receiver->SetOnData(numbered.Handler());

  // A full kernel queue: the reader takes all of it.
  for (uint8_t i = 0; i < MemoryHidBackend::kQueueReports; ++i) {
    // Each report carries i and i+1 so order and content can be checked per report.
    const uint8_t r[64] = {i, static_cast<uint8_t>(i + 1)};
    ASSERT_TRUE(backend->Push("/dev/hidraw0", r, sizeof r));
  }
  const uint8_t with_id[4] = {7, 'o', 'k', '\r'};
  backend->Push("/dev/hidraw1", with_id, sizeof with_id);

  ASSERT_TRUE(RunUntil([&] {
    return plain.reports.size() == MemoryHidBackend::kQueueReports && numbered.reports.size() == 1;
  }));
  for (size_t i = 0; i < plain.reports.size(); ++i) {
    ASSERT_EQ(plain.reports[i].size(), 64u);
    EXPECT_EQ(plain.reports[i][0], i);
    EXPECT_EQ(plain.reports[i][1], i + 1);
    // Every report is delivered on the thread that drains the dispatcher, which is the test
    // thread.
    EXPECT_EQ(plain.threads[i], std::this_thread::get_id());
  }
  EXPECT_EQ(numbered.reports[0], (Bytes{'o', 'k', '\r'}));
  EXPECT_EQ(backend->Dropped("/dev/hidraw0"), 0u);
}

TEST_F(Fixture, ReportsOfAReleasedDeviceAreDropped) {
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID"));
  HidapiController& c = Make();
  c.Start();
  const auto device = c.CheckOut();
  TakeEvents();
  Recorder rec;
  device->SetOnData(rec.Handler());
  const uint8_t r[8] = {1};
  backend->Push("/dev/hidraw0", r, sizeof r);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // This waits until the reader has posted the report to the UI queue, so the Release below comes
  // between posting and delivery.
  while (ui.pending() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ui.pending(), 1u);  // the reader handed the report on
  // Releasing the device drops the report already posted, closes the handle, and makes later
  // writes fail.
  c.Release(device);
  ui.drain();
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(backend->OpenHandles("/dev/hidraw0"), 0);
  EXPECT_FALSE(device->WriteFile(r, sizeof r));
}

// While the UI thread lags, the reports waiting per device are bounded in
// bytes too: large reports drop the oldest, counted, and the newest arrive.
TEST_F(Fixture, LaggingUiKeepsABoundedNumberOfBytesPerDevice) {
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID"));
  HidapiController& c = Make();
  c.Start();
  const auto device = c.CheckOut();
  Recorder rec;
  device->SetOnData(rec.Handler());
  // kFits is how many 16 KiB reports the per-device inbox holds. Three times as many are pushed,
  // with a short pause every 32 reports so the kernel queue is read before it fills.
  constexpr size_t kSize = 16384;
  constexpr size_t kFits = HidapiController::kInboxBytes / kSize;
  constexpr uint32_t kPushed = 3 * kFits;
  Bytes report(kSize);
  for (uint32_t seq = 0; seq < kPushed; ++seq) {
    report[0] = static_cast<uint8_t>(seq);
    report[1] = static_cast<uint8_t>(seq >> 8);
    backend->Push("/dev/hidraw0", report.data(), report.size());
    if (seq % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The reader takes everything the kernel queue kept; the UI drains nothing yet.
  const auto waiting = [&] { return kPushed - backend->Dropped("/dev/hidraw0") - device->InputDropped(); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waiting() > kFits && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The extra pause gives a reader that is still working time to break the exact count below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(waiting(), kFits);
  EXPECT_GT(device->InputDropped(), 0u);
  ui.drain();
  ASSERT_EQ(rec.reports.size(), kFits);
  // The sequence number is in the first two bytes, low byte first; strictly rising numbers show
  // the surviving reports are in push order.
  const auto seq = [](const Bytes& r) { return static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8; };
  for (size_t i = 1; i < rec.reports.size(); ++i) ASSERT_LT(seq(rec.reports[i - 1]), seq(rec.reports[i]));
  // A loose lower bound: the oldest reports must be gone, though the exact first survivor depends
  // on the kernel queue's drops.
  EXPECT_GE(seq(rec.reports.front()), kPushed - 2 * kFits);  // the oldest went
}

// Exact accounting at 2 x 1,000 reports/s: every report is delivered once, in
// order, unless the kernel queue dropped it (counted). The benchmark measures
// the drops over a minute.
TEST_F(Fixture, TwoDevicesAtAThousandReportsPerSecondLoseNothingUnseen) {
  const std::vector<std::string> paths = {"/dev/hidraw0", "/dev/hidraw1"};
  backend->Plug(Info(paths[0], "Tovi KVAD_01 HID", "1"));
  backend->Plug(Info(paths[1], "Tovi KVAD_01 HID", "2"));
  HidapiController& c = Make();
  c.Start();
  std::vector<std::shared_ptr<HidDevice>> devices = {c.CheckOut(), c.CheckOut()};
  std::vector<std::vector<uint32_t>> got(2);
  for (size_t d = 0; d < 2; ++d) {
    // ASSERT_GE inside the handler only returns from the handler; the sequence numbers collected
    // here are checked after the run.
    devices[d]->SetOnData([&got, d](HidDevice&, const uint8_t* data, size_t size) {
      ASSERT_GE(size, 4u);
      got[d].push_back(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8);
    });
  }
  constexpr uint32_t kReports = 1000;
  // Each producer counts down when it has pushed all its reports, so the wait below cannot end
  // while pushes are still coming.
  std::atomic<int> producing{2};
  std::vector<std::thread> producers;
  for (size_t d = 0; d < 2; ++d) {
    producers.emplace_back([&, d] {
      auto next = std::chrono::steady_clock::now();
      for (uint32_t seq = 0; seq < kReports; ++seq) {
        uint8_t r[64] = {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8), 0, 0};
        backend->Push(paths[d], r, sizeof r);
        next += std::chrono::milliseconds(1);
        // sleep_until a running deadline keeps the rate near one report per millisecond even when
        // a push is slow.
        std::this_thread::sleep_until(next);
      }
      --producing;
    });
  }
  // Every report is accounted for once it has either been delivered or counted as dropped by the
  // queue.
  ASSERT_TRUE(RunUntil([&] {
    return producing == 0 && got[0].size() + backend->Dropped(paths[0]) == kReports &&
           got[1].size() + backend->Dropped(paths[1]) == kReports;
  }));
  for (auto& p : producers) p.join();
  for (size_t d = 0; d < 2; ++d) {
    for (size_t i = 1; i < got[d].size(); ++i) ASSERT_LT(got[d][i - 1], got[d][i]);
    std::printf("device %zu: %zu delivered, %llu dropped by the queue\n", d, got[d].size(),
                static_cast<unsigned long long>(backend->Dropped(paths[d])));
  }
}

// ---- Hot-plug ----------------------------------------------------------------

TEST_F(Fixture, ListingReportsArrivalsAndDepartures) {
  HidapiController& c = Make();
  c.Start();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"change"});

  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID", "1"));
  backend->Plug(Info("/dev/hidraw1", "Tovi KVAD_01 HID", "2"));
  c.Rescan();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"change"});
  const auto kept = c.CheckOut();
  // Of the two devices, one stays handed out and one is released, so the unplug below can tell
  // them apart.
  const auto released = c.CheckOut();
  c.Release(released);

  backend->Unplug("/dev/hidraw0");
  backend->Unplug("/dev/hidraw1");
  c.Rescan();
  // Only the device still handed out is reported, before the change.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"unplug " + HidDeviceName(*kept), "change"}));
  // After the unplug, writes to the device still held fail instead of reaching the back end.
  EXPECT_FALSE(kept->WriteFile(reinterpret_cast<const uint8_t*>("\0A\r"), 3));

  // Back at the same path: a new device.
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID", "1"));
  c.Rescan();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"change"});
  const auto again = c.CheckOut();
  ASSERT_NE(again, nullptr);
  // A device plugged in again at the same path is handed out as a new object, not the old one.
  EXPECT_NE(again, kept);
}

TEST_F(Fixture, PeriodicListingFindsArrivals) {
  // With periodic listing every 10 ms, an arrival is found without calling Rescan.
  HidapiController& c = Make(HidHotplug::kPeriodic, 10);
  c.Start();
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"change"});
  backend->Plug(Info("/dev/hidraw0", "ToviKEY"));
  ASSERT_TRUE(RunUntil([&] { return events.size() == 1; }));
  EXPECT_NE(c.CheckOut(), nullptr);
}

// ---- Unplugging while busy ---------------------------------------------------

TEST_F(Fixture, UnplugWhileReadingAndWritingNeitherCrashesNorHangs) {
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID"));
  HidapiController& c = Make();
  c.Start();
  const auto device = c.CheckOut();
  TakeEvents();
  Recorder rec;
  device->SetOnData(rec.Handler());
  const uint8_t report[65] = {0, '$', '0', '0', '\r'};

  // Writes block until the device goes away, so the unplug happens while one write is stuck in the
  // back end.
  backend->SetWritesBlock("/dev/hidraw0", true);
  std::atomic<bool> stop{false};
  std::atomic<int> failed_writes{0};
  std::thread busy_writer([&] {  // keeps writing through the unplug and the release
    while (!stop) {
      if (!device->WriteFile(report, sizeof report)) ++failed_writes;
    }
  });
  std::thread streamer([&] {
    const uint8_t r[64] = {1};
    while (!stop) backend->Push("/dev/hidraw0", r, sizeof r);
  });
  // The wait ensures a write really is blocked before the unplug.
  backend->WaitForBlockedWrite("/dev/hidraw0");

  backend->Unplug("/dev/hidraw0");  // the blocked write ends with an error
  ASSERT_TRUE(RunUntil([&] { return failed_writes > 0; }));
  c.Rescan();
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"unplug " + HidDeviceName(*device), "change"}));
  // The release comes while both threads are still writing and pushing, and the device must keep
  // failing writes afterwards without crashing or hanging.
  c.Release(device);
  stop = true;
  busy_writer.join();
  streamer.join();
  ui.drain();
  EXPECT_FALSE(device->WriteFile(report, sizeof report));
}

TEST_F(Fixture, DestroyingTheControllerClosesDevicesStillOpen) {
  backend->Plug(Info("/dev/hidraw0", "Tovi KVAD_01 HID"));
  HidapiController& c = Make(HidHotplug::kPeriodic, 5);
  c.Start();
  const auto device = c.CheckOut();
  ASSERT_EQ(backend->OpenHandles("/dev/hidraw0"), 1);
  // Destroying the controller closes the handle still handed out and stops the periodic watcher.
  // The device object itself lives on through its shared pointer.
  controller.reset();
  EXPECT_EQ(backend->OpenHandles("/dev/hidraw0"), 0);
  const uint8_t report[2] = {0, 'A'};
  EXPECT_FALSE(device->WriteFile(report, sizeof report));
  const uint8_t r[4] = {1};
  // A report pushed after destruction must not be delivered, and the drain must not crash.
  backend->Push("/dev/hidraw0", r, sizeof r);
  ui.drain();
}

// ---- With the device manager ---------------------------------------------------

struct Listener : TForm_kvad_hid_Listener {
  // Records which connection slots the device manager reports as disconnected.
  void disconect_KVAD(int32_t slot) override { slots.push_back(slot); }
  std::vector<int32_t> slots;
};

TEST_F(Fixture, TheDeviceManagerRunsAPlatformThroughTheController) {
  backend->Plug(Info("/dev/hidraw3", "Tovi KVAD_01 HID"));
  backend->Plug(Info("/dev/hidraw4", "Optical Mouse"));
  HidapiController& c = Make();
  Listener listener;
  // The form takes its devices from the controller. Only the platform gets a slot (slot 0), and
  // the mouse is never opened.
  auto form = std::make_unique<TForm_kvad_hid>(c, &listener);
  form->Start();
  ui.drain();
  const std::string name = "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=0042)";
  EXPECT_EQ(KVAD_conectArr[0].Name_KVAD_conect, name);
  EXPECT_EQ(backend->OpenHandles("/dev/hidraw4"), 0);

  // The worker thread's first command reaches the device in one 65-byte report.
  ASSERT_TRUE(RunUntil([&] { return !backend->Written("/dev/hidraw3").empty(); }));
  const Bytes first = backend->Written("/dev/hidraw3")[0];
  ASSERT_EQ(first.size(), 65u);
  // The worker's first start-up command goes out as report ID 0, then the command and '\r', padded
  // to 65 bytes. The length-taking constructor keeps the leading NUL in the 16 compared bytes.
  EXPECT_EQ(std::string(first.begin(), first.begin() + 16), std::string("\0$00RDSERDATA1E\r", 16));

  backend->Unplug("/dev/hidraw3");
  // Unplugging frees slot 0, tells the listener, and removes the worker thread from the list,
  // which is checked under the list's lock.
  c.Rescan();
  ui.drain();
  EXPECT_EQ(listener.slots, std::vector<int32_t>{0});
  EXPECT_FALSE(KVAD_conectArr[0].find_KVAD);
  {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    EXPECT_TRUE(KVAD_data_Thread_list->Items.empty());
  }
  form.reset();
}

}  // namespace
