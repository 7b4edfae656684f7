/*
 * Checks printf-style formatting at three levels: splitting a format text into conversions,
 * printing into a newly made buffer, and rendering whole formats with script values. For the
 * scanner, a helper calls it until the text is used up and records what each call left behind, to
 * be compared step by step. For rendering, another helper wraps plain values as script variables,
 * feeds them through an argument source and collects the text together with the messages sent to
 * the sink. Most tests are tables of a format and its exact result, so a changed warning or
 * padding rule shows up as a differing string.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/FormatArgumentSource.h"
#include "engine/FormatScanner.h"
#include "engine/VarVariant.h"
#include "engine/VariableEntry.h"

namespace {

// ---------------------------------------------------------------- scanner

struct Step {
  // Literal text passed by this call, with "%%" already reduced to "%"; a refused conversion is
  // copied here as well, so "abc%5" gives "abc%5".
  std::string appended;
  // 0 at the end of the text, -1 for a refused conversion, otherwise the number of arguments
  // needed: one for the value plus one per '*', so "%*.*d" gives 3.
  std::int32_t outcome;
  // 1 signed integer, 2 unsigned integer, 3 character, 4 floating point, 5 text, 6 refused, 0 when
  // the call found no conversion.
  std::int32_t dataClass;
  // The conversion without the literal text before it. A plain integer conversion gains I64 here:
  // "%5d" is kept as "%5I64d".
  std::string spec;
  std::string warnings;
  std::string rest;  // the cursor after the call
};

// Runs one scanner over the whole format, so anything left over from an earlier call would show in
// a later step. Each call moves the cursor on, and the next call starts from there.
std::vector<Step> scanAll(std::string_view format) {
  std::vector<Step> steps;
  FormatScanner scanner;
  std::string_view cursor = format;
  // The bound ends the test with a wrong step count, instead of an endless loop, if the cursor
  // ever stops advancing.
  for (int guard = 0; guard < 20; ++guard) {
    // A new string per call keeps the text of earlier calls out of this step.
    std::string out;
    const std::int32_t outcome = scanner.nextSpecifier(out, cursor);
    EXPECT_EQ(scanner.argumentCount(), outcome);
    steps.push_back({out, outcome, scanner.dataClass(), scanner.spec(), scanner.warningText(),
                     std::string(cursor)});
    // The step with outcome 0 is stored before leaving, so every expected list must end with one.
    if (outcome == 0) break;
  }
  return steps;
}

void expectSteps(std::string_view format, const std::vector<Step>& expected) {
  SCOPED_TRACE(std::string(format));
  const std::vector<Step> got = scanAll(format);
  // Stops here when the counts differ, since the loop below indexes both vectors by the same i. It
  // leaves this helper but not the calling test, which goes on with its next format.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].appended, expected[i].appended);
    EXPECT_EQ(got[i].outcome, expected[i].outcome);
    EXPECT_EQ(got[i].dataClass, expected[i].dataClass);
    EXPECT_EQ(got[i].spec, expected[i].spec);
    EXPECT_EQ(got[i].warnings, expected[i].warnings);
    EXPECT_EQ(got[i].rest, expected[i].rest);
  }
}

// What a call gives when nothing is left to scan. A format ending right after a conversion needs
// it as its last step; with literal text at the end, that text comes with the outcome 0 instead.
const Step kEnd{"", 0, 0, "", "", ""};
constexpr const char* kNoType = "Warning: Format specifier contained no data type.\n";

// Before the first scan the accessors report the same empty state as after the end of a text.
TEST(FormatScanner, StartsEmpty) {
  const FormatScanner scanner;
  EXPECT_EQ(scanner.spec(), "");
  EXPECT_EQ(scanner.warningText(), "");
  EXPECT_EQ(scanner.argumentCount(), 0);
  EXPECT_EQ(scanner.dataClass(), 0);
}

TEST(FormatScanner, LiteralTextAndValidConversions) {
  // "%%" does not end a scan: the whole text comes back from a single call, with no conversion
  // found.
  expectSteps("100%% done", {{"100% done", 0, 0, "", "", ""}});
  expectSteps("plain", {{"plain", 0, 0, "", "", ""}});
  expectSteps("", {kEnd});
  expectSteps("%-8.3f|", {{"", 1, 4, "%-8.3f", "", "|"}, {"|", 0, 0, "", "", ""}});
  // The first call passes "a%%b" as "a%b" and stops behind "%5d"; the second finds only the
  // literal "c". The spec is empty again by then.
  expectSteps("a%%b%5dc", {{"a%b", 1, 1, "%5I64d", "", "c"}, {"c", 0, 0, "", "", ""}});
  expectSteps("%08x", {{"", 1, 2, "%08I64x", "", ""}, kEnd});
  expectSteps("%*.*d", {{"", 3, 1, "%*.*I64d", "", ""}, kEnd});
  expectSteps("%.*s", {{"", 2, 5, "%.*s", "", ""}, kEnd});
  // A length modifier written in the format is kept as it stands, and no I64 is added.
  expectSteps("%ld%hhX%lli", {{"", 1, 1, "%ld", "", "%hhX%lli"},
                              {"", 1, 2, "%hhX", "", "%lli"},
                              {"", 1, 1, "%lli", "", ""},
                              kEnd});
  expectSteps("%c%hc%s%hs%G%lf", {{"", 1, 3, "%c", "", "%hc%s%hs%G%lf"},
                                  {"", 1, 3, "%hc", "", "%s%hs%G%lf"},
                                  {"", 1, 5, "%s", "", "%hs%G%lf"},
                                  {"", 1, 5, "%hs", "", "%G%lf"},
                                  {"", 1, 4, "%G", "", "%lf"},
                                  {"", 1, 4, "%lf", "", ""},
                                  kEnd});
  expectSteps("%jd%zu%to", {{"", 1, 1, "%jd", "", "%zu%to"},
                            {"", 1, 2, "%zu", "", "%to"},
                            {"", 1, 2, "%to", "", ""},
                            kEnd});
}

TEST(FormatScanner, InvalidConversionsAreCopiedWithTheirWarning) {
  // The scan gives up at the third '*', which is still copied, so the remaining "d" is read as
  // literal text by the next call.
  expectSteps("%*.*.*d", {{"%*.*.*", -1, 6, "%*.*.*",
                           "Warning: Format specifier contained two many '*'s.\n", "d"},
                          {"d", 0, 0, "", "", ""}});
  expectSteps("%q", {{"%q", -1, 6, "%q",
                      "Warning: Format specifier contained unrecognized token 'q'.\n", ""},
                     kEnd});
  expectSteps("%p", {{"%p", -1, 6, "%p", "Warning: Format specifier 'p' not supported.\n", ""}, kEnd});
  expectSteps("%5n", {{"%5n", -1, 6, "%5n", "Warning: Format specifier 'n' not supported.\n", ""}, kEnd});
  // The text before the conversion is part of the output but not of the spec.
  expectSteps("abc%5", {{"abc%5", -1, 6, "%5", kNoType, ""}, kEnd});
  expectSteps("x%", {{"x%", -1, 6, "%", kNoType, ""}, kEnd});
  // I64 is what the scanner inserts itself, not something a format may contain: the scan stops at
  // 'I' and "64d" becomes literal text.
  expectSteps("%I64d", {{"%I", -1, 6, "%I",
                         "Warning: Format specifier contained unrecognized token 'I'.\n", "64d"},
                        {"64d", 0, 0, "", "", ""}});
  // Each scan reports its own warnings only.
  expectSteps("%p and %q.", {{"%p", -1, 6, "%p", "Warning: Format specifier 'p' not supported.\n", " and %q."},
                             {" and %q", -1, 6, "%q",
                              "Warning: Format specifier contained unrecognized token 'q'.\n", "."},
                             {".", 0, 0, "", "", ""}});
}

// Conversions the C library would read with another type than the one handed over,
// or whose parts are out of the C order: refused, never rendered.
TEST(FormatScanner, RefusesWhatTheCLibraryWouldMisread) {
  struct Case {
    const char* format;
    const char* warning;
  };
  // Two kinds of refusal: a modifier that does not suit the type is reported together with it, as
  // in 'ls', while a part in the wrong place is reported by its first character, as the '.' in
  // "%5l.3d".
  const Case cases[] = {
      {"%ls", "Warning: Format specifier 'ls' not supported.\n"},
      {"%lc", "Warning: Format specifier 'lc' not supported.\n"},
      {"%Lf", "Warning: Format specifier 'Lf' not supported.\n"},
      {"%Ld", "Warning: Format specifier 'Ld' not supported.\n"},
      {"%hf", "Warning: Format specifier 'hf' not supported.\n"},
      {"%zs", "Warning: Format specifier 'zs' not supported.\n"},
      {"%lls", "Warning: Format specifier 'lls' not supported.\n"},
      {"%llld", "Warning: Format specifier 'llld' not supported.\n"},
      {"%lhd", "Warning: Format specifier 'lhd' not supported.\n"},
      {"%hhhx", "Warning: Format specifier 'hhhx' not supported.\n"},
      {"%5l.3d", "Warning: Format specifier contained unrecognized token '.'.\n"},
      {"%l5d", "Warning: Format specifier contained unrecognized token '5'.\n"},
      {"%5.3.1f", "Warning: Format specifier contained unrecognized token '.'.\n"},
      {"%5-d", "Warning: Format specifier contained unrecognized token '-'.\n"},
      {"%**d", "Warning: Format specifier contained unrecognized token '*'.\n"},
      {"%5*d", "Warning: Format specifier contained unrecognized token '*'.\n"},
  };
  for (const Case& c : cases) {
    // The whole conversion is consumed even where the warning names a character in its middle:
    // "%5l.3d" is copied up to and including the 'd', leaving the cursor empty.
    expectSteps(c.format, {{c.format, -1, 6, c.format, c.warning, ""}, kEnd});
  }
}

// ---------------------------------------------------------------- FormatToNewBuffer

TEST(FormatToNewBuffer, GrowsUntilTheWholeTextFits) {
  // The lengths lie on both sides of 100 because the terminating zero counts too: 99 characters
  // fill 100 bytes, and 100 characters need 101.
  for (const int length : {0, 1, 99, 100, 101, 250, 5000}) {
    SCOPED_TRACE(length);
    const std::string expected(static_cast<std::size_t>(length), 'x');
    const auto text = FormatToNewBuffer("%s", expected.c_str());
    // Ends the test on a null result, from which no std::string may be built.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), expected);
  }
  const auto mixed = FormatToNewBuffer("%0250d|%s", 7, "end");
  ASSERT_NE(mixed, nullptr);
  // 250 padded digits, the bar and "end" make 254. Position 243 below is where the last seven
  // digits start.
  EXPECT_EQ(std::strlen(mixed.get()), 254u);
  EXPECT_EQ(std::string(mixed.get()).substr(243), "0000007|end");
}

// ---------------------------------------------------------------- formatting

// A scalar script value with the usual conversions between numbers; a text reads
// only as a text.
class TestValue final : public VarVariant {
 public:
  using Value = std::variant<std::int64_t, double, std::string>;
  explicit TestValue(Value v) : value_(std::move(v)) {}

  eVariantErrors getInt(int& out, std::uint32_t i) override { return number(out, i); }
  eVariantErrors getInt64(std::int64_t& out, std::uint32_t i) override { return number(out, i); }
  eVariantErrors getUInt64(std::uint64_t& out, std::uint32_t i) override { return number(out, i); }
  eVariantErrors getUShort(unsigned short& out, std::uint32_t i) override { return number(out, i); }
  eVariantErrors getDouble(double& out, std::uint32_t i) override { return number(out, i); }
  // Numbers are not turned into text here, so "%s" with an integer argument ends in the
  // incompatible type warning.
  eVariantErrors toString(std::string& out, std::uint32_t i) override {
    if (i != 0) return VARIANT_BOUNDARY;
    if (const auto* s = std::get_if<std::string>(&value_)) {
      out = *s;
      return VARIANT_NO_ERROR;
    }
    return VARIANT_STRING_CONVERSION;
  }
  void* elementAddress(std::uint32_t) override { return nullptr; }
  const void* elementAddressConst(std::uint32_t) override { return nullptr; }
  std::uint32_t indexOfAddress(const void*) override { return 0; }

 private:
  // Shared by all numeric getters. A stored integer or double is cast to the requested type; a
  // stored text fails and leaves out untouched. Index 0 is the one element a scalar has.
  template <typename T>
  eVariantErrors number(T& out, std::uint32_t i) {
    if (i != 0) return VARIANT_BOUNDARY;
    if (const auto* n = std::get_if<std::int64_t>(&value_)) {
      // The cast wraps instead of failing: -1 read as std::uint64_t becomes 18446744073709551615.
      out = static_cast<T>(*n);
      return VARIANT_NO_ERROR;
    }
    if (const auto* d = std::get_if<double>(&value_)) {
      out = static_cast<T>(*d);  // tests use doubles in range only
      return VARIANT_NO_ERROR;
    }
    return VARIANT_ILLEGAL_GET;
  }
  Value value_;
};

struct Missing {};  // a reference without a variable
using Arg = std::variant<std::int64_t, double, std::string, Missing>;

// One entry in messages per call of the sink, in order, so a warning sent in two parts takes two
// entries.
struct Rendered {
  std::string text;
  std::vector<std::string> messages;
};

Rendered render(std::string_view format, const std::vector<Arg>& args) {
  // values and entries own the objects that the references reach by plain pointer. Each object is
  // allocated separately, so its address stays valid while the vectors grow, and both vectors
  // outlive the formatting call.
  std::vector<std::unique_ptr<TestValue>> values;
  std::vector<std::unique_ptr<VariableEntry>> entries;
  std::vector<VariableReference> refs;
  for (const Arg& a : args) {
    entries.push_back(std::make_unique<VariableEntry>());
    // A Missing argument still gets an entry and a reference, but the entry's variable is never
    // set.
    if (!std::holds_alternative<Missing>(a)) {
      values.push_back(std::make_unique<TestValue>(std::visit(
          [](const auto& v) -> TestValue::Value {
            // The visitor has to return a value for every alternative to compile; the check above
            // keeps Missing from getting here, so this zero is never used.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Missing>) return std::int64_t{0};
            else return v;
          },
          a)));
      entries.back()->variable = values.back().get();
    }
    refs.push_back({entries.back().get(), 0});
  }
  VariableArgumentSource source(std::move(refs));
  Rendered r;
  // The return value must be 0 for every format rendered this way, including those that produce
  // warnings.
  EXPECT_EQ(FormatWithArguments(r.text, format, source,
                                [&](const std::string& m) { r.messages.push_back(m); }),
            0);
  return r;
}

using I = std::int64_t;
using S = std::string;

TEST(FormatWithArguments, RendersEachClass) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    const char* text;
  };
  // Arguments are taken in the order width, precision, value: "%*.*d" with 6, 3 and 7 gives "
  // 007". A character uses the low byte of its number, so 0x142 prints as 'B' (0x42).
  const Case cases[] = {
      {"no conversion", {}, "no conversion"},
      {"100%% done", {}, "100% done"},
      {"%*d", {I{5}, I{42}}, "   42"},
      {"[%d|%i|%5d|%-5d|%05d]", {I{-3}, I{4}, I{5}, I{6}, I{-7}}, "[-3|4|    5|6    |-0007]"},
      {"%+d % d %.3d %#x %#o %X", {I{5}, I{5}, I{7}, I{255}, I{8}, I{255}}, "+5  5 007 0xff 010 FF"},
      {"%d", {I{INT64_MIN}}, "-9223372036854775808"},
      {"%e|%.2f|%g|%08.3f|%-7.1E|%lf", {1234.5, 2.346, 0.0001, -3.14159, 2.0, 2.5},
       "1.234500e+03|2.35|0.0001|-003.142|2.0E+00|2.500000"},
      {"%f", {I{3}}, "3.000000"},  // integers read as double
      {"%c%c%3c|%-3c|%hc", {I{'A'}, I{0x142}, I{'x'}, I{'y'}, I{'z'}}, "AB  x|y  |z"},
      {"%s|%.3s|%-5s|%5.1s|%.0s|%hs", {S{"abc"}, S{"abcdef"}, S{"ab"}, S{"xyz"}, S{"q"}, S{"h"}},
       "abc|abc|ab   |    x||h"},
      {"[%s]", {S{""}}, "[]"},
      // '*' values: a negative width left-justifies, a negative precision is absent.
      {"%*d|%.*d|%.*d|%*.*d|%.*s", {I{-5}, I{42}, I{-1}, I{42}, I{4}, I{42}, I{6}, I{3}, I{7}, I{2}, S{"abcdef"}},
       "42   |42|0042|   007|ab"},
      // Flags the C library leaves undefined for a conversion are dropped.
      {"%#d|%05s|%.3c|%#u", {I{5}, S{"ab"}, I{'A'}, I{9}}, "5|   ab|A|9"},
      {"%d", {I{1}, I{2}}, "1"},  // arguments left over are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Rendered r = render(c.format, c.args);
    EXPECT_EQ(r.text, c.text);
    EXPECT_TRUE(r.messages.empty());
  }
}

// Script length modifiers keep their 32-bit meaning: none, ll, j and the inserted
// I64 read 64 bits; l, z and t 32 bits; h 16 bits; hh 8 bits.
TEST(FormatWithArguments, LengthModifiersMapToScriptWidths) {
  struct Case {
    const char* format;
    std::int64_t value;
    const char* text;
  };
  // 0x1'00000005 shows the width read: all 64 bits give 4294967301, the low 32 bits give 5. Sign
  // follows the narrowed value: 0x18000 cut to 16 bits is 0x8000, which "%hd" prints as -32768.
  const Case cases[] = {
      {"%d", 0x1'00000005, "4294967301"},   {"%u", -1, "18446744073709551615"},
      {"%x", -1, "ffffffffffffffff"},       {"%o", 8, "10"},
      {"%ld", 0x1'00000005, "5"},           {"%ld", 0xFFFFFFFF, "-1"},
      {"%li", 0x80000000, "-2147483648"},   {"%lx", -1, "ffffffff"},
      {"%lu", -1, "4294967295"},            {"%lld", 0x1'00000005, "4294967301"},
      {"%llX", -1, "FFFFFFFFFFFFFFFF"},     {"%jd", 0x1'00000005, "4294967301"},
      {"%ju", -1, "18446744073709551615"},  {"%zu", 0x1'00000001, "1"},
      {"%zd", 0xFFFFFFFF, "-1"},            {"%td", 0xFFFFFFFF, "-1"},
      {"%tx", -1, "ffffffff"},              {"%hd", 0x18000, "-32768"},
      {"%hu", -1, "65535"},                 {"%hx", 0x12345, "2345"},
      {"%hhd", 0x1FF, "-1"},                {"%hhu", 0x1FF, "255"},
      {"%hhx", 0xABC, "bc"},                {"%08lx", 0xABC, "00000abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(render(c.format, {I{c.value}}).text, c.text);
  }
}

// Widths and precisions are clamped, so a script cannot make one conversion huge.
TEST(FormatWithArguments, WidthAndPrecisionAreBounded) {
  const auto width = static_cast<std::size_t>(kMaxFormatWidth);
  const auto precision = static_cast<std::size_t>(kMaxFormatPrecision);

  // The digits exceed any integer type, yet the result is exactly the maximum width, with the
  // value right-aligned at its end.
  std::string text = render("%999999999999999999999d", {I{1}}).text;
  EXPECT_EQ(text.size(), width);
  EXPECT_EQ(text.back(), '1');

  text = render("%*d", {I{INT_MAX}, I{1}}).text;
  EXPECT_EQ(text.size(), width);
  EXPECT_EQ(text.back(), '1');

  text = render("%*d", {I{INT_MIN}, I{1}}).text;  // negated in 64 bits, then clamped
  EXPECT_EQ(text.size(), width);
  EXPECT_EQ(text.front(), '1');

  // For an integer the precision is the least number of digits, so the zeros alone bring the text
  // to the limit.
  text = render("%.99999d", {I{1}}).text;
  EXPECT_EQ(text.size(), precision);

  text = render("%.*f", {I{INT_MAX}, 1.0}).text;
  EXPECT_EQ(text.size(), 2 + precision);
  EXPECT_EQ(text.substr(0, 3), "1.0");

  // The size holds as long as kMaxFormatPrecision + 8 is not below kMaxFormatWidth; otherwise
  // padding would decide it. Keep this in mind when changing either constant.
  text = render("%-*.*e", {I{100000}, I{100000}, -1e300}).text;
  EXPECT_EQ(text.size(), 3 + precision + 5);  // "-1.", the digits, "e+300": wider than the width
  EXPECT_EQ(text.substr(0, 3), "-1.");

  // A precision beyond the text's length changes nothing; a long text is not cut.
  const std::string longText(10000, 'a');
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 10000 characters.
  EXPECT_TRUE(render("%.*s", {I{INT_MAX}, S{longText}}).text == longText);
  EXPECT_TRUE(render("%.10000s", {S{longText}}).text == longText);
  EXPECT_TRUE(render("%s", {S{longText}}).text == longText);
  // One letter is cut; as all letters are equal, substr(1) equals the first 9999.
  EXPECT_TRUE(render("%.9999s", {S{longText}}).text == longText.substr(1));
}

TEST(FormatWithArguments, RefusedConversionsTakeNoArgument) {
  // The single argument must still be there for "%d" after three refused conversions.
  const Rendered r = render("%ls|%n|%Lf|%d", {I{7}});
  EXPECT_EQ(r.text, "%ls|%n|%Lf|7");
  EXPECT_EQ(r.messages, (std::vector<std::string>{
                            "Warning: Format specifier 'ls' not supported.\n",
                            "Warning: Format specifier 'n' not supported.\n",
                            "Warning: Format specifier 'Lf' not supported.\n",
                        }));
}

TEST(FormatWithArguments, IncompleteConversionsGiveAPlaceholderAndAWarning) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    const char* text;
    std::vector<std::string> messages;
  };
  // This warning has no line feed of its own; it reaches the sink as a second message, hence the
  // "\n" entries below.
  const std::string incompatible = "Warning: format string requires incompatible argument type.";
  // In "%*.*d|%d" with "w" and 42, the text fails as the width, the precision and value are then
  // not fetched, and 42 goes to the second conversion.
  const Case cases[] = {
      {"%d %d", {I{7}}, "7 <?>", {"Warning: Format argument missing.\n"}},
      {"%s", {}, "<?>", {"Warning: Format argument missing.\n"}},
      {"%*d", {}, "<?>", {"Warning: format variable width/precision not provided."}},
      {"%*.*d", {}, "<?>", {"Warning: format variable precision not provided."}},
      {"%*.*d", {I{5}}, "<?>", {"Warning: format variable width/precision not provided."}},
      {"%*.*d", {I{5}, I{2}}, "<?>", {"Warning: Format argument missing.\n"}},
      // An unusable '*' value is used up and the conversion takes no value.
      {"%*d|%d", {S{"w"}, I{42}}, "<?>|42", {"Warning: format variable width not useable."}},
      {"%*.*d|%d", {S{"w"}, I{42}}, "<?>|42", {"Warning: format variable precision not useable."}},
      // An unusable value is used up too.
      {"%d|%d", {S{"x"}, I{3}}, "<?>|3", {incompatible, "\n"}},
      {"%s|%s", {I{1}, S{"ok"}}, "<?>|ok", {incompatible, "\n"}},
      {"%s|%c", {Missing{}, Missing{}}, "<?>|<?>", {incompatible, "\n", incompatible, "\n"}},
      {"%q%d", {I{1}}, "%q1", {"Warning: Format specifier contained unrecognized token 'q'.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Rendered r = render(c.format, c.args);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.messages, c.messages);
  }
}

TEST(FormatWithArguments, WorksWithoutAMessageSink) {
  VariableArgumentSource none(std::vector<VariableReference>{});
  // The old content must be gone afterwards: the result replaces the string instead of being
  // appended.
  std::string out = "old";
  // With an empty sink, both the missing arguments and the refused "%p" are handled as usual, just
  // without messages.
  EXPECT_EQ(FormatWithArguments(out, "%d|%p|%s", none, {}), 0);
  EXPECT_EQ(out, "<?>|%p|<?>");
}

// The formatting operations check that they are asked for the conversion found.
TEST(FormatScanner, FormattingChecksClassAndStarCount) {
  FormatScanner scanner;
  std::string_view cursor = "%*.2f";
  std::string out;
  // One '*' plus the value make 2; the fixed precision .2 needs no argument.
  ASSERT_EQ(scanner.nextSpecifier(out, cursor), 2);
  const int one[] = {8};
  // Fails on the class, as the conversion found is floating point; the next call has the right
  // class but lacks the value for '*'.
  EXPECT_FALSE(scanner.formatSigned(out, one, 1));
  EXPECT_FALSE(scanner.formatFloat(out, {}, 1.0));
  EXPECT_EQ(out, "");
  // The two refused calls have not used up the conversion. Width 8 pads the four characters of
  // "1.00" with four spaces.
  EXPECT_TRUE(scanner.formatFloat(out, one, 1.0));
  EXPECT_EQ(out, "    1.00");

  cursor = "%q";
  ASSERT_EQ(scanner.nextSpecifier(out, cursor), -1);
  // The scan has copied the refused "%q" into out, so it is emptied before checking that
  // formatString adds nothing.
  out.clear();
  EXPECT_FALSE(scanner.formatString(out, {}, "x"));
  EXPECT_EQ(out, "");
}

}  // namespace
