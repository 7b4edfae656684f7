// An INQUIRY page: the standard INQUIRY data or one vital product data page.
#pragma once

#include <vector>

#include "TestBase/source/CPage.h"

enum VPD_e { VPD_NO_e = 0, VPD_YES_e = 1 };

class CInquiryPage : public CPage {
 public:
  CInquiryPage() = default;  // a standard page
  CInquiryPage(const CInquiryPage&) = default;
  CInquiryPage(const CBufferAccess& from, VPD_e kind) : CPage(from), kind_(kind) {}
  CInquiryPage& operator=(const CInquiryPage& other);

  // The length byte: byte 4 of a standard page, byte 3 of a VPD page; 0 when short.
  virtual ui8 length() const;
  virtual VPD_e vpdKind() const;
  // Byte 1 of a VPD page; a standard page is reported and gives 0.
  virtual ui8 vpdPageCode() const;

 private:
  VPD_e kind_ = VPD_NO_e;
};

// The standard page first, then VPD pages by ascending page code.
bool operator<(const CInquiryPage& a, const CInquiryPage& b);
// The page is of `kind` and, for a VPD page, has page code `code`.
bool isSamePage(const CInquiryPage& page, VPD_e kind, ui8 code);
bool isSamePage(const CInquiryPage& page, const CInquiryPage& other);
// The EVPD bit of an INQUIRY CDB: 0 or 1; another value is reported and gives 0.
ui8 enumToUI8(VPD_e kind);
