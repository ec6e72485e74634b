#pragma once
// The session report. Page 1 is the summary a colleague reads in a minute:
// subject, date, operator, protocol, each condition's main measures with
// their MDC and verdict, quality flags in words, skipped conditions,
// remarks and the comment, and how to read the measures. Then the details
// (every attempt's measures, the analysis), every attempt's statokinesigram
// in a grid (a limits-of-stability attempt: its polygon per direction with
// a scale), and the trend of the main measures against earlier sessions
// with the MDC band. The subject code and the page number on every page.
// Pages of A4 as PDF, and the same pages one below the other as one PNG.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clinic/report_data.h"

class QPainter;

namespace clinic_unit {

// What the report shows besides the store's data.
struct ReportExtras {
  QString operator_name;
  QString comment;
  // The protocol as loaded today: its words in other languages for a
  // session whose stored file has none.
  std::optional<clinic::Protocol> texts_of;
  // Every kept attempt, analysed again from its files (GatherAttempts).
  std::vector<clinic::ReportCondition> attempts;
};

// Every attempt in the results (done or kept) re-read and analysed; an attempt
// whose files cannot be read is named in `problems`.
std::vector<clinic::ReportCondition> GatherAttempts(clinic::Store& store, const clinic::ReportData& data,
                                                    std::vector<std::string>* problems = nullptr);

// The report's pages; each paints onto a page of balance_unit::kPageWidth x
// kPageHeight logical units.
// A trend's value axis from the lowest and highest value it shows: a margin
// around them, a flat series (one session) spread over distinct values, and
// no part below 0 for a measure with no negative value.
void TrendAxisRange(const clinic::HistorySeries& h, double& lo, double& hi);

std::vector<std::function<void(QPainter&)>> ReportPages(const clinic::ReportData& data, const ReportExtras& extras = {});

bool WriteSessionReportPdf(const clinic::ReportData& data, const std::string& path, std::string& error,
                           const ReportExtras& extras = {});
// 110 dots per inch.
bool WriteSessionReportPng(const clinic::ReportData& data, const std::string& path, std::string& error,
                           const ReportExtras& extras = {});

}  // namespace clinic_unit
