// cmp: the compare report, the error count and threshold, the "EHCmp" handler and
// its answers, continue-on-error and the pause; and memcmp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlugIns/Memory/tests/MemoryTestSupport.h"

namespace {

using namespace memtest;
using S = StringPlugIn;

// Each report starts with this header again, so two reported compares in one test put it into the
// session text twice.
constexpr const char* kHeader = "Compare error:\noff buf1 buf2\n-------------\n";
constexpr const char* kExceeded = "Error run count exceeded.  Aborting compare.\n";

// Each test drives cmp or memcmp through run, which passes the arguments as script calls would,
// and then checks four places: the returned error, the single value left on the stack, the plug-in
// variables and the captured session text. cec carries over between compares within a test, so a
// test that makes several failing compares must allow for the count so far or reset it.
class MemoryCompareTest : public MemoryTest {
 protected:
  // Two 32-byte buffers that differ at the given offsets (buf1 FF, buf2 00 there;
  // elsewhere both hold the offset).
  void differAt(const std::vector<std::uint32_t>& offsets) {
    // Both buffers are rewritten in full first, so differences from an earlier call vanish and
    // differAt({}) leaves them equal. The loop bound matches the size of buf1 and buf2 and the
    // default count of compare.
    for (std::uint32_t i = 0; i < 32; ++i) buf1.data()[i] = buf2.data()[i] = static_cast<unsigned char>(i);
    for (std::uint32_t at : offsets) {
      buf1.data()[at] = 0xFF;
      buf2.data()[at] = 0x00;
    }
  }
  ePlugInError compare(std::uint32_t count = 32, std::uint32_t pom = 0) {
    return run(S::kCmp, {ptr(buf1), ptr(buf2), val(count), val(pom)});
  }
  // The result cmp pushed; it must be the only cell.
  int result() {
    // A failed size check is recorded and the pop still happens; the fatal ASSERT form cannot be
    // used in a function that returns a value.
    EXPECT_EQ(stack.size(), 1u);
    return popInt();
  }

  ScriptBuffer buf1{32};
  ScriptBuffer buf2{32};
};

TEST_F(MemoryCompareTest, EqualRangesReturnZeroAndChangeNothing) {
  differAt({5});
  set("cmpoffset", 77);
  ASSERT_EQ(compare(5), PLUGIN_NO_ERROR);  // the difference lies beyond the count
  EXPECT_EQ(result(), 0);
  // From element 6 exactly 26 bytes remain, so this range ends at the last byte and starts just
  // past the difference at 5. It also passes pom as 1, which must not pause when the ranges are
  // equal.
  ASSERT_EQ(run(S::kCmp, {ptr(buf1, 6), ptr(buf2, 6), val(26), val(1)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(), 0);
  EXPECT_EQ(value("cec"), 0u);
  // The 77 stored beforehand shows that an equal compare leaves cmpoffset alone, so a script
  // cannot take a changed value for granted after each cmp.
  EXPECT_EQ(value("cmpoffset"), 77u);
  EXPECT_TRUE(messages.session.empty());
  EXPECT_EQ(messages.pauses, 0);
  EXPECT_TRUE(handler.asked.empty());
}

// With the variables untouched, the very first miscompare already reaches the threshold, so cmp
// prints its report and stops the script, yet it still pushes its result.
TEST_F(MemoryCompareTest, DefaultsReportTheMiscompareAndStopTheScript) {
  differAt({0x1A});
  EXPECT_EQ(compare(), PLUGIN_SCRIPT_ABORTED);
  EXPECT_EQ(result(), 1);  // buf1's byte is the larger
  EXPECT_EQ(messages.session, std::string(kHeader) + "1A   FF   00\n");
  EXPECT_FALSE(messages.unwaited);
  EXPECT_EQ(value("cec"), 1u);
  EXPECT_EQ(value("cmpoffset"), 0x1Au);

  // Offsets count from the given elements; buf1 smaller gives -1.
  buf1.data()[0x1A] = 0x00;
  buf2.data()[0x1A] = 0x01;
  // The difference sits at 0x1A of the variable, but both pointers start at 0x10, so cmpoffset
  // becomes 0x1A - 0x10 = 0x0A.
  EXPECT_EQ(run(S::kCmp, {ptr(buf1, 0x10), ptr(buf2, 0x10), val(16), val(0)}), PLUGIN_SCRIPT_ABORTED);
  EXPECT_EQ(result(), -1);
  EXPECT_EQ(value("cmpoffset"), 0x0Au);
  EXPECT_EQ(value("cec"), 2u);
}

TEST_F(MemoryCompareTest, ReportStopsAfterCmprunlenLines) {
  std::vector<std::uint32_t> offsets;
  // Twenty differing offsets, 2 to 21, are twice the default limit of ten lines, so the report
  // shows 2 to 11 and then the end line.
  for (std::uint32_t i = 2; i < 22; ++i) offsets.push_back(i);
  differAt(offsets);
  EXPECT_EQ(compare(), PLUGIN_SCRIPT_ABORTED);
  std::string expected = kHeader;
  for (std::uint32_t i = 2; i < 12; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%02X   FF   00\n", i);
    expected += line;
  }
  expected += kExceeded;
  EXPECT_EQ(messages.session, expected);

  // cmprunlen 0 still shows one line; fewer differences than lines show no end line.
  struct Case {
    unsigned int runlen;
    std::vector<std::uint32_t> offsets;
    std::string lines;
  };
  // The end line appears as soon as the number of printed lines reaches cmprunlen, even when no
  // difference is left: two differences with a limit of 2 print it, the same two with a limit of 3
  // do not.
  const Case cases[] = {
      {0, {3, 4}, std::string("03   FF   00\n") + kExceeded},
      {2, {3, 4}, std::string("03   FF   00\n04   FF   00\n") + kExceeded},
      {3, {3, 4}, "03   FF   00\n04   FF   00\n"},
      {10, {0, 31}, "00   FF   00\n1F   FF   00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runlen);
    // Drops the result of the compare before this one, the first time round the one made ahead of
    // the loop, so results do not pile up on the stack.
    stack.pop64();
    messages.session.clear();
    set("cmprunlen", c.runlen);
    differAt(c.offsets);
    EXPECT_EQ(compare(), PLUGIN_SCRIPT_ABORTED);
    EXPECT_EQ(messages.session, kHeader + c.lines);
  }
}

// Offsets are padded to two hexadecimal digits but not cut to them: the last byte of a 0x1234-byte
// buffer is reported as 1233.
TEST_F(MemoryCompareTest, LongOffsetsTakeMoreDigits) {
  ScriptBuffer a(0x1234, 7);
  ScriptBuffer b(0x1234, 7);
  b.data()[0x1233] = 0xA0;
  EXPECT_EQ(run(S::kCmp, {ptr(a), ptr(b), val(0x1234), val(0)}), PLUGIN_SCRIPT_ABORTED);
  EXPECT_EQ(messages.session, std::string(kHeader) + "1233   07   A0\n");
}

// Below ctc a miscompare without a handler is still reported, but cmp returns no error. With ctc
// at 3 the first two compares pass and the third, which brings cec to 3, aborts.
TEST_F(MemoryCompareTest, ThresholdWithoutHandlerReportsUntilTheLimitStops) {
  set("ctc", 3);
  differAt({1});
  EXPECT_EQ(compare(), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(), 1);
  EXPECT_EQ(compare(), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(), 1);
  EXPECT_EQ(messages.session, std::string(kHeader) + "01   FF   00\n" + kHeader + "01   FF   00\n");
  EXPECT_EQ(compare(), PLUGIN_SCRIPT_ABORTED);
  EXPECT_EQ(result(), 1);
  EXPECT_EQ(value("cec"), 3u);
  EXPECT_TRUE(handler.dispatched.empty());

  // cec only grows: the next one stops too, until the script resets it.
  EXPECT_EQ(compare(), PLUGIN_SCRIPT_ABORTED);
  stack.pop64();
  set("cec", 0);
  EXPECT_EQ(compare(), PLUGIN_NO_ERROR);
  stack.pop64();
}

// An installed handler changes what happens below ctc: the first two miscompares are counted and
// return 1 but print nothing. The third calls EHCmp.
TEST_F(MemoryCompareTest, ThresholdWithHandlerIsSilentUntilTheLimitThenCallsIt) {
  set("ctc", 3);
  handler.installed = 0;
  handler.ehCode = IGNORE_ERROR;
  // The starting text tells a handler that ran and saw an empty session apart from one that did
  // not run at all.
  std::string seenBeforeHandler = "unset";
  handler.onCall = [&](const FakeCompareHandler::Call&) { seenBeforeHandler = messages.session; };
  differAt({4});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(compare(), PLUGIN_NO_ERROR);
    EXPECT_EQ(result(), 1);
  }
  EXPECT_TRUE(messages.session.empty());
  EXPECT_TRUE(handler.dispatched.empty());

  EXPECT_EQ(compare(), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(), 1);
  ASSERT_EQ(handler.dispatched, (std::vector<std::string>{"EHCmp"}));
  // The report follows the handler.
  EXPECT_EQ(seenBeforeHandler, "");
  EXPECT_EQ(messages.session, std::string(kHeader) + "04   FF   00\n");
}

// The views handed to the handler start at the compared elements, not at the start of the
// variables, so both indexes are 0. Comparing 4 bytes from element 8 with a difference at 9 gives
// firstError 9 - 8 = 1 and views of bytes 8 to 11.
TEST_F(MemoryCompareTest, HandlerReceivesViewsOfExactlyTheComparedBytes) {
  handler.installed = 0;
  differAt({9});
  FakeCompareHandler::Call seen;
  std::vector<unsigned char> viewed1;
  std::vector<unsigned char> viewed2;
  handler.onCall = [&](const FakeCompareHandler::Call& call) {
    seen = call;
    for (auto [entry, out] : {std::pair{call.buf1, &viewed1}, std::pair{call.buf2, &viewed2}}) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->type, kTypeUInt8);
      // A handler's char* parameter bound to the reference reaches exactly these bytes.
      VarIndirect<char> parameter(kTypeChar);
      ASSERT_EQ(parameter.bind(entry, 0), VARIANT_NO_ERROR);
      const auto* p = static_cast<const unsigned char*>(parameter.elementAddressConst(0));
      // The bytes are copied while the handler runs, so the checks after the compare do not depend
      // on where the views point by then.
      out->assign(p, p + parameter.bytesFromIndex(0));
    }
  };
  EXPECT_EQ(run(S::kCmp, {ptr(buf1, 8), ptr(buf2, 8), val(4), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(), 1);
  EXPECT_EQ(seen.index1, 0u);
  EXPECT_EQ(seen.index2, 0u);
  EXPECT_EQ(seen.cmpSize, 4u);
  EXPECT_EQ(seen.firstError, 1u);
  EXPECT_EQ(viewed1, (std::vector<unsigned char>{8, 0xFF, 10, 11}));
  EXPECT_EQ(viewed2, (std::vector<unsigned char>{8, 0x00, 10, 11}));
}

// Without coe, a handler that cannot be called gives its own error code, IGNORE_ERROR and
// ABORT_OPERATION let the script go on, and DEFAULT_ACTION aborts just as ABORT_SCRIPT does. With
// coe set, each of these outcomes becomes no error, while the result and the report stay the same.
TEST_F(MemoryCompareTest, HandlerAnswersAndContinueOnErrorDecideTheOutcome) {
  struct Case {
    const char* label;
    // Only 0 leads to a dispatch; 2, 3 and 4 end the call-out before the handler is reached.
    std::uint32_t installed;  // the error handler's answer to "is a handler installed"
    std::uint32_t dispatchAnswer;
    std::uint32_t ehCode;
    ePlugInError withoutCoe;
    bool called;
  };
  const Case cases[] = {
      {"no handler", 4, 0, 0, PLUGIN_SCRIPT_ABORTED, false},
      {"unknown name", 2, 0, 0, PLUGIN_ERROR_HANDLER_NOT_FOUND, false},
      {"prototype mismatch", 3, 0, 0, PLUGIN_ERROR_HANDLER_MISMATCH, false},
      {"IGNORE_ERROR", 0, 0, IGNORE_ERROR, PLUGIN_NO_ERROR, true},
      {"ABORT_OPERATION", 0, 0, ABORT_OPERATION, PLUGIN_NO_ERROR, true},
      {"ABORT_SCRIPT", 0, 0, ABORT_SCRIPT, PLUGIN_SCRIPT_ABORTED, true},
      {"DEFAULT_ACTION", 0, 0, DEFAULT_ACTION, PLUGIN_SCRIPT_ABORTED, true},
      {"handler did not run", 0, 1, 0, PLUGIN_SCRIPT_ABORTED, false},
  };
  for (const Case& c : cases) {
    for (unsigned int coe : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.label) + (coe != 0 ? " with coe" : ""));
      handler.installed = c.installed;
      handler.dispatchAnswer = c.dispatchAnswer;
      handler.ehCode = c.ehCode;
      handler.calls.clear();
      messages.session.clear();
      setCoe(coe);
      differAt({2});
      EXPECT_EQ(compare(), coe != 0 ? PLUGIN_NO_ERROR : c.withoutCoe);
      // Only the result is left, whatever the handler did with its arguments.
      EXPECT_EQ(result(), 1);
      EXPECT_EQ(handler.calls.size(), c.called ? 1u : 0u);
      // At the threshold the report is always printed.
      EXPECT_EQ(messages.session, std::string(kHeader).append("02   FF   00\n"));
    }
  }
  // Eight cases, each run with coe off and on, make 16 miscompares. The count rises even where no
  // handler could be called.
  EXPECT_EQ(value("cec"), 16u);
}

// Setting ctc to 5 keeps both failing compares below the threshold, so the pause is seen without
// an abort. It needs a nonzero pom and a miscompare together: the last call passes pom 1 over
// equal buffers and the pause count stays at 1.
TEST_F(MemoryCompareTest, PomPausesAfterAFailedCompare) {
  set("ctc", 5);
  differAt({0});
  EXPECT_EQ(compare(32, 1), PLUGIN_NO_ERROR);
  stack.pop64();
  EXPECT_EQ(messages.pauses, 1);
  EXPECT_EQ(compare(32, 0), PLUGIN_NO_ERROR);
  stack.pop64();
  EXPECT_EQ(messages.pauses, 1);
  differAt({});
  EXPECT_EQ(compare(32, 1), PLUGIN_NO_ERROR);
  stack.pop64();
  EXPECT_EQ(messages.pauses, 1);
}

TEST_F(MemoryCompareTest, AHandlerThatFreesTheBufferLeavesNothingToReport) {
  ASSERT_EQ(run(S::kMalloc, {val(32)}), PLUGIN_NO_ERROR);
  const Pointer block = popPointer();
  // Byte 0 is then 0x11 against 0 in buf2, which fixes the result at 1 before the handler runs and
  // frees the block.
  std::memset(block.entry->variable->elementAddress(0), 0x11, 32);
  differAt({});
  handler.installed = 0;
  handler.onCall = [&](const FakeCompareHandler::Call&) {
    // The free command runs inside the unfinished cmp, on the same stack. It must take exactly the
    // entry and index pushed here, or the later check for a single cell would fail.
    stack.pushPointer(block.entry);
    stack.push32(0);
    EXPECT_EQ(memory->execute(PlugInCallRecord{S::kFree, 1, 1, 2}), PLUGIN_NO_ERROR);
  };
  EXPECT_EQ(run(S::kCmp, {ptr(*block.entry), ptr(buf2), val(32), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(result(), 1);
  // The report looked at the buffers afresh: the freed one holds nothing now.
  EXPECT_EQ(messages.session, "");
}

// A pointer the handler kept from its buffer argument lets go of a block that is
// freed later, like every other pointer into it.
TEST_F(MemoryCompareTest, APointerKeptFromTheHandlerForgetsAFreedBlock) {
  ASSERT_EQ(run(S::kMalloc, {val(32)}), PLUGIN_NO_ERROR);
  const Pointer block = popPointer();
  differAt({});
  handler.installed = 0;
  VarIndirect<char> kept(kTypeChar);
  handler.onCall = [&](const FakeCompareHandler::Call& call) {
    ASSERT_EQ(kept.bind(call.buf1, call.index1), VARIANT_NO_ERROR);
  };
  EXPECT_EQ(run(S::kCmp, {ptr(*block.entry), ptr(buf2), val(32), val(0)}), PLUGIN_NO_ERROR);
  // The new block holds zeros and buf2 holds its offsets, so byte 0 matches and byte 1 compares 0
  // with 1, giving -1.
  EXPECT_EQ(result(), -1);
  ASSERT_EQ(kept.getCount(), 32u);

  ASSERT_EQ(run(S::kFree, {ptr(*block.entry)}), PLUGIN_NO_ERROR);
  // Asking for the same size lets malloc take up the freed block's storage again. A kept pointer
  // that still held the old address would then read and overwrite the new block's bytes.
  ASSERT_EQ(run(S::kMalloc, {val(32)}), PLUGIN_NO_ERROR);
  const Pointer reused = popPointer();
  // Twelve bytes are the eleven characters and the closing zero, which the string comparison at
  // the end relies on.
  std::memcpy(reused.entry->variable->elementAddress(0), "secret-data", 12);
  char c = 0;
  EXPECT_EQ(kept.getChar(c, 0), VARIANT_BOUNDARY);
  EXPECT_EQ(kept.setChar('X', 0), VARIANT_BOUNDARY);
  EXPECT_EQ(static_cast<const char*>(reused.entry->variable->elementAddressConst(0)), std::string("secret-data"));
}

TEST_F(MemoryCompareTest, CountsBeyondEitherBufferFailBeforeComparing) {
  differAt({0});
  // 33 bytes exceed both buffers, and the next call leaves buf2 only 31 bytes from element 1. The
  // third shows that a reference to nothing fails even with a count of 0. The difference at offset
  // 0 would have raised cec had any of them started comparing.
  EXPECT_EQ(compare(33), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(run(S::kCmp, {ptr(buf1), ptr(buf2, 1), val(32), val(0)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(run(S::kCmp, {nothing(), ptr(buf2), val(0), val(0)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_EQ(value("cec"), 0u);
  EXPECT_TRUE(messages.session.empty());
}

// The second byte decides: 0x80 is 128 and larger than 0x7F as an unsigned byte, but would be
// negative as a signed one. The third byte differs the other way, 5 against 9, so a result taken
// from a later difference would have the wrong sign.
TEST_F(MemoryCompareTest, MemcmpComparesUnsignedBytes) {
  ScriptBuffer a(std::string_view("\x01\x80\x05", 3));
  ScriptBuffer b(std::string_view("\x01\x7F\x09", 3));
  ASSERT_EQ(run(S::kMemcmp, {ptr(a), ptr(b), val(3)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popInt(), 1);
  ASSERT_EQ(run(S::kMemcmp, {ptr(b), ptr(a), val(3)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popInt(), -1);
  ASSERT_EQ(run(S::kMemcmp, {ptr(a), ptr(b), val(1)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popInt(), 0);
  ASSERT_EQ(run(S::kMemcmp, {ptr(a, 2), ptr(b, 2), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popInt(), 0);
  // Starting at element 1 leaves fewer than 3 bytes in the first buffer, so the command fails and
  // pushes no result.
  EXPECT_EQ(run(S::kMemcmp, {ptr(a, 1), ptr(b), val(3)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(stack.size(), 0u);
}

}  // namespace
