/*
 * Parses a HID report descriptor item by item to find the output report length and whether reports
 * are numbered, and reads that descriptor for a hidraw node from sysfs. ParseReportDescriptor
 * tracks the current Report Size, Report Count and Report ID in a Globals record, which Push and
 * Pop save and restore. At each Output main item it adds size times count to a bit total kept per
 * ID. HidrawReportLayout turns the node name into a sysfs path, reads the raw bytes and falls back
 * to a default ReportLayout on any failure.
 */
#include "kvad_hid/hidapi/report_descriptor.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <vector>

#include "sistem_my/sistem_my.h"

namespace kvad_hid {
namespace {

// Item types and tags of the short items that matter here.
constexpr unsigned kMain = 0;
constexpr unsigned kGlobal = 1;
// Output and Report Count share tag 9, and Collection and Push share tag 0xA; the item type
// decides which one is meant.
constexpr unsigned kTagOutput = 0x9;
constexpr unsigned kTagCollection = 0xA;
constexpr unsigned kTagEndCollection = 0xC;
constexpr unsigned kTagReportSize = 0x7;
constexpr unsigned kTagReportId = 0x8;
constexpr unsigned kTagReportCount = 0x9;
constexpr unsigned kTagPush = 0xA;
constexpr unsigned kTagPop = 0xB;
constexpr uint8_t kLongItem = 0xFE;

// Limits the system's HID parser applies.
constexpr uint32_t kMaxReportSize = 256;     // bits of one field
constexpr uint32_t kMaxReportCount = 12288;  // fields of one item
constexpr size_t kMaxPush = 4;

// report_id 0 stands for unnumbered reports, so their Output bits are summed under key 0.
struct Globals {
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

}  // namespace

std::optional<ReportLayout> ParseReportDescriptor(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > kMaxReportDescriptorSize) return std::nullopt;
  Globals g;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> output_bits;  // per report ID
  bool numbered = false;
  size_t depth = 0;
  size_t pos = 0;
  while (pos < size) {
    const uint8_t prefix = data[pos];
    if (prefix == kLongItem) {  // data size, tag, data: nothing here uses it
      // A long item is 0xFE, a data length byte, a tag byte, then the data, so a length of 2 takes
      // 5 bytes.
      if (size - pos < 3) return std::nullopt;
      const size_t length = data[pos + 1];
      if (size - pos - 3 < length) return std::nullopt;
      pos += 3 + length;
      continue;
    }
    static constexpr std::array<size_t, 4> kSizes = {0, 1, 2, 4};
    // The low two bits select 0, 1, 2 or 4 data bytes, and pos < size keeps size - pos - 1 from
    // underflowing. For 0x75 0x08 the size code is 1, the type is (0x75 >> 2) & 3 = 1 (global) and
    // the tag is 7, so Report Size becomes 8.
    const size_t length = kSizes[prefix & 0x3];
    if (size - pos - 1 < length) return std::nullopt;
    uint32_t value = 0;
    // Data is little-endian: the bytes FF 00 give 255.
    for (size_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(data[pos + 1 + i]) << (8 * i);
    const unsigned type = (prefix >> 2) & 0x3;
    const unsigned tag = prefix >> 4;
    pos += 1 + length;

    if (type == kGlobal) {
      switch (tag) {
        case kTagReportSize:
          if (value > kMaxReportSize) return std::nullopt;
          g.report_size = value;
          break;
        case kTagReportCount:
          if (value > kMaxReportCount) return std::nullopt;
          g.report_count = value;
          break;
        case kTagReportId:
          // IDs are one byte and 0 is excluded. Any Report ID item makes the layout numbered, even
          // when no Output item uses it.
          if (value == 0 || value > 255) return std::nullopt;
          g.report_id = value;
          numbered = true;
          break;
        case kTagPush:
          // Push saves a copy of all three globals, and at most four can be nested.
          if (stack.size() >= kMaxPush) return std::nullopt;
          stack.push_back(g);
          break;
        case kTagPop:
          if (stack.empty()) return std::nullopt;
          g = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    } else if (type == kMain) {
      switch (tag) {
        case kTagOutput: {
          // Sums every Output item of the same ID: Report Size 8 with Count 63 under ID 0 gives
          // 504 bits.
          uint64_t& bits = output_bits[g.report_id];
          bits += static_cast<uint64_t>(g.report_size) * g.report_count;
          // Checked at each item, so a total never passes 131072 bits and the later conversion to
          // int stays in range.
          if (bits > static_cast<uint64_t>(kMaxReportLength) * 8) return std::nullopt;
          break;
        }
        case kTagCollection:
          ++depth;
          break;
        case kTagEndCollection:
          if (depth == 0) return std::nullopt;
          --depth;
          break;
        default:
          break;
      }
    }
  }
  if (depth != 0 || !stack.empty()) return std::nullopt;

  ReportLayout layout;
  layout.numbered_reports = numbered;
  uint64_t longest = 0;
  // Each ID's bits are rounded up to whole bytes: 504 bits give 63 bytes and 505 give 64.
  for (const auto& [id, bits] : output_bits) longest = std::max(longest, (bits + 7) / 8);
  // The report ID byte is added whether or not reports are numbered, so the 63-byte example gives
  // 64.
  layout.output_report_length = output_bits.empty() ? 0 : static_cast<int>(longest) + 1;
  // A report of exactly 16384 data bytes becomes 16385 and is rejected.
  if (layout.output_report_length > kMaxReportLength) return std::nullopt;
  return layout;
}

ReportLayout HidrawReportLayout(std::string_view devnode, const std::string& sysfs_root) {
  const size_t slash = devnode.find_last_of('/');
  // Only the last path component is checked. It must be hidraw followed by at least one digit, so
  // "hidraw" alone or "hidrawX" gives the default.
  const std::string_view node = slash == std::string_view::npos ? devnode : devnode.substr(slash + 1);
  constexpr std::string_view kPrefix = "hidraw";
  if (node.size() <= kPrefix.size() || node.substr(0, kPrefix.size()) != kPrefix ||
      !std::all_of(node.begin() + kPrefix.size(), node.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  try {
    std::ifstream file(sistem_my::PathFromUtf8(sysfs_root + "/class/hidraw/" + std::string(node) +
                                               "/device/report_descriptor"),
                       std::ios::binary);
    if (!file) return {};
    // One byte more than the limit is read, so an oversized descriptor reaches the parser at 4097
    // bytes and is rejected rather than silently cut.
    std::vector<char> bytes(kMaxReportDescriptorSize + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<size_t>(file.gcount());
    const auto layout = ParseReportDescriptor(reinterpret_cast<const uint8_t*>(bytes.data()), got);
    return layout ? *layout : ReportLayout{};
  } catch (...) {
    sistem_my::Caught();
    return {};
  }
}

}  // namespace kvad_hid
