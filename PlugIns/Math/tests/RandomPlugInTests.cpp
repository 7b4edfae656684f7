#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "PlugIns/Math/RandomPlugIn.h"
#include "engine/VarVariant.h"
#include "engine/VirtualMachineStack.h"
#include "tests/support/PlugInCall.h"

namespace {

constexpr std::uint64_t kSentinel = 0x5A5A5A5A5A5A5A5AULL;
constexpr double kTwoTo32 = 4294967296.0;

// Seeds whose next LcgRandom seed is 0xFFFFFFFE and 0xFFFFFFFF.
constexpr int kSeedBeforeFFFFFFFE = -1149373897;
constexpr int kSeedBeforeFFFFFFFF = 1657481260;

class RandomCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    stack.push64(kSentinel);  // must survive every call
    fresh();
  }

  // A new plug-in, as a new session builds it.
  void fresh() {
    plugIn = std::make_unique<RandomPlugIn>();
    ASSERT_TRUE(plugIn->init(PlugInInitRecord{}));
    plugIn->setVMStack(&stack);
  }

  // Pushes the argument cell as a compiled call does and runs the command; the one
  // cell it pushed, or nothing for a void command.
  std::optional<std::uint64_t> run(const std::string& name, std::optional<int> argument = std::nullopt) {
    CommandDescriptor d;
    EXPECT_EQ(plugIn->getCommandsInterface().findCommand(name, d, true), 0u) << name;
    EXPECT_EQ(d.parameterCount, argument ? 1u : 0u) << name;
    if (argument) stack.push32(static_cast<std::uint32_t>(*argument));
    EXPECT_EQ(plugIn->execute(compiledCallRecord(d)), PLUGIN_NO_ERROR) << name;
    std::optional<std::uint64_t> cell;
    if (d.returnType != kTypeVoid) cell = stack.pop64();
    EXPECT_EQ(stack.size(), 1u) << name << ": the argument popped, at most one result pushed";
    EXPECT_EQ(stack.peek(0), kSentinel) << name;
    return cell;
  }

  void set(const std::string& name, int value) { EXPECT_FALSE(run(name, value).has_value()) << name; }
  std::uint64_t get(const std::string& name) { return run(name).value_or(~0ULL); }
  double real(const std::string& name) { return std::bit_cast<double>(get(name)); }

  VarVariant& variable(const std::string& name) {
    VariableEntry* entry = nullptr;
    EXPECT_EQ(plugIn->findVariable(name, entry, true), PLUGIN_NO_ERROR) << name;
    return *entry->variable;
  }
  std::uint32_t readUInt(const std::string& name) {
    unsigned int value = 0;
    EXPECT_EQ(variable(name).getUInt(value, 0), VARIANT_NO_ERROR) << name;
    return value;
  }
  void writeInt(const std::string& name, int value) {
    EXPECT_EQ(variable(name).setInt(value, 0), VARIANT_NO_ERROR) << name;
  }

  VirtualMachineStack stack;
  std::unique_ptr<RandomPlugIn> plugIn;
};

}  // namespace

TEST(RandomPlugIn, IdentityAndTable) {
  RandomPlugIn p;
  EXPECT_EQ(p.getName(), "Random");
  EXPECT_EQ(p.getDescription(), "");
  EXPECT_EQ(p.getVersion(), 1u);
  EXPECT_EQ(p.getInterfaceFlag(), 0u);

  // Table order, ids and documentation; the prototypes are guarded by the golden
  // help listing.
  struct Expected {
    const char* name;
    std::uint32_t id;
    bool int32Only;  // the commands with a parameter
  };
  const Expected rows[] = {
      {"randomMT32", 2, false}, {"random32", 3, false},  {"randomMTd", 4, false},  {"setseedMT32", 0, true},
      {"setseed32", 1, true},   {"getseedMT32", 5, false}, {"getseed32", 6, false}, {"rand1", 8, false},
      {"seed1", 9, true},       {"getseed1", 10, false}, {"randmin1", 11, true},   {"randmax1", 12, true},
      {"rand2", 13, false},     {"seed2", 14, true},     {"getseed2", 15, false},  {"randmin2", 16, true},
      {"randmax2", 17, true},   {"rand3", 18, false},    {"seed3", 19, true},      {"getseed3", 20, false},
      {"randmin3", 21, true},   {"randmax3", 22, true},  {"rand4", 23, false},     {"seed4", 24, true},
      {"getseed4", 25, false},  {"randmin4", 26, true},  {"randmax4", 27, true},
  };
  const auto table = RandomPlugIn::commandRows();
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandDescriptor& row = table[i].descriptor;
    const Expected& want = rows[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(row.name, want.name);
    EXPECT_EQ(row.id, want.id);
    EXPECT_STREQ(row.helpText1, "");
    EXPECT_STREQ(row.helpText2, "");
    EXPECT_STREQ(row.documentation, want.int32Only ? "INT32ONLY" : "");
  }

  ASSERT_TRUE(p.init(PlugInInitRecord{}));
  EXPECT_EQ(p.getCommandsInterface().getCommands().size(), 27u);
  std::string name;
  EXPECT_EQ(p.getCommandsInterface().getCommandName(7, name), 4u);

  struct Variable {
    const char* name;
    std::uint32_t id;
    ScriptTypeCode type;
  };
  const Variable variables[] = {{"seed_MT", 0, kTypeInt32},     {"random_MT", 1, kTypeInt32},
                                {"randomD_MT", 2, kTypeDouble}, {"seed", 3, kTypeInt32},
                                {"randomMin", 4, kTypeInt32},   {"randomMax", 5, kTypeInt32},
                                {"random", 6, kTypeInt32}};
  EXPECT_EQ(p.getVariables().size(), std::size(variables));
  for (const Variable& v : variables) {
    VariableEntry* entry = nullptr;
    ASSERT_EQ(p.findVariable(v.name, entry, true), PLUGIN_NO_ERROR) << v.name;
    EXPECT_EQ(entry->id, v.id) << v.name;
    EXPECT_EQ(entry->type, v.type) << v.name;
    EXPECT_EQ(entry->kind, kKindScalar) << v.name;
    EXPECT_NE(entry->variable, nullptr) << v.name;
    EXPECT_EQ(entry->ownsVariable, 1) << v.name;
  }
}

TEST_F(RandomCommands, FreshGeneratorsStartFromSeedZeroOverTheWholeRange) {
  EXPECT_EQ(get("rand1"), 3u);
  EXPECT_EQ(get("rand1"), 11034u);
  EXPECT_EQ(get("getseed1"), 11034u);
  EXPECT_EQ(get("random32"), 3u);
  EXPECT_EQ(get("rand4"), 3u);
}

TEST_F(RandomCommands, DefaultGeneratorSeedThroughCommandsAndVariable) {
  set("setseed32", 7);
  EXPECT_EQ(get("getseed32"), 7u);
  EXPECT_EQ(get("random32"), 25742u);
  EXPECT_EQ(get("getseed32"), 25742u);
  EXPECT_EQ(readUInt("seed"), 25742u);

  writeInt("seed", 1);
  EXPECT_EQ(get("random32"), 3680u);
  EXPECT_EQ(get("random32"), 13531363u);
  EXPECT_EQ(get("getseed32"), 13531363u);

  // A negative seed is its 32-bit pattern.
  set("setseed32", -1);
  EXPECT_EQ(get("getseed32"), 0xFFFFFFFFu);
}

// The commands of generators 1 to 4 each reach their own generator.
TEST_F(RandomCommands, FourIndependentGenerators) {
  for (int n = 1; n <= 4; ++n) set("seed" + std::to_string(n), n * 100);
  set("randmax3", 9);
  for (int n = 1; n <= 4; ++n) {
    const std::string s = std::to_string(n);
    const std::uint32_t next = static_cast<std::uint32_t>(n * 100 * 3677 + 3);
    EXPECT_EQ(get("getseed" + s), static_cast<std::uint64_t>(n * 100)) << n;
    EXPECT_EQ(get("rand" + s), n == 3 ? next % 10 : next) << n;
    EXPECT_EQ(get("getseed" + s), next) << n;
  }
  set("randmin2", 50);
  EXPECT_EQ(get("rand2"), 2704076884u);  // the upper bound kept: 50 + 2704076834 mod 0xFFFFFFCD
  EXPECT_EQ(get("random32"), 3u);        // the default generator untouched
}

TEST_F(RandomCommands, BoundsOfAGenerator) {
  struct Case {
    const char* what;
    int min;  // given to randmin1 first
    int max;  // then to randmax1
    int seed;
    std::uint64_t first;
    std::uint64_t second;
  };
  const Case cases[] = {
      {"range of ten from 0", 0, 9, 0, 3, 4},
      {"range of ten from 10", 10, 19, 0, 13, 14},
      // max -1 with min 0 restores the whole range: 4294967295 values, so a next
      // seed of 0xFFFFFFFF gives 0, and 0xFFFFFFFE is the largest value.
      {"whole range", 0, -1, kSeedBeforeFFFFFFFF, 0, 4294963622},
      {"whole range, top", 0, -1, kSeedBeforeFFFFFFFE, 0xFFFFFFFE, 0xFFFFE349},
      // min 5, max 4: range 0, which stands for the whole range; min + 0xFFFFFFFE wraps.
      {"empty range becomes whole", 5, 4, kSeedBeforeFFFFFFFE, 3, 0xFFFFE34E},
      // max below min is accepted: range 5 - 10 + 1 = 0xFFFFFFFC, values from 10 up
      // through the wrap of the 32-bit range.
      {"max below min", 10, 5, kSeedBeforeFFFFFFFE, 12, 0xFFFFE353},
      {"max below min, small seed", 10, 5, 0, 13, 11044},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    set("randmin1", c.min);
    set("randmax1", c.max);
    set("seed1", c.seed);
    EXPECT_EQ(get("rand1"), c.first);
    EXPECT_EQ(get("rand1"), c.second);
  }

  // setMin keeps the upper bound: 10..19, then 15..19.
  fresh();
  set("randmin1", 10);
  set("randmax1", 19);
  EXPECT_EQ(get("rand1"), 13u);
  EXPECT_EQ(get("rand1"), 14u);
  set("randmin1", 15);
  EXPECT_EQ(get("rand1"), 16u);  // seed 40572021 mod 5 + 15
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t v = get("rand1");
    ASSERT_GE(v, 15u);
    ASSERT_LE(v, 19u);
  }
}

TEST_F(RandomCommands, DefaultGeneratorBoundsThroughVariables) {
  writeInt("randomMin", 10);
  writeInt("randomMax", 19);
  EXPECT_EQ(readUInt("random"), 13u);
  EXPECT_EQ(readUInt("random"), 14u);
  EXPECT_EQ(get("random32"), 10u + 40572021u % 10u);
  // The bound variables show what was last written, not the generator's state.
  writeInt("randomMin", 15);
  EXPECT_EQ(readUInt("randomMin"), 15u);
  EXPECT_EQ(readUInt("randomMax"), 19u);
  EXPECT_EQ(get("random32") / 5u, 3u);  // 15..19
}

// MT19937 from seed 0, checked against the standard library's engine past several
// regenerations of the state.
TEST_F(RandomCommands, TwisterStartsFromSeedZero) {
  EXPECT_EQ(get("getseedMT32"), 0u);
  EXPECT_EQ(get("randomMT32"), 2357136044u);  // pushed zero-extended
  std::mt19937 reference(0);
  reference.discard(1);
  for (int i = 0; i < 2000; ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(get("randomMT32"), reference()) << i;
    } else {
      const double r = real("randomMTd");
      ASSERT_EQ(r, reference() / kTwoTo32) << i;
      ASSERT_LT(r, 1.0);
      ASSERT_GE(r, 0.0);
    }
  }
}

TEST_F(RandomCommands, TwisterSeededByCommandAndVariable) {
  EXPECT_EQ(real("randomMTd"), 2357136044.0 / kTwoTo32);
  set("setseedMT32", 5489);
  EXPECT_EQ(get("getseedMT32"), 5489u);
  EXPECT_EQ(get("randomMT32"), 3499211612u);
  EXPECT_EQ(readUInt("random_MT"), 581869302u);  // the second output: the variable advances the twister
  EXPECT_EQ(get("randomMT32"), 3890346734u);
  double d = 0;
  EXPECT_EQ(variable("randomD_MT").getDouble(d, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(d, 3586334585.0 / kTwoTo32);

  // Restarting from a seed, also a negative one (its 32-bit pattern).
  writeInt("seed_MT", -2);
  int seedValue = 0;
  EXPECT_EQ(variable("seed_MT").getInt(seedValue, 0), VARIANT_NO_ERROR);
  EXPECT_EQ(seedValue, -2);
  EXPECT_EQ(static_cast<std::int64_t>(get("getseedMT32")), 0xFFFFFFFE);
  std::mt19937 reference(0xFFFFFFFEu);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(get("randomMT32"), reference()) << i;
  set("setseedMT32", 5489);
  EXPECT_EQ(get("randomMT32"), 3499211612u);
}

TEST_F(RandomCommands, ReadingRandomTwiceGivesSuccessiveValues) {
  EXPECT_EQ(readUInt("random"), 3u);
  EXPECT_EQ(readUInt("random"), 11034u);
  EXPECT_EQ(get("getseed32"), 11034u);
  EXPECT_EQ(readUInt("seed"), 11034u);
}

TEST_F(RandomCommands, IdsWithoutACommandAreNotExecuted) {
  stack.push32(42);
  for (std::uint32_t id : {7u, 28u, 0xFFFFFFFFu}) {
    PlugInCallRecord record;
    record.commandId = id;
    record.parameterCount = record.argumentCount = record.argumentCells = 1;
    EXPECT_EQ(plugIn->execute(record), PLUGIN_COMMAND_NOT_EXECUTED) << id;
    EXPECT_EQ(stack.size(), 2u) << id;
  }
  EXPECT_EQ(stack.pop32(), 42u);
}

// Neither a reset nor the clear-all event reseeds a generator.
TEST_F(RandomCommands, StateIsKeptAcrossReset) {
  EXPECT_EQ(get("rand1"), 3u);
  plugIn->reset();
  EXPECT_EQ(plugIn->notify(PlugInBase::kEventClearAll), PLUGIN_COMMAND_NOT_FOUND);
  EXPECT_EQ(get("rand1"), 11034u);
}
