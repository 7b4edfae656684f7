// "disk/ata/anat": the ATA transport plug-in of the native adapters. Besides the
// ATA commands it resets channels (srst, hrst), sends the BIST activate FIS (bist),
// queues READ and WRITE FPDMA QUEUED (rfpdma, wfpdma), which return at once with
// their tag, and sets the best modes drive and channel share (bestmode).
//
// A queued command holds one of the plug-in's 31 slots and one of its channel's
// command records until its completion ran. The completion (on an I/O thread)
// copies what the report needs, gives record and slot back and posts the report
// to the session's worker, which runs it between two instructions, or before its
// next command when no script runs: the data into the buffer, the byte counters,
// the error report (EHata), QueueDepth and ActiveTagMap. The plug-in goes only
// after its queued commands completed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "PlugIns/disk/CAtaBasePlugIn.h"
#include "QyrDIF/CAtaNative.h"
#include "QyrDIF/WaitQueue.h"

class WorkerService;
class COSTransport;

class CAtaNativePlugIn final : public CAtaBasePlugIn {
 public:
  static constexpr std::size_t kSlots = 31;

  CAtaNativePlugIn();
  ~CAtaNativePlugIn() override;

  bool init(const PlugInInitRecord& record) override;
  ePlugInError execute(const PlugInCallRecord& record) override;
  void bestmode(unsigned int dev, unsigned int timeout) override;

  ePlugInError srst(std::uint32_t assertMicroSec, std::uint32_t pollDelayMicroSec, std::uint32_t pollIntervalMicroSec,
                    std::uint32_t timeout, std::uint32_t dev);
  ePlugInError hrst(std::uint32_t assertMicroSec, std::uint32_t pollDelayMicroSec, std::uint32_t pollIntervalMicroSec,
                    std::uint32_t timeout, std::uint32_t dev);
  ePlugInError bist(std::uint8_t pattern, std::uint8_t bistFunction, std::uint32_t dev);
  Value rfpdma(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, std::int32_t tag, bool fua, Ref pBuf,
               std::uint32_t timeout, std::uint32_t dev);
  Value wfpdma(std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, std::int32_t tag, bool fua, Ref pBuf,
               std::uint32_t timeout, std::uint32_t dev);

  static std::span<const GeneratedCommandTableEntry> nativeCommandRows();
  std::size_t freeSlotCount() const { return freeSlots_.size(); }

 protected:
  std::uint32_t rescanDevices(bool initIdentifiers, bool forceScan, const QyrDIF::ApiFilter& bridgeApis) override;
  std::uint32_t collectTargets() override;

 private:
  struct Slot;
  struct Report;
  struct Mailbox;

  ePlugInError reset(bool hard, const QyrDIF::ResetTimes& times, std::uint32_t timeout, std::uint32_t dev);
  Value queued(bool write, std::uint64_t lba, std::uint32_t blocks, std::uint32_t blockSize, std::int32_t tag, bool fua,
               const Ref& pBuf, std::uint32_t timeout, std::uint32_t dev);
  static void onQueuedComplete(DriverIoBlock& block, std::uint32_t code, void* owner);
  void runReport(Report& report);

  std::vector<std::unique_ptr<Slot>> queueSlots_;
  QyrDIF::WaitQueue<Slot*> freeSlots_;
  std::shared_ptr<Mailbox> mailbox_;
  WorkerService* service_ = nullptr;
};
