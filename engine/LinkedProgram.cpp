#include "engine/LinkedProgram.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <unordered_set>

#include "engine/ByteCodeManager.h"
#include "engine/Opcodes.h"
#include "engine/ParamDeclaration.h"
#include "engine/VarBuffer.h"
#include "engine/VarValue.h"
#include "engine/VariableEntry.h"

namespace {

template <typename T>
T field(std::span<const std::uint8_t> code, std::size_t offset) {
  T value;
  std::memcpy(&value, code.data() + offset, sizeof(T));
  return value;
}

template <typename T>
bool isExact(const std::type_info& type) {
  return type == typeid(T);
}

bool isJump(std::uint32_t plain) {
  return plain == toNumber(Opcode::Jump) || plain == toNumber(Opcode::JumpIfFalse) ||
         plain == toNumber(Opcode::JumpIfTrue);
}

// An array of one of the basic element types, which reaches its elements by index.
bool isPlainArray(VarVariant* variable) {
  const std::type_info& t = typeid(*variable);
  return isExact<VarBuffer<bool>>(t) || isExact<VarBuffer<char>>(t) || isExact<VarBuffer<unsigned char>>(t) ||
         isExact<VarBuffer<short>>(t) || isExact<VarBuffer<unsigned short>>(t) || isExact<VarBuffer<int>>(t) ||
         isExact<VarBuffer<unsigned int>>(t) || isExact<VarBuffer<std::int64_t>>(t) ||
         isExact<VarBuffer<std::uint64_t>>(t) || isExact<VarBuffer<double>>(t);
}

// Bytes of the value class an operator computes in (6 to 10); 0 otherwise.
std::uint32_t classWidth(std::uint32_t valueClass) {
  return valueClass >= kClassInt32 && valueClass <= kClassDouble ? directWidth(valueClass) : 0;
}

}  // namespace

DirectKind LinkedProgram::directKindOf(VarVariant* variable, std::uint32_t width, bool isDouble, void*& storage) {
  storage = nullptr;
  if (variable == nullptr || width == 0) return DirectKind::None;
  const std::type_info& t = typeid(*variable);
  bool scalar = false;
  DirectKind buffer = DirectKind::None;
  if (isDouble) {
    scalar = isExact<VarValue<double>>(t);
    if (isExact<VarBuffer<double>>(t)) buffer = DirectKind::BufferDouble;
  } else {
    // A uint8 array answers every integer width the same way: the byte, zero-extended.
    if (isExact<VarBuffer<unsigned char>>(t)) return DirectKind::BufferU8;
    switch (width) {
      case 1:
        scalar = isExact<VarValue<char>>(t) || isExact<VarValue<unsigned char>>(t);
        if (isExact<VarBuffer<char>>(t)) buffer = DirectKind::Buffer8;
        break;
      case 2:
        scalar = isExact<VarValue<short>>(t) || isExact<VarValue<unsigned short>>(t);
        if (isExact<VarBuffer<short>>(t)) buffer = DirectKind::Buffer16;
        if (isExact<VarBuffer<unsigned short>>(t)) buffer = DirectKind::BufferU16;
        break;
      case 4:
        scalar = isExact<VarValue<int>>(t) || isExact<VarValue<unsigned int>>(t);
        if (isExact<VarBuffer<int>>(t)) buffer = DirectKind::Buffer32;
        if (isExact<VarBuffer<unsigned int>>(t)) buffer = DirectKind::BufferU32;
        break;
      case 8:
        scalar = isExact<VarValue<std::int64_t>>(t) || isExact<VarValue<std::uint64_t>>(t);
        if (isExact<VarBuffer<std::int64_t>>(t)) buffer = DirectKind::Buffer64;
        if (isExact<VarBuffer<std::uint64_t>>(t)) buffer = DirectKind::BufferU64;
        break;
      default: break;
    }
  }
  if (scalar) {
    storage = variable->elementAddress(0);
    return storage != nullptr ? DirectKind::Scalar : DirectKind::None;
  }
  return buffer;
}

LinkedProgram::LinkedProgram(std::span<const std::uint8_t> code, const ByteCodeManager* tables)
    : bytes(code.begin(), code.end()) {
  // About one operation per 15 bytes of code.
  ops.reserve(bytes.size() / 14 + 2);
  lines.reserve(bytes.size() / 14 + 2);
  decodeChain(0, tables);
  mainCount_ = static_cast<std::uint32_t>(ops.size());

  // Jump targets, decoding the code from a target that lies inside an instruction
  // (which may add jumps of its own to the list).
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t k = 0; k < jumps_.size(); ++k) {
    const std::uint32_t i = jumps_[k];
    const std::int64_t target = std::int64_t{lines[i].offset} + field<std::int32_t>(all, lines[i].offset + 12);
    std::uint32_t index = kNoTarget;
    if (target >= 0 && static_cast<std::uint64_t>(target) < bytes.size()) {
      index = operationAt(static_cast<std::uint32_t>(target));
      if (index == kNoTarget) index = decodeChain(static_cast<std::uint32_t>(target), tables);
    }
    ops[i].a = index;
  }
  jumps_ = {};
  named_.reserve(namedEntries_.size());
  for (const VariableEntry* entry : namedEntries_) named_.push_back(NamedVariable{entry, entry->variable});
  namedEntries_ = {};
  std::sort(named_.begin(), named_.end(),
            [](const NamedVariable& x, const NamedVariable& y) { return x.entry < y.entry; });
  fuse();
}

void LinkedProgram::addNamed(const VariableEntry* entry) {
  if (!isFixed(entry)) return;
  const auto it = std::lower_bound(named_.begin(), named_.end(), entry,
                                   [](const NamedVariable& named, const VariableEntry* e) { return named.entry < e; });
  if (it == named_.end() || it->entry != entry) named_.insert(it, NamedVariable{entry, entry->variable});
}

std::uint32_t LinkedProgram::operationAt(std::uint32_t offset) const {
  // The main chain's operations stand in the order of their offsets.
  const auto mainEnd = lines.begin() + mainCount_;
  const auto it = std::lower_bound(lines.begin(), mainEnd, offset,
                                   [](const LinkedLine& line, std::uint32_t at) { return line.offset < at; });
  if (it != mainEnd && it->offset == offset) return static_cast<std::uint32_t>(it - lines.begin());
  for (const auto& [at, index] : otherOffsets_)
    if (at == offset) return index;
  return kNoTarget;
}

std::uint32_t LinkedProgram::decodeChain(std::uint32_t offset, const ByteCodeManager* tables) {
  const bool mainChain = ops.empty();
  const auto first = static_cast<std::uint32_t>(ops.size());
  const std::span<const std::uint8_t> code(bytes);
  for (;;) {
    if (!mainChain && ops.size() > first) {
      // Rejoins code already translated: continue there.
      if (const std::uint32_t known = operationAt(offset); known != kNoTarget) {
        LinkedOp jump;
        jump.code = jump.plain = kLinkedGoto;
        jump.a = known;
        ops.push_back(jump);
        lines.push_back(LinkedLine{offset, 0, 0, 0});
        return first;
      }
    }
    const auto index = static_cast<std::uint32_t>(ops.size());
    LinkedOp& op = ops.emplace_back();
    LinkedLine& line = lines.emplace_back();
    line.offset = offset;
    if (offset > code.size() || code.size() - offset < kInstructionHeaderSize) {
      op.code = op.plain = kLinkedIllegalNoHeader;
      return first;
    }
    line.opcode = field<std::uint32_t>(code, offset);
    line.fileId = field<std::uint32_t>(code, offset + 4);
    line.line = field<std::int32_t>(code, offset + 8);
    const std::uint32_t size = opcodeSize(line.opcode);
    if (!mainChain) otherOffsets_.emplace_back(offset, index);
    if (size == 0 || code.size() - offset < size) {
      op.code = op.plain = kLinkedIllegal;
      return first;
    }
    op.code = op.plain = static_cast<std::uint16_t>(line.opcode);
    const std::size_t at = std::size_t{offset} + kInstructionHeaderSize;
    switch (opcodeInfo(line.opcode)->layout) {
      case OperandLayout::None:
      case OperandLayout::Unused:
      case OperandLayout::HandlerPush:
      case OperandLayout::HandlerName: break;
      case OperandLayout::CallPlugIn:
        op.p = tables != nullptr ? tables->plugInAt(field<std::uint32_t>(code, at + 20)) : nullptr;
        break;
      case OperandLayout::CallScript:
        op.a = field<std::uint32_t>(code, at);
        op.b = field<std::uint8_t>(code, at + 4);
        break;
      case OperandLayout::Int64:
      case OperandLayout::Double: op.b = field<std::uint64_t>(code, at); break;
      case OperandLayout::Int32: op.b = field<std::uint32_t>(code, at); break;
      case OperandLayout::Int16: op.b = field<std::uint16_t>(code, at); break;
      case OperandLayout::Int8: op.b = field<std::uint8_t>(code, at); break;
      case OperandLayout::Cast:
      case OperandLayout::UseName:
        op.a = field<std::uint32_t>(code, at);
        op.b = field<std::uint32_t>(code, at + 4);
        break;
      case OperandLayout::Entry:
        op.p = tables != nullptr ? tables->entryAt(field<std::uint32_t>(code, at)) : nullptr;
        if (op.plain == toNumber(Opcode::PushRef)) {
          const auto* entry = static_cast<const VariableEntry*>(op.p);
          if (isFixed(entry)) namedEntries_.insert(entry);
        }
        break;
      default: op.a = field<std::uint32_t>(code, at); break;  // one operand word
    }
    if (isJump(op.plain)) jumps_.push_back(index);
    if (op.plain == toNumber(Opcode::LoadValue)) op.width = static_cast<std::uint8_t>(directWidth(op.a));
    if (op.plain >= toNumber(Opcode::StoreBool) && op.plain <= toNumber(Opcode::StoreDouble))
      op.width = static_cast<std::uint8_t>(directWidth(op.plain - kStoreBase));
    offset += size;
  }
}

// ---- fusion ---------------------------------------------------------------------------

namespace {

// A value operand of a fused operation: a static scalar's PushRef and LoadValue, or a
// constant's push. `address` holds `width` bytes of the value.
struct Operand {
  const void* address = nullptr;
  std::uint8_t ops = 0;  // instructions it takes
  std::uint8_t width = 0;
  bool isDouble = false;
};

class Fuser {
 public:
  Fuser(std::vector<LinkedOp>& ops, const std::vector<LinkedLine>& lines) : ops_(ops), lines_(lines) {}

  void run() {
    findOperands();
    for (std::uint32_t i = 0; i < ops_.size(); ++i) {
      if (!mayBeginFusion(i)) continue;
      if (operandsStore(i) || operandsBranch(i) || operands(i) || element(i) || pushRefLoad(i) || loadScalar(i) ||
          rightOperand(i) || testBranch(i) || operatorStore(i) || castStore(i))
        continue;
    }
  }

 private:
  // Whether the n instructions from i follow each other in the code (one chain).
  bool adjacent(std::uint32_t i, std::uint32_t n) const {
    if (std::size_t{i} + n > ops_.size()) return false;
    for (std::uint32_t k = i; k < i + n; ++k) {
      if (ops_[k].plain >= kOpcodeCount) return false;
      if (k > i && lines_[k].offset != lines_[k - 1].offset + opcodeSize(lines_[k - 1].opcode)) return false;
    }
    return true;
  }
  LinkedOp* at(std::uint32_t k) const { return &ops_[k]; }
  // Whether a fused form may begin at i: every one begins with a value operand, a
  // PushRef, a Cast or a binary operator.
  bool mayBeginFusion(std::uint32_t i) const {
    const std::uint32_t plain = ops_[i].plain;
    if (plain >= kOpcodeCount) return false;
    if (operands_[i].ops != 0 || plain == toNumber(Opcode::PushRef) || plain == toNumber(Opcode::Cast)) return true;
    const OpcodeInfo* info = opcodeInfo(plain);
    return info != nullptr && info->operatorIndex >= 1 && info->operatorIndex <= 20;
  }
  bool is(std::uint32_t k, Opcode opcode) const { return k < ops_.size() && ops_[k].plain == toNumber(opcode); }

  // A script variable that is a plain scalar: its value's address and width.
  static bool staticScalar(const LinkedOp& pushRef, std::uint32_t width, bool isDouble, void*& storage) {
    const auto* entry = static_cast<const VariableEntry*>(pushRef.p);
    if (!LinkedProgram::isFixed(entry)) return false;
    return LinkedProgram::directKindOf(entry->variable, width, isDouble, storage) == DirectKind::Scalar;
  }

  // The value operand that starts at k, when one does (worked out once for each k).
  std::optional<Operand> operand(std::uint32_t k) const {
    if (k >= operands_.size() || operands_[k].ops == 0) return std::nullopt;
    return operands_[k];
  }

  void findOperands() {
    operands_.assign(ops_.size(), Operand{});
    for (std::uint32_t k = 0; k < ops_.size(); ++k) {
      LinkedOp& op = ops_[k];
      Operand& out = operands_[k];
      switch (op.plain) {
        case toNumber(Opcode::PushRef): {
          if (!adjacent(k, 2) || !is(k + 1, Opcode::LoadValue)) break;
          const std::uint32_t valueClass = ops_[k + 1].a;
          const std::uint32_t width = directWidth(valueClass);
          void* storage = nullptr;
          if (width == 0 || !staticScalar(op, width, valueClass == kTypeDouble, storage)) break;
          out = Operand{storage, 2, static_cast<std::uint8_t>(width), valueClass == kTypeDouble};
          break;
        }
        // A constant, little-endian from its first byte.
        case toNumber(Opcode::PushInt32): out = Operand{&op.b, 1, 4, false}; break;
        case toNumber(Opcode::PushInt64): out = Operand{&op.b, 1, 8, false}; break;
        case toNumber(Opcode::PushDouble): out = Operand{&op.b, 1, 8, true}; break;
        default: break;
      }
    }
  }

  // A binary operator at j that fused forms may compute: not the case comparison
  // (which keeps its left operand), its left operand already of its class, both
  // operands of the class's width.
  bool fusableOperator(std::uint32_t j, const Operand* left, const Operand& right) const {
    if (j >= ops_.size()) return false;
    const OpcodeInfo* info = opcodeInfo(ops_[j].plain);
    if (info == nullptr || info->operatorIndex < 1 || info->operatorIndex > 20 || info->operatorIndex == 7) return false;
    if (ops_[j].a != info->valueClass) return false;
    const std::uint32_t width = classWidth(info->valueClass);
    const bool isDouble = info->valueClass == kClassDouble;
    auto fits = [&](const Operand& o) { return o.width == width && o.isDouble == isDouble; };
    return width != 0 && fits(right) && (left == nullptr || fits(*left));
  }

  // The operation a jump to `target` ends up at, past plain jumps (a few at most).
  std::uint32_t landing(std::uint32_t target) const {
    for (int step = 0; step < 8 && target < ops_.size() && ops_[target].plain == toNumber(Opcode::Jump); ++step) {
      if (ops_[target].a == LinkedProgram::kNoTarget || ops_[target].a == target) break;
      target = ops_[target].a;
    }
    return target;
  }

  // A Cast to bool at c from a basic class and a conditional jump after it with a
  // target: fills the branch fields of `op`.
  bool branchAt(std::uint32_t c, LinkedOp& op) const {
    if (!is(c, Opcode::Cast) || !adjacent(c, 2)) return false;
    const LinkedOp& cast = ops_[c];
    if (cast.b != kTypeBool || cast.a < kTypeBool || cast.a > kTypeDouble) return false;
    const LinkedOp& jump = ops_[c + 1];
    if (jump.plain != toNumber(Opcode::JumpIfFalse) && jump.plain != toNumber(Opcode::JumpIfTrue)) return false;
    if (jump.a == LinkedProgram::kNoTarget) return false;
    op.jumpIfTrue = jump.plain == toNumber(Opcode::JumpIfTrue) ? 1 : 0;
    op.jump = at(landing(jump.a));
    op.next = at(landing(c + 2));
    return true;
  }

  // PushRef x, operand, operand, operator, Store "=" into x.
  bool operandsStore(std::uint32_t i) {
    if (!is(i, Opcode::PushRef)) return false;
    const auto left = operand(i + 1);
    if (!left) return false;
    const auto right = operand(i + 1 + left->ops);
    if (!right) return false;
    const std::uint32_t j = i + 1 + left->ops + right->ops;
    if (!adjacent(i, j + 2 - i) || !fusableOperator(j, &*left, *right)) return false;
    const LinkedOp& store = ops_[j + 1];
    if (store.plain <= toNumber(Opcode::StoreBool) || store.plain > toNumber(Opcode::StoreDouble) || store.a != 0)
      return false;
    const std::uint32_t storeClass = store.plain - kStoreBase;
    const std::uint32_t width = directWidth(storeClass);
    const bool storeDouble = storeClass == kTypeDouble;
    // The result is stored whole: a value of the operator's own width and kind.
    const std::uint32_t valueClass = opcodeInfo(ops_[j].plain)->valueClass;
    if (width != classWidth(valueClass) || storeDouble != (valueClass == kClassDouble)) return false;
    void* target = nullptr;
    if (!staticScalar(ops_[i], width, storeDouble, target)) return false;
    LinkedOp& op = ops_[i];
    op.code = static_cast<std::uint16_t>(kLinkedOperandsStore + ops_[j].plain);
    op.left = left->address;
    op.right = right->address;
    op.storage = target;
    op.a = width;
    op.next = at(landing(j + 2));
    return true;
  }

  // Operand, operand, operator, Cast to bool, conditional jump.
  bool operandsBranch(std::uint32_t i) {
    const auto left = operand(i);
    if (!left) return false;
    const auto right = operand(i + left->ops);
    if (!right) return false;
    const std::uint32_t j = i + left->ops + right->ops;
    if (!adjacent(i, j + 1 - i) || !fusableOperator(j, &*left, *right)) return false;
    // branchAt fills in the operation only when it succeeds.
    LinkedOp& op = ops_[i];
    if (!adjacent(j, 2) || !branchAt(j + 1, op)) return false;
    op.code = static_cast<std::uint16_t>(kLinkedOperandsBranch + ops_[j].plain);
    op.left = left->address;
    op.right = right->address;
    op.a = ops_[j + 1].a;  // the Cast's class
    return true;
  }

  // Operand, operand, operator.
  bool operands(std::uint32_t i) {
    const auto left = operand(i);
    if (!left) return false;
    const auto right = operand(i + left->ops);
    if (!right) return false;
    const std::uint32_t j = i + left->ops + right->ops;
    if (!adjacent(i, j + 1 - i) || !fusableOperator(j, &*left, *right)) return false;
    LinkedOp& op = ops_[i];
    op.code = static_cast<std::uint16_t>(kLinkedOperands + ops_[j].plain);
    op.left = left->address;
    op.right = right->address;
    op.next = at(landing(j + 1));
    return true;
  }

  // Operand and operator, the left operand on the stack.
  bool rightOperand(std::uint32_t i) {
    const auto right = operand(i);
    if (!right) return false;
    const std::uint32_t j = i + right->ops;
    if (!adjacent(i, j + 1 - i) || !fusableOperator(j, nullptr, *right)) return false;
    LinkedOp& op = ops_[i];
    op.code = static_cast<std::uint16_t>(kLinkedRightOperand + ops_[j].plain);
    op.right = right->address;
    op.next = at(landing(j + 1));
    return true;
  }

  // A Store "=" at s: its value class.
  std::optional<std::uint32_t> assignment(std::uint32_t s) const {
    if (s >= ops_.size()) return std::nullopt;
    const LinkedOp& store = ops_[s];
    if (store.plain < toNumber(Opcode::StoreBool) || store.plain > toNumber(Opcode::StoreDouble) || store.a != 0)
      return std::nullopt;
    return store.plain - kStoreBase;
  }

  // A binary operator on the two top cells and the Store "=" after it (which finds its
  // target through its own cache).
  bool operatorStore(std::uint32_t i) {
    const OpcodeInfo* info = opcodeInfo(ops_[i].plain);
    if (info == nullptr || info->operatorIndex < 1 || info->operatorIndex > 20 || info->operatorIndex == 7) return false;
    if (ops_[i].a < kTypeBool || ops_[i].a > kTypeDouble) return false;  // a left type the operator converts
    if (!adjacent(i, 2) || !assignment(i + 1)) return false;
    LinkedOp& op = ops_[i];
    op.code = static_cast<std::uint16_t>(kLinkedOperatorStore + op.plain);
    op.next = at(landing(i + 2));
    return true;
  }

  // A Cast between integer classes and the Store "=" after it, when the store takes
  // no more of the value than the source's and the target's widths: the bytes it
  // stores are the uncast value's.
  bool castStore(std::uint32_t i) {
    if (!is(i, Opcode::Cast) || !adjacent(i, 2)) return false;
    const LinkedOp& cast = ops_[i];
    const auto storeClass = assignment(i + 1);
    const auto integer = [](std::uint64_t c) { return c >= kTypeInt8 && c <= kTypeUInt64; };
    if (!storeClass || !integer(cast.a) || !integer(cast.b) || !integer(*storeClass)) return false;
    if (directWidth(*storeClass) > std::min(directWidth(cast.a), directWidth(static_cast<std::uint32_t>(cast.b))))
      return false;
    LinkedOp& op = ops_[i];
    op.code = kLinkedCastStore;
    op.next = at(landing(i + 2));
    return true;
  }

  // Cast to bool and a conditional jump.
  bool testBranch(std::uint32_t i) {
    if (!branchAt(i, ops_[i])) return false;
    ops_[i].code = kLinkedTestBranch;
    return true;
  }

  // PushRef of a script array, its index (a 32-bit static scalar or constant) and
  // Index 0; with a LoadValue after them, the element's value.
  bool element(std::uint32_t i) {
    if (!is(i, Opcode::PushRef)) return false;
    auto* entry = static_cast<VariableEntry*>(ops_[i].p);
    if (!LinkedProgram::isFixed(entry) || entry->variable == nullptr) return false;
    if (entry->kind == kKindPointer || entry->kind == kKindPointerPointer || entry->dimensions.empty()) return false;
    if (!isPlainArray(entry->variable)) return false;
    const auto index = operand(i + 1);
    if (!index || index->isDouble || index->width != 4) return false;
    const std::uint32_t j = i + 1 + index->ops;
    if (!adjacent(i, j + 1 - i) || !is(j, Opcode::Index) || ops_[j].a != 0) return false;
    std::uint64_t stride = 1;
    for (const std::uint32_t d : entry->dimensions) stride *= d;
    LinkedOp& op = ops_[i];
    op.left = index->address;
    op.b = stride;
    op.next = at(j + 1);
    op.code = kLinkedElementRef;
    if (!adjacent(j, 2) || !is(j + 1, Opcode::LoadValue)) return true;
    const std::uint32_t valueClass = ops_[j + 1].a;
    void* unused = nullptr;
    const DirectKind kind =
        LinkedProgram::directKindOf(entry->variable, directWidth(valueClass), valueClass == kTypeDouble, unused);
    if (kind == DirectKind::BufferU8) {
      op.code = kLinkedLoadElementU8;
    } else if (kind != DirectKind::None && kind != DirectKind::Scalar) {
      op.code = kLinkedLoadElement;
      op.direct = kind;
      op.width = static_cast<std::uint8_t>(directWidth(valueClass));
    } else {
      return true;
    }
    op.next = at(j + 2);
    return true;
  }

  // PushRef x, PushRef x, LoadValue: the reference of a compound statement's target
  // and its value.
  bool pushRefLoad(std::uint32_t i) {
    if (!is(i, Opcode::PushRef) || !adjacent(i, 3) || !is(i + 1, Opcode::PushRef) || ops_[i + 1].p != ops_[i].p)
      return false;
    const auto value = operand(i + 1);
    if (!value || value->ops != 2) return false;
    LinkedOp& op = ops_[i];
    op.code = kLinkedPushRefLoad;
    op.left = value->address;
    op.width = static_cast<std::uint8_t>(value->width);
    op.next = at(i + 3);
    return true;
  }

  // PushRef and LoadValue of a static scalar.
  bool loadScalar(std::uint32_t i) {
    if (!is(i, Opcode::PushRef)) return false;
    const auto value = operand(i);
    if (!value) return false;
    LinkedOp& op = ops_[i];
    op.left = value->address;
    switch (value->width) {
      case 1: op.code = kLinkedLoadScalar8; break;
      case 2: op.code = kLinkedLoadScalar16; break;
      case 4: op.code = kLinkedLoadScalar32; break;
      default: op.code = kLinkedLoadScalar64; break;
    }
    return true;
  }

  std::vector<LinkedOp>& ops_;
  const std::vector<LinkedLine>& lines_;
  std::vector<Operand> operands_;  // by operation; ops 0 where none starts
};

}  // namespace

void LinkedProgram::fuse() { Fuser(ops, lines).run(); }

// ---- parameters -------------------------------------------------------------------------

namespace {

// The width a scalar parameter of `type` takes from its argument's cell when its
// variable is of the type's own class (0 bool); nullopt when it is not.
std::optional<std::uint8_t> parameterWidth(ScriptTypeCode type, VarVariant* variable) {
  if (variable == nullptr) return std::nullopt;
  const std::type_info& t = typeid(*variable);
  switch (type) {
    case kTypeBool: return isExact<VarValue<bool>>(t) ? std::optional<std::uint8_t>(0) : std::nullopt;
    case kTypeInt8: return isExact<VarValue<char>>(t) ? std::optional<std::uint8_t>(1) : std::nullopt;
    case kTypeUInt8:
    case kTypeChar: return isExact<VarValue<unsigned char>>(t) ? std::optional<std::uint8_t>(1) : std::nullopt;
    case kTypeInt16: return isExact<VarValue<short>>(t) ? std::optional<std::uint8_t>(2) : std::nullopt;
    case kTypeUInt16: return isExact<VarValue<unsigned short>>(t) ? std::optional<std::uint8_t>(2) : std::nullopt;
    case kTypeInt32:
    case kTypeCInt:
    case kTypeEhCode:
    case kTypeWord32: return isExact<VarValue<int>>(t) ? std::optional<std::uint8_t>(4) : std::nullopt;
    case kTypeUInt32:
    case kTypeSizeT: return isExact<VarValue<unsigned int>>(t) ? std::optional<std::uint8_t>(4) : std::nullopt;
    case kTypeInt64: return isExact<VarValue<std::int64_t>>(t) ? std::optional<std::uint8_t>(8) : std::nullopt;
    case kTypeUInt64: return isExact<VarValue<std::uint64_t>>(t) ? std::optional<std::uint8_t>(8) : std::nullopt;
    case kTypeDouble: return isExact<VarValue<double>>(t) ? std::optional<std::uint8_t>(8) : std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

bool LinkedProgram::parameterSlots(const std::vector<ParamDeclaration>& parameters,
                                   const std::vector<ParameterSlot>*& slots) {
  if (slotState_ == SlotState::Unknown) {
    slotState_ = SlotState::Fast;
    for (const ParamDeclaration& parameter : parameters) {
      const VariableEntry* entry = parameter.boundEntry;
      const auto width = isFixed(entry) && entry->kind == kKindScalar ? parameterWidth(entry->type, entry->variable)
                                                                     : std::nullopt;
      if (!width) {
        slotState_ = SlotState::Slow;
        slots_.clear();
        break;
      }
      slots_.push_back(ParameterSlot{entry->variable->elementAddress(0), *width});
      addNamed(entry);
    }
  }
  slots = &slots_;
  return slotState_ == SlotState::Fast;
}
