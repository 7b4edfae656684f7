// Reading and writing one named mode-page field, in mode data held in memory or on
// the drive. Every access first proves that the page is the field's and long
// enough, and a value written must fit the field's width; a failure is reported
// before any byte changes, and a read then leaves the caller's value as it was.
#pragma once

#include "TestBase/source/modepage/CMPMetaStore.h"
#include "TestBase/source/modepage/ModeSenSel.h"

// The checks.
bool VerifyFieldInMP(const CMPField& fld, const CModePage& mp);
bool VerifyMPLargeEnough(const CMPField& fld, const CModePage& mp);
bool VerifyUI32ValueWithinRange(const CMPField& fld, ui32 value);
bool fieldInStore(mpFieldCode_e code, const CMPMetaStore& meta);
// The field's page of a collection, and the store's field of a code; each reported
// and null when missing.
const CModePage* requiredPage(const CMPField& fld, const CModePages& mps);
const CMPField* storeField(mpFieldCode_e code, const CMPMetaStore& meta);

// In memory.
bool GetBEVal(ui32& value, const CMPField& fld, const CModePage& mp);
bool GetMPField(ui32& value, const CMPField& fld, const CModePage& mp);
bool GetMPField(ui32& value, const CMPField& fld, const CModePages& mps);
bool GetMPField(ui32& value, const CMPField& fld, const ModeData_s& mode_data);
bool GetMPField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, const CModePage& mp);
bool GetMPField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, const CModePages& mps);
bool GetMPField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, const ModeData_s& mode_data);

bool PutBEVal(ui32 value, const CMPField& fld, CModePage& mp);
bool PutMPField(ui32 value, const CMPField& fld, CModePage& mp);
bool PutMPField(ui32 value, const CMPField& fld, CModePages& mps);
bool PutMPField(ui32 value, const CMPField& fld, ModeData_s& mode_data);
bool PutMPField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, CModePage& mp);
bool PutMPField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, CModePages& mps);
bool PutMPField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, ModeData_s& mode_data);

// On the drive: a MODE SENSE of the field's page (the largest allocation length),
// and for a change the same mode data sent back with the one field changed.
bool SenseModeField(ui32& value, const CMPField& fld, ModePageControl_e pc, DBD_e dbd, ModeCDBLength_e cdb_length);
bool SenseModeField(ui32& value, mpFieldCode_e code, const CMPMetaStore& meta, ModePageControl_e pc, DBD_e dbd,
                    ModeCDBLength_e cdb_length);
bool SelectModeField(ui32 value, const CMPField& fld, SP_e sp, ModePageControl_e pc, DBD_e dbd,
                     ModeCDBLength_e cdb_length);
bool SelectModeField(ui32 value, mpFieldCode_e code, const CMPMetaStore& meta, SP_e sp, ModePageControl_e pc,
                     DBD_e dbd, ModeCDBLength_e cdb_length);
bool PutMPFieldAndModeSelect(ui32 value, const CMPField& fld, ModeData_s& mode_data, SP_e sp);
