// The ATA error line and the default texts of the ATA plug-in base.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ctime>

#include "PlugIns/disk/CAtaBasePlugIn.h"

namespace {

// Only the clock fields are set and the rest stay zero, which is enough because the expected lines
// print the time of day alone, as 10:15:00.
std::tm quarterPastTen() {
  std::tm time{};
  time.tm_hour = 10;
  time.tm_min = 15;
  time.tm_sec = 0;
  return time;
}

}  // namespace

// The returned bytes show up in the line as status, error, then the LBA from its low byte up: 34
// 12 00 reads back as 001234. An error count of 1 puts the column header in front of the row; the
// later count of 3 gives the bare row.
TEST(AtaErrorLine, TheTwoExamplesByteForByte) {
  // A first READ DMA EXT failing with UNC at LBA 1234h on device 0.
  std::array<std::uint8_t, 16> sent{0x25};
  std::array<std::uint8_t, 16> returned{0x51, 0x40, 0x34, 0x12, 0x00, 0x40};
  EXPECT_EQ(CAtaBasePlugIn::errorLine(27, sent, returned, QyrDIF::TFR48, 1, 0, quarterPastTen()),
            "\nCount   Error             Dev  Command         Type   Time     Cmd Sta Err LBA\n"
            "1       UNCORR DATA       0    RDMA EXT        TFR48  10:15:00 25  51  40  000000001234\n");
  // The third error: a 28-bit time-out of READ DMA on device 1, no header.
  sent = {0xC8};
  // In the 28-bit form the LBA has seven digits. The low half of the last byte, E0, supplies the
  // leading 0, and 01 02 03 follow from the high byte down, giving 0010203.
  returned = {0xD0, 0x00, 0x03, 0x02, 0x01, 0xE0};
  EXPECT_EQ(CAtaBasePlugIn::errorLine(10, sent, returned, QyrDIF::TFR28, 3, 1, quarterPastTen()),
            "3       COMMAND TIMEOUT   1    RDMA RETRY      TFR28  10:15:00 C8  D0  00  0010203\n");
  // A code the table has no name for.
  EXPECT_EQ(CAtaBasePlugIn::errorLine(12, sent, returned, QyrDIF::TFR28, 1, 0, quarterPastTen()),
            "ATA error not recognized by ZKV.  Contact developer for assistance.\n");
  // Long names push the rest to the right; an unknown form is UNK with 12 digits.
  EXPECT_EQ(CAtaBasePlugIn::errorLine(32, sent, returned, 7, 12345678, 100, quarterPastTen()),
            "12345678 DEVICE NOT READY  100  RDMA RETRY      UNK    10:15:00 C8  D0  00  000000010203\n");
}

// Texts are compared whole, including the final newline that each one carries.
TEST(AtaErrorLine, DefaultTexts) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "No error.  This path should not have been called.  Contact the developer of ZKV for assistance.\n"},
      {1, "ERROR!  Invalid driver handle response from OS.  Contact the developer of ZKV for assistance.\n"},
      {2, "ERROR!  Invalid parameter response from OS.  Contact the developer of ZKV for assistance.\n"},
      {3, "ERROR!  Driver version mismatch!\n"},
      {4, "ERROR!  Data Buffer too small for transfer.  Transfer aborted.\n"},
      {6, "ERROR!  Inconsistent data length requested.\nTypically caused by passing a non-NULL buffer with a zero "
          "length, or vice versa.\n"},
      {7, "ERROR!  Invalid (probably zero) timeout value!\n"},
      {8, "ERROR!  ZKV Could not allocate enough memory for command.  Contact the developer of ZKV for assistance.\n"},
      {9, "ATA Error:\n"},
      {13, "ERROR!  Invalid protocol requested!\n"},
      {15, "ERROR!  Command Aborted.\n"},
      {16, "ERROR!  Unexpected hot plug event.\n"},
      {17, "ERROR!  Attempted to send ATA command to non-ATA device.  Contact the developer of ZKV for assistance.\n"},
      {18, "ERROR!  Command canceled before completion!\n"},
      {19, "ERROR!  Command Not supported.  Contact the developer of ZKV for assistance.\n"},
      {41, "ERROR!  OS rejected request.\n"},
  };
  for (const Case& c : cases) EXPECT_STREQ(CAtaBasePlugIn::defaultText(c.code), c.text) << c.code;
  // These codes lie between and beyond the ones listed above and share a single fallback text.
  // Code 12 has no name in the error line either.
  for (std::uint32_t code : {5u, 11u, 12u, 14u, 34u, 40u, 42u, 1000u})
    EXPECT_STREQ(CAtaBasePlugIn::defaultText(code),
                 "ERROR!  Unknown error.  Contact the developer of ZKV for assistance.\n")
        << code;
}

// Spot checks of the command ids on each refresh kind, then rules that must hold for the whole
// registered table.
TEST(AtaPlugIn, RefreshKindsAndTheRegisteredRows) {
  EXPECT_EQ(CAtaBasePlugIn::refreshKindOf(39), 1);
  EXPECT_EQ(CAtaBasePlugIn::refreshKindOf(20), 3);
  EXPECT_EQ(CAtaBasePlugIn::refreshKindOf(38), 3);
  EXPECT_EQ(CAtaBasePlugIn::refreshKindOf(63), 3);
  EXPECT_EQ(CAtaBasePlugIn::refreshKindOf(33), 2);
  EXPECT_EQ(CAtaBasePlugIn::refreshKindOf(5), 2);
  const auto rows = CAtaBasePlugIn::ataCommandRows();
  ASSERT_EQ(rows.size(), 66u);
  for (const auto& row : rows) {
    const std::uint32_t id = row.descriptor.id;
    // Ids 16 to 81 span exactly 66 values, the number of rows asserted above, so a new command
    // must move both the bound and the count.
    EXPECT_GE(id, 16u);
    EXPECT_LE(id, 81u);
    // Fourteen ids, 20 to 31 with 33 and 34, may be called with no arguments at all. The others
    // carry -1, the same value registerTable gives hand-written rows.
    const bool shortened = (id >= 20 && id <= 31) || id == 33 || id == 34;
    EXPECT_EQ(row.descriptor.requiredArguments, shortened ? 0 : -1) << row.key;
  }
  EXPECT_EQ(CAtaBasePlugIn::ataConstantRows().size(), 77u);
}
