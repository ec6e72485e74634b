#pragma once
// Training tasks as data: a text file of the same form as the session
// protocols (comments, [sections], key = value, read by the same rules),
// one task with its named levels.
//
//   [task]
//   name = hold-centre          (a–z, 0–9, '-', '_'; at most 40)
//   title = Hold the centre
//   task = training-hold        training-hold | -reach | -track | -symmetry
//   lead_seconds = 2            quiet standing first: the centre, 0.5–10
//   targets = directions        reach: directions (8, clockwise from forward) | random
//   distance_mm = 70            reach: target distance without a limits-of-stability result, 10–300
//   los_pct = 80                reach, random: at most this % of the subject's limits, 10–150
//   reach_seconds = 5           reach: how long a target waits to be reached, 1–60
//   path = circle               track: circle | eight | random
//   amplitude_mm = 60           track: the path's half-size, 5–300
//   seed = 7                    reach random, track random: 0–4294967295
//   axes = left-right           symmetry: left-right | both (and front-back)
//   right_pct = 50              symmetry: the band's centre, share on the right, 10–90
//   front_pct = 50              symmetry, both: share in front, 10–90
//   [level]                     one section per level, easiest first, at most 10
//   name = easy
//   title = Easy
//   seconds = 30                the task's length, 5–600
//   target_mm = 20              hold, reach: target radius; track: tolerance; 2–150
//   band_pct = 5                symmetry: half-width of the band, 1–40
//   speed_mm_s = 20             track: the target's mean speed, 1–300
//   gain_mm = 1                 hold, reach, track: mm of centre of pressure per
//                               screen unit (the patient view's shorter side is
//                               200 units), 0.1–10
//
// A key that the task does not use is an error, as is a level whose targets
// leave the screen at its gain.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace training {

enum class Kind { kHold, kReach, kTrack, kSymmetry };
enum class ReachTargets { kDirections, kRandom };
enum class TrackPath { kCircle, kEight, kRandom };

// "training-hold", ... ; false for any other word.
const char* KindWord(Kind k);
bool ParseKind(std::string_view word, Kind& k);

// The patient view spans this many screen units along its shorter side.
inline constexpr double kViewUnits = 200;

struct Level {
  std::string name;
  std::string title;
  double seconds = 30;
  double target_mm = 20;
  double band_pct = 5;
  double speed_mm_s = 20;
  double gain_mm = 1;
  size_t line = 0;  // where its section began
};

struct Task {
  std::string name;
  std::string title;
  Kind kind = Kind::kHold;
  double lead_seconds = 2;
  ReachTargets targets = ReachTargets::kDirections;
  double distance_mm = 70;
  double los_pct = 80;
  double reach_seconds = 5;
  TrackPath path = TrackPath::kCircle;
  double amplitude_mm = 60;
  uint32_t seed = 1;
  bool front_back = false;
  double right_pct = 50;
  double front_pct = 50;
  std::vector<Level> levels;
  std::string file;  // where it was read from
};

inline constexpr size_t kTaskMaxBytes = 64 * 1024;
inline constexpr size_t kTaskMaxLevels = 10;

// Reads a task's text; false with "line N: what" in `error`.
bool ParseTask(std::string_view text, Task& t, std::string& error);
// Reads a task file (at most kTaskMaxBytes).
bool ReadTaskFile(const std::string& path, Task& t, std::string& error);
// The *.task files of the folders, first folder first; a later task of the
// same name is left out. Files that cannot be read are named in `problems`.
std::vector<Task> LoadTasks(const std::vector<std::string>& folders, std::vector<std::string>* problems = nullptr);
// The shipped tasks (beside the shipped protocols: share/plateconf/training,
// or "training" beside the programs) and the data folder's "training".
std::vector<std::string> TaskFolders(const std::string& data_dir);
const Task* FindTask(const std::vector<Task>& all, std::string_view name);
// The level of that name, or the one at 1-based `number`; nullptr when none.
const Level* FindLevel(const Task& t, std::string_view name_or_number);

}  // namespace training
