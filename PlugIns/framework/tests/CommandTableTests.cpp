// The command mechanism on a test plug-in: call records that do not describe the
// row are refused before any cell is read (a trap below the record turns a stray
// read into an address-sanitizer report), buffer minimums, the argument and result
// forms, per-table answers and the two registration formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "engine/VarBuffer.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"

namespace QyrTestConstants {
// The value is 5 and not 0, so a constant row that held the enumerator's position would not match
// it. The named namespace lets the constants test pass a qualified name to the macro and expect
// plain "FIRST" back.
enum : std::uint32_t { FIRST = 5 };
}  // namespace QyrTestConstants

namespace {

using namespace CommandTable;

// Writes down which methods ran and what they received. The refusal tests rely on this: an empty
// calls list shows that no method was entered, which the error code alone would not prove.
class RecordProbe : public PlugInBase {
 public:
  RecordProbe() : PlugInBase("RecordProbe", "", 1, 0) {}

  // Keeps the byte count as the command sees it, counted from the referenced element. A reference
  // to index 8 of a 16-byte variable gives 8 here.
  ePlugInError take(CDataPtr<unsigned char>& buffer, int value, Reference target) {
    calls.push_back("take");
    lastBytes = buffer.byteSize;
    lastValue = value;
    lastTarget = target;
    return PLUGIN_NO_ERROR;
  }
  // Stores a marker for an absent name, because both an absent text and an empty one could have
  // size 0 and the returned length would not tell them apart.
  std::uint32_t text(Text name) {
    calls.push_back("text");
    lastText = name.present ? std::string(name.text) : "<absent>";
    return static_cast<std::uint32_t>(name.text.size());
  }
  // Copies the variadic references into a member so the test can look at them after execute has
  // returned. The result is the number of references after the first.
  Result<int> count(Reference first, Variadic rest) {
    calls.push_back("count");
    variadic.assign(rest.begin(), rest.end());
    if (first.entry == nullptr) return {-1, PLUGIN_ILLEGAL_PARAMETER};  // pushed and failed
    return static_cast<int>(rest.size());
  }
  Reference echo(Reference target) {
    calls.push_back("echo");
    return target;
  }
  // Leaves in three ways: 1 throws a plug-in error code, 2 throws a code of the variant
  // enumeration, and other values return normally.
  void fail(std::int32_t how) {
    calls.push_back("fail");
    if (how == 1) throw PLUGIN_INVALID_FILE_HANDLE;
    if (how == 2) throw VARIANT_BOUNDARY;
  }

  // Only declared here, because its body needs kProbeCommands, and that table takes pointers to
  // the members of the finished class.
  ePlugInError execute(const PlugInCallRecord& record) override;

  std::vector<std::string> calls;
  // The last... fields keep their values until the next call of the same command, so after a
  // refused record they may still show an earlier one. Check calls to learn whether a method ran.
  std::uint32_t lastBytes = 0;
  int lastValue = 0;
  Reference lastTarget;
  std::string lastText;
  std::vector<Reference> variadic;
};

using P = RecordProbe;
// The ids are 3, 4, 5, 9 and 10, with a gap on purpose: id 6 lies inside the range but has no row.
// Only the buffer of "take" has a minimum, so a reference without a variable is refused there but
// accepted by "text", "count" and "echo".
constexpr auto kProbeCommands = table<P>(
    Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED, .helpText2 = "two", .documentation = "doc"},
    {
        command<&P::take>("take", kTypeVoid,
                          {ptr(kTypeUInt8, "buffer").atLeast(8), val(kTypeCInt, "value", "7"), buf(kTypeChar, "target")})
            .id(3),
        command<&P::text>("text", kTypeSizeT, {ptr(kTypeChar, "name")}).id(4).help("one", nullptr),
        command<&P::count>("count", kTypeCInt, {ptr(kTypeVoid, "first"), variadic()}).id(5).doc("counted"),
        command<&P::echo>("echo", kTypeChar, {buf(kTypeChar, "target")}).id(9),
        command<&P::fail>("fail", kTypeVoid, {val(kTypeInt32, "how")}).id(10),
    });

ePlugInError RecordProbe::execute(const PlugInCallRecord& record) { return dispatch<kProbeCommands>(*this, record); }

// These repeat the ids of the table rows above and must be changed together with them.
constexpr std::uint32_t kTake = 3;
constexpr std::uint32_t kText = 4;
constexpr std::uint32_t kCount = 5;
constexpr std::uint32_t kEcho = 9;
constexpr std::uint32_t kFail = 10;

// Each test starts with the two trap cells on the stack, not with an empty one. A stack size of 2
// after a command therefore means that the record's cells were taken and nothing more.
class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() {
    plugIn.setVMStack(&stack);
    bytes16Entry.variable = &bytes16;
    bytes4Entry.variable = &bytes4;
    textEntry.variable = &textBuffer;
    textBuffer.fromString("name", 0);
    // A cell pair below every record whose entry has been freed: a dispatcher that
    // read past the record's cells would take it for its first reference.
    auto freed = std::make_unique<VariableEntry>();
    trap = freed.get();
    freed.reset();
    stack.pushPointer(trap);
    stack.push32(0);
  }

  // Pushes a reference in its two-cell form, the entry first and the index on top. Code that takes
  // one back must pop the index before the pointer.
  void pushReference(const VariableEntry* entry, std::uint32_t index = 0) {
    stack.pushPointer(entry);
    stack.push32(index);
  }

  // Copies the cells without removing them. Comparing two copies also finds a cell that was popped
  // and pushed back with another value, which a comparison of sizes would miss.
  std::vector<std::uint64_t> cells() {
    std::vector<std::uint64_t> all;
    for (std::uint32_t i = 0; i < stack.size(); ++i) all.push_back(stack.peek(i));
    return all;
  }

  // Declared before the plug-in that is given its address, so it is destroyed after it.
  VirtualMachineStack stack;
  RecordProbe plugIn;
  // 16 and 4 bytes lie on either side of the 8 bytes that "take" demands.
  VarBuffer<unsigned char> bytes16{16};
  VarBuffer<unsigned char> bytes4{4};
  VarBuffer<char> textBuffer{8};
  VariableEntry bytes16Entry;
  VariableEntry bytes4Entry;
  VariableEntry textEntry;
  VariableEntry* trap = nullptr;
};

// A record is checked by its argument count and its cell count together. "take" needs 2 + 1 + 2 =
// 5 cells, "text" 2 and "fail" 1. "count" with one variadic argument needs 2 + 2 = 4, so both 3
// and 5 are refused. An unknown id gets the table's own answer instead of the stack error.
TEST_F(CommandTableTest, ARecordThatDoesNotDescribeTheRowIsRefusedBeforeAnyCellIsRead) {
  struct Case {
    const char* what;
    std::uint32_t id;
    std::uint32_t argumentCount;
    std::uint32_t argumentCells;
    ePlugInError answer;
  };
  // The stack holds take's five cells above the trap: buffer, value, target.
  const Case cases[] = {
      {"too few cells", kTake, 3, 4, PLUGIN_STACK_CORRUPTED},
      {"too many cells", kTake, 3, 6, PLUGIN_STACK_CORRUPTED},
      {"fewer arguments than parameters", kTake, 2, 5, PLUGIN_STACK_CORRUPTED},
      {"more arguments than parameters", kTake, 4, 5, PLUGIN_STACK_CORRUPTED},
      {"a value where a reference is declared", kText, 1, 1, PLUGIN_STACK_CORRUPTED},
      {"a reference where a value is declared", kFail, 1, 2, PLUGIN_STACK_CORRUPTED},
      {"wrong depth: a variadic argument in one cell", kCount, 2, 3, PLUGIN_STACK_CORRUPTED},
      {"wrong depth: a variadic argument in three cells", kCount, 2, 5, PLUGIN_STACK_CORRUPTED},
      {"an id without a row", 6, 3, 5, PLUGIN_COMMAND_NOT_EXECUTED},
      {"an id past the table", 0xFFFFFFFFu, 3, 5, PLUGIN_COMMAND_NOT_EXECUTED},
  };
  pushReference(&bytes16Entry);
  stack.push32(42);
  pushReference(&textEntry);
  // All cases share this one stack, so a refusal that moved or changed a cell would also spoil the
  // cases after it. The copy is compared after each of them.
  const std::vector<std::uint64_t> before = cells();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plugIn.execute(PlugInCallRecord{c.id, 3, c.argumentCount, c.argumentCells}), c.answer);
    EXPECT_EQ(cells(), before);
  }
  EXPECT_TRUE(plugIn.calls.empty());

  // The record that does describe them runs the command and takes exactly its cells.
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kTake, 3, 3, 5}), PLUGIN_NO_ERROR);
  EXPECT_EQ(plugIn.calls, std::vector<std::string>{"take"});
  EXPECT_EQ(plugIn.lastBytes, 16u);
  EXPECT_EQ(plugIn.lastValue, 42);
  EXPECT_EQ(plugIn.lastTarget.entry, &textEntry);
  // Seven cells were on the stack and the record took five. A void command pushes no result, so
  // the two trap cells remain.
  EXPECT_EQ(stack.size(), 2u);
}

// The buffer reference is pushed before the frame opens, so the frame holds only three cells, one
// for the value and two for the target, while the record claims five. The counts fit the row, so
// only a check against the frame's own cells can refuse it.
TEST_F(CommandTableTest, CellsBelowTheCurrentFrameAreNeverPartOfARecord) {
  pushReference(&bytes16Entry);
  stack.pushFrame();
  stack.push32(42);
  pushReference(&textEntry);
  const std::vector<std::uint64_t> before = cells();
  EXPECT_EQ(plugIn.execute(PlugInCallRecord{kTake, 3, 3, 5}), PLUGIN_STACK_CORRUPTED);
  EXPECT_EQ(cells(), before);
  EXPECT_TRUE(plugIn.calls.empty());
}

// These records have the right shape, so the answer is the boundary error and not the stack error.
// The bytes left are counted from the index: 4 - 0 = 4 and 16 - 9 = 7 are both under 8, and a
// reference without a variable has none to offer.
TEST_F(CommandTableTest, ABufferShorterThanItsMinimumFailsBeforeTheCallWithTheStackAsItWas) {
  struct Case {
    const char* what;
    const VariableEntry* buffer;
    std::uint32_t index;
  };
  const Case cases[] = {
      {"four bytes where eight are declared", &bytes4Entry, 0},
      {"eight bytes at the element but only from index 9", &bytes16Entry, 9},
      {"a reference that names no variable", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pushReference(c.buffer, c.index);
    stack.push32(1);
    pushReference(&textEntry);
    const std::vector<std::uint64_t> before = cells();
    EXPECT_EQ(plugIn.execute(PlugInCallRecord{kTake, 3, 3, 5}), PLUGIN_RUNTIME_BOUNDARY);
    EXPECT_EQ(cells(), before);
    // The refusal left all five cells in place, so they are removed by hand before the next case
    // pushes its own. Each cell is popped whole, whatever it holds.
    for (int i = 0; i < 5; ++i) stack.pop64();
  }
  EXPECT_TRUE(plugIn.calls.empty());
  // Exactly the minimum is enough.
  pushReference(&bytes16Entry, 8);
  stack.push32(1);
  pushReference(&textEntry);
  EXPECT_EQ(plugIn.execute(PlugInCallRecord{kTake, 3, 3, 5}), PLUGIN_NO_ERROR);
  // 16 - 8 = 8, so the minimum itself is accepted and the command sees only the bytes from the
  // index on.
  EXPECT_EQ(plugIn.lastBytes, 8u);
}

TEST_F(CommandTableTest, TextVariadicAndReferenceArgumentsAndResults) {
  // A text ends at its first zero byte, or at the end of its variable.
  pushReference(&textEntry);
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kText, 1, 1, 2}), PLUGIN_NO_ERROR);
  EXPECT_EQ(plugIn.lastText, "name");
  // The variable has room for 8 characters, but the text stops at the zero byte after "name", so
  // the length is 4.
  EXPECT_EQ(stack.pop32(), 4u);
  // This array has no zero byte, so only the end of the variable can stop the text. Starting at
  // index 1 of 3 leaves "bc", which is two characters.
  char abc[] = {'a', 'b', 'c'};
  VarBuffer<char> unterminated;
  unterminated.attach(abc, 3, false);
  VariableEntry unterminatedEntry;
  unterminatedEntry.variable = &unterminated;
  pushReference(&unterminatedEntry, 1);
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kText, 1, 1, 2}), PLUGIN_NO_ERROR);
  EXPECT_EQ(plugIn.lastText, "bc");
  EXPECT_EQ(stack.pop32(), 2u);
  pushReference(nullptr);
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kText, 1, 1, 2}), PLUGIN_NO_ERROR);
  EXPECT_EQ(plugIn.lastText, "<absent>");
  // The result is pushed for an absent text as well. It has to be popped here, or the later check
  // for the two trap cells would fail.
  stack.pop32();

  // Variadic references arrive first argument first.
  pushReference(&bytes16Entry);
  pushReference(&bytes4Entry, 1);
  pushReference(&textEntry, 2);
  // Three references of two cells each make six. The first one fills the declared parameter and
  // the other two become the variadic part, so the result is 2.
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kCount, 2, 3, 6}), PLUGIN_NO_ERROR);
  ASSERT_EQ(plugIn.variadic.size(), 2u);
  EXPECT_EQ(plugIn.variadic[0].entry, &bytes4Entry);
  EXPECT_EQ(plugIn.variadic[0].index, 1u);
  EXPECT_EQ(plugIn.variadic[1].entry, &textEntry);
  EXPECT_EQ(stack.pop32(), 2u);
  EXPECT_EQ(stack.size(), 2u);  // the trap

  // A Result with a value and a code pushes the value and answers the code.
  pushReference(nullptr);
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kCount, 2, 1, 2}), PLUGIN_ILLEGAL_PARAMETER);
  // The -1 arrives as its 32-bit pattern. Popping it matters to callers: a code returned inside a
  // Result still leaves a value on the stack, while a thrown code leaves none. The record also
  // shows that the variadic part may be empty.
  EXPECT_EQ(stack.pop32(), 0xFFFFFFFFu);

  // A Reference result is pushed as the two-cell reference.
  pushReference(&textEntry, 5);
  ASSERT_EQ(plugIn.execute(PlugInCallRecord{kEcho, 1, 1, 2}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 5u);
  EXPECT_EQ(stack.popPointer(), &textEntry);
}

TEST_F(CommandTableTest, ThrownCodesAreAnsweredAndNothingIsPushed) {
  // A thrown plug-in code is answered unchanged. A code of the other enumeration has no direct
  // counterpart and becomes the general PLUGIN_ERROR.
  const std::pair<std::int32_t, ePlugInError> cases[] = {
      {0, PLUGIN_NO_ERROR}, {1, PLUGIN_INVALID_FILE_HANDLE}, {2, PLUGIN_ERROR}};
  for (const auto& [how, answer] : cases) {
    stack.push32(static_cast<std::uint32_t>(how));
    EXPECT_EQ(plugIn.execute(PlugInCallRecord{kFail, 1, 1, 1}), answer) << how;
    // The argument cell is gone even when the method throws, so only the trap is left in all three
    // cases.
    EXPECT_EQ(stack.size(), 2u) << how;
  }
  // A plug-in that was never given a stack answers with an error code instead of reaching for one.
  RecordProbe withoutStack;
  EXPECT_EQ(withoutStack.execute(PlugInCallRecord{kFail, 1, 1, 1}), PLUGIN_STACK_CORRUPTED);
}

TEST(CommandTableRows, DescriptorsFollowTheRowsAndTheTablesStyle) {
  const auto& entries = kCommandRows<kProbeCommands>;
  ASSERT_EQ(entries.size(), 5u);
  std::vector<CommandDescriptor> rows;
  for (const GeneratedCommandTableEntry& e : entries) rows.push_back(e.descriptor);
  EXPECT_STREQ(rows[0].name, "take");
  EXPECT_EQ(rows[0].id, kTake);
  // Neither the row nor the style sets this text, and it then reads as an empty string, not as
  // null.
  EXPECT_STREQ(rows[0].helpText1, "");
  EXPECT_STREQ(rows[0].helpText2, "two");
  EXPECT_STREQ(rows[0].documentation, "doc");
  ASSERT_EQ(rows[0].parameterCount, 3u);
  EXPECT_EQ(rows[0].parameters[0].kind, kKindPointer);
  EXPECT_EQ(rows[0].parameters[1].kind, kKindScalar);
  EXPECT_STREQ(rows[0].parameters[1].defaultExpression, "7");
  EXPECT_EQ(rows[0].parameters[2].kind, kKindBuffer);
  EXPECT_EQ(rows[0].parameters[2].pointerDepth, 1);
  EXPECT_STREQ(rows[1].helpText1, "one");
  // The row passed null for its second text, which means "not given", so the table's text still
  // applies.
  EXPECT_STREQ(rows[1].helpText2, "two");
  EXPECT_STREQ(rows[2].documentation, "counted");
  EXPECT_EQ(rows[2].parameters[1].kind, kKindVariadic);
  EXPECT_STREQ(rows[2].parameters[1].name, "...");
  // A Reference result makes a pointer result.
  EXPECT_EQ(rows[3].returnKind, kKindPointer);
  EXPECT_EQ(rows[3].returnPointerDepth, 1);
  EXPECT_EQ(rows[3].returnType, kTypeChar);
  EXPECT_EQ(rows[4].returnKind, kKindScalar);

  // Keyed by their names; every argument required unless the row says otherwise.
  for (const GeneratedCommandTableEntry& e : entries) {
    EXPECT_STREQ(e.key, e.descriptor.name);
    // -1 stands for "all arguments required". A row with .required(n) holds n here instead.
    EXPECT_EQ(e.descriptor.requiredArguments, -1);
  }

  // Rows without an id take their position.
  constexpr auto kPositional = table<P>(kGeneratedBase, {command<&P::fail>("a", kTypeVoid, {val(kTypeInt32, "how")}),
                                                      command<&P::fail>("b", kTypeVoid, {val(kTypeInt32, "how")})});
  // Both rows name the same method, which is allowed: a row is told apart by its id and name, not
  // by the method it calls.
  EXPECT_EQ(kPositional.rows[0].rowId, 0u);
  EXPECT_EQ(kPositional.rows[1].rowId, 1u);
}

TEST(CommandTableRows, RegistrationAnnouncesTheRowsWithThePlugInAsOwner) {
  RecordProbe plugIn;
  registerCommands<kProbeCommands>(plugIn);
  CommandDescriptor d;
  // The name is found in capitals although the row says "count". The 0 means success and is not a
  // position, since that row stands at index 2.
  ASSERT_EQ(plugIn.getCommandsInterface().findCommand("COUNT", d, false), 0u);
  EXPECT_EQ(d.id, kCount);
  EXPECT_EQ(d.owner, &plugIn);
  EXPECT_EQ(plugIn.getCommandsInterface().getCommands().size(), 5u);
}

}  // namespace

// Prototypes and variables in the one form.
namespace {

// Offers one variable for each way of storing it: a plain member, a member behind a unique_ptr, an
// array element, an object that is given away, and a 64-bit value with a type of its own.
class Holder : public PlugInBase {
 public:
  Holder() : PlugInBase("Holder", "", 1, 0) {}
  // A pointer to member cannot name a single array element, so the row uses a function that
  // returns the element's address.
  static VarBuffer<unsigned char>* second(Holder& h) { return &h.buffers_[1]; }
  // Gives up ownership when it runs, so the variables of one Holder can be registered this way
  // only once. A second call would return null.
  static VarValue<int>* handOver(Holder& h) { return h.owned_.release(); }

  VarValue<unsigned int> count_;
  std::unique_ptr<VarValue<double>> ratio_ = std::make_unique<VarValue<double>>();
  VarBuffer<unsigned char> buffers_[2] = {VarBuffer<unsigned char>(4), VarBuffer<unsigned char>(8)};
  std::unique_ptr<VarValue<int>> owned_ = std::make_unique<VarValue<int>>();
  VarValue<std::uint64_t> lba_;
};

// Prototype and variable rows share one table, and each register function picks out its own kind.
// A row's place in this list is therefore not its id: "count" is the second row but the first
// variable, so it gets id 0.
constexpr auto kHolderRows = table<Holder>(Style{.helpText1 = "command help", .documentation = "table doc"}, {
    handler("EHholder", {val(kTypeCInt, "status"), ptr(kTypeUInt8, "data", "rbuf")}).help("on a failure"),
    variable<&Holder::count_>("count", kTypeSizeT),
    variable<&Holder::ratio_>("ratio", kTypeDouble).id(7),
    variable<&Holder::second>("second", kTypeUInt8, kKindPointer, 2),
    variable<&Holder::handOver>("owned", kTypeInt32).owned(),
    variable<&Holder::lba_>("lba", {18, kTypeUInt64}),
    handler("EHsecond").doc("own doc"),
});

TEST(CommandTableRows, PrototypesAndVariablesRegisterWhatTheirRowsState) {
  Holder holder;
  registerCommands<kHolderRows>(holder);
  registerVariables<kHolderRows>(holder);
  // The table has no command rows, so registering commands adds only the prototypes, and those go
  // into the separate error handler map.
  EXPECT_TRUE(holder.getCommandsInterface().getCommands().empty());

  // A prototype returns ehCode with its own help texts and the table's documentation.
  const ErrorHandlerMap& handlers = holder.getErrorHandlers();
  ASSERT_EQ(handlers.size(), 2u);
  // The map's keys are in lower case, so "EHholder" is found as "ehholder".
  const CommandDescriptor& first = handlers.at("ehholder");
  EXPECT_EQ(first.returnType, kTypeEhCode);
  EXPECT_STREQ(first.helpText1, "on a failure");
  EXPECT_EQ(first.helpText2, nullptr);
  EXPECT_STREQ(first.documentation, "table doc");
  EXPECT_EQ(first.requiredArguments, -1);
  ASSERT_EQ(first.parameterCount, 2u);
  EXPECT_EQ(first.parameters[1].kind, kKindPointer);
  EXPECT_STREQ(first.parameters[1].defaultExpression, "rbuf");
  // The style's "command help" does not reach prototypes: without a text of its own the prototype
  // has an empty one. The documentation, in contrast, is inherited from the table.
  EXPECT_STREQ(handlers.at("ehsecond").helpText1, "");
  EXPECT_STREQ(handlers.at("ehsecond").documentation, "own doc");
  EXPECT_EQ(handlers.at("ehsecond").parameters, nullptr);

  // Variables: positions among the variables unless an id is given, their storage in
  // this plug-in, the map owning only what was handed over.
  struct Expected {
    const char* key;
    std::uint32_t id;
    ScriptTypeCode type;
    VariableKind kind;
    std::int32_t depth;
    const VarVariant* variable;
    std::int32_t owns;
  };
  // The row has already emptied owned_, so the map is the only place left to get this address
  // from. The null check lets a missing entry show up as a failed expectation below instead of a
  // crash.
  const VarVariant* owned = holder.findVariableById(3) != nullptr ? holder.findVariableById(3)->variable : nullptr;
  // The explicit id 7 of "ratio" does not shift the others. It still uses up position 1, so
  // "second" gets 2, "owned" 3 and "lba" 4.
  const Expected expected[] = {
      {"count", 0, kTypeSizeT, kKindScalar, 0, &holder.count_, 0},
      {"ratio", 7, kTypeDouble, kKindScalar, 0, holder.ratio_.get(), 0},
      {"second", 2, kTypeUInt8, kKindPointer, 2, &holder.buffers_[1], 0},
      {"owned", 3, kTypeInt32, kKindScalar, 0, owned, 1},
      {"lba", 4, kTypeUInt8, kKindScalar, 0, &holder.lba_, 0},  // a type the plug-in does not define
  };
  ASSERT_EQ(holder.getVariables().size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key);
    const VariableEntry& entry = holder.getVariables().at(e.key);
    EXPECT_EQ(entry.id, e.id);
    EXPECT_EQ(entry.type, e.type);
    EXPECT_EQ(entry.kind, e.kind);
    EXPECT_EQ(entry.pointerDepth, e.depth);
    EXPECT_EQ(entry.variable, e.variable);
    EXPECT_EQ(entry.ownsVariable, e.owns);
  }
  EXPECT_NE(owned, nullptr);
  EXPECT_EQ(holder.owned_, nullptr);
  // Five of the seven rows are variables; the two prototypes are left out.
  EXPECT_EQ(variableRows<kHolderRows>().size(), std::size(expected));
  // The row itself keeps type 18. The change to kTypeUInt8 seen in the map happens at
  // registration, where the plug-in turns out not to define that type.
  EXPECT_EQ(variableRows<kHolderRows>()[4].type, 18u);
}

TEST(CommandTableConstants, RowsAreNamedAfterTheirEnumeratorsAndHoldTheirValues) {
  enum class Scoped : std::uint16_t { kTwo = 2 };
  enum : std::int32_t { MINUS_ONE = -1 };
  // One macro call yields several entries separated by commas, so a hand-written entry can follow
  // in the same list. Qualifiers are dropped from the names, and -1 is stored as 0xFFFFFFFF.
  constexpr ConstantTableEntry rows[] = {ZKV_CONSTANTS(QyrTestConstants::FIRST, Scoped::kTwo, MINUS_ONE),
                                         constant("OTHER", 9)};
  const std::pair<const char*, std::uint32_t> expected[] = {
      {"FIRST", 5}, {"kTwo", 2}, {"MINUS_ONE", 0xFFFFFFFFu}, {"OTHER", 9}};
  ASSERT_EQ(std::size(rows), std::size(expected));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_STREQ(rows[i].name, expected[i].first);
    EXPECT_EQ(rows[i].value, expected[i].second);
  }
}

}  // namespace

// The example at the top of CommandTable.h, as written there.
namespace {

class CDemoPlugIn : public PlugInBase {
 public:
  enum eDemoMode : std::uint32_t { DEMO_FAST = 1, DEMO_SLOW = 2 };
  static constexpr ScriptTypeCode kTypeDemoMode = 17;  // the script type eDemoMode
  CDemoPlugIn() : PlugInBase("Demo", "", 1, 0) {}
  // Fills `count` bytes of the buffer; the value is pushed, a code fails the command.
  CommandTable::Result<std::uint32_t> fill(CDataPtr<unsigned char>& buffer, std::uint32_t count,
                                           std::uint32_t mode) {
    // The row's minimum of 16 bytes does not bound count, so it is compared with the real size
    // before the first byte is written. Returning a bare code reports the failure.
    if (count > buffer.byteSize) return PLUGIN_RUNTIME_BOUNDARY;
    // Any mode other than DEMO_FAST writes 0x5A; unknown values are not refused.
    std::fill_n(buffer.ptr(), count, static_cast<unsigned char>(mode == DEMO_FAST ? 0xA5 : 0x5A));
    // The script variable "filled" is bound to this member, so a script can read the count after
    // the call.
    filled_.setRaw(count);
    return count;
  }
  ePlugInError execute(const PlugInCallRecord& record) override;
  void initTypes(PlugInMediator* mediator) override;
  void initVariables(bool hasMessageSink) override;
  void initCommands() override;
  // The arguments a script left out of a `.required(n)` row: one cell each, two
  // for a reference, pushed in order before the row runs.
  void pushOmitted(const CommandTable::Parameter& omitted, VirtualMachineStack& stack) {
    // The row requires two of its three arguments, so the mode is the only one that can be
    // missing.
    EXPECT_STREQ(omitted.name, "mode");
    stack.push32(DEMO_FAST);
  }

 private:
  struct Rows;  // defined in the .cpp; may name private members
  VarValue<unsigned int> filled_;
};

}  // namespace

// CDemoPlugIn.cpp
struct CDemoPlugIn::Rows {
  // Pairs the new type with the plain type beneath it, so a row can use it as a parameter type.
  // The type table below gives the same code its script name.
  static constexpr ScriptType tDemoMode{kTypeDemoMode, kTypeUInt32};
  static constexpr TypeTableEntry kTypes[] = {{"eDemoMode", kTypeDemoMode, kTypeUInt32}};
  static constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(DEMO_FAST, DEMO_SLOW)};
  static constexpr auto kTable = table<CDemoPlugIn>(Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED}, {
      command<&CDemoPlugIn::fill>("fill", kTypeSizeT,
                                  {ptr(kTypeUInt8, "buffer", "wbuf").atLeast(16), val(kTypeSizeT, "count"),
                                   val(tDemoMode, "mode", "DEMO_FAST")})
          .required(2),
      handler("EHdemo", {val(tDemoMode, "mode")}).help("Called when fill fails"),
      variable<&CDemoPlugIn::filled_>("filled", kTypeUInt32),
  });
};
// Defined after Rows, because the table must be complete before it can serve as a template
// argument.
ePlugInError CDemoPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }
void CDemoPlugIn::initTypes(PlugInMediator*) {
  registerTypes(Rows::kTypes, std::size(Rows::kTypes));
  registerConstants(Rows::kConstants, std::size(Rows::kConstants));
}
void CDemoPlugIn::initVariables(bool) { registerVariables<Rows::kTable>(*this); }
void CDemoPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

// The three init calls fill the plug-in, and the lookups below find only what these have
// registered. This stack has no trap cells, so a size of 0 means that everything was consumed.
TEST(CommandTableExample, TheHeadersExampleRunsAsDescribed) {
  VirtualMachineStack stack;
  CDemoPlugIn demo;
  demo.setVMStack(&stack);
  demo.initTypes(nullptr);
  demo.initVariables(false);
  demo.initCommands();
  std::uint32_t value = 0;
  EXPECT_EQ(demo.findConstant("DEMO_SLOW", value, true), PLUGIN_NO_ERROR);
  EXPECT_EQ(value, 2u);
  bool found = false;
  ScriptTypeCode base = 0;
  EXPECT_EQ(demo.findType(found, base, "eDemoMode", true), PLUGIN_NO_ERROR);
  EXPECT_EQ(base, kTypeUInt32);
  CommandDescriptor handler;
  ASSERT_EQ(demo.findErrorHandler("EHdemo", handler, true), PLUGIN_NO_ERROR);
  EXPECT_STREQ(handler.helpText1, "Called when fill fails");
  CommandDescriptor fill;
  ASSERT_EQ(demo.getCommandsInterface().findCommand("fill", fill, true), 0u);
  EXPECT_EQ(fill.id, 0u);
  EXPECT_EQ(fill.requiredArguments, 2);

  // fill(buffer, 3) as a script may write it: the plug-in completes the mode.
  VarBuffer<unsigned char> bytes(16);
  VariableEntry bytesEntry;
  bytesEntry.variable = &bytes;
  stack.pushPointer(&bytesEntry);
  stack.push32(0);
  stack.push32(3);
  // Two arguments in three cells: two for the reference and one for the count. The dispatcher has
  // pushOmitted add one cell for the mode, which makes the four cells the full row needs.
  ASSERT_EQ(demo.execute(PlugInCallRecord{0, 3, 2, 3}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 3u);
  EXPECT_EQ(stack.size(), 0u);
  // Bytes 0 to 2 are filled with the fast pattern and byte 3 is untouched, which shows that the
  // count was kept exactly.
  EXPECT_EQ(static_cast<const unsigned char*>(bytes.elementAddressConst(2))[0], 0xA5);
  EXPECT_EQ(static_cast<const unsigned char*>(bytes.elementAddressConst(3))[0], 0);
  VariableEntry* filled = nullptr;
  ASSERT_EQ(demo.findVariable("filled", filled, true), PLUGIN_NO_ERROR);
  std::uint32_t count = 0;
  EXPECT_EQ(filled->variable->getUInt(count, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(count, 3u);

  // Every argument given: nothing completed; an id without a row answers 10.
  stack.pushPointer(&bytesEntry);
  stack.push32(0);
  stack.push32(4);
  stack.push32(CDemoPlugIn::DEMO_SLOW);
  ASSERT_EQ(demo.execute(PlugInCallRecord{0, 3, 3, 4}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop32(), 4u);
  // Byte 3 was 0 after the first call. Now it shows that both the larger count and the slow mode
  // arrived.
  EXPECT_EQ(static_cast<const unsigned char*>(bytes.elementAddressConst(3))[0], 0x5A);
  // Prototype and variable rows take no command ids, so the only valid id in this table is 0.
  EXPECT_EQ(demo.execute(PlugInCallRecord{1, 0, 0, 0}), PLUGIN_COMMAND_NOT_EXECUTED);
}
