// The external-drive list and a Bridge against a real kernel's USB storage stack:
// with ZKV_TEST_USB_BRIDGE set, the machine holds one USB mass-storage disk that is
// not in use and answers no bridge chip's ATA form (a mass-storage gadget over a
// file on dummy_hcd; see bridge-guest-cmd.sh beside this file). Without the
// variable every test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <numeric>
#include <vector>

#include "instruments/Bridge.h"
#include "platform/DiscApi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RealUsbBridge, TheGadgetDiskIsListedAsUsbAndTakesReadAndWriteTen) {
  if (const char* set = std::getenv("ZKV_TEST_USB_BRIDGE"); set == nullptr || *set == '\0')
    GTEST_SKIP() << "ZKV_TEST_USB_BRIDGE is not set";
  platform::SysfsDiscApi api;
  ASSERT_TRUE(api.Initialize("USB,1394"));
  std::string name;
  for (std::uint32_t a = 0; a < api.GetAdapterCount() && name.empty(); ++a)
    if (api.GetAdapterInfo(a, "INTERFACE") == "USB" && api.GetDriveCount(a) > 0) name = api.GetDriveName(a, 0);
  api.Destroy();
  ASSERT_FALSE(name.empty()) << "no USB adapter with a drive";
  std::cout << "listed: " << name << "\n";

  Bridge bridge;
  ASSERT_TRUE(bridge.open(name));
  EXPECT_FALSE(bridge.writeProtected);
  EXPECT_EQ(bridge.bridgeType, 0);
  EXPECT_EQ(bridge.chipName, "Unknown");
  EXPECT_GT(bridge.capacity, 0u);
  std::cout << "model [" << bridge.model << "] capacity " << bridge.capacity << "\n";

  Bytes out(1024);
  std::iota(out.begin(), out.end(), std::uint8_t{7});
  EXPECT_FALSE(bridge.ataDataOutExt(out, 2, 0x35, 0x40, 16, 2, 0, 1024));
  Bytes in(1024);
  EXPECT_FALSE(bridge.ataDataInExt(in, 1, 0x25, 0x40, 16, 2, 0, 1024));
  EXPECT_EQ(in, out);
  // Beyond the medium: CHECK CONDITION, an error.
  EXPECT_TRUE(bridge.ataDataInExt(in, 1, 0x25, 0x40, bridge.capacity + 100, 1, 0, 512));
  // No ATA form on this chip: nothing sent, an error.
  EXPECT_TRUE(bridge.ataNonData(0xE5, 0xA0, 0, 0, 0, 0, 0));
}

}  // namespace
