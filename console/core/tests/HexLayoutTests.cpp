// The buffer editor's arithmetic: display order, lines and blocks, address cells,
// headers, the caret, clicks, moves, Goto and the typed numbers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "console/core/HexLayout.h"

namespace {

// Byte i holds i + 1, so a value in an expected text names its own index: 04 lies at index 3.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

// The three last fields are what the layout must report. A line holds 16 bytes beside the text
// column and 32 without it.
struct SizeCase {
  const char* name;
  std::uint32_t bytes, block;
  int group;
  bool textColumn;
  std::uint32_t displayed, lines, linesPerBlock;
};

class HexSizes : public testing::TestWithParam<SizeCase> {};

// The displayed size is the byte count cut down to whole groups: 510 gives 127 groups of 4, or 508
// bytes, and 63 groups of 8, or 504. Lines are counted from that size and rounded up, so 20 bytes
// take 2 lines. Lines per block divide the block size by the line length and round down, but never
// give less than 1, which covers block size 0 and a block of 8 bytes on 32-byte lines.
TEST_P(HexSizes, DisplayedBytesLinesAndBlocks) {
  const SizeCase& c = GetParam();
  const HexLayout layout(c.bytes, c.block, c.group, c.textColumn);
  EXPECT_EQ(layout.displayedSize(), c.displayed);
  EXPECT_EQ(layout.lineCount(), c.lines);
  EXPECT_EQ(layout.linesPerBlock(), c.linesPerBlock);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexSizes,
    testing::Values(SizeCase{"Sector512Text", 512, 512, 1, true, 512, 32, 32},
                    SizeCase{"Sector512Wide", 512, 512, 1, false, 512, 16, 16},
                    SizeCase{"Odd510InFourByteGroups", 510, 512, 4, true, 508, 32, 32},
                    SizeCase{"Odd510InEightByteGroups", 510, 512, 8, true, 504, 32, 32},
                    SizeCase{"PartialLastLine", 20, 512, 1, true, 20, 2, 32},
                    SizeCase{"BlockSizeZero", 64, 0, 1, true, 64, 4, 1},
                    SizeCase{"BlockSmallerThanALine", 64, 8, 2, false, 64, 2, 1},
                    SizeCase{"BlockRoundedDown", 64, 520, 1, true, 64, 4, 32},
                    SizeCase{"MissingBuffer", 0, 512, 4, true, 0, 0, 32},
                    SizeCase{"SmallerThanAGroup", 3, 512, 4, true, 0, 0, 32}),
    [](const auto& info) { return info.param.name; });

// The constructor rounds down while the switch rounds up, so going there and back does not restore
// the first value: 520 / 16 = 32.5 gives 32 at first and 33 after the return, with 520 / 32 =
// 16.25 giving 17 in between. A block size that is a multiple of the line length hides the
// difference.
TEST(HexLayout, TextColumnSwitchRoundsLinesPerBlockUp) {
  HexLayout layout(1024, 520, 1, true);
  EXPECT_EQ(layout.linesPerBlock(), 32U);
  layout.setTextColumn(false);
  EXPECT_EQ(layout.linesPerBlock(), 17U);
  layout.setTextColumn(true);
  EXPECT_EQ(layout.linesPerBlock(), 33U);
}

// Display positions and memory indexes differ once a group has more than one byte. Each group is
// shown reversed, so an edit must go through memoryIndex to reach the byte under the caret.
TEST(HexLayout, GroupsShowTheirBytesMostSignificantFirst) {
  const std::vector<std::uint8_t> bytes = counting(16);
  HexLayout layout(16, 512, 4, true);
  EXPECT_EQ(layout.hexText(bytes, 0), "04030201 08070605 0C0B0A09 100F0E0D");
  // Typing on the first digit changes the byte shown there: index 3.
  EXPECT_EQ(layout.memoryIndex(0), 3U);
  EXPECT_EQ(layout.memoryIndex(3), 0U);
  // Position 5 is the second byte shown in the group at 4 to 7, counted back from its end: 7 - 1 =
  // 6.
  EXPECT_EQ(layout.memoryIndex(5), 6U);
  // The flag selects the low nibble; the other nibble is kept.
  EXPECT_EQ(HexLayout::withNibble(0x04, false, 9), 0x94);
  EXPECT_EQ(HexLayout::withNibble(0x04, true, 0xF), 0x0F);
  layout.setGroupSize(1);
  EXPECT_EQ(layout.hexText(bytes, 0), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10");
  EXPECT_EQ(layout.memoryIndex(5), 5U);
  layout.setGroupSize(2);
  EXPECT_EQ(layout.hexText(bytes, 0).substr(0, 9), "0201 0403");
  layout.setGroupSize(8);
  EXPECT_EQ(layout.hexText(bytes, 0), "0807060504030201 100F0E0D0C0B0A09");
  layout.setGroupSize(3);
  EXPECT_EQ(layout.groupSize(), 1) << "no such group: one byte";
  EXPECT_EQ(HexLayout::groupFromSetting(16), 1);
  EXPECT_EQ(HexLayout::groupFromSetting(8), 8);
}

TEST(HexLayout, LastLineEndsAtTheDisplayedBytes) {
  const std::vector<std::uint8_t> bytes = counting(22);
  const HexLayout layout(22, 512, 4, true);
  EXPECT_EQ(layout.displayedSize(), 20U);
  EXPECT_EQ(layout.hexText(bytes, 1), "14131211");
  std::vector<std::uint8_t> text = {'A', 0x00, 'z', 0x7F, 0xE9, ' ', '~', '1'};
  const HexLayout plain(8, 512, 1, true);
  // Only printable ASCII is shown as itself: 0x00, 0x7F and 0xE9 become dots, while the space and
  // the tilde at the ends of the range stay.
  EXPECT_EQ(plain.printableText(text, 0), "A.z.. ~1");
}

// With sector indexing the cell shows the block number in decimal and the offset within that block
// in hex; without it, the offset from the start of the buffer.
TEST(HexLayout, AddressCellsAndBlockColours) {
  HexLayout layout(512, 512, 1, true);
  layout.setSectorIndexing(true);
  EXPECT_EQ(layout.addressText(0), "(    0)0000:");
  EXPECT_TRUE(layout.blockStart(0));
  EXPECT_EQ(layout.addressText(1), "(    0)0010:");
  EXPECT_FALSE(layout.blockStart(1));
  HexLayout twoBlocks(1024, 512, 1, true);
  twoBlocks.setSectorIndexing(true);
  EXPECT_EQ(twoBlocks.addressText(33), "(    1)0010:");
  EXPECT_TRUE(twoBlocks.blockStart(32));
  twoBlocks.setSectorIndexing(false);
  EXPECT_EQ(twoBlocks.addressText(33), "00000210:");
  HexLayout noBlocks(64, 0, 1, true);
  noBlocks.setSectorIndexing(true);
  EXPECT_EQ(noBlocks.addressText(3), "(    3)0000:") << "each line its own block";
}

struct HeaderCase {
  int group;
  bool textColumn, sectors;
  const char* header;
};

class HexHeaders : public testing::TestWithParam<HeaderCase> {};

// Headers are compared whole because spaces count, trailing ones too, and the gaps between column
// numbers are not even in the wide layouts of 4 and 8. Sector indexing changes only the title over
// the address cell. The frame width depends on the text column alone, not on the group size.
TEST_P(HexHeaders, HeaderLine) {
  const HeaderCase& c = GetParam();
  HexLayout layout(512, 512, c.group, c.textColumn);
  layout.setSectorIndexing(c.sectors);
  EXPECT_EQ(layout.headerLine(), c.header);
  EXPECT_EQ(layout.frameSize(), (std::pair<int, int>{c.textColumn ? 600 : 800, 590}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexHeaders,
    testing::Values(
        HeaderCase{1, true, false, " ADDRESS       0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F  0123456789ABCDEF"},
        HeaderCase{1, false, true,
                   " SECT   OFF    0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F 10 11 12 13 14 15 16 17 18 19 1A 1B "
                   "1C 1D 1E 1F "},
        HeaderCase{2, true, true, " SECT   OFF     0    1    2    3    4    5    6    7     0123456789ABCDEF"},
        HeaderCase{2, false, false,
                   " ADDRESS        0    1    2    3    4    5    6    7    8    9    A    B    C    D    E    F     "},
        HeaderCase{4, true, false, " ADDRESS          0        1        2        3       0123456789ABCDEF"},
        HeaderCase{4, false, false,
                   " ADDRESS          0        1        2        3        4        5       6        7       "},
        HeaderCase{8, true, false, " ADDRESS              0                1         0123456789ABCDEF"},
        HeaderCase{8, false, true,
                   " SECT   OFF           0               1                2                3          "}));

// Columns count characters from the start of the hex area. A byte takes two digits and each group
// is followed by one separator, so a group of 4 is 9 columns wide.
TEST(HexLayout, CaretColumnsAndPixels) {
  HexLayout layout(64, 512, 1, true);
  EXPECT_EQ(layout.caretColumn(0, false), 0);
  EXPECT_EQ(layout.caretColumn(1, true), 4);
  EXPECT_EQ(layout.caretColumn(17, false), 3) << "the column within its line";
  layout.setGroupSize(4);
  EXPECT_EQ(layout.caretColumn(4, false), 9);
  // Byte 7 is the fourth of the second group: 9 for the first group, 6 for three bytes, 1 for the
  // low digit.
  EXPECT_EQ(layout.caretColumn(7, true), 16);
  // Address cell 13 characters wide; the hex area begins 10 pixels after it, less
  // half a character.
  EXPECT_EQ(HexLayout::addressCellWidth(8), 104);
  // 13 * 8 = 104, plus 10, less 4.
  EXPECT_EQ(HexLayout::hexStart(8), 110);
  EXPECT_EQ(layout.caretX(4, false, 8), 9 * 8 - 4 + 110);
}

struct HitCase {
  const char* name;
  int group;
  int column;
  std::uint32_t line;
  std::uint32_t position;
  bool low;
};

class HexHits : public testing::TestWithParam<HitCase> {};

TEST_P(HexHits, ClickPutsTheCaretOnTheDigit) {
  const HitCase& c = GetParam();
  const HexLayout layout(40, 512, c.group, true);
  const std::optional<HexCursor> hit = layout.hit(c.column, c.line);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->position, c.position);
  EXPECT_EQ(hit->low, c.low);
}

INSTANTIATE_TEST_SUITE_P(Table, HexHits,
                         testing::Values(HitCase{"FirstDigit", 1, 0, 0, 0, false},
                                         HitCase{"LowDigit", 1, 1, 0, 0, true},
                                         HitCase{"SeparatorBelongsToTheNextByte", 1, 2, 0, 1, false},
                                         HitCase{"AcrossTwoSeparators", 1, 7, 0, 2, true},
                                         HitCase{"FourByteSecondGroup", 4, 9, 0, 4, false},
                                         HitCase{"FourByteSeparator", 4, 8, 0, 4, false},
                                         HitCase{"FourByteLastDigit", 4, 34, 0, 15, true},
                                         HitCase{"PastTheLineIsHeld", 1, 200, 1, 31, true},
                                         HitCase{"LeftOfTheAreaIsHeld", 1, -5, 1, 16, false},
                                         HitCase{"PartialLastLine", 1, 40, 2, 39, true},
                                         HitCase{"BelowTheLastLine", 1, 0, 9, 32, false}),
                         [](const auto& info) { return info.param.name; });

TEST(HexLayout, ClickFromPixelsAndNothingToHitInAnEmptyBuffer) {
  const HexLayout layout(64, 512, 1, true);
  // Second shown line, fifth character of the hex area.
  const std::optional<HexCursor> hit = layout.hitPixel(HexLayout::hexStart(8) + 4 * 8 + 3, 12 + 5, 8, 12, 2);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->position, 3 * 16 + 1U);
  EXPECT_TRUE(hit->low);
  EXPECT_EQ(hit->top, 2U);
  EXPECT_FALSE(HexLayout(0, 512, 1, true).hit(0, 0).has_value());
  // Three bytes do not fill a group of 4, so nothing is displayed and there is no digit to hit.
  EXPECT_FALSE(HexLayout(3, 512, 4, true).hitPixel(200, 0, 8, 12, 0).has_value());
}

using Key = HexLayout::Key;

// The caret steps by nibbles: Right goes from the high to the low nibble and then to the next
// byte. End lands on a low nibble and Home on a high one. The moves run on from one cursor, so
// each expectation depends on those before it.
TEST(HexLayout, ArrowsHomeEndAndTheEdges) {
  const HexLayout layout(510, 512, 4, true);  // 508 bytes shown
  HexCursor c;
  c = layout.move(c, Key::Left, 10);
  EXPECT_EQ(c, HexCursor{}) << "nothing at the high nibble of byte 0";
  c = layout.move(c, Key::Right, 10);
  EXPECT_EQ(c, (HexCursor{0, true, 0}));
  c = layout.move(c, Key::Right, 10);
  EXPECT_EQ(c, (HexCursor{1, false, 0}));
  c = layout.move(c, Key::End, 10);
  EXPECT_EQ(c, (HexCursor{15, true, 0}));
  c = layout.move(c, Key::Home, 10);
  EXPECT_EQ(c, (HexCursor{0, false, 0}));
  c = layout.move(c, Key::Up, 10);
  EXPECT_EQ(c.position, 0U);
  c = layout.move(c, Key::Down, 10);
  EXPECT_EQ(c.position, 16U);
  // The last displayed byte's low nibble: Right does nothing.
  c = layout.moveTo(c, 507, 10);
  c = layout.move(c, Key::Right, 10);
  EXPECT_EQ(c, (HexCursor{507, true, 22}));
  EXPECT_EQ(layout.move(c, Key::Right, 10), c);
  EXPECT_EQ(layout.move(c, Key::Down, 10), c) << "no line below";
  c = layout.move(c, Key::End, 10);
  EXPECT_EQ(c.position, 507U) << "the last line ends at the displayed bytes";
}

TEST(HexLayout, ShownLinesFollowTheCaret) {
  const HexLayout layout(512, 512, 1, true);  // 32 lines
  HexCursor c;
  for (int i = 0; i < 10; ++i) c = layout.move(c, Key::Down, 10);
  EXPECT_EQ(c, (HexCursor{160, false, 1})) << "in view at the bottom edge";
  c = layout.move(c, Key::Bottom, 10);
  // Bottom shows the last full page, 32 - 10 = 22, and puts the caret at the start of its first
  // line, not on the last byte. That is why the next Up scrolls at once.
  EXPECT_EQ(c, (HexCursor{22 * 16, false, 22}));
  c = layout.move(c, Key::Up, 10);
  EXPECT_EQ(c, (HexCursor{21 * 16, false, 21})) << "in view at the top edge";
  c = layout.move(c, Key::Top, 10);
  EXPECT_EQ(c, HexCursor{});
}

// A page is one block, here 8 lines, whatever the number of lines shown. The caret moves by the
// same number of lines as the view and keeps its nibble.
TEST(HexLayout, PagesScrollABlockAndTheCaretKeepsItsPlace) {
  const HexLayout layout(4096, 128, 1, true);  // 256 lines, 8 lines a block
  HexCursor c{35, true, 0};
  EXPECT_EQ(layout.move(c, Key::PageUp, 20), c) << "nothing at the top";
  c = layout.move(c, Key::PageDown, 20);
  EXPECT_EQ(c, (HexCursor{35 + 8 * 16, true, 8}));
  c = layout.moveTo(c, 4095, 20);
  // The last possible top is 256 - 20 = 236.
  EXPECT_EQ(c.top, 236U);
  EXPECT_EQ(layout.move(c, Key::PageDown, 20), c) << "nothing at the end";
  c = layout.move(c, Key::PageUp, 20);
  EXPECT_EQ(c.top, 228U);
  EXPECT_EQ(c.position, 4095U - 8 * 16);
  c = layout.scroll(c, 3, 20);
  EXPECT_EQ(c.top, 231U);
  c = layout.scroll(c, -1000, 20);
  EXPECT_EQ(c.top, 0U);
  // The request for 1000 lines is cut to the 231 available, and the caret moves by those only:
  // 4015 - 231 * 16 = 319, which equals 4095 - 236 * 16.
  EXPECT_EQ(c.position, 4095U - 236 * 16);
}

// Size 0 and block size 0 together must not lead to a division by zero or an index below 0; every
// move here returns the cursor it was given.
TEST(HexLayout, NothingMovesInAnEmptyBuffer) {
  const HexLayout layout(0, 0, 1, true);
  for (Key key : {Key::Right, Key::Left, Key::Down, Key::Up, Key::Home, Key::End, Key::PageDown, Key::Bottom})
    EXPECT_EQ(layout.move(HexCursor{}, key, 10), HexCursor{});
  EXPECT_EQ(layout.moveTo(HexCursor{}, 5, 10), HexCursor{});
  EXPECT_EQ(layout.highestSector(), 0U);
}

// Both functions repair a cursor after the layout has changed. Regrouping from 1 to 4 cuts the
// displayed bytes from 510 to 508, so byte 509 is no longer shown; one line less, 509 - 16 = 493,
// keeps its column. The caret also returns to the high nibble.
TEST(HexLayout, RegroupingAndRelining) {
  HexLayout layout(510, 512, 1, true);
  HexCursor c = layout.moveTo(HexCursor{}, 509, 10);
  c.low = true;
  layout.setGroupSize(4);
  c = layout.regrouped(c);
  EXPECT_EQ(c.position, 493U) << "up one line into the displayed bytes";
  EXPECT_FALSE(c.low);
  EXPECT_EQ(HexLayout::relined(HexCursor{0, false, 10}, 16, 32).top, 5U);
  EXPECT_EQ(HexLayout::relined(HexCursor{0, false, 5}, 32, 16).top, 10U);
}

// The highest sector is the block count less 1: 2048 / 512 = 4 blocks give 3.
TEST(HexLayout, GotoSectorsAndTypedNumbers) {
  EXPECT_EQ(HexLayout(2048, 512, 1, true).highestSector(), 3U);
  EXPECT_EQ(HexLayout(2048, 0, 1, true).highestSector(), 0U) << "block size 0 counts as one block";
  EXPECT_EQ(HexLayout(2048, 0, 1, true).sectorOffset(0), 0U);
  EXPECT_EQ(HexLayout(2048, 512, 1, true).sectorOffset(3), 1536U);
  // An input without digits, with or without the prefix, counts as 0 and not as an error.
  EXPECT_EQ(HexLayout::parseNumber(""), 0);
  EXPECT_EQ(HexLayout::parseNumber("0x"), 0);
  EXPECT_EQ(HexLayout::parseNumber("0x1F"), 31);
  EXPECT_EQ(HexLayout::parseNumber("0Xff"), 255);
  EXPECT_EQ(HexLayout::parseNumber("512"), 512);
  EXPECT_EQ(HexLayout::parseNumber("-1"), -1);
  EXPECT_EQ(HexLayout::parseNumber("-2"), -2);
  // The result is wider than 32 bits, so this value stays distinct from -1.
  EXPECT_EQ(HexLayout::parseNumber("4294967295"), 4294967295LL);
  EXPECT_EQ(HexLayout::parseNumber("0x123456789"), 0x123456789LL);
  // Seventeen hex digits need more than 64 bits; overflow gives no value instead of a truncated
  // one.
  EXPECT_EQ(HexLayout::parseNumber("0x12345678901234567"), std::nullopt);
}

}  // namespace
