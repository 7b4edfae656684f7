// A drive behind a USB or 1394 bridge, opened by its device name (a /dev/sgN node,
// or the lab's "sim:usb/A/D"): the bridge chip is found by trying its forms of
// IDENTIFY DEVICE, and every ATA command then goes out in that chip's CDB form
// through the SCSI pass-through (SG_IO); the 48-bit commands go as READ, WRITE and
// VERIFY (10).
//
//   type  chip              ATA form (registers: features, count, LBA 7-0, 15-8,
//                           23-16, device, command)
//   0     "Unknown"         none: only READ, WRITE and VERIFY (10) reach the drive
//   1     "Oxford SAT"      A1h, ATA PASS-THROUGH (12): bytes 3-9
//   2     "Cypress 300B/C"  24 24: bytes 6-12
//   3     "NEC uPD720131"   F0 41: bytes 12, 11, 9, 8, 7, 3, 2; byte 13 the direction
//   4     "TUSB6250-35"     3C 88: bytes 6, 7, 8, 5, 4, 3, 9
//   5     "TUSB6250-36"     F0 88: as type 4
//
// A command a chip has no form for sends nothing and reports an error, as does a
// command that is not on the allow-lists of a disk in use (the disk-in-use check
// of the open device): there only the ATA commands of QyrDIF::CAta's list and the
// SCSI commands of QyrDIF::CScsi's (INQUIRY, READ CAPACITY, READ and VERIFY (10))
// are sent. With debug level 255 each request is appended to "USBExternal.log" in
// the working folder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/DeviceIo.h"

// The SCSI pass-through of one bridged drive: the request block as the log shows
// it (a 44-byte pass-through header of the layout below, a check-condition flag and
// 32 sense bytes: 80 bytes), the CDB under construction and the device handle.
//
//   0 length (44, 16-bit)   2 SCSI status   3 path   4 target   5 LUN
//   6 CDB length   7 sense length (32)   8 direction (0 out, 1 in, 2 none)
//   12 transfer length   16 time-out (s)   20 buffer address (0)   24 sense offset (48)
//   28 CDB (16 bytes)   44 check-condition flag   48 sense (32 bytes)
class BridgePassThrough {
 public:
  static constexpr std::size_t kScratchBytes = 1024, kSenseBytes = 32, kRequestBytes = 80, kCdbBytes = 16;
  static constexpr std::uint32_t kDefaultTimeoutSeconds = 120;
  // What send answers.
  static constexpr int kDone = 0, kRefused = 1, kCheckCondition = -1;

  // Sends the CDB stage's first `cdbLength` bytes: a negative transfer length
  // reads that many bytes into `buffer`, a positive one writes them from it.
  // Refused, unsent, when the buffer holds fewer bytes.
  int send(std::uint8_t cdbLength, std::int32_t transferLength, std::span<std::uint8_t> buffer);
  // Appends the text to the log when the debug level is 255.
  void log(const std::string& text) const;

  std::array<std::uint8_t, kScratchBytes> scratch{};
  std::array<std::uint8_t, kSenseBytes> sense{};  // the sense of the last CHECK CONDITION
  std::array<std::uint8_t, kRequestBytes> request{};
  std::array<std::uint8_t, kCdbBytes> cdb{};
  std::uint8_t debugLevel = 0;
  std::uint32_t defaultTimeout = kDefaultTimeoutSeconds;
  std::shared_ptr<platform::IoHandle> device;
};

// A transfer mode code is DMA (9 in, 10 out) rather than PIO (1 in, 2 out).
constexpr bool isDmaTransferMode(std::uint8_t mode) { return mode == 9 || mode == 10; }

class Bridge {
 public:
  static constexpr std::size_t kTextLength = 48, kNameLength = 255, kInterfaceLength = 19;
  static constexpr std::size_t kAbortTextLength = 29, kAbortLabelLength = 49;

  Bridge() = default;
  ~Bridge() { close(); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Closes the handle, takes the name when given, opens it and detects the chip;
  // true when the device opened, whatever the detection found.
  bool open(std::optional<std::string_view> name);
  void close();
  // "Name", "Interface", "BridgeType", "Model", "SerialNumber", "FirmwareRev" (any
  // case) into `output`; an unknown item leaves it. Answers the capacity's low 32 bits.
  std::uint32_t getInfo(std::string_view item, std::string& output) const;
  // Toggles the abort flag; when set, keeps the text and the label of the bin.
  bool toggleAbort(std::string_view text, std::uint8_t labelBin);

  // ATA commands: true when the drive reported an error (errorLba then holds its
  // LBA) or the command was not sent; an LBA beyond the form (2^28 for the 28-bit
  // commands, 2^32 for the 48-bit ones, which go as (10) CDBs) is not sent. A data
  // command's buffer holds at least its transfer length; `mode` is its transfer
  // mode code.
  bool ataNonData(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                  std::uint8_t sectorNumber, std::uint8_t sectorCount, std::uint8_t features);
  bool ataNonDataLba(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                     std::uint8_t features);
  bool ataNonDataExt(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint16_t sectorCount,
                     std::uint8_t features);
  bool ataDataIn(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                 std::uint8_t cylinderHigh, std::uint8_t cylinderLow, std::uint8_t sectorNumber, std::uint8_t sectorCount,
                 std::uint8_t features, std::uint32_t transferLength);
  bool ataDataInLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                    std::uint64_t lba, std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataInExt(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                    std::uint64_t lba, std::uint16_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataOut(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                  std::uint8_t cylinderHigh, std::uint8_t cylinderLow, std::uint8_t sectorNumber,
                  std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataOutLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                     std::uint64_t lba, std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength);
  bool ataDataOutExt(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                     std::uint64_t lba, std::uint16_t sectorCount, std::uint8_t features, std::uint32_t transferLength);

  BridgePassThrough passThrough;
  std::string model, serialNumber, firmware;  // blanks removed, at most kTextLength
  std::string chipName;
  bool lba48 = false;     // IDENTIFY: the 48-bit address feature set
  bool udma = false;      // IDENTIFY: an Ultra DMA mode supported
  bool scsiForm = false;  // the last command went as a plain SCSI CDB
  int bridgeType = -1;    // -1 before the first detection, else 0-5
  std::uint64_t errorLba = 0;
  std::uint64_t capacity = 0;
  std::uint8_t driveIndex = 0;
  std::string deviceName, interfaceText;  // set by the plug-in, at most kNameLength and kInterfaceLength
  std::string abortText, abortLabel;
  bool abortFlag = false;
  bool writeProtected = false;  // the open disk is in use: only the allow-lists are sent

 private:
  enum class Direction { None, In, Out };
  struct Registers {
    std::uint8_t command = 0, device = 0, features = 0, count = 0;
    std::uint8_t lbaLow = 0, lbaMid = 0, lbaHigh = 0;  // LBA bits 0-7, 8-15, 16-23
    bool outOfRange = false;  // an LBA the registers cannot hold: never cut, never sent
  };

  static Registers chs(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh,
                       std::uint8_t cylinderLow, std::uint8_t sectorNumber, std::uint8_t sectorCount,
                       std::uint8_t features);
  static Registers lba28(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                         std::uint8_t features);

  void detect();
  void parseIdentify(std::span<const std::uint8_t, 512> data);
  // Builds the chip's ATA form in the CDB stage; false when the chip has none.
  bool buildAtaForm(const Registers& r, Direction direction, std::uint8_t mode);
  // Sends the CDB stage unless the disk is in use and the command is not allowed
  // on it; nullopt when it was withheld.
  std::optional<int> sendAta(std::uint8_t cdbLength, std::int32_t transferLength, std::span<std::uint8_t> buffer,
                             const Registers& r);
  std::optional<int> sendScsi(std::uint8_t cdbLength, std::int32_t transferLength, std::span<std::uint8_t> buffer);
  // An ATA command in the chip's form; `sends` tells whether this chip sends it.
  bool runAta(const Registers& r, Direction direction, std::uint8_t mode, bool sends, std::span<std::uint8_t> buffer,
              std::uint32_t transferLength);
  // READ (10), WRITE (10) or VERIFY (10) of the 48-bit commands.
  bool runScsi(std::uint8_t opcode, std::uint64_t lba, std::uint16_t count, Direction direction,
               std::span<std::uint8_t> buffer, std::uint32_t transferLength);
  // True (an error) when the result is a failure of the kind that counts for
  // the command; a failed type 2 command whose registers read back good counts
  // as done.
  bool judge(std::optional<int> result, bool anyFailure);
  static std::int32_t signedLength(Direction direction, std::uint32_t transferLength);
};
