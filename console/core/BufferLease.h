// A buffer window's hold on a session's buffer memory. The window never keeps a
// bare address: it reads and writes through a lease, which the session invalidates
// before the memory can go — when the script deletes the variable that owns it (a
// run-time function's local at the end of its command, clear all), when the
// variable the lease was taken on is bound to other storage, and when the engine is
// dismantled. A window whose lease is gone keeps the bytes it read last.
//
// Reading and writing happen on the GUI thread while it holds the session
// (AcquireSessionMutex) and while the session's worker waits (for a command, at a
// debugger stop, on the window's own request): the worker cannot delete the
// variable then, and invalidating takes the session mutex, so it waits for an
// access under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class SessionMutex;
class VarVariant;

class BufferLease {
 public:
  // `variable`, when known, is the variable whose element 0 the lease starts at;
  // the lease then also ends when that variable is bound to other storage.
  BufferLease(VarVariant* variable, void* data, std::uint32_t byteSize);
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;

  std::uint32_t byteSize() const { return byteSize_; }
  // The address the lease starts at (null for a lease on nothing).
  const void* address() const { return data_; }
  // The session has invalidated the lease; unlike valid(), this never looks at the
  // variable, so it may be asked at any time.
  bool invalidated() const { return !valid_.load(std::memory_order_acquire); }
  // Not yet invalidated (and, with a known variable, still bound to the same bytes).
  bool valid() const;
  // Copies min(out.size(), byteSize) bytes from the start; false (nothing copied)
  // once the lease is gone.
  bool read(std::span<std::uint8_t> out) const;
  // Writes the bytes at the offset; false (nothing written) once the lease is gone
  // or when they do not fit.
  bool write(std::uint32_t offset, std::span<const std::uint8_t> bytes);

  // Whether deleting this variable takes the leased memory with it: the variable
  // itself, or one that owns storage the lease lies in.
  bool endsWith(VarVariant* variable, const void* storage, std::uint64_t storageBytes) const;
  void invalidate() { valid_.store(false, std::memory_order_release); }

 private:
  bool stillBound() const;

  VarVariant* variable_;
  std::uint8_t* data_;
  std::uint32_t byteSize_;
  std::atomic<bool> valid_{true};
};

// The leases of one session, kept by its worker.
class BufferLeaseRegistry {
 public:
  // Invalidation holds this mutex (the session mutex) while it marks the leases.
  explicit BufferLeaseRegistry(SessionMutex* sessionMutex = nullptr) : sessionMutex_(sessionMutex) {}
  BufferLeaseRegistry(const BufferLeaseRegistry&) = delete;
  BufferLeaseRegistry& operator=(const BufferLeaseRegistry&) = delete;

  // A lease on `byteSize` bytes at `data` (an empty, already invalid lease for no
  // data). Any thread.
  std::shared_ptr<BufferLease> lease(VarVariant* variable, void* data, std::uint32_t byteSize);
  // The worker is about to delete the variable: leases on its memory end.
  void variableReleased(VarVariant* variable);
  // The engine goes: every lease ends.
  void invalidateAll();
  std::size_t liveCount();

 private:
  void forgetExpired();

  SessionMutex* sessionMutex_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<BufferLease>> leases_;
};
