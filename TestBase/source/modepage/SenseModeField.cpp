/*
 * Reads one mode field from the drive: the field's own page and subpage are sensed into a local
 * page, and the value is extracted from it. A field code is first resolved through the meta store.
 */
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

bool SenseModeField(ui32& value, const CMPField& fld, ModePageControl_e pc, DBD_e dbd, ModeCDBLength_e cdb_length) {
  CModePage page;
  // Extraction runs only after a good sense of exactly one page; until then the caller's value is
  // not touched.
  return tracedUnless(dmarstDoModeSense(cdb_length, dbd, pc, fld.page(), fld.subPage(), maxXferLen(cdb_length), page) &&
                          GetMPField(value, fld, page),
                      "SenseModeField(ui32 &value, CMPField const &fld, ModePageControl_e const pc, DBD_e const dbd, "
                      "ModeCDBLength_e const cdb_length)");
}

bool SenseModeField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, ModePageControl_e pc, DBD_e dbd,
                    ModeCDBLength_e cdb_length) {
  const CMPField* fld = findMPField(code, meta);
  return tracedUnless(fld != nullptr && SenseModeField(value, *fld, pc, dbd, cdb_length),
                      "SenseModeField(ui32 &value, mpFieldCode_e const code, CMPMetaStore const &meta, "
                      "ModePageControl_e const pc, DBD_e const dbd, ModeCDBLength_e const cdb_length)");
}
