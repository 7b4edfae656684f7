/*
 * Checks how script bytecode is built, read back and reported, from the growing code buffer and
 * the opcode table through the emitters and the disassembler to the result codes. The emitter
 * tests write instructions into a ByteCodeManager and compare the disassembled text, while some
 * checks on raw bytes pin the layout itself. An instruction is a 12-byte header of opcode, file id
 * and line, followed by its operands, some of which are indexes into tables the manager keeps.
 * Those indexes and the file ids depend on the order of emission and lose their meaning when the
 * tables are cleared.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/CodeGenerator.h"
#include "engine/Disassembler.h"
#include "engine/Opcodes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// File name passed to the emitters where a test does not care about a script path. As the first
// name used in a fresh manager it gets file id 1.
const std::string kCmd = "Command Line";

// ---- the code buffer --------------------------------------------------------------

TEST(CodeGenerator, CapacityGrowsInFixedSteps) {
  // Capacity is 1024 while the size is below 1024. From there on it is the next multiple of 16384
  // strictly above the size, so a size that reaches its limit already moves up: 1024 gives 16384,
  // and 16384 gives 32768.
  CodeGenerator code;
  EXPECT_EQ(code.size(), 0u);
  EXPECT_EQ(code.capacity(), 1024u);

  // The rows act on one growing buffer, so their order matters: append is what the step adds, size
  // is the running total after it.
  struct Step {
    std::size_t append;
    std::uint32_t size;
    std::uint32_t capacity;
  };
  const Step steps[] = {
      {1023, 1023, 1024},    // 1023 lies below 1024
      {1, 1024, 16384},      // 1024 does not
      {15359, 16383, 16384},
      {1, 16384, 32768},
      {40000, 56384, 65536},  // several steps at once
  };
  for (const Step& step : steps) {
    const Bytes bytes(step.append, 0xAB);
    EXPECT_EQ(code.append(bytes), 0);
    EXPECT_EQ(code.size(), step.size);
    EXPECT_EQ(code.capacity(), step.capacity);
  }
  // Index 56383 is the last byte appended, as the five steps add up to 56384. Reading it back
  // shows that the data followed the jump in capacity from 32768 to 65536.
  EXPECT_EQ(code.bytes()[56383], 0xAB);

  // A reset returns to the starting capacity as well as dropping the bytes, so growth begins
  // again: 1025 bytes lead to 16384, and 17409 bytes in total to 32768.
  code.reset();
  EXPECT_EQ(code.size(), 0u);
  EXPECT_EQ(code.capacity(), 1024u);
  EXPECT_EQ(code.append(Bytes(1025, 1)), 0);
  EXPECT_EQ(code.capacity(), 16384u);
  EXPECT_EQ(code.append(Bytes(16384, 2)), 0);
  EXPECT_EQ(code.capacity(), 32768u);
}

// A patch replaces bytes but does not lengthen the code. Offset plus length may reach the size but
// not pass it; otherwise patch returns 1 and changes nothing.
TEST(CodeGenerator, PatchOverwritesOnlyInsideTheCode) {
  CodeGenerator code;
  ASSERT_EQ(code.append(Bytes{1, 2, 3, 4, 5, 6}), 0);
  EXPECT_EQ(code.patch(2, Bytes{9, 9}), 0);
  EXPECT_EQ(Bytes(code.bytes().begin(), code.bytes().end()), (Bytes{1, 2, 9, 9, 5, 6}));
  // 5 + 2 is 7, past the size of 6. The byte that would still have fit is not written either: it
  // reads 6 in the comparison below.
  EXPECT_EQ(code.patch(5, Bytes{7, 7}), 1);   // would run past the end
  // This offset plus one byte wraps to 0 in 32 bits, so an end check done in 32-bit arithmetic
  // would wrongly accept it.
  EXPECT_EQ(code.patch(0xFFFFFFFFu, Bytes{7}), 1);
  // An empty patch at the very end is accepted, since 6 + 0 does not pass the size.
  EXPECT_EQ(code.patch(6, Bytes{}), 0);
  EXPECT_EQ(Bytes(code.bytes().begin(), code.bytes().end()), (Bytes{1, 2, 9, 9, 5, 6}));
  EXPECT_EQ(code.size(), 6u);
}

TEST(SourceFileTable, IdsInOrderOfFirstUse) {
  // Ids start at 1, and a name that comes back gets the id it had before instead of a new one.
  SourceFileTable table;
  EXPECT_EQ(table.idFor("Command Line"), 1u);
  EXPECT_EQ(table.idFor("Code Manager"), 2u);
  EXPECT_EQ(table.idFor("/scripts/a.qx"), 3u);
  EXPECT_EQ(table.idFor("Command Line"), 1u);
  EXPECT_EQ(table.idFor("/scripts/A.qx"), 4u);  // names compare exactly
  ASSERT_NE(table.name(3), nullptr);
  EXPECT_EQ(*table.name(3), "/scripts/a.qx");
  // An id that was not handed out gives null, so a caller has to test the pointer before reading
  // the name.
  EXPECT_EQ(table.name(9), nullptr);
  // Clearing restarts the count: the path that had id 3 now gets 1. Ids written into code before a
  // clear no longer fit the table.
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.idFor("/scripts/a.qx"), 1u);
}

// ---- opcode table ---------------------------------------------------------------

TEST(Opcodes, SizesAndNamesAsDocumented) {
  // Sizes transcribed from the instruction format, opcode by opcode.
  auto documentedSize = [](std::uint32_t op) -> std::uint32_t {
    // The sizes include the 12-byte header. Opcode 2 thus has 24 bytes of operands, and opcode 156
    // has 68: a 64-byte name and a 4-byte table index.
    switch (op) {
      case 2: return 36;
      case 3: return 24;
      case 6: case 10: case 126: case 158: return 20;
      case 156: return 80;
      case 157: return 76;
      case 7: case 8: case 9: case 125: case 127: case 128: case 129: case 131: case 147:
      case 148: case 152: case 153: case 154: return 16;
      default: break;
    }
    // 132 to 145 are PushRef, the two loads and the stores, which have four bytes behind the
    // header.
    if (op >= 132 && op <= 145) return 16;
    // Operator blocks: binary operators 16 bytes, unary operators 12.
    for (std::uint32_t base : {12u, 36u, 60u, 84u}) {
      // A block spans 24 opcodes, 20 binary ones and then 4 unary ones. For base 36, opcodes 36 to
      // 55 take 16 bytes and 56 to 59 take 12. The blocks do not overlap, so the order of the
      // bases does not matter.
      if (op >= base && op < base + 20) return 16;
      if (op >= base + 20 && op < base + 24) return 12;
    }
    // A shorter block with 14 binary operators. Opcodes 122 to 124 behind it fall through to the
    // header-only size of 12.
    if (op >= 108 && op <= 121) return 16;
    return 12;
  };
  for (std::uint32_t op = 0; op <= 158; ++op) EXPECT_EQ(opcodeSize(op), documentedSize(op)) << op;
  // 159 is the first number past the table. An unknown opcode shows up as size 0, a null info row
  // and an empty name, so code that walks instructions must test the size before it steps on.
  EXPECT_EQ(opcodeSize(159), 0u);
  EXPECT_EQ(opcodeInfo(159), nullptr);
  EXPECT_EQ(opcodeName(0xFFFFFFFFu), "");

  struct Named {
    std::uint32_t op;
    const char* name;
  };
  const Named named[] = {
      {1, "End"},          {2, "CallPlugIn"},        {3, "CallScript"},     {4, "Return"},
      {5, "Breakpoint"},   {6, "PushInt64"},         {7, "PushInt32"},      {8, "PushInt16"},
      {9, "PushInt8"},     {10, "PushDouble"},       {11, "Discard"},       {125, "ComparePointers"},
      {126, "Cast"},       {127, "Jump"},            {128, "JumpIfFalse"},  {129, "JumpIfTrue"},
      {132, "PushRef"},    {133, "LoadValue"},       {134, "LoadValueKeepRef"}, {135, "StoreBool"},
      {136, "StoreInt8"},  {137, "StoreUInt8"},      {138, "StoreInt16"},   {139, "StoreUInt16"},
      {140, "StoreInt32"}, {141, "StoreUInt32"},     {142, "StoreInt64"},   {143, "StoreUInt64"},
      {144, "StoreDouble"}, {145, "StorePointer"},   {146, "Deref"},        {147, "Index"},
      {148, "TempVar"},    {149, "FreeTemps"},       {150, "DupRef"},       {151, "DropRef"},
      {152, "PopValue"},   {153, "IncDec"},          {154, "StepPointer"},  {155, "AddressOf"},
      {156, "PushHandler"}, {157, "PopHandler"},     {158, "UseAtRunTime"},
  };
  for (const Named& n : named) EXPECT_EQ(opcodeName(n.op), n.name) << n.op;

  // insert() reports false in second when the name is already there. Names have to be unique
  // because the disassembled text identifies an opcode by its name alone.
  std::set<std::string_view> names;
  for (const OpcodeInfo& row : kOpcodeTable) EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

// In a debug build the block must die with a message that matches the given text. With NDEBUG
// defined the block simply runs, and then the inner expectation on valid() is what counts.
TEST(InstructionDeathTest, EmitterAndTableMustAgree) {
  // An emitter that names the wrong layout for its opcode, or writes outside the
  // operands, is a programming error: an assertion in checked builds, an instruction
  // the code manager refuses otherwise.
  EXPECT_DEBUG_DEATH(
      {
        Instruction wrong(toNumber(Opcode::Jump), OperandLayout::None);
        EXPECT_FALSE(wrong.valid());
      },
      "disagree");
  // PushInt8 is 16 bytes long, so an 8-byte write at offset 12 would reach up to byte 20.
  EXPECT_DEBUG_DEATH(
      {
        Instruction push(toNumber(Opcode::PushInt8), OperandLayout::Int8);
        push.putU64(12, 1);
        EXPECT_FALSE(push.valid());
      },
      "outside");
  // Operands start at offset 12, behind the header. One byte is enough to fill this layout; the
  // three bytes after it are padding, and the instruction keeps its full 16 bytes.
  Instruction ok(toNumber(Opcode::PushInt8), OperandLayout::Int8);
  ok.putU8(12, 0x2C);
  EXPECT_TRUE(ok.valid());
  EXPECT_EQ(ok.bytes().size(), 16u);
}

// ---- emitters -----------------------------------------------------------------------

class FakePlugIns : public PlugInLookup {
 public:
  // Knows a single variable and compares its name exactly, whatever the flag says. On a miss it
  // leaves entry alone and returns 8, which the PushRef rows expect to leave the emitter as 4.
  int findVariable(const std::string& name, VariableEntry*& entry, bool) override {
    if (name != plugInVariable.name) return 8;
    entry = &plugInVariable;
    return 0;
  }
  // Records what it was asked and returns the verdict the test has set. It keeps the address of
  // the function, not a copy, so that a test can check it was given the very same record.
  int checkHandlerPrototype(const std::string& errorName, const FunctionRecord& function, bool exact) override {
    checkedName = errorName;
    checkedFunction = &function;
    checkedExact = exact;
    return handlerResult;
  }
  // The name is recorded whatever result is returned, so used lists attempts and not successes.
  int use(const std::string& shortName) override {
    used.push_back(shortName);
    return useResult;
  }

  // findVariable() hands out the address of this member, which lets a test compare entryAt() with
  // it by pointer.
  VariableEntry plugInVariable = [] {
    VariableEntry e;
    e.name = "DevCount";
    e.id = 2;
    e.type = kTypeUInt32;
    return e;
  }();
  int handlerResult = 0;
  int useResult = 0;
  std::string checkedName;
  const FunctionRecord* checkedFunction = nullptr;
  bool checkedExact = false;
  std::vector<std::string> used;
};

class Emitters : public ::testing::Test {
 protected:
  // Checks with EXPECT because ASSERT returns from the enclosing function, which a constructor
  // does not allow. OnError is the first function added and so stands at index 0 of
  // permanentFunctions().
  Emitters() {
    bcm.setPlugInLookup(&plugIns);
    ParamDeclaration x;
    x.name = "x";
    x.type = kTypeInt32;
    EXPECT_EQ(bcm.declareVariable(x, true), 0);
    handler = addFunction("OnError");
  }

  // The manager owns the record through permanentFunctions(), and the returned pointer is a second
  // owner. A test that wants the record destroyed has to drop both.
  std::shared_ptr<FunctionRecord> addFunction(const std::string& name) {
    auto f = std::make_shared<FunctionRecord>();
    f->head.name = name;
    f->symbols = std::make_unique<SymbolManager>();
    f->code = std::make_unique<CodeGenerator>();
    bcm.permanentFunctions().push_back(f);
    return f;
  }

  // Returns a view of the current function's buffer, not a copy. Fetch it again after emitting,
  // and copy the bytes when code from before a call is to be compared with code after it.
  std::span<const std::uint8_t> code() { return bcm.currentFunction().code->bytes(); }
  // Passes the manager along so that table indexes resolve to names. The offset must be the start
  // of an instruction, because the header is read from there.
  std::string textAt(std::uint32_t offset) { return Disassembler(&bcm).decode(code(), offset).text; }

  // Declared before bcm and therefore destroyed after it, which matters because bcm is given the
  // address of this object.
  FakePlugIns plugIns;
  ByteCodeManager bcm;
  std::shared_ptr<FunctionRecord> handler;
  int plugInObject = 0;
  PlugInBase* plugIn = reinterpret_cast<PlugInBase*>(&plugInObject);  // only stored, never used
};

// emitPushConstant takes its value as a 64-bit integer, so a double travels as its bit pattern. A
// plain conversion would turn 2.5 into 2.
std::uint64_t bitsOf(double d) { return std::bit_cast<std::uint64_t>(d); }

TEST_F(Emitters, EachEmitterWritesItsInstruction) {
  using Emit = std::function<int(ByteCodeManager&)>;
  // call labels the row in failure messages, and result is the expected return value of the
  // emitter.
  struct Row {
    const char* call;
    Emit emit;
    int result;
    const char* text;  // disassembly of the emitted instruction; null when refused
  };
  const std::string& f = kCmd;
  // Constants are cut to the width of their type: 300 - 256 = 44 gives 0x2C. In Binary the second
  // type selects the opcode, while the first is stored without a check, hence left=99. Stores to
  // pointer kinds or a struct become StorePointer whatever the type. Cast turns size_t into uint32
  // and a type without a class into 0, but PopValue keeps the type as given. Jump distances count
  // from the start of the jump.
  const Row rows[] = {
      {"PushConstant(300, uint8)", [&](ByteCodeManager& b) { return b.emitPushConstant(300, kTypeUInt8, f, 1); }, 0,
       "PushInt8 0x2C"},
      {"PushConstant(-1, int8)", [&](ByteCodeManager& b) { return b.emitPushConstant(~0ull, kTypeInt8, f, 1); }, 0,
       "PushInt8 0xFF"},
      {"PushConstant(0x12345, int16)", [&](ByteCodeManager& b) { return b.emitPushConstant(0x12345, kTypeInt16, f, 1); },
       0, "PushInt16 0x2345"},
      {"PushConstant(.., uint32)",
       [&](ByteCodeManager& b) { return b.emitPushConstant(0x100000005ull, kTypeUInt32, f, 1); }, 0,
       "PushInt32 0x00000005"},
      {"PushConstant(7, size_t)", [&](ByteCodeManager& b) { return b.emitPushConstant(7, kTypeSizeT, f, 1); }, 0,
       "PushInt32 0x00000007"},
      {"PushConstant(.., uint64)",
       [&](ByteCodeManager& b) { return b.emitPushConstant(0x8000000000000001ull, kTypeUInt64, f, 1); }, 0,
       "PushInt64 0x8000000000000001"},
      {"PushConstant(2.5, double)", [&](ByteCodeManager& b) { return b.emitPushConstant(bitsOf(2.5), kTypeDouble, f, 1); },
       0, "PushDouble 2.5"},
      {"PushConstant(1, bool)", [&](ByteCodeManager& b) { return b.emitPushConstant(1, kTypeBool, f, 1); }, 8, nullptr},
      {"PushConstant(1, void)", [&](ByteCodeManager& b) { return b.emitPushConstant(1, kTypeVoid, f, 1); }, 8, nullptr},
      {"PushConstant(1, 17)", [&](ByteCodeManager& b) { return b.emitPushConstant(1, kFirstPlugInType, f, 1); }, 8,
       nullptr},

      {"Binary(15, int8, int32)", [&](ByteCodeManager& b) { return b.emitBinary(15, kTypeInt8, kTypeInt32, f, 1); }, 0,
       "AddInt32 left=int8"},
      {"Binary(15, int32, double)", [&](ByteCodeManager& b) { return b.emitBinary(15, kTypeInt32, kTypeDouble, f, 1); },
       0, "AddDouble left=int32"},
      {"Binary(1, int32, uint32)", [&](ByteCodeManager& b) { return b.emitBinary(1, kTypeInt32, kTypeUInt32, f, 1); }, 0,
       "LogicalOrUInt32 left=int32"},
      {"Binary(7, int16, int64)", [&](ByteCodeManager& b) { return b.emitBinary(7, kTypeInt16, kTypeInt64, f, 1); }, 0,
       "CaseEqualInt64 left=int16"},
      {"Binary(20, uint64, uint64)", [&](ByteCodeManager& b) { return b.emitBinary(20, kTypeUInt64, kTypeUInt64, f, 1); },
       0, "PowerUInt64 left=uint64"},
      {"Binary(20, double, double)", [&](ByteCodeManager& b) { return b.emitBinary(20, kTypeDouble, kTypeDouble, f, 1); },
       0, "PowerDouble left=double"},
      {"Binary(12, bool, double)", [&](ByteCodeManager& b) { return b.emitBinary(12, kTypeBool, kTypeDouble, f, 1); }, 0,
       "GreaterEqualDouble left=bool"},
      {"Binary(14, 99, int32)", [&](ByteCodeManager& b) { return b.emitBinary(14, 99, kTypeInt32, f, 1); }, 0,
       "ShiftRightInt32 left=99"},  // the left type is stored as given
      {"Binary(19, int32, double)", [&](ByteCodeManager& b) { return b.emitBinary(19, kTypeInt32, kTypeDouble, f, 1); },
       12, nullptr},
      {"Binary(3, int32, double)", [&](ByteCodeManager& b) { return b.emitBinary(3, kTypeInt32, kTypeDouble, f, 1); }, 12,
       nullptr},
      {"Binary(13, int32, double)", [&](ByteCodeManager& b) { return b.emitBinary(13, kTypeInt32, kTypeDouble, f, 1); },
       12, nullptr},
      {"Binary(15, int16, int16)", [&](ByteCodeManager& b) { return b.emitBinary(15, kTypeInt16, kTypeInt16, f, 1); }, 12,
       nullptr},
      {"Binary(0, int32, int32)", [&](ByteCodeManager& b) { return b.emitBinary(0, kTypeInt32, kTypeInt32, f, 1); }, 12,
       nullptr},
      {"Binary(21, int32, int32)", [&](ByteCodeManager& b) { return b.emitBinary(21, kTypeInt32, kTypeInt32, f, 1); }, 12,
       nullptr},

      {"Unary(21, int32)", [&](ByteCodeManager& b) { return b.emitUnary(21, kTypeInt32, f, 1); }, 0, "PlusInt32"},
      {"Unary(22, uint64)", [&](ByteCodeManager& b) { return b.emitUnary(22, kTypeUInt64, f, 1); }, 0, "NegateUInt64"},
      {"Unary(23, double)", [&](ByteCodeManager& b) { return b.emitUnary(23, kTypeDouble, f, 1); }, 0, "NotDouble"},
      {"Unary(24, int64)", [&](ByteCodeManager& b) { return b.emitUnary(24, kTypeInt64, f, 1); }, 0, "ComplementInt64"},
      {"Unary(24, double)", [&](ByteCodeManager& b) { return b.emitUnary(24, kTypeDouble, f, 1); }, 13, nullptr},
      {"Unary(22, int16)", [&](ByteCodeManager& b) { return b.emitUnary(22, kTypeInt16, f, 1); }, 13, nullptr},
      {"Unary(20, int32)", [&](ByteCodeManager& b) { return b.emitUnary(20, kTypeInt32, f, 1); }, 13, nullptr},

      {"ComparePointers(6)", [&](ByteCodeManager& b) { return b.emitComparePointers(6, f, 1); }, 0, "ComparePointers =="},
      {"ComparePointers(8)", [&](ByteCodeManager& b) { return b.emitComparePointers(8, f, 1); }, 0, "ComparePointers !="},
      {"ComparePointers(9)", [&](ByteCodeManager& b) { return b.emitComparePointers(9, f, 1); }, 12, nullptr},
      {"Cast(int16, uint32)", [&](ByteCodeManager& b) { return b.emitCast(kTypeInt16, kTypeUInt32, f, 1); }, 0,
       "Cast int16->uint32"},
      {"Cast(size_t, char)", [&](ByteCodeManager& b) { return b.emitCast(kTypeSizeT, kTypeChar, f, 1); }, 0,
       "Cast uint32->int8"},
      {"Cast(void, 17)", [&](ByteCodeManager& b) { return b.emitCast(kTypeVoid, kFirstPlugInType, f, 1); }, 0,
       "Cast 0->0"},

      {"Jump(32)", [&](ByteCodeManager& b) { return b.emitJump(32, f, 1); }, 0, "Jump +32 ->32"},
      {"JumpIfFalse(0)", [&](ByteCodeManager& b) { return b.emitJumpIfFalse(0, f, 1); }, 0, "JumpIfFalse +0 ->0"},
      {"JumpIfTrue(-16)", [&](ByteCodeManager& b) { return b.emitJumpIfTrue(-16, f, 1); }, 0, "JumpIfTrue -16 ->-16"},

      {"PushRef(x)", [&](ByteCodeManager& b) { return b.emitPushRef("x", true, f, 1); }, 0, "PushRef #0 x"},
      {"PushRef(DevCount)", [&](ByteCodeManager& b) { return b.emitPushRef("DevCount", true, f, 1); }, 0,
       "PushRef #0 DevCount"},
      {"PushRef(X) exact", [&](ByteCodeManager& b) { return b.emitPushRef("X", true, f, 1); }, 4, nullptr},
      {"PushRef(X)", [&](ByteCodeManager& b) { return b.emitPushRef("X", false, f, 1); }, 0, "PushRef #0 x"},
      {"PushRef(none)", [&](ByteCodeManager& b) { return b.emitPushRef("none", false, f, 1); }, 4, nullptr},
      {"LoadValue(int16)", [&](ByteCodeManager& b) { return b.emitLoadValue(kTypeInt16, f, 1); }, 0, "LoadValue int16"},
      {"LoadValueKeepRef(char)", [&](ByteCodeManager& b) { return b.emitLoadValueKeepRef(kTypeChar, f, 1); }, 0,
       "LoadValueKeepRef int8"},

      {"Store(1, uint16, 0)", [&](ByteCodeManager& b) { return b.emitStore(1, kTypeUInt16, kKindScalar, f, 1); }, 0,
       "StoreUInt16 +="},
      {"Store(0, bool, 0)", [&](ByteCodeManager& b) { return b.emitStore(0, kTypeBool, kKindScalar, f, 1); }, 0,
       "StoreBool ="},
      {"Store(9, size_t, 0)", [&](ByteCodeManager& b) { return b.emitStore(9, kTypeSizeT, kKindScalar, f, 1); }, 0,
       "StoreUInt32 >>="},
      {"Store(10, double, 0)", [&](ByteCodeManager& b) { return b.emitStore(10, kTypeDouble, kKindScalar, f, 1); }, 0,
       "StoreDouble op=10"},  // the virtual machine refuses it
      {"Store(0, int32, 1)", [&](ByteCodeManager& b) { return b.emitStore(0, kTypeInt32, kKindPointer, f, 1); }, 0,
       "StorePointer ="},
      {"Store(1, int32, 2)", [&](ByteCodeManager& b) { return b.emitStore(1, kTypeInt32, kKindPointerArray, f, 1); }, 0,
       "StorePointer +="},
      {"Store(2, int32, 3)", [&](ByteCodeManager& b) { return b.emitStore(2, kTypeInt32, kKindPointerPointer, f, 1); }, 0,
       "StorePointer -="},
      {"Store(0, struct, 5)", [&](ByteCodeManager& b) { return b.emitStore(0, kTypeStruct, kKindStruct, f, 1); }, 0,
       "StorePointer ="},
      {"Store(0, int32, 4)", [&](ByteCodeManager& b) { return b.emitStore(0, kTypeInt32, kKindBuffer, f, 1); }, 11,
       nullptr},
      {"Store(0, void, 0)", [&](ByteCodeManager& b) { return b.emitStore(0, kTypeVoid, kKindScalar, f, 1); }, 11, nullptr},
      {"Store(0, 17, 0)", [&](ByteCodeManager& b) { return b.emitStore(0, kFirstPlugInType, kKindScalar, f, 1); }, 11,
       nullptr},
      {"Store(0, int32, 7)", [&](ByteCodeManager& b) { return b.emitStore(0, kTypeInt32, kKindVariadic, f, 1); }, 11,
       nullptr},

      {"Index(2)", [&](ByteCodeManager& b) { return b.emitIndex(2, f, 1); }, 0, "Index 2"},
      {"TempVar(double)", [&](ByteCodeManager& b) { return b.emitTempVar(kTypeDouble, f, 1); }, 0, "TempVar double"},
      {"TempVar(void)", [&](ByteCodeManager& b) { return b.emitTempVar(kTypeVoid, f, 1); }, 0, "TempVar 0"},
      {"PopValue(size_t)", [&](ByteCodeManager& b) { return b.emitPopValue(kTypeSizeT, f, 1); }, 0, "PopValue size_t"},
      {"PopValue(99)", [&](ByteCodeManager& b) { return b.emitPopValue(99, f, 1); }, 0, "PopValue 99"},
      {"IncDec(1)", [&](ByteCodeManager& b) { return b.emitIncDec(1, f, 1); }, 0, "IncDec increment"},
      {"IncDec(2)", [&](ByteCodeManager& b) { return b.emitIncDec(2, f, 1); }, 0, "IncDec decrement"},
      {"StepPointer(1)", [&](ByteCodeManager& b) { return b.emitStepPointer(1, f, 1); }, 0, "StepPointer next"},
      {"StepPointer(2)", [&](ByteCodeManager& b) { return b.emitStepPointer(2, f, 1); }, 0, "StepPointer previous"},
      {"Return", [&](ByteCodeManager& b) { return b.emitReturn(f, 1); }, 0, "Return"},
      {"Breakpoint", [&](ByteCodeManager& b) { return b.emitBreakpoint(f, 1); }, 0, "Breakpoint"},
      {"Discard", [&](ByteCodeManager& b) { return b.emitDiscard(f, 1); }, 0, "Discard"},
      {"Deref", [&](ByteCodeManager& b) { return b.emitDeref(f, 1); }, 0, "Deref"},
      {"FreeTemps", [&](ByteCodeManager& b) { return b.emitFreeTemps(f, 1); }, 0, "FreeTemps"},
      {"DupRef", [&](ByteCodeManager& b) { return b.emitDupRef(f, 1); }, 0, "DupRef"},
      {"DropRef", [&](ByteCodeManager& b) { return b.emitDropRef(f, 1); }, 0, "DropRef"},
      {"AddressOf", [&](ByteCodeManager& b) { return b.emitAddressOf(f, 1); }, 0, "AddressOf"},

      {"CallPlugIn",
       [&](ByteCodeManager& b) { return b.emitCallPlugIn({5, 2, 1, 3}, plugIn, true, f, 1); }, 0,
       "CallPlugIn id=5 params=2 args=1 cells=3 return=1 plugin=#0"},
      {"CallPlugIn(null)", [&](ByteCodeManager& b) { return b.emitCallPlugIn({5, 2, 1, 3}, nullptr, false, f, 1); }, 14,
       nullptr},
      {"CallScript", [&](ByteCodeManager& b) { return b.emitCallScript(*handler, false, f, 1); }, 0,
       "CallScript function=#0 OnError keep=0"},
      {"PushHandler", [&](ByteCodeManager& b) { return b.emitPushHandler("EHscsi", "OnError", true, f, 1); }, 0,
       "PushHandler \"EHscsi\" function=#0 OnError"},
      {"PushHandler(unknown function)",
       [&](ByteCodeManager& b) { return b.emitPushHandler("EHscsi", "onerror", false, f, 1); }, 3, nullptr},
      {"PopHandler", [&](ByteCodeManager& b) { return b.emitPopHandler("EHscsi", f, 1); }, 0, "PopHandler \"EHscsi\""},
      {"UseAtRunTime", [&](ByteCodeManager& b) { return b.emitUseAtRunTime("spti", f, 1); }, 0,
       "UseAtRunTime list=0 #0 \"spti\""},
  };
  // A new manager for each row keeps the rows independent. The expected text can name index #0 and
  // the checks can ask for file id 1 because nothing was emitted before.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    ByteCodeManager fresh;
    fresh.setPlugInLookup(&plugIns);
    ParamDeclaration x;
    x.name = "x";
    x.type = kTypeInt32;
    ASSERT_EQ(fresh.declareVariable(x, true), 0);
    // Held by a shared_ptr, as emitCallScript refuses a record without shared ownership. Code and
    // symbols are left out, since the rows only need the name and the record itself.
    auto onError = std::make_shared<FunctionRecord>();
    onError->head.name = "OnError";
    fresh.permanentFunctions().push_back(onError);
    // The CallScript row reads the member handler at the moment it runs, so the member has to
    // point at the record that fresh owns during the call. The old value is put back straight
    // afterwards.
    std::shared_ptr<FunctionRecord> saved = handler;
    handler = onError;

    const int result = row.emit(fresh);
    handler = saved;
    EXPECT_EQ(result, row.result);
    const auto bytes = fresh.topLevel().code->bytes();
    // A null text marks a row that must be refused. A refused call may leave no bytes behind, so
    // that the buffer still holds whole instructions after an error.
    if (row.text == nullptr) {
      EXPECT_EQ(bytes.size(), 0u);
      EXPECT_TRUE(fresh.sourceFiles().empty());  // a refused instruction names no file
      continue;
    }
    const DisassembledInstruction ins = Disassembler(&fresh).decode(bytes, 0);
    EXPECT_EQ(ins.text, row.text);
    EXPECT_EQ(ins.fileId, 1u);
    EXPECT_EQ(ins.line, 1);
    // The emitter wrote exactly one instruction of its opcode's size.
    EXPECT_EQ(bytes.size(), opcodeSize(ins.opcode));
    // The decoder's size must agree as well, or a walk over several instructions would lose its
    // place after this one.
    EXPECT_EQ(ins.size, bytes.size());
  }
}

TEST_F(Emitters, InstructionBytesAreLittleEndianFields) {
  ASSERT_EQ(bcm.emitPushConstant(300, kTypeUInt8, kCmd, 7), 0);
  // The four numbers are id, declared, given and cells. The id 0x0102 is stored as 02 01, and line
  // -1 as four 0xFF bytes.
  ASSERT_EQ(bcm.emitCallPlugIn({0x0102, 3, 2, 4}, plugIn, true, kCmd, -1), 0);
  // The second file name moves the file field from 1 to 2. The line number has four different
  // bytes, so a wrong byte order would show.
  ASSERT_EQ(bcm.emitCast(kTypeInt16, kTypeDouble, "s.qx", 0x01020304), 0);
  const Bytes expected = {
      // PushInt8: opcode 9, file 1, line 7, the byte 0x2C and three bytes padding
      9, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0x2C, 0, 0, 0,
      // CallPlugIn: opcode 2, file 1, line -1, id, declared, given, cells, must-return,
      // padding, plug-in table index 0
      2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0,
      1, 0, 0, 0, 0, 0, 0, 0,
      // Cast: opcode 126, file 2, line 0x01020304, classes 4 and 10
      126, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1, 4, 0, 0, 0, 10, 0, 0, 0,
  };
  // The three instructions take 16 + 36 + 20 = 72 bytes. Comparing the whole buffer also requires
  // the padding bytes to be zero.
  EXPECT_EQ(Bytes(code().begin(), code().end()), expected);
}

TEST_F(Emitters, HandlerNamesAreCutTo63Characters) {
  // 70 characters do not fit the 64-byte name field, which keeps 63 of them and a closing NUL.
  const std::string longName(70, 'h');
  ASSERT_EQ(bcm.emitPushHandler(longName, "OnError", true, kCmd, 0), 0);
  EXPECT_EQ(plugIns.checkedName, longName);  // the check sees the whole name
  EXPECT_EQ(plugIns.checkedFunction, handler.get());
  EXPECT_TRUE(plugIns.checkedExact);
  ASSERT_EQ(bcm.emitPopHandler(longName, kCmd, 0), 0);
  const auto bytes = code();
  // PushHandler is 12 bytes of header, 64 of name and 4 of function index. PopHandler has no index
  // and ends at 76.
  ASSERT_EQ(bytes.size(), 80u + 76u);
  // Offsets 12 to 74 hold the 63 characters that are kept, and 75 holds the NUL. The index follows
  // directly at 76, so a longer copy would overwrite it.
  for (std::size_t i = 12; i < 75; ++i) EXPECT_EQ(bytes[i], 'h') << i;
  EXPECT_EQ(bytes[75], 0);
  EXPECT_EQ(readField<std::uint32_t>(bytes, 76), 0u);  // function table index
  for (std::size_t i = 80 + 12; i < 80 + 75; ++i) EXPECT_EQ(bytes[i], 'h') << i;
  EXPECT_EQ(bytes[80 + 75], 0);
  EXPECT_EQ(textAt(80), "PopHandler \"" + std::string(63, 'h') + "\"");

  // A short name is NUL-padded through the whole field.
  bcm.topLevel().code->reset();
  ASSERT_EQ(bcm.emitPopHandler("EHx", kCmd, 0), 0);
  // The three characters fill offsets 12 to 14. Everything up to 75 must be zero, so that equal
  // source gives equal bytes.
  for (std::size_t i = 15; i < 76; ++i) EXPECT_EQ(code()[i], 0) << i;
}

TEST_F(Emitters, HandlerPrototypeVerdictIsMapped) {
  // The emitter translates the verdict of the plug-in side instead of passing it through: 14
  // becomes the mismatch code, while 13 ends in the general CM_UNEXPECTED.
  plugIns.handlerResult = 14;
  EXPECT_EQ(bcm.emitPushHandler("EHscsi", "OnError", false, kCmd, 0), CM_HANDLER_PROTOTYPE_MISMATCH);
  EXPECT_FALSE(plugIns.checkedExact);
  plugIns.handlerResult = 13;  // unknown error-handler name
  EXPECT_EQ(bcm.emitPushHandler("EHnone", "OnError", false, kCmd, 0), CM_UNEXPECTED);
  EXPECT_EQ(bcm.codeSize(), 0u);
  // Run-time functions are script functions too.
  auto rt = std::make_shared<FunctionRecord>();
  rt->head.name = "Late";
  rt->head.runtimeFlag = 1;
  // Late is in this list only, so the emitter has to search the run-time functions as well as the
  // permanent ones to find it.
  bcm.runtimeFunctions().push_back(rt);
  plugIns.handlerResult = 0;
  EXPECT_EQ(bcm.emitPushHandler("EHscsi", "Late", false, kCmd, 0), 0);
  // Slot #0 shows that the two refused handlers took no place in the function table; otherwise
  // OnError would stand there.
  EXPECT_EQ(textAt(0), "PushHandler \"EHscsi\" function=#0 Late");
  // Without plug-ins there is nothing to check the handler against.
  bcm.setPlugInLookup(nullptr);
  EXPECT_EQ(bcm.emitPushHandler("EHscsi", "OnError", false, kCmd, 0), CM_UNEXPECTED);
}

TEST_F(Emitters, RunTimeUseNamesAreSharedAndUsedAtOnce) {
  ASSERT_EQ(bcm.emitUseAtRunTime("spti", kCmd, 0), 0);
  ASSERT_EQ(bcm.emitUseAtRunTime("anat", kCmd, 0), 0);
  ASSERT_EQ(bcm.emitUseAtRunTime("spti", kCmd, 0), 0);
  // Three calls give three uses in order, but the name list stays at two entries, and the third
  // instruction points back to index 0.
  EXPECT_EQ(plugIns.used, (std::vector<std::string>{"spti", "anat", "spti"}));
  EXPECT_EQ(bcm.runtimeUseNames(), (std::vector<std::string>{"spti", "anat"}));
  // UseAtRunTime takes 20 bytes, so the second instruction starts at 20 and the third at 40.
  EXPECT_EQ(textAt(20), "UseAtRunTime list=0 #1 \"anat\"");
  EXPECT_EQ(textAt(40), "UseAtRunTime list=0 #0 \"spti\"");
  // The first argument selects the list and the second the index within it. A number outside
  // either range gives null.
  ASSERT_NE(bcm.useNameAt(0, 1), nullptr);
  EXPECT_EQ(*bcm.useNameAt(0, 1), "anat");
  EXPECT_EQ(bcm.useNameAt(0, 2), nullptr);
  EXPECT_EQ(bcm.useNameAt(1, 0), nullptr);

  // A failed use must leave no trace: the code stays at 3 * 20 = 60 bytes, and the refused name is
  // not added to the list.
  plugIns.useResult = 2;  // no plug-in of that name
  EXPECT_EQ(bcm.emitUseAtRunTime("SPTI", kCmd, 0), CM_NO_SUCH_PLUGIN);
  EXPECT_EQ(bcm.codeSize(), 60u);
  EXPECT_EQ(bcm.runtimeUseNames().size(), 2u);
  bcm.setPlugInLookup(nullptr);
  EXPECT_EQ(bcm.emitUseAtRunTime("spti", kCmd, 0), CM_NO_SUCH_PLUGIN);
}

TEST_F(Emitters, EveryOpcodeComesFromSomeEmitterAtItsTableSize) {
  // Drive every emitter over every operand choice and collect what it writes.
  std::set<std::uint32_t> seen;
  // Walks what one emitter call wrote, header by header, and notes the opcodes. A non-zero result
  // is skipped, which lets the loops below pass operands that an emitter refuses.
  auto collect = [&](int result) {
    if (result != 0) return;
    const auto bytes = code();
    std::uint32_t offset = 0;
    while (offset < bytes.size()) {
      const auto header = readInstructionHeader(bytes, offset);
      // ASSERT inside a lambda leaves only the lambda, so after a failure the test goes on with
      // the next emitter.
      ASSERT_TRUE(header);
      const std::uint32_t size = checkedInstructionSize(bytes, offset);
      // Size 0 stands for invalid or truncated code. The walk has to stop here, because adding 0
      // to offset would repeat the same position forever.
      ASSERT_NE(size, 0u) << "opcode " << header->opcode;
      seen.insert(header->opcode);
      offset += size;
    }
    EXPECT_EQ(offset, bytes.size());
    // Emptying the buffer lets the next call start at offset 0 again. The operand and file tables
    // stay filled, which does not matter for opcodes and sizes.
    bcm.topLevel().code->reset();
  };
  const std::string& f = kCmd;
  for (std::uint32_t cls = 0; cls <= 11; ++cls) {
    // Binary operators run from 1 to 20, so 0 and 21 are tried as refused neighbours. The left
    // type can stay int32, since the second type alone picks the opcode.
    for (std::uint32_t index = 0; index <= 21; ++index) collect(bcm.emitBinary(index, kTypeInt32, cls, f, 0));
    for (std::uint32_t op = 20; op <= 25; ++op) collect(bcm.emitUnary(op, cls, f, 0));
    // The kind decides between a typed store and StorePointer, so both it and the type have to
    // vary to reach the whole store group.
    for (VariableKind kind = 0; kind <= 7; ++kind) collect(bcm.emitStore(0, cls, kind, f, 0));
    collect(bcm.emitPushConstant(1, cls, f, 0));
    collect(bcm.emitLoadValue(cls, f, 0));
    collect(bcm.emitLoadValueKeepRef(cls, f, 0));
    collect(bcm.emitTempVar(cls, f, 0));
    collect(bcm.emitPopValue(cls, f, 0));
    collect(bcm.emitCast(cls, cls, f, 0));
  }
  collect(bcm.emitComparePointers(6, f, 0));
  // A jump of 0 would go to itself, but the code is only decoded here and not run.
  collect(bcm.emitJump(0, f, 0));
  collect(bcm.emitJumpIfFalse(0, f, 0));
  collect(bcm.emitJumpIfTrue(0, f, 0));
  collect(bcm.emitPushRef("x", true, f, 0));
  collect(bcm.emitIndex(0, f, 0));
  collect(bcm.emitIncDec(1, f, 0));
  collect(bcm.emitStepPointer(1, f, 0));
  collect(bcm.emitReturn(f, 0));
  collect(bcm.emitBreakpoint(f, 0));
  collect(bcm.emitDiscard(f, 0));
  collect(bcm.emitDeref(f, 0));
  collect(bcm.emitFreeTemps(f, 0));
  collect(bcm.emitDupRef(f, 0));
  collect(bcm.emitDropRef(f, 0));
  collect(bcm.emitAddressOf(f, 0));
  collect(bcm.emitCallPlugIn({}, plugIn, false, f, 0));
  collect(bcm.emitCallScript(*handler, true, f, 0));
  collect(bcm.emitPushHandler("EH", "OnError", true, f, 0));
  collect(bcm.emitPopHandler("EH", f, 0));
  collect(bcm.emitUseAtRunTime("spti", f, 0));
  // emitEnd writes to the top level. code() sees the result because this test makes no other
  // function current.
  collect(bcm.emitEnd());

  std::set<std::uint32_t> expected;
  // 130 and 131 have sizes in the opcode table, but none of the emitters called here writes them.
  // Comparing whole sets also catches an opcode that should not appear, such as 0.
  for (std::uint32_t op = 1; op <= 158; ++op)
    if (op != 130 && op != 131) expected.insert(op);
  EXPECT_EQ(seen, expected);
}

TEST_F(Emitters, SourceFileIdsFollowFirstUseAndSurviveRuns) {
  ASSERT_EQ(bcm.emitPushConstant(1, kTypeInt32, "Command Line", 0), 0);
  // emitEnd brings its own file name, Code Manager, and line -1. The name takes the next id like
  // any other, which is why the script below gets 3 and not 2.
  ASSERT_EQ(bcm.emitEnd(), 0);
  ASSERT_EQ(bcm.emitPushConstant(1, kTypeInt32, "/work/s.qx", 4), 0);
  ASSERT_EQ(bcm.emitPushConstant(1, kTypeInt32, "Command Line", 0), 0);
  const std::vector<std::string> expected = {
      "000000 [Command Line:0] PushInt32 0x00000001",
      "000016 [Code Manager:-1] End",
      "000028 [/work/s.qx:4] PushInt32 0x00000001",
      "000044 [Command Line:0] PushInt32 0x00000001",
  };
  EXPECT_EQ(Disassembler(&bcm).lines(code()), expected);
  // Without a manager the disassembler has no names to look up, so the line further down shows the
  // bare file id: [3:4] in place of [/work/s.qx:4].
  const auto ins = Disassembler().disassemble(code());
  ASSERT_EQ(ins.size(), 4u);
  EXPECT_EQ(ins[0].fileId, 1u);
  EXPECT_EQ(ins[1].fileId, 2u);
  EXPECT_EQ(ins[2].fileId, 3u);
  EXPECT_EQ(ins[3].fileId, 1u);
  EXPECT_EQ(Disassembler().formatLine(ins[2]), "000028 [3:4] PushInt32 0x00000001");

  // Dropping the pending code keeps the ids; clearing the references starts again.
  bcm.topLevel().code->reset();
  ASSERT_EQ(bcm.emitPushConstant(1, kTypeInt32, "/work/s.qx", 1), 0);
  EXPECT_EQ(Disassembler().decode(code(), 0).fileId, 3u);
  // The code goes before the tables, because the file ids and indexes inside it refer to what is
  // cleared next.
  bcm.topLevel().code->reset();
  bcm.clearCompiledReferences();
  ASSERT_EQ(bcm.emitPushConstant(1, kTypeInt32, "/work/s.qx", 1), 0);
  EXPECT_EQ(Disassembler().decode(code(), 0).fileId, 1u);
}

TEST_F(Emitters, EndGoesToTheTopLevelWhateverIsCurrent) {
  auto f = addFunction("f");
  // The manager is given a bare pointer, so f has to stay alive while it is current. Passing null
  // makes the top level current again.
  bcm.setCurrentFunction(f.get());
  ASSERT_EQ(bcm.emitReturn(kCmd, 3), 0);
  EXPECT_EQ(bcm.codeSize(), 12u);
  ASSERT_EQ(bcm.emitEnd(), 0);
  // Return and End are both header-only, so each buffer holds 12 bytes. The sizes alone cannot
  // tell which instruction went where, and the text is checked as well.
  EXPECT_EQ(f->code->size(), 12u);
  EXPECT_EQ(bcm.topLevel().code->size(), 12u);
  EXPECT_EQ(Disassembler().decode(bcm.topLevel().code->bytes(), 0).text, "End");
  bcm.setCurrentFunction(nullptr);
  EXPECT_EQ(bcm.codeSize(), 12u);
}

TEST_F(Emitters, ForwardJumpsArePatchedInPlace) {
  // if (c) { x; } else { y; }: JumpIfFalse to the else part, Jump past it.
  ASSERT_EQ(bcm.emitPushConstant(1, kTypeInt32, kCmd, 1), 0);
  // Offset 16, right behind the PushInt32. The position has to be noted before the jump is
  // emitted, because a patch needs the first byte of the jump.
  const std::uint32_t condition = bcm.codeSize();
  // The distance 0 holds the place until the start of the else part is known.
  ASSERT_EQ(bcm.emitJumpIfFalse(0, kCmd, 2), 0);
  ASSERT_EQ(bcm.emitPushRef("x", true, kCmd, 3), 0);
  ASSERT_EQ(bcm.emitDropRef(kCmd, 3), 0);
  const std::uint32_t skip = bcm.codeSize();
  ASSERT_EQ(bcm.emitJump(0, kCmd, 4), 0);
  const std::uint32_t elsePart = bcm.codeSize();
  // The distance counts from the first byte of the jump and not from its end: 76 - 16 = 60.
  ASSERT_EQ(bcm.patchJumpIfFalse(condition, static_cast<std::int32_t>(elsePart - condition)), 0);
  ASSERT_EQ(bcm.emitPushRef("x", true, kCmd, 5), 0);
  ASSERT_EQ(bcm.emitDropRef(kCmd, 5), 0);
  const std::uint32_t end = bcm.codeSize();
  // 104 - 60 = 44. The target is where the next instruction will begin, so nothing has to stand
  // there yet.
  ASSERT_EQ(bcm.patchJump(skip, static_cast<std::int32_t>(end - skip)), 0);
  // A backward jump to the start.
  ASSERT_EQ(bcm.emitJump(-static_cast<std::int32_t>(bcm.codeSize()), kCmd, 6), 0);

  // The backward distance is the code size before that jump was added, 104, so it lands on 0.
  // codeSize() is unsigned, hence the cast to a signed type before the minus sign.
  const std::vector<std::string> expected = {
      "000000 [Command Line:1] PushInt32 0x00000001",
      "000016 [Command Line:2] JumpIfFalse +60 ->76",
      "000032 [Command Line:3] PushRef #0 x",
      "000048 [Command Line:3] DropRef",
      "000060 [Command Line:4] Jump +44 ->104",
      "000076 [Command Line:5] PushRef #0 x",
      "000092 [Command Line:5] DropRef",
      "000104 [Command Line:6] Jump -104 ->0",
  };
  EXPECT_EQ(Disassembler(&bcm).lines(code()), expected);

  // A patch turns any jump into the patch's opcode and keeps file and line.
  ASSERT_EQ(bcm.patchJump(condition, 8), 0);
  // The patch is accepted although 24 lies inside the jump's own 16 bytes. The target is not
  // checked, so it is up to the caller to pass the start of an instruction.
  EXPECT_EQ(Disassembler(&bcm).lines(code())[1], "000016 [Command Line:2] Jump +8 ->24");
  // Positions that hold no jump are refused and leave the code alone.
  const Bytes before(code().begin(), code().end());
  EXPECT_EQ(bcm.patchJump(32, 4), CM_UNEXPECTED);       // a PushRef
  // At offset 20 stands the file id of the jump at 16. Read as an opcode it is 1, which is no
  // jump.
  EXPECT_EQ(bcm.patchJumpIfFalse(20, 4), CM_UNEXPECTED);  // inside an instruction
  EXPECT_EQ(bcm.patchJump(bcm.codeSize(), 4), CM_UNEXPECTED);
  // Adding the 16 bytes of a jump to this position wraps to 0 in 32 bits, so the range check must
  // not depend on that sum.
  EXPECT_EQ(bcm.patchJump(0xFFFFFFF0u, 4), CM_UNEXPECTED);
  EXPECT_EQ(Bytes(code().begin(), code().end()), before);
}

TEST_F(Emitters, OperandTablesResolveAndForgetDestroyedFunctions) {
  auto f = addFunction("f");
  ASSERT_EQ(bcm.emitCallScript(*f, true, kCmd, 0), 0);
  ASSERT_EQ(bcm.emitCallScript(*handler, true, kCmd, 0), 0);
  ASSERT_EQ(bcm.emitCallScript(*f, false, kCmd, 0), 0);
  // Slots are given out in order of first use: f, then OnError, and the third call finds the slot
  // of f again. The keep operand belongs to the instruction and not to the slot.
  EXPECT_EQ(textAt(0), "CallScript function=#0 f keep=1");
  EXPECT_EQ(textAt(24), "CallScript function=#1 OnError keep=1");
  EXPECT_EQ(textAt(48), "CallScript function=#0 f keep=0");
  EXPECT_EQ(bcm.functionAt(0).get(), f.get());
  EXPECT_EQ(bcm.functionAt(2), nullptr);

  // The function table holds no ownership: a destroyed record resolves to nothing.
  bcm.permanentFunctions().erase(bcm.permanentFunctions().begin() + 1);
  // OnError is entry 0 of the list, so the erase above removed f, and this reset drops its last
  // owner.
  f.reset();
  EXPECT_EQ(bcm.functionAt(0), nullptr);
  // The old instruction still decodes, only without a name. Users of functionAt() have to expect
  // null for an index that was once valid.
  EXPECT_EQ(textAt(0), "CallScript function=#0 keep=1");
  auto g = addFunction("g");
  ASSERT_EQ(bcm.emitCallScript(*g, true, kCmd, 0), 0);
  // g gets the new slot 2 although slot 0 is dead. Reusing the slot would make old calls to f
  // reach g.
  EXPECT_EQ(textAt(72), "CallScript function=#2 g keep=1");

  // A record not held by the code manager's shared ownership is refused.
  FunctionRecord loose;
  // loose lives on the stack without a shared_ptr, so the table would have no way to notice its
  // end.
  EXPECT_EQ(bcm.emitCallScript(loose, true, kCmd, 0), CM_UNEXPECTED);

  // Entries and plug-ins get one slot each, however often they are named.
  ASSERT_EQ(bcm.emitPushRef("DevCount", true, kCmd, 0), 0);
  ASSERT_EQ(bcm.emitPushRef("x", true, kCmd, 0), 0);
  ASSERT_EQ(bcm.emitPushRef("DevCount", true, kCmd, 0), 0);
  // The four accepted calls take 4 * 24 = 96 bytes. A PushRef at exactly 96 also shows that the
  // refused call wrote nothing.
  EXPECT_EQ(textAt(96), "PushRef #0 DevCount");
  EXPECT_EQ(textAt(112), "PushRef #1 x");
  EXPECT_EQ(textAt(128), "PushRef #0 DevCount");
  // The slot refers to the plug-in's own entry and not to a copy, so the addresses must match.
  EXPECT_EQ(bcm.entryAt(0), &plugIns.plugInVariable);
  EXPECT_EQ(bcm.entryAt(2), nullptr);
  // Any second address will do, as the two plug-ins are told apart by pointer here and not called.
  int other = 0;
  ASSERT_EQ(bcm.emitCallPlugIn({1, 0, 0, 0}, plugIn, false, kCmd, 0), 0);
  ASSERT_EQ(bcm.emitCallPlugIn({1, 0, 0, 0}, reinterpret_cast<PlugInBase*>(&other), false, kCmd, 0), 0);
  ASSERT_EQ(bcm.emitCallPlugIn({1, 0, 0, 0}, plugIn, false, kCmd, 0), 0);
  EXPECT_EQ(bcm.plugInAt(0), plugIn);
  EXPECT_EQ(bcm.plugInAt(1), reinterpret_cast<PlugInBase*>(&other));
  EXPECT_EQ(bcm.plugInAt(2), nullptr);
  // The PushRefs end at 144, and each CallPlugIn takes 36 bytes with its table index in the last
  // four, at 32. The third call must hold 0, the slot of the first.
  EXPECT_EQ(readField<std::uint32_t>(code(), 144 + 36 * 2 + 32), 0u);

  bcm.clearCompiledReferences();
  EXPECT_EQ(bcm.entryAt(0), nullptr);
  EXPECT_EQ(bcm.plugInAt(0), nullptr);
  // OnError is still alive, so null here comes from the clearing and not from a destroyed record.
  EXPECT_EQ(bcm.functionAt(1), nullptr);
}

TEST(Disassembler, StopsAtInvalidOrTruncatedCode) {
  Bytes code(12, 0);
  // The low byte of the opcode comes first, so setting it alone gives opcode 159, one past the
  // last known.
  code[0] = 159;
  auto out = Disassembler().disassemble(code);
  ASSERT_EQ(out.size(), 1u);
  // Size 0 marks the entry at which decoding stopped. Without a known size the start of the next
  // instruction cannot be found.
  EXPECT_EQ(out[0].size, 0u);
  EXPECT_EQ(out[0].text, "<invalid opcode 159>");

  // A PushInt64 cut short after its header.
  ByteCodeManager bcm;
  ASSERT_EQ(bcm.emitDiscard(kCmd, 0), 0);
  ASSERT_EQ(bcm.emitPushConstant(5, kTypeInt64, kCmd, 0), 0);
  const auto full = bcm.topLevel().code->bytes();
  // Discard takes 12 bytes and PushInt64 takes 20. Cutting four leaves a whole header but only
  // half of the 8-byte value, so the opcode can still be named.
  const Bytes cut(full.begin(), full.end() - 4);
  out = Disassembler().disassemble(cut);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Discard");
  EXPECT_EQ(out[1].text, "<truncated PushInt64>");
  // Only 8 of the 12 header bytes of the second instruction remain. Its opcode would be readable,
  // but an incomplete header is reported as such and not decoded in part.
  const Bytes stub(full.begin(), full.begin() + 20);
  out = Disassembler().disassemble(stub);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].text, "<truncated header>");
  EXPECT_TRUE(Disassembler().disassemble({}).empty());
}

// ---- result codes -----------------------------------------------------------------

TEST(CodeManagerResults, NamesAndMappings) {
  // The numbering has gaps, for example at 1, 2, 19 and 32. The loop also tries -1 and 41, one
  // step beyond each end, and a number that is not listed must give both an empty name and an
  // empty meaning.
  const std::set<int> listed = {0,  3,  4,  5,  8,  11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23,
                                24, 25, 26, 27, 28, 29, 30, 31, 33, 34, 35, 36, 37, 38, 39, 40};
  for (int code = -1; code <= 41; ++code) {
    EXPECT_EQ(!codeManagerResultName(code).empty(), listed.count(code) == 1) << code;
    EXPECT_EQ(!codeManagerResultMeaning(code).empty(), listed.count(code) == 1) << code;
  }
  EXPECT_EQ(codeManagerResultName(4), "CM_NOT_FOUND");
  EXPECT_EQ(codeManagerResultName(38), "CM_HANDLER_PROTOTYPE_MISMATCH");

  // Pairs of plug-in manager result and code manager result. Several causes may share one result,
  // as 7, 8 and 9 all become 4. Values such as 1 and -1 end in 14, so an unexpected number is not
  // taken for success.
  const std::pair<int, int> plugIn[] = {{0, 0},   {2, 17},  {3, 18},  {4, 18},  {5, 20},  {6, 21},  {7, 4},
                                        {8, 4},   {9, 4},   {11, 14}, {12, 14}, {13, 14}, {14, 38}, {15, 14},
                                        {16, 23}, {17, 24}, {18, 25}, {19, 26}, {20, 14}, {1, 14},  {-1, 14}};
  for (const auto& [from, to] : plugIn) EXPECT_EQ(mapPlugInManagerResult(from), to) << from;
  // 1, 2, 13 and 14 have results of their own. The other failures end in 14, even a number as far
  // off as 99.
  const std::pair<std::uint32_t, int> run[] = {{0, 0},   {1, 15},  {2, 16},  {3, 14}, {5, 14},
                                               {13, 39}, {14, 40}, {15, 14}, {99, 14}};
  for (const auto& [from, to] : run) EXPECT_EQ(mapRunResult(from), to) << from;
}

}  // namespace

// A long function: the capacity still reads as the growth rule gives it, and every
// byte stays where it was appended.
TEST(CodeGeneratorGrowth, ManyAppendsKeepTheRuleAndTheBytes) {
  // 100000 appends of 16 bytes make 1,600,000 bytes, so the buffer crosses many capacity steps,
  // each approached in small moves.
  CodeGenerator generator;
  std::vector<std::uint8_t> chunk(16);
  for (std::uint32_t i = 0; i < 100000; ++i) {
    // The loop counter marks the chunk in its first four bytes, so a chunk that was lost or moved
    // can be recognised later. The other twelve bytes stay zero.
    std::memcpy(chunk.data(), &i, 4);
    ASSERT_EQ(generator.append(chunk), 0);
    const std::uint32_t size = generator.size();
    // After the last append 1600000 / 16384 is 97 in whole numbers, which gives 98 * 16384 =
    // 1605632. The + 1 makes an exact multiple such as 16384 move on to 32768.
    const std::uint32_t expected = size < 1024 ? 1024 : (size / 16384 + 1) * 16384;
    // ASSERT ends the test at the first mismatch instead of repeating the message for thousands of
    // later sizes.
    ASSERT_EQ(generator.capacity(), expected) << "after " << size << " bytes";
  }
  const auto bytes = generator.bytes();
  // Samples 101 chunks, from 0 to 99700. Writing and reading both use memcpy in the byte order of
  // the host, so the comparison does not depend on that order.
  for (std::uint32_t i = 0; i < 100000; i += 997) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + std::size_t{i} * 16, 4);
    ASSERT_EQ(value, i);
  }
}
