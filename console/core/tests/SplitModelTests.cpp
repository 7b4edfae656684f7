/*
 * Checks how the split model divides a client area between two panes and how the grid banding
 * picks a colour pair for each cell. Two tables drive the pure calculations, with a new model for
 * each layout row. The drag tests instead keep one model through several calls, because a drag
 * leaves a percentage behind that a later layout with percent -1 reads back. Sizes are whole
 * pixels, so many of the expected values pin down the rounding.
 */
#include <gtest/gtest.h>

#include "console/core/GridBanding.h"
#include "console/core/SplitModel.h"

namespace {

// One layout request and the two pane sizes it must give, first pane first. Orientation 0 divides
// the height and 1 divides the width; the other extent goes to both panes unchanged.
struct ApplyCase {
  const char* name;
  int orientation;
  int percent;
  int width, height;
  SplitLayout layout;
};

class SplitModelApply : public testing::TestWithParam<ApplyCase> {};

TEST_P(SplitModelApply, PaneSizes) {
  const ApplyCase& c = GetParam();
  SplitModel model(c.orientation);
  EXPECT_EQ(model.apply(c.percent, c.width, c.height), c.layout);
}

// The first pane's share is truncated and the second takes the rest, so no pixel is lost: 30
// percent of 99 is 29.7, giving 29 and 70. Percent -1 means the stored value, 50 in a new model,
// while other values are held to 0 to 100, so -30 acts as 0 and not as a request for the stored
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitModelApply,
    testing::Values(ApplyCase{"HalfOfOddHeight", 0, 50, 200, 301, {{200, 150}, {200, 151}}},
                    ApplyCase{"HalfOfOddWidth", 1, 50, 301, 90, {{150, 90}, {151, 90}}},
                    ApplyCase{"ThirtyPercentTruncates", 0, 30, 10, 99, {{10, 29}, {10, 70}}},
                    ApplyCase{"StoredDefaultIsHalf", 0, -1, 10, 100, {{10, 50}, {10, 50}}},
                    ApplyCase{"ZeroGivesAllToSecond", 1, 0, 80, 10, {{0, 10}, {80, 10}}},
                    ApplyCase{"HundredGivesAllToFirst", 0, 100, 10, 77, {{10, 77}, {10, 0}}},
                    ApplyCase{"AboveHundredIsHeld", 0, 250, 10, 40, {{10, 40}, {10, 0}}},
                    ApplyCase{"NegativeIsHeld", 0, -30, 10, 40, {{10, 0}, {10, 40}}},
                    ApplyCase{"EmptyClientArea", 0, 50, 0, 0, {{0, 0}, {0, 0}}},
                    ApplyCase{"OtherOrientationEmptyPanes", 2, 50, 100, 100, {{0, 0}, {0, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(SplitModel, DragSetsPercentAndLaterLayoutsKeepIt) {
  SplitModel model(SplitModel::kHorizontal);
  // 113 of 300 pixels is stored as 37.666 percent. The next layout cuts that to 37 and gives 111
  // pixels, so the pane shrinks by two pixels once; from then on the whole number is kept and 600
  // pixels give 222.
  const auto drag = model.drag(0, false, 200, 113, 200, 300);
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->pane, 0);
  EXPECT_EQ(drag->size, (PaneSize{200, 113}));
  EXPECT_NEAR(model.percent(), 37.666, 0.001);
  // -1 applies the dragged proportion truncated, and stores it truncated.
  EXPECT_EQ(model.apply(-1, 200, 300).first, (PaneSize{200, 111}));
  EXPECT_EQ(model.percent(), 37.0);
  // A resize keeps the proportion.
  EXPECT_EQ(model.apply(-1, 200, 600).first, (PaneSize{200, 222}));
}

TEST(SplitModel, DragOfSecondPaneSizesItFromTheRest) {
  SplitModel model(SplitModel::kVertical);
  // The rectangle's 60 of 200 pixels set the percentage to 30, which is the first pane's share.
  // The size returned is for the second pane, hence 200 - 60 = 140.
  const auto drag = model.drag(1, false, 60, 50, 200, 50);
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->size, (PaneSize{140, 50}));
  EXPECT_EQ(model.percent(), 30.0);
}

TEST(SplitModel, DragOutOfRangeChangesNothing) {
  SplitModel model(SplitModel::kHorizontal);
  EXPECT_FALSE(model.drag(0, true, 10, 10, 100, 100).has_value());
  EXPECT_EQ(model.percent(), 50.0);
}

TEST(SplitModel, DragInEmptyClientAreaKeepsPercent) {
  // No division by a zero extent: the stored percentage stays a number.
  SplitModel model(SplitModel::kHorizontal);
  ASSERT_TRUE(model.drag(0, false, 0, 0, 0, 0).has_value());
  EXPECT_EQ(model.percent(), 50.0);
  // An orientation that is neither horizontal nor vertical still accepts the drag, but yields an
  // empty pane and leaves the percentage alone.
  SplitModel other(5);
  const auto drag = other.drag(1, false, 10, 10, 100, 100);
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->size, (PaneSize{0, 0}));
  EXPECT_EQ(other.percent(), 50.0);
}

TEST(SplitModel, DragRectangleBeyondClientAreaIsHeld) {
  SplitModel model(SplitModel::kHorizontal);
  const auto drag = model.drag(0, false, 500, 900, 100, 300);
  ASSERT_TRUE(drag.has_value());
  // The rectangle is cut to the client area before the proportion is taken; 900 of 300 would
  // otherwise store 300 percent.
  EXPECT_EQ(drag->size, (PaneSize{100, 300}));
  EXPECT_EQ(model.percent(), 100.0);
}

// The expected pairs are listed row by row, so a grid of 2 rows and 3 columns has six entries.
struct BandingCase {
  const char* name;
  std::size_t rows, columns;
  bool horizontal;
  bool sameBackgrounds;
  std::vector<int> pairs;
};

class GridBandingPairs : public testing::TestWithParam<BandingCase> {};

TEST_P(GridBandingPairs, CellPairs) {
  const BandingCase& c = GetParam();
  EXPECT_EQ(GridBanding::cellPairs(c.rows, c.columns, c.horizontal, c.sameBackgrounds), c.pairs);
}

// Without bands the pair alternates from cell to cell and does not restart at a new row: three
// columns give 1 2 1 then 2 1 2, a chequer, while two columns give 1 2 in both rows, which are
// stripes. With bands it changes after every two rows. With equal backgrounds the first change to
// pair 2 is final.
INSTANTIATE_TEST_SUITE_P(
    Table, GridBandingPairs,
    testing::Values(BandingCase{"OddColumnsChequer", 2, 3, false, false, {1, 2, 1, 2, 1, 2}},
                    BandingCase{"EvenColumnsStripes", 2, 2, false, false, {1, 2, 1, 2}},
                    BandingCase{"BandsOfTwoRows", 5, 2, true, false, {1, 1, 1, 1, 2, 2, 2, 2, 1, 1}},
                    BandingCase{"BandsOfTwoRowsOneColumn", 6, 1, true, false, {1, 1, 2, 2, 1, 1}},
                    BandingCase{"SameBackgroundsStayOnSecondPair", 2, 2, false, true, {1, 2, 2, 2}},
                    BandingCase{"SameBackgroundsBanded", 6, 1, true, true, {1, 1, 2, 2, 2, 2}},
                    BandingCase{"Empty", 0, 4, false, false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(GridBanding, OddColumnsAreRightAligned) {
  EXPECT_FALSE(GridBanding::rightAligned(0));
  EXPECT_TRUE(GridBanding::rightAligned(1));
  EXPECT_FALSE(GridBanding::rightAligned(4));
  EXPECT_TRUE(GridBanding::rightAligned(7));
}

}  // namespace
