/*
 * Walks a code buffer from offset 0 and renders each instruction as text. The listing path runs
 * from lines through disassemble to decode, which checks an instruction before operands reads its
 * fields by layout, and formatLine then adds the offset and source position. A record of size 0
 * carries the reason decoding failed and stops the walk. The optional context only adds names:
 * without it, or when a lookup finds nothing, the raw numbers remain. Nothing here changes the
 * code buffer or the context.
 */
#include "engine/Disassembler.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/ByteCodeManager.h"
#include "engine/Opcodes.h"
#include "engine/ScriptTypeCode.h"

namespace {

// A field that cannot be read counts as 0, so a short buffer gives a number and not an error.
std::uint32_t u32(std::span<const std::uint8_t> code, std::size_t offset) {
  return readField<std::uint32_t>(code, offset).value_or(0);
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// Pads with zeros to at least the given digits, in upper case: hex(44, 2) gives 0x2C.
std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

// Classes 1 to 10 by name, anything else as its number.
std::string className(std::uint32_t value) {
  if (value >= kTypeBool && value <= kTypeDouble) return ScriptTypeName(value);
  return number(value);
}

// A type code by name when it has one, else its number.
std::string typeName(std::uint32_t value) {
  const std::string name = ScriptTypeName(value);
  return name == "?" ? number(value) : name;
}

// The code indexes the table directly, so the order of the names matters: 8 gives "<<=", while 10
// lies past the end and gives "op=10".
std::string assignmentName(std::uint32_t value) {
  static constexpr const char* kNames[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "<<=", ">>="};
  return value < std::size(kNames) ? kNames[value] : "op=" + number(value);
}

// The name sits in a fixed-size field and may fill it without a terminating zero, hence the bound
// on the scan. The bytes are read through a raw pointer, so the caller must already know that the
// whole field lies inside the code.
std::string handlerName(std::span<const std::uint8_t> code, std::size_t offset) {
  const auto* start = reinterpret_cast<const char*>(code.data() + offset);
  std::size_t n = 0;
  while (n < kHandlerNameField && start[n] != '\0') ++n;
  std::string text(1, '"');
  text.append(start, n);
  text.push_back('"');
  return text;
}

std::string signedNumber(std::int64_t value) {
  return value >= 0 ? "+" + std::to_string(value) : std::to_string(value);
}

}  // namespace

// Needs a valid opcode and an instruction that fits in the code: the table row is used without a
// null test and single bytes are indexed directly. decode establishes both before calling.
std::string Disassembler::operands(std::span<const std::uint8_t> code, std::uint32_t offset,
                                   std::uint32_t opcode) const {
  const std::size_t at = std::size_t{offset} + kInstructionHeaderSize;
  // Read before the layout is known. An instruction with a short operand or none may end the
  // buffer, where this gives 0; the layouts concerned do not use the value.
  const std::uint32_t first = u32(code, at);
  switch (opcodeInfo(opcode)->layout) {
    case OperandLayout::None:
    case OperandLayout::Unused: return {};
    case OperandLayout::CallPlugIn:
      return " id=" + number(first) + " params=" + number(u32(code, at + 4)) + " args=" + number(u32(code, at + 8)) +
             " cells=" + number(u32(code, at + 12)) + " return=" + number(code[at + 16]) + " plugin=#" +
             number(u32(code, at + 20));
    case OperandLayout::CallScript: {
      std::string text = " function=#" + number(first);
      if (context_ != nullptr)
        if (const auto function = context_->functionAt(first)) text += " " + function->head.name;
      return text + " keep=" + number(code[at + 4]);
    }
    // The integer operands are read unsigned at their own width, so a 16-bit -1 shows as 0xFFFF
    // with no sign extension.
    case OperandLayout::Int64: return " " + hex(readField<std::uint64_t>(code, at).value_or(0), 16);
    case OperandLayout::Int32: return " " + hex(first, 8);
    case OperandLayout::Int16: return " " + hex(readField<std::uint16_t>(code, at).value_or(0), 4);
    case OperandLayout::Int8: return " " + hex(code[at], 2);
    case OperandLayout::Double: {
      char text[40];
      // Seventeen significant digits tell any two different doubles apart; 0.1 shows as
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, " %.17g", readField<double>(code, at).value_or(0.0));
      return text;
    }
    case OperandLayout::LeftType: return " left=" + className(first);
    case OperandLayout::CompareOperator:
      return first == 6 ? " ==" : first == 8 ? " !=" : " op=" + number(first);
    case OperandLayout::Cast: return " " + className(first) + "->" + className(u32(code, at + 4));
    case OperandLayout::JumpOffset: {
      const auto delta = static_cast<std::int32_t>(first);
      // The jump counts from the start of this instruction, not from its end: at offset 16 a delta
      // of -6 prints "-6 ->10". The sum is 64-bit, so a target before offset 0 shows as negative
      // instead of wrapping.
      return " " + signedNumber(delta) + " ->" + std::to_string(std::int64_t{offset} + delta);
    }
    case OperandLayout::Entry: {
      std::string text = " #" + number(first);
      if (context_ != nullptr)
        if (const VariableEntry* entry = context_->entryAt(first)) text += " " + entry->name;
      return text;
    }
    case OperandLayout::Class: return " " + className(first);
    case OperandLayout::Assignment: return " " + assignmentName(first);
    case OperandLayout::IndexPosition: return " " + number(first);
    case OperandLayout::PopType: return " " + typeName(first);
    case OperandLayout::IncDecMode:
      return first == 1 ? " increment" : first == 2 ? " decrement" : " " + number(first);
    case OperandLayout::StepMode: return first == 1 ? " next" : first == 2 ? " previous" : " " + number(first);
    case OperandLayout::HandlerPush: {
      // The function index follows the full name field, however short the name is.
      const std::uint32_t index = u32(code, at + kHandlerNameField);
      std::string text = " " + handlerName(code, at) + " function=#" + number(index);
      if (context_ != nullptr)
        if (const auto function = context_->functionAt(index)) text += " " + function->head.name;
      return text;
    }
    case OperandLayout::HandlerName: return " " + handlerName(code, at);
    case OperandLayout::UseName: {
      const std::uint32_t index = u32(code, at + 4);
      std::string text = " list=" + number(first) + " #" + number(index);
      if (context_ != nullptr)
        if (const std::string* name = context_->useNameAt(first, index)) text += " \"" + *name + "\"";
      return text;
    }
  }
  return {};
}

// Fields are filled as far as decoding gets, so a record with a bad opcode still has its file and
// line. The size is set only after every check has passed.
DisassembledInstruction Disassembler::decode(std::span<const std::uint8_t> code, std::uint32_t offset) const {
  DisassembledInstruction out;
  out.offset = offset;
  const auto header = readInstructionHeader(code, offset);
  if (!header) {
    out.text = "<truncated header>";
    return out;
  }
  out.opcode = header->opcode;
  out.fileId = header->fileId;
  out.line = header->line;
  const OpcodeInfo* row = opcodeInfo(header->opcode);
  if (row == nullptr) {
    out.text = "<invalid opcode " + number(header->opcode) + ">";
    return out;
  }
  // Must come before operands, which relies on the whole instruction being present.
  if (checkedInstructionSize(code, offset) == 0) {
    out.text = "<truncated " + std::string(row->name) + ">";
    return out;
  }
  out.size = row->size;
  out.text = std::string(row->name) + operands(code, offset, header->opcode);
  return out;
}

std::vector<DisassembledInstruction> Disassembler::disassemble(std::span<const std::uint8_t> code) const {
  std::vector<DisassembledInstruction> out;
  std::uint64_t offset = 0;
  while (offset < code.size()) {
    out.push_back(decode(code, static_cast<std::uint32_t>(offset)));
    // A size of 0 would never advance the offset. The record is stored first, so the listing ends
    // with the reason.
    if (out.back().size == 0) break;
    offset += out.back().size;
  }
  return out;
}

std::string Disassembler::formatLine(const DisassembledInstruction& instruction) const {
  // Starts as the numeric id and is replaced only when the context knows a name for it.
  std::string file = number(instruction.fileId);
  if (context_ != nullptr)
    if (const std::string* name = context_->sourceFiles().name(instruction.fileId)) file = *name;
  char offset[16];
  std::snprintf(offset, sizeof offset, "%06" PRIu32, instruction.offset);
  return std::string(offset) + " [" + file + ":" + std::to_string(instruction.line) + "] " + instruction.text;
}

std::vector<std::string> Disassembler::lines(std::span<const std::uint8_t> code) const {
  std::vector<std::string> out;
  for (const DisassembledInstruction& instruction : disassemble(code)) out.push_back(formatLine(instruction));
  return out;
}
