/*
 * Reads the length, kind and page code of an INQUIRY page and orders and matches pages by them.
 * The kind is kept beside the bytes, as the constructor was given it, and decides which offset
 * holds the length. Each read of the store follows a checkAccess for that offset, and the free
 * functions work through the virtual getters.
 */
#include "TestBase/source/inquiry/CInquiryPage.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CInquiryPage& CInquiryPage::operator=(const CInquiryPage& other) {
  if (this != &other) {
    CPage::operator=(other);
    kind_ = other.kind_;
  }
  return *this;
}

ui8 CInquiryPage::length() const {
  const ui32 at = kind_ == VPD_NO_e ? 4 : 3;
  if (!checkAccess("CInquiryPage::length(void) const", at, 1)) return 0;
  return store().getUI8(at);
}

VPD_e CInquiryPage::vpdKind() const { return kind_; }

ui8 CInquiryPage::vpdPageCode() const {
  constexpr const char* kName = "CInquiryPage::vpdPageCode(void) const";
  if (kind_ != VPD_YES_e) {
    fail("Inquiry Page object contains standard inquiry page, not VPD");
    testCodeTrace(kName);
    return 0;
  }
  if (!checkAccess(kName, 1, 1)) return 0;
  return store().getUI8(1);
}

bool operator<(const CInquiryPage& a, const CInquiryPage& b) {
  // Testing b first means nothing sorts before a standard page. vpdPageCode is reached only when
  // both are VPD pages, so comparing a standard page logs no error.
  return b.vpdKind() == VPD_YES_e && (a.vpdKind() != VPD_YES_e || a.vpdPageCode() < b.vpdPageCode());
}

bool isSamePage(const CInquiryPage& page, VPD_e kind, ui8 code) {
  if (page.vpdKind() != kind) return false;
  return kind != VPD_YES_e || page.vpdPageCode() == code;
}

bool isSamePage(const CInquiryPage& page, const CInquiryPage& other) {
  return isSamePage(page, other.vpdKind(), other.vpdKind() == VPD_YES_e ? other.vpdPageCode() : 0);
}

ui8 enumToUI8(VPD_e kind) {
  switch (kind) {
    case VPD_NO_e:
      return 0;
    case VPD_YES_e:
      return 1;
  }
  fail("Invalid VPD_e value %d", static_cast<int>(kind));
  testCodeTrace("enumToUI8");
  return 0;
}
