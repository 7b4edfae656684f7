// The base of every ATA target of the device tree. Each operation puts one ATA
// command together from its row of the command table (AtaCommandSet.h) and the
// caller's record, runs it through execute, which the concrete targets implement
// (the pass-through target over SG_IO, the native target on the kernel driver),
// and decodes the returned status and error registers with the command's mask.
//
// The address and count of a command are never cut to fit its register form: a
// 28-bit command refuses an LBA from 2^28 or more than 256 blocks, the 36-bit
// READ/WRITE LONG an LBA from 2^36, a 48-bit command an LBA from 2^48 or more
// than 65536 blocks (2, nothing sent).
//
// On a target that is neither safe to write nor allowed writes only the
// allow-listed commands are sent, whatever the request's direction
// (allowedWhileProtected); every concrete target checks it before sending.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "QyrDIF/AtaCommandSet.h"
#include "QyrDIF/AtaRecords.h"
#include "QyrDIF/CDevice.h"

namespace QyrDIF {

// A transfer mode: kind 1 PIO, 2 multiword DMA, 3 Ultra DMA, 4 READ/WRITE MULTIPLE.
struct AtaTransferMode {
  std::uint32_t kind = 0;
  std::uint32_t value = 0;
};

enum : std::uint32_t {
  ATA_MODE_PIO = 1,
  ATA_MODE_MWDMA = 2,
  ATA_MODE_UDMA = 3,
  ATA_MODE_MULTI = 4,
};

class CAta : public CTarget {
 public:
  static constexpr std::uint32_t kIdentifyBytes = 512;
  static constexpr std::uint32_t kPasswordBytes = 32;

  explicit CAta(CDeviceDescriptor& descriptor) : CTarget(descriptor) {}
  ~CAta() override = 0;

  // IDENTIFY DEVICE into the identity, capacity, block size and transfer modes:
  // 0, 1 when the drive timed out, 8 for any other failure (nothing changes).
  std::uint32_t identify(RawDataView* rawData, std::uint32_t timeout) override;

  virtual std::uint32_t vendorCommand(const AtaCommandRecord& record);

  virtual std::uint32_t getTfrType() const { return tfrType_; }
  virtual std::uint32_t getModeKind() const { return modeKind_; }
  virtual std::uint32_t getPioMode() const { return pioMode_; }
  virtual std::uint32_t getMaxPioMode() const { return maxPioMode_; }
  virtual std::uint32_t getMwdmaMode() const { return mwdmaMode_; }
  virtual std::uint32_t getMaxMwdmaMode() const { return maxMwdmaMode_; }
  virtual std::uint32_t getUdmaMode() const { return udmaMode_; }
  virtual std::uint32_t getMaxUdmaMode() const { return maxUdmaMode_; }
  virtual std::uint8_t getMultipleCount() const { return multipleCount_; }
  virtual std::uint8_t getMaxMultipleCount() const { return maxMultipleCount_; }
  virtual std::uint32_t getQueueDepth() const { return queueDepth_; }
  // The transport's requests in flight; 0 without a transport.
  virtual std::uint32_t getOutstandingCount() const;
  virtual std::uint32_t getActiveTagMap() const { return activeTagMap_; }
  virtual std::uint32_t getLbaBits() const { return lbaBits_; }
  virtual std::string getVendorIdText() const { return vendorIdText_; }

  // Runs one request on the concrete target: copies the registers into the sent
  // task-file block, writes the returned registers into the returned one, fills
  // bytes transferred and elapsed ticks in the request's record. No decoding.
  virtual std::uint32_t execute(AtaRequest& request) = 0;
  // execute, then the status decoded with mask FEh and the request's direction.
  virtual std::uint32_t executeAndDecode(AtaRequest& request);

  // The diagnostic-bridge packets through the vendor logs BEh (send) and BFh
  // (receive), in whole blocks: the transfer length rounded up. 2 unsent while no
  // page signature is set, or when the blocks do not fit the count registers.
  virtual std::uint32_t sendVtrpPacket(const AtaCommandRecord& record);
  virtual std::uint32_t receiveVtrpPacket(const AtaCommandRecord& record);
  virtual std::uint32_t vtrpTransfer(const AtaCommandRecord& record, bool send);
  virtual std::uint32_t nonData28(const AtaCommandRecord& record, std::uint8_t opcode);
  virtual std::uint32_t nonData48(const AtaCommandRecord& record, std::uint8_t opcode);
  // The verdict from the returned diagnostic code: 01h 0, 81h 3, 80h and 82h-8Fh 1,
  // 00h and 02h-7Fh 2, 90h-FFh 5.
  virtual std::uint32_t deviceReset(const AtaCommandRecord& record, std::uint32_t& verdict);
  virtual std::uint32_t nop(const AtaCommandRecord& record, std::uint8_t subcommand);
  virtual std::uint32_t identifyDevice(const AtaCommandRecord& record);
  // IDENTIFY DEVICE with the vendor signature in the LBA registers; 2 unsent while
  // no signature is set.
  virtual std::uint32_t vendorIdentify(const AtaCommandRecord& record, std::uint8_t feature);
  virtual std::uint32_t readDma(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t readDmaExt(const AtaBlockRecord& record);
  virtual std::uint32_t writeDma(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t writeDmaExt(const AtaBlockRecord& record);
  virtual std::uint32_t pioDataIn28(const AtaBlockRecord& record, std::uint8_t opcode);
  virtual std::uint32_t pioDataIn48(const AtaBlockRecord& record, std::uint8_t opcode);
  virtual std::uint32_t pioDataOut28(const AtaBlockRecord& record, std::uint8_t opcode);
  virtual std::uint32_t pioDataOut48(const AtaBlockRecord& record, std::uint8_t opcode);
  virtual std::uint32_t readSectors(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t readSectorsExt(const AtaBlockRecord& record);
  virtual std::uint32_t writeSectors(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t writeSectorsExt(const AtaBlockRecord& record);
  virtual std::uint32_t readMultiple(const AtaBlockRecord& record);
  virtual std::uint32_t readMultipleExt(const AtaBlockRecord& record);
  virtual std::uint32_t writeMultiple(const AtaBlockRecord& record);
  virtual std::uint32_t writeMultipleExt(const AtaBlockRecord& record);
  virtual std::uint32_t readLong(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t writeLong(const AtaBlockRecord& record);
  virtual std::uint32_t readLongWithFeature(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t writeLongWithFeature(const AtaBlockRecord& record);
  virtual std::uint32_t recalibrate(const AtaCommandRecord& record);
  virtual std::uint32_t dcoCommand(const AtaCommandRecord& record, std::uint8_t subcommand);
  virtual std::uint32_t pioDataCommand(const AtaCommandRecord& record, std::uint8_t opcode);
  virtual std::uint32_t readBuffer(const AtaCommandRecord& record);
  virtual std::uint32_t writeBuffer(const AtaCommandRecord& record);
  virtual std::uint32_t securityEraseUnitRaw(const AtaCommandRecord& record);
  virtual std::uint32_t securityUnlockRaw(const AtaCommandRecord& record);
  virtual std::uint32_t securitySetPasswordRaw(const AtaCommandRecord& record);
  virtual std::uint32_t securityDisablePasswordRaw(const AtaCommandRecord& record);
  virtual std::uint32_t readVerify(const AtaBlockRecord& record, bool retry);
  virtual std::uint32_t readVerifyExt(const AtaBlockRecord& record);
  virtual std::uint32_t nonDataLba28(const AtaLbaRecord& record, std::uint8_t opcode);
  virtual std::uint32_t nonDataLba48(const AtaLbaRecord& record, std::uint8_t opcode);
  virtual std::uint32_t seek(const AtaLbaRecord& record);
  virtual std::uint32_t setMax(const AtaLbaRecord& record);
  virtual std::uint32_t setMaxExt(const AtaLbaRecord& record);
  virtual std::uint32_t nonDataCount(const AtaCommandRecord& record, std::uint8_t count, std::uint8_t opcode);
  virtual std::uint32_t standby(const AtaCommandRecord& record, std::uint8_t timer);
  virtual std::uint32_t standbyImmediate(const AtaCommandRecord& record);
  virtual std::uint32_t idle(const AtaCommandRecord& record, std::uint8_t timer);
  virtual std::uint32_t idleImmediate(const AtaCommandRecord& record);
  virtual std::uint32_t sleep(const AtaCommandRecord& record);
  virtual std::uint32_t setFeatures(const AtaCommandRecord& record, std::uint8_t subcommand, std::uint8_t count,
                                    std::uint8_t lbaHigh, std::uint8_t lbaMid, std::uint8_t lbaLow);
  virtual std::uint32_t dcoRestore(const AtaCommandRecord& record);
  virtual std::uint32_t dcoFreezeLock(const AtaCommandRecord& record);
  virtual std::uint32_t dcoIdentify(const AtaCommandRecord& record);
  virtual std::uint32_t dcoSet(const AtaCommandRecord& record);
  virtual std::uint32_t setMultipleMode(const AtaCommandRecord& record, std::uint8_t count);
  virtual std::uint32_t checkPowerMode(const AtaCommandRecord& record);
  virtual std::uint32_t readNativeMax(const AtaCommandRecord& record);
  virtual std::uint32_t readNativeMaxExt(const AtaCommandRecord& record);
  virtual std::uint32_t executeDiagnostic(const AtaCommandRecord& record);
  virtual std::uint32_t flushCache(const AtaCommandRecord& record);
  virtual std::uint32_t flushCacheExt(const AtaCommandRecord& record);
  // The four with a password build the 512-byte security block themselves; a
  // password longer than 32 bytes (or than its buffer) answers 2 unsent, and the
  // block is wiped once the command is done.
  virtual std::uint32_t securityDisablePassword(const AtaCommandRecord& record, std::uint8_t identifier,
                                                std::span<const std::uint8_t> password, std::uint32_t length);
  virtual std::uint32_t securityErasePrepare(const AtaCommandRecord& record);
  virtual std::uint32_t securityEraseUnit(const AtaCommandRecord& record, std::uint8_t identifier, bool enhanced,
                                          std::span<const std::uint8_t> password, std::uint32_t length);
  virtual std::uint32_t securityFreezeLock(const AtaCommandRecord& record);
  virtual std::uint32_t securitySetPassword(const AtaCommandRecord& record, std::uint8_t identifier,
                                            std::uint8_t level, std::span<const std::uint8_t> password,
                                            std::uint32_t length, std::uint16_t masterRevision);
  virtual std::uint32_t securityUnlock(const AtaCommandRecord& record, std::uint8_t identifier,
                                       std::span<const std::uint8_t> password, std::uint32_t length);
  virtual std::uint32_t trustedSend(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific);
  virtual std::uint32_t trustedReceive(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific);
  virtual std::uint32_t trustedSendDma(const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific);
  virtual std::uint32_t trustedReceiveDma(const AtaCommandRecord& record, std::uint8_t protocol,
                                          std::uint16_t specific);
  virtual std::uint32_t smartCommand(const AtaCommandRecord& record, std::uint8_t features, std::uint8_t count,
                                     std::uint8_t lbaLow);
  virtual std::uint32_t smartDisable(const AtaCommandRecord& record);
  virtual std::uint32_t smartEnable(const AtaCommandRecord& record);
  // On success `passed` tells whether the drive kept within its thresholds (LBA
  // mid 4Fh, high C2h); on failure it is left as it was.
  virtual std::uint32_t smartReturnStatus(const AtaCommandRecord& record, bool& passed);
  virtual std::uint32_t smartReadLog(const AtaCommandRecord& record, std::uint8_t logAddress, std::uint8_t count);
  virtual std::uint32_t smartWriteLog(const AtaCommandRecord& record, std::uint8_t logAddress, std::uint8_t count);
  virtual std::uint32_t smartReadData(const AtaCommandRecord& record);
  virtual std::uint32_t smartExecuteOffline(const AtaCommandRecord& record, std::uint8_t subcommand);
  virtual std::uint32_t logExtCommand(const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                                      std::uint16_t page, std::uint8_t opcode);
  virtual std::uint32_t readLogExt(const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                                   std::uint16_t page);
  virtual std::uint32_t writeLogExt(const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                                    std::uint16_t page);
  // Block count 0: the transfer length in blocks. 6 unsent when the transfer
  // length is not the block count in bytes.
  virtual std::uint32_t downloadMicrocode(const AtaCommandRecord& record, std::uint8_t subcommand,
                                          std::uint16_t blockCount);
  // SET FEATURES (03h) for the three mode kinds, SET MULTIPLE MODE for kind 4;
  // any other kind answers 12 unsent.
  virtual std::uint32_t setTransferMode(const AtaCommandRecord& record, AtaTransferMode mode);
  // The adapter's mode in use: not known on this base (19).
  virtual std::uint32_t queryTransferMode(const AtaCommandRecord& record, AtaTransferMode& mode);

  // The checks every target runs on a request first, in this order: 3 for a
  // wrong size, 5 for a direction other than 1-3 or one that disagrees with the
  // buffer, 6 for a zero length where data moves, 4 for a transfer longer than
  // the buffer size or a buffer size beyond the real buffer, 2 for a task-file
  // view shorter than 16 bytes.
  static std::uint32_t validateRequest(const AtaRequest& request);
  // Whether the request may reach a target that is not safe to write.
  static bool allowedWhileProtected(const AtaRequest& request);
  // A successful result turned into the device's error code (22-33), read from
  // the returned status and error registers.
  static std::uint32_t decodeStatus(std::uint32_t result, std::span<const std::uint8_t> returned, std::uint8_t mask,
                                    std::uint32_t direction);
  static std::uint32_t errorToCode(std::uint8_t maskedError, std::uint32_t direction);

 protected:
  // validateRequest, then the write protection: 29 for a command outside the
  // allow-list on a target that may not be written. Concrete targets call this
  // before sending.
  std::uint32_t checkRequest(const AtaRequest& request) const;
  // The time-out of a record: its own, or the target's default.
  std::uint32_t timeoutOf(const AtaCommandRecord& record) const {
    return record.timeoutSeconds != 0 ? record.timeoutSeconds : getTimeout();
  }
  // The block size commands divide by (512 until identified).
  std::uint32_t blockBytes() const { return blockSize_ != 0 ? blockSize_ : 512; }

  std::uint32_t tfrType_ = TFR28;
  std::uint32_t modeKind_ = ATA_MODE_PIO;
  std::uint32_t pioMode_ = 0;
  std::uint32_t maxPioMode_ = 0;
  std::uint32_t mwdmaMode_ = 0;
  std::uint32_t maxMwdmaMode_ = 3;
  std::uint32_t udmaMode_ = 0;
  std::uint32_t maxUdmaMode_ = 7;
  std::uint8_t multipleCount_ = 16;
  std::uint8_t maxMultipleCount_ = 16;
  std::uint32_t queueDepth_ = 1;
  std::uint32_t activeTagMap_ = 0;
  std::uint32_t lbaBits_ = 28;
  std::string vendorIdText_;

 private:
  // A request of the row with the caller's record and the row's fixed registers.
  AtaRequest build(const AtaOperation& row, const AtaCommandRecord& record, std::uint8_t opcode) const;
  // Places the address and count of a block or LBA record; 2 when the form cannot
  // carry them.
  static std::uint32_t place(const AtaOperation& row, AtaRequest& request, std::uint64_t lba, std::uint32_t blocks);
  // Executes, counts and decodes, whether or not the caller named a block for the
  // returned registers; `returned` receives them either way.
  std::uint32_t run(const AtaOperation& row, AtaRequest& request, AtaRegisters* returned = nullptr);
  std::uint32_t simple(AtaOp op, const AtaCommandRecord& record, std::uint8_t opcode = 0);
  std::uint32_t blocks(AtaOp op, const AtaBlockRecord& record, bool retry, std::uint8_t opcode = 0);
  std::uint32_t lbaCommand(AtaOp op, const AtaLbaRecord& record, std::uint8_t opcode = 0);
  std::uint32_t withCount(AtaOp op, const AtaCommandRecord& record, std::uint8_t count, std::uint8_t opcode = 0);
  std::uint32_t securityBlock(AtaOp op, const AtaCommandRecord& record, std::uint16_t word0,
                              std::span<const std::uint8_t> password, std::uint32_t length,
                              std::uint16_t masterRevision);
  std::uint32_t trusted(AtaOp op, const AtaCommandRecord& record, std::uint8_t protocol, std::uint16_t specific);
  std::uint32_t smart(AtaOp op, const AtaCommandRecord& record, std::uint8_t count, std::uint8_t lbaLow,
                      AtaRegisters* returned = nullptr);
  std::uint32_t logExt(AtaOp op, const AtaCommandRecord& record, std::uint16_t logAddress, std::uint16_t count,
                       std::uint16_t page, std::uint8_t opcode);
};

}  // namespace QyrDIF
