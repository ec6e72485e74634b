#pragma once
// Runs closures on the user-interface thread. The Qt implementation queues onto
// the Qt main thread; QueueDispatcher is a queue the owner drains by hand.
#include <deque>
#include <functional>
#include <mutex>

namespace kvad_hid {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Safe from any thread; the closure runs later on the user-interface thread.
  virtual void post(std::function<void()> fn) = 0;
};

// Closures wait until drain() runs them on the calling thread.
class QueueDispatcher final : public UiDispatcher {
 public:
  void post(std::function<void()> fn) override;
  // Runs everything queued, including closures posted while draining; returns
  // how many ran.
  size_t drain();
  size_t pending();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kvad_hid
