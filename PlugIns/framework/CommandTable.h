// The one registration form of every plug-in: its commands, error-handler
// prototypes and variables are rows of one constexpr table.
//
// How to write a plug-in
// ----------------------
//   class CDemoPlugIn : public PlugInBase {
//    public:
//     enum eDemoMode : std::uint32_t { DEMO_FAST = 1, DEMO_SLOW = 2 };
//     static constexpr ScriptTypeCode kTypeDemoMode = 17;  // the script type eDemoMode
//     CDemoPlugIn() : PlugInBase("Demo", "", 1, 0) {}
//     // Fills `count` bytes of the buffer; the value is pushed, a code fails the command.
//     CommandTable::Result<std::uint32_t> fill(CDataPtr<unsigned char>& buffer, std::uint32_t count,
//                                              std::uint32_t mode);
//     ePlugInError execute(const PlugInCallRecord& record) override;
//     void initTypes(PlugInMediator* mediator) override;
//     void initVariables(bool hasMessageSink) override;
//     void initCommands() override;
//     // The arguments a script left out of a `.required(n)` row: one cell each, two
//     // for a reference, pushed in order before the row runs.
//     void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack);
//
//    private:
//     struct Rows;  // defined in the .cpp; may name private members
//     VarValue<unsigned int> filled_;
//   };
//
//   // CDemoPlugIn.cpp
//   using namespace CommandTable;
//   struct CDemoPlugIn::Rows {
//     static constexpr ScriptType tDemoMode{kTypeDemoMode, kTypeUInt32};
//     static constexpr TypeTableEntry kTypes[] = {{"eDemoMode", kTypeDemoMode, kTypeUInt32}};
//     static constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(DEMO_FAST, DEMO_SLOW)};
//     static constexpr auto kTable = table<CDemoPlugIn>(Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED}, {
//         command<&CDemoPlugIn::fill>("fill", kTypeSizeT,
//                                     {ptr(kTypeUInt8, "buffer", "wbuf").atLeast(16), val(kTypeSizeT, "count"),
//                                      val(tDemoMode, "mode", "DEMO_FAST")})
//             .required(2),
//         handler("EHdemo", {val(tDemoMode, "mode")}).help("Called when fill fails"),
//         variable<&CDemoPlugIn::filled_>("filled", kTypeUInt32),
//     });
//   };
//   ePlugInError CDemoPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }
//   void CDemoPlugIn::initTypes(PlugInMediator*) {
//     registerTypes(Rows::kTypes, std::size(Rows::kTypes));
//     registerConstants(Rows::kConstants, std::size(Rows::kConstants));
//   }
//   void CDemoPlugIn::initVariables(bool) { registerVariables<Rows::kTable>(*this); }
//   void CDemoPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }
//
// Commands: `command<&Class::operation>(name, result type, {parameters})` binds a
// public member operation. From the row follow, by template: its descriptor (and
// so "help <plug-in> cmds"), the check of the call record, the popping of the
// arguments (the last lies on top) into the operation's parameter types and the
// pushing of its result. A row that disagrees with its operation does not compile.
//
// Parameters: val (one cell, received as the native type of the script type: bool,
// char, signed/unsigned char, short, unsigned short, int, unsigned int,
// std::int64_t, std::uint64_t, double; a plug-in type {id, base} travels as its
// base), ptr (kind 1) and buf (kind 4), both two cells received as CDataPtr<T>& (a
// view from the element to the end of the variable), Reference (entry and index,
// for commands that write through the variable or keep it) or Text (the
// zero-terminated text there), ptrToPtr (depth 2, received as the Reference of the
// script's pointer), and variadic() last, received as Variadic (the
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
// `table<Class>(style, {rows})` holds the rows; a plug-in defines it in its nested
// Rows, which may name private members. A command's id is its position among the
// table's commands unless `.id(n)` gives one. `.help(text1, text2)` and
// `.doc(text)` replace the Style's texts. `.required(n)` lets a script close the
// argument list after n arguments; dispatch then has pushOmitted complete it.
// `.tag(n)` is a column of the plug-in's own (tagOf), never read here. The Style
// also gives what an id without a row answers (the plug-in's own rule: 0, 4 or 10);
// a generated base uses kGeneratedBase.
//
// Error-handler prototypes: `handler(name, {parameters})`, returning ehCode, with
// their own help texts, never the Style's, and its documentation unless `.doc`
// gives one.
//
// Variables: `variable<&Class::member>(name, type, kind, depth)`, the member a
// VarVariant or a unique_ptr to one, or `&function` returning one from the plug-in;
// a VarValue<T> or VarBuffer<T> must agree with the kind and the type's width.
// Registered not owned unless `.owned()` (the function hands it over); its id is
// its position among the variables unless `.id(n)` gives one.
//
// A modifier a row cannot carry (`.required` on a variable or beyond the
// parameters, `.required` without pushOmitted, `.id` on a prototype) does not
// compile, nor do two commands or two variables of one id.
//
// Constants: ZKV_CONSTANTS(A, B, ...) is a ConstantTableEntry per enumerator, named
// as written (after its last "::") with its value; constant(name, value) one of
// another name.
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
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInTables.h"
#include "PlugIns/framework/Reference.h"
#include "PlugIns/framework/ePlugInError.h"
#include "engine/DataPtr.h"
#include "engine/ScriptTypeCode.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"

template <typename T>
class VarValue;
template <typename T>
class VarBuffer;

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
// Never defined: a row the form cannot carry calls one of these during constant
// evaluation and so fails to compile, naming the fault.
void onlyBufferParametersHaveAMinimumSize();
void rowParameterCountDiffersFromTheOperation();
void rowParameterTypeDiffersFromTheOperation();
void rowResultTypeDiffersFromTheOperation();
void variadicParameterIsNotTheLast();
void minimumSizeOnAnArgumentWithoutBytes();
void twoRowsHaveTheSameId();
void idTooLargeForTheTable();
void onlyCommandsHaveRequiredArguments();
void requiredArgumentsBeyondTheParameters();
void requiredArgumentsNeedAPlugInWithPushOmitted();
void onlyCommandsAndHandlersHaveHelpTexts();
void onlyCommandsHaveATag();
void onlyVariablesAreOwned();
void variableTypeDiffersFromItsStorage();
void variableKindDiffersFromItsStorage();
void constantValueBeyond32Bits();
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
// A pointer-to-pointer parameter (kind 1, depth 2, a `T**`): the script passes the
// address of its pointer, received as a Reference to that pointer, which the
// command may bind.
consteval Parameter ptrToPtr(ScriptType type, const char* name) {
  return Parameter{name, type, kKindPointer, 2, nullptr};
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

inline constexpr std::size_t kMaxParameters = 34;  // RWInt's FastIODataCollection
inline constexpr std::uint32_t kPositionId = 0xFFFFFFFFu;  // the row's position among its kind
inline constexpr std::uint32_t kMaxId = 1023;

enum class RowKind : std::uint8_t { kCommand, kHandler, kVariable };

template <class PlugIn>
struct Row {
  using Invoke = ePlugInError (*)(PlugIn&, VirtualMachineStack&, const PlugInCallRecord&, const Row&);
  using Storage = VarVariant* (*)(PlugIn&);

  RowKind rowKind = RowKind::kCommand;
  const char* name = nullptr;
  std::uint32_t rowId = kPositionId;
  // A command's or prototype's result; a variable's own type, kind and depth.
  ScriptType type;
  VariableKind kind = kKindScalar;
  std::int32_t pointerDepth = 0;
  std::array<Parameter, kMaxParameters> parameters{};
  std::uint32_t parameterCount = 0;
  // Null: the table's text.
  const char* helpText1 = nullptr;
  const char* helpText2 = nullptr;
  const char* documentation = nullptr;
  // -1: every argument must be written; n: the script may close the list after n
  // arguments, and the plug-in pushes the rest before the row is called.
  std::int32_t requiredArguments = -1;
  std::int32_t tagValue = 0;  // the plug-in's own column
  bool handOver = false;      // the variable's map entry owns it
  Invoke invoke = nullptr;
  Storage storage = nullptr;

  consteval Row id(std::uint32_t value) const {
    Row r = *this;
    r.rowId = value;
    return r;
  }
  consteval Row help(const char* text1, const char* text2 = nullptr) const {
    if (rowKind == RowKind::kVariable) detail::onlyCommandsAndHandlersHaveHelpTexts();
    Row r = *this;
    r.helpText1 = text1;
    r.helpText2 = text2;
    return r;
  }
  consteval Row doc(const char* text) const {
    if (rowKind == RowKind::kVariable) detail::onlyCommandsAndHandlersHaveHelpTexts();
    Row r = *this;
    r.documentation = text;
    return r;
  }
  consteval Row required(std::int32_t count) const {
    if (rowKind != RowKind::kCommand) detail::onlyCommandsHaveRequiredArguments();
    if (count < 0 || static_cast<std::uint32_t>(count) > parameterCount) detail::requiredArgumentsBeyondTheParameters();
    Row r = *this;
    r.requiredArguments = count;
    return r;
  }
  consteval Row tag(std::int32_t value) const {
    if (rowKind != RowKind::kCommand) detail::onlyCommandsHaveATag();
    Row r = *this;
    r.tagValue = value;
    return r;
  }
  consteval Row owned() const {
    if (rowKind != RowKind::kVariable) detail::onlyVariablesAreOwned();
    Row r = *this;
    r.handOver = true;
    return r;
  }
};

struct Style {
  ePlugInError unknownId = PLUGIN_COMMAND_NOT_FOUND;  // the answer to an id without a row
  const char* helpText1 = "";
  const char* helpText2 = nullptr;
  const char* documentation = nullptr;
};

// The generated bases: ids are positions, an unknown id answers 4 as PlugInBase
// does, empty help text and documentation.
inline constexpr Style kGeneratedBase{PLUGIN_COMMAND_NOT_FOUND, "", nullptr, ""};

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

// A reference also receives a pointer parameter of depth 2 and more (ptrToPtr).
template <>
struct Argument<Reference> {
  using Stored = Reference;
  static constexpr std::uint32_t cells = 2;
  static constexpr bool hasBytes = true;
  static constexpr bool matches(const Parameter& p) {
    return (p.kind == kKindPointer || p.kind == kKindBuffer) && p.pointerDepth >= 1;
  }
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
  row.type = result;
  if constexpr (detail::kResultIsPointer<typename Traits::Result>) {
    row.kind = kKindPointer;
    row.pointerDepth = 1;
  }
  std::size_t i = 0;
  for (const Parameter& p : parameters) row.parameters[i++] = p;
  row.parameterCount = static_cast<std::uint32_t>(parameters.size());
  row.invoke = &invoke<Operation>;
  return row;
}

namespace detail {

// A prototype's row before the table gives it its plug-in class.
struct HandlerRow {
  const char* name;
  std::array<Parameter, kMaxParameters> parameters{};
  std::uint32_t parameterCount = 0;
  const char* helpText1 = "";
  const char* helpText2 = nullptr;
  const char* documentation = nullptr;

  consteval HandlerRow help(const char* text1, const char* text2 = nullptr) const {
    HandlerRow r = *this;
    r.helpText1 = text1;
    r.helpText2 = text2;
    return r;
  }
  consteval HandlerRow doc(const char* text) const {
    HandlerRow r = *this;
    r.documentation = text;
    return r;
  }
  // Becomes a row of any plug-in's table.
  template <class PlugIn>
  consteval operator Row<PlugIn>() const {  // NOLINT: implicit by design
    Row<PlugIn> row;
    row.rowKind = RowKind::kHandler;
    row.name = name;
    row.rowId = 0;
    row.type = kTypeEhCode;
    row.parameters = parameters;
    row.parameterCount = parameterCount;
    row.helpText1 = helpText1;
    row.helpText2 = helpText2;
    row.documentation = documentation;
    return row;
  }
};

// What a variable row's storage names: a member (a VarVariant or a unique_ptr to
// one) or a function of the plug-in returning one.
template <class S>
struct StorageTraits;
template <class M, class C>
struct StorageTraits<M C::*> {
  using Class = C;
  using Variable = std::remove_cvref_t<decltype(*std::declval<M&>())>;
  static constexpr bool kUniquePointer = true;
};
template <class M, class C>
  requires std::is_base_of_v<VarVariant, M>
struct StorageTraits<M C::*> {
  using Class = C;
  using Variable = M;
  static constexpr bool kUniquePointer = false;
};
template <class M, class C>
struct StorageTraits<M* (*)(C&)> {
  using Class = C;
  using Variable = M;
};

template <auto S>
VarVariant* storageOf(typename StorageTraits<decltype(S)>::Class& plugIn) {
  using Traits = StorageTraits<decltype(S)>;
  if constexpr (std::is_member_object_pointer_v<decltype(S)>) {
    if constexpr (Traits::kUniquePointer)
      return (plugIn.*S).get();
    else
      return &(plugIn.*S);
  } else {
    return S(plugIn);
  }
}

// The element type of a VarValue or VarBuffer, found through its base class.
template <class T>
T valueElement(const VarValue<T>*);
template <class T>
T bufferElement(const VarBuffer<T>*);

// Whether storage of T holds a value of the script type: same width, and a double
// only as a double (a void or structure type is not checked).
template <class T>
consteval bool holds(ScriptTypeCode base) {
  const std::uint32_t width = ScriptTypeSize(base);
  return width == 0 || (width == sizeof(T) && std::is_floating_point_v<T> == (base == kTypeDouble));
}

template <class V>
consteval void checkVariable(ScriptType type, VariableKind kind) {
  if constexpr (requires { valueElement(static_cast<V*>(nullptr)); }) {
    if (!holds<decltype(valueElement(static_cast<V*>(nullptr)))>(type.base)) variableTypeDiffersFromItsStorage();
    if (kind != kKindScalar) variableKindDiffersFromItsStorage();
  } else if constexpr (requires { bufferElement(static_cast<V*>(nullptr)); }) {
    if (!holds<decltype(bufferElement(static_cast<V*>(nullptr)))>(type.base)) variableTypeDiffersFromItsStorage();
    if (kind != kKindBuffer && kind != kKindPointer) variableKindDiffersFromItsStorage();
  }
}

}  // namespace detail

// The error-handler prototype `name` (returning ehCode) with its parameters.
consteval detail::HandlerRow handler(const char* name, std::initializer_list<Parameter> parameters = {}) {
  if (parameters.size() > kMaxParameters) detail::rowParameterCountDiffersFromTheOperation();
  detail::HandlerRow row{name};
  std::size_t i = 0;
  for (const Parameter& p : parameters) row.parameters[i++] = p;
  row.parameterCount = static_cast<std::uint32_t>(parameters.size());
  return row;
}

// The variable `name` held by `Storage`; depth -1 is 0 for a value, else 1.
template <auto Storage>
consteval Row<typename detail::StorageTraits<decltype(Storage)>::Class> variable(const char* name, ScriptType type,
                                                                                VariableKind kind = kKindScalar,
                                                                                std::int32_t depth = -1) {
  using Traits = detail::StorageTraits<decltype(Storage)>;
  static_assert(std::is_base_of_v<VarVariant, typename Traits::Variable>, "a variable's storage is a VarVariant");
  detail::checkVariable<typename Traits::Variable>(type, kind);
  Row<typename Traits::Class> row;
  row.rowKind = RowKind::kVariable;
  row.name = name;
  row.type = type;
  row.kind = kind;
  row.pointerDepth = depth >= 0 ? depth : (kind == kKindScalar ? 0 : 1);
  row.storage = &detail::storageOf<Storage>;
  return row;
}

namespace detail {
template <class PlugIn>
concept CompletesArguments = requires(PlugIn& p, const Parameter& omitted, VirtualMachineStack& stack) {
  p.pushOmitted(omitted, stack);
};
}  // namespace detail

// The table of plug-in class PlugIn: commands and variables without an id take their
// position among their kind; two of one kind and id do not compile.
template <class PlugIn, std::size_t N>
consteval Table<PlugIn, N> table(const Style& style, const std::type_identity_t<Row<PlugIn>> (&rows)[N]) {
  Table<PlugIn, N> t{style, {}};
  std::uint32_t positions[3] = {0, 0, 0};
  for (std::size_t i = 0; i < N; ++i) {
    Row<PlugIn>& r = t.rows[i];
    r = rows[i];
    const std::uint32_t position = positions[static_cast<int>(r.rowKind)]++;
    if (r.rowKind == RowKind::kHandler) continue;
    if (r.rowId == kPositionId) r.rowId = position;
    if (r.rowId > kMaxId) detail::idTooLargeForTheTable();
    if (r.requiredArguments >= 0 && !detail::CompletesArguments<PlugIn>)
      detail::requiredArgumentsNeedAPlugInWithPushOmitted();
  }
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (t.rows[i].rowKind != RowKind::kHandler && t.rows[i].rowKind == t.rows[j].rowKind &&
          t.rows[i].rowId == t.rows[j].rowId)
        detail::twoRowsHaveTheSameId();
  return t;
}

// ---------------------------------------------------------------------------------
// What follows from a table

// How many rows of a kind the table has.
template <const auto& T>
consteval std::size_t rowCount(RowKind kind) {
  std::size_t count = 0;
  for (const auto& r : T.rows) count += r.rowKind == kind ? 1 : 0;
  return count;
}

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
  for (const auto& r : T.rows)
    if (r.rowKind == RowKind::kCommand && r.rowId + 1 > limit) limit = r.rowId + 1;
  return limit;
}

// The positions in the table of the rows of one kind, in table order.
template <const auto& T, RowKind Kind>
inline constexpr auto kPositionsOf = [] {
  std::array<std::size_t, rowCount<T>(Kind)> positions{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < T.rows.size(); ++i)
    if (T.rows[i].rowKind == Kind) positions[k++] = i;
  return positions;
}();

// The parameter descriptors of every row, row after row.
template <const auto& T>
inline constexpr auto kParameterRows = [] {
  std::array<ParameterDescriptor, parameterTotal<T>()> rows{};
  std::size_t k = 0;
  for (const auto& r : T.rows) {
    for (std::uint32_t i = 0; i < r.parameterCount; ++i) {
      const Parameter& p = r.parameters[i];
      rows[k++] = ParameterDescriptor{p.name, p.type.code, p.kind, p.pointerDepth, p.defaultText};
    }
  }
  return rows;
}();

// The descriptor of the row at `position`. Commands take the table's texts where
// they give none, prototypes only its documentation.
template <const auto& T>
constexpr CommandDescriptor descriptorOf(std::size_t position) {
  const auto& r = T.rows[position];
  std::size_t first = 0;
  for (std::size_t i = 0; i < position; ++i) first += T.rows[i].parameterCount;
  const bool command = r.rowKind == RowKind::kCommand;
  CommandDescriptor d;
  d.name = r.name;
  d.id = r.rowId;
  d.helpText1 = r.helpText1 != nullptr || !command ? r.helpText1 : T.style.helpText1;
  d.helpText2 = r.helpText2 != nullptr || !command ? r.helpText2 : T.style.helpText2;
  d.returnType = r.type.code;
  d.returnKind = r.kind;
  d.returnPointerDepth = r.pointerDepth;
  d.parameters = r.parameterCount != 0 ? kParameterRows<T>.data() + first : nullptr;
  d.parameterCount = r.parameterCount;
  d.requiredArguments = r.requiredArguments;
  d.documentation = r.documentation != nullptr ? r.documentation : T.style.documentation;
  d.owner = nullptr;
  return d;
}

template <const auto& T, RowKind Kind>
inline constexpr auto kEntriesOf = [] {
  constexpr auto& positions = kPositionsOf<T, Kind>;
  std::array<GeneratedCommandTableEntry, positions.size()> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = GeneratedCommandTableEntry{T.rows[positions[i]].name, descriptorOf<T>(positions[i])};
  return rows;
}();

}  // namespace detail

// The commands as the commands interface registers them, in table order: key and
// name the command's name, every field the row states in the descriptor.
template <const auto& T>
inline constexpr auto& kCommandRows = detail::kEntriesOf<T, RowKind::kCommand>;

// The error-handler prototypes, in table order, as registerGeneratedErrorHandlers
// takes them.
template <const auto& T>
inline constexpr auto& kHandlerRows = detail::kEntriesOf<T, RowKind::kHandler>;

// The variables as the plug-in registers them, in table order, storage left null.
template <const auto& T>
std::span<const VariableTableEntry> variableRows() {
  static const std::vector<VariableTableEntry> rows = [] {
    std::vector<VariableTableEntry> out;
    for (const std::size_t i : detail::kPositionsOf<T, RowKind::kVariable>) {
      const auto& r = T.rows[i];
      out.push_back(VariableTableEntry{r.name, r.rowId, r.type.code, r.kind, r.pointerDepth, nullptr, {}});
    }
    return out;
  }();
  return rows;
}

// Position + 1 of the row of each command id; 0 where no command has it.
template <const auto& T>
inline constexpr auto kRowOfId = [] {
  std::array<std::uint16_t, detail::idLimit<T>()> index{};
  for (std::size_t i = 0; i < T.rows.size(); ++i)
    if (T.rows[i].rowKind == RowKind::kCommand) index[T.rows[i].rowId] = static_cast<std::uint16_t>(i + 1);
  return index;
}();

// The command row of an id; null when the table has none.
template <const auto& T>
constexpr const auto* rowOf(std::uint32_t id) {
  constexpr auto& index = kRowOfId<T>;
  return id < index.size() && index[id] != 0 ? &T.rows[index[id] - 1u] : nullptr;
}

// Whether the table has a command of this id.
template <const auto& T>
constexpr bool hasRow(std::uint32_t id) {
  return rowOf<T>(id) != nullptr;
}

// The tag of the command of an id; 0 for an id without a row.
template <const auto& T>
constexpr std::int32_t tagOf(std::uint32_t id) {
  const auto* row = rowOf<T>(id);
  return row != nullptr ? row->tagValue : 0;
}

// execute() of a plug-in: runs the row the record names. An id without a row answers
// the table's unknown-id code with nothing popped or pushed; without a value stack
// the answer is 20. A record that stops within a `.required(n)` row's optional
// arguments is completed first by the plug-in's pushOmitted. An ePlugInError from
// the operation becomes its code and an eVariantErrors 24, with no result pushed;
// every other exception passes through.
template <const auto& T>
ePlugInError dispatch(typename std::remove_cvref_t<decltype(T)>::Class& plugIn, const PlugInCallRecord& record) {
  const auto* row = rowOf<T>(record.commandId);
  if (row == nullptr) return T.style.unknownId;
  VirtualMachineStack* stack = plugIn.getVMStack();
  if (stack == nullptr) return PLUGIN_STACK_CORRUPTED;
  PlugInCallRecord completed = record;
  if constexpr (detail::CompletesArguments<typename std::remove_cvref_t<decltype(T)>::Class>) {
    if (row->requiredArguments >= 0 && record.argumentCount >= static_cast<std::uint32_t>(row->requiredArguments) &&
        record.argumentCount < row->parameterCount) {
      const std::uint32_t before = stack->size();
      for (std::uint32_t i = record.argumentCount; i < row->parameterCount; ++i)
        plugIn.pushOmitted(row->parameters[i], *stack);
      completed.argumentCount = row->parameterCount;
      completed.argumentCells += stack->size() - before;
    }
  }
  try {
    return row->invoke(plugIn, *stack, completed, *row);
  } catch (ePlugInError code) {
    return code;
  } catch (eVariantErrors) {
    return PLUGIN_ERROR;
  }
}

// Registers the table's commands with the plug-in's commands interface, announces
// their names to the session's mediator, and registers its error-handler
// prototypes.
template <const auto& T>
void registerCommands(PlugInBase& plugIn) {
  constexpr auto& commands = kCommandRows<T>;
  if constexpr (commands.size() != 0) {
    plugIn.getCommandsInterface().registerGeneratedTable(commands.data(), static_cast<std::uint32_t>(commands.size()));
    plugIn.announceCommands();
  }
  constexpr auto& handlers = kHandlerRows<T>;
  if constexpr (handlers.size() != 0)
    plugIn.registerGeneratedErrorHandlers(handlers.data(), static_cast<std::uint32_t>(handlers.size()));
}

// Registers the table's variables in table order, each with its storage in this
// plug-in.
template <const auto& T>
void registerVariables(typename std::remove_cvref_t<decltype(T)>::Class& plugIn) {
  for (const std::size_t i : detail::kPositionsOf<T, RowKind::kVariable>) {
    const auto& r = T.rows[i];
    plugIn.registerVariable(
        VariableTableEntry{r.name, r.rowId, r.type.code, r.kind, r.pointerDepth, r.storage(plugIn), {}}, r.handOver);
  }
}

// ---------------------------------------------------------------------------------
// Constants

// A constant row: the name after its last "::", and the value of an enumerator or
// number (a negative one as its 32-bit pattern).
template <class V>
consteval ConstantTableEntry constant(const char* name, V value) {
  std::size_t start = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i)
    if (name[i] == ':') start = i + 1;
  using Integer = typename std::conditional_t<std::is_enum_v<V>, std::underlying_type<V>, std::type_identity<V>>::type;
  const auto number = static_cast<Integer>(value);
  if constexpr (std::is_signed_v<Integer>) {
    if (static_cast<std::int64_t>(number) < -0x80000000LL || static_cast<std::int64_t>(number) > 0xFFFFFFFFLL)
      detail::constantValueBeyond32Bits();
  } else {
    if (static_cast<std::uint64_t>(number) > 0xFFFFFFFFull) detail::constantValueBeyond32Bits();
  }
  return ConstantTableEntry{name + start, static_cast<std::uint32_t>(number)};
}

}  // namespace CommandTable

// ZKV_CONSTANTS(A, B, ...): one constant row per enumerator (or other constant), each
// named as written, without its qualifiers, and holding its value; up to 256 a list.
#define ZKV_CONSTANT_ROW(name) ::CommandTable::constant(#name, name)
#define ZKV_CONSTANTS(...) __VA_OPT__(ZKV_EXPAND_(ZKV_CONSTANTS_NEXT_(__VA_ARGS__)))
#define ZKV_CONSTANTS_NEXT_(first, ...) \
  ZKV_CONSTANT_ROW(first) __VA_OPT__(, ZKV_CONSTANTS_AGAIN_ ZKV_PARENS_(__VA_ARGS__))
#define ZKV_CONSTANTS_AGAIN_() ZKV_CONSTANTS_NEXT_
#define ZKV_PARENS_ ()
#define ZKV_EXPAND_(...) ZKV_EXPAND4_(ZKV_EXPAND4_(ZKV_EXPAND4_(ZKV_EXPAND4_(__VA_ARGS__))))
#define ZKV_EXPAND4_(...) ZKV_EXPAND3_(ZKV_EXPAND3_(ZKV_EXPAND3_(ZKV_EXPAND3_(__VA_ARGS__))))
#define ZKV_EXPAND3_(...) ZKV_EXPAND2_(ZKV_EXPAND2_(ZKV_EXPAND2_(ZKV_EXPAND2_(__VA_ARGS__))))
#define ZKV_EXPAND2_(...) ZKV_EXPAND1_(ZKV_EXPAND1_(ZKV_EXPAND1_(ZKV_EXPAND1_(__VA_ARGS__))))
#define ZKV_EXPAND1_(...) __VA_ARGS__
