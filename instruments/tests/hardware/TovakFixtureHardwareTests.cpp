// The fixture drive on the libusb back end against a real kernel's USB stack:
// ZKV_TEST_USB_FIXTURE names the ids ("VVVV:PPPP") of a device playing one bin,
// bin 0 (tools/fixtures/usb_fixture_gadget.py on dummy_hcd and FunctionFS; see
// guest-cmd.sh beside this file). The ids go into the test's own vendor settings
// file. Without the variable every test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>

#include "instruments/TovakFixtureDrive.h"
#include "platform/LibUsbFixtureDriver.h"
#include "platform/VendorSettings.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class RealUsbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ids = std::getenv("ZKV_TEST_USB_FIXTURE");
    if (ids == nullptr || *ids == '\0') GTEST_SKIP() << "ZKV_TEST_USB_FIXTURE names no device";
    std::filesystem::create_directories(config_ / "ZKV");
    std::ofstream(config_ / "ZKV" / "vendor.json") << R"({"usb_fixture_ids": [")" << ids << R"("]})";
    environment_.emplace("XDG_CONFIG_HOME", config_.path().string());
    platform::setVendorSettings(std::nullopt);  // read from the file
    platform::installUsbFixtureDriver(platform::makeLibUsbFixtureDriver());
  }
  void TearDown() override {
    platform::installUsbFixtureDriver(nullptr);
    platform::setVendorSettings(std::nullopt);
  }

  zkvtest::ScratchFolder config_{"zkv-usb-fixture"};
  std::optional<zkvtest::ScopedEnvironment> environment_;
};

TEST_F(RealUsbFixture, FindsTheBinOpensItReadsTheIdentityAndRoundTripsABlock) {
  TovakFixtureDrive drive;
  ASSERT_EQ(drive.fixtureCount(), 1);
  drive.bin = 0;
  ASSERT_TRUE(drive.openDrive());
  const UsbDevice& usb = drive.usbDevice();
  std::cout << "device " << usb.busPath << " \"" << usb.deviceName << "\" address " << int{usb.deviceAddress}
            << " libusb " << std::hex << usb.driverVersion << std::dec << "; drive \"" << drive.model << "\" \""
            << drive.serialNumber << "\" \"" << drive.firmware << "\" " << drive.capacity << " blocks\n";
  EXPECT_EQ(usb.deviceClass, 0xFF);
  EXPECT_EQ(usb.languageId, 0x0409);
  EXPECT_EQ(usb.manufacturer, u"ZKVSIM");
  EXPECT_EQ(drive.model, "PY FIXTURE BIN 0");
  EXPECT_EQ(drive.serialNumber, "PYFIX000");
  EXPECT_GT(drive.capacity, 100u);

  Bytes out(1024), in(1024, 0);
  std::iota(out.begin(), out.end(), std::uint8_t{7});
  EXPECT_FALSE(drive.ataDataOutLba(out, kTovakPioOut, 0x30, 0xE0, 10, 2, 0, 1024));
  EXPECT_FALSE(drive.ataDataInLba(in, kTovakPioIn, 0x20, 0xE0, 10, 2, 0, 1024));
  EXPECT_EQ(in, out);
  std::reverse(out.begin(), out.end());
  EXPECT_FALSE(drive.ataDataOutExt(out, kTovakDmaOut, 0x35, 0x40, 20, 2, 0, 1024));
  EXPECT_FALSE(drive.ataDataInExt(in, kTovakDmaIn, 0x25, 0x40, 20, 2, 0, 1024));
  EXPECT_EQ(in, out);

  // Past the medium's end: the drive's error and its LBA.
  EXPECT_TRUE(drive.ataDataInExt(in, kTovakDmaIn, 0x25, 0x40, drive.capacity, 1, 0, 512));
  EXPECT_EQ(drive.errorLba, drive.capacity);
  drive.closeDrive();
}

}  // namespace
