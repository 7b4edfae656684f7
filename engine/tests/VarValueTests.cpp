/*
 * Checks conversions, text forms, stepping and error codes of the value variables, mostly from
 * tables. A row names an accessor by Op and a value by Val; callSet and callGet turn these into
 * calls on the variable interface, so one table drives scalars, one-element arrays and views.
 * callGet hands outputs in preset and reports Untouched when a failed read left them alone, which
 * lets a row check the result code and the output together. The last tests cover what the tables
 * do not: index bounds, raw bytes in bool storage, and a subclass whose raw accessors throw.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "engine/VarBuffer.h"
#include "engine/VarFactory.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

namespace {

// The accessors of the variable interface, as one value so that a table can name them.
enum class Op { None, Char, UChar, Short, UShort, Int, UInt, Int64, UInt64, Double, Bool, Word32, Text, Radix, RadixHex };

// All instances compare equal, so a row can expect that the output was not written at all.
struct Untouched {
  bool operator==(const Untouched&) const = default;
};
using Val = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string, Untouched>;

Val I(std::int64_t v) { return v; }
Val U(std::uint64_t v) { return v; }
Val D(double v) { return v; }
Val B(bool v) { return v; }
// The explicit std::string fixes the alternative, rather than leaving the variant to choose
// between string and bool for a character pointer.
Val S(const char* v) { return std::string(v); }
const Val kUntouched = Untouched{};

template <typename X>
X as(const Val& v) {
  // The row's value is cast to the setter's parameter type before the call, so it has to fit that
  // type for the variable to see the number in the row. Narrowing inside the variable is tested by
  // choosing a wide setter: I(300) goes in through setInt to an 8-bit variable.
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<X>(*p);
  if (auto p = std::get_if<std::uint64_t>(&v)) return static_cast<X>(*p);
  if (auto p = std::get_if<double>(&v)) return static_cast<X>(*p);
  if (auto p = std::get_if<bool>(&v)) return static_cast<X>(*p);
  // An empty value, a text or Untouched with a numeric setter is a mistake in the table; it fails
  // the test but still returns a zero so that the row can finish.
  ADD_FAILURE() << "no numeric value in the row";
  return X{};
}

eVariantErrors callSet(VarVariant& var, Op op, const Val& in, std::uint32_t i = 0) {
  switch (op) {
    case Op::Char: return var.setChar(as<char>(in), i);
    case Op::UChar: return var.setUChar(as<unsigned char>(in), i);
    case Op::Short: return var.setShort(as<short>(in), i);
    case Op::UShort: return var.setUShort(as<unsigned short>(in), i);
    case Op::Int: return var.setInt(as<int>(in), i);
    case Op::UInt: return var.setUInt(as<unsigned int>(in), i);
    case Op::Int64: return var.setInt64(as<std::int64_t>(in), i);
    case Op::UInt64: return var.setUInt64(as<std::uint64_t>(in), i);
    case Op::Double: return var.setDouble(as<double>(in), i);
    case Op::Bool: return var.setBool(std::get<bool>(in), i);
    case Op::Word32: return var.setWord32(as<unsigned int>(in), i);
    case Op::Text: return var.fromString(std::get<std::string>(in), i);
    // Op::None lands here: the write is skipped, so the row's setRc has to be OK. The radix forms,
    // which can only be read, would land here as well.
    default: return VARIANT_NO_ERROR;
  }
}

// Reads with `out` preset to a sentinel, so that an untouched `out` shows as Untouched.
template <typename X, typename Call>
Val readVia(Call call, eVariantErrors& rc) {
  // 90 fits all the types read, down to a signed char, so the cast keeps it intact.
  const X sentinel = static_cast<X>(90);
  X out = sentinel;
  rc = call(out);
  // Both conditions are needed: a successful read may yield 90, and a failed one may have changed
  // the output, in which case the changed value is returned and the row does not match kUntouched.
  if (rc != VARIANT_NO_ERROR && out == sentinel) return Untouched{};
  if constexpr (std::is_same_v<X, bool>)
    return out;
  else if constexpr (std::is_floating_point_v<X>)
    return static_cast<double>(out);
  else if constexpr (std::is_signed_v<X>)
    return static_cast<std::int64_t>(out);
  else
    return static_cast<std::uint64_t>(out);
}

Val callGet(VarVariant& var, Op op, eVariantErrors& rc, std::uint32_t i = 0) {
  switch (op) {
    case Op::Char: return readVia<char>([&](char& o) { return var.getChar(o, i); }, rc);
    case Op::UChar: return readVia<unsigned char>([&](unsigned char& o) { return var.getUChar(o, i); }, rc);
    case Op::Short: return readVia<short>([&](short& o) { return var.getShort(o, i); }, rc);
    case Op::UShort: return readVia<unsigned short>([&](unsigned short& o) { return var.getUShort(o, i); }, rc);
    case Op::Int: return readVia<int>([&](int& o) { return var.getInt(o, i); }, rc);
    case Op::UInt: return readVia<unsigned int>([&](unsigned int& o) { return var.getUInt(o, i); }, rc);
    case Op::Int64: return readVia<std::int64_t>([&](std::int64_t& o) { return var.getInt64(o, i); }, rc);
    case Op::UInt64: return readVia<std::uint64_t>([&](std::uint64_t& o) { return var.getUInt64(o, i); }, rc);
    case Op::Double: return readVia<double>([&](double& o) { return var.getDouble(o, i); }, rc);
    case Op::Bool: {
      // false is not a usable sentinel for bool; read twice with both presets.
      bool a = false, b = true;
      // The first read supplies the code. If neither read writes, a stays false and b stays true,
      // so they differ; a read that writes makes them equal.
      rc = var.getBool(a, i);
      var.getBool(b, i);
      if (a != b) return Untouched{};
      return a;
    }
    case Op::Word32: return readVia<unsigned int>([&](unsigned int& o) { return var.getWord32(o, i); }, rc);
    case Op::Text:
    case Op::Radix:
    case Op::RadixHex: {
      // The preset plays the part of 90 for text: no row expects "~", and a failed call that
      // clears the text returns the empty string, not Untouched.
      std::string out = "~";
      rc = op == Op::Text ? var.toString(out, i) : var.toStringRadix(out, i, op == Op::RadixHex);
      if (rc != VARIANT_NO_ERROR && out == "~") return Untouched{};
      return out;
    }
    default: rc = VARIANT_NO_ERROR; return std::monostate{};
  }
}

std::string describe(const Val& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        // The branches are chosen at compile time because to_string and the concatenation do not
        // compile for all alternatives. bool is taken out before to_string, which would print it
        // as 1 or 0.
        if constexpr (std::is_same_v<X, std::monostate>) return "none";
        else if constexpr (std::is_same_v<X, Untouched>) return "untouched";
        else if constexpr (std::is_same_v<X, std::string>) return "\"" + x + "\"";
        else if constexpr (std::is_same_v<X, bool>) return x ? "true" : "false";
        else return std::to_string(x);
      },
      v);
}

enum Where : unsigned { kScalar = 1, kBuffer = 2, kView = 4, kAll = 7 };

// The read is checked even when setRc is an error, so expected then shows what a refused write
// left behind: the initial 0 or false.
struct ConversionRow {
  ScriptTypeCode type;
  Op setOp;
  Val setValue;
  eVariantErrors setRc;
  Op getOp;
  eVariantErrors getRc;
  // Has to hold the alternative that getOp produces: signed, unsigned, double, bool or string, or
  // kUntouched for a read that must not write.
  Val expected;
  unsigned where;
};

constexpr auto OK = VARIANT_NO_ERROR;
constexpr auto GET = VARIANT_ILLEGAL_GET;
constexpr auto SET = VARIANT_ILLEGAL_SET;
constexpr auto CONV = VARIANT_STRING_CONVERSION;
// Used as a value to store, not to expect: NaN compares unequal to itself, so as an expected value
// it could not match.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// One row: a fresh variable of `type`, an optional write, then one read. Numeric rows
// hold for scalars, one-element arrays and views onto such arrays alike.
const ConversionRow kConversions[] = {
    // Narrowing keeps the low-order bits; no range checks.
    {kTypeUInt8, Op::Int, I(300), OK, Op::UChar, OK, U(44), kAll},
    {kTypeUInt8, Op::Int, I(300), OK, Op::Short, OK, I(44), kAll},
    {kTypeUInt8, Op::Int, I(-1), OK, Op::UInt, OK, U(255), kAll},
    {kTypeInt16, Op::Int, I(70000), OK, Op::Short, OK, I(4464), kAll},
    {kTypeInt64, Op::Int64, I(0x100000005), OK, Op::Int, OK, I(5), kAll},
    {kTypeUInt64, Op::UInt64, U(kU64Max), OK, Op::Int64, OK, I(-1), kAll},
    // Widening follows the source's signedness.
    {kTypeInt32, Op::Int, I(-1), OK, Op::UInt, OK, U(4294967295u), kAll},
    {kTypeInt32, Op::Int, I(-1), OK, Op::UInt64, OK, U(kU64Max), kAll},
    {kTypeInt32, Op::Int, I(-1), OK, Op::Double, OK, D(-1.0), kAll},
    {kTypeInt32, Op::Int, I(-1), OK, Op::UChar, OK, U(255), kAll},
    {kTypeInt32, Op::Int, I(-1), OK, Op::Char, OK, I(-1), kAll},
    {kTypeInt32, Op::Int, I(-1), OK, Op::Word32, OK, U(0xFFFFFFFFu), kAll},
    {kTypeUInt32, Op::UInt, U(0xFFFFFFFFu), OK, Op::Int64, OK, I(4294967295), kAll},
    {kTypeUInt32, Op::UInt, U(0xFFFFFFFFu), OK, Op::Int, OK, I(-1), kAll},
    {kTypeSizeT, Op::Word32, U(7), OK, Op::UInt, OK, U(7), kAll},
    {kTypeInt8, Op::Char, I(-128), OK, Op::UShort, OK, U(0xFF80), kAll},
    {kTypeInt8, Op::Char, I(-128), OK, Op::UInt64, OK, U(0xFFFFFFFFFFFFFF80u), kAll},
    {kTypeChar, Op::UChar, U(200), OK, Op::Int, OK, I(-56), kAll},
    {kTypeUInt16, Op::UShort, U(0xFFFF), OK, Op::Int, OK, I(65535), kAll},
    {kTypeUInt16, Op::UShort, U(0xFFFF), OK, Op::Short, OK, I(-1), kAll},
    // Integers to double as numbers of their own signedness.
    {kTypeInt64, Op::Int64, I(INT64_MIN), OK, Op::Double, OK, D(-9223372036854775808.0), kAll},
    {kTypeUInt64, Op::UInt64, U(kU64Max), OK, Op::Double, OK, D(18446744073709551616.0), kAll},
    {kTypeDouble, Op::UInt, U(4000000000u), OK, Op::Double, OK, D(4e9), kAll},
    {kTypeDouble, Op::Int, I(-7), OK, Op::Double, OK, D(-7.0), kAll},
    // Doubles truncate toward zero through int64, then keep the low-order bits.
    {kTypeDouble, Op::Double, D(3.99), OK, Op::Int, OK, I(3), kAll},
    {kTypeDouble, Op::Double, D(-3.99), OK, Op::Int, OK, I(-3), kAll},
    {kTypeDouble, Op::Double, D(-1.5), OK, Op::UInt, OK, U(0xFFFFFFFFu), kAll},
    {kTypeUInt8, Op::Double, D(300.7), OK, Op::UChar, OK, U(44), kAll},
    {kTypeDouble, Op::Double, D(kNaN), OK, Op::Int64, OK, I(INT64_MIN), kAll},
    {kTypeDouble, Op::Double, D(1e30), OK, Op::Int64, OK, I(INT64_MIN), kAll},
    {kTypeInt32, Op::Double, D(-1e30), OK, Op::Int, OK, I(0), kAll},
    // Numeric variables refuse bool access.
    {kTypeInt32, Op::None, {}, OK, Op::Bool, GET, kUntouched, kAll},
    {kTypeDouble, Op::None, {}, OK, Op::Bool, GET, kUntouched, kAll},
    {kTypeInt32, Op::Bool, B(true), SET, Op::Int, OK, I(0), kAll},
    // A bool scalar reads as 0/1, accepts only 0 and 1, and refuses doubles.
    {kTypeBool, Op::Int, I(2), SET, Op::Bool, OK, B(false), kScalar},
    {kTypeBool, Op::Int64, I(-1), SET, Op::Bool, OK, B(false), kScalar},
    {kTypeBool, Op::Char, I(1), OK, Op::Bool, OK, B(true), kScalar},
    {kTypeBool, Op::UInt64, U(1), OK, Op::Int, OK, I(1), kScalar},
    {kTypeBool, Op::Bool, B(true), OK, Op::UInt64, OK, U(1), kScalar},
    {kTypeBool, Op::Bool, B(true), OK, Op::Word32, OK, U(1), kScalar},
    {kTypeBool, Op::Bool, B(true), OK, Op::Double, GET, kUntouched, kScalar},
    {kTypeBool, Op::Double, D(1.0), SET, Op::Bool, OK, B(false), kScalar},
    // A bool array answers only the Bool pair.
    {kTypeBool, Op::Bool, B(true), OK, Op::Bool, OK, B(true), kBuffer},
    {kTypeBool, Op::Int, I(1), SET, Op::Bool, OK, B(false), kBuffer},
    {kTypeBool, Op::None, {}, OK, Op::Int, GET, kUntouched, kBuffer},
    {kTypeBool, Op::None, {}, OK, Op::Double, GET, kUntouched, kBuffer},
    // Text into a scalar: stream extraction in decimal.
    {kTypeInt32, Op::Text, S("  42abc"), OK, Op::Int, OK, I(42), kScalar},
    {kTypeInt32, Op::Text, S("abc"), CONV, Op::Int, OK, I(0), kScalar},
    {kTypeInt32, Op::Text, S(""), CONV, Op::Int, OK, I(0), kScalar},
    {kTypeInt32, Op::Text, S("2147483648"), CONV, Op::Int, OK, I(0), kScalar},
    {kTypeInt32, Op::Text, S("-2147483648"), OK, Op::Int, OK, I(INT_MIN), kScalar},
    {kTypeInt16, Op::Text, S("70000"), CONV, Op::Short, OK, I(0), kScalar},
    {kTypeInt16, Op::Text, S("-32768"), OK, Op::Short, OK, I(-32768), kScalar},
    {kTypeUInt8, Op::Text, S(" xyz"), OK, Op::UChar, OK, U(120), kScalar},
    {kTypeUInt8, Op::Text, S("   "), CONV, Op::UChar, OK, U(0), kScalar},
    {kTypeInt8, Op::Text, S("\t-5"), OK, Op::Char, OK, I('-'), kScalar},
    {kTypeInt64, Op::Text, S("-9223372036854775808"), OK, Op::Int64, OK, I(INT64_MIN), kScalar},
    {kTypeUInt64, Op::Text, S("18446744073709551616"), CONV, Op::UInt64, OK, U(0), kScalar},
    {kTypeDouble, Op::Text, S("2.5e3xyz"), OK, Op::Double, OK, D(2500.0), kScalar},
    {kTypeDouble, Op::Text, S(".5"), OK, Op::Double, OK, D(0.5), kScalar},
    {kTypeDouble, Op::Text, S("1e999"), CONV, Op::Double, OK, D(0.0), kScalar},
    {kTypeBool, Op::Text, S("true"), OK, Op::Bool, OK, B(true), kScalar},
    {kTypeBool, Op::Text, S("TRUE"), CONV, Op::Bool, OK, B(false), kScalar},
    {kTypeBool, Op::Text, S("true "), CONV, Op::Bool, OK, B(false), kScalar},
    {kTypeBool, Op::Text, S("1"), CONV, Op::Bool, OK, B(false), kScalar},
    // Text of a scalar.
    {kTypeInt8, Op::Char, I(65), OK, Op::Text, OK, S("A"), kScalar},
    {kTypeInt8, Op::Char, I(65), OK, Op::Radix, OK, S("65"), kScalar},
    {kTypeInt8, Op::Char, I(65), OK, Op::RadixHex, OK, S("0x41"), kScalar},
    {kTypeInt8, Op::Char, I(-1), OK, Op::Radix, OK, S("-1"), kScalar},
    {kTypeInt8, Op::Char, I(-1), OK, Op::RadixHex, OK, S("0xffffffff"), kScalar},
    {kTypeInt8, Op::Char, I(-128), OK, Op::RadixHex, OK, S("0xffffff80"), kScalar},
    {kTypeUInt8, Op::UChar, U(200), OK, Op::Radix, OK, S("200"), kScalar},
    {kTypeUInt8, Op::UChar, U(200), OK, Op::RadixHex, OK, S("0xc8"), kScalar},
    {kTypeInt16, Op::Short, I(-1), OK, Op::Radix, OK, S("-1"), kScalar},
    {kTypeInt16, Op::Short, I(-1), OK, Op::RadixHex, OK, S("0xffff"), kScalar},
    {kTypeInt32, Op::None, {}, OK, Op::RadixHex, OK, S("0x0"), kScalar},
    {kTypeInt32, Op::Int, I(-1), OK, Op::RadixHex, OK, S("0xffffffff"), kScalar},
    {kTypeInt64, Op::Int64, I(-1), OK, Op::RadixHex, OK, S("0xffffffffffffffff"), kScalar},
    {kTypeInt64, Op::Int64, I(INT64_MIN), OK, Op::Text, OK, S("-9223372036854775808"), kScalar},
    {kTypeUInt64, Op::UInt64, U(kU64Max), OK, Op::Text, OK, S("18446744073709551615"), kScalar},
    {kTypeUInt32, Op::UInt, U(4294967295u), OK, Op::Text, OK, S("4294967295"), kScalar},
    {kTypeDouble, Op::Double, D(2.5), OK, Op::Text, OK, S("2.5"), kScalar},
    {kTypeDouble, Op::Double, D(2.5), OK, Op::RadixHex, OK, S("0x2.5"), kScalar},
    {kTypeDouble, Op::Double, D(1234567.0), OK, Op::Text, OK, S("1.23457e+06"), kScalar},
    {kTypeDouble, Op::Double, D(100000.0), OK, Op::Text, OK, S("100000"), kScalar},
    {kTypeDouble, Op::Double, D(0.0001), OK, Op::Text, OK, S("0.0001"), kScalar},
    {kTypeDouble, Op::Double, D(1e20), OK, Op::Radix, OK, S("1e+20"), kScalar},
    {kTypeBool, Op::Bool, B(true), OK, Op::Text, OK, S("true"), kScalar},
    {kTypeBool, Op::None, {}, OK, Op::Text, OK, S("false"), kScalar},
    {kTypeBool, Op::Bool, B(true), OK, Op::Radix, OK, S("1"), kScalar},
    {kTypeBool, Op::Bool, B(true), OK, Op::RadixHex, OK, S("0x1"), kScalar},
};

void checkRow(VarVariant& var, const ConversionRow& row, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(callSet(var, row.setOp, row.setValue), row.setRc);
  eVariantErrors rc;
  const Val got = callGet(var, row.getOp, rc);
  EXPECT_EQ(rc, row.getRc);
  EXPECT_EQ(got, row.expected) << "got " << describe(got) << ", expected " << describe(row.expected);
}

// Some expected values traced: 300 is 256 + 44, so 8 bits keep 44; 70000 - 65536 = 4464 in 16
// bits; -1.5 truncates to -1 and reads as 0xFFFFFFFF. NaN and doubles beyond int64 become
// INT64_MIN, whose low 32 bits are 0, hence the 0 for -1e30 in an int32. Hex text of a signed
// 8-bit value is widened to 32 bits first (-128 gives 0xffffff80), while 16 bits keep their width
// (-1 gives 0xffff).
TEST(VarConversion, TableOverScalarsArraysAndViews) {
  int n = 0;
  for (const ConversionRow& row : kConversions) {
    SCOPED_TRACE("row " + std::to_string(n++) + " type " + std::to_string(row.type) + " set " +
                 describe(row.setValue));
    // Each place gets its own new variable, because the write of one check would otherwise be seen
    // by the next.
    if (row.where & kScalar) {
      std::unique_ptr<VarVariant> scalar(newVarValue(row.type));
      ASSERT_NE(scalar, nullptr);
      checkRow(*scalar, row, "scalar");
    }
    if (row.where & kBuffer) {
      std::unique_ptr<VarVariant> buffer(newVarBuffer(row.type, 1));
      ASSERT_NE(buffer, nullptr);
      checkRow(*buffer, row, "array");
    }
    if (row.where & kView) {
      // The view does not own its target; buffer is declared first so that it outlives the view.
      std::unique_ptr<VarVariant> buffer(newVarBuffer(row.type, 1));
      std::unique_ptr<VarVariant> view(newVarIndirect(row.type));
      ASSERT_NE(view, nullptr);
      VariableEntry target;
      target.variable = buffer.get();
      // bind is reached through VarIndirectBase; the reference cast throws if the factory returned
      // a class that is not a view.
      ASSERT_EQ(dynamic_cast<VarIndirectBase&>(*view).bind(&target, 0), OK);
      checkRow(*view, row, "view");
    }
  }
}

TEST(VarValue, ConstructionAndFactoryClasses) {
  VarValue<std::int64_t> v;
  EXPECT_EQ(v.getKind(), 0);
  EXPECT_EQ(v.getCount(), 1u);
  EXPECT_EQ(v.getElementSize(), 8u);
  EXPECT_EQ(v.bytesFromIndex(0), 8u);
  EXPECT_EQ(v.getIndex(), 0u);

  struct Row {
    ScriptTypeCode type;
    std::uint32_t size;
  };
  // With the codes written as plain numbers, a change in their numbering can show up as a wrong
  // size here.
  for (const Row r : {Row{1, 1}, Row{2, 1}, Row{3, 1}, Row{4, 2}, Row{5, 2}, Row{6, 4}, Row{7, 4}, Row{8, 8},
                      Row{9, 8}, Row{10, 8}, Row{11, 1}, Row{12, 4}, Row{13, 4}, Row{14, 1}, Row{15, 4},
                      Row{16, 4}}) {
    SCOPED_TRACE(r.type);
    std::unique_ptr<VarVariant> var(newVarValue(r.type));
    ASSERT_NE(var, nullptr);
    EXPECT_NE(dynamic_cast<VarValueBase*>(var.get()), nullptr);
    EXPECT_EQ(var->getElementSize(), r.size);
  }
  EXPECT_NE(dynamic_cast<VarValue<char>*>(std::unique_ptr<VarVariant>(newVarValue(kTypeChar)).get()), nullptr);
  EXPECT_NE(dynamic_cast<VarValue<unsigned>*>(std::unique_ptr<VarVariant>(newVarValue(kTypeSizeT)).get()), nullptr);
  EXPECT_EQ(newVarValue(kTypeVoid), nullptr);
  EXPECT_EQ(newVarValue(kFirstPlugInType), nullptr);
}

TEST(VarValue, IncrementAndDecrementWrapInTheirType) {
  struct Row {
    ScriptTypeCode type;
    Val start;
    Op startOp;
    bool up;
    Op readOp;
    Val expected;
  };
  // Stepping past the end of a type's range wraps: 255 + 1 is 0 in 8 bits and -128 - 1 is 127.
  // Doubles move by 1.0, so 0.5 goes to 1.5 or -0.5.
  const Row rows[] = {
      {kTypeUInt8, U(255), Op::UChar, true, Op::UChar, U(0)},
      {kTypeInt8, I(-128), Op::Char, false, Op::Char, I(127)},
      {kTypeInt16, I(-32768), Op::Short, false, Op::Short, I(32767)},
      {kTypeInt32, I(INT_MAX), Op::Int, true, Op::Int, I(INT_MIN)},
      {kTypeUInt32, U(0), Op::UInt, false, Op::UInt, U(4294967295u)},
      {kTypeInt64, I(INT64_MAX), Op::Int64, true, Op::Int64, I(INT64_MIN)},
      {kTypeUInt64, U(0), Op::UInt64, false, Op::UInt64, U(kU64Max)},
      {kTypeDouble, D(0.5), Op::Double, true, Op::Double, D(1.5)},
      {kTypeDouble, D(0.5), Op::Double, false, Op::Double, D(-0.5)},
      {kTypeBool, B(false), Op::Bool, true, Op::Bool, B(true)},
      {kTypeBool, B(true), Op::Bool, false, Op::Bool, B(false)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(describe(r.start));
    std::unique_ptr<VarVariant> var(newVarValue(r.type));
    ASSERT_EQ(callSet(*var, r.startOp, r.start), OK);
    EXPECT_EQ(r.up ? var->increment(3) : var->decrement(3), OK);
    eVariantErrors rc;
    EXPECT_EQ(callGet(*var, r.readOp, rc), r.expected);
  }
  // For bool a step up flips the value, so two steps end at false; it does not stay at true.
  VarValue<bool> flag;
  flag.increment(0);
  flag.increment(0);
  EXPECT_FALSE(flag.getRaw());
}

TEST(VarValue, IndexIsIgnoredByAccessAndBoundedByTheOneElement) {
  VarValue<int> v;
  EXPECT_EQ(v.setInt(17, 7), OK);
  int out = 0;
  EXPECT_EQ(v.getInt(out, 7), OK);
  EXPECT_EQ(out, 17);

  // Stepping may go one past the last element, setIndex may not: nextElement moves from 0 to 1 and
  // stops there, while setIndex(1) is refused because 1 is the count.
  EXPECT_EQ(v.previousElement(), VARIANT_BOUNDARY);
  EXPECT_EQ(v.nextElement(), OK);
  EXPECT_EQ(v.getIndex(), 1u);
  EXPECT_EQ(v.nextElement(), VARIANT_BOUNDARY);
  EXPECT_EQ(v.previousElement(), OK);
  EXPECT_EQ(v.setIndex(1), VARIANT_BOUNDARY);
  EXPECT_EQ(v.setIndex(0), OK);
  EXPECT_EQ(v.bytesFromIndex(0), 4u);
  EXPECT_EQ(v.bytesFromIndex(1), 0u);
  // 0x80000000 * 4 is 2^33, which is 0 in 32 bits; computed that way the offset would look like
  // the start and 4 bytes would be reported.
  EXPECT_EQ(v.bytesFromIndex(0x80000000u), 0u);

  void* address = v.elementAddress(9);
  EXPECT_EQ(address, v.elementAddressConst(0));
  EXPECT_EQ(v.indexOfAddress(address), 0u);
  // The distance is divided by the element size without a bounds check: 8 / 4 = 2 on a variable
  // with one element.
  EXPECT_EQ(v.indexOfAddress(static_cast<char*>(address) + 8), 2u);
}

TEST(VarValue, BoolStorageWithAnyByteReadsAsTrue) {
  // Plug-ins may copy raw bytes to a variable's element address.
  VarValue<bool> v;
  const unsigned char two = 2;
  std::memcpy(v.elementAddress(0), &two, 1);
  bool b = false;
  EXPECT_EQ(v.getBool(b, 0), OK);
  EXPECT_TRUE(b);
  int i = 0;
  EXPECT_EQ(v.getInt(i, 0), OK);
  // The stored 2 must come out as 1: a numeric read goes through the truth value, not the raw
  // byte.
  EXPECT_EQ(i, 1);
  std::string text;
  v.toString(text, 0);
  EXPECT_EQ(text, "true");
}

// A variable whose raw accessors refuse, as a plug-in variable that rejects values.
class RefusingInt : public VarValue<int> {
 public:
  bool refuseGet = false;
  bool refuseSet = false;
  // Kept apart from the storage of the base class, so a change here proves that an access went
  // through the overrides.
  int stored = 5;
  int getRaw() override {
    // Throws the bare code, which the public accessors have to catch and return as their result.
    if (refuseGet) throw VARIANT_ASSIGNMENT;
    return stored;
  }
  void setRaw(const int& v) override {
    // The throw comes before the assignment, so a refused write leaves stored as it was.
    if (refuseSet) throw VARIANT_ASSIGNMENT;
    stored = v;
  }
};

TEST(VarValue, CodesThrownByRawAccessorsBecomeResults) {
  RefusingInt v;
  v.refuseSet = true;
  EXPECT_EQ(v.setInt(9, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(v.setDouble(9.0, 0), VARIANT_ASSIGNMENT);
  // Stepping has to read before it can write; reading is allowed here, so the code comes from the
  // refused write.
  EXPECT_EQ(v.increment(0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(v.decrement(0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(v.fromString("9", 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(v.stored, 5);
  // A text that does not convert fails before the value is offered.
  EXPECT_EQ(v.fromString("x", 0), CONV);

  v.refuseGet = true;
  // 77 must survive: a throw while reading has to leave the output untouched, not zeroed.
  int out = 77;
  EXPECT_EQ(v.getInt(out, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(out, 77);
  std::uint64_t wide = 77;
  EXPECT_EQ(v.getUInt64(wide, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(wide, 77u);
  std::string text = "keep";
  EXPECT_EQ(v.toString(text, 0), VARIANT_ASSIGNMENT);
  EXPECT_EQ(v.toStringRadix(text, 0, true), VARIANT_ASSIGNMENT);
  EXPECT_EQ(text, "keep");

  // Every access goes through the raw accessors.
  v.refuseGet = v.refuseSet = false;
  // A setter for another type converts and then calls setRaw as well: the short -2 arrives as an
  // int, and the step up reads it and stores -1.
  EXPECT_EQ(v.setShort(-2, 0), OK);
  EXPECT_EQ(v.stored, -2);
  EXPECT_EQ(v.increment(0), OK);
  EXPECT_EQ(v.stored, -1);
}

}  // namespace
