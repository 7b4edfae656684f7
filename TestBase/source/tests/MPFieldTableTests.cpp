// The named mode-page fields: the ten tables against rows typed from their
// definition, their registry and its order, and the field descriptor and meta
// store without a drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestBase/source/modepage/CMPMetaStore.h"
#include "TestBase/source/modepage/MPTblRegistry.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;

// Checks the mode-page field tables as plain data, then the descriptor and store that are built on
// their rows. Compile-time asserts fix the table sizes, sampled rows are compared with values
// typed in here, and walks over the tables check field widths and code uniqueness. Those walks
// stop at the row coded MP_EOT_e, so a table without that row would be read past its end. The
// later tests wrap rows in CMPField, put them into a CMPMetaStore and look them up by code, while
// takeLines() hands over the lines reported since it was last called.
static_assert(std::size(MPFldTbl_Common) - 1 == 105);
// Taking one off the array size leaves out the end row, so 2 here means an array of three.
static_assert(std::size(MPFldTbl_C3) - 1 == 2);
static_assert(std::size(MPFldTbl_SUN) - 1 == 1);
static_assert(std::size(MPFldTbl_Hitachi_RAID) - 1 == 14);
static_assert(std::size(MPFldTbl_HP) - 1 == 11);
static_assert(std::size(MPFldTbl_IBM) - 1 == 19);
static_assert(std::size(MPFldTbl_Dell) - 1 == 1);
static_assert(std::size(MPFldTbl_OEM2) - 1 == 7);
static_assert(std::size(MPFldTbl_OEM) - 1 == 10);
static_assert(std::size(MPFldTbl_EMC) - 1 == 34);

std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

// Holds its texts as std::string, so the defaulted equality compares characters and not the
// addresses of the tables' strings.
struct Row {
  ui32 code;
  std::string name;
  ui32 page, subpage, byte, msb, bits;
  std::string label;
  bool operator==(const Row&) const = default;
};

Row rowOf(const mpField_s& r) {
  return {r.code, r.name, r.page, r.subpage, r.byte, r.msb, r.bits, r.label};
}

// The row of the code in a table; a row of code 999 when it has none.
Row find(const mpField_s* table, ui32 code) {
  for (const mpField_s* r = table; r->code != MP_EOT_e; ++r)
    if (r->code == code) return rowOf(*r);
  // The codes in the tables stop at 200, so 999 can never equal an expected row and a missing code
  // fails the comparison.
  return {999, "", 0, 0, 0, 0, 0, ""};
}

Row first(const mpField_s* table) { return rowOf(table[0]); }
// mpRowCount leaves out the end row, so count - 1 is the last real row. The table must have at
// least one real row, or the index falls before its start.
Row last(const mpField_s* table) { return rowOf(table[mpRowCount(table) - 1]); }

TEST(MPFieldTables, RowsAsDefined) {
  // The closing row shared by the ten tables. It has the same code as kMPUndefinedField but other
  // byte, msb and label values, so the code alone does not tell the two apart.
  const Row end = {MP_EOT_e, "MP_EOT_e", 0xFF, 0xFF, 0, 0, 0, "Invalid"};
  struct Sample {
    const mpField_s* table;
    std::size_t rows;
    Row first, last;
  };
  // After code and name come page, subpage, byte, msb and bits: the field starts at bit msb of
  // that byte and runs on towards later bytes. MP24_XOR_DELAY_e starts at byte 22, bit 7, and has
  // 32 bits, so it fills bytes 22 to 25.
  const std::vector<Sample> samples = {
      {MPFldTbl_Common, 105, {62, "MP1_AWRE_e", 0x01, 0, 2, 7, 1, "AWRE"}, {185, "MP35_USER_e", 0x35, 0, 6, 0, 1, "User Mode"}},
      {MPFldTbl_C3, 2, {9, "MP0_TAR_e", 0, 0, 3, 7, 1, "DAR"},
       {143, "MPA_CMD_AGING_THRESHOLD_e", 0x0A, 0, 10, 7, 16, "Command Aging Threshold"}},
      {MPFldTbl_SUN, 1, {186, "MP37_EIM_e", 0x37, 0, 2, 0, 1, "EIM"}, {186, "MP37_EIM_e", 0x37, 0, 2, 0, 1, "EIM"}},
      {MPFldTbl_Hitachi_RAID, 14, {187, "MP38_Dn_e", 0x38, 0, 3, 7, 4, "Dn"}, {200, "MP38_Vs1_e", 0x38, 0, 20, 7, 32, "Vs1"}},
      {MPFldTbl_HP, 11, {124, "MP9_HP7_e", 0x09, 0, 13, 7, 1, "HP7"}, {134, "MP9_FORCE8_e", 0x09, 0, 15, 0, 1, "Force8"}},
      {MPFldTbl_IBM, 19, {46, "MP0_QPE_e", 0, 0, 2, 7, 1, "QPE"},
       {17, "MP0_WRITE_TO_VERIFY_DIC_e", 0, 0, 7, 6, 1, "Write to Write Verify DIC"}},
      {MPFldTbl_Dell, 1, {18, "MP0_UEAR_e", 0, 0, 2, 0, 1, "UEAR"}, {18, "MP0_UEAR_e", 0, 0, 2, 0, 1, "UEAR"}},
      {MPFldTbl_OEM2, 7, {11, "MP0_JIT3_e", 0, 0, 4, 3, 1, "JIT3"},
       {17, "MP0_WRITE_TO_VERIFY_DIC_e", 0, 0, 7, 6, 1, "Write to Write Verify DIC"}},
      {MPFldTbl_OEM, 10, {0, "MP0_PM_e", 0, 0, 2, 7, 1, "PM"}, {10, "MP0_SELF_SEEK_e", 0, 0, 3, 6, 1, "Self Seek"}},
      {MPFldTbl_EMC, 34, {19, "MP0_BOP_e", 0, 0, 2, 7, 1, "Bypass Other Port"},
       {181, "MP24_XOR_DELAY_e", 0x24, 0, 22, 7, 32, "XOR Delay"}},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.first.name);
    EXPECT_EQ(mpRowCount(s.table), s.rows);
    EXPECT_EQ(first(s.table), s.first);
    EXPECT_EQ(last(s.table), s.last);
    // Rows count from 0, so the index equal to the row count is the end row.
    EXPECT_EQ(rowOf(s.table[s.rows]), end);
  }
  // A field that is not byte aligned: 32 bits from bit 3 of byte 78 take 4 bits there, 24 in bytes
  // 79 to 81 and 4 in byte 82.
  EXPECT_EQ(find(MPFldTbl_Common, 161), (Row{161, "MP19_2_P1_e", 0x19, 0x02, 78, 3, 32, "P1 value"}));
  EXPECT_EQ(find(MPFldTbl_Common, 154), (Row{154, "MP19_1_DRV_STREN_e", 0x19, 0x01, 7, 7, 4, "Driver Strength"}));
  EXPECT_EQ(find(MPFldTbl_Common, 104), (Row{104, "MP7_VER_CORR_SPAN_e", 0x07, 0, 4, 7, 8, "Verify Retry Count"}));
  EXPECT_EQ(find(MPFldTbl_Common, 123), (Row{123, "MP8_NON_CACHE_SEG_SIZE_e", 0x08, 0, 17, 7, 24, "Non Cache Segment Size"}));
  // The codes that two tables define alike.
  const Row selfSeek = {10, "MP0_SELF_SEEK_e", 0, 0, 3, 6, 1, "Self Seek"};
  // A store is keyed by code alone, so a code found in two tables has to mean the same bits in
  // both.
  const Row dic = {16, "MP0_DIC_e", 0, 0, 7, 7, 1, "DIC"};
  const Row verifyDic = {17, "MP0_WRITE_TO_VERIFY_DIC_e", 0, 0, 7, 6, 1, "Write to Write Verify DIC"};
  EXPECT_EQ(find(MPFldTbl_IBM, 10), selfSeek);
  EXPECT_EQ(find(MPFldTbl_OEM, 10), selfSeek);
  EXPECT_EQ(find(MPFldTbl_IBM, 16), dic);
  EXPECT_EQ(find(MPFldTbl_OEM2, 16), dic);
  EXPECT_EQ(find(MPFldTbl_IBM, 17), verifyDic);
  EXPECT_EQ(find(MPFldTbl_OEM2, 17), verifyDic);
  EXPECT_EQ(rowOf(kMPUndefinedField),
            (Row{MP_EOT_e, "MP_EOT_e", 0xFF, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, "Undefined Mode Page Field"}));
}

// Vector equality compares these pointers, so the registry test demands the same arrays in the
// same order, not just equal rows.
const std::vector<const mpField_s*> kAll = {MPFldTbl_Common, MPFldTbl_C3,  MPFldTbl_SUN,  MPFldTbl_Hitachi_RAID,
                                            MPFldTbl_HP,     MPFldTbl_IBM, MPFldTbl_Dell, MPFldTbl_OEM2,
                                            MPFldTbl_OEM,    MPFldTbl_EMC};

TEST(MPFieldTables, EveryCodeIsDefinedAndNoStoreHoldsOneTwice) {
  std::set<ui32> codes;
  for (const mpField_s* table : kAll)
    for (const mpField_s* r = table; r->code != MP_EOT_e; ++r) {
      codes.insert(r->code);
      // A field of at most 32 bits fits the ui32 values used here, and msb is a bit number within
      // one byte.
      EXPECT_TRUE(r->bits >= 1 && r->bits <= 32 && r->msb <= 7) << r->name;
    }
  // With 201 different unsigned codes and 200 as the highest, the codes are exactly 0 to 200
  // without a gap. The tables have 204 rows; codes 10, 16 and 17 appear twice.
  EXPECT_EQ(codes.size(), 201u);
  EXPECT_EQ(*codes.rbegin(), 200u);
  // The tables a store can hold together: the common and page-C3h ones with one
  // customer family's.
  const std::vector<std::vector<const mpField_s*>> families = {
      {MPFldTbl_EMC},
      {MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_Dell},
      {MPFldTbl_OEM},
      {MPFldTbl_IBM},
      {MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_HP},
      {MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_Hitachi_RAID},
      {MPFldTbl_OEM, MPFldTbl_OEM2, MPFldTbl_SUN},
      {MPFldTbl_OEM, MPFldTbl_OEM2}};
  // The list is taken by value because the two shared tables are appended to it. MPFldTbl_IBM is
  // not grouped with MPFldTbl_OEM, with which it shares code 10, or with MPFldTbl_OEM2, with which
  // it shares 16 and 17.
  for (std::vector<const mpField_s*> tables : families) {
    tables.push_back(MPFldTbl_Common);
    tables.push_back(MPFldTbl_C3);
    // A multiset keeps repeated codes, so count() exposes a clash that a set would swallow.
    std::multiset<ui32> held;
    for (const mpField_s* table : tables)
      for (const mpField_s* r = table; r->code != MP_EOT_e; ++r) held.insert(r->code);
    for (ui32 code : held) EXPECT_EQ(held.count(code), 1u) << code;
  }
}

TEST(MPFieldTables, TheRegistryHoldsTheTablesInTheirOrder) {
  EXPECT_EQ(MPTblRegistry::tables(), kAll);
  EXPECT_STREQ(MPTblRegistry::FindName(MP0_SELF_SEEK_e, "none"), "Self Seek");
  // The lookup gives the label, which need not resemble the code's name.
  EXPECT_STREQ(MPTblRegistry::FindName(MP0_TAR_e, "none"), "DAR");
  EXPECT_STREQ(MPTblRegistry::FindName(MP38_Vs1_e, "none"), "Vs1");
}

using MetaStore = tbtest::TestBaseTest;

TEST_F(MetaStore, HoldsEachCodeOnceInCodeOrder) {
  CMPMetaStore store;
  EXPECT_TRUE(store.isEmpty());
  EXPECT_EQ(store.first(), nullptr);
  // The row is picked by position, so the assert after it pins the code before anything relies on
  // it. A row inserted earlier in the table would trip that assert.
  const mpField_s* wce = &MPFldTbl_Common[49];
  ASSERT_EQ(wce->code, MP8_WCE_e);
  // The three rows go in as codes 111, 0 and 181, out of order, so the walk below proves that the
  // store sorts them.
  EXPECT_TRUE(store.add(CMPField(wce)));
  EXPECT_TRUE(store.add(CMPField(&MPFldTbl_OEM[0])));
  EXPECT_TRUE(store.add(CMPField(&MPFldTbl_EMC[33])));
  // A second add of a held code is refused and reported, and the first entry stays.
  EXPECT_FALSE(store.add(CMPField(wce)));
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CMPMetaStoreImpl::insert(CMPField const &fld): Add duplicate CMPField object Write "
                                 "Cache Enable"),
                          "   TEST CODE TRACE FUNCTION -> CMPMetaStore::add()"));
  std::vector<ui32> order;
  for (const CMPField* f = store.first(); f != nullptr; f = store.next(f->code())) order.push_back(f->code());
  EXPECT_THAT(order, ElementsAre(MP0_PM_e, MP8_WCE_e, MP24_XOR_DELAY_e));
  // next() wants a code that the store holds. Code 62 is absent, so the result is null although
  // 111 and 181 would follow it.
  EXPECT_EQ(store.next(MP1_AWRE_e), nullptr);

  const CMPMetaStore copy(store);
  store.remove(MP8_WCE_e);
  EXPECT_NE(copy.find(MP8_WCE_e), nullptr);
  EXPECT_EQ(store.find(MP8_WCE_e), nullptr);
  EXPECT_STREQ(MPFieldName(copy, MP8_WCE_e), "Write Cache Enable");
  // The copy has no MP38_LA_e, and still no error is reported, unlike MPFieldName below, which
  // looks in the store and reports a miss.
  EXPECT_STREQ(fieldLabel(MP38_LA_e, copy, "none"), "LA");  // from the registry
  EXPECT_TRUE(takeLines().empty());
  EXPECT_STREQ(MPFieldName(store, MP8_WCE_e), "Invalid field code");
  EXPECT_THAT(takeLines(),
              ElementsAre(report("Mode Page field for code=0x6f not present in meta store"),
                          "   TEST CODE TRACE FUNCTION -> MPFieldName(CMPMetaStore const &meta, mpFieldCode_e const code)"));
}

TEST_F(MetaStore, FieldDescriptorsAndTheLastByteTheyTouch) {
  const CMPField undefined;
  EXPECT_EQ(undefined.code(), MP_EOT_e);
  EXPECT_STREQ(undefined.name(), "Undefined Mode Page Field");
  EXPECT_EQ(undefined.page(), 0xFF);
  EXPECT_EQ(undefined.sizeInBits(), 0u);
  // A null row pointer is replaced by the undefined row, so the getters still have a row to read.
  EXPECT_EQ(CMPField(nullptr).fieldPtr(), &kMPUndefinedField);
  struct Case {
    ui32 code;
    ui32 last;
  };
  // The last byte is byte + (7 - msb + bits - 1) / 8. For MP19_2_P1_e that is 78 + (4 + 31) / 8 =
  // 82; a single bit such as MP8_WCE_e ends in its own byte.
  for (const Case c : {Case{MP19_2_P1_e, 82}, Case{MP8_WCE_e, 2}, Case{MPC_END_BOUNDARY_e, 15},
                       Case{MP8_NON_CACHE_SEG_SIZE_e, 19}, Case{MPA_TST_e, 2}}) {
    const mpField_s* row = nullptr;
    for (const mpField_s* r = MPFldTbl_Common; r->code != MP_EOT_e; ++r)
      if (r->code == c.code) row = r;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(lastBEByteOffset(CMPField(row)), c.last) << row->name;
  }
  EXPECT_TRUE(takeLines().empty());
}

}  // namespace
