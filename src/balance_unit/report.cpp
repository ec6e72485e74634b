/*
 * Draws a one-page trial report with a QPainter in page units of kPageWidth by kPageHeight, then
 * wraps it as a PDF or a PNG. PaintReport lays the page out from top to bottom with a running y.
 * Paragraph returns the y below each wrapped block, the statokinesigram takes a centred square,
 * and the table pairs MetricRows with MetricValues by index. ReportPdf and ReportPng scale the
 * painter so that the page units fill their device, call PaintReport, and write into the caller's
 * byte array.
 */
#include "balance_unit/report.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextOption>
#include <algorithm>
#include <vector>

#include "balance_unit/form_balance.h"
#include "balance_unit/statokinesigram.h"
#include "balance_unit/texts.h"

namespace balance_unit {

namespace {

constexpr double kMargin = 40;
constexpr double kPlotSide = 330;
constexpr double kRowHeight = 12.5;

// Copies t_ms, w, x and y of each row into a Sample, in row order, so that the vector overloads of
// FitRange and PaintStatokinesigram can take the trial.
std::vector<balance::Sample> TrailOf(const TTrial& trial) {
  std::vector<balance::Sample> trail;
  trail.reserve(trial.rows.size());
  for (const balance::StreamRow& r : trial.rows) trail.push_back({r.t_ms, r.w, r.x, r.y});
  return trail;
}

}  // namespace

QFont Font(double pixels, bool bold) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setStyleHint(QFont::SansSerif);
  // Rounds to the nearest whole pixel, never below 1: 9.5 gives 10, 8.5 gives 9, 0.3 gives 1.
  f.setPixelSize(std::max(1, static_cast<int>(pixels + 0.5)));
  f.setBold(bold);
  return f;
}

double Paragraph(QPainter& p, double y, const QString& text, const QFont& font) {
  p.setFont(font);
  // The wrap width is the page between both margins; the returned y comes from the measured
  // bounding rect of the wrapped text, not from the 200-unit box height.
  const QRectF room(kMargin, y, kPageWidth - 2 * kMargin, 200);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QRectF used = p.boundingRect(room, text, option);
  p.drawText(room, text, option);
  return y + used.height();
}

void PaintReport(QPainter& p, const TTrial& trial) {
  // Saved here and restored at the end, so the caller's pen and font are unchanged afterwards.
  p.save();
  p.fillRect(QRectF(0, 0, kPageWidth, kPageHeight), Qt::white);
  p.setPen(Qt::black);
  double y = kMargin;

  QString title = T(kTextReportTitle) + QStringLiteral(" — ") + Tf(kTextTrialN, {QString::number(trial.number)});
  if (trial.interrupted) title += QStringLiteral(" (") + T(kTextInterrupted) + QStringLiteral(")");
  y = Paragraph(p, y, title, Font(16, true)) + 8;

  const TDeviceInfo& d = trial.device;
  QString device = QString::fromStdString(d.name);
  // Serial and firmware are appended only when non-empty, each after "; ".
  if (!d.serial.empty()) device += QStringLiteral("; ") + T(kTextSerial) + QStringLiteral(" ") + QString::fromStdString(d.serial);
  if (!d.firmware.empty())
    device += QStringLiteral("; ") + T(kTextFirmware) + QStringLiteral(" ") + QString::fromStdString(d.firmware);
  const QFont text = Font(10);
  y = Paragraph(p, y, T(kTextDevice) + QStringLiteral(": ") + device, text) + 2;
  y = Paragraph(p, y, T(kTextDate) + QStringLiteral(": ") + DateText(trial.start_date), text) + 2;
  y = Paragraph(p, y,
                T(kTextCondition) + QStringLiteral(": ") + ConditionText(trial.condition) + QStringLiteral("; ") +
                    T(kTextDuration) + QStringLiteral(": ") + Num(trial.seconds, 0),
                text) +
      8;

  // The statokinesigram of the whole trial, no fading, with the ellipse.
  TScene scene;
  scene.Xmin = d.Xmin;
  scene.Xmax = d.Xmax;
  scene.Ymin = d.Ymin;
  scene.Ymax = d.Ymax;
  // The ellipse is drawn only when the result holds at least three samples.
  scene.has_ellipse = trial.result.n >= 3;
  scene.ellipse = trial.result.ellipse;
  // With 1e9 s, every age bucket is 1.25e11 ms wide, so any real trial falls in the newest,
  // darkest bucket and the whole trail has one colour.
  scene.fade_s = 1e9;
  scene.show_current = false;
  scene.caption_x = T(kTextAxisX);
  scene.caption_y = T(kTextAxisY);
  const std::vector<balance::Sample> trail = TrailOf(trial);
  // No previous range is passed, so the range is always fitted fresh to this trail.
  const TViewRange range = FitRange(trail, scene, nullptr);
  p.setFont(Font(8));
  // The square is centred horizontally: (595 - 330) / 2 = 132.5 from the left.
  const QRectF plot((kPageWidth - kPlotSide) / 2, y, kPlotSide, kPlotSide);
  PaintStatokinesigram(p, plot, scene, range, trail);
  y += kPlotSide + 10;

  // The measures: name, value, unit.
  const std::vector<TMetricRow> rows = MetricRows();
  const std::vector<QString> values = MetricValues(trial.result);
  // Column positions: names at 80, values ending at 400, units at 430.
  const double x_name = kMargin + 40;
  const double x_value = kMargin + 300;
  const double x_unit = kMargin + 390;
  p.setFont(Font(9.5, true));
  p.drawText(QPointF(x_name, y + 9), T(kTextMeasure));
  p.drawText(QPointF(x_value, y + 9), T(kTextTrial));
  p.drawText(QPointF(x_unit, y + 9), T(kTextUnit));
  y += kRowHeight + 2;
  p.setPen(QPen(QColor(150, 150, 150), 0.5));
  // A thin grey rule under the header, from the name column to 60 past the unit column (x 80 to
  // 490).
  p.drawLine(QPointF(x_name, y - 1), QPointF(x_unit + 60, y - 1));
  p.setPen(Qt::black);
  p.setFont(Font(9.5));
  const QFontMetricsF fm(p.font());
  // Stops at the shorter of the two lists, so a count mismatch drops rows instead of reading past
  // either end.
  for (size_t i = 0; i < rows.size() && i < values.size(); ++i) {
    // Odd rows get a light band, from 4 left of the names to 4 past the rule's end.
    if (i % 2 == 1) p.fillRect(QRectF(x_name - 4, y, x_unit + 64 - x_name, kRowHeight), QColor(243, 246, 250));
    p.drawText(QPointF(x_name, y + 9.5), rows[i].name);
    // Values right-aligned at a common edge.
    p.drawText(QPointF(x_value + 60 - fm.horizontalAdvance(values[i]), y + 9.5), values[i]);
    p.drawText(QPointF(x_unit, y + 9.5), rows[i].unit);
    y += kRowHeight;
  }
  y += 8;
  const QFont small = Font(8.5);
  y = Paragraph(p, y, ProvenanceText(trial.result), small) + 2;
  // The y below the last paragraph is not needed, so its return value is dropped.
  Paragraph(p, y, FlagsText(trial.result), small);
  p.restore();
}

// Clears `bytes` first. Returns false when the buffer cannot open, or when the painter fails to
// begin or end. Otherwise true only if some bytes were written.
bool ReportPdf(const TTrial& trial, QByteArray& bytes) {
  bytes.clear();
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return false;
  {
    QPdfWriter writer(&buffer);
    // Zero margins make the whole A4 sheet paintable, matching the page units that PaintReport
    // uses.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setResolution(300);
    writer.setTitle(T(kTextReportTitle));
    writer.setCreator(QStringLiteral("plateconf"));
    QPainter p;
    if (!p.begin(&writer)) return false;
    // Device pixels per page unit: at 300 dpi the A4 width is about 2480 pixels over 595 units,
    // roughly 4.17.
    p.scale(writer.width() / kPageWidth, writer.height() / kPageHeight);
    PaintReport(p, trial);
    if (!p.end()) return false;
  }
  return !bytes.isEmpty();
}

bool ReportPng(const TTrial& trial, QByteArray& bytes) {
  constexpr double kDpi = 150;
  // 595 / 72 * 150 + 0.5 gives 1240 pixels wide; 842 / 72 * 150 + 0.5 gives 1754 high.
  QImage image(static_cast<int>(kPageWidth / 72 * kDpi + 0.5), static_cast<int>(kPageHeight / 72 * kDpi + 0.5),
               QImage::Format_RGB32);
  // 150 dpi is 150 / 0.0254 ≈ 5905.5 dots per metre, rounded to 5906.
  image.setDotsPerMeterX(static_cast<int>(kDpi / 0.0254 + 0.5));
  image.setDotsPerMeterY(static_cast<int>(kDpi / 0.0254 + 0.5));
  image.fill(Qt::white);
  {
    // The painter is scoped so that it has ended before the image is encoded.
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.scale(image.width() / kPageWidth, image.height() / kPageHeight);
    PaintReport(p, trial);
  }
  bytes.clear();
  QBuffer buffer(&bytes);
  // False when the buffer cannot open or PNG encoding fails.
  return buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG");
}

}  // namespace balance_unit
