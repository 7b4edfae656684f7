#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dravol/XmlDocument.h"

namespace {

std::vector<std::string> childNames(const XmlElement& element) {
  std::vector<std::string> names;
  for (std::size_t i = 0; const XmlElement* child = element.childAt(i); ++i) names.push_back(child->name);
  return names;
}

struct ReadCase {
  const char* label;
  std::string text;
  int result;
  const char* rootName;  // null: no root expected
  const char* rootText;  // null: not checked
};

class XmlReadTable : public testing::TestWithParam<ReadCase> {};

TEST_P(XmlReadTable, ReadsAsTheReaderRulesSay) {
  const ReadCase& c = GetParam();
  XmlDocument document;
  EXPECT_EQ(document.readText(c.text), c.result);
  if (!c.rootName) {
    EXPECT_EQ(document.root, nullptr);
    return;
  }
  ASSERT_NE(document.root, nullptr);
  EXPECT_EQ(document.root->name, c.rootName);
  if (c.rootText) {
    EXPECT_EQ(document.root->text, c.rootText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlReadTable,
    testing::Values(
        // A '>' in the text of an element without attributes survives the tokenizer.
        ReadCase{"GreaterThanInText", "<a>x>y</a>", 0, "a", "x>y"},
        ReadCase{"SeveralGreaterThans", "<a>x>y>z</a>", 0, "a", "x>y>z"},
        // ...but not in an element with attributes: the text ends at the '>'.
        ReadCase{"GreaterThanAfterAttributes", "<a k=\"1\">x>y</a>", 2, "a", "x"},
        ReadCase{"LineBreaksVanish", "<a>one\ntwo\r\n</a>", 0, "a", "onetwo"},
        // A TAB between a tag name and an attribute name makes them one name.
        ReadCase{"TabJoinsNames", "<e\tx>t</e\tx>", 0, "ex", "t"},
        ReadCase{"EntitiesKept", "<a>&lt;b&gt; &amp;</a>", 0, "a", "&lt;b&gt; &amp;"},
        ReadCase{"SpaceBeforeCloseOfBeginTag", "<a >1</a>", 0, "a", "1"},
        // The end-tag name is compared untrimmed.
        ReadCase{"EndTagWithSpace", "<a>x</a >", 2, "a", "x"}, ReadCase{"EndTagOfAnotherName", "<a>x</b>", 2, "a", "x"},
        // Text after the last markup is dropped.
        ReadCase{"EndTagMissing", "<a>x", 2, "a", ""},
        // A comment inside a text leaves two texts: the element cannot close.
        ReadCase{"CommentInText", "<a>one<!-- c -->two</a>", 2, "a", "one"},
        ReadCase{"CommentBetweenTags", "<r><!-- c --><a>1</a></r>", 0, "r", ""},
        ReadCase{"ProcessingInstructionAndStrayTextSkipped", "<?xml version=\"1.0\"?>junk<a>1</a>after", 0, "a", "1"},
        ReadCase{"CDataFailsTheRoot", "<r><a><![CDATA[x]]></a></r>", 2, "r", nullptr},
        ReadCase{"UnnamedTagInsideRoot", "<r><>x</></r>", 2, "r", nullptr},
        ReadCase{"RootEmptyTag", "<a/>", 2, nullptr, nullptr},
        ReadCase{"RootWithoutName", "< a>1</a>", 2, nullptr, nullptr},
        ReadCase{"NoBeginTag", "just text</a>", 2, nullptr, nullptr},
        ReadCase{"NothingAfterFilter", "\t\r\n", 2, nullptr, nullptr},
        // Markup that would reach past the last character is not matched.
        ReadCase{"MarkupCutAtEnd", "<a>1</a><!-", 0, "a", "1"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

TEST(XmlDocument, TextBeforeAnEmptyElementBecomesAnElementOfItsOwn) {
  XmlDocument document;
  ASSERT_EQ(document.readText("<a>text<b/></a>"), 0);
  const XmlElement& a = *document.root;
  EXPECT_EQ(a.text, "");
  ASSERT_EQ(childNames(a), (std::vector<std::string>{"Abc_Text", "b"}));
  EXPECT_EQ(a.childAt(0)->text, "text");
  EXPECT_EQ(a.childText("Abc_Text"), "text");
  EXPECT_EQ(a.childAt(2), nullptr);
}

TEST(XmlDocument, IndentationBetweenElementsIsWrappedAndSkippedByName) {
  XmlDocument document;
  ASSERT_EQ(document.readText("<r>\n  <a>1</a>\n  <b k=\"v\"/>\n  <a>2</a>\n</r>\n"), 0);
  const XmlElement& r = *document.root;
  EXPECT_EQ(childNames(r), (std::vector<std::string>{"Abc_Text", "a", "Abc_Text", "b", "Abc_Text", "a"}));
  EXPECT_EQ(r.childText("a"), "1");  // the first of that name
  EXPECT_TRUE(r.hasChild("b"));
  EXPECT_FALSE(r.hasChild("B"));  // names compare with case
  EXPECT_EQ(r.findChild("b")->attribute("k"), "v");
  EXPECT_EQ(r.childText("missing"), "");
}

TEST(XmlDocument, AttributesWithExtraSpacesAndRawValues) {
  XmlDocument document;
  ASSERT_EQ(document.readText("<r><b  x=\"1\" y=\"two words\" z=\"&amp;\"/></r>"), 0);
  const XmlElement* b = document.root->findChild("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->attributes.size(), 3u);
  EXPECT_EQ(b->attributes[0].name, "x");
  EXPECT_EQ(b->attribute("x"), "1");
  EXPECT_EQ(b->attribute("y"), "two words");
  EXPECT_EQ(b->attribute("z"), "&amp;");
  EXPECT_EQ(b->attribute("w"), "");
}

TEST(XmlDocument, FailureBelowTheRootKeepsThePartialTree) {
  XmlDocument document;
  // a cannot close (a space in its end tag); its parent goes on after it.
  ASSERT_EQ(document.readText("<r><a>x</a ><b>y</b></r>"), 0);
  EXPECT_EQ(childNames(*document.root), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(document.root->childText("b"), "y");
  ASSERT_FALSE(document.errors().empty());
  EXPECT_EQ(document.errors()[0], "ERROR: could not close <a>");

  // Without the root's end tag the parse fails, but the tree read so far stays.
  ASSERT_EQ(document.readText("<r><a>1</a>"), 2);
  ASSERT_NE(document.root, nullptr);
  EXPECT_EQ(document.root->childText("a"), "1");
}

TEST(XmlDocument, ErrorTextsOfTheRootFailures) {
  XmlDocument document;
  EXPECT_EQ(document.readText("<a/>"), 2);
  EXPECT_EQ(document.errors(), (std::vector<std::string>{"XML Error: root node is an empty tag!"}));
  EXPECT_EQ(document.readText("<r><></r>"), 2);
  ASSERT_FALSE(document.errors().empty());
  EXPECT_EQ(document.errors()[0], "Parsing Error: begin element");
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += "x";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(XmlDocument, NestingDeeperThanTheLimitIsRefused) {
  XmlDocument document;
  ASSERT_EQ(document.readText(nested(XmlDocument::kMaxDepth)), 0);
  const XmlElement* e = document.root.get();
  for (int i = 1; i < XmlDocument::kMaxDepth; ++i) e = e->childAt(0);
  EXPECT_EQ(e->text, "x");

  EXPECT_EQ(document.readText(nested(XmlDocument::kMaxDepth + 1)), 2);
  EXPECT_EQ(document.root, nullptr);
  // Far deeper input unwinds as well, without exhausting the stack.
  EXPECT_EQ(document.readText(nested(100000)), 2);
  EXPECT_EQ(document.root, nullptr);
}

TEST(XmlDocument, TextRunLongerThanTheLimitIsRefused) {
  XmlDocument document;
  const std::string longest(XmlDocument::kMaxTextRun, 'a');
  ASSERT_EQ(document.readText("<a>" + longest + "</a>"), 0);
  EXPECT_EQ(document.root->text, longest);
  EXPECT_EQ(document.readText("<a>" + longest + "b</a>"), 2);
  EXPECT_EQ(document.root, nullptr);
  // Line breaks do not count: they are dropped before the text is cut into tokens.
  EXPECT_EQ(document.readText("<a>" + longest + "\n\n</a>"), 0);
}

TEST(XmlDocument, BytesAreTakenAsTheyAre) {
  XmlDocument document;
  const std::string text("<a k=\"\xE9\">\x01\xFF\0z</a>", 17);
  ASSERT_EQ(document.readText(text), 0);
  EXPECT_EQ(document.root->text, std::string("\x01\xFF\0z", 4));
  EXPECT_EQ(document.root->attribute("k"), "\xE9");
}

}  // namespace
