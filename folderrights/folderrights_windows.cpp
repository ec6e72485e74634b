// The system side of folderrights on Windows: the process list from the
// tool-help or process-status functions, the grant by icacls started without
// a command interpreter, all through the wide-character API.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include "folderrights.h"

namespace folderrights {
namespace {

// Turns an export of a loaded library into a typed function pointer, going through a plain
// function-pointer type. A null module or a missing export gives null, so callers test each
// pointer before use.
template <typename F>
F Lookup(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The system folder (System32), where every tool and library is taken from,
// never the program's own folder.
std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1];
  // The buffer has one extra slot for the null. On success the length without the null is
  // returned; when the buffer is too small, the size needed is returned. So n > MAX_PATH (did not
  // fit) and n == 0 (failure) both give an empty string.
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::wstring();
  return std::wstring(buffer, n);
}

// Process-status functions, looked up in psapi.dll of the system folder at
// their first use.
struct Psapi {
  using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
  using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
  using GetModuleFileNameExWFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

  EnumProcessesFn EnumProcesses = nullptr;
  EnumProcessModulesFn EnumProcessModules = nullptr;
  GetModuleFileNameExWFn GetModuleFileNameExW = nullptr;

  // With no system folder no library is loaded, all three pointers stay null and Available() is
  // false.
  Psapi() {
    const std::wstring folder = SystemFolder();
    if (folder.empty()) return;
    // If loading fails, dll is null and Lookup yields null for each name.
    const HMODULE dll = LoadLibraryW((folder + L"\\psapi.dll").c_str());
    EnumProcesses = Lookup<EnumProcessesFn>(dll, "EnumProcesses");
    EnumProcessModules = Lookup<EnumProcessModulesFn>(dll, "EnumProcessModules");
    GetModuleFileNameExW = Lookup<GetModuleFileNameExWFn>(dll, "GetModuleFileNameExW");
  }
  bool Available() const {
    return EnumProcesses != nullptr && EnumProcessModules != nullptr &&
           GetModuleFileNameExW != nullptr;
  }
};

// Tool-help functions of kernel32.dll, looked up at their first use; they
// count as available when CreateToolhelp32Snapshot is there.
struct ToolHelp {
  using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using WalkFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);

  CreateSnapshotFn CreateToolhelp32Snapshot = nullptr;
  WalkFn Process32FirstW = nullptr;
  WalkFn Process32NextW = nullptr;

  ToolHelp() {
    // kernel32.dll is present in every Win32 process, so the handle is found without loading
    // anything.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    CreateToolhelp32Snapshot = Lookup<CreateSnapshotFn>(kernel, "CreateToolhelp32Snapshot");
    Process32FirstW = Lookup<WalkFn>(kernel, "Process32FirstW");
    Process32NextW = Lookup<WalkFn>(kernel, "Process32NextW");
  }
  // Only the snapshot function is tested here; NamesFromToolHelp checks the two walk functions
  // itself.
  bool Available() const { return CreateToolhelp32Snapshot != nullptr; }
};

bool Windows9x() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A failing GetVersionExW counts as not 9x, so the process-status path is taken.
  return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

void NamesFromToolHelp(std::vector<std::wstring>& list) {
  // Function-local static: the lookups run once, at the first call, and are kept for the rest of
  // the run.
  static const ToolHelp api;
  if (!api.Available() || api.Process32FirstW == nullptr || api.Process32NextW == nullptr) return;
  const HANDLE snapshot = api.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return;
  PROCESSENTRY32W entry{};
  // dwSize must be set before Process32FirstW, or the walk does not start.
  entry.dwSize = sizeof entry;
  // An exception from emplace_back ends the walk with the names gathered so far; the snapshot is
  // still closed below.
  try {
    for (BOOL more = api.Process32FirstW(snapshot, &entry); more;
         more = api.Process32NextW(snapshot, &entry)) {
      // A terminator is forced at the end of the fixed-size name array, so the string copy stops
      // inside it.
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      list.emplace_back(entry.szExeFile);
    }
  } catch (...) {
  }
  CloseHandle(snapshot);
}

void NamesFromProcessStatus(std::vector<std::wstring>& list) {
  static const Psapi api;
  if (!api.Available()) return;
  // Room for 4096 ids. bytes reports how much was filled, e.g. 1200 bytes give count 300; the i <
  // 4096 bound keeps the index inside ids.
  DWORD ids[4096];
  DWORD bytes = 0;
  if (!api.EnumProcesses(ids, sizeof ids, &bytes)) return;
  const DWORD count = bytes / sizeof(DWORD);
  for (DWORD i = 0; i < count && i < 4096; ++i) {
    // Processes that refuse these access rights are skipped.
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    if (process == nullptr) continue;
    HMODULE module = nullptr;
    DWORD needed = 0;
    wchar_t path[MAX_PATH + 1];
    // Only the first module is asked for, which is the executable itself, so this path gives full
    // paths while tool-help gives bare file names.
    if (api.EnumProcessModules(process, &module, sizeof module, &needed)) {
      // n counts the characters copied without the null, so the string is built by length.
      const DWORD n = api.GetModuleFileNameExW(process, module, path, MAX_PATH + 1);
      try {
        if (n > 0) list.emplace_back(path, n);
      } catch (...) {
        CloseHandle(process);
        return;
      }
    }
    CloseHandle(process);
  }
}

// The full path of this program, however long.
std::wstring OwnPath() {
  // Starts at MAX_PATH characters and doubles while the result fills the whole buffer, which
  // signals truncation: 260, 520, 1040 and so on. Once the buffer has reached 32768 characters it
  // gives up with an empty string.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

// command_line is taken by value because CreateProcessW may write into that buffer. The
// application path is given separately, so no search and no interpreter is involved. Both handles
// are closed at once; the caller waits by watching the process list instead.
bool StartHidden(const std::wstring& application, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // SW_HIDE takes effect only with STARTF_USESHOWWINDOW; CREATE_NO_WINDOW keeps the console tool
  // from opening a console.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// These two are the clock and the sleep handed to WaitWhileRunning.
uint32_t Ticks() { return GetTickCount(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace

void ProcessNames_Get(std::vector<std::wstring>& list) {
  // Cleared first, so a failed lookup leaves an empty list.
  list.clear();
  if (Windows9x()) {
    NamesFromToolHelp(list);
  } else {
    NamesFromProcessStatus(list);
  }
}

bool ProcessExists(const std::wstring& name) {
  return ProcessExists(std::wstring_view(name), ProcessNamesSource<std::wstring>(ProcessNames_Get));
}

// Returns 2 with error set only when the folder is unknown or refused. Every later step, and any
// exception, still ends in 0.
int GrantFolderRights(std::string& error) {
  error.clear();
  try {
    const std::wstring folder = ProgramFolderWin(OwnPath());
    const std::wstring system = SystemFolder();
    if (folder.empty() || system.empty()) {
      error = "folderrights: the folder of the program is unknown";
      return 2;
    }
    // Ensures one separator before file names: "C:\App" becomes "C:\App\", while the root "C:\"
    // stays as it is.
    const std::wstring base = folder.ends_with(L'\\') ? folder : folder + L"\\";
    // Each char becomes one wchar_t unchanged, which maps ASCII names as they are.
    const auto wide = [](std::string_view name) { return std::wstring(name.begin(), name.end()); };
    const DWORD attributes = GetFileAttributesW((base + wide(kProgramFile)).c_str());
    const bool has_program =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    error = FolderRefusal(IsDriveRootWin(folder), has_program);
    if (!error.empty()) return 2;

    // A missing settings file is made empty with the UTF-16LE mark.
    const HANDLE made = CreateFileW((base + wide(kSettingsFile)).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails on an existing file, so an existing settings file is never truncated; only
    // a new one gets the two-byte mark.
    if (made != INVALID_HANDLE_VALUE) {
      const unsigned char bom[2] = {0xFF, 0xFE};
      DWORD written = 0;
      WriteFile(made, bom, sizeof bom, &written, nullptr);
      CloseHandle(made);
    }
    // The result is not checked; an existing language folder makes the call fail without effect.
    CreateDirectoryW((base + wide(kLanguageFolder)).c_str(), nullptr);

    const std::wstring icacls = system + L"\\icacls.exe";
    // Runs each command line in turn and waits until no icacls.exe is listed before the next, so
    // the runs do not overlap. A line that fails to start is skipped without waiting.
    for (const std::wstring& line : IcaclsCommandLines(icacls, folder)) {
      if (!StartHidden(icacls, line)) continue;
      WaitWhileRunning({Ticks, SleepMs, [] { return ProcessExists(std::wstring(L"icacls.exe")); }});
    }
  } catch (...) {
  }
  return 0;
}

}  // namespace folderrights
