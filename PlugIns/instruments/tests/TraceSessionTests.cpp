// The trace and dump plug-ins across sessions, each a complete headless engine: the
// QEX plug-in's current trace is one for all sessions, and VEROvire parses of two
// sessions at once give what each gives alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/ScriptRunner.h"

namespace {

namespace fs = std::filesystem;

const std::string kQex = (fs::path(ZKV_SOURCE_DIR) / "instruments" / "tests" / "fixtures" / "qex").string() + "/";
const std::string kDump = (fs::path(ZKV_SOURCE_DIR) / "instruments" / "tests" / "fixtures" / "dump").string() + "/";

TEST(QexSessions, TheCurrentTraceIsOneForAllSessions) {
  const std::string image = kQex + "image_basic.bin";
  zkvtest::RunResult first = zkvtest::runCommands({
      "uint8 image[2048]",
      "loadbinbuf(\"" + image + "\", image, filesize(\"" + image + "\"))",
      "TraceToC(NULL)",
      "printf(\"TraceToC=%u\\n\", TraceToC(image))",
  });
  EXPECT_EQ(first.session, "TraceToC=0\n");
  // Another session, after the first ended, finds the trace and forgets it.
  zkvtest::RunResult second = zkvtest::runCommands({
      "printf(\"GetDriveIdentifier=%u %s\\n\", GetDriveIdentifier(), QexDriveIdentifier)",
      "printf(\"forget=%u\\n\", TraceToC(NULL))",
  });
  EXPECT_EQ(second.session, "GetDriveIdentifier=0 QEX_ZKV-DRV1SN_00042.qex\nforget=0\n");
  zkvtest::RunResult third = zkvtest::runCommands({"printf(\"GetDriveIdentifier=%u\\n\", GetDriveIdentifier())"});
  EXPECT_EQ(third.session, "GetDriveIdentifier=9\n");
}

TEST(DumpSessions, TwoSessionsParseAtOnce) {
  std::vector<std::string> commands = {"char text[512]"};
  for (const char* name : {"trigger_40", "trigger_4", "trigger_4_base_5376", "type9", "cut_sram", "fc_restarted",
                           "error_lba_short_fc"}) {
    commands.push_back("printf(\"result=%u\\n\", ESG_QParseDump(\"" + kDump + name + ".bin\", text, 0))");
    commands.push_back("printf(\"status=[%s]\\n\", text)");
  }
  const zkvtest::RunResult alone = zkvtest::runCommands(commands);
  ASSERT_NE(alone.session.find("Mission Accomplished"), std::string::npos);
  zkvtest::RunResult a;
  zkvtest::RunResult b;
  std::thread first([&] { a = zkvtest::runCommands(commands); });
  std::thread second([&] { b = zkvtest::runCommands(commands); });
  first.join();
  second.join();
  EXPECT_EQ(a.session, alone.session);
  EXPECT_EQ(b.session, alone.session);
  EXPECT_EQ(a.global, "");
}

}  // namespace
