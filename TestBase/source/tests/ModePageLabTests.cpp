// Mode pages on the lab's drives: the meta store of each customer family, MODE
// SENSE and SELECT through the model, and named fields read and changed on the
// drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestBase/source/modepage/CreateMPMetaStore.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/tests/TestBaseLabFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<ui8>;

// Exercises the mode-page code end to end on a drive that useTesterDrive() sets up from JSON
// members. CreateMPMetaStore fills a store with the fields valid for that drive, dmarstDoModeSense
// brings pages in, and GetMPField and PutMPField work on the bytes held. SenseModeField and
// SelectModeField do the whole trip to the drive for one field. takeCdbs() and takeLines() return
// and clear what was sent and reported, so the tests call them before a step whose traffic they
// want to see alone.
std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

Bytes bytesOf(const CBufferAccess& a) {
  Bytes out(a.size());
  a.getMany(0, a.size(), out.data());
  return out;
}

// A platform drive's page C3h with the customer and the TAR and command-aging bits.
std::string c3Keys(int customer, bool tar, bool aging) {
  // Gives a bare JSON member without outer braces, so callers join it to others with commas. The
  // bits go in as decimal numbers: 0x08 in byte 60 for TAR becomes 8, and 0x20 in byte 59 for
  // command aging becomes 32. The closing braces end "bytes" and "vpd_c3".
  return R"("vpd_c3": {"behavior_code": 16, "customer": )" + std::to_string(customer) + R"(, "bytes": {"60": )" +
         std::to_string(tar ? 0x08 : 0) + R"(, "59": )" + std::to_string(aging ? 0x20 : 0) + "}}";
}

using ModePageLab = tbtest::TestBaseLabTest;

TEST_F(ModePageLab, EachCustomerFamilyGetsItsFields) {
  // The has list names fields the store must hold for this customer, and lacks names fields of
  // other families or fields whose enabling bit is clear.
  struct Case {
    int customer;
    bool tar, aging;
    std::vector<mpFieldCode_e> has, lacks;
  };
  // The customer number selects the family tables, and the two page C3h bits each admit one field
  // independently. Customer 6 sets just the TAR bit and gets MP0_TAR_e without the aging
  // threshold; customer 58 sets just the other bit and gets the reverse. Customer 0 stands for a
  // number with no family of its own and gets the general fields.
  const std::vector<Case> cases = {
      {85, true, true, {MP0_BOP_e, MP24_XOR_DELAY_e, MP0_TAR_e, MPA_CMD_AGING_THRESHOLD_e}, {MP0_PM_e, MP0_JIT0_e}},
      {172, false, false, {MP0_UEAR_e, MP0_JIT_ALL_e, MP0_STRICT_e}, {MP0_TAR_e, MPA_CMD_AGING_THRESHOLD_e}},
      {6, true, false, {MP0_STRICT_e, MP0_TAR_e}, {MP0_JIT0_e, MPA_CMD_AGING_THRESHOLD_e}},
      {58, false, true, {MP0_SELF_SEEK_e, MP0_QPE_e, MPA_CMD_AGING_THRESHOLD_e}, {MP0_PM_e, MP0_STRICT_e, MP0_TAR_e}},
      {15, false, false, {MP9_GOERR_e, MP0_JIT0_e, MP0_PM_e}, {MP38_LA_e}},
      {174, false, false, {MP38_LA_e, MP0_JIT0_e}, {MP9_GOERR_e}},
      {38, false, false, {MP37_EIM_e, MP0_PM_e}, {MP38_LA_e}},
      {0, false, false, {MP0_PM_e, MP0_JIT3_e, MP1_AWRE_e, MP35_USER_e}, {MP37_EIM_e, MP0_UEAR_e, MP0_QPE_e}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.customer);
    // Replaces the drive for each case, and the store is built from whichever drive is current, so
    // this must come before CreateMPMetaStore.
    useTesterDrive(R"("blocks": 1000, )" + c3Keys(c.customer, c.tar, c.aging));
    CMPMetaStore store;
    ASSERT_TRUE(CreateMPMetaStore(store));
    for (mpFieldCode_e code : c.has) EXPECT_NE(store.find(code), nullptr) << code;
    for (mpFieldCode_e code : c.lacks) EXPECT_EQ(store.find(code), nullptr) << code;
    EXPECT_THAT(takeLines(), IsEmpty());
  }
  // The last store: common and OEM fields only, visited in code order.
  CMPMetaStore store;
  ASSERT_TRUE(CreateMPMetaStore(store));
  std::vector<ui32> codes;
  for (const CMPField* f = store.first(); f != nullptr; f = store.next(f->code())) codes.push_back(f->code());
  // The drive of the last case, customer 0, is still in place. Both of its C3h bits are clear, so
  // page C3h adds nothing to the 122 fields.
  EXPECT_EQ(codes.size(), 105u + 10 + 7);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(codes.front(), MP0_PM_e);
  EXPECT_EQ(codes.back(), MP35_USER_e);
  // An IBM customer's Self Seek is the IBM table's row.
  useTesterDrive(R"("blocks": 1000, )" + c3Keys(58, false, false));
  CMPMetaStore ibm;
  ASSERT_TRUE(CreateMPMetaStore(ibm));
  // The address is compared because MPFldTbl_OEM has a row with equal content; a comparison of
  // values could not tell which table supplied it.
  EXPECT_EQ(ibm.find(MP0_SELF_SEEK_e)->fieldPtr(), &MPFldTbl_IBM[3]);
}

TEST_F(ModePageLab, SensesParseEachCdbAndASinglePageMustComeAlone) {
  // Page numbers in the drive text are decimal, so 25 is page 19h. The bytes listed are those
  // after the page header.
  useTesterDrive(R"("blocks": 1000, "mode_pages": [{"page": 25, "current": "06 00 00 00"},
                                                   {"page": 25, "subpage": 1, "current": "06 00 00 00 00 00 00 00"}])");
  ModeData_s six, ten;
  // Subpage 0x00 asks for the pages without subpages and 0xFF for the subpages as well, which is
  // why the second reply has one page more.
  ASSERT_TRUE(dmarstDoModeSense(MS6_e, DBD_NO_e, PC_CURRENT_e, 0x3F, 0x00, maxXferLen(MS6_e), six));
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_NO_e, PC_CURRENT_e, 0x3F, 0xFF, maxXferLen(MS10_e), ten));
  EXPECT_EQ(six.hdr.size(), 4u);
  EXPECT_EQ(ten.hdr.size(), 8u);
  EXPECT_EQ(six.blkdesc.blockLength(), 512u);
  EXPECT_EQ(six.blkdesc.numberOfBlocks(), 1000u);
  EXPECT_EQ(six.pages.pageCount(), 5);   // 01h, 08h, 0Ah, 19h, 1Ch
  EXPECT_EQ(ten.pages.pageCount(), 6);   // and 19h/01h
  // The longest transfer follows the command: one length byte gives 0xFF in the 6-byte form, two
  // give 0xFFFF in the 10-byte form.
  EXPECT_THAT(takeCdbs(), ElementsAre(Bytes{0x1A, 0x00, 0x3F, 0x00, 0xFF, 0x00},
                                      Bytes{0x5A, 0x00, 0x3F, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0x00}));

  CModePage page;
  // This overload fills a single CModePage and therefore demands that the reply holds exactly one
  // page.
  EXPECT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CHANGEABLE_e, 0x08, 0x00, 0xFFFF, page));
  EXPECT_EQ(bytesOf(page.data())[2], 0x05);  // WCE and RCD changeable
  EXPECT_THAT(takeLines(), IsEmpty());
  // Subpage 0xFF matches both 19h and 19h/01h, so the command succeeds on the drive but the call
  // fails.
  EXPECT_FALSE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x19, 0xFF, 0xFFFF, page));
  // The page object held page 08h from the call before. A failure empties it, so a caller cannot
  // mistake old data for a new reply.
  EXPECT_EQ(page.size(), 0u);
  EXPECT_THAT(takeLines(), ElementsAre(report("verifySinglePageAndCopy(): CModePages does not contain exactly one page"),
                                       "   (Actually contains 2 pages",
                                       "   TEST CODE TRACE FUNCTION -> doSinglePageModeSense()",
                                       "   TEST CODE TRACE FUNCTION -> dmarstDoModeSense(...,CModePage&)"));
}

TEST_F(ModePageLab, ArgumentsOutsideTheirRangeSendNothing) {
  useTesterDrive(R"("blocks": 1000, )" + c3Keys(0, false, false));
  // Drops whatever the setup sent, so the empty list at the end speaks for the calls below.
  takeCdbs();
  ModeData_s md;
  EXPECT_FALSE(dmarstDoModeSense(MS10_e, DBD_YES_e, static_cast<ModePageControl_e>(4), 0x08, 0, 0xFFFF, md));
  EXPECT_THAT(takeLines(), Contains(report("GetPCValueFromEnum(ModePageControl_e): Received invalid ModePageControl_e")));
  // Its report is not checked by itself. The next takeLines() collects it too, and Contains
  // tolerates the extra lines.
  EXPECT_FALSE(dmarstDoModeSense(MS10_e, DBD_INVALID_e, PC_CURRENT_e, 0x08, 0, 0xFFFF, md));
  // 0x100 is the first allocation length that no longer fits the single length byte of the 6-byte
  // command.
  EXPECT_FALSE(dmarstDoModeSense(MS6_e, DBD_YES_e, PC_CURRENT_e, 0x08, 0, 0x100, md));
  EXPECT_THAT(takeLines(), Contains("+++ Expect allocation length <= 0xFF bytes, Actual is 0x256"));
  EXPECT_FALSE(dmarstDoModeSense(static_cast<ModeCDBLength_e>(2), DBD_YES_e, PC_CURRENT_e, 0x08, 0, 0xFF, md));
  EXPECT_FALSE(IssueModeSelect(MS10_e, SAVE_PAGES_INVALID_e, 0));
  // The parameter list length has one byte in the 6-byte command as well, so 255 is the limit and
  // 256 is refused.
  EXPECT_FALSE(IssueModeSelect(MS6_e, SAVE_PAGES_NO_e, 256));
  EXPECT_THAT(takeLines(), Contains("+++ Expect parameter list length <= 0xFF bytes, Actual is 0x100"));
  // Six calls were refused above and not one command reached the drive: arguments are checked
  // before sending.
  EXPECT_THAT(takeCdbs(), IsEmpty());
}

TEST_F(ModePageLab, FieldsAreCheckedBeforeAnyByteChanges) {
  useTesterDrive(R"("blocks": 1000, )" + c3Keys(0, false, false));
  CMPMetaStore store;
  ASSERT_TRUE(CreateMPMetaStore(store));
  ModeData_s md;
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x08, 0, 0xFFFF, md));
  // A copy of the page bytes, taken so that the refused change can be shown to have left them
  // alone.
  const Bytes before = bytesOf(md.pages.first()->data());
  // MP8_WCE_e is one bit wide, so 1 is its highest value and 2 is out of range. The range is
  // checked before the page is touched.
  EXPECT_FALSE(PutMPField(2, MP8_WCE_e, store, md));
  EXPECT_EQ(bytesOf(md.pages.first()->data()), before);
  // The call by code passes through the overloads for mode data, page list and single page. The
  // trace lists them from the innermost outwards, so adding or skipping a layer changes this text.
  EXPECT_THAT(takeLines(),
              ElementsAre(report("Out of range value 0x2 changing 1 bit mode page field Write Cache Enable"),
                          "   TEST CODE TRACE FUNCTION -> VerifyUI32ValueWithinRange(CMPField const &fld, ui32 const "
                          "value)",
                          "   TEST CODE TRACE FUNCTION -> PutBEVal(ui32 const value, CMPField const &fld, CModePage &mp)",
                          "   TEST CODE TRACE FUNCTION -> PutMPField(ui32 const value, CMPField const &fld, CModePage &mp)",
                          "   TEST CODE TRACE FUNCTION -> PutMPField(ui32 const value, CMPFIeld const &fld, CModePages "
                          "&mps)",
                          "   TEST CODE TRACE FUNCTION -> PutMPField(ui32 const value, CMPField const &fld, ModeData_s "
                          "&mode_data)",
                          "   TEST CODE TRACE FUNCTION -> PutMPField(ui32 const value, mpFieldCode_e const code, "
                          "CMPMetaStore const &meta, ModeData_s &mode_data)"));
  // Starts at a value that one bit cannot hold, so reading 1 proves that the getter wrote it. The
  // 1 is also the value from before the refused change.
  ui32 value = 7;
  EXPECT_TRUE(GetMPField(value, MP8_WCE_e, store, md));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(PutMPField(0x1234, MP8_MAX_PREF_e, store, md));
  // A 16-bit field is stored high byte first: 0x1234 puts 0x12 in byte 8 and 0x34 in byte 9.
  EXPECT_EQ(bytesOf(md.pages.first()->data())[8], 0x12);
  EXPECT_EQ(bytesOf(md.pages.first()->data())[9], 0x34);

  // A well-formed page of 2 header and 5 parameter bytes. Its last offset is 6, while the field
  // reaches offset 7 and so needs 8 bytes.
  Bytes short1C = {0x1C, 0x05, 0, 0, 0, 0, 0};
  const CModePage seven(CBufferAccessMem(7, short1C.data(), ACCESS_READ_ONLY_e));
  value = 7;
  EXPECT_FALSE(GetMPField(value, MP1C_INTERVAL_TIMER_e, store, seven));
  // A failed read leaves the caller's value as it was.
  EXPECT_EQ(value, 7u);
  const std::vector<std::string> lines = takeLines();
  // Stops the test here if lines are missing, since the indexing below would run past the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], report("Mode page does not contain enough bytes for Interval Timer"));
  EXPECT_EQ(lines[1], "    Need at least 8 bytes");
  EXPECT_EQ(lines[2], "   MODE PAGE DATA:");
  EXPECT_EQ(lines[3], "   1c 05 00 00 00 00 00");

  // 0x59 is page 19h with SPF set, here subpage 1. The page code matches the field's, but the
  // field belongs to the page without a subpage, so reading it here would pick up unrelated bytes.
  Bytes sub19 = {0x59, 0x01, 0x00, 0x06, 0, 0, 0, 0, 0, 0};
  const CModePage sub(CBufferAccessMem(10, sub19.data(), ACCESS_READ_ONLY_e));
  EXPECT_FALSE(GetMPField(value, MP19_PROT_ID_e, store, sub));
  EXPECT_THAT(takeLines(), testing::IsSupersetOf({report("Mode page does not contain field Protocol ID"),
                                                 std::string("   Need mode page=0x19")}));
  // The mode data holds page 08h alone, so the store knows this field but its page cannot be
  // found.
  EXPECT_FALSE(GetMPField(value, MP19_1_DRV_STREN_e, store, md));
  EXPECT_THAT(takeLines(), testing::IsSupersetOf({report("Mode Pages does not contain required mode page"),
                                                 std::string("   Require page=0x19, sub page=0x1")}));
  // The reverse case: the field is not in this customer's store. This message prints the code in
  // decimal, 46, where others print the same code as 0x2e.
  EXPECT_FALSE(GetMPField(value, MP0_QPE_e, store, md));
  EXPECT_THAT(takeLines(), Contains(report("MP Meta Store does not contain field \"QPE\", code=46")));
}

TEST_F(ModePageLab, AFieldChangedOnTheDriveChangesOnlyItsBits) {
  // These bytes follow the 2-byte page header, so the entry at index 10 is page byte 12. There the
  // current value is 0x80 and the changeable mask is 0x20, which is the MP8_DRA_e bit.
  useTesterDrive(c3Keys(0, false, false) + R"(, "blocks": 1000, "mode_pages": [{"page": 8,
      "current":    "04 00 ff ff 00 00 ff ff ff ff 80 00 00 00 00 00 00 00",
      "changeable": "05 00 00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00"}])");
  CMPMetaStore store;
  ASSERT_TRUE(CreateMPMetaStore(store));
  CModePage before, after;
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x08, 0, 0xFFFF, before));
  // Clears the sense above, so the two commands counted next are those of SelectModeField.
  takeCdbs();
  // Senses the page, changes the field in the reply and sends the result back, which takes two
  // commands. DBD_NO_e makes the block descriptor part of the reply and so of the list returned.
  ASSERT_TRUE(SelectModeField(1, MP8_DRA_e, store, SAVE_PAGES_NO_e, PC_CURRENT_e, DBD_NO_e, MS10_e));
  const auto cdbs = takeCdbs();
  ASSERT_EQ(cdbs.size(), 2u);
  EXPECT_EQ(cdbs[0], (Bytes{0x5A, 0x00, 0x08, 0x00, 0, 0, 0, 0xFF, 0xFF, 0}));
  // The header and the block descriptor go back: 8 + 8 + 20 bytes, PF set.
  EXPECT_EQ(cdbs[1], (Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, 36, 0}));
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x08, 0, 0xFFFF, after));
  Bytes expected = bytesOf(before.data());
  // 0x80 with 0x20 set gives 0xa0. The other bytes are expected as first read, which proves that
  // the round trip disturbs nothing else.
  expected[12] |= 0x20;
  EXPECT_EQ(bytesOf(after.data()), expected);
  ui32 value = 0;
  EXPECT_TRUE(SenseModeField(value, MP8_DRA_e, store, PC_CURRENT_e, DBD_YES_e, MS10_e));
  EXPECT_EQ(value, 1u);
  // The select ran with SAVE_PAGES_NO_e, so the change reached the current values and the saved
  // ones still have the bit clear.
  EXPECT_TRUE(SenseModeField(value, MP8_DRA_e, store, PC_SAVED_e, DBD_YES_e, MS6_e));
  EXPECT_EQ(value, 0u);  // not saved
  EXPECT_THAT(takeLines(), IsEmpty());
  takeCdbs();

  // A code the store lacks: nothing is sent.
  EXPECT_FALSE(SelectModeField(1, MP0_QPE_e, store, SAVE_PAGES_NO_e, PC_CURRENT_e, DBD_YES_e, MS10_e));
  EXPECT_THAT(takeCdbs(), IsEmpty());
  EXPECT_THAT(takeLines(), ElementsAre(report("Mode Page field for code=0x2e not present in meta store"),
                                       report("Unable to find mode field code=0x2e"),
                                       "   TEST CODE TRACE FUNCTION -> SelectModeField(ui32 const value, mpFieldCode_e "
                                       "const code, CMPMetaStore const &meta, SP_e const sp, ModePageControl_e const "
                                       "pc, DBD_e const dbd, ModeCDBLength_e const cdb_length)"));

  // A bit the drive does not let change: its MODE SELECT refuses the list.
  EXPECT_FALSE(SelectModeField(1, MP8_IC_e, store, SAVE_PAGES_NO_e, PC_CURRENT_e, DBD_YES_e, MS10_e));
  const std::vector<std::string> lines = takeLines();
  EXPECT_THAT(lines, Contains(testing::HasSubstr("IssueModeSelect(ModeCDBLength_e, SP_e, ui32): 10-byte Mode Select "
                                                 "command failed")));
  EXPECT_THAT(lines, Contains("Mode select data was:"));
  EXPECT_THAT(lines, Contains("   MODE PAGES:"));
  // Byte 0 is 0x88 because the mode data printed here keeps PS. Byte 2 is the old 0x04 with bit
  // 0x80 added, and the 0xa0 in byte 12 comes from the earlier change.
  EXPECT_THAT(lines, Contains("      88 12 84 00 ff ff 00 00 ff ff ff ff a0 00 00 00 00 00 00 00"));
  ASSERT_TRUE(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x08, 0, 0xFFFF, after));
  // The refused list changed nothing: the drive still shows the state after the first, accepted
  // select.
  EXPECT_EQ(bytesOf(after.data()), expected);
}

}  // namespace
