// LOG SENSE of one page into a LogPage_s, through the read buffer "R".
#pragma once

#include "TestBase/source/logpage/LogPage_s.h"
#include "TestBase/source/logpage/LogSenSel.h"

// Sends LOG SENSE and parses the bytes received, at most `allocation_length`. False
// when a control value is not a field value (reported, nothing sent), when the
// command failed (PVN has reported it) or when the data hold no whole header.
bool dmarstDoLogSense(LP_PARM_PTR_CONTROL_e ppc, LP_SAVE_PARMS_e sp, LP_PAGE_CONTROL_e pc, ui8 page_code,
                      ui16 parameter_pointer, ui16 allocation_length, LogPage_s& page);
