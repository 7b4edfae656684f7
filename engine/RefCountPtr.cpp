#include "engine/RefCountPtr.h"

#include <new>

#include "platform/Thread.h"

namespace _RCP_ {

std::uint32_t RefCountPtrBase::reset(void* object, RefCount* count, Deleter deleter) {
  if (object == object_ && count == count_) return useCount();

  // Take the new reference before dropping the old one, so that sharing the count
  // already held can never free it in between.
  RefCount* newCount = nullptr;
  std::uint32_t result = 0;
  if (object != nullptr) {
    if (count != nullptr) {
      result = count->fetch_add(1, std::memory_order_relaxed) + 1;
      newCount = count;
    } else {
      try {
        newCount = new RefCount(1);
      } catch (...) {
        deleter(object);  // the object was handed over: free it rather than leak it
        throw;
      }
      result = 1;
    }
  }
  release();
  if (newCount != nullptr) {
    object_ = object;
    count_ = newCount;
    deleter_ = deleter;
  }
  return result;
}

void RefCountPtrBase::release() noexcept {
  RefCount* count = count_;
  void* object = object_;
  Deleter deleter = deleter_;
  object_ = nullptr;
  count_ = nullptr;
  deleter_ = &noDelete;
  if (count != nullptr && count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete count;
    deleter(object);
  }
}

std::uint32_t currentThreadKey() noexcept { return platform::currentThreadSerial(); }

}  // namespace _RCP_
