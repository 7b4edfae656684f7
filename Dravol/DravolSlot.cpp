/*
 * Replaces the slot's container, deleting the old one before `bytes` is read.
 */
#include "Dravol/DravolSlot.h"

#include <span>

CDravolData& DravolSlot::createDravolData(const std::uint8_t* bytes, std::size_t length) {
  data_.reset();
  data_ = std::make_unique<CDravolData>(std::span<const std::uint8_t>(bytes, length));
  return *data_;
}
