// The code manager of a session (plug-in manager and virtual machine included):
// link and run, what survives a run, function declarations, "#clearall",
// prototypes and test routines; and the session's error handler and user callbacks
// that call back into the script through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/FunctionRecord.h"
#include "PlugIns/framework/PlugInManager.h"
#include "engine/RefCountPtr.h"
#include "engine/tests/SessionProbe.h"
#include "engine/Threadleton.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachine.h"
#include "engine/ZKVPlugInErrorHandler.h"
#include "engine/ZKVUserCallbacks.h"

namespace {

using sessionprobe::CaptureMessages;
using sessionprobe::ProbePlugIn;

const std::string kFile = "t.qx";

// A depth above 0 does not change the kind by itself: a pointer parameter has to pass both, such
// as depth 1 with kKindPointer.
ParamDeclaration declaration(const std::string& name, ScriptTypeCode type, std::int32_t depth = 0,
                             VariableKind kind = kKindScalar) {
  ParamDeclaration d;
  d.name = name;
  d.type = type;
  d.pointerDepth = depth;
  d.kind = kind;
  return d;
}

// Builds a whole session around the probe plug-in for each test. The helpers emit code into the
// function that is open at the moment, or into the top level when none is, and nothing emitted
// there runs before compileAndRun.
class SessionCodeTest : public ::testing::Test {
 protected:
  SessionCodeTest() {
    // The journal is shared by the tests, so what an earlier one logged has to go first.
    sessionprobe::journal().clear();
    context->setMessageManager(&messages);
    context->setErrorHandler(&handler);
    context->setUserCallbacks(&callbacks);
    // The three services are set on the context before this line because the plug-ins receive them
    // in their init record. The handler and the callbacks can be given their virtual machine only
    // afterwards, since the code manager owns it.
    code = std::make_unique<ByteCodeManager>(sessionprobe::kProbeList);
    handler.setVirtualMachine(code->virtualMachine());
    callbacks.setVirtualMachine(code->virtualMachine());
    callbacks.setByteCodeManager(code.get());
    probe = sessionprobe::probeOf(*code->plugInManager());
  }
  ~SessionCodeTest() override {
    // Destroyed while the context still points at live services; only then are the pointers to
    // this fixture's members taken back.
    code.reset();
    context->setMessageManager(nullptr);
    context->setErrorHandler(nullptr);
    context->setUserCallbacks(nullptr);
  }

  // The assertion ends only this helper, not the test that called it, so the statements after a
  // failed ok still run.
  void ok(int result) { ASSERT_EQ(result, 0); }

  // Hands back the entry itself, for tests that push a reference to the variable on the value
  // stack; it is null when the declaration failed.
  VariableEntry* declare(const std::string& name, ScriptTypeCode type = kTypeInt32) {
    VariableEntry* entry = nullptr;
    EXPECT_EQ(code->declareVariable(declaration(name, type), true, &entry), 0);
    return entry;
  }
  // Returns the manager's code instead of asserting it, because several tests expect a refusal. On
  // success of a definition the function stays open, and what is emitted next goes into its body
  // until end().
  int begin(const std::string& name, std::int32_t runtime = 0, std::vector<ParamDeclaration> parameters = {},
            bool prototypeOnly = false, bool redefinition = false, ScriptTypeCode result = kTypeVoid,
            std::int32_t depth = 0) {
    FunctionDeclaration d;
    d.head = declaration(name, result, depth);
    d.head.runtimeFlag = runtime;
    d.parameters = std::move(parameters);
    d.prototypeOnly = prototypeOnly;
    d.redefinition = redefinition;
    return code->beginFunction(d, true);
  }
  void end() { ok(code->endFunction(kFile, 9)); }
  // name = value; in the current function.
  void assign(const std::string& name, std::int32_t value) {
    // The target's reference goes on first and the value above it, the order in which the store
    // expects its two operands.
    ok(code->emitPushRef(name, true, kFile, 1));
    ok(code->emitPushConstant(static_cast<std::uint32_t>(value), kTypeInt32, kFile, 1));
    ok(code->emitStore(0, kTypeInt32, kKindScalar, kFile, 1));
  }
  // name = name2; (copies a parameter into a top-level variable)
  void copy(const std::string& target, const std::string& source) {
    ok(code->emitPushRef(target, true, kFile, 1));
    ok(code->emitPushRef(source, true, kFile, 1));
    ok(code->emitLoadValue(kTypeInt32, kFile, 1));
    ok(code->emitStore(0, kTypeInt32, kKindScalar, kFile, 1));
  }
  // Emits an operation on 1 and 0 whose run ends with VM_DIVIDE_BY_ZERO. Whatever is emitted after
  // it in the same function is therefore not reached.
  void divideByZero() {
    ok(code->emitPushConstant(1, kTypeInt32, kFile, 3));
    ok(code->emitPushConstant(0, kTypeInt32, kFile, 3));
    ok(code->emitBinary(18, kTypeInt32, kTypeInt32, kFile, 3));
    ok(code->emitDiscard(kFile, 3));
  }
  // The pointer is borrowed from the manager. For a run-time function it must not be used after
  // the run, which deletes the record.
  FunctionRecord* function(const std::string& name) {
    bool found = false;
    int list = 0;
    FunctionRecord* record = nullptr;
    code->findFunction(name, found, list, record);
    return found ? record : nullptr;
  }
  // The name must be declared already, since the record is dereferenced without a test. Arguments
  // have to be emitted before this call, in declaration order.
  void call(const std::string& name) { ok(code->emitCallScript(*function(name), false, kFile, 1)); }
  std::int32_t intOf(const std::string& name) {
    VariableEntry* entry = nullptr;
    bool outside = false;
    EXPECT_EQ(code->findVariable(name, entry, outside, true), 0);
    // Starts at -1 so that a variable that was not found cannot pass for one that was never
    // assigned, which reads as 0.
    int value = -1;
    if (entry != nullptr) {
      EXPECT_EQ(entry->variable->getInt(value, 0), VARIANT_NO_ERROR);
    }
    return value;
  }

  // Declared first and so destroyed last: the context outlives the code manager and the services
  // below.
  RefCountPtr<Threadleton> context;
  CaptureMessages messages;
  ZKVPlugInErrorHandler handler;
  ZKVUserCallbacks callbacks;
  std::unique_ptr<ByteCodeManager> code;
  ProbePlugIn* probe = nullptr;
};

// ---- link and run -------------------------------------------------------------------------

TEST_F(SessionCodeTest, SessionCodeManagerOwnsPlugInsAndVirtualMachine) {
  ASSERT_NE(code->plugInManager(), nullptr);
  ASSERT_NE(code->virtualMachine(), nullptr);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(context->plugInManager(), code->plugInManager());
  EXPECT_EQ(probe->initRecord.messageSink, &messages);
  // The handler has two base classes; the cast selects the base part whose address the init record
  // holds.
  EXPECT_EQ(probe->initRecord.errorHandler, static_cast<PlugInErrorHandlerBase*>(&handler));
  EXPECT_EQ(probe->initRecord.userCallbacks, &callbacks);
  // Commands have to pop from the very stack the virtual machine pushes to, so the addresses are
  // compared, not the contents.
  EXPECT_EQ(probe->getVMStack(), &code->virtualMachine()->stack());
  // The compiler finds the plug-in's command and type through the code manager.
  bool found = false;
  CommandDescriptor descriptor;
  PlugInBase* owner = nullptr;
  ok(code->isPlugInCommand("Ping", found, descriptor, owner, true));
  EXPECT_TRUE(found);
  EXPECT_EQ(owner, probe);
  ScriptTypeCode type = kTypeVoid;
  ok(code->findTypeName("tCount", found, type, true));
  EXPECT_TRUE(found);
  EXPECT_EQ(type, kTypeUInt32);
}

TEST_F(SessionCodeTest, RunDropsPendingCodeAndKeepsVariablesAndPermanentFunctions) {
  declare("x");
  ok(begin("setx"));
  assign("x", 7);
  end();
  call("setx");
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 7);
  // This check proves the drop, which the values below could not do alone: replaying setx and then
  // x = 1 would also end at 1.
  EXPECT_EQ(code->topLevel().code->size(), 0u);
  EXPECT_TRUE(code->atTopLevel());
  ASSERT_NE(function("setx"), nullptr);

  // A second run with nothing new runs only End.
  assign("x", 1);
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 1);
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 1);

  // The permanent function is still callable by a later command.
  call("setx");
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 7);
  EXPECT_EQ(messages.global, "");
}

TEST_F(SessionCodeTest, RuntimeFunctionRunsInItsCommandAndIsGoneAfterwards) {
  declare("x");
  // The flag 1 files the function in the run-time list. Its effect outlives it: x keeps the 5
  // after the record is gone, because the variable was declared at the top level.
  ok(begin("once", 1));
  assign("x", 5);
  end();
  ASSERT_EQ(code->runtimeFunctions().size(), 1u);
  call("once");
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 5);
  EXPECT_EQ(function("once"), nullptr);
  EXPECT_TRUE(code->runtimeFunctions().empty());
}

TEST_F(SessionCodeTest, CompileFlagLinksWithoutRunning) {
  declare("x");
  // With 0 the code is still linked and dropped, but not executed, so x stays 0 instead of
  // becoming 3.
  code->setRunAfterCompile(0);
  assign("x", 3);
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 0);
  EXPECT_EQ(code->topLevel().code->size(), 0u);  // dropped all the same
  code->setRunAfterCompile(1);
  assign("x", 4);
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 4);
}

TEST_F(SessionCodeTest, FailedRunIsMappedAndDropped) {
  declare("after");
  divideByZero();
  // Placed behind the failing operation on purpose: "after" can become 1 only if the run went on
  // past the error, or if the next run resumed the rest.
  assign("after", 1);
  EXPECT_EQ(code->compileAndRun(), CM_UNEXPECTED);  // run result 5
  EXPECT_EQ(messages.global, "User attempted Divide by Zero!\n");
  EXPECT_EQ(intOf("after"), 0);
  EXPECT_EQ(code->topLevel().code->size(), 0u);
  // Nothing of the failed run is resumed.
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("after"), 0);
}

TEST_F(SessionCodeTest, FunctionsWithoutBodyStopTheLink) {
  declare("x");
  ok(begin("later", 0, {}, true));
  ok(begin("soon", 1, {}, true));
  assign("x", 9);
  std::vector<std::string> names;
  // With both kinds missing, the code reports the run-time kind while the list holds both names,
  // the permanent "later" before the run-time "soon".
  EXPECT_EQ(code->undefinedFunctionNames(names), CM_UNDEFINED_RUNTIME_FUNCTION);
  EXPECT_EQ(names, (std::vector<std::string>{"later", "soon"}));
  EXPECT_EQ(code->compileAndRun(), CM_UNDEFINED_RUNTIME_FUNCTION);
  EXPECT_EQ(intOf("x"), 0);  // nothing ran
  // The run-time one went with the pending code; the permanent one is still there.
  EXPECT_EQ(code->undefinedFunctionNames(names), CM_UNDEFINED_FUNCTION);
  EXPECT_EQ(names, std::vector<std::string>{"later"});
  EXPECT_EQ(code->compileAndRun(), CM_UNDEFINED_FUNCTION);
  // Takes away the one prototype that still blocked the link, so the run below succeeds again.
  code->removeUndefinedFunctions();
  EXPECT_EQ(function("later"), nullptr);
  EXPECT_EQ(code->undefinedFunctionNames(names), 0);
  ok(code->compileAndRun());
}

// ---- declarations ---------------------------------------------------------------------------

TEST_F(SessionCodeTest, FunctionDeclarationsAreCheckedAgainstEarlierOnes) {
  // Only a prototype, so f is known but has no body yet, and each definition tried below is
  // compared with these two parameters.
  ok(begin("f", 0, {declaration("a", kTypeInt32), declaration("p", kTypeUInt8, 1, kKindPointer)}, true));
  // One definition that must be refused; "what" only labels the failure message.
  struct Case {
    const char* what;
    std::int32_t runtime;
    std::vector<ParamDeclaration> parameters;
    int expected;
  };
  const Case cases[] = {
      {"fewer parameters", 0, {declaration("a", kTypeInt32)}, CM_FUNCTION_MISMATCH},
      {"other type", 0, {declaration("a", kTypeUInt32), declaration("p", kTypeUInt8, 1, kKindPointer)},
       CM_FUNCTION_MISMATCH},
      {"other depth", 0, {declaration("a", kTypeInt32), declaration("p", kTypeUInt8, 2, kKindPointer)},
       CM_FUNCTION_MISMATCH},
      {"run-time flag", 1, {declaration("a", kTypeInt32), declaration("p", kTypeUInt8, 1, kKindPointer)},
       CM_FUNCTION_RUNTIME_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tried as a full definition, not as a prototype. A refusal must not open the function, or the
    // code emitted next would land in a body that was turned down; hence the check for the top
    // level.
    EXPECT_EQ(begin("f", c.runtime, c.parameters), c.expected);
    EXPECT_TRUE(code->atTopLevel());
  }
  // A plug-in command's name is taken: a script function cannot be declared over it.
  EXPECT_EQ(begin("Ping"), CM_FUNCTION_IS_COMMAND);

  // The definition names the parameters; its body gets them as variables.
  ok(begin("f", 0, {declaration("count", kTypeInt32), declaration("data", kTypeUInt8, 1, kKindPointer)}));
  FunctionRecord* f = function("f");
  ASSERT_NE(f, nullptr);
  // After a successful begin the emit calls write into f, and the names have changed from a and p
  // to count and data: names take no part in the comparison, and those of the definition count.
  EXPECT_EQ(&code->currentFunction(), f);
  ASSERT_EQ(f->parameters.size(), 2u);
  EXPECT_EQ(f->parameters[0].name, "count");
  ASSERT_NE(f->parameters[1].boundEntry, nullptr);
  EXPECT_EQ(f->parameters[1].boundEntry->name, "data");
  end();
  // The function was closed just before, so there is nothing left to end.
  EXPECT_EQ(code->endFunction(kFile, 1), CM_END_OUTSIDE_FUNCTION);
  EXPECT_EQ(begin("f", 0, {declaration("a", kTypeInt32), declaration("p", kTypeUInt8, 1, kKindPointer)}),
            CM_FUNCTION_DEFINED_TWICE);
  // A prototype after the definition is accepted.
  ok(begin("f", 0, {declaration("a", kTypeInt32), declaration("p", kTypeUInt8, 1, kKindPointer)}, true));
}

// Follows one function through two bodies. The first ignores its argument and stores 1; the second
// stores its argument, so the value in x tells which body ran.
TEST_F(SessionCodeTest, RedefinitionReplacesTheBody) {
  declare("x");
  ok(begin("f", 0, {declaration("v", kTypeInt32)}));
  assign("x", 1);
  end();
  // A mismatching redefinition leaves the first body in place.
  EXPECT_EQ(begin("f", 0, {declaration("v", kTypeDouble)}, false, true), CM_FUNCTION_MISMATCH);
  // The argument for v has to lie on the stack before the call. The 0 also separates the bodies: x
  // becomes 1 from the constant, not from the argument.
  ok(code->emitPushConstant(0, kTypeInt32, kFile, 1));
  call("f");
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 1);

  // The type still matches, so the redefinition is taken although the parameter is now called w.
  // The 33 pushed below arrives in w and is copied to x.
  ok(begin("f", 0, {declaration("w", kTypeInt32)}, false, true));
  copy("x", "w");
  end();
  ok(code->emitPushConstant(33, kTypeInt32, kFile, 1));
  call("f");
  ok(code->compileAndRun());
  EXPECT_EQ(intOf("x"), 33);
}

// ---- clear all, prototypes, test routines -----------------------------------------------------

TEST_F(SessionCodeTest, ClearAllDropsScriptStateAndTellsThePlugIns) {
  declare("x");
  ok(begin("f"));
  end();
  ParamDeclaration member = declaration("m", kTypeInt32);
  ok(code->defineStruct("S", {member}));
  // Two names take their ids before the clear, so that the id of "c.qx" afterwards shows whether
  // the numbering began again.
  code->sourceFiles().idFor("a.qx");
  code->sourceFiles().idFor("b.qx");
  // A null function is answered with 3 before anything is looked up, and nothing is installed.
  EXPECT_EQ(handler.pushHandler("EHprobe", nullptr), 3u);
  // The three parameters follow the prototype the probe registered for "EHprobe"; with any other
  // footprint the push below would be refused.
  ok(begin("h", 0, {declaration("s", kTypeInt32), declaration("d", kTypeUInt8, 1, kKindPointer),
                    declaration("c", kTypeUInt32)}));
  end();
  ok(static_cast<int>(handler.pushHandler("EHprobe", function("h"))));
  // Emptied here so that the comparison after the clear sees only what clearAll itself sent to the
  // plug-in.
  sessionprobe::journal().clear();

  ok(code->clearAll());
  VariableEntry* entry = nullptr;
  bool outside = false;
  EXPECT_EQ(code->findVariable("x", entry, outside, true), CM_NOT_FOUND);
  EXPECT_EQ(function("f"), nullptr);
  EXPECT_TRUE(code->structTypes().empty());
  EXPECT_EQ(handler.hasHandler("EHprobe"), 4u);
  EXPECT_EQ(sessionprobe::journal(), std::vector<std::string>{"notify 2"});
  // A table that had kept "a.qx" and "b.qx" would not give 1 to a third name.
  EXPECT_EQ(code->sourceFiles().idFor("c.qx"), 1u);
  // The plug-ins' names stay.
  bool found = false;
  CommandDescriptor descriptor;
  PlugInBase* owner = nullptr;
  ok(code->isPlugInCommand("Ping", found, descriptor, owner, true));
  EXPECT_TRUE(found);
}

TEST_F(SessionCodeTest, PrototypeTexts) {
  // Only prototypes are needed, because the text is made from the declaration. The result has
  // depth 1 and p has depth 2, which appear below as one star and two stars.
  ok(begin("Get", 0, {declaration("x", kTypeInt32), declaration("p", kTypeUInt8, 2, kKindPointerPointer)}, true,
           false, kTypeInt32, 1));
  ok(begin("work", 0, {}, true, false, kTypeDouble));
  ok(begin("temp", 1, {}, true));
  EXPECT_EQ(code->prototypeText("Get"), "int32 * Get (int32 x,uint8 **p );");
  EXPECT_EQ(code->prototypeText("work"), "double work ( );");
  // The beginning of a name, in any case, with the call's parenthesis.
  EXPECT_EQ(code->prototypeText("WO("), "double work ( );");
  // A plug-in command wins over a script function's prefix.
  EXPECT_EQ(code->prototypeText("Ping"), "int32 Ping ( );");
  EXPECT_EQ(code->prototypeText("Twice"), "int32 Twice (int32 value );");
  // Run-time functions and unknown names have none.
  EXPECT_EQ(code->prototypeText("temp"), "");
  EXPECT_EQ(code->prototypeText("zz"), "");
  // Completing a name takes the same kind of prefix and gives the same text as the direct query.
  EXPECT_EQ(code->completeName("Ge"), "int32 * Get (int32 x,uint8 **p );");
}

// Registration passes two gates: the function must exist and take no parameters, and then a
// plug-in must accept the routine. A prototype is enough for the first.
TEST_F(SessionCodeTest, TestRoutinesNeedAParameterlessFunctionAndATaker) {
  ok(begin("withArgs", 0, {declaration("a", kTypeInt32)}, true));
  ok(begin("plain", 0, {}, true));
  EXPECT_EQ(code->registerTestRoutine("Spin", 'S', "missing"), CM_NOT_FOUND);
  EXPECT_EQ(code->registerTestRoutine("Spin", 'S', "withArgs"), CM_NOT_FOUND);
  // Still empty, because the manager turned both names down before it asked the plug-in.
  EXPECT_TRUE(sessionprobe::journal().empty());
  // The function now fits, but the probe declines as long as takesRoutines is false, which gives a
  // different code from a function that does not fit.
  EXPECT_EQ(code->registerTestRoutine("Spin", 'S', "plain"), CM_TEST_ROUTINE_NOT_TAKEN);
  probe->takesRoutines = true;
  EXPECT_EQ(code->registerTestRoutine("Spin", 'S', "plain"), 0);
  EXPECT_EQ(sessionprobe::journal().back(), "routine Spin S plain");
}

// ---- the session's error handler -------------------------------------------------------------

class ErrorHandlerTest : public SessionCodeTest {
 protected:
  // A handler of the right footprint whose body stores `status` in `seen` and
  // returns `answer`; or divides by zero.
  FunctionRecord* handlerFunction(const std::string& name, std::int32_t answer, bool fails = false) {
    EXPECT_EQ(begin(name, 0, {declaration("status", kTypeInt32), declaration("data", kTypeUInt8, 1, kKindPointer),
                              declaration("count", kTypeUInt32)},
                    false, false, kTypeEhCode),
              0);
    // The failure comes ahead of the copy, so "seen" keeps its old value when the handler fails,
    // and tests can tell from it whether the body got this far.
    if (fails) divideByZero();
    copy("seen", "status");
    EXPECT_EQ(code->emitPushConstant(static_cast<std::uint32_t>(answer), kTypeInt32, kFile, 4), 0);
    // The answer pushed above becomes the function's result, the one cell left on the stack after
    // a successful dispatch.
    EXPECT_EQ(code->emitReturn(kFile, 4), 0);
    end();
    return function(name);
  }
  // The three arguments of "EHprobe", as a plug-in pushes them.
  void pushArguments(std::uint32_t status) {
    VirtualMachineStack& stack = code->virtualMachine()->stack();
    // Three parameters need four cells, since the pointer is a reference of two: the entry, then
    // the element index 0. pushArguments(5) leaves 5, the entry, 0 and 16, with 16 on top.
    stack.push32(status);
    stack.pushPointer(buffer);
    stack.push32(0);
    stack.push32(16);
  }
  // Copies the stack from the top down without popping, so that two states can be compared cell by
  // cell, depth included.
  std::vector<std::uint64_t> cells() {
    VirtualMachineStack& stack = code->virtualMachine()->stack();
    std::vector<std::uint64_t> out;
    for (std::uint32_t i = 0; i < stack.size(); ++i) out.push_back(stack.peek(i));
    return out;
  }
  void SetUp() override {
    // The handler bodies refer to "seen" by name, so it must exist before any of them is compiled.
    declare("seen");
    buffer = declare("buf", kTypeUInt8);
  }
  void TearDown() override {
    // A dispatch that did not succeed leaves its arguments in place; they are removed here, before
    // the fixture's destructor deletes the code manager and the stack with it.
    VirtualMachineStack& stack = code->virtualMachine()->stack();
    while (stack.size() > 0) stack.pop64();
  }

  VariableEntry* buffer = nullptr;
};

TEST_F(ErrorHandlerTest, HandlerFitsOnlyWhenEveryParameterAgrees) {
  struct Case {
    const char* what;
    std::vector<TypeSpec> parameters;
    bool exactCase;
    const char* name;
    std::uint32_t expected;
  };
  const TypeSpec status{kTypeInt32, kKindScalar, 0};
  const TypeSpec data{kTypeUInt8, kKindPointer, 1};
  const TypeSpec count{kTypeUInt32, kKindScalar, 0};
  // The last three rows each change a single property of a single parameter and leave the rest as
  // registered, so a check that was content with two matching properties would fail here. In the
  // second row the type 17 passes because a type may agree by its own code or by its base type.
  const Case cases[] = {
      {"exact footprint", {status, data, count}, false, "EHprobe", 0},
      {"plug-in type given as itself", {status, data, {static_cast<ScriptTypeCode>(17), kKindScalar, 0}}, false,
       "EHprobe", 0},
      {"other capitals", {status, data, count}, false, "ehPROBE", 0},
      {"other capitals with the exact-case check", {status, data, count}, true, "ehPROBE", 3},
      {"unknown name", {status, data, count}, false, "EHnone", 2},
      {"one parameter short", {status, data}, false, "EHprobe", 3},
      // Any one difference is a mismatch, even where the other two agree.
      {"type differs", {{kTypeUInt32, kKindScalar, 0}, data, count}, false, "EHprobe", 3},
      {"kind differs", {status, {kTypeUInt8, kKindPointerArray, 1}, count}, false, "EHprobe", 3},
      {"depth differs", {status, {kTypeUInt8, kKindPointer, 2}, count}, false, "EHprobe", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The vector converts to a span, so this reaches the overload that works on bare types,
    // without a function record.
    EXPECT_EQ(handler.checkHandler(c.name, c.parameters, c.exactCase), c.expected);
  }
  // The compiler's check of PushEH goes the same way.
  ok(begin("wrong", 0, {declaration("status", kTypeDouble), declaration("data", kTypeUInt8, 1, kKindPointer),
                        declaration("count", kTypeUInt32)},
           true));
  // The first parameter is a double where the prototype has an int32. The check reads only the
  // declaration, so a function without a body will do.
  EXPECT_EQ(code->emitPushHandler("EHprobe", "wrong", true, kFile, 1), CM_HANDLER_PROTOTYPE_MISMATCH);
}

TEST_F(ErrorHandlerTest, NewestHandlerRunsAndLeavesItsAnswer) {
  // The answers 2 and 3 differ so that the value left on the stack identifies the handler that
  // ran.
  FunctionRecord* first = handlerFunction("first", 2);
  FunctionRecord* second = handlerFunction("second", 3);
  EXPECT_EQ(handler.hasHandler("EHprobe"), 4u);
  EXPECT_EQ(handler.dispatch("EHprobe", false), 4u);
  // Both spellings share one stack, because the key is lower-cased, but each entry remembers the
  // name it was pushed with. The exact-case dispatch further down depends on that.
  ok(static_cast<int>(handler.pushHandler("ehprobe", first)));
  ok(static_cast<int>(handler.pushHandler("EHprobe", second)));
  EXPECT_EQ(handler.hasHandler("EHPROBE"), 0u);

  VirtualMachineStack& stack = code->virtualMachine()->stack();
  pushArguments(11);
  EXPECT_EQ(handler.dispatch("EHprobe", true), 0u);
  // The handler consumed all four argument cells and left its answer alone on the stack.
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack.pop32(), 3u);
  EXPECT_EQ(intOf("seen"), 11);

  ok(static_cast<int>(handler.popHandler("EHprobe")));
  pushArguments(12);
  // "first" was installed as "ehprobe": the exact-case dispatch does not run it.
  EXPECT_EQ(handler.dispatch("EHprobe", true), 1u);
  // The refused dispatch did not touch the arguments, so the next one can use the same four cells;
  // this is how 12 reaches "seen" without being pushed again.
  EXPECT_EQ(stack.size(), 4u);
  EXPECT_EQ(intOf("seen"), 11);
  EXPECT_EQ(handler.dispatch("EHprobe", false), 0u);
  EXPECT_EQ(stack.pop32(), 2u);
  EXPECT_EQ(intOf("seen"), 12);

  ok(static_cast<int>(handler.popHandler("EHprobe")));
  // Here the name's stack exists but is empty, while "EHnever" has none at all; both answer 5.
  EXPECT_EQ(handler.popHandler("EHprobe"), 5u);
  EXPECT_EQ(handler.popHandler("EHnever"), 5u);
}

TEST_F(ErrorHandlerTest, FailedDispatchLeavesTheStackAsItWas) {
  FunctionRecord* failing = handlerFunction("failing", 0, true);
  ok(static_cast<int>(handler.pushHandler("EHprobe", failing)));
  VirtualMachineStack& stack = code->virtualMachine()->stack();
  stack.push32(0xABCD);  // the caller's own cell below the arguments
  pushArguments(5);
  const std::vector<std::uint64_t> before = cells();
  // The division ends the run with 5, which is neither 12 nor 13, so the dispatch answers 6.
  // Binding had already taken the arguments off the stack; the snapshot puts them back above the
  // caller's cell.
  EXPECT_EQ(handler.dispatch("EHprobe", false), 6u);
  EXPECT_EQ(cells(), before);
  EXPECT_EQ(intOf("seen"), 0);

  // A handler declared and never defined does not run either.
  ok(begin("undefinedHandler", 0, {declaration("status", kTypeInt32),
                                   declaration("data", kTypeUInt8, 1, kKindPointer),
                                   declaration("count", kTypeUInt32)},
           true, false, kTypeEhCode));
  // Installing succeeds, since only the parameters are checked. The missing body is noticed at
  // dispatch, before any argument is bound, and gives 1.
  ok(static_cast<int>(handler.pushHandler("EHprobe", function("undefinedHandler"))));
  EXPECT_EQ(handler.dispatch("EHprobe", false), 1u);
  EXPECT_EQ(cells(), before);
}

TEST_F(ErrorHandlerTest, RuntimeHandlerGoneAfterItsRunNoLongerRuns) {
  ok(begin("temporary", 1, {declaration("status", kTypeInt32), declaration("data", kTypeUInt8, 1, kKindPointer),
                            declaration("count", kTypeUInt32)},
           false, false, kTypeEhCode));
  copy("seen", "status");
  end();
  // The handler keeps only a weak reference to the record, so installing it does not extend the
  // function's life beyond the run.
  ok(static_cast<int>(handler.pushHandler("EHprobe", function("temporary"))));
  ok(code->compileAndRun());  // the run-time function is deleted after the run
  pushArguments(8);
  const std::vector<std::uint64_t> before = cells();
  EXPECT_EQ(handler.hasHandler("EHprobe"), 0u);  // still installed
  // The entry is still found, but its weak reference can no longer be locked, which counts as not
  // run: 1, not the 4 of a name without a handler.
  EXPECT_EQ(handler.dispatch("EHprobe", false), 1u);
  EXPECT_EQ(cells(), before);
  EXPECT_EQ(intOf("seen"), 0);
}

TEST_F(ErrorHandlerTest, WithoutVirtualMachineNothingRuns) {
  ok(static_cast<int>(handler.pushHandler("EHprobe", handlerFunction("h", 1))));
  handler.setVirtualMachine(nullptr);
  pushArguments(1);
  // The missing virtual machine is tested before the handlers are looked up. This 0 therefore does
  // not promise an answer on the stack: the four argument cells are still there.
  EXPECT_EQ(handler.dispatch("EHprobe", false), 0u);
  EXPECT_EQ(code->virtualMachine()->stack().size(), 4u);
  EXPECT_EQ(intOf("seen"), 0);
}

// ---- user callbacks ---------------------------------------------------------------------------

TEST_F(SessionCodeTest, UserCallbacksReportAndCallScriptFunctions) {
  declare("x");
  VariableEntry* bytes = declare("bytes", kTypeUInt8);
  // Stores v in x and returns a value computed from v and 2, so one call shows both a side effect
  // and a result: 21 gives x = 21 and 42 on the stack.
  ok(begin("twice", 0, {declaration("v", kTypeInt32), declaration("p", kTypeUInt8, 1, kKindPointer)}, false, false,
           kTypeInt32));
  copy("x", "v");
  ok(code->emitPushRef("v", true, kFile, 1));
  ok(code->emitLoadValue(kTypeInt32, kFile, 1));
  ok(code->emitPushConstant(2, kTypeInt32, kFile, 1));
  ok(code->emitBinary(17, kTypeInt32, kTypeInt32, kFile, 1));
  ok(code->emitReturn(kFile, 1));
  end();
  ok(begin("broken"));
  divideByZero();
  end();

  // Both outputs start with the wrong content, true and one element, so the failed lookup has to
  // reset them itself.
  bool found = true;
  TypeSpec result;
  std::vector<TypeSpec> parameters{TypeSpec{}};
  EXPECT_EQ(callbacks.getFootprint("nothing", found, result, parameters), 1u);
  EXPECT_FALSE(found);
  EXPECT_TRUE(parameters.empty());
  EXPECT_EQ(callbacks.getFootprint("twice", found, result, parameters), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(result.type, kTypeInt32);
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[1].type, kTypeUInt8);
  EXPECT_EQ(parameters[1].kind, kKindPointer);
  EXPECT_EQ(parameters[1].pointerDepth, 1);

  VirtualMachineStack& stack = code->virtualMachine()->stack();
  EXPECT_EQ(callbacks.callFunction("nothing"), 1u);
  // The arguments go on in declaration order: one cell for v, then the entry and the index 0 for
  // the pointer p.
  stack.push32(21);
  stack.pushPointer(bytes);
  stack.push32(0);
  EXPECT_EQ(callbacks.callFunction("twice"), 0u);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack.pop32(), 42u);
  EXPECT_EQ(intOf("x"), 21);
  // The run ends with 5, neither 12 nor 13, so the answer is 3 and not 2.
  EXPECT_EQ(callbacks.callFunction("broken"), 3u);
  EXPECT_EQ(messages.global, "");  // the report is the calling run's
}

}  // namespace

namespace {

// The base error handler: keeps the first description of a key and answers as a
// host without script handlers.
TEST(PlugInErrorHandlerBaseTest, KeepsFirstDescriptionAndAnswersByDefault) {
  // Adds nothing of its own, so the calls below reach the base class's default answers.
  class Plain : public PlugInErrorHandlerBase {};
  Plain plain;
  const CommandDescriptor first{"EHone", 1};
  const CommandDescriptor second{"EHONE", 2};
  // Two rows share one key, and the last has a null name. The size of 1 below shows that the
  // duplicate was ignored and that the null row added no entry.
  const GeneratedCommandTableEntry rows[] = {{"ehone", first}, {"ehone", second}, {nullptr, second}};
  plain.registerHandlers(rows, 3, nullptr);
  ASSERT_EQ(plain.handlerDescriptions().size(), 1u);
  EXPECT_STREQ(plain.handlerDescriptions().at("ehone").prototype.name, "EHone");

  ::testing::internal::CaptureStdout();
  // Answers 0 although no handler was ever installed, where the session's handler would answer 4.
  EXPECT_EQ(plain.hasHandler("ehone"), 0u);
  EXPECT_EQ(plain.dispatch("ehone", true), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Default doesn't do anything here -Error registered with PlugInErrorHandlerBase");
}

}  // namespace
