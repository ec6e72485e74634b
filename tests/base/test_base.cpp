// Clock, locale and dispatcher: the small services every layer shares.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kvad_hid/ui_dispatcher.h"
#include "sistem_my/clock.h"
#include "sistem_my/locale.h"

namespace {

// Checks the shared clock, locale and dispatcher services through their public calls. The clock
// tests use a fake clock to show 32-bit tick wrap-around and that installing a clock globally
// replaces the system one until null is passed. The locale test swaps the global locale per format
// and restores it afterwards. The dispatcher tests show drain order and posting from several
// threads.
TEST(FakeClock, TicksWrapWhileDateTimeMovesOn) {
  // Starts 16 ticks before the 32-bit wrap; advancing 0x20 wraps ticks to 0x10, while the date,
  // counted in days, moves on by 32 ms.
  sistem_my::FakeClock clock(0xFFFFFFF0u, 46000.0);
  const int64_t before = clock.ticks();
  clock.advance(0x20);
  EXPECT_EQ(clock.ticks(), 0x10u);
  EXPECT_EQ(sistem_my::TickDiff(clock.ticks(), before), 0x20u);
  EXPECT_NEAR((clock.now() - 46000.0) * 86400000.0, 32.0, 1e-3);
}

TEST(Clock, InstalledClockIsUsedAndNullRestoresSystem) {
  sistem_my::FakeClock fake(5, 1.0);
  sistem_my::SetClock(&fake);
  EXPECT_EQ(sistem_my::clock().ticks(), 5u);
  sistem_my::SetClock(nullptr);
  // The system clock reads a plausible present-day date (after 2020-01-01).
  EXPECT_GT(sistem_my::clock().now(), 43831.0);
}

TEST(Locale, ShortDateFormats) {
  const sistem_my::LocaleInfo saved = sistem_my::Locale();
  struct Case { const char* fmt; const char* expected; };
  const Case cases[] = {
      {"dd.MM.yyyy", "05.03.2021"},
      {"d/M/yy", "5/3/21"},
      {"yyyy-MM-dd", "2021-03-05"},
      {"M/d/yyyy", "3/5/2021"},
  };
  for (const Case& c : cases) {
    sistem_my::LocaleInfo info;
    info.short_date_format = c.fmt;
    sistem_my::SetLocale(info);
    // The same date, 5 March 2021, under each pattern: single d or M drops the leading zero.
    EXPECT_EQ(sistem_my::FormatShortDate(2021, 3, 5), c.expected) << c.fmt;
  }
  // The locale is global, so it is restored to keep other tests unaffected.
  sistem_my::SetLocale(saved);
}

TEST(QueueDispatcher, RunsClosuresInOrderIncludingThosePostedWhileDraining) {
  kvad_hid::QueueDispatcher ui;
  std::vector<int> order;
  ui.post([&] {
    order.push_back(1);
    // Posted mid-drain yet run by the same drain, after 2, so drain reports 3.
    ui.post([&] { order.push_back(3); });
  });
  ui.post([&] { order.push_back(2); });
  EXPECT_EQ(ui.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ui.pending(), 0u);
}

TEST(QueueDispatcher, AcceptsPostsFromOtherThreads) {
  kvad_hid::QueueDispatcher ui;
  int count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Only posting happens on these threads; every increment runs later in drain on this thread.
      for (int i = 0; i < 100; ++i) ui.post([&] { ++count; });
    });
  for (auto& t : threads) t.join();
  ui.drain();
  EXPECT_EQ(count, 400);
}

}  // namespace
