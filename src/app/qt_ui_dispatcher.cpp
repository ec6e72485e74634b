#include "app/qt_ui_dispatcher.h"
#include "sistem_my/caught.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace app {

QtUiDispatcher::QtUiDispatcher() : context_(new QObject) {}

QtUiDispatcher::~QtUiDispatcher() {
  // Deleting the context drops the calls still queued for it.
  delete context_;
}

void QtUiDispatcher::post(std::function<void()> fn) {
  if (!fn) return;
  QMetaObject::invokeMethod(
      context_,
      [fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {
          sistem_my::Caught();
          // An exception must not reach Qt's event loop.
        }
      },
      Qt::QueuedConnection);
}

}  // namespace app
