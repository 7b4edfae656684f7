// The control fields of LOG SENSE and LOG SELECT: page control (PC) and the PCR,
// PPC and SP bits, their field values and their names.
#pragma once

#include "TestBase/source/tbtypes.h"

// The enumerations take any int, so that a value outside them is carried and
// refused, not undefined.
enum LP_PAGE_CONTROL_e : int {
  LP_CURRENT_THRESHOLD_e = 0,
  LP_CURRENT_CUMMULATIVE_e = 1,
  LP_DEFAULT_THRESHOLD_e = 2,
  LP_DEFAULT_CUMMULATIVE_e = 3,
  LP_PAGE_CONTROL_INVALID_e = 4,
};
enum LP_PARM_CODE_RESET_e : int { LP_RESET_NO_e = 0, LP_RESET_YES_e = 1, LP_PARM_CODE_RESET_INVALID_e = 2 };
enum LP_PARM_PTR_CONTROL_e : int { LP_PPC_NO_e = 0, LP_PPC_YES_e = 1, LP_PARM_PTR_CONTROL_INVALID_e = 2 };
enum LP_SAVE_PARMS_e : int { LP_SAVE_PARMS_NO_e = 0, LP_SAVE_PARMS_YES_e = 1, LP_SAVE_PARMS_INVALID_e = 2 };

// The CDB field value; a value that is not one is reported ("Received invalid enum
// value" and the function's trace) and gives 0.
ui8 enumToUI8(LP_PAGE_CONTROL_e const pc);
ui8 enumToUI8(LP_PARM_CODE_RESET_e const pcr);
ui8 enumToUI8(LP_PARM_PTR_CONTROL_e const ppr);
ui8 enumToUI8(LP_SAVE_PARMS_e const sp);

// Whether the value is a field value (0 to 3 for page control, 0 or 1 for the bits).
bool isFieldValue(LP_PAGE_CONTROL_e pc);
bool isFieldValue(LP_PARM_CODE_RESET_e pcr);
bool isFieldValue(LP_PARM_PTR_CONTROL_e ppc);
bool isFieldValue(LP_SAVE_PARMS_e sp);

// The value's name; the enumeration's INVALID name for a value it does not have.
const char* enumName(LP_PAGE_CONTROL_e pc);
const char* enumName(LP_PARM_CODE_RESET_e pcr);
const char* enumName(LP_PARM_PTR_CONTROL_e ppc);
const char* enumName(LP_SAVE_PARMS_e sp);
