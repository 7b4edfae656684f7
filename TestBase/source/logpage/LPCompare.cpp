/*
 * Compares log pages from the outside in: a collection goes page by page, a page by header,
 * parameters and raw list, and parameters pair by pair. Comparison stops at the first difference.
 * The level that finds it counts the failure and prints the bytes or counts concerned, and the
 * levels above add only a trace or a listing of both operands, so one difference is one counted
 * failure.
 */
#include "TestBase/source/logpage/LPCompare.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Buffer/operators.h"
#include "TestBase/source/logpage/LPLog.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui32 kBytesPerLine = 16;
constexpr int kDetailIndent = 6;

void detail(const char* text) { logp_notime("%s", text); }

// Prints both whole collections after a difference, so that the parameter at fault can be seen
// among its neighbours.
void bothParms(const CLogParms& a, const CLogParms& b) {
  detail("+++ First page parameters:");
  LPLog(a, kDetailIndent, 3);
  detail("+++ Second page parameters:");
  LPLog(b, kDetailIndent, 3);
}

void bothPages(const CLogPages& a, const char* first, const CLogPages& b, const char* second) {
  detail(first);
  LPLog(a, 3, 3);
  detail(second);
  LPLog(b, 3, 3);
}

}  // namespace

bool LPCompare(const CLogPageHeader& a, const CLogPageHeader& b) {
  // Equality is that of the header bytes, so two headers of the same page code still differ when
  // another byte does.
  if (a.data() == b.data()) return true;
  fail("Log Page Header miscompare");
  detail("+++ First Header:");
  logBuffer(a.data(), kDetailIndent, kBytesPerLine);
  detail("+++ Second Header:");
  logBuffer(b.data(), kDetailIndent, kBytesPerLine);
  return false;
}

bool LPCompare(const LogPage_s& a, const LogPage_s& b) {
  // The inner comparisons have already reported the difference, so only the trace is added here.
  // The || keeps the parameters from being compared once the headers differ.
  if (!LPCompare(a.header, b.header) || !LPCompare(a.parms, b.parms)) {
    testCodeTrace("LPCompare");
    return false;
  }
  if (a.page0Data.data() == b.page0Data.data()) return true;
  fail("Log Page Data miscompare");
  detail("+++ First Log Page:");
  LPLog(a, kDetailIndent, 3);
  detail("+++ Second Log Page:");
  LPLog(b, kDetailIndent, 3);
  return false;
}

bool LPCompare(const CLogParms& a, const CLogParms& b) {
  // Unequal counts end the comparison before any pair is looked at, as one missing parameter would
  // shift all later pairs.
  if (a.parmCount() != b.parmCount()) {
    fail("Log Page parameter counts differ");
    logp_notime("+++ First page has %u parameters", static_cast<unsigned>(a.parmCount()));
    logp_notime("+++ Second page has %u parameters", static_cast<unsigned>(b.parmCount()));
    bothParms(a, b);
    return false;
  }
  const CLogParm* pa = a.first();
  const CLogParm* pb = b.first();
  // Each side advances by its own collection's order, so the two are matched by position and not
  // by code.
  for (; pa != nullptr && pb != nullptr; pa = a.next(*pa), pb = b.next(*pb)) {
    if (pa->data() == pb->data()) continue;
    fail("Log Page parameter miscompare");
    detail("+++ First page's miscompared parameter");
    logBuffer(pa->data(), kDetailIndent, kBytesPerLine);
    detail("+++ Second page's miscompared parameter");
    logBuffer(pb->data(), kDetailIndent, kBytesPerLine);
    bothParms(a, b);
    return false;
  }
  // Both walks must run out together. One side ending early means that the counts compared above
  // did not describe the lists, which is reported as a logic error rather than as a miscompare.
  if (pa == nullptr && pb == nullptr) return true;
  fail("Logic error comparing log parameters from two pages");
  detail("+++ CLogParms reported equal number of parameters...");
  detail("+++ But actual number not equal");
  bothParms(a, b);
  return false;
}

bool LPCompare(const CLogPages& a, const CLogPages& b) {
  if (a.pageCount() != b.pageCount()) {
    fail("CLogPages page counts differ");
    logp_notime("+++ First count  = 0x%x", static_cast<unsigned>(a.pageCount()));
    logp_notime("+++ Second count = 0x%x", static_cast<unsigned>(b.pageCount()));
    bothPages(a, "+++ First set of pages:", b, "+++ Second set of pages:");
    return false;
  }
  const LogPage_s* pa = a.first();
  const LogPage_s* pb = b.first();
  for (; pa != nullptr && pb != nullptr; pa = a.next(*pa), pb = b.next(*pb)) {
    // The page comparison has reported the difference itself; this level adds the listing of both
    // sets.
    if (LPCompare(*pa, *pb)) continue;
    bothPages(a, "+++ First Set of miscompared pages:", b, "+++ Second Set of miscompared pages:");
    return false;
  }
  if (pa == nullptr && pb == nullptr) return true;
  fail("CLogPages objects incorrectly report same number of pages");
  detail("+++ Objects return differing number of pages");
  bothPages(a, "+++ First Set of pages:", b, "+++ Second Set of pages:");
  return false;
}
