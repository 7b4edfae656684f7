/*
 * Parses a MODE SENSE reply from front to back: header, block descriptor, then pages. The order is
 * fixed, because the descriptor's length and the start and end of the page region are computed
 * from the header in md. Each stage verifies that the bytes are there before it builds an object
 * from them. When the header or descriptor does not fit, all three parts are reset; when the page
 * stage fails a check, the pages are emptied but header and descriptor stay.
 */
#include "TestBase/source/modepage/GetModeSenseData.h"

#include <algorithm>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace GetModeSenseData_n {

namespace {

bool GetHdr(const CBufferAccess& reply, ModeCDBLength_e cdbLength, CModeHdr& hdr) {
  const ui32 h = modeHdrSize(cdbLength);
  // Zero means that modeHdrSize() refused the CDB length; it is tested first so that no
  // zero-length header is accepted.
  if (h == 0 || !VerifyEnoughBytes(reply.size(), h, "Not enough bytes for mode header")) {
    hdr = CModeHdr();
    return tracedUnless(false, "GetModeSenseData_n::GetHdr()");
  }
  // The view is cut to the header's bytes because CModeHdr chooses its layout by size().
  hdr = CModeHdr(CBufferAccessLimit(h, reply, 0), cdbLength);
  return true;
}

bool VerifyEnoughDataForBlkDesc(const CBufferAccess& reply, const CModeHdr& hdr) {
  ui32 end = 0;
  // A 4-byte header announcing 8 descriptor bytes needs a reply of at least 12.
  const bool ok = hdrPlusBlkDescLen(hdr, end) &&
                  VerifyEnoughBytes(reply.size(), end, "Not enough bytes for mode header and block descriptor");
  return tracedUnless(ok, "GetModeSenseData_n::VerifyEnoughDataForBlkDesc()");
}

bool GetBlkDesc(const CBufferAccess& reply, ModeData_s& md) {
  if (!VerifyEnoughDataForBlkDesc(reply, md.hdr)) {
    md.blkdesc = CModeBlkDesc();
    // The header goes too, since the descriptor length it announces does not fit the reply.
    md.hdr = CModeHdr();
    return tracedUnless(false, "GetModeSenseData_n::GetBlkDesc()");
  }
  const ui32 length = md.hdr.blkDescLength();
  // A length of 0 is valid: the reply has no descriptor and the pages follow the header directly.
  // Otherwise all descriptor bytes go into this one object.
  md.blkdesc = length == 0 ? CModeBlkDesc() : CModeBlkDesc(CBufferAccessLimit(length, reply, md.hdr.size()));
  return true;
}

bool GetHdrAndBlkDesc(const CBufferAccess& reply, ModeCDBLength_e cdbLength, ModeData_s& md) {
  bool ok = GetHdr(reply, cdbLength, md.hdr);
  if (ok)
    ok = GetBlkDesc(reply, md);
  else
    md.blkdesc = CModeBlkDesc();
  return tracedUnless(ok, "GetModeSenseData_n::GetHdrAndBlkDesc()");
}

bool GetSPF(const CBufferAccess& bytes, bool& spf) {
  if (!VerifyEnoughBytes(bytes.size(), 1, "Expecting nonzero buffer size reading Mode Page SPF bit"))
    return tracedUnless(false, "GetModeSenseData_n::GetSPF()");
  spf = (bytes.getUI8(0) & 0x40) != 0;
  return true;
}

bool GetPageLength(const CBufferAccess& bytes, bool spf, ui32& length) {
  if (!VerifyEnoughBytes(bytes.size(), spf ? 4 : 2, "Not enough bytes for current mode page"))
    return tracedUnless(false, "GetModeSenseData_n::GetPageLength()");
  length = spf ? bytes.getUI16(2) : bytes.getUI8(1);
  return true;
}

bool GetSPFAndLength(const CBufferAccess& bytes, bool& spf, ui32& length) {
  // SPF must be read first, because it decides where the length field lies and how many header
  // bytes have to be present.
  return tracedUnless(GetSPF(bytes, spf) && GetPageLength(bytes, spf, length), "GetModeSenseData_n::GetSPFAndLength()");
}

bool GetPageSize(const CBufferAccess& bytes, ui32& size) {
  bool spf = false;
  ui32 length = 0;
  if (!GetSPFAndLength(bytes, spf, length)) return tracedUnless(false, "GetModeSenseData_n::GetPageSize()");
  // The page-length field leaves out the page's own header, so a page_0 page with 0x0A in byte 1
  // takes 12 bytes.
  size = length + (spf ? 4 : 2);
  return true;
}

bool GetAndVerifyPageSize(const CBufferAccess& bytes, ui32& size) {
  const bool ok =
      GetPageSize(bytes, size) && VerifyEnoughBytes(bytes.size(), size, "Not enough bytes remain in buffer for mode page");
  return tracedUnless(ok, "GetModeSenseData_n::GetAndVerifyPageSize");
}

bool GetPage(const CBufferAccess& bytes, CModePages& pages, ui32& size) {
  constexpr const char* kName = "GetModeSenseData_n::GetPage()";
  if (!GetAndVerifyPageSize(bytes, size)) return tracedUnless(false, kName);
  const CModePage page(CBufferAccessLimit(size, bytes, 0));
  // Duplicates must be caught before add(), which would replace the earlier page's bytes without a
  // report.
  if (hasPage(pages, page)) {
    fail("%s: Duplicate mode page encountered", kName);
    logp_notime("+++ Mode page=");
    logPageId(page);
    return tracedUnless(false, kName);
  }
  pages.add(page);
  return true;
}

// A page can start at `pos`: a sub_page header needs 4 bytes, a page_0 one 2.
bool pageFollows(const CBufferAccess& region, ui32 pos) {
  // This cannot wrap: pos grows only by sizes that GetPage() has checked against the bytes left.
  const ui32 r = region.size() - pos;
  if (r > 3) return true;
  if (r < 2) return false;
  // Two bytes left that start with 0x08 go on to GetPage(), whereas a first byte of 0x48 ends the
  // walk without an error.
  return (region.getUI8(pos) & 0x40) == 0;
}

bool GetPagesFromPageData(const CBufferAccess& region, CModePages& pages) {
  makeEmpty(pages);
  // Each page is at least 2 bytes, so pos always advances. Pages of 12 and 24 bytes in a 36-byte
  // region move it from 0 to 12 to 36, where nothing is left.
  for (ui32 pos = 0; pageFollows(region, pos);) {
    ui32 size = 0;
    if (!GetPage(CBufferAccessLimit(region.size() - pos, region, pos), pages, size)) {
      makeEmpty(pages);
      return tracedUnless(false, "GetModeSenseData_n::GetPagesFromPageData()");
    }
    pos += size;
  }
  return true;
}

bool GetPageBufferRegion(const CBufferAccess& reply, const CModeHdr& hdr, ui32& offset, ui32& end) {
  ui32 total = 0;
  // Both the bytes received and the announced total must reach the offset where the pages start. A
  // total equal to that offset is accepted and gives an empty region.
  const bool ok = hdrPlusBlkDescLen(hdr, offset) && totalModeDataLength(hdr, total) &&
                  VerifyEnoughBytes(reply.size(), offset, "Buffer does not contain enough MODE SENSE header bytes") &&
                  VerifyEnoughBytes(total, offset, "Mode Data Length Field too small");
  // With 36 bytes announced and 24 received the region ends at 24, and a page that crosses this
  // end fails its own size check. With more received than announced, the surplus is left out.
  end = std::min(total, reply.size());
  return tracedUnless(ok, "GetModeSenseData_n::GetPageBufferRegion()");
}

bool GetPagesFromModeData(const CBufferAccess& reply, ModeData_s& md) {
  makeEmpty(md.pages);
  ui32 offset = 0, end = 0;
  // The subtraction end - offset relies on the checks in GetPageBufferRegion(), so it must stay
  // behind the &&.
  const bool ok = GetPageBufferRegion(reply, md.hdr, offset, end) &&
                  GetPagesFromPageData(CBufferAccessLimit(end - offset, reply, offset), md.pages);
  return tracedUnless(ok, "GetModeSenseData_n::GetPagesFromModeData()");
}

}  // namespace

bool GetModeSenseData(const CBufferAccess& reply, ModeCDBLength_e cdbLength, ModeData_s& md) {
  constexpr const char* kName = "GetModeSenseData_n::GetModeSenseData()";
  try {
    if (!GetHdrAndBlkDesc(reply, cdbLength, md)) {
      // The header and descriptor stages do not touch the pages, so those of an earlier reply
      // could still be in md.
      makeEmpty(md.pages);
      return tracedUnless(false, kName);
    }
    return tracedUnless(GetPagesFromModeData(reply, md), kName);
  } catch (const std::bad_alloc&) {
    fail("%s: Memory allocation error", kName);
    return false;
  }
}

}  // namespace GetModeSenseData_n
