/*
 * Holds the active text catalogue, the help-file list and the language file name, fills them with
 * built-in Russian texts, and looks texts up by number. language_text falls back to the built-in
 * texts for numbers in the added range that a shorter, older catalogue lacks, and returns an empty
 * string for anything else out of range.
 */
#include "languages_unit/language_array.h"

#include <utility>

namespace languages_unit {

std::vector<std::string> language_array;
std::vector<TFileHelps> FileHelps;
std::string leng_dll;

namespace {

// Pairs of catalogue number and text, with gaps; numbers left out stay empty strings. Every number
// must be below language_array_DefaultCount, since both fills below index by it without a check.
const std::pair<int, const char*> kBuiltIn[] = {
    // window title
    {49, "v"},
    {100, "с конфигурацией"},
    // placeholders
    {101, "-------"},
    {102, "---"},
    {103, "Джойстик"},
    {104, "KVAD №"},
    {105, "Джойстик"},
    // device information
    {106, " ver: "},
    {107, "; rev: "},
    {108, "; "},
    {109, "MinX: "},
    {110, "MaxX: "},
    {111, "MinY: "},
    {112, "MaxY: "},
    // device list
    {113, "Устройства"},
    {114, "не подключено"},
    {115, "; от: "},
    {116, "; конфиг: "},
    {117, "Режим работы АЦП"},
    {118, "биполярный"},
    {119, "полярный"},
    {122, "Режим установки датчиков"},
    {123, "прямое"},
    {124, "инверсное"},
    {127, "Количество диапазонов"},
    {128, "1"},
    {129, "2"},
    {130, "3"},
    {131, "4"},
    {135, "Не удалось выполнить команду"},
    // live display glyphs
    {136, "WXY"},
    {137, "W"},
    {138, "⇅"},
    {139, "><"},
    {140, "‾‾‾‾‾‾"},
    {141, ">0<"},
    {142, "???"},
    {143, "‾‾‾‾‾‾‾"},
    {144, "_____"},
    {145, "____"},
    {146, "№"},
    {147, "KVAD"},
    {148, "ToviKEY"},
    {149, "Bridge"},
    {158, " "},
    // charts window
    {200, "Данные с датчиков"},
    {201, "АЦП1"},
    {202, "АЦП2"},
    {203, "АЦП3"},
    {204, "АЦП4"},
    {205, "Нагрузка, кг"},
    {206, "Вес"},
    {207, "Вес 2"},
    {208, "X, Y, мм"},
    {209, "X"},
    {210, "Y"},
    // results of configuration commands
    {394, "Передано"},
    {395, "Установленно"},
    {396, "Не удалось установить: "},
    {397, "Не удалось получить подтверждения выполнения команды"},
    {398, "старая прошивка"},
    {399, "Модель"},
    // platform models: number, blanks to the fourth position, name, size
    {400, "0  Не определена"},
    {401, "1  Платформа А (310 × 300)"},
    {402, "2  Платформа Б (410 × 315)"},
    {403, "3  Платформа В (400 × 500)"},
    {404, "4  Платформа Г (500 × 500)"},
    {405, "5  Платформа Д (1100 × 1200)"},
    {406, "6  Платформа Е (2200 × 900)"},
    {407, "7  Платформа Ж (500 × 810)"},
    {408, "8  Платформа З (310 × 300)"},
    {409, "9  Тренажёр А (310 × 300)"},
    {410, "10 Тренажёр Б (310 × 300)"},
    {411, "11 Тренажёр В (410 × 315)"},
    {412, "12 Тренажёр Г (400 × 500)"},
    {413, "13 Тренажёр Д"},
    {414, "14 Тренажёр Е (410 × 315)"},
    {415, "15 Тренажёр Ж (400 × 500)"},
    {416, "16 Тренажёр З (500 × 500)"},
    {417, "17 Тренажёр И (310 × 300)"},
    {418, "18 Тренажёр К (410 × 315)"},
    {419, "19 Тренажёр Л (400 × 500)"},
    {420, "20 Тренажёр М (500 × 500)"},
    {421, "21 Тренажёр Н (310 × 300)"},
    {422, "22 Тренажёр О (410 × 315)"},
    {423, "23 Тренажёр П (400 × 500)"},
    {424, "24 Тренажёр Р (500 × 500)"},
    // radio pairing
    {450, "Ошибка"},
    {451, "Не удалось связать устройства. Проверьте что они включены, находятся рядом друг с "
          "другом и к устройству не подключена стабилоплатформа."},
    {452, "Устройства связаны между собой. Подключите стабилоплатформу к устройству."},
    {453, "Возможно не удалось связать устройства, рекомендуется повторить операцию."},
    {454, "нет ответа"},
    {455, "Был установлен первый канал вместо указанного. Возможно вы указали номер канала вне "
          "допустимого диапазона (1-14) изменений."},
    // installation and settings folders (600-649)
    {600, "Не удалось сохранить "},
    {601, ": "},
    // hardening (650-699)
    // balance analysis (700-799)
    // diagnostics (800-899)
};

// Returned by reference for missing numbers, so it has to live as long as the program.
const std::string kEmpty;

}  // namespace

void language_array_Default() {
  // assign drops whatever an earlier load put there; the catalogue always ends with exactly
  // language_array_DefaultCount entries.
  language_array.assign(language_array_DefaultCount, std::string());
  for (const auto& [n, text] : kBuiltIn) language_array[static_cast<size_t>(n)] = text;
  // Replaces any help list and language file name that an earlier load set.
  FileHelps = {TFileHelps{"Руководство", "help\\RUS\\manual_rus.pdf"}};
  leng_dll = "Russian.frc";
}

const std::string& language_text(int n) {
  if (n < 0) return kEmpty;
  // A number inside the catalogue returns its entry even when that entry is empty; the built-in
  // text is used only past the end.
  if (static_cast<size_t>(n) < language_array.size()) return language_array[static_cast<size_t>(n)];
  // A language file written before the catalogue grew keeps its old length;
  // the later entries then come from the built-in texts.
  if (n >= language_array_FirstAddedEntry && n < language_array_DefaultCount) {
    // Built once on first use and kept apart from language_array, so a later load that shortens or
    // replaces the catalogue does not change these fallback texts; the language runs this
    // initialisation only once even with several threads.
    static const std::vector<std::string> built_in = [] {
      std::vector<std::string> all(language_array_DefaultCount);
      for (const auto& [k, text] : kBuiltIn) all[static_cast<size_t>(k)] = text;
      return all;
    }();
    // Example: with a 500-entry catalogue, n = 600 lies past its end; if 600 falls in the added
    // range, the built-in text for 600 comes back.
    return built_in[static_cast<size_t>(n)];
  }
  // Numbers past the catalogue and outside the added range, including any at or beyond
  // language_array_DefaultCount, give the empty string.
  return kEmpty;
}

}  // namespace languages_unit
