#pragma once
// The test thread as the user-interface thread: runs what was posted until a
// condition holds.
#include <chrono>
#include <thread>

#include "kvad_hid/ui_dispatcher.h"

namespace ui_loop {

// Drains `ui` until `done` holds; false after `limit_ms`.
template <class Done>
bool RunUntil(kvad_hid::QueueDispatcher& ui, Done done, int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    ui.drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ui_loop
