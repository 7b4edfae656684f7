// The plug-in browser's plain logic: the call text its dialog builds and the tree
// model over a plug-in set of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/core/PluginCommandText.h"
#include "console/core/PluginTreeModel.h"
#include "console/core/tests/BrowserTestPlugIns.h"

namespace {

// One call to build: the command, its values in parameter order, the form, and the exact text
// expected.
struct TextCase {
  const char* name;
  const char* command;
  std::vector<std::string> values;
  PluginCommandTextForm form;
  const char* text;
};

class PluginCommandTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(PluginCommandTextTest, Builds) {
  const TextCase& c = GetParam();
  EXPECT_EQ(buildPluginCommandText(c.command, c.values, c.form), c.text);
}

constexpr auto kExecute = PluginCommandTextForm::kExecute;
constexpr auto kCopy = PluginCommandTextForm::kCopy;

// Values are joined by bare commas with no trimming or quoting, so " pom " keeps its blanks and an
// empty value leaves ",,". The execute form adds the gprintf call after the command; the copy form
// ends at the semicolon. The names become test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginCommandTextTest,
    testing::Values(
        TextCase{"NoParameters", "new_timer", {}, kExecute, "new_timer();gprintf(\"Test Complete\");"},
        TextCase{"DefaultsAsWritten", "EVP_DigestInit", {"evpMDContext", "EVP_sha1()"}, kExecute,
                 "EVP_DigestInit(evpMDContext,EVP_sha1());gprintf(\"Test Complete\");"},
        TextCase{"QuotedStringKept", "EVP_SimpleDigest", {"\"sha1\"", "wbuf", "16", "rbuf"}, kExecute,
                 "EVP_SimpleDigest(\"sha1\",wbuf,16,rbuf);gprintf(\"Test Complete\");"},
        TextCase{"ValuesUntouched", "cmp", {"wbuf", "rbuf", "(b * BlockSize)", " pom "}, kExecute,
                 "cmp(wbuf,rbuf,(b * BlockSize), pom );gprintf(\"Test Complete\");"},
        TextCase{"CopyHasNoCompletion", "seed1", {"0"}, kCopy, "seed1(0);"},
        TextCase{"CopyKeepsEmptyValues", "fillhex", {"wbuf", "", "1"}, kCopy, "fillhex(wbuf,,1);"},
        TextCase{"CopyWithoutParameters", "time", {}, kCopy, "time();"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A value is missing when its length is zero; a single blank counts as given, and a command
// without values lacks nothing.
TEST(PluginCommandText, MissingValues) {
  EXPECT_FALSE(anyPluginValueMissing(std::vector<std::string>{}));
  EXPECT_FALSE(anyPluginValueMissing(std::vector<std::string>{"0", " "}));
  EXPECT_TRUE(anyPluginValueMissing(std::vector<std::string>{"0", ""}));
}

class PluginTreeModelTest : public testing::Test {
 protected:
  PluginTreeModel model{browser_test::kPlugIns};
};

// Plug-ins keep the order of the list, which is why Empty comes before Alpha, while commands are
// sorted.
TEST_F(PluginTreeModelTest, PlugInsInListOrderCommandsInMapOrder) {
  const std::vector<PluginTreeModel::PlugInRow> rows = model.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].shortName, "Empty");
  EXPECT_TRUE(rows[0].commands.empty());
  // Short name, sorted by lower-cased name, names as declared.
  EXPECT_EQ(rows[1].shortName, "Alpha");
  // Plain byte order would put "Wide" before "gamma", since capitals sort first; comparing
  // lower-cased names puts it after.
  EXPECT_EQ(rows[1].commands, (std::vector<std::string>{"Beta", "Delta", "gamma", "Wide", "zeta"}));
  EXPECT_EQ(model.shortNames(), (std::vector<std::string>{"Empty", "Alpha"}));
  EXPECT_EQ(model.commandNames("Alpha"), rows[1].commands);
  // Lookup goes by the short name; a path-like name finds nothing and gives an empty list, not an
  // error.
  EXPECT_TRUE(model.commandNames("test/Alpha").empty());
  EXPECT_TRUE(model.commandNames("Plugins").empty());
}

// Default texts come back as written, quotes included, and a parameter without a default has an
// empty text. An empty list means a known command without parameters, nullopt an unknown plug-in
// or command.
TEST_F(PluginTreeModelTest, ParametersWithDefaultTextsAsWritten) {
  using Rows = std::vector<PluginParameterRow>;
  EXPECT_EQ(model.parameters("Alpha", "Delta"), (Rows{{"ctx", "evpContext"}, {"type", "\"sha1\""}}));
  EXPECT_EQ(model.parameters("Alpha", "Beta"), (Rows{{"text", "\"hi\""}, {"count", ""}}));
  EXPECT_EQ(model.parameters("Alpha", "gamma"), Rows{});
  EXPECT_EQ(model.parameters("Alpha", "beta"), std::nullopt);  // the name as registered
  EXPECT_EQ(model.parameters("Empty", "Beta"), std::nullopt);
  EXPECT_EQ(model.parameters("Nobody", "Beta"), std::nullopt);
}

// The item's kind and two texts; for a command these are its plug-in and its own name.
struct OpenCase {
  const char* name;
  PluginTreeItem item;
  const char* plugIn;
  const char* command;
  bool opens;
};

class PluginTreeModelOpen : public testing::TestWithParam<OpenCase> {};

// A dialog opens for a command that has at least one parameter. For gamma, parameters() gives an
// empty list, but dialogParameters() gives nullopt, so callers need one check.
TEST_P(PluginTreeModelOpen, WhichItemsOpenADialog) {
  const OpenCase& c = GetParam();
  const PluginTreeModel model(browser_test::kPlugIns);
  const auto rows = model.dialogParameters(c.item, c.plugIn, c.command);
  EXPECT_EQ(rows.has_value(), c.opens);
  // When a dialog opens, its rows must be the very ones parameters() gives.
  if (rows) {
    EXPECT_EQ(rows, model.parameters(c.plugIn, c.command));
  }
}

// Beta opens although its "count" has no default: having a parameter decides, not having a text
// for it.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginTreeModelOpen,
    testing::Values(OpenCase{"Root", PluginTreeItem::kRoot, "", "Plugins", false},
                    OpenCase{"PlugInItem", PluginTreeItem::kPlugIn, "Plugins", "Alpha", false},
                    OpenCase{"CommandWithParameters", PluginTreeItem::kCommand, "Alpha", "zeta", true},
                    OpenCase{"ParameterWithoutDefault", PluginTreeItem::kCommand, "Alpha", "Beta", true},
                    OpenCase{"CommandWithoutParameters", PluginTreeItem::kCommand, "Alpha", "gamma", false},
                    OpenCase{"UnknownCommand", PluginTreeItem::kCommand, "Alpha", "omega", false},
                    OpenCase{"UnknownPlugIn", PluginTreeItem::kCommand, "Omega", "zeta", false}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
