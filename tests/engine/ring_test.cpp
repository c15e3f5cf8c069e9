/*
 * Checks a bounded queue whose fill level is the difference of two free-running 32-bit counters,
 * writeCount and readCount. A push into a full ring or a pop from an empty one returns false and
 * changes nothing, and values leave in the order they entered, even across counter overflow.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/QVCmd.h"
#include "engine/QVRing.h"

namespace {

TEST(Ring, AcceptsExactlyCapacityThenReportsFull) {
  struct Case {
    uint32_t asked;
    uint32_t capacity;
  };
  // A request for 5 gives 8 slots; the sizes that are already powers of two stay as they are.
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{5, 8}, Case{1024, 1024}}) {
    qv::Ring<int> ring(c.asked);
    ASSERT_EQ(ring.capacity, c.capacity);
    for (uint32_t i = 0; i < c.capacity; ++i) ASSERT_TRUE(ring.push(static_cast<int>(i))) << "capacity " << c.capacity;
    EXPECT_FALSE(ring.push(-1));
    EXPECT_EQ(ring.size(), c.capacity);
    EXPECT_EQ(ring.writeCount.load(), c.capacity);  // the failed push changed nothing
    int v = -2;
    ASSERT_TRUE(ring.pop(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(ring.push(99));  // room again after one pop
  }
}

TEST(Ring, EmptyRingPopsNothing) {
  qv::Ring<int> ring(4);
  int v = 7;
  EXPECT_FALSE(ring.pop(v));
  EXPECT_EQ(v, 7);
}

TEST(Ring, CountsWrapPast2To32) {
  qv::Ring<uint32_t> ring(8);
  // Both counters begin 16 short of 2^32, so the sixteenth successful push, in the fourth round,
  // wraps writeCount to 0.
  const uint32_t start = 0xFFFFFFF0u;
  ring.writeCount.store(start);
  ring.readCount.store(start);
  uint32_t next = 0, expect = 0;
  // Bursts of 5 pushes and 3 pops cross 2^32 while the ring fills.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 5; ++i)
      if (ring.push(next)) ++next;
    for (int i = 0; i < 3; ++i) {
      uint32_t v = 0;
      if (ring.pop(v)) {
        ASSERT_EQ(v, expect);
        ++expect;
      }
    }
    ASSERT_LE(ring.size(), 8u);
    ASSERT_EQ(ring.size(), next - expect);
  }
  uint32_t v = 0;
  while (ring.pop(v)) ASSERT_EQ(v, expect++);
  EXPECT_EQ(expect, next);
  EXPECT_LT(ring.writeCount.load(), start);  // the count did wrap
  // 5, 5 and 4 pushes succeed in the first three rounds, then 3 in each of the other 37: 125 in
  // all.
  EXPECT_GT(next, 100u);
}

TEST(Ring, CommandSlotsStartZeroed) {
  qv::Ring<qv::Cmd> ring(4);
  for (const qv::Cmd& c : ring.slots) {
    EXPECT_EQ(c.node, nullptr);
    EXPECT_EQ(c.name, nullptr);
    EXPECT_EQ(c.time, 0.0);
  }
}

}  // namespace
