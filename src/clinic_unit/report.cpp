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
#include "clinic_unit/texts.h"

namespace clinic_unit {

namespace {

using balance_unit::kPageHeight;
using balance_unit::kPageWidth;
constexpr double kMargin = 40;
constexpr double kRow = 12;

using balance_unit::Font;
using balance_unit::Paragraph;

void Blank(QPainter& p) {
  p.fillRect(QRectF(0, 0, kPageWidth, kPageHeight), Qt::white);
  p.setPen(Qt::black);
}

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
  std::vector<std::string> out;
  for (const clinic::Condition& c : d.protocol.conditions) {
    for (const std::string& m : c.measures) {
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
  }
  if (out.empty()) out = {"ellipse_area", "mean_velocity", "rms"};
  if (out.size() > 5) out.resize(5);
  return out;
}

void PageOne(QPainter& p, const clinic::ReportData& d) {
  Blank(p);
  double y = kMargin;
  y = Paragraph(p, y, T(kTextReportTitle) + QStringLiteral(" — ") + QString::fromStdString(d.protocol.title), Font(16, true)) + 6;
  const QFont text = Font(9.5);
  y = Paragraph(p, y, SubjectLine(d.subject), text) + 2;
  y = Paragraph(p, y,
                T(kTextSession) + QStringLiteral(": ") + QString::fromStdString(d.session.uid) + QStringLiteral("; ") +
                    T(kTextDate) + QStringLiteral(" ") + QString::fromStdString(d.session.started).replace(QLatin1Char('T'), QLatin1Char(' ')),
                text) + 2;
  if (!d.device.empty()) {
    y = Paragraph(p, y,
                  T(kTextDevice) + QStringLiteral(": ") + QString::fromStdString(d.device) + QStringLiteral("; ") +
                      T(kTextSerial) + QStringLiteral(" ") + QString::fromStdString(d.serial) + QStringLiteral("; ") + T(kTextFirmware) +
                      QStringLiteral(" ") + QString::fromStdString(d.firmware),
                  text) + 2;
  }
  y = Paragraph(p, y, T(kTextProgram) + QString::fromStdString(clinic::ProgramVersion()), text) + 8;

  // Conditions.
  for (const clinic::Condition& c : d.protocol.conditions) {
    y = Paragraph(p, y,
                  QStringLiteral("• ") + QString::fromStdString(c.name) + QStringLiteral(": ") +
                      QString::fromStdString(c.title) + QStringLiteral(" (") + ConditionLine(c) + QStringLiteral(", ") +
                      Num(clinic::TrialSeconds(c), 0) + QStringLiteral(" s × ") + QString::number(c.attempts) + QStringLiteral(")"),
                  Font(9)) + 1;
  }
  y += 8;

  // Every attempt.
  const std::vector<std::string> measures = TableMeasures(d);
  const double x0 = kMargin;
  const double widths[] = {120, 40, 90};
  const double value_w = (kPageWidth - 2 * kMargin - 250) / static_cast<double>(measures.size());
  p.setFont(Font(8.5, true));
  const auto column_x = [&](size_t i) { return x0 + 250 + value_w * static_cast<double>(i); };
  p.drawText(QRectF(x0, y, widths[0], 24), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, T(kTextCondition));
  p.drawText(QRectF(x0 + 120, y, widths[1], 24), Qt::AlignLeft | Qt::AlignBottom, T(kTextAttempt));
  for (size_t i = 0; i < measures.size(); ++i) {
    // A word longer than the column is set smaller rather than cut.
    const QString header = MeasureName(measures[i]) + QStringLiteral(", ") + UnitText(measures[i]);
    const QRectF cell(column_x(i), y, value_w - 4, 24);
    for (double size = 8.5; size >= 6; size -= 0.5) {
      p.setFont(Font(size, true));
      const QRectF need = p.boundingRect(cell, Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap, header);
      if (need.width() <= cell.width() + 0.5 && need.height() <= cell.height() + 0.5) break;
    }
    p.drawText(cell, Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap, header);
  }
  y += 26;
  p.setPen(QPen(QColor(150, 150, 150), 0.5));
  p.drawLine(QPointF(x0, y), QPointF(kPageWidth - kMargin, y));
  p.setPen(Qt::black);
  p.setFont(Font(8.5));
  int shade = 0;
  for (const clinic::TrialRow& t : d.trials) {
    if (y > kPageHeight - 190) break;
    if (shade++ % 2 == 1) p.fillRect(QRectF(x0, y, kPageWidth - 2 * kMargin, kRow), QColor(243, 246, 250));
    p.drawText(QRectF(x0 + 2, y, 118, kRow), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(t.condition));
    p.drawText(QRectF(x0 + 120, y, 30, kRow), Qt::AlignLeft | Qt::AlignVCenter, QString::number(t.attempt));
    if (t.status == "skipped") {
      p.drawText(QRectF(x0 + 160, y, 380, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                 Tf(kTextSkipped, {QString::fromStdString(t.skip_reason)}));
    } else {
      if (t.status == "repeated") p.drawText(QRectF(x0 + 150, y, 100, kRow), Qt::AlignLeft | Qt::AlignVCenter, T(kTextRepeated));
      for (size_t i = 0; i < measures.size(); ++i) {
        const auto it = t.measures.find(measures[i]);
        if (it == t.measures.end()) continue;
        p.drawText(QRectF(column_x(i), y, value_w - 4, kRow), Qt::AlignRight | Qt::AlignVCenter, ValueText(it->second, measures[i]));
      }
    }
    y += kRow;
  }
  y += 10;
  // The summary.
  y = Paragraph(p, y, T(kTextSummary), Font(11, true)) + 3;
  QString summary;
  for (const clinic::SummaryItem& i : d.summary) {
    if (i.key.rfind("los.", 0) == 0 && i.key.find(".composite.") == std::string::npos) continue;
    summary += SummaryName(i) + QStringLiteral(": ") + SummaryValue(i) + QStringLiteral("\n");
  }
  y = Paragraph(p, y, summary.trimmed(), Font(9)) + 8;
  Paragraph(p, std::max(y, kPageHeight - 70), T(kTextFormula), Font(8.5));
}

// Statokinesigrams (or the los polygon), four to a page.
void PageTrails(QPainter& p, const clinic::ReportData& d, size_t first) {
  Blank(p);
  const double side = 240;
  for (size_t k = first; k < d.conditions.size() && k < first + 4; ++k) {
    const clinic::ReportCondition& c = d.conditions[k];
    const size_t slot = k - first;
    const double x = kMargin + static_cast<double>(slot % 2) * (side + 35);
    const double y = kMargin + static_cast<double>(slot / 2) * (side + 70);
    p.setFont(Font(10, true));
    p.drawText(QRectF(x, y, side, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(c.condition.title) +
                   (c.has_trail ? QStringLiteral(" — ") + T(kTextAttempt) + QStringLiteral(" ") + QString::number(c.attempt) : QString()));
    const QRectF area(x, y + 20, side, side);
    if (!c.has_trail) {
      p.setPen(QColor(150, 150, 150));
      p.drawRect(area);
      p.setFont(Font(9));
      p.drawText(area.adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
                 c.skipped.empty() ? T(kTextNoData) : Tf(kTextSkipped, {QString::fromStdString(c.skipped)}));
      p.setPen(Qt::black);
      continue;
    }
    if (c.recorded.task == clinic::Task::kLos) {
      TTargetScene s;
      s.targets = c.recorded.targets;
      for (const clinic::LosDirection& l : c.los) s.polygon.emplace_back(l.max_x_mm, l.max_y_mm);
      PaintTargets(p, area, s);
      p.setFont(Font(8.5));
      p.drawText(QRectF(x, y + 24 + side, side, 14), Qt::AlignLeft, T(kTextPolygon));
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
    p.setFont(Font(7.5));
    balance_unit::PaintStatokinesigram(p, area, scene, balance_unit::FitRange(c.trail, scene, nullptr), c.trail);
    p.setFont(Font(8.5));
    p.drawText(QRectF(x, y + 24 + side, side, 14), Qt::AlignLeft,
               MeasureName("ellipse_area") + QStringLiteral(" ") + Num(c.result.ellipse.area_mm2, 1) + QStringLiteral(" ") +
                   UnitText("ellipse_area"));
  }
}

// One trend chart: the attempts, the session means, the MDC band around
// the first session's mean, real changes marked.
void PaintTrend(QPainter& p, const QRectF& box, const clinic::HistorySeries& h) {
  p.save();
  p.setFont(Font(9, true));
  p.drawText(QRectF(box.left(), box.top(), box.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(h.condition) + QStringLiteral(": ") + MeasureName(h.measure) + QStringLiteral(", ") +
                 UnitText(h.measure));
  p.setFont(Font(7.5));
  p.drawText(QRectF(box.left(), box.top() + 14, box.width(), 12), Qt::AlignLeft | Qt::AlignVCenter,
             Tf(kTextNoise, {ValueText(h.noise.sem, h.measure), ValueText(h.noise.mdc95, h.measure), UnitText(h.measure),
                             QString::number(h.noise.dof)}));
  const QRectF plot(box.left() + 40, box.top() + 32, box.width() - 50, box.height() - 50);
  double lo = 1e300, hi = -1e300;
  for (const clinic::HistoryPoint& pt : h.points) {
    for (double v : pt.values) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  const double base = h.points.empty() ? NAN : h.points.front().mean;
  const bool band = std::isfinite(base) && std::isfinite(h.noise.mdc95);
  if (band) {
    lo = std::min(lo, base - h.noise.mdc95);
    hi = std::max(hi, base + h.noise.mdc95);
  }
  if (!(lo <= hi)) {
    p.restore();
    return;
  }
  const double margin = std::max((hi - lo) * 0.12, 1e-3);
  lo -= margin;
  hi += margin;
  const size_t n = h.points.size();
  const auto X = [&](size_t i) { return plot.left() + plot.width() * (static_cast<double>(i) + 0.5) / static_cast<double>(n); };
  const auto Y = [&](double v) { return plot.bottom() - plot.height() * (v - lo) / (hi - lo); };
  p.setPen(QPen(QColor(170, 170, 170), 0.6));
  p.drawRect(plot);
  p.setFont(Font(7));
  for (int k = 0; k <= 4; ++k) {
    const double v = lo + (hi - lo) * k / 4;
    p.drawText(QRectF(box.left(), Y(v) - 6, 37, 12), Qt::AlignRight | Qt::AlignVCenter, ValueText(v, h.measure));
  }
  if (band) {
    p.fillRect(QRectF(QPointF(plot.left(), Y(base + h.noise.mdc95)), QPointF(plot.right(), Y(base - h.noise.mdc95))),
               QColor(60, 150, 80, 45));
  }
  QPainterPath line;
  for (size_t i = 0; i < n; ++i) {
    const clinic::HistoryPoint& pt = h.points[i];
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 160, 175));
    for (double v : pt.values) {
      if (std::isfinite(v)) p.drawEllipse(QPointF(X(i), Y(v)), 1.8, 1.8);
    }
    if (!std::isfinite(pt.mean)) continue;
    if (line.elementCount() == 0) line.moveTo(X(i), Y(pt.mean));
    else line.lineTo(X(i), Y(pt.mean));
    p.setPen(Qt::black);
    p.drawText(QRectF(X(i) - 40, plot.bottom() + 2, 80, 10), Qt::AlignCenter,
               QString::fromStdString(pt.session.started.substr(0, 10)));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(30, 90, 170), 1.5));
  p.drawPath(line);
  for (size_t i = 0; i < n; ++i) {
    const clinic::HistoryPoint& pt = h.points[i];
    if (!std::isfinite(pt.mean)) continue;
    const QColor c = pt.verdict == clinic::Change::kReal ? QColor(200, 40, 40)
                     : pt.verdict == clinic::Change::kWithinNoise ? QColor(60, 150, 80) : QColor(30, 90, 170);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(X(i), Y(pt.mean)), 3.5, 3.5);
  }
  p.restore();
}

void PageTrend(QPainter& p, const clinic::ReportData& d, size_t first) {
  Blank(p);
  double y = kMargin;
  y = Paragraph(p, y, T(kTextTrend), Font(12, true)) + 2;
  y = Paragraph(p, y,
                T(kTextFormula) + QStringLiteral("  ● ") + T(kTextReal) + QStringLiteral("  ● ") + T(kTextWithinNoise) +
                    QStringLiteral("  ▮ ") + T(kTextBand),
                Font(8)) + 8;
  const double w = (kPageWidth - 2 * kMargin - 20) / 2;
  const double hgt = 200;
  for (size_t k = first; k < d.trend.size() && k < first + 6; ++k) {
    const size_t slot = k - first;
    const QRectF box(kMargin + static_cast<double>(slot % 2) * (w + 20), y + static_cast<double>(slot / 2) * (hgt + 20), w, hgt);
    PaintTrend(p, box, d.trend[k]);
  }
}

}  // namespace

std::vector<std::function<void(QPainter&)>> ReportPages(const clinic::ReportData& d) {
  std::vector<std::function<void(QPainter&)>> pages;
  pages.push_back([&d](QPainter& p) { PageOne(p, d); });
  for (size_t k = 0; k < d.conditions.size(); k += 4) pages.push_back([&d, k](QPainter& p) { PageTrails(p, d, k); });
  for (size_t k = 0; k < d.trend.size(); k += 6) pages.push_back([&d, k](QPainter& p) { PageTrend(p, d, k); });
  return pages;
}

bool WriteSessionReportPdf(const clinic::ReportData& d, const std::string& path, std::string& error) {
  const QString file = QString::fromStdString(path);
  QPdfWriter writer(file);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  writer.setResolution(300);
  writer.setTitle(T(kTextReportTitle));
  writer.setCreator(QStringLiteral("plateconf"));
  QPainter p;
  if (!p.begin(&writer)) {
    error = (T(kTextReportNotSaved) + file).toStdString();
    return false;
  }
  const auto pages = ReportPages(d);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) writer.newPage();
    p.save();
    p.scale(writer.width() / kPageWidth, writer.height() / kPageHeight);
    pages[i](p);
    p.restore();
  }
  if (!p.end()) {
    error = (T(kTextReportNotSaved) + file).toStdString();
    return false;
  }
  return true;
}

bool WriteSessionReportPng(const clinic::ReportData& d, const std::string& path, std::string& error) {
  const QString file = QString::fromStdString(path);
  constexpr double kDpi = 110;
  const auto pages = ReportPages(d);
  const int w = static_cast<int>(kPageWidth / 72 * kDpi + 0.5);
  const int h = static_cast<int>(kPageHeight / 72 * kDpi + 0.5);
  QImage image(w, h * static_cast<int>(pages.size()), QImage::Format_RGB32);
  image.setDotsPerMeterX(static_cast<int>(kDpi / 0.0254 + 0.5));
  image.setDotsPerMeterY(static_cast<int>(kDpi / 0.0254 + 0.5));
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    for (size_t i = 0; i < pages.size(); ++i) {
      p.save();
      p.translate(0, static_cast<double>(h) * static_cast<double>(i));
      p.scale(w / kPageWidth, h / kPageHeight);
      pages[i](p);
      p.restore();
      if (i > 0) {
        p.setPen(QPen(QColor(180, 180, 180), 2));
        p.drawLine(0, h * static_cast<int>(i), w, h * static_cast<int>(i));
      }
    }
  }
  QImageWriter writer(file, "png");
  if (!writer.write(image)) {
    error = (T(kTextReportNotSaved) + file + QStringLiteral(" (") + writer.errorString() + QStringLiteral(")")).toStdString();
    return false;
  }
  return true;
}

}  // namespace clinic_unit
