// Fuzz target for the XML reader of the Dravol data specification: any bytes are
// read as a document, the tree is walked with every look-up, and the same text is
// read as a data specification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Dravol/DravolDataSpec.h"
#include "Dravol/XmlDocument.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void walk(const XmlElement& element, int depth) {
  check(depth <= XmlDocument::kMaxDepth);
  // An element holds a text or children, never both.
  check(element.text.empty() || element.children.empty());
  for (std::size_t i = 0; const XmlElement* child = element.childAt(i); ++i) {
    const XmlElement* first = element.findChild(child->name);
    check(first != nullptr && first->name == child->name && element.hasChild(child->name));
    check(element.childText(child->name) == first->text);
    walk(*child, depth + 1);
  }
  for (const XmlAttribute& attribute : element.attributes) (void)element.attribute(attribute.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  XmlDocument document;
  const int result = document.readText(text);
  check(result == 0 || result == 2);
  check(result != 0 || document.root != nullptr);
  if (document.root) walk(*document.root, 1);

  CDravolDataSpec spec(text);
  if (spec.parse() == 0) {
    spec.postProcess();
    for (std::size_t i = 0; const DataStructure_s* structure = spec.dataStructureAt(i); ++i) {
      check(spec.findDataStructure(structure->name) != nullptr);
      check(structure->bitFieldCount() + structure->numberFieldCount() + structure->asciiFieldCount() <=
            structure->fields.size());
      if (structure->numberFieldCount() > 0) {
        check(structure->findNumberField(structure->numberFieldAt(0).name) != nullptr);
      }
    }
  }
  return 0;
}
