// Task files: the shipped ones, and what a bad file gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "training/task.h"

namespace {

using namespace training;
using ::testing::HasSubstr;

// Loads the task files from the shipped folder and expects no problems, eight tasks, at least one
// of each of the four kinds, and at least two levels in every task.
TEST(TaskFile, TheShippedTasksReadWithTheirLevels) {
  std::vector<std::string> problems;
  const std::vector<Task> all = LoadTasks({PLATECONF_TASKS}, &problems);
  // The streamed message is only evaluated when the expectation fails, so problems.front() is only
  // reached when the list holds at least one entry.
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(all.size(), 8u);
  for (const Kind k : {Kind::kHold, Kind::kReach, Kind::kTrack, Kind::kSymmetry}) {
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Task& t) { return t.kind == k; })) << KindWord(k);
  }
  for (const Task& t : all) EXPECT_GE(t.levels.size(), 2u) << t.name;
  const Task* track = FindTask(all, "track-circle");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->path, TrackPath::kCircle);
  EXPECT_EQ(track->amplitude_mm, 40);
  ASSERT_NE(FindLevel(*track, "hard"), nullptr);
  EXPECT_EQ(FindLevel(*track, "hard")->speed_mm_s, 40);
  // A level can also be found by number: "2" gives levels[1], so counting starts at 1; "4" finds
  // no level, and "1.0" is not taken as a number.
  EXPECT_EQ(FindLevel(*track, "2"), &track->levels[1]);
  EXPECT_EQ(FindLevel(*track, "4"), nullptr);
  EXPECT_EQ(FindLevel(*track, "1.0"), nullptr);
  const Task* shift = FindTask(all, "weight-shift");
  ASSERT_NE(shift, nullptr);
  EXPECT_TRUE(shift->front_back);
  EXPECT_EQ(shift->right_pct, 60);
}

// Each malformed text must make ParseTask return false, with an error that names the line where
// reading stopped wherever the expected text gives one.
TEST(TaskFile, BadFilesAreRefusedWithTheLine) {
  const std::string head = "[task]\nname = t\ntask = training-hold\n[level]\nname = a\n";
  const std::string reach = "[task]\nname = t\ntask = training-reach\n[level]\nname = a\n";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "no name"},
      {"name = t\n", "line 1: [task] must come first"},
      {"[level]\nname = a\n", "line 1: [task] must come first"},
      {"[task]\nname = t\n[task]\n", "line 3: [task] must come first, once"},
      {"[task]\nname = ../x\n", "line 2: a name is"},
      {"[task]\nname = t\n[level]\nname = a\n", "no task = training"},
      {"[task]\nname = t\ntask = sway\n", "line 3: task must be training-hold"},
      {"[task]\nname = t\ntask = training-hold\n", "no level"},
      {head + "seconds = 2\n", "line 6: seconds must be a number 5-600"},
      {head + "seconds = nan\n", "line 6: seconds must be"},
      {head + "target_mm = 1e9\n", "line 6: target_mm must be"},
      {head + "gain_mm = 0\n", "line 6: gain_mm must be"},
      {head + "colour = red\n", "line 6: unknown key colour"},
      {head + "name = b\n", "line 6: repeated key name"},
      {head + "[level]\nname = a\n", "line 6: two levels are named a"},
      {head + "[level]\ntitle = B\n", "line 6: the level has no name"},
      {head + "[section]\n", "line 6: unknown section"},
      {head + "just words\n", "line 6: expected key = value"},
      // A key of another kind of task, named where it stands.
      {"[task]\nname = t\npath = circle\ntask = training-hold\n[level]\nname = a\n",
       "line 3: path is not used by training-hold"},
      {head + "speed_mm_s = 20\n", "line 6: speed_mm_s is not used by training-hold"},
      {"[task]\nname = t\ntask = training-symmetry\n[level]\nname = a\ngain_mm = 2\n",
       "line 6: gain_mm is not used by training-symmetry"},
      {reach + "[level]\nname = b\ngain_mm = 0.5\n",
       // 70 mm + 20 mm of target against 0.5 mm × 100 units.
       "line 6: the level's targets reach 90 mm, beyond the screen's 50 mm at gain_mm 0.5"},
      {"[task]\nname = t\ntask = training-track\nseed = -1\n", "line 4: seed must be"},
      {"[task]\nname = t\ntask = training-track\npath = spiral\n", "line 4: path must be"},
      {std::string(70000, '#'), "larger than 64 KiB"},
  };
  // Only a substring of the error is checked, so a message may carry more words around the
  // expected part.
  for (const auto& c : cases) {
    Task t;
    std::string error;
    EXPECT_FALSE(ParseTask(c.text, t, error)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
  }
  std::string eleven = "[task]\nname = t\ntask = training-hold\n";
  for (int i = 0; i < 11; ++i) eleven += "[level]\nname = l" + std::to_string(i) + "\n";
  Task t;
  std::string error;
  EXPECT_FALSE(ParseTask(eleven, t, error));
  EXPECT_THAT(error, HasSubstr("line 24: more than 10 levels"));
}

// A leading UTF-8 byte-order mark, a comment line and CRLF line ends must not stop parsing. A
// comma is read as the decimal point, a missing title becomes the name, and a missing seconds
// becomes 30.
TEST(TaskFile, DefaultsCommasAndABrokenFileAmongGoodOnes) {
  Task t;
  std::string error;
  ASSERT_TRUE(ParseTask("\xEF\xBB\xBF# comment\r\n[task]\r\nname = sway-less\r\ntask = training-track\r\n"
                        "path = eight\r\n[level]\r\nname = slow\r\nspeed_mm_s = 12,5\r\n",
                        t, error))
      << error;
  EXPECT_EQ(t.title, "sway-less");
  ASSERT_EQ(t.levels.size(), 1u);
  EXPECT_EQ(t.levels[0].title, "slow");
  EXPECT_EQ(t.levels[0].speed_mm_s, 12.5);
  EXPECT_EQ(t.levels[0].seconds, 30);
  EXPECT_EQ(t.path, TrackPath::kEight);

  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "training-tasks";
  fs::remove_all(dir);
  // A directory whose name ends in .task must be reported as a problem, not read as a task.
  fs::create_directories(dir / "sub.task");  // a folder is no file
  std::ofstream(dir / "a.task") << "[task]\nname = mine\ntask = training-hold\n[level]\nname = x\n";
  std::ofstream(dir / "b.task") << "[task]\nname = broken\ntask = training-hold\n[level]\nname = x\nseconds = 1\n";
  std::ofstream(dir / "hold.task") << "[task]\nname = hold\ntitle = Mine first\ntask = training-hold\n[level]\nname = x\n";
  std::vector<std::string> problems;
  // The temporary folder is listed before the shipped one. b.task is refused whole, so its task is
  // absent and its line error lands among the problems. Its hold task replaces the shipped one of
  // the same name, so an earlier folder wins a clash of names.
  const std::vector<Task> all = LoadTasks({dir.string(), PLATECONF_TASKS}, &problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_THAT(problems[0], HasSubstr("b.task: line 6: seconds must be"));
  EXPECT_THAT(problems[1], HasSubstr("sub.task"));
  ASSERT_NE(FindTask(all, "mine"), nullptr);
  EXPECT_EQ(FindTask(all, "broken"), nullptr);
  EXPECT_EQ(FindTask(all, "hold")->title, "Mine first");
  // Removes the folder again so a later run starts from an empty one.
  fs::remove_all(dir);
}

}  // namespace
