/*
 * Changes one mode field on the drive by read, modify and write. The page that holds the field is
 * sensed into fresh mode data, the value is put in, and the whole of that data is selected again.
 * A field code is first resolved through the meta store.
 */
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

bool PutMPFieldAndModeSelect(ui32 value, const CMPField& fld, ModeData_s& mode_data, SP_e sp) {
  // The value stays in mode_data even when the MODE SELECT then fails.
  return tracedUnless(PutMPField(value, fld, mode_data) && dmarstDoModeSelect(sp, mode_data),
                      "PutMPFieldAndModeSelect(ui32 const value, CMPField const &fld, ModeData_s &mode_data, SP_e "
                      "const sp)");
}

// The drive refuses a change of a bit it does not let change: nothing is compared
// with the changeable values here.
bool SelectModeField(ui32 value, const CMPField& fld, SP_e sp, ModePageControl_e pc, DBD_e dbd,
                     ModeCDBLength_e cdb_length) {
  ModeData_s md;
  // The page control also decides what the neighbouring fields are sent back with: under
  // PC_DEFAULT_e they return to the drive with their default values, not their current ones.
  return tracedUnless(dmarstDoModeSense(cdb_length, dbd, pc, fld.page(), fld.subPage(), maxXferLen(cdb_length), md) &&
                          PutMPFieldAndModeSelect(value, fld, md, sp),
                      "SelectModeField(ui32 const value, CMPField const &fld, SP_e const sp, ModePageControl_e const "
                      "pc, DBD_e const dbd, ModeCDBLength_e const cdb_length)");
}

bool SelectModeField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, SP_e sp, ModePageControl_e pc,
                     DBD_e dbd, ModeCDBLength_e cdb_length) {
  const CMPField* fld = findMPField(code, meta);
  if (fld == nullptr) fail("Unable to find mode field code=0x%lx", static_cast<unsigned long>(code));
  return tracedUnless(fld != nullptr && SelectModeField(value, *fld, sp, pc, dbd, cdb_length),
                      "SelectModeField(ui32 const value, mpFieldCode_e const code, CMPMetaStore const &meta, SP_e "
                      "const sp, ModePageControl_e const pc, DBD_e const dbd, ModeCDBLength_e const cdb_length)");
}
