/*
 * Turns the steps of a test into calls of script functions. Each scripted step hands callScript a
 * fixed description of the function it needs; callScript looks the function up, compares its
 * types, opens a stack frame, calls it and reads a uint32 result as true or false. Routines take
 * the same path, with the function name found by index in the routine list. The stack and the four
 * text variables are set from outside: without a stack no script function runs, and without a
 * variable its fallback text is returned. Errors are reported through fail() and then show as
 * false or a fallback value.
 */
#include "PlugIns/TestBasePlugIn/TBToTestIntZKV.h"

#include <cstdint>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "TestBase/source/init.h"
#include "engine/ScriptTypeCode.h"
#include "engine/UserCallbackBase.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"
#include "engine/VirtualMachineStack.h"

namespace {

// The types a script function is compared with. The match is exact: a function returning int32 is
// refused where uint32 is required.
constexpr TypeSpec kUInt32{kTypeUInt32, kKindScalar, 0};
constexpr TypeSpec kInt32{kTypeInt32, kKindScalar, 0};
constexpr TypeSpec kVoid{kTypeVoid, kKindScalar, 0};
// The argument vector, a pointer of depth 2 to char: the script declares it
// `char **argv`, which receives the whole vector (a `char *argv[]` parameter is an
// array of its own).
constexpr TypeSpec kArgumentVector{kTypeChar, kKindPointerPointer, 2};

bool same(const TypeSpec& a, const TypeSpec& b) {
  return a.type == b.type && a.kind == b.kind && a.pointerDepth == b.pointerDepth;
}

// Closes the call's frame on every way out, PVN's terminate exception included.
class CallFrame {
 public:
  // Keeps a reference only, so the stack must outlive the frame.
  explicit CallFrame(VirtualMachineStack& stack) : stack_(stack) { stack_.pushFrame(); }
  ~CallFrame() { stack_.popFrame(); }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

 private:
  VirtualMachineStack& stack_;
};

}  // namespace

// ---- the routine list ---------------------------------------------------------------

int CTBRoutinesZKV::count() { return static_cast<int>(entries_.size()); }

const char* CTBRoutinesZKV::name(int index) {
  static constexpr const char* kOutOfRange = "CTBRoutinesZKV::name() received out of range index";
  // The sign is tested before the cast below, which would turn -1 into a huge index.
  if (index < 0 || index >= count()) {
    // The text goes through "%s" so that it is not read as a format itself. It has static storage,
    // so it can be returned as well.
    fail("%s", kOutOfRange);
    return kOutOfRange;
  }
  // The pointer belongs to the entry; a later add() or clear() can invalidate it.
  return entries_[static_cast<std::size_t>(index)].name.c_str();
}

char CTBRoutinesZKV::code(int index) {
  if (index < 0 || index >= count()) {
    fail("CTBRoutinesZKV::code() received out of range index");
    return '!';
  }
  // Codes are stored as int and narrowed here: 65 comes back as 'A', while a value outside the
  // range of char is not preserved.
  return static_cast<char>(entries_[static_cast<std::size_t>(index)].code);
}

void CTBRoutinesZKV::clear() { entries_.clear(); }

// Appends without looking for duplicates. The order of the calls sets the index: the first routine
// added is 0, the second is 1.
void CTBRoutinesZKV::add(const std::string& name, int code, const std::string& functionName) {
  entries_.push_back({name, code, functionName});
}

bool CTBRoutinesZKV::funcName(int index, std::string& out) {
  if (index < 0 || index >= count()) {
    fail("CTBRoutinesZKV::funcName() received out of range index");
    return false;
  }
  // A copy, so the caller's string survives later changes to the list.
  out = entries_[static_cast<std::size_t>(index)].functionName;
  return true;
}

// ---- pushing argc and argv ------------------------------------------------------------

bool TBToTestIntFuncs_n::PushArgCArgV(PlugInMediator* mediator, VirtualMachineStack* stack) {
  static constexpr const char* kWhere = "TBToTestIntFuncs_n::PushArgCArgV";
  // Checked ahead of the stack, so when both are missing only the mediator is reported.
  if (mediator == nullptr) {
    fail("ZKV %s: Unable to read argc and argv variables.  mediator ptr NULL", kWhere);
    return false;
  }
  if (stack == nullptr) {
    fail("ZKV %s: Unable to push values to stack.  NULL ptr", kWhere);
    return false;
  }
  VariableEntry* argc = mediator->findVariable("argc");
  VariableEntry* argv = mediator->findVariable("argv");
  // Both variables are checked before the first push, so a failure leaves nothing half pushed.
  if (argc == nullptr || argv == nullptr || argc->variable == nullptr || argv->variable == nullptr) {
    fail("ZKV %s: Cannot find argc and argv", kWhere);
    return false;
  }
  int count = 0;
  // An argc that cannot be read as an integer is passed as 0 and does not stop the call.
  if (argc->variable->getInt(count, 0) != VARIANT_NO_ERROR) count = 0;
  // Three pushes for two parameters: argc is passed by value, argv as its entry followed by index
  // 0. With argc 3 the stack receives 3, the argv entry, then 0.
  stack->push32(static_cast<std::uint32_t>(count));
  stack->pushPointer(argv);
  stack->push32(0);
  return true;
}

// ---- the script test ------------------------------------------------------------------

// A script function's required form: its result, its parameters (none, or the
// int32 and char *[] of getParameters) and the expected-form line.
struct CTBToTestIntZKV::Form {
  const char* qualified;  // for the missing-callbacks report
  // Null for routines, whose name is known only when they run; callScript therefore takes the name
  // as a separate argument.
  const char* function;
  TypeSpec result;
  // Governs only the check of the parameters. Pushing them is decided by callScript's
  // pushArguments, and the two must agree.
  bool argcArgv;
  // getParameters and initDUT report a missing stack and still check the form.
  bool checkWithoutStack;
  // A format string with one %s, filled with the function's name.
  const char* expected;
};

// Both pointers are kept without ownership and may be null; the calls that need them check first.
// The routine list is owned.
CTBToTestIntZKV::CTBToTestIntZKV(UserCallbackBase* callbacks, PlugInMediator* mediator)
    : routines_(std::make_unique<CTBRoutinesZKV>()), callbacks_(callbacks), mediator_(mediator) {}

CTBToTestIntZKV::~CTBToTestIntZKV() = default;

// The text is kept in the caller's string so that the returned pointer stays good after the
// return. Each accessor has a string of its own, so the four texts can be held together, but
// calling the same accessor again may invalidate its earlier pointer.
const char* CTBToTestIntZKV::variableText(VarVariant* variable, std::string& held, const char* undefined) {
  held.clear();
  // Clearing again drops whatever a failed conversion left, so failure and empty text both lead to
  // the fallback.
  if (variable == nullptr || variable->toString(held, 0) != VARIANT_NO_ERROR) held.clear();
  return held.empty() ? undefined : held.c_str();
}

const char* CTBToTestIntZKV::testName() { return variableText(testNameVar_, testName_, "Test Name Undefined"); }
const char* CTBToTestIntZKV::testRevision() {
  return variableText(testRevVar_, testRev_, "Test Revision Undefined");
}
const char* CTBToTestIntZKV::testRevisionDate() {
  return variableText(testRevDateVar_, testRevDate_, "Test Revision Date Undefined");
}
// The fallback is empty, so an unset variable and an empty one look the same to the caller.
const char* CTBToTestIntZKV::defaultRoutines() { return variableText(defaultRoutinesVar_, defaultRoutines_, ""); }

// Allocated with new, so it has to go back through deleteTestInfo.
testInfo_t* CTBToTestIntZKV::createTestInfo() { return new testInfo_t; }
void CTBToTestIntZKV::deleteTestInfo(testInfo_t* info) { delete info; }
CTBRoutines* CTBToTestIntZKV::routines() { return routines_.get(); }
bool CTBToTestIntZKV::getBuiltInparms(TBBuiltInParms_s* parms, int argc, char** argv) {
  // The leading :: is needed: the member of the same name would otherwise hide the library
  // function.
  return ::getBuiltInparms(this, parms, argc, argv);
}
void CTBToTestIntZKV::testFinished(testInfo_t*, TBBuiltInParms_s*, bool) {}

bool CTBToTestIntZKV::callScript(const Form& form, const char* function, bool pushArguments) {
  if (callbacks_ == nullptr) {
    fail("%s%sCallback mechanism missing", form.qualified, " ");
    logp_notime("+++ No way for TestBase to call script functions");
    return false;
  }
  // For forms with checkWithoutStack this branch only reports and falls through; the second test
  // of stack_ below ends the call.
  if (stack_ == nullptr) {
    if (!form.checkWithoutStack) {
      fail("Unable to call %s(), missing stack ptr", function);
      logp_notime("+++ This is an ZKV error");
      return false;
    }
    fail("CTBToTestIntZKV unable to call script functions");
    logp_notime("+++ m_stack ptr NULL");
  }
  bool found = false;
  TypeSpec result;
  std::vector<TypeSpec> parameters;
  callbacks_->getFootprint(function, found, result, parameters);
  if (!found) {
    fail("Error locating %s() function", function);
    return false;
  }
  // Count and types must both fit. A script's initDUT with one int32 parameter fails because its
  // list is not empty; getParameters needs two parameters in the order int32, then char at pointer
  // depth 2.
  const bool formOk = same(result, form.result) &&
                      (form.argcArgv ? parameters.size() == 2 && same(parameters[0], kInt32) &&
                                           same(parameters[1], kArgumentVector)
                                     : parameters.empty());
  if (!formOk) {
    fail("%s() has invalid form", function);
    logp_notime(form.expected, function);
    return false;
  }
  if (stack_ == nullptr) {
    // Called for its error report alone: with no stack it pushes nothing and returns false.
    if (pushArguments) TBToTestIntFuncs_n::PushArgCArgV(mediator_, stack_);
    return false;
  }
  // Opened before the arguments are pushed, so that closing it also discards them if pushing or
  // the call fails.
  const CallFrame frame(*stack_);
  if (pushArguments && !TBToTestIntFuncs_n::PushArgCArgV(mediator_, stack_)) return false;
  // Zero means that the function ran; its own result is read separately from the stack.
  if (callbacks_->callFunction(function) != 0) {
    fail("Error executing %s()", function);
    return false;
  }
  // A void function leaves no result to pop, so having run counts as success.
  if (same(form.result, kVoid)) return true;
  // A function that left nothing in its frame counts as false, and the test also prevents a pop
  // from an empty frame. Otherwise 0 is false and any other value, such as 2, is true.
  return !stack_->isFrameEmpty() && stack_->pop32() != 0;
}

// The harness's own argc and argv are ignored; the script receives its variables of those names.
bool CTBToTestIntZKV::getParameters(testInfo_t*, TBBuiltInParms_s*, int, char**, char**) {
  static constexpr Form kForm{"CTBToTestIntZKV::getParameters()", "getParameters", kUInt32, true, true,
                              "    Expected form: uint32 %s(int32, char *[])"};
  return callScript(kForm, kForm.function, true);
}

void CTBToTestIntZKV::getTesterInfo(TBBuiltInParms_s*) {
  static constexpr Form kForm{"CTBToTestIntZKV::getTesterInfo()", "getTesterInfo", kVoid, false, false,
                              "    Expected form: void %s(void)"};
  // The result is dropped because the step returns nothing; a failed call shows only through
  // fail().
  callScript(kForm, kForm.function, false);
}

bool CTBToTestIntZKV::initDUT(TBBuiltInParms_s*) {
  static constexpr Form kForm{"CTBToTestIntZKV::initDUT()", "initDUT", kUInt32, false, true,
                              "    Expected form: uint32 %s(void)"};
  return callScript(kForm, kForm.function, false);
}

void CTBToTestIntZKV::logTestHelp() {
  static constexpr Form kForm{"CTBToTestIntZKV::logTestHelp()", "logTestHelp", kVoid, false, false,
                              "    Expected form: void %s(void)"};
  callScript(kForm, kForm.function, false);
}

void CTBToTestIntZKV::logTestInfo(testInfo_t*, TBBuiltInParms_s*) {
  static constexpr Form kForm{"CTBToTestIntZKV::logTestInfo()", "logTestInfo", kVoid, false, false,
                              "    Expected form: void %s()"};
  callScript(kForm, kForm.function, false);
}

// False covers both a script that returned 0 and a function that could not be called.
bool CTBToTestIntZKV::testConditionsCorrect(testInfo_t*, TBBuiltInParms_s*) {
  static constexpr Form kForm{"CTBToTestIntZKV::testConditionsCorrect()", "testConditionsCorrect", kUInt32, false,
                              false, "    Expected form: uint32 %s()"};
  return callScript(kForm, kForm.function, false);
}

bool CTBToTestIntZKV::prepareToTest(testInfo_t*, TBBuiltInParms_s*) {
  static constexpr Form kForm{"CTBToTestIntZKV::prepareToTest()", "prepareToTest", kUInt32, false, false,
                              "    Expected form: uint32 %s()"};
  return callScript(kForm, kForm.function, false);
}

bool CTBToTestIntZKV::runRoutine(int index, testInfo_t*, TBBuiltInParms_s*) {
  static constexpr Form kForm{"CTBToTestIntZKV::runRoutine()", nullptr, kUInt32, false, false,
                              "    Expected form: uint32 %s()"};
  // Checked before the index is looked up, so a missing pointer gives this one message and not
  // those of callScript.
  if (routines_ == nullptr || callbacks_ == nullptr || stack_ == nullptr) {
    fail("runRoutine() invoked when CTBToTestIntZKV has one or NULL ptrs");
    return false;
  }
  std::string function;
  if (!routines_->funcName(index, function)) return false;
  // The name is passed from the local copy, which stays valid even if the routine list changes
  // while the script runs.
  return callScript(kForm, function.c_str(), false);
}

// Not owned. It must be set before a step is run and stay valid while steps use it.
void CTBToTestIntZKV::setStack(VirtualMachineStack* stack) { stack_ = stack; }
// Only the pointer is kept and the text is read at each testName() call, so a later change by the
// script is seen. Null restores the fallback text.
void CTBToTestIntZKV::setTestNameVar(VarVariant* variable) { testNameVar_ = variable; }
void CTBToTestIntZKV::setTestRevVar(VarVariant* variable) { testRevVar_ = variable; }
void CTBToTestIntZKV::setTestRevDateVar(VarVariant* variable) { testRevDateVar_ = variable; }
void CTBToTestIntZKV::setDefaultRoutinesVar(VarVariant* variable) { defaultRoutinesVar_ = variable; }

// ---- the SCSI test ----------------------------------------------------------------------

void CTBToTestIntZKVSCSI::getTesterInfo(TBBuiltInParms_s* parms) { ::getTesterInfo(parms); }
bool CTBToTestIntZKVSCSI::initDUT(TBBuiltInParms_s* parms) { return ::initDUT(parms); }
