#pragma once
// Millisecond ticks and the local date-time behind an interface, so that tests
// can drive time by hand.
#include <cstdint>
#include <mutex>

namespace sistem_my {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps every 2^32 ms like the
  // system's 32-bit tick counter. Differences are taken modulo 2^32.
  virtual uint32_t ticks() = 0;
  // Local date-time as days since 1899-12-30 with the time as fraction.
  virtual double now() = 0;
};

class SystemClock final : public Clock {
 public:
  uint32_t ticks() override;
  double now() override;
};

// A clock that moves only when told to; safe to read from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint32_t ticks = 1000, double now = 46000.5);
  uint32_t ticks() override;
  double now() override;
  // Moves ticks (wrapping) and the date-time forward together.
  void advance(uint32_t ms);
  void set_ticks(uint32_t ticks);
  void set_now(double now);

 private:
  std::mutex mu_;
  uint32_t ticks_;
  double now_;
};

// The process clock: a SystemClock unless a test installs another one.
Clock& clock();
// Installs a clock (not owned); nullptr restores the system clock. Call it
// before threads that read the clock are started.
void SetClock(Clock* clock);

// Milliseconds elapsed from `from` to `to`, modulo 2^32.
inline uint32_t TickDiff(int64_t to, int64_t from) {
  return static_cast<uint32_t>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from));
}

}  // namespace sistem_my
