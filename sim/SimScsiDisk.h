// A simulated SCSI disk, written from the SCSI block and primary command sets:
// one per lab drive, shared by every session (it keeps its own lock), on a sparse
// medium or a backing file.
//
// Commands (one row each in SimScsiCommands.cpp, which checks every CDB against
// its row before the handler runs): INQUIRY (standard data, VPD pages 00h, 80h,
// 83h), READ CAPACITY (10) and (16), READ, WRITE and VERIFY (6 where the set has
// it, 10, 12, 16), SEEK (6, 10), REZERO UNIT, TEST UNIT READY, REQUEST SENSE, MODE SENSE and SELECT (6, 10; pages 01h, 08h, 0Ah, 1Ch with
// current, changeable, default and saved values), LOG SENSE and SELECT (pages 00h,
// 02h, 03h, 05h, 0Dh), START STOP UNIT, SYNCHRONIZE CACHE (10, 16), FORMAT UNIT
// (with IMMED its progress runs on the I/O clock), SEND and RECEIVE DIAGNOSTIC,
// WRITE and READ BUFFER, REPORT LUNS. Sense data are fixed format unless the
// control page's D_SENSE bit (or REQUEST SENSE's DESC) asks for descriptors.
//
// The lab's faults are applied as the lab file says, and every command the drive
// receives goes into its command log, which tests read.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/DriveFaults.h"
#include "sim/LabModel.h"
#include "sim/SimMedium.h"

namespace sim {

enum class DataDirection { None, ToDevice, FromDevice };

struct ScsiCommand {
  std::span<const std::uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data;  // what the host offers: the bytes to send, or room for those to receive
  std::uint32_t timeoutMs = 0;
};

struct ScsiAnswer {
  enum class Delivery {
    Answered,        // status (and sense) came back
    TimedOut,        // no answer within the command's time-out
    DataPhaseError,  // the drive and the host disagreed on the data phase
    NoAnswer,        // a tester drive's "no_answer" fault: the command is never answered
  };
  Delivery delivery = Delivery::Answered;
  std::uint8_t status = 0;
  std::uint32_t transferred = 0;
  std::array<std::uint8_t, 252> sense{};
  std::uint32_t senseLength = 0;
  std::uint32_t durationMs = 0;  // simulated time the command took
  std::optional<std::uint32_t> testerStatus;  // a "tester_status" fault's completion status
  // A native drive's driver_status fault: the driver completes the command with
  // this status, and the drive never sees it.
  std::optional<std::uint32_t> driverStatus;
};

struct CommandLogEntry {
  std::vector<std::uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  std::uint32_t dataLength = 0;
  ScsiAnswer::Delivery delivery = ScsiAnswer::Delivery::Answered;
  std::uint8_t status = 0;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0;
  std::optional<FaultKind> fault;  // the lab fault that fired
};

enum class ResetKind { Device, Bus };

class SimScsiDisk {
 public:
  static constexpr std::uint32_t kBufferCapacity = 65536;  // WRITE/READ BUFFER data buffer
  static constexpr std::size_t kLogLimit = 4096;            // entries kept; older ones drop

  explicit SimScsiDisk(const LabDrive& drive);
  SimScsiDisk(const SimScsiDisk&) = delete;
  SimScsiDisk& operator=(const SimScsiDisk&) = delete;

  // Runs one command; may wait on the I/O clock (a hang fault).
  ScsiAnswer execute(const ScsiCommand& command);
  // SG_IO as the kernel answers it for this drive: 0, or an errno for a header
  // the kernel would refuse.
  int sgIo(sg_io_hdr& header);
  // A device or bus reset: the next command gets a unit attention.
  void reset(ResetKind kind);

  const LabDrive& drive() const { return drive_; }
  std::vector<CommandLogEntry> log() const;
  std::uint64_t commandsReceived() const;
  void clearLog();
  // Reads the medium directly (tests): false outside the medium.
  bool peek(std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> out);

 private:
  struct Sense {
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::optional<std::uint64_t> information;
    std::optional<std::uint16_t> progress;  // sense-key specific progress indication
  };
  struct Outcome {
    std::uint8_t status = 0;
    std::optional<Sense> sense;
    std::uint32_t transferred = 0;
    ScsiAnswer::Delivery delivery = ScsiAnswer::Delivery::Answered;
  };
  // One mode page: current, changeable mask, default and saved values.
  struct ModePage {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> current, changeable, defaults, saved;
  };

  // The blocks a command addresses.
  struct Blocks {
    std::uint64_t lba = 0;
    std::uint64_t count = 0;
  };
  // What a command is, for the checks before its handler and for the faults.
  enum Traits : std::uint8_t {
    kAnswersAlways = 1,  // not held by a unit attention or a format in progress
    kNeedsMedium = 2,    // NOT READY while the drive is stopped
    kReadsMedium = 4,    // a medium error "on" read matches it
    kWritesMedium = 8,   // a medium error "on" write matches it
    kVerifies = 16,      // its medium errors count in the verify error counters
  };
  // A handler answers one command, the drive's lock held, after the checks its row
  // makes (SimScsiCommands.cpp).
  using Handler = Outcome (SimScsiDisk::*)(const ScsiCommand& command);
  // One row of the command table: see SimScsiCommands.cpp.
  struct CommandTable;
  struct CommandRow {
    std::uint8_t opcode = 0;
    std::int16_t serviceAction = -1;  // byte 1 bits 4-0; -1: the opcode has none
    std::uint8_t length = 0;          // CDB bytes
    std::array<std::uint8_t, 16> allowed{};  // the bits each CDB byte may have set (byte 0 not looked at)
    DataDirection direction = DataDirection::None;  // the way its data move, when it moves any
    std::uint8_t traits = 0;
    Blocks (*blocks)(std::span<const std::uint8_t> cdb) = nullptr;  // the blocks it addresses, if any
    Handler handler = nullptr;
  };
  // The rows of an opcode (empty: the drive does not have it), and among them the
  // row of a CDB (null: no row has its service action).
  static std::span<const CommandRow> rowsOf(std::uint8_t opcode);
  static const CommandRow* rowOf(std::span<const std::uint8_t> cdb);
  // READ, WRITE and VERIFY by their CDB length.
  static Blocks transferBlocks(std::span<const std::uint8_t> cdb);

  Outcome run(const ScsiCommand& command, const CommandRow* row, std::optional<FiredFault> fired);
  // The answer without a fault: the drive's state, the row's checks, the handler.
  Outcome answer(const ScsiCommand& command, const CommandRow* row);
  FaultProbe probe(std::span<const std::uint8_t> cdb, const CommandRow* row) const;
  Outcome applyFault(const ScsiCommand& command, const CommandRow* row, const FiredFault& fired);
  void encodeSense(const Sense& sense, bool descriptor, ScsiAnswer& answer) const;
  bool descriptorSense() const;
  // Format progress: ticks left, none when no format runs.
  std::optional<std::uint16_t> formatProgress();

  // The handlers.
  Outcome good(const ScsiCommand& command);
  Outcome inquiry(const ScsiCommand& command);
  Outcome readCapacity10(const ScsiCommand& command);
  Outcome readCapacity16(const ScsiCommand& command);
  Outcome readBlocks(const ScsiCommand& command);
  Outcome writeBlocks(const ScsiCommand& command);
  Outcome verifyBlocks(const ScsiCommand& command);
  Outcome seek(const ScsiCommand& command);
  Outcome requestSense(const ScsiCommand& command);
  Outcome modeSense(const ScsiCommand& command);
  Outcome modeSelect(const ScsiCommand& command);
  Outcome logSense(const ScsiCommand& command);
  Outcome logSelect(const ScsiCommand& command);
  Outcome startStopUnit(const ScsiCommand& command);
  Outcome synchronizeCache(const ScsiCommand& command);
  Outcome formatUnit(const ScsiCommand& command);
  Outcome sendDiagnostic(const ScsiCommand& command);
  Outcome receiveDiagnostic(const ScsiCommand& command);
  Outcome writeBuffer(const ScsiCommand& command);
  Outcome readBuffer(const ScsiCommand& command);
  Outcome reportLuns(const ScsiCommand& command);

  // READ and WRITE: the blocks between the medium and the host.
  Outcome moveBlocks(const ScsiCommand& command, bool write);
  // Whether the blocks lie on the medium (no blocks: whether their LBA does).
  bool onMedium(const Blocks& blocks) const;
  // Data-in of a command with an allocation length: what fits of `bytes`.
  static Outcome dataIn(const ScsiCommand& command, std::span<const std::uint8_t> bytes, std::uint32_t allocation);
  static Outcome check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
  static Outcome invalidField() { return check(0x05, 0x24, 0x00); }
  static Outcome dataPhaseError();

  ModePage* modePage(std::uint8_t code);
  void appendModePage(std::vector<std::uint8_t>& out, const ModePage& page, std::uint8_t pageControl) const;

  const LabDrive drive_;
  mutable std::mutex mutex_;
  SimMedium medium_;
  DriveFaults faults_;
  std::optional<Sense> unitAttention_;
  bool stopped_ = false;
  std::optional<std::uint64_t> formatStart_;  // I/O clock ticks
  std::uint64_t formatTicks_ = 0;
  std::vector<ModePage> modePages_;
  std::vector<std::uint8_t> dataBuffer_;
  std::uint8_t diagnosticPage_ = 0;
  struct Counters {
    std::uint64_t bytesRead = 0, bytesWritten = 0, bytesVerified = 0;
    std::uint64_t readErrors = 0, writeErrors = 0, verifyErrors = 0;
  } counters_;
  std::deque<CommandLogEntry> log_;
  std::uint64_t received_ = 0;
};

}  // namespace sim
