// The SCSI command builders' CDBs, row by row against bytes typed from the command
// set, and the values a field that must carry them whole refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestBase/source/Cmd.h"
#include "OpenPVN/tests/PvnTesterSupport.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using scsicmd::Cmd;

// One table row: args holds the values in the order the builder takes them, and cdb the exact
// bytes expected. The length of cdb is also the expected command size, so trailing zero bytes must
// be typed out.
struct Case {
  Cmd cmd;
  std::vector<std::uint32_t> args;
  std::vector<std::uint8_t> cdb;
};

// Comparing text makes a failed row print both CDBs in full, byte by byte, in the form they have
// in the table.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Two digits, a space and the terminating zero fill the four chars exactly.
  char piece[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", b);
    text += piece;
  }
  return text;
}

TEST(ScsiCommands, EveryRowLaysItsFieldsWhereTheCommandSetHasThem) {
  // Narrow fields take just the low bits of their argument. In the second Format row the leading 2
  // leaves its one-bit field 0, and 0x0F becomes 7 in a three-bit field, giving 0x07. Packed bytes
  // can be checked by hand: in the Read10 row 7 << 5 is 0xE0, and the two flags add 0x10 and 0x08,
  // which makes 0xF8.
  const std::vector<Case> cases = {
      {Cmd::Format, {1, 1, 1, 5, 0xAB, 0x1234, 1, 1}, {0x04, 0xFD, 0xAB, 0x12, 0x34, 0}},
      {Cmd::Format, {2, 0, 0, 0x0F, 0, 0, 0, 0}, {0x04, 0x07, 0, 0, 0, 0}},
      {Cmd::Inquiry, {1, 0xC3, 36}, {0x12, 0x01, 0xC3, 0, 36, 0}},
      {Cmd::LogSelect, {1, 1, 3, 0x0C0D}, {0x4C, 0x03, 0xC0, 0, 0, 0, 0, 0x0C, 0x0D, 0}},
      {Cmd::LogSense, {0, 1, 1, 0x2F, 0, 0x200}, {0x4D, 0x01, 0x6F, 0, 0, 0, 0, 0x02, 0x00, 0}},
      {Cmd::LogSense, {1, 0, 2, 0x3F, 0x0102, 0x0304}, {0x4D, 0x02, 0xBF, 0, 0, 0x01, 0x02, 0x03, 0x04, 0}},
      {Cmd::ModeSelect6, {1, 1, 0x18}, {0x15, 0x11, 0, 0, 0x18, 0}},
      {Cmd::ModeSelect10, {1, 0, 0x0120}, {0x55, 0x10, 0, 0, 0, 0, 0, 0x01, 0x20, 0}},
      {Cmd::ModeSense6, {1, 2, 0x08, 0xFF, 0x01}, {0x1A, 0x08, 0x88, 0x01, 0xFF, 0}},
      {Cmd::ModeSense10, {1, 3, 0x3F, 0x1000, 0xFF}, {0x5A, 0x08, 0xFF, 0xFF, 0, 0, 0, 0x10, 0x00, 0}},
      {Cmd::Read6, {0x12345, 0}, {0x08, 0x01, 0x23, 0x45, 0, 0}},
      {Cmd::Read6, {0x1FFFFF, 0xFF}, {0x08, 0x1F, 0xFF, 0xFF, 0xFF, 0}},
      {Cmd::Read10, {1, 1, 0x01020304, 0x0506, 7}, {0x28, 0xF8, 0x01, 0x02, 0x03, 0x04, 0, 0x05, 0x06, 0}},
      {Cmd::ReadCapacity, {0x0A0B0C0D, 1}, {0x25, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x01, 0}},
      {Cmd::ReadCapacity16, {0, 32, 0}, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}},
      {Cmd::ReadCapacity16, {0x11223344, 0x55667788, 1},
       {0x9E, 0x10, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x01, 0}},
      {Cmd::ReadDataBuffer, {2, 0x05, 0xFFFFFF, 0x010203}, {0x3C, 0x02, 0x05, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0}},
      {Cmd::ReadDefectData10, {1, 1, 5, 0xFFFF}, {0x37, 0, 0x1D, 0, 0, 0, 0, 0xFF, 0xFF, 0}},
      {Cmd::ReadDefectData12, {1, 0, 4, 0x00010000}, {0xB7, 0x14, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0}},
      {Cmd::ReadLong, {1, 0x10, 0x0208}, {0x3E, 0x02, 0, 0, 0, 0x10, 0, 0x02, 0x08, 0}},
      {Cmd::ReassignBlocks, {}, {0x07, 0, 0, 0, 0, 0}},
      {Cmd::ReceiveDiagnostic, {1, 0x90, 0x0C}, {0x1C, 0x01, 0x90, 0x00, 0x0C, 0}},
      {Cmd::Release6, {5, 2, 0, 7}, {0x17, 0x14, 0x07, 0, 0, 0}},
      {Cmd::Release6, {0, 0x0F, 9, 0}, {0x17, 0x0F, 0, 0, 0, 0}},
      {Cmd::RequestSense, {252}, {0x03, 0, 0, 0, 252, 0}},
      {Cmd::Reserve6, {1, 3, 1, 0x22, 0x0304}, {0x16, 0x17, 0x22, 0x03, 0x04, 0}},
      {Cmd::RezeroUnit, {}, {0x01, 0, 0, 0, 0, 0}},
      {Cmd::Seek6, {0x1ABCDE}, {0x0B, 0x1A, 0xBC, 0xDE, 0, 0}},
      {Cmd::Seek10, {0xDEADBEEF}, {0x2B, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}},
      {Cmd::SendDiagnostic, {6, 1, 1, 1, 1, 0x0E}, {0x1D, 0xD7, 0, 0x00, 0x0E, 0}},
      {Cmd::StartStopUnit, {1, 1}, {0x1B, 0x01, 0, 0, 0x01, 0}},
      {Cmd::SynchronizeCache, {1, 0x100, 8}, {0x35, 0x02, 0, 0, 0x01, 0x00, 0, 0, 0x08, 0}},
      {Cmd::Tur, {}, {0, 0, 0, 0, 0, 0}},
      {Cmd::Verify10, {1, 1, 0x20, 4, 7}, {0x2F, 0xF2, 0, 0, 0, 0x20, 0, 0, 0x04, 0}},
      {Cmd::Write6, {0x1F0001, 1}, {0x0A, 0x1F, 0x00, 0x01, 0x01, 0}},
      {Cmd::Write10, {0, 1, 0x40, 2, 1}, {0x2A, 0x28, 0, 0, 0, 0x40, 0, 0, 0x02, 0}},
      {Cmd::WriteAndVerify, {1, 1, 0x40, 2, 0}, {0x2E, 0x12, 0, 0, 0, 0x40, 0, 0, 0x02, 0}},
      {Cmd::WriteDataBuffer, {5, 0, 0x1000, 0x8000}, {0x3B, 0x05, 0, 0x00, 0x10, 0x00, 0x00, 0x80, 0x00, 0}},
      {Cmd::WriteLong, {0x77, 0x0204}, {0x3F, 0, 0, 0, 0, 0x77, 0, 0x02, 0x04, 0}},
      {Cmd::WriteSame, {0x1000, 0x10, 2}, {0x41, 0x40, 0, 0, 0x10, 0x00, 0, 0, 0x10, 0}},
  };
  for (const Case& c : cases) {
    const scsicmd::Built built = scsicmd::buildCdb(c.cmd, c.args);
    // A null refused means that every value fitted. The test stops at the first refusal, since
    // there is then no finished CDB to compare.
    ASSERT_EQ(built.refused, nullptr) << scsicmd::command(c.cmd).name;
    EXPECT_EQ(scsicmd::command(c.cmd).size, c.cdb.size()) << scsicmd::command(c.cmd).name;
    // The result is cut to the row's length before the comparison, so bytes beyond it are not
    // looked at. The size check above is what catches a row of the wrong length.
    const std::vector<std::uint8_t> actual(built.cdb.begin(), built.cdb.begin() + c.cdb.size());
    EXPECT_EQ(hex(actual), hex(c.cdb)) << scsicmd::command(c.cmd).name;
  }
}

TEST(ScsiCommands, TheThirtyTwoByteCommandsShareTheVariableLengthLayout) {
  // These commands differ in the service action and in byte 10; the rest of the layout is common,
  // so the expected bytes are computed instead of typed. Byte 10 packs the first arguments: 5 << 5
  // is 0xA0, and two flags add 0x10 and 0x08 for Read32 and Write32, or 0x10 and 0x02 for the
  // verifying pair. WriteSame32 takes no such flags and stays at 0xA0.
  struct Long {
    Cmd cmd;
    std::uint8_t service;
    std::vector<std::uint32_t> args;
    std::uint8_t byte10;
  };
  const std::vector<Long> cases = {
      {Cmd::Read32, 0x09, {5, 1, 1, 0x01020304, 0x05060708, 0x090A, 0x0B0C, 0x0D0E0F10}, 0xB8},
      {Cmd::Verify32, 0x0A, {5, 1, 1, 0x01020304, 0x05060708, 0x090A, 0x0B0C, 0x0D0E0F10}, 0xB2},
      {Cmd::Write32, 0x0B, {5, 1, 1, 0x01020304, 0x05060708, 0x090A, 0x0B0C, 0x0D0E0F10}, 0xB8},
      {Cmd::WriteAndVerify32, 0x0C, {5, 1, 1, 0x01020304, 0x05060708, 0x090A, 0x0B0C, 0x0D0E0F10}, 0xB2},
      {Cmd::WriteSame32, 0x0D, {5, 0x01020304, 0x05060708, 0x090A, 0x0B0C, 0x0D0E0F10}, 0xA0},
  };
  for (const Long& c : cases) {
    std::vector<std::uint8_t> expected(32, 0);
    // 0x7F is the variable-length operation code. Byte 7 counts the bytes that follow the first
    // eight, 32 - 8 = 24 = 0x18, and the service action ends in byte 9.
    expected[0] = 0x7F;
    expected[7] = 0x18;
    expected[9] = c.service;
    expected[10] = c.byte10;
    // The arguments are chosen so that bytes 16 to 31 simply count from 1 to 16. A field that is
    // misplaced or in the wrong byte order breaks the sequence at a visible point.
    for (std::uint8_t i = 0; i < 16; ++i) expected[16 + i] = static_cast<std::uint8_t>(i + 1);
    const scsicmd::Built built = scsicmd::buildCdb(c.cmd, c.args);
    EXPECT_EQ(hex({built.cdb.begin(), built.cdb.end()}), hex(expected)) << scsicmd::command(c.cmd).name;
  }
}

TEST(ScsiCommands, AValueItsFieldCannotCarryIsRefusedNotCut) {
  struct Refusal {
    Cmd cmd;
    std::vector<std::uint32_t> args;
    const char* field;
  };
  // The limits are 2^21 for the six-byte commands' lba, 2^24 for the three-byte fields and 2^16
  // for the two-byte one. Apart from 0xFFFFFFFF, each refused value is the first that does not
  // fit: 0x1FFFFF still passes in the Read6 row above, and 0x200000 is refused here.
  const std::vector<Refusal> cases = {
      {Cmd::Read6, {0x200000, 1}, "lba"},
      {Cmd::Write6, {0xFFFFFFFF, 1}, "lba"},
      {Cmd::Seek6, {0x200000}, "lba"},
      {Cmd::ReadDataBuffer, {2, 0, 0x1000000, 1}, "buffer_offset"},
      {Cmd::ReadDataBuffer, {2, 0, 0, 0x1000000}, "allocation_length"},
      {Cmd::WriteDataBuffer, {5, 0, 0, 0x1000000}, "byte_transfer_length"},
      {Cmd::ReadDefectData10, {1, 1, 5, 0x10000}, "allocation_length"},
  };
  for (const Refusal& c : cases) {
    const scsicmd::Built built = scsicmd::buildCdb(c.cmd, c.args);
    // refused points at the field that could not carry its value. The next line reads through it,
    // so a null must end the test here.
    ASSERT_NE(built.refused, nullptr) << scsicmd::command(c.cmd).name;
    EXPECT_EQ(built.refused->name, c.field) << scsicmd::command(c.cmd).name;
  }
}

class ScsiCommandIssue : public tbtest::TestBaseTest {};

TEST_F(ScsiCommandIssue, ARefusedValueIsAnExplicitErrorAndNothingIsSent) {
  // A pointer that is not zero makes a reset visible. A refused command must leave it alone,
  // although the sent form would move it.
  info().rd_ptr = 100;
  EXPECT_EQ(drRead6(0x200000, 1), 255);
  EXPECT_EQ(info().rd_ptr, 100u);
  EXPECT_EQ(info().LastCDBLen, 0u);
  const std::vector<std::string> lines = takeLines();
  ASSERT_FALSE(lines.empty());
  // The message gives the call, the field, the value in hex and the field's width, so a script's
  // log is enough to find the bad argument.
  EXPECT_EQ(lines.back(),
            "!-EXPLICIT ERROR-! drRead6() lba 0x200000 does not fit its 21-bit CDB field, command not sent");
}

}  // namespace

namespace {

class ScsiCommandSent : public pvntest::PvnTesterTest {};

TEST_F(ScsiCommandSent, ReadCapacity16ArmsTheDataLengthAndThe32ByteReadIsNotSent) {
  EXPECT_EQ(drReadCapacity16(0, 32, 0), 0);
  ASSERT_EQ(tester->sent.size(), 1u);
  EXPECT_EQ(tester->sent[0], (std::vector<std::uint8_t>{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}));
  // The allocation length, 32, becomes the length of the data buffer, which begins at the start of
  // the read buffer.
  EXPECT_EQ(tester->buffers[0].size(), 32u);
  EXPECT_EQ(tester->buffers[0].data(), rbuf.data());

  EXPECT_EQ(drRead32(0, 0, 0, 0, 0, 0, 0, 1), 255);
  // The count is still 1 from the first command, so the 255 above came back without anything
  // reaching the tester.
  EXPECT_EQ(tester->sent.size(), 1u);
}

TEST_F(ScsiCommandSent, OnlyTheResettingFormsOfTheDataCommandsMoveTheDmaPointers) {
  // Two different offsets, neither of them zero, show which pointer a command used and whether it
  // went back to the start.
  info->rd_ptr = 512;
  info->wrt_ptr = 1024;
  EXPECT_EQ(drTur(), 0);
  EXPECT_EQ(drSeek10(7), 0);
  EXPECT_EQ(drStartStopUnit(0, 1), 0);
  EXPECT_EQ(drInquiryNoReset(0, 0, 36), 0);
  // The inquiry's data go to offset 512, which also proves that the three commands without data
  // before it left the read pointer where it was.
  EXPECT_EQ(tester->buffers.back().data(), rbuf.data() + 512);
  EXPECT_EQ(info->wrt_ptr, 1024u);
  EXPECT_EQ(drInquiry(0, 0, 36), 0);
  EXPECT_EQ(tester->buffers.back().data(), rbuf.data());
  // A resetting read moves the read pointer alone; the write pointer waits for a command that
  // sends data, such as the mode select below.
  EXPECT_EQ(info->wrt_ptr, 1024u);
  EXPECT_EQ(drModeSelect6(1, 0, 12), 0);
  EXPECT_EQ(tester->buffers.back().data(), wbuf.data());
  EXPECT_EQ(tester->sent.size(), 6u);
  // Entries are kept in the order sent, so index 1 is the seek, with 7 in the last byte of its
  // address.
  EXPECT_EQ(tester->sent[1], (std::vector<std::uint8_t>{0x2B, 0, 0, 0, 0, 7, 0, 0, 0, 0}));
}

}  // namespace
