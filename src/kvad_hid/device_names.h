#pragma once
// Full device names and the known-device lookups.
#include <string>
#include <string_view>

#include "kvad_hid/hid_device.h"
#include "kvad_hid/records.h"

namespace kvad_hid {

// Product name + " (VID=%.4X PID=%.4X" + " Serial=%s)" or ")", trimmed:
// "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=0042)".
std::string HidDeviceName(HidDevice& device);

// The first entry of NameHIDScalesArr whose NameHID is a prefix of the name,
// ignoring letter case (Latin and Russian); Enabled does not matter. False
// and the empty value when none fits.
bool NameHIDScales_Find(std::string_view name, TNameHIDScales& entry);
TNameHIDScales NameHIDScales_Find(std::string_view name);

// Some entry is such a prefix of the name and, if only_enabled, enabled.
bool NameHIDScales_Known(std::string_view name, bool only_enabled);

}  // namespace kvad_hid
