/*
 * Carries a request from the requester's block to the device and back. A block is acquired, given
 * its data views and submitted; submit copies block and outgoing data into the context, calls the
 * derived transport's issue, and waits unless a link is on the chain. The completion, on whichever
 * thread it runs, records the request and then either delivers the answers or, if the submitter
 * gave up, only frees the context. Two locks divide the work: the life mutex keeps the transport
 * alive during runCompletion, and the context lock orders submitter, completion and pool.
 * Callbacks and wake-ups run outside the context lock.
 */
#include "QyrDIF/COSTransport.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "QyrDIF/ScsiRecords.h"
#include "platform/Alert.h"

// ---- the context -----------------------------------------------------------------

std::span<std::uint8_t> COSIoCompletionContext::dataInBytes() { return std::span(buffer_).first(inLength_); }

// Starts behind the incoming part. submit sets at most one of the two lengths, so a 512-byte write
// uses bytes 0 to 511. The buffer itself may be longer, as it keeps its largest size.
std::span<std::uint8_t> COSIoCompletionContext::dataOutBytes() {
  return std::span(buffer_).subspan(inLength_, outLength_);
}

void COSIoCompletionContext::runExchange() {
  if (exchange != nullptr) exchange(*this);
}

// The lock is shared, so completions do not hold each other up; only detachCompletions takes it
// exclusively.
void COSIoCompletionContext::runCompletion() {
  // The completion routine. The transport cannot go while its completion runs.
  std::shared_lock lock(life_->mutex);
  if (COSTransport* transport = life_->transport) {
    // A code decided by the exchange wins over the mapping of the system status.
    const std::uint32_t code = completionCode ? *completionCode : transport->mapCompletionStatus(completionStatus);
    transport->complete(*this, code);
  } else {
    COSTransport::completeOrphan(*this);
  }
}

// ---- COSTransport ----------------------------------------------------------------

COSTransport::COSTransport(std::string devicePath, std::uint32_t contextCount)
    : CTransport(std::move(devicePath)), life_(std::make_shared<TransportLife>()) {
  // Set before the first context exists, so a completion finds either this transport or, after
  // detaching, null.
  life_->transport = this;
  contexts_.reserve(contextCount);
  for (std::uint32_t i = 0; i < contextCount; ++i) {
    contexts_.push_back(makeContext(false));
    contexts_.back()->inPool_ = true;
    // The pool holds plain pointers; contexts_ owns the objects.
    freePool_.push_back(contexts_.back().get());
  }
}

// A derived destructor has normally detached already; doing it again only stores null a second
// time.
COSTransport::~COSTransport() {
  detachCompletions();
  close();
}

// The index is keyed by the block's address inside the heap-allocated context, which does not
// move. It takes the context lock itself, so the caller must not hold it.
std::shared_ptr<COSIoCompletionContext> COSTransport::makeContext(bool extra) {
  auto context = std::make_shared<COSIoCompletionContext>(life_, history_);
  context->extra_ = extra;
  std::lock_guard lock(life_->contexts);
  byBlock_.emplace(&context->block, context.get());
  return context;
}

// Blocks until the completions inside runCompletion have left. Destroying the transport from a
// callback that runs there would therefore wait for itself.
void COSTransport::detachCompletions() {
  std::unique_lock lock(life_->mutex);
  life_->transport = nullptr;
}

// Null for a block that this transport did not make, which the callers use to turn foreign blocks
// away.
COSIoCompletionContext* COSTransport::contextOf(const DriverIoBlock& block) const {
  const auto it = byBlock_.find(&block);
  return it == byBlock_.end() ? nullptr : it->second;
}

// The handle is stored only on success, so a failed open can simply be tried again.
std::uint32_t COSTransport::open(std::uint32_t accessMode) {
  if (devicePath_.empty()) return QyrDIF::TRANSPORT_NO_PATH;
  if (handle_) return QyrDIF::TRANSPORT_ALREADY_OPEN;
  platform::OpenedDevice device = platform::openDevice(devicePath_, accessMode == 1);
  if (!device.handle)
    return device.error == EACCES || device.error == EPERM ? QyrDIF::TRANSPORT_ACCESS_DENIED
                                                          : QyrDIF::TRANSPORT_OPEN_FAILED;
  // Completions run on the I/O pool, which needs no binding.
  handle_ = std::move(device.handle);
  return QyrDIF::TRANSPORT_OK;
}

std::uint32_t COSTransport::close() {
  if (!handle_) return QyrDIF::TRANSPORT_NOT_OPEN_ON_CLOSE;
  // Requests in flight keep the handle until they complete; the kernel ends a
  // command at its own time-out, so there is nothing to cancel.
  handle_.reset();
  return QyrDIF::TRANSPORT_OK;
}

// Null when no context is free. Released contexts join at the back and are taken from the front,
// so the one idle longest goes first. The views are cleared, but the block keeps its old contents
// for the requester to overwrite.
DriverIoBlock* COSTransport::acquireBlock() {
  std::lock_guard lock(life_->contexts);
  if (freePool_.empty()) return nullptr;
  COSIoCompletionContext* context = freePool_.front();
  freePool_.pop_front();
  context->inPool_ = false;
  context->views_ = {};
  return &context->block;
}

// A null or foreign block is ignored.
void COSTransport::releaseBlock(DriverIoBlock* block) {
  if (block == nullptr) return;
  std::lock_guard lock(life_->contexts);
  COSIoCompletionContext* context = contextOf(*block);
  if (context == nullptr) return;
  context->views_ = {};
  // The device may still write into this context's buffer, so it must not be handed out yet.
  if (context->abandoned_ && !context->completed_) {
    // Its late completion puts it back.
    context->releasePending_ = true;
    return;
  }
  // A second release of the same block changes nothing; without the flag the context would be
  // queued twice and given to two requesters.
  if (!context->inPool_) {
    context->inPool_ = true;
    freePool_.push_back(context);
  }
}

void COSTransport::addContexts(std::vector<DriverIoBlock*>& blocks, std::uint32_t count) {
  blocks.clear();
  blocks.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    extraContexts_.push_back(makeContext(true));
    blocks.push_back(&extraContexts_.back()->block);
  }
}

std::size_t COSTransport::freeContexts() const {
  std::lock_guard lock(life_->contexts);
  return freePool_.size();
}

// Only the views are stored, not the data: the buffers must stay valid until the request completes
// or submit gives up. Acquiring and releasing both clear the views, so they are set after
// acquireBlock.
bool COSTransport::setDataViews(DriverIoBlock& block, QyrDIF::IoDataViews views) {
  std::lock_guard lock(life_->contexts);
  COSIoCompletionContext* context = contextOf(block);
  if (context == nullptr) return false;
  context->views_ = views;
  return true;
}

// The newest link comes first: pushing A and then B makes the chain B, A, and a completion calls
// only B. Links are not owned and must live until they are popped.
bool COSTransport::pushCompletionLink(DriverIoBlock& block, QyrDIF::CompletionLink& link) {
  std::lock_guard lock(life_->contexts);
  COSIoCompletionContext* context = contextOf(block);
  if (context == nullptr) return false;
  link.next = context->chain;
  context->chain = &link;
  return true;
}

QyrDIF::CompletionLink* COSTransport::popCompletionLink(DriverIoBlock& block) {
  std::lock_guard lock(life_->contexts);
  COSIoCompletionContext* context = contextOf(block);
  if (context == nullptr || context->chain == nullptr) return nullptr;
  QyrDIF::CompletionLink* head = context->chain;
  context->chain = head->next;  // head->next stays: the caller may call it
  return head;
}

bool COSTransport::needsWait(const COSIoCompletionContext& context, std::uint32_t issueResult) {
  return context.chain == nullptr && issueResult == platform::kErrorIoPending;
}

// The exchange is set first, as the pool may run the request at once; the shared pointer keeps the
// context alive there.
std::uint32_t COSTransport::post(COSIoCompletionContext& context, COSIoCompletionContext::Exchange exchange) {
  context.exchange = exchange;
  platform::IoPool::instance().post(context.shared_from_this());
  return platform::kErrorIoPending;
}

// Checks the request and takes it over under the lock, then issues it without the lock, since
// completing takes the lock again. A linked request returns as soon as it is issued.
std::uint32_t COSTransport::submit(DriverIoBlock& block) {
  if (!handle_) return QyrDIF::TRANSPORT_NOT_OPEN;
  COSIoCompletionContext* context = nullptr;
  std::size_t inLength = 0;
  std::size_t outLength = 0;
  {
    std::lock_guard lock(life_->contexts);
    context = contextOf(block);
    if (context == nullptr) return QyrDIF::TRANSPORT_BAD_BLOCK;
    if (block.getSize() != io_block::kBlockBytes || block.getVersion() != io_block::kBlockVersion)
      return QyrDIF::TRANSPORT_BAD_BLOCK;
    // The device has not answered the request this context last carried.
    if (context->abandoned_ && !context->completed_) return QyrDIF::TRANSPORT_FAILURE;
    // The lengths fit the allocations, and the allocations the real buffers.
    const QyrDIF::IoDataViews& views = context->views_;
    // Only the side named by the direction is checked: a read of 512 passes with an allocation of
    // 4096 and a view of 4096, but not with a view of 2048.
    if (block.getDirection() == io_block::kDirectionIn) {
      if (block.getDataInLength() > block.getDataInAllocation() || block.getDataInAllocation() > views.dataIn.size())
        return QyrDIF::TRANSPORT_INVALID_PARAMETER;
      inLength = block.getDataInLength();
    } else if (block.getDirection() == io_block::kDirectionOut) {
      if (block.getDataOutLength() > block.getDataOutAllocation() || block.getDataOutAllocation() > views.dataOut.size())
        return QyrDIF::TRANSPORT_INVALID_PARAMETER;
      outLength = block.getDataOutLength();
    }
    try {
      // Grows only, so repeated requests of one size do not allocate again.
      if (context->buffer_.size() < inLength + outLength) context->buffer_.resize(inLength + outLength);
    } catch (const std::bad_alloc&) {
      return QyrDIF::TRANSPORT_FAILURE;
    }
    context->inLength_ = inLength;
    context->outLength_ = outLength;
    context->redactedCommandBytes_ = views.redactedCommandBytes;
    // The outgoing data are taken now, so the device never reads the requester's buffer; for a
    // read this copies nothing.
    std::copy_n(views.dataOut.begin(), outLength, context->buffer_.begin() + static_cast<std::ptrdiff_t>(inLength));
    context->completed_ = false;
    context->awaited_ = false;
    context->abandoned_ = false;
    context->releasePending_ = false;
  }
  context->completionStatus = 0;
  context->completionCode.reset();

  std::uint32_t result = submitCommon(block, context->submitTime);
  if (result != QyrDIF::TRANSPORT_OK) return result;
  context->work = block;
  context->handle = handle_;
  // A signal left over from the context's previous request would end the new wait at once.
  context->event_.reset();
  // Read before the request starts: its completion writes the block.
  const std::uint64_t waitMs = std::uint64_t{block.getTimeoutMs()} + 5000;
  // A linked request is not waited for, and its chain is its completion's once it
  // is issued.
  const bool linked = context->chain != nullptr;
  result = issue(*context);
  // Tells only whether the request started: pending becomes TRANSPORT_OK, and the outcome goes to
  // the callback.
  if (linked) return translate(result);

  if (needsWait(*context, result)) {
    if (context->completed_.load(std::memory_order_acquire)) return translate(context->completionStatus);  // in the call
    const bool signalled = await(*context, waitMs);
    std::lock_guard lock(life_->contexts);
    // completed_ is looked at again under the lock: a completion that slipped in after the wait
    // ended has delivered its answers and counts as in time.
    if (signalled || context->completed_) {
      result = context->completionStatus;
    } else {
      // Given up: the completion that comes later frees the context and leaves
      // the block and the buffers alone.
      context->abandoned_ = true;
      // Counted under the lock together with abandoned_, so the late completion's decrement cannot
      // come first.
      lateRequests_.fetch_add(1, std::memory_order_acq_rel);
      // No delivery will follow, so the requester's block gets its time-out answer here.
      block.setScsiStatus(0xFF);
      block.setSenseLength(0);
      block.setBytesTransferred(0);
      block.setIssueTime(context->submitTime);
      block.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
      result = platform::kErrorWaitTimeout;
    }
  }
  return translate(result);
}

bool COSTransport::await(COSIoCompletionContext& context, std::uint64_t waitMs) {
  {
    std::lock_guard lock(life_->contexts);
    if (context.completed_) return true;
    // Set under the lock that also guards completed_: either the completion is seen above, or it
    // sees this flag and sets the event, so no wake-up is lost.
    context.awaited_ = true;  // its completion sets the event
  }
  return context.event_.waitForMilliseconds(waitMs);
}

// Works on system codes alone; a transport code decided by the completion goes to the linked
// callback, not through here.
std::uint32_t COSTransport::translate(std::uint32_t result) {
  switch (result) {
    case platform::kErrorSuccess:
    case platform::kErrorIoPending:
      return QyrDIF::TRANSPORT_OK;
    case platform::kErrorInvalidParameter:
      return QyrDIF::TRANSPORT_INVALID_PARAMETER;
    case platform::kErrorWaitTimeout:
      return QyrDIF::TRANSPORT_TIMED_OUT;
    case platform::kStatusIoBlockVersionMismatch:
      platform::showAlert(kIoVersionMismatchTitle, kIoVersionMismatchText);
      return QyrDIF::TRANSPORT_VERSION_MISMATCH;
    default:
      return QyrDIF::TRANSPORT_FAILURE;
  }
}

// Has no time-out case, unlike translate: a time-out status becomes TRANSPORT_FAILURE unless the
// exchange has set completionCode.
std::uint32_t COSTransport::sharedCompletionMapping(std::uint32_t status) {
  if (status == platform::kErrorSuccess) return QyrDIF::TRANSPORT_OK;
  if (status == platform::kStatusInvalidDeviceRequest) return QyrDIF::TRANSPORT_VERSION_MISMATCH;
  return QyrDIF::TRANSPORT_FAILURE;
}

// Needs the context lock. If 412 of 512 bytes moved, 412 are copied and the rest of the
// requester's buffer stays as it was. For a write inLength_ is 0, so nothing is copied whatever
// the byte count says.
void COSTransport::deliver(COSIoCompletionContext& context) {
  context.block = context.work;
  const std::size_t moved = std::min<std::size_t>(context.work.getBytesTransferred(), context.inLength_);
  std::copy_n(context.buffer_.begin(), std::min(moved, context.views_.dataIn.size()), context.views_.dataIn.begin());
}

// Must be called without the context lock. Runs on the submitting thread or under runCompletion.
void COSTransport::complete(COSIoCompletionContext& context, std::uint32_t code) {
  // After a close this may be the last reference to the device.
  context.handle.reset();
  requestCompleted();
  recordInHistory(context);

  if (context.chain != nullptr) {
    {
      std::lock_guard lock(life_->contexts);
      releaseRequestParts(context);
      deliver(context);
      context.completed_ = true;
    }
    // Called outside the lock, so the callback can pop its link, release the block or submit
    // again. The context may be in other hands afterwards, hence the return.
    if (context.chain->callback != nullptr) context.chain->callback(context.block, code, context.chain->owner);
    return;
  }

  bool backToPool = false;
  bool wake = false;
  {
    std::lock_guard lock(life_->contexts);
    releaseRequestParts(context);
    wake = std::exchange(context.awaited_, false);
    if (context.abandoned_) {
      lateRequests_.fetch_sub(1, std::memory_order_acq_rel);
      // If the requester has not released the block yet, the context stays out of the pool;
      // completed_ is set below, so its later release puts it back.
      backToPool = std::exchange(context.releasePending_, false);
    } else {
      deliver(context);
    }
    // Last: a submitter that sees it without the lock finds the answers delivered.
    context.completed_.store(true, std::memory_order_release);
  }
  // Woken before it can be reused, so a late wake-up never reaches the next request.
  // A submitter that completed the request in its own call does not wait.
  if (wake) context.event_.set();
  if (backToPool) {
    std::lock_guard lock(life_->contexts);
    if (!context.inPool_) {
      context.inPool_ = true;
      freePool_.push_back(&context);
    }
  }
}

// Redacts a copy, so the block delivered to the requester keeps its command bytes. The context
// holds the history itself, which lets this work without a transport.
void COSTransport::recordInHistory(COSIoCompletionContext& context) {
  DriverIoBlock recorded = context.work;
  QyrDIF::redactCdb(recorded.command(), context.redactedCommandBytes_);
  context.history_->append(recorded.all(), context.submitTime);
}

// Pool, late count and callback belonged to the transport or its users and are left alone; the
// pass-through part is dropped, as its pool is gone. The event is still set, for anyone waiting on
// it.
void COSTransport::completeOrphan(COSIoCompletionContext& context) {
  context.handle.reset();
  context.passThrough.reset();
  recordInHistory(context);
  {
    std::lock_guard lock(context.life_->contexts);
    context.completed_ = true;
  }
  context.event_.set();
}

// ---- COSQyrKernelTransport -------------------------------------------------------

COSQyrKernelTransport::COSQyrKernelTransport(std::string devicePath) : COSTransport(std::move(devicePath), 5) {}

// Detaches while the object is still whole, so that no completion calls its virtual methods during
// destruction.
COSQyrKernelTransport::~COSQyrKernelTransport() { detachCompletions(); }

// Always pending, so an unlinked request waits for the event in the base await.
std::uint32_t COSQyrKernelTransport::issue(COSIoCompletionContext& context) { return post(context, &exchange); }

// Static and working on the handle kept in the context, so it can run after the transport is
// closed or destroyed. It leaves completionCode empty, and the status mapping decides the code.
void COSQyrKernelTransport::exchange(COSIoCompletionContext& context) {
  // The driver writes its answers, counts and time stamps into the block in place.
  context.completionStatus = context.handle->kernelDriverControl(platform::kKernelDriverIoControl, context.work,
                                                                 context.dataInBytes(), context.dataOutBytes());
}
