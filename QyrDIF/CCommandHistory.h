// The command history of a thread: a fixed-capacity ring of the requests its
// transports completed, newest overwriting oldest, read by the command-history
// window newest first.
//
// Written on the completion threads, resized on the session's worker, read on the
// GUI thread: every access to the ring holds the history's lock, and the lock is
// never held while calling out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/RefCountPtr.h"

// One completed request (344 bytes, little-endian as the decoder reads it).
struct CommandHistoryRecord {
  std::uint32_t requestKind;      // 0 adapter, 1 channel, 2 device request
  std::uint8_t request[40];       // bytes 12-51 of the driver I/O block
  std::uint8_t reply[280];        // bytes 52-331 of the driver I/O block
  std::uint8_t reserved[4];
  std::int64_t elapsedTicks;      // completion stamp minus issue stamp
  std::int64_t submitTime;        // the counter when the request entered the transport
};
static_assert(sizeof(CommandHistoryRecord) == 344);
static_assert(offsetof(CommandHistoryRecord, request) == 4);
static_assert(offsetof(CommandHistoryRecord, reply) == 44);
static_assert(offsetof(CommandHistoryRecord, elapsedTicks) == 328);
static_assert(offsetof(CommandHistoryRecord, submitTime) == 336);

class CCommandHistory {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 2048;
  static constexpr std::size_t kBlockSize = 392;  // a driver I/O block
  // Storage beyond this counts as an allocation failure.
  static constexpr std::uint64_t kMaxStorageBytes = 1ULL << 30;

  using Snapshot = std::unique_ptr<CommandHistoryRecord[]>;

  CCommandHistory();
  virtual ~CCommandHistory();
  CCommandHistory(const CCommandHistory&) = delete;
  CCommandHistory& operator=(const CCommandHistory&) = delete;

  // Records one completed request from its driver I/O block and the stamp taken
  // when it was submitted. A history of capacity 0 records nothing.
  void append(std::span<const std::uint8_t, kBlockSize> block, std::int64_t submitTime);
  // An empty history of n slots; false (nothing changed) when the storage cannot be
  // had. The records held before are discarded, also when n is the capacity.
  bool resize(std::uint32_t n);
  std::uint32_t capacity() const;
  // Copies of the filled records, newest first.
  Snapshot snapshot(std::uint32_t& count) const;
  std::vector<CommandHistoryRecord> snapshot() const;
  // Gives back a snapshot array; an empty one is ignored.
  static void freeSnapshot(Snapshot& array) { array.reset(); }

 private:
  std::vector<CommandHistoryRecord> newestFirst() const;

  mutable std::mutex lock_;
  std::unique_ptr<CommandHistoryRecord[]> records_;
  std::uint32_t next_ = 0;
  std::uint32_t writtenSinceWrap_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t filled_ = 0;
};

template <>
struct IsPerThread<CCommandHistory> : std::true_type {};

namespace QyrDIF {

// The calling thread's history, as the engine context keeps it.
RefCountPtrVoid threadCommandHistory();

}  // namespace QyrDIF
