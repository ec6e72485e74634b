/*
 * Writes, reads and flushes the clinic's files. Folders are created private to the user, and
 * whole-file writes go through the shared output writer once the parent folder exists. Reads are
 * refused above a size bound, and explicit flushes push a file, or a folder's entries, to the
 * disk. The POSIX and Windows branches differ: permission changes and folder flushes act only on
 * POSIX.
 */
#include "clinic/files.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace clinic {

namespace fs = std::filesystem;

bool SyncFile(const std::string& path, std::string& error) {
#ifdef _WIN32
  // On Windows the UTF-8 path is converted to the platform path and the file is flushed with
  // _commit; on POSIX, fsync on a read-only descriptor does the same.
  const int fd = _wopen(sistem_my::PathFromUtf8(path).c_str(), _O_RDWR | _O_BINARY);
  const bool ok = fd >= 0 && _commit(fd) == 0;
  if (fd >= 0) _close(fd);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
#endif
  // A failed open and a failed flush give the same message.
  if (!ok) error = "cannot flush " + path + " to the disk";
  return ok;
}

void SyncFolder(const std::string& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)path;
#endif
}

bool CreatePrivateFolders(const std::string& path, std::string& error) {
  std::error_code ec;
  const fs::path target = sistem_my::PathFromUtf8(path);
  std::vector<fs::path> missing;
  // Walks up from the target and collects each path that does not yet exist; the walk stops at the
  // root, where parent_path returns the path itself. Example: for /a/b/c with only /a present,
  // missing holds /a/b/c, then /a/b.
  for (fs::path p = target; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(target, ec);
  // A path that already exists as a file fails here, as does any error from create_directories.
  if (ec || !fs::is_directory(target, ec)) {
    error = "cannot create " + path + (ec ? ": " + ec.message() : std::string());
    return false;
  }
  // Only the folders this call created are set to 0700, and folders that already existed keep
  // their permissions. Errors from permissions are ignored.
  for (const fs::path& p : missing) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

void MakePrivateTree(const std::string& path) {
#ifndef _WIN32
  std::error_code ec;
  const fs::path root = sistem_my::PathFromUtf8(path);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
  // skip_permission_denied lets the walk pass unreadable folders. Any iteration error ends the
  // walk, and the remaining entries stay as they were.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // symlink_status makes a link neither a directory nor a regular file here, so neither the link
    // nor its target is changed.
    const fs::file_status st = it->symlink_status(e);
    if (fs::is_directory(st)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, e);
    else if (fs::is_regular_file(st)) {
      fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, e);
    }
  }
#else
  (void)path;
#endif
}

bool WriteFileAtomic(const std::string& path, const std::string& text, std::string& error) {
  // The parent folder is created first, private where new, because the writer places its temporary
  // file in that same folder.
  if (!CreatePrivateFolders(sistem_my::PathToUtf8(sistem_my::PathFromUtf8(path).parent_path()), error)) return false;
  return sistem_my::WriteOutputFile(path, text, error);
}

bool ReadSmallFile(const std::string& path, size_t max_bytes, std::string& text, std::string& error) {
  text.clear();
  std::error_code ec;
  const fs::path p = sistem_my::PathFromUtf8(path);
  if (!fs::is_regular_file(p, ec)) {
    error = "missing: " + path;
    return false;
  }
  const auto size = fs::file_size(p, ec);
  // A file larger than max_bytes is refused before anything is read, so the bound also caps the
  // memory used.
  if (ec || size > max_bytes) {
    error = ec ? "cannot read " + path : path + " is too large";
    return false;
  }
  std::ifstream f(p, std::ios::binary);
  text.resize(static_cast<size_t>(size));
  if (!f.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    error = "cannot read " + path;
    text.clear();
    return false;
  }
  return true;
}

}  // namespace clinic
