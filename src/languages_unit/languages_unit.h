#pragma once
// The language system: chooses the language file (recorded in Parametrs.ini,
// or by the user's locale on a first run or after the program folder moved),
// loads the catalogue, the dialog texts and the version section, and
// translates every window by the object names of its components.
//
// The core links no toolkit. Windows take part through TLengForm, which a UI
// layer implements (languages_unit/qt does it for Qt widgets) and offers via
// Leng_SetApplication; objects without a window (the device manager) take part
// as virtual windows (Leng_RegisterVirtualForm). A command-line tool simply
// calls Leng_Apply(-1).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "general_var/general_var.h"
#include "languages_unit/language_array.h"

namespace languages_unit {

struct Tnames_leng {
  std::string FileName_leng;
  std::string name_leng;
  std::string caption_leng;
  int32_t nomer_leng = 0;
  std::string ver_leng;
  std::vector<std::string> Ext_leng;
};

struct TInfo_prog {
  std::string version;
  std::string FileName_leng;
  int32_t nomer_leng = 0;
  std::string name_leng;
  std::string caption_leng;
  std::string ver_leng;
  std::vector<std::string> Ext_leng;
  std::vector<Tnames_leng> names_leng;
  bool FileReadOnly = false;
};
extern TInfo_prog Info_prog;

struct TIgnorComponents {
  std::string Name;   // component not translated at all
  std::string Items;  // component whose list items are not translated
};
// One group per window; element 0 holds the window's name.
extern std::vector<std::vector<TIgnorComponents>> IgnorComponents;

using general_var::Dir_prog;            // the program folder, trailing separator
extern std::string Dir_leng;            // Dir_prog + "language" + separator
// The language files shipped with the program (read only, never written):
// share/plateconf/language of an installed program, language/ beside it in a
// build tree; "" when there is none or it is Dir_leng itself. A file of the
// same name in Dir_leng wins.
extern std::string Dir_leng_shipped;
extern std::string FileName_leng_default;  // "language_RUS.ini"
extern std::string FileName_Parametrs;     // "Parametrs.ini"
extern bool Lang_Create_if_not_file;
// -1 not yet decided, 0 read only, 1 write every missing key; decided once.
extern int Leng_WriteMode;
// The application title (without version it is the program file's name);
// the UI layer mirrors it where the toolkit has one.
extern std::string Application_Title;

// Limits on counts a language file gives.
inline constexpr int32_t kMaxLangArrCount = 10000;
inline constexpr int32_t kMaxFileHelpsCount = 100;
inline constexpr size_t kMaxLanguageFiles = 1000;

// ---- windows ---------------------------------------------------------------

// How a component is translated.
enum class TLengKind {
  None,      // not translated
  MenuItem,  // caption (written when missing), hint (written when not empty)
  Caption,   // buttons, labels, panels, group boxes, check boxes, tab pages
  Edit,      // hint, written when missing if ShowHint is on or it is not empty
  Hint,      // hint only (written when not empty)
  ComboBox,  // list items, hint and the text shown with no item selected
             // (written when not empty); the selected index is kept
};

// A translatable window as the UI layer presents it. Components are listed in
// creation order; index-based accessors take an index below ComponentCount.
class TLengForm {
 public:
  virtual ~TLengForm() = default;
  virtual std::string Name() const = 0;
  virtual int64_t Handle() const = 0;
  virtual bool IsMainForm() const { return false; }
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual std::string Hint() const = 0;
  virtual void SetHint(const std::string& text) = 0;

  virtual int ComponentCount() const { return 0; }
  virtual std::string ComponentName(int) const { return {}; }
  virtual TLengKind ComponentKind(int) const { return TLengKind::None; }
  virtual std::string ComponentCaption(int) const { return {}; }
  virtual void SetComponentCaption(int, const std::string&) {}
  virtual std::string ComponentHint(int) const { return {}; }
  virtual void SetComponentHint(int, const std::string&) {}
  virtual bool ComponentShowHint(int) const { return false; }
  virtual bool ComponentVisible(int) const { return true; }
  virtual int ItemCount(int) const { return 0; }
  virtual std::string ItemText(int, int) const { return {}; }
  virtual void SetItemText(int, int, const std::string&) {}
  virtual int ItemIndex(int) const { return -1; }
  virtual void SetItemIndex(int, int) {}

  // Title bar of a skinned window (components TitleBar1 and sSkinManager1).
  virtual bool SkinActive() const { return false; }
  virtual void SetTitleBarItems(const std::string&, const std::string&) {}

  // Index of the first component with that name, or -1.
  int FindComponent(std::string_view name) const;
};

// What the UI layer offers: its windows in screen order and the application
// title.
class TLengApplication {
 public:
  virtual ~TLengApplication() = default;
  virtual std::vector<std::unique_ptr<TLengForm>> Forms() = 0;
  virtual std::string Title() { return Application_Title; }
  virtual void SetTitle(const std::string& text) { Application_Title = text; }
};

// Installs the UI layer (not owned); nullptr: no windows.
void Leng_SetApplication(TLengApplication* app);
TLengApplication* Leng_Application();

// A window-less object with a name, a caption and a hint (the device manager,
// section Form_kvad_hid). Returns its handle for Leng_Apply; listed after the
// application's windows.
int64_t Leng_RegisterVirtualForm(std::string name, std::function<std::string()> get_caption,
                                 std::function<void(const std::string&)> set_caption,
                                 std::function<std::string()> get_hint = {},
                                 std::function<void(const std::string&)> set_hint = {});
void Leng_UnregisterVirtualForm(int64_t handle);

// ---- operations --------------------------------------------------------------

// -1: choose the language and load the texts; 0: the same and translate every
// window, then finish the main window title; > 0: translate only the window
// with that handle with the texts already loaded. The language chosen stays
// in use from memory for the run, also when the settings could not be saved.
void Leng_Apply(int64_t Target);
// Translates one window with the open language file.
void Leng_ApplyForm(TLengForm& form);
// Looks a key up in the current section; a missing key gives Default and, in
// write mode, is written (always when writeIfMissing, else when Default is
// not empty).
std::string Leng_ReadText(const std::string& key, const std::string& Default, bool writeIfMissing);
std::string Leng_Encode(std::string_view text);
std::string Leng_Decode(std::string_view text);
// Lists the language files of Dir_leng and then those of Dir_leng_shipped
// that Dir_leng does not hold.
void names_leng_Find();
// Where the language file `name` is read from: Dir_leng when the file is
// there, else Dir_leng_shipped when it is there, else Dir_leng.
std::string Leng_FilePath(const std::string& name);
// The language code a locale name gives (sistem_my::LanguageCodeFromLocaleName);
// the C or POSIX locale, or none set, counts as English ("ENG").
std::string Leng_LocaleCode(std::string_view locale_name);
// Tests: the shipped folder to use instead of the one found beside the
// program (trailing separator; "" for none); nullopt finds it again.
void Leng_SetShippedFolder(std::optional<std::string> folder);
bool names_leng_Read(const std::string& folder, const std::string& file_name);
std::string FileName_leng_ByExt(std::string_view code);
// The exclusion list works on the current window: the one being translated,
// or the one chosen with IgnorComponents_Select.
void IgnorComponents_Select(const std::string& window_name);
void IgnorComponents_Default(const std::string& window_name);
void IgnorComponents_Add(const std::string& component_name, bool whole);
bool IgnorComponents_Find(const std::string& component_name, bool whole);
void Leng_MainFormTitle(int64_t Target);
void LoadShowMyDialogTexts(bool WriteDefaults, bool Russian);

// Unit start-up (after general_var_Start): version "1.00.3000", folders,
// Leng_Apply(-1). Shut-down first stops the settings unit (general_var_Stop:
// pending saves written, waiting a bounded time for a busy lock), then
// empties the unit's lists and texts.
void languages_unit_Start();
void languages_unit_Stop();

}  // namespace languages_unit
