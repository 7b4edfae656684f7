// A TestBase routine called through the script test interface
// (CTBToTestIntZKV::runRoutine: the function's form checked, then the call) against
// a script function calling the same function, in one session: within 2 times it.
// Prints the ratio and its goal; exits 1 when it is missed (a sanitizer or debug
// build only prints it).
//   zkv_testbase_go_bench
#include <cstdio>
#include <string>
#include <vector>

#include "PlugIns/TestBasePlugIn/TBToTestIntZKV.h"
#include "engine/Threadleton.h"
#include "engine/VirtualMachine.h"
#include "engine/ZKVUserCallbacks.h"
#include "tests/ScriptRunner.h"
#include "tools/bench/BenchSupport.h"

namespace {

constexpr int kCalls = 20000;
constexpr double kGoal = 2.0;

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
    script = bench::best([&] { callbacks->callFunction("calls"); });
    routine = bench::best([&] {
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
  if (bench::kGoalsChecked && ratio > kGoal) {
    std::printf("goal missed\n");
    return 1;
  }
  return 0;
}
