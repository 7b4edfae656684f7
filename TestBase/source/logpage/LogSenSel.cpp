/*
 * Checks the control values of the log commands, converts them to command fields and names them
 * for messages. The range tests are the single source of what is valid: the conversions rely on
 * them and callers ask them directly. The name tables serve only the text and have no part in the
 * checking.
 */
#include "TestBase/source/logpage/LogSenSel.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/namemap.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

// The row with the null name closes the table, here and in the tables below. The INVALID name ends
// in a blank both here and in the default that enumName passes, so both ways give the same text.
constexpr namemap_s kPageControlNames[] = {
    {LP_CURRENT_THRESHOLD_e, "LP_CURRENT_THRESHOLD_e"},
    {LP_CURRENT_CUMMULATIVE_e, "LP_CURRENT_CUMMULATIVE_e"},
    {LP_DEFAULT_THRESHOLD_e, "LP_DEFAULT_THRESHOLD_e"},
    {LP_DEFAULT_CUMMULATIVE_e, "LP_DEFAULT_CUMMULATIVE_e"},
    {LP_PAGE_CONTROL_INVALID_e, "LP_PAGE_CONTROL_INVALID_e "},
    {0, nullptr},
};
constexpr namemap_s kParmCodeResetNames[] = {
    {LP_RESET_NO_e, "LP_RESET_NO_e"},
    {LP_RESET_YES_e, "LP_RESET_YES_e"},
    {LP_PARM_CODE_RESET_INVALID_e, "LP_PARM_CODE_RESET_INVALID_e"},
    {0, nullptr},
};
constexpr namemap_s kParmPtrControlNames[] = {
    {LP_PPC_NO_e, "LP_PPC_NO_e"},
    {LP_PPC_YES_e, "LP_PPC_YES_e"},
    {LP_PARM_PTR_CONTROL_INVALID_e, "LP_PARM_PTR_CONTROL_INVALID_e"},
    {0, nullptr},
};
constexpr namemap_s kSaveParmsNames[] = {
    {LP_SAVE_PARMS_NO_e, "LP_SAVE_PARMS_NO_e"},
    {LP_SAVE_PARMS_YES_e, "LP_SAVE_PARMS_YES_e"},
    {LP_SAVE_PARMS_INVALID_e, "LP_SAVE_PARMS_INVALID_e"},
    {0, nullptr},
};

// The shared end of the conversions: the caller has done the range test and passes its own
// signature, so that the trace names the overload that refused the value.
ui8 fieldValue(int value, bool valid, const char* signature) {
  if (valid) return static_cast<ui8>(value);
  fail("Received invalid enum value");
  testCodeTrace(signature);
  return 0;
}

}  // namespace

// The INVALID enumerators lie just past these ranges (4 here, 2 for the bits), so they are refused
// like any other foreign value.
bool isFieldValue(LP_PAGE_CONTROL_e pc) { return pc >= 0 && pc <= 3; }
bool isFieldValue(LP_PARM_CODE_RESET_e pcr) { return pcr == 0 || pcr == 1; }
bool isFieldValue(LP_PARM_PTR_CONTROL_e ppc) { return ppc == 0 || ppc == 1; }
bool isFieldValue(LP_SAVE_PARMS_e sp) { return sp == 0 || sp == 1; }

// A result of 0 may be a real field value or a refused one. Callers that must tell them apart ask
// isFieldValue as well.
ui8 enumToUI8(LP_PAGE_CONTROL_e const pc) {
  return fieldValue(pc, isFieldValue(pc), "enumToUI8(LP_PAGE_CONTROL_e const pc)");
}
ui8 enumToUI8(LP_PARM_CODE_RESET_e const pcr) {
  return fieldValue(pcr, isFieldValue(pcr), "enumToUI8(LP_PARM_CODE_RESET_e const pcr)");
}
ui8 enumToUI8(LP_PARM_PTR_CONTROL_e const ppr) {
  return fieldValue(ppr, isFieldValue(ppr), "enumToUI8(LP_PARM_PTR_CONTROL_e const ppr)");
}
ui8 enumToUI8(LP_SAVE_PARMS_e const sp) {
  return fieldValue(sp, isFieldValue(sp), "enumToUI8(LP_SAVE_PARMS_e const sp)");
}

const char* enumName(LP_PAGE_CONTROL_e pc) {
  // The last argument is the name to fall back on for a value that the table lacks.
  return namemap_Find(kPageControlNames, pc, "LP_PAGE_CONTROL_INVALID_e ");
}
const char* enumName(LP_PARM_CODE_RESET_e pcr) {
  return namemap_Find(kParmCodeResetNames, pcr, "LP_PARM_CODE_RESET_INVALID_e");
}
const char* enumName(LP_PARM_PTR_CONTROL_e ppc) {
  return namemap_Find(kParmPtrControlNames, ppc, "LP_PARM_PTR_CONTROL_INVALID_e");
}
const char* enumName(LP_SAVE_PARMS_e sp) { return namemap_Find(kSaveParmsNames, sp, "LP_SAVE_PARMS_INVALID_e"); }
