/*
 * Holds the settings variables and moves them between memory and an INI file. Parametrs_LoadSave
 * turns a Mode into group bits; LoadSaveGroups opens the file, resets defaults on a read and lets
 * Transfer read or write each key inside one batched update, with Parametrs_busy refusing nested
 * calls. Window edits go through Parametrs_SaveLater, which collects pending groups and writes at
 * most once per kSaveIntervalMs while no TSaveDeferral exists; an atexit hook and general_var_Stop
 * write what is left. Save failures reach a handler kept under a mutex, silenced once the exit
 * hook has begun.
 */
#include "general_var/general_var.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "general_var/ini_file.h"
#include "general_var/save_queue.h"
#include "general_var/settings_folder.h"
#include "sistem_my/clock.h"
#include "sistem_my/sistem_my.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace general_var {
namespace fs = std::filesystem;

bool DebugEnabled = false;
int32_t get_wxy_TimeRepetition = 1000;
int32_t DataKVADRefresh = 100;
bool Convis = false;
int32_t ADCFLT_Frequency = 2;
int32_t ADCFLT_Filtr = 1;
int32_t ADCTYP_ACP_StateWorking = 1;
int32_t ADCTYP_SensorMode = 1;
int32_t ADCTYP_RangeCount = 0;
int32_t ADCTYP_Model = 0;
bool SENSXY_synchron = true;
bool FiltrWvisible = true;
std::string WebSite;
long double Sensitivity = 1;
long double OSETX = 0;
long double OSETY = 0;
long double SENSX = 100;
long double SENSY = 100;
bool Parametrs_busy = false;
std::string Dir_prog;

namespace {

// The table another layer keeps in the settings file (set once, at start).
TSettingsTable& Table() {
  // A function-local static is built on first use, so a SetSettingsTable call from another file's
  // start-up code never finds it unconstructed.
  static TSettingsTable table;
  return table;
}


// Adds the platform separator unless the text already ends in it or '/': "/a/b" becomes "/a/b/",
// "/a/b/" stays, and an empty path becomes the separator alone.
std::string WithSeparator(const fs::path& folder) {
  std::string s = sistem_my::PathToUtf8(folder);
  const char sep = static_cast<char>(fs::path::preferred_separator);
  if (s.empty() || (s.back() != sep && s.back() != '/')) s += sep;
  return s;
}

fs::path ProgramFile() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // On truncation the call returns the buffer size, so requiring n below it rejects a cut-off path
  // and falls through to the empty result.
  if (n > 0 && n < buf.size()) return fs::path(buf.substr(0, n));
#else
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe;
#endif
  return {};
}

// Stops the routine at the first write that fails.
void Must(bool ok) {
  if (!ok) throw std::runtime_error("settings write failed");
}

}  // namespace

std::string ProgramFileFolder() {
  const fs::path exe = ProgramFile();
  std::error_code ec;
  // Without a program path the current folder is used; if that also fails, the path is empty and
  // the result is a lone separator.
  return WithSeparator(exe.empty() ? fs::current_path(ec) : exe.parent_path());
}

std::string ProgramFileTitle() {
  const fs::path exe = ProgramFile();
  return exe.empty() ? std::string("plateconf") : sistem_my::PathToUtf8(exe.stem());
}

std::string Dir_prog_Settle(int argc, const char* const* argv) {
  const TSettingsFolder folder = ChooseSettingsFolder(SettingsFolderInput(argc, argv));
  // A folder that cannot be created is still the settings folder: saving
  // there fails and is said when it happens.
  CreateSettingsFolder(folder);
  Dir_prog = folder.dir;
  Dir_prog_Why = folder.why;
  return Dir_prog;
}

bool Parametrs_Default() {
  DebugEnabled = false;
  get_wxy_TimeRepetition = 1000;
  DataKVADRefresh = 100;
  Convis = false;
  ADCFLT_Frequency = 2;
  ADCFLT_Filtr = 1;
  ADCTYP_ACP_StateWorking = 1;
  ADCTYP_SensorMode = 1;
  ADCTYP_RangeCount = 0;
  ADCTYP_Model = 0;
  SENSXY_synchron = true;
  FiltrWvisible = true;
  WebSite.clear();
  Sensitivity = 1;
  OSETX = 0;
  OSETY = 0;
  SENSX = 100;
  SENSY = 100;
  // With no table set this returns false, so Transfer later skips reading the table.
  return Table().fill_default ? Table().fill_default() : false;
}

void SetSettingsTable(TSettingsTable table) { Table() = std::move(table); }

std::string Parametrs_FileName(const std::string& FileName) {
  const std::string name = FileName.empty() ? std::string("Parametrs.ini") : FileName;
  // "my.ini" becomes Dir_prog + "my.ini"; "/tmp/my.ini" has a parent and is used unchanged.
  if (sistem_my::PathFromUtf8(name).has_parent_path()) return name;
  return Dir_prog + name;
}

namespace {

// The groups of Parametrs_LoadSave as bits.
constexpr unsigned kGroupRest = 1, kGroupMain = 2, kGroupSynchron = 4, kGroupFiltr = 8;
constexpr unsigned kGroupsAll = kGroupRest | kGroupMain | kGroupSynchron | kGroupFiltr;

unsigned GroupsOf(int Mode) {
  // Mode 5 gives 0: an existing file is opened but no key is moved; a missing file still gets
  // every group.
  if (Mode <= 0) return kGroupsAll;
  if (Mode == 1) return kGroupMain;
  if (Mode == 2) return kGroupSynchron;
  if (Mode == 3) return kGroupFiltr;
  return 0;
}

// One pass over the selected groups, reading or writing each key.
void Transfer(TIniFile& ini, unsigned groups, bool Load, bool table_filled) {
  const auto b = [&](const char* section, const char* key, bool& v) {
    // On a read the current value is the fallback, so a missing key keeps the default set before;
    // on a write Must throws at the first failed key and the keys after it are skipped.
    if (Load) v = ini.ReadBool(section, key, v);
    else Must(ini.WriteBool(section, key, v));
  };
  const auto i = [&](const char* section, const char* key, int32_t& v) {
    if (Load) v = ini.ReadInteger(section, key, v);
    else Must(ini.WriteInteger(section, key, v));
  };
  const auto f = [&](const char* section, const char* key, long double& v) {
    if (Load) v = sistem_my::ReadFloat_MY(ini, section, key, static_cast<double>(v));
    else Must(ini.WriteFloat(section, key, v));
  };
  const char* S = "Settings";
  if (groups & kGroupRest) {
    b(S, "DebugEnabled", DebugEnabled);
    i(S, "get_wxy_TimeRepetition", get_wxy_TimeRepetition);
    i(S, "DataKVADRefresh", DataKVADRefresh);
    b(S, "Convis", Convis);
    i(S, "ADCFLT_Frequency", ADCFLT_Frequency);
    i(S, "ADCFLT_Filtr", ADCFLT_Filtr);
    i(S, "ADCTYP_ACP_StateWorking", ADCTYP_ACP_StateWorking);
    i(S, "ADCTYP_SensorMode", ADCTYP_SensorMode);
    i(S, "ADCTYP_RangeCount", ADCTYP_RangeCount);
    i(S, "ADCTYP_Model", ADCTYP_Model);
    // WebSite is only read, never written, and is trimmed of surrounding blanks.
    if (Load) WebSite = std::string(sistem_my::Trim(ini.ReadString(S, "WebSite", WebSite)));
  }
  if (groups & kGroupMain) {
    f("Main", "Sensitivity", Sensitivity);
    f("Main", "OSETX", OSETX);
    f("Main", "OSETY", OSETY);
    f("Main", "SENSX", SENSX);
    f("Main", "SENSY", SENSY);
  }
  if (groups & kGroupSynchron) b(S, "SENSXY_synchron", SENSXY_synchron);
  if (groups & kGroupFiltr) b(S, "FiltrWvisible", FiltrWvisible);
  if (groups & kGroupRest) {
    // The table is read only when Parametrs_Default just filled it with built-in entries, and is
    // written on every save of the Settings group.
    if (Load && table_filled && Table().read) Table().read(ini);
    if (!Load && Table().write) Table().write(ini);
  }
}

}  // namespace

namespace {

void LoadSaveGroups(unsigned groups, bool Load, const std::string& FileName) {
  // Clear below resets the flag on every exit, exceptions included, so one failure cannot block
  // all later calls.
  if (Parametrs_busy) return;
  Parametrs_busy = true;
  struct Clear {
    ~Clear() { Parametrs_busy = false; }
  } clear;
  try {
    const std::string name = Parametrs_FileName(FileName);
    TIniFile ini(name);
    // A file without a single key (one a start under another program's lock
    // could not write) counts as missing. The file itself is created by the
    // writer, under the lock.
    const bool exists = !ini.ReadSections().empty();
    bool table_filled = false;
    if (Load) {
      // Defaults come first, so a key absent from the file ends at its default rather than at the
      // previous value; a missing file turns the read into a write of those defaults.
      table_filled = Parametrs_Default();
      if (!exists) Load = false;
    }
    // A missing file is written whole, from the values in memory.
    if (!exists) groups = kGroupsAll;
    // The routine's writes reach the file together when it ends.
    ini.BeginUpdate();
    // Declared after ini, so it is destroyed first: EndUpdate runs while ini is alive, even when
    // Transfer throws, before the catch.
    struct Flush {
      TIniFile& ini;
      ~Flush() { ini.EndUpdate(); }
    } flush{ini};
    Transfer(ini, groups, Load, table_filled);
  } catch (...) {
    sistem_my::Caught();
    // The variables keep what was read up to the failure.
  }
}

// Coalesced writes (UI thread).
unsigned g_save_pending = 0;
bool g_save_written = false;
uint32_t g_save_last = 0;
int g_save_deferrals = 0;
bool g_save_exit_registered = false;
// At exit no window is left to show a failure.
std::atomic<bool> g_exiting{false};

bool SaveIsDue() {
  return !g_save_written ||
         static_cast<uint32_t>(sistem_my::clock().ticks() - g_save_last) >= kSaveIntervalMs;
}

void SaveNow() {
  const unsigned groups = g_save_pending;
  // When busy, the pending bits are kept for a later call rather than lost.
  if (groups == 0 || Parametrs_busy) return;
  g_save_pending = 0;
  g_save_written = true;
  g_save_last = sistem_my::clock().ticks();
  LoadSaveGroups(groups, false, "");
}

void SaveAtExit() {
  g_exiting = true;
  SaveNow();
  SaveQueue_WriteOut(SaveQueue_Timings().exit_wait_ms);
}

}  // namespace

void Parametrs_LoadSave(int Mode, bool Load, const std::string& FileName) {
  LoadSaveGroups(GroupsOf(Mode), Load, FileName);
}

void Parametrs_SaveLater(int Mode) {
  // The Settings group is masked out, so Mode 0 here queues only Main, SENSXY_synchron and
  // FiltrWvisible.
  g_save_pending |= GroupsOf(Mode) & ~kGroupRest;
  if (!g_save_exit_registered) {
    g_save_exit_registered = true;
    // The exit hook is registered once, on the first deferred save.
    std::atexit(SaveAtExit);
  }
  if (g_save_deferrals == 0 && SaveIsDue()) SaveNow();
}

bool Parametrs_SavePending() { return g_save_pending != 0 || SaveQueue_Pending(); }

void Parametrs_SaveDue() {
  if (g_save_deferrals == 0 && SaveIsDue()) SaveNow();
}

void Parametrs_SaveFlush() { SaveNow(); }

TSaveDeferral::TSaveDeferral() { ++g_save_deferrals; }

TSaveDeferral::~TSaveDeferral() {
  --g_save_deferrals;
  // Deferrals nest by count; each end asks for a save, which happens only when none remains and
  // the interval has passed.
  Parametrs_SaveDue();
}

void general_var_Start() { Parametrs_LoadSave(0, true, ""); }

void general_var_Stop() {
  SaveNow();
  SaveQueue_WriteOut(SaveQueue_Timings().exit_wait_ms);
}

namespace {
std::mutex g_failure_mutex;
SaveFailureHandler g_failure_handler;
}  // namespace

void SetSaveFailureHandler(SaveFailureHandler handler) {
  const std::lock_guard lock(g_failure_mutex);
  g_failure_handler = std::move(handler);
}

void ReportSaveFailure(const std::string& file, const std::string& reason, SaveFailureKind kind) {
  SaveFailureHandler handler;
  {
    const std::lock_guard lock(g_failure_mutex);
    // The handler is copied under the lock and called outside it, so the handler may itself call
    // SetSaveFailureHandler without deadlock.
    handler = g_failure_handler;
  }
  // g_exiting is set in the exit hook, so failures during that final write are not passed on.
  if (handler && !g_exiting) handler(SaveFailure{file, reason, kind});
}

}  // namespace general_var
