/*
 * Builds a device's full name from its product name, vendor and product IDs and trimmed serial
 * number, and matches names against the NameHID prefixes of NameHIDScalesArr, ignoring letter
 * case. Both lookups walk the table in order and stop at the first entry that fits. The reference
 * form of NameHIDScales_Find clears the entry when nothing fits, and the value form returns
 * whatever that leaves.
 */
#include "kvad_hid/device_names.h"

#include <cstdio>

#include "sistem_my/sistem_my.h"

namespace kvad_hid {
namespace {

// Upper-casing keeps the byte length of every letter it changes, so a
// prefix of the upper-cased texts is a prefix of the texts.
bool StartsWithIgnoringCase(std::string_view name, std::string_view prefix) {
  // A name shorter than the prefix cannot start with it, so it is rejected before any
  // upper-casing.
  if (name.size() < prefix.size()) return false;
  return sistem_my::UpperCase_RusLat(name.substr(0, prefix.size())) ==
         sistem_my::UpperCase_RusLat(prefix);
}

}  // namespace

std::string HidDeviceName(HidDevice& device) {
  try {
    char ids[40];
    // %.4X pads each ID to at least four upper-case hex digits, so ID 0x0C prints as 000C.
    std::snprintf(ids, sizeof ids, " (VID=%.4X PID=%.4X", static_cast<unsigned>(device.VendorID()),
                  static_cast<unsigned>(device.ProductID()));
    std::string name = device.ProductName() + ids;
    const std::string serial = device.SerialNumber();
    const std::string_view trimmed = sistem_my::Trim(serial);
    // A blank or all-space serial closes the bracket at once; otherwise the trimmed serial goes
    // inside it.
    name += trimmed.empty() ? std::string(")") : " Serial=" + std::string(trimmed) + ")";
    return std::string(sistem_my::Trim(name));
  } catch (...) {
    // Any exception from the device queries is reported through Caught and gives an empty name.
    sistem_my::Caught();
    return {};
  }
}

bool NameHIDScales_Find(std::string_view name, TNameHIDScales& entry) {
  for (const TNameHIDScales& e : NameHIDScalesArr) {
    if (StartsWithIgnoringCase(name, e.NameHID)) {
      entry = e;
      return true;
    }
  }
  NameHIDScales_Clear(entry);
  return false;
}

TNameHIDScales NameHIDScales_Find(std::string_view name) {
  TNameHIDScales entry;
  NameHIDScales_Find(name, entry);
  return entry;
}

bool NameHIDScales_Known(std::string_view name, bool only_enabled) {
  for (const TNameHIDScales& e : NameHIDScalesArr) {
    if (StartsWithIgnoringCase(name, e.NameHID) && (!only_enabled || e.Enabled)) return true;
  }
  return false;
}

}  // namespace kvad_hid
