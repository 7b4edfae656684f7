#include "console/core/InfoItemText.h"

#include <algorithm>
#include <cstring>

#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"

namespace {

// Pointer arrays reach their slots' variables; a chain this deep is not followed.
constexpr int kMaxChain = 16;

std::uint64_t readableFrom(VarVariant& variable, std::uint32_t index, int depth) {
  if (variable.elementAddressConst(index) == nullptr) return 0;
  // Element i of a pointer array is element 0 of the variable in slot i.
  if (auto* indirect = dynamic_cast<VarIndirectBase*>(&variable); indirect != nullptr && variable.getKind() >= 2) {
    VariableEntry* slot = nullptr;
    if (depth >= kMaxChain || indirect->getTarget(slot, index) != VARIANT_NO_ERROR || slot == nullptr ||
        slot->variable == nullptr)
      return 0;
    return readableFrom(*slot->variable, 0, depth + 1);
  }
  const std::uint32_t count = variable.getCount();
  const std::uint64_t byCount = index < count ? std::uint64_t{count - index} * variable.getElementSize() : 0;
  return std::min<std::uint64_t>(byCount, variable.bytesFromIndex(index));
}

}  // namespace

std::uint64_t InfoItemText::readableBytes(VarVariant& variable, std::uint32_t index) {
  return readableFrom(variable, index, 0);
}

std::string InfoItemText::valueText(const SessionInfoItem& item) {
  VarVariant* variable = item.key1;
  if (variable == nullptr) return {};
  const std::uint64_t element = std::uint64_t{item.key2} + variable->getIndex();
  if (element >= variable->getCount()) return {};
  const auto e = static_cast<std::uint32_t>(element);
  const bool scalar = dynamic_cast<VarValueBase*>(variable) != nullptr;

  std::string text;
  if (!item.asText) {
    variable->toStringRadix(text, e, item.asHex && scalar);
    return text;
  }
  if (scalar) {
    variable->toString(text, e);
    return text;
  }
  // Buffers and views: the characters stored from the element on, up to the first
  // zero byte or the end of the storage.
  const auto* bytes = static_cast<const char*>(variable->elementAddressConst(e));
  const std::uint64_t available = readableBytes(*variable, e);
  if (bytes == nullptr || available == 0) return {};
  const auto limit = static_cast<std::size_t>(available);
  const void* zero = std::memchr(bytes, 0, limit);
  const std::size_t length = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : limit;
  return std::string(bytes, length);
}
