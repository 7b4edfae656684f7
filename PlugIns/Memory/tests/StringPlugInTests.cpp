// The Memory plug-in's tables, variables, dispatch, run-time blocks and tokeniser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "PlugIns/Memory/tests/MemoryTestSupport.h"

namespace {

// A script pointer variable bound to element `index` of `target`, as an assignment
// of the target to a pointer leaves it.
template <class T>
struct BoundPointer {
  BoundPointer(ScriptTypeCode type, VariableEntry* target, std::uint32_t index = 0) : view(type) {
    EXPECT_EQ(view.bind(target, index), VARIANT_NO_ERROR);
    entry.type = type;
    entry.kind = kKindPointer;
    entry.pointerDepth = 1;
    entry.variable = &view;
  }
  VarIndirect<T> view;
  VariableEntry entry;
};

using namespace memtest;
using S = StringPlugIn;

class StringPlugInTest : public MemoryTest {};

// ---------------------------------------------------------------------------------
// Tables

TEST_F(StringPlugInTest, EveryCommandHasItsId) {
  // Written from the command list, not from the tables; the prototypes are guarded
  // by the golden help listing.
  const std::pair<std::uint32_t, const char*> expected[] = {
      {36, "len"}, {27, "patlba"}, {24, "pathex"}, {25, "patrot"}, {26, "patstr"}, {28, "patrand"}, {29, "patinc"},
      {30, "fillhex"}, {31, "fillrand"}, {32, "fillinc"}, {0, "memchr"}, {1, "memcmp"}, {2, "cmp"}, {3, "copy"},
      {4, "memcpy"}, {5, "memmove"}, {6, "memset"}, {43, "ByteOrder16"}, {44, "ByteOrder32"}, {45, "ByteOrder64"},
      {7, "strcat"}, {8, "strchr"}, {9, "strcmp"}, {10, "strcoll"}, {11, "strcpy"}, {12, "str2hex"},
      {13, "strcspn"}, {14, "strlen"}, {15, "strncat"}, {16, "strncmp"}, {17, "strncpy"}, {18, "strpbrk"},
      {19, "strrchr"}, {20, "strspn"}, {21, "strstr"}, {22, "strtok"}, {23, "strxfrm"}, {33, "sprintf"},
      {34, "malloc"}, {35, "free"}, {37, "atoi"}, {38, "axtoi"}, {39, "itoa"}, {40, "atof"}, {41, "strlwr"},
      {42, "strupr"},
  };
  const CommandMap& commands = memory->getCommandsInterface().getCommands();
  EXPECT_EQ(commands.size(), 46u);
  for (const auto& [id, command] : expected) {
    std::string name;
    ASSERT_EQ(memory->getCommandsInterface().getCommandName(id, name), 0u) << id;
    const CommandDescriptor& d = commands.at(name);
    EXPECT_STREQ(d.name, command);
    EXPECT_EQ(d.owner, memory);
    EXPECT_EQ(d.requiredArguments, -1);
    EXPECT_STREQ(d.helpText1, "");
  }
  // The names are announced to the mediator.
  EXPECT_EQ(loader->getMediator()->getCommandIndex().count("strtok"), 1u);
}

TEST_F(StringPlugInTest, CompareHandlerPrototypeIsRegisteredAndAnnounced) {
  EXPECT_EQ(std::count(handler.registered.begin(), handler.registered.end(), "ehcmp"), 1);
  CommandDescriptor d;
  ASSERT_EQ(memory->findErrorHandler("ehcmp", d, false), PLUGIN_NO_ERROR);
  EXPECT_STREQ(d.name, "EHCmp");
  EXPECT_EQ(d.returnType, kTypeEhCode);
  ASSERT_EQ(d.parameterCount, 4u);
  EXPECT_STREQ(d.parameters[0].name, "buf1");
  EXPECT_EQ(d.parameters[0].type, kTypeChar);
  EXPECT_EQ(d.parameters[0].pointerDepth, 1);
  EXPECT_STREQ(d.parameters[3].name, "firstError");
  EXPECT_EQ(d.parameters[3].type, kTypeSizeT);
}

TEST_F(StringPlugInTest, VariablesStartWithTheirValues) {
  EXPECT_EQ(value("patseed"), 0u);
  EXPECT_EQ(value("cmpoffset"), 0u);
  EXPECT_EQ(value("cmprunlen"), 10u);
  EXPECT_EQ(value("ctc"), 1u);
  EXPECT_EQ(value("cec"), 0u);
  EXPECT_EQ(value("pom"), 0u);
  EXPECT_EQ(variable(*memory, "cmprunlen").type, kTypeSizeT);
  EXPECT_EQ(variable(*memory, "ctc").type, kTypeUInt32);
}

TEST_F(StringPlugInTest, PatseedIsTheGeneratorsSeedBothWays) {
  ScriptBuffer words(8);
  ASSERT_EQ(run(S::kFillrand, {ptr(words), val(0), val(2)}), PLUGIN_NO_ERROR);
  LcgRandom expected;
  expected.next();
  expected.next();
  EXPECT_EQ(value("patseed"), expected.seed);

  set("patseed", 77);
  ASSERT_EQ(run(S::kFillrand, {ptr(words), val(0), val(1)}), PLUGIN_NO_ERROR);
  LcgRandom from77;
  from77.seed = 77;
  const std::uint32_t first = from77.next();
  std::uint32_t got = 0;
  std::memcpy(&got, words.data(), 4);
  EXPECT_EQ(got, first);
  EXPECT_EQ(value("patseed"), from77.seed);
}

TEST_F(StringPlugInTest, IdsOutsideTheTableAnswerZeroAndArgumentShapesAreChecked) {
  EXPECT_EQ(memory->execute(PlugInCallRecord{46, 0, 0, 0}), PLUGIN_NO_ERROR);
  EXPECT_EQ(memory->execute(PlugInCallRecord{0xFFFFFFFF, 0, 0, 0}), PLUGIN_NO_ERROR);
  // A record that does not describe strlen's one reference: nothing is popped.
  stack.push64(5);
  EXPECT_EQ(memory->execute(PlugInCallRecord{S::kStrlen, 1, 1, 1}), PLUGIN_STACK_CORRUPTED);
  EXPECT_EQ(stack.size(), 1u);
}

TEST_F(StringPlugInTest, ByteOrderReversesTwoFourAndEightBytes) {
  ASSERT_EQ(run(S::kByteOrder16, {val(0x1234)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0x3412u);  // pushed at its width, zeros above
  ASSERT_EQ(run(S::kByteOrder32, {val(0x12345678)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0x78563412u);
  ASSERT_EQ(run(S::kByteOrder64, {val(0x0102030405060708ull)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0x0807060504030201ull);
}

// ---------------------------------------------------------------------------------
// Run-time blocks

TEST_F(StringPlugInTest, MallocGivesZeroedBlocksThatTheOtherCommandsUse) {
  ASSERT_EQ(run(S::kMalloc, {val(16)}), PLUGIN_NO_ERROR);
  const Pointer p = popPointer();
  ASSERT_NE(p.entry, nullptr);
  EXPECT_EQ(p.index, 0u);
  EXPECT_EQ(p.entry->type, kTypeUInt8);
  EXPECT_EQ(p.entry->pointerDepth, 1);
  EXPECT_EQ(memory->blockCount(), 1u);

  ASSERT_EQ(run(S::kLen, {ptr(*p.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 16u);
  ASSERT_EQ(run(S::kFillinc, {ptr(*p.entry, 4), val(1), val(12)}), PLUGIN_NO_ERROR);
  ASSERT_EQ(run(S::kFillinc, {ptr(*p.entry, 4), val(1), val(13)}), PLUGIN_RUNTIME_BOUNDARY);
  const auto* bytes = static_cast<const unsigned char*>(p.entry->variable->elementAddressConst(0));
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 6), (std::vector<unsigned char>{0, 0, 0, 0, 1, 2}));

  // malloc(0): a block without bytes.
  ASSERT_EQ(run(S::kMalloc, {val(0)}), PLUGIN_NO_ERROR);
  const Pointer empty = popPointer();
  ASSERT_NE(empty.entry, nullptr);
  ASSERT_EQ(run(S::kLen, {ptr(*empty.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);
  EXPECT_EQ(run(S::kMemset, {ptr(*empty.entry), val(1), val(1)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(run(S::kFree, {ptr(*empty.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(memory->blockCount(), 1u);
}

TEST_F(StringPlugInTest, FreedBlocksFailTheBoundsCheckAndNeverExposeFreedMemory) {
  ASSERT_EQ(run(S::kMalloc, {val(32)}), PLUGIN_NO_ERROR);
  const Pointer p = popPointer();
  // A script pointer bound to the block borrows its bytes, as `uint8* q = p;` does.
  VarIndirect<unsigned char> q(kTypeUInt8);
  ASSERT_EQ(q.bind(p.entry, 0), VARIANT_NO_ERROR);
  ASSERT_EQ(run(S::kMemset, {ptr(*p.entry), val(0xAB), val(32)}), PLUGIN_NO_ERROR);
  stack.pop64();
  stack.pop64();

  // free through an element index other than 0 frees the same block.
  ASSERT_EQ(run(S::kFree, {ptr(*p.entry, 5)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(memory->blockCount(), 0u);
  EXPECT_EQ(memory->retiredBlockCount(), 1u);

  // Every later access through a reference to the block fails the bounds check.
  const std::pair<std::uint32_t, std::vector<Arg>> accesses[] = {
      {S::kMemset, {ptr(*p.entry), val(0), val(1)}},
      {S::kMemcpy, {ptr(*p.entry), ptr(*p.entry), val(1)}},
      {S::kStrlen, {ptr(*p.entry)}},
      {S::kFillhex, {ptr(*p.entry), val(1), val(1)}},
      {S::kPathex, {val(1), ptr(*p.entry), val(1), val(8)}},
      {S::kCmp, {ptr(*p.entry), ptr(*p.entry), val(1), val(0)}},
  };
  for (const auto& [id, args] : accesses) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run(id, args), PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_EQ(stack.size(), 0u);
  }
  ASSERT_EQ(run(S::kLen, {ptr(*p.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 0u);

  // The free was announced like a deleted variable: the pointer that borrowed the
  // block's bytes has let go of them, and has no elements left. A second free does
  // nothing.
  unsigned char c = 0;
  EXPECT_EQ(q.getUChar(c, 0), VARIANT_BOUNDARY);
  EXPECT_EQ(q.getCount(), 0u);
  ASSERT_EQ(run(S::kFree, {ptr(*p.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(memory->retiredBlockCount(), 1u);

  // The kept storage is reused, zeroed, for a block of a fitting size, and the old
  // pointer reaches none of it.
  EXPECT_EQ(memory->keptStorageCount(), 1u);
  ASSERT_EQ(run(S::kMalloc, {val(20)}), PLUGIN_NO_ERROR);
  const Pointer r = popPointer();
  EXPECT_NE(r.entry, p.entry);
  EXPECT_EQ(memory->keptStorageCount(), 0u);
  const auto* bytes = static_cast<const unsigned char*>(r.entry->variable->elementAddressConst(0));
  EXPECT_EQ(std::count(bytes, bytes + 20, 0), 20);
  EXPECT_EQ(q.setUChar('X', 0), VARIANT_BOUNDARY);
  EXPECT_EQ(bytes[0], 0);

  // Clear all: no script variable is left, so freed blocks and their storage go.
  ASSERT_EQ(run(S::kFree, {ptr(*r.entry)}), PLUGIN_NO_ERROR);
  memory->notify(PlugInBase::kEventClearAll);
  EXPECT_EQ(memory->retiredBlockCount(), 0u);
  EXPECT_EQ(memory->keptStorageCount(), 0u);
}

TEST_F(StringPlugInTest, FreeOfAnythingButABlockDoesNothing) {
  ASSERT_EQ(run(S::kMalloc, {val(8)}), PLUGIN_NO_ERROR);
  const Pointer p = popPointer();
  ScriptBuffer other(8);
  EXPECT_EQ(run(S::kFree, {ptr(other)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(run(S::kFree, {nothing()}), PLUGIN_NO_ERROR);
  EXPECT_EQ(run(S::kFree, {ptr(variable(*global, "NULL"))}), PLUGIN_NO_ERROR);
  EXPECT_EQ(memory->blockCount(), 1u);

  // A view onto the block's first byte names the same storage: it frees the block.
  BoundPointer<unsigned char> view(kTypeUInt8, p.entry);
  EXPECT_EQ(run(S::kFree, {ptr(view.entry)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(memory->blockCount(), 0u);
}

// ---------------------------------------------------------------------------------
// strtok

TEST_F(StringPlugInTest, StrtokWalksTheTokensAndForgetsTheStringAtTheEnd) {
  auto text = ScriptBuffer::text("  one,two,,three ");
  auto delimiters = ScriptBuffer::text(", ");
  std::vector<std::string> tokens;
  ASSERT_EQ(run(S::kStrtok, {ptr(text), ptr(delimiters)}), PLUGIN_NO_ERROR);
  for (Pointer p = popPointer(); p.entry != nullptr; p = popPointer()) {
    EXPECT_EQ(p.entry, &text->entry);
    tokens.push_back(text->str(p.index));
    ASSERT_EQ(run(S::kStrtok, {nothing(), ptr(delimiters)}), PLUGIN_NO_ERROR);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", "three"}));
  // The tokenisation is over: a null string gives a null pointer again.
  ASSERT_EQ(run(S::kStrtok, {ptr(variable(*global, "NULL")), ptr(delimiters)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), Pointer{});
}

TEST_F(StringPlugInTest, StrtokStateBelongsToEachPlugIn) {
  // Two sessions' Memory plug-ins tokenise at the same time without disturbing
  // each other.
  StringPlugIn other;
  ASSERT_TRUE(other.init(loader->initRecord()));
  other.setVMStack(&stack);

  auto a = ScriptBuffer::text("a1 a2");
  auto b = ScriptBuffer::text("b1 b2");
  auto blank = ScriptBuffer::text(" ");
  const auto tokenOf = [&](StringPlugIn& plugIn, const Arg& string, ScriptBuffer& source) {
    stack.pushPointer(string.entry);
    stack.push32(string.index);
    stack.pushPointer(&blank->entry);
    stack.push32(0);
    EXPECT_EQ(plugIn.execute(PlugInCallRecord{S::kStrtok, 2, 2, 4}), PLUGIN_NO_ERROR);
    const Pointer p = popPointer();
    return p.entry != nullptr ? source.str(p.index) : std::string("(null)");
  };
  EXPECT_EQ(tokenOf(*memory, ptr(a), *a), "a1");
  EXPECT_EQ(tokenOf(other, ptr(b), *b), "b1");
  EXPECT_EQ(tokenOf(*memory, nothing(), *a), "a2");
  EXPECT_EQ(tokenOf(other, nothing(), *b), "b2");
  EXPECT_EQ(tokenOf(*memory, nothing(), *a), "(null)");
}

// strtok over a script pointer into a block: after the free the pointer holds no
// bytes, so the tokenisation cannot walk on into a block that reuses the storage.
TEST_F(StringPlugInTest, StrtokThroughAPointerToAFreedBlockStops) {
  ASSERT_EQ(run(S::kMalloc, {val(16)}), PLUGIN_NO_ERROR);
  const Pointer block = popPointer();
  std::memcpy(block.entry->variable->elementAddress(0), "x y z", 6);
  BoundPointer<char> pointer(kTypeChar, block.entry);
  VariableEntry& pointerEntry = pointer.entry;
  auto blank = ScriptBuffer::text(" ");
  ASSERT_EQ(run(S::kStrtok, {ptr(pointerEntry), ptr(blank)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{&pointerEntry, 0}));

  ASSERT_EQ(run(S::kFree, {ptr(pointerEntry)}), PLUGIN_NO_ERROR);
  ASSERT_EQ(run(S::kMalloc, {val(16)}), PLUGIN_NO_ERROR);
  const Pointer reused = popPointer();
  std::memcpy(reused.entry->variable->elementAddress(0), "secret data", 12);
  EXPECT_EQ(run(S::kStrtok, {nothing(), ptr(blank)}), PLUGIN_RUNTIME_BOUNDARY);
  EXPECT_EQ(stack.size(), 0u);
}

// The block itself as the string: its free ends the tokenisation as the deletion of
// a variable does, also when a new block takes over the storage.
TEST_F(StringPlugInTest, StrtokOverAFreedBlockEndsTheTokenisation) {
  ASSERT_EQ(run(S::kMalloc, {val(16)}), PLUGIN_NO_ERROR);
  const Pointer block = popPointer();
  std::memcpy(block.entry->variable->elementAddress(0), "x y z", 6);
  auto blank = ScriptBuffer::text(" ");
  ASSERT_EQ(run(S::kStrtok, {ptr(*block.entry), ptr(blank)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), (Pointer{block.entry, 0}));
  ASSERT_EQ(run(S::kFree, {ptr(*block.entry)}), PLUGIN_NO_ERROR);
  ASSERT_EQ(run(S::kMalloc, {val(16)}), PLUGIN_NO_ERROR);
  const Pointer reused = popPointer();
  std::memcpy(reused.entry->variable->elementAddress(0), "secret data", 12);
  ASSERT_EQ(run(S::kStrtok, {nothing(), ptr(blank)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(popPointer(), Pointer{});
  EXPECT_EQ(stack.size(), 0u);
}

}  // namespace
