#pragma once
// Catalogue numbers of the session window and its report (900-1099), and
// the words of the clinic (measures, directions, verdicts) as the user reads
// them.
#include <QString>
#include <string>

#include "clinic/history.h"
#include "clinic/measures.h"
#include "clinic/protocol.h"
#include "clinic/store_types.h"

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
  kTextKeep = 1255,             // Keep attempt
  kTextAttemptFlagged = 1256,   // Quality flags: %1. Repeat the attempt, or keep it
  kTextKeptWithFlags = 1257,    // kept with flags: %1
  kTextFlaggedLeftOut = 1258,   // left out until kept: %1
  kTextKeepNotSaved = 1259,
  kTextLeftOutFlags = 1260,     // left out with flags: %1
  kTextNotSubject = 1261,       // The load is %1 kg, not the subject's %2 kg: ...
  // 1350-1499
  kTextStreamHeld = 1350,     // Not available while "%1" records from this platform
  kTextOtherRecords = 1352,   // Another window records from this platform: %1
  kTextSeconds = 1353,
  kTextLanguageCode = 1354,   // the protocol files' key suffix of this language ("ru")
  kTextInstruction = 1355,    // Instruction: %1
  kTextConditionPlan = 1356,  // %1 — %2 s × %3, rest %4 s
  kTextConditions = 1357,
  kTextAskRepeat = 1358,      // Repeat attempt %1 of "%2"? ...
  kTextAskEnd = 1359,
  kTextFlag0 = 1360,          // 1360-1373: the flags of balance::flag, with a time where one has one
  kTextFlagOther = 1374,      // quality flag: %1
  kTextQuality = 1375,
  kTextFixedScale = 1376,     // Fixed scale ±%1 mm
  kTextRemarkColumn = 1377,
  kTextValues = 1378,
  kTextDoneSkipped = 1379,    // %1 (skipped: %2)
  kTextFeetTogether = 1380,
  kTextFeetApart = 1381,
  kTextFoamPad = 1382,
  kTextOperator = 1383,
  kTextComment = 1384,
  kTextDetails = 1385,
  kTextAnalysis = 1386,       // Analysis: filter %1, ellipse %2, k = %3
  kTextPage = 1387,           // Page %1 of %2
  kTextFirstSession = 1388,
  kTextBandRule = 1389,
  kTextOneSession = 1390,
  kTextSkippedTitle = 1391,   // Skipped: %1
  kTextAllTrails = 1392,
  kTextLosByDirection = 1393,
  kTextGridStep = 1394,       // Scale: grid every %1 mm
  kTextHowToRead = 1395,
  kTextNoNorms = 1396,
  kTextOperatorName = 1397,
  kTextSessionComment = 1398,
  kTextSessionColumn = 1399,
  kTextReading0 = 1400,       // 1400-1419: one line per measure, in the order of clinic::Measures()
  kTextRombergReading = 1420,
  kTextSymmetryReading = 1421,
  kTextLosReading = 1422,
  kTextCompositeReading = 1423,
  kTextCodeEmpty = 1424,      // 1424-1427: clinic::CodeFault
  kTextMainMeasures = 1428,
  kTextQualityFlags = 1429,
  kTextRemarks = 1430,
  kTextLowpass = 1431,
  kTextPrediction = 1432,
  kTextNone = 1433,
  kTextChi2 = 1434,
  kTextCodeEndsWithDot = 1435,
  kTextCodeDeviceName = 1436,
  kTextSavedPending = 1437,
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
QString SummaryName(const clinic::SummaryItem& item, const clinic::Protocol* protocol = nullptr);
// Its value, or what it lacks (the condition by its title when `protocol`
// is given).
QString SummaryValue(const clinic::SummaryItem& item, const clinic::Protocol* protocol = nullptr);

// Texts of protocol files in the window's language: "title.ru" when the
// language's code (catalogue) is "ru", else the plain (English) key.
QString TitleOf(const clinic::Protocol& p);
QString TitleOf(const clinic::Condition& c);
QString InstructionOf(const clinic::Condition& c);
QString InstructionOf(const clinic::Protocol& p);
// The title of a protocol's condition by its name; the name when unknown.
QString ConditionTitle(const clinic::Protocol& p, const std::string& condition);
// A quality flag in words, with the time (s from the start) where the
// analysis gives one: "the subject stepped off the platform at 12 s".
QString FlagText(const std::string& flag, double at_s = -1);
QString FlagsText(const std::vector<std::string>& flags);
// A result's flags in words, each with its time where the result has one
// (the first gap's).
QString FlagsText(const balance::Result& result);
// What a measure says and which way is worse, in one line.
QString MeasureReading(const std::string& measure);
// What a summary line's value means (1.0 for quotients, 50 % for symmetry,
// 100 % for the limits of stability); empty when nothing needs saying.
QString SummaryReading(const clinic::SummaryItem& item);
QString CodeFaultText(clinic::CodeFault fault);
// A verdict as a shape that survives a grey-scale print: ▲ real, ● within
// noise, ○ no estimate.
QString VerdictGlyph(clinic::Change c);
// "2026-12-17 09:30 — Romberg test"
QString SessionName(const std::string& started, const QString& protocol_title);

}  // namespace clinic_unit
