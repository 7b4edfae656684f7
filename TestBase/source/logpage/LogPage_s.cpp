/*
 * Orders log pages by header code, testing for empty headers first, so that none is asked for its
 * code.
 */
#include "TestBase/source/logpage/LogPage_s.h"

#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

LogPage_s::~LogPage_s() = default;

bool operator<(const LogPage_s& a, const LogPage_s& b) {
  // Testing b first makes two empty headers equivalent, as a strict ordering needs.
  if (b.header.size() == 0) return false;
  if (a.header.size() == 0) return true;
  return a.header.code() < b.header.code();
}
