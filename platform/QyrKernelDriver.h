// The maker's kernel driver "qyrkernel", which runs the native host adapters: one
// device per adapter, opened by the adapter's device path, and one control code,
// 0x80212000, whose input and output are the same 392-byte driver I/O block. The
// driver reads the request from the block, moves the data through the request's
// buffers and writes its answers into the block in place: `driverStatus`, the
// result words or returned registers in `resultData`, `bytesTransferred` and the
// two time stamps. The control answers pending; the request completes on the I/O
// pool (the transport's side, QyrDIF/COSTransport.h).
//
// This header is the driver's contract as both sides use it: the request kinds,
// the function codes of each kind and the driver statuses. The simulated driver
// (sim/SimQyrKernel.h) implements it for the lab's native adapters.
#pragma once

#include <cstdint>
#include <span>

#include "platform/DriverIoBlock.h"

namespace qyrkernel {

// Adapter functions (request kind 0, `function`; the parameter in `subFunction`).
inline constexpr std::uint32_t kAdapterQuery = 0;         // result word: the number of channels
inline constexpr std::uint32_t kAdapterOpenChannel = 1;   // parameter: channel number; result word: handle
inline constexpr std::uint32_t kAdapterCloseChannel = 2;  // parameter: channel handle
inline constexpr std::uint32_t kAdapterName = 3;          // 20 bytes
inline constexpr std::uint32_t kAdapterBridgeApi = 4;     // result word
inline constexpr std::uint32_t kAdapterPriority = 5;      // result word: major in bits 19:16, minor in 15:0
inline constexpr std::uint32_t kAdapterInfo = 6;          // name, bridge API, transfer kind, mode record

// Where adapter function 6 answers in `resultData`.
inline constexpr std::size_t kInfoNameBytes = 20;
inline constexpr std::size_t kInfoBridgeApiOffset = 20;
inline constexpr std::size_t kInfoTransferKindOffset = 24;
inline constexpr std::size_t kInfoModesOffset = 28;  // four words: PIO, multiword DMA, Ultra DMA, SATA speed
inline constexpr std::uint32_t kTransferParallel = 0;
inline constexpr std::uint32_t kTransferSata = 1;
inline constexpr std::uint32_t kSataSpeed150 = 0;
inline constexpr std::uint32_t kSataSpeed300 = 1;
// The mode words of a mode the channel does not have.
inline constexpr std::uint32_t kNoMwdmaMode = 3;
inline constexpr std::uint32_t kNoUdmaMode = 7;

// Channel function groups (request kind 1, `function`).
inline constexpr std::uint32_t kChannelGroupCommon = 0;
inline constexpr std::uint32_t kChannelGroupAta = 1;
inline constexpr std::uint32_t kChannelGroupScsiReset = 2;  // `subFunction` the channel handle, `option` 0 soft, 1 hard

// Common channel functions (group 0, `subFunction`; the channel handle in `option`).
inline constexpr std::uint32_t kChannelQuery = 0;        // result word: the number of device addresses
inline constexpr std::uint32_t kChannelOpenDevice = 1;   // address in `command` bytes 0-3; result words: handle, flags
inline constexpr std::uint32_t kChannelCloseDevice = 2;  // the device handle in `option`
inline constexpr std::uint32_t kChannelQueueDepth = 7;   // result word

// The device flags open-device answers in its second result word.
inline constexpr std::uint32_t kDeviceInUse = 1;  // the system uses the disk: not safe to write

// ATA channel functions (group 1, `subFunction`; the parameter in `option`, the
// channel handle in `driverHandle`).
inline constexpr std::uint32_t kAtaChannelHighestMode = 0;  // option: 1 PIO, 2 multiword DMA, 3 Ultra DMA
inline constexpr std::uint32_t kAtaChannelUdmaSetting = 1;  // option 3
inline constexpr std::uint32_t kAtaChannelSoftReset = 3;    // reset times in `option` and `command` 0-7
inline constexpr std::uint32_t kAtaChannelHardReset = 4;

// Device functions (request kind 2, in `option`; the device handle in `driverHandle`).
inline constexpr std::uint32_t kDeviceTaskFile = 0;
inline constexpr std::uint32_t kDeviceQueryMode = 1;  // kind in `command` 0-3, value 4-7
inline constexpr std::uint32_t kDeviceSetMode = 2;
inline constexpr std::uint32_t kDeviceBist = 4;       // pattern in `command` 0, BIST function in 1
inline constexpr std::uint32_t kDevicePresence = 5;   // presence in `resultData` byte 0

// Transfer-mode kinds of the mode functions.
inline constexpr std::uint32_t kModePio = 1;
inline constexpr std::uint32_t kModeMwdma = 2;
inline constexpr std::uint32_t kModeUdma = 3;

// The ATA protocol of the queued (first-party DMA) commands.
inline constexpr std::uint32_t kProtocolFpdmaQueued = 9;

// Driver statuses (`driverStatus`).
inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusNotGood = 1;  // SCSI: a status other than GOOD came back
inline constexpr std::uint32_t kStatusAborted = 2;
inline constexpr std::uint32_t kStatusCancelled = 3;       // the device or channel was closed first
inline constexpr std::uint32_t kStatusTimedOut = 4;        // no answer within the block's time-out
inline constexpr std::uint32_t kStatusBadBlockSize = 6;     // the request's parameter block has the wrong size
inline constexpr std::uint32_t kStatusHotPlug = 8;          // the device went or came during the request
inline constexpr std::uint32_t kStatusDeliveryFailure = 19;  // the request could not be delivered at all
inline constexpr std::uint32_t kStatusSglTooLong = 20;      // the data need more segments than the adapter takes
inline constexpr std::uint32_t kStatusBadChannelNumber = 23;
inline constexpr std::uint32_t kStatusBadChannelHandle = 24;
inline constexpr std::uint32_t kStatusNotSupported = 25;   // the channel cannot tell, or has no such function
inline constexpr std::uint32_t kStatusNoDevice = 26;
inline constexpr std::uint32_t kStatusBadDeviceHandle = 27;
inline constexpr std::uint32_t kStatusDeviceNotPresent = 31;  // the controller reports no device at the target
inline constexpr std::uint32_t kStatusInvalidProtocol = 39;
inline constexpr std::uint32_t kStatusRequestRefused = 40;  // lengths, directions or fields the driver refuses
inline constexpr std::uint32_t kStatusModeRefused = 43;     // a transfer mode beyond what drive and channel allow

}  // namespace qyrkernel

namespace platform {

// One native adapter's driver device.
class QyrKernelDriver {
 public:
  virtual ~QyrKernelDriver() = default;
  // The control 0x80212000 on one block: the request is read from it and its
  // answers written into it; data in (`dataIn`) and out (`dataOut`) are the
  // request's buffers, never moved past the block's lengths or the views. Answers
  // the completion status: 0 completed (the driver status tells how), or
  // kStatusIoBlockVersionMismatch for a block version the driver does not speak.
  virtual std::uint32_t control(DriverIoBlock& block, std::span<std::uint8_t> dataIn,
                                std::span<const std::uint8_t> dataOut) = 0;
};

}  // namespace platform
