// Drive preparation for the SCSI test interface: the tester's information, the
// reset of the tester's link, bringing the drive to a ready state, its identity
// from the standard INQUIRY data and VPD pages 80h, C0h and C3h, the interface
// type, the drive report in the test log and the start-up settings of the
// platform firmware families. What it learns goes into the harness's record.
#pragma once

#include "TestBase/source/CTBToTestInt.h"

// bufferSize = PVN's "bufsz".
void getTesterInfo(TBBuiltInParms_s* parms);
// True when the drive is ready and identified; each failing step has written its
// explicit error.
bool initDUT(TBBuiltInParms_s* parms);

// The steps of initDUT.
bool resetTester(const TBBuiltInParms_s* parms);
bool getInqInfo(TBBuiltInParms_s* parms);
bool getInq80Info(TBBuiltInParms_s* parms);
bool getInqC0Info(TBBuiltInParms_s* parms);
void logDriveInfo(const TBBuiltInParms_s* parms);
