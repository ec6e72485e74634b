#pragma once
// The program's settings (Parametrs.ini beside the program): the variables,
// their defaults, reading at start-up and writing single groups.
//
// Start-up order of a program body:
//   sistem_my::sistem_my_Start();
//   general_var::Dir_prog_Settle(argc, argv);   // the program folder
//   general_var::general_var_Start();           // Parametrs_LoadSave(0, true, "")
//   languages_unit::languages_unit_Start();     // language choice and texts
// and at the end languages_unit::languages_unit_Stop(), which calls
// general_var_Stop() (pending saves written, bounded).
#include <cstdint>
#include <functional>
#include <string>

namespace general_var {

// Section Settings.
extern bool DebugEnabled;
extern int32_t get_wxy_TimeRepetition;
extern int32_t DataKVADRefresh;
extern bool Convis;
extern int32_t ADCFLT_Frequency;
extern int32_t ADCFLT_Filtr;
extern int32_t ADCTYP_ACP_StateWorking;
extern int32_t ADCTYP_SensorMode;
extern int32_t ADCTYP_RangeCount;
extern int32_t ADCTYP_Model;
extern bool SENSXY_synchron;
extern bool FiltrWvisible;
// Web address opened from the main window's logo; read only (Mode 0), never
// written. Empty: nothing opens.
extern std::string WebSite;
// Section Main.
extern long double Sensitivity;
extern long double OSETX;
extern long double OSETY;
extern long double SENSX;
extern long double SENSY;

// True while Parametrs_LoadSave runs; a call made meanwhile does nothing.
extern bool Parametrs_busy;

// The settings folder with a trailing separator (UTF-8). Settled by
// Dir_prog_Settle; the settings file and the user's language folder live here.
extern std::string Dir_prog;

// Settles Dir_prog and returns it, by the rule of settings_folder.h:
// "--config-dir DIR" (or "--config-dir=DIR"), then the environment variable
// PLATECONF_DIR, then the program's folder when the user may write there and
// the program is not installed, else the per-user folder
// ($XDG_CONFIG_HOME/plateconf, ~/.config/plateconf). The folder is made
// absolute and created when missing.
std::string Dir_prog_Settle(int argc, const char* const* argv);
// The folder of the program file, with a trailing separator.
std::string ProgramFileFolder();
// The program file's name without folder and extension ("plateconf").
std::string ProgramFileTitle();

// A table another layer keeps in Parametrs.ini (the device link's table of
// known device names): its built-in entries, read with the rest when it was
// just filled with them, written with the rest. The layer that owns it sets
// it once (kvad_hid does, in records.cpp); without it there is none.
class TCustomIniFile;
struct TSettingsTable {
  std::function<bool()> fill_default;  // true when it filled an empty table
  std::function<void(TCustomIniFile& ini)> read;
  std::function<void(TCustomIniFile& ini)> write;
};
void SetSettingsTable(TSettingsTable table);

// Every variable to its default; fills the table (above) with its built-in
// entries when it is empty and returns whether it did.
bool Parametrs_Default();

// Reads (Load) or writes the groups of `Mode`: ≤ 0 all, 1 section Main,
// 2 SENSXY_synchron, 3 FiltrWvisible, other: none. An empty FileName means
// Parametrs.ini; a name without a folder lies in Dir_prog. A read of a missing
// file writes it with the defaults; a write that finds the file missing writes
// every group from the values in memory.
void Parametrs_LoadSave(int Mode, bool Load, const std::string& FileName);

// Writes of the groups the window changes at every keystroke or track-bar
// step (Mode 1..3), coalesced (UI thread): a change is written at once when
// no write happened for kSaveIntervalMs, otherwise it waits for the next
// Parametrs_SaveDue (the caller's timer or tick) that is due; at most one
// write per kSaveIntervalMs. Pending changes are written at exit too.
inline constexpr uint32_t kSaveIntervalMs = 250;
void Parametrs_SaveLater(int Mode);
// Writes pending changes when kSaveIntervalMs passed since the last write.
void Parametrs_SaveDue();
// Writes pending changes now (or queues them, see save_queue.h).
void Parametrs_SaveFlush();
// Changes not yet in a file: coalesced, or in the save queue.
bool Parametrs_SavePending();
// While one exists nothing is written (its owner holds a lock a write must
// not happen under); its end writes what is due.
class TSaveDeferral {
 public:
  TSaveDeferral();
  ~TSaveDeferral();
  TSaveDeferral(const TSaveDeferral&) = delete;
  TSaveDeferral& operator=(const TSaveDeferral&) = delete;
};

// The settings file a name resolves to (see Parametrs_LoadSave).
std::string Parametrs_FileName(const std::string& FileName);

// Unit start-up: Parametrs_LoadSave(0, true, "").
void general_var_Start();
// Unit shut-down (both programs, while their save-failure report listens):
// the pending changes are written, waiting at most the save queue's
// exit_wait_ms for a lock another program holds; what stays unwritten is said.
void general_var_Stop();

// Why a save did not reach the file.
enum class SaveFailureKind : uint8_t {
  kWrite,          // the write failed: `reason` says why
  kLockBusy,       // another program holds the lock: kept, written once it is free
  kLockNeverFree,  // the lock stayed busy until the end: not written
};

// A write of Parametrs.ini or of a language file that did not reach the file.
struct SaveFailure {
  std::string file;    // UTF-8 path
  std::string reason;  // one line (English)
  SaveFailureKind kind = SaveFailureKind::kWrite;
};
using SaveFailureHandler = std::function<void(const SaveFailure&)>;
// Every failed write of Parametrs.ini or a language file calls the handler,
// on the thread that wrote. An empty handler: failures are only returned.
void SetSaveFailureHandler(SaveFailureHandler handler);
// Calls the handler (the INI engine does it for every failed write).
void ReportSaveFailure(const std::string& file, const std::string& reason,
                       SaveFailureKind kind = SaveFailureKind::kWrite);

}  // namespace general_var
