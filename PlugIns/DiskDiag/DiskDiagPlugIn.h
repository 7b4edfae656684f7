// The "DiskDiag" plug-in: scripts run the Diag library's drive tests on a device of
// the current disk plug-in. It keeps the LBA selectors scripts create by number,
// turns option words into test flags and reports each test's outcome as a DIAG_
// value. It is also the tests' callback handler: their messages go to the session,
// their progress to its gauge, and their errors to the script's error handlers,
// whose answers decide whether an error is ignored, takes its default or stops the
// test.
//
// A test never works in a script variable's storage: the data it is given are
// copied first, and what it returns lands in the plug-in's storage and is copied
// out through the arguments after the run, so a handler that frees or shrinks an
// argument cannot make the test reach freed memory.
//
// Commands and callbacks run on the session's worker thread; only unload() comes
// from the thread that carries an abort request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Diag/DataBuffer.h"
#include "Diag/LbaSelector.h"
#include "Diag/TestCallbacks.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/VarCallback.h"

namespace QyrDIF {
class CTarget;
}

class DiskDiagPlugIn : public PlugInBase,
                       public Diag::GenericTestCallbackHandler,
                       public Diag::SCSITestCallbackHandler,
                       public Diag::ATATestCallbackHandler {
 public:
  // The value a test command pushes.
  enum eDiagResult : std::uint32_t {
    DIAG_NO_ERROR = 0,
    DIAG_USER_ABORTED = 1,
    DIAG_INVALID_PARAMETER = 2,
    DIAG_NOT_IMPLEMENTED = 3,
    DIAG_TEST_REPORTED_ERROR = 4,
    DIAG_UNEXPECTED_ERROR = 5,
  };
  // The first argument of the script's SCSI transport-error handler.
  enum eDiagTransportError : std::uint32_t {
    DIAG_TRANSPORT_UNKNOWN_ERROR = 0,
    DIAG_TRANSPORT_DRIVE_NOT_WRITEABLE = 1,
    DIAG_TRANSPORT_TIMEOUT_ERROR = 2,
  };
  static constexpr ScriptTypeCode kTypeRepetitions = 21;
  static constexpr ScriptTypeCode kTypeLbaSelector = 22;
  // Selector numbers run from 0 to kSelectorCount - 1.
  static constexpr std::uint32_t kSelectorCount = 1024;

  DiskDiagPlugIn();
  ~DiskDiagPlugIn() override;

  // Every command starts with the error count, the abort and the stop flags
  // cleared; a 15 that a handler's ABORT_OPERATION asked for becomes 0.
  ePlugInError execute(const PlugInCallRecord& record) override;
  // Stops a running test at its next callback.
  void unload() override;
  void initTypes(PlugInMediator* mediator) override;
  void initVariables(bool hasMessageSink) override;
  void initCommands() override;

  // ---- the commands ----------------------------------------------------------------
  using Outcome = CommandTable::Result<std::uint32_t>;
  Outcome LbaSelectorInitRandom(unsigned int selector, std::uint64_t startLba, std::uint64_t endLba,
                                unsigned int blockCount, std::uint64_t repetitions, unsigned int seed);
  Outcome LbaSelectorInitSequential(unsigned int selector, std::uint64_t startLba, std::uint64_t endLba,
                                    unsigned int blockCount, std::uint64_t repetitions);
  Outcome LbaSelectorInitButterfly(unsigned int selector, std::uint64_t spacing, std::uint64_t startLba,
                                   std::uint64_t endLba, unsigned int blockCount, std::uint64_t repetitions);
  Outcome LbaSelectorInitLadder(unsigned int selector, std::uint64_t startLba, std::uint64_t endLba,
                                unsigned int blockCount, std::uint64_t repetitions);
  Outcome LbaSelectorInitPingPong(unsigned int selector, std::uint64_t startLba, std::uint64_t endLba,
                                  unsigned int blockCount, std::uint64_t repetitions);
  Outcome LbaSelectorInitThirdStroke(unsigned int selector, unsigned char stroke, unsigned int blockCount,
                                     std::uint64_t repetitions);
  Outcome LbaSelectorInitMinMax(unsigned int selector, unsigned int blockCount, std::uint64_t repetitions);
  Outcome SMARTLogPull(const CommandTable::Text& logFileName, unsigned int dev);
  Outcome SMARTStatus(const Reference& smartStatus, unsigned int dev);
  Outcome DriveSelfTest(const CommandTable::Text& testType, unsigned int maxPollInterval, unsigned int dev);
  Outcome DiagFormat(const CommandTable::Text& options, unsigned int dev);
  Outcome FirmwareDownload(const CommandTable::Text& fileName, bool singleBuffer, unsigned int timeout,
                           unsigned int dev);
  Outcome LbaReadTest(unsigned int selector, const CommandTable::Text& caching, std::uint64_t repetitions,
                      unsigned int dev);
  Outcome LbaVerifyTest(unsigned int selector, const CommandTable::Text& caching, std::uint64_t repetitions,
                        unsigned int dev);
  Outcome LbaSeekTest(unsigned int selector, const CommandTable::Text& caching, std::uint64_t repetitions,
                      unsigned int dev);
  Outcome LbaWriteTest(CDataPtr<unsigned char>& buffer, unsigned int selector, const CommandTable::Text& caching,
                       std::uint64_t repetitions, unsigned int dev);
  Outcome LbaReadCompareTest(CDataPtr<unsigned char>& buffer, unsigned int selector,
                             const CommandTable::Text& caching, std::uint64_t repetitions, unsigned int dev);
  Outcome LbaWriteReadCompareTest(CDataPtr<unsigned char>& buffer, unsigned int selector,
                                  const CommandTable::Text& caching, std::uint64_t repetitions, unsigned int dev);
  Outcome LbaReadWriteReadCompareTest(CDataPtr<unsigned char>& buffer, unsigned int selector,
                                      const CommandTable::Text& caching, std::uint64_t repetitions, unsigned int dev);
  Outcome StartStopTest(const CommandTable::Text& startOrStop, bool waitForDriveReady, unsigned int dev);
  Outcome GetDriveCapacityTest(const Reference& lba, const Reference& blockSize, bool relativeAddress,
                               bool partialMediumIndicator, unsigned int dev);
  Outcome GetFirmwareRevision(const Reference& firmwareList, unsigned int dev);
  Outcome GetPoweronHours(const Reference& hours, bool cumulative, bool defaults, unsigned int dev);
  Outcome GetSupportedLogs(const Reference& data, unsigned int dev);
  Outcome GetDiskTemp(const Reference& temp, bool cumulative, bool defaults, unsigned int dev);
  Outcome ReadDefectList(const Reference& defectList, const Reference& listLength,
                         const CommandTable::Text& listTypes, const CommandTable::Text& defectType, unsigned int dev);
  Outcome SupportsSCSICommands(unsigned int dev);
  Outcome SupportsATACommands(unsigned int dev);

  // ---- the test callbacks ----------------------------------------------------------
  int progress(std::uint8_t percent) override;
  void message(const std::string& text) override;
  int heartbeat() override;
  void aborted() override;
  int lbaCompareError(std::uint64_t lba, std::span<const std::uint8_t> expected,
                      std::span<const std::uint8_t> actual) override;
  int senseError(QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi& target) override;
  int statusError(QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi& target) override;
  int transportError(std::uint32_t& code, QyrDIF::ScsiCommandRecord& record, QyrDIF::CScsi& target) override;
  int transportError(std::uint32_t& code, QyrDIF::AtaCommandRecord& record, QyrDIF::CAta& target) override;

  // ---- the rules, for the tests ------------------------------------------------------
  // A test's result code as the pushed value and the command's answer.
  static Outcome pushDiagResult(std::int32_t code);
  // The words of an option text, lower-cased, with their sign: '+' or none on, '-'
  // off. Blanks, commas, tabs and line breaks separate them.
  struct OptionWord {
    std::string word;
    bool on = true;
  };
  static std::vector<OptionWord> splitOptions(std::string_view text);
  // Bit 0 FUA on reads ("-rc"), bit 1 on writes ("-wc"); other words are ignored.
  static std::uint32_t parseCachingOptions(std::string_view text);
  // The format flags ("plist", "glist", "cert", "default"); none for another word.
  static std::optional<std::uint32_t> parseFormatOptions(std::string_view text);
  // The defect list flags ("glist" 1, "plist" 2); none for another word.
  static std::optional<std::uint32_t> parseListTypes(std::string_view text);
  // "block" 0, "bfi" 1, "physical" 2, in any case; none for another text.
  static std::optional<std::uint32_t> parseDefectType(std::string_view text);
  // The label, then 16 bytes a line after their offset, each line after the first
  // indented by the label's width and every line ended; empty for no bytes.
  static std::string dumpBytes(std::string_view label, std::span<const std::uint8_t> bytes);

  std::size_t selectorTableSize() const { return selectors_.size(); }
  const Diag::TestCallbackHandlers& handlerList() const { return handlers_; }

 private:
  struct Rows;

  std::shared_ptr<QyrDIF::CTarget> targetForDevice(unsigned int dev);
  // The slot of a selector number, the table grown to reach it; null above the limit.
  std::unique_ptr<Diag::LbaSelector>* selectorSlot(unsigned int selector);
  Diag::LbaSelector* selectorAt(unsigned int selector) const;
  Outcome storeSelector(unsigned int selector, std::unique_ptr<Diag::LbaSelector> made);
  // The entry functions of the LBA tests without and with data.
  using LbaEntry = std::int32_t (*)(QyrDIF::CTarget*, Diag::LbaSelector*, const Diag::TestCallbackHandlers&,
                                    std::uint64_t, std::uint32_t);
  using PatternEntry = std::int32_t (*)(QyrDIF::CTarget*, Diag::LbaSelector*, const Diag::DataBuffer&,
                                        const Diag::TestCallbackHandlers&, std::uint64_t, std::uint32_t);
  Outcome lbaTest(LbaEntry run, unsigned int selector, const CommandTable::Text& caching, std::uint64_t repetitions,
                  unsigned int dev);
  Outcome patternTest(PatternEntry run, const CDataPtr<unsigned char>& pattern, unsigned int selector,
                      const CommandTable::Text& caching, std::uint64_t repetitions, unsigned int dev);

  // Whether a running test is to stop: an abort request, or the session stopping.
  bool aborting() const;
  // The hook's answer to a script handler's answer (see the .cpp).
  int answerOf(std::uint32_t scriptAnswer, bool notCalled);
  void countError();
  bool verbose();

  Diag::TestCallbackHandlers handlers_;
  std::atomic<bool> abort_{false};
  bool stop_ = false;
  std::uint8_t lastPercent_ = 0;
  std::vector<std::unique_ptr<Diag::LbaSelector>> selectors_;
  VarValueCallback<int> verbosity_;
  VarValueCallback<int> errorCount_;
};
