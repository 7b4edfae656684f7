// The tester's communication library and its two sibling adapter libraries, as
// the device framework calls them, in place of loading the maker's libraries from
// the system's search path. Nothing is loaded from a path: the lab installs the
// modules it simulates, and with none installed no tester library is found.
//
// The communication library has the eleven ZOV entry points the framework relies
// on, plus what a library reached through a handle table needs here: views the
// request's address words name, a completion signal a waiter can block on in
// place of spinning, and the in-use answer of a drive. It completes requests on
// its own: ZOVGetCompletion reports a request done and fills in its status, count,
// CDB and sense fields and its data-in bytes, on the caller's thread.
//
// Every call may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/DiskUse.h"
#include "platform/TesterBuffers.h"

namespace platform {

// Answers of ZOVExecuteIOCmd. 0 and kZovAccepted: the request runs and completes
// later; any other: it was not accepted and its status fields are final.
inline constexpr std::uint32_t kZovAccepted = 1;
inline constexpr std::uint32_t kZovNotInitialised = 0x80000001u;
inline constexpr std::uint32_t kZovInvalidRequest = 0x80000003u;
inline constexpr std::uint32_t kZovInvalidHandle = 0x80000005u;
inline constexpr std::uint32_t kZovDeviceNotPresent = 0x80000008u;

// The product version of the library's file, a.b.c.d.
struct TesterFileVersion {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

class TesterLibrary : public TesterBufferLibrary {
 public:
  // The version resource of the library's file.
  virtual TesterFileVersion productVersion() const = 0;

  // 1 when the library is ready.
  virtual std::uint32_t ZOVInitLibrary() = 0;
  // Called once before the library is let go; requests still running end.
  virtual void ZOVTermLibrary() = 0;
  // The adapter and device lists. With an empty buffer only `size` is set, to the
  // bytes the list needs; otherwise `size` gives the buffer's bytes and is set to
  // the bytes written. 1 on success.
  virtual std::uint32_t ZOVHaEnum(std::span<std::uint8_t> buffer, std::uint32_t& size) = 0;
  virtual std::uint32_t ZOVEnumerate(std::span<std::uint8_t> buffer, std::uint32_t& size) = 0;
  // Rescans an adapter's bus; 1 on success.
  virtual std::uint32_t ZOVRefresh(std::uint32_t adapterHandle) = 0;
  // Sends a request (a layout of the library's version) to the device of a handle
  // from the device list. The request's bytes are the request's identity until
  // ZOVGetCompletion reported it done.
  virtual std::uint32_t ZOVExecuteIOCmd(std::uint32_t deviceHandle, std::span<std::uint8_t> request) = 0;
  // Non-zero when the request has completed; with wait 1 the call returns only then.
  virtual std::uint32_t ZOVGetCompletion(std::span<std::uint8_t> request, std::uint32_t wait) = 0;
  virtual std::uint32_t ZOVBufferGet(std::uint32_t size, std::uintptr_t& address) = 0;
  virtual std::uint32_t ZOVBufferGetStats(TesterBufferStats& stats) = 0;
  virtual void ZOVBufferRelease(std::uintptr_t address) = 0;
  virtual void ZOVBufferReleaseAll() = 0;

  // A view the request's address words may name: its handle (never 0), or 0 when
  // no more can be registered. After unregisterView returns the library no longer
  // touches the view.
  virtual std::uint32_t registerView(std::span<std::uint8_t> view) = 0;
  virtual void unregisterView(std::uint32_t handle) = 0;

  // Completions reported so far; a waiter reads it before it polls.
  virtual std::uint64_t completionCount() const = 0;
  // Blocks until the count differs from `seen` or the milliseconds (real time)
  // passed; true when it differs.
  virtual bool waitForCompletionSignal(std::uint64_t seen, std::uint32_t milliseconds) = 0;

  // Whether the machine uses the drive of a device handle (any doubt: in use).
  virtual DiskUse deviceUse(std::uint32_t deviceHandle) const = 0;

  // The pool of I/O buffers reaches the buffer calls through these.
  std::uint32_t getStats(TesterBufferStats& stats) final { return ZOVBufferGetStats(stats); }
  std::uint32_t getBuffer(std::uint32_t size, std::uintptr_t& address) final { return ZOVBufferGet(size, address); }
  void releaseBuffer(std::uintptr_t address) final { ZOVBufferRelease(address); }
};

// BexilLP.DLL (Fibre Channel target resets) and BexilLSI.DLL (parallel-SCSI
// transfer settings).
enum class TesterSibling { Lp, Lsi };

class TesterSiblingLibrary {
 public:
  virtual ~TesterSiblingLibrary() = default;
  // Non-zero on success; the request is read back after the call.
  virtual std::uint32_t BexilExec(std::span<std::uint8_t> request) = 0;
};

// What the system's loader would find of the tester's libraries.
class TesterModules {
 public:
  virtual ~TesterModules() = default;
  // The communication library; null when it is not installed.
  virtual std::shared_ptr<TesterLibrary> loadTesterLibrary() = 0;
  // A sibling library with its BexilExec; null when the library or the export is
  // missing.
  virtual std::shared_ptr<TesterSiblingLibrary> loadSibling(TesterSibling which) = 0;
};

// Null: no tester libraries on this machine.
void installTesterModules(std::shared_ptr<TesterModules> modules);
std::shared_ptr<TesterModules> installedTesterModules();

}  // namespace platform
