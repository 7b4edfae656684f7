// The "TestBaseECC" plug-in: the ECC error functions of the TestBase library
// (TestBase/source/eccerr.h) for scripts; the bool results are 0 or 1.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"

class TestBaseECCPlugIn : public PlugInBase {
 public:
  using u16 = std::uint16_t;
  using u32 = std::uint32_t;

  TestBaseECCPlugIn();
  ~TestBaseECCPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  u32 createAndVerifyECCError(u32 lba, u32 recoverable, u16 long_xfer_len, u16 rw_correction_span, u32 block_size);
  u32 createECCError(u32 lba, u16 span, u16 xfer_len);
  u16 getLongXferLen(u16 block_size);
  u16 getRWCorrectionSpan();
  u32 verifyECCError(u32 lba, u32 recoverable);

 private:
  struct Rows;
};
