// The virtual machine on byte code built through the code manager's emitters: the
// operator classes, casts, stores, pointers, calls, plug-in results and run-time
// texts, debugger notifications and aborts from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/FunctionRecord.h"
#include "engine/MessageManager.h"
#include "tests/support/CaptureMessages.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/PlugInErrorHandlerBase.h"
#include "engine/PlugInLookup.h"
#include "PlugIns/framework/PlugInManager.h"
#include "engine/RefCountPtr.h"
#include "engine/SymbolManager.h"
#include "engine/Threadleton.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachine.h"
#include "engine/WorkerService.h"
#include "engine/terminate_exception.h"

namespace {

// Name stamped on nearly every instruction emitted here. The debugger tests expect it back in
// their notifications, and JumpIntoAnInstructionRunsTheBytesFoundThere needs it to be the first
// name registered, because that test relies on file id 1.
const std::string kFile = "t.qx";

// The messages and the debugger's notifications.
class DebugMessages : public CaptureMessages {
 public:
  // The hook runs before the text is captured and on the thread that writes it. A hook that blocks
  // therefore holds the writer inside the message call, which is how one abort test keeps run()
  // from returning.
  int globalMessage(const char* text) override {
    if (onGlobal) onGlobal(text);
    return CaptureMessages::globalMessage(text);
  }
  // Appends one entry such as "line t.qx:3;" or "break t.qx:4;" and hands back the prepared answer
  // through the reference. Entries are appended in call order, so a test can compare a whole
  // session with a single string.
  void debugLine(std::string fileName, std::int32_t line, std::int32_t& answer, bool breakpoint) override {
    debug += (breakpoint ? "break " : "line ") + fileName + ":" + std::to_string(line) + ";";
    answer = lineAnswer;
  }
  void debugCall() override { debug += "call;"; }
  void debugReturn() override { debug += "return;"; }

  std::string debug;
  // Answer given to each line and breakpoint notification: 0 lets the script go on, 5 ends the run
  // with code 13.
  std::int32_t lineAnswer = 0;
  // Empty unless a test sets it. A hook that captures locals by reference has to be cleared before
  // those locals go out of scope.
  std::function<void(const std::string&)> onGlobal;
};

// The detour through unsigned char matters: std::tolower has undefined behaviour for a negative
// char, which a byte above 127 is where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Installed handlers as the session's error handler keeps them, running the newest
// through the virtual machine.
class FakeHandlers : public PlugInErrorHandlerBase {
 public:
  // The map key is lower-cased, so the name is kept here in its original capitals for the exact
  // comparison in dispatch(). The function pointer does not own the record.
  struct Installed {
    std::string name;
    FunctionRecord* function;
  };
  // Answers 0 for "installed" and 4 for "none". The test for an empty queue is needed because
  // popErrorHandler() removes elements but leaves the key in the map.
  std::uint32_t hasHandler(const std::string& name) override {
    const auto it = installed.find(lower(name));
    return it != installed.end() && !it->second.empty() ? 0 : 4;
  }
  // Runs the newest handler on the machine itself, nested in whatever that machine is doing.
  // Answers 0 when no machine is set or the handler ended with 0, 4 when none is installed, 1 when
  // the capitals differ, there is no body or the handler was stopped, and 6 for other failures.
  std::uint32_t dispatch(const std::string& name, bool exactCase) override {
    if (vm == nullptr) return 0;
    if (hasHandler(name) != 0) return 4;
    // The newest handler is at the back. The subscript adds no key here, since hasHandler() has
    // just found a non-empty queue under it.
    const Installed& newest = installed[lower(name)].back();
    if (exactCase && newest.name != name) return 1;
    if (!newest.function->hasBody()) return 1;
    // Noted before the handler runs, so that a test can tell whether it ran on the worker or on
    // the thread that asked for the abort.
    dispatchThread = std::this_thread::get_id();
    std::uint32_t code = 0;
    // Binding throws an eVMError where execute() returns its code. Catching it here brings both
    // kinds of failure to the same number before it is translated.
    try {
      vm->bindArguments(newest.function->parameters);
      code = vm->execute(newest.function);
    } catch (const eVMError& error) {
      code = error;
    }
    // For example, a handler ended by an abort gives 13 and is answered with 1, while a division
    // by zero gives 5 and is answered with 6.
    return code == 0 ? 0 : (code == 12 || code == 13 ? 1 : 6);
  }
  void registerHandlers(const GeneratedCommandTableEntry*, std::uint32_t, PlugInBase*) override {}

  // Not owned. It has to follow the fixture's current machine, so each place that makes a machine
  // sets it again.
  VirtualMachine* vm = nullptr;
  // Lower-cased handler name to its installed handlers, oldest first. An empty queue means the
  // same as an absent key.
  std::map<std::string, std::deque<Installed>> installed;
  std::thread::id dispatchThread;
};

// The plug-in manager's side: a plug-in variable, handler installation, use and unload.
class FakePlugIns : public VirtualMachinePlugIns, public PlugInLookup {
 public:
  explicit FakePlugIns(FakeHandlers& handlers) : handlers_(handlers) {}

  // Only plug-ins already in the list get the stack, so the fixture adds the tester before it
  // makes the machine. Without the stack the tester's commands could neither take arguments nor
  // push results.
  void setVMStack(VirtualMachineStack* stack) override {
    for (PlugInBase* plugIn : plugIns) plugIn->setVMStack(stack);
    this->stack = stack;
  }
  int pushErrorHandler(const std::string& name, FunctionRecord* function) override {
    handlers_.installed[lower(name)].push_back({name, function});
    return 0;
  }
  // Removes the newest handler, which makes the one below it current again. With nothing installed
  // it answers 20, and the machine turns that into its "ILLEGAL pop" text and result 15.
  int popErrorHandler(const std::string& name) override {
    auto& queue = handlers_.installed[lower(name)];
    if (queue.empty()) return 20;
    queue.pop_back();
    return 0;
  }
  // Notes the name before answering, so a refused name shows up in the list as well. "spti"
  // succeeds; other names give 2.
  int useInterface(const std::string& shortName) override {
    used.push_back(shortName);
    return shortName == "spti" ? 0 : 2;
  }
  // Ignores capitals, so a search for "PLUGVAR" finds PlugVar. The 8 for an unknown name is this
  // interface's own code; the machine's findVariable() reports 9 to its caller.
  int findVariable(const std::string& name, VariableEntry*& entry, bool) override {
    if (lower(name) != "plugvar") return 8;
    entry = &plugInVariable;
    return 0;
  }
  // Counts the question and gives the prepared answer. An answer of false is what makes the
  // machine go on to unloadAll() after a handler chose ABORT_OPERATION.
  bool requestUnload() override {
    ++unloadRequests;
    return unloadAgrees;
  }
  void unloadAll() override { ++unloadAlls; }
  // The compiler's side.
  int checkHandlerPrototype(const std::string&, const FunctionRecord&, bool) override { return 0; }
  int use(const std::string&) override { return 0; }

  std::vector<PlugInBase*> plugIns;
  VirtualMachineStack* stack = nullptr;
  std::vector<std::string> used;
  VariableEntry plugInVariable{"PlugVar", 1, kTypeInt32, kKindScalar, 0, "", nullptr, 0, {}};
  int unloadRequests = 0;
  int unloadAlls = 0;
  bool unloadAgrees = true;

 private:
  FakeHandlers& handlers_;
};

// These ids link the rows of the command table to the switch in TesterPlugIn::execute(), and
// callTester() emits them into the code. A new command needs all of its places changed together.
enum : std::uint32_t { kGetValue = 1, kFail = 2, kVoidPush = 3, kThrow = 4, kHook = 5, kTakeTwo = 6 };

// GetValue and TakeTwo are declared with an int32 result, the others as void. VoidPush pushes a
// cell in spite of its void type, which lets a test check that the machine drops it.
constexpr CommandTableEntry kTesterCommands[] = {
    {"GetValue", kGetValue, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
    {"Fail", kFail, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"VoidPush", kVoidPush, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"Throw", kThrow, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"Hook", kHook, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},
    {"TakeTwo", kTakeTwo, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
};

// A plug-in whose commands misbehave on request: a test sets the public members first, then runs
// code that calls the command. The commands work directly on the machine's value stack.
class TesterPlugIn : public PlugInBase {
 public:
  TesterPlugIn() : PlugInBase("test/Tester", "", 1, 0) {}
  // The count is passed separately from the table, so adding a row means raising it as well.
  void initCommands() override { getCommandsInterface().registerTable(kTesterCommands, 6); }

  // Runs inside the machine's call instruction, on the thread that runs the script. Arguments are
  // popped from the value stack and a result is pushed back, while the return value carries only
  // the error code.
  ePlugInError execute(const PlugInCallRecord& record) override {
    VirtualMachineStack& values = *getVMStack();
    switch (record.commandId) {
      case kGetValue:
        // With pushResult off the command reports success and leaves the stack alone. The machine
        // has to notice the absent result itself and ends the run with 15.
        if (pushResult) values.push32(42);
        return PLUGIN_NO_ERROR;
      case kFail: return failCode;
      case kVoidPush:
        values.push32(7);
        return PLUGIN_NO_ERROR;
      case kThrow: throwing(); return PLUGIN_NO_ERROR;
      case kHook: hook(); return PLUGIN_NO_ERROR;
      case kTakeTwo: {
        // The last argument lies on top, so b is popped first. With 3 and then 4 pushed, b is 4, a
        // is 3 and the result is 34; a swapped order would give 43.
        const std::uint32_t b = values.pop32();
        const std::uint32_t a = values.pop32();
        values.push32(a * 10 + b);
        return PLUGIN_NO_ERROR;
      }
      default: return PlugInBase::execute(record);
    }
  }

  bool pushResult = true;
  ePlugInError failCode = PLUGIN_NO_ERROR;
  // Starts as a function that does nothing, because calling an empty std::function throws
  // std::bad_function_call.
  std::function<void()> throwing = [] {};
  // Lets a test run its own code in the middle of a script, on the worker thread, while the
  // machine counts as running.
  std::function<void()> hook = [] {};
};

// Constants travel through the emitters as 64-bit integers, so a double has to be handed over as
// its bit pattern and not converted by value.
std::uint64_t doubleBits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Wires one machine to a code manager, the fake plug-in side and the fake handlers. A test emits
// instructions, runs them and then looks at the variables, the stack and the captured texts. The
// members are public because free helpers and lambdas that take a VirtualMachineTest& use them
// too.
class VirtualMachineTest : public ::testing::Test {
 public:
  // The order counts. The message manager is set first, the tester is initialised and listed
  // before the machine hands out its stack, and the handlers learn about the machine last, once it
  // exists.
  VirtualMachineTest() : plugIns(handlers) {
    context->setMessageManager(&messages);
    tester.init(PlugInInitRecord{nullptr, &messages, &handlers, nullptr});
    plugIns.plugIns.push_back(&tester);
    code.setPlugInLookup(&plugIns);
    vm = std::make_unique<VirtualMachine>(&plugIns, &code.topLevel(), &handlers, &code);
    handlers.vm = vm.get();
  }
  // Replaces the machine but keeps the code, variables and plug-ins. The new machine is built
  // before the old one is destroyed, and handlers.vm must be updated or it would point at the
  // destroyed one.
  void freshMachine() {
    vm = std::make_unique<VirtualMachine>(&plugIns, &code.topLevel(), &handlers, &code);
    handlers.vm = vm.get();
  }
  // The machine goes first, while everything it points at is still alive. The context then lets go
  // of the message manager, since the messages member is destroyed before the context member is.
  ~VirtualMachineTest() override {
    vm.reset();
    context->setMessageManager(nullptr);
  }

  // ---- emitting ----
  void ok(int result) { ASSERT_EQ(result, 0); }
  void push(std::uint64_t value, ScriptTypeCode type) { ok(code.emitPushConstant(value, type, kFile, 1)); }
  void pushDouble(double value) { push(doubleBits(value), kTypeDouble); }
  // A reference takes two cells on the stack: the variable entry below and the element index on
  // top. Tests that count cells depend on this.
  void ref(const std::string& name) { ok(code.emitPushRef(name, false, kFile, 1)); }
  // Replaces the two cells of a reference with the one cell of the value read through it.
  void load(ScriptTypeCode type) { ok(code.emitLoadValue(type, kFile, 1)); }
  // Expects the target's reference below the new value. For scalars op 0 assigns and 1 to 9 are
  // +=, -=, *=, /=, %=, &=, |=, <<= and >>=. For pointers 0 binds, 1 steps forward and 2 steps
  // back.
  void store(std::uint32_t op, ScriptTypeCode type, VariableKind kind = kKindScalar) {
    ok(code.emitStore(op, type, kind, kFile, 1));
  }
  // The left operand is pushed first. Indexes as the tests use them: 1 to 5 are or, and, bitwise
  // or, xor, bitwise and; 6 is ==, 7 the case comparison, 8 to 12 are !=, <, >, <=, >=; 13 and 14
  // shift left and right; 15 to 20 are +, -, *, /, % and power.
  void binary(std::uint32_t index, ScriptTypeCode left, ScriptTypeCode rightClass) {
    ok(code.emitBinary(index, left, rightClass, kFile, 1));
  }
  // An instruction the emitters would refuse: header and zeroed operands.
  void raw(std::uint32_t opcode, std::uint32_t size, std::uint32_t word = 0) {
    // Each instruction starts with 12 bytes: opcode, file id and line, four bytes each. Operands
    // follow from byte 12, so size must be at least 12 or the copies below would write past the
    // buffer.
    std::vector<std::uint8_t> bytes(size, 0);
    const std::uint32_t file = code.sourceFiles().idFor(kFile);
    const std::int32_t line = 1;
    std::memcpy(bytes.data(), &opcode, 4);
    std::memcpy(bytes.data() + 4, &file, 4);
    std::memcpy(bytes.data() + 8, &line, 4);
    // A 12-byte instruction has no operand to fill. In a longer one only the first operand word is
    // set and the rest stay zero.
    if (size >= 16) std::memcpy(bytes.data() + 12, &word, 4);
    code.currentFunction().code->append(bytes);
  }
  // while (!flag) {}, leaving the loop for whatever follows.
  void loopUntilSet(const std::string& flag) {
    // Jump offsets count from the start of the jump instruction itself, so the way back is the
    // loop's start minus the code size just before the jump is emitted. The patching below works
    // on the top-level code, so call this only while no script function is current.
    const std::uint32_t loop = code.codeSize();
    ref(flag);
    load(kTypeInt32);
    const std::uint32_t exit = code.codeSize();
    ok(code.emitJumpIfTrue(0, kFile, 1));
    ok(code.emitJump(static_cast<std::int32_t>(loop) - static_cast<std::int32_t>(code.codeSize()), kFile, 1));
    // Taken after the backward jump has been emitted, so the exit lands just behind it. An offset
    // of 0 left in place would make the exit jump to itself for ever.
    const std::int32_t toEnd = static_cast<std::int32_t>(code.codeSize() - exit);
    // emitJumpIfTrue has no patch operation: rewrite its offset in place.
    std::vector<std::uint8_t> bytes(code.topLevel().code->bytes().begin() + exit,
                                    code.topLevel().code->bytes().begin() + exit + 16);
    // Byte 12 is where the operand begins, after the 12-byte header; the whole instruction is 16
    // bytes long.
    std::memcpy(bytes.data() + 12, &toEnd, 4);
    ASSERT_EQ(code.topLevel().code->patch(exit, bytes), 0);
  }
  // cells is the number of stack cells the arguments take, 2 for the two int32 values of TakeTwo.
  // With mustReturn set, a command that pushes nothing ends the run; without it, a result that was
  // pushed is dropped.
  void callTester(std::uint32_t id, bool mustReturn, std::uint32_t cells = 0) {
    ok(code.emitCallPlugIn({id, cells, cells, cells}, &tester, mustReturn, kFile, 1));
  }

  // Depth 1 with dimensions declares a buffer with its own elements; depth 1 without them declares
  // a pointer that has to be bound first. The check is an EXPECT because gtest's ASSERT macros
  // work only in functions returning void.
  VariableEntry* declare(const std::string& name, ScriptTypeCode type, std::int32_t depth = 0,
                         std::vector<std::uint32_t> dimensions = {}) {
    ParamDeclaration declaration;
    declaration.name = name;
    declaration.type = type;
    declaration.pointerDepth = depth;
    declaration.dimensions = std::move(dimensions);
    VariableEntry* entry = nullptr;
    EXPECT_EQ(code.declareVariable(declaration, false, &entry), 0);
    return entry;
  }

  // A script function with its own table and code, made current for emitting.
  std::shared_ptr<FunctionRecord> beginFunction(const std::string& name, ScriptTypeCode result, std::int32_t depth,
                                                std::vector<ParamDeclaration> parameters = {}) {
    auto function = std::make_shared<FunctionRecord>();
    function->head.name = name;
    function->head.type = result;
    function->head.pointerDepth = depth;
    function->code = std::make_unique<CodeGenerator>();
    function->symbols = std::make_unique<SymbolManager>();
    for (ParamDeclaration& parameter : parameters) {
      VariableEntry* entry = nullptr;
      EXPECT_EQ(function->symbols->addVariable(parameter, entry), 0);
      // bindArguments() stores each argument through this entry. A parameter without it is refused
      // with VM_NULL_DEREFERENCE, as ArgumentBindingFailures shows.
      parameter.boundEntry = entry;
      function->parameters.push_back(std::move(parameter));
    }
    // The manager's list shares ownership, so the function stays alive even when a test ignores
    // the returned pointer, as the abort handler tests do.
    code.permanentFunctions().push_back(function);
    code.setCurrentFunction(function.get());
    return function;
  }
  // Emits the return while the function is still current; the reset then sends further
  // instructions to the top-level code. In the other order the return would end up in the
  // top-level code.
  void endFunction() {
    ok(code.emitReturn(kFile, 2));
    code.setCurrentFunction(nullptr);
  }

  // run() empties the stack at its end, so use this when the result code, the texts or the
  // variables matter, and executeTop() when the cells left behind do. Each call appends another
  // End instruction to the code.
  std::uint32_t runTop() {
    EXPECT_EQ(code.emitEnd(), 0);
    return vm->run(&code.topLevel(), &code.sourceFiles());
  }
  // Without run(): the stack keeps what the code left.
  std::uint32_t executeTop() {
    EXPECT_EQ(code.emitEnd(), 0);
    return vm->execute(&code.topLevel());
  }

  static std::int32_t intOf(VariableEntry* entry, std::uint32_t index = 0) {
    int value = 0;
    EXPECT_EQ(entry->variable->getInt(value, index), VARIANT_NO_ERROR);
    return value;
  }
  // Reads through the signed 64-bit getter whatever the element type is, so a uint64 with all bits
  // set comes back as -1.
  static std::int64_t int64Of(VariableEntry* entry) {
    std::int64_t value = 0;
    EXPECT_EQ(entry->variable->getInt64(value, 0), VARIANT_NO_ERROR);
    return value;
  }
  static double doubleOf(VariableEntry* entry) {
    double value = 0;
    EXPECT_EQ(entry->variable->getDouble(value, 0), VARIANT_NO_ERROR);
    return value;
  }

  // The order of the members is part of the design: they are destroyed from the last to the first,
  // so the machine goes before the code, plug-ins, handlers and messages it uses, and the context
  // goes last.
  RefCountPtr<Threadleton> context;
  DebugMessages messages;
  FakeHandlers handlers;
  FakePlugIns plugIns;
  TesterPlugIn tester;
  ByteCodeManager code;
  std::unique_ptr<VirtualMachine> vm;
};

// ---- operators ------------------------------------------------------------------------

struct BinaryCase {
  const char* what;
  std::uint32_t index;
  ScriptTypeCode leftType;
  std::uint64_t left;
  // Class in which the operation is carried out. The right operand is pushed in it already, and
  // the left one is converted to it from leftType first: an int8 0xFF becomes -1 before it meets
  // the int32 255, so the two are not equal.
  ScriptTypeCode rightClass;
  std::uint64_t right;
  std::uint64_t expected;  // the result cell
};

// A quiet NaN: all exponent bits set together with the highest fraction bit.
constexpr std::uint64_t kNaN = 0x7FF8000000000000ull;
const std::uint64_t kTwoPointNine = std::bit_cast<std::uint64_t>(2.9);

// Expected values are whole 64-bit cells, and 32-bit results have a zero upper half: -1 is
// 0xFFFFFFFF there. An int32 shift by 33 counts as 1, so 1 becomes 2. An int64 shift reads the low
// byte of its count: 0x101 gives 1 and the result is 2, while 64 shifts everything out. 2 to the
// power of 70 gives INT64_MIN as int64, and the low 32 bits of that are the 0 expected for int32.
const BinaryCase kBinaryCases[] = {
    {"int8 -1 == int32 255 sign-extends", 6, kTypeInt8, 0xFF, kTypeInt32, 255, 0},
    {"uint8 255 == int32 255", 6, kTypeUInt8, 0xFF, kTypeInt32, 255, 1},
    {"uint32 >> is logical", 14, kTypeUInt32, 0x80000000u, kTypeUInt32, 31, 1},
    {"int32 >> is arithmetic", 14, kTypeInt32, 0x80000000u, kTypeInt32, 31, 0xFFFFFFFFu},
    {"int32 << counts mod 32", 13, kTypeInt32, 1, kTypeInt32, 33, 2},
    {"int64 << 64 gives 0", 13, kTypeInt64, 1, kTypeInt64, 64, 0},
    {"int64 << takes the low byte", 13, kTypeInt64, 1, kTypeInt64, 0x101, 2},
    {"int64 >> 64 gives the sign", 14, kTypeInt64, static_cast<std::uint64_t>(-5), kTypeInt64, 64, ~0ull},
    {"uint64 >> 200 gives 0", 14, kTypeUInt64, ~0ull, kTypeUInt64, 200, 0},
    {"int32 MIN / -1 wraps", 18, kTypeInt32, 0x80000000u, kTypeInt32, 0xFFFFFFFFu, 0x80000000u},
    {"int32 MIN % -1 is 0", 19, kTypeInt32, 0x80000000u, kTypeInt32, 0xFFFFFFFFu, 0},
    {"int64 MIN / -1 wraps", 18, kTypeInt64, 0x8000000000000000ull, kTypeInt64, ~0ull, 0x8000000000000000ull},
    {"int64 MIN % -1 is 0", 19, kTypeInt64, 0x8000000000000000ull, kTypeInt64, ~0ull, 0},
    {"int32 -7 / 2 truncates", 18, kTypeInt32, static_cast<std::uint32_t>(-7), kTypeInt32, 2,
     static_cast<std::uint32_t>(-3)},
    {"int32 -7 % 2 keeps the sign", 19, kTypeInt32, static_cast<std::uint32_t>(-7), kTypeInt32, 2,
     static_cast<std::uint32_t>(-1)},
    {"uint32 0xFFFFFFFF / 2 is unsigned", 18, kTypeUInt32, 0xFFFFFFFFu, kTypeUInt32, 2, 0x7FFFFFFFu},
    {"int32 add wraps", 15, kTypeInt32, 0x7FFFFFFF, kTypeInt32, 1, 0x80000000u},
    {"int32 subtract wraps", 16, kTypeInt32, 0x80000000u, kTypeInt32, 1, 0x7FFFFFFF},
    {"int64 multiply wraps", 17, kTypeInt64, 0x100000000ull, kTypeInt64, 0x100000000ull, 0},
    {"uint32 compare is unsigned", 10, kTypeUInt32, 0xFFFFFFFFu, kTypeUInt32, 1, 1},
    {"int32 compare is signed", 10, kTypeInt32, 0xFFFFFFFFu, kTypeInt32, 1, 0},
    {"uint64 <= ", 11, kTypeUInt64, 5, kTypeUInt64, 5, 1},
    {"int64 >= signed", 12, kTypeInt64, ~0ull, kTypeInt64, 0, 0},
    {"int32 != ", 8, kTypeInt32, 3, kTypeInt32, 4, 1},
    {"logical or", 1, kTypeInt32, 0, kTypeInt32, 5, 1},
    {"logical and", 2, kTypeUInt32, 4, kTypeUInt32, 0, 0},
    {"bitwise or", 3, kTypeUInt32, 0xF0, kTypeUInt32, 0x0F, 0xFF},
    {"bitwise xor 64", 4, kTypeUInt64, ~0ull, kTypeUInt64, 0xFF, 0xFFFFFFFFFFFFFF00ull},
    {"bitwise and", 5, kTypeInt32, 0xFF, kTypeInt32, 0x3C, 0x3C},
    {"int32 power", 20, kTypeInt32, 2, kTypeInt32, 10, 1024},
    {"int32 power of a negative base", 20, kTypeInt32, static_cast<std::uint32_t>(-2), kTypeInt32, 3,
     static_cast<std::uint32_t>(-8)},
    {"uint32 power reads unsigned", 20, kTypeUInt32, 0xFFFFFFFFu, kTypeUInt32, 1, 0xFFFFFFFFu},
    {"int64 power out of range is INT64_MIN", 20, kTypeInt64, 2, kTypeInt64, 70, 0x8000000000000000ull},
    {"int32 power out of range keeps the low bits", 20, kTypeInt32, 2, kTypeInt32, 70, 0},
    {"int16 left to int64 sign-extends", 15, kTypeInt16, 0xFFFF, kTypeInt64, 1, 0},
    {"uint16 left zero-extends", 15, kTypeUInt16, 0xFFFF, kTypeInt32, 1, 0x10000},
    {"int32 left to uint64 sign-extends", 6, kTypeInt32, 0xFFFFFFFFu, kTypeUInt64, ~0ull, 1},
    {"uint32 left to int64 zero-extends", 6, kTypeUInt32, 0xFFFFFFFFu, kTypeInt64, 0xFFFFFFFFu, 1},
    {"int64 left to int32 keeps the low bits", 15, kTypeInt64, 0x100000005ull, kTypeInt32, 1, 6},
    {"double left truncates toward zero", 15, kTypeDouble, kTwoPointNine, kTypeInt32, 1, 3},
    {"NaN left to int64 is INT64_MIN", 15, kTypeDouble, kNaN, kTypeInt64, 0, 0x8000000000000000ull},
    {"bool left reads the first byte", 15, kTypeBool, 1, kTypeInt32, 1, 2},
    {"double NaN != NaN", 8, kTypeDouble, kNaN, kTypeDouble, kNaN, 1},
    {"double NaN == NaN is false", 6, kTypeDouble, kNaN, kTypeDouble, kNaN, 0},
    {"double NaN < 1 is false", 9, kTypeDouble, kNaN, kTypeDouble, std::bit_cast<std::uint64_t>(1.0), 0},
    {"double NaN counts as non-zero", 2, kTypeDouble, kNaN, kTypeDouble, std::bit_cast<std::uint64_t>(1.0), 1},
    {"double add", 15, kTypeDouble, kTwoPointNine, kTypeDouble, std::bit_cast<std::uint64_t>(0.1),
     std::bit_cast<std::uint64_t>(2.9 + 0.1)},
    {"double power", 20, kTypeDouble, std::bit_cast<std::uint64_t>(2.0), kTypeDouble,
     std::bit_cast<std::uint64_t>(0.5), std::bit_cast<std::uint64_t>(std::sqrt(2.0))},
    {"uint32 left converts unsigned to double", 6, kTypeUInt32, 0xFFFFFFFFu, kTypeDouble,
     std::bit_cast<std::uint64_t>(4294967295.0), 1},
    {"int8 left converts signed to double", 15, kTypeInt8, 0xFE, kTypeDouble, std::bit_cast<std::uint64_t>(0.5),
     std::bit_cast<std::uint64_t>(-1.5)},
};

TEST_F(VirtualMachineTest, BinaryOperatorsOfEveryClass) {
  for (const BinaryCase& c : kBinaryCases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own manager, so its code starts empty. The machine is shared, which works
    // because the case pops its one result again.
    ByteCodeManager fresh;
    // A bool operand goes onto the stack as a uint8 constant; the binary instruction is still told
    // that the left type is bool.
    ASSERT_EQ(fresh.emitPushConstant(c.left, c.leftType == kTypeBool ? kTypeUInt8 : c.leftType, kFile, 1), 0);
    ASSERT_EQ(fresh.emitPushConstant(c.right, c.rightClass, kFile, 1), 0);
    ASSERT_EQ(fresh.emitBinary(c.index, c.leftType, c.rightClass, kFile, 1), 0);
    ASSERT_EQ(fresh.emitEnd(), 0);
    // execute() and not run(), because run() would empty the stack before the result could be
    // read.
    EXPECT_EQ(vm->execute(&fresh.topLevel()), 0u);
    ASSERT_EQ(vm->stack().size(), 1u);
    EXPECT_EQ(vm->stack().pop64(), c.expected);
  }
}

// The case comparison replaces only the right operand with its answer. The switch value stays
// below, so the next case label can be compared with it without pushing it again: here 1 lies on
// top of the 5.
TEST_F(VirtualMachineTest, CaseComparisonKeepsTheSwitchValue) {
  push(5, kTypeInt32);
  push(5, kTypeInt32);
  binary(7, kTypeInt32, kTypeInt32);
  EXPECT_EQ(executeTop(), 0u);
  ASSERT_EQ(vm->stack().size(), 2u);
  EXPECT_EQ(vm->stack().pop64(), 1u);
  EXPECT_EQ(vm->stack().pop64(), 5u);
}

// Integer and floating-point division are treated alike. A double divided by 0.0 or -0.0 does not
// produce an infinity but ends the run with 5, and the remainder operator does the same for a zero
// divisor.
TEST_F(VirtualMachineTest, DivisionByZeroEndsTheRun) {
  struct Case {
    std::uint32_t index;
    ScriptTypeCode type;
    std::uint64_t zero;
  };
  const Case cases[] = {{18, kTypeInt32, 0}, {19, kTypeUInt32, 0}, {18, kTypeInt64, 0},
                        {19, kTypeUInt64, 0}, {18, kTypeDouble, doubleBits(0.0)}, {18, kTypeDouble, doubleBits(-0.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ByteCodeManager fresh;
    messages.global.clear();
    ASSERT_EQ(fresh.emitPushConstant(c.type == kTypeDouble ? doubleBits(10.0) : 10, c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitPushConstant(c.zero, c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitBinary(c.index, c.type, c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitEnd(), 0);
    EXPECT_EQ(vm->run(&fresh.topLevel(), &fresh.sourceFiles()), 5u);
    EXPECT_EQ(messages.global, "User attempted Divide by Zero!\n");
    // Whatever the broken-off expression left behind is gone, so the next case can use the same
    // machine.
    EXPECT_EQ(vm->stack().size(), 0u);
  }
}

// Type 11 is not a class the operators can read. The left operand then counts as 0, the addition
// still completes with 0 + 2 = 2, and execution stops with 1 before the next push.
TEST_F(VirtualMachineTest, BadLeftTypeCompletesTheInstructionAndStops) {
  push(1, kTypeInt32);
  push(2, kTypeInt32);
  binary(15, 11, kTypeInt32);
  push(3, kTypeInt32);  // never reached
  EXPECT_EQ(executeTop(), 1u);
  ASSERT_EQ(vm->stack().size(), 1u);
  EXPECT_EQ(vm->stack().pop64(), 2u);  // a left operand of 0
}

// Codes 21 to 24 are plus, minus, logical not and bitwise complement. The logical not always
// leaves an integer 0 or 1, even for a double operand, and a NaN counts as non-zero, so its
// negation is 0.
TEST_F(VirtualMachineTest, UnaryOperators) {
  struct Case {
    std::uint32_t code;
    ScriptTypeCode type;
    std::uint64_t value;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {22, kTypeInt32, 0x80000000u, 0x80000000u},  // -MIN wraps
      {22, kTypeUInt32, 1, 0xFFFFFFFFu},
      {23, kTypeInt32, 0, 1},
      {23, kTypeInt64, 5, 0},
      {24, kTypeUInt64, 0, ~0ull},
      {24, kTypeInt32, 0, 0xFFFFFFFFu},
      {22, kTypeInt64, 1, ~0ull},
      {21, kTypeInt32, 9, 9},
      {22, kTypeDouble, doubleBits(2.5), doubleBits(-2.5)},
      {23, kTypeDouble, doubleBits(0.0), 1},
      {23, kTypeDouble, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ByteCodeManager fresh;
    ASSERT_EQ(fresh.emitPushConstant(c.value, c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitUnary(c.code, c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitEnd(), 0);
    EXPECT_EQ(vm->execute(&fresh.topLevel()), 0u);
    ASSERT_EQ(vm->stack().size(), 1u);
    EXPECT_EQ(vm->stack().pop64(), c.expected);
  }
}

// Casts work on the cell alone, without any variable. The value is pushed as the source type, and
// the whole 64-bit cell is compared afterwards, so stray upper bits would be noticed.
TEST_F(VirtualMachineTest, Casts) {
  struct Case {
    const char* what;
    ScriptTypeCode from;
    std::uint64_t value;
    ScriptTypeCode to;
    std::uint64_t expected;
  };
  // A cast to bool tests the whole value: int32 256 gives 1 although its low byte is 0. Doubles
  // are cut toward zero, so -2.9 becomes -2. Values too large for an int64 give INT64_MIN, and the
  // 0 expected for 1e30 as int32 matches the low half of that number.
  const Case cases[] = {
      {"int16 -2 to uint32", kTypeInt16, 0xFFFE, kTypeUInt32, 0xFFFFFFFEu},
      {"double 2.9 to int8", kTypeDouble, kTwoPointNine, kTypeInt8, 2},
      {"double -2.9 to int32", kTypeDouble, doubleBits(-2.9), kTypeInt32, 0xFFFFFFFEu},
      {"NaN to bool", kTypeDouble, kNaN, kTypeBool, 1},
      {"0.0 to bool", kTypeDouble, doubleBits(0.0), kTypeBool, 0},
      {"int32 256 to bool", kTypeInt32, 256, kTypeBool, 1},
      {"uint8 256 cut to bool reads the byte", kTypeUInt8, 0, kTypeBool, 0},
      {"NaN to int64", kTypeDouble, kNaN, kTypeInt64, 0x8000000000000000ull},
      {"1e30 to int32", kTypeDouble, doubleBits(1e30), kTypeInt32, 0},
      {"-1e30 to uint64", kTypeDouble, doubleBits(-1e30), kTypeUInt64, 0x8000000000000000ull},
      {"int8 -56 to int64", kTypeInt8, 0xC8, kTypeInt64, static_cast<std::uint64_t>(-56)},
      {"uint8 200 to int16", kTypeUInt8, 200, kTypeInt16, 200},
      {"uint64 max to double", kTypeUInt64, ~0ull, kTypeDouble, doubleBits(18446744073709551615.0)},
      {"int32 -1 to double", kTypeInt32, 0xFFFFFFFFu, kTypeDouble, doubleBits(-1.0)},
      {"uint32 to double", kTypeUInt32, 0xFFFFFFFFu, kTypeDouble, doubleBits(4294967295.0)},
      {"int64 to uint8 keeps the low byte", kTypeInt64, 0x1234, kTypeUInt8, 0x34},
      {"double to double", kTypeDouble, doubleBits(1.25), kTypeDouble, doubleBits(1.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteCodeManager fresh;
    ASSERT_EQ(fresh.emitPushConstant(c.value, c.from == kTypeBool ? kTypeUInt8 : c.from, kFile, 1), 0);
    ASSERT_EQ(fresh.emitCast(c.from, c.to, kFile, 1), 0);
    ASSERT_EQ(fresh.emitEnd(), 0);
    EXPECT_EQ(vm->execute(&fresh.topLevel()), 0u);
    ASSERT_EQ(vm->stack().size(), 1u);
    EXPECT_EQ(vm->stack().pop64(), c.expected);
  }
}

TEST_F(VirtualMachineTest, CastOfAClassOutsideTheBasicOnesLeavesTheStack) {
  push(7, kTypeInt32);
  // The 20 bytes are the 12-byte header and two operand words. Only the first word, the source
  // class, is set here; the second stays 0.
  raw(126, 20, 11);  // from class 11
  EXPECT_EQ(runTop(), 4u);
  EXPECT_EQ(messages.global, "Illegal cast at runtime!\n");
}

// ---- loads and stores ---------------------------------------------------------------------

TEST_F(VirtualMachineTest, CompoundStoresUseTheElementTypesArithmetic) {
  struct Case {
    const char* what;
    ScriptTypeCode type;
    std::uint64_t initial;
    std::uint32_t op;
    std::uint64_t value;
    std::int64_t expected;  // read back with getInt64
  };
  // The arithmetic wraps at the width of the element: 250 + 10 is 260 and leaves 4 in a uint8, and
  // 0x4000 * 4 is 0x10000 and leaves 0 in an int16. The right shift follows the sign of the type:
  // 0xFFFC is -4 as int16 and becomes -2, but is 65532 as uint16 and becomes 0x7FFE.
  const Case cases[] = {
      {"uint8 += wraps", kTypeUInt8, 250, 1, 10, 4},
      {"int8 -128 /= -1 wraps", kTypeInt8, 0x80, 4, 0xFF, -128},
      {"int8 -= goes negative", kTypeInt8, 1, 2, 3, -2},
      {"uint8 >>= is logical", kTypeUInt8, 0x80, 9, 7, 1},
      {"int16 >>= is arithmetic", kTypeInt16, 0xFFFC, 9, 1, -2},
      {"uint16 >>= is logical", kTypeUInt16, 0xFFFC, 9, 1, 0x7FFE},
      {"int16 *= cuts back", kTypeInt16, 0x4000, 3, 4, 0},
      {"int32 MIN /= -1 wraps", kTypeInt32, 0x80000000u, 4, 0xFFFFFFFFu, INT32_MIN},
      {"int32 MIN %= -1 is 0", kTypeInt32, 0x80000000u, 5, 0xFFFFFFFFu, 0},
      {"int32 <<= counts mod 32", kTypeInt32, 1, 8, 33, 2},
      {"uint32 %= ", kTypeUInt32, 0xFFFFFFFFu, 5, 10, 5},
      {"int32 &= ", kTypeInt32, 0xFF, 6, 0x0F, 0x0F},
      {"uint32 |= ", kTypeUInt32, 0xF0, 7, 0x0F, 0xFF},
      {"int64 <<= 64 gives 0", kTypeInt64, 1, 8, 64, 0},
      {"int64 >>= 64 gives the sign", kTypeInt64, static_cast<std::uint64_t>(-9), 9, 64, -1},
      {"uint64 -= wraps", kTypeUInt64, 0, 2, 1, -1},
      {"int64 = ", kTypeInt64, 5, 0, 0x123456789ull, 0x123456789ll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteCodeManager fresh;
    ParamDeclaration declaration;
    declaration.name = "x";
    declaration.type = c.type;
    VariableEntry* x = nullptr;
    ASSERT_EQ(fresh.declareVariable(declaration, false, &x), 0);
    // Sets the start value through the unsigned setter, so the table can give bit patterns: 0x80
    // in an int8 variable is -128.
    ASSERT_EQ(x->variable->setUInt64(c.initial, 0), VARIANT_NO_ERROR);
    ASSERT_EQ(fresh.emitPushRef("x", false, kFile, 1), 0);
    ASSERT_EQ(fresh.emitPushConstant(c.value, c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitStore(c.op, c.type, kKindScalar, kFile, 1), 0);
    ASSERT_EQ(fresh.emitEnd(), 0);
    // x lives in this case's manager, so the shared machine is pointed at that manager before the
    // run.
    vm->setByteCodeManager(&fresh);
    EXPECT_EQ(vm->run(&fresh.topLevel(), &fresh.sourceFiles()), 0u) << messages.global;
    EXPECT_EQ(int64Of(x), c.expected);
  }
}

// The double goes 1.5, times 3.0 is 4.5, minus 0.5 is 4.0. All of these are exact in binary, which
// makes the plain equality check valid.
TEST_F(VirtualMachineTest, DoubleAndBoolStores) {
  VariableEntry* d = declare("d", kTypeDouble);
  VariableEntry* b = declare("b", kTypeBool);
  ref("d");
  pushDouble(1.5);
  store(0, kTypeDouble);
  ref("d");
  pushDouble(3.0);
  store(3, kTypeDouble);
  ref("d");
  pushDouble(0.5);
  store(2, kTypeDouble);
  ref("b");
  push(1, kTypeUInt8);
  store(0, kTypeBool);
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(doubleOf(d), 4.0);
  bool value = false;
  EXPECT_EQ(b->variable->getBool(value, 0), VARIANT_NO_ERROR);
  EXPECT_TRUE(value);
}

// Three different codes are involved: 11 for an operator the type does not have, 10 for a double
// with an operator only integers have, and 5 for a zero divisor. A compound store checks its
// divisor just as the plain operators do.
TEST_F(VirtualMachineTest, RefusedStoresEndTheRunWithTheirTexts) {
  struct Case {
    const char* what;
    ScriptTypeCode type;
    std::uint32_t op;
    std::uint64_t value;
    std::uint32_t result;
    const char* text;
  };
  const Case cases[] = {
      {"operator 10", kTypeInt32, 10, 1, 11, "Illegal Assignment type - see developer!\n"},
      {"bool +=", kTypeBool, 1, 1, 11, "Illegal Assignment type - see developer!\n"},
      {"double %=", kTypeDouble, 5, doubleBits(2.0), 10, "Illegal Double Assignment type - see developer!\n"},
      {"double /= 0", kTypeDouble, 4, doubleBits(0.0), 5, "User attempted Divide by Zero!\n"},
      {"int32 /= 0", kTypeInt32, 4, 0, 5, "User attempted Divide by Zero!\n"},
      {"uint16 %= 0", kTypeUInt16, 5, 0, 5, "User attempted Divide by Zero!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteCodeManager fresh;
    ParamDeclaration declaration;
    declaration.name = "x";
    declaration.type = c.type;
    ASSERT_EQ(fresh.declareVariable(declaration, false), 0);
    ASSERT_EQ(fresh.emitPushRef("x", false, kFile, 1), 0);
    ASSERT_EQ(fresh.emitPushConstant(c.value, c.type == kTypeBool ? kTypeUInt8 : c.type, kFile, 1), 0);
    ASSERT_EQ(fresh.emitStore(c.op, c.type, kKindScalar, kFile, 1), 0);
    ASSERT_EQ(fresh.emitEnd(), 0);
    vm->setByteCodeManager(&fresh);
    messages.global.clear();
    EXPECT_EQ(vm->run(&fresh.topLevel(), &fresh.sourceFiles()), c.result);
    EXPECT_EQ(messages.global, c.text);
  }
}

// Index 4 is the first one behind a buffer of four. The run ends with 7, and the captured text is
// the boundary message followed by the text that belongs to that code.
TEST_F(VirtualMachineTest, StoreBeyondABufferIsABoundaryError) {
  declare("buf", kTypeInt32, 1, {4});
  ref("buf");
  push(4, kTypeInt32);
  ok(code.emitIndex(0, kFile, 1));
  push(1, kTypeInt32);
  store(0, kTypeInt32);
  EXPECT_EQ(runTop(), 7u);
  EXPECT_EQ(messages.global,
            "Script attempted illegal boundry dereference at runtime.\nUser attempted NULL pointer deref.\n");
}

// Three loads leave five cells: 200, then -7 cut from -7.75, then 200 again with the reference
// still on top of it. The pops below therefore start with that reference.
TEST_F(VirtualMachineTest, LoadsReadTheElementAtTheClassWidth) {
  VariableEntry* u8 = declare("u8", kTypeUInt8);
  ASSERT_EQ(u8->variable->setUChar(200, 0), VARIANT_NO_ERROR);
  VariableEntry* d = declare("d", kTypeDouble);
  ASSERT_EQ(d->variable->setDouble(-7.75, 0), VARIANT_NO_ERROR);
  ref("u8");
  load(kTypeUInt8);
  ref("d");
  load(kTypeInt32);  // read through the int32 getter: truncated
  ref("u8");
  ok(code.emitLoadValueKeepRef(kTypeUInt8, kFile, 1));  // the value below the reference
  EXPECT_EQ(executeTop(), 0u);
  VirtualMachineStack& stack = vm->stack();
  ASSERT_EQ(stack.size(), 5u);
  // The index lies above the entry in a reference, so it has to be popped first.
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(stack.popPointer(), u8);
  EXPECT_EQ(stack.pop64(), 200u);
  EXPECT_EQ(stack.pop64(), 0xFFFFFFF9u);
  EXPECT_EQ(stack.pop64(), 200u);
}

TEST_F(VirtualMachineTest, LoadOfABadClassWritesItsTextAndKeepsTheReference) {
  declare("x", kTypeInt32);
  ref("x");
  // The emitters would refuse class 0, so the instruction is written by hand. A plain load takes
  // the reference away; this one has to leave its two cells in place even when it fails.
  raw(134, 16, 0);  // LoadValueKeepRef of class 0
  EXPECT_EQ(executeTop(), 12u);
  EXPECT_EQ(messages.global, "Illegal Var Value type\n");
  EXPECT_EQ(vm->stack().size(), 2u);
}

// ---- control flow and the instruction stream -----------------------------------------------

TEST_F(VirtualMachineTest, JumpsRunALoop) {
  // i = 0; while (i < 5) i += 1;
  VariableEntry* i = declare("i", kTypeInt32);
  const std::uint32_t top = code.codeSize();
  ref("i");
  load(kTypeInt32);
  push(5, kTypeInt32);
  binary(9, kTypeInt32, kTypeInt32);
  const std::uint32_t exitJump = code.codeSize();
  // Emitted with an offset of 0, since the end of the loop is not known yet; the patch below fills
  // it in.
  ok(code.emitJumpIfFalse(0, kFile, 1));
  ref("i");
  push(1, kTypeInt32);
  store(1, kTypeInt32);
  const std::uint32_t back = code.codeSize();
  ok(code.emitJump(static_cast<std::int32_t>(top) - static_cast<std::int32_t>(back), kFile, 1));
  // Done after the backward jump, so that the exit leads behind it. The offset is measured from
  // the start of the exit jump, not from its end.
  ok(code.patchJumpIfFalse(exitJump, static_cast<std::int32_t>(code.codeSize() - exitJump)));
  EXPECT_EQ(runTop(), 0u);
  EXPECT_EQ(intOf(i), 5);
  EXPECT_EQ(messages.global, "");
}

TEST_F(VirtualMachineTest, NoOperationsAreSteppedOver) {
  for (const std::uint32_t opcode : {0u, 32u, 56u, 80u, 104u, 122u, 130u}) raw(opcode, 12);
  // This one carries an operand word and is 16 bytes long. Stepping over it by 12 would land
  // inside it, and the push behind it would not be read as an instruction.
  raw(131, 16);
  push(3, kTypeInt32);
  EXPECT_EQ(executeTop(), 0u);
  EXPECT_EQ(vm->stack().size(), 1u);
  EXPECT_EQ(messages.global, "Warning - stack not empty!\n");
}

// Code that cannot be run as it stands ends with 2 and one common text, whether the opcode is
// unknown, a jump leaves the code, or the code stops in the middle of an instruction or without an
// End.
TEST_F(VirtualMachineTest, IllegalByteCodeEndsTheRun) {
  struct Case {
    const char* what;
    std::function<void(VirtualMachineTest&)> emit;
    // Tells whether an End is appended. The last two cases need the code to break off, so they go
    // without one; opcode 7 is a constant push of 16 bytes, of which only 12 are there.
    bool end;
  };
  const Case cases[] = {
      {"opcode 159", [](VirtualMachineTest& t) { t.raw(159, 12); }, true},
      {"jump before the code", [](VirtualMachineTest& t) { t.ok(t.code.emitJump(-16, kFile, 1)); }, true},
      {"jump past the code", [](VirtualMachineTest& t) { t.ok(t.code.emitJump(4096, kFile, 1)); }, true},
      {"running off the end", [](VirtualMachineTest& t) { t.push(1, kTypeInt32); }, false},
      {"truncated instruction", [](VirtualMachineTest& t) { t.raw(7, 12); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting again at offset 0 is needed for the jump of -16, which would otherwise land on code
    // left by the case before.
    code.topLevel().code->reset();
    messages.global.clear();
    c.emit(*this);
    if (c.end) ok(code.emitEnd());
    EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), 2u);
    EXPECT_EQ(messages.global, "ILLEGAL BYTE CODE EXECUTION!\n");
  }
}

// The pop of a known type passes silently, and only type 11 is refused. Its own text comes first
// and the general one for code 2 follows when the run ends.
TEST_F(VirtualMachineTest, PopValueOfAnUnknownType) {
  push(1, kTypeInt32);
  ok(code.emitPopValue(kTypeInt32, kFile, 1));
  push(1, kTypeInt32);
  ok(code.emitPopValue(11, kFile, 1));
  EXPECT_EQ(runTop(), 2u);
  EXPECT_EQ(messages.global, "ILLEGAL VALUE POP!\nILLEGAL BYTE CODE EXECUTION!\n");
  EXPECT_EQ(vm->stack().size(), 0u);  // emptied by the run
}

// A jump with offset 0 jumps to itself, so nothing but the budget can end this run. The counter
// has to stop at exactly the budget, not one instruction later.
TEST_F(VirtualMachineTest, InstructionBudgetEndsAnEndlessLoop) {
  ok(code.emitJump(0, kFile, 1));
  vm->setInstructionBudget(1000);
  EXPECT_EQ(runTop(), 6u);
  EXPECT_EQ(vm->instructionsExecuted(), 1000u);
  EXPECT_EQ(messages.global, "Instruction limit reached!\nRUNTIME ERROR...Aborted!\n");
}

// The push takes 16 bytes, so the jump of -16 leads back to it and each round adds a cell that
// nothing removes. The run has to end with 6 once the stack has no more room.
TEST_F(VirtualMachineTest, ValueStackOverflowEndsTheRun) {
  push(1, kTypeInt32);
  ok(code.emitJump(-16, kFile, 1));
  EXPECT_EQ(runTop(), 6u);
  EXPECT_EQ(messages.global, "RUNTIME ERROR...Aborted!\n");
  EXPECT_EQ(vm->stack().size(), 0u);
  EXPECT_FALSE(vm->isRunning());
}

// ---- temporaries and increments -----------------------------------------------------------

TEST_F(VirtualMachineTest, TemporariesHoldAPoppedValue) {
  push(0x1234, kTypeInt32);
  // Pops the value into a run-time variable and pushes a reference to that variable, which the
  // following load reads like any other.
  ok(code.emitTempVar(kTypeInt32, kFile, 1));
  load(kTypeInt32);
  EXPECT_EQ(executeTop(), 0u);
  ASSERT_EQ(vm->stack().size(), 1u);
  EXPECT_EQ(vm->stack().pop64(), 0x1234u);
}

TEST_F(VirtualMachineTest, TemporariesOfBadClasses) {
  struct Case {
    std::uint32_t valueClass;
    const char* text;
  };
  const Case cases[] = {
      {0, "Illegal create runtime var of TYPEVOID during CreateRuntimeVariantVar.\n"},
      {11, "Illegal create runtime var during CreateRuntimeVariantVar.\n"},
  };
  for (const Case& c : cases) {
    code.topLevel().code->reset();
    messages.global.clear();
    // A new machine for each case, so that temporaries and cells of the case before cannot affect
    // the count of cells below.
    freshMachine();
    push(5, kTypeInt32);
    raw(148, 16, c.valueClass);
    EXPECT_EQ(executeTop(), 12u);
    EXPECT_EQ(messages.global, c.text);
    // One cell is the 5 that stayed, and two belong to the reference. The pops that follow take
    // the index, the entry and then the 5.
    ASSERT_EQ(vm->stack().size(), 3u);  // nothing popped, a reference pushed
    vm->stack().pop64();
    EXPECT_NE(vm->stack().popPointer(), nullptr);
    vm->stack().pop64();
  }
}

// Mode 1 goes up and mode 2 goes down, so n ends as 0 + 1 + 1 - 1 = 1. A pointer step changes the
// index of the variable and not the element, which is why buf ends at index 1.
TEST_F(VirtualMachineTest, IncrementsAndPointerSteps) {
  VariableEntry* n = declare("n", kTypeInt32);
  declare("p", kTypeUInt8, 1);
  VariableEntry* buffer = declare("buf", kTypeUInt8, 1, {2});
  ref("n");
  ok(code.emitIncDec(1, kFile, 1));
  ref("n");
  ok(code.emitIncDec(1, kFile, 1));
  ref("n");
  ok(code.emitIncDec(2, kFile, 1));
  ref("buf");
  ok(code.emitStepPointer(1, kFile, 1));
  EXPECT_EQ(runTop(), 0u);
  EXPECT_EQ(intOf(n), 1);
  EXPECT_EQ(buffer->variable->getIndex(), 1u);

  struct Case {
    const char* what;
    std::function<void(VirtualMachineTest&)> emit;
    const char* text;
  };
  // These cases go on with the variables from above. Mode 3 for an increment and mode 0 for a step
  // are not defined, an unbound pointer cannot be incremented as a value, and n at index 0 has no
  // element before it. All end with 2.
  const Case failures[] = {
      {"increment of a view",
       [](VirtualMachineTest& t) {
         t.ref("p");
         t.ok(t.code.emitIncDec(1, kFile, 1));
       },
       "ILLEGAL VARIANT INCREMENT/DECREMENT!\n"},
      {"bad increment mode",
       [](VirtualMachineTest& t) {
         t.ref("n");
         t.ok(t.code.emitIncDec(3, kFile, 1));
       },
       "ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n"},
      {"step before the first element",
       [](VirtualMachineTest& t) {
         t.ref("n");
         t.ok(t.code.emitStepPointer(2, kFile, 1));
       },
       "ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n"},
      {"bad step mode",
       [](VirtualMachineTest& t) {
         t.ref("buf");
         t.ok(t.code.emitStepPointer(0, kFile, 1));
       },
       "ILLEGAL VARIANT INDEX INCREMENT/DECREMENT!\n"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    code.topLevel().code->reset();
    messages.global.clear();
    c.emit(*this);
    EXPECT_EQ(runTop(), 2u);
    EXPECT_EQ(messages.global, std::string(c.text) + "ILLEGAL BYTE CODE EXECUTION!\n");
  }
}

// ---- pointers -------------------------------------------------------------------------------

TEST_F(VirtualMachineTest, PointerBindDerefIndexAndCompare) {
  VariableEntry* buffer = declare("buf", kTypeInt32, 1, {4});
  declare("p", kTypeInt32, 1);
  VariableEntry* same = declare("same", kTypeInt32);
  // p = buf[2] (bound at the element's index)
  ref("p");
  ref("buf");
  push(2, kTypeInt32);
  ok(code.emitIndex(0, kFile, 1));
  // The pointer's reference is pushed first and the element's second. With the pointer kind, the
  // store binds p to buf at index 2 and copies no element.
  store(0, kTypeInt32, kKindPointer);
  // *p = 9 reaches buf[2]; p[1] = 8 reaches buf[3]
  ref("p");
  ok(code.emitDeref(kFile, 1));
  push(9, kTypeInt32);
  store(0, kTypeInt32);
  ref("p");
  ok(code.emitDeref(kFile, 1));
  push(1, kTypeInt32);
  // The index counts from where the pointer is bound, so 1 here means element 2 + 1 = 3 of buf.
  ok(code.emitIndex(0, kFile, 1));
  push(8, kTypeInt32);
  store(0, kTypeInt32);
  // same = (p == buf[2]) + (p != buf)
  ref("same");
  ref("p");
  ref("buf");
  push(2, kTypeInt32);
  ok(code.emitIndex(0, kFile, 1));
  ok(code.emitComparePointers(6, kFile, 1));
  ref("p");
  ref("buf");
  ok(code.emitComparePointers(8, kFile, 1));
  // Each comparison leaves 1 when it holds, so the sum is 2 only if both answers are right. The
  // second one shows that the index takes part: p and buf share a buffer but not a position.
  binary(15, kTypeInt32, kTypeInt32);
  store(0, kTypeInt32);
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(intOf(buffer, 2), 9);
  EXPECT_EQ(intOf(buffer, 3), 8);
  EXPECT_EQ(intOf(same), 2);
}

// Steps count elements, not bytes: bound at index 0, forward 3 and back 1 leaves index 2.
TEST_F(VirtualMachineTest, PointerStepsByAssignment) {
  declare("buf", kTypeInt32, 1, {4});
  VariableEntry* p = declare("p", kTypeInt32, 1);
  ref("p");
  ref("buf");
  store(0, kTypeInt32, kKindPointer);
  ref("p");
  push(3, kTypeInt32);
  store(1, kTypeInt32, kKindPointer);
  ref("p");
  push(1, kTypeInt32);
  store(2, kTypeInt32, kKindPointer);
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(p->variable->getIndex(), 2u);
}

TEST_F(VirtualMachineTest, PointerFailures) {
  declare("p", kTypeInt32, 1);
  declare("pp", kTypeInt32, 2);
  declare("n", kTypeInt32);
  struct Case {
    const char* what;
    std::function<void(VirtualMachineTest&)> emit;
    std::uint32_t result;
    const char* text;
  };
  const Case cases[] = {
      {"deref of an unbound pointer to pointer",
       [](VirtualMachineTest& t) {
         t.ref("pp");
         t.ok(t.code.emitDeref(kFile, 1));
       },
       7, "NULL Pointer dereference!\nUser attempted NULL pointer deref.\n"},
      {"deref of a scalar",
       [](VirtualMachineTest& t) {
         t.ref("n");
         t.ok(t.code.emitDeref(kFile, 1));
       },
       7, "NULL Pointer dereference!\nUser attempted NULL pointer deref.\n"},
      {"pointer compare with <",
       [](VirtualMachineTest& t) {
         t.ref("p");
         t.ref("p");
         // Written by hand because the emitters would refuse 9, the index of "less than", for
         // pointers.
         t.raw(125, 16, 9);
       },
       3, "Pointers may only be compared for equality or inequality\n"},
      {"pointer store operator 3",
       [](VirtualMachineTest& t) {
         t.ref("p");
         t.push(1, kTypeInt32);
         t.store(3, kTypeInt32, kKindPointer);
       },
       11, "Illegal Assignment type - see developer!\n"},
      {"pointer moved past the end",
       [](VirtualMachineTest& t) {
         t.ref("p");
         t.push(1, kTypeInt32);
         // Operator 2 steps back, so from index 0 this leaves the range at its lower end.
         t.store(2, kTypeInt32, kKindPointer);
       },
       7, "Script attempted illegal boundry dereference at runtime.\nUser attempted NULL pointer deref.\n"},
      {"scalar bound as a pointer",
       [](VirtualMachineTest& t) {
         // The target is pushed first, so this tries to bind the scalar n to p. A variable that is
         // not a pointer cannot take a binding.
         t.ref("n");
         t.ref("p");
         t.store(0, kTypeInt32, kKindPointer);
       },
       7, "Script attempted illegal indirect reference at runtime.\nUser attempted NULL pointer deref.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    code.topLevel().code->reset();
    messages.global.clear();
    c.emit(*this);
    EXPECT_EQ(runTop(), c.result);
    EXPECT_EQ(messages.global, c.text);
  }
}

// An address is one cell, unlike a reference, so three of them make a stack of three. For the
// pointer p the address includes its position: it is bound at 3 and yields the address of element
// 3 of buf.
TEST_F(VirtualMachineTest, AddressOfABufferAndOfAView) {
  VariableEntry* buffer = declare("buf", kTypeUInt8, 1, {8});
  declare("p", kTypeUInt8, 1);
  VariableEntry* n = declare("n", kTypeInt32);
  ref("p");
  ref("buf");
  push(3, kTypeInt32);
  ok(code.emitIndex(0, kFile, 1));
  store(0, kTypeUInt8, kKindPointer);
  ref("buf");
  ok(code.emitAddressOf(kFile, 1));
  ref("p");
  ok(code.emitAddressOf(kFile, 1));
  ref("n");
  ok(code.emitAddressOf(kFile, 1));
  EXPECT_EQ(executeTop(), 0u);
  VirtualMachineStack& stack = vm->stack();
  ASSERT_EQ(stack.size(), 3u);
  // A scalar's address is its storage, as "&n" compares elsewhere: never null.
  EXPECT_EQ(stack.popPointer(), n->variable->elementAddress(0));
  EXPECT_EQ(stack.popPointer(), buffer->variable->elementAddress(3));
  EXPECT_EQ(stack.popPointer(), buffer->variable->elementAddress(0));
}

// ---- script functions ---------------------------------------------------------------------

ParamDeclaration parameter(const std::string& name, ScriptTypeCode type, std::int32_t depth = 0,
                           std::vector<std::uint32_t> dimensions = {}) {
  ParamDeclaration declaration;
  declaration.name = name;
  declaration.type = type;
  declaration.pointerDepth = depth;
  declaration.dimensions = std::move(dimensions);
  return declaration;
}

// Arguments are pushed in the order of the parameters: a is 4, b is 2, and 4 * 10 + 2 gives 42.
// Swapped arguments would give 24, so the check covers the order as well.
TEST_F(VirtualMachineTest, ScriptFunctionReturnsItsResult) {
  // int32 add(int32 a, int32 b) { return a * 10 + b; }
  auto add = beginFunction("add", kTypeInt32, 0, {parameter("a", kTypeInt32), parameter("b", kTypeInt32)});
  ref("a");
  load(kTypeInt32);
  push(10, kTypeInt32);
  binary(17, kTypeInt32, kTypeInt32);
  ref("b");
  load(kTypeInt32);
  binary(15, kTypeInt32, kTypeInt32);
  endFunction();
  VariableEntry* r = declare("r", kTypeInt32);
  ref("r");
  push(4, kTypeInt32);
  push(2, kTypeInt32);
  ok(code.emitCallScript(*add, true, kFile, 1));
  store(0, kTypeInt32);
  // The same call without its result: the cell is dropped.
  push(1, kTypeInt32);
  push(1, kTypeInt32);
  ok(code.emitCallScript(*add, false, kFile, 1));
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(intOf(r), 42);
  EXPECT_EQ(messages.global, "");  // no "stack not empty"
  EXPECT_EQ(messages.debug, "return;return;");  // debugReturn whatever the debug flag
}

// A pointer result is a reference and takes two cells. Dropping one, as for a plain value, would
// leave a cell behind and bring up the warning about a stack that is not empty.
TEST_F(VirtualMachineTest, UnusedPointerResultDropsTwoCells) {
  declare("g", kTypeInt32);
  auto f = beginFunction("f", kTypeInt32, 1);
  ref("g");
  endFunction();
  ok(code.emitCallScript(*f, false, kFile, 1));
  EXPECT_EQ(executeTop(), 0u);
  EXPECT_EQ(vm->stack().size(), 0u);
  EXPECT_EQ(messages.global, "");
}

// The division fails inside f, and its code 5 ends the caller too. The text appears once and not
// once per level, the store after the call does not run, and the call depth is back at 0.
TEST_F(VirtualMachineTest, CalleeFailureEndsTheCallerWithTheSameCode) {
  auto f = beginFunction("f", kTypeVoid, 0);
  push(1, kTypeInt32);
  push(0, kTypeInt32);
  binary(18, kTypeInt32, kTypeInt32);
  endFunction();
  VariableEntry* after = declare("after", kTypeInt32);
  ok(code.emitCallScript(*f, false, kFile, 1));
  ref("after");
  push(1, kTypeInt32);
  store(0, kTypeInt32);
  EXPECT_EQ(runTop(), 5u);
  EXPECT_EQ(messages.global, "User attempted Divide by Zero!\n");
  EXPECT_EQ(intOf(after), 0);
  EXPECT_EQ(vm->callDepth(), 0u);
}

// f takes no arguments and pushes nothing, so the value stack does not fill up. It is the limit on
// nested calls that ends this run with 6.
TEST_F(VirtualMachineTest, UnboundedRecursionEndsTheRun) {
  auto f = beginFunction("f", kTypeVoid, 0);
  ok(code.emitCallScript(*f, false, kFile, 1));
  endFunction();
  ok(code.emitCallScript(*f, false, kFile, 1));
  EXPECT_EQ(runTop(), 6u);
  EXPECT_EQ(messages.global, "Script function calls nested too deeply!\nRUNTIME ERROR...Aborted!\n");
  EXPECT_EQ(vm->callDepth(), 0u);
}

TEST_F(VirtualMachineTest, ArgumentsBindByTheParametersKinds) {
  auto f = beginFunction("f", kTypeVoid, 0,
                         {parameter("flag", kTypeBool), parameter("c", kTypeInt8), parameter("w", kTypeUInt16),
                          parameter("big", kTypeInt64), parameter("d", kTypeDouble), parameter("ch", kTypeChar),
                          parameter("e", kTypeEhCode), parameter("view", kTypeUInt8, 1),
                          parameter("bytes", kTypeUInt8, 1, {1})});
  endFunction();
  VariableEntry* source = declare("src", kTypeUInt8, 1, {8});
  // Each element holds its own index, so a value read back tells which element it came from.
  for (std::uint32_t i = 0; i < 8; ++i) ASSERT_EQ(source->variable->setUChar(static_cast<unsigned char>(i), i), 0);

  // The arguments are placed on the stack by hand in the order of the parameters, so the reference
  // for the last one ends up on top. Each push below has to match the width of its parameter.
  VirtualMachineStack& stack = vm->stack();
  stack.push8(1);
  stack.push8(0xFF);
  stack.push16(0xFFFF);
  stack.push64(0x8000000000000000ull);
  stack.pushDouble(-0.5);
  stack.push8(200);
  stack.push32(3);
  stack.pushPointer(source);
  // The reference is pushed as entry and then index. The view is therefore bound at element 2,
  // which holds the value 2 checked below.
  stack.push32(2);
  stack.pushPointer(source);
  stack.push32(5);
  vm->bindArguments(f->parameters);
  EXPECT_EQ(stack.size(), 0u);

  auto entry = [&](const char* name) {
    VariableEntry* e = nullptr;
    EXPECT_EQ(f->symbols->find(name, e, false), 0);
    return e;
  };
  bool flag = false;
  entry("flag")->variable->getBool(flag, 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(int64Of(entry("c")), -1);
  EXPECT_EQ(int64Of(entry("w")), 0xFFFF);
  EXPECT_EQ(int64Of(entry("big")), INT64_MIN);
  EXPECT_EQ(doubleOf(entry("d")), -0.5);
  EXPECT_EQ(int64Of(entry("ch")), -56);  // char is an 8-bit signed value class
  EXPECT_EQ(intOf(entry("e")), 3);
  unsigned char byte = 0;
  EXPECT_EQ(entry("view")->variable->getUChar(byte, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(byte, 2);
  // The buffer parameter borrows the argument's bytes from element 5 to the end.
  EXPECT_EQ(entry("bytes")->variable->getCount(), 3u);
  EXPECT_EQ(entry("bytes")->variable->elementAddress(0), source->variable->elementAddress(5));
}

TEST_F(VirtualMachineTest, ArgumentBindingFailures) {
  ParamDeclaration unbound = parameter("x", kTypeInt32);
  // This list does not go through beginFunction(), so its parameter has no bound entry, and that
  // is the failure wanted here.
  std::vector<ParamDeclaration> parameters;
  parameters.push_back(std::move(unbound));
  vm->stack().push32(1);
  EXPECT_THROW(
      try { vm->bindArguments(parameters); } catch (const eVMError& e) {
        EXPECT_EQ(e, VM_NULL_DEREFERENCE);
        throw;
      },
      eVMError);

  // A structure cannot be passed as an argument. Binding reports it with a different value from
  // the one for the absent entry above.
  auto f = beginFunction("f", kTypeVoid, 0, {parameter("s", kTypeStruct, 0, {8})});
  endFunction();
  try {
    vm->bindArguments(f->parameters);
    ADD_FAILURE() << "a structure parameter was bound";
  } catch (const eVMError& e) {
    EXPECT_EQ(e, VM_ERROR_REPORTED);
  }
}

// ---- plug-in commands ---------------------------------------------------------------------

TEST_F(VirtualMachineTest, PlugInCommandResults) {
  VariableEntry* r = declare("r", kTypeInt32);
  ref("r");
  callTester(kGetValue, true);
  store(0, kTypeInt32);
  callTester(kVoidPush, false);  // a result nobody wants is dropped
  // The target's reference goes below the arguments. TakeTwo removes its two cells and leaves 34
  // in their place, which the += adds to the 42 stored before.
  ref("r");
  push(3, kTypeInt32);
  push(4, kTypeInt32);
  callTester(kTakeTwo, true, 2);
  store(1, kTypeInt32);
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(intOf(r), 42 + 34);
  EXPECT_EQ(messages.global, "");
}

TEST_F(VirtualMachineTest, CommandThatMustReturnAndPushedNothing) {
  // The command then reports success without pushing anything. The machine must not let the
  // following code take a cell that is not there, so the run ends with 15 and names the command.
  tester.pushResult = false;
  callTester(kGetValue, true);
  push(1, kTypeInt32);  // never reached
  EXPECT_EQ(runTop(), 15u);
  EXPECT_EQ(messages.global, "Tester::getvalue() ERROR : plug in command did not return a result.\n");
}

TEST_F(VirtualMachineTest, PlugInErrorCodesWriteTheirTexts) {
  struct Case {
    ePlugInError code;
    std::uint32_t result;
    const char* text;
  };
  const Case cases[] = {
      {PLUGIN_RUNTIME_BOUNDARY, 7,
       "Script attempted illegal boundary dereference at runtime Tester - fail\nUser attempted NULL pointer deref.\n"},
      {PLUGIN_COMMAND_NOT_EXECUTED, 15, "Command not executed Tester - fail\n"},
      {PLUGIN_INVALID_FILE_HANDLE, 15, "Illegal file handle or no file opened Tester - fail\n"},
      {PLUGIN_BOUNDARY_ERROR, 15, "PlugIn error at runtime Tester - fail\n"},
      {PLUGIN_ERROR, 15, "PlugIn error at runtime Tester - fail\n"},
      {PLUGIN_FATAL_ERROR, 14, ""},
  };
  // Emitted once and run for each case. No End is needed, because the command fails every time
  // before the code could run out, and reusing the machine shows that a failed run leaves it
  // usable.
  callTester(kFail, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    tester.failCode = c.code;
    messages.global.clear();
    EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), c.result);
    EXPECT_EQ(messages.global, c.text);
  }
}

TEST_F(VirtualMachineTest, ExceptionsOfTheThreeTypesEndTheRunWithoutTheCommandLine) {
  struct Case {
    std::function<void()> raise;
    std::uint32_t result;
    const char* text;
  };
  // A thrown error is translated by its type, and its text names no command, unlike the returned
  // codes. Values outside the known lists still end the run: an unknown variant error gives 15
  // with a general text, while an unknown machine error keeps its own number, here 9.
  const Case cases[] = {
      {[] { throw PLUGIN_INVALID_FILE_HANDLE; }, 15, "Illegal file handle or no file opened"},
      {[] { throw PLUGIN_RUNTIME_BOUNDARY; }, 7,
       "Script attempted illegal boundary dereference at runtimeUser attempted NULL pointer deref.\n"},
      {[] { throw VARIANT_ASSIGNMENT; }, 6, "Assignment of variable failed.\nRUNTIME ERROR...Aborted!\n"},
      {[] { throw VARIANT_STRING_CONVERSION; }, 15, "Error converting string to value.\n"},
      {[] { throw static_cast<eVariantErrors>(42); }, 15, "Variant error at runtime!\n"},
      {[] { throw VM_ILLEGAL_CAST; }, 4, "Illegal cast at runtime!\n"},
      {[] { throw static_cast<eVMError>(9); }, 9, "Unlisted Error!\n"},
  };
  callTester(kThrow, false);
  for (const Case& c : cases) {
    tester.throwing = c.raise;
    messages.global.clear();
    EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), c.result);
    EXPECT_EQ(messages.global, c.text);
  }
}

TEST_F(VirtualMachineTest, OtherExceptionsPassThroughTheLoopAndEndTheRunInOrder) {
  // Thrown inside a script function called from the top level.
  auto f = beginFunction("f", kTypeVoid, 0);
  push(1, kTypeInt32);
  // Creates a temporary inside the function, so that the exception leaves a call that has storage
  // of its own to give up.
  ok(code.emitTempVar(kTypeInt32, kFile, 1));
  callTester(kThrow, false);
  endFunction();
  ok(code.emitCallScript(*f, false, kFile, 1));
  ok(code.emitEnd());

  tester.throwing = [] { throw PVNIntern::terminate_exception(); };
  // execute() lets a foreign exception pass to its caller. Even so, the call depth and the record
  // of the running function must be undone on the way out, which the next checks confirm.
  EXPECT_THROW(vm->execute(&code.topLevel()), PVNIntern::terminate_exception);
  EXPECT_EQ(vm->callDepth(), 0u);
  VariableEntry* entry = nullptr;
  bool global = false;
  EXPECT_EQ(vm->findVariable("zzz", entry, false, global), 9u);  // no call record left
  // execute() does not clear the stack after an exception as run() does, so the remaining cells
  // are removed by hand.
  while (vm->stack().pop()) {
  }

  struct Case {
    std::function<void()> raise;
  };
  // A type of the program, a standard exception and a bare double: run() has to stop all three,
  // including a value that does not derive from std::exception.
  const Case cases[] = {{[] { throw PVNIntern::terminate_exception(); }},
                        {[] { throw std::runtime_error("delay out of range"); }},
                        {[] { throw 3.5; }}};
  for (const Case& c : cases) {
    // From inside a frame the plug-in opened for a callback and never closed.
    tester.throwing = [&] {
      vm->stack().pushFrame();
      c.raise();
    };
    messages.global.clear();
    EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), 15u);
    EXPECT_EQ(messages.global, "Unhandled exception at runtime!\n");
    EXPECT_FALSE(vm->isRunning());
    EXPECT_FALSE(vm->abortFlag());
    // The frame pushed by the hook is gone again, so only the base frame remains. A frame left
    // open would shift the stack for the next run.
    EXPECT_EQ(vm->stack().frameCount(), 1u);
    EXPECT_EQ(vm->stack().size(), 0u);
    EXPECT_EQ(vm->callDepth(), 0u);
  }
}

TEST_F(VirtualMachineTest, FindVariableLooksInTheRunningFunctionFirst) {
  declare("shared", kTypeInt32);
  declare("top", kTypeInt32);
  auto f = beginFunction("f", kTypeVoid, 0, {parameter("shared", kTypeInt32)});
  callTester(kHook, false);
  endFunction();
  // The argument for the parameter "shared" of f, which hides the top-level variable of the same
  // name.
  push(1, kTypeInt32);
  ok(code.emitCallScript(*f, false, kFile, 1));

  std::vector<std::string> found;
  // Runs while f is the current function. The search goes through its own variables, then the
  // top-level ones, then the plug-in's. The global flag is clear only for the local hit; it is set
  // even when nothing is found.
  tester.hook = [&] {
    for (const char* name : {"shared", "top", "PLUGVAR", "none"}) {
      VariableEntry* entry = nullptr;
      bool global = false;
      const std::uint32_t result = vm->findVariable(name, entry, false, global);
      found.push_back(std::string(name) + "=" + std::to_string(result) + (global ? "g" : "l"));
    }
    VariableEntry* entry = nullptr;
    bool global = false;
    EXPECT_EQ(vm->findVariable("shared", entry, false, global), 0u);
    EXPECT_EQ(entry, f->parameters[0].boundEntry);
  };
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(found, (std::vector<std::string>{"shared=0l", "top=0g", "PLUGVAR=0g", "none=9g"}));

  VariableEntry* entry = nullptr;
  bool global = false;
  // No function runs any more, and the same name now gives the top-level variable. Written in
  // other capitals it is not found, unlike the plug-in variable above.
  EXPECT_EQ(vm->findVariable("shared", entry, true, global), 0u);
  EXPECT_TRUE(global);
  EXPECT_NE(entry, f->parameters[0].boundEntry);
  EXPECT_EQ(vm->findVariable("SHARED", entry, true, global), 9u);
}

// ---- error handlers and use ---------------------------------------------------------------------

TEST_F(VirtualMachineTest, PopOfAnErrorHandlerThatIsNotInstalled) {
  auto handler = beginFunction("onScsi", kTypeEhCode, 0);
  push(0, kTypeInt32);
  endFunction();
  ok(code.emitPushHandler("EHscsi", "onScsi", true, kFile, 1));
  ok(code.emitPopHandler("EHscsi", kFile, 1));
  // The first pop removes the handler that was pushed, so this second one finds an empty queue and
  // ends the run with 15.
  ok(code.emitPopHandler("EHscsi", kFile, 1));
  EXPECT_EQ(runTop(), 15u);
  EXPECT_EQ(messages.global, "ILLEGAL pop of error handler:  EHscsi\n");
}

// A refused "use" is reported but does not stop the script: "disk" writes its text, the store
// behind it still runs, and the result is 0.
TEST_F(VirtualMachineTest, RunTimeUseThatFailsGoesOn) {
  VariableEntry* after = declare("after", kTypeInt32);
  ok(code.emitUseAtRunTime("spti", kFile, 1));
  ok(code.emitUseAtRunTime("disk", kFile, 1));
  ref("after");
  push(1, kTypeInt32);
  store(0, kTypeInt32);
  EXPECT_EQ(runTop(), 0u);
  EXPECT_EQ(plugIns.used, (std::vector<std::string>{"spti", "disk"}));
  EXPECT_EQ(messages.global, "ILLEGAL \"use\" statement at runtime:  disk\n");
  EXPECT_EQ(intOf(after), 1);
}

// ---- the debugger ---------------------------------------------------------------------------------

TEST_F(VirtualMachineTest, DebugStepReportsEachNewLine) {
  auto f = beginFunction("f", kTypeVoid, 0);
  ok(code.emitPushConstant(1, kTypeInt32, "lib.qx", 7));
  ok(code.emitDiscard("lib.qx", 7));
  ok(code.emitReturn("lib.qx", 8));
  code.setCurrentFunction(nullptr);
  ok(code.emitPushConstant(1, kTypeInt32, kFile, 3));
  ok(code.emitDiscard(kFile, 3));
  // An instruction from the "Command Line" source brings no notification, even though its file and
  // line differ from the ones before.
  ok(code.emitPushConstant(1, kTypeInt32, "Command Line", 0));
  ok(code.emitDiscard(kFile, 4));
  ok(code.emitCallScript(*f, false, kFile, 4));
  ok(code.emitBreakpoint(kFile, 5));
  vm->setDebug(true);
  EXPECT_EQ(runTop(), 0u) << messages.global;
  EXPECT_EQ(messages.debug, "line t.qx:2;line t.qx:3;call;line lib.qx:6;line lib.qx:7;return;line t.qx:4;break t.qx:4;");
}

TEST_F(VirtualMachineTest, DebuggerAnswerFiveStopsTheScript) {
  VariableEntry* x = declare("x", kTypeInt32);
  ref("x");
  push(1, kTypeInt32);
  ok(code.emitStore(0, kTypeInt32, kKindScalar, kFile, 2));
  vm->setDebug(true);
  messages.lineAnswer = 5;
  EXPECT_EQ(runTop(), 13u);
  EXPECT_EQ(messages.global, "");
  EXPECT_EQ(intOf(x), 0);
  EXPECT_EQ(messages.debug, "line t.qx:0;");
}

TEST_F(VirtualMachineTest, BreakpointWithoutDebuggingSendsAnEmptyName) {
  ok(code.emitBreakpoint(kFile, 9));
  EXPECT_EQ(runTop(), 0u);
  EXPECT_EQ(messages.debug, "break :0;");
}

// ---- aborts ---------------------------------------------------------------------------------------

TEST_F(VirtualMachineTest, AbortWithoutARunChangesNothing) {
  // The flag has to stay clear as well, because a flag left over from here would stop the next run
  // at its start.
  EXPECT_FALSE(vm->abort(true));
  EXPECT_FALSE(vm->abort(false));
  EXPECT_FALSE(vm->abortFlag());
  EXPECT_FALSE(vm->isAborting());
}

// Runs the top-level code while another thread aborts it once it runs.
struct AbortRun {
  std::uint32_t result = 0;
  // Written by the aborting thread and read only after it has been joined, so it needs no lock.
  bool answered = false;
};

AbortRun runAndAbort(VirtualMachineTest& t, bool withHandler) {
  AbortRun outcome;
  // Waits until the machine runs, because an abort before that is refused. The code under test
  // must therefore loop until it is aborted: if the run ended before this thread saw it, the wait
  // would not end.
  std::thread aborter([&] {
    while (!t.vm->isRunning()) std::this_thread::yield();
    outcome.answered = t.vm->abort(withHandler);
  });
  outcome.result = t.vm->run(&t.code.topLevel(), &t.code.sourceFiles());
  // Joined before returning, since the thread writes into the local outcome through a reference.
  aborter.join();
  return outcome;
}

// Runs the top-level code; the abort is asked once `ready` is set and the worker then
// waits until the abort is in progress.
AbortRun runAndAbortWhenReady(VirtualMachineTest& t, std::atomic<bool>& ready) {
  // The code or a hook has to set ready during the run, otherwise the aborting thread waits for
  // ever. The calling thread is the worker here, so handlers are expected to run on it.
  AbortRun outcome;
  std::thread aborter([&] {
    while (!ready) std::this_thread::yield();
    outcome.answered = t.vm->abort(true);
  });
  outcome.result = t.vm->run(&t.code.topLevel(), &t.code.sourceFiles());
  aborter.join();
  return outcome;
}

TEST_F(VirtualMachineTest, AbortFromAnotherThreadStopsAnEndlessLoop) {
  ok(code.emitJump(0, kFile, 1));
  ok(code.emitEnd());
  // Repeated because the moment at which the abort meets the loop differs from round to round.
  // Each round also shows that the machine can run again after an abort.
  for (int i = 0; i < 25; ++i) {
    const bool withHandler = i % 2 == 1;  // no "EHAbort" installed: the same stop
    const AbortRun outcome = runAndAbort(*this, withHandler);
    EXPECT_EQ(outcome.result, 13u);
    EXPECT_TRUE(outcome.answered);
    EXPECT_FALSE(vm->isRunning());
    EXPECT_FALSE(vm->isAborting());
  }
  EXPECT_EQ(messages.global, "");
}

// The handler sets flag, which lets the waiting loop end if the script is allowed to go on, and
// returns the value of answer as its decision. IGNORE_ERROR and ABORT_OPERATION let the run finish
// with 0; ABORT_SCRIPT and DEFAULT_ACTION end it with 13. Only ABORT_OPERATION asks the plug-ins
// to unload.
TEST_F(VirtualMachineTest, AbortHandlerDecidesOnTheWorkerThread) {
  // PushEH("EHAbort", onAbort); while (!flag) {}
  VariableEntry* flag = declare("flag", kTypeInt32);
  VariableEntry* answer = declare("answer", kTypeInt32);
  beginFunction("onAbort", kTypeEhCode, 0);
  ref("flag");
  push(1, kTypeInt32);
  store(0, kTypeInt32);
  ref("answer");
  load(kTypeInt32);
  endFunction();
  const std::string installedName = "EHAbort";
  ok(code.emitPushHandler(installedName, "onAbort", true, kFile, 1));
  std::atomic<bool> ready{false};
  tester.hook = [&] { ready = true; };  // the handler is installed: abort now
  callTester(kHook, false);
  loopUntilSet("flag");
  ok(code.emitPopHandler(installedName, kFile, 1));
  ok(code.emitEnd());

  struct Case {
    std::int32_t ehCode;
    bool unloadAgrees;
    std::uint32_t result;
    int unloadAlls;
  };
  const Case cases[] = {
      {IGNORE_ERROR, true, 0, 0},
      {ABORT_SCRIPT, true, 13, 0},
      {DEFAULT_ACTION, true, 13, 0},
      {ABORT_OPERATION, false, 0, 1},  // a plug-in refused: told to unload all the same
      {ABORT_OPERATION, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ehCode);
    ASSERT_EQ(flag->variable->setInt(0, 0), VARIANT_NO_ERROR);
    ASSERT_EQ(answer->variable->setInt(c.ehCode, 0), VARIANT_NO_ERROR);
    plugIns.unloadAgrees = c.unloadAgrees;
    plugIns.unloadRequests = plugIns.unloadAlls = 0;
    // A run that ends with 13 does not reach the instruction that pops the handler, so the
    // leftovers are cleared before the next case pushes it again.
    handlers.installed.clear();
    // A default id belongs to no thread, so an id left by the previous case cannot satisfy the
    // check below.
    handlers.dispatchThread = std::thread::id();
    // Reset before the run. If it were still true, the abort could arrive before the handler is
    // installed, or before the machine runs at all.
    ready = false;
    const AbortRun outcome = runAndAbortWhenReady(*this, ready);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_TRUE(outcome.answered);
    EXPECT_EQ(intOf(flag), 1);  // the handler ran
    EXPECT_EQ(handlers.dispatchThread, std::this_thread::get_id());
    EXPECT_EQ(plugIns.unloadRequests, c.ehCode == ABORT_OPERATION ? 1 : 0);
    EXPECT_EQ(plugIns.unloadAlls, c.unloadAlls);
  }
  EXPECT_EQ(messages.global, "");
}

// The search ignores capitals and finds the handler, but the exact comparison in dispatch() then
// refuses it with 1. The abort goes on as if there were no handler: the result is 13 and flag
// stays 0.
TEST_F(VirtualMachineTest, AbortHandlerInstalledUnderOtherCapitalsDoesNotRun) {
  VariableEntry* flag = declare("flag", kTypeInt32);
  beginFunction("onAbort", kTypeEhCode, 0);
  ref("flag");
  push(1, kTypeInt32);
  store(0, kTypeInt32);
  push(IGNORE_ERROR, kTypeInt32);
  endFunction();
  ok(code.emitPushHandler("ehabort", "onAbort", false, kFile, 1));
  ok(code.emitJump(0, kFile, 1));
  ok(code.emitEnd());
  const AbortRun outcome = runAndAbort(*this, true);
  EXPECT_EQ(outcome.result, 13u);
  EXPECT_EQ(intOf(flag), 0);
}

// The hook runs on the worker in the middle of the script. An abort that waited there for the
// worker to answer would wait for itself, so it has to be handled at once, and the script stops
// before the store.
TEST_F(VirtualMachineTest, AbortAskedOnTheWorkerItselfRunsAtOnce) {
  VariableEntry* after = declare("after", kTypeInt32);
  bool answered = false;
  tester.hook = [&] { answered = vm->abort(true); };
  callTester(kHook, false);
  ref("after");
  push(1, kTypeInt32);
  store(0, kTypeInt32);
  EXPECT_EQ(runTop(), 13u);
  EXPECT_TRUE(answered);
  EXPECT_EQ(intOf(after), 0);
  EXPECT_FALSE(vm->isAborting());
}

TEST_F(VirtualMachineTest, AbortAskedWhileACommandRunsIsAnsweredAfterIt) {
  std::atomic<bool> ready{false};
  // First lets the other thread ask, then keeps the command busy until the machine reports the
  // abort as pending. This makes sure that the request arrives during the command and not after
  // it.
  tester.hook = [&] {
    ready = true;
    while (!vm->isAborting()) std::this_thread::yield();
  };
  callTester(kHook, false);
  push(1, kTypeInt32);  // not reached: the abort is served before it
  ok(code.emitEnd());
  const AbortRun outcome = runAndAbortWhenReady(*this, ready);
  EXPECT_EQ(outcome.result, 13u);
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(messages.global, "");
}

TEST_F(VirtualMachineTest, AbortThatComesAfterTheLastInstructionIsAnsweredByTheRunsEnd) {
  // The end-of-run text is written after the loop has left; the abort arrives then.
  ok(code.emitPopValue(11, kFile, 1));
  ok(code.emitEnd());
  std::atomic<bool> ready{false};
  messages.onGlobal = [&](const std::string& text) {
    // The run writes "ILLEGAL VALUE POP!" before this, while the loop is still active. Waiting
    // there would test a different moment, so that text is let through.
    if (text != "ILLEGAL BYTE CODE EXECUTION!") return;
    ready = true;
    while (!vm->isAborting()) std::this_thread::yield();
  };
  const AbortRun outcome = runAndAbortWhenReady(*this, ready);
  // The hook refers to the local ready, so it is removed before that goes out of scope.
  messages.onGlobal = nullptr;
  // The run keeps the result it already had, 2 and not the 13 of an abort, yet the asking thread
  // still gets its answer and is not left waiting.
  EXPECT_EQ(outcome.result, 2u);
  EXPECT_TRUE(outcome.answered);
  EXPECT_FALSE(vm->isAborting());
  EXPECT_FALSE(vm->isRunning());
}

// ---- the worker service -----------------------------------------------------------------------

TEST_F(VirtualMachineTest, ServiceRequestsAreServedOnTheWorkerBetweenInstructions) {
  // while (!flag) {}: only the service's task sets the flag.
  VariableEntry* flag = declare("flag", kTypeInt32);
  loopUntilSet("flag");
  ok(code.emitEnd());

  WorkerService& service = context->workerService();
  // Needs no lock although another thread makes the requests: the task itself runs on the worker,
  // which is the thread of this test.
  int served = 0;
  std::thread::id servedOn;
  service.setTask([&] {
    ++served;
    servedOn = std::this_thread::get_id();
    // Asking again from inside the task is served at the next instruction.
    if (served == 1) {
      service.request();
      return;
    }
    ASSERT_EQ(flag->variable->setInt(1, 0), VARIANT_NO_ERROR);
  });
  // Each round expects two calls: the first asks again and returns, the second sets flag and ends
  // the loop. If the request made inside the task were lost, the loop would not end.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    served = 0;
    ASSERT_EQ(flag->variable->setInt(0, 0), VARIANT_NO_ERROR);
    std::thread asker([&] {
      while (!vm->isRunning()) std::this_thread::yield();
      service.request();
    });
    EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), 0u);
    asker.join();
    EXPECT_EQ(served, 2);
    EXPECT_EQ(servedOn, std::this_thread::get_id());
  }
  // A request made while no machine runs waits for the next run, also in a machine
  // made after it.
  served = 1;
  ASSERT_EQ(flag->variable->setInt(0, 0), VARIANT_NO_ERROR);
  service.request();
  // The request was made before this machine existed, which shows that it is kept by the service
  // and not by a machine.
  freshMachine();
  EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), 0u);
  EXPECT_EQ(served, 2);
  EXPECT_EQ(intOf(flag), 1);
  // The task refers to locals of this test, so it is removed as soon as it is no longer needed.
  service.setTask(nullptr);

  // A job posted from another thread reaches the running loop the same way.
  ASSERT_EQ(flag->variable->setInt(0, 0), VARIANT_NO_ERROR);
  std::thread poster([&] {
    while (!vm->isRunning()) std::this_thread::yield();
    service.post([&] {
      servedOn = std::this_thread::get_id();
      ASSERT_EQ(flag->variable->setInt(1, 0), VARIANT_NO_ERROR);
    });
  });
  EXPECT_EQ(vm->run(&code.topLevel(), &code.sourceFiles()), 0u);
  poster.join();
  EXPECT_EQ(servedOn, std::this_thread::get_id());
}

// ---- over the session's plug-in manager ------------------------------------------------------

constexpr BuiltinPlugInFactory kTesterList[] = {
    {"test/Tester", 1, 0, [](const BuiltinPlugInFactory&) -> std::unique_ptr<PlugInBase> {
       return std::make_unique<TesterPlugIn>();
     }},
};

// Uses the real manager in place of the fake one, to check the same contract: the plug-in gets the
// stack of the machine, and statements about handlers reach the manager. The inner block ends the
// machine, the code and the manager before the context is cleared.
TEST(VirtualMachineOverPlugInManager, HandsOutTheStackAndForwardsTheStatements) {
  RefCountPtr<Threadleton> context;
  DebugMessages messages;
  context->setMessageManager(&messages);
  {
    PlugInManager manager(&messages, nullptr, nullptr, kTesterList);
    ByteCodeManager code;
    VirtualMachine vm(&manager, &code.topLevel(), nullptr, &code);
    CommandDescriptor descriptor;
    PlugInBase* tester = nullptr;
    ASSERT_EQ(manager.findCommand("GetValue", descriptor, tester, false), PLUGINMANAGER_NO_ERROR);
    // A command that is found must already work on the stack of this machine, or its result would
    // go somewhere else.
    EXPECT_EQ(tester->getVMStack(), &vm.stack());

    VariableEntry* r = nullptr;
    ParamDeclaration declaration;
    declaration.name = "r";
    declaration.type = kTypeInt32;
    ASSERT_EQ(code.declareVariable(declaration, false, &r), 0);
    ASSERT_EQ(code.emitPushRef("r", false, kFile, 1), 0);
    ASSERT_EQ(code.emitCallPlugIn({kGetValue, 0, 0, 0}, tester, true, kFile, 1), 0);
    ASSERT_EQ(code.emitStore(0, kTypeInt32, kKindScalar, kFile, 1), 0);
    // Placed behind the store on purpose: the run ends here with 15, but r already has its 42.
    ASSERT_EQ(code.emitPopHandler("EHnone", kFile, 1), 0);  // the session has no installed handlers
    ASSERT_EQ(code.emitEnd(), 0);
    EXPECT_EQ(vm.run(&code.topLevel(), &code.sourceFiles()), 15u);
    int value = 0;
    r->variable->getInt(value, 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(messages.global, "ILLEGAL pop of error handler:  EHnone\n");

    VariableEntry* entry = nullptr;
    bool global = false;
    EXPECT_EQ(vm.findVariable("nothing", entry, false, global), 9u);
  }
  // The manager and the messages are locals, so the context must not keep pointers to them.
  context->setPlugInManager(nullptr);
  context->setMessageManager(nullptr);
}

}  // namespace

// ---- the linked form of the code -----------------------------------------------------------

namespace {

// A jump into the middle of an instruction runs what the bytes there say, as the byte
// code itself would: here the fields from the push's file id on read as End.
TEST_F(VirtualMachineTest, JumpIntoAnInstructionRunsTheBytesFoundThere) {
  ASSERT_EQ(code.sourceFiles().idFor(kFile), 1u);  // opcode 1 is End
  // The jump takes the bytes 0 to 15 and the push starts at 16. Another 4 skip its opcode and lead
  // to the word with the file id, whose value 1 is read as the opcode End.
  ok(code.emitJump(16 + 4, kFile, 1));
  push(5, kTypeInt32);  // 16 bytes at 16: {7, file 1, line 1, 5}
  EXPECT_EQ(runTop(), 0u);
  EXPECT_EQ(messages.global, "");  // never pushed: no "stack not empty"
}

// A jump whose target lies outside the code fails only when it is taken.
TEST_F(VirtualMachineTest, JumpOutsideTheCodeFailsOnlyWhenTaken) {
  for (const std::uint64_t condition : {1u, 0u}) {
    SCOPED_TRACE(condition);
    code.topLevel().code->reset();
    messages.global.clear();
    push(condition, kTypeUInt8);
    ok(code.emitJumpIfFalse(4096, kFile, 1));
    // The condition 1 does not take the jump, so the run reaches End and gives 0. The condition 0
    // takes it and gives 2. Merely containing such a jump must not make the code fail.
    EXPECT_EQ(runTop(), condition != 0 ? 0u : 2u);
  }
  // The text is cleared in each round, so this looks at the last one, in which the jump was taken.
  EXPECT_EQ(messages.global, "ILLEGAL BYTE CODE EXECUTION!\n");
}

// Loads and stores that reach a plain variable directly follow the entry to another
// variable put in its place: nothing is read from or written to the one before.
TEST_F(VirtualMachineTest, DirectLoadsAndStoresFollowAReplacedVariable) {
  VariableEntry* x = declare("x", kTypeInt32);
  VariableEntry* y = declare("y", kTypeInt32);
  ref("x");
  push(5, kTypeInt32);
  store(0, kTypeInt32);  // x = 5
  ref("y");
  ref("x");
  load(kTypeInt32);
  store(0, kTypeInt32);  // y = x
  ASSERT_EQ(code.emitEnd(), 0);
  EXPECT_EQ(vm->execute(&code.topLevel()), 0u);
  EXPECT_EQ(intOf(x), 5);
  EXPECT_EQ(intOf(y), 5);

  // From here on the entry leads to another variable while the code stays the same. The old
  // variable and y are set to 0, so a read from the old one would leave y at 0, and a write to it
  // would show in the last check.
  VarVariant* first = x->variable;
  VarValue<int> second;
  x->variable = &second;
  ASSERT_EQ(first->setInt(0, 0), VARIANT_NO_ERROR);
  ASSERT_EQ(y->variable->setInt(0, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(vm->execute(&code.topLevel()), 0u);
  EXPECT_EQ(intOf(x), 5);
  EXPECT_EQ(intOf(y), 5);
  // second is a local, so the entry gets its own variable back before second is destroyed.
  x->variable = first;
  EXPECT_EQ(intOf(x), 0);
}

// A statement the loop runs as one fused operation needs room for what its
// instructions push; with less left it runs them one by one. On a stack filled to
// any depth the statements end the same way with and without the fused forms (the
// instruction budget runs every instruction in its own form).
TEST_F(VirtualMachineTest, FusedStatementsNearAFullStackEndAsTheirInstructions) {
  VariableEntry* x = declare("x", kTypeInt32);
  VariableEntry* y = declare("y", kTypeInt32);
  VariableEntry* i = declare("i", kTypeInt32);
  VariableEntry* bytes = declare("bytes", kTypeUInt8, 1, {4});
  ASSERT_EQ(bytes->variable->setUChar(200, 2), VARIANT_NO_ERROR);
  struct Outcome {
    std::uint32_t result;
    std::int32_t y;
    std::string messages;
    bool operator==(const Outcome&) const = default;
  };
  // The second statement is the deepest: two cells for the target, one for the value of y, two for
  // bytes and two for i make 7. 249 + 7 is 256, so from a fill of 250 on there is no longer room
  // for it. The range covers fills on both sides of that limit.
  for (std::uint32_t filled = 246; filled <= 256; ++filled) {
    SCOPED_TRACE(filled);
    Outcome outcomes[2];
    // The variables and the code are set up anew for each form, so the two outcomes differ only in
    // the way the loop runs the instructions.
    for (const bool oneByOne : {false, true}) {
      code.topLevel().code->reset();
      messages.global.clear();
      ASSERT_EQ(x->variable->setInt(5, 0), VARIANT_NO_ERROR);
      ASSERT_EQ(y->variable->setInt(0, 0), VARIANT_NO_ERROR);
      ASSERT_EQ(i->variable->setInt(2, 0), VARIANT_NO_ERROR);
      for (std::uint32_t k = 0; k < filled; ++k) push(k, kTypeInt32);
      // y = x + 1;
      ref("y");
      ref("x");
      load(kTypeInt32);
      push(1, kTypeInt32);
      binary(15, kTypeInt32, kTypeInt32);
      store(0, kTypeInt32);
      // y = y + bytes[i];
      ref("y");
      ref("y");
      load(kTypeInt32);
      ref("bytes");
      ref("i");
      load(kTypeUInt32);
      ok(code.emitIndex(0, kFile, 1));
      load(kTypeInt32);
      binary(15, kTypeInt32, kTypeInt32);
      store(0, kTypeInt32);
      // if (x < 9) y = y * 3;
      ref("x");
      load(kTypeInt32);
      push(9, kTypeInt32);
      binary(9, kTypeInt32, kTypeInt32);
      ok(code.emitCast(kTypeInt32, kTypeBool, kFile, 1));
      const std::uint32_t branch = code.codeSize();
      ok(code.emitJumpIfFalse(0, kFile, 1));
      ref("y");
      ref("y");
      load(kTypeInt32);
      push(3, kTypeInt32);
      binary(17, kTypeInt32, kTypeInt32);
      store(0, kTypeInt32);
      ok(code.patchJumpIfFalse(branch, static_cast<std::int32_t>(code.codeSize() - branch)));
      // A budget of 2 to the power of 62 is never used up; it is there to make the loop run each
      // instruction by itself. 0 sets no limit, so the fused forms can be used.
      vm->setInstructionBudget(oneByOne ? std::uint64_t{1} << 62 : 0);
      const std::uint32_t result = runTop();
      outcomes[oneByOne ? 1 : 0] = {result, intOf(y), messages.global};
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << outcomes[0].result << " " << outcomes[0].y << " / " << outcomes[1].result
                                        << " " << outcomes[1].y;
    if (filled <= 249) {
      // Where there is room for everything, y is 5 + 1 = 6, then 6 + 200 = 206, and since 5 < 9 it
      // becomes 206 * 3 = 618.
      EXPECT_EQ(outcomes[0].y, 618);
    }
  }
}

// A store into an array element reached directly still refuses an index beyond it.
TEST_F(VirtualMachineTest, DirectArrayStoresKeepTheBoundary) {
  VariableEntry* a = declare("a", kTypeInt32, 1, {4});
  // 2 and 3 are inside the array of four, and 4 is the first index behind it. The two valid ones
  // store 42 and 43, so a store at a wrong place would be noticed.
  for (const std::uint32_t index : {2u, 3u, 4u}) {
    SCOPED_TRACE(index);
    code.topLevel().code->reset();
    messages.global.clear();
    ref("a");
    push(index, kTypeInt32);
    ok(code.emitIndex(0, kFile, 1));
    push(40 + index, kTypeInt32);
    store(0, kTypeInt32);
    const std::uint32_t result = runTop();
    if (index < 4) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(intOf(a, index), static_cast<int>(40 + index));
    } else {
      // The same code 7 as for a store that goes through an ordinary reference: the direct way
      // must not skip the check.
      EXPECT_EQ(result, 7u);
      EXPECT_NE(messages.global, "");
    }
  }
}

}  // namespace
