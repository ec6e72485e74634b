/*
 * Finishes a recorded attempt and re-analyses a stored trial. Both paths get their measures from
 * TrialMeasures, with a TrialContext copied from the conditions, so a fresh attempt and a re-read
 * one are measured from the same inputs.
 */
#include "clinic/attempt.h"

#include "clinic/recorder.h"
#include "clinic/store.h"

namespace clinic {

TrialContext ContextOf(const TrialConditions& c) {
  TrialContext ctx;
  ctx.task = c.task;
  ctx.Xmin = c.Xmin;
  ctx.Xmax = c.Xmax;
  ctx.Ymin = c.Ymin;
  ctx.Ymax = c.Ymax;
  ctx.targets = c.targets;
  ctx.options = c.options;
  return ctx;
}

std::string CleanText(std::string_view text, size_t max) {
  std::string out;
  // Bytes below 0x20 and DEL become spaces. The cast to unsigned char makes bytes of 0x80 and up
  // (negative as a signed char) compare high, so UTF-8 sequences pass through unchanged.
  for (char c : text.substr(0, max)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  return out;
}

FinishedAttempt FinishAttempt(TrialConditions conditions, std::vector<balance::StreamRow> rows) {
  FinishedAttempt a;
  a.conditions = std::move(conditions);
  a.conditions.remark = CleanText(a.conditions.remark, kMaxRemark);
  a.rows = std::move(rows);
  // The samples as the platform took them: on its sample clock.
  balance::ReconstructTimes(a.rows);
  a.measures = TrialMeasures(balance::ToSamples(a.rows), ContextOf(a.conditions), &a.result, &a.los);
  a.held = TrialRecorder::HeldFlags(a.result, a.conditions.seconds);
  return a;
}

bool Reanalyze(Store& store, const TrialRow& trial, balance::Result& result, MeasureMap& measures,
               std::vector<balance::Sample>& samples, TrialConditions& conditions, std::string& error) {
  if (!store.ReadTrial(trial, samples, conditions, error)) return false;
  measures = TrialMeasures(samples, ContextOf(conditions), &result);
  return true;
}

}  // namespace clinic
