#include "TestBase/source/logpage/CLogParmsImpl.h"

#include <algorithm>
#include <exception>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/BadAllocation.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CLogParmsImpl::CLogParmsImpl(const CLogParmsImpl& other) { *this = other; }

CLogParmsImpl& CLogParmsImpl::operator=(const CLogParmsImpl& other) {
  if (this == &other) return *this;
  try {
    parms_ = other.parms_;
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error copying CLogParms");
    testCodeTrace("CLogParmsImpl::operator=");
    throw;
  } catch (const std::exception&) {
    fail("Unrecognized error copying CLogParms");
    testCodeTrace("CLogParmsImpl::operator=");
    throw BadAllocation();
  }
  return *this;
}

CLogParmsImpl::~CLogParmsImpl() = default;

void CLogParmsImpl::add(const CLogParm& parm) {
  if (parm.size() == 0) {
    fail("Attempt add of empty parameter");
    testCodeTrace("CLogParmsImpl::add");
    return;
  }
  try {
    // A new parameter ends the incomplete one, which only the end of the data may hold.
    if (!parms_.empty() && parms_.back().isIncomplete()) parms_.pop_back();
    // Data from the drive come in ascending code order: their place is the end.
    if (parms_.empty() || parms_.back() < parm) {
      parms_.push_back(parm);
      return;
    }
    const auto at = std::lower_bound(parms_.begin(), parms_.end(), parm);
    if (at != parms_.end() && *at == parm)
      *at = parm;
    else
      parms_.insert(at, parm);
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error adding log parameter");
    testCodeTrace("CLogParmsImpl::add");
    throw;
  } catch (const std::exception&) {
    fail("Error accessing log parameters");
    testCodeTrace("CLogParmsImpl::add");
    throw BadAllocation();
  }
}

// Lookups and counts touch nothing that can throw: they have no failure of their own.
const CLogParm* CLogParmsImpl::find(ui16 code) const {
  // The complete parameters by code, then the incomplete one when it holds a code; so
  // no parameter too short for a code is asked for one.
  const auto complete = parms_.end() - (partial() != nullptr ? 1 : 0);
  const auto at = std::partition_point(parms_.begin(), complete, [code](const CLogParm& p) { return p.code() < code; });
  if (at != complete && at->code() == code) return &*at;
  if (complete != parms_.end() && complete->size() >= 2 && complete->code() == code) return &*complete;
  return nullptr;
}

const CLogParm* CLogParmsImpl::first() const { return parms_.empty() ? nullptr : &parms_.front(); }

const CLogParm* CLogParmsImpl::next(const CLogParm& reference) const {
  auto at = std::lower_bound(parms_.begin(), parms_.end(), reference);
  if (at != parms_.end() && *at == reference) ++at;
  return at != parms_.end() ? &*at : nullptr;
}

ui16 CLogParmsImpl::parmCount() const { return static_cast<ui16>(parms_.size()); }

const CLogParm* CLogParmsImpl::partial() const {
  return !parms_.empty() && parms_.back().isIncomplete() ? &parms_.back() : nullptr;
}
