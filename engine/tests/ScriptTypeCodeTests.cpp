/*
 * Checks the type-code lookups in both directions: from a code to its name, byte size and basic
 * class, and from a script name back to a code. Both tests only read the lookups, so they are
 * independent.
 */
#include <gtest/gtest.h>

#include "engine/ScriptTypeCode.h"

namespace {

TEST(ScriptTypeCode, NamesSizesAndClasses) {
  struct Row {
    ScriptTypeCode code;
    const char* name;
    std::uint32_t size;
    ScriptTypeCode basicClass;
  };
  // Size and class are separate answers: code 11 has size 0 but class 3, so a zero size does not
  // imply class 0.
  const Row rows[] = {
      {0, "void", 0, 0},     {1, "bool", 1, 1},   {2, "int8", 1, 2},     {3, "uint8", 1, 3},
      {4, "int16", 2, 4},    {5, "uint16", 2, 5}, {6, "int32", 4, 6},    {7, "uint32", 4, 7},
      {8, "int64", 8, 8},    {9, "uint64", 8, 9}, {10, "double", 8, 10}, {11, "?", 0, 3},
      {12, "size_t", 4, 7},  {13, "c_int", 4, 6}, {14, "char", 1, 2},    {15, "ehCode", 4, 6},
      {16, "?", 4, 6},       {17, "?", 0, 0},     {1000, "?", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_STREQ(ScriptTypeName(r.code), r.name);
    EXPECT_EQ(ScriptTypeSize(r.code), r.size);
    EXPECT_EQ(ScriptTypeClass(r.code), r.basicClass);
  }
}

TEST(ScriptTypeCode, FromNameIsCaseSensitiveAndFirstRowWins) {
  ScriptTypeCode code = 99;
  EXPECT_TRUE(ScriptTypeFromName("uchar", code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(ScriptTypeFromName("tByteCount", code));
  EXPECT_EQ(code, 12u);
  EXPECT_TRUE(ScriptTypeFromName("void", code));
  EXPECT_EQ(code, 0u);
  // Restores a value no lookup here returns, so the last check proves that misses leave the output
  // untouched.
  code = 99;
  EXPECT_FALSE(ScriptTypeFromName("UChar", code));
  EXPECT_FALSE(ScriptTypeFromName("tbytecount", code));
  EXPECT_FALSE(ScriptTypeFromName("", code));
  EXPECT_EQ(code, 99u);
}

}  // namespace
