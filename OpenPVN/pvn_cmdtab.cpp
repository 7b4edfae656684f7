/*
 * Describes SCSI commands by opcode: small reader functions take a transfer length or a block
 * address out of a CDB, and a row for a known opcode ties the fitting readers to a data direction,
 * a CDB size and a name. buildTable spreads the rows over a 256-entry array at compile time, so a
 * lookup is a plain index by the first CDB byte. A length reader answers true with the length set,
 * or false with a message; an address reader answers whether an address applies. The table is
 * constant, so lookups need no order of calls.
 */
#include "OpenPVN/pvn_cmdtab.h"

#include <limits>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_info.h"
#include "OpenPVN/pvn_log.h"

namespace {

// Lengths are worked out in 64 bits and saturated: an overflowing product or sum
// then fails the buffer check instead of wrapping to a small transfer.
std::uint32_t saturated(std::uint64_t value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value > kMax ? kMax : value);
}

// Returns true so that a reader with nothing to check can end in one expression; the header
// readers below return false themselves.
bool fixed(std::uint32_t value, std::uint32_t& length) {
  length = value;
  return true;
}

// A one-byte length in bytes: 12 00 00 00 24 00 gives 36. A zero gives length 0, unlike the block
// count in blocks6.
bool byte4(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
           const char*&) {
  return fixed(cdb[4], length);
}
bool bytes3to4(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
               const char*&) {
  return fixed(get_be16(cdb + 3), length);
}
// The result is a byte count and is not scaled by the block size, although blocks10 reads the same
// two bytes as blocks.
bool bytes7to8(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
               const char*&) {
  return fixed(get_be16(cdb + 7), length);
}
bool byte8(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
           const char*&) {
  return fixed(cdb[8], length);
}
bool bytes6to8(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
               const char*&) {
  return fixed((std::uint32_t{cdb[6]} << 16) | get_be16(cdb + 7), length);
}
bool bytes6to9(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
               const char*&) {
  return fixed(get_be32(cdb + 6), length);
}
bool bytes1to4(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
               const char*&) {
  return fixed(get_be32(cdb + 1), length);
}
bool eight(const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
           const char*&) {
  return fixed(8, length);
}
// The block count in the CDB plays no part: one block leaves the buffer however many the drive
// then writes.
bool oneBlock(const std::uint8_t*, std::uint32_t blksz, const std::uint8_t*, std::uint32_t, std::uint32_t& length,
              const char*&) {
  return fixed(blksz, length);
}
bool blocks6(const std::uint8_t* cdb, std::uint32_t blksz, const std::uint8_t*, std::uint32_t,
             std::uint32_t& length, const char*&) {
  // In 6-byte commands a count of 0 stands for 256 blocks: with 512-byte blocks, 0 gives 131072
  // bytes and 8 gives 4096.
  const std::uint64_t blocks = cdb[4] == 0 ? 256 : cdb[4];
  return fixed(saturated(blocks * blksz), length);
}
bool blocks10(const std::uint8_t* cdb, std::uint32_t blksz, const std::uint8_t*, std::uint32_t,
              std::uint32_t& length, const char*&) {
  // Here a count of 0 stays 0. The widening must come before the product, or a large block size
  // would wrap before saturated sees it.
  return fixed(saturated(std::uint64_t{get_be16(cdb + 7)} * blksz), length);
}
// Data only when BYTCHK asks the drive to compare.
bool verify(const std::uint8_t* cdb, std::uint32_t blksz, const std::uint8_t* params, std::uint32_t count,
            std::uint32_t& length, const char*& message) {
  // A length of 0 is still a success: the command goes out with no buffer attached to its request.
  if ((cdb[1] & 0x02) == 0) return fixed(0, length);
  return blocks10(cdb, blksz, params, count, length, message);
}
// The parameter list header's length plus the header (FMTDATA with the short or the
// long header); no data otherwise.
bool formatHeader(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t* params, std::uint32_t count,
                  std::uint32_t& length, const char*& message) {
  // Both bits are tested together: 0x10 selects the 4-byte header, 0x30 the 8-byte one, and 0x20
  // alone falls to the default.
  switch (cdb[1] & 0x30) {
    case 0x10:
      // The header is read from the write buffer itself, so the count must be checked first;
      // params is null when the DMA pointer is at or past the segment's end.
      if (params == nullptr || count < 4) {
        message = "READ BUFFER DMA PTR too close to end of buffer for FORMAT short parameter header";
        return false;
      }
      // Bytes 2 and 3 hold the length after the header: 00 08 gives 12. The largest sum is 65539,
      // so it needs no saturation.
      return fixed(get_be16(params + 2) + 4u, length);
    case 0x30:
      if (params == nullptr || count < 8) {
        message = "READ BUFFER DMA PTR too close to end of buffer for FORMAT long parameter header";
        return false;
      }
      return fixed(saturated(std::uint64_t{get_be32(params + 4)} + 8), length);
    default:
      return fixed(0, length);
  }
}
// The defect list's length plus its header: 32 bits with LONGLIST, else 16.
bool defectHeader(const std::uint8_t* cdb, std::uint32_t, const std::uint8_t* params, std::uint32_t count,
                  std::uint32_t& length, const char*& message) {
  if (params == nullptr || count < 4) {
    message = "READ BUFFER DMA PTR too close to end of buffer for REASSIGN BLOCKS defect list header";
    return false;
  }
  // Four bytes are read in both forms. The short form then keeps the low 16 bits of the sum, so
  // the upper two header bytes do not count: 00 00 00 08 gives 12.
  const std::uint64_t sum = std::uint64_t{get_be32(params)} + 4;
  return fixed((cdb[1] & 0x01) != 0 ? saturated(sum) : static_cast<std::uint32_t>(sum & 0xFFFF), length);
}

// A 21-bit address: the mask drops the top three bits of byte 1, so 08 01 02 03 gives 0x010203.
bool lba6(const std::uint8_t* cdb, std::uint32_t& lba) {
  lba = (std::uint32_t{cdb[1] & 0x1Fu} << 16) | get_be16(cdb + 2);
  return true;
}
bool lba10(const std::uint8_t* cdb, std::uint32_t& lba) {
  lba = get_be32(cdb + 2);
  return true;
}
// WRITE SAME sends one block, so no LBA-based pattern applies; only LBDATA alone
// (the drive writes the LBAs itself) is expected with such a mode.
bool writeSameLba(const std::uint8_t* cdb, std::uint32_t&) {
  // Both paths answer false and leave lba untouched; they differ in whether the flags are
  // reported.
  if ((cdb[1] & 0x06) != 0x02) {
    fail_program_logic("CDB %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x", cdb[0], cdb[1], cdb[2],
                       cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]);
    logp("%s", "  WRITE SAME for LBA based xfer mode with");
    logp("%s", "  invalid PBDATA and LBDATA settings");
  }
  return false;
}
// Also the filler for opcodes without a row, so lba_fn is not null there. The report reads 16 CDB
// bytes even for a 6-byte command.
bool unsupportedLba(const std::uint8_t* cdb, std::uint32_t&) {
  fail_program_logic(
      "CDB %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x%2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x", cdb[0],
      cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], cdb[10], cdb[11], cdb[12], cdb[13],
      cdb[14], cdb[15]);
  logp("%s", "  Command sent with LBA based xfer mode enabled");
  return false;
}

// Carries the opcode, which the finished table expresses by position. supported defaults to 1, so
// a row names it just to refuse a command.
struct Row {
  std::uint8_t opcode;
  const char* name;
  std::uint8_t cdb_size;
  std::uint32_t direction;
  CmdLengthFn length;
  CmdLbaFn lba;
  std::uint8_t supported = 1;
};

// SEEK (6) moves no data, as SEEK (10).
constexpr Row kRows[] = {
    {0x00, "TEST UNIT READY", 6, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0x01, "REZERO UNIT", 6, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0x03, "REQUEST SENSE", 6, CMD_DIR_SENSE, byte4, unsupportedLba},
    {0x04, "FORMAT UNIT", 6, CMD_DIR_OUT, formatHeader, unsupportedLba},
    {0x07, "REASSIGN BLOCKS", 6, CMD_DIR_OUT, defectHeader, unsupportedLba},
    {0x08, "READ 6", 6, CMD_DIR_IN, blocks6, lba6},
    {0x0A, "WRITE 6", 6, CMD_DIR_OUT, blocks6, lba6},
    {0x0B, "SEEK 6", 6, CMD_DIR_NONE, blocks6, lba6},
    {0x12, "INQURY", 6, CMD_DIR_IN, byte4, unsupportedLba},
    {0x15, "MODE SELECT 6", 6, CMD_DIR_OUT, byte4, unsupportedLba},
    {0x16, "RESERVE 6", 6, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0x17, "RELEASE 6", 6, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0x1A, "MODE SENSE 6", 6, CMD_DIR_IN, byte4, unsupportedLba},
    {0x1B, "START/STOP UNIT", 6, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0x1C, "RECEIVE DIAGNOSTIC RESULTS", 6, CMD_DIR_IN, bytes3to4, unsupportedLba},
    {0x1D, "SEND DIAGNOSTIC", 6, CMD_DIR_OUT, bytes3to4, unsupportedLba},
    {0x25, "READ CAPACITY", 10, CMD_DIR_IN, eight, unsupportedLba},
    {0x28, "READ 10", 10, CMD_DIR_IN, blocks10, lba10},
    {0x2A, "WRITE 10", 10, CMD_DIR_OUT, blocks10, lba10},
    {0x2B, "SEEK 10", 10, CMD_DIR_NONE, blocks10, lba10},
    {0x2E, "WRITE AND VERIFY", 10, CMD_DIR_OUT, blocks10, lba10},
    {0x2F, "VERIFY 10", 10, CMD_DIR_OUT, verify, lba10},
    {0x35, "SYNCHRONIZE CACHE", 10, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0x37, "READ DEFECT DATA", 10, CMD_DIR_IN, bytes7to8, unsupportedLba},
    {0x3B, "WRITE BUFFER", 10, CMD_DIR_OUT, bytes6to8, unsupportedLba},
    {0x3C, "READ BUFFER", 10, CMD_DIR_IN, bytes6to8, unsupportedLba},
    {0x3E, "READ LONG", 10, CMD_DIR_IN, bytes7to8, unsupportedLba},
    {0x3F, "WRITE LONG", 10, CMD_DIR_OUT, bytes7to8, unsupportedLba},
    {0x40, "CHANGE DEFINITION", 10, CMD_DIR_OUT, byte8, unsupportedLba},
    {0x41, "WRITE SAME", 10, CMD_DIR_OUT, oneBlock, writeSameLba},
    {0x4C, "LOG SELECT", 10, CMD_DIR_OUT, bytes7to8, unsupportedLba},
    {0x4D, "LOG SENSE", 10, CMD_DIR_IN, bytes7to8, unsupportedLba},
    {0x50, "XDWRITE", 10, CMD_DIR_OUT, blocks10, unsupportedLba},
    {0x51, "XPWRITE", 10, CMD_DIR_OUT, blocks10, unsupportedLba},
    {0x52, "XDREAD", 10, CMD_DIR_IN, blocks10, unsupportedLba},
    {0x53, "XDWRITEREAD", 10, CMD_DIR_NONE, nullptr, unsupportedLba, 0},
    {0x55, "MODE SELECT", 10, CMD_DIR_OUT, bytes7to8, unsupportedLba},
    {0x56, "RESERVE 10", 10, CMD_DIR_OUT, bytes7to8, unsupportedLba},
    {0x57, "RELEASE 10", 10, CMD_DIR_OUT, bytes7to8, unsupportedLba},
    {0x5A, "MODE SENSE", 10, CMD_DIR_IN, bytes7to8, unsupportedLba},
    {0x5E, "PERSISTENT RESERVE IN", 10, CMD_DIR_IN, bytes7to8, unsupportedLba},
    {0x5F, "PERSISTENT RESERVE OUT", 10, CMD_DIR_OUT, bytes7to8, unsupportedLba},
    {0xA0, "REPORT LUNS", 12, CMD_DIR_IN, bytes6to9, unsupportedLba},
    {0xB7, "READ DEFECT DATA 12", 12, CMD_DIR_IN, bytes6to9, unsupportedLba},
    {0xDF, "TOLBREK FACTORY UNLOCK", 6, CMD_DIR_NONE, nullptr, unsupportedLba},
    {0xE0, "SEND VTRP PACKET", 10, CMD_DIR_OUT, bytes1to4, unsupportedLba},
    {0xE1, "RECEIVE VTRP PACKET", 10, CMD_DIR_IN, bytes1to4, unsupportedLba},
    {0xF2, "CONTROL FEATURES", 10, CMD_DIR_NONE, nullptr, unsupportedLba},
};

constexpr std::array<CmdTabEntry, 256> buildTable() {
  std::array<CmdTabEntry, 256> table{};
  // The filler leaves supported at 0 and length_fn null but sets a name, so an opcode without a
  // row can still be logged.
  for (CmdTabEntry& entry : table) entry = {0, 0, {0, 0}, CMD_DIR_NONE, nullptr, unsupportedLba, "UNSUPPORTED COMMAND"};
  // The opcode is the index, so the order of kRows is free; of two rows with the same opcode the
  // later would win.
  for (const Row& row : kRows)
    table[row.opcode] = {row.supported, row.cdb_size, {0, 0}, row.direction, row.length, row.lba, row.name};
  return table;
}

}  // namespace

namespace OpenPVN {

// The extern declaration in the header gives this constexpr array external linkage, so that other
// sources can refer to it.
constexpr std::array<CmdTabEntry, 256> kCmdTab = buildTable();

}  // namespace OpenPVN

// One byte cannot index past 256 rows, so there is no range check. An unlisted opcode still yields
// a row, with supported 0, so callers must test that field and not just the pointer.
const CmdTabEntry* get_cmdtab_entry(const std::uint8_t* cdb, const PVNTestInfo& t_inf) {
  if (t_inf.cmdtab == nullptr) {
    fail_program_logic("%s", "get_cmdtab_entry() received t_inf with NULL cmdtab pointer");
    return nullptr;
  }
  return &t_inf.cmdtab[cdb[0]];
}
