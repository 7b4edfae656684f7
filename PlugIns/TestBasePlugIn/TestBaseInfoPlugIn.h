// The "TestBaseInfo" plug-in: the status and sense-data checks of the TestBase
// library (TestBase/source/info.h) and the session's interface type for scripts.
// A value of -1 is don't care; SKSV, C/D and BPV are 0 (clear), 1 (set) or -1,
// another value is an explicit error and the command answers 0. An err_msg that is
// no text answers 3.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"

class TestBaseInfoPlugIn : public PlugInBase {
 public:
  using u16 = std::uint16_t;
  using i16 = std::int16_t;
  template <class T>
  using Result = CommandTable::Result<T>;

  TestBaseInfoPlugIn();
  ~TestBaseInfoPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  u16 expKCQF(i16 key, i16 code, i16 qual, i16 fru);
  u16 isStatus(std::uint8_t status);
  u16 matchKCQF(i16 key, i16 code, i16 qual, i16 fru);
  u16 matchBPVFPV(i16 sksv, i16 c_d, i16 bpv, i16 bitPtr, i16 fieldPtr);
  Result<u16> verifyKCQF(i16 key, i16 code, i16 qual, i16 fru, const CommandTable::Text& err_msg);
  Result<u16> verifyBPVFPV(i16 sksv, i16 c_d, i16 bpv, i16 bitPtr, i16 fieldPtr, const CommandTable::Text& err_msg);
  std::uint32_t isFibre();
  std::uint32_t isParallelScsi();
  std::uint32_t isSAS();

 private:
  struct Rows;
};
