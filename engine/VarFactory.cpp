/*
 * Creates script variables from a type code and the shape of a declaration. A switch turns the
 * runtime code into a C++ type, and the single-shape factories supply only the construction for
 * that type. newVarForDeclaration works out the shape from pointer depth and dimensions, reports
 * the variable kind and delegates. Null stands alike for an unsupported type, a rejected shape and
 * a failed allocation.
 */
#include "engine/VarFactory.h"

#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

namespace {

// Calls make(std::type_identity<T>) with the T of the type code's basic class and
// hands the created variable to the caller; null for other classes and on failure.
template <typename Make>
VarVariant* create(ScriptTypeCode type, Make make) {
  // Constructors may throw when storage runs out; the exception ends here and becomes null.
  // release() is reached only once construction has succeeded.
  try {
    switch (ScriptTypeClass(type)) {
      case 1: return make(std::type_identity<bool>{}).release();
      case 2: return make(std::type_identity<char>{}).release();
      case 3: return make(std::type_identity<unsigned char>{}).release();
      case 4: return make(std::type_identity<short>{}).release();
      case 5: return make(std::type_identity<unsigned short>{}).release();
      case 6: return make(std::type_identity<int>{}).release();
      case 7: return make(std::type_identity<unsigned int>{}).release();
      case 8: return make(std::type_identity<std::int64_t>{}).release();
      case 9: return make(std::type_identity<std::uint64_t>{}).release();
      case 10: return make(std::type_identity<double>{}).release();
      default: return nullptr;
    }
  } catch (const VariantFailure&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

// Same failure handling as create, for variables whose C++ type is fixed at the call.
template <typename Make>
VarVariant* createOne(Make make) {
  try {
    return make().release();
  } catch (const VariantFailure&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace

VarVariant* newVarValue(ScriptTypeCode type) {
  return create(type, [](auto tag) -> std::unique_ptr<VarVariant> {
    return std::make_unique<VarValue<typename decltype(tag)::type>>();
  });
}

VarVariant* newVarBuffer(ScriptTypeCode type, std::uint32_t count) {
  return create(type, [count](auto tag) -> std::unique_ptr<VarVariant> {
    return std::make_unique<VarBuffer<typename decltype(tag)::type>>(count);
  });
}

VarVariant* newVarIndirect(ScriptTypeCode type) {
  return create(type, [type](auto tag) -> std::unique_ptr<VarVariant> {
    using T = typename decltype(tag)::type;
    // A pointer to bool is built on char but still receives the original type code.
    if constexpr (std::is_same_v<T, bool>)
      return std::make_unique<VarIndirect<char>>(type);
    else
      return std::make_unique<VarIndirect<T>>(type);
  });
}

VarVariant* newVarIndirectPtr(ScriptTypeCode type, std::int32_t pointerDepth) {
  // Depth 1 belongs to newVarIndirect.
  if (pointerDepth < 2) return nullptr;
  return create(type, [type, pointerDepth](auto tag) -> std::unique_ptr<VarVariant> {
    return std::make_unique<VarIndirectPtr<typename decltype(tag)::type>>(pointerDepth, type);
  });
}

VarVariant* newVarIndirectPtrVector(ScriptTypeCode type, std::uint32_t count, std::int32_t pointerDepth) {
  if (pointerDepth < 2) return nullptr;
  return create(type, [type, count, pointerDepth](auto tag) -> std::unique_ptr<VarVariant> {
    return std::make_unique<VarIndirectPtrVector<typename decltype(tag)::type>>(count, pointerDepth, type);
  });
}

VarVariant* newVarForDeclaration(ScriptTypeCode type, std::int32_t pointerDepth,
                                 std::span<const std::uint32_t> dimensions, VariableKind& kind) {
  // Product of the dimensions in 64 bits; any zero makes it 0 (no dimensions).
  std::uint64_t product = dimensions.empty() ? 0 : 1;
  bool tooLarge = false;
  for (const std::uint32_t d : dimensions) {
    if (d == 0) {
      product = 0;
      tooLarge = false;
      break;
    }
    // Multiplying stops at the first overflow, so the 64-bit product itself cannot wrap. The loop
    // still runs on because a later zero cancels everything: 65536, 65536, 0 ends as no
    // dimensions, not as too large.
    if (!tooLarge) {
      product *= d;
      tooLarge = product > std::numeric_limits<std::uint32_t>::max();
    }
  }
  const bool array = product != 0;
  // The cast loses bits when tooLarge is set, so n is used only after that flag has been tested.
  const auto n = static_cast<std::uint32_t>(product);

  // kind is set before any failure return, so the caller learns it even when the result is null.
  if (pointerDepth >= 2) {
    kind = array ? kKindPointerArray : kKindPointerPointer;
    if (!array) return newVarIndirectPtr(type, pointerDepth);
    return tooLarge ? nullptr : newVarIndirectPtrVector(type, n, pointerDepth);
  }
  if (!array) {
    kind = pointerDepth == 1 ? kKindPointer : kKindScalar;
    if (pointerDepth < 0) return nullptr;
    return pointerDepth == 1 ? newVarIndirect(type) : newVarValue(type);
  }
  // For a structure the product of the dimensions is its size in bytes.
  if (type == kTypeStruct) {
    kind = kKindStruct;
    if (pointerDepth < 0 || tooLarge) return nullptr;
    // The pointer form does not receive the size.
    if (pointerDepth == 1) return createOne([] { return std::make_unique<VarIndirectStruct>(); });
    return createOne([n] { return std::make_unique<VarStruct>(n); });
  }
  // Depths 0 and 1 end here alike, as a buffer of n elements.
  kind = kKindBuffer;
  if (pointerDepth < 0 || tooLarge) return nullptr;
  return newVarBuffer(type, n);
}
