// Whole-accessor operations (equality, copy, compare, bit-wise), the hex dump and
// the indented line, and big-endian bit fields, with the exact log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestBase/source/Buffer/BitwiseOps.h"
#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/bufman.h"
#include "TestBase/source/Buffer/compare.h"
#include "TestBase/source/Buffer/copy.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Buffer/operators.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

// Bytes of the test's own with a read-write accessor over them.
struct Bytes {
  explicit Bytes(std::vector<ui8> initial) : bytes(std::move(initial)) {}
  explicit Bytes(std::size_t n) : bytes(n) { std::iota(bytes.begin(), bytes.end(), ui8{0}); }
  CBufferAccessMem access() { return CBufferAccessMem(static_cast<ui32>(bytes.size()), bytes.data(), ACCESS_READ_WRITE_e); }
  std::vector<ui8> bytes;
};

// The dump lines of `bytes` 16 a line, each indented 8.
std::vector<std::string> dump(const std::vector<ui8>& bytes) {
  std::vector<std::string> lines;
  char hex[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) lines.emplace_back(8, ' ');
    std::snprintf(hex, sizeof hex, i % 16 == 0 ? "%2.2x" : " %2.2x", bytes[i]);
    lines.back() += hex;
  }
  return lines;
}

using BufferOperations = tbtest::TestBaseTest;

TEST_F(BufferOperations, EqualityWalksEveryChunk) {
  Bytes a(600), b(600), shorter(599);
  const CBufferAccessMem memoryA = a.access(), memoryB = b.access();
  // Windows are read through their accessor operations, memory in place.
  const CBufferAccessLimit windowA(600, memoryA, 0), windowB(600, memoryB, 0);
  EXPECT_TRUE(CBufferAccessMem() == CBufferAccessMem());
  EXPECT_TRUE(memoryA == memoryB);
  EXPECT_TRUE(windowA == windowB);
  EXPECT_TRUE(windowA == memoryB);
  b.bytes[513] ^= 1;  // the third chunk
  EXPECT_TRUE(memoryA != memoryB);
  EXPECT_TRUE(windowA != windowB);
  EXPECT_FALSE(memoryA == shorter.access());
  EXPECT_THAT(takeLines(), IsEmpty());

  // Memory without bytes refuses its reads, which then read as zeros.
  Bytes zeros(std::vector<ui8>(4, 0));
  EXPECT_TRUE(CBufferAccessMem(4, nullptr, ACCESS_READ_ONLY_e) == zeros.access());
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CBufferAccessMem::getMany(ui32, ui32, ui8*) const: Accessing uninitialized object")));
}

TEST_F(BufferOperations, CompareReportsOnceAndDumpsBothBuffers) {
  Bytes a(300), b(300);
  b.bytes[299] = 0xFF;
  EXPECT_FALSE(compareBuffer(a.access(), b.access()));
  std::vector<std::string> expected = {report("Buffer contents not equal"), "+++ Additional info: ba1 data"};
  for (const std::string& line : dump(a.bytes)) expected.push_back(line);
  expected.push_back("+++ Additional info: ba2 data");
  for (const std::string& line : dump(b.bytes)) expected.push_back(line);
  expected.push_back("   TEST CODE TRACE FUNCTION -> compareBuffer(CBufferAccess const&, CBufferAccess const&)");
  EXPECT_THAT(takeLines(), ElementsAreArray(expected));
  EXPECT_EQ(expected[2], "        00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  EXPECT_EQ(expected[20], "        20 21 22 23 24 25 26 27 28 29 2a 2b");
  EXPECT_EQ(get_error_count(), 1u);

  EXPECT_TRUE(compareBuffer(a.access(), Bytes(300).access()));
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(BufferOperations, SizeMismatchesAreReportedAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<bool(const CBufferAccess&, const CBufferAccess&)> run;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"copy",
       [](auto& to, auto& from) {
         copyBuffer(to, from);
         return false;
       },
       {report("copyBuffer(CBufferAccess const&, CBufferAccess const&): Buffer sizes not equal"),
        "+++   to.size() = 0xa", "+++ from.size() = 0xb"}},
      {"compare", compareBuffer,
       {report("Buffer sizes not equal"),
        "   TEST CODE TRACE FUNCTION -> compareBuffer(CBufferAccess const&, CBufferAccess const&)",
        "+++   ba1.size() = 0xa", "+++   ba2.size() = 0xb"}},
      {"and", BitwiseAndBAObjects,
       {report("Can't do bit-wise AND operation on objects of different sizes."),
        "   TEST CODE TRACE FUNCTION -> BitwiseAndBAObjects()"}},
      {"or", BitwiseOrBAObjects,
       {report("Can't do bit-wise OR operation on objects of different sizes."),
        "   TEST CODE TRACE FUNCTION -> BitwiseOrBAObjects()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ten(std::vector<ui8>(10, 0x0F)), eleven(std::vector<ui8>(11, 0xF0));
    EXPECT_FALSE(c.run(ten.access(), eleven.access()));
    EXPECT_THAT(takeLines(), ElementsAreArray(c.lines));
    EXPECT_EQ(ten.bytes, std::vector<ui8>(10, 0x0F));
    EXPECT_EQ(eleven.bytes, std::vector<ui8>(11, 0xF0));
  }
}

TEST_F(BufferOperations, CopyAndBitwiseOperationsChangeTheFirstOperand) {
  Bytes from(700), to(std::vector<ui8>(700, 0xEE));
  copyBuffer(to.access(), from.access());
  EXPECT_EQ(to.bytes, from.bytes);

  Bytes a(std::vector<ui8>{0xF0, 0x0F, 0xAA}), b(std::vector<ui8>{0x3C, 0x3C, 0x55});
  EXPECT_TRUE(BitwiseAndBAObjects(a.access(), b.access()));
  EXPECT_THAT(a.bytes, ElementsAre(0x30, 0x0C, 0x00));
  EXPECT_TRUE(BitwiseOrBAObjects(a.access(), b.access()));
  EXPECT_THAT(a.bytes, ElementsAre(0x3C, 0x3C, 0x55));
  BitwiseNotBAObject(a.access());
  EXPECT_THAT(a.bytes, ElementsAre(0xC3, 0xC3, 0xAA));
  EXPECT_THAT(b.bytes, ElementsAre(0x3C, 0x3C, 0x55));
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(BufferOperations, DumpLinesAndIndents) {
  Bytes twenty(20);
  EXPECT_EQ(logBuffer(twenty.access(), 2, 16), 20u);
  EXPECT_EQ(takeLog(), "\n  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n  10 11 12 13");
  EXPECT_EQ(logBuffer(twenty.access(), 0, 0), 20u);
  EXPECT_EQ(takeLog(), "\n00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13");

  logIndent(0);
  EXPECT_EQ(takeLog(), "\n");
  logIndent(5);
  EXPECT_EQ(takeLog(), "\n     ");
  logIndent(7);
  EXPECT_EQ(takeLog(), "\n       ");
  logIndent(-1);
  EXPECT_EQ(takeLog(), "\n ");
}

// An accessor whose reads fail with `thrown` from byte 3 on.
class Failing : public CBufferAccessMem {
 public:
  Failing(std::vector<ui8>& bytes, std::function<void()> thrown)
      : CBufferAccessMem(static_cast<ui32>(bytes.size()), bytes.data(), ACCESS_READ_ONLY_e), thrown_(std::move(thrown)) {}
  ui8 getUI8(ui32 start) const override {
    if (start >= 3) thrown_();
    return CBufferAccessMem::getUI8(start);
  }

 private:
  std::function<void()> thrown_;
};

TEST_F(BufferOperations, ADumpEndsQuietlyOnAFailureButNotOnTheEndOfTheTest) {
  std::vector<ui8> bytes(8);
  EXPECT_EQ(logBuffer(Failing(bytes, [] { throw std::runtime_error("gone"); }), 0, 16), 3u);
  EXPECT_EQ(takeLog(), "\n00 00 00");
  EXPECT_THROW(logBuffer(Failing(bytes, [] { throw PVNIntern::terminate_exception(); }), 0, 16),
               PVNIntern::terminate_exception);

  // The failure limit reached inside the dump ends the test.
  set_er_limits(1);
  EXPECT_THROW(logBuffer(CBufferAccessMem(4, nullptr, ACCESS_READ_ONLY_e), 0, 16), PVNIntern::terminate_exception);
}

TEST_F(BufferOperations, BitFieldsRoundTripAndKeepTheOtherBits) {
  struct Field {
    ui32 value;
    int bitOffset;
    int bitCount;
    std::vector<ui8> before;
    std::vector<ui8> after;
  };
  const Field fields[] = {
      {0x3FF, 1, 10, {0xA8, 0x00, 0x55}, {0xAB, 0xFF, 0x55}},
      {0x12345678, 3, 32, {0xF0, 0, 0, 0, 0, 0x0F}, {0xF1, 0x23, 0x45, 0x67, 0x80, 0x0F}},
      {0xFFFFFFFF, 7, 32, {0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {0x5, 5, 3, {0xFF}, {0xEF}},
      {0x1, 0, 1, {0x00, 0x00}, {0x01, 0x00}},
      {0xABC, 5, 4, {0x00}, {0x30}},  // bits of val above the count are dropped
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(testing::Message() << std::hex << f.value << " at " << f.bitOffset << ", " << f.bitCount);
    Bytes b(f.before);
    putBEVal(f.value, f.bitOffset, f.bitCount, b.access(), 0);
    EXPECT_EQ(b.bytes, f.after);
    const ui32 kept = f.bitCount == 32 ? f.value : f.value & ((1u << f.bitCount) - 1);
    EXPECT_EQ(getBEVal(b.access(), 0, f.bitOffset, f.bitCount), kept);
  }
  // At an offset into the accessor.
  Bytes b(4);
  putBEVal(0x1FF, 0, 9, b.access(), 2);
  EXPECT_THAT(b.bytes, ElementsAre(0x00, 0x01, 0x03, 0xFF));
  EXPECT_EQ(getBEVal(b.access(), 2, 0, 9), 0x1FFu);
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(BufferOperations, FieldLimitsOutOfRange) {
  constexpr const char* kName =
      "putBEVal(ui32 const val, int const bit_offset, int const bit_count, CBufferAccess const &ba, ui32 const "
      "byte_offset)";
  Bytes b(std::vector<ui8>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A});
  putBEVal(1, 8, 4, b.access(), 0);
  putBEVal(1, -1, 4, b.access(), 0);
  putBEVal(1, 7, 0, b.access(), 0);
  putBEVal(1, 7, 33, b.access(), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report(std::string(kName) + ": Received out of range bit offset=8"),
                                       report(std::string(kName) + ": Received out of range bit offset=-1"),
                                       report(std::string(kName) + ": Received out of range bit count=0"),
                                       report(std::string(kName) + ": Received out of range bit count=33")));
  EXPECT_EQ(b.bytes, std::vector<ui8>(5, 0x5A));
  for (const auto& [offset, count] : {std::pair{8, 4}, {-1, 4}, {7, 0}, {7, 33}})
    EXPECT_EQ(getBEVal(b.access(), 0, offset, count), 0u) << offset << ", " << count;

  // A field past the end: the bytes the accessor refuses read as 0.
  EXPECT_EQ(getBEVal(b.access(), 4, 7, 16), 0x5A00u);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CBufferAccessMem::getUI8(ui32): Invalid access specified, (start+length=6) > "
                                 "(DataSize=5)")));
  EXPECT_EQ(getBEVal(b.access(), 0xFFFFFFFFu, 0, 2), 0u);
  EXPECT_EQ(takeLines().size(), 2u);
}

TEST_F(BufferOperations, LastByteOfAField) {
  struct Case {
    ui32 byteOffset;
    int bitOffset;
    int bitCount;
    ui32 last;
  };
  for (const Case& c : std::vector<Case>{{10, 7, 16, 11}, {10, 3, 4, 10}, {0, 3, 32, 4}, {0, 7, 32, 3},
                                         {0, 0, 2, 1}, {0, 0, 1, 0}, {5, 7, 0, 5}, {5, 7, -3, 5}})
    EXPECT_EQ(lastBEByteOffset(c.byteOffset, c.bitOffset, c.bitCount), c.last)
        << c.byteOffset << ", " << c.bitOffset << ", " << c.bitCount;
}

}  // namespace
