#pragma once
// A subject's history: per protocol, condition and measure, every session's
// attempts, their mean, the noise (SEM, MDC95) from the subject's own
// repeated attempts and, from the second session on, the change from the
// session before and whether it is larger than the MDC (real) or not
// (within noise). The window, its report and kvadctl all use this.
#include <string>
#include <vector>

#include "clinic/measures.h"
#include "clinic/store.h"

namespace clinic {

struct HistoryPoint {
  SessionRow session;
  std::vector<double> values;  // the done attempts
  double mean = 0;             // NaN without a value
  double change = 0;           // from the session before; NaN for the first
  // The noise as known at this session: from it and the sessions before,
  // so a later session never changes an earlier verdict.
  Noise noise;
  Change verdict = Change::kUnknown;  // the change judged by that noise
};

struct HistorySeries {
  std::string protocol;
  std::string condition;
  std::string measure;
  Noise noise;  // from every session: the latest point's
  std::vector<HistoryPoint> points;  // oldest first
};

// The series of the subject's sessions. An empty measure takes each
// protocol's main measures (from the protocol as its latest session ran);
// an empty condition takes every condition with results.
std::vector<HistorySeries> BuildHistory(Store& store, const Subject& subject, const std::string& measure,
                                        const std::string& condition, std::string& error);
// Fills mean, change, noise and verdict of the points (each from the
// sessions up to and including it) and the series' noise.
void JudgeSeries(HistorySeries& s);

// One JSON object (no line end): {"subject", "protocol", "condition",
// "measure", "unit", "sem", "mdc95", "formula", "sessions": [{"session",
// "started", "values", "mean", "change", "sem", "mdc95", "verdict"}]}; a
// session's sem and mdc95 are those its verdict used.
std::string HistoryJson(const HistorySeries& s, const std::string& subject_code);

// "MDC95 = 1.96 × √2 × SEM; SEM = √(pooled within-session variance of the
// repeated attempts)"
const char* MdcFormulaText();

// A value with the measure's decimals; "-" for NaN.
std::string FormatValue(double v, const std::string& measure);
std::string UnitOf(const std::string& measure);

}  // namespace clinic
