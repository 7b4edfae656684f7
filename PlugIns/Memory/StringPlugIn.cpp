#include "PlugIns/Memory/StringPlugIn.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "PlugIns/Global/InterfaceGlobal.h"
#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VirtualMachineStack.h"

namespace {

using CommandArguments::Reference;

// ---------------------------------------------------------------------------------
// Parameter rows. Default expressions are script text compiled in the caller's
// scope; "lba", "b" and "BlockSize" are variables of the current disk plug-in.

constexpr ParameterDescriptor pointerTo(ScriptTypeCode type, const char* name, const char* defaultText = nullptr) {
  return ParameterDescriptor{name, type, kKindPointer, 1, defaultText};
}
constexpr ParameterDescriptor value(ScriptTypeCode type, const char* name, const char* defaultText = nullptr) {
  return ParameterDescriptor{name, type, kKindScalar, 0, defaultText};
}

inline constexpr ParameterDescriptor kLen[] = {pointerTo(kTypeVoid, "buffer", "wbuf")};
inline constexpr ParameterDescriptor kPatlba[] = {
    value(kTypeUInt64, "lba", "lba"), value(kTypeSizeT, "byteOffset", "0"), pointerTo(kTypeChar, "buffer", "wbuf"),
    value(kTypeSizeT, "blocks", "b"), value(kTypeSizeT, "sectorSize", "512")};
inline constexpr ParameterDescriptor kPathex[] = {
    value(kTypeUInt64, "hexValue", "0x0"), pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeSizeT, "blocks", "b"),
    value(kTypeSizeT, "sectorSize", "BlockSize")};
inline constexpr ParameterDescriptor kPatrot[] = {
    value(kTypeUInt64, "hexValue", "0x0"), value(kTypeUInt32, "bits", "8"), pointerTo(kTypeChar, "buffer", "wbuf"),
    value(kTypeSizeT, "blocks", "b"), value(kTypeSizeT, "sectorSize", "BlockSize")};
inline constexpr ParameterDescriptor kPatstr[] = {
    pointerTo(kTypeUInt8, "string"), pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeSizeT, "blocks", "b"),
    value(kTypeSizeT, "sectorSize", "BlockSize")};
inline constexpr ParameterDescriptor kPatrand[] = {
    value(kTypeUInt32, "seed", "0x0"), pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeSizeT, "blocks", "b"),
    value(kTypeSizeT, "sectorSize", "512")};
inline constexpr ParameterDescriptor kPatinc[] = {
    value(kTypeUInt8, "StartValue", "0x0"), pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeSizeT, "blocks", "b"),
    value(kTypeSizeT, "sectorSize", "512")};
inline constexpr ParameterDescriptor kFillhex[] = {
    pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeUInt64, "hexValue", "0x0"), value(kTypeSizeT, "count", "1")};
inline constexpr ParameterDescriptor kFillrand[] = {
    pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeUInt32, "seed", "0x0"), value(kTypeSizeT, "count", "1")};
inline constexpr ParameterDescriptor kFillinc[] = {
    pointerTo(kTypeChar, "buffer", "wbuf"), value(kTypeUInt8, "StartValue", "0x0"), value(kTypeSizeT, "bytes", "1")};
inline constexpr ParameterDescriptor kMemchr[] = {
    pointerTo(kTypeVoid, "buf", "wbuf"), value(kTypeCInt, "c"), value(kTypeSizeT, "count")};
inline constexpr ParameterDescriptor kMemcmp[] = {
    pointerTo(kTypeVoid, "buf1"), pointerTo(kTypeVoid, "buf2"), value(kTypeSizeT, "count")};
inline constexpr ParameterDescriptor kCmp[] = {
    pointerTo(kTypeVoid, "buf1", "wbuf"), pointerTo(kTypeVoid, "buf2", "rbuf"),
    value(kTypeSizeT, "count", "(b * BlockSize)"), value(kTypeSizeT, "pom", "pom")};
inline constexpr ParameterDescriptor kCopy[] = {
    pointerTo(kTypeVoid, "dest", "wbuf"), pointerTo(kTypeVoid, "src", "rbuf"),
    value(kTypeSizeT, "count", "(b * BlockSize)")};
inline constexpr ParameterDescriptor kMemcpy[] = {
    pointerTo(kTypeVoid, "dest"), pointerTo(kTypeVoid, "src"), value(kTypeSizeT, "count")};
inline constexpr ParameterDescriptor kMemset[] = {
    pointerTo(kTypeVoid, "dest"), value(kTypeCInt, "c"), value(kTypeSizeT, "count")};
inline constexpr ParameterDescriptor kByteOrder16[] = {value(kTypeUInt16, "int16")};
inline constexpr ParameterDescriptor kByteOrder32[] = {value(kTypeUInt32, "int32")};
inline constexpr ParameterDescriptor kByteOrder64[] = {value(kTypeUInt64, "int64")};
inline constexpr ParameterDescriptor kDestSrc[] = {pointerTo(kTypeChar, "dest"), pointerTo(kTypeChar, "src")};
inline constexpr ParameterDescriptor kStringChar[] = {pointerTo(kTypeChar, "string"), value(kTypeCInt, "c")};
inline constexpr ParameterDescriptor kTwoStrings[] = {pointerTo(kTypeChar, "string1"),
                                                      pointerTo(kTypeChar, "string2")};
inline constexpr ParameterDescriptor kStr2hex[] = {pointerTo(kTypeVoid, "dest"), pointerTo(kTypeChar, "src")};
inline constexpr ParameterDescriptor kSearch[] = {pointerTo(kTypeChar, "string"),
                                                  pointerTo(kTypeChar, "searchChars")};
inline constexpr ParameterDescriptor kString[] = {pointerTo(kTypeChar, "string")};
inline constexpr ParameterDescriptor kDestSrcCount[] = {pointerTo(kTypeChar, "dest"), pointerTo(kTypeChar, "src"),
                                                        value(kTypeSizeT, "count")};
inline constexpr ParameterDescriptor kTwoStringsCount[] = {
    pointerTo(kTypeChar, "string1"), pointerTo(kTypeChar, "string2"), value(kTypeSizeT, "count")};
inline constexpr ParameterDescriptor kSprintf[] = {
    pointerTo(kTypeChar, "DestString"), pointerTo(kTypeChar, "String"), {"...", kTypeVoid, kKindVariadic, 0, nullptr}};
inline constexpr ParameterDescriptor kMalloc[] = {value(kTypeSizeT, "size")};
inline constexpr ParameterDescriptor kFree[] = {pointerTo(kTypeUInt8, "ptr")};
inline constexpr ParameterDescriptor kText[] = {pointerTo(kTypeChar, "String")};
inline constexpr ParameterDescriptor kItoa[] = {value(kTypeCInt, "value"), pointerTo(kTypeChar, "String"),
                                                value(kTypeCInt, "radix")};

inline constexpr ParameterDescriptor kHandlerParameters[] = {
    pointerTo(kTypeChar, "buf1"), pointerTo(kTypeChar, "buf2"), value(kTypeSizeT, "cmpSize"),
    value(kTypeSizeT, "firstError")};

// ---------------------------------------------------------------------------------
// Typed dispatch: a command's arguments are popped in the shape of its parameter
// rows and handed to the operation, whose parameter types must be exactly those the
// rows pop (checked at compile time).

using Runner = ePlugInError (*)(StringPlugIn&, const PlugInCallRecord&);

template <class Operation>
struct OperationTraits;
template <class R, class... A>
struct OperationTraits<R (StringPlugIn::*)(A...)> {
  using Arguments = std::tuple<A...>;
};

template <const auto& Params>
using Popped = decltype(CommandArguments::popArguments<Params>(std::declval<PlugInBase&>(),
                                                               std::declval<VirtualMachineStack&>()));

template <const auto& Params, auto Operation>
ePlugInError runCommand(StringPlugIn& plugIn, const PlugInCallRecord& record) {
  static_assert(std::is_same_v<typename OperationTraits<decltype(Operation)>::Arguments, Popped<Params>>,
                "the operation's parameters differ from the command's rows");
  if (!CommandArguments::recordFits<Params>(record)) return PLUGIN_STACK_CORRUPTED;
  auto arguments = CommandArguments::popArguments<Params>(plugIn, *plugIn.getVMStack());
  return std::apply([&plugIn](auto&... a) { return (plugIn.*Operation)(a...); }, arguments);
}

ePlugInError runSprintf(StringPlugIn& plugIn, const PlugInCallRecord& record) {
  if (!CommandArguments::recordFits<kSprintf>(record)) return PLUGIN_STACK_CORRUPTED;
  return plugIn.sprintf(record.argumentCount);
}

struct CommandRow {
  const char* name;
  std::uint32_t id;
  ScriptTypeCode result;
  VariableKind resultKind;
  std::int32_t resultDepth;
  std::span<const ParameterDescriptor> parameters;
  Runner run;
};

constexpr CommandRow scalarResult(const char* name, std::uint32_t id, ScriptTypeCode result,
                                  std::span<const ParameterDescriptor> parameters, Runner run) {
  return CommandRow{name, id, result, kKindScalar, 0, parameters, run};
}
constexpr CommandRow pointerResult(const char* name, std::uint32_t id, ScriptTypeCode result,
                                   std::span<const ParameterDescriptor> parameters, Runner run) {
  return CommandRow{name, id, result, kKindPointer, 1, parameters, run};
}

using S = StringPlugIn;

inline constexpr CommandRow kCommands[] = {
    scalarResult("len", S::kLen, kTypeSizeT, kLen, &runCommand<kLen, &S::len>),
    scalarResult("patlba", S::kPatlba, kTypeVoid, kPatlba, &runCommand<kPatlba, &S::patlba>),
    scalarResult("pathex", S::kPathex, kTypeVoid, kPathex, &runCommand<kPathex, &S::pathex>),
    scalarResult("patrot", S::kPatrot, kTypeVoid, kPatrot, &runCommand<kPatrot, &S::patrot>),
    scalarResult("patstr", S::kPatstr, kTypeVoid, kPatstr, &runCommand<kPatstr, &S::patstr>),
    scalarResult("patrand", S::kPatrand, kTypeVoid, kPatrand, &runCommand<kPatrand, &S::patrand>),
    scalarResult("patinc", S::kPatinc, kTypeVoid, kPatinc, &runCommand<kPatinc, &S::patinc>),
    scalarResult("fillhex", S::kFillhex, kTypeVoid, kFillhex, &runCommand<kFillhex, &S::fillhex>),
    scalarResult("fillrand", S::kFillrand, kTypeVoid, kFillrand, &runCommand<kFillrand, &S::fillrand>),
    scalarResult("fillinc", S::kFillinc, kTypeVoid, kFillinc, &runCommand<kFillinc, &S::fillinc>),
    pointerResult("memchr", S::kMemchr, kTypeVoid, kMemchr, &runCommand<kMemchr, &S::memchr>),
    scalarResult("memcmp", S::kMemcmp, kTypeCInt, kMemcmp, &runCommand<kMemcmp, &S::memcmp>),
    scalarResult("cmp", S::kCmp, kTypeCInt, kCmp, &runCommand<kCmp, &S::cmp>),
    scalarResult("copy", S::kCopy, kTypeCInt, kCopy, &runCommand<kCopy, &S::copy>),
    pointerResult("memcpy", S::kMemcpy, kTypeVoid, kMemcpy, &runCommand<kMemcpy, &S::memcpy>),
    pointerResult("memmove", S::kMemmove, kTypeVoid, kMemcpy, &runCommand<kMemcpy, &S::memmove>),
    pointerResult("memset", S::kMemset, kTypeVoid, kMemset, &runCommand<kMemset, &S::memset>),
    scalarResult("ByteOrder16", S::kByteOrder16, kTypeUInt16, kByteOrder16,
                 &runCommand<kByteOrder16, &S::ByteOrder16>),
    scalarResult("ByteOrder32", S::kByteOrder32, kTypeUInt32, kByteOrder32,
                 &runCommand<kByteOrder32, &S::ByteOrder32>),
    scalarResult("ByteOrder64", S::kByteOrder64, kTypeUInt64, kByteOrder64,
                 &runCommand<kByteOrder64, &S::ByteOrder64>),
    pointerResult("strcat", S::kStrcat, kTypeChar, kDestSrc, &runCommand<kDestSrc, &S::strcat>),
    pointerResult("strchr", S::kStrchr, kTypeChar, kStringChar, &runCommand<kStringChar, &S::strchr>),
    scalarResult("strcmp", S::kStrcmp, kTypeCInt, kTwoStrings, &runCommand<kTwoStrings, &S::strcmp>),
    scalarResult("strcoll", S::kStrcoll, kTypeCInt, kTwoStrings, &runCommand<kTwoStrings, &S::strcoll>),
    pointerResult("strcpy", S::kStrcpy, kTypeChar, kDestSrc, &runCommand<kDestSrc, &S::strcpy>),
    scalarResult("str2hex", S::kStr2hex, kTypeSizeT, kStr2hex, &runCommand<kStr2hex, &S::str2hex>),
    scalarResult("strcspn", S::kStrcspn, kTypeSizeT, kSearch, &runCommand<kSearch, &S::strcspn>),
    scalarResult("strlen", S::kStrlen, kTypeSizeT, kString, &runCommand<kString, &S::strlen>),
    pointerResult("strncat", S::kStrncat, kTypeChar, kDestSrcCount, &runCommand<kDestSrcCount, &S::strncat>),
    scalarResult("strncmp", S::kStrncmp, kTypeCInt, kTwoStringsCount,
                 &runCommand<kTwoStringsCount, &S::strncmp>),
    pointerResult("strncpy", S::kStrncpy, kTypeChar, kDestSrcCount, &runCommand<kDestSrcCount, &S::strncpy>),
    pointerResult("strpbrk", S::kStrpbrk, kTypeChar, kSearch, &runCommand<kSearch, &S::strpbrk>),
    pointerResult("strrchr", S::kStrrchr, kTypeChar, kStringChar, &runCommand<kStringChar, &S::strrchr>),
    scalarResult("strspn", S::kStrspn, kTypeSizeT, kSearch, &runCommand<kSearch, &S::strspn>),
    pointerResult("strstr", S::kStrstr, kTypeChar, kSearch, &runCommand<kSearch, &S::strstr>),
    pointerResult("strtok", S::kStrtok, kTypeChar, kTwoStrings, &runCommand<kTwoStrings, &S::strtok>),
    scalarResult("strxfrm", S::kStrxfrm, kTypeSizeT, kDestSrcCount, &runCommand<kDestSrcCount, &S::strxfrm>),
    scalarResult("sprintf", S::kSprintf, kTypeVoid, kSprintf, &runSprintf),
    pointerResult("malloc", S::kMalloc, kTypeVoid, kMalloc, &runCommand<kMalloc, &S::malloc>),
    scalarResult("free", S::kFree, kTypeVoid, kFree, &runCommand<kFree, &S::free>),
    scalarResult("atoi", S::kAtoi, kTypeCInt, kText, &runCommand<kText, &S::atoi>),
    scalarResult("axtoi", S::kAxtoi, kTypeCInt, kText, &runCommand<kText, &S::axtoi>),
    pointerResult("itoa", S::kItoa, kTypeChar, kItoa, &runCommand<kItoa, &S::itoa>),
    scalarResult("atof", S::kAtof, kTypeDouble, kText, &runCommand<kText, &S::atof>),
    pointerResult("strlwr", S::kStrlwr, kTypeChar, kString, &runCommand<kString, &S::strlwr>),
    pointerResult("strupr", S::kStrupr, kTypeChar, kString, &runCommand<kString, &S::strupr>),
};
static_assert(std::size(kCommands) == StringPlugIn::kCommandCount);

// The registered rows, key and name the command's name, in table order.
inline constexpr auto kCommandRows = [] {
  std::array<GeneratedCommandTableEntry, std::size(kCommands)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CommandRow& c = kCommands[i];
    rows[i].key = c.name;
    rows[i].descriptor = CommandDescriptor{c.name,
                                           c.id,
                                           "",
                                           nullptr,
                                           c.result,
                                           c.resultKind,
                                           c.resultDepth,
                                           c.parameters.data(),
                                           static_cast<std::uint32_t>(c.parameters.size()),
                                           -1,
                                           "",
                                           nullptr};
  }
  return rows;
}();

// The runner of each id; every id 0..45 has exactly one row.
inline constexpr auto kRunners = [] {
  std::array<Runner, StringPlugIn::kCommandCount> runners{};
  std::array<bool, StringPlugIn::kCommandCount> taken{};
  for (const CommandRow& c : kCommands) {
    if (taken.at(c.id)) throw "two commands with one id";
    taken.at(c.id) = true;
    runners.at(c.id) = c.run;
  }
  return runners;
}();

inline constexpr GeneratedCommandTableEntry kErrorHandlerRows[] = {
    {"EHCmp",
     CommandDescriptor{"EHCmp", 0, "", nullptr, kTypeEhCode, kKindScalar, 0, kHandlerParameters,
                       static_cast<std::uint32_t>(std::size(kHandlerParameters)), -1, "", nullptr}},
};

}  // namespace

// ---------------------------------------------------------------------------------
// Construction and registration

StringPlugIn::CompareView::CompareView() : view(kTypeUInt8) {
  entry.type = kTypeUInt8;
  entry.kind = kKindPointer;
  entry.pointerDepth = 1;
  entry.variable = &view;
}

void StringPlugIn::CompareView::point(unsigned char* data, std::uint32_t count) {
  // A borrowed span over the bytes gives the view its exact extent.
  VarBuffer<unsigned char> span;
  if (data != nullptr && count != 0) span.attach(data, count, false);
  view.bindVariant(&span, 0);
}

StringPlugIn::StringPlugIn() : PlugInBase("Memory", "", 1, 0) {}

StringPlugIn::~StringPlugIn() {
  removeVariableReleaseObserver(this);
  // The map only lists the members' variables.
  clearVariables();
}

bool StringPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  createVariables();
  getCommandsInterface().registerGeneratedTable(kCommandRows.data(), static_cast<std::uint32_t>(kCommandRows.size()));
  announceCommands();
  registerGeneratedErrorHandlers(kErrorHandlerRows, static_cast<std::uint32_t>(std::size(kErrorHandlerRows)));
  compare1_.point(nullptr, 0);
  compare2_.point(nullptr, 0);
  random_ = LcgRandom{};
  random_.min = 0;
  random_.range = LcgRandom::kWholeSpan;
  random_.seed = 0;
  return true;
}

void StringPlugIn::createVariables() {
  if (patseed_) return;  // registered by an earlier init
  patseed_ = std::make_unique<VarValueCallback<unsigned int>>(this, kVarPatseed);
  cmpoffset_ = std::make_unique<VarValue<unsigned int>>();
  cmprunlen_ = std::make_unique<VarValue<unsigned int>>();
  ctc_ = std::make_unique<VarValue<unsigned int>>();
  cec_ = std::make_unique<VarValue<unsigned int>>();
  pom_ = std::make_unique<VarValue<unsigned int>>();
  cmprunlen_->setRaw(10);
  ctc_->setRaw(1);

  const VariableTableEntry rows[] = {
      {"patseed", kVarPatseed, kTypeUInt32, kKindScalar, 0, patseed_.get(), {}},
      {"cmpoffset", kVarCmpoffset, kTypeSizeT, kKindScalar, 0, cmpoffset_.get(), {}},
      {"cmprunlen", kVarCmprunlen, kTypeSizeT, kKindScalar, 0, cmprunlen_.get(), {}},
      {"ctc", kVarCtc, kTypeUInt32, kKindScalar, 0, ctc_.get(), {}},
      {"cec", kVarCec, kTypeUInt32, kKindScalar, 0, cec_.get(), {}},
      {"pom", kVarPom, kTypeUInt32, kKindScalar, 0, pom_.get(), {}},
  };
  for (const VariableTableEntry& row : rows) registerVariable(row, false);
}

void StringPlugIn::applyVariable(std::int32_t cookie) {
  if (cookie != static_cast<std::int32_t>(kVarPatseed)) return;
  unsigned int seed = 0;
  if (patseed_->quietGetUInt(seed, 0) == VARIANT_NO_ERROR) random_.seed = seed;
}

void StringPlugIn::refreshVariable(std::int32_t cookie) {
  if (cookie != static_cast<std::int32_t>(kVarPatseed)) return;
  patseed_->quietSetUInt(random_.seed, 0);
}

std::uint32_t StringPlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll) {
    // No script variable is left that could name a freed block or borrow its bytes.
    forgetTokeniser();
    compare1_.point(nullptr, 0);
    compare2_.point(nullptr, 0);
    retiredBlocks_.clear();
    keptStorage_.clear();
  }
  return PLUGIN_COMMAND_NOT_FOUND;
}

ePlugInError StringPlugIn::execute(const PlugInCallRecord& record) {
  if (record.commandId >= kCommandCount) return PLUGIN_NO_ERROR;
  if (getVMStack() == nullptr) return PLUGIN_STACK_CORRUPTED;
  try {
    return kRunners[record.commandId](*this, record);
  } catch (ePlugInError code) {
    return code;
  } catch (eVariantErrors) {
    return PLUGIN_ERROR;
  }
}

// ---------------------------------------------------------------------------------
// Arguments

StringPlugIn::Bytes StringPlugIn::bytesAt(const Reference& reference) {
  Bytes b;
  b.entry = reference.entry;
  b.index = reference.index;
  VarVariant* variable = reference.variable();
  if (variable == nullptr) return b;
  b.named = true;
  // As the value stack's checked pops: the elements from the index to the end,
  // never more than really lies behind the element's address.
  const std::uint32_t count = variable->getCount();
  std::uint64_t available = 0;
  if (reference.index < count)
    available = std::uint64_t{count - reference.index} * variable->getElementSize();
  const void* address = variable->elementAddressConst(reference.index);
  if (address == nullptr) return b;
  available = std::min<std::uint64_t>(available, variable->bytesFromIndex(reference.index));
  b.data = static_cast<unsigned char*>(const_cast<void*>(address));
  b.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, std::numeric_limits<std::uint32_t>::max()));
  return b;
}

ePlugInError StringPlugIn::nullCheck(const Bytes& bytes) {
  if (!bytes.isNull()) return PLUGIN_NO_ERROR;
  printGlobalMessage("Invalid (NULL) pointer passed to function.\n");
  return PLUGIN_RUNTIME_BOUNDARY;
}

ePlugInError StringPlugIn::textAt(const Bytes& bytes, std::string_view& text, bool withNullCheck) {
  if (withNullCheck) {
    if (const ePlugInError rc = nullCheck(bytes); rc != PLUGIN_NO_ERROR) return rc;
  } else if (bytes.isNull()) {
    return PLUGIN_RUNTIME_BOUNDARY;
  }
  const auto* first = reinterpret_cast<const char*>(bytes.data);
  const void* zero = std::memchr(first, 0, bytes.size);
  if (zero == nullptr) return PLUGIN_RUNTIME_BOUNDARY;  // the text would run past its variable
  text = std::string_view(first, static_cast<std::size_t>(static_cast<const char*>(zero) - first));
  return PLUGIN_NO_ERROR;
}

void StringPlugIn::pushInto(const Bytes& bytes, std::uint64_t offset) {
  VarVariant* variable = bytes.entry != nullptr ? bytes.entry->variable : nullptr;
  std::uint32_t index = bytes.index;
  if (variable != nullptr && offset != 0)
    index = variable->indexOfAddress(bytes.data + static_cast<std::size_t>(offset));
  pushReference(bytes.entry, index);
}

bool StringPlugIn::continueOnError() {
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return false;
  PlugInBase* global = mediator->findPlugIn("Global", 0);
  if (global == nullptr) return false;
  auto* coe = dynamic_cast<InterfaceGlobal*>(
      global->queryInterface(InterfaceGlobal::kInterfaceId, InterfaceGlobal::kInterfaceVersion));
  if (coe == nullptr) return false;
  std::uint32_t value = 0;
  coe->getCoe(value);
  return value != 0;
}

// ---------------------------------------------------------------------------------
// Allocation list

ePlugInError StringPlugIn::malloc(std::uint32_t size) {
  auto block = std::make_unique<Block>();
  try {
    if (size != 0) {
      // Kept storage of a freed block is reused when it fits without much waste.
      auto best = keptStorage_.end();
      for (auto it = keptStorage_.begin(); it != keptStorage_.end(); ++it) {
        if (it->capacity >= size && std::uint64_t{it->capacity} <= 2 * std::uint64_t{size} &&
            (best == keptStorage_.end() || it->capacity < best->capacity))
          best = it;
      }
      if (best != keptStorage_.end()) {
        block->storage = std::move(*best);
        keptStorage_.erase(best);
        std::fill_n(block->storage.bytes.get(), size, static_cast<unsigned char>(0));
      } else {
        void* bytes = std::calloc(size, 1);
        if (bytes == nullptr) throw std::bad_alloc();
        block->storage.bytes.reset(static_cast<unsigned char*>(bytes));
        block->storage.capacity = size;
      }
    }
    block->variable = std::make_unique<VarBuffer<unsigned char>>();
    if (size != 0) block->variable->attach(block->storage.bytes.get(), size, false);
    block->entry = std::make_unique<VariableEntry>();
  } catch (const std::bad_alloc&) {
    // As C's malloc: no block, a null pointer.
    if (block->storage.bytes) keptStorage_.push_back(std::move(block->storage));
    pushNull();
    return PLUGIN_NO_ERROR;
  }
  VariableEntry& entry = *block->entry;
  entry.type = kTypeUInt8;
  entry.kind = kKindBuffer;
  entry.pointerDepth = 1;
  entry.variable = block->variable.get();
  entry.ownsVariable = 0;
  entry.dimensions = {size};
  blocks_.push_back(std::move(block));
  pushReference(&entry, 0);
  return PLUGIN_NO_ERROR;
}

ePlugInError StringPlugIn::free(Reference ptr) {
  VarVariant* variable = ptr.variable();
  if (variable == nullptr) return PLUGIN_NO_ERROR;
  const void* begins = variable->elementAddressConst(0);
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const std::unique_ptr<Block>& b) {
    return b->entry.get() == ptr.entry || (begins != nullptr && b->storage.bytes.get() == begins);
  });
  if (it == blocks_.end()) return PLUGIN_NO_ERROR;

  std::unique_ptr<Block> block = std::move(*it);
  blocks_.erase(it);
  // Announced like a deleted variable: pointers and views into the block (a script
  // pointer, the compare views, the tokeniser) let go of its bytes, so a later access
  // fails the bounds check instead of reaching a block that reuses the storage.
  notifyVariableRelease(block->variable.get());
  // References to the block now find no bytes; a holder that did not listen keeps
  // valid (if stale) storage until clear all.
  block->variable->attach(nullptr, 0, false);
  block->entry->dimensions = {0};
  if (block->storage.bytes) keptStorage_.push_back(std::move(block->storage));
  retiredBlocks_.push_back(std::move(block));
  return PLUGIN_NO_ERROR;
}

void StringPlugIn::variableReleased(VarVariant* variable) {
  if (variable == strtokVariable_) forgetTokeniser();
}

void StringPlugIn::forgetTokeniser() {
  strtokEntry_ = nullptr;
  strtokVariable_ = nullptr;
  strtokIndex_ = 0;
  strtokOffset_ = 0;
}
