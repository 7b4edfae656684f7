/*
 * Checks the arguments of mode sense and mode select and sends the command in its 6-byte or
 * 10-byte form. Data does not pass through here: mode sense hands back a received byte count, and
 * mode select expects its parameter list to be in the write buffer already. Failures are reported
 * and returned as false.
 */
#include "OpenPVN/pvn_buffers.h"
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Cmd.h"
#include "TestBase/source/modepage/ModeSenSel.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

bool Issue6ByteModeSense(ui8 dbd, ui8 pc, ui8 page_code, ui8 subpage_code, ui32 alloc_len) {
  constexpr const char* kName = "Issue6ByteModeSense(...)";
  // Checked before the cast to ui8, which would turn 0x100 into 0 and ask for no data.
  if (alloc_len > 0xFF) {
    fail("%s: Invalid allocation length for 6-byte Mode Sense", kName);
    logp_notime("+++ Expect allocation length <= 0xFF bytes, Actual is 0x%lu", static_cast<unsigned long>(alloc_len));
    return false;
  }
  if (drModeSense6(dbd, pc, page_code, static_cast<ui8>(alloc_len), subpage_code) != 0) {
    logp("%s: 6-byte Mode Sense command failed", kName);
    return false;
  }
  return true;
}

bool Issue10ByteModeSense(ui8 dbd, ui8 pc, ui8 page_code, ui8 subpage_code, ui32 alloc_len) {
  constexpr const char* kName = "Issue10ByteModeSense(...)";
  // The 10-byte command has a 16-bit length, so 0x10000 would be cut to 0 by the cast below.
  if (alloc_len > 0xFFFF) {
    fail("%s: Invalid allocation length for 10-byte Mode Sense", kName);
    logp_notime("+++ Expect allocation length <= 0xFFFF bytes, Actual is 0x%lu", static_cast<unsigned long>(alloc_len));
    return false;
  }
  if (drModeSense10(dbd, pc, page_code, static_cast<ui16>(alloc_len), subpage_code) != 0) {
    logp("%s: 10-byte Mode Sense command failed", kName);
    return false;
  }
  return true;
}

bool validDbd(DBD_e dbd) { return dbd == DBD_NO_e || dbd == DBD_YES_e; }
// Relies on the four page control values being consecutive.
bool validPc(ModePageControl_e pc) { return pc >= PC_CURRENT_e && pc <= PC_SAVED_e; }
bool validSp(SP_e sp) { return sp == SAVE_PAGES_NO_e || sp == SAVE_PAGES_YES_e; }

}  // namespace

bool IssueModeSense(ModeCDBLength_e cdb_len, DBD_e dbd, ModePageControl_e pc, ui8 page_code, ui8 subpage_code,
                    ui32 alloc_len, ui32& received) {
  // Comes before the command, so the transfer is set up when the drive answers. IssueModeSelect
  // has no such call; its caller makes it after filling the buffer.
  dmarst("R");
  bool ok = false;
  // An invalid argument is reported by its conversion and sends nothing.
  if (!validDbd(dbd)) {
    // Called for its report; the returned 0 is dropped and ok stays false.
    enumToUI8(dbd);
  } else if (!validPc(pc)) {
    GetPCValueFromEnum(pc);
  } else if (cdb_len == MS6_e) {
    ok = Issue6ByteModeSense(enumToUI8(dbd), GetPCValueFromEnum(pc), page_code, subpage_code, alloc_len);
  } else if (cdb_len == MS10_e) {
    ok = Issue10ByteModeSense(enumToUI8(dbd), GetPCValueFromEnum(pc), page_code, subpage_code, alloc_len);
  } else {
    fail("%s: Unsupported value in ModeCDBLength_e enum", "IssueModeSense(...)");
    logp_notime("+++ Only 6-byte and 10-byte Mode Sense commands are supported.");
  }
  if (!ok) testCodeTrace("IssueModeSense(...)");
  // Set on failure as well, even when no command was sent, so the count is to be used only when
  // the result is true.
  received = get_f_stats("BR");
  return ok;
}

bool IssueModeSelect(ModeCDBLength_e cdb_len, SP_e sp, ui32 parm_list_len) {
  constexpr const char* kName = "IssueModeSelect(ModeCDBLength_e, SP_e, ui32)";
  if (!validSp(sp)) {
    // The conversion writes the error report, its result is not needed.
    enumToUI8(sp);
    testCodeTrace(kName);
    return false;
  }
  // Tested before maxXferLen, which would report an unknown length a second time. From here on,
  // anything but MS6_e is MS10_e.
  if (cdb_len != MS6_e && cdb_len != MS10_e) {
    fail("%s: Invalid cdbLen specified", kName);
    return false;
  }
  const bool six = cdb_len == MS6_e;
  const ui32 most = maxXferLen(cdb_len);
  // The limit is 0xFF or 0xFFFF, so the narrowing casts below lose nothing.
  if (parm_list_len > most) {
    fail("%s: Invalid parameter list length for %s Mode Select", kName, six ? "6-byte" : "10-byte");
    logp_notime("+++ Expect parameter list length <= 0x%lX bytes, Actual is 0x%lX", static_cast<unsigned long>(most),
                static_cast<unsigned long>(parm_list_len));
    return false;
  }
  const ui8 sp_bit = enumToUI8(sp);
  const ui16 status = six ? drModeSelect6NoReset(1, sp_bit, static_cast<ui8>(parm_list_len))
                          : drModeSelect10NoReset(1, sp_bit, static_cast<ui16>(parm_list_len));
  // Any status other than 0 counts as a failure.
  if (status == 0) return true;
  logp(six ? "%s: 6-byte Mode Select command failed" : "%s: 10-byte Mode Select command failed", kName);
  testCodeTrace(kName);
  return false;
}
