// The native ATA target: an ATA drive on a channel of a native adapter. Every ATA
// command runs as a device request on the adapter's kernel transport; the driver
// adds the channel's transfer modes, a presence check, the BIST activate FIS and
// queued READ/WRITE FPDMA QUEUED commands, which return at once and complete on a
// completion thread.
//
// A queued command holds one completion link and, when it chose one, one NCQ tag
// (0-31) from submission until its completion has run; a refused submission gives
// them back at once. Waits for a link or a tag end after the command's time-out
// plus five seconds, or when the caller's stop test answers true, with 10. The
// target goes only after its queued commands completed.
//
// Every request, queued or not, is checked (validateRequest) and kept off a disk
// that may not be written (the allow-list) before it is sent. The active tag map
// changes on both sides and is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "QyrDIF/CAta.h"
#include "QyrDIF/CScsiNative.h"
#include "QyrDIF/WaitQueue.h"

class COSTransport;

namespace QyrDIF {

// The argument of the queued commands.
struct AtaQueuedCommand {
  DriverIoBlock* block = nullptr;  // a command record of the channel's pool
  std::uint32_t reserved0 = 0;
  std::uint64_t lba = 0;
  std::uint32_t blockCount = 0;  // 1-65536 (0 counts as 65536 in the register)
  std::uint32_t reserved1 = 0;
  std::int32_t tag = -1;         // -1: the target chooses
  bool fua = false;
  // The data: the bytes to receive into or to send, and their length.
  std::span<std::uint8_t> buffer;
  std::uint32_t transferLength = 0;
  std::uint32_t timeoutSeconds = 0;  // 0: the target's default
  WaitQueueStop stop;                // ends a wait for a link or tag
};

// Transport results (and the driver's queued answers) as eAtaError.
std::uint32_t driverStatusToAtaError(std::uint32_t code);

class CAtaNative : public CAta {
 public:
  static constexpr std::uint32_t kMaxTags = 32;

  explicit CAtaNative(CDeviceDescriptor& descriptor);
  ~CAtaNative() override;

  virtual std::uint32_t bistFis(std::uint8_t bistFunction, std::uint8_t pattern);
  virtual std::uint32_t readFpdmaQueued(AtaQueuedCommand& command, std::int32_t& tag);
  virtual std::uint32_t writeFpdmaQueued(AtaQueuedCommand& command, std::int32_t& tag);

  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t close() override;
  bool isPresent() override;
  std::uint32_t execute(AtaRequest& request) override;
  std::uint32_t setTransferMode(const AtaCommandRecord& record, AtaTransferMode mode) override;
  std::uint32_t queryTransferMode(const AtaCommandRecord& record, AtaTransferMode& mode) override;
  std::uint32_t getActiveTagMap() const override { return tagMap_.load(std::memory_order_acquire); }
  std::uint32_t getOutstandingCount() const override;
  std::uint32_t submitIoBlock(DriverIoBlock& block) override;

  std::uint32_t deviceHandle() const { return link_.handle(); }
  // A queued command's bytes, counted by the thread that owns the tree (its
  // completion runs elsewhere and leaves the counters alone).
  void countQueuedTransfer(bool write, std::uint64_t bytes) { write ? countWritten(bytes) : countRead(bytes); }
  std::size_t tagCount() const { return tagCount_; }
  std::size_t freeTags() const { return tags_.size(); }
  std::size_t freeLinks() const { return freeLinks_.size(); }

  // Execute's driver statuses, and the mode functions', as eAtaError.
  static std::uint32_t executeStatusToAtaError(std::uint32_t status);
  static std::uint32_t modeStatusToAtaError(std::uint32_t status);

 private:
  std::uint32_t queued(AtaQueuedCommand& command, std::int32_t& tag, bool write);
  // One device function on a transport block: the transport's result; the block
  // is copied to `answer`.
  std::uint32_t deviceFunction(std::uint32_t function, std::uint32_t timeoutMs, std::uint32_t word0,
                               std::uint32_t word1, DriverIoBlock& answer);
  static void onQueuedComplete(DriverIoBlock& block, std::uint32_t code, void* owner);

  NativeTargetLink link_;
  WaitQueue<std::uint32_t> tags_;
  std::size_t tagCount_ = 0;
  // A link knows its target and the transport its command went to: a completion
  // never looks the tree up (it may be coming down around it).
  struct QueuedLink : CompletionLink {
    CAtaNative* target = nullptr;
    COSTransport* transport = nullptr;
  };
  std::vector<std::unique_ptr<QueuedLink>> links_;
  WaitQueue<QueuedLink*> freeLinks_;
  std::atomic<std::uint32_t> tagMap_{0};
};

}  // namespace QyrDIF
