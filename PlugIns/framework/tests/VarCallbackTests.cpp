/*
 * Checks the variables that tell an owning plug-in about script access: refreshVariable before a
 * read, so that the owner can supply the current value, and applyVariable after a write, so that
 * it can act on the value or refuse it by throwing. RecordingPlugIn logs each notification with
 * the variable's cookie, and the tests compare that log with the result code and the stored state.
 * Three fixtures cover scalars, views onto a buffer and arrays of pointers. Setup and checks go
 * through quiet operations or qualified base-class calls where they must not add to the log.
 * Notifications do not nest: while one runs, access to the same variable stays silent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PlugIns/framework/PlugInBase.h"
#include "engine/VarBuffer.h"
#include "PlugIns/framework/VarCallback.h"
#include "engine/VarValue.h"

namespace {

// It has the type eVariantErrors, so the lambdas below can choose between OK and another code in
// one conditional expression.
constexpr auto OK = VARIANT_NO_ERROR;

// A plug-in that records its notifications as "R<cookie>;" and "A<cookie>;" and runs
// what the test asks inside them.
class RecordingPlugIn : public PlugInBase {
 public:
  RecordingPlugIn() : PlugInBase("test/unit/Recorder", "records notifications", 1, 0) {}

  void refreshVariable(std::int32_t cookie) override {
    // The entry is written before the hook runs, so a notification whose hook throws still shows
    // in the log.
    log += "R" + std::to_string(cookie) + ";";
    if (onRefresh) onRefresh();
  }
  void applyVariable(std::int32_t cookie) override {
    log += "A" + std::to_string(cookie) + ";";
    if (onApply) onApply();
  }
  // Returns the log and empties it, so each check sees only what happened since the previous
  // take().
  std::string take() { return std::exchange(log, ""); }

  std::string log;
  std::function<void()> onRefresh;
  std::function<void()> onApply;
};

// Throws the bare code, which is how an owner refuses: the variable catches an eVariantErrors and
// returns it as the result of the operation. Exceptions of other types are not turned into a
// result.
[[noreturn]] void refuse(eVariantErrors code = VARIANT_ASSIGNMENT) { throw code; }

// Describes a variable the way bind expects it, with depth 1 for a buffer and 0 for other kinds.
// The entry holds a plain pointer, so the variable must outlive it.
VariableEntry entryOf(VarVariant* v, ScriptTypeCode type = kTypeChar, VariableKind kind = kKindBuffer) {
  VariableEntry e;
  e.type = type;
  e.kind = kind;
  e.pointerDepth = kind == kKindBuffer ? 1 : 0;
  e.variable = v;
  return e;
}

// ---------------------------------------------------------------------------------
// Scalars

class ScalarCallback : public ::testing::Test {
 protected:
  // Reads without a refresh, so looking at the value neither adds to the log nor runs an onRefresh
  // hook that would change it.
  int quietValue() {
    int v = 0;
    EXPECT_EQ(var.quietGetInt(v, 0), OK);
    return v;
  }
  RecordingPlugIn plugin;
  // Cookie 7 gives the "R7;" and "A7;" in the logs. The variable is declared after the plug-in it
  // points to, so it is destroyed first.
  VarValueCallback<int> var{&plugin, 7};
};

TEST_F(ScalarCallback, AssignmentStoresFirstThenAppliesOnce) {
  // Starting from -1 tells a hook that never ran from one that ran. Had the hook run before the
  // store, it would have seen 0 and not 42.
  int seen = -1;
  plugin.onApply = [&] { seen = quietValue(); };
  EXPECT_EQ(var.setInt(42, 0), OK);
  EXPECT_EQ(plugin.take(), "A7;");
  EXPECT_EQ(seen, 42);
  EXPECT_FALSE(var.isBusy());
}

TEST_F(ScalarCallback, ReadRefreshesOnceBeforeTheValueIsTaken) {
  // The stored value becomes 99 only during the refresh, so reading 99 shows that the value is
  // taken afterwards.
  plugin.onRefresh = [&] { var.quietSetInt(99, 0); };
  int out = 0;
  EXPECT_EQ(var.getInt(out, 0), OK);
  EXPECT_EQ(out, 99);
  EXPECT_EQ(plugin.take(), "R7;");
}

TEST_F(ScalarCallback, IncrementRefreshesThenApplies) {
  // Every refresh puts 10 back. The increment gives 11, and the decrement starts from 10 again and
  // gives 9; without its own refresh it would give 10.
  plugin.onRefresh = [&] { var.quietSetInt(10, 0); };
  std::vector<int> applied;
  plugin.onApply = [&] { applied.push_back(quietValue()); };
  EXPECT_EQ(var.increment(0), OK);
  EXPECT_EQ(plugin.take(), "R7;A7;");
  EXPECT_EQ(var.decrement(0), OK);
  EXPECT_EQ(plugin.take(), "R7;A7;");
  EXPECT_EQ(applied, (std::vector<int>{11, 9}));
}

// Which notifications every operation of the scalar gives, and in which order.
TEST_F(ScalarCallback, EveryOperationNotifiesAsItReadsAndWrites) {
  struct Case {
    const char* name;
    std::function<eVariantErrors(VarValueCallback<int>&)> op;
    eVariantErrors rc;
    const char* log;
  };
  char c;
  short s;
  int i;
  std::int64_t i64;
  double d;
  unsigned char uc;
  unsigned short us;
  unsigned int ui;
  std::uint64_t u64;
  bool b;
  std::string text;
  // Reads expect one "R7;", writes one "A7;", and everything that is refused early, quiet or only
  // moves the index expects an empty log. A new operation of the variable needs a row here. The
  // outputs are shared scratch space, and their contents are not checked.
  const std::vector<Case> cases = {
      {"getChar", [&](auto& v) { return v.getChar(c, 0); }, OK, "R7;"},
      {"getShort", [&](auto& v) { return v.getShort(s, 0); }, OK, "R7;"},
      {"getInt", [&](auto& v) { return v.getInt(i, 0); }, OK, "R7;"},
      {"getInt64", [&](auto& v) { return v.getInt64(i64, 0); }, OK, "R7;"},
      {"getDouble", [&](auto& v) { return v.getDouble(d, 0); }, OK, "R7;"},
      {"getUChar", [&](auto& v) { return v.getUChar(uc, 0); }, OK, "R7;"},
      {"getUShort", [&](auto& v) { return v.getUShort(us, 0); }, OK, "R7;"},
      {"getUInt", [&](auto& v) { return v.getUInt(ui, 0); }, OK, "R7;"},
      {"getUInt64", [&](auto& v) { return v.getUInt64(u64, 0); }, OK, "R7;"},
      {"getWord32", [&](auto& v) { return v.getWord32(ui, 0); }, OK, "R7;"},
      {"toString", [&](auto& v) { return v.toString(text, 0); }, OK, "R7;"},
      {"toStringRadix", [&](auto& v) { return v.toStringRadix(text, 0, true); }, OK, "R7;"},
      {"setChar", [](auto& v) { return v.setChar(1, 0); }, OK, "A7;"},
      {"setShort", [](auto& v) { return v.setShort(1, 0); }, OK, "A7;"},
      {"setInt64", [](auto& v) { return v.setInt64(1, 0); }, OK, "A7;"},
      {"setDouble", [](auto& v) { return v.setDouble(1.5, 0); }, OK, "A7;"},
      {"setUChar", [](auto& v) { return v.setUChar(1, 0); }, OK, "A7;"},
      {"setUShort", [](auto& v) { return v.setUShort(1, 0); }, OK, "A7;"},
      {"setUInt", [](auto& v) { return v.setUInt(1, 0); }, OK, "A7;"},
      {"setUInt64", [](auto& v) { return v.setUInt64(1, 0); }, OK, "A7;"},
      {"setWord32", [](auto& v) { return v.setWord32(1, 0); }, OK, "A7;"},
      {"fromString", [](auto& v) { return v.fromString(" 12", 0); }, OK, "A7;"},
      // Refused before the value is touched: nobody is told.
      {"getBool", [&](auto& v) { return v.getBool(b, 0); }, VARIANT_ILLEGAL_GET, ""},
      {"setBool", [](auto& v) { return v.setBool(true, 0); }, VARIANT_ILLEGAL_SET, ""},
      {"fromString bad", [](auto& v) { return v.fromString("abc", 0); }, VARIANT_STRING_CONVERSION, ""},
      // Index operations do not reach the value.
      {"setIndex", [](auto& v) { return v.setIndex(0); }, OK, ""},
      {"nextElement", [](auto& v) { return v.nextElement(); }, OK, ""},
      // The quiet counterparts notify nobody.
      {"quietGetChar", [&](auto& v) { return v.quietGetChar(c, 0); }, OK, ""},
      {"quietSetShort", [](auto& v) { return v.quietSetShort(2, 0); }, OK, ""},
      {"quietGetInt64", [&](auto& v) { return v.quietGetInt64(i64, 0); }, OK, ""},
      {"quietSetWord32", [](auto& v) { return v.quietSetWord32(2, 0); }, OK, ""},
      {"quietGetDouble", [&](auto& v) { return v.quietGetDouble(d, 0); }, OK, ""},
      {"quietSetUChar", [](auto& v) { return v.quietSetUChar(2, 0); }, OK, ""},
      {"quietGetUShort", [&](auto& v) { return v.quietGetUShort(us, 0); }, OK, ""},
      {"quietSetUInt", [](auto& v) { return v.quietSetUInt(2, 0); }, OK, ""},
      {"quietGetUInt64", [&](auto& v) { return v.quietGetUInt64(u64, 0); }, OK, ""},
      {"quietSetBool", [](auto& v) { return v.quietSetBool(true, 0); }, VARIANT_ILLEGAL_SET, ""},
      {"quietToString", [&](auto& v) { return v.quietToString(text, 0); }, OK, ""},
      {"quietFromString", [](auto& v) { return v.quietFromString("3", 0); }, OK, ""},
      {"quietToStringRadix", [&](auto& v) { return v.quietToStringRadix(text, 0); }, OK, ""},
  };
  for (const Case& k : cases) {
    // A new variable for each row keeps a value or a busy flag left by one operation from
    // affecting the next.
    VarValueCallback<int> fresh(&plugin, 7);
    EXPECT_EQ(k.op(fresh), k.rc) << k.name;
    EXPECT_EQ(plugin.take(), k.log) << k.name;
    EXPECT_FALSE(fresh.isBusy()) << k.name;
  }
}

TEST_F(ScalarCallback, QuietOperationsChangeAndShowTheValueWithoutNotifying) {
  // Without the third argument, toStringRadix gives plain decimal text here: "255" and not a
  // hexadecimal form.
  EXPECT_EQ(var.quietSetInt(255, 0), OK);
  std::string text;
  EXPECT_EQ(var.quietToStringRadix(text, 0), OK);
  EXPECT_EQ(text, "255");
  EXPECT_EQ(var.quietFromString("-8", 0), OK);
  EXPECT_EQ(quietValue(), -8);
  EXPECT_EQ(plugin.take(), "");
}

TEST_F(ScalarCallback, OrdinaryAccessInsideANotificationDoesNotCallBackAgain) {
  // The hook uses the ordinary setInt, which would normally log "A7;". Inside the refresh it only
  // stores the 3, and the pending read then returns it.
  plugin.onRefresh = [&] { var.setInt(3, 0); };
  int out = 0;
  EXPECT_EQ(var.getInt(out, 0), OK);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(plugin.take(), "R7;");

  plugin.onRefresh = nullptr;
  int seen = 0;
  plugin.onApply = [&] {
    // A quiet operation inside the notification puts busy back to set, not to clear.
    var.quietSetInt(5, 0);
    var.getInt(seen, 0);
    var.increment(0);
  };
  // The value goes from 4, stored by this call, to 5 by the quiet set and to 6 by the increment,
  // all within one notification. The read in between sees 5. If the quiet set had cleared busy,
  // that read would have added "R7;" to the log.
  EXPECT_EQ(var.setInt(4, 0), OK);
  EXPECT_EQ(plugin.take(), "A7;");
  EXPECT_EQ(seen, 5);
  // What an accepting owner leaves in the variable stays: the 6 is not put back to the 4 that was
  // assigned.
  EXPECT_EQ(quietValue(), 6);
  EXPECT_FALSE(var.isBusy());
}

TEST_F(ScalarCallback, RefusedValueReturnsTheRefusalAndKeepsTheOldValue) {
  // Set quietly, so the old value 5 is in place and the log is still empty.
  var.quietSetInt(5, 0);
  plugin.onApply = [] { refuse(); };
  EXPECT_EQ(var.setInt(7, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(quietValue(), 5);
  EXPECT_EQ(var.increment(0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(quietValue(), 5);
  EXPECT_EQ(var.fromString("9", 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(var.setDouble(1.0, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(quietValue(), 5);
  // In order: setInt gives A7, increment R7 and A7, fromString A7, setDouble A7. Refused writes
  // are logged too, since the owner has to be asked before it can refuse.
  EXPECT_EQ(plugin.take(), "A7;R7;A7;A7;A7;");

  // The plug-in changed the value itself before refusing: the write is undone all the same.
  plugin.onApply = [&] {
    var.quietSetInt(100, 0);
    refuse();
  };
  // Three values are in play: 5 before the call, 7 from the write and 100 from the owner. The
  // result must be 5, so the undo restores a copy taken before the write and does not reverse the
  // write itself.
  EXPECT_EQ(var.setInt(7, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(quietValue(), 5);

  // Busy was cleared on the way out: the next read refreshes again.
  plugin.take();
  int out = 0;
  EXPECT_EQ(var.getInt(out, 0), OK);
  EXPECT_EQ(plugin.take(), "R7;");
}

TEST_F(ScalarCallback, RefusedRefreshLeavesTheOutputAndTheValueAlone) {
  var.quietSetInt(5, 0);
  plugin.onRefresh = [] { refuse(VARIANT_ILLEGAL_GET); };
  // The outputs start with recognizable values, -1 and "keep", so that a write to them by a failed
  // read would show.
  int out = -1;
  EXPECT_EQ(var.getInt(out, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(out, -1);
  std::string text = "keep";
  EXPECT_EQ(var.toString(text, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(var.increment(0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(plugin.take(), "R7;R7;R7;");  // no apply after a failed read
  EXPECT_EQ(quietValue(), 5);
  EXPECT_FALSE(var.isBusy());
}

TEST_F(ScalarCallback, OtherExceptionsPassThroughAndStillUndoTheWrite) {
  var.quietSetInt(5, 0);
  // PLUGIN_FATAL_ERROR is an ePlugInError and not a variant code, so setInt has no result to turn
  // it into and lets it through to the caller. The old value and the busy flag must be restored on
  // this path as well.
  plugin.onApply = [] { throw PLUGIN_FATAL_ERROR; };
  EXPECT_THROW(var.setInt(7, 0), ePlugInError);
  EXPECT_EQ(quietValue(), 5);
  EXPECT_FALSE(var.isBusy());
}

TEST(VarValueCallback, ConvertsAsItsValueTypeAndWorksWithoutAnOwner) {
  RecordingPlugIn plugin;
  VarValueCallback<unsigned char> byte(&plugin, 1);
  // 300 does not fit an unsigned char and keeps its low byte: 300 - 256 = 44, which is 0x2c in the
  // prefixed text below.
  EXPECT_EQ(byte.setInt(300, 0), OK);
  unsigned char b = 0;
  EXPECT_EQ(byte.quietGetUChar(b, 0), OK);
  EXPECT_EQ(b, 44);
  std::string text;
  EXPECT_EQ(byte.toStringRadix(text, 0, true), OK);
  EXPECT_EQ(text, "0x2c");

  VarValueCallback<unsigned int> count(&plugin, 4);
  std::int64_t wide = 0;
  // -1 is stored in an unsigned int as 4294967295, and the wider read returns that number, not -1.
  EXPECT_EQ(count.setInt(-1, 0), OK);
  EXPECT_EQ(count.getInt64(wide, 0), OK);
  EXPECT_EQ(wide, 4294967295);

  VarValueCallback<double> seed(&plugin, 2);
  EXPECT_EQ(seed.setDouble(2.5, 0), OK);
  EXPECT_EQ(seed.increment(0), OK);
  EXPECT_EQ(seed.quietToString(text, 0), OK);
  EXPECT_EQ(text, "3.5");
  // Three variables share one log, and the cookie tells them apart. The increment of the double
  // gives "R2;A2;", while quietGetUChar and quietToString leave no entry.
  EXPECT_EQ(plugin.take(), "A1;R1;A4;R4;A2;R2;A2;");

  // A null owner means there is nobody to notify; the value is stored and read as usual.
  VarValueCallback<int> orphan(nullptr, 0);
  int out = 0;
  EXPECT_EQ(orphan.setInt(9, 0), OK);
  EXPECT_EQ(orphan.getInt(out, 0), OK);
  EXPECT_EQ(out, 9);
}

// ---------------------------------------------------------------------------------
// Views

class ViewCallback : public ::testing::Test {
 protected:
  // Nine and three letters leave room for the terminator in buffers of ten and four. Both are
  // plain VarBuffers, so filling them notifies nobody.
  void SetUp() override {
    first.fromString("ABCDEFGHI", 0);
    second.fromString("xyz", 0);
  }
  // What the view reaches: its count and the address of its element 0.
  void expectViews(VarBuffer<char>& buffer) {
    EXPECT_EQ(view.getCount(), buffer.getCount());
    EXPECT_EQ(view.elementAddressConst(0), buffer.elementAddressConst(0));
    // Counts and bytes can be compared directly because the elements are chars of one byte.
    EXPECT_EQ(view.bytesFromIndex(0), buffer.getCount());
  }
  // The order of the members matters: the entries point to the buffers and the view points to the
  // plug-in, so each is declared after what it refers to.
  RecordingPlugIn plugin;
  VarBuffer<char> first{10};
  VarBuffer<char> second{4};
  VariableEntry firstEntry = entryOf(&first);
  VariableEntry secondEntry = entryOf(&second);
  VarIndirectCallback<char> view{&plugin, 4, kTypeChar};
};

TEST_F(ViewCallback, BindingAtAnElementShowsTheTargetFromItsStartAndAppliesOnce) {
  // The element number 5 does not shift the view. It still starts at 'A' with index 0 and shows
  // the whole text.
  EXPECT_EQ(view.bind(&firstEntry, 5), OK);
  EXPECT_EQ(plugin.take(), "A4;");
  expectViews(first);
  EXPECT_EQ(view.getIndex(), 0u);
  std::string text;
  EXPECT_EQ(view.toString(text, 0), OK);
  EXPECT_EQ(text, "ABCDEFGHI");

  // Binding to nothing empties the view, and it counts as a write, so the owner is told. The
  // single "A4;" below also shows that the toString before it was silent.
  EXPECT_EQ(view.bind(nullptr, 0), OK);
  EXPECT_EQ(view.getCount(), 0u);
  EXPECT_EQ(plugin.take(), "A4;");
}

TEST_F(ViewCallback, ElementAccessNotifiesNobody) {
  view.bind(&firstEntry, 0);
  plugin.take();
  char c = 0;
  std::string text;
  EXPECT_EQ(view.getChar(c, 2), OK);
  EXPECT_EQ(c, 'C');
  // The write goes through to the bound buffer, which is why the 'z' is read back from first and
  // not from the view.
  EXPECT_EQ(view.setChar('z', 2), OK);
  EXPECT_EQ(view.toStringRadix(text, 2, false), OK);
  // As a view has pointer semantics here, assigning text and incrementing are refused, each with
  // its own code, and neither reaches the owner.
  EXPECT_EQ(view.fromString("no", 0), VARIANT_ILLEGAL_SET);
  EXPECT_EQ(view.increment(0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(view.setIndex(3), OK);
  EXPECT_EQ(first.getChar(c, 2), OK);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(plugin.take(), "");
}

TEST_F(ViewCallback, AskingForTheTargetRefreshesAndGivesTheViewsOwnEntry) {
  view.bind(&firstEntry, 0);
  plugin.take();
  // The owner re-points the view (without a notification) while it is asked.
  plugin.onRefresh = [&] { view.VarIndirect<char>::bind(&secondEntry, 0); };
  // The hook above calls the base-class bind by its qualified name, which skips the notifying
  // override. The entry returned must already show the second buffer with its count of 4, so the
  // refresh has to come before the target is taken.
  VariableEntry* out = nullptr;
  EXPECT_EQ(view.getTarget(out, 3), OK);
  EXPECT_EQ(plugin.take(), "R4;");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->variable, nullptr);
  EXPECT_EQ(out->pointerDepth, 1);
  EXPECT_EQ(out->variable->elementAddressConst(0), second.elementAddressConst(0));
  EXPECT_EQ(out->variable->getCount(), 4u);

  plugin.onRefresh = [] { refuse(VARIANT_ILLEGAL_GET); };
  // A valid pointer as the starting value shows that a refused refresh leaves the output as it
  // was, and does not set it to null.
  VariableEntry* untouched = &firstEntry;
  EXPECT_EQ(view.getTarget(untouched, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(untouched, &firstEntry);
}

TEST_F(ViewCallback, RefusedBindingKeepsTheOldBinding) {
  view.bind(&firstEntry, 0);
  // The index is moved off 0 first, so the test can tell a restored binding from a fresh one,
  // which would start at index 0.
  view.setIndex(2);
  plugin.onApply = [] { refuse(); };
  EXPECT_EQ(view.bind(&secondEntry, 0), VARIANT_ASSIGNMENT);
  expectViews(first);
  EXPECT_EQ(view.getIndex(), 2u);
  EXPECT_EQ(view.bind(nullptr, 0), VARIANT_ASSIGNMENT);
  expectViews(first);
  // One entry for the accepted bind and one for each of the two refused ones; setIndex on a view
  // adds none.
  EXPECT_EQ(plugin.take(), "A4;A4;A4;");
}

TEST_F(ViewCallback, ANotificationThatRebindsTheViewIsNotCalledBackAgain) {
  // The hook calls the notifying bind, not the base-class one. It takes effect but stays silent,
  // so there is one "A4;" and no endless recursion, and the binding made by the owner is the one
  // that remains.
  plugin.onApply = [&] { view.bind(&secondEntry, 0); };
  EXPECT_EQ(view.bind(&firstEntry, 0), OK);
  EXPECT_EQ(plugin.take(), "A4;");
  expectViews(second);
}

// ---------------------------------------------------------------------------------
// Pointer arrays

class PointerArrayCallback : public ::testing::Test {
 protected:
  // Each text fills its buffer exactly, terminator included: "run.qx" takes 7 chars, "A" takes 2
  // and "third" takes 6. A longer text does not fit, which a later test relies on.
  void SetUp() override {
    script.fromString("run.qx", 0);
    param.fromString("A", 0);
    third.fromString("third", 0);
  }
  // Reads through the base class, so no refresh is triggered. The result code is dropped, and a
  // slot that cannot be read gives an empty string.
  std::string slotText(std::uint32_t i) {
    std::string text;
    argv.VarIndirectPtrVector<char>::toString(text, i);
    return text;
  }
  RecordingPlugIn plugin;
  VarBuffer<char> script{7};
  VarBuffer<char> param{2};
  VarBuffer<char> third{6};
  VariableEntry scriptEntry = entryOf(&script);
  VariableEntry paramEntry = entryOf(&param);
  VariableEntry thirdEntry = entryOf(&third);
  // Cookie 3, three slots and kind 2. All slots are unset until a test binds them.
  VarIndirectPtrVectorCallback<char> argv{&plugin, 3, 3, 2, kTypeChar};
};

// Reads refresh before they act, writes apply after they acted (also when they fail).
TEST_F(PointerArrayCallback, EveryOperationNotifiesAsItReadsAndWrites) {
  struct Case {
    const char* name;
    std::function<eVariantErrors(VarIndirectPtrVectorCallback<char>&)> op;
    eVariantErrors rc;
    const char* log;
  };
  char c = 0;
  int i = 0;
  double d = 0;
  bool b = false;
  std::string text;
  VariableEntry* e = nullptr;
  // Slots 0 and 1 are bound and slot 2 is not, so index 2 gives VARIANT_INDIRECT_REFERENCE, while
  // index 3 lies outside the array and gives VARIANT_BOUNDARY. Unlike the scalar, the array
  // notifies even when the operation itself is refused, as with getBool and increment.
  // toStringRadix is the one row without a notification. bytesFromIndex(0) is 7, the size of the
  // script buffer behind slot 0.
  const std::vector<Case> cases = {
      {"getChar", [&](auto& v) { return v.getChar(c, 0); }, OK, "R3;"},
      {"getInt", [&](auto& v) { return v.getInt(i, 0); }, OK, "R3;"},
      {"getDouble", [&](auto& v) { return v.getDouble(d, 0); }, OK, "R3;"},
      {"getBool", [&](auto& v) { return v.getBool(b, 0); }, VARIANT_ILLEGAL_GET, "R3;"},
      {"getChar unset", [&](auto& v) { return v.getChar(c, 2); }, VARIANT_INDIRECT_REFERENCE, "R3;"},
      {"toString", [&](auto& v) { return v.toString(text, 0); }, OK, "R3;"},
      {"getTarget", [&](auto& v) { return v.getTarget(e, 1); }, OK, "R3;"},
      {"getCount", [](auto& v) { return v.getCount() == 3 ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"getKind", [](auto& v) { return v.getKind() == 2 ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"getIndex", [](auto& v) { return v.getIndex() == 0 ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"getElementSize", [](auto& v) { return v.getElementSize() == 4 ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"bytesFromIndex", [](auto& v) { return v.bytesFromIndex(0) == 7 ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"elementAddress", [](auto& v) { return v.elementAddress(0) ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"elementAddressConst", [](auto& v) { return v.elementAddressConst(0) ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"indexOfAddress", [](auto& v) { return v.indexOfAddress(nullptr) == 0 ? OK : VARIANT_BOUNDARY; }, OK, "R3;"},
      {"decimalText", [&](auto& v) { return v.decimalText(text, 0); }, OK, "R3;"},
      {"toStringRadix", [&](auto& v) { return v.toStringRadix(text, 0, false); }, OK, ""},
      {"setChar", [](auto& v) { return v.setChar('R', 0); }, OK, "A3;"},
      {"setUInt64", [](auto& v) { return v.setUInt64(66, 1); }, OK, "A3;"},
      {"setChar unset", [](auto& v) { return v.setChar('x', 2); }, VARIANT_INDIRECT_REFERENCE, "A3;"},
      {"setInt out of range", [](auto& v) { return v.setInt(1, 3); }, VARIANT_BOUNDARY, "A3;"},
      {"fromString", [](auto& v) { return v.fromString("go", 0); }, OK, "A3;"},
      {"increment", [](auto& v) { return v.increment(0); }, VARIANT_ILLEGAL_GET, "A3;"},
      {"decrement", [](auto& v) { return v.decrement(0); }, VARIANT_ILLEGAL_GET, "A3;"},
      {"previousElement", [](auto& v) { return v.previousElement(); }, VARIANT_BOUNDARY, "A3;"},
      // These ask getCount first, which refreshes.
      {"nextElement", [](auto& v) { return v.nextElement(); }, OK, "R3;A3;"},
      {"setIndex", [](auto& v) { return v.setIndex(2); }, OK, "R3;A3;"},
      {"bind", [&](auto& v) { return v.bind(&thirdEntry, 2); }, OK, "A3;"},
      {"bind out of range", [&](auto& v) { return v.bind(&thirdEntry, 3); }, VARIANT_BOUNDARY, "A3;"},
  };
  for (const Case& k : cases) {
    VarIndirectPtrVectorCallback<char> fresh(&plugin, 3, 3, 2, kTypeChar);
    // The base-class binds set up the slots without a log entry. The array is new for each row but
    // the buffers are shared, so text written by one row is still there for the next; the
    // expectations therefore do not depend on it.
    ASSERT_EQ(fresh.VarIndirectPtrVector<char>::bind(&scriptEntry, 0), OK);
    ASSERT_EQ(fresh.VarIndirectPtrVector<char>::bind(&paramEntry, 1), OK);
    EXPECT_EQ(k.op(fresh), k.rc) << k.name;
    EXPECT_EQ(plugin.take(), k.log) << k.name;
  }
}

TEST_F(PointerArrayCallback, ReadingAnElementRefreshesTheArgumentsFirst) {
  // The owner learns of a new argument list only when the script reads it.
  plugin.onRefresh = [&] {
    argv.resetSlots(4);
    argv.bind(&scriptEntry, 0);
    argv.bind(&thirdEntry, 2);
  };
  // The array starts with three unset slots. Only the refresh inside getChar gives it four and
  // binds slots 0 and 2, so the 't' of "third" can be read only if the refresh comes before the
  // slot is looked up.
  char c = 0;
  EXPECT_EQ(argv.getChar(c, 2), OK);
  EXPECT_EQ(c, 't');
  EXPECT_EQ(plugin.take(), "R3;");  // the owner's own binds call nobody back
  EXPECT_EQ(argv.getCount(), 4u);
  std::string text;
  EXPECT_EQ(argv.toString(text, 2), OK);
  EXPECT_EQ(text, "third");
  // Slot 1 was left unset by the hook. The text is emptied in this case, and does not keep the
  // "third" of the read before.
  EXPECT_EQ(argv.toString(text, 1), VARIANT_INDIRECT_REFERENCE);
  EXPECT_EQ(text, "");
}

// The number is the character code of the element, 65 for 'A', not its text. The two failures
// treat the output differently: an index out of range leaves it alone, and an unset slot empties
// it.
TEST_F(PointerArrayCallback, DecimalTextOfAnElement) {
  argv.bind(&paramEntry, 0);
  std::string text;
  EXPECT_EQ(argv.decimalText(text, 0), OK);
  EXPECT_EQ(text, "65");
  text = "keep";
  EXPECT_EQ(argv.decimalText(text, 3), VARIANT_BOUNDARY);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(argv.decimalText(text, 1), VARIANT_INDIRECT_REFERENCE);
  EXPECT_EQ(text, "");
}

TEST_F(PointerArrayCallback, RefusedWritesKeepWhatWasThere) {
  argv.bind(&scriptEntry, 0);
  argv.bind(&paramEntry, 1);
  plugin.take();
  plugin.onApply = [] { refuse(); };

  // The write has already reached the buffer when the owner refuses, so the undo has to restore
  // the contents of the buffer behind the slot, not just the slot.
  EXPECT_EQ(argv.setChar('X', 0), VARIANT_ASSIGNMENT);
  // Six letters do not fit the 2-char buffer. The owner is still notified and refuses, but its
  // code does not replace VARIANT_BOUNDARY.
  EXPECT_EQ(argv.fromString("longer", 1), VARIANT_BOUNDARY);  // the write's own failure stands
  EXPECT_EQ(argv.fromString("qq", 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(slotText(0), "run.qx");
  EXPECT_EQ(slotText(1), "A");

  EXPECT_EQ(argv.bind(&thirdEntry, 0), VARIANT_ASSIGNMENT);
  VariableEntry* e = nullptr;
  // The base-class getTarget skips the refresh and returns the very entry that was bound, so
  // comparing addresses shows that the slot was restored.
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::getTarget(e, 0), OK);
  EXPECT_EQ(e, &scriptEntry);

  EXPECT_EQ(argv.setIndex(2), VARIANT_ASSIGNMENT);
  EXPECT_EQ(argv.nextElement(), VARIANT_ASSIGNMENT);
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::getIndex(), 0u);
  EXPECT_EQ(argv.setChar('x', 2), VARIANT_INDIRECT_REFERENCE);
  // The first four entries are setChar, the two fromString calls and bind. setIndex and
  // nextElement give "R3;A3;" each, because they ask for the count first, and the last "A3;"
  // belongs to the write to the unset slot.
  EXPECT_EQ(plugin.take(), "A3;A3;A3;A3;R3;A3;R3;A3;A3;");
}

TEST_F(PointerArrayCallback, RefusedRefresh) {
  argv.bind(&scriptEntry, 0);
  plugin.onRefresh = [] { refuse(VARIANT_ILLEGAL_GET); };
  char c = '?';
  EXPECT_EQ(argv.getChar(c, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(c, '?');
  // Preset to another entry, so a change of the output by the refused call would show.
  VariableEntry* e = &paramEntry;
  EXPECT_EQ(argv.getTarget(e, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(e, &paramEntry);
  std::string text = "keep";
  EXPECT_EQ(argv.decimalText(text, 0), VARIANT_ILLEGAL_GET);
  EXPECT_EQ(text, "keep");
  // Operations without a result code answer from the state as it stands.
  EXPECT_EQ(argv.getCount(), 3u);
  EXPECT_EQ(argv.elementAddressConst(0), script.elementAddressConst(0));
}

TEST_F(PointerArrayCallback, NotificationsThatUseTheArrayDoNotRecurse) {
  plugin.onRefresh = [&] {
    argv.getCount();
    argv.bind(&paramEntry, 0);
  };
  plugin.onApply = [&] {
    char c;
    argv.getChar(c, 0);
    argv.setIndex(1);
  };
  char c = 0;
  // The refresh binds slot 0, so the read finds 'A'. The hook's own getCount and bind add no
  // entries.
  EXPECT_EQ(argv.getChar(c, 0), OK);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(argv.setIndex(2), OK);
  // One R3 comes from getChar; the second R3 and the A3 come from setIndex, which asks for the
  // count and then applies. The owner moves the index from 2 to 1 inside that apply, and its
  // choice stays.
  EXPECT_EQ(plugin.take(), "R3;R3;A3;");
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::getIndex(), 1u);  // set by the owner inside apply
}

TEST(VarIndirectPtrVectorCallback, ResetSlotsRebuildsInPlace) {
  RecordingPlugIn plugin;
  VarIndirectPtrVectorCallback<char> argv(&plugin, 3, 2, 2, kTypeChar);
  VarBuffer<char> text(3);
  VariableEntry entry = entryOf(&text);
  argv.bind(&entry, 1);
  argv.setIndex(1);
  plugin.take();
  // Rebuilding drops the old state: slot 1 was bound and the index was 1, and afterwards all five
  // slots are unset and the index is 0. The owner is not told.
  argv.resetSlots(5);
  EXPECT_EQ(plugin.take(), "");
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::getCount(), 5u);
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::getIndex(), 0u);
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::bytesFromIndex(1), 0u);  // every slot unset
  // With the element size of 4, 0x40000000 slots would need 2^32 bytes, one more than a 32-bit
  // size can hold. The call throws before it gives up the existing slots, so the count stays at 5.
  EXPECT_THROW(argv.resetSlots(0x40000000u), VariantFailure);
  EXPECT_EQ(argv.VarIndirectPtrVector<char>::getCount(), 5u);
}

}  // namespace
