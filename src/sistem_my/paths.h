#pragma once
// Path names as text: Windows' verbatim names, folders made absolute, and a
// path as SQLite's URI name. PathFromUtf8 (sistem_my.h) turns every '/' into
// '\' on Windows: a verbatim "\\?\" name takes no other separator, so
// joining "trials/x" to one works.
#include <filesystem>
#include <string>
#include <string_view>

namespace sistem_my {

// A Windows name read as it is written, never normalised or made absolute:
// "\\?\C:\...", "\\?\UNC\server\share\..." or a device "\\.\..." (either
// slash). Pure text: the same answer on every system.
bool IsVerbatimPath(std::string_view name);
// A folder named by the user made absolute (against the current folder) and
// normal; a verbatim name stays exactly as given.
std::filesystem::path AbsoluteFolder(std::string_view name);

// A path (UTF-8) as a "file:" URI name of SQLite: every byte but letters,
// digits and / . - _ : percent-encoded, so '?', '#' and '%' stay part of the
// name and a backslash stays a backslash (Windows' separator and part of a
// "\\?\" prefix, which forward slashes would break); a name starting with
// "/" gets an empty authority, so a "//server" start is never read as a host.
std::string SqliteFileUri(std::string_view path);

}  // namespace sistem_my
