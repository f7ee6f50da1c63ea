/*
 * Tests the switch that makes chosen allocations of framework objects fail. A failed new must give
 * a null pointer and run no constructor, which the counter raised by Counted shows. The switch is
 * set through static functions and would outlast a test, so the fixture clears it after each one.
 */
#include <gtest/gtest.h>

#include "VEKBaseUnknown.h"
#include "VEKCommand.h"
#include "VEKThrMessage.h"

namespace {

int g_constructed = 0;

struct Counted : VEKCommand {
  Counted() { ++g_constructed; }
};

class AllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override { g_constructed = 0; }
  void TearDown() override { VEKBaseUnknown::SetAllocationFailures(0, 0); }
};

TEST_F(AllocatorTest, FailedAllocationYieldsNullAndSkipsTheConstructor) {
  VEKBaseUnknown::FailNextAllocations(2);
  EXPECT_EQ(nullptr, new Counted);
  EXPECT_EQ(nullptr, new VEKThrMessage);
  EXPECT_EQ(0, g_constructed);
  EXPECT_EQ(0, VEKBaseUnknown::GetPendingAllocationFailures());

  Counted* after = new Counted;
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(1, g_constructed);
  delete after;
}

TEST_F(AllocatorTest, SkipLetsEarlierAllocationsThrough) {
  // The first number is how many allocations pass, the second how many then fail: with 2 and 1,
  // only the third yields null.
  VEKBaseUnknown::SetAllocationFailures(2, 1);
  const long before = VEKBaseUnknown::GetAllocationCount();
  Counted* first = new Counted;
  Counted* second = new Counted;
  Counted* third = new Counted;
  Counted* fourth = new Counted;
  EXPECT_NE(nullptr, first);
  EXPECT_NE(nullptr, second);
  EXPECT_EQ(nullptr, third);
  EXPECT_NE(nullptr, fourth);
  // The failed attempt is counted too, so the result is 4 and not 3.
  EXPECT_EQ(4, VEKBaseUnknown::GetAllocationCount() - before);
  delete first;
  delete second;
  delete fourth;
}

TEST_F(AllocatorTest, ClearingDisarms) {
  VEKBaseUnknown::FailNextAllocations(5);
  VEKBaseUnknown::SetAllocationFailures(0, 0);
  Counted* object = new Counted;
  EXPECT_NE(nullptr, object);
  delete object;
}

}  // namespace
