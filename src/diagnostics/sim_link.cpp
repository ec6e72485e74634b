/*
 * Connects the simulated platforms to the diagnostics. Fault and weight option texts are parsed
 * into a TSimOptions, and ApplySimOptions pushes that to every simulated platform of a controller.
 * A process-wide weight placer, stored under one mutex, lets a check put its known weight on a
 * simulated plate. CanPlaceWeight and PlaceWeight consult it under that lock. MakeSimPlacer builds
 * a placer whose functions look up platforms by device name in a controller held by reference.
 */
#include "diagnostics/sim_link.h"

#include <mutex>

#include "kvad_hid/device_names.h"
#include "kvad_hid/sim/sim_controller.h"

namespace diagnostics {
namespace {

std::mutex g_mu;
// Default-constructed with empty functions, so until SetWeightPlacer is called no device counts as
// placeable.
TWeightPlacer g_placer;

}  // namespace

bool AddSimFault(TSimOptions& o, const std::string& text, std::string& error) {
  return kvad_hid::sim::ParseSimFault(text, o.sensors, error);
}

bool SetSimWeight(TSimOptions& o, const std::string& text, std::string& error) {
  kvad_hid::sim::SimWeight w;
  if (!kvad_hid::sim::ParseSimWeight(text, w, error)) return false;
  // weight_given is set only after a successful parse, so a bad text leaves the options unchanged.
  o.sensors.weight = w;
  o.weight_given = true;
  return true;
}

void ApplySimOptions(kvad_hid::sim::SimController& sim, const TSimOptions& o) {
  // Without any fault or weight option, the platforms keep their current setup.
  if (!o.Any()) return;
  for (const kvad_hid::sim::DeviceId id : sim.Devices()) {
    const auto p = sim.Platform(id);
    if (!p) continue;
    // The faults array is indexed 0-3, while SetSensorFault takes channels 1-4.
    for (int ch = 1; ch <= 4; ++ch) p->SetSensorFault(ch, o.sensors.faults[static_cast<size_t>(ch - 1)]);
    // Only what the options and a check put on the plate: nobody steps on,
    // also not once a weight is taken off.
    p->SetScenario(kvad_hid::sim::Scenario::kEmpty);
    // Without --sim-weight, a default SimWeight is set.
    p->SetWeight(o.sensors.weight ? *o.sensors.weight : kvad_hid::sim::SimWeight{});
  }
}

void SetWeightPlacer(TWeightPlacer placer) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_placer = std::move(placer);
}

bool CanPlaceWeight(const std::string& device) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_placer.handles && g_placer.handles(device);
}

bool PlaceWeight(const std::string& device, const std::optional<kvad_hid::sim::SimWeight>& w) {
  std::lock_guard<std::mutex> lock(g_mu);
  // The lock is held while place runs, so the placer cannot be replaced mid-call. place must not
  // call back into these functions, because the mutex is not recursive.
  if (!g_placer.handles || !g_placer.place || !g_placer.handles(device)) return false;
  g_placer.place(device, w);
  return true;
}

namespace {

std::shared_ptr<kvad_hid::sim::SimPlatform> Find(kvad_hid::sim::SimController& sim, const std::string& name) {
  for (const kvad_hid::sim::DeviceId id : sim.Devices()) {
    const auto p = sim.Platform(id);
    if (p && kvad_hid::HidDeviceName(*p) == name) return p;
  }
  return nullptr;
}

}  // namespace

TWeightPlacer MakeSimPlacer(kvad_hid::sim::SimController& sim, const TSimOptions& o) {
  // kg is kept only when --sim-weight gave a weight. For example, a check asking 10 kg at the
  // front with --sim-weight of 9.5 kg places 9.5 kg at the front position.
  const std::optional<double> kg = o.weight_given && o.sensors.weight ? std::optional<double>(o.sensors.weight->kg)
                                                                         : std::nullopt;
  TWeightPlacer p;
  // sim is captured by reference, so every call goes to the live controller.
  p.handles = [&sim](const std::string& device) { return Find(sim, device) != nullptr; };
  p.place = [&sim, kg](const std::string& device, const std::optional<kvad_hid::sim::SimWeight>& w) {
    std::optional<kvad_hid::sim::SimWeight> placed = w;
    // A nullopt request, which takes the weight off, is never turned into a weight by kg.
    if (placed && kg) placed->kg = *kg;
    if (const auto platform = Find(sim, device)) platform->SetWeight(placed);
  };
  return p;
}

}  // namespace diagnostics
