#pragma once
// Another process holding a file's settings lock (tests/general_var
// lock_holder_main.cpp, path in LOCK_HOLDER) for as long as this object
// lives or until Release().
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_util {

class TLockHolder {
 public:
  explicit TLockHolder(const std::string& file) {
    // Close-on-exec: no other child keeps the release end open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = LOCK_HOLDER;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
    char* envp[] = {nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    release_ = in[1];
    char text[8] = {};
    size_t got = 0;
    while (pid_ > 0 && got < 7) {
      const ssize_t n = ::read(out[0], text + got, 7 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(out[0]);
    locked_ = std::string(text, got) == "locked\n";
  }
  ~TLockHolder() { Release(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  // Whether the other process holds the lock.
  bool Locked() const { return locked_; }
  // The other process lets the lock go and ends.
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace test_util
