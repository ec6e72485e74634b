/*
 * Checks subject codes and fields, names trial statuses, picks the data and protocol folders, and
 * opens or rebuilds the store over its SQLite engine and trial files. Open lets the engine open
 * the index, then takes a shared lock on the store's lock file through StoreUse and names its
 * program in .users, keeping both for the store's life. Rebuild holds that lock exclusively for
 * its whole run, so it is refused while a store that is not read-only is open, and such a store
 * cannot open meanwhile.
 */
#include "clinic/store.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "general_var/general_var.h"
#include "general_var/settings_folder.h"
#include "clinic/files.h"
#include "sistem_my/output_file.h"
#include "sistem_my/sistem_my.h"

namespace clinic {

namespace fs = std::filesystem;

// ---- codes and folders ----------------------------------------------------------------

CodeFault SubjectCodeFault(std::string_view code) {
  // Emptiness is checked first, which the front() and back() tests below rely on; the length test
  // comes before the character test, so a 41-character code with a space is kTooLong.
  if (code.empty()) return CodeFault::kEmpty;
  if (code.size() > 40) return CodeFault::kTooLong;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return CodeFault::kCharacters;
  }
  // "-a" and ".a" give kStart; "A." passes every test above and gives kEndsWithDot.
  if (code.front() == '-' || code.front() == '.') return CodeFault::kStart;
  // Windows drops a final dot ("A." would share the folder of "A") and
  // keeps device names for itself.
  if (code.back() == '.') return CodeFault::kEndsWithDot;
  if (sistem_my::IsWindowsDeviceName(code)) return CodeFault::kDeviceName;
  return CodeFault::kNone;
}

bool ValidSubjectCode(std::string_view code, std::string* why) {
  const char* text = nullptr;
  // Each fault gets one sentence for people; `why` is left untouched when the code is valid.
  switch (SubjectCodeFault(code)) {
    case CodeFault::kNone: return true;
    case CodeFault::kEmpty: text = "the subject code is empty"; break;
    case CodeFault::kTooLong: text = "the subject code is longer than 40 characters"; break;
    case CodeFault::kCharacters: text = "a subject code holds only letters A-Z, digits, '-', '_' and '.'"; break;
    case CodeFault::kStart: text = "a subject code starts with a letter, a digit or '_'"; break;
    case CodeFault::kEndsWithDot: text = "a subject code does not end with '.'"; break;
    case CodeFault::kDeviceName:
      text = "a subject code is not a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
      break;
  }
  if (why != nullptr) *why = text;
  return false;
}

bool StoredSubjectCode(std::string_view code) {
  // The two Windows-only faults still count as a stored code, while an empty, too long, badly
  // spelt or badly starting code does not.
  const CodeFault fault = SubjectCodeFault(code);
  return fault == CodeFault::kNone || fault == CodeFault::kEndsWithDot || fault == CodeFault::kDeviceName;
}

TrialCounts CountTrials(const std::vector<TrialRow>& trials) {
  TrialCounts c;
  for (const TrialRow& t : trials) {
    // A kept trial adds to done, and a repeated one adds to none of the three; each comparison
    // adds 1 or 0.
    c.done += CountsInResults(t.status);
    c.skipped += t.status == StatusName(TrialStatus::kSkipped);
    c.flagged += t.status == StatusName(TrialStatus::kFlagged);
  }
  return c;
}

const char* StatusName(TrialStatus s) {
  switch (s) {
    case TrialStatus::kDone: return "done";
    case TrialStatus::kRepeated: return "repeated";
    case TrialStatus::kSkipped: return "skipped";
    case TrialStatus::kFlagged: return "flagged";
    case TrialStatus::kKept: return "kept";
  }
  return "done";
}

bool CountsInResults(std::string_view status) {
  return status == StatusName(TrialStatus::kDone) || status == StatusName(TrialStatus::kKept);
}

bool Recorded(std::string_view status) {
  return CountsInResults(status) || status == StatusName(TrialStatus::kFlagged);
}

bool ParseStatus(std::string_view name, TrialStatus& s) {
  for (TrialStatus t :
       {TrialStatus::kDone, TrialStatus::kRepeated, TrialStatus::kSkipped, TrialStatus::kFlagged, TrialStatus::kKept}) {
    if (name == StatusName(t)) {
      s = t;
      return true;
    }
  }
  return false;
}

bool ValidSubjectFields(const Subject& s, std::string* why) {
  const auto no = [&](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  // Zero, or an empty sex, means not given and passes; the ranges include their ends, and the
  // negated tests also refuse a NaN height or mass, for which both comparisons are false.
  if (s.birth_year != 0 && (s.birth_year < 1900 || s.birth_year > 2100)) return no("year of birth must be 1900-2100");
  if (!s.sex.empty() && s.sex != "female" && s.sex != "male" && s.sex != "other") {
    return no("sex must be female, male or other");
  }
  if (s.height_cm != 0 && !(s.height_cm >= 40 && s.height_cm <= 250)) return no("height must be 40-250 cm");
  if (s.mass_kg != 0 && !(s.mass_kg >= 10 && s.mass_kg <= 400)) return no("body mass must be 10-400 kg");
  return true;
}

DataFolderInput DataFolderInputOf(const std::string& option) {
  DataFolderInput in;
  in.option = option;
  const general_var::TSettingsFolderInput s = general_var::SettingsFolderInput(0, nullptr);
  in.home = s.home;
#ifdef _WIN32
  in.windows = true;
  if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA")) in.localappdata = sistem_my::PathToUtf8(fs::path(v));
#else
  if (const char* v = std::getenv("XDG_DATA_HOME")) in.xdg_data_home = v;
#endif
  return in;
}

std::string ChooseDataFolder(const DataFolderInput& in) {
  if (!in.option.empty()) return in.option;
  if (in.windows) {
    if (!in.localappdata.empty()) return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(in.localappdata) / "plateconf");
    return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(in.home) / "AppData" / "Local" / "plateconf");
  }
  // A relative XDG_DATA_HOME such as "data" is ignored, giving home + "/.local/share/plateconf".
  if (!in.xdg_data_home.empty() && in.xdg_data_home.front() == '/') return in.xdg_data_home + "/plateconf";
  return in.home + "/.local/share/plateconf";
}

std::string ShippedProtocolFolder(const std::string& program_folder) {
  const fs::path folder = sistem_my::PathFromUtf8(program_folder).lexically_normal();
  // A trailing separator leaves an empty filename after normalising, so "/usr/bin/" is taken as
  // "/usr/bin".
  const fs::path bin = folder.has_filename() ? folder : folder.parent_path();
  std::error_code ec;
  const fs::path installed = bin.parent_path() / "share" / "plateconf" / "protocols";
  // For /usr/bin this tries /usr/share/plateconf/protocols, then /usr/bin/protocols, and gives an
  // empty string when neither is a directory; an error from is_directory counts as not a
  // directory.
  if (bin.filename() == "bin" && fs::is_directory(installed, ec)) return sistem_my::PathToUtf8(installed);
  const fs::path beside = bin / "protocols";
  if (fs::is_directory(beside, ec)) return sistem_my::PathToUtf8(beside);
  return {};
}

std::vector<std::string> ProtocolFolders(const std::string& data_dir) {
  // The shipped folder comes first and the user's second; the first entry may be an empty string.
  return {ShippedProtocolFolder(general_var::ProgramFileFolder()),
          sistem_my::PathToUtf8(sistem_my::PathFromUtf8(data_dir) / "protocols")};
}

// ---- who has the store open --------------------------------------------------------------

inline constexpr const char* kLockName = "plateconf.lock";
inline constexpr const char* kUsersFolder = ".users";

// A lock on <data>/plateconf.lock: shared by every open store, taken alone
// by a rebuild. Each shared holder names its program in <data>/.users.
class StoreUse {
 public:
  explicit StoreUse(std::string dir) : dir_(std::move(dir)) {}
  // The .users entry is removed before the handle is closed, which releases the lock, so while the
  // lock is held its entry is still there.
  ~StoreUse() {
    std::error_code ec;
    if (!entry_.empty()) fs::remove(entry_, ec);
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  StoreUse(const StoreUse&) = delete;
  StoreUse& operator=(const StoreUse&) = delete;

  // Non-blocking; false when the other kind is held.
  bool Take(bool exclusive) {
    const fs::path path = sistem_my::PathFromUtf8(dir_) / kLockName;
#ifdef _WIN32
    // The lock file is created when missing and opened with full sharing so other holders can open
    // it too; the lock covers one byte at offset 0, and FAIL_IMMEDIATELY makes a conflict return
    // at once.
    h_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED o{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return ::LockFileEx(h_, flags, 0, 1, 0, &o) != 0;
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    // LOCK_NB makes flock fail at once rather than wait; a refused lock leaves fd_ open until the
    // destructor.
    return ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
#endif
  }
  // Names this program in .users (best effort: the lock is what counts).
  void Register() {
    std::string e;
    const std::string folder = sistem_my::PathToUtf8(sistem_my::PathFromUtf8(dir_) / kUsersFolder);
    if (!CreatePrivateFolders(folder, e)) return;
    static std::atomic<unsigned> counter{0};
    // The process id plus a per-process counter, e.g. "4120-0" then "4120-1", keeps two stores of
    // one program in separate entries.
    const std::string name = std::to_string(sistem_my::CurrentProcessId()) + "-" + std::to_string(counter++);
    std::string program = general_var::ProgramFileTitle();
    if (program.empty()) program = "a program";
    // entry_ is set only when the file was written, so the destructor removes only this object's
    // own entry.
    if (WriteFileAtomic(folder + "/" + name, program + "\n", e)) entry_ = sistem_my::PathFromUtf8(folder + "/" + name);
  }
  // The programs named in .users that still run; entries of ended ones go.
  static std::string Holders(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    const fs::path folder = sistem_my::PathFromUtf8(dir) / kUsersFolder;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = sistem_my::PathToUtf8(it->path().filename());
      // atoi reads the leading digits, so "4120-1" gives process 4120.
      const int pid = std::atoi(file.c_str());
      // Writer temporaries are skipped before the process check, so they are never removed here.
      if (sistem_my::IsWriterTemporary(file)) continue;
      if (!sistem_my::ProcessRunning(pid)) {
        std::error_code e;
        fs::remove(it->path(), e);
        continue;
      }
      std::string text, e;
      ReadSmallFile(sistem_my::PathToUtf8(it->path()), 200, text, e);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      names.insert(CleanText(text.empty() ? std::string("a program") : text, 60) + " (process " + std::to_string(pid) +
                   ")");
    }
    std::string out;
    // The set drops identical holders (same program and process) and sorts them; with none, the
    // text says "another program", as when .users cannot be read.
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? std::string("another program") : out;
  }

 private:
  std::string dir_;
  fs::path entry_;
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// ---- the store over its engine ---------------------------------------------------------

std::string Store::Path(std::string_view relative) const {
  return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(dir_) / sistem_my::PathFromUtf8(relative));
}

std::unique_ptr<Store> Store::Open(const std::string& data_dir, std::string& error, StoreError* why,
                                   StoreAccess access) {
  std::unique_ptr<Store> s = OpenSqliteStore(data_dir, error, why, access, false);
  // A store the engine marks read-only takes no lock and registers nothing, so it never blocks a
  // rebuild.
  if (!s || s->read_only_) return s;
  auto use = std::make_shared<StoreUse>(data_dir);
  // The shared lock fails only while a rebuild holds it exclusively; the index already opened is
  // then dropped along with `s`.
  if (!use->Take(false)) {
    if (why != nullptr) *why = StoreError::kInUse;
    error = "the store in " + data_dir + " is being rebuilt; open it again when the rebuild has ended";
    return nullptr;
  }
  use->Register();
  s->use_ = std::move(use);
  return s;
}

std::vector<CheckProblem> Store::Check(std::string& error) {
  IndexedStore indexed;
  if (!Indexed(indexed, error)) return {};
  return CheckTrialFiles(dir_, indexed);
}

bool Store::ReadTrial(const TrialRow& trial, std::vector<balance::Sample>& samples, TrialConditions& conditions,
                      std::string& error) const {
  return ReadTrialFiles(dir_, trial.csv, samples, conditions, error);
}

bool Store::Rebuild(const std::string& data_dir, RebuildReport& report, std::string& error, StoreError* kind) {
  report = RebuildReport();
  StoreError why = StoreError::kNone;
  const auto fail = [&](StoreError k) {
    if (kind != nullptr) *kind = k;
    return false;
  };
  if (!CreatePrivateFolders(data_dir, error)) return fail(StoreError::kCannot);
  // Rows are found by what a rebuild keeps (codes, uids, file names), but a
  // program with the store open may hold ids and files being written: none
  // may have it open meanwhile.
  StoreUse alone(data_dir);
  // `alone` holds the exclusive lock until Rebuild returns, across every step below.
  if (!alone.Take(true)) {
    error = "the store in " + data_dir + " is open in " + StoreUse::Holders(data_dir) +
            "; close it there, then rebuild";
    return fail(StoreError::kInUse);
  }
  std::unique_ptr<Store> s = OpenSqliteStore(data_dir, error, &why, StoreAccess::kWrite, true);
  // Only a damaged index is moved aside, and the open is retried once; any other failure, such as
  // a newer index, is returned with its kind.
  if (!s && why == StoreError::kDamaged) {
    if (!MoveSqliteIndexAside(data_dir, report.moved_aside, error)) return fail(StoreError::kCannot);
    s = OpenSqliteStore(data_dir, error, &why, StoreAccess::kWrite, true);
  }
  if (!s) return fail(why);
  TidyReport tidy;
  // Tidying runs before the tree is read, so the index is built from the tidied files.
  TidyTrialTree(data_dir, tidy);
  std::vector<std::string> left_out;
  const std::vector<TreeSubject> tree = ReadTrialTree(data_dir, report.problems, left_out);
  if (!s->ReplaceIndex(tree, report, error)) return fail(s->LastError());
  // Every pending attempt is in the index now, or was named as left out.
  for (const std::string& csv : PendingTrials(data_dir)) RemovePending(data_dir, csv);
  SetAsideLeftOut(data_dir, left_out, tidy);
  report.tidied = std::move(tidy.tidied);
  report.problems.insert(report.problems.end(), tidy.problems.begin(), tidy.problems.end());
  return true;
}

}  // namespace clinic
