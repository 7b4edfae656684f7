#include "QyrDIF/COSAtaPassThrough.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "QyrDIF/CDeviceDescriptor.h"
#include "QyrDIF/COSDiskUtility.h"
#include "platform/PerformanceCounterSource.h"

namespace QyrDIF {

CAtaPassThrough::CAtaPassThrough(CDeviceDescriptor& descriptor) : CAta(descriptor) {
  setTargetType(TARGET_TYPE_ATA_PASS_THROUGH);
  addCommandSet(COMMAND_SET_ATA);
}

CAtaPassThrough::~CAtaPassThrough() = default;

}  // namespace QyrDIF

using namespace QyrDIF;

namespace {

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kUnitAttention = 0x06;

// SAT protocol field values.
constexpr std::uint8_t kSatNonData = 3, kSatPioIn = 4, kSatPioOut = 5, kSatDma = 6;

bool isMultipleCommand(std::uint8_t command) {
  return command == 0xC4 || command == 0xC5 || command == 0x29 || command == 0x39 || command == 0xCE;
}

// log2 of a READ/WRITE MULTIPLE count, as the CDB's 3-bit field holds it.
std::uint8_t multipleField(std::uint8_t count) {
  std::uint8_t field = 0;
  while (field < 7 && (1u << (field + 1)) <= count) ++field;
  return field;
}

std::uint64_t counterNow() {
  std::uint64_t ticks = 0;
  platform::performanceCounterSource().readCounter(ticks);
  return ticks;
}

std::uint32_t milliseconds(std::uint32_t seconds) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

COSAtaPassThrough::COSAtaPassThrough(CDeviceDescriptor& descriptor)
    : CAtaPassThrough(descriptor), devicePath_(descriptor.devicePath) {
  // Written only once open has found the disk not in use.
  safeToWrite_ = false;
}

COSAtaPassThrough::~COSAtaPassThrough() = default;

std::uint32_t COSAtaPassThrough::open(std::uint32_t mode) {
  if (devicePath_.empty() && descriptor() != nullptr) devicePath_ = descriptor()->devicePath;
  if (devicePath_.empty()) return 2;
  if (!handle_) {
    platform::OpenedDevice device = platform::openDevice(devicePath_, mode == 1);
    if (!device.handle) return device.error == EACCES || device.error == EPERM ? 7 : 1;
    handle_ = std::move(device.handle);
  }
  COSDiskUtility utility(*handle_);
  safeToWrite_ = !utility.hasPartitions();
  diskUseReason_ = utility.inUseReason();
  return 0;
}

std::uint32_t COSAtaPassThrough::close() {
  if (!handle_) return 4;
  handle_.reset();
  return 0;
}

std::uint32_t COSAtaPassThrough::setDevicePath(const std::string& path) {
  if (path.empty()) return 10;
  devicePath_ = path;
  handle_.reset();
  return open(0) == 0 ? 0 : 10;
}

std::uint32_t COSAtaPassThrough::queryTransferMode(const AtaCommandRecord&, AtaTransferMode&) {
  return ATA_ERROR_NOT_SUPPORTED;
}

std::uint32_t COSAtaPassThrough::execute(AtaRequest& request) {
  AtaCommandRecord& record = request.record;
  if (record.hasSentTaskFile()) std::copy_n(request.registers.begin(), ATA_TASK_FILE_BYTES, record.sentTaskFile.begin());
  if (!handle_) return ATA_ERROR_INVALID_HANDLE;
  if (const std::uint32_t checked = checkRequest(request); checked != ATA_NO_ERROR) return checked;
  if (request.protocol > ATA_PROTOCOL_MAX) return ATA_ERROR_INVALID_PROTOCOL;
  switch (request.protocol) {
    case 1: case 2: case 3: case 6: case 8: case 9:
      return passThrough(request);
    default:
      return ATA_ERROR_NOT_SUPPORTED;
  }
}

std::uint32_t COSAtaPassThrough::idePassThrough(AtaRequest& request) {
  if (request.tfrType != TFR28) {
    AtaCommandRecord& record = request.record;
    if (record.hasSentTaskFile())
      std::copy_n(request.registers.begin(), ATA_TASK_FILE_BYTES, record.sentTaskFile.begin());
    return ATA_ERROR_NOT_SUPPORTED;
  }
  return execute(request);
}

std::uint32_t COSAtaPassThrough::smartIdentify(const AtaCommandRecord& record, bool driveSelect) {
  AtaRequest request;
  request.size = kAtaRequestSize;
  request.direction = ATA_DATAIN;
  request.protocol = ATA_PROTOCOL_PIO;
  request.tfrType = TFR28;
  request.record = record;
  request.record.transferLength = std::min<std::uint32_t>(record.transferLength, kIdentifyBytes);
  request.registers[ATA_REG_COMMAND] = 0xEC;
  request.registers[ATA_REG_COUNT] = 1;
  request.registers[ATA_REG_LBA_LOW] = 1;
  request.registers[ATA_REG_DEVICE] = driveSelect ? 0xB0 : 0xA0;
  return execute(request);
}

std::array<std::uint8_t, 16> COSAtaPassThrough::passThroughCdb(const AtaRequest& request, std::uint8_t multipleCount) {
  const AtaRegisters& r = request.registers;
  const bool extend = request.tfrType == TFR48;
  // Data moves only for a data direction with a data protocol; a non-data
  // protocol or direction sends the task file alone.
  const bool data = (request.direction == ATA_DATAIN || request.direction == ATA_DATAOUT) &&
                    request.protocol != ATA_PROTOCOL_NON_DATA;
  std::uint8_t protocol = kSatNonData;
  if (data)
    protocol = request.protocol == ATA_PROTOCOL_PIO ? (request.direction == ATA_DATAIN ? kSatPioIn : kSatPioOut)
                                                     : kSatDma;
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = kAtaPassThrough16;
  const std::uint8_t multiple = isMultipleCommand(r[ATA_REG_COMMAND]) ? multipleField(multipleCount) : 0;
  cdb[1] = static_cast<std::uint8_t>(multiple << 5 | protocol << 1 | (extend ? 1 : 0));
  // CK_COND for the commands without data, whose returned registers are their
  // answer (native max, power mode, SMART status); a failing command's registers
  // come back in any case. Data commands go without it: libata then answers a PIO
  // data-in command that completed with ABORTED COMMAND and DRQ still set.
  // T_LENGTH 2: the length is in the sector count, in blocks (BYT_BLOK).
  cdb[2] = data ? static_cast<std::uint8_t>((request.direction == ATA_DATAIN ? 0x08 : 0x00) | 0x04 | 0x02) : 0x20;
  cdb[3] = extend ? r[ATA_REG_FEATURES_EXT] : 0;
  cdb[4] = r[ATA_REG_FEATURES];
  cdb[5] = extend ? r[ATA_REG_COUNT_EXT] : 0;
  cdb[6] = r[ATA_REG_COUNT];
  cdb[7] = extend ? r[ATA_REG_LBA_LOW_EXT] : 0;
  cdb[8] = r[ATA_REG_LBA_LOW];
  cdb[9] = extend ? r[ATA_REG_LBA_MID_EXT] : 0;
  cdb[10] = r[ATA_REG_LBA_MID];
  cdb[11] = extend ? r[ATA_REG_LBA_HIGH_EXT] : 0;
  cdb[12] = r[ATA_REG_LBA_HIGH];
  cdb[13] = r[ATA_REG_DEVICE];
  cdb[14] = r[ATA_REG_COMMAND];
  return cdb;
}

bool COSAtaPassThrough::returnedRegisters(std::span<const std::uint8_t> sense, AtaRegisters& registers) {
  if (sense.size() < 8) return false;
  const std::uint8_t response = sense[0] & 0x7F;
  if (response == 0x72 || response == 0x73) {
    const std::size_t end = std::min<std::size_t>(sense.size(), std::size_t{8} + sense[7]);
    for (std::size_t at = 8; at + 2 <= end; at += std::size_t{2} + sense[at + 1]) {
      const std::span<const std::uint8_t> d = sense.subspan(at);
      if (d[0] != 0x09) continue;
      if (d[1] < 12 || at + 14 > end) return false;
      registers[ATA_REG_ERROR] = d[3];
      registers[ATA_REG_COUNT] = d[5];
      registers[ATA_REG_LBA_LOW] = d[7];
      registers[ATA_REG_LBA_MID] = d[9];
      registers[ATA_REG_LBA_HIGH] = d[11];
      registers[ATA_REG_DEVICE] = d[12];
      registers[ATA_REG_STATUS] = d[13];
      if (d[2] & 0x01) {
        registers[ATA_REG_COUNT_EXT] = d[4];
        registers[ATA_REG_LBA_LOW_EXT] = d[6];
        registers[ATA_REG_LBA_MID_EXT] = d[8];
        registers[ATA_REG_LBA_HIGH_EXT] = d[10];
      }
      return true;
    }
    return false;
  }
  if ((response == 0x70 || response == 0x71) && sense.size() >= 12 && sense[4] == 0 && (sense[9] & 0xC0) != 0) {
    // Some kernels (libata before 6.10) write the fixed layout five bytes late:
    // error, status, device, count from byte 8, the flags at 16, the low LBA from
    // 17 (cut by an 18-byte sense). A device never answers status 00h, so a zero
    // status byte with BSY or DRDY at byte 9 tells this layout.
    registers[ATA_REG_ERROR] = sense[8];
    registers[ATA_REG_STATUS] = sense[9];
    registers[ATA_REG_DEVICE] = sense[10];
    registers[ATA_REG_COUNT] = sense[11];
    if (sense.size() > 17) registers[ATA_REG_LBA_LOW] = sense[17];
    if (sense.size() > 18) registers[ATA_REG_LBA_MID] = sense[18];
    if (sense.size() > 19) registers[ATA_REG_LBA_HIGH] = sense[19];
    return true;
  }
  if ((response == 0x70 || response == 0x71) && sense.size() >= 14) {
    // The fixed layout: INFORMATION holds error, status, device and count, the
    // command-specific bytes the low LBA. It carries registers when the device
    // answered (ATA PASS-THROUGH INFORMATION AVAILABLE, or an ATA error with its
    // status), not for a request the translation layer refused itself.
    const std::uint8_t key = sense[2] & 0x0F;
    const bool informationAvailable = sense[12] == 0x00 && sense[13] == 0x1D;
    if (!informationAvailable && (key == kIllegalRequest || key == kUnitAttention || sense[4] == 0)) return false;
    registers[ATA_REG_ERROR] = sense[3];
    registers[ATA_REG_STATUS] = sense[4];
    registers[ATA_REG_DEVICE] = sense[5];
    registers[ATA_REG_COUNT] = sense[6];
    registers[ATA_REG_LBA_LOW] = sense[9];
    registers[ATA_REG_LBA_MID] = sense[10];
    registers[ATA_REG_LBA_HIGH] = sense[11];
    return true;
  }
  return false;
}

std::uint32_t COSAtaPassThrough::answerOf(const sg_io_hdr& header, std::span<const std::uint8_t> sense,
                                          AtaRegisters& registers) {
  const std::uint16_t driver = header.driver_status & 0x0F;
  if (header.host_status == platform::kDidTimeOut || driver == platform::kDriverTimeout) {
    // The device never answered: it still counts as busy.
    registers[ATA_REG_STATUS] = 0xD0;
    registers[ATA_REG_ERROR] = 0x00;
    return ATA_ERROR_COMMAND_TIMEOUT;
  }
  if (header.host_status != platform::kDidOk || (driver != platform::kDriverOk && driver != platform::kDriverSense))
    return ATA_FATAL_ERROR;
  const std::span<const std::uint8_t> received = sense.first(std::min<std::size_t>(header.sb_len_wr, sense.size()));
  if (header.status == kGood && received.empty()) {
    // No registers came back: the command completed without error.
    registers[ATA_REG_STATUS] = 0x50;
    registers[ATA_REG_ERROR] = 0x00;
    return ATA_NO_ERROR;
  }
  if (header.status != kGood && header.status != kCheckCondition) return ATA_FATAL_ERROR;
  if (returnedRegisters(received, registers)) return ATA_NO_ERROR;
  if (received.size() >= 3 && (received[0] & 0x7F) >= 0x70) {
    const std::uint8_t key = (received[0] & 0x7F) >= 0x72 ? received[1] & 0x0F : received[2] & 0x0F;
    if (key == kIllegalRequest) return ATA_ERROR_NOT_SUPPORTED;
  }
  return ATA_FATAL_ERROR;
}

namespace {

// One ATA PASS-THROUGH (16) with a CDB, sense area and data of its own, which stay
// alive while the command is in flight: an answer that comes after its wait gave up
// lands there, never in the caller's buffers.
struct AtaSgCommand final : platform::SgCommand {
  std::array<std::uint8_t, 16> cdb{};
  std::array<std::uint8_t, COSAtaPassThrough::kSenseBytes> sense{};
  std::vector<std::uint8_t> data;
};

// Counter ticks of `milliseconds`.
std::uint64_t ticksOf(std::uint64_t milliseconds) {
  std::uint64_t frequency = 0;
  if (!platform::performanceCounterSource().counterFrequency(frequency)) return 0;
  return milliseconds * (frequency / 1000);
}

}  // namespace

std::uint32_t COSAtaPassThrough::passThrough(AtaRequest& request) {
  AtaCommandRecord& record = request.record;
  auto command = std::make_shared<AtaSgCommand>();
  command->cdb = passThroughCdb(request, getMultipleCount());
  sg_io_hdr& header = command->header;
  header.interface_id = 'S';
  header.cmdp = command->cdb.data();
  header.cmd_len = static_cast<unsigned char>(command->cdb.size());
  header.sbp = command->sense.data();
  header.mx_sb_len = static_cast<unsigned char>(command->sense.size());
  header.dxfer_direction = SG_DXFER_NONE;
  const bool dataIn = request.direction == ATA_DATAIN;
  if (command->cdb[2] & 0x03) {
    const std::size_t length = std::min<std::size_t>(record.transferLength, record.dataBuffer.size());
    command->data.assign(length, 0);
    if (!dataIn) std::copy_n(record.dataBuffer.begin(), length, command->data.begin());
    header.dxfer_direction = dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    header.dxfer_len = static_cast<unsigned int>(length);
    header.dxferp = command->data.data();
  }
  const std::uint32_t timeoutMs = milliseconds(timeoutOf(record));
  header.timeout = timeoutMs;

  // On this thread, for the command's time-out and five seconds more: a drive that
  // never answers does not hold the session longer.
  const std::uint64_t start = counterNow();
  int error = 0;
  const platform::SgStart started = platform::startSgCommand(handle_, command, error);
  if (started == platform::SgStart::Started &&
      !handle_->sgWait(*command, platform::ioDeadlineAfter(platform::millisecondsToTicks(std::uint64_t{timeoutMs} + 5000)),
                       error) &&
      handle_->sgAbandon(*command)) {
    record.elapsedTicks = counterNow() - start;
    record.bytesTransferred = 0;
    // The device never answered: it still counts as busy.
    AtaRegisters returned = request.registers;
    returned[ATA_REG_STATUS] = 0xD0;
    returned[ATA_REG_ERROR] = 0x00;
    if (record.hasReturnedTaskFile()) std::copy_n(returned.begin(), ATA_TASK_FILE_BYTES, record.returnedTaskFile.begin());
    return ATA_ERROR_COMMAND_TIMEOUT;
  }
  if (started == platform::SgStart::Started) command->answered(error);
  record.elapsedTicks = counterNow() - start;
  // A drive that answered in the call took the time it says it did.
  if (started == platform::SgStart::Answered) record.elapsedTicks += ticksOf(header.duration);
  if (error != 0) return ATA_FATAL_ERROR;
  const auto resid = static_cast<std::uint32_t>(std::clamp<int>(header.resid, 0, static_cast<int>(header.dxfer_len)));
  record.bytesTransferred = header.dxfer_len - resid;
  if (dataIn) std::copy_n(command->data.begin(), record.bytesTransferred, record.dataBuffer.begin());

  AtaRegisters returned = request.registers;
  const std::uint32_t answer = answerOf(header, command->sense, returned);
  if ((answer == ATA_NO_ERROR || answer == ATA_ERROR_COMMAND_TIMEOUT) && record.hasReturnedTaskFile())
    std::copy_n(returned.begin(), ATA_TASK_FILE_BYTES, record.returnedTaskFile.begin());
  return answer;
}
