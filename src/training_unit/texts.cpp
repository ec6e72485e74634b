/*
 * Turns training scores and levels into operator text using the balance unit's catalogue. Score
 * names map to kTextScore0 plus their place in kScoreNames, and unknown names are shown as they
 * are. Values get decimals chosen by score. LevelLine builds one line of a level's settings under
 * the task kind's name.
 */
#include "training_unit/texts.h"

#include <QStringList>
#include <cmath>
#include <cstring>

#include "balance_unit/texts.h"

namespace training_unit {

namespace {

// Score names in catalogue order from kTextScore0.
constexpr const char* kScoreNames[] = {"inside_pct",     "mean_distance_mm", "targets_reached", "targets_shown",
                                       "time_to_reach_s", "path_efficiency", "rms_error_mm",    "within_pct",
                                       "band_pct",       "right_pct",        "front_pct"};

}  // namespace

// All texts, formats and numbers come from balance_unit, so both windows use one catalogue.
QString T(int n) { return balance_unit::T(n); }
QString Tf(int n, const QStringList& args) { return balance_unit::Tf(n, args); }
QString Num(double v, int decimals) { return balance_unit::Num(v, decimals); }

QString ScoreName(training::Kind kind, const char* name) {
  // Within the band (symmetry) reads otherwise than within the tolerance.
  if (kind == training::Kind::kSymmetry && std::strcmp(name, "within_pct") == 0) name = "band_pct";
  for (size_t i = 0; i < std::size(kScoreNames); ++i) {
    if (std::strcmp(name, kScoreNames[i]) == 0) return T(kTextScore0 + static_cast<int>(i));
  }
  return QString::fromLatin1(name);
}

QString ScoreUnit(const char* unit) {
  if (std::strcmp(unit, "mm") == 0) return training_unit::T(balance_unit::kTextMm);
  if (std::strcmp(unit, "s") == 0) return T(kTextSeconds);
  return QString::fromLatin1(unit);
}

QString ScoreValue(const training::ScoreItem& item) {
  // Non-finite values show a dash, the target counts show as whole numbers, path efficiency and
  // time to reach get 2 decimals and the rest get 1.
  if (!std::isfinite(item.value)) return QStringLiteral("—");
  if (std::strcmp(item.name, "targets_reached") == 0 || std::strcmp(item.name, "targets_shown") == 0) {
    return QString::number(static_cast<long long>(item.value));
  }
  return Num(item.value, std::strcmp(item.name, "path_efficiency") == 0 || std::strcmp(item.name, "time_to_reach_s") == 0
                             ? 2
                             : 1);
}

namespace {

// A level's number as typed: "20", "1.5", "0.75".
QString Short(double v) {
  QString text = Num(v, 2);
  // Whichever decimal mark Num used is stripped with its trailing zeros: "20.00" becomes "20" and
  // "1,50" becomes "1,5". Text with no mark is left as it is.
  const QChar mark = text.contains(QLatin1Char(',')) ? QLatin1Char(',') : QLatin1Char('.');
  if (text.contains(mark)) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(mark)) text.chop(1);
  }
  return text;
}

}  // namespace

// Relies on the catalogue holding the kind names in the order of training::Kind, starting at
// kTextKindHold.
QString KindName(training::Kind kind) { return T(kTextKindHold + static_cast<int>(kind)); }

QString LevelLine(const training::Task& task, const training::Level& level) {
  QStringList parts;
  // Symmetry shows only its band. Other kinds show target and gain, plus distance for reach and
  // speed for track; every kind ends with seconds, for example "Reach: …, 30 s".
  if (task.kind == training::Kind::kSymmetry) {
    parts << Tf(kTextLevelBand, {Short(level.band_pct)});
  } else {
    parts << Tf(kTextLevelTarget, {Short(level.target_mm)});
    if (task.kind == training::Kind::kReach) parts << Tf(kTextDistance, {Short(task.distance_mm)});
    if (task.kind == training::Kind::kTrack) parts << Tf(kTextLevelSpeed, {Short(level.speed_mm_s)});
    parts << Tf(kTextLevelGain, {Short(level.gain_mm)});
  }
  parts << Tf(kTextLevelSeconds, {Short(level.seconds)});
  QString kind = KindName(task.kind);
  if (!kind.isEmpty()) kind[0] = kind[0].toUpper();
  return kind + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

}  // namespace training_unit
