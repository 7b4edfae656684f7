/*
 * Builds instructions, stores them as the code bytes of a function, numbers source files and
 * translates result codes between components. An Instruction collects opcode, header and operands
 * in a fixed array; its bytes can then be appended to a CodeGenerator, and patch overwrites ranges
 * already held. SourceFileTable hands out the file ids that fit the instruction header. Every
 * append, successful patch and reset takes a fresh version number, which shows whether a linked
 * translation still matches the code.
 */
#include "engine/CodeGenerator.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

std::string_view codeManagerResultName(int code) {
  switch (code) {
// Each row of the result list becomes one case, so a new code needs no edit here, and two rows
// with the same number do not compile.
#define ZKV_CM_NAME(name, value, meaning) \
  case value: return #name;
    ZKV_CODE_MANAGER_RESULTS(ZKV_CM_NAME)
#undef ZKV_CM_NAME
    default: return {};
  }
}

std::string_view codeManagerResultMeaning(int code) {
  switch (code) {
#define ZKV_CM_MEANING(name, value, meaning) \
  case value: return meaning;
    ZKV_CODE_MANAGER_RESULTS(ZKV_CM_MEANING)
#undef ZKV_CM_MEANING
    default: return {};
  }
}

// Plug-in numbers overlap code-manager numbers, so a raw result must not be passed on: 17 here
// becomes 24, while 17 as a code-manager result means that no such plug-in exists.
int mapPlugInManagerResult(int result) {
  switch (result) {
    case 0: return CM_SUCCESS;
    case 2: return CM_NO_SUCH_PLUGIN;
    case 3:
    case 4: return CM_PLUGIN_INVALID;
    case 5: return CM_PLUGIN_BOUNDARY;
    case 6: return CM_PLUGIN_INVALID_VARIABLE_LIST;
    case 7:
    case 8:
    case 9: return CM_NOT_FOUND;
    case 14: return CM_HANDLER_PROTOTYPE_MISMATCH;
    case 16: return CM_TEST_ROUTINE_NO_PLUGINS;
    case 17: return CM_TEST_ROUTINE_REFUSED_21;
    case 18: return CM_TEST_ROUTINE_REFUSED_22;
    case 19: return CM_TEST_ROUTINE_REFUSED_23;
    default: return CM_UNEXPECTED;
  }
}

// The same overlap applies to run results: a raw 13 is an aborted run, but 13 as a code-manager
// result is CM_NO_UNARY_OPCODE.
int mapRunResult(std::uint32_t vmResult) {
  switch (vmResult) {
    case 0: return CM_SUCCESS;
    case 1: return CM_RUN_INVALID_POP_TYPE;
    case 2: return CM_RUN_ILLEGAL_BYTE_CODE;
    case 13: return CM_RUN_ABORTED;
    case 14: return CM_SESSION_ENDED;
    default: return CM_UNEXPECTED;
  }
}

// ---------------------------------------------------------------------------------

namespace {
// Versions are unique across all buffers, so a buffer made where another was freed
// never shows an old version.
std::atomic<std::uint64_t> nextVersion{1};
// Counting starts at 1, so the version 0 of a fresh Linked matches no buffer. Relaxed order is
// enough because only uniqueness matters.
std::uint64_t newVersion() { return nextVersion.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

void CodeGenerator::FreeBytes::operator()(std::uint8_t* bytes) const { std::free(bytes); }

namespace {
std::uint8_t* reallocated(std::uint8_t* bytes, std::uint64_t size) {
  // A null pointer makes realloc allocate a new block. On failure the old block remains valid and
  // owned by the caller.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes, size));
  if (grown == nullptr) throw std::bad_alloc();
  return grown;
}
}  // namespace

CodeGenerator::CodeGenerator() { reset(); }

void CodeGenerator::reset() {
  // The fields are cleared before the new allocation, so if that throws, the object is a
  // consistent empty buffer that makeRoom can still grow.
  bytes_.reset();
  size_ = 0;
  capacity_ = 0;
  storage_ = 0;
  step_ = kInitialStep;
  bytes_.reset(reallocated(nullptr, kInitialStep));
  capacity_ = kInitialStep;
  storage_ = kInitialStep;
  version_ = newVersion();
}

// The capacity follows the growth step: 1024, then 16384 and 16384 more each time,
// until the held bytes plus n lie below it. The storage doubles beneath it.
void CodeGenerator::makeRoom(std::uint64_t n) {
  const std::uint64_t needed = std::uint64_t{size_} + n;
  // The comparison is strict, so the held size stays below the capacity.
  if (needed < capacity_) return;
  if (needed >= kMaxCodeSize) throw std::bad_alloc();
  std::uint64_t step = step_;
  if (step == kInitialStep) step = kGrowthStep;
  // Rounds up to the next multiple of 16384 above needed: 16384 gives 32768, and 40000 gives
  // 49152.
  if (needed >= step) step += ((needed - step) / kGrowthStep + 1) * kGrowthStep;
  if (step > storage_) {
    std::uint64_t storage = storage_ * 2;
    if (storage < step) storage = step;
    // On failure the old bytes stay where they are.
    std::uint8_t* grown = reallocated(bytes_.get(), storage);
    // realloc has already disposed of the old block, so the owner must let go of it without
    // freeing it again.
    static_cast<void>(bytes_.release());
    bytes_.reset(grown);
    storage_ = storage;
  }
  step_ = static_cast<std::uint32_t>(step);
  capacity_ = step_;
}

int CodeGenerator::append(std::span<const std::uint8_t> bytes) {
  makeRoom(bytes.size());
  if (!bytes.empty()) std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
  size_ += static_cast<std::uint32_t>(bytes.size());
  version_ = newVersion();
  return 0;
}

int CodeGenerator::patch(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  // The sum is taken in 64 bits, so a large offset cannot wrap around and pass the test.
  if (std::uint64_t{offset} + bytes.size() > size_) return 1;
  makeRoom(bytes.size());
  if (!bytes.empty()) std::memcpy(bytes_.get() + offset, bytes.data(), bytes.size());
  version_ = newVersion();
  return 0;
}

// ---------------------------------------------------------------------------------

std::uint32_t SourceFileTable::idFor(const std::string& fileName) {
  if (lastId_ != 0 && lastName_ == fileName) return lastId_;
  if (const auto it = byName_.find(fileName); it != byName_.end()) {
    lastName_ = fileName;
    lastId_ = it->second;
    return it->second;
  }
  // The map is ordered by id, so its last key is the largest: after ids 1 and 2 a new name gets 3.
  const std::uint32_t id = byId_.empty() ? 1 : byId_.rbegin()->first + 1;
  if (id == 0 || id > 0x7FFFFFFF) throw std::bad_alloc();  // ids are signed 32-bit keys
  byId_.emplace(id, fileName);
  byName_.emplace(fileName, id);
  lastName_ = fileName;
  lastId_ = id;
  return id;
}

// The pointer refers to the map's own string; later insertions leave it valid, clear() does not.
const std::string* SourceFileTable::name(std::uint32_t id) const {
  const auto it = byId_.find(id);
  return it != byId_.end() ? &it->second : nullptr;
}

void SourceFileTable::clear() {
  // A zero id is enough to disable the remembered name, which may keep its old text.
  lastId_ = 0;
  byId_.clear();
  byName_.clear();
}

// ---------------------------------------------------------------------------------

Instruction::Instruction(std::uint32_t opcode, OperandLayout layout) : opcode_(opcode) {
  const OpcodeInfo* row = opcodeInfo(opcode);
  assert(row != nullptr && row->layout == layout && "emitter and opcode table disagree");
  // A mismatch leaves size_ at 0, so bytes() is empty and later writes are refused.
  if (row == nullptr || row->layout != layout) {
    valid_ = false;
    return;
  }
  size_ = row->size;
  std::memcpy(bytes_.data(), &opcode, 4);
}

void Instruction::setHeader(std::uint32_t fileId, std::int32_t line) {
  if (!valid_) return;
  std::memcpy(bytes_.data() + 4, &fileId, 4);
  std::memcpy(bytes_.data() + 8, &line, 4);
}

bool Instruction::fits(std::uint32_t offset, std::uint64_t width) {
  const bool ok = valid_ && offset >= kInstructionHeaderSize && std::uint64_t{offset} + width <= size_;
  assert(ok && "operand written outside its instruction");
  // One bad write marks the whole instruction for good; later correct writes do not make it valid
  // again.
  if (!ok) valid_ = false;
  return ok;
}

void Instruction::putText(std::uint32_t offset, std::uint32_t width, std::string_view text) {
  if (width == 0 || !fits(offset, width)) return;
  // One byte is kept for the terminating NUL: with width 8, a text of 10 characters is cut to 7.
  // Width 0 was turned away above, so width - 1 cannot wrap.
  const std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memset(bytes_.data() + offset, 0, width);
  if (n != 0) std::memcpy(bytes_.data() + offset, text.data(), n);
}
