// The CONSTANTS section.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/vermin.h"

// Reads "name = value" lines for as long as the current line holds an '='. The first line without
// one ends the section and stays in line for the driver, so no blank line is needed before the
// next section.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

bool readConstants(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  if (!nextDataLine(file, line))
    return atEnd(line, [] { fail("Error looking for constants while reading parameter file"); });
  while (const char* equals = std::strchr(line.text, '=')) {
    const char* name = line.text;
    while (std::isspace(static_cast<unsigned char>(*name)) != 0) ++name;
    if (std::strncmp(name, "err_rec_min", std::strlen("err_rec_min")) == 0) {
      // The value starts after the '=': "err_rec_min = 0x10" stores 16.
      pf.constants.errRecMin = static_cast<ui32>(std::strtoul(equals + 1, nullptr, 0));
      pf.constants.present = true;
    } else {
      logp_notime("Read unrecognized constant \"%s\"", line.text);
    }
    if (!readLine(file, line)) return atEnd(line, [] { fail("End of file encountered"); });
  }
  return true;
}

}  // namespace ParamFile_n
