// The "TestBaseFramework" plug-in: a script becomes a TestBase test program. The
// script declares its routines (TestRoutines), sets TestName, TestRev, TestRevDate
// and DefaultRoutines, defines the harness's callback functions and calls
// TestBaseGo, which writes the version lines, finds the drive, runs the harness
// with the script or the SCSI test interface and leaves the outcome in Global's
// exitcode. CmdMatch and GetOptUINT32 read the script's own options; TBLogVersions
// lists the library's version records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/TestBasePlugIn/TBToTestIntZKV.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"

template <typename T>
class VarIndirect;

class TestBaseFrameworkPlugIn : public PlugInBase {
 public:
  enum : std::uint32_t { kVarTestName = 0, kVarTestRev = 1, kVarTestRevDate = 2, kVarDefaultRoutines = 3 };

  TestBaseFrameworkPlugIn();
  ~TestBaseFrameworkPlugIn() override;

  bool init(const PlugInInitRecord& record) override;
  ePlugInError execute(const PlugInCallRecord& record) override;
  void initVariables(bool hasMessageSink) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;
  std::uint32_t registerTestRoutine(const std::string& routineName, char code, const std::string& functionName,
                                    bool& taken) override;

  void TestBaseGo(const Reference& interfaceName, std::uint32_t rescanBridgeApi);
  Reference CmdMatch(const Reference& optName, std::int32_t argc, const Reference& argv);
  std::uint32_t GetOptUINT32(const Reference& optName, std::int32_t argc, const Reference& argv,
                             std::uint32_t defVal);
  void TBLogVersions(std::int32_t indent);

 private:
  struct Rows;

  // The script interface and the SCSI one.
  std::array<CTBToTestIntZKV*, 2> tests();

  // Global's exitcode; a plug-in error is ignored.
  void setExitCode(std::int32_t value);
  // Both read and write buffers in physical memory; false after the explicit error.
  bool requirePhysicalBuffers();
  // In command-line-script mode: the first present target, or the one of "-sn=",
  // made current; false after "Could not find any targets for testing".
  bool selectTarget(int argc, char** argv, const std::string& interfaceName, std::uint32_t rescanBridgeApi);
  // The message logs on the "-fn=" or "-fo=" file outside command-line-script mode.
  bool openLogFile(int argc, char** argv, bool& opened);
  // CmdMatch's and GetOptUINT32's lookup of the option in argv: the element's entry
  // and index, or the NULL variable; throws 10 after the explicit error.
  Reference findOptArg(const char* command, const std::string& option, std::int32_t argc, const Reference& argv);
  // The text an option argument names; throws 10 after the explicit error.
  std::string optionText(const char* command, const Reference& optName);

  std::unique_ptr<CTBToTestIntZKV> scriptTest_;
  std::unique_ptr<CTBToTestIntZKVSCSI> scsiTest_;
  VariableEntry* nullVariable_ = nullptr;
  std::unique_ptr<VarIndirect<char>> testName_;
  std::unique_ptr<VarIndirect<char>> testRev_;
  std::unique_ptr<VarIndirect<char>> testRevDate_;
  std::unique_ptr<VarIndirect<char>> defaultRoutines_;
};
