#include "general_var/save_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "general_var/general_var.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace general_var {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(::GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

using Key = fs::path::string_type;

// One name per file, however the caller spelled it.
Key KeyOf(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().native();
}

// Temporary files of this user that a killed writer left beside the file.
// Runs under the file's lock, which every writer holds while its temporary
// file exists, so none of them is in use.
void RemoveStaleTemporaries(const fs::path& path) {
  constexpr int kMaxEntries = 100'000;  // a huge folder is not walked to its end
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  int seen = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < kMaxEntries;
       it.increment(ec), ++seen) {
    if (!IsTemporaryOf(path, it->path())) continue;
#ifndef _WIN32
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
#else
    std::error_code status_ec;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), status_ec))) continue;
#endif
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
}

enum class TAttempt : uint8_t { Written, Busy, Failed };

std::string ErrnoText(int e) { return std::generic_category().message(e); }

// Reads the file again under its lock, applies the changes and writes it.
TAttempt WriteUnderLock(const fs::path& path, const std::vector<TIniChange>& changes, TIniDocument* written,
                        std::string& reason) {
  RemoveStaleTemporaries(path);
  // What another process wrote meanwhile stays: the changes go on top of it.
  TIniDocument disk;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  const bool exists = fs::exists(status);
  if (exists) {
    if (fs::is_directory(status)) {
      reason = "a folder stands in place of the file";
      return TAttempt::Failed;
    }
    if (!fs::is_regular_file(status)) {
      reason = "not a regular file";
      return TAttempt::Failed;
    }
    std::string bytes;
    if (!ReadFileBytes(path, bytes) || !disk.Load(std::move(bytes))) {
      reason = "the file is unreadable or too large";
      return TAttempt::Failed;
    }
  }
  bool changed = !exists;
  for (const TIniChange& c : changes) {
    const TIniDocument::SetResult r = disk.Set(c.section, c.key, c.value);
    if (r == TIniDocument::SetResult::Failed) {
      reason = "the file would grow too large";
      return TAttempt::Failed;
    }
    changed = changed || r == TIniDocument::SetResult::Changed;
  }
  if (changed && !WriteFileAtomic(path, disk.Bytes(), &reason)) return TAttempt::Failed;
  if (written) *written = std::move(disk);
  return TAttempt::Written;
}

// The lock taken without waiting, then the write.
TAttempt TryWrite(const fs::path& path, const std::vector<TIniChange>& changes, TIniDocument* written,
                  std::string& reason) {
  const TFileLock lock(path);
  if (lock.Busy()) return TAttempt::Busy;
  if (!lock.Locked()) {
    reason = "cannot lock the file: " + ErrnoText(lock.Error());
    return TAttempt::Failed;
  }
  return WriteUnderLock(path, changes, written, reason);
}

struct TQueuedFile {
  fs::path path;
  std::string file_name;
  // One entry a key as spelled, holding its latest value where it was first
  // set: applied in order, they give what every change applied in turn
  // gives, and a lock busy for hours holds no more than the keys changed.
  std::vector<TIniChange> changes;
  std::unordered_map<std::string, size_t> index;  // section NUL key -> entry
  Clock::time_point since;  // when its lock was first found busy
  bool said = false;        // the busy lock was said

  void Add(const TIniChange& c) {
    const auto [it, added] = index.try_emplace(c.section + '\0' + c.key, changes.size());
    if (added) changes.push_back(c);
    else changes[it->second].value = c.value;
  }
};

// The queue and its thread. Never destroyed: the thread, detached, may
// outlive main() by the moment it takes to notice that nothing is left.
class TSaveQueue {
 public:
  static TSaveQueue& Instance() {
    static TSaveQueue* const queue = new TSaveQueue;
    return *queue;
  }

  // Whether the file has changes queued or being written.
  bool Holds(const Key& key) {
    const std::lock_guard lock(mu_);
    return files_.count(key) != 0 || writing_key_ == key;
  }

  void Add(const Key& key, const fs::path& path, const std::string& file_name,
           const std::vector<TIniChange>& changes) {
    const std::lock_guard lock(mu_);
    auto [it, added] = files_.try_emplace(key);
    TQueuedFile& f = it->second;
    if (added) {
      f.path = path;
      f.file_name = file_name;
      f.since = Clock::now();
    }
    for (const TIniChange& c : changes) f.Add(c);
    count_.store(files_.size() + in_hand_);
    StartThread();
    wake_.notify_all();
  }

  void Apply(const fs::path& path, TIniDocument& doc) {
    if (count_.load() == 0) return;
    const Key key = KeyOf(path);
    const std::lock_guard lock(mu_);
    const auto apply = [&](const std::vector<TIniChange>& changes) {
      for (const TIniChange& c : changes) doc.Set(c.section, c.key, c.value);
    };
    if (writing_key_ == key) apply(writing_);
    const auto it = files_.find(key);
    if (it != files_.end()) apply(it->second.changes);
  }

  bool Pending() { return count_.load() != 0; }

  size_t Waiting() {
    const std::lock_guard lock(mu_);
    size_t n = writing_.size();
    for (const auto& [key, f] : files_) n += f.changes.size();
    return n;
  }

  bool WriteOut(uint32_t wait_ms) {
    std::vector<std::string> left;
    bool done;
    {
      std::unique_lock lock(mu_);
      if (files_.empty() && in_hand_ == 0) return true;
      if (!files_.empty()) StartThread();
      wake_.notify_all();
      done = idle_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return files_.empty() && in_hand_ == 0; });
      if (!done) {
        for (const auto& [key, f] : files_) left.push_back(f.file_name);
        files_.clear();
        count_.store(in_hand_);
        wake_.notify_all();
        // A write that got the lock at the last moment ends (a local file:
        // quickly), and a report under way is made before this returns.
        idle_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return in_hand_ == 0; });
      }
    }
    for (const std::string& name : left)
      ReportSaveFailure(name, "another program held the lock until the end: not written",
                        SaveFailureKind::kLockNeverFree);
    return done;
  }

  TSaveQueueTimings Timings() {
    const std::lock_guard lock(mu_);
    return timings_;
  }
  void SetTimings(const TSaveQueueTimings& t) {
    const std::lock_guard lock(mu_);
    timings_ = t;
    wake_.notify_all();
  }

 private:
  TSaveQueue() = default;

  // Under mu_.
  void StartThread() {
    // A thread of a parent process did not come along into a forked child.
    if (running_ && thread_pid_ == ProcessId()) return;
    running_ = true;
    thread_pid_ = ProcessId();
    if (!exit_registered_) {
      // A program that ends without general_var_Stop still writes what is
      // queued (with no one left to say what could not be).
      exit_registered_ = true;
      std::atexit([] { SaveQueue_WriteOut(SaveQueue_Timings().exit_wait_ms); });
    }
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    while (!files_.empty()) {
      std::vector<Key> keys;
      for (const auto& [key, f] : files_) keys.push_back(key);
      for (const Key& key : keys) {
        const auto it = files_.find(key);
        if (it == files_.end()) continue;
        const fs::path path = it->second.path;
        lock.unlock();
        Attempt(key, path);
        lock.lock();
      }
      idle_.notify_all();
      if (!files_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(timings_.retry_ms));
    }
    running_ = false;
    idle_.notify_all();
  }

  // One try of a queued file (the queue's thread, mu_ not held). The lock is
  // taken before the changes leave the queue: a store that finds it busy
  // meanwhile queues its changes after them.
  void Attempt(const Key& key, const fs::path& path) {
    const TFileLock file_lock(path);
    std::string file_name, reason;
    SaveFailureKind kind = SaveFailureKind::kWrite;
    {
      const std::lock_guard lock(mu_);
      const auto it = files_.find(key);
      if (it == files_.end()) return;  // given up by WriteOut
      if (file_lock.Busy()) {
        if (it->second.said || Clock::now() - it->second.since < std::chrono::milliseconds(timings_.patience_ms))
          return;
        it->second.said = true;
        file_name = it->second.file_name;
        reason = "another program holds the lock: kept, written once it is free";
        kind = SaveFailureKind::kLockBusy;
      } else {
        file_name = std::move(it->second.file_name);
        if (file_lock.Locked()) {
          writing_ = std::move(it->second.changes);
          writing_key_ = key;
        } else {
          reason = "cannot lock the file: " + ErrnoText(file_lock.Error());
        }
        files_.erase(it);
      }
      ++in_hand_;
      count_.store(files_.size() + in_hand_);
    }
    bool written = false;
    if (file_lock.Locked()) {
      // writing_ changes only on this thread; others read it under mu_.
      written = WriteUnderLock(path, writing_, nullptr, reason) == TAttempt::Written;
      const std::lock_guard lock(mu_);
      writing_.clear();
      writing_key_.clear();
    }
    if (!written) ReportSaveFailure(file_name, reason, kind);
    const std::lock_guard lock(mu_);
    --in_hand_;
    count_.store(files_.size() + in_hand_);
    idle_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable wake_;  // something to write, or the timings changed
  std::condition_variable idle_;  // a round ended
  std::map<Key, TQueuedFile> files_;
  Key writing_key_;  // the file whose changes are being written
  std::vector<TIniChange> writing_;
  // Attempts between taking a file's changes (or deciding to say its busy
  // lock) and the end of their write or report: WriteOut waits for them, so
  // that no report comes after it returned.
  size_t in_hand_ = 0;
  std::atomic<size_t> count_{0};  // files queued or in hand
  bool running_ = false;
  bool exit_registered_ = false;
  long thread_pid_ = 0;
  TSaveQueueTimings timings_;
};

}  // namespace

bool IsTemporaryOf(const fs::path& path, const fs::path& candidate) {
  const Key prefix = path.filename().native() + fs::path(".tmp").native();
  const Key name = candidate.filename().native();
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 20 || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

TStoreResult StoreIniChanges(const fs::path& path, const std::string& file_name,
                             const std::vector<TIniChange>& changes, TIniDocument* written) {
  TSaveQueue& queue = TSaveQueue::Instance();
  const Key key = KeyOf(path);
  // Earlier changes of the file wait: these go after them.
  if (queue.Holds(key)) {
    queue.Add(key, path, file_name, changes);
    return TStoreResult::Queued;
  }
  std::string reason;
  switch (TryWrite(path, changes, written, reason)) {
    case TAttempt::Written:
      return TStoreResult::Written;
    case TAttempt::Busy:
      queue.Add(key, path, file_name, changes);
      return TStoreResult::Queued;
    case TAttempt::Failed:
      break;
  }
  ReportSaveFailure(file_name, reason);
  return TStoreResult::Failed;
}

void ApplyQueuedChanges(const fs::path& path, TIniDocument& doc) { TSaveQueue::Instance().Apply(path, doc); }

bool SaveQueue_Pending() { return TSaveQueue::Instance().Pending(); }

size_t SaveQueue_Waiting() { return TSaveQueue::Instance().Waiting(); }

bool SaveQueue_WriteOut(uint32_t wait_ms) { return TSaveQueue::Instance().WriteOut(wait_ms); }

TSaveQueueTimings SaveQueue_Timings() { return TSaveQueue::Instance().Timings(); }

void SaveQueue_SetTimings(const TSaveQueueTimings& timings) { TSaveQueue::Instance().SetTimings(timings); }

}  // namespace general_var
