#pragma once
// Catalogue numbers of the session window and its report (900-1099), and
// the words of the clinic (measures, directions, verdicts) as the user reads
// them.
#include <QString>
#include <string>

#include "clinic/history.h"
#include "clinic/measures.h"

namespace clinic_unit {

enum TText : int {
  kTextCaption = 900,
  kTextSubject = 901,
  kTextAdd = 902,
  kTextProtocol = 903,
  kTextBegin = 904,
  kTextStart = 905,
  kTextRepeat = 906,
  kTextSkip = 907,
  kTextRemark = 908,
  kTextStep = 909,          // Condition %1 of %2: %3 — attempt %4 of %5
  kTextStartingIn = 910,    // Starting in %1 s
  kTextRecording = 911,     // Recording: %1 s left
  kTextRest = 912,          // Rest: %1 s
  kTextFinished = 913,
  kTextSkipReason = 914,
  kTextCode = 915,
  kTextBirthYear = 916,
  kTextSex = 917,
  kTextHeight = 918,
  kTextMass = 919,
  kTextNotGiven = 920,
  kTextFemale = 921,
  kTextMale = 922,
  kTextOther = 923,
  kTextNewSubject = 924,
  kTextCondition = 925,
  kTextAttempt = 926,
  kTextResults = 927,
  kTextSummary = 928,
  kTextHistory = 929,
  kTextMeasure = 930,
  kTextDate = 931,
  kTextMean = 932,
  kTextChange = 933,
  kTextVerdict = 934,
  kTextReal = 935,
  kTextWithinNoise = 936,
  kTextNoEstimate = 937,
  kTextFormula = 938,
  kTextNoise = 939,         // SEM %1, MDC95 %2 %3 (%4 degrees of freedom)
  kTextReport = 940,
  kTextSession = 941,
  kTextAttempts = 942,
  kTextNoData = 943,
  kTextNotSaved = 944,
  kTextReportSaved = 945,
  kTextReportNotSaved = 946,
  kTextNoPlatform = 947,
  kTextChooseSubject = 948,
  kTextBand = 949,
  kTextSessionsButton = 950,
  kTextTarget = 951,        // Target: %1
  kTextCentre = 952,
  kTextDirection0 = 953,    // 953-960: the eight directions, clockwise from forward
  kTextSkipped = 961,       // skipped: %1
  kTextRepeated = 962,
  kTextEyesOpen = 963,
  kTextEyesClosed = 964,
  kTextFirm = 965,
  kTextFoam = 966,
  kTextRombergQuotients = 967,
  kTextComposite = 968,
  kTextPolygon = 969,
  kTextReportTitle = 970,
  kTextProgram = 971,
  kTextTrend = 972,
  kTextMeasure0 = 973,      // 973-992: the measures in the order of clinic::Measures()
  kTextDataFolder = 993,    // Data: %1
  kTextEnd = 994,
  kTextPdfFilter = 995,
  kTextSessionsOf = 996,    // Sessions of %1
  kTextDevice = 997,
  kTextAttemptMean = 998,   // attempts and their mean
  kTextStance = 999,
  // Texts shared with the balance window and the calibration check.
  kTextSerial = 757,
  kTextFirmware = 758,
  kTextMm = 765,
  kTextMmS = 766,
  kTextMm2 = 767,
  kTextMm2S = 768,
  kTextHz = 769,
  kTextAxisX = 798,         // "ML, mm"
  kTextAxisY = 799,         // "AP, mm"
  kTextCancel = 823,
  kTextSkipNotSaved = 1100,
  kTextRepeatNotSaved = 1101,
  kTextStepOn = 1250,       // Step on the platform
  kTextStandStill = 1251,   // Stand still
  kTextVerdictsKnown = 1252,  // each verdict from the sessions up to it
  kTextIncomplete = 1253,   // incomplete: %1 (%2)
  kTextNoAttempt = 1254,    // no attempt
};

QString T(int n);
QString Tf(int n, const QStringList& args);
QString Num(double v, int decimals);

// "Mean velocity", "Ellipse area 95 %"; a los measure by direction as
// "Reaction time (forward)". The name itself when unknown.
QString MeasureName(const std::string& measure);
QString UnitText(const std::string& measure);
QString ValueText(double v, const std::string& measure);
QString DirectionName(int direction);
QString VerdictText(clinic::Change c);
// "eyes open, firm, feet-together"
QString ConditionLine(const clinic::Condition& c);
// A summary line's name: "Romberg quotient: ellipse area", "firm-eyes-open:
// mean velocity", "Composite: mean velocity", "Load left".
QString SummaryName(const clinic::SummaryItem& item);
QString SummaryValue(const clinic::SummaryItem& item);

}  // namespace clinic_unit
