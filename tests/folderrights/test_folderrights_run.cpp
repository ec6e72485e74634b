// folderrights on Linux: tools found on the search path, the process list
// from /proc, and real runs of the built program on a tree of folders.
#ifdef _WIN32
#include <gtest/gtest.h>

// Windows builds compile only this test, which reports itself as skipped so the run still says why
// nothing else here ran.
TEST(FolderRightsRun, PosixOnly) {
  GTEST_SKIP() << "/proc, fork, chmod and setfacl are POSIX";
}
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folderrights.h"

namespace fr = folderrights;
namespace fs = std::filesystem;

// Spawn passes this to posix_spawn so the spawned probe inherits the test's own environment.
extern char** environ;

namespace {

// The user, other than root, that owns the RealRun tree and that one run drops to; it also appears
// as the folder owner's number in the expected skip lines.
constexpr uid_t kOtherUid = 65534;  // nobody

// A fresh folder below the system's temporary folder, removed at the end.
class TempTree {
 public:
  // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern then holds the real
  // name; on failure root_ stays empty, which each test checks first. mkdtemp makes the folder
  // 0700, and the chmod to 0755 lets the run as the other user reach the folders below it.
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "folderrights_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    if (!root_.empty()) chmod(root_.c_str(), 0755);
  }
  // Uses the error_code overload of remove_all so that a failed removal cannot throw out of a
  // destructor.
  ~TempTree() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

  // create_directories makes any missing parents, but only the last component gets the mode and
  // owner. For example, Folder("a/b", 0700, kOtherUid) leaves "a" with the default mode and owned
  // by the user running the test.
  fs::path Folder(const fs::path& relative, mode_t mode, uid_t owner) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path);
    Own(path, mode, owner);
    return path;
  }
  // Writes one byte so the file is never empty, and truncates a file that already exists.
  fs::path File(const fs::path& relative, mode_t mode, uid_t owner) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    Own(path, mode, owner);
    return path;
  }
  // The same number serves as both user and group. chown runs before chmod, so the requested mode
  // is what stays. Handing a file to another user needs root, which is why FindTool passes
  // geteuid. EXPECT rather than ASSERT marks the failure and lets the test go on.
  static void Own(const fs::path& path, mode_t mode, uid_t owner) {
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  }

 private:
  fs::path root_;
};

// lstat reads a symlink's own mode rather than its target's. The 07777 mask drops the file type
// but keeps the setuid, setgid and sticky bits, so a folder can be compared with 01777.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The search path lists a non-executable file, a folder named tool, an empty entry, "good/" with a
// trailing slash and then "later". The expected result is good's path exactly, so the trailing
// slash must not leave a doubled separator, and "later" loses because "good" comes first.
TEST(FindTool, TakesTheFirstExecutableFileInAbsoluteEntriesOnly) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  const uid_t me = geteuid();
  tree.File("plain/tool", 0644, me);     // not executable
  tree.Folder("folder/tool", 0755, me);  // not a file
  const fs::path good = tree.File("good/tool", 0755, me);
  tree.File("later/tool", 0755, me);
  const std::string r = tree.root().string();

  EXPECT_EQ(fr::FindTool("tool", r + "/plain:" + r + "/folder::" + r + "/good/:" + r + "/later"),
            good.string());
  EXPECT_EQ(fr::FindTool("tool", r + "/plain"), "");
  EXPECT_EQ(fr::FindTool("missing", r + "/good"), "");

  // Relative and empty entries name the current folder: never searched.
  const fs::path saved = fs::current_path();
  // With the current folder holding an executable tool, "." and the empty entries would find it if
  // relative entries were searched.
  fs::current_path(tree.root() / "good");
  EXPECT_EQ(fr::FindTool("tool", ".:good::"), "");
  // Restored before the tree, and with it this folder, is removed, so later tests do not run in a
  // deleted folder.
  fs::current_path(saved);
}

// PATH set for the life of the object.
class PathSet {
 public:
  // getenv's pointer may not outlive setenv, so the old value is copied first. had_ separates an
  // unset PATH from an empty one, so the destructor can unset it rather than leave it empty.
  explicit PathSet(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~PathSet() {
    if (had_) setenv("PATH", saved_.c_str(), 1);
    else unsetenv("PATH");
  }
  // Copies are deleted so two objects never both restore the same saved value.
  PathSet(const PathSet&) = delete;
  PathSet& operator=(const PathSet&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// Both planted tools are executable, owned by uid 0 and listed first in PATH. The check passes
// only if sh still resolves under a system folder and the probe, which exists only in the planted
// folder, is not found at all.
TEST(FindSystemTool, TakesToolsFromTheSystemFoldersOnlyWhateverThePath) {
  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  tree.File("bin/sh", 0755, 0);
  tree.File("bin/folderrights_probe_tool", 0755, 0);
  const PathSet path((tree.root() / "bin").string() + ":/usr/bin:/bin");
  const std::string sh = fr::FindSystemTool("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_TRUE(sh.starts_with("/usr/") || sh.starts_with("/bin/") || sh.starts_with("/sbin/")) << sh;
  EXPECT_EQ(fr::FindSystemTool("folderrights_probe_tool"), "");
}

// A variable planted in the test's environment and a changed PATH must not reach the child. The
// script exits 0 only if the variable is empty, PATH is exactly the fixed list and LC_ALL is C.
// RunTool returns the child's exit code (3 here) and -1 for a bare name, which it does not look
// up.
TEST(RunTool, ToolsRunWithAnEnvironmentOfTheirOwn) {
  const std::string sh = fr::FindSystemTool("sh");
  ASSERT_FALSE(sh.empty());
  setenv("FOLDERRIGHTS_PROBE", "planted", 1);
  const PathSet path("/tmp:/usr/bin:/bin");
  EXPECT_EQ(fr::RunTool({sh, "-c",
                         "[ -z \"$FOLDERRIGHTS_PROBE\" ] && [ \"$PATH\" = /usr/sbin:/usr/bin:/sbin:/bin ] && "
                         "[ \"$LC_ALL\" = C ]"}),
            0);
  EXPECT_EQ(fr::RunTool({sh, "-c", "exit 3"}), 3);
  EXPECT_EQ(fr::RunTool({"sh", "-c", "exit 0"}), -1);  // a name, not a path
  unsetenv("FOLDERRIGHTS_PROBE");
}

// The argv entries point into the strings in args, so args must outlive the call. argv[0] is used
// as the path with no PATH lookup. The child is not waited for here: the caller kills and reaps
// it.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// "test_folderrigh" is the first 15 bytes of the name. If only the kernel's short name were
// compared, it would match, so a false result proves the full file name is used.
TEST(ProcessNamesGet, NamesRunningExecutablesByTheirFullFileName) {
  // This test program: its name is longer than the 15 bytes the kernel
  // keeps as a process's short name.
  EXPECT_TRUE(fr::ProcessExists(std::string("test_folderrights")));
  EXPECT_FALSE(fr::ProcessExists(std::string("test_folderrigh")));

  TempTree tree;
  ASSERT_FALSE(tree.root().empty());
  const std::string sleep = fr::FindTool("sleep", "/usr/bin:/bin");
  ASSERT_FALSE(sleep.empty());
  // The pid in the name keeps runs that go on at the same time apart. The copy ends in .bin while
  // the query ends in .exe and still matches, so that difference in extension does not stop a
  // match.
  const std::string name = "folderrights_probe_" + std::to_string(getpid());
  const fs::path probe = tree.root() / (name + ".bin");
  fs::copy_file(sleep, probe);
  const pid_t pid = Spawn({probe.string(), "30"});
  ASSERT_GT(pid, 0);

  EXPECT_TRUE(fr::ProcessExists(name + ".exe"));
  fs::remove(probe);  // the link then reads "... (deleted)"
  EXPECT_TRUE(fr::ProcessExists(name));

  // waitpid reaps the killed child, so its /proc entry is gone before the final check.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_FALSE(fr::ProcessExists(name));
}

// Real runs of the built program, copied into a tree of restricted folders.
class RealRun : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the test body too. Each test starts with a 0700 app folder owned by
  // the other user, the copied program, a plateconf file, a file outside the app folder, and two
  // links out of it: one to that file and one to the tree root. Every run can then be checked for
  // changes beyond the folder.
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the tree is owned by another user and one run drops to it";
    }
    ASSERT_FALSE(tree_.root().empty());
    // A name with a blank and % signs, which no shell may see.
    app_ = tree_.Folder("app 100%PATH% $HOME", 0700, kOtherUid);
    program_ = app_ / "folderrights";
    fs::copy_file(FOLDERRIGHTS_EXE, program_);
    plateconf_ = tree_.File(app_ / "plateconf", 0755, kOtherUid);
    outside_ = tree_.File("outside.ini", 0600, kOtherUid);
    fs::create_symlink(outside_, app_ / "link.ini");
    fs::create_directory_symlink(tree_.root(), app_ / "link folder");
  }

  // status stays -1 if the fork failed; otherwise it holds the raw waitpid status, read with
  // WIFEXITED and WEXITSTATUS.
  struct Result {
    int status = -1;
    std::string output;  // standard output and error together
  };

  // Runs the copied program as `uid` (0: as root) and waits for it.
  Result Run(uid_t uid) const {
    const fs::path out = tree_.root() / "output.txt";
    const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const pid_t pid = fork();
    if (pid == 0) {
      if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(125);
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
        _exit(126);
      }
      execl(program_.c_str(), program_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The file is read only after waitpid, when the child has written everything; a failed fork
    // leaves status at -1.
    Result result;
    if (pid > 0) waitpid(pid, &result.status, 0);
    close(fd);
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
  }

  TempTree tree_;
  fs::path app_, program_, plateconf_, outside_;
};

// Binary mode avoids any newline translation; a missing file reads as an empty string.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The runs need the settings file made or opened, the language folder made 01777 and its top-level
// file 0666. The deeper folder and file keep their modes, so there is no descent into subfolders,
// and the link inside language leaves outside.ini at 0600.
TEST_F(RealRun, AsRootGrantsTheSettingsFileAndTheLanguageFilesOnly) {
  TempTree::Own(program_, 0700, kOtherUid);
  const fs::path library = tree_.File(app_ / "libplate.so", 0644, kOtherUid);
  tree_.Folder(app_ / "language", 0700, kOtherUid);
  const fs::path russian = tree_.File(app_ / "language/language_RUS.ini", 0600, kOtherUid);
  const fs::path deep = tree_.Folder(app_ / "language/deep folder", 0700, kOtherUid);
  const fs::path deep_file = tree_.File(app_ / "language/deep folder/x", 0400, kOtherUid);
  fs::create_symlink(outside_, app_ / "language/link.ini");

  const Result result = Run(0);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(result.output, "");

  // Made when missing: empty with the UTF-16LE mark, writable by all.
  EXPECT_EQ(Bytes(app_ / "Parametrs.ini"), "\xFF\xFE");
  EXPECT_EQ(Mode(app_ / "Parametrs.ini") & 0666, 0666u);
  EXPECT_EQ(Mode(app_ / "language"), 01777u);
  EXPECT_EQ(Mode(russian), 0666u);
  // Everything else keeps its rights, and links lead nowhere new.
  EXPECT_EQ(Mode(app_), 0700u);
  EXPECT_EQ(Mode(program_), 0700u);
  EXPECT_EQ(Mode(plateconf_), 0755u);
  EXPECT_EQ(Mode(library), 0644u);
  EXPECT_EQ(Mode(deep), 0700u);
  EXPECT_EQ(Mode(deep_file), 0400u);
  EXPECT_EQ(Mode(outside_), 0600u);
  EXPECT_EQ(Mode(tree_.root()), 0755u);

  // The later-file check needs setfacl and ends the test when none is found. With umask 022 a new
  // file would normally be 0644, so 0666 can only come from an ACL on the folder. The mask is put
  // back at once so later tests see the old one.
  if (fr::FindTool("setfacl", std::getenv("PATH") ? std::getenv("PATH") : "").empty()) return;
  // A language file made later is open to all too, whatever the creator's mask.
  const mode_t saved_mask = umask(022);
  const fs::path later = app_ / "language/later.ini";
  const int fd = open(later.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  umask(saved_mask);
  EXPECT_EQ(Mode(later), 0666u);
}

// Parametrs.ini and language are planted as links out of the folder. The run must still exit 0
// while leaving the linked file's mode and bytes, and the linked folder's mode, untouched. before
// is read ahead of the run for that comparison.
TEST_F(RealRun, PlantedLinksAreNeverFollowed) {
  const fs::path elsewhere = tree_.Folder("elsewhere", 0700, kOtherUid);
  fs::create_symlink(outside_, app_ / "Parametrs.ini");
  fs::create_directory_symlink(elsewhere, app_ / "language");
  const std::string before = Bytes(outside_);

  const Result result = Run(0);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(Mode(outside_), 0600u);
  EXPECT_EQ(Bytes(outside_), before);
  EXPECT_EQ(Mode(elsewhere), 0700u);
  EXPECT_EQ(Mode(app_), 0700u);
}

// Files that are not this folder's to open to everyone: each left as it is
// and named in one line of its own.
TEST_F(RealRun, HostileFilesAreLeftAsTheyAreAndSaid) {
  // good.ini, a sound file among the hostile ones, must still become 0666, which shows the run
  // goes on past each skipped file.
  TempTree::Own(program_, 0700, kOtherUid);
  tree_.Folder(app_ / "language", 0700, kOtherUid);
  const fs::path good = tree_.File(app_ / "language/good.ini", 0600, kOtherUid);
  struct Case {
    const char* what;
    std::function<fs::path()> plant;  // returns the file whose mode must stay 0600
    const char* line;                 // what folderrights says
  };
  const Case cases[] = {
      {"a hard link to root's file elsewhere",
       [&] {
         const fs::path secret = tree_.File("secret", 0600, 0);
         fs::create_hard_link(secret, app_ / "language/hard.ini");
         return secret;
       },
       "folderrights: skipped language/hard.ini: a file with 2 links (hard-linked)"},
      {"a hard link to a file of the folder's owner elsewhere",
       [&] {
         const fs::path other = tree_.File("other", 0600, kOtherUid);
         fs::create_hard_link(other, app_ / "language/twice.ini");
         return other;
       },
       "folderrights: skipped language/twice.ini: a file with 2 links (hard-linked)"},
      {"the settings file hard-linked to a file elsewhere",
       [&] {
         const fs::path elsewhere = tree_.File("elsewhere", 0600, kOtherUid);
         fs::create_hard_link(elsewhere, app_ / "Parametrs.ini");
         return elsewhere;
       },
       "folderrights: skipped Parametrs.ini: a file with 2 links (hard-linked)"},
      {"a file of another user",
       [&] { return tree_.File(app_ / "language/foreign.ini", 0600, 1); },
       "folderrights: skipped language/foreign.ini: owned by user 1, not by the folder's owner 65534"},
      {"a name that would break the line",
       [&] { return tree_.File(app_ / "language/odd\nfolderrights: fake.ini", 0600, 1); },
       "folderrights: skipped language/odd\\x0Afolderrights: fake.ini: owned by user 1, not by the folder's owner "
       "65534"},
      {"a fifo",
       [&] {
         // mkfifo makes the fifo as root with a mode cut by the umask, so Own sets the owner and
         // 0600 afterwards.
         const fs::path fifo = app_ / "language/fifo.ini";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         TempTree::Own(fifo, 0600, kOtherUid);
         return fifo;
       },
       "folderrights: skipped language/fifo.ini: not a regular file"},
  };
  std::vector<fs::path> kept;
  std::vector<std::string> expected;
  // Each plant runs in order, and its returned path is kept at the same index as its case, for the
  // mode checks below.
  for (const Case& c : cases) {
    kept.push_back(c.plant());
    expected.emplace_back(c.line);
  }

  const Result result = Run(0);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(Mode(good), 0666u);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Mode(kept[i]), 0600u) << cases[i].what;
  std::vector<std::string> lines;
  std::istringstream text(result.output);
  // The odd name must appear with \x0A in place of its newline; a raw newline would split it into
  // two lines here and fail the comparison.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Both lists are sorted because the order in which the folder is walked is not fixed; only the
  // set of lines and their count must match.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << result.output;
}

// The planted script, owned by root and first on PATH, would create the marker if run. Run's child
// inherits this PATH, so a missing marker shows setfacl is not looked up through PATH.
TEST_F(RealRun, ASetfaclFoundThroughThePathIsNeverRun) {
  const fs::path bin = tree_.Folder("bin", 0755, 0);
  const fs::path marker = tree_.root() / "planted setfacl ran";
  {
    std::ofstream script(bin / "setfacl");
    script << "#!/bin/sh\n: > '" << marker.string() << "'\n";
  }
  TempTree::Own(bin / "setfacl", 0755, 0);
  const PathSet path(bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
  const Result result = Run(0);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_FALSE(fs::exists(marker));
}

// Without plateconf, exit code 2 and output whose only newline is its last character mean exactly
// one line. Nothing is created and the folder's mode is kept.
TEST_F(RealRun, RefusesAFolderWithoutPlateconfInOneLine) {
  fs::remove(plateconf_);
  const Result result = Run(0);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 2);
  ASSERT_FALSE(result.output.empty());
  EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
  EXPECT_FALSE(fs::exists(app_ / "Parametrs.ini"));
  EXPECT_FALSE(fs::exists(app_ / "language"));
  EXPECT_EQ(Mode(app_), 0700u);
}

// Run as the folder's owner, who is not root: its own Parametrs.ini becomes 0666, while root's
// language folder and file keep their modes. The failures on those still leave exit code 0 and no
// output.
TEST_F(RealRun, WithoutRightsChangesWhatItCanAndStaysSilent) {
  TempTree::Own(program_, 0700, kOtherUid);
  const fs::path mine = tree_.File(app_ / "Parametrs.ini", 0600, kOtherUid);
  tree_.Folder(app_ / "language", 0755, 0);
  const fs::path theirs = tree_.File(app_ / "language/theirs.ini", 0644, 0);

  const Result result = Run(kOtherUid);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(result.output, "");  // the tools' complaints go nowhere

  EXPECT_EQ(Mode(app_), 0700u);
  EXPECT_EQ(Mode(program_), 0700u);
  EXPECT_EQ(Mode(mine), 0666u);
  EXPECT_EQ(Mode(app_ / "language"), 0755u);
  EXPECT_EQ(Mode(theirs), 0644u);
  EXPECT_EQ(Mode(outside_), 0600u);
}

}  // namespace
#endif  // _WIN32
