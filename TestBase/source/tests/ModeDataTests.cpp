// The mode-data model without a drive: MODE SENSE replies parsed into header, block
// descriptor and sorted pages with every length checked, and the MODE SELECT
// parameter list assembled from mode data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/modepage/GetModeSenseData.h"
#include "TestBase/source/modepage/ModeSenSel.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<ui8>;
using Ids = std::vector<std::pair<int, int>>;  // page code, subpage (-1: page_0 format)

// Drives the mode-data model with hand-made bytes in both directions. Small builders put together
// pages and replies, GetModeSenseData parses a reply into the header, block descriptor and pages
// of a ModeData_s, and PutModeSelectData turns such data back into a parameter list. The remaining
// tests exercise the page container, the header and the block descriptor on their own. Errors show
// up as captured lines that takeLines() returns and clears, so a step that reports something must
// have its lines taken before a later check for silence.
std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

// The accessor is given the vector's own storage, and the select test relies on writes through it
// landing in the vector. The non-const reference keeps temporaries out; the vector must not be
// resized while the accessor is in use.
CBufferAccessMem over(Bytes& bytes, AccessMode_e mode = ACCESS_READ_ONLY_e) {
  return CBufferAccessMem(static_cast<ui32>(bytes.size()), bytes.data(), mode);
}

Bytes bytesOf(const CBufferAccess& a) {
  Bytes out(a.size());
  a.getMany(0, a.size(), out.data());
  return out;
}

// Walks with first() and next(), so the result shows the container's order as well as its content.
// The -1 keeps a page without SPF apart from a sub_page page whose subpage is 0.
Ids idsOf(const CModePages& pages) {
  Ids ids;
  for (const CModePage* p = pages.first(); p != nullptr; p = pages.next(*p))
    ids.emplace_back(p->pageCode(), p->spf() != 0 ? p->subPageCode() : -1);
  return ids;
}

// A page_0 page of `length` parameter bytes of `fill`, or a sub_page one.
Bytes page0(ui8 code, ui8 length, ui8 fill = 0) {
  // The length byte counts what follows the 2-byte page header: page0(0x08, 2, 0xAA) gives 08 02
  // AA AA.
  Bytes p = {code, length};
  p.resize(2u + length, fill);
  return p;
}
Bytes subPage(ui8 code, ui8 sub, ui8 length, ui8 fill = 0) {
  // 0x40 is the SPF bit, which makes the page header four bytes long with a two-byte length. The
  // high length byte can stay 0 because the length is a ui8.
  Bytes p = {static_cast<ui8>(0x40 | code), sub, 0, length};
  p.resize(4u + length, fill);
  return p;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 10-byte reply: header with the mode data length the bytes give (or `announced`),
// no block descriptor, then the pages.
Bytes reply10(const Bytes& pages, int announced = -1) {
  // The length field does not count its own two bytes, so an 8-byte header adds 6. The default is
  // -1 because 0 is a length that a reply could announce.
  const ui32 length = announced >= 0 ? static_cast<ui32>(announced) : static_cast<ui32>(6 + pages.size());
  // The length is stored high byte first. The last two header bytes are the block descriptor
  // length, 0 here, so the pages start at offset 8.
  Bytes out = {static_cast<ui8>(length >> 8), static_cast<ui8>(length), 0, 0x10, 0, 0, 0, 0};
  out.insert(out.end(), pages.begin(), pages.end());
  return out;
}

using ModeData = tbtest::TestBaseTest;

TEST_F(ModeData, RepliesAreParsedUpToTheEndAnnouncedAndReceived) {
  struct Case {
    const char* what;
    ModeCDBLength_e cdb;
    Bytes reply;
    bool ok;
    Ids pages;
    const char* report;  // the failure's text, or null for none
  };
  const Bytes p08 = page0(0x08, 2, 0xAA), p01 = page0(0x01, 2, 0xBB);
  // Parsing ends at the lower of the announced and the received end. An announced 6 + 4 means 12
  // bytes in all, which is the header and the first page, so page 01h is ignored though it
  // arrived; 0x400 promises more than came, and the received size decides. Leftover bytes too few
  // for a page header are dropped quietly: 0x59 has SPF set and would need four bytes, but two are
  // left.
  const std::vector<Case> cases = {
      {"pages are held in order, page 00h last", MS10_e,
       reply10(concat({page0(0x00, 2), subPage(0x19, 0x01, 2), p08, page0(0x19, 2), p01})), true,
       Ids{{1, -1}, {8, -1}, {0x19, -1}, {0x19, 1}, {0, -1}}, nullptr},
      {"a 6-byte reply of its header alone", MS6_e, Bytes{0x03, 0x00, 0x10, 0x00}, true, Ids{}, nullptr},
      {"announced below what came", MS10_e, reply10(concat({p08, p01}), 6 + 4), true, Ids{{8, -1}}, nullptr},
      {"announced above what came", MS10_e, reply10(concat({p08, p01}), 0x400), true, Ids{{1, -1}, {8, -1}}, nullptr},
      {"one stray byte", MS10_e, reply10(concat({p08, Bytes{0x55}})), true, Ids{{8, -1}}, nullptr},
      {"two stray bytes, the first with SPF", MS10_e, reply10(concat({p08, Bytes{0x59, 0x01}})), true, Ids{{8, -1}},
       nullptr},
      {"a page past the region", MS10_e, reply10(concat({p01, Bytes{0x08, 0x0A, 0, 0}})), false, Ids{},
       "VerifyEnoughBytes(): Not enough bytes remain in buffer for mode page"},
      {"a page given twice", MS10_e, reply10(concat({p08, page0(0x08, 2)})), false, Ids{},
       "GetModeSenseData_n::GetPage(): Duplicate mode page encountered"},
      {"6 bytes with the 10-byte length", MS10_e, Bytes{0, 4, 0, 0, 0, 0}, false, Ids{},
       "VerifyEnoughBytes(): Not enough bytes for mode header"},
      {"a block descriptor cut short", MS6_e, Bytes{0x0B, 0, 0x10, 0x08, 0, 0, 0x10}, false, Ids{},
       "VerifyEnoughBytes(): Not enough bytes for mode header and block descriptor"},
      {"a length field below the header", MS10_e, reply10(p08, 4), false, Ids{},
       "VerifyEnoughBytes(): Mode Data Length Field too small"},
  };
  // In the failing cases a length goes below what a structure needs. The cut descriptor has a
  // 4-byte header announcing 8 more bytes, so 12 are needed and 7 are there; an announced 4 means
  // 6 bytes in all, less than the 8-byte header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is const and over() needs a modifiable vector, so the reply is copied.
    Bytes reply = c.reply;
    ModeData_s md;
    Bytes stale = page0(0x3E, 2);
    md.pages.add(CModePage(over(stale)));  // a parse starts from no pages
    EXPECT_EQ(GetModeSenseData_n::GetModeSenseData(over(reply), c.cdb, md), c.ok);
    // On failure the list must be empty as well: the stale page is gone, and so is page 01h, which
    // was parsed in full before the page that runs past the region.
    EXPECT_EQ(idsOf(md.pages), c.pages);
    const std::vector<std::string> lines = takeLines();
    if (c.report == nullptr) {
      // front() is evaluated just when the expectation fails, and then there is a line to show.
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_EQ(md.hdr.size(), modeHdrSize(c.cdb));
    } else {
      // The lines between the report and the outermost trace differ by failure, so these two are
      // searched for instead of comparing the whole list.
      EXPECT_THAT(lines, Contains(report(c.report)));
      EXPECT_THAT(lines, Contains("   TEST CODE TRACE FUNCTION -> GetModeSenseData_n::GetModeSenseData()"));
    }
  }
}

TEST_F(ModeData, TheFailureDetailsOfADuplicateAndACutPage) {
  Bytes dup = reply10(concat({subPage(0x19, 0x02, 2), subPage(0x19, 0x02, 2)}));
  ModeData_s md;
  EXPECT_FALSE(GetModeSenseData_n::GetModeSenseData(over(dup), MS10_e, md));
  // The error comes first, then its detail, then one trace line from each function the failure
  // passes through, innermost first.
  EXPECT_THAT(takeLines(), ElementsAre(report("GetModeSenseData_n::GetPage(): Duplicate mode page encountered"),
                                       "+++ Mode page=Page Code=0x19, Sub Page Code=0x2",
                                       "   TEST CODE TRACE FUNCTION -> GetModeSenseData_n::GetPage()",
                                       "   TEST CODE TRACE FUNCTION -> GetModeSenseData_n::GetPagesFromPageData()",
                                       "   TEST CODE TRACE FUNCTION -> GetModeSenseData_n::GetPagesFromModeData()",
                                       "   TEST CODE TRACE FUNCTION -> GetModeSenseData_n::GetModeSenseData()"));
  Bytes cut = reply10(Bytes{0x08, 0x0A, 0, 0});
  EXPECT_FALSE(GetModeSenseData_n::GetModeSenseData(over(cut), MS10_e, md));
  EXPECT_THAT(takeLines(), Contains("+++ Expect at least 0x12 bytes, Actual is 0x4"));
}

TEST_F(ModeData, PagesKeepOneCopyOfEachPageAndAreFoundByCodeAndSubpage) {
  CModePages pages;
  EXPECT_EQ(pages.pageCount(), 0);
  EXPECT_EQ(pages.first(), nullptr);
  // a and b have the same identity and differ in their data; s0 and s5 have page code 8 too, but
  // in the sub_page format.
  Bytes a = page0(0x08, 2, 0x11), b = page0(0x08, 2, 0x22), s0 = subPage(0x08, 0x00, 2), s5 = subPage(0x08, 0x05, 2);
  pages.add(CModePage(over(a)));
  pages.add(CModePage(over(s5)));
  // The container replaces an equal page silently. Refusing duplicates is the parser's doing, so
  // code that adds pages directly gets no warning.
  pages.add(CModePage(over(b)));  // the same page: replaces the first
  EXPECT_EQ(pages.pageCount(), 2);
  EXPECT_EQ(bytesOf(pages.find(0x08, 0)->data()), b);
  EXPECT_EQ(bytesOf(pages.find(0x08, 5)->data()), s5);
  EXPECT_EQ(pages.find(0x08, 4), nullptr);
  // A sub_page page of subpage 0 is another page than the page_0 one, after it.
  pages.add(CModePage(over(s0)));
  EXPECT_EQ(idsOf(pages), (Ids{{8, -1}, {8, 0}, {8, 5}}));
  // next of a page not held: the first one not before it.
  Bytes s3 = subPage(0x08, 0x03, 2);
  // The page passed in serves as a sort key and need not be held. Subpage 3 sorts between the held
  // 0 and 5, so 5 is the answer.
  EXPECT_EQ(pages.next(CModePage(over(s3)))->subPageCode(), 5);
  // Both page 8 without SPF and sub_page page 8/0 are held here. Removing by code and subpage 0
  // takes the one without SPF and leaves the other.
  pages.remove(0x08, 0);
  EXPECT_EQ(idsOf(pages), (Ids{{8, 0}, {8, 5}}));
  // Two sub_page pages of 4 header and 2 parameter bytes each: 6 + 6.
  EXPECT_EQ(pagesLength(pages), 12u);
  const CModePages copy(pages);
  // Removal by page uses that page's identity. The copy made just before keeps both pages, so the
  // two containers share no list.
  pages.remove(CModePage(over(s5)));
  EXPECT_EQ(copy.pageCount(), 2);
  EXPECT_EQ(pages.pageCount(), 1);
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(ModeData, HeadersReadTheirLayoutFromTheirSize) {
  // In the 4-byte layout byte 0 is the length, byte 1 the medium type and byte 3 the descriptor
  // length. Byte 2 is 0x90: bit 7 is WP and bit 4 is DPOFUA.
  Bytes six = {0x23, 0x05, 0x90, 0x08};
  const CModeHdr h6(over(six), MS6_e);
  EXPECT_EQ(h6.senseDataLengthField(), 0x23);
  EXPECT_EQ(h6.mediumType(), 5);
  EXPECT_EQ(h6.wp(), 1);
  EXPECT_EQ(h6.dpofua(), 1);
  EXPECT_EQ(h6.blkDescLength(), 8);
  // In the 8-byte layout the length takes bytes 0 and 1, the medium type and flags move to bytes 2
  // and 3, and the descriptor length takes bytes 6 and 7.
  Bytes ten = {0x01, 0x02, 0x07, 0x10, 0, 0, 0x00, 0x10};
  const CModeHdr h10(over(ten), MS10_e);
  EXPECT_EQ(h10.senseDataLengthField(), 0x0102);
  EXPECT_EQ(h10.mediumType(), 7);
  EXPECT_EQ(h10.wp(), 0);
  EXPECT_EQ(h10.blkDescLength(), 16);
  ui32 total = 0;
  EXPECT_TRUE(totalModeDataLength(h10, total));
  // The field says 0x0102 and leaves out its own two bytes, so the total is 0x0104.
  EXPECT_EQ(total, 0x0104u);
  EXPECT_TRUE(takeLines().empty());

  // Starts nonzero so that the reset to 0 on failure can be seen.
  ui32 length = 7;
  EXPECT_FALSE(hdrPlusBlkDescLen(CModeHdr(), length));
  EXPECT_EQ(length, 0u);
  EXPECT_THAT(takeLines(), ElementsAre(report("hdrPlusBlkDescLen(): Expected nonzero mode sense header length")));

  Bytes odd = {0, 4, 0, 0, 0, 0};
  // Six bytes fit neither header layout. The constructor reports the conflict but still keeps the
  // bytes, so the object exists and its getters must cope with a size they cannot map to a layout.
  const CModeHdr conflict(over(odd), MS10_e);
  EXPECT_EQ(conflict.size(), 6u);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CModeHdr::CModeHdr(CBufferAccess&,ModeCDBLength_e): Header length and CDB length "
                                 "conflict"),
                          "+++ Number of bytes in the buffer: 0x06.",
                          "+++ Expected header size (based on CDB length): 0x08."));
  // The getter goes by the stored size, not by the MS10_e given at construction, and so it reports
  // again and returns 0.
  EXPECT_EQ(conflict.blkDescLength(), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report("CModeHdr::blkDescLength(void) const: Unsupported value in "
                                              "ModeCDBLength_e enum"),
                                       "+++ Only 6-byte and 10-byte Mode commands are supported."));
}

TEST_F(ModeData, BlockDescriptorsReadAndWriteTheShortLayout) {
  Bytes bytes = {0x00, 0x01, 0x02, 0x03, 0xEE, 0x00, 0x02, 0x00};
  CModeBlkDesc desc(over(bytes));
  EXPECT_EQ(desc.numberOfBlocks(), 0x010203u);
  EXPECT_EQ(desc.blockLength(), 512u);
  EXPECT_TRUE(desc.setBlockLength(0x123456));
  // The value needs 33 bits while the field has bytes 0 to 3, which all end up as FF. Byte 4,
  // 0xEE, belongs to neither field and must survive both setters. The result is read from the
  // descriptor, which accepts changes although its source accessor was read-only.
  EXPECT_TRUE(desc.setNumberOfBlocks(0x1FFFFFFFFull));
  EXPECT_THAT(bytesOf(desc.data()), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0x12, 0x34, 0x56));
  // A default descriptor has no bytes to write into, so the setter fails and reports.
  CModeBlkDesc empty;
  EXPECT_FALSE(empty.setBlockLength(512));
  EXPECT_THAT(takeLines(), Contains(HasSubstr("CModeBlkDesc::setBlockLength(ui32)")));
}

TEST_F(ModeData, TheSelectListZeroesTheHeaderAndClearsPsOnTheWayOut) {
  Bytes hdr = {0x00, 0x1E, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08};
  Bytes desc = {0, 0, 0x10, 0, 0, 0, 0x02, 0};
  // 0x88 and 0x81 are page codes 08h and 01h with the PS bit, 0x80, set. The 0xC0 fill has that
  // bit too, which shows that clearing PS touches the first byte of a page and not its data.
  Bytes p08 = page0(0x88, 2, 0x04), p01 = page0(0x81, 2, 0xC0);
  ModeData_s md;
  md.hdr = CModeHdr(over(hdr), MS10_e);
  md.blkdesc = CModeBlkDesc(over(desc));
  md.pages.add(CModePage(over(p08)));
  md.pages.add(CModePage(over(p01)));
  // The 0xCC fill marks bytes that were not written; out[24] below proves that nothing goes past
  // the returned length.
  Bytes out(64, 0xCC);
  // 8 header + 8 descriptor + 4 + 4 page bytes. The pages come out as 01h, 08h although they were
  // added the other way round, and of the header just the descriptor length keeps its value.
  EXPECT_EQ(PutModeSelectData(over(out, ACCESS_READ_WRITE_e), md), 24u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 24),
            concat({Bytes{0, 0, 0, 0, 0, 0, 0, 0x08}, desc, Bytes{0x01, 2, 0xC0, 0xC0}, Bytes{0x08, 2, 0x04, 0x04}}));
  EXPECT_EQ(out[24], 0xCC);
  EXPECT_EQ(md.pages.find(0x08, 0)->ps(), 1);  // the mode data keeps PS

  Bytes six = {0x1E, 0x01, 0x90, 0x00};
  ModeData_s md6;
  md6.hdr = CModeHdr(over(six), MS6_e);
  // The 6-byte form has its header zeroed too: length 0x1E, medium type 0x01 and flags 0x90 all
  // become 0.
  EXPECT_EQ(PutModeSelectData(over(out, ACCESS_READ_WRITE_e), md6), 4u);
  EXPECT_THAT(Bytes(out.begin(), out.begin() + 4), ElementsAre(0, 0, 0, 0));
  EXPECT_TRUE(takeLines().empty());

  // Default mode data has an empty header, from which no command length can be told, so the list
  // is refused and its length is 0.
  EXPECT_EQ(PutModeSelectData(over(out, ACCESS_READ_WRITE_e), ModeData_s()), 0u);
  EXPECT_THAT(takeLines(), ElementsAre("   TEST CODE TRACE FUNCTION -> PutModeHdr(CBufferAccess&, CModeHdr&)",
                                       report("invalid CDB length"),
                                       "   TEST CODE TRACE FUNCTION -> PutModeSelectData(CBufferAccess&, ModeData_s&)"));
}

TEST_F(ModeData, EnumerationsOutsideTheirValuesAreReported) {
  // The casts make values outside the enumerations. The first three calls return 0, which valid
  // arguments also give, so the report is the one sign of a bad argument.
  EXPECT_EQ(GetPCValueFromEnum(static_cast<ModePageControl_e>(4)), 0);
  EXPECT_EQ(enumToUI8(DBD_INVALID_e), 0);
  EXPECT_EQ(enumToUI8(SAVE_PAGES_INVALID_e), 0);
  EXPECT_EQ(maxXferLen(static_cast<ModeCDBLength_e>(2)), 0u);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("GetPCValueFromEnum(ModePageControl_e): Received invalid ModePageControl_e"),
                          report("enumToUI8(DBD_e const dbd): Received invalid mode sense dbd bit setting"),
                          report("enumToUI8(SP_e const sp): Received invalid mode select sp bit setting"),
                          report("Recieved invalid cdb_len field"),
                          "   TEST CODE TRACE FUNCTION -> maxXferLen(ModeCDBLength_e const cdb_len)"));
  EXPECT_STREQ(enumToText(PC_CHANGEABLE_e), "CHANGEABLE");
  EXPECT_STREQ(enumToText(static_cast<ModeCDBLength_e>(2)), "INVALID ModeCDBLenth_e");
  EXPECT_STREQ(enumToText(DBD_INVALID_e), "INVALID DBD_e");
  // The enumerator converts to the length of its command in bytes.
  EXPECT_EQ(enumToUI16(MS10_e), 10);
}

}  // namespace
