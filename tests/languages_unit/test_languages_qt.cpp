// Translating Qt windows: the window sections a first run writes, texts read
// back from a file, the exclusion list, one window by handle, the main window
// title with and without a title bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include "language_fixture.h"
#include "languages_unit/qt/leng_qt.h"

namespace {
using namespace languages_unit;
using test_util::ReadBytes;

// Turns a UTF-8 literal into a QString, so the Cyrillic texts in this source compare equal to what
// the widgets hold.
QString U(const char* s) { return QString::fromUtf8(s); }

// Creates a W owned by parent, so it is deleted with that window. It also sets the object name
// that the language keys are built from: "Label_OSETX" gives "Label_OSETX_Caption" and
// "Label_OSETX_Hint".
template <class W>
W* Make(QWidget* parent, const char* name) {
  auto* w = new W(parent);
  w->setObjectName(name);
  return w;
}

// A small main window, a second window and the window-less device manager.
struct Windows {
  // Both windows are members. Every widget made below with Make is therefore deleted when a
  // Windows goes out of scope, which happens after the destructor body has already uninstalled the
  // translation.
  QWidget main, debug;
  QPushButton* read;
  QLabel* label;
  QLineEdit *edit_plain, *edit_hinted;
  QComboBox *filter, *model;
  QPushButton *filtr_w, *config;
  QSlider* slider;
  QWidget* shape;
  QTabWidget* tabs;
  QWidget* page;
  QAction* action;
  QLabel* chart;
  // The device manager has no widget. Its caption lives here and is read and replaced only through
  // the two lambdas registered below, so the tests can see what translation wrote into it.
  std::string kvad_caption = "Устройства";
  int64_t kvad_handle;

  // Builds one widget of each kind the tests check. Only then does it install the Qt translation,
  // name main as the main form and register the window-less form; the destructor undoes the
  // registration and the install.
  Windows() {
    main.setObjectName("Form_main");
    main.setWindowTitle(U("Настройка KVAD Joystick"));
    read = Make<QPushButton>(&main, "Button_SENSOSETREAD");
    read->setText(U("Прочитать текущие данные"));
    label = Make<QLabel>(&main, "Label_OSETX");
    label->setText(U("Смещение X, %"));
    label->setToolTip(U("подсказка"));
    edit_plain = Make<QLineEdit>(&main, "Edit_OSETX");
    edit_hinted = Make<QLineEdit>(&main, "Edit_SENSX");
    // With showHint set, Edit_SENSX gets a Hint key on the first run, while Edit_OSETX, without
    // it, gets none.
    edit_hinted->setProperty("showHint", true);
    filter = Make<QComboBox>(&main, "ComboBox_ADCFLT_Filtr");
    filter->addItems({U("Фильтр А"), U("Фильтр Б")});
    filter->setCurrentIndex(1);
    // The placeholder is written as the combo box's Caption key, and the current index 1 must
    // survive translation of the items.
    filter->setPlaceholderText(U("Выбор"));
    model = Make<QComboBox>(&main, "ComboBox_ADCTYP_Model");
    // These are 25 plain numbers. The first test expects them replaced from the language array
    // (item 24 by language_text(424)), with no Items keys written for this list and index 3 kept.
    for (int i = 0; i < 25; ++i) model->addItem(QString::number(i));
    model->setCurrentIndex(3);
    // This button is expected to be neither written nor translated, even when the file has its
    // Caption key.
    filtr_w = Make<QPushButton>(&main, "Button_FiltrWvisible");
    filtr_w->setText("W");
    config = Make<QPushButton>(&main, "Button_config_set_visible");
    config->setText(U("Конфигурация"));
    // Hidden, yet its caption is still written; in the title test, showing it changes the main
    // window title.
    config->hide();
    Make<QCheckBox>(&main, "CheckBox_SENSXY_synchron")->setText(U("Одновременно"));
    Make<QGroupBox>(&main, "GroupBox_1")->setTitle(U("Группа"));
    // A frame with no text still gets an empty Caption key.
    Make<QFrame>(&main, "Panel_WXY");
    // A slider gets no Hint key.
    slider = Make<QSlider>(&main, "TrackBar_SENSX");
    shape = Make<QWidget>(&main, "Shape_mark");
    // Marked with the shape property, this plain widget gets a Hint key.
    shape->setProperty("shape", true);
    shape->setToolTip(U("метка"));
    tabs = Make<QTabWidget>(&main, "PageControl_1");
    // Created without a parent; addTab reparents it into tabs. Its tab text is keyed by the page's
    // name TabSheet_1, and PageControl_1 gets no key.
    page = new QWidget;
    page->setObjectName("TabSheet_1");
    tabs->addTab(page, U("Страница"));
    // An action, not a widget, owned by main; its text is keyed as Action_1_Caption.
    action = new QAction(U("Действие"), &main);
    action->setObjectName("Action_1");
    (new QTimer(&main))->setObjectName("Timer1");
    debug.setObjectName("Form_debug");
    debug.setWindowTitle(U("Графики"));
    chart = Make<QLabel>(&debug, "Label_chart");
    chart->setText(U("График"));
    Leng_QtInstall();
    Leng_SetMainForm(&main);
    // The returned handle is kept for the unregister call in the destructor.
    kvad_handle = Leng_RegisterVirtualForm(
        "Form_kvad_hid", [this] { return kvad_caption; },
        [this](const std::string& t) { kvad_caption = t; });
  }
  ~Windows() {
    Leng_UnregisterVirtualForm(kvad_handle);
    Leng_QtUninstall();
  }
};

class LanguageQt : public test_util::LanguageFixture {};

// The first run writes every window's section to the default file. The second run, with the same
// windows, must leave both files byte for byte as they were.
TEST_F(LanguageQt, FirstRunWritesWindowSectionsAndASecondRunWritesNothing) {
  Run();
  {
    // Scoped so that the destructor unregisters and uninstalls before the file is read.
    Windows w;
    Leng_Apply(0);
    // The version is appended directly, with no space, to the translated title, which is unchanged
    // here.
    EXPECT_EQ(w.main.windowTitle(), U("Настройка KVAD Joystickv1.00.3000"));
    EXPECT_EQ(Application_Title, "test_languages_qtv1.00.3000");
    // Two spaces separate the number from the text, as the array text gives.
    EXPECT_EQ(w.model->itemText(0), U("0  Не определена"));
    EXPECT_EQ(w.model->itemText(24), QString::fromStdString(language_text(424)));
    EXPECT_EQ(w.model->currentIndex(), 3);
    EXPECT_EQ(w.filter->currentIndex(), 1);
  }
  general_var::TMemIniFile ini(LangFile("language_RUS.ini"));
  // The fixed sections come first, then Application, then one section per window in the order
  // main, debug, device manager.
  EXPECT_EQ(ini.ReadSections(),
            (std::vector<std::string>{"version", "obshii", "ShowMyDialog", "language_array", "Application",
                                      "Form_main", "Form_debug", "Form_kvad_hid"}));
  // Each value is written between slashes, so "Смещение X, %" becomes "/Смещение X, %/". The
  // second test shows "/App /" keeping its trailing space.
  EXPECT_EQ(ini.ReadString("Application", "Application_Title", ""), "/test_languages_qt/");
  struct Key { const char* key; const char* value; };
  const Key written[] = {
      {"Form_main_Caption", "/Настройка KVAD Joystick/"}, {"Form_main_Hint", "//"},
      {"Button_SENSOSETREAD_Caption", "/Прочитать текущие данные/"},
      {"Label_OSETX_Caption", "/Смещение X, %/"}, {"Label_OSETX_Hint", "/подсказка/"},
      {"Edit_SENSX_Hint", "//"}, {"ComboBox_ADCFLT_Filtr_Items0", "/Фильтр А/"},
      {"ComboBox_ADCFLT_Filtr_Items1", "/Фильтр Б/"}, {"ComboBox_ADCFLT_Filtr_Caption", "/Выбор/"},
      {"CheckBox_SENSXY_synchron_Caption", "/Одновременно/"},
      {"GroupBox_1_Caption", "/Группа/"}, {"Panel_WXY_Caption", "//"}, {"Shape_mark_Hint", "/метка/"},
      {"TabSheet_1_Caption", "/Страница/"}, {"Action_1_Caption", "/Действие/"},
      {"Button_config_set_visible_Caption", "/Конфигурация/"}};
  for (const Key& k : written) EXPECT_EQ(ini.ReadString("Form_main", k.key, "<missing>"), k.value) << k.key;
  // These widgets have nothing to translate or are excluded, so no key is made for them.
  for (const char* absent : {"Edit_OSETX_Hint", "TrackBar_SENSX_Hint", "Button_FiltrWvisible_Caption",
                             "ComboBox_ADCTYP_Model_Items0", "Timer1_Caption", "Button_SENSOSETREAD_Hint",
                             "PageControl_1_Caption"})
    EXPECT_FALSE(ini.ValueExists("Form_main", absent)) << absent;
  EXPECT_EQ(ini.ReadString("Form_debug", "Label_chart_Caption", ""), "/График/");
  EXPECT_EQ(ini.ReadString("Form_kvad_hid", "Form_kvad_hid_Caption", ""), "/Устройства/");

  // Snapshots taken after the first run, which the second run must reproduce exactly.
  const std::string settings = ReadBytes(Settings());
  const std::string language = ReadBytes(LangFile("language_RUS.ini"));
  Run();
  {
    Windows w;
    Leng_Apply(0);
    EXPECT_EQ(w.main.windowTitle(), U("Настройка KVAD Joystickv1.00.3000"));
  }
  EXPECT_EQ(ReadBytes(Settings()), settings);
  EXPECT_EQ(ReadBytes(LangFile("language_RUS.ini")), language);
}

// A non-default file is only read. Widgets whose keys it has take its texts, the rest keep their
// own, and a key naming no widget (Ghost_Caption) is ignored.
TEST_F(LanguageQt, WindowsTakeTheFilesTextsAndKeepTheirOwnWhereKeysAreMissing) {
  // Not the default file, which would be completed: read only.
  MakeLanguageFile("language_TST.ini",
                   {{"version", "caption_leng", "/Русский/"}, {"version", "Ext_leng_0", "/RUS/"},
                    {"Application", "Application_Title", "/App /"},
                    {"Form_main", "Form_main_Caption", "/Setup/"},
                    {"Form_main", "Button_SENSOSETREAD_Caption", "/Read/"},
                    {"Form_main", "Label_OSETX_Hint", "/hint/"},
                    {"Form_main", "ComboBox_ADCFLT_Filtr_Items1", "/Filter B/"},
                    {"Form_main", "ComboBox_ADCFLT_Filtr_Hint", "/combo hint/"},
                    {"Form_main", "ComboBox_ADCFLT_Filtr_Caption", "/Choose/"},
                    {"Form_main", "Ghost_Caption", "/nobody/"},
                    {"Form_main", "TabSheet_1_Caption", "/Page/"},
                    {"Form_main", "Action_1_Caption", "/Act/"},
                    {"Form_main", "Shape_mark_Hint", "/mark/"},
                    {"Form_main", "Button_FiltrWvisible_Caption", "/never/"},
                    {"Form_debug", "Form_debug_Caption", "/Charts/"}});
  Run();
  Windows w;
  Leng_Apply(0);
  // A write mode of zero confirms that nothing is written back.
  EXPECT_EQ(Leng_WriteMode, 0);
  EXPECT_EQ(w.main.windowTitle(), U("Setupv1.00.3000"));
  EXPECT_EQ(Application_Title, "App v1.00.3000");
  EXPECT_EQ(w.read->text(), U("Read"));
  EXPECT_EQ(w.label->text(), U("Смещение X, %"));
  EXPECT_EQ(w.label->toolTip(), U("hint"));
  // Items0 is missing from the file, so only item 1 changes.
  EXPECT_EQ(w.filter->itemText(0), U("Фильтр А"));
  EXPECT_EQ(w.filter->itemText(1), U("Filter B"));
  EXPECT_EQ(w.filter->toolTip(), U("combo hint"));
  EXPECT_EQ(w.filter->placeholderText(), U("Choose"));
  EXPECT_EQ(w.filter->currentIndex(), 1);
  EXPECT_EQ(w.tabs->tabText(0), U("Page"));
  EXPECT_EQ(w.action->text(), U("Act"));
  EXPECT_EQ(w.shape->toolTip(), U("mark"));
  // The key "/never/" exists, but this button is never translated.
  EXPECT_EQ(w.filtr_w->text(), U("W"));
  EXPECT_EQ(w.debug.windowTitle(), U("Charts"));

  // One window by its handle: the other keeps what it shows now.
  w.main.setWindowTitle("X");
  w.debug.setWindowTitle("Y");
  // Applying with debug's handle retranslates only debug; main keeps "X".
  Leng_Apply(Leng_FormHandle(&w.debug));
  EXPECT_EQ(w.debug.windowTitle(), U("Charts"));
  EXPECT_EQ(w.main.windowTitle(), U("X"));

  // Items excluded: the items stay, the hint is still translated.
  w.filter->setItemText(1, "B");
  w.filter->setToolTip("");
  // Exclusion is per form: Form_main is selected first, then the combo box is added. With false,
  // as here, only its items are skipped and the tool tip is still set.
  IgnorComponents_Select("Form_main");
  IgnorComponents_Add("ComboBox_ADCFLT_Filtr", false);
  Leng_ApplyForm(&w.main);
  EXPECT_EQ(w.filter->itemText(1), U("B"));
  EXPECT_EQ(w.filter->toolTip(), U("combo hint"));
}

// Showing the configuration button adds " с конфигурацией" before the version. With an active skin
// and a title bar, the window title is emptied and two labels in the bar carry the text and the
// version.
TEST_F(LanguageQt, MainWindowTitleWithConfigurationAndTitleBar) {
  Run();
  {
    Windows w;
    w.config->show();
    Leng_Apply(0);
    EXPECT_EQ(w.main.windowTitle(), U("Настройка KVAD Joystick с конфигурацией") + "v1.00.3000");
  }
  for (const bool active : {true, false}) {
    Windows w;
    // The bar and the skin manager are made under these object names; only the skin's active
    // property differs between the two passes.
    auto* bar = Make<QWidget>(&w.main, "TitleBar1");
    auto* skin = new QObject(&w.main);
    skin->setObjectName("sSkinManager1");
    skin->setProperty("active", active);
    Leng_Apply(0);
    if (active) {
      EXPECT_EQ(w.main.windowTitle(), QString());
      const QList<QLabel*> items = bar->findChildren<QLabel*>();
      // Asserted so that items[1] is never read from a shorter list.
      ASSERT_EQ(items.size(), 2);
      EXPECT_EQ(items[0]->text(), U("Настройка KVAD Joystick"));
      EXPECT_EQ(items[1]->text(), U("v1.00.3000"));
      EXPECT_FALSE(items[0]->isEnabled());
    } else {
      EXPECT_EQ(w.main.windowTitle(), U("Настройка KVAD Joystickv1.00.3000"));
    }
  }
}

}  // namespace

// The QApplication must exist before any test builds a widget.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// A two-line caption is written with #13 and a #13 in a file breaks the line.
TEST_F(LanguageQt, LineBreaksTravelAsThirteen) {
  // Builds the same one-label window for both halves and installs the translation on it; each half
  // uninstalls before its window dies.
  auto make_window = [](QWidget& window, QLabel*& label) {
    window.setObjectName("Form_main");
    label = Make<QLabel>(&window, "Label_SENSXY");
    label->setText(U("Чувстви-\nтельность"));
    Leng_QtInstall();
    Leng_SetMainForm(&window);
  };
  Run();
  {
    QWidget window;
    QLabel* label;
    make_window(window, label);
    Leng_Apply(0);
    EXPECT_EQ(label->text(), U("Чувстви-\nтельность"));
    Leng_QtUninstall();
  }
  general_var::TMemIniFile written(LangFile("language_RUS.ini"));
  // The newline is stored in the file as "#13".
  EXPECT_EQ(written.ReadString("Form_main", "Label_SENSXY_Caption", ""), "/Чувстви-#13тельность/");

  // After Fresh(), a hand-made default file is read, and its "#13" becomes a newline on the label.
  Fresh();
  MakeLanguageFile("language_RUS.ini", {{"version", "caption_leng", "/Русский/"},
                                        {"Form_main", "Label_SENSXY_Caption", "/Sensi-#13tivity/"}});
  Run();
  QWidget window;
  QLabel* label;
  make_window(window, label);
  Leng_Apply(0);
  EXPECT_EQ(label->text(), U("Sensi-\ntivity"));
  Leng_QtUninstall();
}

}  // namespace
