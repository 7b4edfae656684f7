/*
 * Builds small XML specifications from string helpers, parses them and checks which structures and
 * fields end up in the model. `field` and `structure` nest inside `document`, and `Loaded` runs
 * parse and, if that succeeds, postProcess, so its tests see the finished field lists. Documents
 * meant to fail are given to the specification directly and only parsed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dravol/DravolDataSpec.h"

namespace {

// A field element; `extra` goes inside it after the place.
std::string field(const std::string& idx, const std::string& name, const std::string& offset, const std::string& length,
                  const std::string& extra = "", const std::string& grp = "Main") {
  return "<field idx=\"" + idx + "\"><name>" + name + "</name><grp>" + grp + "</grp><bitoffset>" + offset +
         "</bitoffset><bitlen>" + length + "</bitlen>" + extra + "</field>";
}

// `modepage` is a ready-made element, and the type defaults to "modepage" even when none is
// passed. Empty `fields` still gives a `fields` element, without which the document does not
// parse.
std::string structure(const std::string& name, const std::string& fields, const std::string& modepage = "",
                      const std::string& type = "modepage") {
  return "<data_structure type=\"" + type + "\"><name>" + name + "</name><byte_length>8</byte_length>" + modepage +
         "<fields>" + fields + "</fields></data_structure>";
}

// Needed in each document that is to load: parse fails without a structure of exactly this name.
const std::string kDravol = structure("Dravol", "", "", "dravol");

// The reader drops the line feeds but keeps the indentation, which it wraps into `Abc_Text`
// elements between the real ones, so children cannot be found by position.
std::string document(const std::string& structures, const std::string& rev = "$Revision: 4 $") {
  return "<?xml version=\"1.0\"?>\n<data_spec>\n  <src_ctrl>\n    <rev>" + rev +
         "</rev>\n  </src_ctrl>\n  <data_structures>\n" + structures + "\n  </data_structures>\n</data_spec>\n";
}

std::vector<std::string> names(const std::vector<const SpecField_s*>& list) {
  std::vector<std::string> out;
  for (const SpecField_s* f : list) out.push_back(f->name);
  return out;
}

// Parses and post-processes; the text outlives the specification's parse.
struct Loaded {
  explicit Loaded(std::string xml) : text(std::move(xml)), spec(text) {
    result = spec.parse();
    if (result == 0) spec.postProcess();
  }
  // Must stay declared before `spec`: members are initialised in declaration order, and `spec` is
  // built from `text`.
  std::string text;
  CDravolDataSpec spec;
  int result = -1;
};

// White space and one sign may come first, then digits count up to the first other character, so
// "0x1F" stops at the x and gives 0. Out of range, the result stays at the nearest limit:
// 9223372036854775808 is one above the maximum and yields the maximum.
TEST(DravolNumber, LeadingDecimalIntegerSaturating) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"12", 12},
      {"12abc", 12},
      {"", 0},
      {"0x1F", 0},
      {"abc", 0},
      {"  -8", -8},
      {"+7", 7},
      {"--1", 0},
      {" 1 2", 1},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(dravolNumber(c.text), c.value) << '"' << c.text << '"';
}

// An empty field list is valid, unlike a missing one. The count of 1 also shows that an `Abc_Text`
// element is not taken for a structure.
TEST(DravolDataSpec, StructureWithEmptyFieldsLoads) {
  Loaded loaded(document(kDravol));
  ASSERT_EQ(loaded.result, 0);
  EXPECT_TRUE(loaded.spec.loaded());
  ASSERT_EQ(loaded.spec.dataStructureCount(), 1u);
  const DataStructure_s* dravol = loaded.spec.dataStructureAt(0);
  EXPECT_EQ(dravol->name, "Dravol");
  EXPECT_EQ(dravol->type, "dravol");
  EXPECT_TRUE(dravol->fields.empty());
  EXPECT_EQ(dravol->bitFieldCount() + dravol->numberFieldCount() + dravol->asciiFieldCount(), 0u);
  EXPECT_EQ(loaded.spec.dataStructureAt(1), nullptr);
  EXPECT_EQ(loaded.spec.revisionText(), "$Revision: 4 $");
}

TEST(DravolDataSpec, UnusableDocumentsFail) {
  const std::string page = structure("Page", field("1", "F", "0", "8"), "<modepage page_number=\"1\"/>");
  const struct {
    const char* label;
    std::string xml;
  } cases[] = {
      {"no Dravol structure", document(page)},
      {"lower-case name", document(structure("dravol", ""))},
      {"no src_ctrl", "<d><data_structures>" + kDravol + "</data_structures></d>"},
      {"no data_structures", "<d><src_ctrl><rev>1</rev></src_ctrl></d>"},
      {"structure without fields",
       document(kDravol + "<data_structure type=\"modepage\"><name>P</name></data_structure>")},
      {"no root", "no markup at all"},
      {"root refused", "<d>" + std::string(20000, 'x') + "</d>"},
  };
  // The last two cases leave the reader without a root: one has no begin tag, the other a text run
  // of 20000 characters against a limit of 16383. The earlier ones yield a tree that lacks
  // something required.
  for (const auto& c : cases) {
    CDravolDataSpec spec(c.xml);
    EXPECT_EQ(spec.parse(), 2) << c.label;
    EXPECT_FALSE(spec.loaded()) << c.label;
  }
}

TEST(DravolDataSpec, ItemsNotInterpretedAreNeverRequired) {
  // No groups, no desc, no modepage child, further src_ctrl children; a root
  // whose end tag is missing still yields its tree.
  Loaded loaded("<d><src_ctrl><file>f</file><rev>9</rev></src_ctrl><data_structures>" + kDravol +
                structure("Table", field("1", "A", "0", "8")) + "</data_structures>");
  // The reader reports 2 for the unclosed root but keeps the tree, so success depends on what the
  // tree holds, not on that return value.
  ASSERT_EQ(loaded.result, 0);
  EXPECT_EQ(loaded.spec.revisionText(), "9");
  EXPECT_FALSE(loaded.spec.findDataStructure("Table")->modepage.has_value());
}

// XmlElement::attribute returns "" for a missing and for an empty attribute alike, so both cases
// end with "SATA", which is also the selected target.
TEST(DravolDataSpec, ModePageTargetDefaultsToTheSelectedOne) {
  Loaded loaded(document(kDravol + structure("Empty", "", "<modepage page_number=\"1\" target=\"\"/>") +
                         structure("Missing", "", "<modepage page_number=\"2\"/>") +
                         structure("Sas", "", "<modepage page_number=\"3\" target=\"SAS\"/>")));
  ASSERT_EQ(loaded.result, 0);
  EXPECT_EQ(loaded.spec.findDataStructure("Empty")->modepage->target, "SATA");
  EXPECT_EQ(loaded.spec.findDataStructure("Missing")->modepage->target, "SATA");
  EXPECT_EQ(loaded.spec.findDataStructure("Sas")->modepage->target, "SAS");
  EXPECT_TRUE(loaded.spec.findDataStructure("Missing")->isSelectedModePage());
  EXPECT_FALSE(loaded.spec.findDataStructure("Sas")->isSelectedModePage());
}

// The rules apply in order: a length written exactly "1" makes a bit field, with or without
// limits; otherwise a valuelimits child, even an empty one, makes a number; the rest is text. "01"
// is therefore no bit field: with limits it is a number, without them text.
TEST(DravolDataSpec, FieldKindsFromBitLengthTextAndValueLimits) {
  Loaded loaded(document(
      kDravol +
      structure("P", field("1", "Bit", "0", "1") + field("2", "ZeroOneLimits", "8", "01", "<valuelimits/>") +
                         field("3", "ZeroOne", "16", "01") + field("4", "EmptyLimits", "24", "8", "<valuelimits/>") +
                         field("5", "Limits", "32", "8", "<valuelimits><range min=\"0\" max=\"3\"/></valuelimits>") +
                         field("6", "Text", "40", "16") + field("7", "BitWithLimits", "56", "1", "<valuelimits/>"))));
  ASSERT_EQ(loaded.result, 0);
  const DataStructure_s& p = *loaded.spec.findDataStructure("P");
  EXPECT_EQ(names(p.bitFields), (std::vector<std::string>{"Bit", "BitWithLimits"}));
  EXPECT_EQ(names(p.numberFields), (std::vector<std::string>{"ZeroOneLimits", "EmptyLimits", "Limits"}));
  EXPECT_EQ(names(p.asciiFields), (std::vector<std::string>{"ZeroOne", "Text"}));
}

// Fields sort by offset, then those without a parent before those with one, then by document
// order. At offset 16 PlainAt16 thus precedes ChildAt16. TheParent is not listed because ChildAt16
// names its idx 5, Hidden because of its group "NoShow", which leaves 7 of the 9 fields.
TEST(DravolDataSpec, FieldOrderParentsAndHiddenFields) {
  Loaded loaded(document(
      kDravol +
      structure("P", field("1", "Later", "24", "8") + field("2", "ChildAt16", "16", "8", "<parent>5</parent>") +
                         field("3", "PlainAt16", "16", "8") + field("4", "Hidden", "0", "8", "", "NoShow") +
                         field("5", "TheParent", "16", "32") + field("6", "First", "0", "8") +
                         // Equal in offset and parentage: document order is kept.
                         field("7", "Tie1", "40", "8") + field("8", "Tie2", "40", "8") +
                         field("9", "Tie3", "40", "8"))));
  ASSERT_EQ(loaded.result, 0);
  const DataStructure_s& p = *loaded.spec.findDataStructure("P");
  EXPECT_EQ(names(p.asciiFields),
            (std::vector<std::string>{"First", "PlainAt16", "ChildAt16", "Later", "Tie1", "Tie2", "Tie3"}));
  // Parent and hidden fields stay in the model but in no list.
  EXPECT_EQ(p.fields.size(), 9u);
  EXPECT_EQ(p.findAsciiField("TheParent"), nullptr);
  EXPECT_EQ(p.findAsciiField("Hidden"), nullptr);
}

TEST(DravolDataSpec, FieldsLeftOutOfTheModel) {
  std::string fields = field("1", "Negative", "-8", "8") + field("2", "NegativeLength", "0", "-1") +
                       "<field idx=\"3\"><name>NoOffset</name><bitlen>8</bitlen></field>";
  for (const char* identity :
       {"DravolDescription", "DravolFileType", "DravolPartNum", "DravolConfigNum", "DravolFileTypeVersion"}) {
    // The place is valid and the same for all five, so only the name can exclude them.
    fields += field("9", identity, "0", "8");
  }
  Loaded loaded(document(kDravol + structure("P", fields)));
  ASSERT_EQ(loaded.result, 0);
  const DataStructure_s& p = *loaded.spec.findDataStructure("P");
  // One of 8 fields is left: a negative offset or length drops a field, a missing offset does not.
  ASSERT_EQ(p.fields.size(), 1u);
  EXPECT_EQ(p.fields[0].name, "NoOffset");
  EXPECT_EQ(p.fields[0].bitoffset, "");
  // The lists point into `fields` and hold no copies, so nothing may add, remove or move elements
  // there once they are built.
  EXPECT_EQ(p.findAsciiField("NoOffset"), &p.fields[0]);
}

// Order matters: Sas28 and NotAPage carry the numbers of Page28 and stand before it, so a page
// search that ignored target or type would return one of them.
TEST(DravolDataSpec, LookUps) {
  Loaded loaded(document(kDravol + structure("Twice", field("1", "DemandRetention", "0", "8", "<valuelimits/>")) +
                         structure("Twice", field("1", "Other", "0", "8")) +
                         structure("Sas28", "", "<modepage page_number=\"28\" subpage_number=\"0\" target=\"SAS\"/>") +
                         structure("NotAPage", "", "<modepage page_number=\"28\" subpage_number=\"0\"/>", "table") +
                         structure("Page28", "", "<modepage page_number=\"28\" subpage_number=\"0\"/>") +
                         structure("Page284", "", "<modepage page_number=\"284\" subpage_number=\"257\"/>") +
                         structure("NoInfo", "", "", "modepage")));
  ASSERT_EQ(loaded.result, 0);
  const CDravolDataSpec& spec = loaded.spec;
  const DataStructure_s* twice = spec.findDataStructure("Twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice, spec.dataStructureAt(1));  // the first of that name
  EXPECT_EQ(spec.findDataStructure("twice"), nullptr);

  // Page numbers compare in their low 8 bits; pages of another target and
  // structures of another type are passed over.
  EXPECT_EQ(spec.findModePage(0x1C, 0), spec.findDataStructure("Page28"));
  // 284 is 0x11C and 257 is 0x101, so their low bytes are 0x1C and 1.
  EXPECT_EQ(spec.findModePage(0x1C, 1), spec.findDataStructure("Page284"));
  EXPECT_EQ(spec.findModePage(0x1D, 0), nullptr);

  // Names match whole by default; with `true` a part of the name is enough, still with case.
  EXPECT_EQ(twice->findNumberField("Rete"), nullptr);
  EXPECT_EQ(twice->findNumberField("Rete", true), &twice->fields[0]);
  EXPECT_EQ(twice->findNumberField("DemandRetention"), &twice->fields[0]);
  EXPECT_EQ(twice->findNumberField("demand", true), nullptr);
  EXPECT_EQ(twice->findBitField("DemandRetention"), nullptr);
  EXPECT_EQ(&twice->numberFieldAt(0), &twice->fields[0]);
  // A reference cannot be null, so an index past the end throws here, where dataStructureAt
  // returns null.
  EXPECT_THROW((void)twice->numberFieldAt(1), std::out_of_range);
  EXPECT_THROW((void)twice->bitFieldAt(0), std::out_of_range);
}

}  // namespace
