/*
 * Turns catalogue text numbers and computed results into display strings for the report. T looks a
 * text up by number, Tf fills the %1 to %9 placeholders, and Num formats numbers with the locale's
 * decimal mark. MetricRows and MetricValues build two parallel lists of 23 entries in the same
 * order, which the report's table pairs by index. ProvenanceText and FlagsText build the notes
 * under the table, and the date helpers turn day counts from 1899-12-30 into text.
 */
#include "balance_unit/texts.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <cmath>
#include <cstdio>

#include "languages_unit/language_array.h"
#include "sistem_my/locale.h"

namespace balance_unit {

QString T(int n) { return QString::fromStdString(languages_unit::language_text(n)); }

// Walks the catalogue text once: each % followed by a digit from 1 to 9 becomes args[digit - 1],
// or nothing when that argument is absent. "%1 of %2" with {"3"} gives "3 of ". Only one digit is
// read, so "%10" gives args[0] followed by "0".
QString Tf(int n, const QStringList& args) {
  QString text = T(n);
  // Placeholders of the catalogue text only: a value holding "%2" stays as it is.
  QString out;
  out.reserve(text.size() + 32);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] >= QLatin1Char('1') &&
        text[i + 1] <= QLatin1Char('9')) {
      const qsizetype k = text[i + 1].unicode() - '1';
      if (k < args.size()) out += args[k];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

QString Num(double v, int decimals) {
  // Non-finite values show as an em dash.
  if (!std::isfinite(v)) return QStringLiteral("—");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  QString text = QString::fromLatin1(buffer);
  // Drops the sign of a value that rounded to zero, for example -0.001 at one decimal: "-0.0" has
  // 2 zeros plus 2 other characters, so it becomes "0.0".
  if (text.startsWith(QLatin1Char('-')) && text.count(QLatin1Char('0')) + 2 == text.size()) text.remove(0, 1);
  const char mark = sistem_my::DecimalMark();
  // With a comma as the mark, "3.14" becomes "3,14".
  if (mark != '.') text.replace(QLatin1Char('.'), QLatin1Char(mark));
  return text;
}

std::vector<TMetricRow> MetricRows() {
  const QString total = T(kTextTotal);
  const QString mm = T(kTextMm);
  const QString mm_s = T(kTextMmS);
  const QString hz = T(kTextHz);
  // Each name is given three rows: one with the given first part (the total), then ML, then AP.
  const auto axes = [](int name, const QString& first) {
    return std::vector<QString>{T(name) + QStringLiteral(", ") + first, T(name) + QStringLiteral(", ML"),
                                T(name) + QStringLiteral(", AP")};
  };
  std::vector<TMetricRow> rows;
  for (const QString& name : axes(kTextPath, total)) rows.push_back({name, mm});
  for (const QString& name : axes(kTextVelocity, total)) rows.push_back({name, mm_s});
  for (const QString& name : axes(kTextRms, total)) rows.push_back({name, mm});
  rows.push_back({T(kTextMeanDistance), mm});
  rows.push_back({T(kTextRange) + QStringLiteral(", ML"), mm});
  rows.push_back({T(kTextRange) + QStringLiteral(", AP"), mm});
  rows.push_back({T(kTextAreaPerSecond), T(kTextMm2S)});
  rows.push_back({T(kTextMeanFrequency), hz});
  rows.push_back({QStringLiteral("F50, ML"), hz});
  rows.push_back({QStringLiteral("F50, AP"), hz});
  rows.push_back({QStringLiteral("F95, ML"), hz});
  rows.push_back({QStringLiteral("F95, AP"), hz});
  rows.push_back({T(kTextEllipseArea), T(kTextMm2)});
  rows.push_back({T(kTextEllipseAxes), mm});
  rows.push_back({T(kTextEllipseAngle), QStringLiteral("°")});
  rows.push_back({T(kTextLoadMean), T(kTextKg)});
  rows.push_back({T(kTextLoadSd), T(kTextKg)});
  return rows;
}

// The order and count must stay the same as MetricRows; both semi-axes share one cell as "a / b".
std::vector<QString> MetricValues(const balance::Result& r) {
  const balance::Ellipse& e = r.ellipse;
  return {Num(r.path_length_mm.total, 1),
          Num(r.path_length_mm.ml, 1),
          Num(r.path_length_mm.ap, 1),
          Num(r.mean_velocity_mm_s.total, 2),
          Num(r.mean_velocity_mm_s.ml, 2),
          Num(r.mean_velocity_mm_s.ap, 2),
          Num(r.rms_mm.total, 2),
          Num(r.rms_mm.ml, 2),
          Num(r.rms_mm.ap, 2),
          Num(r.mean_distance_mm, 2),
          Num(r.range_mm.ml, 1),
          Num(r.range_mm.ap, 1),
          Num(r.sway_area_per_second_mm2_s, 2),
          Num(r.mean_frequency_hz, 3),
          Num(r.f50_hz.ml, 2),
          Num(r.f50_hz.ap, 2),
          Num(r.f95_hz.ml, 2),
          Num(r.f95_hz.ap, 2),
          Num(e.area_mm2, 1),
          Num(e.semi_axes_mm[0], 2) + QStringLiteral(" / ") + Num(e.semi_axes_mm[1], 2),
          Num(e.angle_deg, 1),
          Num(r.load_mean_kg, 2),
          Num(r.load_sd_kg, 3)};
}

// Seven arguments for %1 to %7: filter name, resampled yes or no, ellipse method, k to 4 decimals,
// sample count, sampling rate and duration.
QString ProvenanceText(const balance::Result& r) {
  return Tf(kTextProvenance, {QString::fromLatin1(balance::FilterName(r.filter)), T(r.resampled ? kTextYes : kTextNo),
                              QString::fromLatin1(balance::EllipseMethodName(r.ellipse.method)),
                              Num(r.ellipse.k, 4), QString::number(r.n), Num(r.fs_hz, 2), Num(r.duration_s, 2)});
}

QString FlagsText(const balance::Result& r) {
  QStringList flags;
  for (const std::string& f : r.flags) flags << QString::fromStdString(f);
  QString text = Tf(kTextFlags, {flags.isEmpty() ? T(kTextNo) : flags.join(QStringLiteral(", "))});
  // Where the pauses are, the first few.
  constexpr size_t kShownGaps = 3;
  // At most three gaps are listed, each as duration then position in seconds; any more are shown
  // as a trailing ellipsis.
  for (size_t i = 0; i < r.gaps.size() && i < kShownGaps; ++i) {
    text += QStringLiteral("; ") + Tf(kTextGapAt, {Num(r.gaps[i].duration_s, 2), Num(r.gaps[i].at_s, 2)});
  }
  if (r.gaps.size() > kShownGaps) text += QStringLiteral("; …");
  return text;
}

// Only the two known words are translated; any other word is shown as it is.
QString ConditionText(const std::string& word) {
  if (word == "eyes-open") return T(kTextEyesOpen);
  if (word == "eyes-closed") return T(kTextEyesClosed);
  return QString::fromStdString(word);
}

namespace {

// Days since 1899-12-30, with the fraction of a day as time: 1.5 gives 1899-12-31 12:00:00. A
// non-finite value is treated as 0.
QDateTime FromDays(double date) {
  if (!std::isfinite(date)) date = 0;
  const double days = std::floor(date);
  const auto ms = static_cast<int>(std::llround((date - days) * 86400000.0));
  QDateTime t(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), QTime(0, 0));
  return t.addMSecs(ms);
}

}  // namespace

QString DateText(double date) { return FromDays(date).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// The same instant as DateText, with a literal T between date and time.
std::string IsoDate(double date) {
  return FromDays(date).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

}  // namespace balance_unit
