/*
 * Reads a field's value from mode data in memory through a chain of overloads. Those given a code
 * look the field up in the store, those given a collection or a ModeData_s go on to the field's
 * page, and they all end at the single-page GetMPField(). That one checks that the page is the
 * right one and leaves the length check and the extraction to GetBEVal(). Each level passes its
 * own name to tracedUnless() with its result.
 */
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/bufman.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

// Checks the page's length but not its identity, so a direct caller must already know that the
// page is the field's.
bool GetBEVal(ui32& value, const CMPField& fld, const CModePage& mp) {
  if (!VerifyMPLargeEnough(fld, mp))
    return tracedUnless(false, "GetBEVal(ui32 &value, CMPField const &fld, CModePage const &mp)");
  const mpField_s* row = fld.fieldPtr();
  value = getBEVal(mp.readAccess(), row->byte, static_cast<int>(row->msb), static_cast<int>(row->bits));
  return true;
}

bool GetMPField(ui32& value, const CMPField& fld, const CModePage& mp) {
  // Identity is tested before extraction, because the same byte position in another page would
  // hold an unrelated value.
  return tracedUnless(VerifyFieldInMP(fld, mp) && GetBEVal(value, fld, mp),
                "GetMPField(ui32 &value, CMPField const &fld, CModePage const &mp)");
}

bool GetMPField(ui32& value, const CMPField& fld, const CModePages& mps) {
  const CModePage* page = requiredPage(fld, mps);
  // The null test has to stay on the left of &&, which keeps a missing page from being
  // dereferenced.
  return tracedUnless(page != nullptr && GetMPField(value, fld, *page),
                "GetMPField(ui32 &value, CMPField const &fld, CModePages const &mps)");
}

bool GetMPField(ui32& value, const CMPField& fld, const ModeData_s& mode_data) {
  return tracedUnless(GetMPField(value, fld, mode_data.pages),
                "GetMPField(ui32 &value, CMPField const &fld, ModeData_s const &mode_data)");
}

bool GetMPField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, const CModePage& mp) {
  const CMPField* fld = storeField(code, meta);
  // As with the page above, a code missing from the store ends here before the field is
  // dereferenced.
  return tracedUnless(fld != nullptr && GetMPField(value, *fld, mp),
                "GetMPField(ui32 &value, mpFieldCode_e const code, CMPMetaStore const &meta, CModePage const &mp)");
}

bool GetMPField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, const CModePages& mps) {
  const CMPField* fld = storeField(code, meta);
  return tracedUnless(fld != nullptr && GetMPField(value, *fld, mps),
                "GetMPField(ui32 &value, mpFieldCode_e const code, CMPMetaStore const &meta, CModePages const &mps)");
}

bool GetMPField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, const ModeData_s& mode_data) {
  const CMPField* fld = storeField(code, meta);
  return tracedUnless(
      fld != nullptr && GetMPField(value, *fld, mode_data),
      "GetMPField(ui32 &value, mpFieldCode_e const code, CMPMetaStore const &meta, ModeData_s const &mode_data)");
}
