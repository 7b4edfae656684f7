// A simulated SCSI disk, written from the SCSI block and primary command sets:
// one per lab drive, shared by every session (it keeps its own lock), on a sparse
// medium or a backing file.
//
// Commands (one row each in SimScsiCommands.cpp, which checks every CDB against
// its row before the handler runs): INQUIRY (standard data, VPD pages 00h, 80h,
// 83h, the maker's C3h and the lab's), READ CAPACITY (10) and (16), READ, WRITE and VERIFY (6
// where the set has it, 10, 12, 16), SEEK (6, 10), REZERO UNIT, TEST UNIT READY,
// REQUEST SENSE, MODE SENSE and SELECT (6, 10; pages 01h, 08h, 0Ah, 1Ch and the
// lab's, with subpages, current, changeable, default and saved values), LOG SENSE
// and SELECT (pages 00h, 02h, 03h, 05h, 0Dh, 10h, 3Eh and the lab's, hidden ones
// among them), START STOP UNIT, SYNCHRONIZE CACHE (10, 16), FORMAT UNIT, READ
// DEFECT DATA (10, 12), SEND and RECEIVE DIAGNOSTIC (the self tests), WRITE BUFFER
// (data, microcode downloads) and READ BUFFER, REPORT LUNS, READ LONG (10) and
// WRITE LONG (10) (their long blocks in SimLongBlocks.h), REASSIGN BLOCKS, RESERVE
// and RELEASE (6), WRITE SAME (10), WRITE AND VERIFY (10) (SimScsiMaintenance.cpp),
// and the diagnostic
// engine's packets E0h and E1h (SimDiagnosticEngine.h). Sense data are fixed
// format unless the control page's D_SENSE bit (or REQUEST SENSE's DESC) asks for
// descriptors. The informational exceptions page reports a predicted failure as
// its MRIE says (SimScsiPages.cpp).
//
// What outlasts a command runs on the simulated clock (platform::ioNow): a format,
// a background self test, a start, the restart after a download
// (SimScsiUnit.cpp). Each is looked at when a command comes.
//
// The lab's faults are applied as the lab file says, and every command the drive
// receives goes into its command log, which tests read.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/DriveFaults.h"
#include "sim/LabModel.h"
#include "sim/SimDiagnosticEngine.h"
#include "sim/SimLongBlocks.h"
#include "sim/SimMedium.h"

namespace sim {

enum class DataDirection { None, ToDevice, FromDevice };

struct ScsiCommand {
  std::span<const std::uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data;  // what the host offers: the bytes to send, or room for those to receive
  std::uint32_t timeoutMs = 0;
};

struct ScsiAnswer {
  enum class Delivery {
    Answered,        // status (and sense) came back
    TimedOut,        // no answer within the command's time-out
    DataPhaseError,  // the drive and the host disagreed on the data phase
    NoAnswer,        // a tester drive's "no_answer" fault: the command is never answered
  };
  Delivery delivery = Delivery::Answered;
  std::uint8_t status = 0;
  std::uint32_t transferred = 0;
  std::array<std::uint8_t, 252> sense{};
  std::uint32_t senseLength = 0;
  std::uint32_t durationMs = 0;  // simulated time the command took
  std::optional<std::uint32_t> testerStatus;  // a "tester_status" fault's completion status
  // A native drive's driver_status fault: the driver completes the command with
  // this status, and the drive never sees it.
  std::optional<std::uint32_t> driverStatus;
  // A host_error fault: the data phase completed, the status is 0, and the SCSI
  // pass-through transport reports this host status.
  std::optional<std::uint8_t> hostStatus;
};

struct CommandLogEntry {
  std::vector<std::uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  std::uint32_t dataLength = 0;
  ScsiAnswer::Delivery delivery = ScsiAnswer::Delivery::Answered;
  std::uint8_t status = 0;
  std::uint8_t senseKey = 0, asc = 0, ascq = 0;
  std::optional<FaultKind> fault;  // the lab fault that fired
  std::optional<VtrpLog> vtrp;     // the diagnostic packet the command carried
  std::uint16_t secretCdbBytes = 0;  // bit n: CDB byte n was a key, kept as 00

  // The CDB as hex bytes ("DF 20 ** ** 00 00"), its keys as "**".
  std::string cdbText() const;
};

enum class ResetKind { Device, Bus };

class SimScsiDisk {
 public:
  static constexpr std::uint32_t kBufferCapacity = 65536;  // WRITE/READ BUFFER data buffer
  static constexpr std::size_t kLogLimit = 4096;            // entries kept; older ones drop

  explicit SimScsiDisk(const LabDrive& drive);
  SimScsiDisk(const SimScsiDisk&) = delete;
  SimScsiDisk& operator=(const SimScsiDisk&) = delete;

  // Runs one command; may wait on the I/O clock (a hang fault).
  ScsiAnswer execute(const ScsiCommand& command);
  // SG_IO as the kernel answers it for this drive: 0, or an errno for a header
  // the kernel would refuse.
  int sgIo(sg_io_hdr& header);
  // A tester drive's command as the tester takes it: the completion status of a
  // "tester_status" fault "at" submit that fires for it (the command then never
  // reaches the drive), else none.
  std::optional<std::uint32_t> refusedAtSubmit(std::span<const std::uint8_t> cdb);
  // A device or bus reset: the next command gets a unit attention.
  void reset(ResetKind kind);
  // The drive's power through a wired line: off, it answers nothing (every command
  // times out); on again, its next command gets the power-on unit attention.
  void setPowered(bool on);

  const LabDrive& drive() const { return drive_; }
  std::vector<CommandLogEntry> log() const;
  std::uint64_t commandsReceived() const;
  void clearLog();
  // Reads the medium directly (tests): false outside the medium.
  bool peek(std::uint64_t lba, std::uint32_t count, std::span<std::uint8_t> out);
  // The last feature-control CDB F2h its legacy engine received (empty: none).
  std::vector<std::uint8_t> legacyFeatureControl() const;
  // The last microcode image the drive took whole (empty: none).
  std::vector<std::uint8_t> lastImage() const;
  // The medium's layout now: a FORMAT UNIT may apply a new block length.
  std::uint64_t blocks() const;
  std::uint32_t blockSize() const;

 private:
  struct Sense {
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::optional<std::uint64_t> information;
    std::optional<std::uint16_t> progress;  // sense-key specific progress indication
    bool ili = false;                       // fixed format: the incorrect length indicator
  };
  struct Outcome {
    std::uint8_t status = 0;
    std::optional<Sense> sense;
    std::uint32_t transferred = 0;
    ScsiAnswer::Delivery delivery = ScsiAnswer::Delivery::Answered;
    std::optional<VtrpLog> vtrp;
    std::uint16_t secretCdbBytes = 0;  // CDB bytes the log must not keep
    std::uint32_t durationMs = 0;  // a command that takes long: the time it took
  };
  // One mode page, each value the whole page with its header (2 bytes, 4 for a
  // subpage): current, changeable mask, default and saved values.
  struct ModePage {
    std::uint8_t code = 0, subpage = 0;
    std::vector<std::uint8_t> current, changeable, defaults, saved;
    bool savable = true;
    std::size_t headerLength() const { return subpage != 0 ? 4 : 2; }
  };
  // A log page of the lab's, with the values LOG SELECT may change and the ones a
  // reset goes back to.
  struct LogParameter {
    LabLogParameter lab;
    std::vector<std::uint8_t> value, threshold, savedValue, savedThreshold;
  };
  struct LogPage {
    std::uint8_t code = 0;
    bool hidden = false;
    std::vector<LogParameter> parameters;
  };
  // A background self test in progress, on the simulated clock.
  struct SelfTestRun {
    std::uint8_t code = 0;  // 1 short, 2 extended
    std::uint64_t start = 0, ticks = 0;
  };

  // The blocks a command addresses.
  struct Blocks {
    std::uint64_t lba = 0;
    std::uint64_t count = 0;
  };
  // What a command is, for the checks before its handler and for the faults.
  enum Traits : std::uint8_t {
    kAnswersAlways = 1,  // not held by a unit attention or a format in progress
    kNeedsMedium = 2,    // NOT READY while the drive is stopped
    kReadsMedium = 4,    // a medium error "on" read matches it
    kWritesMedium = 8,   // a medium error "on" write matches it
    kVerifies = 16,      // its medium errors count in the verify error counters
  };
  // A handler answers one command, the drive's lock held, after the checks its row
  // makes (SimScsiCommands.cpp).
  using Handler = Outcome (SimScsiDisk::*)(const ScsiCommand& command);
  // One row of the command table: see SimScsiCommands.cpp.
  struct CommandTable;
  struct CommandRow {
    std::uint8_t opcode = 0;
    std::int16_t serviceAction = -1;  // byte 1 bits 4-0; -1: the opcode has none
    std::uint8_t length = 0;          // CDB bytes
    std::array<std::uint8_t, 16> allowed{};  // the bits each CDB byte may have set (byte 0 not looked at)
    DataDirection direction = DataDirection::None;  // the way its data move, when it moves any
    std::uint8_t traits = 0;
    Blocks (*blocks)(std::span<const std::uint8_t> cdb) = nullptr;  // the blocks it addresses, if any
    Handler handler = nullptr;
  };
  // The rows of an opcode (empty: the drive does not have it), and among them the
  // row of a CDB (null: no row has its service action).
  static std::span<const CommandRow> rowsOf(std::uint8_t opcode);
  static const CommandRow* rowOf(std::span<const std::uint8_t> cdb);
  // READ, WRITE and VERIFY by their CDB length.
  static Blocks transferBlocks(std::span<const std::uint8_t> cdb);

  Outcome run(const ScsiCommand& command, const CommandRow* row, std::optional<FiredFault> fired);
  // The answer without a fault: the drive's state, the row's checks, the handler.
  Outcome answer(const ScsiCommand& command, const CommandRow* row);
  // The drive's not-ready states a command of these traits meets, first of them.
  std::optional<Outcome> notReady(std::uint8_t opcode, std::uint8_t traits);
  // Brings what runs on the clock up to now: a format, a self test, a start or a
  // restart that ended (SimScsiUnit.cpp).
  void catchUp();
  // A command that takes `seconds`: answered after them, or timed out when its
  // time-out is shorter (the work goes on for the rest); the ticks still to go.
  static std::uint64_t takeLong(const ScsiCommand& command, std::uint32_t seconds, Outcome& outcome);
  FaultProbe probe(std::span<const std::uint8_t> cdb, const CommandRow* row) const;
  Outcome applyFault(const ScsiCommand& command, const CommandRow* row, const FiredFault& fired);
  void encodeSense(const Sense& sense, bool descriptor, ScsiAnswer& answer) const;
  bool descriptorSense() const;
  // Format progress in 65536ths, none when no format runs.
  std::optional<std::uint16_t> formatProgress() const;
  void completeFormat();
  // Bytes 2 (DEXCPT, TEST) and 3 (MRIE) of the current informational exceptions
  // page; DEXCPT set when the drive has none.
  struct IeControl {
    std::uint8_t flags = 0x08;
    std::uint8_t mrie = 0;
  };
  IeControl ieControl() const;
  // A failure predicted, and the sense that reports it (key per MRIE), when the
  // informational exceptions page (`control`, else the current one) reports it in
  // the way its MRIE names.
  std::optional<Sense> predictedFailure(bool onRequest, IeControl control) const;
  std::optional<Sense> predictedFailure(bool onRequest) const { return predictedFailure(onRequest, ieControl()); }
  // The self test ends: its entry becomes the newest of log page 10h.
  void recordSelfTest(std::uint8_t code, std::uint8_t result);
  // The image is whole: the drive restarts.
  void completeDownload();

  // The handlers.
  Outcome good(const ScsiCommand& command);
  Outcome inquiry(const ScsiCommand& command);
  Outcome readCapacity10(const ScsiCommand& command);
  Outcome readCapacity16(const ScsiCommand& command);
  Outcome readBlocks(const ScsiCommand& command);
  Outcome writeBlocks(const ScsiCommand& command);
  Outcome verifyBlocks(const ScsiCommand& command);
  Outcome seek(const ScsiCommand& command);
  Outcome requestSense(const ScsiCommand& command);
  Outcome modeSense(const ScsiCommand& command);
  Outcome modeSelect(const ScsiCommand& command);
  Outcome logSense(const ScsiCommand& command);
  Outcome logSelect(const ScsiCommand& command);
  Outcome startStopUnit(const ScsiCommand& command);
  Outcome synchronizeCache(const ScsiCommand& command);
  Outcome formatUnit(const ScsiCommand& command);
  Outcome sendDiagnostic(const ScsiCommand& command);
  Outcome receiveDiagnostic(const ScsiCommand& command);
  // Translate Address (diagnostic page 40h, SimScsiTranslate.cpp): SEND DIAGNOSTIC
  // stores the translation of the page's address, RECEIVE DIAGNOSTIC returns it.
  Outcome storeTranslation(std::span<const std::uint8_t> page);
  Outcome translationReply(const ScsiCommand& command) const;
  // Remanufacturing (diagnostic page 90h, SimScsiReman.cpp): SEND DIAGNOSTIC's
  // page, the running one ending, RECEIVE DIAGNOSTIC's report, and the blocks READ
  // CAPACITY gives (the active heads' share).
  Outcome remanufacturingPage(std::span<const std::uint8_t> page);
  void endRemanufacturing();
  Outcome remanufacturingReport(const ScsiCommand& command) const;
  std::uint64_t capacityBlocks() const;
  Outcome writeBuffer(const ScsiCommand& command);
  Outcome reassignBlocks(const ScsiCommand& command);
  Outcome reserveRelease(const ScsiCommand& command);
  Outcome writeSame(const ScsiCommand& command);
  Outcome writeAndVerify(const ScsiCommand& command);
  Outcome readBuffer(const ScsiCommand& command);
  Outcome reportLuns(const ScsiCommand& command);
  Outcome readDefectData(const ScsiCommand& command);
  Outcome writeMicrocode(const ScsiCommand& command);
  Outcome readLong(const ScsiCommand& command);
  Outcome writeLong(const ScsiCommand& command);
  Outcome longTransfer(const ScsiCommand& command, bool write);
  // E0h and E1h, the diagnostic engine's packets (SimScsiDiagnostic.cpp).
  Outcome sendVtrpPacket(const ScsiCommand& command);
  Outcome retrieveVtrpPacket(const ScsiCommand& command);
  // Whether a packet CDB reaches the engine: a VTRP engine, and bytes 6-7 the
  // vendor setting vtrp_signature. Its refusal otherwise.
  std::optional<Outcome> vtrpRefusal(const ScsiCommand& command) const;
  // The legacy engine's vendor CDBs; a drive without one answers 5h/20h/00h.
  Outcome legacyCommand(const ScsiCommand& command);
  // The maker's VPD page C3h (vpd_c3).
  std::vector<std::uint8_t> vpdC3Page() const;
  // The maximum read correction span of page C3h, in bytes (without the page: 0).
  static std::uint32_t correctionSpan(const LabDrive& drive);

  // READ and WRITE: the blocks between the medium and the host.
  Outcome moveBlocks(const ScsiCommand& command, bool write);
  // A normal read of blocks WRITE LONG left not good: an unrecoverable one fails
  // (the blocks before it moved), a corrected one is recovered when PER asks for it.
  std::optional<Outcome> longBlockRead(std::uint64_t lba, std::uint64_t count, bool moves);
  // Whether the blocks lie on the medium (no blocks: whether their LBA does).
  bool onMedium(const Blocks& blocks) const;
  // Data-in of a command with an allocation length: what fits of `bytes`.
  static Outcome dataIn(const ScsiCommand& command, std::span<const std::uint8_t> bytes, std::uint32_t allocation);
  static Outcome check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
  static Outcome invalidField() { return check(0x05, 0x24, 0x00); }
  static Outcome dataPhaseError();

  // Mode and log pages (SimScsiPages.cpp).
  void buildPages();
  ModePage* modePage(std::uint8_t code, std::uint8_t subpage);
  void appendModePage(std::vector<std::uint8_t>& out, const ModePage& page, std::uint8_t pageControl) const;
  const ModePage* informationalExceptions() const;
  LogPage* logPage(std::uint8_t code);
  // The log pages LOG SENSE answers now, ascending.
  std::vector<std::uint8_t> logPageCodes() const;
  // A built page's parameters; false for a code the drive does not build.
  bool builtLogParameters(std::uint8_t code, std::vector<std::uint8_t>& out, std::uint16_t pointer) const;
  // A reset: current mode values become the saved ones, log values the saved or
  // the lab's, hidden pages hidden again.
  void resetPages();
  // Background scan: EN_BMS noted after a change of the background control page;
  // the scan status now; the parameters of log page 15h.
  void noteBackgroundControl();
  std::uint8_t scanStatus() const;
  void backgroundScanParameters(std::vector<std::uint8_t>& out, std::uint16_t pointer) const;

  const LabDrive drive_;
  mutable std::mutex mutex_;
  std::uint64_t blocks_;
  std::uint32_t blockSize_;
  std::unique_ptr<SimMedium> medium_;
  SimLongBlocks longBlocks_;
  const std::uint32_t correctionSpan_;
  std::unique_ptr<SimDiagnosticEngine> engine_;  // with `diagnostic`
  DriveFaults faults_;
  std::optional<Sense> unitAttention_;
  bool powered_ = true;
  std::string revision_;  // INQUIRY's; a download may change it
  // The unit: stopped, or starting until `readyAt_` (I/O clock ticks).
  bool stopped_ = false;
  std::optional<std::uint64_t> readyAt_;
  // A format: its end and length (ticks), whether it empties the grown list.
  std::optional<std::uint64_t> formatEnd_;
  std::uint64_t formatTicks_ = 0;
  bool formatCompleteList_ = false;
  std::optional<std::uint32_t> pendingBlockSize_;  // a MODE SELECT's, until a FORMAT UNIT applies it
  std::optional<LabSense> formatCorrupt_;
  std::vector<std::uint64_t> grownDefects_;
  std::set<std::uint64_t> reassigned_;  // LBAs REASSIGN BLOCKS took: medium errors spare them
  // Mode and log pages; the informational exceptions' REQUEST SENSE count.
  std::vector<ModePage> modePages_;
  std::vector<LogPage> logPages_;
  bool hiddenShown_ = false;
  bool smartFailing_ = false;
  std::uint64_t senseRequests_ = 0;  // since MRIE 6 was set
  // Background scan: the entries and IRAW statistics a LOG SELECT may clear, when
  // EN_BMS was set, whether a FORMAT UNIT left a pre-scan to run.
  std::vector<LabBmsEntry> bmsEntries_;
  std::array<std::uint32_t, 9> irawStatistics_{};
  std::optional<std::uint64_t> bmsEnabledAt_;
  bool prescanPending_ = false;
  // Self tests: the one running; the results of page 10h, newest first.
  std::optional<SelfTestRun> selfTest_;
  std::deque<std::array<std::uint8_t, 16>> selfTestResults_;
  // Microcode: the chunks taken so far, the restart after a whole image.
  std::vector<std::uint8_t> image_;
  bool downloading_ = false;
  std::vector<std::uint8_t> lastImage_;
  std::optional<std::uint64_t> restartEnd_;
  std::vector<std::uint8_t> dataBuffer_;
  std::uint8_t diagnosticPage_ = 0;
  std::array<std::uint8_t, 14> translation_{};  // page 40h as RECEIVE DIAGNOSTIC returns it
  // Remanufacturing: the set-up stored (operation 0: none), the one running and
  // its end (ticks), what the last one left.
  struct Remanufacturing {
    std::uint8_t operation = 0, mask = 0;
    std::uint8_t running = 0, runningMask = 0;
    std::uint64_t end = 0;
    bool aborted = false, dataLost = false;
    std::uint8_t depopped = 0;
  } reman_;
  struct Counters {
    std::uint64_t bytesRead = 0, bytesWritten = 0, bytesVerified = 0;
    std::uint64_t readErrors = 0, writeErrors = 0, verifyErrors = 0;
  } counters_;
  std::deque<CommandLogEntry> log_;
  std::uint64_t received_ = 0;
};

}  // namespace sim
