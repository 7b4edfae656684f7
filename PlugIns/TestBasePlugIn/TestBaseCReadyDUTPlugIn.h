// The "TestBaseCReadyDUT" plug-in: drive-readiness objects of the TestBase library
// (TestBase/source/readydut.h) as script handles, four slots a session. An invalid
// handle is reported through `fail` under the command's name; the command then
// answers its default (0, or 1 for isFmtCorrupt) and the script goes on.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "TestBase/source/readydut.h"

class TestBaseCReadyDUTPlugIn : public PlugInBase {
 public:
  using i32 = std::int32_t;
  using u16 = std::uint16_t;
  using u32 = std::uint32_t;

  TestBaseCReadyDUTPlugIn();
  ~TestBaseCReadyDUTPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  i32 create();
  void remove(i32 handle);
  u32 go(i32 handle, u32 verbose);
  void allowFmtCorrupt(i32 handle, u32 allow);
  void fmtIfCorrupt(i32 handle, u32 fmt);
  void fmtTimeOut(i32 handle, u16 time_out);
  u32 isFmtCorrupt(i32 handle);
  u32 blockSize(i32 handle);
  u32 lastLBA(i32 handle);

 private:
  struct Rows;

  // The object at the handle; null after the report naming the command.
  CReadyDUT* at(i32 handle);

  const char* command_ = "";  // the command being executed
  HandleTable<CReadyDUT> objects_{4};
};
