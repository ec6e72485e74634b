/*
 * Chooses a language file, loads its texts into the catalogue, the dialog texts and the version
 * info, and translates windows through the TLengForm interface. Leng_Apply drives the work: with
 * Target <= 0 it picks the file via ChooseLanguage and the settings file, opens it as g_ini and
 * runs LoadTexts. It then passes each window from AllForms (the UI layer's windows followed by
 * registered virtual ones) to Leng_ApplyForm, and finishes with Leng_MainFormTitle. Leng_ReadText
 * reads g_ini in the section held in g_section, which callers set before each group of reads, and
 * in write mode it records missing keys. g_ini exists only during one Leng_Apply call, so a read
 * at any other time returns its default.
 */
#include "languages_unit/languages_unit.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "general_var/ini_file.h"
#include "general_var/save_queue.h"
#include "general_var/settings_folder.h"
#include "sistem_my/locale.h"
#include "sistem_my/show_my_dialog.h"
#include "sistem_my/utf8.h"
#include "sistem_my/sistem_my.h"

namespace languages_unit {
namespace fs = std::filesystem;
using general_var::TIniFile;
using general_var::TMemIniFile;
using sistem_my::PathFromUtf8;

TInfo_prog Info_prog;
std::vector<std::vector<TIgnorComponents>> IgnorComponents;
std::string Dir_leng;
std::string Dir_leng_shipped;
std::string FileName_leng_default = "language_RUS.ini";
std::string FileName_Parametrs = "Parametrs.ini";
bool Lang_Create_if_not_file = true;
int Leng_WriteMode = -1;
std::string Application_Title;

namespace {

// Sentinel default for ReadString: a result equal to it means the key is absent, which an empty
// default could not tell apart from a key stored empty.
constexpr const char* kMissing = "sssd3453rtt5675";
// Same role for the ShowMyDialog section, compared after decoding.
constexpr const char* kDialogMissing = "123456fgdf";
constexpr const char* kBuiltInVersion = "1.00.3000";

// Installed by Leng_SetApplication and not owned; while it is null, AllForms yields only virtual
// forms and Leng_MainFormTitle does nothing.
TLengApplication* g_app = nullptr;
bool g_shipped_fixed = false;        // Leng_SetShippedFolder was called
std::string g_shipped_fixed_folder;
// Created in Leng_Apply after the file path is chosen and reset at its end, so Leng_ReadText
// outside that call returns defaults without counting or writing.
std::unique_ptr<TMemIniFile> g_ini;  // the open language file
std::string g_section;               // current section of Leng_ReadText
// IgnorComponents_Add and IgnorComponents_Find work on the group named by this value;
// Leng_ApplyForm and IgnorComponents_Select set it.
std::string g_form;                  // window being translated

// A window-less participant.
class VirtualForm final : public TLengForm {
 public:
  std::string name;
  std::function<std::string()> get_caption, get_hint;
  std::function<void(const std::string&)> set_caption, set_hint;
  std::string Name() const override { return name; }
  // The object's address serves as its handle; because g_virtual holds unique_ptrs, that address
  // stays fixed while the form is registered.
  int64_t Handle() const override { return reinterpret_cast<intptr_t>(this); }
  // A missing getter reads as empty text, and a missing setter ignores the write.
  std::string Caption() const override { return get_caption ? get_caption() : std::string(); }
  void SetCaption(const std::string& t) override {
    if (set_caption) set_caption(t);
  }
  std::string Hint() const override { return get_hint ? get_hint() : std::string(); }
  void SetHint(const std::string& t) override {
    if (set_hint) set_hint(t);
  }
};
// Owns the registered forms; entries leave only through Leng_UnregisterVirtualForm or
// languages_unit_Stop.
std::vector<std::unique_ptr<VirtualForm>> g_virtual;

// Non-owning view of a virtual form, so all windows travel in one list.
class FormRef final : public TLengForm {
 public:
  // Holds only a reference, so it is valid while the referenced VirtualForm remains in g_virtual.
  explicit FormRef(TLengForm& f) : f_(f) {}
  std::string Name() const override { return f_.Name(); }
  int64_t Handle() const override { return f_.Handle(); }
  std::string Caption() const override { return f_.Caption(); }
  void SetCaption(const std::string& t) override { f_.SetCaption(t); }
  std::string Hint() const override { return f_.Hint(); }
  void SetHint(const std::string& t) override { f_.SetHint(t); }

 private:
  TLengForm& f_;
};

// Application windows come first and virtual forms last, so a handle passed to Leng_Apply can
// match either kind.
std::vector<std::unique_ptr<TLengForm>> AllForms() {
  std::vector<std::unique_ptr<TLengForm>> forms;
  if (g_app) forms = g_app->Forms();
  for (const auto& v : g_virtual) forms.push_back(std::make_unique<FormRef>(*v));
  return forms;
}

bool IsFile(const std::string& name) {
  std::error_code ec;
  // The error_code overload turns a bad or unreadable path into false instead of an exception.
  return fs::is_regular_file(PathFromUtf8(name), ec);
}

// A language file is named without a folder: a name that could leave the
// language folder reads as no name.
std::string LanguageFileName(std::string name) {
  // For example, "../x.ini" and "sub/x.ini" both become "", while "language_ENG.ini" passes
  // unchanged; on Windows a drive colon also counts as leaving.
  const bool leaves = name.find_first_of("/\\") != std::string::npos ||
                      name.find("..") != std::string::npos
#ifdef _WIN32
                      || name.find(':') != std::string::npos
#endif
      ;
  return leaves ? std::string() : name;
}

// Keys a read found missing that write mode would have written.
int g_missing = 0;
// Whether this run checked the default file for missing entries.
bool g_completion_checked = false;

std::string TrimS(std::string_view s) { return std::string(sistem_my::Trim(s)); }

std::string AppTitle() { return g_app ? g_app->Title() : Application_Title; }

// "v" + version, as appended to titles.
std::string VersionSuffix() { return language_text(49) + Info_prog.version; }

// A title without the version suffix a previous translation appended.
std::string WithoutVersion(const std::string& title) {
  // With the suffix " v1.00", the title "Prog v1.00" becomes "Prog". Stripping before re-appending
  // keeps repeated translations from stacking suffixes, and an empty suffix leaves the title
  // unchanged.
  const std::string suffix = VersionSuffix();
  if (!suffix.empty() && title.size() >= suffix.size() &&
      title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0)
    return title.substr(0, title.size() - suffix.size());
  return title;
}

bool HasSkinComponents(const TLengForm& form) {
  // Both components must exist. Leng_ApplyForm then reads the caption without stripping the
  // version, and Leng_MainFormTitle places the version in the title bar or appends it to the
  // caption.
  return form.FindComponent("TitleBar1") >= 0 && form.FindComponent("sSkinManager1") >= 0;
}

// LoadTexts treats "RUS" or an empty code as Russian when it chooses the dialog defaults.
std::string SystemLanguageCode() { return sistem_my::Locale().language_code; }

// The language file to use: the one the settings name, when the folder did
// not move and the file exists; otherwise one for the user's locale, recorded
// in the settings with its companion keys in one write. The name returned is
// used from memory, whether or not that write reached the file.
std::string ChooseLanguage() {
  // Refills Info_prog.names_leng, which FileName_leng_ByExt searches below.
  names_leng_Find();
  const std::string settings = Dir_prog + FileName_Parametrs;
  TIniFile ini(settings);
  const std::string last = TrimS(ini.ReadString("Settings", "language_dir_last", ""));
  // A stored "0" counts as not moved. An absent key reads as "", which differs from both "0" and
  // Dir_prog, so a first run counts as moved and goes to the locale choice.
  const bool moved = last != "0" && last != Dir_prog;
  bool wrote = false, accepted = true;
  // Batches up to three writes so they reach the file together at EndUpdate.
  ini.BeginUpdate();
  const auto write = [&](const char* key, const std::string& value) {
    // The write sits before && so it always runs; accepted stays false once any write fails.
    accepted = ini.WriteString("Settings", key, value) && accepted;
    wrote = true;
  };
  std::string chosen;
  if (!moved) {
    const std::string name =
        LanguageFileName(TrimS(ini.ReadString("Settings", "language", "346457453445.ini")));
    // The check uses Leng_FilePath, so a file present only in the shipped folder still counts.
    if (IsFile(Leng_FilePath(name))) {
      if (last == "0") write("language_dir_last", Dir_prog);
      chosen = name;
    }
  }
  if (chosen.empty()) {
    // The version is not recorded: the settings unit has written (or queued)
    // the file whole by now, and a recorded version would name this release
    // in the title after an update.
    chosen = FileName_leng_ByExt(SystemLanguageCode());
    // Fallback order is the locale's file, then a file marked ENG, then the built-in default name,
    // which need not exist yet because Leng_Apply handles a missing file.
    if (chosen.empty()) chosen = FileName_leng_ByExt("ENG");
    if (chosen.empty()) chosen = FileName_leng_default;
    write("language", chosen);
    if (moved) {
      write("language_dir_last", Dir_prog);
      write("Lang_Create_if_not_file", Lang_Create_if_not_file ? "1" : "0");
    }
  }
  // EndUpdate runs unconditionally, so no batched write is left pending.
  const bool stored = ini.EndUpdate() && accepted;
  // FileReadOnly changes only when something was written; a run that wrote nothing keeps the
  // earlier value.
  if (wrote) Info_prog.FileReadOnly = !stored;
  return chosen;
}

// Leng_Apply(<= 0) read the settings' language keys (and chose the file):
// a single window translated later uses the same.
bool g_settings_read = false;

// Ext_leng_0, Ext_leng_1, ... up to the first missing key.
std::vector<std::string> ReadExtList(general_var::TCustomIniFile& ini) {
  std::vector<std::string> out;
  // At most 256 codes are read, and the first gap ends the list: Ext_leng_0 and Ext_leng_2 without
  // Ext_leng_1 give one code.
  for (int i = 0; i < 256; ++i) {
    const std::string v = ini.ReadString("version", "Ext_leng_" + std::to_string(i), kMissing);
    if (v == kMissing) break;
    out.push_back(Leng_Decode(v));
  }
  return out;
}

// For example, -5 gives 0, and 99999 with a limit of 10000 gives 10000.
int32_t Bounded(int32_t v, int32_t hi) { return std::clamp<int32_t>(v, 0, hi); }

// The file read is the default file of the user's own folder, which the
// program creates and completes itself.
bool ReadingOwnDefaultFile() {
  // Both the chosen name and the opened path must match, so a default file read from
  // Dir_leng_shipped is never completed.
  return Lang_Create_if_not_file && g_ini && Info_prog.FileName_leng == FileName_leng_default &&
         g_ini->FileName() == Dir_leng + FileName_leng_default;
}

void LoadTexts() {
  // A default file of the user's folder that lacks entries (an earlier start
  // could not write it whole) is completed: a read-only pass counts them.
  if (!g_completion_checked) {
    // Set before recursing, so the nested call skips this block and performs one plain pass.
    g_completion_checked = true;
    if (Leng_WriteMode == 0 && ReadingOwnDefaultFile()) {
      g_missing = 0;
      // With Leng_WriteMode still 0, Leng_ReadText only counts missing keys; when any are found,
      // the outer pass repeats the load in write mode and writes them.
      LoadTexts();
      if (g_missing > 0) Leng_WriteMode = 1;
    }
  }
  // Restarts from the built-in texts on every call, which discards the inner pass's results and
  // any earlier language; file values then override them.
  language_array_Default();
  g_section = "version";
  // Each default is the current built-in value, and writeIfMissing puts it into the file in write
  // mode.
  Info_prog.ver_leng = Leng_ReadText("ver_leng", Info_prog.version, true);
  Info_prog.nomer_leng = sistem_my::StrToIntDef_MY(Leng_ReadText("nomer_leng", "0", true), 0);
  Info_prog.name_leng = Leng_ReadText("name_leng", "russian", true);
  Info_prog.caption_leng = Leng_ReadText("caption_leng", "Русский", true);
  Info_prog.Ext_leng = ReadExtList(*g_ini);
  // An empty code list counts as one missing key for the completion check.
  g_missing += Info_prog.Ext_leng.empty();
  // The in-memory list becomes RUS only when writing the key succeeds.
  if (Info_prog.Ext_leng.empty() && Leng_WriteMode == 1 &&
      g_ini->WriteString("version", "Ext_leng_0", Leng_Encode("RUS")))
    Info_prog.Ext_leng = {"RUS"};

  g_section = "obshii";
  leng_dll = Leng_ReadText("leng_dll", leng_dll, true);
  // The built-in count is the default, so a file without FileHelps_count keeps every built-in
  // help; a larger count adds entries with empty texts.
  const auto help_count = static_cast<int32_t>(FileHelps.size());
  const int32_t count = sistem_my::StrToIntDef_MY(
      Leng_ReadText("FileHelps_count", std::to_string(help_count), true), help_count);
  FileHelps.resize(static_cast<size_t>(Bounded(count, kMaxFileHelpsCount)));
  for (size_t i = 0; i < FileHelps.size(); ++i) {
    const std::string key = "FileHelps_" + std::to_string(i);
    FileHelps[i].label_caption = Leng_ReadText(key + "_label_caption", FileHelps[i].label_caption, true);
    FileHelps[i].short_file_path =
        Leng_ReadText(key + "_short_file_path", FileHelps[i].short_file_path, true);
  }

  const std::string code = SystemLanguageCode();
  // Dialog defaults are Russian for a Russian or unknown locale and English otherwise; they are
  // written only in write mode.
  LoadShowMyDialogTexts(Leng_WriteMode == 1, code == "RUS" || code.empty());

  g_section = "language_array";
  // The length is taken after language_array_Default, so a missing langarrcount keeps the built-in
  // length; resize then shortens or lengthens the catalogue to the file's count.
  const auto length = static_cast<int32_t>(language_array.size());
  const int32_t wanted =
      sistem_my::StrToIntDef_MY(Leng_ReadText("langarrcount", std::to_string(length), true), length);
  language_array.resize(static_cast<size_t>(Bounded(wanted, kMaxLangArrCount)));
  // The program's own default file was written from the built-in texts of
  // its day: an entry left empty then, which has a text now, is filled.
  const bool own_default = ReadingOwnDefaultFile();
  for (size_t n = 0; n < language_array.size(); ++n) {
    const std::string key = "langarr" + std::to_string(n);
    std::string text = Leng_ReadText(key, language_array[n], true);
    // An empty text counts as missing only in the program's own default file, and only when the
    // built-in entry is not empty.
    if (text.empty() && own_default && !language_array[n].empty()) {
      ++g_missing;
      text = language_array[n];
      if (Leng_WriteMode == 1) g_ini->WriteString(g_section, key, Leng_Encode(text));
    }
    language_array[n] = std::move(text);
  }
}

}  // namespace

// Linear scan in component order, so with duplicate names the first one wins.
int TLengForm::FindComponent(std::string_view name) const {
  const int count = ComponentCount();
  for (int i = 0; i < count; ++i)
    if (ComponentName(i) == name) return i;
  return -1;
}

void Leng_SetApplication(TLengApplication* app) { g_app = app; }
TLengApplication* Leng_Application() { return g_app; }

int64_t Leng_RegisterVirtualForm(std::string name, std::function<std::string()> get_caption,
                                 std::function<void(const std::string&)> set_caption,
                                 std::function<std::string()> get_hint,
                                 std::function<void(const std::string&)> set_hint) {
  auto f = std::make_unique<VirtualForm>();
  f->name = std::move(name);
  f->get_caption = std::move(get_caption);
  f->set_caption = std::move(set_caption);
  f->get_hint = std::move(get_hint);
  f->set_hint = std::move(set_hint);
  // Read before the move; the object's address, and so the handle, is the same once it is inside
  // g_virtual.
  const int64_t handle = f->Handle();
  g_virtual.push_back(std::move(f));
  return handle;
}

void Leng_UnregisterVirtualForm(int64_t handle) {
  // A handle that is not registered removes nothing.
  std::erase_if(g_virtual, [&](const auto& f) { return f->Handle() == handle; });
}

// For example, "a\r\nb" becomes "/a#13b/". Leng_Decode trims before removing the slashes, so
// spaces just inside them survive a round trip.
std::string Leng_Encode(std::string_view text) {
  std::string out = "/";
  for (const char c : text) {
    if (c == '\r') out += "#13";
    else if (c != '\n' && c != '\x1E') out += c;
  }
  out += '/';
  return out;
}

// For example, " /a#13b/ " gives "a\rb". Text without enclosing slashes comes back trimmed, and a
// lone "/" stays as it is.
std::string Leng_Decode(std::string_view text) {
  std::string_view t = sistem_my::Trim(text);
  if (t.size() > 1 && t.front() == '/' && t.back() == '/') t = t.substr(1, t.size() - 2);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    // compare clamps its count at the end of the view, so a short tail such as "#1" is copied
    // unchanged.
    if (t.compare(i, 3, "#13") == 0) {
      out += '\r';
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

std::string Leng_ReadText(const std::string& key, const std::string& Default, bool writeIfMissing) {
  if (!g_ini) return Default;
  const std::string v = g_ini->ReadString(g_section, key, kMissing);
  if (v != kMissing) return Leng_Decode(v);
  // The count follows the same rule as the write below, so g_missing tells how many keys write
  // mode would add.
  if (writeIfMissing || !Default.empty()) ++g_missing;
  if (Leng_WriteMode == 1 && (writeIfMissing || !Default.empty()))
    g_ini->WriteString(g_section, key, Leng_Encode(Default));
  return Default;
}

void names_leng_Find() {
  Info_prog.names_leng.clear();
  // The files of a folder, sorted by name as the system's folder listing
  // gives them.
  const auto list = [](const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path folder = PathFromUtf8(dir);
    // A missing or empty folder gives no names and no error.
    if (dir.empty() || !fs::is_directory(folder, ec)) return names;
    // Stops at the first iteration error or after kMaxLanguageFiles matches; which files are kept
    // then depends on listing order, since sorting comes later.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = sistem_my::PathToUtf8(it->path().filename());
      // Only names longer than four characters that end in ".ini", compared without regard to
      // case, are kept.
      if (name.size() > 4 && sistem_my::SameTextRusLat(std::string_view(name).substr(name.size() - 4), ".ini"))
        names.push_back(name);
      if (names.size() >= kMaxLanguageFiles) break;
    }
    // Compares uppercased names, so "b.ini" sorts after "A.ini".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return sistem_my::UpperCase_RusLat(a) < sistem_my::UpperCase_RusLat(b);
    });
    return names;
  };
  const std::vector<std::string> own = list(Dir_leng);
  for (const std::string& name : own) names_leng_Read(Dir_leng, name);
  // Shipped files after the user's own; a same-named own file hides one.
  for (const std::string& name : list(Dir_leng_shipped)) {
    const bool hidden = std::any_of(own.begin(), own.end(), [&](const std::string& o) {
      return sistem_my::SameTextRusLat(o, name);
    });
    if (!hidden) names_leng_Read(Dir_leng_shipped, name);
  }
}

std::string Leng_FilePath(const std::string& name) {
  // The shipped path is taken only when the user's folder lacks the file, so a user's copy always
  // takes precedence.
  if (!Dir_leng_shipped.empty() && !IsFile(Dir_leng + name) && IsFile(Dir_leng_shipped + name))
    return Dir_leng_shipped + name;
  return Dir_leng + name;
}

std::string Leng_LocaleCode(std::string_view locale_name) {
  const std::string_view language = locale_name.substr(0, locale_name.find_first_of(".@"));
  // Only the part before "." or "@" is tested, so "C.UTF-8" gives "ENG", while "ru_RU.UTF-8" goes
  // to sistem_my.
  if (language.empty() || language == "C" || language == "POSIX") return "ENG";
  return sistem_my::LanguageCodeFromLocaleName(locale_name);
}

void Leng_SetShippedFolder(std::optional<std::string> folder) {
  // languages_unit_Start reads this choice the next time it runs.
  g_shipped_fixed = folder.has_value();
  g_shipped_fixed_folder = folder.value_or(std::string());
}

// Adds one entry to Info_prog.names_leng for a file whose version section has a caption_leng. It
// returns false only for a missing file, and true for a file skipped because it has no caption.
bool names_leng_Read(const std::string& folder, const std::string& file_name) {
  try {
    if (!IsFile(folder + file_name)) return false;
    TMemIniFile ini(folder + file_name);
    Tnames_leng d;
    d.caption_leng = Leng_Decode(ini.ReadString("version", "caption_leng", ""));
    if (d.caption_leng.empty()) return true;
    d.FileName_leng = file_name;
    d.ver_leng = Leng_Decode(ini.ReadString("version", "ver_leng", ""));
    d.name_leng = Leng_Decode(ini.ReadString("version", "name_leng", ""));
    // A missing or non-numeric number reads as -1.
    d.nomer_leng = sistem_my::StrToIntDef_MY(Leng_Decode(ini.ReadString("version", "nomer_leng", "-1")), -1);
    d.Ext_leng = ReadExtList(ini);
    Info_prog.names_leng.push_back(std::move(d));
    return true;
  } catch (...) {
    sistem_my::Caught();
    // After an exception, the result again tells only whether the file exists.
    return IsFile(folder + file_name);
  }
}

// names_leng lists the user's folder first, so when two files claim the same code, the user's file
// wins; codes are compared without regard to case.
std::string FileName_leng_ByExt(std::string_view code) {
  const std::string wanted = sistem_my::UpperCase_RusLat(code);
  for (const Tnames_leng& d : Info_prog.names_leng)
    for (const std::string& ext : d.Ext_leng)
      if (sistem_my::UpperCase_RusLat(ext) == wanted) return d.FileName_leng;
  return {};
}

void IgnorComponents_Select(const std::string& window_name) { g_form = window_name; }

void IgnorComponents_Default(const std::string& window_name) {
  // A group that already carries the window's name stops this, so the built-in exclusions are
  // added at most once, and only for Form_main.
  for (const auto& group : IgnorComponents)
    if (!group.empty() && group[0].Name == window_name) return;
  if (window_name != "Form_main") return;
  // Saved and restored because IgnorComponents_Add writes to the group of g_form.
  const std::string saved = g_form;
  g_form = window_name;
  IgnorComponents_Add("Button_FiltrWvisible", true);
  IgnorComponents_Add("ComboBox_ADCTYP_Model", true);
  g_form = saved;
}

void IgnorComponents_Add(const std::string& component_name, bool whole) {
  // A new group starts whenever the last group belongs to another window: adding for A, then B,
  // then A again creates a second A group, which Find still searches.
  if (IgnorComponents.empty() || IgnorComponents.back().empty() ||
      IgnorComponents.back()[0].Name != g_form)
    IgnorComponents.push_back({TIgnorComponents{g_form, {}}});
  TIgnorComponents e;
  (whole ? e.Name : e.Items) = component_name;
  IgnorComponents.back().push_back(std::move(e));
}

bool IgnorComponents_Find(const std::string& component_name, bool whole) {
  for (const auto& group : IgnorComponents) {
    if (group.empty() || group[0].Name != g_form) continue;
    // Starts at 1 to skip the element that holds the window's name.
    for (size_t i = 1; i < group.size(); ++i)
      if ((whole ? group[i].Name : group[i].Items) == component_name) return true;
  }
  return false;
}

void LoadShowMyDialogTexts(bool WriteDefaults, bool Russian) {
  static const char* const kKeys[17] = {
      "Warning", "Error", "Information", "Confirmation", "Custom", "mbYes", "mbNo", "mbOK", "mbCancel",
      "mbAbort", "mbRetry", "mbIgnore", "mbAll", "mbNoToAll", "mbYesToAll", "mbHelp", "mbClose"};
  static const char* const kRussian[17] = {
      "/Предупреждение/", "/Ошибка/", "/Информация/", "/Подтверждение/", "/Custom/", "/Да/", "/Нет/",
      "/ОК/", "/Отменить/", "/Отказ/", "/Повторить/", "/Игнорировать/", "/Все/", "/Нет Ко Всем/",
      "/Да Ко Всем/", "/Помощь/", "/Закрыть/"};
  static const char* const kEnglish[17] = {
      "/Warning/", "/Error/", "/Information/", "/Confirmation/", "/Custom/", "/Yes/", "/No/", "/OK/",
      "/Cancel/", "/Abort/", "/Retry/", "/Ignore/", "/All/", "/No To All/", "/YesToAll/", "/Help/",
      "/Close/"};
  const char* const* defaults = Russian ? kRussian : kEnglish;
  std::string t[17];
  // The defaults are stored encoded like file values, so they are decoded here.
  for (int i = 0; i < 17; ++i) t[i] = Leng_Decode(defaults[i]);
  try {
    if (g_ini) {
      const std::string S = "ShowMyDialog";
      // Only Warning is probed: when it is absent, all 17 defaults are written in write mode;
      // otherwise each key falls back to its own default.
      const bool missing = Leng_Decode(g_ini->ReadString(S, "Warning", kDialogMissing)) == kDialogMissing;
      g_missing += missing;
      if (missing && WriteDefaults)
        for (int i = 0; i < 17; ++i) g_ini->WriteString(S, kKeys[i], defaults[i]);
      for (int i = 0; i < 17; ++i) t[i] = Leng_Decode(g_ini->ReadString(S, kKeys[i], defaults[i]));
    }
  } catch (...) {
    sistem_my::Caught();
    // Keep the texts read so far.
  }
  try {
    sistem_my::SetMyDialogCaptions(t[0], t[1], t[2], t[3], t[4]);
    sistem_my::SetMyDialogButtons(t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14],
                                  t[15], t[16]);
  } catch (...) {
    sistem_my::Caught();
  }
}

void Leng_ApplyForm(TLengForm& form) {
  const std::string name = form.Name();
  // A window without a name has no section and is skipped.
  if (name.empty()) return;
  const bool main = form.IsMainForm();
  const bool skin = HasSkinComponents(form);
  if (main) {
    // The stored title excludes the version, which is appended again on each call.
    g_section = "Application";
    const std::string title = Leng_ReadText("Application_Title", WithoutVersion(AppTitle()), true);
    const std::string full = title + VersionSuffix();
    if (g_app) g_app->SetTitle(full);
    else Application_Title = full;
  }
  // Reads go to the window's section, and exclusions to its group.
  g_section = name;
  g_form = name;
  IgnorComponents_Default(name);
  // A window is left untranslated when its own name is listed as a whole exclusion.
  if (!IgnorComponents_Find(name, true)) {
    // A skinned main window receives its version later in Leng_MainFormTitle, so its caption is
    // read as it is.
    if (main && !skin) {
      form.SetCaption(Leng_ReadText(name + "_Caption", WithoutVersion(form.Caption()), true) +
                      VersionSuffix());
    } else {
      form.SetCaption(Leng_ReadText(name + "_Caption", form.Caption(), true));
    }
    form.SetHint(Leng_ReadText(name + "_Hint", form.Hint(), true));
  }
  const int count = form.ComponentCount();
  for (int i = 0; i < count; ++i) {
    const TLengKind kind = form.ComponentKind(i);
    const std::string c = form.ComponentName(i);
    if (kind == TLengKind::None || c.empty() || IgnorComponents_Find(c, true)) continue;
    switch (kind) {
      case TLengKind::MenuItem:
      case TLengKind::Caption:
        form.SetComponentCaption(i, Leng_ReadText(c + "_Caption", form.ComponentCaption(i), true));
        // writeIfMissing is false, so the hint key is written only when the current hint is not
        // empty.
        form.SetComponentHint(i, Leng_ReadText(c + "_Hint", form.ComponentHint(i), false));
        break;
      case TLengKind::Edit:
        // The key is written when missing if the component shows hints, or when its hint is not
        // empty.
        form.SetComponentHint(i, Leng_ReadText(c + "_Hint", form.ComponentHint(i), form.ComponentShowHint(i)));
        break;
      case TLengKind::Hint:
        form.SetComponentHint(i, Leng_ReadText(c + "_Hint", form.ComponentHint(i), false));
        break;
      case TLengKind::ComboBox: {
        // The index is saved first because replacing item texts can change the selection; it is
        // restored only when it changed.
        const int index = form.ItemIndex(i);
        if (!IgnorComponents_Find(c, false)) {
          const int items = form.ItemCount(i);
          for (int j = 0; j < items; ++j)
            form.SetItemText(i, j, Leng_ReadText(c + "_Items" + std::to_string(j), form.ItemText(i, j), true));
        }
        form.SetComponentHint(i, Leng_ReadText(c + "_Hint", form.ComponentHint(i), false));
        // The text a list shows while no item is selected, when it has one.
        form.SetComponentCaption(i, Leng_ReadText(c + "_Caption", form.ComponentCaption(i), false));
        if (form.ItemIndex(i) != index) form.SetItemIndex(i, index);
        break;
      }
      case TLengKind::None:
        break;
    }
  }
}

void Leng_MainFormTitle(int64_t Target) {
  // Acts only for Target 0 with a UI layer, and updates only the first main window found.
  if (Target != 0 || !g_app) return;
  for (const auto& form : g_app->Forms()) {
    if (!form->IsMainForm()) continue;
    std::string suffix;
    const int button = form->FindComponent("Button_config_set_visible");
    if (button >= 0 && form->ComponentVisible(button)) suffix = " " + language_text(100);
    const int combo = form->FindComponent("ComboBox_ADCTYP_Model");
    if (combo >= 0) {
      const int index = form->ItemIndex(combo);
      const int items = form->ItemCount(combo);
      // Items take entries 400, 401 and so on by position; items past the end of the catalogue get
      // empty texts.
      for (int j = 0; j < items; ++j) form->SetItemText(combo, j, language_text(400 + j));
      if (form->ItemIndex(combo) != index) form->SetItemIndex(combo, index);
    }
    if (HasSkinComponents(*form)) {
      // With an active skin, the caption moves into the title bar items and the window caption is
      // cleared.
      if (form->SkinActive()) {
        form->SetTitleBarItems(form->Caption() + suffix, VersionSuffix());
        form->SetCaption("");
      } else {
        form->SetCaption(form->Caption() + suffix + VersionSuffix());
      }
    } else if (!suffix.empty()) {
      // Without a title bar the version is already in the caption: the
      // suffix goes in front of it.
      form->SetCaption(WithoutVersion(form->Caption()) + suffix + VersionSuffix());
    }
    return;
  }
}

void Leng_Apply(int64_t Target) {
  try {
    // Only Target <= 0 chooses the language, which may write the settings file.
    const std::string chosen = Target <= 0 ? ChooseLanguage() : std::string();
    if (Target <= 0 || !g_settings_read) {
      TMemIniFile settings(Dir_prog + FileName_Parametrs);
      Info_prog.version = TrimS(settings.ReadString("Settings", "version", Info_prog.version));
      Info_prog.FileName_leng =
          Target <= 0 ? chosen
                      : LanguageFileName(TrimS(settings.ReadString("Settings", "language", FileName_leng_default)));
      Lang_Create_if_not_file =
          settings.ReadBool("Settings", "Lang_Create_if_not_file", Lang_Create_if_not_file);
      // After a single-window call this stays false, so the next such call reads the settings
      // again.
      g_settings_read = Target <= 0;
    }
    std::error_code ec;
    if (Lang_Create_if_not_file && !fs::exists(PathFromUtf8(Dir_leng), ec))
      fs::create_directory(PathFromUtf8(Dir_leng), ec);
    // A missing file falls back to the default name.
    if (!IsFile(Leng_FilePath(Info_prog.FileName_leng))) {
      Info_prog.FileName_leng = FileName_leng_default;
      if (Lang_Create_if_not_file) {
        // A shipped default file is used as it is: only a file of the
        // user's own folder is created and completed.
        const std::string own = Dir_leng + FileName_leng_default;
        const bool shipped = Leng_FilePath(FileName_leng_default) != own;
        if (!shipped) sistem_my::CreateFile_Unicode(own);
        // Write mode is decided once per run: 1 when the user's own default file now exists, 0 for
        // a shipped default or a failed create.
        if (Leng_WriteMode == -1) Leng_WriteMode = !shipped && IsFile(own) ? 1 : 0;
      }
    }
    // Any path that did not decide write mode leaves it read only.
    if (Leng_WriteMode == -1) Leng_WriteMode = 0;
    const std::string leng_path = Leng_FilePath(Info_prog.FileName_leng);
    // Only a file in the user's folder is saved back; a shipped file is never written, even in
    // write mode.
    const bool leng_own = leng_path == Dir_leng + Info_prog.FileName_leng;
    g_ini = std::make_unique<TMemIniFile>(leng_path);
    if (Target <= 0) {
      try {
        LoadTexts();
      } catch (...) {
        sistem_my::Caught();
        // Keep what was loaded.
      }
    }
    // Target -1 loads texts without touching windows; a positive target skips LoadTexts and uses
    // the catalogue already in memory.
    if (Target >= 0) {
      for (const auto& form : AllForms()) {
        if (Target == 0 || form->Handle() == Target) {
          try {
            Leng_ApplyForm(*form);
          } catch (...) {
            sistem_my::Caught();
          }
        }
      }
    }
    // Saved once, after all reads and writes.
    if (Leng_WriteMode == 1 && leng_own) g_ini->UpdateFile();
    Leng_MainFormTitle(Target);
  } catch (...) {
    sistem_my::Caught();
    // Texts already applied stay.
  }
  // Closed on every path, including after an exception.
  g_ini.reset();
}

void languages_unit_Start() {
  // Reset before the version is set, so nothing from an earlier run survives.
  Info_prog = TInfo_prog{};
  Info_prog.version = kBuiltInVersion;
  if (Dir_prog.empty()) Dir_prog = general_var::ProgramFileFolder();
  // Built from Dir_prog, so Dir_prog must be set first.
  Dir_leng = Dir_prog + "language" + static_cast<char>(fs::path::preferred_separator);
  Dir_leng_shipped =
      g_shipped_fixed ? g_shipped_fixed_folder : general_var::ShippedLanguageFolder(general_var::ProgramFileFolder());
  std::error_code ec;
  // When both names lead to one folder, the shipped folder is dropped, so each file is listed once
  // and is treated as the user's own.
  if (!Dir_leng_shipped.empty() && fs::equivalent(PathFromUtf8(Dir_leng_shipped), PathFromUtf8(Dir_leng), ec))
    Dir_leng_shipped.clear();
  FileName_leng_default = "language_RUS.ini";
  FileName_Parametrs = "Parametrs.ini";
  if (Application_Title.empty()) Application_Title = general_var::ProgramFileTitle();
  IgnorComponents.clear();
  // Loads texts only; windows are translated later with Leng_Apply(0) or with a handle.
  Leng_Apply(-1);
}

void languages_unit_Stop() {
  // The settings unit stops with this one (both programs end here while
  // their save-failure report still listens).
  general_var::general_var_Stop();
  g_settings_read = false;
  IgnorComponents.clear();
  Info_prog = TInfo_prog{};
  language_array.clear();
  FileHelps.clear();
  leng_dll.clear();
  g_virtual.clear();
  g_ini.reset();
  // These resets let a later languages_unit_Start decide write mode and completion afresh.
  Leng_WriteMode = -1;
  g_completion_checked = false;
  Lang_Create_if_not_file = true;
  sistem_my::ShowMyDialog_Clear();
}

}  // namespace languages_unit
