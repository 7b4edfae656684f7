// The GPIB plug-in's error report against a driver double: what it prints of the
// status values, and the calls that take the device offline. The plug-in against
// the simulated instruments runs end to end in tests/scripts/instruments/.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/Ni4882.h"
#include "tests/ScriptRunner.h"

namespace {

namespace ni = platform::ni4882;
using platform::IbResult;

// Reads fail with the iberr the test gives; ibonl and ibnotify are recorded.
class FailingReads final : public platform::Ni4882 {
 public:
  explicit FailingReads(int iberr) : iberr_(iberr) {}
  IbResult ibdev(int, int, int, int, int, int, int& ud) override {
    ud = 3;
    return {ni::CMPL, 0, 0};
  }
  IbResult ibrd(int, std::span<std::uint8_t>) override { return {ni::ERR | ni::TIMO, iberr_, 0}; }
  IbResult ibonl(int ud, int v) override {
    calls.push_back("ibonl " + std::to_string(ud) + " " + std::to_string(v));
    return {ni::CMPL, 0, 0};
  }
  IbResult ibnotify(int ud, int mask) override {
    calls.push_back("ibnotify " + std::to_string(ud) + " " + std::to_string(mask));
    return {ni::CMPL, 0, 0};
  }
  std::vector<std::string> calls;

 private:
  int iberr_;
};

class GPIBReport : public ::testing::Test {
 protected:
  ~GPIBReport() override { platform::installNi4882(nullptr); }

  zkvtest::RunResult readWith(int iberr) {
    driver_ = std::make_shared<FailingReads>(iberr);
    platform::installNi4882(driver_);
    return zkvtest::runCommands({"char b[8]", "int32 ud", "ud = ibdev(5, 0, T1s, 1, 0, 0)",
                                 "printf(\"%x %d\\n\", ibrd(ud, b), ibsta())"});
  }

  std::shared_ptr<FailingReads> driver_;
};

TEST_F(GPIBReport, NamesTheIberrByItsMnemonicAndTakesTheDeviceOffline) {
  const zkvtest::RunResult result = readWith(6);
  EXPECT_EQ(result.global, "GPIB Error: Unable to read from device\nibsta = 0xc000\tiberr = 6 (EABO)\n");
  // The command answers the read's status; the thread's status is then the last call's.
  EXPECT_EQ(result.session, "c000 256\n");
  EXPECT_EQ(driver_->calls, (std::vector<std::string>{"ibnotify 3 0", "ibonl 3 0"}));
}

TEST_F(GPIBReport, AnIberrWithoutMnemonicPrintsAnEmptyOne) {
  for (const int iberr : {9, 21, 255, -1}) {
    SCOPED_TRACE(iberr);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(iberr));
    EXPECT_EQ(readWith(iberr).global,
              "GPIB Error: Unable to read from device\nibsta = 0xc000\tiberr = " + std::string(hex) + " ()\n");
  }
}

}  // namespace
