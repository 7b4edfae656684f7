/*
 * Checks the model behind the status panel: texts and progress for each session, and the eight
 * visible rows that show a part of the sessions. The model keeps data by session id and maps it to
 * rows separately, so a session scrolled out of view goes on being updated. Changing calls hand
 * back the row to redraw, or no value when there is none, and the tests check that result along
 * with the stored state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "console/core/StatusRowModel.h"

namespace {

class StatusRowModelTest : public testing::Test {
 protected:
  // Ids run from 0 without gaps, so at first each id equals its row as long as no more than eight
  // are added.
  void addSessions(int count) {
    for (int id = 0; id < count; ++id) model.addSession(id);
  }
  StatusRowModel model;
};

TEST_F(StatusRowModelTest, NewSessionHasInitialTextsAndEmptyProgress) {
  addSessions(3);
  const StatusRowModel::Entry* entry = model.find(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->texts[StatusRowModel::kSessionColumn], "Session 2");
  EXPECT_EQ(entry->texts[StatusRowModel::kStatusColumn], "Col 1, Session 2");
  EXPECT_EQ(entry->texts[StatusRowModel::kDetailColumn], "Session 2 in column 2");
  EXPECT_EQ(entry->testProgress, 0);
  EXPECT_EQ(entry->overallProgress, 0);
  EXPECT_EQ(entry->row, 2u);
}

TEST_F(StatusRowModelTest, EmptyTextKeepsStoredText) {
  addSessions(1);
  EXPECT_EQ(model.setText(0, StatusRowModel::kStatusColumn, "running"), 0u);
  // The row is still reported although the text stays as it was; an unknown session gives no row
  // at all.
  EXPECT_EQ(model.setText(0, StatusRowModel::kStatusColumn, ""), 0u);
  EXPECT_EQ(model.find(0)->texts[StatusRowModel::kStatusColumn], "running");
  EXPECT_FALSE(model.setText(7, StatusRowModel::kStatusColumn, "x").has_value());
}

struct GaugeCase {
  std::int64_t percent;
  int position;
};

class StatusRowGauge : public testing::TestWithParam<GaugeCase> {};

TEST_P(StatusRowGauge, PercentBecomesPositionWithinRange) {
  StatusRowModel model;
  model.addSession(0);
  // The flag selects the gauge: true sets the test progress and false the overall progress, which
  // must stay at 0 here.
  model.setProgress(0, true, GetParam().percent);
  EXPECT_EQ(model.find(0)->testProgress, GetParam().position);
  EXPECT_EQ(model.find(0)->overallProgress, 0);
}

// A position is twice the percentage, within 0 to 200. The two extreme 64-bit values would
// overflow if they were doubled before being held to the range.
INSTANTIATE_TEST_SUITE_P(Table, StatusRowGauge,
                         testing::Values(GaugeCase{50, 100}, GaugeCase{0, 0}, GaugeCase{100, 200},
                                         GaugeCase{101, 200}, GaugeCase{-1, 0},
                                         GaugeCase{std::numeric_limits<std::int64_t>::max(), 200},
                                         GaugeCase{std::numeric_limits<std::int64_t>::min(), 0}));

// The marker for empty progress is stored as it is and turned into position 0 when the gauge is
// drawn. Stored positions above 200 are held there too.
TEST(StatusRowModelGauge, EmptyProgressShowsEmptyGauge) {
  EXPECT_EQ(StatusRowModel::gaugePosition(StatusRowModel::kEmptyProgress), 0);
  EXPECT_EQ(StatusRowModel::gaugePosition(150), 150);
  EXPECT_EQ(StatusRowModel::gaugePosition(999), 200);
}

TEST_F(StatusRowModelTest, ScrollBarWithMoreThanEightSessions) {
  addSessions(8);
  EXPECT_FALSE(model.scrollBarShown());
  // The ninth session is the first without a row. Removing any one session brings the number back
  // to eight, and the scroll bar goes.
  model.addSession(8);
  EXPECT_TRUE(model.scrollBarShown());
  EXPECT_EQ(model.scrollRange(), 9);
  EXPECT_EQ(StatusRowModel::scrollPage(), 8);
  EXPECT_FALSE(model.find(8)->row.has_value());
  model.removeSession(3);
  EXPECT_FALSE(model.scrollBarShown());
}

TEST_F(StatusRowModelTest, SelectRefreshesPreviousAndNewRows) {
  addSessions(3);
  std::vector<std::size_t> rows;
  ASSERT_TRUE(model.select(2, rows));
  // Session 0 counts as selected from the start, so its row is refreshed along with the new one.
  // Both sessions have their progress set to the empty marker, while session 1 keeps its 0.
  EXPECT_EQ(rows, (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(model.highlighted(2));
  EXPECT_FALSE(model.highlighted(0));
  EXPECT_EQ(model.find(0)->testProgress, StatusRowModel::kEmptyProgress);
  EXPECT_EQ(model.find(2)->overallProgress, StatusRowModel::kEmptyProgress);
  EXPECT_EQ(model.find(1)->testProgress, 0);
  // A failed selection must leave the earlier one in force.
  EXPECT_FALSE(model.select(9, rows));
  EXPECT_EQ(model.selectedSession(), 2);
}

TEST_F(StatusRowModelTest, RemovedRowIsReusedByNextSession) {
  addSessions(3);
  EXPECT_EQ(model.removeSession(1), 1u);
  // The other sessions do not move up into the gap: session 2 stays in row 2 until the next new
  // session fills row 1.
  EXPECT_EQ(model.rowSession(0), 0);
  EXPECT_FALSE(model.rowSession(1).has_value());
  EXPECT_EQ(model.rowSession(2), 2);
  EXPECT_EQ(model.addSession(3), 1u);
  EXPECT_EQ(model.rowSession(1), 3);
}

TEST_F(StatusRowModelTest, ScrollShowsAWindowOfSessions) {
  addSessions(10);
  model.scrollTo(1);
  EXPECT_EQ(model.rowSession(0), 1);
  EXPECT_EQ(model.rowSession(7), 8);
  EXPECT_FALSE(model.find(0)->row.has_value());
  // An update for a session out of view is stored and touches no row.
  EXPECT_FALSE(model.setText(0, StatusRowModel::kDetailColumn, "hidden").has_value());
  EXPECT_FALSE(model.setProgress(0, false, 40).has_value());
  model.scrollTo(0);
  EXPECT_EQ(model.find(0)->texts[StatusRowModel::kDetailColumn], "hidden");
  EXPECT_EQ(model.rowSession(0), 0);
  // Positions beyond the last window are held to it.
  model.scrollTo(50);
  // With ten sessions and eight rows the last window starts at session 10 - 8 = 2.
  EXPECT_EQ(model.rowSession(0), 2);
  EXPECT_EQ(model.rowSession(7), 9);
}

}  // namespace
