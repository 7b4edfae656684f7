/*
 * Senses the default, changeable and current values of the drive's pages, merges them bit by bit
 * into one set of mode data and selects that. SetMPDefault first changes the drive's state and
 * then takes the three replies; PrepareAndSelectDefaultMPs turns them into the list to send. The
 * merge, the customer adjustments and the removal of pages must run in that order, as each works
 * on the result of the one before. A failed step ends the run, and the callers add their own lines
 * to the log on the way out.
 */
#include "TestBase/source/modepage/SetMPDefault.h"

#include <exception>

#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/BitwiseOps.h"
#include "TestBase/source/Buffer/CBufferAccessLimit.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/FCmd.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/modepage/CreateMPMetaStore.h"
#include "TestBase/source/modepage/MPFieldAccess.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui32 kAllocation = 0xFFFF;

// The parameter bytes of a page: those after its header.
CBufferAccessLimit parameters(const CBufferAccess& page, ui32 header) {
  // The size test keeps the unsigned subtraction from wrapping on a page shorter than its header,
  // which gives an empty window. A 12-byte page with a 2-byte header gives 10 bytes from offset 2.
  return CBufferAccessLimit(page.size() >= header ? page.size() - header : 0, page, header);
}

}  // namespace

bool SetMPDefault(SP_e sp, bool unlock_diagnostics) {
  CMPMetaStore meta;
  if (!CreateMPMetaStore(meta)) {
    logp_notime("+++ Previous failure creating MP meta store");
    testCodeTrace("SetMPDefault()");
    return false;
  }
  return SetMPDefault(sp, unlock_diagnostics, meta);
}

bool SetMPDefault(SP_e sp, bool unlock_diagnostics, const CMPMetaStore& meta) {
  constexpr const char* kName = "SetMPDefault()";
  // Clearing the bits and unlocking come before the three senses, so that the replies describe the
  // drive as the MODE SELECT will find it.
  if (!ClearStrictRound(meta)) {
    logp_notime("+++ Additional info: Failure occurred when clearing STRICT and ROUND.");
    testCodeTrace(kName);
    return false;
  }
  if (unlock_diagnostics && drUnlockDiagnostics() != 0) {
    logp_notime("+++ Previous failure unlocking diagnostics");
    testCodeTrace(kName);
    return false;
  }
  const cVpdC3 c3;
  const bool subpages = (isFibre() && c3.c3_BehaviorCode() > 15) || (isParallelScsi() && c3.c3_AllowU320Support()) ||
                        isSAS();
  // With page code 3Fh, subpage FFh asks for the subpages as well, while 00h asks for the
  // page_0-format pages alone. On Fibre the behaviour code must be at least 16 for that.
  const ui8 subpage = subpages ? 0xFF : 0x00;
  ModeData_s mdDef, mdChg, mdCurr;
  // The three requests differ only in page control, because the merge looks up each default page
  // in both other replies.
  const bool ok = dmarstDoModeSense(MS10_e, DBD_YES_e, PC_DEFAULT_e, 0x3F, subpage, kAllocation, mdDef) &&
                  dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CHANGEABLE_e, 0x3F, subpage, kAllocation, mdChg) &&
                  dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x3F, subpage, kAllocation, mdCurr) &&
                  PrepareAndSelectDefaultMPs(meta, sp, c3, mdDef, mdChg, mdCurr);
  return tracedUnless(ok, kName);
}

bool ClearStrictRound(const CMPMetaStore& meta) {
  // STRICT is not tried when clearing ROUND fails.
  if (ClearBitIfSupported(MP0_ROUND_e, meta) && ClearBitIfSupported(MP0_STRICT_e, meta)) return true;
  logp_notime("+++ Additional info: Failure occurred when trying to clear STRICT and ROUND.");
  testCodeTrace("ClearStrictRound()");
  return false;
}

bool ClearBitIfSupported(mpFieldCode_e code, const CMPMetaStore& meta) {
  if (!fieldInStore(code, meta)) return true;
  ModeData_s md;
  // The whole sensed page goes back with just this field zeroed, so its other fields keep their
  // current values.
  return tracedUnless(dmarstDoModeSense(MS10_e, DBD_YES_e, PC_CURRENT_e, 0x00, 0x00, kAllocation, md) &&
                          PutMPField(0, code, meta, md) && dmarstDoModeSelect(SAVE_PAGES_NO_e, md),
                      "ClearBitIfSupported()");
}

bool PrepareAndSelectDefaultMPs(const CMPMetaStore& meta, SP_e sp, const cVpdC3& c3, const ModeData_s& mdDef,
                                const ModeData_s& mdChg, const ModeData_s& mdCurr) {
  constexpr const char* kName = "PrepareAndSelectDefaultMPs()";
  ModeData_s md;
  // Passed null where the step that failed, or the code just before the call, has already logged
  // the details.
  const auto failed = [&](const char* info) {
    if (info != nullptr) logp_notime("%s", info);
    testCodeTrace(kName);
    return false;
  };
  if (!CreateDataForMdSel(mdDef, mdChg, mdCurr, md))
    return failed("+++ Additional info: Failure occurred creating mode data for MODE SELECT");
  if (!AdjustModeDataForIBM(meta, c3, md, mdCurr))
    return failed("+++ Additional info: Failure occurred adjusting default mode data for MODE SELECT");
  // Pages are dropped last because the adjustments may need to write to a page that is not sent.
  // The PS bits tested here are still those of the default reply, since the merge leaves page
  // headers alone.
  if (!RemoveUnselectablePages(md.pages)) return failed(nullptr);
  if (!dmarstDoModeSelect(sp, md)) {
    logp_notime("+++ Additional info: Failure occurred performing MODE SELECT of default parameters");
    logp_notime("    Mode select data was:");
    logModeData(md, 3, 3);
    return failed(nullptr);
  }
  return true;
}

bool CreateDataForMdSel(const ModeData_s& mdDef, const ModeData_s& mdChg, const ModeData_s& mdCurr, ModeData_s& md) {
  constexpr const char* kName = "CreateDataForMdSel()";
  md = mdDef;
  for (const CModePage* held = md.pages.first(); held != nullptr; held = md.pages.next(*held)) {
    const ui8 code = held->pageCode(), sub = held->subPageCode();
    const CModePage* chg = mdChg.pages.find(code, sub);
    const CModePage* curr = mdCurr.pages.find(code, sub);
    // A page without a counterpart stops the run, since without both masks its fixed bits could
    // not be told from those to be reset.
    if (chg == nullptr || curr == nullptr) {
      logp_notime(
          "+++ Additional info: Unable to find page %.2Xh, subpage %.2Xh in the changeable or current data (mdChg or "
          "mdCurr)",
          static_cast<unsigned>(code), static_cast<unsigned>(sub));
      testCodeTrace(kName);
      return false;
    }
    CModePage page = *held;
    if (!UpdatePageForMdSel(page, *chg, *curr)) {
      testCodeTrace(kName);
      return false;
    }
    md.pages.add(page);  // replaces the page in place; `held` still points at it
  }
  return true;
}

// For one byte with default AAh, changeable 0Fh and current 35h: AAh AND 0Fh is 0Ah, F0h AND 35h
// is 30h, and the result is 3Ah. The low half is the default, the high half the current value.
bool UpdatePageForMdSel(CModePage& d, const CModePage& c, const CModePage& u) {
  // The mask is inverted in a copy because c is read-only; mBody is a window on that copy.
  CModePage notC = c;
  const CBufferAccessLimit dBody = parameters(d.writeAccess(), d.headerLength());
  const CBufferAccessLimit cBody = parameters(c.readAccess(), c.headerLength());
  const CBufferAccessLimit mBody = parameters(notC.writeAccess(), notC.headerLength());
  const CBufferAccessLimit uBody = parameters(u.readAccess(), u.headerLength());
  // This AND must come before the inversion is merged in: it clears the fixed bits of d, so the
  // later OR can fill them from u.
  bool ok = BitwiseAndBAObjects(dBody, cBody);
  if (ok) {
    BitwiseNotBAObject(mBody);
    ok = BitwiseAndBAObjects(mBody, uBody) && BitwiseOrBAObjects(dBody, mBody);
  }
  return tracedUnless(ok, "UpdatePageForMdSel()");
}

bool AdjustModeDataForIBM(const CMPMetaStore& meta, const cVpdC3& c3, ModeData_s& md, const ModeData_s& mdCurr) {
  const char* failure = nullptr;
  // These run after the merge and overwrite its result. Page C is not reached when page 3 fails.
  if (!AdjustModeDataForIBM_Page3(meta, c3, md))
    failure = "+++ Previous failure correcting mode page 3";
  else if (!AdjustModeDataForIBM_PageC(meta, c3, md, mdCurr))
    failure = "+++ Previous failure correcting mode page C";
  if (failure == nullptr) return true;
  logp_notime("%s", failure);
  testCodeTrace("AdjustModeDataForIBM()");
  return false;
}

bool AdjustModeDataForIBM_Page3(const CMPMetaStore& meta, const cVpdC3& c3, ModeData_s& md) {
  if (c3.c3_CustomerId() != 156) return true;
  const char* failure = nullptr;
  if (drReadCapacity(0, 0) != 0)
    failure = "+++ Previous failure performing READ CAPACITY";
  else if (!PutMPField(get_long("R", 4), MP3_BYTES_PER_PHY_SECT_e, meta, md))
    failure = "+++ Previous failure setting Mode Page 3Data Bytes Per Physical Sector";
  if (failure == nullptr) return true;
  logp_notime("%s", failure);
  testCodeTrace("AdjustModeDataForIBM_Page3()");
  return false;
}

bool AdjustModeDataForIBM_PageC(const CMPMetaStore& meta, const cVpdC3& c3, ModeData_s& md, const ModeData_s& mdCurr) {
  const ui16 customer = c3.c3_CustomerId();
  if (customer != 58 && customer != 161) return true;
  ui32 boundary = 0;
  const char* failure = nullptr;
  // For these two customers the ending boundary stays as the drive has it now, even where the
  // merge chose the default.
  if (!GetMPField(boundary, MPC_END_BOUNDARY_e, meta, mdCurr))
    failure = "+++ Additional info: Failure getting ending boundary from mdCurr (mode page C current values)";
  else if (!PutMPField(boundary, MPC_END_BOUNDARY_e, meta, md))
    failure = "+++ Additional info: Failure setting mode page C ending boundary value into md";
  if (failure == nullptr) return true;
  logp_notime("%s", failure);
  testCodeTrace("AdjustModeDataForIBM_PageC()");
  return false;
}

bool RemoveUnselectablePages(CModePages& pages) {
  try {
    // The survivors are gathered in a separate set and assigned at the end, so the walk is not
    // disturbed and an exception while gathering leaves the caller's pages intact.
    CModePages kept;
    makeEmpty(kept);
    for (const CModePage* page = pages.first(); page != nullptr; page = pages.next(*page))
      if (page->ps() != 0) kept.add(*page);
    pages = kept;
    return true;
  } catch (const std::exception&) {
    fail("Error removing unselectable mode pages from mode data");
    testCodeTrace("RemoveUnselectablePages()");
    return false;
  }
}
