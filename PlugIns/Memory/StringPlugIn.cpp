/*
 * Connects the memory and string commands of a script to their methods and looks after the state
 * they share. A single table describes commands and variables: init creates the variables and
 * registers the table, and execute dispatches calls through it. Methods turn a script reference
 * into a bounded run of bytes with bytesAt, check it with nullCheck or textAt, and turn a position
 * back into a reference with into. Allocated blocks stay on a live list until free splits them:
 * the storage is kept for reuse, and the entry and variable are retired so that old references
 * still point at something. The clear-all event drops both.
 */
#include "PlugIns/Memory/StringPlugIn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "PlugIns/Global/InterfaceGlobal.h"
#include "engine/MessageManager.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "engine/VirtualMachineStack.h"

using namespace CommandTable;
using S = StringPlugIn;

// Default expressions are script text compiled in the caller's scope; "lba", "b"
// and "BlockSize" are variables of the current disk plug-in, "wbuf" and "rbuf" the
// Global plug-in's buffers. An id without a row answers 0. The variables are the
// members', which init makes.
struct StringPlugIn::Rows {
  // A command row joins the script's name for a command, its return type, its parameters with any
  // default text and its id to the method that runs it. With its defaults, cmp called without
  // arguments compares wbuf with rbuf over b * BlockSize bytes. Being nested in the class, this
  // type can name the class's members whatever their access. The variable rows point at members
  // that are empty until createVariables has run.
  static constexpr auto kTable = table<S>(Style{.unknownId = PLUGIN_NO_ERROR, .documentation = ""}, {
      command<&S::len>("len", kTypeSizeT, {ptr(kTypeVoid, "buffer", "wbuf")}).id(S::kLen),
      command<&S::patlba>("patlba", kTypeVoid,
                          {val(kTypeUInt64, "lba", "lba"), val(kTypeSizeT, "byteOffset", "0"),
                           ptr(kTypeChar, "buffer", "wbuf"), val(kTypeSizeT, "blocks", "b"),
                           val(kTypeSizeT, "sectorSize", "512")})
          .id(S::kPatlba),
      command<&S::pathex>("pathex", kTypeVoid,
                          {val(kTypeUInt64, "hexValue", "0x0"), ptr(kTypeChar, "buffer", "wbuf"),
                           val(kTypeSizeT, "blocks", "b"), val(kTypeSizeT, "sectorSize", "BlockSize")})
          .id(S::kPathex),
      command<&S::patrot>("patrot", kTypeVoid,
                          {val(kTypeUInt64, "hexValue", "0x0"), val(kTypeUInt32, "bits", "8"),
                           ptr(kTypeChar, "buffer", "wbuf"), val(kTypeSizeT, "blocks", "b"),
                           val(kTypeSizeT, "sectorSize", "BlockSize")})
          .id(S::kPatrot),
      command<&S::patstr>("patstr", kTypeVoid,
                          {ptr(kTypeUInt8, "string"), ptr(kTypeChar, "buffer", "wbuf"),
                           val(kTypeSizeT, "blocks", "b"), val(kTypeSizeT, "sectorSize", "BlockSize")})
          .id(S::kPatstr),
      command<&S::patrand>("patrand", kTypeVoid,
                           {val(kTypeUInt32, "seed", "0x0"), ptr(kTypeChar, "buffer", "wbuf"),
                            val(kTypeSizeT, "blocks", "b"), val(kTypeSizeT, "sectorSize", "512")})
          .id(S::kPatrand),
      command<&S::patinc>("patinc", kTypeVoid,
                          {val(kTypeUInt8, "StartValue", "0x0"), ptr(kTypeChar, "buffer", "wbuf"),
                           val(kTypeSizeT, "blocks", "b"), val(kTypeSizeT, "sectorSize", "512")})
          .id(S::kPatinc),
      command<&S::fillhex>("fillhex", kTypeVoid,
                           {ptr(kTypeChar, "buffer", "wbuf"), val(kTypeUInt64, "hexValue", "0x0"),
                            val(kTypeSizeT, "count", "1")})
          .id(S::kFillhex),
      command<&S::fillrand>("fillrand", kTypeVoid,
                            {ptr(kTypeChar, "buffer", "wbuf"), val(kTypeUInt32, "seed", "0x0"),
                             val(kTypeSizeT, "count", "1")})
          .id(S::kFillrand),
      command<&S::fillinc>("fillinc", kTypeVoid,
                           {ptr(kTypeChar, "buffer", "wbuf"), val(kTypeUInt8, "StartValue", "0x0"),
                            val(kTypeSizeT, "bytes", "1")})
          .id(S::kFillinc),
      command<&S::memchr>("memchr", kTypeVoid,
                          {ptr(kTypeVoid, "buf", "wbuf"), val(kTypeCInt, "c"), val(kTypeSizeT, "count")})
          .id(S::kMemchr),
      command<&S::memcmp>("memcmp", kTypeCInt,
                          {ptr(kTypeVoid, "buf1"), ptr(kTypeVoid, "buf2"), val(kTypeSizeT, "count")})
          .id(S::kMemcmp),
      command<&S::cmp>("cmp", kTypeCInt,
                       {ptr(kTypeVoid, "buf1", "wbuf"), ptr(kTypeVoid, "buf2", "rbuf"),
                        val(kTypeSizeT, "count", "(b * BlockSize)"), val(kTypeSizeT, "pom", "pom")})
          .id(S::kCmp),
      command<&S::copy>("copy", kTypeCInt,
                        {ptr(kTypeVoid, "dest", "wbuf"), ptr(kTypeVoid, "src", "rbuf"),
                         val(kTypeSizeT, "count", "(b * BlockSize)")})
          .id(S::kCopy),
      command<&S::memcpy>("memcpy", kTypeVoid,
                          {ptr(kTypeVoid, "dest"), ptr(kTypeVoid, "src"), val(kTypeSizeT, "count")})
          .id(S::kMemcpy),
      command<&S::memmove>("memmove", kTypeVoid,
                           {ptr(kTypeVoid, "dest"), ptr(kTypeVoid, "src"), val(kTypeSizeT, "count")})
          .id(S::kMemmove),
      command<&S::memset>("memset", kTypeVoid,
                          {ptr(kTypeVoid, "dest"), val(kTypeCInt, "c"), val(kTypeSizeT, "count")})
          .id(S::kMemset),
      command<&S::ByteOrder16>("ByteOrder16", kTypeUInt16, {val(kTypeUInt16, "int16")}).id(S::kByteOrder16),
      command<&S::ByteOrder32>("ByteOrder32", kTypeUInt32, {val(kTypeUInt32, "int32")}).id(S::kByteOrder32),
      command<&S::ByteOrder64>("ByteOrder64", kTypeUInt64, {val(kTypeUInt64, "int64")}).id(S::kByteOrder64),
      command<&S::strcat>("strcat", kTypeChar, {ptr(kTypeChar, "dest"), ptr(kTypeChar, "src")}).id(S::kStrcat),
      command<&S::strchr>("strchr", kTypeChar, {ptr(kTypeChar, "string"), val(kTypeCInt, "c")}).id(S::kStrchr),
      command<&S::strcmp>("strcmp", kTypeCInt, {ptr(kTypeChar, "string1"), ptr(kTypeChar, "string2")})
          .id(S::kStrcmp),
      command<&S::strcoll>("strcoll", kTypeCInt, {ptr(kTypeChar, "string1"), ptr(kTypeChar, "string2")})
          .id(S::kStrcoll),
      command<&S::strcpy>("strcpy", kTypeChar, {ptr(kTypeChar, "dest"), ptr(kTypeChar, "src")}).id(S::kStrcpy),
      command<&S::str2hex>("str2hex", kTypeSizeT, {ptr(kTypeVoid, "dest"), ptr(kTypeChar, "src")})
          .id(S::kStr2hex),
      command<&S::strcspn>("strcspn", kTypeSizeT, {ptr(kTypeChar, "string"), ptr(kTypeChar, "searchChars")})
          .id(S::kStrcspn),
      command<&S::strlen>("strlen", kTypeSizeT, {ptr(kTypeChar, "string")}).id(S::kStrlen),
      command<&S::strncat>("strncat", kTypeChar,
                           {ptr(kTypeChar, "dest"), ptr(kTypeChar, "src"), val(kTypeSizeT, "count")})
          .id(S::kStrncat),
      command<&S::strncmp>("strncmp", kTypeCInt,
                           {ptr(kTypeChar, "string1"), ptr(kTypeChar, "string2"), val(kTypeSizeT, "count")})
          .id(S::kStrncmp),
      command<&S::strncpy>("strncpy", kTypeChar,
                           {ptr(kTypeChar, "dest"), ptr(kTypeChar, "src"), val(kTypeSizeT, "count")})
          .id(S::kStrncpy),
      command<&S::strpbrk>("strpbrk", kTypeChar, {ptr(kTypeChar, "string"), ptr(kTypeChar, "searchChars")})
          .id(S::kStrpbrk),
      command<&S::strrchr>("strrchr", kTypeChar, {ptr(kTypeChar, "string"), val(kTypeCInt, "c")})
          .id(S::kStrrchr),
      command<&S::strspn>("strspn", kTypeSizeT, {ptr(kTypeChar, "string"), ptr(kTypeChar, "searchChars")})
          .id(S::kStrspn),
      command<&S::strstr>("strstr", kTypeChar, {ptr(kTypeChar, "string"), ptr(kTypeChar, "searchChars")})
          .id(S::kStrstr),
      command<&S::strtok>("strtok", kTypeChar, {ptr(kTypeChar, "string1"), ptr(kTypeChar, "string2")})
          .id(S::kStrtok),
      command<&S::strxfrm>("strxfrm", kTypeSizeT,
                           {ptr(kTypeChar, "dest"), ptr(kTypeChar, "src"), val(kTypeSizeT, "count")})
          .id(S::kStrxfrm),
      command<&S::sprintf>("sprintf", kTypeVoid,
                           {ptr(kTypeChar, "DestString"), ptr(kTypeChar, "String"), variadic()})
          .id(S::kSprintf),
      command<&S::malloc>("malloc", kTypeVoid, {val(kTypeSizeT, "size")}).id(S::kMalloc),
      command<&S::free>("free", kTypeVoid, {ptr(kTypeUInt8, "ptr")}).id(S::kFree),
      command<&S::atoi>("atoi", kTypeCInt, {ptr(kTypeChar, "String")}).id(S::kAtoi),
      command<&S::axtoi>("axtoi", kTypeCInt, {ptr(kTypeChar, "String")}).id(S::kAxtoi),
      command<&S::itoa>("itoa", kTypeChar,
                        {val(kTypeCInt, "value"), ptr(kTypeChar, "String"), val(kTypeCInt, "radix")})
          .id(S::kItoa),
      command<&S::atof>("atof", kTypeDouble, {ptr(kTypeChar, "String")}).id(S::kAtof),
      command<&S::strlwr>("strlwr", kTypeChar, {ptr(kTypeChar, "string")}).id(S::kStrlwr),
      command<&S::strupr>("strupr", kTypeChar, {ptr(kTypeChar, "string")}).id(S::kStrupr),
      handler("EHCmp", {ptr(kTypeChar, "buf1"), ptr(kTypeChar, "buf2"), val(kTypeSizeT, "cmpSize"),
                        val(kTypeSizeT, "firstError")}),
      variable<&S::patseed_>("patseed", kTypeUInt32).id(S::kVarPatseed),
      variable<&S::cmpoffset_>("cmpoffset", kTypeSizeT).id(S::kVarCmpoffset),
      variable<&S::cmprunlen_>("cmprunlen", kTypeSizeT).id(S::kVarCmprunlen),
      variable<&S::ctc_>("ctc", kTypeUInt32).id(S::kVarCtc),
      variable<&S::cec_>("cec", kTypeUInt32).id(S::kVarCec),
      variable<&S::pom_>("pom", kTypeUInt32).id(S::kVarPom),
  });
  // Stops the build when a command row is added or removed without a matching change to
  // kCommandCount.
  static_assert(rowCount<kTable>(RowKind::kCommand) == kCommandCount);
};

// ---------------------------------------------------------------------------------
// Construction and registration

StringPlugIn::CompareView::CompareView() : view(kTypeUInt8) {
  // The entry describes a byte pointer whose target is the view in the same object. It holds that
  // member's address, so a CompareView must stay where it was built: a plain copy would point back
  // at the original's view.
  entry.type = kTypeUInt8;
  entry.kind = kKindPointer;
  entry.pointerDepth = 1;
  entry.variable = &view;
}

// Aims the view at count bytes that it does not own. Whoever aims it has to aim it elsewhere
// before those bytes are released, as notify does at clear all.
void StringPlugIn::CompareView::point(unsigned char* data, std::uint32_t count) {
  // A borrowed span over the bytes gives the view its exact extent.
  VarBuffer<unsigned char> span;
  // A null pointer or a count of 0 leaves the span empty, which is how callers detach the view.
  if (data != nullptr && count != 0) span.attach(data, count, false);
  view.bindVariant(&span, 0);
}

// Sets up the base alone. The variables, the table registration and the generator's start values
// come with init, so the plug-in is not ready for commands before that.
StringPlugIn::StringPlugIn() : PlugInBase("Memory", "", 1, 0) {}

StringPlugIn::~StringPlugIn() {
  // Without this, a later release announcement could reach a destroyed object. It runs whether or
  // not strtok ever registered the plug-in.
  removeVariableReleaseObserver(this);
  // The map only lists the members' variables.
  clearVariables();
}

// The base must accept the record first; if it refuses, nothing here is created or registered. The
// variables come before the commands are registered. A repeated init keeps the existing variables
// but sets the generator and both compare views back to their start.
bool StringPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  createVariables();
  CommandTable::registerCommands<Rows::kTable>(*this);
  // Both views start without bytes, so nothing can be read through them before they are aimed.
  compare1_.point(nullptr, 0);
  compare2_.point(nullptr, 0);
  random_ = LcgRandom{};
  // The minimum of 0 and the whole span put no narrower limit on the numbers, and the seed starts
  // at 0.
  random_.min = 0;
  random_.range = LcgRandom::kWholeSpan;
  random_.seed = 0;
  return true;
}

void StringPlugIn::createVariables() {
  // patseed_ stands for all six, since they are made together. Making them again would destroy
  // variables that are already registered.
  if (patseed_) return;  // registered by an earlier init
  // patseed is the one variable with a callback, because its value lives in the generator. Its id
  // serves as the cookie that applyVariable and refreshVariable compare.
  patseed_ = std::make_unique<VarValueCallback<unsigned int>>(this, kVarPatseed);
  cmpoffset_ = std::make_unique<VarValue<unsigned int>>();
  cmprunlen_ = std::make_unique<VarValue<unsigned int>>();
  ctc_ = std::make_unique<VarValue<unsigned int>>();
  cec_ = std::make_unique<VarValue<unsigned int>>();
  pom_ = std::make_unique<VarValue<unsigned int>>();
  // The two start values that are set explicitly, put in place before the variables are registered
  // below.
  cmprunlen_->setRaw(10);
  ctc_->setRaw(1);

  // This comes last because the rows refer to the member pointers, which must be filled by then.
  registerVariables<Rows::kTable>(*this);
}

// Carries the value of patseed into the generator. Cookies of other variables are ignored, and if
// the value cannot be read the generator keeps its seed.
void StringPlugIn::applyVariable(std::int32_t cookie) {
  if (cookie != static_cast<std::int32_t>(kVarPatseed)) return;
  unsigned int seed = 0;
  if (patseed_->quietGetUInt(seed, 0) == VARIANT_NO_ERROR) random_.seed = seed;
}

// The way back: patseed takes the generator's present seed, so it shows the generator's own state
// rather than the number last assigned to it.
void StringPlugIn::refreshVariable(std::int32_t cookie) {
  if (cookie != static_cast<std::int32_t>(kVarPatseed)) return;
  patseed_->quietSetUInt(random_.seed, 0);
}

// Reacts to clear all and ignores other events. The order matters: the tokeniser and the compare
// views let go first, because they may refer to a retired block or to borrowed bytes, and then the
// lists that own those are emptied. The live blocks in blocks_ are not touched.
std::uint32_t StringPlugIn::notify(std::uint32_t event) {
  if (event == kEventClearAll) {
    // No script variable is left that could name a freed block or borrow its bytes.
    forgetTokeniser();
    compare1_.point(nullptr, 0);
    compare2_.point(nullptr, 0);
    retiredBlocks_.clear();
    keptStorage_.clear();
  }
  // The same answer is given for every event, including the one handled above, so it does not tell
  // the caller whether anything was done.
  return PLUGIN_COMMAND_NOT_FOUND;
}

// Uses the same table that init registered, so the names and ids a script sees and the methods
// that run cannot drift apart.
ePlugInError StringPlugIn::execute(const PlugInCallRecord& record) {
  return CommandTable::dispatch<Rows::kTable>(*this, record);
}

// ---------------------------------------------------------------------------------
// Arguments

StringPlugIn::Bytes StringPlugIn::bytesAt(const Reference& reference) {
  // A snapshot of where the reference points now. It goes stale when the variable changes its
  // storage, which is why strtok saves the entry and index and resolves them again on the next
  // call. The entry and index are copied along so that into can build a reference from the result.
  const ReferencedBytes referenced = reference.bytes();
  Bytes b;
  b.entry = reference.entry;
  b.index = reference.index;
  b.data = referenced.data;
  b.size = referenced.size;
  b.named = referenced.named;
  return b;
}

// Prints the message and returns the boundary error for a null pointer. Callers that must stay
// silent test isNull themselves and return the same code.
ePlugInError StringPlugIn::nullCheck(const Bytes& bytes) {
  if (!bytes.isNull()) return PLUGIN_NO_ERROR;
  printGlobalMessage("Invalid (NULL) pointer passed to function.\n");
  return PLUGIN_RUNTIME_BOUNDARY;
}

// Finds the text that starts at the bytes and sets the view on success alone. The view borrows the
// variable's bytes, and a zero byte is sure to follow its last character. Callers depend on that
// when they pass data() to C functions such as strtod or strcspn. withNullCheck decides whether a
// null pointer also prints a message; the error code is the same.
ePlugInError StringPlugIn::textAt(const Bytes& bytes, std::string_view& text, bool withNullCheck) {
  if (withNullCheck) {
    if (const ePlugInError rc = nullCheck(bytes); rc != PLUGIN_NO_ERROR) return rc;
  } else if (bytes.isNull()) {
    return PLUGIN_RUNTIME_BOUNDARY;
  }
  const auto* first = reinterpret_cast<const char*>(bytes.data);
  // The search is limited to the variable's extent, so an unterminated text is noticed without a
  // read past the end.
  const void* zero = std::memchr(first, 0, bytes.size);
  if (zero == nullptr) return PLUGIN_RUNTIME_BOUNDARY;  // the text would run past its variable
  text = std::string_view(first, static_cast<std::size_t>(static_cast<const char*>(zero) - first));
  return PLUGIN_NO_ERROR;
}

// Makes a reference to the byte at the given offset from where the bytes began. It shares the
// original entry, so the script's new pointer names the same variable and stays subject to its
// bounds.
Reference StringPlugIn::into(const Bytes& bytes, std::uint64_t offset) {
  VarVariant* variable = bytes.entry != nullptr ? bytes.entry->variable : nullptr;
  std::uint32_t index = bytes.index;
  // Offset 0 keeps the index the reference came with and needs no lookup. For others the variable
  // itself converts the address to an index, because an offset in bytes is not an index when
  // elements are wider than a byte.
  if (variable != nullptr && offset != 0)
    index = variable->indexOfAddress(bytes.data + static_cast<std::size_t>(offset));
  return Reference{bytes.entry, index};
}

// Asks the Global plug-in for its setting on every call and keeps no copy. A missing mediator,
// plug-in or interface counts as false.
bool StringPlugIn::continueOnError() {
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return false;
  PlugInBase* global = mediator->findPlugIn("Global", 0);
  if (global == nullptr) return false;
  auto* coe = dynamic_cast<InterfaceGlobal*>(
      global->queryInterface(InterfaceGlobal::kInterfaceId, InterfaceGlobal::kInterfaceVersion));
  if (coe == nullptr) return false;
  // Starts at 0, so the answer is false if getCoe leaves the value alone.
  std::uint32_t value = 0;
  coe->getCoe(value);
  return value != 0;
}

// ---------------------------------------------------------------------------------
// Allocation list

Reference StringPlugIn::malloc(std::uint32_t size) {
  // The block owns three things: the storage, the variable that gives access to it and the entry
  // that references name. It joins blocks_ after all three exist, so a failure part way leaves no
  // half-built block on the list.
  auto block = std::make_unique<Block>();
  try {
    // A size of 0 skips the storage but still yields a block with an entry. The script gets a
    // reference it can free, not the empty one that stands for failure.
    if (size != 0) {
      // Kept storage of a freed block is reused when it fits without much waste.
      auto best = keptStorage_.end();
      for (auto it = keptStorage_.begin(); it != keptStorage_.end(); ++it) {
        // Picks the smallest kept piece of at least the size and at most twice the size: a request
        // for 100 bytes accepts 100 to 200. The doubling is done in 64 bits, since sizes from 2
        // GiB up would wrap in 32.
        if (it->capacity >= size && std::uint64_t{it->capacity} <= 2 * std::uint64_t{size} &&
            (best == keptStorage_.end() || it->capacity < best->capacity))
          best = it;
      }
      if (best != keptStorage_.end()) {
        // The piece keeps its full capacity, so 150 bytes reused for 100 can serve a request for
        // 150 after the next free.
        block->storage = std::move(*best);
        keptStorage_.erase(best);
        // Reused bytes still hold the old block's data, while fresh ones come zeroed from calloc.
        // Clearing them gives the script zeros in both cases.
        std::fill_n(block->storage.bytes.get(), size, static_cast<unsigned char>(0));
      } else {
        void* bytes = std::calloc(size, 1);
        if (bytes == nullptr) throw std::bad_alloc();
        block->storage.bytes.reset(static_cast<unsigned char*>(bytes));
        block->storage.capacity = size;
      }
    }
    block->variable = std::make_unique<VarBuffer<unsigned char>>();
    // Attached as borrowed: the storage belongs to the block, which lets free pass it on without
    // the variable releasing it. The extent is the requested size, not the capacity.
    if (size != 0) block->variable->attach(block->storage.bytes.get(), size, false);
    block->entry = std::make_unique<VariableEntry>();
  } catch (const std::bad_alloc&) {
    // As C's malloc: no block, a null pointer.
    if (block->storage.bytes) keptStorage_.push_back(std::move(block->storage));
    return Reference{};
  }
  VariableEntry& entry = *block->entry;
  entry.type = kTypeUInt8;
  entry.kind = kKindBuffer;
  entry.pointerDepth = 1;
  entry.variable = block->variable.get();
  // The block holds the variable, so the entry must not claim it as well.
  entry.ownsVariable = 0;
  entry.dimensions = {size};
  blocks_.push_back(std::move(block));
  // The entry is a separate heap object, so its address stays good when blocks_ grows or the block
  // moves to another list.
  return Reference{&entry, 0};
}

// Releases a block for the script. An empty reference, memory that malloc did not supply and a
// block already freed all succeed without effect.
ePlugInError StringPlugIn::free(Reference ptr) {
  VarVariant* variable = ptr.variable();
  if (variable == nullptr) return PLUGIN_NO_ERROR;
  // The start of the variable is what counts; the element index of the reference plays no part in
  // the search.
  const void* begins = variable->elementAddressConst(0);
  const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const std::unique_ptr<Block>& b) {
    // A block is recognised by its own entry, or by its address when the script passes another
    // pointer variable bound to it. The null test keeps a pointer without bytes from matching a
    // block of size 0, whose storage is null as well.
    return b->entry.get() == ptr.entry || (begins != nullptr && b->storage.bytes.get() == begins);
  });
  if (it == blocks_.end()) return PLUGIN_NO_ERROR;

  // The block leaves the live list before the release is announced, so an observer that searches
  // blocks_ no longer finds it.
  std::unique_ptr<Block> block = std::move(*it);
  blocks_.erase(it);
  // Announced like a deleted variable: pointers and views into the block (a script
  // pointer, the compare views, the tokeniser) let go of its bytes, so a later access
  // fails the bounds check instead of reaching a block that reuses the storage.
  notifyVariableRelease(block->variable.get());
  // References to the block now find no bytes; a holder that did not listen keeps
  // valid (if stale) storage until clear all.
  block->variable->attach(nullptr, 0, false);
  // Brings the entry's dimensions in line with the variable, which has no bytes any more.
  block->entry->dimensions = {0};
  // The storage changes owner here and may be handed out by the next malloc. That is acceptable
  // because the variable was detached from it first.
  if (block->storage.bytes) keptStorage_.push_back(std::move(block->storage));
  // Entry and variable stay alive, as script references may still hold the entry's address.
  // Destroying them now would leave those dangling; notify destroys them at clear all.
  retiredBlocks_.push_back(std::move(block));
  return PLUGIN_NO_ERROR;
}

// Called for released variables in general, so it compares before it acts. Releasing a string
// other than the one being tokenised leaves strtok's position alone.
void StringPlugIn::variableReleased(VarVariant* variable) {
  if (variable == strtokVariable_) forgetTokeniser();
}

// The four fields change together. A null strtokEntry_ is what strtok takes as having no string to
// go on with, and the offset of 0 lets a new string start at its first byte.
void StringPlugIn::forgetTokeniser() {
  strtokEntry_ = nullptr;
  strtokVariable_ = nullptr;
  strtokIndex_ = 0;
  strtokOffset_ = 0;
}
