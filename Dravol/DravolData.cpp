/*
 * Turns a binary blob into editable page buffers and back again. parse checks the layout, inflates
 * the XML specification record, builds the model from it and fills one buffer per selected mode
 * page from the blob's directory. The typed getters and setters resolve group and field names
 * through locate to a bit position in one of those buffers. Edits stay in the buffers while blob_
 * keeps the bytes it was given, so another parse discards them. rebuiltBlob joins the buffers with
 * the saved compressed record and the revision. The groups hold pointers into the model owned by
 * spec_, so both must be replaced together.
 */
#include "Dravol/DravolData.h"

#include <algorithm>

#include "Dravol/DravolBlob.h"

namespace {

std::string_view trimSpaces(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text of white space alone must return here, because substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// For "$Revision: #12 $" the text is cut to " #12 ", then to "12 ", then trimmed to "12", giving
// 12. Without a closing '$' the rest of the text is used, since substr accepts npos as a length.
// "1.5" gives 1, because conversion stops at the point.
std::uint16_t dravolRevisionNumber(std::string_view revisionText) {
  constexpr std::string_view kMarker = "$Revision:";
  std::string_view text = "0.00";
  if (const std::size_t marker = revisionText.find(kMarker); marker != std::string_view::npos) {
    text = revisionText.substr(marker + kMarker.size());
    text = text.substr(0, text.find('$'));
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(hash + 1);
    text = trimSpaces(text);
  }
  // dravolNumber would accept a sign, so the first character is checked here: "-3" gives 0 rather
  // than a wrapped 65533.
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  // Only the low 16 bits are kept, so 65537 becomes 1.
  return static_cast<std::uint16_t>(dravolNumber(text) & 0xFFFF);
}

CDravolData::CDravolData(std::span<const std::uint8_t> blob) : blob_(blob.begin(), blob.end()) {}

CDravolData::~CDravolData() = default;

int CDravolData::parse() {
  // Results of an earlier parse go first, so a call that fails leaves no groups and no
  // specification, and rebuiltBlob then returns an empty vector.
  spec_.reset();
  xmlRecord_.clear();
  groups_.clear();
  revision_ = 0;

  DravolLayout layout;
  if (const int result = readDravolLayout(blob_, layout); result != 0) return result;
  // A view into blob_, not a copy, so blob_ must stay unchanged until the record is saved below.
  const std::span<const std::uint8_t> record =
      std::span<const std::uint8_t>(blob_).subspan(layout.xmlRecordOffset, layout.xmlRecordLength);
  // The specification object keeps only a view of this string, so it has to live until spec->parse
  // has returned.
  std::string text;
  if (inflateDravolSpecification(record, text) != 0) return 4;
  auto spec = std::make_unique<CDravolDataSpec>(text);
  if (spec->parse() != 0) return 4;
  // Fills the kind lists that every field lookup searches; without it the groups would appear to
  // have no fields.
  spec->postProcess();
  // loadPages and loadDirectory read the model through spec_, so it is installed before them and
  // dropped again if the buffers exceed their limit.
  spec_ = std::move(spec);
  if (!loadPages()) {
    spec_.reset();
    groups_.clear();
    return 4;
  }
  // Needs the buffers from loadPages, as it only copies into groups that already exist.
  loadDirectory(layout.entries);
  // The record is kept in its compressed form, so write-out passes on the same bytes without
  // compressing the specification again.
  xmlRecord_.assign(record.begin(), record.end());
  revision_ = dravolRevisionNumber(spec_->revisionText());
  return 0;
}

// One zeroed page buffer per listed group, as long as its structure's byte_length.
bool CDravolData::loadPages() {
  // Stays at or below kMaxPageBufferBytes, so the subtraction in the limit check cannot wrap.
  std::size_t total = 0;
  for (std::size_t i = 0; const DataStructure_s* structure = spec_->dataStructureAt(i); ++i) {
    if (!structure->isSelectedModePage()) continue;
    const std::int64_t length = dravolNumber(structure->byte_length);
    // A negative length gives an empty buffer: the group is still listed, but its fields cannot be
    // located. A huge length is clamped to one byte over the limit, which is enough for the check
    // below to reject it before anything that large is allocated.
    const std::size_t size =
        length < 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxPageBufferBytes + 1));
    if (size > kMaxPageBufferBytes - total) return false;
    total += size;
    groups_.push_back({structure, {structure->name, std::vector<std::uint8_t>(size, 0)}});
  }
  return true;
}

// Page data is found only through the directory: each entry of a listed page gives
// up to the page's length from its offset. The layout check keeps every entry's
// bytes inside the blob.
void CDravolData::loadDirectory(std::span<const ModepageDirEntry> entries) {
  for (const ModepageDirEntry& entry : entries) {
    // Entries whose page and subpage match no selected mode page are skipped, so their data does
    // not reach the buffers or the rebuilt blob.
    const DataStructure_s* structure = spec_->findModePage(entry.modepageNumber, entry.modepageSubrevision);
    if (!structure) continue;
    for (ListedGroup& group : groups_) {
      // Groups are matched by structure address rather than name, so two pages sharing a name
      // still receive their own data.
      if (group.structure != structure) continue;
      // With a 16-byte buffer and a 12-byte entry, 12 bytes are copied and the last 4 keep their
      // zeros; a 20-byte entry is cut to 16. If two entries name the same page, the later one
      // overwrites the start of the buffer.
      const std::size_t count = std::min<std::size_t>(group.page.bytes.size(), entry.modepageDataLength);
      std::copy_n(blob_.begin() + entry.modepageDataOffset, count, group.page.bytes.begin());
      break;
    }
  }
}

// The returned pointer refers to an element of groups_ and is good only until the next parse.
const CDravolData::ListedGroup* CDravolData::findGroup(std::string_view group) const {
  for (const ListedGroup& listed : groups_) {
    if (listed.structure->name == group) return &listed;
  }
  return nullptr;
}

std::size_t CDravolData::groupCount() const { return groups_.size(); }

std::string CDravolData::groupName(std::size_t index) const {
  return index < groups_.size() ? groups_[index].structure->name : std::string();
}

// Null means an unknown group, while a known group without fields of this kind gives an empty
// list. The callers turn both into a count of 0 or an empty name.
const std::vector<const SpecField_s*>* CDravolData::fieldList(std::string_view group, Kind kind) const {
  const ListedGroup* listed = findGroup(group);
  if (!listed) return nullptr;
  const DataStructure_s& structure = *listed->structure;
  return kind == Kind::Bit      ? &structure.bitFields
         : kind == Kind::Number ? &structure.numberFields
                                : &structure.asciiFields;
}

std::size_t CDravolData::fieldCount(std::string_view group, Kind kind) const {
  const std::vector<const SpecField_s*>* list = fieldList(group, kind);
  return list ? list->size() : 0;
}

std::string CDravolData::fieldName(std::string_view group, Kind kind, std::size_t index) const {
  const std::vector<const SpecField_s*>* list = fieldList(group, kind);
  return list && index < list->size() ? (*list)[index]->name : std::string();
}

std::size_t CDravolData::bitFieldCount(std::string_view group) const { return fieldCount(group, Kind::Bit); }

std::string CDravolData::bitFieldName(std::string_view group, std::size_t index) const {
  return fieldName(group, Kind::Bit, index);
}

std::size_t CDravolData::numberFieldCount(std::string_view group) const { return fieldCount(group, Kind::Number); }

std::string CDravolData::numberFieldName(std::string_view group, std::size_t index) const {
  return fieldName(group, Kind::Number, index);
}

std::size_t CDravolData::asciiFieldCount(std::string_view group) const { return fieldCount(group, Kind::Ascii); }

std::string CDravolData::asciiFieldName(std::string_view group, std::size_t index) const {
  return fieldName(group, Kind::Ascii, index);
}

// Fields that postProcess leaves out of the kind lists, such as those marked "NoShow" or those
// enclosing other fields, are reported as NotFound.
DravolFieldType CDravolData::fieldType(std::string_view group, std::string_view field) const {
  const ListedGroup* listed = findGroup(group);
  if (!listed) return DravolFieldType::NotFound;
  if (listed->structure->findAsciiField(field)) return DravolFieldType::Ascii;
  if (listed->structure->findNumberField(field)) return DravolFieldType::Number;
  if (listed->structure->findBitField(field)) return DravolFieldType::Bit;
  return DravolFieldType::NotFound;
}

// Resolves names to a position in bits but does not check that the field fits in the page; each
// getter and setter does that by its own rule.
std::optional<CDravolData::FieldPlace> CDravolData::locate(std::string_view group, std::string_view field,
                                                           Kind kind) const {
  const ListedGroup* listed = findGroup(group);
  // Rejecting empty pages also protects the bit-granular bounds checks: a page of at least 8 bits
  // minus a length of at most 7 cannot wrap below zero.
  if (!listed || listed->page.bytes.empty()) return std::nullopt;
  const DataStructure_s& structure = *listed->structure;
  const SpecField_s* found = kind == Kind::Bit      ? structure.findBitField(field)
                             : kind == Kind::Number ? structure.findNumberField(field)
                                                    : structure.findAsciiField(field);
  if (!found) return std::nullopt;
  const std::int64_t offset = dravolNumber(found->bitoffset);
  const std::int64_t length = dravolNumber(found->bitlen);
  if (offset < 0 || length < 0) return std::nullopt;
  // The group is returned as an index, so the setters can reach the writable buffer although this
  // method is const.
  return FieldPlace{static_cast<std::size_t>(listed - groups_.data()), static_cast<std::uint64_t>(offset),
                    static_cast<std::uint64_t>(length)};
}

namespace {

// Whole bytes of a byte-granular field: `count` bytes from byte `first`.
bool bytesInside(std::uint64_t first, std::uint64_t count, std::size_t size) {
  // Comparing count with the space left, rather than adding it to first, avoids overflow for very
  // large offsets.
  return first <= size && count <= size - first;
}

// NUMBER fields of 2 to 7 bits are read and written bit by bit; all others as whole
// little-endian bytes, the low three bits of the offset and the odd bits of the
// length ignored.
bool isBitGranular(std::uint64_t length) { return length >= 2 && length <= 7; }

}  // namespace

// Reads up to the first zero byte or the end of the field. Padding is kept: after setAscii stores
// "AB" in a 32-bit field, this returns "AB" followed by two spaces.
std::string CDravolData::getAscii(std::string_view group, std::string_view field) const {
  const std::optional<FieldPlace> place = locate(group, field, Kind::Ascii);
  if (!place) return {};
  const std::vector<std::uint8_t>& page = groups_[place->group].page.bytes;
  const std::uint64_t first = place->offset / 8;
  const std::uint64_t count = place->length / 8;
  if (!bytesInside(first, count, page.size())) return {};
  std::string text;
  for (std::uint64_t i = 0; i < count && page[first + i] != 0; ++i) text.push_back(static_cast<char>(page[first + i]));
  return text;
}

bool CDravolData::setAscii(std::string_view group, std::string_view field, std::string_view text) {
  const std::optional<FieldPlace> place = locate(group, field, Kind::Ascii);
  if (!place) return false;
  std::vector<std::uint8_t>& page = groups_[place->group].page.bytes;
  const std::uint64_t first = place->offset / 8;
  const std::uint64_t count = place->length / 8;
  if (!bytesInside(first, count, page.size())) return false;
  // Space-padded, no terminator; a longer text is cut to the field.
  const auto begin = page.begin() + static_cast<std::ptrdiff_t>(first);
  // Padding the whole field before copying clears what remains of a longer earlier text.
  std::fill_n(begin, count, ' ');
  std::copy_n(text.begin(), std::min<std::uint64_t>(count, text.size()), begin);
  return true;
}

// A 16-bit field at offset 16 starts at byte 2; bytes 0x34 0x12 there give 0x1234. A length of 12
// reads one byte, as 12 / 8 is 1.
std::uint64_t CDravolData::getNumber(std::string_view group, std::string_view field) const {
  const std::optional<FieldPlace> place = locate(group, field, Kind::Number);
  if (!place) return 0;
  const std::vector<std::uint8_t>& page = groups_[place->group].page.bytes;
  std::uint64_t value = 0;
  if (isBitGranular(place->length)) {
    if (place->offset > page.size() * 8 - place->length) return 0;
    for (std::uint64_t i = 0; i < place->length; ++i) {
      const std::uint64_t bit = place->offset + i;
      // The lowest bit comes first, and a field may cross into the next byte. Offset 10 with
      // length 3 takes bits 2 to 4 of byte 1, so a byte of 0x14 gives 5.
      value |= static_cast<std::uint64_t>((page[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return value;
  }
  const std::uint64_t first = place->offset / 8;
  const std::uint64_t count = place->length / 8;
  // The 64-bit limit keeps the shift below at 56 or less.
  if (place->length > 64 || !bytesInside(first, count, page.size())) return 0;
  for (std::uint64_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(page[first + i]) << (8 * i);
  return value;
}

// Uses the same bit and byte order as getNumber, so the two must change together. Value bits
// beyond the field are dropped without an error: 9 written to a 3-bit field is stored as 1.
bool CDravolData::setNumber(std::string_view group, std::string_view field, std::uint64_t value) {
  const std::optional<FieldPlace> place = locate(group, field, Kind::Number);
  if (!place) return false;
  std::vector<std::uint8_t>& page = groups_[place->group].page.bytes;
  if (isBitGranular(place->length)) {
    if (place->offset > page.size() * 8 - place->length) return false;
    for (std::uint64_t i = 0; i < place->length; ++i) {
      const std::uint64_t bit = place->offset + i;
      // Changing one bit at a time leaves neighbouring fields in the same byte untouched.
      const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
      if ((value >> i) & 1) {
        page[bit / 8] |= mask;
      } else {
        page[bit / 8] &= static_cast<std::uint8_t>(~mask);
      }
    }
    return true;
  }
  const std::uint64_t first = place->offset / 8;
  const std::uint64_t count = place->length / 8;
  if (place->length > 64 || !bytesInside(first, count, page.size())) return false;
  for (std::uint64_t i = 0; i < count; ++i) page[first + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

// Only the offset matters for a BIT field: offset 13 is bit 5 of byte 1, mask 0x20.
bool CDravolData::getBit(std::string_view group, std::string_view field) const {
  const std::optional<FieldPlace> place = locate(group, field, Kind::Bit);
  if (!place) return false;
  const std::vector<std::uint8_t>& page = groups_[place->group].page.bytes;
  if (place->offset / 8 >= page.size()) return false;
  return (page[place->offset / 8] >> (place->offset % 8)) & 1;
}

bool CDravolData::setBit(std::string_view group, std::string_view field, bool value) {
  const std::optional<FieldPlace> place = locate(group, field, Kind::Bit);
  if (!place) return false;
  std::vector<std::uint8_t>& page = groups_[place->group].page.bytes;
  if (place->offset / 8 >= page.size()) return false;
  const auto mask = static_cast<std::uint8_t>(1u << (place->offset % 8));
  std::uint8_t& byte = page[place->offset / 8];
  byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
  return true;
}

// The span looks straight into the working buffer, so it shows later edits and becomes invalid at
// the next parse.
std::span<const std::uint8_t> CDravolData::pageBytes(std::string_view group) const {
  const ListedGroup* listed = findGroup(group);
  return listed ? std::span<const std::uint8_t>(listed->page.bytes) : std::span<const std::uint8_t>();
}

// The blob is built in full before its size is compared, so a destination that is too small is
// left untouched.
std::size_t CDravolData::writeOut(std::span<std::uint8_t> destination) const {
  const std::vector<std::uint8_t> rebuilt = rebuiltBlob();
  if (rebuilt.empty() || rebuilt.size() > destination.size()) return 0;
  std::copy(rebuilt.begin(), rebuilt.end(), destination.begin());
  return rebuilt.size();
}

// Uses the current buffers, so edits made through the setters are included. One page with an
// unusable length makes the whole result empty instead of being left out.
std::vector<std::uint8_t> CDravolData::rebuiltBlob() const {
  if (!spec_) return {};
  // The listed mode pages, in specification order.
  std::vector<DravolPageImage> pages;
  for (const ListedGroup& group : groups_) {
    const DataStructure_s& structure = *group.structure;
    // Groups are chosen by target alone, so a structure of another type can be listed; it is not
    // written. The modepage member read below is present because loadPages admits only structures
    // that have it.
    if (structure.type != "modepage") continue;
    // The length is taken from the specification again, so a negative one, which loadPages
    // accepted as an empty buffer, stops the write-out here.
    const std::int64_t length = dravolNumber(structure.byte_length);
    if (length < 0 || static_cast<std::uint64_t>(length) > kMaxDravolPageBytes) return {};
    // Reduced to 8 bits just as findModePage does, so a page is written under the number by which
    // it was found.
    pages.push_back({static_cast<std::uint8_t>(dravolNumber(structure.modepage->page_number) & 0xFF),
                     static_cast<std::uint8_t>(dravolNumber(structure.modepage->subpage_number) & 0xFF),
                     dravolShortHeaderLength(structure.modepage->hdr_len), group.page.bytes});
  }
  return buildDravolBlob(pages, revision_, xmlRecord_);
}
