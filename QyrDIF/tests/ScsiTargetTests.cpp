// The SCSI target base, and the pass-through and raw-CDB targets on the lab.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "QyrDIF/CDevObjectFactory.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/RootDevice.h"
#include "TransportTestSupport.h"
#include "platform/VendorSettings.h"

using namespace QyrDIF;
using transporttest::ScopedLab;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A target that sends nothing: it keeps what execute let through and answers as
// the test says.
class RecordingScsi : public CScsi {
 public:
  explicit RecordingScsi(CDeviceDescriptor& descriptor) : CScsi(descriptor) {}
  // The base check runs first, so sent holds admitted requests only. The copy is taken before
  // drive runs and therefore lacks results that drive writes into the record, while the buffers it
  // refers to are shared with the caller.
  std::uint32_t execute(ScsiRequest& request) override {
    const std::uint32_t checked = CScsi::execute(request);
    if (checked != SCSI_NO_ERROR) return checked;
    sent.push_back(request);
    return drive ? drive(request) : SCSI_NO_ERROR;
  }
  // Sets the block size directly, in place of the capacity command that identify would use.
  void setBlockSize(std::uint32_t bytes) { blockSize_ = bytes; }
  // Stands in for the disk-use decision that a real target takes on open. Tests of anything but
  // write protection set it to true, or a write would be refused with 11 before the point under
  // test.
  void setSafe(bool safe) { safeToWrite_ = safe; }

  std::vector<ScsiRequest> sent;
  std::function<std::uint32_t(ScsiRequest&)> drive;
};

// Room for one block of 512 bytes, sense data and a CDB copy. Records made from it refer to these
// vectors, so it must outlive them, and resizing a vector afterwards leaves the record with a
// stale view.
struct Buffers {
  Bytes data = Bytes(512, 0);
  Bytes sense = Bytes(252, 0);
  Bytes cdb = Bytes(32, 0);
};

// Allocations are taken from the real vector sizes, while the transfer length is free, so a test
// can ask for more than the buffer holds. To use other sizes, resize the vectors before calling
// this.
ScsiLbaCommandRecord recordWith(Buffers& b, std::uint32_t transfer = 512) {
  ScsiLbaCommandRecord record;
  record.dataBuffer = b.data;
  record.transferLength = transfer;
  record.dataAllocation = static_cast<std::uint32_t>(b.data.size());
  record.senseBuffer = b.sense;
  record.senseAllocation = static_cast<std::uint32_t>(b.sense.size());
  record.cdbCopyOut = b.cdb;
  record.cdbCopyOutAllocation = static_cast<std::uint32_t>(b.cdb.size());
  return record;
}

// The length is kept as given but at most 16 bytes are copied: a CDB of 17 bytes reaches the
// length check as 17 without running over the array in the request.
ScsiRequest requestWith(Bytes cdb, std::uint32_t direction, ScsiCommandRecord record) {
  ScsiRequest request;
  request.size = kScsiRequestSize;
  request.record = record;
  request.direction = direction;
  request.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy_n(cdb.begin(), std::min<std::size_t>(cdb.size(), 16), request.cdb);
  return request;
}

// Takes only cdbLength bytes, so a comparison also checks the length of the CDB and not just its
// leading bytes.
Bytes sentCdb(const ScsiRequest& request) { return Bytes(request.cdb, request.cdb + request.cdbLength); }

// descriptor_ is declared before target_, which is constructed from it and must be destroyed
// first.
class CScsiTest : public ::testing::Test {
 protected:
  COSDeviceDescriptor descriptor_;
  RecordingScsi target_{descriptor_};
  Buffers buffers_;
};

TEST_F(CScsiTest, RequestsAreCheckedBeforeAnythingIsSent) {
  // Lifts the write protection, so that each refusal below comes from the shape of the request.
  target_.setSafe(true);
  const ScsiCommandRecord good = recordWith(buffers_);
  ScsiCommandRecord noBuffer = good;
  noBuffer.dataBuffer = {};
  ScsiCommandRecord noSenseAllocation = good;
  noSenseAllocation.senseAllocation = 0;
  ScsiCommandRecord overAllocation = good;
  overAllocation.transferLength = 1024;
  ScsiCommandRecord overBuffer = good;
  // Transfer and allocation agree at 4096, so only the comparison with the real 512-byte buffer
  // can catch this one.
  overBuffer.dataAllocation = overBuffer.transferLength = 4096;
  ScsiCommandRecord senseOver = good;
  // One byte more than the 252 allocated.
  senseOver.senseLength = 253;
  ScsiCommandRecord senseOverBuffer = good;
  // Here the allocation claims 300 bytes while the vector has 252.
  senseOverBuffer.senseAllocation = 300;
  struct Case {
    const char* name;
    ScsiRequest request;
    std::uint32_t answer;
  };
  ScsiRequest size95 = requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, good);
  size95.size = 95;
  // The answers fall into groups: 8 for the structure size, 9 for a direction that does not match
  // the buffer, 3 for a bad CDB length or a missing sense allocation, and 7 for lengths that
  // exceed their allocation or buffer.
  const Case cases[] = {
      {"size 95", size95, 8},
      {"data in without a buffer", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, noBuffer), 9},
      {"no data with a buffer", requestWith({0, 0, 0, 0, 0, 0}, 1, good), 9},
      {"direction 4", requestWith({0, 0, 0, 0, 0, 0}, 4, noBuffer), 9},
      {"CDB of 5", requestWith({0, 0, 0, 0, 0}, 1, noBuffer), 3},
      {"CDB of 17", requestWith(Bytes(17, 0), 1, noBuffer), 3},
      {"sense buffer without allocation", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, noSenseAllocation), 3},
      {"transfer over the allocation", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 2, overAllocation), 7},
      {"allocation over the buffer", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 2, overBuffer), 7},
      {"sense wanted over the allocation", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, senseOver), 7},
      {"sense allocation over the buffer", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, senseOverBuffer), 7},
      {"good", requestWith({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, good), 0},
  };
  // Each case is copied because execute takes a request it may write to.
  for (Case c : cases) EXPECT_EQ(target_.execute(c.request), c.answer) << c.name;
  // Only the good request got through; the eleven refused ones never reached the recording step.
  EXPECT_EQ(target_.sent.size(), 1u);
}

// The opcode decides, not the claimed direction: READ (10) passes even as data out, WRITE (10) is
// refused under all three directions. Two opcodes need a closer look at byte 1: 0x9E passes with
// 0x10 but not with 0x12, and 0x1D passes with 0x04 but not with 0x05 or 0x10.
TEST_F(CScsiTest, AProtectedTargetSendsOnlyTheAllowListWhateverTheDirection) {
  ScsiCommandRecord none;
  const ScsiCommandRecord data = recordWith(buffers_);
  struct Case {
    Bytes cdb;
    std::uint32_t direction;
    bool sent;
  };
  const Case cases[] = {
      {{0x00, 0, 0, 0, 0, 0}, 1, true},                         // TEST UNIT READY
      {{0x12, 0, 0, 0, 36, 0}, 2, true},                        // INQUIRY
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, true},             // READ (10)
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 3, true},             // sent as data out, still a READ
      {{0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 2, true},
      {{0x2F, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}, 3, true},          // VERIFY with the byte check
      {{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 2, true},
      {{0x9E, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 2, false},
      {{0x1D, 0x04, 0, 0, 0, 0}, 1, true},                      // SEND DIAGNOSTIC, self-test
      {{0x1D, 0x05, 0, 0, 0, 0}, 1, false},                     // UNITOFFL
      {{0x1D, 0x10, 0, 0, 8, 0}, 1, false},                     // a parameter list
      {{0xB5, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 3, true},       // SECURITY PROTOCOL OUT
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 3, false},            // WRITE (10)
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1, false},            // ... also without data
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, false},            // ... or claiming data in
      {{0x04, 0, 0, 0, 0, 0}, 1, false},                        // FORMAT UNIT
      {{0x15, 0x10, 0, 0, 12, 0}, 3, false},                    // MODE SELECT
      {{0x3B, 0x02, 0, 0, 0, 0, 0, 0, 4, 0}, 3, false},         // WRITE BUFFER
      {{0xC5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, false},      // vendor specific
  };
  for (const Case& c : cases) {
    target_.sent.clear();
    // Direction 1 carries no data and would be refused with 9 if a buffer were attached, which
    // would hide the protection answer 11.
    ScsiRequest request = requestWith(c.cdb, c.direction, c.direction == 1 ? none : data);
    const std::uint32_t answer = target_.execute(request);
    EXPECT_EQ(answer, c.sent ? 0u : 11u) << std::hex << int(c.cdb[0]) << " direction " << c.direction;
    EXPECT_EQ(target_.sent.size(), c.sent ? 1u : 0u) << std::hex << int(c.cdb[0]);
  }
  // The override alone opens the way: safeToWrite_ is still false when the same WRITE (10) now
  // gets 0.
  target_.setAllowWrites(true);
  ScsiRequest write = requestWith({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 3, data);
  EXPECT_EQ(target_.execute(write), 0u);
}

// Callers can log the CDB of a refused request. The copy is the shortest of CDB length, allocation
// and buffer: 10, 4 and 4 give 4 bytes.
TEST_F(CScsiTest, TheCdbIsCopiedOutEvenWhenTheRequestFails) {
  Bytes four(4, 0);
  ScsiCommandRecord record;
  record.cdbCopyOut = four;
  record.cdbCopyOutAllocation = 4;
  ScsiRequest request = requestWith({0x2A, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, record);
  // A wrong structure size is enough to make execute fail, which proves that the copy does not
  // depend on passing the checks.
  request.size = 95;
  EXPECT_NE(target_.execute(request), 0u);
  EXPECT_EQ(four, (Bytes{0x2A, 1, 2, 3}));
  EXPECT_EQ(request.record.cdbBytesCopied, 4u);
  // An allocation larger than the buffer copies what the buffer holds.
  request.record.cdbCopyOutAllocation = 32;
  target_.execute(request);
  EXPECT_EQ(request.record.cdbBytesCopied, 4u);
}

TEST_F(CScsiTest, SecretCdbBytesAreCopiedOutAsZero) {
  // Filled with 0xEE so that a zero in the copy must have been written and cannot be left over.
  Bytes copy(16, 0xEE);
  ScsiCommandRecord record;
  record.cdbCopyOut = copy;
  record.cdbCopyOutAllocation = 16;
  ScsiRequest request = requestWith({0xDF, 0x20, 0x4B, 0x21, 0, 0}, 1, record);
  // Bit n of the mask hides byte n: 0x000C has bits 2 and 3 set, so 0x4B and 0x21 are copied out
  // as zero.
  request.redactedCdbBytes = 0x000C;
  // The result is ignored on purpose, as the copy is made whether or not the request is let
  // through.
  target_.execute(request);
  EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 6), (Bytes{0xDF, 0x20, 0, 0, 0, 0}));
  EXPECT_EQ(request.cdb[2], 0x4B);  // what goes to the drive keeps them
}

TEST_F(CScsiTest, EachOperationBuildsItsCdb) {
  target_.setSafe(true);
  platform::VendorSettings settings;
  // These two bytes must show up as bytes 6 and 7 of both VTRP CDBs in the table. The settings are
  // process-wide, so the test clears them again at its end.
  settings.vtrpSignature = std::array<std::uint8_t, 2>{0x5A, 0xC3};
  platform::setVendorSettings(settings);
  struct Case {
    const char* name;
    std::function<std::uint32_t(ScsiLbaCommandRecord&)> run;
    Bytes cdb;
    std::uint32_t direction;
    std::uint32_t transfer;
  };
  auto& t = target_;
  // Several expected bytes are packed from more than one argument. In read (10), 0x19 is 0x10,
  // 0x08 and 0x01 for the three flags. In mode sense (10), 0x88 is page control 2 shifted left by
  // 6 plus page 0x08; log sense forms 0x4D from 1 and 0x0D in the same way. Security protocol in
  // sends 512 bytes as one unit of 512 with bit 0x80 set, while 500 bytes go out as a plain count,
  // 0x01F4.
  const Case cases[] = {
      {"inquiry cut to 255", [&](ScsiLbaCommandRecord& r) { r.transferLength = 300; return t.inquiry(r, 0, false); },
       {0x12, 0, 0, 0, 0xFF, 0}, 2, 255},
      {"inquiry VPD", [&](ScsiLbaCommandRecord& r) { r.transferLength = 24; return t.inquiry(r, 0x80, true); },
       {0x12, 1, 0x80, 0, 24, 0}, 2, 24},
      {"read (10) with flags", [&](ScsiLbaCommandRecord& r) { r.lba = 0x12345678; r.blockCount = 1; return t.read10(r, true, true, true); },
       {0x28, 0x19, 0x12, 0x34, 0x56, 0x78, 0, 0, 1, 0}, 2, 512},
      {"read (16)", [&](ScsiLbaCommandRecord& r) { r.lba = 0x1'0000'0002ULL; r.blockCount = 1; return t.read16(r); },
       {0x88, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0}, 2, 512},
      {"write (6) of 256 blocks",
       [&](ScsiLbaCommandRecord& r) {
         // Static, so that the view kept in the recorded request stays valid after the lambda
         // returns.
         static Bytes large(131072);
         r.dataBuffer = large;
         r.lba = 0x10;
         // The one-byte count of a six-byte CDB carries 256 as 0. The record still says 512 bytes
         // when write6 is called, so the expected 131072 shows that the transfer length is worked
         // out as 256 blocks of 512.
         r.blockCount = 256;
         r.dataAllocation = 131072;
         return t.write6(r);
       },
       {0x0A, 0, 0, 0x10, 0, 0}, 3, 131072},
      {"security protocol in, 1024", [&](ScsiLbaCommandRecord& r) { r.transferLength = 512; return t.securityProtocolIn(r, 1, 0x0203); },
       {0xA2, 1, 2, 3, 0x80, 0, 0, 0, 0, 1, 0, 0}, 2, 512},
      {"security protocol out, 500", [&](ScsiLbaCommandRecord& r) { r.transferLength = 500; return t.securityProtocolOut(r, 1, 0); },
       {0xB5, 1, 0, 0, 0, 0, 0, 0, 0x01, 0xF4, 0, 0}, 3, 500},
      {"read capacity (10) with PMI", [&](ScsiLbaCommandRecord& r) { r.transferLength = 8; r.lba = 0x01020304; return t.readCapacity10(r, false, true); },
       {0x25, 0, 1, 2, 3, 4, 0, 0, 1, 0}, 2, 8},
      {"verify (10) with the byte check", [&](ScsiLbaCommandRecord& r) { r.lba = 7; r.blockCount = 1; return t.verify10(r, false, true, true); },
       {0x2F, 0x12, 0, 0, 0, 7, 0, 0, 1, 0}, 3, 512},
      {"mode sense (10)", [&](ScsiLbaCommandRecord& r) { return t.modeSense10(r, 0x08, 2, 0x1234, true, true, 0); },
       {0x5A, 0x18, 0x88, 0, 0, 0, 0, 0x12, 0x34, 0}, 2, 512},
      {"log sense", [&](ScsiLbaCommandRecord& r) { return t.logSense(r, true, true, 1, 0x0D, 0x0102); },
       {0x4D, 0x03, 0x4D, 0, 0, 1, 2, 0x02, 0x00, 0}, 2, 512},
      {"read defect data (12)", [&](ScsiLbaCommandRecord& r) { return t.readDefectData12(r, 5, {true, true}, 0x01020304); },
       {0xB7, 0x1D, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0}, 2, 512},
      {"read buffer", [&](ScsiLbaCommandRecord& r) { return t.readBuffer(r, {1, 2, 0x000100, 512}); },
       {0x3C, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0}, 2, 512},
      {"format unit with a header", [&](ScsiLbaCommandRecord& r) { r.dataBuffer = {}; r.dataAllocation = r.transferLength = 0; return t.formatUnit(r, 0, {true, false, false}, true, true); },
       {0x04, 0x10, 0, 0, 0, 0}, 3, 4},
      {"start stop unit", [&](ScsiLbaCommandRecord& r) { r.dataBuffer = {}; r.dataAllocation = r.transferLength = 0; return t.startStopUnit(r, {true, true, true, false, 3}); },
       {0x1B, 0x01, 0, 0, 0x33, 0}, 1, 0},
      {"send diagnostic", [&](ScsiLbaCommandRecord& r) { r.dataBuffer = {}; r.dataAllocation = r.transferLength = 0; return t.sendDiagnostic(r, 1, {true, false, true, false}, 0); },
       {0x1D, 0x32, 0, 0, 0, 0}, 1, 0},
      {"send VTRP packet", [&](ScsiLbaCommandRecord& r) { r.transferLength = 0x0200; return t.sendVtrpPacket(r); },
       {0xE0, 0, 0, 0x02, 0x00, 0, 0x5A, 0xC3, 0, 0}, 3, 512},
      {"retrieve VTRP packet", [&](ScsiLbaCommandRecord& r) { r.transferLength = 0x0100; return t.receiveVtrpPacket(r, true, true); },
       {0xE1, 0, 0, 0x01, 0x00, 0x03, 0x5A, 0xC3, 0, 0}, 2, 256},
  };
  // Every case gets a new record, because the lambdas change lengths and buffers and the
  // operations write results back.
  for (const Case& c : cases) {
    target_.sent.clear();
    ScsiLbaCommandRecord record = recordWith(buffers_);
    EXPECT_EQ(c.run(record), 0u) << c.name;
    ASSERT_EQ(target_.sent.size(), 1u) << c.name;
    EXPECT_EQ(sentCdb(target_.sent[0]), c.cdb) << c.name;
    EXPECT_EQ(target_.sent[0].direction, c.direction) << c.name;
    // This is the length after the operation has adjusted it: 255 for the inquiry that asked for
    // 300, and 4 for the format that was given no data at all.
    EXPECT_EQ(target_.sent[0].record.transferLength, c.transfer) << c.name;
  }
  // The format header from the operation's own buffer: FOV, IMMED, DCRT, DPRY.
  target_.sent.clear();
  ScsiLbaCommandRecord record = recordWith(buffers_);
  std::array<std::uint8_t, 4> header{};
  // The header is read while the request is under way, since it lies in a buffer of the operation
  // and the caller's record no longer shows it afterwards.
  target_.drive = [&](ScsiRequest& request) {
    std::copy_n(request.record.dataBuffer.begin(), 4, header.begin());
    return 0u;
  };
  target_.formatUnit(record, 0, {true, false, false}, true, true);
  // 0xE2 is 0x80 for FOV, 0x40 for DPRY, 0x20 for DCRT and 0x02 for IMMED.
  EXPECT_EQ(header, (std::array<std::uint8_t, 4>{0, 0xE2, 0, 0}));
  EXPECT_EQ(record.dataBuffer.data(), buffers_.data.data());  // the caller's buffer given back
  platform::setVendorSettings(std::nullopt);
}

TEST_F(CScsiTest, ValuesTheCdbCannotCarryAreRefusedUnsent) {
  target_.setSafe(true);
  Buffers big;
  // One MiB keeps ordinary sizes from being refused for lack of room, so that cases such as a log
  // sense of 65536 bytes fail on the field width alone.
  big.data.resize(1 << 20);
  struct Case {
    const char* name;
    std::function<std::uint32_t(ScsiLbaCommandRecord&)> run;
    std::uint32_t answer;
  };
  auto& t = target_;
  // Answer 3 means that a value does not fit its CDB field, 4 that the record offers too little
  // room. The field is checked first: 65536 blocks would also exceed the buffer, yet the answer is
  // 3. A read (6) of 0 blocks means 256, so it needs 131072 bytes and 131071 is one too few. For
  // 2^31 blocks of 4096 bytes the product is 2^43, which would come out as 0 in 32 bits and pass.
  const Case cases[] = {
      {"read (6) LBA of 22 bits", [&](ScsiLbaCommandRecord& r) { r.lba = 1u << 21; r.blockCount = 1; return t.read6(r); }, 3},
      {"read (6) of 257 blocks", [&](ScsiLbaCommandRecord& r) { r.blockCount = 257; return t.read6(r); }, 3},
      {"read (10) LBA of 33 bits", [&](ScsiLbaCommandRecord& r) { r.lba = 1ULL << 32; r.blockCount = 1; return t.read10(r, 0, 0, 0); }, 3},
      {"write (10) of 65536 blocks", [&](ScsiLbaCommandRecord& r) { r.blockCount = 65536; return t.write10(r, 0, 0, 0); }, 3},
      {"read (12) LBA of 33 bits", [&](ScsiLbaCommandRecord& r) { r.lba = 1ULL << 32; r.blockCount = 1; return t.read12(r); }, 3},
      {"verify (10) of 65536 blocks", [&](ScsiLbaCommandRecord& r) { r.blockCount = 65536; return t.verify10(r, 0, 0, 0); }, 3},
      {"seek (10) LBA of 33 bits", [&](ScsiLbaCommandRecord& r) { r.lba = 1ULL << 32; return t.seek10(r); }, 3},
      {"read capacity (10), PMI, LBA of 33 bits", [&](ScsiLbaCommandRecord& r) { r.transferLength = 8; r.lba = 1ULL << 32; return t.readCapacity10(r, false, true); }, 3},
      {"read capacity (10) into 7 bytes", [&](ScsiLbaCommandRecord& r) { r.transferLength = 7; return t.readCapacity10(r, false, false); }, 4},
      {"inquiry page 0 into 35 bytes", [&](ScsiLbaCommandRecord& r) { r.transferLength = 35; return t.inquiry(r, 0, false); }, 4},
      {"read (6) of 0 blocks needs 128 KiB", [&](ScsiLbaCommandRecord& r) { r.dataAllocation = 131071; r.blockCount = 0; return t.read6(r); }, 4},
      // 2^31 blocks of 4096 bytes: counted in 64 bits, far over any allocation.
      {"read (12) of 2^31 blocks", [&](ScsiLbaCommandRecord& r) { t.setBlockSize(4096); r.blockCount = 1u << 31; return t.read12(r); }, 4},
      {"mode sense (6) allocation 256", [&](ScsiLbaCommandRecord& r) { return t.modeSense6(r, 8, 0, 256, 0, 0); }, 3},
      {"log sense allocation 65536", [&](ScsiLbaCommandRecord& r) { r.transferLength = 65536; return t.logSense(r, 0, 0, 1, 0, 0); }, 3},
      {"read buffer offset of 25 bits", [&](ScsiLbaCommandRecord& r) { return t.readBuffer(r, {0, 2, 1u << 24, 512}); }, 3},
      {"a security protocol opcode other than A2 and B5", [&](ScsiLbaCommandRecord& r) { return t.securityProtocol(r, 0xA3, 0, 0); }, 3},
      {"VTRP without a signature", [&](ScsiLbaCommandRecord& r) { return t.sendVtrpPacket(r); }, 3},
  };
  // Settings are present but hold no signature, which is what the VTRP case depends on.
  platform::setVendorSettings(platform::VendorSettings{});
  for (const Case& c : cases) {
    ScsiLbaCommandRecord record = recordWith(big, 512);
    EXPECT_EQ(c.run(record), c.answer) << c.name;
    EXPECT_EQ(record.bytesTransferred, 0u) << c.name;
    // One case raises the block size to 4096; without this the later ones would compute with it.
    target_.setBlockSize(512);
  }
  EXPECT_TRUE(target_.sent.empty());
  platform::setVendorSettings(std::nullopt);
}

// Drive answers for identify: standard INQUIRY, the serial number page, capacity.
std::uint32_t answerIdentity(ScsiRequest& request, const std::string& serial, std::uint64_t lastLba, bool serialFails) {
  ScsiCommandRecord& record = request.record;
  Bytes data;
  if (request.cdb[0] == 0x12 && request.cdb[2] == 0) {
    // Fields have fixed widths of 8, 16 and 4 characters, so the product is "PRODUCT NAME HER" and
    // the revision "EREV". The final "1" lies past the 36 bytes of standard data and must not
    // appear in either.
    const std::string text = "VENDOR  PRODUCT NAME HEREREV1";
    data = {0, 0, 6, 2, 31, 0, 0, 2};
    data.insert(data.end(), text.begin(), text.end());
  } else if (request.cdb[0] == 0x12) {
    if (serialFails) return SCSI_ERROR_NOT_GOOD_STATUS;
    data = {0, 0x80, 0, static_cast<std::uint8_t>(serial.size())};
    data.insert(data.end(), serial.begin(), serial.end());
  } else if (request.cdb[0] == 0x25) {
    // The ten-byte command has 32 bits for the last LBA. All ones says that the capacity does not
    // fit and that the sixteen-byte command must be used.
    const std::uint32_t last = lastLba > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(lastLba);
    // The last four bytes are the block length, big-endian: 0x00001000 is 4096.
    data = {static_cast<std::uint8_t>(last >> 24), static_cast<std::uint8_t>(last >> 16),
            static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last), 0, 0, 0x10, 0};
  } else if (request.cdb[0] == 0x9E) {
    // Most significant byte first, as the 64-bit last LBA stands at the start of the READ CAPACITY
    // (16) data.
    for (int i = 7; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(lastLba >> (8 * i)));
    data.insert(data.end(), {0, 0, 0x10, 0});
    data.resize(32, 0);
  }
  // The drive sends what the allocation allows.
  const std::size_t n = std::min<std::size_t>(data.size(), record.transferLength);
  // The copy needs no bound of its own, because execute has already refused a transfer length
  // larger than the buffer.
  std::copy_n(data.begin(), n, record.dataBuffer.begin());
  record.bytesTransferred = static_cast<std::uint32_t>(n);
  record.scsiStatus = 0;
  return SCSI_NO_ERROR;
}

TEST_F(CScsiTest, IdentifyTakesTextsOnlyFromReceivedBytesAndLargeCapacitiesFromSixteen) {
  const std::string serial30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  // 2^33 - 1 needs 33 bits, which forces the second capacity command.
  target_.drive = [&](ScsiRequest& r) { return answerIdentity(r, serial30, (1ULL << 33) - 1, false); };
  // Shorter than all the answers together, to show how the raw copy ends when space runs out.
  Bytes raw(64, 0xEE);
  RawDataView view{raw};
  ASSERT_EQ(target_.identify(&view, 30), 0u);
  EXPECT_EQ(target_.modelText(), "PRODUCT NAME HER");
  EXPECT_EQ(target_.firmwareRevision(), "EREV");
  // The page has a 4-byte header and claims 30 characters, but 24 received bytes leave room for
  // 20. Trusting the claimed length would take text from bytes that never arrived.
  EXPECT_EQ(target_.getSerialNumber(), serial30.substr(0, 20));  // 24 bytes received, not 34
  EXPECT_EQ(target_.maxLba(), (1ULL << 33) - 1);
  EXPECT_EQ(target_.blockSize(), 4096u);
  EXPECT_EQ(view.used, 64u);  // 36 + 24 + 4 of the 8 capacity bytes: what fits
  EXPECT_EQ(target_.sent.back().cdb[0], 0x9E);
  // The time-out given to identify is passed on to the commands it sends.
  EXPECT_EQ(target_.sent[0].record.timeoutSeconds, 30u);

  // A failing serial number page leaves the rest.
  COSDeviceDescriptor other;
  // A new target, so that texts kept from the first identify cannot satisfy the checks below.
  RecordingScsi second(other);
  // The last LBA 999 fits 32 bits, so the ten-byte capacity answer is enough.
  second.drive = [&](ScsiRequest& r) { return answerIdentity(r, "", 999, true); };
  EXPECT_EQ(second.identify(nullptr, 0), 0u);
  EXPECT_EQ(second.getSerialNumber(), "");
  EXPECT_EQ(second.maxLba(), 999u);
  EXPECT_EQ(second.modelText(), "PRODUCT NAME HER");

  // Nothing answers: 1 when something timed out, else 8.
  second.drive = [](ScsiRequest&) { return SCSI_TIMEOUT_ERROR; };
  EXPECT_EQ(second.identify(nullptr, 0), 1u);
  second.drive = [](ScsiRequest&) { return SCSI_ERROR_NOT_GOOD_STATUS; };
  EXPECT_EQ(second.identify(nullptr, 0), 8u);
}

// The name depends on the opcode alone, so 0x9E is READ CAPACITY16 whatever its service action. An
// opcode without a name yields a text and not a null pointer, so the result can be printed
// directly.
TEST(CScsi, OpcodeNames) {
  EXPECT_STREQ(CScsi::nameOfOpcode(0x00), "TEST UNIT READY");
  EXPECT_STREQ(CScsi::nameOfOpcode(0x28), "READ10");
  EXPECT_STREQ(CScsi::nameOfOpcode(0x9E), "READ CAPACITY16");
  EXPECT_STREQ(CScsi::nameOfOpcode(0xFC), "READ WRITE CHANNEL");
  EXPECT_STREQ(CScsi::nameOfOpcode(0x02), "UNKNOWN CMD");
  EXPECT_STREQ(CScsi::nameOfOpcode(0xFF), "UNKNOWN CMD");
}

// ---- on the lab ---------------------------------------------------------------------

const char* kLab = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "name": "HBA", "drives": [
    {"type": "scsi", "target": 3, "product": "FREE", "serial": "FREE0001", "blocks": 2048},
    {"type": "scsi", "target": 4, "product": "IN USE", "blocks": 2048, "in_use": true},
    {"type": "scsi", "target": 5, "blocks": 2048, "faults": [
       {"kind": "medium_error", "lba": 10}, {"kind": "timeout", "opcodes": [0]}]},
    {"type": "scsi", "target": 6, "attach": "raw_cdb", "product": "RAW", "blocks": 2048, "faults": [
       {"kind": "timeout", "opcodes": [0]}, {"kind": "check_condition", "sense_key": 4, "asc": "0x44", "opcodes": [43]}]},
    {"type": "scsi", "target": 7, "attach": "raw_cdb", "blocks": 2048, "in_use": true},
    {"type": "scsi", "target": 8, "blocks": 8589934592, "serial": "BIGDRIVE"}]}]})";

// Makes the transfer length match the block count at 512 bytes a block. The buffer holds one
// block, so a larger count needs b.data enlarged first; a count of 0 gives a record with nothing
// to transfer.
ScsiLbaCommandRecord blocks(Buffers& b, std::uint64_t lba, std::uint32_t count) {
  ScsiLbaCommandRecord record = recordWith(b, count * 512);
  record.lba = lba;
  record.blockCount = count;
  return record;
}

TEST(ScsiPassThroughOnTheLab, ReadsWritesAndAnswersFaults) {
  ScopedLab lab(kLab);
  // Path arguments are the positions of adapter and drive in the lab text, not SCSI addresses:
  // drive 0 is the one with target number 3.
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 0));
  CScsiPassThrough target(*descriptor);
  EXPECT_EQ(target.getTargetType(), TARGET_TYPE_SCSI_PASS_THROUGH);
  EXPECT_EQ(target.getCommandSets(), std::vector<std::int32_t>{COMMAND_SET_SCSI});
  Buffers b;
  ScsiLbaCommandRecord record = blocks(b, 1, 1);
  EXPECT_EQ(target.read10(record, false, false, false), SCSI_ERROR_TARGET_NOT_OPEN);
  ASSERT_EQ(target.open(0), 0u);
  // A second open is refused with 3 and leaves the first in force, as the reads and writes below
  // show.
  EXPECT_EQ(target.open(0), 3u);
  EXPECT_EQ(target.targetId(), 3u);
  // Opening also stores the address in the descriptor, where the rest of the tree can read it.
  EXPECT_EQ(descriptor->targetId, 3u);
  EXPECT_TRUE(target.safeToWrite());

  for (std::size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<std::uint8_t>(i * 3);
  const Bytes written = b.data;
  // The record is rebuilt before each command because the previous one wrote its results into it.
  record = blocks(b, 1, 1);
  ASSERT_EQ(target.write10(record, false, false, false), 0u);
  // Clearing the buffer makes sure that the pattern compared below came back from the disk.
  std::fill(b.data.begin(), b.data.end(), 0);
  record = blocks(b, 1, 1);
  ASSERT_EQ(target.read10(record, false, false, false), 0u);
  EXPECT_EQ(b.data, written);
  EXPECT_EQ(record.bytesTransferred, 512u);
  EXPECT_EQ(record.scsiStatus, 0u);
  EXPECT_EQ(target.bytesReadTotal(), 512u);
  // Reads and writes are counted apart: the read in between leaves the written count at 512.
  EXPECT_EQ(target.lastBytesWritten(), 512u);
  EXPECT_EQ(b.cdb[0], 0x28);

  EXPECT_EQ(target.identify(nullptr, 0), 0u);
  EXPECT_EQ(target.getSerialNumber(), "FREE0001");
  // The last address and not the count: 2048 blocks end at 2047.
  EXPECT_EQ(target.maxLba(), 2047u);
  EXPECT_EQ(target.close(), 0u);
  EXPECT_EQ(target.close(), 4u);

  // A medium error: status 2, the sense cut to the allocation, its full length told.
  auto faulty = transporttest::targetDescriptor(lab.path(0, 2));
  CScsiPassThrough faultyTarget(*faulty);
  ASSERT_EQ(faultyTarget.open(0), 0u);
  Buffers small;
  // Shrunk before the record is built, so the sense allocation becomes 10.
  small.sense.resize(10);
  record = blocks(small, 10, 1);
  EXPECT_EQ(faultyTarget.read10(record, false, false, false), SCSI_ERROR_NOT_GOOD_STATUS);
  EXPECT_EQ(record.scsiStatus, 2u);
  // The drive had 18 bytes of sense and 10 fitted. Keeping both numbers lets a caller see that the
  // data was cut and how much room a repeat needs.
  EXPECT_EQ(record.senseLengthReturned, 18u);
  EXPECT_EQ(record.senseLength, 10u);
  // Sense key 3 is a medium error; in this fixed format it stands in byte 2, within the ten bytes
  // kept.
  EXPECT_EQ(small.sense[2], 3);
  ScsiCommandRecord none;
  EXPECT_EQ(faultyTarget.testUnitReady(none), SCSI_TIMEOUT_ERROR);
  // No status byte arrived before the time-out, and 0xFF marks that. Zero would read as a good
  // status.
  EXPECT_EQ(none.scsiStatus, 0xFFu);
}

TEST(ScsiPassThroughOnTheLab, ADiskInUseGetsNoDataOutUnlessWritesAreAllowed) {
  ScopedLab lab(kLab);
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 1));
  CScsiPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  EXPECT_FALSE(target.safeToWrite());
  EXPECT_EQ(target.passThroughTransport().diskUseReason(), "marked in use in the lab file");
  const auto disk = lab.disk(0, 1);
  Buffers b;
  ScsiLbaCommandRecord record = blocks(b, 0, 1);
  EXPECT_EQ(target.write10(record, false, false, false), SCSI_ERROR_TARGET_WRITE_PROTECTED);
  ScsiCommandRecord none;
  // The caller passes no data, yet this is still refused as a change to the disk.
  EXPECT_EQ(target.formatUnit(none, 0, {}, false, false), SCSI_ERROR_TARGET_WRITE_PROTECTED);
  // Must be checked before the read below, which raises the count to 1.
  EXPECT_EQ(disk->commandsReceived(), 0u);  // nothing was sent
  record = blocks(b, 0, 1);
  EXPECT_EQ(target.read10(record, false, false, false), 0u);
  EXPECT_EQ(disk->commandsReceived(), 1u);
  // Permits the write although the disk is still marked in use; the log confirms that the WRITE
  // (10), opcode 0x2A, really arrived.
  target.setAllowWrites(true);
  record = blocks(b, 0, 1);
  EXPECT_EQ(target.write10(record, false, false, false), 0u);
  EXPECT_EQ(disk->log().back().cdb[0], 0x2A);
}

TEST(ScsiPassThroughOnTheLab, IdentifyReadsTheCapacityOfALargeDriveInSixteen) {
  ScopedLab lab(kLab);
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 5));
  CScsiPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  ASSERT_EQ(target.identify(nullptr, 0), 0u);
  // The lab drive has 8589934592 blocks, which is 2^33, so its last address is one less and the
  // ten-byte capacity command cannot express it.
  EXPECT_EQ(target.maxLba(), (1ULL << 33) - 1);
  // The lab gives no product for this drive, so its default appears, padded with blanks to the 16
  // characters of the field.
  EXPECT_EQ(target.modelText(), "SIM SCSI DISK   ");
  EXPECT_EQ(target.getSerialNumber(), "BIGDRIVE");
  // The largest LBA goes out in READ (16).
  Buffers b;
  ScsiLbaCommandRecord record = blocks(b, (1ULL << 33) - 1, 1);
  EXPECT_EQ(target.read16(record), 0u);
}

TEST(ScsiRawCdbOnTheLab, RunsCommandsResetsAndTakesTheDiskInUseAnswer) {
  ScopedLab lab(kLab);
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 3));
  COSScsiRawCdb target(*descriptor);
  EXPECT_EQ(target.getTargetType(), TARGET_TYPE_SCSI_RAW_CDB);
  Buffers b;
  ScsiLbaCommandRecord record = blocks(b, 0, 1);
  EXPECT_EQ(target.read10(record, false, false, false), SCSI_ERROR_TARGET_NOT_OPEN);
  ASSERT_EQ(target.open(0), 0u);
  EXPECT_TRUE(target.safeToWrite());
  record = blocks(b, 0, 1);
  ASSERT_EQ(target.write10(record, false, false, false), 0u);
  record = blocks(b, 0, 1);
  ASSERT_EQ(target.read10(record, false, false, false), 0u);
  EXPECT_EQ(record.bytesTransferred, 512u);
  EXPECT_EQ(target.lastBytesRead(), 512u);

  ScsiCommandRecord none;
  // The same fault gives SCSI_TIMEOUT_ERROR on the pass-through target. Code that handles both
  // kinds must accept either answer for a time-out.
  EXPECT_EQ(target.testUnitReady(none), SCSI_ERROR_OPERATION_FAILURE);  // timed out, no status
  ScsiLbaCommandRecord seek = blocks(b, 0, 0);
  // A command without data is refused if a buffer is attached, so the data side is emptied while
  // the sense buffer stays to receive the error.
  seek.dataBuffer = {};
  seek.dataAllocation = seek.transferLength = 0;
  seek.senseBuffer = b.sense;
  seek.senseAllocation = 252;
  // The lab fault names opcode 43, which is 0x2B, SEEK (10).
  EXPECT_EQ(target.seek10(seek), SCSI_ERROR_NOT_GOOD_STATUS);
  EXPECT_EQ(seek.senseLengthReturned, 18u);
  EXPECT_EQ(b.sense[2], 4);

  const auto disk = lab.disk(0, 3);
  // Remembered so that the next check can show that the reset with the invalid argument 2 sent
  // nothing to the disk.
  const std::uint64_t received = disk->commandsReceived();
  EXPECT_EQ(target.reset(none, 2), SCSI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(disk->commandsReceived(), received);
  EXPECT_EQ(target.resetBus(none), 0u);
  record = blocks(b, 0, 1);
  // After a bus reset the drive reports it once, with sense key 6, on the next command. That
  // command is not carried out, and repeating it succeeds.
  EXPECT_EQ(target.read10(record, false, false, false), SCSI_ERROR_NOT_GOOD_STATUS);  // unit attention
  EXPECT_EQ(b.sense[2], 6);
  record = blocks(b, 0, 1);
  EXPECT_EQ(target.read10(record, false, false, false), 0u);
  EXPECT_EQ(target.close(), 0u);
  EXPECT_EQ(target.close(), 4u);
  // An empty path and one that names no device get the same answer, 11.
  EXPECT_EQ(target.openPath(""), 11u);
  EXPECT_EQ(target.openPath("sim:nothing"), 11u);

  auto inUse = transporttest::targetDescriptor(lab.path(0, 4));
  COSScsiRawCdb protectedTarget(*inUse);
  ASSERT_EQ(protectedTarget.open(0), 0u);
  EXPECT_FALSE(protectedTarget.safeToWrite());
  record = blocks(b, 0, 1);
  EXPECT_EQ(protectedTarget.write10(record, false, false, false), SCSI_ERROR_TARGET_WRITE_PROTECTED);
  EXPECT_EQ(lab.disk(0, 4)->commandsReceived(), 0u);
}

TEST(ScsiPassThroughOnASeam, TimeOutsInMillisecondsSaturateAt32Bits) {
  auto devices = std::make_shared<transporttest::TestDevices>();
  // The same handle is registered and kept here, so the test can look at what the target sent
  // through it.
  auto handle = devices->handles["disk"] = std::make_shared<transporttest::ScriptedHandle>();
  platform::ScopedDeviceProvider provider("test", devices);
  auto descriptor = transporttest::targetDescriptor("test:disk");
  CScsiPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  // Zero seconds selects the default of 15 seconds. The largest value that still fits is 4294967
  // seconds, 4294967000 ms; one second more exceeds 4294967295. Plain 32-bit arithmetic would wrap
  // 4294968 seconds round to 704 ms, a far shorter wait than the one asked for.
  for (const auto& [seconds, milliseconds] : {std::pair<std::uint32_t, unsigned>{0, 15000u},
                                              {30, 30000u},
                                              {4294967, 4294967000u},
                                              {4294968, 0xFFFFFFFFu},
                                              {0xFFFFFFFF, 0xFFFFFFFFu}}) {
    ScsiCommandRecord record;
    record.timeoutSeconds = seconds;
    ASSERT_EQ(target.testUnitReady(record), 0u);
    EXPECT_EQ(handle->seen().back().timeout, milliseconds) << seconds;
  }
}

// A raw-CDB driver that claims more than the request asked for.
class BoastingRawDriver : public platform::IoHandle {
 public:
  // Returns 0, so the driver call itself succeeded while the status in the block is 2. The target
  // has to look at both to notice the failed command.
  std::uint32_t rawCdbControl(std::uint32_t, RawCdbBlock& block, std::span<std::uint8_t>) override {
    block.write(raw_cdb::kScsiStatus, 2);
    // Far above the 512 bytes requested; the 200 bytes of sense below also exceed what the test
    // provides.
    block.write(raw_cdb::kTransferLength, 99999);
    block.write(raw_cdb::kSenseLength, 200);
    std::ranges::fill(block.view(raw_cdb::kSense), std::uint8_t{0x70});
    return 0;
  }
  // Reports the disk as unused, so opening it involves no write protection.
  platform::DiskUse diskUse() const override { return {false, "blank"}; }
};

class BoastingDevices : public platform::DeviceProvider {
 public:
  // Exact match, so this provider claims no other path while it is installed.
  bool owns(const std::string& path) const override { return path == "boast:"; }
  platform::OpenedDevice open(const std::string&, bool) override { return {std::make_shared<BoastingRawDriver>(), 0}; }
};

TEST(ScsiRawCdbOnADriver, CountsTheDriverReportsAreBoundedByTheRequest) {
  platform::ScopedDeviceProvider provider("boast", std::make_shared<BoastingDevices>());
  auto descriptor = transporttest::targetDescriptor("boast:");
  COSScsiRawCdb target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  Buffers b;
  // Resized before the record is built from it. With 100 bytes on offer, the caller's buffer is
  // not the limit behind the 18 checked below.
  b.sense.resize(100);
  ScsiLbaCommandRecord record = recordWith(b);
  record.lba = 0;
  record.blockCount = 1;
  EXPECT_EQ(target.read10(record, false, false, false), SCSI_ERROR_NOT_GOOD_STATUS);
  // The count is cut to the request and still reported although the command failed. Passing on
  // 99999 would send a caller far past the end of its 512-byte buffer.
  EXPECT_EQ(record.bytesTransferred, 512u);
  // Neither the 200 claimed nor the 100 allocated: the sense length stops at 18 in both fields.
  EXPECT_EQ(record.senseLengthReturned, 18u);
  EXPECT_EQ(record.senseLength, 18u);
  EXPECT_EQ(target.lastBytesRead(), 512u);
}

TEST(ScsiTargetsOnTheLab, TheFactoryBuildsThemForEveryLabDrive) {
  ScopedLab lab(kLab);
  // A thread of its own gives a tree that holds only this lab's drives. No factory rows are
  // installed, so the regular ones choose the classes.
  std::thread([] {
    auto root = GetRootBridge();
    ASSERT_EQ(root->populate(0, false, std::nullopt), 0u);
    CBridge::Targets passThrough, rawCdb;
    root->getSubtreeTargetsOfType(passThrough, TARGET_TYPE_SCSI_PASS_THROUGH);
    root->getSubtreeTargetsOfType(rawCdb, TARGET_TYPE_SCSI_RAW_CDB);
    // Drives without an "attach" entry become pass-through targets, those with target numbers 3,
    // 4, 5 and 8; the two marked raw_cdb, 6 and 7, become the other kind.
    ASSERT_EQ(passThrough.size(), 4u);
    ASSERT_EQ(rawCdb.size(), 2u);
    // Checks the class as well as the reported type, since a row could build another class under
    // the same type number.
    auto target = std::dynamic_pointer_cast<CScsiPassThrough>(passThrough[0]);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->identify(nullptr, 0), 0u);
    EXPECT_EQ(target->modelText(), "FREE            ");
    EXPECT_NE(std::dynamic_pointer_cast<COSScsiRawCdb>(rawCdb[0]), nullptr);
  }).join();
}

}  // namespace
