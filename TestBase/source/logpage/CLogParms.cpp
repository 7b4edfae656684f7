/*
 * Forwards to a CLogParmsImpl that exists only once a parameter has been added or a collection
 * that has one was copied.
 */
#include "TestBase/source/logpage/CLogParms.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CLogParms::CLogParms(const CLogParms& other) {
  if (other.impl_) impl_ = std::make_unique<CLogParmsImpl>(*other.impl_);
}

CLogParms& CLogParms::operator=(const CLogParms& other) {
  if (this == &other) return *this;
  // The source's state decides: no storage there frees this object's, otherwise the contents are
  // copied into existing or new storage, never shared.
  if (!other.impl_)
    impl_.reset();
  else if (impl_)
    *impl_ = *other.impl_;
  else
    impl_ = std::make_unique<CLogParmsImpl>(*other.impl_);
  return *this;
}

CLogParms::~CLogParms() = default;

void CLogParms::add(const CLogParm& parm) {
  if (!impl_) impl_ = std::make_unique<CLogParmsImpl>();
  impl_->add(parm);
}

// The lookups leave impl_ as it is: without storage they give null, and parmCount gives 0.
const CLogParm* CLogParms::find(ui16 code) const { return impl_ ? impl_->find(code) : nullptr; }
const CLogParm* CLogParms::first() const { return impl_ ? impl_->first() : nullptr; }
const CLogParm* CLogParms::next(const CLogParm& reference) const { return impl_ ? impl_->next(reference) : nullptr; }
ui16 CLogParms::parmCount() const { return impl_ ? impl_->parmCount() : 0; }
const CLogParm* CLogParms::partial() const { return impl_ ? impl_->partial() : nullptr; }
