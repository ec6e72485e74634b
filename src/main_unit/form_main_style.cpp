// The main window's style sheet: the three looks of the editor fields, texts
// on the coloured bars and the panels of the live display.
#include "main_unit/form_main.h"

namespace main_unit {

const char* FormMainStyleSheet() {
  return R"css(
QLineEdit { padding: 1px 3px; border-radius: 2px; }
QLineEdit[look="confirmed"] { background-color: #ffffff; border: 1px solid #7d8b99; color: #102030; }
QLineEdit[look="unconfirmed"] { background-color: #fff2bf; border: 1px solid #c89b1e; color: #5a4200; }
QLineEdit[look="rejected"] { background-color: #ffd2d2; border: 2px solid #c62828; color: #9a0000; }
QLineEdit:disabled { color: #7a7a7a; }
QLabel[role="onbar"], QToolButton[role="onbar"] { color: #ffffff; }
QLabel[role="title"] { color: #4b5a69; }
QLabel[role="value"] { color: #0f2742; }
QFrame#Panel_WXY, QFrame#Panel_ADC { background-color: #f6f8fb; border: 1px solid #9aa8b6; border-radius: 3px; }
QFrame#Panel_config_set { background-color: #eef1f5; border: 1px solid #5a5a5a; }
QFrame#Panel_ToviKey { border: none; }
QComboBox#ComboBox_connect_plotform { padding: 2px 6px; }
)css";
}

}  // namespace main_unit
