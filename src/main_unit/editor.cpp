// The offset and sensitivity editor: the four edits with their track bars
// and marker, sending each change and reading it back, the read, save and
// restore buttons, and the overall sensitivity.
#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <QTimer>

#include "general_var/general_var.h"
#include "sistem_my/caught.h"
#include "kvad_hid/data_thread.h"
#include "main_unit/form_main.h"
#include "main_unit/util.h"
#include "sistem_my/qt/sistem_my_qt.h"

namespace main_unit {

using kvad_hid::TKVAD_conect;

namespace {

// Text of an edit as a number; throws on text that is no number.
long double Number(const QLineEdit* edit) { return sistem_my::StrToFloat_MY(S(edit->text())); }

// A value written into an edit: general format, the locale's decimal mark.
QString NumberText(long double value) { return Q(sistem_my::FloatToStr_MY(value)); }

// Under the default rounding mode a half goes to the even neighbour: 1.234 becomes 123.4, then
// 123, then 1.23, while 0.125 becomes 12.5, then 12, then 0.12.
long double RoundTo2(long double value) { return std::nearbyint(value * 100) / 100; }

// The two texts hold the same number, whatever the decimal mark or the
// written zeros ("5.5" and "5,5", "050" and "50.0"); texts that are no
// numbers compare as texts.
bool SameNumber(const QString& a, const QString& b) {
  // For example, "5.5" and "5,5" both parse to 5.5 and count as the same number.
  try {
    return sistem_my::StrToFloat_MY(S(a)) == sistem_my::StrToFloat_MY(S(b));
  } catch (...) {
    // If either text fails to parse, the two raw texts must match exactly.
    sistem_my::Caught();
    return a == b;
  }
}

// Writes the position only when it differs, so a bar already in place is left alone.
void SetSlider(QSlider* bar, int position) {
  if (bar->value() != position) bar->setValue(position);
}

}  // namespace

// Runs for a text change in any of the four edits (with the edit as Sender) and for a refresh call
// with no Sender. A refresh call moves the bars and the marker and stores the settings, but sends
// nothing and reads nothing back.
void TForm_main::Edit_OSETXChange(QObject* Sender) {
  try {
    auto* edit = qobject_cast<QLineEdit*>(Sender);
    const bool editor_edit =
        edit && (edit == Edit_OSETX || edit == Edit_OSETY || edit == Edit_SENSX || edit == Edit_SENSY);
    // Only a real user edit is checked here. Text that is no number, or that begins or ends with a
    // decimal mark such as "5." or ",5", is marked rejected and nothing is sent.
    if (!SENSOSET_updating && editor_edit) {
      const std::string text = S(edit->text());
      try {
        (void)sistem_my::StrToFloat_MY(text);
      } catch (...) {
        sistem_my::Caught();
        SetLook(edit, TEditLook::Rejected);
        return;
      }
      const std::string_view trimmed = sistem_my::Trim(text);
      const size_t mark = trimmed.find_first_of(".,");
      if (mark != std::string_view::npos && (mark == 0 || mark + 1 == trimmed.size())) {
        SetLook(edit, TEditLook::Rejected);
        return;
      }
    }
    // Set while this handler or a read-back writes the edits, so the setText calls below cannot
    // re-enter here.
    if (SENSOSET_updating) return;

    // Only the changed axis is sent unless synchron mode adds the other one below.
    bool send_x = Sender == Edit_SENSX || Sender == TrackBar_SENSX;
    bool send_y = Sender == Edit_SENSY || Sender == TrackBar_SENSY;
    bool done = false;
    // Held up to the end of the try block, so that copying text into the partner edit and moving
    // the bars do not start a second pass.
    SENSOSET_updating = true;
    try {
      const long double osetx = Number(Edit_OSETX);
      const long double osety = Number(Edit_OSETY);
      // In synchron mode a change on one sensitivity axis is copied to the other, and both are
      // sent.
      if (CheckBox_SENSXY_synchron->isChecked()) {
        if (Sender == Edit_SENSX) {
          Edit_SENSY->setText(Edit_SENSX->text());
          send_y = true;
        } else if (Sender == Edit_SENSY) {
          Edit_SENSX->setText(Edit_SENSY->text());
          send_x = true;
        }
      }
      const long double sensx = Number(Edit_SENSX);
      const long double sensy = Number(Edit_SENSY);

      // The bar clamps to its range. With a maximum of 10, sensitivity 7.6 gives 8, 12 gives 10
      // and any negative value gives 0.
      const int max_x = TrackBar_SENSX->maximum();
      const int rx = RoundToInt(sensx);
      SetSlider(TrackBar_SENSX, sensx < 0 ? 0 : rx > max_x ? max_x : rx);
      // The vertical bar runs inverted: its minimum position is at the top.
      const int min_y = TrackBar_SENSY->minimum();
      const int max_y = TrackBar_SENSY->maximum();
      const int ry = RoundToInt(sensy);
      // With range 0..10, sensitivity 3 gives position 10-3+0 = 7. A negative value goes to the
      // bottom (max) and a value above the range goes to the top (min).
      SetSlider(TrackBar_SENSY, sensy < 0 ? max_y : ry > max_y ? min_y : max_y - ry + min_y);
      Shape_mark_OSETXY_PosSet();

      // During a settings load the edits are being filled from the settings, so they are neither
      // written back nor sent.
      if (!Settings_syncing) {
        Settings_EditorSync(false);
        const TKVAD_conect* slot = SelectedSlot();
        // Each offset edit sends only its own axis. A sensitivity edit sends the axes chosen by
        // send_x and send_y.
        if (Sender && slot && kvad_hid::Form_kvad_hid) {
          kvad_hid::TForm_kvad_hid& hid = *kvad_hid::Form_kvad_hid;
          const std::string& name = slot->Name_KVAD_conect;
          if (Sender == Edit_OSETX) {
            hid.OSETX_Set(name, osetx);
          } else if (Sender == Edit_OSETY) {
            hid.OSETY_Set(name, osety);
          } else {
            if (send_x) hid.SENSX_Set(name, sensx);
            if (send_y) hid.SENSY_Set(name, sensy);
          }
        }
      }
      // Stays false if any edit fails to parse or a send throws; in that case there is no
      // read-back.
      done = true;
    } catch (...) {
      sistem_my::Caught();
    }
    // Cleared before the wait so that the read-back may write the edits.
    SENSOSET_updating = false;
    if (!done || !Sender) return;
    if (!sistem_my::Delay_ProcessMessages(100)) return;  // quitting
    // Waits up to the default 1000 ms for the device's answer, then marks each edit whose value
    // the device did not take.
    SENSOSET_ReadBack(1, false, true);
  } catch (...) {
    sistem_my::Caught();
  }
}

// Without a selected slot the marker sits at 0,0. Each offset is clamped to -100..100 and maps to
// one cell width or height. For example, with the cell at left 100, width 50 and a 10-pixel
// marker, x = 40 gives 40/100*50+100-5 = 115. A positive y moves the marker up.
void TForm_main::Shape_mark_OSETXY_PosSet() {
  try {
    long double x = 0;
    long double y = 0;
    if (const TKVAD_conect* slot = SelectedSlot()) {
      x = RoundEven(slot->parameter.OSETX.Value);
      y = RoundEven(slot->parameter.OSETY.Value);
    }
    x = std::clamp<long double>(x, -100, 100);
    y = std::clamp<long double>(y, -100, 100);
    const QRect cell = ShapeСell1->geometry();
    const int w = Shape_mark_OSETXY->width();
    const int h = Shape_mark_OSETXY->height();
    const int left = RoundToInt(x / 100 * cell.width() + cell.left() - w / 2);
    const int top = RoundToInt(cell.top() - h / 2 - y / 100 * cell.height());
    if (Shape_mark_OSETXY->x() != left || Shape_mark_OSETXY->y() != top) Shape_mark_OSETXY->move(left, top);
  } catch (...) {
    sistem_my::Caught();
  }
}

// Does nothing when the thread list is missing or the index is out of range. Only the first thread
// with the slot's name is copied.
void TForm_main::SENSOSET_Refresh(int32_t slot_index) {
  kvad_hid::TKVAD_data_Thread_list* list = kvad_hid::KVAD_data_Thread_list;
  if (!list || slot_index < 0 || static_cast<size_t>(slot_index) >= kvad_hid::KVAD_conectArr.size()) return;
  // The lock is held while the slot copies the thread's parameters.
  std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list);
  try {
    TKVAD_conect& slot = kvad_hid::KVAD_conectArr[static_cast<size_t>(slot_index)];
    for (const kvad_hid::TKVAD_data_Thread* thread : list->Items) {
      if (!thread || thread->Name_KVAD != slot.Name_KVAD_conect) continue;
      slot.parameter.OSETX = thread->parameter.OSETX;
      slot.parameter.OSETY = thread->parameter.OSETY;
      slot.parameter.SENSX = thread->parameter.SENSX;
      slot.parameter.SENSY = thread->parameter.SENSY;
      break;
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

// The wait argument chooses the mode. wait 0 shows the current values at once. wait 1 polls up to
// 1000 ms, and a larger wait polls that many ms. restore first sends the restore command. mark
// lets mismatches show as rejected.
void TForm_main::SENSOSET_ReadBack(int32_t wait, bool restore, bool mark) {
  QLineEdit* const edits[4] = {Edit_OSETX, Edit_OSETY, Edit_SENSX, Edit_SENSY};
  try {
    // If there is no slot or no device form, the edits stay unconfirmed and the request pacing is
    // not restarted.
    for (QLineEdit* edit : edits) SetLook(edit, TEditLook::Unconfirmed);
    if (!SelectedSlot() || !kvad_hid::Form_kvad_hid) return;
  } catch (...) {
    sistem_my::Caught();
    return;
  }
  {
    const TWindowDisabled disabled(this);
    try {
      kvad_hid::TForm_kvad_hid& hid = *kvad_hid::Form_kvad_hid;
      // The slot is looked up again after every wait.
      auto slot = [this]() -> TKVAD_conect& {
        TKVAD_conect* s = SelectedSlot();
        if (!s) throw std::out_of_range("no slot");
        return *s;
      };
      auto records = [&slot] {
        kvad_hid::Tdate_kvad_parameter& p = slot().parameter;
        return std::array<kvad_hid::TDateKvadParameterExtended*, 4>{&p.OSETX, &p.OSETY, &p.SENSX, &p.SENSY};
      };

      if (restore) {
        hid.SENSOSETREST_Set(slot().Name_KVAD_conect);
        if (!sistem_my::Delay_ProcessMessages(400)) return;  // quitting
      }
      // The N counters and texts from before the read let the code tell new values from old ones.
      int64_t remembered_n[4];
      QString remembered_text[4];
      for (int i = 0; i < 4; ++i) {
        remembered_n[i] = records()[static_cast<size_t>(i)]->N;
        remembered_text[i] = edits[i]->text();
      }
      SENSOSET_Refresh(device_N_select);

      if (wait > 0) {
        const int64_t limit = wait > 1 ? wait : 1000;
        const double start = Now();
        int64_t last = -1;
        // The SENSY counter alone tells whether a fresh set has arrived. A read request goes out
        // whenever the rounded second changes: at 0 ms, then from 500 ms, then from 1500 ms.
        while (slot().parameter.SENSY.N == remembered_n[3] && ElapsedMs(start, Now()) < limit) {
          const int64_t seconds = RoundToInt(ElapsedMs(start, Now()) / 1000.0L);
          if (seconds != last) {
            last = seconds;
            hid.SENSOSETREAD_Set(slot().Name_KVAD_conect);
          }
          // A quitting program ends the wait at once and shows nothing.
          if (!sistem_my::Delay_ProcessMessages(50)) return;
          SENSOSET_Refresh(device_N_select);
        }
      }

      const int64_t sensy_n = slot().parameter.SENSY.N;
      // Shows nothing if no value has ever arrived (N <= 0), if SENSY has not changed during a
      // wait, or if another update is running.
      if (!((sensy_n == remembered_n[3] && wait != 0) || sensy_n <= 0) && !SENSOSET_updating) {
        SENSOSET_updating = true;
        try {
          const auto values = records();
          // All four edits are written while the flag is set, so their change handlers send
          // nothing back.
          for (int i = 0; i < 4; ++i) edits[i]->setText(NumberText(values[static_cast<size_t>(i)]->Value));
          for (int i = 0; i < 4; ++i) {
            if (values[static_cast<size_t>(i)]->N == remembered_n[i] && wait != 0) continue;  // stays unconfirmed
            // Rejected means the device now holds a number other than the one typed, for example
            // "150" typed and 100 returned. This applies only to a marking read, not a restore,
            // and only to a field that had been received before.
            const bool rejected =
                !restore && mark && !SameNumber(edits[i]->text(), remembered_text[i]) && remembered_n[i] > 0;
            SetLook(edits[i], rejected ? TEditLook::Rejected : TEditLook::Confirmed);
          }
        } catch (...) {
          sistem_my::Caught();
        }
        SENSOSET_updating = false;
        // Moves the bars and the marker to the new texts and stores them, without sending.
        Edit_OSETXChange(nullptr);
      }
    } catch (...) {
      sistem_my::Caught();
    }
  }
  // Skipped when the read-back returns early because the program is quitting.
  Requests_Restart();
}

// With load set, the stored values go into the edits, rounded to two decimals. Without it, the
// edits go into the stored values. Settings_syncing keeps the change handlers from syncing back in
// either case.
void TForm_main::Settings_EditorSync(bool load) {
  Settings_syncing = true;
  try {
    if (load) {
      // The flag stays set while the five edits are filled, so none of them is sent. It is then
      // cleared so the two direct calls can place the bars and the marker, and afterwards it is
      // put back to its earlier value.
      const bool remembered = SENSOSET_updating;
      SENSOSET_updating = true;
      try {
        Edit_OSETX->setText(NumberText(RoundTo2(general_var::OSETX)));
        Edit_OSETY->setText(NumberText(RoundTo2(general_var::OSETY)));
        Edit_SENSX->setText(NumberText(RoundTo2(general_var::SENSX)));
        Edit_SENSY->setText(NumberText(RoundTo2(general_var::SENSY)));
        Edit_sensitivity->setText(NumberText(RoundTo2(general_var::Sensitivity)));
        SENSOSET_updating = false;
        Edit_sensitivityChange();
        Edit_OSETXChange(nullptr);
      } catch (...) {
        sistem_my::Caught();
      }
      SENSOSET_updating = remembered;
    } else {
      // An edit that is no number throws here; the values before it are already stored and no save
      // is scheduled.
      general_var::OSETX = Number(Edit_OSETX);
      general_var::OSETY = Number(Edit_OSETY);
      general_var::SENSX = Number(Edit_SENSX);
      general_var::SENSY = Number(Edit_SENSY);
      general_var::Sensitivity = Number(Edit_sensitivity);
      // Coalesced: what is not written now follows when it is due.
      general_var::Parametrs_SaveLater(1);
      // When the interval ends, the due save is written.
      QTimer::singleShot(general_var::kSaveIntervalMs, this, [] { general_var::Parametrs_SaveDue(); });
    }
  } catch (...) {
    sistem_my::Caught();
  }
  Settings_syncing = false;
}

// Writes the bar's position into its edit. The edit's change handler then sends it with the edit
// as Sender.
void TForm_main::TrackBar_SENSXUserChanged(QObject* Sender) {
  try {
    if (SENSOSET_updating || !Sender) return;
    if (Sender->objectName() == QLatin1String("TrackBar_SENSX")) {
      Edit_SENSX->setText(QString::number(TrackBar_SENSX->value()));
    } else if (Sender->objectName() == QLatin1String("TrackBar_SENSY")) {
      // The vertical bar is inverted: with range 0..10, position 7 writes 3.
      Edit_SENSY->setText(
          QString::number(TrackBar_SENSY->maximum() - TrackBar_SENSY->value() + TrackBar_SENSY->minimum()));
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

// The synchron choice is stored at once and saved later like the other settings.
void TForm_main::CheckBox_SENSXY_synchronClick() {
  general_var::SENSXY_synchron = CheckBox_SENSXY_synchron->isChecked();
  general_var::Parametrs_SaveLater(2);
  QTimer::singleShot(general_var::kSaveIntervalMs, this, [] { general_var::Parametrs_SaveDue(); });
}

// ---- overall sensitivity -----------------------------------------------------
// Track bar p (0..40) and sensitivity s: p 20 ↔ s 1; above, 10 steps add 1;
// below, 10 steps add 1 to the divisor (p 10 ↔ 1/2, p 0 ↔ 1/3).

void TForm_main::Edit_sensitivityChange() {
  // Set while the bar writes this edit, which stops the two from feeding each other.
  if (SENSOSET_updating) return;
  long double s;
  try {
    // Text that is no number leaves the bar where it is.
    s = Number(Edit_sensitivity);
  } catch (...) {
    sistem_my::Caught();
    return;
  }
  if (GetLook(Edit_sensitivity) == TEditLook::Rejected) SetLook(Edit_sensitivity, TEditLook::Confirmed);
  SENSOSET_updating = true;
  try {
    int p;
    // Worked values: 1.5 gives 25, 2.5 gives 35, 0.5 gives 20-(2-1)*10 = 10 and 0.4 gives 5.
    // Anything above 3 gives 40, and anything at or below 1/3 gives 0.
    if (s > 3)
      p = 40;
    else if (s <= 1.0L / 3)
      p = 0;
    else if (s >= 1)
      p = RoundToInt((s - 1) * 10 + 20);
    else
      p = RoundToInt(20 - (1 / s - 1) * 10);
    SetSlider(TrackBar_sensitivity, p);
    if (!Settings_syncing) Settings_EditorSync(false);
  } catch (...) {
    sistem_my::Caught();
  }
  SENSOSET_updating = false;
}

void TForm_main::TrackBar_sensitivityChange() {
  if (SENSOSET_updating) return;
  SENSOSET_updating = true;
  try {
    const int p = TrackBar_sensitivity->value();
    // Worked values: p 25 gives 1.5, p 5 gives 1/2.5 = 0.4, and p 7 gives 1/2.3, shown as 0.43.
    const long double s = p >= 20 ? (p - 20) / 10.0L + 1 : 1 / ((20 - p) / 10.0L + 1);
    Edit_sensitivity->setText(NumberText(RoundTo2(s)));
    if (GetLook(Edit_sensitivity) == TEditLook::Rejected) SetLook(Edit_sensitivity, TEditLook::Confirmed);
    if (!Settings_syncing) Settings_EditorSync(false);
  } catch (...) {
    sistem_my::Caught();
  }
  SENSOSET_updating = false;
}

// Sends the typed sensitivity to the selected device. Without a slot or a device form nothing is
// sent and the edit stays confirmed.
void TForm_main::Button_sensitivityClick() {
  long double s;
  try {
    s = Number(Edit_sensitivity);
  } catch (...) {
    sistem_my::Caught();
    // Text that is no number: marked, nothing sent.
    SetLook(Edit_sensitivity, TEditLook::Rejected);
    return;
  }
  SetLook(Edit_sensitivity, TEditLook::Confirmed);
  const TKVAD_conect* slot = SelectedSlot();
  // A value the device cannot take is marked too.
  if (slot && kvad_hid::Form_kvad_hid && !kvad_hid::Form_kvad_hid->set_sensitivity(slot->Name_KVAD_conect, s))
    SetLook(Edit_sensitivity, TEditLook::Rejected);
}

// ---- device commands ------------------------------------------------------------

void TForm_main::Button_SENSOSETREADClick() { SENSOSET_ReadBack(1, false, false); }

// Restores on the device, waits 400 ms, then reads back.
void TForm_main::Button_SENSOSETRESTClick() { SENSOSET_ReadBack(1, true, false); }

// Sends the save command and then sets a 10000 ms span, counted from now, in SENSOSETSAVE_wait_ms
// and SENSOSETSAVE_time.
void TForm_main::Button_SENSOSETSAVEClick() {
  try {
    const TKVAD_conect* slot = SelectedSlot();
    if (!slot || !kvad_hid::Form_kvad_hid) return;
    kvad_hid::Form_kvad_hid->SENSOSETSAVE_Set(slot->Name_KVAD_conect);
    SENSOSETSAVE_wait_ms = 10000;
    SENSOSETSAVE_time = Now();
    Requests_Restart();
  } catch (...) {
    sistem_my::Caught();
  }
}

}  // namespace main_unit
