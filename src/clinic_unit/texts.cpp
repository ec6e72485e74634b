/*
 * Forwards T, Tf and Num to the balance catalogue and turns the clinic's codes into the words the
 * user reads: measure names and readings, units, directions, verdicts, conditions, protocol texts
 * in the catalogue's language, quality flags and summary lines. Measures and flags map to
 * catalogue numbers by position: the i-th entry of clinic::Measures() takes kTextMeasure0 + i and
 * kTextReading0 + i. The order of that list must therefore stay in step with the catalogue ranges.
 */
#include "clinic_unit/texts.h"

#include <QStringList>
#include <cmath>
#include <map>

#include "balance/balance.h"

#include "balance_unit/texts.h"

namespace clinic_unit {

QString T(int n) { return balance_unit::T(n); }
QString Tf(int n, const QStringList& args) { return balance_unit::Tf(n, args); }
QString Num(double v, int decimals) { return balance_unit::Num(v, decimals); }

QString MeasureName(const std::string& measure) {
  // A measure may carry a direction after its first dot. Only the part before the dot is looked
  // up, and the suffix is shown only when it matches one of kLosDirectionNames exactly.
  const size_t dot = measure.find('.');
  const std::string base = measure.substr(0, dot);
  const std::vector<clinic::MeasureInfo>& all = clinic::Measures();
  for (size_t i = 0; i < all.size(); ++i) {
    if (base != all[i].name) continue;
    QString name = T(kTextMeasure0 + static_cast<int>(i));
    // An empty catalogue entry falls back to the measure's own base name.
    if (name.isEmpty()) name = QString::fromStdString(base);
    if (dot != std::string::npos) {
      const std::string dir = measure.substr(dot + 1);
      for (int d = 0; d < clinic::kLosDirections; ++d) {
        if (dir == clinic::kLosDirectionNames[d]) name += QStringLiteral(" (") + DirectionName(d) + QStringLiteral(")");
      }
    }
    return name;
  }
  // An unknown base name returns the whole string, direction suffix included.
  return QString::fromStdString(measure);
}

QString UnitText(const std::string& measure) {
  const std::string unit = clinic::UnitOf(measure);
  if (unit == "mm2") return T(kTextMm2);
  if (unit == "mm2/s") return T(kTextMm2S);
  if (unit == "mm/s") return T(kTextMmS);
  if (unit == "mm") return T(kTextMm);
  if (unit == "Hz") return T(kTextHz);
  if (unit == "s") return T(kTextSeconds);
  // A unit with no catalogue text is shown as its raw code.
  return QString::fromStdString(unit);
}

QString ValueText(double v, const std::string& measure) {
  const clinic::MeasureInfo* m = clinic::FindMeasure(measure);
  // Decimals come from the measure's info, or 3 when the measure is unknown.
  return Num(v, m != nullptr ? m->decimals : 3);
}

QString DirectionName(int direction) {
  return direction >= 0 && direction < clinic::kLosDirections ? T(kTextDirection0 + direction) : QString();
}

QString VerdictText(clinic::Change c) {
  switch (c) {
    case clinic::Change::kReal: return T(kTextReal);
    case clinic::Change::kWithinNoise: return T(kTextWithinNoise);
    // Every Change other than kReal and kWithinNoise reads as having no estimate.
    default: return T(kTextNoEstimate);
  }
}

QString ConditionLine(const clinic::Condition& c) {
  QString stance = QString::fromStdString(c.stance);
  // Only the two known stances are translated; any other stance string is shown as stored.
  if (c.stance == "feet-together") stance = T(kTextFeetTogether);
  else if (c.stance == "feet-apart") stance = T(kTextFeetApart);
  return (c.eyes_closed ? T(kTextEyesClosed) : T(kTextEyesOpen)) + QStringLiteral(", ") +
         (c.foam ? T(kTextFoamPad) : T(kTextFirm)) + QStringLiteral(", ") + stance;
}

QString SummaryName(const clinic::SummaryItem& item, const clinic::Protocol* protocol) {
  const std::string& k = item.key;
  // rfind(prefix, 0) == 0 is a prefix test. Romberg keys are checked before composite ones, so a
  // key that fits both is named as a Romberg quotient.
  if (k.rfind("romberg.", 0) == 0) return T(kTextRombergQuotients) + QStringLiteral(": ") + MeasureName(item.measure);
  if (k.find(".composite.") != std::string::npos) return T(kTextComposite) + QStringLiteral(": ") + MeasureName(item.measure);
  if (!item.condition.empty()) {
    // Without a protocol the condition appears by its stored name rather than its title.
    return (protocol ? ConditionTitle(*protocol, item.condition) : QString::fromStdString(item.condition)) +
           QStringLiteral(": ") + MeasureName(item.measure);
  }
  return MeasureName(item.measure);
}

namespace {

QString Localized(const std::map<std::string, std::string>& texts, const std::string& base, const std::string& plain) {
  const std::string code = T(kTextLanguageCode).toStdString();
  // Looks up the base key with the language code as suffix, such as "title.ru", and falls back to
  // the plain field when that key is absent.
  const auto it = texts.find(base + "." + code);
  return QString::fromStdString(it != texts.end() ? it->second : plain);
}

}  // namespace

QString TitleOf(const clinic::Protocol& p) { return Localized(p.texts, "title", p.title); }
QString TitleOf(const clinic::Condition& c) { return Localized(c.texts, "title", c.title); }
QString InstructionOf(const clinic::Condition& c) { return Localized(c.texts, "instruction", c.instruction); }
QString InstructionOf(const clinic::Protocol& p) { return Localized(p.texts, "instruction", p.instruction); }

QString ConditionTitle(const clinic::Protocol& p, const std::string& condition) {
  for (const clinic::Condition& c : p.conditions) {
    // The first condition with a matching name wins.
    if (c.name == condition) return TitleOf(c);
  }
  return QString::fromStdString(condition);
}

QString FlagText(const std::string& flag, double at_s) {
  namespace f = balance::flag;
  // The flags in their order, each with its text and, where it has one, its
  // text with a time.
  const struct {
    const char* flag;
    int text;
    // Zero means the flag has no text with a time.
    int timed;
  } kFlags[] = {
      {f::kTooFewSamples, kTextFlag0, 0},       {f::kLowLoad, kTextFlag0 + 1, 0},
      {f::kSteppedOff, kTextFlag0 + 2, kTextFlag0 + 3}, {f::kGap, kTextFlag0 + 4, kTextFlag0 + 5},
      {f::kLowRate, kTextFlag0 + 6, 0},         {f::kShortTrial, kTextFlag0 + 7, 0},
      {f::kJump, kTextFlag0 + 8, kTextFlag0 + 9}, {f::kDroppedSamples, kTextFlag0 + 10, 0},
      {f::kClockReset, kTextFlag0 + 11, 0},     {f::kNoSway, kTextFlag0 + 12, 0},
      {f::kOverflow, kTextFlag0 + 13, 0},
  };
  for (const auto& k : kFlags) {
    if (flag != k.flag) continue;
    // The timed text is used only when the flag has one and the time is non-negative and finite.
    // The time is rounded to whole seconds, so 12.4 shows as 12.
    if (k.timed != 0 && at_s >= 0 && std::isfinite(at_s)) return Tf(k.timed, {Num(at_s, 0)});
    return T(k.text);
  }
  // An unrecognised flag is shown by its raw name inside the generic flag text.
  return Tf(kTextFlagOther, {QString::fromStdString(flag)});
}

QString FlagsText(const std::vector<std::string>& flags) {
  QStringList out;
  // No times are available here, so every flag gets its untimed text.
  for (const std::string& f : flags) out << FlagText(f);
  return out.join(QStringLiteral("; "));
}

QString FlagsText(const balance::Result& result) {
  QStringList out;
  for (const std::string& f : result.flags) {
    // Only a gap flag gets a time, the first gap's start; every other flag passes -1 and so gets
    // its untimed text.
    const double at = f == balance::flag::kGap && !result.gaps.empty() ? result.gaps.front().at_s : -1;
    out << FlagText(f, at);
  }
  return out.join(QStringLiteral("; "));
}

QString MeasureReading(const std::string& measure) {
  // The direction suffix is ignored, so every direction of a measure shares one reading; an
  // unknown measure gives an empty string.
  const std::string base = measure.substr(0, measure.find('.'));
  const std::vector<clinic::MeasureInfo>& all = clinic::Measures();
  for (size_t i = 0; i < all.size(); ++i) {
    if (base == all[i].name) return T(kTextReading0 + static_cast<int>(i));
  }
  return {};
}

QString SummaryReading(const clinic::SummaryItem& item) {
  const std::string& k = item.key;
  if (k.rfind("romberg.", 0) == 0) return T(kTextRombergReading);
  if (k.find(".composite.") != std::string::npos) {
    // A composite under a key starting with "los." also gets the limits-of-stability reading.
    return T(kTextCompositeReading) + (k.rfind("los.", 0) == 0 ? QStringLiteral("; ") + T(kTextLosReading) : QString());
  }
  if (item.measure.rfind("load_", 0) == 0) return T(kTextSymmetryReading);
  return MeasureReading(item.measure);
}

QString CodeFaultText(clinic::CodeFault fault) {
  switch (fault) {
    case clinic::CodeFault::kNone: return {};
    case clinic::CodeFault::kEmpty: return T(kTextCodeEmpty);
    // The length, character and start faults use the three catalogue numbers that follow
    // kTextCodeEmpty, in that order.
    case clinic::CodeFault::kTooLong: return T(kTextCodeEmpty + 1);
    case clinic::CodeFault::kCharacters: return T(kTextCodeEmpty + 2);
    case clinic::CodeFault::kStart: return T(kTextCodeEmpty + 3);
    case clinic::CodeFault::kEndsWithDot: return T(kTextCodeEndsWithDot);
    case clinic::CodeFault::kDeviceName: return T(kTextCodeDeviceName);
  }
  // Reached only for a value outside the enumerators listed above.
  return {};
}

QString VerdictGlyph(clinic::Change c) {
  switch (c) {
    case clinic::Change::kReal: return QStringLiteral("▲");
    case clinic::Change::kWithinNoise: return QStringLiteral("●");
    default: return QStringLiteral("○");
  }
}

QString SessionName(const std::string& started, const QString& protocol_title) {
  // Keeps the first 16 characters of the start time, through the minutes of an ISO-style stamp,
  // with the 'T' between date and time turned into a space.
  QString when = QString::fromStdString(started.substr(0, 16)).replace(QLatin1Char('T'), QLatin1Char(' '));
  return when + QStringLiteral(" — ") + protocol_title;
}

QString SummaryValue(const clinic::SummaryItem& item, const clinic::Protocol* protocol) {
  // A line with a missing condition shows what is lacking in place of a value. The reason reads as
  // no attempt when it is empty, and as skipped with the stored reason otherwise.
  if (!item.missing.empty()) {
    return Tf(kTextIncomplete, {protocol ? ConditionTitle(*protocol, item.missing) : QString::fromStdString(item.missing),
                                item.missing_reason.empty() ? T(kTextNoAttempt) : Tf(kTextSkipped, {QString::fromStdString(item.missing_reason)})});
  }
  // Romberg quotients are unitless ratios shown with two decimals.
  if (item.key.rfind("romberg.", 0) == 0) return Num(item.value, 2);
  return ValueText(item.value, item.measure) + QStringLiteral(" ") + UnitText(item.measure);
}

}  // namespace clinic_unit
