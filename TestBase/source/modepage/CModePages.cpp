/*
 * Keeps mode pages in a sorted vector, so that lookups, insertions and the walk by first() and
 * next() can use binary search. sortKey() packs a page's identity into one number and lowerBound()
 * finds the first page whose key is not smaller; add(), next() and remove() then ask samePage()
 * whether that is the page itself. lowerBound() does not test for a missing vector, so its callers
 * create or test it first.
 */
#include "TestBase/source/modepage/CModePages.h"

#include <algorithm>
#include <exception>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// The position of a page in the order: page code (00h after every other), the
// page_0 form before the sub_page one, the subpage code.
ui32 sortKey(ui8 pageCode, bool spf, ui8 subPageCode) {
  const ui32 code = pageCode == 0 ? 0x100u : pageCode;
  // The subpage code takes the low 8 bits, the SPF flag bit 8 and the page code the bits above, so
  // the parts cannot overlap. Page 19h gives 0x3200 in the page_0 form and 0x3301 with subpage
  // 01h.
  return (code << 9) | (spf ? 0x100u : 0u) | (spf ? subPageCode : 0u);
}

ui32 sortKey(const CModePage& page) { return sortKey(page.pageCode(), page.spf() != 0, page.subPageCode()); }

}  // namespace

// A unique_ptr cannot be copied; pages_ starts out null here and the assignment creates a separate
// vector.
CModePages::CModePages(const CModePages& other) { *this = other; }

CModePages& CModePages::operator=(const CModePages& mode_pages) {
  if (this == &mode_pages) return *this;
  try {
    if (!pages_) pages_ = std::make_unique<std::vector<CModePage>>();
    // A source that has no vector yet leaves this object with an empty one.
    pages_->clear();
    if (mode_pages.pages_) *pages_ = *mode_pages.pages_;  // already in order, never twice
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    testCodeTrace("CModePages::operator=(CModePages const &mode_pages)");
    throw;
  } catch (const std::exception&) {
    // Callers such as makeEmpty() catch only bad_alloc, so other standard exceptions are turned
    // into it.
    throw std::bad_alloc();
  }
  return *this;
}

CModePages::~CModePages() = default;

std::vector<CModePage>::const_iterator CModePages::lowerBound(const CModePage& page) const {
  const ui32 key = sortKey(page);
  return std::partition_point(pages_->cbegin(), pages_->cend(), [&](const CModePage& p) { return sortKey(p) < key; });
}

void CModePages::add(const CModePage& page) {
  try {
    if (!pages_) pages_ = std::make_unique<std::vector<CModePage>>();
    const auto at = lowerBound(page);
    // lowerBound() gives a const iterator, so a page already held is replaced through its index.
    // Neither replacing it nor inserting at this position disturbs the order.
    if (at != pages_->cend() && samePage(*at, page))
      (*pages_)[static_cast<std::size_t>(at - pages_->cbegin())] = page;
    else
      pages_->insert(at, page);
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    testCodeTrace("CModePages::add()");
    throw;
  } catch (const std::exception&) {
    fail("Unexpected exception caught, rethrow as memory error");
    testCodeTrace("CModePages::add()");
    throw std::bad_alloc();
  }
}

const CModePage* CModePages::find(ui8 pageCode, ui8 subPageCode) const {
  if (!pages_) return nullptr;
  // The only candidate is the first page not before the code's page_0 form (for
  // subpage 0) or its sub_page form.
  const ui32 key = sortKey(pageCode, subPageCode != 0, subPageCode);
  const auto at =
      std::partition_point(pages_->cbegin(), pages_->cend(), [&](const CModePage& p) { return sortKey(p) < key; });
  // With only page 19h subpage 01h held, a search for 19h subpage 0 lands on it and isPage()
  // rejects it. A sub_page form with code 0 would be accepted for that search.
  return at != pages_->cend() && isPage(*at, pageCode, subPageCode) ? &*at : nullptr;
}

const CModePage* CModePages::first() const { return pages_ && !pages_->empty() ? &pages_->front() : nullptr; }

const CModePage* CModePages::next(const CModePage& page) const {
  if (!pages_) return nullptr;
  auto at = lowerBound(page);
  // A page that is not held needs no step, because the lower bound is already its successor. A
  // walk can therefore go on from a copy of a page that has been removed.
  if (at != pages_->cend() && samePage(*at, page)) ++at;
  return at != pages_->cend() ? &*at : nullptr;
}

ui16 CModePages::pageCount() const { return pages_ ? static_cast<ui16>(pages_->size()) : 0; }

void CModePages::remove(const CModePage& page) {
  if (!pages_) return;
  const auto at = lowerBound(page);
  if (at != pages_->cend() && samePage(*at, page)) pages_->erase(at);
}

void CModePages::remove(ui8 pageCode, ui8 subPageCode) {
  // find() returns a pointer into the vector, so its distance from data() is the index to erase.
  // It returns null when there is no vector, so pages_ is set whenever the erase runs.
  if (const CModePage* page = find(pageCode, subPageCode))
    pages_->erase(pages_->cbegin() + (page - pages_->data()));
}

bool hasPage(const CModePages& pages, const CModePage& page) {
  return pages.find(page.pageCode(), page.spf() != 0 ? page.subPageCode() : 0) != nullptr;
}

ui32 pagesLength(const CModePages& pages) {
  ui32 total = 0;
  // The size includes each page's header, so pages of 12 and 24 bytes give 36.
  for (const CModePage* page = pages.first(); page != nullptr; page = pages.next(*page)) total += page->size();
  return total;
}

bool makeEmpty(CModePages& pages) {
  try {
    // The assignment also creates the vector when there is none yet, an allocation that can fail.
    pages = CModePages();
    return true;
  } catch (const std::bad_alloc&) {
    fail("%s: Memory allocation error emptying object", "makeEmpty()");
    return false;
  }
}
