/*
 * Gives scripts the library's functions for creating and checking ECC errors on a block. Each call
 * goes from execute through the row table to a method that runs the global function of the same
 * name inside runLibraryCall. The methods share no state, so a script passes the lengths and spans
 * it has obtained from one command on to the next itself.
 */
#include "PlugIns/TestBasePlugIn/TestBaseECCPlugIn.h"

#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/eccerr.h"

using namespace CommandTable;
using TestBaseStyle::named;

// The single source for dispatch, registration and the row list.
struct TestBaseECCPlugIn::Rows {
  using P = TestBaseECCPlugIn;
  // No row sets an id of its own, unlike in the SCSI command table.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::createAndVerifyECCError>(
          "createAndVerifyECCError", kTypeUInt32,
          {val(kTypeUInt32, "lba"), val(kTypeUInt32, "recoverable"), val(kTypeUInt16, "long_xfer_len"),
           val(kTypeUInt16, "rw_correction_span"), val(kTypeUInt32, "block_size")})),
      named(command<&P::createECCError>("createECCError", kTypeUInt32,
                                        {val(kTypeUInt32, "lba"), val(kTypeUInt16, "span"),
                                         val(kTypeUInt16, "xfer_len")})),
      named(command<&P::getLongXferLen>("getLongXferLen", kTypeUInt16, {val(kTypeUInt16, "block_size")})),
      named(command<&P::getRWCorrectionSpan>("getRWCorrectionSpan", kTypeUInt16, {})),
      named(command<&P::verifyECCError>("verifyECCError", kTypeUInt32,
                                        {val(kTypeUInt32, "lba"), val(kTypeUInt32, "recoverable")})),
  });
  // Makes a change in the number of commands deliberate.
  static_assert(kTable.rows.size() == 5);
};

TestBaseECCPlugIn::TestBaseECCPlugIn() : PlugInBase("TestBaseECC", "", 0, 0) {}

TestBaseECCPlugIn::~TestBaseECCPlugIn() = default;

ePlugInError TestBaseECCPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseECCPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseECCPlugIn::commandRows() { return kCommandRows<Rows::kTable>; }

TestBaseECCPlugIn::u32 TestBaseECCPlugIn::createAndVerifyECCError(u32 lba, u32 recoverable, u16 long_xfer_len,
                                                                  u16 rw_correction_span, u32 block_size) {
  return runLibraryCall([&] {
    // Scripts pass the flag as a number, so 2 counts as true just like 1. The leading :: avoids
    // calling this method again.
    return ::createAndVerifyECCError(lba, recoverable != 0, long_xfer_len, rw_correction_span, block_size) ? 1u : 0u;
  });
}

TestBaseECCPlugIn::u32 TestBaseECCPlugIn::createECCError(u32 lba, u16 span, u16 xfer_len) {
  return runLibraryCall([&] { return ::createECCError(lba, span, xfer_len) ? 1u : 0u; });
}

TestBaseECCPlugIn::u16 TestBaseECCPlugIn::getLongXferLen(u16 block_size) {
  // block_size is 16 bits here but 32 bits in createAndVerifyECCError, so sizes above 65535 cannot
  // be asked for.
  return runLibraryCall([&] { return ::getLongXferLen(block_size); });
}

TestBaseECCPlugIn::u16 TestBaseECCPlugIn::getRWCorrectionSpan() {
  return runLibraryCall([] { return ::getRWCorrectionSpan(); });
}

TestBaseECCPlugIn::u32 TestBaseECCPlugIn::verifyECCError(u32 lba, u32 recoverable) {
  // Returns 1 when the library function answers true, otherwise 0.
  return runLibraryCall([&] { return ::verifyECCError(lba, recoverable != 0) ? 1u : 0u; });
}
