// The standard SCSI commands, one builder each, issued through PVN on the calling
// session thread. Every builder packs its arguments into the CDB its row of
// kScsiCommands lays out and hands the bytes to the PVN issue function of that
// size, answering PVN's result word (0: the command completed as expected).
//
// A builder whose command moves data first resets the DMA pointer of the buffer
// that carries them ("R" from the drive, "W" to it); its NoReset form sends the
// same CDB and leaves both pointers where they are. Flags contribute their lowest
// bit (ThirdParty and Extent: any non-zero value). A value wider than a field that
// must carry it whole (6-byte LBAs, READ and WRITE BUFFER offsets and lengths, the
// READ DEFECT DATA (10) allocation length) is refused with an explicit error and
// 255, nothing sent. The 32-byte commands get PVN's refusal (255, nothing sent):
// the tester's request carries 16 CDB bytes.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "TestBase/source/tbtypes.h"

namespace scsicmd {

// How an argument reaches its field.
enum class Fit : std::uint8_t {
  Cut,      // its low bits
  NonZero,  // any non-zero value sets the 1-bit field
  Whole,    // refused when wider than the field
};

// An argument's field: `bits` bits ending `shift` bits above the low end of CDB
// byte `last` (big-endian across bytes).
struct Field {
  std::string_view name;
  std::uint8_t last = 0;
  std::uint8_t shift = 0;
  std::uint8_t bits = 0;
  Fit fit = Fit::Cut;
};

inline constexpr std::size_t kMaxArgs = 8;

struct Command {
  std::string_view name;  // the builder's name
  std::uint8_t opcode = 0;
  std::uint8_t size = 0;     // CDB bytes: 6, 10, 12, 16 or 32
  char buffer = 0;           // 'R', 'W' or 0 (no data)
  std::uint16_t service = 0; // service action of the 16- and 32-byte commands (bytes 1, or 8-9)
  std::uint8_t argCount = 0;
  std::array<Field, kMaxArgs> fields{};
};

enum class Cmd : std::uint8_t {
  Format, Inquiry, LogSelect, LogSense, ModeSelect6, ModeSelect10, ModeSense6, ModeSense10, Read6, Read10,
  Read32, ReadCapacity, ReadCapacity16, ReadDataBuffer, ReadDefectData10, ReadDefectData12, ReadLong,
  ReassignBlocks, ReceiveDiagnostic, Release6, RequestSense, Reserve6, RezeroUnit, Seek6, Seek10,
  SendDiagnostic, StartStopUnit, SynchronizeCache, Tur, Verify10, Verify32, Write6, Write10, Write32,
  WriteAndVerify, WriteAndVerify32, WriteDataBuffer, WriteLong, WriteSame, WriteSame32, Count
};

inline constexpr std::size_t kCommandCount = static_cast<std::size_t>(Cmd::Count);

const Command& command(Cmd cmd);

using Cdb = std::array<std::uint8_t, 32>;

// The CDB of a command for its arguments (as many as its row names), or the field
// that refuses its value.
struct Built {
  Cdb cdb{};
  const Field* refused = nullptr;
  std::uint32_t value = 0;  // the refused value
};
Built buildCdb(Cmd cmd, std::span<const std::uint32_t> args);

// Builds and issues; `reset` resets the data buffer's DMA pointer first.
std::uint16_t issue(Cmd cmd, std::initializer_list<std::uint32_t> args, bool reset = true);

}  // namespace scsicmd

ui16 drFormat(ui8 longlist, ui8 fmtdata, ui8 cmplst, ui8 defect_list_format, ui8 vendor_specific, ui16 interleave,
             ui8 fmtpinfo, ui8 rto_req);
ui16 drFormatNoReset(ui8 longlist, ui8 fmtdata, ui8 cmplst, ui8 defect_list_format, ui8 vendor_specific, ui16 interleave,
                    ui8 fmtpinfo, ui8 rto_req);
ui16 drInquiry(ui8 evpd, ui8 page, ui8 alloc_len);
ui16 drInquiryNoReset(ui8 evpd, ui8 page, ui8 alloc_len);
ui16 drLogSelect(ui8 pcr, ui8 sp, ui8 pc, ui16 parameter_list_length);
ui16 drLogSelectNoReset(ui8 pcr, ui8 sp, ui8 pc, ui16 parameter_list_length);
ui16 drLogSense(ui8 ppc, ui8 sp, ui8 pc, ui8 page_code, ui16 parameter_pointer, ui16 allocation_length);
ui16 drLogSenseNoReset(ui8 ppc, ui8 sp, ui8 pc, ui8 page_code, ui16 parameter_pointer, ui16 allocation_length);
ui16 drModeSelect6(ui8 pf, ui8 sp, ui8 parameter_list_length);
ui16 drModeSelect6NoReset(ui8 pf, ui8 sp, ui8 parameter_list_length);
ui16 drModeSelect10(ui8 pf, ui8 sp, ui16 parameter_list_length);
ui16 drModeSelect10NoReset(ui8 pf, ui8 sp, ui16 parameter_list_length);
ui16 drModeSense6(ui8 dbd, ui8 pc, ui8 page_code, ui8 alloc_len, ui8 subpage);
ui16 drModeSense6NoReset(ui8 dbd, ui8 pc, ui8 page_code, ui8 alloc_len, ui8 subpage);
ui16 drModeSense10(ui8 dbd, ui8 pcf, ui8 page_code, ui16 allocation_length, ui8 subpage);
ui16 drModeSense10NoReset(ui8 dbd, ui8 pcf, ui8 page_code, ui16 allocation_length, ui8 subpage);
ui16 drRead6(ui32 lba, ui8 transfer_length);
ui16 drRead6NoReset(ui32 lba, ui8 transfer_length);
ui16 drRead10(ui8 dpo, ui8 fua, ui32 lba, ui16 transfer_length, ui8 rdprotect);
ui16 drRead10NoReset(ui8 dpo, ui8 fua, ui32 lba, ui16 transfer_length, ui8 rdprotect);
ui16 drRead32(ui8 rdprotect, ui8 dpo, ui8 fua, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
             ui32 transfer_length);
ui16 drRead32NoReset(ui8 rdprotect, ui8 dpo, ui8 fua, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
                    ui32 transfer_length);
ui16 drReadCapacity(ui32 lba, ui8 pmi);
ui16 drReadCapacityNoReset(ui32 lba, ui8 pmi);
// Arms PVN's one-shot data length (in, the allocation length): PVN's opcode table
// does not know the command.
ui16 drReadCapacity16(ui32 lba, ui32 allocation_length, ui8 pmi);
ui16 drReadCapacity16NoReset(ui32 lba, ui32 allocation_length, ui8 pmi);
ui16 drReadDataBuffer(ui8 mode, ui8 buffer_id, ui32 buffer_offset, ui32 allocation_length);
ui16 drReadDataBufferNoReset(ui8 mode, ui8 buffer_id, ui32 buffer_offset, ui32 allocation_length);
ui16 drReadDefectData10(ui8 plist, ui8 glist, ui8 defect_list_format, ui32 allocation_length);
ui16 drReadDefectData10NoReset(ui8 plist, ui8 glist, ui8 defect_list_format, ui32 allocation_length);
ui16 drReadDefectData12(ui8 plist, ui8 glist, ui8 defect_list_format, ui32 allocation_length);
ui16 drReadDefectData12NoReset(ui8 plist, ui8 glist, ui8 defect_list_format, ui32 allocation_length);
ui16 drReadLong(ui8 correct, ui32 lba, ui16 transfer_length);
ui16 drReadLongNoReset(ui8 correct, ui32 lba, ui16 transfer_length);
ui16 drReassignBlocks();
ui16 drReassignBlocksNoReset();
ui16 drReceiveDiagnostic(ui8 pcv, ui8 page_code, ui16 alloc_len);
ui16 drReceiveDiagnosticNoReset(ui8 pcv, ui8 page_code, ui16 alloc_len);
ui16 drRelease6(ui8 ThirdParty, ui8 ThirdPartyID, ui8 Extent, ui8 ReserveID);
ui16 drRequestSense(ui8 allocation_length);
ui16 drRequestSenseNoReset(ui8 allocation_length);
ui16 drReserve6(ui8 ThirdParty, ui8 ThirdPartyID, ui8 Extent, ui8 ReserveID, ui16 ExtentLen);
ui16 drRezeroUnit();
ui16 drSeek6(ui32 lba);
ui16 drSeek10(ui32 lba);
ui16 drSendDiagnostic(ui8 selftest_code, ui8 pf, ui8 selftest, ui8 devoffl, ui8 unitoffl, ui16 parm_list_len);
ui16 drSendDiagnosticNoReset(ui8 selftest_code, ui8 pf, ui8 selftest, ui8 devoffl, ui8 unitoffl, ui16 parm_list_len);
ui16 drStartStopUnit(ui8 immed, ui8 start);
ui16 drSynchronizeCache(ui8 immed, ui32 lba, ui16 number_of_blocks);
ui16 drTur();
ui16 drVerify10(ui8 dpo, ui8 bytchk, ui32 lba, ui16 verification_length, ui8 vrprotect);
ui16 drVerify10NoReset(ui8 dpo, ui8 bytchk, ui32 lba, ui16 verification_length, ui8 vrprotect);
ui16 drVerify32(ui8 vrprotect, ui8 dpo, ui8 bytchk, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
               ui32 verification_length);
ui16 drVerify32NoReset(ui8 vrprotect, ui8 dpo, ui8 bytchk, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
                      ui32 verification_length);
ui16 drWrite6(ui32 lba, ui8 transfer_length);
ui16 drWrite6NoReset(ui32 lba, ui8 transfer_length);
ui16 drWrite10(ui8 dpo, ui8 fua, ui32 lba, ui16 transfer_length, ui8 wrprotect);
ui16 drWrite10NoReset(ui8 dpo, ui8 fua, ui32 lba, ui16 transfer_length, ui8 wrprotect);
ui16 drWrite32(ui8 wrprotect, ui8 dpo, ui8 fua, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
              ui32 transfer_length);
ui16 drWrite32NoReset(ui8 wrprotect, ui8 dpo, ui8 fua, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
                     ui32 transfer_length);
ui16 drWriteAndVerify(ui8 dpo, ui8 bytchk, ui32 lba, ui16 transfer_length, ui8 wrprotect);
ui16 drWriteAndVerifyNoReset(ui8 dpo, ui8 bytchk, ui32 lba, ui16 transfer_length, ui8 wrprotect);
ui16 drWriteAndVerify32(ui8 wrprotect, ui8 dpo, ui8 bytchk, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask,
                       ui32 transfer_length);
ui16 drWriteAndVerify32NoReset(ui8 wrprotect, ui8 dpo, ui8 bytchk, ui32 lba, ui32 ref_tag, ui16 app_tag,
                              ui16 app_tag_mask, ui32 transfer_length);
ui16 drWriteDataBuffer(ui8 mode, ui8 buffer_id, ui32 buffer_offset, ui32 byte_transfer_length);
ui16 drWriteDataBufferNoReset(ui8 mode, ui8 buffer_id, ui32 buffer_offset, ui32 byte_transfer_length);
ui16 drWriteLong(ui32 lba, ui16 byte_transfer_length);
ui16 drWriteLongNoReset(ui32 lba, ui16 byte_transfer_length);
ui16 drWriteSame(ui32 lba, ui16 transfer_length, ui8 wrprotect);
ui16 drWriteSameNoReset(ui32 lba, ui16 transfer_length, ui8 wrprotect);
ui16 drWriteSame32(ui8 wrprotect, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask, ui32 number_of_blocks);
ui16 drWriteSame32NoReset(ui8 wrprotect, ui32 lba, ui32 ref_tag, ui16 app_tag, ui16 app_tag_mask, ui32 number_of_blocks);

// Shows the drive's hidden log pages: a LOG SELECT of the vendor setting
// hidden_log_unlock (12 bytes) from the write buffer. True when the unlock failed
// (reported, with the first 32 sense bytes), or when the setting is unset (an
// explicit error; nothing sent).
bool drUnlockHiddenLogPages();
