#pragma once
// The programs' output files (recordings, sidecars, reports, captures,
// exports) are written whole or not at all: into a temporary file in the
// same folder, flushed to the disk, then renamed over the target. An
// existing file stays as it was until the new one is complete, also when the
// disk is full or the program is killed. A link is followed only where the
// settings file's writer follows one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sistem_my {

// Where an output named `path` (UTF-8) is written, or false with the reason:
// a folder, a FIFO or another non-regular file in its place, a read-only
// file, a link that is not followed, a folder that is missing or takes no new
// file (tried with a temporary file, removed at once). Nothing is changed.
bool CheckOutputPath(const std::string& path, std::string& reason);

struct TOutputPiece {
  std::string path;
  std::string bytes;
};

// One output written as it is produced.
class TOutputFile {
 public:
  TOutputFile() = default;
  ~TOutputFile();  // an unfinished temporary file is removed
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Creates the temporary file beside `path`; false with the reason.
  bool Open(const std::string& path, std::string& reason);
  // False once a write failed (the reason comes with Commit).
  bool Write(std::string_view bytes);
  // Flushes, syncs and renames into place; false with the reason, the
  // temporary file removed and the target untouched.
  bool Commit(std::string& reason);
  // Removes the temporary file; the target stays as it was.
  void Abort();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  friend bool WriteOutputFiles(const std::vector<TOutputPiece>& files, std::string& reason);
  // Flushes, syncs and closes; false with the reason.
  bool Finish(std::string& reason);

  std::FILE* file_ = nullptr;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::string shown_;  // the name as given, for messages
  int error_ = 0;
};

// Writes the files as a set: each into its temporary file first; only when
// all are complete are they renamed into place, in order. When a rename
// fails, the files already replaced get their former contents back (or go,
// when they were new). False with the reason naming the file.
bool WriteOutputFiles(const std::vector<TOutputPiece>& files, std::string& reason);

// One file: WriteOutputFiles with a single piece.
bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string& reason);

}  // namespace sistem_my
