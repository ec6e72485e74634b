// folderrights: lets every user write plateconf's settings file and its
// language files, and nothing else of the folder that holds the program.
//
// The pure routines (names, folders, command lines, the wait) are built on
// every platform so that they can be tested anywhere; the routines that
// touch the system exist once per platform with the same names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace folderrights {

// ---- the wait -------------------------------------------------------------

constexpr uint32_t kWaitLimitMs = 15000;  // longest wait for the started tool
constexpr uint32_t kPollMs = 50;          // pause between two checks

struct WaitServices {
  std::function<uint32_t()> ticks;       // millisecond tick count, wraps at 2^32
  std::function<void(uint32_t)> sleep;   // pause for the given milliseconds
  std::function<bool()> running;         // whether the awaited tool still runs
};

// Checks right away, then every kPollMs, until nothing runs or kWaitLimitMs
// have passed (32-bit tick difference). True when it ended because nothing
// ran any more, false on the time limit.
bool WaitWhileRunning(const WaitServices& services);

// ---- process names ---------------------------------------------------------

// Windows-1251 upper case: bytes 97..122 (a..z) and 224..255 (а..я) lose 32,
// every other byte stays.
std::string UpperCase_Ansi(std::string_view text);
// The same letters at their UTF-16 code points: a..z and U+0430..U+044F.
std::wstring UpperCase_Ansi(std::wstring_view text);

// The file-name part (after the last '\', '/' or ':') cut before its last '.'.
std::string FileName_NoExt(std::string_view path);
std::wstring FileName_NoExt(std::wstring_view path);

template <typename Str>
using ProcessNamesSource = std::function<void(std::vector<Str>&)>;

// Whether a process of the list filled by `names_get` has the name `name`,
// compared by file name without extension and without regard to case.
// A failing source counts as "no such process".
bool ProcessExists(std::string_view name, const ProcessNamesSource<std::string>& names_get);
bool ProcessExists(std::wstring_view name, const ProcessNamesSource<std::wstring>& names_get);

// ---- what is granted -------------------------------------------------------

inline constexpr std::string_view kSettingsFile = "Parametrs.ini";
inline constexpr std::string_view kLanguageFolder = "language";
// The program that must stand beside folderrights.
#ifdef _WIN32
inline constexpr std::string_view kProgramFile = "plateconf.exe";
#else
inline constexpr std::string_view kProgramFile = "plateconf";
#endif

// Why the grant is refused in the program's folder, as one line; empty when
// it may go ahead. `root`: the folder is / or a drive root; `has_program`:
// plateconf stands beside folderrights.
std::string FolderRefusal(bool root, bool has_program);

// ---- the Windows grant -----------------------------------------------------

// Everyone (S-1-1-0) may change the settings file, and the language folder
// with its files, inherited by files made there later. Links are changed
// themselves, never what they lead to.
inline constexpr std::wstring_view kIcaclsSettingsGrant[] = {L"/L", L"/grant", L"*S-1-1-0:(M)"};
inline constexpr std::wstring_view kIcaclsLanguageGrant[] = {
    L"/T", L"/C", L"/L", L"/grant", L"*S-1-1-0:(OI)(CI)(M)"};

// A drive root: C:\ or \\?\C:\ (with or without the backslash).
bool IsDriveRootWin(std::wstring_view folder);
// One trailing backslash removed, except where the folder is a drive root
// (C:\ or \\?\C:\), which without it would name the drive's current folder.
std::wstring TrimFolderWin(std::wstring_view folder);
// The folder of a program path, trimmed: C:\Program Files\X\f.exe gives
// C:\Program Files\X.
std::wstring ProgramFolderWin(std::wstring_view program_path);

// One argument quoted for the Windows command-line parser
// (CommandLineToArgvW and the C run-time): always between double quotes;
// backslashes before a quote or before the closing quote are doubled and an
// inner quote is escaped, so that the argument comes back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);

// The texts after the program name, one per icacls run: the settings file,
// then the language folder, each quoted, then its grant.
std::vector<std::wstring> IcaclsParameters(std::wstring_view folder);
// The whole command lines that start icacls from `icacls_path`.
std::vector<std::wstring> IcaclsCommandLines(std::wstring_view icacls_path, std::wstring_view folder);

// ---- the POSIX grant -------------------------------------------------------

// The folder of a program path without trailing slashes ("/" stays "/").
std::string ProgramFolderPosix(std::string_view program_path);

// The argument vector (element 0 is the tool's path) that gives the language
// folder default ACL entries, so that files made there later are open to
// everyone too; empty without setfacl.
std::vector<std::string> LanguageAclCommand(const std::string& setfacl_path, std::string_view folder);

// Why a file is left as it is rather than opened to everyone; empty when it
// is granted. Only a regular file with one link that the folder's owner owns
// is: a hard link may lead to any file of the file system (another user who
// may write the folder can plant one), and a file of another owner is not
// this folder's to give away.
std::string SkipReason(bool regular, uint64_t links, uint32_t owner, uint32_t folder_owner);

// A file name as it may be printed on one line: bytes below 0x20 and 0x7F
// as \xNN, a backslash doubled.
std::string PrintableName(std::string_view name);

// The folders tools are taken from, in order; never the caller's PATH.
inline constexpr std::string_view kSystemToolFolders = "/usr/sbin:/usr/bin:/sbin:/bin";
// The whole environment a tool runs with: nothing of the caller's.
std::vector<std::string> ToolEnvironment();

// ---- the system ------------------------------------------------------------

// The native text of the platform: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;

// The first regular, executable file called `tool` in the absolute entries of
// the colon-separated `search_path`; empty when there is none.
std::string FindTool(std::string_view tool, std::string_view search_path);

// `tool` from kSystemToolFolders, when the file it resolves to and every
// folder above it belong to root and no one else may change them; empty
// otherwise.
std::string FindSystemTool(std::string_view tool);

// Starts `args` (element 0 is the tool's absolute path) without a shell, with
// ToolEnvironment() only, its input and output on /dev/null, and waits at
// most kWaitLimitMs. Its exit status, or -1 when it did not start or end.
int RunTool(const std::vector<std::string>& args);
#endif

// Fills `list` with the executable names of the running processes (emptied
// first; a failure leaves what was gathered so far).
void ProcessNames_Get(std::vector<NativeString>& list);
// ProcessExists against the running processes.
bool ProcessExists(const NativeString& name);

// Lets everybody write the settings file (made, empty with the UTF-16LE mark,
// when missing) and the language folder (made when missing) with its files;
// nothing else changes, links are never followed. Waits for the tools it
// started (at most kWaitLimitMs each). Returns the exit code: 0 when done as
// far as this user's rights reach, 2 when the folder is refused (`error`
// then holds one line). On POSIX systems each file left alone by SkipReason
// is said in one line on the error output.
int GrantFolderRights(std::string& error);

}  // namespace folderrights
