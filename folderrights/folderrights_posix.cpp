// The system side of folderrights on Linux: the process list from /proc, the
// grant by the file-mode calls and setfacl started without a shell.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "folderrights.h"

namespace folderrights {
namespace {

std::string ReadLink(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::string();
  target.resize(static_cast<size_t>(n));
  return target;
}

std::string ReadSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

uint32_t Ticks() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds modulo 2^32, like a Windows tick count.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Starts `args` (element 0 is the tool's full path) with no shell, with
// ToolEnvironment() only, its input and output on /dev/null. Returns the
// child's id, or -1.
pid_t Start(const std::vector<std::string>& args) {
  if (args.empty() || !args[0].starts_with('/')) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = ToolEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  bool ready = true;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    ready = ready && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0) == 0;
  }
  pid_t pid = -1;
  if (ready && posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reaps the child when it has ended; true while it still runs.
bool StillRunning(pid_t pid, int& status) {
  const pid_t reaped = waitpid(pid, &status, WNOHANG);
  return reaped == 0 || (reaped < 0 && errno == EINTR);
}

// Root owns it and no one else may write it.
bool RootsOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

std::string FindSystemTool(std::string_view tool) {
  const std::string found = FindTool(tool, kSystemToolFolders);
  if (found.empty()) return std::string();
  char resolved[PATH_MAX];
  if (realpath(found.c_str(), resolved) == nullptr) return std::string();
  std::string path(resolved);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !RootsOnly(st)) return std::string();
  for (std::string folder = ProgramFolderPosix(path);; folder = ProgramFolderPosix(folder)) {
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !RootsOnly(st)) return std::string();
    if (folder == "/") break;
  }
  return path;
}

int RunTool(const std::vector<std::string>& args) {
  const pid_t pid = Start(args);
  if (pid <= 0) return -1;
  int status = 0;
  // A tool still running after the time limit goes on alone.
  if (!WaitWhileRunning({Ticks, SleepMs, [pid, &status] { return StillRunning(pid, status); }})) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindTool(std::string_view tool, std::string_view search_path) {
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    // Empty and relative entries stand for the current folder: never used.
    if (dir.starts_with('/')) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += tool;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::string();
    search_path.remove_prefix(colon + 1);
  }
}

void ProcessNames_Get(std::vector<std::string>& list) {
  list.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return;
  try {
    while (const dirent* entry = readdir(proc.get())) {
      if (!AllDigits(entry->d_name)) continue;
      const std::string base = std::string("/proc/") + entry->d_name;
      // The executable file itself, as on Windows; its link is refused for
      // other users' processes unless we are root, and kernel threads have
      // none: those are named by comm (cut to 15 bytes by the kernel).
      std::string name = ReadLink(base + "/exe");
      constexpr std::string_view kDeleted = " (deleted)";
      if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
      if (name.empty()) {
        name = ReadSmallFile(base + "/comm");
        if (name.ends_with('\n')) name.pop_back();
      }
      if (!name.empty()) list.push_back(std::move(name));
    }
  } catch (...) {
    // Out of memory: keep what was gathered.
  }
}

bool ProcessExists(const std::string& name) {
  return ProcessExists(std::string_view(name), ProcessNamesSource<std::string>(ProcessNames_Get));
}

namespace {

// Opens the file `name` of the folder `dir` to everyone (adds 0666), never
// through a link, when SkipReason allows; `shown` names it in the line that
// says why it was left alone. Directories and links are passed over
// silently: only files are granted, and links are never followed.
void OpenFile(int dir, const char* name, uid_t folder_owner, const std::string& shown) {
  struct stat before {};
  if (fstatat(dir, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(before.st_mode) || S_ISLNK(before.st_mode)) return;
  std::string reason = SkipReason(S_ISREG(before.st_mode), before.st_nlink, before.st_uid, folder_owner);
  if (reason.empty()) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // not ours to open: as far as this user's rights reach
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      // The same file as looked at, still allowed (it may have been replaced
      // or linked meanwhile).
      reason = st.st_dev == before.st_dev && st.st_ino == before.st_ino
                   ? SkipReason(S_ISREG(st.st_mode), st.st_nlink, st.st_uid, folder_owner)
                   : "replaced while it was looked at";
      if (reason.empty()) (void)fchmod(fd, (st.st_mode & 07777) | 0666);
    }
    close(fd);
  }
  if (!reason.empty()) std::fprintf(stderr, "folderrights: skipped %s: %s\n", PrintableName(shown).c_str(), reason.c_str());
}

}  // namespace

int GrantFolderRights(std::string& error) {
  error.clear();
  try {
    const std::string folder = ProgramFolderPosix(ReadLink("/proc/self/exe"));
    if (folder.empty()) {
      error = "folderrights: the folder of the program is unknown";
      return 2;
    }
    const std::string program = folder + (folder.ends_with('/') ? "" : "/") + std::string(kProgramFile);
    struct stat st {};
    const bool has_program = stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    error = FolderRefusal(folder == "/", has_program);
    if (!error.empty()) return 2;

    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    const std::string settings(kSettingsFile);
    // A missing settings file is made empty with the UTF-16LE mark, open to
    // all from the start.
    const int made = openat(dir, settings.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made >= 0) {
      const unsigned char bom[2] = {0xFF, 0xFE};
      (void)!write(made, bom, sizeof bom);
      (void)fchmod(made, 0666);
      close(made);
    } else if (fstat(dir, &st) == 0) {
      OpenFile(dir, settings.c_str(), st.st_uid, settings);
    }

    const std::string language(kLanguageFolder);
    (void)mkdirat(dir, language.c_str(), 0777);
    const int lang = openat(dir, language.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (lang < 0) return 0;
    // Everyone may add files; only a file's owner may remove or rename it.
    if (fstat(lang, &st) == 0) (void)fchmod(lang, (st.st_mode & 07777) | 01777);
    const uid_t language_owner = st.st_uid;
    const int listing = dup(lang);
    if (DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr) {
      while (const dirent* entry = readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        OpenFile(lang, entry->d_name, language_owner, language + "/" + std::string(name));
      }
      closedir(entries);
    } else if (listing >= 0) {
      close(listing);
    }
    close(lang);

    // setfacl of the system, never one found through the caller's PATH.
    const std::vector<std::string> acl = LanguageAclCommand(FindSystemTool("setfacl"), folder);
    if (!acl.empty()) RunTool(acl);
  } catch (...) {
  }
  return 0;
}

}  // namespace folderrights
