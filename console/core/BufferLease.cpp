/*
 * Guards a variable's raw element memory with an atomic flag and a check that the variable still
 * points there. The registry keeps weak references to the leases it hands out; when a variable is
 * released or the engine goes, it collects the affected ones under its own mutex, then clears
 * their flags under the session mutex. Reading and writing test validity and copy without locking,
 * so the caller has to hold the session throughout.
 */
#include "console/core/BufferLease.h"

#include <algorithm>
#include <cstring>

#include "console/core/SessionMutex.h"
#include "engine/VarIndirect.h"
#include "engine/VarVariant.h"

namespace {

bool overlaps(const std::uint8_t* data, std::uint32_t size, const void* storage, std::uint64_t bytes) {
  if (data == nullptr || storage == nullptr || bytes == 0) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(data);
  const auto s = reinterpret_cast<std::uintptr_t>(storage);
  // A lease of zero bytes counts as one byte, so it still ends with the storage it points into.
  // Ranges are half-open: a 4-byte lease at 100 does not overlap storage starting at 104.
  const std::uintptr_t aEnd = a + std::max<std::uint32_t>(size, 1);
  return a < s + bytes && s < aEnd;
}

}  // namespace

BufferLease::BufferLease(VarVariant* variable, void* data, std::uint32_t byteSize)
    : variable_(variable), data_(static_cast<std::uint8_t*>(data)), byteSize_(data != nullptr ? byteSize : 0) {
  if (data_ == nullptr) invalidate();
}

bool BufferLease::stillBound() const {
  if (variable_ == nullptr) return true;
  if (variable_->elementAddressConst(0) != data_) return false;
  const std::uint64_t bytes = std::uint64_t{variable_->getCount()} * variable_->getElementSize();
  // The smaller of the two sizes must still cover the lease: 400 leased bytes fail once the
  // variable has 50 elements of 4 bytes.
  return std::min<std::uint64_t>(bytes, variable_->bytesFromIndex(0)) >= byteSize_;
}

// The flag is tested first because stillBound() dereferences the variable, which may be deleted
// once the lease is invalidated.
bool BufferLease::valid() const { return valid_.load(std::memory_order_acquire) && stillBound(); }

bool BufferLease::read(std::span<std::uint8_t> out) const {
  if (!valid()) return false;
  const std::size_t count = std::min<std::size_t>(out.size(), byteSize_);
  if (count > 0) std::memcpy(out.data(), data_, count);
  return true;
}

bool BufferLease::write(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  if (!valid()) return false;
  // Subtracting after the first test cannot wrap; with 16 bytes, offset 12 takes at most 4.
  if (offset > byteSize_ || bytes.size() > byteSize_ - offset) return false;
  if (!bytes.empty()) std::memcpy(data_ + offset, bytes.data(), bytes.size());
  return true;
}

bool BufferLease::endsWith(VarVariant* variable, const void* storage, std::uint64_t storageBytes) const {
  return variable == variable_ || overlaps(data_, byteSize_, storage, storageBytes);
}

// ---------------------------------------------------------------------------------
// BufferLeaseRegistry

std::shared_ptr<BufferLease> BufferLeaseRegistry::lease(VarVariant* variable, void* data, std::uint32_t byteSize) {
  auto lease = std::make_shared<BufferLease>(variable, data, byteSize);
  if (!lease->valid()) return lease;
  std::lock_guard lock(mutex_);
  forgetExpired();
  leases_.push_back(lease);
  return lease;
}

void BufferLeaseRegistry::forgetExpired() {
  std::erase_if(leases_, [](const std::weak_ptr<BufferLease>& lease) { return lease.expired(); });
}

void BufferLeaseRegistry::variableReleased(VarVariant* variable) {
  if (variable == nullptr) return;
  // Views and pointers own no storage: only the deletion of the variable itself, or
  // of an owner of the memory, ends a lease.
  const void* storage = nullptr;
  std::uint64_t bytes = 0;
  if (dynamic_cast<VarIndirectBase*>(variable) == nullptr) {
    storage = variable->elementAddressConst(0);
    bytes = variable->bytesFromIndex(0);
  }
  // Strong references keep the leases alive after mutex_ is dropped. Waiting for the session with
  // mutex_ held could deadlock with a session holder calling lease().
  std::vector<std::shared_ptr<BufferLease>> ending;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : leases_)
      if (auto lease = weak.lock(); lease && lease->endsWith(variable, storage, bytes)) ending.push_back(lease);
  }
  if (ending.empty()) return;
  // A window may be reading the memory right now, holding the session: wait for it.
  const bool take = sessionMutex_ != nullptr && !sessionMutex_->heldByCaller();
  if (take) sessionMutex_->lock();
  for (const auto& lease : ending) lease->invalidate();
  if (take) sessionMutex_->unlock();
}

void BufferLeaseRegistry::invalidateAll() {
  std::vector<std::shared_ptr<BufferLease>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : leases_)
      if (auto lease = weak.lock()) all.push_back(lease);
    leases_.clear();
  }
  const bool take = sessionMutex_ != nullptr && !sessionMutex_->heldByCaller();
  if (take) sessionMutex_->lock();
  for (const auto& lease : all) lease->invalidate();
  if (take) sessionMutex_->unlock();
}

std::size_t BufferLeaseRegistry::liveCount() {
  std::lock_guard lock(mutex_);
  // An ended lease still counts while something holds it, unless invalidateAll() cleared the list.
  forgetExpired();
  return leases_.size();
}
