// The channel tester's port on the COM map: there while its lab is installed, and
// gone with it, unless another map was installed meanwhile.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/SerialPortMap.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimChannelTester.h"

namespace {

// Checks that a channel tester's port can be looked up in the installed serial port map for as
// long as its lab is installed. The helper parses a lab with the tester on COM 9 and installs it.
// The fixture has installed a map with an entry for COM2 before that, so both ports can be looked
// up together. Installing a null lab takes the tester and its port away.
void installTesterLab() {
  sim::LabReadResult result =
      sim::readLabText(R"({"zkv_lab": 1, "instruments": {"channel_tester": {"com": 9}}})", "lab.json", ".");
  ASSERT_TRUE(result.lab);
  sim::installLab(std::make_shared<const sim::LabModel>(std::move(*result.lab)));
}

class TesterPort : public ::testing::Test {
 protected:
  TesterPort() {
    auto map = std::make_shared<platform::SerialPortMap>();
    map->addSource(nlohmann::json{{"COM2", "/dev/ttyUSB3"}}, "test");
    platform::SerialPortMap::install(map);
  }
  ~TesterPort() override {
    sim::installLab(nullptr);
    platform::SerialPortMap::install(nullptr);
  }
};

TEST_F(TesterPort, GoesOverTheMapWhileItsLabIsInstalled) {
  installTesterLab();
  const auto tester = sim::labChannelTester();
  ASSERT_TRUE(tester);
  ASSERT_FALSE(tester->portPath().empty());
  EXPECT_EQ(platform::SerialPortMap::current()->path(9), tester->portPath());
  EXPECT_EQ(platform::SerialPortMap::current()->path(2), "/dev/ttyUSB3");  // the map's own entries stay
  sim::installLab(nullptr);
  EXPECT_FALSE(sim::labChannelTester());
  // COM9 has no entry now, so the lookup gives the default name, numbered one lower: 9 becomes
  // ttyS8.
  EXPECT_EQ(platform::SerialPortMap::current()->path(9), "/dev/ttyS8");
  EXPECT_EQ(platform::SerialPortMap::current()->path(2), "/dev/ttyUSB3");
}

TEST_F(TesterPort, AMapInstalledMeanwhileStays) {
  installTesterLab();
  auto other = std::make_shared<platform::SerialPortMap>();
  platform::SerialPortMap::install(other);
  sim::installLab(nullptr);
  // The pointers are compared, so the very same map object must still be current.
  EXPECT_EQ(platform::SerialPortMap::current(), other);
}

}  // namespace
