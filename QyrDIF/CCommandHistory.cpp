/*
 * Keeps the latest completed requests in a ring of fixed-size records and hands out copies of
 * them, newest first. append decodes the driver I/O block into a local record before it takes the
 * lock, so the lock covers little more than one slot copy. The write position, the two counts and
 * the capacity describe the ring together and change under that lock; resize resets them along
 * with the storage. Both snapshot forms read through newestFirst.
 */
#include "QyrDIF/CCommandHistory.h"

#include <cstring>
#include <new>

namespace {

std::int64_t readInt64(std::span<const std::uint8_t, CCommandHistory::kBlockSize> block, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(block[offset + i]) << (8 * i);
  return static_cast<std::int64_t>(value);
}

std::unique_ptr<CommandHistoryRecord[]> allocateRing(std::uint32_t n) {
  if (n == 0) return nullptr;
  // The product is taken in 64 bits so that a large n cannot wrap below the limit. At 344 bytes a
  // record, 3121342 slots still fit and one more throws.
  if (static_cast<std::uint64_t>(n) * sizeof(CommandHistoryRecord) > CCommandHistory::kMaxStorageBytes) throw std::bad_alloc();
  return std::make_unique<CommandHistoryRecord[]>(n);
}

}  // namespace

CCommandHistory::CCommandHistory() : records_(allocateRing(kDefaultCapacity)), capacity_(kDefaultCapacity) {}

CCommandHistory::~CCommandHistory() = default;

void CCommandHistory::append(std::span<const std::uint8_t, kBlockSize> block, std::int64_t submitTime) {
  CommandHistoryRecord record{};
  record.requestKind = static_cast<std::uint32_t>(block[8]) | static_cast<std::uint32_t>(block[9]) << 8 |
                       static_cast<std::uint32_t>(block[10]) << 16 | static_cast<std::uint32_t>(block[11]) << 24;
  std::memcpy(record.request, block.data() + 12, sizeof record.request);
  std::memcpy(record.reply, block.data() + 52, sizeof record.reply);
  record.elapsedTicks = readInt64(block, 384) - readInt64(block, 376);
  record.submitTime = submitTime;

  std::lock_guard guard(lock_);
  if (capacity_ == 0) return;
  // The wrap waits for the next append, so next_ may equal capacity_ between calls: with 3 slots,
  // the third append leaves it at 3 and the fourth writes slot 0.
  if (writtenSinceWrap_ >= capacity_) {
    next_ = 0;
    writtenSinceWrap_ = 0;
    filled_ = capacity_;
  }
  records_[next_] = record;
  if (filled_ < capacity_) ++filled_;
  ++writtenSinceWrap_;
  ++next_;
}

bool CCommandHistory::resize(std::uint32_t n) {
  std::unique_ptr<CommandHistoryRecord[]> storage;
  try {
    storage = allocateRing(n);  // outside the lock
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Declared before the guard, so destroyed after the guard has unlocked.
  std::unique_ptr<CommandHistoryRecord[]> old;  // freed outside the lock
  std::lock_guard guard(lock_);
  old = std::move(records_);
  records_ = std::move(storage);
  capacity_ = n;
  next_ = 0;
  writtenSinceWrap_ = 0;
  filled_ = 0;
  return true;
}

std::uint32_t CCommandHistory::capacity() const {
  std::lock_guard guard(lock_);
  return capacity_;
}

std::vector<CommandHistoryRecord> CCommandHistory::newestFirst() const {
  std::vector<CommandHistoryRecord> out;
  std::lock_guard guard(lock_);
  out.reserve(filled_);
  // From the slot before the write position backwards, wrapping to the last slot.
  std::uint32_t slot = next_;
  for (std::uint32_t i = 0; i < filled_; ++i) {
    // With 3 slots and four appends next_ is 1, and the walk visits slots 0, 2 and 1.
    slot = slot == 0 ? capacity_ - 1 : slot - 1;
    out.push_back(records_[slot]);
  }
  return out;
}

std::vector<CommandHistoryRecord> CCommandHistory::snapshot() const { return newestFirst(); }

CCommandHistory::Snapshot CCommandHistory::snapshot(std::uint32_t& count) const {
  const std::vector<CommandHistoryRecord> records = newestFirst();
  count = static_cast<std::uint32_t>(records.size());
  if (records.empty()) return nullptr;
  Snapshot array = std::make_unique<CommandHistoryRecord[]>(records.size());
  std::memcpy(array.get(), records.data(), records.size() * sizeof(CommandHistoryRecord));
  return array;
}

namespace QyrDIF {

RefCountPtrVoid threadCommandHistory() { return RefCountPtrVoid(RefCountPtr<CCommandHistory>()); }

}  // namespace QyrDIF
