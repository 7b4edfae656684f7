// The Diag tests in a console session: the heartbeat moves the session's test
// gauge, and an abort request stops a long test at its next heartbeat. The lab runs
// on the real clock, so the heartbeat comes once a second of the test's run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "console/core/tests/SessionTestHost.h"

namespace {

using session_test::ScriptDir;
using session_test::TestHost;

// Installed after the host's lab without drives, before any session scans.
class DiagLab {
 public:
  DiagLab() {
    sim::LabReadResult read = sim::readLabText(
        R"({"zkv_lab": 1, "adapters": [{"kind": "scsi", "drives": [
             {"type": "scsi", "serial": "DIAG0001", "blocks": 1000}]}]})",
        "lab.json", std::filesystem::temp_directory_path());
    EXPECT_TRUE(read.lab);
    if (read.lab) sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  }
  ~DiagLab() { sim::installLab(nullptr); }
  DiagLab(const DiagLab&) = delete;
  DiagLab& operator=(const DiagLab&) = delete;
};

// The test-progress values the sessions post, as the status row receives them.
struct GaugeListener : ZKVEventParent {
  int OnZKVEvent(int eventId, const ConsoleEvent& event) override {
    if (eventId == EVT_TEST_PROGRESS) values[event.sessionId].push_back(static_cast<int>(event.number));
    return 0;
  }
  std::map<int, std::vector<int>> values;
};

const char* kHeartbeat =
    "uint32 beats;\n"
    "ehCode onHeartbeat(uint32 percent) {\n"
    "  beats++;\n"
    "  if (beats == 1) printf(\"running\\n\");\n"
    "  return (DEFAULT_ACTION);\n"
    "}\n"
    "PushEH(DiagHeartbeatErrorHandler, onHeartbeat);\n";

TEST(DiskDiagSessions, AHeartbeatHandlersDefaultMovesTheGauge) {
  TestHost host;
  DiagLab lab;
  GaugeListener gauge;
  host.router.addListener(&gauge);
  ScriptDir dir;
  const std::string script = dir.write("gauge.qx", std::string("use spti;\n") + kHeartbeat +
                                                       "LbaSelectorInitSequential(0, 0, 99, 1, 1);\n"
                                                       "printf(\"read: %u\\n\", LbaReadTest(0));\n");
  const int id = host.newSession();
  ASSERT_TRUE(host.waitIdle(id));
  ASSERT_TRUE(host.runCommand(id, "run \"" + script + "\""));
  EXPECT_EQ(host.sessionOutput[id],
            "running\nBeginning test 'LBA test'\nStarting sequential Read on Drive 'DIAG0001'\nread: 0\n");
  const std::vector<int>& values = gauge.values[id];
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 100);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  host.router.removeListener(&gauge);
}

TEST(DiskDiagSessions, AnAbortStopsALongTestAtItsNextHeartbeat) {
  TestHost host;
  DiagLab lab;
  ScriptDir dir;
  const std::string script = dir.write("long.qx", std::string("use spti;\n") + kHeartbeat +
                                                      "LbaSelectorInitRandom(0, 0, 999, 1, 4000000000);\n"
                                                      "LbaReadTest(0, \"-rc -wc\", 0);\n"
                                                      "printf(\"not reached\\n\");\n");
  const int id = host.newSession();
  ASSERT_TRUE(host.waitIdle(id));
  host.manager->executeCommand(id, "run \"" + script + "\"", 0, false);
  ASSERT_TRUE(host.pumpUntil([&] { return host.sessionOutput[id].find("Starting random") != std::string::npos; }));
  host.manager->abortSession(id);
  ASSERT_TRUE(host.waitIdle(id));
  EXPECT_EQ(host.sessionOutput[id],
            "running\nBeginning test 'LBA test'\nStarting random Read on Drive 'DIAG0001'\nAbort request received.\n");
  // The command answered 15.
  EXPECT_EQ(host.globalText, "Script aborted DiskDiag - lbareadtest\nFatal  runtime error.\n");
}

}  // namespace
