/*
 * Answers SG_IO requests as a bridge chip would, either with a reply built here or by turning the
 * CDB into an ATA command for the simulated drive. sgIo decodes the header into an Exchange and
 * picks a handler by opcode; the handlers that need the drive fill a register block and meet in
 * run, which executes it and writes the outcome into the header. A nonzero return is an errno;
 * device errors travel in the header as sense data or a host status while the call returns 0. The
 * only state changed between calls here is the last status and error registers, kept under mutex_.
 */
#include "sim/SimUsbBridge.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/SgIoHeader.h"

namespace sim {

using namespace ata_reg;

namespace {

constexpr std::uint8_t kUnc = 0x40;

// Where a chip's CDB form holds the registers: features, count, LBA 7-0, 15-8,
// 23-16, device, command.
struct ChipForm {
  BridgeChip chip;
  // `second` is compared only when twoByteOpcode is set, so the 0x00 in the A1h row has no effect.
  std::uint8_t first, second;
  bool twoByteOpcode;
  std::size_t length;  // the shortest CDB that holds the form
  std::array<std::uint8_t, 7> at;
};

// ataForm reads at[0] as features through at[6] as command: in the Nec row features come from byte
// 12 and the command from byte 2. Each length must exceed the highest byte read for that chip,
// byte 13 for Nec included, because ataForm checks the size once and then indexes without further
// tests.
constexpr ChipForm kForms[] = {
    {BridgeChip::OxfordSat, 0xA1, 0x00, false, 12, {3, 4, 5, 6, 7, 8, 9}},
    {BridgeChip::Cypress, 0x24, 0x24, true, 16, {6, 7, 8, 9, 10, 11, 12}},
    {BridgeChip::Nec, 0xF0, 0x41, true, 16, {12, 11, 9, 8, 7, 3, 2}},
    {BridgeChip::Tusb6250_35, 0x3C, 0x88, true, 10, {6, 7, 8, 5, 4, 3, 9}},
    {BridgeChip::Tusb6250_36, 0xF0, 0x88, true, 10, {6, 7, 8, 5, 4, 3, 9}},
};

// Null means the chip has no ATA form, and ataForm then refuses the CDB.
const ChipForm* formOf(BridgeChip chip) {
  for (const ChipForm& form : kForms)
    if (form.chip == chip) return &form;
  return nullptr;
}

enum class Direction { None, In, Out };

Direction directionOf(const AtaCommand& command) {
  switch (command.protocol) {
    case AtaProtocol::NonData: return Direction::None;
    case AtaProtocol::PioIn: return Direction::In;
    case AtaProtocol::PioOut: return Direction::Out;
    case AtaProtocol::Dma: return command.dmaIn ? Direction::In : Direction::Out;
  }
  return Direction::None;
}

// Picks only non-data or PIO protocols, so directionOf of the result equals the direction passed
// in. ataForm relies on this to let an unknown command through its direction check.
void setProtocol(AtaCommand& command, Direction direction) {
  command.protocol = direction == Direction::None ? AtaProtocol::NonData
                     : direction == Direction::In ? AtaProtocol::PioIn
                                                  : AtaProtocol::PioOut;
}

// The protocol of an ATA PASS-THROUGH (12) CDB; none for one the chip does not take.
std::optional<AtaProtocol> passThroughProtocol(std::span<const std::uint8_t> cdb, bool& dmaIn) {
  // The protocol sits in bits 1-4 of byte 1: 0x08 gives 4, PIO in. dmaIn is written only in the
  // DMA cases; otherwise the caller's initial value stays.
  switch ((cdb[1] >> 1) & 0x0F) {
    case 3: return AtaProtocol::NonData;
    case 4: return AtaProtocol::PioIn;
    case 5: return AtaProtocol::PioOut;
    case 6: dmaIn = (cdb[2] & 0x08) != 0; return AtaProtocol::Dma;
    case 10: dmaIn = true; return AtaProtocol::Dma;   // UDMA data in
    case 11: dmaIn = false; return AtaProtocol::Dma;  // UDMA data out
    default: return std::nullopt;
  }
}

// Takes at most four bytes without losing high bits; {0x01, 0x00} gives 256.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

void putBigEndian(std::span<std::uint8_t> out, std::uint32_t value) {
  // The first byte gets the highest shift: with four bytes, 0x12345678 is stored as 12 34 56 78.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (out.size() - 1 - i)));
}

// A text blank-padded (or cut) to `size` bytes.
void putText(std::span<std::uint8_t> out, const std::string& text) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

}  // namespace

// One SG_IO call in progress. It refers to the caller's header and buffers, so it must not outlive
// sgIo.
struct SimUsbBridge::Exchange {
  sg_io_hdr& header;
  std::span<const std::uint8_t> cdb;
  std::span<std::uint8_t> data;
  Direction host = Direction::None;

  // Returns 0 because the ioctl itself succeeded; the caller learns of the refusal from the sense
  // data.
  int refuse(std::uint8_t key, std::uint8_t asc) {
    sgIoCheckCondition(header, fixedSenseData(key, asc));
    return 0;
  }
  int dataIn(std::span<const std::uint8_t> bytes, std::size_t allocation) {
    // The reply is cut to the shortest of answer, allocation length and host buffer. A 44-byte
    // answer with allocation 36 and a 96-byte buffer moves 36 bytes and leaves a resid of 60.
    const std::size_t n = std::min({bytes.size(), allocation, data.size()});
    // The direction matters only if bytes would move; a zero allocation succeeds whatever the host
    // asked for.
    if (n != 0 && host != Direction::In) return EINVAL;
    std::copy_n(bytes.begin(), n, data.begin());
    header.resid = static_cast<int>(header.dxfer_len - n);
    return 0;
  }
};

int SimUsbBridge::sgIo(sg_io_hdr& header) {
  SgIoRequest request;
  if (const int refused = sgIoRequest(header, request)) return refused;
  Exchange exchange{header, request.cdb, request.data};
  exchange.host = request.direction == DataDirection::FromDevice ? Direction::In
                  : request.direction == DataDirection::ToDevice ? Direction::Out
                                                                 : Direction::None;
  // A transfer without a buffer counts as no transfer, so the direction checks in ataForm and
  // readWriteVerify see None.
  if (exchange.host != Direction::None && exchange.data.empty()) exchange.host = Direction::None;
  // Must come before the handlers, which write their status, sense and resid over the cleared
  // answer.
  sgIoClearAnswer(header, 0);
  int result = 0;
  switch (exchange.cdb[0]) {
    case 0x12: result = inquiry(exchange); break;
    case 0x25: result = readCapacity(exchange); break;
    case 0x28: case 0x2A: case 0x2F: result = readWriteVerify(exchange); break;
    default: result = ataForm(exchange); break;
  }
  if (result != 0) return result;
  sgIoSetInfo(header);
  return 0;
}

int SimUsbBridge::ataForm(Exchange& exchange) {
  const auto& cdb = exchange.cdb;
  const ChipForm* form = formOf(chip_);
  // The size test has to stand before cdb[1] and the mapped bytes are read.
  if (form == nullptr || cdb.size() < form->length || cdb[0] != form->first ||
      (form->twoByteOpcode && cdb[1] != form->second))
    return exchange.refuse(0x05, 0x20);
  // The read-back shares the 24 24 opcode with ordinary commands, so it is picked out before bytes
  // 6-12 are taken as registers.
  if (chip_ == BridgeChip::Cypress && cdb[2] == 0x01 && cdb[3] == 0xFF) return readBack(exchange);

  AtaCommand command;
  AtaRegisterBlock& r = command.registers;
  r[kFeatures] = cdb[form->at[0]];
  r[kCount] = cdb[form->at[1]];
  r[kLbaLow] = cdb[form->at[2]];
  r[kLbaMid] = cdb[form->at[3]];
  r[kLbaHigh] = cdb[form->at[4]];
  r[kDevice] = cdb[form->at[5]];
  r[kCommand] = cdb[form->at[6]];
  // The chip's own direction, where its form carries one; else the host's.
  Direction direction = exchange.host;
  if (chip_ == BridgeChip::OxfordSat) {
    bool dmaIn = true;
    const std::optional<AtaProtocol> protocol = passThroughProtocol(cdb, dmaIn);
    if (!protocol) return exchange.refuse(0x05, 0x24);
    command.protocol = *protocol;
    command.dmaIn = dmaIn;
    direction = directionOf(command);
  } else {
    if (chip_ == BridgeChip::Nec) {
      // Byte 13 is 0 for no data, 1 for in and 2 for out; larger values are refused before the
      // drive sees anything.
      if (cdb[13] > 2) return exchange.refuse(0x05, 0x24);
      direction = cdb[13] == 0 ? Direction::None : cdb[13] == 1 ? Direction::In : Direction::Out;
    }
    if (const auto defined = SimAtaDisk::definedForm(r[kCommand], r[kFeatures])) {
      command.protocol = defined->protocol;
      command.dmaIn = defined->dmaIn;
    } else {
      // Taking the direction as it stands lets the check below pass, so the drive gives the
      // answer.
      setProtocol(command, direction);  // a command the drive does not have: it aborts it
    }
  }
  // Host, chip form and command must agree before the drive runs. If the host reads but the
  // command's defined protocol is PioOut, it is refused here and the registers for read-back stay
  // as they were.
  if (direction != exchange.host || directionOf(command) != direction) return exchange.refuse(0x05, 0x24);
  return run(exchange, command);
}

int SimUsbBridge::readBack(Exchange& exchange) {
  std::array<std::uint8_t, 8> registers{};
  {
    // One lock covers both bytes so that they belong to the same command; the six remaining bytes
    // stay zero.
    std::lock_guard lock(mutex_);
    registers[0] = lastStatus_;
    registers[1] = lastError_;
  }
  return exchange.dataIn(registers, registers.size());
}

int SimUsbBridge::run(Exchange& exchange, AtaCommand& command) {
  sg_io_hdr& header = exchange.header;
  command.data = exchange.data;
  command.timeoutMs = header.timeout;
  const AtaAnswer answer = drive_->execute(command);
  header.duration = answer.durationMs;
  const AtaRegisterBlock& a = answer.registers;
  {
    // Stored before the delivery is examined, so timeouts and refusals by the drive also change
    // what readBack returns.
    std::lock_guard lock(mutex_);
    const bool answered = answer.delivery == AtaAnswer::Delivery::Answered;
    lastStatus_ = answered ? a[kStatus] : 0x51;  // a command that did not run reads back as aborted
    lastError_ = answered ? a[kError] : 0x04;
  }
  switch (answer.delivery) {
    case AtaAnswer::Delivery::Refused: return exchange.refuse(0x05, 0x24);
    case AtaAnswer::Delivery::TimedOut: header.host_status = platform::kDidTimeOut; return 0;
    case AtaAnswer::Delivery::DataPhaseError: header.host_status = platform::kDidError; return 0;
    case AtaAnswer::Delivery::Answered: break;
  }
  // The min keeps the unsigned subtraction from wrapping if the drive reports more than the host
  // asked for.
  header.resid = static_cast<int>(header.dxfer_len - std::min(answer.transferred, header.dxfer_len));
  // 0x21 covers the error bit (0x01) and the device fault bit (0x20); either one makes a CHECK
  // CONDITION.
  if ((a[kStatus] & 0x21) == 0) return 0;
  const bool medium = (a[kError] & kUnc) != 0;
  std::array<std::uint8_t, 18> sense = medium ? fixedSenseData(0x03, 0x11, 0x04) : fixedSenseData(0x0B, 0x00);
  std::uint64_t lba = std::uint64_t{a[kLbaHigh]} << 16 | std::uint64_t{a[kLbaMid]} << 8 | a[kLbaLow];
  // Bits 24 and up come from the extended register for 48-bit commands and from the device's low
  // nibble otherwise. Device 0xE1 with high, mid and low 02 03 04 gives 0x01020304, stored in the
  // sense as 04 03 02 01.
  lba |= command.extend ? std::uint64_t{a[kLbaLowExt]} << 24 : std::uint64_t{a[kDevice] & 0x0Fu} << 24;
  for (int i = 0; i < 4; ++i) sense[3 + i] = static_cast<std::uint8_t>(lba >> (8 * i));
  sgIoCheckCondition(header, sense);
  return 0;
}

int SimUsbBridge::inquiry(Exchange& exchange) {
  const auto& cdb = exchange.cdb;
  if (cdb.size() < 6) return exchange.refuse(0x05, 0x20);
  // Only the standard inquiry exists: the vital product data bit or a nonzero page code is
  // refused.
  if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) return exchange.refuse(0x05, 0x24);
  const LabDrive& drive = drive_->drive();
  std::array<std::uint8_t, 44> answer{};
  answer[2] = 0x02;
  answer[3] = 0x02;
  // The additional length counts the bytes after byte 4: 44 - 5 = 39.
  answer[4] = static_cast<std::uint8_t>(answer.size() - 5);
  const std::span<std::uint8_t> bytes = answer;
  putText(bytes.subspan(8, 24), drive.product);
  putText(bytes.subspan(32, 4), drive.serial.substr(0, 4));
  putText(bytes.subspan(36, 8), drive.revision);
  return exchange.dataIn(answer, std::uint32_t{cdb[3]} << 8 | cdb[4]);
}

int SimUsbBridge::readCapacity(Exchange& exchange) {
  if (exchange.cdb.size() < 10) return exchange.refuse(0x05, 0x20);
  const LabDrive& drive = drive_->drive();
  std::array<std::uint8_t, 8> answer{};
  // Reports the last block's address, not the count: 1000 blocks give 999. Larger addresses are
  // held at 0xFFFFFFFF to fit four bytes.
  putBigEndian(std::span(answer).first(4), static_cast<std::uint32_t>(std::min<std::uint64_t>(drive.blocks - 1, 0xFFFFFFFF)));
  putBigEndian(std::span(answer).last(4), drive.blockSize);
  return exchange.dataIn(answer, answer.size());
}

int SimUsbBridge::readWriteVerify(Exchange& exchange) {
  const auto& cdb = exchange.cdb;
  if (cdb.size() < 10) return exchange.refuse(0x05, 0x20);
  const std::uint8_t op = cdb[0];
  if (op == 0x2F && (cdb[1] & 0x02) != 0) return exchange.refuse(0x05, 0x24);  // BYTCHK: nothing to compare with
  const Direction needs = op == 0x28 ? Direction::In : op == 0x2A ? Direction::Out : Direction::None;
  const std::uint32_t lba = bigEndian(cdb.subspan(2, 4));
  const std::uint32_t count = bigEndian(cdb.subspan(7, 2));
  // Tested before the direction, so a zero count succeeds even with a mismatched transfer.
  if (count == 0) return 0;  // no blocks: nothing moves
  if (exchange.host != needs) {
    exchange.header.host_status = platform::kDidError;  // the data phase cannot run
    return 0;
  }
  AtaCommand command;
  AtaRegisterBlock& r = command.registers;
  r[kCommand] = op == 0x28 ? 0x25 : op == 0x2A ? 0x35 : 0x42;
  r[kDevice] = 0x40;
  // The address and count are split over the current and extended registers: LBA 0x12345678 gives
  // low 78, mid 56, high 34 and low-ext 12; a count of 256 gives count 0 and count-ext 1.
  r[kLbaLow] = static_cast<std::uint8_t>(lba);
  r[kLbaMid] = static_cast<std::uint8_t>(lba >> 8);
  r[kLbaHigh] = static_cast<std::uint8_t>(lba >> 16);
  r[kLbaLowExt] = static_cast<std::uint8_t>(lba >> 24);
  r[kCount] = static_cast<std::uint8_t>(count);
  r[kCountExt] = static_cast<std::uint8_t>(count >> 8);
  command.extend = true;
  command.protocol = op == 0x2F ? AtaProtocol::NonData : AtaProtocol::Dma;
  command.dmaIn = op == 0x28;
  return run(exchange, command);
}

}  // namespace sim
