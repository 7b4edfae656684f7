// The DiskDiag plug-in's rules: option words, the DIAG_ results, the hooks' answers
// to the script's handler answers, the hex dump, and the handler's views.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PlugIns/DiskDiag/DiskDiagPlugIn.h"
#include "PlugIns/DiskDiag/ErrorHandlerCallbackToScript.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "engine/VirtualMachineStack.h"

namespace {

using Plug = DiskDiagPlugIn;

// Only a '-' sets a bit, so "+RC -WC" gives 2: the plus word adds nothing and "-WC" sets bit 1. An
// unsigned word counts as on, which is why "rc,wc" gives 0, and "fast" is passed over without
// spoiling the words around it.
TEST(DiskDiagOptions, CachingWordsSetTheFuaBits) {
  struct Case {
    const char* text;
    std::uint32_t flags;
  } const cases[] = {
      {"-rc -wc", 3}, {"+RC -WC", 2}, {"rc,wc", 0}, {"-rc", 1}, {"", 0}, {"-wc\t+rc\n", 2}, {"-rc fast -WC", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Plug::parseCachingOptions(c.text), c.flags) << c.text;
}

// The two parsers number the lists differently: for a format plist is 1, glist 2 and cert 4, while
// for list types glist is 1 and plist 2. Format flags start at 3, so "-plist" leaves 2 and
// "+cert,glist" gives 7. A later "default" brings back 3, but "-default" changes nothing. One
// unknown word refuses the whole text, even after valid ones.
TEST(DiskDiagOptions, FormatWordsAndListTypes) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> flags;
  } const format[] = {
      {"plist glist -cert", 3u}, {"-plist", 2u},  {"+cert,glist", 7u}, {"", 3u},
      {"-plist -glist default", 3u}, {"-glist -default", 1u}, {"fast", std::nullopt}, {"plist, +fast", std::nullopt},
  };
  for (const Case& c : format) EXPECT_EQ(Plug::parseFormatOptions(c.text), c.flags) << c.text;
  // List types start from 0 and the words apply in order, so "+glist -glist" sets bit 0 and clears
  // it again.
  const Case lists[] = {
      {"+plist +glist", 3u}, {"glist", 1u}, {"PLIST", 2u}, {"+glist -glist", 0u}, {"bad", std::nullopt},
  };
  for (const Case& c : lists) EXPECT_EQ(Plug::parseListTypes(c.text), c.flags) << c.text;
  const Case types[] = {{"block", 0u}, {"BFI", 1u}, {"Physical", 2u}, {"bad", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : types) EXPECT_EQ(Plug::parseDefectType(c.text), c.flags) << c.text;
}

// Runs of separators, also at either end of the text, must not produce empty words.
TEST(DiskDiagOptions, SplitKeepsTheSignApartAndTheWordLowerCased) {
  const auto words = Plug::splitOptions(" ,+Cert,, -GLIST\tplist ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].word, "cert");
  EXPECT_TRUE(words[0].on);
  EXPECT_EQ(words[1].word, "glist");
  EXPECT_FALSE(words[1].on);
  EXPECT_EQ(words[2].word, "plist");
  EXPECT_TRUE(words[2].on);
}

// Codes 1 to 7 stop the script, while a code outside the known ones, negative ones included,
// pushes DIAG_UNEXPECTED_ERROR and leaves the command result at PLUGIN_NO_ERROR. A value is pushed
// in either case, so hasValue() is checked for each row.
TEST(DiskDiagResult, EachDiagCodeGivesItsValueAndCommandResult) {
  struct Case {
    std::int32_t code;
    std::uint32_t pushed;
    ePlugInError returned;
  } const cases[] = {
      {0, Plug::DIAG_NO_ERROR, PLUGIN_NO_ERROR},
      {1, Plug::DIAG_USER_ABORTED, PLUGIN_SCRIPT_ABORTED},
      {2, Plug::DIAG_INVALID_PARAMETER, PLUGIN_SCRIPT_ABORTED},
      {3, Plug::DIAG_INVALID_PARAMETER, PLUGIN_SCRIPT_ABORTED},
      {7, Plug::DIAG_INVALID_PARAMETER, PLUGIN_SCRIPT_ABORTED},
      {4, Plug::DIAG_NOT_IMPLEMENTED, PLUGIN_SCRIPT_ABORTED},
      {5, Plug::DIAG_TEST_REPORTED_ERROR, PLUGIN_SCRIPT_ABORTED},
      {6, Plug::DIAG_TEST_REPORTED_ERROR, PLUGIN_SCRIPT_ABORTED},
      {8, Plug::DIAG_UNEXPECTED_ERROR, PLUGIN_NO_ERROR},
      {9, Plug::DIAG_UNEXPECTED_ERROR, PLUGIN_NO_ERROR},
      {11, Plug::DIAG_UNEXPECTED_ERROR, PLUGIN_NO_ERROR},
      {-1, Plug::DIAG_UNEXPECTED_ERROR, PLUGIN_NO_ERROR},
  };
  for (const Case& c : cases) {
    const Plug::Outcome outcome = Plug::pushDiagResult(c.code);
    EXPECT_EQ(outcome.code(), c.returned) << c.code;
    ASSERT_TRUE(outcome.hasValue()) << c.code;
    EXPECT_EQ(outcome.value(), c.pushed) << c.code;
  }
}

TEST(DiskDiagDump, SixteenBytesALineUnderTheLabel) {
  EXPECT_EQ(Plug::dumpBytes("Sense: ", std::vector<std::uint8_t>{0x70, 0x05}), "Sense: 0000 70 05\n");
  EXPECT_EQ(Plug::dumpBytes("Sense: ", {}), "");
  // Seventeen bytes force a second line with offset 0010, indented by the seven characters of the
  // label. Cut back to sixteen, the dump must end after one full line, with no empty line
  // following.
  std::vector<std::uint8_t> bytes(17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(Plug::dumpBytes("CDB:   ", bytes),
            "CDB:   0000 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n"
            "       0010 B0\n");
  bytes.resize(16);
  EXPECT_EQ(Plug::dumpBytes("X", bytes), "X0000 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n");
}

// The plug-in initialised on a stack with an error handler whose answers the test
// sets.
class DiskDiagHooks : public ::testing::Test {
 protected:
  // The hook pops the script's answer from the plug-in's stack, so the fake handler has to work on
  // the same one.
  void SetUp() override {
    handlers.stack = &stack;
    ASSERT_TRUE(plugIn.init({probe::mediatorStandIn(), &sink, &handlers, nullptr}));
    plugIn.setVMStack(&stack);
  }
  // Reports a mismatch in the third byte at LBA 8; the tests look only at how the hook answers it.
  int compareError() {
    const std::uint8_t expected[4] = {1, 2, 3, 4};
    const std::uint8_t actual[4] = {1, 2, 0, 4};
    return plugIn.lbaCompareError(8, expected, actual);
  }

  VirtualMachineStack stack;
  probe::FakeErrorHandler handlers;
  probe::CaptureMessages sink;
  DiskDiagPlugIn plugIn;
};

struct RecordedProgress : probe::CaptureMessages {
  void setTestProgress(std::int32_t value) override { gauge.push_back(value); }
  std::vector<std::int32_t> gauge;
};

// A 4 stops the test, and it is also the value of kNoAnswer; other unknown numbers such as 5 and
// 999 count as the default. The frame must be empty after each round, or leftovers of one call
// would be taken for part of the next.
TEST_F(DiskDiagHooks, TheScriptAnswerDecidesTheHookAnswer) {
  struct Case {
    std::uint32_t script;
    int hook;
  } const cases[] = {
      {IGNORE_ERROR, 1}, {ABORT_SCRIPT, 2}, {ABORT_OPERATION, 2}, {DEFAULT_ACTION, 0}, {4, 2}, {5, 0}, {999, 0},
  };
  for (const Case& c : cases) {
    handlers.ehCode = c.script;
    EXPECT_EQ(compareError(), c.hook) << c.script;
    EXPECT_TRUE(stack.isFrameEmpty());
  }
  EXPECT_EQ(handlers.dispatched.back(), "LbaCompareErrorHandler");
  EXPECT_TRUE(handlers.dispatchedExact);
}

// First no handler is found, then one is found but its dispatch fails. Both end as kNotCalled, and
// the hook answers 2 without a session message.
TEST_F(DiskDiagHooks, NoHandlerOrAFailedCallStopsTheTest) {
  handlers.hasAnswer = 4;
  EXPECT_EQ(compareError(), 2);
  handlers.hasAnswer = 0;
  handlers.dispatchAnswer = 1;
  EXPECT_EQ(compareError(), 2);
  EXPECT_EQ(sink.session, "");
}

// unload() sets the abort request, which outranks the IGNORE_ERROR that would otherwise give 1.
TEST_F(DiskDiagHooks, AnAbortRequestStopsWhateverTheScriptSays) {
  handlers.ehCode = IGNORE_ERROR;
  plugIn.unload();
  EXPECT_EQ(compareError(), 2);
  EXPECT_EQ(plugIn.heartbeat(), 2);
  plugIn.aborted();
  EXPECT_EQ(sink.session, "Abort request received.\n");
}

// The heartbeat must come first: it leaves the mark by which aborted() chooses the script's text
// over the abort request's.
TEST_F(DiskDiagHooks, AbortOperationMarksTheStopForTheAbortedMessage) {
  handlers.ehCode = ABORT_OPERATION;
  EXPECT_EQ(plugIn.heartbeat(), 2);
  plugIn.aborted();
  EXPECT_EQ(sink.session, "Test stopped at request of script.\n");
}

// Unlike a compare error, a heartbeat without a handler lets the test go on and still moves the
// gauge, as does the unknown answer 7. IGNORE_ERROR returns 1 and leaves the gauge alone, so 90 is
// missing from the recorded values.
TEST(DiskDiagHeartbeat, TheDefaultOrNoHandlerMovesTheGauge) {
  VirtualMachineStack stack;
  probe::FakeErrorHandler handlers;
  handlers.stack = &stack;
  RecordedProgress sink;
  DiskDiagPlugIn plugIn;
  ASSERT_TRUE(plugIn.init({probe::mediatorStandIn(), &sink, &handlers, nullptr}));
  plugIn.setVMStack(&stack);
  handlers.ehCode = DEFAULT_ACTION;
  EXPECT_EQ(plugIn.progress(40), 0);
  EXPECT_EQ(handlers.dispatched.back(), "DiagHeartbeatErrorHandler");
  handlers.ehCode = 7;
  EXPECT_EQ(plugIn.progress(60), 0);
  handlers.hasAnswer = 4;
  EXPECT_EQ(plugIn.progress(80), 0);
  handlers.hasAnswer = 0;
  handlers.ehCode = IGNORE_ERROR;
  EXPECT_EQ(plugIn.progress(90), 1);
  EXPECT_EQ(sink.gauge, (std::vector<std::int32_t>{40, 60, 80}));
}

TEST(HandlerViews, AViewKeptByTheScriptReachesNothingAfterTheCall) {
  VirtualMachineStack stack;
  std::uint8_t bytes[18] = {1, 2, 3};
  // Declared outside the inner block so that it outlives the call object. It sees 18 bytes while
  // that object exists and none once the destructor has announced the release.
  VarIndirect<unsigned char> kept(kTypeUInt8);
  {
    ErrorHandlerCallbackToScript call(stack, "DiagScsiSenseErrorHandler");
    call.pushBytes(bytes);
    const std::uint32_t index = stack.pop32();
    auto* entry = static_cast<VariableEntry*>(stack.popPointer());
    ASSERT_EQ(kept.bind(entry, index), VARIANT_NO_ERROR);
    EXPECT_EQ(kept.bytesFromIndex(0), 18u);
  }
  EXPECT_EQ(kept.bytesFromIndex(0), 0u);
  EXPECT_TRUE(stack.isFrameEmpty());
}

}  // namespace
