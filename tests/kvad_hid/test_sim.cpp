// The worker thread against the simulated platform and receiver, pass by
// pass on a fake clock.
#include <gtest/gtest.h>

#include "kvad_hid/parser.h"
#include "kvad_hid/sim/sim.h"
#include "kvad_test_support.h"

namespace kvad_test {
namespace {

namespace sim = kvad_hid::sim;

// The fixture wires a simulated device to the worker. Each fixture step polls the device, and its
// reports reach HidDataReceive as real input reports would.
class SimWorker : public WorkerFixture {
 protected:
  // The device's reports go straight to the input handler.
  void Attach(sim::SimDevice& device) {
    // Deliver dereferences sim_dev, so it must be set before any step runs.
    sim_dev = &device;
    device.SetOnData([](HidDevice& d, const uint8_t* data, size_t size) { HidDataReceive(d, data, size); });
    WorkerFixture::Attach(device);
  }
  void Deliver() override { sim_dev->Poll(); }
  // Run treats one fixture step as one millisecond of the fake clock.
  void Run(uint32_t ms) { Steps(static_cast<int>(ms)); }

  sim::SimDevice* sim_dev = nullptr;
};

// Start-up asks for serial data, the version and SENSOSETREAD, then starts the load stream with
// WEIGHT. Saved values come back scaled: -125000 / 10^4 = -12.5 for OSETX and 15000 / 100 = 150
// for SENSY. SENSX keeps 100.
TEST_F(SimWorker, PlatformStartUpReadsEverything) {
  sim::PlatformConfig config;
  config.config_code = "PI2C000";
  config.saved_osetx = -125000;
  config.saved_sensy = 15000;
  sim::SimPlatform plate(config, clock);
  Attach(plate);
  EXPECT_LT(RunUntilActive(), 1000u);
  EXPECT_EQ(plate.ReceivedLines(), (std::vector<std::string>{"$00RDSERDATA1E", "$00VERSC4", "SENSOSETREAD",
                                                             "$00WEIGHT4C", "$00WEIGHT4C"}));
  const Tdate_kvad_parameter& p = th->parameter;
  EXPECT_EQ(p.chislo_pacetov, 8);
  EXPECT_EQ(p.Xmax, plate.HalfWidth());
  EXPECT_EQ(p.Xmin, -plate.HalfWidth());
  EXPECT_EQ(p.Ymax, plate.HalfDepth());
  EXPECT_EQ(p.Ymin, -plate.HalfDepth());
  EXPECT_EQ(p.version, "02.15");
  EXPECT_EQ(p.revision, "3");
  EXPECT_EQ(p.poconfig, "PI2C000");
  EXPECT_EQ(p.podata.ACP_StateWorking, ACPStatePolar);
  EXPECT_EQ(p.podata.SensorMode, SensorModeInverse);
  EXPECT_EQ(p.podata.RangeCount, RangeCount2);
  EXPECT_EQ(p.podata.Model, 12);
  EXPECT_FALSE(p.podata.OP_old);
  double date = 0;
  ASSERT_TRUE(EncodeDate(2024, 3, 15, date));
  EXPECT_EQ(p.podata.DateFirmware, date);
  EXPECT_EQ(p.OSETX.Value, -12.5L);
  EXPECT_EQ(p.SENSY.Value, 150);
  EXPECT_EQ(p.SENSX.Value, 100);

  // The load stream runs: samples within the limits, 100 lines a second.
  Run(3000);
  EXPECT_EQ(th->parameter.state_data, 1);
  EXPECT_EQ(th->parameter.pos_v_sek, 100);
  // At 100 lines a second, 3000 ms must leave more than 250 samples, each enabled and within the
  // plate's half width.
  ASSERT_GT(th->WXY.size(), 250u);
  for (const Tdate_kvad_wxy& s : th->WXY) {
    EXPECT_TRUE(s.Wf_Enabled);
    EXPECT_LE(std::abs(static_cast<double>(s.x)), plate.HalfWidth());
  }
  EXPECT_GT(th->JoystickDataArr.size(), 250u);
}

TEST_F(SimWorker, StartUpResumesTheAdcStream) {
  sim::SimPlatform plate({}, clock);
  Attach(plate);
  RunUntilActive();
  Request([](auto& c) { c.get_ADC = true; });
  Run(500);
  ASSERT_EQ(th->parameter.state_data, 2);
  const int64_t adc_before = th->var_.inc_ACP;
  plate.ClearReceivedLines();
  // read_data_start reruns start-up. The worker ends with WEIGHT and then the ADC command, so the
  // ADC stream it had before resumes and keeps adding more than 100 samples.
  Request([](auto& c) { c.read_data_start = true; });
  Run(3000);
  EXPECT_FALSE(th->commands.read_data_start);
  const auto lines = plate.ReceivedLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "$00WEIGHT4C");
  EXPECT_EQ(lines.back(), "#0001E4");
  EXPECT_EQ(th->parameter.state_data, 2);
  EXPECT_EQ(plate.CurrentMode(), sim::SimPlatform::Mode::kAdc);
  EXPECT_GT(th->var_.inc_ACP, adc_before + 100);
}

TEST_F(SimWorker, ZeroRequestResumesTheLoadStream) {
  sim::SimPlatform plate({}, clock);
  Attach(plate);
  RunUntilActive();
  Run(300);
  ASSERT_EQ(th->parameter.state_data, 1);
  plate.ClearReceivedLines();
  // After ZERO the worker sends WEIGHT again, and more than 40 new samples in 500 ms show the load
  // stream running.
  Request([](auto& c) { c.set_zero = true; });
  Run(50);  // acknowledged within a few ms: no 400 ms wait
  EXPECT_FALSE(th->commands.set_zero);
  EXPECT_EQ(plate.ReceivedLines(), (std::vector<std::string>{"$00ZEROC4", "$00WEIGHT4C"}));
  const int64_t before = th->var_.inc_wxy;
  Run(500);
  EXPECT_EQ(th->parameter.state_data, 1);
  EXPECT_GT(th->var_.inc_wxy, before + 40);
}

TEST_F(SimWorker, OffsetWrittenAndReadBack) {
  sim::SimPlatform plate({}, clock);
  Attach(plate);
  RunUntilActive();
  const int64_t n = th->parameter.OSETY.N;
  // OSETY.N goes up by one after the write and read-back. 3.25 reaches the plate as 32500, using
  // four decimals like Com_OSETY.
  Request([](auto& c) {
    c.OSETY = 3.25L;
    c.OSETY_Set = true;
    c.SENSX = 80;
    c.SENSX_Set = true;
    c.SENSOSETREAD_Set = true;
  });
  Run(100);
  EXPECT_EQ(th->parameter.OSETY.N, n + 1);
  EXPECT_EQ(th->parameter.OSETY.Value, 3.25L);
  EXPECT_EQ(th->parameter.SENSX.Value, 80);
  EXPECT_EQ(plate.CurrentSettings().osety, 32500);
}

// A platform that never answers still becomes active after about 11 s, keeping the default Xmax of
// 500 and an empty version.
TEST_F(SimWorker, SilentPlatformBecomesActive) {
  sim::SimPlatform plate({}, clock);
  plate.SetFaults({.silent = true});
  Attach(plate);
  const uint32_t ms = RunUntilActive();
  EXPECT_GE(ms, 10500u);
  EXPECT_LE(ms, 11500u);
  EXPECT_EQ(th->parameter.Xmax, 500);
  EXPECT_EQ(th->parameter.version, "");
}

// The receiver's channel is read within 100 ms of start-up. A write of 5 is acknowledged with "ok"
// within 50 ms, and Im_here arrives within a second.
TEST_F(SimWorker, ReceiverStartUpAndChannelChange) {
  sim::ReceiverConfig config;
  config.channel = 7;
  config.paired_platform_on = true;
  sim::SimReceiver receiver(config, clock);
  Attach(receiver);
  EXPECT_LT(RunUntilActive(), 100u);
  EXPECT_EQ(th->parameter.PAIR.Value, 7);
  EXPECT_EQ(th->parameter.PAIR.N, 1);

  Request([](auto& c) {
    c.PAIR = 5;
    c.PAIRWrite_Set = true;
  });
  Run(50);
  EXPECT_EQ(th->parameter.PAIR.Value, 5);
  EXPECT_EQ(th->parameter.PAIRWriteErr.Value, "ok");
  EXPECT_EQ(th->var_.OK_or_not, 1);
  Run(1000);
  EXPECT_GE(th->parameter.Im_here.N, 1);
}

// A refused PAIR write sets PAIRWriteErr to "ERR" and leaves PAIR at its earlier value of 3, not
// the requested 9.
TEST_F(SimWorker, ReceiverRefusalIsReported) {
  sim::ReceiverConfig config;
  config.mode = sim::PairMode::kErr;
  sim::SimReceiver receiver(config, clock);
  Attach(receiver);
  RunUntilActive();
  Request([](auto& c) {
    c.PAIR = 9;
    c.PAIRWrite_Set = true;
  });
  Run(50);
  EXPECT_EQ(th->parameter.PAIRWriteErr.Value, "ERR");
  EXPECT_EQ(th->parameter.PAIR.Value, 3);
}

}  // namespace
}  // namespace kvad_test
