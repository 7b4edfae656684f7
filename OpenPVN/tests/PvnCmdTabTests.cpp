/*
 * Checks the opcode table that tells the command code how to treat a CDB: the direction, the
 * transfer length and the LBA belonging to each opcode. Plain table tests read rows directly and
 * call their length functions with hand-made CDBs and parameter headers. The fixture-based tests
 * go through get_cmdtab_entry(), which takes the table from the test information, and then check
 * the LBA and the reports written when a command has none. Length functions hand back an error
 * message for the caller, whereas LBA functions may write a report themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "OpenPVN/tests/PvnTestSupport.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The byte-wide opcode is the index itself, so a row's position in the table is its meaning and
// rows cannot be reordered.
const CmdTabEntry& row(std::uint8_t opcode) { return OpenPVN::kCmdTab[opcode]; }

TEST(PvnCmdTab, OneRowPerOpcode) {
  const auto unsupported = std::count_if(OpenPVN::kCmdTab.begin(), OpenPVN::kCmdTab.end(), [](const CmdTabEntry& e) {
    return std::strcmp(e.name, "UNSUPPORTED COMMAND") == 0;
  });
  // Together with the 47 supported rows below this makes 255. Opcode 0x53, which has a name but is
  // not supported, completes the 256.
  EXPECT_EQ(unsupported, 208);
  const auto supported =
      std::count_if(OpenPVN::kCmdTab.begin(), OpenPVN::kCmdTab.end(), [](const CmdTabEntry& e) { return e.supported; });
  EXPECT_EQ(supported, 47);
  EXPECT_EQ(row(0x53).supported, 0);
  EXPECT_STREQ(row(0x53).name, "XDWRITEREAD");
  EXPECT_STREQ(row(0x12).name, "INQURY");
  EXPECT_EQ(row(0x12).direction, CMD_DIR_IN);
  EXPECT_EQ(row(0x03).direction, CMD_DIR_SENSE);
  EXPECT_EQ(row(0x2F).direction, CMD_DIR_OUT);
  EXPECT_EQ(row(0xA0).cdb_size, 12);
  // A command without data may have no length function, so callers must test for null before the
  // call. The LBA function exists in every row and can be called without a test.
  EXPECT_EQ(row(0x00).length_fn, nullptr);
  for (const CmdTabEntry& entry : OpenPVN::kCmdTab) EXPECT_NE(entry.lba_fn, nullptr);
  // SEEK moves no data, (6) as (10).
  EXPECT_EQ(row(0x0B).direction, CMD_DIR_NONE);
  EXPECT_EQ(row(0x2B).direction, CMD_DIR_NONE);
}

struct LengthCase {
  const char* name;
  std::vector<std::uint8_t> cdb;  // padded to 16 bytes
  std::uint32_t blksz;
  // When empty, the length function gets a null pointer and size 0, as if no parameter data were
  // at hand.
  std::vector<std::uint8_t> params;  // empty: none
  std::uint32_t length;
  // When set, the call must fail with this text, and the length field of the case is not compared.
  const char* message;  // null: succeeds
};

TEST(PvnCmdTab, TransferLengthsFromTheCdbAndTheParameterHeader) {
  const char* kShort = "READ BUFFER DMA PTR too close to end of buffer for FORMAT short parameter header";
  const char* kLong = "READ BUFFER DMA PTR too close to end of buffer for FORMAT long parameter header";
  const char* kDefects = "READ BUFFER DMA PTR too close to end of buffer for REASSIGN BLOCKS defect list header";
  // Worked values: READ 6 with count 0 means 256 blocks, 256 * 512 = 131072. A FORMAT long header
  // adds its own 8 bytes to the list length, 8 + 0x100 = 0x108. The short REASSIGN list uses the
  // last two header bytes, so 00 01 00 00 gives 0 + 4 = 4, while the long form reads all four.
  // Results that do not fit 32 bits stay at 0xFFFFFFFF instead of wrapping to a small length.
  const LengthCase cases[] = {
      {"READ 6 of 256 blocks", {0x08, 0, 0, 0, 0}, 512, {}, 131072, nullptr},
      {"WRITE 6 of 5 blocks", {0x0A, 0, 0, 0, 5}, 4096, {}, 20480, nullptr},
      {"SEEK 6", {0x0B, 0, 0, 0, 1}, 512, {}, 512, nullptr},
      {"READ 10", {0x28, 0, 0, 0, 0, 0, 0, 0x01, 0x02}, 512, {}, 0x102 * 512, nullptr},
      {"READ 10 too large", {0x28, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 0x10000000, {}, 0xFFFFFFFF, nullptr},
      {"VERIFY with BYTCHK", {0x2F, 0x02, 0, 0, 0, 0, 0, 0, 8}, 512, {}, 4096, nullptr},
      {"VERIFY without", {0x2F, 0x00, 0, 0, 0, 0, 0, 0, 8}, 512, {}, 0, nullptr},
      {"REQUEST SENSE", {0x03, 0, 0, 0, 252}, 512, {}, 252, nullptr},
      {"RECEIVE DIAGNOSTIC", {0x1C, 1, 0, 0x12, 0x34}, 512, {}, 0x1234, nullptr},
      {"CHANGE DEFINITION", {0x40, 0, 0, 0, 0, 0, 0, 0, 0x24}, 512, {}, 0x24, nullptr},
      {"READ BUFFER", {0x3C, 2, 0, 0, 0, 0, 0x01, 0x23, 0x45}, 512, {}, 0x12345, nullptr},
      {"REPORT LUNS", {0xA0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04}, 512, {}, 0x01020304, nullptr},
      {"SEND VTRP PACKET", {0xE0, 0, 0, 0x02, 0x00}, 512, {}, 0x200, nullptr},
      {"READ CAPACITY", {0x25}, 512, {}, 8, nullptr},
      {"WRITE SAME", {0x41}, 520, {}, 520, nullptr},
      {"FORMAT short header", {0x04, 0x10}, 512, {0, 0, 0, 8}, 12, nullptr},
      {"FORMAT short header cut", {0x04, 0x10}, 512, {0, 0, 0}, 0, kShort},
      {"FORMAT short header missing", {0x04, 0x10}, 512, {}, 0, kShort},
      {"FORMAT long header", {0x04, 0x30}, 512, {0, 0, 0, 0, 0, 0, 1, 0}, 0x108, nullptr},
      {"FORMAT long header cut", {0x04, 0x30}, 512, {0, 0, 0, 0, 0, 0, 1}, 0, kLong},
      {"FORMAT long header too large", {0x04, 0x30}, 512, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC}, 0xFFFFFFFF, nullptr},
      {"FORMAT without data", {0x04, 0x00}, 512, {}, 0, nullptr},
      {"FORMAT with CMPLST only", {0x04, 0x20}, 512, {}, 0, nullptr},
      {"REASSIGN long list", {0x07, 0x01}, 512, {0, 1, 0, 0}, 0x10004, nullptr},
      {"REASSIGN short list", {0x07, 0x00}, 512, {0, 1, 0, 0}, 4, nullptr},
      {"REASSIGN short list of 2", {0x07, 0x00}, 512, {0, 0, 0, 8}, 12, nullptr},
      {"REASSIGN header cut", {0x07, 0x00}, 512, {0, 0, 0}, 0, kDefects},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> cdb = c.cdb;
    // Zero-fills the rest, so a case lists just the leading bytes that matter and a length
    // function can still read every field of its CDB.
    cdb.resize(32);
    const CmdTabEntry& entry = row(cdb[0]);
    // Stops before the call below, since rows such as opcode 0x00 have a null pointer here.
    ASSERT_NE(entry.length_fn, nullptr);
    std::uint32_t length = 0;
    const char* message = nullptr;
    const bool ok = entry.length_fn(cdb.data(), c.blksz, c.params.empty() ? nullptr : c.params.data(),
                                    static_cast<std::uint32_t>(c.params.size()), length, message);
    if (c.message == nullptr) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(length, c.length);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_STREQ(message, c.message);
    }
  }
}

class PvnCmdTabReports : public pvntest::PvnTest {
 protected:
  // Returns whether the command has an LBA to use. The entry is dereferenced unchecked, so
  // info->cmdtab must be set when this helper runs.
  bool lbaOf(std::initializer_list<std::uint8_t> bytes, std::uint32_t& lba) {
    std::uint8_t cdb[32] = {};
    std::copy(bytes.begin(), bytes.end(), cdb);
    const CmdTabEntry* entry = get_cmdtab_entry(cdb, *info);
    return entry->lba_fn(cdb, lba);
  }
};

TEST_F(PvnCmdTabReports, LbasOfTheReadsAndWrites) {
  std::uint32_t lba = 0;
  // READ 6 keeps the top bits of its LBA in the low five bits of byte 1. The set upper three bits
  // of 0xFF must be masked off, leaving 5 + 16 = 21 bits.
  EXPECT_TRUE(lbaOf({0x08, 0xFF, 0xFF, 0xFF, 1}, lba));
  EXPECT_EQ(lba, 0x1FFFFFu);  // 21 bits
  EXPECT_TRUE(lbaOf({0x0A, 0x01, 0x23, 0x45}, lba));
  EXPECT_EQ(lba, 0x12345u);
  EXPECT_TRUE(lbaOf({0x2A, 0, 0x12, 0x34, 0x56, 0x78}, lba));
  EXPECT_EQ(lba, 0x12345678u);
  EXPECT_FALSE(lbaOf({0x41, 0x02}, lba));  // WRITE SAME with LBDATA: no pattern, no report
  EXPECT_THAT(takePieces(), IsEmpty());
}

TEST_F(PvnCmdTabReports, PatternsOnCommandsWithoutAnLbaAreReported) {
  std::uint32_t lba = 0;
  // Byte 1 is 0x04 here and 0x02 in the silent case of the previous test, so the two flags must be
  // told apart. The number given to stampAfter is the length of the text before the stamp, 41 and
  // 36 characters.
  EXPECT_FALSE(lbaOf({0x41, 0x04, 1, 2, 3, 4, 5, 6, 7, 8}, lba));
  EXPECT_THAT(takePieces(),
              ElementsAreArray(pvntest::concat({pvntest::logicReport("CDB 41 04 01 02 03 04 05 06 07 08"),
                                                {"\n", "  WRITE SAME for LBA based xfer mode with",
                                                 pvntest::stampAfter(41)},
                                                {"\n", "  invalid PBDATA and LBDATA settings", pvntest::stampAfter(36)}})));
  // INQUIRY carries no LBA, yet its row still has a function, whose task is to report the misuse.
  // It prints 16 CDB bytes although the command itself is shorter.
  EXPECT_FALSE(lbaOf({0x12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, lba));
  EXPECT_THAT(takePieces(),
              ElementsAreArray(pvntest::concat(
                  {pvntest::logicReport("CDB 12 01 02 03 04 05 06 0708 09 0a 0b 0c 0d 0e 0f"),
                   {"\n", "  Command sent with LBA based xfer mode enabled", pvntest::stampAfter(47)}})));
}

TEST_F(PvnCmdTabReports, EntriesComeFromTheTestInformationsTable) {
  const std::uint8_t cdb[16] = {0x28};
  // Compares addresses, not contents: the caller gets the table's own row and no copy.
  EXPECT_EQ(get_cmdtab_entry(cdb, *info), &OpenPVN::kCmdTab[0x28]);
  // Without a table the lookup reports and returns null, so callers have to test the pointer
  // before using the row.
  info->cmdtab = nullptr;
  EXPECT_EQ(get_cmdtab_entry(cdb, *info), nullptr);
  EXPECT_THAT(takePieces(),
              ElementsAreArray(pvntest::logicReport("get_cmdtab_entry() received t_inf with NULL cmdtab pointer")));
}

}  // namespace
