// The RW device: the status table and its lookups, the use count, the protocol
// trace, the target reference, and what each class leaves unsupported.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RWInt/tests/RwTestSupport.h"

using namespace rwtest;

namespace {

// A device that implements nothing but its type.
class BareDevice final : public CRwDevice {
 public:
  explicit BareDevice(QyrDIF::TargetRef target) : CRwDevice(std::move(target)) {}
  std::uint8_t IsScsiDevice() const override { return 1; }
};

}  // namespace

TEST(RwStatusTable, RowsAreInNativeOrderAndPathsMapOnlyOntoTheirOwnRows) {
  // A row's index equals its native number, which is what lets the lookups below be checked as
  // plain row numbers.
  for (std::size_t row = 0; row < RwStatusTable.size(); ++row) EXPECT_EQ(RwStatusTable[row].native, row);
  EXPECT_STREQ(RwStatusTable[21].nativeName, "RW_SCSI_ERROR_ABORTED");
  EXPECT_STREQ(RwStatusTable[82].statusName, "RW_STATUS_COMMAND_NOT_SUPPORTED");
  EXPECT_STREQ(RwStatusTable[85].nativeName, "RW_NATIVE_LAST_VALUE");

  struct Case {
    const char* name;
    std::uint8_t got, want;
  };
  // Each path has its own stretch of the table: SCSI rows 0 to 32, ATA rows from 33, packet rows
  // from 75, and the closing row 85. A result outside its stretch must give RW_STATUS_UNKNOWN.
  // SCSI 33 would otherwise land on the ATA row for success, and ATA 223 gives 33 + 223 = 256,
  // which is 0 in a byte and would also read as success.
  const Case cases[] = {
      {"SCSI 0", scsiResultStatus(0), RW_STATUS_NO_ERROR},
      {"SCSI 15 (check condition)", scsiResultStatus(15), RW_STATUS_NOT_GOOD_STATUS},
      {"SCSI 32", scsiResultStatus(32), RW_STATUS_DEVICE_NO_PRESENT},
      {"SCSI 33 is no ATA row", scsiResultStatus(33), RW_STATUS_UNKNOWN},
      {"SCSI far out", scsiResultStatus(0xFFFFFFFF), RW_STATUS_UNKNOWN},
      {"ATA 0", ataResultStatus(0), RW_STATUS_NO_ERROR},
      {"ATA 23 (aborted)", ataResultStatus(23), RW_STATUS_COMMAND_ABORTED},
      {"ATA 29 (write protected)", ataResultStatus(29), RW_STATUS_ERROR_TARGET_WRITE_PROTECTED},
      {"ATA 41", ataResultStatus(41), RW_STATUS_FATAL_ERROR},
      {"ATA 42 is no packet row", ataResultStatus(42), RW_STATUS_UNKNOWN},
      {"ATA 223 would wrap onto row 0", ataResultStatus(223), RW_STATUS_UNKNOWN},
      {"header good", vormResultStatus(0), RW_STATUS_NO_ERROR},
      {"header 1", vormResultStatus(1), RW_STATUS_VORM_INVALID_PORT},
      {"header 4", vormResultStatus(4), RW_STATUS_VORM_CMD_ERROR},
      {"header 10 is the closing row", vormResultStatus(10), RW_STATUS_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(RwStatusTable, ReportLookupsPreferTheirOwnPath) {
  // One status can belong to several paths, so the same 0x10 gives row 21 for SCSI and row 48 for
  // ATA.
  EXPECT_EQ(lookupScsiNative(0x10), 21u);  // RW_SCSI_ERROR_ABORTED
  EXPECT_EQ(lookupAtaNative(0x10), 48u);   // RW_ATA_ERROR_COMMAND_ABORTED, the first of two
  // When its own path has no row for the status, the lookup falls back to another path's row, here
  // a packet row.
  EXPECT_EQ(lookupScsiNative(0x2B), 82u);  // no SCSI row: RW_VORM_COMMAND_NOT_SUPPORTED
  EXPECT_EQ(lookupVormNative(0), 75u);
  EXPECT_EQ(lookupAtaNative(0x46), 85u);  // RW_STATUS_LAST_VALUE has no row of a path
  // Success has a row in each path: 0 for SCSI, 33 for ATA and 75 for packets.
  EXPECT_EQ(lookupScsiNative(0), 0u);
  EXPECT_EQ(lookupAtaNative(0), 33u);
  EXPECT_EQ(rwStatusName(0x2B), "RW_STATUS_COMMAND_NOT_SUPPORTED");
  EXPECT_EQ(rwStatusName(70), "RW_STATUS_LAST_VALUE");
  // 70 is the last status value, so 71 gets an empty name.
  EXPECT_EQ(rwStatusName(71), "");
}

TEST(RwDevice, UseCountStopsAtSixteenAndAtZero) {
  BareDevice device{QyrDIF::TargetRef{}};
  // A new device already counts its creator as a user, so the loop's first acquire answers 2.
  EXPECT_EQ(device.useCount(), 1);
  for (int i = 2; i <= 16; ++i) EXPECT_EQ(device.acquire(), i);
  // 0 means refused, and the count stays at 16; a caller that gets it holds no use and has none to
  // release.
  EXPECT_EQ(device.acquire(), 0);
  EXPECT_EQ(device.useCount(), 16);
  for (int i = 15; i >= 1; --i) EXPECT_EQ(device.release(), i);
  EXPECT_EQ(device.release(), 0);  // the last user
  // One release too many stays at 0 and does not wrap round.
  EXPECT_EQ(device.release(), 0);
  EXPECT_EQ(device.useCount(), 0);
}

TEST(RwDevice, BlockSizeIsTheTargetsOr512) {
  auto d = descriptor();
  auto target = std::make_shared<RecordingScsi>(*d);
  target->setBlockSize(4096);
  EXPECT_EQ(BareDevice{target}.blockSize(), 4096u);
  // A block size of 0 counts as unknown and gives the default of 512, as does a device without a
  // target.
  target->setBlockSize(0);
  EXPECT_EQ(BareDevice{target}.blockSize(), 512u);
  EXPECT_EQ(BareDevice{QyrDIF::TargetRef{}}.blockSize(), 512u);
}

TEST(RwDevice, TraceChunksFitBelowTheEndOrAreDropped) {
  // Sixteen bytes are just enough to reach the limit: the protocol takes 1 byte, and each chunk
  // takes 4 bytes of length plus its data.
  std::vector<std::uint8_t> trace(16, 0xEE);
  RwCommand command;
  command.setTrace(trace);
  EXPECT_EQ(CRwDevice::setTraceProtocol(2, command), 1u);
  const std::uint8_t cdb[6] = {0x28, 1, 2, 3, 4, 5};
  // 1 + 4 + 6 = 11. Byte 1 holds the low byte of the length, and the data starts at byte 5.
  EXPECT_EQ(CRwDevice::appendTrace(command, cdb), 11u);
  EXPECT_EQ(trace[1], 6);
  EXPECT_EQ(trace[5], 0x28);
  // 11 + 4 + 1 would leave the trace exactly full: nothing is recorded.
  EXPECT_EQ(CRwDevice::appendTrace(command, std::span<const std::uint8_t>(cdb, 1)), 11u);
  // The marker is still in place, so the dropped chunk did not leave a length behind either.
  EXPECT_EQ(trace[11], 0xEE);
  EXPECT_EQ(CRwDevice::appendTrace(command, {}), 15u);  // an empty chunk still fits
  // Without a buffer nothing is written.
  RwCommand none;
  EXPECT_EQ(CRwDevice::setTraceProtocol(2, none), 0u);
  EXPECT_EQ(CRwDevice::appendTrace(none, cdb), 0u);
}

TEST(RwDevice, EveryOperationAClassDoesNotImplementAnswersNotSupportedUntouched) {
  Buffers b;
  // The device has no target, yet the answer is "not supported" and not "not present": an
  // operation the class lacks is refused before the target is looked at.
  BareDevice bare{QyrDIF::TargetRef{}};
  EXPECT_EQ(unsupported(bare, b).size(), 150u);
  EXPECT_EQ(b.command.traceLength, 0u);
  EXPECT_EQ(b.command.bytesIn + b.command.bytesOut, 0u);

  auto d = descriptor();
  auto scsiTarget = std::make_shared<RecordingScsi>(*d);
  ScsiDevice scsi{scsiTarget};
  // The expected names come from ranges of the RwOperation enum, so an operation added inside a
  // range is expected to be unsupported too. Reordering the enum changes what this test demands.
  std::set<std::string> scsiWant = namesBetween(RwOperation::UnlockUnit, RwOperation::WriteBIPSLBA);
  scsiWant.merge(namesBetween(RwOperation::AtaIdentifyDevice, RwOperation::AtaSmart));
  EXPECT_EQ(unsupported(scsi, b), scsiWant);
  RwCommand& untouched = b.reset();
  ASSERT_EQ(scsi.AtaReadDmaExt(untouched, AtaLbaArgs{.lba = 1, .blockCount = 1}), RW_STATUS_COMMAND_NOT_SUPPORTED);
  EXPECT_EQ(untouched.traceLength, 0u);
  EXPECT_EQ(untouched.cdb, (std::array<std::uint8_t, 16>{}));

  auto ataTarget = std::make_shared<RecordingAta>(*d);
  AtaDevice ata{ataTarget};
  std::set<std::string> ataWant = namesBetween(RwOperation::UnlockUnit, RwOperation::WriteBIPSLBA);
  ataWant.merge(namesBetween(RwOperation::ExecuteCdb6, RwOperation::ReceiveDiagnostic));
  // The two buffer commands lie inside the SCSI range, but the ATA device carries them with its
  // own commands, so they are taken out of the expected set.
  ataWant.erase("ReadBufferCmd");
  ataWant.erase("WriteBufferCmd");
  EXPECT_EQ(unsupported(ata, b), ataWant);
  EXPECT_EQ(ata.executeTaskFile(b.reset(), AtaLbaArgs{}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(scsi.executeTaskFile(b.reset(), AtaLbaArgs{}), RW_STATUS_COMMAND_NOT_SUPPORTED);
}

TEST(RwDevice, ATargetThatIsGoneAnswersNotPresentUnsent) {
  auto d = descriptor();
  auto scsiTarget = std::make_shared<RecordingScsi>(*d);
  auto ataTarget = std::make_shared<RecordingAta>(*d);
  ScsiDevice scsi{scsiTarget};
  AtaDevice ata{ataTarget};
  // Each carrier over the other kind of target.
  ScsiDevice scsiOnAta{ataTarget};
  AtaDevice ataOnScsi{scsiTarget};
  Buffers b;
  EXPECT_EQ(scsiOnAta.TestUnitReady(b.reset(), {}), RW_STATUS_NOT_SCSI_DEVICE);
  EXPECT_EQ(ataOnScsi.AtaIdentifyDevice(b.reset(), {}), RW_STATUS_NOT_ATA_DEVICE);
  EXPECT_TRUE(ataTarget->sent.empty());
  // The devices do not keep their targets alive, so dropping these last shared pointers is what
  // makes the targets go away.
  scsiTarget.reset();
  ataTarget.reset();
  // The marker shows whether a refused command touches the status buffer. It works because
  // b.reset() leaves the status bytes as they are.
  b.status.assign(b.status.size(), 0xAA);
  EXPECT_EQ(scsi.Read10(b.reset(), Read10Args{.LBA = 0, .Len = 1}), RW_STATUS_DEVICE_NO_PRESENT);
  EXPECT_EQ(ata.AtaReadDmaExt(b.reset(), AtaLbaArgs{.lba = 0, .blockCount = 1}), RW_STATUS_DEVICE_NO_PRESENT);
  EXPECT_EQ(b.command.traceLength, 0u);
  EXPECT_EQ(b.status[0], 0xAA);  // nothing was prepared
}

// Commands of sessions sharing one device never overlap at the target.
TEST(RwDeviceSharing, CommandsOfTwoThreadsNeverInterleave) {
  // The target itself detects overlap: `inside` is set for as long as a command runs, and a second
  // command that finds it set records the overlap.
  class Exclusive final : public QyrDIF::CScsi {
   public:
    explicit Exclusive(QyrDIF::CDeviceDescriptor& d) : CScsi(d) {}
    std::uint32_t open(std::uint32_t) override { return 0; }
    std::uint32_t execute(QyrDIF::ScsiRequest& request) override {
      if (inside.exchange(true)) overlapped = true;
      // Giving up the processor in the middle of a command makes an overlap more likely to show if
      // the device did not keep the threads apart.
      std::this_thread::yield();
      const std::uint32_t result = CScsi::execute(request);
      ++commands;
      inside = false;
      return result;
    }
    // These are atomic because they must stay reliable even when two commands do run at once, the
    // very case they are there to report.
    std::atomic<bool> inside{false}, overlapped{false};
    std::atomic<int> commands{0};
  };
  auto d = descriptor();
  auto target = std::make_shared<Exclusive>(*d);
  ScsiDevice device{target};
  ASSERT_EQ(device.acquire(), 2);
  auto session = [&] {
    // Each thread has its own buffers and command, so the device and its target are all that the
    // two share.
    Buffers b(0, 18, 0);
    for (int i = 0; i < 200; ++i) device.TestUnitReady(b.reset(), {});
  };
  std::thread first(session), second(session);
  first.join();
  second.join();
  EXPECT_FALSE(target->overlapped);
  // Two threads with 200 commands each: the total shows that none was refused or lost on the way
  // to the target.
  EXPECT_EQ(target->commands, 400);
  EXPECT_EQ(device.release(), 1);
}
