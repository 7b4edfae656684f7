/*
 * Answers SG_IO requests for one simulated ATA drive. sgIo checks and unpacks the header, wraps it
 * in an Exchange and dispatches on the opcode; the handlers write their results into the caller's
 * header, data buffer and sense buffer through that Exchange. Only the pass-through handler runs a
 * command on the drive, while INQUIRY builds its answer from the drive's description and identify
 * data. A handler's nonzero return is an errno for the call itself, whereas a SCSI failure returns
 * 0 and shows in the header's status and sense.
 */
#include "sim/SimSatTranslator.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "sim/SgIoHeader.h"

namespace sim {

using namespace ata_reg;

namespace {

constexpr std::uint8_t kUnc = 0x40;

// Fixed-format sense of the translation itself (18 bytes).
std::uint32_t fixedSense(std::uint8_t* out, std::size_t room, std::uint8_t key, std::uint8_t asc) {
  std::array<std::uint8_t, 18> sense{};
  sense[0] = 0x70;
  sense[2] = key;
  // Ten more bytes follow byte 7, which makes the 18 in all. The copy below may cut them short for
  // a small sense buffer.
  sense[7] = 0x0A;
  sense[12] = asc;
  const std::size_t n = std::min(room, sense.size());
  if (out != nullptr) std::memcpy(out, sense.data(), n);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// One request in progress. It refers to the caller's header and buffers without owning them, so it
// must not outlive the sgIo call.
struct SimSatTranslator::Exchange {
  sg_io_hdr& header;
  std::span<const std::uint8_t> cdb;
  std::span<std::uint8_t> data;
  bool toDevice = false, fromDevice = false;

  // masked_status is the SCSI status shifted right by one, hence 02h and 01h. Sense is announced
  // only when bytes were written, so a host without a sense buffer sees the bare status.
  void checkCondition(std::uint32_t senseLength) {
    header.status = 0x02;
    header.masked_status = 0x01;
    if (senseLength != 0) {
      header.sb_len_wr = static_cast<unsigned char>(senseLength);
      header.driver_status = platform::kDriverSense;
    }
  }
  // CHECK CONDITION with the translation's own sense.
  int refuse(std::uint8_t key, std::uint8_t asc) {
    checkCondition(header.sbp != nullptr ? fixedSense(header.sbp, header.mx_sb_len, key, asc) : 0);
    return 0;
  }
  // Data in: what fits of `bytes` in the allocation length and the host's buffer.
  int dataIn(std::span<const std::uint8_t> bytes, std::size_t allocation) {
    // The smallest of the three limits wins: 36 INQUIRY bytes with an allocation of 96 and a
    // 96-byte buffer copy 36 and leave a resid of 60. When nothing would move, the direction does
    // not matter.
    const std::size_t n = std::min({bytes.size(), allocation, data.size()});
    if (n != 0 && !fromDevice) return EINVAL;
    std::copy_n(bytes.begin(), n, data.begin());
    header.resid = static_cast<int>(header.dxfer_len - n);
    return 0;
  }
};

int SimSatTranslator::sgIo(sg_io_hdr& header) {
  SgIoRequest request;
  if (const int refused = sgIoRequest(header, request)) return refused;
  Exchange exchange{header, request.cdb, request.data};
  exchange.toDevice = request.direction == DataDirection::ToDevice;
  exchange.fromDevice = request.direction == DataDirection::FromDevice;
  // This has to come before the handlers run, because they set only the fields their outcome
  // changes.
  sgIoClearAnswer(header, 0);
  int result = 0;
  switch (exchange.cdb[0]) {
    case 0x00: break;  // TEST UNIT READY: ready
    case 0x03: result = requestSense(exchange); break;
    case 0x12: result = inquiry(exchange); break;
    case 0x85: result = passThrough16(exchange); break;
    default: result = exchange.refuse(0x05, 0x20); break;
  }
  // An errno leaves here without the final info update; refused CDBs returned 0 and do get it.
  if (result != 0) return result;
  sgIoSetInfo(header);
  return 0;
}

int SimSatTranslator::requestSense(Exchange& exchange) {
  // Nothing is pending.
  std::array<std::uint8_t, 18> sense{};
  sense[0] = 0x70;
  sense[7] = 0x0A;
  // A CDB too short to hold byte 4 counts as an allocation length of 0, so no data move.
  return exchange.dataIn(sense, exchange.cdb.size() > 4 ? exchange.cdb[4] : 0u);
}

int SimSatTranslator::inquiry(Exchange& exchange) {
  const auto& cdb = exchange.cdb;
  if (cdb.size() < 6) return exchange.refuse(0x05, 0x20);
  const std::uint32_t allocation = std::uint32_t{cdb[3]} << 8 | cdb[4];
  const LabDrive& drive = drive_->drive();
  std::vector<std::uint8_t> answer;
  if ((cdb[1] & 0x01) == 0) {
    if (cdb[2] != 0) return exchange.refuse(0x05, 0x24);
    // The additional length of 31 counts the bytes after byte 4: 8 header, 8 vendor, 16 product
    // and 4 revision bytes make 36, less 5.
    answer = {0x00, 0x00, 0x05, 0x02, 31, 0, 0, 0x02};
    const std::string vendor = "ATA     ";
    answer.insert(answer.end(), vendor.begin(), vendor.end());
    std::string product = drive.product.substr(0, 16);
    product.resize(16, ' ');
    answer.insert(answer.end(), product.begin(), product.end());
    std::string revision = drive.revision;
    // Padding to 8 keeps both substr calls in range. "AB12CD34" shows "CD34", while "1.0" becomes
    // blank in its second half and shows "1.0 ".
    revision.resize(8, ' ');
    // The last four characters of the firmware revision, or the first four when those are blank.
    const std::string last = revision.substr(4, 4);
    const std::string shown = last == "    " ? revision.substr(0, 4) : last;
    answer.insert(answer.end(), shown.begin(), shown.end());
    return exchange.dataIn(answer, allocation);
  }
  switch (cdb[2]) {
    case 0x00: answer = {0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x89}; break;
    case 0x80:
      answer = {0x00, 0x80, 0x00, static_cast<std::uint8_t>(drive.serial.size())};
      answer.insert(answer.end(), drive.serial.begin(), drive.serial.end());
      break;
    case 0x89: {  // ATA information
      const std::array<std::uint8_t, 512> id = drive_->identifyData();
      // 60 bytes of header and 512 of identify data make 572; the page length 0238h is 568, the
      // bytes after the first four.
      answer.assign(572, 0);
      answer[1] = 0x89;
      answer[2] = 0x02;
      answer[3] = 0x38;
      std::memcpy(answer.data() + 8, "linux   ", 8);
      std::memcpy(answer.data() + 16, "ZKV SAT         ", 16);
      std::memcpy(answer.data() + 32, "1.0 ", 4);
      answer[36] = 0x34;  // signature FIS
      answer[56] = 0xEC;
      std::copy(id.begin(), id.end(), answer.begin() + 60);
      break;
    }
    default:
      return exchange.refuse(0x05, 0x24);
  }
  return exchange.dataIn(answer, allocation);
}

int SimSatTranslator::passThrough16(Exchange& exchange) {
  const auto& cdb = exchange.cdb;
  sg_io_hdr& header = exchange.header;
  if (cdb.size() < 16) return exchange.refuse(0x05, 0x20);
  // Byte 1 holds the protocol in bits 4-1 and EXTEND in bit 0: 0Dh gives protocol 6 (DMA) with the
  // 48-bit registers.
  const std::uint8_t satProtocol = (cdb[1] >> 1) & 0x0F;
  const bool extend = (cdb[1] & 0x01) != 0;
  const bool checkCond = (cdb[2] & 0x20) != 0;
  const bool tDirIn = (cdb[2] & 0x08) != 0;
  const std::uint8_t tLength = cdb[2] & 0x03;
  AtaCommand command;
  command.extend = extend;
  switch (satProtocol) {
    case 3: command.protocol = AtaProtocol::NonData; break;
    case 4: command.protocol = AtaProtocol::PioIn; break;
    case 5: command.protocol = AtaProtocol::PioOut; break;
    case 6: command.protocol = AtaProtocol::Dma; break;
    default: return exchange.refuse(0x05, 0x24);
  }
  // The transfer the CDB declares must agree with the one the host set up.
  const bool moves = command.protocol != AtaProtocol::NonData;
  const bool wantsIn = command.protocol == AtaProtocol::PioIn || (command.protocol == AtaProtocol::Dma && tDirIn);
  // T_LENGTH is tested only for zero or not; the drive gets the host's whole buffer whatever the
  // CDB's count says. For DMA the direction follows T_DIR, so the T_DIR comparison can only fail
  // for PIO. A non-data command must come without a buffer.
  if (moves != (tLength != 0) || (moves && (wantsIn ? !exchange.fromDevice : !exchange.toDevice)) ||
      (moves && tDirIn != wantsIn) || (!moves && !exchange.data.empty()))
    return exchange.refuse(0x05, 0x24);
  command.dmaIn = wantsIn;
  AtaRegisterBlock& r = command.registers;
  r[kFeatures] = cdb[4];
  r[kCount] = cdb[6];
  r[kLbaLow] = cdb[8];
  r[kLbaMid] = cdb[10];
  r[kLbaHigh] = cdb[12];
  r[kDevice] = cdb[13];
  r[kCommand] = cdb[14];
  // Without EXTEND the high-order CDB bytes are ignored rather than refused.
  if (extend) {
    r[kFeaturesExt] = cdb[3];
    r[kCountExt] = cdb[5];
    r[kLbaLowExt] = cdb[7];
    r[kLbaMidExt] = cdb[9];
    r[kLbaHighExt] = cdb[11];
  }
  command.data = exchange.data;
  command.timeoutMs = header.timeout;
  const AtaAnswer answer = drive_->execute(command);
  header.duration = answer.durationMs;
  switch (answer.delivery) {
    case AtaAnswer::Delivery::Refused:
      return exchange.refuse(0x05, 0x24);
    // Time-outs and data phase errors are reported as host status, without sense or returned
    // registers, and leave before resid is computed.
    case AtaAnswer::Delivery::TimedOut:
      header.host_status = platform::kDidTimeOut;
      return 0;
    case AtaAnswer::Delivery::DataPhaseError:
      header.host_status = platform::kDidError;
      return 0;
    case AtaAnswer::Delivery::Answered:
      break;
  }
  // The min keeps the unsigned subtraction from wrapping if the drive reports more than the host
  // asked for.
  header.resid = static_cast<int>(header.dxfer_len - std::min(answer.transferred, header.dxfer_len));
  const AtaRegisterBlock& a = answer.registers;
  // 21h covers device fault (bit 5) and error (bit 0): status 50h passes, 51h fails. A success
  // with CK_COND set still ends in CHECK CONDITION, as that is how its registers get back.
  const bool failed = (a[kStatus] & 0x21) != 0;
  if (!failed && !checkCond) return 0;
  // Descriptor-format sense with the ATA Return descriptor.
  std::array<std::uint8_t, 22> sense{};
  sense[0] = 0x72;
  if (!failed) {
    sense[1] = 0x01;  // RECOVERED ERROR, ATA PASS-THROUGH INFORMATION AVAILABLE
    sense[3] = 0x1D;
  } else if ((a[kError] & kUnc) != 0) {
    sense[1] = 0x03;  // MEDIUM ERROR, UNRECOVERED READ ERROR - AUTO REALLOCATE FAILED
    sense[2] = 0x11;
    sense[3] = 0x04;
  } else {
    sense[1] = 0x0B;  // ABORTED COMMAND
  }
  // 14 bytes follow the 8-byte header: the descriptor's type and length bytes plus the 12 that its
  // own length, 0Ch, counts.
  sense[7] = 14;
  std::uint8_t* d = sense.data() + 8;
  d[0] = 0x09;
  d[1] = 0x0C;
  d[2] = extend ? 0x01 : 0x00;
  d[3] = a[kError];
  d[4] = extend ? a[kCountExt] : 0;
  d[5] = a[kCount];
  d[6] = extend ? a[kLbaLowExt] : 0;
  d[7] = a[kLbaLow];
  d[8] = extend ? a[kLbaMidExt] : 0;
  d[9] = a[kLbaMid];
  d[10] = extend ? a[kLbaHighExt] : 0;
  d[11] = a[kLbaHigh];
  d[12] = a[kDevice];
  d[13] = a[kStatus];
  std::uint32_t n = 0;
  if (header.sbp != nullptr) {
    // A sense buffer under 22 bytes loses the tail first, where the device and status registers
    // sit.
    n = static_cast<std::uint32_t>(std::min<std::size_t>(sense.size(), header.mx_sb_len));
    std::memcpy(header.sbp, sense.data(), n);
  }
  exchange.checkCondition(n);
  return 0;
}

}  // namespace sim
