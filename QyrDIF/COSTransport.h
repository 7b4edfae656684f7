// The operating-system transports: a device handle, a pool of preallocated request
// contexts, and requests that run on the I/O pool (an exchange with the device,
// then the completion routine) or on the submitting thread, while the submitter
// waits for the block's time-out plus five seconds.
//
// A context owns its block, a private copy of it for the exchange (the work
// block), and a data buffer through which the request's data move. The requester's
// block and buffers are written only by a completion that comes in time, under the
// transport's context lock; a completion that comes after the submitter gave up
// records the request in the history and frees the context for the pool, and
// touches nothing the requester still holds. Such a context stays out of the pool
// until then.
//
// One lock keeps the free pool, the block index and the request state of every
// context, so a request takes it about once a step (acquire, views, submit,
// completion, release); it lives with the contexts, as a late completion needs it
// after its transport is gone.
//
// A request keeps the device handle it was issued on, and a transport destroyed
// with requests in flight leaves their contexts to their completions.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "QyrDIF/CTransport.h"
#include "platform/DeviceIo.h"
#include "platform/IoClock.h"
#include "platform/IoPool.h"

namespace QyrDIF {

class CIoCompletionContext {
 public:
  virtual ~CIoCompletionContext() = default;
};

}  // namespace QyrDIF

class COSTransport;

// What a request's completion needs of its transport, shared with the contexts so
// that it outlives a transport destroyed mid-request.
struct TransportLife {
  std::shared_mutex mutex;
  COSTransport* transport = nullptr;  // null once the transport is going
  std::mutex contexts;                // the context lock
};

class COSIoCompletionContext final : public QyrDIF::CIoCompletionContext,
                                     public platform::IoRequest,
                                     public std::enable_shared_from_this<COSIoCompletionContext> {
 public:
  using Exchange = void (*)(COSIoCompletionContext& context);

  COSIoCompletionContext(std::shared_ptr<TransportLife> life, RefCountPtr<CCommandHistory> history)
      : life_(std::move(life)), history_(std::move(history)) {}

  // The requester's block, filled by the requester before each submit.
  DriverIoBlock block;
  // The request's copy: what the exchange reads and answers into.
  DriverIoBlock work;
  QyrDIF::CompletionLink* chain = nullptr;
  std::int64_t submitTime = 0;
  // The system code the completion routine received, and the transport code when
  // the exchange decided it (a port time-out, a good VTRP retrieve).
  std::uint32_t completionStatus = 0;
  std::optional<std::uint32_t> completionCode;

  // Set by issue for one request.
  Exchange exchange = nullptr;
  std::shared_ptr<platform::IoHandle> handle;
  std::shared_ptr<QyrDIF::CIoCompletionContext> passThrough;  // the transport's per-request part

  // The request's data: [data in | data out] of the work block's lengths.
  std::span<std::uint8_t> dataInBytes();
  std::span<std::uint8_t> dataOutBytes();

  void runExchange() override;
  void runCompletion() override;

 private:
  friend class COSTransport;

  std::shared_ptr<TransportLife> life_;
  RefCountPtr<CCommandHistory> history_;
  platform::ClockEvent event_;
  // Under the context lock; the submitter also reads completed_ without it, to
  // find a request its own call completed.
  std::atomic<bool> completed_{false};  // the completion ran
  bool awaited_ = false;      // the submitter waits on event_
  bool abandoned_ = false;    // the submitter stopped waiting first
  bool releasePending_ = false;  // released by its requester before a late completion
  bool inPool_ = false;
  bool extra_ = false;        // made by addContexts
  QyrDIF::IoDataViews views_;
  std::vector<std::uint8_t> buffer_;
  std::size_t inLength_ = 0;
  std::size_t outLength_ = 0;
  std::uint16_t redactedCommandBytes_ = 0;  // the request's, kept for a late completion
};

class COSTransport : public QyrDIF::CTransport {
 public:
  COSTransport(std::string devicePath, std::uint32_t contextCount);
  ~COSTransport() override;

  std::uint32_t open(std::uint32_t accessMode) override;
  std::uint32_t close() override;
  DriverIoBlock* acquireBlock() override;
  void releaseBlock(DriverIoBlock* block) override;
  void addContexts(std::vector<DriverIoBlock*>& blocks, std::uint32_t count) override;
  std::uint32_t submit(DriverIoBlock& block) override;
  bool setDataViews(DriverIoBlock& block, QyrDIF::IoDataViews views) override;

  // Whether the submitter waits for the issued request (it has no requester's link).
  virtual bool needsWait(const COSIoCompletionContext& context, std::uint32_t issueResult);
  // Starts the request: the system code of the call (997 pending).
  virtual std::uint32_t issue(COSIoCompletionContext& context) = 0;
  // Waits up to `waitMs` for the completion of an issued request that has not
  // completed yet: true when it did. The base waits for the completion routine.
  virtual bool await(COSIoCompletionContext& context, std::uint64_t waitMs);
  virtual std::uint32_t mapCompletionStatus(std::uint32_t status) = 0;
  // Outstanding count, history record, then the head link's callback or the
  // submitter's wake-up.
  virtual void complete(COSIoCompletionContext& context, std::uint32_t code);

  // Pushes a requester's link onto the block's completion chain.
  bool pushCompletionLink(DriverIoBlock& block, QyrDIF::CompletionLink& link);
  // Takes the link at the front of the block's chain off it (its next pointer
  // still names the link after it); null when empty.
  QyrDIF::CompletionLink* popCompletionLink(DriverIoBlock& block);

  bool isOpen() const { return handle_ != nullptr; }
  // Contexts whose submitter gave up and whose completion has not come yet.
  std::uint32_t lateRequests() const { return lateRequests_.load(std::memory_order_acquire); }
  std::size_t freeContexts() const;

  // The mapping of the kernel and the pass-through transports: 0 gives 0,
  // 0xC0000010 gives 12, anything else 15.
  static std::uint32_t sharedCompletionMapping(std::uint32_t status);

 protected:
  const std::shared_ptr<platform::IoHandle>& handle() const { return handle_; }
  // Runs the context's exchange on the I/O pool; answers 997.
  std::uint32_t post(COSIoCompletionContext& context, COSIoCompletionContext::Exchange exchange);
  // Completions from now on find no transport; the most derived destructor calls
  // it first, before any of its own members go.
  void detachCompletions();
  // The context lock, for a derived transport's own per-request parts.
  std::mutex& contextsMutex() const { return life_->contexts; }
  // The completed request's own parts go back to their pools (the context lock held).
  virtual void releaseRequestParts(COSIoCompletionContext&) {}

 private:
  friend class COSIoCompletionContext;
  // The context lock held.
  COSIoCompletionContext* contextOf(const DriverIoBlock& block) const;
  std::shared_ptr<COSIoCompletionContext> makeContext(bool extra);
  // The completion of a request whose transport is gone.
  static void completeOrphan(COSIoCompletionContext& context);
  // The work block into the history, its secret command bytes as 00.
  static void recordInHistory(COSIoCompletionContext& context);
  // Hands the work block's answers and the data to the requester.
  static void deliver(COSIoCompletionContext& context);
  std::uint32_t translate(std::uint32_t result);

  std::shared_ptr<TransportLife> life_;
  std::shared_ptr<platform::IoHandle> handle_;
  std::vector<std::shared_ptr<COSIoCompletionContext>> contexts_;
  std::vector<std::shared_ptr<COSIoCompletionContext>> extraContexts_;
  std::unordered_map<const DriverIoBlock*, COSIoCompletionContext*> byBlock_;
  std::deque<COSIoCompletionContext*> freePool_;
  std::atomic<std::uint32_t> lateRequests_{0};
};

// The maker's kernel driver on a native host adapter's device.
class COSQyrKernelTransport final : public COSTransport {
 public:
  explicit COSQyrKernelTransport(std::string devicePath);
  ~COSQyrKernelTransport() override;

  std::uint32_t issue(COSIoCompletionContext& context) override;
  std::uint32_t mapCompletionStatus(std::uint32_t status) override { return sharedCompletionMapping(status); }

 private:
  static void exchange(COSIoCompletionContext& context);
};

// The box of a request the driver refused for its I/O block version.
inline constexpr const char* kIoVersionMismatchTitle = "I/O Version Mismatch";
inline constexpr const char* kIoVersionMismatchText =
    "Application I/O block version does not match Corvale qyrkernel driver I/O block version";
