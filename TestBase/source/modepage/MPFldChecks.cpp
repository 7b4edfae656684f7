/*
 * Tests a field description against a mode page, a value, a page collection or the metadata store,
 * and reports a mismatch through fail() with the details logged under it. The functions change
 * nothing and leave it to the caller to stop on false or null. Page match and page size are
 * separate tests: the size check does not look at the page code, so a wrong page that is long
 * enough passes it.
 */
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/byteman.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/modepage/MPTblRegistry.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

void logPageData(const CModePage& mp) {
  logp_notime("   MODE PAGE DATA:");
  logModePage(mp, 3, 16);
}

}  // namespace

bool VerifyFieldInMP(const CMPField& fld, const CModePage& mp) {
  // Page and sub page must both match. A sub page of 0 is left out of the report below.
  if (isPage(mp, fld.page(), fld.subPage())) return true;
  fail("Mode page does not contain field %s", fld.name("No Name"));
  logp_notime("   Need mode page=0x%x", static_cast<unsigned>(fld.page()));
  if (fld.subPage() != 0) logn(", sub page=0x%x", static_cast<unsigned>(fld.subPage()));
  logPageData(mp);
  testCodeTrace("VerifyFieldInMP(CMPField const &fld, CModePage const &mp)");
  return false;
}

bool VerifyMPLargeEnough(const CMPField& fld, const CModePage& mp) {
  const ui32 last = lastBEByteOffset(fld);
  // The offset counts from 0, so the page must be longer than it: a 16-bit field at byte 10 ends
  // in byte 11 and needs 12 bytes, the last + 1 of the report.
  if (last < mp.size()) return true;
  fail("Mode page does not contain enough bytes for %s", fld.name("No Name"));
  logp_notime("    Need at least %lu bytes", static_cast<unsigned long>(last) + 1);
  logPageData(mp);
  testCodeTrace("VerifyMPLargeEnough(CMPField const &fld, CModePage &mp)");
  return false;
}

bool VerifyUI32ValueWithinRange(const CMPField& fld, ui32 value) {
  // The limit is inclusive and follows from the width alone: a 4-bit field takes 0 to 0xF, and
  // 0x10 is reported.
  if (value <= computeMaxUI32Value(fld.sizeInBits())) return true;
  fail("Out of range value 0x%lx changing %lu bit mode page field %s", static_cast<unsigned long>(value),
       static_cast<unsigned long>(fld.sizeInBits()), fld.name("No Name"));
  testCodeTrace("VerifyUI32ValueWithinRange(CMPField const &fld, ui32 const value)");
  return false;
}

// Asks without reporting; storeField is the variant that calls fail() on the same miss.
bool fieldInStore(mpFieldCode_e code, const CMPMetaStore& meta) { return meta.find(code) != nullptr; }

// The field's page of a collection; reported when it is missing.
const CModePage* requiredPage(const CMPField& fld, const CModePages& mps) {
  const CModePage* page = mps.find(fld.page(), fld.subPage());
  if (page != nullptr) return page;
  fail("Mode Pages does not contain required mode page");
  logp_notime("   Require page=0x%x", static_cast<unsigned>(fld.page()));
  if (fld.subPage() != 0) logn(", sub page=0x%x", static_cast<unsigned>(fld.subPage()));
  return nullptr;
}

// The store's field of the code; reported when it is missing.
const CMPField* storeField(mpFieldCode_e code, const CMPMetaStore& meta) {
  const CMPField* fld = meta.find(code);
  if (fld == nullptr)
    fail("MP Meta Store does not contain field \"%s\", code=%lu", MPTblRegistry::FindName(code, "No Name"),
         static_cast<unsigned long>(code));
  return fld;
}
