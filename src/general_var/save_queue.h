#pragma once
// Writes of the settings and language files that never wait for a file's
// lock on the calling thread (the window's thread above all).
//
// A store takes the file's lock at once and writes, or, when another holds
// the lock (another program, or this one's queue thread writing), puts its
// changes in the save queue. The queue's thread tries the lock again every
// retry_ms and writes a file's queued changes together, in the order they
// were made; a store of a file with queued changes joins them, so a later
// change never lands before an earlier one. Reads in this process see the
// queued changes (TIniFile, TMemIniFile): what the program set stays in use.
// A lock held longer than patience_ms is said once through the save-failure
// handler (SaveFailureKind::kLockBusy); SaveQueue_WriteOut, at exit, waits a
// bounded time and says what it could not write (kLockNeverFree). Nothing is
// ever written without the lock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "general_var/ini_file.h"

namespace general_var {

enum class TStoreResult : uint8_t { Written, Queued, Failed };

// Under the file's lock: removes the temporary files earlier writers of this
// user left beside it (killed before their rename), reads the file again,
// applies `changes` to what it holds now and writes it; `written` (when
// given) gets the document as written. Queued when the lock is busy or
// changes of the file wait in the queue already. A failure goes to the
// save-failure handler with `file_name`.
TStoreResult StoreIniChanges(const std::filesystem::path& path, const std::string& file_name,
                             const std::vector<TIniChange>& changes, TIniDocument* written);

// Applies the changes queued for the file (and those being written) to a
// document just read from it.
void ApplyQueuedChanges(const std::filesystem::path& path, TIniDocument& doc);

// Whether any change waits in the queue or is being written.
bool SaveQueue_Pending();
// How many keys wait or are being written: each key once, however often it
// changed meanwhile.
size_t SaveQueue_Waiting();

// Waits at most `wait_ms` for the queue to empty; what is left then is said
// (kLockNeverFree) and dropped. True when everything was written.
bool SaveQueue_WriteOut(uint32_t wait_ms);

struct TSaveQueueTimings {
  uint32_t retry_ms = 100;       // between two tries of a busy lock
  uint32_t patience_ms = 2000;   // a lock busy this long is said
  uint32_t exit_wait_ms = 3000;  // the longest wait at exit
};
TSaveQueueTimings SaveQueue_Timings();
// Tests shorten them.
void SaveQueue_SetTimings(const TSaveQueueTimings& timings);

// The names a writer's temporary file gets beside `path`: "<name>.tmp" and
// 1 to 20 decimal digits.
bool IsTemporaryOf(const std::filesystem::path& path, const std::filesystem::path& candidate);

}  // namespace general_var
