// The transport layer's base: the object through which a device node reaches its
// driver. Every request travels as one driver I/O block taken from the transport's
// pool of preallocated request contexts; the block's data buffers ride beside it
// as checked views. Every completed request is recorded in the command history of
// the thread that created the transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "QyrDIF/CCommandHistory.h"
#include "engine/RefCountPtr.h"
#include "platform/DriverIoBlock.h"

namespace QyrDIF {

// Results of every transport operation (eTransportError).
enum : std::uint32_t {
  TRANSPORT_OK = 0,
  TRANSPORT_TIMED_OUT = 1,
  TRANSPORT_NOT_OPEN = 2,
  TRANSPORT_OPEN_FAILED = 3,
  TRANSPORT_NO_PATH = 4,
  TRANSPORT_ALREADY_OPEN = 5,
  TRANSPORT_NOT_OPEN_ON_CLOSE = 6,
  TRANSPORT_INVALID_PARAMETER = 7,
  TRANSPORT_NOT_BOUND = 8,
  TRANSPORT_ACCESS_DENIED = 9,
  // 10, 11 and 14 are never produced here; the targets' maps give them meanings.
  TRANSPORT_RESERVED_10 = 10,
  TRANSPORT_RESERVED_11 = 11,
  TRANSPORT_VERSION_MISMATCH = 12,
  TRANSPORT_BAD_BLOCK = 13,
  TRANSPORT_NOT_SUPPORTED = 14,
  TRANSPORT_FAILURE = 15,
};

// The data buffers of one request: the bytes the device sends (data in) and the
// bytes it receives (data out). A view's size is the buffer's real size, which the
// block's allocation words may not exceed.
struct IoDataViews {
  std::span<std::uint8_t> dataIn;
  std::span<const std::uint8_t> dataOut;
};

// A requester's record on a block's completion chain. While the chain is not empty
// the request is asynchronous: submit does not wait, and the completion calls the
// head link's callback (on a completion thread) instead of waking the submitter.
struct CompletionLink {
  CompletionLink* next = nullptr;
  void (*callback)(DriverIoBlock& block, std::uint32_t code, void* owner) = nullptr;
  void* owner = nullptr;
  std::uint32_t flag = 0;
};

// The SCSI address a pass-through transport learns at open.
struct ScsiAddress {
  std::uint32_t reserved[2] = {0, 0};
  std::uint32_t targetId = 0;
  std::uint32_t lun = 0;
};

class CTransport {
 public:
  // Takes the calling thread's command history.
  explicit CTransport(std::string devicePath = {});
  virtual ~CTransport();
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  // mode 1: exclusive, 0: shared.
  virtual std::uint32_t open(std::uint32_t accessMode) = 0;
  // An empty path answers 4; otherwise the path is stored and open (0) runs.
  virtual std::uint32_t openPath(const std::string& path);
  virtual std::uint32_t close() = 0;
  // The block of the context at the front of the free pool; null when every
  // context is held.
  virtual DriverIoBlock* acquireBlock() = 0;
  // Puts the block's context at the back of the free pool.
  virtual void releaseBlock(DriverIoBlock* block) = 0;
  // Makes `count` more contexts, kept out of the free pool; `blocks` becomes
  // exactly their blocks, in order.
  virtual void addContexts(std::vector<DriverIoBlock*>& blocks, std::uint32_t count) = 0;
  // The checks and the bookkeeping every request starts with: 13 for a block whose
  // size or version word is wrong (nothing else happens); an ATA task file's
  // registers are copied into the result area; the outstanding count grows.
  virtual std::uint32_t submit(DriverIoBlock& block);

  // Attaches the data buffers of the next request on the block; false when the
  // block is not one of this transport's.
  virtual bool setDataViews(DriverIoBlock& block, IoDataViews views);

  const std::string& devicePath() const { return devicePath_; }
  std::uint32_t outstandingCount() const { return outstandingCount_.load(std::memory_order_acquire); }
  bool writeAllowed() const { return writeAllowed_; }
  const ScsiAddress& scsiAddress() const { return scsiAddress_; }
  CCommandHistory* history() const { return history_.get(); }

 protected:
  // submit's common part, also storing the submission stamp.
  std::uint32_t submitCommon(DriverIoBlock& block, std::int64_t& submitStamp);
  void requestCompleted() { outstandingCount_.fetch_sub(1, std::memory_order_acq_rel); }

  std::string devicePath_;
  std::atomic<std::uint32_t> outstandingCount_{0};
  RefCountPtr<CCommandHistory> history_;
  bool writeAllowed_ = false;
  ScsiAddress scsiAddress_;
};

}  // namespace QyrDIF
