// Exceptions caught and not passed on: counted by place with their text,
// said in the debug log at most once a second per place, from any thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sistem_my/caught.h"

namespace {

struct CaughtTest : ::testing::Test {
  void SetUp() override {
    sistem_my::ResetCaught();
    sistem_my::SetDebugLog([this](std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override {
    sistem_my::SetDebugLog({});
    sistem_my::ResetCaught();
  }
  std::vector<std::string> log;
};

void Swallow(const char* what) {
  try {
    throw std::runtime_error(what);
  } catch (...) {
    sistem_my::Caught();
  }
}

void SwallowOther() {
  try {
    throw 42;
  } catch (...) {
    sistem_my::Caught();
  }
}

TEST_F(CaughtTest, CountsEachPlaceAndSaysItOnceASecond) {
  for (int i = 0; i < 5; ++i) Swallow("disk full");
  SwallowOther();
  EXPECT_EQ(sistem_my::CaughtTotal(), 6u);
  const std::vector<sistem_my::CaughtCount> counts = sistem_my::CaughtCounts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].where.rfind("test_caught.cpp:", 0), 0u) << counts[0].where;
  EXPECT_EQ(counts[0].count, 5u);
  EXPECT_EQ(counts[0].what, "disk full");
  EXPECT_EQ(counts[1].count, 1u);
  EXPECT_EQ(counts[1].what, "an exception that is no std::exception");
  // The first of each place is said; the other four within the second are
  // only counted.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("disk full"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("Swallow"), std::string::npos) << log[0];  // the function
  EXPECT_NE(log[1].find("no std::exception"), std::string::npos) << log[1];
}

TEST_F(CaughtTest, ThreadsCountTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) Swallow("worker");
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sistem_my::CaughtTotal(), 1000u);
  ASSERT_EQ(sistem_my::CaughtCounts().size(), 1u);
  EXPECT_EQ(sistem_my::CaughtCounts()[0].count, 1000u);
}

}  // namespace
