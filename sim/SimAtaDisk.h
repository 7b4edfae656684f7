// A simulated ATA disk, written from the ATA/ATAPI command set: one per lab drive
// on an ata adapter, shared by every session (it keeps its own lock), on a sparse
// medium or a backing file. It takes task files (execute); what a host speaks in
// front of it is a front's: the operating system's SCSI/ATA translation
// (SimSatTranslator), a bridge's CDB forms.
//
// Commands: IDENTIFY DEVICE (and the vendor identification request when the
// vendor settings name its signature), READ/WRITE SECTORS, MULTIPLE and DMA in
// their 28- and 48-bit forms, READ VERIFY, READ/WRITE LONG (SimLongBlocks.h), SEEK, RECALIBRATE,
// EXECUTE DEVICE DIAGNOSTIC, the power commands and CHECK POWER MODE, FLUSH
// CACHE (EXT), SET FEATURES (transfer modes, caches), SET MULTIPLE MODE, READ
// NATIVE MAX / SET MAX ADDRESS (EXT), READ/WRITE BUFFER, DOWNLOAD MICROCODE,
// SMART (data with its checksum, thresholds, status, self-tests and their log,
// the logs), READ/WRITE LOG EXT (the directory, host logs and the diagnostic
// packets of logs BEh/BFh), DEVICE CONFIGURATION OVERLAY, SECURITY (passwords,
// levels, the unlock attempt counter, freeze, erase with its erase time) and
// TRUSTED RECEIVE of the protocol list. Anything else is aborted.
//
// Each command must come with the protocol and register form (EXTEND) it is
// defined with; a request that does not fit is refused before it reaches the
// drive. The drive keeps time of its own: each exchange moves it by the command's
// duration, at most by the exchange's time-out, and the simulated clock moves it
// too, so a self-test also ends while the host sleeps. The
// command log holds the registers of each command, never its data: no password
// is ever kept there.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/DriveFaults.h"
#include "sim/LabModel.h"
#include "sim/SimDiagnosticEngine.h"
#include "sim/SimLongBlocks.h"
#include "sim/SimMedium.h"

namespace sim {

// Register indexes of a task file (the ATA target's order).
namespace ata_reg {
inline constexpr std::size_t kCommand = 0, kStatus = 0, kFeatures = 1, kError = 1, kLbaLow = 2, kLbaMid = 3,
                             kLbaHigh = 4, kDevice = 5, kLbaLowExt = 6, kLbaMidExt = 7, kLbaHighExt = 8,
                             kFeaturesExt = 9, kCount = 10, kCountExt = 11;
}

using AtaRegisterBlock = std::array<std::uint8_t, 16>;

// How the host moves a command's data.
enum class AtaProtocol { NonData, PioIn, PioOut, Dma };

struct AtaCommand {
  AtaRegisterBlock registers{};
  bool extend = false;  // the 48-bit register form
  AtaProtocol protocol = AtaProtocol::NonData;
  bool dmaIn = true;              // a DMA command's direction as the host set it
  std::span<std::uint8_t> data;   // the bytes to send, or room for those to receive
  std::uint32_t timeoutMs = 0;
};

struct AtaAnswer {
  enum class Delivery {
    Answered,        // the registers came back
    TimedOut,        // no answer within the command's time-out
    Refused,         // protocol or register form unfit for the command: not sent
    DataPhaseError,  // the host offered fewer bytes than the command moves
  };
  Delivery delivery = Delivery::Answered;
  AtaRegisterBlock registers{};  // status at index 0, error at 1
  std::uint32_t transferred = 0;
  std::uint32_t durationMs = 0;
  // A native drive's driver_status fault: the driver completes the command with
  // this status, and the drive never runs it.
  std::optional<std::uint32_t> driverStatus;
};

// A SMART attribute as the drive reports it.
struct Attribute {
  std::uint8_t id = 0, value = 0, worst = 0, threshold = 0;
  std::uint64_t raw = 0;
  std::uint16_t flags = 0;
};

struct AtaLogEntry {
  AtaRegisterBlock registers{};  // as sent
  bool extend = false;
  AtaProtocol protocol = AtaProtocol::NonData;
  std::uint32_t dataLength = 0;
  AtaAnswer::Delivery delivery = AtaAnswer::Delivery::Answered;
  std::uint8_t status = 0, error = 0;
  std::optional<FaultKind> fault;
  std::optional<VtrpLog> vtrp;  // the diagnostic packet the command carried
};

class SimAtaDisk {
 public:
  static constexpr std::size_t kLogLimit = 4096;
  static constexpr std::uint32_t kUnlockAttempts = 5;
  static constexpr std::uint16_t kEraseTimeWord = 1;   // IDENTIFY word 89: 2 minutes

  explicit SimAtaDisk(const LabDrive& drive);
  SimAtaDisk(const SimAtaDisk&) = delete;
  SimAtaDisk& operator=(const SimAtaDisk&) = delete;

  // The protocol and register form a command is defined with (fronts whose
  // forms carry no protocol take it from here); none for a command the drive
  // does not have, which it aborts whatever its form.
  struct Form {
    AtaProtocol protocol = AtaProtocol::NonData;
    bool extend = false;
    bool dmaIn = true;
  };
  static std::optional<Form> definedForm(std::uint8_t command, std::uint8_t features);

  // Runs one ATA command; may wait on the I/O clock (a hang fault).
  // The drive's power through a wired line: off, it answers nothing (every command
  // times out); on again, it answers as not ready (status 00h, error 00h) for
  // `spin_up_seconds` on the simulated clock, IDENTIFY DEVICE spared.
  void setPowered(bool on);
  AtaAnswer execute(const AtaCommand& command);
  // A power cycle: security locks again when enabled, freezes end, the attempt
  // counter is full again, SET MAX and SET MULTIPLE go back.
  void powerCycle();

  const LabDrive& drive() const { return drive_; }
  std::vector<AtaLogEntry> log() const;
  std::uint64_t commandsReceived() const;
  void clearLog();
  // The time the drive's commands took, in milliseconds.
  std::uint64_t clockMs() const;
  // Reads the medium directly (tests): false outside the medium.
  bool peek(std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> out);
  // What the drive took through DOWNLOAD MICROCODE, in bytes.
  std::uint64_t microcodeBytes() const;
  // The 512 bytes IDENTIFY DEVICE answers now (tests).
  std::array<std::uint8_t, 512> identifyData() const;

 private:
  struct Result {
    std::uint8_t status = 0x50;
    std::uint8_t error = 0;
    std::optional<std::uint64_t> lba;  // returned in the LBA registers
    std::optional<std::uint16_t> count;
    std::uint32_t transferred = 0;
    std::uint32_t durationMs = 0;
    bool dataPhaseError = false;
    bool deviceRegister = false;  // device register as `device`
    std::uint8_t device = 0;
    std::optional<VtrpLog> vtrp;
  };
  struct Security {
    bool enabled = false, locked = false, frozen = false, maximum = false, expired = false;
    bool erasePrepared = false;
    std::uint8_t attempts = kUnlockAttempts;
    std::array<std::uint8_t, 32> user{}, master{};
    std::uint16_t masterRevision = 0xFFFE;
  };
  struct SelfTest {
    std::uint8_t subcommand = 0;
    std::uint64_t startMs = 0, lengthMs = 0;
    bool running = false, aborted = false;
  };

  bool fits(const AtaCommand& command) const;
  static std::uint64_t limitOf(const AtaCommand& command);
  FaultProbe probe(const AtaCommand& command) const;
  Result applyFault(const AtaCommand& command, const FiredFault& fired);
  Result dispatch(const AtaCommand& command);
  AtaRegisterBlock answerRegisters(const AtaCommand& command, const Result& result) const;

  // Address and count of a medium command.
  std::uint64_t lbaOf(const AtaCommand& command) const;
  std::uint32_t countOf(const AtaCommand& command) const;
  std::uint64_t lastLba() const { return maxAddress_; }

  Result readWrite(const AtaCommand& command, bool write, bool multiple);
  Result verify(const AtaCommand& command);
  Result readLong(const AtaCommand& command);
  Result writeLong(const AtaCommand& command);
  Result longTransfer(const AtaCommand& command, bool write);
  Result identify(const AtaCommand& command);
  Result setFeatures(const AtaCommand& command);
  Result setMultiple(const AtaCommand& command);
  Result readNativeMax(const AtaCommand& command);
  Result setMax(const AtaCommand& command);
  Result smart(const AtaCommand& command);
  Result logExt(const AtaCommand& command, bool write);
  Result dco(const AtaCommand& command);
  Result security(const AtaCommand& command);
  Result download(const AtaCommand& command);
  Result trustedReceive(const AtaCommand& command);
  Result dataIn(const AtaCommand& command, std::span<const std::uint8_t> bytes);
  Result dataOut(const AtaCommand& command, std::span<std::uint8_t> into);

  void fillIdentify(std::span<std::uint8_t, 512> out) const;
  void fillSmartData(std::span<std::uint8_t, 512> out);
  void fillSmartThresholds(std::span<std::uint8_t, 512> out) const;
  void fillSelfTestLog(std::span<std::uint8_t, 512> out);
  void fillExtendedSelfTestLog(std::span<std::uint8_t, 512> out);
  void fillDcoIdentify(std::span<std::uint8_t, 512> out) const;
  void advanceSelfTest();
  bool smartThresholdExceeded() const;
  // The SMART attributes: the lab's, or the five built ones.
  std::vector<Attribute> attributes() const;
  // The outcome an ended self test records (the high nibble of its status).
  std::uint8_t selfTestResult() const;
  void logSelfTest(std::uint8_t subcommand, std::uint8_t status);
  // A log the drive has: its pages, which commands reach it, what it holds.
  enum class LogKind { Fill, Host, SummaryError, SelfTest, ExtendedSelfTest };
  struct LogInfo {
    std::uint32_t pages = 1;
    bool smart = false, gpl = false;  // SMART READ LOG, READ LOG EXT
    LogKind kind = LogKind::Fill;
    std::uint8_t fill = 0;
  };
  std::optional<LogInfo> logInfo(std::uint8_t address) const;
  Result transferLog(const AtaCommand& command, std::uint8_t address, std::uint32_t page, std::uint32_t count,
                     bool write, bool gpl);

  static Result registersOf(std::uint8_t status, std::uint8_t error, std::optional<std::uint64_t> lba = std::nullopt) {
    Result result;
    result.status = status;
    result.error = error;
    result.lba = lba;
    return result;
  }
  static Result aborted() { return registersOf(0x51, 0x04); }
  static Result idNotFound(std::uint64_t lba) { return registersOf(0x51, 0x10, lba); }

  const LabDrive drive_;
  mutable std::mutex mutex_;
  SimMedium medium_;
  DriveFaults faults_;
  std::uint64_t maxAddress_ = 0;  // SET MAX; the native maximum is blocks - 1
  bool nativeMaxRead_ = false;    // READ NATIVE MAX just ran: SET MAX may follow
  std::optional<std::uint64_t> dcoMax_;
  bool dcoFrozen_ = false;
  std::uint32_t pioMode_ = 4;
  std::optional<std::uint32_t> mwdmaMode_, udmaMode_;
  std::uint8_t multipleCount_ = 16;
  bool writeCache_ = true, lookAhead_ = true;
  std::uint8_t powerMode_ = 0xFF;  // CHECK POWER MODE: FFh active, 80h idle, 00h standby
  bool smartEnabled_ = true;
  SelfTest selfTest_;
  std::deque<std::array<std::uint8_t, 24>> selfTestLog_;  // newest first, at most 21
  std::map<std::uint8_t, std::vector<std::uint8_t>> hostLogs_;  // SMART/GPL logs 80h-9Fh, 16 blocks each
  std::vector<std::uint8_t> packet_;  // the last diagnostic packet taken through log BEh
  std::array<std::uint8_t, 512> buffer_{};
  std::uint64_t microcodeBytes_ = 0;
  Security security_;
  SimLongBlocks longBlocks_;  // an ata drive corrects nothing: a block not good is unreadable
  std::unique_ptr<SimDiagnosticEngine> engine_;  // with `diagnostic`: logs BEh and BFh carry its packets
  std::uint64_t clockMs_ = 0;
  bool powered_ = true;
  std::uint64_t readyAt_ = 0;  // the simulated clock's ticks at which power-on ends its not-ready time
  std::uint64_t clockStart_ = 0;  // the simulated clock when the drive was made
  // The drive's own time: what its commands took plus what passed on the
  // simulated clock. Self-tests run on it.
  std::uint64_t timeMs() const;
  std::uint64_t powerOnHours_;
  std::deque<AtaLogEntry> log_;
  std::uint64_t received_ = 0;
};

}  // namespace sim
