// Comparisons of log pages and their parts: true when equal; otherwise the first
// difference is reported (a counted failure with its details) and false. The
// operands are not changed.
#pragma once

#include "TestBase/source/logpage/CLogPages.h"

bool LPCompare(const CLogPageHeader& a, const CLogPageHeader& b);
// Header, then parameters, then page 00h's list.
bool LPCompare(const LogPage_s& a, const LogPage_s& b);
// The counts, then the parameters pair by pair in order, byte for byte.
bool LPCompare(const CLogParms& a, const CLogParms& b);
// The counts, then the pages pair by pair in order.
bool LPCompare(const CLogPages& a, const CLogPages& b);
