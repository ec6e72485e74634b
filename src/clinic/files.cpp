#include "clinic/files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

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
  const int fd = _wopen(sistem_my::PathFromUtf8(path).c_str(), _O_RDWR | _O_BINARY);
  const bool ok = fd >= 0 && _commit(fd) == 0;
  if (fd >= 0) _close(fd);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
#endif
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

bool WriteFileAtomic(const std::string& path, const std::string& text, std::string& error) {
  std::error_code ec;
  fs::create_directories(sistem_my::PathFromUtf8(path).parent_path(), ec);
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
