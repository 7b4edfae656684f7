// The "TestBaseLogFunc" plug-in: the log formatting of the TestBase library
// (TestBase/source/logFunc.h) for scripts. A buffer argument that names no variable
// answers 3; a length past the script's array, or a text without its terminating
// zero inside the array, answers 12 and nothing is written.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"

class TestBaseLogFuncPlugIn : public PlugInBase {
 public:
  TestBaseLogFuncPlugIn();
  ~TestBaseLogFuncPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;
  void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack);

  static std::span<const GeneratedCommandTableEntry> commandRows();

  ePlugInError logData(const Reference& data, std::uint32_t length, short indent);
  ePlugInError logDesc(const Reference& desc, const Reference& prefix, short width, short hang);
  void logError();
  void logIndent(short length);
  void logReqSenseData();

 private:
  struct Rows;
};
