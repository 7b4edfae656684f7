// Log pages: the parameter and page collections and their order, LOG SENSE data
// parsed (short and overlong input included), the control-field values; LOG SENSE
// and LOG SELECT against a lab drive of the tester, and the comparisons' reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/logpage/CLogPages.h"
#include "TestBase/source/logpage/GetLogPageData.h"
#include "TestBase/source/logpage/LPCompare.h"
#include "TestBase/source/logpage/LPLog.h"
#include "TestBase/source/logpage/LogSenSel.h"
#include "TestBase/source/logpage/dmarstDoLogSelect.h"
#include "TestBase/source/logpage/dmarstDoLogSense.h"
#include "TestBase/source/tests/TestBaseLabFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Bytes = std::vector<ui8>;

// Checks log pages first as plain objects and then against a simulated drive. The parm() and
// page() helpers build them from literal bytes, while bytesOf() and codes() turn results back into
// lists that can be compared. On the way in, sense data are split into a LogPage_s holding a
// header, sorted parameters and, for page 00h, a list of codes; on the way out,
// dmarstDoLogSelect() lays such a page out in wbuf and sends it. Logged lines gather until
// takeLines() fetches them, so each expected report must be taken before the next step adds its
// own.
std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

// The size test keeps getMany() from being called for an empty page, which gives an empty vector.
Bytes bytesOf(const CPage& page) {
  Bytes out(page.size());
  if (!out.empty()) page.data().getMany(0, page.size(), out.data());
  return out;
}

// Objects holding copies of the bytes.
CLogParm parm(Bytes bytes) { return CLogParm(CBufferAccessMem(static_cast<ui32>(bytes.size()), bytes.data(), ACCESS_READ_ONLY_e)); }
// Builds the four header bytes, code high byte first and control byte 0, ahead of the value. The
// length is a single byte, so a value may have at most 255 bytes if the parameter is to be
// complete.
CLogParm parm(ui16 code, Bytes value) {
  Bytes bytes = {static_cast<ui8>(code >> 8), static_cast<ui8>(code), 0x00, static_cast<ui8>(value.size())};
  bytes.insert(bytes.end(), value.begin(), value.end());
  return parm(bytes);
}
// The header length is whatever the caller gives, 0 by default, and is not worked out from the
// parameters. Parameters pass through add(), so they end up sorted and a repeated code keeps just
// the last one.
LogPage_s page(ui8 code, const std::vector<CLogParm>& parms, ui16 length = 0) {
  Bytes header = {code, 0, static_cast<ui8>(length >> 8), static_cast<ui8>(length)};
  LogPage_s out;
  out.header = CBufferAccessMem(4, header.data(), ACCESS_READ_ONLY_e);
  for (const CLogParm& p : parms) out.parms.add(p);
  return out;
}

// Each parameter's code, in the collection's order.
std::vector<ui16> codes(const CLogParms& parms) {
  std::vector<ui16> out;
  // An incomplete parameter may be too short to have a code, so it is shown as FFFFh and code() is
  // not called on it. A complete parameter with code FFFFh would look the same here.
  for (const CLogParm* p = parms.first(); p != nullptr; p = parms.next(*p)) out.push_back(p->isIncomplete() ? 0xFFFF : p->code());
  return out;
}
std::vector<ui8> codes(const CLogPages& pages) {
  std::vector<ui8> out;
  for (const LogPage_s* p = pages.first(); p != nullptr; p = pages.next(*p)) out.push_back(p->header.code());
  return out;
}

using LogModel = tbtest::TestBaseTest;

// Covers the order of the collection, the replacing of a code already there, and the single
// incomplete parameter, which can stand only at the end.
TEST_F(LogModel, ParametersStaySortedOneACodeWithTheIncompleteOneLast) {
  CLogParms parms;
  EXPECT_EQ(parms.first(), nullptr);
  EXPECT_EQ(parms.parmCount(), 0);
  for (ui16 code : {5, 1, 3}) parms.add(parm(code, {0x10, static_cast<ui8>(code)}));
  // The new value is longer than the old one, so the check below shows that the whole parameter is
  // exchanged, length byte included.
  parms.add(parm(3, {0xAA, 0xBB, 0xCC}));  // replaces the first 3
  EXPECT_THAT(codes(parms), ElementsAre(1, 3, 5));
  EXPECT_THAT(bytesOf(*parms.find(3)), ElementsAre(0, 3, 0, 3, 0xAA, 0xBB, 0xCC));
  EXPECT_EQ(parms.find(4), nullptr);

  // Taken before the incomplete parameter arrives, so that later changes to parms would show up
  // here if the two shared their storage.
  const CLogParms before = parms;
  // A parameter needs four header bytes before its value; with three it is kept apart as
  // partial().
  parms.add(parm({0x00, 0x09, 0x00}));  // 3 bytes: incomplete
  ASSERT_NE(parms.partial(), nullptr);
  // Code 2 goes to its sorted place, and the incomplete parameter is dropped rather than moved
  // along.
  parms.add(parm(2, {0x22}));  // a complete one ends it
  EXPECT_EQ(parms.partial(), nullptr);
  EXPECT_THAT(codes(parms), ElementsAre(1, 2, 3, 5));
  parms.add(parm({0x00, 0x09, 0x00}));  // added last it stays, last
  EXPECT_THAT(codes(parms), ElementsAre(1, 2, 3, 5, 0xFFFF));
  EXPECT_THAT(bytesOf(*parms.partial()), ElementsAre(0, 9, 0));
  EXPECT_EQ(parms.next(*parms.partial()), nullptr);
  EXPECT_THAT(codes(before), ElementsAre(1, 3, 5));  // the copy was deep

  // A length byte of 8 over 6 value bytes: incomplete, after every complete one.
  const CLogParm cut = parm({0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6});
  // Its code 0 could be read, but being incomplete it is placed after code 5 and not in front of
  // code 1.
  EXPECT_TRUE(cut.isIncomplete());
  CLogParms more = before;
  more.add(cut);
  // A complete parameter with the same code 0 does not take the place of the incomplete one added
  // after it: both are in the list at the end, one first and one last.
  more.add(parm(0, {7}));  // ends the incomplete one
  more.add(cut);
  EXPECT_THAT(codes(more), ElementsAre(0, 1, 3, 5, 0xFFFF));

  parms.add(CLogParm());
  EXPECT_THAT(takeLines(), ElementsAre(report("Attempt add of empty parameter"),
                                       "   TEST CODE TRACE FUNCTION -> CLogParmsImpl::add"));
  // Four complete parameters and the incomplete one; the refused empty one changes nothing.
  EXPECT_EQ(parms.parmCount(), 5);
}

TEST_F(LogModel, PagesStaySortedOneACode) {
  CLogPages pages;
  EXPECT_EQ(pages.pageCount(), 0);
  for (ui8 code : {0x03, 0x02, 0x0D}) pages.add(page(code, {parm(1, {code})}));
  // The second page 02h replaces the first as a whole. Its two parameters are not merged with the
  // old one, so the count is 2 and not 3.
  pages.add(page(0x02, {parm(7, {}), parm(8, {})}));
  EXPECT_THAT(codes(pages), ElementsAre(0x02, 0x03, 0x0D));
  EXPECT_EQ(pages.find(0x02)->parms.parmCount(), 2);  // replaced
  EXPECT_EQ(pages.next(*pages.find(0x03)), pages.find(0x0D));
  EXPECT_EQ(pages.next(*pages.find(0x0D)), nullptr);
  // A page with an empty header has no code to look up, so it has no successor.
  EXPECT_EQ(pages.next(LogPage_s()), nullptr);
  EXPECT_EQ(pages.find(0x05), nullptr);

  CLogPages copy = pages;
  copy.add(page(0x05, {}));
  EXPECT_EQ(pages.pageCount(), 3);
  EXPECT_EQ(copy.pageCount(), 4);
  // Such a page could not be sorted either, and add() refuses it with a report.
  pages.add(LogPage_s());
  EXPECT_THAT(takeLines(), ElementsAre(report("Attempt add of log page with empty header"),
                                       "   TEST CODE TRACE FUNCTION -> CLogPagesImpl::add"));
}

TEST_F(LogModel, SenseDataBecomeAPageTakingEveryByteAndNoMore) {
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
    std::vector<ui16> parms;  // codes, 0xFFFF the incomplete one
    Bytes last;               // the last parameter's bytes
    Bytes page0;
  };
  // The parser goes by the number of bytes given, not by the header's page length. In the second
  // case the header says 0, yet the 9 bytes after it become parameter 2 (5 bytes) and parameter 1
  // (4 bytes), which are then sorted. In the third, FFh value bytes are announced and 3 are there,
  // so those 7 bytes become the incomplete parameter. Bytes left over at the end are kept the same
  // way.
  const std::vector<Case> cases = {
      {"supported pages", {0x00, 0, 0, 5, 0x00, 0x02, 0x03, 0x0D, 0x3E}, true, {}, {}, {0x00, 0x02, 0x03, 0x0D, 0x3E}},
      {"parameters, the page length ignored", {0x03, 0, 0, 0, 0, 2, 0, 1, 0xAA, 0, 1, 0, 0}, true, {1, 2}, {0, 2, 0, 1, 0xAA}, {}},
      {"a length byte running past the data", {0x37, 0, 0, 12, 0, 1, 0, 1, 0x11, 0, 2, 0, 0xFF, 1, 2, 3}, true,
       {1, 0xFFFF}, {0, 2, 0, 0xFF, 1, 2, 3}, {}},
      {"two bytes after the last parameter", {0x10, 0, 0, 6, 0, 1, 0, 0, 0xAB, 0xCD}, true, {1, 0xFFFF}, {0xAB, 0xCD}, {}},
      {"a header alone", {0x0D, 0, 0, 0}, true, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The output starts out filled with another page, so anything the parser failed to replace
    // would show in the comparisons.
    LogPage_s out = page(0x99, {parm(1, {1})});
    Bytes data = c.data;
    ASSERT_EQ(GetLogPageData_n::GetLogPageData(CBufferAccessMem(static_cast<ui32>(data.size()), data.data(), ACCESS_READ_ONLY_e), out),
              c.ok)
        << c.what;
    EXPECT_THAT(bytesOf(out.header), ElementsAreArray(Bytes(c.data.begin(), c.data.begin() + 4))) << c.what;
    EXPECT_THAT(codes(out.parms), ElementsAreArray(c.parms)) << c.what;
    // Walks to the end of the collection, where an incomplete parameter would stand, to compare
    // its bytes as well as its place.
    if (!c.parms.empty()) {
      const CLogParm* last = out.parms.first();
      while (out.parms.next(*last) != nullptr) last = out.parms.next(*last);
      EXPECT_THAT(bytesOf(*last), ElementsAreArray(c.last)) << c.what;
    }
    EXPECT_THAT(bytesOf(out.page0Data), ElementsAreArray(c.page0)) << c.what;
  }
  // Cut-off parameters are an accepted result and log nothing.
  EXPECT_THAT(takeLines(), IsEmpty());

  LogPage_s out = page(0x03, {parm(1, {1})});
  Bytes three = {0x03, 0, 0};
  // Three bytes are one short of a header. The call fails and also empties the output, so the
  // caller's former page is gone.
  EXPECT_FALSE(GetLogPageData_n::GetLogPageData(CBufferAccessMem(3, three.data(), ACCESS_READ_ONLY_e), out));
  EXPECT_EQ(out.header.size(), 0u);
  EXPECT_EQ(out.parms.parmCount(), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Sense data does not contain enough header bytes")));
}

TEST_F(LogModel, ShortFieldsAndControlValuesReportTheirFailureValues) {
  // A single byte holds neither a whole code nor a length. Each getter then returns a fixed value
  // and logs a report, which together with the empty page header makes three lines.
  const CLogParm one = parm({0x12});
  EXPECT_EQ(one.code(), 0xDEAD);
  EXPECT_EQ(one.length(), 0);
  EXPECT_EQ(CLogPageHeader().code(), 0xAD);
  const std::vector<std::string> lines = takeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::StartsWith(report("CLogParm::code: ")));
  EXPECT_THAT(lines[1], ::testing::StartsWith(report("CLogParm::length: ")));

  // Control byte F7h is 1111 0111b: the four high bits are DU, DS, TSD and ETC, the next two are
  // TMC = 01b, and the last two are LBIN and LP.
  const CLogParm full = parm({0x00, 0x07, 0xF7, 0x00});
  EXPECT_TRUE(full.du() && full.ds() && full.tsd() && full.etc() && full.lbin() && full.lp());
  EXPECT_EQ(full.tmc(), 1);
  EXPECT_EQ(full.code(), 7);

  EXPECT_EQ(enumToUI8(LP_DEFAULT_CUMMULATIVE_e), 3);
  // An invalid value turns into 0, which is also a regular field value, as the threshold page
  // control in the LOG SELECT CDBs below shows. The logged report tells the two apart.
  EXPECT_EQ(enumToUI8(LP_PAGE_CONTROL_INVALID_e), 0);
  EXPECT_EQ(enumToUI8(static_cast<LP_SAVE_PARMS_e>(2)), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report("Received invalid enum value"),
                                       "   TEST CODE TRACE FUNCTION -> enumToUI8(LP_PAGE_CONTROL_e const pc)",
                                       report("Received invalid enum value"),
                                       "   TEST CODE TRACE FUNCTION -> enumToUI8(LP_SAVE_PARMS_e const sp)"));
  EXPECT_STREQ(enumName(LP_CURRENT_CUMMULATIVE_e), "LP_CURRENT_CUMMULATIVE_e");
  EXPECT_STREQ(enumName(static_cast<LP_PAGE_CONTROL_e>(9)), "LP_PAGE_CONTROL_INVALID_e ");
  EXPECT_STREQ(enumName(static_cast<LP_PARM_PTR_CONTROL_e>(-1)), "LP_PARM_PTR_CONTROL_INVALID_e");
}

TEST_F(LogModel, ComparisonsReportTheFirstDifferenceWithBothSides) {
  const LogPage_s a = page(0x30, {parm(1, {0, 0, 0, 5})});
  const LogPage_s b = page(0x30, {parm(1, {0, 0, 0, 6})});
  // The second argument is a separate copy, so equality has to come from the contents.
  EXPECT_TRUE(LPCompare(a, LogPage_s(a)));
  EXPECT_FALSE(LPCompare(a, b));
  // The report gives the differing pair first and then the full parameter lists of both pages,
  // indented further.
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page parameter miscompare"), "+++ First page's miscompared parameter",
                                       "      00 01 00 04 00 00 00 05", "+++ Second page's miscompared parameter",
                                       "      00 01 00 04 00 00 00 06", "+++ First page parameters:", "      PARAMETER:",
                                       "         00 01 00 04 00 00 00 05", "+++ Second page parameters:",
                                       "      PARAMETER:", "         00 01 00 04 00 00 00 06",
                                       "   TEST CODE TRACE FUNCTION -> LPCompare"));

  CLogPages one, two;
  one.add(a);
  two.add(a);
  // Page 00h is added last but printed first, because the collection sorts by page code.
  two.add(page(0x00, {}));
  EXPECT_FALSE(LPCompare(one, two));
  EXPECT_THAT(takeLines(), ElementsAre(report("CLogPages page counts differ"), "+++ First count  = 0x1",
                                       "+++ Second count = 0x2", "+++ First set of pages:", "   LOG PAGE HEADER",
                                       "      30 00 00 00", "      PARAMETER:", "         00 01 00 04 00 00 00 05",
                                       "+++ Second set of pages:", "   LOG PAGE HEADER", "      00 00 00 00",
                                       "   LOG PAGE HEADER", "      30 00 00 00", "      PARAMETER:",
                                       "         00 01 00 04 00 00 00 05"));

  CLogParms fewer;
  fewer.add(parm(1, {0, 0, 0, 5}));
  CLogParms others = fewer;
  // Two bytes make an incomplete parameter, and parameter counts include it: 1 against 2.
  others.add(parm({0x00, 0x02}));
  EXPECT_FALSE(LPCompare(fewer, others));
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page parameter counts differ"), "+++ First page has 1 parameters",
                                       "+++ Second page has 2 parameters", "+++ First page parameters:",
                                       "      PARAMETER:", "         00 01 00 04 00 00 00 05",
                                       "+++ Second page parameters:", "      PARAMETER:",
                                       "         00 01 00 04 00 00 00 05", "      PARAMETER:", "         00 02"));

  // Page 00h's list, and a header, printed and compared.
  LogPage_s list0 = page(0x00, {});
  // Page 00h carries its codes in page0Data and not as parameters. The other page has no such
  // list, so its printout below has no DATA part.
  Bytes codes0 = {0x00, 0x03};
  list0.page0Data = CBufferAccessMem(2, codes0.data(), ACCESS_READ_ONLY_e);
  EXPECT_FALSE(LPCompare(list0, page(0x00, {})));
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page Data miscompare"), "+++ First Log Page:", "      LOG PAGE HEADER",
                                       "         00 00 00 00", "         DATA:", "            00 03",
                                       "+++ Second Log Page:", "      LOG PAGE HEADER", "         00 00 00 00"));
  // The parameters are equal and only the page codes differ, so the report shows the headers
  // alone.
  EXPECT_FALSE(LPCompare(a, page(0x31, {parm(1, {0, 0, 0, 5})})));
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page Header miscompare"), "+++ First Header:", "      30 00 00 00",
                                       "+++ Second Header:", "      31 00 00 00", "   TEST CODE TRACE FUNCTION -> LPCompare"));
}

// A tester drive of the lab as the thread's current PVN target.
const char* const kLab = R"({"zkv_lab": 1, "clock": "2007-08-03 11:14:55", "tester_library": {}, "adapters": [
  {"kind": "tester", "bus": "sas", "drives": [{"type": "scsi", "target": 0, "blocks": 100000, "log_pages": [
    {"page": "0x30", "parameters": [
      {"code": 1, "value": "00 00 00 05", "threshold": "00 00 00 09", "default_value": "00 00 00 01"},
      {"code": 2, "control": "0x03", "value": "aa bb"}]},
    {"page": "0x31", "parameters": [
      {"code": 1, "value": "01 01 01 01 01 01"}, {"code": 2, "value": "02 02 02 02 02 02"},
      {"code": 3, "value": "03 03 03 03 03 03"}, {"code": 4, "value": "04 04 04 04 04 04"},
      {"code": 5, "value": "05 05 05 05 05 05"}, {"code": 6, "value": "06 06 06 06 06 06"}]}]}]}]})";

// Runs against the drive described in kLab. GoogleTest builds a new fixture object for each test,
// so the lab is set up anew each time.
class LogPagesOnTheDrive : public tbtest::TestBaseLabTest {
 protected:
  LogPagesOnTheDrive() { useTesterLab(kLab); }

  // The CDBs of an opcode the drive received.
  std::vector<Bytes> sent(ui8 opcode) const {
    std::vector<Bytes> out;
    for (const sim::CommandLogEntry& entry : commandLog(0, 0))
      if (!entry.cdb.empty() && entry.cdb[0] == opcode) out.push_back(entry.cdb);
    return out;
  }
  // The value of parameter 1 of page 30h, as the drive answers the page control.
  Bytes value30(LP_PAGE_CONTROL_e pc) {
    // The result has the four header bytes in front of the value, and is empty if parameter 1 is
    // not found. Each call sends a LOG SENSE, which counts in sent(0x4D).
    LogPage_s out;
    EXPECT_TRUE(dmarstDoLogSense(LP_PPC_NO_e, LP_SAVE_PARMS_NO_e, pc, 0x30, 0, 0x100, out));
    const CLogParm* p = out.parms.find(1);
    return p != nullptr ? bytesOf(*p) : Bytes{};
  }
  // A reset of the target, and the unit attention it leaves taken by a TEST UNIT READY.
  void resetDrive() {
    EXPECT_EQ(::reset(), 0);
    // Without this command the next LOG SENSE or LOG SELECT would meet the unit attention instead
    // of being carried out. The lines taken afterwards are thrown away, including any logged
    // before the reset.
    test_unit_ready();
    takeLines();
  }
};

TEST_F(LogPagesOnTheDrive, SenseParsesTheBytesReceivedAndEachPageControl) {
  // The page has 4 + 6 * 10 = 40h bytes, while 200h are asked for. If the parser went on past the
  // bytes received, the 5Ah filling would turn up as extra parameters.
  std::fill(rbuf.begin(), rbuf.end(), 0x5A);  // what lies past the drive's 40h bytes
  LogPage_s out;
  ASSERT_TRUE(dmarstDoLogSense(LP_PPC_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, 0x31, 0, 0x200, out));
  // CDB byte 2 joins the page control in the top two bits with the page code: 40h + 31h = 71h. The
  // allocation length 200h is in bytes 7 and 8.
  EXPECT_THAT(sent(0x4D), ElementsAre(ElementsAre(0x4D, 0x00, 0x71, 0, 0, 0, 0, 0x02, 0x00, 0)));
  EXPECT_EQ(out.header.length(), 0x3C);
  EXPECT_THAT(codes(out.parms), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(out.parms.partial(), nullptr);
  EXPECT_THAT(value30(LP_CURRENT_THRESHOLD_e), ElementsAre(0, 1, 0, 4, 0, 0, 0, 9));
  EXPECT_THAT(value30(LP_DEFAULT_CUMMULATIVE_e), ElementsAre(0, 1, 0, 4, 0, 0, 0, 1));

  // A field the drive refuses: PVN reports the command; nothing is parsed.
  LogPage_s kept = page(0x77, {});
  EXPECT_FALSE(dmarstDoLogSense(LP_PPC_YES_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, 0x30, 0, 0x100, kept));
  // A failed command leaves the caller's page as it was, unlike data too short for a header, which
  // empty it.
  EXPECT_EQ(kept.header.code(), 0x77);
  EXPECT_EQ(takeLines().back(), "   TEST CODE TRACE FUNCTION -> dmarstDoLogSense");
  // A value that is no field value is not sent.
  EXPECT_FALSE(dmarstDoLogSense(LP_PPC_NO_e, LP_SAVE_PARMS_INVALID_e, LP_CURRENT_CUMMULATIVE_e, 0x30, 0, 0x100, kept));
  EXPECT_THAT(takeLines(), ElementsAre(report("Received invalid enum value"),
                                       "   TEST CODE TRACE FUNCTION -> enumToUI8(LP_SAVE_PARMS_e const sp)",
                                       "   TEST CODE TRACE FUNCTION -> dmarstDoLogSense"));
  // The first read, the two of value30() and the refused one make four; the call with the invalid
  // value adds none.
  EXPECT_EQ(sent(0x4D).size(), 4u);
}

TEST_F(LogPagesOnTheDrive, SelectedValuesStandAfterAResetOnlyWhenSaved) {
  CLogParms parms;
  parms.add(parm(1, {0x11, 0x22, 0x33, 0x44}));
  // Sent without the save bit, so the new value holds until the reset, after which the drive is
  // back at 5. The threshold of the same parameter is a separate value and stays 9.
  ASSERT_TRUE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, parms, 0x30));
  EXPECT_THAT(value30(LP_CURRENT_CUMMULATIVE_e), ElementsAre(0, 1, 0, 4, 0x11, 0x22, 0x33, 0x44));
  EXPECT_THAT(value30(LP_CURRENT_THRESHOLD_e), ElementsAre(0, 1, 0, 4, 0, 0, 0, 9));
  resetDrive();
  EXPECT_THAT(value30(LP_CURRENT_CUMMULATIVE_e), ElementsAre(0, 1, 0, 4, 0, 0, 0, 5));

  ASSERT_TRUE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_YES_e, LP_CURRENT_CUMMULATIVE_e, parms, 0x30));
  CLogParms threshold;
  threshold.add(parm(1, {0, 0, 0, 0x42}));
  // Sent without saving, after the cumulative value was saved, so the next reset must undo this
  // one and keep the other.
  ASSERT_TRUE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_THRESHOLD_e, threshold, 0x30));
  resetDrive();
  EXPECT_THAT(value30(LP_CURRENT_CUMMULATIVE_e), ElementsAre(0, 1, 0, 4, 0x11, 0x22, 0x33, 0x44));
  EXPECT_THAT(value30(LP_CURRENT_THRESHOLD_e), ElementsAre(0, 1, 0, 4, 0, 0, 0, 9));
  // CDB byte 1 carries the save bit and byte 2 the page control, 40h for cumulative values and 00h
  // for thresholds. Each list is 4 header bytes plus 4 + 4 for the parameter, 12 in all.
  EXPECT_THAT(sent(0x4C), ElementsAre(ElementsAre(0x4C, 0x00, 0x40, 0, 0, 0, 0, 0, 12, 0),
                                      ElementsAre(0x4C, 0x01, 0x40, 0, 0, 0, 0, 0, 12, 0),
                                      ElementsAre(0x4C, 0x00, 0x00, 0, 0, 0, 0, 0, 12, 0)));
}

TEST_F(LogPagesOnTheDrive, AnIncompleteParameterIsNeitherSentNorCounted) {
  LogPage_s sensed;
  ASSERT_TRUE(dmarstDoLogSense(LP_PPC_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, 0x30, 0, 0x100, sensed));
  LogPage_s changed = sensed;
  // Replaces the sensed parameter 2, whose control byte was 03h, with one whose control byte is 0.
  changed.parms.add(parm(2, {0xCA, 0xFE}));
  changed.parms.add(parm({0x00, 0x07, 0x00}));  // incomplete: left out
  ASSERT_TRUE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, changed));
  // 4 + 8 + 6 = 18 bytes: the header and the two complete parameters, without the 3 bytes of the
  // incomplete one.
  EXPECT_THAT(sent(0x4C), ElementsAre(ElementsAre(0x4C, 0x00, 0x40, 0, 0, 0, 0, 0, 18, 0)));
  // One byte more than was sent is compared, to show that nothing was written behind the list. The
  // length byte 14 leaves out the 4 header bytes.
  EXPECT_THAT(Bytes(wbuf.begin(), wbuf.begin() + 19),
              ElementsAre(0x30, 0, 0, 14, 0, 1, 0, 4, 0, 0, 0, 5, 0, 2, 0, 2, 0xCA, 0xFE, 0));
  EXPECT_THAT(bytesOf(changed.header), ElementsAre(0x30, 0, 0, 14));  // unchanged
  EXPECT_NE(changed.parms.partial(), nullptr);
  LogPage_s back;
  ASSERT_TRUE(dmarstDoLogSense(LP_PPC_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, 0x30, 0, 0x100, back));
  // The drive took the new value but kept its own control byte 03h, not the 0 that was sent.
  EXPECT_THAT(bytesOf(*back.parms.find(2)), ElementsAre(0, 2, 0x03, 2, 0xCA, 0xFE));

  // A stale header length is not sent either: one parameter under the length of two.
  const LogPage_s one = page(0x30, {parm(1, {0, 0, 0, 7})}, 14);
  ASSERT_TRUE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, one));
  // The header says 14, but the length sent is worked out from the parameters: 4 + 4 = 8.
  EXPECT_EQ(wbuf[3], 8);
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(LogPagesOnTheDrive, ListsThatCannotBeSentAreRefusedAndNothingGoes) {
  std::vector<CLogParm> big(253, parm(0, Bytes(255, 0xEE)));
  // Each parameter needs its own code, because page() adds them to a collection that keeps one for
  // each code; with equal codes the list would shrink to a single parameter.
  for (ui16 i = 0; i < big.size(); ++i) big[i] = parm(i, Bytes(255, 0xEE));
  // With this one the page is a single byte over FFFFh, the largest length that the two length
  // bytes of the CDB can hold.
  big.push_back(parm(999, {1}));  // 4 + 253 * 259 + 5 = 10000h bytes
  const LogPage_s tooLong = page(0x30, big);
  LogPage_s shortHeader = page(0x30, {parm(1, {0, 0, 0, 1})});
  Bytes three = {0x30, 0, 0};
  shortHeader.header = CBufferAccessMem(3, three.data(), ACCESS_READ_ONLY_e);
  // 4 header bytes, 4 for the parameter's own header and 20h of value.
  const LogPage_s overBuffer = page(0x30, {parm(1, Bytes(0x20, 1))});  // 28h bytes
  const std::string trace = "   TEST CODE TRACE FUNCTION -> dmarstDoLogSelect(...LogPage_s...)";

  EXPECT_FALSE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, shortHeader));
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page contains invalid header"), trace));
  EXPECT_FALSE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, tooLong));
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page Size exceeds maximum parameter list length"),
                                       "+++ Page Size=0x10000", "+++ Maximum parameter list length=0xffff", trace));
  // One byte less than the page needs. This call passes the bare parameters and a page code, and
  // the two trace lines show that this form works through the one taking a LogPage_s.
  info().bufsz = 0x27;
  EXPECT_FALSE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_CURRENT_CUMMULATIVE_e, overBuffer.parms, 0x30));
  EXPECT_THAT(takeLines(), ElementsAre(report("Log Page Size exceeds buffer size"), "+++ Page Size=0x28",
                                       "+++ Buffer size=0x27", trace,
                                       "   TEST CODE TRACE FUNCTION -> dmarstDoLogSelect(...CLogParms...)"));
  // The full size must be back before the next call, or the page would be refused for its size and
  // the invalid page control would not be what is tested.
  info().bufsz = kBufferSize;
  EXPECT_FALSE(dmarstDoLogSelect(LP_RESET_NO_e, LP_SAVE_PARMS_NO_e, LP_PAGE_CONTROL_INVALID_e, overBuffer));
  EXPECT_THAT(takeLines(), ElementsAre(report("Received invalid enum value"),
                                       "   TEST CODE TRACE FUNCTION -> enumToUI8(LP_PAGE_CONTROL_e const pc)", trace));
  // All four refusals came before any LOG SELECT reached the drive.
  EXPECT_THAT(sent(0x4C), IsEmpty());
}

}  // namespace
