// A TestBase routine called through the script test interface
// (CTBToTestIntZKV::runRoutine: the function's form checked, then the call) against
// a script function calling the same function, in one session: within 2 times it.
// Prints the ratio and its goal; exits 1 when it is missed (a sanitizer or debug
// build only prints it).
//   zkv_testbase_go_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "PlugIns/TestBasePlugIn/TBToTestIntZKV.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "engine/ZKVUserCallbacks.h"
#include "tests/ScriptRunner.h"

namespace {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kGoalChecked = true;
#else
constexpr bool kGoalChecked = false;
#endif

constexpr int kCalls = 20000;
constexpr double kGoal = 2.0;

// The best time of seven runs of `work`, in seconds.
template <class Work>
double best(Work work) {
  double fastest = 1e30;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, spent.count());
  }
  return fastest;
}

}  // namespace

int main() {
  zkvtest::useBuiltinPlugIns();
  double script = 0;
  double routine = 0;
  bool ran = false;
  zkvtest::RunOptions options;
  options.idle = [&](Threadleton& context) {
    if (ran) return;
    ran = true;
    ZKVUserCallbacks* callbacks = context.userCallbacks();
    VirtualMachineStack& stack = context.virtualMachine()->stack();
    CTBToTestIntZKV test(callbacks, nullptr);
    static_cast<CTBRoutinesZKV*>(test.routines())->add("Count", 'C', "count");
    test.setStack(&stack);
    script = best([&] { callbacks->callFunction("calls"); });
    routine = best([&] {
      for (int i = 0; i < kCalls; ++i) test.runRoutine(0, nullptr, nullptr);
    });
  };
  const zkvtest::RunResult result = zkvtest::runCommands(
      {"uint32 n", "uint32 count() { n++; return (1); }",
       "void calls() { int32 i; for (i = 0; i < " + std::to_string(kCalls) + "; i++) count(); }"},
      options);
  if (!ran || !result.global.empty()) {
    std::fprintf(stderr, "the session did not run: %s\n", result.global.c_str());
    return 2;
  }
  const double ratio = routine / script;
  std::printf("%d calls: script to script %.3f ms, through runRoutine %.3f ms: ratio %.2f (goal %.1f)\n", kCalls,
              script * 1e3, routine * 1e3, ratio, kGoal);
  if (kGoalChecked && ratio > kGoal) {
    std::printf("goal missed\n");
    return 1;
  }
  return 0;
}
