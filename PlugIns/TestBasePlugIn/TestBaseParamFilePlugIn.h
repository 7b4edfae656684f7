// The "TestBaseParamFile" plug-in: the parameter files of the drive under test
// (TestBase/source/Pf/) as script handles. PFOpen reads a file (by default the
// drive's customer file, fetched from the network root "/TestBase/ParamFileRoot"
// when missing); the other commands hand its change-definition data, INQUIRY
// pages, log pages and constants to the script. An invalid handle or an unusable
// argument is reported through `fail` under the command's name and answers 24.
#pragma once

#include <cstdint>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"
#include "TestBase/source/Pf/ParamFile_s.h"

class TestBaseParamFilePlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using i32 = std::int32_t;
  using u32 = std::uint32_t;

  static constexpr i32 kSlots = 16;

  TestBaseParamFilePlugIn();
  ~TestBaseParamFilePlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  Result<std::int16_t> PFOpen(const Reference& filename);
  void PFClose(i32 handle);
  Result<std::int16_t> PFChgDefGetDefaultIBMKey(i32 handle, const Reference& buffer);
  ePlugInError PFChgDefGetDefaultIBMParam(i32 handle, const Reference& byte3, const Reference& byte4);
  ePlugInError PFChgDefGetHPPassword(i32 handle, const Reference& password);
  Result<u32> PFChgDefGetHPPasswordSize(i32 handle);
  Result<u32> PFInquiryStandardSize(i32 handle);
  Result<u32> PFInquiryStandardRead(i32 handle, const Reference& buffer);
  Result<u32> PFInquiryVPDSize(i32 handle, u32 vpd_page_code);
  Result<u32> PFInquiryVPDRead(i32 handle, u32 vpd_page_code, const Reference& buffer);
  Result<u32> PFLogPagesRead(i32 pf_handle, i32 log_pages_handle);
  Result<u32> PFConstantExists(i32 handle, const Reference& constant_name);
  Result<u32> PFGetConstantUI32(i32 handle, const Reference& constant_name);

 private:
  struct Rows;

  // The file of a handle; null after the report `text`.
  const ParamFile_n::ParamFile_s* at(i32 handle, const char* text = "%s: received invalid handle");
  // `fail` with the command's name; answers `code`.
  ePlugInError refuse(const char* text, ePlugInError code = PLUGIN_ERROR);
  // A key or password into the script's buffer.
  ePlugInError copySecret(const CChgDefField& secret, const Reference& buffer);
  // A page into the script's buffer: its size, or 0 when the file has none.
  Result<u32> readPage(const CInquiryPage* page, const Reference& buffer);
  // Whether the name argument is the one constant a file defines; a failure code
  // when it cannot be read.
  ePlugInError knownConstant(const Reference& name, bool& known);

  const char* command_ = "";  // the command being executed
  HandleTable<ParamFile_n::ParamFile_s> files_{kSlots};
};
