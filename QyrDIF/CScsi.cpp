/*
 * Turns SCSI operations into command descriptor blocks and runs them through the virtual execute.
 * Block reads and writes go through runLba and buildRwRequest, which derive the byte count from
 * blockSize_; the other operations fill a CCdb by hand and call run. Both paths work on a copy of
 * the caller's record and copy the base part back after execute, whatever it answered. A concrete
 * target that has sent a request reports counts, status and sense through takeResults. identify
 * stores maxLba_ and blockSize_, so it belongs before any transfer that depends on the drive's
 * real block size.
 */
#include "QyrDIF/CScsi.h"

#include <algorithm>
#include <array>

#include "QyrDIF/DisplayNames.h"
#include "platform/VendorSettings.h"

namespace QyrDIF {

namespace {

// Reads four bytes, most significant first: 00 00 02 00 gives 512. Each of the upper bytes is
// widened before its shift, because a byte promoted to int could overflow into the sign at 24
// bits. There is no bounds check, so the caller must guarantee that offset + 4 lies within the
// span.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// Joins two big-endian words, high word first. The high word is widened before the shift by 32,
// which would be undefined on a 32-bit value. The caller must guarantee eight bytes from offset.
std::uint64_t be64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint64_t{be32(bytes, offset)} << 32 | be32(bytes, offset + 4);
}

// Yields a one-bit mask for a CDB byte, or 0 when the flag is off: bit(true, 3) is 0x08. The
// position must stay below 8, since the cast to a byte would drop a higher bit.
std::uint8_t bit(bool value, unsigned position) { return static_cast<std::uint8_t>(value ? 1u << position : 0u); }

// The largest block count each READ and WRITE form carries (a 6-byte 0 means 256).
std::uint64_t maxBlocks(std::uint32_t cdbLength) {
  switch (cdbLength) {
    case 6: return 256;
    case 10: return 0xFFFF;
    // Covers the 12 and 16-byte forms, which both have a 32-bit block count.
    default: return 0xFFFFFFFFULL;
  }
}

}  // namespace

// The destructor is pure virtual to keep the class abstract, yet it needs this body because every
// derived destructor calls it.
CScsi::~CScsi() = default;

const char* CScsi::nameOfOpcode(std::uint8_t opcode) { return ScsiCommandName(opcode); }

// ---- checks and the base execute ---------------------------------------------------

std::uint32_t CScsi::validateRequest(const ScsiRequest& request) {
  // The checks run in order and the first one that fails decides the answer, so a request with
  // several faults reports the earliest. Nothing in the request is changed.
  const ScsiCommandRecord& record = request.record;
  if (request.size != kScsiRequestSize) return SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE;
  const std::uint32_t direction = request.direction;
  if (direction != SCSI_DIRECTION_NONE && direction != SCSI_DIRECTION_IN && direction != SCSI_DIRECTION_OUT)
    return SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH;
  const bool moves = direction != SCSI_DIRECTION_NONE;
  // Direction and data must agree both ways: a data buffer with direction none is refused just
  // like a direction without data. Operations that move nothing therefore need a record without
  // data, which is why verify10 strips it before calling run.
  if (moves != record.hasData()) return SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH;
  // For data-in the size of the buffer counts, while for data-out the number of bytes to send
  // counts, so a write with an allocation but a transferLength of 0 is refused.
  if (direction == SCSI_DIRECTION_IN && record.dataAllocation == 0) return SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH;
  if (direction == SCSI_DIRECTION_OUT && record.transferLength == 0) return SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH;
  // A sense buffer and a sense allocation come together or not at all.
  if (record.hasSense() != (record.senseAllocation != 0)) return SCSI_ERROR_INVALID_PARAMETER;
  if (request.cdbLength < 6 || request.cdbLength > 16) return SCSI_ERROR_INVALID_PARAMETER;
  // Lengths are compared with the claimed allocations first and the allocations with the real
  // buffers next, so together they bound each length by its buffer. A transferLength of 512 with a
  // dataAllocation of 256 stops here.
  if (record.transferLength > record.dataAllocation || record.senseLength > record.senseAllocation)
    return SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION;
  // The claimed allocations are no larger than the buffers really are.
  if (record.dataAllocation > record.dataBuffer.size() || record.senseAllocation > record.senseBuffer.size())
    return SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION;
  return SCSI_NO_ERROR;
}

// Decides by opcode, and for two opcodes by further CDB fields as well. An opcode that is not
// listed is refused, so a newly added operation stays blocked on a protected target until it gets
// a case here.
bool CScsi::allowedWhileProtected(const ScsiRequest& request) {
  const std::uint8_t* cdb = request.cdb;
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x1A:  // MODE SENSE (6)
    case 0x5A:  // MODE SENSE (10)
    case 0x4D:  // LOG SENSE
    case 0x08: case 0x28: case 0xA8: case 0x88: case 0x3E:  // READ (6, 10, 12, 16), READ LONG
    case 0x2F: case 0xAF: case 0x8F:                        // VERIFY (10, 12, 16)
    case 0x25:  // READ CAPACITY (10)
    case 0x0B: case 0x2B:  // SEEK (6, 10)
    case 0x3C:  // READ BUFFER
    case 0x37: case 0xB7:  // READ DEFECT DATA (10, 12)
    case 0x1C:  // RECEIVE DIAGNOSTIC RESULTS
    case 0x1B:  // START STOP UNIT
    case 0x35: case 0x91:  // SYNCHRONIZE CACHE (10, 16)
    case 0xA0:  // REPORT LUNS
    case 0x5E:  // PERSISTENT RESERVE IN
    case 0xA2: case 0xB5:  // SECURITY PROTOCOL IN and OUT
      return true;
    case 0x9E: {  // SERVICE ACTION IN (16): READ CAPACITY (16), READ LONG (16)
      // The service action sits in the low five bits of byte 1, so the upper three are masked off.
      // Other service actions under this opcode stay refused.
      const std::uint8_t action = cdb[1] & 0x1F;
      return action == 0x10 || action == 0x11;
    }
    case 0x1D:  // SEND DIAGNOSTIC without a parameter list and with the unit online
      // Bytes 3 and 4 hold the parameter list length and bit 0 of byte 1 is the unit-offline flag
      // that sendDiagnostic sets. A plain self-test has 0x04 in byte 1 and passes; adding unitOffl
      // makes it 0x05 and it is refused.
      return request.direction == SCSI_DIRECTION_NONE && cdb[3] == 0 && cdb[4] == 0 && (cdb[1] & 0x01) == 0;
    default:
      return false;
  }
}

std::uint32_t CScsi::execute(ScsiRequest& request) {
  std::uint32_t result = validateRequest(request);
  // The protection answer replaces any result of validateRequest, so a malformed write to a
  // protected target reports write protection and not its malformed field.
  if (!writesPermitted() && !allowedWhileProtected(request)) result = SCSI_ERROR_TARGET_WRITE_PROTECTED;
  ScsiCommandRecord& record = request.record;
  // The copy is made even when the request was refused, so the caller can still see which command
  // was built. Both a buffer and a non-zero allocation are needed to ask for it.
  if (record.cdbCopyOut.data() != nullptr && record.cdbCopyOutAllocation != 0) {
    // A cdbLength above 16 has failed validation but still reaches this point, so the size of
    // request.cdb must be one of the limits; without it the copy would read past the array.
    const std::size_t n = std::min<std::size_t>({record.cdbCopyOutAllocation, request.cdbLength, sizeof request.cdb,
                                                 record.cdbCopyOut.size()});
    std::copy_n(request.cdb, n, record.cdbCopyOut.begin());
    // Redaction is applied to the caller's copy, after copying, so the CDB that a target goes on
    // to send keeps its real bytes.
    redactCdb(record.cdbCopyOut.first(n), request.redactedCdbBytes);
    record.cdbBytesCopied = static_cast<std::uint32_t>(n);
  }
  return result;
}

void CScsi::takeResults(ScsiCommandRecord& record, std::uint32_t direction, std::uint32_t bytesTransferred,
                        std::uint32_t scsiStatus, std::span<const std::uint8_t> sense,
                        std::uint32_t senseLengthReturned) {
  // Never more than the request asked for.
  record.bytesTransferred = std::min(bytesTransferred, record.transferLength);
  if (direction == SCSI_DIRECTION_IN) countRead(record.bytesTransferred);
  if (direction == SCSI_DIRECTION_OUT) countWritten(record.bytesTransferred);
  record.scsiStatus = scsiStatus;
  // Kept as the device reported it, while senseLength below is cut to what was really copied;
  // comparing the two shows whether sense data was truncated.
  record.senseLengthReturned = senseLengthReturned;
  if (senseLengthReturned != 0) {
    const std::size_t n = std::min<std::size_t>({senseLengthReturned, record.senseAllocation, sense.size(),
                                                 record.senseBuffer.size()});
    std::copy_n(sense.begin(), n, record.senseBuffer.begin());
    // senseLength is both input and output. After 18 bytes of sense it reads 18 even if the
    // allocation is 252, so a record that is used again asks for less. When no sense comes back it
    // keeps the requested length, and senseLengthReturned is the field that tells.
    record.senseLength = static_cast<std::uint32_t>(n);
  }
}

// The base has no queue: this and waitForCompletion fail at once and leave their output arguments
// untouched, so a caller must not read requestId or done after the error.
std::uint32_t CScsi::queueCommand(ScsiRequest&, std::uint32_t, std::uint32_t&) { return SCSI_FATAL_ERROR; }

std::uint32_t CScsi::waitForCompletion(bool, std::uint32_t, bool&) { return SCSI_FATAL_ERROR; }

std::uint32_t CScsi::reset() { return SCSI_ERROR_NOT_SUPPORTED; }

// ---- building and running ----------------------------------------------------------

std::uint32_t CScsi::run(ScsiCommandRecord& record, const CCdb& cdb, std::uint32_t direction) {
  ScsiRequest request;
  request.size = kScsiRequestSize;
  // Only the base part of the record is copied here and back, so an LBA record passed in keeps its
  // lba and blockCount. The buffers are views, so data lands directly in the caller's memory and
  // needs no copying back.
  request.record = record;
  request.direction = direction;
  request.cdbLength = static_cast<std::uint8_t>(std::min<std::uint32_t>(cdb.length(), 255));
  std::copy_n(cdb.getBytes().begin(), 16, request.cdb);
  const std::uint32_t result = execute(request);
  // Copied back on failure too, since execute may have filled in status, sense and the CDB copy.
  record = request.record;
  return result;
}

// Fills everything except request.size, which the caller must set before execute, as runLba does;
// otherwise validateRequest refuses the request. On an error the request is left unchanged.
std::uint32_t CScsi::buildRwRequest(ScsiRequest& request, const ScsiLbaCommandRecord& record, std::uint8_t opcode) {
  std::uint32_t direction = 0;
  switch (opcode) {
    case 0x07: case 0x0A: case 0x2A: case 0x2F: case 0x8A: case 0xAA: direction = SCSI_DIRECTION_OUT; break;
    case 0x08: case 0x28: case 0x88: case 0xA8: direction = SCSI_DIRECTION_IN; break;
    default: return SCSI_ERROR_INVALID_PARAMETER;
  }
  CCdb cdb(opcode);
  // Both limits are checked before the setters run, because they depend on the CDB length the
  // opcode implies: 65536 blocks are refused for 0x28 but accepted for 0xA8.
  if (!cdb.fitsLba(record.lba) || record.blockCount > maxBlocks(cdb.length())) return SCSI_ERROR_INVALID_PARAMETER;
  cdb.setLba(record.lba);
  cdb.setTransferLength(record.blockCount);  // 256 blocks as a 6-byte 0
  // The byte count is taken from the finished CDB, so buffer size and command agree. Eight blocks
  // of 512 bytes need an allocation of 4096. The comparison is made in 64 bits, and only a count
  // that passed it is narrowed for transferLength.
  const std::uint64_t bytes = cdb.transferBytes(blockSize_);
  if (bytes > record.dataAllocation) return SCSI_ERROR_DATA_BUFFER_TOO_SMALL;
  request.record = record;
  request.record.transferLength = static_cast<std::uint32_t>(bytes);
  request.cdbLength = static_cast<std::uint8_t>(cdb.length());
  std::copy_n(cdb.getBytes().begin(), 16, request.cdb);
  request.direction = direction;
  return SCSI_NO_ERROR;
}

std::uint32_t CScsi::runLba(ScsiLbaCommandRecord& record, std::uint8_t opcode, std::uint8_t byte1Flags) {
  ScsiRequest request;
  request.size = kScsiRequestSize;
  const std::uint32_t built = buildRwRequest(request, record, opcode);
  // A request that cannot be built returns before execute, so the record stays as it was and no
  // CDB copy is made.
  if (built != SCSI_NO_ERROR) return built;
  // The flags are added with OR after the build so that whatever the CDB already has in byte 1
  // survives. In the 6-byte forms that byte carries LBA bits, and read6 and write6 pass 0.
  request.cdb[1] |= byte1Flags;
  const std::uint32_t result = execute(request);
  static_cast<ScsiCommandRecord&>(record) = request.record;
  return result;
}

std::uint32_t CScsi::read6(ScsiLbaCommandRecord& record) { return runLba(record, 0x08, 0); }

std::uint32_t CScsi::read10(ScsiLbaCommandRecord& record, bool relAdr, bool fua, bool dpo) {
  // The flag positions are those of the 10-byte CDB: fua and dpo together give 0x18.
  return runLba(record, 0x28, static_cast<std::uint8_t>(bit(relAdr, 0) | bit(fua, 3) | bit(dpo, 4)));
}

std::uint32_t CScsi::read12(ScsiLbaCommandRecord& record) { return runLba(record, 0xA8, 0); }

std::uint32_t CScsi::read16(ScsiLbaCommandRecord& record) { return runLba(record, 0x88, 0); }

std::uint32_t CScsi::write6(ScsiLbaCommandRecord& record) { return runLba(record, 0x0A, 0); }

std::uint32_t CScsi::write10(ScsiLbaCommandRecord& record, bool relAdr, bool fua, bool dpo) {
  return runLba(record, 0x2A, static_cast<std::uint8_t>(bit(relAdr, 0) | bit(fua, 3) | bit(dpo, 4)));
}

std::uint32_t CScsi::write12(ScsiLbaCommandRecord& record) { return runLba(record, 0xAA, 0); }

std::uint32_t CScsi::write16(ScsiLbaCommandRecord& record) { return runLba(record, 0x8A, 0); }

// ---- the other commands ------------------------------------------------------------

std::uint32_t CScsi::testUnitReady(ScsiCommandRecord& record) { return run(record, CCdb(0x00), SCSI_DIRECTION_NONE); }

std::uint32_t CScsi::requestSense(ScsiCommandRecord& record, bool desc) {
  if (record.senseLength > 0xFF) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x03);
  cdb.setByte(1, bit(desc, 0));
  cdb.setByte(4, static_cast<std::uint8_t>(record.senseLength));
  // Sense normally returns through the sense buffer. A data-in phase is used only when the record
  // also names a data buffer with a non-zero length.
  const bool dataIn = record.hasData() && record.transferLength != 0;
  return run(record, cdb, dataIn ? SCSI_DIRECTION_IN : SCSI_DIRECTION_NONE);
}

std::uint32_t CScsi::formatUnit(ScsiCommandRecord& record, std::uint8_t defectListFormat, FormatFlags flags,
                                bool dcrt, bool dpry) {
  CCdb cdb(0x04);
  cdb.setByte(1, static_cast<std::uint8_t>((defectListFormat & 0x07) | bit(flags.cmplst, 3) | bit(flags.fmtData, 4) |
                                           bit(flags.longList, 5)));
  if (!flags.fmtData) return run(record, cdb, SCSI_DIRECTION_NONE);
  // The short parameter list header: FOV and IMMED, DCRT and DPRY as asked, no
  // defect list. It goes out from the operation's own buffer.
  std::array<std::uint8_t, 4> header{0, static_cast<std::uint8_t>(0x82 | bit(dcrt, 5) | bit(dpry, 6)), 0, 0};
  // The command runs on a copy because the header is a local array. The caller's data fields are
  // put back before the copy is returned; without that the record would keep a view of memory that
  // ends with this call.
  ScsiCommandRecord own = record;
  own.dataBuffer = header;
  own.transferLength = own.dataAllocation = static_cast<std::uint32_t>(header.size());
  const std::uint32_t result = run(own, cdb, SCSI_DIRECTION_OUT);
  own.dataBuffer = record.dataBuffer;
  own.transferLength = record.transferLength;
  own.dataAllocation = record.dataAllocation;
  record = own;
  return result;
}

std::uint32_t CScsi::reassignBlocks(ScsiCommandRecord& record, bool longList, bool longLba) {
  CCdb cdb(0x07);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(longList, 0) | bit(longLba, 1)));
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::inquiry(ScsiCommandRecord& record, std::uint8_t pageCode, bool evpd) {
  if (pageCode == 0 && record.transferLength < 36) return SCSI_ERROR_DATA_BUFFER_TOO_SMALL;
  // The request is limited to 255 bytes and the lower value is also stored in the record: a caller
  // that passes 4096 finds transferLength at 255 afterwards.
  const std::uint32_t allocation = std::min<std::uint32_t>(record.transferLength, 255);
  CCdb cdb(0x12);
  cdb.setByte(1, bit(evpd, 0));
  cdb.setByte(2, pageCode);
  cdb.setTransferLength(allocation);
  record.transferLength = allocation;
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::modeSelect6(ScsiCommandRecord& record, std::uint32_t parameterListLength, bool sp, bool pf) {
  if (parameterListLength > 0xFF) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x15);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(sp, 0) | bit(pf, 4)));
  cdb.setByte(4, static_cast<std::uint8_t>(parameterListLength));
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::modeSelect10(ScsiCommandRecord& record, std::uint32_t parameterListLength, bool sp, bool pf) {
  if (parameterListLength > 0xFFFF) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x55);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(sp, 0) | bit(pf, 4)));
  cdb.setTransferLength(parameterListLength);
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::modeSense6(ScsiCommandRecord& record, std::uint8_t pageCode, std::uint8_t pageControl,
                                std::uint32_t allocationLength, bool dbd, std::uint8_t subpageCode) {
  if (allocationLength > 0xFF || pageControl > 3) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x1A);
  cdb.setByte(1, bit(dbd, 3));
  // The page control takes the top two bits and the page code the lower six: control 2 with page
  // 0x3F gives 0xBF. The range check above keeps the shift within the byte.
  cdb.setByte(2, static_cast<std::uint8_t>((pageCode & 0x3F) | pageControl << 6));
  cdb.setByte(3, subpageCode);
  cdb.setByte(4, static_cast<std::uint8_t>(allocationLength));
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::modeSense10(ScsiCommandRecord& record, std::uint8_t pageCode, std::uint8_t pageControl,
                                 std::uint32_t allocationLength, bool dbd, bool llbaa, std::uint8_t subpageCode) {
  if (allocationLength > 0xFFFF || pageControl > 3) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x5A);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(dbd, 3) | bit(llbaa, 4)));
  cdb.setByte(2, static_cast<std::uint8_t>((pageCode & 0x3F) | pageControl << 6));
  cdb.setByte(3, subpageCode);
  cdb.setTransferLength(allocationLength);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::startStopUnit(ScsiCommandRecord& record, StartStopOptions options) {
  if (options.powerCondition > 0x0F) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x1B);
  cdb.setByte(1, bit(options.immed, 0));
  // The power condition fills the upper four bits, so condition 3 with start set gives 0x31.
  cdb.setByte(4, static_cast<std::uint8_t>(bit(options.start, 0) | bit(options.loej, 1) | options.powerCondition << 4));
  return run(record, cdb, SCSI_DIRECTION_NONE);
}

std::uint32_t CScsi::sendDiagnostic(ScsiCommandRecord& record, std::uint8_t selfTestCode, DiagnosticFlags flags,
                                    std::uint32_t parameterListLength) {
  if (selfTestCode > 7 || parameterListLength > 0xFFFF) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x1D);
  cdb.setByte(1, static_cast<std::uint8_t>(selfTestCode << 5 | bit(flags.pf, 4) | bit(flags.selfTest, 2) |
                                           bit(flags.devOffl, 1) | bit(flags.unitOffl, 0)));
  cdb.setByte(3, static_cast<std::uint8_t>(parameterListLength >> 8));
  cdb.setByte(4, static_cast<std::uint8_t>(parameterListLength));
  return run(record, cdb, SCSI_DIRECTION_NONE);
}

std::uint32_t CScsi::readCapacity10(ScsiLbaCommandRecord& record, bool relAdr, bool pmi) {
  if (record.transferLength < 8) return SCSI_ERROR_DATA_BUFFER_TOO_SMALL;
  CCdb cdb(0x25);
  // The LBA matters only with one of these flags; otherwise record.lba is ignored and not even
  // range-checked. This CDB has no allocation length field, hence the fixed minimum of 8 bytes
  // above.
  if (relAdr || pmi) {
    if (!cdb.fitsLba(record.lba)) return SCSI_ERROR_INVALID_PARAMETER;
    cdb.setLba(record.lba);
  }
  if (relAdr) cdb.setByte(1, 1);
  if (pmi) cdb.setByte(8, 1);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::readCapacity16(ScsiLbaCommandRecord& record, bool pmi) {
  if (record.transferLength < 32) return SCSI_ERROR_DATA_BUFFER_TOO_SMALL;
  CCdb cdb(0x9E);
  // The opcode is shared by several commands and 0x10 selects this one; allowedWhileProtected
  // tests the same value.
  cdb.setByte(1, 0x10);
  if (pmi) {
    cdb.setLba(record.lba);
    cdb.setByte(14, 1);
  }
  cdb.setTransferLength(record.transferLength);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::seek10(ScsiLbaCommandRecord& record) {
  CCdb cdb(0x2B);
  if (!cdb.fitsLba(record.lba)) return SCSI_ERROR_INVALID_PARAMETER;
  cdb.setLba(record.lba);
  return run(record, cdb, SCSI_DIRECTION_NONE);
}

std::uint32_t CScsi::verify10(ScsiLbaCommandRecord& record, bool relAdr, bool byteCheck, bool dpo) {
  CCdb cdb(0x2F);
  if (!cdb.fitsLba(record.lba) || record.blockCount > 0xFFFF) return SCSI_ERROR_INVALID_PARAMETER;
  cdb.setLba(record.lba);
  cdb.setTransferLength(record.blockCount);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(relAdr, 0) | bit(byteCheck, 1) | bit(dpo, 4)));
  if (!byteCheck) {
    // Without the byte check nothing goes out, whatever buffer the record names.
    ScsiCommandRecord plain = record;
    plain.dataBuffer = {};
    plain.transferLength = plain.dataAllocation = 0;
    const std::uint32_t result = run(plain, cdb, SCSI_DIRECTION_NONE);
    plain.dataBuffer = record.dataBuffer;
    plain.transferLength = record.transferLength;
    plain.dataAllocation = record.dataAllocation;
    static_cast<ScsiCommandRecord&>(record) = plain;
    return result;
  }
  // The comparison data: the record's buffer, one block size per block.
  const std::uint64_t bytes = std::uint64_t{record.blockCount} * blockSize_;
  // A blockCount of 0 passes this test but leaves a transferLength of 0, which validateRequest
  // then refuses for data-out.
  if (bytes > record.dataAllocation) return SCSI_ERROR_DATA_BUFFER_TOO_SMALL;
  record.transferLength = static_cast<std::uint32_t>(bytes);
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::readBuffer(ScsiCommandRecord& record, const BufferRecord& buffer) {
  // The limits are the field widths of the CDB: 24 bits for offset and length, 5 for the mode and
  // 8 for the buffer ID.
  if (buffer.offset > 0xFFFFFF || buffer.length > 0xFFFFFF || buffer.mode > 0x1F || buffer.bufferId > 0xFF)
    return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x3C);
  cdb.setBufferFields(buffer);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::writeBuffer(ScsiCommandRecord& record, const BufferRecord& buffer) {
  if (buffer.offset > 0xFFFFFF || buffer.length > 0xFFFFFF || buffer.mode > 0x1F || buffer.bufferId > 0xFF)
    return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x3B);
  cdb.setBufferFieldsAgain(buffer);
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::logSelect(ScsiCommandRecord& record, bool pcr, bool sp, std::uint8_t pageControl,
                               std::uint32_t parameterListLength) {
  if (parameterListLength > 0xFFFF || pageControl > 3) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x4C);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(sp, 0) | bit(pcr, 1)));
  cdb.setByte(2, static_cast<std::uint8_t>(pageControl << 6));
  cdb.setTransferLength(parameterListLength);
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::logSense(ScsiCommandRecord& record, bool ppc, bool sp, std::uint8_t pageControl,
                              std::uint8_t pageCode, std::uint16_t parameterPointer) {
  if (record.transferLength > 0xFFFF || pageControl > 3) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0x4D);
  cdb.setByte(1, static_cast<std::uint8_t>(bit(sp, 0) | bit(ppc, 1)));
  cdb.setByte(2, static_cast<std::uint8_t>((pageCode & 0x3F) | pageControl << 6));
  // The parameter pointer is stored high byte first: 0x1234 becomes 0x12 and 0x34.
  cdb.setByte(5, static_cast<std::uint8_t>(parameterPointer >> 8));
  cdb.setByte(6, static_cast<std::uint8_t>(parameterPointer));
  cdb.setTransferLength(record.transferLength);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::readDefectData12(ScsiCommandRecord& record, std::uint8_t defectListFormat, DefectListFlags flags,
                                      std::uint32_t allocationLength) {
  CCdb cdb(0xB7);
  cdb.setByte(1, static_cast<std::uint8_t>((defectListFormat & 0x07) | bit(flags.reqGlist, 3) | bit(flags.reqPlist, 4)));
  cdb.setTransferLength(allocationLength);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

std::uint32_t CScsi::securityProtocol(ScsiCommandRecord& record, std::uint8_t opcode, std::uint8_t protocol,
                                      std::uint16_t protocolSpecific) {
  if (opcode != 0xA2 && opcode != 0xB5) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(opcode);
  cdb.setByte(1, protocol);
  cdb.setByte(2, static_cast<std::uint8_t>(protocolSpecific >> 8));
  cdb.setByte(3, static_cast<std::uint8_t>(protocolSpecific));
  const std::uint32_t length = record.transferLength;
  // A whole number of 512-byte units is sent as a unit count: 1024 bytes become length 2 with the
  // flag, while 100 bytes go as 100 without it. The record's transferLength stays in bytes in both
  // cases.
  if (length % 512 == 0) {
    cdb.setTransferLength(length / 512);
    cdb.setByte(4, 0x80);  // INC_512
  } else {
    cdb.setTransferLength(length);
  }
  return run(record, cdb, opcode == 0xA2 ? SCSI_DIRECTION_IN : SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::securityProtocolIn(ScsiCommandRecord& record, std::uint8_t protocol,
                                        std::uint16_t protocolSpecific) {
  return securityProtocol(record, 0xA2, protocol, protocolSpecific);
}

std::uint32_t CScsi::securityProtocolOut(ScsiCommandRecord& record, std::uint8_t protocol,
                                         std::uint16_t protocolSpecific) {
  return securityProtocol(record, 0xB5, protocol, protocolSpecific);
}

std::uint32_t CScsi::sendVtrpPacket(ScsiCommandRecord& record) {
  // The settings are read on each call, and without a signature nothing is built. Neither this
  // opcode nor the one in receiveVtrpPacket is on the protected list, so execute refuses both on a
  // protected target.
  const auto signature = platform::vendorSettings().vtrpSignature;
  if (!signature) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0xE0);
  cdb.setTransferLength(record.transferLength);
  cdb.setByte(6, (*signature)[0]);
  cdb.setByte(7, (*signature)[1]);
  return run(record, cdb, SCSI_DIRECTION_OUT);
}

std::uint32_t CScsi::receiveVtrpPacket(ScsiCommandRecord& record, bool mode, bool errorFlag) {
  const auto signature = platform::vendorSettings().vtrpSignature;
  if (!signature) return SCSI_ERROR_INVALID_PARAMETER;
  CCdb cdb(0xE1);
  cdb.setTransferLength(record.transferLength);
  cdb.setByte(5, static_cast<std::uint8_t>(bit(mode, 0) | bit(errorFlag, 1)));
  cdb.setByte(6, (*signature)[0]);
  cdb.setByte(7, (*signature)[1]);
  return run(record, cdb, SCSI_DIRECTION_IN);
}

// ---- identification ----------------------------------------------------------------

std::uint32_t CScsi::identify(RawDataView* rawData, std::uint32_t timeout) {
  const bool copyOut = rawData != nullptr && rawData->buffer.data() != nullptr && !rawData->buffer.empty();
  if (copyOut) rawData->used = 0;
  // Packs the answers one after another without separators. When the buffer is full the rest is
  // cut off silently and used stops at the buffer size.
  auto append = [&](std::span<const std::uint8_t> bytes) {
    if (!copyOut) return;
    const std::size_t room = rawData->buffer.size() - std::min<std::size_t>(rawData->used, rawData->buffer.size());
    const std::size_t n = std::min(bytes.size(), room);
    std::copy_n(bytes.begin(), n, rawData->buffer.begin() + static_cast<std::ptrdiff_t>(rawData->used));
    rawData->used += static_cast<std::uint32_t>(n);
  };
  std::array<std::uint8_t, 252> sense{};
  // Each command gets a fresh record, because inquiry and takeResults change lengths in the one
  // they are given. The sense buffer is shared, so it holds the sense of the latest command that
  // returned some.
  auto recordFor = [&](std::span<std::uint8_t> data) {
    ScsiLbaCommandRecord record;
    record.dataBuffer = data;
    record.transferLength = record.dataAllocation = static_cast<std::uint32_t>(data.size());
    record.senseBuffer = sense;
    record.senseLength = record.senseAllocation = static_cast<std::uint32_t>(sense.size());
    record.timeoutSeconds = timeout;
    return record;
  };
  bool anySucceeded = false;
  bool anyTimedOut = false;
  auto note = [&](std::uint32_t code) {
    if (code == SCSI_NO_ERROR) anySucceeded = true;
    if (code == SCSI_TIMEOUT_ERROR) anyTimedOut = true;
    return code == SCSI_NO_ERROR;
  };
  // Takes the half-open range from..to, cut to the bytes present, and gives an empty text if
  // nothing is left. Padding spaces are kept.
  auto text = [](std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
    to = std::min(to, bytes.size());
    return from >= to ? std::string() : std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };

  std::array<std::uint8_t, 36> standard{};
  ScsiLbaCommandRecord record = recordFor(standard);
  if (note(inquiry(record, 0, false))) {
    // Later texts are cut from the received part only. With 20 bytes received the model has 4
    // characters and the firmware revision is empty.
    const auto received = std::span<const std::uint8_t>(standard).first(std::min<std::size_t>(record.bytesTransferred, 36));
    modelText_ = text(received, 16, 32);
    firmwareRevision_ = text(received, 32, 36);
    append(received);
  }

  std::array<std::uint8_t, 24> serialPage{};
  record = recordFor(serialPage);
  if (note(inquiry(record, 0x80, true))) {
    const auto received = std::span<const std::uint8_t>(serialPage).first(std::min<std::size_t>(record.bytesTransferred, 24));
    if (received.size() >= 4 && received[3] > 0) {
      const std::size_t length = received[3];
      // The length byte comes from the drive and may exceed the page buffer: with 30 announced and
      // 24 bytes received, the text ends after 20 characters.
      serialNumber_ = text(received, 4, 4 + length);
      append(received.first(std::min(length + 3, received.size())));
    }
  }

  std::array<std::uint8_t, 8> capacity{};
  record = recordFor(capacity);
  if (note(readCapacity10(record, false, false)) && record.bytesTransferred >= 8) {
    // This is the address of the last block, not the number of blocks: 0x003FFFFF with 512-byte
    // blocks means 2 GiB.
    std::uint64_t lastLba = be32(capacity, 0);
    std::uint32_t blockSize = be32(capacity, 4);
    append(capacity);
    if (lastLba == 0xFFFFFFFFULL) {
      // Too large for READ CAPACITY (10).
      std::array<std::uint8_t, 32> longCapacity{};
      record = recordFor(longCapacity);
      // Twelve bytes cover the 8-byte address and the 4-byte block size. If this command fails,
      // the values of the shorter one stand; its result does not affect the return value, and its
      // answer is not added to the raw data.
      if (readCapacity16(record, false) == SCSI_NO_ERROR && record.bytesTransferred >= 12) {
        lastLba = be64(longCapacity, 0);
        blockSize = be32(longCapacity, 8);
      }
    }
    maxLba_ = lastLba;
    // buildRwRequest and verify10 size their transfers with this value from now on.
    blockSize_ = blockSize;
  }

  // One successful command is enough for 0, even if others failed, and fields whose command failed
  // keep their earlier values. With no success at all, 1 means that at least one command timed out
  // and 8 means that none did.
  if (anySucceeded) return 0;
  return anyTimedOut ? 1 : 8;
}

}  // namespace QyrDIF
