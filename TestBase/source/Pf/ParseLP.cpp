// The LOG_PAGE_ sections: one log page each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/logpage/GetLogPageData.h"
#include "TestBase/source/vermin.h"

// Reads each pair of LOG_PAGE_ keyword and hex block, has GetLogPageData turn the bytes into a
// LogPage_s and adds it to pf.logPages, which is emptied first. One call takes all the log pages
// in a row; the first data line with another keyword ends the section and stays in line for the
// driver.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

constexpr ui32 kLogPageCapacity = 65552;

}  // namespace

bool readLogPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  constexpr const char* kName = "ParamFile_n::readLogPages";
  constexpr const char* kPrefix = "LOG_PAGE_";
  try {
    pf.logPages = CLogPages();
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    logp_notime("+++ Was trying to clear LogPages");
    testCodeTrace(kName);
    return false;
  }
  try {
    std::vector<ui8> buffer(kLogPageCapacity);
    for (;;) {
      // line holds a LOG_PAGE_ keyword at the top of each pass, checked by the driver for the
      // first and by the startsWith below for the rest. The code is used in messages only; the
      // page itself comes from the bytes.
      const unsigned long code = std::strtoul(line.text + std::strlen(kPrefix), nullptr, 16);
      if (!nextDataLine(file, line))
        return atEnd(line, [&] { fail("Unexpected end of file reading %s%lX data", kPrefix, code); });
      ui32 count = 0;
      if (!readHexBlock(file, line, buffer.data(), kLogPageCapacity, count)) {
        if (!line.tooLong) logp_notime("+++ (Error encountered reading %s%lX bytes from file)", kPrefix, code);
        return false;
      }
      LogPage_s page;
      if (!GetLogPageData_n::GetLogPageData(bytesOf(buffer, count), page)) {
        testCodeTrace(kName);
        return false;
      }
      pf.logPages.add(page);
      if (!nextDataLine(file, line))
        return atEnd(line, [&] { fail("Unexpected end of file reading %s%lX data", kPrefix, code); });
      if (!startsWith(line, kPrefix)) return true;
    }
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    testCodeTrace(kName);
    return false;
  }
}

}  // namespace ParamFile_n
