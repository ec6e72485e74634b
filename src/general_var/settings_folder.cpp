/*
 * Decides which folder holds the program's settings and where its shipped language files lie.
 * SettingsFolderInput gathers the command-line option, environment variables, program folder and
 * home folder, and ChooseSettingsFolder turns that input into a folder and a reason. The order of
 * choice is --config-dir, then PLATECONF_DIR, then the program folder when it is writable and not
 * installed, then a per-user folder, and the program folder when nothing else is known.
 * SettingsFolderWhyText words the reason, and CreateSettingsFolder makes the chosen folder.
 */
#include "general_var/settings_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "general_var/general_var.h"
#include "sistem_my/paths.h"
#include "sistem_my/sistem_my.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace general_var {
namespace fs = std::filesystem;

TSettingsFolderWhy Dir_prog_Why = TSettingsFolderWhy::ProgramFolder;

namespace {

// Adds the platform separator unless the text already ends in it or in '/'; "C:\prog" becomes
// "C:\prog\", "/opt/x/" stays, and an empty path becomes the separator alone.
std::string WithSeparator(const fs::path& folder) {
  std::string s = sistem_my::PathToUtf8(folder);
  const char sep = static_cast<char>(fs::path::preferred_separator);
  if (s.empty() || (s.back() != sep && s.back() != '/')) s += sep;
  return s;
}

// A named folder made absolute (relative to the current folder).
std::string Absolute(const std::string& named) { return WithSeparator(sistem_my::AbsoluteFolder(named)); }

// On Windows the wide environment is read so that non-ASCII values survive as UTF-8; the name is
// widened byte by byte, so it must be ASCII. A missing variable and an empty one both give "".
std::string Env(const char* name) {
#ifdef _WIN32
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wide.c_str());
  return v ? sistem_my::PathToUtf8(fs::path(v)) : std::string();
#else
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
#endif
}

std::string HomeFolder() {
  std::string home = Env("HOME");
#ifndef _WIN32
  if (home.empty()) {
    // No HOME (a service, a cron job): the password database knows it.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
#endif
  return home;
}

bool IsDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

// Anything but an existing folder counts as not writable.
bool FolderWritable(const std::string& dir) {
  const fs::path folder = sistem_my::PathFromUtf8(dir);
  if (!IsDirectory(folder)) return false;
#ifdef _WIN32
  // Access lists decide on Windows: try it.
  const fs::path probe = folder / (".plateconf-probe-" + std::to_string(GetCurrentProcessId()));
  std::FILE* f = sistem_my::OpenNewFile(probe);
  // Creating the probe can fail where the existing settings file may still be opened for writing.
  if (!f) {
    // folderrights lets every user write the settings file, not add files
    // to the folder: that counts as writable too.
    HANDLE h = CreateFileW((folder / "Parametrs.ini").c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  }
  std::fclose(f);
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
#else
  // Both write and search rights on the folder are needed to create files in it.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

// "/usr/bin/" normalizes with its trailing separator, so has_filename is false and the parent
// "/usr/bin" is used; it counts as installed only when "/usr/share/plateconf" is a folder.
bool IsInstalledProgramFolder(const std::string& program_folder) {
  const fs::path folder = sistem_my::PathFromUtf8(program_folder).lexically_normal();
  const fs::path bin = folder.has_filename() ? folder : folder.parent_path();
  if (bin.filename() != "bin") return false;
  return IsDirectory(bin.parent_path() / "share" / "plateconf");
}

// The installed layout wins only for a folder named bin; otherwise "language" beside the program
// is tried, and "" means neither exists.
std::string ShippedLanguageFolder(const std::string& program_folder) {
  const fs::path folder = sistem_my::PathFromUtf8(program_folder).lexically_normal();
  const fs::path bin = folder.has_filename() ? folder : folder.parent_path();
  const fs::path installed = bin.parent_path() / "share" / "plateconf" / "language";
  if (bin.filename() == "bin" && IsDirectory(installed)) return WithSeparator(installed);
  const fs::path beside = bin / "language";
  if (IsDirectory(beside)) return WithSeparator(beside);
  return {};
}

TSettingsFolderInput SettingsFolderInput(int argc, const char* const* argv) {
  TSettingsFolderInput in;
  // Scanning stops at the first null entry; a later --config-dir overrides an earlier one, and a
  // bare --config-dir with no value after it is ignored.
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config-dir" && i + 1 < argc && argv[i + 1]) {
      in.config_dir = argv[++i];
    } else if (arg.substr(0, 13) == "--config-dir=") {
      in.config_dir = std::string(arg.substr(13));
    }
  }
  in.env_dir = Env("PLATECONF_DIR");
  in.program_folder = ProgramFileFolder();
  in.xdg_config_home = Env("XDG_CONFIG_HOME");
  in.home = HomeFolder();
  in.appdata = Env("APPDATA");
  return in;
}

TSettingsFolder ChooseSettingsFolder(const TSettingsFolderInput& in) {
  if (!in.config_dir.empty()) return {Absolute(in.config_dir), TSettingsFolderWhy::ConfigDirOption};
  if (!in.env_dir.empty()) return {Absolute(in.env_dir), TSettingsFolderWhy::Environment};
  const std::string program = WithSeparator(sistem_my::PathFromUtf8(in.program_folder));
  TSettingsFolderWhy why = TSettingsFolderWhy::Installed;
  if (!IsInstalledProgramFolder(program)) {
    // A caller-given writable test replaces the real probe, so the choice can be made without
    // touching the disk.
    const bool writable = in.writable ? in.writable(program) : FolderWritable(program);
    if (writable) return {program, TSettingsFolderWhy::ProgramFolder};
    why = TSettingsFolderWhy::NotWritable;
  }
#ifdef _WIN32
  if (!in.appdata.empty() && sistem_my::PathFromUtf8(in.appdata).is_absolute())
    return {WithSeparator(sistem_my::PathFromUtf8(in.appdata) / "plateconf"), why};
#else
  // As the XDG base-directory rules say, a relative XDG_CONFIG_HOME is ignored.
  if (!in.xdg_config_home.empty() && sistem_my::PathFromUtf8(in.xdg_config_home).is_absolute())
    return {WithSeparator((sistem_my::PathFromUtf8(in.xdg_config_home) / "plateconf").lexically_normal()), why};
  // A relative HOME is skipped as well, falling through to the program folder.
  if (!in.home.empty() && sistem_my::PathFromUtf8(in.home).is_absolute())
    return {WithSeparator((sistem_my::PathFromUtf8(in.home) / ".config" / "plateconf").lexically_normal()), why};
#endif
  // Reached with no usable per-user folder, even when the program folder is installed or not
  // writable.
  return {program, TSettingsFolderWhy::NoHome};
}

std::string SettingsFolderWhyText(TSettingsFolderWhy why) {
  switch (why) {
    case TSettingsFolderWhy::ConfigDirOption: return "named by --config-dir";
    case TSettingsFolderWhy::Environment: return "named by the environment variable PLATECONF_DIR";
    case TSettingsFolderWhy::ProgramFolder: return "the program's folder: you may write there and it is not installed";
    case TSettingsFolderWhy::NotWritable: return "your own folder: you may not write the program's folder";
    case TSettingsFolderWhy::Installed: return "your own folder: the program is installed";
    case TSettingsFolderWhy::NoHome: return "the program's folder: no home folder is known";
  }
  return {};
}

bool CreateSettingsFolder(const TSettingsFolder& folder, std::string* error) {
  const fs::path dir = sistem_my::PathFromUtf8(folder.dir);
  // A folder that already exists is accepted as it is, its permissions untouched.
  if (IsDirectory(dir)) return true;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (error) *error = ec.message();
    return false;
  }
  // A per-user folder is the user's alone, as the XDG base-directory
  // rules ask.
  if (folder.why == TSettingsFolderWhy::NotWritable || folder.why == TSettingsFolderWhy::Installed)
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

}  // namespace general_var
