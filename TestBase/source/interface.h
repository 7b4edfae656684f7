// The tester (PVN's test_adaptor code) and the drive's interface type.
#pragma once

#include "TestBase/source/tbtypes.h"

// ---- the tester ----------------------------------------------------------------
// Each asks test_adaptor anew: 9001h parallel SCSI, 9002h Fibre Channel, 9003h SAS,
// 9000h none of them.
bool isVokhalTester();
bool isVokhalFibre();
bool isVokhalParallelScsi();
bool isVokhalSAS();

// ---- the interface type ----------------------------------------------------------
// 0 not yet known, 1 Fibre Channel, 2 SAS, 3 parallel SCSI. Each session thread has
// its own: sessions on drives of different interfaces do not overwrite each other's.
enum InterfaceType_e { IF_UNKNOWN_e = 0, IF_FIBRE_e = 1, IF_SAS_e = 2, IF_PARALLEL_SCSI_e = 3 };
int getInterfaceType();
void setInterfaceType(int type);
bool isFibre();
bool isSAS();
bool isParallelScsi();
// 0; on a drive that is not SAS after an explicit error.
int getCurrentPhy();

class cVpdC3;

// Decides the session's interface type: true at once with `override` (the type was
// set from outside); on a Vokhal tester from its code; otherwise from the last two
// characters of the page's model name before its trailing blanks ('L' first:
// parallel SCSI; "FC" Fibre Channel; "SS" SAS). False, with explicit errors, when
// neither decides.
bool determineInterfaceType(bool override, const cVpdC3& c3);
