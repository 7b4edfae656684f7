/*
 * Checks where opening a device path leads: to a registered provider that claims the path, or to
 * the system's device nodes. A fake provider claims one prefix and records the path and exclusive
 * flag it receives, which lets a test compare them with what the caller passed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/DeviceIo.h"
#include "tests/support/ScratchFolder.h"

namespace {

class OwnedPaths : public platform::DeviceProvider {
 public:
  // rfind from position 0 can match only at the very start, so "test:" further along a path does
  // not count.
  bool owns(const std::string& path) const override { return path.rfind("test:", 0) == 0; }
  platform::OpenedDevice open(const std::string& path, bool exclusive) override {
    lastPath = path;
    lastExclusive = exclusive;
    // One path fails on purpose, to show that a provider's error code reaches the caller.
    if (path == "test:denied") return {nullptr, EACCES};
    return {std::make_shared<platform::IoHandle>(), 0};
  }
  std::string lastPath;
  bool lastExclusive = false;
};

TEST(DeviceIo, APathGoesToTheProviderThatOwnsIt) {
  auto provider = std::make_shared<OwnedPaths>();
  platform::ScopedDeviceProvider scoped("test", provider);
  const platform::OpenedDevice opened = platform::openDevice("test:disk", true);
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_EQ(provider->lastPath, "test:disk");
  EXPECT_TRUE(provider->lastExclusive);
  EXPECT_EQ(platform::openDevice("test:denied", false).error, EACCES);

  // What a bare handle cannot do, it refuses as the system would; it counts as in use.
  sg_io_hdr header{};
  EXPECT_EQ(opened.handle->sgIo(header), ENOTTY);
  DriverIoBlock block;
  EXPECT_EQ(opened.handle->kernelDriverControl(platform::kKernelDriverIoControl, block, {}, {}),
            platform::kStatusInvalidDeviceRequest);
  RawCdbBlock raw;
  EXPECT_EQ(opened.handle->rawCdbControl(0x802D6050, raw, {}), platform::kErrorInvalidFunction);
  EXPECT_TRUE(opened.handle->diskUse().inUse);
}

TEST(DeviceIo, OnlyDeviceNodesOpenAsKernelDevices) {
  const zkvtest::ScratchFolder folder("zkv-device-io-test");
  const std::filesystem::path file = folder / "plain.bin";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before it is opened as a device.
  std::ofstream(file) << "not a device";
  EXPECT_EQ(platform::openDevice(file.string(), false).error, ENODEV);
  EXPECT_EQ(platform::openDevice("/nonexistent/sg0", false).error, ENOENT);
  EXPECT_EQ(platform::openDevice("", false).error, ENOENT);
}

}  // namespace
