// Argument popping for hand-written plug-in command tables: a command's arguments
// are popped in the shape its parameter rows give, last argument first, into a
// tuple ordered first argument first. Value parameters arrive as the native type of
// their script type; pointer and buffer parameters as a Reference (entry + element
// index), which the command checks before it touches any storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/ScriptTypeCode.h"
#include "engine/VariableEntry.h"
#include "engine/VirtualMachineStack.h"

namespace CommandArguments {

// A pointer or buffer argument: the designated entry (null for a reference to
// nothing) and the element index.
struct Reference {
  VariableEntry* entry = nullptr;
  std::uint32_t index = 0;

  VarVariant* variable() const { return entry != nullptr ? entry->variable : nullptr; }
};

// The native type of a value argument, by the basic class of its script type.
template <ScriptTypeCode Class>
struct ValueOf;
template <> struct ValueOf<kTypeBool> { using type = bool; };
template <> struct ValueOf<kTypeInt8> { using type = std::int8_t; };
template <> struct ValueOf<kTypeUInt8> { using type = std::uint8_t; };
template <> struct ValueOf<kTypeInt16> { using type = std::int16_t; };
template <> struct ValueOf<kTypeUInt16> { using type = std::uint16_t; };
template <> struct ValueOf<kTypeInt32> { using type = std::int32_t; };
template <> struct ValueOf<kTypeUInt32> { using type = std::uint32_t; };
template <> struct ValueOf<kTypeInt64> { using type = std::int64_t; };
template <> struct ValueOf<kTypeUInt64> { using type = std::uint64_t; };
template <> struct ValueOf<kTypeDouble> { using type = double; };

template <ScriptTypeCode Type, bool IsValue>
struct ArgumentOf {
  using type = Reference;
};
template <ScriptTypeCode Type>
struct ArgumentOf<Type, true> {
  using type = typename ValueOf<ScriptTypeClass(Type)>::type;
};

template <const auto& Rows, std::size_t I>
using ArgumentType = typename ArgumentOf<Rows[I].type, Rows[I].kind == kKindScalar>::type;

// Parameters before a variadic one (which is always the last row).
template <const auto& Rows>
constexpr std::size_t kFixedCount = [] {
  std::size_t n = 0;
  for (const ParameterDescriptor& p : Rows) {
    if (p.kind == kKindVariadic) break;
    ++n;
  }
  return n;
}();

template <const auto& Rows>
constexpr bool kHasVariadic = kFixedCount<Rows> < std::size(Rows);

// Cells of the fixed parameters: one per value, two per reference.
template <const auto& Rows>
constexpr std::uint64_t kFixedCells = [] {
  std::uint64_t cells = 0;
  for (std::size_t i = 0; i < kFixedCount<Rows>; ++i) cells += Rows[i].kind == kKindScalar ? 1 : 2;
  return cells;
}();

// Whether the call record describes the cells the rows need: every fixed argument,
// and after them only two-cell references (variadic values arrive as references to
// temporaries). Anything else would make a value cell be read as an address.
template <const auto& Rows>
bool recordFits(const PlugInCallRecord& record) {
  constexpr std::uint64_t fixed = kFixedCount<Rows>;
  if constexpr (kHasVariadic<Rows>) {
    return record.argumentCount >= fixed &&
           record.argumentCells == kFixedCells<Rows> + 2 * (std::uint64_t{record.argumentCount} - fixed);
  } else {
    return record.argumentCount == fixed && record.argumentCells == kFixedCells<Rows>;
  }
}

inline bool recordIsEmpty(const PlugInCallRecord& record) {
  return record.argumentCount == 0 && record.argumentCells == 0;
}

// One argument from the top of the stack; a value is read from its cell's low bytes.
template <class T>
T popArgument(PlugInBase& plugIn, VirtualMachineStack& values) {
  if constexpr (std::is_same_v<T, Reference>) {
    Reference r;
    r.entry = plugIn.popReference(r.index);
    return r;
  } else if constexpr (std::is_same_v<T, double>) {
    return values.popDouble();
  } else if constexpr (std::is_same_v<T, bool>) {
    return (values.pop64() & 0xFF) != 0;
  } else {
    return static_cast<T>(values.pop64());  // integral: the low bytes of the cell
  }
}

template <const auto& Rows, std::size_t... I>
auto popReversed(PlugInBase& plugIn, VirtualMachineStack& values, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  std::tuple<ArgumentType<Rows, I>...> arguments{};
  // The last argument lies on top: fill the tuple from its end.
  ((std::get<n - 1 - I>(arguments) = popArgument<ArgumentType<Rows, n - 1 - I>>(plugIn, values)), ...);
  return arguments;
}

// The arguments of a command without variadic parameter, first argument first.
template <const auto& Rows>
auto popArguments(PlugInBase& plugIn, VirtualMachineStack& values) {
  static_assert(!kHasVariadic<Rows>);
  return popReversed<Rows>(plugIn, values, std::make_index_sequence<std::size(Rows)>{});
}

}  // namespace CommandArguments
