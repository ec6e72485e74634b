// The pure routines of folderrights, shared by every platform.
#include "folderrights.h"

namespace folderrights {

// The first check comes before any sleep, and the limit is tested before `running()`, so a tool
// that ends only after 15000 ms still yields false.
bool WaitWhileRunning(const WaitServices& services) {
  const uint32_t start = services.ticks();
  for (;;) {
    // With start 4294967000 and now 200 after a wrap, the unsigned difference is 496.
    const uint32_t elapsed = services.ticks() - start;  // modulo 2^32
    if (elapsed >= kWaitLimitMs) return false;
    if (!services.running()) return true;
    services.sleep(kPollMs);
  }
}

namespace {

// Each unit is read as unsigned, so the byte 0xE0 counts as 224 rather than a negative value. Then
// a..z and [small_first, small_last] lose 32: 0xE0 gives 0xC0, and U+0430 gives U+0410.
template <typename Ch>
std::basic_string<Ch> UpperCase(std::basic_string_view<Ch> text, uint32_t small_first,
                                uint32_t small_last) {
  std::basic_string<Ch> out(text);
  for (Ch& c : out) {
    const auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(c));
    if ((code >= 'a' && code <= 'z') || (code >= small_first && code <= small_last)) {
      c = static_cast<Ch>(code - 32);
    }
  }
  return out;
}

template <typename Ch>
std::basic_string<Ch> NameNoExt(std::basic_string_view<Ch> path) {
  // The trailing 0 ends the set, so `find_last_of` takes it as a null-terminated list of
  // separators.
  const Ch separators[] = {'\\', '/', ':', 0};
  const auto slash = path.find_last_of(separators);
  std::basic_string_view<Ch> name =
      slash == std::basic_string_view<Ch>::npos ? path : path.substr(slash + 1);
  // Only the last dot cuts: "C:\d\app.tar.exe" gives "app.tar", and ".rc" gives an empty name.
  const auto dot = name.rfind(static_cast<Ch>('.'));
  if (dot != std::basic_string_view<Ch>::npos) name = name.substr(0, dot);
  return std::basic_string<Ch>(name);
}

// The target and every entry pass through the same name and case steps, so "C:\X\PLATECONF.EXE"
// matches "plateconf". Any exception from the source or from string building ends in false.
template <typename Ch>
bool Exists(std::basic_string_view<Ch> name,
            const ProcessNamesSource<std::basic_string<Ch>>& names_get) {
  try {
    std::vector<std::basic_string<Ch>> list;
    names_get(list);
    const std::basic_string<Ch> target = UpperCase_Ansi(FileName_NoExt(name));
    for (const auto& entry : list) {
      if (UpperCase_Ansi(FileName_NoExt(entry)) == target) return true;
    }
  } catch (...) {
  }
  return false;
}

}  // namespace

bool IsDriveRootWin(std::wstring_view folder) {
  if (folder.starts_with(L"\\\\?\\")) folder.remove_prefix(4);
  // Only the shapes "X:", "X:\" and "X:/" count; the drive letter itself is not checked.
  return (folder.size() == 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
         (folder.size() == 2 && folder[1] == L':');
}

std::string FolderRefusal(bool root, bool has_program) {
  // Root is tested first, so a root folder without the program reports only the root reason.
  if (root) return "folderrights: refused to run in the root of a drive or of the file system";
  if (!has_program)
    return "folderrights: refused to run in a folder without " + std::string(kProgramFile) + " beside it";
  return std::string();
}

std::string UpperCase_Ansi(std::string_view text) { return UpperCase(text, 224, 255); }
std::wstring UpperCase_Ansi(std::wstring_view text) { return UpperCase(text, 0x430, 0x44F); }

std::string FileName_NoExt(std::string_view path) { return NameNoExt(path); }
std::wstring FileName_NoExt(std::wstring_view path) { return NameNoExt(path); }

bool ProcessExists(std::string_view name, const ProcessNamesSource<std::string>& names_get) {
  return Exists(name, names_get);
}
bool ProcessExists(std::wstring_view name, const ProcessNamesSource<std::wstring>& names_get) {
  return Exists(name, names_get);
}

std::wstring TrimFolderWin(std::wstring_view folder) {
  // At most one backslash goes: "C:\A\\" gives "C:\A\", while "C:\" stays whole.
  if (folder.ends_with(L'\\') && !IsDriveRootWin(folder)) folder.remove_suffix(1);
  return std::wstring(folder);
}

std::wstring ProgramFolderWin(std::wstring_view program_path) {
  // '/' does not split here. The separator is kept before trimming, so "C:f.exe" gives "C:" and
  // "C:\f.exe" keeps "C:\". A path without a separator gives an empty folder.
  const auto slash = program_path.find_last_of(L"\\:");
  if (slash == std::wstring_view::npos) return std::wstring();
  return TrimFolderWin(program_path.substr(0, slash + 1));
}

std::wstring QuoteArgument(std::wstring_view argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there they are doubled and
    // one more escapes the quote itself.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    out += c;
    backslashes = 0;
  }
  // "C:\dir\" becomes "C:\dir\\", so the closing quote is not escaped.
  out.append(2 * backslashes, L'\\');  // they stand before the closing quote
  out += L'"';
  return out;
}

std::vector<std::wstring> IcaclsParameters(std::wstring_view folder) {
  const std::wstring base = TrimFolderWin(folder);
  // `base` ends in a backslash only for a drive root, so this avoids "C:\\Parametrs.ini".
  const std::wstring sep = base.ends_with(L'\\') ? L"" : L"\\";
  const auto line = [&](std::string_view name, const auto& grant) {
    // The name is widened one char at a time, which keeps only plain ASCII names intact.
    std::wstring out = QuoteArgument(base + sep + std::wstring(name.begin(), name.end()));
    for (const std::wstring_view argument : grant) {
      out += L' ';
      out += argument;
    }
    return out;
  };
  return {line(kSettingsFile, kIcaclsSettingsGrant), line(kLanguageFolder, kIcaclsLanguageGrant)};
}

std::vector<std::wstring> IcaclsCommandLines(std::wstring_view icacls_path, std::wstring_view folder) {
  std::vector<std::wstring> lines;
  for (const std::wstring& parameters : IcaclsParameters(folder))
    lines.push_back(QuoteArgument(icacls_path) + L' ' + parameters);
  return lines;
}

std::string ProgramFolderPosix(std::string_view program_path) {
  auto slash = program_path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // "/usr/bin//x" gives "/usr/bin", and "/x" leaves an empty folder, which becomes "/".
  std::string_view folder = program_path.substr(0, slash);
  while (folder.ends_with('/')) folder.remove_suffix(1);
  return folder.empty() ? std::string("/") : std::string(folder);
}

std::vector<std::string> LanguageAclCommand(const std::string& setfacl_path, std::string_view folder) {
  if (setfacl_path.empty()) return {};
  std::string target(folder);
  while (target.size() > 1 && target.ends_with('/')) target.pop_back();
  if (!target.ends_with('/')) target += '/';
  target += kLanguageFolder;
  // "--" ends the options, so a target that starts with '-' is still read as a path.
  return {setfacl_path, "-d", "-m", "u::rwx,g::rwx,o::rwx", "--", target};
}

std::string SkipReason(bool regular, uint64_t links, uint32_t owner, uint32_t folder_owner) {
  // Only the first failing test is reported, in this order: type, links, owner.
  if (!regular) return "not a regular file";
  if (links != 1) return "a file with " + std::to_string(links) + " links (hard-linked)";
  if (owner != folder_owner)
    return "owned by user " + std::to_string(owner) + ", not by the folder's owner " + std::to_string(folder_owner);
  return std::string();
}

std::string PrintableName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass unchanged; a newline becomes \x0A.
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> ToolEnvironment() {
  // LC_ALL=C keeps the tool's messages and parsing independent of the caller's locale.
  return {"PATH=" + std::string(kSystemToolFolders), "LC_ALL=C"};
}

}  // namespace folderrights
