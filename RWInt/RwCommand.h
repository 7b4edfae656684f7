// The record of one RWInt drive command: the caller creates it zero-filled for
// each call and fills the request fields; the device fills the result fields.
//
// Beside the caller's claims (dataBufferSize, statusBufferSize) the record carries
// the real capacity of each buffer. Every view the device hands to a target is
// that long, so a target refuses a claim beyond it before anything is sent, and
// the device itself never reads or writes past it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

// Protocols of the trace (byte 0 of the trace buffer).
enum : std::uint8_t {
  RW_TRACE_NONE = 0,
  RW_TRACE_ATA_TASK_FILE = 1,
  RW_TRACE_SCSI_CDB = 2,
  RW_TRACE_PACKET_OVER_ATA = 3,
  RW_TRACE_PACKET_OVER_SCSI = 4,
};

struct RwCommand {
  std::uint8_t* dataBuffer = nullptr;
  std::uint32_t transferLength = 0;  // bytes to move; a device may change it
  std::uint32_t dataBufferSize = 0;  // the caller's claim of the bytes at dataBuffer
  std::uint8_t* statusBuffer = nullptr;
  std::uint32_t statusLength = 0;      // bytes of status asked for
  std::uint32_t statusBufferSize = 0;  // the caller's claim of the bytes at statusBuffer
  std::uint8_t* traceBuffer = nullptr;
  std::uint32_t traceBufferSize = 0;
  std::uint32_t timeout = 0;  // seconds; 0: the target's default
  std::uint32_t bytesIn = 0;
  std::uint32_t bytesOut = 0;
  std::uint32_t responsePacketLength = 0;
  std::uint32_t requestPacketLength = 0;
  std::uint32_t requestOverhead = 0;
  std::uint32_t responseOverhead = 0;
  std::uint8_t packetFlags = 0;
  double commandTime = 0;              // microseconds in the target's execute operations
  std::array<std::uint8_t, 16> cdb{};  // the last CDB or task file handed to the target
  std::uint8_t traceEnabled = 0;
  std::uint32_t traceLength = 0;
  // The real sizes of the two buffers.
  std::uint32_t dataBufferCapacity = 0;
  std::uint32_t statusBufferCapacity = 0;

  // The buffers as views of their real size (empty without a buffer).
  std::span<std::uint8_t> data() const {
    return dataBuffer != nullptr ? std::span<std::uint8_t>(dataBuffer, dataBufferCapacity) : std::span<std::uint8_t>();
  }
  std::span<std::uint8_t> status() const {
    return statusBuffer != nullptr ? std::span<std::uint8_t>(statusBuffer, statusBufferCapacity)
                                   : std::span<std::uint8_t>();
  }
  // The status bytes the device may clear or fill: the claim, within the buffer.
  std::span<std::uint8_t> claimedStatus() const {
    const std::span<std::uint8_t> all = status();
    return all.first(std::min<std::size_t>(statusBufferSize, all.size()));
  }

  // A whole buffer as the data (every length its size) or as the status.
  void setData(std::span<std::uint8_t> buffer) {
    dataBuffer = buffer.empty() ? nullptr : buffer.data();
    transferLength = dataBufferSize = dataBufferCapacity = static_cast<std::uint32_t>(buffer.size());
  }
  void setStatus(std::span<std::uint8_t> buffer) {
    statusBuffer = buffer.empty() ? nullptr : buffer.data();
    statusLength = statusBufferSize = statusBufferCapacity = static_cast<std::uint32_t>(buffer.size());
  }
  void setTrace(std::span<std::uint8_t> buffer) {
    traceBuffer = buffer.empty() ? nullptr : buffer.data();
    traceBufferSize = static_cast<std::uint32_t>(buffer.size());
    traceEnabled = 1;
  }
};
