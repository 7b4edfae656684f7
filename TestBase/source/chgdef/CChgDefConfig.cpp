/*
 * Keeps the parameters of one configuration and a vector of fields that may not exist yet.
 * Construction from parameters, copying, assignment and addField make their changes to the vector
 * through allocating, which settles what exceptions may leave. The lookups treat missing storage
 * like an empty list.
 */
#include "TestBase/source/chgdef/CChgDefConfig.h"

#include <exception>

#include "TestBase/source/BadAllocation.h"
#include "TestBase/source/vermin.h"
#include "engine/terminate_exception.h"

ZKV_VERMIN_RECORD();

namespace {

using Fields = std::vector<CChgDefField>;

// Runs `change`, letting memory exhaustion and the end of the test through and
// turning anything else into a BadAllocation.
template <typename Change>
void allocating(Change change) {
  try {
    change();
  } catch (const std::bad_alloc&) {
    // The two specific handlers must stand before the catch-all, which would otherwise turn these
    // exceptions into a BadAllocation too.
    throw;
  } catch (const PVNIntern::terminate_exception&) {
    throw;
  } catch (...) {
    throw BadAllocation();
  }
}

}  // namespace

CChgDefConfig::CChgDefConfig(const ChgDefParms_s& parms) : parms_(parms) {
  allocating([&] { fields_ = std::make_unique<Fields>(); });
}

CChgDefConfig::CChgDefConfig(const CChgDefConfig& other) : parms_(other.parms_) {
  // A source without storage gives a copy without storage.
  if (other.fields_) allocating([&] { fields_ = std::make_unique<Fields>(*other.fields_); });
}

CChgDefConfig& CChgDefConfig::operator=(const CChgDefConfig& other) {
  if (this == &other) return *this;
  parms_ = other.parms_;
  if (!other.fields_) {
    fields_.reset();
  } else if (fields_) {
    allocating([&] { *fields_ = *other.fields_; });
  } else {
    allocating([&] { fields_ = std::make_unique<Fields>(*other.fields_); });
  }
  return *this;
}

CChgDefConfig::~CChgDefConfig() = default;

void CChgDefConfig::addField(const CChgDefField& field) {
  allocating([&] {
    // Storage is missing after default construction or after assignment from a configuration
    // without any.
    if (!fields_) fields_ = std::make_unique<Fields>();
    fields_->push_back(field);
  });
}

ui32 CChgDefConfig::fieldCount() const noexcept { return fields_ ? static_cast<ui32>(fields_->size()) : 0; }

const CChgDefField* CChgDefConfig::field(ui32 index) const noexcept {
  // The pointer refers into the vector, so a later addField can invalidate it.
  return fields_ && index < fields_->size() ? &(*fields_)[index] : nullptr;
}

CChgDefField* CChgDefConfig::field(ui32 index) noexcept {
  return fields_ && index < fields_->size() ? &(*fields_)[index] : nullptr;
}

const CChgDefField* CChgDefConfig::fieldByType(ChgDefFieldType_e type) const noexcept {
  if (!fields_) return nullptr;
  // With several fields of one type, the first one added is returned.
  for (const CChgDefField& f : *fields_)
    if (f.type() == type) return &f;
  return nullptr;
}
