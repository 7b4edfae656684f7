// The one command mechanism of every plug-in.
//
// How to write a plug-in
// ----------------------
// A plug-in's commands are one constexpr table of rows. Each row binds a command to
// a public member operation of the plug-in (or of its generated base) and declares
// what scripts see of it: the name, the result type and the parameters with their
// script type, kind, pointer depth and default text. From the table follow, by
// template: the descriptors the commands interface registers (and so
// "help <plug-in> cmds"), the check of the call record, the popping of the
// arguments (the last lies on top) into the operation's parameter types and the
// pushing of its result. A row that disagrees with its operation does not compile.
//
//   class CDemoPlugIn : public PlugInBase {
//    public:
//     // A buffer parameter arrives as a view of its bytes, a reference parameter as
//     // the variable entry and element index the script passed.
//     CommandTable::Result<std::uint32_t> fill(CDataPtr<unsigned char>& buffer, std::uint32_t count);
//     ePlugInError readInto(CommandTable::Reference target);
//     ePlugInError execute(const PlugInCallRecord& record) override;
//   };
//
//   using namespace CommandTable;
//   constexpr auto kCommands = table(
//       Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED},   // what an id without a row answers
//       {
//           command<&CDemoPlugIn::fill>("fill", kTypeSizeT,
//                                       {ptr(kTypeUInt8, "buffer", "wbuf").atLeast(16), val(kTypeSizeT, "count", "1")}),
//           command<&CDemoPlugIn::readInto>("readInto", kTypeVoid, {buf(kTypeChar, "target")}).id(7),
//       });
//   ePlugInError CDemoPlugIn::execute(const PlugInCallRecord& record) { return dispatch<kCommands>(*this, record); }
//   // and in init() or initCommands(): registerCommands<kCommands>(*this);
//
// Parameters: val (one cell, the operation gets the native type of the script type:
// bool, char, signed/unsigned char, short, unsigned short, int, unsigned int,
// std::int64_t, std::uint64_t, double; a plug-in type {id, base} travels as its
// base), ptr (kind 1) and buf (kind 4), both two cells received as CDataPtr<T>&
// (a view from the element to the end of the variable), Reference (entry and
// index, for commands that write through the variable or keep it) or Text (the
// zero-terminated text there), and variadic() last, received as Variadic (the
// references of every further argument). `.atLeast(n)` makes a short or absent
// buffer fail with 12 (or the code given) before the operation runs.
//
// Results: void; a value of the result's native type; Reference for a pointer
// result (the row's result kind becomes pointer, depth 1); ePlugInError for a void
// command that fails by its code; Result<T> for a value or a failure code (or
// both: the value is pushed and the code returned). An operation may also throw
// an ePlugInError (its code is the answer) or let an eVariantErrors escape (24);
// no result is pushed then. Other exceptions pass through.
//
// Ids: a row's id is its position unless `.id(n)` gives one. The table's Style
// gives what an id without a row answers (the plug-in's own rule: 0, 4 or 10),
// whether the rows register in the hand-written or the generated row format, and
// the help texts and documentation of rows that give none (`.help(text1, text2)`,
// `.doc(text)`). A generated base uses kGeneratedBase: positions as ids, 4 for an
// unknown id, the generated row format.
//
// Before any argument is touched the call record must describe the row: the
// argument count and the cells they occupy (one per value, two per reference), all
// within the current frame; otherwise 20 and nothing is popped. Arguments are read
// in place, buffer minimums checked, and only then popped.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"
#include "PlugIns/framework/Reference.h"
#include "PlugIns/framework/ePlugInError.h"
#include "engine/DataPtr.h"
#include "engine/ScriptTypeCode.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

namespace CommandTable {

static_assert(std::endian::native == std::endian::little, "a value's low bytes are the cell's first bytes");

using ::Reference;

// ---------------------------------------------------------------------------------
// Declared types and parameters

// A script type as a row declares it: the code the descriptors carry, and the
// built-in type whose width and native type the value travels with (the code itself
// for a built-in type, the base type for a plug-in type).
struct ScriptType {
  ScriptTypeCode code = kTypeVoid;
  ScriptTypeCode base = kTypeVoid;

  constexpr ScriptType() = default;
  constexpr ScriptType(ScriptTypeCode builtIn) : code(builtIn), base(builtIn) {}  // NOLINT: implicit by design
  constexpr ScriptType(ScriptTypeCode plugInType, ScriptTypeCode baseType) : code(plugInType), base(baseType) {}
};

namespace detail {
// Never defined: a row that disagrees with its operation calls one of these during
// constant evaluation and so fails to compile, naming the fault.
void onlyBufferParametersHaveAMinimumSize();
void rowParameterCountDiffersFromTheOperation();
void rowParameterTypeDiffersFromTheOperation();
void rowResultTypeDiffersFromTheOperation();
void variadicParameterIsNotTheLast();
void minimumSizeOnAnArgumentWithoutBytes();
void twoRowsHaveTheSameId();
void idTooLargeForTheTable();
}  // namespace detail

struct Parameter {
  const char* name = nullptr;
  ScriptType type;
  VariableKind kind = kKindScalar;
  std::int32_t pointerDepth = 0;
  const char* defaultText = nullptr;  // script text compiled for an omitted argument
  std::uint32_t minimumBytes = 0;     // a buffer holding fewer fails before the call
  ePlugInError shortAnswer = PLUGIN_RUNTIME_BOUNDARY;

  consteval Parameter atLeast(std::uint32_t bytes, ePlugInError answer = PLUGIN_RUNTIME_BOUNDARY) const {
    if (kind != kKindPointer && kind != kKindBuffer) detail::onlyBufferParametersHaveAMinimumSize();
    Parameter p = *this;
    p.minimumBytes = bytes;
    p.shortAnswer = answer;
    return p;
  }
};

// A value parameter (one cell).
consteval Parameter val(ScriptType type, const char* name, const char* defaultText = nullptr) {
  return Parameter{name, type, kKindScalar, 0, defaultText};
}
// A pointer parameter (kind 1, depth 1): two cells, the entry and the element index on top.
consteval Parameter ptr(ScriptType type, const char* name, const char* defaultText = nullptr) {
  return Parameter{name, type, kKindPointer, 1, defaultText};
}
// A buffer parameter (kind 4, depth 1), passed as a pointer is.
consteval Parameter buf(ScriptType type, const char* name, const char* defaultText = nullptr) {
  return Parameter{name, type, kKindBuffer, 1, defaultText};
}
// "...": any number of further arguments, each a two-cell reference (values arrive
// as references to temporaries).
consteval Parameter variadic() { return Parameter{"...", kTypeVoid, kKindVariadic, 0, nullptr}; }

// ---------------------------------------------------------------------------------
// Arguments and results as operations see them

// A text argument: the characters from the designated element up to its first zero
// byte, never past the end of the variable. Absent for a reference that names no
// variable or one without storage. The view lives until the operation returns;
// copy it before anything runs that may change the variable (a script handler).
struct Text {
  bool present = false;
  std::string_view text;
};

// The text at a reference, as a Text parameter receives it.
inline Text textAt(const Reference& reference) {
  const ReferencedBytes b = reference.bytes();
  if (!b.named || b.data == nullptr) return Text{};
  const char* first = reinterpret_cast<const char*>(b.data);
  const void* zero = std::memchr(first, '\0', b.size);
  const std::size_t length =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - first) : std::size_t{b.size};
  return Text{true, std::string_view(first, length)};
}

// The references of a command's variadic arguments, first argument first.
using Variadic = std::span<const Reference>;
inline constexpr std::size_t kMaxVariadic = VirtualMachineStack::kCellCount / 2;

// A command's value together with its outcome: the value, a failure code, or both
// (the value is pushed and the code answered).
template <class T>
class Result {
 public:
  Result(T value) : value_(value), hasValue_(true) {}                 // NOLINT: implicit by design
  Result(ePlugInError code) : code_(code) {}                          // NOLINT: implicit by design
  Result(T value, ePlugInError code) : value_(value), hasValue_(true), code_(code) {}

  bool hasValue() const { return hasValue_; }
  const T& value() const { return value_; }
  ePlugInError code() const { return code_; }

 private:
  T value_{};
  bool hasValue_ = false;
  ePlugInError code_ = PLUGIN_NO_ERROR;
};

// ---------------------------------------------------------------------------------
// Rows and tables

inline constexpr std::size_t kMaxParameters = 32;
inline constexpr std::uint32_t kPositionId = 0xFFFFFFFFu;  // the row's position in its table
inline constexpr std::uint32_t kMaxId = 1023;

template <class PlugIn>
struct Row {
  using Invoke = ePlugInError (*)(PlugIn&, VirtualMachineStack&, const PlugInCallRecord&, const Row&);

  const char* name = nullptr;
  std::uint32_t commandId = kPositionId;
  ScriptType result;
  VariableKind resultKind = kKindScalar;
  std::int32_t resultPointerDepth = 0;
  std::array<Parameter, kMaxParameters> parameters{};
  std::uint32_t parameterCount = 0;
  // Null: the table's text.
  const char* helpText1 = nullptr;
  const char* helpText2 = nullptr;
  const char* documentation = nullptr;
  // -1: every argument must be written; n: the script may close the list after n
  // arguments, and the plug-in completes the rest before the row is called.
  std::int32_t requiredArguments = -1;
  Invoke invoke = nullptr;

  consteval Row id(std::uint32_t value) const {
    Row r = *this;
    r.commandId = value;
    return r;
  }
  consteval Row help(const char* text1, const char* text2 = nullptr) const {
    Row r = *this;
    r.helpText1 = text1;
    r.helpText2 = text2;
    return r;
  }
  consteval Row required(std::int32_t count) const {
    Row r = *this;
    r.requiredArguments = count;
    return r;
  }
  consteval Row doc(const char* text) const {
    Row r = *this;
    r.documentation = text;
    return r;
  }
};

// Which row format the commands interface is given: CommandTableEntry rows
// (registerTable) or GeneratedCommandTableEntry rows (registerGeneratedTable). Both
// end as the same descriptors.
enum class Registration { kTable, kGenerated };

struct Style {
  ePlugInError unknownId = PLUGIN_COMMAND_NOT_FOUND;  // the answer to an id without a row
  Registration registration = Registration::kTable;
  const char* helpText1 = "";
  const char* helpText2 = nullptr;
  const char* documentation = nullptr;
};

// The generated bases: ids are positions, an unknown id answers 4 as PlugInBase
// does, empty help text and documentation.
inline constexpr Style kGeneratedBase{PLUGIN_COMMAND_NOT_FOUND, Registration::kGenerated, "", nullptr, ""};

template <class PlugIn, std::size_t N>
struct Table {
  using Class = PlugIn;
  Style style;
  std::array<Row<PlugIn>, N> rows;
};

// ---------------------------------------------------------------------------------
// How each operation parameter and result travels

namespace detail {

template <class T>
constexpr bool travelsAs(ScriptTypeCode base) {
  if constexpr (std::is_same_v<T, bool>)
    return base == kTypeBool;
  else if constexpr (std::is_same_v<T, char>)
    return base == kTypeChar;
  else if constexpr (std::is_same_v<T, signed char>)
    return base == kTypeInt8;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return base == kTypeUInt8;
  else if constexpr (std::is_same_v<T, short>)
    return base == kTypeInt16;
  else if constexpr (std::is_same_v<T, unsigned short>)
    return base == kTypeUInt16;
  else if constexpr (std::is_same_v<T, int>)
    return base == kTypeInt32 || base == kTypeCInt;
  else if constexpr (std::is_same_v<T, unsigned int>)
    return base == kTypeUInt32 || base == kTypeSizeT || base == kTypeWord32;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return base == kTypeInt64;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return base == kTypeUInt64;
  else if constexpr (std::is_same_v<T, double>)
    return base == kTypeDouble;
  else
    return false;
}

constexpr bool isReferenceKind(const Parameter& p) {
  return (p.kind == kKindPointer || p.kind == kKindBuffer) && p.pointerDepth == 1;
}

inline std::uint32_t low32(std::uint64_t cell) { return static_cast<std::uint32_t>(cell); }

// The reference whose index cell lies `offset` cells below the top (its entry one below).
inline Reference referenceAt(VirtualMachineStack& stack, std::uint32_t offset) {
  Reference r;
  r.index = low32(stack.peek(offset));
  r.entry = reinterpret_cast<VariableEntry*>(static_cast<std::uintptr_t>(stack.peek(offset + 1)));
  return r;
}

// The variadic arguments, stored on the caller's stack frame: no allocation per call.
struct VariadicStore {
  std::array<Reference, kMaxVariadic> references;
  std::uint32_t count = 0;
};

// How an operation's parameter of type A is received. Value types: one cell read
// from its low bytes.
template <class A>
struct Argument {
  using Stored = A;
  static constexpr std::uint32_t cells = 1;
  static constexpr bool hasBytes = false;
  static constexpr bool matches(const Parameter& p) {
    return p.kind == kKindScalar && p.pointerDepth == 0 && travelsAs<A>(p.type.base);
  }
  static void read(VirtualMachineStack& stack, std::uint32_t offset, Stored& out) {
    const std::uint64_t cell = stack.peek(offset);
    if constexpr (std::is_same_v<A, bool>) {
      out = (cell & 0xFFu) != 0;
    } else {
      static_assert(std::is_arithmetic_v<A> && sizeof(A) <= sizeof cell, "not a type a value parameter travels as");
      std::memcpy(&out, &cell, sizeof out);
    }
  }
  static A& pass(Stored& stored) { return stored; }
};

// A typed view of the bytes from the element to the end of its variable; the empty
// view {no data, 0, 0} for a reference that names no variable.
template <class T>
struct Argument<CDataPtr<T>&> {
  using Stored = CDataPtr<T>;
  static constexpr std::uint32_t cells = 2;
  static constexpr bool hasBytes = true;
  static constexpr bool matches(const Parameter& p) { return isReferenceKind(p) && travelsAs<T>(p.type.base); }
  static void read(VirtualMachineStack& stack, std::uint32_t offset, Stored& out) {
    const Reference r = referenceAt(stack, offset);
    void* address = nullptr;
    std::uint32_t bytes = 0;
    VirtualMachineStack::referencedBytes(r.entry, r.index, address, bytes);
    out.data = address;
    out.byteSize = bytes;
    out.byteCapacity = bytes;
  }
  static std::uint32_t bytesOf(const Stored& view) { return view.byteSize; }
  static CDataPtr<T>& pass(Stored& stored) { return stored; }
};

template <>
struct Argument<Reference> {
  using Stored = Reference;
  static constexpr std::uint32_t cells = 2;
  static constexpr bool hasBytes = true;
  static constexpr bool matches(const Parameter& p) { return isReferenceKind(p); }
  static void read(VirtualMachineStack& stack, std::uint32_t offset, Stored& out) { out = referenceAt(stack, offset); }
  static std::uint32_t bytesOf(const Stored& r) { return r.bytes().size; }
  static const Reference& pass(Stored& stored) { return stored; }
};
template <>
struct Argument<const Reference&> : Argument<Reference> {};

template <>
struct Argument<Text> {
  using Stored = Text;
  static constexpr std::uint32_t cells = 2;
  static constexpr bool hasBytes = false;
  static constexpr bool matches(const Parameter& p) {
    return isReferenceKind(p) && (p.type.base == kTypeChar || p.type.base == kTypeInt8 || p.type.base == kTypeUInt8);
  }
  static void read(VirtualMachineStack& stack, std::uint32_t offset, Stored& out) {
    out = textAt(referenceAt(stack, offset));
  }
  static const Text& pass(Stored& stored) { return stored; }
};
template <>
struct Argument<const Text&> : Argument<Text> {};

template <>
struct Argument<Variadic> {
  using Stored = VariadicStore;
  static constexpr std::uint32_t cells = 0;  // as many pairs as the record gives
  static constexpr bool hasBytes = false;
  static constexpr bool matches(const Parameter& p) { return p.kind == kKindVariadic; }
  static Variadic pass(Stored& stored) { return Variadic(stored.references.data(), stored.count); }
};

template <class A>
inline constexpr bool kIsVariadic = std::is_same_v<A, Variadic>;

// What an operation returns: void; ePlugInError; Result<T>; a value T; Reference.
template <class R>
struct ResultOf {
  using Value = R;
};
template <class T>
struct ResultOf<Result<T>> {
  using Value = T;
};

template <class R>
constexpr bool resultMatches(ScriptType t) {
  using V = typename ResultOf<R>::Value;
  if constexpr (std::is_void_v<R> || std::is_same_v<R, ePlugInError>)
    return t.code == kTypeVoid;
  else if constexpr (std::is_same_v<V, Reference>)
    return true;  // a pointer to any element type, void included
  else
    return t.code != kTypeVoid && travelsAs<V>(t.base);
}

template <class R>
constexpr bool kResultIsPointer = std::is_same_v<typename ResultOf<R>::Value, Reference>;

template <class Operation>
struct OperationTraits;
template <class C, class R, class... A>
struct OperationTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Arguments = std::tuple<A...>;
  using Stored = std::tuple<typename Argument<A>::Stored...>;
  static constexpr std::size_t arity = sizeof...(A);
  static constexpr bool variadic = (false || ... || kIsVariadic<A>);
  static constexpr std::size_t fixedCount = arity - (variadic ? 1 : 0);
  // Cells of the fixed arguments and, for each, the cells lying above it up to the
  // first variadic argument.
  static constexpr std::uint32_t fixedCells = (0u + ... + Argument<A>::cells);
  static constexpr std::array<std::uint32_t, arity> above = [] {
    constexpr std::uint32_t cells[] = {Argument<A>::cells..., 0};
    std::array<std::uint32_t, arity> offsets{};
    std::uint32_t sum = 0;
    for (std::size_t i = arity; i-- > 0;) {
      offsets[i] = sum;
      sum += cells[i];
    }
    return offsets;
  }();
};

template <class Arguments, std::size_t... I>
constexpr bool parametersMatch(const Parameter* declared, std::index_sequence<I...>) {
  return (... && Argument<std::tuple_element_t<I, Arguments>>::matches(declared[I]));
}

template <class Arguments, std::size_t... I>
constexpr bool minimumsHaveBytes(const Parameter* declared, std::index_sequence<I...>) {
  return (... && (declared[I].minimumBytes == 0 || Argument<std::tuple_element_t<I, Arguments>>::hasBytes));
}

// Whether the record describes the cells the operation's arguments occupy.
template <class Traits>
bool recordFits(const PlugInCallRecord& record, const VirtualMachineStack& stack) {
  const std::uint64_t fixed = Traits::fixedCount;
  bool fits = false;
  if constexpr (Traits::variadic) {
    fits = record.argumentCount >= fixed && record.argumentCount - fixed <= kMaxVariadic &&
           record.argumentCells == Traits::fixedCells + 2 * (std::uint64_t{record.argumentCount} - fixed);
  } else {
    fits = record.argumentCount == fixed && record.argumentCells == Traits::fixedCells;
  }
  return fits && record.argumentCells <= stack.frameDepth();
}

template <class Traits, std::size_t... I>
void readArguments(VirtualMachineStack& stack, const PlugInCallRecord& record, typename Traits::Stored& arguments,
                   std::index_sequence<I...>) {
  using Arguments = typename Traits::Arguments;
  const std::uint32_t variadicCells = record.argumentCells - Traits::fixedCells;
  [[maybe_unused]] auto readOne = [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    using A = std::tuple_element_t<i, Arguments>;
    auto& stored = std::get<i>(arguments);
    if constexpr (kIsVariadic<A>) {
      stored.count = variadicCells / 2;
      for (std::uint32_t j = 0; j < stored.count; ++j)
        stored.references[j] = referenceAt(stack, 2 * (stored.count - 1 - j));
    } else {
      Argument<A>::read(stack, variadicCells + Traits::above[i], stored);
    }
  };
  (readOne(std::integral_constant<std::size_t, I>{}), ...);
}

// The answer of the first buffer argument shorter than its row's minimum, else 0.
template <class Traits, class RowType, std::size_t... I>
ePlugInError checkMinimums(const RowType& row, const typename Traits::Stored& arguments, std::index_sequence<I...>) {
  using Arguments = typename Traits::Arguments;
  ePlugInError answer = PLUGIN_NO_ERROR;
  [[maybe_unused]] auto checkOne = [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    using A = std::tuple_element_t<i, Arguments>;
    if constexpr (Argument<A>::hasBytes) {
      const Parameter& p = row.parameters[i];
      if (answer == PLUGIN_NO_ERROR && p.minimumBytes != 0 &&
          Argument<A>::bytesOf(std::get<i>(arguments)) < p.minimumBytes)
        answer = p.shortAnswer;
    }
  };
  (checkOne(std::integral_constant<std::size_t, I>{}), ...);
  return answer;
}

// Pushes a value with the push of its width; the cell is zero-extended.
template <class T>
void push(VirtualMachineStack& stack, const T& value) {
  if constexpr (std::is_same_v<T, Reference>) {
    stack.pushPointer(value.entry);
    stack.push32(value.index);
  } else if constexpr (std::is_same_v<T, double>) {
    stack.pushDouble(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    stack.push8(value ? 1 : 0);
  } else if constexpr (sizeof(T) == 1) {
    stack.push8(static_cast<std::uint8_t>(value));
  } else if constexpr (sizeof(T) == 2) {
    stack.push16(static_cast<std::uint16_t>(value));
  } else if constexpr (sizeof(T) == 4) {
    stack.push32(static_cast<std::uint32_t>(value));
  } else {
    stack.push64(static_cast<std::uint64_t>(value));
  }
}

inline ePlugInError deliver(VirtualMachineStack&, ePlugInError code) { return code; }
template <class T>
ePlugInError deliver(VirtualMachineStack& stack, const Result<T>& result) {
  if (result.hasValue()) push(stack, result.value());
  return result.code();
}
template <class T>
ePlugInError deliver(VirtualMachineStack& stack, const T& value) {
  push(stack, value);
  return PLUGIN_NO_ERROR;
}

}  // namespace detail

// The call of one row: record check, arguments read in place, buffer minimums, the
// cells popped, the operation called with its arguments in declaration order, the
// result pushed. Views live until the operation returns.
template <auto Operation>
ePlugInError invoke(typename detail::OperationTraits<decltype(Operation)>::Class& plugIn, VirtualMachineStack& stack,
                    const PlugInCallRecord& record,
                    const Row<typename detail::OperationTraits<decltype(Operation)>::Class>& row) {
  using Traits = detail::OperationTraits<decltype(Operation)>;
  constexpr auto all = std::make_index_sequence<Traits::arity>{};
  if (!detail::recordFits<Traits>(record, stack)) return PLUGIN_STACK_CORRUPTED;
  typename Traits::Stored arguments;
  detail::readArguments<Traits>(stack, record, arguments, all);
  if (const ePlugInError shortBuffer = detail::checkMinimums<Traits>(row, arguments, all);
      shortBuffer != PLUGIN_NO_ERROR)
    return shortBuffer;
  for (std::uint32_t i = 0; i < record.argumentCells; ++i) stack.pop64();

  auto call = [&plugIn, &arguments]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return (plugIn.*Operation)(
        detail::Argument<std::tuple_element_t<I, typename Traits::Arguments>>::pass(std::get<I>(arguments))...);
  };
  if constexpr (std::is_void_v<typename Traits::Result>) {
    call(all);
    return PLUGIN_NO_ERROR;
  } else {
    return detail::deliver(stack, call(all));
  }
}

// The row of the command `name` that calls `Operation`.
template <auto Operation>
consteval Row<typename detail::OperationTraits<decltype(Operation)>::Class> command(
    const char* name, ScriptType result, std::initializer_list<Parameter> parameters = {}) {
  using Traits = detail::OperationTraits<decltype(Operation)>;
  constexpr auto all = std::make_index_sequence<Traits::arity>{};
  if (parameters.size() != Traits::arity || parameters.size() > kMaxParameters)
    detail::rowParameterCountDiffersFromTheOperation();
  if (!detail::parametersMatch<typename Traits::Arguments>(parameters.begin(), all))
    detail::rowParameterTypeDiffersFromTheOperation();
  if (!detail::minimumsHaveBytes<typename Traits::Arguments>(parameters.begin(), all))
    detail::minimumSizeOnAnArgumentWithoutBytes();
  for (std::size_t i = 0; i + 1 < parameters.size(); ++i)
    if (parameters.begin()[i].kind == kKindVariadic) detail::variadicParameterIsNotTheLast();
  if (!detail::resultMatches<typename Traits::Result>(result)) detail::rowResultTypeDiffersFromTheOperation();

  Row<typename Traits::Class> row;
  row.name = name;
  row.result = result;
  if constexpr (detail::kResultIsPointer<typename Traits::Result>) {
    row.resultKind = kKindPointer;
    row.resultPointerDepth = 1;
  }
  std::size_t i = 0;
  for (const Parameter& p : parameters) row.parameters[i++] = p;
  row.parameterCount = static_cast<std::uint32_t>(parameters.size());
  row.invoke = &invoke<Operation>;
  return row;
}

// A plug-in's table: rows without an id take their position; two rows of one id do
// not compile.
template <class PlugIn, std::size_t N>
consteval Table<PlugIn, N> table(const Style& style, const Row<PlugIn> (&rows)[N]) {
  Table<PlugIn, N> t{style, {}};
  for (std::size_t i = 0; i < N; ++i) {
    t.rows[i] = rows[i];
    if (t.rows[i].commandId == kPositionId) t.rows[i].commandId = static_cast<std::uint32_t>(i);
    if (t.rows[i].commandId > kMaxId) detail::idTooLargeForTheTable();
  }
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (t.rows[i].commandId == t.rows[j].commandId) detail::twoRowsHaveTheSameId();
  return t;
}

// ---------------------------------------------------------------------------------
// What follows from a table

namespace detail {

template <const auto& T>
consteval std::size_t parameterTotal() {
  std::size_t total = 0;
  for (const auto& r : T.rows) total += r.parameterCount;
  return total;
}

template <const auto& T>
consteval std::size_t idLimit() {
  std::size_t limit = 0;
  for (const auto& r : T.rows) limit = r.commandId + 1 > limit ? r.commandId + 1 : limit;
  return limit;
}

template <const auto& T>
constexpr CommandDescriptor descriptorOf(std::size_t position, const ParameterDescriptor* parameters) {
  const auto& r = T.rows[position];
  CommandDescriptor d;
  d.name = r.name;
  d.id = r.commandId;
  d.helpText1 = r.helpText1 != nullptr ? r.helpText1 : T.style.helpText1;
  d.helpText2 = r.helpText2 != nullptr ? r.helpText2 : T.style.helpText2;
  d.returnType = r.result.code;
  d.returnKind = r.resultKind;
  d.returnPointerDepth = r.resultPointerDepth;
  d.parameters = r.parameterCount != 0 ? parameters : nullptr;
  d.parameterCount = r.parameterCount;
  d.requiredArguments = r.requiredArguments;
  d.documentation = r.documentation != nullptr ? r.documentation : T.style.documentation;
  d.owner = nullptr;
  return d;
}

}  // namespace detail

// The parameter descriptors of every row, row after row.
template <const auto& T>
inline constexpr auto kParameterRows = [] {
  std::array<ParameterDescriptor, detail::parameterTotal<T>()> rows{};
  std::size_t k = 0;
  for (const auto& r : T.rows) {
    for (std::uint32_t i = 0; i < r.parameterCount; ++i) {
      const Parameter& p = r.parameters[i];
      rows[k++] = ParameterDescriptor{p.name, p.type.code, p.kind, p.pointerDepth, p.defaultText};
    }
  }
  return rows;
}();

// The descriptors of the rows in table order, each pointing at its parameters.
template <const auto& T>
inline constexpr auto kDescriptors = [] {
  std::array<CommandDescriptor, std::tuple_size_v<decltype(T.rows)>> rows{};
  std::size_t first = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = detail::descriptorOf<T>(i, kParameterRows<T>.data() + first);
    first += T.rows[i].parameterCount;
  }
  return rows;
}();

// The rows as the commands interface's registerTable takes them.
template <const auto& T>
inline constexpr auto kTableRows = [] {
  std::array<CommandTableEntry, std::tuple_size_v<decltype(T.rows)>> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandDescriptor& d = kDescriptors<T>[i];
    rows[i] = CommandTableEntry{d.name,       d.id,         d.helpText1,      d.helpText2,
                                d.returnType, d.returnKind, d.returnPointerDepth, d.parameters,
                                d.parameterCount, d.documentation};
  }
  return rows;
}();

// The rows as registerGeneratedTable takes them: key and name the command's name.
template <const auto& T>
inline constexpr auto kGeneratedRows = [] {
  std::array<GeneratedCommandTableEntry, std::tuple_size_v<decltype(T.rows)>> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = GeneratedCommandTableEntry{T.rows[i].name, kDescriptors<T>[i]};
  return rows;
}();

// Position + 1 of the row of each id; 0 where no row has it.
template <const auto& T>
inline constexpr auto kRowOfId = [] {
  std::array<std::uint16_t, detail::idLimit<T>()> index{};
  for (std::size_t i = 0; i < T.rows.size(); ++i) index[T.rows[i].commandId] = static_cast<std::uint16_t>(i + 1);
  return index;
}();

// Whether the table has a row of this id.
template <const auto& T>
constexpr bool hasRow(std::uint32_t id) {
  constexpr auto& index = kRowOfId<T>;
  return id < index.size() && index[id] != 0;
}

// execute() of a plug-in: runs the row the record names. An id without a row answers
// the table's unknown-id code with nothing popped or pushed; without a value stack
// the answer is 20. An ePlugInError from the operation becomes its code and an
// eVariantErrors 24, with no result pushed; every other exception passes through.
template <const auto& T>
ePlugInError dispatch(typename std::remove_cvref_t<decltype(T)>::Class& plugIn, const PlugInCallRecord& record) {
  if (!hasRow<T>(record.commandId)) return T.style.unknownId;
  constexpr auto& index = kRowOfId<T>;
  VirtualMachineStack* stack = plugIn.getVMStack();
  if (stack == nullptr) return PLUGIN_STACK_CORRUPTED;
  const auto& row = T.rows[index[record.commandId] - 1u];
  try {
    return row.invoke(plugIn, *stack, record, row);
  } catch (ePlugInError code) {
    return code;
  } catch (eVariantErrors) {
    return PLUGIN_ERROR;
  }
}

// Registers the table with the plug-in's commands interface in the table's row
// format and announces the names to the session's mediator.
template <const auto& T>
void registerCommands(PlugInBase& plugIn) {
  if constexpr (T.style.registration == Registration::kGenerated) {
    constexpr auto& rows = kGeneratedRows<T>;
    plugIn.getCommandsInterface().registerGeneratedTable(rows.data(), static_cast<std::uint32_t>(rows.size()));
  } else {
    constexpr auto& rows = kTableRows<T>;
    plugIn.getCommandsInterface().registerTable(rows.data(), static_cast<std::uint32_t>(rows.size()));
  }
  plugIn.announceCommands();
}

// initVariables() of a generated base: with a message sink, reset() first; then each
// row registered, not owned, with its variable pointer set to members[id] (none for
// an id without a member).
void registerVariables(PlugInBase& plugIn, bool hasMessageSink, std::span<const VariableTableEntry> rows,
                       std::span<VarVariant* const> members);

}  // namespace CommandTable
