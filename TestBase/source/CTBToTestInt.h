// The TestBase test harness: a test program's main routine (testbase), its
// built-in options, the routine list and the running of the chosen routines. The
// harness knows a test only through its interface (CTBToTestInt) and routine list
// (CTBRoutines); everything it writes goes to the PVN test log of the calling
// session thread.
#pragma once

#include <cstdint>
#include <string>

#include "TestBase/source/tbtypes.h"

// The test's own information, created and deleted by its interface; the harness
// only hands it back to the interface's callbacks.
struct testInfo_t {
  unsigned char placeholder = 0;
};

// The harness's parameters and what drive preparation learns of the drive. Text
// fields hold exactly the bytes copied from the drive and a terminator.
struct TBBuiltInParms_s {
  bool fmtDegraded = false;
  bool fmtIfCorrupt = false;
  bool enRstFlash = false;
  bool clearSmart = false;
  bool remapLip = false;
  std::string routines;
  ui16 errorLimit = 0;
  bool interfaceOverride = false;
  bool u80 = false;
  bool u160 = false;
  bool u320 = false;
  bool formatCorrupt = false;
  ui32 lastLba = 0;
  ui32 blockSize = 0;
  ui32 bufferSize = 0;
  ui8 ansiVersion = 0;
  char vendorId[9] = {};
  char productId[17] = {};
  char firmwareRevision[5] = {};
  char serialNumber[9] = {};
  bool protect = false;
  char controllerFirmware[9] = {};
  char servoFirmware[9] = {};
  char servoAdaptiveMajor[5] = {};
  char servoAdaptiveMinor[5] = {};
  char servoFirmwareDate[9] = {};
  ui8 behaviorCode = 0;
  char modelId[17] = "0000000000000000";
  const char* model = nullptr;  // modelId, set by getBuiltInparms
  ui16 customerId = 0;
  ui8 downloadFeatures = 0;
  ui8 capacityFeatures = 0;
  ui8 familyId = 0;
};

// The routines of a test, by index: name and one-character code.
class CTBRoutines {
 public:
  virtual ~CTBRoutines() = default;
  virtual int count() = 0;
  virtual const char* name(int index) = 0;
  virtual char code(int index) = 0;

 protected:
  CTBRoutines() = default;
};

// A test as the harness sees it. The base behaviour of the optional operations is
// that of a test without them.
class CTBToTestInt {
 public:
  virtual ~CTBToTestInt() = default;
  virtual const char* testName() { return ""; }
  virtual const char* testRevision() { return ""; }
  virtual const char* testRevisionDate() { return ""; }
  virtual const char* compileFile() { return ""; }
  virtual const char* compileDate() { return ""; }
  virtual const char* compileTime() { return ""; }
  virtual const char* defaultRoutines() { return ""; }
  virtual testInfo_t* createTestInfo() { return nullptr; }
  virtual bool getParameters(testInfo_t*, TBBuiltInParms_s*, int /*argc*/, char** /*argv*/, char** /*envp*/) {
    return true;
  }
  virtual void logTestHelp() {}
  virtual bool testConditionsCorrect(testInfo_t*, TBBuiltInParms_s*) { return true; }
  virtual bool prepareToTest(testInfo_t*, TBBuiltInParms_s*) { return true; }
  virtual void logTestInfo(testInfo_t*, TBBuiltInParms_s*) {}
  virtual void deleteTestInfo(testInfo_t*) {}
  virtual CTBRoutines* routines() = 0;
  virtual bool runRoutine(int index, testInfo_t* info, TBBuiltInParms_s* parms) = 0;
  virtual bool getBuiltInparms(TBBuiltInParms_s* parms, int argc, char** argv) = 0;
  virtual void getTesterInfo(TBBuiltInParms_s* parms) = 0;
  virtual bool initDUT(TBBuiltInParms_s* parms) = 0;
  virtual void testFinished(testInfo_t* info, TBBuiltInParms_s* parms, bool failed) = 0;

 protected:
  CTBToTestInt() = default;
};

// Runs one test: header, options, the chain of callbacks and the routines. PVN's
// terminate exception (failure limit reached, test ended) passes through. True
// when a requested routine failed or could not be run ("Test Aborted", an invalid
// code): the run failed even when no failure was counted.
bool testbase(CTBToTestInt* tb, int argc, char** argv, char** envp);
// The built-in options into the record; false ends the run (help, invalid option).
bool getBuiltInparms(CTBToTestInt* tb, TBBuiltInParms_s* parms, int argc, char** argv);
void logRoutineList(CTBToTestInt* tb);
// The routines of the record's routines text, in order; true when all ran and passed.
bool runTests(CTBToTestInt* tb, testInfo_t* info, TBBuiltInParms_s* parms);

// The first argument from argv[1] on that begins with the option text; null when none.
const char* findArg(const char* option, int argc, char** argv);
// The number after the option (base from its prefix), with the detection line; the
// default when the option is not given.
unsigned long getOptValue(const char* option, int argc, char** argv, unsigned long defaultValue);

// Seconds on the platform's clock (the simulated one in a virtual-time lab).
double tbSeconds();
// " %u hours %u minutes %u seconds\n" of the time since `start`, on the open line.
void logElapsedTime(double start);
void logElapsedSeconds(double seconds);
