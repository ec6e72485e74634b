// Records, command lines, output report packing, input report splitting and
// device names.
#include <gtest/gtest.h>

#include <functional>

#include "kvad_hid/device_names.h"
#include "kvad_hid/parser.h"
#include "kvad_test_support.h"

namespace kvad_test {
namespace {

// zero_parameter resets every field to the value of a default-constructed record, except
// podata.OP_old, which it sets to true. The last check shows that no other field differs from
// Tdate_kvad_parameter{}.
TEST(Records, InitialValues) {
  Tdate_kvad_parameter p;
  p.Xmin = 3;
  p.PAIRWriteErr = {4, 1.5, "Error"};
  p.podata.OP_old = false;
  zero_parameter(p);
  EXPECT_TRUE(p.podata.OP_old);
  EXPECT_EQ(p.Xmin, 0);
  EXPECT_EQ(p.PAIRWriteErr, TDateKvadParameterString{});
  EXPECT_EQ(p, Tdate_kvad_parameter{});

  TNameHIDScales e{"x", TypeHIDKVAD, true};
  // Clearing writes the placeholder name "NameHIDNone", not an empty string, and disables the
  // entry.
  NameHIDScales_Clear(e);
  EXPECT_EQ(e.NameHID, "NameHIDNone");
  EXPECT_EQ(e.TypeHID, TypeHIDNone);
  EXPECT_FALSE(e.Enabled);

  // A default-constructed command set already asks for read_data_start, with sensitivity 1 and
  // both SENS values at 100.
  TKVAD_data_Thread_commands c;
  EXPECT_TRUE(c.read_data_start);
  EXPECT_EQ(c.sensitivity, 1.0L);
  EXPECT_EQ(c.SENSX, 100);
  EXPECT_EQ(c.SENSY, 100);
}

// StrToTypeHID matches the whole text, ignoring case. Anything else, including a trailing space or
// the empty string, gives TypeHIDNone. TypeHIDToStr maps an out-of-range value such as 7 back to
// "TypeHIDNone".
TEST(Records, TypeHIDTexts) {
  EXPECT_EQ(StrToTypeHID("typehidtovikey"), TypeHIDToviKEY);
  EXPECT_EQ(StrToTypeHID("TYPEHIDKVAD"), TypeHIDKVAD);
  EXPECT_EQ(StrToTypeHID("TypeHIDUSB_RS232_Bridge"), TypeHIDUSB_RS232_Bridge);
  EXPECT_EQ(StrToTypeHID(""), TypeHIDNone);
  EXPECT_EQ(StrToTypeHID("TypeHIDNone"), TypeHIDNone);
  EXPECT_EQ(StrToTypeHID("TypeHIDKVAD "), TypeHIDNone);
  EXPECT_EQ(TypeHIDToStr(static_cast<TTypeHIDScales>(7)), "TypeHIDNone");
  EXPECT_EQ(TypeHIDToStr(TypeHIDUSB_RS232_Bridge), "TypeHIDUSB_RS232_Bridge");
}

TEST(Records, KnownDeviceTableDefaults) {
  NameHIDScalesArr.clear();
  // FillDefault fills the table only when it is empty and reports whether it did. The second call
  // therefore returns false and leaves the four entries alone.
  EXPECT_TRUE(NameHIDScalesArr_FillDefault());
  EXPECT_FALSE(NameHIDScalesArr_FillDefault());
  ASSERT_EQ(NameHIDScalesArr.size(), 4u);
  EXPECT_EQ(NameHIDScalesArr[1], (TNameHIDScales{"Tovi KVAD_01 HID", TypeHIDKVAD, true}));
  EXPECT_EQ(NameHIDScalesArr[3],
            (TNameHIDScales{"USB-RS232 Bridge", TypeHIDUSB_RS232_Bridge, false}));
}

// THistory keeps only the newest 1251 entries. Pushing N = 1 to 2000 drops the oldest 749 and
// leaves 750 to 2000 in order. Iteration, ToVector and clear act as they would on a plain
// container.
TEST(Records, HistoryKeepsNewest1251) {
  THistory<Tdate_kvad_ACP> h;
  for (int64_t i = 1; i <= 2000; ++i) h.push_back(Tdate_kvad_ACP{i, 0, 0, 0, 0, 0});
  ASSERT_EQ(h.size(), 1251u);
  EXPECT_EQ(h.front().N, 750);
  EXPECT_EQ(h.back().N, 2000);
  int64_t expect = 750;
  for (const auto& s : h) EXPECT_EQ(s.N, expect++);
  EXPECT_EQ(h.end() - h.begin(), 1251);
  EXPECT_EQ(h.ToVector().at(1).N, 751);
  h.clear();
  EXPECT_TRUE(h.empty());
  h.push_back(Tdate_kvad_ACP{9, 0, 0, 0, 0, 0});
  EXPECT_EQ(h.back().N, 9);
}

// The expectations agree with DataBuf[1] read as a signed byte for X, so 255 gives -1. For Y the
// signed byte in DataBuf[2] is negated: 128 (int8 -128) gives 128 and 5 gives -5. Buttons come
// from ButtonBuf bits but not in bit order, since bit 7 lands in Button[3].
TEST(Records, JoystickSampleFromReport) {
  TJoystickDataBuf_ r;
  r.DataBuf[1] = 255;
  r.DataBuf[2] = 128;
  r.ButtonBuf = 0x11;  // bits 0 and 4
  const TJoystickData d = JoystickDataFromBuf(r);
  EXPECT_EQ(d.X, -1);
  EXPECT_EQ(d.Y, 128);
  const std::array<bool, 8> buttons{true, false, false, false, true, false, false, false};
  EXPECT_EQ(d.Button, buttons);
  r.DataBuf[2] = 5;
  r.ButtonBuf = 0x80;  // bit 7 is button 3
  EXPECT_EQ(JoystickDataFromBuf(r).Y, -5);
  EXPECT_TRUE(JoystickDataFromBuf(r).Button[3]);
}

// ---- Command lines -------------------------------------------------------------

struct SenderCase {
  const char* name;
  std::function<void(HidDevice*)> send;
  std::string line;  // without CR
};

// Each sender must write exactly one output report, with report ID 0, carrying its line. MOMDIV
// keeps six decimals and the last eight digits with no sign, so -123.0000004 gives 23000000. OSETX
// and OSETY use four decimals with a sign: 123456.7 becomes 1234567000, of which 34567000 is kept.
// SENSX and SENSY use two decimals, and 99.999 rounds up to 10000.
TEST(Protocol, EverySenderWritesItsLine) {
  const std::vector<SenderCase> cases = {
      {"ADC", Com_ADC, "#0001E4"},
      {"WEIGHT", Com_WEIGHT, "$00WEIGHT4C"},
      {"ZERO", Com_ZERO, "$00ZEROC4"},
      {"GOJOY", Com_GOJOY, "$00GOJOY0C"},
      {"RDSERDATA", Com_RDSERDATA, "$00RDSERDATA1E"},
      {"VERS", Com_VERS, "$00VERSC4"},
      {"MOMDIV 0.5", [](HidDevice* d) { Com_MOMDIV(d, 0.5L); }, "MOMDIV00500000"},
      {"MOMDIV wraps", [](HidDevice* d) { Com_MOMDIV(d, -123.0000004L); }, "MOMDIV23000000"},
      {"OSETX -12.5", [](HidDevice* d) { Com_OSETX(d, -12.5L); }, "OSETX-00125000"},
      {"OSETX last digits", [](HidDevice* d) { Com_OSETX(d, 123456.7L); }, "OSETX+34567000"},
      {"OSETY 0", [](HidDevice* d) { Com_OSETY(d, 0); }, "OSETY-00000000"},
      {"SENSX 100", [](HidDevice* d) { Com_SENSX(d, 100); }, "SENSX+00010000"},
      {"SENSX carry", [](HidDevice* d) { Com_SENSX(d, 99.999L); }, "SENSX+00010000"},
      {"SENSY 0.05", [](HidDevice* d) { Com_SENSY(d, 0.05L); }, "SENSY+00000005"},
      {"SENSOSETREAD", Com_SENSOSETREAD, "SENSOSETREAD"},
      {"SENSOSETSAVE", Com_SENSOSETSAVE, "SENSOSETSAVE"},
      {"SENSOSETREST", Com_SENSOSETREST, "SENSOSETREST"},
      {"PAIR ?", Com_PAIRRead, "PAIR ?"},
      {"PAIR 7", [](HidDevice* d) { Com_PAIRWrite(d, 7); }, "PAIR 7 "},
      {"PAIR -3", [](HidDevice* d) { Com_PAIRWrite(d, -3); }, "PAIR -3 "},
  };
  for (const auto& c : cases) {
    FakeDevice dev;
    c.send(&dev);
    EXPECT_EQ(dev.Lines(), std::vector<std::string>{c.line}) << c.name;
    const auto reports = dev.Reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0][0], 0) << c.name;
    // Every sender must ignore a null device; the test passes as long as no call crashes.
    c.send(nullptr);  // no device: nothing happens
  }
}

TEST(Protocol, ValueEncodingAndHelpers) {
  // The expected sums agree with the low byte of the character codes, in hex. For "abc", 97+98+99
  // = 294 = 0x126, giving "26". "?00" sums to 0x9F and matches "9F" whatever the letter case.
  // "!00" sums to 0x81, so "8f" is refused.
  EXPECT_EQ(CheckSum("abc"), "26");
  EXPECT_TRUE(CheckSumOK("abc", "26"));
  EXPECT_FALSE(CheckSumOK("!00", "8f"));
  EXPECT_TRUE(CheckSumOK("?00", "9F"));
  // A trailing H after the digits is accepted (0x1F4 = 500). A bad digit inside the text, or empty
  // text, gives 0. Eight digits are read as a signed 32-bit value: 0xFFFFFC18 = 4294966296 -
  // 4294967296 = -1000.
  EXPECT_EQ(HexToInt("00001F4H"), 500);
  EXPECT_EQ(HexToInt("12G4"), 0);
  EXPECT_EQ(HexToInt("FFFFFC18"), -1000);
  EXPECT_EQ(HexToInt(""), 0);
  // Com_Value scales by ten to the given number of decimals and prints a sign and eight digits:
  // -12.5 × 10^4 = -125000. MOMDIV_Value uses six decimals and no sign, so 2.5 gives 2500000.
  EXPECT_EQ(Com_Value("OSETX", -12.5L, 4), "OSETX-00125000");
  EXPECT_EQ(MOMDIV_Value(2.5L), "02500000");
  // Halves round to even: 0.125 × 100 = 12.5 gives 12, and 37.5 gives 38.
  EXPECT_EQ(Com_Value("SENSX", 0.125L, 2), "SENSX+00000012");  // ties to even
  EXPECT_EQ(Com_Value("SENSX", 0.375L, 2), "SENSX+00000038");
  // The number in ADCFLT is the first argument times 256 plus the second, in five digits: 32 × 256
  // + 1 = 8193. A first argument of 256 is refused with an empty string.
  EXPECT_EQ(ADCFLT_Command(32, 1), "ADCFLT08193\r");
  EXPECT_EQ(ADCFLT_Command(256, 0), "");
  // The last character before 00 is the fourth argument written as one base-36 digit, 11 as B and
  // 35 as Z. A value of 36 is refused with an empty string.
  EXPECT_EQ(ADCTYP_Command(1, 1, 1, 11), "ADCTYPBF1B00\r");
  EXPECT_EQ(ADCTYP_Command(2, 2, 3, 35), "ADCTYPPI3Z00\r");
  EXPECT_EQ(ADCTYP_Command(1, 1, 0, 0), "");
  EXPECT_EQ(ADCTYP_Command(1, 1, 1, 36), "");
}

TEST(Protocol, CommandWithoutChecksumOrCR) {
  FakeDevice dev;
  // The two flags pick the suffixes: true,false appends only the checksum, and false,true appends
  // only the CR. Lines shows only the call that ends in a CR.
  HidComandWrite(&dev, DataComWrite{"$", "01", "X", "12"}, true, false);
  const auto r = dev.Reports();
  ASSERT_EQ(r.size(), 1u);
  // The text is read as a C string from byte 1, which relies on the zero padding after the text.
  const std::string sent(reinterpret_cast<const char*>(r[0].data() + 1));
  EXPECT_EQ(sent, "$01X12" + CheckSum("$01X12"));  // no CR
  dev.ClearLines();
  HidComandWrite(&dev, DataComWrite{"", "", "PAIR ", "3 "}, false, true);
  EXPECT_EQ(dev.Lines(), std::vector<std::string>{"PAIR 3 "});
}

// ---- Output reports ---------------------------------------------------------------

struct PackingCase {
  int report_length;
  size_t text_length;
  std::vector<size_t> per_report;  // characters in each report
};

// HidWriteText puts at most 60 characters in each report, or the report length minus one when that
// is smaller (33 gives 32, 2 gives 1). It pads each report with zeros to the full length behind
// byte 0, the report ID. So 130 characters in 65-byte reports go as 60+60+10.
TEST(Protocol, TextPackedIntoReports) {
  const std::vector<PackingCase> cases = {
      {65, 130, {60, 60, 10}},
      {65, 60, {60}},
      {65, 0, {}},
      {100, 130, {60, 60, 10}},  // longer reports still carry 60 characters
      {33, 70, {32, 32, 6}},
      {2, 3, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    FakeDevice dev;
    dev.report_length = c.report_length;
    std::string text(c.text_length, 'a');
    // Cycling letters make any dropped or reordered character show up in the final comparison.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
    // The leading '\0' is taken as the report ID character, not as text.
    HidWriteText(&dev, std::string(1, '\0') + text);
    const auto reports = dev.Reports();
    ASSERT_EQ(reports.size(), c.per_report.size()) << c.report_length << "/" << c.text_length;
    std::string carried;
    for (size_t i = 0; i < reports.size(); ++i) {
      const auto& r = reports[i];
      ASSERT_EQ(r.size(), static_cast<size_t>(c.report_length));
      EXPECT_EQ(r[0], 0);
      for (size_t p = 1; p < r.size(); ++p) {
        if (p <= c.per_report[i]) carried += static_cast<char>(r[p]);
        else EXPECT_EQ(r[p], 0) << "padding at " << p;
      }
    }
    EXPECT_EQ(carried, text);
  }
}

TEST(Protocol, ReportIdNonAsciiAndShortReports) {
  FakeDevice dev;
  HidWriteText(&dev, "Bx");
  ASSERT_EQ(dev.Reports().size(), 1u);
  // The first character becomes the report ID when it is a hex digit ("B" is 11) and 0 otherwise;
  // it is not sent as text.
  EXPECT_EQ(dev.Reports()[0][0], 11);  // "B" as a hex digit
  dev.ClearLines();
  HidWriteText(&dev, "zx");
  EXPECT_EQ(dev.Reports()[0][0], 0);  // not a hex digit

  dev.ClearLines();
  // Each non-ASCII character is one "?", whatever its encoded length.
  HidWriteText(&dev, std::string(1, '\0') + "a\xD0\x9F\xE2\x82\xAC\xF0\x9F\x98\x80z\x80\r");
  EXPECT_EQ(dev.Lines(), std::vector<std::string>{"a???z?"});

  dev.ClearLines();
  // Report lengths 1 and 0, and a null device, all end without a single report being written.
  dev.report_length = 1;  // no room for a character: nothing is written
  HidWriteText(&dev, std::string(1, '\0') + "abc");
  EXPECT_TRUE(dev.Reports().empty());
  dev.report_length = 0;
  HidWriteText(&dev, std::string(1, '\0') + "abc");
  EXPECT_TRUE(dev.Reports().empty());
  HidWriteText(nullptr, std::string(1, '\0') + "abc");
}

// All ceil(200/60) = 4 reports are still attempted when the device fails every write.
TEST(Protocol, FailedWriteLosesOnlyItsReport) {
  FakeDevice dev;
  dev.fail_writes = true;
  HidWriteText(&dev, std::string(1, '\0') + std::string(200, 'q'));
  EXPECT_EQ(dev.Reports().size(), 4u);
}

// At one character per report, 6000 characters would need 6000 reports; the writer stops at 5000.
TEST(Protocol, AtMost5000Reports) {
  FakeDevice dev;
  dev.report_length = 2;
  HidWriteText(&dev, std::string(1, '\0') + std::string(6000, 'q'));
  EXPECT_EQ(dev.Reports().size(), 5000u);
}

// ---- Input reports -------------------------------------------------------------------

TEST(Protocol, InputReportSplit) {
  // In a 64-byte report, bytes 0 to 8 fill the joystick DataBuf and byte 63 fills ButtonBuf. Zero
  // bytes between them give no platform text. ReceiverText keeps only the nonzero bytes, in order.
  uint8_t full[64] = {};
  for (int i = 0; i < 9; ++i) full[i] = static_cast<uint8_t>(i + 1);
  full[63] = 0xA5;
  HidInputReport r = SplitInputReport(full, 64);
  EXPECT_EQ(r.Joystick.DataBuf, (TJoystickDataBuf{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(r.Joystick.ButtonBuf, 0xA5);
  EXPECT_EQ(r.PlatformText, "");  // bytes 9 to 62 all zero
  EXPECT_EQ(r.ReceiverText, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\xA5"));

  // Text in 9 .. size-2: byte size-1 is not platform text.
  const uint8_t shortr[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 'a', 'b', 'c'};
  // In a 12-byte report only bytes 9 and 10 are platform text. ButtonBuf stays 0 even though the
  // last byte is 'c'.
  r = SplitInputReport(shortr, 12);
  EXPECT_EQ(r.PlatformText, "ab");
  EXPECT_EQ(r.Joystick.ButtonBuf, 0);
  r = SplitInputReport(shortr, 10);  // shorter than 11 bytes: no text
  EXPECT_EQ(r.PlatformText, "");
  // A 3-byte report fills only the first three DataBuf bytes and leaves the rest at zero.
  r = SplitInputReport(shortr, 3);
  EXPECT_EQ(r.Joystick.DataBuf, (TJoystickDataBuf{1, 2, 3, 0, 0, 0, 0, 0, 0}));

  uint8_t rx[64] = {'o', 'k', '\r'};
  r = SplitInputReport(rx, 64);
  EXPECT_EQ(r.ReceiverText, "ok\r");
  // A null buffer gives empty receiver text instead of a read.
  r = SplitInputReport(nullptr, 64);
  EXPECT_EQ(r.ReceiverText, "");
}

// ---- Device names ----------------------------------------------------------------------

TEST(DeviceNames, FullName) {
  FakeDevice dev;
  // The name is the product, then VID and PID as four uppercase hex digits, then Serial only when
  // it is not blank.
  EXPECT_EQ(HidDeviceName(dev), "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=0042)");
  dev.serial = "  ";
  dev.vendor = 0xabcd;
  dev.product_id = 0x12345 & 0xFFFF;
  EXPECT_EQ(HidDeviceName(dev), "Tovi KVAD_01 HID (VID=ABCD PID=2345)");
  dev.product = " ToviKEY";
  dev.serial = "";
  // Leading spaces in the product name are dropped.
  EXPECT_EQ(HidDeviceName(dev), "ToviKEY (VID=ABCD PID=2345)");
}

TEST(DeviceNames, KnownDeviceLookups) {
  NameHIDScalesArr = NameHIDScalesDefault();
  TNameHIDScales e;
  // Find matches when a table entry's name is a case-insensitive prefix of the given name, and
  // copies that entry out. With no match it returns false and resets the out entry.
  EXPECT_TRUE(NameHIDScales_Find("tOVI kvad_01 hid (VID=1A2B PID=000C)", e));
  EXPECT_EQ(e.NameHID, "Tovi KVAD_01 HID");
  EXPECT_TRUE(NameHIDScales_Find("TOVIKVAD", e));
  EXPECT_EQ(e.NameHID, "ToviKVAD");
  EXPECT_FALSE(NameHIDScales_Find("Tovi", e));  // shorter than every entry
  EXPECT_EQ(e, TNameHIDScales{});

  const std::string bridge = "USB-RS232 Bridge (VID=0001 PID=0002)";
  EXPECT_EQ(NameHIDScales_Find(bridge).TypeHID, TypeHIDUSB_RS232_Bridge);
  // The bridge entry is disabled. With true, only enabled entries count, so the bridge is refused;
  // with false it is accepted.
  EXPECT_FALSE(NameHIDScales_Known(bridge, true));
  EXPECT_TRUE(NameHIDScales_Known(bridge, false));
  // A later enabled entry still counts after a disabled match.
  NameHIDScalesArr.push_back({"usb-rs232", TypeHIDUSB_RS232_Bridge, true});
  EXPECT_TRUE(NameHIDScales_Known(bridge, true));
  // Russian letters compare ignoring case.
  NameHIDScalesArr.push_back({"Платформа ё", TypeHIDKVAD, true});
  // Case folding also covers Cyrillic letters. A name shorter than the entry ("ПЛАТФОРМ") cannot
  // match it.
  EXPECT_TRUE(NameHIDScales_Known("ПЛАТФОРМА Ё-2", true));
  EXPECT_FALSE(NameHIDScales_Known("ПЛАТФОРМ", true));
  // Restores the shared table so that later tests see the defaults.
  NameHIDScalesArr = NameHIDScalesDefault();
}

}  // namespace
}  // namespace kvad_test
