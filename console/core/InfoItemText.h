// The value text of an information item: the script variable the item watches,
// read at its element, as text, decimal or hexadecimal. Reads never go beyond the
// storage the variable really holds: an element past the variable's end, a missing
// variable or text without a terminating zero give what lies inside the storage.
#pragma once

#include <cstdint>
#include <string>

#include "console/core/MySessionThread.h"

class VarVariant;

class InfoItemText {
 public:
  // The text shown in an item's value cell.
  static std::string valueText(const SessionInfoItem& item);

  // How many bytes lie readable from element `index`'s address of the variable (0
  // when that address is null or beyond the storage).
  static std::uint64_t readableBytes(VarVariant& variable, std::uint32_t index);
};
