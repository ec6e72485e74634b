#pragma once
// The simulated person on a simulated platform, as a session sees it: the
// eyes and surface of the condition, and the point of the limits-of-
// stability display to lean toward. The programs set the hook when they run
// simulated devices (kvad_hid/sim/sim_subject.h makes one); without it both
// calls do nothing.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "clinic/measures.h"

namespace clinic {

struct TSimSubject {
  // `mass_kg` > 0: the subject's body mass, which the person standing has.
  std::function<void(const std::string& device, bool eyes_closed, bool foam, double mass_kg)> condition;
  // The point to lean toward, mm from the centre; nullopt: stand upright.
  std::function<void(const std::string& device, std::optional<std::array<double, 2>> lean_mm)> target;
};
void SetSimSubject(TSimSubject subject);
void SimCondition(const std::string& device, bool eyes_closed, bool foam, double mass_kg = 0);
void SimTarget(const std::string& device, std::optional<LosTarget> target);

}  // namespace clinic
