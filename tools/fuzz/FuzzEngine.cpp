// Fuzz target for the script compiler and virtual machine: the input is delivered
// to a fresh session engine as one command, then written to a file and run as a
// script. Every run has an instruction budget, so an endless script ends with the
// engine's own error instead of a timeout.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ScriptRunner.h"
#include "Threadleton.h"
#include "VirtualMachine.h"

namespace {

constexpr std::uint64_t kInstructionBudget = 200000;

// The scratch directory, removed when the process exits normally.
std::string& scratchPath() {
  static std::string path;
  return path;
}

void removeScratch() {
  std::error_code error;
  if (!scratchPath().empty()) std::filesystem::remove_all(scratchPath(), error);
}

// Scripts may create, write and remove files relative to the working directory and
// open logs there: every run happens inside a scratch directory of this process. The
// working directory is restored after each input, since the fuzzer resolves its
// corpus and artifact paths against it.
const std::filesystem::path& scratchDirectory() {
  static const std::filesystem::path directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zkv-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    scratchPath() = pattern;
    std::atexit(removeScratch);
    return std::filesystem::path(pattern);
  }();
  return directory;
}

bool verbose() {
  static const bool on = [] {
    const char* value = std::getenv("ZKV_FUZZ_VERBOSE");
    return value != nullptr && *value != '\0' && *value != '0';
  }();
  return on;
}

zkvtest::RunOptions budgetOptions() {
  zkvtest::RunOptions options;
  options.engineReady = [](Threadleton& context) {
    if (VirtualMachine* vm = context.virtualMachine()) vm->setInstructionBudget(kInstructionBudget);
  };
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& directory = scratchDirectory();
  const std::filesystem::path home = std::filesystem::current_path();
  std::error_code error;  // a script may have removed the scratch directory
  std::filesystem::create_directories(directory, error);
  std::filesystem::current_path(directory, error);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const zkvtest::RunOptions options = budgetOptions();

  const zkvtest::RunResult command = zkvtest::runCommands({text}, options);

  const std::filesystem::path script = directory / "input.qx";
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const zkvtest::RunResult file = zkvtest::runScript(script, {}, options);
  // ZKV_FUZZ_VERBOSE=1 shows what the engine wrote, to check a seed or reproducer.
  if (verbose()) {
    std::fprintf(stderr, "---- command\n%s%s---- script\n%s%s", command.global.c_str(), command.session.c_str(),
                 file.global.c_str(), file.session.c_str());
  }
  std::filesystem::current_path(home, error);
  return 0;
}
