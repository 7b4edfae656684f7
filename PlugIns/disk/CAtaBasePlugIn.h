// The base of the ATA transport plug-ins ("disk/ata/apti", "disk/ata/anat"): below
// the disk plug-in base it gives scripts the ATA world: raw task files (send28,
// send48, cmd28, cmd48), the LBA data commands, read verify, the one-sector buffer,
// non-data, timer, LBA non-data and security commands and a row of single commands,
// the task-file buffers tfr/stfr/rtfr, the transfer-mode and queue variables and
// the eight register displays, the constants, and the EHata error handler.
//
// Every command ends in one operation of the device's QyrDIF::CAta target. The
// plug-in decodes and checks the arguments (device, block counts and LBAs against
// the command's register form, buffers against the transfer: nothing is cut to
// fit, nothing sent after a refusal), fills the record, runs the operation and
// reports a failure: counted against the error threshold, offered to EHata,
// printed as one line of the ATA error table, overruled by `coe`. After every
// command the register displays and mode variables are refreshed.
#pragma once

#include <array>
#include <ctime>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "PlugIns/disk/CDiskPlugIn.h"
#include "PlugIns/framework/CommandTable.h"
#include "QyrDIF/AtaRecords.h"
#include "QyrDIF/CAta.h"

class CAtaBasePlugIn : public CDiskPlugIn {
 public:
  // Variable ids after the disk plug-in's 30.
  enum : std::uint32_t {
    kVarTfr = 31,
    kVarRtfr,
    kVarStfr,
    kVarRetries,
    kVarAtaMode,
    kVarLbaMode,
    kVarMaxLbaMode,
    kVarPioMode,
    kVarMaxPioMode,
    kVarMwDmaMode,
    kVarMaxMwDmaMode,
    kVarUDmaMode,
    kVarMaxUDmaMode,
    kVarMultiCount,
    kVarMaxMultiCount,
    kVarFullFwVersion,
    kVarNativeMax28,
    kVarNativeMax48,
    kVarMode,
    kVarFrEr,
    kVarSCnt,
    kVarSNum,
    kVarCyLo,
    kVarCyHi,
    kVarSDH,
    kVarCMD,
    kVarStat,
    kVarMaxChannelQueueTag,
    kVarMaxQueueTag,
    kVarMaxQueueDepth,
    kVarQueueDepth,
    kVarActiveTagMap,
  };
  // The transfer-mode numbers and the LBA forms scripts name.
  enum : std::uint32_t { PIO_MODE_0 = 0, PIO_MODE_1, PIO_MODE_2, PIO_MODE_3, PIO_MODE_4 };
  enum : std::uint32_t { MWDMA_MODE_0 = 0, MWDMA_MODE_1, MWDMA_MODE_2 };
  enum : std::uint32_t {
    UDMA_MODE_0 = 0,
    UDMA_MODE_1,
    UDMA_MODE_2,
    UDMA_MODE_3,
    UDMA_MODE_4,
    UDMA_MODE_5,
    UDMA_MODE_6
  };
  enum : std::uint32_t { LBA_28 = 28, LBA_48 = 48 };
  static constexpr ScriptTypeCode kTypeAtaError = 21;    // eAtaError
  static constexpr ScriptTypeCode kTypeAtaCmdType = 22;  // eAtaCmdType
  static constexpr std::uint32_t kTfrBytes = 16;
  static constexpr std::uint32_t kFullFwVersionBytes = 18;
  static constexpr std::uint32_t kModeTextBytes = 12;
  static constexpr std::uint32_t kDisplayBytes = 5;
  static constexpr std::uint32_t kSectorBytes = 512;

  // Registered as "disk/ata/" + name.
  CAtaBasePlugIn(const std::string& name, const std::string& description, std::uint32_t version,
                 std::uint32_t interfaceFlag, std::uint32_t interfaceCode);
  ~CAtaBasePlugIn() override;

  // The disk plug-in's registrations, then the two types, the 32 variables, the 66
  // commands, the 77 constants and the EHata prototype.
  bool init(const PlugInInitRecord& record) override;
  // The disk entries of the information lists, then Mode, IOs/s and the register
  // displays.
  void activate() override;
  // The ATA commands and, for every other id, the disk commands; then the current
  // device is refreshed by the command's kind.
  ePlugInError execute(const PlugInCallRecord& record) override;
  // An argument a script left out of an LBA data or verify command: the current
  // device's variable of its name, the buffer its default names, or its literal.
  void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack);

  // ---- the disk commands r and w: by AtaMode and LbaMode ---------------------------
  void r(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
         unsigned int timeout, unsigned int dev) override;
  void w(CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks, unsigned int BlockSize,
         unsigned int timeout, unsigned int dev) override;

  // ---- the ATA commands ------------------------------------------------------------
  using Value = CommandTable::Result<std::int32_t>;
  using Ref = CommandTable::Reference;
  // Family 1: raw task files.
  Value send28(Ref ptfr, std::int32_t dataMode, std::int32_t protocol, std::uint32_t blocks, std::uint32_t blockSize,
               Ref pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value send48(Ref ptfr, std::int32_t dataMode, std::int32_t protocol, std::uint32_t blocks, std::uint32_t blockSize,
               Ref pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value cmd28(std::uint8_t ft, std::uint8_t sc, std::uint8_t llo, std::uint8_t lmid, std::uint8_t lhi, std::uint8_t dh,
              std::uint8_t command, std::int32_t dataMode, std::int32_t protocol, std::uint32_t blocks,
              std::uint32_t blockSize, Ref pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value cmd48(std::uint8_t ft, std::uint8_t sc, std::uint8_t sce, std::uint8_t llo, std::uint8_t lmid, std::uint8_t lhi,
              std::uint8_t lloe, std::uint8_t lmide, std::uint8_t lhie, std::uint8_t dh, std::uint8_t command,
              std::int32_t dataMode, std::int32_t protocol, std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf,
              std::uint32_t timeout, std::uint32_t dev);
  // Family 2: the LBA data commands: the target operation, the LBA bits its form
  // carries, and whether a write stamps the LBA pattern first.
  using DataOperation = std::uint32_t (*)(QyrDIF::CAta& target, const QyrDIF::AtaBlockRecord& record, bool retry);
  template <auto Operation, int Bits, bool Stamp>
  Value lbaData(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf, std::uint32_t timeout,
                std::uint32_t dev) {
    return runLbaData(&dataOperation<Operation>, Bits, Stamp, lba, blocks, blockSize, pBuf, timeout, dev);
  }
  // Family 3: read verify.
  Value rv28(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, std::uint32_t timeout, std::uint32_t dev);
  Value rv48(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, std::uint32_t timeout, std::uint32_t dev);
  // Family 4: one sector through a buffer; family 5: non-data.
  using SectorOperation = std::uint32_t (QyrDIF::CAta::*)(const QyrDIF::AtaCommandRecord& record);
  template <SectorOperation Operation>
  Value sector(Ref pBuf, std::uint32_t timeout, std::uint32_t dev) {
    return runSector(Operation, pBuf, timeout, dev);
  }
  template <SectorOperation Operation>
  Value nonData(std::uint32_t timeout, std::uint32_t dev) {
    return runNonData(Operation, timeout, dev);
  }
  // RECALIBRATE; `lba` is 0 afterwards, whatever the drive answered.
  Value recal(std::uint32_t timeout, std::uint32_t dev);
  // Family 6: the timers.
  Value stby(std::uint32_t timePeriod, std::uint32_t timeout, std::uint32_t dev);
  Value idle(std::uint32_t timePeriod, std::uint32_t timeout, std::uint32_t dev);
  // Family 7: LBA non-data.
  Value seek(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev);
  Value setmax28(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev);
  Value setmax48(std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev);
  // Family 8: security with a password.
  Value secErase(std::uint8_t compareUserOrMaster, std::uint8_t eraseMode, Ref password, std::uint32_t timeout,
                 std::uint32_t dev);
  Value secUnlock(std::uint8_t compareUserOrMaster, Ref password, std::uint32_t timeout, std::uint32_t dev);
  Value secDisablePassword(std::uint8_t compareUserOrMaster, Ref password, std::uint32_t timeout, std::uint32_t dev);
  Value secSetPassword(std::uint8_t compareUserOrMaster, std::uint8_t securityLevel, std::uint8_t masterPassRev,
                       Ref password, std::uint32_t timeout, std::uint32_t dev);
  // Family 9: single commands.
  Value setf(std::uint8_t ft, std::uint8_t sc, std::uint8_t llo, std::uint8_t lmid, std::uint8_t lhi,
             std::uint32_t timeout, std::uint32_t dev);
  Value dcoactive(std::uint32_t timeout, std::uint32_t dev);
  Value getChannelUdmaMode(std::uint32_t dev);
  Value download(std::uint32_t subcommand, std::uint32_t blocks, std::uint32_t blockSize, Ref pBuf,
                 std::uint32_t timeout, std::uint32_t dev);
  Value readmax28(Ref lba, std::uint32_t timeout, std::uint32_t dev);
  Value readmax48(Ref lba, std::uint32_t timeout, std::uint32_t dev);
  Value readlogext(std::uint16_t logAddress, std::uint16_t logoffset, std::uint16_t logsc, std::uint32_t blocks,
                   std::uint32_t blockSize, Ref pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value writelogext(std::uint16_t logAddress, std::uint16_t logoffset, std::uint16_t logsc, std::uint32_t blocks,
                    std::uint32_t blockSize, Ref pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value showmode(std::uint32_t timeout, std::uint32_t dev);
  ePlugInError setmode(std::uint32_t mode, std::uint8_t value, std::uint32_t timeout, std::uint32_t dev);
  Value getmode(std::uint32_t mode, std::uint32_t timeout, std::uint32_t dev);
  Value vtrpout(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);
  Value vtrpin(Ref pBuf, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);
  ePlugInError dumptfr(Ref ptfrResult, std::uint32_t cmdType);

  // The rows the ATA plug-ins register (tests compare them with the listings).
  static std::span<const GeneratedCommandTableEntry> ataCommandRows();
  static std::span<const ConstantTableEntry> ataConstantRows();
  // The error line's text for a failure; the header comes first when `count` is 1.
  static std::string errorLine(std::uint32_t code, std::span<const std::uint8_t> sent,
                               std::span<const std::uint8_t> returned, std::uint32_t cmdType, std::uint32_t count,
                               std::uint32_t device, const std::tm& time);
  // The text reportAtaError prints for a code without an EHata verdict (the table
  // line's codes excepted).
  static const char* defaultText(std::uint32_t code);
  // The refresh kind that follows a command id: its row's tag (1 identify, 3 data),
  // 2 for the rest.
  static std::int32_t refreshKindOf(std::uint32_t commandId);

 protected:
  // The ATA target at `index`; beyond the list (or a dropped node) "ATA Device
  // index out of range!" when asked to report, and 14.
  virtual std::shared_ptr<QyrDIF::CAta> ataTargetAt(std::uint32_t index, bool report);
  virtual std::uint32_t ehCodeToPlugInError(std::uint32_t ehCode);
  virtual std::uint32_t callAtaErrorHandler(std::uint32_t code, std::uint32_t cmdType);
  virtual void printAtaErrorLine(std::uint32_t code, const QyrDIF::AtaCommandRecord& record, std::uint32_t cmdType);
  // Counts, offers to EHata, prints, asks `coe`: the plug-in error of the command.
  virtual std::uint32_t reportAtaError(std::uint32_t code, const QyrDIF::AtaCommandRecord& record,
                                       std::uint32_t cmdType);
  virtual void setFullFwVersion(const std::string& text);
  // The refresh after a command; an index without a device leaves the no-device modes.
  void selectDevice(std::uint32_t index, bool report, std::int32_t refreshKind) override;

  void clearDerivedLists(std::size_t room) override;
  void appendToDerivedLists(const std::shared_ptr<QyrDIF::CTarget>& target) override;

  std::vector<std::weak_ptr<QyrDIF::CAta>> ataTargetList;

  // The common device check: "Invalid device requested!" (global) and 14.
  std::shared_ptr<QyrDIF::CAta> deviceFor(std::uint32_t dev);
  // A record with stfr, rtfr and the time-out; the data buffer as given.
  QyrDIF::AtaCommandRecord newRecord(std::uint32_t timeout) const;
  // The argument refusals: the message on the global output and the code.
  ePlugInError refuse(const char* message, ePlugInError code = PLUGIN_ILLEGAL_PARAMETER);
  // The device a command addressed, for its error line.
  void setAddressedDevice(std::uint32_t dev) { addressedDevice_ = dev; }
  // The queue figures of the last report.
  void setQueueFigures(std::uint32_t outstanding, std::uint32_t tagMap) {
    queueDepth_.setRaw(static_cast<int>(outstanding));
    activeTagMap_.setRaw(tagMap);
  }

 private:
  struct Rows;

  // A data operation, with the Retries flag when it takes one.
  template <auto Operation>
  static std::uint32_t dataOperation(QyrDIF::CAta& target, const QyrDIF::AtaBlockRecord& record, bool retry) {
    if constexpr (std::is_invocable_v<decltype(Operation), QyrDIF::CAta&, const QyrDIF::AtaBlockRecord&, bool>)
      return (target.*Operation)(record, retry);
    else
      return (target.*Operation)(record);
  }

  ePlugInError takeData(const Ref& buffer, std::uint64_t needed, std::uint32_t length, QyrDIF::AtaCommandRecord& record);
  // The value and plug-in error of a command whose request ran.
  Value finish(std::uint32_t code, const QyrDIF::AtaCommandRecord& record, std::uint32_t cmdType);

  Value raw(const std::uint8_t* registers, std::uint32_t tfrType, bool send48, std::int32_t dataMode,
            std::int32_t protocol, std::uint32_t blocks, std::uint32_t blockSize, const Ref& pBuf,
            std::uint32_t timeout, std::uint32_t dev);
  Value runLbaData(DataOperation operation, int bits, bool stamp, std::uint64_t lba, std::uint32_t blocks,
                   std::uint32_t blockSize, const Ref& pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value runSector(SectorOperation operation, const Ref& pBuf, std::uint32_t timeout, std::uint32_t dev);
  Value runNonData(SectorOperation operation, std::uint32_t timeout, std::uint32_t dev);
  Value verify(bool wide, std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, std::uint32_t timeout,
               std::uint32_t dev);
  Value lbaNonData(int which, std::uint64_t lba, std::uint32_t timeout, std::uint32_t dev);
  Value securityCommand(int which, std::uint8_t identifier, std::uint8_t second, std::uint8_t third,
                        const Ref& password, std::uint32_t timeout, std::uint32_t dev);
  Value readMax(bool wide, const Ref& lba, std::uint32_t timeout, std::uint32_t dev);
  Value logExt(bool write, std::uint16_t logAddress, std::uint16_t logoffset, std::uint16_t logsc,
               std::uint32_t blocks, std::uint32_t blockSize, const Ref& pBuf, std::uint32_t timeout,
               std::uint32_t dev);
  Value vtrp(bool send, const Ref& pBuf, std::uint32_t bufSize, std::uint32_t timeout, std::uint32_t dev);
  void transferBlocks(bool write, CDataPtr<unsigned char>& pBuf, std::uint64_t lba, unsigned int blocks,
                      unsigned int blockSize, unsigned int timeout, unsigned int dev);
  void refreshDisplays();
  void noDeviceModes();
  void setModeText(const std::string& text);

  VarBuffer<unsigned char> tfr_{kTfrBytes}, rtfr_{kTfrBytes}, stfr_{kTfrBytes};
  VarValue<int> retries_, ataMode_, lbaMode_, maxLbaMode_, pioMode_, maxPioMode_, mwDmaMode_, maxMwDmaMode_,
      uDmaMode_, maxUDmaMode_, multiCount_, maxMultiCount_;
  VarBuffer<char> fullFwVersion_{kFullFwVersionBytes};
  VarValue<std::uint64_t> nativeMax28_, nativeMax48_;
  VarBuffer<unsigned char> mode_{kModeTextBytes};
  std::array<VarBuffer<unsigned char>, 8> displays_;
  VarValue<int> maxQueueDepth_, queueDepth_, maxQueueTag_, maxChannelQueueTag_;
  VarValue<unsigned int> activeTagMap_;
  // The last raw values the displays show.
  std::array<std::uint16_t, 5> shownWords_{};
  std::array<std::uint8_t, 3> shownBytes_{};
  // The device the last command addressed: the Dev of its error line.
  std::uint32_t addressedDevice_ = 0;
};
