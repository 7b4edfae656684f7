// The MAX_CAPACITY and ALT_CAPACITY sections.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/vermin.h"

// Reads the one number of MAX_CAPACITY and the "blockSize - capacity" pairs of ALT_CAPACITY into
// the ParamFile_s. Both readers start with line on the section keyword and, on success, leave it
// on a line they have not used, which is where the driver looks for the next section.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

bool readMaxCapacity(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  if (!readLine(file, line)) return atEnd(line, [] { fail("Unexpected end of file"); });
  // Base 0 lets the file write the number as 4096, 0x1000 or, with a leading zero, in octal.
  pf.maxCapacity = static_cast<ui32>(std::strtoul(line.text, nullptr, 0));
  if (!readLine(file, line)) return atEnd(line, [] { fail("Unexpected end of file after end of section"); });
  return true;
}

bool readAltCapacity(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  AltCapacity_s& alt = pf.altCapacity;
  for (;;) {
    if (!nextDataLine(file, line))
      return atEnd(line, [] { fail("Unexpected end of file looking for %s", "STOP"); });
    if (startsWith(line, "STOP")) break;
    if (alt.count == kMaxAltCapacities) {
      fail("Exceeded maximum Alt Capacity entries");
      logp_notime("+++ Additional Info: Maximum of (%d) Alternate Capacity entries supported.",
                  static_cast<int>(kMaxAltCapacities));
      return false;
    }
    char* p = nullptr;
    const unsigned long blockSize = std::strtoul(line.text, &p, 0);
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) ++p;
    if (*p != '-') {
      fail("Failure parsing Alt Capacity in Parameter File");
      logp_notime("+++ Additional Info: Expected '-' between block size and capacity");
      return false;
    }
    // For "512 - 0x1000" the first strtoul stores 512 and stops before the dash, and the second
    // starts after it and stores 4096.
    alt.blockSize[alt.count] = static_cast<ui16>(blockSize);
    alt.capacity[alt.count] = static_cast<ui32>(std::strtoul(p + 1, nullptr, 0));
    ++alt.count;
    alt.present = true;
  }
  if (alt.count == 0) return false;
  if (!nextDataLine(file, line)) return atEnd(line, [] { fail("Unexpected end of file follows %s", "STOP"); });
  return true;
}

}  // namespace ParamFile_n
