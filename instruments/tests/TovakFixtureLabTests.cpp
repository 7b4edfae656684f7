// The fixture drive against the lab's simulated fixture (sim/SimUsbFixture.h),
// on virtual time: the bins' devices, the drives behind them, and the faults of
// both.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "instruments/TovakFixtureDrive.h"
#include "platform/DeviceEnumeration.h"
#include "platform/IoClock.h"
#include "platform/VendorSettings.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimUsbFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A bin with a drive of a million blocks.
std::string bin(int number, const std::string& more = "") {
  // `more` is spliced into the drive object after "blocks", so it has to begin with a comma. The
  // two closing braces end the drive and then the bin.
  return R"({"bin": )" + std::to_string(number) + R"(, "drive": {"type": "ata", "blocks": 1000000)" + more + "}}";
}

class TovakOnTheLab : public ::testing::Test {
 protected:
  // Takes back the process-wide state that lab() sets up, so that the next test does not find this
  // lab's devices or fixture ids.
  void TearDown() override {
    sim::installLab(nullptr);
    platform::installDeviceSources({});
    platform::setVendorSettings(std::nullopt);
  }

  // Installs a virtual-time lab whose fixture has these bins and faults.
  void lab(const std::string& bins, const std::string& faults = "") {
    platform::VendorSettings settings;
    settings.usbFixtureIds = {{0x1234, 0x5678}};
    platform::setVendorSettings(settings);
    // Both arguments are the insides of JSON arrays: objects separated by commas, or nothing.
    // Faults given here belong to the fixture; a drive's own faults go into its bin's text.
    const std::string text = R"({"zkv_lab": 1, "virtual_time": true, "instruments": {"usb_fixture": {"bins": [)" + bins +
                             R"(], "faults": [)" + faults + "]}}}";
    // Should reading fail, the ASSERT below returns from lab() alone; the calling test runs on
    // with fixture_ still null.
    sim::LabReadResult read = sim::readLabText(text, "lab.json", std::filesystem::temp_directory_path());
    ASSERT_TRUE(read.lab) << read.error.where << ": " << read.error.problem;
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
    // Fetched after installLab(), because it belongs to the lab just installed. Tests use it to
    // look behind the USB side, at switch states and at what the drives received.
    fixture_ = sim::labUsbFixture();
    ASSERT_TRUE(fixture_);
  }

  // The commands a bin's drive received.
  std::size_t commands(int number) const { return fixture_->drive(number)->log().size(); }

  std::shared_ptr<sim::SimUsbFixture> fixture_;
};

TEST_F(TovakOnTheLab, SixteenBinsCountSixteenAndTheDevicesAreTheFixtures) {
  std::string bins;
  // Listed from 15 down to 0, so bin 0 comes last; selecting it has to go by the bin's number, not
  // by its place in the list.
  for (int i = 15; i >= 0; --i) bins += (i == 15 ? "" : ", ") + bin(i);
  lab(bins);
  TovakFixtureDrive drive;
  EXPECT_EQ(drive.fixtureCount(), 16);
  UsbDevice& usb = drive.usbDevice();
  ASSERT_TRUE(usb.isOpen());  // bin 0, the stored one, selected again
  EXPECT_EQ(usb.busPath, "usb_fixture/0");
  EXPECT_EQ(usb.deviceClass, 0xFF);
  EXPECT_EQ(usb.vendorId, 0x1234);
  EXPECT_EQ(usb.productId, 0x5678);
  EXPECT_EQ(usb.languageId, 0x0409);
  EXPECT_EQ(usb.manufacturer, u"ZKVSIM");
  EXPECT_EQ(usb.product, u"SIM FIXTURE BIN 0");
  EXPECT_EQ(usb.serialNumber, u"FIX00");
  // Checked with ASSERT, because the next lines dereference both endpoints.
  ASSERT_TRUE(usb.bulkInEndpoint() && usb.bulkOutEndpoint());
  EXPECT_EQ(usb.bulkInEndpoint()->address, 0x81);
  EXPECT_EQ(usb.bulkOutEndpoint()->maxPacketSize, 512);
}

TEST_F(TovakOnTheLab, BinTwoIsSelectedSwitchedOnAndIdentified) {
  // The identity entry overrides model and firmware, while the serial number still comes from the
  // drive. The block count is chosen to exceed 32 bits.
  lab(bin(0) + ", " + bin(1) + ", " +
      R"({"bin": 2, "drive": {"type": "ata", "blocks": 5000000000, "serial": "FIX00002"},
          "identity": {"model": "SIM FIXTURE DRIVE", "firmware": "FW02"}})");
  TovakFixtureDrive drive;
  drive.bin = 2;
  const std::uint64_t before = platform::ioNow();
  ASSERT_TRUE(drive.openDrive());
  EXPECT_GE(platform::ioNow() - before, platform::millisecondsToTicks(7000));  // the spin-up wait, on virtual time
  EXPECT_EQ(drive.model, "SIM FIXTURE DRIVE");
  EXPECT_EQ(drive.serialNumber, "FIX00002");
  EXPECT_EQ(drive.firmware, "FW02");
  // The identity's block count is a 32-bit field, so 5'000'000'000 blocks are reported as its
  // largest value, 4'294'967'295.
  EXPECT_EQ(drive.capacity, 0xFFFFFFFFu);
  // The other two bins are checked as well, since openDrive() must switch the selected bin and
  // leave its neighbours alone.
  EXPECT_TRUE(fixture_->switchedOn(2));
  EXPECT_FALSE(fixture_->switchedOn(0));
  EXPECT_FALSE(fixture_->switchedOn(1));
  std::string name;
  drive.getInfo("Name", name);
  EXPECT_EQ(name, "Bin 2");
  // Counting, and opening again, while the bin's device is open.
  EXPECT_EQ(drive.fixtureCount(), 3);
  EXPECT_TRUE(drive.openDrive());
  EXPECT_EQ(drive.usbDevice().busPath, "usb_fixture/2");
  drive.closeDrive();
  EXPECT_FALSE(fixture_->switchedOn(2));

  drive.bin = 7;  // no such bin: nothing is sent
  EXPECT_FALSE(drive.openDrive());
}

TEST_F(TovakOnTheLab, ReadsAndWritesRoundTripIn28And48BitForms) {
  lab(bin(1));
  TovakFixtureDrive drive;
  drive.bin = 1;
  ASSERT_TRUE(drive.openDrive());
  Bytes out(1024), in(1024);
  // The bytes run 3, 4, 5 and so on, wrapping after 255, so a buffer left at zero cannot match.
  std::iota(out.begin(), out.end(), std::uint8_t{3});
  EXPECT_FALSE(drive.ataDataOutLba(out, kTovakPioOut, 0x30, 0xE0, 0x0ABCDE, 2, 0, 1024));  // WRITE SECTORS
  EXPECT_FALSE(drive.ataDataInLba(in, kTovakPioIn, 0x20, 0xE0, 0x0ABCDE, 2, 0, 1024));     // READ SECTORS
  EXPECT_EQ(in, out);
  EXPECT_FALSE(drive.lba48);

  // Reversed, the data starts 2, 1, 0, 255, which tells this round trip from the first.
  std::reverse(out.begin(), out.end());
  EXPECT_FALSE(drive.ataDataOutExt(out, kTovakDmaOut, 0x35, 0x40, 0x0F4000, 2, 0, 1024));  // WRITE DMA EXT
  std::fill(in.begin(), in.end(), std::uint8_t{0});
  EXPECT_FALSE(drive.ataDataInExt(in, kTovakDmaIn, 0x25, 0x40, 0x0F4000, 2, 0, 1024));  // READ DMA EXT
  EXPECT_EQ(in, out);
  EXPECT_TRUE(drive.lba48);
  Bytes medium(1024);
  // Looks at the medium directly, so the match does not depend on the read command that is also
  // under test.
  ASSERT_TRUE(fixture_->drive(1)->peek(0x0F4000, 2, medium));
  EXPECT_EQ(medium, out);

  EXPECT_FALSE(drive.ataNonDataExt(0x42, 0x40, 0x0F4000, 2, 0));  // READ VERIFY SECTORS EXT
  EXPECT_FALSE(drive.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));      // CHECK POWER MODE
}

TEST_F(TovakOnTheLab, AMediumErrorGivesTrueAndItsLbaInBothForms) {
  // The fault covers blocks 5000 to 5007.
  lab(bin(0, R"(, "faults": [{"kind": "medium_error", "lba": 5000, "blocks": 8}])"));
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.openDrive());
  Bytes buffer(2048);
  // Reads 4998 to 5001: the error address is the first bad block, 5000, not the start of the
  // transfer.
  EXPECT_TRUE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 4998, 4, 0, 2048));
  EXPECT_EQ(drive.errorLba, 5000u);
  // Cleared so that the next check cannot pass on the earlier value.
  drive.errorLba = 0;
  // Starts inside the bad range, so the first bad block is the starting one, 5003. The buffer may
  // be longer than the 1024 bytes asked for.
  EXPECT_TRUE(drive.ataDataInExt(buffer, kTovakDmaIn, 0x25, 0x40, 5003, 2, 0, 1024));
  EXPECT_EQ(drive.errorLba, 5003u);
  EXPECT_FALSE(drive.ataDataInExt(buffer, kTovakDmaIn, 0x25, 0x40, 6000, 2, 0, 1024));
}

TEST_F(TovakOnTheLab, AStallFailsTheCommandAndTheResetPipesLetTheNextThrough) {
  lab(bin(0), R"({"bin": 0, "kind": "stall", "count": 1})");
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.openDrive());
  // Opening may itself have sent commands to the drive, so the checks count from here.
  const std::size_t before = commands(0);
  Bytes buffer(512);
  EXPECT_TRUE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 10, 1, 0, 512));
  EXPECT_EQ(commands(0), before);  // the stalled wrapper never reached the drive
  // The fault had a count of 1 and is used up. This read gets through only if the failed command
  // left both pipes usable.
  EXPECT_FALSE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 10, 1, 0, 512));
  EXPECT_EQ(commands(0), before + 1);
}

TEST_F(TovakOnTheLab, NotReadyFailsTheOpenAndSwitchesTheBinOffAgain) {
  lab(bin(0), R"({"bin": 0, "kind": "not_ready"})");
  TovakFixtureDrive drive;
  EXPECT_FALSE(drive.openDrive());
  // The open had already switched the bin on when it found it not ready, so it has to undo that
  // before returning false.
  EXPECT_FALSE(fixture_->switchedOn(0));
}

TEST_F(TovakOnTheLab, AGarbledIdentityIsReadAgainAtMostFourTimes) {
  // The counts lie on either side of the limit: after 3 garbled replies the fourth read succeeds,
  // while 4 use up the attempts.
  lab(bin(0) + ", " + bin(1),
      R"({"bin": 0, "kind": "identity_garbled", "count": 3}, {"bin": 1, "kind": "identity_garbled", "count": 4})");
  TovakFixtureDrive drive;
  EXPECT_TRUE(drive.openDrive());  // the fourth read is good
  EXPECT_EQ(drive.model, "SIM ATA DISK");
  // The bin is changed without closing the first one, so openDrive() also has to cope with a
  // device that is still open.
  drive.bin = 1;
  EXPECT_FALSE(drive.openDrive());
  EXPECT_FALSE(fixture_->switchedOn(1));
}

TEST_F(TovakOnTheLab, AShortStatusWrapperFailsACommandThatSucceeded) {
  lab(bin(0), R"({"bin": 0, "kind": "short_csw", "count": 1})");
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.openDrive());
  // The drive carried the command out, but a wrapper that is cut short cannot vouch for it, so it
  // counts as a failure. The identical call below gets a whole wrapper.
  EXPECT_TRUE(drive.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(drive.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));
}

TEST_F(TovakOnTheLab, ADriveThatNeverAnswersFailsWithoutAWaitAndOneSwitchedOffAnswersNothing) {
  // Each fault is tied to one opcode, so the commands below choose their fault by the opcode they
  // send: 0x20 goes unanswered once, 0x24 takes 60 s and 0xC8 takes 200 s.
  lab(bin(0, R"(, "faults": [{"kind": "timeout", "opcodes": ["0x20"], "count": 1},
                            {"kind": "slow", "seconds": 60, "opcodes": ["0x24"]},
                            {"kind": "slow", "seconds": 200, "opcodes": ["0xC8"]}])"));
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.openDrive());
  Bytes buffer(512);
  const std::uint64_t before = platform::ioNow();
  EXPECT_TRUE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 1, 1, 0, 512));
  EXPECT_EQ(platform::ioNow(), before);  // a time-out costs nothing
  EXPECT_FALSE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 1, 1, 0, 512));
  // A slow answer within the data phase's 120 s comes; a slower one fails the command.
  EXPECT_FALSE(drive.ataDataInExt(buffer, kTovakPioIn, 0x24, 0x40, 1, 1, 0, 512));
  EXPECT_TRUE(drive.ataDataInLba(buffer, kTovakDmaIn, 0xC8, 0xE0, 1, 1, 0, 512));

  drive.closeDrive();
  // Counted after closing, so that the comparison covers just the read sent to the switched-off
  // bin.
  const std::size_t received = commands(0);
  EXPECT_TRUE(drive.ataDataInLba(buffer, kTovakPioIn, 0x20, 0xE0, 1, 1, 0, 512));
  EXPECT_EQ(commands(0), received);
}

TEST_F(TovakOnTheLab, ADriveInUseTakesReadsButNoWrite) {
  lab(bin(0, R"(, "in_use": true)"));
  TovakFixtureDrive drive;
  ASSERT_TRUE(drive.openDrive());
  // `in` starts as 0x11, so the zeros found at the end must have come from the read.
  Bytes out(512, 0xA5), in(512, 0x11);
  EXPECT_TRUE(drive.ataDataOutLba(out, kTovakPioOut, 0x30, 0xE0, 7, 1, 0, 512));
  // A command without a data phase can still alter the medium, so the guard has to go by the
  // opcode, not by the direction of the data.
  EXPECT_TRUE(drive.ataNonDataLba(0x45, 0xE0, 7, 1, 0x55));  // WRITE UNCORRECTABLE is no read either
  EXPECT_FALSE(drive.ataDataInLba(in, kTovakPioIn, 0x20, 0xE0, 7, 1, 0, 512));
  EXPECT_EQ(in, Bytes(512, 0));  // never written
}

TEST_F(TovakOnTheLab, AnInterruptEndsTheSpinUpWaitAndTheBinIsSwitchedOff) {
  lab(bin(0));
  TovakFixtureDrive drive;
  int asked = 0;
  const std::uint64_t before = platform::ioNow();
  // The callback is asked repeatedly during the wait and says stop on its third call. The count of
  // exactly 3 shows that it is not asked again afterwards.
  EXPECT_FALSE(drive.openDrive([&] { return ++asked == 3; }));
  EXPECT_EQ(asked, 3);
  // The full wait is 7000 ms, so a shorter time on the virtual clock shows that it was cut off.
  EXPECT_LT(platform::ioNow() - before, platform::millisecondsToTicks(7000));
  EXPECT_FALSE(fixture_->switchedOn(0));
}

}  // namespace
