// The platform configuration panel: ADC rate and filter, ADC mode, sensor
// mounting, number of ranges and model, checked against the configuration
// the platform reports when it comes back.
#include <string>

#include "main_unit/form_main.h"
#include "sistem_my/caught.h"
#include "main_unit/text_ids.h"
#include "main_unit/util.h"
#include "sistem_my/qt/sistem_my_qt.h"

namespace main_unit {

// Shared state of the configuration check. Button_ADCTYP_setClick sets Active to 1 before writing.
// KVAD_InfoShow raises it above 1 when the named device's parameters come back.
// CheckWriteData_Idle returns it to 0.
kvad_hid::TKVAD_CheckWriteData KVAD_CheckWriteData;

namespace {

// Codes of the rate and filter lists, item by item.
constexpr const char* kFrequencyCodes[] = {"80", "40", "20"};
// Index-aligned with the filter list items; HexItem parses the code of the selected item.
constexpr const char* kFiltrCodes[] = {"00", "01", "02"};
// Seconds Button_ADCTYP_setClick waits for the platform's reply, one Delay_ProcessMessages(1000)
// per step.
constexpr int kConfigWaits = 7;

// The value of a list item by a table; false for an invalid selection.
template <size_t N>
bool HexItem(const QComboBox* list, const char* const (&codes)[N], int32_t& value) {
  const int index = list->currentIndex();
  // currentIndex is -1 when nothing is selected. That case, or an index past the table, fails
  // without touching `value`.
  if (index < 0 || static_cast<size_t>(index) >= N) return false;
  value = sistem_my::HexToInt_MY(codes[index]);
  return true;
}

// Items 0, 1, ... stand for the values 1, 2, ... up to `count`.
bool CountedItem(const QComboBox* list, int count, int32_t& value) {
  const int index = list->currentIndex();
  if (index < 0 || index >= count) return false;
  // For example, item 2 of the range count list gives 3 ranges.
  value = index + 1;
  return true;
}

// Inverse of CountedItem: value 3 with count 3 selects item 2. An out-of-range value gives -1,
// which clears the selection.
int ItemOf(int value, int count) { return value >= 1 && value <= count ? value - 1 : -1; }

void CheckWriteData_Idle() {
  // Back to idle, so later calls of KVAD_InfoShow stop copying parameters into the check.
  KVAD_CheckWriteData.Name_KVAD_conect.clear();
  kvad_hid::kvadpodata_Clear(KVAD_CheckWriteData.podata);
  KVAD_CheckWriteData.Active = 0;
}

void Report(QWidget* owner, const std::string& text, int kind) {
  sistem_my::ShowMyDialog(owner, text, kind, {sistem_my::mbOK});
}

}  // namespace

// Nothing confirms this command: "sent" only means that ADCFLT_set returned true.
void TForm_main::Button_ADCFLT_setClick() {
  bool failed = false;
  int32_t frequency = 0;
  int32_t filtr = 0;
  try {
    failed = !HexItem(ComboBox_ADCFLT_Frequency, kFrequencyCodes, frequency) ||
             !HexItem(ComboBox_ADCFLT_Filtr, kFiltrCodes, filtr);
    if (!failed) {
      const kvad_hid::TKVAD_conect* slot = SelectedSlot();
      failed = !slot || !kvad_hid::Form_kvad_hid ||
               !kvad_hid::Form_kvad_hid->ADCFLT_set(slot->Name_KVAD_conect, frequency, filtr);
    }
  } catch (...) {
    sistem_my::Caught();
    failed = true;
  }
  if (failed)
    Report(this, L(kTextCommandFailed), sistem_my::mtError);
  else
    Report(this, L(kTextSent), sistem_my::mtInformation);
}

void TForm_main::Button_ADCTYP_setClick() {
  const TWindowDisabled disabled(this);
  try {
    bool failed = false;
    int32_t acp = 0;
    int32_t sensor = 0;
    int32_t ranges = 0;
    int32_t model = -1;
    std::string name;
    try {
      failed = !CountedItem(ComboBox_ADCTYP_ACP_StateWorking, 2, acp) ||
               !CountedItem(ComboBox_ADCTYP_SensorMode, 2, sensor) ||
               !CountedItem(ComboBox_ADCTYP_RangeCount, 3, ranges);
      // The model is the raw list index, -1 when none is selected; it is not checked before
      // sending.
      model = ComboBox_ADCTYP_Model->currentIndex();
      if (!failed) {
        const kvad_hid::TKVAD_conect* slot = SelectedSlot();
        if (!slot || !kvad_hid::Form_kvad_hid) {
          failed = true;
        } else {
          name = slot->Name_KVAD_conect;
          // The check is armed before the write, so a reply that arrives during ADCTYP_set is
          // already caught.
          KVAD_CheckWriteData.Name_KVAD_conect = name;
          kvad_hid::kvadpodata_Clear(KVAD_CheckWriteData.podata);
          KVAD_CheckWriteData.Active = 1;
          failed = !kvad_hid::Form_kvad_hid->ADCTYP_set(name, acp, sensor, ranges, model);
        }
      }
    } catch (...) {
      sistem_my::Caught();
      failed = true;
    }

    std::string text = L(kTextCommandFailed);
    int kind = sistem_my::mtError;
    bool quitting = false;
    if (!failed) {
      // Up to 7 one-second waits. The loop stops early when the reply has raised Active above 1,
      // or when Delay_ProcessMessages returns false because the program is closing.
      for (int i = 0; i < kConfigWaits && !quitting; ++i) {
        quitting = !sistem_my::Delay_ProcessMessages(1000);
        if (KVAD_CheckWriteData.Active > 1) break;
      }
      try {
        const kvad_hid::TKVAD_CheckWriteData& check = KVAD_CheckWriteData;
        const kvad_hid::Tkvadpodata& got = check.podata;
        // If the device was deselected during the wait, the result stays "command failed".
        if (!SelectedSlot()) {
          // stays "command failed"
        } else if (check.Active > 1 && check.Name_KVAD_conect == name && got.ACP_StateWorking == acp &&
                   got.SensorMode == sensor && got.RangeCount == ranges && got.Model == model) {
          text = L(kTextConfigApplied);
          kind = sistem_my::mtInformation;
        } else if (check.Active > 1) {
          text = L(kTextCouldNotApply);
          if (got.ACP_StateWorking != acp) text += "\n" + L(kTextAdcMode);
          if (got.SensorMode != sensor) text += "\n" + L(kTextSensorMounting);
          if (got.RangeCount != ranges) text += "\n" + L(kTextRangeCount);
          if (got.Model != model) text += "\n" + L(kTextModel);
        } else {
          // No reply came within the wait.
          text = L(kTextNotConfirmed);
        }
      } catch (...) {
        sistem_my::Caught();
        text = L(kTextCommandFailed);
        kind = sistem_my::mtError;
      }
    }
    // A closing program shows no more results.
    if (!quitting) Report(this, text, kind);
  } catch (...) {
    sistem_my::Caught();
  }
  // Resets the check after every outcome, including exceptions.
  CheckWriteData_Idle();
}

void TForm_main::Button_ComboBox_ADCTYP_setClick() {
  try {
    const kvad_hid::TKVAD_conect* slot = SelectedSlot();
    // Loading requires an active slot that has reported a configuration code. The device number in
    // the message counts from 1.
    if (!slot || !slot->Active || slot->parameter.poconfig.empty()) {
      Report(this, L(kTextDevice) + " " + std::to_string(static_cast<int64_t>(device_N_select) + 1) + " " + L(kTextNotConnected),
             sistem_my::mtError);
      return;
    }
    const kvad_hid::Tkvadpodata& podata = slot->parameter.podata;
    ComboBox_ADCTYP_ACP_StateWorking->setCurrentIndex(ItemOf(podata.ACP_StateWorking, 2));
    ComboBox_ADCTYP_SensorMode->setCurrentIndex(ItemOf(podata.SensorMode, 2));
    ComboBox_ADCTYP_RangeCount->setCurrentIndex(ItemOf(podata.RangeCount, 3));
    // A model outside the list clears the selection instead of being passed on.
    const bool model_in_list = podata.Model >= 0 && podata.Model < ComboBox_ADCTYP_Model->count();
    ComboBox_ADCTYP_Model->setCurrentIndex(model_in_list ? podata.Model : -1);
  } catch (...) {
    sistem_my::Caught();
  }
}

}  // namespace main_unit
