// The records and result codes of every SCSI command: the caller's parameter
// record, its LBA form, the request the targets execute, and eScsiError.
//
// Buffers are checked views: a view's size is the buffer's real size. The
// allocation words stay the caller's claims and are checked against the views
// before anything is sent.
#pragma once

#include <cstdint>
#include <span>

namespace QyrDIF {

// eScsiError
enum : std::uint32_t {
  SCSI_NO_ERROR = 0,
  SCSI_ERROR_NOT_SUPPORTED = 1,
  SCSI_ERROR_TARGET_NOT_OPEN = 2,
  SCSI_ERROR_INVALID_PARAMETER = 3,
  SCSI_ERROR_DATA_BUFFER_TOO_SMALL = 4,
  SCSI_ERROR_SENSE_BUFFER_TOO_SMALL = 5,
  SCSI_ERROR_MEMORY_ALLOCATION_FAILURE = 6,
  SCSI_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION = 7,
  SCSI_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE = 8,
  SCSI_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH = 9,
  SCSI_ERROR_DATA_SGL_EXCEEDS_HBA_LIMIT = 10,
  SCSI_ERROR_TARGET_WRITE_PROTECTED = 11,
  SCSI_ERROR_BROKEN_INTERNAL_STATE = 12,
  SCSI_ERROR_INDETERMINATE_STATUS = 13,
  SCSI_ERROR_OPERATION_FAILURE = 14,
  SCSI_ERROR_NOT_GOOD_STATUS = 15,
  SCSI_ERROR_NOT_SCSI_DEVICE = 16,
  SCSI_ERROR_DRIVER_VERSION = 17,
  SCSI_ERROR_INVALID_NAME = 18,
  SCSI_FATAL_ERROR = 19,
  SCSI_TIMEOUT_ERROR = 20,
  SCSI_ERROR_ABORTED = 21,
  SCSI_ERROR_SELECTION_TIMEOUT = 22,
  SCSI_ERROR_MESSAGE_REJECTED = 23,
  SCSI_ERROR_BUS_RESET = 24,
  SCSI_ERROR_PARITY = 25,
  SCSI_ERROR_REQUEST_SENSE_FAILED = 26,
  SCSI_ERROR_DATA_OVERRUN = 27,
  SCSI_ERROR_UNEXPECTED_BUS_FREE = 28,
  SCSI_ERROR_PHASE_SEQUENCE_FAILURE = 29,
  SCSI_ERROR_BUS_ERROR = 30,
  SCSI_UNEXPECTED_HOT_PLUG = 31,
  SCSI_ERROR_DEVICE_NOT_PRESENT = 32,
};

// The status byte of a command (SAM); STATUS_INVALID_VALUE: no status came back.
enum : std::uint32_t {
  STATUS_GOOD = 0,
  STATUS_CHECK_CONDITION = 2,
  STATUS_CONDITION_MET = 4,
  STATUS_BUSY = 8,
  STATUS_INTERMEDIATE = 16,
  STATUS_INTERMEDIATE_CONDITION_MET = 20,
  STATUS_RESERVATION_CONFLICT = 24,
  STATUS_TASK_SET_FULL = 40,
  STATUS_ACA_ACTIVE = 48,
  STATUS_TASK_ABORTED = 64,
  STATUS_INVALID_VALUE = 255,
};

// Directions of a request.
enum : std::uint32_t {
  SCSI_DIRECTION_NONE = 1,
  SCSI_DIRECTION_IN = 2,
  SCSI_DIRECTION_OUT = 3,
};

// The caller's parameter record of every SCSI command.
struct ScsiCommandRecord {
  std::span<std::uint8_t> dataBuffer;    // data() null: no data
  std::uint32_t transferLength = 0;      // bytes to move; block commands compute it
  std::uint32_t dataAllocation = 0;      // the claimed size of the data buffer
  std::span<std::uint8_t> cdbCopyOut;    // optional: receives the CDB as sent
  std::uint32_t cdbBytesCopied = 0;      // out
  std::uint32_t cdbCopyOutAllocation = 0;
  std::span<std::uint8_t> senseBuffer;   // optional
  std::uint32_t senseLength = 0;         // in: bytes wanted; out: bytes copied
  std::uint32_t senseAllocation = 0;
  std::uint32_t bytesTransferred = 0;    // out
  std::uint32_t senseLengthReturned = 0; // out: what the device returned
  std::uint32_t scsiStatus = STATUS_INVALID_VALUE;  // out: until a status came back
  std::uint32_t timeoutSeconds = 0;      // 0: the target's default

  bool hasData() const { return dataBuffer.data() != nullptr; }
  bool hasSense() const { return senseBuffer.data() != nullptr; }
};

// The read, write, verify and seek operations' record.
struct ScsiLbaCommandRecord : ScsiCommandRecord {
  std::uint64_t lba = 0;
  std::uint32_t blockCount = 0;
};

inline constexpr std::uint32_t kScsiRequestSize = 96;

// The request a target executes.
struct ScsiRequest {
  std::uint32_t size = 0;  // the caller stamps kScsiRequestSize
  ScsiCommandRecord record;
  std::uint32_t direction = SCSI_DIRECTION_NONE;
  std::uint8_t cdbLength = 0;  // 6 to 16
  std::uint8_t cdb[16] = {};
  double elapsedMicroseconds = 0;
  std::uint32_t queueType = 0;  // tester targets: 0 none, 1 simple, 2 head of queue, 3 ordered
};

}  // namespace QyrDIF
