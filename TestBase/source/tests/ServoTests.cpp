// The servo helpers on the lab's platform drive (the factory servo command, as the
// diagnostic engine decodes it) and legacy drive (the CDBs F9h and F6h and the
// block sent from "W"), against hand-written tables; the values they read and
// write in the drive's servo memory, and a symbol the drive does not know.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TestBase/source/servo.h"
#include "TestBase/source/tests/FactoryLabFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tbtest::FactoryLabTest;
using Bytes = std::vector<ui8>;

// Word 1234h at 00021000h, symbol 7 at that address; both drives.
const char* const kServo = R"({"servo_ram": {"0x00021000": 4660}, "servo_symbols": {"7": 135168}})";

class Servo : public FactoryLabTest {
 protected:
  // Takes the first 16 bytes of the shared write buffer, which holds the block a legacy drive is
  // sent; read it before another helper reuses the buffer.
  Bytes block() const { return Bytes(wbuf.begin(), wbuf.begin() + 16); }

};

struct Case {
  const char* name;
  std::function<ui16()> call;
  std::vector<std::string> platformSent;
  std::vector<std::string> legacySent;
  Bytes legacyBlock;  // "W" after the call; empty: not looked at
};

// Targets of the reference parameters in the table's calls. They stand at namespace scope because
// the lambdas run after cases() has returned, when its locals are gone.
ui16 word = 0;
ui32 address = 0;

// Both forms carry the same numbers: address 00021000h is parm1=4096 (1000h) and parm3=2 on the
// platform drive, and the low-byte-first words 00 10 and 02 00 in the legacy block. Likewise
// command=513 is 0201h, the bytes 01 02 of the F6h CDB, and parm1=48879 is BEEFh, its EF BE.
std::vector<Case> cases() {
  // Sixteen zeros, unlike an empty vector, are compared: the symbol lookup must leave the start of
  // "W" zero.
  const Bytes none(16, 0);
  return {
      {"readServoRam", [] { return readServoRam(0x00021000, word); },
       {"14Fh flags=17 command=257 parm1=4096 parm3=2"},
       {"F9 00 00 00 00 00 00 10 00 00", "F6 11 00 00 00 00 00 00 00 00"},
       {1, 1, 0x00, 0x10, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"writeServoRam", [] { return writeServoRam(0x00021000, 0xBEEF); },
       {"14Fh flags=17 command=1 parm1=4096 parm3=2", "14Fh flags=16 command=513 parm1=48879 parm3=0"},
       {"F9 00 00 00 00 00 00 10 00 00", "F6 11 00 00 00 00 00 00 00 00", "F6 10 01 02 EF BE 00 00 00 00"},
       {1, 0, 0x00, 0x10, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sendServoControl", [] { return sendServoControl(0x12, 0x34); },
       {"14Fh flags=17 command=255 parm1=4660 parm3=0"},
       {"F9 00 00 00 00 00 00 10 00 00", "F6 11 00 00 00 00 00 00 00 00"},
       {0xFF, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"getServoSymbolAddress", [] { return getServoSymbolAddress(7, address); },
       {"14Fh flags=16 command=1281 parm1=7 parm3=0"},
       {"F6 10 01 05 07 00 00 00 00 00"},
       none},
      {"servoSeek", [] { return servoSeek(1, 3); }, {"133h cylinder=3 head=1"}, {"C9 01 00 03 D0 80"}, {}},
  };
}

// Each mark() follows attach(), so the comparison covers just the helper's own commands.
TEST_F(Servo, EachHelperSendsItsCommandsInBothForms) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    attach(kPlatform, tbtest::factoryLab(kServo, kServo));
    mark();
    EXPECT_EQ(c.call(), 0);
    EXPECT_THAT(sentSinceMark(), ElementsAreArray(c.platformSent));
    attach(kLegacy);
    mark();
    EXPECT_EQ(c.call(), 0);
    EXPECT_THAT(sentSinceMark(), ElementsAreArray(c.legacySent));
    // An empty table entry could never equal the 16 bytes of block(), hence the guard.
    if (!c.legacyBlock.empty()) {
      EXPECT_THAT(block(), ElementsAreArray(c.legacyBlock));
    }
    takeLog();
  }
}

TEST_F(Servo, ValuesGoThroughTheDrivesServoMemoryInBothForms) {
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    SCOPED_TRACE(drive);
    attach(drive, tbtest::factoryLab(kServo, kServo));
    ui16 value = 0;
    ui32 where = 0;
    EXPECT_EQ(getServoSymbolAddress(7, where), 0);
    EXPECT_EQ(where, 0x00021000u);
    EXPECT_EQ(readServoRam(0x00021000, value), 0);
    EXPECT_EQ(value, 0x1234);
    // Symbol 7 resolves to 00021000h, so this replaces the 1234h read just before.
    EXPECT_EQ(writeServoSymbol(7, 0xBEEF), 0);
    EXPECT_EQ(readServoSymbol(7, value), 0);
    EXPECT_EQ(value, 0xBEEF);
    // The next word, absent from the lab's memory, still reads 0: the write did not spill past its
    // two bytes.
    EXPECT_EQ(readServoRam(0x00021002, value), 0);
    EXPECT_EQ(value, 0);
  }
}

TEST_F(Servo, AnUnknownSymbolFailsAndNothingIsReadOrStored) {
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    SCOPED_TRACE(drive);
    attach(drive, tbtest::factoryLab(kServo, kServo));
    // Nonzero markers, so that a failing helper that stored even a zero would show.
    ui32 where = 0x55;
    ui16 value = 0x66;
    EXPECT_NE(getServoSymbolAddress(8, where), 0);
    EXPECT_EQ(where, 0x55u);
    EXPECT_NE(readServoSymbol(8, value), 0);
    EXPECT_EQ(value, 0x66);
    EXPECT_NE(writeServoSymbol(8, 1), 0);
    // The refused write must not have landed on the one known word, which still holds 1234h.
    EXPECT_EQ(readServoRam(0x00021000, value), 0);
    EXPECT_EQ(value, 0x1234);
  }
}

TEST_F(Servo, TheZapValueIsPlatformOnlyAndPercentagesBecomeServoUnits) {
  attach(kPlatform);
  mark();
  EXPECT_EQ(sendServoZapCommand(5), 0);
  EXPECT_THAT(sentSinceMark(), ElementsAre("14Fh flags=17 command=7169 parm1=5 parm3=0"));
  attach(kLegacy);
  mark();
  // Empties the log so that the refusal is the only line compared below.
  takeLog();
  EXPECT_EQ(sendServoZapCommand(5), 255);
  EXPECT_THAT(sentSinceMark(), ElementsAre());
  EXPECT_THAT(takeLines(), ElementsAre("FCmd::SendServoCommand does not support non-Platform drives."));
  EXPECT_EQ(percentToServoUnits(0), 0);
  EXPECT_EQ(percentToServoUnits(50), 2048);
  // The scale is 4096 units to 100 percent, and the fraction is dropped: 33 * 4096 / 100 = 1351.68
  // gives 1351, where rounding would give 1352.
  EXPECT_EQ(percentToServoUnits(33), 1351);  // 1351.68
  EXPECT_EQ(percentToServoUnits(100), 4096);
}

}  // namespace
