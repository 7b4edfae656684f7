// The SCSI pass-through transport: runs each SCSI request of a pass-through target
// as one command of the sg driver's asynchronous interface on the disk's handle (a
// kernel node or a simulated drive, which answers in the same form), on the
// submitting thread, and writes status, byte count and sense back into the block.
// At open it learns the disk's target id and LUN and whether it may be written (not
// while the system uses the disk).
//
// The kernel ends a command at the header's time-out (the block's milliseconds)
// and reports it as a host or driver time-out, the port time-out of the block;
// the transport's own wait of five seconds more only catches a device that never
// answers. Such a request stays in flight with its pass-through context and its
// request context until its answer is read back, and is then completed late.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "QyrDIF/COSTransport.h"

// One pass-through request: the sg header, the CDB and the sense area.
class COSSPTIoContext final : public QyrDIF::CIoCompletionContext, public platform::SgCommand {
 public:
  static constexpr std::size_t kSenseBytes = 252;

  COSSPTIoContext() { reset(); }
  // A fresh context.
  void reset() { clear(); }
  // The header as every request starts: no status yet, the whole sense area.
  void clear();
  // The answer of a request whose submitter gave up: its request is completed now.
  void lateAnswer(int error) override;

  std::array<std::uint8_t, 16> cdb{};
  std::array<std::uint8_t, kSenseBytes> sense{};
  // The request context while the command is in flight (it keeps the data buffer).
  std::shared_ptr<COSIoCompletionContext> owner;
  bool inFlight = false;  // started on the handle, its answer not yet taken
};

class COSSPTTransport final : public COSTransport {
 public:
  COSSPTTransport(std::string devicePath, std::uint32_t count);
  ~COSSPTTransport() override;

  std::uint32_t open(std::uint32_t accessMode) override;
  bool needsWait(const COSIoCompletionContext& context, std::uint32_t issueResult) override;
  std::uint32_t issue(COSIoCompletionContext& context) override;
  bool await(COSIoCompletionContext& context, std::uint64_t waitMs) override;
  std::uint32_t mapCompletionStatus(std::uint32_t status) override { return sharedCompletionMapping(status); }

  // Why the disk counts as in use (or not), as the check at open found.
  const std::string& diskUseReason() const { return diskUseReason_; }
  std::size_t freePassThroughContexts() const;

  // Writes an SG_IO answer (or the errno of a failed call) into the work block and
  // decides the request's completion status and transport code.
  static void finish(COSIoCompletionContext& context, const COSSPTIoContext& request, int error);

 private:
  // A request that fails before it reaches the device, recorded as a completed one.
  std::uint32_t failAtOnce(COSIoCompletionContext& context, std::uint32_t status, std::uint32_t code);
  // The answer (or the errno) of the request's command is here: finished and completed.
  void completeNow(COSIoCompletionContext& context, COSSPTIoContext& request, int error);
  // The pass-through context back to its pool.
  void releaseRequestParts(COSIoCompletionContext& context) override;

  std::vector<std::shared_ptr<COSSPTIoContext>> passThroughContexts_;
  std::deque<std::shared_ptr<COSSPTIoContext>> passThroughPool_;  // under the context lock
  std::string diskUseReason_;
};
