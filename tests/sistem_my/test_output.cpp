// Output files written whole or not at all, and JSON strings that stay valid
// whatever the bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sistem_my/output_file.h"
#include "sistem_my/utf8.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using test_util::ReadBytes;
using test_util::TempFolder;

// Writes in binary mode, so ReadBytes later sees exactly these bytes. The UTF-8 path goes through
// PathFromUtf8, the same conversion the code under test takes paths through.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(sistem_my::PathFromUtf8(path), std::ios::binary) << bytes;
}

// Both files start with old text. After WriteOutputFiles they hold the new text, and no other file
// is left in the folder. A path under a missing folder fails, and the reason text names that file.
TEST(OutputFile, APairIsReplacedWholeAndTheReasonIsGiven) {
  TempFolder tmp;
  const std::string csv = tmp.file("trial.csv"), json = tmp.file("trial.json");
  Put(csv, "old csv");
  Put(json, "old json");
  std::string why;
  ASSERT_TRUE(sistem_my::WriteOutputFiles({{csv, "new csv"}, {json, "new json"}}, why)) << why;
  EXPECT_EQ(ReadBytes(csv), "new csv");
  EXPECT_EQ(ReadBytes(json), "new json");
  // OtherFiles lists every entry except the two names given. An empty result shows that a
  // successful write left no side file behind.
  EXPECT_TRUE(test_util::OtherFiles(tmp.path(), {"trial.csv", "trial.json"}).empty());
  EXPECT_FALSE(sistem_my::WriteOutputFile(tmp.file("no/such/folder.csv"), "x", why));
  EXPECT_NE(why.find("folder.csv"), std::string::npos);
}

#ifndef _WIN32

// Runs `body` in a child process; its exit code.
template <class F>
int InChild(F&& body) {
  // In the child, body's return value becomes the exit status through _exit. _exit skips atexit
  // handlers and gtest's shutdown in the copied process.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its own code. A death by signal gives 128 plus the signal number, so
  // SIGKILL (9) gives 137. Either way a failed child reads as nonzero.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each case runs its writer in a child process, so a file-size limit or a SIGKILL hits only the
// child. The parent then checks both files still hold their old text. A fresh write in the parent
// must then succeed and leave no stray file.
TEST(OutputFile, AFullDiskOrAKillLeavesWhatWasThere) {
  // One MiB, far above the 64 KiB limit set below, so the JSON file cannot be written in full.
  const std::string big(1 << 20, 'x');
  const struct {
    const char* name;
    std::function<int(const std::string& csv, const std::string& json)> writer;
  } cases[] = {
      {"disk full on the second file",
       [&](const std::string& csv, const std::string& json) {
         // Going past RLIMIT_FSIZE otherwise raises SIGXFSZ, which would kill the child. Ignored,
         // the write fails with an error instead, so WriteOutputFiles returns false and the child
         // exits 1.
         signal(SIGXFSZ, SIG_IGN);
         // The soft and hard limits are both 65536 bytes. "small" fits, but the 1 MiB JSON does
         // not, so the failure comes on the second file of the pair.
         const rlimit limit{1 << 16, 1 << 16};  // a 64 KiB "disk"
         setrlimit(RLIMIT_FSIZE, &limit);
         std::string why;
         return sistem_my::WriteOutputFiles({{csv, "small"}, {json, big}}, why) ? 0 : 1;
       }},
      {"killed while writing",
       [&](const std::string& csv, const std::string&) {
         // The file is opened and written but never finished. SIGKILL cannot be caught, so no
         // destructor or cleanup runs, and the return below is never reached.
         sistem_my::TOutputFile f;
         std::string why;
         if (!f.Open(csv, why)) return 2;
         f.Write(big);
         kill(getpid(), SIGKILL);
         return 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string csv = tmp.file("trial.csv"), json = tmp.file("trial.json");
    Put(csv, "old csv");
    Put(json, "old json");
    // Either exit 1 (disk full) or 137 (killed) counts as nonzero.
    EXPECT_NE(InChild([&] { return c.writer(csv, json); }), 0);
    EXPECT_EQ(ReadBytes(csv), "old csv");
    EXPECT_EQ(ReadBytes(json), "old json");
    // What a killed writer left goes with the next write of that file.
    std::string why;
    // This write must succeed whatever the killed child left. The check after it requires that
    // leftover to be gone.
    ASSERT_TRUE(sistem_my::WriteOutputFile(csv, "new", why)) << why;
    EXPECT_TRUE(test_util::OtherFiles(tmp.path(), {"trial.csv", "trial.json"}).empty());
  }
}

// A stop point is set by a test in its own process, never through the
// environment: a shipped program given PLATECONF_CRASH_AT writes and lives.
TEST(OutputFile, TheEnvironmentStopsNoWrite) {
  // The threadsafe style re-runs the test binary from the start. The child therefore begins with
  // no state or environment left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing set before
  const auto write = [] {
    // The variable is set only inside the death-test child. The write must still complete both
    // files, and CrashPointsPassed must show stop points were passed without stopping.
    setenv("PLATECONF_CRASH_AT", "1", 1);
    TempFolder tmp;
    const std::string csv = tmp.file("trial.csv"), json = tmp.file("trial.json");
    std::string why;
    return sistem_my::WriteOutputFiles({{csv, "csv"}, {json, "json"}}, why) && ReadBytes(csv) == "csv" &&
           ReadBytes(json) == "json" && sistem_my::CrashPointsPassed() > 0;
  };
  // The child exits 0 only if every check in write() holds. The empty pattern accepts any stderr
  // output.
  EXPECT_EXIT(std::exit(write() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// CheckOutputPath must refuse a FIFO, a directory, a read-only file (unless run as root) and a
// link inside a world-writable sticky folder. It must accept a link in the test's own folder and a
// name not yet created.
TEST(OutputFile, PlacesThatAreNoFileAreRefusedBeforeAnythingIsWritten) {
  TempFolder tmp;
  const std::string fifo = tmp.file("pipe.csv"), folder = tmp.file("folder.csv"), locked = tmp.file("locked.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  Put(locked, "keep");
  fs::permissions(locked, fs::perms::owner_read);
  // A link in a folder other users may write is not followed; in one of
  // our own it is, and the link stays.
  fs::create_directory(tmp.path() / "open");
  // All permission bits plus the sticky bit: a shared folder like /tmp that other users may write.
  fs::permissions(tmp.path() / "open", fs::perms::all | fs::perms::sticky_bit);
  Put(tmp.file("target.csv"), "target");
  fs::create_symlink(tmp.path() / "target.csv", tmp.path() / "open" / "link.csv");
  fs::create_symlink(tmp.path() / "target.csv", tmp.path() / "own.csv");
  // Root is not held back by permission bits, so the read-only case is expected to pass only for
  // root.
  const bool root = geteuid() == 0;
  const struct {
    std::string path;
    bool ok;
  } cases[] = {{fifo, false},
               {folder, false},
               {locked, root},  // the administrator may write a read-only file
               {tmp.file("open/link.csv"), false},
               {tmp.file("own.csv"), true},
               {tmp.file("new.csv"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(sistem_my::CheckOutputPath(c.path, why), c.ok) << why;
    // Every refusal must come with a reason text.
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  // Writing through own.csv changes the target's content, while own.csv itself stays a symlink.
  ASSERT_TRUE(sistem_my::WriteOutputFile(tmp.file("own.csv"), "through the link", why)) << why;
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "own.csv"));
  EXPECT_EQ(ReadBytes(tmp.file("target.csv")), "through the link");
  // CheckOutputPath accepted new.csv without creating it, so checking a path writes nothing.
  EXPECT_FALSE(fs::exists(tmp.path() / "new.csv"));
}

#endif

TEST(JsonString, EveryByteGivesValidJson) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"Платформа", "\"Платформа\""},
      {"\xff\xfe", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // not UTF-8
      {"\xd0", "\"\xEF\xBF\xBD\""},                       // cut short
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // overlong
  };
  for (const auto& c : cases) {
    std::string out;
    sistem_my::AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
