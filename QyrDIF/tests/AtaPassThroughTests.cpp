// The ATA pass-through target: its ATA PASS-THROUGH (16) CDBs, the registers it
// reads back from sense data, and the lab's ATA drives reached through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

#include "QyrDIF/COSAtaPassThrough.h"
#include "TransportTestSupport.h"
#include "platform/IoClock.h"
#include "platform/VendorSettings.h"
#include "sim/SimDevices.h"

using namespace QyrDIF;
using Cdb = std::array<std::uint8_t, 16>;

namespace {

AtaRequest requestOf(std::uint32_t direction, std::uint32_t protocol, std::uint32_t tfr, AtaRegisters registers) {
  AtaRequest request;
  request.size = kAtaRequestSize;
  request.direction = direction;
  request.protocol = protocol;
  request.tfrType = tfr;
  request.registers = registers;
  return request;
}

}  // namespace

TEST(AtaPassThroughCdb, EachFormAndProtocolHasItsCdb) {
  struct Case {
    const char* name;
    AtaRequest request;
    std::uint8_t multiple;
    Cdb want;
  };
  // command, features, LBA low, mid, high, device, low ext, mid ext, high ext, features ext, count, count ext
  const Case cases[] = {
      {"READ DMA, 28-bit",
       requestOf(ATA_DATAIN, ATA_PROTOCOL_DMA, TFR28, {0xC8, 0, 0x44, 0x33, 0x22, 0x41, 0x99, 0x99, 0x99, 0x99, 8, 0x99}),
       16, Cdb{0x85, 0x0C, 0x0E, 0, 0, 0, 8, 0, 0x44, 0, 0x33, 0, 0x22, 0x41, 0xC8, 0}},
      {"READ SECTORS EXT, 48-bit",
       requestOf(ATA_DATAIN, ATA_PROTOCOL_PIO, TFR48, {0x24, 0, 0x44, 0x33, 0x22, 0x40, 0x55, 0x66, 0x77, 0x01, 0x10, 0x02}),
       16, Cdb{0x85, 0x09, 0x0E, 0x01, 0, 0x02, 0x10, 0x55, 0x44, 0x66, 0x33, 0x77, 0x22, 0x40, 0x24, 0}},
      {"non-data", requestOf(ATA_NODATA, ATA_PROTOCOL_NON_DATA, TFR28, {0xE7, 0, 0, 0, 0, 0x40}), 16,
       Cdb{0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xE7, 0}},
      {"PIO out", requestOf(ATA_DATAOUT, ATA_PROTOCOL_PIO, TFR28, {0x30, 0, 1, 0, 0, 0x40, 0, 0, 0, 0, 1}), 16,
       Cdb{0x85, 0x0A, 0x06, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0x40, 0x30, 0}},
      {"WRITE DMA EXT", requestOf(ATA_DATAOUT, 6, TFR48, {0x35, 0, 1, 0, 0, 0x40, 0, 0, 0, 0, 2}), 16,
       Cdb{0x85, 0x0D, 0x06, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0x40, 0x35, 0}},
      {"WRITE MULTIPLE, count 8", requestOf(ATA_DATAOUT, ATA_PROTOCOL_PIO, TFR28, {0xC5, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 16}),
       8, Cdb{0x85, 0x6A, 0x06, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0x40, 0xC5, 0}},
      {"a non-data protocol moves no data",
       requestOf(ATA_DATAIN, ATA_PROTOCOL_NON_DATA, TFR28, {0xEC, 0, 0, 0, 0, 0x40}), 16,
       Cdb{0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(COSAtaPassThrough::passThroughCdb(c.request, c.multiple), c.want) << c.name;
}

TEST(AtaPassThroughSense, RegistersComeFromTheDescriptorOrTheFixedLayout) {
  // Descriptor format, ATA Return descriptor with EXTEND.
  const std::vector<std::uint8_t> descriptor = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14,  0x09, 0x0C, 0x01, 0x40,
                                                0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xE0, 0x51};
  AtaRegisters r{};
  ASSERT_TRUE(COSAtaPassThrough::returnedRegisters(descriptor, r));
  const AtaRegisters want{0x51, 0x40, 0x78, 0xBC, 0xF0, 0xE0, 0x56, 0x9A, 0xDE, 0, 0x34, 0x12, 0, 0, 0, 0};
  EXPECT_EQ(r, want);
  // Without EXTEND the upper bytes stay as they were.
  std::vector<std::uint8_t> low = descriptor;
  low[10] = 0;
  AtaRegisters kept{};
  kept.fill(0xAA);
  ASSERT_TRUE(COSAtaPassThrough::returnedRegisters(low, kept));
  EXPECT_EQ(kept[ATA_REG_LBA_LOW_EXT], 0xAA);
  EXPECT_EQ(kept[ATA_REG_COUNT], 0x34);
  // Another descriptor first, then the ATA one.
  std::vector<std::uint8_t> two = {0x72, 0x03, 0x11, 0x04, 0, 0, 0, 26, 0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
  const std::size_t first = two.size();
  // Sized first: an insert at the end draws a false out-of-bounds warning from GCC 12.
  two.resize(first + descriptor.size() - 8);
  std::copy(descriptor.begin() + 8, descriptor.end(), two.begin() + static_cast<std::ptrdiff_t>(first));
  ASSERT_TRUE(COSAtaPassThrough::returnedRegisters(two, r));
  EXPECT_EQ(r[ATA_REG_STATUS], 0x51);
  // Fixed format: error, status, device, count in INFORMATION, the LBA in the command-specific bytes.
  const std::vector<std::uint8_t> fixed = {0x70, 0, 0x01, 0x04, 0x51, 0xE0, 0x08, 10, 0, 0x11, 0x22, 0x33, 0x00, 0x1D};
  AtaRegisters f{};
  ASSERT_TRUE(COSAtaPassThrough::returnedRegisters(fixed, f));
  EXPECT_EQ(f[ATA_REG_ERROR], 0x04);
  EXPECT_EQ(f[ATA_REG_STATUS], 0x51);
  EXPECT_EQ(f[ATA_REG_DEVICE], 0xE0);
  EXPECT_EQ(f[ATA_REG_COUNT], 0x08);
  EXPECT_EQ(f[ATA_REG_LBA_LOW], 0x11);
  EXPECT_EQ(f[ATA_REG_LBA_MID], 0x22);
  EXPECT_EQ(f[ATA_REG_LBA_HIGH], 0x33);
  // The layout some kernels write five bytes late, as a real libata answered a
  // READ SECTORS EXT: error, status, device, count from byte 8, the low LBA at 17.
  const std::vector<std::uint8_t> late = {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x00, 0x58,
                                          0x40, 0x00, 0, 0, 0, 0, 0x80, 0x65};
  AtaRegisters l{};
  ASSERT_TRUE(COSAtaPassThrough::returnedRegisters(late, l));
  EXPECT_EQ(l[ATA_REG_STATUS], 0x58);
  EXPECT_EQ(l[ATA_REG_ERROR], 0x00);
  EXPECT_EQ(l[ATA_REG_DEVICE], 0x40);
  EXPECT_EQ(l[ATA_REG_LBA_LOW], 0x65);
  // The translation layer's own refusal carries no registers.
  const std::vector<std::uint8_t> refused = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
  EXPECT_FALSE(COSAtaPassThrough::returnedRegisters(refused, f));
  EXPECT_FALSE(COSAtaPassThrough::returnedRegisters(std::vector<std::uint8_t>{0x72, 0x05, 0x24, 0, 0, 0, 0, 0}, f));
}

TEST(AtaPassThroughSense, TheAnswerOfAnExchange) {
  struct Case {
    const char* name;
    std::uint8_t status;
    std::uint16_t host, driver;
    std::vector<std::uint8_t> sense;
    std::uint32_t want;
    std::uint8_t wantStatus;
  };
  const std::vector<std::uint8_t> good = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x50};
  const Case cases[] = {
      {"registers back", 0x02, 0, 0x08, good, 0, 0x50},
      {"good without sense", 0x00, 0, 0, {}, 0, 0x50},
      {"timed out", 0x00, platform::kDidTimeOut, 0, {}, 10, 0xD0},
      {"host error", 0x00, platform::kDidError, 0, {}, 41, 0xEE},
      {"illegal request without registers", 0x02, 0, 0x08, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0}, 19, 0xEE},
      {"busy", 0x08, 0, 0, {}, 41, 0xEE},
  };
  for (const Case& c : cases) {
    sg_io_hdr header{};
    header.status = c.status;
    header.host_status = c.host;
    header.driver_status = c.driver;
    header.sb_len_wr = static_cast<unsigned char>(c.sense.size());
    AtaRegisters r{};
    r[0] = 0xEE;
    EXPECT_EQ(COSAtaPassThrough::answerOf(header, c.sense, r), c.want) << c.name;
    EXPECT_EQ(r[0], c.wantStatus) << c.name;
  }
}

namespace {

const char* const kAtaLab = R"({
  "zkv_lab": 1,
  "adapters": [
    { "kind": "ata", "name": "Lab AHCI", "channels": [
      { "drives": [ { "type": "ata", "product": "SIM SATA 500", "serial": "ATA00001", "revision": "FW01",
                      "blocks": 976773168,
                      "faults": [ { "kind": "medium_error", "lba": 5000, "blocks": 4, "on": "read_write" },
                                  { "kind": "slow", "lba": 7000, "seconds": 20 } ] },
                    { "type": "ata", "product": "SIM BOOT", "blocks": 100000, "in_use": true } ] },
      { "drives": [ { "type": "ata", "product": "SIM SMALL", "blocks": 1000, "modes": { "max_udma": 5, "udma": 2 } } ] } ] } ]
})";

struct LabAta {
  transporttest::ScopedLab lab{kAtaLab};
  const sim::LabDrive& drive(std::size_t channel, std::size_t index) const {
    return sim::currentLab()->adapters.at(0).channels.at(channel).drives.at(index);
  }
  std::string path(std::size_t channel, std::size_t index) const { return "sim:" + drive(channel, index).key; }
  std::shared_ptr<sim::SimAtaDisk> disk(std::size_t channel, std::size_t index) const {
    return sim::labDevices()->ataDisk(drive(channel, index).key);
  }
};

struct Io {
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(64 * 1024, 0);
  AtaRegisters sent{}, returned{};
  AtaBlockRecord blocks(std::uint64_t lba, std::uint32_t count, std::uint32_t timeout = 0) {
    AtaBlockRecord r;
    r.dataBuffer = data;
    r.bufferSize = static_cast<std::uint32_t>(data.size());
    r.transferLength = count * 512;
    r.sentTaskFile = sent;
    r.returnedTaskFile = returned;
    r.timeoutSeconds = timeout;
    r.lba = lba;
    r.blockCount = count;
    return r;
  }
  AtaCommandRecord none() {
    AtaCommandRecord r;
    r.sentTaskFile = sent;
    r.returnedTaskFile = returned;
    return r;
  }
};

}  // namespace

TEST(AtaPassThroughOnTheLab, IdentifiesReadsWritesAndReportsTheDrivesErrors) {
  LabAta lab;
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 0));
  COSAtaPassThrough target(*descriptor);
  EXPECT_EQ(target.getTargetType(), TARGET_TYPE_ATA_PASS_THROUGH);
  EXPECT_EQ(target.getCommandSets(), std::vector<std::int32_t>{COMMAND_SET_ATA});
  Io io;
  EXPECT_EQ(target.readSectorsExt(io.blocks(0, 1)), ATA_ERROR_INVALID_HANDLE);
  ASSERT_EQ(target.open(0), 0u);
  EXPECT_TRUE(target.safeToWrite());

  ASSERT_EQ(target.identify(nullptr, 0), 0u);
  EXPECT_EQ(target.modelText(), "SIM SATA 500");
  EXPECT_EQ(target.getSerialNumber(), "ATA00001");
  EXPECT_EQ(target.firmwareRevision(), "FW01");
  EXPECT_EQ(target.maxLba(), 976773167u);
  EXPECT_EQ(target.getLbaBits(), 48u);
  EXPECT_EQ(target.getMaxUdmaMode(), 6u);
  EXPECT_EQ(target.getUdmaMode(), 6u);
  EXPECT_EQ(target.getMwdmaMode(), 3u);  // none selected beside an Ultra DMA mode
  EXPECT_EQ(target.getQueueDepth(), 31u);

  for (std::size_t i = 0; i < 2048; ++i) io.data[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> written(io.data.begin(), io.data.begin() + 2048);
  ASSERT_EQ(target.writeSectorsExt(io.blocks(0x12345678ULL, 4)), 0u);
  EXPECT_EQ(io.sent[ATA_REG_COMMAND], 0x34);
  std::fill(io.data.begin(), io.data.end(), 0);
  ASSERT_EQ(target.readDmaExt(io.blocks(0x12345678ULL, 4)), 0u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), io.data.begin()));
  EXPECT_EQ(io.returned[ATA_REG_STATUS], 0x50);
  std::fill(io.data.begin(), io.data.end(), 0);
  ASSERT_EQ(target.readSectors(io.blocks(0x0345678, 1), true), 0u);
  AtaBlockRecord verify = io.blocks(0x12345678ULL, 4);
  verify.dataBuffer = {};  // no data moves: the length is what the drive checks
  verify.bufferSize = verify.transferLength;
  ASSERT_EQ(target.readVerifyExt(verify), 0u);
  EXPECT_EQ(target.bytesReadTotal(), 512u + 2048u + 512u + 2048u);  // counted whatever the result

  // The medium error: the blocks before it move, then UNC with its LBA.
  AtaBlockRecord bad = io.blocks(4998, 4);
  ASSERT_EQ(target.readDmaExt(bad), ATA_UNCORRECTABLE_DATA);
  EXPECT_EQ(io.returned[ATA_REG_STATUS], 0x51);
  EXPECT_EQ(io.returned[ATA_REG_ERROR], 0x40);
  EXPECT_EQ(io.returned[ATA_REG_LBA_LOW], 5000 & 0xFF);
  EXPECT_EQ(io.returned[ATA_REG_LBA_MID], 5000 >> 8);
  // A write there: the write error of the lab's default.
  EXPECT_EQ(target.writeSectorsExt(io.blocks(5001, 1)), ATA_ABORTED_COMMAND);

  // Past the end: IDNF.
  EXPECT_EQ(target.readSectorsExt(io.blocks(976773168ULL, 1)), ATA_ID_NOT_FOUND);
  // A slow block: in time with 30 s, a time-out with 10 s.
  EXPECT_EQ(target.readDmaExt(io.blocks(7000, 1, 30)), 0u);
  EXPECT_EQ(target.readDmaExt(io.blocks(7000, 1, 10)), ATA_ERROR_COMMAND_TIMEOUT);
  EXPECT_EQ(io.returned[ATA_REG_STATUS], 0xD0);

  // A raw request with a protocol unfit for its command is refused by the drive's front.
  AtaRequest raw;
  raw.size = kAtaRequestSize;
  raw.direction = ATA_DATAIN;
  raw.protocol = ATA_PROTOCOL_PIO;
  raw.tfrType = TFR48;
  raw.record = io.blocks(0, 1);
  raw.registers = {0x25, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1};
  EXPECT_EQ(target.executeAndDecode(raw), ATA_ERROR_NOT_SUPPORTED);
  raw.protocol = 4;  // not a protocol this path carries
  EXPECT_EQ(target.execute(raw), ATA_ERROR_NOT_SUPPORTED);
  raw.protocol = 10;
  EXPECT_EQ(target.execute(raw), ATA_ERROR_INVALID_PROTOCOL);

  bool passed = false;
  ASSERT_EQ(target.smartReturnStatus(io.none(), passed), 0u);
  EXPECT_TRUE(passed);
  EXPECT_EQ(target.close(), 0u);
  EXPECT_EQ(target.close(), 4u);
}

TEST(AtaPassThroughOnTheLab, ADiskInUseTakesOnlyTheAllowListUnlessWritesAreAllowed) {
  LabAta lab;
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 1));
  COSAtaPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  EXPECT_FALSE(target.safeToWrite());
  EXPECT_EQ(target.diskUseReason(), "marked in use in the lab file");
  const auto disk = lab.disk(0, 1);
  Io io;
  EXPECT_EQ(target.writeDma(io.blocks(0, 1), true), ATA_ERROR_WRITE_PROTECTED);
  AtaLbaRecord max;
  max.lba = 10;
  EXPECT_EQ(target.setMax(max), ATA_ERROR_WRITE_PROTECTED);
  AtaCommandRecord download = io.none();
  download.dataBuffer = io.data;
  download.bufferSize = 512;
  download.transferLength = 512;
  EXPECT_EQ(target.downloadMicrocode(download, 7, 1), ATA_ERROR_WRITE_PROTECTED);
  EXPECT_EQ(target.smartWriteLog(download, 0x80, 1), ATA_ERROR_WRITE_PROTECTED);
  // A WRITE DMA EXT sent as non-data is no read either.
  EXPECT_EQ(target.nonData48(io.none(), 0x35), ATA_ERROR_WRITE_PROTECTED);
  EXPECT_EQ(disk->commandsReceived(), 0u);
  EXPECT_EQ(target.readDma(io.blocks(0, 1), true), 0u);
  EXPECT_EQ(target.identify(nullptr, 0), 0u);
  EXPECT_EQ(disk->commandsReceived(), 2u);
  target.setAllowWrites(true);
  EXPECT_EQ(target.writeDma(io.blocks(0, 1), true), 0u);
  EXPECT_EQ(disk->log().back().registers[0], 0xCA);
}

TEST(AtaPassThroughOnTheLab, TheDiagnosticPacketsAndTheVendorIdentification) {
  LabAta lab;
  platform::VendorSettings settings;
  settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x34, 0x12};
  settings.ataVendorSignature = std::array<std::uint8_t, 3>{0x11, 0x22, 0x33};
  platform::setVendorSettings(settings);
  auto descriptor = transporttest::targetDescriptor(lab.path(1, 0));
  COSAtaPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  ASSERT_EQ(target.identify(nullptr, 0), 0u);
  EXPECT_EQ(target.getVendorIdText(), "0001");  // the lab's full firmware text defaults to the revision
  EXPECT_EQ(target.getUdmaMode(), 2u);
  EXPECT_EQ(target.getMaxUdmaMode(), 5u);
  EXPECT_EQ(target.getLbaBits(), 28u);

  Io io;
  AtaCommandRecord packet = io.none();
  packet.dataBuffer = io.data;
  packet.bufferSize = 1024;
  packet.transferLength = 600;
  for (std::size_t i = 0; i < 600; ++i) io.data[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(target.sendVtrpPacket(packet), 0u);
  std::vector<std::uint8_t> sent(io.data.begin(), io.data.begin() + 600);
  std::fill(io.data.begin(), io.data.end(), 0);
  ASSERT_EQ(target.receiveVtrpPacket(packet), 0u);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), io.data.begin()));
  platform::setVendorSettings(std::nullopt);
}

// A drive that hangs: the target gives up after the command's time-out and five
// seconds more on the clock, the caller's buffer untouched, and goes on; the drive's
// answer, a day later, lands in the command's own buffer.
TEST(HungAtaDrive, TheTargetGivesUpAfterTheTimeOutAndGoesOn) {
  auto clock = std::make_shared<platform::SteppedClock>();
  platform::ScopedIoClock scoped(clock);
  transporttest::ScopedLab lab(R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"drives": [
      {"type": "ata", "blocks": 100000, "faults": [{"kind": "hang", "seconds": 86400, "lba": 10, "count": 1}]}]}]}]})");
  const std::string key = sim::currentLab()->adapters.at(0).channels.at(0).drives.at(0).key;
  auto descriptor = transporttest::targetDescriptor("sim:" + key);
  COSAtaPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  Io hung;
  std::fill(hung.data.begin(), hung.data.end(), 0xCA);
  auto done = std::async(std::launch::async, [&] { return target.readDmaExt(hung.blocks(10, 1, 15)); });
  clock->awaitWaiters(2);  // the target's wait and the drive's hang
  clock->advanceMilliseconds(19'999);
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(5)), std::future_status::timeout);
  clock->advanceMilliseconds(1);
  EXPECT_EQ(done.get(), ATA_ERROR_COMMAND_TIMEOUT);
  EXPECT_EQ(hung.returned[ATA_REG_STATUS], 0xD0);  // still busy

  Io next;
  EXPECT_EQ(target.readDmaExt(next.blocks(11, 1, 15)), 0u);
  clock->advanceMilliseconds(86'400'000);
  const auto disk = sim::labDevices()->ataDisk(key);
  EXPECT_TRUE(transporttest::eventually([&] { return disk->log().size() == 2; }));
  EXPECT_TRUE(std::all_of(hung.data.begin(), hung.data.end(), [](std::uint8_t b) { return b == 0xCA; }));
}

// A drive error is the command's error whether or not the caller names a block for
// the returned registers: FLUSH CACHE aborted by the drive, through a named command
// and as a raw request.
TEST(AtaPassThroughOnTheLab, ADriveErrorAnswersAsAnErrorWithOrWithoutARegisterBlock) {
  transporttest::ScopedLab lab(R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"drives": [
      {"type": "ata", "blocks": 1000, "faults": [{"kind": "ata_error", "opcodes": ["0xE7"], "error": "0x04"}]}]}]}]})");
  auto descriptor =
      transporttest::targetDescriptor("sim:" + sim::currentLab()->adapters.at(0).channels.at(0).drives.at(0).key);
  COSAtaPassThrough target(*descriptor);
  ASSERT_EQ(target.open(0), 0u);
  Io io;
  EXPECT_EQ(target.flushCache(io.none()), ATA_ABORTED_COMMAND);
  EXPECT_EQ(io.returned[ATA_REG_STATUS], 0x51);
  EXPECT_EQ(io.returned[ATA_REG_ERROR], 0x04);
  EXPECT_EQ(target.flushCache(AtaCommandRecord{}), ATA_ABORTED_COMMAND);
  AtaRequest raw = requestOf(ATA_NODATA, ATA_PROTOCOL_NON_DATA, TFR28, {0xE7, 0, 0, 0, 0, 0x40});
  EXPECT_EQ(target.executeAndDecode(raw), ATA_ABORTED_COMMAND);
  EXPECT_EQ(raw.record.returnedTaskFile.data(), nullptr);  // the caller's record is left as it was
  // Another command goes through.
  EXPECT_EQ(target.flushCacheExt(AtaCommandRecord{}), ATA_NO_ERROR);
  EXPECT_EQ(target.close(), 0u);
}
