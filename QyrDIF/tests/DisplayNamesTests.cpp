/*
 * Pins the texts that the name lookups return for bridge kinds, ATA commands, transfer modes, SATA
 * speeds and bridge errors. The lookups are probed on known codes and on codes without a name of
 * their own, where a fixed fallback text must come back. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/DisplayNames.h"

namespace {

TEST(DisplayNames, EveryBridgeKind) {
  const char* expected[] = {"Unknown", "Unknown", "Root", "ATA Passthrough", "SCSI Passthrough", "ATA Native",
                            "Channel?", "SCSI Native", "Channel?", "Channel?", "SCSI Tarnwell", "SCSI Vokhal",
                            "Unknown", "SCSI Vendor", "SCSI Vendor", "SCSI LSI Fusion", "Unknown"};
  // The array index is the bridge code, so the order of the 17 entries matters.
  for (int code = 0; code <= 16; ++code) EXPECT_STREQ(BridgeApiName(code), expected[code]) << code;
  EXPECT_STREQ(BridgeApiName(-1), "Unknown");
}

TEST(DisplayNames, AtaCommands) {
  struct Case {
    std::uint8_t command;
    const char* name;
  };
  const Case cases[] = {{0x00, "NOP"},         {0x02, "UNKNOWN CMD"},        {0x25, "RDMA EXT"},
                        {0x5C, "PIO TRUSTED RECEIVE"}, {0x5E, "PIO TRUSTED SEND"}, {0x5F, "DMA TRUSTED SEND"},
                        {0xE7, "FLUSH CACHE"}, {0xEA, "FLUSH CACHE"},        {0xEC, "IDENTIFY"},
                        {0xF9, "SET MAX"},     {0xFF, "UNKNOWN CMD"},        {0x28, "UNKNOWN CMD"}};
  // The cast to int prints a failing command as a number; a uint8_t would be streamed as a
  // character.
  for (const Case& c : cases) EXPECT_STREQ(AtaCommandName(c.command), c.name) << int(c.command);
  // every byte has a name
  for (int b = 0; b < 256; ++b) EXPECT_NE(AtaCommandName(static_cast<std::uint8_t>(b)), nullptr);
}

TEST(DisplayNames, ModesAndSpeeds) {
  EXPECT_STREQ(PioModeName(4), "4");
  EXPECT_STREQ(PioModeName(5), "Unknown");
  EXPECT_STREQ(MwdmaModeName(2), "2");
  EXPECT_STREQ(MwdmaModeName(3), "Unknown");
  EXPECT_STREQ(UdmaModeName(6), "6");
  EXPECT_STREQ(UdmaModeName(7), "Unknown");
  // This is what -1 becomes as an unsigned value, so a range check done on a signed value would be
  // caught here.
  EXPECT_STREQ(UdmaModeName(0xFFFFFFFFu), "Unknown");
  EXPECT_STREQ(SataSpeedName(0), "150");
  EXPECT_STREQ(SataSpeedName(1), "300");
  EXPECT_STREQ(SataSpeedName(2), "Unknown");
}

TEST(DisplayNames, BridgeErrorTexts) {
  EXPECT_STREQ(QyrDIF::bridgeErrorText(0), "No error");
  EXPECT_STREQ(QyrDIF::bridgeErrorText(10), "Unimplemenmted bridge");
  EXPECT_STREQ(QyrDIF::bridgeErrorText(17), "Data flag and buffer mismatch");
  // 17 still has a text of its own; 18, 19 and the largest value share one.
  EXPECT_STREQ(QyrDIF::bridgeErrorText(18), "Fatal bridge error");
  EXPECT_STREQ(QyrDIF::bridgeErrorText(19), "Fatal bridge error");
  EXPECT_STREQ(QyrDIF::bridgeErrorText(0xFFFFFFFFu), "Fatal bridge error");
}

}  // namespace
