/*
 * Checks how DataFormatter turns script variables into display text and turns typed text back into
 * stored values. Two parameterized suites run tables of cases through formatValue and parseValue,
 * with holding() building the variable for each case; the single tests after them cover refused,
 * missing and indirect variables, whole display records, and writes that pass through a variable's
 * own setter. Format codes appear as bare numbers: 0 gives hex, 1 an empty text, 3 true or false,
 * and the other codes tried here decimal. Return codes are compared together with the text or
 * value, because several calls succeed without changing anything.
 */
#include "engine/DataFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/VarBuffer.h"
#include "engine/VarFactory.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"
#include "engine/VariableEntry.h"

namespace {

using Number = std::variant<std::int64_t, std::uint64_t, double>;

// A scalar of the type holding the number, set through the variable's own writes.
std::unique_ptr<VarVariant> holding(ScriptTypeCode type, Number number) {
  std::unique_ptr<VarVariant> variable(newVarValue(type));
  // A null result is handed on as it is, so callers assert on the pointer before they use it.
  if (!variable) return variable;
  // A variant holds one alternative at a time, so exactly one of the three setters runs. The
  // alternative picks the setter, not the type code: -300 for kTypeInt16 goes in through setInt64,
  // and the conversion is left to the variable.
  if (auto* i = std::get_if<std::int64_t>(&number)) variable->setInt64(*i, 0);
  if (auto* u = std::get_if<std::uint64_t>(&number)) variable->setUInt64(*u, 0);
  if (auto* d = std::get_if<double>(&number)) variable->setDouble(*d, 0);
  return variable;
}

// The variable is often an object on the test's stack, so it has to outlive the entry. Fields not
// set here, such as kind, pointerDepth and typeName, keep their defaults, and a test changes them
// afterwards where they matter.
VariableEntry entryFor(const char* name, ScriptTypeCode type, VarVariant* variable) {
  VariableEntry entry;
  entry.name = name;
  entry.type = type;
  entry.variable = variable;
  return entry;
}

// Neither int64 nor double can hold this value exactly, so a conversion that takes a detour
// through one of them shows up as a wrong text or number.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The rows spell out std::int64_t or std::uint64_t because the alternative held in value decides
// which setter holding() calls.
struct FormatCase {
  ScriptTypeCode type;
  Number value;
  std::int32_t format;
  const char* text;
};

// The u suffix tells an unsigned 255 from a signed one in a failure message. The last line cannot
// throw, since the other two alternatives have been ruled out by then.
std::string numberText(const Number& n) {
  if (auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&n)) return std::to_string(*u) + "u";
  return std::to_string(std::get<double>(n));
}

// GoogleTest finds this overload through the namespace of FormatCase and uses it to describe a
// failing row; without it the row would be printed as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << "type " << c.type << " value " << numberText(c.value) << " format " << c.format;
}

class FormatValueTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatValueTable, ElementZeroInTheDisplayFormat) {
  const FormatCase& c = GetParam();
  auto variable = holding(c.type, c.value);
  ASSERT_TRUE(variable);
  DataFormatter formatter;
  // The text starts non-empty so that a formatter that appends, or leaves the text alone, fails.
  // This matters most for format 1, where the expected text is empty.
  std::string text = "stale";
  EXPECT_EQ(formatter.formatValue(c.type, variable.get(), c.format, text), VARIANT_NO_ERROR);
  EXPECT_EQ(text, c.text);
}

// Each row becomes a test of its own. In hex, int8 -128 shows 256 - 128 = 128, which is 0x80.
// Format 3 compares with zero and does not truncate first, so 0.5 is true. 1234567.0 shows as
// 1.23457e+06 because the default form of a stream keeps six significant digits.
INSTANTIATE_TEST_SUITE_P(
    TypesAndFormats, FormatValueTable,
    testing::Values(
        // uint32 255 in every format: hex, none, decimal, boolean, unknown codes.
        FormatCase{kTypeUInt32, std::uint64_t{255}, 0, "0xff"}, FormatCase{kTypeUInt32, std::uint64_t{255}, 1, ""},
        FormatCase{kTypeUInt32, std::uint64_t{255}, 2, "255"}, FormatCase{kTypeUInt32, std::uint64_t{255}, 3, "true"},
        FormatCase{kTypeUInt32, std::uint64_t{255}, 4, "255"}, FormatCase{kTypeUInt32, std::uint64_t{255}, -7, "255"},
        FormatCase{kTypeUInt32, std::uint64_t{0}, 3, "false"},
        // Negative values in hex show the two's complement of their own width.
        FormatCase{kTypeInt8, std::int64_t{-1}, 0, "0xff"}, FormatCase{kTypeInt8, std::int64_t{-1}, 2, "-1"},
        FormatCase{kTypeInt8, std::int64_t{-128}, 0, "0x80"}, FormatCase{kTypeInt16, std::int64_t{-1}, 0, "0xffff"},
        FormatCase{kTypeInt16, std::int64_t{-300}, 2, "-300"},
        FormatCase{kTypeInt32, std::int64_t{-1}, 0, "0xffffffff"},
        FormatCase{kTypeInt64, std::int64_t{-1}, 0, "0xffffffffffffffff"},
        FormatCase{kTypeInt64, std::numeric_limits<std::int64_t>::min(), 2, "-9223372036854775808"},
        // 8-bit values are numbers, not characters.
        FormatCase{kTypeUInt8, std::uint64_t{65}, 2, "65"}, FormatCase{kTypeUInt8, std::uint64_t{200}, 0, "0xc8"},
        FormatCase{kTypeUInt16, std::uint64_t{65535}, 2, "65535"},
        FormatCase{kTypeUInt64, kMaxU64, 2, "18446744073709551615"},
        FormatCase{kTypeUInt64, kMaxU64, 0, "0xffffffffffffffff"},
        // Doubles keep their default decimal form, also behind "0x".
        FormatCase{kTypeDouble, 2.5, 0, "0x2.5"}, FormatCase{kTypeDouble, 2.5, 2, "2.5"},
        FormatCase{kTypeDouble, 1234567.0, 2, "1.23457e+06"}, FormatCase{kTypeDouble, 0.5, 3, "true"},
        FormatCase{kTypeDouble, 0.0, 3, "false"}, FormatCase{kTypeDouble, -0.125, 2, "-0.125"}));

// Codes without a value text leave the text as it was; void and a missing variable
// are errors.
TEST(DataFormatterTest, TypesWithoutValueTextLeaveTheTextUntouched) {
  DataFormatter formatter;
  struct Case {
    ScriptTypeCode type;
    bool withVariable;
    eVariantErrors code;
  };
  const Case cases[] = {
      {kTypeVoid, true, VARIANT_STRING_CONVERSION}, {kTypeBool, true, VARIANT_NO_ERROR},
      {kTypeStruct, true, VARIANT_NO_ERROR},        {kTypeSizeT, true, VARIANT_NO_ERROR},
      {kTypeChar, true, VARIANT_NO_ERROR},          {kFirstPlugInType, true, VARIANT_NO_ERROR},
      {kTypeInt32, false, VARIANT_ALLOCATION},      {kTypeDouble, false, VARIANT_ALLOCATION},
  };
  // One variable serves all rows, since the type code passed to formatValue is under test and not
  // the variable's own type. Its 9 would replace "keep" if a row formatted it after all.
  VarValue<unsigned int> value;
  value.setUInt(9, 0);
  for (const Case& c : cases) {
    std::string text = "keep";
    EXPECT_EQ(formatter.formatValue(c.type, c.withVariable ? &value : nullptr, 2, text), c.code) << c.type;
    EXPECT_EQ(text, "keep") << c.type;
  }
}

// A type code wider than the storage behind element 0 must not read past it.
TEST(DataFormatterTest, StorageSmallerThanTheTypeIsRefused) {
  DataFormatter formatter;
  // An int has 4 bytes where int64 and double need 8, the empty buffer has no element 0, and three
  // bytes are one too few for a uint32.
  VarValue<int> four;
  VarBuffer<int> empty;
  VarBuffer<unsigned char> threeBytes(3);
  // The first pair names its type so that the type of the list can be deduced; the braces after it
  // are converted to that type.
  for (auto [type, variable] : {std::pair<ScriptTypeCode, VarVariant*>{kTypeInt64, &four},
                                {kTypeDouble, &four},
                                {kTypeInt32, &empty},
                                {kTypeUInt32, &threeBytes}}) {
    std::string text = "keep";
    EXPECT_EQ(formatter.formatValue(type, variable, 2, text), VARIANT_BOUNDARY) << type;
    EXPECT_EQ(text, "keep");
  }
}

TEST(DataFormatterTest, DescribeFillsNameTypeCountAndCutValue) {
  DataFormatter formatter;
  VarValue<unsigned int> scalar;
  scalar.setUInt(255, 0);
  VarBuffer<int> buffer(16);
  buffer.setInt(-7, 0);
  buffer.setIndex(5);  // the count is taken from element 0, whatever the current index

  VariableEntry scalarEntry = entryFor("mask", kTypeUInt32, &scalar);
  // Three records go in and one comes out, which shows that formatVariable replaces the list and
  // does not add to it.
  std::vector<DisplayRecord> list(3);
  EXPECT_EQ(formatter.formatVariable(&scalarEntry, 0, 3, list), VARIANT_NO_ERROR);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "mask");
  EXPECT_EQ(list[0].value, "0xf");  // "0xff" cut to 3 characters
  EXPECT_EQ(list[0].typeName, "uint32");
  EXPECT_EQ(list[0].count, "1");

  VariableEntry bufferEntry = entryFor("table", kTypeInt32, &buffer);
  bufferEntry.kind = kKindBuffer;
  // With typeName set the record shows that name. The scalar entry above left the field alone and
  // got uint32, the name of its type code.
  bufferEntry.typeName = "tCounter";
  DisplayRecord record;
  EXPECT_EQ(formatter.describeVariable(&bufferEntry, 2, 100, record), VARIANT_NO_ERROR);
  EXPECT_EQ(record.value, "-7");
  EXPECT_EQ(record.typeName, "tCounter");
  EXPECT_EQ(record.count, "16");

  // A limit of 0 means no characters, not an unlimited text, and it must clear the -7 that the
  // previous call left in the same record.
  EXPECT_EQ(formatter.describeVariable(&bufferEntry, 2, 0, record), VARIANT_NO_ERROR);
  EXPECT_EQ(record.value, "");

  // A type code without a name.
  VariableEntry odd = entryFor("odd", 99, &scalar);
  // The unknown code is no error: the record is still filled, and the value stays empty although
  // the variable holds 255.
  EXPECT_EQ(formatter.describeVariable(&odd, 2, 100, record), VARIANT_NO_ERROR);
  EXPECT_EQ(record.typeName, "?");
  EXPECT_EQ(record.value, "");
}

TEST(DataFormatterTest, PointersAndStructuresShowNoValue) {
  DataFormatter formatter;
  VarBuffer<int> target(5);
  // The view below is bound to this element, so a value formatted through the pointer would show
  // up as 42.
  target.setInt(42, 2);
  VariableEntry targetEntry = entryFor("target", kTypeInt32, &target);
  VarIndirect<int> view(kTypeInt32);
  ASSERT_EQ(view.bind(&targetEntry, 2), VARIANT_NO_ERROR);
  VariableEntry viewEntry = entryFor("p", kTypeInt32, &view);
  viewEntry.kind = kKindPointer;
  viewEntry.pointerDepth = 1;

  DisplayRecord record;
  EXPECT_EQ(formatter.describeVariable(&viewEntry, 2, 100, record), VARIANT_NO_ERROR);
  EXPECT_EQ(record.value, "");
  // The count is what remains from the bound position on: 5 elements minus index 2 leaves 3.
  EXPECT_EQ(record.count, "3");

  // Unbound pointer of depth 2 and a pointer array: no value, no crash.
  VarIndirectPtr<int> pointer(2, kTypeInt32);
  VariableEntry pointerEntry = entryFor("pp", kTypeInt32, &pointer);
  pointerEntry.pointerDepth = 2;
  EXPECT_EQ(formatter.describeVariable(&pointerEntry, 0, 100, record), VARIANT_NO_ERROR);
  EXPECT_EQ(record.value, "");
  // Nothing is bound to the pointer, so there are no elements to count.
  EXPECT_EQ(record.count, "0");

  std::unique_ptr<VarVariant> structure(newVarBuffer(kTypeUInt8, 8));
  VariableEntry structEntry = entryFor("s", kTypeStruct, structure.get());
  // The list starts with two records because an empty result must come from the call. A structure
  // gives no record at all, yet the call succeeds.
  std::vector<DisplayRecord> list(2);
  EXPECT_EQ(formatter.formatVariable(&structEntry, 2, 100, list), VARIANT_NO_ERROR);
  EXPECT_TRUE(list.empty());
  // One record is put back so that the null entry, too, is seen to empty the list.
  list.resize(1);
  EXPECT_EQ(formatter.formatVariable(nullptr, 2, 100, list), VARIANT_NO_ERROR);
  EXPECT_TRUE(list.empty());

  // An entry without a variable: a record with count 0 and the missing-variable code.
  VariableEntry orphan = entryFor("orphan", kTypeInt32, nullptr);
  EXPECT_EQ(formatter.formatVariable(&orphan, 2, 100, list), VARIANT_ALLOCATION);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].count, "0");
  EXPECT_EQ(list[0].value, "");
}

// The value in before is stored in advance. Rows whose text cannot be read expect it back in
// after, and all other rows start from a different number, so a write that never happened is
// noticed.
struct ParseCase {
  ScriptTypeCode type;
  Number before;
  const char* text;
  Number after;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << "type " << c.type << " text '";
  // A tab would be invisible in the message, so it is printed as a backslash and a t. The other
  // branch has to build a string, because a char and a string literal have no common type in a
  // conditional.
  for (const char* p = c.text; *p != 0; ++p) *out << (*p == '\t' ? "\\t" : std::string(1, *p));
  *out << "'";
}

class ParseValueTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseValueTable, StoresTheNumberReadIntoElementZero) {
  const ParseCase& c = GetParam();
  auto variable = holding(c.type, c.before);
  ASSERT_TRUE(variable);
  DataFormatter formatter;
  // Text without a number also returns VARIANT_NO_ERROR, so for those rows only the unchanged
  // value tells that nothing was stored.
  EXPECT_EQ(formatter.parseValue(c.type, variable.get(), c.text), VARIANT_NO_ERROR);
  // The value is read back in the widest type of its class, so a narrow result arrives extended:
  // the int16 set from 0xFFFF reads as int64 -1.
  if (auto* d = std::get_if<double>(&c.after)) {
    double value = 0;
    variable->getDouble(value, 0);
    EXPECT_DOUBLE_EQ(value, *d);
  } else if (auto* u = std::get_if<std::uint64_t>(&c.after)) {
    std::uint64_t value = 0;
    variable->getUInt64(value, 0);
    EXPECT_EQ(value, *u);
  } else {
    std::int64_t value = 0;
    variable->getInt64(value, 0);
    EXPECT_EQ(value, std::get<std::int64_t>(c.after));
  }
}

// Too large a number keeps its low bits: 300 in a uint8 becomes 300 - 256 = 44, and 0x1ff in an
// int8 leaves the byte 0xff, which is -1. Reading stops at the first character that does not fit,
// so "42abc" gives 42, while "1e999" exceeds the range of a double and leaves the 7.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseValueTable,
    testing::Values(
        ParseCase{kTypeInt32, std::int64_t{0}, " \t0X1F  ", std::int64_t{31}},
        ParseCase{kTypeInt32, std::int64_t{0}, "Yes", std::int64_t{1}},
        ParseCase{kTypeInt32, std::int64_t{9}, "off", std::int64_t{0}},
        ParseCase{kTypeInt32, std::int64_t{9}, "TRUE", std::int64_t{1}},
        ParseCase{kTypeInt32, std::int64_t{9}, "abc", std::int64_t{9}},  // no number: unchanged
        ParseCase{kTypeInt32, std::int64_t{9}, "   ", std::int64_t{9}},
        ParseCase{kTypeInt32, std::int64_t{9}, "0x", std::int64_t{9}},
        ParseCase{kTypeInt32, std::int64_t{9}, "0xzz", std::int64_t{9}},
        ParseCase{kTypeInt32, std::int64_t{9}, "yess", std::int64_t{9}},  // no boolean word
        ParseCase{kTypeInt32, std::int64_t{0}, "42abc", std::int64_t{42}},
        ParseCase{kTypeInt32, std::int64_t{0}, "-5", std::int64_t{-5}},
        ParseCase{kTypeInt32, std::int64_t{0}, "+17", std::int64_t{17}},
        ParseCase{kTypeInt32, std::int64_t{0}, "0x  ff", std::int64_t{255}},  // blanks after the prefix
        ParseCase{kTypeInt16, std::int64_t{0}, "0xFFFF", std::int64_t{-1}},
        // Out of range: the low-order bits of the value read.
        ParseCase{kTypeUInt8, std::uint64_t{0}, "300", std::uint64_t{44}},
        ParseCase{kTypeUInt32, std::uint64_t{0}, "-1", std::uint64_t{0xFFFFFFFFu}},
        ParseCase{kTypeInt8, std::int64_t{0}, "0x1ff", std::int64_t{-1}},
        ParseCase{kTypeUInt64, std::uint64_t{0}, "0xffffffffffffffff", kMaxU64},
        ParseCase{kTypeUInt64, std::uint64_t{0}, "18446744073709551615", kMaxU64},
        ParseCase{kTypeInt64, std::int64_t{0}, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        // Doubles: decimal also behind "0x"; boolean words count.
        ParseCase{kTypeDouble, 0.0, "0x1.5", 1.5}, ParseCase{kTypeDouble, 0.0, "2.5e3", 2500.0},
        ParseCase{kTypeDouble, 0.0, " -0.25 ", -0.25}, ParseCase{kTypeDouble, 0.0, "on", 1.0},
        ParseCase{kTypeDouble, 7.0, "x1", 7.0}, ParseCase{kTypeDouble, 7.0, "+-1", 7.0},
        ParseCase{kTypeDouble, 7.0, "1e999", 7.0}));

TEST(DataFormatterTest, ParseErrorsAndTypesWithoutValueText) {
  DataFormatter formatter;
  VarValue<bool> flag;
  EXPECT_EQ(formatter.parseValue(kTypeBool, &flag, "1"), VARIANT_NO_ERROR);
  bool value = true;
  flag.getBool(value, 0);
  EXPECT_FALSE(value);  // bool cannot be set from text

  VarValue<unsigned int> size;
  EXPECT_EQ(formatter.parseValue(kTypeSizeT, &size, "12"), VARIANT_NO_ERROR);
  // This starts at 1 so that the 0 must come from getUInt; the text 12 was accepted without an
  // error but not stored.
  unsigned stored = 1;
  size.getUInt(stored, 0);
  EXPECT_EQ(stored, 0u);

  EXPECT_EQ(formatter.parseValue(kTypeVoid, &size, "12"), VARIANT_STRING_CONVERSION);
  EXPECT_EQ(formatter.parseValue(kTypeInt32, nullptr, "12"), VARIANT_ALLOCATION);

  // A variable that refuses the value reports its own code; a buffer without
  // storage reports the boundary.
  VarIndirectPtr<int> pointer(2, kTypeInt32);
  EXPECT_EQ(formatter.parseValue(kTypeInt32, &pointer, "12"), VARIANT_ILLEGAL_SET);
  VarBuffer<int> empty;
  EXPECT_EQ(formatter.parseValue(kTypeInt32, &empty, "12"), VARIANT_BOUNDARY);
}

// Plug-in variables see the write through their own hook, and may refuse it.
class HookedInt : public VarValue<int> {
 public:
  // The count goes up before the check, so writes includes refused calls. The throw comes before
  // the base class stores anything, which keeps the old value, and parseValue returns the thrown
  // code as its result.
  void setRaw(const int& newValue) override {
    ++writes;
    if (newValue < 0) throw VARIANT_ASSIGNMENT;
    VarValue<int>::setRaw(newValue);
  }
  int writes = 0;
};

TEST(DataFormatterTest, WritesGoThroughTheVariablesHook) {
  DataFormatter formatter;
  HookedInt hooked;
  EXPECT_EQ(formatter.parseValue(kTypeInt32, &hooked, "0x10"), VARIANT_NO_ERROR);
  EXPECT_EQ(hooked.writes, 1);
  EXPECT_EQ(hooked.getRaw(), 16);
  EXPECT_EQ(formatter.parseValue(kTypeInt32, &hooked, "-3"), VARIANT_ASSIGNMENT);
  // The hook threw before -3 was stored, so the 16 from the first text is still there.
  EXPECT_EQ(hooked.getRaw(), 16);
}

// The caller learns nothing from the result: unreadable text, a throwing hook and a null entry all
// give VARIANT_NO_ERROR. Whether a write took place can therefore be seen only in the variable.
TEST(DataFormatterTest, AssignFromTextAlwaysAnswersZero) {
  DataFormatter formatter;
  VarBuffer<short> buffer(4);
  VariableEntry entry = entryFor("b", kTypeInt16, &buffer);
  EXPECT_EQ(formatter.assignFromText(&entry, "0x7fff"), VARIANT_NO_ERROR);
  short value = 0;
  buffer.getShort(value, 0);
  EXPECT_EQ(value, 0x7fff);
  EXPECT_EQ(formatter.assignFromText(&entry, "junk"), VARIANT_NO_ERROR);
  buffer.getShort(value, 0);
  EXPECT_EQ(value, 0x7fff);

  HookedInt hooked;
  VariableEntry hookedEntry = entryFor("h", kTypeInt32, &hooked);
  EXPECT_EQ(formatter.assignFromText(&hookedEntry, "-1"), VARIANT_NO_ERROR);
  EXPECT_EQ(formatter.assignFromText(nullptr, "1"), VARIANT_NO_ERROR);

  // A structure entry is not touched.
  VarStruct structure(4);
  VariableEntry structEntry = entryFor("s", kTypeStruct, &structure);
  EXPECT_EQ(formatter.assignFromText(&structEntry, "5"), VARIANT_NO_ERROR);
  // This starts at 1 so that the 0 must be read from the structure; a write of the text would have
  // left 5 there.
  unsigned char byte = 1;
  structure.getUChar(byte, 0);
  EXPECT_EQ(byte, 0u);

  // What was set shows again in the display.
  std::string text;
  EXPECT_EQ(formatter.formatValue(kTypeInt16, &buffer, 0, text), VARIANT_NO_ERROR);
  EXPECT_EQ(text, "0x7fff");
}

}  // namespace
