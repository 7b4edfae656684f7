// The "TestBaseCommand" plug-in: the standard SCSI commands of the TestBase library
// (TestBase/source/Cmd.h) for scripts, each answering PVN's result word of the
// builder of its name (its resetting form). The builder's arguments the script
// does not give are 0: FORMAT UNIT's fmtpinfo and rto_req, and the protection
// fields of READ, WRITE, VERIFY, WRITE AND VERIFY (10) and WRITE SAME (10).
// drUnlockHiddenLogPages answers 1 when the unlock failed.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"

class TestBaseCommandPlugIn : public PlugInBase {
 public:
  using u8 = std::uint8_t;
  using u16 = std::uint16_t;
  using u32 = std::uint32_t;

  TestBaseCommandPlugIn();
  ~TestBaseCommandPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;

  // The command rows in registration order.
  static std::span<const GeneratedCommandTableEntry> commandRows();

  u16 drFormat(u8 longlist, u8 fmtdata, u8 cmplst, u8 defect_list_format, u8 vendor_specific, u8 interleave);
  u16 drInquiry(u8 evpd, u8 page, u8 alloc_len);
  u16 drLogSelect(u8 pcr, u8 sp, u8 pc, u16 parameter_list_length);
  u16 drLogSense(u8 ppc, u8 sp, u8 pc, u8 page_code, u16 parameter_pointer, u16 allocation_length);
  u16 drModeSelect6(u8 pf, u8 sp, u8 parameter_list_length);
  u16 drModeSelect10(u8 pf, u8 sp, u16 parameter_list_length);
  u16 drModeSense6(u8 dbd, u8 pc, u8 page_code, u8 alloc_len, u8 subpage);
  u16 drModeSense10(u8 dbd, u8 pcf, u8 page_code, u16 allocation_length, u8 subpage);
  u16 drRead6(u32 lba, u8 transfer_length);
  u16 drRead10(u8 dpo, u8 fua, u32 lba, u16 transfer_length);
  u16 drReadCapacity(u32 lba, u8 pmi);
  u16 drReadDataBuffer(u8 mode, u8 buffer_id, u32 buffer_offset, u32 allocation_length);
  u16 drReadDefectData10(u8 plist, u8 glist, u8 defect_list_format, u32 allocation_length);
  u16 drReadDefectData12(u8 plist, u8 glist, u8 defect_list_format, u32 allocation_length);
  u16 drReadLong(u8 correct, u32 lba, u16 transfer_length);
  u16 drReassignBlocks();
  u16 drReceiveDiagnostic(u8 pcv, u8 page_code, u16 alloc_len);
  u16 drRelease6(u8 ThirdParty, u8 ThirdPartyID, u8 Extent, u8 ReserveID);
  u16 drRequestSense(u8 allocation_length);
  u16 drReserve6(u8 ThirdParty, u8 ThirdPartyID, u8 Extent, u8 ReserveID, u16 ExtentLen);
  u16 drRezeroUnit();
  u16 drSeek6(u32 lba);
  u16 drSeek10(u32 lba);
  u16 drSendDiagnostic(u8 selftest_code, u8 pf, u8 selftest, u8 devoffl, u8 unitoffl, u16 parm_list_len);
  u16 drStartStopUnit(u8 immed, u8 start);
  u16 drSynchronizeCache(u8 immed, u32 lba, u16 number_of_blocks);
  u16 drTur();
  u16 drVerify10(u8 dpo, u8 bytchk, u32 lba, u16 verification_length);
  u16 drWrite6(u32 lba, u8 transfer_length);
  u16 drWrite10(u8 dpo, u8 fua, u32 lba, u16 transfer_length);
  u16 drWriteAndVerify(u8 dpo, u8 bytchk, u32 lba, u16 transfer_length);
  u16 drWriteDataBuffer(u8 mode, u8 buffer_id, u32 buffer_offset, u32 byte_transfer_length);
  u16 drWriteLong(u32 lba, u16 byte_transfer_length);
  u16 drWriteSame(u32 lba, u16 transfer_length);
  u16 drUnlockHiddenLogPages();

 private:
  struct Rows;
};
