// The three accessors against one table of accesses, each with the exact report it
// must write, then what belongs to one kind alone: the buffer letters, the window
// limits, the fill-buffer scope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/CBufferAccessOBB.h"
#include "TestBase/source/CSetFillBuf.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string report(const std::string& text) { return "!-EXPLICIT ERROR-! " + text; }

constexpr ui32 kSize = 10;

// One kind of accessor over ten bytes 0x10..0x19: how it is made and how its
// signature texts read.
struct Kind {
  const char* name;
  const char* valueGetSuffix;  // after the three single-value gets
  const char* otherSuffix;     // after getMany and the puts
  const char* uninitialised;   // the report of an accessor with nothing behind it
};

constexpr Kind kMem{"CBufferAccessMem", "", " const", "Accessing uninitialized object"};
constexpr Kind kOBB{"CBufferAccessOBB", "", "", "Attempt to access uninitialized object"};
constexpr Kind kLimit{"CBufferAccessLimit", " const", " const", "Error accessing uninitialized object"};

class BufferAccess : public tbtest::TestBaseTest {
 protected:
  static constexpr ui32 kOBBOffset = 100;  // the window in the write buffer
  static constexpr ui32 kLimitOffset = 5;  // the window in the base

  BufferAccess() { set_er_limits(0); }

  // Each kind's ten bytes back to 0x10..0x19.
  void resetBytes() {
    std::iota(memory.begin(), memory.end(), ui8{0x10});
    std::iota(wbuf.begin() + kOBBOffset, wbuf.begin() + kOBBOffset + kSize, ui8{0x10});
    std::iota(baseBytes.begin() + kLimitOffset, baseBytes.begin() + kLimitOffset + kSize, ui8{0x10});
  }

  std::unique_ptr<CBufferAccess> make(const Kind& kind, AccessMode_e mode) {
    if (&kind == &kMem) return std::make_unique<CBufferAccessMem>(kSize, memory.data(), mode);
    if (&kind == &kOBB) return std::make_unique<CBufferAccessOBB>(kSize, "W", kOBBOffset, mode);
    base = CBufferAccessMem(static_cast<ui32>(baseBytes.size()), baseBytes.data(), mode);
    return std::make_unique<CBufferAccessLimit>(kSize, base, kLimitOffset);
  }
  std::unique_ptr<CBufferAccess> makeEmpty(const Kind& kind) {
    if (&kind == &kMem) return std::make_unique<CBufferAccessMem>();
    if (&kind == &kOBB) return std::make_unique<CBufferAccessOBB>();
    return std::make_unique<CBufferAccessLimit>();
  }
  // The ten bytes behind the accessor of `kind`.
  std::vector<ui8> bytesOf(const Kind& kind) {
    const ui8* first = &kind == &kMem ? memory.data()
                       : &kind == &kOBB ? wbuf.data() + kOBBOffset
                                        : baseBytes.data() + kLimitOffset;
    return {first, first + kSize};
  }

  std::vector<ui8> memory = std::vector<ui8>(kSize);
  std::vector<ui8> baseBytes = std::vector<ui8>(20);
  CBufferAccessMem base;
};

struct Access {
  const char* what;
  AccessMode_e mode;
  bool empty;  // a default accessor of the kind
  std::function<ui32(const CBufferAccess&)> run;
  ui32 result;
  // The report, after "<class>::"; {} for none. %v is the kind's suffix of the
  // single-value gets, %s that of the other operations, %u its uninitialised text.
  std::string report;
  std::vector<ui8> bytesAfter;  // {} for unchanged
};

std::string fill(std::string text, const Kind& kind) {
  for (const auto& [mark, with] : {std::pair{"%v", kind.valueGetSuffix}, std::pair{"%s", kind.otherSuffix},
                                   std::pair{"%u", kind.uninitialised}})
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, 2, with);
  return text;
}

TEST_F(BufferAccess, EveryKindChecksEveryAccessAndReportsUnderItsSignature) {
  ui8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  const ui8 in[4] = {0xA0, 0xA1, 0xA2, 0xA3};
  const std::vector<ui8> original = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
  const Access accesses[] = {
      {"getUI8 at 0", ACCESS_READ_ONLY_e, false, [](auto& a) { return a.getUI8(0); }, 0x10, {}, {}},
      {"getUI16 at the last two", ACCESS_READ_ONLY_e, false, [](auto& a) { return a.getUI16(8); }, 0x1819, {}, {}},
      {"getUI32 at size - 4", ACCESS_READ_ONLY_e, false, [](auto& a) { return a.getUI32(6); }, 0x16171819, {}, {}},
      {"getUI32 at size - 2", ACCESS_READ_ONLY_e, false, [](auto& a) { return a.getUI32(8); }, 0,
       "getUI32(ui32)%v: Invalid access specified, (start+length=12) > (DataSize=10)", {}},
      {"getUI32 at FFFFFFFEh is not wrapped", ACCESS_READ_ONLY_e, false,
       [](auto& a) { return a.getUI32(0xFFFFFFFEu); }, 0,
       "getUI32(ui32)%v: Invalid access specified, (start+length=4294967298) > (DataSize=10)", {}},
      {"getMany of the last four", ACCESS_READ_ONLY_e, false,
       [&](auto& a) {
         a.getMany(6, 4, out);
         return ui32{out[0]} << 24 | ui32{out[3]};
       },
       0x16000019, {}, {}},
      {"getMany past the end leaves the destination", ACCESS_READ_ONLY_e, false,
       [&](auto& a) {
         out[0] = 0xEE;
         a.getMany(7, 4, out);
         return ui32{out[0]};
       },
       0xEE, "getMany(ui32, ui32, ui8*)%s: Invalid access specified, (start+length=11) > (DataSize=10)", {}},
      {"a put to a read-only accessor is reported first", ACCESS_READ_ONLY_e, false,
       [](auto& a) {
         a.putUI32(8, 0xDEADBEEF);
         return 0u;
       },
       0, "putUI32(ui32, ui32)%s: Attempt write when access marked read only", {}},
      {"putUI8, putUI16, putUI32 big-endian", ACCESS_READ_WRITE_e, false,
       [](auto& a) {
         a.putUI8(0, 0x01);
         a.putUI16(1, 0x0203);
         a.putUI32(6, 0x04050607);
         return 0u;
       },
       0, {}, {0x01, 0x02, 0x03, 0x13, 0x14, 0x15, 0x04, 0x05, 0x06, 0x07}},
      {"putMany of four at 2", ACCESS_READ_WRITE_e, false,
       [&](auto& a) {
         a.putMany(2, 4, in);
         return 0u;
       },
       0, {}, {0x10, 0x11, 0xA0, 0xA1, 0xA2, 0xA3, 0x16, 0x17, 0x18, 0x19}},
      {"putUI16 across the end writes nothing", ACCESS_READ_WRITE_e, false,
       [](auto& a) {
         a.putUI16(9, 0xFFFF);
         return 0u;
       },
       0, "putUI16(ui32, ui16)%s: Invalid access specified, (start+length=11) > (DataSize=10)", {}},
      {"an empty accessor reads 0", ACCESS_READ_ONLY_e, true, [](auto& a) { return a.getUI16(0); }, 0,
       "getUI16(ui32)%v: %u", {}},
      {"an empty accessor is read-only", ACCESS_READ_ONLY_e, true,
       [](auto& a) {
         a.putUI8(0, 1);
         return 0u;
       },
       0, "putUI8(ui32, ui8)%s: Attempt write when access marked read only", {}},
  };
  for (const Kind* kind : {&kMem, &kOBB, &kLimit}) {
    for (const Access& access : accesses) {
      SCOPED_TRACE(std::string(kind->name) + ": " + access.what);
      resetBytes();
      const auto accessor = access.empty ? makeEmpty(*kind) : make(*kind, access.mode);
      EXPECT_EQ(access.run(*accessor), access.result);
      const std::vector<std::string> expected =
          access.report.empty() ? std::vector<std::string>{}
                                : std::vector{report(std::string(kind->name) + "::" + fill(access.report, *kind))};
      EXPECT_EQ(takeLines(), expected);
      if (!access.empty) {
        EXPECT_EQ(bytesOf(*kind), access.bytesAfter.empty() ? original : access.bytesAfter);
      }
    }
  }
}

TEST_F(BufferAccess, MemoryRefusesNullArraysBeforeTheAccessTest) {
  const CBufferAccessMem empty;
  empty.getMany(0, 4, nullptr);
  empty.putMany(0, 4, nullptr);
  EXPECT_THAT(takeLines(), ElementsAre(report("CBufferAccessMem::getMany(ui32, ui32, ui8*) const: Received NULL ptr"),
                                       report("CBufferAccessMem::putMany(ui32, ui32, ui8 const*) const: Received NULL ptr")));
}

TEST_F(BufferAccess, BufferLettersAreOneOfRWSInEitherCase) {
  constexpr const char* kName = "CBufferAccessOBB::CBufferAccessOBB(ui32, char const *const, ui32, AccessMode_e)";
  rbuf[3] = 0x5A;
  const CBufferAccessOBB read(4, "r", 0, ACCESS_READ_ONLY_e);
  EXPECT_STREQ(read.letter(), "R");
  EXPECT_EQ(read.getUI8(3), 0x5A);
  EXPECT_THAT(takeLines(), IsEmpty());

  const CBufferAccessOBB two(4, "RW", 0, ACCESS_READ_WRITE_e);
  const CBufferAccessOBB other(4, "X", 0, ACCESS_READ_WRITE_e);
  const CBufferAccessOBB none(4, nullptr, 0, ACCESS_READ_WRITE_e);
  EXPECT_THAT(takeLines(), ElementsAre(report(std::string(kName) + ": buffer input must contain one character"),
                                       report(std::string(kName) + ": Buffer \"X\" invalid"),
                                       report(std::string(kName) + ": Received NULL r_w_s ptr")));
  // Without a letter every access fails.
  EXPECT_EQ(other.getUI8(0), 0);
  EXPECT_THAT(takeLines(), ElementsAre(report("CBufferAccessOBB::getUI8(ui32): Attempt to access uninitialized object")));
}

TEST_F(BufferAccess, AWindowPastTheEndOfItsBaseFailsEveryAccess) {
  std::vector<ui8> ten(10);
  std::iota(ten.begin(), ten.end(), ui8{0});
  const CBufferAccessMem base10(10, ten.data(), ACCESS_READ_WRITE_e);

  const CBufferAccessLimit at8(4, base10, 8);
  EXPECT_EQ(at8.size(), 0u);
  EXPECT_EQ(at8.getUI8(0), 0);
  at8.putUI8(0, 1);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CBufferAccessLimit::CBufferAccessLimit(ui32, CBufferAccess const &, ui32): Specified "
                                 "invalid limits"),
                          "+++ Buffer Size=0xa, Limit Size=0x4, Limit Offset=0x8", "+++ Subsequent access will fail",
                          report("CBufferAccessLimit::getUI8(ui32) const: Error accessing uninitialized object"),
                          report("CBufferAccessLimit::putUI8(ui32, ui8) const: Error accessing uninitialized object")));

  const CBufferAccessLimit at6(4, base10, 6);
  EXPECT_EQ(at6.getUI8(0), 6);
  EXPECT_EQ(at6.getUI32(0), 0x06070809u);
  EXPECT_THAT(takeLines(), IsEmpty());

  const CBufferAccessMem readOnly(10, ten.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessLimit window(4, readOnly, 2);
  EXPECT_TRUE(window.isReadOnly());
  window.putUI8(0, 0xFF);
  EXPECT_EQ(ten[2], 2);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CBufferAccessLimit::putUI8(ui32, ui8) const: Attempt write when access marked read only")));
}

TEST_F(BufferAccess, AWindowIsCheckedAgainstItsBaseToo) {
  std::vector<ui8> bytes(8);
  const CBufferAccessMem readOnly(8, bytes.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessLimit outer(6, readOnly, 2);
  const CBufferAccessLimit inner(2, outer, 4);
  EXPECT_EQ(inner.getUI16(0), 0);  // bytes 6 and 7 of the base
  inner.putUI16(0, 1);
  EXPECT_THAT(takeLines(),
              ElementsAre(report("CBufferAccessLimit::putUI16(ui32, ui16) const: Attempt write when access marked read only")));
}

TEST_F(BufferAccess, TheFillBufferScopeRestoresTheSelection) {
  setfill_buf("W");
  {
    const CSetFillBuf sense("S");
    EXPECT_EQ(get_g_info("fill_buf"), 2u);
  }
  EXPECT_EQ(get_g_info("fill_buf"), 1u);
  {
    CSetFillBuf keep;
    keep.set("R");
    EXPECT_EQ(get_g_info("fill_buf"), 0u);
  }
  EXPECT_EQ(get_g_info("fill_buf"), 1u);

  // An accessor's block copy selects its own buffer only for the copy.
  sbuf[1] = 0x77;
  ui8 out[2] = {};
  CBufferAccessOBB(4, "S", 0, ACCESS_READ_ONLY_e).getMany(0, 2, out);
  EXPECT_EQ(out[1], 0x77);
  EXPECT_EQ(get_g_info("fill_buf"), 1u);
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(BufferAccess, AnUnknownSavedSelectionIsReported) {
  info().fill_buf = 7;
  {
    const CSetFillBuf scope("R");
  }
  EXPECT_THAT(takeLines(), ElementsAre(report("CSetFillBuf::~CSetFillBuf(): Unable to restore fill buffer"),
                                       "+++Previous setting returned by get_g_info(\"fill_buf\")=7"));
}

TEST_F(BufferAccess, TheFailureLimitEndsTheTestFromTheFailingAccess) {
  set_er_limits(1);
  const CBufferAccessMem empty;
  EXPECT_THROW(empty.getUI8(0), PVNIntern::terminate_exception);
}

}  // namespace
