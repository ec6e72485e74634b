#include "clinic/store.h"

#include <cstdlib>
#include <filesystem>

#include "general_var/general_var.h"
#include "general_var/settings_folder.h"
#include "sistem_my/sistem_my.h"

namespace clinic {

namespace fs = std::filesystem;

// ---- codes and folders ----------------------------------------------------------------

CodeFault SubjectCodeFault(std::string_view code) {
  if (code.empty()) return CodeFault::kEmpty;
  if (code.size() > 40) return CodeFault::kTooLong;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return CodeFault::kCharacters;
  }
  if (code.front() == '-' || code.front() == '.') return CodeFault::kStart;
  return CodeFault::kNone;
}

bool ValidSubjectCode(std::string_view code, std::string* why) {
  const char* text = nullptr;
  switch (SubjectCodeFault(code)) {
    case CodeFault::kNone: return true;
    case CodeFault::kEmpty: text = "the subject code is empty"; break;
    case CodeFault::kTooLong: text = "the subject code is longer than 40 characters"; break;
    case CodeFault::kCharacters: text = "a subject code holds only letters A-Z, digits, '-', '_' and '.'"; break;
    case CodeFault::kStart: text = "a subject code starts with a letter, a digit or '_'"; break;
  }
  if (why != nullptr) *why = text;
  return false;
}

bool ValidSubjectFields(const Subject& s, std::string* why) {
  const auto no = [&](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (s.birth_year != 0 && (s.birth_year < 1900 || s.birth_year > 2100)) return no("year of birth must be 1900-2100");
  if (!s.sex.empty() && s.sex != "female" && s.sex != "male" && s.sex != "other") {
    return no("sex must be female, male or other");
  }
  if (s.height_cm != 0 && !(s.height_cm >= 40 && s.height_cm <= 250)) return no("height must be 40-250 cm");
  if (s.mass_kg != 0 && !(s.mass_kg >= 10 && s.mass_kg <= 400)) return no("body mass must be 10-400 kg");
  return true;
}

DataFolderInput DataFolderInputOf(const std::string& option) {
  DataFolderInput in;
  in.option = option;
  const general_var::TSettingsFolderInput s = general_var::SettingsFolderInput(0, nullptr);
  in.home = s.home;
#ifdef _WIN32
  in.windows = true;
  if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA")) in.localappdata = sistem_my::PathToUtf8(fs::path(v));
#else
  if (const char* v = std::getenv("XDG_DATA_HOME")) in.xdg_data_home = v;
#endif
  return in;
}

std::string ChooseDataFolder(const DataFolderInput& in) {
  if (!in.option.empty()) return in.option;
  if (in.windows) {
    if (!in.localappdata.empty()) return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(in.localappdata) / "plateconf");
    return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(in.home) / "AppData" / "Local" / "plateconf");
  }
  if (!in.xdg_data_home.empty() && in.xdg_data_home.front() == '/') return in.xdg_data_home + "/plateconf";
  return in.home + "/.local/share/plateconf";
}

std::string ShippedProtocolFolder(const std::string& program_folder) {
  const fs::path folder = sistem_my::PathFromUtf8(program_folder).lexically_normal();
  const fs::path bin = folder.has_filename() ? folder : folder.parent_path();
  std::error_code ec;
  const fs::path installed = bin.parent_path() / "share" / "plateconf" / "protocols";
  if (bin.filename() == "bin" && fs::is_directory(installed, ec)) return sistem_my::PathToUtf8(installed);
  const fs::path beside = bin / "protocols";
  if (fs::is_directory(beside, ec)) return sistem_my::PathToUtf8(beside);
  return {};
}

std::vector<std::string> ProtocolFolders(const std::string& data_dir) {
  return {ShippedProtocolFolder(general_var::ProgramFileFolder()),
          sistem_my::PathToUtf8(sistem_my::PathFromUtf8(data_dir) / "protocols")};
}

// ---- the store over its engine ---------------------------------------------------------

std::string Store::Path(std::string_view relative) const {
  return sistem_my::PathToUtf8(sistem_my::PathFromUtf8(dir_) / sistem_my::PathFromUtf8(relative));
}

std::unique_ptr<Store> Store::Open(const std::string& data_dir, std::string& error, StoreError* why) {
  return OpenSqliteStore(data_dir, error, why);
}

std::vector<CheckProblem> Store::Check(std::string& error) {
  std::vector<IndexedTrial> indexed;
  if (!IndexedTrials(indexed, error)) return {};
  return CheckTrialFiles(dir_, indexed);
}

bool Store::ReadTrial(const TrialRow& trial, std::vector<balance::Sample>& samples, TrialConditions& conditions,
                      std::string& error) const {
  return ReadTrialFiles(dir_, trial.csv, samples, conditions, error);
}

bool Store::Rebuild(const std::string& data_dir, RebuildReport& report, std::string& error) {
  report = RebuildReport();
  StoreError why = StoreError::kNone;
  std::unique_ptr<Store> s = Open(data_dir, error, &why);
  if (!s && why == StoreError::kDamaged) {
    if (!MoveSqliteIndexAside(data_dir, report.moved_aside, error)) return false;
    s = Open(data_dir, error, &why);
  }
  if (!s) return false;
  const std::vector<TreeSubject> tree = ReadTrialTree(data_dir, report.problems);
  return s->ReplaceIndex(tree, report, error);
}

}  // namespace clinic
