/*
 * Builds a multi-page session report and writes it either as a PDF or as one tall PNG. ReportPages
 * puts the pages in a fixed order: a summary page, a details page, trail pages of twelve attempts
 * each, and trend pages of six charts each. It wraps every page painter so the footer gets its
 * page number and the total. All painters draw in page units (kPageWidth × kPageHeight), and each
 * writer scales the painter to its device before every page. GatherAttempts re-analyses each trial
 * that counts in the results and returns the same ReportCondition records the trail and details
 * pages read from ReportExtras. The returned page closures hold references to the report data and
 * extras, so both must outlive them.
 */
#include "clinic_unit/report.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "balance_unit/report.h"
#include "balance_unit/statokinesigram.h"
#include "clinic_unit/target_view.h"
#include "clinic/attempt.h"
#include "clinic_unit/texts.h"

namespace clinic_unit {

namespace {

using balance_unit::kPageHeight;
using balance_unit::kPageWidth;
// Page margin in page units on all four sides; Text's default width is the page width minus two
// margins.
constexpr double kMargin = 40;
// Height of one table row in both the summary and the details table; row shading uses the same
// height.
constexpr double kRow = 12;

using balance_unit::Font;

// A value and its unit never part at a line's end.
const QChar kNbsp(0x00A0);

// An empty unit returns the value alone, with no trailing space. Otherwise the non-breaking space
// keeps a pair like "12.3 mm" together when Text wraps.
QString WithUnit(const QString& value, const QString& unit) { return unit.isEmpty() ? value : value + kNbsp + unit; }
// Replaces every ordinary space, so the whole text becomes one unbreakable run for the word wrap
// in Text and in the details headers.
QString Kept(QString text) { return text.replace(QLatin1Char(' '), kNbsp); }

// Wraps at blanks only (never inside a word or a value with its unit).
double Text(QPainter& p, double y, const QString& text, const QFont& font, double x = kMargin,
            double width = kPageWidth - 2 * kMargin) {
  // Returns y advanced by the height the wrapped text actually took, so callers chain calls as y =
  // Text(...) + gap.
  p.setFont(font);
  // The 400-unit height only bounds the layout box; the returned advance comes from the measured
  // rectangle, not from this figure.
  const QRectF room(x, y, width, 400);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  // Measuring with the same rectangle, text and option as the draw call keeps the returned height
  // matched to what is drawn.
  const QRectF used = p.boundingRect(room, text, option);
  p.drawText(room, text, option);
  return y + used.height();
}

void Blank(QPainter& p) {
  // Each page painter calls this first, so every page starts on a white ground with a black pen.
  p.fillRect(QRectF(0, 0, kPageWidth, kPageHeight), Qt::white);
  p.setPen(Qt::black);
}

// The protocol with its words in the window's language: the stored file's,
// else today's.
clinic::Protocol Worded(const clinic::ReportData& d, const ReportExtras& x) {
  // Works on a copy and fills in only what is missing; texts already stored are never overwritten.
  // Example: a stored condition with no texts and an empty instruction takes both from the
  // same-named condition in texts_of.
  clinic::Protocol p = d.protocol;
  // A null texts_of, or one that names a different protocol, leaves the stored protocol unchanged.
  if (!x.texts_of || x.texts_of->name != p.name) return p;
  if (p.texts.empty()) p.texts = x.texts_of->texts;
  for (clinic::Condition& c : p.conditions) {
    for (const clinic::Condition& l : x.texts_of->conditions) {
      // Conditions are matched by name. Once c.texts is no longer empty, any later entry with the
      // same name is skipped by this same check.
      if (l.name != c.name || !c.texts.empty()) continue;
      c.texts = l.texts;
      if (c.instruction.empty()) c.instruction = l.instruction;
    }
  }
  return p;
}

// find returns npos when the marker is absent, and substr(0, npos) then keeps the whole name.
// Example: "Board (VID=…" becomes "Board".
QString DeviceModel(const std::string& device) {
  // The device name without its USB identifiers.
  return QString::fromStdString(device.substr(0, device.find(" (VID="))).trimmed();
}

// The subject code is always shown. Each other part is appended, after "; ", only when it is set.
// Birth year, height and mass must be non-zero; sex must be non-empty, and any value other than
// "female" or "male" reads as other. Height is shown with no decimals, mass with one.
QString SubjectLine(const clinic::Subject& s) {
  QString t = T(kTextSubject) + QStringLiteral(": ") + QString::fromStdString(s.code);
  if (s.birth_year) t += QStringLiteral("; ") + T(kTextBirthYear) + QStringLiteral(" ") + QString::number(s.birth_year);
  if (!s.sex.empty()) {
    t += QStringLiteral("; ") + T(kTextSex) + QStringLiteral(" ") +
         (s.sex == "female" ? T(kTextFemale) : s.sex == "male" ? T(kTextMale) : T(kTextOther));
  }
  if (s.height_cm) t += QStringLiteral("; ") + T(kTextHeight) + QStringLiteral(" ") + Num(s.height_cm, 0);
  if (s.mass_kg) t += QStringLiteral("; ") + T(kTextMass) + QStringLiteral(" ") + Num(s.mass_kg, 1);
  return t;
}

// The measures a report's table shows: those of the protocol's conditions.
std::vector<std::string> TableMeasures(const clinic::ReportData& d) {
  // Collects measures in order of first appearance across the conditions and drops duplicates.
  // Example: A{area, velocity} and B{velocity, rms} give area, velocity, rms.
  std::vector<std::string> out;
  for (const clinic::Condition& c : d.protocol.conditions) {
    for (const std::string& m : c.measures) {
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
  }
  // With no measures at all, three defaults are used, so the list is never empty. It is cut to
  // five because PageDetails divides the free width by this count.
  if (out.empty()) out = {"ellipse_area", "mean_velocity", "rms"};
  if (out.size() > 5) out.resize(5);
  return out;
}

// The protocol's own main list, when given, is used as it stands and is not cut to five.
std::vector<std::string> MainMeasures(const clinic::ReportData& d) {
  return d.protocol.main.empty() ? TableMeasures(d) : d.protocol.main;
}

// The point of this session in a trend series; nullptr when none.
const clinic::HistoryPoint* ThisSession(const clinic::ReportData& d, const std::string& condition, const std::string& measure,
                                        const clinic::HistorySeries** series) {
  // The first series with this exact condition and measure that holds a point whose session uid
  // matches this report's session wins. *series is set only on success, and a null series pointer
  // is allowed.
  for (const clinic::HistorySeries& h : d.trend) {
    if (h.condition != condition || h.measure != measure) continue;
    for (size_t i = 0; i < h.points.size(); ++i) {
      if (h.points[i].session.uid != d.session.uid) continue;
      if (series) *series = &h;
      return &h.points[i];
    }
  }
  return nullptr;
}

// The grid of a table: columns at x with widths.
struct Column {
  // Left edge of the column, in page units.
  double x;
  // Width of the column; Row keeps 4 units of it free as padding.
  double w;
  // Horizontal alignment only; Row adds vertical centring itself.
  Qt::Alignment align;
};

// One line per cell: a text wider than its column is set smaller, then
// elided, never wrapped onto the next row.
void Row(QPainter& p, double y, double h, const std::vector<Column>& cols, const QStringList& cells) {
  // Every cell starts from the caller's current font and shrinks in 0.5-point steps while the text
  // is too wide, stopping at 6.5 points. Example: an 8.5-point cell that overflows at 8.5 and 8.0
  // is drawn at 7.5. Cells or columns beyond the shorter of the two lists are ignored.
  const QFont font = p.font();
  for (size_t i = 0; i < cols.size() && i < static_cast<size_t>(cells.size()); ++i) {
    const QString& text = cells[static_cast<int>(i)];
    const double room = cols[i].w - 4;
    QFont f = font;
    p.setFont(f);
    while (p.fontMetrics().horizontalAdvance(text) > room && f.pointSizeF() > 6.5) {
      f.setPointSizeF(f.pointSizeF() - 0.5);
      p.setFont(f);
    }
    // Anything still too wide at the smallest size is cut with an ellipsis. The width is truncated
    // to whole units for elidedText.
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(room));
    p.drawText(QRectF(cols[i].x, y, room, h), cols[i].align | Qt::AlignVCenter, shown);
  }
  // Restores the caller's font, because the loop left the last cell's reduced size on the painter.
  p.setFont(font);
}

// Runs after each page's body, in its own save/restore so the grey pen and small font do not leak.
// The session start is cut to 16 characters with 'T' turned into a space, so YYYY-MM-DDTHH:MM:SS
// shows as YYYY-MM-DD HH:MM.
void Footer(QPainter& p, const clinic::ReportData& d, int page, int pages) {
  p.save();
  p.setFont(Font(7.5));
  p.setPen(QColor(90, 90, 90));
  p.drawLine(QPointF(kMargin, kPageHeight - 30), QPointF(kPageWidth - kMargin, kPageHeight - 30));
  p.drawText(QRectF(kMargin, kPageHeight - 28, kPageWidth - 2 * kMargin, 14), Qt::AlignLeft | Qt::AlignVCenter,
             T(kTextSubject) + QStringLiteral(": ") + QString::fromStdString(d.subject.code) + QStringLiteral(" · ") +
                 QString::fromStdString(d.session.started.substr(0, 16)).replace(QLatin1Char('T'), QLatin1Char(' ')));
  p.drawText(QRectF(kMargin, kPageHeight - 28, kPageWidth - 2 * kMargin, 14), Qt::AlignRight | Qt::AlignVCenter,
             Tf(kTextPage, {QString::number(page), QString::number(pages)}));
  p.restore();
}

// One line that pairs each of the three verdict glyphs with its words, in the same order as the
// trend legend's verdict items.
QString Legend() {
  return VerdictGlyph(clinic::Change::kReal) + QStringLiteral(" ") + T(kTextReal) + QStringLiteral("   ") +
         VerdictGlyph(clinic::Change::kWithinNoise) + QStringLiteral(" ") + T(kTextWithinNoise) + QStringLiteral("   ") +
         VerdictGlyph(clinic::Change::kUnknown) + QStringLiteral(" ") + T(kTextNoEstimate);
}

// Real changes are red, within-noise changes green, and anything else, unknown included, grey. The
// summary verdicts and the trend shapes share these colours.
QColor VerdictColour(clinic::Change c) {
  return c == clinic::Change::kReal ? QColor(200, 40, 40) : c == clinic::Change::kWithinNoise ? QColor(60, 150, 80) : QColor(90, 90, 90);
}

// Lays the page out top to bottom with one y cursor: header, main-measures table, legend, summary,
// quality flags, remarks, and the reading guide.
void PageSummary(QPainter& p, const clinic::ReportData& d, const ReportExtras& x) {
  Blank(p);
  // Titles and instructions come from Worded, so missing stored texts are filled in the window's
  // language.
  const clinic::Protocol protocol = Worded(d, x);
  double y = kMargin;
  y = Text(p, y, T(kTextReportTitle) + QStringLiteral(" — ") + TitleOf(protocol), Font(16, true)) + 6;
  const QFont text = Font(9.5);
  y = Text(p, y, SubjectLine(d.subject), text) + 2;
  QString when = T(kTextDate) + QStringLiteral(": ") +
                 QString::fromStdString(d.session.started.substr(0, 16)).replace(QLatin1Char('T'), QLatin1Char(' '));
  if (!x.operator_name.isEmpty()) when += QStringLiteral("; ") + T(kTextOperator) + QStringLiteral(": ") + x.operator_name;
  y = Text(p, y, when, text) + 2;
  y = Text(p, y, T(kTextProtocol) + QStringLiteral(": ") + TitleOf(protocol) + QStringLiteral(". ") + InstructionOf(protocol), text) + 8;

  // Each condition's main measures with the MDC and the verdict against the
  // previous session.
  y = Text(p, y, T(kTextMainMeasures), Font(11, true)) + 3;
  // The five columns run from kMargin to kMargin + 515, with a 4-unit gap before the verdict
  // column.
  const std::vector<Column> cols = {{kMargin, 125, Qt::AlignLeft},       {kMargin + 125, 165, Qt::AlignLeft},
                                    {kMargin + 290, 65, Qt::AlignRight},  {kMargin + 355, 62, Qt::AlignRight},
                                    {kMargin + 421, 94, Qt::AlignLeft}};
  p.setFont(Font(8.5, true));
  // The header row is 24 units tall and bold, against kRow for the body rows.
  Row(p, y, 24, cols, {T(kTextCondition), T(kTextMeasure), T(kTextMean), QStringLiteral("MDC95"), T(kTextVerdict)});
  y += 24;
  p.setPen(QPen(QColor(150, 150, 150), 0.5));
  p.drawLine(QPointF(kMargin, y), QPointF(kPageWidth - kMargin, y));
  // The counter runs across all conditions, so the stripes alternate through the whole table, not
  // restarting per condition.
  int shade = 0;
  for (const clinic::Condition& c : protocol.conditions) {
    bool first = true;
    // Rows follow condition order, then main-measure order. A main measure the condition does not
    // record is skipped, so a condition with none of them adds no row.
    for (const std::string& m : MainMeasures(d)) {
      if (std::find(c.measures.begin(), c.measures.end(), m) == c.measures.end()) continue;
      const clinic::HistorySeries* h = nullptr;
      const clinic::HistoryPoint* pt = ThisSession(d, c.name, m, &h);
      // Every second row gets a pale fill, painted before its text so the text stays on top.
      if (shade++ % 2 == 1) p.fillRect(QRectF(kMargin, y, kPageWidth - 2 * kMargin, kRow), QColor(243, 246, 250));
      p.setPen(Qt::black);
      p.setFont(Font(8.5, first));
      const QString unit = UnitText(m);
      QString verdict;
      clinic::Change change = clinic::Change::kUnknown;
      // The address comparison works because pt points into h->points. A session at the front of
      // its series gets the first-session text, and with no point the verdict stays empty and
      // grey.
      if (pt && h && &h->points.front() != pt) {
        change = pt->verdict;
        verdict = VerdictGlyph(change) + QStringLiteral(" ") + VerdictText(change);
      } else if (pt) {
        verdict = T(kTextFirstSession);
      }
      // A missing or non-finite mean or MDC95 shows as a dash. The verdict cell is passed empty
      // here so it can be drawn separately in its own colour.
      Row(p, y, kRow, cols,
          {first ? TitleOf(c) : QString(), MeasureName(m),
           pt && std::isfinite(pt->mean) ? WithUnit(ValueText(pt->mean, m), unit) : QStringLiteral("—"),
           h && std::isfinite(h->noise.mdc95) ? WithUnit(ValueText(h->noise.mdc95, m), unit) : QStringLiteral("—"), QString()});
      p.setPen(VerdictColour(change));
      // The verdict is drawn in the row's font, without Row's shrinking or eliding.
      p.drawText(QRectF(cols[4].x, y, cols[4].w, kRow), Qt::AlignLeft | Qt::AlignVCenter, verdict);
      p.setPen(Qt::black);
      first = false;
      y += kRow;
    }
  }
  y += 4;
  // The legend and the band rule follow the table directly, in small type.
  y = Text(p, y, Legend() + QStringLiteral(". ") + T(kTextBandRule), Font(7.5)) + 8;

  // The protocol's summary with what its values mean.
  QString summary;
  for (const clinic::SummaryItem& i : d.summary) {
    // "los." keys are dropped unless they contain ".composite.". Of the rest, a key is kept only
    // if it starts with "romberg.", contains ".composite.", or has a measure starting with
    // "load_". Example: "los.composite.x" stays, "los.fwd" goes.
    if (i.key.rfind("los.", 0) == 0 && i.key.find(".composite.") == std::string::npos) continue;
    if (i.key.rfind("romberg.", 0) != 0 && i.key.find(".composite.") == std::string::npos && i.measure.rfind("load_", 0) != 0)
      continue;  // the conditions' means are in the table above
    // Kept stops the value from being split across lines.
    summary += QStringLiteral("• ") + SummaryName(i, &protocol) + QStringLiteral(": ") + Kept(SummaryValue(i, &protocol)) +
               QStringLiteral(" — ") + SummaryReading(i) + QStringLiteral("\n");
  }
  if (!summary.isEmpty()) {
    y = Text(p, y, T(kTextSummary), Font(11, true)) + 3;
    // trimmed drops the final newline, so the block's height ends at its last item.
    y = Text(p, y, summary.trimmed(), Font(8.5)) + 8;
  }

  // Flags in words, skipped conditions, remarks and the comment.
  QString flags;
  // Flags come from the re-analysed attempts in extras, not from the stored trial rows.
  for (const clinic::ReportCondition& a : x.attempts) {
    if (a.result.flags.empty()) continue;
    flags += QStringLiteral("• ") + ConditionTitle(protocol, a.condition.name) + QStringLiteral(", ") + T(kTextAttempt).toLower() +
             QStringLiteral(" ") + QString::number(a.attempt) + QStringLiteral(": ") + FlagsText(a.result) +
             QStringLiteral("\n");
  }
  QString notes;
  // Notes come from the stored trial rows. d.flags is read at the same index as d.trials.
  for (size_t i = 0; i < d.trials.size(); ++i) {
    const clinic::TrialRow& t = d.trials[i];
    // A flagged attempt counts only when the operator kept it: said either way.
    const bool kept = t.status == clinic::StatusName(clinic::TrialStatus::kKept);
    if (kept || t.status == clinic::StatusName(clinic::TrialStatus::kFlagged)) {
      // An index past the end of d.flags gives an empty flag text instead of reading out of range.
      const QString held = i < d.flags.size() ? FlagsText(d.flags[i]) : QString();
      notes += QStringLiteral("• ") + ConditionTitle(protocol, t.condition) + QStringLiteral(", ") + T(kTextAttempt).toLower() +
               QStringLiteral(" ") + QString::number(t.attempt) + QStringLiteral(": ") +
               Tf(kept ? kTextKeptWithFlags : kTextLeftOutFlags, {held}) + QStringLiteral("\n");
    }
    // A skipped row shows its reason and nothing else. A kept or flagged row with a remark gets
    // both its status line and its remark line.
    if (t.status == "skipped") {
      notes += QStringLiteral("• ") + ConditionTitle(protocol, t.condition) + QStringLiteral(": ") +
               Tf(kTextSkippedTitle, {QString::fromStdString(t.skip_reason)}) + QStringLiteral("\n");
    } else if (!t.remark.empty()) {
      notes += QStringLiteral("• ") + ConditionTitle(protocol, t.condition) + QStringLiteral(", ") + T(kTextAttempt).toLower() +
               QStringLiteral(" ") + QString::number(t.attempt) + QStringLiteral(": ") + QString::fromStdString(t.remark) +
               QStringLiteral("\n");
    }
  }
  // The comment comes last and has no bullet.
  if (!x.comment.isEmpty()) notes += T(kTextComment) + QStringLiteral(": ") + x.comment;
  if (!flags.isEmpty()) {
    y = Text(p, y, T(kTextQualityFlags), Font(11, true)) + 3;
    y = Text(p, y, flags.trimmed(), Font(8.5)) + 8;
  }
  if (!notes.isEmpty()) {
    y = Text(p, y, T(kTextRemarks), Font(11, true)) + 3;
    y = Text(p, y, notes.trimmed(), Font(8.5)) + 8;
  }
  // How to read the main measures.
  QString reading;
  for (const std::string& m : MainMeasures(d)) reading += MeasureName(m) + QStringLiteral(": ") + MeasureReading(m) + QStringLiteral("\n");
  reading += T(kTextNoNorms);
  // The heading starts at the cursor or at 150 units above the page bottom, whichever is higher,
  // so the guide always begins on the page.
  y = Text(p, std::min(y, kPageHeight - 150.0), T(kTextHowToRead), Font(10, true)) + 2;
  Text(p, y, reading, Font(8));
}

// Every attempt's measures and how they were analysed.
void PageDetails(QPainter& p, const clinic::ReportData& d, const ReportExtras& x) {
  // Lists every stored trial under the table's measures, then shows the device, the analysis
  // settings, the program version and the formula text.
  Blank(p);
  const clinic::Protocol protocol = Worded(d, x);
  double y = kMargin;
  y = Text(p, y, T(kTextDetails), Font(14, true)) + 6;
  const std::vector<std::string> measures = TableMeasures(d);
  const double x0 = kMargin;
  const double first_w = 130, attempt_w = 85;
  // The two fixed columns take 215 units and the rest is shared equally. TableMeasures never
  // returns zero measures, so this is never a division by zero.
  const double value_w = (kPageWidth - 2 * kMargin - first_w - attempt_w) / static_cast<double>(measures.size());
  const auto column_x = [&](size_t i) { return x0 + first_w + attempt_w + value_w * static_cast<double>(i); };
  p.setFont(Font(8.5, true));
  p.drawText(QRectF(x0, y, first_w, 36), Qt::AlignLeft | Qt::AlignBottom, T(kTextCondition));
  p.drawText(QRectF(x0 + first_w, y, attempt_w, 36), Qt::AlignLeft | Qt::AlignBottom, T(kTextAttempt));
  for (size_t i = 0; i < measures.size(); ++i) {
    // Words wrap at blanks only; the unit stays whole. A word longer than
    // the column is set smaller rather than cut.
    const QString header = MeasureName(measures[i]).replace(QStringLiteral(" %"), kNbsp + QStringLiteral("%")) +
                           QStringLiteral(", ") + Kept(UnitText(measures[i]));
    const QRectF cell(column_x(i), y, value_w - 4, 36);
    // Tries sizes from 8.5 down to 6 in 0.5 steps until the wrapped header fits the 36-unit cell,
    // allowing 0.5 units of slack. If nothing fits, the last size tried, 6 points, is the one
    // drawn.
    for (double size = 8.5; size >= 6; size -= 0.5) {
      p.setFont(Font(size, true));
      const QRectF need = p.boundingRect(cell, Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap, header);
      if (need.width() <= cell.width() + 0.5 && need.height() <= cell.height() + 0.5) break;
    }
    p.drawText(cell, Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap, header);
  }
  // The 36-unit header box plus 2 units of space above the rule.
  y += 38;
  p.setPen(QPen(QColor(150, 150, 150), 0.5));
  p.drawLine(QPointF(x0, y), QPointF(kPageWidth - kMargin, y));
  p.setPen(Qt::black);
  p.setFont(Font(8.5));
  int shade = 0;
  for (const clinic::TrialRow& t : d.trials) {
    // Rows stop once the cursor is within 160 units of the bottom, keeping that room for the
    // provenance lines; any later trials are not drawn.
    if (y > kPageHeight - 160) break;
    if (shade++ % 2 == 1) p.fillRect(QRectF(x0, y, kPageWidth - 2 * kMargin, kRow), QColor(243, 246, 250));
    // Attempts outside the results (repeated, flagged and not kept) in grey.
    const bool out = t.status == "repeated" || t.status == clinic::StatusName(clinic::TrialStatus::kFlagged);
    p.setPen(out ? QColor(128, 128, 128) : QColor(Qt::black));
    p.drawText(QRectF(x0 + 2, y, first_w - 4, kRow), Qt::AlignLeft | Qt::AlignVCenter, ConditionTitle(protocol, t.condition));
    p.drawText(QRectF(x0 + first_w, y, attempt_w, kRow), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(t.attempt) + (t.status == "repeated" ? QStringLiteral(" (") + T(kTextRepeated) + QStringLiteral(")") : QString()));
    // A skipped row's reason spans all the measure columns, up to the right margin.
    if (t.status == "skipped") {
      p.drawText(QRectF(column_x(0), y, kPageWidth - kMargin - column_x(0), kRow), Qt::AlignLeft | Qt::AlignVCenter,
                 Tf(kTextSkippedTitle, {QString::fromStdString(t.skip_reason)}));
    } else {
      for (size_t i = 0; i < measures.size(); ++i) {
        const auto it = t.measures.find(measures[i]);
        // A measure the row lacks leaves its cell blank.
        if (it == t.measures.end()) continue;
        p.drawText(QRectF(column_x(i), y, value_w - 4, kRow), Qt::AlignRight | Qt::AlignVCenter, ValueText(it->second, measures[i]));
      }
    }
    y += kRow;
  }
  p.setPen(Qt::black);
  y += 12;
  // Provenance: the device and how the attempts were analysed.
  QString device = T(kTextDevice) + QStringLiteral(": ") + DeviceModel(d.device);
  // Serial and firmware are appended only when they are non-empty.
  if (!d.serial.empty()) device += QStringLiteral("; ") + T(kTextSerial) + QStringLiteral(" ") + QString::fromStdString(d.serial);
  if (!d.firmware.empty()) device += QStringLiteral("; ") + T(kTextFirmware) + QStringLiteral(" ") + QString::fromStdString(d.firmware);
  y = Text(p, y, device, Font(8.5)) + 2;
  // Only the first re-analysed attempt's filter, ellipse method, constant and sampling rate are
  // shown. With no attempts, the whole line is left out.
  if (!x.attempts.empty()) {
    const clinic::ReportCondition& a = x.attempts.front();
    const QString filter = a.result.filter == balance::Filter::kLowpass ? T(kTextLowpass) : T(kTextNone);
    const balance::EllipseMethod m = a.result.ellipse.method;
    // Prediction and chi-square use translated labels; any other method is labelled Prieto.
    const QString method = m == balance::EllipseMethod::kPrediction ? T(kTextPrediction)
                           : m == balance::EllipseMethod::kChi2    ? T(kTextChi2)
                                                                    : QStringLiteral("Prieto");
    y = Text(p, y, Tf(kTextAnalysis, {filter, method, Num(a.result.ellipse.k, 4)}) + QStringLiteral("; ") +
                       WithUnit(Num(a.result.fs_hz, 0), T(kTextHz)),
             Font(8.5)) + 2;
  }
  // The version text is appended directly to the translated prefix, with no separator added here.
  y = Text(p, y, T(kTextProgram) + QString::fromStdString(clinic::ProgramVersion()), Font(8.5)) + 8;
  Text(p, y, T(kTextFormula), Font(8));
}

// The limits of stability of one attempt: the targets, the polygon of the
// maximum excursions with each direction's value, and a scale.
void PaintLos(QPainter& p, const QRectF& outer, const clinic::ReportCondition& c) {
  // The direction labels stand out of the polygon's square: room for them,
  // so that a neighbour's labels never run into these.
  const QRectF area = outer.adjusted(22, 0, -22, 0);
  // Draws the targets and the polygon of maximum excursions (in mm) through PaintTargets. It then
  // rebuilds the same mm-to-page mapping to place the direction labels and the scale bar.
  TTargetScene s;
  s.targets = c.recorded.targets;
  for (const clinic::LosDirection& l : c.los) s.polygon.emplace_back(l.max_x_mm, l.max_y_mm);
  PaintTargets(p, area, s);
  // The same mapping as PaintTargets.
  double reach = 50;
  // reach starts at 50 mm, grows to the largest absolute target or polygon coordinate, then gets
  // 25% added. Example: a farthest point of 80 mm gives reach 100, and a 150-unit area gives k =
  // 150 / 2 / 100 = 0.75 units per mm. This must stay in step with PaintTargets.
  for (const clinic::LosTarget& t : s.targets) reach = std::max({reach, std::fabs(t.x_mm), std::fabs(t.y_mm)});
  for (const QPointF& q : s.polygon) reach = std::max({reach, std::fabs(q.x()), std::fabs(q.y())});
  reach *= 1.25;
  const double k = std::min(area.width(), area.height()) / 2 / reach;
  const QPointF centre = area.center();
  p.save();
  p.setFont(Font(6.5));
  // Directions and targets are paired by index, and the loop stops at the shorter list.
  for (size_t i = 0; i < c.los.size() && i < s.targets.size(); ++i) {
    const clinic::LosTarget& t = s.targets[i];
    const double len = std::hypot(t.x_mm, t.y_mm);
    // A target at the centre has no direction, so it gets no label; this also avoids a division by
    // zero.
    if (len <= 0) continue;
    // Beyond the target ring, clear of the polygon's likely edge.
    const double r = reach * 0.93 * k + 16;
    // Page y grows downward while mm y grows upward, hence the minus sign.
    const QPointF at(centre.x() + t.x_mm / len * r, centre.y() - t.y_mm / len * r);
    p.setPen(QColor(40, 70, 140));
    p.drawText(QRectF(at.x() - 40, at.y() - 12, 80, 24), Qt::AlignCenter,
               DirectionName(t.direction) + QStringLiteral("\n") + WithUnit(Num(c.los[i].max_excursion_pct, 0), QStringLiteral("%")));
  }
  // Scale bar: 50 mm.
  p.setPen(QPen(Qt::black, 1));
  // A 50 mm bar converted with the same k, with end ticks, in the area's lower-left corner.
  const double bar = 50 * k;
  const QPointF b0(area.left() + 6, area.bottom() - 8);
  p.drawLine(b0, b0 + QPointF(bar, 0));
  p.drawLine(b0 + QPointF(0, -3), b0 + QPointF(0, 3));
  p.drawLine(b0 + QPointF(bar, -3), b0 + QPointF(bar, 3));
  p.drawText(QRectF(b0.x(), b0.y() - 14, bar + 30, 10), Qt::AlignLeft, WithUnit(QStringLiteral("50"), T(kTextMm)));
  p.restore();
}

// Every kept attempt's statokinesigram (or polygon), twelve to a page.
constexpr size_t kTrailsPerPage = 12;

void PageTrails(QPainter& p, const clinic::ReportData& d, const ReportExtras& x, size_t first) {
  // Draws up to twelve attempts starting at index first, in three columns. The title depends only
  // on the first attempt's task.
  Blank(p);
  const clinic::Protocol protocol = Worded(d, x);
  double y0 = kMargin;
  y0 = Text(p, y0, x.attempts.empty() || x.attempts.front().recorded.task != clinic::Task::kLos ? T(kTextAllTrails) : T(kTextLosByDirection),
            Font(12, true)) + 6;
  const double gap = 12;
  const double side = (kPageWidth - 2 * kMargin - 2 * gap) / 3;
  // The largest half-range over all non-LOS attempts, not just this page, so every trail page
  // shares one scale. The ellipse counts only when it is drawn, that is, when there are at least 3
  // samples.
  double common_half = 0;
  for (const clinic::ReportCondition& c : x.attempts) {
    if (c.recorded.task == clinic::Task::kLos) continue;
    balance_unit::TScene fit;
    fit.has_ellipse = c.result.n >= 3;
    fit.ellipse = c.result.ellipse;
    if (!c.trail.empty()) common_half = std::max(common_half, balance_unit::FitRange(c.trail, fit, nullptr).half);
  }
  for (size_t k = first; k < x.attempts.size() && k < first + kTrailsPerPage; ++k) {
    const clinic::ReportCondition& c = x.attempts[k];
    const size_t slot = k - first;
    // slot % 3 picks the column and slot / 3 the row. Example: slot 7 is column 1, row 2. Each row
    // takes side + 40 units.
    const double left = kMargin + static_cast<double>(slot % 3) * (side + gap);
    const double top = y0 + static_cast<double>(slot / 3) * (side + 40);
    p.setFont(Font(8, true));
    p.setPen(Qt::black);
    // The condition title is elided to side − 30 to leave room for " — " and the attempt number.
    p.drawText(QRectF(left, top, side, 12), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(ConditionTitle(protocol, c.condition.name), Qt::ElideRight, static_cast<int>(side - 30)) +
                   QStringLiteral(" — ") + QString::number(c.attempt));
    const QRectF area(left, top + 14, side, side);
    // LOS attempts are drawn by PaintLos and get no caption below.
    if (c.recorded.task == clinic::Task::kLos) {
      PaintLos(p, area, c);
      continue;
    }
    balance_unit::TScene scene;
    scene.Xmin = c.recorded.Xmin;
    scene.Xmax = c.recorded.Xmax;
    scene.Ymin = c.recorded.Ymin;
    scene.Ymax = c.recorded.Ymax;
    scene.has_ellipse = c.result.n >= 3;
    scene.ellipse = c.result.ellipse;
    scene.fade_s = 1e9;
    scene.show_current = false;
    scene.caption_x = T(kTextAxisX);
    scene.caption_y = T(kTextAxisY);
    p.setFont(Font(6.5));
    // One scale for every attempt, so that a larger sway looks larger.
    balance_unit::TViewRange range = balance_unit::FitRange(c.trail, scene, nullptr);
    // The attempt's own range is widened to the common half, never narrowed.
    range.half = std::max(range.half, common_half);
    balance_unit::PaintStatokinesigram(p, area, scene, range, c.trail);
    p.setFont(Font(7.5));
    // An unflagged attempt shows its ellipse area in black. A flagged one shows its flags in dark
    // red instead, elided to the cell width.
    p.setPen(c.result.flags.empty() ? QColor(Qt::black) : QColor(176, 0, 32));
    p.drawText(QRectF(left, top + 16 + side, side, 11), Qt::AlignLeft | Qt::AlignVCenter,
               c.result.flags.empty() ? MeasureName("ellipse_area") + QStringLiteral(" ") +
                                            WithUnit(Num(c.result.ellipse.area_mm2, 1), UnitText("ellipse_area"))
                                      : p.fontMetrics().elidedText(FlagsText(c.result), Qt::ElideRight, static_cast<int>(side)));
  }
}

// One trend chart: the attempts, the session means, the MDC band around
// each session's mean up to the next session (what the next is judged
// against), the verdicts as shapes.
}  // namespace

// The padding is the largest of 12% of the span, 10% of |hi|, and 4 steps of the measure's last
// decimal (2 decimals when the measure is unknown). Example: values 10..20 give margin max(1.2, 2,
// 0.04) = 2, so the axis runs 8..22. A flat 0..0 series with 1 decimal gives 0..0.4.
void TrendAxisRange(const clinic::HistorySeries& h, double& lo, double& hi) {
  // A flat series still gets an axis of distinct values.
  const clinic::MeasureInfo* info = clinic::FindMeasure(h.measure);
  const double step = std::pow(10.0, -(info ? info->decimals : 2));
  const double margin = std::max({(hi - lo) * 0.12, std::fabs(hi) * 0.1, 4 * step});
  // A measure that is never negative keeps its axis at 0 and above.
  bool negative = false;
  for (const clinic::HistoryPoint& pt : h.points) {
    // Both individual values and session means are checked. A NaN compares false, so it never
    // counts as negative.
    for (double v : pt.values) negative = negative || v < 0;
    negative = negative || pt.mean < 0;
  }
  lo = negative ? lo - margin : std::max(0.0, lo - margin);
  hi += margin;
}

namespace {

// Draws the title, a noise line (SEM, MDC95, unit, degrees of freedom) and a plot inset 44 units
// from the left for the axis labels.
void PaintTrend(QPainter& p, const QRectF& box, const clinic::HistorySeries& h, const clinic::Protocol& protocol) {
  p.save();
  p.setFont(Font(9, true));
  p.drawText(QRectF(box.left(), box.top(), box.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
             ConditionTitle(protocol, h.condition) + QStringLiteral(": ") + MeasureName(h.measure) + QStringLiteral(", ") +
                 Kept(UnitText(h.measure)));
  p.setFont(Font(7.5));
  p.drawText(QRectF(box.left(), box.top() + 14, box.width(), 12), Qt::AlignLeft | Qt::AlignVCenter,
             Tf(kTextNoise, {ValueText(h.noise.sem, h.measure), ValueText(h.noise.mdc95, h.measure), UnitText(h.measure),
                             QString::number(h.noise.dof)}));
  const QRectF plot(box.left() + 44, box.top() + 32, box.width() - 54, box.height() - 50);
  // The range covers every finite value, widened by mean ± MDC95 for each finite mean so the bands
  // fit inside the plot.
  double lo = 1e300, hi = -1e300;
  for (const clinic::HistoryPoint& pt : h.points) {
    for (double v : pt.values) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  const bool band = std::isfinite(h.noise.mdc95);
  for (const clinic::HistoryPoint& pt : h.points) {
    if (band && std::isfinite(pt.mean)) {
      lo = std::min(lo, pt.mean - h.noise.mdc95);
      hi = std::max(hi, pt.mean + h.noise.mdc95);
    }
  }
  // With no finite value, lo stays above hi and only the title and noise lines remain; the check
  // is also false when either bound is NaN.
  if (!(lo <= hi)) {
    p.restore();
    return;
  }
  TrendAxisRange(h, lo, hi);
  const size_t n = h.points.size();
  // Sessions sit at the centres of equal slots. Example: with n = 4, they fall at 12.5%, 37.5%,
  // 62.5% and 87.5% of the width. Y puts lo at the bottom and hi at the top.
  const auto X = [&](size_t i) { return plot.left() + plot.width() * (static_cast<double>(i) + 0.5) / static_cast<double>(n); };
  const auto Y = [&](double v) { return plot.bottom() - plot.height() * (v - lo) / (hi - lo); };
  p.setPen(QPen(QColor(170, 170, 170), 0.6));
  p.drawRect(plot);
  p.setFont(Font(7));
  // Five axis labels, at lo, at the three quarter points, and at hi.
  for (int k = 0; k <= 4; ++k) {
    const double v = lo + (hi - lo) * k / 4;
    p.drawText(QRectF(box.left(), Y(v) - 6, 41, 12), Qt::AlignRight | Qt::AlignVCenter, ValueText(v, h.measure));
  }
  if (band) {
    p.save();
    p.setClipRect(plot);
    // Each session's band spans mean ± MDC95 from its own x to the next session's x, the first
    // from the left edge and the last to the right edge. The clip keeps the bands inside the
    // frame.
    for (size_t i = 0; i < n; ++i) {
      const double m = h.points[i].mean;
      if (!std::isfinite(m)) continue;
      const double from = i == 0 ? plot.left() : X(i);
      const double to = i + 1 < n ? X(i + 1) : plot.right();
      p.fillRect(QRectF(QPointF(from, Y(m + h.noise.mdc95)), QPointF(to, Y(m - h.noise.mdc95))), QColor(60, 150, 80, 45));
    }
    p.restore();
  }
  QPainterPath line;
  for (size_t i = 0; i < n; ++i) {
    const clinic::HistoryPoint& pt = h.points[i];
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 160, 175));
    // Single attempt values are small grey dots; the session date, its first 10 characters, goes
    // below the plot.
    for (double v : pt.values) {
      if (std::isfinite(v)) p.drawEllipse(QPointF(X(i), Y(v)), 1.8, 1.8);
    }
    p.setPen(Qt::black);
    p.drawText(QRectF(X(i) - 40, plot.bottom() + 2, 80, 10), Qt::AlignCenter, QString::fromStdString(pt.session.started.substr(0, 10)));
    // Non-finite means are left out of the path, and the line joins straight over them to the next
    // finite mean.
    if (!std::isfinite(pt.mean)) continue;
    if (line.elementCount() == 0) line.moveTo(X(i), Y(pt.mean));
    else line.lineTo(X(i), Y(pt.mean));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(30, 90, 170), 1.5));
  p.drawPath(line);
  for (size_t i = 0; i < n; ++i) {
    const clinic::HistoryPoint& pt = h.points[i];
    if (!std::isfinite(pt.mean)) continue;
    const QPointF c(X(i), Y(pt.mean));
    p.setPen(QPen(Qt::black, 0.6));
    // The first session is always a square, whatever its verdict. A real change is a triangle, a
    // within-noise change a filled circle, and anything else a white circle.
    if (i == 0) {
      p.setBrush(QColor(30, 90, 170));
      p.drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
    } else if (pt.verdict == clinic::Change::kReal) {
      p.setBrush(VerdictColour(pt.verdict));
      p.drawPolygon(QPolygonF({c + QPointF(0, -5), c + QPointF(4.5, 3.5), c + QPointF(-4.5, 3.5)}));
    } else if (pt.verdict == clinic::Change::kWithinNoise) {
      p.setBrush(VerdictColour(pt.verdict));
      p.drawEllipse(c, 3.5, 3.5);
    } else {
      p.setBrush(Qt::white);
      p.drawEllipse(c, 3.5, 3.5);
    }
  }
  // A single session has no change to judge, so a note is drawn at the top of the plot.
  if (n == 1) {
    p.setPen(QColor(90, 90, 90));
    p.setFont(Font(7.5));
    p.drawText(plot.adjusted(4, 4, -4, -4), Qt::AlignTop | Qt::AlignHCenter, T(kTextOneSession));
  }
  p.restore();
}

// The legend of the trend charts: each glyph drawn in its colour.
double TrendLegend(QPainter& p, double y) {
  // Items run left to right from the margin. After each one, x moves past the 13-unit glyph room,
  // the text width and a 14-unit gap. The glyphs repeat PaintTrend's shapes, and the band swatch
  // is more opaque than the chart's band.
  p.save();
  p.setFont(Font(8));
  double x = kMargin;
  const auto item = [&](const QString& text, const std::function<void(const QPointF&)>& glyph) {
    glyph(QPointF(x + 5, y + 6));
    p.setPen(Qt::black);
    const double w = p.fontMetrics().horizontalAdvance(text);
    p.drawText(QRectF(x + 13, y, w + 2, 12), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += 13 + w + 14;
  };
  item(T(kTextFirstSession), [&](const QPointF& c) {
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(QColor(30, 90, 170));
    p.drawRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7));
  });
  item(T(kTextReal), [&](const QPointF& c) {
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(VerdictColour(clinic::Change::kReal));
    p.drawPolygon(QPolygonF({c + QPointF(0, -5), c + QPointF(4.5, 3.5), c + QPointF(-4.5, 3.5)}));
  });
  item(T(kTextWithinNoise), [&](const QPointF& c) {
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(VerdictColour(clinic::Change::kWithinNoise));
    p.drawEllipse(c, 3.5, 3.5);
  });
  item(T(kTextNoEstimate), [&](const QPointF& c) {
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(Qt::white);
    p.drawEllipse(c, 3.5, 3.5);
  });
  item(T(kTextValues), [&](const QPointF& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 160, 175));
    p.drawEllipse(c, 1.8, 1.8);
  });
  item(T(kTextBand), [&](const QPointF& c) { p.fillRect(QRectF(c.x() - 5, c.y() - 4, 10, 8), QColor(60, 150, 80, 70)); });
  p.restore();
  // One 14-unit legend line; the items do not wrap.
  return y + 14;
}

// Six charts per page in two columns of 200-unit boxes, 20 units apart. slot % 2 picks the column
// and slot / 2 the row.
void PageTrend(QPainter& p, const clinic::ReportData& d, const ReportExtras& x, size_t first) {
  Blank(p);
  const clinic::Protocol protocol = Worded(d, x);
  double y = kMargin;
  y = Text(p, y, T(kTextTrend), Font(12, true)) + 4;
  y = TrendLegend(p, y) + 2;
  y = Text(p, y, T(kTextBandRule), Font(7.5)) + 8;
  const double w = (kPageWidth - 2 * kMargin - 20) / 2;
  const double hgt = 200;
  for (size_t k = first; k < d.trend.size() && k < first + 6; ++k) {
    const size_t slot = k - first;
    const QRectF box(kMargin + static_cast<double>(slot % 2) * (w + 20), y + static_cast<double>(slot / 2) * (hgt + 20), w, hgt);
    PaintTrend(p, box, d.trend[k], protocol);
  }
}

}  // namespace

// Only trials that count in the results are re-analysed. A trial that fails is reported as
// "condition attempt: error" into problems, when problems is given, and left out of the result.
std::vector<clinic::ReportCondition> GatherAttempts(clinic::Store& store, const clinic::ReportData& data,
                                                    std::vector<std::string>* problems) {
  std::vector<clinic::ReportCondition> out;
  for (const clinic::TrialRow& t : data.trials) {
    if (!clinic::CountsInResults(t.status)) continue;
    clinic::ReportCondition rc;
    for (const clinic::Condition& c : data.protocol.conditions) {
      // There is no break, so when names repeat the last matching condition wins. An unknown name
      // keeps only the name.
      if (c.name == t.condition) rc.condition = c;
    }
    if (rc.condition.name.empty()) rc.condition.name = t.condition;
    rc.attempt = t.attempt;
    clinic::MeasureMap m;
    std::string e;
    if (!clinic::Reanalyze(store, t, rc.result, m, rc.trail, rc.recorded, e)) {
      if (problems) problems->push_back(t.condition + " " + std::to_string(t.attempt) + ": " + e);
      continue;
    }
    rc.has_trail = true;
    // LOS attempts also get a per-direction analysis of their trail against the recorded targets.
    if (rc.recorded.task == clinic::Task::kLos) rc.los = clinic::AnalyzeLos(rc.trail, rc.recorded.targets);
    out.push_back(std::move(rc));
  }
  return out;
}

std::vector<std::function<void(QPainter&)>> ReportPages(const clinic::ReportData& d, const ReportExtras& x) {
  std::vector<std::function<void(QPainter&)>> body;
  // The captures are by reference, so d and x must outlive the returned pages.
  body.push_back([&d, &x](QPainter& p) { PageSummary(p, d, x); });
  body.push_back([&d, &x](QPainter& p) { PageDetails(p, d, x); });
  // One trail page per twelve attempts, rounded up. Example: 13 attempts give pages starting at 0
  // and 12.
  for (size_t k = 0; k < x.attempts.size(); k += kTrailsPerPage) body.push_back([&d, &x, k](QPainter& p) { PageTrails(p, d, x, k); });
  // One trend page per six series, rounded up. With no trend series there is no trend page.
  for (size_t k = 0; k < d.trend.size(); k += 6) body.push_back([&d, &x, k](QPainter& p) { PageTrend(p, d, x, k); });
  std::vector<std::function<void(QPainter&)>> pages;
  const int count = static_cast<int>(body.size());
  for (int i = 0; i < count; ++i) {
    // Each wrapper draws its body and then the footer, numbered from 1 against the total count of
    // pages, which is known only after all bodies are listed.
    pages.push_back([&d, page = body[static_cast<size_t>(i)], i, count](QPainter& p) {
      page(p);
      Footer(p, d, i + 1, count);
    });
  }
  return pages;
}

bool WriteSessionReportPdf(const clinic::ReportData& d, const std::string& path, std::string& error,
                           const ReportExtras& extras) {
  const QString file = QString::fromStdString(path);
  QPdfWriter writer(file);
  // A4 portrait with zero margins, so page units map onto the whole sheet.
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  writer.setResolution(300);
  writer.setTitle(T(kTextReportTitle));
  writer.setCreator(QStringLiteral("plateconf"));
  QPainter p;
  // If painting cannot start, error names the file and nothing is drawn.
  if (!p.begin(&writer)) {
    error = (T(kTextReportNotSaved) + file).toStdString();
    return false;
  }
  const auto pages = ReportPages(d, extras);
  for (size_t i = 0; i < pages.size(); ++i) {
    // newPage comes before every page except the first, so the count of PDF pages matches the
    // count of closures.
    if (i > 0) writer.newPage();
    p.save();
    // save/restore around each page resets this scale, so it is never applied twice.
    p.scale(writer.width() / kPageWidth, writer.height() / kPageHeight);
    pages[i](p);
    p.restore();
  }
  // end finishes the file, and a failure there is reported the same way as a failed begin.
  if (!p.end()) {
    error = (T(kTextReportNotSaved) + file).toStdString();
    return false;
  }
  return true;
}

bool WriteSessionReportPng(const clinic::ReportData& d, const std::string& path, std::string& error,
                           const ReportExtras& extras) {
  const QString file = QString::fromStdString(path);
  constexpr double kDpi = 110;
  const auto pages = ReportPages(d, extras);
  // Page units are taken as points, 72 to the inch, and converted to pixels at 110 dpi, rounded to
  // the nearest pixel.
  const int w = static_cast<int>(kPageWidth / 72 * kDpi + 0.5);
  const int h = static_cast<int>(kPageHeight / 72 * kDpi + 0.5);
  // All pages are stacked in one image, h pixels apart. There are always at least two pages, so
  // the height is never zero.
  QImage image(w, h * static_cast<int>(pages.size()), QImage::Format_RGB32);
  // 110 dpi expressed as dots per metre, about 4331, so image viewers show the intended size.
  image.setDotsPerMeterX(static_cast<int>(kDpi / 0.0254 + 0.5));
  image.setDotsPerMeterY(static_cast<int>(kDpi / 0.0254 + 0.5));
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    for (size_t i = 0; i < pages.size(); ++i) {
      p.save();
      // Each page is moved down by i page heights, then scaled from page units to pixels.
      p.translate(0, static_cast<double>(h) * static_cast<double>(i));
      p.scale(w / kPageWidth, h / kPageHeight);
      pages[i](p);
      p.restore();
      // From the second page on, a grey rule marks where that page begins.
      if (i > 0) {
        p.setPen(QPen(QColor(180, 180, 180), 2));
        p.drawLine(0, h * static_cast<int>(i), w, h * static_cast<int>(i));
      }
    }
  }
  // The painter's scope has closed by this point, so drawing is complete before the image is
  // written. A failed write appends the writer's own error text.
  QImageWriter writer(file, "png");
  if (!writer.write(image)) {
    error = (T(kTextReportNotSaved) + file + QStringLiteral(" (") + writer.errorString() + QStringLiteral(")")).toStdString();
    return false;
  }
  return true;
}

}  // namespace clinic_unit
