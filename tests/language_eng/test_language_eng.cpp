// The language files shipped beside the program: the English file holds every
// key of the Russian default that a first run writes, and under an English (or
// any other non-Russian) locale every Russian text of the real windows turns
// English and still fits its control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QAbstractSeries>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../general_var/temp_folder.h"
#include "app/qt_ui_dispatcher.h"
#include "balance_unit/form_balance.h"
#include "debug_unit/form_debug.h"
#include "general_var/general_var.h"
#include "general_var/ini_file.h"
#include "kvad_hid/form_kvad_hid.h"
#include "kvad_hid/records.h"
#include "kvad_hid/sim/sim.h"
#include "languages_unit/language_array.h"
#include "languages_unit/languages_unit.h"
#include "languages_unit/qt/leng_qt.h"
#include "main_unit/form_main.h"
#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/sistem_my.h"

namespace {

namespace fs = std::filesystem;
using test_util::ReadBytes;
using test_util::TempFolder;

const fs::path kSource = PLATECONF_LANGUAGE_SOURCE;  // packaging/language
const fs::path kBeside = PLATECONF_LANGUAGE_BESIDE;  // the copy the build puts beside the program
const char* const kMissing = "<missing>";

// Counts a character as Russian when its code point lies in the Cyrillic or Cyrillic Supplement
// block, U+0400 to U+052F. A single such character anywhere marks the whole text, so "Device 2 не"
// fails the English check just as a fully Russian text would.
bool HasCyrillic(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x052F; });
}
// Decodes UTF-8 first, so a multibyte Cyrillic letter is judged as one character rather than as
// separate bytes.
bool HasCyrillic(const std::string& text) { return HasCyrillic(QString::fromStdString(text)); }

// Gives the UTF-8 string form of a path, which ReadBytes and the ini classes take.
std::string FileOf(const fs::path& path) { return sistem_my::PathToUtf8(path); }

// A program folder holding the language files the build put beside the program.
void Ship(const TempFolder& folder) {
  // Copies every file of the beside folder flat into <folder>/language, so the run finds the
  // shipped files instead of creating its own default. fs::copy_file fails on an existing target,
  // so Ship expects a fresh folder.
  fs::create_directories(folder.path() / "language");
  for (const auto& e : fs::directory_iterator(kBeside))
    fs::copy_file(e.path(), folder.path() / "language" / e.path().filename());
}

// Opens Parametrs.ini anew on each call and returns kMissing when the Settings key is absent, so a
// key never written is told apart from an empty one.
std::string Setting(const TempFolder& folder, const char* key) {
  return general_var::TIniFile(folder.file("Parametrs.ini")).ReadString("Settings", key, kMissing);
}

// One start of the program in `folder` under a locale whose language code is
// `code`, as the program body does it: the units, the main window, the device
// manager on a simulated controller, the charts and balance windows, Leng_Apply(0). Torn
// down in the program's order.
class ProgramRun {
 public:
  // The locale is set before the units start, because languages_unit_Start chooses the language
  // file by its code. The device lists are cleared so an earlier run leaves no devices behind.
  // Every window and the device manager's registration exist before Leng_Apply(0), so that single
  // pass reaches all of them. The manager is started only after the main window is shown.
  ProgramRun(const TempFolder& folder, const std::string& code, bool with_platform) {
    sistem_my::LocaleInfo locale;
    locale.language_code = code;
    sistem_my::SetLocale(locale);
    general_var::Dir_prog = folder.dir();
    kvad_hid::NameHIDScalesArr.clear();
    kvad_hid::KVAD_conectArr.clear();
    general_var::general_var_Start();
    general_var::Convis = true;  // the configuration button is shown and named in the title
    languages_unit::languages_unit_Start();
    languages_unit::Leng_QtInstall();
    ui_ = std::make_unique<app::QtUiDispatcher>();
    sim_ = std::make_unique<kvad_hid::sim::SimController>(*ui_, sistem_my::clock(),
                                                          kvad_hid::sim::PumpMode::kRealTime);
    // Plugging the simulated platform before Start gives the run a device whose information
    // reaches the status bar, which Look waits for.
    if (with_platform) sim_->PlugPlatform();
    form = std::make_unique<main_unit::TForm_main>();
    languages_unit::Leng_SetMainForm(form.get());
    hid_ = std::make_unique<kvad_hid::TForm_kvad_hid>(*sim_, form.get());
    kvad_hid::TForm_kvad_hid* manager = hid_.get();
    // The device manager has no window of its own. It takes part in the language pass by name,
    // through getter and setter lambdas over its Caption and Hint. The returned handle is kept so
    // the destructor can unregister it.
    hid_handle_ = languages_unit::Leng_RegisterVirtualForm(
        manager->Name, [manager] { return manager->Caption; },
        [manager](const std::string& text) { manager->Caption = text; }, [manager] { return manager->Hint; },
        [manager](const std::string& text) { manager->Hint = text; });
    debug = std::make_unique<debug_unit::TForm_debug>();
    // DeviceSyncHook is static and outlives the window, so the run sets it here and clears it
    // again in the destructor.
    debug_unit::TForm_debug::DeviceSyncHook = main_unit::Debug_DeviceSync;
    balance = std::make_unique<balance_unit::TForm_balance>();
    languages_unit::Leng_Apply(0);
    form->show();
    hid_->Start();
  }

  // The dialog handler is cleared first, so no handler installed by Look stays behind. FormDestroy
  // runs while the windows still exist. The Qt translation and the language unit are stopped last,
  // after every window is freed, so the next run starts them afresh.
  ~ProgramRun() {
    sistem_my::SetShowMyDialogHandler({});
    form->FormDestroy();
    hid_.reset();
    sim_.reset();
    languages_unit::Leng_UnregisterVirtualForm(hid_handle_);
    debug_unit::TForm_debug::DeviceSyncHook = nullptr;
    balance.reset();
    debug.reset();
    form.reset();
    ui_.reset();
    languages_unit::Leng_QtUninstall();
    languages_unit::languages_unit_Stop();
  }

  // The run owns the windows and the registration handle; a copy would tear them down a second
  // time.
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Returns the first QLabel found under the status bar, or an empty string when there is none;
  // Look polls it until the platform's information appears.
  QString Status() const {
    const auto labels = form->StatusBar1->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
  }

  std::unique_ptr<main_unit::TForm_main> form;
  std::unique_ptr<debug_unit::TForm_debug> debug;
  std::unique_ptr<balance_unit::TForm_balance> balance;

 private:
  std::unique_ptr<app::QtUiDispatcher> ui_;
  std::unique_ptr<kvad_hid::sim::SimController> sim_;
  std::unique_ptr<kvad_hid::TForm_kvad_hid> hid_;
  int64_t hid_handle_ = 0;
};

// What the user can read, by place ("Form_main/Label_OSETX", "... hint",
// "... item 3"); unnamed labels (status bar, title bar) by parent and index.
using Texts = std::map<std::string, QString>;

// Keys each text by view prefix, window name and control name, so the same place gets the same key
// in the Russian and the English run and the two maps can be compared. A place is a key such as
// "Form_main/Label_OSETX", with "hint" and "item N" suffixes. Combo boxes contribute their
// placeholder and each item. Chart views contribute the chart title and each series name, keyed by
// the series' object name.
void Collect(QWidget* window, const std::string& view, Texts& out) {
  const std::string prefix = view + window->objectName().toStdString() + "/";
  out[prefix + "title"] = window->windowTitle();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    std::string place = w->objectName().toStdString();
    // A prefix test: Qt's own internal children, named "qt_…", are skipped.
    if (place.rfind("qt_", 0) == 0) continue;
    // An unnamed widget counts only when it is a QLabel with a parent. It is then keyed by the
    // parent's name and its index among the parent's direct label children. For example, the first
    // label of TitleBar1 becomes "Form_main/TitleBar1#0".
    if (place.empty()) {
      auto* label = qobject_cast<QLabel*>(w);
      QWidget* parent = w->parentWidget();
      if (!label || !parent) continue;
      const auto siblings = parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
      place = parent->objectName().toStdString() + "#" + std::to_string(siblings.indexOf(label));
    }
    place = prefix + place;
    // A tooltip gets its own key, so hints are compared like the visible texts.
    if (!w->toolTip().isEmpty()) out[place + " hint"] = w->toolTip();
    if (auto* label = qobject_cast<QLabel*>(w)) {
      out[place] = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      out[place] = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      out[place] = group->title();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      out[place + " placeholder"] = combo->placeholderText();
      for (int i = 0; i < combo->count(); ++i) out[place + " item " + std::to_string(i)] = combo->itemText(i);
    } else if (auto* view_widget = qobject_cast<QChartView*>(w)) {
      out[place + " chart title"] = view_widget->chart()->title();
      for (QAbstractSeries* series : view_widget->chart()->series())
        out[place + " " + series->objectName().toStdString()] = series->name();
    }
  }
}

// Named controls of `window` whose text is wider (or, for labels, taller)
// than the control.
std::set<std::string> Overflowing(QWidget* window, const std::string& view) {
  std::set<std::string> out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    // Polishing applies the style's font before fontMetrics is read, so the measurements match
    // what is drawn.
    w->ensurePolished();
    const QFontMetrics fm = w->fontMetrics();
    // Measures the widest line of a text that may hold line breaks, since each line is drawn on
    // its own.
    const auto wide = [&fm](const QString& text) {
      int most = 0;
      for (const QString& line : text.split(QLatin1Char('\n'))) most = std::max(most, fm.horizontalAdvance(line));
      return most;
    };
    bool over = false;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QRect room = label->contentsRect();
      const int lines = static_cast<int>(label->text().count(QLatin1Char('\n'))) + 1;
      // A label without word wrap overflows when its widest line exceeds the contents width, or
      // when its line count times the font height exceeds the height by more than 2 pixels. For
      // example, two lines at a 15-pixel font need 30 pixels, so a label of 27 pixels overflows
      // while one of 28 does not. Word-wrapped labels are never counted.
      over = !label->wordWrap() && (wide(label->text()) > room.width() || lines * fm.height() > room.height() + 2);
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      const int mark = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                       box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
      over = mark + wide(box->text()) > box->width();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // The same fixed allowances apply in both runs, so only the difference between them matters
      // to the test.
      over = wide(button->text()) + 6 > button->width();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // A combo box counts as overflowing when any single item is too wide.
      for (int i = 0; i < combo->count(); ++i) over = over || wide(combo->itemText(i)) + 24 > combo->width();
    }
    // The view prefix keeps the same control in the "adc " and "load " views as separate entries.
    if (over) out.insert(view + name.toStdString());
  }
  return out;
}

// Holds what one run showed: the texts by place, and the names of the controls that overflow.
struct Seen {
  Texts texts;
  std::set<std::string> overflowing;
};

// An empty name means no picture is taken. The folder is created when missing, and a failed save
// counts as a test failure.
void Picture(QWidget* window, const std::string& picture) {
  if (picture.empty()) return;
  QDir().mkpath(PLATECONF_PICTURES);
  EXPECT_TRUE(window->grab().save(QString::fromStdString(std::string(PLATECONF_PICTURES) + "/" + picture + ".png")));
}

// Everything the windows show with a platform connected: the main window with
// the configuration panel, the full height and the radio panel, the charts in
// both views, a message of the configuration panel, the dialog buttons. With
// `pictures` set, each state is also saved as <pictures>_<state>.png.
Seen Look(ProgramRun& run, const std::string& pictures) {
  Seen seen;
  // Gives an empty name for every state when no pictures were asked for, so Picture skips them
  // all.
  const auto name = [&pictures](const char* state) { return pictures.empty() ? pictures : pictures + "_" + state; };
  main_unit::TForm_main& form = *run.form;
  // Waits up to 8000 ms, handling events in 5 ms steps, until the simulated platform's information
  // reaches the status bar. The expectation below then reports a timeout.
  QElapsedTimer waited;
  waited.start();
  while (run.Status().isEmpty() && waited.elapsed() < 8000) sistem_my::Delay_ProcessMessages(5);
  EXPECT_FALSE(run.Status().isEmpty()) << "the platform's information";
  // Only this first state of the main window is collected and measured; the later states are only
  // pictured.
  Collect(&form, "", seen.texts);
  seen.overflowing = Overflowing(&form, "");
  Picture(&form, name("main"));
  // Opens and closes the configuration panel, sets the full height, then shows and hides the radio
  // panel, leaving the window as it was apart from the height.
  form.Button_config_set_visibleClick();
  Picture(&form, name("main_config"));
  form.SpeedButton_config_set_closeClick();
  form.Form_HeightSet(0);
  Picture(&form, name("main_full"));
  form.Panel_ToviKeyVisible(true);
  Picture(&form, name("main_radio"));
  form.Panel_ToviKeyVisible(false);

  // Stands in for the dialog: it records the caption and text and answers 1 without showing
  // anything. The click below raises the configuration panel's message, "Передано" in the Russian
  // run. The handler is removed right after the click, so no later dialog writes into seen.
  sistem_my::SetShowMyDialogHandler([&seen](const std::string& caption, const std::string& text, int, auto) {
    seen.texts["dialog caption"] = QString::fromStdString(caption);
    seen.texts["dialog text"] = QString::fromStdString(text);
    return 1;
  });
  form.Button_ADCFLT_setClick();
  sistem_my::SetShowMyDialogHandler({});
  // A box with every standard button, each keyed by its enum value, so both runs agree on the keys
  // whatever the text. The texts are whatever translation the run has installed.
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel |
                         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::YesToAll |
                         QMessageBox::NoToAll | QMessageBox::Help | QMessageBox::Close);
  for (QAbstractButton* button : box.buttons())
    seen.texts["button " + std::to_string(static_cast<int>(box.standardButton(button)))] = button->text();

  // The debug window shows different texts in its two views, so each view is collected and
  // measured under its own prefix.
  run.debug->show();
  for (const bool adc : {false, true}) {
    run.debug->ADCorWXYvisible(adc);
    sistem_my::Delay_ProcessMessages(30);  // the charts lay out their titles and legends
    const std::string view = adc ? "adc " : "load ";
    Collect(run.debug.get(), view, seen.texts);
    const std::set<std::string> over = Overflowing(run.debug.get(), view);
    seen.overflowing.insert(over.begin(), over.end());
    Picture(run.debug.get(), name(adc ? "charts_adc" : "charts_load"));
  }
  run.debug->hide();

  // The balance window as it opens without a selected platform.
  run.balance->show();
  // Gives the balance window 150 ms of events to lay itself out before it is read.
  sistem_my::Delay_ProcessMessages(150);
  Collect(run.balance.get(), "", seen.texts);
  const std::set<std::string> over = Overflowing(run.balance.get(), "");
  seen.overflowing.insert(over.begin(), over.end());
  Picture(run.balance.get(), name("balance"));
  run.balance->hide();
  return seen;
}


// Both shipped files must start with the UTF-8 byte order mark EF BB BF, and the copies beside the
// program must equal them byte for byte.
TEST(LanguageFiles, ShippedFilesAreUtf8AndCopiedBesideTheProgram) {
  for (const char* file : {"language_ENG.ini", "language_RUS.ini"}) {
    const std::string bytes = ReadBytes(FileOf(kSource / file));
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << file;
    EXPECT_EQ(ReadBytes(FileOf(kBeside / file)), bytes) << file;
  }
}

TEST(LanguageFiles, EnglishHoldsEveryKeyOfTheRussianDefault) {
  TempFolder folder;
  { ProgramRun run(folder, "RUS", false); }
  general_var::TMemIniFile written(folder.file("language/language_RUS.ini"));
  general_var::TMemIniFile english(FileOf(kSource / "language_ENG.ini"));
  general_var::TMemIniFile russian(FileOf(kSource / "language_RUS.ini"));
  // The Form_debug section shows that the windows' texts were written too, not only the catalogue.
  ASSERT_TRUE(written.SectionExists("Form_debug"));
  EXPECT_EQ(english.ReadSections(), written.ReadSections());
  EXPECT_EQ(russian.ReadSections(), written.ReadSections());
  for (const std::string& section : written.ReadSections()) {
    for (const std::string& key : written.ReadSection(section)) {
      const std::string where = section + "/" + key;
      const std::string ru = written.ReadString(section, key, kMissing);
      const std::string en = english.ReadString(section, key, kMissing);
      if (en == kMissing) {
        ADD_FAILURE() << where << " is missing in English";
        continue;
      }
      // An entry that is empty in Russian ("//") may be empty in English; every other entry needs
      // an English text.
      if (ru != "//") {
        EXPECT_NE(en, "//") << where;
      }
      EXPECT_FALSE(HasCyrillic(en)) << where << " = " << en;
      // The shipped Russian file is the default itself; the title is the program's name.
      if (key != "Application_Title") {
        EXPECT_EQ(russian.ReadString(section, key, kMissing), ru) << where;
      }
    }
    // Every key the program reads; of the language codes the default names only one.
    for (const std::string& key : english.ReadSection(section)) {
      if (key.rfind("Ext_leng_", 0) == 0) continue;
      EXPECT_TRUE(written.ValueExists(section, key)) << section << "/" << key << " is no key of the program";
    }
  }
  EXPECT_EQ(english.ReadString("Application", "Application_Title", ""), "/plateconf/");
  EXPECT_EQ(russian.ReadString("Application", "Application_Title", ""), "/plateconf/");

  // Model names: number and blanks up to the fourth position, and the size, as in Russian.
  for (int m = 401; m <= 424; ++m) {
    const std::string key = "langarr" + std::to_string(m);
    const std::string ru = languages_unit::Leng_Decode(written.ReadString("language_array", key, ""));
    const std::string en = languages_unit::Leng_Decode(english.ReadString("language_array", key, ""));
    EXPECT_EQ(en.substr(0, 3), ru.substr(0, 3)) << key;
    const auto size = [](const std::string& name) {
      const size_t at = name.find('(');
      return at == std::string::npos ? std::string() : name.substr(at);
    };
    EXPECT_EQ(size(en), size(ru)) << key;
  }

  // The descriptor the language choice reads.
  languages_unit::Info_prog.names_leng.clear();
  ASSERT_TRUE(languages_unit::names_leng_Read(FileOf(kSource) + "/", "language_ENG.ini"));
  ASSERT_EQ(languages_unit::Info_prog.names_leng.size(), 1u);
  const languages_unit::Tnames_leng& eng = languages_unit::Info_prog.names_leng[0];
  EXPECT_EQ(eng.caption_leng, "English");
  EXPECT_EQ(eng.name_leng, "english");
  EXPECT_EQ(eng.Ext_leng, (std::vector<std::string>{"ENG", "ENU", "ENA", "ENC", "ENZ", "ENI"}));
  languages_unit::Info_prog.names_leng.clear();
}

// The Russian run with the shipped files is the reference. ENU has its own English codes, while
// DEU has no file and falls back to English; both must show the same result. Pictures are saved
// only for ENU.
TEST(LanguageWindows, EveryRussianTextTurnsEnglishUnderANonRussianLocale) {
  Seen russian;
  {
    TempFolder folder;
    Ship(folder);
    ProgramRun run(folder, "RUS", true);
    // Under the Russian locale, the shipped Russian file is chosen and recorded.
    EXPECT_EQ(Setting(folder, "language"), "language_RUS.ini");
    russian = Look(run, "ru");
  }
  EXPECT_EQ(russian.texts["dialog text"], QString::fromUtf8("Передано"));

  struct Case {
    const char* code;
    const char* pictures;
  };
  for (const Case& c : {Case{"ENU", "en"}, Case{"DEU", ""}}) {
    SCOPED_TRACE(c.code);
    TempFolder folder;
    Ship(folder);
    Seen english;
    {
      ProgramRun run(folder, c.code, true);
      EXPECT_EQ(Setting(folder, "language"), "language_ENG.ini");
      // Write mode 0: the English run writes nothing, which the byte comparison after the run
      // confirms.
      EXPECT_EQ(languages_unit::Leng_WriteMode, 0);
      EXPECT_EQ(languages_unit::language_text(114), "not connected");
      EXPECT_EQ(run.form->ComboBox_connect_plotform->itemText(1), QStringLiteral("Device 2 not connected"));
      const char* const captions[] = {"Warning", "Error", "Information", "Confirmation", "Custom"};
      // The five dialog kinds, 0 to 4, must carry English captions in this order.
      for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(sistem_my::ShowMyDialog_Caption(kind), captions[kind]);
      english = Look(run, c.pictures);
    }
    // The comparison is made after the run is torn down, so anything written at shutdown would
    // also be caught.
    EXPECT_EQ(ReadBytes(folder.file("language/language_ENG.ini")), ReadBytes(FileOf(kBeside / "language_ENG.ini")))
        << "the shipped file is read, never rewritten";

    // The title bar label is unnamed, so its key comes from Collect's rule of parent name plus
    // label index.
    EXPECT_EQ(english.texts["Form_main/TitleBar1#0"], QStringLiteral("KVAD Joystick Setup with configuration"));
    EXPECT_EQ(english.texts["dialog caption"], QStringLiteral("Information"));
    EXPECT_EQ(english.texts["dialog text"], QStringLiteral("Sent"));
    const std::pair<QMessageBox::StandardButton, const char*> buttons[] = {
        {QMessageBox::Yes, "Yes"},       {QMessageBox::No, "No"},         {QMessageBox::Ok, "OK"},
        {QMessageBox::Cancel, "Cancel"}, {QMessageBox::Abort, "Abort"},   {QMessageBox::Retry, "Retry"},
        {QMessageBox::Ignore, "Ignore"}, {QMessageBox::Help, "Help"},     {QMessageBox::Close, "Close"},
        {QMessageBox::YesToAll, "Yes to All"}, {QMessageBox::NoToAll, "No to All"}};
    for (const auto& [button, text] : buttons)
      EXPECT_EQ(english.texts["button " + std::to_string(static_cast<int>(button))], QString::fromUtf8(text));

    // Every place that showed Cyrillic in Russian must exist in English and be free of Cyrillic.
    // Requiring more than 60 such places guards against a collection that found almost nothing.
    int compared = 0;
    for (const auto& [place, text] : russian.texts) {
      if (!HasCyrillic(text)) continue;
      ++compared;
      const auto it = english.texts.find(place);
      if (it == english.texts.end()) {
        ADD_FAILURE() << place << " is missing in English";
        continue;
      }
      EXPECT_FALSE(HasCyrillic(it->second)) << place << ": " << it->second.toStdString();
    }
    EXPECT_GT(compared, 60);
    // English may overflow only where Russian already did, so only new overflows fail.
    for (const std::string& place : english.overflowing)
      EXPECT_EQ(russian.overflowing.count(place), 1u) << place << " does not fit its English text";
  }
}

}  // namespace

// The offscreen platform is the default unless the environment names another. The QApplication and
// sistem_my are started before any test, since the tests build windows.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  sistem_my::sistem_my_Start();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  sistem_my::sistem_my_Stop();
  return result;
}
