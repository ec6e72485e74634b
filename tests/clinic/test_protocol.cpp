// Protocol files: the shipped ones, and what a bad file gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../general_var/temp_folder.h"
#include "clinic/protocol.h"
#include "sistem_my/sistem_my.h"

namespace {

using namespace clinic;
using ::testing::HasSubstr;

TEST(Protocol, TheShippedProtocolsRead) {
  std::vector<std::string> problems;
  const std::vector<Protocol> all = LoadProtocols({PLATECONF_PROTOCOLS}, &problems);
  // The stream after the expectation is built only when the expectation fails, so front() is never
  // called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  // Four protocols ship in the PLATECONF_PROTOCOLS folder, and each one is looked up by name
  // below.
  ASSERT_EQ(all.size(), 4u);
  const Protocol* romberg = FindProtocol(all, "romberg");
  ASSERT_NE(romberg, nullptr);
  ASSERT_EQ(romberg->conditions.size(), 2u);
  EXPECT_FALSE(romberg->conditions[0].eyes_closed);
  EXPECT_TRUE(romberg->conditions[1].eyes_closed);
  EXPECT_EQ(romberg->conditions[0].seconds, 30);
  const Protocol* mctsib = FindProtocol(all, "mctsib");
  ASSERT_NE(mctsib, nullptr);
  ASSERT_EQ(mctsib->conditions.size(), 4u);
  EXPECT_TRUE(mctsib->conditions[3].foam && mctsib->conditions[3].eyes_closed);
  EXPECT_EQ(mctsib->conditions[3].attempts, 3);
  const Protocol* los = FindProtocol(all, "los");
  ASSERT_NE(los, nullptr);
  EXPECT_EQ(los->conditions[0].task, Task::kLos);
  // Worked: 2 + 8 × (6 + 3) = 74 s, which matches the 9 s between target starts that the measures
  // tests see.
  EXPECT_EQ(TrialSeconds(los->conditions[0]), 2 + 8 * (6 + 3));
  EXPECT_EQ(FindProtocol(all, "symmetry")->summary, "symmetry");
}

TEST(Protocol, BadFilesAreRefusedWithTheLine) {
  const std::string head = "[protocol]\nname = p\n[condition]\nname = c\n";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "no name"},
      {"name = p\n", "line 1: [protocol] must come first"},
      {"[protocol]\nname = ../etc\n[condition]\nname = c\n", "line 2: a name is"},
      {"[protocol]\nname = P\n", "line 2: a name is"},
      {"[protocol]\nname = p\n", "no condition"},
      {head + "attempts = 0\n", "line 5: attempts must be"},
      {head + "attempts = 2.5\n", "line 5: attempts must be"},
      {head + "seconds = 1e9\n", "line 5: seconds must be"},
      {head + "seconds = nan\n", "line 5: seconds must be"},
      {head + "eyes = shut\n", "line 5: eyes must be"},
      {head + "surface = sand\n", "line 5: surface must be"},
      {head + "measures = mean_velocity, rm -rf\n", "line 5: unknown measure rm -rf"},
      {head + "colour = red\n", "line 5: unknown key colour"},
      {head + "name = d\n", "line 5: repeated key name"},
      {head + "[condition]\nname = c\n", "two conditions are named c"},
      {head + "title = a\tb\n", "line 5: bad value for title"},
      {head + "[section]\n", "line 5: unknown section"},
      {"[protocol]\nname = p\nsummary = best\n", "line 3: summary must be"},
      {std::string(70000, '#'), "larger than 64 KiB"},
      // cp1251 "Проба" in a title: refused, not shown as U+FFFD in one place and raw bytes in another.
      {"[protocol]\nname = p\ntitle = \xCF\xF0\xEE\xE1\xE0\n[condition]\nname = c\n", "line 3: not UTF-8"},
      {head + "# \xFF\n", "line 5: not UTF-8"},
      // Timings the measures cannot use.
      {head + "task = los\nlead_seconds = 0\n", "line 6: lead_seconds of a limits-of-stability condition"},
      {head + "lead_seconds = 0,2\ntask = los\n", "line 5: lead_seconds of a limits-of-stability condition"},
  };
  for (const auto& c : cases) {
    Protocol p;
    std::string error;
    // Only a substring is compared, so the messages may go on past the expected text.
    EXPECT_FALSE(ParseProtocol(c.text, p, error)) << c.text.substr(0, 80);
    EXPECT_THAT(error, HasSubstr(c.error)) << c.text.substr(0, 80);
  }
  // Seventeen conditions.
  std::string many = "[protocol]\nname = p\n";
  // Seventeen conditions with distinct names, one more than the limit the error names.
  for (int i = 0; i < 17; ++i) many += "[condition]\nname = c" + std::to_string(i) + "\n";
  Protocol p;
  std::string error;
  EXPECT_FALSE(ParseProtocol(many, p, error));
  EXPECT_THAT(error, HasSubstr("more than 16"));
}

// Folders are read in the order given, and a file whose protocol name is already taken is skipped
// and reported, so a user folder cannot replace a shipped protocol.
TEST(Protocol, FilesLeftOutForTheirNameAreNamed) {
  test_util::TempFolder user;
  const std::string dir = sistem_my::PathToUtf8(user.path());
  const auto write = [&](const char* name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so each file is
    // complete before LoadProtocols reads the folder.
    std::ofstream(user.path() / name, std::ios::binary) << text;
  };
  write("romberg.protocol", "[protocol]\nname = romberg\n[condition]\nname = mine\n");
  write("UPPER.PROTOCOL", "[protocol]\nname = upper\n[condition]\nname = c\n");
  // A lead_seconds of 0.5 on a limits-of-stability condition is accepted, in contrast to the 0
  // refused in the previous test.
  write("ok.protocol", "[protocol]\nname = ok\n[condition]\nname = c\ntask = los\nlead_seconds = 0.5\n");
  std::vector<std::string> problems;
  const std::vector<Protocol> all = LoadProtocols({PLATECONF_PROTOCOLS, dir}, &problems);
  // Worked: four shipped protocols plus ok make 5, while the clashing romberg and the refused
  // upper add none.
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(FindProtocol(all, "romberg")->conditions[0].name, "eyes-open");  // the shipped one
  // Problems are listed in the order shown, so the checks below rely on that order.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_THAT(problems[0], HasSubstr("romberg.protocol: not used, the protocol romberg comes from"));
  EXPECT_THAT(problems[1], HasSubstr("UPPER.PROTOCOL: not read"));
  EXPECT_EQ(FindProtocol(all, "upper"), nullptr);
}

TEST(Protocol, DefaultsAndCommaDecimals) {
  Protocol p;
  std::string error;
  // The text starts with a byte-order mark and a comment line, uses CRLF line ends, and writes a
  // decimal with a comma.
  ASSERT_TRUE(ParseProtocol("\xEF\xBB\xBF# mine\r\n[protocol]\r\nname = mine\r\n[condition]\r\nname = a\r\n"
                            "seconds = 12,5\r\nfixation_m = 2\r\n",
                            p, error))
      << error;
  // With no title given, the protocol and the condition both take their names as titles.
  EXPECT_EQ(p.title, "mine");
  EXPECT_EQ(p.conditions[0].title, "a");
  // "12,5" is read as 12.5, so a comma works as a decimal separator.
  EXPECT_EQ(p.conditions[0].seconds, 12.5);
  EXPECT_EQ(p.conditions[0].attempts, 1);
  // Unset keys fall back to defaults: one attempt, three measures, and ellipse_area as the main
  // measure.
  EXPECT_EQ(p.conditions[0].measures, (std::vector<std::string>{"ellipse_area", "mean_velocity", "rms"}));
  EXPECT_EQ(p.main, (std::vector<std::string>{"ellipse_area"}));
}

}  // namespace
