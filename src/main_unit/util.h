#pragma once
// Helpers shared by the main window's source files.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <cmath>
#include <cstdint>
#include <string>

#include "languages_unit/language_array.h"
#include "sistem_my/clock.h"
#include "sistem_my/sistem_my.h"

namespace main_unit {

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// Catalogue entry n.
inline const std::string& L(int n) { return languages_unit::language_text(n); }
inline QString QL(int n) { return Q(L(n)); }

// Milliseconds on the monotonic tick counter, widened past its 32-bit wrap:
// for elapsed times only, never a date (a clock step leaves it alone). It
// starts far from 0, so a time stamp left at 0 lies long ago. User-interface
// thread only.
inline double Now() {
  static uint32_t last = sistem_my::clock().ticks();
  static int64_t total = int64_t{1} << 32;
  const uint32_t t = sistem_my::clock().ticks();
  total += sistem_my::TickDiff(t, last);
  last = t;
  return static_cast<double>(total);
}
// Whole milliseconds from `from` to `to`, both from Now().
inline int64_t ElapsedMs(double from, double to) { return static_cast<int64_t>(std::llround(to - from)); }

// Nearest whole number, ties to even.
inline double RoundEven(long double value) { return static_cast<double>(std::nearbyint(value)); }
inline int32_t RoundToInt(long double value) {
  const long double r = std::nearbyint(value);
  if (!(r > -2147483648.0L)) return INT32_MIN;
  if (!(r < 2147483647.0L)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

// Rewrites a label only when its text changes.
inline void SetCaption(QLabel* label, const QString& text) {
  if (label && label->text() != text) label->setText(text);
}

// Disables a window for a wait and gives it back the state it had, so that a
// wait nested in another (a read-back during a configuration check) does not
// enable the window early. The control that had the focus gets it back: Qt
// drops the focus of a disabled control.
class TWindowDisabled {
 public:
  explicit TWindowDisabled(QWidget* window)
      : window_(window), focus_(window->focusWidget()), was_enabled_(window->isEnabled()) {
    window->setEnabled(false);
  }
  ~TWindowDisabled() {
    if (!window_) return;
    window_->setEnabled(was_enabled_);
    if (was_enabled_ && focus_ && !window_->focusWidget() && focus_->isEnabled() && focus_->isVisible())
      focus_->setFocus(Qt::OtherFocusReason);
  }
  TWindowDisabled(const TWindowDisabled&) = delete;
  TWindowDisabled& operator=(const TWindowDisabled&) = delete;

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> focus_;
  bool was_enabled_;
};

}  // namespace main_unit
