/*
 * Checks the character commands by running them through a virtual machine stack, one integer
 * argument in and one integer result out. The conversions must leave anything but letters
 * unchanged, while the classifications are judged just by zero or non-zero. Both groups are also
 * fed integers far outside the character range, which a script can pass freely.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "engine/VirtualMachineStack.h"
#include "PlugIns/Math/ctypePlugIn.h"
#include "tests/support/PlugInCall.h"

namespace {

class ctypeCommands : public ::testing::Test {
 protected:
  // init comes first because the lookup in call needs the commands registered; the stack starts
  // empty.
  void SetUp() override {
    ASSERT_TRUE(plugIn.init(PlugInInitRecord{}));
    plugIn.setVMStack(&stack);
  }

  // Runs the command as a script call would: the argument's cell, then execute.
  int call(const std::string& name, int c) {
    // Negative arguments travel as their 32-bit pattern: EOF goes in as 0xFFFFFFFF, and the cast
    // on the way out turns that pattern back into -1.
    CommandDescriptor d;
    EXPECT_EQ(plugIn.getCommandsInterface().findCommand(name, d, true), 0u) << name;
    stack.push32(static_cast<std::uint32_t>(c));
    EXPECT_EQ(plugIn.execute(compiledCallRecord(d)), PLUGIN_NO_ERROR);
    // The stack was empty before the push, so one cell means the argument was replaced by the
    // result.
    EXPECT_EQ(stack.size(), 1u);
    return static_cast<int>(stack.pop32());
  }

  VirtualMachineStack stack;
  ctypePlugIn plugIn;
};

const char* const kClassifications[] = {"isupper", "isalnum", "isxdigit", "iscntrl", "islower", "isprint",
                                        "isgraph", "isdigit", "isalpha",  "ispunct", "isspace"};

}  // namespace

TEST(ctypePlugIn, Identity) {
  ctypePlugIn p;
  EXPECT_EQ(p.getName(), "ctype");
  EXPECT_EQ(p.getDescription(), "");
  EXPECT_EQ(p.getVersion(), 1u);
  EXPECT_EQ(p.getInterfaceFlag(), 0u);
}

TEST_F(ctypeCommands, ConversionsChangeOnlyLetters) {
  struct Row {
    const char* name;
    int c;
    int result;
  };
  // 255 and EOF are the ends of what the C library functions accept. The values beyond them, such
  // as 256, -2 and INT_MIN, must come back as they went in.
  const Row rows[] = {
      {"toupper", 'a', 'A'},         {"toupper", 'z', 'Z'}, {"toupper", 'A', 'A'},
      {"toupper", '0', '0'},         {"toupper", 255, 255}, {"toupper", EOF, EOF},
      {"tolower", 'A', 'a'},         {"tolower", 'Z', 'z'}, {"tolower", '0', '0'},
      {"tolower", '[', '['},         {"tolower", EOF, EOF}, {"toupper", 1000, 1000},
      {"toupper", -2, -2},           {"tolower", 256, 256}, {"tolower", INT_MIN, INT_MIN},
      {"toupper", INT_MAX, INT_MAX},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.name, r.c), r.result) << r.name << "(" << r.c << ")";
}

TEST_F(ctypeCommands, ClassificationsAnswerZeroOrNonZero) {
  struct Row {
    const char* name;
    int c;
    bool inClass;
  };
  const Row rows[] = {
      {"isdigit", '7', true},  {"isdigit", 'a', false}, {"isspace", 'x', false},  {"isspace", ' ', true},
      {"isspace", '\t', true}, {"isupper", 'A', true},  {"isupper", 'a', false},  {"islower", 'a', true},
      {"islower", 'A', false}, {"isalpha", 'q', true},  {"isalpha", '1', false},  {"isalnum", '1', true},
      {"isalnum", '_', false}, {"isxdigit", 'f', true}, {"isxdigit", 'g', false}, {"iscntrl", 127, true},
      {"iscntrl", 'a', false}, {"isprint", ' ', true},  {"isprint", '\n', false}, {"isgraph", '~', true},
      {"isgraph", ' ', false}, {"ispunct", '!', true},  {"ispunct", 'a', false},  {"isalpha", 200, false},
  };
  // The C library promises a non-zero answer for a member, not 1, so the result is reduced to a
  // bool before comparing.
  for (const Row& r : rows) EXPECT_EQ(call(r.name, r.c) != 0, r.inClass) << r.name << "(" << r.c << ")";
}

TEST_F(ctypeCommands, NoValueOutsideTheCharactersIsInAnyClass) {
  // 256 lies just above the unsigned char range and -129 just below the signed one. The C
  // functions are undefined for such values, so the expected 0 cannot be left to them.
  for (const char* name : kClassifications)
    for (const int c : {EOF, -2, -129, 256, 1000, INT_MIN, INT_MAX})
      EXPECT_EQ(call(name, c), 0) << name << "(" << c << ")";
}
