// The Dravol data container: one parsed blob with a working buffer per mode page,
// typed access to the fields of those pages by group and field name, and the blob
// rebuilt on write-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dravol/DravolDataSpec.h"

struct ModepageDirEntry;

// Field kinds as the container reports them.
enum class DravolFieldType : int { NotFound = 0, Bit = 1, Number = 2, Ascii = 3 };

// The container's first operations, as callers outside it see them.
class IDravolData {
 public:
  virtual ~IDravolData() = default;
  virtual int parse() = 0;
  virtual std::size_t groupCount() const = 0;
  virtual std::string groupName(std::size_t index) const = 0;
  virtual std::size_t bitFieldCount(std::string_view group) const = 0;
  virtual std::string bitFieldName(std::string_view group, std::size_t index) const = 0;
  virtual std::size_t numberFieldCount(std::string_view group) const = 0;
  virtual std::string numberFieldName(std::string_view group, std::size_t index) const = 0;
};

class CDravolData : public IDravolData {
 public:
  // The page buffers of one blob together may not exceed this.
  static constexpr std::size_t kMaxPageBufferBytes = 64u << 20;

  // Keeps its own copy of the blob; nothing is read until parse.
  explicit CDravolData(std::span<const std::uint8_t> blob);
  ~CDravolData() override;
  CDravolData(const CDravolData&) = delete;
  CDravolData& operator=(const CDravolData&) = delete;

  // 0 parsed; 3 not in the format (no signature, 8 bytes or fewer, a root length
  // beyond the bytes given, a record, directory entry or page outside the blob); 4
  // the compressed specification is unreadable or not a usable specification.
  int parse() override;

  // The groups are the mode pages of selectedTarget, in specification order. A group
  // name addresses the first of them with that name.
  std::size_t groupCount() const override;
  std::string groupName(std::size_t index) const override;  // "" past the end
  std::size_t bitFieldCount(std::string_view group) const override;
  std::string bitFieldName(std::string_view group, std::size_t index) const override;
  std::size_t numberFieldCount(std::string_view group) const override;
  std::string numberFieldName(std::string_view group, std::size_t index) const override;
  virtual std::size_t asciiFieldCount(std::string_view group) const;
  virtual std::string asciiFieldName(std::string_view group, std::size_t index) const;
  // Searches the group's ASCII, then NUMBER, then BIT fields.
  virtual DravolFieldType fieldType(std::string_view group, std::string_view field) const;

  // Gets give "", 0 or false and sets change nothing and give false when the group or
  // field is missing, of another kind, or does not lie inside its page buffer.
  virtual std::string getAscii(std::string_view group, std::string_view field) const;
  virtual bool setAscii(std::string_view group, std::string_view field, std::string_view text);
  virtual std::uint64_t getNumber(std::string_view group, std::string_view field) const;
  virtual bool setNumber(std::string_view group, std::string_view field, std::uint64_t value);
  virtual bool getBit(std::string_view group, std::string_view field) const;
  virtual bool setBit(std::string_view group, std::string_view field, bool value);

  // Rebuilds the blob into the start of `destination` and returns its length; 0, with
  // nothing written, when it does not fit or cannot be described (more than 255 pages,
  // a page longer than 65535 bytes).
  virtual std::size_t writeOut(std::span<std::uint8_t> destination) const;

  // The blob writeOut writes: empty when there is none to write.
  std::vector<std::uint8_t> rebuiltBlob() const;
  const CDravolDataSpec* specification() const { return spec_.get(); }
  // The specification's revision number, written into the mode-page data record.
  std::uint16_t revisionNumber() const { return revision_; }
  // The working bytes of a group's page; empty when there is no such group.
  std::span<const std::uint8_t> pageBytes(std::string_view group) const;

 private:
  struct PageBuffer {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  struct ListedGroup {
    const DataStructure_s* structure = nullptr;
    PageBuffer page;
  };
  // A field found for typed access: its group and where its bits lie in the page.
  struct FieldPlace {
    std::size_t group = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  enum class Kind { Bit, Number, Ascii };

  const ListedGroup* findGroup(std::string_view group) const;
  const std::vector<const SpecField_s*>* fieldList(std::string_view group, Kind kind) const;
  std::size_t fieldCount(std::string_view group, Kind kind) const;
  std::string fieldName(std::string_view group, Kind kind, std::size_t index) const;
  std::optional<FieldPlace> locate(std::string_view group, std::string_view field, Kind kind) const;
  bool loadPages();
  void loadDirectory(std::span<const ModepageDirEntry> entries);

  std::vector<std::uint8_t> blob_;
  std::string specificationText_;
  std::unique_ptr<CDravolDataSpec> spec_;
  std::vector<std::uint8_t> xmlRecord_;
  std::vector<ListedGroup> groups_;
  std::uint16_t revision_ = 0;
};

// The revision number of a specification's revision text: the text after
// "$Revision:" up to the next '$', after its first '#' when it holds one, trimmed
// ("0.00" without the marker); its leading decimal digits.
std::uint16_t dravolRevisionNumber(std::string_view revisionText);
