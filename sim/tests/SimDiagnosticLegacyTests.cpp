// The legacy diagnostic engine through its drive: the vendor CDBs built here by
// hand, for what the encoders' lab tests do not reach (the servo block, the SMART
// thresholds, the refusals) and the log that never keeps the unlock bytes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/VendorSettings.h"
#include "sim/LabReader.h"
#include "sim/SimScsiDisk.h"
#include "tests/support/ScratchFolder.h"

using namespace sim;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Moved {
  ScsiAnswer answer;
  Bytes data;  // what came in
};

class LegacyEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::VendorSettings settings;
    settings.legacyFactoryUnlock = std::array<std::uint8_t, 2>{0x4B, 0x21};
    platform::setVendorSettings(settings);
  }
  void TearDown() override { platform::setVendorSettings(std::nullopt); }

  // A scsi drive without a platform page, with the engine the text gives (null: none).
  std::unique_ptr<SimScsiDisk> disk(const std::string& diagnostic, const std::string& more = "") {
    const std::string text = R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [{"type": "scsi", "blocks": 4000, )" +
                             more + R"("diagnostic": )" + diagnostic + "}]}]}";
    LabReadResult result = readLabText(text, "lab.json", folder.path());
    EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
    if (!result.lab) return nullptr;
    return std::make_unique<SimScsiDisk>(result.lab->adapters.at(0).drives.at(0));
  }
  static Moved in(SimScsiDisk& disk, const Bytes& cdb, std::size_t length) {
    Moved moved;
    moved.data.assign(length, 0xEE);
    moved.answer = disk.execute({cdb, DataDirection::FromDevice, moved.data, 15000});
    moved.data.resize(moved.answer.transferred);
    return moved;
  }
  static ScsiAnswer out(SimScsiDisk& disk, const Bytes& cdb, Bytes data) {
    return disk.execute({cdb, DataDirection::ToDevice, data, 15000});
  }
  static ScsiAnswer none(SimScsiDisk& disk, const Bytes& cdb) {
    return disk.execute({cdb, DataDirection::None, {}, 15000});
  }
  static std::uint32_t sense(const ScsiAnswer& answer) {
    if (answer.status != 2) return 0;
    return std::uint32_t{answer.sense[2] & 0x0Fu} << 16 | std::uint32_t{answer.sense[12]} << 8 | answer.sense[13];
  }

  zkvtest::ScratchFolder folder{"zkv-legacy-engine"};
};

}  // namespace

TEST_F(LegacyEngine, TheServoBlockRunsAndTheServoCommandsAnswer) {
  auto drive = disk(R"({"servo_ram": {"0x12345": 48879}})");
  const Bytes run = {0xF6, 0x11, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes block = {0xF9, 0, 0, 0, 0, 0, 0, 16, 0, 0};
  // Read the word at 12345h: the block 01 01 a0 a1 00 00 a2 a3, the value BE in bytes 0-1.
  ASSERT_EQ(out(*drive, block, {0x01, 0x01, 0x45, 0x23, 0, 0, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(in(*drive, run, 8).data, (Bytes{0xBE, 0xEF, 0, 0, 0, 0, 0, 0}));
  // Write 1234h there: the write address by the block, then 0201h with the value.
  ASSERT_EQ(out(*drive, block, {0x01, 0x00, 0x45, 0x23, 0, 0, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  ASSERT_EQ(in(*drive, run, 8).answer.status, 0);
  ASSERT_EQ(none(*drive, {0xF6, 0x10, 0x01, 0x02, 0x34, 0x12, 0, 0, 0, 0}).status, 0);
  ASSERT_EQ(out(*drive, block, {0x01, 0x01, 0x45, 0x23, 0, 0, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(in(*drive, run, 2).data, (Bytes{0x12, 0x34}));
  // A second 0201h has no write address left; an unknown symbol fails.
  EXPECT_EQ(sense(none(*drive, {0xF6, 0x10, 0x01, 0x02, 0x34, 0x12, 0, 0, 0, 0})), 0x052400u);
  EXPECT_EQ(sense(in(*drive, {0xF6, 0x10, 0x01, 0x05, 0x0F, 0x27, 0, 0, 0, 0}, 4).answer), 0x052400u);
  // A control and other commands: GOOD, data zeros.
  EXPECT_EQ(in(*drive, {0xF6, 0x10, 0x07, 0x07, 0, 0, 0, 0, 0, 0}, 4).data, Bytes(4, 0));
}

TEST_F(LegacyEngine, SmartSubCommandsAndTheirThresholds) {
  auto drive = disk("{}");
  Bytes thresholds(228);
  for (std::size_t i = 0; i < thresholds.size(); ++i) thresholds[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_EQ(out(*drive, {0xC7, 0x07, 0, 0, 0, 0}, thresholds).status, 0);
  EXPECT_EQ(in(*drive, {0xC7, 0x04, 0, 0, 0, 0}, 512).data, thresholds);
  EXPECT_EQ(in(*drive, {0xC7, 0x01, 0xFF, 0xFF, 0, 0}, 600).data.size(), 600u);  // repeated to the length asked
  EXPECT_EQ(sense(in(*drive, {0xC7, 0x1E, 0, 0, 0, 0}, 16).answer), 0x052400u);
}

TEST_F(LegacyEngine, RefusalsAndTheUnlockBytesInTheLog) {
  const Bytes good = {0xC4, 0, 0, 0, 0, 0};
  // No engine, or the VTRP one: none of these CDBs.
  EXPECT_EQ(sense(none(*disk("null"), good)), 0x052000u);
  EXPECT_EQ(sense(none(*disk("{}", R"("vpd_c3": {"behavior_code": 16}, )"), good)), 0x052000u);

  auto drive = disk(R"({"locked": true})");
  EXPECT_EQ(sense(none(*drive, good)), 0x052400u);
  EXPECT_EQ(sense(none(*drive, {0xDF, 0, 0x4B, 0x22, 0, 0})), 0x052400u);
  platform::setVendorSettings(platform::VendorSettings{});
  EXPECT_EQ(sense(none(*drive, {0xDF, 0, 0x4B, 0x21, 0, 0})), 0x052400u);  // nothing unlocks without the setting
  SetUp();
  ASSERT_EQ(none(*drive, {0xDF, 0, 0x4B, 0x21, 0, 0}).status, 0);
  EXPECT_EQ(none(*drive, good).status, 0);
  for (const CommandLogEntry& entry : drive->log()) {
    if (entry.cdb[0] != 0xDF) continue;
    EXPECT_EQ(entry.cdb, (Bytes{0xDF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(entry.cdbText(), "DF 00 ** ** 00 00");
  }

  // An area code without an area; a write without its data; a track outside the drive.
  EXPECT_EQ(sense(in(*drive, {0xFA, 0, 0, 0, 0, 0, 0, 0, 4, 0x05}, 4).answer), 0x052400u);
  EXPECT_EQ(out(*drive, {0xCB, 0, 0, 0, 0, 0}, Bytes(100)).delivery, ScsiAnswer::Delivery::DataPhaseError);
  EXPECT_EQ(sense(in(*drive, {0xCE, 0, 0, 1, 1, 0}, 512).answer), 0x052100u);
  // The feature-control CDB is kept as received.
  ASSERT_EQ(none(*drive, {0xF2, 0x40, 0, 0x01, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(drive->legacyFeatureControl(), (Bytes{0xF2, 0x40, 0, 0x01, 0, 0, 0, 0, 0, 0}));
}
