/*
 * Holds the map from field code to field descriptor that does the storing for a meta store. Each
 * field is filed under the code it reports itself, and lookups hand out pointers to the stored
 * entries. Walking the fields goes by code: first() starts, and next() finds its place again from
 * the code it is given.
 */
#include "TestBase/source/modepage/CMPMetaStoreImpl.h"

#include <exception>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

CMPMetaStoreImpl& CMPMetaStoreImpl::operator=(const CMPMetaStoreImpl& other) {
  if (this == &other) return *this;
  try {
    map_ = other.map_;
  } catch (const std::exception&) {
    fail("%s: Memory allocation error", "CMPMetaStoreImpl::operator=()");
    throw std::bad_alloc();
  }
  return *this;
}

bool CMPMetaStoreImpl::insert(const CMPField& fld) {
  constexpr const char* kName = "CMPMetaStoreImpl::insert(CMPField const &fld)";
  try {
    // A code already present keeps its old field; emplace does not replace it.
    if (!map_.emplace(fld.code(), fld).second) {
      fail("%s: Add duplicate CMPField object %s", kName, fld.name("No Name"));
      return false;
    }
    return true;
  } catch (const std::exception&) {
    fail("%s: Allocation error adding CMPField %s to map", kName, fld.name("No Name"));
    return false;
  }
}

bool CMPMetaStoreImpl::isEmpty() const { return map_.empty(); }

void CMPMetaStoreImpl::erase(mpFieldCode_e code) { map_.erase(code); }

const CMPField* CMPMetaStoreImpl::find(mpFieldCode_e code) const {
  const auto it = map_.find(code);
  return it != map_.end() ? &it->second : nullptr;
}

const CMPField* CMPMetaStoreImpl::first() const { return map_.empty() ? nullptr : &map_.begin()->second; }

const CMPField* CMPMetaStoreImpl::next(mpFieldCode_e code) const {
  auto it = map_.find(code);
  // A code that is absent gives null just as the last one does. A loop that erases fields must
  // therefore fetch the next one before erasing the current one.
  if (it == map_.end() || ++it == map_.end()) return nullptr;
  return &it->second;
}
