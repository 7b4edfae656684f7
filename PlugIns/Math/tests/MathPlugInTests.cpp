/*
 * Drives the math commands the way a compiled script call does: arguments go onto a virtual
 * machine stack, the command is looked up by name and executed, and the one cell it pushes is
 * popped and compared. The fixture keeps a marker cell at the bottom of that stack, so a command
 * that pops too much or leaves cells behind fails in the call that did it. The tests pin the
 * command table with its ids, results at numeric edges, the 32-bit integer command, and the
 * refusals for unknown ids and for a plug-in that was given no stack.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "PlugIns/Math/MathPlugIn.h"
#include "engine/VirtualMachineStack.h"
#include "tests/support/PlugInCall.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kSentinel = 0xA5A5A5A5A5A5A5A5ULL;

// Holds one initialised plug-in wired to one stack. Between calls the stack is exactly one marker
// cell deep, which lets a test make many calls in a row.
class MathCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugIn.init(PlugInInitRecord{}));
    // The plug-in pops arguments from and pushes results to this same stack, so the helpers reach
    // both directly.
    plugIn.setVMStack(&stack);
    stack.push64(kSentinel);  // must survive every call
  }

  // Pushes the arguments as a compiled call does, runs the command and returns the
  // one cell it pushed.
  template <class Push>
  std::uint64_t run(const std::string& name, std::uint32_t argumentCount, Push pushArguments) {
    // findCommand answers 0 on success and fills the descriptor, from which the call record is
    // then built.
    CommandDescriptor d;
    EXPECT_EQ(plugIn.getCommandsInterface().findCommand(name, d, true), 0u) << name;
    EXPECT_EQ(d.parameterCount, argumentCount) << name;
    pushArguments();
    EXPECT_EQ(plugIn.execute(compiledCallRecord(d)), PLUGIN_NO_ERROR) << name;
    // Two cells are the marker and the result. A leftover argument would make it three, one pop
    // too many would make it one.
    EXPECT_EQ(stack.size(), 2u) << name << ": the arguments popped, one result pushed";
    const std::uint64_t cell = stack.pop64();
    EXPECT_EQ(stack.pop64(), kSentinel) << name;
    // The marker was popped for the check above; putting it back restores the one-cell state that
    // the next call counts on.
    stack.push64(kSentinel);
    return cell;
  }

  // Arguments are pushed left to right, so the last one ends on top. The result cell holds the raw
  // bits of a double and is reinterpreted, not converted as a number.
  double callDouble(const std::string& name, const std::vector<double>& args) {
    const std::uint64_t cell = run(name, static_cast<std::uint32_t>(args.size()), [&] {
      for (double a : args) stack.pushDouble(a);
    });
    return std::bit_cast<double>(cell);
  }

  // Returns the whole 64-bit cell instead of an int, so a test also sees what the command left in
  // the upper half.
  std::uint64_t callInt(const std::string& name, int x) {
    return run(name, 1, [&] { stack.push32(static_cast<std::uint32_t>(x)); });
  }

  // Declared before the plug-in and therefore destroyed after it, so the pointer the plug-in was
  // given outlives it.
  VirtualMachineStack stack;
  MathPlugIn plugIn;
};

}  // namespace

TEST(MathPlugIn, IdentityAndTable) {
  MathPlugIn p;
  EXPECT_EQ(p.getName(), "Math");
  EXPECT_EQ(p.getDescription(), "");
  EXPECT_EQ(p.getVersion(), 1u);
  EXPECT_EQ(p.getInterfaceFlag(), 0u);

  // Table order and ids; the prototypes are guarded by the golden help listing.
  struct Expected {
    const char* name;
    std::uint32_t id;
  };
  // Rows are compared by position, and ids do not follow that order: log10 (10) stands before pow
  // (9), and sqrt (13) before abs (12).
  const Expected rows[] = {{"tan", 0},   {"atan", 1},   {"atan2", 2}, {"tanh", 3}, {"sin", 4},   {"asin", 5},
                           {"cos", 6},   {"acos", 7},   {"log", 8},   {"log10", 10}, {"pow", 9}, {"fabs", 11},
                           {"sqrt", 13}, {"abs", 12},   {"ceil", 14}, {"floor", 15}};
  const auto table = MathPlugIn::commandRows();
  // Must stop the test on a mismatch, because the loop indexes the expected rows by the table's
  // size.
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandDescriptor& row = table[i].descriptor;
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(row.name, rows[i].name);
    EXPECT_EQ(row.id, rows[i].id);
    EXPECT_STREQ(row.helpText1, "");
    EXPECT_STREQ(row.helpText2, "");
    EXPECT_STREQ(row.documentation, "");
  }

  // Registered by init, every argument required, owned by the plug-in.
  ASSERT_TRUE(p.init(PlugInInitRecord{}));
  EXPECT_EQ(p.getCommandsInterface().getCommands().size(), 16u);
  CommandDescriptor d;
  // The false flag lets the upper-case spelling find log10; the fixture looks names up with true.
  ASSERT_EQ(p.getCommandsInterface().findCommand("LOG10", d, false), 0u);
  EXPECT_EQ(d.id, 10u);
  EXPECT_EQ(d.requiredArguments, -1);
  EXPECT_EQ(d.owner, &p);
}

// Command -> arguments -> result; NaN matches NaN, infinities match exactly, other
// values within a few units in the last place.
TEST_F(MathCommands, DoubleFunctions) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double result;
  };
  const Case cases[] = {
      {"tan", {0.0}, 0.0},
      {"tan", {kPi / 4}, 1.0},
      {"tan", {kNaN}, kNaN},
      {"atan", {1.0}, kPi / 4},
      {"atan", {-kInf}, -kPi / 2},
      // atan2(X, Y): the angle of the point (Y, X), X the first argument.
      {"atan2", {1.0, 0.0}, kPi / 2},
      {"atan2", {0.0, -1.0}, kPi},
      {"atan2", {-1.0, 0.0}, -kPi / 2},
      {"atan2", {1.0, -1.0}, 3 * kPi / 4},
      {"atan2", {-2.0, 2.0}, -kPi / 4},
      {"tanh", {0.0}, 0.0},
      {"tanh", {1.0}, 0.7615941559557649},
      {"tanh", {kInf}, 1.0},
      {"sin", {kPi / 2}, 1.0},
      {"sin", {-kPi / 6}, -0.5},
      {"sin", {kInf}, kNaN},
      {"asin", {1.0}, kPi / 2},
      {"asin", {2.0}, kNaN},
      {"cos", {0.0}, 1.0},
      {"cos", {kPi}, -1.0},
      {"acos", {-1.0}, kPi},
      {"acos", {0.5}, kPi / 3},
      {"acos", {1.5}, kNaN},
      {"log", {1.0}, 0.0},
      {"log", {std::numbers::e}, 1.0},
      {"log", {0.0}, -kInf},
      {"log", {-1.0}, kNaN},
      {"log10", {1000.0}, 3.0},
      {"log10", {0.0}, -kInf},
      {"log10", {-5.0}, kNaN},
      // pow(X, Y) is X to the power Y.
      {"pow", {2.0, 10.0}, 1024.0},
      {"pow", {10.0, 2.0}, 100.0},
      {"pow", {2.0, -1.0}, 0.5},
      {"pow", {-8.0, 1.0 / 3.0}, kNaN},
      {"pow", {0.0, -1.0}, kInf},
      {"pow", {kNaN, 0.0}, 1.0},
      {"fabs", {-2.5}, 2.5},
      {"fabs", {-kInf}, kInf},
      {"sqrt", {16.0}, 4.0},
      {"sqrt", {2.0}, 1.4142135623730951},
      {"sqrt", {-1.0}, kNaN},
      {"sqrt", {kInf}, kInf},
      {"ceil", {1.2}, 2.0},
      {"ceil", {-1.5}, -1.0},
      {"ceil", {1e300}, 1e300},
      {"floor", {1.8}, 1.0},
      {"floor", {-1.5}, -2.0},
      {"floor", {kNaN}, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A tolerance in last-place units is tiny near zero, so zero is expected here just where the
    // result is exact, as in tan(0) or log(1). A case such as sin(kPi), about 1.2e-16, would not
    // match 0.
    EXPECT_THAT(callDouble(c.name, c.args), ::testing::NanSensitiveDoubleEq(c.result));
  }
}

// Positive and negative zero compare equal, so the sign bit has to be inspected itself.
TEST_F(MathCommands, SignedZerosKeepTheirMeaning) {
  EXPECT_FALSE(std::signbit(callDouble("fabs", {-0.0})));
  EXPECT_TRUE(std::signbit(callDouble("ceil", {-0.5})));
  EXPECT_TRUE(std::signbit(callDouble("atan2", {-0.0, 1.0})));
}

// abs works on the 32-bit value and pushes it zero-extended; the absolute value of
// INT_MIN has no 32-bit form and stays INT_MIN.
TEST_F(MathCommands, AbsOfThe32BitInteger) {
  struct Case {
    int x;
    std::uint64_t cell;
  };
  // Negative inputs show the zero extension: a sign-extended INT_MIN would come back as
  // 0xFFFFFFFF80000000.
  const Case cases[] = {
      {-5, 5},
      {5, 5},
      {0, 0},
      {-INT_MAX, static_cast<std::uint64_t>(INT_MAX)},
      {INT_MAX, static_cast<std::uint64_t>(INT_MAX)},
      {INT_MIN, 0x80000000ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(callInt("abs", c.x), c.cell) << c.x;
}

TEST_F(MathCommands, UnknownIdIsNotExecutedAndLeavesTheStackAlone) {
  stack.pushDouble(2.0);
  // The table's ids run from 0 to 15, so 16 is the first one past the end.
  for (std::uint32_t id : {16u, 17u, 0xFFFFFFFFu}) {
    PlugInCallRecord record;
    record.commandId = id;
    // The record declares one argument, matching the cell pushed above, so a refused call has
    // something it could wrongly pop.
    record.parameterCount = record.argumentCount = record.argumentCells = 1;
    EXPECT_EQ(plugIn.execute(record), PLUGIN_COMMAND_NOT_EXECUTED) << id;
    EXPECT_EQ(stack.size(), 2u);
  }
  EXPECT_EQ(stack.popDouble(), 2.0);

  // Id 0 is tan, a valid command, so the refusal comes from the absent stack and not from the id.
  MathPlugIn withoutStack;
  ASSERT_TRUE(withoutStack.init(PlugInInitRecord{}));
  PlugInCallRecord record;
  record.commandId = 0;
  EXPECT_EQ(withoutStack.execute(record), PLUGIN_STACK_CORRUPTED);
}
