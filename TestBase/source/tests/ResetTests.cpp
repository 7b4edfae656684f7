// The reset and login helpers on the lab's tester: what each sends to the drive
// (its command log) and writes to the test log, on SAS and Fibre Channel drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestBase/source/Cmd.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/reset.h"
#include "TestBase/source/tests/FactoryLabFixture.h"

namespace {

using tbtest::factoryLab;

// The unit attention a login brings, at the first TEST UNIT READY (the simulated
// tester's login sends nothing).
constexpr const char* kLoginAttention =
    R"(, "faults": [{"kind": "check_condition", "sense_key": 6, "asc": "0x29", "opcodes": ["0x00"], "count": 1}])";

// The factory lab on the simulated clock, the drives' cold resets long enough to
// outlast the helpers' waits.
std::string resetLab(const std::string& platformDiagnostic = "", const std::string& platformExtra = "") {
  std::string lab =
      factoryLab(R"({"cold_reset_seconds": 60)" + platformDiagnostic + "}", R"({"cold_reset_seconds": 60})", platformExtra);
  lab.insert(1, R"("virtual_time": true, )");
  return lab;
}

class ResetHelpers : public tbtest::FactoryLabTest {
 protected:
  std::size_t logSize() const { return disk()->log().size(); }
  bool logged(const std::vector<std::string>& lines, const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(ResetHelpers, OnASasDriveTheFibreChannelHelpersSendNothing) {
  attach(kPlatform, resetLab());
  setInterfaceType(IF_SAS_e);
  const std::size_t before = logSize();
  EXPECT_TRUE(ResetPorts(5, 120));
  EXPECT_TRUE(DoLogin(true, 120));
  RestoreID(120, 5);
  EXPECT_EQ(logSize(), before);
  EXPECT_EQ(takeLog(), "");
}

TEST_F(ResetHelpers, DoLoginWithoutTheLoopFlagStartsWithTheWait) {
  attach(kPlatform, resetLab("", kLoginAttention), true);
  setInterfaceType(IF_FIBRE_e);
  OpenPVN::set_api_trace(true);
  EXPECT_TRUE(DoLogin(false, 89));
  const std::vector<std::string> lines = takeLines();
  EXPECT_FALSE(logged(lines, "initialize_loop"));
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
  ASSERT_NE(first, lines.end());
  EXPECT_NE(first->find("delays"), std::string::npos) << *first;
  EXPECT_NE(first->find("3"), std::string::npos) << *first;
  EXPECT_TRUE(logged(lines, "login_PLOGI"));
  EXPECT_TRUE(logged(lines, "login_PRLI"));
  // The login's unit attention is the status expected: the TEST UNIT READY was sent.
  const auto log = disk()->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().cdb.at(0), 0x00);
}

TEST_F(ResetHelpers, RestoreIdRunsForAHitachiCustomerOnly) {
  attach(kPlatform, resetLab("", kLoginAttention), true);
  setInterfaceType(IF_FIBRE_e);
  const std::size_t before = logSize();
  RestoreID(89, 1);
  EXPECT_EQ(logSize(), before);
  EXPECT_EQ(takeLog(), "");

  RestoreID(120, 1);
  const auto log = disk()->log();
  std::vector<std::uint16_t> functions;
  bool testUnitReady = false;
  for (std::size_t i = before; i < log.size(); ++i) {
    if (log[i].vtrp && log[i].vtrp->request) functions.push_back(log[i].vtrp->function);
    if (!log[i].cdb.empty() && log[i].cdb[0] == 0x00) testUnitReady = true;
  }
  // The ports reset: unlock, then ForceNextResetCold; the login's TEST UNIT READY.
  EXPECT_EQ(functions, (std::vector<std::uint16_t>{0xFFFF, 0x106}));
  EXPECT_TRUE(testUnitReady);
  const std::vector<std::string> lines = takeLines();
  // Through the login to the start: the loop and target-ID controls are the PVN
  // layer's unsupported calls, each reported.
  EXPECT_TRUE(logged(lines, "PVNSTUB: find_tid()"));
  EXPECT_TRUE(logged(lines, "PVNSTUB: strstop()"));
  EXPECT_FALSE(logged(lines, "RestoreID()")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(logged(lines, "DoLogin()")) << ::testing::PrintToString(lines);
}

TEST_F(ResetHelpers, FactoryResetStopsWhenTheUnlockFails) {
  attach(kPlatform, resetLab(R"(, "vtrp_faults": [{"fcode": 65535, "reply": {"sense_key": 5, "asc": "0x24"}}])"));
  setInterfaceType(IF_SAS_e);
  EXPECT_FALSE(factoryReset(120));
  EXPECT_TRUE(logged(takeLines(), "Error unlocking factory commands"));
  std::vector<std::uint16_t> functions;
  for (const sim::CommandLogEntry& e : sinceInquiry())
    if (e.vtrp && e.vtrp->request) functions.push_back(e.vtrp->function);
  EXPECT_EQ(functions, std::vector<std::uint16_t>{0xFFFF});
}

TEST_F(ResetHelpers, AfterAFactoryResetTheDriveComesBackCold) {
  for (const std::size_t drive : {kPlatform, kLegacy}) {
    SCOPED_TRACE(drive);
    attach(drive, resetLab());
    setInterfaceType(IF_SAS_e);
    ASSERT_TRUE(factoryReset(120));
    EXPECT_NE(drTur(), 0);  // the reset's unit attention
    EXPECT_NE(drTur(), 0);
    EXPECT_EQ(sbuf[2] & 0x0F, 2);  // NOT READY, becoming ready: a cold reset
    EXPECT_EQ(sbuf[12], 0x04);
    EXPECT_EQ(sbuf[13], 0x01);
    takeLog();
  }
}

TEST_F(ResetHelpers, PrepareSyncTransferSendsTheTwoSwitches) {
  attach(kPlatform, resetLab());
  EXPECT_TRUE(prepareSyncTransfer());
  std::vector<std::uint16_t> functions;
  for (const sim::CommandLogEntry& e : disk()->log())
    if (e.vtrp && e.vtrp->request) functions.push_back(e.vtrp->function);
  EXPECT_EQ(functions, (std::vector<std::uint16_t>{0xFFFF, 0x115, 0x119}));
}

}  // namespace
