// The value stack of a session's virtual machine: 256 cells of 8 bytes and a list
// of frame bases. Expressions are evaluated on it, script functions receive their
// arguments through it, and plug-in commands pop their arguments from it and push
// their results onto it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <bit>
#include <vector>

#include "engine/DataPtr.h"

struct VariableEntry;

// The virtual machine's loop is one large function; its pushes and pops are inlined
// into it whatever the compiler's size limits say.
#define ZKV_STACK_INLINE [[gnu::always_inline]]

class VirtualMachineStack {
 public:
  static constexpr std::int32_t kCellCount = 256;
  static constexpr std::size_t kCellSize = 8;

  VirtualMachineStack() { frameBases_.reserve(16); frameBases_.push_back(0); }
  virtual ~VirtualMachineStack() = default;

  VirtualMachineStack(const VirtualMachineStack&) = delete;
  VirtualMachineStack& operator=(const VirtualMachineStack&) = delete;

  // Values are stored little-endian from the cell's first byte; the 8-, 16- and
  // 32-bit pushes and pushPointer clear the cell first. Pushing onto a full stack
  // throws VM_RUNTIME_ABORT.
  ZKV_STACK_INLINE void push8(std::uint8_t value) { pushCell() = value; }
  ZKV_STACK_INLINE void push16(std::uint16_t value) { pushCell() = value; }
  ZKV_STACK_INLINE void push32(std::uint32_t value) { pushCell() = value; }
  ZKV_STACK_INLINE void push64(std::uint64_t value) { pushCell() = value; }
  ZKV_STACK_INLINE void pushDouble(double value) { pushCell() = std::bit_cast<std::uint64_t>(value); }
  ZKV_STACK_INLINE void pushPointer(const void* pointer) { pushCell() = reinterpret_cast<std::uintptr_t>(pointer); }

  // Drop the top cell and return (part of) it, whatever the frames. Popping an empty
  // stack throws VM_RUNTIME_ABORT.
  ZKV_STACK_INLINE std::uint8_t pop8() { return static_cast<std::uint8_t>(popCell()); }
  ZKV_STACK_INLINE std::uint32_t pop32() { return static_cast<std::uint32_t>(popCell()); }
  ZKV_STACK_INLINE std::uint64_t pop64() { return popCell(); }
  ZKV_STACK_INLINE double popDouble() { return std::bit_cast<double>(popCell()); }
  void popDouble(double& value) { value = popDouble(); }
  ZKV_STACK_INLINE void* popPointer() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(popCell())); }

  // Drops the top cell when the current frame holds one; true when the frame still
  // holds a cell afterwards.
  ZKV_STACK_INLINE bool pop() {
    const std::int32_t base = frameBases_.back();
    if (top_ >= base) --top_;
    return top_ >= base;
  }
  // The 64 bits of the cell n below the top (0 is the top). A cell below the bottom
  // of the stack throws VM_RUNTIME_ABORT.
  ZKV_STACK_INLINE std::uint64_t peek(std::uint32_t n) const {
    const std::int64_t position = static_cast<std::int64_t>(top_) - n;
    if (position < 0) [[unlikely]]
      throwRuntimeAbort();
    return cells_[static_cast<std::size_t>(position)];
  }

  ZKV_STACK_INLINE bool isFrameEmpty() const { return top_ < frameBases_.back(); }
  ZKV_STACK_INLINE std::uint32_t frameDepth() const {
    const std::int32_t depth = top_ - frameBases_.back() + 1;
    return depth > 0 ? static_cast<std::uint32_t>(depth) : 0;
  }
  // Number of open frames, the initial one included.
  std::size_t frameCount() const { return frameBases_.size(); }
  // Opens a frame whose base is the cell just above the top.
  void pushFrame() { frameBases_.push_back(top_ + 1); }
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
  ZKV_STACK_INLINE std::uint32_t size() const { return static_cast<std::uint32_t>(top_ + 1); }

  // ---- the virtual machine's own access ---------------------------------------------
  // Cells free above the top.
  ZKV_STACK_INLINE std::int32_t headroom() const { return kCellCount - 1 - top_; }
  // The cell n below the top, unchecked: the caller knows the stack holds it.
  ZKV_STACK_INLINE std::uint64_t& cellBelowTop(std::uint32_t n) { return cells_[static_cast<std::size_t>(top_ - static_cast<std::int32_t>(n))]; }
  // Drops n cells the caller knows are there.
  ZKV_STACK_INLINE void dropUnchecked(std::int32_t n) { top_ -= n; }
  // Pushes a cell with room the caller has checked.
  ZKV_STACK_INLINE void pushUnchecked(std::uint64_t cell) { cells_[static_cast<std::size_t>(++top_)] = cell; }
  // The cells and the index of the top one (-1: empty), for the loop that keeps the
  // top in a register and hands it back before anything else uses the stack.
  ZKV_STACK_INLINE std::uint64_t* cellData() { return cells_.data(); }
  ZKV_STACK_INLINE std::int32_t topIndex() const { return top_; }
  ZKV_STACK_INLINE void setTopIndex(std::int32_t top) { top_ = top; }
  // The index of the current frame's first cell.
  ZKV_STACK_INLINE std::int32_t frameBase() const { return frameBases_.back(); }

 private:
  [[noreturn]] static void throwRuntimeAbort();

  ZKV_STACK_INLINE std::uint64_t& pushCell() {
    if (top_ + 1 >= kCellCount) [[unlikely]]
      throwRuntimeAbort();
    return cells_[static_cast<std::size_t>(++top_)];
  }
  ZKV_STACK_INLINE std::uint64_t popCell() {
    if (top_ < 0) [[unlikely]]
      throwRuntimeAbort();
    return cells_[static_cast<std::size_t>(top_--)];
  }
  // Pops a two-cell reference; the element's address and the bytes available from
  // it, or false when the reference names no variable.
  bool popReference(void*& address, std::uint32_t& bytes);

  // Cells hold their value in the low bytes (little-endian), the rest zero.
  std::array<std::uint64_t, kCellCount> cells_{};
  std::int32_t top_ = -1;                // -1: empty
  std::vector<std::int32_t> frameBases_;  // never empty; the first base is 0
};
