// A fixed number of slots holding objects that a plug-in owns and hands to scripts
// as integer handles: a handle is a slot index, never an address.
#pragma once

#include <cstdint>
#include <memory>

template <class T>
class HandleTable {
 public:
  // `slotCount` empty slots; a count of 0 or less gives a table without slots.
  explicit HandleTable(std::int32_t slotCount)
      : slots_(slotCount > 0 ? std::make_unique<std::unique_ptr<T>[]>(static_cast<std::size_t>(slotCount))
                             : nullptr),
        count_(slotCount > 0 ? slotCount : 0) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Stores the object in the first empty slot and returns its index; -1 when every
  // slot is in use or the slots were released, and the object is deleted.
  std::int32_t insert(std::unique_ptr<T> object) {
    if (!slots_ || !object) return -1;
    for (std::int32_t i = 0; i < count_; ++i) {
      if (!slots_[static_cast<std::size_t>(i)]) {
        slots_[static_cast<std::size_t>(i)] = std::move(object);
        return i;
      }
    }
    return -1;
  }

  // The object at a handle; null for a handle outside 0..count-1, an empty slot or
  // a released table.
  T* get(std::int64_t handle) const {
    return valid(handle) ? slots_[static_cast<std::size_t>(handle)].get() : nullptr;
  }

  // Deletes the object at a handle and empties the slot; any other handle does nothing.
  void erase(std::int64_t handle) {
    if (valid(handle)) slots_[static_cast<std::size_t>(handle)].reset();
  }

  // Deletes every object and empties every slot; the slots stay. Returns the count.
  std::int32_t deleteAll() {
    if (slots_)
      for (std::int32_t i = 0; i < count_; ++i) slots_[static_cast<std::size_t>(i)].reset();
    return count_;
  }

  // Deletes every object and frees the slots; the table then holds nothing.
  void release() {
    deleteAll();
    slots_.reset();
  }

  std::int32_t slotCount() const { return count_; }
  bool isAllocated() const { return slots_ != nullptr; }

 private:
  bool valid(std::int64_t handle) const { return slots_ && handle >= 0 && handle < count_; }

  std::unique_ptr<std::unique_ptr<T>[]> slots_;
  std::int32_t count_ = 0;
};
