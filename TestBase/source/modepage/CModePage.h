// One mode page, its header included. Byte 0: PS (bit 7), SPF (bit 6), page code.
// Without SPF (page_0 format) byte 1 is the page length; with SPF (sub_page
// format) byte 1 is the subpage code and bytes 2-3 the page length.
#pragma once

#include "TestBase/source/CPage.h"

class CModePage : public CPage {
 public:
  CModePage() = default;
  CModePage(const CModePage& other) = default;
  explicit CModePage(const CBufferAccess& from) : CPage(from) {}
  CModePage& operator=(const CModePage& other) = default;
  ~CModePage() override;

  virtual ui8 pageCode() const;
  virtual ui8 subPageCode() const;  // 0 without SPF
  virtual ui16 length() const;      // the page-length field
  virtual ui8 ps() const;
  virtual ui8 spf() const;
  virtual ui32 headerLength() const;  // 4 with SPF, else 2

  // The page's bytes, read-only and writable.
  const CBufferAccess& readAccess() const { return data(); }
  const CBufferAccess& writeAccess() const { return store().writeAccess(); }
};

// The page has the page code and, with SPF, the subpage code; a page without SPF
// matches subpage 0 only.
bool isPage(const CModePage& page, ui8 pageCode, ui8 subPageCode);
bool samePage(const CModePage& a, const CModePage& b);
// Page code ascending with page 00h last; for one page code the page_0 form first,
// then subpages ascending.
bool operator<(const CModePage& a, const CModePage& b);
// "Page Code=0x%x" and, with SPF, ", Sub Page Code=0x%x", continuing the log line.
void logPageId(const CModePage& page);
