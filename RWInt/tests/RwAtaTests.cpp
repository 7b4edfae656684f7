// The ATA carrier against a recording target: each ATA operation's command,
// registers, direction and lengths, the buffer-command forms, the padding of
// packets and firmware, the returned registers and the trace.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"

using namespace rwtest;
using QyrDIF::ATA_DATAIN;
using QyrDIF::ATA_DATAOUT;
using QyrDIF::ATA_NODATA;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixture puts an AtaDevice over a target that records its requests, so a test calls an
// operation and then reads what arrived there. GoogleTest builds a new fixture object for each
// test, so recordings and buffers do not carry over from one test to the next.
class AtaCarrier : public ::testing::Test {
 protected:
  // The vendor settings are set through a free function and outlive the fixture, so each test
  // starts from default ones and TearDown takes them away again. GoogleTest runs TearDown even
  // after a failed ASSERT, so the page that the packet test sets does not reach a later test.
  void SetUp() override { platform::setVendorSettings(platform::VendorSettings{}); }
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // Members are initialised in the order they are declared, and the order matters: the target is
  // built from the descriptor and the device from the target.
  std::unique_ptr<COSDeviceDescriptor> d = descriptor();
  // This shared pointer is what keeps the target alive. The device does not: once the last shared
  // pointer is gone, its commands answer RW_STATUS_DEVICE_NO_PRESENT.
  std::shared_ptr<RecordingAta> target = std::make_shared<RecordingAta>(*d);
  AtaDevice device{target};
  Buffers b;

  // Reads the registers of the latest recorded request, so a command must have reached the target
  // since the recording was last cleared.
  std::uint8_t reg(std::size_t index) const { return target->last().registers[index]; }
};

}  // namespace

TEST_F(AtaCarrier, EachAtaOperationRunsItsCommandWithItsRegistersAndDirection) {
  struct Case {
    const char* name;
    std::function<std::uint8_t(AtaDevice&, RwCommand&)> call;
    std::uint8_t command;
    std::uint32_t direction;
    // Just the registers listed in a row are compared with fixed values; an empty list leaves the
    // opcode and the direction as the row's own expectations.
    std::vector<std::pair<std::size_t, std::uint8_t>> registers;
  };
  using D = AtaDevice;
  using C = RwCommand;
  using namespace QyrDIF;
  const AtaLbaArgs two{.lba = 0x123456, .blockCount = 2};
  // Without retries the opcode gets bit 0 set: AtaReadDma goes from 0xC8 to 0xC9, and the write,
  // sector and long read rows expect 0xCB, 0x31 and 0x23. AtaWriteLong is the exception: given
  // this same record it still sends 0x32.
  const AtaLbaArgs noRetry{.lba = 0x123456, .blockCount = 2, .noRetry = 1};
  // The PIO reads and writes take their opcode from the record, so all four rows expect 0x21 and
  // the direction alone tells a read from a write.
  const AtaLbaArgs code{.lba = 0x123456, .blockCount = 2, .commandCode = 0x21};
  // LBA 0x123456 is split from its low byte up: 0x56, 0x34, 0x12. The Ext rows can share this list
  // because the address fits into the three low registers.
  const std::vector<std::pair<std::size_t, std::uint8_t>> lba28{
      {ATA_REG_LBA_LOW, 0x56}, {ATA_REG_LBA_MID, 0x34}, {ATA_REG_LBA_HIGH, 0x12}, {ATA_REG_COUNT, 2}};
  // Some rows bring their own address to reach the higher bits. AtaReadLongExt sends 0x312345678,
  // whose bits from 28 up are 0x31 and go into the features. AtaNonDataExt sends 0x0102ABCDEF,
  // whose fourth byte 0x02 and fifth byte 0x01 land in the low and mid extension registers.
  // AtaNonData's address has nothing above bit 23, so its device register holds 0x40 alone.
  const Case cases[] = {
      {"AtaIdentifyDevice", [](D& d, C& c) { return d.AtaIdentifyDevice(c, {}); }, 0xEC, ATA_DATAIN, {}},
      {"AtaReadDma", [&](D& d, C& c) { return d.AtaReadDma(c, two); }, 0xC8, ATA_DATAIN, lba28},
      {"AtaReadDma without retries", [&](D& d, C& c) { return d.AtaReadDma(c, noRetry); }, 0xC9, ATA_DATAIN, lba28},
      {"AtaReadDmaExt", [&](D& d, C& c) { return d.AtaReadDmaExt(c, two); }, 0x25, ATA_DATAIN, lba28},
      {"AtaWriteDma", [&](D& d, C& c) { return d.AtaWriteDma(c, noRetry); }, 0xCB, ATA_DATAOUT, lba28},
      {"AtaWriteDmaExt", [&](D& d, C& c) { return d.AtaWriteDmaExt(c, two); }, 0x35, ATA_DATAOUT, lba28},
      {"AtaReadPio", [&](D& d, C& c) { return d.AtaReadPio(c, code); }, 0x21, ATA_DATAIN, lba28},
      {"AtaReadPioExt", [&](D& d, C& c) { return d.AtaReadPioExt(c, code); }, 0x21, ATA_DATAIN, lba28},
      {"AtaWritePio", [&](D& d, C& c) { return d.AtaWritePio(c, code); }, 0x21, ATA_DATAOUT, lba28},
      {"AtaWritePioExt", [&](D& d, C& c) { return d.AtaWritePioExt(c, code); }, 0x21, ATA_DATAOUT, lba28},
      {"AtaReadSectors", [&](D& d, C& c) { return d.AtaReadSectors(c, two); }, 0x20, ATA_DATAIN, lba28},
      {"AtaReadSectorsExt", [&](D& d, C& c) { return d.AtaReadSectorsExt(c, two); }, 0x24, ATA_DATAIN, lba28},
      {"AtaWriteSectors without retries", [&](D& d, C& c) { return d.AtaWriteSectors(c, noRetry); }, 0x31, ATA_DATAOUT,
       lba28},
      {"AtaWriteSectorsExt", [&](D& d, C& c) { return d.AtaWriteSectorsExt(c, two); }, 0x34, ATA_DATAOUT, lba28},
      {"AtaReadMultiple", [&](D& d, C& c) { return d.AtaReadMultiple(c, two); }, 0xC4, ATA_DATAIN, lba28},
      {"AtaReadMultipleExt", [&](D& d, C& c) { return d.AtaReadMultipleExt(c, two); }, 0x29, ATA_DATAIN, lba28},
      {"AtaWriteMultiple", [&](D& d, C& c) { return d.AtaWriteMultiple(c, two); }, 0xC5, ATA_DATAOUT, lba28},
      {"AtaWriteMultipleExt", [&](D& d, C& c) { return d.AtaWriteMultipleExt(c, two); }, 0x39, ATA_DATAOUT, lba28},
      {"AtaReadLong without retries", [&](D& d, C& c) { return d.AtaReadLong(c, noRetry); }, 0x23, ATA_DATAIN, lba28},
      {"AtaWriteLong takes no retry flag", [&](D& d, C& c) { return d.AtaWriteLong(c, noRetry); }, 0x32, ATA_DATAOUT,
       lba28},
      {"AtaReadLongExt, LBA 28 and up in the features",
       [](D& d, C& c) { return d.AtaReadLongExt(c, {.lba = 0x312345678ULL, .blockCount = 1}); },
       0x22,
       ATA_DATAIN,
       {{ATA_REG_FEATURES, 0x31}, {ATA_REG_LBA_LOW, 0x78}, {ATA_REG_COUNT, 1}}},
      {"AtaPioCommand",
       [](D& d, C& c) { return d.AtaPioCommand(c, {.commandCode = 0xE4}); },
       0xE4,
       ATA_DATAIN,
       {{ATA_REG_COUNT, 1}}},
      {"AtaReadVerifySectors", [&](D& d, C& c) { return d.AtaReadVerifySectors(c, two); }, 0x40, ATA_NODATA, lba28},
      {"AtaReadVerifySectorsExt", [&](D& d, C& c) { return d.AtaReadVerifySectorsExt(c, two); }, 0x42, ATA_NODATA,
       lba28},
      {"AtaNonData",
       [](D& d, C& c) { return d.AtaNonData(c, {.lba = 0x0ABCDEF, .commandCode = 0x97}); },
       0x97,
       ATA_NODATA,
       {{ATA_REG_LBA_LOW, 0xEF}, {ATA_REG_DEVICE, 0x40}}},
      {"AtaNonDataExt",
       [](D& d, C& c) { return d.AtaNonDataExt(c, {.lba = 0x0102ABCDEF, .commandCode = 0x37}); },
       0x37,
       ATA_NODATA,
       {{ATA_REG_LBA_LOW_EXT, 0x02}, {ATA_REG_LBA_MID_EXT, 0x01}}},
      {"AtaSeek", [](D& d, C& c) { return d.AtaSeek(c, {.lba = 0x42}); }, 0x70, ATA_NODATA, {{ATA_REG_LBA_LOW, 0x42}}},
      {"AtaStandbyImmediate", [](D& d, C& c) { return d.AtaStandbyImmediate(c, {}); }, 0xE0, ATA_NODATA, {}},
      {"AtaStandby",
       [](D& d, C& c) { return d.AtaStandby(c, {.timer = 12}); },
       0xE2,
       ATA_NODATA,
       {{ATA_REG_COUNT, 12}}},
      {"AtaIdleImmediate", [](D& d, C& c) { return d.AtaIdleImmediate(c, {}); }, 0xE1, ATA_NODATA, {}},
      {"AtaIdle", [](D& d, C& c) { return d.AtaIdle(c, {.timer = 7}); }, 0xE3, ATA_NODATA, {{ATA_REG_COUNT, 7}}},
      {"AtaCheckPowerMode", [](D& d, C& c) { return d.AtaCheckPowerMode(c, {}); }, 0xE5, ATA_NODATA, {}},
      {"AtaSetFeatures",
       [](D& d, C& c) {
         // The five arguments all differ, so two registers filled the wrong way round would fail
         // the row.
         return d.AtaSetFeatures(c, {.features = 0x03, .sectorCount = 0x46, .lbaHigh = 3, .lbaMid = 2, .lbaLow = 1});
       },
       0xEF,
       ATA_NODATA,
       {{ATA_REG_FEATURES, 0x03},
        {ATA_REG_COUNT, 0x46},
        {ATA_REG_LBA_HIGH, 3},
        {ATA_REG_LBA_MID, 2},
        {ATA_REG_LBA_LOW, 1}}},
      {"AtaSetMultipleMode",
       [](D& d, C& c) { return d.AtaSetMultipleMode(c, {.sectorCount = 16}); },
       0xC6,
       ATA_NODATA,
       {{ATA_REG_COUNT, 16}}},
      {"AtaFlushCache", [](D& d, C& c) { return d.AtaFlushCache(c, {}); }, 0xE7, ATA_NODATA, {}},
      {"AtaFlushCacheExt", [](D& d, C& c) { return d.AtaFlushCacheExt(c, {}); }, 0xEA, ATA_NODATA, {}},
      {"AtaSmart",
       [](D& d, C& c) { return d.AtaSmart(c, {.features = 0xD8, .sectorCount = 1, .lbaLow = 9}); },
       0xB0,
       ATA_NODATA,
       {{ATA_REG_FEATURES, 0xD8},
        {ATA_REG_COUNT, 1},
        {ATA_REG_LBA_LOW, 9},
        {ATA_REG_LBA_MID, 0x4F},
        {ATA_REG_LBA_HIGH, 0xC2}}},
  };
  for (const Case& c : cases) {
    RwCommand& command = b.reset();
    // The caller sets the transfer length, and the device does not derive it from the block count:
    // AtaReadLongExt asks for one block and is still expected to move 1024 bytes.
    command.transferLength = 1024;
    // Cleared for each row, so that the size check below counts this row's requests alone.
    target->sent.clear();
    target->ticks = 5;
    ASSERT_EQ(c.call(device, command), RW_STATUS_NO_ERROR) << c.name;
    // An ASSERT rather than an EXPECT, because the checks that follow read the last request and
    // mean nothing when there is none.
    ASSERT_EQ(target->sent.size(), 1u) << c.name;
    const AtaRequest& r = target->last();
    EXPECT_EQ(r.registers[ATA_REG_COMMAND], c.command) << c.name;
    EXPECT_EQ(r.direction, c.direction) << c.name;
    for (const auto& [index, value] : c.registers) EXPECT_EQ(r.registers[index], value) << c.name << " " << index;
    // A command with a data phase takes the command's buffer with its real size, one
    // without takes none.
    const bool moves = c.direction != ATA_NODATA;
    EXPECT_EQ(r.record.dataBuffer.data(), moves ? b.data.data() : nullptr) << c.name;
    EXPECT_EQ(r.record.dataBuffer.size(), moves ? 4096u : 0u) << c.name;
    EXPECT_EQ(r.record.transferLength, moves ? 1024u : 0u) << c.name;
    EXPECT_EQ(command.bytesIn, c.direction == ATA_DATAIN ? 1024u : 0u) << c.name;
    EXPECT_EQ(command.bytesOut, c.direction == ATA_DATAOUT ? 1024u : 0u) << c.name;
    // The task file as issued in cdb; the returned registers in the status buffer
    // and as the trace's one chunk.
    EXPECT_TRUE(std::equal(r.registers.begin(), r.registers.end(), command.cdb.begin())) << c.name;
    // The recorded request keeps the registers as issued, so the expected answer is a copy of them
    // in which just the status and the error are replaced; the target hands the others back
    // unchanged.
    AtaRegisters returned = r.registers;
    returned[ATA_REG_STATUS] = 0x50;
    returned[ATA_REG_ERROR] = 0;
    EXPECT_TRUE(std::equal(returned.begin(), returned.end(), b.status.begin())) << c.name;
    EXPECT_EQ(b.protocol(), RW_TRACE_ATA_TASK_FILE) << c.name;
    EXPECT_EQ(b.chunks(), std::vector<Bytes>{Bytes(returned.begin(), returned.end())}) << c.name;
  }
}

// A read passes with mode 2, buffer 0, offset 0 and a length of 512. A write of buffer 0 in mode 2
// also needs 512, while buffer 1 takes another length too, and mode 5 turns the write into a
// firmware download.
TEST_F(AtaCarrier, OnlyTheAllowedBufferFormsRunAndARefusalLeavesTheMutexFree) {
  struct Case {
    const char* name;
    bool write;
    BufferArgs args;
    std::uint8_t want;
    // The opcode expected at the target; 0 means the form is refused and no request may arrive.
    std::uint8_t command;
  };
  const Case cases[] = {
      {"read, mode 2, 512", false, {.Mode = 2, .Length = 512}, RW_STATUS_NO_ERROR, 0xE4},
      {"read of 511", false, {.Mode = 2, .Length = 511}, RW_STATUS_INVALID_PARAMETER, 0},
      {"read at an offset", false, {.Mode = 2, .BufferOffset = 512, .Length = 512}, RW_STATUS_INVALID_PARAMETER, 0},
      {"read of buffer 1", false, {.Mode = 2, .BufferID = 1, .Length = 512}, RW_STATUS_INVALID_PARAMETER, 0},
      {"write, mode 2, 512", true, {.Mode = 2, .Length = 512}, RW_STATUS_NO_ERROR, 0xE8},
      {"write of buffer 1, any length", true, {.Mode = 2, .BufferID = 1, .Length = 100}, RW_STATUS_NO_ERROR, 0xE8},
      {"write of buffer 0, 1024", true, {.Mode = 2, .Length = 1024}, RW_STATUS_INVALID_PARAMETER, 0},
      {"write mode 3", true, {.Mode = 3, .Length = 512}, RW_STATUS_INVALID_PARAMETER, 0},
      {"write mode 5: download", true, {.Mode = 5, .Length = 2}, RW_STATUS_NO_ERROR, 0x92},
  };
  for (const Case& c : cases) {
    target->sent.clear();
    RwCommand& command = b.reset();
    // The forms are judged by the Length argument, not by this value: it is 1024 in every row, and
    // the rows with a Length of 512 still pass.
    command.transferLength = 1024;
    const std::uint8_t got = c.write ? device.WriteBufferCmd(command, c.args) : device.ReadBufferCmd(command, c.args);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(target->sent.size(), c.command != 0 ? 1u : 0u) << c.name;
    if (c.command != 0) {
      EXPECT_EQ(reg(QyrDIF::ATA_REG_COMMAND), c.command) << c.name;
    }
  }
  // These two checks read the request of the table's last row, the mode 5 write, so that row has
  // to stay last. Its Length of 2 arrives in the count register as 2; as a byte length rounded up
  // to whole blocks it would have been 1.
  EXPECT_EQ(reg(QyrDIF::ATA_REG_FEATURES), 7);  // subcommand 7, the length's low bits as count
  EXPECT_EQ(reg(QyrDIF::ATA_REG_COUNT), 2);
  // After a refused form another session's command still gets the mutex.
  ASSERT_EQ(device.WriteBufferCmd(b.reset(), {.Mode = 3}), RW_STATUS_INVALID_PARAMETER);
  // 0xFF lies beyond the last status value, 70, so a session that stored no result cannot pass as
  // a success.
  std::uint8_t other = 0xFF;
  // The command runs on a second thread because a lock kept by the refused call would belong to
  // this one. A mutex left locked would show as a join that does not return or as a failing
  // status.
  std::thread session([&] {
    Buffers own;
    other = device.AtaFlushCache(own.command, {});
  });
  // The join must come before the read of `other`, which the session's thread writes without a
  // lock.
  session.join();
  EXPECT_EQ(other, RW_STATUS_NO_ERROR);
}

TEST(AtaPadding, PadsToTheNextBlockWithinTheBuffer) {
  struct Case {
    const char* name;
    std::uint16_t blockSize;
    std::uint32_t count, bufferSize;
    bool withBuffer;
    // A pad that fits is smaller than the block size. A failure answers block size plus count
    // instead, such as 512 + 520 = 1032, so a caller can tell the two apart by comparing with the
    // block size.
    std::uint32_t want;
  };
  // The last row shows why the sum must not wrap: 512 + 0xFFFFFF00 would come out as 256 in 32
  // bits and look like a good pad, so the answer stays at 0xFFFFFFFF. With a block size of 0 the
  // answer is 1, which is still above the block size.
  const Case cases[] = {
      {"520 in 1024", 512, 520, 1024, true, 504},
      {"520 in 600: the buffer ends first", 512, 520, 600, true, 512 + 520},
      {"a whole block needs nothing", 512, 1024, 1024, true, 0},
      {"a size of 0 is no room", 512, 20, 0, true, 512 + 20},
      {"no buffer: nothing written", 512, 20, 0, false, 492},
      {"block size 0", 0, 20, 1024, true, 1},
      {"a failure stays above the block size", 512, 0xFFFFFF00u, 1024, true, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // A buffer of size 0 still gets one byte here, so that its pointer is not null and the row
    // tests the size rather than the missing buffer.
    std::vector<std::uint8_t> buffer(c.withBuffer ? std::max<std::uint32_t>(c.bufferSize, 1) : 0, 0xEE);
    EXPECT_EQ(CRwAta::padToBlock(c.withBuffer ? buffer.data() : nullptr, c.blockSize, c.count, 0, c.bufferSize), c.want)
        << c.name;
  }
  std::vector<std::uint8_t> buffer(1024, 0xEE);
  ASSERT_EQ(CRwAta::padToBlock(buffer.data(), 512, 520, 0x00, 1024), 504u);
  // The last byte of the content keeps its value, and the 504 bytes from 520 to 1023 become the
  // fill byte.
  EXPECT_EQ(buffer[519], 0xEE);
  EXPECT_EQ(std::count(buffer.begin() + 520, buffer.end(), 0), 504);
}

TEST_F(AtaCarrier, PacketsArePaddedToWholeBlocksAndTracedAsPackets) {
  platform::VendorSettings settings;
  settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x34, 0x12};
  platform::setVendorSettings(settings);
  // Two blocks exactly: the 520-byte packet needs 504 bytes of padding, and 1024 is the smallest
  // buffer that holds both.
  Buffers own(1024);
  // A request packet: its header says 512 bytes follow.
  own.data[0] = own.data[2] = 1;
  // Bytes 4 and 5 hold the length, low byte first, so 0x02 here makes 0x0200 = 512. With the 8
  // header bytes that gives the 520 passed as byteCount.
  own.data[5] = 0x02;
  std::fill(own.data.begin() + 8, own.data.begin() + 520, 0x77);
  // The tail starts as 0xEE, so zeros found there later can only come from the padding.
  std::fill(own.data.begin() + 520, own.data.end(), 0xEE);
  ASSERT_EQ(device.SendPacket(own.command, {.byteCount = 520}), RW_STATUS_NO_ERROR);
  const QyrDIF::AtaRequest& r = target->last();
  EXPECT_EQ(r.registers[QyrDIF::ATA_REG_COMMAND], 0x3F);
  EXPECT_EQ(r.registers[QyrDIF::ATA_REG_LBA_LOW], 0xBE);
  EXPECT_EQ(r.registers[QyrDIF::ATA_REG_COUNT], 2);
  EXPECT_EQ(r.record.transferLength, 1024u);
  EXPECT_EQ(std::count(target->sent.back().dataOut.begin() + 520, target->sent.back().dataOut.end(), 0), 504);
  // The bytes sent include the padding, while the request packet length below is the 512 read from
  // the header, without header or padding.
  EXPECT_EQ(own.command.bytesOut, 1024u);
  EXPECT_EQ(own.command.requestPacketLength, 512u);
  EXPECT_EQ(own.protocol(), RW_TRACE_PACKET_OVER_ATA);
  // The trace holds the packet first and the task file second; the task file is compared with cdb.
  std::vector<Bytes> chunks = own.chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 64u);  // the packet, at most 64 bytes
  EXPECT_TRUE(std::equal(chunks[1].begin(), chunks[1].end(), own.command.cdb.begin()));

  // The retrieve appends its task file and the response to the same trace.
  ASSERT_EQ(device.RetrievePacket(own.command, {.byteCount = 36}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(target->last().registers[QyrDIF::ATA_REG_COMMAND], 0x2F);
  EXPECT_EQ(target->last().registers[QyrDIF::ATA_REG_LBA_LOW], 0xBF);
  // 36 bytes are rounded up to one block, and bytesIn counts that whole block.
  EXPECT_EQ(target->last().record.transferLength, 512u);
  EXPECT_EQ(own.command.bytesIn, 512u);
  // The command was not reset after the send, so its two chunks are still there and the retrieve
  // adds two more.
  EXPECT_EQ(own.chunks().size(), 4u);

  // A 600-byte buffer cannot hold the pad: nothing is sent.
  target->sent.clear();
  // Padding 520 bytes needs 1024, so the send must fail before the target sees anything.
  Buffers small(600);
  EXPECT_EQ(device.SendPacket(small.command, {.byteCount = 520}), RW_STATUS_VORM_SEND_INIT_ERROR);
  EXPECT_TRUE(target->sent.empty());
  // A claim beyond the real buffer is no room either.
  small.command.dataBufferSize = 1024;
  EXPECT_EQ(device.SendPacket(small.command, {.byteCount = 520}), RW_STATUS_VORM_SEND_INIT_ERROR);
  EXPECT_TRUE(target->sent.empty());
}

TEST_F(AtaCarrier, FirmwareIsPaddedAndNeverSentWithACutCount) {
  Buffers image(2048);
  // 1000 bytes get 24 bytes of padding, which makes 1024, or a count of 2. The mode goes into the
  // features register.
  ASSERT_EQ(device.DownloadFirmware(image.command, {.Mode = 3, .Length = 1000}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(reg(QyrDIF::ATA_REG_COMMAND), 0x92);
  EXPECT_EQ(reg(QyrDIF::ATA_REG_FEATURES), 3);
  EXPECT_EQ(reg(QyrDIF::ATA_REG_COUNT), 2);
  EXPECT_EQ(target->last().record.transferLength, 1024u);
  target->sent.clear();
  // 65536 blocks is one more than the 16-bit block count can hold: its low byte goes into the
  // count register and its high byte into LBA low, and both would be 0.
  std::vector<std::uint8_t> big(65536u * 512u);
  RwCommand huge;
  huge.setData(big);
  EXPECT_EQ(device.DownloadFirmware(huge, {.Mode = 7, .Length = 65536u * 512u}), RW_STATUS_INVALID_PARAMETER);
  // 65535 blocks is the largest image that fits, with 0xFF in both registers.
  huge.setData(std::span<std::uint8_t>(big).first(65535u * 512u));
  EXPECT_EQ(device.DownloadFirmware(huge, {.Mode = 7, .Length = 65535u * 512u}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(reg(QyrDIF::ATA_REG_COUNT), 0xFF);
  EXPECT_EQ(reg(QyrDIF::ATA_REG_LBA_LOW), 0xFF);
  // One request in total: the larger image was refused without being sent.
  EXPECT_EQ(target->sent.size(), 1u);
}

TEST_F(AtaCarrier, TheDrivesErrorIsDecodedWithAndWithoutAStatusBuffer) {
  // In the ATA registers, bit 0 of the status reports an error and bit 2 of the error register an
  // aborted command. Both values stay set for the whole test.
  target->status = 0x51;
  target->error = 0x04;
  struct Case {
    const char* name;
    std::size_t statusBytes;
  };
  for (const Case& c : {Case{"no status buffer", 0}, Case{"four bytes", 4}, Case{"sixteen", 16}}) {
    Buffers own(1024, c.statusBytes);
    // The status is decoded from the registers the drive returned, not from the caller's copy, so
    // it is the same when there is no status buffer to copy them to.
    EXPECT_EQ(device.AtaReadSectorsExt(own.command, {.lba = 1, .blockCount = 1}), RW_STATUS_COMMAND_ABORTED) << c.name;
    if (c.statusBytes >= 2) {
      EXPECT_EQ(own.status[0], 0x51) << c.name;
      EXPECT_EQ(own.status[1], 0x04) << c.name;
    }
    // The trace keeps all sixteen returned registers.
    ASSERT_EQ(own.chunks().size(), 1u) << c.name;
    EXPECT_EQ(own.chunks()[0].size(), 16u) << c.name;
  }
  // The ATA rows of the status table cover results 0 to 41, and 33 + 42 = 75 would be the first
  // packet row. The error registers still say aborted here, so the answer also shows that an
  // unknown result is not decoded from them.
  target->result = 42;  // beyond the ATA rows
  EXPECT_EQ(device.AtaFlushCache(b.reset(), {}), RW_STATUS_UNKNOWN);
}
