/*
 * Forwards each call to a CLogPagesImpl that the first add creates; without one, lookups give null
 * and the count is 0.
 */
#include "TestBase/source/logpage/CLogPages.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CLogPages::CLogPages(const CLogPages& other) {
  if (other.impl_) impl_ = std::make_unique<CLogPagesImpl>(*other.impl_);
}

CLogPages& CLogPages::operator=(const CLogPages& other) {
  if (this == &other) return *this;
  // A source without storage drops this object's, existing storage is assigned in place, and
  // otherwise a new copy is made, so two collections never share one CLogPagesImpl.
  if (!other.impl_)
    impl_.reset();
  else if (impl_)
    *impl_ = *other.impl_;
  else
    impl_ = std::make_unique<CLogPagesImpl>(*other.impl_);
  return *this;
}

CLogPages::~CLogPages() = default;

void CLogPages::add(const LogPage_s& page) {
  if (!impl_) impl_ = std::make_unique<CLogPagesImpl>();
  impl_->add(page);
}

const LogPage_s* CLogPages::find(ui8 code) const { return impl_ ? impl_->find(code) : nullptr; }
const LogPage_s* CLogPages::first() const { return impl_ ? impl_->first() : nullptr; }
const LogPage_s* CLogPages::next(const LogPage_s& reference) const { return impl_ ? impl_->next(reference) : nullptr; }
ui16 CLogPages::pageCount() const { return impl_ ? impl_->pageCount() : 0; }
