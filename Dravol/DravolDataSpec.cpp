/*
 * Builds an in-memory model of data structures and fields from an XML specification, then sorts
 * and classifies the fields for lookup by name. parse copies the needed texts out of the XML tree,
 * so the model outlives both the tree and the source text. postProcess must follow, since parse
 * leaves the kind lists empty. Those lists hold pointers into each structure's own field vector,
 * which must not be reordered or resized afterwards. Numbers stay as text and go through
 * dravolNumber wherever they are compared.
 */
#include "Dravol/DravolDataSpec.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "Dravol/XmlDocument.h"

namespace {

// Identity fields of the blob itself; never part of the model.
constexpr std::array<std::string_view, 5> kIdentityFields = {"DravolDescription", "DravolFileType", "DravolPartNum",
                                                             "DravolConfigNum", "DravolFileTypeVersion"};

bool isIdentityField(std::string_view name) {
  return std::find(kIdentityFields.begin(), kIdentityFields.end(), name) != kIdentityFields.end();
}

// Names may repeat within a list; the first in field order wins.
const SpecField_s* findByName(const std::vector<const SpecField_s*>& list, std::string_view name) {
  for (const SpecField_s* field : list) {
    if (field->name == name) return field;
  }
  return nullptr;
}

// Returns null only when the "fields" element is absent, which makes parse fail; an empty one
// gives a structure without fields.
std::unique_ptr<DataStructure_s> readDataStructure(const XmlElement& element) {
  const XmlElement* fields = element.findChild("fields");
  if (!fields) return nullptr;
  auto structure = std::make_unique<DataStructure_s>();
  structure->type = element.attribute("type");
  structure->name = element.childText("name");
  structure->byte_length = element.childText("byte_length");
  if (const XmlElement* page = element.findChild("modepage")) {
    ModePageInfo_s info{page->attribute("page_number"), page->attribute("subpage_number"), page->attribute("hdr_len"),
                        page->attribute("target")};
    // An empty target counts as the selected one, so isSelectedModePage accepts such a page.
    if (info.target.empty()) info.target = selectedTarget;
    structure->modepage = std::move(info);
  }
  for (std::size_t i = 0; const XmlElement* child = fields->childAt(i); ++i) {
    if (child->name != "field") continue;
    SpecField_s field;
    field.name = child->childText("name");
    field.bitoffset = child->childText("bitoffset");
    field.bitlen = child->childText("bitlen");
    // A dropped field takes no part in the model at all, so it does not count as a child of its
    // parent either.
    if (isIdentityField(field.name) || dravolNumber(field.bitoffset) < 0 || dravolNumber(field.bitlen) < 0) continue;
    field.idx = child->attribute("idx");
    field.grp = child->childText("grp");
    field.hasValueLimits = child->hasChild("valuelimits");
    // Recorded apart from the text because an empty parent text converts to 0, which could also be
    // a real idx.
    field.hasParent = child->hasChild("parent");
    field.parent = child->childText("parent");
    structure->fields.push_back(std::move(field));
  }
  return structure;
}

}  // namespace

// "12" is accumulated as -1, then -12, and negated at the end; "-12x" gives -12. A second sign
// ends the number before any digit, so "--5" gives 0.
std::int64_t dravolNumber(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t i = 0;
  while (i < text.size() && kSpace.find(text[i]) != std::string_view::npos) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number so that the lowest value is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests for overflow before multiplying. Division rounds toward zero, which makes the bound
    // exact: after -922337203685477580 the digit 8 still fits and reaches kMin, while 9 saturates.
    if (value < (kMin + digit) / 10) {
      value = kMin;
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // kMin has no positive counterpart, so negating it would overflow; the largest value is returned
  // instead.
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

const SpecField_s* DataStructure_s::findBitField(std::string_view fieldName) const {
  return findByName(bitFields, fieldName);
}

const SpecField_s* DataStructure_s::findAsciiField(std::string_view fieldName) const {
  return findByName(asciiFields, fieldName);
}

// A partial search for an empty text matches the first number field, since every name contains it.
const SpecField_s* DataStructure_s::findNumberField(std::string_view fieldName, bool partial) const {
  if (!partial) return findByName(numberFields, fieldName);
  for (const SpecField_s* field : numberFields) {
    if (field->name.find(fieldName) != std::string::npos) return field;
  }
  return nullptr;
}

CDravolDataSpec::CDravolDataSpec(std::string_view xmlText) : source_(xmlText) {}

CDravolDataSpec::~CDravolDataSpec() = default;

// The result is 2 for every failure. Structures read before a failure stay in header_, so the
// return value or loaded() tells whether the model is usable.
int CDravolDataSpec::parse() {
  loaded_ = false;
  header_ = {};
  // The document is read once and not kept: nothing reads it again.
  XmlDocument document;
  document.readText(source_);
  source_ = {};  // not owned: it need not outlive this parse
  if (!document.root) return 2;
  const XmlElement* sourceControl = document.root->findChild("src_ctrl");
  const XmlElement* structures = document.root->findChild("data_structures");
  bool failed = !sourceControl || !structures;
  if (!failed) {
    header_.rev = sourceControl->childText("rev");
    for (std::size_t i = 0; const XmlElement* child = structures->childAt(i); ++i) {
      if (child->name != "data_structure") continue;
      // Without fields the parse fails; the remaining elements are still read.
      if (auto structure = readDataStructure(*child)) {
        header_.dataStructures.push_back(std::move(structure));
      } else {
        failed = true;
      }
    }
  }
  if (failed || !findDataStructure("Dravol")) return 2;
  loaded_ = true;
  return 0;
}

void CDravolDataSpec::postProcess() {
  // The order of steps matters: sorting moves the fields within the vector, so pointers taken
  // before it would end up referring to other fields.
  for (const auto& structure : header_.dataStructures) {
    std::vector<SpecField_s>& fields = structure->fields;
    // Field order: by bit offset, a field without a parent before one with a parent;
    // fields equal in both keep document order, so write-out is deterministic.
    std::stable_sort(fields.begin(), fields.end(), [](const SpecField_s& a, const SpecField_s& b) {
      const std::int64_t offsetA = dravolNumber(a.bitoffset);
      const std::int64_t offsetB = dravolNumber(b.bitoffset);
      if (offsetA != offsetB) return offsetA < offsetB;
      return !a.hasParent && b.hasParent;
    });
    // A parent field is one whose idx another field names as its parent.
    std::map<std::int64_t, std::size_t> childCount;
    // Counts children by numeric idx, so "07" and "7" are the same parent. Hidden fields are
    // counted too. If fields 2 and 3 name parent 1, the count for 1 is 2: field 1 is left out of
    // the lists, and 2 and 3 are listed.
    for (const SpecField_s& field : fields) {
      if (field.hasParent) ++childCount[dravolNumber(field.parent)];
    }
    structure->bitFields.clear();
    structure->numberFields.clear();
    structure->asciiFields.clear();
    for (const SpecField_s& field : fields) {
      if (field.grp == "NoShow") continue;
      const std::int64_t idx = dravolNumber(field.idx);
      const auto children = childCount.find(idx);
      std::size_t others = children == childCount.end() ? 0 : children->second;
      // A field naming itself as parent was counted above, so the count is at least 1 here and
      // cannot wrap. With no other children it is still listed.
      if (field.hasParent && dravolNumber(field.parent) == idx) --others;  // itself
      if (others > 0) continue;
      // Compares the text, so only exactly "1" makes a BIT field, even when it has value limits.
      // Of the others, value limits make a NUMBER field and the rest are ASCII.
      if (field.bitlen == "1") {
        structure->bitFields.push_back(&field);
      } else if (field.hasValueLimits) {
        structure->numberFields.push_back(&field);
      } else {
        structure->asciiFields.push_back(&field);
      }
    }
  }
}

// Null past the end lets callers loop until the pointer is null. Each structure is allocated
// separately, so its address holds for as long as the model keeps it.
const DataStructure_s* CDravolDataSpec::dataStructureAt(std::size_t index) const {
  return index < header_.dataStructures.size() ? header_.dataStructures[index].get() : nullptr;
}

const DataStructure_s* CDravolDataSpec::findDataStructure(std::string_view structureName) const {
  for (const auto& structure : header_.dataStructures) {
    if (structure->name == structureName) return structure.get();
  }
  return nullptr;
}

const DataStructure_s* CDravolDataSpec::findModePage(std::uint8_t pageNumber, std::uint8_t subpageNumber) const {
  for (const auto& structure : header_.dataStructures) {
    // Pages of another target may share the number; they never take part in a blob.
    if (structure->type != "modepage" || !structure->isSelectedModePage()) continue;
    // Only the low 8 bits are compared, so a page_number of "257" matches page 1. An empty text
    // converts to 0.
    const auto page = static_cast<std::uint8_t>(dravolNumber(structure->modepage->page_number) & 0xFF);
    const auto subpage = static_cast<std::uint8_t>(dravolNumber(structure->modepage->subpage_number) & 0xFF);
    if (page == pageNumber && subpage == subpageNumber) return structure.get();
  }
  return nullptr;
}
