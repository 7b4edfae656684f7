/*
 * Tests how a plug-in's command table is filled and searched, and how an interface container
 * answers queries. The fixture registers a small table whose rows collide on purpose, and each
 * test then looks commands up by name, id or prefix. Outputs are preset before failing lookups, so
 * the tests also show that a miss leaves them alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlugIns/framework/CImplPlugInCommandsInterface.h"
#include "PlugIns/framework/InterfaceContainer.h"
#include "PlugIns/framework/ePlugInError.h"

namespace {

// Five rows give four commands, because "Read" and "READ" share one lower-case key. "Read" and
// "ReadLong" share a beginning for the prefix tests.
constexpr CommandTableEntry kRows[] = {
    {"Inquiry", 1, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
    {"ReadLong", 2, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},
    {"Read", 3, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, "doc"},
    {"READ", 4, "", nullptr, kTypeVoid, kKindScalar, 0, nullptr, 0, nullptr},  // dropped
    {"Write", 3, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, nullptr},  // same id as Read
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address of an int serves as the owner. It is only compared as a pointer here, so no real
    // plug-in is needed. The owner is set before the table is registered, and the descriptors are
    // expected to carry it.
    commands.setOwner(reinterpret_cast<PlugInBase*>(&ownerStandIn));
    commands.registerTable(kRows, 5);
  }
  int ownerStandIn = 0;
  // Declared before commands, whose constructor takes a reference to it; members are built in this
  // order and destroyed in reverse.
  CInterfaceContainerImpl container;
  CImplPlugInCommandsInterface commands{container};
};

}  // namespace

// The test registers nothing itself, so constructing the commands object must have entered it
// under (3, 1). Changing either number alone gives null.
TEST_F(Commands, RegisteredInItsContainer) {
  EXPECT_EQ(container.queryInterface(3, 1), &commands);
  EXPECT_EQ(commands.queryInterface(3, 1), &commands);
  EXPECT_EQ(commands.queryInterface(3, 2), nullptr);
  EXPECT_EQ(commands.queryInterface(4, 1), nullptr);
}

TEST_F(Commands, FindByNameIgnoresCaseUnlessExact) {
  CommandDescriptor d;
  ASSERT_EQ(commands.findCommand("INQUIRY", d, false), 0u);
  EXPECT_STREQ(d.name, "Inquiry");
  // Rows of this table kind come out with -1, while the generated row further down keeps its own
  // 0.
  EXPECT_EQ(d.requiredArguments, -1);
  EXPECT_EQ(d.owner, reinterpret_cast<PlugInBase*>(&ownerStandIn));
  // A marker value that no row uses, so the check after the failed lookup can tell an untouched
  // descriptor from a rewritten one.
  d.id = 77;
  EXPECT_EQ(commands.findCommand("INQUIRY", d, true), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
  EXPECT_EQ(d.id, 77u);  // untouched
  EXPECT_EQ(commands.findCommand("Inquiry", d, true), 0u);
  EXPECT_EQ(d.id, 1u);

  // A call text finds its command; the exact check compares the whole text.
  EXPECT_EQ(commands.findCommand("inquiry(0x12, buf)", d, false), 0u);
  EXPECT_EQ(commands.findCommand("Inquiry(", d, true), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
  EXPECT_EQ(commands.findCommand("", d, false), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
}

TEST_F(Commands, FirstRowOfALowerCasedNameWins) {
  CommandDescriptor d;
  ASSERT_EQ(commands.findCommand("READ", d, false), 0u);
  EXPECT_EQ(d.id, 3u);
  EXPECT_STREQ(d.documentation, "doc");
  // The exact search still meets the stored "Read" under the key "read", and the spelling differs.
  EXPECT_EQ(commands.findCommand("READ", d, true), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
  std::string name;
  // The dropped row is gone by id as well as by name.
  EXPECT_EQ(commands.getCommandName(4, name), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
  EXPECT_EQ(name, "");

  // The collected keys are lower-case and sorted, whatever the order of the rows.
  std::vector<std::string> keys;
  for (const auto& [key, descriptor] : commands.getCommands()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"inquiry", "read", "readlong", "write"}));
}

// The starting ">" shows that the text is extended and not replaced. What is added is the
// lower-case key, not the name as the table writes it.
TEST_F(Commands, CommandNamesAreAppended) {
  std::string text = ">";
  EXPECT_EQ(commands.getCommandName(1, text), 0u);
  EXPECT_EQ(commands.getCommandName(3, text), 0u);  // "read" comes before "write"
  EXPECT_EQ(text, ">inquiryread");
}

// Each row gives the text to search, the expected code and the expected matched key.
TEST_F(Commands, PrefixMatchPrefersTheWholeNameThenTheFirstInKeyOrder) {
  struct Row {
    const char* text;
    std::uint32_t code;
    const char* matched;
  };
  const Row rows[] = {
      {"READLONG", 0, "readlong"},  // equal to the longer name: first walk
      {"REA", 0, "read"},           // start of both: the alphabetically first
      {"readl", 0, "readlong"},
      {"", 0, "inquiry"},  // empty text: the first command of the table
      {"wRiTe", 0, "write"},
      {"readlongest", PLUGIN_COMMAND_NOT_FOUND, "untouched"},
      {"x", PLUGIN_COMMAND_NOT_FOUND, "untouched"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Rows that expect no match list this same word, which proves that a miss does not write the
    // output.
    std::string matched = "untouched";
    CommandDescriptor d;
    EXPECT_EQ(commands.findCommandByPrefix(r.text, matched, d), r.code);
    EXPECT_EQ(matched, r.matched);
  }
}

// Both key texts become "ata_identify" in lower case, so the second row is dropped and id 5 stays.
// The rows name no owner; it comes from setOwner().
TEST(CommandsGenerated, GeneratedRowsKeepTheirDescriptorButTakeTheOwner) {
  static constexpr GeneratedCommandTableEntry kGenerated[] = {
      {"ATA_Identify", {"AtaIdentify", 5, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, 0, nullptr, nullptr}},
      {"ata_identify", {"Other", 6, "", nullptr, kTypeInt32, kKindScalar, 0, nullptr, 0, -1, nullptr, nullptr}},
  };
  int ownerStandIn = 0;
  CInterfaceContainerImpl container;
  CImplPlugInCommandsInterface commands(container);
  commands.setOwner(reinterpret_cast<PlugInBase*>(&ownerStandIn));
  commands.registerGeneratedTable(kGenerated, 2);

  ASSERT_EQ(commands.getCommands().size(), 1u);
  CommandDescriptor d;
  // Keyed by the key text; the exact check compares the descriptor's own name.
  ASSERT_EQ(commands.findCommand("ATA_IDENTIFY", d, false), 0u);
  EXPECT_EQ(d.id, 5u);
  EXPECT_EQ(d.requiredArguments, 0);
  EXPECT_EQ(d.owner, reinterpret_cast<PlugInBase*>(&ownerStandIn));
  // Not found, because "ataidentify" without the underscore is no key of the table.
  EXPECT_EQ(commands.findCommand("AtaIdentify", d, true), static_cast<std::uint32_t>(PLUGIN_COMMAND_NOT_FOUND));
}

// Pairs are added out of numeric order, and two share the first number, so an answer must depend
// on both numbers.
TEST(InterfaceContainer, AnswersOnlyTheRegisteredPairs) {
  struct Dummy : InterfaceBase {
    InterfaceBase* queryInterface(std::uint32_t, std::uint32_t) override { return nullptr; }
  } a, b, c;
  CInterfaceContainerImpl container;
  EXPECT_TRUE(container.addInterface(5, 1, &a));
  EXPECT_TRUE(container.addInterface(5, 2, &b));
  EXPECT_TRUE(container.addInterface(3, 1, &c));
  // The refused call must not replace the first entry; (5, 1) still answers a below.
  EXPECT_FALSE(container.addInterface(5, 1, &c));  // pair answered already
  EXPECT_FALSE(container.addInterface(6, 1, nullptr));
  EXPECT_EQ(container.queryInterface(5, 1), &a);
  EXPECT_EQ(container.queryInterface(5, 2), &b);
  EXPECT_EQ(container.queryInterface(3, 1), &c);
  EXPECT_EQ(container.queryInterface(3, 2), nullptr);
  EXPECT_EQ(container.queryInterface(4, 1), nullptr);
  EXPECT_EQ(container.queryInterface(6, 1), nullptr);
}
