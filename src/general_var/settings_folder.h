#pragma once
// Where the settings live: the folder of Parametrs.ini and of the user's own
// language files, chosen in this order:
//   1. the folder named by --config-dir DIR;
//   2. the folder named by the environment variable PLATECONF_DIR;
//   3. the program's folder, when the user may write there and the program is
//      not installed (portable use);
//   4. the per-user folder $XDG_CONFIG_HOME/plateconf, by default
//      ~/.config/plateconf (%APPDATA%\plateconf on Windows).
// A program counts as installed when it lies in a folder "bin" that has
// share/plateconf beside it (/usr/bin with /usr/share/plateconf): such a
// folder is never a settings folder, even for a user who may write there.
//
// The language files shipped with the program lie in share/plateconf/language
// beside an installed program's bin folder, or in language/ beside the
// program in a build tree or a portable folder.
#include <functional>
#include <string>

namespace general_var {

enum class TSettingsFolderWhy {
  ConfigDirOption,  // --config-dir
  Environment,      // PLATECONF_DIR
  ProgramFolder,    // portable: the program's folder may be written
  NotWritable,      // per-user: the program's folder may not be written
  Installed,        // per-user: the program is installed
  NoHome,           // the program's folder: no per-user folder can be named
};

// What the choice depends on; SettingsFolderInput reads it from the system.
struct TSettingsFolderInput {
  std::string config_dir;       // value of --config-dir, "" when not given
  std::string env_dir;          // PLATECONF_DIR
  std::string program_folder;   // folder of the program file
  std::string xdg_config_home;  // XDG_CONFIG_HOME (used only when absolute)
  std::string home;             // the user's home folder
  std::string appdata;          // Windows: APPDATA
  // Whether the user may create files in a folder; empty: FolderWritable.
  std::function<bool(const std::string&)> writable;
};

struct TSettingsFolder {
  std::string dir;  // absolute, UTF-8, with a trailing separator
  TSettingsFolderWhy why = TSettingsFolderWhy::ProgramFolder;
};

// The inputs of this process: "--config-dir DIR" or "--config-dir=DIR" in
// argv (the last one wins), the environment, the program file's folder.
TSettingsFolderInput SettingsFolderInput(int argc, const char* const* argv);
// Applies the rule; creates nothing.
TSettingsFolder ChooseSettingsFolder(const TSettingsFolderInput& in);
// One English line saying why a folder was chosen (for --help).
std::string SettingsFolderWhyText(TSettingsFolderWhy why);
// Creates the chosen folder when missing (a per-user folder private to the
// user); false with `error` set when it cannot be created.
bool CreateSettingsFolder(const TSettingsFolder& folder, std::string* error = nullptr);

// Whether the current user may create files in the folder; on Windows also
// when the user may write the Parametrs.ini in it (what folderrights grants).
bool FolderWritable(const std::string& dir);
// Whether the program folder is the bin folder of an installed program.
bool IsInstalledProgramFolder(const std::string& program_folder);
// The folder of the language files shipped with a program in that folder,
// with a trailing separator; "" when there is none.
std::string ShippedLanguageFolder(const std::string& program_folder);

// Why the current Dir_prog was chosen (set by Dir_prog_Settle).
extern TSettingsFolderWhy Dir_prog_Why;

}  // namespace general_var
