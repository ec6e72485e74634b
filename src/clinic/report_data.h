#pragma once
// What a session's report shows, gathered from the store: the subject, the
// session and its protocol, every attempt, the protocol's summary, one
// attempt's trail per condition and the trend of the main measures up to
// this session.
#include <string>
#include <vector>

#include "clinic/history.h"
#include "clinic/store.h"

namespace clinic {

struct ReportCondition {
  Condition condition;
  bool has_trail = false;
  std::string skipped;                  // the reason, when the condition was skipped
  int attempt = 0;                      // whose trail is shown
  std::vector<balance::Sample> trail;   // that attempt's samples
  balance::Result result;               // and their analysis
  TrialConditions recorded;             // as its sidecar tells
  std::vector<LosDirection> los;        // a los attempt's directions
};

struct ReportData {
  Subject subject;
  SessionRow session;
  Protocol protocol;
  std::vector<TrialRow> trials;
  // Per trial: the flags that held a flagged or kept attempt back (empty
  // for the others, or when its files cannot be read).
  std::vector<std::vector<std::string>> flags;
  std::vector<SummaryItem> summary;
  std::vector<ReportCondition> conditions;
  std::vector<HistorySeries> trend;  // this protocol, sessions up to this one
  std::string device, serial, firmware;
};

// False with a message when the session cannot be read; a trial file that
// cannot be read leaves its trail out (and says so in `problems`).
bool GatherReport(Store& store, const std::string& session_uid, ReportData& data, std::string& error,
                  std::vector<std::string>* problems = nullptr);

}  // namespace clinic
