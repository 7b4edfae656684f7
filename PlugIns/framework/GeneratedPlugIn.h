// Machinery of the generated plug-in bases. A base declares each command once, as a
// constexpr row: the operation it calls (a pointer to the base's pure virtual), its
// name, its script result type and its parameters. Everything else follows from the
// rows by template:
//   - the GeneratedCommandTableEntry rows the plug-in registers (kCommandRows),
//   - a typed call per command that pops the arguments into the operation's native
//     types, calls the operation and pushes its result at its width (invoke),
//   - the dispatcher behind the base's execute() (dispatch).
// command() checks at compile time that every declared script type travels as the
// native type of the operation's parameter or result, so a row cannot disagree with
// the operation it names.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/DataPtr.h"
#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"
#include "engine/ScriptTypeCode.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

namespace GeneratedPlugIn {

static_assert(std::endian::native == std::endian::little, "a value's low bytes are the cell's first bytes");

// A script type as a row declares it: the code the descriptors carry, and the
// built-in type whose width and native type the value travels with (the code itself
// for a built-in type, the base type for a plug-in type).
struct ScriptType {
  ScriptTypeCode code = kTypeVoid;
  ScriptTypeCode base = kTypeVoid;

  constexpr ScriptType() = default;
  constexpr ScriptType(ScriptTypeCode builtIn)
      : code(builtIn), base(builtIn) {}  // NOLINT: implicit by design
  constexpr ScriptType(ScriptTypeCode plugInType, ScriptTypeCode baseType)
      : code(plugInType), base(baseType) {}
};

// One declared parameter.
struct Parameter {
  const char* name = nullptr;
  ScriptType type;
  VariableKind kind = kKindScalar;
  std::int32_t pointerDepth = 0;
  const char* defaultText = nullptr;  // script text compiled for an omitted argument
};

// A value parameter (one cell).
consteval Parameter val(ScriptType type, const char* name, const char* defaultText = nullptr) {
  return Parameter{name, type, kKindScalar, 0, defaultText};
}

// A pointer parameter (two cells: the variable entry, the element index on top),
// received by the operation as a CDataPtr view of the element type.
consteval Parameter ptr(ScriptType type, const char* name, const char* defaultText = nullptr) {
  return Parameter{name, type, kKindPointer, 1, defaultText};
}

inline constexpr std::size_t kMaxParameters = 16;

// One command row of a generated base `Base`.
template <class Base>
struct Command {
  using Invoke = void (*)(Base&, VirtualMachineStack&);

  const char* name = nullptr;
  ScriptType result;
  std::array<Parameter, kMaxParameters> parameters{};
  std::uint32_t parameterCount = 0;
  Invoke invoke = nullptr;
};

namespace detail {

// Whether values of the built-in type `base` travel as the native type T.
template <class T>
constexpr bool travelsAs(ScriptTypeCode base) {
  if constexpr (std::is_same_v<T, bool>)
    return base == kTypeBool;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return base == kTypeUInt8;
  else if constexpr (std::is_same_v<T, char>)
    return base == kTypeChar;
  else if constexpr (std::is_same_v<T, short>)
    return base == kTypeInt16;
  else if constexpr (std::is_same_v<T, unsigned short>)
    return base == kTypeUInt16;
  else if constexpr (std::is_same_v<T, int>)
    return base == kTypeInt32 || base == kTypeCInt;
  else if constexpr (std::is_same_v<T, unsigned int>)
    return base == kTypeUInt32 || base == kTypeSizeT;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return base == kTypeUInt64;
  else if constexpr (std::is_same_v<T, double>)
    return base == kTypeDouble;
  else
    return false;
}

// How an operation's parameter of type A is received: by value, or as a reference
// to a view (`CDataPtr<T>&`) for a pointer parameter.
template <class A>
struct ArgumentTraits {
  static constexpr bool isPointer = false;
  using Native = A;
  using Stored = A;
};
template <class T>
struct ArgumentTraits<CDataPtr<T>&> {
  static constexpr bool isPointer = true;
  using Native = T;
  using Stored = CDataPtr<T>;
};

template <class Operation>
struct OperationTraits;
template <class C, class R, class... A>
struct OperationTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Arguments = std::tuple<A...>;
  using Stored = std::tuple<typename ArgumentTraits<A>::Stored...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class A>
constexpr bool parameterMatches(const Parameter& p) {
  using Traits = ArgumentTraits<A>;
  if (!travelsAs<typename Traits::Native>(p.type.base)) return false;
  if constexpr (Traits::isPointer)
    return p.kind == kKindPointer && p.pointerDepth == 1;
  else
    return p.kind == kKindScalar && p.pointerDepth == 0;
}

template <class R>
constexpr bool resultMatches(ScriptType t) {
  if constexpr (std::is_void_v<R>)
    return t.code == kTypeVoid;
  else
    return t.code != kTypeVoid && travelsAs<R>(t.base);
}

template <class Arguments, std::size_t... I>
constexpr bool parametersMatch(const Parameter* declared, std::index_sequence<I...>) {
  return (parameterMatches<std::tuple_element_t<I, Arguments>>(declared[I]) && ... && true);
}

// Never defined: a row that disagrees with its operation calls one of these during
// constant evaluation and so fails to compile, naming the fault.
void rowParameterCountDiffersFromTheOperation();
void rowParameterTypeDiffersFromTheOperation();
void rowResultTypeDiffersFromTheOperation();

// Pops a cell and reads the value from its low bytes (a double is the whole cell).
template <class T>
T popValue(VirtualMachineStack& stack) {
  if constexpr (std::is_same_v<T, double>) {
    return stack.popDouble();
  } else {
    const std::uint64_t cell = stack.pop64();
    if constexpr (std::is_same_v<T, bool>) {
      return (cell & 0xFFu) != 0;
    } else {
      T value;
      std::memcpy(&value, &cell, sizeof value);
      return value;
    }
  }
}

template <class T>
void popArgument(VirtualMachineStack& stack, T& value) {
  value = popValue<T>(stack);
}

// A reference that names no variable arrives as the empty view {no data, 0, 0}; the
// operation decides what that means, so the code is not checked here.
template <class T>
void popArgument(VirtualMachineStack& stack, CDataPtr<T>& view) {
  static_cast<void>(stack.popDataPtr(view));
}

// The last argument lies on top: pop into the tuple from its end.
template <class Tuple, std::size_t... I>
void popArguments(VirtualMachineStack& stack, Tuple& arguments, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  (popArgument(stack, std::get<n - 1 - I>(arguments)), ...);
}

// Pushes the result with the push of its width; the cell is zero-extended.
template <class T>
void pushResult(VirtualMachineStack& stack, T value) {
  if constexpr (std::is_same_v<T, double>)
    stack.pushDouble(value);
  else if constexpr (sizeof(T) == 1)
    stack.push8(static_cast<std::uint8_t>(value));
  else if constexpr (sizeof(T) == 2)
    stack.push16(static_cast<std::uint16_t>(value));
  else if constexpr (sizeof(T) == 4)
    stack.push32(static_cast<std::uint32_t>(value));
  else
    stack.push64(static_cast<std::uint64_t>(value));
}

}  // namespace detail

// Pops the arguments of `Operation` (last first), calls it with them in declaration
// order and pushes its result. The views live until the operation returns.
template <auto Operation>
void invoke(typename detail::OperationTraits<decltype(Operation)>::Class& plugIn,
            VirtualMachineStack& stack) {
  using Traits = detail::OperationTraits<decltype(Operation)>;
  typename Traits::Stored arguments;
  detail::popArguments(stack, arguments, std::make_index_sequence<Traits::arity>{});
  auto call = [&plugIn](auto&... a) { return (plugIn.*Operation)(a...); };
  if constexpr (std::is_void_v<typename Traits::Result>)
    std::apply(call, arguments);
  else
    detail::pushResult(stack, std::apply(call, arguments));
}

// The row of the command `name` that calls `Operation`.
template <auto Operation>
consteval Command<typename detail::OperationTraits<decltype(Operation)>::Class> command(
    const char* name, ScriptType result, std::initializer_list<Parameter> parameters = {}) {
  using Traits = detail::OperationTraits<decltype(Operation)>;
  if (parameters.size() != Traits::arity || parameters.size() > kMaxParameters)
    detail::rowParameterCountDiffersFromTheOperation();
  const bool typesMatch = detail::parametersMatch<typename Traits::Arguments>(
      parameters.begin(), std::make_index_sequence<Traits::arity>{});
  if (!typesMatch) detail::rowParameterTypeDiffersFromTheOperation();
  if (!detail::resultMatches<typename Traits::Result>(result)) detail::rowResultTypeDiffersFromTheOperation();

  Command<typename Traits::Class> row;
  row.name = name;
  row.result = result;
  std::size_t i = 0;
  for (const Parameter& p : parameters) row.parameters[i++] = p;
  row.parameterCount = static_cast<std::uint32_t>(parameters.size());
  row.invoke = &invoke<Operation>;
  return row;
}

namespace detail {

template <const auto& Commands>
constexpr std::size_t parameterTotal() {
  std::size_t total = 0;
  for (const auto& c : Commands) total += c.parameterCount;
  return total;
}

}  // namespace detail

// The parameter descriptors of every command of the table, command after command.
template <const auto& Commands>
inline constexpr auto kParameterRows = [] {
  std::array<ParameterDescriptor, detail::parameterTotal<Commands>()> rows{};
  std::size_t k = 0;
  for (const auto& c : Commands) {
    for (std::uint32_t i = 0; i < c.parameterCount; ++i) {
      const Parameter& p = c.parameters[i];
      rows[k++] = ParameterDescriptor{p.name, p.type.code, p.kind, p.pointerDepth, p.defaultText};
    }
  }
  return rows;
}();

// The registered rows: key and name the command's name, id its position, empty help
// text and documentation, no second help text, a value result, every argument
// required (-1), no owner until registration.
template <const auto& Commands>
inline constexpr auto kCommandRows = [] {
  std::array<GeneratedCommandTableEntry, std::size(Commands)> rows{};
  std::size_t first = 0;
  for (std::size_t id = 0; id < rows.size(); ++id) {
    const auto& c = Commands[id];
    rows[id].key = c.name;
    CommandDescriptor& d = rows[id].descriptor;
    d.name = c.name;
    d.id = static_cast<std::uint32_t>(id);
    d.helpText1 = "";
    d.helpText2 = nullptr;
    d.returnType = c.result.code;
    d.returnKind = kKindScalar;
    d.returnPointerDepth = 0;
    d.parameters = c.parameterCount != 0 ? kParameterRows<Commands>.data() + first : nullptr;
    d.parameterCount = c.parameterCount;
    d.requiredArguments = -1;
    d.documentation = "";
    d.owner = nullptr;
    first += c.parameterCount;
  }
  return rows;
}();

// execute() of a generated base: runs the command the record names. An id past the
// table goes to PlugInBase::execute (4, nothing popped or pushed). An ePlugInError
// from the operation becomes its code and an eVariantErrors 24, with no result
// pushed; every other exception passes through.
template <class Base, std::size_t N>
ePlugInError dispatch(Base& plugIn, const Command<Base> (&commands)[N], const PlugInCallRecord& record) {
  if (record.commandId >= N) return plugIn.PlugInBase::execute(record);
  VirtualMachineStack* stack = plugIn.getVMStack();
  if (stack == nullptr) return PLUGIN_STACK_CORRUPTED;
  try {
    commands[record.commandId].invoke(plugIn, *stack);
  } catch (ePlugInError code) {
    return code;
  } catch (eVariantErrors) {
    return PLUGIN_ERROR;
  }
  return PLUGIN_NO_ERROR;
}

// initCommands() of a generated base: registers the rows with the plug-in's commands
// interface.
void registerCommands(PlugInBase& plugIn, std::span<const GeneratedCommandTableEntry> rows);

// initVariables() of a generated base: with a message sink, reset() first; then each
// row registered, not owned, with its variable pointer set to members[id] (none for
// an id without a member).
void registerVariables(PlugInBase& plugIn, bool hasMessageSink, std::span<const VariableTableEntry> rows,
                       std::span<VarVariant* const> members);

}  // namespace GeneratedPlugIn
