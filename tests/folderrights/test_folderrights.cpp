// folderrights: names, folders, command lines and the wait, on any platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "folderrights.h"

namespace fr = folderrights;

namespace {

// Each byte case goes through UpperCase_Ansi, and only a–z and the Windows-1251 small letters
// 0xE0–0xFF may rise, by 0x20: 0xEF becomes 0xCF and 0xFF becomes 0xDF, while the neighbours just
// outside both ranges stay as they are.
TEST(UpperCaseAnsi, RaisesLatinAndWindows1251SmallLettersOnly) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"cmd.exe", "CMD.EXE"},
      {"CMD.EXE", "CMD.EXE"},
      {"C:\\Windows\\System32\\cmd.exe", "C:\\WINDOWS\\SYSTEM32\\CMD.EXE"},
      {"\xEF\xF0\xE8\xE2\xE5\xF2.exe", "\xCF\xD0\xC8\xC2\xC5\xD2.EXE"},  // привет
      {"\xE0\xFF", "\xC0\xDF"},                                          // а and я, the ends
      // Around the ranges: ` { stay, and so do Я, ё (0xB8), Ё, @, [ and 0x7F.
      {"`{\xDF\xB8\xA8@[\x7F", "`{\xDF\xB8\xA8@[\x7F"},
      {"az", "AZ"},
      {"", ""},
  };
  // Streaming the input labels a failing case with the string that broke it.
  for (const Case& c : cases) EXPECT_EQ(fr::UpperCase_Ansi(c.in), c.out) << c.in;

  struct WideCase { std::wstring in, out; };
  // In the wide form U+0430–U+044F rise by 0x20 (U+044F to U+042F), while U+0450 and U+0451, just
  // past that range, stay small.
  const WideCase wide[] = {
      {L"icacls.exe", L"ICACLS.EXE"},
      {L"\u043f\u0430\u043f\u043a\u0430", L"\u041f\u0410\u041f\u041a\u0410"},  // папка
      {L"\u0430\u044f", L"\u0410\u042f"},
      // The same letters as the byte form: à, ё and ÿ are not among them.
      {L"\u00e0\u0451\u00ff\u044f\u0450", L"\u00e0\u0451\u00ff\u042f\u0450"},
  };
  for (const WideCase& c : wide) EXPECT_EQ(fr::UpperCase_Ansi(c.in), c.out);
}

// The cases cover both separators, a drive colon with no backslash, several dots where only the
// last is cut, a dot in a folder name that must not count, a leading dot that leaves an empty
// name, and a trailing separator.
TEST(FileNameNoExt, TakesTheNameAfterTheLastSeparatorBeforeTheLastDot) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"CMD.EXE", "CMD"},
      {"cmd", "cmd"},
      {"C:\\Windows\\System32\\cmd.exe", "cmd"},
      {"C:cmd.exe", "cmd"},
      {"/usr/bin/chmod", "chmod"},
      {"archive.tar.gz", "archive.tar"},
      {"C:\\dir.d\\name", "name"},
      {".profile", ""},
      {"C:\\Windows\\", ""},
      {"\xEF\xF0\xE8\xE2\xE5\xF2.exe", "\xEF\xF0\xE8\xE2\xE5\xF2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fr::FileName_NoExt(c.in), c.out) << c.in;
  // The wide overload cuts the same way.
  EXPECT_EQ(fr::FileName_NoExt(std::wstring(L"C:\\Windows\\System32\\icacls.exe")), L"icacls");
}

TEST(ProcessExists, MatchesByNameWithoutExtensionOrCase) {
  // Each case builds its own source that copies a fixed name list into the caller's vector, so
  // cases do not share state.
  const auto source = [](std::vector<std::string> names) {
    return fr::ProcessNamesSource<std::string>(
        [names](std::vector<std::string>& list) { list = names; });
  };
  struct Case { std::vector<std::string> running; std::string name; bool found; };
  // The false case lists near misses (a longer name, a shorter one, a match only in a folder part,
  // a further extension), so the match is on the whole base name, not a prefix or substring.
  const Case cases[] = {
      {{"C:\\Windows\\explorer.exe", "CMD.EXE"}, "cmd.exe", true},
      {{"cmd"}, "cmd.exe", true},
      {{"C:\\Windows\\System32\\cmd.exe"}, "cmd.exe", true},
      {{"C:\\Windows\\System32\\cmd.exe"}, "CMD", true},
      {{"\xCF\xD0\xCE\xC3.EXE"}, "\xEF\xF0\xEE\xE3.exe", true},  // ПРОГ / прог
      {{"cmdx.exe", "cm.exe", "C:\\cmd.exe\\other.exe", "cmd.exe.bak"}, "cmd.exe", false},
      {{}, "cmd.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fr::ProcessExists(c.name, source(c.running)), c.found)
        << c.name << " among " << c.running.size();
  }

  const fr::ProcessNamesSource<std::wstring> wide = [](std::vector<std::wstring>& list) {
    list = {L"C:\\WINDOWS\\system32\\svchost.exe", L"C:\\WINDOWS\\system32\\ICACLS.EXE"};
  };
  EXPECT_TRUE(fr::ProcessExists(std::wstring_view(L"icacls.exe"), wide));
  EXPECT_FALSE(fr::ProcessExists(std::wstring_view(L"cmd.exe"), wide));

  // A process list that cannot be read means no such process.
  const fr::ProcessNamesSource<std::string> failing = [](std::vector<std::string>& list) {
    // The source writes a matching name before it throws, so the test also shows that a partly
    // filled list is not searched.
    list = {"cmd.exe"};
    throw std::runtime_error("no list");
  };
  EXPECT_FALSE(fr::ProcessExists("cmd.exe", failing));
}

// The wait gets its tick source, its sleep and its check as callbacks, so the test drives time by
// hand and counts every call.
TEST(WaitWhileRunning, ChecksAtOnceThenEvery50msForAtMost15s) {
  struct Case {
    const char* what;
    uint32_t start;       // tick count at the start
    uint32_t step;        // how far one sleep moves the ticks
    int running_checks;   // checks that still find the tool; -1: all
    bool ended_by_itself;
    int sleeps;
  };
  // With 50 ms steps, 300 sleeps reach 15000 ms; 0xFFFFFFC0 wraps after the second sleep and the
  // tool is gone at check 20, after 20 sleeps; with 70 ms steps 214 sleeps give only 14980, so the
  // 215th is needed.
  const Case cases[] = {
      {"nothing runs", 1000, 50, 0, true, 0},
      {"a tool runs the whole time", 1000, 50, -1, false, 300},
      {"the tick count wraps", 0xFFFFF000u, 50, -1, false, 300},
      {"the tool ends after a second, across the wrap", 0xFFFFFFC0u, 50, 20, true, 20},
      {"sleeps last longer than asked", 0, 70, -1, false, 215},
  };
  for (const Case& c : cases) {
    uint32_t ticks = c.start;
    int checks = 0;
    int sleeps = 0;
    std::vector<uint32_t> asked;
    const bool ended = fr::WaitWhileRunning(
        {[&] { return ticks; },
         [&](uint32_t ms) {
           asked.push_back(ms);
           ++sleeps;
           ticks += c.step;
         },
         [&] {
           // Each check must come after as many sleeps as checks before it, so the order is check,
           // sleep, check, and so on, starting with a check.
           EXPECT_EQ(checks, sleeps) << c.what << ": one check before each sleep";
           const int check = checks++;
           return c.running_checks < 0 || check < c.running_checks;
         }});
    EXPECT_EQ(ended, c.ended_by_itself) << c.what;
    EXPECT_EQ(sleeps, c.sleeps) << c.what;
    for (uint32_t ms : asked) EXPECT_EQ(ms, fr::kPollMs) << c.what;
    // Unsigned subtraction gives the true elapsed time across the wrap: from 0xFFFFF000, 300 steps
    // of 50 still read as 15000.
    const uint32_t elapsed = ticks - c.start;
    if (!c.ended_by_itself) {
      // The wait stops at the first tick count at or past the limit, so it may overshoot by less
      // than one step and no more.
      EXPECT_GE(elapsed, fr::kWaitLimitMs) << c.what;
      EXPECT_LT(elapsed, fr::kWaitLimitMs + c.step) << c.what;
    }
  }
}

// ---- the Windows command line ----------------------------------------------

// Splits a command line the way CommandLineToArgvW and the C run-time do: the
// program name runs to the next quote (or blank); in the other arguments 2n
// backslashes before a quote give n and the quote opens or closes a quoted
// part, 2n+1 give n and a literal quote, other backslashes stand for
// themselves.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const auto blank = [&](size_t at) { return line[at] == L' ' || line[at] == L'\t'; };
  std::wstring program;
  // A quoted program name runs to the next quote with no backslash escapes, and the closing quote
  // is skipped.
  if (i < line.size() && line[i] == L'"') {
    for (++i; i < line.size() && line[i] != L'"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !blank(i); ++i) program += line[i];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i >= line.size()) return args;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size()) {
      size_t backslashes = 0;
      for (; i < line.size() && line[i] == L'\\'; ++i) ++backslashes;
      if (i < line.size() && line[i] == L'"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash and open or close the quoted part.
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += L'"';
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      // Backslashes that are not followed by a quote are kept as they are.
      arg.append(backslashes, L'\\');
      // An argument ends at the end of the line or at a blank outside quotes, so a blank inside
      // quotes stays in the argument.
      if (i >= line.size() || (!quoted && blank(i))) break;
      arg += line[i++];
    }
    args.push_back(arg);
  }
}

// Both strings grant modify to the well-known Everyone SID *S-1-1-0; only the language folder gets
// the recursive /T /C and the inheritance flags; a trailing backslash is not doubled, and percent
// signs pass through unchanged.
TEST(IcaclsCommand, ParametersNameOnlyTheSettingsFileAndTheLanguageFolder) {
  const std::wstring file_grant = L" /L /grant *S-1-1-0:(M)";
  const std::wstring folder_grant = L" /T /C /L /grant *S-1-1-0:(OI)(CI)(M)";
  struct Case { std::wstring folder, file, language; };
  const Case cases[] = {
      {L"C:\\Program Files\\X", L"\"C:\\Program Files\\X\\Parametrs.ini\"",
       L"\"C:\\Program Files\\X\\language\""},
      {L"C:\\Program Files\\X\\", L"\"C:\\Program Files\\X\\Parametrs.ini\"",
       L"\"C:\\Program Files\\X\\language\""},
      {L"D:\\100%PATH%", L"\"D:\\100%PATH%\\Parametrs.ini\"", L"\"D:\\100%PATH%\\language\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fr::IcaclsParameters(c.folder),
              (std::vector<std::wstring>{c.file + file_grant, c.language + folder_grant}))
        << c.folder;
  }
}

// Each built line, split back by the helper above, must give the folder exactly plus its separator
// as one argument, even with blanks, tabs, percent signs, an ampersand, backslashes before a quote
// or non-Latin letters.
TEST(IcaclsCommand, EveryFolderComesBackAsOneArgumentUnchanged) {
  const std::wstring icacls = L"C:\\Windows\\system32\\icacls.exe";
  struct Case { std::wstring folder, parsed; };
  const Case cases[] = {
      {L"C:\\Program Files\\X", L"C:\\Program Files\\X\\"},
      {L"C:\\Program Files\\X\\", L"C:\\Program Files\\X\\"},
      {L"\\\\server\\share\\with  two blanks", L"\\\\server\\share\\with  two blanks\\"},
      {L"C:\\100%PATH%\\%USERNAME%&echo", L"C:\\100%PATH%\\%USERNAME%&echo\\"},
      {L"C:\\tab\there", L"C:\\tab\there\\"},
      {L"C:\\a\\\\\"b\" /grant x", L"C:\\a\\\\\"b\" /grant x\\"},  // quotes cannot be in a path, yet
      {L"C:\\\u041f\u0430\u043f\u043a\u0430 \u2603", L"C:\\\u041f\u0430\u043f\u043a\u0430 \u2603\\"},
  };
  for (const Case& c : cases) {
    const std::vector<std::wstring> lines = fr::IcaclsCommandLines(icacls, c.folder);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(SplitCommandLine(lines[0]),
              (std::vector<std::wstring>{icacls, c.parsed + L"Parametrs.ini", L"/L", L"/grant", L"*S-1-1-0:(M)"}))
        << c.folder;
    EXPECT_EQ(SplitCommandLine(lines[1]),
              (std::vector<std::wstring>{icacls, c.parsed + L"language", L"/T", L"/C", L"/L", L"/grant",
                                         L"*S-1-1-0:(OI)(CI)(M)"}))
        << c.folder;
  }
}

TEST(FolderRefusal, RootsAndFoldersWithoutPlateconfAreRefusedInOneLine) {
  // Only the pair (false, true) gets no refusal; the three other pairs each give a message on a
  // single line, and the (false, false) message names the program file.
  EXPECT_EQ(fr::FolderRefusal(false, true), "");
  for (const std::string& line : {fr::FolderRefusal(true, true), fr::FolderRefusal(true, false),
                                  fr::FolderRefusal(false, false)}) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_NE(fr::FolderRefusal(false, false).find(fr::kProgramFile), std::string::npos);
  struct Case { std::wstring folder; bool root; };
  const Case cases[] = {{L"C:\\", true},          {L"C:", true},           {L"\\\\?\\C:\\", true},
                        {L"c:/", true},           {L"C:\\X", false},       {L"\\\\server\\share", false},
                        {L"\\\\?\\C:\\X", false}, {L"", false}};
  for (const Case& c : cases) EXPECT_EQ(fr::IsDriveRootWin(c.folder), c.root) << c.folder;
}

TEST(IcaclsCommand, ProgramFolderIsTheDirectoryPartTrimmed) {
  struct Case { std::wstring path, folder; };
  // The directory part loses its trailing separator unless it is a root, which keeps its
  // backslash; a bare file name gives an empty folder.
  const Case cases[] = {
      {L"C:\\Program Files\\X\\folderrights.exe", L"C:\\Program Files\\X"},
      {L"C:\\folderrights.exe", L"C:\\"},
      {L"\\\\?\\C:\\folderrights.exe", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\folderrights.exe", L"\\\\server\\share"},
      {L"folderrights.exe", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(fr::ProgramFolderWin(c.path), c.folder) << c.path;
}

// ---- the POSIX commands ----------------------------------------------------

TEST(LanguageAclCommand, NamesTheLanguageFolderAsOneArgumentAfterTheEndOfOptions) {
  struct Case { std::string path, folder; };
  const Case folders[] = {
      {"/opt/plate conf/folderrights", "/opt/plate conf"},
      {"/opt//x//folderrights", "/opt//x"},
      {"/folderrights", "/"},
      {"folderrights", ""},
  };
  // Doubled slashes inside the path are kept, and the root stays "/".
  for (const Case& c : folders) EXPECT_EQ(fr::ProgramFolderPosix(c.path), c.folder) << c.path;

  // The -d option sets the default ACL, and "--" ends the options, so a folder whose name starts
  // with a dash is still taken as a path; a trailing slash is not doubled.
  EXPECT_EQ(fr::LanguageAclCommand("/usr/bin/setfacl", "/opt/plate conf/"),
            (std::vector<std::string>{"/usr/bin/setfacl", "-d", "-m", "u::rwx,g::rwx,o::rwx", "--",
                                      "/opt/plate conf/language"}));
  // An empty setfacl path gives no command at all.
  EXPECT_TRUE(fr::LanguageAclCommand("", "/opt/x").empty());
}

// A file is granted only when it is regular, has exactly one link and has the folder's owner;
// otherwise a reason comes back, and for 3 links with a foreign owner that reason includes the
// link count.
TEST(SkipReason, OnlyASingleLinkedRegularFileOfTheFoldersOwnerIsGranted) {
  struct Case {
    bool regular;
    uint64_t links;
    uint32_t owner, folder_owner;
    const char* reason;  // a part of it; nullptr: granted
  };
  const Case cases[] = {
      {true, 1, 0, 0, nullptr},
      {true, 1, 1000, 1000, nullptr},
      {true, 2, 0, 0, "2 links"},
      {true, 0, 0, 0, "0 links"},
      {true, 1, 1000, 0, "owned by user 1000, not by the folder's owner 0"},
      {true, 3, 1000, 0, "3 links"},
      {false, 1, 0, 0, "not a regular file"},
  };
  for (const Case& c : cases) {
    const std::string reason = fr::SkipReason(c.regular, c.links, c.owner, c.folder_owner);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, "") << c.links << " " << c.owner;
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

TEST(PrintableName, AnyNameStaysOnOneLine) {
  // Control bytes and 0x7F become \xHH and a backslash is doubled, while bytes from 0x80 up are
  // kept, so UTF-8 passes through unchanged.
  EXPECT_EQ(fr::PrintableName("language_ENG.ini"), "language_ENG.ini");
  EXPECT_EQ(fr::PrintableName("a\nfolderrights: fake\r\x7F\\b\xD0\x9F"), "a\\x0Afolderrights: fake\\x0D\\x7F\\\\b\xD0\x9F");
  // The string is built with an explicit length so that the NUL byte is part of the input.
  EXPECT_EQ(fr::PrintableName(std::string("\0x", 2)), "\\x00x");
}

}  // namespace
