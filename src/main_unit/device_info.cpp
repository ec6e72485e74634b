// Device information: the list entry of a ready device, the status text and
// hint, the configuration captions, the platform's limits and the starting
// contents of the editor or of the radio channel edit.
#include <mutex>

#include "kvad_hid/data_thread.h"
#include "sistem_my/caught.h"
#include "main_unit/form_main.h"
#include "main_unit/text_ids.h"
#include "main_unit/util.h"

namespace main_unit {

using kvad_hid::TKVAD_conect;

namespace {

TKVAD_conect* SlotAt(int32_t index) {
  // Returns null for an index outside KVAD_conectArr, so callers can pass any slot number.
  if (index < 0 || static_cast<size_t>(index) >= kvad_hid::KVAD_conectArr.size()) return nullptr;
  return &kvad_hid::KVAD_conectArr[static_cast<size_t>(index)];
}

std::string ListEntry(const TKVAD_conect& slot) {
  return DeviceKindName(slot.NameHIDScales) + " " + L(kTextSerialMark) + slot.parameter.Serial;
}

// Catalogue entry of a configuration value, or 0 when the value has none.
int AcpText(int value) { return value == 1 ? kTextBipolar : value == 2 ? kTextUnipolar : 0; }
int SensorText(int value) { return value == 1 ? kTextSensorsNormal : value == 2 ? kTextSensorsInverted : 0; }
// Relies on the three range texts following kTextRangeCount in catalogue numbering: value 2 gives
// kTextRangeCount + 2.
int RangeText(int value) { return value >= 1 && value <= 3 ? kTextRangeCount + value : 0; }

std::string Whole(long double value) { return sistem_my::FloatToStr_Format(0, 0, ' ', value); }

}  // namespace

std::string DeviceKindName(const kvad_hid::TNameHIDScales& NameHIDScales) {
  switch (NameHIDScales.TypeHID) {
    case kvad_hid::TypeHIDKVAD:
      return L(kTextKindPlatform);
    case kvad_hid::TypeHIDToviKEY:
      return L(kTextKindReceiver);
    case kvad_hid::TypeHIDUSB_RS232_Bridge:
      return L(kTextKindBridge);
    default:
      // An unknown device type gets the literal "None", which is not translated.
      return "None";
  }
}

void TForm_main::KVAD_InfoShow(int32_t slot_index, int32_t wait_ms) {
  try {
    TKVAD_conect* slot = SlotAt(slot_index);
    if (!slot) return;
    // The list entry is refreshed for every slot; everything after this line runs only for the
    // selected slot.
    SetListItem(slot_index, ListEntry(*slot));
    if (slot_index != device_N_select) return;
    Requests_Restart();
    Display_Clear(0);
    SelectListItem(slot_index);

    try {
      kvad_hid::TKVAD_CheckWriteData& check = KVAD_CheckWriteData;
      // Only while a check is armed for this device: the copied data and the raised Active end the
      // wait loop in Button_ADCTYP_setClick.
      if (check.Active > 0 && !check.Name_KVAD_conect.empty() && check.Name_KVAD_conect == slot->Name_KVAD_conect) {
        check.podata = slot->parameter.podata;
        ++check.Active;
      }
    } catch (...) {
      sistem_my::Caught();
    }

    std::string info;
    std::string hint;
    ShowPlatformConfig(slot->parameter, info, hint);
    const kvad_hid::Tdate_kvad_parameter& p = slot->parameter;
    SetStatus(slot->Name_KVAD_conect + L(kTextVersion) + p.version + L(kTextRevision) + p.revision + info, hint);
    Label_max_min->setText(Q(L(kTextMinX) + Whole(p.Xmin) + L(kTextSeparator) + L(kTextMaxX) + Whole(p.Xmax) + L(kTextSeparator) + L(kTextMinY) +
                             Whole(p.Ymin) + L(kTextSeparator) + L(kTextMaxY) + Whole(p.Ymax)));

    // The flag stays true while the four edits are filled and is cleared for one explicit call of
    // Edit_OSETXChange. The caller's value is restored afterwards, even when filling throws.
    const bool remembered = SENSOSET_updating;
    SENSOSET_updating = true;
    try {
      Edit_OSETX->setText(Q(sistem_my::FloatToStr_MY(p.OSETX.Value)));
      Edit_OSETY->setText(Q(sistem_my::FloatToStr_MY(p.OSETY.Value)));
      Edit_SENSX->setText(Q(sistem_my::FloatToStr_MY(p.SENSX.Value)));
      Edit_SENSY->setText(Q(sistem_my::FloatToStr_MY(p.SENSY.Value)));
      SENSOSET_updating = false;
      Edit_OSETXChange(nullptr);
    } catch (...) {
      sistem_my::Caught();
    }
    SENSOSET_updating = remembered;

    SENSOSET_ReadBack(wait_ms, false, true);
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::ShowPlatformConfig(const kvad_hid::Tdate_kvad_parameter& p, std::string& info, std::string& hint) {
  // Appends to `info` and `hint` without clearing them first.
  if (!p.podate.empty()) info += L(kTextFirmwareDate) + p.podate;
  // Without a configuration code, the labels show only their names and nothing is added to the
  // hint.
  if (p.poconfig.empty()) {
    Label_ADCTYP_ACP_StateWorking->setText(QL(kTextAdcMode));
    Label_ADCTYP_SensorMode->setText(QL(kTextSensorMounting));
    Label_ADCTYP_RangeCount->setText(QL(kTextRangeCount));
    Label_ADCTYP_Model->setText(QL(kTextModel));
    return;
  }
  info += L(kTextConfigCode) + p.poconfig;
  auto add_hint = [&hint](const std::string& name, const std::string& value) {
    if (!hint.empty()) hint += L(kTextSeparator);
    hint += name + ": " + value;
  };
  const struct {
    QLabel* label;
    int name;
    int value;
  } items[] = {{Label_ADCTYP_ACP_StateWorking, kTextAdcMode, AcpText(p.podata.ACP_StateWorking)},
               {Label_ADCTYP_SensorMode, kTextSensorMounting, SensorText(p.podata.SensorMode)},
               {Label_ADCTYP_RangeCount, kTextRangeCount, RangeText(p.podata.RangeCount)}};
  for (const auto& item : items) {
    // A value of 0 means the reported value has no catalogue text, so the label shows only its
    // name.
    if (item.value == 0) {
      item.label->setText(QL(item.name));
      continue;
    }
    add_hint(L(item.name), L(item.value));
    // For example, "ADC mode (bipolar)".
    item.label->setText(Q(L(item.name) + " (" + L(item.value) + ")"));
  }
  try {
    const int32_t model = p.podata.Model;
    // Models 0..99 map to the entries from kTextModelName0 onward. The label shows the model's
    // number, and its name goes to the tool tip.
    if (model < 0 || model > 99) {
      Label_ADCTYP_Model->setText(QL(kTextModel));
    } else {
      const std::string& text = L(kTextModelName0 + model);
      add_hint(L(kTextModel), text);
      Label_ADCTYP_Model->setText(Q(L(kTextModel) + " (" + std::to_string(model) + ")"));
      Label_ADCTYP_Model->setToolTip(Q("(" + text + (p.podata.OP_old ? ", " + L(kTextOldFirmware) + ")" : std::string(")"))));
    }
  } catch (...) {
    sistem_my::Caught();
    Label_ADCTYP_Model->setText(QL(kTextModel));
  }
}

void TForm_main::ToviKEY_InfoShow(int32_t slot_index) {
  try {
    TKVAD_conect* slot = SlotAt(slot_index);
    if (!slot) return;
    SetListItem(slot_index, ListEntry(*slot));
    if (slot_index != device_N_select) return;
    // The status is cleared before the list selection changes, and only then set to the device
    // name.
    SetStatus({}, {});
    SelectListItem(slot_index);
    SetStatus(slot->Name_KVAD_conect, {});
    const bool remembered = PAIR_updating;
    PAIR_updating = true;
    try {
      const kvad_hid::TDateKvadParameterInteger& pair = slot->parameter.PAIR;
      // A PAIR never read (N == 0) leaves the edit empty rather than showing a value.
      Edit_PAIR->setText(pair.N > 0 ? QString::number(pair.Value) : QString());
    } catch (...) {
      sistem_my::Caught();
    }
    PAIR_updating = remembered;
    // Called after the flag is restored, so the handler runs with the caller's setting.
    Edit_PAIRChange(Edit_PAIR);
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::PAIR_Refresh(int32_t slot_index) {
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  TKVAD_conect* slot = SlotAt(slot_index);
  if (!list || !slot) return;
  // The thread list stays locked while it is searched. The first thread with a matching name
  // supplies PAIR and PAIRWriteErr.
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  try {
    for (const kvad_hid::TKVAD_data_Thread* thread : list->Items) {
      if (!thread || thread->Name_KVAD != slot->Name_KVAD_conect) continue;
      slot->parameter.PAIR = thread->parameter.PAIR;
      slot->parameter.PAIRWriteErr = thread->parameter.PAIRWriteErr;
      break;
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

}  // namespace main_unit
