/*
 * Exposes the library's free functions for SCSI commands to scripts, one method for each. A call
 * enters at execute, is matched to a row of the table and reaches the method of the same name,
 * which calls the global function inside runLibraryCall and hands its result back unchanged,
 * except for the unlock command, which turns a bool into a word. The class keeps no state of its
 * own between calls, so anything that links one command to the next, such as data to be sent, has
 * to be held elsewhere. Adding a command takes a declaration, a forwarding method, a table row and
 * a new row count.
 */
#include "PlugIns/TestBasePlugIn/TestBaseCommandPlugIn.h"

#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/Cmd.h"

using namespace CommandTable;
using TestBaseStyle::named;

// Keeps the table private to this source file while giving it access to the class; execute,
// initCommands and commandRows all read this one table, so they cannot disagree about the
// commands.
struct TestBaseCommandPlugIn::Rows {
  using P = TestBaseCommandPlugIn;
  // Each row repeats the parameters of its method in the same order and width, so a signature and
  // its row must be changed together. The ids are written out and run without gaps from 0 to 34 in
  // row order. A new command belongs at the end with id 35, since putting it in the middle would
  // either break that order or renumber the commands after it. The parameter names are text for
  // the script side and play no part in the forwarding below.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::drFormat>("drFormat", kTypeUInt16, {val(kTypeUInt8, "longlist"), val(kTypeUInt8, "fmtdata"), val(kTypeUInt8, "cmplst"), val(kTypeUInt8, "defect_list_format"), val(kTypeUInt8, "vendor_specific"), val(kTypeUInt8, "interleave")}).id(0)),
      named(command<&P::drInquiry>("drInquiry", kTypeUInt16, {val(kTypeUInt8, "evpd"), val(kTypeUInt8, "page"), val(kTypeUInt8, "alloc_len")}).id(1)),
      named(command<&P::drLogSelect>("drLogSelect", kTypeUInt16, {val(kTypeUInt8, "pcr"), val(kTypeUInt8, "sp"), val(kTypeUInt8, "pc"), val(kTypeUInt16, "parameter_list_length")}).id(2)),
      named(command<&P::drLogSense>("drLogSense", kTypeUInt16, {val(kTypeUInt8, "ppc"), val(kTypeUInt8, "sp"), val(kTypeUInt8, "pc"), val(kTypeUInt8, "page_code"), val(kTypeUInt16, "parameter_pointer"), val(kTypeUInt16, "allocation_length")}).id(3)),
      named(command<&P::drModeSelect6>("drModeSelect6", kTypeUInt16, {val(kTypeUInt8, "pf"), val(kTypeUInt8, "sp"), val(kTypeUInt8, "parameter_list_length")}).id(4)),
      named(command<&P::drModeSelect10>("drModeSelect10", kTypeUInt16, {val(kTypeUInt8, "pf"), val(kTypeUInt8, "sp"), val(kTypeUInt16, "parameter_list_length")}).id(5)),
      named(command<&P::drModeSense6>("drModeSense6", kTypeUInt16, {val(kTypeUInt8, "dbd"), val(kTypeUInt8, "pc"), val(kTypeUInt8, "page_code"), val(kTypeUInt8, "alloc_len"), val(kTypeUInt8, "subpage")}).id(6)),
      named(command<&P::drModeSense10>("drModeSense10", kTypeUInt16, {val(kTypeUInt8, "dbd"), val(kTypeUInt8, "pcf"), val(kTypeUInt8, "page_code"), val(kTypeUInt16, "allocation_length"), val(kTypeUInt8, "subpage")}).id(7)),
      named(command<&P::drRead6>("drRead6", kTypeUInt16, {val(kTypeUInt32, "lba"), val(kTypeUInt8, "transfer_length")}).id(8)),
      named(command<&P::drRead10>("drRead10", kTypeUInt16, {val(kTypeUInt8, "dpo"), val(kTypeUInt8, "fua"), val(kTypeUInt32, "lba"), val(kTypeUInt16, "transfer_length")}).id(9)),
      named(command<&P::drReadCapacity>("drReadCapacity", kTypeUInt16, {val(kTypeUInt32, "lba"), val(kTypeUInt8, "pmi")}).id(10)),
      named(command<&P::drReadDataBuffer>("drReadDataBuffer", kTypeUInt16, {val(kTypeUInt8, "mode"), val(kTypeUInt8, "buffer_id"), val(kTypeUInt32, "buffer_offset"), val(kTypeUInt32, "allocation_length")}).id(11)),
      named(command<&P::drReadDefectData10>("drReadDefectData10", kTypeUInt16, {val(kTypeUInt8, "plist"), val(kTypeUInt8, "glist"), val(kTypeUInt8, "defect_list_format"), val(kTypeUInt32, "allocation_length")}).id(12)),
      named(command<&P::drReadDefectData12>("drReadDefectData12", kTypeUInt16, {val(kTypeUInt8, "plist"), val(kTypeUInt8, "glist"), val(kTypeUInt8, "defect_list_format"), val(kTypeUInt32, "allocation_length")}).id(13)),
      named(command<&P::drReadLong>("drReadLong", kTypeUInt16, {val(kTypeUInt8, "correct"), val(kTypeUInt32, "lba"), val(kTypeUInt16, "transfer_length")}).id(14)),
      named(command<&P::drReassignBlocks>("drReassignBlocks", kTypeUInt16, {}).id(15)),
      named(command<&P::drReceiveDiagnostic>("drReceiveDiagnostic", kTypeUInt16, {val(kTypeUInt8, "pcv"), val(kTypeUInt8, "page_code"), val(kTypeUInt16, "alloc_len")}).id(16)),
      named(command<&P::drRelease6>("drRelease6", kTypeUInt16, {val(kTypeUInt8, "ThirdParty"), val(kTypeUInt8, "ThirdPartyID"), val(kTypeUInt8, "Extent"), val(kTypeUInt8, "ReserveID")}).id(17)),
      named(command<&P::drRequestSense>("drRequestSense", kTypeUInt16, {val(kTypeUInt8, "allocation_length")}).id(18)),
      named(command<&P::drReserve6>("drReserve6", kTypeUInt16, {val(kTypeUInt8, "ThirdParty"), val(kTypeUInt8, "ThirdPartyID"), val(kTypeUInt8, "Extent"), val(kTypeUInt8, "ReserveID"), val(kTypeUInt16, "ExtentLen")}).id(19)),
      named(command<&P::drRezeroUnit>("drRezeroUnit", kTypeUInt16, {}).id(20)),
      named(command<&P::drSeek6>("drSeek6", kTypeUInt16, {val(kTypeUInt32, "lba")}).id(21)),
      named(command<&P::drSeek10>("drSeek10", kTypeUInt16, {val(kTypeUInt32, "lba")}).id(22)),
      named(command<&P::drSendDiagnostic>("drSendDiagnostic", kTypeUInt16, {val(kTypeUInt8, "selftest_code"), val(kTypeUInt8, "pf"), val(kTypeUInt8, "selftest"), val(kTypeUInt8, "devoffl"), val(kTypeUInt8, "unitoffl"), val(kTypeUInt16, "parm_list_len")}).id(23)),
      named(command<&P::drStartStopUnit>("drStartStopUnit", kTypeUInt16, {val(kTypeUInt8, "immed"), val(kTypeUInt8, "start")}).id(24)),
      named(command<&P::drSynchronizeCache>("drSynchronizeCache", kTypeUInt16, {val(kTypeUInt8, "immed"), val(kTypeUInt32, "lba"), val(kTypeUInt16, "number_of_blocks")}).id(25)),
      named(command<&P::drTur>("drTur", kTypeUInt16, {}).id(26)),
      named(command<&P::drVerify10>("drVerify10", kTypeUInt16, {val(kTypeUInt8, "dpo"), val(kTypeUInt8, "bytchk"), val(kTypeUInt32, "lba"), val(kTypeUInt16, "verification_length")}).id(27)),
      named(command<&P::drWrite6>("drWrite6", kTypeUInt16, {val(kTypeUInt32, "lba"), val(kTypeUInt8, "transfer_length")}).id(28)),
      named(command<&P::drWrite10>("drWrite10", kTypeUInt16, {val(kTypeUInt8, "dpo"), val(kTypeUInt8, "fua"), val(kTypeUInt32, "lba"), val(kTypeUInt16, "transfer_length")}).id(29)),
      named(command<&P::drWriteAndVerify>("drWriteAndVerify", kTypeUInt16, {val(kTypeUInt8, "dpo"), val(kTypeUInt8, "bytchk"), val(kTypeUInt32, "lba"), val(kTypeUInt16, "transfer_length")}).id(30)),
      named(command<&P::drWriteDataBuffer>("drWriteDataBuffer", kTypeUInt16, {val(kTypeUInt8, "mode"), val(kTypeUInt8, "buffer_id"), val(kTypeUInt32, "buffer_offset"), val(kTypeUInt32, "byte_transfer_length")}).id(31)),
      named(command<&P::drWriteLong>("drWriteLong", kTypeUInt16, {val(kTypeUInt32, "lba"), val(kTypeUInt16, "byte_transfer_length")}).id(32)),
      named(command<&P::drWriteSame>("drWriteSame", kTypeUInt16, {val(kTypeUInt32, "lba"), val(kTypeUInt16, "transfer_length")}).id(33)),
      named(command<&P::drUnlockHiddenLogPages>("drUnlockHiddenLogPages", kTypeUInt16, {}).id(34)),
  });
  // Ids 0 to 34 make 35 rows; a row added or lost by accident stops the build here.
  static_assert(kTable.rows.size() == 35);
};

TestBaseCommandPlugIn::TestBaseCommandPlugIn() : PlugInBase("TestBaseCommand", "", 0, 0) {}

TestBaseCommandPlugIn::~TestBaseCommandPlugIn() = default;

// There is no catch here, so an exception that dispatch lets out goes on to the caller.
ePlugInError TestBaseCommandPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseCommandPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

// Static, so the rows can be read without creating the plug-in.
std::span<const GeneratedCommandTableEntry> TestBaseCommandPlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drFormat(u8 longlist, u8 fmtdata, u8 cmplst, u8 defect_list_format, u8 vendor_specific, u8 interleave) {
  // The leading :: is needed here and in the methods below. Inside the class the bare name finds
  // the member and hides the global function: here the eight arguments would not fit the member's
  // six, while in a method such as drInquiry the bare call would compile and recurse without end.
  // The script has no way to set the last two arguments.
  return runLibraryCall([&] { return ::drFormat(longlist, fmtdata, cmplst, defect_list_format, vendor_specific, interleave, 0, 0); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drInquiry(u8 evpd, u8 page, u8 alloc_len) {
  // The page number has meaning in an INQUIRY when evpd is 1. With an 8-bit alloc_len a script can
  // ask for at most 255 bytes.
  return runLibraryCall([&] { return ::drInquiry(evpd, page, alloc_len); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drLogSelect(u8 pcr, u8 sp, u8 pc, u16 parameter_list_length) {
  // The first three arguments share one type, so swapping two of them would still compile; the
  // same holds for the other runs of u8 arguments in this class.
  return runLibraryCall([&] { return ::drLogSelect(pcr, sp, pc, parameter_list_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drLogSense(u8 ppc, u8 sp, u8 pc, u8 page_code, u16 parameter_pointer, u16 allocation_length) {
  // Both 16-bit values come last, pointer before length, and the compiler would not notice an
  // exchange.
  return runLibraryCall([&] { return ::drLogSense(ppc, sp, pc, page_code, parameter_pointer, allocation_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drModeSelect6(u8 pf, u8 sp, u8 parameter_list_length) {
  // The length is 8 bits wide here and 16 bits in drModeSelect10, so a parameter list above 255
  // bytes needs the other command.
  return runLibraryCall([&] { return ::drModeSelect6(pf, sp, parameter_list_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drModeSelect10(u8 pf, u8 sp, u16 parameter_list_length) {
  return runLibraryCall([&] { return ::drModeSelect10(pf, sp, parameter_list_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drModeSense6(u8 dbd, u8 pc, u8 page_code, u8 alloc_len, u8 subpage) {
  // The subpage follows the allocation length, although it sits before it in the command block;
  // drModeSense10 keeps the same argument order.
  return runLibraryCall([&] { return ::drModeSense6(dbd, pc, page_code, alloc_len, subpage); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drModeSense10(u8 dbd, u8 pcf, u8 page_code, u16 allocation_length, u8 subpage) {
  // The 16-bit length lets a script ask for up to 65535 bytes, against 255 through drModeSense6.
  return runLibraryCall([&] { return ::drModeSense10(dbd, pcf, page_code, allocation_length, subpage); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drRead6(u32 lba, u8 transfer_length) {
  // READ (6) has 21 bits for the address, so 0x1FFFFF is the highest block it can name, and the
  // full u32 is passed on without a check here. A transfer length of 0 means 256 blocks in this
  // form.
  return runLibraryCall([&] { return ::drRead6(lba, transfer_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drRead10(u8 dpo, u8 fua, u32 lba, u16 transfer_length) {
  // Unlike in drRead6, a transfer length of 0 asks for no blocks at all.
  return runLibraryCall([&] { return ::drRead10(dpo, fua, lba, transfer_length, 0); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReadCapacity(u32 lba, u8 pmi) {
  // The address matters to the drive when pmi is 1; with pmi 0 the standard expects an address of
  // 0.
  return runLibraryCall([&] { return ::drReadCapacity(lba, pmi); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReadDataBuffer(u8 mode, u8 buffer_id, u32 buffer_offset, u32 allocation_length) {
  // Offset and length arrive as 32 bits, but READ BUFFER carries 24 bits of each, so values up to
  // 0xFFFFFF fit the command.
  return runLibraryCall([&] { return ::drReadDataBuffer(mode, buffer_id, buffer_offset, allocation_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReadDefectData10(u8 plist, u8 glist, u8 defect_list_format, u32 allocation_length) {
  // The length has the same u32 type as in drReadDefectData12, though the 10-byte command carries
  // 16 bits of it; a list above 65535 bytes calls for the 12-byte form.
  return runLibraryCall([&] { return ::drReadDefectData10(plist, glist, defect_list_format, allocation_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReadDefectData12(u8 plist, u8 glist, u8 defect_list_format, u32 allocation_length) {
  return runLibraryCall([&] { return ::drReadDefectData12(plist, glist, defect_list_format, allocation_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReadLong(u8 correct, u32 lba, u16 transfer_length) {
  return runLibraryCall([&] { return ::drReadLong(correct, lba, transfer_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReassignBlocks() {
  // The list of blocks to reassign travels as data sent to the drive, so it cannot be given
  // through this call and must be in place beforehand.
  return runLibraryCall([&] { return ::drReassignBlocks(); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReceiveDiagnostic(u8 pcv, u8 page_code, u16 alloc_len) {
  return runLibraryCall([&] { return ::drReceiveDiagnostic(pcv, page_code, alloc_len); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drRelease6(u8 ThirdParty, u8 ThirdPartyID, u8 Extent, u8 ReserveID) {
  return runLibraryCall([&] { return ::drRelease6(ThirdParty, ThirdPartyID, Extent, ReserveID); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drRequestSense(u8 allocation_length) {
  return runLibraryCall([&] { return ::drRequestSense(allocation_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drReserve6(u8 ThirdParty, u8 ThirdPartyID, u8 Extent, u8 ReserveID, u16 ExtentLen) {
  // Takes the same four leading arguments as drRelease6, which lets a script release with the
  // values it reserved with; the extent length exists on this side alone.
  return runLibraryCall([&] { return ::drReserve6(ThirdParty, ThirdPartyID, Extent, ReserveID, ExtentLen); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drRezeroUnit() {
  return runLibraryCall([&] { return ::drRezeroUnit(); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drSeek6(u32 lba) {
  // The 6-byte form has 21 address bits, so blocks above 0x1FFFFF need drSeek10.
  return runLibraryCall([&] { return ::drSeek6(lba); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drSeek10(u32 lba) {
  return runLibraryCall([&] { return ::drSeek10(lba); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drSendDiagnostic(u8 selftest_code, u8 pf, u8 selftest, u8 devoffl, u8 unitoffl, u16 parm_list_len) {
  // selftest_code and selftest are separate fields of the command and not two names for one;
  // between them stands pf, so the order matters.
  return runLibraryCall([&] { return ::drSendDiagnostic(selftest_code, pf, selftest, devoffl, unitoffl, parm_list_len); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drStartStopUnit(u8 immed, u8 start) {
  return runLibraryCall([&] { return ::drStartStopUnit(immed, start); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drSynchronizeCache(u8 immed, u32 lba, u16 number_of_blocks) {
  // A block count of 0 is not an empty request: it covers everything from lba to the last block.
  return runLibraryCall([&] { return ::drSynchronizeCache(immed, lba, number_of_blocks); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drTur() {
  return runLibraryCall([&] { return ::drTur(); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drVerify10(u8 dpo, u8 bytchk, u32 lba, u16 verification_length) {
  // A verification length of 0 checks no blocks and is not an error in the standard.
  return runLibraryCall([&] { return ::drVerify10(dpo, bytchk, lba, verification_length, 0); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drWrite6(u32 lba, u8 transfer_length) {
  // As with drRead6, a length of 0 stands for 256 blocks, so a script that computes 0 blocks would
  // still write.
  return runLibraryCall([&] { return ::drWrite6(lba, transfer_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drWrite10(u8 dpo, u8 fua, u32 lba, u16 transfer_length) {
  return runLibraryCall([&] { return ::drWrite10(dpo, fua, lba, transfer_length, 0); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drWriteAndVerify(u8 dpo, u8 bytchk, u32 lba, u16 transfer_length) {
  return runLibraryCall([&] { return ::drWriteAndVerify(dpo, bytchk, lba, transfer_length, 0); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drWriteDataBuffer(u8 mode, u8 buffer_id, u32 buffer_offset, u32 byte_transfer_length) {
  // The offset and length share the 24-bit limit of drReadDataBuffer.
  return runLibraryCall([&] { return ::drWriteDataBuffer(mode, buffer_id, buffer_offset, byte_transfer_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drWriteLong(u32 lba, u16 byte_transfer_length) {
  // The length counts bytes and not blocks, as one long block with its check bytes is written.
  return runLibraryCall([&] { return ::drWriteLong(lba, byte_transfer_length); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drWriteSame(u32 lba, u16 transfer_length) {
  // A length of 0 can mean every block from lba to the end of the medium, so it must not be used
  // as a way to write nothing.
  return runLibraryCall([&] { return ::drWriteSame(lba, transfer_length, 0); });
}

TestBaseCommandPlugIn::u16 TestBaseCommandPlugIn::drUnlockHiddenLogPages() {
  // The library answers with a bool here, so the value is no status word like those of the other
  // methods. Both arms are u16, which keeps the type returned through runLibraryCall the same as
  // elsewhere; nothing is captured because there are no arguments.
  return runLibraryCall([] { return ::drUnlockHiddenLogPages() ? u16{1} : u16{0}; });
}
