// The legacy drive's vendor CDBs (LAB.md "The diagnostic engine"): each decodes
// its CDB and answers from the engine's stores, as the packet functions do. The
// engine has already refused them while it is locked (all but DFh).
#include <algorithm>

#include "platform/VendorSettings.h"
#include "sim/BigEndian.h"
#include "sim/SimDiagnosticEngine.h"

namespace sim {

namespace {

using LegacyAnswer = SimDiagnosticEngine::LegacyAnswer;

LegacyAnswer legacyCheck(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  LegacyAnswer answer;
  answer.check = std::array<std::uint8_t, 3>{key, asc, ascq};
  return answer;
}
LegacyAnswer legacyOutside() { return legacyCheck(0x05, 0x21, 0x00); }
LegacyAnswer legacyInvalid() { return legacyCheck(0x05, 0x24, 0x00); }

// The cylinder of the sector and track CDBs: bits 18-16 in byte 1 bits 7-5, 15-0 in bytes 2-3.
std::uint64_t cylinderOf(std::span<const std::uint8_t> cdb) {
  return std::uint64_t{cdb[1]} >> 5 << 16 | be(cdb, 2, 2);
}

// The data a write CDB takes: `length` bytes of what the host sent.
bool takeData(const SimDiagnosticEngine::LegacyCommand& command, std::uint64_t length, LegacyAnswer& answer,
              std::span<const std::uint8_t>& data) {
  if (command.dataOut.size() < length) {
    answer.shortData = true;
    return false;
  }
  data = command.dataOut.first(static_cast<std::size_t>(length));
  answer.taken = static_cast<std::uint32_t>(length);
  return true;
}

}  // namespace

SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::asLegacy(Answer answer) {
  if (answer.failure) return legacyCheck(answer.failure->key, answer.failure->asc, answer.failure->ascq);
  LegacyAnswer out;
  out.dataIn = std::move(answer.bytes);
  return out;
}

SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyWrite(std::uint64_t lba, std::uint64_t count,
                                                                  const LegacyCommand& command) {
  LegacyAnswer taken;
  std::span<const std::uint8_t> data;
  if (!takeData(command, count * blockSize(), taken, data)) return taken;
  LegacyAnswer answer = asLegacy(writeBlocks(lba, count, data));
  answer.taken = taken.taken;
  return answer;
}

// C4h: GOOD, nothing moves.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyGood(const LegacyCommand&) { return {}; }

// C7h: the SMART sub-command in byte 1 bits 4-0 (its arguments ignored); 07h takes
// its thresholds as data, the reading ones return what the host takes.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacySmart(const LegacyCommand& command) {
  const auto sub = static_cast<std::uint8_t>(command.cdb[1] & 0x1F);
  LegacyAnswer answer = asLegacy(smartCommand(sub, 0, command.dataInRoom, command.dataOut));
  if (sub == 0x07 && !answer.check) answer.taken = static_cast<std::uint32_t>(command.dataOut.size());
  return answer;
}

// C9h: a physical seek, head byte 1 bits 4-0, cylinder bytes 2-3.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacySeek(const LegacyCommand& command) {
  return lbaOf(be(command.cdb, 2, 2), command.cdb[1] & 0x1Fu, 0) ? LegacyAnswer{} : legacyOutside();
}

// CAh, CBh: one physical sector; head byte 1 bits 3-0 (bit 4 is RAW), sector bits
// 7-0 in byte 4 and 11-8 in byte 5 bits 5-2.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacySector(const LegacyCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const std::uint64_t sector = cdb[4] | std::uint64_t{(cdb[5] >> 2u) & 0x0Fu} << 8;
  const std::optional<std::uint64_t> lba = lbaOf(cylinderOf(cdb), cdb[1] & 0x0Fu, sector);
  if (!lba) return legacyOutside();
  return cdb[0] == 0xCA ? asLegacy(readBlocks(*lba, 1)) : legacyWrite(*lba, 1, command);
}

// CEh, F1h: one track read; CFh: written. Cylinder as CAh, head byte 1 bits 4-0.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyTrack(const LegacyCommand& command) {
  const std::optional<std::uint64_t> lba = trackOf(cylinderOf(command.cdb), command.cdb[1] & 0x1Fu);
  if (!lba) return legacyOutside();
  if (command.cdb[0] != 0xCF) return asLegacy(readBlocks(*lba, geometry_.sectorsPerTrack));
  return legacyWrite(*lba, geometry_.sectorsPerTrack, command);
}

// D0h, D1h: one system-file block read, written. With SA (byte 1 bit 1) the block
// bytes 2-3 of file 8, else block 0 of the file bytes 2-3.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyEtf(const LegacyCommand& command) {
  const bool sa = (command.cdb[1] & 0x02) != 0;
  const auto number = static_cast<std::uint32_t>(be(command.cdb, 2, 2));
  const std::uint32_t file = sa ? 8 : number;
  const std::uint64_t from = std::uint64_t{sa ? number : 0u} * blockSize();
  if (command.cdb[0] == 0xD0) {
    LegacyAnswer answer;
    answer.dataIn.assign(blockSize(), 0);
    if (const auto it = systemFiles_.find(file); it != systemFiles_.end())
      for (std::size_t i = 0; i < answer.dataIn.size() && from + i < it->second.size(); ++i)
        answer.dataIn[i] = it->second[from + i];
    return answer;
  }
  LegacyAnswer answer;
  std::span<const std::uint8_t> data;
  if (!takeData(command, blockSize(), answer, data)) return answer;
  std::vector<std::uint8_t>& blocks = systemFiles_[file];
  if (blocks.size() < from + data.size()) blocks.resize(from + data.size(), 0);
  std::copy(data.begin(), data.end(), blocks.begin() + static_cast<std::ptrdiff_t>(from));
  return answer;
}

SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyMemory(std::uint32_t area, std::uint64_t offset,
                                                                   std::uint64_t length, bool write,
                                                                   const LegacyCommand& command) {
  const auto it = memory_.find(area);
  if (it == memory_.end() || offset > it->second.size() || length > it->second.size() - offset) return legacyOutside();
  const auto first = it->second.begin() + static_cast<std::ptrdiff_t>(offset);
  LegacyAnswer answer;
  if (!write) {
    answer.dataIn.assign(first, first + static_cast<std::ptrdiff_t>(length));
    return answer;
  }
  std::span<const std::uint8_t> data;
  if (takeData(command, length, answer, data)) std::copy(data.begin(), data.end(), first);
  return answer;
}

// D4h: memory area 0 at (byte 1 bits 4-0, bytes 2-3) x 256, byte 4 bytes, written
// when byte 5 bit 7 is set.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyMemory8(const LegacyCommand& command) {
  const std::uint64_t offset = (std::uint64_t{command.cdb[1] & 0x1Fu} << 16 | be(command.cdb, 2, 2)) * 256;
  return legacyMemory(0, offset, command.cdb[4], (command.cdb[5] & 0x80) != 0, command);
}

// DEh: the first 84 bytes of memory area 0.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyRamPointers(const LegacyCommand& command) {
  return legacyMemory(0, 0, 84, false, command);
}

// DFh: bytes 2-3 the vendor setting legacy_factory_unlock unlock; they are never logged.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyUnlock(const LegacyCommand& command) {
  const auto key = platform::vendorSettings().legacyFactoryUnlock;
  LegacyAnswer answer;
  if (key && command.cdb[2] == (*key)[0] && command.cdb[3] == (*key)[1])
    locked_ = false;
  else
    answer = legacyInvalid();
  answer.secretCdbBytes = keyBytes(command.cdb);
  return answer;
}

// E6h: byte 2 10h or 1Fh clears the SMART prediction; data in as zeros.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacySmartDump(const LegacyCommand& command) {
  if (command.cdb[2] == 0x10 || command.cdb[2] == 0x1F) predictionCleared_ = true;
  LegacyAnswer answer;
  answer.dataIn.assign(command.dataInRoom, 0);
  return answer;
}

// F2h: the feature-control CDB, kept as received.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyFeature(const LegacyCommand& command) {
  featureControl_.assign(command.cdb.begin(), command.cdb.end());
  coldReset_ = command.cdb.size() > 3 && (command.cdb[3] & 0x80) != 0;
  return {};
}

// F9h: the servo block F6h 0000h runs (16 bytes, as far as the host sends them).
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyServoBlock(const LegacyCommand& command) {
  servoBlock_.fill(0);
  LegacyAnswer answer;
  answer.taken = static_cast<std::uint32_t>(std::min(command.dataOut.size(), servoBlock_.size()));
  std::copy_n(command.dataOut.begin(), answer.taken, servoBlock_.begin());
  return answer;
}

// F6h: the servo command in bytes 2-3 and its first parameter in 4-5 (LE); 0000h
// runs the F9h block (command, parameter 1 and parameter 3 as 14Fh places them).
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyServo(const LegacyCommand& command) {
  auto le16 = [](std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
  };
  std::uint16_t servoCommand = le16(command.cdb, 2);
  std::uint32_t parm1 = le16(command.cdb, 4), parm3 = 0;
  if (servoCommand == 0x0000) {
    servoCommand = le16(servoBlock_, 0);
    parm1 = le16(servoBlock_, 2);
    parm3 = le16(servoBlock_, 6);
  }
  const std::uint32_t address = parm1 | parm3 << 16;
  LegacyAnswer answer;
  answer.dataIn.assign(command.dataInRoom, 0);
  auto put = [&](std::size_t at, std::uint8_t value) {
    if (at < answer.dataIn.size()) answer.dataIn[at] = value;
  };
  switch (servoCommand) {
    case 0x0101: {  // read a word: its value big-endian in reply bytes 0-1
      const std::uint16_t word = servoWord(address);
      put(0, static_cast<std::uint8_t>(word >> 8));
      put(1, static_cast<std::uint8_t>(word));
      break;
    }
    case 0x0001: servoWriteAddress_ = address; break;
    case 0x0201:
      if (!servoWriteAddress_) return legacyInvalid();
      servoRam_[*servoWriteAddress_] = static_cast<std::uint16_t>(parm1);
      servoWriteAddress_.reset();
      break;
    case 0x0501: {  // a symbol's address in reply bytes 2, 3, 0, 1 from most to least significant
      const auto it = servoSymbols_.find(parm1);
      if (it == servoSymbols_.end()) return legacyInvalid();
      put(2, static_cast<std::uint8_t>(it->second >> 24));
      put(3, static_cast<std::uint8_t>(it->second >> 16));
      put(0, static_cast<std::uint8_t>(it->second >> 8));
      put(1, static_cast<std::uint8_t>(it->second));
      break;
    }
    default: break;  // controls and other commands: GOOD, data zeros
  }
  return answer;
}

// FAh: memory, offset bytes 2-5, length 7-8, byte 9 bit 7 a write, bits 6-0 the
// area (00h, 21h, 02h, 03h for areas 0-3).
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyMemory16(const LegacyCommand& command) {
  static constexpr std::uint8_t kAreaCodes[] = {0x00, 0x21, 0x02, 0x03};
  const auto code = static_cast<std::uint8_t>(command.cdb[9] & 0x7F);
  const auto area = std::find(std::begin(kAreaCodes), std::end(kAreaCodes), code);
  if (area == std::end(kAreaCodes)) return legacyInvalid();
  return legacyMemory(static_cast<std::uint32_t>(area - std::begin(kAreaCodes)), be(command.cdb, 2, 4),
                      be(command.cdb, 7, 2), (command.cdb[9] & 0x80) != 0, command);
}

// FCh: the read channel, bank byte 1 bits 1-0, register byte 2; byte 5 = 1 writes
// byte 4, else byte 8 registers are read, one byte each.
SimDiagnosticEngine::LegacyAnswer SimDiagnosticEngine::legacyChannel(const LegacyCommand& command) {
  const std::uint32_t first = (command.cdb[1] & 0x03u) * 256 + command.cdb[2];
  LegacyAnswer answer;
  if (command.cdb[5] == 1) {
    readChannel_[first] = command.cdb[4];
    return answer;
  }
  for (std::uint32_t i = 0; i < command.cdb[8]; ++i) {
    const auto it = readChannel_.find(first + i);
    answer.dataIn.push_back(static_cast<std::uint8_t>(it != readChannel_.end() ? it->second : 0));
  }
  return answer;
}

}  // namespace sim
