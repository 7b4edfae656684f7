// Page stores and pages: deep copies, reallocation, checked fields; inquiry pages,
// their order and search; the code-name tables and the time-out scope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/Buffer/operators.h"
#include "TestBase/source/CPageData.h"
#include "TestBase/source/cioto.h"
#include "TestBase/source/inquiry/CInquiryPage.h"
#include "TestBase/source/inquiry/pagevector.h"
#include "TestBase/source/namemap.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the expected text of one error log line, so the lists below spell out only the part after
// the prefix.
std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

// A read-only accessor over the bytes.
CBufferAccessMem over(std::vector<ui8>& bytes) {
  // The accessor keeps a pointer into the vector, so the vector must outlive it and must not be
  // resized while the accessor is in use.
  return CBufferAccessMem(static_cast<ui32>(bytes.size()), bytes.data(), ACCESS_READ_ONLY_e);
}

std::vector<ui8> bytesOf(const CBufferAccess& a) {
  std::vector<ui8> out(a.size());
  a.getMany(0, a.size(), out.data());
  return out;
}

// A VPD page with its code, or a standard page (code < 0), padded to 8 bytes.
CInquiryPage inquiryPage(int code) {
  // Bytes 3 and 4 differ on purpose: length() has to answer 0x33 from byte 3 for a VPD page and
  // 0x44 from byte 4 for a standard one. The vector dies on return, so the page must hold its own
  // copy of the bytes.
  std::vector<ui8> bytes = {0x00, static_cast<ui8>(code < 0 ? 0x11 : code), 0x00, 0x33, 0x44, 0x55, 0x66, 0x77};
  return CInquiryPage(over(bytes), code < 0 ? VPD_NO_e : VPD_YES_e);
}

using Pages = tbtest::TestBaseTest;

TEST_F(Pages, StoresOwnZeroFilledCopies) {
  const CPageData sized(6);
  EXPECT_EQ(bytesOf(sized.readAccess()), std::vector<ui8>(6, 0));

  std::vector<ui8> source(5);
  std::iota(source.begin(), source.end(), ui8{1});
  CPageData store(over(source));
  const CPageData copy(store);
  // Multi-byte fields are big-endian: 0xBEEF is stored as BE EF, and the unaligned getUI32(1)
  // below joins bytes EF 03 04 05 into 0xEF030405.
  store.putUI16(0, 0xBEEF);
  // Changing the source after construction must not reach the store, whose last byte stays 5.
  source[4] = 0xFF;
  EXPECT_THAT(bytesOf(store.readAccess()), ElementsAre(0xBE, 0xEF, 3, 4, 5));
  EXPECT_THAT(bytesOf(copy.readAccess()), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(store.getUI32(1), 0xEF030405u);
  EXPECT_TRUE(store.readAccess().isReadOnly());
  EXPECT_FALSE(store.writeAccess().isReadOnly());
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(Pages, AssignmentReallocatesOnlyForANewSize) {
  std::vector<ui8> eight(8, 0x08), twelve(12), other(12, 0xCC);
  std::iota(twelve.begin(), twelve.end(), ui8{0});
  CPageData store(over(eight));
  store = over(twelve);
  ASSERT_EQ(store.size(), 12u);
  EXPECT_EQ(bytesOf(store.readAccess()), twelve);

  // The same size overwrites the same array: a view taken before sees the new bytes.
  const CBufferAccessMem before = store.readAccess();
  store = over(other);
  EXPECT_EQ(bytesOf(before), other);

  // A window of the page itself: copied before its bytes are replaced.
  store.putUI32(2, 0x01020304);
  // The window covers bytes 2 to 5, where putUI32 has just placed 01 02 03 04. The size drops from
  // 12 to 4, so the array is replaced while the source still points into it; releasing it before
  // copying would read freed memory.
  store = CBufferAccessLimit(4, store.readAccess(), 2);
  EXPECT_THAT(bytesOf(store.readAccess()), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(Pages, AnEmptyStoreRefusesEveryAccess) {
  std::vector<ui8> none;
  const CPage page{over(none)};
  EXPECT_EQ(page.size(), 0u);
  CPageData store;
  // Without storage a write is refused as read-only and a read yields 0, each leaving one log line
  // instead of touching memory.
  store.putUI8(0, 1);
  EXPECT_EQ(store.getUI8(0), 0);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CBufferAccessMem::putUI8(ui32, ui8) const: Attempt write when access marked read only"),
                          report("CBufferAccessMem::getUI8(ui32): Accessing uninitialized object")));

  // The required sizes in the messages follow from the offsets read: the length at byte 3 needs 4
  // bytes, the page code at byte 1 needs 2. Both accessors then fall back to 0.
  const CInquiryPage empty(page.data(), VPD_YES_e);
  EXPECT_EQ(empty.length(), 0);
  EXPECT_EQ(empty.vpdPageCode(), 0);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CInquiryPage::length(void) const: Invalid access specified, (start+length=4) > "
                                 "(DataSize=0)"),
                          report("CInquiryPage::vpdPageCode(void) const: Invalid access specified, (start+length=2) > "
                                 "(DataSize=0)")));
}

TEST_F(Pages, InquiryPageFields) {
  const CInquiryPage standard = inquiryPage(-1);
  const CInquiryPage vpd = inquiryPage(0x80);
  EXPECT_EQ(standard.length(), 0x44);
  EXPECT_EQ(vpd.length(), 0x33);
  EXPECT_EQ(vpd.vpdPageCode(), 0x80);
  EXPECT_EQ(vpd.vpdKind(), VPD_YES_e);
  EXPECT_THAT(takeLines(), IsEmpty());
  // A standard page has no page code, so the answer is 0 plus an error and a trace line. That 0 is
  // also a valid VPD code, so callers must check vpdKind() first.
  EXPECT_EQ(standard.vpdPageCode(), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report("Inquiry Page object contains standard inquiry page, not VPD"),
                                       "   TEST CODE TRACE FUNCTION -> CInquiryPage::vpdPageCode(void) const"));

  CInquiryPage copy;
  copy = vpd;
  EXPECT_EQ(copy.vpdKind(), VPD_YES_e);
  EXPECT_TRUE(copy.data() == vpd.data());

  EXPECT_EQ(enumToUI8(VPD_NO_e), 0);
  EXPECT_EQ(enumToUI8(VPD_YES_e), 1);
  // A value outside the enumeration maps to 0, the same as VPD_NO_e; only the log tells the two
  // apart.
  EXPECT_EQ(enumToUI8(static_cast<VPD_e>(5)), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report("Invalid VPD_e value 5"), "   TEST CODE TRACE FUNCTION -> enumToUI8"));
}

TEST_F(Pages, InquiryPagesSortStandardFirstThenByCode) {
  std::vector<CInquiryPage> pages = {inquiryPage(0x83), inquiryPage(-1), inquiryPage(0x00), inquiryPage(0x80)};
  std::sort(pages.begin(), pages.end());
  std::vector<int> order;
  // Asking a standard page for its code would log an error and break the empty-log check at the
  // end, so -1 stands in for it here.
  for (const CInquiryPage& p : pages) order.push_back(p.vpdKind() == VPD_YES_e ? p.vpdPageCode() : -1);
  EXPECT_THAT(order, ElementsAre(-1, 0x00, 0x80, 0x83));

  // The expected indexes depend on the sort above: standard, 0x00, 0x80, 0x83.
  EXPECT_EQ(findSamePage(pages, VPD_YES_e, 0x80) - pages.begin(), 2);
  EXPECT_EQ(findSamePage(pages, VPD_NO_e, 0x83) - pages.begin(), 0);  // the code is ignored
  EXPECT_EQ(findSamePage(pages, VPD_YES_e, 0x81), pages.end());
  EXPECT_TRUE(isSamePage(pages[3], inquiryPage(0x83)));
  EXPECT_TRUE(isSamePage(pages[0], inquiryPage(-1)));
  EXPECT_FALSE(isSamePage(pages[0], inquiryPage(0x83)));
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(Pages, CodeNames) {
  // Code 1 appears twice to show that the first match wins, and the entry with the null name
  // closes the table.
  constexpr namemap_s kNames[] = {{1, "one"}, {-2, "minus two"}, {1, "again"}, {0, nullptr}};
  EXPECT_STREQ(namemap_Find(kNames, 1, "?"), "one");
  EXPECT_STREQ(namemap_Find(kNames, -2, "?"), "minus two");
  EXPECT_STREQ(namemap_Find(kNames, 3, "?"), "?");
  // A null fallback is replaced by a fixed message, so the caller gets a printable string even
  // then.
  EXPECT_STREQ(namemap_Find(kNames, 3, nullptr), "namemap_Find() called with NULL cannot_find_string");
  EXPECT_EQ(namemap_Lookup(kNames, 0), nullptr);
  EXPECT_STREQ(namemap_Lookup(kNames, 1), "one");
}

TEST_F(Pages, TheTimeOutScopeRestoresTheTimeOut) {
  ioto(10);
  {
    cioto longer(60);
    EXPECT_EQ(get_g_info("ioto"), 60u);
    // set() changes the current time-out but not the value saved at construction, so leaving the
    // block brings back 10, not 60.
    longer.set(90);
    EXPECT_EQ(get_g_info("ioto"), 90u);
  }
  EXPECT_EQ(get_g_info("ioto"), 10u);
  cioto scope(30);
  // An early restore() takes effect while the scope object is still alive.
  scope.restore();
  EXPECT_EQ(get_g_info("ioto"), 10u);
}

}  // namespace
