// The report layout of a HID device on Windows, from the capabilities the
// system's HID parser gives for the device path hidapi lists.
#ifdef _WIN32
#include <windows.h>
// After windows.h: hidsdi.h brings hidusage.h and hidpi.h in their order.
// MinGW's headers declare the functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <vector>

#include "kvad_hid/hidapi/report_descriptor.h"
#include "sistem_my/sistem_my.h"

namespace kvad_hid {
namespace {

// Some input capability of the kind Caps (buttons or values) names a report
// ID; `get` is HidP_GetButtonCaps or HidP_GetValueCaps.
template <class Caps, class Get>
bool AnyReportId(USHORT count, Get get, PHIDP_PREPARSED_DATA data) {
  if (count == 0) return false;
  std::vector<Caps> caps(count);
  if (get(HidP_Input, caps.data(), &count, data) != HIDP_STATUS_SUCCESS) return false;
  for (USHORT i = 0; i < count; ++i)
    if (caps[i].ReportID != 0) return true;
  return false;
}

bool NumberedInput(PHIDP_PREPARSED_DATA data, const HIDP_CAPS& caps) {
  return AnyReportId<HIDP_BUTTON_CAPS>(caps.NumberInputButtonCaps, HidP_GetButtonCaps, data) ||
         AnyReportId<HIDP_VALUE_CAPS>(caps.NumberInputValueCaps, HidP_GetValueCaps, data);
}

}  // namespace

ReportLayout WindowsReportLayout(const std::string& path) {
  const std::wstring wide = sistem_my::PathFromUtf8(path).wstring();
  // No access rights are needed to read the capabilities.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  ReportLayout layout;
  PHIDP_PREPARSED_DATA data = nullptr;
  if (HidD_GetPreparsedData(h, &data)) {
    HIDP_CAPS caps{};
    if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
      // The length counts the report ID byte, 0 when there is no ID.
      layout.output_report_length = caps.OutputReportByteLength;
      layout.numbered_reports = NumberedInput(data, caps);
    }
    HidD_FreePreparsedData(data);
  }
  CloseHandle(h);
  return layout;
}

}  // namespace kvad_hid
#endif
