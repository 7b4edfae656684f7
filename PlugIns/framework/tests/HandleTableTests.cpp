/*
 * Checks that a handle table owns the objects put into it and that no handle value can reach
 * outside its slots. The tests put counted objects into small tables and compare the shared
 * counter after inserting, erasing, clearing and destroying. The fixture resets the counter before
 * each test and expects it to be back at zero afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "PlugIns/framework/HandleTable.h"

namespace {

int live = 0;

struct Tracked {
  explicit Tracked(int v) : value(v) { ++live; }
  ~Tracked() { --live; }
  int value;
};

class HandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { live = 0; }
  // Runs after the test body's tables have been destroyed, so an object leaked by any of the tests
  // is noticed here.
  void TearDown() override { EXPECT_EQ(live, 0); }
};

}  // namespace

TEST_F(HandleTableTest, InsertFillsTheFirstEmptySlotUntilFull) {
  HandleTable<Tracked> table(3);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(10)), 0);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(11)), 1);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(12)), 2);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(13)), -1);
  EXPECT_EQ(live, 3);  // the refused object is gone

  table.erase(1);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(table.get(1), nullptr);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(14)), 1);
  EXPECT_EQ(table.get(1)->value, 14);
  EXPECT_EQ(table.insert(nullptr), -1);
}

TEST_F(HandleTableTest, BadHandlesReachNothing) {
  HandleTable<Tracked> table(2);
  table.insert(std::make_unique<Tracked>(1));
  // Slot 1 is empty and 2 is one past the end. 0x100000000 would become 0 if cut to 32 bits and
  // would then hit the object in slot 0.
  for (std::int64_t handle : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{1}, INT64_MIN, INT64_MAX,
                              std::int64_t{0x100000000}}) {
    EXPECT_EQ(table.get(handle), nullptr) << handle;
    table.erase(handle);
  }
  EXPECT_EQ(table.get(0)->value, 1);
  EXPECT_EQ(live, 1);
}

TEST_F(HandleTableTest, DeleteAllKeepsTheSlotsAndReleaseFreesThem) {
  HandleTable<Tracked> table(4);
  table.insert(std::make_unique<Tracked>(1));
  table.insert(std::make_unique<Tracked>(2));
  // The answer is the number of slots, 4, not the two objects that were deleted.
  EXPECT_EQ(table.deleteAll(), 4);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(table.get(0), nullptr);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(3)), 0);

  table.release();
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(table.isAllocated());
  EXPECT_EQ(table.get(0), nullptr);
  EXPECT_EQ(table.insert(std::make_unique<Tracked>(4)), -1);

  HandleTable<Tracked> empty(0);
  EXPECT_EQ(empty.insert(std::make_unique<Tracked>(5)), -1);
}

TEST_F(HandleTableTest, DestructionDeletesTheHeldObjects) {
  {
    HandleTable<Tracked> table(2);
    table.insert(std::make_unique<Tracked>(1));
  }
  EXPECT_EQ(live, 0);
}
