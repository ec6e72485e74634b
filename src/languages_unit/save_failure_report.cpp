#include "languages_unit/save_failure_report.h"

#include <cstdio>
#include <utility>

#include "languages_unit/language_array.h"

namespace languages_unit {

std::string SaveFailureText(const general_var::SaveFailure& failure) {
  std::string reason = failure.reason;
  if (failure.kind == general_var::SaveFailureKind::kLockBusy) reason = language_text(690);
  if (failure.kind == general_var::SaveFailureKind::kLockNeverFree) reason = language_text(691);
  // A catalogue without the entry keeps the English reason.
  if (reason.empty()) reason = failure.reason;
  return language_text(600) + failure.file + language_text(601) + reason;
}

TSaveFailureReport::TSaveFailureReport(std::string program, Print print)
    : program_(std::move(program)), print_(std::move(print)) {
  if (!print_) {
    print_ = [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stderr);
      std::fflush(stderr);
    };
  }
  general_var::SetSaveFailureHandler([this](const general_var::SaveFailure& f) { Failed(f); });
}

TSaveFailureReport::~TSaveFailureReport() { general_var::SetSaveFailureHandler({}); }

void TSaveFailureReport::Ready() {
  std::vector<general_var::SaveFailure> waiting;
  {
    const std::lock_guard lock(mutex_);
    ready_ = true;
    waiting.swap(waiting_);
  }
  for (const auto& f : waiting) Say(f);
}

void TSaveFailureReport::SetWindow(std::function<void(const std::string&)> window) {
  // Waits for a call of the old window under way (from the save queue's
  // thread): after this returns it is never called again.
  const std::lock_guard window_lock(window_mutex_);
  std::string latest;
  {
    const std::lock_guard lock(mutex_);
    latest = latest_;
  }
  window_ = std::move(window);
  if (window_ && !latest.empty()) window_(latest);
}

size_t TSaveFailureReport::Count() const {
  const std::lock_guard lock(mutex_);
  return said_.size();
}

void TSaveFailureReport::Failed(const general_var::SaveFailure& failure) {
  {
    const std::lock_guard lock(mutex_);
    if (!ready_) {
      // Bounded: the same failure repeated is kept once.
      for (const auto& w : waiting_)
        if (w.file == failure.file && w.reason == failure.reason) return;
      if (waiting_.size() < 100) waiting_.push_back(failure);
      return;
    }
  }
  Say(failure);
}

void TSaveFailureReport::Say(const general_var::SaveFailure& failure) {
  const std::string text = SaveFailureText(failure);
  {
    const std::lock_guard lock(mutex_);
    // Each distinct failure is said once: a setting changed key by key
    // fails on every key, and the user needs to read it once.
    if (!said_.emplace(failure.file, failure.reason).second) return;
    latest_ = text;
  }
  print_(program_ + ": " + text);
  const std::lock_guard window_lock(window_mutex_);
  if (window_) window_(text);
}

}  // namespace languages_unit
