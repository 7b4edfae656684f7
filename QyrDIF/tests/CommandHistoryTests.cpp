/*
 * Checks the ring of recent commands that CCommandHistory keeps. Tests build raw request blocks
 * with a number n planted in them, append them, and read the numbers back from snapshots, which
 * list the newest record first. Resizing empties the ring, and a refused resize leaves it
 * untouched. The last tests cover appends and snapshots running at once, and the separate history
 * that each thread gets.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "QyrDIF/CCommandHistory.h"
#include "engine/Threadleton.h"

namespace {

using Block = std::array<std::uint8_t, CCommandHistory::kBlockSize>;

// Writes little-endian, byte by byte, so the result doesn't depend on the host's byte order. The
// caller keeps offset + 4 within the block.
void put32(Block& block, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put64(Block& block, std::size_t offset, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Request n: kind 2, CDB byte n, sense byte n, issue 100n, completion 100n + n.
Block requestBlock(std::uint32_t n) {
  Block block{};
  put32(block, 0, 392);
  put32(block, 4, 53);
  put32(block, 8, 2);
  // The request part of a record starts at block byte 12, so this byte turns up as request[16],
  // where numbers() looks for it.
  block[28] = static_cast<std::uint8_t>(n);  // command
  block[52] = static_cast<std::uint8_t>(n);  // result data
  put32(block, 328, n * 512);                // bytes transferred
  put64(block, 376, 100ULL * n);
  // Completion minus issue is 101n - 100n = n, so the elapsed ticks also identify the request.
  put64(block, 384, 100ULL * n + n);
  return block;
}

// One byte carries the number, so n must stay below 256 for the lists to be comparable.
std::vector<std::uint32_t> numbers(const std::vector<CommandHistoryRecord>& records) {
  std::vector<std::uint32_t> out;
  for (const auto& record : records) out.push_back(record.request[16]);  // command byte 0
  return out;
}

TEST(CCommandHistory, ARecordCopiesTheBlocksParts) {
  CCommandHistory history;
  EXPECT_EQ(history.capacity(), 2048u);
  const Block block = requestBlock(7);
  history.append(block, 12345);
  const auto records = history.snapshot();
  ASSERT_EQ(records.size(), 1u);
  const CommandHistoryRecord& record = records[0];
  EXPECT_EQ(record.requestKind, 2u);
  // Request and reply are adjacent in the block: 40 bytes from 12 to 51, then 280 bytes from 52 to
  // 331.
  EXPECT_EQ(std::memcmp(record.request, block.data() + 12, 40), 0);
  EXPECT_EQ(std::memcmp(record.reply, block.data() + 52, 280), 0);
  EXPECT_EQ(record.elapsedTicks, 7);
  EXPECT_EQ(record.submitTime, 12345);
  // bytes transferred lie at 276 of the reply (block byte 328)
  EXPECT_EQ(record.reply[276] | record.reply[277] << 8, 7 * 512);
}

TEST(CCommandHistory, ARingOfFourKeepsTheNewestFour) {
  CCommandHistory history;
  ASSERT_TRUE(history.resize(4));
  for (std::uint32_t n = 1; n <= 3; ++n) history.append(requestBlock(n), n);
  EXPECT_EQ(numbers(history.snapshot()), (std::vector<std::uint32_t>{3, 2, 1}));
  history.append(requestBlock(4), 4);
  EXPECT_EQ(numbers(history.snapshot()), (std::vector<std::uint32_t>{4, 3, 2, 1}));
  // The ring is already full, so 5 and 6 overwrite the oldest records, 1 and 2.
  for (std::uint32_t n = 5; n <= 6; ++n) history.append(requestBlock(n), n);
  EXPECT_EQ(numbers(history.snapshot()), (std::vector<std::uint32_t>{6, 5, 4, 3}));
  std::uint32_t count = 0;
  // This overload hands out an array that the caller must return through freeSnapshot, which also
  // nulls the pointer.
  CCommandHistory::Snapshot array = history.snapshot(count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(array[0].request[16], 6);
  EXPECT_EQ(array[3].request[16], 3);
  CCommandHistory::freeSnapshot(array);
  EXPECT_EQ(array, nullptr);
  CCommandHistory::freeSnapshot(array);  // an empty one is ignored
}

TEST(CCommandHistory, Resizing) {
  CCommandHistory history;
  for (std::uint32_t n = 1; n <= 3; ++n) history.append(requestBlock(n), n);
  // to the same capacity: still emptied
  ASSERT_TRUE(history.resize(2048));
  // Starts at a nonzero value to show that an empty history still writes the count.
  std::uint32_t count = 9;
  EXPECT_EQ(history.snapshot(count), nullptr);
  EXPECT_EQ(count, 0u);

  history.append(requestBlock(1), 1);
  // too large: refused, records and capacity kept
  EXPECT_FALSE(history.resize(0xFFFFFFFFu));
  // One 344-byte record more than the storage limit holds, to probe the boundary itself.
  EXPECT_FALSE(history.resize(static_cast<std::uint32_t>(CCommandHistory::kMaxStorageBytes / 344 + 1)));
  EXPECT_EQ(history.capacity(), 2048u);
  EXPECT_EQ(history.snapshot().size(), 1u);

  // capacity 0 records nothing
  ASSERT_TRUE(history.resize(0));
  history.append(requestBlock(2), 2);
  EXPECT_TRUE(history.snapshot().empty());
  // A history at capacity 0 can be switched on again; with room for one, record 4 replaces 3.
  ASSERT_TRUE(history.resize(1));
  history.append(requestBlock(3), 3);
  history.append(requestBlock(4), 4);
  EXPECT_EQ(numbers(history.snapshot()), std::vector<std::uint32_t>{4});
}

TEST(CCommandHistory, AppendsFromFourThreadsWhileSnapshotsAreTaken) {
  CCommandHistory history;
  ASSERT_TRUE(history.resize(64));
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < 4; ++t)
    writers.emplace_back([&history, t] {
      // The numbers stay below 200 and fit the single byte. The 8000 appends in all far exceed the
      // 64 places, so the ring must end up full.
      for (std::uint32_t i = 0; i < 2000; ++i) history.append(requestBlock(t * 50 + i % 50), i);
    });
  std::thread reader([&] {
    while (!done.load()) {
      const auto records = history.snapshot();
      EXPECT_LE(records.size(), 64u);
      for (const auto& record : records) EXPECT_EQ(record.requestKind, 2u);
    }
  });
  // Writers are joined before done is set, so the reader keeps taking snapshots for as long as
  // appends run; without the flag its join would never return.
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(history.snapshot().size(), 64u);
}

TEST(CCommandHistory, OnePerThreadGivenToTheEngineContextByItsProvider) {
  const RefCountPtr<CCommandHistory> mine;
  EXPECT_EQ(mine.get(), RefCountPtr<CCommandHistory>().get());
  // Only the address is kept for comparison. It must not be dereferenced after the join, as the
  // other thread's history may be gone by then.
  CCommandHistory* other = nullptr;
  std::thread([&] { other = RefCountPtr<CCommandHistory>().get(); }).join();
  EXPECT_NE(other, mine.get());
  EXPECT_EQ(QyrDIF::threadCommandHistory().get(), mine.get());
}

}  // namespace
