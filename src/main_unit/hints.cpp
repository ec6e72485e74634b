// Tool tips of the controls that carry no words of their own ("100", "W",
// "⇅", ">0<", ...). Their texts come from the catalogue when the tip shows,
// so they follow the language like every other catalogue text; a tool tip a
// control has of its own (a language file's hint, the reason a control is
// disabled) is shown instead.
#include <QHelpEvent>
#include <QToolTip>

#include "kvad_hid/stream_hold.h"
#include "main_unit/form_main.h"
#include "main_unit/util.h"

namespace main_unit {
namespace {

constexpr int kHintStable = 1310;  // 1310-1314: the stability glyphs in code order
constexpr int kTextStreamHeld = 1350;  // Not while "%1" records from this platform

}  // namespace

int TForm_main::HintText(const QWidget* control) const {
  if (control == nullptr) return 0;
  if (control == Label_WXY_Stable) {
    // The glyph on show: codes 0-4 in StabilityText's order.
    static const int kGlyphs[] = {138, 139, 140, 141, 145};
    for (int code = 0; code < 5; ++code) {
      if (Label_WXY_Stable->text() == QL(kGlyphs[code])) return kHintStable + code;
    }
    return 0;
  }
  const struct {
    const QWidget* control;
    int text;
  } hints[] = {
      {Image1, 1300},
      {Edit_SENSY, 1301},
      {TrackBar_SENSY, 1301},
      {Edit_SENSX, 1302},
      {TrackBar_SENSX, 1302},
      {Button_set_zero, 1303},
      {ShapeСell0, 1304},
      {ShapeСell1, 1304},
      {ShapeСell2, 1304},
      {ShapeСell3, 1304},
      {Shape_mark, 1304},
      {Shape_mark_OSETXY, 1304},
      {Label_Joystick_X_title, 1305},
      {Label_Joystick_X, 1305},
      {Label_Joystick_Y_title, 1306},
      {Label_Joystick_Y, 1306},
      {Label_FPS_title, 1307},
      {Label_FPS, 1307},
      {Label_WXY_W_title, 1308},
      {Label_WXY_W, 1308},
      {Label_WXY_X_title, 1309},
      {Label_WXY_X, 1309},
      {Label_WXY_Y_title, 1309},
      {Label_WXY_Y, 1309},
      {Label_FiltrWvisible, 1315},
      {Button_FiltrWvisible, 1316},
      {sButton2, 1317},
      {sButton3, 1318},
      {sButton4, 1319},
      {Button_ComboBox_ADCTYP_set, 1320},
      {SpeedButton_config_set_close, 1321},
      {Edit_sensitivity, 1322},
      {TrackBar_sensitivity, 1322},
      {Edit_PAIR, 1323},
      {Image_Im_here, 1324},
      {Label_ADC1_title, 1325},
      {Label_ADC1, 1325},
      {Label_ADC2_title, 1325},
      {Label_ADC2, 1325},
      {Label_ADC3_title, 1325},
      {Label_ADC3, 1325},
      {Label_ADC4_title, 1325},
      {Label_ADC4, 1325},
  };
  for (const auto& h : hints) {
    if (h.control == control) return h.text;
  }
  return 0;
}

QString TForm_main::HintOf(const QWidget* control) const {
  if (control == nullptr) return {};
  if (!control->toolTip().isEmpty()) return control->toolTip();
  const int n = HintText(control);
  return n > 0 ? QL(n) : QString();
}

bool TForm_main::ShowHint(QWidget* control, QEvent* event) {
  if (control->window() != this || !control->toolTip().isEmpty()) return false;
  const int n = HintText(control);
  if (n <= 0) return false;
  QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QL(n), control);
  return true;
}

QList<QWidget*> TForm_main::StreamControls() const {
  return {sButton2,       sButton3,     sButton4,       Button_set_zero,   Button_check,
          Button_balance, Button_config_set_visible, Button_ADCFLT_set, Button_ADCTYP_set};
}

void TForm_main::StreamControlsEnable(bool enabled, const QString& why) {
  for (QWidget* control : StreamControls()) {
    control->setEnabled(enabled);
    control->setToolTip(enabled ? QString() : why);
  }
}

bool TForm_main::StreamGuard() {
  const kvad_hid::TKVAD_conect* slot = SelectedSlot();
  const std::string holder = slot ? kvad_hid::StreamHolder(slot->Name_KVAD_conect) : std::string();
  if (holder != stream_holder_ || (!holder.empty() && sButton3->isEnabled())) {
    stream_holder_ = holder;
    StreamControlsEnable(holder.empty(), holder.empty() ? QString() : QL(kTextStreamHeld).arg(Q(holder)));
  }
  return !holder.empty();
}

}  // namespace main_unit
