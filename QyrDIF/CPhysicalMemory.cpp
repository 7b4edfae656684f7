/*
 * Supplies equal-sized I/O buffers, from contiguous tester memory while it lasts and from the heap
 * after that. COSPhysicalMemory takes the library's buffers, keeps them sorted by address and
 * lends out the longest gapless run. CPhysicalMemory obtains that run in its constructor, cuts it
 * into chunks on the first allocate after setChunkSize, and marks chunks used or free from then
 * on. The pool's mutex guards the chunk size and table; COSPhysicalMemory has no lock and is
 * called by the pool only during construction and destruction.
 */
#include "QyrDIF/CPhysicalMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QyrDIF/TesterLibrary.h"

CPhysicalMemory* CPhysicalMemory::instance() {
  // Initialized once even when several threads arrive together. A null result is kept too, so a
  // failed creation is not tried again.
  static const std::unique_ptr<CPhysicalMemory> pool = []() -> std::unique_ptr<CPhysicalMemory> {
    try {
      return std::make_unique<CPhysicalMemory>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return pool.get();
}

// ---- COSPhysicalMemory --------------------------------------------------------------

// The tester library, loaded now when it was not yet.
COSPhysicalMemory::COSPhysicalMemory()
    : COSPhysicalMemory(QyrDIF::loadTesterLibrary() ? QyrDIF::testerLibrary() : nullptr) {}

// A null library is allowed: acquireBlock then answers BLOCK_OK with an empty record, and the pool
// works from the heap.
COSPhysicalMemory::COSPhysicalMemory(std::shared_ptr<platform::TesterBufferLibrary> library)
    : library_(std::move(library)) {}

// Returns buffers still lent out as a block as well, so the block's user must be finished by now.
COSPhysicalMemory::~COSPhysicalMemory() {
  if (!library_) return;
  for (const Buffer& buffer : buffers_) library_->releaseBuffer(buffer.address);
}

// Asks for the next buffer's size, takes that buffer and asks again until the size is 0. After a
// failure the buffers taken so far stay in the list, and the destructor gives them back.
std::uint32_t COSPhysicalMemory::fill() {
  platform::TesterBufferStats stats;
  if (library_->getStats(stats) != 1) return BLOCK_LIBRARY_FAILED;
  while (stats.nextBufferSize != 0) {
    // Ends the loop for a library that never reports size 0.
    if (buffers_.size() >= kMaxBuffers) return BLOCK_LIBRARY_FAILED;
    Buffer buffer;
    buffer.size = stats.nextBufferSize;
    if (library_->getBuffer(buffer.size, buffer.address) != 1) return BLOCK_LIBRARY_FAILED;
    // Sorted insertion: acquireBlock compares only neighbours in the list, so it would miss runs
    // if the addresses were out of order.
    const auto place = std::upper_bound(buffers_.begin(), buffers_.end(), buffer.address,
                                        [](std::uintptr_t address, const Buffer& b) { return address < b.address; });
    buffers_.insert(place, buffer);
    if (library_->getStats(stats) != 1) return BLOCK_LIBRARY_FAILED;
  }
  return BLOCK_OK;
}

std::uint32_t COSPhysicalMemory::acquireBlock(PhysicalBlockRecord& record) {
  record.address = 0;
  record.size = 0;
  if (!library_) return BLOCK_OK;
  if (buffers_.empty()) {
    const std::uint32_t filled = fill();
    if (filled != BLOCK_OK) return filled;
  }
  // The longest run of free buffers, each starting where the one before ends.
  std::size_t bestStart = 0;
  std::size_t bestEnd = 0;  // one past
  std::uint64_t bestBytes = 0;
  // For free buffers of 0x10000 bytes at 0x100000, 0x110000 and 0x130000, the first two form a run
  // of 0x20000 and the third starts a new one.
  for (std::size_t i = 0; i < buffers_.size();) {
    if (buffers_[i].group != -1) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::uint64_t bytes = buffers_[i].size;
    while (j + 1 < buffers_.size() && buffers_[j + 1].group == -1 &&
           std::uint64_t{buffers_[j].address} + buffers_[j].size == buffers_[j + 1].address) {
      ++j;
      bytes += buffers_[j].size;
    }
    // Strictly greater, so the first of equal runs wins.
    if (bytes > bestBytes) {
      bestStart = i;
      bestEnd = j + 1;
      bestBytes = bytes;
    }
    i = j + 1;
  }
  if (bestBytes == 0) return BLOCK_NO_RUN;
  // Takes the lowest number not in use: with groups 0 and 2 lent out, the new one is 1. Sharing a
  // number would make releaseBlock free two blocks at once.
  std::int32_t group = 0;
  while (std::any_of(buffers_.begin(), buffers_.end(), [group](const Buffer& b) { return b.group == group; })) ++group;
  for (std::size_t i = bestStart; i < bestEnd; ++i) buffers_[i].group = group;
  record.address = buffers_[bestStart].address;
  record.size = bestBytes;
  return BLOCK_OK;
}

std::uint32_t COSPhysicalMemory::releaseBlock(const PhysicalBlockRecord& record) {
  const auto holder = std::find_if(buffers_.begin(), buffers_.end(), [&](const Buffer& b) {
    // Subtracting after the first comparison avoids an overflow of address plus size at the top of
    // the address space.
    return record.address >= b.address && record.address - b.address < b.size;
  });
  // An unknown address or a buffer already free changes nothing and still answers BLOCK_OK.
  if (holder == buffers_.end() || holder->group == -1) return BLOCK_OK;
  const std::int32_t group = holder->group;
  for (Buffer& buffer : buffers_)
    if (buffer.group == group) buffer.group = -1;
  return BLOCK_OK;
}

// ---- CPhysicalMemory ---------------------------------------------------------------

CPhysicalMemory::CPhysicalMemory() : CPhysicalMemory(std::make_unique<COSPhysicalMemory>()) {}

CPhysicalMemory::CPhysicalMemory(std::unique_ptr<COSPhysicalMemory> source) : source_(std::move(source)) {
  // A source that fails is not an error for the pool: the block is emptied and allocate uses the
  // heap.
  if (source_ && source_->acquireBlock(block_) != COSPhysicalMemory::BLOCK_OK) block_ = PhysicalBlockRecord{};
}

CPhysicalMemory::~CPhysicalMemory() {
  // The chunks point into the block, so they go before it is returned.
  table_.clear();
  if (source_ && block_.address != 0) source_->releaseBlock(block_);
}

void CPhysicalMemory::setChunkSize(std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  // Chunks do not record their own size; release and reuse rely on chunkSize_ holding for all of
  // them, so it must not change once set.
  if (chunkSize_ == 0) chunkSize_ = bytes;
}

std::uint32_t CPhysicalMemory::allocate(PhysicalBufferRecord& record) {
  std::lock_guard lock(mutex_);
  // The block is carved into chunks on the first allocation after the size is set;
  // a remainder shorter than a chunk is not used.
  if (table_.empty() && chunkSize_ != 0 && block_.address != 0 && block_.size >= chunkSize_) {
    // A block of 0x50000 bytes with chunks of 0x20000 gives 2 chunks and leaves 0x10000 unused.
    const std::uint64_t count = block_.size / chunkSize_;
    try {
      table_.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t i = 0; i < count; ++i) {
        Chunk chunk;
        chunk.address = reinterpret_cast<unsigned char*>(block_.address + static_cast<std::uintptr_t>(i * chunkSize_));
        table_.push_back(std::move(chunk));
      }
    } catch (const std::bad_alloc&) {
      table_.clear();  // no room for the table: the heap alone
      // Stops later calls from carving again. The address stays set, so the destructor still
      // returns the block.
      block_.size = 0;
    }
  }
  record = PhysicalBufferRecord{};
  if (chunkSize_ == 0) return CHUNK_NO_SIZE;

  // Carved chunks sit ahead of heap chunks, which are appended, so the first free match prefers
  // physical memory.
  const auto freeChunk = std::find_if(table_.begin(), table_.end(), [](const Chunk& c) { return !c.inUse; });
  if (freeChunk != table_.end()) {
    freeChunk->inUse = true;
    // The previous user's data is still in a reused chunk; a new heap chunk is already zeroed by
    // calloc.
    std::memset(freeChunk->address, 0, chunkSize_);
    record.address = freeChunk->address;
    record.size = chunkSize_;
    record.kind = freeChunk->heap ? kChunkHeap : kChunkPhysical;
    return CHUNK_FROM_POOL;
  }

  HeapBlock block(static_cast<unsigned char*>(std::calloc(chunkSize_, 1)));
  if (!block) return CHUNK_NO_MEMORY;
  Chunk chunk;
  // Must be read before the move, which leaves `block` null.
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

// When nothing was taken, allocate has zeroed the record, so all three out values are 0.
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
  // release takes the mutex itself, and it is not recursive, so this must not be called with it
  // held.
  release(record);
}

std::uint32_t CPhysicalMemory::chunkSize() const {
  std::lock_guard lock(mutex_);
  return chunkSize_;
}

std::size_t CPhysicalMemory::chunkCount() const {
  std::lock_guard lock(mutex_);
  // Stays 0 until the first allocate, even when a block was obtained.
  return table_.size();
}
