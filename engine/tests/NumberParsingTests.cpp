/*
 * Runs tables of texts through the number readers and checks the return code, the type chosen and
 * which bits of the value were written. Values start as kFill, so a 32-bit result must leave the
 * upper half as it was, while 64-bit and double results replace all of it. A text refused with 1
 * gets kTypeVoid and leaves the value untouched. The last tests cover boolean words and the
 * trimming of blanks.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/NumberParsing.h"

namespace {

constexpr std::uint64_t kFill = 0xA5A5A5A5'5A5A5A5Aull;  // marks bits a reader must not touch

struct IntegerCase {
  const char* text;
  int result;
  ScriptTypeCode type;
  std::uint64_t value;  // whole value after the call, starting from kFill
};

// The number of characters picks the type, not the value: "00000001" has 8 and gives kTypeUInt32,
// "000000001" has 9 and gives kTypeUInt64, and 17 are refused. A sign counts too, so "-" with 16
// digits is too long. Text without digits still returns 0 but writes no bits.
TEST(NumberParsing, HexTypesAndValues) {
  const IntegerCase cases[] = {
      {"FFFFFFFF", 0, kTypeUInt32, 0xA5A5A5A5'FFFFFFFFull},
      {"ffffffff", 0, kTypeUInt32, 0xA5A5A5A5'FFFFFFFFull},
      {"00000001", 0, kTypeUInt32, 0xA5A5A5A5'00000001ull},
      {"0", 0, kTypeUInt32, 0xA5A5A5A5'00000000ull},
      {"100000000", 0, kTypeUInt64, 0x1'00000000ull},
      {"000000001", 0, kTypeUInt64, 1},
      {"FFFFFFFFFFFFFFFF", 0, kTypeUInt64, ~0ull},
      {"0123456789abcdef", 0, kTypeUInt64, 0x0123456789ABCDEFull},
      {"10000000000000000", 1, kTypeVoid, kFill},  // 17 characters
      // The C library's hexadecimal scanner rules.
      {"1fz", 0, kTypeUInt32, 0xA5A5A5A5'0000001Full},
      {" +1f", 0, kTypeUInt32, 0xA5A5A5A5'0000001Full},
      {"-1", 0, kTypeUInt32, 0xA5A5A5A5'FFFFFFFFull},
      {"0X1F", 0, kTypeUInt32, 0xA5A5A5A5'0000001Full},
      {"0x", 0, kTypeUInt32, 0xA5A5A5A5'00000000ull},
      {"-0000000000000001", 1, kTypeVoid, kFill},
      {"-000000000000001", 0, kTypeUInt64, ~0ull},
      {"", 0, kTypeUInt32, kFill},  // no digits: nothing read
      {"xyz", 0, kTypeUInt32, kFill},
      {"-", 0, kTypeUInt32, kFill},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 stands in as the starting type, so a reader that forgot to set the type would be noticed.
    ParsedNumber n{kFill, 99};
    EXPECT_EQ(ParseHexNumber(c.text, n), c.result);
    EXPECT_EQ(n.type, c.type);
    EXPECT_EQ(n.value, c.value);
  }
}

// Up to 10 digits the value decides: 2147483647 is kTypeInt32, 2147483648 is kTypeUInt32 and
// 4294967296 is kTypeInt64. Eleven digits give kTypeInt64 even for the value 1. Unlike the
// hexadecimal reader, empty text writes a 0 into the low half.
TEST(NumberParsing, DecimalTakesTheNarrowestType) {
  const IntegerCase cases[] = {
      {"0", 0, kTypeInt32, 0xA5A5A5A5'00000000ull},
      {"2147483647", 0, kTypeInt32, 0xA5A5A5A5'7FFFFFFFull},
      {"2147483648", 0, kTypeUInt32, 0xA5A5A5A5'80000000ull},
      {"4294967295", 0, kTypeUInt32, 0xA5A5A5A5'FFFFFFFFull},
      {"4294967296", 0, kTypeInt64, 0x1'00000000ull},
      {"9223372036854775807", 0, kTypeInt64, 0x7FFFFFFF'FFFFFFFFull},
      {"9223372036854775808", 0, kTypeUInt64, 0x80000000'00000000ull},
      {"18446744073709551615", 0, kTypeUInt64, ~0ull},
      {"18446744073709551616", 1, kTypeVoid, kFill},
      {"000000000000000000000", 1, kTypeVoid, kFill},  // 21 digits: leading zeros count
      {"00000000001", 0, kTypeInt64, 1},                // 11 digits
      {"0000000001", 0, kTypeInt32, 0xA5A5A5A5'00000001ull},
      {"3000000000", 0, kTypeUInt32, 0xA5A5A5A5'B2D05E00ull},
      {"", 0, kTypeInt32, 0xA5A5A5A5'00000000ull},  // reads as 0
      {"-5", 0, kTypeInt32, 0xA5A5A5A5'FFFFFFFBull},
      {"12ab", 0, kTypeInt32, 0xA5A5A5A5'0000000Cull},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedNumber n{kFill, 99};
    EXPECT_EQ(ParseDecimalNumber(c.text, n), c.result);
    EXPECT_EQ(n.type, c.type);
    EXPECT_EQ(n.value, c.value);
  }
}

TEST(NumberParsing, DoubleFillsAllBits) {
  ParsedNumber n{kFill, 0};
  EXPECT_EQ(ParseDoubleNumber("2.5", n), 0);
  EXPECT_EQ(n.type, kTypeDouble);
  EXPECT_EQ(n.asDouble(), 2.5);
  EXPECT_EQ(ParseDoubleNumber("  -1e3xyz", n), 0);
  EXPECT_EQ(n.asDouble(), -1000.0);
  EXPECT_EQ(ParseDoubleNumber("abc", n), 0);  // no number: 0.0, all bits clear
  EXPECT_EQ(n.type, kTypeDouble);
  EXPECT_EQ(n.value, 0u);
  // The length 6 keeps the null character and the "9" in the string; reading must stop at the null
  // and give 7.25.
  std::string embedded("7.25\0" "9", 6);
  EXPECT_EQ(ParseDoubleNumber(embedded, n), 0);
  EXPECT_EQ(n.asDouble(), 7.25);
}

TEST(NumberParsing, BooleanWords) {
  struct Case {
    const char* text;
    bool isWord;
    const char* valueText;  // what ReplaceBooleanWord leaves in "keep"
  };
  const Case cases[] = {
      {"true", true, "1"}, {"FALSE", true, "0"}, {"On", true, "1"},  {"Off", true, "0"},
      {"YES", true, "1"},  {"no", true, "0"},    {"y", false, "keep"}, {"yes ", false, "keep"},
      {"", false, "keep"}, {"1", false, "keep"}, {"nO", true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsBooleanWord(c.text), c.isWord);
    std::string out = "keep";
    // A text that is not a boolean word must leave the output string alone, which "keep" makes
    // visible.
    ReplaceBooleanWord(c.text, out);
    EXPECT_EQ(out, c.valueText);

    ParsedNumber n{kFill, 0};
    EXPECT_EQ(BooleanWordValue(c.text, n), 0);
    EXPECT_EQ(n.type, kTypeUInt32);
    EXPECT_EQ(n.highWord(), 0xA5A5A5A5u);
    // For a text that is not a boolean word the call still returns 0 and sets the type, but the
    // low word keeps its old bits. The return code therefore cannot tell words from other text;
    // IsBooleanWord does that.
    EXPECT_EQ(n.lowWord(), c.isWord ? (c.valueText[0] == '1' ? 1u : 0u) : 0x5A5A5A5Au);
  }
}

TEST(NumberParsing, TrimBlanks) {
  EXPECT_EQ(TrimBlanks(" \t abc d \t"), "abc d");
  EXPECT_EQ(TrimBlanks("abc"), "abc");
  EXPECT_EQ(TrimBlanks(" \t \t"), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("\nx\n"), "\nx\n");  // only spaces and tabs are blanks
}

}  // namespace
