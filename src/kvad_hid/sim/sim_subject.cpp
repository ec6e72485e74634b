/*
 * Builds the person hooks as closures over a controller. Each hook looks up the simulated platform
 * whose HID device name equals the given device and forwards the condition or lean to it, doing
 * nothing when no platform matches. The closures hold the controller by reference.
 */
#include "kvad_hid/sim/sim_subject.h"

#include "kvad_hid/device_names.h"
#include "kvad_hid/sim/sim_controller.h"
#include "kvad_hid/sim/sim_platform.h"

namespace kvad_hid::sim {

namespace {
// Linear search over all devices; devices without a platform give a null Platform and are skipped.
std::shared_ptr<SimPlatform> FindPlatform(SimController& sim, const std::string& name) {
  for (const DeviceId id : sim.Devices()) {
    const auto p = sim.Platform(id);
    if (p && kvad_hid::HidDeviceName(*p) == name) return p;
  }
  return nullptr;
}
}  // namespace

SimPersonHooks MakeSimPerson(SimController& sim) {
  SimPersonHooks h;
  h.condition = [&sim](const std::string& device, bool eyes_closed, bool foam, double mass_kg) {
    if (const auto p = FindPlatform(sim, device)) {
      p->StandStill(mass_kg);
      p->SetEyesClosed(eyes_closed);
      p->SetSurface(foam);
    }
  };
  h.lean = [&sim](const std::string& device, std::optional<std::array<double, 2>> lean_mm) {
    if (const auto p = FindPlatform(sim, device)) p->SetLeanTarget(lean_mm);
  };
  return h;
}

}  // namespace kvad_hid::sim
