/*
 * Keeps the interface type per thread and settles it from the tester's code or, failing that, from
 * the drive's model name. isFibre, isSAS and isParallelScsi answer from the stored type, not from
 * the tester, so all three are false until a type has been set.
 */
#include "TestBase/source/interface.h"

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/cVpdC3.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

thread_local int interfaceType = IF_UNKNOWN_e;

}  // namespace

bool isVokhalTester() {
  const ui16 code = test_adaptor();
  return code >= 0x9000 && code <= 0x9003;
}
bool isVokhalFibre() { return test_adaptor() == 0x9002; }
bool isVokhalParallelScsi() { return test_adaptor() == 0x9001; }
bool isVokhalSAS() { return test_adaptor() == 0x9003; }

int getInterfaceType() { return interfaceType; }
void setInterfaceType(int type) { interfaceType = type; }
bool isFibre() { return interfaceType == IF_FIBRE_e; }
bool isSAS() { return interfaceType == IF_SAS_e; }
bool isParallelScsi() { return interfaceType == IF_PARALLEL_SCSI_e; }

int getCurrentPhy() {
  if (!isSAS()) fail("getCurrentPhy() function should only be called for SAS drives.");
  return 0;
}

bool determineInterfaceType(bool override, const cVpdC3& c3) {
  // Nothing is stored here, so the type must already have been set through setInterfaceType.
  if (override) return true;
  switch (test_adaptor()) {
    case 0x9001:
      setInterfaceType(IF_PARALLEL_SCSI_e);
      return true;
    case 0x9002:
      setInterfaceType(IF_FIBRE_e);
      return true;
    case 0x9003:
      setInterfaceType(IF_SAS_e);
      return true;
    default:
      break;
  }
  if (c3.c3_VpdC3Size() == 0) {
    fail("Error reading Model Name from cVpdC3 object");
    return false;
  }
  char model[16];
  c3.c3_ModelName(model);
  // Stopping at 1 keeps model[i - 1] inside the array even for an all-blank name. "AB12FC" with
  // ten trailing blanks leaves i at 5, so 'F' and 'C' are compared.
  int i = 15;
  while (i > 1 && model[i] == ' ') --i;
  // The final character is not looked at here: "LC" and "LW" both give parallel SCSI.
  if (model[i - 1] == 'L') {
    setInterfaceType(IF_PARALLEL_SCSI_e);
    return true;
  }
  if (model[i - 1] == 'F' && model[i] == 'C') {
    setInterfaceType(IF_FIBRE_e);
    return true;
  }
  if (model[i - 1] == 'S' && model[i] == 'S') {
    setInterfaceType(IF_SAS_e);
    return true;
  }
  fail("Unable to determine interface type from model ID");
  logp_notime("+++ Rerun test with -interface= option");
  return false;
}
