#pragma once
// Catalogue numbers of the training window (1600-1699) and the scores'
// names as the operator reads them.
#include <QString>

#include "training/run.h"

namespace training_unit {

enum TText : int {
  kTextCaption = 1600,       // Training
  kTextButton = 1601,        // Training…
  kTextSubject = 1602,
  kTextNoSubject = 1603,     // (none)
  kTextTask = 1604,
  kTextLevel = 1605,
  kTextStart = 1606,
  kTextStop = 1607,
  kTextScores = 1608,
  kTextLead = 1609,          // Stand still: %1 s
  kTextRunning = 1610,       // Task: %1 s left
  kTextDone = 1611,
  kTextStopped = 1612,
  kTextNoData = 1613,
  kTextNoPlatform = 1614,
  kTextNoTasks = 1615,       // No training tasks in %1
  kTextBadTasks = 1616,      // Task files with errors: %1
  kTextNoLimits = 1617,
  kTextPatientScreen = 1618, // Patient screen: %1
  kTextOnScreen = 1619,      // monitor %1 (%2)
  kTextInWindow = 1620,      // in this window
  kTextLevelTarget = 1621,   // target %1 mm
  kTextLevelSpeed = 1622,    // speed %1 mm/s
  kTextLevelGain = 1623,     // gain %1 mm per screen unit
  kTextLevelBand = 1624,     // band ±%1 %
  kTextLevelSeconds = 1625,  // %1 s
  kTextKindHold = 1626,      // 1626-1629: the kinds in the order of training::Kind
  kTextScore0 = 1630,        // 1630-1640: the scores, see ScoreName
  kTextValue = 1641,
  kTextUnit = 1642,
  kTextSeconds = 1643,       // s
  kTextNoStore = 1644,       // Subjects not available: %1
  kTextDistance = 1645,      // targets at %1 mm (no limits of stability)
  // The sessions' text: Another window records from this platform: %1
  kTextOtherRecords = 1352,
};

QString T(int n);
QString Tf(int n, const QStringList& args);
QString Num(double v, int decimals);
// "Time inside the target", ... by the score's name; the kind tells the
// band from the tolerance.
QString ScoreName(training::Kind kind, const char* name);
QString ScoreUnit(const char* unit);
QString ScoreValue(const training::ScoreItem& item);
QString KindName(training::Kind kind);
// "Hold: target 10 mm, gain 1 mm per screen unit, 45 s"
QString LevelLine(const training::Task& task, const training::Level& level);

}  // namespace training_unit
