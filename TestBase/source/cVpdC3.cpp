/*
 * Decodes the page through a table of rules instead of a function body for each item. The item
 * list in the header expands here into kItems, with one rule for each layout. A c3_ accessor made
 * from that list calls value, which picks the layout's rule by byte 5, and apply evaluates the
 * rule through byte and GetInt. The constructors fill data_, size_ and read_, and the const
 * methods only read them.
 */
#include "TestBase/source/cVpdC3.h"

#include <algorithm>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace vpdc3 {

namespace {

// Offsets and masks are narrowed to 8 bits, so table entries must stay within 0 to 255.
constexpr Rule rule(Kind kind, int offset = 0, int mask = 0) {
  return Rule{kind, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(mask)};
}

}  // namespace

// clang-format off
#define B(n) rule(Kind::B, n)
// A single bit is a mask with one bit set: T(60, 7) tests byte 60 against 0x80.
#define T(n, b) rule(Kind::Any, n, 1 << (b))
#define ANY(n, mask) rule(Kind::Any, n, mask)
#define ALL(n, mask) rule(Kind::All, n, mask)
#define W(n) rule(Kind::W, n)
#define WQ(n) rule(Kind::WQ, n)
#define K(v) rule(Kind::K, 0, v)
#define SIZE() rule(Kind::Size)
#define PLATFORM() rule(Kind::Platform)
#define CUSTOMER_IBM() rule(Kind::CustomerIbm)
#define SAS_BIT(n, b) rule(Kind::SasBit, n, 1 << (b))
#define LIP(n, b) rule(Kind::Lip, n, 1 << (b))
#define UNH_FLAGS(n) rule(Kind::UnhFlags, n)
#define MODEL() rule(Kind::Model)
#define ZKV_VPDC3_ROW(name, type, platform, other) Item{"c3_" #name, Result::type, platform, other},
// The C3 enum expands from the same list, so an enumerator's value is the index of its row.
constexpr std::array<Item, kItemCount> kItems{{ZKV_VPDC3_ITEMS(ZKV_VPDC3_ROW)}};
#undef ZKV_VPDC3_ROW
#undef B
#undef T
#undef ANY
#undef ALL
#undef W
#undef WQ
#undef K
#undef SIZE
#undef PLATFORM
#undef CUSTOMER_IBM
#undef SAS_BIT
#undef LIP
#undef UNH_FLAGS
#undef MODEL
// clang-format on

static_assert(kItems.size() == 114);
// The first and last names are pinned, so a change at either end of the list must be repeated
// here.
static_assert(kItems[static_cast<std::size_t>(C3::AdditionalLength)].name == "c3_AdditionalLength");
static_assert(kItems[static_cast<std::size_t>(C3::XPWrite)].name == "c3_XPWrite");

const std::array<Item, kItemCount> kVpdC3Items = kItems;

}  // namespace vpdc3

using vpdc3::Kind;

cVpdC3::cVpdC3() {
  exp_status(0);
  if (drInquiry(1, 0xC3, 255) != 0) {
    fail("cVpdC3() : Unable to perform inquiry on VPD page 0xC3");
    return;
  }
  // size_ holds at most 255, the same as the length requested from the drive.
  size_ = static_cast<ui8>(get_f_stats("BR"));
  data_.assign(size_, 0);
  read_ = true;
  setfill_buf("R");
  if (size_ != 0 && get_obb_block(0, size_, data_.data()) != 0)
    fail("cVpdC3() : Unable to copy VPD page 0xC3 data from read buffer");
}

// data_ is declared before size_ and so is initialised first, which lets size_ be taken from the
// shortened copy.
cVpdC3::cVpdC3(std::span<const ui8> page)
    : data_(page.begin(), page.begin() + std::min<std::size_t>(page.size(), 255)),
      size_(static_cast<ui8>(data_.size())),
      read_(true) {}

ui8 cVpdC3::byte(ui8 offset) const { return read_ && offset < size_ ? data_[offset] : 0; }

ui8 cVpdC3::bit(ui8 offset, ui8 bitNumber) const {
  return bitNumber < 8 && (byte(offset) >> bitNumber & 1) != 0 ? 1 : 0;
}

ui16 cVpdC3::GetInt(ui8 offset) const {
  if (!read_) {
    fail("GetInt() : NULL Pointer");
    return 0;
  }
  if (size_ < 2) {
    fail("GetInt() : Pointer size mismatch (%d)", size_);
    return 0;
  }
  // Both bytes must lie inside the page: with 10 bytes, offset 8 is the last that can be read.
  if (offset > size_ - 2) return 0;
  return static_cast<ui16>(data_[offset] << 8 | data_[offset + 1]);
}

ui8 cVpdC3::GetUNH(ui8 which) const {
  if (which == 0 || which > 5) {
    fail("GetUNH() : Invalid UNH Compliance flag (%d)", which);
    return 0;
  }
  // Flags count down from the top bit: flag 1 is bit 7 and flag 5 is bit 3.
  return bit(c3_isPlatform() ? 66 : 31, static_cast<ui8>(8 - which));
}

void cVpdC3::c3_ModelName(char* out) const {
  // out needs room for 16 characters; positions beyond the page become 0.
  for (ui8 i = 0; i < 16; ++i) out[i] = static_cast<char>(byte(static_cast<ui8>(7 + i)));
}

ui32 cVpdC3::value(C3 item) const {
  const vpdc3::Item& row = vpdc3::kVpdC3Items[static_cast<std::size_t>(item)];
  // Byte 5 has the same place in both layouts, so it can be read before the layout is known: 15
  // selects other, 16 platform.
  return apply(byte(5) > 15 ? row.platform : row.other);
}

ui32 cVpdC3::apply(const vpdc3::Rule& rule) const {
  switch (rule.kind) {
    case Kind::B:
      return byte(rule.offset);
    case Kind::Any:
      return (byte(rule.offset) & rule.mask) != 0 ? 1 : 0;
    case Kind::All:
      // All mask bits must be set: for mask 0xC0 a byte of 0x80 gives 0 here but 1 under Any.
      return (byte(rule.offset) & rule.mask) == rule.mask ? 1 : 0;
    case Kind::W:
      return GetInt(rule.offset);
    case Kind::WQ:
      return GetInt(rule.offset) & 0xFFF0u;
    case Kind::K:
      // A constant travels in the mask field, as K needs no offset.
      return rule.mask;
    case Kind::Size:
      return size_;
    case Kind::Platform:
      return byte(5) > 15 ? 1 : 0;
    case Kind::CustomerIbm:
      // This goes back through value, but the customer id has a W rule in both layouts, so the
      // nesting ends there.
      return IsCustomerIBM(c3_CustomerId()) ? 1 : 0;
    case Kind::SasBit:
      return isSAS() && (byte(rule.offset) & rule.mask) != 0 ? 1 : 0;
    case Kind::Lip:
      if (byte(5) == 16 && c3_CustomerId() != 120) return 1;
      return (byte(rule.offset) & rule.mask) != 0 ? 1 : 0;
    // These have no single number; GetUNH and c3_ModelName read them instead.
    case Kind::UnhFlags:
    case Kind::Model:
      return 0;
  }
  return 0;
}
