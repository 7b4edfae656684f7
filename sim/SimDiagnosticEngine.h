// The maker's diagnostic engine of a simulated drive (the lab's `diagnostic`): one
// per drive that lists it, owned by its SimScsiDisk or SimAtaDisk, which hold their
// lock while it runs and hand it the medium and the long blocks as they are then (a
// format may give the drive a new medium).
//
// A VTRP engine takes request packets (SCSI E0h, ATA log BEh) and keeps one reply
// pending for the next retrieve (E1h, log BFh). A request is checked in this order,
// the first that applies deciding its reply: fewer than 8 bytes, unequal ports or a
// port other than 1 and 6 (invalid_service); fewer bytes than 8 + fcode_len or than
// the data its function carries (incomplete_packet); a matching `vtrp_faults` entry
// (its reply); locked and a function other than FFFFh (test-service 5h/24h/00h); a
// function the table lacks for its port or revision (5h/20h/00h); then the function,
// which answers, or fails with 5h/21h/00h for an address, range or count outside
// the drive, the medium, an area or a table. Replies carry the request's ports, the
// reply size - 8, and 'r' (success, the answer at the function's offset, at least
// 24 bytes), 's' (test-service failure) or byte 1 80h (protocol failure).
//
// A legacy engine (a scsi drive that is no platform drive) answers the maker's
// vendor CDBs instead, through a table of its own.
//
// Both are tables; to add what a drive answers:
//   - a function: declare its handler below (`Answer name(const Request&)`), write
//     it in SimDiagnosticEngine.cpp (or a file of its own for a group), and add its
//     row to FunctionTable::kRows there: {code, ports, revisions, data rule, answer
//     offset, handler, log fields}. The data rule says where the data a request
//     carries lies (its length checked against the bytes received); the handler
//     reads the request's fields (Request::get) and its data (Request::data) and
//     answers with bytes, or with fail()/outside()/invalid();
//   - a legacy CDB: declare its handler (`LegacyAnswer name(const LegacyCommand&)`)
//     and add {opcode, handler} to LegacyTable::kRows; the drive's own command table
//     (SimScsiCommands.cpp) gets a row for the CDB that calls legacy().
// State a new function needs goes in the members below, from LabDiagnostic.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/LabModel.h"
#include "sim/SimLongBlocks.h"
#include "sim/SimMedium.h"

namespace sim {

// What the command log keeps of a packet: decoded, never as bytes, so a key it
// carries appears as "**".
struct VtrpLog {
  bool request = true;        // a request taken (E0h, log BEh); else a reply handed out (E1h, log BFh)
  std::uint64_t serial = 0;   // the request's number from 1; a reply's: the request it answers (0: none pending)
  std::uint16_t port = 0;
  std::uint16_t function = 0;
  std::uint16_t revision = 0;
  std::uint32_t length = 0;   // fcode_len
  std::string fields;         // "lba=10 count=3"
  std::string reply;          // "r", "s 5/24/00", "not_ready", ...
  std::string effect;         // what the engine did beyond its reply ("unlocked", "servo control 0001h")
};

class SimDiagnosticEngine {
 public:
  enum class Kind { Vtrp, Legacy };

  // The drive's engine; `correctionSpan` is the drive's maximum read correction
  // span in bytes.
  SimDiagnosticEngine(const LabDrive& drive, std::uint32_t correctionSpan);

  Kind kind() const { return kind_; }

  // The drive's medium and long blocks for one request.
  struct Media {
    SimMedium& medium;
    SimLongBlocks& longBlocks;
  };
  // A request packet: the bytes received. Decides the pending reply.
  VtrpLog take(std::span<const std::uint8_t> received, const Media& media);
  struct Retrieved {
    std::vector<std::uint8_t> reply;
    bool failure = false;  // a protocol or test-service failure
    VtrpLog log;
  };
  // The pending reply (not_ready when none is), which is then cleared.
  Retrieved retrieve();

  // The legacy engine's vendor CDBs.
  struct LegacyCommand {
    std::span<const std::uint8_t> cdb;
    std::span<const std::uint8_t> dataOut;
    std::uint32_t dataInRoom = 0;  // the bytes the host takes in (0: no data-in phase)
  };
  struct LegacyAnswer {
    std::optional<std::array<std::uint8_t, 3>> check;  // CHECK CONDITION: key, ASC, ASCQ
    std::vector<std::uint8_t> dataIn;
    std::uint32_t taken = 0;    // data-out bytes taken
    bool shortData = false;     // the host sent less than the command writes
    std::uint16_t secretCdbBytes = 0;  // bit n: CDB byte n is a key, never logged
  };
  LegacyAnswer legacy(const LegacyCommand& command, const Media& media);
  // The bytes of a CDB that carry a key (bit n: byte n), whatever the drive
  // answers: those of the legacy unlock DFh.
  static std::uint16_t keyBytes(std::span<const std::uint8_t> cdb) {
    return !cdb.empty() && cdb[0] == 0xDF ? 0x000C : 0;
  }

  // State for tests.
  bool locked() const { return locked_; }
  std::optional<std::uint8_t> switchValue(std::uint16_t function) const;
  bool smartPredictionCleared() const { return predictionCleared_; }
  std::uint16_t servoWord(std::uint32_t address) const;
  const std::vector<std::uint8_t>* table(std::uint32_t number) const;
  const std::vector<std::uint8_t>& dravol() const { return dravol_; }
  // Whether the ForceNextResetCold switch is on (106h byte 12 not 0, or F2h byte 3
  // bit 7, whichever came last); a reset takes it, turning it off.
  bool coldResetArmed() const { return coldReset_; }
  bool takeColdReset() { return std::exchange(coldReset_, false); }
  // The last feature-control CDB F2h of a legacy drive, as received (empty: none).
  const std::vector<std::uint8_t>& legacyFeatureControl() const { return featureControl_; }

  static constexpr std::uint64_t kMaxAnswerBytes = 64u << 20;  // a larger answer: 5h/21h/00h

 private:
  struct Request {
    std::span<const std::uint8_t> bytes;  // as received
    std::uint64_t limit = 0;              // 8 + fcode_len: where its fields end
    std::uint16_t port = 0, function = 0, revision = 0;
    std::uint32_t fcodeLen = 0;
    std::span<const std::uint8_t> data;   // the data its function carries

    // A little-endian field; bytes past the request read 0.
    std::uint64_t get(std::size_t at, std::size_t width) const;
  };
  struct Failure {
    std::uint8_t key = 0, asc = 0, ascq = 0, fru = 0;
  };
  struct Answer {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint16_t> at;  // none: the row's offset
    std::optional<Failure> failure;
  };
  struct Extent {
    std::uint64_t at = 0, length = 0;
  };
  using Handler = Answer (SimDiagnosticEngine::*)(const Request&);
  using DataRule = Extent (*)(const SimDiagnosticEngine&, const Request&);
  struct LogField {
    const char* name = nullptr;
    std::uint8_t at = 0, width = 0;
    bool secret = false;
  };
  struct FunctionRow {
    std::uint16_t code = 0;
    std::uint8_t ports = 0;      // kPort1, kPort6
    std::uint8_t revisions = 0;  // bit r: revision r
    DataRule data = nullptr;     // null: the request carries no data beyond its fields
    std::uint16_t answerAt = 24;
    Handler handler = nullptr;
    std::array<LogField, 6> fields{};
  };
  struct FunctionTable;
  static const FunctionRow* rowOf(std::uint16_t function);

  using LegacyHandler = LegacyAnswer (SimDiagnosticEngine::*)(const LegacyCommand&);
  struct LegacyRow {
    std::uint8_t opcode = 0;
    LegacyHandler handler = nullptr;
  };
  struct LegacyTable;

  struct Pending {
    std::vector<std::uint8_t> reply;
    bool failure = false;
    std::uint64_t serial = 0;
    std::uint16_t function = 0;
    std::string text;
  };
  // The replies.
  Pending success(const Request& request, const FunctionRow& row, Answer answer) const;
  Pending protocolFailure(std::uint16_t control, std::uint16_t info, const char* name) const;
  Pending testService(const Failure& failure) const;
  Pending faultReply(const Request& request, const LabVtrpFault& fault) const;
  std::vector<std::uint8_t> header(std::size_t size) const;
  const LabVtrpFault* firedFault(const Request& request);
  static std::string describe(const FunctionRow* row, const Request& request);

  static Answer none() { return {}; }
  static Answer bytes(std::vector<std::uint8_t> out) { return {std::move(out), std::nullopt, std::nullopt}; }
  static Answer fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    return {{}, std::nullopt, Failure{key, asc, ascq, 0}};
  }
  static Answer outside() { return fail(0x05, 0x21, 0x00); }
  static Answer invalid() { return fail(0x05, 0x24, 0x00); }

  // Physical addresses and the medium.
  std::optional<std::uint64_t> lbaOf(std::uint64_t cylinder, std::uint64_t head, std::uint64_t sector) const;
  bool onMedium(std::uint64_t lba, std::uint64_t count) const;
  std::vector<std::uint8_t> translation(std::uint64_t lba) const;
  Answer readBlocks(std::uint64_t lba, std::uint64_t count, std::optional<std::uint16_t> at = std::nullopt);
  Answer writeBlocks(std::uint64_t lba, std::uint64_t count, std::span<const std::uint8_t> data);
  // The first LBA of a whole track on the medium.
  std::optional<std::uint64_t> trackOf(std::uint64_t cylinder, std::uint64_t head) const;

  // The data rules.
  static Extent physicalData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent lbaData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent longData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent trackData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent fileData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent memoryData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent tableData(const SimDiagnosticEngine& engine, const Request& request);
  static Extent blockData(const SimDiagnosticEngine& engine, const Request& request);

  // The functions.
  Answer featureSwitch(const Request& request);
  Answer acknowledge(const Request& request);
  Answer translatePhysical(const Request& request);
  Answer translateLba(const Request& request);
  Answer physicalSeek(const Request& request);
  Answer logicalSeek(const Request& request);
  Answer readPhysical(const Request& request);
  Answer writePhysical(const Request& request);
  Answer readLba(const Request& request);
  Answer writeLba(const Request& request);
  Answer readLong(const Request& request);
  Answer writeLong(const Request& request);
  Answer readTrack(const Request& request);
  Answer writeTrack(const Request& request);
  Answer eraseTrack(const Request& request);
  Answer readSystemFile(const Request& request);
  Answer writeSystemFile(const Request& request);
  Answer readMemory(const Request& request);
  Answer writeMemory(const Request& request);
  Answer readTable(const Request& request);
  Answer writeTable(const Request& request);
  Answer readChannel(const Request& request);
  Answer writeChannel(const Request& request);
  Answer servo(const Request& request);
  Answer temperature(const Request& request);
  Answer smart(const Request& request);
  Answer driveLimits(const Request& request);
  Answer driveInfo(const Request& request);
  Answer readDravol(const Request& request);
  Answer writeDravol(const Request& request);
  Answer readBips(const Request& request);
  Answer writeBips(const Request& request);
  Answer forceMemoryEcc(const Request& request);
  Answer faultMask(const Request& request);
  Answer unlock(const Request& request);

  // The legacy CDBs (SimDiagnosticLegacy.cpp).
  LegacyAnswer legacyGood(const LegacyCommand& command);
  LegacyAnswer legacySmart(const LegacyCommand& command);
  LegacyAnswer legacySeek(const LegacyCommand& command);
  LegacyAnswer legacySector(const LegacyCommand& command);
  LegacyAnswer legacyTrack(const LegacyCommand& command);
  LegacyAnswer legacyEtf(const LegacyCommand& command);
  LegacyAnswer legacyMemory8(const LegacyCommand& command);
  LegacyAnswer legacyRamPointers(const LegacyCommand& command);
  LegacyAnswer legacyUnlock(const LegacyCommand& command);
  LegacyAnswer legacySmartDump(const LegacyCommand& command);
  LegacyAnswer legacyFeature(const LegacyCommand& command);
  LegacyAnswer legacyServo(const LegacyCommand& command);
  LegacyAnswer legacyServoBlock(const LegacyCommand& command);
  LegacyAnswer legacyMemory16(const LegacyCommand& command);
  LegacyAnswer legacyChannel(const LegacyCommand& command);
  // An answer of a function as a legacy CDB's: its failure as CHECK CONDITION, its
  // bytes as data in.
  static LegacyAnswer asLegacy(Answer answer);
  // Blocks of the medium written by a legacy CDB from the data the host sent.
  LegacyAnswer legacyWrite(std::uint64_t lba, std::uint64_t count, const LegacyCommand& command);
  // Bytes of a memory area read or written by a legacy CDB.
  LegacyAnswer legacyMemory(std::uint32_t area, std::uint64_t offset, std::uint64_t length, bool write,
                            const LegacyCommand& command);
  // The SMART sub-commands (152h, C7h): `length` bytes asked from `offset`; 07h
  // takes its thresholds from `data`.
  Answer smartCommand(std::uint8_t command, std::uint64_t offset, std::uint64_t length,
                      std::span<const std::uint8_t> data);

  // The memory area (and its unit) a 149h/14Ah request names; null when absent.
  std::vector<std::uint8_t>* memoryArea(const Request& request, std::uint64_t& unit);

  std::uint64_t blocks() const { return medium_->blocks(); }
  std::uint32_t blockSize() const { return medium_->blockSize(); }

  const Kind kind_;
  SimMedium* medium_ = nullptr;  // the request's
  SimLongBlocks* longBlocks_ = nullptr;
  const LabGeometry geometry_;
  const std::uint32_t temperature_;
  const std::uint32_t correctionSpan_;

  bool locked_ = false;
  std::map<std::uint32_t, std::vector<std::uint8_t>> memory_, tables_, systemFiles_;
  std::vector<std::uint8_t> servoReply_;
  std::map<std::uint32_t, std::uint16_t> servoRam_;
  std::map<std::uint32_t, std::uint32_t> servoSymbols_;
  std::optional<std::uint32_t> servoWriteAddress_;  // set by servo command 0001h
  std::vector<std::uint8_t> driveLimits_, driveInfo_;
  std::map<std::uint32_t, std::uint16_t> readChannel_;
  std::vector<std::uint8_t> dravol_;
  std::vector<std::uint8_t> smartData_;
  std::array<std::uint32_t, 9> smartSizes_{};
  std::vector<std::uint8_t> smartThresholds_;
  bool smartThresholdsWritable_ = true;
  bool predictionCleared_ = false;
  std::vector<LabVtrpFault> faults_;
  std::vector<std::uint64_t> faultsFired_;
  std::map<std::uint16_t, std::uint8_t> switches_;  // function -> byte 12 as last sent
  std::vector<std::uint8_t> featureControl_;        // the last F2h (legacy)
  bool coldReset_ = false;                          // the ForceNextResetCold switch
  std::array<std::uint8_t, 16> servoBlock_{};       // the last F9h block (legacy)

  std::array<std::uint8_t, 4> ports_{0x01, 0x00, 0x01, 0x00};  // of the last request
  std::optional<Pending> pending_;
  std::uint64_t serial_ = 0;
  std::string effect_;  // what the function running now did, for its log
};

}  // namespace sim
