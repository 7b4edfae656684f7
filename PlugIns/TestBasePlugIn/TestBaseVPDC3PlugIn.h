// The "TestBaseVPDC3" plug-in: the accessors of the drive's vendor VPD page C3h
// (TestBase/source/cVpdC3.h) for scripts, one command each in the accessor table's
// order, then c3_ReRead. The first command reads the page from the drive and keeps
// the copy; c3_ReRead reads it anew, and a change of device, a clear all and a
// rescan drop the copy. c3_ModelName writes the 16 characters and a NUL into a char
// buffer that holds 17 from where the argument reaches it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/Reference.h"
#include "TestBase/source/cVpdC3.h"

class TestBaseVPDC3PlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;

  TestBaseVPDC3PlugIn();
  ~TestBaseVPDC3PlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  template <C3 Item>
  Result<std::uint8_t> byteItem();
  template <C3 Item>
  Result<std::uint16_t> wordItem();
  template <C3 Item>
  Result<std::uint32_t> flagItem();
  Result<std::uint32_t> c3_GetUNH(std::uint8_t which_unh);
  ePlugInError c3_ModelName(Reference model_name);
  void c3_ReRead();

 private:
  struct Rows;
  // The page, read when there is none; null when it cannot be had.
  const cVpdC3* page();

  std::unique_ptr<cVpdC3> page_;
};
