// The external-drive list on the sysfs fixture trees (tools/fixtures/make_sysfs_fixtures.py):
// which SCSI hosts are adapters, in what order, and which of their devices are drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/DiscApi.h"

namespace {

const std::filesystem::path kFixtures = ZKV_PLATFORM_FIXTURES;

struct Listed {
  std::string interface;
  std::vector<std::string> drives;
  bool operator==(const Listed&) const = default;
};

// What the seven calls tell after Initialize with these interfaces.
std::vector<Listed> list(platform::DiscApi& api, const std::string& interfaces) {
  EXPECT_TRUE(api.Initialize(interfaces));
  std::vector<Listed> out;
  for (std::uint32_t a = 0; a < api.GetAdapterCount(); ++a) {
    Listed adapter{api.GetAdapterInfo(a, "INTERFACE"), {}};
    for (std::uint32_t d = 0; d < api.GetDriveCount(a); ++d) adapter.drives.push_back(api.GetDriveName(a, d));
    out.push_back(std::move(adapter));
  }
  return out;
}

TEST(SysfsDiscApi, UsbUasAndSbp2HostsAreAdaptersInHostOrderWithTheirDisksGenericNodes) {
  platform::SysfsDiscApi api(kFixtures / "usbhosts");
  // host2 (usb-storage, empty), host4 (uas), host5 (sbp2), host10 (usb-storage): the
  // AHCI disk, the CD-ROM, the disk without a generic node and the gone node are left out.
  const Listed usbEmpty{"USB", {}}, uas{"USB", {"/dev/sg3"}}, fireWire{"1394", {"/dev/sg5"}},
      usb{"USB", {"/dev/sg11", "/dev/sg12"}};
  struct Case {
    const char* interfaces;
    std::vector<Listed> expected;
  };
  const Case cases[] = {
      {"USB,1394", {usbEmpty, uas, fireWire, usb}},
      {"1394", {fireWire}},
      {" USB ", {usbEmpty, uas, usb}},
      {"SCSI", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(list(api, c.interfaces), c.expected) << c.interfaces;

  list(api, "USB,1394");
  EXPECT_EQ(api.GetDriveName(3, 2), "");
  EXPECT_EQ(api.GetDriveName(4, 0), "");
  EXPECT_EQ(api.GetDriveCount(4), 0u);
  EXPECT_EQ(api.GetAdapterInfo(4, "INTERFACE"), "");
  EXPECT_EQ(api.GetAdapterInfo(0, "interface"), "");
  EXPECT_EQ(api.GetDriveInfo(3, 0, "MODEL"), "");
  api.Destroy();
  EXPECT_EQ(api.GetAdapterCount(), 0u);
}

TEST(SysfsDiscApi, OtherMachinesListWhatTheyHave) {
  // The machine tree's USB host holds an RBC disk without a generic node.
  platform::SysfsDiscApi machine(kFixtures / "machine");
  EXPECT_EQ(list(machine, "USB,1394"), (std::vector<Listed>{{"USB", {}}}));
  platform::SysfsDiscApi ataOnly(kFixtures / "ata_only");
  EXPECT_EQ(list(ataOnly, "USB,1394"), std::vector<Listed>{});
  platform::SysfsDiscApi none(kFixtures / "no such tree");
  EXPECT_EQ(list(none, "USB,1394"), std::vector<Listed>{});
}

TEST(DiscApiInstall, CombinedBackEndsListOneAfterAnother) {
  const auto usbHosts = std::make_shared<platform::SysfsDiscApi>(kFixtures / "usbhosts");
  const auto machine = std::make_shared<platform::SysfsDiscApi>(kFixtures / "machine");
  EXPECT_EQ(platform::combineDiscApis({nullptr, nullptr}), nullptr);
  EXPECT_EQ(platform::combineDiscApis({nullptr, machine}), machine);
  const std::shared_ptr<platform::DiscApi> both = platform::combineDiscApis({machine, nullptr, usbHosts});
  const std::vector<Listed> listed = list(*both, "1394,USB");
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0], (Listed{"USB", {}}));
  EXPECT_EQ(listed[4], (Listed{"USB", {"/dev/sg11", "/dev/sg12"}}));
  EXPECT_EQ(list(*both, "1394"), (std::vector<Listed>{{"1394", {"/dev/sg5"}}}));

  platform::installDiscApi(both);
  EXPECT_EQ(platform::installedDiscApi(), both);
  platform::installDiscApi(nullptr);
  EXPECT_EQ(platform::installedDiscApi(), nullptr);
}

}  // namespace
