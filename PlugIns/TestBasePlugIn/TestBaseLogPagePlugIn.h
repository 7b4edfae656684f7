// The "TestBaseLogPage" plug-in: the flat log-page record LogPageC
// (TestBase/source/cLogPage.h) as script handles, with its parameters read by name
// (the LogParm_e constants). An invalid handle or a null pointer is reported
// through `fail` and answers 24; a buffer argument that names no variable answers 3.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"
#include "TestBase/source/cLogPage.h"

class TestBaseLogPagePlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using i32 = std::int32_t;
  using u32 = std::uint32_t;

  TestBaseLogPagePlugIn();
  ~TestBaseLogPagePlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  i32 LogPage_create();
  i32 LogPage_createForCustId(std::uint16_t custId);
  void LogPage_delete(i32 log_page_obj_handle);
  ePlugInError LogPage_getFromBuf(i32 log_page_obj_handle, const Reference& buffer, std::uint8_t buffer_offset);
  Result<u32> LogPage_get(i32 log_page_obj_handle, u32 log_parm, const Reference& value);
  Result<u32> LogPage_get64(i32 log_page_obj_handle, u32 log_parm, const Reference& value);
  Result<std::uint8_t> LogPage_pageCode(i32 log_page_obj_handle);
  ePlugInError LogPage_printLogParm(i32 log_page_obj_handle, i32 indent);
  ePlugInError LogPage_printPage(i32 log_page_obj_handle);
  void LogPage_tellMeParms();

 private:
  struct Rows;
  // The record at the handle; null after the report `text`.
  LogPageC* at(i32 handle, const char* text);

  HandleTable<LogPageC> pages_{8};
};
