// Arbitrary bytes as an INI file: read keys, write keys back, and check that
// the written bytes read back with the new values and the untouched bytes kept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "general_var/ini_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using general_var::TIniDocument;
  const std::string input(reinterpret_cast<const char*>(data), size);
  TIniDocument doc;
  doc.SetStripQuotes(size % 2 == 0);
  const bool loaded = doc.Load(input);
  if (loaded) Check(doc.Bytes() == input);  // nothing changed: every byte kept
  (void)doc.Find("Settings", "language");
  (void)doc.Find("language_array", "langarr114");
  for (const std::string& section : doc.Sections())
    for (const std::string& key : doc.Keys(section)) (void)doc.Find(section, key);

  const auto set1 = doc.Set("Settings", "SENSX", "55,5");
  const auto set2 = doc.Set("Новый раздел", "ключ", "значение\r\n[x]");
  const std::string bytes = doc.Bytes();
  TIniDocument again;
  again.SetStripQuotes(size % 2 == 0);
  Check(again.Load(bytes) || !loaded);
  if (loaded && set1 != TIniDocument::SetResult::Failed)
    Check(again.Find("Settings", "SENSX") == doc.Find("Settings", "SENSX"));
  if (loaded && set2 != TIniDocument::SetResult::Failed &&
      again.Encoding() != general_var::TIniEncoding::Ansi1251)
    Check(again.Find("Новый раздел", "ключ").value_or("") == "значение[x]");
  return 0;
}
