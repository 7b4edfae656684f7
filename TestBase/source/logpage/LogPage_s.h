// One log page: its header, its parameters and, for the supported-pages page 00h,
// the raw list of page codes (empty for every other page).
#pragma once

#include "TestBase/source/CPage.h"
#include "TestBase/source/logpage/CLogPageHeader.h"
#include "TestBase/source/logpage/CLogParms.h"

struct LogPage_s {
  LogPage_s() = default;
  LogPage_s(const LogPage_s&) = default;
  LogPage_s& operator=(const LogPage_s&) = default;
  virtual ~LogPage_s();

  CLogPageHeader header;
  CLogParms parms;
  CPage page0Data;
};

// A page with an empty header first, the others by header code.
bool operator<(const LogPage_s& a, const LogPage_s& b);
