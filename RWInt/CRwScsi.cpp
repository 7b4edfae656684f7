/*
 * Turns drive operations into SCSI requests and runs them on the target. A standard operation
 * fills the CDB bytes that carry its arguments and hands them to runStandard, which adds opcode,
 * CDB length, direction and transfer length from the row table. Caller-built CDBs take their
 * direction from an opcode table instead. Both follow the same order: lock the target,
 * prepareRequest, fill the CDB, execute under the command mutex, completeRequest. Packet transfers
 * stop after the execute and leave locking and completion to the exchange around them.
 */
#include "RWInt/CRwScsi.h"

#include <algorithm>
#include <cstring>

#include "platform/VendorSettings.h"

using QyrDIF::SCSI_DIRECTION_IN;
using QyrDIF::SCSI_DIRECTION_NONE;
using QyrDIF::SCSI_DIRECTION_OUT;
using QyrDIF::ScsiRequest;

namespace {

constexpr std::uint8_t kSendPacket = 0xE0;
constexpr std::uint8_t kRetrievePacket = 0xE1;

using Cdb = std::array<std::uint8_t, 16>;

// Keeps bit 0 of the value alone, so an argument other than 0 or 1 cannot spill into neighbouring
// bits of the CDB byte: flag(3, 4) gives 0x10.
std::uint8_t flag(std::uint8_t value, unsigned position) { return static_cast<std::uint8_t>((value & 1u) << position); }

// Most significant byte first, as SCSI CDB fields require: putBe(cdb, 7, 0x1234, 2) stores 0x12 in
// byte 7 and 0x34 in byte 8. The low `bytes` bytes of the value are the ones written.
void putBe(Cdb& cdb, std::size_t at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) cdb[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// rowOf finds a row by its position, so a row must stand where its RwOperation value puts it. The
// transfer column selects the rule by which runStandard sets the transfer length: Read10 computes
// it from the block count, Write10 takes over the command's own.
constexpr std::array<RwScsiRow, 19> kStandardRows{{
    {RwOperation::TestUnitReady, 0x00, 6, SCSI_DIRECTION_NONE, RwScsiTransfer::None},
    {RwOperation::RequestSense, 0x03, 6, SCSI_DIRECTION_IN, RwScsiTransfer::Length},
    {RwOperation::Inquiry, 0x12, 6, SCSI_DIRECTION_IN, RwScsiTransfer::Length},
    {RwOperation::Read6, 0x08, 6, SCSI_DIRECTION_IN, RwScsiTransfer::Blocks},
    {RwOperation::Read10, 0x28, 10, SCSI_DIRECTION_IN, RwScsiTransfer::Blocks},
    {RwOperation::ReadLong10, 0x3E, 10, SCSI_DIRECTION_IN, RwScsiTransfer::Command},
    {RwOperation::ReadBufferCmd, 0x3C, 10, SCSI_DIRECTION_IN, RwScsiTransfer::Length},
    {RwOperation::Write6, 0x0A, 6, SCSI_DIRECTION_OUT, RwScsiTransfer::Command},
    {RwOperation::Write10, 0x2A, 10, SCSI_DIRECTION_OUT, RwScsiTransfer::Command},
    {RwOperation::WriteLong10, 0x3F, 10, SCSI_DIRECTION_OUT, RwScsiTransfer::Command},
    {RwOperation::WriteBufferCmd, 0x3B, 10, SCSI_DIRECTION_OUT, RwScsiTransfer::Length},
    {RwOperation::StartStopUnit, 0x1B, 6, SCSI_DIRECTION_NONE, RwScsiTransfer::None},
    {RwOperation::ReadCapacity10, 0x25, 10, SCSI_DIRECTION_IN, RwScsiTransfer::Fixed, 8},
    {RwOperation::ModeSense6, 0x1A, 6, SCSI_DIRECTION_IN, RwScsiTransfer::Length},
    {RwOperation::ModeSense10, 0x5A, 10, SCSI_DIRECTION_IN, RwScsiTransfer::Length},
    {RwOperation::ModeSelect6, 0x15, 6, SCSI_DIRECTION_OUT, RwScsiTransfer::Length},
    {RwOperation::ModeSelect10, 0x55, 10, SCSI_DIRECTION_OUT, RwScsiTransfer::Length},
    {RwOperation::SendDiagnostic, 0x1D, 6, SCSI_DIRECTION_OUT, RwScsiTransfer::Length},
    {RwOperation::ReceiveDiagnostic, 0x1C, 6, SCSI_DIRECTION_IN, RwScsiTransfer::Length},
}};

// Comparing each row with the one before it, and the first with TestUnitReady, pins every row to
// the index rowOf computes. A row out of place then stops the build instead of sending another
// operation's opcode.
consteval bool standardRowsInSlotOrder() {
  for (std::size_t i = 1; i < kStandardRows.size(); ++i)
    if (static_cast<std::size_t>(kStandardRows[i].operation) !=
        static_cast<std::size_t>(kStandardRows[i - 1].operation) + 1)
      return false;
  return kStandardRows.front().operation == RwOperation::TestUnitReady;
}
static_assert(standardRowsInSlotOrder(), "the standard rows follow the slot order from TestUnitReady on");

// Valid for the nineteen operations of the table; the subtraction makes TestUnitReady index 0,
// RequestSense index 1 and so on.
const RwScsiRow& rowOf(RwOperation operation) {
  return kStandardRows[static_cast<std::size_t>(operation) - static_cast<std::size_t>(RwOperation::TestUnitReady)];
}

// The data direction of each opcode of a caller-built CDB. TEST UNIT READY and
// START STOP UNIT move no data; SEND DIAGNOSTIC sends its parameter list.
consteval std::array<std::uint8_t, 256> opcodeDirections() {
  std::array<std::uint8_t, 256> directions{};
  // An opcode in neither list keeps this value, and executeCdb then sends it without a buffer. An
  // opcode that moves data therefore has to be listed below.
  directions.fill(SCSI_DIRECTION_NONE);
  for (std::uint8_t opcode : {0x03, 0x08, 0x12, 0x1A, 0x25, 0x28, 0x37, 0x3C, 0x4D, 0x5A, 0x88,
                              0x9E, 0xA8, 0xB7, 0xC7, 0xC9, 0xCA, 0xCE, 0xD0, 0xDE, 0xE1})
    directions[opcode] = SCSI_DIRECTION_IN;
  for (std::uint8_t opcode :
       {0x0A, 0x15, 0x1D, 0x2A, 0x3B, 0x4C, 0x55, 0x8A, 0xAA, 0xCB, 0xCF, 0xD1, 0xD4, 0xDF, 0xE0, 0xF1, 0xF2, 0xFA})
    directions[opcode] = SCSI_DIRECTION_OUT;
  return directions;
}
constexpr std::array<std::uint8_t, 256> kOpcodeDirections = opcodeDirections();

// A well-formed 'r' response header at the start of the data buffer.
bool holdsResponseHeader(const RwCommand& command) {
  // Nine bytes are needed because the tested 'r' is the first byte after the 8-byte header, whose
  // bytes 4-7 hold the length and are not judged here.
  const std::span<const std::uint8_t> data = command.data();
  return data.size() >= 9 && data[0] == 1 && data[1] == 0 && data[2] == 1 && data[3] == 0 && data[8] == 'r';
}

// A request without a data phase carries no buffer.
void dropData(ScsiRequest& request) {
  // Both lengths go to 0 together with the buffer, so the record does not announce bytes that have
  // no memory behind them.
  request.record.dataBuffer = {};
  request.record.transferLength = request.record.dataAllocation = 0;
}

}  // namespace

// CRwDevice is a virtual base, so the most derived class constructs it and has to pass the target
// in its own initialiser list; the initialiser here is not used for that object. scsi_ must stay
// declared before otherKind_, which reads it: a failed cast on a target that still exists means
// another kind of target, while an expired target means it is gone.
CRwScsi::CRwScsi(const QyrDIF::TargetRef& target)
    : CRwDevice(target),
      scsi_(std::dynamic_pointer_cast<QyrDIF::CScsi>(target.lock())),
      otherKind_(scsi_.expired() && !target.expired()) {}

std::uint32_t CRwScsi::checkResponseHeader(std::span<const std::uint8_t>) { return 0; }

std::uint8_t CRwScsi::executeTaskFile(RwCommand&, const AtaLbaArgs&) { return RW_STATUS_COMMAND_NOT_SUPPORTED; }

const std::array<RwScsiRow, 19>& CRwScsi::standardRows() { return kStandardRows; }

std::uint32_t CRwScsi::directionOfOpcode(std::uint8_t opcode) { return kOpcodeDirections[opcode]; }

// The returned pointer keeps the target alive until the command is done. The status is written on
// failure only. otherKind_ is fixed at construction, so a device built on another kind of target
// keeps answering RW_STATUS_NOT_SCSI_DEVICE even after that target has gone.
std::shared_ptr<QyrDIF::CScsi> CRwScsi::scsiTarget(std::uint8_t& status) const {
  std::shared_ptr<QyrDIF::CScsi> scsi = scsi_.lock();
  if (!scsi) status = otherKind_ ? RW_STATUS_NOT_SCSI_DEVICE : RW_STATUS_DEVICE_NO_PRESENT;
  return scsi;
}

// ---- the request steps --------------------------------------------------------------

void CRwScsi::prepareRequest(RwCommand& command, ScsiRequest& request) const {
  const std::uint8_t opcode = request.cdb[0];
  if (opcode == kSendPacket) {
    std::uint32_t length = 0;
    // With fewer than 8 bytes in the buffer the length stays 0, requestPacketLength keeps its old
    // value, and the trace records the few bytes there are.
    if (packetHeaderLength(command, length)) command.requestPacketLength = length;
    if (command.traceEnabled) {
      // The protocol byte comes first because it sets the trace length to 1; the packet chunk is
      // then appended behind it.
      setTraceProtocol(RW_TRACE_PACKET_OVER_SCSI, command);
      appendTrace(command, tracedPacket(command, length));
    }
  } else if (opcode != kRetrievePacket && command.traceEnabled) {
    // E1h is left out of this branch: setting the protocol again would put the trace length back
    // to 1 and drop what a preceding send had recorded.
    setTraceProtocol(RW_TRACE_SCSI_CDB, command);
  }
  const std::span<std::uint8_t> status = command.claimedStatus();
  // Sense bytes left by an earlier command could otherwise be taken for this one's.
  std::fill(status.begin(), status.end(), std::uint8_t{0});

  request.size = QyrDIF::kScsiRequestSize;
  QyrDIF::ScsiCommandRecord& record = request.record;
  record.dataBuffer = command.data();
  // A starting value, which callers replace when the operation has a length of its own. The buffer
  // size is passed separately, so the length can be checked against it.
  record.transferLength = command.transferLength;
  record.dataAllocation = command.dataBufferSize;
  // The copy-out lands in the command itself, where completeRequest reads it for the trace.
  record.cdbCopyOut = command.cdb;
  record.cdbCopyOutAllocation = static_cast<std::uint32_t>(command.cdb.size());
  record.senseBuffer = command.status();
  record.senseLength = command.statusLength;
  record.senseAllocation = command.statusBufferSize;
  record.timeoutSeconds = command.timeout;
}

std::uint32_t CRwScsi::completeRequest(RwCommand& command, const ScsiRequest& request, std::uint32_t result) const {
  std::uint32_t transferred = request.record.bytesTransferred;
  // Limited to 16, the size of the command's CDB, as the count comes back from the target. This is
  // a view into command.cdb, not a copy, so it has to be traced before that array is overwritten
  // below.
  const std::span<const std::uint8_t> cdbSent =
      std::span<const std::uint8_t>(command.cdb).first(std::min<std::size_t>(request.record.cdbBytesCopied, 16));
  if (request.cdb[0] == kRetrievePacket) {
    std::uint32_t length = 0;
    if (packetHeaderLength(command, length)) command.responsePacketLength = length;
    const std::uint32_t status = request.record.scsiStatus;
    // Two pairs of result and SCSI status count as a status lost on the way. With any other pair
    // the failure stands, whatever the buffer holds.
    const bool lostStatus =
        (result == QyrDIF::SCSI_ERROR_OPERATION_FAILURE && status == QyrDIF::STATUS_INVALID_VALUE) ||
        ((result == QyrDIF::SCSI_ERROR_BUS_ERROR || result == QyrDIF::SCSI_FATAL_ERROR) &&
         status == QyrDIF::STATUS_GOOD);
    // The response arrived whole although the transport failed the command: only a
    // response the transfer could hold counts.
    const std::uint64_t responseBytes = std::uint64_t{command.responsePacketLength} + 8;
    // A length field of 100 makes 108 response bytes. With a transfer length of 512 the failure
    // becomes a success with 108 bytes moved; with a transfer length of 64 the error stays.
    if (result != QyrDIF::SCSI_NO_ERROR && lostStatus && holdsResponseHeader(command) &&
        responseBytes <= request.record.transferLength) {
      result = QyrDIF::SCSI_NO_ERROR;
      transferred = static_cast<std::uint32_t>(responseBytes);
    }
    if (command.traceEnabled) {
      // The CDB chunk goes before the response chunk, so a reader of the trace meets the command
      // first.
      appendTrace(command, cdbSent);
      appendTrace(command, tracedPacket(command, command.responsePacketLength));
    }
  } else if (command.traceEnabled) {
    appendTrace(command, cdbSent);
  }
  // Leaves the command with the CDB as it was built, whatever the copy-out delivered. It must
  // follow the tracing, since cdbSent looks at the same bytes.
  std::copy_n(request.cdb, 16, command.cdb.begin());
  // Uses the corrected count from above. A request without a data phase changes neither bytesIn
  // nor bytesOut, so a counter can still hold an earlier command's value.
  if (request.direction == SCSI_DIRECTION_IN || request.direction == 5) command.bytesIn = transferred;
  if (request.direction == SCSI_DIRECTION_OUT || request.direction == 4) command.bytesOut = transferred;
  // Added, not assigned: two requests of 300 and 200 microseconds on one command leave 500 more
  // than before.
  command.commandTime += request.elapsedMicroseconds;
  return result;
}

std::uint8_t CRwScsi::runRequest(RwCommand& command, QyrDIF::CScsi& target, ScsiRequest& request) {
  std::uint32_t result = 0;
  {
    // The inner scope releases the mutex as soon as the target has answered; completing works on
    // the command and request alone and need not hold up other sessions. The mutex is recursive,
    // so a caller already holding it for an exchange does not deadlock here.
    const std::lock_guard guard(commandMutex());
    result = target.execute(request);
  }
  return scsiResultStatus(completeRequest(command, request, result));
}

// ---- the standard operations ----------------------------------------------------------

std::uint8_t CRwScsi::runStandard(RwCommand& command, RwOperation operation, Cdb cdb, std::uint32_t value) {
  std::uint8_t status = 0;
  // Looked up before prepareRequest, so a missing target leaves the command's trace and status
  // buffer as they were.
  const std::shared_ptr<QyrDIF::CScsi> target = scsiTarget(status);
  if (!target) return status;
  const RwScsiRow& row = rowOf(operation);
  ScsiRequest request;
  prepareRequest(command, request);
  // Byte 0 belongs to the row, which is why the operations below start filling at byte 1.
  cdb[0] = row.opcode;
  std::copy(cdb.begin(), cdb.end(), request.cdb);
  request.cdbLength = row.cdbLength;
  request.direction = row.direction;
  QyrDIF::ScsiCommandRecord& record = request.record;
  switch (row.transfer) {
    case RwScsiTransfer::None:
      record.transferLength = 0;
      break;
    case RwScsiTransfer::Command:
      // prepareRequest has already set the command's own length.
      break;
    case RwScsiTransfer::Length:
      record.transferLength = value;
      break;
    case RwScsiTransfer::Fixed:
      // ReadCapacity10 is the row that uses this, with 8 bytes.
      record.transferLength = row.fixedBytes;
      break;
    case RwScsiTransfer::Blocks: {
      const std::uint64_t bytes = std::uint64_t{value} * blockSize();
      // With 512-byte blocks, 8 blocks make 4096 bytes: a buffer of 8192 gets that length, while a
      // buffer of exactly 4096 is not larger and keeps the command's transfer length. The product
      // is 64-bit, so a large count cannot wrap to a small one and pass the test.
      if (bytes < command.dataBufferSize) record.transferLength = static_cast<std::uint32_t>(bytes);
      break;
    }
  }
  // An allocation or parameter list length of 0 asks for no data phase at all.
  if (row.transfer == RwScsiTransfer::Length && record.transferLength == 0) request.direction = SCSI_DIRECTION_NONE;
  // Comes last because the line above may just have taken the direction away.
  if (request.direction == SCSI_DIRECTION_NONE) dropData(request);
  return runRequest(command, *target, request);
}

std::uint8_t CRwScsi::TestUnitReady(RwCommand& command, const NoArgs&) {
  return runStandard(command, RwOperation::TestUnitReady, {}, 0);
}

std::uint8_t CRwScsi::RequestSense(RwCommand& command, const RequestSenseArgs& args) {
  Cdb cdb{};
  cdb[1] = flag(args.descriptorFormat, 0);
  cdb[4] = args.allocationLength;
  // The same length goes into the CDB and the transfer, so drive and transport expect the same
  // number of bytes.
  return runStandard(command, RwOperation::RequestSense, cdb, args.allocationLength);
}

std::uint8_t CRwScsi::Inquiry(RwCommand& command, const InquiryArgs& args) {
  Cdb cdb{};
  // With EVPD 1, pageCode 0x80 and an allocation length of 96 the CDB becomes 12 01 80 00 60 00.
  cdb[1] = static_cast<std::uint8_t>(flag(args.CmdDt, 1) | flag(args.EVPD, 0));
  cdb[2] = args.pageCode;
  cdb[4] = args.allocationLength;
  return runStandard(command, RwOperation::Inquiry, cdb, args.allocationLength);
}

std::uint8_t CRwScsi::Read6(RwCommand& command, const Read6Args& args) {
  Cdb cdb{};
  // The 6-byte CDB has room for 21 address bits; the mask keeps higher ones out of the top three
  // bits of byte 1.
  putBe(cdb, 1, args.LBA & 0x1FFFFF, 3);
  cdb[4] = args.Len;
  // A count of 0 moves 256 blocks.
  return runStandard(command, RwOperation::Read6, cdb, args.Len == 0 ? 256u : args.Len);
}

std::uint8_t CRwScsi::Read10(RwCommand& command, const Read10Args& args) {
  Cdb cdb{};
  cdb[1] = static_cast<std::uint8_t>(flag(args.DPO, 4) | flag(args.FUA, 3) | flag(args.RelAddr, 0));
  putBe(cdb, 2, args.LBA, 4);
  // LBA 0x123456 with Len 8 gives 28 00 00 12 34 56 00 00 08 00.
  putBe(cdb, 7, args.Len, 2);
  return runStandard(command, RwOperation::Read10, cdb, args.Len);
}

std::uint8_t CRwScsi::ReadLong10(RwCommand& command, const Long10Args& args) {
  Cdb cdb{};
  cdb[1] = static_cast<std::uint8_t>(flag(args.correct, 1) | flag(args.RelAddr, 0));
  putBe(cdb, 2, args.LBA, 4);
  putBe(cdb, 7, args.byteCount, 2);
  // The 0 is not used, as this row takes the command's transfer length. byteCount reaches the CDB
  // alone, so the caller has to keep the two in step.
  return runStandard(command, RwOperation::ReadLong10, cdb, 0);
}

std::uint8_t CRwScsi::ReadBufferCmd(RwCommand& command, const BufferArgs& args) {
  Cdb cdb{};
  cdb[1] = args.Mode & 0x1F;
  cdb[2] = args.BufferID;
  putBe(cdb, 3, args.BufferOffset, 3);
  putBe(cdb, 6, args.Length, 3);
  // A Length of 0 turns into a command without data phase.
  return runStandard(command, RwOperation::ReadBufferCmd, cdb, args.Length);
}

std::uint8_t CRwScsi::Write6(RwCommand& command, const Write6Args& args) {
  Cdb cdb{};
  putBe(cdb, 1, args.LBA & 0x1FFFFF, 3);
  cdb[4] = args.Len;
  // Needs no step from 0 to 256 as in Read6: the count is only stored in the CDB, and the bytes to
  // move are the command's transfer length.
  return runStandard(command, RwOperation::Write6, cdb, 0);
}

std::uint8_t CRwScsi::Write10(RwCommand& command, const Write10Args& args) {
  Cdb cdb{};
  cdb[1] = static_cast<std::uint8_t>(flag(args.DPO, 4) | flag(args.FUA, 3) | flag(args.EBP, 2) | flag(args.RelAddr, 0));
  putBe(cdb, 2, args.LBA, 4);
  putBe(cdb, 7, args.Len, 2);
  // As with Write6, the caller sets the command's transfer length to the byte size of the blocks.
  return runStandard(command, RwOperation::Write10, cdb, 0);
}

std::uint8_t CRwScsi::WriteLong10(RwCommand& command, const Long10Args& args) {
  Cdb cdb{};
  // Shares its arguments with ReadLong10, but `correct` has no place in this CDB and is ignored.
  cdb[1] = flag(args.RelAddr, 0);
  putBe(cdb, 2, args.LBA, 4);
  putBe(cdb, 7, args.byteCount, 2);
  return runStandard(command, RwOperation::WriteLong10, cdb, 0);
}

std::uint8_t CRwScsi::WriteBufferCmd(RwCommand& command, const BufferArgs& args) {
  Cdb cdb{};
  cdb[1] = args.Mode & 0x0F;
  cdb[2] = args.BufferID;
  putBe(cdb, 3, args.BufferOffset, 3);
  putBe(cdb, 6, args.Length, 3);
  return runStandard(command, RwOperation::WriteBufferCmd, cdb, args.Length);
}

std::uint8_t CRwScsi::StartStopUnit(RwCommand& command, const StartStopUnitArgs& args) {
  Cdb cdb{};
  cdb[1] = flag(args.immediate, 0);
  cdb[4] = flag(args.start, 0);
  return runStandard(command, RwOperation::StartStopUnit, cdb, 0);
}

std::uint8_t CRwScsi::ReadCapacity10(RwCommand& command, const ReadCapacity10Args& args) {
  Cdb cdb{};
  cdb[1] = flag(args.RelAddr, 0);
  putBe(cdb, 2, args.LBA, 4);
  cdb[8] = flag(args.PMI, 0);
  // The transfer length is the row's 8 bytes, whatever the command's own length says.
  return runStandard(command, RwOperation::ReadCapacity10, cdb, 0);
}

std::uint8_t CRwScsi::ModeSense6(RwCommand& command, const ModeSenseArgs& args) {
  Cdb cdb{};
  cdb[1] = flag(args.DBD, 3);
  // PC fills the top two bits and the page code the lower six: PC 1 with page 0x08 gives 0x48.
  cdb[2] = static_cast<std::uint8_t>((args.PC & 0x03) << 6 | (args.pageCode & 0x3F));
  cdb[3] = args.subPageCode;
  cdb[4] = static_cast<std::uint8_t>(args.allocationLength);
  return runStandard(command, RwOperation::ModeSense6, cdb, args.allocationLength);
}

std::uint8_t CRwScsi::ModeSense10(RwCommand& command, const ModeSenseArgs& args) {
  Cdb cdb{};
  // LLBAA is taken from the shared arguments here only; ModeSense6 ignores it.
  cdb[1] = static_cast<std::uint8_t>(flag(args.LLBAA, 4) | flag(args.DBD, 3));
  cdb[2] = static_cast<std::uint8_t>((args.PC & 0x03) << 6 | (args.pageCode & 0x3F));
  cdb[3] = args.subPageCode;
  putBe(cdb, 7, args.allocationLength, 2);
  return runStandard(command, RwOperation::ModeSense10, cdb, args.allocationLength);
}

std::uint8_t CRwScsi::ModeSelect6(RwCommand& command, const ModeSelectArgs& args) {
  Cdb cdb{};
  // PF and SP both set give 0x11.
  cdb[1] = static_cast<std::uint8_t>(flag(args.PF, 4) | flag(args.SP, 0));
  cdb[4] = static_cast<std::uint8_t>(args.parameterListLen);
  return runStandard(command, RwOperation::ModeSelect6, cdb, args.parameterListLen);
}

std::uint8_t CRwScsi::ModeSelect10(RwCommand& command, const ModeSelectArgs& args) {
  Cdb cdb{};
  cdb[1] = static_cast<std::uint8_t>(flag(args.PF, 4) | flag(args.SP, 0));
  putBe(cdb, 7, args.parameterListLen, 2);
  return runStandard(command, RwOperation::ModeSelect10, cdb, args.parameterListLen);
}

std::uint8_t CRwScsi::SendDiagnostic(RwCommand& command, const SendDiagnosticArgs& args) {
  Cdb cdb{};
  // The self-test code fills bits 5-7: code 1 with PF set gives 0x30, and SelfTest alone gives
  // 0x04.
  cdb[1] = static_cast<std::uint8_t>((args.SelfTestCode & 0x07) << 5 | flag(args.PF, 4) | flag(args.SelfTest, 2) |
                                     flag(args.DevOffL, 1) | flag(args.UnitOffL, 0));
  putBe(cdb, 3, args.ParmListLen, 2);
  // A self-test normally has no parameter list; its length of 0 makes runStandard drop the data
  // phase although the row says OUT.
  return runStandard(command, RwOperation::SendDiagnostic, cdb, args.ParmListLen);
}

std::uint8_t CRwScsi::ReceiveDiagnostic(RwCommand& command, const ReceiveDiagnosticArgs& args) {
  Cdb cdb{};
  cdb[1] = flag(args.PCV, 0);
  cdb[2] = args.PageCode;
  // This 6-byte CDB carries a two-byte length in bytes 3-4, unlike the 10-byte mode commands with
  // theirs in 7-8.
  putBe(cdb, 3, args.AllocationLen, 2);
  return runStandard(command, RwOperation::ReceiveDiagnostic, cdb, args.AllocationLen);
}

// ---- caller-built CDBs ------------------------------------------------------------------

std::uint8_t CRwScsi::executeCdb(RwCommand& command, const ExecuteCdbArgs& args, std::uint8_t cdbLength) {
  std::uint8_t status = 0;
  const std::shared_ptr<QyrDIF::CScsi> target = scsiTarget(status);
  if (!target) return status;
  ScsiRequest request;
  prepareRequest(command, request);
  std::copy_n(args.cdb.begin(), cdbLength, request.cdb);
  request.cdbLength = cdbLength;
  // The opcode decides the direction, not the caller's buffer: data passed along with an opcode
  // that has no direction is dropped further down.
  request.direction = directionOfOpcode(args.cdb[0]);
  // The override's buffer comes with its own size: nothing moves past it.
  if (args.data.data() != nullptr && args.dataLength != 0) {
    // Buffer, length and size are replaced together, as mixing them with the command's own values
    // would describe memory that does not belong together. Without an override the command's
    // buffer stays in use.
    request.record.dataBuffer = args.data;
    request.record.transferLength = args.dataLength;
    request.record.dataAllocation = static_cast<std::uint32_t>(std::min<std::size_t>(args.data.size(), UINT32_MAX));
  }
  // Must follow the override, or a buffer put in there would survive in a request without data
  // phase.
  if (request.direction == SCSI_DIRECTION_NONE) dropData(request);
  return runRequest(command, *target, request);
}

// The CDB length follows from the method called and is not derived from the opcode, so the caller
// picks the method that matches its CDB.
std::uint8_t CRwScsi::ExecuteCdb6(RwCommand& command, const ExecuteCdbArgs& args) {
  return executeCdb(command, args, 6);
}
std::uint8_t CRwScsi::ExecuteCdb10(RwCommand& command, const ExecuteCdbArgs& args) {
  return executeCdb(command, args, 10);
}
std::uint8_t CRwScsi::ExecuteCdb12(RwCommand& command, const ExecuteCdbArgs& args) {
  return executeCdb(command, args, 12);
}
std::uint8_t CRwScsi::ExecuteCdb16(RwCommand& command, const ExecuteCdbArgs& args) {
  return executeCdb(command, args, 16);
}

// ---- packets and firmware ------------------------------------------------------------------

std::uint8_t CRwScsi::packetTransfer(RwCommand& command, const PacketTransferArgs& args, bool send) {
  const auto signature = platform::vendorSettings().vtrpSignature;
  // Tested before the target is looked up, so a missing setting is reported even when the target
  // has gone too, and the command is left untouched.
  if (!signature) return RW_STATUS_INVALID_PARAMETER;
  std::uint8_t status = 0;
  const std::shared_ptr<QyrDIF::CScsi> target = scsiTarget(status);
  if (!target) return status;
  ScsiRequest request;
  prepareRequest(command, request);
  Cdb cdb{};
  cdb[0] = send ? kSendPacket : kRetrievePacket;
  // A byte count of 0x200 gives 00 00 02 00 in bytes 1-4.
  putBe(cdb, 1, args.byteCount, 4);
  // Byte 5 stays 0 when sending.
  if (!send) cdb[5] = command.packetFlags;
  cdb[6] = (*signature)[0];
  cdb[7] = (*signature)[1];
  std::copy(cdb.begin(), cdb.end(), request.cdb);
  request.cdbLength = 10;
  request.direction = send ? SCSI_DIRECTION_OUT : SCSI_DIRECTION_IN;
  // Replaces the command's transfer length, so the transport moves exactly the count named in the
  // CDB.
  request.record.transferLength = args.byteCount;
  // bytesIn, bytesOut and commandTime keep their values, since completeRequest is what updates
  // them.
  return scsiResultStatus(target->execute(request));
}

std::uint8_t CRwScsi::SendPacket(RwCommand& command, const PacketTransferArgs& args) {
  return packetTransfer(command, args, true);
}

std::uint8_t CRwScsi::RetrievePacket(RwCommand& command, const PacketTransferArgs& args) {
  return packetTransfer(command, args, false);
}

std::uint8_t CRwScsi::DownloadFirmware(RwCommand& command, const BufferArgs& args) {
  // Mode, buffer and offset come from the caller as they are; the method does not split an image
  // into chunks itself.
  return WriteBufferCmd(command, args);
}
