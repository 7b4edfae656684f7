// The harness over a test interface of the test's own: the built-in options, the
// option helpers, the elapsed-time line, the routine runs and the chain's ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/CTBToTestInt.h"
#include "TestBase/source/tests/TestBaseFixture.h"

namespace {

using Lines = std::vector<std::string>;

// Arguments as the harness takes them: argv[0] is the program.
struct Args {
  // pointers holds addresses inside these strings, so texts must not change once the constructor
  // has run, and an Args has to outlive the call that gets its argv().
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  explicit Args(std::vector<std::string> arguments) : texts(std::move(arguments)) {
    // The program name goes in before the addresses are taken: an insertion moves the strings, and
    // a short string keeps its characters inside the object, so earlier addresses would be stale.
    texts.insert(texts.begin(), "prog");
    for (std::string& t : texts) pointers.push_back(t.data());
    // A null pointer ends the array, as in main()'s argv. argc() counts texts and so leaves it
    // out.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return pointers.data(); }
};

class Routines : public CTBRoutines {
 public:
  // Pairs of routine name and code letter, in table order. A pointer from name() holds until rows
  // changes, and the index is not checked here, so callers must stay below count().
  std::vector<std::pair<std::string, char>> rows;
  int count() override { return static_cast<int>(rows.size()); }
  const char* name(int i) override { return rows[static_cast<std::size_t>(i)].first.c_str(); }
  char code(int i) override { return rows[static_cast<std::size_t>(i)].second; }
};

// A test whose routines pass unless named in `failing`; every callback is recorded.
class FakeTest : public CTBToTestInt {
 public:
  Routines list;
  // A set of code letters, not a name: "AB" would make both A and B fail.
  std::string failing;
  // The record of the callbacks in call order: 't' for getTesterInfo, 'i' for initDUT, then the
  // code of each routine run. "tiBA" thus proves both the set-up order and the routine order.
  std::string calls;
  std::string defaults = "A";
  bool throwInPrepare = false;
  bool terminateInPrepare = false;
  // The `failed` flag that testFinished was last given, so that a test can compare it with
  // testbase()'s own result.
  bool finishedFailed = false;
  int deleted = 0;

  const char* testName() override { return "Fake"; }
  const char* defaultRoutines() override { return defaults.c_str(); }
  // The information is a member of the fake and not a heap object, so deleteTestInfo must not free
  // it; it checks the address and counts the call instead.
  testInfo_t* createTestInfo() override { return &info_; }
  void deleteTestInfo(testInfo_t* info) override {
    EXPECT_EQ(info, &info_);
    ++deleted;
  }
  bool prepareToTest(testInfo_t*, TBBuiltInParms_s*) override {
    // This flag is looked at before terminateInPrepare, so a test that wants the second exception
    // has to clear the first flag.
    if (throwInPrepare) throw std::runtime_error("test fault");
    if (terminateInPrepare) throw PVNIntern::terminate_exception();
    return true;
  }
  CTBRoutines* routines() override { return &list; }
  bool runRoutine(int index, testInfo_t*, TBBuiltInParms_s*) override {
    const char c = list.code(index);
    calls += c;
    return failing.find(c) == std::string::npos;
  }
  bool getBuiltInparms(TBBuiltInParms_s* parms, int argc, char** argv) override {
    // The leading :: reaches the harness's free function. Without it the name would find this
    // member, which takes one argument fewer, and the call would not compile.
    return ::getBuiltInparms(this, parms, argc, argv);
  }
  void getTesterInfo(TBBuiltInParms_s*) override { calls += "t"; }
  bool initDUT(TBBuiltInParms_s*) override {
    calls += "i";
    return true;
  }
  void testFinished(testInfo_t*, TBBuiltInParms_s*, bool failed) override { finishedFailed = failed; }

 private:
  testInfo_t info_;
};

// On a target that is no tester (code 9000h).
class HarnessTest : public tbtest::TestBaseTest {
 protected:
  HarnessTest() {
    register_target(key(), &none_);
    tb.list.rows = {{"Alpha", 'A'}, {"Beta", 'B'}};
    setInterfaceType(IF_UNKNOWN_e);
  }
  // The body runs before the members are destroyed, so the target is unregistered while none_
  // still exists. The interface type is set back because it is kept per thread and would carry
  // over to the next test.
  ~HarnessTest() override {
    setInterfaceType(IF_UNKNOWN_e);
    register_target(key(), nullptr);
  }

  // Compares whole lines: a line that merely contains the text does not count.
  static bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  FakeTest tb;

 private:
  PVNIntern::CDummyTarget none_;
};

// With `result` false the test compares the lines alone, so errorLimit and routines in such a row
// are fillers.
struct OptionCase {
  std::vector<std::string> args;
  bool result;
  ui16 errorLimit;
  std::string routines;
  Lines lines;  // every line the options write
};

class BuiltInOptions : public HarnessTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(BuiltInOptions, SetTheRecordAndWriteTheirLines) {
  const OptionCase& c = GetParam();
  Args args(c.args);
  TBBuiltInParms_s parms;
  EXPECT_EQ(getBuiltInparms(&tb, &parms, args.argc(), args.argv()), c.result);
  EXPECT_EQ(takeLines(), c.lines);
  if (!c.result) return;
  EXPECT_EQ(parms.errorLimit, c.errorLimit);
  EXPECT_EQ(parms.routines, c.routines);
  EXPECT_EQ(parms.model, parms.modelId);
}

// The expected lines follow the order in which the harness looks for its options, not that of the
// arguments: -u800 stands before -U160, yet "-u160 detected" comes first. A limit of 70000 is
// above 65535, the largest ui16, so it is clipped with an error line while the call still returns
// true. A wrong -interface= value makes it return false.
INSTANTIATE_TEST_SUITE_P(
    Table, BuiltInOptions,
    ::testing::Values(
        OptionCase{{}, true, 20, "A", {"Running Default routines \"A\""}},
        OptionCase{{"-elim=0x20"}, true, 32, "A", {"Running Default routines \"A\"", "-elim= detected"}},
        OptionCase{{"-elim=70000", "-r=BA"},
                   true,
                   65535,
                   "BA",
                   {"-r option detected", "Running routines \"BA\"", "-elim= detected",
                    "!-EXPLICIT ERROR-! -elim= option out of range, clipped at maximum 65535"}},
        // Found by prefix: -u800 counts as -u80; argv[0] is never an option.
        OptionCase{{"-u800", "-U160", "-clearsmart"},
                   true,
                   20,
                   "A",
                   {"-clearsmart detected", "Running Default routines \"A\"", "-u160 detected", "-u80 detected"}},
        OptionCase{{"-interface=SAS"},
                   false,
                   0,
                   "",
                   {"Running Default routines \"A\"", "-interface= detected",
                    "!-EXPLICIT ERROR-! Invalid -interface= setting"}}));

// Besides setting interfaceOverride in the record, -interface=fc changes the thread's interface
// type, which the fixture had set to unknown.
TEST_F(HarnessTest, RatesAndOverridesReachTheRecord) {
  Args args({"-u800", "-U320", "-interface=fc", "-fmtifcorrupt", "-noremaplip"});
  TBBuiltInParms_s parms;
  ASSERT_TRUE(getBuiltInparms(&tb, &parms, args.argc(), args.argv()));
  EXPECT_TRUE(parms.u80 && parms.u320 && !parms.u160);
  EXPECT_TRUE(parms.fmtIfCorrupt && !parms.fmtDegraded && !parms.remapLip);
  EXPECT_TRUE(parms.interfaceOverride);
  EXPECT_EQ(getInterfaceType(), IF_FIBRE_e);
  EXPECT_TRUE(has(takeLines(), "... Override is fibre channel"));
}

// Help answers false, as a wrong option does, which tells the caller not to run. The routine lines
// come from the test's own table, and the -r= default from defaultRoutines().
TEST_F(HarnessTest, HelpListsTheOptionsAndRoutinesAndEndsTheRun) {
  Args args({"--help"});
  TBBuiltInParms_s parms;
  EXPECT_FALSE(getBuiltInparms(&tb, &parms, args.argc(), args.argv()));
  const Lines lines = takeLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "---- Help ----");
  EXPECT_TRUE(has(lines, "-elim=??       Error limit before test termination (20 deault)"));
  EXPECT_TRUE(has(lines, "   'B' = Beta"));
  EXPECT_TRUE(has(lines, "-r=\"A\" by default"));
  EXPECT_EQ(lines.back(), "-? or --help for this help");
}

struct ArgCase {
  std::vector<std::string> args;
  const char* option;
  const char* found;       // findArg's answer, null for none
  unsigned long value;     // getOptValue with default 7
};

class OptionHelpers : public HarnessTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(OptionHelpers, FindByPrefixFromTheSecondArgument) {
  const ArgCase& c = GetParam();
  Args args(c.args);
  const char* found = findArg(c.option, args.argc(), args.argv());
  if (c.found == nullptr)
    EXPECT_EQ(found, nullptr);
  else
    EXPECT_STREQ(found, c.found);
  EXPECT_EQ(getOptValue(c.option, args.argc(), args.argv(), 7), c.value);
  // Both findArg and getOptValue have run by now, yet one "detected" line is expected, so just one
  // of the two writes it.
  EXPECT_EQ(takeLines(), c.found == nullptr ? Lines{} : Lines{std::string(c.option) + " detected"});
}

// Numbers follow C's prefixes: 0x1F is 31, and 017 is octal, 1 * 8 + 7 = 15. Reading stops at the
// first character that is no digit, so "9z" gives 9. The first matching argument wins over a later
// one, case counts, and "prog" in argv[0] is not found.
INSTANTIATE_TEST_SUITE_P(Table, OptionHelpers,
                         ::testing::Values(ArgCase{{"-n=12"}, "-n=", "-n=12", 12},
                                           ArgCase{{"-x", "-n=0x1F", "-n=3"}, "-n=", "-n=0x1F", 31},
                                           ArgCase{{"-n=017"}, "-n=", "-n=017", 15},
                                           ArgCase{{"-n=9z"}, "-n=", "-n=9z", 9},
                                           ArgCase{{"-N=5"}, "-n=", nullptr, 7},
                                           ArgCase{{}, "prog", nullptr, 7}));

// Fractions are dropped, not rounded: 3725.9 less one hour leaves 125.9, less two minutes leaves
// 5.9, written as 5. A negative time counts as zero. The leading blank separates the text from the
// label written before it.
TEST_F(HarnessTest, ElapsedTimeIsWholeHoursMinutesAndSeconds) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, " 0 hours 0 minutes 0 seconds\n"},     {59.99, " 0 hours 0 minutes 59 seconds\n"},
      {3725.9, " 1 hours 2 minutes 5 seconds\n"},  {7200.0, " 2 hours 0 minutes 0 seconds\n"},
      {-3.0, " 0 hours 0 minutes 0 seconds\n"},
  };
  for (const auto& [seconds, text] : cases) {
    logElapsedSeconds(seconds);
    EXPECT_EQ(takeLog(), text) << seconds;
  }
}

// The codes are not checked ahead of the run: A has already run when X is met, and B is then left
// out. The information is still deleted once and testFinished still hears of the failure. A null
// envp gives the NOT SET line.
TEST_F(HarnessTest, RoutinesRunInTheOrderGivenUntilAnUnknownCode) {
  Args args({"-r=AXB"});
  const bool failed = testbase(&tb, args.argc(), args.argv(), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(tb.calls, "tiA");
  EXPECT_TRUE(tb.finishedFailed);
  EXPECT_EQ(tb.deleted, 1);
  const Lines lines = takeLines();
  EXPECT_TRUE(has(lines, "!-EXPLICIT ERROR-! Invalid routine 'X' specified"));
  EXPECT_TRUE(has(lines, "  1.1 Alpha                                   Routine 'A'"));
  EXPECT_TRUE(has(lines, "PC_NUM = NOT SET."));
  EXPECT_TRUE(has(lines, "Total Test Execution Time: 0 hours 0 minutes 0 seconds"));
}

TEST_F(HarnessTest, AFailingRoutineAbortsTheRestAndTheRunCountsAsFailed) {
  tb.failing = "A";
  tb.list.rows.push_back({"Another A", 'A'});  // the first of a code runs
  Args args({"-r=AB"});
  // The empty entry ahead of PC_NUM shows that the search passes over an empty string instead of
  // ending there.
  char empty[] = "";
  char pcNum[] = "PC_NUM=7";
  char* envp[] = {empty, pcNum, nullptr};
  EXPECT_TRUE(testbase(&tb, args.argc(), args.argv(), envp));
  EXPECT_EQ(tb.calls, "tiA");
  const Lines lines = takeLines();
  EXPECT_TRUE(has(lines, "Test Aborted"));
  EXPECT_TRUE(has(lines, "PC_NUM = 7."));
  EXPECT_TRUE(has(lines, "Total Test Execution Time: 0 hours 0 minutes 0 seconds"));
  // The failure is reported through the return value; a routine that returns false does not itself
  // raise the error count.
  EXPECT_EQ(get_error_count(), 0u);
}

// The order comes from -r=, not from the table, where A stands first.
TEST_F(HarnessTest, PassingRoutinesWriteTheirTimesAndTheErrorLimitIsSet) {
  Args args({"-r=BA", "-elim=3"});
  EXPECT_FALSE(testbase(&tb, args.argc(), args.argv(), nullptr));
  EXPECT_EQ(tb.calls, "tiBA");
  EXPECT_FALSE(tb.finishedFailed);
  const Lines lines = takeLines();
  EXPECT_TRUE(has(lines, "Set Error Limit to 3"));
  EXPECT_TRUE(has(lines, "Routine 'B' Execution Time: 0 hours 0 minutes 0 seconds"));
  EXPECT_TRUE(has(lines, "Command Line: \"prog -r=BA -elim=3\""));
}

// The heading is cut to 101 characters: six for "  0.1 " and 95 of the 200 letters. Called without
// testbase(), runTests numbers from 0, whereas a run through testbase() shows 1.1.
TEST_F(HarnessTest, ALongRoutineNameIsCutToTheHeading) {
  tb.list.rows = {{std::string(200, 'n'), 'A'}};
  TBBuiltInParms_s parms;
  parms.routines = "A";
  testInfo_t info;
  EXPECT_TRUE(runTests(&tb, &info, &parms));
  const Lines lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "  0.1 " + std::string(95, 'n'));
}

// An ordinary exception ends inside testbase(), which logs it and still writes the total time. A
// terminate_exception passes through to the caller, without the time line. The information is
// deleted on both ways out, so the count goes from 1 to 2.
TEST_F(HarnessTest, TheTestInformationIsDeletedWhenAnExceptionLeavesTheChain) {
  tb.throwInPrepare = true;
  Args args({});
  testbase(&tb, args.argc(), args.argv(), nullptr);
  EXPECT_EQ(tb.deleted, 1);
  const Lines lines = takeLines();
  EXPECT_TRUE(has(lines, "!-EXPLICIT ERROR-! TestBase caught unexpected exception from test"));
  EXPECT_TRUE(has(lines, "Total Test Execution Time: 0 hours 0 minutes 0 seconds"));

  tb.throwInPrepare = false;
  tb.terminateInPrepare = true;
  EXPECT_THROW(testbase(&tb, args.argc(), args.argv(), nullptr), PVNIntern::terminate_exception);
  EXPECT_EQ(tb.deleted, 2);
  EXPECT_FALSE(has(takeLines(), "Total Test Execution Time: 0 hours 0 minutes 0 seconds"));
}

// The other pointers are null as well, so each function has to test tb before it touches them. The
// exact list also shows one line per call.
TEST_F(HarnessTest, NullObjectsAreExplicitErrors) {
  TBBuiltInParms_s parms;
  testbase(nullptr, 0, nullptr, nullptr);
  EXPECT_FALSE(getBuiltInparms(nullptr, &parms, 0, nullptr));
  EXPECT_FALSE(runTests(nullptr, nullptr, &parms));
  logRoutineList(nullptr);
  EXPECT_EQ(takeLines(), (Lines{"!-EXPLICIT ERROR-! testbase() received NULL tb pointer",
                                "!-EXPLICIT ERROR-! getBuiltInparms() received NULL tb pointer",
                                "!-EXPLICIT ERROR-! runTests() received NULL tb pointer",
                                "!-EXPLICIT ERROR-! logRoutineList received NULL tb pointer"}));
}

}  // namespace
