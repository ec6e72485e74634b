// Who holds a device's stream: the earliest hold still standing, per
// device; released by scope, by Release and when moved from.
#include <gtest/gtest.h>

#include <utility>

#include "kvad_hid/stream_hold.h"

namespace {

using kvad_hid::StreamHold;
using kvad_hid::StreamHolder;

TEST(StreamHold, TheEarliestHoldPerDeviceNamesTheHolder) {
  EXPECT_EQ(StreamHolder("A"), "");
  const uint64_t changes = kvad_hid::StreamHoldsChanged();
  {
    StreamHold session("A", "Clinical sessions");
    StreamHold training("A", "Training");
    StreamHold other("B", "Training");
    EXPECT_EQ(StreamHolder("A"), "Clinical sessions");
    EXPECT_EQ(StreamHolder("B"), "Training");
    EXPECT_EQ(StreamHolder(""), "Clinical sessions");  // any device
    EXPECT_EQ(StreamHolder("C"), "");
    session.Release();
    EXPECT_FALSE(session.Held());
    EXPECT_EQ(StreamHolder("A"), "Training");
    session.Release();  // twice: harmless
    EXPECT_EQ(StreamHolder("A"), "Training");
  }
  EXPECT_EQ(StreamHolder("A"), "");
  EXPECT_EQ(StreamHolder("B"), "");
  EXPECT_EQ(kvad_hid::StreamHoldsChanged(), changes + 6);
}

TEST(StreamHold, AMovedHoldIsReleasedOnceByItsLastOwner) {
  StreamHold kept;
  EXPECT_FALSE(kept.Held());
  {
    StreamHold first("A", "");
    EXPECT_EQ(StreamHolder("A"), "?");  // a nameless holder still holds
    kept = std::move(first);
    EXPECT_FALSE(first.Held());  // NOLINT(bugprone-use-after-move): a moved-from hold is empty
  }
  EXPECT_TRUE(kept.Held());
  EXPECT_EQ(kept.Device(), "A");
  EXPECT_EQ(StreamHolder("A"), "?");
  // A new hold over a standing one replaces it.
  kept = StreamHold("A", "Training");
  EXPECT_EQ(StreamHolder("A"), "Training");
  StreamHold moved(std::move(kept));
  EXPECT_EQ(StreamHolder("A"), "Training");
  moved.Release();
  EXPECT_EQ(StreamHolder("A"), "");
}

}  // namespace
