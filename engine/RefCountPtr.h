// Reference-counted pointers {object, shared count, deleter}, and the per-thread
// registries behind them: for a per-thread type T, a default-constructed
// RefCountPtr<T> is the calling thread's instance of T, created on first use.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

// Marks T as a per-thread type. Each such type specialises it to std::true_type
// next to its declaration, so that every user of RefCountPtr<T> sees it.
template <class T>
struct IsPerThread : std::false_type {};

// For a per-thread type, marks the constructor with an argument as "always start
// afresh": it replaces the thread's registered instance instead of creating it only
// when missing.
template <class T>
struct PerThreadArgumentReplaces : std::false_type {};

namespace _RCP_ {

using RefCount = std::atomic<std::uint32_t>;
using Deleter = void (*)(void*);

inline void noDelete(void*) {}

template <class T>
void defaultDelete(void* object) {
  static_assert(sizeof(T) > 0, "the deleter needs the complete type");
  delete static_cast<T*>(object);  // virtual destructor for class hierarchies
}

// Untyped root: holds the object, the shared count and the deleter.
class RefCountPtrBase {
 public:
  RefCountPtrBase() = default;
  RefCountPtrBase(const RefCountPtrBase& other) { reset(other.object_, other.count_, other.deleter_); }
  RefCountPtrBase& operator=(const RefCountPtrBase& other) {
    reset(other.object_, other.count_, other.deleter_);
    return *this;
  }
  virtual ~RefCountPtrBase() { release(); }

  // Takes `object` with `deleter`, sharing `count` when given (count + 1) or
  // starting a new count of 1; a null object leaves the pointer empty. Holding the
  // same object and count already changes nothing. Returns the resulting count.
  std::uint32_t reset(void* object, RefCount* count, Deleter deleter);
  // Drops this reference; the last one frees the count and calls the deleter.
  void release() noexcept;

  void* get() const { return object_; }
  RefCount* sharedCount() const { return count_; }
  Deleter deleter() const { return deleter_; }
  // Current number of references; 0 when empty.
  std::uint32_t useCount() const { return count_ ? count_->load(std::memory_order_acquire) : 0; }
  explicit operator bool() const { return object_ != nullptr; }

 protected:
  void* object_ = nullptr;
  RefCount* count_ = nullptr;
  Deleter deleter_ = &noDelete;
};

}  // namespace _RCP_

// Typed access to a shared object; never creates one.
template <class T>
class RefCountPtrNoCreate : public _RCP_::RefCountPtrBase {
 public:
  RefCountPtrNoCreate() = default;
  RefCountPtrNoCreate(const RefCountPtrNoCreate&) = default;
  RefCountPtrNoCreate& operator=(const RefCountPtrNoCreate&) = default;
  ~RefCountPtrNoCreate() override = default;

  T* get() const { return static_cast<T*>(object_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
};

namespace _RCP_ {

// Process-wide map (thread serial -> the thread's instance) of one per-thread type,
// under its own lock. Entries stay until the process ends.
template <class T>
class PerThreadRegistry {
 public:
  // The calling thread's instance, created with `make` when it has none.
  template <class Make>
  static void find(RefCountPtrBase& out, Make&& make);
  // Registers a fresh instance from `make` for the calling thread, replacing any.
  template <class Make>
  static void replace(RefCountPtrBase& out, Make&& make);
  // Number of registered threads.
  static std::size_t size();

 private:
  struct Map {
    std::mutex mutex;
    std::map<std::uint32_t, RefCountPtrNoCreate<T>> entries;
    ~Map();
  };
  static Map* map();
  static std::uint32_t key();
  static void share(RefCountPtrBase& out, const RefCountPtrBase& from) { out = from; }
  template <class Make>
  static RefCountPtrNoCreate<T> create(Make&& make);

  // Trivially destructible, so it can be read even while statics are torn down.
  static inline std::atomic<bool> destroyed_{false};
};

}  // namespace _RCP_

template <class T>
class RefCountPtr : public RefCountPtrNoCreate<T> {
 public:
  // For a per-thread type: the calling thread's instance (created on first use).
  // Otherwise an empty pointer.
  RefCountPtr() {
    if constexpr (IsPerThread<T>::value) {
      static_assert(sizeof(T) > 0, "per-thread types are created on first use");
      _RCP_::PerThreadRegistry<T>::find(*this, [] { return new T(); });
    }
  }

  // Takes the object with a new count of 1; `deleter` frees it with the last reference.
  explicit RefCountPtr(T* object, _RCP_::Deleter deleter = &_RCP_::defaultDelete<T>) {
    this->reset(object, nullptr, deleter);
  }

  // For a per-thread type: the calling thread's instance built from `argument`.
  // Types marked with PerThreadArgumentReplaces always get a fresh instance that
  // replaces the registered one; the others get one only when the thread has none.
  template <class A>
    requires(IsPerThread<T>::value && std::constructible_from<T, A> &&
             !std::is_convertible_v<A, T*> &&
             !std::is_base_of_v<_RCP_::RefCountPtrBase, std::remove_cvref_t<A>>)
  explicit RefCountPtr(A&& argument) {
    auto make = [&] { return new T(std::forward<A>(argument)); };
    if constexpr (PerThreadArgumentReplaces<T>::value)
      _RCP_::PerThreadRegistry<T>::replace(*this, make);
    else
      _RCP_::PerThreadRegistry<T>::find(*this, make);
  }

  RefCountPtr(const RefCountPtr&) = default;
  RefCountPtr& operator=(const RefCountPtr&) = default;
  ~RefCountPtr() override = default;

  // A typed reference may be taken back from its no-create form.
  explicit RefCountPtr(const RefCountPtrNoCreate<T>& other) : RefCountPtrNoCreate<T>(other) {}
};

// Shares the object, count and deleter of any RefCountPtr without knowing the type.
class RefCountPtrVoid : public _RCP_::RefCountPtrBase {
 public:
  RefCountPtrVoid() = default;
  RefCountPtrVoid(const _RCP_::RefCountPtrBase& other) : RefCountPtrBase(other) {}
  RefCountPtrVoid(const RefCountPtrVoid&) = default;
  RefCountPtrVoid& operator=(const _RCP_::RefCountPtrBase& other) {
    RefCountPtrBase::operator=(other);
    return *this;
  }
  RefCountPtrVoid& operator=(const RefCountPtrVoid&) = default;
  ~RefCountPtrVoid() override = default;
};

// ---------------------------------------------------------------------------------

namespace _RCP_ {

std::uint32_t currentThreadKey() noexcept;

template <class T>
std::uint32_t PerThreadRegistry<T>::key() {
  return currentThreadKey();
}

template <class T>
typename PerThreadRegistry<T>::Map* PerThreadRegistry<T>::map() {
  // Created once, thread-safely, on first use; destroyed at process exit.
  static Map instance;
  return destroyed_.load(std::memory_order_acquire) ? nullptr : &instance;
}

template <class T>
PerThreadRegistry<T>::Map::~Map() {
  // Release the entries outside the lock: a destructor may look up other registries.
  std::map<std::uint32_t, RefCountPtrNoCreate<T>> entriesToRelease;
  {
    std::lock_guard lock(mutex);
    destroyed_.store(true, std::memory_order_release);
    entriesToRelease.swap(entries);
  }
}

template <class T>
template <class Make>
RefCountPtrNoCreate<T> PerThreadRegistry<T>::create(Make&& make) {
  RefCountPtrNoCreate<T> fresh;
  fresh.reset(make(), nullptr, &defaultDelete<T>);
  return fresh;
}

template <class T>
template <class Make>
void PerThreadRegistry<T>::find(RefCountPtrBase& out, Make&& make) {
  Map* registry = map();
  const std::uint32_t k = key();
  if (registry != nullptr) {
    std::lock_guard lock(registry->mutex);
    auto it = registry->entries.find(k);
    if (it != registry->entries.end()) {
      share(out, it->second);
      return;
    }
  }
  // Only the calling thread inserts under its own key, so building the instance
  // outside the lock cannot race with another insertion for the same key.
  RefCountPtrNoCreate<T> fresh = create(make);
  if (registry != nullptr) {
    std::lock_guard lock(registry->mutex);
    share(out, registry->entries.try_emplace(k, fresh).first->second);
    return;
  }
  // At process exit the registry is gone: the caller alone holds the instance.
  share(out, fresh);
}

template <class T>
template <class Make>
void PerThreadRegistry<T>::replace(RefCountPtrBase& out, Make&& make) {
  RefCountPtrNoCreate<T> fresh = create(make);
  RefCountPtrNoCreate<T> previous;  // released after the lock is dropped
  if (Map* registry = map()) {
    std::lock_guard lock(registry->mutex);
    RefCountPtrNoCreate<T>& entry = registry->entries[key()];
    previous = entry;
    entry = fresh;
  }
  share(out, fresh);
}

template <class T>
std::size_t PerThreadRegistry<T>::size() {
  Map* registry = map();
  if (registry == nullptr) return 0;
  std::lock_guard lock(registry->mutex);
  return registry->entries.size();
}

}  // namespace _RCP_
