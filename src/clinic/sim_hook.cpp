/*
 * Holds one process-wide simulated subject behind a mutex: SetSimSubject replaces it, and
 * SimCondition and SimTarget call its callbacks under that lock, doing nothing when a callback is
 * unset.
 */
#include "clinic/sim_hook.h"

#include <mutex>

namespace clinic {

namespace {
std::mutex g_sim_mu;
TSimSubject g_sim;
}  // namespace

void SetSimSubject(TSimSubject subject) {
  std::lock_guard<std::mutex> lock(g_sim_mu);
  g_sim = std::move(subject);
}

void SimCondition(const std::string& device, bool eyes_closed, bool foam, double mass_kg) {
  std::lock_guard<std::mutex> lock(g_sim_mu);
  if (g_sim.condition) g_sim.condition(device, eyes_closed, foam, mass_kg);
}

void SimTarget(const std::string& device, std::optional<LosTarget> target) {
  std::lock_guard<std::mutex> lock(g_sim_mu);
  if (!g_sim.target) return;
  // A target is passed as its x and y in mm.
  g_sim.target(device, target ? std::optional<std::array<double, 2>>({target->x_mm, target->y_mm}) : std::nullopt);
}

}  // namespace clinic
