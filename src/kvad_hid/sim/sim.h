#pragma once
// Simulated KVAD devices and their HID controller, for tests, CI and
// `plateconf --simulate`. Devices read time from a sistem_my::Clock, so a
// test drives everything by hand on a FakeClock.
//
// A platform on its own (the worker thread's tests):
//
//   sistem_my::FakeClock clock;
//   kvad_hid::sim::SimPlatform plate({}, clock);          // "Tovi KVAD_01 HID"
//   plate.SetOnData([&](kvad_hid::HidDevice&, const uint8_t* data, size_t size) {
//     /* data bytes 0-8 joystick, 9-62 text, 63 buttons */
//   });
//   uint8_t report[65] = {0};                             // report ID 0, then text
//   std::memcpy(report + 1, "$00VERSC4\r", 10);
//   plate.WriteFile(report, sizeof report);               // from any thread
//   for (int ms = 0; ms < 20; ++ms) {                     // the reply comes after ~3 ms
//     clock.advance(1);
//     plate.Poll();                                       // handler runs here
//   }
//
// Through the controller (the device manager's tests), with a QueueDispatcher
// standing in for the UI thread:
//
//   kvad_hid::QueueDispatcher ui;
//   kvad_hid::sim::SimController sim(ui, clock);          // PumpMode::kManual
//   sim.SetOnDeviceChange([&] { /* CheckOut() every new device */ });
//   auto id = sim.PlugPlatform();                         // serial "10000001"
//   sim.Start();                                          // posts OnDeviceChange
//   ui.drain();
//   std::shared_ptr<kvad_hid::HidDevice> dev = sim.CheckOut();
//   dev->SetOnData(handler);
//   for (int ms = 0; ms < 11000; ++ms) {                  // 11 s in microseconds
//     worker.Pass();
//     clock.advance(1);
//     sim.Pump();                                         // posts due reports
//     ui.drain();                                         // handler runs here
//   }
//   sim.Platform(id)->SetFaults({.silent = true});        // faults at run time
//   sim.Unplug(id);                                       // OnDeviceUnplug, OnDeviceChange
//
// With PumpMode::kRealTime the controller pumps on its own thread every 1 ms.
#include "kvad_hid/sim/sim_controller.h"
#include "kvad_hid/sim/sim_device.h"
#include "kvad_hid/sim/sim_platform.h"
#include "kvad_hid/sim/sim_receiver.h"
