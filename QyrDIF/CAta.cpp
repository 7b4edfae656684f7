/*
 * Turns ATA commands into register blocks, has them executed and translates the drive's answer
 * into result codes. A command method takes its row from ataOperation, build fills a request from
 * that row, the method adds its own arguments, and run executes it and, where the row has a mask,
 * decodes the returned registers. Requests work on a copy of the caller's record, so transfer
 * counts go back through the record's outcome pointer. identify fills the object's fields for
 * identity, capacity, block size and transfer modes, and setTransferMode keeps the mode fields in
 * step afterwards.
 */
#include "QyrDIF/CAta.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "platform/VendorSettings.h"

namespace QyrDIF {

namespace {

// The limits are exclusive: with 28 bits the last address that place accepts is 0x0FFFFFFF, and
// 0x10000000 is refused.
constexpr std::uint64_t k28BitLimit = std::uint64_t{1} << 28;
constexpr std::uint64_t k36BitLimit = std::uint64_t{1} << 36;
constexpr std::uint64_t k48BitLimit = std::uint64_t{1} << 48;

// Low byte first: bytes 0x34, 0x12 at index 0 give 0x1234. The index counts words, not bytes, and
// is not checked, so data must hold at least 2 * index + 2 bytes.
std::uint16_t word(std::span<const std::uint8_t> data, std::size_t index) {
  return static_cast<std::uint16_t>(data[2 * index] | data[2 * index + 1] << 8);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n'; }

// Searches from both ends for a character that is not blank. In a text that is empty or all
// blanks, first stops at the end and last at the beginning, so first < last is false and an empty
// string comes back instead of an inverted range.
std::string trimmed(std::string text) {
  const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  return first < last ? std::string(first, last) : std::string();
}

// The bytes of `words` 16-bit words from `first`, each word's two bytes exchanged.
std::string swappedString(std::span<const std::uint8_t> data, std::size_t first, std::size_t words) {
  // ATA packs the first character of each pair into the high byte of a word, while the words here
  // lie low byte first. Taking byte 2i + 1 before byte 2i restores the reading order: stored bytes
  // B, A become AB.
  std::string text;
  for (std::size_t i = first; i < first + words; ++i) {
    text.push_back(static_cast<char>(data[2 * i + 1]));
    text.push_back(static_cast<char>(data[2 * i]));
  }
  // The texts are C strings on every path that shows them: a NUL ends one.
  text.resize(std::min(text.size(), text.find('\0')));
  return trimmed(std::move(text));
}

// Each threshold is the longest cycle time accepted for its mode, tested from the fastest mode
// down: 120 ns gives 4, 121 ns gives 3, and 400 ns falls through to 0.
std::uint32_t pioModeOfCycleTime(std::uint16_t nanoseconds) {
  if (nanoseconds <= 120) return 4;
  if (nanoseconds <= 180) return 3;
  if (nanoseconds <= 240) return 2;
  if (nanoseconds <= 383) return 1;
  return 0;
}

// The mode whose bit alone is set (0 for bit 0), else `none`.
std::uint32_t selectedMode(std::uint8_t bits, std::uint32_t modes, std::uint32_t none) {
  // Equality, not a bit test, is what rejects a byte with several bits set: with three modes 0x04
  // gives 2, while 0x06 and 0x00 both end in the fallback value.
  for (std::uint32_t mode = 0; mode < modes; ++mode)
    if (bits == (1u << mode)) return mode;
  return none;
}

// The highest mode whose bit is set, else `none`.
std::uint32_t highestMode(std::uint8_t bits, std::uint32_t modes, std::uint32_t none) {
  // The counter runs one above the candidate because an unsigned value cannot drop below 0 to end
  // the loop. With seven modes, 0x3F fails against 0x40, passes against 0x20 and yields 5.
  for (std::uint32_t mode = modes; mode > 0; --mode)
    if (bits >= (1u << (mode - 1))) return mode - 1;
  return none;
}

}  // namespace

CAta::~CAta() = default;

std::uint32_t CAta::getOutstandingCount() const { return transport() != nullptr ? transport()->outstandingCount() : 0; }

// ---- checks and decoding -----------------------------------------------------------

std::uint32_t CAta::validateRequest(const AtaRequest& request) {
  const AtaCommandRecord& record = request.record;
  if (request.size != kAtaRequestSize) return ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE;
  const std::uint32_t direction = request.direction;
  // A direction the checks do not know would slip past the write protection.
  if (direction != ATA_NODATA && direction != ATA_DATAIN && direction != ATA_DATAOUT)
    return ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH;
  // Data and direction must agree both ways: a record with data under ATA_NODATA is refused just
  // as one without data under ATA_DATAIN. After that, input needs a buffer to receive into and
  // output needs bytes to send.
  if (record.hasData() != (direction != ATA_NODATA)) return ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH;
  if (direction == ATA_DATAIN && record.bufferSize == 0) return ATA_ERROR_INCONSISTENT_DATA_LEN;
  if (direction == ATA_DATAOUT && record.transferLength == 0) return ATA_ERROR_INCONSISTENT_DATA_LEN;
  if (record.transferLength > record.bufferSize) return ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION;
  // The claimed size is no larger than the buffer really is.
  if (record.hasData() && record.bufferSize > record.dataBuffer.size())
    return ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION;
  // A null block means the caller gave none, which is allowed. A block that is given must hold
  // ATA_TASK_FILE_BYTES: run copies that many bytes out of the returned one, and decodeStatus
  // leaves a shorter one undecoded.
  const auto shortBlock = [](std::span<const std::uint8_t> block) {
    return block.data() != nullptr && block.size() < ATA_TASK_FILE_BYTES;
  };
  if (shortBlock(record.sentTaskFile) || shortBlock(record.returnedTaskFile)) return ATA_ERROR_INVALID_PARAMETER;
  return ATA_NO_ERROR;
}

// Lists what may pass and refuses the rest, so an opcode unknown here stays blocked under write
// protection until it is added. The direction plays no part: 0xF2 sends a password block and still
// passes. For 0xB0 and 0xB1 the opcode is not enough, because reading and changing subcommands
// share it; there the features register decides.
bool CAta::allowedWhileProtected(const AtaRequest& request) {
  const std::uint8_t command = request.registers[ATA_REG_COMMAND];
  const std::uint8_t features = request.registers[ATA_REG_FEATURES];
  switch (command) {
    case 0x00:  // NOP
    case 0x10:  // RECALIBRATE
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:  // READ SECTORS, LONG, EXT, DMA EXT
    case 0x27:  // READ NATIVE MAX ADDRESS EXT
    case 0x29:  // READ MULTIPLE EXT
    case 0x2F:  // READ LOG EXT
    case 0x40: case 0x41: case 0x42:  // READ VERIFY SECTORS (EXT)
    case 0x47:  // READ LOG DMA EXT
    case 0x5C: case 0x5D:  // TRUSTED RECEIVE (DMA)
    case 0x60:  // READ FPDMA QUEUED
    case 0x70:  // SEEK
    case 0xA1:  // IDENTIFY PACKET DEVICE
    case 0xC4:  // READ MULTIPLE
    case 0xC8: case 0xC9:  // READ DMA
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5:  // power modes, READ BUFFER
    case 0xE7: case 0xEA:  // FLUSH CACHE (EXT)
    case 0xEC:  // IDENTIFY DEVICE
    case 0xF2:  // SECURITY UNLOCK
    case 0xF5:  // SECURITY FREEZE LOCK
    case 0xF8:  // READ NATIVE MAX ADDRESS
      return true;
    case 0xB0:  // SMART: READ DATA, READ THRESHOLDS, EXECUTE OFF-LINE, READ LOG, RETURN STATUS
      // With 0xB0, features 0xD5 (READ LOG) passes, while 0xD6 (WRITE LOG) is refused.
      return features == 0xD0 || features == 0xD1 || features == 0xD4 || features == 0xD5 || features == 0xDA;
    case 0xB1:  // DEVICE CONFIGURATION IDENTIFY
      return features == 0xC2;
    default:
      return false;
  }
}

// Validation comes first, so a malformed request reports its own error even under write
// protection, and the opcode list is asked only about requests that are consistent in themselves.
std::uint32_t CAta::checkRequest(const AtaRequest& request) const {
  if (const std::uint32_t checked = validateRequest(request); checked != ATA_NO_ERROR) return checked;
  if (!writesPermitted() && !allowedWhileProtected(request)) return ATA_ERROR_WRITE_PROTECTED;
  return ATA_NO_ERROR;
}

// Several bits may be set at once and the first matching test names the code, so 0x44 gives
// ATA_ABORTED_COMMAND although 0x40 is set too. Bit 0x01 is not tested: alone, or with no bit set,
// the answer is ATA_NO_ERROR, and decodeStatus has to supply a code of its own.
std::uint32_t CAta::errorToCode(std::uint8_t error, std::uint32_t direction) {
  if (error & 0x04) return ATA_ABORTED_COMMAND;
  if (error & 0x20) return ATA_MEDIA_CHANGED;
  // Bit 0x40 means write protected on output and uncorrectable data otherwise, hence the need for
  // a direction. With a direction other than these three, bits 0x40, 0x08 and 0x02 are skipped and
  // only 0x10 and 0x80 are still looked at.
  if (direction == ATA_NODATA || direction == ATA_DATAIN || direction == ATA_DATAOUT) {
    if (error & 0x40) return direction == ATA_DATAOUT ? ATA_ERROR_WRITE_PROTECTED : ATA_UNCORRECTABLE_DATA;
    if (error & 0x08) return ATA_MEDIA_CHANGE_REQUESTED;
    if (error & 0x02) return ATA_NO_MEDIA;
  }
  if (error & 0x10) return ATA_ID_NOT_FOUND;
  if (error & 0x80) return ATA_INTERFACE_CRC_ERROR;
  return ATA_NO_ERROR;
}

// A failure in result is passed through unchanged; the registers are read only after ATA_NO_ERROR
// and when a full block is there. Decoding a failure twice therefore does no harm. As an example,
// status 0x50 gives ATA_NO_ERROR, and status 0x51 with error 0x40 on input gives
// ATA_UNCORRECTABLE_DATA.
std::uint32_t CAta::decodeStatus(std::uint32_t result, std::span<const std::uint8_t> returned, std::uint8_t mask,
                                 std::uint32_t direction) {
  if (result != ATA_NO_ERROR || returned.size() < ATA_TASK_FILE_BYTES) return result;
  const std::uint8_t status = returned[ATA_REG_STATUS];
  // The mask removes error bits that are not to be interpreted for this command. If nothing is
  // left that errorToCode knows, ATA_ABORTED_COMMAND is used, so a set error bit does not come out
  // as success.
  if (status & 0x01) {
    const std::uint32_t code = errorToCode(static_cast<std::uint8_t>(returned[ATA_REG_ERROR] & mask), direction);
    return code != ATA_NO_ERROR ? code : ATA_ABORTED_COMMAND;
  }
  // Busy is tested ahead of the bits below because ATA gives them no meaning while it is set. A
  // drive that is ready but still has 0x08 set wants to move more data, so 0x58 gives
  // ATA_DRQ_PENDING, not success.
  if (status & 0x80) return ATA_DEVICE_BUSY;
  if (!(status & 0x40)) return ATA_DEVICE_NOT_READY;
  if (status & 0x20) return ATA_DEVICE_FAULT;
  if (status & 0x08) return ATA_DRQ_PENDING;
  return ATA_NO_ERROR;
}

namespace {

// The request's returned registers for the scope: the caller's block, or one of our
// own when the caller names none, so that the drive's status is decoded either way.
// A block the caller named but made too short is refused by the validation.
class ReturnedRegisters {
 public:
  // named_ is settled before the block is put in, because afterwards a borrowed block and the
  // caller's own look alike, and the destructor must remove only the borrowed one.
  explicit ReturnedRegisters(AtaRequest& request)
      : request_(request), named_(request.record.returnedTaskFile.data() != nullptr) {
    if (!named_) request_.record.returnedTaskFile = own_;
  }
  // own_ ends with this object, so the request must not keep a span to it. Whoever needs the
  // registers has to read them before the scope closes.
  ~ReturnedRegisters() {
    if (!named_) request_.record.returnedTaskFile = {};
  }
  // With a copy around, the first destructor to run would take the block away from a request that
  // is still in use.
  ReturnedRegisters(const ReturnedRegisters&) = delete;
  ReturnedRegisters& operator=(const ReturnedRegisters&) = delete;

 private:
  AtaRequest& request_;
  bool named_;
  AtaRegisters own_{};
};

}  // namespace

// For a request that is already complete: unlike run, it fills no outcome and counts nothing. The
// mask 0xFE drops bit 0 of the error register and keeps the other seven.
std::uint32_t CAta::executeAndDecode(AtaRequest& request) {
  const ReturnedRegisters returned(request);
  return decodeStatus(execute(request), request.record.returnedTaskFile, 0xFE, request.direction);
}

// ---- building and running ----------------------------------------------------------

AtaRequest CAta::build(const AtaOperation& row, const AtaCommandRecord& record, std::uint8_t opcode) const {
  AtaRequest request;
  request.size = kAtaRequestSize;
  request.direction = row.direction;
  request.protocol = row.protocol;
  request.tfrType = row.form == 48 ? TFR48 : TFR28;
  request.record = record;
  request.record.bytesTransferred = 0;
  request.record.elapsedTicks = 0;
  AtaRegisters& registers = request.registers;
  registers[ATA_REG_COMMAND] = row.opcode == kAtaByArgument ? opcode : row.opcode;
  registers[ATA_REG_FEATURES] = row.features;
  registers[ATA_REG_DEVICE] = row.device;
  if (row.count == AtaCount::One) registers[ATA_REG_COUNT] = 1;
  // SMART commands carry this fixed signature in the two LBA registers. smartReturnStatus compares
  // the same pair with what the drive sends back.
  if (row.smart) {
    registers[ATA_REG_LBA_MID] = 0x4F;
    registers[ATA_REG_LBA_HIGH] = 0xC2;
  }
  return request;
}

// Refuses an address or count that does not fit instead of cutting it. The largest count is sent
// as 0, as ATA expects: 256 blocks in the 28-bit form give COUNT 0, and 65536 in the 48-bit form
// give 0 in both COUNT and COUNT_EXT. It needs a request from build, whose register form it uses,
// and on an error the callers return without executing anything.
std::uint32_t CAta::place(const AtaOperation& row, AtaRequest& request, std::uint64_t lba, std::uint32_t blocks) {
  const bool wide = row.form == 48;
  const std::uint64_t lbaLimit = wide ? k48BitLimit : row.address == AtaAddress::Block36 ? k36BitLimit : k28BitLimit;
  if (lba >= lbaLimit) return ATA_ERROR_INVALID_PARAMETER;
  if (row.count == AtaCount::Blocks && blocks > (wide ? 65536u : 256u)) return ATA_ERROR_INVALID_PARAMETER;
  // The task file is attached to the request's own registers, so the address lands there directly.
  // The form is set before the address because 28-bit and 48-bit commands lay out the same LBA
  // differently.
  AtaTaskFile taskFile;
  taskFile.attach(request.registers);
  taskFile.setTfrType(request.tfrType);
  taskFile.setLba(lba);
  // The 28-bit registers have no room for address bits 28 to 35, so these travel in the features
  // register and replace the row's value there: LBA 0x123456789 puts 0x12 into it.
  if (row.address == AtaAddress::Block36) request.registers[ATA_REG_FEATURES] = static_cast<std::uint8_t>(lba >> 28);
  if (row.count == AtaCount::Blocks) {
    request.registers[ATA_REG_COUNT] = static_cast<std::uint8_t>(blocks);
    if (wide) request.registers[ATA_REG_COUNT_EXT] = static_cast<std::uint8_t>(blocks >> 8);
  }
  return ATA_NO_ERROR;
}

// Returns the plain result of execute for a row whose mask is 0. The local registers object must
// outlive both the copy into returned and the decoding, since the request's span points into it
// when the caller gave no block.
std::uint32_t CAta::run(const AtaOperation& row, AtaRequest& request, AtaRegisters* returned) {
  const ReturnedRegisters registers(request);
  std::uint32_t result = execute(request);
  // The caller's record is const and was copied by build, so this pointer is the way back for the
  // counts. It is filled after a failure too.
  if (AtaOutcome* outcome = request.record.outcome; outcome != nullptr) {
    outcome->direction = request.direction;
    outcome->bytesTransferred = request.record.bytesTransferred;
    outcome->elapsedTicks = request.record.elapsedTicks;
  }
  // Counted whatever the result.
  if (row.counting == AtaCounting::Read) countRead(request.record.transferLength);
  if (row.counting == AtaCounting::Written) countWritten(request.record.transferLength);
  if (returned != nullptr && request.record.hasReturnedTaskFile())
    std::copy_n(request.record.returnedTaskFile.begin(), ATA_TASK_FILE_BYTES, returned->begin());
  if (row.mask != 0) {
    // A row can have its error bits read as for a fixed direction. With kAtaByArgument the
    // request's own direction is used, including one that dcoCommand, pioDataCommand or logExt set
    // after build.
    const std::uint32_t direction = row.decodeDirection == kAtaByArgument ? request.direction : row.decodeDirection;
    result = decodeStatus(result, request.record.returnedTaskFile, row.mask, direction);
  }
  return result;
}

// For commands whose registers come from the row alone, apart from an opcode that some rows take
// from the argument.
std::uint32_t CAta::simple(AtaOp op, const AtaCommandRecord& record, std::uint8_t opcode) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, opcode);
  return run(row, request);
}

std::uint32_t CAta::blocks(AtaOp op, const AtaBlockRecord& record, bool retry, std::uint8_t opcode) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, opcode);
  // ATA gives the variant without retries the next opcode, so READ SECTORS 0x20 becomes 0x21. A
  // row without such a pair ignores retry.
  if (row.retryForm && !retry) ++request.registers[ATA_REG_COMMAND];
  if (const std::uint32_t placed = place(row, request, record.lba, record.blockCount); placed != ATA_NO_ERROR)
    return placed;
  return run(row, request);
}

// The count of 0 handed to place is a filler: a row that does not count in blocks keeps in COUNT
// what build put there.
std::uint32_t CAta::lbaCommand(AtaOp op, const AtaLbaRecord& record, std::uint8_t opcode) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, opcode);
  if (const std::uint32_t placed = place(row, request, record.lba, 0); placed != ATA_NO_ERROR) return placed;
  return run(row, request);
}

// COUNT is written after build, so the argument replaces a fixed 1 from the row. It holds whatever
// the command expects there, such as a timer for standby or the sectors per block for
// setMultipleMode.
std::uint32_t CAta::withCount(AtaOp op, const AtaCommandRecord& record, std::uint8_t count, std::uint8_t opcode) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, opcode);
  request.registers[ATA_REG_COUNT] = count;
  return run(row, request);
}

// ---- the generic builders -------------------------------------------------------------

std::uint32_t CAta::nonData28(const AtaCommandRecord& record, std::uint8_t opcode) {
  return simple(AtaOp::NonData28, record, opcode);
}
std::uint32_t CAta::nonData48(const AtaCommandRecord& record, std::uint8_t opcode) {
  return simple(AtaOp::NonData48, record, opcode);
}
// The generic block builders fix retry at true, because false could make blocks raise the caller's
// opcode by one.
std::uint32_t CAta::pioDataIn28(const AtaBlockRecord& record, std::uint8_t opcode) {
  return blocks(AtaOp::PioDataIn28, record, true, opcode);
}
std::uint32_t CAta::pioDataIn48(const AtaBlockRecord& record, std::uint8_t opcode) {
  return blocks(AtaOp::PioDataIn48, record, true, opcode);
}
std::uint32_t CAta::pioDataOut28(const AtaBlockRecord& record, std::uint8_t opcode) {
  return blocks(AtaOp::PioDataOut28, record, true, opcode);
}
std::uint32_t CAta::pioDataOut48(const AtaBlockRecord& record, std::uint8_t opcode) {
  return blocks(AtaOp::PioDataOut48, record, true, opcode);
}

std::uint32_t CAta::dcoCommand(const AtaCommandRecord& record, std::uint8_t subcommand) {
  const AtaOperation& row = ataOperation(AtaOp::DcoCommand);
  AtaRequest request = build(row, record, 0);
  request.registers[ATA_REG_FEATURES] = subcommand;
  // One opcode covers transfers both ways, so the direction follows the subcommand: 0xC2
  // (IDENTIFY) reads a block, 0xC3 (SET) sends one, and others carry no data. It has to be right
  // before run, as validateRequest refuses a record whose data does not match it.
  request.direction = subcommand == 0xC2 ? ATA_DATAIN : subcommand == 0xC3 ? ATA_DATAOUT : ATA_NODATA;
  return run(row, request);
}

std::uint32_t CAta::pioDataCommand(const AtaCommandRecord& record, std::uint8_t opcode) {
  const AtaOperation& row = ataOperation(AtaOp::PioDataCommand);
  AtaRequest request = build(row, record, opcode);
  // 0xE4 and 0xEC read a block; 0xE8 and the security opcodes 0xF1, 0xF2, 0xF4 and 0xF6 send one.
  // An opcode not named here counts as carrying no data, so supporting another data command means
  // extending this switch.
  switch (opcode) {
    case 0xE4: case 0xEC: request.direction = ATA_DATAIN; break;
    case 0xE8: case 0xF1: case 0xF2: case 0xF4: case 0xF6: request.direction = ATA_DATAOUT; break;
    default: request.direction = ATA_NODATA; break;
  }
  return run(row, request);
}

std::uint32_t CAta::nonDataLba28(const AtaLbaRecord& record, std::uint8_t opcode) {
  return lbaCommand(AtaOp::NonDataLba28, record, opcode);
}
std::uint32_t CAta::nonDataLba48(const AtaLbaRecord& record, std::uint8_t opcode) {
  return lbaCommand(AtaOp::NonDataLba48, record, opcode);
}
std::uint32_t CAta::nonDataCount(const AtaCommandRecord& record, std::uint8_t count, std::uint8_t opcode) {
  return withCount(AtaOp::NonDataCount, record, count, opcode);
}

// ---- data transfers --------------------------------------------------------------------

std::uint32_t CAta::readDma(const AtaBlockRecord& record, bool retry) { return blocks(AtaOp::ReadDma, record, retry); }
std::uint32_t CAta::readDmaExt(const AtaBlockRecord& record) { return blocks(AtaOp::ReadDmaExt, record, true); }
std::uint32_t CAta::writeDma(const AtaBlockRecord& record, bool retry) { return blocks(AtaOp::WriteDma, record, retry); }
std::uint32_t CAta::writeDmaExt(const AtaBlockRecord& record) { return blocks(AtaOp::WriteDmaExt, record, true); }
std::uint32_t CAta::readSectors(const AtaBlockRecord& record, bool retry) {
  return blocks(AtaOp::ReadSectors, record, retry);
}
std::uint32_t CAta::readSectorsExt(const AtaBlockRecord& record) { return blocks(AtaOp::ReadSectorsExt, record, true); }
std::uint32_t CAta::writeSectors(const AtaBlockRecord& record, bool retry) {
  return blocks(AtaOp::WriteSectors, record, retry);
}
std::uint32_t CAta::writeSectorsExt(const AtaBlockRecord& record) {
  return blocks(AtaOp::WriteSectorsExt, record, true);
}
std::uint32_t CAta::readMultiple(const AtaBlockRecord& record) { return blocks(AtaOp::ReadMultiple, record, true); }
std::uint32_t CAta::readMultipleExt(const AtaBlockRecord& record) {
  return blocks(AtaOp::ReadMultipleExt, record, true);
}
std::uint32_t CAta::writeMultiple(const AtaBlockRecord& record) { return blocks(AtaOp::WriteMultiple, record, true); }
std::uint32_t CAta::writeMultipleExt(const AtaBlockRecord& record) {
  return blocks(AtaOp::WriteMultipleExt, record, true);
}
std::uint32_t CAta::readLong(const AtaBlockRecord& record, bool retry) { return blocks(AtaOp::ReadLong, record, retry); }
std::uint32_t CAta::writeLong(const AtaBlockRecord& record) { return blocks(AtaOp::WriteLong, record, true); }
std::uint32_t CAta::readLongWithFeature(const AtaBlockRecord& record, bool retry) {
  return blocks(AtaOp::ReadLongWithFeature, record, retry);
}
std::uint32_t CAta::writeLongWithFeature(const AtaBlockRecord& record) {
  return blocks(AtaOp::WriteLongWithFeature, record, true);
}
std::uint32_t CAta::readVerify(const AtaBlockRecord& record, bool retry) {
  return blocks(AtaOp::ReadVerify, record, retry);
}
std::uint32_t CAta::readVerifyExt(const AtaBlockRecord& record) { return blocks(AtaOp::ReadVerifyExt, record, true); }

// ---- non-data commands --------------------------------------------------------------------

std::uint32_t CAta::deviceReset(const AtaCommandRecord& record, std::uint32_t& verdict) {
  const AtaOperation& row = ataOperation(AtaOp::DeviceReset);
  AtaRequest request = build(row, record, 0);
  AtaRegisters returned{};
  const std::uint32_t result = run(row, request, &returned);
  const std::uint8_t code = returned[ATA_REG_ERROR];
  // Single codes are tested before the ranges that contain them, since 0x01 lies below 0x80 and
  // 0x81 lies between 0x80 and 0x8F. So 0x81 gives 3, 0x85 gives 1, 0x02 gives 2 and 0x90 gives 5.
  if (code == 0x01)
    verdict = 0;
  else if (code == 0x81)
    verdict = 3;
  else if (code >= 0x80 && code <= 0x8F)
    verdict = 1;
  else if (code < 0x80)
    verdict = 2;
  else
    verdict = 5;
  return result;
}

std::uint32_t CAta::nop(const AtaCommandRecord& record, std::uint8_t subcommand) {
  const AtaOperation& row = ataOperation(AtaOp::Nop);
  AtaRequest request = build(row, record, 0);
  // Written after build, which starts a fresh request and fills this register from the row.
  request.registers[ATA_REG_FEATURES] = subcommand;
  return run(row, request);
}

std::uint32_t CAta::recalibrate(const AtaCommandRecord& record) { return simple(AtaOp::Recalibrate, record); }
std::uint32_t CAta::seek(const AtaLbaRecord& record) { return lbaCommand(AtaOp::Seek, record); }
std::uint32_t CAta::setMax(const AtaLbaRecord& record) { return lbaCommand(AtaOp::SetMax, record); }
std::uint32_t CAta::setMaxExt(const AtaLbaRecord& record) { return lbaCommand(AtaOp::SetMaxExt, record); }
// The timer goes into COUNT unconverted. ATA reads it as a coded period, not as seconds: values 1
// to 240 are steps of five seconds, so 12 means one minute.
std::uint32_t CAta::standby(const AtaCommandRecord& record, std::uint8_t timer) {
  return withCount(AtaOp::Standby, record, timer);
}
std::uint32_t CAta::standbyImmediate(const AtaCommandRecord& record) { return simple(AtaOp::StandbyImmediate, record); }
std::uint32_t CAta::idle(const AtaCommandRecord& record, std::uint8_t timer) {
  return withCount(AtaOp::Idle, record, timer);
}
std::uint32_t CAta::idleImmediate(const AtaCommandRecord& record) { return simple(AtaOp::IdleImmediate, record); }
std::uint32_t CAta::sleep(const AtaCommandRecord& record) { return simple(AtaOp::Sleep, record); }

// The arguments go into the registers unchecked because their meaning depends on the subcommand.
// setTransferMode, for one, uses 0x03 with the coded mode in count and zeros in the rest.
std::uint32_t CAta::setFeatures(const AtaCommandRecord& record, std::uint8_t subcommand, std::uint8_t count,
                                std::uint8_t lbaHigh, std::uint8_t lbaMid, std::uint8_t lbaLow) {
  const AtaOperation& row = ataOperation(AtaOp::SetFeatures);
  AtaRequest request = build(row, record, 0);
  request.registers[ATA_REG_FEATURES] = subcommand;
  request.registers[ATA_REG_COUNT] = count;
  request.registers[ATA_REG_LBA_HIGH] = lbaHigh;
  request.registers[ATA_REG_LBA_MID] = lbaMid;
  request.registers[ATA_REG_LBA_LOW] = lbaLow;
  return run(row, request);
}

std::uint32_t CAta::dcoRestore(const AtaCommandRecord& record) { return simple(AtaOp::DcoRestore, record); }
std::uint32_t CAta::dcoFreezeLock(const AtaCommandRecord& record) { return simple(AtaOp::DcoFreezeLock, record); }
std::uint32_t CAta::dcoIdentify(const AtaCommandRecord& record) { return simple(AtaOp::DcoIdentify, record); }
std::uint32_t CAta::dcoSet(const AtaCommandRecord& record) { return simple(AtaOp::DcoSet, record); }
std::uint32_t CAta::setMultipleMode(const AtaCommandRecord& record, std::uint8_t count) {
  return withCount(AtaOp::SetMultipleMode, record, count);
}
std::uint32_t CAta::checkPowerMode(const AtaCommandRecord& record) { return simple(AtaOp::CheckPowerMode, record); }
std::uint32_t CAta::readNativeMax(const AtaCommandRecord& record) { return simple(AtaOp::ReadNativeMax, record); }
std::uint32_t CAta::readNativeMaxExt(const AtaCommandRecord& record) { return simple(AtaOp::ReadNativeMaxExt, record); }
std::uint32_t CAta::executeDiagnostic(const AtaCommandRecord& record) {
  return simple(AtaOp::ExecuteDiagnostic, record);
}
std::uint32_t CAta::flushCache(const AtaCommandRecord& record) { return simple(AtaOp::FlushCache, record); }
std::uint32_t CAta::flushCacheExt(const AtaCommandRecord& record) { return simple(AtaOp::FlushCacheExt, record); }

// ---- one block and identification ------------------------------------------------------

std::uint32_t CAta::vendorCommand(const AtaCommandRecord& record) { return simple(AtaOp::VendorCommand, record); }
std::uint32_t CAta::identifyDevice(const AtaCommandRecord& record) { return simple(AtaOp::IdentifyDevice, record); }

// Depends on three configured signature bytes. Without them the call ends before a request is
// built, and identify then simply has no vendor text.
std::uint32_t CAta::vendorIdentify(const AtaCommandRecord& record, std::uint8_t feature) {
  const auto signature = platform::vendorSettings().ataVendorSignature;
  if (!signature) return ATA_ERROR_INVALID_PARAMETER;
  const AtaOperation& row = ataOperation(AtaOp::VendorIdentify);
  AtaRequest request = build(row, record, 0);
  request.registers[ATA_REG_FEATURES] = feature;
  request.registers[ATA_REG_LBA_LOW] = (*signature)[0];
  request.registers[ATA_REG_LBA_MID] = (*signature)[1];
  request.registers[ATA_REG_LBA_HIGH] = (*signature)[2];
  return run(row, request);
}

std::uint32_t CAta::readBuffer(const AtaCommandRecord& record) { return simple(AtaOp::ReadBuffer, record); }
std::uint32_t CAta::writeBuffer(const AtaCommandRecord& record) { return simple(AtaOp::WriteBuffer, record); }
std::uint32_t CAta::securityEraseUnitRaw(const AtaCommandRecord& record) {
  return simple(AtaOp::SecurityEraseUnitRaw, record);
}
std::uint32_t CAta::securityUnlockRaw(const AtaCommandRecord& record) { return simple(AtaOp::SecurityUnlockRaw, record); }
std::uint32_t CAta::securitySetPasswordRaw(const AtaCommandRecord& record) {
  return simple(AtaOp::SecuritySetPasswordRaw, record);
}
std::uint32_t CAta::securityDisablePasswordRaw(const AtaCommandRecord& record) {
  return simple(AtaOp::SecurityDisablePasswordRaw, record);
}

// ---- security with a built block ---------------------------------------------------------

std::uint32_t CAta::securityBlock(AtaOp op, const AtaCommandRecord& record, std::uint16_t word0,
                                  std::span<const std::uint8_t> password, std::uint32_t length,
                                  std::uint16_t masterRevision) {
  // Never cut a password, never read past its buffer.
  if (length > kPasswordBytes || length > password.size()) return ATA_ERROR_INVALID_PARAMETER;
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, 0);
  request.record.transferLength = kIdentifyBytes;
  if (const std::uint32_t checked = validateRequest(request); checked != ATA_NO_ERROR) return checked;

  // Zeroed first, so a short password is padded with zero bytes and the unused rest is defined.
  // Between byte 2 and the revision at byte 34 there is room for 32 password bytes.
  std::array<std::uint8_t, kIdentifyBytes> block{};
  block[0] = static_cast<std::uint8_t>(word0);
  block[1] = static_cast<std::uint8_t>(word0 >> 8);
  std::copy_n(password.begin(), length, block.begin() + 2);
  block[34] = static_cast<std::uint8_t>(masterRevision);
  block[35] = static_cast<std::uint8_t>(masterRevision >> 8);
  request.record.dataBuffer = block;
  request.record.bufferSize = kIdentifyBytes;
  const std::uint32_t result = run(row, request);
  // Clears the password copy on the stack whatever the result. A plain memset could be dropped by
  // the compiler because the array is not read again; explicit_bzero is not. It must stay after
  // run, which sends from this block.
  explicit_bzero(block.data(), block.size());
  return result;
}

std::uint32_t CAta::securityDisablePassword(const AtaCommandRecord& record, std::uint8_t identifier,
                                            std::span<const std::uint8_t> password, std::uint32_t length) {
  return securityBlock(AtaOp::SecurityDisablePassword, record, identifier & 1u, password, length, 0);
}

std::uint32_t CAta::securityErasePrepare(const AtaCommandRecord& record) {
  return simple(AtaOp::SecurityErasePrepare, record);
}

std::uint32_t CAta::securityEraseUnit(const AtaCommandRecord& record, std::uint8_t identifier, bool enhanced,
                                      std::span<const std::uint8_t> password, std::uint32_t length) {
  // Bit 0 selects which password is meant and bit 1 asks for the enhanced erase: identifier 1 with
  // enhanced gives 3. The mask keeps a larger identifier from spilling into the erase bit.
  const auto word0 = static_cast<std::uint16_t>((identifier & 1u) | (enhanced ? 2u : 0u));
  return securityBlock(AtaOp::SecurityEraseUnit, record, word0, password, length, 0);
}

std::uint32_t CAta::securityFreezeLock(const AtaCommandRecord& record) {
  return simple(AtaOp::SecurityFreezeLock, record);
}

std::uint32_t CAta::securitySetPassword(const AtaCommandRecord& record, std::uint8_t identifier, std::uint8_t level,
                                        std::span<const std::uint8_t> password, std::uint32_t length,
                                        std::uint16_t masterRevision) {
  // The level sits in bit 8, which is the second byte of the block: identifier 1 with level 1
  // gives 0x0101. This is the one caller of securityBlock that passes on a master revision; the
  // others send 0.
  const auto word0 = static_cast<std::uint16_t>((identifier & 1u) | ((level & 1u) << 8));
  return securityBlock(AtaOp::SecuritySetPassword, record, word0, password, length, masterRevision);
}

std::uint32_t CAta::securityUnlock(const AtaCommandRecord& record, std::uint8_t identifier,
                                   std::span<const std::uint8_t> password, std::uint32_t length) {
  return securityBlock(AtaOp::SecurityUnlock, record, identifier & 1u, password, length, 0);
}

// ---- trusted computing ----------------------------------------------------------------------

std::uint32_t CAta::trusted(AtaOp op, const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, 0);
  if (const std::uint32_t checked = validateRequest(request); checked != ATA_NO_ERROR) return checked;
  const std::uint32_t count = record.transferLength / blockBytes();
  if (count > 0xFFFF) return ATA_ERROR_INVALID_PARAMETER;
  request.registers[ATA_REG_FEATURES] = protocol;
  request.registers[ATA_REG_COUNT] = static_cast<std::uint8_t>(count);
  request.registers[ATA_REG_LBA_LOW] = static_cast<std::uint8_t>(count >> 8);
  request.registers[ATA_REG_LBA_MID] = static_cast<std::uint8_t>(specific);
  request.registers[ATA_REG_LBA_HIGH] = static_cast<std::uint8_t>(specific >> 8);
  return run(row, request);
}

std::uint32_t CAta::trustedSend(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific) {
  return trusted(AtaOp::TrustedSend, record, protocol, specific);
}
std::uint32_t CAta::trustedReceive(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific) {
  return trusted(AtaOp::TrustedReceive, record, protocol, specific);
}
std::uint32_t CAta::trustedSendDma(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific) {
  return trusted(AtaOp::TrustedSendDma, record, protocol, specific);
}
std::uint32_t CAta::trustedReceiveDma(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific) {
  return trusted(AtaOp::TrustedReceiveDma, record, protocol, specific);
}

// ---- SMART and logs ------------------------------------------------------------------------

std::uint32_t CAta::smart(AtaOp op, const AtaCommandRecord& record, std::uint8_t count, std::uint8_t lbaLow,
                          AtaRegisters* returned) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, 0);
  // A row with a fixed count already has 1 in COUNT, and the argument must not overwrite it.
  if (row.count != AtaCount::One) request.registers[ATA_REG_COUNT] = count;
  request.registers[ATA_REG_LBA_LOW] = lbaLow;
  return run(row, request, returned);
}

std::uint32_t CAta::smartCommand(const AtaCommandRecord& record, std::uint8_t features, std::uint8_t count,
                                 std::uint8_t lbaLow) {
  const AtaOperation& row = ataOperation(AtaOp::SmartCommand);
  AtaRequest request = build(row, record, 0);
  request.registers[ATA_REG_FEATURES] = features;
  request.registers[ATA_REG_COUNT] = count;
  request.registers[ATA_REG_LBA_LOW] = lbaLow;
  return run(row, request);
}

std::uint32_t CAta::smartDisable(const AtaCommandRecord& record) { return smart(AtaOp::SmartDisable, record, 0, 0); }
std::uint32_t CAta::smartEnable(const AtaCommandRecord& record) { return smart(AtaOp::SmartEnable, record, 0, 0); }

std::uint32_t CAta::smartReturnStatus(const AtaCommandRecord& record, bool& passed) {
  AtaRegisters returned{};
  // The verdict comes from what the drive returned, never from the registers as sent.
  const std::uint32_t result = smart(AtaOp::SmartReturnStatus, record, 0, 0, &returned);
  // An ATA drive hands the signature back unchanged while no threshold is exceeded, and 0xF4, 0x2C
  // otherwise; anything but the exact pair counts as not passed. After an error passed keeps the
  // caller's value, so the result has to be checked first.
  if (result == ATA_NO_ERROR) passed = returned[ATA_REG_LBA_MID] == 0x4F && returned[ATA_REG_LBA_HIGH] == 0xC2;
  return result;
}

std::uint32_t CAta::smartReadLog(const AtaCommandRecord& record, std::uint8_t logAddress, std::uint8_t count) {
  return smart(AtaOp::SmartReadLog, record, count, logAddress);
}
std::uint32_t CAta::smartWriteLog(const AtaCommandRecord& record, std::uint8_t logAddress, std::uint8_t count) {
  return smart(AtaOp::SmartWriteLog, record, count, logAddress);
}
std::uint32_t CAta::smartReadData(const AtaCommandRecord& record) { return smart(AtaOp::SmartReadData, record, 1, 0); }
std::uint32_t CAta::smartExecuteOffline(const AtaCommandRecord& record, std::uint8_t subcommand) {
  return smart(AtaOp::SmartExecuteOffline, record, 0, subcommand);
}

// Each 16-bit argument is split between a register and its EXT partner: count 0x0102 puts 0x02
// into COUNT and 0x01 into COUNT_EXT. Log address and page go the same way into LBA_LOW and
// LBA_MID.
std::uint32_t CAta::logExt(AtaOp op, const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                           std::uint16_t page, std::uint8_t opcode) {
  const AtaOperation& row = ataOperation(op);
  AtaRequest request = build(row, record, opcode);
  // A row that leaves the direction open gets it from the opcode: 0x2F reads, 0x3F writes, and
  // another opcode is treated as carrying no data. Rows with a direction of their own, whose
  // callers pass opcode 0, skip this.
  if (row.direction == kAtaByArgument)
    request.direction = opcode == 0x2F ? ATA_DATAIN : opcode == 0x3F ? ATA_DATAOUT : ATA_NODATA;
  AtaRegisters& registers = request.registers;
  registers[ATA_REG_LBA_LOW] = static_cast<std::uint8_t>(logAddress);
  registers[ATA_REG_LBA_LOW_EXT] = static_cast<std::uint8_t>(logAddress >> 8);
  registers[ATA_REG_COUNT] = static_cast<std::uint8_t>(count);
  registers[ATA_REG_COUNT_EXT] = static_cast<std::uint8_t>(count >> 8);
  registers[ATA_REG_LBA_MID] = static_cast<std::uint8_t>(page);
  registers[ATA_REG_LBA_MID_EXT] = static_cast<std::uint8_t>(page >> 8);
  return run(row, request);
}

std::uint32_t CAta::logExtCommand(const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                                  std::uint16_t page, std::uint8_t opcode) {
  return logExt(AtaOp::LogExtCommand, record, logAddress, count, page, opcode);
}
std::uint32_t CAta::readLogExt(const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                               std::uint16_t page) {
  return logExt(AtaOp::ReadLogExt, record, logAddress, count, page, 0);
}
std::uint32_t CAta::writeLogExt(const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                                std::uint16_t page) {
  return logExt(AtaOp::WriteLogExt, record, logAddress, count, page, 0);
}

// The block count goes low byte into COUNT and high byte into LBA_LOW: 131072 bytes in blocks of
// 512 are 256 blocks, so COUNT is 0 and LBA_LOW is 1.
std::uint32_t CAta::downloadMicrocode(const AtaCommandRecord& record, std::uint8_t subcommand,
                                      std::uint16_t blockCount) {
  const AtaOperation& row = ataOperation(AtaOp::DownloadMicrocode);
  AtaRequest request = build(row, record, 0);
  if (const std::uint32_t checked = validateRequest(request); checked != ATA_NO_ERROR) return checked;
  const std::uint64_t size = blockBytes();
  // A blockCount of 0 means derive it from the length. The product check then catches a length
  // that is not a whole number of blocks: 1000 bytes at 512 give 1, and 512 is not 1000. The same
  // check catches a given count that contradicts the length. 64-bit values keep the product from
  // wrapping.
  const std::uint64_t count = blockCount != 0 ? blockCount : record.transferLength / size;
  if (count * size != record.transferLength) return ATA_ERROR_INCONSISTENT_DATA_LEN;
  if (count > 0xFFFF) return ATA_ERROR_INVALID_PARAMETER;
  request.registers[ATA_REG_FEATURES] = subcommand;
  request.registers[ATA_REG_COUNT] = static_cast<std::uint8_t>(count);
  request.registers[ATA_REG_LBA_LOW] = static_cast<std::uint8_t>(count >> 8);
  return run(row, request);
}

// ---- the diagnostic-bridge packets -------------------------------------------------------

std::uint32_t CAta::vtrpTransfer(const AtaCommandRecord& record, bool send) {
  const auto page = platform::vendorSettings().ataVtrpPage;
  if (!page) return ATA_ERROR_INVALID_PARAMETER;
  if (record.transferLength == 0) return ATA_ERROR_INCONSISTENT_DATA_LEN;
  const std::uint64_t size = blockBytes();
  // Rounds up to whole blocks in 64 bits, so the addition cannot wrap: 700 bytes at 512 give 2
  // blocks and a length of 1024. The next check makes sure that the count fits 16 bits and the
  // rounded length 32 bits before both are narrowed.
  const std::uint64_t count = (std::uint64_t{record.transferLength} + size - 1) / size;
  if (count > 0xFFFF || count * size > 0xFFFFFFFFULL) return ATA_ERROR_INVALID_PARAMETER;
  // The whole blocks move: the rounded length is what the buffer must hold.
  AtaCommandRecord rounded = record;
  rounded.transferLength = static_cast<std::uint32_t>(count * size);
  // The first configured byte becomes the low half of the page number, so logExt puts it into
  // LBA_MID and the second byte into LBA_MID_EXT.
  const auto signature = static_cast<std::uint16_t>((*page)[0] | (*page)[1] << 8);
  const auto blocks = static_cast<std::uint16_t>(count);
  // The two directions use different log addresses, 0xBE to send and 0xBF to receive.
  return send ? writeLogExt(rounded, 0xBE, blocks, signature) : readLogExt(rounded, 0xBF, blocks, signature);
}

std::uint32_t CAta::sendVtrpPacket(const AtaCommandRecord& record) { return vtrpTransfer(record, true); }
std::uint32_t CAta::receiveVtrpPacket(const AtaCommandRecord& record) { return vtrpTransfer(record, false); }

// ---- transfer modes ------------------------------------------------------------------------

std::uint32_t CAta::setTransferMode(const AtaCommandRecord& record, AtaTransferMode mode) {
  std::uint32_t result = ATA_NO_ERROR;
  const auto value = static_cast<std::uint8_t>(mode.value & 7u);
  switch (mode.kind) {
    case ATA_MODE_PIO:
      // The upper bits of the count value name the kind of mode and the low three its number: 0x08
      // for PIO, 0x20 for multiword DMA, 0x40 for Ultra DMA. Ultra DMA mode 5 is thus sent as
      // 0x45.
      result = setFeatures(record, 0x03, static_cast<std::uint8_t>(0x08 | value), 0, 0, 0);
      if (result == ATA_NO_ERROR) pioMode_ = mode.value;
      break;
    case ATA_MODE_MWDMA:
      result = setFeatures(record, 0x03, static_cast<std::uint8_t>(0x20 | value), 0, 0, 0);
      if (result == ATA_NO_ERROR) mwdmaMode_ = mode.value;
      break;
    case ATA_MODE_UDMA:
      result = setFeatures(record, 0x03, static_cast<std::uint8_t>(0x40 | value), 0, 0, 0);
      if (result == ATA_NO_ERROR) udmaMode_ = mode.value;
      break;
    case ATA_MODE_MULTI:
      result = setMultipleMode(record, static_cast<std::uint8_t>(mode.value));
      if (result == ATA_NO_ERROR) multipleCount_ = static_cast<std::uint8_t>(mode.value);
      break;
    default:
      // An unknown kind leaves before modeKind_ is touched and without a command having been sent.
      return ATA_ERROR_INVALID_MODE_REQUEST;
  }
  if (result == ATA_NO_ERROR) modeKind_ = mode.kind;
  return result;
}

// Leaves the mode argument as it was. identify treats this answer as no information and keeps its
// PIO mode.
std::uint32_t CAta::queryTransferMode(const AtaCommandRecord&, AtaTransferMode&) { return ATA_ERROR_NOT_SUPPORTED; }

// ---- identification --------------------------------------------------------------------------

std::uint32_t CAta::identify(RawDataView* rawData, std::uint32_t timeout) {
  std::array<std::uint8_t, kIdentifyBytes> data{};
  AtaRegisters returned{};
  AtaCommandRecord record;
  record.dataBuffer = data;
  record.transferLength = record.bufferSize = kIdentifyBytes;
  record.timeoutSeconds = timeout;
  record.returnedTaskFile = returned;
  // A drive that refused the command sent no identity: its answer is decoded, so
  // the target keeps what it knew instead of taking a buffer of zeros.
  const std::uint32_t result = decodeStatus(identifyDevice(record), returned, 0xFE, ATA_DATAIN);
  // Nothing in the object has been changed up to here, which is what lets a failure keep the
  // earlier identity.
  if (result != ATA_NO_ERROR) return result == ATA_ERROR_COMMAND_TIMEOUT ? 1 : 8;

  // The raw copy is optional. A smaller buffer receives the beginning of the block, and used tells
  // how many bytes were written; a missing or empty one leaves used alone.
  if (rawData != nullptr && rawData->buffer.data() != nullptr && !rawData->buffer.empty()) {
    const std::size_t n = std::min<std::size_t>(rawData->buffer.size(), kIdentifyBytes);
    std::copy_n(data.begin(), n, rawData->buffer.begin());
    rawData->used = static_cast<std::uint32_t>(n);
  }
  const std::span<const std::uint8_t> id = data;
  // Positions and lengths are in words: the serial number takes words 10 to 19, the firmware
  // revision 23 to 26 and the model 27 to 46.
  serialNumber_ = swappedString(id, 10, 10);
  modelText_ = swappedString(id, 27, 20);
  firmwareRevision_ = swappedString(id, 23, 4);
  maxMultipleCount_ = static_cast<std::uint8_t>(word(id, 47));

  const std::uint64_t capacity48 = std::uint64_t{word(id, 103)} << 48 | std::uint64_t{word(id, 102)} << 32 |
                                   std::uint64_t{word(id, 101)} << 16 | word(id, 100);
  std::uint64_t capacity = 0;
  // Bit 10 of word 83 reports 48-bit support, but the wide form is chosen only when the capacity
  // needs it, from 2^28 blocks on. A smaller drive stays with the 28-bit capacity in words 60 and
  // 61. Capacity, tfrType_ and lbaBits_ are set together so that they agree.
  if ((word(id, 83) & 0x0400) != 0 && capacity48 >= (std::uint64_t{1} << 28)) {
    capacity = capacity48;
    tfrType_ = TFR48;
    lbaBits_ = 48;
  } else {
    capacity = std::uint64_t{word(id, 61)} << 16 | word(id, 60);
    tfrType_ = TFR28;
    lbaBits_ = 28;
  }
  // The last address is one less than the number of blocks; the test for 0 keeps the subtraction
  // from wrapping to the largest 64-bit value.
  maxLba_ = capacity != 0 ? capacity - 1 : 0;

  blockSize_ = 512;
  // Bits 14 and 12 of word 106 say that words 117 and 118 hold a logical sector size, counted in
  // words: 2048 words give 4096 bytes. The upper bound of 0x7FFFFFFF keeps the doubling within 32
  // bits.
  const std::uint16_t sectorSize = word(id, 106);
  const std::uint32_t logicalWords = std::uint32_t{word(id, 118)} << 16 | word(id, 117);
  // A logical sector size of 0 words says nothing: the 512 bytes stay.
  if ((sectorSize & 0x4000) != 0 && (sectorSize & 0x1000) != 0 && logicalWords != 0 && logicalWords <= 0x7FFFFFFF)
    blockSize_ = 2 * logicalWords;
  vendorFeature_ = (word(id, 150) & 0x1010) != 0;

  AtaTransferMode current{ATA_MODE_PIO, 0};
  // Only a successful query changes pioMode_; the initial value in current is not taken over on
  // failure.
  if (queryTransferMode(AtaCommandRecord{}, current) == ATA_NO_ERROR) pioMode_ = current.value;
  maxPioMode_ = pioModeOfCycleTime(word(id, 68));

  const std::uint16_t mwdma = word(id, 63);
  // The high byte of word 63 shows the selected mode and the low byte the supported ones: 0x0407
  // gives 2 for both, while 0x0007 gives 3 for the selected mode. That 3, one past the last mode,
  // stands for none; Ultra DMA below uses 7 in the same way.
  mwdmaMode_ = selectedMode(static_cast<std::uint8_t>(mwdma >> 8), 3, 3);
  maxMwdmaMode_ = highestMode(static_cast<std::uint8_t>(mwdma), 3, 3);
  // Bit 2 of word 53 says whether word 88 is valid. If it is not, both Ultra DMA fields keep the
  // values they had.
  if ((word(id, 53) & 0x0004) != 0) {
    const std::uint16_t udma = word(id, 88);
    udmaMode_ = selectedMode(static_cast<std::uint8_t>(udma >> 8), 7, 7);
    maxUdmaMode_ = highestMode(static_cast<std::uint8_t>(udma), 7, 7);
  }
  // Bit 8 marks the low byte of word 59 as a valid current setting; without it multipleCount_ is
  // left as it was. The queue depth likewise depends on bit 8 of word 76.
  if ((word(id, 59) & 0x0100) != 0) multipleCount_ = static_cast<std::uint8_t>(word(id, 59));
  if ((word(id, 76) & 0x0100) != 0) queueDepth_ = word(id, 75) & 0x1Fu;

  // This answer gets a buffer and registers of its own. Its text is taken from the first 18 bytes
  // up to a NUL and, unlike the texts above, without exchanging bytes. A failure clears
  // vendorIdText_, so no text from an earlier call remains.
  std::array<std::uint8_t, kIdentifyBytes> vendor{};
  AtaCommandRecord vendorRecord;
  vendorRecord.dataBuffer = vendor;
  vendorRecord.transferLength = vendorRecord.bufferSize = kIdentifyBytes;
  vendorRecord.timeoutSeconds = timeout;
  AtaRegisters vendorReturned{};
  vendorRecord.returnedTaskFile = vendorReturned;
  // Its failure fails nothing: a drive that refused it gave no text.
  if (decodeStatus(vendorIdentify(vendorRecord, 0), vendorReturned, 0xFE, ATA_DATAIN) == ATA_NO_ERROR)
    vendorIdText_ = trimmed(std::string(vendor.begin(), std::find(vendor.begin(), vendor.begin() + 18, 0)));
  else
    vendorIdText_.clear();
  return 0;
}

}  // namespace QyrDIF
