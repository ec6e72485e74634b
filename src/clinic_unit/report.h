#pragma once
// The session report: subject, protocol, conditions, every attempt's
// measures, the protocol's summary, a statokinesigram (or the
// limits-of-stability polygon) per condition and the trend of the main
// measures against earlier sessions with the MDC band. Pages of A4 as PDF,
// and the same pages one below the other as one PNG.
#include <functional>
#include <string>
#include <vector>

#include "clinic/report_data.h"

class QPainter;

namespace clinic_unit {

// The report's pages; each paints onto a page of balance_unit::kPageWidth x
// kPageHeight logical units.
std::vector<std::function<void(QPainter&)>> ReportPages(const clinic::ReportData& data);

bool WriteSessionReportPdf(const clinic::ReportData& data, const std::string& path, std::string& error);
// 110 dots per inch.
bool WriteSessionReportPng(const clinic::ReportData& data, const std::string& path, std::string& error);

}  // namespace clinic_unit
