// The lab's tester: its communication library and the two sibling adapter
// libraries, behind the platform's tester interface. The library is made once, at
// the first load, from the lab's tester section; its drives are the lab's
// SimScsiDisks of the tester adapters.
//
//   adapters   one per tester adapter in file order: handle 0x100 + n, type 8
//              (parallel), 16 (SAS) or 24 (Fibre Channel), the index of its SCSI
//              port, its path id
//   devices    every drive of those adapters in file order: handle 0x1000 + n, the
//              tester's name for it (32 bytes), path id (the drive's channel),
//              target id, LUN, its adapter's handle
//   requests   of the layout the library's version speaks (4.1.0.0: A, any other:
//              B); each reaches its drive on the I/O pool as it is handed over
//              and completes when it is due on the I/O clock: `latency_ms` after
//              the hand-over, plus a slow answer's seconds; a poll sees only the
//              completions already due, and one drive's come in due-time order,
//              ties in hand-over order. A request also ends at its time-out
//              (completion status 9) on the tester's timer thread. A drive's
//              "no_answer" fault leaves its request running until then; a
//              "tester_status" fault "at" submit refuses it as it is handed over
//              (the completion status at once, nothing reaches the drive). A reset
//              of a target completes every request of that target with the drive's
//              `reset_status`; the library's end every request with 2. An absent
//              drive's request is refused (0x80000008). The status record holds the
//              completion status, the bytes moved, the sense bytes and the
//              milliseconds the request took.
//   buffers    the lab's physical buffers, at their offsets in one arena
//
// Completion statuses the simulation gives: 1 done (the SCSI status holds what the
// drive answered), 4 a CHECK CONDITION from the drive (its sense copied), 2 the
// library's end, `reset_status` a target reset, 3 a request the library cannot
// run, 7 an unknown handle, 8 an absent drive, 9 time-out, 20 the data phase
// failed; a "tester_status" fault sets its value instead. The parallel tester's
// transfer parameters of a target are its first drive's `ppr` there until set.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/TesterLibrary.h"
#include "platform/TesterRequest.h"
#include "sim/LabModel.h"
#include "sim/SimDevices.h"

namespace sim {

class SimTesterLibrary final : public platform::TesterLibrary {
 public:
  SimTesterLibrary(std::shared_ptr<const LabModel> lab, std::shared_ptr<SimDevices> devices);
  ~SimTesterLibrary() override;
  SimTesterLibrary(const SimTesterLibrary&) = delete;
  SimTesterLibrary& operator=(const SimTesterLibrary&) = delete;

  platform::TesterFileVersion productVersion() const override;
  std::uint32_t ZOVInitLibrary() override;
  void ZOVTermLibrary() override;
  std::uint32_t ZOVHaEnum(std::span<std::uint8_t> buffer, std::uint32_t& size) override;
  std::uint32_t ZOVEnumerate(std::span<std::uint8_t> buffer, std::uint32_t& size) override;
  std::uint32_t ZOVRefresh(std::uint32_t adapterHandle) override;
  std::uint32_t ZOVExecuteIOCmd(std::uint32_t deviceHandle, std::span<std::uint8_t> request) override;
  std::uint32_t ZOVGetCompletion(std::span<std::uint8_t> request, std::uint32_t wait) override;
  std::uint32_t ZOVBufferGet(std::uint32_t size, std::uintptr_t& address) override;
  std::uint32_t ZOVBufferGetStats(platform::TesterBufferStats& stats) override;
  void ZOVBufferRelease(std::uintptr_t address) override;
  void ZOVBufferReleaseAll() override;
  std::uint32_t registerView(std::span<std::uint8_t> view) override;
  void unregisterView(std::uint32_t handle) override;
  std::uint64_t completionCount() const override;
  bool waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) override;
  platform::DiskUse deviceUse(std::uint32_t deviceHandle) const override;

  // BexilExec of a sibling library.
  std::uint32_t siblingExec(platform::TesterSibling which, std::span<std::uint8_t> request);

  // What tests look at.
  std::uint32_t refreshCount() const;
  // Requests sent and not yet collected.
  std::size_t outstandingRequests() const;
  // The arena's first byte (buffer addresses are it plus their offsets); 0 before
  // the buffers were first asked for.
  std::uintptr_t arenaAddress() const;
  // Every BexilExec request the siblings received, as sent.
  std::vector<std::vector<std::uint8_t>> siblingRequests(platform::TesterSibling which) const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The tester's libraries as the lab installs them: the communication library made
// at its first load and kept, the siblings the lab says are there.
class SimTesterModules final : public platform::TesterModules {
 public:
  SimTesterModules(std::shared_ptr<const LabModel> lab, std::shared_ptr<SimDevices> devices);
  std::shared_ptr<platform::TesterLibrary> loadTesterLibrary() override;
  std::shared_ptr<platform::TesterSiblingLibrary> loadSibling(platform::TesterSibling which) override;

  // The library made so far; null before the first load.
  std::shared_ptr<SimTesterLibrary> library() const;

 private:
  std::shared_ptr<SimTesterLibrary> libraryLocked();

  std::shared_ptr<const LabModel> lab_;
  std::shared_ptr<SimDevices> devices_;
  mutable std::mutex mutex_;
  std::shared_ptr<SimTesterLibrary> library_;
};

}  // namespace sim
