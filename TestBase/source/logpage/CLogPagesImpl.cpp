/*
 * Keeps log pages in a vector sorted by header code, so that a page's place is found by binary
 * search. add maintains the order and the single page per code that find and next rely on. When
 * copying or adding fails, the error is logged and then thrown on: bad_alloc unchanged, another
 * standard exception as BadAllocation.
 */
#include "TestBase/source/logpage/CLogPagesImpl.h"

#include <algorithm>
#include <exception>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/BadAllocation.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// pages_ starts empty and is filled by the assignment, so both ways of copying report failures
// alike.
CLogPagesImpl::CLogPagesImpl(const CLogPagesImpl& other) { *this = other; }

CLogPagesImpl& CLogPagesImpl::operator=(const CLogPagesImpl& other) {
  if (this == &other) return *this;
  try {
    pages_ = other.pages_;
  } catch (const std::bad_alloc&) {
    fail("Error allocation error copying CLogPages");
    testCodeTrace("CLogPagesImpl::operator=");
    throw;
  } catch (const std::exception&) {
    fail("Unrecognized error accessing LogPage_s vector");
    testCodeTrace("CLogPagesImpl::operator=");
    throw BadAllocation();
  }
  return *this;
}

CLogPagesImpl::~CLogPagesImpl() = default;

void CLogPagesImpl::add(const LogPage_s& page) {
  // Without header bytes there is no code to sort by.
  if (page.header.size() == 0) {
    fail("Attempt add of log page with empty header");
    testCodeTrace("CLogPagesImpl::add");
    return;
  }
  try {
    // This is either the page with the same code, which is replaced, or the place to insert. With
    // codes 2, 5 and 9 held, adding 5 replaces and adding 6 inserts before 9.
    const auto at = std::lower_bound(pages_.begin(), pages_.end(), page);
    if (at != pages_.end() && at->header.size() != 0 && at->header.code() == page.header.code())
      *at = page;
    else
      pages_.insert(at, page);
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error adding log page");
    testCodeTrace("CLogPagesImpl::add");
    throw;
  } catch (const std::exception&) {
    fail("Error accessing log pages");
    testCodeTrace("CLogPagesImpl::add");
    throw BadAllocation();
  }
}

// Lookups and counts touch nothing that can throw: they have no failure of their own.
// Every page held has a header (add refuses one without).
const LogPage_s* CLogPagesImpl::find(ui8 code) const {
  // Finds the first page whose code is not lower; that may be a higher code, hence the equality
  // test that follows.
  const auto at = std::partition_point(pages_.begin(), pages_.end(),
                                       [code](const LogPage_s& p) { return p.header.code() < code; });
  return at != pages_.end() && at->header.code() == code ? &*at : nullptr;
}

const LogPage_s* CLogPagesImpl::first() const { return pages_.empty() ? nullptr : &pages_.front(); }

const LogPage_s* CLogPagesImpl::next(const LogPage_s& reference) const {
  // The reference supplies only its code, so it need not be a page of this collection.
  if (reference.header.size() == 0) return nullptr;
  const ui8 code = reference.header.code();
  // Using <= steps past the reference's own code: with 2, 5 and 9 held, 5 leads to 9 and 9 to
  // null.
  const auto at = std::partition_point(pages_.begin(), pages_.end(),
                                       [code](const LogPage_s& p) { return p.header.code() <= code; });
  return at != pages_.end() ? &*at : nullptr;
}

// Codes are one byte and unique here, so there are at most 256 pages and the cast loses nothing.
ui16 CLogPagesImpl::pageCount() const { return static_cast<ui16>(pages_.size()); }
