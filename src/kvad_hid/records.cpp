#include "kvad_hid/records.h"

namespace kvad_hid {

std::vector<TNameHIDScales> NameHIDScalesArr;
std::vector<TKVAD_conect> KVAD_conectArr;

namespace {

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

constexpr std::string_view kTypeNames[] = {"TypeHIDNone", "TypeHIDKVAD", "TypeHIDToviKEY",
                                           "TypeHIDUSB_RS232_Bridge"};

}  // namespace

std::string TypeHIDToStr(TTypeHIDScales type) {
  const auto i = static_cast<size_t>(type);
  return std::string(i >= 1 && i <= 3 ? kTypeNames[i] : kTypeNames[0]);
}

TTypeHIDScales StrToTypeHID(std::string_view text) {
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
  if (!NameHIDScalesArr.empty()) return false;
  NameHIDScalesArr = NameHIDScalesDefault();
  return true;
}

void kvadpodata_Clear(Tkvadpodata& podata) { podata = Tkvadpodata{}; }

void zero_parameter(Tdate_kvad_parameter& parameter) { parameter = Tdate_kvad_parameter{}; }

}  // namespace kvad_hid
