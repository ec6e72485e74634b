// The INI engine: encodings, byte-for-byte preservation, name matching and
// trimming, garbled and oversized files, the file-backed and in-memory classes.
#include <gtest/gtest.h>

#include <thread>

#include "general_var/ini_file.h"
#include "temp_folder.h"

namespace {
using namespace general_var;
using test_util::Cp1251;
using test_util::ReadBytes;
using test_util::TempFolder;
using test_util::Utf16BE;
using test_util::Utf16LE;
using test_util::WriteBytes;

// kChanged is kText after the three writes in the encoding test. The key is rewritten without its
// spaces, Ёж goes after the section's last key and before the blank line, and the new section goes
// at the end. Only Russian letters are used, so the Windows-1251 case round-trips.
const std::u16string kText =
    u"; заметка\r\n[Раздел]\r\nКлюч = значение \r\nA=1\r\n\r\n[Other]\r\nB=x\r\n";
const std::u16string kChanged =
    u"; заметка\r\n[Раздел]\r\nКлюч=новое\r\nA=1\r\nЁж=2\r\n\r\n[Other]\r\nB=x\r\n[Новый]\r\nC=3\r\n";

// Ignores its argument and returns the same text as a narrow literal behind the UTF-8 mark, so it
// fits the same function-pointer type as the other encoders.
std::string Utf8Bom(std::u16string_view) {
  return "\xEF\xBB\xBF; заметка\r\n[Раздел]\r\nКлюч = значение \r\nA=1\r\n\r\n[Other]\r\nB=x\r\n";
}
std::string Utf8BomChanged(std::u16string_view) {
  return "\xEF\xBB\xBF; заметка\r\n[Раздел]\r\nКлюч=новое\r\nA=1\r\nЁж=2\r\n\r\n[Other]\r\nB=x\r\n[Новый]\r\nC=3\r\n";
}

// encode makes the file's starting bytes; encode_changed makes the bytes expected after the
// writes.
struct EncodingCase {
  const char* name;
  std::string (*encode)(std::u16string_view);
  std::string (*encode_changed)(std::u16string_view);
};

// Wrappers are needed because a function pointer cannot use Utf16LE's default argument.
std::string Le(std::u16string_view t) { return Utf16LE(t); }
std::string LeWithoutMark(std::u16string_view t) { return Utf16LE(t, false); }
std::string Be(std::u16string_view t) { return Utf16BE(t); }
std::string Ansi(std::u16string_view t) { return Cp1251(t); }

// Each encoding gets its own folder. The lookups show that section and key names match without
// regard to case, Russian included, that the value's spaces are trimmed, and that a missing key
// gives the default. The written file keeps its encoding and whether it had a mark.
TEST(IniEngine, EachEncodingReadsAndIsWrittenBackInKind) {
  const EncodingCase cases[] = {{"utf16le", Le, Le}, {"utf16le without mark", LeWithoutMark, LeWithoutMark},
                                {"utf16be", Be, Be},
                                {"utf8", Utf8Bom, Utf8BomChanged}, {"cp1251", Ansi, Ansi}};
  for (const EncodingCase& c : cases) {
    TempFolder dir;
    const std::string name = dir.file("a.ini");
    WriteBytes(name, c.encode(kText));
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("раздел", "ключ", "?"), "значение") << c.name;
    EXPECT_EQ(ini.ReadInteger("РАЗДЕЛ", "a", 0), 1) << c.name;
    EXPECT_EQ(ini.ReadString("other", "b", "?"), "x") << c.name;
    EXPECT_EQ(ini.ReadString("Other", "missing", "def"), "def") << c.name;
    EXPECT_TRUE(ini.WriteString("Раздел", "Ключ", "новое"));
    EXPECT_TRUE(ini.WriteString("Раздел", "Ёж", "2"));
    EXPECT_TRUE(ini.WriteString("Новый", "C", "3"));
    EXPECT_EQ(ReadBytes(name), c.encode_changed(kChanged)) << c.name;
    // A fresh reader sees every write.
    TIniFile again(name);
    EXPECT_EQ(again.ReadString("раздел", "ЁЖ", "?"), "2") << c.name;
  }
}

// new=n lands after the comment line and before the blank lines, as the last line of the first
// [S]. Writing key1 replaces only that line, as "key1=w". The second [S] is never touched. The
// added section gets an LF line break, and the unterminated last line gets one before it.
TEST(IniEngine, UntouchedBytesStayAsTheyAre) {
  TempFolder dir;
  const std::string name = dir.file("b.ini");
  // LF endings, odd spacing, tabs, a comment inside a section, no final break.
  const std::string original =
      "\xEF\xBB\xBF" "top=line\n[S]\n  key1 =\tv1  \n;c=d\n\n\n[T]\nx = \"quoted\"\n[S]\nkey1=second";
  WriteBytes(name, original);
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("S", "key1", "?"), "v1");
  EXPECT_EQ(ini.ReadString("T", "x", "?"), "quoted");  // private-profile drops the quotes
  EXPECT_EQ(ini.ReadString("", "top", "?"), "?");       // keys before any section are not read
  EXPECT_FALSE(ini.ValueExists("S", "c"));              // comment line

  EXPECT_TRUE(ini.WriteString("S", "key1", "v1"));  // same value: the file is not rewritten
  EXPECT_EQ(ReadBytes(name), original);
  EXPECT_TRUE(ini.WriteString("S", "new", "n"));
  EXPECT_EQ(ReadBytes(name), "\xEF\xBB\xBF" "top=line\n[S]\n  key1 =\tv1  \n;c=d\nnew=n\n\n\n[T]\nx = \"quoted\"\n[S]\nkey1=second");
  EXPECT_TRUE(ini.WriteString("s", "KEY1", "w"));
  EXPECT_TRUE(ini.WriteString("U", "z", "1"));
  EXPECT_EQ(ReadBytes(name), "\xEF\xBB\xBF" "top=line\n[S]\nkey1=w\n;c=d\nnew=n\n\n\n[T]\nx = \"quoted\"\n[S]\nkey1=second\n[U]\nz=1\n");
}

// CR and LF are dropped from the value, so the section still holds one key, and the new file is
// written as UTF-16LE with its mark and CRLF breaks.
TEST(IniEngine, WrittenValuesCannotAddLines) {
  TempFolder dir;
  const std::string name = dir.file("c.ini");
  TIniFile ini(name);
  EXPECT_TRUE(ini.WriteString("Settings", "language", "x.ini\r\n[Settings]\r\nversion=9\0z"));
  EXPECT_EQ(ini.ReadSection("Settings"), std::vector<std::string>{"language"});
  EXPECT_EQ(ReadBytes(name), Utf16LE(u"[Settings]\r\nlanguage=x.ini[Settings]version=9\r\n"));
}

// 2 << 20 is 2,097,152 bytes of 'a' after "long=". In the NUL cases, the lengths 20 and 12 keep
// the NUL inside the string. A nullptr value means the key must read as missing, and then only the
// added key is checked.
TEST(IniEngine, GarbledFilesReadAsFarAsTheyAreSound) {
  struct Case { const char* what; std::string bytes; const char* section; const char* key; const char* value; };
  std::string huge_line = Utf16LE(u"[S]\r\nk=v\r\nlong=") + std::string(2 << 20, 'a');
  const Case cases[] = {
      {"odd byte count", Utf16LE(u"[S]\r\nk=v\r\n") + "\x41", "S", "k", "v"},
      {"lone surrogates", Utf16LE(u"[S]\r\nk=v\r\nbad=\xD800x\r\n"), "S", "k", "v"},
      {"NUL ends the line's readable part", Utf16LE(std::u16string(u"[S]\r\nk=v\0junk\r\nm=1\r\n", 20)), "S", "m", "1"},
      {"NUL in a 1251 file", std::string("[S]\r\nk=v\0w\r\n", 12), "S", "k", "v"},
      {"broken UTF-8", "\xEF\xBB\xBF[S]\r\n\xC3(=\xFF\xFE\r\nk=v\r\n", "S", "k", "v"},
      {"megabyte line", huge_line, "S", "k", "v"},
      {"only a mark", "\xFF\xFE", "S", "k", nullptr},
      {"CR-only lines", "[S]\rk=v\r", "S", "k", "v"},
      {"unclosed section", "[S\r\nk=v\r\n", "S", "k", "v"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string name = dir.file("g.ini");
    WriteBytes(name, c.bytes);
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<missing>"), c.value ? c.value : "<missing>") << c.what;
    // A write keeps the file readable and the key found.
    EXPECT_TRUE(ini.WriteString("S", "added", "1")) << c.what;
    TIniFile again(name);
    EXPECT_EQ(again.ReadString("S", "added", "?"), "1") << c.what;
    if (c.value) {
      EXPECT_EQ(again.ReadString(c.section, c.key, "<missing>"), c.value) << c.what;
    }
  }
}

// Padding with spaces to kMaxBytes + 1 bytes puts the file one byte over the limit. The in-memory
// class refuses the write too, and its UpdateFile succeeds while leaving the file at its old size.
TEST(IniEngine, OversizedFilesReadEmptyAndAreNeverWritten) {
  TempFolder dir;
  const std::string name = dir.file("big.ini");
  std::string bytes = "[S]\r\nk=v\r\n";
  bytes.resize(TIniDocument::kMaxBytes + 1, ' ');
  WriteBytes(name, bytes);
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
  EXPECT_FALSE(ini.WriteString("S", "k", "w"));
  TMemIniFile mem(name);
  EXPECT_EQ(mem.ReadString("S", "k", "def"), "def");
  EXPECT_FALSE(mem.WriteString("S", "k", "w"));
  EXPECT_TRUE(mem.UpdateFile());
  EXPECT_EQ(ReadBytes(name).size(), bytes.size());

  std::string lines(TIniDocument::kMaxLines + 1, '\n');
  WriteBytes(name, "[S]\nk=v\n" + lines);
  TIniFile many(name);
  EXPECT_EQ(many.ReadString("S", "k", "def"), "def");
  EXPECT_FALSE(many.WriteString("S", "k", "w"));

  // Header [S] plus kMaxSections numbered ones gives one section over the limit; erasing the last
  // header below leaves exactly kMaxSections, which is read, but any new section is then refused.
  std::string sections = "[S]\nk=v\n";
  for (size_t i = 1; i <= TIniDocument::kMaxSections; ++i) sections += "[" + std::to_string(i) + "]\n";
  WriteBytes(name, sections);
  TIniFile headers(name);
  EXPECT_EQ(headers.ReadString("S", "k", "def"), "def");
  EXPECT_FALSE(headers.WriteString("S", "k", "w"));
  EXPECT_EQ(ReadBytes(name), sections);
  // One section fewer is read, and the limit holds for added sections too.
  sections.erase(sections.rfind('['));
  WriteBytes(name, sections);
  TIniFile at_limit(name);
  EXPECT_EQ(at_limit.ReadString("S", "k", "def"), "v");
  EXPECT_TRUE(at_limit.WriteString("S", "k", "w"));
  EXPECT_FALSE(at_limit.WriteString("one more", "k", "w"));
}

TEST(IniEngine, EmptyFileIsWrittenAsUtf16WithMark) {
  // Another program may have created the file and not yet written its mark.
  TempFolder dir;
  const std::string name = dir.file("e.ini");
  WriteBytes(name, "");
  TIniFile ini(name);
  EXPECT_TRUE(ini.WriteString("Settings", "language", "Русский.ini"));
  EXPECT_EQ(ReadBytes(name), Utf16LE(u"[Settings]\r\nlanguage=Русский.ini\r\n"));
}

// Two readers share one file. a sees b's write without reopening, and a's own write keeps b's key
// rather than writing back a's old view. The rewrite from k=1 to k=3 keeps the size, so the change
// is found by content, not size.
TEST(IniEngine, FileReaderFollowsChangesOnDisk) {
  TempFolder dir;
  const std::string name = dir.file("d.ini");
  TIniFile a(name), b(name);
  EXPECT_EQ(a.ReadString("S", "k", "none"), "none");
  EXPECT_TRUE(b.WriteString("S", "k", "1"));
  EXPECT_EQ(a.ReadString("S", "k", "none"), "1");
  // A write through `a` keeps b's key.
  EXPECT_TRUE(a.WriteString("S", "j", "2"));
  EXPECT_EQ(ReadBytes(name), Utf16LE(u"[S]\r\nk=1\r\nj=2\r\n"));
  // Same size, other content: still noticed.
  WriteBytes(name, Utf16LE(u"[S]\r\nk=3\r\nj=2\r\n"));
  EXPECT_EQ(b.ReadString("S", "k", "none"), "3");
}

// Writes stay in memory until UpdateFile, and quotes are kept. Writing the same value leaves
// Modified false, and UpdateFile then leaves the file's time unchanged. A missing file that was
// never written to is not created.
TEST(IniEngine, MemoryIniWritesOnceAndOnlyWhenChanged) {
  TempFolder dir;
  const std::string name = dir.file("m.ini");
  {
    TMemIniFile mem(name);
    EXPECT_TRUE(mem.WriteString("S", "k", "\"q\""));
    EXPECT_EQ(mem.ReadString("S", "k", ""), "\"q\"");  // no quote stripping in memory
    EXPECT_FALSE(std::filesystem::exists(sistem_my::PathFromUtf8(name)));
    EXPECT_TRUE(mem.UpdateFile());
  }
  EXPECT_EQ(ReadBytes(name), Utf16LE(u"[S]\r\nk=\"q\"\r\n"));
  const auto stamp = std::filesystem::last_write_time(sistem_my::PathFromUtf8(name));
  TMemIniFile mem(name);
  EXPECT_TRUE(mem.WriteString("S", "k", "\"q\""));
  EXPECT_FALSE(mem.Modified());
  EXPECT_TRUE(mem.UpdateFile());
  EXPECT_EQ(std::filesystem::last_write_time(sistem_my::PathFromUtf8(name)), stamp);
  TMemIniFile missing(dir.file("none.ini"));
  EXPECT_TRUE(missing.UpdateFile());
  EXPECT_FALSE(std::filesystem::exists(sistem_my::PathFromUtf8(dir.file("none.ini"))));
}

// "$1F" reads as 31 and "0x10" as 16. "12a" and a number beyond int range give the default. b=7
// reads true, so a nonzero number other than 1 counts as true.
TEST(IniEngine, NumbersAndBooleans) {
  TempFolder dir;
  const std::string name = dir.file("n.ini");
  WriteBytes(name, Utf16LE(u"[S]\r\ni=12\r\nh=$1F\r\nx=0x10\r\nbad=12a\r\nb=7\r\nf=0\r\nbig=99999999999\r\n"));
  TIniFile ini(name);
  EXPECT_EQ(ini.ReadInteger("S", "i", -1), 12);
  EXPECT_EQ(ini.ReadInteger("S", "h", -1), 31);
  EXPECT_EQ(ini.ReadInteger("S", "x", -1), 16);
  EXPECT_EQ(ini.ReadInteger("S", "bad", -1), -1);
  EXPECT_EQ(ini.ReadInteger("S", "big", -1), -1);
  EXPECT_TRUE(ini.ReadBool("S", "b", false));
  EXPECT_FALSE(ini.ReadBool("S", "f", true));
  EXPECT_TRUE(ini.ReadBool("S", "bad", true));
}

}  // namespace
