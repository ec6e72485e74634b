/*
 * Writes files so that a reader sees either the old content or the complete new content. The bytes
 * go to a temporary file beside the target and are flushed and synced; the temporary is then
 * renamed over the target and the folder is synced. TOutputFile carries one such write through
 * Open, Write, and Finish or Commit, and Abort, which the destructor also runs, removes the
 * temporary. WriteOutputFiles finishes every file of a set first, records a list of its renames,
 * keeps a backup of each file it replaces and renames the files in turn, rolling the set back if
 * one rename fails. Side files are named from the target, a kind, the process id and a counter, so
 * a later writer can find those of dead processes, complete their listed renames and delete them.
 */
#include "sistem_my/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>
#include <system_error>

#include "sistem_my/sistem_my.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sistem_my {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDiskFull = "the disk is full";

// Where the system defines EDQUOT, an exceeded quota counts as a full disk too.
bool IsDiskFullErrno(int e) {
#ifdef EDQUOT
  if (e == EDQUOT) return true;
#endif
  return e == ENOSPC;
}

std::string ErrnoText(int e) {
  // The fixed words lead the text so SaysDiskFull finds them whatever language the system message
  // is in.
  if (IsDiskFullErrno(e)) return std::string(kDiskFull) + " (" + std::generic_category().message(e) + ")";
  return std::generic_category().message(e);
}

// Returns false, so a failure can be stated and returned in one line.
bool Fail(std::string& reason, std::string text) {
  reason = std::move(text);
  return false;
}

int ProcessId() { return CurrentProcessId(); }
bool ProcessAlive(int pid) { return ProcessRunning(pid); }

// The pid in a side name "<target>.<kind><pid>-<n>", or 0.
int SidePid(const std::string& name, const std::string& prefix) {
  // Example: with prefix "a.txt.tmp", the name "a.txt.tmp1234-7" gives 1234, while "a.txt.tmp-7",
  // "a.txt.tmp12x-7" and "a.txt.tmp12-" all give 0.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const size_t dash = name.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size() || dash + 1 >= name.size()) return 0;
  int pid = 0;
  for (size_t i = prefix.size(); i < dash; ++i) {
    // Stopping before a tenth digit keeps pid within int; 0 also serves as the answer for "no
    // pid".
    if (name[i] < '0' || name[i] > '9' || pid >= 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
  }
  return pid;
}

// "<name>.<kind><pid>-<n>" beside the target: the temporary and backup
// names of this writer.
fs::path SideName(const fs::path& target, const char* kind, int pid, unsigned n) {
  // The kind goes after the whole file name, extension included: target "d/a.txt", kind "tmp", pid
  // 1234 and n 7 give "d/a.txt.tmp1234-7".
  return target.parent_path() /
         (target.filename().native() + fs::path("." + std::string(kind) + std::to_string(pid) + "-" + std::to_string(n)).native());
}

bool RenameOver(const fs::path& from, const fs::path& to, std::string& reason);

// Carries out a set's list of renames left by a program that was stopped
// between them: each temporary file still there goes into place.
void CompleteSet(const fs::path& list) {
  std::error_code ec;
  const auto size = fs::file_size(list, ec);
  // A list that cannot be sized or is larger than 1 MiB is left alone.
  if (ec || size > (size_t{1} << 20)) return;
  std::string text(static_cast<size_t>(size), '\0');
  std::ifstream f(list, std::ios::binary);
  if (!f.read(text.data(), static_cast<std::streamsize>(text.size()))) return;
  // Complete only: the list ends with a line "end".
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0) return;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    // Without a further newline, the rest of the text is the line and the loop ends.
    at = nl == std::string::npos ? text.size() : nl + 1;
    const size_t tab = line.find('\t');
    // Lines without a tab, the closing "end" among them, are skipped.
    if (tab == std::string::npos) continue;
    const fs::path from = PathFromUtf8(line.substr(0, tab));
    const fs::path to = PathFromUtf8(line.substr(tab + 1));
    std::string ignored;
    // Only a temporary that is still a regular file is moved. An entry whose temporary was already
    // renamed does nothing, so running a list twice does no harm.
    if (fs::is_regular_file(fs::symlink_status(from, ec))) RenameOver(from, to, ignored);
  }
}

// Cleans up after writers of `target` that were killed: their sets' renames
// completed, their temporary files and backups removed.
void RemoveStale(const fs::path& target) {
  std::error_code ec;
  // A bare file name is looked up in the current folder.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string own = PathToUtf8(target.filename()) + ".";
  std::vector<fs::path> lists, others;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    // Only names made of the target's name, a dot, and a side suffix with no further dot are
    // considered: "a.txt.tmp1-2" counts for "a.txt", but "a.txt.b.tmp1-2" does not.
    if (name.compare(0, own.size(), own) != 0 || name.rfind('.') != own.size() - 1 || !IsWriterTemporary(name)) continue;
    const size_t dot = name.rfind('.');
    const std::string kind = name.substr(dot + 1, 3);
    const int pid = SidePid(name, name.substr(0, dot + 4));
    std::error_code rec;
    // Files of live processes, this one included, are kept, as are links and other entries that
    // are not regular files. A recycled pid makes a dead writer's files look live, and they stay.
    if (pid == 0 || ProcessAlive(pid) || !fs::is_regular_file(fs::symlink_status(it->path(), rec))) continue;
    (kind == "set" ? lists : others).push_back(it->path());
  }
  // Lists are completed before the other side files are deleted, because completing a list moves
  // temporaries that are among those files.
  for (const fs::path& l : lists) {
    CompleteSet(l);
    fs::remove(l, ec);
  }
  for (const fs::path& o : others) fs::remove(o, ec);
}

#ifndef _WIN32
// Others than this user (and the system administrator) may add or replace
// entries in the folder.
bool FolderOpenToOthers(const struct stat& folder) {
  // True when the folder is writable by group or others, or is owned by someone other than this
  // user or root.
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != ::geteuid() && folder.st_uid != 0);
}
#endif

// The file an output named `shown` goes to, whether it exists, and on POSIX
// its mode; false with the reason.
bool ResolveTarget(const std::string& shown, fs::path& target, bool& exists, unsigned& mode, std::string& reason) {
  std::error_code ec;
  if (shown.empty()) return Fail(reason, "no file name");
  fs::path path = PathFromUtf8(shown);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return Fail(reason, "the folder does not exist");
  mode = 0;
#ifndef _WIN32
  struct stat lst {};
  // On POSIX, a link as the target is followed only inside a folder no one else can change, and
  // when running as root only to a file in that same folder. The link's destination becomes the
  // target, so the rename replaces that file and the link stays.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0) return Fail(reason, ErrnoText(errno));
    if (FolderOpenToOthers(fst)) return Fail(reason, "a link in a folder that other users may write is not followed");
    const fs::path resolved = fs::canonical(path, ec);
    // canonical fails when the link's destination does not exist.
    if (ec) return Fail(reason, "the link leads nowhere");
    if (::geteuid() == 0 && resolved.parent_path() != fs::canonical(folder, ec)) {
      return Fail(reason, "a link out of the folder is not followed");
    }
    path = resolved;
  }
  struct stat st {};
  exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(reason, "a folder stands in place of the file");
  if (exists && !S_ISREG(st.st_mode)) return Fail(reason, "not a regular file (a pipe, a device or a socket)");
  // AT_EACCESS checks with the effective ids, which are the ones the later open and rename run
  // with.
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Fail(reason, "the file is read-only");
  // The permission bits, including the set-id and sticky bits, are passed on to the replacement
  // file.
  if (exists) mode = st.st_mode & 07777;
#else
  // On Windows a link is refused outright, and a reserved device name is not treated as a file.
  if (IsWindowsDeviceName(PathToUtf8(path.filename()))) return Fail(reason, "a device name, not a file");
  if (fs::is_symlink(path, ec)) return Fail(reason, "a link is not followed");
  const fs::file_status status = fs::status(path, ec);
  exists = fs::exists(status);
  if (exists && fs::is_directory(status)) return Fail(reason, "a folder stands in place of the file");
  if (exists && !fs::is_regular_file(status)) return Fail(reason, "not a regular file");
  if (exists && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
    return Fail(reason, "the file is read-only");
  }
#endif
  target = path;
  return true;
}

bool RenameOver(const fs::path& from, const fs::path& to, std::string& reason) {
#ifdef _WIN32
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, which is why SyncFolder does
  // nothing on Windows.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  const int e = static_cast<int>(::GetLastError());
  const std::string text = std::system_category().message(e);
  return Fail(reason, IsDiskFullSystemError(e) ? std::string(kDiskFull) + " (" + text + ")" : text);
#else
  // Within one file system, rename replaces an existing target in a single step; the temporary
  // lies beside the target, so both share it.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return Fail(reason, ErrnoText(errno));
#endif
}

// Makes a rename in the folder last (POSIX); nothing elsewhere.
void SyncFolder(const fs::path& target) {
#ifndef _WIN32
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Syncing the folder makes the new directory entry last; a failure to open or sync it is
  // ignored.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
#else
  (void)target;
#endif
}

// One counter for all writers in the process, so two outputs in the same process never build the
// same side name.
std::atomic<unsigned> g_counter{0};

}  // namespace

bool CheckOutputPath(const std::string& path, std::string& reason) {
  // The probe goes through Open, so it clears stale files and creates and removes a real
  // temporary; this tests the folder and the target, not only the name.
  TOutputFile probe;
  if (!probe.Open(path, reason)) return false;
  probe.Abort();
  return true;
}

TOutputFile::~TOutputFile() { Abort(); }

bool TOutputFile::Open(const std::string& path, std::string& reason) {
  // Any earlier unfinished write on this object is dropped first.
  Abort();
  shown_ = path;
  error_ = 0;
  unsigned mode = 0;
  bool exists = false;
  if (!ResolveTarget(path, target_, exists, mode, reason)) return false;
  // Stale side files of killed writers are cleared before this writer adds its own.
  RemoveStale(target_);
  for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
    temp_ = SideName(target_, "tmp", ProcessId(), g_counter++);
    errno = 0;
    file_ = OpenNewFile(temp_);
    // On EEXIST, the next counter value is tried, up to 16 times; any other failure stops the loop
    // at once.
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    // A failure that left errno at 0 is reported as access denied.
    const int e = errno ? errno : EACCES;
    temp_.clear();
    return Fail(reason, "cannot create a file in the folder: " + ErrnoText(e));
  }
#ifndef _WIN32
  // The replacement takes an existing file's mode. A new file in a folder closed to group and
  // others is made owner-only; otherwise it keeps the mode it was created with.
  if (exists) {
    (void)::fchmod(fileno(file_), mode);
  } else {
    struct stat folder {};
    const fs::path parent = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    if (::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & 077) == 0) (void)::fchmod(fileno(file_), 0600);
  }
#endif
  return true;
}

bool TOutputFile::Write(std::string_view bytes) {
  // After the first failed write, every later write fails at once, and Finish reports that first
  // error.
  if (file_ == nullptr || error_ != 0) return false;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = errno ? errno : EIO;
    return false;
  }
  return true;
}

bool TOutputFile::Finish(std::string& reason) {
  if (file_ == nullptr) return Fail(reason, "the file is not open");
  // Every step runs even after an error, so the file is always closed, but only the first error is
  // kept: a write error outranks a later flush, sync or close failure.
  int err = error_;
  errno = 0;
  if (std::fflush(file_) != 0 && err == 0) err = errno ? errno : EIO;
#ifdef _WIN32
  // The data reaches the disk before any rename can expose it under the target's name.
  if (_commit(_fileno(file_)) != 0 && err == 0) err = errno ? errno : EIO;
#else
  if (::fsync(fileno(file_)) != 0 && err == 0) err = errno ? errno : EIO;
#endif
  if (std::fclose(file_) != 0 && err == 0) err = errno ? errno : EIO;
  file_ = nullptr;
  // A test crash here leaves a complete temporary that is not yet in place.
  CrashPoint();
  if (err != 0) {
    std::error_code ec;
    // On error the temporary is removed; on success it is kept for the rename in Commit or
    // WriteOutputFiles.
    fs::remove(temp_, ec);
    temp_.clear();
    return Fail(reason, ErrnoText(err));
  }
  return true;
}

bool TOutputFile::Commit(std::string& reason) {
  if (!Finish(reason)) return false;
  // A failed rename leaves the target untouched and removes the temporary.
  if (!RenameOver(temp_, target_, reason)) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
    return false;
  }
  temp_.clear();
  // A crash here leaves the new content in place but the folder not yet synced.
  CrashPoint();
  SyncFolder(target_);
  return true;
}

void TOutputFile::Abort() {
  if (file_ != nullptr) {
    // fclose's result is ignored, because the content is being discarded anyway.
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
}

bool WriteOutputFiles(const std::vector<TOutputPiece>& files, std::string& reason) {
  // If any file fails here, the early return runs the destructors of out, which remove every
  // temporary made so far.
  std::vector<TOutputFile> out(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string why;
    // The comma operator runs Write only for its effect; a write error comes back through Finish.
    if (!out[i].Open(files[i].path, why) || (out[i].Write(files[i].bytes), !out[i].Finish(why))) {
      return Fail(reason, "cannot write " + files[i].path + ": " + why);
    }
  }
  // Every file complete: into place, keeping what each replaces until all
  // are there. A set's renames are listed first, so that a program stopped
  // between them has them completed by the next writer of the folder.
  std::vector<fs::path> backups(files.size());
  std::vector<bool> existed(files.size(), false);
  std::error_code ec;
  size_t done = 0;
  std::string why;
  fs::path list;
  // A single file needs no list, because its one rename either happens or does not.
  if (files.size() > 1) {
    std::string text;
    for (const TOutputFile& f : out) text += PathToUtf8(f.temp_) + "\t" + PathToUtf8(f.target_) + "\n";
    text += "end\n";
    TOutputFile l;
    list = SideName(out[0].target_, "set", ProcessId(), g_counter++);
    // The list is written straight under its final name because CompleteSet ignores a list without
    // its "end" line. Setting temp_ lets Finish remove the list on error; clearing it afterwards
    // keeps the destructor from deleting it.
    l.target_ = list;
    l.temp_ = list;
    l.file_ = OpenNewFile(list);
    if (l.file_ == nullptr || (l.Write(text), !l.Finish(why))) {
      l.temp_.clear();
      fs::remove(list, ec);
      for (TOutputFile& f : out) f.Abort();
      return Fail(reason, "cannot write " + files[0].path + ": " + (why.empty() ? std::string("cannot list the renames") : why));
    }
    l.temp_.clear();
  }
  for (; done < files.size(); ++done) {
    TOutputFile& f = out[done];
    // Whether each target existed decides its rollback: a replaced file gets its backup back, and
    // a new file is removed.
    existed[done] = fs::exists(fs::symlink_status(f.target_, ec));
    if (existed[done] && files.size() > 1) {
      backups[done] = SideName(f.target_, "old", ProcessId(), g_counter++);
      // A hard link keeps the old content under the backup name after the rename replaces the
      // target, with no copying; a full copy is the fallback where a link cannot be made.
      fs::create_hard_link(f.target_, backups[done], ec);
      if (ec) fs::copy_file(f.target_, backups[done], ec);
      if (ec) {
        why = "cannot keep the former file: " + ec.message();
        backups[done].clear();
        break;
      }
    }
    if (!RenameOver(f.temp_, f.target_, why)) break;
    f.temp_.clear();
    // A test crash between two renames leaves the list, which the next writer of the folder
    // completes.
    CrashPoint();
  }
  if (done < files.size()) {
    // Only the renames already done are rolled back; then every backup, temporary and the list are
    // removed.
    for (size_t j = 0; j < done; ++j) {
      std::string ignored;
      if (!backups[j].empty()) RenameOver(backups[j], out[j].target_, ignored);
      else if (!existed[j]) fs::remove(out[j].target_, ec);
    }
    for (size_t j = 0; j < files.size(); ++j) {
      if (!backups[j].empty()) fs::remove(backups[j], ec);
      out[j].Abort();
    }
    if (!list.empty()) fs::remove(list, ec);
    // done indexes the file whose backup or rename failed.
    return Fail(reason, "cannot write " + files[done].path + ": " + why);
  }
  // The folders are synced before the list is removed, so the list remains until the renames are
  // durable.
  for (size_t j = 0; j < files.size(); ++j) SyncFolder(out[j].target_);
  if (!list.empty()) fs::remove(list, ec);
  for (size_t j = 0; j < files.size(); ++j) {
    if (!backups[j].empty()) fs::remove(backups[j], ec);
  }
  return true;
}

bool IsDiskFullSystemError(int error) {
#ifdef _WIN32
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
#else
  return IsDiskFullErrno(error);
#endif
}

bool SaysDiskFull(std::string_view reason) {
  if (reason.find(kDiskFull) != std::string_view::npos) return true;
  // The system's own disk-full messages are matched as well, for reasons that did not come from
  // ErrnoText. Empty messages are skipped because an empty word would match any text.
  std::vector<std::string> words = {std::generic_category().message(ENOSPC)};
#ifdef EDQUOT
  words.push_back(std::generic_category().message(EDQUOT));
#endif
#ifdef _WIN32
  words.push_back(std::system_category().message(ERROR_DISK_FULL));
  words.push_back(std::system_category().message(ERROR_HANDLE_DISK_FULL));
#endif
  for (const std::string& w : words) {
    if (!w.empty() && reason.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// Reserved names count with any extension and with trailing spaces or dots: "con.txt", "Com3 .log"
// and "LPT1." all match, but "COM0" and "CONSOLE" do not.
bool IsWindowsDeviceName(std::string_view name) {
  // The part before the first dot, trailing spaces and dots ignored.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  for (char& c : stem) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

bool IsWriterTemporary(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name needs a dot, a three-letter kind and at least one character after the kind.
  if (dot == std::string_view::npos || dot + 4 >= name.size()) return false;
  const std::string_view kind = name.substr(dot + 1, 3);
  if (kind != "tmp" && kind != "old" && kind != "set") return false;
  return SidePid(std::string(name), std::string(name.substr(0, dot + 4))) != 0;
}

int CurrentProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  // The own pid counts as alive without asking the system.
  if (pid == CurrentProcessId()) return true;
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A process that exists but cannot be opened counts as alive; any other failure counts as gone.
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
#else
  // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
  // user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
#endif
}

namespace {
std::atomic<int> g_crash_at{0};
std::atomic<int> g_crash_passed{0};
}  // namespace

// n is the 1-based count of CrashPoint calls at which the process dies, and 0 or less never kills.
// SetCrashPoint(2) in a Commit kills at the point just after the rename.
void SetCrashPoint(int n) {
  g_crash_at = n;
  g_crash_passed = 0;
}

int CrashPointsPassed() { return g_crash_passed; }

void CrashPoint() {
  const int at = g_crash_at.load();
  const int passed = ++g_crash_passed;
  // The count rises on every call, armed or not, so CrashPointsPassed tells a test how many points
  // a run passes.
  if (at <= 0 || passed != at) return;
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 9);
#else
  ::kill(::getpid(), SIGKILL);
#endif
}

bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string& reason) {
  TOutputFile f;
  std::string why;
  // A single file goes through Commit, without a rename list or backups.
  if (!f.Open(path, why) || (f.Write(bytes), !f.Commit(why))) return Fail(reason, "cannot write " + path + ": " + why);
  return true;
}

}  // namespace sistem_my
