/*
 * Decodes the header of a mode page and defines when two pages are the same and how they are
 * ordered. The SPF bit steers both: it decides where the length field lies and whether a subpage
 * code takes part in a comparison. The accessors give 0 when their bytes are missing, so an empty
 * page compares like page 00h in the page_0 form.
 */
#include "TestBase/source/modepage/CModePage.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CModePage::~CModePage() = default;

ui8 CModePage::pageCode() const {
  if (!checkAccess("CModePage::pageCode(void) const", 0, 1)) return 0;
  return store().getUI8(0) & 0x3F;
}

ui8 CModePage::subPageCode() const {
  if (!checkAccess("CModePage::subPageCode(void) const", 0, 2)) return 0;
  return (store().getUI8(0) & 0x40) != 0 ? store().getUI8(1) : 0;
}

ui16 CModePage::length() const {
  constexpr const char* kName = "CModePage::length(void) const";
  if (!checkAccess(kName, 0, 2)) return 0;
  if ((store().getUI8(0) & 0x40) == 0) return store().getUI8(1);
  // The sub_page length lies beyond the two bytes checked above, so it needs a check of its own.
  if (!checkAccess(kName, 2, 2)) return 0;
  return store().getUI16(2);
}

ui8 CModePage::ps() const {
  if (!checkAccess("CModePage::ps(void) const", 0, 1)) return 0;
  return store().getUI8(0) >> 7;
}

ui8 CModePage::spf() const {
  if (!checkAccess("CModePage::spf(void) const", 0, 1)) return 0;
  return (store().getUI8(0) >> 6) & 1;
}

ui32 CModePage::headerLength() const { return spf() != 0 ? 4 : 2; }

bool isPage(const CModePage& page, ui8 pageCode, ui8 subPageCode) {
  if (page.pageCode() != pageCode) return false;
  // A sub_page form whose subpage code is 0 also matches subpage 0. This makes isPage() looser
  // than samePage(), which requires equal SPF bits.
  return page.spf() != 0 ? page.subPageCode() == subPageCode : subPageCode == 0;
}

bool samePage(const CModePage& a, const CModePage& b) {
  return a.pageCode() == b.pageCode() && a.spf() == b.spf() && (a.spf() == 0 || a.subPageCode() == b.subPageCode());
}

bool operator<(const CModePage& a, const CModePage& b) {
  // Page codes have 6 bits, so 0x100 is above every real one and puts page 00h after 3Fh.
  const auto rank = [](const CModePage& p) { return p.pageCode() == 0 ? 0x100u : p.pageCode(); };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (a.spf() != b.spf()) return a.spf() == 0;
  return a.spf() != 0 && a.subPageCode() < b.subPageCode();
}

void logPageId(const CModePage& page) {
  logn("Page Code=0x%x", static_cast<unsigned>(page.pageCode()));
  if (page.spf() != 0) logn(", Sub Page Code=0x%x", static_cast<unsigned>(page.subPageCode()));
}
