#pragma once
// A minimal one-page PDF 1.4 (A4) of text lines: a title in Helvetica-Bold,
// the lines in Courier (so tables keep their columns). Characters outside
// printable ASCII are written as '?'. Standard fonts only; nothing embedded.
#include <string>
#include <vector>

namespace diagnostics {

// The document's bytes.
std::string PdfDocument(const std::string& title, const std::vector<std::string>& lines);
// Writes it to a file (UTF-8 name). False with a one-line reason.
bool WritePdf(const std::string& path, const std::string& title, const std::vector<std::string>& lines,
              std::string& error);

}  // namespace diagnostics
