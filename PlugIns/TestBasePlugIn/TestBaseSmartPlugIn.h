// The "TestBaseSMART" plug-in: the SMART functions of the TestBase library
// (TestBase/source/smart.h) and the offsets of the SMART data size definitions as
// constants. A threshold read's value variable must be a script variable (else the
// explicit error and 24); the value is stored even when the read failed (then 0).
// DisableSMART declares a result and pushes none: a script calls it as a statement.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"

class TestBaseSmartPlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using u32 = std::uint32_t;

  TestBaseSmartPlugIn();
  ~TestBaseSmartPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  std::uint16_t GetSMARTDataFrame(u32 starting_buffer_pos, std::uint16_t number_of_frames);
  u32 GetSMARTSizes(u32 smart_data_size_definition);
  std::uint16_t ClearSMART();
  Result<u32> DisableSMART(u32 sm_switch);
  u32 EnableSMART();
  template <class T>
  Result<u32> GetSMARTThresholdData(std::uint16_t location, const Reference& current_value);
  template <class T>
  u32 SetSMARTThresholdData(std::uint16_t location, T new_value);
  void TellMeSMARTDataSizeDefintions();

 private:
  struct Rows;
};
