/*
 * Exercises a pool that lends out zeroed memory chunks of one fixed size, and the source that can
 * supply it with contiguous tester buffers. A chunk size has to be set before chunks go out; they
 * return by address or by record, and the result code tells a reused chunk from a new heap one. A
 * scripted library stands in for the tester and logs the buffers given back, so ownership can be
 * checked once the pool or source is destroyed. The threaded tests fill chunks with a per-thread
 * byte, so sharing shows up as a foreign value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "QyrDIF/CPhysicalMemory.h"
#include "platform/TesterBuffers.h"

namespace {

// An empty range counts as all zero, so a size of 0 passes without reading the address.
bool allZero(const void* address, std::uint32_t size) {
  const std::span bytes(static_cast<const unsigned char*>(address), size);
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

TEST(CPhysicalMemoryTest, InstanceIsOneProcessWidePool) {
  // Other tests build their own pools: the chunk size sticks once set, so a shared instance would
  // carry state from one test to the next.
  CPhysicalMemory* pool = CPhysicalMemory::instance();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(CPhysicalMemory::instance(), pool);
}

TEST(CPhysicalMemoryTest, NothingIsHandedOutBeforeAChunkSizeIsSet) {
  CPhysicalMemory pool;
  // Starts with junk in the fields, so the zeros checked below must have been written by the
  // failing allocate.
  PhysicalBufferRecord record{reinterpret_cast<void*>(0x10), 1, 2, 3};
  EXPECT_EQ(pool.allocate(record), CPhysicalMemory::CHUNK_NO_SIZE);
  EXPECT_EQ(record.address, nullptr);
  EXPECT_EQ(record.reserved, 0u);
  EXPECT_EQ(record.size, 0u);
  EXPECT_EQ(record.kind, 0u);
  EXPECT_EQ(pool.chunkCount(), 0u);
}

TEST(CPhysicalMemoryTest, TheFirstNonZeroChunkSizeStays) {
  CPhysicalMemory pool;
  // Zero leaves the size unset, so 512 is still accepted afterwards, while 4096 comes too late.
  pool.setChunkSize(0);
  EXPECT_EQ(pool.chunkSize(), 0u);
  pool.setChunkSize(512);
  pool.setChunkSize(4096);
  EXPECT_EQ(pool.chunkSize(), 512u);

  void* address = nullptr;
  std::uint32_t size = 0;
  std::uint32_t kind = 0;
  EXPECT_EQ(pool.takeChunk(address, size, kind), CPhysicalMemory::CHUNK_NEW_HEAP);
  EXPECT_EQ(size, 512u);
  pool.giveBackChunk(address);
}

TEST(CPhysicalMemoryTest, AGivenBackHeapChunkIsReusedAndZeroedAgain) {
  CPhysicalMemory pool;
  pool.setChunkSize(256);

  void* first = nullptr;
  std::uint32_t size = 0;
  std::uint32_t kind = 0;
  ASSERT_EQ(pool.takeChunk(first, size, kind), CPhysicalMemory::CHUNK_NEW_HEAP);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(kind, CPhysicalMemory::kChunkHeap);
  EXPECT_TRUE(allZero(first, size));
  // Dirties the chunk, so zeros seen on its reuse can only come from the pool clearing it again.
  std::memset(first, 0xA5, size);

  // A second chunk while the first is in use is another new one.
  void* second = nullptr;
  EXPECT_EQ(pool.takeChunk(second, size, kind), CPhysicalMemory::CHUNK_NEW_HEAP);
  EXPECT_NE(second, first);

  pool.giveBackChunk(first);
  void* again = nullptr;
  EXPECT_EQ(pool.takeChunk(again, size, kind), CPhysicalMemory::CHUNK_FROM_POOL);
  EXPECT_EQ(again, first);
  EXPECT_EQ(kind, CPhysicalMemory::kChunkHeap);
  EXPECT_TRUE(allZero(again, size));
  // Three takes but two chunks: the reused one adds nothing to the count.
  EXPECT_EQ(pool.chunkCount(), 2u);

  pool.giveBackChunk(again);
  pool.giveBackChunk(second);
}

TEST(CPhysicalMemoryTest, ACrowdedPoolFreesHeapChunksGivenBack) {
  CPhysicalMemory pool;
  pool.setChunkSize(64);
  // One record per chunk up to the limit; the literal 21 below pins that constant, so changing it
  // means changing the counts here too.
  std::vector<PhysicalBufferRecord> taken(CPhysicalMemory::kHeapChunkLimit);
  for (auto& record : taken) ASSERT_EQ(pool.allocate(record), CPhysicalMemory::CHUNK_NEW_HEAP);
  ASSERT_EQ(pool.chunkCount(), 21u);

  // 21 chunks: the one given back is freed; at 20 the next one is kept.
  void* const kept = taken[1].address;
  // Release also clears the record's address, which is why the address of the second chunk was
  // copied beforehand.
  EXPECT_EQ(pool.release(taken[0]), 0u);
  EXPECT_EQ(taken[0].address, nullptr);
  EXPECT_EQ(pool.chunkCount(), 20u);
  pool.release(taken[1]);
  EXPECT_EQ(pool.chunkCount(), 20u);

  PhysicalBufferRecord reused;
  EXPECT_EQ(pool.allocate(reused), CPhysicalMemory::CHUNK_FROM_POOL);
  EXPECT_EQ(reused.address, kept);
  pool.release(reused);
  // Starts at 2 because the first two records are already released, and the chunk of the second
  // went back through the reused record.
  for (std::size_t i = 2; i < taken.size(); ++i) pool.release(taken[i]);
}

TEST(CPhysicalMemoryTest, AnAddressThePoolDidNotHandOutChangesNothing) {
  CPhysicalMemory pool;
  pool.setChunkSize(32);
  PhysicalBufferRecord record;
  ASSERT_EQ(pool.allocate(record), CPhysicalMemory::CHUNK_NEW_HEAP);
  // Same size as a real chunk, so the address alone marks it as foreign.
  unsigned char stranger[32] = {};
  pool.giveBackChunk(stranger);
  pool.giveBackChunk(nullptr);
  PhysicalBufferRecord next;
  EXPECT_EQ(pool.allocate(next), CPhysicalMemory::CHUNK_NEW_HEAP);  // the first is still in use
  pool.release(record);
  pool.release(next);
}

TEST(CPhysicalMemoryTest, SessionsOnSeveralThreadsNeverShareAChunk) {
  CPhysicalMemory pool;
  constexpr std::uint32_t kSize = 128;
  pool.setChunkSize(kSize);
  // Workers only count faults; the main thread checks the total once, after joining them.
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The loop counter is captured by value because it changes while threads start; the rest is
    // captured by reference and outlives them through the join.
    threads.emplace_back([&, t] {
      // Marks run from 1 to 6, never 0, so a filled chunk can't be mistaken for a freshly cleared
      // one.
      const auto mark = static_cast<unsigned char>(t + 1);
      for (int i = 0; i < 200; ++i) {
        void* address = nullptr;
        std::uint32_t size = 0;
        std::uint32_t kind = 0;
        if (pool.takeChunk(address, size, kind) > CPhysicalMemory::CHUNK_NEW_HEAP || size != kSize) {
          ++faults;
          continue;
        }
        if (!allZero(address, size)) ++faults;
        std::memset(address, mark, size);
        // Gives other threads a chance to write while this one still holds the chunk; an overlap
        // then shows in the check below.
        std::this_thread::yield();
        const std::span bytes(static_cast<unsigned char*>(address), size);
        if (std::any_of(bytes.begin(), bytes.end(), [&](unsigned char b) { return b != mark; })) ++faults;
        pool.giveBackChunk(address);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  // Each thread holds at most one chunk at a time, so a seventh would mean a new one was made
  // while a free one existed.
  EXPECT_LE(pool.chunkCount(), 6u);
}

// ---- the tester's buffers ------------------------------------------------------

// A tester library that hands out the buffers it was given, in order.
class FakeTesterLibrary : public platform::TesterBufferLibrary {
 public:
  // Address and size pairs, handed out in this order whatever their addresses.
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> buffers;
  std::vector<std::uintptr_t> released;
  bool statsFail = false;
  bool getFails = false;

  // Size 0 marks the end of the list. The size is filled in even when the call reports failure, so
  // only the return value tells the caller.
  std::uint32_t getStats(platform::TesterBufferStats& stats) override {
    stats.nextBufferSize = next_ < buffers.size() ? buffers[next_].second : 0;
    return statsFail ? 0 : 1;
  }
  // Succeeds only for the exact size getStats announced. A refusal leaves both the address and the
  // position in the list unchanged.
  std::uint32_t getBuffer(std::uint32_t size, std::uintptr_t& address) override {
    if (getFails || next_ >= buffers.size() || buffers[next_].second != size) return 0;
    address = buffers[next_++].first;
    return 1;
  }
  // Only logs the address; a released buffer isn't offered again.
  void releaseBuffer(std::uintptr_t address) override { released.push_back(address); }

 private:
  // Shared by both calls: getStats peeks at this entry, and a successful getBuffer moves past it.
  std::size_t next_ = 0;
};

TEST(COSPhysicalMemoryTest, TheLongestRunOfContiguousFreeBuffersWins) {
  auto library = std::make_shared<FakeTesterLibrary>();
  // Two runs result: 0x1000 + 0x1000 meets 0x2000, which joins two buffers into 0x2000 bytes,
  // while 0x8000 alone has 0x3000 and so goes first.
  library->buffers = {{0x8000, 0x3000}, {0x2000, 0x1000}, {0x1000, 0x1000}};  // kept in address order
  {
    COSPhysicalMemory source(library);
    PhysicalBlockRecord block;
    ASSERT_EQ(source.acquireBlock(block), 0u);
    EXPECT_EQ(block.address, 0x8000u);
    EXPECT_EQ(block.size, 0x3000u);
    PhysicalBlockRecord second;
    ASSERT_EQ(source.acquireBlock(second), 0u);
    EXPECT_EQ(second.address, 0x1000u);
    EXPECT_EQ(second.size, 0x2000u);
    PhysicalBlockRecord none;
    EXPECT_EQ(source.acquireBlock(none), COSPhysicalMemory::BLOCK_NO_RUN);
    // 0x2800 lies in the second buffer of the block from 0x1000 to 0x2FFF, yet the whole block
    // becomes free, as the next acquire shows.
    EXPECT_EQ(source.releaseBlock(PhysicalBlockRecord{0x2800, 0, 0}), 0u);  // any address in the block
    PhysicalBlockRecord again;
    ASSERT_EQ(source.acquireBlock(again), 0u);
    EXPECT_EQ(again.address, 0x1000u);
  }
  // Two blocks were still held when the source was destroyed; their buffers come back too, counted
  // per buffer and not per block.
  EXPECT_EQ(library->released.size(), 3u);  // every buffer given back

  // Equal runs: the first one.
  auto tie = std::make_shared<FakeTesterLibrary>();
  // The first two join into 0x2000 bytes, the same length as the single buffer at 0x8000.
  tie->buffers = {{0x1000, 0x1000}, {0x2000, 0x1000}, {0x8000, 0x2000}};
  COSPhysicalMemory tied(tie);
  PhysicalBlockRecord block;
  ASSERT_EQ(tied.acquireBlock(block), 0u);
  EXPECT_EQ(block.address, 0x1000u);
  EXPECT_EQ(block.size, 0x2000u);
}

TEST(COSPhysicalMemoryTest, WithoutALibraryThereIsNoBlockAndFailingCallsAnswer4) {
  COSPhysicalMemory none(nullptr);
  PhysicalBlockRecord block{1, 0, 2};
  // Having no library is not an error: the code is 0, so a caller must also look at the size to
  // know whether it got a block.
  EXPECT_EQ(none.acquireBlock(block), 0u);
  EXPECT_EQ(block.address, 0u);
  EXPECT_EQ(block.size, 0u);
  EXPECT_FALSE(none.libraryLoaded());

  auto failing = std::make_shared<FakeTesterLibrary>();
  failing->buffers = {{0x1000, 0x1000}};
  failing->statsFail = true;
  EXPECT_EQ(COSPhysicalMemory(failing).acquireBlock(block), COSPhysicalMemory::BLOCK_LIBRARY_FAILED);
  failing->statsFail = false;
  failing->getFails = true;
  EXPECT_EQ(COSPhysicalMemory(failing).acquireBlock(block), COSPhysicalMemory::BLOCK_LIBRARY_FAILED);
  // This library answers its calls but has nothing to offer, which gives a different code from a
  // failing one.
  auto empty = std::make_shared<FakeTesterLibrary>();
  EXPECT_EQ(COSPhysicalMemory(empty).acquireBlock(block), COSPhysicalMemory::BLOCK_NO_RUN);
}

// A tester library over real memory: one contiguous block.
struct RealBlock {
  std::vector<unsigned char> memory;
  std::shared_ptr<FakeTesterLibrary> library = std::make_shared<FakeTesterLibrary>();
  // The 0xAB fill makes a chunk that was not cleared visible. The library keeps the raw address of
  // this vector, so it must not be resized and has to outlive any pool using it.
  explicit RealBlock(std::uint32_t bytes) : memory(bytes, 0xAB) {
    library->buffers = {{reinterpret_cast<std::uintptr_t>(memory.data()), bytes}};
  }
  bool inside(const void* address) const {
    const auto* p = static_cast<const unsigned char*>(address);
    return p >= memory.data() && p < memory.data() + memory.size();
  }
};

TEST(CPhysicalMemoryTest, ChunksComeFromTheTesterBlockThenFromTheHeap) {
  RealBlock real(10 << 20);
  {
    CPhysicalMemory pool(std::make_unique<COSPhysicalMemory>(real.library));
    // 10 MiB divided by 2 MiB gives exactly five chunks, so the sixth request has to go to the
    // heap.
    pool.setChunkSize(2 << 20);
    std::vector<PhysicalBufferRecord> chunks(5);
    for (auto& chunk : chunks) {
      ASSERT_EQ(pool.allocate(chunk), CPhysicalMemory::CHUNK_FROM_POOL);
      EXPECT_EQ(chunk.kind, CPhysicalMemory::kChunkPhysical);
      EXPECT_TRUE(real.inside(chunk.address));
      EXPECT_TRUE(allZero(chunk.address, chunk.size));
    }
    EXPECT_EQ(pool.chunkCount(), 5u);
    PhysicalBufferRecord sixth;
    ASSERT_EQ(pool.allocate(sixth), CPhysicalMemory::CHUNK_NEW_HEAP);
    EXPECT_EQ(sixth.kind, CPhysicalMemory::kChunkHeap);
    EXPECT_FALSE(real.inside(sixth.address));
    void* const first = chunks[0].address;
    pool.release(chunks[0]);
    PhysicalBufferRecord again;
    ASSERT_EQ(pool.allocate(again), CPhysicalMemory::CHUNK_FROM_POOL);
    EXPECT_EQ(again.address, first);
    EXPECT_EQ(again.kind, CPhysicalMemory::kChunkPhysical);
  }
  // The block was a single buffer, so one release is logged however many chunks were cut from it,
  // even with some still taken.
  EXPECT_EQ(real.library->released.size(), 1u);

  // A block shorter than one chunk: the heap alone.
  RealBlock small(4096);
  CPhysicalMemory pool(std::make_unique<COSPhysicalMemory>(small.library));
  pool.setChunkSize(8192);
  PhysicalBufferRecord chunk;
  EXPECT_EQ(pool.allocate(chunk), CPhysicalMemory::CHUNK_NEW_HEAP);
  pool.release(chunk);
}

TEST(CPhysicalMemoryTest, EightThreadsShareTheBlockAndTheHeapWithoutSharingAChunk) {
  // Room for 16 chunks, while 8 threads holding 3 each can want 24 at once, so up to 8 must come
  // from the heap.
  RealBlock real(16 * 4096);
  CPhysicalMemory pool(std::make_unique<COSPhysicalMemory>(real.library));
  constexpr std::uint32_t kSize = 4096;
  pool.setChunkSize(kSize);
  std::atomic<int> faults{0};
  std::atomic<int> physical{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const auto mark = static_cast<unsigned char>(t + 1);
      for (int i = 0; i < 100; ++i) {
        PhysicalBufferRecord held[3];
        for (auto& record : held) {
          if (pool.allocate(record) > CPhysicalMemory::CHUNK_NEW_HEAP || !allZero(record.address, kSize)) ++faults;
          if (record.kind == CPhysicalMemory::kChunkPhysical) ++physical;
          std::memset(record.address, mark, kSize);
        }
        std::this_thread::yield();
        for (auto& record : held) {
          const std::span bytes(static_cast<unsigned char*>(record.address), kSize);
          // The check comes before the release, since another thread may take and clear the chunk
          // as soon as it is back.
          if (std::any_of(bytes.begin(), bytes.end(), [&](unsigned char b) { return b != mark; })) ++faults;
          pool.release(record);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  // Without this the test could pass on heap chunks alone and never touch the tester block.
  EXPECT_GT(physical.load(), 0);
}

}  // namespace
