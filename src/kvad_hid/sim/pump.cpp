/*
 * Runs a function on its own thread, calls it about every millisecond, and waits on cv_ between
 * calls, so Stop's notify ends the wait at once. Stop skips the join when the pump function itself
 * calls it, so the thread never joins itself.
 */
#include "kvad_hid/sim/pump.h"

#include <chrono>

namespace kvad_hid::sim {

void PumpThread::Start(std::function<void()> pump) {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this, pump = std::move(pump)] {
    for (;;) {
      pump();
      std::unique_lock<std::mutex> wait(mu_);
      if (cv_.wait_for(wait, std::chrono::milliseconds(1), [this] { return stop_; })) return;
    }
  });
}

void PumpThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace kvad_hid::sim
