// The SCSI opcode table: for each of the 256 opcodes whether the library can issue
// it, where its data go and how its transfer length and logical block address are
// read from the CDB. Constant data shared by every thread.
#pragma once

#include <array>
#include <cstdint>

struct PVNTestInfo;

// Data directions of an opcode.
enum : std::uint32_t {
  CMD_DIR_NONE = 0,
  CMD_DIR_IN = 1,     // into the read buffer
  CMD_DIR_OUT = 2,    // out of the write buffer
  CMD_DIR_SENSE = 3,  // into the sense buffer
};

// Transfer length of a command: (CDB, block size, parameter bytes or null, their
// count, out length, out message). The parameter bytes (data out only) run from the
// command's start offset in the write buffer to the segment's end. On failure the
// message says why; the caller reports it as "PVN: %s".
using CmdLengthFn = bool (*)(const std::uint8_t* cdb, std::uint32_t blksz, const std::uint8_t* params,
                             std::uint32_t param_count, std::uint32_t& length, const char*& message);
// Logical block address of a command: whether an LBA-based transfer pattern applies.
// The CDB holds at least 16 bytes.
using CmdLbaFn = bool (*)(const std::uint8_t* cdb, std::uint32_t& lba);

struct CmdTabEntry {
  std::uint8_t supported;
  std::uint8_t cdb_size;  // of the opcode's group; descriptive
  std::uint8_t reserved[2];
  std::uint32_t direction;
  CmdLengthFn length_fn;  // null: no data
  CmdLbaFn lba_fn;
  const char* name;
};

namespace OpenPVN {

// One row per opcode.
extern const std::array<CmdTabEntry, 256> kCmdTab;

}  // namespace OpenPVN

// The row of the CDB's first byte; null after a program-logic report when the test
// information has no table.
const CmdTabEntry* get_cmdtab_entry(const std::uint8_t* cdb, const PVNTestInfo& t_inf);
