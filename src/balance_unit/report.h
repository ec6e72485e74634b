#pragma once
// The one-page report of a trial: device, date, condition, the
// statokinesigram with the 95 % ellipse, the measures with their units and
// how they were obtained. Written as PDF (Qt's PDF writer) and as PNG.
#include <string>

class QPainter;

namespace balance_unit {

struct TTrial;

// An A4 page in points.
constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;

// Paints the report onto a page of kPageWidth x kPageHeight logical units.
void PaintReport(QPainter& painter, const TTrial& trial);

// False with a message naming the file when it cannot be written.
bool WriteReportPdf(const TTrial& trial, const std::string& path, std::string& error);
// 150 dots per inch.
bool WriteReportPng(const TTrial& trial, const std::string& path, std::string& error);

}  // namespace balance_unit
