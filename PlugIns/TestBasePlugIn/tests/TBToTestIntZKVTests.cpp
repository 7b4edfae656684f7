// The script test interface over user callbacks of the test's own: the forms the
// script functions must have, the reports when something is missing, the results,
// and the routine list's range checks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PlugIns/TestBasePlugIn/TBToTestIntZKV.h"
#include "TestBase/source/tests/TestBaseFixture.h"
#include "engine/ScriptTypeCode.h"
#include "engine/UserCallbackBase.h"
#include "engine/VirtualMachineStack.h"

namespace {

using Lines = std::vector<std::string>;

constexpr TypeSpec kU32{kTypeUInt32, kKindScalar, 0};
constexpr TypeSpec kI32{kTypeInt32, kKindScalar, 0};
constexpr TypeSpec kVoidSpec{kTypeVoid, kKindScalar, 0};
// Differs from kCharArray only in its kind. getParameters must accept this one and refuse the
// other, so the pair shows that the form check looks at the kind and not just at the type char.
constexpr TypeSpec kCharPP{kTypeChar, kKindPointerPointer, 2};
constexpr TypeSpec kCharArray{kTypeChar, kKindPointerArray, 2};

// Script functions by name: a form, and the value a uint32 function leaves.
class FakeCallbacks : public UserCallbackBase {
 public:
  // The cases fill this by position: {kU32, {}, 1, 3} is a uint32 function without parameters
  // whose value would be 1 but whose call answers 3. Reordering the fields would change the
  // meaning of every case.
  struct Function {
    TypeSpec result;
    std::vector<TypeSpec> parameters;
    std::uint32_t value = 1;
    std::uint32_t answer = 0;  // callFunction's
  };
  std::map<std::string, Function> functions;
  std::vector<std::string> called;
  VirtualMachineStack* stack = nullptr;

  // An unknown name gives found = false and 1, with the parameters cleared and result left
  // untouched; a known one gives 0 and its form.
  std::uint32_t getFootprint(const std::string& name, bool& found, TypeSpec& result,
                             std::vector<TypeSpec>& parameters) override {
    parameters.clear();
    const auto f = functions.find(name);
    found = f != functions.end();
    if (!found) return 1;
    result = f->second.result;
    parameters = f->second.parameters;
    return 0;
  }
  std::uint32_t callFunction(const std::string& name) override {
    // Recorded before anything else, so called shows each attempt in order, even one that answers
    // with an error.
    called.push_back(name);
    const Function& f = functions.at(name);
    // Leaves the stack as a finished script function would: one pop for each parameter, then the
    // result. A void function or a non-zero answer pushes nothing, so an interface that popped a
    // result anyway would take a cell belonging to someone else.
    for (std::size_t i = 0; i < f.parameters.size(); ++i) stack->pop();  // the arguments
    if (f.answer == 0 && f.result.type != kTypeVoid) stack->push32(f.value);
    return f.answer;
  }
};

class ScriptInterface : public tbtest::TestBaseTest {
 protected:
  // The second argument stays null, so tests of this fixture run without a mediator. The fake and
  // the interface share one stack, which is how arguments and results pass between them.
  ScriptInterface() : test(&callbacks, nullptr) {
    callbacks.stack = &stack;
    test.setStack(&stack);
  }

  // The callbacks and the stack are declared before test, which holds pointers to them, so they
  // are destroyed after it.
  FakeCallbacks callbacks;
  VirtualMachineStack stack;
  CTBToTestIntZKV test;
  TBBuiltInParms_s parms;
  testInfo_t info;
};

struct FormCase {
  const char* name;
  FakeCallbacks::Function function;
  bool result;
  Lines lines;
};

class Forms : public ScriptInterface, public ::testing::WithParamInterface<FormCase> {};

// Each case calls testConditionsCorrect or getParameters as its function's name says.
TEST_P(Forms, OnlyTheRequiredFormIsCalled) {
  const FormCase& c = GetParam();
  callbacks.functions[c.name] = c.function;
  const std::string name = c.name;
  const bool result = name == "getParameters" ? test.getParameters(&info, &parms, 0, nullptr, nullptr)
                                              : test.testConditionsCorrect(&info, &parms);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(takeLines(), c.lines);
  // Checked for every case, whether called, refused or failed: arguments and results must be gone
  // from the stack and no extra frame may remain.
  EXPECT_TRUE(stack.isFrameEmpty());
  EXPECT_EQ(stack.frameCount(), 1u);
}

// The value decides the result when the call works: 7 gives true, and 0 gives false without a
// report. With answer 3 the call itself fails, so the value 1 does not count and an error is
// logged. The remaining cases have a wrong result type, too few parameters or the wrong pointer
// kind, except the last, whose form passes and which fails later, at argc and argv.
INSTANTIATE_TEST_SUITE_P(
    Table, Forms,
    ::testing::Values(
        FormCase{"testConditionsCorrect", {kU32, {}, 7}, true, {}},
        FormCase{"testConditionsCorrect", {kU32, {}, 0}, false, {}},
        FormCase{"testConditionsCorrect", {kU32, {}, 1, 3}, false,
                 {"!-EXPLICIT ERROR-! Error executing testConditionsCorrect()"}},
        FormCase{"testConditionsCorrect", {kVoidSpec, {}}, false,
                 {"!-EXPLICIT ERROR-! testConditionsCorrect() has invalid form",
                  "    Expected form: uint32 testConditionsCorrect()"}},
        FormCase{"testConditionsCorrect", {kU32, {kI32}}, false,
                 {"!-EXPLICIT ERROR-! testConditionsCorrect() has invalid form",
                  "    Expected form: uint32 testConditionsCorrect()"}},
        FormCase{"getParameters", {kU32, {kI32}}, false,
                 {"!-EXPLICIT ERROR-! getParameters() has invalid form",
                  "    Expected form: uint32 getParameters(int32, char *[])"}},
        FormCase{"getParameters", {kU32, {kI32, kCharArray}}, false,
                 {"!-EXPLICIT ERROR-! getParameters() has invalid form",
                  "    Expected form: uint32 getParameters(int32, char *[])"}},
        // The right form, but no mediator to find argc and argv through.
        FormCase{"getParameters", {kU32, {kI32, kCharPP}}, false,
                 {"!-EXPLICIT ERROR-! ZKV TBToTestIntFuncs_n::PushArgCArgV: Unable to read argc and argv variables.  "
                  "mediator ptr NULL"}}));

// No functions are registered, so the lookup fails for both; the name in each report must be that
// of the missing function.
TEST_F(ScriptInterface, AMissingFunctionIsReportedByName) {
  EXPECT_FALSE(test.prepareToTest(&info, &parms));
  test.logTestInfo(&info, &parms);
  EXPECT_EQ(takeLines(), (Lines{"!-EXPLICIT ERROR-! Error locating prepareToTest() function",
                                "!-EXPLICIT ERROR-! Error locating logTestInfo() function"}));
  EXPECT_TRUE(callbacks.called.empty());
}

TEST_F(ScriptInterface, VoidFunctionsPopNothing) {
  callbacks.functions["logTestHelp"] = {kVoidSpec, {}};
  // Put there to be found again: if the interface popped a result after a void function, this cell
  // would be lost and the size below would be 0.
  stack.push32(99);  // a cell of the caller's
  test.logTestHelp();
  EXPECT_EQ(callbacks.called, (std::vector<std::string>{"logTestHelp"}));
  EXPECT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack.pop32(), 99u);
}

TEST_F(ScriptInterface, RoutinesCallTheirFunctionsByIndex) {
  auto& list = *static_cast<CTBRoutinesZKV*>(test.routines());
  list.add("Alpha", 'A', "alpha");
  list.add("Beta", 'B', "beta");
  // The value 0 makes the first runRoutine false although beta ran. Index 2 is also false, but
  // because it lies past the two entries, so only the call list and the report tell the two apart.
  callbacks.functions["beta"] = {kU32, {}, 0};
  EXPECT_FALSE(test.runRoutine(1, &info, &parms));
  EXPECT_FALSE(test.runRoutine(2, &info, &parms));
  EXPECT_EQ(callbacks.called, (std::vector<std::string>{"beta"}));
  EXPECT_EQ(takeLines(), (Lines{"!-EXPLICIT ERROR-! CTBRoutinesZKV::funcName() received out of range index"}));
}

TEST_F(ScriptInterface, WithoutStackOrCallbacksNothingIsCalled) {
  // Both functions exist with the right form and the default value 1, so a false below can come
  // only from the missing stack.
  callbacks.functions["initDUT"] = {kU32, {}};
  callbacks.functions["prepareToTest"] = {kU32, {}};
  static_cast<CTBRoutinesZKV*>(test.routines())->add("Alpha", 'A', "prepareToTest");
  // Takes the stack from the interface only; the fake keeps its own pointer.
  test.setStack(nullptr);
  EXPECT_FALSE(test.initDUT(&parms));
  EXPECT_FALSE(test.prepareToTest(&info, &parms));
  EXPECT_FALSE(test.runRoutine(0, &info, &parms));
  // Has neither callbacks nor stack; getParameters must name the missing callbacks.
  CTBToTestIntZKV orphan(nullptr, nullptr);
  EXPECT_FALSE(orphan.getParameters(&info, &parms, 0, nullptr, nullptr));
  EXPECT_TRUE(callbacks.called.empty());
  // The reports stand in the order of the calls: two lines each for initDUT and prepareToTest, one
  // for runRoutine and two for getParameters.
  EXPECT_EQ(takeLines(), (Lines{"!-EXPLICIT ERROR-! CTBToTestIntZKV unable to call script functions",
                                "+++ m_stack ptr NULL",
                                "!-EXPLICIT ERROR-! Unable to call prepareToTest(), missing stack ptr",
                                "+++ This is an ZKV error",
                                "!-EXPLICIT ERROR-! runRoutine() invoked when CTBToTestIntZKV has one or NULL ptrs",
                                "!-EXPLICIT ERROR-! CTBToTestIntZKV::getParameters() Callback mechanism missing",
                                "+++ No way for TestBase to call script functions"}));
}

// With no mediator there are no script variables to read, so each getter falls back: a fixed text
// for name, revision and date, an empty string for the routines and null for the compile file.
TEST_F(ScriptInterface, UnsetVariablesGiveTheUndefinedTexts) {
  EXPECT_STREQ(test.testName(), "Test Name Undefined");
  EXPECT_STREQ(test.testRevision(), "Test Revision Undefined");
  EXPECT_STREQ(test.testRevisionDate(), "Test Revision Date Undefined");
  EXPECT_STREQ(test.defaultRoutines(), "");
  EXPECT_EQ(test.compileFile(), nullptr);
}

TEST_F(ScriptInterface, TheRoutineListChecksItsIndexes) {
  CTBRoutinesZKV list;
  list.add("Alpha", 'A', "alpha");
  // Repeats the code 'A' on purpose: the list accepts duplicates and keeps both entries in order.
  list.add("Alpha again", 'A', "again");
  std::string function = "kept";
  EXPECT_EQ(list.count(), 2);
  EXPECT_STREQ(list.name(1), "Alpha again");
  // With two entries, 2 is the first index out of range. The caller gets the report's text in
  // place of a name, not a null pointer.
  EXPECT_STREQ(list.name(2), "CTBRoutinesZKV::name() received out of range index");
  EXPECT_EQ(list.code(-1), '!');
  EXPECT_FALSE(list.funcName(5, function));
  // A failed lookup must leave the caller's string alone.
  EXPECT_EQ(function, "kept");
  list.clear();
  EXPECT_EQ(list.count(), 0);
  // One line for each refused index; the valid calls and clear() add none.
  EXPECT_EQ(takeLines(), (Lines{"!-EXPLICIT ERROR-! CTBRoutinesZKV::name() received out of range index",
                                "!-EXPLICIT ERROR-! CTBRoutinesZKV::code() received out of range index",
                                "!-EXPLICIT ERROR-! CTBRoutinesZKV::funcName() received out of range index"}));
}

}  // namespace
