#pragma once
// The numbered catalogue of texts built in code. Entry N is stored as
// langarrN in a language file; code reads the entry when it needs the text.
// Model sizes in entries 401..424 are written with the sign "×" (U+00D7).
#include <cstdint>
#include <string>
#include <vector>

namespace languages_unit {

// Built-in length of the catalogue.
inline constexpr int language_array_DefaultCount = 1800;
// Entries from here on were added after the first 500; a shorter catalogue
// read from a language file falls back to their built-in texts.
inline constexpr int language_array_FirstAddedEntry = 600;

extern std::vector<std::string> language_array;

// One help document of a language file.
struct TFileHelps {
  std::string label_caption;
  std::string short_file_path;  // relative to the program folder
};
extern std::vector<TFileHelps> FileHelps;
// Name of a language resource file; carried in the file format only.
extern std::string leng_dll;

// language_array_DefaultCount entries with the built-in Russian texts; also restores FileHelps and
// leng_dll.
void language_array_Default();

// Entry n, or the empty text when n is outside the catalogue.
const std::string& language_text(int n);

}  // namespace languages_unit
