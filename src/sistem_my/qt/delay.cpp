#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "sistem_my/qt/sistem_my_qt.h"
#include "sistem_my/caught.h"

namespace sistem_my {

bool Delay_ProcessMessages(int32_t ms) {
  if (ms <= 0) return true;
  try {
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return false;
    // A quit request makes every running event loop exit with 0; the time-out
    // leaves ours with 1. A loop started after a quit returns -1 at once.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    timer.start(ms);
    const int code = loop.exec(QEventLoop::AllEvents);
    return code == 1 && !QCoreApplication::closingDown();
  } catch (...) {
    sistem_my::Caught();
    return false;
  }
}

}  // namespace sistem_my
