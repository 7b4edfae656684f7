/*
 * Turns RWInt commands into ATA target calls through one shared path. An operation picks a record
 * form and a lambda for the target method, and run() locks the target, prepares the record, makes
 * the call and completes the command. The task file left in the command's cdb is what completion
 * later uses to tell packet transfers from ordinary commands, so preparation, call and completion
 * must keep that order. Firmware and packet transfers first pad the data and set transferLength,
 * because preparation reads it. Calls run under the command mutex except the two packet transfers,
 * whose caller holds it.
 */
#include "RWInt/CRwAta.h"

#include <algorithm>

using QyrDIF::AtaBlockRecord;
using QyrDIF::AtaCommandRecord;
using QyrDIF::AtaLbaRecord;
using QyrDIF::CAta;

namespace {

// completeRequest() recognises a packet transfer by a pair of these values: the log command in the
// command register and the log address in LBA low. Any other log address is handled as an ordinary
// command.
constexpr std::uint8_t kWriteLogExt = 0x3F, kReadLogExt = 0x2F;
constexpr std::uint8_t kSendLog = 0xBE, kRetrieveLog = 0xBF;

// The no-retry flag of the arguments is the inverse of the target's retry.
bool retryOf(const AtaLbaArgs& args) { return (args.noRetry & 1u) == 0; }

// Only the addressing part is set here; buffers, register blocks and timeout are added by
// prepareRequest().
AtaBlockRecord blockRecord(const AtaLbaArgs& args) {
  AtaBlockRecord record;
  record.lba = args.lba;
  record.blockCount = args.blockCount;
  record.reserved = args.further;
  return record;
}

// The block count of the arguments has no place in this form and is dropped.
AtaLbaRecord lbaRecord(const AtaLbaArgs& args) {
  AtaLbaRecord record;
  record.lba = args.lba;
  record.reserved = args.further;
  return record;
}

}  // namespace

// CRwDevice is a virtual base and this class is abstract, so the concrete class must initialise
// CRwDevice itself; the initialiser here is not used then. Members are set in declaration order:
// otherKind_ needs ata_ first, and the tick length needs the timer created. otherKind_ is true
// only if the target was alive but not a CAta, which is what later separates "not ATA" from
// "gone".
CRwAta::CRwAta(const QyrDIF::TargetRef& target)
    : CRwDevice(target),
      ata_(std::dynamic_pointer_cast<CAta>(target.lock())),
      otherKind_(ata_.expired() && !target.expired()),
      timer_(CreateTimer()),
      microsecondsPerTick_(TicksToMicroseconds(1)) {}

CRwAta::~CRwAta() { ReleaseTimer(timer_); }

// Accepts any header, an empty one included; a derived carrier overrides this to check its own
// format.
std::uint32_t CRwAta::checkResponseHeader(std::span<const std::uint8_t>) { return 0; }

// The returned pointer keeps the target alive for as long as the caller holds it, even if its
// owner lets go meanwhile. `status` is written only when the result is null.
std::shared_ptr<CAta> CRwAta::ataTarget(std::uint8_t& status) const {
  std::shared_ptr<CAta> ata = ata_.lock();
  if (!ata) status = otherKind_ ? RW_STATUS_NOT_ATA_DEVICE : RW_STATUS_DEVICE_NO_PRESENT;
  return ata;
}

// ---- the request steps --------------------------------------------------------------

void CRwAta::prepareRequest(RwCommand& command, AtaCommandRecord& record, AtaExchange& exchange, bool dataPhase) const {
  // Clearing the whole claimed buffer matters when it is larger than the register block: of 32
  // bytes, completion fills the first 16 and the other 16 stay zero.
  const std::span<std::uint8_t> status = command.claimedStatus();
  std::fill(status.begin(), status.end(), std::uint8_t{0});
  // What the completion finds in cdb is the task file of this request alone.
  command.cdb.fill(0);
  if (dataPhase) {
    record.dataBuffer = command.data();
    record.transferLength = command.transferLength;
    record.bufferSize = command.dataBufferSize;
  }
  // The record points into the command and the exchange, so both must outlive the target call.
  // completeRequest() reads the results from the same two places.
  record.sentTaskFile = command.cdb;
  record.returnedTaskFile = exchange.returned;
  record.timeoutSeconds = command.timeout;
  record.outcome = &exchange.outcome;
}

// Runs after the call whatever its result, so a failed command also reports its registers, bytes
// and time.
void CRwAta::completeRequest(RwCommand& command, const AtaExchange& exchange) const {
  if (const std::span<std::uint8_t> status = command.claimedStatus(); status.size() >= exchange.returned.size())
    std::copy_n(exchange.returned.begin(), exchange.returned.size(), status.begin());
  else
    std::copy_n(exchange.returned.begin(), status.size(), status.begin());

  // The direction starts as the target's report and is replaced for the two packet forms, where
  // the log address already tells which way the data went.
  std::uint32_t direction = exchange.outcome.direction;
  const std::array<std::uint8_t, 16>& taskFile = command.cdb;
  std::uint32_t length = 0;
  // An outgoing packet. The packet length is stored only if its header could be read. The trace
  // takes the packet first and the task file second; the incoming branch below uses the reverse
  // order and sets no trace protocol.
  if (taskFile[QyrDIF::ATA_REG_COMMAND] == kWriteLogExt && taskFile[QyrDIF::ATA_REG_LBA_LOW] == kSendLog) {
    direction = QyrDIF::ATA_DATAOUT;
    if (packetHeaderLength(command, length)) command.requestPacketLength = length;
    if (command.traceEnabled) {
      setTraceProtocol(RW_TRACE_PACKET_OVER_ATA, command);
      appendTrace(command, tracedPacket(command, length));
      appendTrace(command, taskFile);
    }
  } else if (taskFile[QyrDIF::ATA_REG_COMMAND] == kReadLogExt && taskFile[QyrDIF::ATA_REG_LBA_LOW] == kRetrieveLog) {
    direction = QyrDIF::ATA_DATAIN;
    if (packetHeaderLength(command, length)) command.responsePacketLength = length;
    if (command.traceEnabled) {
      appendTrace(command, taskFile);
      appendTrace(command, tracedPacket(command, length));
    }
  } else if (command.traceEnabled) {
    // Here the trace gets the registers the drive returned, not the task file that was sent.
    setTraceProtocol(RW_TRACE_ATA_TASK_FILE, command);
    appendTrace(command, exchange.returned);
  }
  // Values 4 and 5 are counted like ATA_DATAOUT and ATA_DATAIN. With any other direction both byte
  // counts keep what they held before the request.
  if (direction == QyrDIF::ATA_DATAIN || direction == 5) command.bytesIn = exchange.outcome.bytesTransferred;
  if (direction == QyrDIF::ATA_DATAOUT || direction == 4) command.bytesOut = exchange.outcome.bytesTransferred;
  // Time is added, not set, so several requests on one command sum up: 250 ticks at 0.1
  // microseconds each add 25.
  command.commandTime += static_cast<double>(exchange.outcome.elapsedTicks) * microsecondsPerTick_;
}

// `record` is taken by value, so this request fills in its own copy. If there is no target, the
// function returns before preparation and the command's status buffer, cdb and counters stay as
// they were.
template <class Record, class Call>
std::uint8_t CRwAta::run(RwCommand& command, Record record, QyrDIF::AtaOp op, Call call, bool locked) {
  std::uint8_t status = 0;
  const std::shared_ptr<CAta> target = ataTarget(status);
  if (!target) return status;
  // Starts zeroed for each request, so registers the target does not fill are copied out as zero.
  // It must live until completeRequest() has read it, since the record points into it.
  AtaExchange exchange;
  // A command without a data phase takes no buffer: the target refuses one.
  prepareRequest(command, record, exchange, QyrDIF::ataOperation(op).direction != QyrDIF::ATA_NODATA);
  std::uint32_t result = 0;
  // The mutex covers only the target call; preparation and completion work on the caller's command
  // outside it. Callers that pass false must hold the mutex themselves, as taking it here would
  // lock it twice on one thread.
  if (locked) {
    const std::lock_guard guard(commandMutex());
    result = call(*target, record);
  } else {
    result = call(*target, record);
  }
  completeRequest(command, exchange);
  return ataResultStatus(result);
}

// For operations with an LBA and a block count. `call` runs before this returns, so lambdas may
// capture the arguments by reference.
template <class Call>
std::uint8_t CRwAta::runBlocks(RwCommand& command, const AtaLbaArgs& args, QyrDIF::AtaOp op, Call call) {
  return run(command, blockRecord(args), op, call);
}

// For operations that need an address but no block count.
template <class Call>
std::uint8_t CRwAta::runLba(RwCommand& command, const AtaLbaArgs& args, QyrDIF::AtaOp op, Call call) {
  return run(command, lbaRecord(args), op, call);
}

// For operations that need no address. Registers an operation does use reach the target through
// the lambda, as in AtaSetFeatures().
template <class Call>
std::uint8_t CRwAta::runCommon(RwCommand& command, QyrDIF::AtaOp op, Call call) {
  return run(command, AtaCommandRecord{}, op, call);
}

// ---- padding -------------------------------------------------------------------------------

std::uint32_t CRwAta::padToBlock(std::uint8_t* buffer, std::uint16_t blockSize, std::uint32_t count, std::uint8_t fill,
                                 std::uint32_t bufferSize) {
  // A result of 1 is above the block size of 0, so the caller's test "pad larger than block"
  // catches this case too, before any division.
  if (blockSize == 0) return 1;
  const std::uint32_t rest = count % blockSize;
  // With 512-byte blocks a count of 700 leaves 188, so the pad is 324; a count of 1024 needs none.
  // A valid pad is always smaller than the block.
  const std::uint32_t pad = rest == 0 ? 0 : blockSize - rest;
  // Without a buffer only the pad is computed and nothing is written.
  if (buffer == nullptr || pad == 0) return pad;
  std::uint32_t written = 0;
  while (written < pad && std::uint64_t{count} + written < bufferSize) buffer[count + written++] = fill;
  // A short buffer is still filled to its end before the failure is returned. In a buffer of 1000
  // bytes, count 700 gets 300 of its 324 pad bytes and the result is 512 + 700 = 1212.
  if (written == pad) return pad;
  // The failure stays above any block size, however large the count.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{blockSize} + count, UINT32_MAX));
}

// On success the pad bytes are zero and `padded` is a multiple of the block size; on failure
// `padded` is left alone. The command's transferLength is not changed here, so callers set it
// afterwards.
bool CRwAta::padPacket(RwCommand& command, std::uint32_t count, std::uint32_t& padded) const {
  const auto size = static_cast<std::uint16_t>(blockSize());
  // Never past the buffer's real end, whatever the claim.
  const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(command.dataBufferSize, command.data().size()));
  const std::uint32_t pad = padToBlock(command.dataBuffer, size, count, 0, room);
  // Catches both failures of padToBlock(), including block size 0, so the division below never
  // divides by zero.
  if (pad > size) return false;
  // Computed in 64 bits because rounding up can leave the 32-bit range: 4294967295 bytes in
  // 512-byte blocks round to 4294967296, which is refused.
  const std::uint64_t whole = (std::uint64_t{count} + pad) / size * size;
  if (whole > UINT32_MAX) return false;
  padded = static_cast<std::uint32_t>(whole);
  return true;
}

// ---- the ATA operations ----------------------------------------------------------------------

std::uint8_t CRwAta::AtaIdentifyDevice(RwCommand& command, const NoArgs&) {
  return runCommon(command, QyrDIF::AtaOp::IdentifyDevice,
                   [](CAta& t, const AtaCommandRecord& r) { return t.identifyDevice(r); });
}
// The 28-bit transfers with a retry choice pass retryOf(args); the Ext forms have no such
// parameter, and noRetry has no effect there.
std::uint8_t CRwAta::AtaReadDma(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadDma,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.readDma(r, retryOf(args)); });
}
std::uint8_t CRwAta::AtaReadDmaExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadDmaExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.readDmaExt(r); });
}
std::uint8_t CRwAta::AtaWriteDma(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteDma,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.writeDma(r, retryOf(args)); });
}
std::uint8_t CRwAta::AtaWriteDmaExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteDmaExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.writeDmaExt(r); });
}
// The caller chooses the actual PIO command through commandCode, which goes to the target
// unchanged. The AtaOp given to run() only settles whether a data buffer is attached.
std::uint8_t CRwAta::AtaReadPio(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::PioDataIn28,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.pioDataIn28(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaReadPioExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::PioDataIn48,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.pioDataIn48(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaWritePio(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::PioDataOut28,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.pioDataOut28(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaWritePioExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::PioDataOut48,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.pioDataOut48(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaReadSectors(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadSectors,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.readSectors(r, retryOf(args)); });
}
std::uint8_t CRwAta::AtaReadSectorsExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadSectorsExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.readSectorsExt(r); });
}
std::uint8_t CRwAta::AtaWriteSectors(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteSectors,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.writeSectors(r, retryOf(args)); });
}
std::uint8_t CRwAta::AtaWriteSectorsExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteSectorsExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.writeSectorsExt(r); });
}
// The multiple forms ignore noRetry, in the 28-bit version as well.
std::uint8_t CRwAta::AtaReadMultiple(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadMultiple,
                   [](CAta& t, const AtaBlockRecord& r) { return t.readMultiple(r); });
}
std::uint8_t CRwAta::AtaReadMultipleExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadMultipleExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.readMultipleExt(r); });
}
std::uint8_t CRwAta::AtaWriteMultiple(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteMultiple,
                   [](CAta& t, const AtaBlockRecord& r) { return t.writeMultiple(r); });
}
std::uint8_t CRwAta::AtaWriteMultipleExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteMultipleExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.writeMultipleExt(r); });
}
std::uint8_t CRwAta::AtaReadLong(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadLong,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.readLong(r, retryOf(args)); });
}
// WRITE LONG has no form without retries: the flag is not looked at.
std::uint8_t CRwAta::AtaWriteLong(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteLong,
                   [](CAta& t, const AtaBlockRecord& r) { return t.writeLong(r); });
}
// Unlike the other Ext reads, this one goes to the WithFeature operation and does honour noRetry.
// Its write counterpart is executeTaskFile().
std::uint8_t CRwAta::AtaReadLongExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadLongWithFeature,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.readLongWithFeature(r, retryOf(args)); });
}
// Uses the common record, so of the arguments only commandCode reaches the target; the LBA and
// block count are ignored.
std::uint8_t CRwAta::AtaPioCommand(RwCommand& command, const AtaLbaArgs& args) {
  return runCommon(command, QyrDIF::AtaOp::PioDataCommand,
                   [&](CAta& t, const AtaCommandRecord& r) { return t.pioDataCommand(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaReadVerifySectors(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadVerify,
                   [&](CAta& t, const AtaBlockRecord& r) { return t.readVerify(r, retryOf(args)); });
}
std::uint8_t CRwAta::AtaReadVerifySectorsExt(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::ReadVerifyExt,
                   [](CAta& t, const AtaBlockRecord& r) { return t.readVerifyExt(r); });
}
// The command code is the caller's, but blockCount is not passed on because the LBA record has no
// field for it.
std::uint8_t CRwAta::AtaNonData(RwCommand& command, const AtaLbaArgs& args) {
  return runLba(command, args, QyrDIF::AtaOp::NonDataLba28,
                [&](CAta& t, const AtaLbaRecord& r) { return t.nonDataLba28(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaNonDataExt(RwCommand& command, const AtaLbaArgs& args) {
  return runLba(command, args, QyrDIF::AtaOp::NonDataLba48,
                [&](CAta& t, const AtaLbaRecord& r) { return t.nonDataLba48(r, args.commandCode); });
}
std::uint8_t CRwAta::AtaSeek(RwCommand& command, const AtaLbaArgs& args) {
  return runLba(command, args, QyrDIF::AtaOp::Seek, [](CAta& t, const AtaLbaRecord& r) { return t.seek(r); });
}
std::uint8_t CRwAta::AtaStandbyImmediate(RwCommand& command, const NoArgs&) {
  return runCommon(command, QyrDIF::AtaOp::StandbyImmediate,
                   [](CAta& t, const AtaCommandRecord& r) { return t.standbyImmediate(r); });
}
// The timer value is passed as given, without conversion to or from seconds.
std::uint8_t CRwAta::AtaStandby(RwCommand& command, const AtaTimerArgs& args) {
  return runCommon(command, QyrDIF::AtaOp::Standby,
                   [&](CAta& t, const AtaCommandRecord& r) { return t.standby(r, args.timer); });
}
std::uint8_t CRwAta::AtaIdleImmediate(RwCommand& command, const NoArgs&) {
  return runCommon(command, QyrDIF::AtaOp::IdleImmediate,
                   [](CAta& t, const AtaCommandRecord& r) { return t.idleImmediate(r); });
}
std::uint8_t CRwAta::AtaIdle(RwCommand& command, const AtaTimerArgs& args) {
  return runCommon(command, QyrDIF::AtaOp::Idle,
                   [&](CAta& t, const AtaCommandRecord& r) { return t.idle(r, args.timer); });
}
std::uint8_t CRwAta::AtaCheckPowerMode(RwCommand& command, const NoArgs&) {
  return runCommon(command, QyrDIF::AtaOp::CheckPowerMode,
                   [](CAta& t, const AtaCommandRecord& r) { return t.checkPowerMode(r); });
}
// The LBA registers are passed high, mid, low. Swapped arguments would still compile but land in
// the wrong registers.
std::uint8_t CRwAta::AtaSetFeatures(RwCommand& command, const AtaRegisterArgs& args) {
  return runCommon(command, QyrDIF::AtaOp::SetFeatures, [&](CAta& t, const AtaCommandRecord& r) {
    return t.setFeatures(r, args.features, args.sectorCount, args.lbaHigh, args.lbaMid, args.lbaLow);
  });
}
std::uint8_t CRwAta::AtaSetMultipleMode(RwCommand& command, const AtaRegisterArgs& args) {
  return runCommon(command, QyrDIF::AtaOp::SetMultipleMode,
                   [&](CAta& t, const AtaCommandRecord& r) { return t.setMultipleMode(r, args.sectorCount); });
}
std::uint8_t CRwAta::AtaFlushCache(RwCommand& command, const NoArgs&) {
  return runCommon(command, QyrDIF::AtaOp::FlushCache,
                   [](CAta& t, const AtaCommandRecord& r) { return t.flushCache(r); });
}
std::uint8_t CRwAta::AtaFlushCacheExt(RwCommand& command, const NoArgs&) {
  return runCommon(command, QyrDIF::AtaOp::FlushCacheExt,
                   [](CAta& t, const AtaCommandRecord& r) { return t.flushCacheExt(r); });
}
// Only features, sector count and LBA low are taken from the arguments; lbaMid and lbaHigh are not
// forwarded.
std::uint8_t CRwAta::AtaSmart(RwCommand& command, const AtaRegisterArgs& args) {
  return runCommon(command, QyrDIF::AtaOp::SmartCommand, [&](CAta& t, const AtaCommandRecord& r) {
    return t.smartCommand(r, args.features, args.sectorCount, args.lbaLow);
  });
}

// Virtual, so a derived carrier can replace it. noRetry is not looked at, as with AtaWriteLong().
std::uint8_t CRwAta::executeTaskFile(RwCommand& command, const AtaLbaArgs& args) {
  return runBlocks(command, args, QyrDIF::AtaOp::WriteLongWithFeature,
                   [](CAta& t, const AtaBlockRecord& r) { return t.writeLongWithFeature(r); });
}

// ---- buffer commands, firmware and packets ------------------------------------------------------

std::uint8_t CRwAta::ReadBufferCmd(RwCommand& command, const BufferArgs& args) {
  // The ATA command moves one whole 512-byte block and has no registers for a buffer number or
  // offset, so any other request is refused before sending. args.Length is only checked; the
  // record's size comes from the command's transferLength.
  if (args.Mode != 2 || args.BufferID != 0 || args.BufferOffset != 0 || args.Length != 512)
    return RW_STATUS_INVALID_PARAMETER;
  return runCommon(command, QyrDIF::AtaOp::ReadBuffer,
                   [](CAta& t, const AtaCommandRecord& r) { return t.readBuffer(r); });
}

std::uint8_t CRwAta::WriteBufferCmd(RwCommand& command, const BufferArgs& args) {
  // Offset and length are checked for buffer 0 only, and none of the buffer arguments is passed to
  // the target.
  if (args.Mode == 2 && (args.BufferID != 0 || (args.BufferOffset == 0 && args.Length == 512)))
    return runCommon(command, QyrDIF::AtaOp::WriteBuffer,
                     [](CAta& t, const AtaCommandRecord& r) { return t.writeBuffer(r); });
  if (args.Mode == 5) {
    // Length is used directly as the count, so 8 gives a count of 8; DownloadFirmware() instead
    // derives its count from a byte length.
    const auto count = static_cast<std::uint16_t>(args.Length);
    return runCommon(command, QyrDIF::AtaOp::DownloadMicrocode,
                     [&](CAta& t, const AtaCommandRecord& r) { return t.downloadMicrocode(r, 7, count); });
  }
  return RW_STATUS_INVALID_PARAMETER;
}

// An image of 700 bytes with 512-byte blocks becomes 1024 bytes and a count of 2. The division is
// sound because padPacket() has already refused a block size of 0.
std::uint8_t CRwAta::DownloadFirmware(RwCommand& command, const BufferArgs& args) {
  std::uint32_t padded = 0;
  if (!padPacket(command, args.Length, padded)) return RW_STATUS_VORM_SEND_INIT_ERROR;
  // The count register takes 65535 blocks at most: a larger image is refused, never cut.
  const std::uint32_t blocks = padded / blockSize();
  if (blocks > 0xFFFF) return RW_STATUS_INVALID_PARAMETER;
  // Set only after the checks, so a refused image leaves the length unchanged, and before
  // runCommon(), which copies it into the record.
  command.transferLength = padded;
  return runCommon(command, QyrDIF::AtaOp::DownloadMicrocode, [&](CAta& t, const AtaCommandRecord& r) {
    return t.downloadMicrocode(r, args.Mode, static_cast<std::uint16_t>(blocks));
  });
}

// The padded length replaces transferLength, so the drive gets whole blocks: a packet of 100 bytes
// goes out as 512, the last 412 of them zero.
std::uint8_t CRwAta::SendPacket(RwCommand& command, const PacketTransferArgs& args) {
  std::uint32_t padded = 0;
  if (!padPacket(command, args.byteCount, padded)) return RW_STATUS_VORM_SEND_INIT_ERROR;
  command.transferLength = padded;
  return run(
      command, AtaCommandRecord{}, QyrDIF::AtaOp::WriteLogExt,
      [](CAta& t, const AtaCommandRecord& r) { return t.sendVtrpPacket(r); }, false);
}

// Padding is needed for reading too, because the drive returns whole blocks. The zeros are written
// behind byteCount before the transfer, and the incoming data may then overwrite them.
std::uint8_t CRwAta::RetrievePacket(RwCommand& command, const PacketTransferArgs& args) {
  std::uint32_t padded = 0;
  if (!padPacket(command, args.byteCount, padded)) return RW_STATUS_VORM_SEND_INIT_ERROR;
  command.transferLength = padded;
  return run(
      command, AtaCommandRecord{}, QyrDIF::AtaOp::ReadLogExt,
      [](CAta& t, const AtaCommandRecord& r) { return t.receiveVtrpPacket(r); }, false);
}
