/*
 * Gives test scripts byte and bit helpers: picking and joining bytes, swapping them, and reading
 * or writing big-endian values and bit fields in a script's buffer. A compile-time table ties each
 * command to its method and serves registration, dispatch and the row listing. Splitting and
 * joining are computed here, and the rest goes to library functions of the same name through
 * runLibraryCall. Commands that take a buffer first check that it exists and is long enough, and
 * return an error code before the library can touch it.
 */
#include "PlugIns/TestBasePlugIn/TestBaseBitBytePlugIn.h"

#include <string>

#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "TestBase/source/byteman.h"

using namespace CommandTable;
using TestBaseStyle::named;

namespace {

// Whether the view holds `count` bytes from its element: 3 when it names no
// variable, 12 when fewer remain.
ePlugInError holds(const CDataPtr<unsigned char>& view, std::uint32_t count) {
  // Tested before the size, so a missing variable is told apart from one that is too short.
  if (view.data == nullptr) return PLUGIN_INVALID_VARIABLE_LIST;
  // An exact fit passes: with a count of 2, two remaining bytes are enough and one is not. The
  // size is what is left from the chosen element on, not that of the whole array.
  return view.byteSize < count ? PLUGIN_RUNTIME_BOUNDARY : PLUGIN_NO_ERROR;
}

}  // namespace

// The parameter lists must follow the order of each method's own parameters, which varies:
// getBEVal takes its buffer first, putBEVal last. Ids are written out because the rows are not in
// id order, with putBE16 as 18 standing before getBE16 as 16.
struct TestBaseBitBytePlugIn::Rows {
  using P = TestBaseBitBytePlugIn;
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::LSB<0>>("LSB0", kTypeUInt8, {val(kTypeUInt64, "value")}).id(0)),
      named(command<&P::LSB<1>>("LSB1", kTypeUInt8, {val(kTypeUInt64, "value")}).id(1)),
      named(command<&P::LSB<2>>("LSB2", kTypeUInt8, {val(kTypeUInt64, "value")}).id(2)),
      named(command<&P::LSB<3>>("LSB3", kTypeUInt8, {val(kTypeUInt64, "value")}).id(3)),
      named(command<&P::LSB<4>>("LSB4", kTypeUInt8, {val(kTypeUInt64, "value")}).id(4)),
      named(command<&P::LSB<5>>("LSB5", kTypeUInt8, {val(kTypeUInt64, "value")}).id(5)),
      named(command<&P::LSB<6>>("LSB6", kTypeUInt8, {val(kTypeUInt64, "value")}).id(6)),
      named(command<&P::LSB<7>>("LSB7", kTypeUInt8, {val(kTypeUInt64, "value")}).id(7)),
      named(command<&P::MakeUI16>("MakeUI16", kTypeUInt16, {val(kTypeUInt8, "msb"), val(kTypeUInt8, "lsb")}).id(8)),
      named(command<&P::MakeUI32>("MakeUI32", kTypeUInt32, {val(kTypeUInt16, "msw"), val(kTypeUInt16, "lsw")}).id(9)),
      named(command<&P::ByteSwap16>("ByteSwap16", kTypeUInt16, {val(kTypeUInt16, "value")}).id(10)),
      named(command<&P::ByteSwap32>("ByteSwap32", kTypeUInt32, {val(kTypeUInt32, "value")}).id(11)),
      named(command<&P::computeMaxUI32Value>("computeMaxUI32Value", kTypeUInt32, {val(kTypeUInt32, "bit_count")})
                .id(12)),
      named(command<&P::countOnes>("countOnes", kTypeUInt32, {val(kTypeUInt32, "val"), val(kTypeUInt32, "bit_count")})
                .id(13)),
      named(command<&P::get_int_le>("get_int_le", kTypeUInt16, {ptr(kTypeChar, "r_w_s"), val(kTypeUInt32, "addr")})
                .id(14)),
      named(command<&P::get_long_le>("get_long_le", kTypeUInt32, {ptr(kTypeChar, "r_w_s"), val(kTypeUInt32, "addr")})
                .id(15)),
      named(command<&P::putBE16>("putBE16", kTypeVoid, {ptr(kTypeUInt8, "addr"), val(kTypeUInt16, "value")}).id(18)),
      named(command<&P::putBE32>("putBE32", kTypeVoid, {ptr(kTypeUInt8, "addr"), val(kTypeUInt32, "value")}).id(19)),
      named(command<&P::getBE16>("getBE16", kTypeUInt16, {ptr(kTypeUInt8, "be16")}).id(16)),
      named(command<&P::getBE32>("getBE32", kTypeUInt32, {ptr(kTypeUInt8, "be32")}).id(17)),
      named(command<&P::getBEVal>("getBEVal", kTypeUInt32,
                                  {ptr(kTypeUInt8, "data"), val(kTypeUInt8, "bit_offset"), val(kTypeUInt8, "bit_count")})
                .id(20)),
      named(command<&P::getBits>("getBits", kTypeUInt8,
                                 {val(kTypeUInt8, "value"), val(kTypeUInt8, "hi_bit"), val(kTypeUInt8, "bit_count")})
                .id(21)),
      named(command<&P::putBEVal>("putBEVal", kTypeVoid,
                                  {val(kTypeUInt32, "value"), val(kTypeUInt8, "bit_offset"),
                                   val(kTypeUInt8, "bit_count"), ptr(kTypeUInt8, "data")})
                .id(22)),
      named(command<&P::putBits>("putBits", kTypeVoid,
                                 {val(kTypeUInt8, "value"), val(kTypeUInt8, "hi_bit"), val(kTypeUInt8, "bit_count"),
                                  ptr(kTypeUInt8, "data")})
                .id(23)),
  });
};

TestBaseBitBytePlugIn::TestBaseBitBytePlugIn() : PlugInBase("TestBaseBitByte", "", 0, 0) {}

TestBaseBitBytePlugIn::~TestBaseBitBytePlugIn() = default;

ePlugInError TestBaseBitBytePlugIn::execute(const PlugInCallRecord& record) {
  // Uses the same rows as initCommands, so one table entry both registers a command and connects
  // it to its method.
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseBitBytePlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseBitBytePlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

// N counts bytes from the least significant end: for the value 0x1234, LSB0 gives 0x34, LSB1 gives
// 0x12 and LSB2 gives 0. The cast drops everything above the chosen byte.
template <unsigned N>
unsigned char TestBaseBitBytePlugIn::LSB(std::uint64_t value) {
  // Shifting a 64-bit value by 64 or more is undefined, so 7, a shift of 56, is the last byte
  // allowed.
  static_assert(N < 8);
  return static_cast<unsigned char>(value >> (8 * N));
}

unsigned short TestBaseBitBytePlugIn::MakeUI16(unsigned char msb, unsigned char lsb) {
  // The shift is done in int, so the high byte isn't lost before the cast: 0x12 and 0x34 give
  // 0x1234.
  return static_cast<unsigned short>(msb << 8 | lsb);
}

unsigned int TestBaseBitBytePlugIn::MakeUI32(unsigned short msw, unsigned short lsw) {
  // The cast comes before the shift because an unsigned short would otherwise become a signed int,
  // and a high word such as 0x8000 would reach its sign bit. 0x8000 and 0x0001 give 0x80000001.
  return static_cast<unsigned int>(msw) << 16 | lsw;
}

unsigned short TestBaseBitBytePlugIn::ByteSwap16(unsigned short value) {
  // The :: selects the library function; the bare name would call this method again without end.
  return runLibraryCall([&] { return ::ByteSwap16(value); });
}

unsigned int TestBaseBitBytePlugIn::ByteSwap32(unsigned int value) {
  return runLibraryCall([&] { return ::ByteSwap32(value); });
}

unsigned int TestBaseBitBytePlugIn::computeMaxUI32Value(unsigned int bit_count) {
  return runLibraryCall([&] { return ::computeMaxUI32Value(bit_count); });
}

unsigned int TestBaseBitBytePlugIn::countOnes(unsigned int val, unsigned int bit_count) {
  return runLibraryCall([&] { return ::countOnes(val, bit_count); });
}

CommandTable::Result<unsigned short> TestBaseBitBytePlugIn::get_int_le(const Text& r_w_s, unsigned int addr) {
  // An absent text gives the same code as a missing buffer does in holds, and no string is built
  // from it.
  if (!r_w_s.present) return PLUGIN_INVALID_VARIABLE_LIST;
  // The library wants a zero-terminated string, which c_str() of this copy provides. The copy is a
  // local of the method, so it lives until the call is over.
  const std::string letter(r_w_s.text);
  return runLibraryCall([&] { return ::get_int_le(letter.c_str(), addr); });
}

CommandTable::Result<unsigned int> TestBaseBitBytePlugIn::get_long_le(const Text& r_w_s, unsigned int addr) {
  // Same steps as get_int_le, with a 32-bit result.
  if (!r_w_s.present) return PLUGIN_INVALID_VARIABLE_LIST;
  const std::string letter(r_w_s.text);
  return runLibraryCall([&] { return ::get_long_le(letter.c_str(), addr); });
}

CommandTable::Result<unsigned short> TestBaseBitBytePlugIn::getBE16(Bytes& be16) {
  // The test relies on PLUGIN_NO_ERROR counting as false: any other code is returned at once, and
  // code exists only inside this statement.
  if (const ePlugInError code = holds(be16, 2)) return code;
  return runLibraryCall([&] { return ::getBE16(be16.ptr()); });
}

CommandTable::Result<unsigned int> TestBaseBitBytePlugIn::getBE32(Bytes& be32) {
  // Four bytes are asked for, so a buffer with three left is refused instead of being read past
  // its end.
  if (const ePlugInError code = holds(be32, 4)) return code;
  return runLibraryCall([&] { return ::getBE32(be32.ptr()); });
}

ePlugInError TestBaseBitBytePlugIn::putBE16(Bytes& addr, unsigned short value) {
  // Checked before the write, so a buffer that is too short keeps its contents unchanged.
  if (const ePlugInError code = holds(addr, 2)) return code;
  runLibraryCall([&] { ::putBE16(addr.ptr(), value); });
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseBitBytePlugIn::putBE32(Bytes& addr, unsigned int value) {
  if (const ePlugInError code = holds(addr, 4)) return code;
  runLibraryCall([&] { ::putBE32(addr.ptr(), value); });
  return PLUGIN_NO_ERROR;
}

CommandTable::Result<unsigned int> TestBaseBitBytePlugIn::getBEVal(Bytes& data, unsigned char bit_offset,
                                                                    unsigned char bit_count) {
  // The offset counts as much as the width, because a narrow field can cross a byte boundary: four
  // bits that begin two bits before the end of a byte also need the next one.
  if (const ePlugInError code = holds(data, fieldBytes(bit_offset, bit_count))) return code;
  return runLibraryCall([&] { return ::getBEVal(data.ptr(), bit_offset, bit_count); });
}

unsigned char TestBaseBitBytePlugIn::getBits(unsigned char value, unsigned char hi_bit, unsigned char bit_count) {
  // Works on a byte passed by value, so there is no buffer to check and no error code to return.
  return runLibraryCall([&] { return ::getBits(value, hi_bit, bit_count); });
}

ePlugInError TestBaseBitBytePlugIn::putBEVal(unsigned int value, unsigned char bit_offset, unsigned char bit_count,
                                             Bytes& data) {
  // Uses the same size rule as getBEVal, so a field that can be written can also be read back with
  // the same offset and width.
  if (const ePlugInError code = holds(data, fieldBytes(bit_offset, bit_count))) return code;
  runLibraryCall([&] { ::putBEVal(value, bit_offset, bit_count, data.ptr()); });
  return PLUGIN_NO_ERROR;
}

ePlugInError TestBaseBitBytePlugIn::putBits(unsigned char value, unsigned char hi_bit, unsigned char bit_count,
                                            Bytes& data) {
  // The position is given as hi_bit here, not as an offset into the buffer, so the size comes from
  // bitsBytes instead of fieldBytes.
  if (const ePlugInError code = holds(data, bitsBytes(hi_bit, bit_count))) return code;
  runLibraryCall([&] { ::putBits(value, hi_bit, bit_count, data.ptr()); });
  return PLUGIN_NO_ERROR;
}
