// SimController with a manual pump and a queue standing in for the UI thread:
// event order, CheckOut/Release, delivery on the UI thread, re-plugs and the
// reboot of a platform that takes a new configuration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvad_hid/sim/sim_controller.h"
#include "sim_test_util.h"

namespace {

using kvad_hid::HidDevice;
using kvad_hid::QueueDispatcher;
using kvad_hid::sim::DeviceId;
using kvad_hid::sim::SimController;
using simtest::Cmd;
using simtest::Host;

// Fixture joining a SimController to a QueueDispatcher, which stands in for the UI thread, and to
// a FakeClock; every change and unplug callback is stored as a string in `events`, so tests can
// compare the exact order.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    // The callbacks are set in the constructor, before any test plugs a device, so no notification
    // is missed; unplug entries carry the serial, which is how tests tell the devices apart.
    sim.SetOnDeviceChange([this] { events.push_back("change"); });
    sim.SetOnDeviceUnplug([this](HidDevice& d) { events.push_back("unplug " + d.SerialNumber()); });
  }

  // Each step advances one millisecond, pumps the controller, then drains the UI queue, so
  // anything posted in a step also runs in that step; Run(100) is 100 such cycles.
  void Run(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.advance(1);
      sim.Pump();
      ui.drain();
    }
  }

  // Runs posted work before taking the events, so each call returns just what happened since the
  // previous call and leaves `events` empty.
  std::vector<std::string> Drain() {
    ui.drain();
    return std::exchange(events, {});
  }

  sistem_my::FakeClock clock;
  QueueDispatcher ui;
  // Declared after `ui` and `clock`, so both exist when it is built from them and outlive it when
  // the fixture is destroyed.
  SimController sim{ui, clock};
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(ControllerTest, EventsComeInOrderOnTheUiThread) {
  const DeviceId a = sim.PlugPlatform();
  EXPECT_EQ(Drain(), Events{});  // nothing before Start
  sim.Start();
  // Start posts exactly one task, and nothing runs until the queue is drained.
  EXPECT_EQ(ui.pending(), 1u);
  EXPECT_TRUE(events.empty());  // posted, not run
  EXPECT_EQ(Drain(), Events{"change"});

  const DeviceId b = sim.PlugReceiver();
  EXPECT_EQ(Drain(), Events{"change"});
  auto dev_a = sim.CheckOut();
  ASSERT_NE(dev_a, nullptr);

  // A handed-out device: unplug, then change.
  EXPECT_TRUE(sim.Unplug(a));
  // A second unplug of an id that is already out returns false and posts nothing more.
  EXPECT_FALSE(sim.Unplug(a));
  // Because `dev_a` was checked out, its unplug callback is posted before the change.
  EXPECT_EQ(Drain(), (Events{"unplug 10000001", "change"}));
  // Not handed out, or released: change only.
  EXPECT_TRUE(sim.Unplug(b));
  EXPECT_EQ(Drain(), Events{"change"});
  EXPECT_TRUE(sim.Replug(a));
  auto again = sim.CheckOut();
  sim.Release(again);
  EXPECT_TRUE(sim.Unplug(a));
  // One change comes from the replug and one from the unplug; the released device raises no unplug
  // callback.
  EXPECT_EQ(Drain(), (Events{"change", "change"}));

  // Scheduled unplug.
  EXPECT_TRUE(sim.Replug(b));
  // Checked out, so the scheduled unplug below must also raise the unplug callback.
  ASSERT_NE(sim.CheckOut(), nullptr);
  Drain();
  // Set to 100 ms: after 99 ms the receiver is still plugged, and the hundredth millisecond
  // removes it.
  sim.UnplugAfter(b, 100);
  Run(99);
  EXPECT_TRUE(sim.IsPlugged(b));
  Run(1);
  EXPECT_FALSE(sim.IsPlugged(b));
  EXPECT_EQ(Drain(), (Events{"unplug 20000001", "change"}));
}

TEST_F(ControllerTest, CheckOutHandsOutEachObjectOnceWithDistinctSerials) {
  sim.PlugPlatform();
  const DeviceId p2 = sim.PlugPlatform();
  sim.PlugReceiver();
  sim.PlugBridge();
  sim.Start();
  std::vector<std::string> names;
  while (auto d = sim.CheckOut()) names.push_back(d->ProductName() + " " + d->SerialNumber());
  EXPECT_EQ(names, (std::vector<std::string>{"Tovi KVAD_01 HID 10000001", "Tovi KVAD_01 HID 10000002",
                                             "ToviKEY 20000001", "USB-RS232 Bridge 30000001"}));
  EXPECT_EQ(sim.CheckOut(), nullptr);

  // A re-plugged device is a new object with the old one's memory.
  auto old = sim.Platform(p2);
  simtest::Send(*old, "OSETY+00050000\r");
  // Saving makes the Y offset part of what the platform keeps across the replug, which is checked
  // below.
  simtest::Send(*old, "SENSOSETSAVE\r");
  // Gives the platform time to handle both commands before it is unplugged.
  Run(10);
  sim.Unplug(p2);
  EXPECT_EQ(sim.Device(p2), nullptr);
  EXPECT_FALSE(simtest::Send(*old, Cmd("$00VERS")));
  sim.Replug(p2);
  auto fresh = sim.CheckOut();
  ASSERT_NE(fresh, nullptr);
  // The replug yields a new object with the same serial (10000002) and the saved setting (50000).
  EXPECT_NE(fresh, std::shared_ptr<HidDevice>(old));
  EXPECT_EQ(fresh->SerialNumber(), "10000002");
  EXPECT_EQ(sim.Platform(p2)->CurrentSettings().osety, 50000);
  EXPECT_EQ(sim.CheckOut(), nullptr);
}

TEST_F(ControllerTest, ReportsReachTheHandlerOnlyThroughTheDispatcher) {
  sim.PlugPlatform();
  sim.Start();
  auto dev = sim.CheckOut();
  Host host;
  dev->SetOnData(host.Handler());
  simtest::Send(*dev, Cmd("$00WEIGHT"));
  // Pumps without draining, so the reports pile up in the dispatcher's queue.
  for (int i = 0; i < 100; ++i) {
    clock.advance(1);
    sim.Pump();
  }
  EXPECT_EQ(host.reports, 0u);  // posted, not yet run
  ui.drain();
  // At the default 100 Hz, 100 ms gives about 10 reports, all delivered in one drain.
  EXPECT_NEAR(static_cast<double>(host.reports), 10, 1);
  EXPECT_FALSE(host.Frames("W:", 32).empty());

  // Reports posted before a release are dropped, and a released device takes
  // no writes.
  for (int i = 0; i < 50; ++i) {
    clock.advance(1);
    sim.Pump();
  }
  const size_t before = host.reports;
  // Reports posted during the last 50 ms are still queued here; releasing first means draining
  // delivers none of them.
  sim.Release(dev);
  ui.drain();
  EXPECT_EQ(host.reports, before);
  EXPECT_FALSE(simtest::Send(*dev, Cmd("$00VERS")));
  Run(100);
  EXPECT_EQ(host.reports, before);
}

TEST_F(ControllerTest, NewConfigurationUnplugsAndReplugsThePlatform) {
  const DeviceId id = sim.PlugPlatform();
  sim.Start();
  Drain();
  auto dev = sim.CheckOut();
  Host host;
  dev->SetOnData(host.Handler());
  simtest::Send(*dev, kvad_hid::ADCTYP_Command(1, 2, 2, 12));
  // The command is answered with the acknowledgement within 100 ms.
  Run(100);
  EXPECT_EQ(host.lines, std::vector<std::string>{"!0081"});
  Run(250);
  // By 350 ms after the command the platform has unplugged itself; `dev` was checked out, so the
  // unplug callback precedes the change.
  EXPECT_EQ(Drain(), (Events{"unplug 10000001", "change"}));
  EXPECT_FALSE(sim.IsPlugged(id));
  sim.Release(dev);
  Run(940);  // back about 1300 ms after the command
  EXPECT_EQ(Drain(), Events{});
  // The platform returns between 1290 and 1310 ms after the command, and only a change is posted.
  Run(20);
  EXPECT_EQ(Drain(), Events{"change"});
  auto back = sim.CheckOut();
  ASSERT_NE(back, nullptr);
  // The rebooted platform comes back as a new object.
  EXPECT_NE(back, dev);
  Host host2;
  back->SetOnData(host2.Handler());
  simtest::Send(*back, Cmd("$00VERS"));
  Run(20);
  ASSERT_EQ(host2.lines.size(), 1u);
  // Characters 17-23 of the version line hold the configuration code, which now follows the
  // command sent before the reboot.
  EXPECT_EQ(host2.lines[0].substr(17, 7), "BI2C000");
}

TEST_F(ControllerTest, FaultsFollowTheDeviceAcrossReplugs) {
  const DeviceId id = sim.PlugReceiver({.paired_platform_on = true});
  // Faults set before an unplug are still set on the replugged receiver.
  sim.SetFaults(id, {.silent = true});
  sim.Unplug(id);
  sim.Replug(id);
  EXPECT_TRUE(sim.Receiver(id)->Faults().silent);
  sim.Start();
  auto dev = sim.CheckOut();
  Host host(false);
  dev->SetOnData(host.Handler());
  Run(1000);
  // A receiver with its platform on sends a presence line about every 500 ms, so 1000 ms with no
  // reports shows that the silent fault holds.
  EXPECT_EQ(host.reports, 0u);
}

TEST_F(ControllerTest, ClosuresOutliveTheControllerHarmlessly) {
  auto ctl = std::make_unique<SimController>(ui, clock);
  int changes = 0;
  ctl->SetOnDeviceChange([&] { ++changes; });
  ctl->PlugPlatform();
  ctl->Start();
  auto dev = ctl->CheckOut();
  Host host;
  dev->SetOnData(host.Handler());
  for (int i = 0; i < 50; ++i) {
    clock.advance(1);
    ctl->Pump();
  }
  // Destroys the controller while its change task is still queued.
  ctl.reset();
  ui.drain();
  // The queued change callback never runs after the controller is gone, but reports already posted
  // for the live device object still reach the host.
  EXPECT_EQ(changes, 0);
  EXPECT_GT(host.reports, 0u);  // the device object is still alive in `dev`
}

TEST_F(ControllerTest, DefaultSimulationIsALivePlatformAndReceiver) {
  const auto ids = kvad_hid::sim::PlugDefaultSimulation(sim);
  sim.Start();
  // The default simulation is checked out platform first, then receiver.
  auto platform = sim.CheckOut();
  auto receiver = sim.CheckOut();
  ASSERT_NE(platform, nullptr);
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(platform, std::shared_ptr<HidDevice>(sim.Platform(ids.platform)));
  EXPECT_EQ(receiver->ProductName(), "ToviKEY");
  Host p, r(false);
  platform->SetOnData(p.Handler());
  receiver->SetOnData(r.Handler());
  simtest::Send(*platform, Cmd("$00WEIGHT"));
  Run(1000);
  // About 100 load frames in 1000 ms at the default rate; receiver presence lines arrive roughly
  // every 500 ms.
  EXPECT_GT(p.Frames("W:", 32).size(), 90u);
  EXPECT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], "Im here 1");
}

// The load lines of the default simulation's platform over `ms`, drawn
// from `seed`.
std::vector<std::string> DefaultLoadLines(uint64_t seed, int ms) {
  // Each call builds its own clock, dispatcher and controller, so no state is shared between runs
  // and two recordings can be compared byte for byte.
  sistem_my::FakeClock clock;
  QueueDispatcher ui;
  SimController sim{ui, clock};
  kvad_hid::sim::PlugDefaultSimulation(sim, seed);
  sim.Start();
  ui.drain();
  auto platform = sim.CheckOut();
  Host p;
  platform->SetOnData(p.Handler());
  simtest::Send(*platform, Cmd("$00WEIGHT"));
  for (int i = 0; i < ms; ++i) {
    clock.advance(1);
    sim.Pump();
    ui.drain();
  }
  return p.Frames("W:", 32);
}

TEST(DefaultSimulation, ThePersonIsDrawnFromTheSeedOfTheRun) {
  // 20 s: people step on, settle and sway.
  const std::vector<std::string> a = DefaultLoadLines(7, 20000);
  // 20000 ms at 100 Hz is about 2000 frames; the margin allows for start-up.
  ASSERT_GT(a.size(), 1900u);
  EXPECT_EQ(DefaultLoadLines(7, 20000), a);   // --sim-seed 7 twice: the same recording
  EXPECT_NE(DefaultLoadLines(8, 20000), a);   // another seed: another person
  // Seed 0 gives a fixed recording as well.
  EXPECT_EQ(DefaultLoadLines(0, 20000), DefaultLoadLines(0, 20000));  // tests: fixed
  // Runs without a seed each get one of their own.
  const uint64_t s1 = kvad_hid::sim::SeedFromTime();
  const uint64_t s2 = kvad_hid::sim::SeedFromTime();
  // SeedFromTime never returned 0 here, and two calls in a row give different seeds.
  EXPECT_NE(s1, 0u);
  EXPECT_NE(s1, s2);
}

}  // namespace
