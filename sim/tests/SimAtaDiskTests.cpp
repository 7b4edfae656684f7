// The simulated ATA disk, driven by ATA commands as a host sends them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/IoClock.h"
#include "platform/VendorSettings.h"
#include "sim/SimAtaDisk.h"

using namespace sim;
using namespace sim::ata_reg;

namespace {

// Builds a described drive, wraps it in a simulated disk and sends it register blocks, then checks
// the returned registers, the transferred bytes, the drive's log and its clock. The tests share a
// few helpers: one fills in a plain drive that a test may alter before the disk is built, one
// turns short calls into full commands, and the rest judge the answers. A test's commands share
// one data buffer and one disk, so their order matters: a later check often rests on the mode,
// password, log or power state that an earlier command left behind.
LabDrive ataDrive(std::uint64_t blocks = 100000) {
  LabDrive drive;
  drive.type = DriveType::Ata;
  drive.key = "test/0";
  drive.product = "SIM ATA DISK";
  drive.serial = "SER42";
  drive.revision = "REV1";
  drive.fullFwVersion = "REV1-FULL";
  drive.blocks = blocks;
  drive.eccBytes = 8;  // the lab's default for ata drives
  return drive;
}

// Holds the disk by reference, so the disk must outlive it. The buffer serves both directions: a
// data-in command overwrites what a test prepared, and bytes past the current transfer keep their
// old contents.
struct Host {
  SimAtaDisk& disk;
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(65536, 0);

  // The register block runs command, features, LBA low, mid and high, device, the three upper LBA
  // bytes, upper features, count. Registers left out at the end are zero. The direction defaults
  // to in, so a DMA write must pass false.
  AtaAnswer run(AtaRegisterBlock r, AtaProtocol protocol, bool extend = false, std::size_t bytes = 0,
                std::uint32_t timeoutMs = 15000, bool dmaIn = true) {
    AtaCommand command;
    command.registers = r;
    command.protocol = protocol;
    command.extend = extend;
    command.dmaIn = dmaIn;
    // The disk sees just this many bytes of the buffer, so the length must match the command's
    // transfer and may not exceed 65536.
    command.data = std::span(data).first(bytes);
    command.timeoutMs = timeoutMs;
    return disk.execute(command);
  }
  AtaAnswer nonData(std::uint8_t command, std::uint8_t features = 0, std::uint8_t count = 0, std::uint8_t lbaLow = 0,
                    std::uint8_t lbaMid = 0, std::uint8_t lbaHigh = 0) {
    return run({command, features, lbaLow, lbaMid, lbaHigh, 0x40, 0, 0, 0, 0, count}, AtaProtocol::NonData);
  }
  // LBA mid 4Fh and high C2h are the signature SMART commands must carry. The length follows the
  // count: 3 pages give 1536 bytes, while a non-data subcommand gets no buffer although its count
  // stays 1.
  AtaAnswer smart(std::uint8_t feature, AtaProtocol protocol, std::uint8_t lbaLow = 0, std::uint8_t count = 1) {
    return run({0xB0, feature, lbaLow, 0x4F, 0xC2, 0x40, 0, 0, 0, 0, count}, protocol, false,
               protocol == AtaProtocol::NonData ? 0 : 512u * count);
  }
  AtaAnswer pioOut(std::uint8_t command, std::size_t bytes = 512) {
    return run({command, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, bytes);
  }
  AtaAnswer identify() { return run({0xEC, 0, 0, 0, 0, 0xA0, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, false, 512); }
  // ATA words come low byte first: bytes 3Fh, 10h read as 103Fh.
  std::uint16_t word(std::size_t w) const { return static_cast<std::uint16_t>(data[2 * w] | data[2 * w + 1] << 8); }
};

// Adds the first 512 bytes modulo 256. A page whose last byte is its checksum adds up to zero; the
// caller's vector must hold at least one full page.
std::uint8_t sum512(const std::vector<std::uint8_t>& data) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  return sum;
}

// Status 50h is ready and seek complete with no error bit. The delivery is checked first, since
// the registers say something about the command just when the drive answered.
bool ok(const AtaAnswer& a) {
  return a.delivery == AtaAnswer::Delivery::Answered && a.registers[kStatus] == 0x50 && a.registers[kError] == 0;
}
// Status 51h is 50h with the error bit set, and error 04h is the abort bit alone, so an IDNF or an
// uncorrectable error does not pass as an abort.
bool abrt(const AtaAnswer& a) {
  return a.delivery == AtaAnswer::Delivery::Answered && a.registers[kStatus] == 0x51 && a.registers[kError] == 0x04;
}

}  // namespace

TEST(SimAtaDisk, IdentifyLaysOutTheDriveAsTheStandardDoes) {
  // More sectors than 28 bits can address, so the 28-bit and the 48-bit capacity fields must
  // differ.
  LabDrive drive = ataDrive(0x12345678);
  drive.modes.maxPio = 3;
  drive.modes.maxUdma = 5;
  drive.modes.udma = 4;
  drive.modes.queueDepth = 8;
  SimAtaDisk disk(drive);
  Host host{disk};
  ASSERT_TRUE(ok(host.identify()));
  EXPECT_EQ(host.data[510], 0xA5);
  EXPECT_EQ(sum512(host.data), 0);  // word 255's checksum
  EXPECT_EQ(host.data[2 * 27], 'I');  // "SIM..." with each word's bytes exchanged
  EXPECT_EQ(host.data[2 * 27 + 1], 'S');
  EXPECT_EQ(host.data[2 * 10 + 1], 'S');
  EXPECT_EQ(host.word(47) & 0xFF, 16);
  EXPECT_EQ(host.word(60) | host.word(61) << 16, 0x0FFFFFFF);  // what 28 bits hold
  EXPECT_EQ(host.word(100) | host.word(101) << 16, 0x12345678);
  // Bit 10 of word 83 announces the 48-bit commands.
  EXPECT_NE(host.word(83) & 0x0400, 0);
  // 180 ns is the shortest cycle of PIO mode 3, the maximum set above.
  EXPECT_EQ(host.word(68), 180);
  EXPECT_EQ(host.word(88), 0x103F);  // modes 0-5, mode 4 selected
  EXPECT_EQ(host.word(63) >> 8, 0);  // no multiword DMA mode beside it
  // The queue depth is stored less one, so 8 becomes 7.
  EXPECT_EQ(host.word(75), 7);
  EXPECT_NE(host.word(76) & 0x0100, 0);
  // Bit 8 marks the low byte as valid; the low byte is the current sectors per block, 10h = 16.
  EXPECT_EQ(host.word(59), 0x0110);
  EXPECT_EQ(host.word(89), SimAtaDisk::kEraseTimeWord);

  // Modes set through SET FEATURES show in words 63 and 88.
  EXPECT_TRUE(ok(host.nonData(0xEF, 0x03, 0x22)));
  ASSERT_TRUE(ok(host.identify()));
  // Count 22h selects multiword DMA mode 2, shown as bit 2 of the high byte. Selecting it drops
  // the Ultra DMA selection, because one DMA mode is active at a time.
  EXPECT_EQ(host.word(63) >> 8, 0x04);
  EXPECT_EQ(host.word(88) >> 8, 0);
  EXPECT_TRUE(abrt(host.nonData(0xEF, 0x03, 0x46)));  // above the drive's Ultra DMA 5
  EXPECT_TRUE(abrt(host.nonData(0xEF, 0x03, 0x0C)));  // PIO 4 on a PIO 3 drive
  // SET MULTIPLE takes 8 sectors per block but not 6, which is no power of two. The refused value
  // leaves the 8 in force, as word 59 then shows.
  EXPECT_TRUE(ok(host.nonData(0xC6, 0, 8)));
  EXPECT_TRUE(abrt(host.nonData(0xC6, 0, 6)));
  ASSERT_TRUE(ok(host.identify()));
  EXPECT_EQ(host.word(59), 0x0108);

  LabDrive big = ataDrive(1000);
  big.blockSize = 4096;
  SimAtaDisk wide(big);
  Host wideHost{wide};
  ASSERT_TRUE(ok(wideHost.identify()));
  // Bit 14 marks word 106 as valid and bit 12 says that the logical sector is longer than 256
  // words. Its length in words follows in word 117: 4096 / 2 = 2048.
  EXPECT_EQ(wideHost.word(106), 0x5000);
  EXPECT_EQ(wideHost.word(117), 2048);
}

TEST(SimAtaDisk, EachCommandNeedsItsProtocolAndForm) {
  SimAtaDisk disk(ataDrive());
  Host host{disk};
  // READ DMA EXT for one sector at LBA 0. The three refusals below each change one thing: the
  // protocol, the 48-bit form, then the direction. They are refused as exchanges, not answered
  // with an abort.
  const AtaRegisterBlock readExt{0x25, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1};
  EXPECT_EQ(host.run(readExt, AtaProtocol::PioIn, true, 512).delivery, AtaAnswer::Delivery::Refused);
  EXPECT_EQ(host.run(readExt, AtaProtocol::Dma, false, 512).delivery, AtaAnswer::Delivery::Refused);
  EXPECT_EQ(host.run(readExt, AtaProtocol::Dma, true, 512, 15000, false).delivery, AtaAnswer::Delivery::Refused);
  EXPECT_TRUE(ok(host.run(readExt, AtaProtocol::Dma, true, 512)));
  // FLUSH CACHE EXT has nothing in the upper registers: either form serves.
  EXPECT_TRUE(ok(host.run({0xEA, 0, 0, 0, 0, 0x40}, AtaProtocol::NonData, false)));
  EXPECT_TRUE(ok(host.run({0xEA, 0, 0, 0, 0, 0x40}, AtaProtocol::NonData, true)));
  // Too little room for the data: the data phase fails.
  EXPECT_EQ(host.run({0x20, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 2}, AtaProtocol::PioIn, false, 600).delivery,
            AtaAnswer::Delivery::DataPhaseError);
  // Unknown commands are aborted; so is NOP.
  EXPECT_TRUE(abrt(host.nonData(0x77)));
  EXPECT_TRUE(abrt(host.nonData(0x00)));
  // An LBA past the end: IDNF with that LBA.
  const AtaAnswer past = host.run({0x24, 0, 0xA0, 0x86, 0x01, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, true, 512);
  // The LBA bytes 01h, 86h, A0h make 100000, one past the last sector of a drive with 100000
  // blocks.
  EXPECT_EQ(past.registers[kStatus], 0x51);
  EXPECT_EQ(past.registers[kError], 0x10);
  EXPECT_EQ(past.registers[kLbaLow], 0xA0);
}

TEST(SimAtaDisk, TheLabFaultsGiveTheirRegisters) {
  LabDrive drive = ataDrive();
  // Ties a fault to a single opcode, so each command below meets its own fault and the others stay
  // unaffected.
  auto fault = [](FaultKind kind, std::uint8_t opcode) {
    LabFault f;
    f.kind = kind;
    f.opcodes = {opcode};
    return f;
  };
  // The order counts: the next two statements reach the two AtaError faults by their indexes, 2
  // and 3.
  drive.faults = {fault(FaultKind::Busy, 0xE0), fault(FaultKind::NotReady, 0xE1), fault(FaultKind::AtaError, 0xE7),
                  fault(FaultKind::AtaError, 0xE5), fault(FaultKind::Timeout, 0xE3)};
  // 70h is device fault on top of ready and seek complete, without the error bit.
  drive.faults[2].status = 0x70;
  // 84h joins the interface CRC bit to the abort bit. The status is left alone, so the default 51h
  // is expected with it.
  drive.faults[3].error = 0x84;
  SimAtaDisk disk(drive);
  Host host{disk};
  // Busy sets bit 7 over the usual 50h, which gives D0h; not ready clears the whole status.
  EXPECT_EQ(host.nonData(0xE0).registers[kStatus], 0xD0);
  EXPECT_EQ(host.nonData(0xE1).registers[kStatus], 0x00);
  EXPECT_EQ(host.nonData(0xE7).registers[kStatus], 0x70);
  const AtaAnswer crc = host.nonData(0xE5);
  EXPECT_EQ(crc.registers[kStatus], 0x51);
  EXPECT_EQ(crc.registers[kError], 0x84);
  const std::uint64_t before = disk.clockMs();
  const AtaAnswer late = host.nonData(0xE3);
  EXPECT_EQ(late.delivery, AtaAnswer::Delivery::TimedOut);
  EXPECT_EQ(disk.clockMs() - before, 15000u);  // the clock moves by the exchange's time-out
  EXPECT_EQ(disk.log().back().fault, FaultKind::Timeout);
  // The command that timed out counts as received too.
  EXPECT_EQ(disk.commandsReceived(), 5u);
}

TEST(SimAtaDisk, SmartDataThresholdsStatusAndSelfTests) {
  SimAtaDisk disk(ataDrive());
  Host host{disk};
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  EXPECT_EQ(sum512(host.data), 0);
  // Attribute entries are 12 bytes long and start at byte 2, after the revision word.
  EXPECT_EQ(host.data[2], 0x01);  // the first attribute
  ASSERT_TRUE(ok(host.smart(0xD1, AtaProtocol::PioIn)));
  EXPECT_EQ(sum512(host.data), 0);
  // A healthy drive returns the signature as it was sent; a failing one answers F4h and 2Ch in its
  // place, as the end of this test shows.
  AtaAnswer status = host.smart(0xDA, AtaProtocol::NonData);
  EXPECT_EQ(status.registers[kLbaMid], 0x4F);
  EXPECT_EQ(status.registers[kLbaHigh], 0xC2);
  // Without the SMART signature the command is aborted.
  EXPECT_TRUE(abrt(host.run({0xB0, 0xDA, 0, 0, 0, 0x40}, AtaProtocol::NonData)));

  // A short self-test runs on the drive's clock; its log entry appears when done.
  ASSERT_TRUE(ok(host.smart(0xD4, AtaProtocol::NonData, 1)));
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  // Byte 363 holds the self-test state: the high digit is Fh while a test runs and then its
  // result, the low digit is the tenths left.
  EXPECT_EQ(host.data[363] & 0xF0, 0xF0);
  // The limit keeps a self-test that never ends from hanging the run; the check after the loop
  // then fails instead.
  int polls = 0;
  do {
    ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  } while ((host.data[363] & 0xF0) == 0xF0 && ++polls < 1000);
  EXPECT_EQ(host.data[363], 0x00);
  ASSERT_TRUE(ok(host.smart(0xD5, AtaProtocol::PioIn, 0x06)));
  EXPECT_EQ(sum512(host.data), 0);
  // Byte 508 is the index of the newest entry, and the first entry starts at byte 2 with the
  // test's number and then its status.
  EXPECT_EQ(host.data[508], 1);
  EXPECT_EQ(host.data[2], 1);     // the short test
  EXPECT_EQ(host.data[3], 0x00);  // completed without error

  // Host logs keep what is written; SMART off aborts all but SMART ENABLE.
  std::fill(host.data.begin(), host.data.begin() + 512, 0x5A);
  ASSERT_TRUE(ok(host.run({0xB0, 0xD6, 0x81, 0x4F, 0xC2, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, 512)));
  // Clearing the buffer first means that a 5Ah read back can have come from the disk alone.
  std::fill(host.data.begin(), host.data.end(), 0);
  ASSERT_TRUE(ok(host.smart(0xD5, AtaProtocol::PioIn, 0x81)));
  EXPECT_EQ(host.data[100], 0x5A);
  EXPECT_TRUE(ok(host.smart(0xD9, AtaProtocol::NonData)));
  EXPECT_TRUE(abrt(host.smart(0xDA, AtaProtocol::NonData)));
  EXPECT_TRUE(ok(host.smart(0xD8, AtaProtocol::NonData)));

  LabDrive failing = ataDrive();
  failing.smartFailing = true;
  SimAtaDisk bad(failing);
  Host badHost{bad};
  status = badHost.smart(0xDA, AtaProtocol::NonData);
  EXPECT_EQ(status.registers[kLbaMid], 0xF4);
  EXPECT_EQ(status.registers[kLbaHigh], 0x2C);
}

// An off-line self-test also runs while the host sleeps: the simulated clock moves
// the drive's time.
TEST(SimAtaDisk, AnOffLineSelfTestEndsOnTheSimulatedClock) {
  // This clock moves when the test advances it, so five seconds pass without waiting.
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  SimAtaDisk disk(ataDrive());
  Host host{disk};
  ASSERT_TRUE(ok(host.smart(0xD4, AtaProtocol::NonData, 2)));  // extended, 5 s
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  EXPECT_EQ(host.data[363] & 0xF0, 0xF0);
  clock->advanceMilliseconds(5000);
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  EXPECT_EQ(host.data[363], 0x00);
}

TEST(SimAtaDisk, SecurityPasswordsLevelsAttemptsAndErase) {
  SimAtaDisk disk(ataDrive());
  Host host{disk};
  // Builds the security data block. Bit 0 of the first byte picks the user (0) or master (1)
  // password, and bit 0 of the second picks the high (0) or maximum (1) level when a user password
  // is set. The password starts at byte 2, and the zeros before it is copied pad it.
  auto block = [&](std::uint8_t word0low, std::uint8_t word0high, const char* password) {
    std::fill(host.data.begin(), host.data.begin() + 512, 0);
    host.data[0] = word0low;
    host.data[1] = word0high;
    for (std::size_t i = 0; password[i] != 0; ++i) host.data[2 + i] = static_cast<std::uint8_t>(password[i]);
  };
  // IDENTIFY overwrites the shared buffer, so a password block must be built again after calling
  // this and before the next security command that needs it.
  auto securityWord = [&] {
    host.identify();
    return host.word(128);
  };
  // Marks sector 7, so that the erase further down has something to remove.
  std::fill(host.data.begin(), host.data.begin() + 512, 0x11);
  ASSERT_TRUE(ok(host.run({0x30, 0, 7, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, 512)));
  block(0, 0, "secret");
  ASSERT_TRUE(ok(host.pioOut(0xF1)));
  // Word 128 bits: 0 supported, 1 enabled, 2 locked, 3 frozen, 4 attempts spent, 8 maximum level.
  // Setting a password does not lock the drive; the next power cycle does.
  EXPECT_EQ(securityWord() & 0x07, 0x03);  // supported, enabled, not locked
  disk.powerCycle();
  EXPECT_EQ(securityWord() & 0x07, 0x07);  // locked
  EXPECT_TRUE(abrt(host.run({0x20, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, false, 512)));

  // Wrong passwords count down; the right one unlocks.
  block(0, 0, "wrong");
  EXPECT_TRUE(abrt(host.pioOut(0xF2)));
  EXPECT_TRUE(abrt(host.pioOut(0xF2)));
  block(0, 0, "secret");
  ASSERT_TRUE(ok(host.pioOut(0xF2)));
  EXPECT_EQ(securityWord() & 0x07, 0x03);
  // The attempts are spent after five failures, until a power cycle.
  disk.powerCycle();
  block(0, 0, "wrong");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(abrt(host.pioOut(0xF2)));
  EXPECT_NE(securityWord() & 0x10, 0);
  block(0, 0, "secret");
  // The right password fails as well while the attempts are spent. The block stays in the buffer
  // across the power cycle, so the same bytes then unlock the drive.
  EXPECT_TRUE(abrt(host.pioOut(0xF2)));
  disk.powerCycle();
  ASSERT_TRUE(ok(host.pioOut(0xF2)));

  // At the maximum level the master password unlocks nothing.
  block(1, 0, "master");
  ASSERT_TRUE(ok(host.pioOut(0xF1)));
  block(0, 1, "secret");
  ASSERT_TRUE(ok(host.pioOut(0xF1)));
  EXPECT_NE(securityWord() & 0x0100, 0);
  disk.powerCycle();
  block(1, 0, "master");
  EXPECT_TRUE(abrt(host.pioOut(0xF2)));

  // Erase needs ERASE PREPARE right before; it erases and takes the erase time.
  block(0, 0, "secret");
  // The drive is still locked here. The erase fails for want of the prepare command, not for the
  // password: the same block succeeds once F3h has gone before it.
  EXPECT_TRUE(abrt(host.pioOut(0xF4)));
  ASSERT_TRUE(ok(host.nonData(0xF3)));
  const std::uint64_t before = disk.clockMs();
  // The erase takes at least 120 s on the drive's clock, so the default 15 s time-out would not
  // do.
  const AtaAnswer erased = host.run({0xF4, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, 512, 300000);
  EXPECT_TRUE(ok(erased));
  EXPECT_GE(disk.clockMs() - before, 120000u);
  // Just the supported bit is left: the erase has also removed the password and the lock.
  EXPECT_EQ(securityWord() & 0x07, 0x01);
  // Filled with FFh beforehand, so the zero must come from the medium, which is looked at directly
  // and not through a command.
  std::vector<std::uint8_t> medium(512, 0xFF);
  ASSERT_TRUE(disk.peek(7, 1, medium));
  EXPECT_EQ(medium[0], 0x00);

  // Disable and freeze.
  block(0, 0, "again");
  ASSERT_TRUE(ok(host.pioOut(0xF1)));
  // Disabling needs the current password, and the block just used to set it is still in the
  // buffer.
  ASSERT_TRUE(ok(host.pioOut(0xF6)));
  EXPECT_EQ(securityWord() & 0x02, 0);
  ASSERT_TRUE(ok(host.nonData(0xF5)));
  EXPECT_NE(securityWord() & 0x08, 0);
  EXPECT_TRUE(abrt(host.pioOut(0xF1)));

  // No password byte is in the drive's log.
  for (const AtaLogEntry& entry : disk.log())
    for (std::uint8_t b : entry.registers) EXPECT_NE(b, 's');
}

TEST(SimAtaDisk, MaxAddressDcoLongSectorsBufferAndDownload) {
  SimAtaDisk disk(ataDrive(100000));
  Host host{disk};
  // SET MAX only right after READ NATIVE MAX; it shrinks the drive.
  const AtaAnswer native = host.nonData(0xF8);
  // The native maximum is the last address, not the count: 100000 blocks end at 99999.
  EXPECT_EQ(native.registers[kLbaLow] | native.registers[kLbaMid] << 8 | native.registers[kLbaHigh] << 16, 99999);
  // 2710h is 10000, the new last address, so 10001 sectors stay reachable. The next SET MAX is
  // aborted because this one came between it and READ NATIVE MAX.
  EXPECT_TRUE(ok(host.nonData(0xF9, 0, 0, 0x10, 0x27)));  // 10000
  EXPECT_TRUE(abrt(host.nonData(0xF9, 0, 0, 0x20)));
  host.identify();
  EXPECT_EQ(host.word(60), 10001);
  // 2711h is 10001, the first address beyond the new end, so the answer is IDNF although the
  // medium goes on.
  EXPECT_EQ(host.run({0x20, 0, 0x11, 0x27, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, false, 512).registers[kError],
            0x10);

  // DCO identify carries its checksum; DCO SET takes only a signed block.
  ASSERT_TRUE(ok(host.run({0xB1, 0xC2, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, false, 512)));
  EXPECT_EQ(sum512(host.data), 0);
  // The change leaves the checksum byte as it was, so the block no longer adds up to zero and DCO
  // SET rejects it.
  host.data[6] = 0x50;  // max LBA 0x...50
  EXPECT_TRUE(abrt(host.run({0xB1, 0xC3, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, 512)));

  // WRITE LONG with check bytes that do not fit the data leaves the block unreadable.
  const std::uint32_t unit = 512 + disk.drive().eccBytes;
  ASSERT_TRUE(ok(host.run({0x22, 0, 5, 0, 0, 0xE0, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, false, unit)));
  host.data[unit - 1] ^= 0xFF;
  ASSERT_TRUE(ok(host.run({0x32, 0, 5, 0, 0, 0xE0, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, unit)));
  // Reads sectors 4 and 5. The first arrives whole, so 512 bytes count as transferred, and the LBA
  // registers name the second as the bad one.
  const AtaAnswer unc = host.run({0xC8, 0, 4, 0, 0, 0x40, 0, 0, 0, 0, 2}, AtaProtocol::Dma, false, 1024);
  EXPECT_EQ(unc.registers[kError], 0x40);
  EXPECT_EQ(unc.registers[kLbaLow], 5);
  EXPECT_EQ(unc.transferred, 512u);
  EXPECT_EQ(host.run({0x40, 0, 5, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::NonData).registers[kError], 0x40);
  // An ordinary write stores matching check bytes again, which makes the sector readable.
  ASSERT_TRUE(ok(host.run({0xCA, 0, 5, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::Dma, false, 512, 15000, false)));
  EXPECT_TRUE(ok(host.run({0x40, 0, 5, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::NonData)));

  std::fill(host.data.begin(), host.data.begin() + 512, 0x3C);
  ASSERT_TRUE(ok(host.pioOut(0xE8)));
  std::fill(host.data.begin(), host.data.end(), 0);
  ASSERT_TRUE(ok(host.run({0xE4, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioIn, false, 512)));
  EXPECT_EQ(host.data[511], 0x3C);

  // The count is in 512-byte blocks: 4 blocks are 2048 bytes. Subcommand 07h is accepted, while
  // 01h below is aborted and takes nothing.
  ASSERT_TRUE(ok(host.run({0x92, 0x07, 0x00, 0, 0, 0x40, 0, 0, 0, 0, 4}, AtaProtocol::PioOut, false, 2048)));
  EXPECT_EQ(disk.microcodeBytes(), 2048u);
  EXPECT_TRUE(abrt(host.run({0x92, 0x01, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, 512)));

  // Power: standby, then CHECK POWER MODE says so; a read wakes the drive.
  EXPECT_TRUE(ok(host.nonData(0xE0)));
  // CHECK POWER MODE itself does not wake the drive: 00h is standby and FFh active.
  EXPECT_EQ(host.nonData(0xE5).registers[kCount], 0x00);
  host.run({0xC8, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::Dma, false, 512);
  EXPECT_EQ(host.nonData(0xE5).registers[kCount], 0xFF);
}

TEST(SimAtaDisk, TheDiagnosticPacketsNeedThePageSignature) {
  SimAtaDisk disk(ataDrive());
  Host host{disk};
  // The page 1234h is split over two registers, 34h in LBA mid and 12h in its upper byte. Sending
  // uses log address BEh and receiving BFh.
  const AtaRegisterBlock send{0x3F, 0, 0xBE, 0x34, 0, 0x40, 0, 0x12, 0, 0, 1};
  const AtaRegisterBlock receive{0x2F, 0, 0xBF, 0x34, 0, 0x40, 0, 0x12, 0, 0, 1};
  EXPECT_TRUE(abrt(host.run(send, AtaProtocol::PioOut, true, 512)));  // no signature set
  platform::VendorSettings settings;
  // Low byte first, matching the LBA mid registers. The disk already exists at this point, so the
  // setting must be looked up when a command runs.
  settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x34, 0x12};
  platform::setVendorSettings(settings);
  for (std::size_t i = 0; i < 512; ++i) host.data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  ASSERT_TRUE(ok(host.run(send, AtaProtocol::PioOut, true, 512)));
  std::vector<std::uint8_t> sent(host.data.begin(), host.data.begin() + 512);
  std::fill(host.data.begin(), host.data.end(), 0);
  ASSERT_TRUE(ok(host.run(receive, AtaProtocol::PioIn, true, 512)));
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), host.data.begin()));
  AtaRegisterBlock wrongPage = receive;
  wrongPage[kLbaMid] = 0x35;
  EXPECT_TRUE(abrt(host.run(wrongPage, AtaProtocol::PioIn, true, 512)));
  // The settings outlive the disk, so they are cleared for tests that expect no signature, as the
  // first check here does.
  platform::setVendorSettings(std::nullopt);
}

TEST(SimAtaDisk, TheLabsSmartAttributesAndLogs) {
  LabDrive drive = ataDrive();
  drive.temperature = 41;
  drive.powerOnMinutes = 6000;
  // Each entry gives the log's address, its pages, the commands that may read it and the byte that
  // fills it.
  drive.smart.logs = {{0xA8, 3, LogAccess::Smart, 0x5A}, {0x30, 2, LogAccess::Gpl, 0x22}, {0x01, 1, LogAccess::Both, 0x11}};
  SimAtaDisk disk(drive);
  Host host{disk};
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  // The built attributes carry the lab's temperature and hours: C2h and 09h.
  EXPECT_EQ(host.data[2 + 12 * 2], 0x09);
  // The raw value starts at byte 5 of an entry: the third entry starts at 2 + 24 = 26, so its raw
  // value is at 31. There, 6000 minutes show as 100 hours.
  EXPECT_EQ(host.data[2 + 12 * 2 + 5], 100);
  EXPECT_EQ(host.data[2 + 12 * 4], 0xC2);
  EXPECT_EQ(host.data[2 + 12 * 4 + 5], 41);
  EXPECT_EQ(host.data[372], 1);  // the short test's minute
  // Each command's directory lists what it reads; a listed log replaces a built one.
  ASSERT_TRUE(ok(host.smart(0xD5, AtaProtocol::PioIn, 0x00)));
  // Word n of the directory is the page count of log n, and zero means that this command cannot
  // read it. Log 30h is open to READ LOG EXT alone, so it is zero here and 2 in the other
  // directory.
  EXPECT_EQ(host.word(0xA8), 3);
  EXPECT_EQ(host.word(0x30), 0);
  EXPECT_EQ(host.word(0x06), 1);
  EXPECT_EQ(host.word(0x07), 0);
  EXPECT_EQ(host.word(0x90), 16);
  // READ LOG EXT takes the log address in LBA low and the first page in LBA mid, counted from 0.
  const auto readLogExt = [&](std::uint8_t address, std::uint8_t count, std::uint8_t page = 0) {
    return host.run({0x2F, 0, address, page, 0, 0x40, 0, 0, 0, 0, count}, AtaProtocol::PioIn, true, 512u * count);
  };
  ASSERT_TRUE(ok(readLogExt(0x00, 1)));
  EXPECT_EQ(host.word(0x30), 2);
  EXPECT_EQ(host.word(0xA8), 0);
  EXPECT_EQ(host.word(0x07), 1);
  ASSERT_TRUE(ok(host.smart(0xD5, AtaProtocol::PioIn, 0xA8, 3)));
  // Byte 1535 is the last of three pages, so this shows that all three were transferred.
  EXPECT_EQ(host.data[1535], 0x5A);
  ASSERT_TRUE(ok(host.smart(0xD5, AtaProtocol::PioIn, 0x01)));
  EXPECT_EQ(host.data[0], 0x11);
  ASSERT_TRUE(ok(readLogExt(0x30, 1, 1)));  // its second page
  EXPECT_EQ(host.data[0], 0x22);
  ASSERT_TRUE(ok(readLogExt(0x07, 1)));
  EXPECT_EQ(sum512(host.data), 0);
  EXPECT_TRUE(abrt(host.smart(0xD5, AtaProtocol::PioIn, 0xA8, 4)));  // more pages than it has
  EXPECT_TRUE(abrt(host.smart(0xD5, AtaProtocol::PioIn, 0x30)));     // a log SMART READ LOG cannot read
  EXPECT_TRUE(abrt(readLogExt(0xA8, 1)));
  // Two pages are numbered 0 and 1, so a read that starts at page 2 is past the end.
  EXPECT_TRUE(abrt(readLogExt(0x30, 1, 2)));
  EXPECT_TRUE(abrt(host.run({0xB0, 0xD6, 0xA8, 0x4F, 0xC2, 0x40, 0, 0, 0, 0, 1}, AtaProtocol::PioOut, false, 512)));

  // Attributes of the lab's: a current value at its threshold exceeds it.
  LabDrive tripped = ataDrive();
  // Attribute 05h has both its current value and its threshold at 10, which is enough to trip it.
  // C2h has threshold 0 and stays clear.
  tripped.smart.attributes = std::vector<LabSmartAttribute>{{0x05, 10, 10, 10, std::nullopt, 0x0033}, {0xC2, 100, 100, 0, 7, 0x0022}};
  SimAtaDisk trippedDisk(tripped);
  Host trippedHost{trippedDisk};
  ASSERT_TRUE(ok(trippedHost.smart(0xD0, AtaProtocol::PioIn)));
  EXPECT_EQ(trippedHost.data[3], 0x33);
  // The second entry starts at 2 + 12 = 14, so its raw value is at 19.
  EXPECT_EQ(trippedHost.data[2 + 12 + 5], 7);
  const AtaAnswer status = trippedHost.smart(0xDA, AtaProtocol::NonData);
  EXPECT_EQ(status.registers[kLbaMid], 0xF4);
}

TEST(SimAtaDisk, SelfTestsTakeTheLabsTimeAndRecordItsOutcome) {
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  LabDrive drive = ataDrive();
  // The short test takes 60 s and the extended one 600 s; the outcome is code 3, with a failure at
  // LBA 1234h.
  drive.selfTest = LabSelfTest{60, 600, 3, 0x1234};
  SimAtaDisk disk(drive);
  Host host{disk};
  ASSERT_TRUE(ok(host.smart(0xD4, AtaProtocol::NonData, 1)));
  clock->advanceMilliseconds(30000);
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  EXPECT_EQ(host.data[363], 0xF4);  // half done: four tenths left
  clock->advanceMilliseconds(30000);
  ASSERT_TRUE(ok(host.smart(0xD0, AtaProtocol::PioIn)));
  // The outcome moves into the high digit and nothing is left to run: 3 and 0 make 30h. The log
  // entry repeats this byte.
  EXPECT_EQ(host.data[363], 0x30);
  ASSERT_TRUE(ok(host.smart(0xD5, AtaProtocol::PioIn, 0x06)));
  EXPECT_EQ(host.data[2 + 1], 0x30);
  EXPECT_EQ(host.data[2 + 5], 0x34);  // the failing LBA, low byte first
  EXPECT_EQ(host.data[2 + 6], 0x12);
  EXPECT_TRUE(abrt(host.smart(0xD4, AtaProtocol::NonData, 0x80)));
  // A captive extended test holds its command for the test's length.
  const AtaAnswer captive = host.smart(0xD4, AtaProtocol::NonData, 0x82);
  EXPECT_EQ(captive.delivery, AtaAnswer::Delivery::TimedOut);  // 600 s beyond the 15 s time-out
}

TEST(SimAtaDisk, AMediaCommandSpinsADriveInStandbyUp) {
  LabDrive drive = ataDrive();
  drive.spinUpSeconds = 8;
  SimAtaDisk disk(drive);
  Host host{disk};
  const AtaRegisterBlock verify = {0x40, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1};
  // The drive starts out spun up, so the first verify costs no spin-up time.
  EXPECT_LT(host.run(verify, AtaProtocol::NonData).durationMs, 1000u);
  ASSERT_TRUE(ok(host.nonData(0xE0)));  // STANDBY IMMEDIATE
  EXPECT_EQ(host.nonData(0xE5).registers[kCount], 0x00);
  const AtaAnswer spun = host.run(verify, AtaProtocol::NonData);
  EXPECT_TRUE(ok(spun));
  // The 8 s spin-up is part of the command's own duration and fits in the default 15 s; the last
  // check allows just 5 s and times out.
  EXPECT_GE(spun.durationMs, 8000u);
  EXPECT_EQ(host.nonData(0xE5).registers[kCount], 0xFF);
  ASSERT_TRUE(ok(host.nonData(0xE0)));
  EXPECT_EQ(host.run(verify, AtaProtocol::NonData, false, 0, 5000).delivery, AtaAnswer::Delivery::TimedOut);
}

TEST(SimAtaDisk, OffItAnswersNothingAndAfterPowerReturnsIsNotReadyForItsSpinUp) {
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  LabDrive drive = ataDrive();
  drive.spinUpSeconds = 8;
  SimAtaDisk disk(drive);
  Host host{disk};
  const AtaRegisterBlock verify = {0x40, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1};
  // Without power the drive gives no answer at all. Once power is back it answers at once, but
  // with a zero status until the spin-up is over.
  disk.setPowered(false);
  EXPECT_EQ(host.run(verify, AtaProtocol::NonData).delivery, AtaAnswer::Delivery::TimedOut);
  EXPECT_EQ(host.identify().delivery, AtaAnswer::Delivery::TimedOut);
  disk.setPowered(true);
  const AtaAnswer early = host.run(verify, AtaProtocol::NonData);
  ASSERT_EQ(early.delivery, AtaAnswer::Delivery::Answered);
  EXPECT_EQ(early.registers[kStatus], 0x00);
  EXPECT_EQ(early.registers[kError], 0x00);
  EXPECT_TRUE(host.identify().delivery == AtaAnswer::Delivery::Answered);  // spared
  // The two steps pin the limit: at 7999 ms the drive is still not ready, at 8000 ms it is.
  clock->advanceMilliseconds(7999);
  EXPECT_EQ(host.run(verify, AtaProtocol::NonData).registers[kStatus], 0x00);
  clock->advanceMilliseconds(1);
  EXPECT_TRUE(ok(host.run(verify, AtaProtocol::NonData)));
}
