// The USB test fixture's vendor driver, as the USB device access library calls it:
// the fixture's devices are listed by path and opened one at a time, and every
// request to an open device is an asynchronous call by one of the driver's control
// codes with one buffer that carries the input and receives the answer, as a
// device I/O control call with the same buffer on both sides. Each request has an
// event of its own on the I/O clock: the caller begins it, waits for the event (up
// to a time-out), may abort the pipe, and reads the outcome once the event is set.
//
//   code      request                          buffer
//   0x220000  driver version                   4 bytes out (LE)
//   0x220004  USB stack version                4 bytes out (LE)
//   0x220008  current alternate setting        1 byte out
//   0x220010  device address                   1 byte out
//   0x220020  control transfer on endpoint 0   transfer header and data
//   0x220024  bulk, interrupt or isochronous   transfer header, packet table, data
//   0x22002C  reset (clear the halt of) a pipe endpoint address, 1 byte in
//   0x22003C  the device's path on its bus     256-byte text out
//   0x220040  the device's product name        256-byte text out
//   0x220044  abort a pipe                     endpoint address, 1 byte in
//
// The libusb back end (LibUsbFixtureDriver.h) drives real devices; the simulated
// lab installs its fixture.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/IoClock.h"
#include "platform/UsbTransferHeader.h"

namespace platform {

inline constexpr std::uint32_t kUsbDriverVersion = 0x220000;
inline constexpr std::uint32_t kUsbStackVersion = 0x220004;
inline constexpr std::uint32_t kUsbAlternateSetting = 0x220008;
inline constexpr std::uint32_t kUsbDeviceAddress = 0x220010;
inline constexpr std::uint32_t kUsbControlTransfer = 0x220020;
inline constexpr std::uint32_t kUsbDataTransfer = 0x220024;
inline constexpr std::uint32_t kUsbResetPipe = 0x22002C;
inline constexpr std::uint32_t kUsbDevicePath = 0x22003C;
inline constexpr std::uint32_t kUsbProductName = 0x220040;
inline constexpr std::uint32_t kUsbAbortPipe = 0x220044;

inline constexpr std::size_t kUsbNameBytes = 256;

// What begin answers for a request that runs on; its event is set when it ends.
inline constexpr std::uint32_t kUsbIoPending = 997;

// One request: its control code, its buffer and, once its event is set, its
// outcome. The driver holds it until it completes, so a caller that gave up on
// it may drop it at any time.
class UsbIoRequest {
 public:
  UsbIoRequest(std::uint32_t code, std::vector<std::uint8_t> buffer) : code_(code), buffer_(std::move(buffer)) {}
  UsbIoRequest(const UsbIoRequest&) = delete;
  UsbIoRequest& operator=(const UsbIoRequest&) = delete;

  std::uint32_t code() const { return code_; }
  // The caller's input; the driver writes its answer here until it completes the
  // request. The caller reads it only after the event is set.
  std::span<std::uint8_t> buffer() { return buffer_; }
  ClockEvent& event() { return event_; }
  bool completed() const { return event_.isSet(); }

  // The outcome, read after the event is set: 0 or the errno of the failure, and
  // how many bytes of the buffer hold the answer.
  std::uint32_t error() const;
  std::uint32_t bytesReturned() const;

  // The driver's side: records the outcome and sets the event. Once only.
  void complete(std::uint32_t error, std::uint32_t bytesReturned);

 private:
  const std::uint32_t code_;
  std::vector<std::uint8_t> buffer_;
  mutable std::mutex mutex_;
  std::uint32_t error_ = 0;
  std::uint32_t bytesReturned_ = 0;
  ClockEvent event_;
};

class UsbFixtureDevice {
 public:
  virtual ~UsbFixtureDevice() = default;
  // Issues a request: 0 when it completed at once, kUsbIoPending when it runs on,
  // or the errno of a request that was refused (it is then complete with that
  // error). Requests of a device that vanished fail with ENODEV.
  virtual std::uint32_t begin(const std::shared_ptr<UsbIoRequest>& request) = 0;
};

struct OpenedUsbFixtureDevice {
  std::shared_ptr<UsbFixtureDevice> device;  // null when the open failed
  int error = 0;                              // the errno then
};

class UsbFixtureDriver {
 public:
  virtual ~UsbFixtureDriver() = default;
  // The paths of the fixture's devices present now, in a stable order.
  virtual std::vector<std::string> devicePaths() = 0;
  // Opens one of them for requests; closing is dropping the device.
  virtual OpenedUsbFixtureDevice open(const std::string& path) = 0;
};

// The drivers' devices one after another, in the order given (null entries are
// left out); a path opens on the driver that listed it.
std::shared_ptr<UsbFixtureDriver> combineUsbFixtureDrivers(std::vector<std::shared_ptr<UsbFixtureDriver>> drivers);

// Null: no fixture driver on this machine (no device is ever found).
void installUsbFixtureDriver(std::shared_ptr<UsbFixtureDriver> driver);
std::shared_ptr<UsbFixtureDriver> installedUsbFixtureDriver();

}  // namespace platform
