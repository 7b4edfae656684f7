// Fuzz target for the change-definition sections alone. An even byte 0 makes the
// rest the lines after an "IBM_CHG_DEF_START" header, an odd one the lines of an
// "HP_CHG_DEF_PSWD" section, its header line included. The section is read with
// its own reader: the results keep their shapes, and no position line written
// while a key or password was read shows its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "TestBase/source/Pf/PfSections.h"
#include "tools/fuzz/ParamFileFuzz.h"

namespace {

using pffuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool hp = (data[0] & 1) != 0;
  pffuzz::Session session;
  ParamFile_n::ParamFile_s pf;
  ParamFile_n::PfLine_s line;
  std::FILE* file = pffuzz::openBytes(data + 1, size - 1);
  bool ok = false;
  if (hp) {
    if (ParamFile_n::readLine(file, line)) ok = ParamFile_n::readHPPassword(file, line, pf);
  } else {
    std::strcpy(line.text, "IBM_CHG_DEF_START");
    line.length = static_cast<i32>(std::strlen(line.text));
    line.lineNumber = 1;
    ok = ParamFile_n::readIBMChgDef(file, line, pf);
  }
  std::fclose(file);
  check(!line.secret);
  pffuzz::checkChangeDefinitions(pf);
  if (ok) check(hp ? pf.hpPassword.size() == 3 : pf.ibmChgDef.key.size() >= 3);
  // An IBM read that failed before its key was stored failed on the key's lines.
  if (hp || (!ok && pf.ibmChgDef.key.size() == 0)) pffuzz::checkMasked(session.log());
  return 0;
}
