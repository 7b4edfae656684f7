// Rows and cell writes of the information grids.
#include "console/core/InfoGridModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using List = InfoGridModel::List;
using Lists = std::vector<std::optional<List>>;

// Texts depend only on prefix and index, so two calls with the same arguments give equal lists,
// and a longer list begins with the shorter one. Tests can thus change a length without changing
// the remaining cells.
List items(const std::string& prefix, std::size_t count) {
  List list;
  for (std::size_t i = 0; i < count; ++i)
    list.push_back({prefix + std::to_string(i), "v" + prefix + std::to_string(i)});
  return list;
}

// Every list is present here, even with count 0; an absent list would be std::nullopt, which
// refresh treats differently.
Lists sessionLists(std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  return {items("a", a), items("b", b), items("c", c), items("d", d)};
}

// List k fills columns 2k (names) and 2k + 1 (values), and the grid is as long as its longest
// list: 5 rows first, then 3. The model remembers what it wrote last, so the second update holds
// only the difference.
TEST(InfoGridModel, RowsFollowTheLongestList) {
  InfoGridModel model(4);
  InfoGridModel::Update first = model.refresh(sessionLists(3, 0, 5, 1));
  EXPECT_EQ(first.appendRows, 5u);
  EXPECT_EQ(first.rows, 5u);
  EXPECT_FALSE(first.deleteFrom);
  // Names and values of 3 + 5 + 1 items.
  EXPECT_EQ(first.writes.size(), 18u);
  EXPECT_EQ(model.cell(4, 4), "c4");
  EXPECT_EQ(model.cell(4, 5), "vc4");
  EXPECT_EQ(model.cell(0, 6), "d0");
  // List 0 has 3 items, so its cell in row 3 exists only because list 2 is longer, and reads as
  // empty.
  EXPECT_EQ(model.cell(3, 0), "");

  InfoGridModel::Update shrunk = model.refresh(sessionLists(3, 0, 2, 1));
  EXPECT_EQ(shrunk.appendRows, 0u);
  ASSERT_TRUE(shrunk.deleteFrom);
  EXPECT_EQ(*shrunk.deleteFrom, 3u);
  EXPECT_EQ(shrunk.rows, 3u);
  // Row 2 of list 2 is cleared; rows 3 and 4 go with the deletion.
  ASSERT_EQ(shrunk.writes.size(), 2u);
  EXPECT_EQ(shrunk.writes[0].row, 2u);
  EXPECT_EQ(shrunk.writes[0].column, 4u);
  EXPECT_EQ(shrunk.writes[0].text, "");
  EXPECT_FALSE(shrunk.writes[0].nameFont);
  EXPECT_EQ(shrunk.writes[1].column, 5u);
  EXPECT_EQ(model.rows(), 3u);
}

// The second call passes newly built lists, so cells are compared by text and not by identity.
TEST(InfoGridModel, UnchangedListsWriteNothing) {
  InfoGridModel model(4);
  model.refresh(sessionLists(2, 1, 0, 3));
  EXPECT_TRUE(model.refresh(sessionLists(2, 1, 0, 3)).empty());
}

// Writes come in row order, and each one is marked with the font of its column: name for even,
// value for odd.
TEST(InfoGridModel, OnlyChangedCellsAreWritten) {
  InfoGridModel model(1);
  model.refresh({items("x", 3)});
  List changed = items("x", 3);
  changed[1].value = "new";
  changed[2].name = "renamed";
  const InfoGridModel::Update update = model.refresh({changed});
  ASSERT_EQ(update.writes.size(), 2u);
  EXPECT_EQ(update.writes[0].row, 1u);
  EXPECT_EQ(update.writes[0].column, 1u);
  EXPECT_TRUE(update.writes[0].valueFont);
  EXPECT_EQ(update.writes[1].row, 2u);
  EXPECT_EQ(update.writes[1].column, 0u);
  EXPECT_TRUE(update.writes[1].nameFont);
}

// The second list still needs 4 rows, so nothing can be deleted and the old cells of the first
// must be overwritten with empty text: 3 rows of 2 cells make 6 writes.
TEST(InfoGridModel, ShorterListClearsItsOldRowsWhileOthersKeepTheGrid) {
  InfoGridModel model(2);
  model.refresh({items("a", 4), items("b", 4)});
  const InfoGridModel::Update update = model.refresh({items("a", 1), items("b", 4)});
  EXPECT_FALSE(update.deleteFrom);
  EXPECT_EQ(update.rows, 4u);
  EXPECT_EQ(update.writes.size(), 6u);  // rows 1-3 of the first pair, name and value
  for (std::size_t r = 1; r < 4; ++r) {
    EXPECT_EQ(model.cell(r, 0), "");
    EXPECT_EQ(model.cell(r, 1), "");
    EXPECT_EQ(model.cell(r, 2), "b" + std::to_string(r));
  }
  // Already empty: the clearing stops at once.
  EXPECT_TRUE(model.refresh({items("a", 1), items("b", 4)}).empty());
}

// A missing list is not an empty one. List 0 is still written, but the rows of list 1 stay, and
// the grid keeps its 4 rows although the only list with items has 1. Treating the gap as empty
// would wipe texts that may still hold.
TEST(InfoGridModel, MissingListStopsTheRefreshWithoutDeleting) {
  InfoGridModel model(4);
  model.refresh(sessionLists(1, 4, 0, 0));
  const InfoGridModel::Update update = model.refresh({items("z", 1), std::nullopt, items("c", 0), items("d", 0)});
  EXPECT_FALSE(update.deleteFrom);
  EXPECT_EQ(update.rows, 4u);
  ASSERT_EQ(update.writes.size(), 2u);  // only list 0 changed
  EXPECT_EQ(model.cell(0, 0), "z0");
  EXPECT_EQ(model.cell(3, 2), "b3");
}

// The list is present but has no items, so deletion starts at row 0. Cells in deleted rows get no
// clearing writes.
TEST(InfoGridModel, EmptyListsLeaveNoRows) {
  InfoGridModel model(1);
  model.refresh({items("x", 2)});
  const InfoGridModel::Update update = model.refresh({List{}});
  ASSERT_TRUE(update.deleteFrom);
  EXPECT_EQ(*update.deleteFrom, 0u);
  EXPECT_EQ(update.rows, 0u);
  EXPECT_TRUE(update.writes.empty());
}

struct WidthCase {
  int gridWidth, rowLabels, scrollBar;
  int even, odd;
};

class InfoGridWidths : public testing::TestWithParam<WidthCase> {};

// Even columns hold names and odd ones values. At a usable width of 400 the pair takes 55 + 44 =
// 99, and at 800 it takes 110 + 89 = 199, each one less than a quarter of that width. A width
// below zero, as in 10 - 20, must give 0 and not a negative column.
TEST_P(InfoGridWidths, NameAndValueColumns) {
  const WidthCase& c = GetParam();
  const auto [even, odd] = InfoGridModel::columnWidths(c.gridWidth, c.rowLabels, c.scrollBar);
  EXPECT_EQ(even, c.even);
  EXPECT_EQ(odd, c.odd);
}

INSTANTIATE_TEST_SUITE_P(Table, InfoGridWidths,
                         testing::Values(WidthCase{420, 0, 20, 55, 44},   // usable 400
                                         WidthCase{420, 0, -1, 55, 44},   // unknown scroll bar: 20
                                         WidthCase{430, 10, 0, 55, 44},   // row labels count
                                         WidthCase{820, 0, 20, 110, 89},  // usable 800
                                         WidthCase{10, 0, 20, 0, 0}));    // too narrow

}  // namespace
