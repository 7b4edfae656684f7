/*
 * Runs a test from its command line to its elapsed time. testbase() logs the header, then
 * runChain() calls the test's callbacks in a fixed order, passing one parameter block through
 * them, and stops at the first that answers false. The free functions below it supply the standard
 * option parsing, the routine list and the loop that runs the chosen routines. Options are looked
 * up through findArg(), and times are differences of tbSeconds() readings.
 */
#include "TestBase/source/CTBToTestInt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/interface.h"
#include "TestBase/source/vermin.h"
#include "platform/PerformanceCounterSource.h"

ZKV_VERMIN_RECORD();

namespace {

constexpr unsigned long kDefaultErrorLimit = 20;
constexpr unsigned long kMaxErrorLimit = 65535;
// The heading of a routine's log group: 95 characters at most.
constexpr std::size_t kHeadingBytes = 96;

bool given(const char* option, int argc, char** argv) { return findArg(option, argc, argv) != nullptr; }

// The option's detection line when it is given.
bool detect(const char* option, int argc, char** argv) {
  if (!given(option, argc, argv)) return false;
  logp_notime("%s detected", option);
  return true;
}

void logHelp(CTBToTestInt* tb) {
  logp_notime("---- Help ----");
  logp_notime("-fmtdegraded   Allow drive to be in Format Degraded during startup");
  logp_notime("-fmtifcorrupt  Format drive if found corrupt (overrides -fmtdegraded)");
  logp_notime("-enrstflash    Enable drive to reset out of Flash LED condition");
  logp_notime("-clearsmart    Clear any SMART Trip (XX/5D) or warning (01/0B/5D) during startup");
  if (isVokhalFibre()) logp_notime("-noremaplip    Disable LIPyx to LIPfx factory remap");
  logp_notime("-r=??          List of routines to run");
  logp_notime("%-15sError limit before test termination (%lu deault)", "-elim=??", kDefaultErrorLimit);
  logp_notime("-interface=??  Override interface type (scsi, fc, sas valid)");
  logp_notime("-u80           Negotiate U80 if parallel SCSI");
  logp_notime("-u160          Negotiate U160 if parallel SCSI");
  logp_notime("-u320          Negotiate U320 if Vokhal parallel SCSI");
  tb->logTestHelp();
  logRoutineList(tb);
  logp_notime(" ");
  logp_notime("-r=\"%s\" by default", tb->defaultRoutines());
  logp_notime(" ");
  logp_notime("-? or --help for this help");
}

// The chain of callbacks after the header. The test information is deleted on
// every way out, an exception included.
bool runChain(CTBToTestInt* tb, int argc, char** argv, char** envp) {
  testInfo_t* info = tb->createTestInfo();
  if (info == nullptr) {
    fail("Error creating testInfo_t structure");
    return false;
  }
  // Made only after the null check, so deleteTestInfo() never gets a null pointer from here. It is
  // declared before the parameter block and therefore runs after that block is gone.
  struct Deleter {
    CTBToTestInt* tb;
    testInfo_t* info;
    ~Deleter() { tb->deleteTestInfo(info); }
  } deleter{tb, info};

  TBBuiltInParms_s parms;
  // The order matters: options are read before the tester information, the device is initialised
  // before its conditions are checked, and preparation comes last. Each step may rely on what the
  // earlier ones put into parms or info.
  if (!tb->getBuiltInparms(&parms, argc, argv)) return false;
  tb->getTesterInfo(&parms);
  if (!tb->getParameters(info, &parms, argc, argv, envp)) return false;
  if (!tb->initDUT(&parms)) return false;
  if (!tb->testConditionsCorrect(info, &parms)) return false;
  if (!tb->prepareToTest(info, &parms)) return false;
  logp_notime(" ");
  logp_notime("** Test Information / Configuration ** ");
  logp_notime(" ");
  tb->logTestInfo(info, &parms);
  logp_notime(" ");
  logp_notime("Set Error Limit to %lu", static_cast<unsigned long>(parms.errorLimit));
  logp_notime(" ");
  // Applied only now, so the callbacks above ran under the limit in force before, and the chosen
  // one covers the routines and testFinished().
  set_er_limits(parms.errorLimit);
  const bool passed = runTests(tb, info, &parms);
  // Called after an aborted or invalid routine too, with the outcome as its last argument; an
  // exception from a routine skips it.
  tb->testFinished(info, &parms, !passed);
  return !passed;
}

}  // namespace

// Ticks divided by their rate: 15000000 ticks at 10000000 a second give 1.5. Only the difference
// of two readings has a use. An unreadable counter gives 0.0, so a run without one logs an elapsed
// time of zero.
double tbSeconds() {
  const platform::PerformanceCounterSource& source = platform::performanceCounterSource();
  std::uint64_t ticks = 0;
  std::uint64_t frequency = 0;
  if (!source.readCounter(ticks) || !source.counterFrequency(frequency) || frequency == 0) return 0.0;
  return static_cast<double>(ticks) / static_cast<double>(frequency);
}

void logElapsedSeconds(double seconds) {
  // Written as a negated comparison because any comparison with NaN is false. It also catches a
  // negative time, which arises when only the later reading failed.
  if (!(seconds > 0.0)) seconds = 0.0;  // also NaN
  const auto hours = static_cast<std::uint16_t>(static_cast<std::uint64_t>(seconds / 3600.0));
  // Each unit takes off the larger ones already counted: 3725.9 seconds give 1 hour, 62 - 60 = 2
  // minutes and 3725 - 3720 = 5 seconds, with the fraction dropped.
  const auto minutes = static_cast<std::uint16_t>(static_cast<std::uint64_t>(seconds / 60.0) - hours * 60ull);
  const auto rest =
      static_cast<std::uint16_t>(static_cast<std::uint64_t>(seconds) - (hours * 3600ull + minutes * 60ull));
  logn(" %u hours %u minutes %u seconds\n", static_cast<unsigned>(hours), static_cast<unsigned>(minutes),
       static_cast<unsigned>(rest));
}

void logElapsedTime(double start) { logElapsedSeconds(tbSeconds() - start); }

// Compares only the beginning of each argument, so "-elim=" finds "-elim=50", and a switch is also
// found in a longer word that starts with it. The first match wins, and the whole argument is
// returned, so callers skip the option's length to reach the value. The search starts at 1 because
// argv[0] is the program's name.
const char* findArg(const char* option, int argc, char** argv) {
  if (option == nullptr || argv == nullptr) return nullptr;
  const std::size_t length = std::strlen(option);
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::strncmp(argv[i], option, length) == 0) return argv[i];
  return nullptr;
}

unsigned long getOptValue(const char* option, int argc, char** argv, unsigned long defaultValue) {
  const char* argument = findArg(option, argc, argv);
  if (argument == nullptr) return defaultValue;
  logp_notime("%s detected", option);
  // Base 0 lets the prefix choose the number system: "0x10" is 16 and "010" is 8. An option with
  // no digits after it gives 0, not the default.
  return std::strtoul(argument + std::strlen(option), nullptr, 0);
}

bool testbase(CTBToTestInt* tb, int argc, char** argv, char** envp) {
  if (tb == nullptr) {
    fail("testbase() received NULL tb pointer");
    return false;
  }
  const double start = tbSeconds();
  test("%s", tb->testName());
  logp_notime("          %s, %s.", tb->testRevision(), tb->testRevisionDate());
  const char* file = tb->compileFile();
  const char* date = tb->compileDate();
  const char* time = tb->compileTime();
  if (file != nullptr && date != nullptr && time != nullptr)
    logp_notime("          %s was compiled on %s at %s.", file, date, time);
  logp_notime(" ");

  const char* pcNum = nullptr;
  if (envp != nullptr)
    for (char** entry = envp + 1; *entry != nullptr && pcNum == nullptr; ++entry)
      if (std::strncmp(*entry, "PC_NUM=", 7) == 0) pcNum = *entry + 7;
  logp_notime("PC_NUM = %s.", pcNum != nullptr ? pcNum : "NOT SET");

  logp_notime("Command Line: \"");
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    if (i != 0) logn(" ");
    logn("%s", argv[i] != nullptr ? argv[i] : "");
  }
  logn("\"");
  logp_notime(" ");

  bool failed = false;
  try {
    failed = runChain(tb, argc, argv, envp);
  } catch (const std::bad_alloc&) {
    fail("TestBase caught memory allocation error from test");
  } catch (const PVNIntern::terminate_exception&) {
    // Has to stand before the catch-all, which would otherwise swallow it and keep the failure
    // limit from ending the test. The execution time is not logged in this case.
    throw;
  } catch (...) {
    fail("TestBase caught unexpected exception from test");
  }
  logp_notime("Total Test Execution Time:");
  logElapsedTime(start);
  return failed;
}

bool getBuiltInparms(CTBToTestInt* tb, TBBuiltInParms_s* parms, int argc, char** argv) {
  if (tb == nullptr) {
    fail("getBuiltInparms() received NULL tb pointer");
    return false;
  }
  if (parms == nullptr) return false;
  parms->model = parms->modelId;
  // Help answers false, as a bad option does, and leaves the remaining parameters unread.
  if (given("-?", argc, argv) || given("--help", argc, argv)) {
    logHelp(tb);
    return false;
  }
  parms->fmtDegraded = detect("-fmtdegraded", argc, argv);
  parms->fmtIfCorrupt = detect("-fmtifcorrupt", argc, argv);
  parms->enRstFlash = detect("-enrstflash", argc, argv);
  parms->clearSmart = detect("-clearsmart", argc, argv);
  // On by default only where isVokhalFibre() is true. The option can switch it off but never on,
  // and it is logged as detected either way.
  parms->remapLip = detect("-noremaplip", argc, argv) ? false : isVokhalFibre();

  if (const char* routines = findArg("-r=", argc, argv); routines != nullptr) {
    logp_notime("-r option detected");
    // Skips the three characters of "-r=": "-r=AB" leaves "AB", where each character is one
    // routine code for runTests().
    parms->routines = routines + 3;
    logp_notime("Running routines \"%s\"", parms->routines.c_str());
  } else {
    const char* defaults = tb->defaultRoutines();
    parms->routines = defaults != nullptr ? defaults : "";
    logp_notime("Running Default routines \"%s\"", parms->routines.c_str());
  }

  unsigned long limit = getOptValue("-elim=", argc, argv, kDefaultErrorLimit);
  // Clipped before the cast to 16 bits, which would turn 65536 into 0.
  if (limit > kMaxErrorLimit) {
    fail("%s option out of range, clipped at maximum %lu", "-elim=", kMaxErrorLimit);
    limit = kMaxErrorLimit;
  }
  parms->errorLimit = static_cast<ui16>(limit);

  if (const char* setting = findArg("-interface=", argc, argv); setting != nullptr) {
    parms->interfaceOverride = true;
    logp_notime("-interface= detected");
    const char* value = setting + std::strlen("-interface=");
    // The value is compared whole and in lower case, so "SAS" is refused. A valid one takes effect
    // at once through setInterfaceType(), while the options after this block are still unread.
    if (std::strcmp(value, "scsi") == 0) {
      setInterfaceType(IF_PARALLEL_SCSI_e);
      logp_notime("... Override is parallel SCSI");
    } else if (std::strcmp(value, "fc") == 0) {
      setInterfaceType(IF_FIBRE_e);
      logp_notime("... Override is fibre channel");
    } else if (std::strcmp(value, "sas") == 0) {
      setInterfaceType(IF_SAS_e);
      logp_notime("... Override is sas");
    } else {
      fail("Invalid -interface= setting");
      return false;
    }
  }

  // Accepts either case but logs the lower-case name. The three flags are independent: giving
  // -u320 does not set u160 or u80.
  const auto rate = [&](const char* lower, const char* upper) {
    if (!given(lower, argc, argv) && !given(upper, argc, argv)) return false;
    logp_notime("%s detected", lower);
    return true;
  };
  parms->u320 = rate("-u320", "-U320");
  parms->u160 = rate("-u160", "-U160");
  parms->u80 = rate("-u80", "-U80");
  return true;
}

void logRoutineList(CTBToTestInt* tb) {
  if (tb == nullptr) {
    fail("logRoutineList received NULL tb pointer");
    return;
  }
  logp_notime(" ");
  logp_notime("Routines");
  logp_notime("----------------------------------------------------");
  CTBRoutines* list = tb->routines();
  if (list == nullptr) {
    fail("logRoutineList() unable to get routine list");
    return;
  }
  // Shows the same codes that runTests() looks up, so what is listed here can be typed after -r=.
  for (int i = 0; i < list->count(); ++i) logp_notime("   '%c' = %s", list->code(i), list->name(i));
}

bool runTests(CTBToTestInt* tb, testInfo_t* info, TBBuiltInParms_s* parms) {
  if (tb == nullptr) {
    fail("runTests() received NULL tb pointer");
    return false;
  }
  CTBRoutines* list = tb->routines();
  if (list == nullptr) {
    fail("runTests() Cannot find any test routines");
    return false;
  }
  if (parms == nullptr) return false;
  // Routines run in the order of the string, and a repeated code runs again: "AAB" runs A twice.
  // Codes are checked only when their turn comes, so an unknown one ends the run after the earlier
  // ones have finished. An empty string runs nothing and passes.
  for (const char c : parms->routines) {
    const double start = tbSeconds();
    int index = -1;
    // If two entries share a code, the first one is taken.
    for (int i = 0; i < list->count() && index < 0; ++i)
      if (list->code(i) == c) index = i;
    if (index < 0) {
      fail("Invalid routine '%c' specified", c);
      return false;
    }
    // A name too long for the heading is cut.
    char heading[kHeadingBytes];
    // The name is padded to 40 characters but not cut there. The part after it takes 11 of the 95
    // available, so a name over 84 characters starts to push the code out.
    std::snprintf(heading, sizeof heading, "%-40sRoutine '%c'", list->name(index), c);
    // Passed as an argument, not as the format, so a percent sign in a routine's name is printed
    // as it is.
    group("%s", heading);
    if (!tb->runRoutine(index, info, parms)) {
      logp_notime("Test Aborted");
      return false;
    }
    // Reached only by a routine that finished; an aborted one has returned above without a time of
    // its own.
    logp_notime("\nRoutine '%c' Execution Time:", c);
    logElapsedTime(start);
  }
  return true;
}
