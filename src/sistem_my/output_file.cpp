#include "sistem_my/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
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

std::string ErrnoText(int e) { return std::generic_category().message(e); }

bool Fail(std::string& reason, std::string text) {
  reason = std::move(text);
  return false;
}

int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  if (pid == ProcessId()) return true;
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
#else
  return ::kill(pid, 0) == 0 || errno == EPERM;
#endif
}

// "<name>.<kind><pid>-<n>" beside the target: the temporary and backup
// names of this writer.
fs::path SideName(const fs::path& target, const char* kind, int pid, unsigned n) {
  return target.parent_path() /
         (target.filename().native() + fs::path("." + std::string(kind) + std::to_string(pid) + "-" + std::to_string(n)).native());
}

// Removes temporary files of `target` left by programs that were killed.
void RemoveStale(const fs::path& target) {
  std::error_code ec;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = PathToUtf8(target.filename()) + ".tmp";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathToUtf8(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos) continue;
    int pid = 0;
    bool digits = dash > prefix.size();
    for (size_t i = prefix.size(); i < dash && digits; ++i) {
      digits = name[i] >= '0' && name[i] <= '9' && pid < 100000000;
      pid = pid * 10 + (name[i] - '0');
    }
    std::error_code rec;
    if (digits && !ProcessAlive(pid) && fs::is_regular_file(fs::symlink_status(it->path(), rec))) {
      fs::remove(it->path(), rec);
    }
  }
}

#ifndef _WIN32
// Others than this user (and the system administrator) may add or replace
// entries in the folder.
bool FolderOpenToOthers(const struct stat& folder) {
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
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0) return Fail(reason, ErrnoText(errno));
    if (FolderOpenToOthers(fst)) return Fail(reason, "a link in a folder that other users may write is not followed");
    const fs::path resolved = fs::canonical(path, ec);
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
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Fail(reason, "the file is read-only");
  if (exists) mode = st.st_mode & 07777;
#else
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
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  return Fail(reason, std::system_category().message(static_cast<int>(::GetLastError())));
#else
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return Fail(reason, ErrnoText(errno));
#endif
}

// Makes a rename in the folder last (POSIX); nothing elsewhere.
void SyncFolder(const fs::path& target) {
#ifndef _WIN32
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
#else
  (void)target;
#endif
}

std::atomic<unsigned> g_counter{0};

}  // namespace

bool CheckOutputPath(const std::string& path, std::string& reason) {
  TOutputFile probe;
  if (!probe.Open(path, reason)) return false;
  probe.Abort();
  return true;
}

TOutputFile::~TOutputFile() { Abort(); }

bool TOutputFile::Open(const std::string& path, std::string& reason) {
  Abort();
  shown_ = path;
  error_ = 0;
  unsigned mode = 0;
  bool exists = false;
  if (!ResolveTarget(path, target_, exists, mode, reason)) return false;
  RemoveStale(target_);
  for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
    temp_ = SideName(target_, "tmp", ProcessId(), g_counter++);
    errno = 0;
    file_ = OpenNewFile(temp_);
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    const int e = errno ? errno : EACCES;
    temp_.clear();
    return Fail(reason, "cannot create a file in the folder: " + ErrnoText(e));
  }
#ifndef _WIN32
  if (exists) (void)::fchmod(fileno(file_), mode);
#endif
  return true;
}

bool TOutputFile::Write(std::string_view bytes) {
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
  int err = error_;
  errno = 0;
  if (std::fflush(file_) != 0 && err == 0) err = errno ? errno : EIO;
#ifdef _WIN32
  if (_commit(_fileno(file_)) != 0 && err == 0) err = errno ? errno : EIO;
#else
  if (::fsync(fileno(file_)) != 0 && err == 0) err = errno ? errno : EIO;
#endif
  if (std::fclose(file_) != 0 && err == 0) err = errno ? errno : EIO;
  file_ = nullptr;
  if (err != 0) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
    return Fail(reason, ErrnoText(err));
  }
  return true;
}

bool TOutputFile::Commit(std::string& reason) {
  if (!Finish(reason)) return false;
  if (!RenameOver(temp_, target_, reason)) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
    return false;
  }
  temp_.clear();
  SyncFolder(target_);
  return true;
}

void TOutputFile::Abort() {
  if (file_ != nullptr) {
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
  std::vector<TOutputFile> out(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string why;
    if (!out[i].Open(files[i].path, why) || (out[i].Write(files[i].bytes), !out[i].Finish(why))) {
      return Fail(reason, "cannot write " + files[i].path + ": " + why);
    }
  }
  // Every file complete: into place, keeping what each replaces until all
  // are there.
  std::vector<fs::path> backups(files.size());
  std::vector<bool> existed(files.size(), false);
  std::error_code ec;
  size_t done = 0;
  std::string why;
  for (; done < files.size(); ++done) {
    TOutputFile& f = out[done];
    existed[done] = fs::exists(fs::symlink_status(f.target_, ec));
    if (existed[done] && files.size() > 1) {
      backups[done] = SideName(f.target_, "old", ProcessId(), g_counter++);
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
  }
  if (done < files.size()) {
    for (size_t j = 0; j < done; ++j) {
      std::string ignored;
      if (!backups[j].empty()) RenameOver(backups[j], out[j].target_, ignored);
      else if (!existed[j]) fs::remove(out[j].target_, ec);
    }
    for (size_t j = 0; j < files.size(); ++j) {
      if (!backups[j].empty()) fs::remove(backups[j], ec);
      out[j].Abort();
    }
    return Fail(reason, "cannot write " + files[done].path + ": " + why);
  }
  for (size_t j = 0; j < files.size(); ++j) {
    if (!backups[j].empty()) fs::remove(backups[j], ec);
    SyncFolder(out[j].target_);
  }
  return true;
}

bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string& reason) {
  TOutputFile f;
  std::string why;
  if (!f.Open(path, why) || (f.Write(bytes), !f.Commit(why))) return Fail(reason, "cannot write " + path + ": " + why);
  return true;
}

}  // namespace sistem_my
