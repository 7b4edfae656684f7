// The "TestBaseBitByte" plug-in: the byte-order and bit-field helpers of the
// TestBase library for scripts. Pointer arguments are views of script buffers: one
// that names no variable answers 3 and one with fewer bytes left than the command
// touches answers 12, both before any byte is touched.
#pragma once

#include <cstdint>
#include <span>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/DataPtr.h"

class TestBaseBitBytePlugIn : public PlugInBase {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using Bytes = CDataPtr<unsigned char>;

  TestBaseBitBytePlugIn();
  ~TestBaseBitBytePlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;

  // The command rows in registration order.
  static std::span<const GeneratedCommandTableEntry> commandRows();

  // Byte n (bits 8n to 8n + 7) of the value.
  template <unsigned N>
  unsigned char LSB(std::uint64_t value);
  unsigned short MakeUI16(unsigned char msb, unsigned char lsb);
  unsigned int MakeUI32(unsigned short msw, unsigned short lsw);
  unsigned short ByteSwap16(unsigned short value);
  unsigned int ByteSwap32(unsigned int value);
  unsigned int computeMaxUI32Value(unsigned int bit_count);
  unsigned int countOnes(unsigned int val, unsigned int bit_count);
  Result<unsigned short> get_int_le(const CommandTable::Text& r_w_s, unsigned int addr);
  Result<unsigned int> get_long_le(const CommandTable::Text& r_w_s, unsigned int addr);
  Result<unsigned short> getBE16(Bytes& be16);
  Result<unsigned int> getBE32(Bytes& be32);
  ePlugInError putBE16(Bytes& addr, unsigned short value);
  ePlugInError putBE32(Bytes& addr, unsigned int value);
  Result<unsigned int> getBEVal(Bytes& data, unsigned char bit_offset, unsigned char bit_count);
  unsigned char getBits(unsigned char value, unsigned char hi_bit, unsigned char bit_count);
  ePlugInError putBEVal(unsigned int value, unsigned char bit_offset, unsigned char bit_count, Bytes& data);
  ePlugInError putBits(unsigned char value, unsigned char hi_bit, unsigned char bit_count, Bytes& data);

 private:
  struct Rows;
};
