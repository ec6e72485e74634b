/*
 * Builds everything a session report shows from the store in one pass: the session, its subject
 * and its stored protocol text, every trial row, the flags that held flagged or kept trials back,
 * the protocol summary, one shown attempt per condition, and the trend of the protocol's main
 * measures. Failing to read the session, subject, trials or history ends with false and a message.
 * Trials whose files cannot be reanalysed are only noted in `problems` and leave their flags or
 * trail empty. d.flags stays index-aligned with d.trials.
 */
#include "clinic/report_data.h"

#include "clinic/recorder.h"

namespace clinic {

bool GatherReport(Store& store, const std::string& session_uid, ReportData& d, std::string& error,
                  std::vector<std::string>* problems) {
  // Clears anything left from an earlier call, since every field below is filled or appended to.
  d = ReportData();
  const std::optional<SessionRow> session = store.FindSession(session_uid, error);
  if (!session) {
    // An empty error means the store found no match rather than failing; the uid is cut to 80
    // characters in the message.
    if (error.empty()) error = "no session " + session_uid.substr(0, 80);
    return false;
  }
  d.session = *session;
  std::optional<Subject> subject = store.FindSubject(session->subject_code, error);
  if (!subject) {
    if (error.empty()) error = "no subject of the session";
    return false;
  }
  d.subject = *subject;
  std::string ignored;
  // Stored text that no longer parses keeps the name and title only, so the report has no listed
  // conditions (they come from the trials alone) and no main measures, hence no trend.
  if (!ParseProtocol(session->protocol_text, d.protocol, ignored)) {
    d.protocol = Protocol();
    d.protocol.name = session->protocol;
    d.protocol.title = session->protocol_title;
  }
  d.trials = store.Trials(session->id, error);
  // Reading the trials fails through `error` alone, so it must be empty on entry here.
  if (!error.empty()) return false;

  std::vector<AttemptMeasures> attempts;
  SkipReasons skipped;
  for (const TrialRow& t : d.trials) {
    // Flagged attempts count only once kept.
    if (CountsInResults(t.status)) attempts.push_back({t.condition, t.attempt, t.measures});
    // Only the first skip reason of each condition is kept.
    if (t.status == StatusName(TrialStatus::kSkipped) && !skipped.count(t.condition)) skipped[t.condition] = t.skip_reason;
  }
  // What held the flagged and kept attempts back, from their files.
  d.flags.resize(d.trials.size());
  for (size_t i = 0; i < d.trials.size(); ++i) {
    const TrialRow& t = d.trials[i];
    if (t.status != StatusName(TrialStatus::kFlagged) && t.status != StatusName(TrialStatus::kKept)) continue;
    balance::Result result;
    MeasureMap m;
    std::vector<balance::Sample> samples;
    TrialConditions recorded;
    std::string e;
    if (!Reanalyze(store, t, result, m, samples, recorded, e)) {
      if (problems != nullptr) problems->push_back(e);
      continue;
    }
    // HeldFlags uses the length as recorded in the trial's sidecar, not the protocol's current
    // value.
    d.flags[i] = TrialRecorder::HeldFlags(result, recorded.seconds);
  }
  d.summary = Summarize(d.protocol, attempts, skipped);

  // Conditions as the protocol lists them, then any others the trials name.
  std::vector<Condition> conditions = d.protocol.conditions;
  // Conditions the protocol does not list are added in the order the trials first name them,
  // titled by their name.
  for (const TrialRow& t : d.trials) {
    bool known = false;
    for (const Condition& c : conditions) known = known || c.name == t.condition;
    if (!known) {
      Condition c;
      c.name = c.title = t.condition;
      conditions.push_back(c);
    }
  }
  for (const Condition& c : conditions) {
    ReportCondition rc;
    rc.condition = c;
    for (const TrialRow& t : d.trials) {
      if (t.condition == c.name && t.status == StatusName(TrialStatus::kSkipped) && rc.skipped.empty()) {
        rc.skipped = t.skip_reason;
      }
    }
    // The first counted attempt whose files reanalyse gives the condition's trail; the break stops
    // at that one.
    for (const TrialRow& t : d.trials) {
      if (t.condition != c.name || !CountsInResults(t.status)) continue;
      MeasureMap m;
      std::string e;
      if (!Reanalyze(store, t, rc.result, m, rc.trail, rc.recorded, e)) {
        if (problems != nullptr) problems->push_back(e);
        continue;
      }
      rc.has_trail = true;
      rc.attempt = t.attempt;
      // The task comes from the recording's sidecar, so a los attempt is analysed as such even
      // under a protocol that now says otherwise.
      if (rc.recorded.task == Task::kLos) rc.los = AnalyzeLos(rc.trail, rc.recorded.targets);
      // Device, serial and firmware come from the first condition that shows a trail.
      if (d.device.empty()) {
        d.device = rc.recorded.device;
        d.serial = rc.recorded.serial;
        d.firmware = rc.recorded.firmware;
      }
      break;
    }
    d.conditions.push_back(std::move(rc));
  }

  // The trend of the main measures: this protocol, up to this session.
  for (const std::string& measure : d.protocol.main) {
    std::vector<HistorySeries> all = BuildHistory(store, d.subject, measure, "", error);
    if (!error.empty()) return false;
    for (HistorySeries& s : all) {
      // Only series of this session's protocol enter the trend.
      if (s.protocol != d.session.protocol) continue;
      std::vector<HistoryPoint> kept;
      for (HistoryPoint& p : s.points) {
        // Points up to and including this session; sessions started at the same time are ordered
        // by id.
        if (p.session.started < d.session.started ||
            (p.session.started == d.session.started && p.session.id <= d.session.id)) {
          kept.push_back(std::move(p));
        }
      }
      s.points = std::move(kept);
      if (s.points.empty()) continue;
      JudgeSeries(s);
      d.trend.push_back(std::move(s));
    }
  }
  return true;
}

}  // namespace clinic
