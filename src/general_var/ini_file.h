#pragma once
// The INI engine behind the settings file and the language files.
//
// - Files this program creates are UTF-16LE with a byte-order mark; an
//   existing file is read in the encoding its mark shows (UTF-16LE/BE, UTF-8)
//   or as Windows-1251 without one, and written back in the same encoding.
// - Section and key names match without regard to Latin/Russian letter case;
//   the first section and the first key of a name win.
// - Values are trimmed of blanks and control characters at both ends; the
//   file-backed reader also drops one pair of enclosing quotes ("x" or 'x'),
//   as the system's private-profile reader does.
// - Writing a key rewrites only that key's line (the key keeps its spelling
//   in the file); a new key goes after the last line of its section, a new
//   section to the end of the file, with the file's line ending (CRLF for new
//   files). Every other byte is kept. A write that changes nothing leaves the
//   file untouched. Line breaks and NUL characters are removed from written
//   names and values, so a value can never add lines.
// - Garbled content reads as far as it is sound: malformed characters read as
//   U+FFFD, a NUL ends the readable part of its line, a dangling odd byte of a
//   UTF-16 file is ignored (and dropped when a line is appended after it).
// - Files larger than kMaxBytes or with more than kMaxLines lines are not
//   read (they read as empty) and never written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sistem_my/sistem_my.h"

namespace general_var {

enum class TIniEncoding : uint8_t { Utf16LE, Utf16BE, Utf8, Ansi1251 };

class TIniDocument {
 public:
  static constexpr size_t kMaxBytes = size_t{16} << 20;
  static constexpr size_t kMaxLines = 1'000'000;
  static constexpr size_t kMaxSections = 10'000;

  // An empty UTF-16LE document with a byte-order mark.
  TIniDocument();

  // Parses file bytes. False when the content is refused as too large: the
  // document is then empty and refuses every change. An empty file reads as
  // an empty UTF-16LE document (the mark is added with the first line).
  bool Load(std::string bytes);
  // The bytes of the document as they go to the file.
  std::string Bytes() const;

  TIniEncoding Encoding() const { return encoding_; }
  bool Refused() const { return refused_; }
  void SetStripQuotes(bool on) { strip_quotes_ = on; }

  // The trimmed value of a key, or nothing when the key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  // Sets a key. Failed when the document is refused or would grow too large.
  enum class SetResult : uint8_t { Unchanged, Changed, Failed };
  SetResult Set(std::string_view section, std::string_view key, std::string_view value);
  // Empties the document and makes it refuse every change.
  void Refuse();

 private:
  enum class Kind : uint8_t { Other, Section, Key };
  struct Line {
    uint32_t off = 0;   // start of the line's bytes
    uint32_t len = 0;   // bytes including the line break
    uint32_t name_off = 0, name_len = 0;    // section or key name in text_
    uint32_t value_off = 0, value_len = 0;  // key value in text_
    bool added = false;  // bytes live in added_ rather than raw_
    bool has_break = false;
    Kind kind = Kind::Other;
  };
  // A section: its header line and the lines up to the next header. The
  // first block holds the lines before the first header and has no header.
  struct Block {
    std::vector<Line> lines;
    bool header = false;
    // Folded key name -> first line with it; built at the first look-up.
    mutable std::unordered_map<std::string, uint32_t> keys;
    mutable bool indexed = false;
    // Blank lines at the end (new keys go before them); -1: not yet counted.
    int64_t blank_tail = -1;
  };

  std::string_view LineBytes(const Line& l) const;
  std::string_view Name(const Line& l) const;
  std::string_view Value(const Line& l) const;
  void Parse(Line& l, std::string_view text);
  std::string Decode(std::string_view bytes) const;
  std::string Encode(std::string_view text) const;
  Line MakeLine(std::string_view text, bool with_break);
  void EnsureBreak(Line& l);
  // Index of the first block of that section name, or npos.
  size_t FindBlock(std::string_view section) const;
  // Index within the block of the first line with that key, or npos.
  size_t FindKey(const Block& b, std::string_view key) const;
  void AddBlock(Line header);

  std::string raw_;    // the loaded bytes
  std::string added_;  // bytes of changed and new lines
  std::string text_;   // decoded names and values
  std::vector<Block> blocks_;
  std::unordered_map<std::string, uint32_t> index_;  // folded section name -> first block
  size_t line_count_ = 0;
  size_t bom_len_ = 0;
  size_t tail_len_ = 0;  // dangling odd byte of a UTF-16 file
  bool tail_dropped_ = false;
  bool add_bom_ = false;  // an empty file: the mark goes in with the first line
  std::string eol_;      // line break in the document's encoding
  TIniEncoding encoding_ = TIniEncoding::Utf16LE;
  bool refused_ = false;
  bool strip_quotes_ = false;
};

// Reads a whole file of at most TIniDocument::kMaxBytes. False when it is
// missing, unreadable, too large or not a regular file.
bool ReadFileBytes(const std::filesystem::path& path, std::string& out);

// Writes the settings file or a language file so that it is never seen
// half-written. A file this user owns in a folder this user may write is
// replaced through a temporary file beside it and a rename (permissions and
// owner kept); otherwise the file is rewritten in place and its old content
// put back when that write fails. Refused: a file this user may not write,
// anything but a regular file, a symbolic link in a folder that others may
// write (followed in a private folder, and as root only to a file in the same
// folder). On failure `reason` (when given) gets a one-line explanation.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                     std::string* reason = nullptr);

// An advisory lock that serialises the read-modify-write of a file across
// processes (and threads): "<file>.lock" beside it (flock; LockFileEx on
// Windows), or the file itself when no lock file may be opened. Taken within
// `wait_ms` (0: one try) or not at all: nothing is written without it.
class TFileLock {
 public:
  explicit TFileLock(const std::filesystem::path& file, uint32_t wait_ms = 0);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool Locked() const { return locked_; }
  // Not taken because another holder kept it for the whole wait (otherwise
  // nothing could be opened to lock: Error() says why).
  bool Busy() const { return busy_; }
  int Error() const { return error_; }

 private:
  intptr_t handle_ = -1;
  bool locked_ = false;
  bool busy_ = false;
  int error_ = 0;
};

// One key written, as the file's journal keeps it until it is in the file.
struct TIniChange {
  std::string section, key, value;
};

// The reading and writing operations both INI classes share. Integers are
// decimal ("$" or "0x": hexadecimal), Booleans 1/0 read as any non-zero
// integer, floats in the general format with the locale's decimal mark.
class TCustomIniFile : public sistem_my::TIniReader {
 public:
  explicit TCustomIniFile(std::string FileName);
  const std::string& FileName() const { return file_name_; }

  std::string ReadString(std::string_view Section, std::string_view Ident,
                         std::string_view Default) override;
  int32_t ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default);
  bool ReadBool(std::string_view Section, std::string_view Ident, bool Default);
  bool ValueExists(std::string_view Section, std::string_view Ident);
  bool SectionExists(std::string_view Section);
  std::vector<std::string> ReadSections();
  std::vector<std::string> ReadSection(std::string_view Section);

  // False when the change could not be stored.
  bool WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
  bool WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value);
  bool WriteBool(std::string_view Section, std::string_view Ident, bool Value);
  bool WriteFloat(std::string_view Section, std::string_view Ident, long double Value);

 protected:
  virtual void Refresh() {}
  virtual bool Commit() = 0;
  // Stores the changes made since the last store (StoreIniChanges,
  // save_queue.h): written under the file's lock, or queued when another
  // holds it (true: the document keeps them). Every failure goes to the
  // save-failure handler.
  bool Store();

  std::string file_name_;
  std::filesystem::path path_;
  TIniDocument doc_;
  std::vector<TIniChange> journal_;  // changes not yet stored
};

// The private-profile stand-in: reads see the file as it is now (it is read
// again when it changed on disk) with this process's queued changes on top,
// and every write goes to the file at once (or to the save queue while
// another holds the file's lock). A missing file is created as UTF-16LE with
// a byte-order mark on the first write.
class TIniFile final : public TCustomIniFile {
 public:
  explicit TIniFile(std::string FileName);
  // Between BeginUpdate and EndUpdate writes are gathered and reach the file
  // together at EndUpdate (one rename instead of one per key); EndUpdate is
  // false when that write failed.
  void BeginUpdate() { batching_ = true; }
  bool EndUpdate();

 protected:
  void Refresh() override;
  bool Commit() override;

 private:
  struct Stamp {
    bool exists = false;
    uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    uint64_t id = 0;        // file serial number where the system has one
    int64_t change_ns = 0;  // status change time where the system has one
    bool operator==(const Stamp&) const = default;
  };
  Stamp Current() const;
  Stamp stamp_;
  bool loaded_ = false;
  bool batching_ = false;
  bool pending_ = false;
};

// The in-memory INI: loaded once (with this process's queued changes on
// top), edited in memory, written back once by UpdateFile (only when
// something changed). A missing file gives an empty UTF-16LE document.
class TMemIniFile final : public TCustomIniFile {
 public:
  explicit TMemIniFile(std::string FileName);
  bool Modified() const { return modified_; }
  // Writes the changes to the file when there are any; true when they were
  // written or queued, or when there was nothing to write.
  bool UpdateFile();

 protected:
  bool Commit() override;

 private:
  bool modified_ = false;
};

}  // namespace general_var
