// Command-line options of plateconf.
#include <gtest/gtest.h>

#include "app/options.h"

namespace {

using app::ParseOptions;
using app::TOptions;

// ParseOptions is handed the arguments with the program's name in front, as a real command line
// gives them, so each test lists only the options.
TOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "plateconf");
  return ParseOptions(args);
}

// Each element of the vector is one argument, so a folder name with a space stays whole in both
// the spaced form and the "=" form.
TEST(Options, RecognisedOptions) {
  EXPECT_FALSE(Parse({}).simulate);
  EXPECT_TRUE(Parse({}).error.empty());
  EXPECT_TRUE(Parse({"--simulate"}).simulate);
  EXPECT_TRUE(Parse({"--help"}).help);
  EXPECT_TRUE(Parse({"-h"}).help);
  EXPECT_TRUE(Parse({"--version"}).version);
  EXPECT_EQ(Parse({"--config-dir", "/tmp/a b"}).config_dir, "/tmp/a b");
  EXPECT_EQ(Parse({"--config-dir=/tmp/c"}).config_dir, "/tmp/c");
  EXPECT_EQ(Parse({"--replay", "bug.cap"}).replay, "bug.cap");
  EXPECT_EQ(Parse({"--replay=/tmp/x y.cap"}).replay, "/tmp/x y.cap");
  const TOptions both = Parse({"--config-dir", "x", "--simulate"});
  EXPECT_TRUE(both.simulate);
  EXPECT_EQ(both.config_dir, "x");
  // Qt's own options pass, with their values.
  const TOptions qt = Parse({"-platform", "offscreen", "--simulate", "-reverse"});
  // The parser's message is streamed on failure, so it shows which of Qt's options was rejected.
  EXPECT_TRUE(qt.error.empty()) << qt.error;
  EXPECT_TRUE(qt.simulate);
  // A seed for the simulated person implies the simulation.
  EXPECT_EQ(Parse({}).sim_seed, 0u);
  const TOptions seeded = Parse({"--sim-seed", "42"});
  EXPECT_TRUE(seeded.simulate);
  EXPECT_EQ(seeded.sim_seed, 42u);
  // The largest value a 64-bit unsigned seed can hold is accepted; one more is refused in
  // MistakesAreNamed.
  EXPECT_EQ(Parse({"--sim-seed=18446744073709551615"}).sim_seed, 18446744073709551615u);
}

// The error strings are compared whole. A --sim-seed with no value at all gets the shorter
// message, without the upper bound.
TEST(Options, MistakesAreNamed) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--simulated"}, "unknown option: --simulated"},      {{"--config-dir"}, "--config-dir needs a folder"},
      {{"--config-dir", ""}, "--config-dir needs a folder"}, {{"--config-dir="}, "--config-dir needs a folder"},
      {{"-platform"}, "option -platform needs a value"},     {{"file.ini"}, "unknown option: file.ini"},
      {{"--sim-seed", "0"}, "--sim-seed needs a whole number from 1 to 18446744073709551615"},
      {{"--sim-seed", "-3"}, "--sim-seed needs a whole number from 1 to 18446744073709551615"},
      {{"--sim-seed=18446744073709551616"}, "--sim-seed needs a whole number from 1 to 18446744073709551615"},
      {{"--sim-seed"}, "--sim-seed needs a whole number from 1"}};
  // c.args[0] tags each failure with the case it came from.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.args).error, c.error) << c.args[0];
}

TEST(Options, HelpNamesEveryOption) {
  const std::string usage = app::UsageText();
  for (const char* option : {"--simulate", "--replay FILE", "--config-dir DIR", "--sim-seed N", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // The version line is compared exactly; the program test expects the same text followed by a
  // newline.
  EXPECT_EQ(app::VersionText(), "plateconf 1.00.3000");
}

}  // namespace
