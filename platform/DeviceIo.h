// Open device handles, in place of Windows file handles on devices: a kernel node
// (/dev/sgN, /dev/sdX) opened with open(2), or a device of a provider that owns
// its paths (the simulated lab owns "sim:..."). A handle answers what it can:
//
//   SG_IO and SG_GET_SCSI_ID      the SCSI pass-through (disks, the lab's disks)
//   the kernel-driver control     the maker's kernel driver (native adapters)
//   the raw-CDB driver's control  the raw-CDB driver (the lab's raw-CDB drives)
//   disk use and bus type         the disk-in-use check of the disk utility
//
// What a handle cannot do it refuses the way the system would (ENOTTY, an invalid
// function), so every caller has one path for real and simulated devices.
//
// SCSI commands also go through the sg driver's asynchronous interface, on the
// calling thread: the header is written to the node, the caller waits for the
// answer with its time-out and reads it back. A command whose wait gave up stays in
// flight with its header and buffers until its answer is read back, and then goes
// to its late answer. A simulated drive answers in the call itself; a handle that
// has only SG_IO runs it on the I/O pool.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/DiskUse.h"
#include "platform/DriverIoBlock.h"
#include "platform/IoClock.h"
#include "platform/RawCdbBlock.h"

namespace platform {

// System error and status codes the device calls answer.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorWaitTimeout = 258;
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr std::uint32_t kErrorIoDevice = 1117;
inline constexpr std::uint32_t kStatusInvalidDeviceRequest = 0xC0000010;
inline constexpr std::uint32_t kStatusIoBlockVersionMismatch = 0xE0070008;

// The kernel driver's one control code: a whole driver I/O block in and out.
inline constexpr std::uint32_t kKernelDriverIoControl = 0x80212000;

// Linux SCSI host and driver status codes an SG_IO answer carries.
inline constexpr std::uint16_t kDidOk = 0x00;
inline constexpr std::uint16_t kDidNoConnect = 0x01;
inline constexpr std::uint16_t kDidBusBusy = 0x02;
inline constexpr std::uint16_t kDidTimeOut = 0x03;
inline constexpr std::uint16_t kDidBadTarget = 0x04;
inline constexpr std::uint16_t kDidAbort = 0x05;
inline constexpr std::uint16_t kDidError = 0x07;
inline constexpr std::uint16_t kDidReset = 0x08;
inline constexpr std::uint16_t kDriverOk = 0x00;
inline constexpr std::uint16_t kDriverError = 0x04;
inline constexpr std::uint16_t kDriverTimeout = 0x06;
inline constexpr std::uint16_t kDriverSense = 0x08;

// One SCSI command on the asynchronous interface. Its header (and the CDB, sense
// area and data the header names) belong to the command while it is in flight.
class SgCommand {
 public:
  SgCommand() = default;
  virtual ~SgCommand() = default;
  SgCommand(const SgCommand&) = delete;
  SgCommand& operator=(const SgCommand&) = delete;

  sg_io_hdr header{};

  // The answer of a command whose wait gave up, once it is back (on whatever thread
  // read it back): 0, or the errno of a command that failed.
  virtual void lateAnswer(int error) { static_cast<void>(error); }

  // For the handles: the answer is back (0 or an errno). Wakes the waiter, or, when
  // the wait gave up, hands the answer to lateAnswer (and answers true).
  bool deliver(int error);
  // True when the answer is back; its errno in `error`.
  bool answered(int& error) const;
  // The waiter gives up: false when the answer came first.
  bool abandon();
  // Before the command starts again.
  void restart();
  ClockEvent& arrival() { return arrival_; }

 private:
  mutable std::mutex mutex_;
  ClockEvent arrival_;
  bool done_ = false;
  bool abandoned_ = false;
  int error_ = 0;
};

// How a handle took a command.
enum class SgStart : std::uint8_t {
  Answered,  // it ran in the call: the header holds the answer
  Started,   // in flight: sgWait takes the answer back
  Failed,    // refused at once, with the errno
  Blocking,  // the handle has only SG_IO, which may block (startSgCommand runs it on the I/O pool)
};

class IoHandle : public DiskHandle {
 public:
  ~IoHandle() override = default;

  // One SCSI command, filling the header's answers as the kernel does: 0, or the
  // errno of a call that failed (the header's answers are then not set).
  virtual int sgIo(sg_io_hdr& header);

  // The asynchronous interface (see startSgCommand, which callers use): starts the
  // command; a handle without one answers Blocking.
  virtual SgStart sgStart(const std::shared_ptr<SgCommand>& command, int& error);
  // Waits until the started command's answer is back (true, its errno in `error`),
  // the deadline passes on the I/O clock or the clock's waits end.
  virtual bool sgWait(SgCommand& command, std::uint64_t deadline, int& error);
  // The started command's wait gave up: its answer goes to lateAnswer when it is
  // read back. False when the answer came first (sgWait then answers at once).
  virtual bool sgAbandon(SgCommand& command);
  // The device's SCSI address: 0 or an errno.
  virtual int scsiId(sg_scsi_id& id);

  // One kernel-driver request: the driver reads the block, moves the data through
  // the views and writes its answers into the block in place. Answers the
  // completion status (0 completed).
  virtual std::uint32_t kernelDriverControl(std::uint32_t code, DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                                            std::span<const std::uint8_t> dataOut);

  // One raw-CDB driver call, synchronous: the block in and out, the data (in or
  // out by the block's request flags) through the view. 0 or a system error code.
  virtual std::uint32_t rawCdbControl(std::uint32_t code, RawCdbBlock& block, std::span<std::uint8_t> data);

  // Without anything better to tell, a device counts as in use.
  DiskUse diskUse() const override { return {true, "not a disk the system can check"}; }
  std::uint32_t busType() const override { return kBusOther; }
};

// Starts the command on the handle on its asynchronous interface; a handle that has
// only SG_IO runs it on the I/O pool, and the command counts as started.
SgStart startSgCommand(const std::shared_ptr<IoHandle>& handle, const std::shared_ptr<SgCommand>& command,
                       int& error);

struct OpenedDevice {
  std::shared_ptr<IoHandle> handle;  // null when the open failed
  int error = 0;                     // the errno then
};

// Opens the devices whose paths it owns.
class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  virtual bool owns(const std::string& path) const = 0;
  // Read and write access; `exclusive` refuses (EBUSY) while the device is open
  // elsewhere, and keeps others out.
  virtual OpenedDevice open(const std::string& path, bool exclusive) = 0;
};

// Installs a provider under a name, replacing the one of that name (null removes it).
void installDeviceProvider(const std::string& name, std::shared_ptr<DeviceProvider> provider);

// Opens a device by its path: through the provider that owns the path, else as a
// kernel device node (O_RDWR | O_NONBLOCK | O_CLOEXEC, plus O_EXCL when exclusive;
// a path that is not a character or block device answers ENODEV).
OpenedDevice openDevice(const std::string& path, bool exclusive);

// Installs a provider for its lifetime (tests).
class ScopedDeviceProvider {
 public:
  ScopedDeviceProvider(std::string name, std::shared_ptr<DeviceProvider> provider);
  ~ScopedDeviceProvider();
  ScopedDeviceProvider(const ScopedDeviceProvider&) = delete;
  ScopedDeviceProvider& operator=(const ScopedDeviceProvider&) = delete;

 private:
  std::string name_;
};

}  // namespace platform
