// Fuzz target for the parameter-file reader: any bytes are a whole file. A read
// must end, keep its results in their shapes (at most five alternate capacities,
// the standard INQUIRY page alone before the VPD pages, change-definition keys of
// their sizes), copy deeply, and read the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TestBase/source/Pf/ParamFile.h"
#include "tools/fuzz/ParamFileFuzz.h"

namespace {

using pffuzz::check;

struct Outcome {
  bool ok = false;
  std::string log;
};

Outcome read(const std::uint8_t* data, std::size_t size) {
  pffuzz::Session session;
  ParamFile_n::ParamFile_s pf;
  std::FILE* file = pffuzz::openBytes(data, size);
  Outcome outcome;
  outcome.ok = ParamFile_n::parseParameterFile(file, pf);
  std::fclose(file);

  check(pf.altCapacity.count <= ParamFile_n::kMaxAltCapacities);
  check(pf.altCapacity.present == (pf.altCapacity.count != 0));
  for (std::size_t i = 0; i < pf.inquiryPages.size(); ++i) check((pf.inquiryPages[i].vpdKind() == VPD_NO_e) == (i == 0));
  pffuzz::checkChangeDefinitions(pf);
  const ParamFile_n::ParamFile_s copy = pf;
  check(copy.inquiryPages.size() == pf.inquiryPages.size());
  check(copy.logPages.pageCount() == pf.logPages.pageCount());
  check(copy.defaultPages.pageCount() == pf.defaultPages.pageCount());
  check(copy.changeablePages.pageCount() == pf.changeablePages.pageCount());
  check(copy.ibmChgDef.configs.size() == pf.ibmChgDef.configs.size());
  outcome.log = session.log();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Outcome first = read(data, size);
  const Outcome second = read(data, size);
  check(first.ok == second.ok && first.log == second.log);
  return 0;
}
