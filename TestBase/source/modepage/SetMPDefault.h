// Returns a drive's mode parameters to their defaults in one MODE SELECT: every bit
// the drive lets change takes its default value, every other bit keeps its current
// one. Before that the vendor page-0 bits STRICT and ROUND are cleared where the
// drive has them, the diagnostics can be unlocked, and two customer adjustments
// are made. Only pages the drive can save are sent.
#pragma once

#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/modepage/CMPMetaStore.h"
#include "TestBase/source/modepage/ModeSenSel.h"

// With a meta store of its own, made for the drive under test.
bool SetMPDefault(SP_e sp, bool unlock_diagnostics);
bool SetMPDefault(SP_e sp, bool unlock_diagnostics, const CMPMetaStore& meta);

bool ClearStrictRound(const CMPMetaStore& meta);
// Clears the page-00h field on the drive's current values (not saved); true at
// once when the store lacks it.
bool ClearBitIfSupported(mpFieldCode_e code, const CMPMetaStore& meta);
bool PrepareAndSelectDefaultMPs(const CMPMetaStore& meta, SP_e sp, const cVpdC3& c3, const ModeData_s& mdDef,
                                const ModeData_s& mdChg, const ModeData_s& mdCurr);
// The default data with each page merged with its changeable and current values.
bool CreateDataForMdSel(const ModeData_s& mdDef, const ModeData_s& mdChg, const ModeData_s& mdCurr, ModeData_s& md);
// Over the bytes after each page's header: d = (d AND c) OR (NOT c AND u).
bool UpdatePageForMdSel(CModePage& d, const CModePage& c, const CModePage& u);
bool AdjustModeDataForIBM(const CMPMetaStore& meta, const cVpdC3& c3, ModeData_s& md, const ModeData_s& mdCurr);
bool AdjustModeDataForIBM_Page3(const CMPMetaStore& meta, const cVpdC3& c3, ModeData_s& md);
bool AdjustModeDataForIBM_PageC(const CMPMetaStore& meta, const cVpdC3& c3, ModeData_s& md, const ModeData_s& mdCurr);
// Keeps the pages whose PS bit is set, in their order.
bool RemoveUnselectablePages(CModePages& pages);
