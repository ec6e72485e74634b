#pragma once
// The programs' output files (recordings, sidecars, reports, captures,
// exports) are written whole or not at all: into a temporary file in the
// same folder, flushed to the disk, then renamed over the target. An
// existing file stays as it was until the new one is complete, also when the
// disk is full or the program is killed. A link is followed only where the
// settings file's writer follows one. A new file in a folder only its owner
// may enter is made private to the owner too (0600).
//
// Names beside a target: "<name>.tmp<pid>-<n>" (being written),
// "<name>.old<pid>-<n>" (the former file while a set is renamed) and
// "<name>.set<pid>-<n>" (a set's list of renames). Those of programs that
// ended are cleaned up by the next writer of the same folder; a list of
// renames is carried out first, so a set stopped between its renames is
// completed, never left half old, half new.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sistem_my {

// Where an output named `path` (UTF-8) is written, or false with the reason:
// a folder, a FIFO or another non-regular file in its place, a device name
// (on Windows: NUL, CON, COM1, ... with any extension), a read-only file, a
// link that is not followed, a folder that is missing or takes no new file
// (tried with a temporary file, removed at once). Nothing is changed.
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

// A reason given for a full disk (or a used-up quota): the writer's reasons
// say "the disk is full"; the system's own words for it count too.
bool SaysDiskFull(std::string_view reason);
// A system error code of a full disk or quota: on Windows ERROR_DISK_FULL
// or ERROR_HANDLE_DISK_FULL (GetLastError), elsewhere ENOSPC or EDQUOT.
bool IsDiskFullSystemError(int error);

// A name Windows keeps for a device: CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 in any letters, with any extension and trailing dots or spaces.
bool IsWindowsDeviceName(std::string_view file_name);
// A name of the writer's own side files (".tmp<pid>-<n>", ".old<pid>-<n>",
// ".set<pid>-<n>" at its end).
bool IsWriterTemporary(std::string_view file_name);
int CurrentProcessId();
bool ProcessRunning(int pid);

// Points where a write may be stopped, for tests that stop a program at each
// of them in turn: the n-th point passed (counting from 1) kills the process
// at once, as kill -9 does. n comes from SetCrashPoint only (a test's own
// process or its fork), never from outside the program; 0: never.
void CrashPoint();
void SetCrashPoint(int n);
// Points passed so far in this process.
int CrashPointsPassed();

}  // namespace sistem_my
