/*
 * Queues closures under a mutex and runs them in the order posted when the owner drains.
 */
#include "kvad_hid/ui_dispatcher.h"

namespace kvad_hid {

void QueueDispatcher::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(fn));
}

size_t QueueDispatcher::drain() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so a closure can post more work, which this same loop then picks up.
    fn();
    ++ran;
  }
}

size_t QueueDispatcher::pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

}  // namespace kvad_hid
