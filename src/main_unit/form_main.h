#pragma once
// The main window: the device list, the live display, the offset and
// sensitivity editor, the device information, the configuration panel and the
// radio channel panel. The controls come from form_main.ui and are members of
// the window under their object names (Form_main->Edit_OSETX, ...).
//
// The window reads the slots of kvad_hid::KVAD_conectArr and asks for device
// work only through the request operations of kvad_hid::Form_kvad_hid, naming
// the target by the slot's Name_KVAD_conect. Everything runs on the Qt main
// thread; handlers that wait for a device disable the window and wait with
// sistem_my::Delay_ProcessMessages, so timers keep running.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/records.h"
#include "main_unit/shapes.h"
#include "ui_form_main.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace kvad_hid {
class TKVAD_data_Thread;
}

namespace main_unit {

// The three looks of an editor field, held in the dynamic property "look"
// ("unconfirmed", "confirmed", "rejected") and drawn by the window's style
// sheet.
enum class TEditLook { Unconfirmed, Confirmed, Rejected };
void SetLook(QWidget* edit, TEditLook look);
TEditLook GetLook(const QWidget* edit);

class TForm_main : public QWidget, public Ui::Form_main_ui, public kvad_hid::TForm_kvad_hid_Listener {
  Q_OBJECT

 public:
  // FormCreate.
  explicit TForm_main(QWidget* parent = nullptr);
  // FormDestroy: the refresh timer stops first.
  ~TForm_main() override;

  // ---- window state ----------------------------------------------------------
  int32_t device_N_select = 0;
  int32_t device_N_select_last = 0;
  int32_t data_mode = 1;  // 1 load and centre of pressure, 2 raw ADC, 0 joystick
  std::string stream_holder_;  // who holds the selected platform's stream, as last shown
  bool ComboBox_connect_filling = false;
  int height_compact = 0;
  int height_full = 0;
  int height_key = 0;
  bool TimerHid_now = false;
  QTimer* Timer1 = nullptr;  // 20 ms refresh timer
  QObject* sSkinManager1 = nullptr;

  // ---- live display ----------------------------------------------------------
  int32_t get_wxy_count = 0;
  int32_t get_ADC_count = 0;
  double get_wxy_time = 0;
  double get_ADC_time = 0;
  double labels_refresh_time = 0;

  // ---- editor ----------------------------------------------------------------
  bool SENSOSET_updating = false;
  bool Settings_syncing = false;
  int32_t SENSOSETSAVE_wait_ms = 0;
  double SENSOSETSAVE_time = 0;

  // ---- radio channel ---------------------------------------------------------
  bool PAIR_updating = false;

  // ---- hints (hints.cpp) -----------------------------------------------------
  // The catalogue number of the tool tip of a control without words of its
  // own (0: none); HintOf: the tip it shows (its own tool tip first).
  int HintText(const QWidget* control) const;
  QString HintOf(const QWidget* control) const;
  // The controls that change what the platform streams (data mode, zero, the
  // calibration check, the balance window, the configuration panel and its
  // commands, which restart the platform), enabled
  // or disabled together; a disabled one says `why` as its tool tip.
  QList<QWidget*> StreamControls() const;
  void StreamControlsEnable(bool enabled, const QString& why = QString());
  // Each tick: the stream controls disabled while another window records
  // from the selected platform (kvad_hid::StreamHolder); true while it does.
  bool StreamGuard();

  // ---- main window -----------------------------------------------------------
  void conect_KVAD(const std::string& Name_KVAD_conect);
  void disconect_KVAD(int32_t device_N_disconect) override;
  void Form_HeightSet(int kind);
  // kind ≤ 0 every group; 1 load/centre, 2 joystick, 3 ADC, 4 editor looks.
  void Display_Clear(int kind);
  void Requests_Restart();
  void Timer1Timer();
  void FormDestroy();
  void ComboBox_connect_plotformSelect();
  void Image1DblClick();
  void Label_FPS_titleDblClick();
  // Opens the balance window on the selected platform's load stream.
  void Button_balanceClick();
  // Opens the clinical sessions on the selected platform.
  void Button_sessionsClick();
  // The calibration-check dialog for the selected platform, in load mode.
  void Button_checkClick();
  void Button_config_set_visibleClick();
  void SpeedButton_config_set_closeClick();
  // The selected slot when device_N_select is a valid index, else nullptr.
  kvad_hid::TKVAD_conect* SelectedSlot() const;

  // ---- live display ----------------------------------------------------------
  void TimerHid_Timer();
  void sButton2Click();
  void sButton3Click();
  void sButton4Click();
  void Button_set_zeroClick();
  void Button_FiltrWvisibleClick();

  // ---- editor ----------------------------------------------------------------
  void Edit_OSETXChange(QObject* Sender);
  void Shape_mark_OSETXY_PosSet();
  void SENSOSET_ReadBack(int32_t wait, bool restore, bool mark);
  void SENSOSET_Refresh(int32_t slot);
  void Settings_EditorSync(bool load);
  void TrackBar_SENSXUserChanged(QObject* Sender);
  void CheckBox_SENSXY_synchronClick();
  void Edit_sensitivityChange();
  void TrackBar_sensitivityChange();
  void Button_sensitivityClick();
  void Button_SENSOSETREADClick();
  void Button_SENSOSETSAVEClick();
  void Button_SENSOSETRESTClick();

  // ---- device information ------------------------------------------------------
  void KVAD_InfoShow(int32_t slot, int32_t wait_ms);
  void ToviKEY_InfoShow(int32_t slot);
  void PAIR_Refresh(int32_t slot);

  // ---- configuration panel -------------------------------------------------------
  void Button_ADCFLT_setClick();
  void Button_ADCTYP_setClick();
  void Button_ComboBox_ADCTYP_setClick();

  // ---- radio channel -------------------------------------------------------------
  void Panel_ToviKeyVisible(bool Visible_);
  void Edit_PAIRChange(QObject* Sender);
  void PAIRRead();
  void PAIRWrite();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ConnectHandlers();
  // True when the key was the height toggle (it goes no further).
  bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  // Shows the catalogue tool tip of `control`; false when it has none.
  bool ShowHint(QWidget* control, QEvent* event);
  void SelectListItem(int32_t slot);
  void SetListItem(int32_t slot, const std::string& text);
  void PlatformSteps(kvad_hid::TKVAD_conect& slot, const kvad_hid::TKVAD_data_Thread& thread, double now,
                     bool selection_changed);
  void ReceiverSteps(kvad_hid::TKVAD_conect& slot, const kvad_hid::TKVAD_data_Thread& thread, double now,
                     bool selection_changed);
  void ShowJoystick(const kvad_hid::TJoystickData& sample);
  void ShowWXY(const kvad_hid::Tdate_kvad_wxy& sample);
  void ShowADC(const kvad_hid::Tdate_kvad_ACP& sample);
  void SwitchPanels(const kvad_hid::TKVAD_conect& slot);
  void SetStatus(const std::string& text, const std::string& hint);
 public:
  // A save that failed: one line in the status bar, kept until another
  // failure replaces it; the same text again changes nothing.
  void ShowSaveFailure(const std::string& text);
  QLabel* StatusSaveFailure = nullptr;  // hidden until a save fails

 private:
  // A data-mode button: the stream request, the pacing restart, the mode.
  void DataModeButton(void (kvad_hid::TForm_kvad_hid::*request)(const std::string&), int32_t mode);
  void ShowPlatformConfig(const kvad_hid::Tdate_kvad_parameter& parameter, std::string& info, std::string& hint);

  QLabel* StatusPanel = nullptr;  // the one panel of StatusBar1
};

// The one main window; nullptr while none exists.
extern TForm_main* Form_main;

// The configuration awaited after a configuration command.
extern kvad_hid::TKVAD_CheckWriteData KVAD_CheckWriteData;

// The charts window follows the selected device (its Name_KVAD) and, when
// asked, the data mode; nothing happens while it is missing or hidden.
void Debug_DeviceSync(bool with_mode);
// Switches the charts window's view when it differs from the argument.
void Debug_ADCorWXY(bool adc);
// The balance window follows the selected device (its Name_KVAD; empty
// while none is selected); nothing happens while it is missing.
void Balance_DeviceSync();

// Where failed saves go: a call from any thread shows the text in the main
// window's status bar (on the UI thread), when a main window exists.
std::function<void(const std::string&)> SaveFailureWindow();

// Display word of a device kind: "KVAD", "ToviKEY", "Bridge" (catalogue) or
// "None".
std::string DeviceKindName(const kvad_hid::TNameHIDScales& NameHIDScales);

// The window's style sheet (looks of the editor fields, bars, panels).
const char* FormMainStyleSheet();

}  // namespace main_unit
