// The value stack of a session's virtual machine: 256 cells of 8 bytes and a list
// of frame bases. Expressions are evaluated on it, script functions receive their
// arguments through it, and plug-in commands pop their arguments from it and push
// their results onto it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/DataPtr.h"

struct VariableEntry;

class VirtualMachineStack {
 public:
  static constexpr std::int32_t kCellCount = 256;
  static constexpr std::size_t kCellSize = 8;

  VirtualMachineStack();
  virtual ~VirtualMachineStack() = default;

  VirtualMachineStack(const VirtualMachineStack&) = delete;
  VirtualMachineStack& operator=(const VirtualMachineStack&) = delete;

  // Values are stored little-endian from the cell's first byte; the 8-, 16- and
  // 32-bit pushes and pushPointer clear the cell first. Pushing onto a full stack
  // throws VM_RUNTIME_ABORT.
  void push8(std::uint8_t value);
  void push16(std::uint16_t value);
  void push32(std::uint32_t value);
  void push64(std::uint64_t value);
  void pushDouble(double value);
  void pushPointer(const void* pointer);

  // Drop the top cell and return (part of) it, whatever the frames. Popping an empty
  // stack throws VM_RUNTIME_ABORT.
  std::uint8_t pop8();
  std::uint32_t pop32();
  std::uint64_t pop64();
  double popDouble();
  void popDouble(double& value);
  void* popPointer();

  // Drops the top cell when the current frame holds one; true when the frame still
  // holds a cell afterwards.
  virtual bool pop();
  // The 64 bits of the cell n below the top (0 is the top). A cell below the bottom
  // of the stack throws VM_RUNTIME_ABORT.
  virtual std::uint64_t peek(std::uint32_t n);

  bool isFrameEmpty() const { return top_ < frameBases_.back(); }
  std::uint32_t frameDepth() const;
  // Number of open frames, the initial one included.
  std::size_t frameCount() const { return frameBases_.size(); }
  // Opens a frame whose base is the cell just above the top.
  void pushFrame();
  // Discards the current frame's cells and closes it. The initial frame cannot be
  // closed: that throws VM_RUNTIME_ABORT.
  void popFrame();

  // Two-cell references {VariableEntry*, element index on top}. Error 4: no entry or
  // no variable; error 3 (popBufferChecked): fewer than `required` bytes from the
  // element to the end of the variable. These never throw for a bad reference.
  void* popBufferChecked(std::uint32_t required, std::uint32_t& error);
  void* popBuffer(std::uint32_t& bytes, std::uint32_t& error);
  // Fills the view with the element's address and, as size and capacity, the bytes
  // from it to the variable's end; 0, or 4 with an all-zero view.
  std::uint32_t popDataPtr(_tDataPtr& view);
  // What the pops above see of the reference {entry, index} without popping it: the
  // element's address and the bytes from it to the end of the variable (0 without
  // storage); false for a reference that names no variable.
  static bool referencedBytes(const VariableEntry* entry, std::uint32_t index, void*& address,
                              std::uint32_t& bytes);

  // Number of cells held, for diagnostics and tests.
  std::uint32_t size() const { return static_cast<std::uint32_t>(top_ + 1); }

 private:
  using Cell = std::array<unsigned char, kCellSize>;

  Cell& pushCell();
  const Cell& popCell();
  // Pops a two-cell reference; the element's address and the bytes available from
  // it, or false when the reference names no variable.
  bool popReference(void*& address, std::uint32_t& bytes);

  std::array<Cell, kCellCount> cells_{};
  std::int32_t top_ = -1;              // -1: empty
  std::deque<std::int32_t> frameBases_;  // never empty; the first base is 0
};
