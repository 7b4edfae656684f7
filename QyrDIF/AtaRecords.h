// The records and result codes of every ATA command: the register block
// (AtaTaskFile), the caller's parameter record and its two address forms, the
// request every command is turned into (AtaRequest), and eAtaError.
//
// Buffers are checked views: a view's size is the buffer's real size. The words
// the caller claims (transfer length, buffer size) are checked against the views
// before anything is sent.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace QyrDIF {

// eAtaError: 22-29 come from the error register, 30-33 from the status register.
enum : std::uint32_t {
  ATA_NO_ERROR = 0,
  ATA_ERROR_INVALID_HANDLE = 1,
  ATA_ERROR_INVALID_PARAMETER = 2,
  ATA_ERROR_COMMAND_PARAMETER_BLOCK_INCORRECT_SIZE = 3,
  ATA_ERROR_DATA_LEN_EXCEEDS_BUFFER_ALLOCATION = 4,
  ATA_ERROR_DATA_FLAG_AND_BUFFER_MISMATCH = 5,
  ATA_ERROR_INCONSISTENT_DATA_LEN = 6,
  ATA_ERROR_INVALID_TIMEOUT_PARAMETER = 7,
  ATA_ERROR_MEMORY_ALLOCATION_FAILURE = 8,
  ATA_ERROR_OPERATION_FAILURE = 9,
  ATA_ERROR_COMMAND_TIMEOUT = 10,
  ATA_ERROR_HARDWARE_ACCESS_FAILURE = 11,
  ATA_ERROR_INVALID_MODE_REQUEST = 12,
  ATA_ERROR_INVALID_PROTOCOL = 13,
  ATA_ERROR_COMMAND_FAILURE = 14,
  ATA_ERROR_COMMAND_ABORTED = 15,
  ATA_UNEXPECTED_HOT_PLUG = 16,
  ATA_ERROR_NOT_ATA_DEVICE = 17,
  ATA_ERROR_COMMAND_CANCELED = 18,
  ATA_ERROR_NOT_SUPPORTED = 19,
  ATA_STATUS_ERROR = 20,
  ATA_MEDIA_ERROR = 21,
  ATA_NO_MEDIA = 22,
  ATA_ABORTED_COMMAND = 23,
  ATA_MEDIA_CHANGE_REQUESTED = 24,
  ATA_ID_NOT_FOUND = 25,
  ATA_MEDIA_CHANGED = 26,
  ATA_UNCORRECTABLE_DATA = 27,
  ATA_INTERFACE_CRC_ERROR = 28,
  ATA_ERROR_WRITE_PROTECTED = 29,
  ATA_DRQ_PENDING = 30,
  ATA_DEVICE_FAULT = 31,
  ATA_DEVICE_NOT_READY = 32,
  ATA_DEVICE_BUSY = 33,
  ATA_ERROR_INVALID_NAME = 34,
  ATA_ERROR_NOT_OPENED = 35,
  ATA_ERROR_CANNOT_OPEN = 36,
  ATA_ERROR_ALREADY_OPENED = 37,
  ATA_ERROR_ALREADY_CLOSED = 38,
  ATA_ERROR_BROKEN_INTERNAL_STATE = 39,
  ATA_ERROR_VERSION_MISMATCH = 40,
  ATA_FATAL_ERROR = 41,
};

// Directions of a request.
enum : std::uint32_t {
  ATA_NODATA = 1,
  ATA_DATAIN = 2,
  ATA_DATAOUT = 3,
};

// Protocols of a request (0-9 are valid; 6 and 8 run as DMA).
enum : std::uint32_t {
  ATA_PROTOCOL_PIO = 1,
  ATA_PROTOCOL_DMA = 2,
  ATA_PROTOCOL_NON_DATA = 3,
  ATA_PROTOCOL_FPDMA = 9,
  ATA_PROTOCOL_MAX = 9,
};

// Register forms (eAtaCmdType; 3 is a command without a task file).
enum : std::uint32_t {
  TFR28 = 1,
  TFR48 = 2,
  NONTFR = 3,
};

// Indexes of the 16-byte register block. On input index 0 is the command and 1
// the features; on output they are the status and the error.
enum : std::size_t {
  ATA_REG_COMMAND = 0,
  ATA_REG_STATUS = 0,
  ATA_REG_FEATURES = 1,
  ATA_REG_ERROR = 1,
  ATA_REG_LBA_LOW = 2,
  ATA_REG_LBA_MID = 3,
  ATA_REG_LBA_HIGH = 4,
  ATA_REG_DEVICE = 5,
  ATA_REG_LBA_LOW_EXT = 6,
  ATA_REG_LBA_MID_EXT = 7,
  ATA_REG_LBA_HIGH_EXT = 8,
  ATA_REG_FEATURES_EXT = 9,
  ATA_REG_COUNT = 10,
  ATA_REG_COUNT_EXT = 11,
  ATA_TASK_FILE_BYTES = 16,
};

using AtaRegisters = std::array<std::uint8_t, ATA_TASK_FILE_BYTES>;

// The register block as an object: its own 16 bytes, or an outside block it is
// attached to, and the register form (TFR28 or TFR48) its command byte implies.
class AtaTaskFile {
 public:
  AtaTaskFile() : registers_(own_.data()) {}
  AtaTaskFile(const AtaTaskFile& other) : AtaTaskFile() { assign(other); }
  AtaTaskFile& operator=(const AtaTaskFile& other) {
    if (this != &other) assign(other);
    return *this;
  }

  // Points at the block (kept by the caller) and takes the form of its command.
  void attach(std::span<std::uint8_t, ATA_TASK_FILE_BYTES> block) {
    registers_ = block.data();
    tfrType_ = selectTfrType(registers_[ATA_REG_COMMAND]);
  }
  // Copies the other's bytes into its own storage and points at them.
  void assign(const AtaTaskFile& other) {
    std::copy_n(other.registers_, ATA_TASK_FILE_BYTES, own_.begin());
    registers_ = own_.data();
    tfrType_ = selectTfrType(registers_[ATA_REG_COMMAND]);
  }

  // TFR48 for the 48-bit commands, TFR28 for every other command byte.
  static constexpr std::uint32_t selectTfrType(std::uint8_t command) {
    switch (command) {
      case 0x24: case 0x25: case 0x26: case 0x27: case 0x29: case 0x2F: case 0x34: case 0x35:
      case 0x36: case 0x37: case 0x39: case 0x3F: case 0x42: case 0xEA:
        return TFR48;
      default:
        return TFR28;
    }
  }

  // 28-bit form: bits 27:24 into the device register's low nibble (its high
  // nibble kept); 48-bit form: bits 47:24 into the ext registers.
  void setLba(std::uint64_t lba) {
    registers_[ATA_REG_LBA_LOW] = static_cast<std::uint8_t>(lba);
    registers_[ATA_REG_LBA_MID] = static_cast<std::uint8_t>(lba >> 8);
    registers_[ATA_REG_LBA_HIGH] = static_cast<std::uint8_t>(lba >> 16);
    if (tfrType_ == TFR48) {
      registers_[ATA_REG_LBA_LOW_EXT] = static_cast<std::uint8_t>(lba >> 24);
      registers_[ATA_REG_LBA_MID_EXT] = static_cast<std::uint8_t>(lba >> 32);
      registers_[ATA_REG_LBA_HIGH_EXT] = static_cast<std::uint8_t>(lba >> 40);
    } else {
      registers_[ATA_REG_DEVICE] =
          static_cast<std::uint8_t>((registers_[ATA_REG_DEVICE] & 0xF0) | ((lba >> 24) & 0x0F));
    }
  }
  std::uint64_t lba28() const {
    return std::uint64_t{registers_[ATA_REG_DEVICE] & 0x0Fu} << 24 | std::uint64_t{registers_[ATA_REG_LBA_HIGH]} << 16 |
           std::uint64_t{registers_[ATA_REG_LBA_MID]} << 8 | registers_[ATA_REG_LBA_LOW];
  }
  std::uint64_t lba48() const {
    return std::uint64_t{registers_[ATA_REG_LBA_HIGH_EXT]} << 40 | std::uint64_t{registers_[ATA_REG_LBA_MID_EXT]} << 32 |
           std::uint64_t{registers_[ATA_REG_LBA_LOW_EXT]} << 24 | std::uint64_t{registers_[ATA_REG_LBA_HIGH]} << 16 |
           std::uint64_t{registers_[ATA_REG_LBA_MID]} << 8 | registers_[ATA_REG_LBA_LOW];
  }
  // 28-bit: 0 means 256; 48-bit: 0 means 65536.
  std::uint32_t blockCount() const {
    if (tfrType_ == TFR48) {
      const std::uint32_t count = std::uint32_t{registers_[ATA_REG_COUNT_EXT]} << 8 | registers_[ATA_REG_COUNT];
      return count == 0 ? 65536 : count;
    }
    return registers_[ATA_REG_COUNT] == 0 ? 256 : registers_[ATA_REG_COUNT];
  }

  std::uint8_t& operator[](std::size_t index) { return registers_[index]; }
  std::uint8_t operator[](std::size_t index) const { return registers_[index]; }
  std::span<std::uint8_t, ATA_TASK_FILE_BYTES> bytes() { return std::span<std::uint8_t, ATA_TASK_FILE_BYTES>(registers_, ATA_TASK_FILE_BYTES); }
  std::uint32_t tfrType() const { return tfrType_; }
  void setTfrType(std::uint32_t type) { tfrType_ = type; }

 private:
  AtaRegisters own_{};
  std::uint8_t* registers_;
  std::uint32_t tfrType_ = TFR28;
};

// What an executed request did: the operations build their own request from the
// caller's record, so a caller that needs the direction, bytes moved or time taken
// names one of these in its record and the run fills it after execute.
struct AtaOutcome {
  std::uint32_t direction = 0;         // 0 until a request was executed
  std::uint32_t bytesTransferred = 0;
  std::uint64_t elapsedTicks = 0;      // performance-counter ticks
};

// The caller's parameter record of every ATA command.
struct AtaCommandRecord {
  std::span<std::uint8_t> dataBuffer;        // data() null: no data
  std::uint32_t transferLength = 0;          // bytes to move
  std::uint32_t bufferSize = 0;              // the claimed capacity of the data buffer
  std::span<std::uint8_t> sentTaskFile;      // optional: receives the registers as sent
  std::span<std::uint8_t> returnedTaskFile;  // optional: receives the registers returned
  std::uint32_t timeoutSeconds = 0;          // 0: the target's default
  std::uint32_t bytesTransferred = 0;        // out (the request's copy)
  std::uint32_t reserved = 0;
  std::uint64_t elapsedTicks = 0;            // out (the request's copy): performance-counter ticks
  AtaOutcome* outcome = nullptr;             // optional: filled once the request was executed

  bool hasData() const { return dataBuffer.data() != nullptr; }
  bool hasReturnedTaskFile() const { return returnedTaskFile.size() >= ATA_TASK_FILE_BYTES; }
  bool hasSentTaskFile() const { return sentTaskFile.size() >= ATA_TASK_FILE_BYTES; }
};

// The read, write and verify commands' record: the address and the block count
// (the commands use its low 16 bits, the 28-bit forms its low 8 bits).
struct AtaBlockRecord : AtaCommandRecord {
  std::uint64_t lba = 0;
  std::uint32_t blockCount = 0;
};

// The non-data commands with an address (seek, set max and the generic LBA
// builders). The address stands before the command part in the original layout.
struct AtaLbaRecord : AtaCommandRecord {
  std::uint64_t lba = 0;
};

inline constexpr std::uint32_t kAtaRequestSize = 80;

// The request a target executes.
struct AtaRequest {
  std::uint32_t size = 0;  // the builder stamps kAtaRequestSize
  std::uint32_t direction = ATA_NODATA;
  AtaCommandRecord record;
  AtaRegisters registers{};
  std::uint32_t protocol = 0;
  std::uint32_t tfrType = TFR28;
  // Reserved; the raw task-file commands keep their block count in the first.
  std::uint32_t reserved[2] = {0, 0};
};

}  // namespace QyrDIF
