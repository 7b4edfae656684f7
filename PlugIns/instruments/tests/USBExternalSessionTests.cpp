// The external-drive list is one for the process: sessions that scan and select
// from it at once each see a whole list (the thread sanitizer watches the run).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "tests/ScriptRunner.h"

namespace {

// One session alone supplies the reference output; two threads then run the same commands and must
// each reproduce it exactly.
TEST(USBExternalSessions, TwoSessionsScanAndSelectAtOnce) {
  sim::LabReadResult read = sim::readLabText(
      R"({"zkv_lab": 1, "virtual_time": true, "adapters": [{"kind": "usb", "drives": [
           {"type": "ata", "serial": "SHARED01", "blocks": 1000},
           {"type": "ata", "serial": "SHARED02", "blocks": 1000, "bridge": "cypress"},
           {"type": "ata", "serial": "SHARED03", "blocks": 1000, "bridge": "none"}]}]})",
      "lab.json", std::filesystem::temp_directory_path());
  // Stops here when the text was not accepted, because the next statement dereferences read.lab.
  ASSERT_TRUE(read.lab) << read.error.problem;
  sim::installLab(std::make_shared<const sim::LabModel>(std::move(*read.lab)));
  const std::vector<std::string> commands = {
      "char t[32]", "uint8 i", "UseUSBExternal()",
      "for (i = 0; i < 30; i++) { ScanUSB(); SelectUSBDrive(i % 3); OpenUSBDrive(); "
      "GetUSBDriveInfo(\"SerialNumber\", t); printf(\"%u %s %u\\n\", i, t, GetUSBDeviceCount()); }"};
  const zkvtest::RunResult alone = zkvtest::runCommands(commands);
  // Pass 29 selects drive 29 % 3 = 2, the third, and must still count 3 devices. Without this
  // check, runs that all failed alike would compare equal.
  ASSERT_NE(alone.session.find("29 SHAR 3"), std::string::npos) << alone.global << alone.session;
  zkvtest::RunResult a;
  zkvtest::RunResult b;
  std::thread first([&] { a = zkvtest::runCommands(commands); });
  std::thread second([&] { b = zkvtest::runCommands(commands); });
  // a and b are written by the threads, so both joins must come before they are read.
  first.join();
  second.join();
  EXPECT_EQ(a.session, alone.session);
  EXPECT_EQ(b.session, alone.session);
  EXPECT_EQ(a.global, "");
  sim::installLab(nullptr);
}

}  // namespace
