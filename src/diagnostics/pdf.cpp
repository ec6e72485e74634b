/*
 * Builds a one-page PDF as a byte string by hand. The title and at most 70 lines become one text
 * content stream. Six numbered objects are appended in order: catalog, page tree, page, two
 * standard fonts and the stream. Their byte offsets, recorded as they are appended, form the
 * cross-reference table that the trailer points to. Literal escapes each line and cuts it at 110
 * characters, and WritePdf only passes the finished bytes to the output file writer.
 */
#include "diagnostics/pdf.h"

#include <cstdio>

#include "sistem_my/output_file.h"

namespace diagnostics {
namespace {

constexpr int kPageW = 595;  // A4 in points
constexpr int kPageH = 842;
constexpr size_t kMaxLines = 70;
constexpr size_t kMaxChars = 110;

// A PDF string literal of printable ASCII.
std::string Literal(const std::string& s) {
  std::string out = "(";
  size_t chars = 0;
  for (size_t i = 0; i < s.size() && chars < kMaxChars; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Continuation bytes are skipped, so a multi-byte UTF-8 character counts as one character and
    // comes out as a single '?' from its lead byte.
    if ((c & 0xC0) == 0x80) continue;  // rest of a UTF-8 sequence
    ++chars;
    // These three would end or break the literal, so each gets a backslash, yet still counts as
    // one character toward kMaxChars.
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += '?';
    }
  }
  return out + ")";
}

}  // namespace

std::string PdfDocument(const std::string& title, const std::vector<std::string>& lines) {
  // The title starts 50 points from the left and 60 points below the top edge, at y 782.
  std::string content = "BT\n/F1 14 Tf\n50 " + std::to_string(kPageH - 60) + " Td\n" + Literal(title) + " Tj\n";
  content += "/F2 8 Tf\n11 TL\n0 -24 Td\n";
  for (size_t i = 0; i < lines.size() && i < kMaxLines; ++i) content += Literal(lines[i]) + " Tj T*\n";
  content += "ET\n";

  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageW) + " " + std::to_string(kPageH) +
          "] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  // The second comment line holds bytes above 127, which marks the file as binary to readers and
  // transfer tools.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so its xref entry points at the "N 0 obj"
    // line. Object numbers follow vector order, which the "2 0 R"…"6 0 R" references above rely
    // on.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // Entry 0 is the free-list head the format requires, hence a count of objects plus one.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t off : offsets) {
    char buf[24];
    // Each xref entry must be exactly 20 bytes: a ten-digit offset, a five-digit generation, 'n'
    // and a two-byte line end.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    pdf += buf;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

bool WritePdf(const std::string& path, const std::string& title, const std::vector<std::string>& lines,
              std::string& error) {
  return sistem_my::WriteOutputFile(path, PdfDocument(title, lines), error);
}

}  // namespace diagnostics
