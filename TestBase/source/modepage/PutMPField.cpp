/*
 * Stores one field's value in mode-page data held in memory; nothing goes to the drive here. The
 * overloads narrow step by step: a field code is looked up in the meta store, mode data hands on
 * its page set, and a page set hands on a copy of the page concerned. The single-page overload
 * checks that the field belongs to the page before PutBEVal stores the bits.
 */
#include "TestBase/source/Buffer/bufman.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

bool PutBEVal(ui32 value, const CMPField& fld, CModePage& mp) {
  // Both checks come before the write, so a short page or an oversized value is refused with the
  // page unchanged.
  if (!VerifyMPLargeEnough(fld, mp) || !VerifyUI32ValueWithinRange(fld, value))
    return tracedUnless(false, "PutBEVal(ui32 const value, CMPField const &fld, CModePage &mp)");
  const mpField_s* row = fld.fieldPtr();
  // The row gives the place of the top bit: msb 5 with 2 bits covers bits 5 and 4 of the byte.
  putBEVal(value, static_cast<int>(row->msb), static_cast<int>(row->bits), mp.writeAccess(), row->byte);
  return true;
}

bool PutMPField(ui32 value, const CMPField& fld, CModePage& mp) {
  return tracedUnless(VerifyFieldInMP(fld, mp) && PutBEVal(value, fld, mp),
                      "PutMPField(ui32 const value, CMPField const &fld, CModePage &mp)");
}

bool PutMPField(ui32 value, const CMPField& fld, CModePages& mps) {
  // Changed on a copy of the page, which then replaces it.
  const CModePage* held = requiredPage(fld, mps);
  bool ok = held != nullptr;
  if (ok) {
    CModePage page = *held;
    ok = PutMPField(value, fld, page);
    // Only a successful change is put back, so a refused value leaves the set as it was.
    if (ok) mps.add(page);
  }
  return tracedUnless(ok, "PutMPField(ui32 const value, CMPFIeld const &fld, CModePages &mps)");
}

bool PutMPField(ui32 value, const CMPField& fld, ModeData_s& mode_data) {
  return tracedUnless(PutMPField(value, fld, mode_data.pages),
                      "PutMPField(ui32 const value, CMPField const &fld, ModeData_s &mode_data)");
}

bool PutMPField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, CModePage& mp) {
  const CMPField* fld = storeField(code, meta);
  // The null test must stay first, since it guards the dereference of fld.
  return tracedUnless(fld != nullptr && PutMPField(value, *fld, mp),
                      "PutMPField(ui32 const value, mpFieldCode_e const code, CMPMetaStore const &meta, CModePage &mp)");
}

bool PutMPField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, CModePages& mps) {
  const CMPField* fld = storeField(code, meta);
  return tracedUnless(
      fld != nullptr && PutMPField(value, *fld, mps),
      "PutMPField(ui32 const value, mpFieldCode_e const code, CMPMetaStore const &meta, CModePages &mps)");
}

bool PutMPField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, ModeData_s& mode_data) {
  const CMPField* fld = storeField(code, meta);
  return tracedUnless(
      fld != nullptr && PutMPField(value, *fld, mode_data),
      "PutMPField(ui32 const value, mpFieldCode_e const code, CMPMetaStore const &meta, ModeData_s &mode_data)");
}
