#pragma once
// One attempt in the session window as its operator records it: Start, then
// the attempt's row. An attempt held back only by flags that a loaded test
// machine causes (a pause in the stream, rows left out, a low rate) is kept,
// so that a test of something else goes on as on a quiet machine; any other
// flag leaves it waiting for Repeat or Keep.
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <string>

#include "balance/balance.h"
#include "clinic_unit/form_session.h"
#include "main_window_fixture.h"

inline bool RecordAttempt(clinic_unit::TForm_session& window) {
  if (!window.Button_start->isEnabled()) return false;
  const int before = window.Grid_results->rowCount();
  QTest::mouseClick(window.Button_start, Qt::LeftButton);
  if (!mwtest::WaitUntil([&] { return window.Grid_results->rowCount() > before; }, 8000)) return false;
  const std::vector<std::string> held = window.HeldFlags();
  const auto timing = [](const std::string& f) {
    return f == balance::flag::kGap || f == balance::flag::kDroppedSamples || f == balance::flag::kLowRate;
  };
  if (!held.empty() && std::all_of(held.begin(), held.end(), timing)) {
    QTest::mouseClick(window.Button_keep, Qt::LeftButton);
    return window.HeldFlags().empty();
  }
  return true;
}
