// TestBaseGo as a command-line script run sees it (script mode 2), headless on
// the harness's lab with the virtual clock: the target search, its time and tries,
// and the runs that end before the drive is prepared, which send the drive nothing
// after the search.
// What the runs write is in tests/scripts/testbase/harness*.expected and in the
// program's end-to-end cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/IoClock.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "sim/SimDevices.h"
#include "sim/SimScsiDisk.h"
#include "tests/ScriptRunner.h"
#include "tests/support/ConsoleConfigOverride.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScripts = fs::path(ZKV_TESTBASE_SCRIPT_DIR);

class TestBaseGo : public ::testing::Test {
 protected:
  TestBaseGo() {
    config->scriptMode = 2;
    sim::LabReadResult result = sim::readLabFile((kScripts / "harness.lab.json").string());
    EXPECT_TRUE(result.lab) << result.error.where << ": " << result.error.problem;
    lab_ = std::make_shared<const sim::LabModel>(std::move(*result.lab));
    sim::installLab(lab_);
  }
  ~TestBaseGo() override { sim::installLab(nullptr); }

  std::shared_ptr<sim::SimScsiDisk> disk() const {
    return sim::labDevices()->scsiDisk(lab_->adapters.at(0).drives.at(0).key);
  }
  zkvtest::RunResult run(const std::string& script, const std::vector<std::string>& arguments) {
    return zkvtest::runScript(kScripts / script, arguments);
  }
  static double seconds() { return static_cast<double>(platform::ioNow()) / 1e9; }
  // The drive's identifications (INQUIRYs ending in a READ CAPACITY, one at each
  // rescan); -1 when the log holds any other command.
  int identifications() const {
    int count = 0;
    for (const sim::CommandLogEntry& entry : disk()->log()) {
      if (entry.cdb.empty() || (entry.cdb[0] != 0x12 && entry.cdb[0] != 0x25)) return -1;
      count += entry.cdb[0] == 0x25 ? 1 : 0;
    }
    return count;
  }

  ConsoleConfigOverride config;

 private:
  std::shared_ptr<const sim::LabModel> lab_;
};

TEST_F(TestBaseGo, AnUnknownSerialIsSoughtForTenTriesAndAMinuteOneSecondApart) {
  const double start = seconds();
  const zkvtest::RunResult result = run("harness.qx", {"-sn=NOPE"});
  const double elapsed = seconds() - start;
  EXPECT_NE(result.session.find("detected -sn=NOPE"), std::string::npos) << result.session;
  EXPECT_NE(result.session.find("!-EXPLICIT ERROR-! Could not find any targets for testing"), std::string::npos);
  EXPECT_EQ(result.session.find("PC_NUM"), std::string::npos);  // no test ran
  EXPECT_NE(result.session.find("after TestBaseGo: exitcode 1"), std::string::npos);
  const int tries = identifications();
  EXPECT_GE(tries, 10);
  EXPECT_GE(elapsed, 60.0);
  EXPECT_GE(elapsed, tries * 1.0);
}

TEST_F(TestBaseGo, WithoutRescanTheSearchMakesOnePass) {
  const zkvtest::RunResult result = run("harness.qx", {"-sn=NOPE", "-norescan"});
  EXPECT_EQ(identifications(), 0);
  EXPECT_EQ(result.session.find("Rescan..."), std::string::npos);
  EXPECT_NE(result.session.find("Could not find any targets for testing"), std::string::npos);
}

struct EarlyEnd {
  const char* script;
  std::vector<std::string> arguments;
  const char* line;  // a line of the run
};

class RunsEndingEarly : public TestBaseGo, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(RunsEndingEarly, SendTheDriveNothingAfterTheTargetSearch) {
  const EarlyEnd& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("-sn=TB0000");
  const zkvtest::RunResult result = run(c.script, arguments);
  EXPECT_NE(result.session.find(c.line), std::string::npos) << result.session;
  EXPECT_NE(result.session.find("after TestBaseGo: exitcode"), std::string::npos);
  EXPECT_EQ(identifications(), 1);  // the one rescan
}

INSTANTIATE_TEST_SUITE_P(Table, RunsEndingEarly,
                         ::testing::Values(EarlyEnd{"harness.qx", {"--help"}, "---- Help ----"},
                                           EarlyEnd{"harness.qx", {"-interface=SAS"}, "Invalid -interface= setting"},
                                           EarlyEnd{"harness_form.qx", {}, "getParameters() has invalid form"}));

// Outside command-line-script mode TestBaseGo opens the message logs itself: "-fn="
// empties the file first, and a FIFO is neither emptied nor opened (nothing blocks).
TEST_F(TestBaseGo, OutsideScriptModeFnEmptiesTheLogFileAndRefusesAFifo) {
  config->scriptMode = 0;
  const fs::path folder = fs::temp_directory_path() / ("zkv_testbase_go_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path log = folder / "run.log";
  std::ofstream(log) << "an earlier run\n";
  const zkvtest::RunResult result = run("harness.qx", {"-fn=" + log.string(), "--help"});
  EXPECT_NE(result.session.find("---- Help ----"), std::string::npos) << result.session;
  EXPECT_TRUE(fs::is_regular_file(log));
  EXPECT_EQ(fs::file_size(log), 0u);  // emptied; the capturing sessions write no log

  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const zkvtest::RunResult refused = run("harness.qx", {"-fn=" + fifo.string(), "--help"});
  EXPECT_NE(refused.session.find("after TestBaseGo: exitcode 0"), std::string::npos) << refused.session;
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::remove_all(folder);
}

}  // namespace
