/*
 * Turns ATA register sets into CDBs that one bridge chip understands, sends them through SG_IO and
 * reduces the outcome to an error flag. Opening a device detects the chip, and the type found then
 * picks the CDB layout. CHS and 28-bit calls go through runAta, buildAtaForm and sendAta, 48-bit
 * calls through runScsi and sendScsi; both paths meet in BridgePassThrough::send and end in judge.
 * The CDB stage, scratch buffer and last sense are shared members that commands overwrite, so one
 * Bridge cannot run two commands at once.
 */
#include "instruments/Bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsi.h"

namespace {

constexpr std::uint32_t kSectorBytes = 512;
// Kept short because detection may have to wait out several chip forms that the bridge does not
// answer.
constexpr std::uint32_t kDetectTimeoutSeconds = 5;
// From 2048 bytes on, the time-out grows with the size: 2048 / 512 * 20 = 80 s, and 65536 bytes
// get 2560 s. Shorter transfers use defaultTimeout.
constexpr std::uint32_t kLongTransferBytes = 2048, kSecondsPerSector = 20;
constexpr char kLogFile[] = "USBExternal.log";

// Low byte first: 44 is stored as 2C 00. The caller makes sure that two bytes fit at `at`.
void put16(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of 80h or
// more would be shifted into the sign bit.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// A text field: its bytes up to the first NUL with every blank removed, at most `length`.
std::string cleanText(std::span<const std::uint8_t> bytes, std::size_t length) {
  std::string text;
  for (std::uint8_t b : bytes) {
    if (b == 0) break;
    if (b != ' ') text.push_back(static_cast<char>(b));
  }
  // The cut comes after the blanks are gone, so it counts kept characters: "AB CD" with a length
  // of 4 gives "ABCD".
  if (text.size() > length) text.resize(length);
  return text;
}

// An IDENTIFY string: the two bytes of each word exchanged.
std::string identifyText(std::span<const std::uint8_t> bytes, std::size_t length) {
  std::string swapped(bytes.size(), '\0');
  // i ^ 1 pairs index 0 with 1, 2 with 3 and so on, so the field must have an even size; with 3
  // bytes, index 2 would read index 3, past the end. The swap has to precede cleanText, which
  // stops at the first NUL in reading order.
  for (std::size_t i = 0; i < bytes.size(); ++i) swapped[i] = static_cast<char>(bytes[i ^ 1]);
  return cleanText(std::span(reinterpret_cast<const std::uint8_t*>(swapped.data()), swapped.size()), length);
}

// Ignores case for A to Z only, whatever the locale. The size test comes first because std::equal
// is given no end for `b`.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The chips: name, ATA form (length, opcode, where the registers go: features,
// count, LBA 7-0, 15-8, 23-16, device, command), and which of the ATA commands
// beyond CHS non-data and data-in the chip sends.
struct Chip {
  const char* name;
  // CDB length that runAta sends; 0 marks the row without an ATA form.
  std::uint8_t length;
  // The first two CDB bytes. For type 1 the second is only a placeholder, since buildAtaForm
  // replaces it with the protocol byte.
  std::uint8_t opcode[2];
  // CDB positions in the order of the `values` array in buildAtaForm; the two orders must change
  // together.
  std::uint8_t at[7];
  // Gates the 28-bit LBA calls, non-data as well as data in both directions.
  bool sendsLba28;
  // Gates ataDataOut alone; CHS non-data and data-in calls do not ask for it.
  bool sendsChsOut;
};

// The row number is the bridgeType, so rows cannot be reordered without changing kProbes and the
// switch in buildAtaForm.
constexpr Chip kChips[] = {
    {"Unknown", 0, {0, 0}, {}, false, false},
    {"Oxford SAT", 12, {0xA1, 0}, {3, 4, 5, 6, 7, 8, 9}, true, true},
    {"Cypress 300B/C", 16, {0x24, 0x24}, {6, 7, 8, 9, 10, 11, 12}, true, true},
    {"NEC uPD720131", 16, {0xF0, 0x41}, {12, 11, 9, 8, 7, 3, 2}, false, true},
    {"TUSB6250-35", 16, {0x3C, 0x88}, {6, 7, 8, 5, 4, 3, 9}, false, false},
    {"TUSB6250-36", 16, {0xF0, 0x88}, {6, 7, 8, 5, 4, 3, 9}, false, false},
};

// Null for type 0 and for -1, the value before the first detection, so callers test the pointer
// before reading a flag.
const Chip* chipOf(int type) { return type >= 1 && type <= 5 ? &kChips[type] : nullptr; }

// The IDENTIFY DEVICE forms tried in order at detection, and the type each finds.
struct Probe {
  int type;
  // Applies to the probe only: types 4 and 5 are probed with 10 bytes, while their later commands
  // use the 16 of kChips.
  std::uint8_t length;
  std::array<std::uint8_t, 16> cdb;
};

// The first form answered without error wins, so the order decides which type is reported if a
// bridge accepts more than one.
constexpr Probe kProbes[] = {
    {1, 12, {0xA1, 0x08, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC}},
    {2, 16, {0x24, 0x24, 0x00, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC}},
    {3, 16, {0xF0, 0x41, 0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
    {5, 10, {0xF0, 0x88, 0, 0, 0, 0, 0, 0, 0, 0xEC}},
    {4, 10, {0x3C, 0x88, 0, 0, 0, 0, 0, 0, 0, 0xEC}},
};

}  // namespace

// ---- the pass-through ------------------------------------------------------------

int BridgePassThrough::send(std::uint8_t cdbLength, std::int32_t transferLength, std::span<std::uint8_t> buffer) {
  // This block is the record that the log prints; the device gets the sg_io_hdr built further
  // down. It is filled before the checks, so a refused request is logged with its contents too.
  const std::span<std::uint8_t> block = request;
  request = {};
  put16(block, 0, 44);
  block[6] = cdbLength;
  block[7] = kSenseBytes;
  block[8] = 2;  // no data
  put32(block, 24, 48);
  std::uint32_t timeout = defaultTimeout;
  // Negating in 64 bits keeps the lowest value valid: -2147483648 has no positive counterpart in
  // 32 bits.
  const std::uint32_t magnitude =
      transferLength < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(transferLength))
                         : static_cast<std::uint32_t>(transferLength);
  if (transferLength != 0) {
    block[8] = transferLength < 0 ? 1 : 0;
    put32(block, 12, magnitude);
    if (magnitude >= kLongTransferBytes) timeout = magnitude / kSectorBytes * kSecondsPerSector;
  }
  put32(block, 16, timeout);
  std::copy(cdb.begin(), cdb.end(), block.begin() + 28);

  int result = kDone;
  int lastError = 0;
  // These checks come before the device is touched: the driver would otherwise read or write past
  // the end of the buffer, or past the 16-byte CDB stage.
  if (magnitude > buffer.size() || cdbLength == 0 || cdbLength > kCdbBytes) {
    lastError = EINVAL;
  } else if (!device) {
    lastError = EBADF;
  } else {
    // The driver writes to a local area, so the `sense` member changes only once a status has come
    // back from the drive.
    std::array<std::uint8_t, kSenseBytes> senseArea{};
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.dxfer_direction = transferLength < 0 ? SG_DXFER_FROM_DEV : transferLength > 0 ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
    header.cmd_len = cdbLength;
    header.mx_sb_len = kSenseBytes;
    header.dxfer_len = magnitude;
    header.dxferp = magnitude != 0 ? buffer.data() : nullptr;
    header.cmdp = cdb.data();
    header.sbp = senseArea.data();
    // The header takes milliseconds in an unsigned int. The product is formed in 64 bits and
    // capped, because a very long transfer could otherwise wrap round to a short time-out.
    header.timeout = static_cast<unsigned>(std::min<std::uint64_t>(std::uint64_t{timeout} * 1000,
                                                                  std::numeric_limits<unsigned>::max()));
    lastError = device->sgIo(header);
    // Only the low four bits hold the driver code. kDriverSense is accepted below, as it merely
    // says that sense data is present, and the status byte decides.
    const unsigned driver = header.driver_status & 0x0F;
    if (lastError == 0 && (header.host_status != platform::kDidOk ||
                           (driver != platform::kDriverOk && driver != platform::kDriverSense)))
      lastError = header.host_status == platform::kDidTimeOut || driver == platform::kDriverTimeout ? ETIMEDOUT : EIO;
    if (lastError == 0) {
      block[2] = header.status;
      // The residue is the part not transferred: 512 asked with a residue of 12 logs 500. Clamping
      // keeps an odd residue from making the subtraction wrap.
      const int resid = std::clamp(header.resid, 0, static_cast<int>(magnitude));
      put32(block, 12, magnitude - static_cast<std::uint32_t>(resid));
      if (header.status == 0x02) {  // CHECK CONDITION: the sense comes back with it
        std::copy(senseArea.begin(), senseArea.end(), block.begin() + 48);
        put32(block, 44, 1);
        sense = senseArea;
        result = kCheckCondition;
      } else if (header.status != 0) {  // BUSY, a conflict: the command did not run
        // No sense came with this status, so the stored one is cleared; judge would otherwise take
        // errorLba from an earlier command.
        sense = {};
        result = kCheckCondition;
      }
    }
  }
  // kRefused covers more than the checks above: a time-out or a host error ends here too, so it
  // does not prove that the drive saw nothing. The stored sense is left as it was.
  if (lastError != 0) result = kRefused;
  if (debugLevel == 255) {
    char line[96];
    std::snprintf(line, sizeof line, "Cdblength %d  %ld = %d,%d %d,%lu\n", cdbLength, static_cast<long>(transferLength),
                  lastError == 0 ? 1 : 0, result, lastError, static_cast<unsigned long>(timeout));
    std::string text = line;
    // The second bound matters because a request refused for a cdbLength above 16 is logged as
    // well.
    for (std::size_t i = 0; i < cdbLength && i < kCdbBytes; ++i) {
      std::snprintf(line, sizeof line, "%02x ", cdb[i]);
      text += line;
    }
    text += "\n";
    // Prints the 80 bytes as five rows of 16, so the CDB starts at the thirteenth byte of the
    // second row (offset 28).
    for (std::size_t i = 0; i < kRequestBytes; ++i) {
      std::snprintf(line, sizeof line, "%02x ", request[i]);
      text += line;
      if (i % 16 == 15) text += "\n";
    }
    text += "\n";
    log(text);
  }
  return result;
}

// Opens and closes the file for each text, so entries are on disk even if the program stops later.
// If the file cannot be opened, the text is dropped and the command's result is unaffected.
void BridgePassThrough::log(const std::string& text) const {
  if (debugLevel != 255) return;
  if (std::FILE* file = std::fopen(kLogFile, "ab")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

// ---- open, detection, information -------------------------------------------------------

bool Bridge::open(std::optional<std::string_view> name) {
  // The old handle is released before the new open, so reopening the same device does not compete
  // with it. Without a name the previous deviceName is used again. If the open fails, the results
  // of the last detection stay in place but no device is held.
  close();
  if (name) deviceName = std::string(name->substr(0, kNameLength));
  platform::OpenedDevice opened = platform::openDevice(deviceName, false);
  if (!opened.handle) return false;
  passThrough.device = std::move(opened.handle);
  // Must be set before detect, whose probes already go through the allow-list checks of sendAta
  // and sendScsi.
  writeProtected = passThrough.device->diskUse().inUse;
  detect();
  return true;
}

// Drops only the handle; the chip type and the texts stay readable. A later send finds no device
// and answers kRefused. Closing twice does nothing more.
void Bridge::close() { passThrough.device.reset(); }

void Bridge::detect() {
  // Holds for the probes and the plain SCSI queries; both ways out of this method restore the
  // default of 120 s.
  passThrough.defaultTimeout = kDetectTimeoutSeconds;
  bridgeType = 0;
  chipName = kChips[0].name;
  model.clear();
  serialNumber.clear();
  firmware.clear();
  lba48 = udma = false;
  capacity = 0;
  // Serves the allow-list check in sendAta only; the bytes sent come from the probe's own CDB.
  Registers identify;
  identify.command = 0xEC;
  const std::span<std::uint8_t> scratch = passThrough.scratch;
  for (const Probe& probe : kProbes) {
    passThrough.cdb = probe.cdb;
    // A withheld probe yields nullopt, which also differs from kDone, so it counts as no answer
    // and the next form is tried.
    if (sendAta(probe.length, -static_cast<std::int32_t>(kSectorBytes), scratch, identify) != BridgePassThrough::kDone)
      continue;
    bridgeType = probe.type;
    chipName = kChips[probe.type].name;
    parseIdentify(scratch.first<kSectorBytes>());
    passThrough.defaultTimeout = BridgePassThrough::kDefaultTimeoutSeconds;
    return;
  }
  // No chip form answers: plain SCSI only.
  std::fill(scratch.begin(), scratch.end(), std::uint8_t{0});
  // The result is not examined. Scratch is zeroed first, so a withheld command gives a capacity of
  // 0 rather than one computed from old bytes.
  passThrough.cdb = {0x25};
  sendScsi(10, -8, scratch);
  // SCSI puts the high byte first, unlike the IDENTIFY data that le32 reads: 00 0F 42 3F gives
  // 999999.
  capacity = std::uint64_t{scratch[0]} << 24 | std::uint64_t{scratch[1]} << 16 | std::uint64_t{scratch[2]} << 8 | scratch[3];
  std::fill(scratch.begin(), scratch.end(), std::uint8_t{0});
  passThrough.cdb = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
  sendScsi(6, -255, scratch);
  // In standard INQUIRY data, bytes 8 to 31 are the vendor and the product. With the blanks
  // removed the two run together.
  model = cleanText(scratch.subspan(8, 24), kTextLength);
  serialNumber = cleanText(scratch.subspan(32, 4), kTextLength);
  firmware = cleanText(scratch.subspan(36, 8), kTextLength);
  passThrough.defaultTimeout = BridgePassThrough::kDefaultTimeoutSeconds;
}

void Bridge::parseIdentify(std::span<const std::uint8_t, 512> data) {
  udma = (data[167] & 0x1F) != 0;
  // IDENTIFY word n starts at byte 2n, low byte first, so byte 167 is the high half of word 83 and
  // its bit 2 is bit 10 of that word.
  lba48 = (data[167] & 0x04) != 0;
  model = identifyText(data.subspan(54, 40), kTextLength);
  serialNumber = identifyText(data.subspan(20, 20), kTextLength);
  firmware = identifyText(data.subspan(46, 8), kTextLength);
  // Sector count from words 100 and 101 with 48-bit addressing, else from words 60 and 61. This
  // reads lba48, so that flag must be set first.
  capacity = le32(data, lba48 ? 200 : 120);
}

// Answers from what the last detection stored and sends nothing. The capacity is returned
// whichever item is asked for, even an unknown one.
std::uint32_t Bridge::getInfo(std::string_view item, std::string& output) const {
  if (sameText(item, "Name")) {
    output = deviceName;
  } else if (sameText(item, "Interface")) {
    output = interfaceText;
  } else if (sameText(item, "BridgeType")) {
    output = chipName;
  } else if (sameText(item, "Model")) {
    output = model;
  } else if (sameText(item, "SerialNumber")) {
    output = serialNumber;
  } else if (sameText(item, "FirmwareRev")) {
    output = firmware;
  }
  return static_cast<std::uint32_t>(capacity);
}

bool Bridge::toggleAbort(std::string_view text, std::uint8_t labelBin) {
  // Every second call clears the flag; it then ignores its arguments and leaves the earlier text
  // and label in place.
  abortFlag = !abortFlag;
  if (abortFlag) {
    abortText = std::string(text.substr(0, kAbortTextLength));
    // The bin is printed as a number, not as a character: 7 gives "USB Bin 7".
    abortLabel = ("USB Bin " + std::to_string(labelBin)).substr(0, kAbortLabelLength);
  }
  return abortFlag;
}

// ---- sending and judging ----------------------------------------------------------------

std::optional<int> Bridge::sendAta(std::uint8_t cdbLength, std::int32_t transferLength, std::span<std::uint8_t> buffer,
                                   const Registers& r) {
  // The check gets the registers rather than the CDB, because the command byte sits at a different
  // place for different chips. The caller must therefore pass registers that match the CDB stage.
  if (writeProtected) {
    QyrDIF::AtaRequest request;
    request.registers[QyrDIF::ATA_REG_COMMAND] = r.command;
    request.registers[QyrDIF::ATA_REG_FEATURES] = r.features;
    if (!QyrDIF::CAta::allowedWhileProtected(request)) return std::nullopt;
  }
  return passThrough.send(cdbLength, transferLength, buffer);
}

std::optional<int> Bridge::sendScsi(std::uint8_t cdbLength, std::int32_t transferLength, std::span<std::uint8_t> buffer) {
  if (writeProtected) {
    QyrDIF::ScsiRequest request;
    request.cdbLength = cdbLength;
    // Copies as many bytes as the request's own array holds, which must not exceed the 16 of the
    // stage.
    std::copy_n(passThrough.cdb.begin(), sizeof request.cdb, request.cdb);
    request.direction = transferLength < 0   ? QyrDIF::SCSI_DIRECTION_IN
                        : transferLength > 0 ? QyrDIF::SCSI_DIRECTION_OUT
                                             : QyrDIF::SCSI_DIRECTION_NONE;
    if (!QyrDIF::CScsi::allowedWhileProtected(request)) return std::nullopt;
  }
  return passThrough.send(cdbLength, transferLength, buffer);
}

bool Bridge::judge(std::optional<int> result, bool anyFailure) {
  if (!result) return true;  // withheld: nothing was sent
  // With anyFailure set, kRefused counts as well as kCheckCondition; runAta and runScsi set it for
  // non-data and data-out commands.
  bool failed = anyFailure ? *result != BridgePassThrough::kDone : *result == BridgePassThrough::kCheckCondition;
  if (failed && bridgeType == 2 && !scsiForm) {
    // The chip's own read-back of the status and error registers has the last word.
    const std::span<std::uint8_t> registers = std::span(passThrough.scratch).first(8);
    // Zeroed because the result of the read-back is not tested: if nothing arrives, the status is
    // 0 rather than 50h and the failure stands. This overwrites the first 8 bytes of scratch, and
    // the next line replaces the failed command's CDB.
    std::fill(registers.begin(), registers.end(), std::uint8_t{0});
    passThrough.cdb = {0x24, 0x24, 0x01, 0xFF};
    passThrough.send(16, -8, registers);
    // 50h is the ATA status of a ready drive with the error bit clear. A status of 51h, or any bit
    // in the error register, keeps the failure.
    if (registers[0] == 0x50 && registers[1] == 0) failed = false;
  }
  // errorLba changes only beyond this point, so after a good or withheld command it still holds
  // the value of an earlier error.
  if (!failed) return false;
  const auto& sense = passThrough.sense;
  errorLba = std::uint64_t{sense[3]} | std::uint64_t{sense[4]} << 8 | std::uint64_t{sense[5]} << 16 |
             std::uint64_t{sense[6]} << 24;
  char line[96];
  std::snprintf(line, sizeof line, "Error %02x  LBA %lu  %d,%d\n", passThrough.debugLevel,
                static_cast<unsigned long>(errorLba), bridgeType, scsiForm ? 1 : 0);
  passThrough.log(line);
  return true;
}

// Gives send its sign convention: 512 bytes in become -512, and no direction gives 0 whatever the
// length. The cap at 2147483647 keeps the conversion and the negation within range.
std::int32_t Bridge::signedLength(Direction direction, std::uint32_t transferLength) {
  const auto length = static_cast<std::int32_t>(std::min<std::uint32_t>(transferLength, std::numeric_limits<std::int32_t>::max()));
  return direction == Direction::In ? -length : direction == Direction::Out ? length : 0;
}

bool Bridge::buildAtaForm(const Registers& r, Direction direction, std::uint8_t mode) {
  const Chip* chip = chipOf(bridgeType);
  if (chip == nullptr) return false;
  // Writes only the bytes that the form uses and relies on runAta having zeroed the stage.
  auto& cdb = passThrough.cdb;
  cdb[0] = chip->opcode[0];
  cdb[1] = chip->opcode[1];
  const std::uint8_t values[7] = {r.features, r.count, r.lbaLow, r.lbaMid, r.lbaHigh, r.device, r.command};
  // For type 3, for example, the features go to byte 12 and the command to byte 2.
  for (int i = 0; i < 7; ++i) cdb[chip->at[i]] = values[i];
  // A DMA mode code on a drive without udma falls back to the PIO bytes. Types 1 and 2 alone use
  // this flag.
  const bool dma = isDmaTransferMode(mode) && udma;
  switch (bridgeType) {
    case 1: {  // the SAT protocol and transfer bytes
      static constexpr std::uint8_t kNone[2] = {0x06, 0x00}, kPioIn[2] = {0x08, 0x0E}, kDmaIn[2] = {0x14, 0x0B},
                                    kPioOut[2] = {0x0A, 0x03}, kDmaOut[2] = {0x16, 0x03};
      const std::uint8_t* bytes = direction == Direction::None ? kNone
                                  : direction == Direction::In ? (dma ? kDmaIn : kPioIn)
                                                               : (dma ? kDmaOut : kPioOut);
      // Replaces the second opcode byte set above. It carries the protocol number shifted left by
      // one: PIO in is 4, hence 08h, and Ultra DMA in is 10, hence 14h.
      cdb[1] = bytes[0];
      cdb[2] = bytes[1];
      break;
    }
    case 2:
      cdb[2] = dma ? 0x40 : 0x00;
      cdb[3] = 0xFF;
      // Data commands carry the sector count twice, here and in byte 7 from the register table;
      // for non-data commands byte 4 stays 0.
      if (direction != Direction::None) cdb[4] = r.count;
      break;
    case 3:
      cdb[13] = direction == Direction::None ? 0 : direction == Direction::In ? 1 : 2;
      break;
    // Types 4 and 5 need no more than the registers; their direction shows only in the sign of the
    // transfer length.
    default:
      break;
  }
  return true;
}

bool Bridge::runAta(const Registers& r, Direction direction, std::uint8_t mode, bool sends,
                    std::span<std::uint8_t> buffer, std::uint32_t transferLength) {
  // Clears what the last command left, including the READ that ataNonData sends first for type 4.
  passThrough.cdb = {};
  // judge reads this flag to decide whether the type 2 register read-back applies, so it is set
  // before anything is sent.
  scsiForm = false;
  // No form for it, or an LBA it cannot carry: an error, nothing sent.
  if (!sends || r.outOfRange || !buildAtaForm(r, direction, mode)) return true;
  const std::int32_t length = signedLength(direction, transferLength);
  // The index is valid here because buildAtaForm succeeds only for types 1 to 5.
  return judge(sendAta(kChips[bridgeType].length, length, buffer, r), direction != Direction::In);
}

bool Bridge::runScsi(std::uint8_t opcode, std::uint64_t lba, std::uint16_t count, Direction direction,
                     std::span<std::uint8_t> buffer, std::uint32_t transferLength) {
  // Needs no chip form, so this path also works when detection ended with type 0.
  auto& cdb = passThrough.cdb;
  cdb = {};
  scsiForm = true;
  if (lba > 0xFFFFFFFFu) return true;  // beyond what the CDB carries: refused, never cut
  cdb[0] = opcode;
  // High byte first: LBA 12345678h fills bytes 2 to 5 with 12 34 56 78.
  for (int i = 0; i < 4; ++i) cdb[2 + i] = static_cast<std::uint8_t>(lba >> (24 - 8 * i));
  cdb[7] = static_cast<std::uint8_t>(count >> 8);
  cdb[8] = static_cast<std::uint8_t>(count);
  return judge(sendScsi(10, signedLength(direction, transferLength), buffer), direction != Direction::In);
}

// ---- the ATA commands ---------------------------------------------------------------------

Bridge::Registers Bridge::chs(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh,
                              std::uint8_t cylinderLow, std::uint8_t sectorNumber, std::uint8_t sectorCount,
                              std::uint8_t features) {
  Registers r;
  r.command = command;
  r.device = deviceHead;
  // CHS and LBA addressing share the same three registers, so the cylinder and sector values go
  // into the LBA fields unchanged.
  r.lbaHigh = cylinderHigh;
  r.lbaMid = cylinderLow;
  r.lbaLow = sectorNumber;
  r.count = sectorCount;
  r.features = features;
  return r;
}

Bridge::Registers Bridge::lba28(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba,
                                std::uint8_t sectorCount, std::uint8_t features) {
  // LBA bits 24 to 27 replace the low half of the device byte: device E0h with LBA 1234567h gives
  // device E1h, then 23h, 45h and 67h.
  Registers r = chs(command, static_cast<std::uint8_t>((deviceHead & 0xF0) | ((lba >> 24) & 0x0F)),
                    static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                    static_cast<std::uint8_t>(lba), sectorCount, features);
  // LBA 10000000h is the first that does not fit; runAta then refuses the command instead of
  // addressing sector 0.
  r.outOfRange = (lba >> 28) != 0;
  return r;
}

bool Bridge::ataNonData(std::uint8_t command, std::uint8_t deviceHead, std::uint8_t cylinderHigh,
                        std::uint8_t cylinderLow, std::uint8_t sectorNumber, std::uint8_t sectorCount,
                        std::uint8_t features) {
  const Registers r = chs(command, deviceHead, cylinderHigh, cylinderLow, sectorNumber, sectorCount, features);
  if (bridgeType == 4) {  // this chip takes a non-data command only after a read
    // READ (10) of one sector at LBA 0. The data lands in scratch and the result is ignored, since
    // only the command that follows is judged.
    passThrough.cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 0x01};
    sendScsi(10, -static_cast<std::int32_t>(kSectorBytes), std::span(passThrough.scratch).first(kSectorBytes));
  }
  return runAta(r, Direction::None, 0, true, {}, 0);
}

bool Bridge::ataNonDataLba(std::uint8_t command, std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount,
                           std::uint8_t features) {
  const Chip* chip = chipOf(bridgeType);
  // Types 1 and 2 alone have this flag; with the other types the call reports an error and sends
  // nothing.
  return runAta(lba28(command, deviceHead, lba, sectorCount, features), Direction::None, 0,
                chip != nullptr && chip->sendsLba28, {}, 0);
}

bool Bridge::ataNonDataExt(std::uint8_t, std::uint8_t, std::uint64_t lba, std::uint16_t sectorCount, std::uint8_t) {
  // VERIFY (10) goes out whatever command, device and features are passed; only the LBA and the
  // count matter.
  return runScsi(0x2F, lba, sectorCount, Direction::None, {}, 0);
}

bool Bridge::ataDataIn(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command, std::uint8_t deviceHead,
                       std::uint8_t cylinderHigh, std::uint8_t cylinderLow, std::uint8_t sectorNumber,
                       std::uint8_t sectorCount, std::uint8_t features, std::uint32_t transferLength) {
  // send leaves the sense alone when a command succeeds, so without this a good read would still
  // show the sense of an earlier failure.
  if (bridgeType == 2) passThrough.sense = {};
  return runAta(chs(command, deviceHead, cylinderHigh, cylinderLow, sectorNumber, sectorCount, features), Direction::In,
                mode, true, buffer, transferLength);
}

bool Bridge::ataDataInLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                          std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount, std::uint8_t features,
                          std::uint32_t transferLength) {
  const Chip* chip = chipOf(bridgeType);
  return runAta(lba28(command, deviceHead, lba, sectorCount, features), Direction::In, mode,
                chip != nullptr && chip->sendsLba28, buffer, transferLength);
}

bool Bridge::ataDataInExt(std::span<std::uint8_t> buffer, std::uint8_t, std::uint8_t, std::uint8_t, std::uint64_t lba,
                          std::uint16_t sectorCount, std::uint8_t, std::uint32_t transferLength) {
  // Reads with READ (10) for any chip type; the mode and the command byte have no effect.
  return runScsi(0x28, lba, sectorCount, Direction::In, buffer, transferLength);
}

bool Bridge::ataDataOut(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                        std::uint8_t deviceHead, std::uint8_t cylinderHigh, std::uint8_t cylinderLow,
                        std::uint8_t sectorNumber, std::uint8_t sectorCount, std::uint8_t features,
                        std::uint32_t transferLength) {
  const Chip* chip = chipOf(bridgeType);
  // Types 4 and 5 do not send CHS writes, so for them this reports an error and the buffer is not
  // used.
  return runAta(chs(command, deviceHead, cylinderHigh, cylinderLow, sectorNumber, sectorCount, features),
                Direction::Out, mode, chip != nullptr && chip->sendsChsOut, buffer, transferLength);
}

bool Bridge::ataDataOutLba(std::span<std::uint8_t> buffer, std::uint8_t mode, std::uint8_t command,
                           std::uint8_t deviceHead, std::uint64_t lba, std::uint8_t sectorCount, std::uint8_t features,
                           std::uint32_t transferLength) {
  const Chip* chip = chipOf(bridgeType);
  return runAta(lba28(command, deviceHead, lba, sectorCount, features), Direction::Out, mode,
                chip != nullptr && chip->sendsLba28, buffer, transferLength);
}

bool Bridge::ataDataOutExt(std::span<std::uint8_t> buffer, std::uint8_t, std::uint8_t, std::uint8_t, std::uint64_t lba,
                           std::uint16_t sectorCount, std::uint8_t, std::uint32_t transferLength) {
  // WRITE (10) passes the allow-list check in sendScsi when the disk is in use; if it is withheld
  // there, judge reports an error.
  return runScsi(0x2A, lba, sectorCount, Direction::Out, buffer, transferLength);
}
