#pragma once
// Says the saves that failed (Parametrs.ini, a language file): each distinct
// failure once as a line on standard error, and the latest to a window when
// one listens. Failures reported before the catalogue is loaded wait for
// Ready(), so they are said in the user's language. What is in memory stays
// in use; nothing here retries (the save queue of general_var does, for a
// lock another program holds).
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "general_var/general_var.h"

namespace languages_unit {

// "Could not save FILE: REASON" in the loaded language (entries 600, 601;
// the reasons of a busy lock are entries 690 and 691).
std::string SaveFailureText(const general_var::SaveFailure& failure);

class TSaveFailureReport {
 public:
  using Print = std::function<void(const std::string& line)>;
  // `program` prefixes the printed lines ("plateconf: ..."); `print` writes
  // a line (default: standard error).
  explicit TSaveFailureReport(std::string program, Print print = {});
  // Takes the general_var handler for its lifetime.
  ~TSaveFailureReport();
  TSaveFailureReport(const TSaveFailureReport&) = delete;
  TSaveFailureReport& operator=(const TSaveFailureReport&) = delete;

  // The catalogue is loaded: say what waited, and what comes from now on.
  void Ready();
  // Receives the text of every new distinct failure (any thread) and at once
  // the latest one said so far; empty: none. The window set before is not
  // called any more once this returns.
  void SetWindow(std::function<void(const std::string& text)> window);
  // Distinct failures said so far.
  size_t Count() const;

 private:
  void Failed(const general_var::SaveFailure& failure);
  void Say(const general_var::SaveFailure& failure);

  std::string program_;
  Print print_;
  mutable std::mutex mutex_;
  bool ready_ = false;
  std::vector<general_var::SaveFailure> waiting_;
  std::set<std::pair<std::string, std::string>> said_;
  std::string latest_;
  std::mutex window_mutex_;  // the window and its calls
  std::function<void(const std::string&)> window_;
};

}  // namespace languages_unit
