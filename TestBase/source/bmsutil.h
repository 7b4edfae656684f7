// Background media scan (BMS) and idle read after write (IRAW): control through the
// Background Control mode page (1Ch/01h) and the IRAW mode page (3Ah), reports from
// the Background Scan Results log page (15h), through the PVN read and write
// buffers. Failures are PVN fail reports.
#pragma once

#include "TestBase/source/tbtypes.h"

struct IRAWHeader {
  ui16 parameter = 0;
  ui8 control = 0;
  ui8 len = 0;
};

struct IRAWErrorEntry {
  ui32 timeStamp = 0;
  ui32 startLBA = 0;
  ui32 LBAInError = 0;
  ui16 xfrLenInSectors = 0;
  ui8 actionTaken = 0;
  ui8 tempInDegC = 0;
  ui32 sense = 0;
};

struct IRAWStatistics {
  ui32 numOpportunityLBAs = 0;
  ui32 numStartedLBAs = 0;
  ui32 numSuspendedLBAs = 0;
  ui32 numFailsMiscompare = 0;
  ui32 numFailsDiscError = 0;
  ui32 numRewrittenLBAs = 0;
  ui32 numReallocatedLBAs = 0;
  ui32 numRewrites = 0;
  ui32 numHardReallocatedLBAs = 0;
  ui32 reserved1 = 0;
};

struct IRAWErrorParameter {
  IRAWHeader header;
  IRAWErrorEntry error;
};

struct IRAWStatisticsParameter {
  IRAWHeader header;
  IRAWStatistics statistic;
};

// Texts of the scan status, the reassign status and the IRAW action taken.
const char* BMSStatusText(ui32 status);
const char* BMSReassignText(ui32 status);
const char* IRAWActionText(ui32 action);

bool BMSEnableAndStart();
bool BMSDisable();
bool PrescanDisable();
bool DisableBMSIfSupported();
bool BMSLogClear();
// The scan status of log page 15h; FFFFh when the LOG SENSE failed.
ui16 getBMSStatus();

bool IRAWEnable();
bool IRAWDisable();
bool DisableIRAWIfSupported();
bool setIRAWDelay(ui8 value);
bool setIRAWPercentage(ui8 value);
bool getIRAWDelay(ui8& value);
bool getIRAWPercentage(ui8& value);
bool getIRAWMaxQDepth(ui8& value);
bool IRAWReassignDisable();
bool IRAWReassignEnable();
ui32 checkIRAWEnabled();
ui32 checkIRAWReassignDisabled();
bool clearLogPageData();

// Reads log page 15h and finds the parameter of `parameter`'s code.
bool findBGOffset(ui16 parameter, ui32& offset);
void fillParameterHeader(ui32 offset, IRAWHeader& header);
void fillErrorEntry(ui32 offset, IRAWErrorEntry& entry);
void fillStatistics(ui32 offset, IRAWStatistics& statistics);
void fillErrorParameter(ui32 offset, IRAWErrorParameter& parameter);
void fillStatisticsParameter(ui32 offset, IRAWStatisticsParameter& parameter);

void DisplayBMSScanEntry(ui32 offset);
void DisplayBMSStatus(ui32 offset);
bool DisplayBMSRefresh(ui32 offset);
void DisplayIRAWErrorEntry(const IRAWErrorParameter& parameter);
void DisplayIRAWStat(const IRAWStatisticsParameter& parameter);
ui32 GetIRAWSectorCount(const IRAWStatistics& statistics);
bool DisplayIRAWStatistics();
// Displays log page 15h already in the read buffer.
bool DisplayBGMSLog(bool IRAWPresent);
// Reads log page 15h, dumps and displays it.
bool DisplayBMSLog(bool IRAWPresent);
