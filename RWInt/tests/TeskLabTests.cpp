// The Tesk2 and Tesk3 devices on the lab's drives, through the SCSI and ATA
// pass-through targets and the drives' diagnostic engine: unlock and data, the
// header faults, host errors and time-outs, the ATA logs in whole blocks, two
// sessions sharing a device, and bad input refused before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "QyrDIF/COSAtaPassThrough.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/tests/TransportTestSupport.h"
#include "RWInt/CTesk2.h"
#include "RWInt/CTesk3.h"
#include "RWInt/RwUnlock.h"
#include "RWInt/tests/RwTestSupport.h"
#include "platform/VendorSettings.h"
#include "sim/LabReader.h"

using namespace rwtest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Drives the encoders against simulated drives described in JSON, then judges them from both ends:
// by the status and bytes handed back, and by the command log the simulated drive kept. The
// fixture installs the vendor settings, builds the lab and opens pass-through targets that the
// devices borrow. A successful exchange is a send followed by a retrieve, so the log entries come
// in pairs and several checks count or index them. The settings are shared by the whole process,
// so a test that changes them has to put them back.
constexpr std::uint32_t kUnlock = 0x600DCAFE;

// A drive's position in its list is the index the tests pass to scsi(), so new SCSI drives belong
// at the end. The header faults on target 2 carry no count and answer again on repeated calls,
// while the faults with "count": 1 are spent after one match. The ATA drive's two faults are met
// in the order written, the accepted one first, and the ATA test relies on that.
const char* const kLab = R"({"zkv_lab": 1, "adapters": [
  {"kind": "scsi", "name": "HBA", "drives": [
    {"type": "scsi", "target": 0, "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {"locked": true}},
    {"type": "scsi", "target": 1, "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}, "in_use": true},
    {"type": "scsi", "target": 2, "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {"vtrp_faults": [
      {"fcode": 336, "byte12": 1, "reply": "not_ready"},
      {"fcode": 336, "byte12": 2, "reply": "bad_type"},
      {"fcode": 336, "byte12": 3, "reply": "short_length"},
      {"fcode": 336, "byte12": 4, "reply": {"sense_key": 4, "asc": "0x44"}}]}},
    {"type": "scsi", "target": 3, "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {},
     "faults": [{"kind": "host_error", "opcodes": ["0xE1"], "count": 1}]},
    {"type": "scsi", "target": 4, "blocks": 4096, "vpd_c3": {"behavior_code": 16}, "diagnostic": {},
     "faults": [{"kind": "timeout", "opcodes": ["0xE0"], "count": 1}]}]},
  {"kind": "ata", "name": "AHCI", "channels": [{"drives": [
    {"type": "ata", "blocks": 4096, "diagnostic": {},
     "faults": [{"kind": "ata_error", "error": "0x04", "opcodes": ["0x3F"], "count": 1, "accepted": true},
                {"kind": "ata_error", "error": "0x04", "opcodes": ["0x3F"], "count": 1}]}]}]}]})";

// The cast wraps at 256, so seed 9 gives 9, 14, 19 and so on. Neighbouring bytes differ, which
// makes data that arrives shifted by a byte compare unequal.
void fillPattern(Bytes& bytes, std::uint8_t seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + seed);
}

// Google Test builds a new fixture for each test, so the one-shot faults, the locked state and the
// command logs start afresh and no test depends on another having run.
class TeskOnTheLab : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::VendorSettings settings;
    // The packets cannot be built without this pair: the bad-input test removes it and expects
    // RW_STATUS_INVALID_PARAMETER.
    settings.vtrpSignature = std::array<std::uint8_t, 2>{0x2C, 0x9E};
    // Needed for the ATA path alone; the SCSI sharing test below works without it.
    settings.ataVtrpPage = std::array<std::uint8_t, 2>{0x01, 0x80};
    settings.diagUnlock = kUnlock;
    platform::setVendorSettings(settings);
  }
  // Clears the shared settings so that a later test in the same process does not inherit these
  // keys.
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // Targets open for the test's length: a device holds its target weakly.
  std::shared_ptr<QyrDIF::CScsiPassThrough> scsi(std::size_t index) {
    // Adapter 0 is the SCSI one in kLab, and there the index equals the drive's target number.
    return open<QyrDIF::CScsiPassThrough>(lab.path(0, index));
  }
  std::shared_ptr<COSAtaPassThrough> ata() { return open<COSAtaPassThrough>("sim:" + ataDrive().key); }
  // Opens a target of either transport and keeps both it and its descriptor until the fixture
  // goes. EXPECT is used since an ASSERT cannot return from a function that yields a value.
  template <class Target>
  std::shared_ptr<Target> open(const std::string& path) {
    // The vector holds pointers, so the descriptor a target was built from stays at its address
    // when later calls make the vector grow.
    descriptors.push_back(transporttest::targetDescriptor(path));
    auto target = std::make_shared<Target>(*descriptors.back());
    EXPECT_EQ(target->open(0), 0u);
    // Calls such as CTesk2 device{scsi(2)} drop the returned pointer at once; this copy is then
    // what keeps the target alive.
    targets.push_back(target);
    return target;
  }
  // The at() calls throw if kLab's layout changes, so the mistake surfaces here and not as a read
  // past the end.
  const sim::LabDrive& ataDrive() const { return sim::currentLab()->adapters.at(1).channels.at(0).drives.at(0); }
  std::shared_ptr<sim::SimAtaDisk> ataDisk() const { return sim::labDevices()->ataDisk(ataDrive().key); }

  // Declared first so that it is destroyed last: the targets go, then their descriptors, then the
  // lab whose drives they opened.
  transporttest::ScopedLab lab{kLab};
  std::vector<std::unique_ptr<COSDeviceDescriptor>> descriptors;
  std::vector<std::shared_ptr<QyrDIF::CTarget>> targets;
};

}  // namespace

// Takes one drive from locked to unlocked and back to locked, repeating the same read at each
// stage so that the lock state is the thing that changes the answer.
TEST_F(TeskOnTheLab, UnlockThenReadTheMediumThroughThePackets) {
  auto target = scsi(0);
  CTesk2 device{target};
  // Exactly the size of the reply: 512 bytes ahead of the data plus three 512-byte sectors, 2048
  // in all.
  Buffers read(512 + 3 * 512, 32);
  EXPECT_EQ(device.ReadLBA(read.command, {.LBA = 8, .Sectors = 3}), RW_STATUS_VORM_CMD_ERROR);  // locked
  // The reply's status character sits at byte 8; 's' marks a command that failed with sense data,
  // which becomes RW_STATUS_VORM_CMD_ERROR.
  EXPECT_EQ(read.data[8], 's');
  Buffers unlock(64, 32);
  ASSERT_EQ(unlockWithSettingKey(device, unlock.command, 0), RW_STATUS_NO_ERROR);

  // What the drive holds, put there with WRITE (10), comes back from offset 512.
  Buffers blocks(3 * 512, 18);
  fillPattern(blocks.data, 9);
  // A standard write puts the data on the medium, so the packet read is checked against something
  // its own path did not produce.
  ASSERT_EQ(device.Write10(blocks.command, {.LBA = 8, .Len = 3}), RW_STATUS_NO_ERROR);
  ASSERT_EQ(device.ReadLBA(read.reset(), {.LBA = 8, .Sectors = 3}), RW_STATUS_NO_ERROR);
  EXPECT_TRUE(std::equal(blocks.data.begin(), blocks.data.end(), read.data.begin() + 512));
  EXPECT_EQ(read.command.bytesIn, 2048u);
  // The packet length leaves out the first 8 bytes of the reply: 2048 - 8 = 2040.
  EXPECT_EQ(read.command.responsePacketLength, 2040u);

  // Another key neither unlocks nor locks: the drive answers a test-service failure.
  EXPECT_EQ(device.UnlockUnit(unlock.reset(), {.key = kUnlock + 1}), RW_STATUS_VORM_CMD_ERROR);
  EXPECT_EQ(unlock.data[9], 0x05);
  // Changes a copy of the current settings, so the signature and the unlock key stay in force
  // while the lock key is added.
  platform::VendorSettings settings = platform::vendorSettings();
  settings.diagLock = 0x1105;
  platform::setVendorSettings(settings);
  ASSERT_EQ(device.UnlockUnit(unlock.reset(), {.key = 0x1105}), RW_STATUS_NO_ERROR);  // LockUnlockDiagnostics
  // 1106h matches neither key, so it is refused, and the read after it shows that the drive is
  // still locked by the accepted 1105h.
  EXPECT_EQ(device.UnlockUnit(unlock.reset(), {.key = 0x1106}), RW_STATUS_VORM_CMD_ERROR);
  EXPECT_EQ(device.ReadLBA(read.reset(), {.LBA = 8, .Sectors = 3}), RW_STATUS_VORM_CMD_ERROR);

  // The drive's log shows every packet, and the keys as "**".
  for (const sim::CommandLogEntry& entry : lab.disk(0, 0)->log())
    if (entry.vtrp && entry.vtrp->function == 0xFFFF && entry.vtrp->request) {
      // The filter takes requests and skips replies, so accepted and refused keys alike must be
      // masked.
      EXPECT_EQ(entry.vtrp->fields, "key=**");
    }
}

// The Type argument lands in byte 12 of the request, where kLab's faults for function 336 look for
// it, so the number chosen here picks the broken reply the drive gives.
TEST_F(TeskOnTheLab, EachHeaderFaultGivesItsPacketStatus) {
  CTesk2 device{scsi(2)};
  // Types 1 to 4 meet the four faults in kLab's order. Type 5 has none and must succeed, which
  // shows that the errors come from the replies and not from the command.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {1, RW_STATUS_VORM_INVALID_PORT},        // a protocol failure: byte 1 80h
      {2, RW_STATUS_VORM_INVALID_STATUS},      // 'x'
      {3, RW_STATUS_VORM_INVALID_HEADER_LEN},  // 15
      {4, RW_STATUS_VORM_CMD_ERROR},           // 's' 4h
      {5, RW_STATUS_NO_ERROR},
  };
  for (const auto& [type, status] : cases) {
    Buffers b(64, 32);
    // The conversion to int makes a failure print the type as a number; a std::uint8_t would be
    // streamed as a character.
    EXPECT_EQ(device.GetTemperature(b.command, {.Type = type}), status) << int{type};
  }
  // With the first packet flag a failure comes with a unit attention after its data.
  device.setPacketFlags(1, 0);
  Buffers b(64, 32);
  // Type 4 gave RW_STATUS_VORM_CMD_ERROR in the loop above. Now the SCSI check condition is
  // reported in its place, with the sense in the status buffer.
  EXPECT_EQ(device.GetTemperature(b.command, {.Type = 4}), RW_STATUS_NOT_GOOD_STATUS);
  // The mask drops the flag bits that share this byte with the sense key; 6 is unit attention, and
  // bytes 12 and 13 hold its code 29h/0Bh.
  EXPECT_EQ(b.status[2] & 0x0F, 0x6);
  EXPECT_EQ(b.status[12], 0x29);
  EXPECT_EQ(b.status[13], 0x0B);
}

// The two faults strike opposite halves of an exchange: E1h is the retrieve, where the reply has
// already arrived, and E0h is the send, where there is nothing to fetch.
TEST_F(TeskOnTheLab, AHostErrorAfterAGoodResponseAndASendThatTimesOut) {
  CTesk2 hostError{scsi(3)};
  Buffers b(64, 32);
  ASSERT_EQ(hostError.GetTemperature(b.command, {}), RW_STATUS_NO_ERROR);
  EXPECT_EQ(b.command.bytesIn, b.command.responsePacketLength + 8);
  // An 18-byte packet length plus the 8 bytes it does not count.
  EXPECT_EQ(b.command.bytesIn, 26u);
  // Proves that the host error really happened; without this check the success above could mean
  // that the fault was never met.
  EXPECT_EQ(lab.disk(0, 3)->log().back().fault, sim::FaultKind::HostError);

  CTesk2 timeout{scsi(4)};
  EXPECT_EQ(timeout.GetTemperature(b.reset(), {}), RW_STATUS_TIMEOUT_ERROR);
  // The same buffers held 26 bytes from the exchange before, and that count must not survive into
  // a failed one.
  EXPECT_EQ(b.command.bytesIn, 0u);
  const auto log = lab.disk(0, 4)->log();
  // An assertion, since the lines below index the entry. A second entry would be an E1h retrieve
  // sent after the failed E0h.
  ASSERT_EQ(log.size(), 1u);  // no retrieve
  EXPECT_EQ(log[0].cdb[0], 0xE0);
  EXPECT_EQ(log[0].fault, sim::FaultKind::Timeout);
}

// An aborted send does not tell whether the drive took the request, so the device goes on to the
// retrieve and lets the reply decide. The three commands here cover a request taken despite the
// abort, one not taken, and one without a fault.
TEST_F(TeskOnTheLab, Tesk3OverAtaMovesWholeBlocksAndAnAbortedSendMayStillBeTaken) {
  CTesk3<CRwAta> device{ata()};
  // The first send meets an accepted ABRT: the engine took it, the command succeeds.
  Buffers b(1024, 16);
  ASSERT_EQ(device.PhysicalSeek(b.command, {.cyl = 1, .Rev = 1}), RW_STATUS_NO_ERROR);
  // The second meets a plain one: the retrieve finds no reply (never a stale success).
  EXPECT_EQ(device.GetTemperature(b.reset(), {}), RW_STATUS_VORM_INVALID_PORT);
  EXPECT_EQ(b.data[1], 0x80);
  EXPECT_EQ(b.data[8], 1);  // not ready
  // A retrieve of 513 bytes reads two blocks.
  ASSERT_EQ(device.GetDriveInfo(b.reset(), {.RequestedLen = 489}), RW_STATUS_NO_ERROR);
  const auto log = ataDisk()->log();
  // Three commands of two entries: sends at 0, 2 and 4, their retrieves at 1, 3 and 5.
  ASSERT_EQ(log.size(), 6u);
  const auto count = [](const sim::AtaLogEntry& e) { return e.registers[sim::ata_reg::kCount]; };
  EXPECT_EQ(log[0].registers[sim::ata_reg::kCommand], 0x3F);
  EXPECT_EQ(count(log[0]), 1);  // the 20-byte request in one block
  // The aborted send still has a decoded packet in the log, the sign that the engine accepted it;
  // entry 2 has none.
  EXPECT_EQ(log[0].vtrp->function, 0x0133);
  EXPECT_EQ(count(log[1]), 1);
  EXPECT_EQ(log[2].fault, sim::FaultKind::AtaError);
  EXPECT_FALSE(log[2].vtrp);
  // The reply is 24 bytes plus the 489 requested, 513 in all, and one byte past 512 costs a second
  // block.
  EXPECT_EQ(count(log[5]), 2);
  EXPECT_EQ(log[5].vtrp->reply, "r");
}

// Two sessions on one device: each request's reply is its own.
TEST(TeskSharing, TwoThreadsExchangeWithoutComingBetweenRequestAndReply) {
  platform::VendorSettings settings;
  // The signature is enough here: the drive is on SCSI and not locked, so neither the ATA page nor
  // a key is needed.
  settings.vtrpSignature = std::array<std::uint8_t, 2>{0x2C, 0x9E};
  platform::setVendorSettings(settings);
  transporttest::ScopedLab lab{R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
      {"type": "scsi", "blocks": 1000, "vpd_c3": {"behavior_code": 16}, "diagnostic": {}}]}]})"};
  auto descriptor = transporttest::targetDescriptor(lab.path(0, 0));
  auto target = std::make_shared<QyrDIF::CScsiPassThrough>(*descriptor);
  ASSERT_EQ(target->open(0), 0u);
  CTesk2 device{target};
  // The new device already counts one user, so taking it for the second session makes two.
  ASSERT_EQ(device.acquire(), 2);
  std::atomic<int> wrong{0};
  // Each session has its own buffers and asks for its own length. Replies of 24 + 4 = 28 and 24 +
  // 8 = 32 bytes make a swapped reply show in bytesIn.
  auto session = [&](std::uint16_t requested) {
    Buffers b(64, 32);
    for (int i = 0; i < 200; ++i)
      if (device.GetDriveInfo(b.reset(), {.RequestedLen = requested}) != RW_STATUS_NO_ERROR ||
          b.command.bytesIn != 24u + requested)
        ++wrong;
  };
  std::thread first(session, 4), second(session, 8);
  first.join();
  second.join();
  EXPECT_EQ(wrong, 0);
  const auto log = lab.disk(0, 0)->log();
  // Two sessions, 200 commands each, two CDBs per command.
  ASSERT_EQ(log.size(), 800u);
  // Steps by whole exchanges: a send at an even index must be followed directly by the retrieve
  // with the same serial. A request of the other session slipping in between would break the
  // pairing from there on.
  for (std::size_t i = 0; i < log.size(); i += 2) {
    ASSERT_EQ(log[i].cdb[0], 0xE0) << i;
    ASSERT_EQ(log[i + 1].cdb[0], 0xE1) << i;
    EXPECT_EQ(log[i + 1].vtrp->serial, log[i].vtrp->serial) << i;
  }
  // Back to the one user counted since construction.
  EXPECT_EQ(device.release(), 1);
  platform::setVendorSettings(std::nullopt);
}

// Holds the refusals in a table and, after each call, checks that the drives involved have still
// received nothing. The counts run on through the loop, so the first name reported is the case
// that let a command out.
TEST_F(TeskOnTheLab, BadInputIsRefusedBeforeTheDriveSeesIt) {
  CTesk2 inUse{scsi(1)};
  CTesk2 tesk2{scsi(0)};
  // A second target opened on the same drive as tesk2, so one counter covers both devices.
  CTesk3<CRwScsi> tesk3{scsi(0)};
  CTesk3<CRwAta> overAta{ata()};
  Buffers b(4096, 32);
  // One byte less than the WritePatternSize of 4 passed with it below.
  Bytes pattern(3);
  struct Case {
    const char* name;
    std::function<std::uint8_t()> call;
    std::uint8_t want;
  };
  // Runs a call under altered settings and restores the saved copy before returning the status, so
  // the cases after it see the fixture's settings again.
  const auto withSettings = [](auto change, auto call) {
    const platform::VendorSettings saved = platform::vendorSettings();
    platform::VendorSettings changed = saved;
    change(changed);
    platform::setVendorSettings(changed);
    const std::uint8_t status = call();
    platform::setVendorSettings(saved);
    return status;
  };
  // The calls are stored and not yet run, which lets the loop check the drives straight after
  // each. In the plain retrieve case, 8 sectors need 512 + 4096 = 4608 bytes of a 4096-byte
  // buffer.
  const Case cases[] = {
      {"a drive in use", [&] { return inUse.GetTemperature(b.reset(), {}); }, RW_STATUS_ERROR_TARGET_WRITE_PROTECTED},
      {"no diag_unlock",
       [&] {
         return withSettings([](auto& s) { s.diagUnlock.reset(); }, [&] { return unlockWithSettingKey(tesk2, b.reset(), 0); });
       },
       RW_STATUS_INVALID_PARAMETER},
      {"no vtrp_signature",
       [&] {
         return withSettings([](auto& s) { s.vtrpSignature.reset(); },
                             [&] { return tesk2.ReadLBA(b.reset(), {.LBA = 0, .Sectors = 1}); });
       },
       RW_STATUS_INVALID_PARAMETER},
      {"no ata_vtrp_page",
       [&] {
         return withSettings([](auto& s) { s.ataVtrpPage.reset(); }, [&] { return overAta.GetTemperature(b.reset(), {}); });
       },
       RW_STATUS_INVALID_PARAMETER},
      {"a 512-byte request in 511 bytes",
       [&] {
         RwCommand& c = b.reset();
         // The buffer itself has 4096 bytes; the transfer length alone is one short of the
         // 512-byte request.
         c.transferLength = 511;
         return tesk2.ReadLBA(c, {.Sectors = 0});
       },
       RW_STATUS_VORM_SEND_INIT_ERROR},
      {"a track write whose transfer length is short of 512",
       [&] {
         RwCommand& c = b.reset();
         c.transferLength = 100;
         return tesk2.WriteTrack(c, {});
       },
       RW_STATUS_VORM_SEND_INIT_ERROR},
      {"an unlock in 12 bytes",
       [&] {
         RwCommand& c = b.reset();
         c.transferLength = 12;
         return tesk2.UnlockUnit(c, {.key = kUnlock});
       },
       RW_STATUS_VORM_SEND_INIT_ERROR},
      {"a request padded past the buffer",
       [&] {
         RwCommand& c = b.reset();
         // The 20-byte request fits in 300 bytes, but ATA moves whole blocks and padding it to 512
         // does not.
         c.dataBufferSize = c.transferLength = 300;
         return overAta.PhysicalSeek(c, {.Rev = 1});
       },
       RW_STATUS_VORM_SEND_INIT_ERROR},
      {"a retrieve beyond the buffer", [&] { return tesk2.ReadLBA(b.reset(), {.Sectors = 8}); }, RW_STATUS_VORM_RTRV_INIT_ERROR},
      {"a retrieve whose whole blocks pass the buffer",
       [&] {
         RwCommand& c = b.reset();
         // 24 + 1001 = 1025 bytes take three blocks, 1536 bytes, against the 1024 given here.
         c.dataBufferSize = c.transferLength = 1024;
         return overAta.GetDriveInfo(c, {.RequestedLen = 1001});
       },
       RW_STATUS_VORM_RTRV_INIT_ERROR},
      {"a buffer claimed larger than it is",
       [&] {
         RwCommand& c = b.reset();
         // Ten sectors need 512 + 5120 = 5632 bytes, which fit the claimed 8192 but not the real
         // 4096, so the claim must not be what decides.
         c.dataBufferSize = c.transferLength = 8192;
         return tesk2.ReadLBA(c, {.Sectors = 10});
       },
       RW_STATUS_VORM_RTRV_INIT_ERROR},
      {"revision 3", [&] { return tesk3.PhysicalSeek(b.reset(), {.Rev = 3}); }, RW_STATUS_VORM_REVISION_NOT_SUPPORTED},
      {"a write pattern shorter than its size",
       [&] { return tesk2.WriteWedgeSuperSector(b.reset(), {.WritePatternBuf = pattern, .WritePatternSize = 4}); },
       RW_STATUS_INVALID_PARAMETER},
      {"no repeat buffer",
       [&] { return tesk2.FastIODataCollection(b.reset(), {.WriteDataRepeatLength = 16}); }, RW_STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.name;
    EXPECT_EQ(lab.disk(0, 0)->commandsReceived(), 0u) << c.name;
    EXPECT_EQ(lab.disk(0, 1)->commandsReceived(), 0u) << c.name;
    EXPECT_EQ(ataDisk()->commandsReceived(), 0u) << c.name;
  }

  // A lab file with a bad diagnostic key is refused with one line naming it.
  const sim::LabReadResult refused = sim::readLabText(
      R"({"zkv_lab": 1, "adapters": [{"kind": "ata", "channels": [{"drives": [
          {"type": "ata", "blocks": 8, "diagnostic": {"vtrp_faults": [{"reply": "slow"}]}}]}]}]})",
      "lab.json", std::filesystem::temp_directory_path());
  // The error is read next and has a meaning when no lab came back, so the test stops here
  // otherwise.
  ASSERT_FALSE(refused.lab);
  // The path leads through the array indexes down to the offending "reply" key, so a user can find
  // it in a large lab file.
  EXPECT_EQ(sim::labRefusalMessage("lab.json", refused.error),
            "Invalid lab file \"lab.json\" at /adapters/0/channels/0/drives/0/diagnostic/vtrp_faults/0/reply: must be a "
            "reply word or {\"sense_key\": 1-15, ...}.  Exiting ZKV.");
}
