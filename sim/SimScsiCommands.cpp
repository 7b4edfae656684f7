// The command table of the simulated SCSI disk: one row per command it has.
//
// A row is {opcode, service action, CDB length, allowed bits, direction, traits,
// blocks, handler}:
//   service action  byte 1 bits 4-0 for an opcode with service actions, else -1;
//   CDB length      the bytes the command has: a shorter CDB answers 5h/20h/00h;
//   allowed bits    per CDB byte (byte 0 aside) the bits that are not reserved: a
//                   CDB with another bit set answers 5h/24h/00h. The control byte
//                   allows kControl (vendor bits, NACA and the obsolete FLAG and
//                   LINK bits);
//   direction       the way the command's data move: a host that sets up a data
//                   phase the other way fails in the data phase, before the
//                   handler (None: whatever the host offers is left alone);
//   traits          SimScsiDisk::Traits: whether a unit attention or a format in
//                   progress holds it, whether a stopped drive refuses it, how the
//                   medium-error faults see it;
//   blocks          for a command that addresses blocks, the function that reads
//                   its LBA and count out of the CDB (the faults match on them);
//   handler         a SimScsiDisk member `Outcome name(const ScsiCommand&)`, run
//                   with the drive's lock held once the checks above passed; it
//                   answers with check(), invalidField(), dataIn() or an Outcome
//                   of its own.
// An opcode with an unknown service action answers 5h/24h/00h, an opcode without a
// row 5h/20h/00h.
//
// To add a command: declare its handler in SimScsiDisk.h, write it (a file of its
// own for a group of commands), and add its row below in opcode order (rows of one
// opcode together). Nothing else changes.
#include <algorithm>
#include <array>

#include "sim/BigEndian.h"
#include "sim/SimScsiDisk.h"

namespace sim {

// A member of the class it serves: the rows name its private handlers.
struct SimScsiDisk::CommandTable {
  static constexpr std::uint8_t kControl = 0xC7;
  static constexpr std::uint8_t F = 0xFF;
  static constexpr auto kIn = DataDirection::FromDevice;
  static constexpr auto kOut = DataDirection::ToDevice;
  static constexpr auto kNone = DataDirection::None;
  static constexpr std::uint8_t kRead = kNeedsMedium | kReadsMedium;
  static constexpr std::uint8_t kWrite = kNeedsMedium | kWritesMedium;
  static constexpr std::uint8_t kVerify = kRead | kVerifies;

  // The LBA of SEEK (6) and (10), one block.
  static Blocks seekBlocks(std::span<const std::uint8_t> cdb) {
    if (cdb[0] == 0x0B) return {(std::uint64_t{cdb[1] & 0x1Fu} << 16) | be(cdb, 2, 2), 1};
    return {be(cdb, 2, 4), 1};
  }
  // READ LONG (10) and WRITE LONG (10): one long block.
  static Blocks longBlocks(std::span<const std::uint8_t> cdb) { return {be(cdb, 2, 4), 1}; }
  // SYNCHRONIZE CACHE (10) and (16).
  static Blocks cacheBlocks(std::span<const std::uint8_t> cdb) {
    if (cdb[0] == 0x91) return {be(cdb, 2, 8), be(cdb, 10, 4)};
    return {be(cdb, 2, 4), be(cdb, 7, 2)};
  }

  static constexpr CommandRow kRows[] = {
      // TEST UNIT READY
      {0x00, -1, 6, {0, 0, 0, 0, 0, kControl}, kNone, kNeedsMedium, nullptr, &SimScsiDisk::good},
      // REZERO UNIT
      {0x01, -1, 6, {0, 0, 0, 0, 0, kControl}, kNone, 0, nullptr, &SimScsiDisk::good},
      // REQUEST SENSE
      {0x03, -1, 6, {0, 0x01, 0, 0, F, kControl}, kIn, kAnswersAlways, nullptr, &SimScsiDisk::requestSense},
      // FORMAT UNIT
      {0x04, -1, 6, {0, F, F, F, F, kControl}, kOut, kNeedsMedium, nullptr, &SimScsiDisk::formatUnit},
      // READ (6)
      {0x08, -1, 6, {0, 0x1F, F, F, F, kControl}, kIn, kRead, &SimScsiDisk::transferBlocks, &SimScsiDisk::readBlocks},
      // WRITE (6)
      {0x0A, -1, 6, {0, 0x1F, F, F, F, kControl}, kOut, kWrite,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::writeBlocks},
      // SEEK (6)
      {0x0B, -1, 6, {0, 0x1F, F, F, 0, kControl}, kNone, kNeedsMedium, &CommandTable::seekBlocks, &SimScsiDisk::seek},
      // INQUIRY
      {0x12, -1, 6, {0, 0x03, F, F, F, kControl}, kIn, kAnswersAlways, nullptr, &SimScsiDisk::inquiry},
      // MODE SELECT (6)
      {0x15, -1, 6, {0, 0x11, 0, 0, F, kControl}, kOut, 0, nullptr, &SimScsiDisk::modeSelect},
      // MODE SENSE (6)
      {0x1A, -1, 6, {0, 0x08, F, F, F, kControl}, kIn, 0, nullptr, &SimScsiDisk::modeSense},
      // START STOP UNIT
      {0x1B, -1, 6, {0, 0x01, 0, 0x0F, 0xF7, kControl}, kNone, 0, nullptr, &SimScsiDisk::startStopUnit},
      // RECEIVE DIAGNOSTIC RESULTS
      {0x1C, -1, 6, {0, 0x01, F, F, F, kControl}, kIn, 0, nullptr, &SimScsiDisk::receiveDiagnostic},
      // SEND DIAGNOSTIC
      {0x1D, -1, 6, {0, 0xF7, 0, F, F, kControl}, kOut, 0, nullptr, &SimScsiDisk::sendDiagnostic},
      // READ CAPACITY (10)
      {0x25, -1, 10, {0, 0x01, F, F, F, F, 0, 0, 0x01, kControl}, kIn, 0, nullptr, &SimScsiDisk::readCapacity10},
      // READ (10)
      {0x28, -1, 10, {0, F, F, F, F, F, 0x1F, F, F, kControl}, kIn, kRead,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::readBlocks},
      // WRITE (10)
      {0x2A, -1, 10, {0, 0xFB, F, F, F, F, 0x1F, F, F, kControl}, kOut, kWrite,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::writeBlocks},
      // SEEK (10)
      {0x2B, -1, 10, {0, 0, F, F, F, F, 0, 0, 0, kControl}, kNone, kNeedsMedium,
       &CommandTable::seekBlocks, &SimScsiDisk::seek},
      // VERIFY (10)
      {0x2F, -1, 10, {0, 0xF7, F, F, F, F, 0x1F, F, F, kControl}, kOut, kVerify,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::verifyBlocks},
      // SYNCHRONIZE CACHE (10)
      {0x35, -1, 10, {0, 0x07, F, F, F, F, 0x1F, F, F, kControl}, kNone, kNeedsMedium,
       &CommandTable::cacheBlocks, &SimScsiDisk::synchronizeCache},
      // READ DEFECT DATA (10)
      {0x37, -1, 10, {0, 0, 0x1F, 0, 0, 0, 0, F, F, kControl}, kIn, 0, nullptr, &SimScsiDisk::readDefectData},
      // WRITE BUFFER
      {0x3B, -1, 10, {0, F, F, F, F, F, F, F, F, kControl}, kOut, 0, nullptr, &SimScsiDisk::writeBuffer},
      // READ BUFFER
      {0x3C, -1, 10, {0, 0x1F, F, F, F, F, F, F, F, kControl}, kIn, 0, nullptr, &SimScsiDisk::readBuffer},
      // READ LONG (10): CORRCT and the obsolete RELADR
      {0x3E, -1, 10, {0, 0x03, F, F, F, F, 0, F, F, kControl}, kIn, kRead,
       &CommandTable::longBlocks, &SimScsiDisk::readLong},
      // WRITE LONG (10): the obsolete RELADR
      {0x3F, -1, 10, {0, 0x01, F, F, F, F, 0, F, F, kControl}, kOut, kWrite,
       &CommandTable::longBlocks, &SimScsiDisk::writeLong},
      // LOG SELECT
      {0x4C, -1, 10, {0, 0x03, F, F, 0, 0, 0, F, F, kControl}, kOut, 0, nullptr, &SimScsiDisk::logSelect},
      // LOG SENSE
      {0x4D, -1, 10, {0, 0x03, F, F, 0, F, F, F, F, kControl}, kIn, 0, nullptr, &SimScsiDisk::logSense},
      // MODE SELECT (10)
      {0x55, -1, 10, {0, 0x11, 0, 0, 0, 0, 0, F, F, kControl}, kOut, 0, nullptr, &SimScsiDisk::modeSelect},
      // MODE SENSE (10)
      {0x5A, -1, 10, {0, 0x18, F, F, 0, 0, 0, F, F, kControl}, kIn, 0, nullptr, &SimScsiDisk::modeSense},
      // READ (16)
      {0x88, -1, 16, {0, 0xFE, F, F, F, F, F, F, F, F, F, F, F, F, 0x1F, kControl}, kIn, kRead,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::readBlocks},
      // WRITE (16)
      {0x8A, -1, 16, {0, 0xFA, F, F, F, F, F, F, F, F, F, F, F, F, 0x1F, kControl}, kOut, kWrite,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::writeBlocks},
      // VERIFY (16)
      {0x8F, -1, 16, {0, 0xF6, F, F, F, F, F, F, F, F, F, F, F, F, 0x1F, kControl}, kOut, kVerify,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::verifyBlocks},
      // SYNCHRONIZE CACHE (16)
      {0x91, -1, 16, {0, 0x06, F, F, F, F, F, F, F, F, F, F, F, F, 0x1F, kControl}, kNone, kNeedsMedium,
       &CommandTable::cacheBlocks, &SimScsiDisk::synchronizeCache},
      // SERVICE ACTION IN (16) 10h: READ CAPACITY (16)
      {0x9E, 0x10, 16, {0, 0x1F, F, F, F, F, F, F, F, F, F, F, F, F, 0x01, kControl}, kIn, 0,
       nullptr, &SimScsiDisk::readCapacity16},
      // REPORT LUNS
      {0xA0, -1, 12, {0, 0, F, 0, 0, 0, F, F, F, F, 0, kControl}, kIn, kAnswersAlways,
       nullptr, &SimScsiDisk::reportLuns},
      // READ (12)
      {0xA8, -1, 12, {0, F, F, F, F, F, F, F, F, F, 0x9F, kControl}, kIn, kRead,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::readBlocks},
      // WRITE (12)
      {0xAA, -1, 12, {0, 0xFB, F, F, F, F, F, F, F, F, 0x9F, kControl}, kOut, kWrite,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::writeBlocks},
      // VERIFY (12)
      {0xAF, -1, 12, {0, 0xF7, F, F, F, F, F, F, F, F, 0x9F, kControl}, kOut, kVerify,
       &SimScsiDisk::transferBlocks, &SimScsiDisk::verifyBlocks},
      // READ DEFECT DATA (12)
      {0xB7, -1, 12, {0, 0x1F, 0, 0, 0, 0, F, F, F, F, 0, kControl}, kIn, 0, nullptr, &SimScsiDisk::readDefectData},
      // the diagnostic engine's request packet: length, byte 5, the signature
      {0xE0, -1, 10, {0, F, F, F, F, 0x03, F, F, 0, kControl}, kOut, 0, nullptr, &SimScsiDisk::sendVtrpPacket},
      // its reply: length, byte 5 (bit 1: a failure comes with a unit attention), the signature
      {0xE1, -1, 10, {0, F, F, F, F, 0x03, F, F, 0, kControl}, kIn, 0, nullptr, &SimScsiDisk::retrieveVtrpPacket},
  };

  // Where each opcode's rows start in kRows, and how many it has.
  struct Span {
    std::uint8_t first = 0, count = 0;
  };
  static constexpr std::array<Span, 256> index() {
    std::array<Span, 256> spans{};
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      Span& span = spans[kRows[i].opcode];
      if (span.count == 0) span.first = static_cast<std::uint8_t>(i);
      ++span.count;
    }
    return spans;
  }
  static constexpr bool wellFormed() {
    for (std::size_t i = 1; i < std::size(kRows); ++i)
      if (kRows[i].opcode < kRows[i - 1].opcode) return false;  // in opcode order, an opcode's rows together
    for (const CommandRow& row : kRows)
      if (row.length < 6 || row.length > 16) return false;
    return std::size(kRows) < 256;
  }
  static const std::array<Span, 256>& spans() {
    static_assert(wellFormed());
    static constexpr std::array<Span, 256> kSpans = index();
    return kSpans;
  }
};

SimScsiDisk::Blocks SimScsiDisk::transferBlocks(std::span<const std::uint8_t> cdb) {
  switch (cdb[0] >> 5) {
    case 0: {
      const std::uint64_t count = cdb[4] == 0 ? 256 : cdb[4];
      return {(std::uint64_t{cdb[1] & 0x1Fu} << 16) | be(cdb, 2, 2), count};
    }
    case 1: return {be(cdb, 2, 4), be(cdb, 7, 2)};
    case 5: return {be(cdb, 2, 4), be(cdb, 6, 4)};
    default: return {be(cdb, 2, 8), be(cdb, 10, 4)};
  }
}

std::span<const SimScsiDisk::CommandRow> SimScsiDisk::rowsOf(std::uint8_t opcode) {
  const CommandTable::Span span = CommandTable::spans()[opcode];
  return std::span<const CommandRow>(CommandTable::kRows).subspan(span.first, span.count);
}

const SimScsiDisk::CommandRow* SimScsiDisk::rowOf(std::span<const std::uint8_t> cdb) {
  const std::span<const CommandRow> rows = rowsOf(cdb[0]);
  for (const CommandRow& row : rows) {
    if (row.serviceAction < 0) return &row;
    if (cdb.size() > 1 && (cdb[1] & 0x1F) == row.serviceAction) return &row;
  }
  return nullptr;
}

}  // namespace sim
