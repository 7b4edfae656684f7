// The Yub2 encoder on the lab's legacy drives through the SCSI pass-through target:
// the feature-control CDB as the drive received it after each switch sequence, the
// unlock that opens a locked drive (its key never in the clear), the drive's
// stores read and written through the diagnostic CDBs, and a drive in use that
// sees none of them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/tests/TransportTestSupport.h"
#include "RWInt/CYub2.h"
#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"

using namespace rwtest;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* const kLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "scsi", "name": "HBA", "drives": [
    {"type": "scsi", "target": 0, "blocks": 100000, "diagnostic": {"locked": true}},
    {"type": "scsi", "target": 1, "blocks": 100000, "diagnostic": {}},
    {"type": "scsi", "target": 2, "blocks": 100000, "diagnostic": {}, "in_use": true}]}]})";

constexpr std::size_t kLocked = 0, kOpen = 1, kInUse = 2;

void useUnlock(std::optional<std::array<std::uint8_t, 2>> unlock) {
  platform::VendorSettings settings;
  settings.legacyFactoryUnlock = unlock;
  platform::setVendorSettings(settings);
}

void fillPattern(Bytes& bytes, std::uint8_t seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
}

class Yub2OnTheLab : public ::testing::Test {
 protected:
  void SetUp() override { useUnlock(std::array<std::uint8_t, 2>{0x4B, 0x21}); }
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  std::shared_ptr<QyrDIF::CScsiPassThrough> open(std::size_t drive) {
    descriptors.push_back(transporttest::targetDescriptor(lab.path(0, drive)));
    auto target = std::make_shared<QyrDIF::CScsiPassThrough>(*descriptors.back());
    EXPECT_EQ(target->open(0), 0u);
    return target;
  }

  transporttest::ScopedLab lab{kLab};
  std::vector<std::unique_ptr<COSDeviceDescriptor>> descriptors;
};

}  // namespace

TEST_F(Yub2OnTheLab, TheDriveReceivesEachSwitchSequenceWhole) {
  auto target = open(kOpen);
  CYub2 device{target};
  Buffers b(512, 18);
  struct Step {
    std::function<std::uint8_t(RwCommand&)> call;
    const char* cdb;
  };
  // PFast on then STIR off; the bit the cold reset and the format-corrupt clear
  // share, as the later one left it; voltage margins ORed; a ZAP value without a
  // row resends the CDB unchanged.
  const Step steps[] = {
      {[&](RwCommand& c) { return device.SetPFast(c, {.PF = 1}); }, "F2 40 00 00 00 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetSTIRControl(c, {.S = 0}); }, "F2 60 00 00 00 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetForceNextResetCold(c, {.FCR = 1}); }, "F2 E0 00 00 00 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetClearFormatCorruptCondition(c, {.CFC = 0}); },
       "F2 60 00 00 00 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetVoltageMargin(c, {.Voltage = 1}); }, "F2 60 00 01 00 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetVoltageMargin(c, {.Voltage = 2}); }, "F2 60 00 03 00 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetZAPControl(c, {.ZAP = 3}); }, "F2 60 00 03 40 00 00 00 00 00"},
      {[&](RwCommand& c) { return device.SetZAPControl(c, {.ZAP = 4}); }, "F2 60 00 03 40 00 00 00 00 00"},
  };
  const std::shared_ptr<sim::SimScsiDisk> disk = lab.disk(0, kOpen);
  std::uint64_t received = disk->commandsReceived();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.cdb);
    ASSERT_EQ(step.call(b.reset()), RW_STATUS_NO_ERROR);
    EXPECT_EQ(disk->commandsReceived(), ++received);
    EXPECT_EQ(disk->legacyFeatureControl(), hexBytes(step.cdb));
    EXPECT_EQ(disk->log().back().direction, sim::DataDirection::None);
  }
}

TEST_F(Yub2OnTheLab, TheUnlockOpensALockedDriveAndItsKeyIsNeverShown) {
  auto target = open(kLocked);
  CYub2 device{target};
  // Head 1, sector 5 of cylinder 2 is LBA (2 x 4 + 1) x 1000 + 5.
  Buffers written(512, 18);
  fillPattern(written.data, 7);
  ASSERT_EQ(device.Write10(written.command, {.LBA = 9005, .Len = 1}), RW_STATUS_NO_ERROR);
  const ReadPhysicalSectorArgs sector{.Head = 1, .Sector = 5, .Cylinder = 2};

  Buffers b(512, 18);
  EXPECT_EQ(device.ReadPhysicalSector(b.reset(), sector), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(b.status[2] & 0x0F, 0x05);
  EXPECT_EQ(b.status[12], 0x24);
  EXPECT_EQ(b.status[13], 0x00);

  // Other key bytes (the drive reads the same setting) leave it locked.
  ExecuteCdbArgs wrongKey{};
  wrongKey.cdb = {0xDF, 0, 0x4B, 0x22, 0, 0};
  EXPECT_EQ(device.ExecuteCdb6(b.reset(), wrongKey), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(b.status[12], 0x24);
  EXPECT_EQ(device.ReadPhysicalSector(b.reset(), sector), RW_STATUS_NOT_GOOD_STATUS);
  ASSERT_EQ(device.UnlockUnit(b.reset(), {.lun = 0, .key = 0x12345678}), RW_STATUS_NO_ERROR);

  // The command's copy, its trace, the transport's history and the drive's log
  // show the key bytes as 00 (the log as **).
  const Bytes shown = hexBytes("DF 00 00 00 00 00");
  EXPECT_EQ(Bytes(b.command.cdb.begin(), b.command.cdb.begin() + 6), shown);
  EXPECT_EQ(b.chunks(), std::vector<Bytes>{shown});
  const CommandHistoryRecord history = target->passThroughTransport().history()->snapshot().front();
  EXPECT_EQ(Bytes(history.request + 16, history.request + 22), shown);
  for (const sim::CommandLogEntry& entry : lab.disk(0, kLocked)->log()) {
    if (entry.cdb[0] != 0xDF) continue;
    EXPECT_EQ(entry.cdb, shown);
    EXPECT_EQ(entry.cdbText(), "DF 00 ** ** 00 00");
  }

  ASSERT_EQ(device.ReadPhysicalSector(b.reset(), sector), RW_STATUS_NO_ERROR);
  EXPECT_EQ(b.command.bytesIn, 512u);
  EXPECT_EQ(b.data, written.data);
}

TEST_F(Yub2OnTheLab, TheDiagnosticCdbsReadAndWriteTheDrivesStores) {
  auto target = open(kOpen);
  CYub2 device{target};
  Buffers out(512, 18), in(512, 18);
  auto read = [&](auto run, std::uint32_t length) {
    RwCommand& c = in.reset();
    c.transferLength = length;
    std::fill(in.data.begin(), in.data.end(), std::uint8_t{0xEE});
    return run(c);
  };

  // An ETF block written with D1h reads back with D0h; SA picks file 8's blocks,
  // without it block 0 of the file the number names.
  fillPattern(out.data, 1);
  ASSERT_EQ(device.WriteETF(out.reset(), {.FileBlockNumber = 3, .SA = 1}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(out.command.bytesOut, 512u);
  ASSERT_EQ(read([&](RwCommand& c) { return device.ReadETF(c, {.FileBlockNumber = 3, .SA = 1}); }, 512),
            RW_STATUS_NO_ERROR);
  EXPECT_EQ(in.data, out.data);
  EXPECT_EQ(lab.disk(0, kOpen)->log().back().cdb[0], 0xD0);
  fillPattern(out.data, 2);
  ASSERT_EQ(device.WriteETF(out.reset(), {.FileBlockNumber = 8}), RW_STATUS_NO_ERROR);
  ASSERT_EQ(read([&](RwCommand& c) { return device.ReadETF(c, {.FileBlockNumber = 0, .SA = 1}); }, 512),
            RW_STATUS_NO_ERROR);
  EXPECT_EQ(in.data, out.data);

  // A physical sector written is read back, and is the medium's block.
  fillPattern(out.data, 3);
  const WritePhysicalSectorArgs sector{.Head = 3, .Sector = 999, .Cylinder = 1};
  ASSERT_EQ(device.WritePhysicalSector(out.reset(), sector), RW_STATUS_NO_ERROR);
  Buffers block(512, 18);
  ASSERT_EQ(device.Read10(block.command, {.LBA = 7999, .Len = 1}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(block.data, out.data);

  // Memory area 0 through the 8-bit window (offset 1 x 256) and the 16-bit one.
  fillPattern(out.data, 4);
  RwCommand& write8 = out.reset();
  write8.transferLength = 4;
  ASSERT_EQ(device.RWControllerAddrSpc8Bit(write8, {.Address = 0x100, .Len = 4, .Wrt = 1}), RW_STATUS_NO_ERROR);
  ASSERT_EQ(read([&](RwCommand& c) { return device.RWControllerAddrSpc16Bit(c, {.Address = 256, .Len = 4}); }, 4),
            RW_STATUS_NO_ERROR);
  EXPECT_EQ(Bytes(in.data.begin(), in.data.begin() + 4), Bytes(out.data.begin(), out.data.begin() + 4));
  ASSERT_EQ(read([&](RwCommand& c) { return device.RamPointers(c, {.AllocationLen = 84}); }, 84), RW_STATUS_NO_ERROR);
  EXPECT_EQ(in.command.bytesIn, 84u);

  // A read-channel register written, then read with the one after it.
  ASSERT_EQ(device.WriteReadChannel(in.reset(), {.BankNumber = 1, .RegisterAddress = 5, .RegisterValue = 0x5A}),
            RW_STATUS_NO_ERROR);
  ASSERT_EQ(read([&](RwCommand& c) { return device.ReadReadChannel(c, {.BankNumber = 1, .RegisterAddress = 5, .ByteCount = 2}); },
                 2),
            RW_STATUS_NO_ERROR);
  EXPECT_EQ(Bytes(in.data.begin(), in.data.begin() + 2), (Bytes{0x5A, 0x00}));

  // The RRO table's symbol (151): 20001000h in reply bytes 2, 3, 0, 1.
  ASSERT_EQ(read([&](RwCommand& c) { return device.SendServoCommand(c, {.ServoCommand = 0x0501, .Parm1 = 151}); }, 70),
            RW_STATUS_NO_ERROR);
  EXPECT_EQ(Bytes(in.data.begin(), in.data.begin() + 4), (Bytes{0x10, 0x00, 0x20, 0x00}));
  // SMART size definitions: the first is 512.
  ASSERT_EQ(read([&](RwCommand& c) { return device.SMARTCommands(c, {.Command = 0x0F}); }, 36), RW_STATUS_NO_ERROR);
  EXPECT_EQ(Bytes(in.data.begin(), in.data.begin() + 4), (Bytes{0x00, 0x02, 0x00, 0x00}));
  ASSERT_EQ(read([&](RwCommand& c) { return device.DumpSMARTPages(c, {.Mode = 0x10, .TransferLen = 16}); }, 16),
            RW_STATUS_NO_ERROR);
  EXPECT_EQ(Bytes(in.data.begin(), in.data.begin() + 16), Bytes(16, 0));
  ASSERT_EQ(device.ManufacturingTestMode(in.reset(), {}), RW_STATUS_NO_ERROR);
  ASSERT_EQ(device.PhysicalSeek(in.reset(), {.head = 3, .cyl = 24}), RW_STATUS_NO_ERROR);

  // Outside the drive: 5h/21h/00h.
  EXPECT_EQ(device.PhysicalSeek(in.reset(), {.head = 0, .cyl = 25}), RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(in.status[12], 0x21);
  EXPECT_EQ(read([&](RwCommand& c) { return device.RWControllerAddrSpc16Bit(c, {.Address = 65535, .Len = 2}); }, 2),
            RW_STATUS_NOT_GOOD_STATUS);
  EXPECT_EQ(in.status[12], 0x21);
}

TEST_F(Yub2OnTheLab, ATrackReadsAsTheMediumHasIt) {
  auto target = open(kOpen);
  CYub2 device{target};
  Buffers track(1000 * 512, 18);
  fillPattern(track.data, 9);
  RwCommand& write = track.reset();
  write.transferLength = 1000 * 512;
  ASSERT_EQ(device.WriteTrack(write, {.Head = 2, .Cyl = 3}), RW_STATUS_NO_ERROR);
  Buffers in(1000 * 512, 18);
  for (const bool coe : {false, true}) {
    RwCommand& c = in.reset();
    c.transferLength = 1000 * 512;
    ASSERT_EQ(coe ? device.COEReadTrack(c, {.Head = 2, .Cylinder = 3}) : device.ReadTrack(c, {.Head = 2, .Cyl = 3}),
              RW_STATUS_NO_ERROR);
    EXPECT_EQ(in.data, track.data);
  }
  Buffers block(512, 18);
  ASSERT_EQ(device.Read10(block.command, {.LBA = 14000, .Len = 1}), RW_STATUS_NO_ERROR);
  EXPECT_TRUE(std::equal(block.data.begin(), block.data.end(), track.data.begin()));
}

TEST_F(Yub2OnTheLab, NoVendorCdbReachesADriveInUseAndNoneIsSentWithoutItsSetting) {
  auto target = open(kInUse);
  CYub2 device{target};
  Buffers b(512, 18);
  for (std::size_t i = 0; i < static_cast<std::size_t>(RwOperation::Count); ++i) {
    const auto operation = static_cast<RwOperation>(i);
    const bool standard = (i >= static_cast<std::size_t>(RwOperation::ExecuteCdb6) &&
                           i <= static_cast<std::size_t>(RwOperation::ReceiveDiagnostic)) ||
                          operation == RwOperation::DownloadFirmware;
    if (!CYub2::supports(operation) || standard) continue;
    EXPECT_EQ(callWithDefaults(device, operation, b.reset()), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED)
        << kRwOperationNames[i];
  }
  EXPECT_EQ(lab.disk(0, kInUse)->commandsReceived(), 0u);

  auto openTarget = open(kOpen);
  CYub2 other{openTarget};
  useUnlock(std::nullopt);
  EXPECT_EQ(other.UnlockUnit(b.reset(), {}), RW_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(lab.disk(0, kOpen)->commandsReceived(), 0u);
}

// Two sessions of one device toggle different switches: the drive's last
// feature-control CDB holds each one's last change.
TEST(Yub2Sharing, TwoSessionsOnALabDriveLoseNoSwitch) {
  transporttest::ScopedLab lab{kLab};
  auto descriptor = transporttest::targetDescriptor(lab.path(0, kOpen));
  auto target = std::make_shared<QyrDIF::CScsiPassThrough>(*descriptor);
  ASSERT_EQ(target->open(0), 0u);
  CYub2 device{target};
  ASSERT_EQ(device.acquire(), 2);
  constexpr std::uint32_t kToggles = 200;
  auto toggle = [&](auto run) {
    Buffers b(0, 18, 0);
    for (std::uint32_t i = 0; i < kToggles; ++i) ASSERT_EQ(run(b.reset(), i % 2 == 0 ? 1u : 0u), RW_STATUS_NO_ERROR);
  };
  // Each session ends with the value 0 (its 200th toggle).
  std::thread pfast(toggle, [&](RwCommand& c, std::uint32_t v) {
    return device.SetPFast(c, {.PF = static_cast<std::uint8_t>(v)});
  });
  std::thread selfTest(toggle, [&](RwCommand& c, std::uint32_t v) {
    return device.SetPowerOnSelfTest(c, {.PS = static_cast<std::uint8_t>(v)});
  });
  pfast.join();
  selfTest.join();
  // PFast disabled clears byte 1 bit 6; the self test disabled sets byte 2 bit 1.
  EXPECT_EQ(lab.disk(0, kOpen)->legacyFeatureControl(), hexBytes("F2 00 02 00 00 00 00 00 00 00"));
  EXPECT_EQ(lab.disk(0, kOpen)->commandsReceived(), 2u * kToggles);
  EXPECT_EQ(device.release(), 1);
}
