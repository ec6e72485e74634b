// The radio channel panel of a ToviKEY receiver: showing it, the look of the
// channel edit, reading the channel and writing it to pair the devices.
#include <climits>
#include <string>

#include "main_unit/form_main.h"
#include "sistem_my/caught.h"
#include "main_unit/text_ids.h"
#include "main_unit/util.h"
#include "sistem_my/qt/sistem_my_qt.h"

namespace main_unit {

using kvad_hid::TKVAD_conect;

namespace {

// A whole decimal number, or false.
bool WholeNumber(const QString& text, int32_t& value) {
  // Parsed twice with opposite defaults: text that is not a number returns each default, so the
  // two differ. "12" gives 12 twice, true; "x" gives INT32_MIN and INT32_MAX, false.
  const std::string s = S(text);
  const int32_t low = sistem_my::StrToIntDef_MY(s, INT32_MIN);
  const int32_t high = sistem_my::StrToIntDef_MY(s, INT32_MAX);
  if (low != high) return false;
  value = low;
  return true;
}

// nearest(ms / unit), ties to even.
int64_t Nearest(int64_t ms, int unit) { return RoundToInt(static_cast<long double>(ms) / unit); }

}  // namespace

void TForm_main::Panel_ToviKeyVisible(bool Visible_) {
  // The height is set for the receiver panel before it is shown or hidden.
  Form_HeightSet(Visible_ ? 2 : 1);
  Panel_ToviKey->setVisible(Visible_);
}

void TForm_main::Edit_PAIRChange(QObject* Sender) {
  try {
    auto* edit = qobject_cast<QLineEdit*>(Sender);
    // PAIR_updating is set while the code writes the edit itself, so its own setText is not
    // judged.
    if (PAIR_updating || !edit) return;
    int32_t v = 0;
    if (!WholeNumber(edit->text(), v)) {
      SetLook(edit, TEditLook::Rejected);
      return;
    }
    const TKVAD_conect* slot = SelectedSlot();
    // Invalid text is always rejected; a valid one is compared only when a receiver is selected
    // and a channel has been read (N above 0), otherwise its look stays.
    if (slot && slot->NameHIDScales.TypeHID == kvad_hid::TypeHIDToviKEY && slot->parameter.PAIR.N > 0)
      SetLook(edit, v == slot->parameter.PAIR.Value ? TEditLook::Confirmed : TEditLook::Unconfirmed);
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::PAIRRead() {
  try {
    SetLook(Edit_PAIR, TEditLook::Unconfirmed);
    if (!SelectedSlot() || !kvad_hid::Form_kvad_hid) return;
    // The window stays disabled for the whole wait.
    const TWindowDisabled disabled(this);
    const int32_t index = device_N_select;
    PAIR_Refresh(index);
    // Any new channel record, whatever its value, ends the wait.
    const int64_t n_start = SelectedSlot()->parameter.PAIR.N;
    const double start = Now();
    int64_t last = -1;
    // SelectedSlot is checked on every pass because the selection can change while events are
    // processed.
    while (SelectedSlot() && SelectedSlot()->parameter.PAIR.N == n_start && ElapsedMs(start, Now()) < 1000) {
      // The request goes out whenever the rounded second changes: step 0 at the start, step 1
      // after 500 ms, so within the 1000 ms limit it is sent twice.
      const int64_t step = Nearest(ElapsedMs(start, Now()), 1000);
      if (step != last) {
        last = step;
        kvad_hid::Form_kvad_hid->PAIRRead_Set(SelectedSlot()->Name_KVAD_conect);
      }
      // A false result ends the wait early.
      if (!sistem_my::Delay_ProcessMessages(50)) break;
    }
    const TKVAD_conect* slot = SelectedSlot();
    if (slot && slot->parameter.PAIR.N != n_start) {
      PAIR_updating = true;
      try {
        Edit_PAIR->setText(QString::number(slot->parameter.PAIR.Value));
        SetLook(Edit_PAIR, TEditLook::Confirmed);
      } catch (...) {
        sistem_my::Caught();
      }
      PAIR_updating = false;
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::PAIRWrite() {
  if (!SelectedSlot() || !kvad_hid::Form_kvad_hid) return;
  const TWindowDisabled disabled(this);
  bool updating = false;
  try {
    int32_t ch = 0;
    if (WholeNumber(Edit_PAIR->text(), ch)) {
      const int32_t index = device_N_select;
      PAIR_Refresh(index);
      // The wait ends on a new channel record, a new write-error record, or after 4500 ms.
      const int64_t p_start = SelectedSlot()->parameter.PAIR.N;
      const int64_t e_start = SelectedSlot()->parameter.PAIRWriteErr.N;
      const double start = Now();
      int64_t last = -1;
      bool quitting = false;
      while (SelectedSlot() && SelectedSlot()->parameter.PAIR.N == p_start && ElapsedMs(start, Now()) < 4500 &&
             SelectedSlot()->parameter.PAIRWriteErr.N == e_start) {
        // In 5000 ms steps, rounding ties to even: step 0 up to 2500 ms, step 1 after it, so the
        // write is sent at the start and again once 2500 ms have passed.
        const int64_t step = Nearest(ElapsedMs(start, Now()), 5000);
        if (step != last) {
          last = step;
          kvad_hid::Form_kvad_hid->PAIRWrite_Set(SelectedSlot()->Name_KVAD_conect, ch);
        }
        if (!sistem_my::Delay_ProcessMessages(50)) {
          quitting = true;
          break;
        }
      }
      // updating tells the end of the method to clear PAIR_updating and judge the edit again.
      PAIR_updating = updating = true;
      const TKVAD_conect* slot = SelectedSlot();
      // After a channel answer, another 50 ms and a refresh, so the judgement below sees the
      // latest records.
      if (slot && slot->parameter.PAIR.N != p_start) {
        sistem_my::Delay_ProcessMessages(50);
        PAIR_Refresh(index);
        slot = SelectedSlot();
      }
      // No dialog when the application is quitting or the selection is gone.
      if (slot && !quitting) {
        const kvad_hid::TDateKvadParameterInteger& p = slot->parameter.PAIR;
        const kvad_hid::TDateKvadParameterString& e = slot->parameter.PAIRWriteErr;
        const bool p_new = p.N != p_start;
        const bool e_new = e.N != e_start;
        std::string message;
        int kind = sistem_my::mtError;
        // Success only when the new channel equals the one written and a new error record says
        // "ok". Writing 200 and reading back 1 reports the channel out of range.
        if (p_new && p.Value == ch && e_new && e.Value == "ok") {
          message = L(kTextPaired);
          kind = sistem_my::mtInformation;
        } else if (p_new && e_new && e.Value != "ok") {
          message = L(kTextError) + " - " + e.Value + ". " + L(kTextPairingMayHaveFailed);
        } else if (p_new && p.Value != ch && p.Value == 1) {
          message = L(kTextError) + ". " + L(kTextChannelOutOfRange);
        } else if (p_new) {
          message = L(kTextError) + ". " + L(kTextPairingMayHaveFailed);
        } else if (e_new && e.Value == "FALSE") {
          message = L(kTextError) + ". " + L(kTextPairingFailed);
        } else if (e_new) {
          message = L(kTextError) + " - " + e.Value + ". " + L(kTextPairingFailed);
        } else {
          // Neither record arrived within 4500 ms.
          message = L(kTextError) + " - " + L(kTextNoAnswer) + ". " + L(kTextPairingFailed);
        }
        sistem_my::ShowMyDialog(this, message, kind, {sistem_my::mbOK});
      }
    }
  } catch (...) {
    sistem_my::Caught();
  }
  if (updating) {
    PAIR_updating = false;
    // With the flag cleared, the edit's look is judged against the channel now in the slot.
    Edit_PAIRChange(Edit_PAIR);
  }
}

}  // namespace main_unit
