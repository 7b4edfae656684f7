// The entry functions: which test a target gets, the data of the buffer-taking LBA
// tests, the capacity of an ATA drive, the cap on the supported-pages read, and
// what escapes a test's Run.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "Diag/DiagEntry.h"
#include "Diag/GenericTest.h"
#include "DiagTestSupport.h"

using namespace diagtest;

namespace {

// Byte i holds i % 251, so byte 256 is 5 and byte 512 is 10. A copy shifted by a whole block
// therefore differs from the original.
Bytes counting(std::size_t bytes) {
  Bytes data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  return data;
}

// The result points into the vector, which must outlive it and must not be resized meanwhile.
Diag::DataBuffer bufferOf(Bytes& bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  return Diag::DataBuffer{bytes.data(), n, n};
}

TEST(PrepareLbaBuffer, RepeatsAShortPatternAndLimitsALongBuffer) {
  Bytes pattern = counting(512);
  _Diag::BufferHolder holder;
  // Eight copies of the 512 bytes fill the 4096. They are built in the holder, so the holder must
  // live as long as the result is used.
  const Diag::DataBuffer filled = Diag::prepareLbaBuffer(bufferOf(pattern), 4096, holder);
  ASSERT_EQ(filled.size, 4096u);
  EXPECT_EQ(filled.capacity, 4096u);
  EXPECT_EQ(filled.data, holder.bytes.data());
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(filled.data[i], pattern[i % 512]) << i;

  // A pattern that does not divide the length: the last copy is cut.
  Bytes odd = counting(1000);
  _Diag::BufferHolder oddHolder;
  const Diag::DataBuffer cut = Diag::prepareLbaBuffer(bufferOf(odd), 4096, oddHolder);
  // Copies start at 0, 1000, 2000, 3000 and 4000, so byte 4095 is number 95 of the cut fifth copy.
  EXPECT_EQ(cut.data[3000], odd[0]);
  EXPECT_EQ(cut.data[4095], odd[95]);

  Bytes large = counting(10000);
  _Diag::BufferHolder unused;
  // A buffer longer than asked is used where it lies: the lengths drop from 10000 to 4096 and the
  // holder stays empty.
  const Diag::DataBuffer limited = Diag::prepareLbaBuffer(bufferOf(large), 4096, unused);
  EXPECT_EQ(limited.data, large.data());
  EXPECT_EQ(limited.size, 4096u);
  EXPECT_EQ(limited.capacity, 4096u);
  EXPECT_TRUE(unused.bytes.empty());

  // No data, or none in use: zeros.
  for (const Diag::DataBuffer none : {Diag::DataBuffer{}, Diag::DataBuffer{large.data(), 0, 10000}}) {
    // The second buffer has non-zero memory and a capacity of 10000, yet a size of 0. Zeros in the
    // result show that the size decides.
    _Diag::BufferHolder zeros;
    const Diag::DataBuffer z = Diag::prepareLbaBuffer(none, 2048, zeros);
    ASSERT_EQ(z.size, 2048u);
    EXPECT_TRUE(std::all_of(z.data, z.data + 2048, [](std::uint8_t b) { return b == 0; }));
  }
}

struct EntryFake : ::testing::Test {
  COSDeviceDescriptor scsiDescriptor, ataDescriptor;
  FakeScsi scsi{scsiDescriptor};
  FakeAta ata{ataDescriptor};
  Recorder recorder;
  EntryFake() {
    // Identified here so that the tests start with a known drive size. This leaves nothing in
    // sent, which the refusal tests rely on.
    scsi.identify(nullptr, 0);
    ata.identify(nullptr, 0);
  }
};

TEST_F(EntryFake, AWriteTestWritesTheRepeatedPattern) {
  auto selector = Diag::CreateSequentialSelector(0, 15, 8, 0);
  Bytes pattern = counting(512);
  // Sixteen blocks in extents of 8 make two WRITE(10) commands of 8 * 512 = 4096 bytes.
  EXPECT_EQ(Diag::RunLbaWriteTest(&scsi, selector.get(), bufferOf(pattern), recorder.list(), 0, 0), 0);
  ASSERT_EQ(scsi.opcodes(), (Bytes{0x2A, 0x2A}));
  for (const auto& sent : scsi.sent) {
    ASSERT_EQ(sent.dataOut.size(), 4096u);
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(sent.dataOut[i], pattern[i % 512]);
  }
  // Without a buffer it writes zeros; the caching flags become FUA.
  scsi.sent.clear();
  // The used selector needs no start here, since the entry function starts it. Flags of 2 set bit
  // 3 of CDB byte 1, the FUA bit.
  EXPECT_EQ(Diag::RunLbaWriteTest(&scsi, selector.get(), {}, recorder.list(), 0, 2), 0);
  ASSERT_EQ(scsi.sent.size(), 2u);
  EXPECT_EQ(scsi.sent[0].cdb[1] & 0x08, 0x08);
  EXPECT_EQ(scsi.sent[0].dataOut, Bytes(4096, 0));
}

TEST_F(EntryFake, TheSelectorIsStartedWithTheRepetitionsBeforeTheBufferIsSized) {
  // A fresh selector knows its block count only once started.
  auto selector = Diag::CreateRandomSelector(0, 999, 4, 10, 7);
  Bytes pattern = counting(2048);
  EXPECT_EQ(Diag::RunLbaReadCompareTest(&scsi, selector.get(), bufferOf(pattern), recorder.list(), 3, 0), 6);
  // Repetitions 3 replaced the 10 given; the mismatch of the first extent ends it.
  EXPECT_EQ(scsi.opcodes(), Bytes{0x28});
  scsi.sent.clear();
  // A plain read has no mismatch to stop at, so the commands count the repetitions: three, not
  // ten.
  EXPECT_EQ(Diag::RunLbaReadTest(&scsi, selector.get(), recorder.list(), 3, 0), 0);
  EXPECT_EQ(scsi.opcodes(), (Bytes{0x28, 0x28, 0x28}));
}

TEST_F(EntryFake, TestsATargetCannotTakeAreRefusedWithoutACommand) {
  auto selector = Diag::CreateSequentialSelector(0, 15, 8, 0);
  Bytes logs(512);
  Diag::DataBuffer logBuffer = bufferOf(logs);
  EXPECT_EQ(Diag::RunFormat(&ata, 3, recorder.list()), 4);
  EXPECT_EQ(Diag::RunFirmwareDownload(&ata, false, "image.bin", 0, recorder.list()), 4);
  EXPECT_EQ(Diag::RunGetSupportedLogs(&ata, &logBuffer, recorder.list()), 4);
  EXPECT_TRUE(ata.sent.empty());
  EXPECT_EQ(Diag::RunLbaReadTest(&scsi, nullptr, recorder.list(), 0, 0), 4);
  EXPECT_EQ(Diag::RunLbaWriteTest(&ata, nullptr, logBuffer, recorder.list(), 0, 0), 4);
  EXPECT_EQ(Diag::RunLbaReadTest(nullptr, selector.get(), recorder.list(), 0, 0), 4);
  EXPECT_EQ(Diag::RunSelfTest(nullptr, 0, 0, recorder.list()), 4);
  EXPECT_TRUE(scsi.sent.empty());
  // The refusal comes before a test could announce itself.
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(EntryFake, AnAtaDriveSCapacityIsItsIdentifiedSize) {
  std::uint64_t capacity = 0;
  std::uint32_t blockSize = 0;
  EXPECT_EQ(Diag::RunReadCapacity(&ata, &capacity, &blockSize, false, false, recorder.list()), 0);
  EXPECT_EQ(capacity, 1000u);
  EXPECT_EQ(blockSize, 512u);
  EXPECT_EQ(Diag::RunReadCapacity(&ata, &capacity, nullptr, false, false, recorder.list()), 2);
  EXPECT_TRUE(ata.sent.empty());
}

TEST_F(EntryFake, TheSupportedPagesAreAskedForAtMost65535Bytes) {
  Bytes logs(100000);
  Diag::DataBuffer buffer = bufferOf(logs);
  // Four header bytes with a page length of 2, then the page codes 00h and 0Dh: six bytes.
  scsi.drive = [](const FakeScsi::Sent&) { return Answer{0, 0, Bytes{0, 0, 0, 2, 0x00, 0x0D}, {}}; };
  EXPECT_EQ(Diag::RunGetSupportedLogs(&scsi, &buffer, recorder.list()), 0);
  ASSERT_EQ(scsi.opcodes(), Bytes{0x4D});
  EXPECT_EQ(scsi.sent[0].cdb[2], 0x40);  // PC 1, page 0
  // LOG SENSE has 16 bits for the allocation length. Uncapped, 100000 would lose its high bits and
  // ask for 34464 bytes, 0x86A0.
  EXPECT_EQ(scsi.sent[0].cdb[7], 0xFF);
  EXPECT_EQ(scsi.sent[0].cdb[8], 0xFF);
  EXPECT_EQ(buffer.size, 6u);  // what the drive returned
}

// A test whose step throws what it is given.
template <class Thrown>
class Throwing : public _Diag::GenericTest {
 public:
  Throwing(QyrDIF::CTarget* target, const Diag::TestCallbackHandlers& handlers, Thrown thrown)
      : GenericTest(target, handlers, "throwing", false), thrown_(thrown) {}
  bool Step() override { throw thrown_; }

 private:
  Thrown thrown_;
};

TEST_F(EntryFake, WhatEscapesARunIsItsResult) {
  // A thrown error code comes back as its own number, and a failed allocation becomes 3. The
  // target must identify, or Begin would end the run before Step could throw.
  Throwing<Diag::_eDiagError> fileError(&scsi, recorder.list(), Diag::kDiagFileError);
  EXPECT_EQ(Diag::RunTest(fileError), 7);
  Throwing<std::bad_alloc> noMemory(&scsi, recorder.list(), std::bad_alloc());
  EXPECT_EQ(Diag::RunTest(noMemory), 3);
}

}  // namespace
