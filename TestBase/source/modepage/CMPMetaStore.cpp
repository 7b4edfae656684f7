/*
 * Keeps a set of mode-page fields by code behind an owned map and adds reports to its operations.
 * Each member checks that the map exists before passing the call on; the lookups then give null,
 * and assignment throws. The free functions at the end turn codes into fields or names for
 * messages, and differ in whether an absent code counts as a failure.
 */
#include "TestBase/source/modepage/CMPMetaStore.h"

#include <exception>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/modepage/MPTblRegistry.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// Whatever goes wrong reaches the caller as std::bad_alloc, after a report under the constructor's
// name.
std::unique_ptr<CMPMetaStoreImpl> makeMap(const char* name) {
  try {
    return std::make_unique<CMPMetaStoreImpl>();
  } catch (const std::bad_alloc&) {
    fail("%s: Memory allocation error", name);
    throw;
  } catch (const std::exception&) {
    fail("%s: Unexpected exception caught, rethrow as memory error", name);
    throw std::bad_alloc();
  }
}

void improper(const char* name) { fail("%s: Improperly constructed object", name); }

}  // namespace

CMPMetaStore::CMPMetaStore() : map_(makeMap("CMPMetaStore::CMPMetaStore()")) {}

// The empty map must be made first, because the assignment refuses a target without one.
CMPMetaStore::CMPMetaStore(const CMPMetaStore& mp_ms)
    : map_(makeMap("CMPMetaStore::CMPMetaStore(CMPMetaStore const &mp_ms)")) {
  *this = mp_ms;
}

// Copies the entries and not the pointer, so the two stores can change independently afterwards.
CMPMetaStore& CMPMetaStore::operator=(const CMPMetaStore& mp_ms) {
  constexpr const char* kName = "CMPMetaStore::operator=()";
  if (this == &mp_ms) return *this;
  if (!map_) {
    fail("%s: Assignment to improperly constructed object", kName);
    throw std::bad_alloc();
  }
  if (!mp_ms.map_) {
    fail("%s: Copy of improperly constructed object", kName);
    throw std::bad_alloc();
  }
  *map_ = *mp_ms.map_;
  return *this;
}

CMPMetaStore::~CMPMetaStore() = default;

bool CMPMetaStore::add(const CMPField& fld) {
  if (!map_) {
    fail("%s: Add to improperly constructed object", "CMPMetaStore::add()");
    return false;
  }
  // False covers both a code already present and a failed allocation; the map has reported which,
  // and only the trace is added.
  if (map_->insert(fld)) return true;
  testCodeTrace("CMPMetaStore::add()");
  return false;
}

const CMPField* CMPMetaStore::find(mpFieldCode_e code) const {
  if (!map_) {
    improper("CMPMetaStore::find()");
    return nullptr;
  }
  // The pointer leads into the map's own entry, so it must not be used after that field is
  // removed.
  return map_->find(code);
}

const CMPField* CMPMetaStore::first() const {
  if (!map_) {
    improper("CMPMetaStore::first()");
    return nullptr;
  }
  return map_->first();
}

const CMPField* CMPMetaStore::next(mpFieldCode_e code) const {
  if (!map_) {
    improper("CMPMetaStore::next()");
    return nullptr;
  }
  return map_->next(code);
}

bool CMPMetaStore::isEmpty() const {
  if (!map_) {
    improper("CMPMetaStore::isEmpty(void)");
    // Without a map the store counts as empty, in line with first() giving null.
    return true;
  }
  return map_->isEmpty();
}

void CMPMetaStore::remove(mpFieldCode_e code) {
  if (!map_) {
    improper("CMPMetaStore::remove()");
    return;
  }
  map_->erase(code);
}

const CMPField* findMPField(mpFieldCode_e code, const CMPMetaStore& meta) {
  const CMPField* fld = meta.find(code);
  // The failure is counted here, so code that merely asks whether a field is present should call
  // find() instead.
  if (fld == nullptr) fail("Mode Page field for code=0x%lx not present in meta store", static_cast<unsigned long>(code));
  return fld;
}

const char* MPFieldName(const CMPMetaStore& meta, mpFieldCode_e code) {
  const CMPField* fld = findMPField(code, meta);
  if (fld == nullptr) {
    // findMPField has counted the failure; this adds where it was met.
    testCodeTrace("MPFieldName(CMPMetaStore const &meta, mpFieldCode_e const code)");
    return "Invalid field code";
  }
  return fld->name("No Name");
}

const char* fieldLabel(mpFieldCode_e code, const CMPMetaStore& meta, const char* defaultName) {
  // An absent code is no failure here. A field that is present but has no label gives the default
  // name at once, and the registry is asked only when the store lacks the code.
  if (const CMPField* fld = meta.find(code)) return fld->name(defaultName);
  return MPTblRegistry::FindName(code, defaultName);
}
