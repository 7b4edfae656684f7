// An ordered collection of log pages, one a page code, a value: copies are deep.
// Its storage comes into being with the first page added (or a non-empty collection
// assigned). Pages returned point into it and stay valid until it changes.
#pragma once

#include <memory>

#include "TestBase/source/logpage/CLogPagesImpl.h"

class CLogPages {
 public:
  CLogPages() = default;
  CLogPages(const CLogPages& other);
  CLogPages& operator=(const CLogPages& other);
  ~CLogPages();

  // A page with an empty header is reported and not added; one of a code the
  // collection holds replaces that page.
  void add(const LogPage_s& page);
  const LogPage_s* find(ui8 code) const;
  const LogPage_s* first() const;
  // The first page of a higher code than `reference`'s; null when none is, or when
  // `reference` has no header.
  const LogPage_s* next(const LogPage_s& reference) const;
  ui16 pageCount() const;

 private:
  std::unique_ptr<CLogPagesImpl> impl_;
};
