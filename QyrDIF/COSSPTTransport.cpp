/*
 * Turns a request's work block into one sg command and the command's answer back into block fields
 * and completion codes. COSTransport::submit calls issue, which takes a pass-through context from
 * the pool, points the sg header at that context and at the request's buffer, and starts the
 * command. The answer is then taken in issue itself, in await, or in lateAnswer once the wait was
 * given up. On each of these ways finish reads the header first, and complete then returns the
 * pass-through context to the pool. The pool is shared between threads and changes only under the
 * context lock.
 */
#include "QyrDIF/COSSPTTransport.h"

#include <algorithm>
#include <cerrno>

#include "QyrDIF/COSDiskUtility.h"

namespace {

// issue and finish both test for this opcode: the first zeroes the response's head, so that the
// second finds there only what this command wrote.
constexpr std::uint8_t kRetrieveVtrpPacket = 0xE1;

// Does no bounds check: the caller makes sure that offset + 4 bytes exist. The bytes 01 00 01 00
// give 0x00010001.
std::uint32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 | std::uint32_t{bytes[offset + 2]} << 16 |
         std::uint32_t{bytes[offset + 3]} << 24;
}

}  // namespace

// Moving owner into a local breaks the cycle between the two contexts (passThrough one way, owner
// the other) and still keeps the request context alive until its completion has run. Completion
// goes through runCompletion, not completeNow, because the transport may be gone by now.
void COSSPTIoContext::lateAnswer(int error) {
  const std::shared_ptr<COSIoCompletionContext> context = std::move(owner);
  inFlight = false;
  if (!context) return;
  // Set before finish, which measures the elapsed time from it.
  context->work.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
  COSSPTTransport::finish(*context, *this, error);
  context->runCompletion();
}

// Contexts are reused, so the CDB and sense bytes of the previous request are wiped here. Status
// starts at 0xFF, so that a command without an answer does not read as status 0. The fields owner
// and inFlight are left as they are.
void COSSPTIoContext::clear() {
  header = sg_io_hdr{};
  header.interface_id = 'S';
  header.mx_sb_len = static_cast<unsigned char>(kSenseBytes);
  header.status = 0xFF;
  cdb.fill(0);
  sense.fill(0);
}

// The base makes 5 request contexts of its own; count sizes only the pass-through pool. When more
// requests than count are in flight, issue fails the surplus at once.
COSSPTTransport::COSSPTTransport(std::string devicePath, std::uint32_t count) : COSTransport(std::move(devicePath), 5) {
  passThroughContexts_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    passThroughContexts_.push_back(std::make_shared<COSSPTIoContext>());
    passThroughPool_.push_back(passThroughContexts_.back());
  }
}

// Waits for a late completion that is still using the pass-through pool, which is destroyed right
// after this body.
COSSPTTransport::~COSSPTTransport() { detachCompletions(); }

std::size_t COSSPTTransport::freePassThroughContexts() const {
  std::lock_guard lock(contextsMutex());
  return passThroughPool_.size();
}

// The test is on the handle, not on the result: a second open answers TRANSPORT_ALREADY_OPEN but
// still checks the disk's use and address again.
std::uint32_t COSSPTTransport::open(std::uint32_t accessMode) {
  const std::uint32_t result = COSTransport::open(accessMode);
  if (!isOpen()) return result;
  COSDiskUtility utility(*handle());
  writeAllowed_ = !utility.hasPartitions();
  diskUseReason_ = utility.inUseReason();
  sg_scsi_id id{};
  if (handle()->scsiId(id) == 0) {
    scsiAddress_.targetId = static_cast<std::uint32_t>(id.scsi_id);
    scsiAddress_.lun = static_cast<std::uint32_t>(id.lun);
  } else {
    // Without an answer the address is zeroed, so that none from an earlier open stays behind.
    scsiAddress_.targetId = 0;
    scsiAddress_.lun = 0;
  }
  return result;
}

bool COSSPTTransport::needsWait(const COSIoCompletionContext& context, std::uint32_t issueResult) {
  // A request with a requester's link on its chain is not waited for; the
  // pass-through part rides in the context, never on the chain.
  return (issueResult == platform::kErrorSuccess || issueResult == platform::kErrorIoPending) &&
         context.chain == nullptr;
}

// Goes through complete like any other request, so the history record, the linked callback and the
// return of the pass-through context still happen. The returned status is an error, so needsWait
// says no and submit translates it directly.
std::uint32_t COSSPTTransport::failAtOnce(COSIoCompletionContext& context, std::uint32_t status, std::uint32_t code) {
  DriverIoBlock& work = context.work;
  const auto now = static_cast<std::int64_t>(platform::ioNow());
  work.setIssueTime(now);
  work.setCompletionTime(now);
  work.setScsiStatus(0xFF);
  work.setBytesTransferred(0);
  work.setSenseLength(0);
  context.completionStatus = status;
  context.completionCode = code;
  complete(context, code);
  return status;
}

std::uint32_t COSSPTTransport::issue(COSIoCompletionContext& context) {
  std::shared_ptr<COSSPTIoContext> request;
  {
    // Held for the pop alone: failAtOnce ends in complete, which takes this same non-recursive
    // lock.
    std::lock_guard lock(contextsMutex());
    if (!passThroughPool_.empty()) {
      request = std::move(passThroughPool_.front());
      passThroughPool_.pop_front();
    }
  }
  // More requests in flight than pass-through contexts.
  if (!request) return failAtOnce(context, platform::kErrorNotEnoughMemory, QyrDIF::TRANSPORT_FAILURE);
  request->clear();
  // From here on complete gives the pass-through context back, also when the length check below
  // fails.
  context.passThrough = request;

  const DriverIoBlock& work = context.work;
  const std::uint32_t cdbLength = work.getCommandLength();
  // The CDB array holds 16 bytes: a length of 16 passes, 17 is refused before anything is copied.
  if (cdbLength == 0 || cdbLength > request->cdb.size())
    return failAtOnce(context, platform::kErrorInvalidParameter, QyrDIF::TRANSPORT_INVALID_PARAMETER);
  std::copy_n(work.command().begin(), cdbLength, request->cdb.begin());

  sg_io_hdr& header = request->header;
  header.cmd_len = static_cast<unsigned char>(cdbLength);
  header.cmdp = request->cdb.data();
  header.sbp = request->sense.data();
  header.timeout = work.getTimeoutMs();
  switch (work.getDirection()) {
    case io_block::kDirectionIn: {
      // The command moves its data through the context's own buffer, so an answer after the
      // submitter gave up cannot write into the requester's memory.
      const std::span<std::uint8_t> data = context.dataInBytes();
      header.dxfer_direction = SG_DXFER_FROM_DEV;
      header.dxfer_len = static_cast<unsigned int>(data.size());
      header.dxferp = data.data();
      // The VTRP rule reads the response's head: what a previous request left
      // there must not pass for an answer.
      if (request->cdb[0] == kRetrieveVtrpPacket) std::fill_n(data.begin(), std::min<std::size_t>(data.size(), 32), 0);
      break;
    }
    case io_block::kDirectionOut: {
      const std::span<std::uint8_t> data = context.dataOutBytes();
      header.dxfer_direction = SG_DXFER_TO_DEV;
      header.dxfer_len = static_cast<unsigned int>(data.size());
      header.dxferp = data.data();
      break;
    }
    default:
      header.dxfer_direction = SG_DXFER_NONE;
      header.dxfer_len = 0;
      header.dxferp = nullptr;
      break;
  }

  // On the submitting thread: a drive that answers in the call is done here, with
  // the time the drive says it took; a started command is waited for by await.
  // Issued as submitted, a moment ago.
  const std::int64_t issued = context.submitTime;
  context.work.setIssueTime(issued);
  // Set before the start, because an abandoned command needs it in lateAnswer to find its request
  // and to keep the data buffer alive.
  request->owner = context.shared_from_this();
  int error = 0;
  switch (platform::startSgCommand(context.handle, request, error)) {
    case platform::SgStart::Answered:
      context.work.setCompletionTime(issued + static_cast<std::int64_t>(platform::millisecondsToTicks(header.duration)));
      completeNow(context, *request, 0);
      break;
    case platform::SgStart::Failed:
      context.work.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
      completeNow(context, *request, error);
      break;
    default:
      // Set before sgAbandon: once the command is abandoned, lateAnswer may run and clear the
      // flag, and a later write would undo that.
      request->inFlight = true;
      // A linked request is not waited for: its answer completes it when it comes.
      if (context.chain != nullptr && !context.handle->sgAbandon(*request)) {
        // sgAbandon refused because the answer is already there, so it is taken here.
        request->answered(error);
        context.work.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
        completeNow(context, *request, error);
      }
      break;
  }
  // Pending is returned even if the request was completed above; submit then finds completed_ set
  // and uses the completion status instead of waiting.
  return platform::kErrorIoPending;
}

// Polls the handle on the submitting thread instead of waiting for the event. With a block
// time-out of 10000 ms, waitMs is 15000, counted from the issue time and not from this call. False
// means that the request now belongs to lateAnswer and must not be touched here.
bool COSSPTTransport::await(COSIoCompletionContext& context, std::uint64_t waitMs) {
  const auto request = std::static_pointer_cast<COSSPTIoContext>(context.passThrough);
  if (!request || !request->inFlight) return COSTransport::await(context, waitMs);
  // The wait counts from the issue.
  const std::uint64_t deadline =
      platform::deadlineAfter(static_cast<std::uint64_t>(context.work.getIssueTime()), platform::millisecondsToTicks(waitMs));
  int error = 0;
  if (!context.handle->sgWait(*request, deadline, error)) {
    // Given up: its answer completes the request when it is read back.
    if (context.handle->sgAbandon(*request)) return false;
    request->answered(error);  // it came just now
  }
  context.work.setCompletionTime(static_cast<std::int64_t>(platform::ioNow()));
  completeNow(context, *request, error);
  return true;
}

// Flag and owner are cleared before complete, which puts the pass-through context back in the
// pool, where another thread may take it at once.
void COSSPTTransport::completeNow(COSIoCompletionContext& context, COSSPTIoContext& request, int error) {
  request.inFlight = false;
  request.owner.reset();
  finish(context, request, error);
  complete(context, context.completionCode ? *context.completionCode : mapCompletionStatus(context.completionStatus));
}

// Static and limited to its arguments, so that lateAnswer can use it after the transport is gone.
// The block's issue and completion times must already be set.
void COSSPTTransport::finish(COSIoCompletionContext& context, const COSSPTIoContext& request, int error) {
  DriverIoBlock& work = context.work;
  const sg_io_hdr& header = request.header;
  if (error != 0) {
    work.setScsiStatus(0xFF);
    work.setBytesTransferred(0);
    work.setSenseLength(0);
    const bool badParameter = error == EINVAL;
    context.completionStatus = badParameter ? platform::kErrorInvalidParameter : platform::kErrorGenFailure;
    context.completionCode = badParameter ? QyrDIF::TRANSPORT_INVALID_PARAMETER : QyrDIF::TRANSPORT_FAILURE;
    return;
  }

  // Bytes moved: the request's length less the residue, never more than asked.
  const std::uint32_t asked = header.dxfer_len;
  // With 512 bytes asked, a residue of 100 gives 412 and one of 600 gives 0; a negative residue
  // leaves 512.
  std::uint32_t moved = asked;
  if (header.resid > 0) moved = static_cast<std::uint32_t>(header.resid) >= asked ? 0 : asked - static_cast<std::uint32_t>(header.resid);
  work.setBytesTransferred(moved);
  // The smallest of what was written, what was allowed and what both arrays hold, so neither side
  // of the copy is overrun.
  const std::size_t senseBytes =
      std::min<std::size_t>({header.sb_len_wr, header.mx_sb_len, request.sense.size(), work.resultData().size()});
  std::copy_n(request.sense.begin(), senseBytes, work.resultData().begin());
  work.setSenseLength(static_cast<std::uint32_t>(senseBytes));

  // DRIVER_SENSE only says sense data came back; the low three bits are the driver's verdict.
  const unsigned driverCode = header.driver_status & 0x07;
  const bool hostError = header.host_status != platform::kDidOk;
  // A driver status of 0x08 masks to 0 and passes here.
  if (!hostError && driverCode == platform::kDriverOk) {
    // Whatever the SCSI status is, the transport succeeded: a check condition (0x02) reaches the
    // requester as a status with its sense bytes, not as a transport error.
    work.setScsiStatus(header.status);
    context.completionStatus = platform::kErrorSuccess;
    return;
  }
  work.setScsiStatus(0xFF);
  if (header.host_status == platform::kDidTimeOut || driverCode == platform::kDriverTimeout) {
    context.completionStatus = platform::kErrorWaitTimeout;
    context.completionCode = QyrDIF::TRANSPORT_TIMED_OUT;
    return;
  }

  // A device I/O error without a status: a port time-out once the command's
  // time-out has passed, or a VTRP response the device ended with an error.
  context.completionStatus = platform::kErrorIoDevice;
  // Clamped at 0, because a negative difference would turn into a huge unsigned time and look like
  // a time-out.
  const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, work.getCompletionTime() - work.getIssueTime()));
  if (elapsed >= platform::millisecondsToTicks(work.getTimeoutMs())) {
    context.completionStatus = platform::kErrorWaitTimeout;
    context.completionCode = QyrDIF::TRANSPORT_TIMED_OUT;
    return;
  }
  if (request.cdb[0] == kRetrieveVtrpPacket && header.dxfer_direction == SG_DXFER_FROM_DEV && header.dxferp != nullptr &&
      moved > 24) {
    // More than 24 bytes moved, so the reads at offsets 0 to 8 lie inside the data.
    const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(header.dxferp), moved);
    // Held in 64 bits so that adding 8 to a length near 0xFFFFFFFF cannot wrap. A length of 40 in
    // 64 moved bytes passes (48 < 64) and sets the byte count to 48. A response that fails the
    // test below stays a device error with status 0xFF.
    const std::uint64_t packetLength = readLe32(data, 4);
    if (readLe32(data, 0) == 0x00010001 && packetLength + 8 < moved && data[8] == 0x72) {
      work.setBytesTransferred(static_cast<std::uint32_t>(packetLength + 8));
      work.setScsiStatus(0);
      context.completionStatus = platform::kErrorSuccess;
      context.completionCode = QyrDIF::TRANSPORT_OK;
    }
  }
}

// Called by complete with the context lock held, so it must not lock again. There is nothing to
// return when issue found the pool empty.
void COSSPTTransport::releaseRequestParts(COSIoCompletionContext& context) {
  if (!context.passThrough) return;
  passThroughPool_.push_back(std::static_pointer_cast<COSSPTIoContext>(std::move(context.passThrough)));
  context.passThrough.reset();
}
