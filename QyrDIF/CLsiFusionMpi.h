// Miniport request buffers of the LSI Fusion-MPT channel: the SRB_IO_CONTROL
// header (28 bytes, little-endian) and the driver's data behind it.
//
//   0  HeaderLength 28     12 Timeout 5 (seconds)    20 ReturnCode
//   4  Signature "4.00    " 16 ControlCode          24 Length: size - 28
//
// A buffer keeps the error code of its last failure (0: none); every operation of
// the channel answers it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/LsiMiniport.h"

class CLsiFusionMpi {
 public:
  static constexpr std::size_t kHeaderBytes = 28;
  static constexpr std::uint32_t kControlDriverInfo = 0x8043494D;
  static constexpr std::uint32_t kControlMpiMessage = 0x806D7069;
  static constexpr std::size_t kDriverInfoBytes = 708;
  static constexpr std::size_t kMessageBytes = 131364;

  CLsiFusionMpi(std::size_t size, std::uint32_t controlCode);
  virtual ~CLsiFusionMpi();
  CLsiFusionMpi(const CLsiFusionMpi&) = delete;
  CLsiFusionMpi& operator=(const CLsiFusionMpi&) = delete;

  virtual std::span<std::uint8_t> getBuffer() { return buffer_; }
  virtual std::span<std::uint8_t> getSecondBuffer() { return second_; }
  virtual std::uint32_t getError() const { return error_; }
  virtual void setError(std::uint32_t code) { error_ = code; }

  // One miniport call with the whole buffer in and out (the header stamped
  // first). False with the error set: 4 for an insufficient buffer, 15 for a
  // device I/O error, 18 otherwise.
  bool send(platform::LsiMiniportHandle& handle);

  std::uint32_t word(std::size_t offset) const;
  std::uint16_t half(std::size_t offset) const;
  void setWord(std::size_t offset, std::uint32_t value);
  void setHalf(std::size_t offset, std::uint16_t value);

 private:
  void stampHeader();

  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> second_;  // zeroed, not used further
  std::uint32_t controlCode_;
  std::uint32_t error_ = 0;
};

// The MPI message buffer: the message starts at +36.
class CLsiFusionMpiMessage : public CLsiFusionMpi {
 public:
  static constexpr std::size_t kMessageOffset = 36;
  static constexpr std::size_t kRequestBytes = 64;
  static constexpr std::size_t kDataOffset = kMessageOffset + kRequestBytes;  // inline data behind the request

  CLsiFusionMpiMessage() : CLsiFusionMpi(kMessageBytes, kControlMpiMessage) {}
  // Zeroes the request; answers 0.
  virtual std::uint32_t clear();
  virtual std::span<std::uint8_t> getMessage() { return getBuffer().subspan(kMessageOffset, kRequestBytes); }
  std::span<std::uint8_t> inlineData() { return getBuffer().subspan(kDataOffset); }
};

class CLsiFusionMpiDriverInfo : public CLsiFusionMpi {
 public:
  CLsiFusionMpiDriverInfo() : CLsiFusionMpi(kDriverInfoBytes, kControlDriverInfo) {}
  virtual std::span<std::uint8_t> getMessage() { return getBuffer().subspan(kHeaderBytes); }
};
