// The LBA tests on lab drives and on recording targets: what each kind does to the
// medium, compares, the verify that resumes after an ignored error, the 28- and
// 48-bit commands, write protection, and configurations the commands cannot carry.
#include <gtest/gtest.h>

#include <numeric>

#include "Diag/LbaTest.h"
#include "DiagTestSupport.h"

using namespace diagtest;
using _Diag::AtaLbaTest;
using _Diag::ScsiLbaTest;

namespace {

// The tests pick drives by position, so a new one belongs at the end of its list. Block 105 of the
// third SCSI drive cannot be read. The ATA sizes sit on the 28-bit limit: 268435456 blocks end at
// LBA 0x0FFFFFFF, which still fits, and one block more ends at 0x10000000, which does not.
const char* kLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "scsi", "drives": [
    {"type": "scsi", "serial": "LBA00001", "blocks": 100000},
    {"type": "scsi", "serial": "LBA00002", "blocks": 100000, "in_use": true},
    {"type": "scsi", "serial": "LBA00003", "blocks": 100000, "faults": [{"kind": "medium_error", "lba": 105}]}]},
  {"kind": "ata", "channels": [{"drives": [
    {"type": "ata", "serial": "ATA28", "blocks": 268435456},
    {"type": "ata", "serial": "ATA48", "blocks": 268435457}]}]}]})";

struct LbaLab : ::testing::Test {
  transporttest::ScopedLab lab{kLab};
  Recorder recorder;

  // The index counts the drives of the one ATA channel; at() throws for an index beyond them.
  std::string ataPath(std::size_t index) const {
    return "sim:" + sim::currentLab()->adapters.at(1).channels.at(0).drives.at(index).key;
  }
};

// The cast keeps the low eight bits, so the values repeat after 256 bytes. The seed is the first
// byte: seed 7 gives 7, 38, 69.
Bytes pattern(std::size_t bytes, std::uint8_t seed) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return data;
}

Diag::DataBuffer bufferOf(Bytes& bytes) {
  return Diag::DataBuffer{bytes.data(), static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(bytes.size())};
}

// The SCSI CDBs of an opcode the drive received: (LBA, blocks) of each.
std::vector<std::pair<std::uint64_t, std::uint32_t>> tenByteCommands(const sim::SimScsiDisk& disk, std::uint8_t op) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  for (const auto& entry : disk.log()) {
    // The empty check must come first, since the next one reads byte 0.
    if (entry.cdb.empty() || entry.cdb[0] != op) continue;
    const auto& c = entry.cdb;
    // Both fields are big-endian: the LBA in bytes 2 to 5, the count in bytes 7 and 8. The first
    // byte is widened before the shift, because 0x80 or more shifted by 24 would not fit an int.
    out.emplace_back(std::uint64_t{c[2]} << 24 | c[3] << 16 | c[4] << 8 | c[5], c[7] << 8 | c[8]);
  }
  return out;
}

TEST_F(LbaLab, ReadWriteReadCompareLeavesTheMediumAsItWas) {
  LabTarget<QyrDIF::CScsiPassThrough> drive(lab.path(0, 0));
  ASSERT_EQ(drive.opened, 0u);
  const auto disk = lab.disk(0, 0);
  // Some data on the medium first.
  {
    auto selector = Diag::CreateSequentialSelector(0, 63, 16, 0);
    // These classes are given a selector that is already started; starting it is the caller's
    // part, which the entry functions do for their callers.
    selector->start(&drive.target, 0);
    Bytes data = pattern(16 * 512, 7);
    ScsiLbaTest write(&drive.target, selector.get(), 0, _Diag::kLbaWrite, bufferOf(data), recorder.list());
    ASSERT_EQ(write.Run(), 0);
  }
  Bytes before(64 * 512);
  ASSERT_TRUE(disk->peek(0, 64, before));
  // The four writes that prepared the medium must not count below.
  disk->clearLog();
  auto selector = Diag::CreateSequentialSelector(0, 63, 16, 0);
  selector->start(&drive.target, 0);
  // 0xEE is not what the medium holds. If the test wrote this buffer instead of what it read
  // first, the medium would differ afterwards.
  Bytes scratch(16 * 512, 0xEE);
  Recorder observer;
  ScsiLbaTest test(&drive.target, selector.get(), 0, 0x27, bufferOf(scratch), observer.list());
  EXPECT_EQ(test.Run(), 0);
  Bytes after(64 * 512);
  ASSERT_TRUE(disk->peek(0, 64, after));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(observer.compareLbas.empty());
  EXPECT_EQ(tenByteCommands(*disk, 0x28).size(), 8u);  // a pre-read and a read per extent
  EXPECT_EQ(tenByteCommands(*disk, 0x2A).size(), 4u);
  EXPECT_TRUE(observer.said("Starting sequential Read/Write/Read/Compare on Drive 'LBA00001'"));
  // Blocks 0 to 63 in extents of 16 are four extents, each worth 25 percent.
  EXPECT_EQ(observer.progressSeen, (std::vector<int>{0, 25, 50, 75, 100}));
}

TEST_F(LbaLab, AVerifyErrorTakenAsSuccessResumesAfterTheFailingBlock) {
  LabTarget<QyrDIF::CScsiPassThrough> drive(lab.path(0, 2));
  ASSERT_EQ(drive.opened, 0u);
  // 1 takes a sense error as success, so the test goes on past block 105.
  recorder.senseAnswer = 1;
  auto selector = Diag::CreateSequentialSelector(100, 115, 16, 0);
  selector->start(&drive.target, 0);
  ScsiLbaTest test(&drive.target, selector.get(), 0, _Diag::kLbaVerify, {}, recorder.list());
  EXPECT_EQ(test.Run(), 0);
  using Verify = std::pair<std::uint64_t, std::uint32_t>;
  // The first verify fails at 105. The next one starts at 106 and covers what is left of the
  // extent: 115 - 106 + 1 = 10 blocks.
  EXPECT_EQ(tenByteCommands(*lab.disk(0, 2), 0x2F), (std::vector<Verify>{{100, 16}, {106, 10}}));
  // Without the callback's leave the error ends the test.
  Recorder strict;
  // The first run used the selector up, so it is started again.
  selector->start(&drive.target, 0);
  ScsiLbaTest failing(&drive.target, selector.get(), 0, _Diag::kLbaVerify, {}, strict.list());
  EXPECT_EQ(failing.Run(), 5);
}

TEST_F(LbaLab, AWriteToADiskInUseIsRefusedUnsent) {
  LabTarget<QyrDIF::CScsiPassThrough> drive(lab.path(0, 1));
  ASSERT_EQ(drive.opened, 0u);
  auto selector = Diag::CreateSequentialSelector(0, 7, 8, 0);
  selector->start(&drive.target, 0);
  Bytes data = pattern(8 * 512, 1);
  ScsiLbaTest test(&drive.target, selector.get(), 0, _Diag::kLbaWrite, bufferOf(data), recorder.list());
  EXPECT_EQ(test.Run(), 5);
  // The refusal comes as transport code 11, so neither the sense nor the status callback is asked.
  EXPECT_EQ(recorder.scsiCalls, std::vector<std::string>{"transport 11"});
  // Filled with 0xFF so that the zeros compared below can only come from the medium.
  Bytes medium(8 * 512, 0xFF);
  ASSERT_TRUE(lab.disk(0, 1)->peek(0, 8, medium));
  EXPECT_EQ(medium, Bytes(8 * 512, 0));
  EXPECT_TRUE(tenByteCommands(*lab.disk(0, 1), 0x2A).empty());
}

TEST_F(LbaLab, ATADrivesGetTwentyEightBitCommandsWhileTheyReachTheWholeDrive) {
  struct Case {
    std::size_t drive;
    std::uint8_t read, write, verify;
  };
  // The first drive gets READ DMA, WRITE DMA and READ VERIFY SECTORS in their forms without
  // retries, the second the EXT commands with 48-bit addresses.
  for (const Case& c : {Case{0, 0xC9, 0xCB, 0x41}, Case{1, 0x25, 0x35, 0x42}}) {
    LabTarget<COSAtaPassThrough> drive(ataPath(c.drive));
    ASSERT_EQ(drive.opened, 0u);
    // maxLba is read below, so the drive has to be identified first.
    ASSERT_EQ(drive.target.identify(nullptr, 0), 0u);
    // The last sixteen blocks of the drive.
    const std::uint64_t last = drive.target.maxLba();
    Bytes data = pattern(8 * 512, 3);
    // Kind 7 writes, reads back and compares, with no read beforehand. Over two extents that makes
    // two reads and two writes, and the verify adds two of its own.
    for (const std::uint32_t kind : {std::uint32_t{7}, std::uint32_t{_Diag::kLbaVerify}}) {
      auto selector = Diag::CreateSequentialSelector(last - 15, last, 8, 0);
      selector->start(&drive.target, 0);
      AtaLbaTest test(&drive.target, selector.get(), 0, kind, bufferOf(data), recorder.list());
      EXPECT_EQ(test.Run(), 0) << c.drive;
      EXPECT_EQ(test.addressing(), c.drive == 0 ? QyrDIF::TFR28 : QyrDIF::TFR48);
    }
    const auto disk = sim::labDevices()->ataDisk(sim::currentLab()->adapters.at(1).channels.at(0).drives.at(c.drive).key);
    std::vector<std::uint8_t> opcodes;
    // The log may hold other commands, such as the identify, so the opcodes are counted and not
    // compared as a list.
    for (const auto& entry : disk->log()) opcodes.push_back(entry.registers[0]);
    for (std::uint8_t op : {c.read, c.write, c.verify})
      EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), op), 2) << c.drive << " " << int(op);
  }
}

// ---- on recording targets ---------------------------------------------------------------

struct LbaFake : ::testing::Test {
  COSDeviceDescriptor descriptor;
  FakeScsi target{descriptor, "FAKE0001", 99999};
  Recorder recorder;
};

TEST_F(LbaFake, ACompareMismatchEndsWithSixUnlessTheCallbackLetsItGoOn) {
  // A drive that forgets what it was written: reads give zeros.
  auto selector = Diag::CreateSequentialSelector(0, 31, 8, 0);
  selector->start(&target, 0);
  Bytes data = pattern(8 * 512, 9);
  ScsiLbaTest strict(&target, selector.get(), 0, 7, bufferOf(data), recorder.list());
  // With the default answer the first extent, at LBA 0, ends the test. An answer of 1 lets all
  // four extents run, and the result is then 0 although none of them matched.
  EXPECT_EQ(strict.Run(), 6);
  EXPECT_EQ(recorder.compareLbas, std::vector<std::uint64_t>{0});

  Recorder lenient;
  lenient.compareAnswer = 1;
  selector->start(&target, 0);
  ScsiLbaTest test(&target, selector.get(), 0, 7, bufferOf(data), lenient.list());
  EXPECT_EQ(test.Run(), 0);
  EXPECT_EQ(lenient.compareLbas, (std::vector<std::uint64_t>{0, 8, 16, 24}));
}

TEST_F(LbaFake, ARepeatedInformationFieldNeverTurnsTheVerifyBack) {
  target.drive = [](const FakeScsi::Sent& sent) {
    // The drive names block 105 for any verify, even one that starts behind it.
    return sent.cdb[0] == 0x2F ? checkCondition(3, 0x11, 0, 105) : Answer{};
  };
  recorder.senseAnswer = 1;
  auto selector = Diag::CreateSequentialSelector(100, 115, 16, 0);
  selector->start(&target, 0);
  ScsiLbaTest test(&target, selector.get(), 0, _Diag::kLbaVerify, {}, recorder.list());
  // The first error moves the start to 106. The second names 105 again, and resuming at 105 + 1
  // would repeat the same command without end, so the test gives up the rest of the extent after
  // two commands.
  EXPECT_EQ(test.Run(), 0);
  std::vector<Bytes> verifies;
  for (const auto& s : target.sent)
    if (s.cdb[0] == 0x2F) verifies.push_back(s.cdb);
  ASSERT_EQ(verifies.size(), 2u);
  EXPECT_EQ(verifies[1][5], 106);
  EXPECT_EQ(verifies[1][8], 10);
}

TEST_F(LbaFake, WhatTheCommandsCannotCarryOrTheBuffersCannotHoldIsRefusedUnsent) {
  struct Case {
    const char* what;
    std::uint64_t maxLba;
    std::uint32_t blocks;
    std::uint32_t kind;
    std::uint32_t bufferBytes;
    std::int32_t want;
  };
  const std::vector<Case> cases = {
      {"an LBA beyond 32 bits", (std::uint64_t{1} << 33) - 1, 8, _Diag::kLbaRead, 0, 3},
      {"more blocks than the CDB counts", 99999, 65536, _Diag::kLbaRead, 0, 3},
      {"no blocks at all", 99999, 0, _Diag::kLbaRead, 0, 3},
      {"an unknown kind", 99999, 8, 0x03, 0, 3},
      {"a write length unlike the extent's", 99999, 8, _Diag::kLbaWrite, 512, 3},
      {"a write buffer below the extent", 99999, 8, _Diag::kLbaWrite, 0, 9},
  };
  for (const Case& c : cases) {
    COSDeviceDescriptor d;
    FakeScsi fake(d, "FAKE", c.maxLba);
    Recorder r;
    auto selector = Diag::CreateMinMaxSelector(c.blocks, 0);
    // The selector was given a block count but no range, so the target passed to start is its
    // source for the largest LBA.
    selector->start(&fake, 0);
    fake.identify(nullptr, 0);
    selector->start(&fake, 0);
    // A size of 0 still gets 512 bytes of memory, so that case tests the capacity and not a null
    // pointer.
    Bytes data(c.bufferBytes ? c.bufferBytes : 512, 1);
    Diag::DataBuffer buffer{data.data(), c.bufferBytes, static_cast<std::uint32_t>(data.size())};
    ScsiLbaTest test(&fake, selector.get(), 0, c.kind, buffer, r.list());
    EXPECT_EQ(test.Run(), c.want) << c.what;
    EXPECT_TRUE(fake.sent.empty()) << c.what;
  }
  // No selector, no target.
  ScsiLbaTest noSelector(&target, nullptr, 0, 1, {}, recorder.list());
  EXPECT_EQ(noSelector.Run(), 3);
  EXPECT_TRUE(target.sent.empty());
}

TEST_F(LbaFake, ATwentyEightBitDriveRefusesExtentsBeyondItsCommands) {
  COSDeviceDescriptor d;
  FakeAta ata(d, 0x0FFFFFF);
  ata.identify(nullptr, 0);
  // A 28-bit command counts sectors in one byte, where 0 stands for 256. So 256 blocks just fit,
  // and 257 end with 3 before a command is sent.
  for (const std::uint32_t blocks : {257u, 256u}) {
    auto selector = Diag::CreateSequentialSelector(0, 1023, blocks, 0);
    selector->start(&ata, 0);
    AtaLbaTest test(&ata, selector.get(), 0, _Diag::kLbaVerify, {}, recorder.list());
    ata.sent.clear();
    EXPECT_EQ(test.Run(), blocks == 256 ? 0 : 3);
    EXPECT_EQ(ata.sent.empty(), blocks != 256);
  }
}

}  // namespace
