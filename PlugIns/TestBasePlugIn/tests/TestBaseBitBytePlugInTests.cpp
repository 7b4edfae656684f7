// The "TestBaseBitByte" plug-in called as compiled code calls it: its place in the
// built-in list and its listing, its rows, the checks of its pointer arguments, and
// PVN's end of a test passing through a command. The golden script
// tests/scripts/testbase/bitbyte.qx runs its commands from a script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "PlugIns/TestBasePlugIn/TestBaseBitBytePlugIn.h"
#include "PlugIns/builtins/BuiltinPlugIns.h"
#include "PlugIns/framework/PlugInLoader.h"
#include "PlugIns/framework/tests/GoldenHelp.h"
#include "PlugIns/framework/tests/ProbePlugIn.h"
#include "TestBase/source/tests/TestBaseFixture.h"
#include "engine/VarBuffer.h"
#include "engine/VirtualMachineStack.h"
#include "tests/support/PlugInCall.h"

namespace {

using ::testing::ElementsAre;
using plugincall::nothing;
using plugincall::ref;
using plugincall::val;

// Going through the built-in list and the factory shows that the plug-in is reachable the way the
// program builds it, which constructing the class directly would not show.
TEST(TestBaseBitByteListing, TheBuiltInRowBuildsThePlugInAndItsCommandsMatchTheirListing) {
  const BuiltinPlugInFactory* row = nullptr;
  // The name is compared as std::string because the row holds a C string, and comparing pointers
  // would not compare the text. A name that is absent leaves row null, and the assertion below
  // ends the test before row is dereferenced.
  for (const BuiltinPlugInFactory& r : builtinPlugIns())
    if (std::string(r.name) == "TestBaseBitByte") row = &r;
  ASSERT_NE(row, nullptr);
  const auto plugIn = row->factory(*row);
  EXPECT_NE(dynamic_cast<TestBaseBitBytePlugIn*>(plugIn.get()), nullptr);
  EXPECT_EQ(plugIn->getVersion(), 0u);
  EXPECT_EQ(plugIn->getInterfaceFlag(), 0u);
  EXPECT_EQ(plugIn->getDescription(), "");

  probe::CaptureMessages sink;
  // The loader gets a list of one copied row, so the help it prints can be compared with this
  // plug-in's listing without the other built-ins mixed in.
  const BuiltinPlugInFactory only[] = {*row};
  PlugInLoader loader(&sink, nullptr, nullptr, only);
  golden::expectCommandHelp(loader, sink, "TestBasePlugIn", "TestBaseBitByte");
}

// Calls go through the plug-in's execute path with arguments laid on a stack the fixture owns, so
// a test sees both the answer code and what is left on the stack. The helpers below build the
// variables that reference arguments point to, and the fixture keeps them alive until the test
// ends.
class BitByte : public tbtest::TestBaseTest {
 protected:
  BitByte() {
    plugIn.init(PlugInInitRecord{});
    plugIn.setVMStack(&stack);
  }

  // The id of a command by name, from the commands the plug-in registered.
  std::uint32_t id(const std::string& name) {
    // EXPECT does not stop the test, so an unknown name is reported and the descriptor's id is
    // still returned. The failure message carries the name, as several calls in a test come
    // through here.
    CommandDescriptor d;
    EXPECT_EQ(plugIn.getCommandsInterface().findCommand(name, d, false), 0u) << name;
    return d.id;
  }
  ePlugInError call(const std::string& name, std::initializer_list<plugincall::Arg> args) {
    return plugincall::call(plugIn, stack, id(name), args);
  }
  // A uint8 array variable holding the bytes, and a char array holding the text.
  VariableEntry* bytes(const std::vector<std::uint8_t>& data) {
    // The variable is exactly as long as the data, which the boundary tests rely on: four bytes
    // give elements 0 to 3, and element 4 is already outside.
    auto v = std::make_unique<VarBuffer<unsigned char>>(static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), static_cast<std::uint8_t*>(v->elementAddress(0)));
    return keep(std::move(v), kTypeUInt8);
  }
  VariableEntry* text(const std::string& s) {
    // One element more than the text leaves room for the terminator, so "W" makes an array of two.
    auto v = std::make_unique<VarBuffer<char>>(static_cast<std::uint32_t>(s.size() + 1));
    v->fromString(s, 0);
    return keep(std::move(v), kTypeChar);
  }
  // Copies n bytes from element 0 without a length check, so n must not exceed the variable's
  // size.
  std::vector<std::uint8_t> contents(const VariableEntry* e, std::size_t n) {
    const auto* first = static_cast<const std::uint8_t*>(e->variable->elementAddress(0));
    return {first, first + n};
  }

  TestBaseBitBytePlugIn plugIn;
  VirtualMachineStack stack;

 private:
  // The raw pointer is taken before the unique_ptr is moved into owned_; moving the handle leaves
  // the variable itself where it is, so the entry stays valid. Entries live in a deque because
  // emplace_back there does not move existing elements, and tests hold on to the returned
  // addresses.
  VariableEntry* keep(std::unique_ptr<VarVariant> variable, ScriptTypeCode type) {
    VariableEntry& e = entries_.emplace_back();
    e.type = type;
    e.kind = kKindBuffer;
    e.pointerDepth = 1;
    e.variable = variable.get();
    owned_.push_back(std::move(variable));
    return &e;
  }
  std::deque<VariableEntry> entries_;
  std::vector<std::unique_ptr<VarVariant>> owned_;
};

TEST_F(BitByte, RowsKeepTheirIdsAndNameThemselves) {
  const char* names[] = {"LSB0",      "LSB1",      "LSB2",     "LSB3",       "LSB4",       "LSB5",
                         "LSB6",      "LSB7",      "MakeUI16", "MakeUI32",   "ByteSwap16", "ByteSwap32",
                         "computeMaxUI32Value",    "countOnes", "get_int_le", "get_long_le", "getBE16",
                         "getBE32",   "putBE16",   "putBE32",  "getBEVal",   "getBits",    "putBEVal",
                         "putBits"};
  // The position in names is the expected id, so inserting a name anywhere but at the end shifts
  // the ids after it and fails here. The 24 names cover ids 0 to 23.
  for (std::uint32_t i = 0; i < std::size(names); ++i) {
    CommandDescriptor d;
    ASSERT_EQ(plugIn.getCommandsInterface().findCommand(names[i], d, true), 0u) << names[i];
    EXPECT_EQ(d.id, i) << names[i];
    EXPECT_STREQ(d.helpText1, names[i]);
    EXPECT_STREQ(d.helpText2, "");
  }
  // Registration order: putBE16 and putBE32 before getBE16 and getBE32.
  std::vector<std::string> order;
  // The table's order differs from the id order here: getBE16 and getBE32 have ids 16 and 17,
  // putBE16 and putBE32 ids 18 and 19, yet the put rows stand first at positions 16 to 19.
  for (const GeneratedCommandTableEntry& row : TestBaseBitBytePlugIn::commandRows()) order.emplace_back(row.key);
  EXPECT_THAT(std::vector(order.begin() + 16, order.begin() + 20),
              ElementsAre("putBE16", "putBE32", "getBE16", "getBE32"));

  // Id 24 is the first one past the names. The word pushed beforehand shows that the refused call
  // neither pops nor pushes: one cell before, one after.
  stack.push32(7);
  EXPECT_EQ(plugIn.execute(PlugInCallRecord{24, 0, 0, 0}), PLUGIN_COMMAND_NOT_EXECUTED);
  EXPECT_EQ(stack.size(), 1u);
}

TEST_F(BitByte, ValuesTravelAtTheirWidths) {
  // The eight bytes of the argument all differ, so the result tells which was picked: LSB7 gives
  // the top byte 0x01 and LSB0 the bottom byte 0x08. A value cut to 32 bits on the way would lose
  // the 0x01.
  ASSERT_EQ(call("LSB7", {val(0x0102030405060708ull)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0x01u);
  ASSERT_EQ(call("LSB0", {val(0x0102030405060708ull)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0x08u);
  ASSERT_EQ(call("MakeUI32", {val(0xFFFF1234), val(0x5678)}), PLUGIN_NO_ERROR);  // the cell's low 16 bits
  EXPECT_EQ(stack.pop64(), 0x12345678u);
  // 0xB4 is 1011 0100 in binary. Three bits from bit 5 downwards are 1, 1 and 0, which is 6.
  ASSERT_EQ(call("getBits", {val(0xB4), val(0x105), val(3)}), PLUGIN_NO_ERROR);  // hi_bit 5
  EXPECT_EQ(stack.pop64(), 6u);
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(BitByte, PointerArgumentsAreCheckedBeforeAnyByteIsTouched) {
  // One array serves all the cases, so a refused call that wrote even one byte would show in the
  // comparison after it.
  VariableEntry* four = bytes({0x11, 0x22, 0x33, 0x44});
  struct Case {
    const char* what;
    const char* command;
    std::vector<plugincall::Arg> args;
    ePlugInError answer;
  };
  // A range that leaves the array and a missing variable get different answers. getBE32 from
  // element 2 needs elements 2 to 5 where 3 is the last; 32 bits starting at bit 3 reach bit 34
  // and so a fifth byte; 9 bits in the last byte need one byte more.
  const Case cases[] = {
      {"getBE32 from element 2", "getBE32", {ref(four, 2)}, PLUGIN_RUNTIME_BOUNDARY},
      {"getBE16 of no variable", "getBE16", {nothing()}, PLUGIN_INVALID_VARIABLE_LIST},
      {"putBE32 from element 1", "putBE32", {ref(four, 1), val(0xAABBCCDD)}, PLUGIN_RUNTIME_BOUNDARY},
      {"putBE16 from element 3", "putBE16", {ref(four, 3), val(0xAABB)}, PLUGIN_RUNTIME_BOUNDARY},
      {"putBE16 of no variable", "putBE16", {nothing(), val(1)}, PLUGIN_INVALID_VARIABLE_LIST},
      {"putBEVal of 32 bits from bit 3 in four bytes", "putBEVal", {val(0xFFFFFFFF), val(3), val(32), ref(four)},
       PLUGIN_RUNTIME_BOUNDARY},
      {"getBEVal of 9 bits in the last byte", "getBEVal", {ref(four, 3), val(0), val(9)}, PLUGIN_RUNTIME_BOUNDARY},
      {"putBits past the end", "putBits", {val(1), val(7), val(1), ref(four, 4)}, PLUGIN_RUNTIME_BOUNDARY},
      {"putBits of no variable", "putBits", {val(1), val(7), val(1), nothing()}, PLUGIN_INVALID_VARIABLE_LIST},
      {"get_int_le of no variable", "get_int_le", {nothing(), val(0)}, PLUGIN_INVALID_VARIABLE_LIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plugincall::call(plugIn, stack, id(c.command), std::span(c.args)), c.answer);
    // A refused command leaves no result behind, also for the get commands that would push one on
    // success.
    EXPECT_EQ(stack.size(), 0u);
    EXPECT_THAT(contents(four, 4), ElementsAre(0x11, 0x22, 0x33, 0x44));
  }

  // Limits the routines refuse touch no byte, so no byte needs to be there.
  ASSERT_EQ(call("getBEVal", {ref(four, 4), val(9), val(3)}), PLUGIN_NO_ERROR);
  // Start bit 9 lies outside a byte's bits 0 to 7, so the call succeeds with 0 even though element
  // 4 is past the end.
  EXPECT_EQ(stack.pop64(), 0u);
  ASSERT_EQ(call("putBits", {val(1), val(9), val(1), ref(four, 4)}), PLUGIN_NO_ERROR);
  // The high byte goes to the lowest element, giving AA BB CC DD; the read from element 2 below
  // then combines CC and DD into 0xCCDD.
  ASSERT_EQ(call("putBE32", {ref(four), val(0xAABBCCDD)}), PLUGIN_NO_ERROR);
  EXPECT_THAT(contents(four, 4), ElementsAre(0xAA, 0xBB, 0xCC, 0xDD));
  ASSERT_EQ(call("getBE16", {ref(four, 2)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0xCCDDu);
  EXPECT_EQ(stack.size(), 0u);
}

TEST_F(BitByte, TheEndOfATestEndsTheCommandOrPassesOn) {
  // The command takes its buffer by a text argument, and "W" makes it read wbuf. The bytes 0x12
  // and 0x34 come back as 0x3412, the first byte being the low one.
  VariableEntry* write = text("W");
  wbuf[0] = 0x12;
  wbuf[1] = 0x34;
  ASSERT_EQ(call("get_int_le", {ref(write), val(0)}), PLUGIN_NO_ERROR);
  EXPECT_EQ(stack.pop64(), 0x3412u);

  set_er_limits(1);
  EXPECT_EQ(call("get_long_le", {ref(write), val(kBufferSize)}), PLUGIN_ERROR);
  EXPECT_EQ(stack.size(), 0u);
  // The flag is reached through a temporary handle, yet the command sees it, so it outlives this
  // statement and would carry over into later tests. EXPECT_THROW lets the test go on after a
  // failure, so the reset below still runs.
  RefCountPtr<RethrowTerminateException>()->rethrow = true;
  EXPECT_THROW(call("get_int_le", {ref(write), val(kBufferSize)}), PVNIntern::terminate_exception);
  RefCountPtr<RethrowTerminateException>()->rethrow = false;
}

}  // namespace
