/*
 * Builds a subject's history from the store's result rows and judges each session against the
 * noise of the repeated attempts. BuildHistory reads the subject's protocols and picks the
 * measures wanted for each. It groups the store's rows into series by protocol, condition and
 * measure, and within a series into one point per session. It then orders the series and runs
 * JudgeSeries on each. HistoryJson writes one judged series; values take their decimals and units
 * from the measure catalogue.
 */
#include "clinic/history.h"

#include <algorithm>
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
  // An unknown measure is printed with 3 decimals. Example: 12.3456 for mean_velocity (2 decimals)
  // gives "12.35".
  std::snprintf(buf, sizeof buf, "%.*f", m != nullptr ? m->decimals : 3, v);
  return buf;
}

void JudgeSeries(HistorySeries& s) {
  // The series' noise starts as the empty sum's (NaN SEM), so a series without points still has a
  // defined noise.
  NoiseSum known;
  s.noise = known.Get();
  for (size_t i = 0; i < s.points.size(); ++i) {
    HistoryPoint& p = s.points[i];
    // Values are added before Get, so a point's noise includes its own session's attempts. A
    // session with fewer than two finite values adds nothing to the sum.
    known.Add(p.values);
    p.noise = known.Get();
    p.mean = Mean(p.values);
    p.change = i > 0 ? p.mean - s.points[i - 1].mean : kNaN;
    // The first point has no session before it, so its change is NaN and its verdict stays
    // unknown.
    p.verdict = i > 0 ? Judge(s.points[i - 1].mean, p.mean, p.noise) : Change::kUnknown;
    s.noise = p.noise;
  }
}

std::vector<HistorySeries> BuildHistory(Store& store, const Subject& subject, const std::string& measure,
                                        const std::string& condition, std::string& error) {
  std::vector<HistorySeries> out;
  const auto protocols = store.SubjectProtocols(subject.id, error);
  // The store reports failure through a non-empty error, which ends the build with no series.
  if (!error.empty()) return out;
  // The measures asked for: the one given, or each protocol's main ones.
  std::vector<std::vector<std::string>> wanted;
  std::vector<std::string> all;
  for (const auto& [name, text] : protocols) {
    std::vector<std::string> measures;
    if (!measure.empty()) {
      measures.push_back(measure);
    } else {
      Protocol p;
      std::string ignored;
      // A protocol text that fails to parse, or that lists no main measures, falls back to
      // mean_velocity.
      if (ParseProtocol(text, p, ignored)) measures = p.main;
      if (measures.empty()) measures.push_back("mean_velocity");
    }
    for (const std::string& m : measures) {
      // all keeps each measure once, in first-seen order, so the store is queried once per
      // measure.
      if (std::find(all.begin(), all.end(), m) == all.end()) all.push_back(m);
    }
    wanted.push_back(std::move(measures));
  }
  // Series in the order: protocol, condition (as first recorded), measure.
  for (const std::string& m : all) {
    for (Store::HistoryRow& r : store.HistoryRows(subject.id, m, error)) {
      if (!condition.empty() && r.condition != condition) continue;
      size_t k = 0;
      while (k < protocols.size() && protocols[k].first != r.protocol) ++k;
      // A row is kept only when its protocol is one of the subject's and this measure is wanted
      // for it. Example: with no measure given, an rms row under a protocol whose main list is
      // only ellipse_area is skipped.
      if (k == protocols.size() || std::find(wanted[k].begin(), wanted[k].end(), m) == wanted[k].end()) continue;
      HistorySeries* series = nullptr;
      for (HistorySeries& s : out) {
        if (s.protocol == r.protocol && s.condition == r.condition && s.measure == m) series = &s;
      }
      if (series == nullptr) {
        out.emplace_back();
        series = &out.back();
        series->protocol = r.protocol;
        series->condition = r.condition;
        series->measure = m;
      }
      // A new point starts whenever the session id differs from the last point's. Consecutive rows
      // of one session add attempts to the same point. The row's strings are moved out because the
      // row is not read again.
      if (series->points.empty() || series->points.back().session.id != r.session_id) {
        HistoryPoint p;
        p.session.id = r.session_id;
        p.session.uid = std::move(r.uid);
        p.session.subject_id = subject.id;
        p.session.subject_code = subject.code;
        p.session.protocol = std::move(r.protocol);
        p.session.protocol_title = std::move(r.protocol_title);
        p.session.started = std::move(r.started);
        p.session.folder = std::move(r.folder);
        series->points.push_back(std::move(p));
      }
      series->points.back().values.push_back(r.value);
    }
    // A store error on any measure discards every series built so far.
    if (!error.empty()) return {};
  }
  // Protocols in the order of their first session, then conditions as first
  // recorded, then the measures in their order.
  const auto rank = [&](const HistorySeries& s) {
    // The rank is the protocol's index in the order SubjectProtocols returned, then the index of
    // the first series with the same protocol and condition, which is where that condition was
    // first met. The inner search always stops, because s itself is in out.
    size_t k = 0;
    while (k < protocols.size() && protocols[k].first != s.protocol) ++k;
    size_t c = 0;
    while (out[c].protocol != s.protocol || out[c].condition != s.condition) ++c;
    return std::make_pair(k, c);
  };
  std::vector<std::pair<size_t, size_t>> ranks;
  for (const HistorySeries& s : out) ranks.push_back(rank(s));
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps equal ranks in insertion order, so measures within one protocol and
  // condition stay in the order of all.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });
  std::vector<HistorySeries> sorted;
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  out = std::move(sorted);
  // Judging runs after the sort; each series uses only its own points.
  for (HistorySeries& s : out) JudgeSeries(s);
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
    o += ",\"sem\":";
    balance::AppendNumber(o, p.noise.sem);
    o += ",\"mdc95\":";
    balance::AppendNumber(o, p.noise.mdc95);
    o += ",\"verdict\":";
    // The first session gets null rather than "unknown", since it has no session before it to
    // compare with.
    if (i == 0) o += "null";
    else balance::AppendJsonString(o, ChangeWord(p.verdict));
    o += "}";
  }
  o += "]}";
  return o;
}

}  // namespace clinic
