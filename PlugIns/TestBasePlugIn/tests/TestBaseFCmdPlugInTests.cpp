// TestBaseFCmd's array and reference arguments on the lab's platform and legacy
// drives: one without room for what the command moves is refused with 12 before
// the drive sees any command; one with room moves exactly the bytes asked.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>

#include "PlugIns/TestBasePlugIn/TestBaseFCmdPlugIn.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/tests/FactoryLabFixture.h"

namespace {

template <class T>
CDataPtr<T> view(T* first, std::uint32_t bytes) {
  CDataPtr<T> v;
  v.data = first;
  v.byteSize = v.byteCapacity = bytes;
  return v;
}

ePlugInError refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (ePlugInError e) {
    return e;
  }
  return PLUGIN_NO_ERROR;
}

class FCmdPlugInOnTheLab : public tbtest::FactoryLabTest {
 protected:
  TestBaseFCmdPlugIn plugIn;
};

TEST_F(FCmdPlugInOnTheLab, ArgumentsWithoutRoomAreRefusedBeforeAnythingIsSent) {
  std::array<std::uint8_t, 6> bytes{};
  std::uint32_t address = 0;
  std::uint16_t value = 0;
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    SCOPED_TRACE(drive);
    attach(drive);
    disk()->clearLog();
    auto four = view(bytes.data(), 4);
    auto noBytes = view<std::uint8_t>(nullptr, 0);
    auto addressView = view(&address, 4);
    auto oneByteOfValue = view(&value, 1);
    auto valueView = view(&value, 2);
    auto threeBytesOfAddress = view(&address, 3);
    const std::function<void()> refused[] = {
        [&] { plugIn.drReadDriveMemory(four, 0, 5, 0, 0); },
        [&] { plugIn.drReadDriveMemory(noBytes, 0, 1, 0, 0); },
        [&] { plugIn.drWriteDriveMemory(four, 0, 5, 0); },
        [&] { plugIn.drGetFaultRegister(drive == kPlatform, addressView, oneByteOfValue, FR_faultStatus); },
        [&] { plugIn.drGetFaultRegister(drive == kPlatform, threeBytesOfAddress, valueView, FR_faultStatus); },
        [&] { plugIn.drGetDriveLimits(0, threeBytesOfAddress); },
    };
    for (const auto& call : refused) EXPECT_EQ(refusal(call), PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_TRUE(disk()->log().empty());

    // Four bytes into the first four of the array: the two behind stay as they were.
    bytes.fill(0xEE);
    EXPECT_EQ(plugIn.drReadDriveMemory(four, 0x20, 4, 0, 0), 0);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0, 0, 0, 0, 0xEE, 0xEE}));
    EXPECT_FALSE(disk()->log().empty());
  }
}

}  // namespace
