// Output report length and report numbering from HID report descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kvad_hid/hidapi/hid_backend.h"
#include "kvad_hid/hidapi/report_descriptor.h"

namespace {

using kvad_hid::ParseReportDescriptor;
using kvad_hid::ReportLayout;
using Bytes = std::vector<uint8_t>;

// Joins descriptor pieces into one byte string.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Vendor page, application collection, 8-bit fields.
const Bytes kHead = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
const Bytes kEnd = {0xC0};
const Bytes kInput64 = {0x95, 0x40, 0x09, 0x01, 0x81, 0x02};
// Output(count) adds an output item of count fields, and ReportId(id) starts a numbered report.
// With kHead's 8-bit fields, Output(64) is a 64-byte output report.
Bytes Output(uint8_t count) { return {0x95, count, 0x09, 0x01, 0x91, 0x02}; }
Bytes ReportId(uint8_t id) { return {0x85, id}; }

struct Case {
  const char* what;
  Bytes descriptor;
  // std::nullopt means the descriptor must be rejected as malformed.
  std::optional<ReportLayout> expected;
};

// The expected length is the longest output report in bytes plus one ID byte. Items of one report
// add up, partial bytes round up, and input and feature items do not count. With no output report
// at all the length is 0, not 1. For numbered reports the longest one counts: 16 bytes plus the ID
// gives 17.
TEST(ParseReportDescriptor, GivesTheLongestOutputReportPlusItsIdByte) {
  const std::vector<Case> cases = {
      {"64-byte reports", Cat({kHead, kInput64, Output(64), kEnd}), ReportLayout{65, false}},
      {"32-byte output", Cat({kHead, kInput64, Output(32), kEnd}), ReportLayout{33, false}},
      {"two output items of one report",
       Cat({kHead, {0x75, 0x01, 0x95, 0x07, 0x91, 0x02, 0x95, 0x01, 0x91, 0x03}, {0x75, 0x08},
            Output(63), kEnd}),
       ReportLayout{65, false}},
      {"bits rounded up to a byte", Cat({kHead, {0x75, 0x01, 0x95, 0x03, 0x91, 0x02}, kEnd}),
       ReportLayout{2, false}},
      {"numbered reports, the longest counts",
       Cat({kHead, ReportId(1), Output(8), ReportId(2), Output(16), ReportId(3), kInput64, kEnd}),
       ReportLayout{17, true}},
      {"input only", Cat({kHead, kInput64, kEnd}), ReportLayout{0, false}},
      {"long item skipped", Cat({kHead, {0xFE, 0x03, 0x10, 0x91, 0x91, 0x91}, Output(64), kEnd}),
       ReportLayout{65, false}},
      {"push and pop", Cat({kHead, {0x95, 0x40, 0xA4, 0x95, 0x02, 0xB4, 0x91, 0x02}, kEnd}),
       ReportLayout{65, false}},
      {"4-byte item data", Cat({kHead, {0x97, 0x20, 0x00, 0x00, 0x00, 0x91, 0x02}, kEnd}),
       ReportLayout{33, false}},
      {"feature reports do not count", Cat({kHead, {0x95, 0x80, 0xB1, 0x02}, Output(8), kEnd}),
       ReportLayout{9, false}},
      // Malformed.
      {"empty", {}, std::nullopt},
      {"short item cut off", Cat({kHead, {0x95}}), std::nullopt},
      {"2-byte item cut off", Cat({kHead, {0x26, 0xFF}}), std::nullopt},
      {"long item cut off", Cat({kHead, {0xFE, 0x10, 0x00, 0x01, 0x02}}), std::nullopt},
      {"long item header cut off", {0xFE, 0x01}, std::nullopt},
      {"collection not closed", Cat({kHead, Output(64)}), std::nullopt},
      {"end without collection", Cat({kHead, Output(64), kEnd, kEnd}), std::nullopt},
      {"pop without push", Cat({kHead, {0xB4}, Output(64), kEnd}), std::nullopt},
      {"push not popped", Cat({kHead, {0xA4}, Output(64), kEnd}), std::nullopt},
      {"push too deep", Cat({kHead, {0xA4, 0xA4, 0xA4, 0xA4, 0xA4}, kEnd}), std::nullopt},
      {"report ID 0", Cat({kHead, ReportId(0), Output(8), kEnd}), std::nullopt},
      {"field size beyond 256 bits", Cat({kHead, {0x76, 0x01, 0x10}, Output(1), kEnd}), std::nullopt},
      {"count beyond 12288", Cat({kHead, {0x96, 0x01, 0x40}, {0x91, 0x02}, kEnd}), std::nullopt},
      {"report longer than 16 KiB",
       Cat({kHead, {0x76, 0x00, 0x01, 0x96, 0x00, 0x30, 0x91, 0x02}, kEnd}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseReportDescriptor(c.descriptor.data(), c.descriptor.size()), c.expected);
  }
}

TEST(ParseReportDescriptor, SurvivesRandomAndMutatedInput) {
  // The fixed seed makes every run parse the same 20000 inputs, so a failure can be reproduced.
  std::mt19937 rng(7);
  const Bytes base = Cat({kHead, ReportId(2), kInput64, Output(64), kEnd});
  for (int i = 0; i < 20000; ++i) {
    Bytes d;
    // Even rounds parse random bytes of up to 79. Odd rounds change three bytes of a valid
    // descriptor and then cut it to a random length, which may be zero.
    if (i % 2 == 0) {
      d.resize(rng() % 80);
      for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
    } else {
      d = base;
      for (int m = 0; m < 3; ++m) d[rng() % d.size()] = static_cast<uint8_t>(rng());
      d.resize(rng() % (d.size() + 1));
    }
    const auto layout = ParseReportDescriptor(d.data(), d.size());
    // The parser may accept or reject each input; only that it returns and that any accepted
    // length lies within 0 to kMaxReportLength is checked.
    if (layout) {
      EXPECT_GE(layout->output_report_length, 0);
      EXPECT_LE(layout->output_report_length, kvad_hid::kMaxReportLength);
    }
  }
}

TEST(HidrawReportLayout, ReadsTheDescriptorFromSysfsOrFallsBack) {
  const char* tmp = std::getenv("PLATECONF_TEST_TMP");
  // A fake sysfs tree goes under the test temp directory, or PLATECONF_TEST_TMP when set. The
  // run's random seed in the name keeps concurrent runs apart.
  const std::filesystem::path root =
      std::filesystem::path(tmp ? tmp : std::filesystem::temp_directory_path().string()) /
      ("sysfs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  const auto write = [&](const std::string& node, const Bytes& bytes) {
    const auto dir = root / "class" / "hidraw" / node / "device";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("hidraw3", Cat({kHead, ReportId(1), Output(8), ReportId(2), Output(16), kEnd}));
  write("hidraw4", Cat({kHead, Output(64)}));  // malformed
  write("hidraw5", Bytes(5000, 0x00));         // longer than any descriptor
  const std::string r = root.string();
  // Only a hidraw node with a well-formed descriptor gets its parsed layout. Malformed or
  // oversized descriptors, missing nodes, paths with "..", and names without a node number all
  // give the default layout.
  EXPECT_EQ(kvad_hid::HidrawReportLayout("/dev/hidraw3", r), (ReportLayout{17, true}));
  EXPECT_EQ(kvad_hid::HidrawReportLayout("/dev/hidraw4", r), ReportLayout{});
  EXPECT_EQ(kvad_hid::HidrawReportLayout("/dev/hidraw5", r), ReportLayout{});
  EXPECT_EQ(kvad_hid::HidrawReportLayout("/dev/hidraw9", r), ReportLayout{});  // missing
  EXPECT_EQ(kvad_hid::HidrawReportLayout("/dev/hidraw3/..", r), ReportLayout{});
  EXPECT_EQ(kvad_hid::HidrawReportLayout("hidraw", r), ReportLayout{});
  EXPECT_EQ(kvad_hid::HidrawReportLayout("/dev/hidrawX", r), ReportLayout{});
  // The fallback layout assumes 65-byte output reports.
  EXPECT_EQ(ReportLayout{}.output_report_length, 65);
  std::filesystem::remove_all(root);
}

TEST(WideToUtf8, ConvertsDeviceTexts) {
  // Non-ASCII device text is converted to UTF-8 intact, and a null pointer gives an empty string.
  EXPECT_EQ(kvad_hid::WideToUtf8(L"ToviKEY Весы €"), "ToviKEY Весы €");
  EXPECT_EQ(kvad_hid::WideToUtf8(nullptr), "");
}

}  // namespace
