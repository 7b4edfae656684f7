// Where a user of the container keeps its one parsed blob. Each owner has a slot of
// its own, so no owner can delete a container that another still uses; the library
// keeps no container of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Dravol/DravolData.h"

class DravolSlot {
 public:
  DravolSlot() = default;
  DravolSlot(const DravolSlot&) = delete;
  DravolSlot& operator=(const DravolSlot&) = delete;

  // A new container over a copy of `length` bytes, in place of the slot's old one.
  CDravolData& createDravolData(const std::uint8_t* bytes, std::size_t length);
  // Deletes the slot's container, if any.
  void deleteDravolData() { data_.reset(); }
  // The slot's container, or null.
  CDravolData* get() const { return data_.get(); }

 private:
  std::unique_ptr<CDravolData> data_;
};
