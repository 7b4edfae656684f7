/*
 * Checks how script declarations become stored variables and structure layouts, first on a bare
 * SymbolManager and then through ByteCodeManager. A ParamDeclaration goes in, the table chooses a
 * variable class for it, and later lookups by name hand back the same VariableEntry pointer. In
 * the second half a fixture adds a fake plug-in lookup as the last stop of the search, and the
 * current function decides which table a declaration lands in. Steps inside a test therefore
 * depend on their order, while each test starts with new tables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ByteCodeManager.h"
#include "engine/SymbolManager.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

namespace {

using Dims = std::vector<std::uint32_t>;

// Copies its arguments into the fields without deriving one from another. An array therefore needs
// its depth and kind spelled out: uint8 buf[16] is depth 1, dimensions {16} and kKindPointer, and
// the table turns that into a buffer. The type name is not a parameter, so tests that need one set
// it afterwards.
ParamDeclaration decl(const std::string& name, ScriptTypeCode type, std::int32_t depth = 0, Dims dims = {},
                      VariableKind kind = kKindScalar) {
  ParamDeclaration d;
  d.name = name;
  d.type = type;
  d.pointerDepth = depth;
  d.dimensions = std::move(dims);
  d.kind = kind;
  return d;
}

// The enumerators index the name array in clsName, so both lists must keep the same order and
// length.
enum class Cls { None, Value, Buffer, View, Ptr, PtrVector, Struct, StructView };

// Gives failed comparisons a readable word instead of an enumerator's number.
const char* clsName(Cls c) {
  static const char* names[] = {"none", "value", "buffer", "view", "ptr", "ptrvector", "struct", "structview"};
  return names[static_cast<int>(c)];
}

// The first cast that succeeds decides, so a class that could match two tests is reported under
// the earlier one; a more derived class has to stay above its base. The two pointer-to-pointer
// casts name int as the element type, which is why the rows that expect them declare int32.
Cls classOf(VarVariant* v) {
  if (v == nullptr) return Cls::None;
  if (dynamic_cast<VarIndirectStruct*>(v)) return Cls::StructView;
  if (dynamic_cast<VarStruct*>(v)) return Cls::Struct;
  if (dynamic_cast<VarValueBase*>(v)) return Cls::Value;
  if (dynamic_cast<VarBufferBase*>(v)) return Cls::Buffer;
  if (dynamic_cast<VarIndirectPtrVector<int>*>(v)) return Cls::PtrVector;
  if (dynamic_cast<VarIndirectPtr<int>*>(v)) return Cls::Ptr;
  if (dynamic_cast<VarIndirectBase*>(v)) return Cls::View;
  return Cls::None;
}

// ---- the table itself -------------------------------------------------------------

TEST(SymbolManager, DeclarationGivesVariableClassAndKind) {
  struct Row {
    const char* source;  // the declaration as a script writes it
    ParamDeclaration d;
    Cls cls;
    VariableKind kind;
    std::uint32_t count;
  };
  // The count follows the storage: m[2][3] gives 2 * 3 = 6 elements and v[4] gives 4 pointers,
  // while a plain pointer has 0 because the declaration gives it nothing to point at. For a
  // structure the dimension already carries the size, so {11} gives 11.
  const Row rows[] = {
      {"int32 x", decl("x", kTypeInt32), Cls::Value, kKindScalar, 1},
      // A scalar keeps the kind its declaration carries (compiler literals use 7).
      {"literal", decl("lit", kTypeInt32, 0, {}, kKindVariadic), Cls::Value, kKindVariadic, 1},
      {"uint8 buf[16]", decl("buf", kTypeUInt8, 1, {16}, kKindPointer), Cls::Buffer, kKindBuffer, 16},
      {"int8 m[2][3]", decl("m", kTypeInt8, 1, {2, 3}, kKindPointer), Cls::Buffer, kKindBuffer, 6},
      {"int32 *p", decl("p", kTypeInt32, 1, {}, kKindPointer), Cls::View, kKindPointer, 0},
      {"bool *b", decl("b", kTypeBool, 1, {}, kKindPointer), Cls::View, kKindPointer, 0},
      {"int32 **pp", decl("pp", kTypeInt32, 2, {}, kKindPointerPointer), Cls::Ptr, kKindPointerPointer, 1},
      {"int32 *v[4]", decl("v", kTypeInt32, 2, {4}, kKindPointerPointer), Cls::PtrVector, kKindPointerArray, 4},
      {"S s", decl("s", kTypeStruct, 0, {11}), Cls::Struct, kKindStruct, 11},
      {"S *sp", decl("sp", kTypeStruct, 1, {11}, kKindPointer), Cls::StructView, kKindStruct, 0},
      // A zero dimension counts as none.
      {"int32 *z[0]", decl("z", kTypeInt32, 1, {0}, kKindPointer), Cls::View, kKindPointer, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    // A new table for each row keeps one declaration from affecting the next.
    SymbolManager table;
    VariableEntry* entry = nullptr;
    ASSERT_EQ(table.addVariable(row.d, entry), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(clsName(classOf(entry->variable)), std::string(clsName(row.cls)));
    // The recorded kind can differ from the declared one: buf[16] is declared kKindPointer and
    // recorded as kKindBuffer. Depth, type and dimensions below are kept as declared.
    EXPECT_EQ(entry->kind, row.kind);
    EXPECT_EQ(entry->pointerDepth, row.d.pointerDepth);
    EXPECT_EQ(entry->type, row.d.type);
    EXPECT_EQ(entry->dimensions, row.d.dimensions);
    EXPECT_EQ(entry->name, row.d.name);
    EXPECT_EQ(entry->id, 0u);
    EXPECT_EQ(entry->ownsVariable, 1);
    if (entry->variable != nullptr) {
      EXPECT_EQ(entry->variable->getCount(), row.count);
    }
  }
}

TEST(SymbolManager, VoidAndStoragelessDeclarations) {
  SymbolManager table;
  VariableEntry* entry = nullptr;
  // A void scalar is refused and nothing is recorded.
  EXPECT_EQ(table.addVariable(decl("v", kTypeVoid), entry), SymbolManager::kVoidScalar);
  // The null output matters as much as the result code: no entry exists for the caller to use.
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(table.size(), 0u);
  // A void pointer has no value class: the entry is recorded without a variable.
  EXPECT_EQ(table.addVariable(decl("vp", kTypeVoid, 1, {}, kKindPointer), entry), 0);
  ASSERT_NE(entry, nullptr);
  // Adding succeeded, yet there is no variable object, so code that walks the entries has to test
  // this pointer before using it.
  EXPECT_EQ(entry->variable, nullptr);
  EXPECT_EQ(entry->kind, kKindPointer);
  // Storage that cannot exist (beyond 32 bits) is refused and leaves no entry.
  EXPECT_EQ(table.addVariable(decl("huge", kTypeUInt8, 1, {65536, 65537}, kKindPointer), entry),
            SymbolManager::kNoStorage);
  // 65536 * 65537 is 4295032832, which cut to 32 bits would look like a harmless 65536; the
  // refusal shows that the product does not wrap unnoticed. The pointer still named the "vp" entry
  // before the call, so null here also shows that a failed add clears it.
  EXPECT_EQ(entry, nullptr);
  VariableEntry* found = nullptr;
  EXPECT_EQ(table.find("huge", found, false), SymbolManager::kNotFound);
  // The one remaining entry is "vp".
  EXPECT_EQ(table.size(), 1u);
}

TEST(SymbolManager, NamesAreKeyedLowerCaseAndKeepTheirSpelling) {
  SymbolManager table;
  VariableEntry* count = nullptr;
  ASSERT_EQ(table.addVariable(decl("Count", kTypeInt32), count), 0);
  // Looks into the map directly, because find folds case and could not show how the key is stored.
  ASSERT_EQ(table.entries().count("count"), 1u);
  EXPECT_EQ(count->name, "Count");

  VariableEntry* found = nullptr;
  EXPECT_EQ(table.find("count", found, false), 0);
  EXPECT_EQ(found, count);
  EXPECT_EQ(table.find("COUNT", found, false), 0);
  EXPECT_EQ(table.find("count", found, true), SymbolManager::kNotFound);
  // The previous call had set this pointer, so an exact-case miss clears it instead of leaving the
  // old entry behind.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(table.find("Count", found, true), 0);
  EXPECT_EQ(found, count);

  // A differently-cased duplicate is not inserted and cannot be found exactly: 4,
  // and the first variable stays as it was.
  ASSERT_EQ(count->variable->setInt(41, 0), VARIANT_NO_ERROR);
  VariableEntry* second = nullptr;
  // Both spellings share the key "count", so the insertion is blocked, and the exact search for
  // "count" then rejects the stored name "Count".
  EXPECT_EQ(table.addVariable(decl("count", kTypeDouble), second), SymbolManager::kNotFound);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(table.size(), 1u);
  // The stored 41 and the int32 type together show that the refused double declaration neither
  // rebuilt nor retyped the variable.
  int value = 0;
  EXPECT_EQ(count->variable->getInt(value, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(value, 41);
  EXPECT_EQ(count->type, kTypeInt32);

  // The same spelling again answers the existing entry.
  EXPECT_EQ(table.addVariable(decl("Count", kTypeDouble), second), 0);
  // Success does not mean the requested type was used: the caller asked for a double and got the
  // existing int32 entry. Code that cares has to compare the entry's type itself.
  EXPECT_EQ(second, count);
  EXPECT_EQ(count->type, kTypeInt32);
}

TEST(SymbolManager, RemoveTakesTheExactKeyAndClearAllEmpties) {
  SymbolManager table;
  VariableEntry* entry = nullptr;
  ASSERT_EQ(table.addVariable(decl("Count", kTypeInt32), entry), 0);
  ASSERT_EQ(table.addVariable(decl("buf", kTypeUInt8, 1, {8}, kKindPointer), entry), 0);
  // Unlike find, remove does not fold case, so a caller holding a script's spelling has to turn it
  // into the key first.
  EXPECT_EQ(table.remove("Count"), SymbolManager::kNotFound);  // the key is "count"
  EXPECT_EQ(table.remove("count"), 0);
  EXPECT_EQ(table.remove("count"), SymbolManager::kNotFound);
  EXPECT_EQ(table.size(), 1u);
  table.clearAll();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find("buf", entry, false), SymbolManager::kNotFound);
  // The table is usable again after clearAll.
  EXPECT_EQ(table.addVariable(decl("buf", kTypeUInt8, 1, {8}, kKindPointer), entry), 0);
}

TEST(ParamDeclaration, CopyDropsTheBoundEntryMoveKeepsIt) {
  // A local object can serve as the target because the declaration only points at it and does not
  // own it.
  VariableEntry target;
  ParamDeclaration d = decl("p", kTypeInt32, 1, {3}, kKindPointer);
  d.typeName = "int32";
  d.runtimeFlag = 1;
  d.boundEntry = &target;

  const ParamDeclaration copy(d);
  EXPECT_EQ(copy.boundEntry, nullptr);
  EXPECT_EQ(copy.name, "p");
  EXPECT_EQ(copy.dimensions, Dims({3}));
  EXPECT_EQ(copy.typeName, "int32");
  EXPECT_EQ(copy.runtimeFlag, 1);
  ParamDeclaration assigned;
  // Set beforehand so the check below proves that assignment clears the pointer, not merely that
  // it skips copying it.
  assigned.boundEntry = &target;
  assigned = d;
  EXPECT_EQ(assigned.boundEntry, nullptr);
  EXPECT_EQ(assigned.pointerDepth, 1);

  std::vector<ParamDeclaration> list;
  list.push_back(std::move(d));
  // A vector moves its elements during growth only if their move constructor is noexcept;
  // otherwise it copies those that can be copied. A copy would drop the bound entry, so this loop
  // also guards the noexcept on the move constructor.
  for (int i = 0; i < 40; ++i) list.emplace_back();  // reallocations move the elements
  EXPECT_EQ(list.front().boundEntry, &target);

  EXPECT_EQ(ParamDeclaration().typeName, "void");
}

// ---- the code manager's symbol operations ------------------------------------------

class FakeVariables : public PlugInLookup {
 public:
  // Follows the table's own rule: search by lower-case key, then compare the spelling if the case
  // must match. The call is recorded before a forced failure is returned, so tests can see that
  // the chain got this far. On a miss the entry is left untouched, which means the null that
  // callers of ByteCodeManager see has to come from the manager.
  int findVariable(const std::string& name, VariableEntry*& entry, bool exactCase) override {
    lastExact = exactCase;
    asked = true;
    if (failWith != 0) return failWith;
    const auto it = variables.find(SymbolManager::keyOf(name));
    if (it == variables.end() || (exactCase && it->second.name != name)) return 8;
    entry = &it->second;
    return 0;
  }
  int checkHandlerPrototype(const std::string&, const FunctionRecord&, bool) override { return 0; }
  int use(const std::string&) override { return 0; }

  std::map<std::string, VariableEntry> variables;
  // Any value but 0 is returned for each lookup in place of a search.
  int failWith = 0;
  // Holds the flag of the latest lookup, so it means something only once asked is true.
  bool lastExact = false;
  // Nothing in this class resets it; a test that checks several lookups has to clear it before
  // each one.
  bool asked = false;
};

class CodeManagerSymbols : public ::testing::Test {
 protected:
  // The map key has to be lower case because the fake searches by keyOf, while the entry's name
  // keeps the spelling that exact lookups compare with.
  CodeManagerSymbols() {
    VariableEntry pv;
    pv.name = "DevCount";
    pv.id = 3;
    pv.type = kTypeUInt32;
    plugIns.variables.emplace("devcount", pv);
    bcm.setPlugInLookup(&plugIns);
  }

  // A function record with its own table, made current.
  FunctionRecord& enterFunction(const std::string& name) {
    auto f = std::make_shared<FunctionRecord>();
    f->head.name = name;
    f->symbols = std::make_unique<SymbolManager>();
    f->code = std::make_unique<CodeGenerator>();
    // The shared pointer in this list keeps the record alive after the local one is gone. The raw
    // pointer passed to setCurrentFunction and the returned reference both rely on that.
    bcm.permanentFunctions().push_back(f);
    bcm.setCurrentFunction(f.get());
    return *f;
  }

  std::vector<ParamDeclaration> members(std::vector<ParamDeclaration> list) { return list; }

  // Declared before the manager, which is given its address: members are destroyed in reverse
  // order, so the lookup outlives the manager.
  FakeVariables plugIns;
  ByteCodeManager bcm;
};

// Walks one name search through its three stops and checks at each whether the plug-ins were
// asked. The declarations build up in order: "x" and "g" at the top level, then a second "x"
// inside the function that hides the first.
TEST_F(CodeManagerSymbols, LookupChainFunctionThenTopLevelThenPlugIns) {
  VariableEntry* topX = nullptr;
  ASSERT_EQ(bcm.declareVariable(decl("x", kTypeInt32), true, &topX), 0);
  ASSERT_EQ(bcm.declareVariable(decl("g", kTypeInt32), true), 0);

  VariableEntry* e = nullptr;
  bool outside = false;
  // At the top level the function step is skipped; a top-level hit counts as outside.
  EXPECT_EQ(bcm.findVariable("x", e, outside, true), 0);
  EXPECT_EQ(e, topX);
  EXPECT_TRUE(outside);
  EXPECT_EQ(bcm.findLocalVariable("x", e, true), CM_NOT_FOUND);

  enterFunction("f");
  VariableEntry* localX = nullptr;
  ASSERT_EQ(bcm.declareVariable(decl("x", kTypeDouble), true, &localX), 0);
  // The inner declaration has to create its own entry; getting the top-level one back would mean
  // the function table was bypassed.
  ASSERT_NE(localX, topX);

  struct Row {
    const char* name;
    bool caseCheck;
    int result;
    bool outside;
    const char* foundName;
    bool askedPlugIns;
  };
  // Case checking can change where the search ends. "G" with the check on passes over the
  // top-level "g", goes on to the plug-ins and fails; with it off, the top-level "g" answers and
  // the plug-ins are not asked. The outside column is compared only for rows that succeed.
  const Row rows[] = {
      {"x", true, 0, false, "x", false},
      {"g", true, 0, true, "g", false},
      {"DevCount", true, 0, true, "DevCount", true},
      {"devcount", false, 0, true, "DevCount", true},
      {"devcount", true, CM_NOT_FOUND, false, nullptr, true},
      {"G", true, CM_NOT_FOUND, false, nullptr, true},
      {"G", false, 0, true, "g", false},
      {"nothing", false, CM_NOT_FOUND, false, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this reset, one row that reached the plug-ins would make the later rows appear to
    // have done so too.
    plugIns.asked = false;
    EXPECT_EQ(bcm.findVariable(row.name, e, outside, row.caseCheck), row.result);
    EXPECT_EQ(plugIns.asked, row.askedPlugIns);
    if (row.askedPlugIns) {
      EXPECT_EQ(plugIns.lastExact, row.caseCheck);
    }
    if (row.result == 0) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->name, row.foundName);
      EXPECT_EQ(outside, row.outside);
    } else {
      // The pointer is carried over from row to row, so null shows that a miss clears an earlier
      // hit.
      EXPECT_EQ(e, nullptr);
    }
  }
  EXPECT_EQ(bcm.findVariable("x", e, outside, true), 0);
  // Both variables are named "x", so only the address tells which one was found.
  EXPECT_EQ(e, localX);
  EXPECT_EQ(bcm.findLocalVariable("x", e, true), 0);
  EXPECT_EQ(e, localX);
  EXPECT_EQ(bcm.findLocalVariable("g", e, true), CM_NOT_FOUND);

  // A plug-in failure other than not-found is passed on, mapped.
  plugIns.failWith = 20;
  EXPECT_EQ(bcm.findVariable("nothing", e, outside, true), CM_UNEXPECTED);
  plugIns.failWith = 9;
  // A 9 from the plug-ins ends as not found, just like the fake's usual 8, whereas the 20 above is
  // reported as unexpected.
  EXPECT_EQ(bcm.findVariable("nothing", e, outside, true), CM_NOT_FOUND);

  // Without plug-ins the chain ends at the top level.
  bcm.setPlugInLookup(nullptr);
  EXPECT_EQ(bcm.findVariable("DevCount", e, outside, true), CM_NOT_FOUND);
}

TEST_F(CodeManagerSymbols, DeclarationResultsAndDeclarationCopies) {
  // A refused void scalar and the case clash two lines below give the same code, so the manager's
  // caller cannot tell them apart by the result.
  EXPECT_EQ(bcm.declareVariable(decl("v", kTypeVoid), true), CM_NOT_FOUND);
  EXPECT_EQ(bcm.declareVariable(decl("Count", kTypeInt32), true), 0);
  EXPECT_EQ(bcm.declareVariable(decl("count", kTypeInt32), true), CM_NOT_FOUND);
  // 65536 * 65536 is 2^32 elements, which would wrap to 0 in 32 bits; it has to surface as a
  // storage failure, not as an empty array.
  EXPECT_EQ(bcm.declareVariable(decl("big", kTypeDouble, 1, {65536, 65536}, kKindPointer), true),
            CM_OUT_OF_MEMORY);

  ParamDeclaration arr = decl("arr", kTypeUInt16, 1, {2, 5}, kKindPointer);
  arr.typeName = "uint16";
  ASSERT_EQ(bcm.declareVariable(arr, true), 0);
  ParamDeclaration out;
  ASSERT_EQ(bcm.findVariableDeclaration("arr", out, true), 0);
  EXPECT_EQ(out.name, "arr");
  EXPECT_EQ(out.type, kTypeUInt16);
  // The copy describes the stored entry, not the declaration as it was passed in: the kind went in
  // as kKindPointer and comes back as kKindBuffer.
  EXPECT_EQ(out.kind, kKindBuffer);
  EXPECT_EQ(out.pointerDepth, 1);
  EXPECT_EQ(out.dimensions, Dims({2, 5}));
  EXPECT_EQ(out.typeName, "uint16");
  EXPECT_EQ(bcm.findVariableDeclaration("none", out, true), CM_NOT_FOUND);
}

TEST_F(CodeManagerSymbols, InitialisedDeclarationHoldsTheText) {
  VariableEntry* entry = nullptr;
  // Six elements hold the five letters of "hello" and the terminator, the smallest size that
  // succeeds.
  ASSERT_EQ(bcm.declareInitialised(decl("0", kTypeInt8, 1, {6}, kKindPointer), "hello", &entry), 0);
  ASSERT_NE(entry, nullptr);
  std::string text;
  ASSERT_EQ(entry->variable->toString(text, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(text, "hello");
  // A text without room for its terminator is a failure, not a silent success.
  EXPECT_EQ(bcm.declareInitialised(decl("1", kTypeInt8, 1, {5}, kKindPointer), "hello", &entry), CM_UNEXPECTED);
  // Literals go to the current function's table.
  enterFunction("f");
  ASSERT_EQ(bcm.declareInitialised(decl("2", kTypeInt8, 1, {3}, kKindPointer), "ab", &entry), 0);
  EXPECT_EQ(bcm.findLocalVariable("2", entry, true), 0);
  // Together with the line above this shows that the literal went into the function's table only,
  // although declareInitialised takes no argument that says where.
  EXPECT_EQ(bcm.topLevel().symbols->find("2", entry, true), SymbolManager::kNotFound);
}

TEST_F(CodeManagerSymbols, StructureLayout) {
  struct Member {
    const char* name;
    ScriptTypeCode type;
    Dims dims;
    std::uint32_t offset;
  };
  struct Row {
    const char* name;
    std::vector<Member> members;
    std::uint32_t size;
  };
  // Members are packed in declaration order with no padding. In A the uint32 sits at offset 1, the
  // next member at 1 + 4 = 5, and 5 + 6 gives size 11. In C the two uint32 take 8 bytes, "b"
  // follows at 8, "q" at 9, and 9 + 3 * 2 gives 15.
  const Row rows[] = {
      {"A", {{"a", kTypeUInt8, {}, 0}, {"b", kTypeUInt32, {}, 1}, {"c", kTypeUInt8, {6}, 5}}, 11},
      {"B", {{"x", kTypeUInt16, {}, 0}, {"d", kTypeDouble, {}, 2}, {"f", kTypeBool, {}, 10}}, 11},
      // Array members take element count times element size, so they never overlap
      // the members after them.
      {"C", {{"w", kTypeUInt32, {2}, 0}, {"b", kTypeUInt8, {}, 8}, {"q", kTypeInt16, {3}, 9}}, 15},
      {"D", {{"h", kTypeWord32, {}, 0}, {"s", kTypeSizeT, {}, 4}, {"c", kTypeChar, {2}, 8}}, 10},
      // A zero dimension counts as one element.
      {"E", {{"z", kTypeUInt32, {0}, 0}, {"y", kTypeUInt8, {}, 4}}, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ParamDeclaration> list;
    for (const Member& m : row.members)
      list.push_back(decl(m.name, m.type, m.dims.empty() ? 0 : 1, m.dims, m.dims.empty() ? 0 : kKindPointer));
    // All rows define into the same manager, so their names have to differ: a repeated name would
    // find the earlier definition.
    ASSERT_EQ(bcm.defineStruct(row.name, list), 0);
    std::uint32_t size = 0;
    ASSERT_EQ(bcm.structSize(row.name, size, true), 0);
    EXPECT_EQ(size, row.size);
    const StructType* record = nullptr;
    bool found = false;
    ASSERT_EQ(bcm.findStruct(row.name, record, found, true), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(record->head.type, kTypeStruct);
    // The total size is kept as the only dimension of the record's head, the same form a structure
    // variable's declaration uses.
    EXPECT_EQ(record->head.dimensions, Dims({row.size}));
    EXPECT_EQ(record->members.size(), row.members.size());
    for (const Member& m : row.members) {
      ParamDeclaration member;
      // Starts at a value no row expects, so an offset that was never written cannot pass for a
      // real one.
      std::uint32_t offset = 99;
      ASSERT_EQ(bcm.findMember(row.name, "var", m.name, member, offset), 0) << m.name;
      EXPECT_EQ(offset, m.offset) << m.name;
      EXPECT_EQ(member.type, m.type);
      // Dimensions are kept as declared: the {0} in E stays {0} even though the layout counts it
      // as one element.
      EXPECT_EQ(member.dimensions, m.dims);
    }
  }
  ParamDeclaration member;
  std::uint32_t offset = 0;
  EXPECT_EQ(bcm.findMember("A", "v", "B", member, offset), CM_NOT_FOUND);  // members compare exactly
  EXPECT_EQ(bcm.findMember("Nope", "v", "a", member, offset), CM_STRUCT_NOT_FOUND);
  std::uint32_t size = 0;
  EXPECT_EQ(bcm.structSize("Nope", size, true), CM_STRUCT_NOT_FOUND);
}

TEST_F(CodeManagerSymbols, StructureDefinitionRefusals) {
  // A structure that is already defined, to show that a structure member is refused even while
  // such a type exists.
  ASSERT_EQ(bcm.defineStruct("Inner", {decl("a", kTypeUInt8)}), 0);
  struct Row {
    const char* label;
    std::vector<ParamDeclaration> members;
  };
  // The last row is exactly one step too large: 0x20000000 doubles of 8 bytes are 2^32 bytes,
  // which would wrap to 0.
  const Row rows[] = {
      {"structure member", {decl("a", kTypeUInt8), decl("in", kTypeStruct, 0, {1})}},
      {"void member", {decl("v", kTypeVoid)}},
      {"unresolved type id", {decl("t", kFirstPlugInType)}},
      {"no members", {}},
      {"beyond 32 bits", {decl("big", kTypeDouble, 1, {0x20000000u}, kKindPointer)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Taken anew for each row so that a refused definition is shown to leave no partial record
    // behind.
    const std::size_t before = bcm.structTypes().size();
    EXPECT_EQ(bcm.defineStruct("Bad", row.members), CM_STRUCT_NO_SIZE);
    EXPECT_EQ(bcm.structTypes().size(), before);
  }
  // Starts as true so the check proves that the lookup writes false. The lookup returns 0 even
  // when there is no such structure; only the flag gives the answer.
  bool found = true;
  ScriptTypeCode type = 0;
  EXPECT_EQ(bcm.isStructType("Bad", found, type, false), 0);
  EXPECT_FALSE(found);

  // Inside a function: 29, and the structure is defined all the same.
  enterFunction("f");
  // A nonzero result does not mean that nothing happened here, so a caller must not assume the
  // name is still free.
  EXPECT_EQ(bcm.defineStruct("Local", {decl("a", kTypeUInt16)}), CM_STRUCT_IN_FUNCTION);
  EXPECT_EQ(bcm.isStructType("Local", found, type, true), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(type, kTypeStruct);
}

TEST_F(CodeManagerSymbols, StructureNamesAndDuplicates) {
  ASSERT_EQ(bcm.defineStruct("Point", {decl("x", kTypeInt32)}), 0);
  ASSERT_EQ(bcm.defineStruct("Point", {decl("x", kTypeInt32), decl("y", kTypeInt32)}), 0);
  // Duplicates are kept side by side, not merged or refused. The second record, with two int32
  // members, would have size 8.
  EXPECT_EQ(bcm.structTypes().size(), 2u);
  std::uint32_t size = 0;
  ASSERT_EQ(bcm.structSize("Point", size, true), 0);
  EXPECT_EQ(size, 4u);  // the first definition is the one found

  const StructType* record = nullptr;
  bool found = false;
  bcm.findStruct("point", record, found, false);
  EXPECT_TRUE(found);
  bcm.findStruct("point", record, found, true);
  EXPECT_FALSE(found);
  // The earlier successful call had set this pointer, so a miss clears it as well as the flag.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(bcm.structSize("POINT", size, false), 0);
  EXPECT_EQ(bcm.structSize("POINT", size, true), CM_STRUCT_NOT_FOUND);
}

TEST_F(CodeManagerSymbols, StructureVariablesTakeTheTypeSize) {
  // The members take 1 + 4 + 6 = 11 bytes, the size every variable below has to pick up.
  ASSERT_EQ(bcm.defineStruct("S", {decl("a", kTypeUInt8), decl("b", kTypeUInt32), decl("c", kTypeUInt8, 1, {6}, 1)}),
            0);
  struct Row {
    const char* source;
    ParamDeclaration d;
    Cls cls;
  };
  ParamDeclaration s = decl("s", kTypeStruct);
  ParamDeclaration sp = decl("sp", kTypeStruct, 1, {}, kKindPointer);
  // An array of structures becomes a structure pointer: its dimensions give way to
  // the structure's size.
  ParamDeclaration sa = decl("sa", kTypeStruct, 1, {3}, kKindPointer);
  // Has to run before the rows are built, because they copy the declarations. The type name is
  // what the manager uses to find the structure and its size.
  for (ParamDeclaration* d : {&s, &sp, &sa}) d->typeName = "S";
  const Row rows[] = {{"S s", s, Cls::Struct}, {"S *sp", sp, Cls::StructView}, {"S sa[3]", sa, Cls::StructView}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    VariableEntry* entry = nullptr;
    ASSERT_EQ(bcm.declareVariable(row.d, true, &entry), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(clsName(classOf(entry->variable)), std::string(clsName(row.cls)));
    EXPECT_EQ(entry->kind, kKindStruct);
    // None of the three declarations carried 11: two had no dimensions and the array had {3}. The
    // manager replaces them with the structure's size before the table sees the declaration.
    EXPECT_EQ(entry->dimensions, Dims({11}));
    EXPECT_EQ(entry->typeName, "S");
  }
  VariableEntry* entry = nullptr;
  ASSERT_EQ(bcm.findLocalVariable("s", entry, true), CM_NOT_FOUND);  // top level: no local table
  bool outside = false;
  ASSERT_EQ(bcm.findVariable("s", entry, outside, true), 0);
  EXPECT_EQ(entry->variable->getCount(), 11u);

  // Case rules of the structure lookup follow the declaration's case-check flag.
  ParamDeclaration lower = decl("t", kTypeStruct);
  lower.typeName = "s";
  EXPECT_EQ(bcm.declareVariable(lower, true), CM_STRUCT_NOT_FOUND);
  // With case checking off, "s" matches the structure "S"; the same declaration failed one line
  // earlier.
  EXPECT_EQ(bcm.declareVariable(lower, false), 0);
  ParamDeclaration unknown = decl("u", kTypeStruct);
  unknown.typeName = "Missing";
  EXPECT_EQ(bcm.declareVariable(unknown, false), CM_STRUCT_NOT_FOUND);
  // The failed declaration left nothing behind, even for a search that ignores case.
  EXPECT_EQ(bcm.findVariable("u", entry, outside, false), CM_NOT_FOUND);
}

TEST_F(CodeManagerSymbols, FunctionVariablesLiveInTheFunctionTable) {
  FunctionRecord& f = enterFunction("f");
  VariableEntry* i = nullptr;
  ASSERT_EQ(bcm.declareVariable(decl("i", kTypeInt32), true, &i), 0);
  EXPECT_EQ(f.symbols->size(), 1u);
  EXPECT_EQ(bcm.topLevel().symbols->size(), 0u);
  // A null current function means the top level. The function's record and table stay in the
  // manager's list, so its variables are hidden, not destroyed.
  bcm.setCurrentFunction(nullptr);
  EXPECT_TRUE(bcm.atTopLevel());
  VariableEntry* e = nullptr;
  bool outside = false;
  EXPECT_EQ(bcm.findVariable("i", e, outside, true), CM_NOT_FOUND);
  // Back in the function, the same entry is found again: one variable per function.
  bcm.setCurrentFunction(&f);
  EXPECT_EQ(bcm.findVariable("i", e, outside, true), 0);
  // The same address shows that entering the function again does not create its variables anew, so
  // pointers taken earlier remain valid.
  EXPECT_EQ(e, i);
}

}  // namespace
