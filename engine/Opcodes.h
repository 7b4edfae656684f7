// The byte-code instruction set: one table of every opcode with its name, size,
// stack effect and operand layout. The emitters, the disassembler and the virtual
// machine all take sizes and layouts from this table.
//
// Every instruction is a 12-byte header {opcode u32, source-file id u32, line i32}
// followed by the operands of its opcode; all fields are little-endian. Operands that
// designate compiled-in objects (variable entries, function records, plug-ins) are
// 32-bit indices into tables owned by the code manager.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "instruction fields are stored in host order and must be little-endian");

// Operand layouts after the header (+n is the byte offset within the instruction).
enum class OperandLayout : std::uint8_t {
  None,             // no operands
  CallPlugIn,       // +12 command id, +16 declared parameters, +20 arguments given,
                    // +24 argument cells (u32 each), +28 must-return (u8, 3 padding),
                    // +32 plug-in table index (u32)
  CallScript,       // +12 function table index (u32), +16 keep-result (u8, 3 padding),
                    // +20 u32, always 0
  Int64,            // +12 8-byte value
  Int32,            // +12 4-byte value
  Int16,            // +12 2-byte value, 2 padding
  Int8,             // +12 the byte, 3 padding
  Double,           // +12 IEEE 754 binary64
  LeftType,         // +12 type code of the left operand (u32)
  CompareOperator,  // +12 binary operator index, 6 or 8 (u32)
  Cast,             // +12 class of the source, +16 class of the target (u32 each)
  JumpOffset,       // +12 offset from the start of this instruction (i32)
  Entry,            // +12 entry table index (u32)
  Class,            // +12 class (u32)
  Assignment,       // +12 assignment operator code (u32)
  IndexPosition,    // +12 position of the index in its chain of brackets (u32)
  PopType,          // +12 type code of the value (u32)
  IncDecMode,       // +12 1 increment, 2 decrement (u32)
  StepMode,         // +12 1 next element, 2 previous element (u32)
  HandlerPush,      // +12 error-handler name (64 bytes, NUL within them),
                    // +76 function table index (u32)
  HandlerName,      // +12 error-handler name (64 bytes, NUL within them)
  UseName,          // +12 use-name list (u32, 0: the code manager's own), +16 index (u32)
  Unused,           // +12 four bytes nobody reads
};

inline constexpr std::uint32_t kInstructionHeaderSize = 12;
inline constexpr std::uint32_t kHandlerNameField = 64;

// Operand bytes of each layout.
constexpr std::uint32_t operandBytes(OperandLayout layout) {
  switch (layout) {
    case OperandLayout::None: return 0;
    case OperandLayout::CallPlugIn: return 24;
    case OperandLayout::CallScript: return 12;
    case OperandLayout::Int64: return 8;
    case OperandLayout::Double: return 8;
    case OperandLayout::Cast: return 8;
    case OperandLayout::UseName: return 8;
    case OperandLayout::HandlerPush: return kHandlerNameField + 4;
    case OperandLayout::HandlerName: return kHandlerNameField;
    case OperandLayout::Int32:
    case OperandLayout::Int16:
    case OperandLayout::Int8:
    case OperandLayout::LeftType:
    case OperandLayout::CompareOperator:
    case OperandLayout::JumpOffset:
    case OperandLayout::Entry:
    case OperandLayout::Class:
    case OperandLayout::Assignment:
    case OperandLayout::IndexPosition:
    case OperandLayout::PopType:
    case OperandLayout::IncDecMode:
    case OperandLayout::StepMode:
    case OperandLayout::Unused: return 4;
  }
  return 0;
}

// Stack effect of an instruction whose effect depends on its operands or callee.
inline constexpr std::int8_t kStackVaries = INT8_MIN;

// Value classes of the operator opcodes (the basic type codes).
inline constexpr std::uint32_t kClassInt32 = 6;
inline constexpr std::uint32_t kClassUInt32 = 7;
inline constexpr std::uint32_t kClassInt64 = 8;
inline constexpr std::uint32_t kClassUInt64 = 9;
inline constexpr std::uint32_t kClassDouble = 10;

// The opcode list: X(name, number, size in bytes, net change of the stack in cells
// when the instruction completes normally, operand layout, value class, operator).
// Numbers run 0 to 158 without gaps. The operator opcodes name the class they compute
// in and their operator: binary operator indexes 1 to 20 (1 "||", 2 "&&", 3 "|", 4 "^",
// 5 "&", 6 "==", 7 case comparison, 8 "!=", 9 "<", 10 ">", 11 "<=", 12 ">=", 13 "<<",
// 14 ">>", 15 "+", 16 "-", 17 "*", 18 "/", 19 "%", 20 power) and unary codes 21 to 24
// (21 "+", a no-operation, 22 "-", 23 "!", 24 "~"); every other opcode has 0 in both.
// The blocks for int32, uint32, int64 and uint64 are base + index - 1 for indexes 1 to
// 20, followed by the four unary codes; the double block holds the 14 operators that
// exist for doubles, then plus, negate and not.
// Opcodes 0 to 11.
#define ZKV_OPCODES_HEAD(X) \
  X(Nop,                   0, 12, 0,            None,           0,              0) \
  X(End,                   1, 12, 0,            None,           0,              0) \
  X(CallPlugIn,            2, 36, kStackVaries, CallPlugIn,     0,              0) \
  X(CallScript,            3, 24, kStackVaries, CallScript,     0,              0) \
  X(Return,                4, 12, 0,            None,           0,              0) \
  X(Breakpoint,            5, 12, 0,            None,           0,              0) \
  X(PushInt64,             6, 20, 1,            Int64,          0,              0) \
  X(PushInt32,             7, 16, 1,            Int32,          0,              0) \
  X(PushInt16,             8, 16, 1,            Int16,          0,              0) \
  X(PushInt8,              9, 16, 1,            Int8,           0,              0) \
  X(PushDouble,           10, 20, 1,            Double,         0,              0) \
  X(Discard,              11, 12, -1,           None,           0,              0)

// The operator blocks, opcodes 12 to 124.
#define ZKV_OPCODES_OPERATORS(X) \
  X(LogicalOrInt32,       12, 16, -1,           LeftType,       kClassInt32,    1) \
  X(LogicalAndInt32,      13, 16, -1,           LeftType,       kClassInt32,    2) \
  X(BitOrInt32,           14, 16, -1,           LeftType,       kClassInt32,    3) \
  X(BitXorInt32,          15, 16, -1,           LeftType,       kClassInt32,    4) \
  X(BitAndInt32,          16, 16, -1,           LeftType,       kClassInt32,    5) \
  X(EqualInt32,           17, 16, -1,           LeftType,       kClassInt32,    6) \
  X(CaseEqualInt32,       18, 16, 0,            LeftType,       kClassInt32,    7) \
  X(NotEqualInt32,        19, 16, -1,           LeftType,       kClassInt32,    8) \
  X(LessInt32,            20, 16, -1,           LeftType,       kClassInt32,    9) \
  X(GreaterInt32,         21, 16, -1,           LeftType,       kClassInt32,   10) \
  X(LessEqualInt32,       22, 16, -1,           LeftType,       kClassInt32,   11) \
  X(GreaterEqualInt32,    23, 16, -1,           LeftType,       kClassInt32,   12) \
  X(ShiftLeftInt32,       24, 16, -1,           LeftType,       kClassInt32,   13) \
  X(ShiftRightInt32,      25, 16, -1,           LeftType,       kClassInt32,   14) \
  X(AddInt32,             26, 16, -1,           LeftType,       kClassInt32,   15) \
  X(SubtractInt32,        27, 16, -1,           LeftType,       kClassInt32,   16) \
  X(MultiplyInt32,        28, 16, -1,           LeftType,       kClassInt32,   17) \
  X(DivideInt32,          29, 16, -1,           LeftType,       kClassInt32,   18) \
  X(RemainderInt32,       30, 16, -1,           LeftType,       kClassInt32,   19) \
  X(PowerInt32,           31, 16, -1,           LeftType,       kClassInt32,   20) \
  X(PlusInt32,            32, 12, 0,            None,           kClassInt32,   21) \
  X(NegateInt32,          33, 12, 0,            None,           kClassInt32,   22) \
  X(NotInt32,             34, 12, 0,            None,           kClassInt32,   23) \
  X(ComplementInt32,      35, 12, 0,            None,           kClassInt32,   24) \
  X(LogicalOrUInt32,      36, 16, -1,           LeftType,       kClassUInt32,   1) \
  X(LogicalAndUInt32,     37, 16, -1,           LeftType,       kClassUInt32,   2) \
  X(BitOrUInt32,          38, 16, -1,           LeftType,       kClassUInt32,   3) \
  X(BitXorUInt32,         39, 16, -1,           LeftType,       kClassUInt32,   4) \
  X(BitAndUInt32,         40, 16, -1,           LeftType,       kClassUInt32,   5) \
  X(EqualUInt32,          41, 16, -1,           LeftType,       kClassUInt32,   6) \
  X(CaseEqualUInt32,      42, 16, 0,            LeftType,       kClassUInt32,   7) \
  X(NotEqualUInt32,       43, 16, -1,           LeftType,       kClassUInt32,   8) \
  X(LessUInt32,           44, 16, -1,           LeftType,       kClassUInt32,   9) \
  X(GreaterUInt32,        45, 16, -1,           LeftType,       kClassUInt32,  10) \
  X(LessEqualUInt32,      46, 16, -1,           LeftType,       kClassUInt32,  11) \
  X(GreaterEqualUInt32,   47, 16, -1,           LeftType,       kClassUInt32,  12) \
  X(ShiftLeftUInt32,      48, 16, -1,           LeftType,       kClassUInt32,  13) \
  X(ShiftRightUInt32,     49, 16, -1,           LeftType,       kClassUInt32,  14) \
  X(AddUInt32,            50, 16, -1,           LeftType,       kClassUInt32,  15) \
  X(SubtractUInt32,       51, 16, -1,           LeftType,       kClassUInt32,  16) \
  X(MultiplyUInt32,       52, 16, -1,           LeftType,       kClassUInt32,  17) \
  X(DivideUInt32,         53, 16, -1,           LeftType,       kClassUInt32,  18) \
  X(RemainderUInt32,      54, 16, -1,           LeftType,       kClassUInt32,  19) \
  X(PowerUInt32,          55, 16, -1,           LeftType,       kClassUInt32,  20) \
  X(PlusUInt32,           56, 12, 0,            None,           kClassUInt32,  21) \
  X(NegateUInt32,         57, 12, 0,            None,           kClassUInt32,  22) \
  X(NotUInt32,            58, 12, 0,            None,           kClassUInt32,  23) \
  X(ComplementUInt32,     59, 12, 0,            None,           kClassUInt32,  24) \
  X(LogicalOrInt64,       60, 16, -1,           LeftType,       kClassInt64,    1) \
  X(LogicalAndInt64,      61, 16, -1,           LeftType,       kClassInt64,    2) \
  X(BitOrInt64,           62, 16, -1,           LeftType,       kClassInt64,    3) \
  X(BitXorInt64,          63, 16, -1,           LeftType,       kClassInt64,    4) \
  X(BitAndInt64,          64, 16, -1,           LeftType,       kClassInt64,    5) \
  X(EqualInt64,           65, 16, -1,           LeftType,       kClassInt64,    6) \
  X(CaseEqualInt64,       66, 16, 0,            LeftType,       kClassInt64,    7) \
  X(NotEqualInt64,        67, 16, -1,           LeftType,       kClassInt64,    8) \
  X(LessInt64,            68, 16, -1,           LeftType,       kClassInt64,    9) \
  X(GreaterInt64,         69, 16, -1,           LeftType,       kClassInt64,   10) \
  X(LessEqualInt64,       70, 16, -1,           LeftType,       kClassInt64,   11) \
  X(GreaterEqualInt64,    71, 16, -1,           LeftType,       kClassInt64,   12) \
  X(ShiftLeftInt64,       72, 16, -1,           LeftType,       kClassInt64,   13) \
  X(ShiftRightInt64,      73, 16, -1,           LeftType,       kClassInt64,   14) \
  X(AddInt64,             74, 16, -1,           LeftType,       kClassInt64,   15) \
  X(SubtractInt64,        75, 16, -1,           LeftType,       kClassInt64,   16) \
  X(MultiplyInt64,        76, 16, -1,           LeftType,       kClassInt64,   17) \
  X(DivideInt64,          77, 16, -1,           LeftType,       kClassInt64,   18) \
  X(RemainderInt64,       78, 16, -1,           LeftType,       kClassInt64,   19) \
  X(PowerInt64,           79, 16, -1,           LeftType,       kClassInt64,   20) \
  X(PlusInt64,            80, 12, 0,            None,           kClassInt64,   21) \
  X(NegateInt64,          81, 12, 0,            None,           kClassInt64,   22) \
  X(NotInt64,             82, 12, 0,            None,           kClassInt64,   23) \
  X(ComplementInt64,      83, 12, 0,            None,           kClassInt64,   24) \
  X(LogicalOrUInt64,      84, 16, -1,           LeftType,       kClassUInt64,   1) \
  X(LogicalAndUInt64,     85, 16, -1,           LeftType,       kClassUInt64,   2) \
  X(BitOrUInt64,          86, 16, -1,           LeftType,       kClassUInt64,   3) \
  X(BitXorUInt64,         87, 16, -1,           LeftType,       kClassUInt64,   4) \
  X(BitAndUInt64,         88, 16, -1,           LeftType,       kClassUInt64,   5) \
  X(EqualUInt64,          89, 16, -1,           LeftType,       kClassUInt64,   6) \
  X(CaseEqualUInt64,      90, 16, 0,            LeftType,       kClassUInt64,   7) \
  X(NotEqualUInt64,       91, 16, -1,           LeftType,       kClassUInt64,   8) \
  X(LessUInt64,           92, 16, -1,           LeftType,       kClassUInt64,   9) \
  X(GreaterUInt64,        93, 16, -1,           LeftType,       kClassUInt64,  10) \
  X(LessEqualUInt64,      94, 16, -1,           LeftType,       kClassUInt64,  11) \
  X(GreaterEqualUInt64,   95, 16, -1,           LeftType,       kClassUInt64,  12) \
  X(ShiftLeftUInt64,      96, 16, -1,           LeftType,       kClassUInt64,  13) \
  X(ShiftRightUInt64,     97, 16, -1,           LeftType,       kClassUInt64,  14) \
  X(AddUInt64,            98, 16, -1,           LeftType,       kClassUInt64,  15) \
  X(SubtractUInt64,       99, 16, -1,           LeftType,       kClassUInt64,  16) \
  X(MultiplyUInt64,      100, 16, -1,           LeftType,       kClassUInt64,  17) \
  X(DivideUInt64,        101, 16, -1,           LeftType,       kClassUInt64,  18) \
  X(RemainderUInt64,     102, 16, -1,           LeftType,       kClassUInt64,  19) \
  X(PowerUInt64,         103, 16, -1,           LeftType,       kClassUInt64,  20) \
  X(PlusUInt64,          104, 12, 0,            None,           kClassUInt64,  21) \
  X(NegateUInt64,        105, 12, 0,            None,           kClassUInt64,  22) \
  X(NotUInt64,           106, 12, 0,            None,           kClassUInt64,  23) \
  X(ComplementUInt64,    107, 12, 0,            None,           kClassUInt64,  24) \
  X(LogicalOrDouble,     108, 16, -1,           LeftType,       kClassDouble,   1) \
  X(LogicalAndDouble,    109, 16, -1,           LeftType,       kClassDouble,   2) \
  X(EqualDouble,         110, 16, -1,           LeftType,       kClassDouble,   6) \
  X(CaseEqualDouble,     111, 16, 0,            LeftType,       kClassDouble,   7) \
  X(NotEqualDouble,      112, 16, -1,           LeftType,       kClassDouble,   8) \
  X(LessDouble,          113, 16, -1,           LeftType,       kClassDouble,   9) \
  X(GreaterDouble,       114, 16, -1,           LeftType,       kClassDouble,  10) \
  X(LessEqualDouble,     115, 16, -1,           LeftType,       kClassDouble,  11) \
  X(GreaterEqualDouble,  116, 16, -1,           LeftType,       kClassDouble,  12) \
  X(AddDouble,           117, 16, -1,           LeftType,       kClassDouble,  15) \
  X(SubtractDouble,      118, 16, -1,           LeftType,       kClassDouble,  16) \
  X(MultiplyDouble,      119, 16, -1,           LeftType,       kClassDouble,  17) \
  X(DivideDouble,        120, 16, -1,           LeftType,       kClassDouble,  18) \
  X(PowerDouble,         121, 16, -1,           LeftType,       kClassDouble,  20) \
  X(PlusDouble,          122, 12, 0,            None,           kClassDouble,  21) \
  X(NegateDouble,        123, 12, 0,            None,           kClassDouble,  22) \
  X(NotDouble,           124, 12, 0,            None,           kClassDouble,  23)

// Opcodes 125 to 158.
#define ZKV_OPCODES_TAIL(X) \
  X(ComparePointers,     125, 16, -3,           CompareOperator,0,              0) \
  X(Cast,                126, 20, 0,            Cast,           0,              0) \
  X(Jump,                127, 16, 0,            JumpOffset,     0,              0) \
  X(JumpIfFalse,         128, 16, -1,           JumpOffset,     0,              0) \
  X(JumpIfTrue,          129, 16, -1,           JumpOffset,     0,              0) \
  X(Nop12,               130, 12, 0,            None,           0,              0) \
  X(Nop16,               131, 16, 0,            Unused,         0,              0) \
  X(PushRef,             132, 16, 2,            Entry,          0,              0) \
  X(LoadValue,           133, 16, -1,           Class,          0,              0) \
  X(LoadValueKeepRef,    134, 16, 1,            Class,          0,              0) \
  X(StoreBool,           135, 16, -3,           Assignment,     0,              0) \
  X(StoreInt8,           136, 16, -3,           Assignment,     0,              0) \
  X(StoreUInt8,          137, 16, -3,           Assignment,     0,              0) \
  X(StoreInt16,          138, 16, -3,           Assignment,     0,              0) \
  X(StoreUInt16,         139, 16, -3,           Assignment,     0,              0) \
  X(StoreInt32,          140, 16, -3,           Assignment,     0,              0) \
  X(StoreUInt32,         141, 16, -3,           Assignment,     0,              0) \
  X(StoreInt64,          142, 16, -3,           Assignment,     0,              0) \
  X(StoreUInt64,         143, 16, -3,           Assignment,     0,              0) \
  X(StoreDouble,         144, 16, -3,           Assignment,     0,              0) \
  X(StorePointer,        145, 16, kStackVaries, Assignment,     0,              0) \
  X(Deref,               146, 12, 0,            None,           0,              0) \
  X(Index,               147, 16, -1,           IndexPosition,  0,              0) \
  X(TempVar,             148, 16, 1,            Class,          0,              0) \
  X(FreeTemps,           149, 12, 0,            None,           0,              0) \
  X(DupRef,              150, 12, 2,            None,           0,              0) \
  X(DropRef,             151, 12, -2,           None,           0,              0) \
  X(PopValue,            152, 16, -1,           PopType,        0,              0) \
  X(IncDec,              153, 16, -2,           IncDecMode,     0,              0) \
  X(StepPointer,         154, 16, -2,           StepMode,       0,              0) \
  X(AddressOf,           155, 12, -1,           None,           0,              0) \
  X(PushHandler,         156, 80, 0,            HandlerPush,    0,              0) \
  X(PopHandler,          157, 76, 0,            HandlerName,    0,              0) \
  X(UseAtRunTime,        158, 20, 0,            UseName,        0,              0)

#define ZKV_OPCODES(X) ZKV_OPCODES_HEAD(X) ZKV_OPCODES_OPERATORS(X) ZKV_OPCODES_TAIL(X)

enum class Opcode : std::uint32_t {
#define ZKV_OPCODE_ENUM(name, number, size, stack, layout, valueClass, op) name = number,
  ZKV_OPCODES(ZKV_OPCODE_ENUM)
#undef ZKV_OPCODE_ENUM
};

struct OpcodeInfo {
  std::string_view name;
  std::uint32_t number;
  std::uint32_t size;
  std::int8_t stackEffect;  // kStackVaries when it depends on the instruction
  OperandLayout layout;
  std::uint8_t valueClass;     // operator opcodes: the class they compute in; else 0
  std::uint8_t operatorIndex;  // operator opcodes: 1-20 binary, 21-24 unary; else 0
};

inline constexpr std::array kOpcodeTable = {
#define ZKV_OPCODE_ROW(name, number, size, stack, layout, valueClass, op)                                     \
  OpcodeInfo{#name, number, size, static_cast<std::int8_t>(stack), OperandLayout::layout,                \
             static_cast<std::uint8_t>(valueClass), static_cast<std::uint8_t>(op)},
    ZKV_OPCODES(ZKV_OPCODE_ROW)
#undef ZKV_OPCODE_ROW
};

inline constexpr std::uint32_t kOpcodeCount = kOpcodeTable.size();  // 0 to 158
inline constexpr std::uint32_t kLastOpcode = kOpcodeCount - 1;
inline constexpr std::uint32_t kMaxInstructionSize = 80;

namespace opcode_detail {
constexpr bool tableIsConsistent() {
  for (std::uint32_t i = 0; i < kOpcodeTable.size(); ++i) {
    const OpcodeInfo& row = kOpcodeTable[i];
    if (row.number != i) return false;
    if (row.size != kInstructionHeaderSize + operandBytes(row.layout)) return false;
    if (row.size > kMaxInstructionSize || row.size % 4 != 0) return false;
  }
  return true;
}
}  // namespace opcode_detail

static_assert(kOpcodeCount == 159);
static_assert(opcode_detail::tableIsConsistent(),
              "every opcode's number is its row and its size is the header plus its operands");

constexpr std::uint32_t toNumber(Opcode op) { return static_cast<std::uint32_t>(op); }

// The table row of an opcode number; null above 158.
constexpr const OpcodeInfo* opcodeInfo(std::uint32_t number) {
  return number < kOpcodeCount ? &kOpcodeTable[number] : nullptr;
}
constexpr const OpcodeInfo& opcodeInfo(Opcode op) { return kOpcodeTable[toNumber(op)]; }

// Instruction size of an opcode number; 0 above 158.
constexpr std::uint32_t opcodeSize(std::uint32_t number) {
  const OpcodeInfo* row = opcodeInfo(number);
  return row != nullptr ? row->size : 0;
}
constexpr std::uint32_t opcodeSize(Opcode op) { return opcodeInfo(op).size; }

// Name of an opcode number; empty above 158.
constexpr std::string_view opcodeName(std::uint32_t number) {
  const OpcodeInfo* row = opcodeInfo(number);
  return row != nullptr ? row->name : std::string_view{};
}

// The operator opcode of a class (6 to 10) and an operator (1-24); 0 when the class
// has no such operator. Derived from the table.
namespace opcode_detail {
struct OperatorOpcodes {
  std::array<std::array<std::uint8_t, 25>, 11> byClass{};
};
constexpr OperatorOpcodes operatorOpcodes() {
  OperatorOpcodes table;
  for (const OpcodeInfo& row : kOpcodeTable)
    if (row.operatorIndex != 0) table.byClass[row.valueClass][row.operatorIndex] = static_cast<std::uint8_t>(row.number);
  return table;
}
inline constexpr OperatorOpcodes kOperatorOpcodes = operatorOpcodes();
}  // namespace opcode_detail

constexpr std::uint32_t operatorOpcode(std::uint32_t valueClass, std::uint32_t operatorIndex) {
  if (valueClass > 10 || operatorIndex > 24) return 0;
  return opcode_detail::kOperatorOpcodes.byClass[valueClass][operatorIndex];
}
// Whether the opcode is a binary operator (it carries the left operand's type).
constexpr bool isBinaryOperator(std::uint32_t number) {
  const OpcodeInfo* row = opcodeInfo(number);
  return row != nullptr && row->operatorIndex >= 1 && row->operatorIndex <= 20;
}

static_assert(operatorOpcode(kClassInt32, 15) == 26 && operatorOpcode(kClassDouble, 15) == 117 &&
              operatorOpcode(kClassDouble, 19) == 0 && operatorOpcode(kClassInt32, 21) == 32 &&
              operatorOpcode(kClassDouble, 24) == 0 && operatorOpcode(kClassUInt64, 24) == 107);

// Opcodes of the operator blocks.
inline constexpr std::uint32_t kBinaryBaseInt32 = 12;
inline constexpr std::uint32_t kBinaryBaseUInt32 = 36;
inline constexpr std::uint32_t kBinaryBaseInt64 = 60;
inline constexpr std::uint32_t kBinaryBaseUInt64 = 84;
inline constexpr std::uint32_t kUnaryBaseDouble = 122;
inline constexpr std::uint32_t kStoreBase = 134;  // + class of the target: 135 bool .. 144 double

// The instruction header.
struct InstructionHeader {
  std::uint32_t opcode = 0;
  std::uint32_t fileId = 0;
  std::int32_t line = 0;
};

// Reads a T at `offset` of `code`; nullopt when it does not lie inside the buffer.
template <typename T>
std::optional<T> readField(std::span<const std::uint8_t> code, std::size_t offset) {
  if (offset > code.size() || code.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, code.data() + offset, sizeof(T));
  return value;
}

// The header of the instruction at `offset`; nullopt when the header does not fit.
inline std::optional<InstructionHeader> readInstructionHeader(std::span<const std::uint8_t> code,
                                                              std::size_t offset) {
  if (offset > code.size() || code.size() - offset < kInstructionHeaderSize) return std::nullopt;
  InstructionHeader header;
  std::memcpy(&header.opcode, code.data() + offset, 4);
  std::memcpy(&header.fileId, code.data() + offset + 4, 4);
  std::memcpy(&header.line, code.data() + offset + 8, 4);
  return header;
}

// The size of the instruction at `offset` when it is a valid opcode whose whole
// instruction lies inside the buffer; 0 otherwise.
inline std::uint32_t checkedInstructionSize(std::span<const std::uint8_t> code, std::size_t offset) {
  const auto header = readInstructionHeader(code, offset);
  if (!header) return 0;
  const std::uint32_t size = opcodeSize(header->opcode);
  if (size == 0 || code.size() - offset < size) return 0;
  return size;
}
