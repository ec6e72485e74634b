#pragma once
// The simulated person as the programs hand it to a session: what a
// condition asks of them (eyes, surface) and where to lean. Plain functions
// over a controller's platforms, so that the layers above need not know the
// simulator (clinic::SetSimSubject takes them).
#include <array>
#include <functional>
#include <optional>
#include <string>

namespace kvad_hid::sim {

class SimController;

struct SimPersonHooks {
  // Stands still with the eyes and on the surface given; `mass_kg` > 0:
  // the person standing weighs that (someone else steps off first).
  std::function<void(const std::string& device, bool eyes_closed, bool foam, double mass_kg)> condition;
  // Leans toward a point (mm from the centre); nullopt: upright.
  std::function<void(const std::string& device, std::optional<std::array<double, 2>> lean_mm)> lean;
};

// Hooks over the controller's platforms (the controller must outlive them);
// a device that is no simulated platform is left alone.
SimPersonHooks MakeSimPerson(SimController& sim);

}  // namespace kvad_hid::sim
