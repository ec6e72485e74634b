#pragma once
// UiDispatcher on Qt: closures posted from any thread run on the thread of
// the dispatcher's context object (the Qt main thread) in the order posted.
// Closures still queued when the dispatcher is destroyed are dropped; stop
// every thread that posts (simulator pump, HID readers) before destroying it.
#include <QObject>
#include <functional>

#include "kvad_hid/ui_dispatcher.h"

namespace app {

class QtUiDispatcher final : public kvad_hid::UiDispatcher {
 public:
  // Create on the Qt main thread once the application object exists.
  QtUiDispatcher();
  ~QtUiDispatcher() override;
  QtUiDispatcher(const QtUiDispatcher&) = delete;
  QtUiDispatcher& operator=(const QtUiDispatcher&) = delete;

  void post(std::function<void()> fn) override;

 private:
  QObject* context_;
};

}  // namespace app
