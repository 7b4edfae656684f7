// The abstract drive of the RWInt library: one virtual operation per drive command,
// in the fixed slot order of RwOperations.h, each taking the command record and its
// argument record and answering one RW status code. An operation a class does not
// implement answers RW_STATUS_COMMAND_NOT_SUPPORTED and leaves the drive and the
// command alone.
//
// CRwDevice is the virtual base of every RWInt device class: the carriers CRwScsi
// and CRwAta, and the firmware-family encoders over them, share one CRwDevice part.
// Up to 16 sessions share one device; the use count changes under its own mutex,
// and every hand-over of a command to the target holds the command mutex, so the
// sessions never interleave commands.
//
// The device keeps its target as a weak reference and locks it for each command: a
// target whose tree was rebuilt, or whose session went, answers
// RW_STATUS_DEVICE_NO_PRESENT and nothing is sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "QyrDIF/CDevice.h"
#include "RWInt/RwArguments.h"
#include "RWInt/RwCommand.h"
#include "RWInt/RwOperations.h"
#include "RWInt/RwStatusTable.h"

class CRwDevice {
 public:
  static constexpr std::uint8_t kMaxUsers = 16;

  // Use count 1 (the creator is the first user); the block size is the target's,
  // 512 when it reports 0 or is already gone.
  explicit CRwDevice(QyrDIF::TargetRef target);
  CRwDevice(const CRwDevice&) = delete;
  CRwDevice& operator=(const CRwDevice&) = delete;

  // 1 when the device reaches the drive through SCSI commands.
  virtual std::uint8_t IsScsiDevice() const = 0;
  virtual ~CRwDevice();

#define ZKV_RW_DECLARE_OPERATION(name, Args) virtual std::uint8_t name(RwCommand& command, const Args& args);
  ZKV_RW_OPERATIONS(ZKV_RW_DECLARE_OPERATION)
#undef ZKV_RW_DECLARE_OPERATION

  // One more user: the new count, or 0 (count unchanged) at the maximum.
  std::uint8_t acquire();
  // One user less: the new count, or 0 when it already was 0. The holder that
  // sees 0 deletes the device.
  std::uint8_t release();
  std::uint8_t useCount() const;
  std::uint32_t blockSize() const { return blockSize_; }
  // False once the target went (its tree was rebuilt or its session ended).
  bool targetPresent() const { return !target_.expired(); }

  // Byte 0 of the trace and a length of 1, when the trace has room; the length.
  static std::uint32_t setTraceProtocol(std::uint8_t protocol, RwCommand& command) {
    if (command.traceBuffer != nullptr && command.traceBufferSize > 0) {
      command.traceBuffer[0] = protocol;
      command.traceLength = 1;
    }
    return command.traceLength;
  }
  // One chunk {uint32 length (LE), bytes} when it fits below the trace's end; the length.
  static std::uint32_t appendTrace(RwCommand& command, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = std::uint64_t{command.traceLength} + 4 + bytes.size();
    if (command.traceBuffer == nullptr || end >= command.traceBufferSize) return command.traceLength;
    std::uint8_t* at = command.traceBuffer + command.traceLength;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), at + 4);
    command.traceLength = static_cast<std::uint32_t>(end);
    return command.traceLength;
  }

 protected:
  // The length field (bytes 4-7, LE) of the packet header at the start of the data
  // buffer, when the buffer holds it.
  static bool packetHeaderLength(const RwCommand& command, std::uint32_t& length);
  // The first (length + 8) bytes of the packet in the data buffer, at most 64 and
  // never more than the buffer holds: what the trace records of a packet.
  static std::span<const std::uint8_t> tracedPacket(const RwCommand& command, std::uint32_t length);

  // The target for one command; null once it is gone.
  std::shared_ptr<QyrDIF::CTarget> lockTarget() const { return target_.lock(); }
  // Held around each hand-over of a command to the target (and across both
  // transfers of a packet exchange); a holder may take it again.
  std::recursive_mutex& commandMutex() { return commandMutex_; }

 private:
  const std::uint8_t maxUsers_ = kMaxUsers;
  std::uint8_t useCount_ = 1;
  const QyrDIF::TargetRef target_;
  std::recursive_mutex commandMutex_;
  mutable std::mutex useCountMutex_;
  std::uint32_t blockSize_ = 512;
};
