/*
 * Converts device kinds to and from their names and keeps two global tables, the known-device
 * table and the device slots. The known-device table starts from four built-in entries and moves
 * to and from the "NameHIDScales" section of the settings through a fill, a read and a write
 * function, which are handed to the settings when this file's namespace-scope variables are
 * initialised. Reading walks the numbered keys NameHID0, NameHID1 and so on, and a present but
 * blank name ends the table there. Writing happens only while the settings hold no NameHID0. The
 * clear functions reset a record to its member defaults.
 */
#include "kvad_hid/records.h"

#include <stdexcept>

#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "sistem_my/sistem_my.h"

namespace kvad_hid {

std::vector<TNameHIDScales> NameHIDScalesArr;
std::vector<TKVAD_conect> KVAD_conectArr;

namespace {

// Only A to Z are folded to lower case, so any other byte, UTF-8 included, must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The index is the TTypeHIDScales value; entry 0 is also the name given to any value out of range.
constexpr std::string_view kTypeNames[] = {"TypeHIDNone", "TypeHIDKVAD", "TypeHIDToviKEY",
                                           "TypeHIDUSB_RS232_Bridge"};

}  // namespace

std::string TypeHIDToStr(TTypeHIDScales type) {
  const auto i = static_cast<size_t>(type);
  // The enum is uint8_t, so a value such as 7 passes the cast and falls back to "TypeHIDNone".
  return std::string(i >= 1 && i <= 3 ? kTypeNames[i] : kTypeNames[0]);
}

TTypeHIDScales StrToTypeHID(std::string_view text) {
  // The search starts at 1, so the text "TypeHIDNone" gets the same TypeHIDNone as any unknown
  // text.
  for (size_t i = 1; i <= 3; ++i) {
    if (EqualsIgnoringAsciiCase(text, kTypeNames[i])) return static_cast<TTypeHIDScales>(i);
  }
  return TypeHIDNone;
}

void NameHIDScales_Clear(TNameHIDScales& entry) { entry = TNameHIDScales{}; }

std::vector<TNameHIDScales> NameHIDScalesDefault() {
  return {
      {"ToviKVAD", TypeHIDKVAD, true},
      {"Tovi KVAD_01 HID", TypeHIDKVAD, true},
      {"ToviKEY", TypeHIDToviKEY, true},
      {"USB-RS232 Bridge", TypeHIDUSB_RS232_Bridge, false},
  };
}

bool NameHIDScalesArr_FillDefault() {
  // A table that already has entries is left alone, so the built-ins never replace loaded entries.
  if (!NameHIDScalesArr.empty()) return false;
  NameHIDScalesArr = NameHIDScalesDefault();
  return true;
}

// ---- the table in Parametrs.ini ([NameHIDScales]) -------------------------------

namespace {

void Must(bool ok) {
  if (!ok) throw std::runtime_error("settings write failed");
}

void ReadNameHIDScales(general_var::TCustomIniFile& ini) {
  const std::string S = "NameHIDScales";
  for (size_t i = 0; i < NameHIDScalesArr_MaxCount; ++i) {
    TNameHIDScales def;
    // Beyond the end of the table, a missing NameHID key reads as empty, and that ends the walk.
    def.NameHID.clear();
    if (i < NameHIDScalesArr.size()) def = NameHIDScalesArr[i];
    const std::string n = std::to_string(i);
    const std::string name(sistem_my::Trim(ini.ReadString(S, "NameHID" + n, def.NameHID)));
    if (name.empty()) {
      // A blank name trims the table there, but never below one entry. With the 4 built-ins and a
      // blank NameHID2, the table is cut to 2 entries. With a blank NameHID0, entry 0 is kept with
      // its old values.
      const size_t keep = i == 0 ? 1 : i;
      if (NameHIDScalesArr.size() > keep) NameHIDScalesArr.resize(keep);
      return;
    }
    if (NameHIDScalesArr.size() < i + 1) {
      NameHIDScalesArr.resize(i + 1);
      NameHIDScalesArr[i] = TNameHIDScales{};
    }
    NameHIDScalesArr[i].NameHID = name;
    NameHIDScalesArr[i].TypeHID =
        StrToTypeHID(sistem_my::Trim(ini.ReadString(S, "TypeHID" + n, TypeHIDToStr(def.TypeHID))));
    NameHIDScalesArr[i].Enabled = ini.ReadBool(S, "Enabled" + n, def.Enabled);
  }
}

void WriteNameHIDScales(general_var::TCustomIniFile& ini) {
  const std::string S = "NameHIDScales";
  // Existing settings are never overwritten: writing needs a non-empty table and a missing or
  // blank NameHID0. At most NameHIDScalesArr_MaxCount entries are written.
  if (NameHIDScalesArr.empty() || !sistem_my::Trim(ini.ReadString(S, "NameHID0", "")).empty()) return;
  for (size_t i = 0; i < NameHIDScalesArr.size() && i < NameHIDScalesArr_MaxCount; ++i) {
    const std::string n = std::to_string(i);
    Must(ini.WriteString(S, "NameHID" + n, NameHIDScalesArr[i].NameHID));
    Must(ini.WriteString(S, "TypeHID" + n, TypeHIDToStr(NameHIDScalesArr[i].TypeHID)));
    Must(ini.WriteBool(S, "Enabled" + n, NameHIDScalesArr[i].Enabled));
  }
}

// The settings keep the table: set when this file is part of a program,
// which it is wherever the table is used.
[[maybe_unused]] const bool kTableKept = [] {
  general_var::SetSettingsTable({NameHIDScalesArr_FillDefault, ReadNameHIDScales, WriteNameHIDScales});
  return true;
}();

}  // namespace

// Resets every field to its default, so OP_old comes back true.
void kvadpodata_Clear(Tkvadpodata& podata) { podata = Tkvadpodata{}; }

void zero_parameter(Tdate_kvad_parameter& parameter) { parameter = Tdate_kvad_parameter{}; }

}  // namespace kvad_hid
