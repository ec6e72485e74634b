#pragma once
// The output report length and report numbering from a HID report
// descriptor, as the system's HID capabilities would give them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvad_hid/hidapi/hid_backend.h"

namespace kvad_hid {

// Longest report descriptor a device may have, and longest report.
constexpr size_t kMaxReportDescriptorSize = 4096;
constexpr int kMaxReportLength = 16384;

// Output report length: the bits of every Output item of a report (Report
// Size x Report Count) summed per report ID, in whole bytes, the longest
// report, plus the report ID byte; 0 without Output items. nullopt for a
// malformed descriptor: empty, truncated item, unbalanced collections or
// Push/Pop, report ID 0, sizes or counts beyond what HID allows.
std::optional<ReportLayout> ParseReportDescriptor(const uint8_t* data, size_t size);

// Layout of a hidraw node ("/dev/hidraw3") from
// <sysfs_root>/class/hidraw/hidraw3/device/report_descriptor; the default
// layout when the node name is not hidrawN or the descriptor cannot be read
// or parsed.
ReportLayout HidrawReportLayout(std::string_view devnode, const std::string& sysfs_root = "/sys");

#ifdef _WIN32
// Layout of a device path hidapi listed on Windows, from the system's HID
// capabilities; the default layout when they cannot be read.
ReportLayout WindowsReportLayout(const std::string& path);
#endif

}  // namespace kvad_hid
