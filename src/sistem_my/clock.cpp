/*
 * Implements the real clock from the operating system and a test clock moved by hand, and holds
 * the pointer that every caller of clock() goes through. SystemClock reads the 32-bit tick counter
 * on Windows and the steady clock elsewhere, and turns wall time plus the local UTC offset into a
 * day count. SetClock swaps the pointer atomically and falls back to the built-in system clock on
 * nullptr.
 */
#include "sistem_my/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sistem_my {

uint32_t SystemClock::ticks() {
#ifdef _WIN32
  return static_cast<uint32_t>(GetTickCount());
#else
  using namespace std::chrono;
  // Truncating to 32 bits makes the steady clock wrap like the Windows counter, so TickDiff works
  // the same on both.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

double SystemClock::now() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // Example: 86,400,000 ms after the epoch at UTC+3 gives 25569 + (86,400,000 + 10,800,000) /
  // 86,400,000 = 25570.125.
  const int64_t ms = duration_cast<milliseconds>(since_epoch).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
  // The local fields read as UTC, daylight saving time included.
  const int64_t offset = static_cast<int64_t>(_mkgmtime(&local) - secs);
#else
  localtime_r(&secs, &local);
  const int64_t offset = local.tm_gmtoff;
#endif
  // 25569 days from 1899-12-30 to 1970-01-01.
  return 25569.0 + (static_cast<double>(ms) + static_cast<double>(offset) * 1000.0) / 86400000.0;
}

FakeClock::FakeClock(uint32_t ticks, double now) : ticks_(ticks), now_(now) {}

uint32_t FakeClock::ticks() {
  std::lock_guard<std::mutex> lock(mu_);
  return ticks_;
}

double FakeClock::now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

void FakeClock::advance(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  ticks_ += ms;
  now_ += static_cast<double>(ms) / 86400000.0;
}

void FakeClock::set_ticks(uint32_t ticks) {
  std::lock_guard<std::mutex> lock(mu_);
  ticks_ = ticks;
}

void FakeClock::set_now(double now) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = now;
}

namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};
}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(Clock* c) { g_clock.store(c ? c : &g_system_clock, std::memory_order_release); }

}  // namespace sistem_my
