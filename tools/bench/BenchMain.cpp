// Runs each script named on the command line through a headless session engine and
// prints its run time in seconds, less the time a session with an empty command
// takes (building and dismantling the engine). "--output" also prints what the
// script wrote to the session.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ScriptRunner.h"

namespace {

double secondsOf(const std::vector<std::string>& commands, zkvtest::RunResult& result) {
  const auto start = std::chrono::steady_clock::now();
  result = zkvtest::runCommands(commands);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  bool showOutput = false;
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0)
      showOutput = true;
    else
      scripts.emplace_back(argv[i]);
  }
  if (scripts.empty()) {
    std::fprintf(stderr, "usage: zkv_bench [--output] script.qx ...\n");
    return 2;
  }
  zkvtest::RunResult result;
  const double baseline = secondsOf({""}, result);
  int failures = 0;
  for (const std::string& script : scripts) {
    const double seconds = secondsOf({"run \"" + script + "\""}, result);
    const bool failed = !result.loopEnded || !result.global.empty();
    if (failed) ++failures;
    std::printf("%s %.3f%s\n", script.c_str(), seconds > baseline ? seconds - baseline : 0.0,
                failed ? " (failed)" : "");
    if (showOutput || failed) std::printf("%s%s", result.global.c_str(), result.session.c_str());
  }
  return failures == 0 ? 0 : 1;
}
