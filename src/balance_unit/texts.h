#pragma once
// Texts of the balance window and its report: the rows of the measures
// table with their units, numbers, conditions, flags and provenance, all
// from the catalogue (740-799).
#include <string>
#include <vector>

#include <QString>

#include "balance/balance.h"

namespace balance_unit {

// Catalogue numbers.
enum TText : int {
  kTextCausal = 740,
  kTextGapAt = 741,
  kTextPath = 750,
  kTextVelocity = 751,
  kTextRms = 752,
  kTextMeanDistance = 753,
  kTextRange = 754,
  kTextAreaPerSecond = 755,
  kTextMeanFrequency = 756,
  kTextSerial = 757,
  kTextFirmware = 758,
  kTextEllipseArea = 759,
  kTextEllipseAxes = 760,
  kTextEllipseAngle = 761,
  kTextLoadMean = 762,
  kTextLoadSd = 763,
  kTextTotal = 764,
  kTextMm = 765,
  kTextMmS = 766,
  kTextMm2 = 767,
  kTextMm2S = 768,
  kTextHz = 769,
  kTextKg = 770,
  kTextDuration = 771,
  kTextMeasure = 772,
  kTextNow = 773,
  kTextTrial = 774,
  kTextUnit = 775,
  kTextEyesOpen = 776,
  kTextEyesClosed = 777,
  kTextNoDevice = 778,
  kTextNoData = 779,
  kTextStartingIn = 780,
  kTextRecording = 781,
  kTextTrialN = 782,
  kTextInterrupted = 783,
  kTextRomberg = 784,
  kTextSaved = 785,
  kTextNotSaved = 786,
  kTextProvenance = 787,
  kTextYes = 788,
  kTextNo = 789,
  kTextFlags = 790,
  kTextReportTitle = 791,
  kTextDevice = 792,
  kTextDate = 793,
  kTextCondition = 794,
  kTextPdfFilter = 795,
  kTextCsvFilter = 796,
  kTextNoTrial = 797,
  kTextAxisX = 798,
  kTextAxisY = 799,
};

QString T(int n);
// "%1" ... "%9" of a catalogue text replaced in order.
QString Tf(int n, const QStringList& args);

// A number with `decimals` places and the locale's decimal mark; "—" for
// NaN and infinities.
QString Num(double v, int decimals);

// The measure and the unit of each row of the measures table.
struct TMetricRow {
  QString name;
  QString unit;
};
std::vector<TMetricRow> MetricRows();
// The value of each row for a result.
std::vector<QString> MetricValues(const balance::Result& r);

// "Filter: lowpass; resampled: no; ellipse: prediction, k = ...; n = ...;
// fs = ... Hz; duration ... s"
QString ProvenanceText(const balance::Result& r);
// "Flags: gap, short_trial"; "Flags: no" without any.
QString FlagsText(const balance::Result& r);

// The condition word as the user reads it ("eyes-open": "eyes open").
QString ConditionText(const std::string& word);
// A date (days since 1899-12-30) as "2026-12-16 20:31:00" and as ISO 8601
// "2026-12-16T20:31:00".
QString DateText(double date);
std::string IsoDate(double date);

}  // namespace balance_unit
