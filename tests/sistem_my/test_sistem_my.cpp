// Ticks, number parsing and formatting, upper case, hexadecimal text, UTF-16
// file creation, dialog texts and the language-code table, each under a comma
// and a point locale where the decimal mark matters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "sistem_my/clock.h"
#include "sistem_my/locale.h"
#include "sistem_my/show_my_dialog.h"
#include "sistem_my/paths.h"
#include "sistem_my/sistem_my.h"

namespace {
using namespace sistem_my;
namespace fs = std::filesystem;

// Parameterized on the decimal mark. SetUp saves the current locale and installs one whose only
// set field is decimal_mark. TearDown restores the saved locale, so later tests keep theirs.
class Marks : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    saved_ = Locale();
    LocaleInfo info;
    info.decimal_mark = GetParam();
    SetLocale(info);
  }
  void TearDown() override { SetLocale(saved_); }
  // The expected text with "," standing for the locale's mark.
  static std::string M(std::string s) {
    for (char& c : s)
      if (c == ',') c = GetParam();
    return s;
  }
  LocaleInfo saved_;
};

// Names the two instances Comma and Point, so a failure shows which mark was set.
INSTANTIATE_TEST_SUITE_P(CommaAndPoint, Marks, ::testing::Values(',', '.'),
                         [](const auto& info) { return info.param == ',' ? "Comma" : "Point"; });

// Either '.' or ',' is accepted as the mark whatever the locale. Surrounding spaces, a sign and an
// exponent are also accepted. On bad text StrToFloatDef_MY returns the default, while
// StrToFloat_MY throws std::invalid_argument.
TEST_P(Marks, ParsingAcceptsEitherMark) {
  struct Case { const char* text; long double expected; };
  const Case ok[] = {{"1.5", 1.5L}, {"1,5", 1.5L}, {" -2,25 ", -2.25L}, {"+3", 3},
                     {"1,5E-3", 0.0015L}, {"2e2", 200}, {".5", 0.5L}, {"55,5", 55.5L}};
  for (const Case& c : ok) {
    EXPECT_EQ(StrToFloatDef_MY(c.text, -1), c.expected) << c.text;
    EXPECT_EQ(StrToFloat_MY(c.text), c.expected) << c.text;
  }
  // Rejected: two marks, a missing mantissa or exponent digits, a bare sign, infinities, NaN, hex,
  // inner spaces, and "1e99999", which is too large to represent.
  for (const char* bad : {"", "1.5.2", "1,5,2", "abc", "1e", "e5", "-", "inf", "nan", "0x10", "1 5",
                          "1e99999"}) {
    EXPECT_EQ(StrToFloatDef_MY(bad, 7), 7) << bad;
    EXPECT_THROW(StrToFloat_MY(bad), std::invalid_argument) << bad;
  }
}

// FloatToStr_MY writes up to 15 significant digits without an exponent, so 123456789012345 stays
// plain. 1234567890123456 is rounded to 15 digits and written with "E15", the exponent having no
// plus sign or leading zeros. FloatToStr_NoExp never uses an exponent.
TEST_P(Marks, GeneralAndPlainFormats) {
  EXPECT_EQ(FloatToStr_MY(0.5), M("0,5"));
  EXPECT_EQ(FloatToStr_MY(100), "100");
  EXPECT_EQ(FloatToStr_MY(55.5), M("55,5"));
  EXPECT_EQ(FloatToStr_MY(0.1), M("0,1"));
  EXPECT_EQ(FloatToStr_MY(1e20L), "1E20");
  EXPECT_EQ(FloatToStr_MY(-1.5e-7L), M("-1,5E-7"));
  EXPECT_EQ(FloatToStr_MY(123456789012345.0L), "123456789012345");
  EXPECT_EQ(FloatToStr_MY(1234567890123456.0L), M("1,23456789012346E15"));
  EXPECT_EQ(FloatToStr_NoExp(0.000015L), M("0,000015"));
  EXPECT_EQ(FloatToStr_NoExp(1.5e-7L), M("0,00000015"));
  EXPECT_EQ(FloatToStr_NoExp(-1e20L), "-1" + std::string(20, '0'));
  EXPECT_EQ(FloatToStr_NoExp(1.2e20L), "12" + std::string(19, '0'));
  // Negative zero is written without its sign.
  EXPECT_EQ(FloatToStr_NoExp(-0.0L), "0");
}

// The decimal count is the size of digits in the shown cases: -3 gives 12,500 and 2 gives 0.50.
// Ties round to even: 12.5 gives 12, 13.5 gives 14, and 7.25 gives 7,2. width zero-pads the
// integer part after the sign: -3.14159 with width 4 gives -0003.14.
TEST_P(Marks, FormattedNumbers) {
  struct Case { int digits, width; char mark; long double value; const char* expected; };
  const Case cases[] = {
      {-3, 0, ' ', 12.5L, "12,500"},  {0, 0, ' ', 12.5L, "12"},   {0, 0, ' ', 13.5L, "14"},
      {-2, 4, '.', -3.14159L, "-0003.14"}, {2, 0, '.', 0.5L, "0.50"}, {-3, 0, ' ', 2, "2,000"},
      {-3, 0, ',', 2, "2,000"},       {-1, 3, ' ', 7.25L, "007,2"}, {0, 3, ' ', -5, "-005"},
      {-3, 0, ' ', 0.0001L, "0,000"}, {-2, 0, '.', 1e20L, "100000000000000000000.00"},
  };
  for (const Case& c : cases) {
    std::string expected = c.expected;
    // A mark given as "." or "," is used as given; otherwise the locale's.
    if (c.mark != '.' && c.mark != ',') expected = M(expected);
    EXPECT_EQ(FloatToStr_Format(c.digits, c.width, c.mark, c.value), expected)
        << c.digits << " " << c.width << " '" << c.mark << "' " << static_cast<double>(c.value);
  }
}

// Decimal text may carry a sign and spaces, and hex may start with "$" or "0x". Overflow,
// fractions, empty text and trailing junk all give the default 99. Hex wraps into int32, so
// "$FFFFFFFF" is -1.
TEST(Numbers, IntegersAndHex) {
  struct Case { const char* text; int32_t expected; };
  const Case ints[] = {{"12", 12}, {" -7 ", -7}, {"+5", 5}, {"$FF", 255}, {"0x10", 16},
                       {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
                       {"2147483648", 99}, {"1.5", 99}, {"", 99}, {"12a", 99}, {"$FFFFFFFF", -1}};
  for (const Case& c : ints) EXPECT_EQ(StrToIntDef_MY(c.text, 99), c.expected) << c.text;
  // HexToInt_MY allows one trailing H and gives 0 on any bad character, on empty text and on "H"
  // alone. Only the low 32 bits are kept, so "100000001" gives 1.
  const Case hex[] = {{"ff", 255}, {"0FFH", 255}, {"1fh", 31}, {"12G4", 0}, {"", 0},
                      {"H", 0}, {"FFFFFFFF", -1}, {"100000001", 1}, {"ф1", 0}};
  for (const Case& c : hex) EXPECT_EQ(HexToInt_MY(c.text), c.expected) << c.text;
}

// Only Latin and Russian letters are raised. Other alphabets, digits, and invalid or cut-off UTF-8
// bytes pass through unchanged.
TEST(Texts, UpperCaseLatinAndRussianOnly) {
  EXPECT_EQ(UpperCase_RusLat("abc ёж x"), "ABC ЁЖ X");
  // Each alphabet string holds its lower-case letters followed by their capitals. Upper-casing the
  // first half must therefore reproduce the second; the Russian one is halved by byte length.
  EXPECT_EQ(UpperCase_RusLat(Alphabet_Latin.substr(0, 26)), Alphabet_Latin.substr(26));
  const std::string_view ru = Alphabet_Russian;
  EXPECT_EQ(UpperCase_RusLat(ru.substr(0, ru.size() / 2)), ru.substr(ru.size() / 2));
  // Digits, other alphabets (Ukrainian і, Greek α, German ß) and bad bytes stay.
  EXPECT_EQ(UpperCase_RusLat("12 іα ß"), "12 іα ß");
  EXPECT_EQ(UpperCase_RusLat("a\xFF\xD0z\xD1"), "A\xFF\xD0Z\xD1");
}

// The day count is multiplied by 86,400,000 ms per day and rounded to nearest, ties to even. NaN
// gives 0, and values beyond int64 saturate at INT64_MAX.
TEST(Dates, DateTimeToMsRoundsTiesToEven) {
  EXPECT_EQ(DateTimeToMs(1.0), 86400000);
  EXPECT_EQ(DateTimeToMs(-0.5), -43200000);
  EXPECT_EQ(DateTimeToMs(0.5 / 86400000.0), 0);  // 0.5 ms: tie to even
  EXPECT_EQ(DateTimeToMs(0.7 / 86400000.0), 1);
  EXPECT_EQ(DateTimeToMs(std::nan("")), 0);
  EXPECT_EQ(DateTimeToMs(1e300), INT64_MAX);
}

// `last` carries the caller's previous 64-bit reading, so the fake 32-bit counter falling back is
// taken as one wrap. 0xFFFFFF00 plus 0x200 reads 0x100, and the result is 0x1_0000_0100.
TEST(Ticks, WrapIsCountedAcrossReadings) {
  FakeClock fake(0xFFFFFF00u);
  SetClock(&fake);
  int64_t last = 0;
  const int64_t start = GetTickCount64MY(last);
  EXPECT_EQ(start, 0xFFFFFF00);
  fake.advance(0x200);  // wraps
  EXPECT_EQ(GetTickCount64MY(last), start + 0x200);
  // The low word moves from 0x100 to 0xFF, lower again, so one more wrap is counted and the full
  // advance is added.
  fake.advance(0xFFFFFFFFu);  // almost a whole turn, wraps again
  EXPECT_EQ(GetTickCount64MY(last), start + 0x200 + 0xFFFFFFFF);
  // TickDiff returns uint32, so a true gap of 0x1_0000_01FF comes back as 0x1FF.
  EXPECT_EQ(TickDiff(last, start), static_cast<uint32_t>(0x200 + 0xFFFFFFFFu));
  // Puts back the real clock for the tests that follow.
  SetClock(nullptr);

  // sistem_my_Start creates the global list with one item whose Last is 0. sistem_my_Stop clears
  // it again.
  sistem_my_Start();
  ASSERT_TRUE(GetTickCount64MY_list);
  EXPECT_EQ(GetTickCount64MY_list->items.size(), 1u);
  EXPECT_EQ(GetTickCount64MY_list->items[0]->Last(), 0);
  sistem_my_Stop();
  EXPECT_FALSE(GetTickCount64MY_list);
}

// A new file gets only the FF FE byte-order mark, and the call returns true. An existing file is
// left as it is and false is returned; a missing folder and an empty name also return false.
TEST(Files, CreateFileUnicodeOnlyCreates) {
  // A random suffix keeps separate runs from sharing a folder.
  const fs::path dir = fs::temp_directory_path() / ("sistem_my_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string name = PathToUtf8(dir / "Файл.ini");
  EXPECT_TRUE(CreateFile_Unicode(name));
  std::ifstream in(PathFromUtf8(name), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "\xFF\xFE");
  {
    std::ofstream out(PathFromUtf8(name), std::ios::binary);
    out << "keep";
  }
  EXPECT_FALSE(CreateFile_Unicode(name));
  std::ifstream again(PathFromUtf8(name), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "keep");
  EXPECT_FALSE(CreateFile_Unicode(PathToUtf8(dir / "missing" / "x.ini")));
  EXPECT_FALSE(CreateFile_Unicode(""));
  in.close();  // Windows removes no open file
  again.close();
  fs::remove_all(dir);
}

// Windows paths, verbatim ("\\?\") and network ones included, keep every
// character, the prefix too; nothing in a name is read as a query or a host.
TEST(Files, SqliteFileUriKeepsThePathWhole) {
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/a/plateconf.db", "file:///home/a/plateconf.db"},
      {"//srv/share/plateconf.db", "file:////srv/share/plateconf.db"},
      {"data/plateconf.db", "file:data/plateconf.db"},
      {"/a b/?#%&=.db", "file:///a%20b/%3F%23%25%26%3D.db"},
      {"/\xd0\x94/x.db", "file:///%D0%94/x.db"},
      {R"(C:\Users\a\plateconf.db)", "file:C:%5CUsers%5Ca%5Cplateconf.db"},
      {R"(\\?\C:\Users\a\plateconf.db)", "file:%5C%5C%3F%5CC:%5CUsers%5Ca%5Cplateconf.db"},
      {R"(\\?\UNC\server\share\plateconf.db)", "file:%5C%5C%3F%5CUNC%5Cserver%5Cshare%5Cplateconf.db"},
      {R"(\\server\share\plateconf.db)", "file:%5C%5Cserver%5Cshare%5Cplateconf.db"},
      {"", "file:"},
  };
  for (const auto& c : cases) EXPECT_EQ(sistem_my::SqliteFileUri(c.path), c.uri) << c.path;
}

// Verbatim names are never made absolute or normal: no current drive put
// before them, no "\\?\" turned into "\?\", no ".." taken away.
TEST(Files, VerbatimFoldersStayAsNamed) {
  // Names starting "\\?\" or "\\.\", in either slash form, are verbatim; plain UNC, drive and
  // POSIX names are not, and neither is a bare "\\?". AbsoluteFolder returns verbatim names
  // unchanged and makes every other one absolute.
  const struct {
    const char* name;
    bool verbatim;
  } cases[] = {
      {R"(\\?\C:\Users\a\plateconf)", true},
      {R"(\\?\UNC\server\share\plateconf)", true},
      {R"(\\?\C:\a\..\b)", true},
      {"//?/C:/Users/a", true},
      {R"(\\.\COM3)", true},
      {R"(\\server\share\plateconf)", false},
      {R"(C:\Users\a)", false},
      {"/home/a/../b", false},
      {"data", false},
      {R"(\\?)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sistem_my::IsVerbatimPath(c.name), c.verbatim);
    if (c.verbatim) {
      EXPECT_EQ(sistem_my::PathToUtf8(sistem_my::AbsoluteFolder(c.name)),
                sistem_my::PathToUtf8(sistem_my::PathFromUtf8(c.name)));
    } else {
      EXPECT_TRUE(sistem_my::AbsoluteFolder(c.name).is_absolute());
    }
  }
#ifndef _WIN32
  // Off Windows, AbsoluteFolder also folds "..".
  EXPECT_EQ(sistem_my::AbsoluteFolder("/home/a/../b"), fs::path("/home/b"));
#endif
}

// A language and region map to a three-letter code; a codeset or @modifier is ignored, and '-' and
// '_' are both accepted. A bare "ru" takes a default. C, POSIX, empty names, unknown languages and
// unknown regions of a known language give "".
TEST(Locale, LanguageCodes) {
  struct Case { const char* name; const char* code; };
  const Case cases[] = {{"ru_RU", "RUS"}, {"ru_RU.UTF-8", "RUS"}, {"en_US", "ENU"},
                        {"en-GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"de_DE@euro", "DEU"},
                        {"fr_FR", "FRA"}, {"es_ES", "ESN"}, {"uk_UA", "UKR"}, {"ru", "RUS"},
                        {"zh_TW", "CHT"}, {"C", ""}, {"POSIX", ""}, {"", ""}, {"xx_YY", ""},
                        {"ru_XX", ""}};
  for (const Case& c : cases) EXPECT_EQ(LanguageCodeFromLocaleName(c.name), c.code) << c.name;
}

// Captions and button texts passed empty keep their English defaults. ShowMyDialog_Clear restores
// all of them and runs again at the end, so other tests start from the defaults.
TEST(Dialogs, CaptionsButtonsAndLayouts) {
  ShowMyDialog_Clear();
  EXPECT_EQ(ShowMyDialog_Caption(mtError), "Error");  // before any load
  SetMyDialogCaptions("Предупреждение", "", "Информация", "Подтверждение", "");
  EXPECT_EQ(ShowMyDialog_var.Error_s, "Error");
  EXPECT_EQ(ShowMyDialog_var.Custom_s, "Custom");
  EXPECT_EQ(ShowMyDialog_Caption(mtWarning), "Предупреждение");
  EXPECT_EQ(ShowMyDialog_Caption(17), "Информация");
  // Custom dialogs borrow the information icon.
  EXPECT_EQ(ShowMyDialog_IconKind(mtCustom), mtInformation);
  SetMyDialogButtons("Да", "", "", "", "", "", "", "", "", "", "", "");
  EXPECT_EQ(ShowMyDialog_ButtonText(mbYes), "Да");
  EXPECT_EQ(ShowMyDialog_ButtonText(mbNoToAll), "No to All");

  // Each supported button set gets its own layout number, 0 to 5 here. Unsupported sets, the empty
  // set included, give -1.
  EXPECT_EQ(ShowMyDialog_Layout({mbOK}), 0);
  EXPECT_EQ(ShowMyDialog_Layout({mbCancel, mbOK}), 1);
  EXPECT_EQ(ShowMyDialog_Layout({mbAbort, mbRetry, mbIgnore}), 2);
  EXPECT_EQ(ShowMyDialog_Layout({mbYes, mbNo, mbCancel}), 3);
  EXPECT_EQ(ShowMyDialog_Layout({mbYes, mbNo}), 4);
  EXPECT_EQ(ShowMyDialog_Layout({mbRetry, mbCancel}), 5);
  EXPECT_EQ(ShowMyDialog_Layout({mbOK, mbHelp}), -1);
  EXPECT_EQ(ShowMyDialog_Layout({}), -1);
  EXPECT_EQ(ShowMyDialog_Layout({mbYes}), -1);
  ShowMyDialog_Clear();
}

}  // namespace
