// The process-wide pool of I/O buffers from which the sessions' read and write
// buffers are taken. Every chunk has the pool's chunk size, fixed by the first
// non-zero size it is given. Chunks of DMA-capable physical memory are handed out
// while the pool has any free; otherwise zeroed heap chunks of the same size are
// made, and a heap chunk given back is kept for reuse while the pool holds fewer
// than kHeapChunkLimit chunks.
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

// A chunk as the pool hands it out and takes it back.
struct PhysicalBufferRecord {
  void* address = nullptr;
  std::uint32_t reserved = 0;
  std::uint32_t size = 0;
  std::uint32_t kind = 0;  // CPhysicalMemory::kChunkPhysical or kChunkHeap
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

  // Separate pools serve tests; the program uses instance().
  CPhysicalMemory();
  CPhysicalMemory(const CPhysicalMemory&) = delete;
  CPhysicalMemory& operator=(const CPhysicalMemory&) = delete;

  // Frees every chunk, given back or not.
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
  std::uint32_t chunkSize_ = 0;
  std::vector<Chunk> table_;
};
