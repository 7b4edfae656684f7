// Log pages, page collections and parameter collections printed into the test log:
// a heading line at `indent` blanks, the bytes 16 a line `tab` blanks further in.
#pragma once

#include "TestBase/source/logpage/CLogPages.h"

void LPLog(const CLogParms& parms, int indent, int tab);
void LPLog(const LogPage_s& page, int indent, int tab);
void LPLog(const CLogPages& pages, int indent, int tab);
