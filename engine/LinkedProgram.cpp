#include "engine/LinkedProgram.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/ByteCodeManager.h"
#include "engine/Opcodes.h"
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

bool isPlainScalar(VarVariant* variable) {
  const std::type_info& t = typeid(*variable);
  return isExact<VarValue<bool>>(t) || isExact<VarValue<char>>(t) || isExact<VarValue<unsigned char>>(t) ||
         isExact<VarValue<short>>(t) || isExact<VarValue<unsigned short>>(t) || isExact<VarValue<int>>(t) ||
         isExact<VarValue<unsigned int>>(t) || isExact<VarValue<std::int64_t>>(t) ||
         isExact<VarValue<std::uint64_t>>(t) || isExact<VarValue<double>>(t);
}

}  // namespace

DirectKind LinkedProgram::directKindOf(VarVariant* variable, std::uint32_t width, bool isDouble, void*& storage) {
  storage = nullptr;
  if (variable == nullptr) return DirectKind::None;
  const std::type_info& t = typeid(*variable);
  bool scalar = false;
  DirectKind buffer = DirectKind::None;
  if (isDouble) {
    scalar = isExact<VarValue<double>>(t);
    if (isExact<VarBuffer<double>>(t)) buffer = DirectKind::BufferDouble;
  } else {
    switch (width) {
      case 1:
        scalar = isExact<VarValue<char>>(t) || isExact<VarValue<unsigned char>>(t);
        if (isExact<VarBuffer<char>>(t)) buffer = DirectKind::Buffer8;
        if (isExact<VarBuffer<unsigned char>>(t)) buffer = DirectKind::BufferU8;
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
  mainOffsets_.reserve(bytes.size() / 14 + 2);
  decodeChain(0, tables);

  // Jump targets, decoding the code from a target that lies inside an instruction.
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::uint16_t plain = ops[i].plain;
    if (plain != toNumber(Opcode::Jump) && plain != toNumber(Opcode::JumpIfFalse) &&
        plain != toNumber(Opcode::JumpIfTrue))
      continue;
    const std::int64_t target = std::int64_t{lines[i].offset} + field<std::int32_t>(all, lines[i].offset + 12);
    std::uint32_t index = kNoTarget;
    if (target >= 0 && static_cast<std::uint64_t>(target) < bytes.size()) {
      index = operationAt(static_cast<std::uint32_t>(target));
      if (index == kNoTarget) index = decodeChain(static_cast<std::uint32_t>(target), tables);
    }
    ops[i].a = index;
  }
  fuse();
}

std::uint32_t LinkedProgram::operationAt(std::uint32_t offset) const {
  const auto it = std::lower_bound(mainOffsets_.begin(), mainOffsets_.end(), offset);
  if (it != mainOffsets_.end() && *it == offset) return static_cast<std::uint32_t>(it - mainOffsets_.begin());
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
    LinkedOp op;
    LinkedLine line;
    line.offset = offset;
    const auto index = static_cast<std::uint32_t>(ops.size());
    if (offset > code.size() || code.size() - offset < kInstructionHeaderSize) {
      op.code = op.plain = kLinkedIllegalNoHeader;
      ops.push_back(op);
      lines.push_back(line);
      return first;
    }
    line.opcode = field<std::uint32_t>(code, offset);
    line.fileId = field<std::uint32_t>(code, offset + 4);
    line.line = field<std::int32_t>(code, offset + 8);
    const std::uint32_t size = opcodeSize(line.opcode);
    if (mainChain)
      mainOffsets_.push_back(offset);
    else
      otherOffsets_.emplace_back(offset, index);
    if (size == 0 || code.size() - offset < size) {
      op.code = op.plain = kLinkedIllegal;
      ops.push_back(op);
      lines.push_back(line);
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
        break;
      default: op.a = field<std::uint32_t>(code, at); break;  // one operand word
    }
    ops.push_back(op);
    lines.push_back(line);
    offset += size;
  }
}

void LinkedProgram::fuse() {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    LinkedOp& op = ops[i];
    if (op.plain != toNumber(Opcode::PushRef) || op.p == nullptr) continue;
    auto* entry = static_cast<VariableEntry*>(op.p);
    VarVariant* variable = entry->variable;
    if (variable == nullptr || !isPlainScalar(variable)) continue;
    op.code = kLinkedPushRefScalar;
    op.cacheEntry = entry;
    op.cacheVariable = variable;
    op.cacheType = &typeid(*variable);
    // PushRef and the LoadValue right after it: the value itself.
    if (i + 1 >= ops.size() || ops[i + 1].plain != toNumber(Opcode::LoadValue) ||
        lines[i + 1].offset != lines[i].offset + opcodeSize(toNumber(Opcode::PushRef)))
      continue;
    const std::uint32_t valueClass = ops[i + 1].a;
    const std::uint32_t width = directWidth(valueClass);
    void* storage = nullptr;
    if (width == 0 || directKindOf(variable, width, valueClass == kTypeDouble, storage) != DirectKind::Scalar)
      continue;
    op.storage = storage;
    op.direct = DirectKind::Scalar;
    switch (width) {
      case 1: op.code = kLinkedLoadScalar8; break;
      case 2: op.code = kLinkedLoadScalar16; break;
      case 4: op.code = kLinkedLoadScalar32; break;
      default: op.code = kLinkedLoadScalar64; break;
    }
  }
}
