/*
 * Decodes the mode parameter header in both of its layouts and derives from it where the block
 * descriptors end and how long the whole mode data is. The field accessors go through layout(),
 * which picks offsets by the number of bytes held, while totalModeDataLength() goes by the stored
 * CDB length. The two are sure to agree only when the constructor found no conflict between them.
 */
#include "TestBase/source/modepage/CModeHdr.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr const char* kUnsupported = "%s: Unsupported value in ModeCDBLength_e enum";
constexpr const char* kOnly = "+++ Only 6-byte and 10-byte Mode commands are supported.";

}  // namespace

CModeHdr::CModeHdr(const CBufferAccess& from, ModeCDBLength_e cdbLength) : CPage(from), cdbLength_(cdbLength) {
  // An unsupported CDB length gives 0 here, so with a non-empty buffer it is reported twice: by
  // modeHdrSize() and again as a conflict.
  const ui32 expected = modeHdrSize(cdbLength);
  if (size() == expected) return;
  fail("%s: Header length and CDB length conflict", "CModeHdr::CModeHdr(CBufferAccess&,ModeCDBLength_e)");
  logp_notime("+++ Number of bytes in the buffer: 0x%02X.", static_cast<unsigned>(size()));
  logp_notime("+++ Expected header size (based on CDB length): ");
  logn("0x%02X.", static_cast<unsigned>(expected));
}

CModeHdr& CModeHdr::operator=(const CModeHdr& other) {
  if (this != &other) {
    CPage::operator=(other);
    cdbLength_ = other.cdbLength_;
  }
  return *this;
}

CModeHdr::~CModeHdr() = default;

// A field can be wider in the 8-byte header than in the 4-byte one, so the width is returned with
// the offset. For blkDescLength(), 4 bytes held give offset 3 and width 1, and 8 give offset 6 and
// width 2. For another size both outputs keep the caller's values.
bool CModeHdr::layout(const char* name, ui32 offset6, ui32 offset10, ui32 length10, ui32& offset,
                      ui32& length) const {
  if (size() == 4) {
    offset = offset6;
    length = 1;
  } else if (size() == 8) {
    offset = offset10;
    length = length10;
  } else {
    fail(kUnsupported, name);
    logp_notime("%s", kOnly);
    return false;
  }
  return checkAccess(name, offset, length);
}

ui16 CModeHdr::senseDataLengthField() const {
  ui32 at = 0, n = 0;
  if (!layout("CModeHdr::senseDataLengthField(void) const", 0, 0, 2, at, n)) return 0;
  return n == 1 ? store().getUI8(at) : store().getUI16(at);
}

ui8 CModeHdr::mediumType() const {
  ui32 at = 0, n = 0;
  if (!layout("CModeHdr::mediumType(void) const", 1, 2, 1, at, n)) return 0;
  return store().getUI8(at);
}

ui8 CModeHdr::wp() const {
  ui32 at = 0, n = 0;
  if (!layout("CModeHdr::wp(void) const", 2, 3, 1, at, n)) return 0;
  // A byte of 0x90 gives 1 here and also 1 from dpofua(), which takes bit 4 of the same byte.
  return (store().getUI8(at) >> 7) & 1;
}

ui8 CModeHdr::dpofua() const {
  ui32 at = 0, n = 0;
  if (!layout("CModeHdr::dpofua(void) const", 2, 3, 1, at, n)) return 0;
  return (store().getUI8(at) >> 4) & 1;
}

ui16 CModeHdr::blkDescLength() const {
  ui32 at = 0, n = 0;
  if (!layout("CModeHdr::blkDescLength(void) const", 3, 6, 2, at, n)) return 0;
  return n == 1 ? store().getUI8(at) : store().getUI16(at);
}

ui32 modeHdrSize(ModeCDBLength_e cdbLength) {
  switch (cdbLength) {
    case MS6_e:
      return 4;
    case MS10_e:
      return 8;
  }
  fail(kUnsupported, "modeHdrSize(ModeCDBLength_e)");
  logp_notime("%s", kOnly);
  return 0;
}

bool hdrPlusBlkDescLen(const CModeHdr& hdr, ui32& length) {
  if (hdr.size() == 0) {
    length = 0;
    fail("%s: Expected nonzero mode sense header length", "hdrPlusBlkDescLen()");
    return false;
  }
  // A 4-byte header with a descriptor length of 8 gives 12, the offset of the first mode page.
  length = hdr.size() + hdr.blkDescLength();
  return true;
}

bool totalModeDataLength(const CModeHdr& hdr, ui32& length) {
  switch (hdr.cdbLength()) {
    case MS6_e:
      // The length field does not count itself, so its own width is added: 0x23 in a 4-byte header
      // means 36 bytes in total. The 10-byte form adds 2 for its two-byte field.
      length = hdr.senseDataLengthField() + 1u;
      return true;
    case MS10_e:
      length = hdr.senseDataLengthField() + 2u;
      return true;
  }
  fail(kUnsupported, "totalModeDataLength(CModeHdr const&)");
  logp_notime("+++ Only 6-byte and 10-byte Mode commands supported.");
  logp_notime("+++ (32 bit value of failing enum=0x%lx", static_cast<unsigned long>(hdr.cdbLength()));
  return false;
}
