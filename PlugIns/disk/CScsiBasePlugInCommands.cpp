// The SCSI commands of the SCSI plug-in base. Each takes its parameters into a
// record, checks them against the buffers and the CDB, runs its target operation
// and hands the answer to reportScsiError; its cell is the SCSI status byte.
#include <algorithm>
#include <array>

#include "PlugIns/disk/CScsiBasePlugIn.h"

using namespace QyrDIF;

namespace {

// blockWrite puts this in the cell on both of its early exits, failed parameters and a refused
// block range. Nothing has been sent at that point, so there is no code from the target to show.
constexpr std::uint8_t kWriteFailed = SCSI_FATAL_ERROR;  // the cell of w6, w10, w12 without parameters

bool isNoData(std::int32_t dataMode) { return dataMode == SCSI_DIRECTION_NONE; }

}  // namespace

// ---- send ---------------------------------------------------------------------------

CScsiBasePlugIn::Status CScsiBasePlugIn::send(Ref pCDB, std::uint32_t cdbSize, std::int32_t dataMode, Ref pBuf,
                                              std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev) {
  // A failure in call.code does not end the method here. The checks below still run and write
  // their messages to the session, but each sets the code only while it is 0, so the script gets
  // the first error and the session text shows the later ones too.
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  std::uint32_t stackError = 0;
  // The whole length counts: a CDB buffer must hold every byte it claims.
  const std::span<std::uint8_t> cdb = takeBuffer(pCDB, cdbSize, stackError);
  // Two cases end up with no CDB. A stack error other than VARIANT_BOUNDARY is mapped to its
  // plug-in error without a message; no stack error, or VARIANT_BOUNDARY, counts as a NULL CDB and
  // is reported as an illegal parameter.
  if (cdb.data() == nullptr) {
    if (stackError != 0 && stackError != VARIANT_BOUNDARY) {
      if (call.code == 0) call.code = mapVMError(static_cast<eVMError>(stackError));
    } else {
      sessionText("SCSI SendCommand NULL CDB Buffer illegal!\n", true);
      if (call.code == 0) call.code = PLUGIN_ILLEGAL_PARAMETER;
    }
  }
  const bool hasData = call.record.hasData();
  // Writes the message in every case but keeps an earlier error code, so several faults can be
  // listed in one call.
  auto fault = [&](const char* message) {
    sessionText(message, true);
    if (call.code == 0) call.code = PLUGIN_ILLEGAL_PARAMETER;
  };
  // The four checks are independent of each other. A data buffer given with SCSI_DIRECTION_NONE
  // and length 0 fails this one and the next, so both messages appear. No buffer with
  // SCSI_DIRECTION_NONE passes all four, which is the normal form of a command without data.
  if (hasData && isNoData(dataMode)) fault("SCSI SendCommand Data Buffer non-NULL and NO_DATA illegal!\n");
  if (hasData && bufSize == 0) fault("SCSI SendCommand Data Buffer non-NULL and len=0 illegal!\n");
  if (!hasData && dataMode == SCSI_DIRECTION_IN) fault("SCSI SendCommand Data Buffer NULL and DATA_IN illegal!\n");
  if (!hasData && dataMode == SCSI_DIRECTION_OUT) fault("SCSI SendCommand Data Buffer NULL and DATA_OUT illegal!\n");
  // Last exit before the request is built: with any error from above, the target is not called and
  // finish does not run.
  if (call.code != 0) return static_cast<ePlugInError>(call.code);

  ScsiRequest request;
  request.size = kScsiRequestSize;
  request.record = call.record;
  // Any other mode is refused by the target (9) before it can pass for a direction.
  request.direction = static_cast<std::uint32_t>(dataMode);
  // Preset for a CDB of unusable length. Such a CDB never reaches execute, yet the code still goes
  // through finish and is reported in the same way as an error from the target.
  std::uint32_t code = SCSI_ERROR_INVALID_PARAMETER;
  // The upper bound keeps copy_n inside the fixed array of the request. A 5-byte CDB fails the
  // lower bound and leaves the preset code in place; a 6-byte one is copied and executed.
  if (cdbSize >= 6 && cdbSize <= sizeof request.cdb) {
    request.cdbLength = static_cast<std::uint8_t>(cdbSize);
    std::copy_n(cdb.begin(), cdbSize, request.cdb);
    code = call.target->execute(request);
  }
  // The record reported is the one inside the request, because execute worked on that one and not
  // on call.record.
  return finish("send", code, request.record);
}

// ---- commands with a buffer -------------------------------------------------------------

CScsiBasePlugIn::Status CScsiBasePlugIn::inqy(std::uint8_t vpdCode, bool enableVpd, Ref pBuf, std::uint32_t bufSize,
                                              std::uint32_t timeout, std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  // Parameter failures go through paramsFailed here and in most commands below. send, rdcap10 and
  // tur return call.code directly instead, so keep the two forms apart when copying a method.
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // bufferParameters lets a NULL buffer through without an error, so a command that cannot do
  // without data has to refuse it itself, before the target is called.
  if (!call.record.hasData())
    return static_cast<ePlugInError>(refuse("SCSI Inquiry NULL Data Buffer illegal!\n"));
  return finish("Inquiry", call.target->inquiry(call.record, vpdCode, enableVpd), call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::rdcap10(std::uint64_t lba, bool relAddr, bool pmi, Ref pBuf,
                                                 std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev) {
  // The call is put together by hand rather than by bufferParameters, because the length asked for
  // and the real size of the buffer must reach the record as two separate values.
  Call call;
  call.record = newRecord(timeout);
  takeDevice(call, dev);
  const ReferencedBytes bytes = pBuf.bytes();
  // An argument that does not refer to a buffer gets the mapped reference error. One that does,
  // but whose data is null, gets the message and the illegal parameter code below. An error
  // already set by takeDevice wins over both.
  if (!bytes.named && call.code == 0) call.code = mapVMError(static_cast<eVMError>(VARIANT_INDIRECT_REFERENCE));
  if (bytes.named && bytes.data == nullptr) {
    sessionText("SCSI ReadCap10 NULL Data Buffer illegal!\n", true);
    if (call.code == 0) call.code = PLUGIN_ILLEGAL_PARAMETER;
  }
  if (call.code != 0) return static_cast<ePlugInError>(call.code);
  // The length is what the script asks for; the allocation is what the buffer
  // really holds, so a length beyond the buffer is refused (7) before sending.
  call.record.dataBuffer = std::span<std::uint8_t>(bytes.data, bytes.size);
  // Example: bufSize 32 with an 8-byte buffer gives transferLength 32 and dataAllocation 8, and
  // the target refuses the mismatch. Setting both from bufSize would hide it.
  call.record.transferLength = bufSize;
  call.record.dataAllocation = bytes.size;
  call.record.lba = lba;
  return finish("rdcap10", call.target->readCapacity10(call.record, relAddr, pmi), call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::vtrpout(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                                                 std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // Tested after call.code, so a bad buffer argument or device is reported as such and not as a
  // NULL buffer.
  if (!call.record.hasData())
    return static_cast<ePlugInError>(refuse("SCSI VtrpOut NULL Data Buffer illegal!\n"));
  return finish("vtrpout", call.target->sendVtrpPacket(call.record), call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::vtrpin(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                                                std::uint32_t dev, bool mode, bool err) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  if (!call.record.hasData())
    return static_cast<ePlugInError>(refuse("SCSI VtrpIn NULL Data Buffer illegal!\n"));
  // mode and err go to the target unchanged; only the receiving direction has them.
  return finish("VtrpIn", call.target->receiveVtrpPacket(call.record, mode, err), call.record);
}

// Shared body of rb and wb. The write flag picks the target operation and the label names the
// command in the report; the checks are the same for both directions.
CScsiBasePlugIn::Status CScsiBasePlugIn::bufferTransfer(bool write, std::uint8_t mode, std::uint8_t bufId,
                                                        std::uint32_t offset, const Ref& buffer,
                                                        std::uint32_t bufSize, std::uint32_t timeout,
                                                        std::uint32_t dev, const char* label) {
  Call call = bufferParameters(buffer, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // The CDB carries 24 bits of each.
  if (offset > 0xFFFFFF) return static_cast<ePlugInError>(refuse("Buffer offset exceeds 24 bit limit!\n"));
  // The largest value accepted is 0xFFFFFF, or 16777215; 0x1000000 is refused, as its top bit
  // would not fit in the CDB. The offset is tested first, so when both are too large only the
  // offset message appears.
  if (bufSize > 0xFFFFFF) return static_cast<ePlugInError>(refuse("Buffer length exceeds 24 bit limit!\n"));
  // The buffer id comes before the mode here, the reverse of the parameter order. Both are 8-bit
  // values, so swapping them would compile without an error and address the wrong buffer.
  const BufferRecord fields{bufId, mode, offset, bufSize};
  const std::uint32_t code =
      write ? call.target->writeBuffer(call.record, fields) : call.target->readBuffer(call.record, fields);
  return finish(label, code, call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::rb(std::uint8_t mode, std::uint8_t bufId, std::uint32_t offset, Ref pBuf,
                                            std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev) {
  return bufferTransfer(false, mode, bufId, offset, pBuf, bufSize, timeout, dev, "rb");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::wb(std::uint8_t mode, std::uint8_t bufId, std::uint32_t offset, Ref pBuf,
                                            std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev) {
  return bufferTransfer(true, mode, bufId, offset, pBuf, bufSize, timeout, dev, "wb");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::logsense(bool ppc, bool sp, std::uint8_t pageControl, std::uint8_t pageCode,
                                                  std::uint16_t paramPointer, Ref pBuf, std::uint32_t bufSize,
                                                  std::uint32_t timeout, std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // The CDB's allocation length is 16 bits: longer asks are cut to what it carries.
  call.record.transferLength = std::min<std::uint32_t>(call.record.transferLength, 0xFFFF);
  // The allocation is cut along with the transfer length so that the two stay in step: a record
  // with 70000 in both leaves with 65535 in both. The buffer span itself keeps its full size.
  call.record.dataAllocation = std::min<std::uint32_t>(call.record.dataAllocation, 0xFFFF);
  return finish("logsense", call.target->logSense(call.record, ppc, sp, pageControl, pageCode, paramPointer),
                call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::logselect(bool pcr, bool sp, std::uint8_t pageControl,
                                                   std::uint8_t paramLength, Ref pBuf, std::uint32_t bufSize,
                                                   std::uint32_t timeout, std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // paramLength is handed over as its own argument, beside the buffer length already held in the
  // record. A record without data is not refused here.
  return finish("logselect", call.target->logSelect(call.record, pcr, sp, pageControl, paramLength), call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::modesense6(std::uint8_t pageCode, std::uint8_t allocationLength,
                                                    std::uint8_t subPageCode, std::uint8_t dbd,
                                                    std::uint8_t pageControl, Ref pBuf, std::uint32_t bufSize,
                                                    std::uint32_t timeout, std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // The target takes the arguments in another order than the script: page control moves up to
  // second place and the subpage code goes last. These are 8-bit values, so a mix-up would
  // compile. Any nonzero dbd counts as set, so 2 means the same as 1.
  return finish("modesense6",
                call.target->modeSense6(call.record, pageCode, pageControl, allocationLength, dbd != 0, subPageCode),
                call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::modeselect6(std::uint8_t parameterListLen, std::uint8_t pf, std::uint8_t sp,
                                                     Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout,
                                                     std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // sp goes before pf in the target call, although the script gives pf first. Both are bools by
  // then, so the compiler would not notice a swap.
  return finish("modeselect6", call.target->modeSelect6(call.record, parameterListLen, sp != 0, pf != 0),
                call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::modesense10(std::uint8_t pageCode, std::uint16_t allocationLength,
                                                     std::uint8_t subPageCode, std::uint8_t dbd, std::uint8_t llbaa,
                                                     std::uint8_t pageControl, Ref pBuf, std::uint32_t bufSize,
                                                     std::uint32_t timeout, std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // Same reordering as in modesense6, with llbaa placed between dbd and the subpage code. The
  // allocation length is 16 bits wide here, so up to 65535 can be asked for instead of 255.
  return finish("modesense10",
                call.target->modeSense10(call.record, pageCode, pageControl, allocationLength, dbd != 0, llbaa != 0,
                                         subPageCode),
                call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::modeselect10(std::uint16_t parameterListLen, std::uint8_t pf,
                                                      std::uint8_t sp, Ref pBuf, std::uint32_t bufSize,
                                                      std::uint32_t timeout, std::uint32_t dev) {
  Call call = bufferParameters(pBuf, bufSize, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // As in modeselect6, sp comes before pf; the parameter list length has 16 bits instead of 8.
  return finish("modeselect10", call.target->modeSelect10(call.record, parameterListLen, sp != 0, pf != 0),
                call.record);
}

// ---- block commands ---------------------------------------------------------------------

CScsiBasePlugIn::Status CScsiBasePlugIn::blockRead(std::uint32_t cdbLength, const Ref& buffer, std::uint64_t lba,
                                                   std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev,
                                                   const char* label, bool fua, bool relAddr, bool dpo) {
  // Common path of r6, r10 and r12. cdbLength selects both the limits applied by checkBlockRange
  // and the read operation, so the two cannot disagree.
  Call call = blockParameters(buffer, lba, blocks, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // The range is checked before the target is called. A nonzero result is already the error to
  // return and does not pass through paramsFailed.
  if (const std::uint32_t refused = checkBlockRange(cdbLength, lba, blocks); refused != 0)
    return static_cast<ePlugInError>(refused);
  std::uint32_t code = 0;
  switch (cdbLength) {
    case 6: code = call.target->read6(call.record); break;
    // Only the 10-byte form passes the flags on. read10 wants relAddr before fua, while blockRead
    // receives fua first; all are bools, so the order has to be watched by hand.
    case 10: code = call.target->read10(call.record, relAddr, fua, dpo); break;
    // Stands for 12, the only other length the callers here pass.
    default: code = call.target->read12(call.record); break;
  }
  return finish(label, code, call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::blockWrite(std::uint32_t cdbLength, const Ref& buffer, std::uint64_t lba,
                                                    std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev,
                                                    const char* label) {
  Call call = blockParameters(buffer, lba, blocks, timeout, dev);
  // The write commands return two values, the cell and the error, so each early exit has to fill
  // the cell as well.
  if (call.code != 0) return Status(kWriteFailed, static_cast<ePlugInError>(paramsFailed(call.code)));
  if (const std::uint32_t refused = checkBlockRange(cdbLength, lba, blocks); refused != 0)
    return Status(kWriteFailed, static_cast<ePlugInError>(refused));
  // Stamping comes after the range check, so a refused write never gets this far, and before the
  // send, so the pattern is in the data that goes out. It writes into the buffer the record points
  // to, not into a separate copy.
  if (lbaPatternOn()) stampLbaPattern(call.record.dataBuffer, blocks, call.target->blockSize(), lba);
  std::uint32_t code = 0;
  switch (cdbLength) {
    case 6: code = call.target->write6(call.record); break;
    // w10 offers the script no flags, unlike r10, so all three are fixed at false.
    case 10: code = call.target->write10(call.record, false, false, false); break;
    default: code = call.target->write12(call.record); break;
  }
  // reportScsiError is called directly, without finish, because the raw code is still needed for
  // the cell. The cell keeps its low 8 bits, while the error slot carries what the report
  // returned.
  const std::uint32_t error = reportScsiError(label, code, call.record);
  return Status(static_cast<std::uint8_t>(code), static_cast<ePlugInError>(error));
}

CScsiBasePlugIn::Status CScsiBasePlugIn::r6(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                                            std::uint32_t dev) {
  return blockRead(6, pBuf, lba, blocks, timeout, dev, "r6");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::r10(bool fua, bool relAddr, bool disablePageOut, Ref pBuf, std::uint64_t lba,
                                             std::uint32_t blocks, std::uint32_t timeout, std::uint32_t dev) {
  // Here the order is fua, relAddr, disablePageOut, as blockRead declares it; the change to the
  // order of read10 happens there.
  return blockRead(10, pBuf, lba, blocks, timeout, dev, "r10", fua, relAddr, disablePageOut);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::r12(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                                             std::uint32_t dev) {
  return blockRead(12, pBuf, lba, blocks, timeout, dev, "r12");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::w6(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                                            std::uint32_t dev) {
  return blockWrite(6, pBuf, lba, blocks, timeout, dev, "w6");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::w10(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                                             std::uint32_t dev) {
  return blockWrite(10, pBuf, lba, blocks, timeout, dev, "w10");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::w12(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                                             std::uint32_t dev) {
  return blockWrite(12, pBuf, lba, blocks, timeout, dev, "w12");
}

CScsiBasePlugIn::Status CScsiBasePlugIn::rabs(Ref pBuf, std::uint64_t lba, std::uint32_t blocks, std::uint32_t timeout,
                                              std::uint32_t dev) {
  Call call = blockParameters(pBuf, lba, blocks, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // The first 8 bytes of the buffer go out as a short parameter list; a buffer
  // shorter than that is refused by the target (7), nothing read past it.
  call.record.transferLength = 8;
  // The transfer length is 8 whatever blocks says, and the allocation is the real size of the
  // buffer. With a 6-byte buffer the record holds 8 against 6, which is the mismatch the target
  // refuses.
  call.record.dataAllocation = static_cast<std::uint32_t>(call.record.dataBuffer.size());
  // Both flags are the opposite of those in rab, which sends the long list. They have to match the
  // form of the list in the buffer.
  return finish("rabs", call.target->reassignBlocks(call.record, false, false), call.record);
}

// ---- commands without data ------------------------------------------------------------------

CScsiBasePlugIn::Status CScsiBasePlugIn::rab(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev) {
  Call call = deviceParameters(lba, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(paramsFailed(call.code));
  // The long parameter list: a 4-byte header holding the list length 8, then the LBA
  // as one 8-byte descriptor, both big-endian.
  std::array<std::uint8_t, 12> list{0, 0, 0, 8};
  // The top byte goes first: b = 0 shifts by 56 and b = 7 by 0. For lba 0x12345, list[4] to
  // list[8] are 0 and list[9] to list[11] hold 0x01, 0x23 and 0x45.
  for (int b = 0; b < 8; ++b) list[4 + b] = static_cast<std::uint8_t>(lba >> (56 - 8 * b));
  // The record only points at this local array, so the array must outlive the call to
  // reassignBlocks.
  call.record.dataBuffer = list;
  call.record.transferLength = call.record.dataAllocation = static_cast<std::uint32_t>(list.size());
  const std::uint32_t code = call.target->reassignBlocks(call.record, true, true);
  // Drops the pointer to the local list before the record is handed on, so that nothing can keep
  // it after the array is gone. This is why the code is stored first and finish is called last.
  call.record.dataBuffer = {};
  return finish("rab", code, call.record);
}

CScsiBasePlugIn::Status CScsiBasePlugIn::tur(std::uint32_t timeout, std::uint32_t dev) {
  // The command addresses no block, so 0 is passed as the LBA.
  Call call = deviceParameters(0, timeout, dev);
  if (call.code != 0) return static_cast<ePlugInError>(call.code);
  return finish("tur", call.target->testUnitReady(call.record), call.record);
}
