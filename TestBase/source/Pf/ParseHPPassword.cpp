// The HP_CHG_DEF_PSWD section: a password of three bytes.
#include <cstdio>
#include <cstring>
#include <new>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/chgdef/ChgDefHP_s.h"
#include "TestBase/source/vermin.h"

// Collects the password bytes as one hex block, checks their number and stores them in
// pf.hpPassword as a CHGDEF_PASSWORD_e field, with line marked secret while the bytes are read and
// checked.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

bool readHPPassword(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  ui8 password[kHPPasswordSize];
  ui32 count = 0;
  {
    SecretLines secret(line);
    // The block starts on the keyword line itself, whose 'H' is no hex digit and so adds no bytes;
    // the password must follow on the very next line.
    if (!readHexBlock(file, line, password, kHPPasswordSize, count)) {
      if (!line.tooLong) logp_notime("+++ Was reading HP Change Def Password");
      return false;
    }
    if (count != kHPPasswordSize) {
      fail("HP Change Def password must be %u bytes in length", kHPPasswordSize);
      logPosition(line);
      return false;
    }
  }
  try {
    pf.hpPassword = CChgDefField(CHGDEF_PASSWORD_e, CBufferAccessMem(count, password, ACCESS_READ_ONLY_e));
  } catch (const std::bad_alloc&) {
    fail("Allocation error creating Change Def field");
    testCodeTrace("ParamFile_n::readHPPassword");
    return false;
  }
  return true;
}

}  // namespace ParamFile_n
