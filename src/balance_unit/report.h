#pragma once
// The one-page report of a trial: device, date, condition, the
// statokinesigram with the 95 % ellipse, the measures with their units and
// how they were obtained. Written as PDF (Qt's PDF writer) and as PNG.
#include <string>

class QByteArray;
class QFont;
class QPainter;
class QString;

namespace balance_unit {

struct TTrial;

// An A4 page in points.
constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;

// The reports' font (Liberation Sans) at a pixel size.
QFont Font(double pixels, bool bold = false);
// Draws a text wrapped into the page's width between its margins from `y`;
// returns the y below it.
double Paragraph(QPainter& p, double y, const QString& text, const QFont& font);

// Paints the report onto a page of kPageWidth x kPageHeight logical units.
void PaintReport(QPainter& painter, const TTrial& trial);

// The report as a PDF document (Qt's PDF writer); false when it cannot be
// made.
bool ReportPdf(const TTrial& trial, QByteArray& bytes);
// The report as a PNG image, 150 dots per inch.
bool ReportPng(const TTrial& trial, QByteArray& bytes);

}  // namespace balance_unit
