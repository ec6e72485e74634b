// Worker threads with their real loops and real time: the list, the input
// handler and the lock discipline under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kvad_test_support.h"

namespace kvad_test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh global thread list and the default device table. Every worker is
// destroyed afterwards through the empty name.
class RealThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    NameHIDScalesArr = NameHIDScalesDefault();
    KVAD_data_Thread_list_Create();
  }
  void TearDown() override { KVAD_data_Thread_destroy(""); }

  static size_t Listed() {
    // Listed and Find take the list's own lock, because running workers use the same list.
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    return KVAD_data_Thread_list->Items.size();
  }
  static TKVAD_data_Thread* Find(HidDevice* d) {
    std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
    for (auto* t : KVAD_data_Thread_list->Items) {
      if (t->Dev == d) return t;
    }
    return nullptr;
  }
};

// A second start on the same device, and a start with null, add no worker. Destroying by full name
// removes only b, whose serial 7 sets its name apart from a's.
TEST_F(RealThreads, StartOncePerDeviceAndDestroyByName) {
  FakeDevice a;
  FakeDevice b;
  b.serial = "7";
  KVAD_data_Thread_Start(&a);
  KVAD_data_Thread_Start(&a);
  KVAD_data_Thread_Start(&b);
  KVAD_data_Thread_Start(nullptr);
  EXPECT_EQ(Listed(), 2u);
  KVAD_data_Thread_destroy("Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=7)");
  EXPECT_EQ(Listed(), 1u);
  EXPECT_NE(Find(&a), nullptr);
  EXPECT_EQ(Find(&b), nullptr);
  KVAD_data_Thread_destroy("");
  EXPECT_EQ(Listed(), 0u);
}

// Terminate followed by WaitFor must return even for a thread that was never started.
TEST_F(RealThreads, NeverStartedThreadEndsAtOnce) {
  TKVAD_data_Thread t(nullptr);
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Terminated());
}

// A user-interface thread delivers replies and load lines, raises requests and
// reads the histories under the lock while the worker runs.
TEST_F(RealThreads, LockDisciplineUnderLoad) {
  FakeDevice dev;
  // The responder answers each start-up command so that start-up can finish; any other line gets
  // no reply.
  dev.responder = [](const std::string& line) -> std::string {
    if (line == "$00RDSERDATA1E") return CalibrationPackets();
    if (line == "$00VERSC4") return VersionLine("010223", "1.234", "BF1B000");
    if (line == "SENSOSETREAD") return SensOsetLine(100, 100, 0, 0);
    if (line == "$00ZEROC4") return ShortReply('!');
    return "";
  };
  KVAD_data_Thread_Start(&dev);
  ASSERT_NE(Find(&dev), nullptr);

  std::atomic<bool> done{false};
  int64_t newest_seen = 0;
  // This thread plays the device side. Each millisecond it feeds pending replies and one load
  // line, then reads the histories and copies the parameter record under the list lock while the
  // worker writes them.
  std::thread ui([&] {
    const std::string load = LoadLine(70000, 100, -100) + FilteredLine(70000, 'S');
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int round = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string replies = dev.TakeReplies();
      if (!replies.empty()) DeliverPlatform(dev, replies);
      DeliverPlatform(dev, load, static_cast<uint8_t>(round), 0, 0x10);
      bool active = false;
      {
        std::lock_guard<TKVAD_data_Thread_list> lock(*KVAD_data_Thread_list);
        for (TKVAD_data_Thread* t : KVAD_data_Thread_list->Items) {
          if (!t->Active) continue;
          active = true;
          if (!t->WXY.empty()) newest_seen = t->WXY.back().N;
          const Tdate_kvad_parameter copy = t->parameter;
          (void)copy;
          // Every 50th round asks for sensitivity 0.5 and a zero. Wake is called only after the
          // list lock is released.
          if (++round % 50 == 0) {
            t->commands.N_itap = 0;
            t->commands.sensitivity = 0.5L;
            t->commands.set_sensitivity = true;
            t->commands.set_zero = true;
          }
        }
      }
      if (round % 50 == 0) {
        if (TKVAD_data_Thread* t = Find(&dev)) t->Wake();
      }
      // The loop stops early once a worker is active, its newest sample is above 300 and 300
      // rounds have passed; otherwise the 10 s deadline ends it.
      if (active && newest_seen > 300 && round > 300) break;
      std::this_thread::sleep_for(1ms);
    }
    done = true;
  });
  ui.join();
  EXPECT_GT(newest_seen, 300);
  KVAD_data_Thread_destroy("");
  // The 0.5 sensitivity must reach the device as MOMDIV00500000, the line Com_MOMDIV writes for
  // 0.5. A single RDSERDATA shows start-up ran once despite repeated requests.
  EXPECT_GE(dev.Count("MOMDIV00500000"), 1u);
  EXPECT_GE(dev.Count("$00ZEROC4"), 1u);
  EXPECT_EQ(dev.Count("$00RDSERDATA1E"), 1u);
}

}  // namespace
}  // namespace kvad_test
