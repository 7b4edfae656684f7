// The data specification carried in a Dravol blob: its data structures (some with
// mode-page information) and their fields with bit offset and bit length, sorted by
// bit offset and split into BIT, NUMBER and ASCII lists.
//
// Values are kept as the document's texts and converted where used
// (`dravolNumber`); names compare exactly, with case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Only mode pages of this target take part in a blob.
inline constexpr std::string_view selectedTarget = "SATA";

// A number of the specification: leading white space and one sign are taken, then
// the leading decimal digits; a text without them gives 0. Values beyond 64 bits
// saturate.
std::int64_t dravolNumber(std::string_view text);

struct ModePageInfo_s {
  std::string page_number;
  std::string subpage_number;
  std::string hdr_len;  // length of the page's short header in the blob
  std::string target;   // selectedTarget when the document leaves it empty
};

struct SpecField_s {
  std::string idx;
  std::string name;
  std::string grp;  // "NoShow" hides the field from the kind lists
  std::string bitoffset;
  std::string bitlen;
  bool hasValueLimits = false;
  bool hasParent = false;
  std::string parent;  // the idx of the enclosing field
};

struct DataStructure_s {
  DataStructure_s() = default;
  DataStructure_s(const DataStructure_s&) = delete;  // the kind lists point into `fields`
  DataStructure_s& operator=(const DataStructure_s&) = delete;

  // A mode page of selectedTarget: the only structures that are listed, loaded and
  // written back.
  bool isSelectedModePage() const { return modepage && modepage->target == selectedTarget; }

  std::size_t bitFieldCount() const { return bitFields.size(); }
  std::size_t numberFieldCount() const { return numberFields.size(); }
  std::size_t asciiFieldCount() const { return asciiFields.size(); }
  // Throw std::out_of_range at or past the end of the list.
  const SpecField_s& bitFieldAt(std::size_t index) const { return *bitFields.at(index); }
  const SpecField_s& numberFieldAt(std::size_t index) const { return *numberFields.at(index); }
  const SpecField_s& asciiFieldAt(std::size_t index) const { return *asciiFields.at(index); }
  const SpecField_s* findBitField(std::string_view fieldName) const;
  const SpecField_s* findAsciiField(std::string_view fieldName) const;
  // With `partial`, the first number field whose name contains the text anywhere.
  const SpecField_s* findNumberField(std::string_view fieldName, bool partial = false) const;

  std::string type;  // "modepage" marks a mode-page structure
  std::string name;
  std::string byte_length;
  std::optional<ModePageInfo_s> modepage;
  std::vector<SpecField_s> fields;  // in field order after postProcess
  std::vector<const SpecField_s*> bitFields;
  std::vector<const SpecField_s*> numberFields;
  std::vector<const SpecField_s*> asciiFields;
};

struct DataSpecHeader_s {
  std::string rev;  // the src_ctrl's revision text
  std::vector<std::unique_ptr<DataStructure_s>> dataStructures;
};

class CDravolDataSpec {
 public:
  // The text is not copied: it must stay valid until parse returns, which reads it
  // once and forgets it.
  explicit CDravolDataSpec(std::string_view xmlText);
  ~CDravolDataSpec();
  CDravolDataSpec(const CDravolDataSpec&) = delete;
  CDravolDataSpec& operator=(const CDravolDataSpec&) = delete;

  // 0 when loaded; 2 when the document has no root, no src_ctrl or data_structures, a
  // data_structure without fields, or no data structure named "Dravol".
  int parse();
  // Orders every structure's fields and fills the three kind lists; once, after a
  // successful parse.
  void postProcess();
  bool loaded() const { return loaded_; }

  std::size_t dataStructureCount() const { return header_.dataStructures.size(); }
  const DataStructure_s* dataStructureAt(std::size_t index) const;
  const DataStructure_s* findDataStructure(std::string_view structureName) const;
  // The first mode page of selectedTarget whose page and subpage numbers, each
  // reduced to its low 8 bits, match.
  const DataStructure_s* findModePage(std::uint8_t pageNumber, std::uint8_t subpageNumber) const;
  const std::string& revisionText() const { return header_.rev; }

 private:
  std::string_view source_;
  bool loaded_ = false;
  DataSpecHeader_s header_;
};
