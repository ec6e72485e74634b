#include "clinic_unit/texts.h"

#include <QStringList>

#include "balance_unit/texts.h"

namespace clinic_unit {

QString T(int n) { return balance_unit::T(n); }
QString Tf(int n, const QStringList& args) { return balance_unit::Tf(n, args); }
QString Num(double v, int decimals) { return balance_unit::Num(v, decimals); }

QString MeasureName(const std::string& measure) {
  const size_t dot = measure.find('.');
  const std::string base = measure.substr(0, dot);
  const std::vector<clinic::MeasureInfo>& all = clinic::Measures();
  for (size_t i = 0; i < all.size(); ++i) {
    if (base != all[i].name) continue;
    QString name = T(kTextMeasure0 + static_cast<int>(i));
    if (name.isEmpty()) name = QString::fromStdString(base);
    if (dot != std::string::npos) {
      const std::string dir = measure.substr(dot + 1);
      for (int d = 0; d < clinic::kLosDirections; ++d) {
        if (dir == clinic::kLosDirectionNames[d]) name += QStringLiteral(" (") + DirectionName(d) + QStringLiteral(")");
      }
    }
    return name;
  }
  return QString::fromStdString(measure);
}

QString UnitText(const std::string& measure) {
  const std::string unit = clinic::UnitOf(measure);
  if (unit == "mm2") return T(kTextMm2);
  if (unit == "mm2/s") return T(kTextMm2S);
  if (unit == "mm/s") return T(kTextMmS);
  if (unit == "mm") return T(kTextMm);
  if (unit == "Hz") return T(kTextHz);
  return QString::fromStdString(unit);
}

QString ValueText(double v, const std::string& measure) {
  const clinic::MeasureInfo* m = clinic::FindMeasure(measure);
  return Num(v, m != nullptr ? m->decimals : 3);
}

QString DirectionName(int direction) {
  return direction >= 0 && direction < clinic::kLosDirections ? T(kTextDirection0 + direction) : QString();
}

QString VerdictText(clinic::Change c) {
  switch (c) {
    case clinic::Change::kReal: return T(kTextReal);
    case clinic::Change::kWithinNoise: return T(kTextWithinNoise);
    default: return T(kTextNoEstimate);
  }
}

QString ConditionLine(const clinic::Condition& c) {
  return (c.eyes_closed ? T(kTextEyesClosed) : T(kTextEyesOpen)) + QStringLiteral(", ") +
         (c.foam ? T(kTextFoam) : T(kTextFirm)) + QStringLiteral(", ") + QString::fromStdString(c.stance);
}

QString SummaryName(const clinic::SummaryItem& item) {
  const std::string& k = item.key;
  if (k.rfind("romberg.", 0) == 0) return T(kTextRombergQuotients) + QStringLiteral(": ") + MeasureName(item.measure);
  if (k.find(".composite.") != std::string::npos) return T(kTextComposite) + QStringLiteral(": ") + MeasureName(item.measure);
  if (!item.condition.empty()) return QString::fromStdString(item.condition) + QStringLiteral(": ") + MeasureName(item.measure);
  return MeasureName(item.measure);
}

QString SummaryValue(const clinic::SummaryItem& item) {
  if (!item.missing.empty()) {
    return Tf(kTextIncomplete, {QString::fromStdString(item.missing),
                                item.missing_reason.empty() ? T(kTextNoAttempt) : Tf(kTextSkipped, {QString::fromStdString(item.missing_reason)})});
  }
  if (item.key.rfind("romberg.", 0) == 0) return Num(item.value, 2);
  return ValueText(item.value, item.measure) + QStringLiteral(" ") + UnitText(item.measure);
}

}  // namespace clinic_unit
