#pragma once
// The simulated platform's part in the diagnostics: the options
// --sim-fault/--sim-weight applied to the simulated platforms, and the hand
// that places the known weight on a simulated platform during a check.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvad_hid/sim/sensor_faults.h"

namespace kvad_hid::sim {
class SimController;
}

namespace diagnostics {

// What --sim-fault (repeatable) and --sim-weight asked for.
struct TSimOptions {
  kvad_hid::sim::SensorSetup sensors;
  bool weight_given = false;
  bool Any() const { return weight_given || sensors.Active(); }
};
// Adds one --sim-fault / sets --sim-weight; false with an error text.
bool AddSimFault(TSimOptions& o, const std::string& text, std::string& error);
bool SetSimWeight(TSimOptions& o, const std::string& text, std::string& error);
// Gives every simulated platform of the controller the faults and weight.
void ApplySimOptions(kvad_hid::sim::SimController& sim, const TSimOptions& o);

// The hand that puts a known weight (nullopt: nothing) on a simulated
// platform, by full device name. Set by the programs when they run simulated
// devices; empty otherwise.
struct TWeightPlacer {
  std::function<bool(const std::string& device)> handles;
  std::function<void(const std::string& device, const std::optional<kvad_hid::sim::SimWeight>& w)> place;
};
void SetWeightPlacer(TWeightPlacer placer);
// The weight of `device` is placed by the program (a simulated platform).
bool CanPlaceWeight(const std::string& device);
// False when `device` is no simulated platform.
bool PlaceWeight(const std::string& device, const std::optional<kvad_hid::sim::SimWeight>& w);
// A placer over the controller's platforms (the controller must outlive it).
// With --sim-weight the weight placed is that one's (so a wrong or missing
// weight can be simulated), otherwise the weight the check asks for.
TWeightPlacer MakeSimPlacer(kvad_hid::sim::SimController& sim, const TSimOptions& o);

}  // namespace diagnostics
