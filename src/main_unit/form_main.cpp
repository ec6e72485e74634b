// The main window itself: creation, window heights, the device list and the
// device selection, a device leaving, clearing the displays, the request
// pacing restart, the hidden height key, the logo and the charts window.
#include "main_unit/form_main.h"
#include "sistem_my/caught.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "balance_unit/form_balance.h"
#include "debug_unit/form_debug.h"
#include "diagnostics_unit/form_check.h"
#include "general_var/general_var.h"
#include "main_unit/text_ids.h"
#include "main_unit/util.h"
#include "sistem_my/qt/sistem_my_qt.h"

namespace main_unit {

// Set by the constructor and cleared by the destructor only while it still points to that window;
// its users check it for null.
TForm_main* Form_main = nullptr;

namespace {

// Every window height shares this fixed width.
constexpr int kFormWidth = 610;
constexpr int kToviKeyPanelHeight = 73;
// Qt measures windows by their client area, so the frame adds nothing.
constexpr int kNonClientHeight = 0;

}  // namespace

// ---- looks -------------------------------------------------------------------

void SetLook(QWidget* edit, TEditLook look) {
  if (!edit) return;
  const char* name = look == TEditLook::Unconfirmed ? "unconfirmed"
                     : look == TEditLook::Rejected  ? "rejected"
                                                    : "confirmed";
  // An unchanged look skips the restyle.
  if (edit->property("look").toByteArray() == name) return;
  edit->setProperty("look", QByteArray(name));
  edit->style()->unpolish(edit);
  edit->style()->polish(edit);
  edit->update();
}

// A null widget, or a missing or unknown property, counts as Confirmed.
TEditLook GetLook(const QWidget* edit) {
  const QByteArray look = edit ? edit->property("look").toByteArray() : QByteArray();
  if (look == "unconfirmed") return TEditLook::Unconfirmed;
  if (look == "rejected") return TEditLook::Rejected;
  return TEditLook::Confirmed;
}

// ---- creation ----------------------------------------------------------------

TForm_main::TForm_main(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setStyleSheet(QString::fromUtf8(FormMainStyleSheet()));

  // The skin manager stands for the skinned title bar: the language system
  // puts the title into TitleBar1, and the window title follows it.
  sSkinManager1 = new QObject(this);
  sSkinManager1->setObjectName(QStringLiteral("sSkinManager1"));
  sSkinManager1->setProperty("active", true);

  // A 20 ms tick drives Timer1Timer; it starts only at the end of construction.
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(20);
  connect(Timer1, &QTimer::timeout, this, &TForm_main::Timer1Timer);

  StatusPanel = new QLabel(StatusBar1);
  StatusPanel->setTextFormat(Qt::PlainText);
  StatusBar1->addWidget(StatusPanel, 1);
  // No object name: its text comes from code, never from a language file.
  StatusSaveFailure = new QLabel(StatusBar1);
  StatusSaveFailure->setTextFormat(Qt::PlainText);
  StatusSaveFailure->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusSaveFailure->setStyleSheet(QStringLiteral("color: #b00000;"));
  StatusBar1->addWidget(StatusSaveFailure, 1);
  StatusSaveFailure->hide();
  // The bar covers what lies below the window's current height.
  StatusBar1->setAutoFillBackground(true);
  // Keeps the bar above sibling widgets.
  StatusBar1->raise();

  // All editor, pairing and sensitivity edits start confirmed.
  for (QWidget* edit :
       {static_cast<QWidget*>(Edit_OSETX), static_cast<QWidget*>(Edit_OSETY), static_cast<QWidget*>(Edit_SENSX),
        static_cast<QWidget*>(Edit_SENSY), static_cast<QWidget*>(Edit_PAIR), static_cast<QWidget*>(Edit_sensitivity)})
    SetLook(edit, TEditLook::Confirmed);

  // From here on the global points to this window.
  Form_main = this;
  // The handlers are connected before the settings load. The load then fills the edits with the
  // update flag set, so these handlers send nothing.
  ConnectHandlers();

  // FormCreate.
  Settings_EditorSync(true);

  Button_config_set_visible->setVisible(general_var::Convis);
  // With the configuration button hidden, the restore button is stretched to the save button's
  // right edge.
  if (Button_config_set_visible->isHidden()) {
    const QRect save = Button_SENSOSETSAVE->geometry();
    QRect rest = Button_SENSOSETREST->geometry();
    rest.setRight(save.right());
    Button_SENSOSETREST->setGeometry(rest);
  }

  // The ADC panel takes the place of the load panel.
  Panel_ADC->move(Panel_WXY->pos());

  const int status_height = StatusBar1->height();
  // The compact height ends at the load panel and the full height at the sensitivity button; both
  // add the status bar. Form_HeightSet(1) starts the window compact.
  height_compact = kNonClientHeight + Panel_WXY->y() + Panel_WXY->height() + status_height;
  height_full = kNonClientHeight + Button_sensitivity->y() + Button_sensitivity->height() + status_height;
  Form_HeightSet(1);

  // The flag makes the selection handler ignore the refill. The list gets one "not connected" item
  // per device slot, and no item is selected.
  ComboBox_connect_filling = true;
  try {
    ComboBox_connect_plotform->clear();
    for (int n = 1; n <= kvad_hid::KVAD_conect_count; ++n)
      ComboBox_connect_plotform->addItem(QL(kTextDevice) + QLatin1Char(' ') + QString::number(n) + QLatin1Char(' ') + QL(kTextNotConnected));
    ComboBox_connect_plotform->setCurrentIndex(-1);
  } catch (...) {
    sistem_my::Caught();
  }
  ComboBox_connect_filling = false;

  // The configuration combos and the synchron box take their stored settings.
  ComboBox_ADCFLT_Frequency->setCurrentIndex(general_var::ADCFLT_Frequency);
  ComboBox_ADCFLT_Filtr->setCurrentIndex(general_var::ADCFLT_Filtr);
  ComboBox_ADCTYP_ACP_StateWorking->setCurrentIndex(general_var::ADCTYP_ACP_StateWorking);
  ComboBox_ADCTYP_SensorMode->setCurrentIndex(general_var::ADCTYP_SensorMode);
  ComboBox_ADCTYP_RangeCount->setCurrentIndex(general_var::ADCTYP_RangeCount);
  ComboBox_ADCTYP_Model->setCurrentIndex(general_var::ADCTYP_Model);
  CheckBox_SENSXY_synchron->setChecked(general_var::SENSXY_synchron);

  Button_FiltrWvisible->setText(QL(general_var::FiltrWvisible ? kTextLoadOnly : kTextLoadAndCentre));

  // The key panel spans from Edit_SENSY's left edge to Button_set_zero's right edge, starting at
  // Shape1's top. Shape2 fills it, and height_key ends just below it plus the status bar, less 2.
  const int key_left = Edit_SENSY->x();
  Panel_ToviKey->setGeometry(key_left, Shape1->y(), Button_set_zero->x() + Button_set_zero->width() - key_left,
                             kToviKeyPanelHeight);
  Shape2->setGeometry(0, 0, Panel_ToviKey->width(), Panel_ToviKey->height());
  height_key = Panel_ToviKey->y() + Panel_ToviKey->height() + status_height + kNonClientHeight - 2;
  Panel_ToviKeyVisible(false);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // The window is centred on the primary screen's work area before it is fitted.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  sistem_my::FitToScreen(this);
  Timer1->start();
}

TForm_main::~TForm_main() {
  // Stops the refresh tick.
  FormDestroy();
  // Removes the application-wide filter installed in ConnectHandlers, so events no longer reach
  // this window.
  if (qApp) qApp->removeEventFilter(this);
  if (Form_main == this) Form_main = nullptr;
}

void TForm_main::FormDestroy() {
  if (Timer1) Timer1->stop();
}

void TForm_main::ConnectHandlers() {
  // activated fires only on a user choice; a programmatic setCurrentIndex does not fire it.
  connect(ComboBox_connect_plotform, &QComboBox::activated, this, [this] { ComboBox_connect_plotformSelect(); });
  connect(Image1, &TImage::doubleClicked, this, &TForm_main::Image1DblClick);
  connect(Image_Im_here, &TImage::doubleClicked, this, &TForm_main::Image1DblClick);
  // This filter gives the FPS title its double-click.
  Label_FPS_title->installEventFilter(this);
  qApp->installEventFilter(this);  // key preview
  connect(Button_config_set_visible, &QPushButton::clicked, this, &TForm_main::Button_config_set_visibleClick);
  connect(SpeedButton_config_set_close, &QToolButton::clicked, this, &TForm_main::SpeedButton_config_set_closeClick);
  connect(Button_balance, &QPushButton::clicked, this, &TForm_main::Button_balanceClick);
  connect(Button_check, &QPushButton::clicked, this, &TForm_main::Button_checkClick);
  connect(Button_sessions, &QPushButton::clicked, this, &TForm_main::Button_sessionsClick);

  // Live display.
  connect(sButton2, &QPushButton::clicked, this, &TForm_main::sButton2Click);
  connect(sButton3, &QPushButton::clicked, this, &TForm_main::sButton3Click);
  connect(sButton4, &QPushButton::clicked, this, &TForm_main::sButton4Click);
  connect(Button_set_zero, &QPushButton::clicked, this, &TForm_main::Button_set_zeroClick);
  connect(Button_FiltrWvisible, &QPushButton::clicked, this, &TForm_main::Button_FiltrWvisibleClick);

  // Editor.
  for (QLineEdit* edit : {Edit_OSETX, Edit_OSETY, Edit_SENSX, Edit_SENSY})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { Edit_OSETXChange(edit); });
  for (TTrackBar* bar : {TrackBar_SENSX, TrackBar_SENSY})
    connect(bar, &TTrackBar::userChanged, this, [this, bar] { TrackBar_SENSXUserChanged(bar); });
  connect(CheckBox_SENSXY_synchron, &QCheckBox::clicked, this, &TForm_main::CheckBox_SENSXY_synchronClick);
  // The sensitivity edit and bar drive each other, guarded by SENSOSET_updating.
  connect(Edit_sensitivity, &QLineEdit::textChanged, this, &TForm_main::Edit_sensitivityChange);
  connect(TrackBar_sensitivity, &QSlider::valueChanged, this, &TForm_main::TrackBar_sensitivityChange);
  connect(Button_sensitivity, &QPushButton::clicked, this, &TForm_main::Button_sensitivityClick);
  connect(Button_SENSOSETREAD, &QPushButton::clicked, this, &TForm_main::Button_SENSOSETREADClick);
  connect(Button_SENSOSETSAVE, &QPushButton::clicked, this, &TForm_main::Button_SENSOSETSAVEClick);
  connect(Button_SENSOSETREST, &QPushButton::clicked, this, &TForm_main::Button_SENSOSETRESTClick);

  // Configuration panel.
  connect(Button_ADCFLT_set, &QPushButton::clicked, this, &TForm_main::Button_ADCFLT_setClick);
  connect(Button_ADCTYP_set, &QPushButton::clicked, this, &TForm_main::Button_ADCTYP_setClick);
  connect(Button_ComboBox_ADCTYP_set, &QPushButton::clicked, this, &TForm_main::Button_ComboBox_ADCTYP_setClick);

  // Radio channel.
  connect(Edit_PAIR, &QLineEdit::textChanged, this, [this] { Edit_PAIRChange(Edit_PAIR); });
  connect(Button_PAIR_Read, &QPushButton::clicked, this, &TForm_main::PAIRRead);
  connect(Button_PAIR_Write, &QPushButton::clicked, this, &TForm_main::PAIRWrite);
}

// ---- events ------------------------------------------------------------------

bool TForm_main::eventFilter(QObject* watched, QEvent* event) {
  // Handles key presses for this window's widgets, tooltips on any widget, and double-clicks on
  // the FPS title. An event is consumed only when its handler reports it handled, or always for
  // that double-click.
  switch (event->type()) {
    case QEvent::KeyPress:
      // Key preview: the window sees key presses before its controls.
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (FormKeyDown(key->key(), key->modifiers())) return true;
      }
      break;
    case QEvent::ToolTip:
      if (watched->isWidgetType() && ShowHint(static_cast<QWidget*>(watched), event)) return true;
      break;
    case QEvent::MouseButtonDblClick:
      if (watched == Label_FPS_title) {
        Label_FPS_titleDblClick();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm_main::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Acts only when the title has just become empty.
  if (event->type() != QEvent::WindowTitleChange || !windowTitle().isEmpty()) return;
  // The language system moved the title into the skinned title bar; a
  // native frame shows it as the window title.
  QStringList parts;
  // Joins the non-empty direct child labels of TitleBar1 with spaces, so "A" and "B" become "A B".
  // With none, the title stays empty, and the new non-empty title does not loop back here.
  for (const QLabel* item : TitleBar1->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
    if (!item->text().isEmpty()) parts << item->text();
  if (!parts.isEmpty()) setWindowTitle(parts.join(QLatin1Char(' ')));
}

void TForm_main::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = StatusBar1->height();
  // Pins the status bar to the bottom edge at full width after each resize.
  StatusBar1->setGeometry(0, height() - h, width(), h);
}

bool TForm_main::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  // Needs F2 with Ctrl, Alt and Shift all held; other modifiers may be held as well.
  if (key != Qt::Key_F2 || (modifiers & all) != all) return false;
  // Toggles between compact and full. At the key height the chord is still consumed but changes
  // nothing.
  if (maximumHeight() == height_compact)
    Form_HeightSet(0);
  else if (maximumHeight() == height_full)
    Form_HeightSet(1);
  return true;
}

// ---- window heights ----------------------------------------------------------

void TForm_main::Form_HeightSet(int kind) {
  try {
    // 1 is compact, 2 is the key panel height, and any other value is full.
    const int h = kind == 1 ? height_compact : kind == 2 ? height_key : height_full;
    setFixedSize(kFormWidth, h);
    // The constructor fits the window itself, because it is not yet visible here.
    if (isVisible()) sistem_my::FitToScreen(this);
  } catch (...) {
    sistem_my::Caught();
  }
}

// ---- device list ---------------------------------------------------------------

kvad_hid::TKVAD_conect* TForm_main::SelectedSlot() const {
  // No selection (-1) or an index past the device array gives null; otherwise the result points
  // into KVAD_conectArr.
  if (device_N_select < 0 || static_cast<size_t>(device_N_select) >= kvad_hid::KVAD_conectArr.size()) return nullptr;
  return &kvad_hid::KVAD_conectArr[static_cast<size_t>(device_N_select)];
}

void TForm_main::SetListItem(int32_t slot, const std::string& text) {
  // Indexes outside the list are ignored.
  if (slot >= 0 && slot < ComboBox_connect_plotform->count()) ComboBox_connect_plotform->setItemText(slot, Q(text));
}

void TForm_main::SelectListItem(int32_t slot) {
  ComboBox_connect_filling = true;
  try {
    // An index outside the list clears the selection.
    ComboBox_connect_plotform->setCurrentIndex(slot >= 0 && slot < ComboBox_connect_plotform->count() ? slot : -1);
  } catch (...) {
    sistem_my::Caught();
  }
  ComboBox_connect_filling = false;
}

void TForm_main::conect_KVAD(const std::string&) {}

void TForm_main::ComboBox_connect_plotformSelect() {
  // Ignored while the list is being filled or restored by code.
  if (ComboBox_connect_filling) return;
  try {
    device_N_select = ComboBox_connect_plotform->currentIndex();
    const kvad_hid::TKVAD_conect* slot = SelectedSlot();
    // The key panel shows only for a ToviKEY device.
    Panel_ToviKeyVisible(slot && slot->NameHIDScales.TypeHID == kvad_hid::TypeHIDToviKEY);
    if (debug_unit::Form_debug) debug_unit::Form_debug->ADCorWXYvisible(data_mode == 2);
    Debug_DeviceSync(false);
    Balance_DeviceSync();
    Requests_Restart();
    // Kind 0 clears every display and marks the editor values unconfirmed.
    Display_Clear(0);
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::disconect_KVAD(int32_t device_N_disconect) {
  try {
    // Resets the slot's item to "not connected" and keeps the combo's current index as it was.
    if (device_N_disconect < 0 || static_cast<size_t>(device_N_disconect) >= kvad_hid::KVAD_conectArr.size()) return;
    const int remembered = ComboBox_connect_plotform->currentIndex();
    ComboBox_connect_filling = true;
    try {
      SetListItem(device_N_disconect, L(kTextDevice) + " " + std::to_string(device_N_disconect + 1) + " " + L(kTextNotConnected));
    } catch (...) {
      sistem_my::Caught();
    }
    // Puts back the selection in case the item change moved it.
    if (ComboBox_connect_plotform->currentIndex() != remembered) ComboBox_connect_plotform->setCurrentIndex(remembered);
    ComboBox_connect_filling = false;

    // The selection stays on the departed slot; only its displays are cleared and the other
    // windows synced.
    if (device_N_disconect == device_N_select) {
      Display_Clear(0);
      Debug_DeviceSync(false);
      Balance_DeviceSync();
      if (kvad_hid::KVAD_conectArr[static_cast<size_t>(device_N_disconect)].NameHIDScales.TypeHID ==
          kvad_hid::TypeHIDToviKEY) {
        Image_Im_here->hide();
        SetLook(Edit_PAIR, TEditLook::Unconfirmed);
      }
    }
  } catch (...) {
    sistem_my::Caught();
    // Cleared here too, since a throw can come after the flag was set.
    ComboBox_connect_filling = false;
  }
}

// ---- displays ----------------------------------------------------------------

void TForm_main::Display_Clear(int kind) {
  try {
    // kind 0 or below clears everything. Kinds 1 to 4 clear one group each: load and centre,
    // joystick, ADC, or editor looks. For example, kind 3 clears only the ADC labels, and kinds
    // above 4 clear nothing.
    if (kind <= 0) {
      SetStatus({}, {});
      Label_ADCTYP_ACP_StateWorking->setText(QL(kTextAdcMode));
      Label_ADCTYP_SensorMode->setText(QL(kTextSensorMounting));
      Label_ADCTYP_RangeCount->setText(QL(kTextRangeCount));
      Label_ADCTYP_Model->setText(QL(kTextModel));
    }
    if (kind <= 0 || kind == 1) {
      SetCaption(Label_WXY_Stable, QString());
      SetCaption(Label_FiltrWvisible, QString());
      for (QLabel* label : {Label_WXY_W, Label_WXY_X, Label_WXY_Y}) SetCaption(label, QL(kTextNoValue));
      SetCaption(Label_FPS, QL(kTextNoRate));
    }
    if (kind <= 0 || kind == 2) {
      SetCaption(Label_Joystick_X, QL(kTextNoValue));
      SetCaption(Label_Joystick_Y, QL(kTextNoValue));
    }
    if (kind <= 0 || kind == 3) {
      for (QLabel* label : {Label_ADC1, Label_ADC2, Label_ADC3, Label_ADC4}) SetCaption(label, QL(kTextNoValue));
    }
    if (kind <= 0 || kind == 4) {
      for (QLineEdit* edit : {Edit_OSETX, Edit_OSETY, Edit_SENSX, Edit_SENSY}) SetLook(edit, TEditLook::Unconfirmed);
    }
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::SetStatus(const std::string& text, const std::string& hint) {
  StatusPanel->setText(Q(text));
  // The hint shows as the status bar's tooltip.
  StatusBar1->setToolTip(Q(hint));
}

void TForm_main::ShowSaveFailure(const std::string& text) {
  QString line = Q(text);
  // Line breaks become spaces so the label keeps one line; "a\r\nb" becomes "a  b".
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Nothing in this code hides the label again.
  if (StatusSaveFailure->text() == line && !StatusSaveFailure->isHidden()) return;
  StatusSaveFailure->setText(line);
  StatusSaveFailure->setToolTip(line);
  StatusSaveFailure->show();
}

std::function<void(const std::string&)> SaveFailureWindow() {
  // The returned callback may run on any thread. It copies the text and queues the display onto
  // the application's thread, and does nothing without an application object.
  return [](const std::string& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [text] {
          // Checked when the queued call runs, since the window may be gone by then.
          if (Form_main) Form_main->ShowSaveFailure(text);
        },
        Qt::QueuedConnection);
  };
}

void TForm_main::Requests_Restart() {
  // Zeroes both request counters and restarts both request clocks at the same moment.
  get_wxy_count = 0;
  get_ADC_count = 0;
  get_wxy_time = Now();
  get_ADC_time = get_wxy_time;
}

// ---- refresh timer -------------------------------------------------------------

void TForm_main::Timer1Timer() {
  // A tick that arrives while TimerHid_Timer is still running is dropped.
  if (TimerHid_now) return;
  TimerHid_now = true;
  try {
    TimerHid_Timer();
  } catch (...) {
    sistem_my::Caught();
  }
  TimerHid_now = false;
}

// ---- small handlers --------------------------------------------------------------

void TForm_main::Image1DblClick() {
  try {
    const QString address = Q(general_var::WebSite).trimmed();
    if (address.isEmpty()) return;
    // Opens only a strictly parsed http or https address with a host. An empty value, another
    // scheme or a bare word does nothing.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
      return;
    QDesktopServices::openUrl(url);
  } catch (...) {
    sistem_my::Caught();
  }
}

void TForm_main::Label_FPS_titleDblClick() {
  // Shows the charts window if it exists and brings it to the front.
  if (!debug_unit::Form_debug) return;
  debug_unit::Form_debug->show();
  debug_unit::Form_debug->raise();
  debug_unit::Form_debug->activateWindow();
}

void TForm_main::Button_balanceClick() {
  balance_unit::TForm_balance* balance = balance_unit::Form_balance;
  if (!balance) return;
  // The balance window shows load and centre of pressure.
  if (data_mode != 1) sButton2Click();
  Balance_DeviceSync();
  balance->show();
  balance->raise();
  balance->activateWindow();
}

void TForm_main::Button_sessionsClick() {
  // The session window records from the selected platform, if it is one.
  const kvad_hid::TKVAD_conect* slot = SelectedSlot();
  const bool platform = slot && slot->NameHIDScales.TypeHID == kvad_hid::TypeHIDKVAD;
  // Passes the device name only when the selected device is a platform, otherwise an empty string.
  // Nothing happens when no hook is set.
  if (balance_unit::TForm_balance::SessionsHook) balance_unit::TForm_balance::SessionsHook(platform ? slot->Name_KVAD_conect : "");
}

void TForm_main::Button_checkClick() {
  const kvad_hid::TKVAD_conect* slot = SelectedSlot();
  // Runs only for an active platform device.
  if (!slot || !slot->Active || slot->NameHIDScales.TypeHID != kvad_hid::TypeHIDKVAD) return;
  // The check works on load and centre of pressure.
  if (data_mode != 1) sButton2Click();
  const std::string name = slot->Name_KVAD_conect;
  // Both callbacks capture the name by value and look up the device form again each time they run.
  auto* dialog = new diagnostics_unit::TForm_check(
      name,
      [name] {
        if (kvad_hid::Form_kvad_hid) kvad_hid::Form_kvad_hid->set_zero(name);
      },
      [name] {
        if (kvad_hid::Form_kvad_hid) kvad_hid::Form_kvad_hid->get_wxy(name);
      },
      this);
  // The dialog deletes itself when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

// Each click shows or hides the configuration panel.
void TForm_main::Button_config_set_visibleClick() { Panel_config_set->setVisible(Panel_config_set->isHidden()); }

void TForm_main::SpeedButton_config_set_closeClick() { Panel_config_set->hide(); }

// ---- charts window -----------------------------------------------------------------

void Debug_DeviceSync(bool with_mode) {
  try {
    debug_unit::TForm_debug* debug = debug_unit::Form_debug;
    // Acts only while the charts window is visible and a device is selected; otherwise the window
    // keeps its old name.
    if (!Form_main || !debug || !debug->isVisible()) return;
    const kvad_hid::TKVAD_conect* slot = Form_main->SelectedSlot();
    if (!slot) return;
    debug->Name_KVAD = slot->Name_KVAD_conect;
    // with_mode also switches the charts view, to ADC when data mode is 2.
    if (with_mode) debug->ADCorWXYvisible(Form_main->data_mode == 2);
  } catch (...) {
    sistem_my::Caught();
  }
}

void Balance_DeviceSync() {
  try {
    balance_unit::TForm_balance* balance = balance_unit::Form_balance;
    if (!Form_main || !balance) return;
    const kvad_hid::TKVAD_conect* slot = Form_main->SelectedSlot();
    // With no selection the balance window gets an empty name.
    balance->Name_KVAD = slot ? slot->Name_KVAD_conect : std::string();
  } catch (...) {
    sistem_my::Caught();
  }
}

void Debug_ADCorWXY(bool adc) {
  try {
    debug_unit::TForm_debug* debug = debug_unit::Form_debug;
    // Switches the view only when the window is visible and its current choice differs.
    if (debug && debug->isVisible() && debug->get_adc_ != adc) debug->ADCorWXYvisible(adc);
  } catch (...) {
    sistem_my::Caught();
  }
}

}  // namespace main_unit
