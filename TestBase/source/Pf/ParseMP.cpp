// The DEFAULT and CHANGEABLE sections: one mode page a line.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/vermin.h"

// Reads the default and the changeable mode pages into two separate collections with one shared
// reader, readModePages. Each line is one whole page, and the first blank or '*' line after a page
// ends the section, so neither may stand between pages.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

constexpr ui32 kModePageCapacity = 65552;

bool readModePages(std::FILE* file, PfLine_s& line, CModePages& pages, const char* name) {
  try {
    std::vector<ui8> buffer(kModePageCapacity);
    if (!nextDataLine(file, line))
      return atEnd(line, [&] { fail("End of file looking for %s mode page data", name); });
    do {
      ui32 count = 0;
      if (!readHexLine(line, buffer.data(), kModePageCapacity, count)) {
        fail("Mode Page Buffer size exceeded");
        logPosition(line);
        return false;
      }
      const CModePage page(bytesOf(buffer, count));
      // A page is looked up by page code and subpage code, with 0 as the subpage where spf() is 0.
      // A line that gave no bytes skips the lookup.
      if (count != 0 && pages.find(page.pageCode(), page.spf() != 0 ? page.subPageCode() : 0) != nullptr) {
        fail("%s Mode Page defined more than once", name);
        logPosition(line);
        return false;
      }
      pages.add(page);
      // Plain readLine, because nextDataLine would run over the blank line that ends the section.
      if (!readLine(file, line))
        return atEnd(line, [&] { fail("Unexpected end of file reading %s mode pages", name); });
    } while (!isSkipLine(line));
    return true;
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error reading %s mode page", name);
    return false;
  }
}

}  // namespace

bool readDefaultPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  return readModePages(file, line, pf.defaultPages, "DEFAULT");
}

bool readChangeablePages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  return readModePages(file, line, pf.changeablePages, "CHANGEABLE");
}

}  // namespace ParamFile_n
