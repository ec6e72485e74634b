// Section [Diagnostics] of the settings file, read only.
#include <algorithm>
#include <cmath>

#include "diagnostics/health.h"
#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "sistem_my/sistem_my.h"

namespace diagnostics {
namespace {

constexpr const char* kSection = "Diagnostics";

// The key's number when it lies in [lo, hi]; otherwise the value stays.
void Read(general_var::TIniFile& ini, const char* key, double lo, double hi, double& value) {
  // NAN as the default makes a missing or unreadable key fail isfinite, so the field keeps the
  // default that was set before.
  const double v = sistem_my::ReadFloat_MY(ini, kSection, key, NAN);
  // Both bounds are inclusive. For example, StuckShare 0 lies below lo 1 and is ignored, so it
  // stays 90.
  if (std::isfinite(v) && v >= lo && v <= hi) value = v;
}

}  // namespace

void LoadDiagnosticsSettings(THealthThresholds& h, TCheckSettings& c, const std::string& FileName) {
  // Both structs are reset first, so nothing from an earlier call survives a missing section or
  // key.
  h = THealthThresholds{};
  c = TCheckSettings{};
  try {
    general_var::TIniFile ini(general_var::Parametrs_FileName(FileName));
    // Without the section every threshold keeps its default, and the clamps below change nothing.
    if (!ini.SectionExists(kSection)) return;
    Read(ini, "NoiseWarning", 0, 1e7, h.NoiseWarning);
    Read(ini, "NoiseFault", 0, 1e7, h.NoiseFault);
    Read(ini, "DriftWarning", 0, 1e9, h.DriftWarning);
    Read(ini, "DriftFault", 0, 1e9, h.DriftFault);
    Read(ini, "StuckSeconds", 0.05, 3600, h.StuckSeconds);
    Read(ini, "StuckShare", 1, 100, h.StuckShare);
    Read(ini, "SaturatedShare", 0, 100, h.SaturatedShare);
    Read(ini, "SaturatedSpan", 1, 1e9, h.SaturatedSpan);
    Read(ini, "FullScale", 1, 2147483647.0, h.FullScale);
    Read(ini, "ShareWarning", 0, 1000, h.ShareWarning);
    Read(ini, "ShareFault", 0, 1000, h.ShareFault);
    Read(ini, "LoadToleranceKg", 0, 1000, c.LoadToleranceKg);
    Read(ini, "LoadTolerancePercent", 0, 100, c.LoadTolerancePercent);
    Read(ini, "PositionToleranceMm", 0, 1000, c.PositionToleranceMm);
    Read(ini, "StableSpreadKg", 0.001, 100, c.StableSpreadKg);
    Read(ini, "AverageSeconds", 0.5, 60, c.AverageSeconds);
    Read(ini, "PlaceTimeoutSeconds", 2, 600, c.PlaceTimeoutSeconds);
    Read(ini, "OffsetMm", 1, 1000, c.OffsetMm);
    Read(ini, "EmptyLimitKg", 0.01, 50, c.EmptyLimitKg);
  } catch (...) {
    // After any exception both structs go back to defaults, so file values and defaults are never
    // mixed.
    sistem_my::Caught();
    h = THealthThresholds{};
    c = TCheckSettings{};
    return;
  }
  // A fault bound below its warning bound is taken as the warning bound.
  h.NoiseFault = std::max(h.NoiseFault, h.NoiseWarning);
  h.DriftFault = std::max(h.DriftFault, h.DriftWarning);
  h.ShareFault = std::max(h.ShareFault, h.ShareWarning);
}

}  // namespace diagnostics
