/*
 * Checks the text and layout rules of the console's dialogs without opening a window. The tests
 * feed literal strings and compare exact results, partly from case tables that print the failing
 * input. A comma list is the common input form: the drive selection takes its title and items from
 * one such string, and the button grid does the same and then appends an Exit button.
 */
#include <gtest/gtest.h>

#include "console/core/ButtonGrid.h"
#include "console/core/CommaList.h"
#include "console/core/DriveSelection.h"
#include "console/core/HexKeyFilter.h"

namespace {

using Items = std::vector<std::string>;

TEST(HexKeyFilter, JudgesTypedCharacters) {
  struct Case {
    int mode;
    char32_t character;
    bool allowed;
  };
  // The first value is the mode: 0 takes hexadecimal digits, 1 decimal digits and 2 no printable
  // character.
  const Case cases[] = {
      {0, U'0', true},  {0, U'9', true},  {0, U'a', true},  {0, U'F', true},  {0, U'g', false},
      {0, U'Z', false}, {0, U'!', false}, {0, U'#', false}, {0, U' ', false}, {0, U'x', false},
      {1, U'7', true},  {1, U'a', false}, {1, U'F', false}, {1, U'-', false}, {1, U'+', false},
      {2, U'0', false}, {2, U'a', false},
      // Non-ASCII letters are printable too, whatever their code.
      {0, U'\u00E9', false}, {1, U'\u0663', false}, {0, U'\uFF10', false},
      // Editing stays possible in every mode: Back, Tab, Return, Ctrl+A/C/V/X, Delete.
      {0, U'\b', true}, {1, U'\t', true}, {1, U'\r', true}, {2, U'\x01', true}, {0, U'\x16', true},
      {1, U'\x7F', true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HexKeyFilter::allows(c.mode, c.character), c.allowed)
        << "mode " << c.mode << " character " << static_cast<unsigned>(c.character);
}

TEST(HexKeyFilter, KeepsOnlyTheAllowedCharactersOfAPaste) {
  // A paste is filtered more strictly than typing: the newline here and the tab in the next check
  // are dropped, though allows lets a typed tab through.
  EXPECT_EQ(HexKeyFilter::filter(0, U"0x1aF-Zg 9\n"), U"01aF9");
  EXPECT_EQ(HexKeyFilter::filter(1, U" 12,345\t6a"), U"123456");
  EXPECT_EQ(HexKeyFilter::filter(2, U"123"), U"");
}

TEST(CommaList, SplitsLikeStrtok) {
  // A run of commas counts as one separator, and leading or trailing commas yield no empty item.
  // Spaces stay part of the items.
  const std::pair<const char*, Items> cases[] = {
      {"", {}},
      {",,,", {}},
      {"a", {"a"}},
      {"Title,disk0,disk1", {"Title", "disk0", "disk1"}},
      {",a,,b,", {"a", "b"}},
      {" a , b", {" a ", " b"}},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(splitCommaList(text), items) << text;
  EXPECT_EQ(joinIndices({}), "");
  EXPECT_EQ(joinIndices({0, 2, 10}), "0,2,10");
}

TEST(DriveSelection, SplitsTitleItemsLabelAndPath) {
  // The last argument picks the file controls: 1 shows field and button, 2 the field only, and 0
  // no field.
  const DriveSelection selection("Drives,disk0,,disk1,disk2,", "Firmware:,/tmp/fw.bin", 1);
  EXPECT_EQ(selection.title(), "Drives");
  EXPECT_EQ(selection.items(), (Items{"disk0", "disk1", "disk2"}));
  EXPECT_EQ(selection.fileLabel(), "Firmware:");
  EXPECT_EQ(selection.filePath(), "/tmp/fw.bin");
  EXPECT_TRUE(selection.showsFileField());
  EXPECT_TRUE(selection.showsFileButton());

  const DriveSelection bare("", "", 2);
  EXPECT_EQ(bare.title(), "");
  EXPECT_TRUE(bare.items().empty());
  EXPECT_EQ(bare.fileLabel(), "");
  EXPECT_EQ(bare.filePath(), "");
  EXPECT_TRUE(bare.showsFileField());
  EXPECT_FALSE(bare.showsFileButton());
  EXPECT_FALSE(DriveSelection("T,a", "L,p", 0).showsFileField());

  // Indices come out in ascending order, whatever order they are passed in.
  EXPECT_EQ(DriveSelection::selectionText({2, 0}), "0,2");
  EXPECT_EQ(DriveSelection::selectionText({}), "");
}

TEST(ButtonGrid, LaysOutColumnsUntilWideEnough) {
  struct Case {
    const char* text;
    int columns, rows, width, height;
    Items labels;
  };
  // Width is 10 + 185 per column and height 50 + 40 per row. The four buttons of "T,a,b,c" in one
  // column would be 195 x 210, higher than wide, so a second column makes it 380 x 130.
  const Case cases[] = {
      {"T,a,b", 1, 3, 195, 170, {"a", "b", "Exit"}},
      {"T,a,b,c", 2, 2, 380, 130, {"a", "b", "c", "Exit"}},
      {"T", 1, 1, 195, 90, {"Exit"}},
      {"", 1, 1, 195, 90, {"Exit"}},
      {",,T,,a,", 1, 2, 195, 130, {"a", "Exit"}},
      {"T,1,2,3,4,5,6,7,8", 2, 5, 380, 250, {"1", "2", "3", "4", "5", "6", "7", "8", "Exit"}},
      // 17 items: two columns would be 380 x 410, so a third column is added.
      {"T,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 3, 6, 565, 290,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "Exit"}},
  };
  for (const Case& c : cases) {
    const ButtonGrid grid(c.text);
    EXPECT_EQ(grid.columns(), c.columns) << c.text;
    EXPECT_EQ(grid.rows(), c.rows) << c.text;
    EXPECT_EQ(grid.width(), c.width) << c.text;
    EXPECT_EQ(grid.height(), c.height) << c.text;
    Items labels;
    for (const auto& button : grid.buttons()) labels.push_back(button.label);
    EXPECT_EQ(labels, c.labels) << c.text;
  }
}

TEST(ButtonGrid, PlacesButtonsRowByRowWithConsecutiveIds) {
  const ButtonGrid grid("Pick,a,b,c");
  EXPECT_EQ(grid.title(), "Pick");
  ASSERT_EQ(grid.buttons().size(), 4u);
  // Each entry is x, y, id. Buttons are 175 x 30 with gaps of 10, so columns step by 185 and rows
  // by 40, and ids count up from 1031.
  const int expected[4][3] = {{10, 10, 1031}, {195, 10, 1032}, {10, 50, 1033}, {195, 50, 1034}};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& button = grid.buttons()[k];
    EXPECT_EQ(button.x, expected[k][0]) << k;
    EXPECT_EQ(button.y, expected[k][1]) << k;
    EXPECT_EQ(button.id, expected[k][2]) << k;
    EXPECT_EQ(button.width, 175);
    EXPECT_EQ(button.height, 30);
  }
}

}  // namespace
