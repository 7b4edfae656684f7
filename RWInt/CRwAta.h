// The ATA carrier: RWInt commands to a drive behind a QyrDIF ATA target. Each of
// the 36 ATA operations hands one record to the matching target operation under the
// command mutex; of the SCSI operations only the buffer commands run (in the forms
// READ BUFFER and WRITE BUFFER or DOWNLOAD MICROCODE take); firmware download and
// the single packet transfers pad their data to whole blocks.
//
// The command's cdb receives the task file the target issued. The returned
// registers go to a 16-byte block of the carrier's own, so the target always
// decodes the drive's status, and at most the status buffer's size of them is
// copied out. The target reports the direction, bytes and ticks of what it
// executed through the record's outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "QyrDIF/CAta.h"
#include "RWInt/CRwDevice.h"
#include "engine/Timer.h"

class CRwAta : public virtual CRwDevice {
 public:
  explicit CRwAta(const QyrDIF::TargetRef& target);
  ~CRwAta() override;

  // The carrier's own interface (the same three as CRwScsi's).
  virtual std::uint8_t* buildPacketHeader(RwCommand& command, std::uint32_t payloadLength) = 0;
  virtual std::uint32_t checkResponseHeader(std::span<const std::uint8_t> buffer);
  // WRITE LONG with LBA bits 28 and up in the features register.
  virtual std::uint8_t executeTaskFile(RwCommand& command, const AtaLbaArgs& args);

  std::uint8_t AtaIdentifyDevice(RwCommand& command, const NoArgs& args) override;
  std::uint8_t AtaReadDma(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadDmaExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteDma(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteDmaExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadPio(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadPioExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWritePio(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWritePioExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadSectors(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadSectorsExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteSectors(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteSectorsExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadMultiple(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadMultipleExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteMultiple(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteMultipleExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadLong(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaWriteLong(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadLongExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaPioCommand(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadVerifySectors(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaReadVerifySectorsExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaNonData(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaNonDataExt(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaSeek(RwCommand& command, const AtaLbaArgs& args) override;
  std::uint8_t AtaStandbyImmediate(RwCommand& command, const NoArgs& args) override;
  std::uint8_t AtaStandby(RwCommand& command, const AtaTimerArgs& args) override;
  std::uint8_t AtaIdleImmediate(RwCommand& command, const NoArgs& args) override;
  std::uint8_t AtaIdle(RwCommand& command, const AtaTimerArgs& args) override;
  std::uint8_t AtaCheckPowerMode(RwCommand& command, const NoArgs& args) override;
  std::uint8_t AtaSetFeatures(RwCommand& command, const AtaRegisterArgs& args) override;
  std::uint8_t AtaSetMultipleMode(RwCommand& command, const AtaRegisterArgs& args) override;
  std::uint8_t AtaFlushCache(RwCommand& command, const NoArgs& args) override;
  std::uint8_t AtaFlushCacheExt(RwCommand& command, const NoArgs& args) override;
  std::uint8_t AtaSmart(RwCommand& command, const AtaRegisterArgs& args) override;

  // Only mode 2, buffer 0, offset 0, length 512 (READ BUFFER); any other form
  // answers RW_STATUS_INVALID_PARAMETER unsent.
  std::uint8_t ReadBufferCmd(RwCommand& command, const BufferArgs& args) override;
  // Mode 2 with a buffer other than 0, or buffer 0 at offset 0 with length 512:
  // WRITE BUFFER; mode 5: DOWNLOAD MICROCODE (subcommand 7, the length's low 16
  // bits as count); any other form answers RW_STATUS_INVALID_PARAMETER unsent.
  std::uint8_t WriteBufferCmd(RwCommand& command, const BufferArgs& args) override;
  // The image padded to whole blocks, as DOWNLOAD MICROCODE with the mode as
  // subcommand; more blocks than the count carries answer RW_STATUS_INVALID_PARAMETER.
  std::uint8_t DownloadFirmware(RwCommand& command, const BufferArgs& args) override;
  // One packet out through log BEh, one in from log BFh, padded to whole blocks,
  // without the command mutex (an encoder's exchange holds it across both).
  std::uint8_t SendPacket(RwCommand& command, const PacketTransferArgs& args) override;
  std::uint8_t RetrievePacket(RwCommand& command, const PacketTransferArgs& args) override;

  // Pads `count` bytes at `buffer` with `fill` up to the next whole block, within
  // `bufferSize` bytes (0: no room). The pad, or blockSize + count when the buffer
  // ends first (a failure, as is 1 for a block size of 0).
  static std::uint32_t padToBlock(std::uint8_t* buffer, std::uint16_t blockSize, std::uint32_t count, std::uint8_t fill,
                                  std::uint32_t bufferSize);

 protected:
  // One request's target-side state: the returned-register block and the outcome.
  struct AtaExchange {
    QyrDIF::AtaRegisters returned{};
    QyrDIF::AtaOutcome outcome{};
  };
  // The target for one command; null (and the status to answer) when it is gone
  // or not an ATA target.
  std::shared_ptr<QyrDIF::CAta> ataTarget(std::uint8_t& status) const;
  // Clears the status buffer and fills the record's common part from the command.
  // Without a data phase the record takes no data buffer.
  void prepareRequest(RwCommand& command, QyrDIF::AtaCommandRecord& record, AtaExchange& exchange,
                      bool dataPhase = true) const;
  // The returned registers copied out, the packet or task-file trace, the bytes
  // moved and the time.
  void completeRequest(RwCommand& command, const AtaExchange& exchange) const;
  // The packet bytes to send: `count` padded in the data buffer. False (nothing
  // sent) when the pad does not fit.
  bool padPacket(RwCommand& command, std::uint32_t count, std::uint32_t& padded) const;

 private:
  // Prepares a record of the form for the target operation `op` (its row tells
  // whether data moves), calls it (under the command mutex when `locked`),
  // completes and answers the RW status.
  template <class Record, class Call>
  std::uint8_t run(RwCommand& command, Record record, QyrDIF::AtaOp op, Call call, bool locked = true);
  template <class Call>
  std::uint8_t runBlocks(RwCommand& command, const AtaLbaArgs& args, QyrDIF::AtaOp op, Call call);
  template <class Call>
  std::uint8_t runLba(RwCommand& command, const AtaLbaArgs& args, QyrDIF::AtaOp op, Call call);
  template <class Call>
  std::uint8_t runCommon(RwCommand& command, QyrDIF::AtaOp op, Call call);

  // The device's target as the ATA target it was built for (empty when it was not
  // one, or already gone).
  const std::weak_ptr<QyrDIF::CAta> ata_;
  const bool otherKind_;
  Timer* timer_;
  // TicksToMicroseconds of one tick, once the timer has made the counter's frequency known.
  double microsecondsPerTick_ = 0;
};
