// The live display: the 20 ms refresh pass that copies the worker threads'
// news into the slots and shows the selected device, the request pacing, the
// data-mode, zero and filtered-load buttons.
#include <algorithm>
#include <mutex>
#include <vector>

#include "general_var/general_var.h"
#include "sistem_my/caught.h"
#include "kvad_hid/data_thread.h"
#include "main_unit/form_main.h"
#include "main_unit/text_ids.h"
#include "main_unit/util.h"

namespace main_unit {

using kvad_hid::TKVAD_conect;
using kvad_hid::TKVAD_data_Thread;

namespace {

// The first worker thread that carries the slot's device name.
TKVAD_data_Thread* ThreadOf(const TKVAD_conect& slot) {
  // An empty name returns at once, so a slot with no device never matches a thread that also
  // carries an empty name.
  if (slot.Name_KVAD_conect.empty()) return nullptr;
  // A plain scan of the worker list; the first thread with the name wins, so a second thread with
  // the same name is never seen here.
  for (TKVAD_data_Thread* thread : kvad_hid::KVAD_data_Thread_list->Items)
    if (thread && thread->Name_KVAD == slot.Name_KVAD_conect) return thread;
  return nullptr;
}

template <class Record>
bool CopyIfNew(Record& to, const Record& from) {
  // Records carry a counter N; an equal N means the slot already holds this sample, so nothing is
  // copied and false tells the caller not to redraw. Any other N counts as new: to.N 7 with from.N
  // 8, or even 6, copies and returns true.
  if (to.N == from.N) return false;
  to = from;
  return true;
}

QString FormatInt(int64_t value) { return QString::number(value); }

// Stability glyph of a filtered-load line.
int StabilityText(int32_t code) {
  // Catalogue numbers of the glyphs; HintText in hints.cpp looks up tool tips through the same
  // list 138, 139, 140, 141, 145 in this order, so both must change together. Codes outside 0-4
  // give 142, which has no tool tip.
  switch (code) {
    case 0:
      return 138;
    case 1:
      return 139;
    case 2:
      return 140;
    case 3:
      return 141;
    case 4:
      return 145;
    default:
      return 142;
  }
}

}  // namespace

// Each tick: the stream guard, then a pass that activates newly ready slots and builds their
// information, then the steps of the selected slot, all under the worker list's lock except while
// the builders run.
void TForm_main::TimerHid_Timer() {
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (!list) return;
  const double now = Now();
  auto& conect = kvad_hid::KVAD_conectArr;
  StreamGuard();
  // No settings write under the lock: the editor's saves wait for its end.
  const general_var::TSaveDeferral deferral;
  // The worker list is the lock itself; it stays held to the end of the method, apart from the
  // window around the builders.
  std::unique_lock<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  try {
    // Newly ready devices.
    std::vector<int32_t> new_slots;
    for (size_t i = 0; i < conect.size(); ++i) {
      TKVAD_conect& slot = conect[i];
      if (!slot.find_KVAD) continue;
      for (TKVAD_data_Thread* thread : list->Items) {
        // Once a slot is active the thread scan stops, so each slot is taken over from the first
        // active thread with its name, and only once.
        if (slot.Active) break;
        if (!thread || !thread->Active || thread->Name_KVAD != slot.Name_KVAD_conect) continue;
        slot.Active = true;
        slot.NameHIDScales = thread->NameHIDScales;
        slot.parameter = thread->parameter;
        new_slots.push_back(static_cast<int32_t>(i));
        // The selected slot just became ready: the radio panel follows its kind and the charts
        // window follows the device.
        if (static_cast<int32_t>(i) == device_N_select) {
          Panel_ToviKeyVisible(slot.NameHIDScales.TypeHID == kvad_hid::TypeHIDToviKEY);
          Debug_DeviceSync(false);
        }
      }
    }
    if (!new_slots.empty()) {
      // The builders may wait for read-backs while processing events.
      lock.unlock();
      try {
        for (const int32_t i : new_slots) {
          // A pending save read-back wait lapses once SENSOSETSAVE_wait_ms have passed since
          // SENSOSETSAVE_time: wait 3000, 3500 ms elapsed, so the wait becomes 0 and KVAD_InfoShow
          // waits for nothing.
          if (SENSOSETSAVE_wait_ms > 0 && ElapsedMs(SENSOSETSAVE_time, Now()) > SENSOSETSAVE_wait_ms)
            SENSOSETSAVE_wait_ms = 0;
          // The size is checked again because the index was collected before events were
          // processed.
          if (static_cast<size_t>(i) >= conect.size()) continue;
          const kvad_hid::TTypeHIDScales kind = conect[static_cast<size_t>(i)].NameHIDScales.TypeHID;
          if (kind == kvad_hid::TypeHIDKVAD)
            KVAD_InfoShow(i, SENSOSETSAVE_wait_ms);
          else if (kind == kvad_hid::TypeHIDToviKEY)
            ToviKEY_InfoShow(i);
        }
      } catch (...) {
        sistem_my::Caught();
      }
      lock.lock();
      // The save wait serves only this round of builders.
      SENSOSETSAVE_wait_ms = 0;
    }

    // The selected slot.
    if (TKVAD_conect* slot = SelectedSlot()) {
      TKVAD_data_Thread* thread = ThreadOf(*slot);
      if (thread && thread->Active) {
        // Covers a selected slot the first pass skipped (find_KVAD unset): it is activated here
        // and its information shown without a wait.
        if (!slot->Active) {
          slot->Active = true;
          slot->parameter = thread->parameter;
          KVAD_InfoShow(device_N_select, 0);
        } else {
          // Only the rate and the stream state are copied every tick; the other parameters are
          // copied by counter in the device steps.
          if (slot->parameter.pos_v_sek != thread->parameter.pos_v_sek)
            slot->parameter.pos_v_sek = thread->parameter.pos_v_sek;
          if (slot->parameter.state_data != thread->parameter.state_data)
            slot->parameter.state_data = thread->parameter.state_data;
        }
        // True for one tick after a selection change, because device_N_select_last catches up at
        // the end of the tick.
        const bool selection_changed = device_N_select != device_N_select_last;
        if (slot->NameHIDScales.TypeHID == kvad_hid::TypeHIDKVAD)
          PlatformSteps(*slot, *thread, now, selection_changed);
        else if (slot->NameHIDScales.TypeHID == kvad_hid::TypeHIDToviKEY)
          ReceiverSteps(*slot, *thread, now, selection_changed);
      }
    }
  } catch (...) {
    sistem_my::Caught();
  }
  // Outside the try, so the selection is recorded even after a caught exception.
  if (device_N_select_last != device_N_select) device_N_select_last = device_N_select;
}

void TForm_main::PlatformSteps(TKVAD_conect& slot, const TKVAD_data_Thread& thread, double now,
                               bool selection_changed) {
  if (selection_changed) KVAD_InfoShow(device_N_select, 0);

  kvad_hid::Tdate_kvad_parameter& p = slot.parameter;
  // The editor's offsets and sensitivities are copied only when their counters move.
  CopyIfNew(p.OSETX, thread.parameter.OSETX);
  CopyIfNew(p.OSETY, thread.parameter.OSETY);
  CopyIfNew(p.SENSX, thread.parameter.SENSX);
  CopyIfNew(p.SENSY, thread.parameter.SENSY);

  // Keep asking for the chosen stream while the device does not send it.
  const std::string& name = slot.Name_KVAD_conect;
  const int32_t repetition = general_var::get_wxy_TimeRepetition;
  // No request while another window holds the stream or while the request form is missing.
  if (kvad_hid::Form_kvad_hid && slot.Active && !StreamGuard()) {
    // The load stream is asked for while the device is not sending it: at most 5 times, each at
    // least get_wxy_TimeRepetition ms after the last, and always on a new selection. With 500 ms:
    // at 0, after 500, after 1000, and so on, then silence.
    if (p.state_data != 1 && data_mode == 1 &&
        ((ElapsedMs(get_wxy_time, now) > repetition && get_wxy_count < 5) || selection_changed)) {
      kvad_hid::Form_kvad_hid->get_wxy(name);
      get_wxy_time = now;
      ++get_wxy_count;
    }
    // The ADC stream gets only two repeats.
    if (p.state_data != 2 && data_mode == 2 &&
        ((ElapsedMs(get_ADC_time, now) > repetition && get_ADC_count < 2) || selection_changed)) {
      kvad_hid::Form_kvad_hid->get_ADC(name);
      get_ADC_time = now;
      ++get_ADC_count;
    }
  }

  // The labels refresh at most every DataKVADRefresh ms unless the selection changed; the requests
  // above are not throttled.
  if (ElapsedMs(labels_refresh_time, now) <= general_var::DataKVADRefresh && !selection_changed) return;
  labels_refresh_time = now;

  SetCaption(Label_FPS, FormatInt(p.pos_v_sek));
  // Only the newest sample of each queue is shown; older ones in the queue are skipped.
  if (!thread.JoystickDataArr.empty() && CopyIfNew(slot.JoystickData, thread.JoystickDataArr.back()))
    ShowJoystick(slot.JoystickData);
  if (!thread.WXY.empty() && CopyIfNew(slot.WXY, thread.WXY.back())) ShowWXY(slot.WXY);
  if (!thread.ACP.empty() && CopyIfNew(slot.ACP, thread.ACP.back())) ShowADC(slot.ACP);
  SwitchPanels(slot);
}

void TForm_main::ShowJoystick(const kvad_hid::TJoystickData& sample) {
  SetCaption(Label_Joystick_X, FormatInt(sample.X));
  SetCaption(Label_Joystick_Y, FormatInt(sample.Y));
  const QRect cell = ShapeСell1->geometry();
  const int w = Shape_mark->width();
  const int h = Shape_mark->height();
  // X and Y run over ±127 and scale to the cell, the mark centred on the cell's left or top edge
  // at 0. Cell left 10, width 100, mark width 10: X 127 gives 127/127*(100-5)+10-5 = 100; X 0
  // gives 5. Positive Y moves the mark up.
  const int left = RoundToInt(sample.X / 127.0L * (cell.width() - w / 2) + cell.left() - w / 2);
  const int top = RoundToInt(cell.top() - h / 2 - sample.Y / 127.0L * (cell.height() - h / 2));
  // The mark moves only when its place changes.
  if (Shape_mark->x() != left || Shape_mark->y() != top) Shape_mark->move(left, top);
}

void TForm_main::ShowWXY(const kvad_hid::Tdate_kvad_wxy& sample) {
  auto number = [](int digits, long double value) { return Q(sistem_my::FloatToStr_Format(digits, 0, ' ', value)); };
  // With the filtered load shown, stability codes 2 and 4 replace the number with the above-range
  // and below-range texts.
  if (general_var::FiltrWvisible) {
    if (sample.Stabl_int == 2)
      SetCaption(Label_WXY_W, QL(kTextAboveRange));
    else if (sample.Stabl_int == 4)
      SetCaption(Label_WXY_W, QL(kTextBelowRange));
    else
      SetCaption(Label_WXY_W, number(-3, sample.Wf));
  } else {
    SetCaption(Label_WXY_W, number(-3, sample.w));
  }
  if (!sample.Wf_Enabled) {
    SetCaption(Label_WXY_Stable, QString());
    SetCaption(Label_FiltrWvisible, QL(kTextLoadAndCentre));
  } else {
    SetCaption(Label_FiltrWvisible, QL(kTextLoadOnly));
    SetCaption(Label_WXY_Stable, QL(StabilityText(sample.Stabl_int)));
  }
  SetCaption(Label_WXY_X, number(0, sample.x));
  SetCaption(Label_WXY_Y, number(0, sample.y));
}

void TForm_main::ShowADC(const kvad_hid::Tdate_kvad_ACP& sample) {
  SetCaption(Label_ADC1, FormatInt(sample.D1));
  SetCaption(Label_ADC2, FormatInt(sample.D2));
  SetCaption(Label_ADC3, FormatInt(sample.D3));
  SetCaption(Label_ADC4, FormatInt(sample.D4));
}

void TForm_main::SwitchPanels(const TKVAD_conect& slot) {
  const int32_t state = slot.parameter.state_data;
  // State 2 is the ADC stream: the first time, the old values are cleared and the ADC panel takes
  // the load panel's place.
  if (state == 2) {
    if (Panel_ADC->isHidden()) {
      Display_Clear(1);
      Display_Clear(2);
      Display_Clear(3);
      Panel_ADC->move(Panel_WXY->pos());
      Panel_ADC->show();
      Panel_WXY->hide();
      Debug_ADCorWXY(true);
    }
    return;
  }
  // State 0 counts as silent once more than 3 load requests or 2 ADC requests went unanswered.
  // Mode 1, count 4, state 0: the load panel is shown and its values cleared.
  const bool silent_too_long =
      state == 0 && ((data_mode == 1 && get_wxy_count > 3) || (data_mode == 2 && get_ADC_count >= 2));
  // Otherwise the panels stay as they are unless the state is 1 or equals the data mode (state 0
  // in joystick mode).
  if (state != data_mode && state != 1 && !silent_too_long) return;
  if (Panel_WXY->isHidden()) {
    Display_Clear(1);
    Display_Clear(2);
    Display_Clear(3);
    Panel_ADC->hide();
    Panel_WXY->show();
    Debug_ADCorWXY(false);
  }
  // A silent device leaves no stale load, unless the load label already shows the no-value text.
  if (state == 0 && Label_WXY_W->text() != QL(kTextNoValue)) Display_Clear(1);
}

void TForm_main::ReceiverSteps(TKVAD_conect& slot, const TKVAD_data_Thread& thread, double now,
                               bool selection_changed) {
  if (selection_changed) ToviKEY_InfoShow(device_N_select);
  kvad_hid::Tdate_kvad_parameter& p = slot.parameter;
  if (CopyIfNew(p.PAIR, thread.parameter.PAIR)) Edit_PAIRChange(Edit_PAIR);
  CopyIfNew(p.PAIRWriteErr, thread.parameter.PAIRWriteErr);
  // When each slot last reported its presence, on the monotonic clock (the
  // report's own time stamp is a date-time).
  static double presence_seen[kvad_hid::KVAD_conect_count] = {};
  double& seen = presence_seen[std::clamp(device_N_select, 0, kvad_hid::KVAD_conect_count - 1)];
  // A new presence report shows the icon when its value is 1 and hides it otherwise; with no new
  // report for more than 1000 ms a shown icon is hidden.
  if (CopyIfNew(p.Im_here, thread.parameter.Im_here)) {
    seen = now;
    const bool visible = p.Im_here.Value == 1;
    if (Image_Im_here->isHidden() == visible) Image_Im_here->setVisible(visible);
  } else if (!Image_Im_here->isHidden() && ElapsedMs(seen, now) > 1000) {
    Image_Im_here->hide();
  }
}

// ---- buttons -------------------------------------------------------------------

void TForm_main::DataModeButton(void (kvad_hid::TForm_kvad_hid::*request)(const std::string&), int32_t mode) {
  const TKVAD_conect* slot = SelectedSlot();
  if (!slot || !kvad_hid::Form_kvad_hid) return;
  (kvad_hid::Form_kvad_hid->*request)(slot->Name_KVAD_conect);
  Requests_Restart();
  // The mode is set after the request; the stream steps then ask for this mode's stream.
  data_mode = mode;
}

void TForm_main::sButton2Click() { DataModeButton(&kvad_hid::TForm_kvad_hid::get_wxy, 1); }

void TForm_main::sButton3Click() { DataModeButton(&kvad_hid::TForm_kvad_hid::get_ADC, 2); }

void TForm_main::sButton4Click() { DataModeButton(&kvad_hid::TForm_kvad_hid::get_joystick, 0); }

void TForm_main::Button_set_zeroClick() {
  const TKVAD_conect* slot = SelectedSlot();
  if (slot && kvad_hid::Form_kvad_hid) kvad_hid::Form_kvad_hid->set_zero(slot->Name_KVAD_conect);
}

void TForm_main::Button_FiltrWvisibleClick() {
  // ShowWXY reads the flag on the next label refresh.
  general_var::FiltrWvisible = !general_var::FiltrWvisible;
  Button_FiltrWvisible->setText(QL(general_var::FiltrWvisible ? kTextLoadOnly : kTextLoadAndCentre));
  general_var::Parametrs_LoadSave(3, false, "");
}

}  // namespace main_unit
