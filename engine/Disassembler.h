// Turns a code buffer into one text line per instruction: its offset, source
// position, opcode name and operands, decoded by the opcode table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class ByteCodeManager;

struct DisassembledInstruction {
  std::uint32_t offset = 0;
  std::uint32_t opcode = 0;
  std::uint32_t size = 0;  // 0 for an invalid or truncated instruction, which ends the listing
  std::uint32_t fileId = 0;
  std::int32_t line = 0;
  std::string text;  // opcode name and operands, e.g. "PushInt8 0x2C"
};

class Disassembler {
 public:
  // `context`, when given, resolves file ids, entries, functions and use names to names.
  explicit Disassembler(const ByteCodeManager* context = nullptr) : context_(context) {}

  // Every instruction from offset 0; an invalid opcode or an instruction that runs
  // past the end gives a last record of size 0.
  std::vector<DisassembledInstruction> disassemble(std::span<const std::uint8_t> code) const;
  // The instruction at `offset` (which must lie inside the code).
  DisassembledInstruction decode(std::span<const std::uint8_t> code, std::uint32_t offset) const;
  // "000016 [file:line] text", the file by name when the context knows the id.
  std::string formatLine(const DisassembledInstruction& instruction) const;
  // formatLine of every instruction.
  std::vector<std::string> lines(std::span<const std::uint8_t> code) const;

 private:
  std::string operands(std::span<const std::uint8_t> code, std::uint32_t offset, std::uint32_t opcode) const;

  const ByteCodeManager* context_;
};
