// The process-wide pool of I/O buffers from which the sessions' read and write
// buffers are taken. Every chunk has the pool's chunk size, fixed by the first
// non-zero size it is given. When the tester library can hand out physically
// contiguous memory, the pool carves its chunks out of one block of it
// (COSPhysicalMemory finds the block); those are handed out while any is free.
// Otherwise zeroed heap chunks of the same size are made, and a heap chunk given
// back is kept for reuse while the pool holds fewer than kHeapChunkLimit chunks.
//
// Every session's Global plug-in takes and gives back chunks on its own worker
// thread, so the chunk table and the chunks are guarded by the pool's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/TesterBuffers.h"

// A chunk as the pool hands it out and takes it back.
struct PhysicalBufferRecord {
  void* address = nullptr;
  std::uint32_t reserved = 0;
  std::uint32_t size = 0;
  std::uint32_t kind = 0;  // CPhysicalMemory::kChunkPhysical or kChunkHeap
};

// A block of tester buffers that follow each other without a gap.
struct PhysicalBlockRecord {
  std::uintptr_t address = 0;
  std::uint32_t reserved = 0;
  std::uint64_t size = 0;
};

// Obtains and returns the tester library's buffers.
class COSPhysicalMemory {
 public:
  // Results of acquireBlock.
  enum : std::uint32_t {
    BLOCK_OK = 0,             // a block, or no tester library (the record is then empty)
    BLOCK_LIBRARY_FAILED = 4,  // a buffer call of the library failed
    BLOCK_NO_RUN = 5,         // no free buffer left
  };
  // More buffers than this from one library count as a failing library.
  static constexpr std::size_t kMaxBuffers = 65536;

  // Over the tester library, loaded now when it was not yet; none: not loaded.
  COSPhysicalMemory();
  explicit COSPhysicalMemory(std::shared_ptr<platform::TesterBufferLibrary> library);
  // Gives every buffer back to the library.
  virtual ~COSPhysicalMemory();
  COSPhysicalMemory(const COSPhysicalMemory&) = delete;
  COSPhysicalMemory& operator=(const COSPhysicalMemory&) = delete;

  // Takes all the library's buffers on first use, then hands out the longest run
  // of free buffers that follow each other (the first of equal runs).
  virtual std::uint32_t acquireBlock(PhysicalBlockRecord& record);
  // Every buffer of the block containing the record's address is free again.
  virtual std::uint32_t releaseBlock(const PhysicalBlockRecord& record);

  bool libraryLoaded() const { return library_ != nullptr; }

 private:
  struct Buffer {
    std::uintptr_t address = 0;
    std::uint32_t size = 0;
    std::int32_t group = -1;  // -1: free
  };
  std::uint32_t fill();

  std::shared_ptr<platform::TesterBufferLibrary> library_;
  std::vector<Buffer> buffers_;  // by address
};

class CPhysicalMemory {
 public:
  // Kinds of chunk.
  enum : std::uint32_t {
    kChunkPhysical = 1,  // DMA-capable physical memory
    kChunkHeap = 2,      // heap memory
  };

  // Results of allocate and takeChunk.
  enum : std::uint32_t {
    CHUNK_FROM_POOL = 0,   // a free chunk of the pool was taken
    CHUNK_NEW_HEAP = 1,    // the pool had none free: a new heap chunk was made
    CHUNK_NO_SIZE = 2,     // no chunk size is set; nothing taken
    CHUNK_NO_MEMORY = 3,   // the heap had no room for a new chunk
  };

  // A heap chunk given back while the table holds this many chunks or more is freed.
  static constexpr std::size_t kHeapChunkLimit = 21;

  // The process-wide pool, created on the first call and destroyed at process exit;
  // null only when it could not be created.
  static CPhysicalMemory* instance();

  // Separate pools serve tests; the program uses instance(). The block comes from
  // the installed tester library, or from the given source.
  CPhysicalMemory();
  explicit CPhysicalMemory(std::unique_ptr<COSPhysicalMemory> source);
  CPhysicalMemory(const CPhysicalMemory&) = delete;
  CPhysicalMemory& operator=(const CPhysicalMemory&) = delete;

  // Frees every chunk, given back or not, and returns the block.
  virtual ~CPhysicalMemory();
  // Takes effect only while no chunk size is set; 0 and later sizes are ignored.
  virtual void setChunkSize(std::uint32_t bytes);
  // A zeroed chunk: the record holds its address, the chunk size and its kind on 0
  // and 1; the record is all zero on 2 and 3.
  virtual std::uint32_t allocate(PhysicalBufferRecord& record);
  // The chunk at the record's address is free again and the record is zeroed. An
  // address the pool did not hand out changes nothing. Answers 0.
  virtual std::uint32_t release(PhysicalBufferRecord& record);

  // allocate with the record's fields as out values.
  std::uint32_t takeChunk(void*& address, std::uint32_t& size, std::uint32_t& kind);
  // release of the chunk at that address.
  void giveBackChunk(void* address);

  std::uint32_t chunkSize() const;
  // Chunks in the table, free or in use.
  std::size_t chunkCount() const;

 private:
  struct FreeHeap {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
  };
  using HeapBlock = std::unique_ptr<unsigned char, FreeHeap>;

  struct Chunk {
    unsigned char* address = nullptr;
    HeapBlock heap;  // the chunk's storage when it is heap memory; empty for physical
    bool inUse = false;
  };

  mutable std::mutex mutex_;
  std::unique_ptr<COSPhysicalMemory> source_;
  PhysicalBlockRecord block_;
  std::uint32_t chunkSize_ = 0;
  std::vector<Chunk> table_;
};
