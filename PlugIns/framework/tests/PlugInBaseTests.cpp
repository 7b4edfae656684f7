/*
 * Drives PlugInBase through small derived plug-ins, from name parsing and table look-ups to stack
 * helpers, text formatting, script call-backs and ownership of variables. The fixture gives the
 * plug-in and the fake error handler one shared value stack, so cells pushed by a test, popped by
 * a command or left by a handler can be counted in one place. Failures arrive in two forms, as
 * returned codes and as thrown ePlugInError values, and the tests keep the two apart. init has to
 * run before registered names can be found, and setVMStack before a helper may push or pop.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "PlugIns/framework/PlugInBase.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VirtualMachineStack.h"

using probe::ProbePlugIn;

namespace {

using probe::mediatorStandIn;

// The entry holds a bare pointer, so the caller must keep the variable alive for as long as a
// pushed reference to the entry may be followed.
VariableEntry entryOf(VarVariant* variable, ScriptTypeCode type) {
  VariableEntry e;
  e.name = "v";
  e.type = type;
  e.variable = variable;
  return e;
}

// Members are destroyed in reverse order of declaration, so the plug-in goes first, while the
// sink, handler and stack it was given still exist.
class PlugInFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler works on the plug-in's stack: it takes the arguments pushed there and leaves its
    // result code there.
    handler.stack = &stack;
    // A fatal failure in SetUp keeps the test body from running, so no test works on a plug-in
    // whose registration failed.
    ASSERT_TRUE(plugIn.init(PlugInInitRecord{mediatorStandIn(), &messages, &handler, nullptr}));
    // The stack is not part of the init record. Without this call the reference helpers throw
    // PLUGIN_STACK_CORRUPTED.
    plugIn.setVMStack(&stack);
  }

  // argumentCount counts script arguments and not cells; a reference is one argument in two cells.
  // An ePlugInError thrown by the command is not caught here and reaches the test.
  ePlugInError run(std::uint32_t id, std::uint32_t argumentCount = 0) {
    PlugInCallRecord record;
    record.commandId = id;
    record.argumentCount = argumentCount;
    return plugIn.execute(record);
  }

  probe::CaptureMessages messages;
  probe::FakeErrorHandler handler;
  VirtualMachineStack stack;
  ProbePlugIn plugIn;
};

}  // namespace

// A name without a slash is its own short name, and a trailing slash leaves nothing behind it. The
// full name is kept as given.
TEST(PlugInBase, ShortNameIsTheTextAfterTheLastSlash) {
  struct Row {
    const char* name;
    const char* shortName;
  };
  for (const Row& r : {Row{"disk/scsi/spti", "spti"}, Row{"Global", "Global"}, Row{"odd/", ""}}) {
    ProbePlugIn p(r.name);
    EXPECT_EQ(p.getShortName(), r.shortName);
    EXPECT_EQ(p.getName(), r.name);
  }
  ProbePlugIn p;
  EXPECT_EQ(p.getDescription(), "probe");
  EXPECT_EQ(p.getVersion(), 3u);
  EXPECT_EQ(p.getInterfaceFlag(), 0u);
  // The configuration object is there although init has not run on this plug-in.
  EXPECT_NE(p.getConfig(), nullptr);
}

// Each hook appends to one string, so the comparison checks the order too. Types have to come
// before variables, because a variable's type id is resolved to its base type on registration.
TEST(PlugInBase, InitRunsTheRegistrationHooks) {
  ProbePlugIn withAll;
  probe::CaptureMessages sink;
  EXPECT_TRUE(withAll.init(PlugInInitRecord{mediatorStandIn(), &sink, nullptr, nullptr}));
  EXPECT_EQ(withAll.hooks, "types variables(sink) commands ");
  EXPECT_EQ(withAll.getMessageSink(), &sink);

  // Without a mediator the types and constants hook is skipped.
  ProbePlugIn bare;
  EXPECT_TRUE(bare.init(PlugInInitRecord{}));
  EXPECT_EQ(bare.hooks, "variables commands ");
  // Preset to 9 so that an output cleared to 0 differs from one left alone.
  std::uint32_t value = 9;
  EXPECT_EQ(bare.findConstant("Foo", value, false), PLUGIN_CONSTANT_NOT_FOUND);
  EXPECT_EQ(value, 0u);
}

TEST(PlugInBase, DefaultsOfTheVirtualOperations) {
  ProbePlugIn p;
  // The qualified call bypasses the probe's override and runs the base version.
  EXPECT_EQ(p.PlugInBase::execute(PlugInCallRecord{}), PLUGIN_COMMAND_NOT_FOUND);
  EXPECT_EQ(p.notify(PlugInBase::kEventClearAll), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
  EXPECT_TRUE(p.canUnload());
  EXPECT_EQ(p.onPlugInLoaded("x", 1, 1), 0u);
  EXPECT_EQ(p.onPlugInUnloaded("x"), 0u);
  // Starts false and must stay so: a plug-in without interest in the routine answers 0 but does
  // not claim it.
  bool taken = false;
  EXPECT_EQ(p.registerTestRoutine("r", 'a', "f", taken), 0u);
  EXPECT_FALSE(taken);
}

// Constants are keyed in lower case while the entry keeps its registered spelling. An exact-case
// request for "foo" therefore fails although the key "foo" exists, because the stored name is
// "Foo".
TEST_F(PlugInFixture, ConstantsKeepTheFirstRegistrationAndHonourExactCase) {
  std::uint32_t value = 55;
  EXPECT_EQ(plugIn.findConstant("foo", value, false), PLUGIN_NO_ERROR);
  EXPECT_EQ(value, 1u);
  value = 55;
  EXPECT_EQ(plugIn.findConstant("foo", value, true), PLUGIN_CONSTANT_NOT_FOUND);
  EXPECT_EQ(value, 0u);  // cleared before the look-up
  EXPECT_EQ(plugIn.findConstant("Foo", value, true), PLUGIN_NO_ERROR);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(plugIn.findConstant("FOO", value, true), PLUGIN_CONSTANT_NOT_FOUND);

  // The two maps are separate.
  EXPECT_EQ(plugIn.findConstant("flag", value, false), PLUGIN_CONSTANT_NOT_FOUND);
  EXPECT_EQ(plugIn.findConstant2("flag", value, false), PLUGIN_NO_ERROR);
  EXPECT_EQ(value, 7u);
  // "minus" is in the first map, as the key list below shows, and must not be found through the
  // second.
  EXPECT_EQ(plugIn.findConstant2("minus", value, false), PLUGIN_CONSTANT_NOT_FOUND);

  std::vector<std::string> keys;
  for (const auto& [key, c] : plugIn.getConstants()) keys.push_back(key + "=" + c.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"foo=Foo", "minus=Minus"}));
}

TEST_F(PlugInFixture, TypesResolveToTheirBaseType) {
  bool found = false;
  ScriptTypeCode base = 0;
  EXPECT_EQ(plugIn.findType(found, base, "file", false), PLUGIN_NO_ERROR);
  EXPECT_TRUE(found);
  EXPECT_EQ(base, kTypeWord32);  // the base type, not the id 18
  // found is still true from the call above, so a miss has to reset it.
  EXPECT_EQ(plugIn.findType(found, base, "file", true), PLUGIN_TYPE_NOT_FOUND);
  EXPECT_FALSE(found);
  EXPECT_EQ(plugIn.findType(found, base, "THANDLE", false), PLUGIN_NO_ERROR);
  EXPECT_EQ(base, kTypeUInt32);  // the first of the two rows
  EXPECT_EQ(plugIn.findType(found, base, "pvalue", false), PLUGIN_NO_ERROR);
  EXPECT_EQ(base, kTypeSizeT);

  struct Row {
    ScriptTypeCode id;
    ePlugInError code;
    ScriptTypeCode base;
    const char* name;
  };
  const Row rows[] = {
      {kTypeInt32, PLUGIN_NO_ERROR, kTypeInt32, "int32"},
      {17, PLUGIN_NO_ERROR, kTypeUInt32, "tHandle"},
      {18, PLUGIN_NO_ERROR, kTypeWord32, "FILE"},
      {19, PLUGIN_TYPE_NOT_FOUND, 1234, "untouched"},  // its row was dropped
      {40, PLUGIN_TYPE_NOT_FOUND, 1234, "untouched"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    // Both outputs are preset because a failed look-up by id must leave them alone, unlike
    // findConstant, which zeroes its output first.
    ScriptTypeCode out = 1234;
    std::string name = "untouched";
    EXPECT_EQ(plugIn.getBaseType(r.id, out), r.code);
    EXPECT_EQ(out, r.base);
    EXPECT_EQ(plugIn.getTypeName(r.id, name), r.code);
    EXPECT_EQ(name, r.name);
  }
}

// An entry stores the resolved base type, so its readers do not need the plug-in's type table. The
// search by name obeys the case rule, and the search by id returns null for an unknown id.
TEST_F(PlugInFixture, VariablesAreRegisteredWithBaseTypesAndFoundByNameOrId) {
  VariableEntry* entry = nullptr;
  ASSERT_EQ(plugIn.findVariable("count", entry, false), PLUGIN_NO_ERROR);
  EXPECT_EQ(entry->name, "Count");
  EXPECT_EQ(entry->id, probe::kVarCount);  // "COUNT" (id 9) was dropped
  EXPECT_EQ(plugIn.findVariableById(9), nullptr);
  // A miss does not reset the caller's pointer, so callers must test the returned code and not the
  // pointer.
  EXPECT_EQ(plugIn.findVariable("count", entry, true), PLUGIN_VARIABLE_NOT_FOUND);
  EXPECT_EQ(entry->name, "Count");  // untouched

  ASSERT_EQ(plugIn.findVariable("HANDLE", entry, false), PLUGIN_NO_ERROR);
  EXPECT_EQ(entry->type, kTypeUInt32);  // plug-in type 17 over uint32
  ASSERT_EQ(plugIn.findVariable("Odd", entry, true), PLUGIN_NO_ERROR);
  EXPECT_EQ(entry->type, kTypeUInt8);  // a type id the plug-in does not define

  VariableEntry* buffer = plugIn.findVariableById(probe::kVarBuffer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->name, "Buffer");
  EXPECT_EQ(buffer->kind, kKindBuffer);
  EXPECT_EQ(buffer->pointerDepth, 1);
  EXPECT_EQ(buffer->ownsVariable, 1);
  EXPECT_EQ(buffer->dimensions, (std::vector<std::uint32_t>{16}));
  // Buffer, Count, Handle, Odd and Wide; the dropped duplicate adds no sixth entry.
  EXPECT_EQ(plugIn.getVariables().size(), 5u);
}

// The plug-in's table keeps one prototype per name regardless of case, while the session's error
// handler hears of each registered row, duplicates included.
TEST_F(PlugInFixture, ErrorHandlerPrototypesAreKeptOnceAndAnnouncedEveryTime) {
  CommandDescriptor d;
  ASSERT_EQ(plugIn.findErrorHandler("EHPROBE", d, false), PLUGIN_NO_ERROR);
  EXPECT_STREQ(d.name, "EHprobe");
  EXPECT_EQ(d.parameterCount, 1u);
  EXPECT_EQ(d.requiredArguments, -1);
  // The stored prototype names no owner. The plug-in's identity travels with the announcement
  // instead, which is checked below as r.owner.
  EXPECT_EQ(d.owner, nullptr);
  EXPECT_EQ(plugIn.findErrorHandler("ehprobe", d, true), PLUGIN_ERROR_HANDLER_NOT_FOUND);
  EXPECT_EQ(plugIn.findErrorHandler("EHprobe", d, true), PLUGIN_NO_ERROR);
  EXPECT_EQ(plugIn.getErrorHandlers().size(), 1u);

  // Two announcements for one stored prototype: an error handler has to accept the same key twice
  // from the same plug-in.
  ASSERT_EQ(handler.registered.size(), 2u);
  for (const auto& r : handler.registered) {
    EXPECT_EQ(r.key, "ehprobe");
    EXPECT_EQ(r.owner, &plugIn);
  }
  EXPECT_EQ(handler.registered[1].name, "EHPROBE");
}

TEST_F(PlugInFixture, VariableBuffersByIdCheckTheSize) {
  _tDataPtr view;
  plugIn.getVariableBuffer(probe::kVarBuffer, view);
  EXPECT_EQ(view.byteSize, 16u);
  EXPECT_EQ(view.byteCapacity, 16u);
  // The view points into the variable's own storage and is no copy, so it must not outlive the
  // variable.
  EXPECT_EQ(view.data, plugIn.findVariableById(probe::kVarBuffer)->variable->elementAddress(0));

  // A 4-byte view on the 4-byte variable is copied.
  std::int32_t value = -5;
  plugIn.setVariableBuffer(probe::kVarCount, _tDataPtr{&value, 4, 4});
  int read = 0;
  plugIn.findVariableById(probe::kVarCount)->variable->getInt(read, 0);
  EXPECT_EQ(read, -5);

  // The same view on the 8-byte variable is refused and changes nothing.
  VarVariant* wide = plugIn.findVariableById(probe::kVarWide)->variable;
  // All eight bytes get a recognisable value, so even a partial write would show.
  wide->setInt64(0x1122334455667788, 0);
  // EXPECT_THROW compares only the type of the exception; the try block lets the code be compared
  // as well.
  try {
    plugIn.setVariableBuffer(probe::kVarWide, _tDataPtr{&value, 4, 4});
    ADD_FAILURE() << "no exception";
  } catch (ePlugInError e) {
    EXPECT_EQ(e, PLUGIN_RUNTIME_BOUNDARY);
  }
  std::int64_t after = 0;
  wide->getInt64(after, 0);
  EXPECT_EQ(after, 0x1122334455667788);

  // A view of the right size without data is refused too.
  EXPECT_THROW(plugIn.setVariableBuffer(probe::kVarCount, _tDataPtr{nullptr, 4, 4}), ePlugInError);

  // Zero, the id of the dropped duplicate and an id far beyond the registered ones all count as
  // unknown, for reading and for writing.
  for (std::uint32_t id : {0u, 9u, 1000u}) {
    try {
      plugIn.getVariableBuffer(id, view);
      ADD_FAILURE() << id;
    } catch (ePlugInError e) {
      EXPECT_EQ(e, PLUGIN_VARIABLE_NOT_FOUND);
    }
    EXPECT_THROW(plugIn.setVariableBuffer(id, _tDataPtr{&value, 4, 4}), ePlugInError);
  }
}

// A query is a pair of numbers and both must match: (3, 1) gives the commands interface, (3, 2)
// gives null. The plug-in and its commands interface answer from the same container, so either one
// can be asked for the other.
TEST_F(PlugInFixture, InterfacesAnswerThroughTheContainer) {
  InterfaceBase* self = static_cast<InterfaceBase*>(&plugIn);
  InterfaceBase* commands = &plugIn.getCommandsInterface();
  EXPECT_EQ(plugIn.queryInterface(0, 1), self);
  EXPECT_EQ(plugIn.queryInterface(3, 1), commands);
  EXPECT_EQ(commands->queryInterface(0, 1), self);
  EXPECT_EQ(commands->queryInterface(3, 1), commands);
  EXPECT_EQ(plugIn.queryInterface(3, 2), nullptr);
  EXPECT_EQ(plugIn.queryInterface(4, 1), nullptr);
  EXPECT_EQ(plugIn.queryInterface(2, 1), nullptr);

  ProbePlugIn other;
  // The first interface added for a pair stays, and a second one for that pair is refused, as is a
  // null pointer. The addition is visible at once through the commands interface too.
  EXPECT_TRUE(plugIn.getInterfaceContainer().addInterface(2, 1, &other));
  EXPECT_FALSE(plugIn.getInterfaceContainer().addInterface(2, 1, &plugIn));
  EXPECT_FALSE(plugIn.getInterfaceContainer().addInterface(7, 1, nullptr));
  EXPECT_EQ(plugIn.queryInterface(2, 1), static_cast<InterfaceBase*>(&other));
  EXPECT_EQ(commands->queryInterface(2, 1), static_cast<InterfaceBase*>(&other));
}

TEST(PlugInBase, ErrorTextsAreTheFixedTable) {
  // The position in this array is the numeric code, so the order is the contract and an entry
  // inserted in the middle would shift the codes behind it. The 25 texts cover codes 0 to 24, and
  // the loop below checks that larger codes fall back to the fatal text.
  const char* const expected[] = {
      "",
      "Fatal Error!\n",
      "Runtime boundary condition!\n",
      "Invalid variable list!\n",
      "Command not found!\n",
      "Command not found!\n",
      "Attempted to access write protected variable!\n",
      "Error handler not found!\n",
      "Error handler parameter mismatch!\n",
      "No Error handler defined!\n",
      "Command not executed!\n",
      "Command not implemented!\n",
      "Runtime boundary condition!\n",
      "Invalid file handle!\n",
      "Illegal parameter passed on stack!\n",
      "Script aborted!\n",
      "Constant not found!\n",
      "Type not found!\n",
      "Insufficient buffer size!\n",
      "Unload of PlugIn vetoed!\n",
      "Stack corrupted!\n",
      "No callbacks supported!\n",
      "Cannot find script function!\n",
      "Function does not match prototype!\n",
      "Fatal Error!\n",
  };
  ProbePlugIn p;
  for (std::uint32_t code = 0; code < std::size(expected); ++code)
    EXPECT_EQ(p.getErrorText(static_cast<ePlugInError>(code)), expected[code]) << code;
  for (std::uint32_t code : {25u, 1000u, 0xFFFFFFFFu})
    EXPECT_EQ(p.getErrorText(static_cast<ePlugInError>(code)), "Fatal Error!\n") << code;
}

// Several machine errors share one plug-in error, so the mapping cannot be reversed. A value
// outside the known ones, such as 9, becomes PLUGIN_ERROR.
TEST(PlugInBase, VirtualMachineErrorsMapToPlugInErrors) {
  struct Row {
    eVMError from;
    ePlugInError to;
  };
  const Row rows[] = {{VM_NO_ERROR, PLUGIN_NO_ERROR},           {VM_INVALID_POP_TYPE, PLUGIN_RUNTIME_BOUNDARY},
                      {VM_ILLEGAL_BYTE_CODE, PLUGIN_RUNTIME_BOUNDARY}, {VM_POINTER_COMPARE, PLUGIN_RUNTIME_BOUNDARY},
                      {VM_ILLEGAL_CAST, PLUGIN_INVALID_VARIABLE_LIST}, {VM_DIVIDE_BY_ZERO, PLUGIN_ERROR},
                      {static_cast<eVMError>(9), PLUGIN_ERROR},     {VM_ERROR_REPORTED, PLUGIN_ERROR}};
  ProbePlugIn p;
  for (const Row& r : rows) EXPECT_EQ(p.mapVMError(r.from), r.to) << r.from;
}

// Error texts go to the global stream and session messages to the session stream.
TEST_F(PlugInFixture, PrintingNeedsAMessageSink) {
  plugIn.printErrorText(PLUGIN_COMMAND_NOT_FOUND);
  plugIn.printSessionMessage("line\n", 1);
  EXPECT_EQ(messages.global, "Command not found!\n");
  EXPECT_EQ(messages.session, "line\n");

  ProbePlugIn silent;  // never initialised: no sink
  // These calls have nothing to compare; they only have to return without following the missing
  // sink.
  silent.printErrorText(PLUGIN_ERROR);
  silent.printGlobalMessage("x");
  silent.printSessionMessage("x", 1);
}

// pushReference writes the entry's address first and the index second, so the index lies on top.
// popReference takes both cells and hands the index back through its parameter.
TEST_F(PlugInFixture, ReferencesAreTwoCellsWithTheIndexOnTop) {
  // A default entry is enough, because only its address travels over the stack.
  VariableEntry entry;
  plugIn.pushReference(&entry, 5);
  EXPECT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack.peek(0), 5u);
  EXPECT_EQ(stack.peek(1), reinterpret_cast<std::uintptr_t>(&entry));
  std::uint32_t index = 0;
  EXPECT_EQ(plugIn.popReference(index), &entry);
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(stack.size(), 0u);

  // Without a value stack the helpers refuse instead of touching memory.
  ProbePlugIn loose;
  try {
    loose.pushReference(&entry, 1);
    ADD_FAILURE();
  } catch (ePlugInError e) {
    EXPECT_EQ(e, PLUGIN_STACK_CORRUPTED);
  }
}

// Fill(buffer, offset, length, value) with a buffer argument of 8 bytes: every
// script-supplied index, offset and length is checked before a byte is written.
TEST_F(PlugInFixture, BufferArgumentsAreCheckedBeforeAnyWrite) {
  struct Row {
    std::uint32_t index, offset, length;
    ePlugInError code;
    const char* expected;  // the buffer afterwards, '.' for untouched bytes
  };
  // The index shortens the view first, and offset and length are then checked against the rest.
  // Index 2 leaves 6 bytes: offset 1 with length 2 writes bytes 3 and 4, while length 7 is
  // refused. Offset 8 with length 0 is the empty range at the very end and passes; offset 9 does
  // not. 4 + 0xFFFFFFFD would also wrap to 1 in 32 bits. Index 1000 leaves no bytes, which still
  // suits an empty range at 0.
  const Row rows[] = {
      {0, 0, 8, PLUGIN_NO_ERROR, "********"},
      {2, 0, 6, PLUGIN_NO_ERROR, "..******"},
      {2, 1, 2, PLUGIN_NO_ERROR, "...**..."},
      {2, 0, 7, PLUGIN_RUNTIME_BOUNDARY, "........"},
      {0, 8, 0, PLUGIN_NO_ERROR, "........"},
      {0, 9, 0, PLUGIN_RUNTIME_BOUNDARY, "........"},
      {0, 0xFFFFFFFFu, 2, PLUGIN_RUNTIME_BOUNDARY, "........"},  // would wrap to 1 in 32 bits
      {0, 4, 0xFFFFFFFDu, PLUGIN_RUNTIME_BOUNDARY, "........"},
      {8, 0, 1, PLUGIN_RUNTIME_BOUNDARY, "........"},  // element past the end: no bytes
      {1000, 0, 0, PLUGIN_NO_ERROR, "........"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.index << " " << r.offset << " " << r.length);
    // A new buffer for each row, so that a write from one row cannot show up in the next.
    VarBuffer<unsigned char> bytes(8);
    for (std::uint32_t i = 0; i < 8; ++i) bytes.setUChar('.', i);
    VariableEntry entry = entryOf(&bytes, kTypeUInt8);
    // Cells go on in parameter order, which leaves the fill value on top. The four arguments take
    // five cells, two of them for the reference.
    plugIn.pushReference(&entry, r.index);
    stack.push32(r.offset);
    stack.push32(r.length);
    stack.push8('*');
    EXPECT_EQ(run(probe::kCmdFill, 4), r.code);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes.elementAddressConst(0)), 8), r.expected);
    // A refused command must remove its arguments too, or the leftovers would be taken for
    // arguments of the next row.
    EXPECT_EQ(stack.size(), 0u);
  }

  // A reference to nothing is an unusable argument.
  plugIn.pushReference(nullptr, 0);
  stack.push32(0);
  stack.push32(1);
  stack.push8('*');
  EXPECT_EQ(run(probe::kCmdFill, 4), PLUGIN_INVALID_VARIABLE_LIST);
  EXPECT_EQ(run(42), PLUGIN_COMMAND_NOT_FOUND);
}

// An empty range at the end is a valid view of size 0, whereas a range beyond the end yields no
// view at all.
TEST(PlugInBase, ViewBytesRefusesRangesBeyondTheByteSize) {
  unsigned char storage[4] = {};
  const _tDataPtr view{storage, 4, 4};
  EXPECT_EQ(PlugInBase::viewBytes(view, 0, 4)->size(), 4u);
  EXPECT_EQ(PlugInBase::viewBytes(view, 3, 1)->data(), storage + 3);
  EXPECT_EQ(PlugInBase::viewBytes(view, 4, 0)->size(), 0u);
  EXPECT_FALSE(PlugInBase::viewBytes(view, 4, 1));
  EXPECT_FALSE(PlugInBase::viewBytes(view, 5, 0));
  // 1 + UINT64_MAX wraps to 0 and UINT64_MAX + 2 wraps to 1, so a check on the plain sum would let
  // both ranges through.
  EXPECT_FALSE(PlugInBase::viewBytes(view, 1, UINT64_MAX));
  EXPECT_FALSE(PlugInBase::viewBytes(view, UINT64_MAX, 2));
  // A null pointer is accepted while the view claims no bytes, but not when it claims 4.
  EXPECT_TRUE(PlugInBase::viewBytes(_tDataPtr{}, 0, 0));
  EXPECT_FALSE(PlugInBase::viewBytes(_tDataPtr{nullptr, 4, 4}, 0, 1));
}

// Builds the argument list of the format command. Tests push the format text first and its values
// after it, then call format with the number of arguments, the text included.
class FormatText : public PlugInFixture {
 protected:
  // Pushes a reference to a new char buffer holding `text`, at element `index`.
  void pushText(const std::string& text, std::uint32_t index = 0) {
    // One element more than the text has characters leaves room for the terminator.
    auto& buffer = texts.emplace_back(static_cast<std::uint32_t>(text.size() + 1));
    buffer.fromString(text, 0);
    push(&buffer, kTypeChar, index);
  }
  // Even an integer is passed by reference, so each format argument takes two cells.
  void pushInt(int value) {
    auto& v = ints.emplace_back();
    v.setInt(value, 0);
    push(&v, kTypeInt32, 0);
  }
  void push(VarVariant* variable, ScriptTypeCode type, std::uint32_t index) {
    plugIn.pushReference(&entries.emplace_back(entryOf(variable, type)), index);
  }
  // The stack check makes each caller verify that its arguments were used up. The checks are
  // EXPECT ones because ASSERT macros cannot be used in a function that returns a value.
  std::string format(std::uint32_t argumentCount) {
    EXPECT_EQ(run(probe::kCmdFormat, argumentCount), PLUGIN_NO_ERROR);
    EXPECT_EQ(stack.size(), 0u);
    return plugIn.lastText;
  }

  // The stack holds addresses of entries and the entries hold addresses of variables. A deque does
  // not move its elements when another is appended at the end; a vector could, and the pushed
  // references would dangle.
  std::deque<VarBuffer<char>> texts;
  std::deque<VarValue<int>> ints;
  std::deque<VariableEntry> entries;
};

TEST_F(FormatText, FormatWithoutPercentIsReturnedUnchanged) {
  pushText("plain text\n");
  EXPECT_EQ(format(1), "plain text\n");
  EXPECT_EQ(messages.global, "");
}

// The second %d finds no argument, so "<?>" takes its place. The command still succeeds, and the
// warning goes to the global stream.
TEST_F(FormatText, MissingArgumentGivesPlaceholderAndWarning) {
  pushText("%d %d");
  pushInt(7);
  EXPECT_EQ(format(2), "7 <?>");
  EXPECT_EQ(messages.global, "Warning: Format argument missing.\n");
}

// The star takes 5 as the width and %d then takes 42, which is padded to five columns. The later
// conversions continue with the next arguments.
TEST_F(FormatText, StarFieldsTakeTheirArgumentsInOrder) {
  pushText("%*d|%s|%u");
  pushInt(5);
  pushInt(42);
  pushText("abc");
  pushInt(9);
  EXPECT_EQ(format(5), "   42|abc|9");
  EXPECT_EQ(messages.global, "");
}

TEST_F(FormatText, FormatIsReadFromTheReferencedElement) {
  // Index 2 skips "xx", so formatting starts at "%d!".
  pushText("xx%d!", 2);
  pushInt(-3);
  EXPECT_EQ(format(2), "-3!");
}

// The null reference uses up the first %d. If it were merely skipped, the 4 would move into the
// wrong conversion.
TEST_F(FormatText, UnreadableArgumentIsUsedUpAndWarned) {
  pushText("%d/%d");
  plugIn.pushReference(nullptr, 0);
  pushInt(4);
  EXPECT_EQ(format(3), "<?>/4");
  EXPECT_EQ(messages.global, "Warning: format string requires incompatible argument type.\n");
}

TEST_F(FormatText, WithoutSinkNothingIsPrintedAndAMissingFormatIsEmpty) {
  ProbePlugIn silent;
  silent.init(PlugInInitRecord{});
  // The silent plug-in has its own init record but pops from the fixture's stack.
  silent.setVMStack(&stack);
  VarBuffer<char> text(8);
  text.fromString("%d", 0);
  VariableEntry e = entryOf(&text, kTypeChar);
  silent.pushReference(&e, 0);
  std::string out;
  EXPECT_EQ(silent.formatText(out, 1), 0u);
  EXPECT_EQ(out, "<?>");

  silent.pushReference(nullptr, 0);
  EXPECT_EQ(silent.formatText(out, 1), 0u);
  EXPECT_EQ(out, "");
  // Without any argument there is no format reference to pop, which is an error. A null reference,
  // by contrast, succeeds and replaces the old text with an empty one.
  EXPECT_EQ(silent.formatText(out, 0), static_cast<std::uint32_t>(PLUGIN_ERROR));
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(PlugInFixture, IndirectElementIsReadThroughTheView) {
  VarBuffer<unsigned int> words(4);
  for (std::uint32_t i = 0; i < 4; ++i) words.setUInt(10 * (i + 1), i);
  VariableEntry wordsE = entryOf(&words, kTypeUInt32);
  VarIndirect<unsigned int> view(kTypeUInt32);
  // The words are 10, 20, 30 and 40. The view is bound to index 2, so its own element 0 reads 30.
  ASSERT_EQ(view.bind(&wordsE, 2), VARIANT_NO_ERROR);
  VariableEntry viewE = entryOf(&view, kTypeUInt32);

  std::uint32_t out = 0;
  plugIn.pushReference(&viewE, 0);
  EXPECT_EQ(plugIn.popIndirectElement(out), PLUGIN_NO_ERROR);
  EXPECT_EQ(out, 30u);

  VarIndirect<unsigned int> unbound(kTypeUInt32);
  VariableEntry unboundE = entryOf(&unbound, kTypeUInt32);
  // A plain buffer, an unbound view and a null entry are all refused with the same code. The
  // output keeps its 99, yet the two reference cells are popped each time.
  for (VariableEntry* e : {&wordsE, &unboundE, static_cast<VariableEntry*>(nullptr)}) {
    out = 99;
    plugIn.pushReference(e, 0);
    EXPECT_EQ(plugIn.popIndirectElement(out), PLUGIN_ILLEGAL_PARAMETER);
    EXPECT_EQ(out, 99u);
  }
  EXPECT_EQ(stack.size(), 0u);
}

// Answers 2, 3 and 4 have codes of their own; answer 1 has none and counts as no handler.
TEST_F(PlugInFixture, CheckErrorHandlerMapsTheHandlersAnswer) {
  const std::pair<std::uint32_t, ePlugInError> rows[] = {
      {0, PLUGIN_NO_ERROR},
      {2, PLUGIN_ERROR_HANDLER_NOT_FOUND},
      {3, PLUGIN_ERROR_HANDLER_MISMATCH},
      {4, PLUGIN_NO_ERROR_HANDLER},
      {1, PLUGIN_NO_ERROR_HANDLER},
  };
  for (const auto& [answer, code] : rows) {
    handler.hasAnswer = answer;
    EXPECT_EQ(plugIn.checkErrorHandler("EHprobe"), code) << answer;
  }
  // A plug-in initialised without an error handler reports the same code as one whose handler is
  // not installed.
  ProbePlugIn alone;
  alone.init(PlugInInitRecord{});
  EXPECT_EQ(alone.checkErrorHandler("EHprobe"), PLUGIN_NO_ERROR_HANDLER);
}

// The call first asks whether the handler is installed, then dispatches it and finally pops the
// code it left. Only a completed dispatch may change ehCode.
TEST_F(PlugInFixture, CallErrorHandlerRunsTheHandlerAndPopsItsCode) {
  // Not installed: 9, nothing pushed, popped or run.
  stack.push32(17);
  handler.hasAnswer = 4;
  std::uint32_t ehCode = 77;
  EXPECT_EQ(plugIn.callErrorHandler("EHprobe", ehCode), static_cast<std::uint32_t>(PLUGIN_NO_ERROR_HANDLER));
  EXPECT_EQ(stack.size(), 1u);
  EXPECT_TRUE(handler.dispatched.empty());
  EXPECT_EQ(ehCode, 77u);

  // Installed: the handler takes the pushed argument and leaves its code.
  handler.hasAnswer = 0;
  // The fake takes this many cells off the stack before it leaves its code there.
  handler.argumentCells = 1;
  handler.ehCode = ABORT_OPERATION;
  EXPECT_EQ(plugIn.callErrorHandler("EHprobe", ehCode), 0u);
  EXPECT_EQ(ehCode, static_cast<std::uint32_t>(ABORT_OPERATION));
  EXPECT_EQ(handler.cells, (std::vector<std::uint64_t>{17}));
  EXPECT_TRUE(handler.dispatchedExact);
  EXPECT_EQ(stack.size(), 0u);

  // The handler did not run: 9 and nothing popped.
  stack.push32(18);
  handler.dispatchAnswer = 1;
  EXPECT_EQ(plugIn.callErrorHandler("EHprobe", ehCode), static_cast<std::uint32_t>(PLUGIN_NO_ERROR_HANDLER));
  // The pushed argument is still there after the failure, so removing it is left to the caller.
  EXPECT_EQ(stack.size(), 1u);
}

// Integers are cut to the width of their type without sign extension: 0x12345 as int16 becomes
// 0x2345 and 0x1FF as int8 becomes 0xFF, while c_int keeps the low 32 bits, 5. A double travels as
// its bit pattern, and a reference takes two cells, address and then index. The six arguments thus
// make seven cells.
TEST_F(PlugInFixture, CallScriptFunctionPushesTheQueueInCellFormat) {
  VariableEntry target;
  std::deque<ScriptArgument> arguments = {
      ScriptArgument::fromInteger(kTypeInt16, 0x12345),
      ScriptArgument::fromInteger(kTypeInt8, 0x1FF),
      ScriptArgument::fromInteger(kTypeCInt, 0xFFFFFFFF00000005ull),
      ScriptArgument::fromInteger(kTypeUInt64, 0x8000000000000001ull),
      ScriptArgument::fromDouble(2.5),
      ScriptArgument::reference(&target, 3),
  };
  handler.argumentCells = 7;
  handler.ehCode = 6;
  std::uint32_t result = 0;
  EXPECT_EQ(plugIn.callScriptFunction("EHprobe", arguments, result), 0u);
  EXPECT_EQ(result, 6u);
  // The queue is passed by reference and emptied by the call, so it cannot be reused without
  // filling it again.
  EXPECT_TRUE(arguments.empty());
  const std::vector<std::uint64_t> expected = {
      0x2345, 0xFF, 5, 0x8000000000000001ull, std::bit_cast<std::uint64_t>(2.5),
      reinterpret_cast<std::uintptr_t>(&target), 3};
  EXPECT_EQ(handler.cells, expected);
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(PlugInFixture, CallScriptFunctionRefusesBeforePushing) {
  std::uint32_t result = 0;
  std::deque<ScriptArgument> arguments = {ScriptArgument::fromInteger(kTypeInt32, 1), ScriptArgument{}};
  // The first argument is valid and the second is of a kind the call does not accept. Checking
  // while pushing would leave the first one on the stack.
  arguments[1].kind = 2;
  EXPECT_EQ(plugIn.callScriptFunction("EHprobe", arguments, result),
            static_cast<std::uint32_t>(PLUGIN_ILLEGAL_PARAMETER));
  EXPECT_EQ(stack.size(), 0u);
  EXPECT_TRUE(handler.dispatched.empty());

  // With valid arguments, the question whether a handler is installed must still come before the
  // first push.
  handler.hasAnswer = 4;
  arguments = {ScriptArgument::fromInteger(kTypeInt32, 1)};
  EXPECT_EQ(plugIn.callScriptFunction("EHprobe", arguments, result),
            static_cast<std::uint32_t>(PLUGIN_NO_ERROR_HANDLER));
  EXPECT_EQ(stack.size(), 0u);
}

// A finished call returns what onErrorHandlerReturned answers, so a derived plug-in can replace
// the usual 0 with a result of its own.
TEST_F(PlugInFixture, HandlerResultComesFromOnErrorHandlerReturned) {
  class Answering : public ProbePlugIn {
   public:
    std::uint32_t onErrorHandlerReturned() override { return 31; }
  } answering;
  answering.init(PlugInInitRecord{nullptr, nullptr, &handler, nullptr});
  answering.setVMStack(&stack);
  std::uint32_t ehCode = 0;
  EXPECT_EQ(answering.callErrorHandler("EHprobe", ehCode), 31u);
  std::deque<ScriptArgument> none;
  EXPECT_EQ(answering.callScriptFunction("EHprobe", none, ehCode), 31u);
}

namespace {

// Sets the calling thread's rethrow flag for one test and clears it afterwards.
class RethrowFlag {
 public:
  explicit RethrowFlag(bool rethrow) { RefCountPtr<RethrowTerminateException>()->rethrow = rethrow; }
  // Sets false and not the former value, so an inner flag would not restore an outer one.
  ~RethrowFlag() { RefCountPtr<RethrowTerminateException>()->rethrow = false; }
};

}  // namespace

TEST_F(PlugInFixture, TerminateExceptionFollowsTheThreadsRethrowFlag) {
  // The type does not derive from std::exception, so a handler for std::exception would not catch
  // it.
  static_assert(!std::is_base_of_v<std::exception, PVNIntern::terminate_exception>);

  plugIn.libraryThrows = false;
  EXPECT_EQ(run(probe::kCmdLibrary), PLUGIN_NO_ERROR);
  plugIn.libraryThrows = true;
  {
    RethrowFlag flag(false);
    try {
      run(probe::kCmdLibrary);
      ADD_FAILURE() << "no exception";
    } catch (ePlugInError e) {
      EXPECT_EQ(e, PLUGIN_ERROR);
    }
  }
  {
    RethrowFlag flag(true);
    EXPECT_THROW(run(probe::kCmdLibrary), PVNIntern::terminate_exception);

    // The flag is the calling thread's: another thread still gets error 24.
    bool converted = false;
    // The catch-all matters because an exception leaving a thread function ends the process.
    std::thread other([&] {
      try {
        run(probe::kCmdLibrary);
      } catch (ePlugInError e) {
        converted = e == PLUGIN_ERROR;
      } catch (...) {
      }
    });
    // converted is a plain bool; joining before it is read makes that sufficient.
    other.join();
    EXPECT_TRUE(converted);
  }
}

namespace {

// Number of CountedValue objects alive; a variable that was not deleted leaves it too high.
int liveValues = 0;

class CountedValue : public VarValue<int> {
 public:
  CountedValue() { ++liveValues; }
  ~CountedValue() override { --liveValues; }
};

class OwnerPlugIn : public PlugInBase {
 public:
  OwnerPlugIn() : PlugInBase("Owner", "", 1, 0) {}
  // Releases what is still registered, which the last check of the test below relies on.
  ~OwnerPlugIn() override { clearVariables(); }
};

}  // namespace

TEST(PlugInBase, OwnedVariablesAreDeletedExactlyOnce) {
  // Built before the counter is reset, so the count covers only objects created inside the block.
  CountedValue notOwned;
  liveValues = 0;
  {
    OwnerPlugIn p;
    auto* shared = new CountedValue();
    p.registerVariable({"a", 1, kTypeInt32, kKindScalar, 0, shared, {}}, true);
    // Two entries own one object, and clearVariables has to delete it once and not once per entry.
    p.registerVariable({"b", 2, kTypeInt32, kKindScalar, 0, shared, {}}, true);  // same object
    // The name collides with "a" regardless of case. Ownership passes with the call even when the
    // row is dropped, so the new object is deleted at once and only the shared one still counts.
    p.registerVariable({"A", 3, kTypeInt32, kKindScalar, 0, new CountedValue(), {}}, true);  // dropped
    EXPECT_EQ(liveValues, 1);
    // Registered as not owned: clearing must forget the entry without deleting a local object.
    p.registerVariable({"c", 4, kTypeInt32, kKindScalar, 0, &notOwned, {}}, false);
    p.clearVariables();
    EXPECT_EQ(liveValues, 0);
    EXPECT_TRUE(p.getVariables().empty());
    p.registerVariable({"d", 5, kTypeInt32, kKindScalar, 0, new CountedValue(), {}}, true);
    EXPECT_EQ(liveValues, 1);
  }
  EXPECT_EQ(liveValues, 0);  // the destructor cleared the rest
}
