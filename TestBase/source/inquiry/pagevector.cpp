/*
 * Searches a list of inquiry pages front to back with isSamePage, so the list needs no order; the
 * const search does the work for both forms.
 */
#include "TestBase/source/inquiry/pagevector.h"

#include <algorithm>
#include <exception>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

std::vector<CInquiryPage>::const_iterator findSamePage(const std::vector<CInquiryPage>& pages, VPD_e kind, ui8 code) {
  try {
    return std::find_if(pages.begin(), pages.end(),
                        [&](const CInquiryPage& page) { return isSamePage(page, kind, code); });
  } catch (const std::exception&) {
    fail("Error accessing std::vector<CInquiryPage>");
    testCodeTrace("findSamePage");
    return pages.end();
  }
}

std::vector<CInquiryPage>::iterator findSamePage(std::vector<CInquiryPage>& pages, VPD_e kind, ui8 code) {
  const auto found = findSamePage(static_cast<const std::vector<CInquiryPage>&>(pages), kind, code);
  // A const_iterator does not convert to an iterator, so its distance from the start is applied to
  // begin(); a failed search has distance size() and becomes end().
  return pages.begin() + (found - pages.cbegin());
}
