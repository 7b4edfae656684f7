// The mode pages of one MODE SENSE reply or one MODE SELECT list, sorted by
// operator< and never holding the same page twice. The vector is created on the
// first add or assignment. Pointers that find, first and next return stay valid
// until the next add, remove or assignment.
#pragma once

#include <memory>
#include <vector>

#include "TestBase/source/modepage/CModePage.h"

class CModePages {
 public:
  CModePages() = default;
  CModePages(const CModePages& other);
  CModePages& operator=(const CModePages& mode_pages);
  ~CModePages();

  // Replaces the bytes of the same page, or inserts the page in order.
  void add(const CModePage& page);
  const CModePage* find(ui8 pageCode, ui8 subPageCode) const;
  const CModePage* first() const;
  // The page after `page`; for a page not held, the first one not before it.
  const CModePage* next(const CModePage& page) const;
  ui16 pageCount() const;
  void remove(const CModePage& page);
  void remove(ui8 pageCode, ui8 subPageCode);

 private:
  std::vector<CModePage>::const_iterator lowerBound(const CModePage& page) const;

  std::unique_ptr<std::vector<CModePage>> pages_;
};

bool hasPage(const CModePages& pages, const CModePage& page);
// The sum of the pages' sizes.
ui32 pagesLength(const CModePages& pages);
// Assigns an empty collection; false, reported, when that failed.
bool makeEmpty(CModePages& pages);
