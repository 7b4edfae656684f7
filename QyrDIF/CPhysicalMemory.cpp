#include "QyrDIF/CPhysicalMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

CPhysicalMemory* CPhysicalMemory::instance() {
  static const std::unique_ptr<CPhysicalMemory> pool = []() -> std::unique_ptr<CPhysicalMemory> {
    try {
      return std::make_unique<CPhysicalMemory>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return pool.get();
}

CPhysicalMemory::CPhysicalMemory() = default;

CPhysicalMemory::~CPhysicalMemory() = default;

void CPhysicalMemory::setChunkSize(std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  if (chunkSize_ == 0) chunkSize_ = bytes;
}

std::uint32_t CPhysicalMemory::allocate(PhysicalBufferRecord& record) {
  std::lock_guard lock(mutex_);
  record = PhysicalBufferRecord{};
  if (chunkSize_ == 0) return CHUNK_NO_SIZE;

  const auto freeChunk = std::find_if(table_.begin(), table_.end(), [](const Chunk& c) { return !c.inUse; });
  if (freeChunk != table_.end()) {
    freeChunk->inUse = true;
    std::memset(freeChunk->address, 0, chunkSize_);
    record.address = freeChunk->address;
    record.size = chunkSize_;
    record.kind = freeChunk->heap ? kChunkHeap : kChunkPhysical;
    return CHUNK_FROM_POOL;
  }

  HeapBlock block(static_cast<unsigned char*>(std::calloc(chunkSize_, 1)));
  if (!block) return CHUNK_NO_MEMORY;
  Chunk chunk;
  chunk.address = block.get();
  chunk.heap = std::move(block);
  chunk.inUse = true;
  try {
    table_.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {
    return CHUNK_NO_MEMORY;  // the chunk is freed with `chunk`
  }
  record.address = table_.back().address;
  record.size = chunkSize_;
  record.kind = kChunkHeap;
  return CHUNK_NEW_HEAP;
}

std::uint32_t CPhysicalMemory::release(PhysicalBufferRecord& record) {
  std::lock_guard lock(mutex_);
  const auto chunk = std::find_if(table_.begin(), table_.end(),
                                  [&](const Chunk& c) { return c.address != nullptr && c.address == record.address; });
  if (chunk != table_.end()) {
    chunk->inUse = false;
    // A crowded pool does not keep heap chunks for reuse.
    if (chunk->heap && table_.size() >= kHeapChunkLimit) table_.erase(chunk);
  }
  record = PhysicalBufferRecord{};
  return 0;
}

std::uint32_t CPhysicalMemory::takeChunk(void*& address, std::uint32_t& size, std::uint32_t& kind) {
  PhysicalBufferRecord record;
  const std::uint32_t result = allocate(record);
  address = record.address;
  size = record.size;
  kind = record.kind;
  return result;
}

void CPhysicalMemory::giveBackChunk(void* address) {
  PhysicalBufferRecord record;
  record.address = address;
  release(record);
}

std::uint32_t CPhysicalMemory::chunkSize() const {
  std::lock_guard lock(mutex_);
  return chunkSize_;
}

std::size_t CPhysicalMemory::chunkCount() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}
