#include "TestBase/source/interface.h"

#include "OpenPVN/OpenPVN.h"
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
