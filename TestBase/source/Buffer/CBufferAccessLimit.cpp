/*
 * Each access is checked against the window's own size and mode, then handed to the base accessor
 * with the offset added. The base checks it again by its own rules, so an access that passes here
 * can still be refused there. A base may itself be a window, in which case the offsets add up
 * along the chain.
 */
#include "TestBase/source/Buffer/CBufferAccessLimit.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// With a base of 16 bytes, offset 12 and size 4 end at 16 and fit, while size 5 does not. An empty
// window at offset 16 fits too.
bool fits(ui32 size, const CBufferAccess& base, ui32 offset) { return ui64{offset} + size <= base.size(); }

}  // namespace

// The base is kept by address, so it must outlive this window and its copies. Its mode is copied
// once, here. offset_ is initialised from base_, so base_ must stay declared before it.
CBufferAccessLimit::CBufferAccessLimit(ui32 size, const CBufferAccess& base, ui32 offset)
    : CBufferAccess(fits(size, base, offset) ? size : 0, base.mode()),
      base_(fits(size, base, offset) ? &base : nullptr),
      offset_(base_ != nullptr ? offset : 0) {
  if (base_ != nullptr) return;
  fail("%s: Specified invalid limits", "CBufferAccessLimit::CBufferAccessLimit(ui32, CBufferAccess const &, ui32)");
  logp_notime("+++ Buffer Size=0x%lx, Limit Size=0x%lx, Limit Offset=0x%lx", static_cast<unsigned long>(base.size()),
              static_cast<unsigned long>(size), static_cast<unsigned long>(offset));
  logp_notime("+++ Subsequent access will fail");
}

CBufferAccessLimit::~CBufferAccessLimit() = default;

// Within the window start + offset lies within the base, so it does not wrap.
ui8 CBufferAccessLimit::getUI8(ui32 start) const {
  if (!checkAccess("CBufferAccessLimit::getUI8(ui32) const", false, start, 1)) return 0;
  // In a window with offset 12, start 3 reads byte 15 of the base.
  return base_->getUI8(start + offset_);
}

ui16 CBufferAccessLimit::getUI16(ui32 start) const {
  if (!checkAccess("CBufferAccessLimit::getUI16(ui32) const", false, start, 2)) return 0;
  return base_->getUI16(start + offset_);
}

ui32 CBufferAccessLimit::getUI32(ui32 start) const {
  if (!checkAccess("CBufferAccessLimit::getUI32(ui32) const", false, start, 4)) return 0;
  return base_->getUI32(start + offset_);
}

void CBufferAccessLimit::getMany(ui32 start, ui32 count, ui8* destination) const {
  if (!checkAccess("CBufferAccessLimit::getMany(ui32, ui32, ui8*) const", false, start, count)) return;
  base_->getMany(start + offset_, count, destination);
}

void CBufferAccessLimit::putUI8(ui32 start, ui8 value) const {
  if (!checkAccess("CBufferAccessLimit::putUI8(ui32, ui8) const", true, start, 1)) return;
  base_->putUI8(start + offset_, value);
}

void CBufferAccessLimit::putUI16(ui32 start, ui16 value) const {
  if (!checkAccess("CBufferAccessLimit::putUI16(ui32, ui16) const", true, start, 2)) return;
  base_->putUI16(start + offset_, value);
}

void CBufferAccessLimit::putUI32(ui32 start, ui32 value) const {
  if (!checkAccess("CBufferAccessLimit::putUI32(ui32, ui32) const", true, start, 4)) return;
  base_->putUI32(start + offset_, value);
}

void CBufferAccessLimit::putMany(ui32 start, ui32 count, const ui8* source) const {
  if (!checkAccess("CBufferAccessLimit::putMany(ui32, ui32, ui8 const*) const", true, start, count)) return;
  base_->putMany(start + offset_, count, source);
}

bool CBufferAccessLimit::isInitialised(const char* name) const {
  // A window without a base has size 0, and a getMany of 0 bytes at start 0 would pass the range
  // check. This test keeps such a call from reaching the null base_.
  if (base_ != nullptr) return true;
  fail("%s: Error accessing uninitialized object", name);
  return false;
}
