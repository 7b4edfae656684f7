// Every script under tests/scripts/ that has a "name.expected" beside it is one
// test: the script runs through a complete headless engine, from its own folder,
// and its global and session output must equal the expected texts (where the
// script folder's path appears in the output, the texts have "<scripts>", and
// "<build date>" and "<build time>" where the program's build date and time do).
// Scripts without an expected file are helpers that the others include or run.
//
// A script with vendor settings beside it ("name.vendor.json", else "vendor.json")
// runs with them in place of the user's.
//
// A script with a lab file beside it ("name.lab.json", else "lab.json") runs against
// that lab, installed afresh for the script, with the device I/O on a clock that
// moves only when told: the lab's time-outs and slow answers cost no real time.
// A script with a folder "name.config" beside it runs with that folder as the
// user's configuration folder (XDG_CONFIG_HOME), for the files read from there.
// A script with a folder "name.netroot" beside it, else "netroot", runs with that
// folder as the network root of the TestBase parameter files
// ("/TestBase/ParamFileRoot").
// A "name.vendor.json" beside a script holds the vendor settings the program and
// the simulated drives read while it runs; without one nothing is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PlugIns/Global/GlobalPlugIn.h"
#include "config/ConsoleConfig.h"
#include "engine/ByteCodeManager.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "platform/IoClock.h"
#include "platform/VendorSettings.h"
#include "sim/Lab.h"
#include "sim/LabReader.h"
#include "tests/ScriptRunner.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScriptRoot = ZKV_GOLDEN_SCRIPT_DIR;

// Relative to the script folder, e.g. "vm/calls.qx".
std::vector<std::string> goldenScripts() {
  std::vector<std::string> scripts;
  std::error_code error;
  if (!fs::is_directory(kScriptRoot, error)) return scripts;
  for (const auto& item : fs::recursive_directory_iterator(kScriptRoot, error)) {
    if (!item.is_regular_file() || item.path().extension() != ".qx") continue;
    fs::path expected = item.path();
    expected.replace_extension(".expected");
    if (fs::is_regular_file(expected, error))
      scripts.push_back(fs::relative(item.path(), kScriptRoot).generic_string());
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script folder as the engine names it in its messages becomes "<scripts>", so
// the expected texts do not depend on where the tree is checked out.
std::string withoutRoot(std::string text) {
  std::error_code error;
  for (const fs::path& root : {fs::canonical(kScriptRoot, error), kScriptRoot}) {
    const std::string from = root.generic_string();
    if (from.empty()) continue;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 9))
      text.replace(at, from.size(), "<scripts>");
  }
  return text;
}

// The program's build date and time, which version lines show, become "<build date>"
// and "<build time>".
std::string withoutBuildStamp(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{ZKVVersion::buildDate(), "<build date>"},
                                 std::pair<std::string, std::string>{ZKVVersion::buildTime(), "<build time>"}}) {
    if (from.empty()) continue;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

// Buffer addresses in drive command reports ("Data Buf:   0x7F276DA2F800") differ
// from run to run: the expected texts have "<address>".
std::string withoutAddresses(std::string text) {
  static const std::regex address("(Buf: +)0x[0-9A-F]{8,16}");
  return std::regex_replace(text, address, "$1<address>");
}

// "vm/calls.qx" -> "vm_calls".
std::string testName(const std::string& script) {
  std::string name = fs::path(script).replace_extension().generic_string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Runs the test from the script's folder, so that its includes and data files are
// found as they would be next to it.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingDirectory() {
    std::error_code error;
    fs::current_path(previous_, error);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// The lab beside a script, installed for the scope; without one a lab without
// drives, so no script reaches the machine's own devices.
class ScopedScriptLab {
 public:
  explicit ScopedScriptLab(const fs::path& script) {
    fs::path lab = script;
    lab.replace_extension(".lab.json");
    std::error_code error;
    if (!fs::is_regular_file(lab, error)) lab = script.parent_path() / "lab.json";
    const bool beside = fs::is_regular_file(lab, error);
    sim::LabReadResult result = beside ? sim::readLabFile(lab.string())
                                : sim::readLabText(R"({"zkv_lab": 1})", "lab.json", script.parent_path());
    if (!result.lab) {
      ADD_FAILURE() << sim::labRefusalMessage(lab.string(), result.error);
      return;
    }
    if (beside) clock_.emplace(std::make_shared<platform::SteppedClock>());
    sim::installLab(std::make_shared<const sim::LabModel>(std::move(*result.lab)));
    installed_ = true;
  }
  ~ScopedScriptLab() {
    if (installed_) sim::installLab(nullptr);
  }
  ScopedScriptLab(const ScopedScriptLab&) = delete;
  ScopedScriptLab& operator=(const ScopedScriptLab&) = delete;

 private:
  std::optional<platform::ScopedIoClock> clock_;
  bool installed_ = false;
};

// The vendor settings beside a script (<name>.vendor.json, else the folder's
// vendor.json), or none, for the scope: the user's own file never reaches a test.
class ScopedVendorSettings {
 public:
  explicit ScopedVendorSettings(const fs::path& script) {
    fs::path file = script;
    file.replace_extension(".vendor.json");
    std::error_code error;
    if (!fs::is_regular_file(file, error)) file = script.parent_path() / "vendor.json";
    platform::VendorSettingsRead read = platform::readVendorSettingsFile(file);
    if (!read.problem.empty()) ADD_FAILURE() << file << ": " << read.problem;
    platform::setVendorSettings(read.settings);
  }
  ~ScopedVendorSettings() { platform::setVendorSettings(std::nullopt); }
  ScopedVendorSettings(const ScopedVendorSettings&) = delete;
  ScopedVendorSettings& operator=(const ScopedVendorSettings&) = delete;
};

// The configuration folder beside a script (<name>.config), for the scope; none
// leaves the environment as it is.
class ScopedConfigFolder {
 public:
  explicit ScopedConfigFolder(const fs::path& script) {
    fs::path folder = script;
    folder.replace_extension(".config");
    std::error_code error;
    if (fs::is_directory(folder, error)) environment_.emplace("XDG_CONFIG_HOME", folder.string());
  }

 private:
  std::optional<zkvtest::ScopedEnvironment> environment_;
};

// The network parameter-file root beside a script (<name>.netroot, else the
// folder's netroot), for the scope; without one the setting is unset.
class ScopedParamFileRoot {
 public:
  explicit ScopedParamFileRoot(const fs::path& script) : previous_(ConsoleConfig::instance().paramFileRoot) {
    fs::path folder = script;
    folder.replace_extension(".netroot");
    std::error_code error;
    if (!fs::is_directory(folder, error)) folder = script.parent_path() / "netroot";
    ConsoleConfig::instance().paramFileRoot = fs::is_directory(folder, error) ? folder.string() + "/" : std::string();
  }
  ~ScopedParamFileRoot() { ConsoleConfig::instance().paramFileRoot = previous_; }
  ScopedParamFileRoot(const ScopedParamFileRoot&) = delete;
  ScopedParamFileRoot& operator=(const ScopedParamFileRoot&) = delete;

 private:
  std::string previous_;
};

// The script's output against its expected file; `setUp` prepares the engine.
void expectGoldenOutput(const std::string& name, const std::function<void(Threadleton&)>& setUp) {
  const fs::path script = kScriptRoot / name;
  fs::path expectedPath = script;
  expectedPath.replace_extension(".expected");
  zkvtest::ExpectedOutput expected;
  std::string error;
  ASSERT_TRUE(zkvtest::parseExpected(readFile(expectedPath), expected, error)) << expectedPath << ": " << error;

  zkvtest::RunResult result;
  {
    ScopedVendorSettings vendor(script);
    ScopedConfigFolder config(script);
    ScopedParamFileRoot paramFileRoot(script);
    ScopedScriptLab lab(script);
    WorkingDirectory here(script.parent_path());
    zkvtest::RunOptions options;
    options.engineReady = setUp;
    result = zkvtest::runScript(script.filename(), {}, options);
  }
  result.global = withoutBuildStamp(withoutRoot(result.global));
  result.session = withoutBuildStamp(withoutAddresses(withoutRoot(result.session)));
  EXPECT_TRUE(result.loopEnded);
  EXPECT_EQ(result.global, expected.global) << "global output of " << script;
  EXPECT_EQ(result.session, expected.session) << "session output of " << script;
  if (::testing::Test::HasFailure()) {
    // The whole output in the expected file's form, to compare (and check by hand)
    // against the file.
    std::cout << "---- actual output of " << script.filename() << " ----\n"
              << zkvtest::formatExpected({result.global, result.session}) << "---- end ----\n";
  }
}

class GoldenScript : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenScript, OutputMatches) { expectGoldenOutput(GetParam(), nullptr); }

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript, ::testing::ValuesIn(goldenScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return testName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenScript);

// The language's scripts once more with every instruction run in its own form, one
// by one (an instruction budget sends each through the loop's slow path): the
// virtual machine's fused operations must give the same output as the instructions
// they stand for.
class GoldenScriptOneByOne : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenScriptOneByOne, OutputMatches) {
  expectGoldenOutput(GetParam(), [](Threadleton& context) {
    context.byteCodeManager()->virtualMachine()->setInstructionBudget(std::uint64_t{1} << 62);
  });
}

std::vector<std::string> languageScripts() {
  std::vector<std::string> scripts;
  for (const std::string& script : goldenScripts())
    if (script.starts_with("vm/") || script.starts_with("expr/") || script.starts_with("stmt/"))
      scripts.push_back(script);
  return scripts;
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScriptOneByOne, ::testing::ValuesIn(languageScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return testName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenScriptOneByOne);

}  // namespace
