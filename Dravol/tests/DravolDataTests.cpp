/*
 * Reads and writes named fields of a parsed container and compares the raw page bytes, so a write
 * that spills into neighbouring fields shows. The fixture loads and parses its blob anew for each
 * test, which keeps writes from carrying over. The plain tests cover unparsed and refused
 * containers and the free functions for revision text, header length and record scan.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Dravol/DravolBlob.h"
#include "Dravol/DravolData.h"
#include "Dravol/tests/DravolFixtureSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes, so a page taken before a write can be compared with the page after it.
Bytes page(const CDravolData& data, std::string_view group) {
  const std::span<const std::uint8_t> bytes = data.pageBytes(group);
  return {bytes.begin(), bytes.end()};
}

// The generated "container" blob: pages Numbers {5a 00 00 a5}, Bits {ef 5f ff},
// Text {11 22 'ABCD' 33 44}, Edges and a page of another target, SasPage.
class DravolContainer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(data.parse(), 0); }
  // Declared before `data`, which is built from it.
  Bytes blob = readDravolFixture("container.bin");
  CDravolData data{blob};
};

TEST_F(DravolContainer, SetAsciiPadsWithSpacesAndCutsLongerTexts) {
  // `Label` covers bytes 2 to 5. The padding is stored in the page, and getAscii does not strip
  // it.
  ASSERT_TRUE(data.setAscii("Text", "Label", "AB"));
  EXPECT_EQ(data.getAscii("Text", "Label"), "AB  ");
  EXPECT_EQ(page(data, "Text"), (Bytes{0x11, 0x22, 'A', 'B', ' ', ' ', 0x33, 0x44}));
  ASSERT_TRUE(data.setAscii("Text", "Label", "WXYZ-TOO-LONG"));
  EXPECT_EQ(data.getAscii("Text", "Label"), "WXYZ");
  EXPECT_EQ(page(data, "Text"), (Bytes{0x11, 0x22, 'W', 'X', 'Y', 'Z', 0x33, 0x44}));
  ASSERT_TRUE(data.setAscii("Text", "Label", ""));
  EXPECT_EQ(data.getAscii("Text", "Label"), "    ");
}

TEST_F(DravolContainer, ByteGranularNumberWritesItsWholeBytesOnly) {
  // `Word` stands at bytes 1 and 2, low byte first: 300 is 0x012C, stored as 2C 01.
  ASSERT_TRUE(data.setNumber("Numbers", "Word", 300));
  EXPECT_EQ(page(data, "Numbers"), (Bytes{0x5A, 0x2C, 0x01, 0xA5}));
  EXPECT_EQ(data.getNumber("Numbers", "Word"), 300u);
  // A value needing three bytes: only its two low bytes are written.
  ASSERT_TRUE(data.setNumber("Numbers", "Word", 0x123456));
  EXPECT_EQ(page(data, "Numbers"), (Bytes{0x5A, 0x56, 0x34, 0xA5}));
  EXPECT_EQ(data.getNumber("Numbers", "Word"), 0x3456u);
}

TEST_F(DravolContainer, BitGranularNumberTouchesOnlyItsBits) {
  ASSERT_EQ(page(data, "Bits"), (Bytes{0xEF, 0x5F, 0xFF}));
  // Bits count from the lowest bit of byte 0, so `Three` is the top three bits of byte 1. Writing
  // 5 (101) turns 0x5F (010 11111) into 0xBF (101 11111).
  ASSERT_TRUE(data.setNumber("Bits", "Three", 5));  // bits 13 and 15 set, 14 clear
  EXPECT_EQ(page(data, "Bits"), (Bytes{0xEF, 0xBF, 0xFF}));
  EXPECT_EQ(data.getNumber("Bits", "Three"), 5u);
  ASSERT_TRUE(data.setNumber("Bits", "Three", 0xFA));  // the low three bits, 010
  EXPECT_EQ(page(data, "Bits"), (Bytes{0xEF, 0x5F, 0xFF}));
  EXPECT_EQ(data.getNumber("Bits", "Three"), 2u);
  // Seven bits across a byte boundary (bits 6 to 12).
  ASSERT_TRUE(data.setNumber("Edges", "Straddle", 0x7F));
  // 0x7F shifted left by 6 is 0x1FC0: the low byte C0 comes first, then 1F.
  EXPECT_EQ(page(data, "Edges"), (Bytes{0xC0, 0x1F}));
  EXPECT_EQ(data.getNumber("Edges", "Straddle"), 0x7Fu);
}

TEST_F(DravolContainer, SetBitKeepsTheOtherBits) {
  // `Flag` is bit 3 (0xEF to 0xE7) and `Clear` is bit 4 (0xE7 to 0xF7); the second write builds on
  // the first.
  ASSERT_TRUE(data.setBit("Bits", "Flag", false));
  EXPECT_FALSE(data.getBit("Bits", "Flag"));
  EXPECT_EQ(page(data, "Bits")[0], 0xE7);
  ASSERT_TRUE(data.setBit("Bits", "Clear", true));
  EXPECT_TRUE(data.getBit("Bits", "Clear"));
  EXPECT_EQ(page(data, "Bits")[0], 0xF7);
  ASSERT_TRUE(data.setBit("Edges", "LastBit", true));
  EXPECT_EQ(page(data, "Edges")[1], 0x95);
}

TEST_F(DravolContainer, GroupOfAnotherTargetIsNotThere) {
  // The blob has this page, yet it behaves like an unknown group. A read gives 0 or "", as a
  // stored value might, so fieldType is what tells the two apart.
  EXPECT_EQ(data.fieldType("SasPage", "Mode"), DravolFieldType::NotFound);
  EXPECT_EQ(data.getNumber("SasPage", "Mode"), 0u);
  EXPECT_FALSE(data.setNumber("SasPage", "Mode", 1));
  EXPECT_EQ(data.numberFieldCount("SasPage"), 0u);
  EXPECT_EQ(data.numberFieldName("SasPage", 0), "");
  EXPECT_TRUE(data.pageBytes("SasPage").empty());
}

TEST_F(DravolContainer, AccessOfAnotherKindOrUnknownNamesFails) {
  const Bytes before = page(data, "Bits");
  // `Flag` is set in the fixture, so this 0 stands for the wrong kind of field, not for its value.
  EXPECT_EQ(data.getNumber("Bits", "Flag"), 0u);
  EXPECT_FALSE(data.setNumber("Bits", "Flag", 1));
  EXPECT_FALSE(data.setBit("Bits", "Three", true));
  EXPECT_EQ(data.getAscii("Bits", "Three"), "");
  EXPECT_FALSE(data.setAscii("Numbers", "Word", "x"));
  EXPECT_FALSE(data.setBit("Bits", "flag", true));  // names compare with case
  EXPECT_FALSE(data.setBit("bits", "Flag", true));
  EXPECT_EQ(data.fieldType("Bits", "Nope"), DravolFieldType::NotFound);
  EXPECT_EQ(page(data, "Bits"), before);
  EXPECT_EQ(data.bitFieldName("Bits", 2), "");  // past the end of the list
}

TEST_F(DravolContainer, FieldsOutsideTheirPageAreRefused) {
  const Bytes before = page(data, "Edges");
  // 5 bits from bit 13 of a 2-byte page, 16 bits from byte 1, 96 bits, 2 bytes of
  // text from byte 1, and an offset beyond every page.
  for (const char* number : {"OverEdge", "PastEnd", "NinetySix", "Huge"}) {
    // The kind is reported even when the field does not fit its page; only reading and writing
    // fail. Writing all ones would make a partial write visible.
    EXPECT_EQ(data.fieldType("Edges", number), DravolFieldType::Number) << number;
    EXPECT_EQ(data.getNumber("Edges", number), 0u) << number;
    EXPECT_FALSE(data.setNumber("Edges", number, ~0ull)) << number;
  }
  EXPECT_EQ(data.getAscii("Edges", "LongText"), "");
  EXPECT_FALSE(data.setAscii("Edges", "LongText", "ab"));
  EXPECT_EQ(page(data, "Edges"), before);
}

TEST_F(DravolContainer, BytesPastTheRootLengthAreNotPartOfTheBlob) {
  Bytes longer = blob;
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  CDravolData other(longer);
  ASSERT_EQ(other.parse(), 0);
  EXPECT_EQ(other.rebuiltBlob(), data.rebuiltBlob());
}

TEST(DravolData, RefusesUncompressedSizesBeyondTheLimitsBeforeInflating) {
  Bytes blob = readDravolFixture("container.bin");
  const std::optional<DravolPreScan> scan = findCompressedXmlRecord(blob);
  ASSERT_TRUE(scan);
  // The smallest size above the limit and the largest the 32-bit field can hold.
  for (const std::uint32_t size : {kMaxSpecificationBytes + 1, 0xFFFFFFFFu}) {
    Bytes patched = blob;
    // The size stands in the zip header that follows the record's own header. memcpy writes it
    // because that address need not be aligned for a 32-bit value.
    std::memcpy(patched.data() + scan->xmlRecordOffset + sizeof(DravolRecordHeader) +
                    offsetof(ZipLocalFileHeader, uncompressedSize),
                &size, sizeof(size));
    CDravolData data(patched);
    EXPECT_EQ(data.parse(), 4) << size;
  }
}

TEST(DravolData, UnparsedContainerHasNothing) {
  const Bytes blob = readDravolFixture("container.bin");
  CDravolData data(blob);
  Bytes out(blob.size());
  EXPECT_EQ(data.groupCount(), 0u);
  EXPECT_EQ(data.writeOut(out), 0u);
  EXPECT_EQ(data.fieldType("Numbers", "Word"), DravolFieldType::NotFound);
  // A failed parse leaves nothing behind either.
  CDravolData empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.parse(), 3);
  EXPECT_EQ(empty.writeOut(out), 0u);
}

// Reading starts after the first "$Revision:" marker: the number behind a '#' if there is one,
// otherwise the leading digits, so "1.5" gives 1. The result keeps 16 bits: 70000 becomes 4464.
TEST(DravolData, RevisionNumberFromTheRevisionText) {
  const struct {
    const char* text;
    std::uint16_t number;
  } cases[] = {
      {"$Revision: //depot/cfg/cfgspec.xml#12 $", 12},
      {"$Revision: 1.5 $", 1},
      {"$Revision:  # 44 $", 44},
      {"$Revision: 7", 7},
      {"$Revision: $", 0},
      {"$Revision: 70000 $", 70000 & 0xFFFF},
      {"12", 0},  // no marker: "0.00"
      {"", 0},
      {"$Revision: -3 $", 0},
      {"x $Revision: 5 $ $Revision: 6 $", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(dravolRevisionNumber(c.text), c.number) << c.text;
}

// The length is matched as text: "08" is not "8" and gets 2, like the empty text.
TEST(DravolBlob, ShortHeaderLengthByItsText) {
  EXPECT_EQ(dravolShortHeaderLength("8"), 8u);
  EXPECT_EQ(dravolShortHeaderLength("4"), 4u);
  EXPECT_EQ(dravolShortHeaderLength("2"), 2u);
  EXPECT_EQ(dravolShortHeaderLength("08"), 2u);
  EXPECT_EQ(dravolShortHeaderLength(""), 2u);
}

TEST(DravolBlob, PreScanStopsAtTheBufferAndAtRecordsThatDoNotAdvance) {
  // Root length 24: one record of 8 bytes, then a record header that would run past.
  Bytes blob = {24, 0, 0, 0, 0, 8, 0x4F, 0x7A, 8, 0, 0, 0, 1, 8, 0, 0, 16, 0, 0, 0, 1, 16, 2, 0};
  // The second record starts at 16 and claims 16 bytes, so it would end at 32, past the root
  // length of 24.
  EXPECT_FALSE(findCompressedXmlRecord(blob));
  // The same record, now inside the blob and short enough.
  blob[16] = 8;
  blob[21] = 8;
  // Now 16 + 8 = 24: a record may end exactly at the root length.
  const std::optional<DravolPreScan> scan = findCompressedXmlRecord(blob);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->xmlRecordOffset, 16u);
  // A buffer shorter than the root length is refused.
  EXPECT_FALSE(findCompressedXmlRecord(std::span<const std::uint8_t>(blob).first(23)));
  EXPECT_FALSE(findCompressedXmlRecord(std::span<const std::uint8_t>(blob).first(3)));
  EXPECT_FALSE(findCompressedXmlRecord({}));
}

}  // namespace
