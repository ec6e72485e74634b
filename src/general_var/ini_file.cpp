/*
 * Reads and edits INI text while keeping the bytes of every line it does not change, and stores
 * the result on disk. TIniDocument keeps the loaded bytes in raw_, changed and new lines in
 * added_, and decoded names and values in text_; each Line points into one of these, and Bytes()
 * joins the lines back together in block order. WriteFileAtomic and TFileLock handle the disk
 * side. TCustomIniFile ties these together: reads call Refresh and then query the document, while
 * writes call Set, record the change in journal_ and call Commit. TIniFile turns Commit into an
 * immediate Store, and TMemIniFile defers it to UpdateFile.
 */
#include "general_var/ini_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <fstream>
#include <random>

#include "general_var/general_var.h"
#include "general_var/save_queue.h"
#include "sistem_my/utf8.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace general_var {
namespace fs = std::filesystem;
using sistem_my::Trim;

namespace {

// Code points for bytes 0x80 to 0xBF, indexed by byte minus 0x80; Cp1251ToUnicode reads it one way
// and UnicodeToCp1251 searches it the other way.
constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Bytes below 0x80 are ASCII and bytes 0xC0 to 0xFF form one contiguous run from U+0410, so only
// the middle range needs the table; for example 0xC1 gives 0x0411.
uint32_t Cp1251ToUnicode(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410u + (b - 0xC0u);
  return kCp1251High[b - 0x80];
}

// Inverse of Cp1251ToUnicode. ASCII and the contiguous U+0410..U+044F run are computed, the rest
// is a linear search of the 64 table entries, and a code point with no byte becomes '?', so
// encoding can lose characters.
char UnicodeToCp1251(uint32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
  for (int i = 0; i < 64; ++i)
    if (kCp1251High[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

// Bytes per code unit: 2 for either UTF-16 order, 1 for UTF-8 and Windows-1251. Load uses it to
// step through lines and to find a dangling odd byte.
size_t UnitSize(TIniEncoding e) {
  return e == TIniEncoding::Utf16LE || e == TIniEncoding::Utf16BE ? 2 : 1;
}

// Code unit at byte offset `i`.
uint32_t UnitAt(std::string_view s, size_t i, TIniEncoding e) {
  // For UTF-16 the caller must keep i + 1 inside s; Load and Decode only call it with a full unit
  // left. Example: bytes 0x0A 0x00 read as 0x000A little-endian and as 0x0A00 big-endian.
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  if (e == TIniEncoding::Utf16LE) return b(i) | (b(i + 1) << 8);
  if (e == TIniEncoding::Utf16BE) return (b(i) << 8) | b(i + 1);
  return b(i);
}

// A name in the form the indexes hold it: equal for names that match without
// regard to Latin/Russian case; malformed bytes stand for themselves.
std::string Fold(std::string_view s) {
  // Each valid UTF-8 character is upper-cased with UpperRusLat and re-encoded, so names that
  // differ only in case give the same key in index_ and Block::keys.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t len;
    if (sistem_my::Utf8Next(s, i, cp, len)) {
      sistem_my::Utf8Append(out, sistem_my::UpperRusLat(cp));
    } else {
      out += '\xFF';  // never part of well-formed UTF-8
      out += s[i];
    }
    i += len;
  }
  return out;
}

// Text without characters that would break a line or end it early.
std::string Clean(std::string_view s) {
  // Set passes section, key and value through this, so a written line always stays one line and a
  // NUL cannot cut its decoded text short (Decode stops at NUL).
  std::string out;
  out.reserve(s.size());
  for (const char c : s)
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

}  // namespace

// A new, unloaded document: the UTF-16LE mark in raw_, CRLF encoded as the line ending, and one
// empty headerless block so blocks_.back() always exists. Encode relies on encoding_ already being
// Utf16LE from its member initializer.
TIniDocument::TIniDocument() {
  raw_ = "\xFF\xFE";
  bom_len_ = 2;
  eol_ = Encode("\r\n");
  blocks_.emplace_back();
}

namespace {

// UTF-16 without a mark: NUL bytes in the second positions of the first
// line (never in the first ones, or hardly). Only the first line counts, as
// far as its first CR or LF byte and at most 4 KiB: a change of the document
// never touches those bytes, so its encoding is found again after a write.
std::optional<TIniEncoding> Utf16WithoutMark(std::string_view r) {
  // Example: a first line "[a]" in UTF-16LE is 5B 00 61 00 5D 00, which gives zero_odd 3 and
  // zero_even 0, so it reads as little-endian. Text with no NUL bytes gives nullopt, because at
  // least two NULs and a 4-to-1 ratio are needed.
  size_t end = 0;
  while (end < r.size() && end < 4096 && r[end] != '\r' && r[end] != '\n') ++end;
  size_t zero_even = 0, zero_odd = 0;
  for (size_t i = 0; i + 1 < end; i += 2) {
    zero_even += r[i] == '\0';
    zero_odd += r[i + 1] == '\0';
  }
  if (zero_odd >= 2 && zero_odd >= 4 * zero_even) return TIniEncoding::Utf16LE;
  if (zero_even >= 2 && zero_even >= 4 * zero_odd) return TIniEncoding::Utf16BE;
  return std::nullopt;
}

}  // namespace

bool TIniDocument::Load(std::string bytes) {
  *this = TIniDocument();
  // The reset above put the constructor's mark in raw_; it is cleared because loaded bytes carry
  // their own mark, or none.
  raw_.clear();
  bom_len_ = 0;
  // Over kMaxBytes, Refuse leaves an empty document that fails every Set, so a file that was not
  // read whole is never written back.
  if (bytes.size() > kMaxBytes) {
    Refuse();
    return false;
  }
  // An empty file has no encoding to keep: encoding_ stays UTF-16LE from the reset, and add_bom_
  // makes Set put the mark in before the first line.
  if (bytes.empty()) {
    add_bom_ = true;
    return true;
  }
  raw_ = std::move(bytes);
  const std::string_view r(raw_);
  // A mark decides the encoding and is skipped by bom_len_; Bytes() copies it back unchanged.
  if (r.size() >= 2 && r[0] == '\xFF' && r[1] == '\xFE') {
    encoding_ = TIniEncoding::Utf16LE;
    bom_len_ = 2;
  } else if (r.size() >= 2 && r[0] == '\xFE' && r[1] == '\xFF') {
    encoding_ = TIniEncoding::Utf16BE;
    bom_len_ = 2;
  } else if (r.size() >= 3 && r.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding_ = TIniEncoding::Utf8;
    bom_len_ = 3;
  } else {
    // Without a mark, NUL patterns in the first line may still show UTF-16; anything else is taken
    // as Windows-1251, including valid UTF-8 that has no mark.
    encoding_ = Utf16WithoutMark(r).value_or(TIniEncoding::Ansi1251);
  }
  const size_t unit = UnitSize(encoding_);
  // Bytes that do not fill a last UTF-16 unit. Example: a 2-byte mark plus 7 bytes leaves a tail
  // of 1, parsing stops one byte early, and Bytes() appends that byte again.
  tail_len_ = (r.size() - bom_len_) % unit;
  const size_t end = r.size() - tail_len_;
  // eol_ is taken from the first line break found, so appended lines use the file's own break.
  eol_.clear();
  for (size_t start = bom_len_; start < end;) {
    // Checked before each line, so a file with more than kMaxLines lines is refused whole rather
    // than read in part.
    if (line_count_ >= kMaxLines) {
      Refuse();
      return false;
    }
    size_t i = start;
    size_t brk = 0;
    // Scans one unit at a time for LF or CR. CR followed by LF is one two-unit break, and a lone
    // CR or LF is one unit; in UTF-16 a CRLF is 4 bytes.
    while (i < end) {
      const uint32_t u = UnitAt(r, i, encoding_);
      if (u == '\n') {
        brk = unit;
        break;
      }
      if (u == '\r') {
        brk = (i + unit < end && UnitAt(r, i + unit, encoding_) == '\n') ? 2 * unit : unit;
        break;
      }
      i += unit;
    }
    Line l;
    l.off = static_cast<uint32_t>(start);
    // len includes the break so the line's bytes reproduce the file exactly; only the last line
    // can lack one.
    l.len = static_cast<uint32_t>(i + brk - start);
    l.has_break = brk > 0;
    if (brk > 0 && eol_.empty()) eol_ = std::string(r.substr(i, brk));
    // Only the text before the break is decoded and parsed; the name and value land in text_.
    Parse(l, Decode(r.substr(start, i - start)));
    if (l.kind == Kind::Section) {
      // blocks_ also holds the headerless first block, so this refuses the section that would
      // follow kMaxSections existing ones.
      if (blocks_.size() > kMaxSections) {
        Refuse();
        return false;
      }
      // A header opens a new block. Key and other lines go to the current last block, which is the
      // headerless one before any header.
      AddBlock(l);
    } else {
      blocks_.back().lines.push_back(l);
    }
    ++line_count_;
    start = i + brk;
  }
  // A file with no line break at all still gets CRLF, encoded in its encoding, for appended lines.
  if (eol_.empty()) eol_ = Encode("\r\n");
  return true;
}

void TIniDocument::AddBlock(Line header) {
  Block b;
  b.header = true;
  b.lines.push_back(header);
  blocks_.push_back(std::move(b));
  index_.try_emplace(Fold(Name(header)), static_cast<uint32_t>(blocks_.size() - 1));
}

// Resets first, so raw_ holds only the default mark and Bytes() of a refused document is that mark
// alone; refused_ makes Set fail.
void TIniDocument::Refuse() {
  *this = TIniDocument();
  refused_ = true;
}

// Joins the mark, every line's bytes from raw_ or added_ in block order, and then the dangling odd
// byte unless an append dropped it.
std::string TIniDocument::Bytes() const {
  std::string out(raw_.substr(0, bom_len_));
  for (const Block& b : blocks_)
    for (const Line& l : b.lines) out += LineBytes(l);
  if (!tail_dropped_) out.append(raw_, raw_.size() - tail_len_, tail_len_);
  return out;
}

// off and len index raw_ for loaded lines and added_ for lines made by MakeLine or moved by
// EnsureBreak.
std::string_view TIniDocument::LineBytes(const Line& l) const {
  return std::string_view(l.added ? added_ : raw_).substr(l.off, l.len);
}

// The offsets are set by Parse; Other lines keep zero offsets and read as empty.
std::string_view TIniDocument::Name(const Line& l) const {
  return std::string_view(text_).substr(l.name_off, l.name_len);
}

std::string_view TIniDocument::Value(const Line& l) const {
  return std::string_view(text_).substr(l.value_off, l.value_len);
}

// Turns a line's bytes into UTF-8 text. Each branch stops at the first NUL, so a NUL ends the
// readable part of a line.
std::string TIniDocument::Decode(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  switch (encoding_) {
    case TIniEncoding::Utf16LE:
    case TIniEncoding::Utf16BE:
      // A trailing odd byte is skipped by i + 1 < size. Example: D83D followed by DE00 combine to
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = UnitAt(bytes, i, encoding_);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
          const uint32_t lo = UnitAt(bytes, i + 2, encoding_);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
          }
        }
        if (u == 0) break;
        sistem_my::Utf8Append(out, u);  // a lone surrogate becomes U+FFFD
      }
      break;
    case TIniEncoding::Utf8:
      for (size_t i = 0; i < bytes.size();) {
        uint32_t cp;
        size_t len;
        const bool ok = sistem_my::Utf8Next(bytes, i, cp, len);
        // Valid sequences are copied as they are; malformed ones become U+FFFD and advance by the
        // length Utf8Next reports.
        if (ok && cp == 0) break;
        if (ok) out.append(bytes.substr(i, len));
        else sistem_my::Utf8Append(out, 0xFFFD);
        i += len;
      }
      break;
    case TIniEncoding::Ansi1251:
      for (const char c : bytes) {
        if (c == '\0') break;
        sistem_my::Utf8Append(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
      }
      break;
  }
  return out;
}

// Inverse of Decode, used for new lines. Invalid input sequences become U+FFFD, which Windows-1251
// cannot hold, so they are written as '?'.
std::string TIniDocument::Encode(std::string_view text) const {
  std::string out;
  const auto unit16 = [&](uint32_t u) {
    if (encoding_ == TIniEncoding::Utf16LE) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    } else {
      out += static_cast<char>(u >> 8);
      out += static_cast<char>(u & 0xFF);
    }
  };
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len;
    const bool ok = sistem_my::Utf8Next(text, i, cp, len);
    if (!ok) cp = 0xFFFD;
    switch (encoding_) {
      case TIniEncoding::Utf16LE:
      case TIniEncoding::Utf16BE:
        // Code points above U+FFFF become a surrogate pair. Example: 0x1F600 minus 0x10000 is
        // 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
          unit16(0xD800 + ((cp - 0x10000) >> 10));
          unit16(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          unit16(cp);
        }
        break;
      case TIniEncoding::Utf8:
        if (ok) out.append(text.substr(i, len));
        else sistem_my::Utf8Append(out, cp);
        break;
      case TIniEncoding::Ansi1251:
        out += UnicodeToCp1251(cp);
        break;
    }
    i += len;
  }
  return out;
}

// Classifies one decoded line. '[' starts a header whose name runs to the first ']' or the line
// end; ';' or a line without '=' is Other; otherwise the text around the first '=' is name and
// value, both trimmed. Example: "  Port = 80 " gives name Port and value 80.
void TIniDocument::Parse(Line& l, std::string_view text) {
  const std::string_view t = Trim(text);
  l.kind = Kind::Other;
  std::string_view name, value;
  if (!t.empty() && t[0] == '[') {
    const size_t close = t.find(']');
    name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    l.kind = Kind::Section;
  } else if (!t.empty() && t[0] != ';') {
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return;
    name = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    l.kind = Kind::Key;
  } else {
    return;
  }
  // Names and values are appended to text_ and the line keeps their offsets. text_ only grows, so
  // entries of replaced lines stay behind.
  l.name_off = static_cast<uint32_t>(text_.size());
  l.name_len = static_cast<uint32_t>(name.size());
  text_ += name;
  l.value_off = static_cast<uint32_t>(text_.size());
  l.value_len = static_cast<uint32_t>(value.size());
  text_ += value;
}

// Builds a line for new text: its bytes are encoded into added_ with the document's break, and the
// line is parsed from the given UTF-8 text rather than from the encoded bytes.
TIniDocument::Line TIniDocument::MakeLine(std::string_view text, bool with_break) {
  Line l;
  l.added = true;
  l.off = static_cast<uint32_t>(added_.size());
  added_ += Encode(text);
  if (with_break) added_ += eol_;
  l.has_break = with_break;
  l.len = static_cast<uint32_t>(added_.size() - l.off);
  Parse(l, text);
  return l;
}

// A line that ended the file without a break would run into an inserted line. Its bytes are copied
// to added_ with eol_ appended, since raw_ is never modified.
void TIniDocument::EnsureBreak(Line& l) {
  if (l.has_break) return;
  const std::string bytes(LineBytes(l));
  l.off = static_cast<uint32_t>(added_.size());
  l.added = true;
  added_ += bytes;
  added_ += eol_;
  l.len = static_cast<uint32_t>(added_.size() - l.off);
  l.has_break = true;
}

size_t TIniDocument::FindBlock(std::string_view section) const {
  const auto it = index_.find(Fold(section));
  return it == index_.end() ? std::string::npos : it->second;
}

// The key index is built at the first look-up and kept in mutable members, so const readers can
// fill it; try_emplace keeps the first line of a repeated key.
size_t TIniDocument::FindKey(const Block& b, std::string_view key) const {
  if (!b.indexed) {
    for (size_t i = 0; i < b.lines.size(); ++i)
      if (b.lines[i].kind == Kind::Key)
        b.keys.try_emplace(Fold(Name(b.lines[i])), static_cast<uint32_t>(i));
    b.indexed = true;
  }
  const auto it = b.keys.find(Fold(key));
  return it == b.keys.end() ? std::string::npos : it->second;
}

// With strip_quotes_ on, a value written as "x y" in double quotes reads as x y. A value of one
// quote character, or with different quotes at the two ends, is left as it is.
std::optional<std::string> TIniDocument::Find(std::string_view section, std::string_view key) const {
  const size_t s = FindBlock(section);
  if (s == std::string::npos) return std::nullopt;
  const Block& b = blocks_[s];
  const size_t k = FindKey(b, key);
  if (k == std::string::npos) return std::nullopt;
  std::string_view v = Value(b.lines[k]);
  if (strip_quotes_ && v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool TIniDocument::SectionExists(std::string_view section) const {
  return FindBlock(section) != std::string::npos;
}

std::vector<std::string> TIniDocument::Sections() const {
  std::vector<std::string> out;
  for (size_t i = 1; i < blocks_.size(); ++i) out.emplace_back(Name(blocks_[i].lines[0]));
  return out;
}

std::vector<std::string> TIniDocument::Keys(std::string_view section) const {
  std::vector<std::string> out;
  // Lists the key lines of the first block with that name only, in file order, duplicates
  // included.
  const size_t s = FindBlock(section);
  if (s == std::string::npos) return out;
  for (const Line& l : blocks_[s].lines)
    if (l.kind == Kind::Key) out.emplace_back(Name(l));
  return out;
}

TIniDocument::SetResult TIniDocument::Set(std::string_view section_in, std::string_view key_in,
                                          std::string_view value_in) {
  if (refused_) return SetResult::Failed;
  const std::string section = Clean(section_in), key = Clean(key_in), value = Clean(value_in);
  // Leaves room for the two lines a new section adds, and caps raw plus added bytes at twice
  // kMaxBytes, since every replacement appends new bytes to added_.
  if (line_count_ + 2 > kMaxLines || added_.size() + raw_.size() > 2 * kMaxBytes)
    return SetResult::Failed;
  if (add_bom_) {  // the first line of an empty file
    raw_ = "\xFF\xFE";
    bom_len_ = 2;
    add_bom_ = false;
  }
  const size_t s = FindBlock(section);
  if (s != std::string::npos) {
    Block& b = blocks_[s];
    const size_t k = FindKey(b, key);
    if (k != std::string::npos) {
      // Parse stores values trimmed, so the new value is compared trimmed; an equal value returns
      // Unchanged and nothing is written.
      if (Value(b.lines[k]) == Trim(value)) return SetResult::Unchanged;
      const bool brk = b.lines[k].has_break;
      const std::string name(Name(b.lines[k]));
      // The line is replaced whole, keeping the name as spelled in the file and whether the line
      // had a break; the key index still points at the same position.
      b.lines[k] = MakeLine(name + "=" + value, brk);
      return SetResult::Changed;
    }
    // After the last non-blank line of the section; only blank lines move.
    if (b.blank_tail < 0) {
      // Counted once per block and cached; index 0 is the header and is never counted. Example:
      // header, a=1, blank, blank gives at 2 and blank_tail 2, so the new key goes at position 2
      // and the blanks move down.
      size_t at = b.lines.size();
      while (at > 1 && Trim(Decode(LineBytes(b.lines[at - 1]))).empty()) --at;
      b.blank_tail = static_cast<int64_t>(b.lines.size() - at);
    }
    const size_t at = b.lines.size() - static_cast<size_t>(b.blank_tail);
    // The line before the insert point must end with a break, or the new line would join it.
    EnsureBreak(b.lines[at - 1]);
    b.lines.insert(b.lines.begin() + static_cast<std::ptrdiff_t>(at), MakeLine(key + "=" + value, true));
    // FindKey above has already indexed the block, so the new key is added directly. Only blank
    // lines follow position at, so no indexed position shifts.
    b.keys.try_emplace(Fold(key), static_cast<uint32_t>(at));
    ++line_count_;
    return SetResult::Changed;
  }
  // Same limit as Load, since blocks_ includes the headerless block.
  if (blocks_.size() > kMaxSections) return SetResult::Failed;
  // Walks back to the last non-empty block (the first block may be empty) and makes the file's
  // last line end with a break before the new section.
  for (size_t i = blocks_.size(); i-- > 0;) {
    if (blocks_[i].lines.empty()) continue;
    EnsureBreak(blocks_[i].lines.back());
    break;
  }
  if (tail_len_) tail_dropped_ = true;  // an odd byte can no longer end the file
  // The new header and key line each get a break, so the file ends with one.
  AddBlock(MakeLine("[" + section + "]", true));
  blocks_.back().lines.push_back(MakeLine(key + "=" + value, true));
  line_count_ += 2;
  return SetResult::Changed;
}

// ---- files -----------------------------------------------------------------

bool ReadFileBytes(const fs::path& path, std::string& out) {
  // out is cleared first, so any false return leaves it empty.
  out.clear();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const uintmax_t size = fs::file_size(path, ec);
  // The size check avoids allocating for a huge file; a short read is handled by resizing to
  // gcount below.
  if (ec || size > TIniDocument::kMaxBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data(static_cast<size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  // The file may have grown since its size was taken.
  char more[4096];
  // Keeps reading past the measured size until end of file, still capped at kMaxBytes.
  while (in.read(more, sizeof more) || in.gcount() > 0) {
    data.append(more, static_cast<size_t>(in.gcount()));
    if (data.size() > TIniDocument::kMaxBytes) return false;
  }
  out = std::move(data);
  return true;
}

namespace {

// Lets callers write return Fail(reason, text); reason may be null.
bool Fail(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

std::string ErrnoText(int e) { return std::generic_category().message(e); }

// The temporary file sits in the same folder, so the later rename stays within one file system.
// Its name is the target's name plus .tmp and a number that mixes a random draw with a per-process
// counter.
fs::path TempBeside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return path.parent_path() /
         (path.filename().native() +
          fs::path(".tmp" + std::to_string(rd() ^ (counter++ * 2654435761u))).native());
}

#ifndef _WIN32

// Others than this user (and the system administrator) may add or replace
// entries in the folder.
bool FolderOpenToOthers(const struct stat& folder) {
  // True when the folder is group- or world-writable, or when it is owned by someone other than
  // the effective user and root.
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         (folder.st_uid != ::geteuid() && folder.st_uid != 0);
}

// Writes from offset 0 with pwrite, retrying on EINTR and continuing after short writes; a zero or
// failed write gives false.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Rewrites an existing regular file in place; the old content goes back when
// the new one cannot be written whole.
bool RewriteInPlace(const fs::path& path, std::string_view bytes, std::string* reason) {
  // O_NOFOLLOW refuses a link at the last component, and fstat checks the type on the same
  // descriptor, so the file checked is the file written.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(reason, ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(TIniDocument::kMaxBytes)) {
    ::close(fd);
    return Fail(reason, "not a regular file");
  }
  // The old content is read in full first so it can be put back; a short read leaves old shorter.
  std::string old(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < old.size()) {
    const ssize_t n = ::pread(fd, old.data() + got, old.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  old.resize(got);
  // errno is cleared so that a failure which sets none maps to EIO, and err is taken before the
  // restore writes change errno.
  errno = 0;
  const bool ok = WriteAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
                  ::fsync(fd) == 0;
  const int err = errno ? errno : EIO;
  if (!ok) {
    // The restore rewrites the old bytes from offset 0 and cuts the file to their length. Its
    // errors are ignored because err already holds the first cause.
    if (WriteAll(fd, old)) (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
    (void)::fsync(fd);
  }
  ::close(fd);
  return ok || Fail(reason, ErrnoText(err));
}

#else

// Seeks to the start and writes in chunks of at most 1 MiB so each fits a DWORD; SetEndOfFile then
// cuts off any longer old content.
bool WriteAll(HANDLE h, std::string_view bytes) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return false;
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return ::SetEndOfFile(h) != 0;
}

std::string WindowsErrorText(DWORD e) { return "cannot write the file (Windows error " + std::to_string(e) + ")"; }

// Rewrites an existing regular file in place; the old content goes back when
// the new one cannot be written whole. Users may write Parametrs.ini without
// being allowed to add files to its folder (what folderrights grants).
bool RewriteInPlace(const fs::path& path, std::string_view bytes, std::string* reason) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and FILE_SHARE_READ
  // alone keeps other writers out while the handle is open.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(reason, WindowsErrorText(::GetLastError()));
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) ||
      size.QuadPart > static_cast<LONGLONG>(TIniDocument::kMaxBytes)) {
    ::CloseHandle(h);
    return Fail(reason, "not a regular file");
  }
  std::string old(static_cast<size_t>(size.QuadPart), '\0');
  size_t got = 0;
  // Reads until the buffer is full, a read returns 0 bytes, or ReadFile fails.
  for (DWORD n = 1; got < old.size() && n > 0; got += n)
    if (!::ReadFile(h, old.data() + got, static_cast<DWORD>(old.size() - got), &n, nullptr)) break;
  old.resize(std::min(got, old.size()));
  const bool ok = WriteAll(h, bytes) && ::FlushFileBuffers(h);
  // The error code is taken before the restore attempt can overwrite the last error.
  const DWORD err = ok ? 0 : ::GetLastError();
  if (!ok && WriteAll(h, old)) ::FlushFileBuffers(h);
  ::CloseHandle(h);
  return ok || Fail(reason, WindowsErrorText(err));
}

#endif

}  // namespace

bool WriteFileAtomic(const fs::path& path_in, std::string_view bytes, std::string* reason) {
  std::error_code ec;
  fs::path path = path_in;
#ifndef _WIN32
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  struct stat lst {};
  // A symbolic link is followed only when its folder is private to this user or root; as root, the
  // target must also sit in that same folder.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    struct stat fst {};
    if (::stat(folder.c_str(), &fst) != 0) return Fail(reason, ErrnoText(errno));
    if (FolderOpenToOthers(fst))
      return Fail(reason, "a link in a folder that other users may write is not followed");
    const fs::path target = fs::canonical(path, ec);
    if (ec) return Fail(reason, "the link leads nowhere: " + ec.message());
    if (::geteuid() == 0 && target.parent_path() != fs::canonical(folder, ec))
      return Fail(reason, "a link out of the folder is not followed");
    path = target;
  }
  struct stat st {};
  // From here path is the final file. lstat runs again so that a link target which is not a
  // regular file is refused.
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(reason, "a folder stands in place of the file");
  if (exists && !S_ISREG(st.st_mode)) return Fail(reason, "not a regular file");
  // AT_EACCESS tests with the effective user and group, the same ones that open and rename will
  // use.
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return Fail(reason, "the file is read-only for this user: " + ErrnoText(errno));
  // A file of another user keeps its owner (and a file with more names keeps
  // them): it is rewritten in place.
  const bool ours = st.st_uid == ::geteuid() || ::geteuid() == 0;
  // Replacing by rename would make this user the owner or split the file from its other hard
  // links, so those cases write in place instead.
  if (exists && (!ours || st.st_nlink > 1)) return RewriteInPlace(path, bytes, reason);
#else
  // Links are rare here and need a privilege: never written through.
  if (fs::is_symlink(path, ec)) return Fail(reason, "a link is not followed");
  // On Windows, only the owner-write bit of the status decides read-only.
  const fs::file_status status = fs::status(path, ec);
  const bool exists = fs::exists(status);
  if (exists && fs::is_directory(status)) return Fail(reason, "a folder stands in place of the file");
  if (exists && !fs::is_regular_file(status)) return Fail(reason, "not a regular file");
  if (exists && (status.permissions() & fs::perms::owner_write) == fs::perms::none)
    return Fail(reason, "the file is read-only");
#endif
  // On success the temporary file is renamed over the target; otherwise it is removed.
  const fs::path tmp = TempBeside(path);
  errno = 0;
  std::FILE* f = sistem_my::OpenNewFile(tmp);
  if (!f) {
    // errno is taken now because the fallback may change it; EACCES is used when the open set
    // none.
    const int e = errno ? errno : EACCES;
    // The file may be written but not the folder.
    if (exists) return RewriteInPlace(path, bytes, reason);
    return Fail(reason, "cannot create a file in the folder: " + ErrnoText(e));
  }
  int err = 0;
  // err keeps the first error of write, flush, sync and close; the later steps still run so the
  // file gets closed.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() && !err) err = errno ? errno : EIO;
  if (std::fflush(f) != 0 && !err) err = errno ? errno : EIO;
#ifdef _WIN32
  if (_commit(_fileno(f)) != 0 && !err) err = errno ? errno : EIO;
#else
  // Before sync and rename, the copy gets the old file's mode and, when they differ, its owner and
  // group, so the replacement matches the file it replaces; failures here are ignored.
  if (exists) {
    (void)::fchmod(fileno(f), st.st_mode & 07777);
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
      (void)!::fchown(fileno(f), st.st_uid, st.st_gid);
  }
  if (::fsync(fileno(f)) != 0 && !err) err = errno ? errno : EIO;
#endif
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  bool ok = err == 0;
  if (ok) {
#ifdef _WIN32
    // On Windows the old permissions go onto the temporary file just before the rename.
    if (exists) fs::permissions(tmp, status.permissions(), ec);
#endif
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    fs::rename(tmp, path, ec);
    ok = !ec;
    if (ec) err = ec.value();
  }
  if (!ok) {
    // On any failure the temporary file is removed and the target stays as it was.
    fs::remove(tmp, ec);
    return Fail(reason, ErrnoText(err));
  }
  return true;
}

// ---- lock ------------------------------------------------------------------

TFileLock::TFileLock(const fs::path& file, uint32_t wait_ms) {
  // The lock lives in a separate file named after the target plus .lock, so the target itself can
  // be replaced by rename while the lock is held.
  fs::path lock_path = file;
  lock_path += ".lock";
  // Deadline for retries; with wait_ms 0 the first failed try is already past it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
#ifndef _WIN32
  // Opening falls back from creating the lock file read-write, to opening it read-only, to the
  // target itself; errno of the first attempt is reported when all three fail.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  const int first_error = errno;
  if (fd < 0) fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = first_error;
    return;
  }
  handle_ = fd;
  for (;;) {
    // A non-blocking attempt, repeated every 2 ms until the deadline. EINTR retries at once,
    // EWOULDBLOCK means another holder and sets busy_, and any other error stops with error_.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      busy_ = false;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error_ = errno;
      return;
    }
    busy_ = true;
    if (std::chrono::steady_clock::now() >= until) return;
    ::usleep(2000);
  }
#else
  // OPEN_ALWAYS creates the lock file when it is missing, and the wide sharing lets other
  // processes open it to wait for the lock too.
  HANDLE h = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD first_error = ::GetLastError();
  if (h == INVALID_HANDLE_VALUE)
    h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Windows errors are mapped to errno values, so Error() means the same thing on both systems.
    error_ = first_error == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  for (;;) {
    OVERLAPPED ov{};
    // Exclusive lock on the first byte. LOCKFILE_FAIL_IMMEDIATELY makes each call a single try,
    // repeated every 2 ms until the deadline.
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      locked_ = true;
      busy_ = false;
      return;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING) {
      error_ = EIO;
      return;
    }
    busy_ = true;
    if (std::chrono::steady_clock::now() >= until) return;
    ::Sleep(2);
  }
#endif
}

TFileLock::~TFileLock() {
  // handle_ stays -1 when nothing could be opened, so there is nothing to release.
  if (handle_ == -1) return;
#ifndef _WIN32
  // Closing the descriptor releases the lock.
  ::close(static_cast<int>(handle_));
#else
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Unlocks the same one-byte range the constructor took, before closing.
  if (locked_) {
    OVERLAPPED ov{};
    ::UnlockFileEx(h, 0, 1, 0, &ov);
  }
  ::CloseHandle(h);
#endif
}

// ---- INI classes -------------------------------------------------------------

TCustomIniFile::TCustomIniFile(std::string FileName)
    : file_name_(std::move(FileName)), path_(sistem_my::PathFromUtf8(file_name_)) {}

std::string TCustomIniFile::ReadString(std::string_view Section, std::string_view Ident,
                                       std::string_view Default) {
  // Refresh first, so TIniFile sees the current file; the base Refresh does nothing, and
  // TMemIniFile reads the loaded document.
  Refresh();
  std::optional<std::string> v = doc_.Find(Section, Ident);
  return v ? std::move(*v) : std::string(Default);
}

int32_t TCustomIniFile::ReadInteger(std::string_view Section, std::string_view Ident,
                                    int32_t Default) {
  // Reads with an empty default, so a missing key and an unparsable value both go through
  // StrToIntDef_MY with Default.
  return sistem_my::StrToIntDef_MY(ReadString(Section, Ident, ""), Default);
}

bool TCustomIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) {
  // The default is passed as 1 or 0, and any non-zero stored integer reads as true.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TCustomIniFile::ValueExists(std::string_view Section, std::string_view Ident) {
  Refresh();
  return doc_.Find(Section, Ident).has_value();
}

bool TCustomIniFile::SectionExists(std::string_view Section) {
  Refresh();
  return doc_.SectionExists(Section);
}

std::vector<std::string> TCustomIniFile::ReadSections() {
  Refresh();
  return doc_.Sections();
}

std::vector<std::string> TCustomIniFile::ReadSection(std::string_view Section) {
  Refresh();
  return doc_.Keys(Section);
}

bool TCustomIniFile::WriteString(std::string_view Section, std::string_view Ident,
                                 std::string_view Value) {
  // Refresh before Set, so the change applies to the file as it is now.
  Refresh();
  switch (doc_.Set(Section, Ident, Value)) {
    case TIniDocument::SetResult::Changed:
      // The journal keeps the arguments as given, not the cleaned text that Set used.
      journal_.push_back({std::string(Section), std::string(Ident), std::string(Value)});
      return Commit();
    case TIniDocument::SetResult::Unchanged: return true;
    case TIniDocument::SetResult::Failed: break;
  }
  // Both a refused document and the size limits end here; the message tells which one.
  ReportSaveFailure(file_name_, doc_.Refused() ? "the file is unreadable or too large"
                                               : "the file would grow too large");
  return false;
}

bool TCustomIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value) {
  return WriteString(Section, Ident, std::to_string(Value));
}

bool TCustomIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value) {
  return WriteString(Section, Ident, Value ? "1" : "0");
}

bool TCustomIniFile::WriteFloat(std::string_view Section, std::string_view Ident,
                                long double Value) {
  // long double is narrowed to double for formatting.
  return WriteString(Section, Ident, sistem_my::FloatToStr_MY(static_cast<double>(Value)));
}

bool TCustomIniFile::Store() {
  // Nothing to store counts as success. written receives a document from StoreIniChanges, and on
  // Written it replaces doc_.
  if (journal_.empty()) return true;
  TIniDocument written;
  switch (StoreIniChanges(path_, file_name_, journal_, &written)) {
    case TStoreResult::Written:
      doc_ = std::move(written);
      break;
    case TStoreResult::Queued:
      break;  // the document holds the changes already
    case TStoreResult::Failed:
      // On Failed the journal is left as it is; clearing happens only after a write or a queueing.
      return false;
  }
  journal_.clear();
  return true;
}

TIniFile::TIniFile(std::string FileName) : TCustomIniFile(std::move(FileName)) {
  // Quote stripping is on for file-backed reads.
  doc_.SetStripQuotes(true);
}

TIniFile::Stamp TIniFile::Current() const {
  Stamp s;
  std::error_code ec;
  const fs::file_status st = fs::status(path_, ec);
  // A missing or non-regular file gives a default Stamp with exists false. On POSIX the inode and
  // status-change time also count, so a file replaced by rename with the same size and time still
  // differs.
  if (ec || !fs::is_regular_file(st)) return s;
  s.exists = true;
  s.size = fs::file_size(path_, ec);
  s.time = fs::last_write_time(path_, ec);
#ifndef _WIN32
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0) {
    s.id = static_cast<uint64_t>(info.st_ino);
    s.change_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  }
#endif
  return s;
}

void TIniFile::Refresh() {
  if (pending_) return;  // gathered writes are not yet in the file
  const Stamp now = Current();
  // With an unchanged stamp the parsed document and its indexes are kept.
  if (loaded_ && now == stamp_) return;
  std::string bytes;
  // A missing file gives a fresh empty document; an unreadable one is refused so that it is never
  // written.
  doc_ = TIniDocument();
  if (now.exists) {
    if (ReadFileBytes(path_, bytes)) doc_.Load(std::move(bytes));
    else doc_.Refuse();
  }
  // This process's queued changes are applied on top, so reads see writes that are still waiting
  // for the lock.
  ApplyQueuedChanges(path_, doc_);
  // Set again because doc_ was replaced, and a new document has stripping off.
  doc_.SetStripQuotes(true);
  stamp_ = now;
  loaded_ = true;
}

bool TIniFile::Commit() {
  if (batching_) {
    // In a batch the change stays in doc_ and journal_, and pending_ also stops Refresh from
    // replacing doc_ before EndUpdate.
    pending_ = true;
    return true;
  }
  const bool ok = Store();
  // Store may have replaced doc_ with the written document, which has stripping off.
  doc_.SetStripQuotes(true);
  // Read the file again at the next access when the write failed.
  if (ok) {
    // The stamp of the file as just written, so the next read does not load it again.
    stamp_ = Current();
  } else {
    loaded_ = false;
    // The failed changes are dropped; the next read reloads the file without them.
    journal_.clear();
  }
  return ok;
}

bool TIniFile::EndUpdate() {
  // Batching ends first, so the Commit below stores the changes instead of deferring them again.
  batching_ = false;
  if (!pending_) return true;
  pending_ = false;
  return Commit();
}

TMemIniFile::TMemIniFile(std::string FileName) : TCustomIniFile(std::move(FileName)) {
  std::string bytes;
  std::error_code ec;
  // Loaded once, here; a file that exists but cannot be read is refused.
  if (fs::exists(path_, ec)) {
    if (ReadFileBytes(path_, bytes)) doc_.Load(std::move(bytes));
    else doc_.Refuse();  // unreadable or too large: never written
  }
  ApplyQueuedChanges(path_, doc_);
}

bool TMemIniFile::Commit() {
  // Changes stay in doc_ and journal_ until UpdateFile.
  modified_ = true;
  return true;
}

bool TMemIniFile::UpdateFile() {
  if (!modified_) return true;
  // modified_ stays true on failure, so a later UpdateFile tries again.
  if (!Store()) return false;
  modified_ = false;
  return true;
}

}  // namespace general_var
