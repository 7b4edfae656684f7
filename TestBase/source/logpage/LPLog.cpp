/*
 * Prints log pages to the test log as nested blocks. A collection prints its pages one by one, a
 * page prints its header bytes, then its parameters one tab further in, then its raw list if it
 * has one.
 */
#include "TestBase/source/logpage/LPLog.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr ui32 kBytesPerLine = 16;

void heading(int indent, const char* text) {
  logIndent(indent);
  logn("%s", text);
}

}  // namespace

void LPLog(const CLogParms& parms, int indent, int tab) {
  for (const CLogParm* p = parms.first(); p != nullptr; p = parms.next(*p)) {
    heading(indent, "PARAMETER:");
    logBuffer(p->data(), indent + tab, kBytesPerLine);
  }
}

void LPLog(const LogPage_s& page, int indent, int tab) {
  heading(indent, "LOG PAGE HEADER");
  logBuffer(page.header.data(), indent + tab, kBytesPerLine);
  LPLog(page.parms, indent + tab, tab);
  // Without a raw list the page ends here, so no empty DATA block is printed.
  if (page.page0Data.size() == 0) return;
  heading(indent + tab, "DATA:");
  // With indent 6 and tab 3 the heading stands at 9 and the bytes at 12.
  logBuffer(page.page0Data.data(), indent + 2 * tab, kBytesPerLine);
}

void LPLog(const CLogPages& pages, int indent, int tab) {
  for (const LogPage_s* p = pages.first(); p != nullptr; p = pages.next(*p)) LPLog(*p, indent, tab);
}
