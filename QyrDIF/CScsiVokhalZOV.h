// The tester's targets and bridges: drives mounted in the tester, reached through
// the tester communication library, and the tester adapters they hang under.
//
//   CScsiVokhalZOV (type 13)   the tester target's interface: bus predicates, the
//                              Fibre Channel loop id, parallel transfer settings
//   COSScsiVokhalZOV           runs requests through the library by the drive's
//                              device handle: synchronously (execute), or queued
//                              and polled (queueCommand, waitForCompletion)
//   COSScsiVokhalSAS/Parallel/FC   the bus variants; parallel transfer settings
//                              go through the parallel bridge, a Fibre Channel
//                              reset through the Fibre Channel bridge
//   CScsiVokhalZOVBridge (11)  a tester adapter; its SAS, parallel and Fibre
//                              Channel classes carry the tester's adapter handle
//                              and the sibling library's handle of the adapter
//
// Every request passes the base target's checks first (validation, the CDB copy,
// the write-protection allow-list), and open asks whether the machine uses the
// drive, so a drive in use is not safe to write.
//
// A request is sent as a tester request of the layout the loaded library speaks,
// from a context of the target's table: 144 chained into a free list, growing by
// 16 when none is free. The request's buffers reach the library as registered
// views, never as addresses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "QyrDIF/CBridge.h"
#include "QyrDIF/CScsi.h"
#include "QyrDIF/TesterLibrary.h"

namespace QyrDIF {

class CScsiVokhalZOV : public CScsi {
 public:
  // Target type 13, the SCSI command set.
  explicit CScsiVokhalZOV(CDeviceDescriptor& descriptor);
  ~CScsiVokhalZOV() override;

  virtual bool isParallel() { return false; }
  virtual bool isFibreChannel() { return false; }
  virtual bool isSas() { return false; }
  virtual bool setLoopId(std::uint32_t) { return false; }
  // The base: every output 0, answers 0.
  virtual std::uint32_t getTransferParameters(std::uint8_t& first, std::uint8_t& second, std::uint8_t& width,
                                              std::uint8_t& options);
  virtual bool setTransferParameters(std::uint8_t first, std::uint8_t second, std::uint8_t width, std::uint8_t options);
  // The tester library's completion signal, for a caller that waits for whichever
  // of its queued requests ends first: the completions so far, and a wait until
  // that count differs from `seen` (true) or the milliseconds passed. The base has
  // no library: 0, and false at once.
  virtual std::uint64_t completionCount() { return 0; }
  virtual bool waitForCompletionSignal(std::uint64_t, std::uint32_t) { return false; }
};

class CScsiVokhalZOVBridge : public CBridgePopulator {
 public:
  explicit CScsiVokhalZOVBridge(CDeviceDescriptor* descriptor);
  ~CScsiVokhalZOVBridge() override;

  // Takes the port number from the descriptor, as the adapter's targets do when
  // they open: the factory numbers both after discovery made the objects, and the
  // plug-ins find a target's adapter by it.
  std::uint32_t open(std::uint32_t mode) override;

  // "Vokhal ZOV".
  std::uint32_t getName(std::string& out) override;
  // "SCSI Vokhal" and 0 when the base information call succeeds.
  bool getInfo(std::string& name, std::int32_t& bridgeApi, std::uint32_t& transferKind,
               ChannelModeRecord& modes) override;
  virtual bool isParallel() { return false; }
  virtual bool isFibreChannel() { return false; }
  virtual bool isSas() { return false; }
};

// The adapter classes keep the tester's adapter handle and the sibling library's
// handle of the adapter (its ordinal among the ports of its kind).
class COSScsiVokhalSASBridge final : public CScsiVokhalZOVBridge {
 public:
  COSScsiVokhalSASBridge(CDeviceDescriptor* descriptor, std::uint32_t adapterHandle, std::uint32_t siblingHandle);
  ~COSScsiVokhalSASBridge() override;
  bool isSas() override { return true; }
  std::uint32_t adapterHandle() const { return adapterHandle_; }

 private:
  std::uint32_t adapterHandle_;
  std::uint32_t siblingHandle_;
};

class COSScsiVokhalParallelBridge final : public CScsiVokhalZOVBridge {
 public:
  COSScsiVokhalParallelBridge(CDeviceDescriptor* descriptor, std::uint32_t adapterHandle, std::uint32_t siblingHandle);
  ~COSScsiVokhalParallelBridge() override;
  bool isParallel() override { return true; }
  // Operations 26 and 27 of the LSI sibling library; false when it fails or is
  // not loaded.
  virtual bool getTransferParameters(std::uint8_t targetId, std::uint8_t& first, std::uint8_t& second,
                                     std::uint8_t& width, std::uint8_t& options);
  virtual bool setTransferParameters(std::uint8_t targetId, std::uint8_t first, std::uint8_t second,
                                     std::uint8_t width, std::uint8_t options);
  std::uint32_t adapterHandle() const { return adapterHandle_; }

 private:
  std::uint32_t adapterHandle_;
  std::uint32_t siblingHandle_;
};

class COSScsiVokhalFCBridge final : public CScsiVokhalZOVBridge {
 public:
  COSScsiVokhalFCBridge(CDeviceDescriptor* descriptor, std::uint32_t adapterHandle, std::uint32_t siblingHandle);
  ~COSScsiVokhalFCBridge() override;
  bool isFibreChannel() override { return true; }
  // Operation 78 of the LP sibling library; false when it fails or is not loaded.
  virtual bool resetTarget(std::uint8_t loopId);
  std::uint32_t adapterHandle() const { return adapterHandle_; }

 private:
  std::uint32_t adapterHandle_;
  std::uint32_t siblingHandle_;
};

}  // namespace QyrDIF

class COSScsiVokhalZOV : public QyrDIF::CScsiVokhalZOV {
 public:
  // The tester's handle of the drive; the library loaded now serves the target.
  COSScsiVokhalZOV(QyrDIF::CDeviceDescriptor& descriptor, std::uint32_t deviceHandle);
  // Resets the drive once when requests are still out, collects every one of
  // them, then frees the contexts.
  ~COSScsiVokhalZOV() override;

  // The port number from the descriptor, and whether the machine uses the drive;
  // answers 0.
  std::uint32_t open(std::uint32_t mode) override;
  std::uint32_t execute(QyrDIF::ScsiRequest& request) override;
  // id = -1; when the library accepted the request, id = its context and 0. The
  // request (and its buffers) must stay until waitForCompletion finished it.
  std::uint32_t queueCommand(QyrDIF::ScsiRequest& request, std::uint32_t tag, std::uint32_t& requestId) override;
  // done = false; 19 for an id not in use. Without wait a running request answers
  // 0; with wait the call blocks (in short slices on the library's completion
  // signal) until the request ends, resetting the drive once when the device
  // shutdown flag is seen.
  std::uint32_t waitForCompletion(bool wait, std::uint32_t requestId, bool& done) override;
  // Function 18 through the library, waited for; 17 without a known layout.
  std::uint32_t reset() override;
  std::uint64_t completionCount() override;
  bool waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) override;

  std::uint32_t deviceHandle() const { return deviceHandle_; }
  // Contexts in the table, and those in use.
  std::size_t contextCount() const { return contexts_.size(); }
  std::size_t contextsInUse() const;
  // The tag a queued request was given; -1 for an id not in use.
  std::int64_t tagOf(std::uint32_t requestId) const;

  static constexpr std::size_t kInitialContexts = 144;
  static constexpr std::size_t kContextGrowth = 16;

 private:
  struct Context {
    std::uint32_t id = 0;
    bool inUse = false;
    std::uint32_t tag = 0;
    QyrDIF::ScsiRequest* request = nullptr;
    std::array<std::uint8_t, zov::kLargestRequest> testerRequest{};
    std::array<std::uint8_t, zov::kStatusBufferBytes> statusBuffer{};
    std::int64_t nextFree = -1;
    std::uint32_t dataView = 0;
    std::uint32_t statusView = 0;
  };

  // A context for the request with its tester request filled in, or the answer
  // that refused it (nothing was taken then).
  std::uint32_t build(QyrDIF::ScsiRequest& request, std::uint32_t tag, Context*& out);
  // The request's answer from its finished tester request; the context goes back.
  std::uint32_t decode(Context& context);
  void giveBack(Context& context);
  Context* inUse(std::uint32_t id);
  zov::RequestView viewOf(Context& context) const;

  std::shared_ptr<platform::TesterLibrary> library_;
  const zov::Layout* layout_;
  std::uint32_t deviceHandle_;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::int64_t firstFree_ = -1;
};

class COSScsiVokhalSAS final : public COSScsiVokhalZOV {
 public:
  COSScsiVokhalSAS(QyrDIF::CDeviceDescriptor& descriptor, std::uint32_t deviceHandle)
      : COSScsiVokhalZOV(descriptor, deviceHandle) {}
  bool isSas() override { return true; }
};

class COSScsiVokhalParallel final : public COSScsiVokhalZOV {
 public:
  COSScsiVokhalParallel(QyrDIF::CDeviceDescriptor& descriptor, std::uint32_t deviceHandle, std::uint8_t busTargetId)
      : COSScsiVokhalZOV(descriptor, deviceHandle), busTargetId_(busTargetId) {}
  bool isParallel() override { return true; }
  // Through the parent parallel bridge: every output 0 first; 19 (get) or false
  // (set) without such a parent or when its library call fails.
  std::uint32_t getTransferParameters(std::uint8_t& first, std::uint8_t& second, std::uint8_t& width,
                                      std::uint8_t& options) override;
  bool setTransferParameters(std::uint8_t first, std::uint8_t second, std::uint8_t width,
                             std::uint8_t options) override;

 private:
  std::uint8_t busTargetId_;
};

class COSScsiVokhalFC final : public COSScsiVokhalZOV {
 public:
  static constexpr std::uint32_t kDefaultLoopId = 247;

  COSScsiVokhalFC(QyrDIF::CDeviceDescriptor& descriptor, std::uint32_t deviceHandle)
      : COSScsiVokhalZOV(descriptor, deviceHandle) {}
  bool isFibreChannel() override { return true; }
  bool setLoopId(std::uint32_t id) override {
    loopId_ = id;
    return true;
  }
  std::uint32_t loopId() const { return loopId_; }
  // The parent Fibre Channel bridge's target reset by loop id: 0 when it
  // succeeded, 19 otherwise (also without such a parent).
  std::uint32_t reset() override;

 private:
  std::uint32_t loopId_ = kDefaultLoopId;
};
