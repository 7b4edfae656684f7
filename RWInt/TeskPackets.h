// The diagnostic packets of the Tesk2 and Tesk3 families as data: one row per form
// of a request (its operation, request code, revision, the lengths of its packet,
// send and retrieve, its overheads, the parameters it carries), in two tables, the
// feature switches and the other operations, that one encoder (CTesk2::encode)
// turns into packets.
//
// A row's lengths are rules over the operation's argument record, the command's
// transfer length and the device's block size; its parameters are fields that each
// take one member of the argument record into packet bytes (little-endian, masked,
// shifted, several OR-ed into one byte). A row may check the arguments before the
// packet is built (`before`) or once its code is written (`afterCode`), and copy a
// buffer of the arguments behind its fields (`copy`). Every packet is checked to fit
// before the encoder writes a byte: its length, and the bytes its fields and clears
// reach, within the transfer length and the buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "RWInt/RwOperations.h"

namespace tesk {

// Which families send a row.
enum : std::uint8_t { kTesk2 = 1, kTesk3 = 2, kBoth = kTesk2 | kTesk3 };

// A number per argument record type (a hash of its name, never 0): the fields name
// the record they read, and the tables check it at compile time.
template <class C>
constexpr std::uint64_t tagOf() {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : std::string_view(__PRETTY_FUNCTION__)) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return hash | 1;
}

// What a rule sees: the argument record, the command's transfer length, the block size.
struct EncodeContext {
  const void* args = nullptr;
  std::uint64_t tag = 0;
  std::uint64_t transferLength = 0;
  std::uint32_t blockSize = 512;

  template <class A>
  const A& as() const {
    return *static_cast<const A*>(args);
  }
};

using LengthRule = std::uint64_t (*)(const EncodeContext&);
using CheckRule = std::uint8_t (*)(const EncodeContext&);  // 0, or the status to answer unsent
using CopyRule = void (*)(const EncodeContext&, std::span<std::uint8_t> packet);

namespace detail {
template <class C, class T>
C ownerOf(T C::*);
template <auto Member>
std::uint64_t memberValue(const void* args) {
  using Owner = decltype(ownerOf(Member));
  // A signed member (PhysicalSeek's offset) goes as its two's complement.
  return static_cast<std::uint64_t>(static_cast<const Owner*>(args)->*Member);
}
}  // namespace detail

// One parameter: `width` bytes at `at`, the member's value masked (0: not masked) and
// shifted left by `shift` bits. `owner` is the record the member belongs to (0 for
// a constant): every field of a row reads its operation's record.
struct PacketField {
  std::uint16_t at = 0;
  std::uint8_t width = 0;
  std::uint8_t shift = 0;
  std::uint8_t mask = 0;
  std::uint64_t (*value)(const void* args) = nullptr;
  std::uint64_t owner = 0;
};

namespace detail {
template <std::uint64_t Value>
std::uint64_t constantValue(const void*) {
  return Value;
}
}  // namespace detail

template <auto Member>
constexpr PacketField field(std::uint16_t at, std::uint8_t width, std::uint8_t mask = 0, std::uint8_t shift = 0) {
  return {at, width, shift, mask, &detail::memberValue<Member>, tagOf<decltype(detail::ownerOf(Member))>()};
}
// A byte the form always sends with the same value.
template <std::uint64_t Value>
constexpr PacketField constant(std::uint16_t at, std::uint8_t width = 1) {
  return {at, width, 0, 0, &detail::constantValue<Value>, 0};
}
// Bit 0 of a flag member at bit `position` of byte `at`.
template <auto Member>
constexpr PacketField bit(std::uint16_t at, std::uint8_t position) {
  return field<Member>(at, 1, 1, position);
}

struct FieldList {
  static constexpr std::size_t kCapacity = 32;
  std::array<PacketField, kCapacity> items{};
  std::size_t count = 0;

  constexpr FieldList() = default;
  constexpr FieldList(std::initializer_list<PacketField> fields) {
    for (const PacketField& f : fields) items[count++] = f;
  }
  constexpr const PacketField* begin() const { return items.data(); }
  constexpr const PacketField* end() const { return items.data() + count; }
  // The first byte past every field.
  constexpr std::uint16_t end(std::uint16_t from) const {
    std::uint16_t last = from;
    for (const PacketField& f : *this) last = std::max<std::uint16_t>(last, static_cast<std::uint16_t>(f.at + f.width));
    return last;
  }
};

// The response overhead of a row that is one block.
inline constexpr std::uint32_t kBlockOverhead = 0xFFFFFFFF;

struct PacketRow {
  RwOperation operation{};
  std::uint8_t families = kBoth;
  std::uint16_t form = 1;      // the Rev argument that selects it (1 for operations without one)
  std::uint16_t code = 0;      // bytes 8-9
  std::uint16_t revision = 1;  // bytes 10-11
  LengthRule payload = nullptr;    // the length buildPacketHeader gets; the send is payload + 8
  LengthRule retrieve = nullptr;   // the bytes to retrieve
  std::uint32_t requestOverhead = 0;
  std::uint32_t responseOverhead = 0;  // or kBlockOverhead
  // Where data the caller placed (or `copy` writes) begins: the encoder clears the
  // parameter bytes before it (a 512-byte request form: 512). 0: the parameters run
  // to the packet's end.
  std::uint16_t dataAt = 0;
  FieldList fields{};
  CheckRule before = nullptr;
  CheckRule afterCode = nullptr;
  CopyRule copy = nullptr;
  // Where the request carries a secret (the unlock key, 4 bytes) that no trace and
  // no buffer keeps after the exchange; 0: none.
  std::uint16_t secretAt = 0;

  // The bytes the encoder writes beyond the header, whatever the lengths: the
  // parameter area up to the data, and the fields.
  constexpr std::uint16_t fixedEnd() const { return fields.end(dataAt != 0 ? dataAt : 12); }
};

// The argument record of an operation (its row in RwOperations.h).
std::uint64_t argumentTag(RwOperation operation);

// The rows: the feature switches, then the other operations.
std::span<const PacketRow> switchRows();
std::span<const PacketRow> operationRows();
// The row of an operation's form that a family sends; null when it sends none.
const PacketRow* findRow(RwOperation operation, std::uint16_t form, std::uint8_t family);

// What an operation with revisions does with a Rev it has no form for: encode as
// far as `stop` with the row of `fallback`, then answer
// RW_STATUS_VORM_REVISION_NOT_SUPPORTED.
enum class Stop : std::uint8_t { None, BeforeBuild, AfterHeader, AfterOverheads, AfterCode };
struct RevisionPolicy {
  RwOperation operation;
  std::uint16_t fallback;
  Stop stop;
};
const RevisionPolicy* revisionPolicy(RwOperation operation);

}  // namespace tesk
