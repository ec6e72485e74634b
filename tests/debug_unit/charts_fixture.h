#pragma once
// The charts window against worker threads whose histories the test fills by
// hand under the thread list lock; the program's main makes the QApplication.
// Sample N carries the values w = N (or load(N) when given),
// Wf = N + 0.5, x = -N, y = 2N and D1..D4 = N, 10N, 100N, 1000N, so every
// point tells which sample it came from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineSeries>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug_unit/form_debug.h"
#include "kvad_hid/data_thread.h"
#include "kvad_hid/records.h"
#include "languages_unit/language_array.h"

namespace charts_test {

inline const std::string kDevA = "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000001)";
inline const std::string kDevB = "Tovi KVAD_01 HID (VID=1A2B PID=000C Serial=10000002)";

class ChartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    languages_unit::language_array_Default();
    list_ = &kvad_hid::KVAD_data_Thread_list_Create();
    form = std::make_unique<debug_unit::TForm_debug>();
    form->Name_KVAD = kDevA;
  }

  void TearDown() override {
    form.reset();
    debug_unit::TForm_debug::DeviceSyncHook = nullptr;
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list_);
    list_->Items.clear();
  }

  // A listed worker thread that never runs; the test fills its histories.
  kvad_hid::TKVAD_data_Thread* AddThread(const std::string& name, bool active = true) {
    threads_.push_back(std::make_unique<kvad_hid::TKVAD_data_Thread>());
    kvad_hid::TKVAD_data_Thread* th = threads_.back().get();
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list_);
    th->Name_KVAD = name;
    th->Active = active;
    list_->Items.push_back(th);
    return th;
  }

  // Appends `count` load samples numbered on from the newest.
  void PushWxy(kvad_hid::TKVAD_data_Thread* th, int count, bool wf_enabled = true,
               const std::function<double(int64_t)>& load = nullptr) {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list_);
    for (int i = 0; i < count; ++i) {
      kvad_hid::Tdate_kvad_wxy s;
      s.N = th->WXY.empty() ? 1 : th->WXY.back().N + 1;
      s.w = load ? load(s.N) : static_cast<long double>(s.N);
      s.Wf = static_cast<long double>(s.N) + 0.5L;
      s.Wf_Enabled = wf_enabled;
      s.x = -static_cast<long double>(s.N);
      s.y = 2 * static_cast<long double>(s.N);
      th->WXY.push_back(s);
    }
  }

  void PushAcp(kvad_hid::TKVAD_data_Thread* th, int count) {
    std::lock_guard<kvad_hid::TKVAD_data_Thread_list> lock(*list_);
    for (int i = 0; i < count; ++i) {
      kvad_hid::Tdate_kvad_ACP s;
      s.N = th->ACP.empty() ? 1 : th->ACP.back().N + 1;
      const auto n = static_cast<int32_t>(s.N);
      s.D1 = n;
      s.D2 = 10 * n;
      s.D3 = 100 * n;
      s.D4 = 1000 * n;
      th->ACP.push_back(s);
    }
  }

  // Ticks with `per_tick` new load samples each.
  void Stream(kvad_hid::TKVAD_data_Thread* th, int ticks, int per_tick) {
    for (int i = 0; i < ticks; ++i) {
      PushWxy(th, per_tick);
      form->Timer1Timer();
    }
  }

  std::unique_ptr<debug_unit::TForm_debug> form;

 private:
  kvad_hid::TKVAD_data_Thread_list* list_ = nullptr;
  std::vector<std::unique_ptr<kvad_hid::TKVAD_data_Thread>> threads_;
};

// X of the n-th drawn sample since the last clear.
inline double XOf(int64_t n) { return static_cast<double>(n) / 255.0; }

// True when the X values of a series' data rise by exactly one sample each.
inline ::testing::AssertionResult Contiguous(const debug_unit::TForm_debug& form,
                                             const QLineSeries* series) {
  const QList<QPointF>& p = form.DataPoints(series);
  for (qsizetype i = 1; i < p.size(); ++i) {
    const double step = (p[i].x() - p[i - 1].x()) * 255.0;
    if (std::abs(step - 1.0) > 1e-6) {
      return ::testing::AssertionFailure()
             << series->objectName().toStdString() << " step " << step << " at point " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace charts_test
