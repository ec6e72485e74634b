#include "clinic/history.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace clinic {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

const char* MdcFormulaText() {
  return "MDC95 = 1.96 × √2 × SEM; SEM = √(pooled within-session variance of the repeated attempts)";
}

std::string UnitOf(const std::string& measure) {
  const MeasureInfo* m = FindMeasure(measure);
  return m != nullptr ? m->unit : "";
}

std::string FormatValue(double v, const std::string& measure) {
  if (!std::isfinite(v)) return "-";
  const MeasureInfo* m = FindMeasure(measure);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", m != nullptr ? m->decimals : 3, v);
  return buf;
}

void JudgeSeries(HistorySeries& s) {
  std::vector<std::vector<double>> groups;
  for (const HistoryPoint& p : s.points) groups.push_back(p.values);
  s.noise = NoiseOf(groups);
  for (size_t i = 0; i < s.points.size(); ++i) {
    HistoryPoint& p = s.points[i];
    p.mean = Mean(p.values);
    p.change = i > 0 ? p.mean - s.points[i - 1].mean : kNaN;
    p.verdict = i > 0 ? Judge(s.points[i - 1].mean, p.mean, s.noise) : Change::kUnknown;
  }
}

std::vector<HistorySeries> BuildHistory(Store& store, const Subject& subject, const std::string& measure,
                                        const std::string& condition, std::string& error) {
  std::vector<HistorySeries> out;
  const std::vector<SessionRow> sessions = store.Sessions(subject.id, error);
  if (!error.empty()) return out;
  // Protocols in the order of their first session; the latest text of each.
  std::vector<std::string> protocols;
  std::vector<std::string> texts;
  for (const SessionRow& s : sessions) {
    size_t i = 0;
    while (i < protocols.size() && protocols[i] != s.protocol) ++i;
    if (i == protocols.size()) {
      protocols.push_back(s.protocol);
      texts.emplace_back();
    }
    texts[i] = s.protocol_text;
  }
  for (size_t i = 0; i < protocols.size(); ++i) {
    std::vector<std::string> measures;
    if (!measure.empty()) {
      measures.push_back(measure);
    } else {
      Protocol p;
      std::string ignored;
      if (ParseProtocol(texts[i], p, ignored)) measures = p.main;
      if (measures.empty()) measures.push_back("mean_velocity");
    }
    std::vector<std::string> conditions;
    if (!condition.empty()) conditions.push_back(condition);
    else conditions = store.HistoryConditions(subject.id, protocols[i], error);
    for (const std::string& c : conditions) {
      for (const std::string& m : measures) {
        HistorySeries series;
        series.protocol = protocols[i];
        series.condition = c;
        series.measure = m;
        for (Store::HistoryPoint& h : store.History(subject.id, protocols[i], c, m, error)) {
          HistoryPoint p;
          p.session = std::move(h.session);
          p.values = std::move(h.values);
          series.points.push_back(std::move(p));
        }
        if (!error.empty()) return out;
        if (series.points.empty()) continue;
        JudgeSeries(series);
        out.push_back(std::move(series));
      }
    }
  }
  return out;
}

std::string HistoryJson(const HistorySeries& s, const std::string& subject_code) {
  std::string o = "{\"subject\":";
  balance::AppendJsonString(o, subject_code);
  o += ",\"protocol\":";
  balance::AppendJsonString(o, s.protocol);
  o += ",\"condition\":";
  balance::AppendJsonString(o, s.condition);
  o += ",\"measure\":";
  balance::AppendJsonString(o, s.measure);
  o += ",\"unit\":";
  balance::AppendJsonString(o, UnitOf(s.measure));
  o += ",\"sem\":";
  balance::AppendNumber(o, s.noise.sem);
  o += ",\"mdc95\":";
  balance::AppendNumber(o, s.noise.mdc95);
  o += ",\"dof\":" + std::to_string(s.noise.dof) + ",\"formula\":";
  balance::AppendJsonString(o, MdcFormulaText());
  o += ",\"sessions\":[";
  for (size_t i = 0; i < s.points.size(); ++i) {
    const HistoryPoint& p = s.points[i];
    o += i ? ",{\"session\":" : "{\"session\":";
    balance::AppendJsonString(o, p.session.uid);
    o += ",\"started\":";
    balance::AppendJsonString(o, p.session.started);
    o += ",\"values\":[";
    for (size_t k = 0; k < p.values.size(); ++k) {
      if (k) o += ',';
      balance::AppendNumber(o, p.values[k]);
    }
    o += "],\"mean\":";
    balance::AppendNumber(o, p.mean);
    o += ",\"change\":";
    balance::AppendNumber(o, p.change);
    o += ",\"verdict\":";
    if (i == 0) o += "null";
    else balance::AppendJsonString(o, ChangeWord(p.verdict));
    o += "}";
  }
  o += "]}";
  return o;
}

}  // namespace clinic
