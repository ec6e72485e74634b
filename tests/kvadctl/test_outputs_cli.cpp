// What kvadctl writes is written whole or not at all, and hostile inputs are
// one line each: the program run as it is (killed, on a full disk, at
// Ctrl+C, short of memory) and in-process for the quick refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "balance/balance.h"
#include "kvadctl_test.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVADCTL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVADCTL_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace kvadctl_test;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // exit code, or 128 + signal
  std::string err;
};

// The kvadctl program in a child process, its standard error kept; the
// child gets `signal` after `after_ms` (0: none) and runs under an optional
// file size limit (bytes, a full disk).
ProgramRun Program(const std::vector<std::string>& args, int signal = 0, int after_ms = 0, rlim_t file_limit = 0) {
  // Standard error through a pipe: a file would be cut by the size limit.
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fd[1], 2);
    close(pipe_fd[0]);
    close(pipe_fd[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (file_limit > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_limit, file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<const char*> argv{KVADCTL_EXE};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(KVADCTL_EXE, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(pipe_fd[1]);
  ProgramRun r;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
  });
  if (signal != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    kill(pid, signal);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  reader.join();
  close(pipe_fd[0]);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Killed at any moment or on a full disk, every writer leaves the files that
// were there as they were.
TEST(Outputs, KilledOrOnAFullDiskTheFormerFilesStay) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // FILE, SIDE and DIR replaced
    int signal;
    int after_ms;
    rlim_t file_limit;
    int status;
    const char* says;
  } cases[] = {
      {"trial killed", {"--simulate", "trial", "--seconds", "30", "--csv", "FILE"}, SIGKILL, 1500, 0, 128 + SIGKILL, ""},
      {"trial on a full disk", {"--simulate", "trial", "--seconds", "1", "--csv", "FILE"}, 0, 0, 4096, 1, "cannot write"},
      {"trial interrupted", {"--simulate", "trial", "--seconds", "30", "--csv", "FILE"}, SIGINT, 1500, 0, 1, "nothing written"},
      {"stream killed", {"--simulate", "stream", "--csv", "FILE"}, SIGKILL, 1500, 0, 128 + SIGKILL, ""},
      {"stream on a full disk", {"--simulate", "stream", "--seconds", "2", "--csv", "FILE"}, 0, 0, 4096, 1, "cannot write"},
      {"record killed", {"--simulate", "record", "FILE"}, SIGKILL, 1500, 0, 128 + SIGKILL, ""},
      {"check interrupted", {"--sim-weight", "10", "check", "--weight", "10", "--report", "FILE"}, SIGINT, 2500, 0, 1, "nothing written"},
      {"check report on a full disk", {"--sim-weight", "10", "check", "--weight", "10", "--positions", "centre", "--report", "FILE"}, 0, 0, 256, 2, "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TempDir("outputs");
    const std::string file = dir + "/out.csv", side = dir + "/out.json";
    WriteFile(file, "former file");
    WriteFile(side, "former sidecar");
    std::vector<std::string> args{"--config-dir", dir};
    for (const std::string& a : c.args) args.push_back(a == "FILE" ? file : a);
    const ProgramRun r = Program(args, c.signal, c.after_ms, c.file_limit);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(ReadFile(file), "former file");
    EXPECT_EQ(ReadFile(side), "former sidecar");
    // Only the settings the program made and, after a kill, its temporary
    // file, which the next write of that file takes away.
    for (const std::string& name : test_util::OtherFiles(dir, {"out.csv", "out.json", "Parametrs.ini", "Parametrs.ini.lock", "language"})) {
      EXPECT_TRUE(c.signal == SIGKILL && name.rfind("out.csv.tmp", 0) == 0) << name;
    }
  }
}

TEST(Outputs, AnalyzeStopsAtCtrlCBetweenAndWithinFiles) {
  const std::string dir = TempDir("analyze_stop");
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < 200000; ++i) rows.push_back({i * 10.0, i + 1, 70, std::sin(i / 50.0), std::cos(i / 70.0), 70, 83});
  WriteFile(dir + "/long.csv", balance::StreamCsv(rows));
  std::vector<std::string> args{"analyze", "--json"};
  for (int i = 0; i < 200; ++i) args.push_back(dir + "/long.csv");
  const ProgramRun r = Program(args, SIGINT, 700);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_THAT(r.err, HasSubstr("interrupted"));
}

#ifndef KVADCTL_TEST_SANITIZED
// A file too large for the memory left is one line; the next file is still
// analysed.
TEST(Outputs, AnalyzeShortOfMemoryFailsThatFileOnly) {
  const std::string dir = TempDir("analyze_memory");
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < 1500000; ++i) rows.push_back({i * 10.0, i + 1, 70, std::sin(i / 50.0), std::cos(i / 70.0), 70, 83});
  WriteFile(dir + "/big.csv", balance::StreamCsv(rows));
  rows.resize(3000);
  WriteFile(dir + "/small.csv", balance::StreamCsv(rows));
  std::vector<balance::StreamRow>().swap(rows);
  const std::string out_path = dir + "/out.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    // Room for the program as it is and a few megabytes more: the small
    // file fits, the big one (48 MB of samples alone) does not.
    rlimit limit{};
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) limit.rlim_cur = limit.rlim_max = (std::stoull(line.substr(7)) + 16 * 1024) * 1024;
    }
    setrlimit(RLIMIT_AS, &limit);
    std::ofstream out(out_path);
    std::ostringstream err;
    const std::string big = dir + "/big.csv", small = dir + "/small.csv";
    const char* argv[] = {"kvadctl", "analyze", "--json", big.c_str(), small.c_str()};
    const int code = kvadctl::kvadctl_main(5, argv, out, err);
    out << "\n--\n" << err.str();
    out.close();
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string text = ReadFile(out_path);
  EXPECT_THAT(text, HasSubstr("big.csv: not enough memory to analyse this file"));
  EXPECT_THAT(text, HasSubstr("{\"file\":\"" + dir + "/small.csv\",\"n\":3000,"));
}
#endif

// Inputs that cannot be used are refused in one line before anything is
// recorded; the other files of the command still count.
TEST(Inputs, HostileInputsAreOneLineAndTheRestGoesOn) {
  const std::string dir = TempDir("hostile");
  const std::string fifo = dir + "/pipe.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<balance::StreamRow> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({i * 10.0, i + 1, 70, std::sin(i / 50.0), std::cos(i / 70.0), 70, 83});
  const std::string good = dir + "/good.csv";
  WriteFile(good, balance::StreamCsv(rows));
  const std::string empty = dir + "/empty.csv";
  WriteFile(empty, "t_ms,N,w,x,y,Wf,Stabl_int\r\n");
  fs::create_directory(dir + "/taken.json");
  const std::string odd = dir + "/odd\x7f\xff\x01.csv";
  WriteFile(odd, balance::StreamCsv(rows));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* says;
    const char* prints;
  } cases[] = {
      {"a pipe to analyze", {"analyze", "--json", fifo, good}, 2, "pipe.csv: not a regular file", "\"n\":3000"},
      {"a pipe as the trial's CSV", {"--simulate", "trial", "--csv", fifo}, 2, "not a regular file", ""},
      {"a folder in place of the sidecar", {"--simulate", "trial", "--csv", dir + "/taken.csv"}, 2, "taken.json: a folder", ""},
      {"a trial of more than an hour", {"--simulate", "trial", "--seconds", "3601", "--csv", good}, 2, "at most 3600 s", ""},
      {"Romberg with an empty trial", {"analyze", "--json", "--romberg", empty, good}, 1, "no Romberg quotients",
       "\"area\":null,\"velocity\":null,\"rms\":null,\"flags\":[\"eyes_open_unusable\"]"},
      {"a report nowhere", {"--sim-weight", "10", "check", "--weight", "10", "--report", dir + "/no/r.pdf"}, 2,
       "cannot write", ""},
      {"a time-out shorter than the averaging", {"--simulate", "check", "--weight", "10", "--timeout", "2"}, 2,
       "AverageSeconds", ""},
      {"a file name of odd bytes", {"analyze", "--json", odd}, 0, "", "odd\\u007f\xEF\xBF\xBD\\u0001.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--config-dir", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Kvadctl(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_THAT(r.out, HasSubstr(c.prints));
    EXPECT_LT(r.ms, 5000u) << "refused only after a wait";
    EXPECT_LE(Lines(r.err).size(), 2u) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/taken.csv"));
}

}  // namespace
