#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "QyrDIF/CPhysicalMemory.h"

namespace {

bool allZero(const void* address, std::uint32_t size) {
  const std::span bytes(static_cast<const unsigned char*>(address), size);
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

TEST(CPhysicalMemoryTest, InstanceIsOneProcessWidePool) {
  CPhysicalMemory* pool = CPhysicalMemory::instance();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(CPhysicalMemory::instance(), pool);
}

TEST(CPhysicalMemoryTest, NothingIsHandedOutBeforeAChunkSizeIsSet) {
  CPhysicalMemory pool;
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
  EXPECT_EQ(pool.chunkCount(), 2u);

  pool.giveBackChunk(again);
  pool.giveBackChunk(second);
}

TEST(CPhysicalMemoryTest, ACrowdedPoolFreesHeapChunksGivenBack) {
  CPhysicalMemory pool;
  pool.setChunkSize(64);
  std::vector<PhysicalBufferRecord> taken(CPhysicalMemory::kHeapChunkLimit);
  for (auto& record : taken) ASSERT_EQ(pool.allocate(record), CPhysicalMemory::CHUNK_NEW_HEAP);
  ASSERT_EQ(pool.chunkCount(), 21u);

  // 21 chunks: the one given back is freed; at 20 the next one is kept.
  void* const kept = taken[1].address;
  EXPECT_EQ(pool.release(taken[0]), 0u);
  EXPECT_EQ(taken[0].address, nullptr);
  EXPECT_EQ(pool.chunkCount(), 20u);
  pool.release(taken[1]);
  EXPECT_EQ(pool.chunkCount(), 20u);

  PhysicalBufferRecord reused;
  EXPECT_EQ(pool.allocate(reused), CPhysicalMemory::CHUNK_FROM_POOL);
  EXPECT_EQ(reused.address, kept);
  pool.release(reused);
  for (std::size_t i = 2; i < taken.size(); ++i) pool.release(taken[i]);
}

TEST(CPhysicalMemoryTest, AnAddressThePoolDidNotHandOutChangesNothing) {
  CPhysicalMemory pool;
  pool.setChunkSize(32);
  PhysicalBufferRecord record;
  ASSERT_EQ(pool.allocate(record), CPhysicalMemory::CHUNK_NEW_HEAP);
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
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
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
        std::this_thread::yield();
        const std::span bytes(static_cast<unsigned char*>(address), size);
        if (std::any_of(bytes.begin(), bytes.end(), [&](unsigned char b) { return b != mark; })) ++faults;
        pool.giveBackChunk(address);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(pool.chunkCount(), 6u);
}

}  // namespace
